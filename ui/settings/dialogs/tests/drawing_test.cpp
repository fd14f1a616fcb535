// The resource pictures: the bitmaps read against Qt's own BMP reader, the
// painter's placement in a control, the key colour, damaged bitmaps, and the
// pictures of the progress and version dialogs read from grabs.

#include "bmp_fixture.h"
#include "notice_fixture.h"

#include "res_bitmap.h"
#include "templates.h"

#include <win32/string_table.h>
#include <win32/testing.h>

#include <QLabel>
#include <QPainter>

#include <cstring>
#include <vector>

namespace shelltest {
namespace {

// A grey ramp (index = grey) with the key colour at index 7.
std::vector<QRgb> RampWithKey() {
  std::vector<QRgb> t(256);
  for (int i = 0; i < 256; ++i) t[i] = qRgb(i, i, i);
  // Index 7 gives up its grey, so a pixel with that index tells whether the table's key colour was
  // replaced.
  t[7] = kKeyColour;
  return t;
}

// Opaque, not a grey and not the key colour, so a replaced pixel can't be mistaken for any entry
// of the ramp.
constexpr QRgb kFace = 0xFF10A020u;

QImage Decode(const Bytes& b) { return DecodeBmp(b.data(), b.size(), QColor::fromRgb(kFace)); }

TEST(ResourceBitmap, TheBundlesBitmapsReadAsQtReadsThem) {
  // A Windows directory of the test's own, seeded from this build's tree.
  w32test::UseTemporaryRoot();
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE english = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  ASSERT_NE(english, nullptr);
  // The two pictures the dialog tests at the end look for: 117 in the progress dialog, 135 in the
  // version dialog.
  for (int id : {117, 135}) {
    SCOPED_TRACE(id);
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(w32::FindResourceData(english, KESTO_RESOURCE_BITMAP, static_cast<unsigned>(id), &data, &size));
    QImage reference = QImage::fromData(data, static_cast<int>(size), "BMP");
    ASSERT_FALSE(reference.isNull());
    EXPECT_EQ(reference.depth(), 8) << "a colour table";
    // Without the key in the table the loop below would still pass, but would test no replacement.
    EXPECT_TRUE(reference.colorTable().contains(kKeyColour)) << "the key colour in the table";
    const QImage ours = LoadResBitmap(english, id, QColor::fromRgb(kFace));
    ASSERT_EQ(ours.size(), reference.size());
    int keys = 0;
    for (int y = 0; y < ours.height(); ++y)
      for (int x = 0; x < ours.width(); ++x) {
        // Qt's reader knows nothing of the key colour, so the expected pixel is made here by
        // swapping key for face.
        QRgb want = reference.pixel(x, y);
        if (want == kKeyColour) {
          want = kFace;
          ++keys;
        }
        ASSERT_EQ(ours.pixel(x, y), want) << x << "," << y;
      }
    // A table may hold the key without any pixel using it; the count proves that replaced pixels
    // were really compared.
    EXPECT_GT(keys, 0);
  }
  EXPECT_TRUE(LoadResBitmap(english, 9999, Qt::red).isNull()) << "no such bitmap";
  FreeLibrary(english);
}

TEST(ResourceBitmap, KeyColourOnlyThroughTheColourTable) {
  // Column 1 holds index 7, the key; columns 0 and 2 hold index 200, which must stay grey 200.
  const Bytes indexed = MakeBmp(3, 2, 8, RampWithKey(), [](int x, int) { return x == 1 ? 7u : 200u; });
  QImage a = Decode(indexed);
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a.pixel(1, 0), kFace);
  EXPECT_EQ(a.pixel(1, 1), kFace);
  EXPECT_EQ(a.pixel(0, 0), qRgb(200, 200, 200));
  // A true-colour bitmap has no table: its key-coloured pixels stay.
  const Bytes rgb = MakeBmp(3, 2, 24, {}, [](int x, int) { return x == 1 ? 0xCC0033u : 0x123456u; });
  QImage b = Decode(rgb);
  ASSERT_FALSE(b.isNull());
  EXPECT_EQ(b.pixel(1, 0), kKeyColour);
  // Red 0x12 and blue 0x56 differ, so swapped channels would show; the pixel must also come back
  // opaque.
  EXPECT_EQ(b.pixel(0, 1), 0xFF123456u);
}

TEST(ResourceBitmap, DamagedFilesDrawNothing) {
  // Indices run from 0 to 4 + 3 = 7, so the undamaged bitmap also uses the key entry. It must
  // decode, or the failures below would prove nothing.
  const Bytes good = MakeBmp(5, 4, 8, RampWithKey(), [](int x, int y) { return static_cast<unsigned>(x + y); });
  ASSERT_FALSE(Decode(good).isNull());
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  // Each case spoils one thing, by its offset in the BMP headers: 2 file size, 10 start of the
  // pixels, 14 header size, 22 height, 28 bits per pixel, 30 compression. The start 54 is 14 + 40,
  // right behind the headers, where this file has its colour table.
  const Case cases[] = {
      {"not BM", [](Bytes& b) { b[0] = 'X'; }},
      {"file size too large", [](Bytes& b) { Put32(b, 2, static_cast<std::uint32_t>(b.size() + 1)); }},
      {"cut short", [](Bytes& b) {
         // The size field is rewritten to match the shorter file, so the missing pixel byte is the
         // only thing wrong.
         b.resize(b.size() - 1);
         Put32(b, 2, static_cast<std::uint32_t>(b.size()));
       }},
      {"pixels elsewhere", [](Bytes& b) { Put32(b, 10, 54); }},
      {"height beyond the file", [](Bytes& b) { Put32(b, 22, 400); }},
      {"compressed", [](Bytes& b) { b[30] = 1; }},
      {"16 bits", [](Bytes& b) { b[28] = 16; }},
      {"no header", [](Bytes& b) {
         // 20 bytes end 6 bytes into the info header, again with a matching size field.
         b.resize(20);
         Put32(b, 2, 20);
       }},
      {"header size", [](Bytes& b) { Put32(b, 14, 12); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so damage does not add up.
    Bytes b = good;
    c.damage(b);
    EXPECT_TRUE(Decode(b).isNull()) << c.what;
  }
  EXPECT_TRUE(DecodeBmp(nullptr, 100, Qt::red).isNull());
}

// A dialog with one picture control 500 of 200 x 60.
class Canvas : public TDialog2Qt {
 public:
  explicit Canvas(SettingsContext& context, HMODULE module = nullptr) : TDialog2Qt(context, nullptr, 1, module) {
    // The template is built in the constructor, so picture() finds its label even before Create().
    BuildTemplate(this, R"(<ui><widget class="QDialog" name="d"><property name="id"><number>1</number></property>
      <property name="geometry"><rect><x>0</x><y>0</y><width>240</width><height>100</height></rect></property>
      <widget class="QLabel" name="p"><property name="id"><number>500</number></property>
      <property name="geometry"><rect><x>20</x><y>20</y><width>200</width><height>60</height></rect></property>
      </widget></widget></ui>)");
  }
  using TDialog2Qt::DrawCtrlBitmap;
  QLabel* picture() const { return qobject_cast<QLabel*>(FindControl(this, 500)); }
  // The control as the screen shows it.
  QImage Shown() { return grab().toImage().convertToFormat(QImage::Format_RGB32).copy(20, 20, 200, 60); }
};

// Column x and row y of a picture as distinct colours.
QImage Pattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // Red repeats every 256 columns and blue tells the repeats apart: column 43 has red 43 and blue
  // 1, column 299 has red 43 and blue 101.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y, x / 256 * 100 + 1));
  return image;
}

class DrawingTest : public NoticeTest {};

TEST_F(DrawingTest, PlacementByMode) {
  struct Case {
    const char* what;
    int bw, bh;
    unsigned char mode;
    QRect drawn;    // where the picture lands in the control
    QPoint source;  // the picture's pixel at the drawn rectangle's corner
    bool scaled;
  };
  // Natural size cuts or centres: (300 - 200) / 2 = 50 columns go on the left, (60 - 40) / 2 = 10
  // rows stay free above. Fitted takes the smaller ratio: 20 x 10 could grow 10 times in width but
  // only 6 in height, giving 120 x 60 at x (200 - 120) / 2 = 40. For 300 x 40 the height 26.67 is
  // cut to 26, and (60 - 26) / 2 = 17.
  const Case cases[] = {
      {"wider, natural size: the middle 200 columns at y 10", 300, 40, 0, QRect(0, 10, 200, 40), QPoint(50, 0), false},
      {"wider, fitted: 200 x 26 at (0, 17)", 300, 40, 1, QRect(0, 17, 200, 26), QPoint(0, 0), true},
      {"smaller, natural size: centred", 20, 10, 0, QRect(90, 25, 20, 10), QPoint(0, 0), false},
      {"smaller, fitted: enlarged 6 times", 20, 10, 1, QRect(40, 0, 120, 60), QPoint(0, 0), true},
      {"taller, natural size: the middle rows", 50, 100, 2, QRect(75, 0, 50, 60), QPoint(0, 20), false},
      {"exact", 200, 60, 1, QRect(0, 0, 200, 60), QPoint(0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(*context_);
    ASSERT_TRUE(canvas.Create());
    const QImage picture = Pattern(c.bw, c.bh);
    canvas.DrawCtrlBitmap(500, picture, c.mode);
    const QImage shown = canvas.Shown();
    // Taken from the label's own palette, so the test doesn't depend on the colours of the style
    // in use.
    const QRgb background = canvas.picture()->palette().color(canvas.picture()->backgroundRole()).rgb();
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 200; ++x) {
        const QPoint at(x, y);
        if (!c.drawn.contains(at)) {
          ASSERT_EQ(shown.pixel(at), background) << x << "," << y;
        } else if (!c.scaled) {
          // In the first case control pixel (0, 10) minus corner (0, 10) plus source (50, 0) is
          // picture pixel (50, 0). Pixels inside a scaled picture are left out here; only corners
          // are compared below.
          ASSERT_EQ(shown.pixel(at), picture.pixel(at - c.drawn.topLeft() + c.source)) << x << "," << y;
        }
      }
    if (c.scaled) {
      // Corners of the stretched picture come from the picture's corners.
      EXPECT_EQ(shown.pixel(c.drawn.topLeft()), picture.pixel(0, 0));
      // QRect's right and bottom are the last pixels inside: a rectangle at x 40 of width 120 ends
      // at 159.
      EXPECT_EQ(shown.pixel(c.drawn.bottomRight()), picture.pixel(c.bw - 1, c.bh - 1));
      EXPECT_EQ(shown.pixel(c.drawn.right(), c.drawn.top()), picture.pixel(c.bw - 1, 0));
    }
  }
}

TEST_F(DrawingTest, NothingWithoutAWindowWithTheClosingMarkOrWithoutTheBitmap) {
  {
    Canvas canvas(*context_, english_);
    // The refused draws come first, since one successful draw would leave a pixmap and spoil the
    // null checks.
    canvas.DrawResBitmap(500, 117, 1);
    EXPECT_TRUE(canvas.picture()->pixmap().isNull()) << "no window yet";
    ASSERT_TRUE(canvas.Create());
    canvas.DrawResBitmap(500, 9999, 1);
    EXPECT_TRUE(canvas.picture()->pixmap().isNull()) << "no such bitmap";
    // The template has no control 501; the call must simply return.
    canvas.DrawResBitmap(501, 117, 1);
    canvas.closing = 1;
    canvas.DrawResBitmap(500, 117, 1);
    EXPECT_TRUE(canvas.picture()->pixmap().isNull()) << "closing";
    canvas.closing = 0;
    // A counter that starts at 2 shows the difference between restoring it and resetting it to 0.
    canvas.busy = 2;
    canvas.DrawResBitmap(500, 117, 1);
    // The same arguments as in the refused calls now draw, so those were refused for their state
    // and not for the ids.
    EXPECT_FALSE(canvas.picture()->pixmap().isNull());
    EXPECT_EQ(canvas.busy, 2);
    // A paint leaves the counter as it found it.
    canvas.grab();
    EXPECT_EQ(canvas.busy, 2);
  }
}

// The control's pixels in a grab of the dialog.
QImage ControlInGrab(QWidget* dialog, int id) {
  QWidget* control = FindControl(dialog, id);
  // geometry() is relative to the parent, so the crop fits only a control that is a direct child
  // of the dialog.
  return dialog->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(control->geometry());
}

TEST_F(DrawingTest, TheProgressDialogShowsPicture117InTheFaceColour) {
  MakeFrame();
  Send(D2E_SHOWPROGRESS, 0, 1);
  TProgressDlg* dialog = Progress();
  ASSERT_NE(dialog, nullptr);
  // Read before the grab, because grabbing paints the dialog.
  const int before = dialog->busy;
  const QImage shown = ControlInGrab(dialog, 1158);
  EXPECT_EQ(dialog->busy, before);
  // The expected picture takes its face colour from the dialog's palette, as the key pixels must
  // blend into this dialog.
  const QColor face = dialog->palette().color(QPalette::Button);
  QImage picture = LoadResBitmap(english_, 117, face);
  ASSERT_FALSE(picture.isNull());
  // Template and picture are the same size: fitted at scale 1.
  ASSERT_EQ(shown.size(), picture.size());
  EXPECT_EQ(shown, picture.convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(shown.pixel(0, 0), face.rgb()) << "the key colour's corner";
}

TEST_F(DrawingTest, TheVersionPictureOnlyForTheVendorInCapitals) {
  struct Case {
    const char* vendor;
    bool picture;
  };
  // The small letters and the trailing space each must fail, so the whole name has to match
  // exactly.
  for (const Case c : {Case{"KESTO", true}, Case{"Kesto", false}, Case{"KESTO ", false}}) {
    SCOPED_TRACE(c.vendor);
    // The vendor is set before the dialog is built, and anew in each round because Program() is
    // shared.
    std::snprintf(Program().vendor, sizeof Program().vendor, "%s", c.vendor);
    TVersionInfoDlg dialog(*context_, nullptr, TVersionInfoDlg::kTemplate, english_);
    ASSERT_TRUE(dialog.Create());
    const QImage shown = ControlInGrab(&dialog, 1409);
    auto* label = qobject_cast<QLabel*>(FindControl(&dialog, 1409));
    EXPECT_EQ(!label->pixmap().isNull(), c.picture);
    const QImage picture = LoadResBitmap(english_, 135, dialog.palette().color(QPalette::Button));
    // With equal sizes, a difference in the next check can only come from the pixels.
    ASSERT_EQ(shown.size(), picture.size());
    EXPECT_EQ(shown == picture.convertToFormat(QImage::Format_RGB32), c.picture);
  }
}

}  // namespace
}  // namespace shelltest
