// The main settings dialog as a person uses it: the application enables the
// source with its interface, the real program shows the dialog on the test's
// X server, and the pointer chooses settings and presses Scan and Close. The
// settings are checked where they end up: in the mode file (read by an
// independent reader) and in the pages the application receives, which match
// a scan of the same settings without the interface.

#include "program_fixture.h"

#include "ini_reader.h"
#include "x_tools.h"

#include <win32/paths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

// Controls of the main dialog's template.
constexpr int kEasyPicture = 1064, kDetailPicture = 1009;
constexpr int kEasySwitch = 1065;
constexpr int kEasyClose = 1066;
constexpr int kDocumentSize = 1138, kDoubleSide = 1139;
constexpr int kSummary = 1147;
constexpr int kPreview = 1153, kScan = 1154;

using e2e::Fields;

class MainDialogOnScreen : public e2e::SettingsProgramTest {
 protected:
  // The source opened on the emulated scanner (flatbed, or the feeder with
  // sheets in it) and enabled with its interface; the dialog once shown.
  XWindow Show(int adf, int composition = 2, int dpi = 100) {
    MakeBus();
    if (adf) {
      EXPECT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
    }
    Open(adf, composition, dpi);
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    EXPECT_NE(window, 0u) << "the main dialog \"" << MainCaption() << "\" shown\n"
                          << xtools::Pipeline("xwininfo -root -tree");
    return window;
  }
  // The value after the current one in a list setting's "Available" (the
  // entry below it in its combo box); empty when there is none.
  static std::string EntryBelowCurrent(const testini::Keys& keys) {
    if (!keys.count("Available") || !keys.count("Current")) return {};
    const std::vector<std::string> available = Fields(keys.at("Available"));
    auto current = std::find(available.begin(), available.end(), keys.at("Current"));
    return current == available.end() || current + 1 == available.end() ? std::string() : *(current + 1);
  }

  // The transfers of a scan of both sides in two passes, on a thread of the
  // application's, while the operator turns the stack over once the device
  // has read the fronts: with the interface when the program's waiting
  // dialog (template 2126) shows, without it when the device waits.
  std::vector<e2e::Page> TransferTurningTheStack(const std::string& name, bool withInterface = true) {
    auto transfers = std::async(std::launch::async, [&] { return TransferAll(name); });
    bool turned = false;
    if (withInterface) {
      const e2e::DialogTemplate waiting(resources_, 2126);
      const XWindow prompt = x_.WaitMapped(waiting.title(), 60000, [&] {
        return transfers.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
      EXPECT_NE(prompt, 0u) << "the waiting dialog \"" << waiting.title() << "\"";
      if (prompt) Keep(x_.Shot(prompt), name + "-turn-the-stack");
      turned = prompt && bus_->TurnStack(0, target_);
    } else {
      bus_->AwaitHeld(1);  // the read the device holds in its wait mode
      turned = bus_->TurnStack(0, target_);
    }
    EXPECT_TRUE(turned) << "the stack turned over";
    if (!turned) bus_->SetPaper(0, target_, true);  // the wait ends, so do the transfers
    return transfers.get();
  }

  // The Scan and Preview buttons show their pictures (key colour in the face
  // colour); the dots of a focus rectangle (the button with the focus) are
  // not compared.
  void ExpectButtonPictures(const QImage& shot) {
    struct Button {
      int id, bitmap;
    };
    for (Button b : {Button{kScan, 126}, Button{kPreview, 124}}) {
      const QImage control = ControlImage(shot, main_, b.id);
      const int w = control.width(), h = control.height();
      auto focusDots = [w, h](int x, int y) { return x == 4 || y == 4 || x == w - 6 || y == h - 6; };
      EXPECT_NE(e2e::FindPicture(control, Bitmap(b.bitmap), focusDots), QPoint(-1, -1))
          << "control " << b.id << " shows bitmap " << b.bitmap;
    }
  }
};

// At start the dialog is shown in the Easy layout (the template's client
// size), centred on the screen (halves truncated), with the caption of the
// program's title and the scanner's name with the set's suffix.
TEST_F(MainDialogOnScreen, AppearsCentredWithTheSetsCaption) {
  const XWindow window = Show(0);
  ASSERT_NE(window, 0u);
  const QRect at = x_.Geometry(window);
  const QSize screen = x_.ScreenSize();
  Keep(x_.Shot(window), "shown");
  EXPECT_EQ(x_.Name(window), MainCaption());
  EXPECT_EQ(at.size(), main_.size()) << "the Easy layout";
  EXPECT_EQ(at.topLeft(), QPoint((screen.width() - at.width()) / 2, (screen.height() - at.height()) / 2));
}

// Both layouts: bitmap 117 in the layout's picture control, the Scan and
// Preview buttons' pictures, a summary with lines of text. The layout switch,
// clicked, grows the window by trunc(height x 140/149) (English) and keeps
// its left and width, and its top unless the window would then reach past
// the bottom of the screen: then it moves up just far enough, so the Detail
// layout's buttons stay on the screen. Back in Easy it is where it was.
TEST_F(MainDialogOnScreen, BothLayoutsShowTheirPicturesAndAFilledSummary) {
  const XWindow window = Show(0);
  ASSERT_NE(window, 0u);
  const QImage picture = Bitmap(117);
  ASSERT_FALSE(picture.isNull());
  auto pictureIn = [&](int id) {
    return [this, picture, id](const QImage& s) {
      return e2e::FindPicture(ControlImage(s, main_, id), picture) != QPoint(-1, -1);
    };
  };
  QImage easy = x_.ShotWhen(window, pictureIn(kEasyPicture));
  Keep(easy, "easy");
  EXPECT_TRUE(pictureIn(kEasyPicture)(easy)) << "bitmap 117 in 1064";
  ExpectButtonPictures(easy);
  EXPECT_GE(e2e::TextLines(ControlImage(easy, main_, kSummary)), 3) << "the summary is filled";

  const QRect before = x_.Geometry(window);
  ClickControl(window, main_, kEasySwitch);
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Geometry(window).height() != before.height(); }, 30000))
      << "the layout switch changed the window";
  const QRect after = x_.Geometry(window);
  const int grown = before.height() + before.height() * 140 / 149;
  const int top = std::max(0, std::min(before.y(), x_.ScreenSize().height() - grown));
  EXPECT_EQ(after, QRect(QPoint(before.x(), top), QSize(before.width(), grown)));
  EXPECT_LE(after.bottom(), x_.ScreenSize().height() - 1) << "the Detail layout on the screen";
  QImage detail = x_.ShotWhen(window, pictureIn(kDetailPicture));
  Keep(detail, "detail");
  EXPECT_TRUE(pictureIn(kDetailPicture)(detail)) << "bitmap 117 in 1009";
  ExpectButtonPictures(detail);
  EXPECT_GE(e2e::TextLines(ControlImage(detail, main_, kSummary)), 3) << "the summary is filled";
}

// Another document size chosen with the mouse, then Scan: the mode file
// holds the new size before the scan starts; the page the application
// receives has that size at the scan's resolution, and is the page a scan
// of the same settings without the interface gives. Close then brings
// MSG_CLOSEDSREQ, the application disables the source, and the program ends
// with exit code 0.
TEST_F(MainDialogOnScreen, ADocumentSizeChosenWithTheMouseIsSavedAndScanned) {
  const int dpi = 100;
  const XWindow window = Show(0, 2, dpi);
  ASSERT_NE(window, 0u);
  const testini::Keys sizes = ModeSection("DocumentSize");
  const std::string chosen = EntryBelowCurrent(sizes);
  ASSERT_FALSE(chosen.empty()) << "an entry below the current one";

  ASSERT_TRUE(ChooseInCombo(window, main_, kDocumentSize, 1, "document-sizes"));
  ClickControl(window, main_, kScan);
  ASSERT_EQ(NextNotice(), MSG_XFERREADY) << "the program's Scan starts a scan";
  EXPECT_EQ(ModeSection("DocumentSize")["Current"], chosen) << "saved before the scan";
  const std::vector<e2e::Page> pages = TransferAll("ui");
  ASSERT_EQ(pages.size(), 1u);
  Keep(x_.Shot(window), "scanned");

  // The size: the entry's numbers in its unit ("Data<nn>": x, y, width,
  // length; "Unit<nn>": 0 inch, 1 mm).
  char key[16];
  std::snprintf(key, sizeof key, "%02d", std::atoi(chosen.c_str()));
  const std::vector<std::string> data = Fields(sizes.at(std::string("Data") + key));
  ASSERT_EQ(data.size(), 4u);
  const int unit = std::atoi(sizes.at(std::string("Unit") + key).c_str());
  auto pixels = [&](const std::string& v) {
    const double n = std::atof(v.c_str());
    return static_cast<int>(unit == 0 ? n * dpi : n * dpi / 25.4);
  };
  EXPECT_NEAR(pages[0].width, pixels(data[2]), 8) << "the chosen size's width";
  EXPECT_NEAR(pages[0].length, pixels(data[3]), 8) << "the chosen size's length";
  EXPECT_EQ(pages[0].info.ImageWidth, pages[0].width);
  EXPECT_EQ(pages[0].info.ImageLength, pages[0].length);

  // After the scan the dialog takes Close once it is enabled again and the
  // hold after the bridge's notices is over.
  EXPECT_TRUE(ClickUntilNotice(window, main_, kEasyClose));
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  EXPECT_EQ(AllNotices(), (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));

  // The same settings without the interface: the same page.
  ASSERT_NO_FATAL_FAILURE(Reopen());
  const std::vector<e2e::Page> plain = ScanWithoutInterface("plain");
  ASSERT_EQ(plain.size(), 1u);
  int w = 0, l = 0;
  EXPECT_EQ(e2e::TiffSamples(pages[0].file), e2e::TiffSamples(plain[0].file, &w, &l));
  EXPECT_EQ(QSize(w, l), QSize(pages[0].width, pages[0].length));
  CloseSource();
}

// Both sides chosen with the mouse for a sheet in the feeder, which reads
// one side per pass: the mode file says so; after the front the program
// asks the operator to wait (its waiting dialog, template 2126), who turns
// the stack over; the sheet arrives as two pages, as without the interface.
TEST_F(MainDialogOnScreen, BothSidesChosenWithTheMouseGiveTwoPagesASheet) {
  const XWindow window = Show(1);
  ASSERT_NE(window, 0u);
  const std::string chosen = EntryBelowCurrent(ModeSection("DoubleSide"));
  ASSERT_FALSE(chosen.empty()) << "an entry below the current one";
  ASSERT_TRUE(ChooseInCombo(window, main_, kDoubleSide, 1, "double-side"));
  ClickControl(window, main_, kScan);
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  EXPECT_EQ(ModeSection("DoubleSide")["Current"], chosen);
  const std::vector<e2e::Page> pages = TransferTurningTheStack("ui");
  EXPECT_EQ(pages.size(), 2u) << "front and back of the sheet";
  EXPECT_TRUE(ClickUntilNotice(window, main_, kEasyClose));
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});

  ASSERT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
  ASSERT_NO_FATAL_FAILURE(Reopen());
  ASSERT_EQ(EnableWithoutInterface(), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  const std::vector<e2e::Page> plain = TransferTurningTheStack("plain", false);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  ASSERT_EQ(plain.size(), pages.size());
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(e2e::TiffSamples(pages[i].file), e2e::TiffSamples(plain[i].file)) << "page " << i + 1;
  CloseSource();
}

// Close at once: the mode file is saved, the application gets
// MSG_CLOSEDSREQ and no scan, and once it disables the source the program
// has ended with exit code 0.
TEST_F(MainDialogOnScreen, CloseEndsTheProgramThroughTheApplication) {
  const XWindow window = Show(0);
  ASSERT_NE(window, 0u);
  const std::string mode = w32::HostPath(mode_);
  e2e::FolderWatch profile(mode.substr(0, mode.rfind('/')));
  ClickControl(window, main_, kEasyClose);
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_TRUE(profile.WaitWritten(mode.substr(mode.rfind('/') + 1), 0)) << "the mode file saved";
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  EXPECT_TRUE(x_.WaitUnmapped(window));
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  CloseSource();
}

// Escape pressed in the dialog does nothing: the document-size box clicked
// after it (the program takes X input in order) still opens its list in the
// shown dialog, and the only notice the application gets is the close
// request of the Close button clicked at the end.
TEST_F(MainDialogOnScreen, EscapeLeavesTheDialogAsItIs) {
  const XWindow window = Show(0);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == window; }, 30000)) << "the dialog has the keyboard focus";
  x_.Key("Escape");
  ASSERT_TRUE(ChooseInCombo(window, main_, kDocumentSize, 0, "after-escape")) << "the dialog took the click";
  EXPECT_EQ(x_.WaitMapped(MainCaption(), 0), window) << "still shown";
  EXPECT_TRUE(AllNotices().empty());
  ClickControl(window, main_, kEasyClose);
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  CloseSource();
}

}  // namespace
