// The one QApplication of a benchmark program that drives Qt windows, on the
// offscreen platform, made at its first use.
#pragma once

#include <QApplication>

#include <cstdlib>

inline QApplication& OffscreenApp() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}
