// The page-file duplex sequence (feed code 2): a feeder that reads one side
// per pass. The first image-size call of a job scans the whole stack ahead,
// every front and then, after the operator has turned the stack over, every
// back (which arrive in reverse order), and keeps each processed page in a
// temporary page file numbered by its place in the delivery order. Later
// calls answer the pages from their files: front 1, back 1, front 2, ...
//
// The page files live in a folder of the job's own inside the temporary
// folder, which only the user may enter, and each name is claimed before
// the image library writes it, so no other user of the shared temporary
// folder can read, predict, pre-create or link them, and two jobs never
// share a name.
#pragma once

#include "scan_sequence1.h"
#include "step_tables2.h"

#include <cstdint>
#include <string>

struct PAGE_FILE_ENTRY {
  char szPath[260];
  int nFileType;  // 0 TIFF, 1 BMP, 2 custom image file (the scan-ahead's)
  SCN_PAPER_SIZE DetectedSize;
  SCN_PAPER_SIZE SizeAnswer;
  int nKey;  // the page's number in the delivery order, from 1
  PAGE_FILE_ENTRY* pNext;
};

class CScanSequence2 : public CScanSequence1 {
 public:
  CScanSequence2();
  ~CScanSequence2() override;

  std::uint32_t DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) override;
  std::uint32_t Stop() override;
  std::uint32_t MakeEndorserText(LIB_ENDORSER_ENTRY* entry) override;
  std::uint32_t BuildStepTable(int kind, int detectMode, int page, int side) override;
  int RunStep(int code, int* progress) override;

  // The name and key of the page completed as number pagesDone (from 0) in
  // the pass; -1 when the page has no key.
  virtual int MakePageFileName(int pass, int pagesDone, int fileType, char* name, int* key);
  virtual std::uint32_t AddPageFile(int fileType, const char* path, const SCN_PAPER_SIZE* size, int key);
  virtual PAGE_FILE_ENTRY* LastPageFile();
  virtual void FreePageFiles();
  virtual PAGE_FILE_ENTRY* FindPageFile(int key);
  // ReadImageBlock, except that an empty feeder gives -2, not recorded.
  virtual int ReadPageBlock(LIB_IMAGE* image, std::uint32_t* received, void* unused, std::uint32_t* total,
                            std::uint32_t* done);
  // Front pass 2n + 1, back pass (sheet count - n) x 2; 0 when below 1.
  virtual int PageFileKey(int pass, int pagesDone);
  virtual int DetectStackWidth();
  virtual int EndOfPass();

  int m_nSheetCount = 0;
  PAGE_FILE_ENTRY* m_pPageFiles = nullptr;
  int m_nProgressHolder = 0;
  int m_nBuildKind = -1;
  SCN_PAPER_SIZE m_PageSize{};  // the detected page size of the page being scanned

  // The job's folder of page files; empty until the first one.
  const std::string& PageFolder() const { return m_strFolder; }

 protected:
  // The composite table of a scan-ahead (null for any other table).
  CStepTableComposite* Composite() const;
  virtual CStepTableComposite* NewComposite();
  // What the scan-ahead does to the job's imprinter settings.
  virtual void ScanAheadImprinter();
  virtual CStepTable* NewPreviewTable();
  // Deletes every page file of the list (through the image library when
  // byLibrary and it is loaded, else the platform) in the order of keys
  // 1, 3, 5, ... and 2 x sheet count down to 2, then frees the list and
  // removes the folder with anything left in it.
  void DeletePageFiles(bool byLibrary);
  std::uint32_t SavePageFile();

 private:
  std::uint32_t BuildPageFileTable(int kind, LIB_SIDE_PARAM* record);

  std::string m_strFolder;
};
