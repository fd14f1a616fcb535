// The kit's operations behind its exports; the real kit exports them as they
// are, the test kit wraps them with fault injection.
#pragma once

#include <kits/cdir.h>

#include <cstddef>

namespace cdkit {

std::int32_t OpenImageFile(const CD_CALLBACKS* callbacks, std::uintptr_t hOutput, std::int32_t nAccess,
                           std::int32_t nFileType, CDHANDLE* phFile);
std::int32_t NewImageFile(const CD_CALLBACKS* callbacks, const char* pszPath, std::int32_t nPathSize,
                          std::int32_t nFileType, CDHANDLE* phFile);
std::int32_t NewImagePage(CDHANDLE hFile, std::int32_t nPage);
std::int32_t SetImageParm(CDHANDLE hFile, std::int32_t nParm, std::int32_t nValue);
std::int32_t SetImagePalette(CDHANDLE hFile, std::int32_t nParm, std::int32_t nEntries, const std::int32_t* pTable,
                             std::int32_t nFormat);
std::int32_t StartCompression(CDHANDLE hFile);
std::int32_t WriteImageData(CDHANDLE hFile, const void* pData, std::int32_t nX, std::int32_t nY, std::int32_t nPlane,
                            std::int32_t nFlags, std::int32_t nWidth, std::int32_t nHeight, std::int32_t nStride);
std::int32_t FinishCompression(CDHANDLE hFile);
std::int32_t CloseImagePage(CDHANDLE hFile);
std::int32_t CloseImageFile(CDHANDLE hFile);

// File objects not closed yet.
std::size_t LiveFileCount();

}  // namespace cdkit
