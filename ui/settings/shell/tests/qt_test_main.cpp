// The main of every Qt test program: GoogleTest reads its flags first, then
// the application is made on the offscreen platform (unless the environment
// names another), so listing the cases at build time needs no display.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
