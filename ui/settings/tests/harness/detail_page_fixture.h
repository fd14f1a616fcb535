// A tab page of the main dialog's Detail layout on the test's X server: the
// dialog shown in Detail, a tab clicked where Qt lays it out, the page found
// where its picture shows, its controls at the template's places from there,
// typed into, and Scan and Close pressed.
#pragma once

#include "program_fixture.h"

#include "ini_reader.h"

#include <win32/library.h>
#include <win32/paths.h>

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>

#include <string>
#include <vector>

namespace e2e {

class DetailPageTest : public SettingsProgramTest {
 protected:
  static constexpr int kEasySwitch = 1065;
  static constexpr int kScan = 1154;
  static constexpr int kDetailClose = 1011;
  static constexpr int kTabs = 1120;

  // The dialog in the Detail layout, the source opened flatbed, binary, at
  // dpi; 0 when it did not show.
  XWindow ShowDetail(int dpi) {
    MakeBus();
    Open(0, 0, dpi);
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    if (!window) return 0;
    const QRect before = x_.Geometry(window);
    ClickControl(window, main_, kEasySwitch);
    EXPECT_TRUE(x_.WaitFor([&] { return x_.Geometry(window).height() != before.height(); }, 30000));
    window_ = window;
    return window;
  }
  // The centre of the tab of a page (its mode file section, "EndorserTAB")
  // in the main dialog: where Qt's tab bar puts it for the same captions
  // over the tab control's place and size. (-1, -1) for a tab the set does
  // not show.
  QPoint TabPoint(const std::string& section) {
    const testini::Sections mode = testini::Read(w32::HostPath(mode_));
    struct Tab {
      const char* section;
      UINT caption;
    } tabs[] = {{"ImageTAB", 5022}, {"SectionTAB", 5024}, {"EndorserTAB", 5026}, {"OtherTAB", 5028}};
    QTabWidget bar;
    bar.setAttribute(Qt::WA_DontShowOnScreen);
    int wanted = -1;
    for (const Tab& t : tabs) {
      auto s = mode.find(t.section);
      if (s == mode.end() || s->second.count("Enable") == 0 || s->second.at("Enable") != "1") continue;
      char caption[256] = {};
      LoadStringA(resources_, t.caption, caption, sizeof caption);
      if (section == t.section) wanted = bar.count();
      bar.addTab(new QWidget, QString::fromUtf8(caption));
    }
    if (wanted < 0) return {-1, -1};
    const QRect place = main_.Control(kTabs);
    bar.setGeometry(place);
    bar.show();
    QApplication::processEvents();
    return place.topLeft() + bar.tabBar()->mapTo(&bar, bar.tabBar()->tabRect(wanted).center());
  }
  // The page of template templateId: found where the resource bitmap shows
  // in its picture control; false when it did not show.
  bool FindPage(int templateId, int pictureId, int bitmapId) {
    page_ = DialogTemplate(resources_, templateId);
    EXPECT_TRUE(page_.ok());
    // In the window's coordinates.
    origin_ = PageOrigin(window_, page_, pictureId, bitmapId, &shown_);
    EXPECT_NE(origin_, QPoint(-1, -1)) << "bitmap " << bitmapId << " in " << pictureId;
    return origin_ != QPoint(-1, -1);
  }
  // A control's centre on the screen.
  QPoint PagePoint(int id) { return x_.Geometry(window_).topLeft() + origin_ + page_.Control(id).center(); }
  QImage PageControlImage(const QImage& shot, int id) const { return shot.copy(page_.Control(id).translated(origin_)); }
  // The edit's text replaced by typing.
  void TypeInto(int id, const std::string& text) {
    x_.Click(PagePoint(id));
    x_.Key("ctrl+a");
    x_.Type(text);
  }
  std::vector<Page> Scan(XWindow window, const std::string& name) {
    EXPECT_TRUE(ClickUntilNotice(window, main_, kScan));
    EXPECT_EQ(NextNotice(), MSG_XFERREADY) << "Scan starts a scan";
    return TransferAll(name);
  }
  // Close, the application's MSG_CLOSEDSREQ, disabled and closed.
  void Finish(XWindow window) { CloseThroughTheApplication(window, kDetailClose); }

  DialogTemplate page_;
  QPoint origin_;
  QImage shown_;
  XWindow window_ = 0;
};

}  // namespace e2e
