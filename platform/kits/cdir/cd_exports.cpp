// The kit's ten exports. Built twice: as the kit ("cdirw32d.dll") and, with
// CD_TEST_KIT defined, as test kits that log every call, can be told to fail
// the n-th call of an operation with a given kit error, and can leave one
// operation out (CD_OMIT_<name>), so that clients' unwinding and "operation
// missing" paths can be driven.

#include "cd_kit.h"

#include <win32/types.h>

#ifdef CD_TEST_KIT
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#endif

namespace {

#ifdef CD_TEST_KIT
struct Fault {
  int countdown;
  std::int32_t error;
};

struct TestState {
  std::mutex mutex;
  std::map<std::string, Fault> faults;
  std::string log;
  std::string log_copy;
};

TestState& test_state() {
  static TestState s;
  return s;
}

// Logs the call and answers the injected error when this call is the one to fail (else 0).
template <class... Args>
std::int32_t enter(const char* name, Args... args) {
  TestState& s = test_state();
  std::lock_guard lock(s.mutex);
  std::ostringstream line;
  line << name;
  ((line << ' ' << args), ...);
  s.log += line.str();
  s.log += '\n';
  auto it = s.faults.find(name);
  if (it == s.faults.end()) return 0;
  if (--it->second.countdown > 0) return 0;
  std::int32_t error = it->second.error;
  s.faults.erase(it);
  return error;
}
#define CD_ENTER(...)                                    \
  do {                                                   \
    if (std::int32_t injected = enter(__VA_ARGS__)) return injected; \
  } while (0)
#else
#define CD_ENTER(...) \
  do {                \
  } while (0)
#endif

}  // namespace

extern "C" {

#ifndef CD_OMIT_CdOpenImageFile
W32_EXPORT std::int32_t CdOpenImageFile(const CD_CALLBACKS* callbacks, std::uintptr_t hOutput, std::int32_t nAccess,
                                        std::int32_t nFileType, CDHANDLE* phFile) {
  CD_ENTER("CdOpenImageFile", nAccess, nFileType);
  return cdkit::OpenImageFile(callbacks, hOutput, nAccess, nFileType, phFile);
}
#endif

#ifndef CD_OMIT_CdNewImageFile
W32_EXPORT std::int32_t CdNewImageFile(const CD_CALLBACKS* callbacks, const char* pszPath, std::int32_t nPathSize,
                                       std::int32_t nFileType, CDHANDLE* phFile) {
  CD_ENTER("CdNewImageFile", nPathSize, nFileType);
  return cdkit::NewImageFile(callbacks, pszPath, nPathSize, nFileType, phFile);
}
#endif

#ifndef CD_OMIT_CdNewImagePage
W32_EXPORT std::int32_t CdNewImagePage(CDHANDLE hFile, std::int32_t nPage) {
  CD_ENTER("CdNewImagePage", nPage);
  return cdkit::NewImagePage(hFile, nPage);
}
#endif

#ifndef CD_OMIT_CdSetImageParm
W32_EXPORT std::int32_t CdSetImageParm(CDHANDLE hFile, std::int32_t nParm, std::int32_t nValue) {
  CD_ENTER("CdSetImageParm", nParm, nValue);
  return cdkit::SetImageParm(hFile, nParm, nValue);
}
#endif

#ifndef CD_OMIT_CdSetImagePalette
W32_EXPORT std::int32_t CdSetImagePalette(CDHANDLE hFile, std::int32_t nParm, std::int32_t nEntries,
                                          const std::int32_t* pTable, std::int32_t nFormat) {
  CD_ENTER("CdSetImagePalette", nParm, nEntries, nFormat);
  return cdkit::SetImagePalette(hFile, nParm, nEntries, pTable, nFormat);
}
#endif

#ifndef CD_OMIT_CdStartCompression
W32_EXPORT std::int32_t CdStartCompression(CDHANDLE hFile) {
  CD_ENTER("CdStartCompression");
  return cdkit::StartCompression(hFile);
}
#endif

#ifndef CD_OMIT_CdWriteImageData
W32_EXPORT std::int32_t CdWriteImageData(CDHANDLE hFile, const void* pData, std::int32_t nX, std::int32_t nY,
                                         std::int32_t nPlane, std::int32_t nFlags, std::int32_t nWidth,
                                         std::int32_t nHeight, std::int32_t nStride) {
  CD_ENTER("CdWriteImageData", nX, nY, nPlane, nFlags, nWidth, nHeight, nStride);
  return cdkit::WriteImageData(hFile, pData, nX, nY, nPlane, nFlags, nWidth, nHeight, nStride);
}
#endif

#ifndef CD_OMIT_CdFinishCompression
W32_EXPORT std::int32_t CdFinishCompression(CDHANDLE hFile) {
  CD_ENTER("CdFinishCompression");
  return cdkit::FinishCompression(hFile);
}
#endif

#ifndef CD_OMIT_CdCloseImagePage
W32_EXPORT std::int32_t CdCloseImagePage(CDHANDLE hFile) {
  CD_ENTER("CdCloseImagePage");
  return cdkit::CloseImagePage(hFile);
}
#endif

#ifndef CD_OMIT_CdCloseImageFile
W32_EXPORT std::int32_t CdCloseImageFile(CDHANDLE hFile) {
  CD_ENTER("CdCloseImageFile");
  return cdkit::CloseImageFile(hFile);
}
#endif

#ifdef CD_TEST_KIT
// Forgets the faults and the call log.
W32_EXPORT void CdTestReset() {
  TestState& s = test_state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
  s.log.clear();
}

// The nth call from now (1: the next) of the named operation answers error
// without doing anything.
W32_EXPORT void CdTestFail(const char* operation, int nth, std::int32_t error) {
  TestState& s = test_state();
  std::lock_guard lock(s.mutex);
  s.faults[operation] = Fault{nth, error};
}

// The kit's file objects not closed yet.
W32_EXPORT std::size_t CdTestLiveFiles() { return cdkit::LiveFileCount(); }

// The calls since the last reset, one line each: the name and the integer
// arguments. The text stays valid until the next call of this function.
W32_EXPORT const char* CdTestLog() {
  TestState& s = test_state();
  std::lock_guard lock(s.mutex);
  s.log_copy = s.log;
  return s.log_copy.c_str();
}
#endif

}  // extern "C"
