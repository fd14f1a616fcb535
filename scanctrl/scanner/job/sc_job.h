// A scan job: the device and processing parameters of the current mode, the
// image library, and the scan sequence of the job's feed code.
#pragma once

#include "lb_loader.h"
#include "scan_sequence.h"

#include <if_loader.h>
#include <pfc_control.h>
#include <pfc_records.h>
#include <scn_records.h>

#include <mfc/afx.h>
#include <win32/types.h>

#include <cstdint>
#include <functional>

// Creates the scan sequence of a feed code.
class CScanSequenceFactory : public CObject {
 public:
  std::uint32_t SetContext(CIFLoader* loader, CLBLoader* library, CPFCControl* profile);
  static std::uint32_t FeedCode(const SCN_PARAM* scan, int* code);
  std::uint32_t Create(CScanSequence** sequence, SCN_PARAM* scan, LIB_PARAM* process);
  static void DeleteSequence(CScanSequence** sequence);

  // Test hook: when set, it replaces the class table (nullptr answers 0x1010).
  std::function<CScanSequence*(int code)> m_fnMakeForTest;

 private:
  static CScanSequence* MakeSequence(int code);

  CIFLoader* m_pLoader = nullptr;
  CLBLoader* m_pLibrary = nullptr;
  CPFCControl* m_pProfile = nullptr;
};

class CSCJob : public CObject {
 public:
  CSCJob() = default;
  CSCJob(const CSCJob&) = delete;
  CSCJob& operator=(const CSCJob&) = delete;
  ~CSCJob() override = default;

  std::uint32_t Start(const SCN_INFO* entry, CIFLoader* loader, CPFCControl* profile, int bitOrder);
  std::uint32_t GetImageSize(SCN_PAPER_SIZE* size, int* progress);
  std::uint32_t DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress);
  std::uint32_t GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress);
  std::uint32_t GetImageMemory(void* buffer, std::uint32_t size, int compression, std::uint32_t* written,
                               int* progress);
  std::uint32_t GetImageFile(char* path, int fileType, std::uint32_t block, int* progress);
  std::uint32_t GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress);
  std::uint32_t OperateScanner(int operation, int value, char* text);
  std::uint32_t StopImageTransfer();
  std::uint32_t GetPaletteData(SCN_PALETTE* out);
  int HasNoSequence() const { return m_pSequence == nullptr ? 1 : 0; }
  void End();

  std::uint32_t UnlockGlobal(HGLOBAL* handle);
  bool FreeGlobal(HGLOBAL* handle);

  int BitOrder() const { return m_ScanParam.Window.Image.bOnBitOrder; }

 private:
  void ReconcileBitOrder();
  // Stops the sequence's running table after a failed image call.
  std::uint32_t Checked(std::uint32_t answer, bool minusOneIsProgress);

 public:
  SCN_PARAM m_ScanParam{};
  CScanSequenceFactory m_Factory;
  CScanSequence* m_pSequence = nullptr;
  CIFLoader* m_pLoader = nullptr;
  CLBLoader m_Library;
  SCN_PAGE_MOTION m_PageMotion{};
  LIB_PARAM m_ProcessParam{};
  int m_nPage = 1;
  int m_nSide = 0;
};
