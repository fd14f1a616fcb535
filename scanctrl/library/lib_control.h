// The image library's control object: one page at a time, taken over from the
// scanner controller, processed step by step and handed back.
//
// Members answer a LIB_STATUS (0x40000 | code) where an export calls them, and
// a bare code (0 success) where they are the library's own helpers.
#pragma once

#include <library/lb_api.h>
#include <lib_records.h>
#include <mfc/afx.h>
#include <win32.h>

#include <map>
#include <string>

#include <imaging/clean_up_kit.h>
#include <kits/cdir.h>

class W32_EXPORT CLIBControl : public CObject {
 public:
  CLIBControl();
  ~CLIBControl() override;
  CLIBControl(const CLIBControl&) = delete;
  CLIBControl& operator=(const CLIBControl&) = delete;

  LIB_STATUS Init();
  LIB_STATUS LoadImageA(LIB_IMAGE* image, int format, SCN_PALETTE* palette);
  LIB_STATUS GetFastestSequence(LIB_MOTION* motion, LIBC_SEQUENCE* sequence);
  LIB_STATUS DoRotate(int rotation);
  LIB_STATUS DoSkew();
  LIB_STATUS DoEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
  LIB_STATUS DoChangeColorDepth(int depth);
  LIB_STATUS DoCompress(int compression);
  LIB_STATUS SaveImageFile(int fileType, const char* path);
  LIB_STATUS ChangeFormat(int format);
  LIB_STATUS UnloadImage(LIB_IMAGE* image);
  void Discard();
  LIB_STATUS LoadFile(const char* path, int fileType);
  LIB_STATUS RemoveFile(const char* path);
  LIB_STATUS FittingRightEndorser(LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font, LIB_ENDORSER_DATA* sampleData,
                                  LIB_ENDORSER_FONT* sampleFont);

 protected:
  // DIB conversion and image files.
  DWORD libChunky2DIB(LIB_IMAGE* image);
  DWORD libCreateBMPFile(const char* path, LIB_IMAGE* image);
  DWORD libCreateTIFFFile(const char* path, LIB_IMAGE* image);
  DWORD libCreateCustomFile(const char* path, LIB_IMAGE* image);
  DWORD libLoadBMPFile(const char* path, LIB_IMAGE* image);
  DWORD libLoadCustomFile(const char* path, LIB_IMAGE* image);
  // The compression kit.
  DWORD libCreateCDPalette(const LIB_IMAGE* image, std::int32_t* table);
  DWORD libHandleCDError(std::int32_t error, int stage);
  // The clean-up kit: handing a binary page over, taking it back, its errors.
  DWORD libSetScanFix(LIB_IMAGE* image);
  DWORD libGetScanFix(LIB_IMAGE* image);
  DWORD libHandleScanFixError();
  // Grey and colour pages: the plane rotation routine and its errors.
  DWORD libColorRotate(int rotation);
  DWORD libHandleTRError(int routineCode);
  // Memory.
  DWORD libGlobalUnlock(HGLOBAL block);
  BOOL libGlobalUnlockFree(HGLOBAL* block);

 private:
  void Reset();
  DWORD TakeBack();
  // The page still with the clean-up kit belongs to a record that is being
  // replaced: the kit lets it go.
  void DropKitPage();
  // 0 when the held pixels are chunky lines that can be turned, else the
  // code: a compressed page or a DIB is no such lines.
  DWORD CheckTurnable() const;
  void ReleaseModules();
  // Closes what a kit run holds open at the given stage, ignoring the answers.
  void libCloseCDStage(int stage);
  // The kit operation of that name; null when the kit or the operation is
  // missing. Each name is bound once for each load of the kit.
  void* libCDProc(const char* name) const;
  // The parameter sequence of a page: 0, the kit's error, or -1 when an
  // operation is missing.
  std::int32_t libSetCDParms(const LIB_IMAGE& image, std::int32_t coding, bool photometricInputFirst);
  // Writes the page's lines to the kit: 0, the kit's error, or -1 for a
  // missing operation or a page whose data cannot be locked.
  std::int32_t libWriteCDLines(const LIB_IMAGE& image);

  BOOL m_bLoaded;
  BOOL m_bCompressed;
  LIB_IMAGE m_Image;
  int m_nFormat;
  HMODULE m_hEndorser;
  CDHANDLE m_hCDFile;
  HMODULE m_hCDModule;
  mutable HMODULE m_hCDProcsOf = nullptr;  // the load m_CDProcs was bound from
  mutable std::map<std::string, void*, std::less<>> m_CDProcs;
  // The clean-up kit's binding and the page it holds: its HoldsPage() is the
  // in-kit flag (the held record's data handle is then 0) and its KitImage()
  // the kit image handle (-1 for none).
  CCleanUpKit m_Kit;
};
