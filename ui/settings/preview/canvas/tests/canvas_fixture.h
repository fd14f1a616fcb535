// What the canvas's tests share: a preview dialog stand-in that answers the
// canvas's UM_PV_RESIZED as the preview dialog does (the top offset below a
// tool row of 30 pixels), a recording main-dialog window, the program's
// settings and a fresh effect engine, and the grab of the canvas's client.
#pragma once

#include "prev_co_win.h"

#include "settings/settings_context.h"
#include "settings/window_messages.h"

#include <win32.h>
#include <win32/testing.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <vector>

namespace ctest {

constexpr int kToolRow = 30;

class PreviewDialog : public QWidget, public WindowHost {
 public:
  PreviewDialog() : WindowHost(this) {}
  LRESULT HandleMessage(UINT message, WPARAM, LPARAM, bool& handled) override {
    handled = message == UM_PV_RESIZED;
    if (!handled || !canvas) return 0;
    ++resized;
    canvas->topOffset = mapToGlobal(QPoint(0, 0)).y() + kToolRow;
    return 1;
  }
  TPrevCoWin* canvas = nullptr;
  int resized = 0;
};

// The main dialog's window: it records the codes it receives.
inline std::vector<UINT>& Received() {
  static std::vector<UINT> codes;
  return codes;
}
inline LRESULT CALLBACK MainDialog(HWND, UINT message, WPARAM, LPARAM) {
  if (message >= WM_USER) Received().push_back(message);
  return 0;
}

// The settings a canvas test starts from: A4 extents, a grey image with
// neutral brightness and contrast, the frame at (0, 0) with no size.
inline void Neutral(SettingsContext& c) {
  c.limits.active.maximumWidth = 216;
  c.limits.active.maximumLength = 356;
  PreviewParams& p = c.preview;
  p.composition = 2;
  p.brightnessEnabled = p.contrastEnabled = 1;
  p.thresholdEnabled = 1;
  p.binaryFilterEnabled = 1;
  p.orientation = kTurn0;
}

struct Rig {
  Rig() {
    context = std::make_unique<SettingsContext>();
    Neutral(*context);
    engine.params = &context->preview;
    notify = w32test::CreateTestWindow(&MainDialog);
    Received().clear();
    dialog = std::make_unique<PreviewDialog>();
    dialog->resize(640, 760);
  }
  ~Rig() {
    canvas.reset();
    dialog.reset();
    w32test::DestroyTestWindow(notify);
  }
  // A canvas on the block, set up as the preview dialog sets it up.
  TPrevCoWin& Make(const void* preview, int mode = 0, const std::function<void(TPrevCoWin&)>& before = nullptr) {
    canvas.reset();
    canvas = std::make_unique<TPrevCoWin>(dialog.get(), *context, engine, preview);
    dialog->canvas = canvas.get();
    canvas->mode = mode;
    canvas->notifyWindow = notify;
    canvas->topOffset = dialog->mapToGlobal(QPoint(0, 0)).y() + kToolRow;
    if (before) before(*canvas);
    canvas->Create();
    return *canvas;
  }
  // The client as it is painted now.
  QImage Grab() const {
    const TRect c = canvas->clientRect();
    return canvas->grab(QRect(0, 0, c.Width(), c.Height())).toImage().convertToFormat(QImage::Format_RGB32);
  }

  std::unique_ptr<SettingsContext> context;
  TDIBEffects engine;
  HWND notify = nullptr;
  std::unique_ptr<PreviewDialog> dialog;
  std::unique_ptr<TPrevCoWin> canvas;
};

// The pixels of a rectangle's one-pixel outline (right and bottom included).
inline std::vector<QPoint> Outline(const TRect& r) {
  std::vector<QPoint> points;
  for (int x = r.left; x <= r.right; ++x) {
    points.emplace_back(x, r.top);
    if (r.bottom != r.top) points.emplace_back(x, r.bottom);
  }
  for (int y = r.top + 1; y < r.bottom; ++y) {
    points.emplace_back(r.left, y);
    if (r.right != r.left) points.emplace_back(r.right, y);
  }
  return points;
}

}  // namespace ctest
