// The built "Network.so" through its if* exports, against the emulated
// network scanners in the case's own namespace: the whole open, page and
// close sequence in every compression, the identity check, wait mode, the
// tables, the two device classes, block sizes, the trace and device faults.

#include "net_module_fixture.h"

#include "device_report.h"

#include <win32/files.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace nettest {
namespace {

DWORD Code(DWORD word) { return word & 0xFFFF; }

// Mean absolute difference of two byte runs of the same size.
double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

using NetModule = NetModuleTest;

// The page arrives as the emulator sent it, whatever the compression: the
// same bytes for lossless coding, within JPEG's error for JPEG.
TEST_F(NetModule, WholePageInEveryCompression) {
  const struct Case {
    const char* name;
    int composition;
    int type;      // the device's compression type
    int width;
    bool lossy;
  } cases[] = {
      {"uncompressed line art", 0, 1, 800, false}, {"uncompressed grey", 2, 1, 800, false},
      {"uncompressed colour", 5, 1, 400, false},   {"MH", 0, 2, 800, false},
      {"raw on the compressed path", 0, 3, 800, false}, {"MR", 0, 4, 800, false},
      {"MMR", 0, 5, 800, false},                   {"JPEG grey", 2, 7, 800, true},
      {"JPEG colour", 5, 7, 400, true},
  };
  InitAndBrowse();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool bilevel = c.composition == 0;
    Compression(kDeviceA, bilevel ? c.type : 1, bilevel ? 1 : c.type);
    const std::size_t before = peer.Pages(kDeviceA).size();
    ASSERT_EQ(OpenWithWindow(&A(), Window(c.composition, c.width, 600)), kOk);
    const DWORD bpl = BytesPerLine(c.composition, c.width);
    DWORD last = 0;
    const auto page = ReadPage(&A(), bpl, 64, &last);
    EXPECT_EQ(last, 0x68005u);
    const auto sent = peer.Pages(kDeviceA);
    ASSERT_EQ(sent.size(), before + 1);
    const emunet::SentPage& s = sent.back();
    EXPECT_EQ(s.page.bytes_per_line, static_cast<int>(bpl));
    // The window asked the device for the coding of the type.
    const int byte32 = c.type == 2 ? 1 : c.type == 3 ? 0x80 : c.type == 4 ? 2 : c.type == 5 ? 3 : c.type == 7 ? 4 : 0;
    EXPECT_EQ(s.compression, byte32);
    if (byte32 != 0 && byte32 != 0x80) {
      EXPECT_LT(s.stream.size(), s.page.data.size());
    }
    if (c.lossy) {
      EXPECT_EQ(page.size(), s.page.data.size());
      EXPECT_LT(MeanDifference(page, s.page.data), 4.0);
    } else {
      EXPECT_EQ(page, s.page.data);
    }
    EXPECT_EQ(x.stop_image(&A()), kOk);
    EXPECT_EQ(x.release(&A()), kOk);
    EXPECT_EQ(x.close(&A()), kOk);
  }
  EXPECT_EQ(x.discard(), kOk);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

// Fax data of a window that is not a whole number of bytes wide: the device
// codes whole bytes (the header says 1,696 of 1,701 pixels), the lines come
// out in the window's layout with the missing column white. A padded JPEG
// image is cut to the window.
TEST_F(NetModule, DecodedPagesFitTheWindow) {
  InitAndBrowse();
  Compression(kDeviceA, 2, 7);
  ASSERT_EQ(OpenWithWindow(&A(), Window(0, 1701, 300, 200)), kOk);
  DWORD last = 0;
  auto page = ReadPage(&A(), 213, 20, &last);
  EXPECT_EQ(last, 0x68005u);
  auto sent = peer.Pages(kDeviceA).back();
  ASSERT_EQ(page.size(), 213u * 300);
  for (int y = 0; y < 300; ++y) {
    const std::uint8_t* got = page.data() + y * 213;
    const std::uint8_t* want = sent.page.data.data() + y * sent.page.bytes_per_line;
    ASSERT_TRUE(std::equal(got, got + 212, want)) << "line " << y;
    ASSERT_EQ(got[212], 0) << "line " << y;
  }
  EXPECT_EQ(x.stop_image(&A()), kOk);

  emunet::ScannerConfig padded = peer.Scanner(kDeviceA);
  padded.jpeg_pad = true;
  peer.SetScanner(kDeviceA, padded);
  window_ = Window(2, 1700, 338, 200);
  ASSERT_EQ(x.set_window(&A(), 1, &window_), kOk);
  page = ReadPage(&A(), 1700, 10, &last);
  EXPECT_EQ(last, 0x68005u);
  sent = peer.Pages(kDeviceA).back();
  EXPECT_EQ(page.size(), 1700u * 338);
  EXPECT_LT(MeanDifference(page, sent.page.data), 4.0);
  EXPECT_EQ(x.release(&A()), kOk);
}

// The Part's page of 10,000 bytes in blocks of 4,096 (lines of 1,024), and a
// page of 100-byte lines read one line per call.
TEST_F(NetModule, BlocksOfThePage) {
  InitAndBrowse();
  ASSERT_EQ(OpenWithWindow(&A(), Window(2, 1000, 10)), kOk);
  std::vector<DWORD> sizes;
  DWORD last = 0;
  auto page = ReadPage(&A(), 1024, 4, &last, &sizes);
  EXPECT_EQ(sizes, (std::vector<DWORD>{4096, 4096, 1808}));
  EXPECT_EQ(last, 0x68005u);
  EXPECT_EQ(page, peer.Pages(kDeviceA).back().page.data);

  window_ = Window(2, 100, 97);
  ASSERT_EQ(x.set_window(&A(), 1, &window_), kOk);
  sizes.clear();
  page = ReadPage(&A(), 100, 1, &last, &sizes);
  EXPECT_EQ(last, 0x68005u);
  EXPECT_EQ(page, peer.Pages(kDeviceA).back().page.data);
  EXPECT_EQ(sizes.size(), 97u);
  for (DWORD n : sizes) EXPECT_EQ(n, 100u);
  // No READ of zero bytes, and none while the carry alone filled a block.
  std::size_t reads = 0;
  for (const auto& c : peer.Commands(kDeviceA)) {
    if (c.cdb[0] != 0x28 || c.cdb[2] != 0) continue;
    ++reads;
    EXPECT_NE((c.cdb[6] << 16) | (c.cdb[7] << 8) | c.cdb[8], 0);
  }
  EXPECT_LT(reads, 97u + 10u);
  // A block without a whole line.
  char one[10];
  DWORD got = 5;
  EXPECT_EQ(x.get_image(&A(), sizeof one, one, &got, 100), 0x62401u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(x.release(&A()), kOk);
}

// The device information through the exports equals what an independent
// reading of the device's objects file gives (the compression bits from the
// table the fixture set: types 1, 2, 3, 4, 5, 7), for both classes; the
// tables are the device's.
TEST_F(NetModule, DeviceInformationAsTheObjectsFileSays) {
  InitAndBrowse();
  for (const auto& [info, model] : {std::pair{&A(), "KSN-6600"}, std::pair{&B(), "KSN-7700"}}) {
    SCOPED_TRACE(model);
    devreport::Report r = devreport::NetworkReport(std::string(KESTO_PROFILE_DEVICES) + "/" + model + ".snmp");
    r.spec.nCompress = 0x1 | 0x8 | 0x2 | 0x4 | 0x10;
    std::memcpy(r.spec.szVenderID, r.info.szInsideVenderID, sizeof r.spec.szVenderID);
    std::memcpy(r.spec.szProductID, r.info.szInsideProductName, sizeof r.spec.szProductID);
    ASSERT_EQ(x.open(info), kOk);
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    ASSERT_EQ(x.information(info, &spec, &gamma, &dither), kOk);
    EXPECT_EQ(std::string(info->szVersionInfo, strnlen(info->szVersionInfo, 32)),
              std::string(spec.szProductRevisionLevel, strnlen(spec.szProductRevisionLevel, 8)));
    std::memset(spec.szProductRevisionLevel, 0, sizeof spec.szProductRevisionLevel);
    EXPECT_EQ(std::memcmp(&spec, &r.spec, sizeof spec), 0);
    EXPECT_EQ(spec.nAdfID, r.spec.nAdfID);
    EXPECT_EQ(spec.nImageComposition, r.spec.nImageComposition);
    EXPECT_EQ(spec.nIpuProcessing, r.spec.nIpuProcessing);
    EXPECT_EQ(spec.nCompress, r.spec.nCompress);
    ASSERT_EQ(gamma.nGammaCount, static_cast<int>(r.gamma.size()));
    for (int i = 0; i < gamma.nGammaCount; ++i) {
      const SCN_GAMMA_DATA& g = gamma.GammaData[i];
      EXPECT_EQ(g.nGammaID, r.gamma[i][0]);
      EXPECT_EQ(g.GlayBit, r.gamma[i][1]);
      const auto* p = static_cast<const std::uint8_t*>(GlobalLock(g.GammaData));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(std::equal(r.gamma[i].begin() + 2, r.gamma[i].end(), p));
      GlobalUnlock(g.GammaData);
    }
    ASSERT_EQ(dither.nDitherCount, static_cast<int>(r.dither.size()));
    for (int i = 0; i < dither.nDitherCount; ++i) {
      const SCN_DITHER_DATA& d = dither.DitherData[i];
      EXPECT_EQ(d.nRow, r.dither[i][0]);
      EXPECT_EQ(d.nColumn, r.dither[i][1]);
      const auto* p = static_cast<const std::uint8_t*>(GlobalLock(d.DitherData));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(std::equal(r.dither[i].begin() + 2, r.dither[i].end(), p));
      GlobalUnlock(d.DitherData);
    }
    FreeTables(gamma, dither);
    EXPECT_EQ(x.close(info), kOk);
  }
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

// A compressed page that arrives in 3 READs: the calls answer 0x8FF2, 0x8FF2
// and then 0 with the first block of pixels.
TEST_F(NetModule, CompressedPageInThreeReads) {
  InitAndBrowse();
  Compression(kDeviceA, 5, 1);
  ASSERT_EQ(OpenWithWindow(&A(), Window(0, 1600, 2000, 200)), kOk);
  DWORD last = 0;
  const auto whole = ReadPage(&A(), 200, 100, &last);  // learn the coded size
  ASSERT_EQ(last, 0x68005u);
  const std::size_t coded = peer.Pages(kDeviceA).back().stream.size();
  ASSERT_GT(coded, 2048u);
  const DWORD per_read = static_cast<DWORD>((coded + 2) / 3 + 1023) / 1024 * 1024;
  ASSERT_EQ((coded + per_read - 1) / per_read, 3u) << coded;
  peer.ClearCommands(kDeviceA);
  std::vector<char> buffer(per_read);
  std::vector<DWORD> answers;
  DWORD got = 0;
  for (int i = 0; i < 3; ++i) answers.push_back(x.get_image(&A(), per_read, buffer.data(), &got, 1024));
  EXPECT_EQ(answers, (std::vector<DWORD>{0x68FF2, 0x68FF2, kOk}));
  EXPECT_EQ(got, per_read);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), whole.begin()));
  int reads = 0;
  for (const auto& c : peer.Commands(kDeviceA)) reads += c.cdb[0] == 0x28 && c.cdb[2] == 0;
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(x.stop_image(&A()), kOk);
  EXPECT_EQ(x.release(&A()), kOk);
}

// The module's identity table, and a re-browse that puts B at A's index.
TEST_F(NetModule, IdentityCheck) {
  ASSERT_EQ(x.init(), kOk);
  SCN_INFO none{};
  EXPECT_EQ(x.unit_status(&none), 0x62807u);  // nothing open
  Browse();
  ASSERT_EQ(found_, 2);
  EXPECT_EQ(std::string(A().szInterfaceId), "Alpha");
  EXPECT_EQ(A().nIOType, 2);
  EXPECT_EQ(static_cast<DWORD>(A().nInterfaceID), 0x7F000002u);
  EXPECT_EQ(std::string(A().szInsideProductName), "KSN-6600");
  EXPECT_EQ(std::string(B().szInsideProductName), "KSN-7700");
  EXPECT_EQ(B().nBrowsID, 1);

  SCN_INFO wrong_name = A();
  std::strcpy(wrong_name.szInsideProductName, "KSN-7700");
  EXPECT_EQ(x.open(&wrong_name), 0x62805u);
  ASSERT_EQ(x.open(&A()), kOk);
  char buffer[64] = {};
  EXPECT_EQ(x.sensor_data(&A(), buffer), 0x61010u);
  EXPECT_EQ(x.get_maintenance(&A(), buffer), 0x61010u);
  EXPECT_EQ(x.sensor_data(&B(), buffer), 0x62807u);
  EXPECT_EQ(x.close(&B()), 0x62806u);
  EXPECT_EQ(x.unit_status(&A()), kOk);  // still open

  // B now stands at A's index: A's calls still reach A, B's are refused.
  const SCN_INFO a = A(), b = B();
  Hosts({kDeviceB});
  Browse();
  ASSERT_EQ(found_, 1);
  EXPECT_EQ(static_cast<DWORD>(list_[0].nInterfaceID), 0x7F000003u);
  SCN_INFO a_copy = a, b_copy = b;
  const int before = agent.Requests(kDeviceA);
  EXPECT_EQ(x.unit_status(&a_copy), kOk);
  EXPECT_GT(agent.Requests(kDeviceA), before);
  EXPECT_EQ(x.unit_status(&b_copy), 0x62807u);
  EXPECT_EQ(x.reserve(&b_copy), 0x62807u);
  EXPECT_EQ(peer.Sessions(kDeviceB), 0);
  EXPECT_EQ(x.close(&b_copy), 0x62806u);
  EXPECT_EQ(x.close(&a_copy), kOk);
  EXPECT_EQ(x.unit_status(&a_copy), 0x62807u);

  // Room 0 delivers nothing.
  int found = -1;
  SCN_INFO small[1]{};
  EXPECT_EQ(Code(x.browse(small, 0, &found)), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(small[0].nIOType, 0);
}

// Wait mode: the SCAN stays pending on the device; each poll answers 0x8FF2
// until it is released, then the page comes.
TEST_F(NetModule, WaitModePollsUntilTheScanIsReleased) {
  InitAndBrowse();
  emunet::ScannerConfig s = peer.Scanner(kDeviceA);
  s.hold_scans = 1;
  peer.SetScanner(kDeviceA, s);
  ASSERT_EQ(OpenWithWindow(&A(), Window(0, 800, 200)), kOk);
  EXPECT_EQ(x.wait_mode(&A(), 1), kOk);
  EXPECT_EQ(peer.ModePages(kDeviceA)[0x2B][2], 1);
  std::vector<char> buffer(100 * 20);
  DWORD got = 0;
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(x.get_image(&A(), static_cast<DWORD>(buffer.size()), buffer.data(), &got, 100), 0x68FF2u) << poll;
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(peer.HeldScans(kDeviceA), 1);
  peer.ReleaseScan(kDeviceA);
  DWORD last = 0;
  const auto page = ReadPage(&A(), 100, 20, &last);
  EXPECT_EQ(last, 0x68005u);
  EXPECT_EQ(page, peer.Pages(kDeviceA).back().page.data);
  EXPECT_EQ(x.release(&A()), kOk);
}

TEST_F(NetModule, StopInWaitModeSendsNothingAndEndsTheShell) {
  InitAndBrowse();
  ASSERT_EQ(OpenWithWindow(&A(), Window(0, 800, 200)), kOk);
  EXPECT_EQ(x.wait_mode(&A(), 1), kOk);
  const std::size_t sent = peer.Commands(kDeviceA).size();
  EXPECT_EQ(x.stop_image(&A()), kOk);
  EXPECT_EQ(peer.Commands(kDeviceA).size(), sent);
  SCN_FEED_STATUS f{};
  EXPECT_EQ(x.adf_status(&A(), &f), 0x62823u);  // the shell is closed
  EXPECT_EQ(f.nPaperExistance, -1);
  EXPECT_EQ(f.nDocOnContact, -1);
}

// The tables over the session: read as the device holds them, written back,
// and nothing sent for an empty one.
TEST_F(NetModule, GammaAndDitherRoundTrips) {
  InitAndBrowse();
  ASSERT_EQ(x.open(&A()), kOk);
  ASSERT_EQ(x.reserve(&A()), kOk);
  SCN_GAMMA_DATA g{};
  ASSERT_EQ(x.get_gamma(&A(), 2, &g), kOk);
  const auto held = peer.GammaTable(kDeviceA, 2);
  EXPECT_EQ(g.nGammaID, held[0]);
  EXPECT_EQ(g.GlayBit, held[1]);
  ASSERT_NE(g.GammaData, 0u);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(g.GammaData));
  EXPECT_TRUE(std::equal(p, p + 256, held.begin() + 2));
  for (int i = 0; i < 256; ++i) p[i] = static_cast<std::uint8_t>(255 - i);
  GlobalUnlock(g.GammaData);
  ASSERT_EQ(x.set_gamma(&A(), 3, &g), kOk);
  const auto written = peer.GammaTable(kDeviceA, 3);
  ASSERT_EQ(written.size(), 258u);
  EXPECT_EQ(written[1], g.GlayBit);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(written[2 + i], 255 - i);
  GlobalFree(g.GammaData);

  SCN_DITHER_DATA d{};
  ASSERT_EQ(x.get_dither(&A(), 4, &d), kOk);
  const auto pattern = peer.DitherTable(kDeviceA, 4);
  EXPECT_EQ(d.nRow, pattern[0]);
  EXPECT_EQ(d.nColumn, pattern[1]);
  ASSERT_NE(d.DitherData, 0u);
  p = static_cast<std::uint8_t*>(GlobalLock(d.DitherData));
  EXPECT_TRUE(std::equal(p, p + d.nRow * d.nColumn, pattern.begin() + 2));
  p[0] ^= 0xFF;
  const std::uint8_t changed = p[0];
  GlobalUnlock(d.DitherData);
  ASSERT_EQ(x.set_dither(&A(), 7, &d), kOk);
  EXPECT_EQ(peer.DitherTable(kDeviceA, 7)[2], changed);
  GlobalFree(d.DitherData);

  const std::size_t before = peer.Commands(kDeviceA).size();
  SCN_GAMMA_DATA no_bits{};
  no_bits.GlayBit = 0;
  EXPECT_EQ(x.set_gamma(&A(), 1, &no_bits), kOk);
  SCN_DITHER_DATA empty{};
  empty.nRow = 4;
  empty.nColumn = 0;
  EXPECT_EQ(x.set_dither(&A(), 1, &empty), kOk);
  EXPECT_EQ(peer.Commands(kDeviceA).size(), before);
  SCN_DITHER_DATA no_handle{};
  no_handle.nRow = no_handle.nColumn = 2;
  EXPECT_EQ(x.set_dither(&A(), 1, &no_handle), 0x61020u);
  EXPECT_EQ(x.release(&A()), kOk);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

// The two classes: the contact-glass bit, the centring on the feeder, and
// the extra trace line of the compressed read.
TEST_F(NetModule, TheTwoDeviceClasses) {
  WriteCtl("[NetworkCtlUse]\nUseFlag=1\n[NetworkCtlLog]\nImage=1\n");
  InitAndBrowse();
  for (const char* address : {kDeviceA, kDeviceB}) {
    emunet::ScannerConfig s = peer.Scanner(address);
    s.paper_width = 1654;
    s.paper_x_offset = 7;
    s.feeder.assign(1, emuscsi::Sheet{});
    peer.SetScanner(address, s);
  }
  struct Row {
    SCN_INFO* info;
    int doc_on_contact;
    int x_offset;
  } rows[] = {{&A(), 1, 7}, {&B(), -1, 342}};
  for (const Row& r : rows) {
    ASSERT_EQ(x.open(r.info), kOk);
    ASSERT_EQ(x.reserve(r.info), kOk);
    SCN_FEED_STATUS f{};
    ASSERT_EQ(x.adf_status(r.info, &f), kOk);
    EXPECT_EQ(f.nPaperExistance, 1);
    EXPECT_EQ(f.nRegistExistance, 1);
    EXPECT_EQ(f.nPaperJam, 0);
    EXPECT_EQ(f.nDocOnContact, r.doc_on_contact);
    SCN_ADF_MOTION adf{};
    adf.nADFControl = 1;
    EXPECT_EQ(x.adf_mode(r.info, &adf), kOk);
    EXPECT_EQ(peer.ModePages(r.info == &A() ? kDeviceA : kDeviceB)[0x26][2], 1);
    window_ = Window(0, 1600, 100, 200);
    ASSERT_EQ(x.set_window(r.info, 1, &window_), kOk);
    EXPECT_EQ(x.detect_width(r.info), 0x688CFu);  // the width came as it is
    SCN_PAPER_SIZE size{};
    EXPECT_EQ(x.paper_size(r.info, &size), 0x688CFu);
    EXPECT_EQ(size.Width.Whole, 1654);
    EXPECT_EQ(size.XOffset.Whole, r.x_offset);
    EXPECT_EQ(size.nUnit, 2);
    EXPECT_EQ(size.nBasicXResolution, 200);
    EXPECT_EQ(x.release(r.info), kOk);
    EXPECT_EQ(x.close(r.info), kOk);
  }
  // A compressed page on each: only class B writes its hand-out line.
  const std::string log = NetLogPathOf();
  for (SCN_INFO* info : {&A(), &B()}) {
    const std::string address = info == &A() ? kDeviceA : kDeviceB;
    Compression(address, 5, 1);
    std::filesystem::remove(HostOf(log));
    ASSERT_EQ(OpenWithWindow(info, Window(0, 800, 100)), kOk);
    DWORD last = 0;
    ReadPage(info, 100, 100, &last);
    EXPECT_EQ(last, 0x68005u);
    const bool line = ReadFile(log).find("nRestDeCompress") != std::string::npos;
    EXPECT_EQ(line, info == &B()) << address;
    EXPECT_EQ(x.release(info), kOk);
    EXPECT_EQ(x.close(info), kOk);
  }
}

// Banners and result lines are written with the Interface switch off; the
// record dumps only with it on.
TEST_F(NetModule, TraceWithAndWithoutTheInterfaceSwitch) {
  for (int interface : {0, 1}) {
    SCOPED_TRACE(interface);
    WriteCtl("[NetworkCtlUse]\nUseFlag=1\n[NetworkCtlLog]\nInterface=" + std::to_string(interface) + "\n");
    std::filesystem::remove(HostOf(NetLogPathOf()));
    InitAndBrowse();
    ASSERT_EQ(x.open(&A()), kOk);
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    ASSERT_EQ(x.information(&A(), &spec, &gamma, &dither), kOk);
    FreeTables(gamma, dither);
    EXPECT_EQ(std::string(spec.szProductID, 8), "KSN-6600");
    EXPECT_EQ(x.close(&A()), kOk);
    EXPECT_EQ(x.discard(), kOk);
    const std::string log = ReadFile(NetLogPathOf());
    EXPECT_NE(log.find("GetInfomation-Start"), std::string::npos);
    EXPECT_NE(log.find("GetInfomation-Result"), std::string::npos);
    EXPECT_NE(log.find("Browse-Result"), std::string::npos);
    EXPECT_NE(log.find("nRc = 0x00060000"), std::string::npos);
    EXPECT_EQ(log.find("[[SCN_SPEC]]") != std::string::npos, interface == 1);
    EXPECT_EQ(log.find("[[SCN_INFO]]") != std::string::npos, interface == 1);
  }
}

// Device faults mid-page end with a code, never a hang; the failure holds
// until the page is stopped. An announced page beyond what the window can
// hold is refused before anything is allocated.
TEST_F(NetModule, DeviceFaultsEndThePage) {
  w32test::SetSetting("net_command_wait_ms", "300");
  InitAndBrowse();
  const struct {
    emunet::ScannerConfig::Fault fault;
    int type;
  } cases[] = {{emunet::ScannerConfig::Fault::reset, 1},   {emunet::ScannerConfig::Fault::silent, 1},
               {emunet::ScannerConfig::Fault::garbage, 1}, {emunet::ScannerConfig::Fault::reset, 5},
               {emunet::ScannerConfig::Fault::garbage, 5}, {emunet::ScannerConfig::Fault::trickle, 1},
               {emunet::ScannerConfig::Fault::trickle, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault) * 10 + c.type);
    Compression(kDeviceA, c.type, 1);
    emunet::ScannerConfig s = peer.Scanner(kDeviceA);
    s.fault = c.fault;
    // A byte every 20 ms: faster than any wait, so only a deadline for the
    // whole receive ends it (the rest of the answer would take seconds).
    // The trickle runs on the manual clock, which moves 100 ms with every
    // byte: the 300 ms wait is used up long before the answer is.
    const bool trickle = c.fault == emunet::ScannerConfig::Fault::trickle;
    s.trickle_ms = 20;
    s.trickled = nullptr;
    if (trickle) s.trickled = [] { w32test::AdvanceClock(100); };
    peer.SetScanner(kDeviceA, s);
    ASSERT_EQ(OpenWithWindow(&A(), Window(0, 800, 400)), kOk);
    DWORD last = 0;
    if (trickle) w32test::UseManualClock(1000, false);
    ReadPage(&A(), 100, 10, &last);
    w32test::UseRealClock();
    EXPECT_NE(Code(last), 0u);
    EXPECT_NE(Code(last), 0x8005u);
    EXPECT_EQ(last >> 16, 6u);
    if (trickle) {
      EXPECT_EQ(Code(last), 0x2810u) << "the receive's wait is used up";
    }
    char buffer[1000];
    DWORD got = 9;
    EXPECT_NE(Code(x.get_image(&A(), sizeof buffer, buffer, &got, 100)), 0u);
    EXPECT_EQ(got, 0u);
    x.stop_image(&A());
    x.release(&A());
    EXPECT_EQ(x.close(&A()), kOk);
  }
  emunet::ScannerConfig s = peer.Scanner(kDeviceA);
  s.fault = emunet::ScannerConfig::Fault::none;
  s.announce_extra = 100000000;
  peer.SetScanner(kDeviceA, s);
  Compression(kDeviceA, 1, 1);
  ASSERT_EQ(OpenWithWindow(&A(), Window(0, 800, 400)), kOk);
  const std::size_t live = w32test::GlobalLiveCount();
  char buffer[1000];
  DWORD got = 9;
  EXPECT_EQ(x.get_image(&A(), sizeof buffer, buffer, &got, 100), 0x62820u);
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
  EXPECT_EQ(x.get_image(&A(), sizeof buffer, buffer, &got, 100), 0x62820u);  // held
  EXPECT_EQ(x.release(&A()), kOk);

  // A buffer status of 5 bytes with GOOD lacks the count of the page's
  // bytes: a device error, not an empty page.
  s.announce_extra = 0;
  s.buffer_status_bytes = 5;
  peer.SetScanner(kDeviceA, s);
  ASSERT_EQ(OpenWithWindow(&A(), Window(0, 800, 400)), kOk);
  got = 9;
  EXPECT_EQ(x.get_image(&A(), sizeof buffer, buffer, &got, 100), 0x62820u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(x.release(&A()), kOk);
}

// Each fault of the decompression library gives its code; the failure holds
// until the page is stopped, and no block is left behind.
struct KitCase {
  const char* variant;
  int type;       // the device's compression type
  DWORD expected;
};

class DecompressionKit : public NetModuleTest, public ::testing::WithParamInterface<KitCase> {
 protected:
  void BeforeSeeding() override {
    namespace fs = std::filesystem;
    const fs::path tree = fs::path(root) / "install";
    fs::create_directories(tree / "lib");
    fs::create_symlink(fs::path(KESTO_PIXUNPACK_TEST_KITS) / GetParam().variant / "pixunpack.so",
                       tree / "lib" / "pixunpack.so");
    fs::create_directory_symlink(fs::path(std::getenv("KESTO_STAGE")) / "windows", tree / "windows");
    w32test::SetSetting("install_dir", tree.string());
  }
};

TEST_P(DecompressionKit, GivesItsCode) {
  const KitCase& c = GetParam();
  InitAndBrowse();
  const bool jpeg = c.type == 7;
  Compression(kDeviceA, jpeg ? 1 : c.type, jpeg ? 7 : 1);
  ASSERT_EQ(OpenWithWindow(&A(), Window(jpeg ? 2 : 0, 800, 100)), kOk);
  const DWORD bpl = jpeg ? 800 : 100;
  DWORD last = 0;
  const auto page = ReadPage(&A(), bpl, 100, &last);
  EXPECT_EQ(last, c.expected);
  if (c.expected == 0x68005u) {
    EXPECT_EQ(page.size(), bpl * 100);
  } else {
    std::vector<char> buffer(bpl);
    DWORD got = 9;
    const std::size_t reads = peer.Commands(kDeviceA).size();
    EXPECT_EQ(x.get_image(&A(), bpl, buffer.data(), &got, bpl), c.expected);
    EXPECT_EQ(peer.Commands(kDeviceA).size(), reads);
  }
  EXPECT_EQ(x.stop_image(&A()), kOk);
  EXPECT_EQ(x.release(&A()), kOk);
  EXPECT_EQ(x.close(&A()), kOk);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

INSTANTIATE_TEST_SUITE_P(Variants, DecompressionKit,
                         ::testing::Values(KitCase{"notlib", 5, 0x61030}, KitCase{"omit_mload", 5, 0x61FFF},
                                           KitCase{"omit_mode", 7, 0x61FFF}, KitCase{"omit_mode", 5, 0x68005},
                                           KitCase{"fail_decode", 5, 0x6280C}, KitCase{"fail_memory", 2, 0x61020},
                                           KitCase{"fail_mode", 7, 0x6280C}, KitCase{"omit_lasterror", 4, 0x68005}),
                         [](const auto& info) {
                           return std::string(info.param.variant) + "_" + std::to_string(info.param.type);
                         });

}  // namespace
}  // namespace nettest
