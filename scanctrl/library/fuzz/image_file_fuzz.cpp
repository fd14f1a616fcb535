// The image library's BMP and custom file readers against any file, followed
// by the library's operations on what was read. Input: one byte choosing the
// reader and the operations, then the file's bytes. Oracles: no crash, and no
// global memory block left after each input.
#include "../../../platform/win32/fuzz/fuzz_input.h"
#include "../../../platform/win32/fuzz/keep_libraries.h"

#include <library/lb_api.h>
#include <lib_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <cstdio>
#include <string>

namespace {

struct Api {
  LPFN_lbInit init;
  LPFN_lbLoadFile load_file;
  LPFN_lbChangeFormat change_format;
  LPFN_lbDoRotate rotate;
  LPFN_lbSaveImageFile save;
  LPFN_lbUnloadImage unload;
  LPFN_lbDiscard discard;
} g_lb;
std::string g_in, g_out;

template <typename F>
void bind(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(GetProcAddress(m, name));
  if (!out) {
    std::fprintf(stderr, "the image library has no %s\n", name);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfuzz::UseMemoryTemp();
  w32test::UseTemporaryRoot();
  w32test::SetSetting("install_dir", KESTO_STAGE_DIR);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  std::string path = std::string(windows) + "\\twain_32\\kesto_v2\\scanctrl\\Library.dll";
  HMODULE m = LoadLibraryA(path.c_str());
  if (!m) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), w32::LastLoadError().c_str());
    std::abort();
  }
  bind(m, "lbInit", g_lb.init);
  bind(m, "lbLoadFile", g_lb.load_file);
  bind(m, "lbChangeFormat", g_lb.change_format);
  bind(m, "lbDoRotate", g_lb.rotate);
  bind(m, "lbSaveImageFile", g_lb.save);
  bind(m, "lbUnloadImage", g_lb.unload);
  bind(m, "lbDiscard", g_lb.discard);
  g_lb.init();
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  g_in = std::string(temp) + "input.img";
  g_out = std::string(temp) + "output.img";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 20) return -1;
  const unsigned choice = data[0];
  kfuzz::Put(w32::HostPath(g_in), std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const DWORD live = w32test::GlobalLiveCount();
  const int type = (choice & 1) ? LIB_FILE_CUSTOM : LIB_FILE_BMP;
  if (g_lb.load_file(g_in.data(), type) == 0x40000) {
    if (choice & 2) g_lb.change_format(LIB_FORMAT_DIB);
    if (choice & 0x0C) g_lb.rotate(static_cast<int>((choice >> 2) & 3));
    if (choice & 0x10) g_lb.change_format(LIB_FORMAT_CHUNKY);
    if (choice & 0x20) g_lb.save((choice & 0x40) ? LIB_FILE_CUSTOM : LIB_FILE_BMP, g_out.data());
    if (choice & 0x80) {
      LIB_IMAGE out{};
      if (g_lb.unload(&out) == 0x40000 && out.hImageData) GlobalFree(out.hImageData);
    }
  }
  g_lb.discard();
  if (w32test::GlobalLiveCount() != live) kfuzz::Fail("a global memory block was left behind");
  return 0;
}
