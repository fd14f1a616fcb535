// A scan sequence on a reserved unit of the scripted device module, with the
// real image library loaded the way a job loads it and a profile manager on
// one mode file.
#pragma once

#include <gtest/gtest.h>

#include "fake_if_module.h"
#include "lb_loader.h"
#include "mode_fixture.h"
#include "pfc_paths.h"
#include "pfc_state.h"
#include "scan_sequence.h"
#include "step_table.h"

#include <sc_control.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace jobtest {

namespace fs = std::filesystem;

// Counts one step per page, front sides only; negative words are refused.
class TestSequence : public CScanSequence {
 public:
  std::uint32_t GetCounterSteps(int page, int side, int* steps) override {
    if (steps == nullptr) return seqstatus::kMissing;
    if (page < 0 || side < 0) return seqstatus::kRefused;
    *steps = page - 1;
    return 0;
  }
};

// A step table over one constant set, whatever the selectors.
class TestTable : public CStepTable {
 public:
  explicit TestTable(const STEP_TABLE_SET& set) : m_Set(set) {}
  std::uint32_t LoadTables(LIBC_SEQUENCE* sequence, int, int, int, int) override {
    if (sequence == nullptr) return steptable::kMissing;
    return LoadSet(m_Set, sequence);
  }

 private:
  STEP_TABLE_SET m_Set;
};

// The codes of a loaded table's records, in order.
inline std::vector<int> Codes(const CStepTable& t) {
  std::vector<int> out;
  for (int i = 0; i < t.StepCount(); ++i) out.push_back(t.Steps()[i].nCode);
  return out;
}

// A step's result and what the table makes of it: the return code and, when
// that is 0, the answer.
struct TransitionRow {
  int code, result;
  std::uint32_t rc;
  int answer;
};

inline void ExpectTransitions(CStepTable& table, std::initializer_list<TransitionRow> rows) {
  for (const TransitionRow& c : rows) {
    int answer = 0;
    EXPECT_EQ(table.Transition(c.code, c.result, &answer), c.rc) << std::hex << c.code << " " << c.result;
    if (c.rc == 0) {
      EXPECT_EQ(answer, c.answer) << std::hex << c.code << " " << c.result;
    }
  }
}

inline int Calls(const FakeModuleState* s, const std::string& name) {
  return static_cast<int>(
      std::count_if(s->log.begin(), s->log.end(), [&](const std::string& l) { return l.rfind(name, 0) == 0; }));
}

class SequenceRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("version", "winxp");
    PfcResetProcessState();
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);  // seeds the Windows directory
    scanctrl_ = w32::HostPath(std::string(windows) + "\\Twain_32\\kesto_v2\\scanctrl");
    ASSERT_TRUE(fs::exists(fs::path(scanctrl_) / "Library.so")) << scanctrl_;
    for (const char* m : {"Scsi.so", "Network.so", "stiport.so"}) fs::remove(fs::path(scanctrl_) / m);
    fs::copy_file(fs::path(KESTO_FAKE_MODULES) / "full" / "fakeif.so", fs::path(scanctrl_) / "Scsi.so");
    module_ = LoadLibraryA((fs::path(scanctrl_) / "Scsi.so").c_str());
    ASSERT_NE(module_, nullptr);
    auto fn = reinterpret_cast<FakeModuleStateFn>(GetProcAddress(module_, "fakeModuleState"));
    ASSERT_NE(fn, nullptr);
    fake_ = fn();
    fake_->Reset();
    SCN_INFO s{};
    s.nIOType = SCN_IOTYPE_SCSI;
    s.nInterfaceID = 3;
    std::strcpy(s.szInsideVenderID, "KESTO");
    std::strcpy(s.szInsideProductName, "KSD-1100");
    fake_->scanners = {s};

    live_ = w32test::GlobalLiveCount();
    ASSERT_EQ(loader_.Load(), 0x30000u);
    SCN_INFO list[SCN_MAX_SCANNERS];
    int count = 0;
    ASSERT_EQ(loader_.Browse(&count, list), 0x30000u);
    ASSERT_EQ(loader_.OpenScanner(0), 0x30000u);
    ASSERT_EQ(loader_.ReserveUnit(0), 0x30000u);
    ASSERT_EQ(library_.Load(), 0x40000u);
    WriteMode("");
    seq_ = std::make_unique<TestSequence>();
    ASSERT_EQ(seq_->Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
    fake_->log.clear();
  }
  void TearDown() override {
    seq_.reset();
    library_.Discard();
    loader_.ReleaseUnit();
    loader_.CloseScanner(0);
    loader_.DiscardAll();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "a global block was left behind";
    if (module_ != nullptr) FreeLibrary(module_);
    PfcResetProcessState();
    w32test::ResetSettings();
  }

  // One root profile with one mode whose hard endorser accepts `accepted`
  // (no such key when empty), opened in the profile manager.
  void WriteMode(const std::string& accepted) {
    const std::string rootPath = PfcRootProfileName(1001);
    const std::string modePath = PfcModeFileName(rootPath, 0);
    modefix::Ini r;
    r["Mode"] = {{"ItemName00", "\"Mode 0\""}, {"ItemDel00", "1"}, {"ItemFile00", modePath},
                 {"Enable", "1"},             {"Available", "0"}, {"Current", "0"},
                 {"Default", "0"}};
    modefix::Ini m;
    m["RealEndorser"]["Enable"] = "1";
    if (!accepted.empty()) m["RealEndorser"]["AvailableStr"] = accepted;
    if (withArea_)
      for (const char* k : {"MaxBinaryWidth", "MaxBinaryAdfWidth", "MaxGrayWidth", "MaxGrayAdfWidth"})
        m["AreaRestrictionIMG"][k] = "0,216,216";
    if (withArea_)
      for (const char* k : {"MaxBinaryLength", "MaxBinaryAdfLength", "MaxGrayLength", "MaxGrayAdfLength"})
        m["AreaRestrictionIMG"][k] = "0,356,356";
    if (withArea_) m["AreaRestrictionIMG"]["GrayCalculateMode"] = "0";
    for (const auto& [path, ini] : {std::pair{rootPath, r}, std::pair{modePath, m}}) {
      const fs::path host = w32::HostPath(path);
      fs::create_directories(host.parent_path());
      std::ofstream(host, std::ios::binary) << modefix::Text(ini);
    }
    std::strcpy(profile_.CurrentInfo().szProfileName, rootPath.c_str());
    ASSERT_EQ(profile_.ChangeModeProfile(0), 0x20000u);
  }

  // A page of `lines` lines of `lineBytes` bytes (1 bit per pixel) as the
  // current image, with a data block of `allocated` bytes (none for 0).
  void Page(std::uint32_t lines, std::uint32_t lineBytes, std::uint32_t allocated, int polarity = 0) {
    LIB_IMAGE& im = seq_->m_Image;
    seq_->FreeGlobal(&im.hImageData);
    im = LIB_IMAGE{};
    im.nImageComposition = LIB_COMP_BINARY;
    im.bPolarity = polarity;
    im.nXResolution = im.nYResolution = 200;
    im.nPixelsPerLine = static_cast<std::int32_t>(lineBytes * 8);
    im.nLines = static_cast<std::int32_t>(lines);
    im.nLineBoundary = 8;
    im.nBitsPerPixel = 1;
    im.nBytesPerLine = static_cast<std::int32_t>(lineBytes);
    im.dwDataSize = lines * lineBytes;
    if (allocated != 0) {
      im.hImageData = GlobalAlloc(GHND, allocated);
      im.dwCarried[0] = allocated;
    }
    process_.Image = im;
    process_.Image.hImageData = 0;
  }
  // A binary page of `lines` lines of 800 pixels (100 bytes) at 100 dpi as
  // the job's image.
  void JobPage(int lines) {
    LIB_IMAGE& im = process_.Image;
    im = LIB_IMAGE{};
    im.nImageComposition = LIB_COMP_BINARY;
    im.nXResolution = im.nYResolution = 100;
    im.nPixelsPerLine = 800;
    im.nLines = lines;
    im.nLineBoundary = 8;
    im.nBitsPerPixel = 1;
    im.nBytesPerLine = 100;
    im.dwDataSize = static_cast<std::uint32_t>(lines) * 100;
  }
  // The sheet the device measures: 800 pixels by `lines`.
  void Sheet(int lines) {
    fake_->paperSet = true;
    fake_->paper = SCN_PAPER_SIZE{};
    fake_->paper.Width.Whole = 800;
    fake_->paper.Length.Whole = lines;
  }
  struct Image {
    std::vector<int> set;               // the records of the scan table that ran
    std::vector<std::string> log;       // the device calls of the image's scan
    std::vector<std::int32_t> answers;  // of the scan's calls
    std::uint32_t rc = 0;               // the scan's last answer, then the delivery's
  };
  // One image: its scan to the end, then its DIB delivery; at most `most`
  // calls of each.
  Image Scan(CScanSequence* s, int* page, int* side, int most) {
    Image out;
    fake_->log.clear();
    SCN_PAPER_SIZE size{};
    int progress = 0;
    std::uint32_t rc = 0;
    int calls = 0;
    do {
      rc = s->GetImageSize(&size, &progress, page, side);
      out.answers.push_back(static_cast<std::int32_t>(rc));
      if (calls == 0 && s->m_pStepTable != nullptr) out.set = Codes(*s->m_pStepTable);
    } while (static_cast<std::int32_t>(rc) < 0 && ++calls < most);
    out.log = fake_->log;
    out.rc = rc;
    if (rc != 0) return out;
    HGLOBAL dib = 0;
    calls = 0;
    do rc = s->GetImageDIB(0x8000, &dib, &progress, page, side);
    while (static_cast<std::int32_t>(rc) < 0 && ++calls < most);
    if (dib != 0) GlobalFree(dib);
    out.rc = rc;
    return out;
  }
  void FillGlobal(HGLOBAL h, std::uint8_t byte) {
    ASSERT_EQ(seq_->FillGlobal(h, byte, 0, static_cast<std::uint32_t>(GlobalSize(h))), 0u);
  }
  void FreeGlobal(HGLOBAL& h) { seq_->FreeGlobal(&h); }
  std::vector<std::uint8_t> Bytes(HGLOBAL h) {
    std::vector<std::uint8_t> out(GlobalSize(h));
    if (auto* p = static_cast<std::uint8_t*>(GlobalLock(h))) {
      std::memcpy(out.data(), p, out.size());
      GlobalUnlock(h);
    }
    return out;
  }

  bool withArea_ = true;  // the mode file has window limits
  std::string root_;
  std::string scanctrl_;
  HMODULE module_ = nullptr;
  FakeModuleState* fake_ = nullptr;
  std::size_t live_ = 0;
  CIFLoader loader_;
  CLBLoader library_;
  CPFCControl profile_;
  SCN_PARAM scan_{};
  LIB_PARAM process_{};
  std::unique_ptr<TestSequence> seq_;
};

}  // namespace jobtest
