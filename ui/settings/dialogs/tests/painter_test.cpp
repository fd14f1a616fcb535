// The dialog base's painters read back from offscreen grabs of their
// controls: the bitmap button in its states, the settings sets' buttons with
// their pictures, captions, edges and focus mark. Expected pixels come from
// the colours the test gives the dialog's palette and the pictures it makes.

#include "bmp_fixture.h"
#include "shell_fixture.h"

#include "dialog.h"
#include "dialog_help.h"
#include "res_bitmap.h"
#include "templates.h"

#include <win32/files.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/system.h>
#include <win32/testing.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

#include <fstream>
#include <functional>
#include <string>

namespace shelltest {
namespace {

// Drives the dialog base's two button painters on a real dialog and compares single pixels of the
// grabbed control with colours that each stand for one palette role, so a wrong pixel tells which
// role was drawn. PainterTest loads the resource library, publishes it through Program() and only
// then creates the Board; a test calls a painter and afterwards reads the result through Shown.
// Program() and the "version" setting outlive a single draw, so a test that changes them sets them
// again before its next check. Captions are compared with a band the test renders in the same
// font, and the shortening rule is also tested alone, with no dialog.
constexpr QRgb kFaceC = 0xFF10A020u;
constexpr QRgb kLightC = 0xFFFAF0E6u;
constexpr QRgb kShadowC = 0xFF645A50u;
constexpr QRgb kDarkC = 0xFF0A141Eu;
constexpr QRgb kTextC = 0xFF010203u;
constexpr QRgb kHighlightC = 0xFF0000C8u;
constexpr QRgb kHighlightTextC = 0xFFFFFF00u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kBlue = 0xFF0000FFu;

// Flips the three colour channels and keeps the alpha byte: the face colour 0xFF10A020 becomes
// 0xFFEF5FDF. The dots of the bitmap button's focus rectangle are expected in this colour, with
// untouched face between them.
QRgb Inverted(QRgb c) { return c ^ 0x00FFFFFFu; }

// A dialog with a bitmap button 500 (40 x 30) and a settings set's button
// 501 (64 x 56), in the test's colours.
class Board : public TDialog2Qt {
 public:
  // The layout comes from the string below, and the pixel tables depend on its sizes: 40 x 30 puts
  // the last column and row of button 500 at 39 and 29, 64 x 56 puts those of button 501 at 63 and
  // 55. A change of size here moves the expected edges and centred pictures.
  Board(SettingsContext& context, HMODULE module) : TDialog2Qt(context, nullptr, 1, module) {
    BuildTemplate(this, R"(<ui><widget class="QDialog" name="d"><property name="id"><number>1</number></property>
      <property name="geometry"><rect><x>0</x><y>0</y><width>200</width><height>100</height></rect></property>
      <widget class="QPushButton" name="b"><property name="id"><number>500</number></property>
      <property name="geometry"><rect><x>10</x><y>10</y><width>40</width><height>30</height></rect></property>
      </widget>
      <widget class="QPushButton" name="f"><property name="id"><number>501</number></property>
      <property name="geometry"><rect><x>80</x><y>10</y><width>64</width><height>56</height></rect></property>
      </widget></widget></ui>)");
    QPalette p = palette();
    // Qt picks the colour group by whether the window is active and the control enabled. With all
    // three groups alike, the expected pixels hold both for the board that is never shown and for
    // the one made active.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(g, QPalette::Button, QColor::fromRgb(kFaceC));
      p.setColor(g, QPalette::Light, QColor::fromRgb(kLightC));
      p.setColor(g, QPalette::Dark, QColor::fromRgb(kShadowC));
      p.setColor(g, QPalette::Shadow, QColor::fromRgb(kDarkC));
      p.setColor(g, QPalette::WindowText, QColor::fromRgb(kTextC));
      p.setColor(g, QPalette::Highlight, QColor::fromRgb(kHighlightC));
      p.setColor(g, QPalette::HighlightedText, QColor::fromRgb(kHighlightTextC));
    }
    setPalette(p);
  }
  // What the control shows on the screen.
  QImage Shown(int id) const {
    // RGB32 pixels read back with alpha 0xFF, as the constants above have it, so plain equality
    // works. The id has to be one of the board's controls, since the result of FindControl is used
    // directly.
    return FindControl(this, id)->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
};

// Gives each case a created Board on the loaded library. The Board holds the module handle it was
// built with, so the library is loaded before it and freed after it.
class PainterTest : public ShellTest {
 protected:
  // A failed ASSERT here ends the set-up and the test body is skipped, but TearDown still runs and
  // therefore copes with a null bundle_.
  void SetUp() override {
    ShellTest::SetUp();
    bundle_ = LoadLibraryA(KESTO_DIALOG_BUNDLE);
    ASSERT_NE(bundle_, nullptr) << w32::LastLoadError();
    Program().resources = bundle_;
    // The captions start without the 3-D look; the caption test switches the flag itself.
    Program().ctl3d = 0;
    board_ = std::make_unique<Board>(*context_, bundle_);
    ASSERT_TRUE(board_->Create());
  }
  // Goes backwards through the set-up: the board first, while its module is still loaded, then the
  // shared pointer, so that Program() does not keep a handle to a freed library.
  void TearDown() override {
    board_.reset();
    Program().resources = nullptr;
    if (bundle_) FreeLibrary(bundle_);
    ShellTest::TearDown();
  }
  // An icon file (20 x 10, 8 bits) in the temporary root: columns 0-4 the
  // first key-coloured entry, 5-9 a second one, 10-19 red. Its system path.
  std::string WriteIcon(const char* name, const std::function<void(Bytes&)>& damage = {}) {
    // Entries 0 and 1 hold the same key colour on purpose: the painter is expected to replace
    // entry 0 only. At (21, 23) the background shows, while at (26, 23) the second entry keeps the
    // key colour.
    std::vector<QRgb> table(256, qRgb(0, 0, 0));
    table[0] = kKeyColour;
    table[1] = kKeyColour;
    table[2] = qRgb(255, 0, 0);
    Bytes b = MakeBmp(20, 10, 8, table, [](int x, int) { return x < 5 ? 0u : x < 10 ? 1u : 2u; });
    // The change is made to the finished bytes before they are written, so the file on disk
    // carries it.
    if (damage) damage(b);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    std::string path = std::string(windows) + "\\" + name;
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(w32::HostPath(path), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                 static_cast<std::streamsize>(b.size()));
    return path;
  }
  HMODULE bundle_ = nullptr;
  std::unique_ptr<Board> board_;
};

// Builds the path only and creates nothing, which is what the missing-file case needs.
std::string WindowsFile(const char* name) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  return std::string(windows) + "\\" + name;
}

// The record is zeroed first, so the cases differ in itemState alone. CtlID stays 500 even where a
// test passes the painter another id.
DRAWITEMSTRUCT Record(UINT state) {
  DRAWITEMSTRUCT r{};
  r.CtlType = ODT_BUTTON;
  r.CtlID = 500;
  r.itemAction = ODA_DRAWENTIRE;
  r.itemState = state;
  return r;
}

struct Pixel {
  int x, y;
  QRgb colour;
};

// All cases draw on the same button one after another, so remains of an earlier state would show:
// after the focus rectangle put a dot at (4, 4), the next case expects plain face there.
TEST_F(PainterTest, TheBitmapButtonInItsStates) {
  // Bitmap 300 (10 x 6) centred in 40 x 30 is at (15, 12): its key column
  // at x 15 and its red pixel at (16, 12); up, it moves one pixel up and left.
  struct Case {
    const char* what;
    UINT state;
    // Nonzero gives the pressed look although itemState lacks ODS_SELECTED: grey edges all round
    // and the bitmap at (15, 12) without the shift.
    unsigned char forcedDown;
    // kNoFocusRect drops the dotted rectangle only. A pressed button with the focus still has its
    // black frame, hence black at (0, 0) but face at (4, 4).
    UINT focusSwitch;
    std::vector<Pixel> pixels;
  } cases[] = {
      {"up",
       0,
       0,
       0,
       {{5, 0, kLightC}, {39, 0, kLightC}, {0, 5, kLightC}, {0, 29, kLightC}, {39, 5, kDarkC}, {5, 29, kDarkC},
        {39, 29, kDarkC}, {38, 5, kShadowC}, {5, 28, kShadowC}, {38, 1, kFaceC}, {1, 28, kFaceC}, {37, 5, kFaceC},
        {15, 11, kRed}, {14, 12, kFaceC}, {16, 12, kBlue}, {4, 4, kFaceC}}},
      {"up with the focus",
       ODS_FOCUS,
       0,
       0,
       {{4, 4, Inverted(kFaceC)}, {5, 4, kFaceC}, {6, 4, Inverted(kFaceC)}, {4, 6, Inverted(kFaceC)},
        {34, 4, Inverted(kFaceC)}, {34, 24, Inverted(kFaceC)}, {35, 4, kFaceC}, {4, 25, kFaceC}, {5, 5, kFaceC},
        {15, 11, kRed}}},
      {"up with the focus, switch 0x20", ODS_FOCUS, 0, kNoFocusRect, {{4, 4, kFaceC}, {6, 4, kFaceC}, {5, 29, kDarkC}}},
      {"down",
       ODS_SELECTED,
       0,
       0,
       {{0, 0, kShadowC}, {39, 0, kShadowC}, {0, 29, kShadowC}, {39, 29, kShadowC}, {20, 29, kShadowC},
        {1, 1, kFaceC}, {38, 28, kFaceC}, {16, 12, kRed}, {15, 12, kFaceC}, {4, 4, kFaceC}}},
      {"forced down without the selected state",
       0,
       1,
       0,
       {{0, 0, kShadowC}, {39, 29, kShadowC}, {1, 1, kFaceC}, {16, 12, kRed}, {15, 12, kFaceC}}},
      {"down with the focus",
       ODS_SELECTED | ODS_FOCUS,
       0,
       0,
       {{0, 0, kBlack}, {38, 0, kBlack}, {0, 28, kBlack}, {38, 28, kBlack}, {39, 29, kFaceC}, {39, 0, kFaceC},
        {1, 1, kShadowC}, {37, 27, kShadowC}, {38, 27, kBlack}, {2, 2, kFaceC}, {36, 26, kFaceC},
        {4, 4, Inverted(kFaceC)}, {5, 4, kFaceC}, {16, 12, kRed}}},
      {"down with the focus, switch 0x20", ODS_SELECTED | ODS_FOCUS, 0, kNoFocusRect, {{4, 4, kFaceC}, {0, 0, kBlack}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_->DrawBitmapButton(500, 300, Record(c.state), c.forcedDown, c.focusSwitch);
    const QImage shown = board_->Shown(500);
    // Checked with ASSERT because the coordinates below are only valid in an image of this size.
    ASSERT_EQ(shown.size(), QSize(40, 30));
    for (const Pixel& p : c.pixels)
      EXPECT_EQ(shown.pixel(p.x, p.y), p.colour) << "at (" << p.x << ", " << p.y << ")";
    // The painter has to leave busy balanced at zero when it returns; the early exits in the next
    // test are held to the same.
    EXPECT_EQ(board_->busy, 0);
  }
}

// The first draw gives the button a known look. Whole grabs are then compared, so a single pixel
// changed while closing is set would be noticed.
TEST_F(PainterTest, NothingIsDrawnWithTheClosingMarkOrWithoutTheControl) {
  board_->DrawBitmapButton(500, 300, Record(0), 0, 0);
  const QImage before = board_->Shown(500);
  board_->closing = 1;
  board_->DrawBitmapButton(500, 300, Record(ODS_SELECTED), 0, 0);
  board_->DrawFileBitmapText(500, nullptr, "x", 15, 1);
  EXPECT_EQ(board_->Shown(500), before);
  board_->closing = 0;
  board_->DrawBitmapButton(999, 300, Record(0), 0, 0);  // no such control: nothing, no crash
  board_->DrawFileBitmapTextFocus(999, nullptr, "x", 0, 0, 1);
  EXPECT_EQ(board_->busy, 0);
  // A bitmap the module does not have: face and edges only.
  board_->DrawBitmapButton(500, 4242, Record(0), 0, 0);
  // With bitmap 300 the pixel at (15, 11) is red. Here it is face colour, so an unknown bitmap
  // leaves no picture behind, not even the one drawn before.
  const QImage bare = board_->Shown(500);
  EXPECT_EQ(bare.pixel(15, 11), kFaceC);
  EXPECT_EQ(bare.pixel(0, 5), kLightC);
}

TEST_F(PainterTest, TheSettingsSetButtonsPictureBackgroundEdgesAndFocus) {
  const std::string icon = WriteIcon("icon.bmp");
  // Proves that the icon itself loads. Otherwise the cases that expect no picture would pass for
  // the wrong reason.
  ASSERT_FALSE(LoadBmpFile(icon.c_str(), Qt::white).isNull()) << w32::HostPath(icon);
  // Makes the size stored at byte 2 of the file two less than the real size. The painter is then
  // expected to treat the file like a missing one.
  const std::string damaged = WriteIcon("damaged.bmp", [](Bytes& b) { Put32(b, 2, static_cast<std::uint32_t>(b.size() - 2)); });
  // Without a caption the 20 x 10 picture is at ((64 - 20) / 2 - 1, (56 - 10) / 2) = (21, 23).
  struct Case {
    const char* what;
    std::string path;
    unsigned edges;
    unsigned char highlighted;
    // The mark appears only when this is set and the control has the focus; the table has a case
    // for each half alone.
    unsigned char focusMark;
    bool focused;
    // Adding the picture's left edge 21 to the icon's columns gives 21-25 for the first entry,
    // 26-30 for the second and 31-40 for red, so x 20 and x 41 are already background.
    std::vector<Pixel> pixels;
  } cases[] = {
      {"plain",
       icon,
       0,
       0,
       0,
       false,
       {{21, 23, kWhite}, {25, 32, kWhite}, {26, 23, kKeyColour}, {30, 32, kKeyColour}, {31, 23, kRed},
        {40, 32, kRed}, {20, 23, kWhite}, {41, 23, kWhite}, {31, 22, kWhite}, {31, 33, kWhite}, {0, 0, kWhite},
        {63, 55, kWhite}, {1, 1, kWhite}}},
      {"highlighted: the key colour takes the highlight",
       icon,
       0,
       1,
       0,
       false,
       {{21, 23, kHighlightC}, {26, 23, kKeyColour}, {31, 23, kRed}, {0, 0, kHighlightC}, {63, 55, kHighlightC}}},
      {"left edge", icon, kEdgeLeft, 0, 0, false, {{0, 0, kShadowC}, {0, 55, kShadowC}, {1, 10, kWhite}, {10, 0, kWhite}}},
      {"top edge", icon, kEdgeTop, 0, 0, false, {{0, 0, kShadowC}, {63, 0, kShadowC}, {10, 1, kWhite}, {0, 10, kWhite}}},
      {"right edge", icon, kEdgeRight, 0, 0, false, {{63, 0, kLightC}, {63, 55, kLightC}, {62, 10, kWhite}}},
      {"bottom edge", icon, kEdgeBottom, 0, 0, false, {{0, 55, kLightC}, {63, 55, kLightC}, {10, 54, kWhite}}},
      {"all edges",
       icon,
       kEdgeLeft | kEdgeTop | kEdgeRight | kEdgeBottom,
       1,
       0,
       false,
       {{0, 10, kShadowC}, {10, 0, kShadowC}, {63, 10, kLightC}, {10, 55, kLightC}, {1, 1, kHighlightC}}},
      {"focus mark with the focus",
       icon,
       0,
       0,
       1,
       true,
       {{1, 1, kBlack}, {2, 1, kWhite}, {3, 1, kBlack}, {1, 3, kBlack}, {62, 1, kWhite}, {61, 1, kBlack},
        {1, 54, kWhite}, {2, 54, kBlack}, {0, 0, kWhite}, {63, 55, kWhite}, {2, 2, kWhite}}},
      {"focus mark without the focus", icon, 0, 0, 1, false, {{1, 1, kWhite}, {3, 1, kWhite}}},
      {"focus without the mark", icon, 0, 0, 0, true, {{1, 1, kWhite}, {3, 1, kWhite}}},
      {"a missing file: background and edges only",
       WindowsFile("no such icon.bmp"),
       kEdgeLeft | kEdgeBottom,
       0,
       0,
       false,
       {{21, 23, kWhite}, {26, 23, kWhite}, {31, 23, kWhite}, {0, 10, kShadowC}, {10, 55, kLightC}}},
      {"a file whose header and size disagree", damaged, kEdgeTop, 1, 0, false,
       {{26, 23, kHighlightC}, {31, 23, kHighlightC}, {10, 0, kShadowC}}},
      {"no file", "", 0, 0, 0, false, {{31, 23, kWhite}}},
  };
  QPushButton* control = qobject_cast<QPushButton*>(FindControl(board_.get(), 501));
  ASSERT_NE(control, nullptr);
  // A widget has the focus only in the active window, so the board is shown and activated before
  // the first setFocus.
  board_->show();
  QApplication::setActiveWindow(board_.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.focused) {
      control->setFocus();
      ASSERT_TRUE(control->hasFocus());
    } else {
      // A focused case may have come before, and the focus would otherwise carry over.
      control->clearFocus();
    }
    board_->DrawFileBitmapTextFocus(501, c.path.c_str(), nullptr, c.edges, c.highlighted, c.focusMark);
    const QImage shown = board_->Shown(501);
    ASSERT_EQ(shown.size(), QSize(64, 56));
    for (const Pixel& p : c.pixels)
      EXPECT_EQ(shown.pixel(p.x, p.y), p.colour) << "at (" << p.x << ", " << p.y << ")";
  }
  // The painter without the focus mark never draws it.
  control->setFocus();
  // The control has the focus here, so white at (1, 1), where the mark's first dot would be, is
  // due to the painter and not to a missing focus.
  board_->DrawFileBitmapText(501, icon.c_str(), nullptr, 0, 0);
  EXPECT_EQ(board_->Shown(501).pixel(1, 1), kWhite);
  EXPECT_EQ(board_->busy, 0);
}

// The caption band (the bottom 16 rows) as the test renders it itself.
QImage ReferenceBand(const QFont& font, const QString& text, QRect band, Qt::Alignment align, QRgb ink) {
  // The text is drawn on an image of the control's full size, so the band can be given in the
  // control's coordinates; the last 16 of 56 rows, from y 40, are then cut out.
  QImage image(64, 56, QImage::Format_RGB32);
  image.fill(kWhite);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(QColor::fromRgb(ink));
  painter.drawText(band, align | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter.end();
  return image.copy(0, 40, 64, 16);
}

// The first and last columns of the band that hold ink.
std::pair<int, int> InkColumns(const QImage& band) {
  // Both stay -1 for a band without ink, which the caller tests before using them. The inner loop
  // stops at a column's first ink and goes on with the next column.
  int first = -1, last = -1;
  for (int x = 0; x < band.width(); ++x)
    for (int y = 0; y < band.height(); ++y)
      if (band.pixel(x, y) != kWhite) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

TEST_F(PainterTest, CaptionsFitCentredOrEndInAnEllipsis) {
  const QFont font = board_->CaptionFont();
  const QFontMetrics metrics(font);
  ASSERT_EQ(font.pixelSize(), 12);
  const std::string icon = WriteIcon("icon.bmp");
  const QString fits = QStringLiteral("Ab");
  // Grown by measurement rather than fixed, so that it is wider than both bands (62 and 60 pixels)
  // whatever font the platform supplies.
  QString wide = QStringLiteral("Scanning");
  while (metrics.horizontalAdvance(wide) <= 80) wide += QStringLiteral("W");
  ASSERT_LE(metrics.horizontalAdvance(fits), 58);
  // The 3-D look's rule, followed by hand: the last four characters become
  // "...", one character fewer each round.
  QString rule = wide;
  while (metrics.horizontalAdvance(rule) > 60 && rule.size() > 5) rule = rule.left(rule.size() - 4) + "...";
  struct Case {
    const char* version;
    QString caption;
    QString drawn;
    QRect band;
    Qt::Alignment align;
  } cases[] = {
      {"winxp", fits, fits, QRect(1, 40, 62, 16), Qt::AlignHCenter},
      {"winxp", wide, metrics.elidedText(wide, Qt::ElideRight, 62), QRect(1, 40, 62, 16), Qt::AlignHCenter},
      {"nt3", fits, fits, QRect(2, 40, 60, 16), Qt::AlignHCenter},
      {"nt3", wide, rule, QRect(2, 40, 60, 16), Qt::AlignLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.caption.toStdString());
    w32test::SetSetting("version", c.version);
    // Program() keeps the flag it was given, so it has to be taken anew after each change of the
    // version setting and before the draw.
    Program().ctl3d = Ctl3dFlag();
    EXPECT_EQ(Program().ctl3d, std::string(c.version) == "nt3" ? 1 : 0);
    board_->DrawFileBitmapText(501, icon.c_str(), c.caption.toUtf8().constData(), 0, 0);
    const QImage shown = board_->Shown(501);
    const QImage band = shown.copy(0, 40, 64, 16);
    // Comparing whole images checks position, alignment and colour at once, not just that some
    // text is there.
    EXPECT_EQ(band, ReferenceBand(font, c.drawn, c.band, c.align, kTextC));
    // With a caption the picture moves up: y = (56 - 10 - 14) / 2 = 16.
    EXPECT_EQ(shown.pixel(31, 16), kRed);
    EXPECT_EQ(shown.pixel(31, 15), kWhite);
    const auto [first, last] = InkColumns(band);
    ASSERT_GE(first, 0) << "the caption is drawn";
    if (c.drawn == c.caption && c.caption == fits) {
      // Compares the left and right margins: ink in columns 25 to 38 leaves 25 on either side. Two
      // pixels are allowed because glyphs have uneven bearings.
      EXPECT_LE(std::abs(first - (63 - last)), 2) << "centred: " << first << ".." << last;
    } else {
      EXPECT_TRUE(c.drawn.endsWith(QStringLiteral("...")) || c.drawn.endsWith(QChar(0x2026))) << c.drawn.toStdString();
      EXPECT_GE(first, c.band.left());
      EXPECT_LE(last, c.band.right());
    }
  }
  // Highlighted: the caption in the highlight-text colour.
  w32test::SetSetting("version", "winxp");
  // The loop ended with the 3-D look, so the plain one is set again first.
  Program().ctl3d = Ctl3dFlag();
  board_->DrawFileBitmapText(501, nullptr, "Ab", 0, 1);
  const QImage band = board_->Shown(501).copy(0, 40, 64, 16);
  // One pixel in the full colour is enough, as the edges of the glyphs may be blended with the
  // background.
  bool inked = false;
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 16; ++y) inked |= band.pixel(x, y) == kHighlightTextC;
  EXPECT_TRUE(inked);
}

// With a 5000-character caption and a path of over 4000, the draw still has to finish: edge at (0,
// 10), highlighted background, and busy back at zero.
TEST_F(PainterTest, ACaptionOrPathLongerThanItsFieldIsCut) {
  const std::string caption(5000, 'x');
  std::string path = WindowsFile((std::string(4000, 'p') + ".bmp").c_str());
  board_->DrawFileBitmapTextFocus(501, path.c_str(), caption.c_str(), 15, 1, 1);
  const QImage shown = board_->Shown(501);
  EXPECT_EQ(shown.pixel(0, 10), kShadowC);
  EXPECT_EQ(shown.pixel(31, 23), kHighlightC);  // no picture from a cut path
  EXPECT_EQ(board_->busy, 0);
}

// FitCaption3D gets its measuring function as an argument, so the rule can be tested with exact
// numbers and without any font.
TEST(CaptionFit, TheThreeDRuleOverAWidthPort) {
  // Every character six pixels wide.
  auto width = [](std::string_view t) {
    int n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
    // umlaut is six pixels wide like a letter. The last case has seven such characters, 42 pixels;
    // cutting four and adding "..." gives 36, which fits.
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return 6 * n;
  };
  struct Case {
    const char* caption;
    int band;
    const char* text;
    // True only when the caption fits unchanged. "abcde" in a band of 6 is too short to be cut,
    // yet it is not centred either.
    bool centred;
  } cases[] = {
      {"abc", 18, "abc", true},             // fits exactly
      {"abcdefghij", 40, "abc...", false},  // 60 > 40: abcdef... abcde... abcd... abc... (36)
      {"abcdefghij", 42, "abcd...", false},
      {"abcdefghij", 1, "ab...", false},    // no longer than five: stop
      {"abcdef", 30, "ab...", false},
      {"abcde", 6, "abcde", false},         // five characters: left as they are
      {"", 0, "", true},
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 36, "\xC3\x84\xC3\x96\xC3\x9C...", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const FittedCaption f = FitCaption3D(c.caption, c.band, width);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.centred, c.centred);
  }
}

}  // namespace
}  // namespace shelltest
