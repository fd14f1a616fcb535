#include "lb_loader.h"

#include <win32.h>
#include <win32/library.h>
#include <win32/system.h>

#include <cstdio>

std::uint32_t CLBLoader::Load() {
  char windows[261] = {};
  UINT n = GetWindowsDirectory(windows, 260);
  if (n == 0 || n >= 260) return lbloader::kLoadFailed;
  char path[600];
  std::snprintf(path, sizeof path, "%s\\Twain_32\\kesto_v2\\scanctrl\\%s", windows, "Library.dll");
  if (m_hLibrary != nullptr) Discard();
  m_strPath = path;
  HMODULE h = LoadLibrary(path);
  if (h == nullptr) return lbloader::kLoadFailed;
  m_hLibrary = h;
  auto init = reinterpret_cast<LPFN_lbInit>(GetProcAddress(m_hLibrary, "lbInit"));
  if (init == nullptr) return lbloader::kMissing;
  return init();
}

void CLBLoader::Discard() {
  if (m_hLibrary == nullptr) return;
  if (auto discard = reinterpret_cast<LPFN_lbDiscard>(GetProcAddress(m_hLibrary, "lbDiscard"))) discard();
  FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
}

template <class Fn, class... Args>
std::uint32_t CLBLoader::Call(const char* name, Args... args) {
  if (m_hLibrary == nullptr) return lbloader::kNotLoaded;
  auto fn = reinterpret_cast<Fn>(GetProcAddress(m_hLibrary, name));
  if (fn == nullptr) return lbloader::kMissing;
  return fn(args...);
}

std::uint32_t CLBLoader::lbLoadImage(LIB_IMAGE* image, int format, SCN_PALETTE* palette) {
  return Call<LPFN_lbLoadImage>("lbLoadImage", image, format, palette);
}
std::uint32_t CLBLoader::lbGetFastestSequence(LIB_MOTION* motion, LIBC_SEQUENCE* sequence) {
  return Call<LPFN_lbGetFastestSequence>("lbGetFastestSequence", motion, sequence);
}
std::uint32_t CLBLoader::lbDoRotate(int rotation) { return Call<LPFN_lbDoRotate>("lbDoRotate", rotation); }
std::uint32_t CLBLoader::lbDoSkew() { return Call<LPFN_lbDoSkew>("lbDoSkew"); }
std::uint32_t CLBLoader::lbFittingRightEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font,
                                                LIB_ENDORSER_DATA* sampleData, LIB_ENDORSER_FONT* sampleFont) {
  return Call<LPFN_lbFittingRightEndorser>("lbFittingRightEndorser", data, font, sampleData, sampleFont);
}
std::uint32_t CLBLoader::lbDoEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  return Call<LPFN_lbDoEndorser>("lbDoEndorser", data, font);
}
std::uint32_t CLBLoader::lbDoChangeColorDepth(int depth) {
  return Call<LPFN_lbDoChangeColorDepth>("lbDoChangeColorDepth", depth);
}
std::uint32_t CLBLoader::lbDoCompress(int compression) { return Call<LPFN_lbDoCompress>("lbDoCompress", compression); }
std::uint32_t CLBLoader::lbSaveImageFile(int fileType, char* path) {
  return Call<LPFN_lbSaveImageFile>("lbSaveImageFile", fileType, path);
}
std::uint32_t CLBLoader::lbChangeFormat(int format) { return Call<LPFN_lbChangeFormat>("lbChangeFormat", format); }
std::uint32_t CLBLoader::lbUnloadImage(LIB_IMAGE* image) { return Call<LPFN_lbUnloadImage>("lbUnloadImage", image); }
std::uint32_t CLBLoader::lbLoadFile(char* path, int fileType) {
  return Call<LPFN_lbLoadFile>("lbLoadFile", path, fileType);
}
std::uint32_t CLBLoader::lbDeleteFile(char* path) { return Call<LPFN_lbDeleteFile>("lbDeleteFile", path); }
