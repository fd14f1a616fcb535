/*
 * Scans a whole stack ahead into page files and then delivers the pages from those files. A kind 0
 * operation on page 1 builds the composite table, whose steps read the first sides, have the stack
 * turned over and read the second sides. Each page is saved under a key equal to its page number
 * in delivery, and later operations look up m_nPage in the list, while kind 1 scans directly. The
 * list, the folder and m_nSheetCount belong together: DeletePageFiles needs the count to find the
 * second sides, so it runs before the count is reset.
 */
#include "scan_sequence2.h"

#include "step_tables1.h"

#include <sc_control.h>
#include <status_words.h>

#include <win32.h>
#include <win32/files.h>
#include <win32/job_folders.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {
constexpr std::uint32_t kNoKind = 0x2109;
constexpr std::uint32_t kBadBackCount = 0x2150;
constexpr int kScanAheadFile = 2;  // custom image files
// The prefix of a job's page-file folder in the temporary folder.
constexpr const char* kFolderPrefix = "kst";

// Codes that do not stop the scan: DetectStackWidth keeps them as the pending warning, which
// DetectDocumentSize returns for a kind 1 operation.
bool IsWidthWarning(std::uint16_t code) { return code == 0x2403 || code == 0x2702 || code == 0x88C0; }
}  // namespace

CScanSequence2::CScanSequence2() = default;

// Passing false deletes the files by DeleteFileA, so m_pLibrary is not read during destruction.
CScanSequence2::~CScanSequence2() { DeletePageFiles(false); }

// Null while a preview or page-file table is open, which is how the callers tell a running
// scan-ahead from a delivery.
CStepTableComposite* CScanSequence2::Composite() const { return dynamic_cast<CStepTableComposite*>(m_pStepTable); }

CStepTableComposite* CScanSequence2::NewComposite() { return new (std::nothrow) CStepTableComposite; }

CStepTable* CScanSequence2::NewPreviewTable() { return new (std::nothrow) CStepTableScan1; }

void CScanSequence2::ScanAheadImprinter() {
  // The device's imprinter cannot follow pages that are delivered in
  // another order than they are scanned.
  m_pScanParam->Motion.nStamp = 0;
  // Either field at zero makes MakeHardEndorserText return at once, so step 0x00A sends no text.
  m_pScanParam->Motion.Endorser.bCounter = 0;
}

std::uint32_t CScanSequence2::BuildStepTable(int kind, int detectMode, int page, int) {
  if (m_pLibrary == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr) return seqstatus::kMissing;
  // Kept for RunStep and DetectDocumentSize, which choose between scan-ahead, preview and delivery
  // by it.
  m_nBuildKind = kind;
  // The first mode stays in force for the tables built later, whatever mode their calls pass.
  if (m_nDetectModeLatch == -1) m_nDetectModeLatch = detectMode;
  auto record = std::make_unique<LIB_SIDE_PARAM>();
  std::memset(record.get(), 0, sizeof *record);
  switch (kind) {
    case 0: {
      // Later pages have been scanned already, so their size answers come from the page files.
      if (page != 1) return BuildPageFileTable(0, record.get());
      // A new scan-ahead starts from an empty list.
      DeletePageFiles(true);
      // Reset only after DeletePageFiles, which derives the highest second-side key from this
      // count.
      m_nSheetCount = 0;
      m_nProgressHolder = 0;
      std::unique_ptr<CStepTableComposite> table(NewComposite());
      if (!table) return seqstatus::kNoMemory;
      // The save flags are forced on in a copy, so the job's own parameters keep their values.
      auto copy = std::make_unique<LIB_PARAM>(*m_pProcessParam);
      copy->Front.Motion.bSave = 1;
      copy->Back.Motion.bSave = 1;
      if (const std::uint32_t rc = table->BuildComposite(m_pLibrary, copy.get(), kind, m_nDetectModeLatch, page, 0,
                                                         &m_nSheetCount, &m_nProgressHolder))
        return rc;
      // Done only after the table is built, so a failed build leaves the imprinter settings alone.
      ScanAheadImprinter();
      // The open table is replaced last; on the failures above it stays in place and the new one
      // is freed by its unique_ptr.
      delete m_pStepTable;
      m_pStepTable = table.release();
      return 0;
    }
    case 1: {
      record->Motion.bDIB = 1;
      std::unique_ptr<CStepTable> table(NewPreviewTable());
      if (!table) return seqstatus::kNoMemory;
      if (const std::uint32_t rc = table->Build(m_pLibrary, &record->Motion, kind, m_nDetectModeLatch, page, 0))
        return rc;
      delete m_pStepTable;
      m_pStepTable = table.release();
      return 0;
    }
    // For delivery the record carries just the form of output wanted; the page itself comes from
    // its file.
    case 2: record->Motion.bDIB = 1; break;
    case 3: record->Motion.bSave = 1; break;
    case 4:
      if (m_nCompression != 0) {
        record->Motion.bCompress = 1;
        record->Motion.nCompression = m_nCompression;
      }
      break;
    default: return kNoKind;
  }
  return BuildPageFileTable(kind, record.get());
}

std::uint32_t CScanSequence2::BuildPageFileTable(int kind, LIB_SIDE_PARAM* record) {
  std::unique_ptr<CStepTablePageFile> table(new (std::nothrow) CStepTablePageFile);
  if (!table) return seqstatus::kNoMemory;
  if (const std::uint32_t rc = table->BuildPageFile(m_pLibrary, record, kind, m_nDetectModeLatch, m_nPage,
                                                    &m_nSheetCount, &m_nProgressHolder))
    return rc;
  delete m_pStepTable;
  m_pStepTable = table.release();
  return 0;
}

// First sides get odd keys in scan order, second sides even keys from the top down, since the
// turned stack starts with its last sheet. Three sheets give 1, 3, 5 and then 6, 4, 2; a fourth
// second side would give 0, which means no key.
int CScanSequence2::PageFileKey(int pass, int pagesDone) {
  const int key = pass == 0 ? 2 * pagesDone + 1 : (m_nSheetCount - pagesDone) * 2;
  return key < 1 ? 0 : key;
}

// Returns -1 when there is no key or an output pointer is null, and -2 when the folder or the name
// cannot be made. SavePageFile reports the two differently. The folder is made at the first page
// and shared by the later ones.
int CScanSequence2::MakePageFileName(int pass, int pagesDone, int fileType, char* name, int* key) {
  if (name == nullptr || key == nullptr) return -1;
  const int k = PageFileKey(pass, pagesDone);
  if (k == 0) return -1;
  if (m_strFolder.empty()) {
    char temp[MAX_PATH] = {};
    // GetTempPathA answers 0 on failure and the size it needs when the buffer is too small, so
    // both cases are refused below.
    const DWORD n = GetTempPathA(sizeof temp, temp);
    std::string folder;
    // A folder of this process's: a killed job's folder goes with the next job.
    if (n == 0 || n >= sizeof temp || !w32::CreateJobFolder(temp, kFolderPrefix, &folder)) return -2;
    m_strFolder = folder;
  }
  const char* format = fileType == 0 ? "%s\\ktp%05d.TIF" : fileType == 1 ? "%s\\ktp%05d.BMP" : "%s\\ktp%05d.CST";
  // Key 6 with file type 2 gives ktp00006.CST. An answer of 260 or more means the name was cut
  // short, and such a name is not used.
  const int written = std::snprintf(name, 260, format, m_strFolder.c_str(), k);
  if (written < 0 || written >= 260) return -2;
  *key = k;
  return 0;
}

std::uint32_t CScanSequence2::AddPageFile(int fileType, const char* path, const SCN_PAPER_SIZE* size, int key) {
  if (path == nullptr) return seqstatus::kMissing;
  auto* entry = new (std::nothrow) PAGE_FILE_ENTRY;
  if (entry == nullptr) return seqstatus::kNoMemory;
  // The zeros supply the null pNext and the terminator of szPath, as the copy below stops one
  // character short of the field.
  std::memset(entry, 0, sizeof *entry);
  std::memcpy(entry->szPath, path, strnlen(path, sizeof entry->szPath - 1));
  entry->nFileType = fileType;
  if (size != nullptr) entry->SizeAnswer = *size;
  entry->nKey = key;
  // Appending at the end keeps the page saved last where LastPageFile finds it; step 0x500 relies
  // on that to fill in the sizes.
  if (PAGE_FILE_ENTRY* last = LastPageFile())
    last->pNext = entry;
  else
    m_pPageFiles = entry;
  return 0;
}

PAGE_FILE_ENTRY* CScanSequence2::LastPageFile() {
  PAGE_FILE_ENTRY* e = m_pPageFiles;
  while (e != nullptr && e->pNext != nullptr) e = e->pNext;
  return e;
}

PAGE_FILE_ENTRY* CScanSequence2::FindPageFile(int key) {
  for (PAGE_FILE_ENTRY* e = m_pPageFiles; e != nullptr; e = e->pNext)
    if (e->nKey == key) return e;
  return nullptr;
}

void CScanSequence2::FreePageFiles() {
  while (m_pPageFiles != nullptr) {
    // Read before the delete, since the entry's memory is gone afterwards. The files on disk are
    // not touched here.
    PAGE_FILE_ENTRY* next = m_pPageFiles->pNext;
    delete m_pPageFiles;
    m_pPageFiles = next;
  }
}

// Deletes the files while the entries still hold their paths, then frees the entries and clears
// the folder.
void CScanSequence2::DeletePageFiles(bool byLibrary) {
  const bool library = byLibrary && m_pLibrary != nullptr && m_pLibrary->Loaded();
  auto remove = [&](PAGE_FILE_ENTRY* e) {
    if (library)
      m_pLibrary->lbDeleteFile(e->szPath);
    else
      DeleteFileA(e->szPath);
  };
  // First sides are saved in rising order without gaps, so the first missing odd key ends the
  // search.
  for (int key = 1;; key += 2) {
    PAGE_FILE_ENTRY* e = FindPageFile(key);
    if (e == nullptr) break;
    remove(e);
  }
  // Second sides are saved from the highest key down, so gaps are skipped here. If three sheets
  // were scanned and the second pass broke off after one page, 6 exists while 4 and 2 do not.
  for (int key = 2 * m_nSheetCount; key >= 2; key -= 2)
    if (PAGE_FILE_ENTRY* e = FindPageFile(key)) remove(e);
  FreePageFiles();
  if (m_strFolder.empty()) return;
  // Whatever else is left in the job's folder (a page whose entry was never
  // made), then the folder.
  WIN32_FIND_DATAA found{};
  HANDLE find = FindFirstFileA((m_strFolder + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do DeleteFileA((m_strFolder + "\\" + found.cFileName).c_str());
    while (FindNextFileA(find, &found));
    // The search handle is closed first, because an open handle keeps a removed directory from
    // going away.
    FindClose(find);
  }
  w32::ReleaseJobFolder(m_strFolder);
  RemoveDirectoryA(m_strFolder.c_str());
  // An empty name makes the next MakePageFileName call create a new folder.
  m_strFolder.clear();
}

std::uint32_t CScanSequence2::Stop() {
  DeletePageFiles(true);
  return CScanSequence::Stop();
}

int CScanSequence2::ReadPageBlock(LIB_IMAGE* image, std::uint32_t* received, void*, std::uint32_t* total,
                                  std::uint32_t* done) {
  // Raised for this one read and lowered again, so that reads by other steps do not run with it.
  m_bEmptyFeederEndsRead = true;
  const int result = ReadImageBlock(image, received, total, done);
  m_bEmptyFeederEndsRead = false;
  return result;
}

// Answers 0 to go on, 1 while the device is still busy and -2 when no paper is left, which RunStep
// hands to EndOfPass. Other codes fail the step.
int CScanSequence2::DetectStackWidth() {
  if (m_pLoader == nullptr) return Fail(seqstatus::kMissing);
  const std::uint16_t code = status::Code(m_pLoader->DetectWidth());
  if (code == 0) return 0;
  if (code == status::kNoPaper) return -2;
  if (IsWidthWarning(code)) {
    ScProcessState().pendingWarning.Set(code);
    return 0;
  }
  if (code == status::kPending) return 1;
  return Fail(code);
}

// Decides what an empty feeder means. With no page done in this pass it is recorded as a lack of
// paper; after at least one page it is the normal end of the pass. Both give -2, but a failure to
// set the wait mode gives the result of Fail.
int CScanSequence2::EndOfPass() {
  const CStepTableComposite* table = Composite();
  if (table == nullptr) return Fail(steptable::kNoPair);
  int pass = 0, done = 0;
  table->GetPassInfo(&pass, &done, nullptr);
  if (done == 0) {
    ScProcessState().lastError.Set(status::kNoPaper);
    return -2;
  }
  if (pass == 0) {
    // The device waits for the operator to turn the stack over.
    if (m_pLoader == nullptr) return Fail(seqstatus::kMissing);
    const std::uint16_t code = status::Code(m_pLoader->ScanWaitMode(1));
    if (code != 0) return Fail(code);
  }
  return -2;
}

std::uint32_t CScanSequence2::SavePageFile() {
  const CStepTableComposite* table = Composite();
  if (table == nullptr) return seqstatus::kMissing;
  int pass = 0, done = 0;
  table->GetPassInfo(&pass, &done, nullptr);
  char name[260] = {};
  int key = 0;
  const int made = MakePageFileName(pass, done, kScanAheadFile, name, &key);
  // There is no key when the second pass brings more pages than the first, such as a fourth page
  // after three sheets.
  if (made == -1) return kBadBackCount;
  if (made != 0) return libstatus::kFileWriteFailed;
  // The name is claimed first, for this user alone (the library's writing
  // keeps the file's mode): a file that is there already is never taken over.
  if (!w32::CreateJobFile(name)) return libstatus::kFileWriteFailed;
  std::uint32_t rc = m_pLibrary->lbSaveImageFile(kScanAheadFile, name);
  // The size is still unknown here; step 0x500 fills it in.
  if (status::Code(rc) == 0) rc = AddPageFile(kScanAheadFile, name, nullptr, key);
  // Whether the save or the entry failed, the file is in no list, so it is removed at once.
  if (status::Code(rc) != 0) DeleteFileA(name);
  return rc;
}

// Runs the stack, page-file and delivery steps and leaves the other codes to CScanSequence1. A
// result of -2 ends a pass or reports a page that is not there.
int CScanSequence2::RunStep(int code, int* progress) {
  switch (code) {
    case 0x105:
    case 0x308:
    case 0x407:
    case 0x500:
    case 0x501:
    case 0x502:
    case 0x503:
    case 0x505:
    case 0x506:
    case 0x507: break;
    default: return CScanSequence1::RunStep(code, progress);
  }
  if (m_pLoader == nullptr || m_pLibrary == nullptr || m_pScanParam == nullptr || m_pProcessParam == nullptr ||
      m_pStepTable == nullptr)
    return Fail(seqstatus::kMissing);
  std::uint32_t done = 0, total = 0;
  int result = 0;
  bool noEntry = false;
  // Records a failure but does not reset one on success, so an earlier failure survives later
  // calls that succeed.
  auto check = [&](std::uint32_t rc) {
    if (status::Code(rc) != 0) result = Fail(rc);
  };
  switch (code) {
    case 0x105:
      // A failed request ends the operation with its word: taken for the end
      // of the stack, it would turn the pass and save fronts as backs.
      m_PageSize = SCN_PAPER_SIZE{};
      check(GetPaperSize(&m_PageSize));
      break;
    case 0x308:
      // The same save step serves both directions: a page file during scan-ahead, the caller's
      // file otherwise.
      if (m_nBuildKind == 0) {
        check(SavePageFile());
      } else {
        // The library is given a local copy to point into, so m_strFilePath cannot be changed
        // through it.
        std::string path = m_strFilePath;
        check(m_pLibrary->lbSaveImageFile(m_nFileType == 1 ? 1 : 0, path.data()));
      }
      break;
    case 0x407: {
      // The later calls run whatever the earlier ones answered.
      check(m_pLibrary->lbUnloadImage(&m_Image));
      check(PadLinesTo4Bytes(&m_Image));
      SCN_PALETTE palette = m_Image.Palette;
      check(m_pLibrary->lbLoadImage(&m_Image, 0, &palette));
      break;
    }
    case 0x500:
      if (m_nBuildKind == 0) {
        // The last entry is the one step 0x308 has just added, so the save has to come before this
        // step. The size answer is made before ClearImage because it is taken from m_Image.
        if (PAGE_FILE_ENTRY* e = LastPageFile()) {
          check(MakeSizeAnswer(&m_Image, &e->SizeAnswer));
          e->DetectedSize = m_PageSize;
        }
        check(ClearImage());
      } else {
        // A file delivery frees the page as the other feed codes do; the
        // page-file entries keep their own pages' sizes.
        check(FinishFileTransfer());
      }
      break;
    case 0x501: m_pLoader->ScanWaitMode(0); break;
    case 0x502: {
      // The page number serves directly as the key, so pages 1 and 2 are the two sides of the
      // first sheet. A page without an entry ends the delivery with no paper.
      PAGE_FILE_ENTRY* e = FindPageFile(m_nPage);
      if (e == nullptr || status::Code(m_pLibrary->lbLoadFile(e->szPath, e->nFileType)) != 0) {
        ScProcessState().lastError.Set(status::kNoPaper);
        result = -2;
      } else {
        // Only the file goes; the entry stays in the list, so its sizes can still be looked up.
        m_pLibrary->lbDeleteFile(e->szPath);
      }
      break;
    }
    case 0x503: {
      PAGE_FILE_ENTRY* e = FindPageFile(m_nPage);
      // The page file itself becomes the delivered file, so no image is loaded for this.
      if (e == nullptr || !MoveFileA(e->szPath, m_strFilePath.c_str())) {
        ScProcessState().lastError.Set(status::kNoPaper);
        result = -2;
      }
      break;
    }
    case 0x505:
      result = ReadPageBlock(&m_Image, &m_dwReceived, nullptr, &total, &done);
      // An empty feeder is not yet the step's answer: EndOfPass decides whether the pass had pages
      // and sets the wait mode between passes.
      if (result == -2) result = EndOfPass();
      break;
    case 0x506:
      if (const PAGE_FILE_ENTRY* e = FindPageFile(m_nPage)) {
        if (m_pSizeAnswer == nullptr)
          result = Fail(seqstatus::kMissing);
        else
          *m_pSizeAnswer = e->SizeAnswer;
      } else {
        noEntry = true;
        result = Fail(status::kNoPaper);
      }
      break;
    case 0x507:
      result = DetectStackWidth();
      if (result == -2) result = EndOfPass();
      break;
    default: break;
  }
  const int p = m_pStepTable->Progress(code, result, done, total);
  if (progress != nullptr) *progress = noEntry ? 1000 : p;
  return result;
}

// Lends the base class the page file's key as page number and restores m_nPage and m_nSide
// afterwards. With three sheets the first page of the second pass is numbered 6, the place it
// takes in delivery, though it is scanned fourth.
std::uint32_t CScanSequence2::MakeEndorserText(LIB_ENDORSER_ENTRY* entry) {
  const CStepTableComposite* table = Composite();
  if (entry == nullptr || table == nullptr) return CScanSequence::MakeEndorserText(entry);
  // A counter follows the delivery order: the page is the page file's key.
  int pass = 0, done = 0;
  table->GetPassInfo(&pass, &done, nullptr);
  const int page = m_nPage, side = m_nSide;
  m_nPage = PageFileKey(pass, done);
  m_nSide = 0;
  const std::uint32_t rc = CScanSequence::MakeEndorserText(entry);
  m_nPage = page;
  m_nSide = side;
  return rc;
}

std::uint32_t CScanSequence2::DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) {
  if (m_nBuildKind == 1) {
    // Taking the warning clears it, so the caller gets it once and the next call goes on to the
    // detection.
    if (const std::uint32_t warning = ScProcessState().pendingWarning.TakeAndClear()) return warning;
  }
  if (size == nullptr) return seqstatus::kMissing;
  m_DetectedSize = SCN_PAPER_SIZE{};
  std::uint32_t answer = 0;
  if (m_nBuildKind == 1) {
    // A preview measures the sheet now; for other kinds the size was stored with the page file
    // during the scan-ahead.
    answer = CScanSequence0::DetectDocumentSize(size, progress, page, side);
  } else if (const PAGE_FILE_ENTRY* e = FindPageFile(m_nPage)) {
    *size = e->DetectedSize;
  } else {
    answer = status::kNoPaper;
  }
  // Replaces any figure the base class wrote, so that the progress comes from the holder shared
  // with the tables.
  if (progress != nullptr) *progress = m_nProgressHolder;
  return answer;
}
