// The flatbed scan sequence (feed code 0) and the image operations every
// feed-code class inherits: each call runs one step of a step table.
#pragma once

#include "scan_sequence.h"

#include <pfc_records.h>

#include <new>

class CScanSequence0 : public CScanSequence {
 public:
  CScanSequence0();
  ~CScanSequence0() override;

  std::uint32_t GetImageSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) override;
  std::uint32_t DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) override;
  std::uint32_t GetImageDIB(std::uint32_t block, HGLOBAL* dib, int* progress, int* page, int* side) override;
  std::uint32_t GetImageMemory(void* buffer, std::uint32_t size, int compression, std::uint32_t* written,
                               int* progress, int* page, int* side) override;
  std::uint32_t GetImageFile(char* path, int fileType, std::uint32_t block, int* progress, int* page,
                             int* side) override;
  std::uint32_t GetImagePreview(std::uint32_t block, HGLOBAL* dib, int* progress, int* page, int* side) override;
  std::uint32_t GetCounterSteps(int page, int side, int* steps) override;

  virtual std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side);
  virtual int RunStep(int code, int* progress);
  virtual void EndImage(int kind, int* page, int* side);
  virtual std::uint32_t GetSideMotion(int side, LIB_SIDE_PARAM* out);

  int m_nDetectModeLatch = -1;
  SCN_ADF_MOTION m_AdfSent{};

 protected:
  // What one image operation call hands over: its block size and, by kind,
  // the size answer (0), the DIB answer (1, 2), the file (3) or the memory
  // block (4).
  struct Delivery {
    std::uint32_t block = 0;
    SCN_PAPER_SIZE* size = nullptr;
    HGLOBAL* dib = nullptr;
    const char* path = nullptr;
    int fileType = 0;
    void* buffer = nullptr;
    int compression = 0;
    std::uint32_t* written = nullptr;
  };
  // Steps 1 to 8 of one image operation call of the given kind. A call of
  // another kind than the open table's is refused and changes nothing.
  std::uint32_t RunImageOperation(int kind, const Delivery& delivery, int* progress, int* page, int* side);
  std::uint32_t SendFeederSettings();
  // The job's front (side 0) or back record of LIB_PARAM; a job asking for
  // the back alone (nSide 3 or 4) swaps the two.
  std::uint32_t CopySwappedSideMotion(int side, LIB_SIDE_PARAM* out);
  std::uint32_t LeaveWaitMode();
  // The step table of one operation kind: the side's settings for a page
  // scan (0), a blank record for the rest. newScanTable makes the table of
  // kinds 0 and 1; tablePage and tableSide are the page and side the table
  // is built for; clearImprinter turns the job's imprinter off for a page scan.
  std::uint32_t BuildOperationTable(int kind, int detectMode, int side, int tablePage,
                                    CStepTable* (*newScanTable)(), bool clearImprinter, int tableSide = 0);
  // The scan table of type T of a feeder sequence for the page word (3 for
  // every later page) and the table side, the imprinter left as it is.
  template <class T>
  std::uint32_t BuildFeederTable(int kind, int detectMode, int page, int side, int tableSide) {
    return BuildOperationTable(kind, detectMode, side, page < 3 ? page : 3, [] { return NewTable<T>(); }, false,
                               tableSide);
  }
  // A new table of type T, or null when memory runs out.
  template <class T>
  static CStepTable* NewTable() {
    return new (std::nothrow) T;
  }

  int m_nOperationKind = -1;  // the kind that created the open table
  std::uint32_t m_dwDone = 0;
  std::uint32_t m_dwTotal = 0;
};
