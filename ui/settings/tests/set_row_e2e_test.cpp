// The main dialog's row of settings sets and its command keys as a person
// uses them: the installed sets' icons in the row with the current one
// marked, another set clicked and scanned (the page has that set's bit
// depth), Scan by its access letter, Help's window, and Close after a change
// of set.

#include "program_fixture.h"

#include "ini_reader.h"
#include "x_tools.h"

#include <win32/paths.h>
#include <win32/profile.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kFirstSet = 1127;
constexpr int kScan = 1154;
constexpr int kEasyClose = 1066, kEasyHelp = 1067;
constexpr QRgb kKeyColour = 0xCC0033;

// Where the icon file's picture shows in the image: its pixels of the key
// colour take the button's background, every other one must match. (-1, -1)
// when nowhere.
QPoint FindIcon(const QImage& image, const QImage& icon) { return e2e::FindKeyedPicture(image, icon, kKeyColour); }

class SetRowOnScreen : public e2e::SettingsProgramTest {
 protected:
  // The source on the flatbed, set 0 in grey and set 1 in black and white
  // (the same area and resolution), enabled with its interface. (The source
  // narrows every set's compositions to the pixel types the application is
  // offered, which follow the current set.)
  XWindow Show() {
    MakeBus();
    Open(0, 2, 100);
    if (::testing::Test::HasFatalFailure()) return 0;
    set1_ = Item("ItemFile01");
    EXPECT_FALSE(set1_.empty());
    for (auto [section, value] : {std::pair{"Adf", "0"}, std::pair{"ImageCompositionIMG", "0"},
                                  std::pair{"XresolutionIMG", "100"}, std::pair{"YresolutionIMG", "100"}})
      WritePrivateProfileStringA(section, "Current", value, set1_.c_str());
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", "0,1,2", set1_.c_str());
    for (auto [section, value] : {std::pair{"XoffsetIMG", "0"}, std::pair{"YoffsetIMG", "0"},
                                  std::pair{"WidthIMG", "800"}, std::pair{"LengthIMG", "1000"}}) {
      WritePrivateProfileStringA(section, "Current", value, set1_.c_str());
      WritePrivateProfileStringA(section, "CurrentUnits", "2", set1_.c_str());
    }
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, set1_.c_str());
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    EXPECT_NE(window, 0u) << xtools::Pipeline("xwininfo -root -tree");
    return window;
  }
  std::string Item(const char* key) {
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA("Mode", key, "", value, sizeof value, root_profile_.c_str());
    return value;
  }
  // The number of the current set ("1" and "01" are the same set).
  int RootCurrent() {
    const std::string v = testini::Read(w32::HostPath(root_profile_))["Mode"]["Current"];
    return v.empty() ? -1 : std::atoi(v.c_str());
  }
  QImage Icon(int set) {
    char key[16];
    std::snprintf(key, sizeof key, "ItemIcon%02d", set);
    return QImage(QString::fromStdString(w32::HostPath(Item(key))));
  }
  // The button's background just inside its edges.
  QRgb Ground(const QImage& shot, int id) {
    return ControlImage(shot, main_, id).pixel(3, 3) & 0xFFFFFF;
  }
  // A key pressed until the application gets a notice (the dialog takes
  // keys again once the scan before has ended).
  TW_UINT16 KeyUntilNotice(const std::string& keys) {
    for (int i = 0; i < 8; ++i) {
      x_.Key(keys);
      if (TW_UINT16 notice = NextNotice(1500)) return notice;
    }
    return 0;
  }

  std::string set1_;
};

TEST_F(SetRowOnScreen, TheRowShowsTheSetsAndAnotherSetIsScannedWithItsBitDepth) {
  const XWindow window = Show();
  ASSERT_NE(window, 0u);
  ASSERT_EQ(RootCurrent(), 0);
  // The four installed sets with their icons, the current one (set 0) on
  // the highlight, the others on white.
  std::vector<QImage> icons;
  for (int set = 0; set < 4; ++set) {
    icons.push_back(Icon(set));
    ASSERT_FALSE(icons.back().isNull()) << "icon of set " << set;
  }
  auto allIcons = [&](const QImage& shot) {
    for (int set = 0; set < 4; ++set)
      if (FindIcon(ControlImage(shot, main_, kFirstSet + set), icons[set]) == QPoint(-1, -1)) return false;
    return true;
  };
  const QImage shot = x_.ShotWhen(window, allIcons);
  Keep(shot, "set-row");
  EXPECT_TRUE(allIcons(shot)) << "each button shows its set's icon";
  const QRgb highlight = QApplication::palette().color(QPalette::Highlight).rgb() & 0xFFFFFF;
  EXPECT_EQ(Ground(shot, kFirstSet), highlight) << "the current set is marked";
  EXPECT_EQ(Ground(shot, kFirstSet + 1), 0xFFFFFFu);

  // Set 1 clicked: the data source makes it current (its root profile names
  // it), and the row marks it.
  ClickControl(window, main_, kFirstSet + 1);
  EXPECT_TRUE(WaitForProfiles([&] { return RootCurrent() == 1; })) << "twSelectMode reached the source";
  const QImage changed = x_.ShotWhen(window, [&](const QImage& s) { return Ground(s, kFirstSet + 1) == highlight; });
  Keep(changed, "set-changed");
  EXPECT_EQ(Ground(changed, kFirstSet + 1), highlight);
  EXPECT_EQ(Ground(changed, kFirstSet), 0xFFFFFFu);

  // Scan: the page has set 1's depth (1 bit), as tiffinfo reads it.
  ClickControl(window, main_, kScan);
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  std::vector<e2e::Page> pages = TransferAll("black-and-white");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].tiffinfo["Bits/Sample"], "1");
  EXPECT_EQ(pages[0].info.BitsPerPixel, 1);
  EXPECT_EQ(RootCurrent(), 1);
  EXPECT_EQ(testini::Read(w32::HostPath(mode_))["ImageCompositionIMG"]["Current"], "2") << "set 0 kept its grey";

  // Scan by its access letter (Alt+S) once the dialog is enabled again.
  ASSERT_EQ(KeyUntilNotice("alt+s"), MSG_XFERREADY);
  pages = TransferAll("letter");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].tiffinfo["Bits/Sample"], "1");

  // Close ends the program; the set stays current.
  EXPECT_TRUE(ClickUntilNotice(window, main_, kEasyClose));
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  EXPECT_EQ(RootCurrent(), 1);
  CloseSource();
}

TEST_F(SetRowOnScreen, HelpOpensItsWindowAndCloseAfterAChangeOfSetSavesIt) {
  const XWindow window = Show();
  ASSERT_NE(window, 0u);
  ClickControl(window, main_, kEasyHelp);
  // The help window's title is topic 25's.
  const XWindow help = x_.WaitMapped("Settings", 30000);
  EXPECT_NE(help, 0u) << xtools::Pipeline("xwininfo -root -tree");
  if (help) Keep(x_.Shot(help), "help");
  Keep(x_.Shot(window), "main-with-help");
  // Over the dialog: Escape closes it.
  x_.Key("Escape");
  EXPECT_TRUE(x_.WaitUnmapped(help));

  ClickControl(window, main_, kFirstSet + 1);
  ASSERT_TRUE(WaitForProfiles([&] { return RootCurrent() == 1; }));
  const std::string mode = w32::HostPath(set1_);
  e2e::FolderWatch profile(mode.substr(0, mode.rfind('/')));
  EXPECT_TRUE(ClickUntilNotice(window, main_, kEasyClose));
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_TRUE(profile.WaitWritten(mode.substr(mode.rfind('/') + 1), 0)) << "set 1's mode file saved";
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  EXPECT_EQ(RootCurrent(), 1);
  EXPECT_TRUE(help == 0 || x_.WaitUnmapped(help)) << "the help closed with the program";
  CloseSource();
}

}  // namespace
