// The dialog base's painters: a resource bitmap into a control, the bitmap
// buttons and the settings sets' buttons.

#include "dialog.h"
#include "dialog_help.h"
#include "program.h"
#include "res_bitmap.h"
#include "templates.h"

#include <win32/messages.h>

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>

#include <win32/paths.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr std::size_t kCaptionMax = 255;
constexpr std::size_t kPathMax = 260;
constexpr UINT kCaptionFaceString = 5014;
constexpr int kBand = 16;

// The settings sets' icon files, read once and kept: a set's button is
// drawn at every paint of the dialog. An entry is read again when its file
// changed (a new icon saved under the same name).
struct IconFile {
  long long size = -1, stamp = -1;
  QImage image;
};

const QImage& CachedIconFile(const std::string& path, QColor background) {
  static std::map<std::pair<std::string, QRgb>, IconFile> icons;
  static const QImage none;
  struct stat st{};
  if (::stat(w32::HostPath(path.c_str()).c_str(), &st) != 0) return none;
  const long long stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  IconFile& icon = icons[{path, background.rgb()}];
  if (icon.size != static_cast<long long>(st.st_size) || icon.stamp != stamp) {
    icon.image = LoadBmpFile(path.c_str(), background);
    icon.size = static_cast<long long>(st.st_size);
    icon.stamp = stamp;
  }
  return icon.image;
}

// Shows its image in place of the control's own painting.
class ControlPicture : public QObject {
 public:
  explicit ControlPicture(QWidget* control) : QObject(control) { control->installEventFilter(this); }
  QImage image;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || image.isNull()) return false;
    QPainter painter(static_cast<QWidget*>(watched));
    painter.drawImage(0, 0, image);
    return true;
  }
};

// One-pixel lines as the platform draws them: from the start point to the
// end point, the end point left out.
void Line(QImage& canvas, int x0, int y0, int x1, int y1, QColor colour) {
  const QRgb c = colour.rgb();
  const int dx = x1 > x0 ? 1 : x1 < x0 ? -1 : 0;
  const int dy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
  for (int x = x0, y = y0; x != x1 || y != y1; x += dx, y += dy)
    if (x >= 0 && y >= 0 && x < canvas.width() && y < canvas.height()) canvas.setPixel(x, y, c);
}

// A frame of a rectangle whose right and bottom are outside it.
void Frame(QImage& canvas, int left, int top, int right, int bottom, QColor colour) {
  if (right <= left || bottom <= top) return;
  Line(canvas, left, top, right, top, colour);
  Line(canvas, left, bottom - 1, right, bottom - 1, colour);
  Line(canvas, left, top, left, bottom, colour);
  Line(canvas, right - 1, top, right - 1, bottom, colour);
}

// The focus rectangle: every other pixel of the frame inverted.
void FocusRect(QImage& canvas, int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  auto flip = [&canvas](int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height() || (x + y) % 2) return;
    canvas.setPixel(x, y, canvas.pixel(x, y) ^ 0x00FFFFFFu);
  };
  for (int x = left; x < right; ++x) {
    flip(x, top);
    if (bottom - 1 != top) flip(x, bottom - 1);
  }
  for (int y = top + 1; y < bottom - 1; ++y) {
    flip(left, y);
    if (right - 1 != left) flip(right - 1, y);
  }
}

// The text of a field, at most max - 1 bytes, never cut inside a character.
std::string Field(const char* text, std::size_t max) {
  if (!text) return {};
  char buffer[kPathMax + 1];
  const std::size_t size = std::min(max, sizeof buffer);
  CopyCut(buffer, size, std::string_view(text, strnlen(text, size + 4)));
  return buffer;
}

}  // namespace

QColor SystemColour(const QPalette& palette, SysColour which) {
  switch (which) {
    case SysColour::Face: return palette.color(QPalette::Active, QPalette::Button);
    case SysColour::Light3D: return palette.color(QPalette::Active, QPalette::Light);
    case SysColour::Shadow3D: return palette.color(QPalette::Active, QPalette::Dark);
    case SysColour::DarkShadow3D: return palette.color(QPalette::Active, QPalette::Shadow);
    case SysColour::WindowText: return palette.color(QPalette::Active, QPalette::WindowText);
    case SysColour::Highlight: return palette.color(QPalette::Active, QPalette::Highlight);
    case SysColour::HighlightText: return palette.color(QPalette::Active, QPalette::HighlightedText);
  }
  return {};
}

void SendDrawItem(HWND dialog, QWidget* control, int id) {
  auto* button = qobject_cast<QAbstractButton*>(control);
  if (!button) return;
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(id);
  item.itemAction = ODA_DRAWENTIRE;
  if (button->isDown()) item.itemState |= ODS_SELECTED;
  if (button->hasFocus()) item.itemState |= ODS_FOCUS;
  if (!button->isEnabled()) item.itemState |= ODS_DISABLED;
  item.rcItem = RECT{0, 0, button->width(), button->height()};
  SendMessageA(dialog, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item));
}

void ShowOnControl(QWidget* control, const QImage& image) {
  if (!control) return;
  auto* picture = control->findChild<ControlPicture*>(QString(), Qt::FindDirectChildrenOnly);
  if (!picture) picture = new ControlPicture(control);
  // The same picture again changes nothing: a paint that draws it does not
  // cause another paint.
  if (picture->image == image) return;
  picture->image = image;
  control->update();
}

void TDialog2Qt::DrawResBitmap(int controlId, int bitmapId, unsigned char mode) {
  if (!created() || closing) return;
  Busy busy(*this);
  // 1. The bitmap, its key colour in the 3-D face colour.
  const QImage picture = LoadResBitmap(module(), bitmapId, palette().color(QPalette::Button));
  if (picture.isNull()) return;
  DrawCtrlBitmap(controlId, picture, mode);
}

void TDialog2Qt::DrawCtrlBitmap(int controlId, const QImage& picture, unsigned char mode) {
  // 2. The control and its client rectangle.
  auto* control = qobject_cast<QLabel*>(FindControl(this, controlId));
  if (!control || picture.isNull()) return;
  const int cw = control->width();
  const int ch = control->height();
  if (cw <= 0 || ch <= 0) return;
  const int bw = picture.width();
  const int bh = picture.height();
  QImage canvas(cw, ch, QImage::Format_RGB32);
  canvas.fill(control->palette().color(control->backgroundRole()));
  {
    QPainter painter(&canvas);
    if (mode == 1) {
      // 3. Scaled to fit, in single precision, sizes truncated.
      const float scale = std::min(static_cast<float>(cw) / static_cast<float>(bw),
                                   static_cast<float>(ch) / static_cast<float>(bh));
      const int dw = static_cast<int>(static_cast<float>(bw) * scale);
      const int dh = static_cast<int>(static_cast<float>(bh) * scale);
      if (dw > 0 && dh > 0) painter.drawImage(QRect((cw - dw) / 2, (ch - dh) / 2, dw, dh), picture);
    } else {
      // 4 and 5. At 1:1, centred; on an axis where it is larger its middle
      // part fills the control.
      const int sx = bw > cw ? (bw - cw) / 2 : 0;
      const int sy = bh > ch ? (bh - ch) / 2 : 0;
      const int dx = bw > cw ? 0 : (cw - bw) / 2;
      const int dy = bh > ch ? 0 : (ch - bh) / 2;
      painter.drawImage(QPoint(dx, dy), picture, QRect(sx, sy, std::min(bw, cw), std::min(bh, ch)));
    }
  }
  // One step to the control; a picture it shows already is not set again, so
  // the control's repaint does not paint the dialog once more.
  const QPixmap shown = control->pixmap();
  if (!shown.isNull() && shown.toImage().convertToFormat(QImage::Format_RGB32) == canvas) return;
  control->setMargin(0);
  control->setPixmap(QPixmap::fromImage(canvas));
}

QWidget* TDialog2Qt::PaintableControl(int controlId) const {
  if (!created() || closing) return nullptr;
  QWidget* control = FindControl(this, controlId);
  return control && control->width() > 0 && control->height() > 0 ? control : nullptr;
}

void TDialog2Qt::DrawBitmapButton(int controlId, int bitmapId, const DRAWITEMSTRUCT& record, unsigned char forcedDown,
                                  UINT focusSwitch) {
  QWidget* control = PaintableControl(controlId);
  if (!control) return;
  Busy busy(*this);
  const int w = control->width();
  const int h = control->height();
  const QPalette& colours = control->palette();
  const QColor face = SystemColour(colours, SysColour::Face);
  // 1. Off-screen, in the face colour.
  QImage canvas(w, h, QImage::Format_RGB32);
  canvas.fill(face);
  // 2. The bitmap, its key colour in the face colour, centred.
  const QImage picture = LoadResBitmap(module(), bitmapId, face);
  const int x = picture.isNull() ? 0 : (w - picture.width()) / 2;
  const int y = picture.isNull() ? 0 : (h - picture.height()) / 2;
  const bool down = (record.itemState & ODS_SELECTED) || forcedDown == 1;
  const bool focus = (record.itemState & ODS_FOCUS) != 0;
  const bool focusRect = focus && focusSwitch != kNoFocusRect;
  {
    QPainter painter(&canvas);
    if (!picture.isNull()) painter.drawImage(down ? QPoint(x, y) : QPoint(x - 1, y - 1), picture);
  }
  if (!down) {
    // 3. Up: light top and left, dark shadow bottom and right, shadow one
    // pixel further in.
    const QColor light = SystemColour(colours, SysColour::Light3D);
    const QColor dark = SystemColour(colours, SysColour::DarkShadow3D);
    const QColor shadow = SystemColour(colours, SysColour::Shadow3D);
    Line(canvas, 0, 0, w, 0, light);
    Line(canvas, 0, 0, 0, h, light);
    Line(canvas, w - 1, h - 1, w - 1, 0, dark);
    Line(canvas, w - 1, h - 1, 0, h - 1, dark);
    Line(canvas, w - 2, h - 2, w - 2, 1, shadow);
    Line(canvas, w - 2, h - 2, 1, h - 2, shadow);
    if (focusRect) FocusRect(canvas, 4, 4, w - 5, h - 5);
  } else if (!focus) {
    // 4. Down: a shadow frame round the whole button.
    Frame(canvas, 0, 0, w, h, SystemColour(colours, SysColour::Shadow3D));
  } else {
    // 5. Down with the focus: black frame, shadow frame inside it.
    Frame(canvas, 0, 0, w - 1, h - 1, Qt::black);
    Frame(canvas, 1, 1, w - 2, h - 2, SystemColour(colours, SysColour::Shadow3D));
    if (focusRect) FocusRect(canvas, 4, 4, w - 5, h - 5);
  }
  // 6. To the control in one step.
  ShowOnControl(control, canvas);
}

void TDialog2Qt::DrawFileBitmapTextFocus(int controlId, const char* path, const char* caption, unsigned edges,
                                         unsigned char highlighted, unsigned char focusMark) {
  DrawBitmapText(controlId, path, caption, edges, highlighted, focusMark);
}

void TDialog2Qt::DrawFileBitmapText(int controlId, const char* path, const char* caption, unsigned edges,
                                    unsigned char highlighted) {
  DrawBitmapText(controlId, path, caption, edges, highlighted, 0);
}

QFont TDialog2Qt::CaptionFont() const {
  char face[LF_FACESIZE] = {};
  LoadResourceString(module(), kCaptionFaceString, face, sizeof face);
  QFont font(QString::fromUtf8(face));
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  // Six pixels wide on average: the face's own width at 12 pixels scaled.
  const int natural = QFontMetrics(font).averageCharWidth();
  if (natural > 0) font.setStretch(std::clamp(static_cast<int>(std::lround(600.0 / natural)), 1, 4000));
  return font;
}

void TDialog2Qt::DrawBitmapText(int controlId, const char* path, const char* caption, unsigned edges,
                                unsigned char highlighted, unsigned char focusMark) {
  QWidget* control = PaintableControl(controlId);
  if (!control) return;
  Busy busy(*this);
  const int w = control->width();
  const int h = control->height();
  const QPalette& colours = control->palette();
  // 1. Background and text colours.
  const QColor background = highlighted == 1 ? SystemColour(colours, SysColour::Highlight) : QColor(Qt::white);
  const QColor ink =
      highlighted == 1 ? SystemColour(colours, SysColour::HighlightText) : SystemColour(colours, SysColour::WindowText);
  QImage canvas(w, h, QImage::Format_RGB32);
  canvas.fill(background);
  const std::string text = Field(caption, kCaptionMax + 1);
  // 2 and 3. The icon file's picture, its key colour in the background.
  const std::string file = Field(path, kPathMax);
  const QImage picture = file.empty() ? QImage() : CachedIconFile(file, background);
  QPainter painter(&canvas);
  if (!picture.isNull()) {
    const int x = (w - picture.width()) / 2 - 1;
    const int y = text.empty() ? (h - picture.height()) / 2 : (h - picture.height() - 14) / 2;
    painter.drawImage(QPoint(x, y), picture);
  }
  // 4. The caption in the bottom band.
  if (!text.empty()) {
    const QFont font = CaptionFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(ink);
    const QString shown = QString::fromUtf8(text.c_str());
    if (Program().ctl3d == 1) {
      const QRect band(2, h - kBand, std::max(0, w - 4), kBand);
      const FittedCaption fitted = FitCaption3D(
          text, band.width(), [&metrics](std::string_view t) {
            return metrics.horizontalAdvance(QString::fromUtf8(t.data(), static_cast<int>(t.size())));
          });
      painter.drawText(band, (fitted.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                       QString::fromUtf8(fitted.text.c_str()));
    } else {
      const QRect band(1, h - kBand, std::max(0, w - 2), kBand);
      painter.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                       metrics.elidedText(shown, Qt::ElideRight, band.width()));
    }
  }
  painter.end();
  // 5. Edges: shadow left and top, light right and bottom.
  const QColor shadow = SystemColour(colours, SysColour::Shadow3D);
  const QColor light = SystemColour(colours, SysColour::Light3D);
  if (edges & kEdgeLeft) Line(canvas, 0, 0, 0, h, shadow);
  if (edges & kEdgeTop) Line(canvas, 0, 0, w, 0, shadow);
  if (edges & kEdgeRight) Line(canvas, w - 1, 0, w - 1, h, light);
  if (edges & kEdgeBottom) Line(canvas, 0, h - 1, w, h - 1, light);
  // 6. The focus mark.
  if (focusMark == 1 && control->hasFocus()) FocusRect(canvas, 1, 1, w - 1, h - 1);
  // 7. To the control in one step.
  ShowOnControl(control, canvas);
}
