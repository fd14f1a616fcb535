// Device information over SNMP against the emulated devices' agent in the
// case's own namespace: the capability record, the capability tables, the
// gamma tables and dither patterns, the scan status and the compression
// setting. Expectations come from the device's objects file, read here.

#include "net_fixture.h"
#include "snmp.h"

#include "emunet/agent.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <scn_records.h>
#include <win32/memory.h>
#include <win32/testing.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <net/winsock.h>

namespace {

// Queries a CSnmpBrowser over SNMP for one emulated device and compares its answers with
// expectations worked out separately from the device's objects file. The fixture reads that file
// twice, once into the agent that answers the queries and once into a map the tests look values up
// in. Tests then change single objects or faults on the running agent, while the map keeps the
// file's values. A successful device query hands over global memory blocks that the test must
// free, so live block counts are taken before and after.
const std::string kDevices = KESTO_PROFILE_DEVICES;
constexpr const char* kDevice = "127.0.0.2";

// "key = value" lines of a <model>.snmp file.
std::map<std::string, std::string> ReadObjects(const std::string& path) {
  // Splits at the first " = ", so a value may itself contain that text. Lines without the
  // separator are dropped and a repeated key keeps its last value. A file that cannot be opened
  // gives an empty map, which SetUp turns into a failure.
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find(" = ");
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return out;
}

// "2,3,5" gives {2, 3, 5} and empty text gives an empty list. An item that does not start with a
// number makes std::stoul throw, which fails the test.
std::vector<std::uint32_t> Numbers(const std::string& text) {
  std::vector<std::uint32_t> v;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, ',')) v.push_back(static_cast<std::uint32_t>(std::stoul(item)));
  return v;
}

// "a,b,c: 00 01 ..." -> the numbers before the colon and the bytes after it.
void TableRow(const std::string& text, std::vector<std::uint32_t>* head, std::string* bytes) {
  const auto colon = text.find(':');
  *head = Numbers(text.substr(0, colon));
  bytes->clear();
  std::stringstream s(text.substr(colon + 1));
  std::string hex;
  while (s >> hex) bytes->push_back(static_cast<char>(std::stoul(hex, nullptr, 16)));
}

// Gives the column's OID as text; callers append ".2" and the like to address one row. An unknown
// name is recorded as a failure but does not stop the test.
std::string Column(const char* name) {
  emunet::Oid oid;
  EXPECT_TRUE(emunet::ObjectId(name, &oid)) << name;
  return emunet::OidText(oid);
}

// Copies as many bytes as GlobalSize reports, zeros included, so comparing the result checks the
// block's size as well as its content. A null handle gives an empty string.
std::string BlockBytes(SCN_HANDLE h) {
  if (!h) return {};
  const auto n = GlobalSize(h);
  auto* p = static_cast<const char*>(GlobalLock(h));
  std::string s(p, n);
  GlobalUnlock(h);
  return s;
}

// The four records one GetDeviceInfo call fills. They start zeroed, so Empty can tell whether a
// failed query left anything behind.
struct Records {
  SCN_SPEC spec{};
  SCN_GAMMA gamma{};
  SCN_DITHER dither{};
  NET_COMPRESSION_INFO compression{};
  // Gamma and dither tables own global blocks. Clearing the handle after the free means a second
  // call finds nothing left to release.
  void Free() {
    for (auto& g : gamma.GammaData)
      if (g.GammaData) GlobalFree(g.GammaData), g.GammaData = 0;
    for (auto& d : dither.DitherData)
      if (d.DitherData) GlobalFree(d.DitherData), d.DitherData = 0;
  }
  // Compares raw bytes, so a leftover count or handle shows up as well as a leftover value.
  bool Empty() const {
    static const Records zero{};
    return std::memcmp(&spec, &zero.spec, sizeof spec) == 0 && std::memcmp(&gamma, &zero.gamma, sizeof gamma) == 0 &&
           std::memcmp(&dither, &zero.dither, sizeof dither) == 0 &&
           std::memcmp(&compression, &zero.compression, sizeof compression) == 0;
  }
};

class DeviceInfoTest : public nettest::SocketTest {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    SocketTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it has to
    // be checked here before the agent is set up.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    w32test::SetSetting("net_snmp_wait_ms", "3000");
    // The same file goes to the agent below; the expectations therefore follow the profile when it
    // is edited.
    objects = ReadObjects(kDevices + "/KSN-6600.snmp");
    ASSERT_FALSE(objects.empty());
    emunet::DeviceConfig d;
    d.address = kDevice;
    d.objects_file = kDevices + "/KSN-6600.snmp";
    d.piece = 8;  // every table arrives in several pieces
    ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
    echo.SetScript(kDevice, {});
    ASSERT_TRUE(agent.Start(&error)) << error;
  }
  void TearDown() override {
    SocketTest::TearDown();
  }
  // Reads the file's value, not the agent's current one, so it still gives the original after
  // SetInt. A missing name throws instead of passing as 0.
  std::uint32_t Obj(const std::string& name) { return static_cast<std::uint32_t>(std::stoul(objects.at(name))); }
  // Changes the running agent; the next query sees the new value.
  void SetInt(const std::string& oid, std::int64_t v) { agent.SetObject(kDevice, oid, emunet::Value::Integer(v)); }

  emunet::Agent agent;
  CSnmpBrowser browser;
  std::map<std::string, std::string> objects;
};

TEST_F(DeviceInfoTest, RecordsFollowTheDevicesObjects) {
  // Taken before the first query so that the blocks of both queries can be accounted for at the
  // end.
  const std::size_t live = w32test::GlobalLiveCount();
  Records r;
  ASSERT_EQ(browser.GetDeviceInfo(kDevice, &r.spec, &r.gamma, &r.dither, &r.compression), 0u);
  // The feeder kinds 1..5 map to 0, 1, 2, 4, 8.
  const std::int32_t adf[] = {-1, 0, 1, 2, 4, 8};
  // Indexed by the kind itself, with -1 as filler for kind 0, which fails the query: kind 3 reads
  // 2 and kind 5 reads 8.
  EXPECT_EQ(r.spec.nAdfID, adf[Obj("kestoEngAdfType")]);
  EXPECT_EQ(r.spec.nEndorserUnit, 0);
  EXPECT_EQ(r.spec.bMarkerRecognition, static_cast<std::int32_t>(Obj("kestoEngScanRecognizeMarker")));
  EXPECT_EQ(r.spec.bSizeRecognition, static_cast<std::int32_t>(Obj("kestoEngScanRecognizePaperSize")));
  EXPECT_EQ(r.spec.nMax_X_OutputPixel, static_cast<std::int32_t>(Obj("kestoEngScanMaxWidth")));
  EXPECT_EQ(r.spec.nAvailableMemSize, static_cast<std::int32_t>(Obj("kestoEngScanFrameMemorySize")));
  // The device has one step object, and both axes must carry it.
  EXPECT_EQ(r.spec.nResolutionXStep, static_cast<std::int32_t>(Obj("kestoEngScanResolutionStep")));
  EXPECT_EQ(r.spec.nResolutionYStep, static_cast<std::int32_t>(Obj("kestoEngScanResolutionStep")));
  EXPECT_EQ(r.spec.nBasic_X_Resolution, static_cast<std::int32_t>(Obj("kestoEngScanBasicXResolution")));
  EXPECT_EQ(r.spec.nMax_Y_Resolution, static_cast<std::int32_t>(Obj("kestoEngScanMaxYResolution")));
  EXPECT_EQ(r.spec.nMin_X_Resolution, static_cast<std::int32_t>(Obj("kestoEngScanMinXResolution")));
  EXPECT_EQ(r.spec.lWindowWidth, static_cast<std::int32_t>(Obj("kestoEngScanMaxPhysicalWidth")));
  EXPECT_EQ(r.spec.lWindowLength, static_cast<std::int32_t>(Obj("kestoEngScanMaxPhysicalLength")));

  // The capability tables, bit by bit from the rows' values.
  std::int32_t ipu = 0, depth = Obj("kestoEngScanColorType") == 2 ? 8 : 1, filter = 0, compress = 0;
  // Rows 1, 2 and 3 together give 1 | 2 | 4 = 7; other values add nothing. The depth mask above
  // starts from the colour type, 8 for type 2 and 1 otherwise, before the depth rows are added.
  for (auto v : Numbers(objects.at("kestoEngScanImageOperationType"))) ipu |= v == 1 ? 1 : v == 2 ? 2 : v == 3 ? 4 : 0;
  // In these three maps a value without an entry adds no bit and does not count as an error: depth
  // rows 3, 5 and 6 give 4 | 0x20 = 0x24.
  const std::map<std::uint32_t, std::int32_t> depth_bits{{2, 2}, {3, 4}, {4, 0x10}, {5, 0x20}, {8, 0x40}};
  const std::map<std::uint32_t, std::int32_t> filter_bits{{1, 4}, {2, 8}, {3, 0x10}, {4, 0x20}, {5, 1}, {6, 2}};
  // The bits do not follow the order of the values: rows 2 and 3 give 1 | 8 = 9.
  const std::map<std::uint32_t, std::int32_t> compress_bits{{2, 1}, {3, 8}, {4, 2}, {5, 4}, {7, 0x10}};
  for (auto v : Numbers(objects.at("kestoEngScanColorDepthType"))) depth |= depth_bits.count(v) ? depth_bits.at(v) : 0;
  for (auto v : Numbers(objects.at("kestoEngScanFilterType"))) filter |= filter_bits.count(v) ? filter_bits.at(v) : 0;
  const auto types = Numbers(objects.at("kestoEngScanCompressionType"));
  for (auto v : types) compress |= compress_bits.count(v) ? compress_bits.at(v) : 0;
  EXPECT_EQ(r.spec.nIpuProcessing, ipu);
  EXPECT_EQ(r.spec.nImageComposition, depth);
  EXPECT_EQ(r.spec.nImageDataProcessing, filter);
  EXPECT_EQ(r.spec.nCompress, compress);
  // Unlike the bit mask, this list keeps the raw values in row order, with zeros after the last
  // row. GetCompressionQuality later picks from it by row number.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.compression.types[i], i < types.size() ? types[i] : 0u) << i;

  // Fatal on a wrong count, since the loop below indexes four entries. Rows on the device count
  // from 1 and the record's entries from 0.
  ASSERT_EQ(r.gamma.nGammaCount, 4);
  for (int g = 0; g < 4; ++g) {
    std::vector<std::uint32_t> head;
    std::string bytes;
    TableRow(objects.at("kestoEngScanGamma." + std::to_string(g + 1)), &head, &bytes);
    EXPECT_EQ(r.gamma.GammaData[g].nGammaID, head[0]);
    EXPECT_EQ(r.gamma.GammaData[g].GlayBit, head[1]);
    EXPECT_EQ(BlockBytes(r.gamma.GammaData[g].GammaData), bytes) << "gamma " << g;
  }
  ASSERT_EQ(r.dither.nDitherCount, 10);
  for (int p = 0; p < 10; ++p) {
    std::vector<std::uint32_t> head;
    std::string bytes;
    TableRow(objects.at("kestoEngScanDither." + std::to_string(p + 1)), &head, &bytes);
    // The two leading numbers of a dither row are its columns and rows, where a gamma row has its
    // id and grey bits.
    EXPECT_EQ(r.dither.DitherData[p].nColumn, head[0]);
    EXPECT_EQ(r.dither.DitherData[p].nRow, head[1]);
    EXPECT_EQ(BlockBytes(r.dither.DitherData[p].DitherData), bytes) << "dither " << p;
  }
  // One block for each of the four gamma and ten dither tables; a working buffer left behind would
  // raise the count.
  EXPECT_EQ(w32test::GlobalLiveCount(), live + 4 + 10);

  // Every answer arrives twice: the copies, waiting in the socket or late,
  // answer earlier requests of the walk and are passed over.
  emunet::Faults doubled;
  doubled.duplicate = true;
  agent.SetFaults(kDevice, doubled);
  // The first records stay alive for the comparison. Both queries own separate blocks, so the
  // tables are compared by content and not by handle.
  Records again;
  ASSERT_EQ(browser.GetDeviceInfo(kDevice, &again.spec, &again.gamma, &again.dither, &again.compression), 0u);
  EXPECT_EQ(std::memcmp(&again.spec, &r.spec, sizeof r.spec), 0);
  EXPECT_EQ(std::memcmp(&again.compression, &r.compression, sizeof r.compression), 0);
  for (int g = 0; g < 4; ++g)
    EXPECT_EQ(BlockBytes(again.gamma.GammaData[g].GammaData), BlockBytes(r.gamma.GammaData[g].GammaData)) << g;
  for (int p = 0; p < 10; ++p)
    EXPECT_EQ(BlockBytes(again.dither.DitherData[p].DitherData), BlockBytes(r.dither.DitherData[p].DitherData)) << p;
  again.Free();
  r.Free();
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
}

// Object values that fail the query by the value rules, and the bounds of
// the table data; a failed query leaves all four records empty and no block.
TEST_F(DeviceInfoTest, FailuresLeaveEmptyRecordsAndNoBlock) {
  // Each case spoils one object. Gamma row 3, for instance, announces 100 bytes while its pieces
  // add up to 256, and dither row 2 halves its width from 4 to 2, leaving too few cells for its
  // bytes.
  struct Case {
    const char* what;
    std::string oid;
    std::int64_t value;
    std::int64_t original;
  } cases[] = {
      {"feeder kind 0", Column("kestoEngAdfType"), 0, Obj("kestoEngAdfType")},
      {"colour type 3", Column("kestoEngScanColorType"), 3, 1},
      {"marker recognition 2", Column("kestoEngScanRecognizeMarker"), 2, Obj("kestoEngScanRecognizeMarker")},
      {"transparency unit 7", Column("kestoEngScanTransparencyUnit"), 7, 0},
      {"gamma announced above the cap", Column("kestoEngScanGammaSize") + ".2",
       static_cast<std::int64_t>(kSnmpGammaMaxBytes) + 1, 256},
      {"gamma piece beyond the announced size", Column("kestoEngScanGammaSize") + ".3", 100, 256},
      {"dither smaller than its bytes", Column("kestoEngScanDitherWidth") + ".2", 2, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& oid = c.oid;
    SetInt(oid, c.value);
    const std::size_t live = w32test::GlobalLiveCount();
    Records r;
    EXPECT_EQ(browser.GetDeviceInfo(kDevice, &r.spec, &r.gamma, &r.dither, &r.compression), 0x2820u);
    EXPECT_TRUE(r.Empty());
    EXPECT_EQ(w32test::GlobalLiveCount(), live);
    // Has nothing to do when the case passes; after a failed expectation it releases what the
    // query left.
    r.Free();
    // Restores the object so that the next case fails for its own reason.
    SetInt(oid, c.original);
  }
}

// A feeder kind outside the table leaves the caller's value; colour and
// depth rows combine; a gamma row with grey bits 0 gets no block.
TEST_F(DeviceInfoTest, FieldsTheRulesLeaveOrCombine) {
  // Kind 6 lies above the table and is tolerated, whereas kind 0 fails the whole query.
  SetInt(Column("kestoEngAdfType"), 6);
  SetInt(Column("kestoEngScanColorType"), 2);
  SetInt(Column("kestoEngScanColorDepthType") + ".1", 3);
  SetInt(Column("kestoEngScanColorDepthType") + ".2", 5);
  // Row 2 on the device is entry 1 of the record.
  SetInt(Column("kestoEngScanGammaUnitSize") + ".2", 0);
  Records r;
  // 77 is not a mapped value. A field left at 0 could not be told from feeder kind 1, which maps
  // to 0.
  r.spec.nAdfID = 77;
  ASSERT_EQ(browser.GetDeviceInfo(kDevice, &r.spec, &r.gamma, &r.dither, &r.compression), 0u);
  EXPECT_EQ(r.spec.nAdfID, 77);
  // Colour type 2 gives 0x08, depth row 3 gives 0x04 and depth row 5 gives 0x20, together 0x2C.
  EXPECT_EQ(r.spec.nImageComposition, 0x08 | 0x04 | 0x20);
  EXPECT_EQ(r.gamma.nGammaCount, 4);
  EXPECT_EQ(r.gamma.GammaData[1].GammaData, 0u);
  // The row without a block still counts, and the row after it keeps its place and its full 256
  // bytes.
  EXPECT_NE(r.gamma.GammaData[2].GammaData, 0u);
  EXPECT_EQ(GlobalSize(r.gamma.GammaData[2].GammaData), 256u);
  r.Free();
}

TEST_F(DeviceInfoTest, FewerGammaRowsThanFourFail) {
  // Row 4 loses its cell in all three columns, so the columns still agree on three rows and the
  // shortage itself is what fails.
  for (const char* col : {"kestoEngScanGammaID", "kestoEngScanGammaUnitSize", "kestoEngScanGammaSize"})
    agent.RemoveObject(kDevice, Column(col) + ".4");
  const std::size_t live = w32test::GlobalLiveCount();
  Records r;
  EXPECT_EQ(browser.GetDeviceInfo(kDevice, &r.spec, &r.gamma, &r.dither, &r.compression), 0x2820u);
  EXPECT_TRUE(r.Empty());
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
}

// The highest set bit decides: 0x03 reports 0x8891 for bit 0x02 and not the 0x8894 of bit 0x01,
// and 0x7F reports the 0x8200 of bit 0x40.
TEST_F(DeviceInfoTest, ScanStatusByTheFirstSetBit) {
  const std::string summary = Column("kestoEngScanStatSummary");
  const struct {
    std::int64_t value;
    DWORD expected;
  } cases[] = {{0, 0},         {0x06, 0x8892}, {0x80, 0x8FFF}, {0x40, 0x8200}, {0x20, 0x8200}, {0x10, 0x8FFF},
               {0x08, 0x8890}, {0x04, 0x8892}, {0x03, 0x8891}, {0x01, 0x8894}, {0x7F, 0x8200}};
  for (const auto& c : cases) {
    SetInt(summary, c.value);
    EXPECT_EQ(browser.GetScanStatus(kDevice), c.expected) << "summary 0x" << std::hex << c.value;
  }
}

TEST_F(DeviceInfoTest, CompressionQualityOfTheCurrentRow) {
  const std::string bi = Column("kestoEngScanStatCompressBiLevel");
  const std::string multi = Column("kestoEngScanStatCompressMultiLevel");
  const std::string quality = Column("kestoEngScanCompressionQuality");
  NET_COMPRESSION_INFO info{};
  // Filled by hand, in place of a GetDeviceInfo call before it.
  info.types[0] = 2;
  info.types[1] = 3;
  // The status object holds a row number counted from 1: row 2 selects types[1], which is 3, and
  // the quality cell ".2", which is 55.
  SetInt(bi, 2);
  SetInt(quality + ".2", 55);
  EXPECT_EQ(browser.GetCompressionQuality(kDevice, 0, &info), 0u);
  EXPECT_EQ(info.current_type, 3u);
  EXPECT_EQ(info.current_quality, 55u);
  // The second argument chooses the status object, 0 for bi-level and 1 for multi-level.
  SetInt(multi, 1);
  SetInt(quality + ".1", 0);  // quality 0 fails
  EXPECT_EQ(browser.GetCompressionQuality(kDevice, 1, &info), 0x2820u);
  // Just outside rows 1 to 7, which match the seven type entries.
  for (std::int64_t bad : {0, 8}) {
    SetInt(bi, bad);
    EXPECT_EQ(browser.GetCompressionQuality(kDevice, 0, &info), 0x2820u) << bad;
  }
}

TEST_F(DeviceInfoTest, SilentDeviceAndTooLongCommunity) {
  // The query has to run into its time-out here, so the wait is cut from 3000 ms.
  w32test::SetSetting("net_snmp_wait_ms", "200");
  emunet::Faults silent;
  silent.silent = true;
  agent.SetFaults(kDevice, silent);
  Records r;
  EXPECT_EQ(browser.GetDeviceInfo(kDevice, &r.spec, &r.gamma, &r.dither, &r.compression), 0x2820u);
  EXPECT_EQ(browser.GetScanStatus(kDevice), 0x2820u);
  // With the device answering again, the different status below can come from the community name
  // alone.
  agent.SetFaults(kDevice, {});
  WriteNetset("[Community]\nCommunityName=0123456789abcdef\n");
  EXPECT_EQ(browser.GetDeviceInfo(kDevice, &r.spec, &r.gamma, &r.dither, &r.compression), 0x282Cu);
  EXPECT_EQ(browser.GetScanStatus(kDevice), 0x282Cu);
  NET_COMPRESSION_INFO info{};
  EXPECT_EQ(browser.GetCompressionQuality(kDevice, 0, &info), 0x282Cu);
  // Holds after both failures, the time-out and the refused name, since the same records went
  // through both.
  EXPECT_TRUE(r.Empty());
}

}  // namespace
