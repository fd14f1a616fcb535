// The controller's gateway to the image library: loaded once per scan job,
// each function bound by name at every call.
#pragma once

#include <library/lb_api.h>
#include <mfc/afx.h>
#include <win32/types.h>

#include <cstdint>
#include <string>

namespace lbloader {
constexpr std::uint32_t kMissing = 0x41000;     // lbInit or the called function missing
constexpr std::uint32_t kLoadFailed = 0x41030;  // Windows directory unreadable, library not loadable
constexpr std::uint32_t kNotLoaded = 0x41040;   // called while the library is not loaded
}  // namespace lbloader

class CLBLoader : public CObject {
 public:
  CLBLoader() = default;
  CLBLoader(const CLBLoader&) = delete;
  CLBLoader& operator=(const CLBLoader&) = delete;
  ~CLBLoader() override { Discard(); }

  std::uint32_t Load();
  void Discard();
  bool Loaded() const { return m_hLibrary != nullptr; }
  const std::string& Path() const { return m_strPath; }

  std::uint32_t lbLoadImage(LIB_IMAGE* image, int format, SCN_PALETTE* palette);
  std::uint32_t lbGetFastestSequence(LIB_MOTION* motion, LIBC_SEQUENCE* sequence);
  std::uint32_t lbDoRotate(int rotation);
  std::uint32_t lbDoSkew();
  std::uint32_t lbFittingRightEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font,
                                       LIB_ENDORSER_DATA* sampleData, LIB_ENDORSER_FONT* sampleFont);
  std::uint32_t lbDoEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
  std::uint32_t lbDoChangeColorDepth(int depth);
  std::uint32_t lbDoCompress(int compression);
  std::uint32_t lbSaveImageFile(int fileType, char* path);
  std::uint32_t lbChangeFormat(int format);
  std::uint32_t lbUnloadImage(LIB_IMAGE* image);
  std::uint32_t lbLoadFile(char* path, int fileType);
  std::uint32_t lbDeleteFile(char* path);

 private:
  template <class Fn, class... Args>
  std::uint32_t Call(const char* name, Args... args);

  HMODULE m_hLibrary = nullptr;
  std::string m_strPath;
};
