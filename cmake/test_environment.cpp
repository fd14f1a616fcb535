// Compiled into every test program (kesto_test): its surroundings, set before
// its first case, for itself and every program it starts, whatever the
// machine has installed or the caller's environment names. Text is drawn with
// the build's own font configuration (cmake/test_fonts.cmake), and the
// process runs in one locale. A test that wants other fonts, another locale
// or another language sets them itself afterwards.
#include <cstdlib>

namespace {

const bool kSurroundingsSet = [] {
  setenv("FONTCONFIG_FILE", KESTO_TEST_FONTCONFIG, 1);
  unsetenv("FONTCONFIG_PATH");
  unsetenv("FONTCONFIG_SYSROOT");
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_MESSAGES");
  unsetenv("LANGUAGE");
  return true;
}();

}  // namespace
