// The dialog base's picture painters: a resource bitmap into a control.

#include "dialog.h"
#include "res_bitmap.h"
#include "templates.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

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
