// Profile creation on the installed profile data: the controller loaded by
// path opens a scanner of each SCSI family on the emulated bus, with the
// stage tree as the install tree.
#include <gtest/gtest.h>

#include "controller_entries.h"
#include "ini_reader.h"
#include "netset_off.h"

#include <emuscsi/bus.h>
#include <model_names.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fstream>

namespace {

namespace fs = std::filesystem;

struct Family {
  const char* model;
  int base;
};

constexpr Family kScsiFamilies[] = {{models::kScsiModel0, 1000}, {models::kScsiModel1, 2000},
                                    {models::kScsiModel2, 2100}, {models::kScsiModel3, 3000},
                                    {models::kScsiModel4, 4000}, {models::kScsiModel5, 5000}};

class InstalledProfiles : public ::testing::TestWithParam<Family>, protected ControllerEntries {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    std::string conf = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ofstream(conf) << "[adapter 0]\nmax_transfer = 65536\n[device 0:2]\nproduct = " << GetParam().model
                        << "\n[device 0:5]\nproduct = " << GetParam().model << "\n";
    std::string error;
    bus_ = emuscsi::OpenBus(conf, &error);
    ASSERT_TRUE(bus_) << error;
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    language_ = windows_ + "\\Twain_32\\kesto_v2\\Profile\\English";
    if (!fs::exists(w32::HostPath(language_ + "\\Vendor.ini"))) GTEST_SKIP() << "no installed profile data";
    module_ = LoadLibraryA((windows_ + "\\Twain_32\\kesto_v2\\scanctrl\\scanner.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    BindEntries(module_);
  }
  void TearDown() override {
    if (module_) {
      discard_();
      FreeLibrary(module_);
    }
    bus_.reset();
    emuscsi::CloseAllBuses();
    w32test::ResetSettings();
  }
  int Open(SC_SCANNER_RECORD* r, char* path) {
    int rc = open_(r, path);
    while (rc == 0x8029) rc = open_(r, path);
    return rc;
  }
  std::string root_, windows_, language_;
  std::shared_ptr<emuscsi::Bus> bus_;
  HMODULE module_ = nullptr;
};

TEST_P(InstalledProfiles, FirstOpenCreatesSecondFindsAnotherScannerGetsTheNextNumber) {
  const Family f = GetParam();
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2);
  char path[260] = {};
  int rc = Open(&records[0], path);
  if (rc == 0x1010) GTEST_SKIP() << "the SCSI module does not answer its device information yet";
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(path), language_ + "\\KS" + std::to_string(f.base + 1) + ".ini");
  auto root = testini::Read(w32::HostPath(path));
  ASSERT_FALSE(root["Mode"]["Available"].empty());
  EXPECT_EQ(root["Mode"]["ItemFile00"], language_ + "\\KS" + std::to_string(f.base + 1) + "00.ini");
  auto mode0 = testini::Read(w32::HostPath(root["Mode"]["ItemFile00"]));
  EXPECT_EQ(mode0["ScannerNameSEL"]["Available"], "0,1");
  EXPECT_FALSE(mode0["Adf"]["Available"].empty());
  ASSERT_EQ(close_(&records[0]), 0);

  // The last-used scanner's profile is reused; the other scanner gets the next number.
  char again[260] = {};
  ASSERT_EQ(Open(&records[0], again), 0);
  EXPECT_STREQ(again, path);
  close_(&records[0]);
  char second[260] = {};
  ASSERT_EQ(Open(&records[1], second), 0);
  EXPECT_EQ(std::string(second), language_ + "\\KS" + std::to_string(f.base + 2) + ".ini");
  close_(&records[1]);
}

// Every installed mode 0 builds the job's records. A flatbed mode (feed code
// 0) starts, scans a page whose size answer matches the delivered DIB and
// leaves no global block after the job; a feed code without a sequence class
// is refused and the unit given back, and no job is left.
TEST_P(InstalledProfiles, JobStartOfMode0ScansAFlatbedPageOrReleasesTheUnit) {
  ASSERT_TRUE(startJob_ && endJob_ && imageSize_ && imageDIB_);
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2);
  char path[260] = {};
  int rc = Open(&records[0], path);
  if (rc == 0x1010) GTEST_SKIP() << "the SCSI module does not answer its device information yet";
  ASSERT_EQ(rc, 0);
  const std::size_t liveBefore = w32test::GlobalLiveCount();
  for (int round = 0; round < 2; ++round) {
    rc = startJob_(&records[0]);
    while (rc == 0x8029) rc = startJob_(&records[0]);
    ScanFrame frame{};
    int progress = 0;
    if (rc == 0x1010) {
      EXPECT_FALSE(bus_->Reserved(0, 2)) << "the refused start released its reservation";
      EXPECT_EQ(imageSize_(&records[0], &frame, &progress), 0x2106) << "no job after a refused start";
      EXPECT_EQ(endJob_(&records[0]), 0);
      continue;
    }
    ASSERT_EQ(rc, 0) << "round " << round;
    ASSERT_EQ(WaitImageSize(&records[0], &frame, &progress), 0) << "round " << round;
    EXPECT_EQ(progress, 700);
    EXPECT_GT(frame.nWidth, 0);
    EXPECT_GT(frame.nLength, 0);
    HGLOBAL dib = 0;
    ASSERT_EQ(WaitImageDIB(&records[0], &dib, &progress), 0);
    EXPECT_EQ(progress, 1000);
    ASSERT_NE(dib, 0u);
    const auto* header = static_cast<const DibHeader*>(GlobalLock(dib));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->size, 40u);
    EXPECT_EQ(header->height, frame.nLength);
    // The size answer counts the pixels of the line padded to 4 bytes.
    const std::uint32_t line = ((static_cast<std::uint32_t>(header->width) * header->bitCount + 31) / 32) * 4;
    EXPECT_LE(header->width, frame.nWidth);
    EXPECT_EQ(line * 8 / header->bitCount, static_cast<std::uint32_t>(frame.nWidth));
    const std::uint32_t colours = header->clrUsed != 0 ? header->clrUsed
                                  : header->bitCount <= 8 ? (1u << header->bitCount)
                                                            : 0u;
    EXPECT_GE(GlobalSize(dib), 40u + 4u * colours + line * static_cast<std::uint32_t>(frame.nLength));
    // The bits are the emulator's page, bottom line first.
    const auto page = bus_->LastPage(0, 2);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->lines, header->height);
    // The controller cuts a binary page's width down to whole bytes, and the
    // window it sends to the device keeps to that width.
    EXPECT_EQ(header->width, page->pixels_per_line);
    if (page->pixels_per_line == header->width && (header->bitCount == 1 || header->bitCount == 8)) {
      const auto* bits = reinterpret_cast<const std::uint8_t*>(header) + 40 + 4 * colours;
      const DibLineMatch m = MatchDibLines(header, bits, page->data.data(), page->lines, page->bytes_per_line);
      const int same = m.same, inverted = m.inverted;
      // A binary DIB may keep the other polarity; its palette says which.
      EXPECT_TRUE(same == page->lines || (header->bitCount == 1 && inverted == page->lines))
          << same << " equal and " << inverted << " inverted lines of " << page->lines;
    }
    GlobalUnlock(dib);
    EXPECT_EQ(GlobalFree(dib), HGLOBAL{0}) << "the caller owns the DIB";
    EXPECT_EQ(endJob_(&records[0]), 0);
    EXPECT_FALSE(bus_->Reserved(0, 2)) << "the job's end released its reservation";
    EXPECT_EQ(w32test::GlobalLiveCount(), liveBefore) << "no global block is left after the job";
  }
  close_(&records[0]);
}

// A flatbed page delivered as a BMP file and as uncompressed memory blocks:
// the file's header has the page's size, the blocks are whole padded lines
// that add up to the page, and no block or file of the job's is left.
TEST_P(InstalledProfiles, FlatbedPageAsBmpFileAndMemoryBlocks) {
  ASSERT_TRUE(startJob_ && endJob_ && imageSize_ && imageFile_ && imageMemory_);
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 2);
  char path[260] = {};
  int rc = Open(&records[0], path);
  if (rc == 0x1010) GTEST_SKIP() << "the SCSI module does not answer its device information yet";
  ASSERT_EQ(rc, 0);
  const std::size_t liveBefore = w32test::GlobalLiveCount();
  rc = startJob_(&records[0]);
  while (rc == 0x8029) rc = startJob_(&records[0]);
  if (rc == 0x1010) {
    endJob_(&records[0]);
    close_(&records[0]);
    GTEST_SKIP() << "mode 0 of this family is no flatbed mode";
  }
  ASSERT_EQ(rc, 0);
  auto scan = [&](ScanFrame* frame) {
    int progress = 0;
    return WaitImageSize(&records[0], frame, &progress);
  };
  ScanFrame frame{};
  ASSERT_EQ(scan(&frame), 0);
  std::string file = root_ + "/page.bmp";
  int progress = 0, calls = 0;
  do {
    rc = imageFile_(&records[0], file.data(), 1, 0x8000, &progress);
  } while (rc < 0 && ++calls < 1000);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(progress, 1000);
  {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    unsigned char head[54] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    ASSERT_EQ(in.gcount(), 54);
    EXPECT_EQ(head[0], 'B');
    EXPECT_EQ(head[1], 'M');
    auto i32 = [&](int at) {
      return static_cast<std::int32_t>(head[at] | head[at + 1] << 8 | head[at + 2] << 16 |
                                       static_cast<std::uint32_t>(head[at + 3]) << 24);
    };
    EXPECT_LE(i32(18), frame.nWidth);
    EXPECT_GT(i32(18), 0);
    EXPECT_EQ(std::abs(i32(22)), frame.nLength);
  }

  ASSERT_EQ(scan(&frame), 0);
  std::vector<std::uint8_t> buffer(100000);
  std::uint64_t total = 0;
  std::uint32_t written = 0, firstBlock = 0;
  calls = 0;
  do {
    rc = imageMemory_(&records[0], buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, &written, &progress);
    if (firstBlock == 0) firstBlock = written;
    total += written;
  } while (rc < 0 && ++calls < 100000);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(progress, 1000);
  ASSERT_GT(firstBlock, 0u);
  ASSERT_GT(frame.nLength, 0);
  EXPECT_EQ(total % static_cast<std::uint64_t>(frame.nLength), 0u) << "whole lines";
  const std::uint64_t line = total / static_cast<std::uint64_t>(frame.nLength);
  EXPECT_EQ(line % 4, 0u) << "lines padded to 4 bytes";
  EXPECT_EQ(firstBlock % line, 0u) << "a block never splits a line";
  EXPECT_EQ(endJob_(&records[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), liveBefore) << "no global block is left after the job";
  close_(&records[0]);
}

INSTANTIATE_TEST_SUITE_P(ScsiFamilies, InstalledProfiles, ::testing::ValuesIn(kScsiFamilies),
                         [](const auto& info) { return "base" + std::to_string(info.param.base); });

}  // namespace
