// The section page and the other page as a person uses them: the real
// program's main dialog in the Detail layout on the test's X server, a page
// chosen with Ctrl+Tab from the image page, its controls found where the
// template puts them inside the page (the pages lie where the image page's
// picture, bitmap 142, shows it), clicked, typed into and chosen with the
// mouse and keyboard, and Scan pressed. What the emulated scanner received
// for that scan is read from its bus log: the window of SET WINDOW decoded
// from its byte layout, the imprint text of SEND, and the device's own
// answer to READ of that text.

#include "program_fixture.h"

#include "ini_reader.h"

#include <emuscsi/bus.h>
#include <emuscsi/page.h>
#include <win32/paths.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kEasySwitch = 1065;
constexpr int kScan = 1154;
constexpr int kDetailClose = 1011;
constexpr int kImagePicture = 1299, kImageXoffset = 1309;
// The section page.
constexpr int kSectionPicture = 1335, kUnit = 1343, kEnable = 1336;
constexpr int kSecX = 1352, kSecY = 1353, kSecWidth = 1354, kSecLength = 1355;
// The other page.
constexpr int kImprinterText = 1404, kImprinterOn = 1407;
// Every control of the section page's template that shows something.
constexpr int kSectionControls[] = {1342, 1343, 1344, 1345, 1352, 1353, 1354, 1355, 1356,
                                    1357, 1336, 1337, 1338, 1339, 1340, 1341, 1351, 1335};

// Operation codes and the data type of the imprint text.
constexpr std::uint8_t kSetWindow = 0x24, kSend = 0x2A, kRead = 0x28, kImprintText = 0x80;

std::uint32_t Big32(const emuscsi::Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
unsigned Big16(const emuscsi::Bytes& b, std::size_t at) { return static_cast<unsigned>(b[at]) << 8 | b[at + 1]; }

// One section descriptor of the window parameter data.
struct SectionWindow {
  int enable = 0;
  std::uint32_t x = 0, y = 0, width = 0, length = 0;
  int composition = -1;
};

// The last window the device received: the resolution of window 0 and its
// first section descriptor (32 bytes at offset 64 of the 320-byte window
// descriptor that follows the 8-byte header).
bool LastWindow(const std::vector<emuscsi::LogEntry>& log, unsigned* xResolution, SectionWindow* section) {
  const emuscsi::LogEntry* last = nullptr;
  for (const emuscsi::LogEntry& e : log)
    if (!e.cdb.empty() && e.cdb[0] == kSetWindow && e.data_out.size() >= 328) last = &e;
  if (!last) return false;
  const emuscsi::Bytes& d = last->data_out;
  *xResolution = Big16(d, 8 + 2);
  const std::size_t s = 8 + 64;
  section->enable = d[s];
  section->x = Big32(d, s + 2);
  section->y = Big32(d, s + 6);
  section->width = Big32(d, s + 10);
  section->length = Big32(d, s + 14);
  section->composition = d[s + 22];
  return true;
}

class SectionPagesE2e : public e2e::SettingsProgramTest {
 protected:
  // The dialog in the Detail layout on the image page, the page's place
  // found by its picture.
  XWindow ShowDetail(int adf) {
    Open(adf, 0, 100);
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    if (!window) return 0;
    image_ = e2e::DialogTemplate(resources_, 2140);
    section_ = e2e::DialogTemplate(resources_, 2142);
    other_ = e2e::DialogTemplate(resources_, 2146);
    EXPECT_TRUE(image_.ok() && section_.ok() && other_.ok());
    const QRect before = x_.Geometry(window);
    ClickControl(window, main_, kEasySwitch);
    EXPECT_TRUE(x_.WaitFor([&] { return x_.Geometry(window).height() != before.height(); }, 30000));
    QPoint at(-1, -1);
    const QImage picture = Bitmap(142);
    x_.ShotWhen(window, [&](const QImage& s) { return (at = e2e::FindPicture(s, picture)) != QPoint(-1, -1); });
    EXPECT_NE(at, QPoint(-1, -1)) << "bitmap 142 in 1299";
    origin_ = at - image_.Control(kImagePicture).topLeft();
    window_ = window;
    return window;
  }
  // From the image page to the next tab (forward) or the last one, as the
  // tab control's keys do while one of the page's controls has the focus.
  void SwitchTab(bool forward) {
    x_.Click(PagePoint(image_, kImageXoffset));
    x_.Key(forward ? "ctrl+Tab" : "ctrl+shift+Tab");
  }
  QPoint PagePoint(const e2e::DialogTemplate& page, int id) {
    return x_.Geometry(window_).topLeft() + origin_ + page.Control(id).center();
  }
  // A check box or radio button is clicked on its indicator.
  QPoint IndicatorPoint(const e2e::DialogTemplate& page, int id) {
    const QRect r = page.Control(id);
    return x_.Geometry(window_).topLeft() + origin_ + QPoint(r.left() + 8, r.center().y());
  }
  QImage PageControlImage(const QImage& shot, const e2e::DialogTemplate& page, int id) const {
    return shot.copy(page.Control(id).translated(origin_));
  }
  void TypeInto(const e2e::DialogTemplate& page, int id, const std::string& text) {
    x_.Click(PagePoint(page, id));
    x_.Key("ctrl+a");
    x_.Type(text);
  }
  std::vector<e2e::Page> Scan(const std::string& name) {
    EXPECT_TRUE(ClickUntilNotice(window_, main_, kScan));
    EXPECT_EQ(NextNotice(), MSG_XFERREADY) << "Scan starts a scan";
    return TransferAll(name);
  }
  void Finish() {
    EXPECT_TRUE(ClickUntilNotice(window_, main_, kDetailClose));
    EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    CloseSource();
  }
  testini::Keys ModeSection(const std::string& section) { return testini::Read(w32::HostPath(mode_))[section]; }

  e2e::DialogTemplate image_, section_, other_;
  QPoint origin_;
  XWindow window_ = 0;
};

// Section 1 switched on, its area typed in millimetres and halftone chosen:
// the mode file holds the section's keys, and the window of the scan carries
// its area at the scan's 100 dpi and its composition.
TEST_F(SectionPagesE2e, ASectionSetOnThePageReachesTheWindowOfTheScan) {
  MakeBus();
  bus_->KeepLogData(true);
  ASSERT_NE(ShowDetail(0), 0u);
  SwitchTab(true);
  const QImage picture = Bitmap(143);
  QPoint at(-1, -1);
  const QImage shown =
      x_.ShotWhen(window_, [&](const QImage& s) { return (at = e2e::FindPicture(s, picture)) != QPoint(-1, -1); });
  Keep(shown, "section-page");
  ASSERT_NE(at, QPoint(-1, -1)) << "bitmap 143 in 1335";
  EXPECT_EQ(at - section_.Control(kSectionPicture).topLeft(), origin_) << "the page where the image page was";
  for (int id : kSectionControls) {
    SCOPED_TRACE(id);
    const QImage control = PageControlImage(shown, section_, id);
    ASSERT_FALSE(control.isNull());
    bool drawn = false;
    for (int y = 0; y < control.height() && !drawn; ++y)
      for (int x = 0; x < control.width() && !drawn; ++x) drawn = control.pixel(x, y) != control.pixel(0, 0);
    EXPECT_TRUE(drawn) << "something drawn in the control's place";
  }
  // Millimetres (the unit list's second entry), section 1 on, its area.
  ASSERT_EQ(ModeSection("UnitSEC0")["Current"], "0") << "inches at first";
  ASSERT_TRUE(ChooseInCombo(PagePoint(section_, kUnit), 1, "section-unit-list"));
  x_.Click(IndicatorPoint(section_, kEnable));
  TypeInto(section_, kSecX, "20");
  TypeInto(section_, kSecY, "30");
  TypeInto(section_, kSecWidth, "50");
  TypeInto(section_, kSecLength, "40");
  // The image type by its letter, one entry down: halftone.
  x_.Key("alt+y");
  x_.Key("Down");
  Keep(x_.Shot(window_), "section-set");
  bus_->ClearLog();
  const std::vector<e2e::Page> pages = Scan("section");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(ModeSection("SectionEnableSEC0")["Current"], "1");
  EXPECT_EQ(ModeSection("UnitSEC0")["Current"], "1");
  EXPECT_EQ(ModeSection("ImageCompositionSEC0")["Current"], "1");
  const testini::Keys width = ModeSection("WidthSEC0");
  EXPECT_EQ(width.at("CurrentUnits"), "1");
  EXPECT_EQ(std::atoi(width.at("Current").c_str()), 50);
  EXPECT_EQ(ModeSection("SectionEnableSEC1")["Current"], "0") << "the other sections stay off";
  unsigned resolution = 0;
  SectionWindow s;
  ASSERT_TRUE(LastWindow(bus_->Log(), &resolution, &s)) << "SET WINDOW for the scan";
  EXPECT_EQ(resolution, 100u);
  EXPECT_EQ(s.enable, 1);
  auto pixels = [](double mm) { return mm / 25.4 * 100; };
  EXPECT_NEAR(s.x, pixels(20), 1);
  EXPECT_NEAR(s.y, pixels(30), 1);
  EXPECT_NEAR(s.width, pixels(50), 1);
  EXPECT_NEAR(s.length, pixels(40), 1);
  EXPECT_EQ(s.composition, 1) << "halftone";
  Finish();
}

// The imprinter switched on and "abc-12!3" typed: the edit takes "ABC-123",
// and the feeder scan hands the device that text, which the device then
// answers to READ.
TEST_F(SectionPagesE2e, TheImprinterTextTypedOnTheOtherPageReachesTheDevice) {
  MakeBus("paper = no\n");
  ASSERT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
  bus_->KeepLogData(true);
  ASSERT_NE(ShowDetail(1), 0u);
  SwitchTab(false);
  // The image page's picture goes: the other page shows in its place.
  const QImage picture = Bitmap(142);
  const QImage shown =
      x_.ShotWhen(window_, [&](const QImage& s) { return e2e::FindPicture(s, picture) == QPoint(-1, -1); });
  Keep(shown, "other-page");
  ASSERT_EQ(e2e::FindPicture(shown, picture), QPoint(-1, -1));
  // On: the edit turns from the disabled face to the white of an edit.
  auto editFace = [&](const QImage& s) {
    const QImage edit = PageControlImage(s, other_, kImprinterText);
    return edit.isNull() ? 0 : qGray(edit.pixel(edit.width() - 4, edit.height() / 2));
  };
  ASSERT_LT(editFace(shown), 250) << "disabled while the imprinter is off";
  const QPoint on = IndicatorPoint(other_, kImprinterOn);
  x_.Click(on);
  const QImage enabled = x_.ShotWhen(window_, [&](const QImage& s) { return editFace(s) >= 250; });
  ASSERT_GE(editFace(enabled), 250) << "the edit is enabled";
  // Into the edit; typed once it shows the focus (the mouse back where it
  // was, so the edit's look is not its hover).
  const QImage unfocused = PageControlImage(enabled, other_, kImprinterText);
  x_.Click(PagePoint(other_, kImprinterText));
  x_.MoveTo(on);
  const QImage focused = x_.ShotWhen(window_, [&](const QImage& s) {
    return !e2e::SameImage(PageControlImage(s, other_, kImprinterText), unfocused);
  });
  ASSERT_FALSE(e2e::SameImage(PageControlImage(focused, other_, kImprinterText), unfocused)) << "the edit's focus";
  x_.Type("abc-12!3");
  // Seven characters shown: the edit's picture changes from the empty one.
  const QImage empty = PageControlImage(focused, other_, kImprinterText);
  const QImage typed = x_.ShotWhen(window_, [&](const QImage& s) {
    const QImage edit = PageControlImage(s, other_, kImprinterText);
    int dark = 0;
    for (int y = 0; y < edit.height(); ++y)
      for (int x = 4; x < edit.width() / 2; ++x) dark += qGray(edit.pixel(x, y)) < 100;
    return dark > 40 && !e2e::SameImage(edit, empty);
  });
  Keep(typed, "other-page-typed");
  bus_->ClearLog();
  const std::vector<e2e::Page> pages = Scan("imprinted");
  ASSERT_EQ(pages.size(), 1u);
  const testini::Keys imprinter = ModeSection("RealEndorser");
  EXPECT_EQ(imprinter.at("CurrentEnd"), "1");
  EXPECT_EQ(imprinter.at("CurrentStr"), "\"ABC-123\"");
  // The text sent for the scan.
  std::string sent;
  int sends = 0;
  for (const emuscsi::LogEntry& e : bus_->Log())
    if (e.cdb.size() >= 10 && e.cdb[0] == kSend && e.cdb[2] == kImprintText) {
      ++sends;
      sent.assign(e.data_out.begin(), e.data_out.end());
      EXPECT_EQ(e.status, 0) << "the device took it";
    }
  EXPECT_GE(sends, 1);
  EXPECT_EQ(sent, "ABC-123");
  // The device holds it: READ of the imprint text answers it.
  emuscsi::Command read;
  read.target = target_;
  read.cdb = {kRead, 0, kImprintText, 0, 0, 0, 0, 0, 19, 0};
  read.data_in_length = 19;
  const emuscsi::Reply reply = bus_->Execute(read, std::stop_token{});
  ASSERT_EQ(reply.status, 0);
  EXPECT_EQ(std::string(reply.data_in.begin(), reply.data_in.end()).substr(0, 7), "ABC-123");
  Finish();
}

}  // namespace
