// The endorser page as a person uses it: the real program's main dialog in
// the Detail layout on the test's X server, the endorser tab clicked, the
// page's controls found where the template puts them inside the page (the
// page's place is where its picture, bitmap 144, shows), clicked and typed
// into, and Scan pressed. The pages the application receives are read by
// libtiff: the imprint's text is the only difference from a page scanned
// without it.

#include "detail_page_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kPicture = 1365;
constexpr int kImprint = 1367, kEnable = 1366, kStringKind = 1401, kString = 1380;
constexpr int kX = 1378, kY = 1379, kFace = 1370, kSize = 1385;
constexpr int kDpi = 100;

// The page's pixels, 1 for black, from a binary TIFF file.
struct Bits {
  int width = 0, length = 0;
  std::vector<unsigned char> black;
  bool At(int x, int y) const { return black[static_cast<std::size_t>(y) * width + x] != 0; }
};

Bits ReadBits(const e2e::Page& page) {
  Bits b;
  const std::string samples = e2e::TiffSamples(page.file, &b.width, &b.length);
  const auto photometric = page.tiffinfo.find("Photometric Interpretation");
  const bool minIsWhite = photometric != page.tiffinfo.end() && photometric->second.find("min-is-white") != std::string::npos;
  const int row = (b.width + 7) / 8;
  if (samples.size() < static_cast<std::size_t>(row) * b.length) return {};
  b.black.resize(static_cast<std::size_t>(b.width) * b.length);
  for (int y = 0; y < b.length; ++y)
    for (int x = 0; x < b.width; ++x) {
      const bool bit = (static_cast<unsigned char>(samples[static_cast<std::size_t>(y) * row + x / 8]) >> (7 - x % 8)) & 1;
      b.black[static_cast<std::size_t>(y) * b.width + x] = bit == minIsWhite;
    }
  return b;
}

class EndorserPageE2e : public e2e::DetailPageTest {
 protected:
  // The dialog in the Detail layout on the endorser page, the source opened
  // flatbed, binary, 100 dpi.
  XWindow ShowPage() {
    const XWindow window = ShowDetail(kDpi);
    if (!window) return 0;
    const QPoint tab = TabPoint("EndorserTAB");
    EXPECT_NE(tab, QPoint(-1, -1)) << "the set shows the endorser tab";
    x_.Click(x_.Geometry(window).topLeft() + tab);
    FindPage(2144, kPicture, 144);
    return window;
  }
  // No box of the program opened over the dialog (a shot kept of any that did).
  void NoBox(const std::string& step) {
    for (const e2e::TopLevel& t : x_.TopLevels())
      if (t.viewable && !t.popup && t.id != window_ && std::find(before_.begin(), before_.end(), t.id) == before_.end()) {
        Keep(x_.Shot(t.id), "box-" + step);
        ADD_FAILURE() << "a box opened at " << step;
      }
  }
  std::vector<XWindow> before_;
};

// Imprint 1 as a string, "KESTO 42" at 1.00 × 1.00 in from the image area,
// 14 points, switched on: the mode file holds it and the page the
// application receives has it in black there and nowhere else.
TEST_F(EndorserPageE2e, AStringImprintReachesThePageAtItsPlaceFromTheImageArea) {
  const XWindow window = ShowPage();
  ASSERT_NE(window, 0u);
  Keep(shown_, "endorser-page");
  // The face list is filled: its current face is drawn in the box.
  const QImage face = PageControlImage(shown_, kFace);
  int dark = 0;
  for (int y = 2; y < face.height() - 2; ++y)
    for (int x = 2; x < face.width() - 20; ++x) dark += qGray(face.pixel(x, y)) < 100;
  EXPECT_GT(dark, 10) << "a face shown in 1370";

  // Imprint 1, the string kind, the text, the place, the size, on.
  std::vector<XWindow> known;
  for (const e2e::TopLevel& t : x_.TopLevels())
    if (t.popup && t.viewable) known.push_back(t.id);
  x_.Click(PagePoint(kImprint));
  const XWindow list = x_.WaitPopup(known);
  ASSERT_NE(list, 0u) << "the imprint list opened";
  Keep(x_.Shot(list), "imprint-list");
  x_.Key("Home");
  x_.Key("Return");
  EXPECT_TRUE(x_.WaitUnmapped(list));
  x_.Click(PagePoint(kStringKind));
  // The string edit opens for typing (white, no longer the disabled grey).
  x_.ShotWhen(window, [&](const QImage& s) {
    const QImage edit = PageControlImage(s, kString);
    return qGray(edit.pixel(edit.width() / 2, edit.height() / 2)) > 250;
  });
  for (const e2e::TopLevel& t : x_.TopLevels())
    if (t.viewable) before_.push_back(t.id);
  TypeInto(kString, "KESTO 42");
  NoBox("string");
  TypeInto(kX, "1.00");
  NoBox("x");
  TypeInto(kY, "1.00");
  NoBox("y");
  TypeInto(kSize, "14");
  NoBox("size");
  x_.Click(PagePoint(kEnable));
  NoBox("enable");
  Keep(x_.ShotWhen(window, [](const QImage&) { return true; }), "imprint-set");
  const std::vector<e2e::Page> stamped = Scan(window, "stamped");
  ASSERT_EQ(stamped.size(), 1u);
  EXPECT_EQ(ModeSection("EndorserNumberEND")["Current"], "0");
  EXPECT_EQ(ModeSection("SettingStatusEND0")["Current"], "1");
  EXPECT_EQ(ModeSection("SettingStringEND0")["String"], "\"KESTO 42\"") << "one line between quotes";
  EXPECT_EQ(ModeSection("EndorserEnableEND0")["Current"], "1");
  EXPECT_EQ(ModeSection("FontEND0")["FontSize"], "14");
  EXPECT_EQ(std::atof(ModeSection("XoffsetEND0")["Delta"].c_str()), 1.0);
  EXPECT_EQ(std::atof(ModeSection("YoffsetEND0")["Delta"].c_str()), 1.0);
  EXPECT_EQ(ModeSection("XoffsetEND0")["DeltaUnit"], "0");

  // Switched off again: the same page without the imprint.
  x_.Click(PagePoint(kEnable));
  const std::vector<e2e::Page> plain = Scan(window, "plain");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(ModeSection("EndorserEnableEND0")["Current"], "0");
  Finish(window);

  const Bits a = ReadBits(stamped[0]), b = ReadBits(plain[0]);
  ASSERT_FALSE(a.black.empty());
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.length, b.length);
  int left = a.width, top = a.length, right = -1, bottom = -1, inked = 0;
  for (int y = 0; y < a.length; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (a.At(x, y) == b.At(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      inked += a.At(x, y);
    }
  ASSERT_GE(right, 0) << "the imprint changed the page";
  // The text's box starts 1.00 in from the image area's corner (the area
  // starts at the page's corner here; a binary page takes the imprint at a
  // whole byte); its capitals stand about 14 points high at the scan
  // resolution, below the face's own ascent, whatever face the machine has.
  const double em = 14.0 / 72.0 * kDpi;
  SCOPED_TRACE(testing::Message() << "differences in x " << left << "-" << right << ", y " << top << "-" << bottom);
  EXPECT_GE(left, kDpi - 1);
  EXPECT_LE(left, kDpi + em);
  EXPECT_GE(top, kDpi - 1);
  EXPECT_LE(top, kDpi + 3 * em) << "within the line of a 14-point face";
  EXPECT_GE(bottom - top + 1, 0.5 * em) << "capitals of 14 points";
  EXPECT_LE(bottom - top + 1, 1.2 * em) << "capitals of 14 points";
  EXPECT_GT(right - left, 2 * em) << "eight characters wide";
  EXPECT_GT(inked, 40) << "black pixels of the text";
}

}  // namespace

namespace {
// The application ends the session while the page's range message is open:
// the program closes with the box and exits cleanly.
TEST_F(EndorserPageE2e, TheApplicationClosingWhileARangeMessageIsOpenEndsTheProgramCleanly) {
  const XWindow window = ShowPage();
  ASSERT_NE(window, 0u);
  for (const e2e::TopLevel& t : x_.TopLevels())
    if (t.viewable) before_.push_back(t.id);
  TypeInto(kY, "99");
  x_.Key("Tab");
  XWindow box = 0;
  x_.WaitFor(
      [&] {
        for (const e2e::TopLevel& t : x_.TopLevels())
          if (t.viewable && !t.popup && std::find(before_.begin(), before_.end(), t.id) == before_.end()) box = t.id;
        return box != 0;
      },
      30000);
  ASSERT_NE(box, 0u) << "the range message";
  Keep(x_.Shot(box), "range-message");
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  CloseSource();
  for (int code : ProgramExits()) EXPECT_EQ(code, 0);
}
}  // namespace
