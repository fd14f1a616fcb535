// The base of the scan sequences: the job's collaborators, the standard
// palettes, the current page image and the state of the running image call,
// the feeder and imprinter operations, and the steps the step tables run.
#pragma once

#include "lb_loader.h"
#include "step_table.h"

#include <if_loader.h>
#include <pfc_control.h>
#include <pfc_records.h>
#include <scn_records.h>
#include <status_words.h>

#include <mfc/afx.h>
#include <win32/types.h>

#include <cstdint>
#include <string>

namespace seqstatus {
constexpr std::uint32_t kMissing = 0x1000;
// A page's read failed: the device's data stopped before the page was whole
// and the device did not end the page (the device modules answer the same
// code for a READ whose end of page brought less than the device said).
constexpr std::uint32_t kReadFailed = status::kPageNotRead;
constexpr std::uint32_t kUnsupported = 0x1010;
constexpr std::uint32_t kNoMemory = 0x1020;
constexpr std::uint32_t kCounterRange = 0x2101;
constexpr std::uint32_t kNotProvided = 0x2102;
constexpr std::uint32_t kBufferTooSmall = 0x2107;
constexpr std::uint32_t kNotWholeLines = 0x2108;
constexpr std::uint32_t kTableRunning = 0x210D;
constexpr std::uint32_t kRefused = 0x2110;
}  // namespace seqstatus

class CScanSequence : public CObject {
 public:
  CScanSequence();
  CScanSequence(const CScanSequence&) = delete;
  CScanSequence& operator=(const CScanSequence&) = delete;
  ~CScanSequence() override;

  virtual std::uint32_t Init(CIFLoader* loader, CLBLoader* library, CPFCControl* profile, SCN_PARAM* scan,
                             LIB_PARAM* process);
  virtual std::uint32_t GetImageSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side);
  virtual std::uint32_t DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side);
  virtual std::uint32_t GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress, int* page, int* side);
  virtual std::uint32_t GetImageMemory(void* buffer, std::uint32_t size, int compression, std::uint32_t* written,
                                       int* progress, int* page, int* side);
  virtual std::uint32_t GetImageFile(char* path, int fileType, std::uint32_t block, int* progress, int* page,
                                     int* side);
  virtual std::uint32_t GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress, int* page, int* side);
  virtual std::uint32_t OperateScanner(int operation, int value, char* text);
  virtual std::uint32_t Stop();
  virtual std::uint32_t GetPaletteData(SCN_PALETTE* out);
  virtual std::uint32_t EndSequence();
  virtual int DetectWidth();
  virtual int DetectLength();
  virtual int DetectPaperSize();
  virtual std::uint32_t GetPaperSize(SCN_PAPER_SIZE* size);
  virtual std::uint32_t SetWindow(int unused);
  virtual std::uint32_t SetMaxWindow();
  virtual std::uint32_t ApplyPaperSize();
  virtual void CopyImageGeometry();
  virtual std::uint32_t SetPaperWindow();
  virtual int ReadImageBlock(LIB_IMAGE* image, std::uint32_t* received, std::uint32_t* total, std::uint32_t* done);
  virtual int GetPlaneMode(int composition);
  virtual std::uint32_t AppendImageData(LIB_IMAGE* image, std::uint32_t* received, const void* source,
                                        std::uint32_t bytes);
  virtual std::uint32_t ResizeImageData(LIB_IMAGE* image, std::uint32_t size);
  // Reads `bytes` of whole device lines of lineBytes each into buffer, a
  // block of the block size (at least `bytes`), and merges colour planes:
  // merged eight-colour lines are the page's 8-bit lines and fill more of the
  // block than was read, as far as it holds them.
  virtual std::uint32_t ReadDevice(void* buffer, std::uint32_t bytes, std::uint32_t lineBytes, std::uint32_t* got,
                                   int planeMode);
  virtual std::uint32_t PadImageData(LIB_IMAGE* image, std::uint32_t* received);
  virtual std::uint32_t SetLinesFromData(LIB_IMAGE* image, std::uint32_t bytes);
  virtual std::uint32_t PrepareImageBuffer();
  virtual std::uint32_t ReleaseImageBuffer();
  virtual std::uint32_t ClearImage();
  virtual std::uint32_t MakeEndorserText(LIB_ENDORSER_ENTRY* entry);
  virtual std::uint32_t FormatDateText(const char* format, std::string* text);
  virtual std::uint32_t GetCounterSteps(int page, int side, int* steps);
  virtual std::uint32_t DoSoftwareEndorser();
  virtual std::uint32_t KeepPalette();
  virtual std::uint32_t HandOverDIB();
  virtual std::uint32_t FinishFileTransfer();
  virtual int CopyOutBlock();
  virtual std::uint32_t MergePlanes(int planeMode, std::uint32_t lineBytes, std::uint32_t bytes, const void* source,
                                    std::uint32_t* size, std::uint8_t** block);
  virtual void MakeBinaryPalette();
  virtual void MakeGrayPalette();
  virtual void MakeEightColorPalette();
  virtual void MakeColorPalette();
  virtual std::uint32_t SetLinesFromBytes(LIB_IMAGE* image, std::uint32_t bytes);
  virtual std::uint32_t GetDIBLineSize(std::uint32_t pixels, std::uint32_t lines, int bits, std::uint32_t* pixelsOut,
                                       std::uint32_t* boundaryOut, std::uint32_t* lineBytesOut,
                                       std::uint32_t* imageBytesOut);
  virtual std::uint32_t PadLinesTo4Bytes(LIB_IMAGE* image);
  virtual std::uint32_t MakeSizeAnswer(LIB_IMAGE* image, SCN_PAPER_SIZE* answer);
  virtual std::uint32_t SetEndorserWindow(LIB_PARAM* process, SCN_WINDOW* window);
  virtual int DetectDocumentWidth();

  // The job's window becomes the maximum of its feeder setting and
  // composition (the profile's answer in *max); nothing is sent.
  std::uint32_t LoadMaxWindow(SCN_MAXWINDOW_SIZE* max);
  // Takes a paper size record into the job's window, LIB_IMAGE geometry and
  // endorser windows (what ApplyPaperSize does with the size it asks for).
  std::uint32_t ApplySizeRecord(const SCN_PAPER_SIZE& size);
  // Reads one block of whole lines and appends what arrived to the page:
  // 0 with the device's word in *device (the lines of 0, 0x8002 and 0x8005
  // appended), else the step result of a failure (-1, kept) or of a block
  // that could not be locked (1).
  int ReadBlockIntoPage(LIB_IMAGE* image, std::uint32_t* received, std::uint32_t* total, std::uint32_t* done,
                        std::uint16_t* device);
  std::uint32_t CheckHardEndorserText(const char* text);
  std::uint32_t UnlockGlobal(HGLOBAL* handle);
  bool FreeGlobal(HGLOBAL* handle);
  std::uint32_t FillGlobal(HGLOBAL handle, std::uint8_t byte, std::uint32_t offset, std::uint32_t bytes);
  std::uint32_t CounterValue(bool up, std::int32_t start, std::int32_t step, int page, int side, std::int64_t* value);
  std::uint32_t CheckCounters(int page, int side);
  void FillDateFields(std::string& copy, const int runStart[6], const int runLength[6]);
  static bool IsFieldLetter(char c, const char* pair);
  static bool CheckFieldRun(const std::string& tmpl, std::size_t runStart, std::size_t at, const char* pair);

 protected:
  // Stores a failure's low word in the last-error holder and answers -1.
  static int Fail(std::uint32_t word);
  const SCN_PALETTE* StandardPalette(int composition) const;

 public:
  CStepTable* m_pStepTable = nullptr;
  CIFLoader* m_pLoader = nullptr;
  CLBLoader* m_pLibrary = nullptr;
  CPFCControl* m_pProfile = nullptr;
  SCN_PARAM* m_pScanParam = nullptr;
  LIB_PARAM* m_pProcessParam = nullptr;
  SCN_PALETTE m_BinaryPalette{};
  SCN_PALETTE m_GrayPalette{};
  SCN_PALETTE m_EightColorPalette{};
  SCN_PALETTE m_ColorPalette{};
  LIB_IMAGE m_Image{};
  std::uint32_t m_dwReceived = 0;
  int m_nPage = 1;
  int m_nSide = 0;
  int m_nPlaneMode = -1;
  int m_bCountersInUse = 1;
  std::uint32_t m_dwBlockSize = 0;
  SCN_PALETTE* m_pKeptPalette = nullptr;
  SCN_PAPER_SIZE m_DetectedSize{};
  SCN_PAPER_SIZE* m_pSizeAnswer = nullptr;
  HGLOBAL* m_pDIBAnswer = nullptr;
  std::string m_strFilePath;
  int m_nFileType = 0;
  void* m_pMemoryBuffer = nullptr;
  std::uint32_t* m_pWritten = nullptr;
  int m_nCompression = 0;
  std::uint32_t m_dwCopied = 0;
  char m_szEndorserText[264] = {};
  // ReadImageBlock answers an empty feeder with -2, unrecorded (page files).
  bool m_bEmptyFeederEndsRead = false;
  // The last device read answered success with fewer bytes than it asked for.
  bool m_bShortRead = false;
};
