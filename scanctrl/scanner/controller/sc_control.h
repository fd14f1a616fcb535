// The scanner controller: the one object of a process behind the sc* functions.
#pragma once

#include "if_loader.h"
#include "pfc_control.h"

#include <mfc/afx.h>
#include <sc_records.h>
#include <win32/types.h>

#include <cstdint>

class CSCJob;

// One 32-bit value: the last error or the pending device warning.
class CStatusHolder {
 public:
  void Set(std::uint32_t value) { m_dwValue = value; }
  std::uint32_t TakeAndClear() {
    std::uint32_t v = m_dwValue;
    m_dwValue = 0;
    return v;
  }

 private:
  std::uint32_t m_dwValue = 0;
};

class CSCControl : public CObject {
 public:
  CSCControl();
  ~CSCControl() override;

  int Initialize();
  int BrowseScanner(SC_SCANNER_RECORD* records);
  int DeviceOnLine(const SC_SCANNER_RECORD* record);
  int Open(const SC_SCANNER_RECORD* record, char* rootPath);
  int SelectMode(const SC_SCANNER_RECORD* record, int mode);
  int AddMode(const SC_SCANNER_RECORD* record, char* name, char* icon, char* comment);
  int DeleteMode(const SC_SCANNER_RECORD* record, char* name);
  int RenameMode(const SC_SCANNER_RECORD* record, char* oldName, char* newName, char* icon, char* comment);
  int SetScanArea(const SC_SCANNER_RECORD* record, char* name, const ScanFrame* frame);
  int DeleteScanArea(const SC_SCANNER_RECORD* record, char* name);
  int RenameScanArea(const SC_SCANNER_RECORD* record, char* oldName, char* newName);
  int GetScannerData(const SC_SCANNER_RECORD* record, int kind, int subKind, void* buffer);
  int SetScannerData(const SC_SCANNER_RECORD* record, int kind, int subKind, void* buffer);
  int StartJob(const SC_SCANNER_RECORD* record);
  int EndJob(const SC_SCANNER_RECORD* record);
  // The job's image calls; the sc* functions have done the null and job checks.
  int GetImageSize(ScanFrame* frame, int* progress);
  int DetectDocumentSize(ScanFrame* frame, int* progress);
  int GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress);
  int GetImageMemory(void* buffer, std::uint32_t size, int compression, std::uint32_t* written, int* progress);
  int GetImageFile(char* path, int format, std::uint32_t block, int* progress);
  int GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress);
  int StopImageTransfer();
  int OperateScanner(int operation, int value, char* text);
  int GetPaletteData(SC_PALETTE* palette);
  int Close(const SC_SCANNER_RECORD* record);
  int Discard();
  bool HasJob() const { return m_pJob != nullptr; }

  CPFCControl& Profile() { return m_Profile; }
  CIFLoader& Loader() { return m_Loader; }
  CSCJob* Job() { return m_pJob; }
  int BitOrder() const { return m_bOnBitOrder; }

 private:
  // Ends, deletes and forgets the job; keepBitOrder takes the job's bit order.
  void DropJob(bool keepBitOrder);

  CPFCControl m_Profile;
  CIFLoader m_Loader;
  CSCJob* m_pJob = nullptr;
  int m_bOnBitOrder = 1;
};

// The per-process state behind the sc* functions.
struct SC_PROCESS_STATE {
  CStatusHolder lastError;
  CStatusHolder pendingWarning;
  CSCControl* controller = nullptr;
};

SC_PROCESS_STATE& ScProcessState();
