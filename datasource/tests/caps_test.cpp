// Capability negotiation through the test source manager, as an application
// meets it, against the emulated SCSI scanner with its installed profile:
// the real controller and SCSI module open the device and make its profile
// from the installed templates; the data source's containers are read back
// field by field and its profile writes with an independent INI reader.
#include <gtest/gtest.h>
#include "netset_off.h"

#include "ini_reader.h"
#include "twain_app.h"

#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dstest::TwainApp;

// Little-endian field builders for container bytes.
using Bytes = std::vector<unsigned char>;
// Each pair is a value and its width in bytes, written low byte first with no padding: {0x0102,
// 2}, {3, 4} gives 02 01 03 00 00 00. The other builders rest on this, so their bytes can be
// compared directly with a container in memory.
Bytes Fields(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
  Bytes out;
  for (auto [value, size] : fields)
    for (int i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return out;
}
// A FIX32 seen as one 32-bit number has its whole part in the low half and its fraction in the
// high half. The cast to 16 bits keeps a negative sign out of the fraction: -1000 becomes
// 0x0000FC18.
std::uint32_t Fix(int whole) { return static_cast<std::uint16_t>(whole); }
// Six bytes, the item type and a 32-bit value, whatever the type's own width. This is why the
// tests read numeric one values with a size of 6.
Bytes One(TW_UINT16 type, std::uint32_t v) { return Fields({{type, 2}, {v, 4}}); }
Bytes Text(const std::string& s) {  // a STR32 one value: 2 + 34 bytes
  Bytes out = Fields({{TWTY_STR32, 2}});
  // The zero fill pads the name to the full field, so the comparison also covers the bytes behind
  // the text. The text must fit the 34 bytes, since the copy below takes its whole length.
  out.resize(36, 0);
  std::memcpy(out.data() + 2, s.data(), s.size());
  return out;
}
// The default stands before the current value. The result is 22 bytes long with the minimum at
// offset 2, the maximum at 6, the step at 10, the default at 14 and the current value at 18.
Bytes RangeOf(std::uint32_t min, std::uint32_t max, std::uint32_t step, std::uint32_t def, std::uint32_t cur) {
  return Fields({{TWTY_FIX32, 2}, {min, 4}, {max, 4}, {step, 4}, {def, 4}, {cur, 4}});
}
// cur and def are positions in items, not values, and size is the width of one item in bytes. The
// items begin at offset 14, after the type, the count and the two indexes.
Bytes Enum(TW_UINT16 type, std::uint32_t cur, std::uint32_t def, const std::vector<std::uint32_t>& items, int size) {
  Bytes out = Fields({{type, 2}, {static_cast<std::uint32_t>(items.size()), 4}, {cur, 4}, {def, 4}});
  for (auto i : items) {
    Bytes item = Fields({{i, size}});
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}
Bytes Enum16(std::uint32_t cur, std::uint32_t def, const std::vector<std::uint32_t>& items) {
  return Enum(TWTY_UINT16, cur, def, items, 2);
}
Bytes EnumFix(std::uint32_t cur, std::uint32_t def, const std::vector<int>& wholes) {
  std::vector<std::uint32_t> items;
  for (int w : wholes) items.push_back(Fix(w));
  return Enum(TWTY_FIX32, cur, def, items, 4);
}
Bytes EnumText(std::uint32_t cur, std::uint32_t def, const std::vector<std::string>& names) {
  Bytes out = Fields({{TWTY_STR32, 2}, {static_cast<std::uint32_t>(names.size()), 4}, {cur, 4}, {def, 4}});
  for (const std::string& n : names) {
    // The start of the new item is noted before the buffer grows, and data() is taken again
    // afterwards because growing may move the bytes. Each name takes 34 bytes, padded with zeros.
    std::size_t at = out.size();
    out.resize(at + 34, 0);
    std::memcpy(out.data() + at, n.data(), n.size());
  }
  return out;
}
// An array carries no current or default index, so its items start at offset 6, where an
// enumeration would still have its header.
Bytes Array16(const std::vector<std::uint32_t>& items) {
  Bytes out = Fields({{TWTY_UINT16, 2}, {static_cast<std::uint32_t>(items.size()), 4}});
  for (auto i : items) out.push_back(static_cast<unsigned char>(i)), out.push_back(static_cast<unsigned char>(i >> 8));
  return out;
}
// The FIX32 the data source makes of x: whole part truncated, the rest in
// 1/65536.
std::uint32_t FixOf(double x) {
  // Mirrors the truncation of the data source so that bytes can be compared exactly: 216 mm are
  // 8.503937 inches, whole 8 and fraction 33026. Rounding here would put some expected values one
  // unit too high.
  auto whole = static_cast<int>(x);
  auto frac = static_cast<std::uint16_t>((x - whole) * 65536.0);
  return static_cast<std::uint16_t>(whole) | (static_cast<std::uint32_t>(frac) << 16);
}

// One message and its expected answer. The length of bytes also sets how much of the answer is
// read, and conType and bytes count only when rc is TWRC_SUCCESS.
struct MessageCase {
  TW_UINT16 msg, id;
  TW_UINT16 rc, cc, conType;
  Bytes bytes;
};

// Gives each test an open source over a temporary root of its own, so profile writes of one test
// can't reach the next. Within a test the state carries on: both the negotiated rows and the mode
// file keep what earlier messages did, until Reopen starts a new session on the same files.
class CapsOnEmulatedScanner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root comes first because the path of the bus configuration is built from it, and the
    // settings must all stand before Open loads the source.
    root_ = w32test::UseTemporaryRoot();
    testini::SwitchNetworkDiscoveryOff();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    std::string conf = root_ + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    std::ifstream device(std::string(KESTO_PROFILE_DEVICES) + "/KSD-1100.conf");
    // The scanner's description is copied behind an adapter heading, which makes it a device on
    // the emulated bus.
    std::ofstream(conf) << "[adapter 0]\n" << device.rdbuf();
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);  // seeds it from the stage tree
    profiles_ = w32::HostPath(std::string(windows) + "\\twain_32\\kesto_v2\\Profile");
    // Without the installed templates the source has no profile to work from, so the tests are
    // skipped, not failed. app_ is then still empty, which TearDown allows for.
    if (!fs::exists(profiles_ / "English/Vendor.ini")) GTEST_SKIP() << "no installed profile data";
    Open();
  }
  void TearDown() override {
    if (app_) {
      // Compared with the count taken in Open while the session is still alive. A container that
      // either side forgot to free during the test shows up here as an extra block.
      EXPECT_EQ(app_->Stats().liveBlocks, blocks_) << "every container freed";
    }
    app_.reset();
    w32test::ResetSettings();
  }
  // The order matters: the entry points are needed for every container allocated later, the block
  // count is taken only after the source is open so that its own blocks belong to the baseline,
  // and the mode file is looked up once opening has made the profile.
  void Open() {
    app_ = std::make_unique<TwainApp>();
    ASSERT_TRUE(app_->loaded());
    ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
    ASSERT_EQ(app_->Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &ep_), TWRC_SUCCESS);
    blocks_ = app_->Stats().liveBlocks;
    mode_ = CurrentModeFile();
    ASSERT_FALSE(mode_.empty());
  }
  // Ends the session and begins another without touching the temporary root, so the profile on
  // disk survives. Open then refreshes the entry points, the block baseline and the mode path,
  // none of which may be carried over from the old session.
  void Reopen() {
    ASSERT_EQ(app_->Close(), TWRC_SUCCESS);
    app_.reset();
    Open();
  }
  // The current mode file of the root profile the controller made: the
  // profile whose [Mode] names files (the templates name folders).
  std::string CurrentModeFile() {
    // Returns the first profile that passes all the tests below, as a host path, or an empty
    // string, which Open reports as a failure.
    for (const auto& e : fs::recursive_directory_iterator(profiles_)) {
      if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // A cheap look at the raw text before parsing: the file needs a [Mode] section and a line
      // that ends in ini.
      if (text.find("[Mode]") == std::string::npos || text.find("ini\r\n") == std::string::npos) continue;
      auto ini = testini::Read(e.path().string());
      std::string current = ini["Mode"]["Current"];
      // The item keys have two digits, so a Current of 3 leads to ItemFile03 and one of 12 to
      // ItemFile12.
      std::string file = ini["Mode"][std::string("ItemFile") + (current.size() == 1 ? "0" : "") + current];
      std::string host = w32::HostPath(file);
      // A trailing backslash marks an entry that names a folder. The entry holds a Windows path,
      // so its translated form is what gets tested and returned.
      if (!file.empty() && file.back() != '\\' && fs::is_regular_file(host)) return host;
    }
    return {};
  }
  // Parses the file again at each call, so the result is what stands on disk at that moment and
  // not a remembered value.
  std::string Key(const std::string& section, const std::string& key) {
    return testini::Read(mode_)[section][key];
  }
  // Writes to the mode file without a capability message. Tests use it to set up a profile state
  // that negotiation wouldn't produce, or to see whether a later answer comes from the file.
  void SetKey(const char* section, const char* key, const char* text) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, text, mode_.c_str()));
  }

  // The codes and the copied container of one message. bytes stays empty when no new container
  // came back, even if a size was asked for.
  struct Answer {
    TW_UINT16 rc, cc, conType;
    Bytes bytes;
  };
  // Sends the message; an answered container is copied (size bytes) and freed.
  Answer Send(TW_UINT16 msg, TW_UINT16 id, std::size_t size = 0, TW_UINT16 conType = TWON_DONTCARE16,
              const Bytes* container = nullptr) {
    TW_CAPABILITY cap{};
    cap.Cap = id;
    cap.ConType = conType;
    if (container) {
      // The block is exactly as long as the given bytes, so a container whose count claims more
      // items than it carries really does end early.
      cap.hContainer = ep_.DSM_MemAllocate(static_cast<TW_UINT32>(container->size()));
      std::memcpy(ep_.DSM_MemLock(cap.hContainer), container->data(), container->size());
      ep_.DSM_MemUnlock(cap.hContainer);
    }
    // Kept to tell the test's own container from one the source allocated. The handle may come
    // back unchanged in cap; without the comparison below it would be taken for an answer and
    // freed twice.
    TW_HANDLE sent = cap.hContainer;
    Answer a{};
    a.rc = app_->Call(&app_->source(), DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    // The condition code describes the message just sent, so it is fetched before anything else
    // goes to the source.
    a.cc = app_->Condition();
    a.conType = cap.ConType;
    if (cap.hContainer && cap.hContainer != sent) {
      auto* p = static_cast<unsigned char*>(ep_.DSM_MemLock(cap.hContainer));
      // size is the caller's claim and must not exceed the answered container. With 0 nothing is
      // copied, which suits tests that look only at the codes; the container is freed either way.
      a.bytes.assign(p, p + size);
      ep_.DSM_MemUnlock(cap.hContainer);
      ep_.DSM_MemFree(cap.hContainer);
    }
    // The application owns the container it sends, whether or not the message succeeded, so it is
    // released here after the answer has been dealt with.
    if (sent) ep_.DSM_MemFree(sent);
    return a;
  }
  Answer Set(TW_UINT16 id, TW_UINT16 conType, const Bytes& container) {
    return Send(MSG_SET, id, 0, conType, &container);
  }
  Answer SetOne(TW_UINT16 id, TW_UINT16 type, std::uint32_t v) { return Set(id, TWON_ONEVALUE, One(type, v)); }
  // Each message answered with its codes and, on success, its container.
  void Expect(const std::vector<MessageCase>& cases) {
    for (const MessageCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "msg 0x" << std::hex << c.msg << " cap 0x" << c.id);
      // Only as many bytes as the row expects are read back, so the comparison covers the answer
      // up to that length and doesn't notice extra bytes behind it.
      Answer a = Send(c.msg, c.id, c.bytes.size());
      EXPECT_EQ(a.rc, c.rc);
      EXPECT_EQ(a.cc, c.cc);
      // A refused message has no container to compare; its rows carry 0 and an empty list as
      // fillers.
      if (c.rc != TWRC_SUCCESS) continue;
      EXPECT_EQ(a.conType, c.conType);
      EXPECT_EQ(a.bytes, c.bytes);
    }
  }
  // The layout is both input and output, and the codes behind a failure must be fetched with
  // Condition before the next message.
  TW_UINT16 Layout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
    return app_->Call(&app_->source(), DG_IMAGE, DAT_IMAGELAYOUT, msg, layout);
  }

  std::string root_;
  fs::path profiles_;
  // Host path of the mode file in force when the session was opened; Key and SetKey work on this
  // file.
  std::string mode_;
  std::unique_ptr<TwainApp> app_;
  TW_ENTRYPOINT ep_{};
  // Blocks of the source manager in use right after opening, the level that must be reached again
  // in TearDown.
  unsigned blocks_ = 0;
};

TEST_F(CapsOnEmulatedScanner, EveryRowAnswersItsMessages) {
  // In the order of the profile's pattern numbers, which start at 1: the item at index 0 is
  // pattern 1, and "Ordered 8 x 8" at index 2 is pattern 3.
  const std::vector<std::string> halftones = {"Ordered 2 x 2", "Ordered 4 x 4", "Ordered 8 x 8", "Dot 4 x 4"};
  // The answer is compared byte for byte, so the order counts as well as the content; 0x9183, for
  // example, stands behind 0x9185. A new capability must be entered at the place where the source
  // lists it.
  const std::vector<std::uint32_t> supported = {
      CAP_AUTOFEED, CAP_CLEARPAGE, CAP_DEVICEONLINE, CAP_DUPLEX, CAP_DUPLEXENABLED, CAP_ENDORSER, CAP_EXTENDEDCAPS,
      CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_FEEDPAGE, 0x9181, 0x9182, 0x9184, 0x9185, 0x9183, 0x9186, 0x9187,
      CAP_SUPPORTEDCAPS, CAP_UICONTROLLABLE, CAP_XFERCOUNT, ICAP_AUTOBRIGHT, ICAP_BITDEPTH, ICAP_BITDEPTHREDUCTION,
      ICAP_BITORDER, ICAP_BRIGHTNESS, ICAP_COMPRESSION, ICAP_CONTRAST, ICAP_HALFTONES, ICAP_IMAGEFILEFORMAT,
      ICAP_ORIENTATION, ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH, ICAP_PIXELFLAVOR, ICAP_PIXELTYPE, ICAP_PLANARCHUNKY,
      ICAP_ROTATION, ICAP_SUPPORTEDSIZES, ICAP_THRESHOLD, ICAP_UNITS, ICAP_XFERMECH, ICAP_XNATIVERESOLUTION,
      ICAP_XRESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_YRESOLUTION, CAP_ENABLEDSUIONLY, ICAP_UNDEFINEDIMAGESIZE};
  const TW_UINT16 S = TWRC_SUCCESS, F = TWRC_FAILURE, OK = TWCC_SUCCESS;
  // TWAIN 2: a capability the source lacks is unsupported, a message a row
  // does not take a bad operation.
  const TW_UINT16 UNSUPPORTED = TWCC_CAPUNSUPPORTED, BADOP = TWCC_CAPBADOPERATION;
  // The installed KSD-1100 profile: binary compositions 0 and 1, 50 to 400
  // dpi at 300, a glass of 216 x 297 mm, the feeder (1) current, patterns 1
  // to 4 and error diffusion, the device's imprinter.
  const std::vector<MessageCase> cases = {
      {MSG_GET, CAP_XFERCOUNT, S, OK, TWON_ONEVALUE, One(TWTY_INT16, 0xFFFF)},
      {MSG_GETDEFAULT, CAP_XFERCOUNT, S, OK, TWON_ONEVALUE, One(TWTY_INT16, 0xFFFF)},
      {MSG_GET, ICAP_COMPRESSION, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWCP_NONE})},
      {MSG_GET, ICAP_PIXELTYPE, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWPT_BW})},
      {MSG_GETCURRENT, ICAP_PIXELTYPE, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, TWPT_BW)},
      {MSG_GET, ICAP_UNITS, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS})},
      {MSG_GET, ICAP_XFERMECH, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY})},
      {MSG_GET, ICAP_PHYSICALWIDTH, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, FixOf(216 * 0.03937007874015748))},
      // The feeder is selected: its 356 mm.
      {MSG_GETCURRENT, ICAP_PHYSICALHEIGHT, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, FixOf(356 * 0.03937007874015748))},
      {MSG_GET, ICAP_XNATIVERESOLUTION, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, Fix(300))},
      {MSG_RESET, ICAP_YNATIVERESOLUTION, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, Fix(300))},
      {MSG_GET, ICAP_XRESOLUTION, S, OK, TWON_RANGE, RangeOf(Fix(50), Fix(400), Fix(1), Fix(300), Fix(300))},
      {MSG_GETCURRENT, ICAP_YRESOLUTION, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, Fix(300))},
      {MSG_GET, CAP_FEEDERENABLED, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
      {MSG_GET, ICAP_PIXELFLAVOR, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWPF_CHOCOLATE, TWPF_VANILLA})},
      {MSG_GET, ICAP_BRIGHTNESS, S, OK, TWON_RANGE, RangeOf(Fix(-1000), Fix(1000), Fix(10), 0, 0)},
      {MSG_GETDEFAULT, ICAP_CONTRAST, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, 0)},
      {MSG_GET, ICAP_THRESHOLD, S, OK, TWON_RANGE, RangeOf(0, Fix(255), Fix(1), Fix(128), Fix(128))},
      {MSG_GET, CAP_CLEARPAGE, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GETDEFAULT, CAP_FEEDPAGE, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, ICAP_BITDEPTH, S, OK, TWON_ENUMERATION, Enum16(0, 0, {1})},
      {MSG_GET, ICAP_BITDEPTHREDUCTION, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWBR_THRESHOLD, TWBR_HALFTONE, TWBR_DIFFUSION})},
      {MSG_GET, ICAP_HALFTONES, S, OK, TWON_ENUMERATION, EnumText(0, 0, halftones)},
      {MSG_GETCURRENT, ICAP_HALFTONES, S, OK, TWON_ONEVALUE, Text("Ordered 2 x 2")},
      {MSG_GET, ICAP_IMAGEFILEFORMAT, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWFF_BMP, TWFF_TIFF})},
      {MSG_GET, ICAP_PLANARCHUNKY, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWPC_CHUNKY})},
      {MSG_GET, CAP_AUTOFEED, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
      {MSG_GET, CAP_SUPPORTEDCAPS, S, OK, TWON_ARRAY, Array16(supported)},
      {MSG_GET, CAP_EXTENDEDCAPS, S, OK, TWON_ARRAY, Array16({0x9181, 0x9182, 0x9184})},
      {MSG_GET, ICAP_BITORDER, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWBO_MSBFIRST})},
      {MSG_GET, ICAP_ROTATION, S, OK, TWON_ENUMERATION, EnumFix(0, 0, {-360, -270, -180, -90, 0, 90, 180, 270, 360})},
      {MSG_GETCURRENT, ICAP_ROTATION, S, OK, TWON_ONEVALUE, One(TWTY_FIX32, Fix(-360))},
      {MSG_GET, CAP_UICONTROLLABLE, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
      {MSG_GET, CAP_DUPLEXENABLED, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, CAP_DUPLEX, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, TWDX_1PASSDUPLEX)},
      {MSG_GET, CAP_ENDORSER, S, OK, TWON_ONEVALUE, One(TWTY_UINT32, 0)},
      {MSG_GET, ICAP_SUPPORTEDSIZES, S, OK, TWON_ENUMERATION, Enum16(0, 0, {TWSS_NONE, 1, 2, 3, 5, 7, 13})},
      {MSG_GET, ICAP_ORIENTATION, S, OK, TWON_ENUMERATION, Enum16(0, 0, {0, 1, 2, 3})},
      {MSG_GET, ICAP_AUTOBRIGHT, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, 0x9181, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, 0x9182, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, 0x9183, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
      {MSG_GET, 0x9184, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, 0x9185, S, OK, TWON_ONEVALUE, Text("")},
      {MSG_GET, 0x9186, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, 0)},
      {MSG_GET, CAP_ENABLEDSUIONLY, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
      {MSG_GET, ICAP_UNDEFINEDIMAGESIZE, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 0)},
      {MSG_GET, 0x9187, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
      {MSG_QUERYSUPPORT, CAP_FEEDERLOADED, S, OK, TWON_ONEVALUE, One(TWTY_INT32, TWQC_GET | TWQC_GETCURRENT)},
      {MSG_QUERYSUPPORT, 0x9186, S, OK, TWON_ONEVALUE, One(TWTY_INT32, 0x1D)},
      // Messages a row does not support, the internal frame, unknown ids.
      {MSG_GETDEFAULT, CAP_FEEDERLOADED, F, BADOP, 0, {}},
      {MSG_SET, CAP_DEVICEONLINE, F, BADOP, 0, {}},
      {MSG_RESET, CAP_SUPPORTEDCAPS, F, BADOP, 0, {}},
      {MSG_SET, 0x9186, F, BADOP, 0, {}},
      {MSG_GET, 0x83E8, F, UNSUPPORTED, 0, {}},
      {MSG_GET, 0x4242, F, UNSUPPORTED, 0, {}},
      {MSG_GETCURRENT, 0x9188, F, UNSUPPORTED, 0, {}},
      {MSG_QUERYSUPPORT, 0x4242, F, UNSUPPORTED, 0, {}},
  };
  // All rows share one session. They are reads, one reset of a native resolution that answers the
  // same 300, and requests that are refused, so no row alters what a later one expects. A transfer
  // count of 0xFFFF is -1 as an INT16, and the physical sizes are in inches because that is the
  // current unit.
  Expect(cases);
}


// Runs as one story on a single session: a step may depend on the one before, as when a RESET
// brings back the full range or list that a SET had narrowed. New steps belong behind a RESET of
// the capability they touch.
TEST_F(CapsOnEmulatedScanner, NegotiationStaysWithinTheRows) {
  // A resolution beyond the range is refused and changes nothing; the
  // default table keeps its default.
  Answer high = SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(1200));
  EXPECT_EQ(high.rc, TWRC_FAILURE);
  EXPECT_EQ(high.cc, TWCC_BADVALUE);
  Answer low = SetOne(ICAP_YRESOLUTION, TWTY_FIX32, Fix(10));
  EXPECT_EQ(low.cc, TWCC_BADVALUE);
  // The last row shows that RESET answers with the whole range, not just the current value. It
  // comes after the reads because it would hide a change made by the two refused values.
  Expect({
      {MSG_GETCURRENT, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_FIX32, Fix(300))},
      {MSG_GET, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
       RangeOf(Fix(50), Fix(400), Fix(1), Fix(300), Fix(300))},
      {MSG_GETDEFAULT, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_FIX32, Fix(300))},
      {MSG_GETCURRENT, ICAP_YRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_FIX32, Fix(300))},
      {MSG_RESET, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
       RangeOf(Fix(50), Fix(400), Fix(1), Fix(300), Fix(300))},
  });
  EXPECT_EQ(Key("XresolutionIMG", "Current"), "300") << "a refused value writes nothing";

  // An enumeration on a range row keeps the items within the limits.
  // An item it cannot honour is dropped: TWRC_CHECKSTATUS.
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWON_ENUMERATION, EnumFix(2, 1, {100, 200, 300, 500})).rc, TWRC_CHECKSTATUS);
  // The current index 2 names 300, which lies within 50 to 400 and is stored; 500 is the item that
  // gets dropped.
  EXPECT_EQ(Key("XresolutionIMG", "Current"), "300");
  // 250 is within the device's range, but the row is a list of 100, 200 and 300 by now, and only
  // its members are taken.
  EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(250)).cc, TWCC_BADVALUE) << "not in the list";
  EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(200)).rc, TWRC_SUCCESS);
  // Current index 1 is the 200 just set. The default index is 2, the profile's 300, although the
  // application had pointed its own default index at 200. The closing RESET turns the list back
  // into a range.
  Expect({
      {MSG_GET, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, EnumFix(1, 2, {100, 200, 300})},
      {MSG_GETCURRENT, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_FIX32, Fix(200))},
      {MSG_RESET, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
       RangeOf(Fix(50), Fix(400), Fix(1), Fix(300), Fix(300))},
  });

  // Lists narrow in the application's order and come back with RESET; a one
  // value's upper half does not count, and GETCURRENT answers it with zero
  // upper bits.
  EXPECT_EQ(Set(ICAP_BITDEPTHREDUCTION, TWON_ENUMERATION, Enum16(2, 0, {TWBR_DIFFUSION, 7, TWBR_THRESHOLD})).rc,
            TWRC_CHECKSTATUS);
  // The item is 16 bits wide, so 0xABCD in the upper half is ignored; the GETCURRENT below expects
  // those bits as zero.
  EXPECT_EQ(SetOne(ICAP_PIXELTYPE, TWTY_UINT16, 0xABCD0000u | TWPT_BW).rc, TWRC_SUCCESS);
  EXPECT_EQ(Set(ICAP_HALFTONES, TWON_ENUMERATION, EnumText(2, 0, {"Dot 4 x 4", "no such", "Ordered 4 x 4"})).rc,
            TWRC_CHECKSTATUS);
  // The list sent has "Ordered 4 x 4" as its current item, at index 2. The profile stores the
  // number of that pattern, which is independent of its place in the application's list.
  EXPECT_EQ(Key("DitherPattern", "Current"), "2") << "the current name's pattern";
  EXPECT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0).cc, TWCC_BADVALUE) << "0 is no count";
  // Indexes are counted again after unknown items are dropped. Without the 7, threshold moves from
  // index 2 to 1 and is both current and default; without "no such", "Ordered 4 x 4" also moves
  // from 2 to 1. The default pattern "Ordered 2 x 2" isn't in the narrowed list, and the default
  // index answers 0.
  Expect({
      {MSG_GET, ICAP_BITDEPTHREDUCTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
       Enum16(1, 1, {TWBR_DIFFUSION, TWBR_THRESHOLD})},  // the default index names the default
      {MSG_GETCURRENT, ICAP_PIXELTYPE, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_UINT16, TWPT_BW)},
      {MSG_GET, ICAP_HALFTONES, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
       EnumText(1, 0, {"Dot 4 x 4", "Ordered 4 x 4"})},
      {MSG_GETCURRENT, CAP_XFERCOUNT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_INT16, 0xFFFF)},
      {MSG_RESET, ICAP_BITDEPTHREDUCTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
       Enum16(0, 0, {TWBR_THRESHOLD, TWBR_HALFTONE, TWBR_DIFFUSION})},
      {MSG_RESET, ICAP_HALFTONES, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
       EnumText(0, 0, {"Ordered 2 x 2", "Ordered 4 x 4", "Ordered 8 x 8", "Dot 4 x 4"})},
  });
  EXPECT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 5).rc, TWRC_SUCCESS);
  // The default count stays at -1 while the current one becomes 5.
  Expect({{MSG_GET, CAP_XFERCOUNT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_INT16, 5)},
          {MSG_GETDEFAULT, CAP_XFERCOUNT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_INT16, 0xFFFF)}});
}

// Sends one SET after another on a single session and checks the text each leaves in the mode
// file. The order of the rows is part of the test: the pixel row needs the 400 and 150 dpi of the
// first two, the halftone row needs the diffusion before it, and each unit row converts what the
// previous one wrote.
TEST_F(CapsOnEmulatedScanner, SetsWriteTheCurrentMode) {
  // Gives the unit rows a horizontal offset other than zero to convert. It goes from 1.5 inches to
  // 600 pixels at 400 dpi, then to 38.1 millimetres, and back to 1.5 inches.
  SetKey("XoffsetIMG", "Current", "1.50");
  struct Case {
    const char* what;
    TW_UINT16 id, conType;
    Bytes container;
    // Compared as text, so the number format counts too: lengths in pixels appear as "600", metric
    // ones and inches with six decimals.
    std::vector<std::tuple<std::string, std::string, std::string>> keys;  // section, key, text
  };
  // The profile's scales differ from TWAIN's. Brightness and contrast are divided by ten, so 250
  // becomes 25, and a threshold of 0 to 255 maps onto -100 to 100. Direction doesn't count quarter
  // turns: 90 degrees is 1, 270 is 2 and 180 is 3. For Letter, 8.5 inches at 400 dpi give 3400
  // pixels and 11 inches at 150 dpi give 1650; centimetres are kept as millimetres.
  const std::vector<Case> cases = {
      {"x resolution", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(400)), {{"XresolutionIMG", "Current", "400"}}},
      {"y resolution", ICAP_YRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(150)), {{"YresolutionIMG", "Current", "150"}}},
      {"black and white", ICAP_PIXELTYPE, TWON_ONEVALUE, One(TWTY_UINT16, TWPT_BW), {{"ImageCompositionIMG", "Current", "0"}}},
      {"diffusion", ICAP_BITDEPTHREDUCTION, TWON_ONEVALUE, One(TWTY_UINT16, TWBR_DIFFUSION),
       {{"ImageCompositionIMG", "Current", "1"}, {"DitherPattern", "Current", "99"}}},
      {"halftone after diffusion", ICAP_BITDEPTHREDUCTION, TWON_ONEVALUE, One(TWTY_UINT16, TWBR_HALFTONE),
       {{"ImageCompositionIMG", "Current", "1"}, {"DitherPattern", "Current", "1"}}},
      {"threshold", ICAP_BITDEPTHREDUCTION, TWON_ENUMERATION, Enum16(0, 0, {TWBR_THRESHOLD}),
       {{"ImageCompositionIMG", "Current", "0"}}},
      {"brightness", ICAP_BRIGHTNESS, TWON_ONEVALUE, One(TWTY_FIX32, Fix(-1000)), {{"BrightnessIMG", "Current", "-100"}}},
      {"contrast", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_FIX32, Fix(250)), {{"ContrastIMG", "Current", "25"}}},
      {"threshold 255", ICAP_THRESHOLD, TWON_ONEVALUE, One(TWTY_FIX32, Fix(255)), {{"ThresholdIMG", "Current", "100"}}},
      {"threshold 0", ICAP_THRESHOLD, TWON_ONEVALUE, One(TWTY_FIX32, 0), {{"ThresholdIMG", "Current", "-100"}}},
      // The flavour is the sense of the values handed over, not the device's
      // reverse image.
      {"vanilla", ICAP_PIXELFLAVOR, TWON_ONEVALUE, One(TWTY_UINT16, TWPF_VANILLA), {{"InverseIMG", "Current", "0"}}},
      {"rot90", ICAP_ORIENTATION, TWON_ONEVALUE, One(TWTY_UINT16, TWOR_ROT90), {{"Direction", "Current", "1"}}},
      {"rotation 270", ICAP_ROTATION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(270)), {{"Direction", "Current", "2"}}},
      {"rotation -180", ICAP_ROTATION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(-180)), {{"Direction", "Current", "3"}}},
      {"rotation -360", ICAP_ROTATION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(-360)), {{"Direction", "Current", "0"}}},
      {"auto bright", ICAP_AUTOBRIGHT, TWON_ONEVALUE, One(TWTY_BOOL, 1), {{"WhiteBalance", "Current", "1"}}},
      {"halftone by name", ICAP_HALFTONES, TWON_ONEVALUE, Text("Ordered 8 x 8"), {{"DitherPattern", "Current", "3"}}},
      {"size detection", ICAP_UNDEFINEDIMAGESIZE, TWON_ONEVALUE, One(TWTY_BOOL, 1), {{"DocumentSize", "Current", "91"}}},
      {"no size detection", ICAP_UNDEFINEDIMAGESIZE, TWON_ONEVALUE, One(TWTY_BOOL, 0), {{"DocumentSize", "Current", "0"}}},
      {"duplex", CAP_DUPLEXENABLED, TWON_ONEVALUE, One(TWTY_BOOL, 1), {{"DoubleSide", "Current", "2"}}},
      {"simplex", CAP_DUPLEXENABLED, TWON_ONEVALUE, One(TWTY_BOOL, 0), {{"DoubleSide", "Current", "0"}}},
      {"manual feed", CAP_AUTOFEED, TWON_ONEVALUE, One(TWTY_BOOL, 0), {{"Adf", "Current", "11"}}},
      {"automatic feed", CAP_AUTOFEED, TWON_ONEVALUE, One(TWTY_BOOL, 1), {{"Adf", "Current", "1"}}},
      {"flatbed", CAP_FEEDERENABLED, TWON_ONEVALUE, One(TWTY_BOOL, 0), {{"Adf", "Current", "0"}}},
      {"feeder", CAP_FEEDERENABLED, TWON_ONEVALUE, One(TWTY_BOOL, 1), {{"Adf", "Current", "1"}}},
      {"imprinter counter", CAP_ENDORSER, TWON_ONEVALUE, One(TWTY_UINT32, 42),
       {{"RealEndorser", "CurrentEnd", "1"}, {"RealEndorser", "CurrentStr", "42"}}},
      // 400 dpi across, 150 down: 1.5 inches across are 600 pixels.
      {"pixels", ICAP_UNITS, TWON_ONEVALUE, One(TWTY_UINT16, TWUN_PIXELS),
       {{"XoffsetIMG", "Current", "600"}, {"XoffsetIMG", "CurrentUnits", "2"}, {"WidthIMG", "Current", "3400"},
        {"YoffsetIMG", "Current", "0"}, {"LengthIMG", "Current", "1650"}, {"LengthIMG", "CurrentUnits", "2"}}},
      {"centimetres", ICAP_UNITS, TWON_ONEVALUE, One(TWTY_UINT16, TWUN_CENTIMETERS),
       {{"XoffsetIMG", "Current", "38.100000"}, {"XoffsetIMG", "CurrentUnits", "1"},
        {"WidthIMG", "Current", "215.900000"}, {"LengthIMG", "Current", "279.400000"}}},
      {"inches", ICAP_UNITS, TWON_ONEVALUE, One(TWTY_UINT16, TWUN_INCHES),
       {{"XoffsetIMG", "Current", "1.500000"}, {"XoffsetIMG", "CurrentUnits", "0"}, {"WidthIMG", "Current", "8.500000"},
        {"LengthIMG", "Current", "11.000000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Set(c.id, c.conType, c.container);
    // Stops the whole test at the first refused SET, since the rows after it would start from the
    // wrong profile.
    ASSERT_EQ(a.rc, TWRC_SUCCESS) << a.cc;
    auto ini = testini::Read(mode_);
    for (const auto& [section, key, text] : c.keys) EXPECT_EQ(ini[section][key], text) << section << " " << key;
  }
}

// Follows the image area through page sizes and explicit frames. Each is stored as an offset and
// an extent per axis with a unit code, and repeated in the DocumentSize entry. The feeder setting,
// unit and resolution left by one block are the starting point of the next.
TEST_F(CapsOnEmulatedScanner, PageSizesAndLayoutsWriteTheImageArea) {
  auto number = [&](const char* section) { return std::stod(Key(section, "Current")); };
  // The flatbed: A4 from the origin, 210 x 297 mm in inches.
  ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  // Size 1 is A4, as the GETCURRENT further down confirms.
  ASSERT_EQ(SetOne(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 1).rc, TWRC_SUCCESS);
  EXPECT_EQ(Key("DocumentSize", "Current"), "0");
  EXPECT_EQ(Key("DocumentSize", "Unit00"), "0");
  EXPECT_EQ(Key("XoffsetIMG", "Current"), "0.000000");
  EXPECT_EQ(Key("WidthIMG", "CurrentUnits"), "0");
  EXPECT_NEAR(number("WidthIMG"), 8.2677, 1e-4);
  EXPECT_NEAR(number("LengthIMG"), 11.6929, 1e-4);
  // The DocumentSize entry holds the same four numbers as one comma-separated text, in the order x
  // offset, y offset, width, length. Comparing the strings shows that both places were written
  // from the same values.
  EXPECT_EQ(Key("DocumentSize", "Data00"), Key("XoffsetIMG", "Current") + "," + Key("YoffsetIMG", "Current") + "," +
                                               Key("WidthIMG", "Current") + "," + Key("LengthIMG", "Current"));
  Expect({{MSG_GETCURRENT, ICAP_SUPPORTEDSIZES, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_UINT16, TWSS_A4)}});

  // The feeder centres its documents (Base01 2): the frame moves to the middle
  // of the 216 mm glass.
  ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 1).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 1).rc, TWRC_SUCCESS);
  // Of the 216 mm, 210 are paper, which leaves 3 mm on each side, about 0.1181 inches. The integer
  // division is exact here.
  EXPECT_NEAR(number("XoffsetIMG"), (216 - 210) / 2 / 25.4, 1e-4);
  EXPECT_NEAR(number("WidthIMG"), 8.2677, 1e-4);

  // Letter in pixels at 200 dpi.
  ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(200)).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS).rc, TWRC_SUCCESS);
  // The flatbed again, so that the Letter size below isn't centred as it would be on the feeder.
  ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 3).rc, TWRC_SUCCESS);
  // 8.5 inches at 200 dpi.
  EXPECT_EQ(Key("WidthIMG", "Current"), "1700.000000");
  EXPECT_EQ(Key("WidthIMG", "CurrentUnits"), "2");

  // A layout in centimetres is written in millimetres and read back.
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS).rc, TWRC_SUCCESS);
  TW_IMAGELAYOUT layout{};
  // Each edge is a pair of whole part and fraction, in the order left, top, right, bottom, and
  // here in centimetres.
  layout.Frame = {{1, 0}, {2, 0}, {11, 0}, {22, 0}};
  ASSERT_EQ(Layout(MSG_SET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(Key("XoffsetIMG", "Current"), "10.000000");
  EXPECT_EQ(Key("YoffsetIMG", "Current"), "20.000000");
  // The profile stores extents, not edges: right 11 minus left 1 is 10 cm, written as 100 mm, and
  // bottom 22 minus top 2 is 20 cm, written as 200 mm.
  EXPECT_EQ(Key("WidthIMG", "Current"), "100.000000");
  EXPECT_EQ(Key("LengthIMG", "Current"), "200.000000");
  EXPECT_EQ(Key("LengthIMG", "CurrentUnits"), "1");
  EXPECT_EQ(Key("DocumentSize", "Unit00"), "1");
  EXPECT_EQ(Key("DocumentSize", "Data00"), "10.000000,20.000000,100.000000,200.000000");
  TW_IMAGELAYOUT read{};
  // Reading turns the extents back into edges, so Right must come out as 11 and not as the width
  // of 10.
  ASSERT_EQ(Layout(MSG_GET, &read), TWRC_SUCCESS);
  EXPECT_EQ(read.Frame.Left.Whole, 1);
  EXPECT_EQ(read.Frame.Top.Whole, 2);
  EXPECT_EQ(read.Frame.Right.Whole, 11);
  EXPECT_EQ(read.Frame.Bottom.Whole, 22);
  EXPECT_EQ(read.Frame.Bottom.Frac, 0);

  // The default frame is the profile's, in the current unit: Letter in
  // centimetres. RESET writes it.
  TW_IMAGELAYOUT def{};
  ASSERT_EQ(Layout(MSG_GETDEFAULT, &def), TWRC_SUCCESS);
  // 8.5 inches are 21.59 centimetres and 11 inches are 27.94. The tolerance on the fraction allows
  // for its being cut to steps of 1/65536.
  EXPECT_EQ(def.Frame.Right.Whole, 21);
  EXPECT_NEAR(def.Frame.Right.Frac / 65536.0, 0.59, 1e-4);
  EXPECT_EQ(def.Frame.Bottom.Whole, 27);
  ASSERT_EQ(Layout(MSG_RESET, &def), TWRC_SUCCESS);
  EXPECT_NEAR(number("WidthIMG"), 215.9, 1e-3);
  // Taken after the RESET, so the refused frame below is compared with the offset in force just
  // before it.
  const std::string offset = Key("XoffsetIMG", "Current");

  // A frame turned inside out is refused and writes nothing.
  layout.Frame = {{5, 0}, {0, 0}, {1, 0}, {3, 0}};
  // The left edge is 5 and the right edge is 1, which leaves no positive width.
  EXPECT_EQ(Layout(MSG_SET, &layout), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_BADVALUE);
  EXPECT_EQ(Key("XoffsetIMG", "Current"), offset);
}

// Capabilities that act on the device run a scan job of their own: with the
// double-sided feeder (the feeder that reads both sides in two passes) every
// job starts, the device is on line and the feeder's operations reach it.
TEST_F(CapsOnEmulatedScanner, DeviceOperationsRunAJobOfTheirOwn) {
  const TW_UINT16 S = TWRC_SUCCESS, F = TWRC_FAILURE, OK = TWCC_SUCCESS, BADCAP = TWCC_BADCAP;
  // Builds a row that reads 0x9186 and expects the given code. Placed after each device operation,
  // it makes a job that left another code behind show up at once and not several steps later.
  auto lastError = [&](std::uint32_t code) {
    return MessageCase{MSG_GET, 0x9186, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, code)};
  };
  ASSERT_EQ(SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 1).rc, TWRC_SUCCESS);
  // The item types are part of the comparison: the on-line state comes as a UINT16 and the feeder
  // state as a BOOL, though both hold 1.
  Expect({{MSG_GET, CAP_DEVICEONLINE, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, 1)},
          {MSG_GETCURRENT, CAP_FEEDERLOADED, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)}});
  Expect({lastError(0)});
  EXPECT_EQ(SetOne(CAP_CLEARPAGE, TWTY_BOOL, 1).rc, TWRC_SUCCESS);
  Expect({lastError(0)});
  EXPECT_EQ(SetOne(CAP_FEEDPAGE, TWTY_BOOL, 1).rc, TWRC_SUCCESS);
  Expect({lastError(0)});
  EXPECT_EQ(SetOne(0x9181, TWTY_BOOL, 1).rc, TWRC_SUCCESS);
  Expect({lastError(0)});
  EXPECT_EQ(SetOne(0x9182, TWTY_BOOL, 1).rc, TWRC_SUCCESS) << "the eject reaches the device";
  Expect({lastError(0)});
  EXPECT_EQ(SetOne(CAP_CLEARPAGE, TWTY_BOOL, 0).rc, TWRC_SUCCESS) << "FALSE does nothing to the device";
  Expect({lastError(0)});

  // The feed status of a job on the flatbed's feed code: the profile's
  // flatbed counts as loaded.
  SetKey("Adf", "Current", "0");
  // The key was changed in the file alone, so the session still has the feeder selected and goes
  // on answering its capability. Further down the flatbed is chosen through CAP_FEEDERENABLED, and
  // the same request is refused.
  Expect({{MSG_GET, CAP_FEEDERLOADED, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)},
          {MSG_GETCURRENT, CAP_FEEDERLOADED, S, OK, TWON_ONEVALUE, One(TWTY_BOOL, 1)}});

  // The flatbed: the device is on line; the feeder's capabilities are not
  // there.
  ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  // TWCC_BADCAP is the answer of a row that exists but isn't available with the current source,
  // unlike the unsupported code for an id with no row. The on-line state doesn't depend on the
  // feeder and is still answered.
  Expect({{MSG_GET, CAP_DEVICEONLINE, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, 1)},
          {MSG_GETCURRENT, CAP_DEVICEONLINE, S, OK, TWON_ONEVALUE, One(TWTY_UINT16, 1)},
          {MSG_GET, CAP_FEEDERLOADED, F, BADCAP, 0, {}},
          {MSG_GET, CAP_AUTOFEED, F, BADCAP, 0, {}},
          {MSG_SET, CAP_CLEARPAGE, F, BADCAP, 0, {}},
          {MSG_GET, 0x9182, F, BADCAP, 0, {}}});
  Expect({lastError(0)});
}


// The device's imprinter, on the flatbed so that its jobs start.
TEST_F(CapsOnEmulatedScanner, TheImprinterFollowsItsCapabilities) {
  // The tests here share one session, and the texts written to RealEndorser carry from one step to
  // the next.
  ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  Answer on = SetOne(0x9184, TWTY_BOOL, 1);
  EXPECT_EQ(on.rc, TWRC_SUCCESS) << on.cc;
  EXPECT_EQ(Key("RealEndorser", "CurrentEnd"), "1");
  // The quotes belong to the stored text as the INI reader returns it, so the expected value is
  // quote, blank, quote.
  EXPECT_EQ(Key("RealEndorser", "CurrentStr"), "\" \"") << "an empty text becomes a quoted blank";
  Answer text = Set(0x9185, TWON_ONEVALUE, Text("AB-12"));
  EXPECT_EQ(text.rc, TWRC_SUCCESS) << text.cc;
  EXPECT_EQ(Key("RealEndorser", "CurrentStr"), "\"AB-12\"");
  // GET gives the text back without the quotes it has in the profile.
  Expect({{MSG_GET, 0x9185, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, Text("AB-12")},
          {MSG_GETCURRENT, 0x9184, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_BOOL, 1)}});
  // Longer than the device's 19 characters: refused, nothing written.
  Answer longer = Set(0x9185, TWON_ONEVALUE, Text("ABCDEFGHIJKLMNOPQRST"));
  // The twenty letters A to T are one too many. The earlier text must still be in place
  // afterwards.
  EXPECT_EQ(longer.rc, TWRC_FAILURE);
  EXPECT_EQ(longer.cc, TWCC_BADVALUE);
  EXPECT_EQ(Key("RealEndorser", "CurrentStr"), "\"AB-12\"");
  EXPECT_EQ(SetOne(0x9184, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  // Switching 0x9184 off clears CurrentEnd only, so the imprinter stays negotiable and the counter
  // can still be set below.
  EXPECT_EQ(Key("RealEndorser", "CurrentEnd"), "0");

  // The counter: SET writes it, GET reads the profile's, RESET switches the
  // imprinter off, after which its capabilities are not there.
  ASSERT_EQ(SetOne(CAP_ENDORSER, TWTY_UINT32, 7).rc, TWRC_SUCCESS);
  // Replaces the 7 just set behind the source's back. The 12 answered next proves that GET goes to
  // the file and doesn't remember the last SET.
  SetKey("RealEndorser", "CurrentStr", "12");
  Expect({{MSG_GET, CAP_ENDORSER, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_UINT32, 12)},
          {MSG_RESET, CAP_ENDORSER, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_UINT32, 0)}});
  // Enable, not CurrentEnd, decides whether the imprinter's capabilities exist. With it at 0, even
  // CAP_ENDORSER, the capability that was reset, refuses a SET.
  EXPECT_EQ(Key("RealEndorser", "Enable"), "0");
  EXPECT_EQ(Key("RealEndorser", "CurrentStr"), "0");
  Expect({{MSG_GET, 0x9184, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
          {MSG_GET, 0x9185, TWRC_FAILURE, TWCC_BADCAP, 0, {}},
          {MSG_SET, CAP_ENDORSER, TWRC_FAILURE, TWCC_BADCAP, 0, {}}});
}

// Every malformed request gets a failure code and leaves rows and profile as
// they were.
TEST_F(CapsOnEmulatedScanner, MisuseGetsFailureCodes) {
  struct Case {
    const char* what;
    TW_UINT16 id, conType;
    Bytes container;
  };
  // The rows cover wrong item types, wrong containers for the row, and values or indexes outside
  // what is offered. In the resolution list both 10 and 1000 lie outside 50 to 400, so nothing is
  // left to keep; that makes it a failure, where a partly usable list would answer
  // TWRC_CHECKSTATUS.
  const std::vector<Case> cases = {
      {"resolution as UINT16", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_UINT16, 200)},
      {"resolution list outside the range", ICAP_XRESOLUTION, TWON_ENUMERATION, EnumFix(0, 0, {10, 1000})},
      {"range on a one-value row", ICAP_AUTOBRIGHT, TWON_RANGE, RangeOf(0, 1, 1, 0, 0)},
      {"array on a list", ICAP_PIXELTYPE, TWON_ARRAY, Array16({TWPT_BW})},
      {"current index past the items", ICAP_PIXELTYPE, TWON_ENUMERATION, Enum16(5, 0, {TWPT_BW})},
      {"empty enumeration", ICAP_BITDEPTHREDUCTION, TWON_ENUMERATION, Enum16(0, 0, {})},
      {"unknown halftone", ICAP_HALFTONES, TWON_ONEVALUE, Text("Ordered 3 x 3")},
      {"range of names", ICAP_HALFTONES, TWON_RANGE, RangeOf(0, 1, 1, 0, 0)},
      {"text as a number", 0x9185, TWON_ONEVALUE, One(TWTY_UINT32, 1)},
      {"count as UINT16", CAP_XFERCOUNT, TWON_ONEVALUE, One(TWTY_UINT16, 3)},
      {"not a unit", ICAP_UNITS, TWON_ONEVALUE, One(TWTY_UINT16, 2)},
      {"duplex as UINT16", CAP_DUPLEXENABLED, TWON_ONEVALUE, One(TWTY_UINT16, 1)},
      {"size detection as a list", ICAP_UNDEFINEDIMAGESIZE, TWON_ENUMERATION, Enum16(0, 0, {1})},
      {"counter as UINT16", CAP_ENDORSER, TWON_ONEVALUE, One(TWTY_UINT16, 5)},
      {"page size of no table", ICAP_SUPPORTEDSIZES, TWON_ONEVALUE, One(TWTY_UINT16, 8)},
      {"rotation not in the list", ICAP_ROTATION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(45))},
      {"frame item", ICAP_BRIGHTNESS, TWON_ONEVALUE, Fields({{TWTY_FRAME, 2}, {0, 4}, {0, 4}, {0, 4}, {0, 4}})},
      {"scan frame", 0x83E8, TWON_ONEVALUE, One(TWTY_FIX32, 0)},
      {"unknown container", ICAP_BRIGHTNESS, 9, One(TWTY_FIX32, 0)},
  };
  // A snapshot of the whole parsed file, so that the comparison at the end also catches a write to
  // a key that none of the rows is about.
  auto before = testini::Read(mode_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Set(c.id, c.conType, c.container);
    EXPECT_EQ(a.rc, TWRC_FAILURE);
    EXPECT_EQ(a.cc, c.id == 0x83E8 ? TWCC_CAPUNSUPPORTED : TWCC_BADVALUE);  // the frame row is our own
  }
  // No container at all, which Send passes on as a null handle.
  Answer none = Send(MSG_SET, ICAP_BRIGHTNESS, 0, TWON_ONEVALUE, nullptr);
  EXPECT_EQ(none.rc, TWRC_FAILURE) << "no container";
  EXPECT_EQ(none.cc, TWCC_BADVALUE);
  // Sent by hand and not through Send, which would try to free the handle afterwards.
  TW_CAPABILITY stale{ICAP_BRIGHTNESS, TWON_ONEVALUE, reinterpret_cast<TW_HANDLE>(std::uintptr_t{0x1234})};
  EXPECT_EQ(app_->Call(&app_->source(), DG_CONTROL, DAT_CAPABILITY, MSG_SET, &stale), TWRC_FAILURE)
      << "a handle the source manager never gave";
  EXPECT_EQ(app_->Condition(), TWCC_BADVALUE);
  EXPECT_EQ(testini::Read(mode_), before) << "nothing written";
  // The file alone doesn't show the rows held in the session, so these reads check that ranges,
  // lists and current values are still those of a fresh source.
  Expect({
      {MSG_GET, ICAP_XRESOLUTION, TWRC_SUCCESS, TWCC_SUCCESS, TWON_RANGE,
       RangeOf(Fix(50), Fix(400), Fix(1), Fix(300), Fix(300))},
      {MSG_GET, ICAP_PIXELTYPE, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION, Enum16(0, 0, {TWPT_BW})},
      {MSG_GETCURRENT, CAP_XFERCOUNT, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_INT16, 0xFFFF)},
      {MSG_GETCURRENT, ICAP_UNITS, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_UINT16, TWUN_INCHES)},
      {MSG_GET, ICAP_HALFTONES, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ENUMERATION,
       EnumText(0, 0, {"Ordered 2 x 2", "Ordered 4 x 4", "Ordered 8 x 8", "Dot 4 x 4"})},
  });
}

// A damaged profile whose resolution range reaches 0: the lengths kept in
// pixels cannot be converted, and the request says so.
TEST_F(CapsOnEmulatedScanner, AZeroResolutionIsAnOperationError) {
  // Moves the lower limit of the range below zero, which makes 0 an acceptable resolution.
  SetKey("XresolutionIMG", "MinBinaryContact", "-10");
  // The new limit has to be in the file when the source opens. The next line checks that opening
  // left it there.
  Reopen();
  ASSERT_EQ(Key("XresolutionIMG", "MinBinaryContact"), "-10");
  // Accepted because 0 now lies between -10 and 400.
  ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 0).rc, TWRC_SUCCESS);
  // Only the x offset is marked as pixels, code 2, while the other lengths stay in inches.
  // Converting it to centimetres would mean dividing 600 by the x resolution of 0.
  SetKey("XoffsetIMG", "Current", "600");
  SetKey("XoffsetIMG", "CurrentUnits", "2");
  Answer change = SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS);
  EXPECT_EQ(change.rc, TWRC_FAILURE);
  EXPECT_EQ(change.cc, TWCC_OPERATIONERROR);
  EXPECT_EQ(Key("XoffsetIMG", "Current"), "600") << "nothing written";
  // The width could have been converted without trouble. That it still has the inch code shows the
  // unit change as all or nothing: one length that fails keeps the others from being written.
  EXPECT_EQ(Key("WidthIMG", "CurrentUnits"), "0");
  TW_IMAGELAYOUT layout{};
  // Reading the frame needs the same offset in inches, so it fails for the same reason.
  EXPECT_EQ(Layout(MSG_GET, &layout), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_OPERATIONERROR);
  Expect({{MSG_GETCURRENT, ICAP_UNITS, TWRC_SUCCESS, TWCC_SUCCESS, TWON_ONEVALUE, One(TWTY_UINT16, TWUN_INCHES)}});
}

}  // namespace

namespace {

// One row of the negotiation table: a SET as an application sends it, the
// codes it must answer, and the current value that must follow (empty: not
// read).
struct NegotiationRow {
  const char* what;
  TW_UINT16 id, conType;
  Bytes container;
  TW_UINT16 rc, cc;
  Bytes current;
};

// A FIX32 with a half: whole + 0.5.
std::uint32_t FixHalf(int whole) { return Fix(whole) | 0x80000000u; }

}  // namespace

// Each row against a freshly opened source: the device honours exactly what
// it answers, a refused SET changes nothing, a value stored other than given
// answers TWRC_CHECKSTATUS, and GETCURRENT answers what is stored. (The
// installed KSD-1100: 50 to 400 dpi, 300 current and default, line art.)
TEST_F(CapsOnEmulatedScanner, NegotiationAnswersWhatTheDeviceHonours) {
  const TW_UINT16 S = TWRC_SUCCESS, F = TWRC_FAILURE, C = TWRC_CHECKSTATUS;
  const Bytes at300 = One(TWTY_FIX32, Fix(300));
  // Two items and a count of a thousand: nothing beyond the block is read.
  Bytes overCount = EnumFix(0, 0, {100, 200});
  // Overwrites the low two bytes of the count, which starts at offset 2: 0x03E8 is 1000, while
  // only two items follow.
  overCount[2] = 0xE8, overCount[3] = 0x03;
  // Values that miss a step are stored at the nearest one: 333.5 becomes 334 and 300.5 becomes
  // 301, and with steps of ten a brightness of 15 becomes 20 and a contrast of -24 becomes -20. A
  // range is held to its own step: from 100 in hundreds, 250 is never reached. 0xFFFB is -5 as an
  // INT16.
  const std::vector<NegotiationRow> rows = {
      {"count beyond the list", ICAP_XRESOLUTION, TWON_ENUMERATION, overCount, F, TWCC_BADVALUE, at300},
      {"count beyond the list of an enumeration row", ICAP_UNITS, TWON_ENUMERATION,
       Fields({{TWTY_UINT16, 2}, {70000, 4}, {0, 4}, {0, 4}, {0, 2}}), F, TWCC_BADVALUE, {}},
      {"current index beyond the count", ICAP_XRESOLUTION, TWON_ENUMERATION, EnumFix(2, 0, {100, 200}), F,
       TWCC_BADVALUE, at300},
      {"above the range changes nothing", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(5000)), F,
       TWCC_BADVALUE, at300},
      {"below the range changes nothing", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(20)), F,
       TWCC_BADVALUE, at300},
      {"above the device's limit", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(1200)), F, TWCC_BADVALUE,
       at300},
      {"range current outside its limits", ICAP_XRESOLUTION, TWON_RANGE,
       RangeOf(Fix(100), Fix(400), Fix(1), Fix(300), Fix(9000)), F, TWCC_BADVALUE, at300},
      {"range default outside its limits", ICAP_XRESOLUTION, TWON_RANGE,
       RangeOf(Fix(100), Fix(200), Fix(1), Fix(300), Fix(150)), F, TWCC_BADVALUE, at300},
      {"range minimum above its maximum", ICAP_XRESOLUTION, TWON_RANGE,
       RangeOf(Fix(300), Fix(100), Fix(1), Fix(200), Fix(200)), F, TWCC_BADVALUE, at300},
      {"range current off its step", ICAP_XRESOLUTION, TWON_RANGE,
       RangeOf(Fix(100), Fix(400), Fix(100), Fix(300), Fix(250)), F, TWCC_BADVALUE, at300},
      {"half a dot: the nearest step", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, FixHalf(333)), C,
       TWCC_SUCCESS, One(TWTY_FIX32, Fix(334))},
      {"half a dot on 300", ICAP_YRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, FixHalf(300)), C, TWCC_SUCCESS,
       One(TWTY_FIX32, Fix(301))},
      {"an exact value", ICAP_XRESOLUTION, TWON_ONEVALUE, One(TWTY_FIX32, Fix(200)), S, TWCC_SUCCESS,
       One(TWTY_FIX32, Fix(200))},
      {"brightness in tenths", ICAP_BRIGHTNESS, TWON_ONEVALUE, One(TWTY_FIX32, Fix(15)), C, TWCC_SUCCESS,
       One(TWTY_FIX32, Fix(20))},
      {"contrast in tenths", ICAP_CONTRAST, TWON_ONEVALUE, One(TWTY_FIX32, Fix(-24)), C, TWCC_SUCCESS,
       One(TWTY_FIX32, Fix(-20))},
      {"transfer count 0 is invalid", CAP_XFERCOUNT, TWON_ONEVALUE, One(TWTY_INT16, 0), F, TWCC_BADVALUE,
       One(TWTY_INT16, 0xFFFF)},
      {"transfer count -5 is invalid", CAP_XFERCOUNT, TWON_ONEVALUE, One(TWTY_INT16, 0xFFFB), F, TWCC_BADVALUE,
       One(TWTY_INT16, 0xFFFF)},
      {"transfer count 3", CAP_XFERCOUNT, TWON_ONEVALUE, One(TWTY_INT16, 3), S, TWCC_SUCCESS, One(TWTY_INT16, 3)},
      {"8 bits with line art", ICAP_BITDEPTH, TWON_ONEVALUE, One(TWTY_UINT16, 8), F, TWCC_BADVALUE,
       One(TWTY_UINT16, 1)},
      {"a pixel type the device lacks", ICAP_PIXELTYPE, TWON_ONEVALUE, One(TWTY_UINT16, TWPT_GRAY), F,
       TWCC_BADVALUE, One(TWTY_UINT16, TWPT_BW)},
      {"a read-only capability", ICAP_PHYSICALWIDTH, TWON_ONEVALUE, One(TWTY_FIX32, Fix(1)), F,
       TWCC_CAPBADOPERATION, {}},
      {"an unknown capability", 0x4242, TWON_ONEVALUE, One(TWTY_UINT16, 1), F, TWCC_CAPUNSUPPORTED, {}},
      {"frames are not negotiated", 0x1114, TWON_ONEVALUE, One(TWTY_UINT16, 1), F, TWCC_CAPUNSUPPORTED, {}},
  };
  for (const NegotiationRow& r : rows) {
    SCOPED_TRACE(r.what);
    std::string before = Key("XresolutionIMG", "Current");
    Answer a = Set(r.id, r.conType, r.container);
    EXPECT_EQ(a.rc, r.rc);
    EXPECT_EQ(a.cc, r.cc);
    // The file is compared only for the x resolution, the one key noted above; other refused rows
    // are judged by their codes and by GETCURRENT.
    if (r.rc == TWRC_FAILURE && r.id == ICAP_XRESOLUTION) {
      EXPECT_EQ(Key("XresolutionIMG", "Current"), before);
    }
    if (!r.current.empty()) {
      // The length of the expected bytes sets how much is read, so a row without them skips the
      // question altogether.
      Answer c = Send(MSG_GETCURRENT, r.id, r.current.size());
      EXPECT_EQ(c.rc, TWRC_SUCCESS);
      EXPECT_EQ(c.bytes, r.current);
    }
    // Drops what the row negotiated but keeps the profile files. The rows that expect 300 for the
    // x resolution therefore stand ahead of those that store 334 and 200.
    Reopen();
  }
}

// RESET leaves exactly what GETDEFAULT answers, and GETDEFAULT answers the
// profile's default, whatever was set; reads change nothing.
TEST_F(CapsOnEmulatedScanner, ResetLeavesTheDefaultAndReadsChangeNothing) {
  // The settings here move capabilities away from their defaults, so that a RESET which did
  // nothing would be noticed below.
  ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(200)).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_BRIGHTNESS, TWTY_FIX32, Fix(100)).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, 0).rc, TWRC_SUCCESS);
  ASSERT_EQ(Set(ICAP_BITDEPTHREDUCTION, TWON_ENUMERATION, Enum16(1, 1, {TWBR_THRESHOLD, TWBR_DIFFUSION})).rc,
            TWRC_SUCCESS);
  Reopen();  // with the saved settings
  for (TW_UINT16 id : {ICAP_XRESOLUTION, ICAP_BRIGHTNESS, CAP_FEEDERENABLED, ICAP_BITDEPTHREDUCTION, ICAP_PIXELTYPE,
                       CAP_XFERCOUNT}) {
    SCOPED_TRACE(testing::Message() << "cap 0x" << std::hex << id);
    // Six bytes are a complete one value for each capability in this list. A text capability would
    // need 36.
    Answer def = Send(MSG_GETDEFAULT, id, 6);
    ASSERT_EQ(def.rc, TWRC_SUCCESS);
    EXPECT_EQ(Send(MSG_RESET, id, 0).rc, TWRC_SUCCESS);
    // Asked with GETCURRENT because RESET itself may answer a range or list. The default is read
    // once more afterwards to show that the RESET didn't move it.
    EXPECT_EQ(Send(MSG_GETCURRENT, id, 6).bytes, def.bytes);
    EXPECT_EQ(Send(MSG_GETDEFAULT, id, 6).bytes, def.bytes);
  }
  EXPECT_EQ(Key("XresolutionIMG", "Current"), Key("XresolutionIMG", "Default")) << "RESET is written";
  // A GET of the transfer count outside a scan answers the count set.
  ASSERT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 1).rc, TWRC_SUCCESS);
  // Asked twice, so that a GET which used up the count would give itself away.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(Send(MSG_GET, CAP_XFERCOUNT, 6).bytes, One(TWTY_INT16, 1));
  // An enumeration's default index names the default, not the current item.
  ASSERT_EQ(Set(ICAP_BITDEPTHREDUCTION, TWON_ENUMERATION, Enum16(1, 1, {TWBR_THRESHOLD, TWBR_DIFFUSION})).rc,
            TWRC_SUCCESS);
  // 14 bytes of header and two items of 2 bytes each.
  Answer list = Send(MSG_GET, ICAP_BITDEPTHREDUCTION, 18);
  // The application sent 1 for both indexes. The current one stays at diffusion, while the default
  // comes back as 0, the place of threshold, which is the profile's default.
  EXPECT_EQ(list.bytes, Enum16(1, 0, {TWBR_THRESHOLD, TWBR_DIFFUSION}));
}

namespace {
// Gives the full value with its fraction: Whole 8 and Frac 32768 make 8.5.
double Whole(const TW_FIX32& f) { return f.Whole + f.Frac / 65536.0; }
// Cuts the value to steps of 1/65536, so the comparisons that use it need a small tolerance.
TW_FIX32 FixFrom(double x) {
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(static_cast<int>(x));
  f.Frac = static_cast<TW_UINT16>((x - static_cast<int>(x)) * 65536.0);
  return f;
}
// Skips the two bytes of the item type. The answer must hold at least six bytes, so the message
// has to be one that succeeds and is sent with a size of 6.
double FixValue(const Bytes& one) {  // the FIX32 of a one-value answer
  TW_FIX32 f;
  std::memcpy(&f, one.data() + 2, 4);
  return Whole(f);
}
}  // namespace

// A frame is clipped to the selected source's area (TWRC_CHECKSTATUS),
// refused where nothing remains; the physical sizes follow the source and
// ICAP_UNITS; a page size is current until a frame is set; lengths convert
// exactly. (The installed KSD-1100: glass 216 x 297 mm, feeder 216 x 356 mm,
// the feeder selected.)
TEST_F(CapsOnEmulatedScanner, FramesStayWithinTheSelectedSourcesArea) {
  // Inches per millimetre: the feeder's 356 mm come to about 14.016 inches and the glass's 297 mm
  // to about 11.693.
  const double mm = 1 / 25.4;
  EXPECT_NEAR(FixValue(Send(MSG_GETCURRENT, ICAP_PHYSICALHEIGHT, 6).bytes), 356 * mm, 1e-4) << "the feeder's";
  // The edges asked for and those expected back, all in inches. The expected ones mean nothing in
  // a row whose rc is a failure.
  struct Row {
    const char* what;
    bool feeder;
    double left, top, right, bottom;
    TW_UINT16 rc;
    double wantRight, wantBottom, wantLeft;
  };
  // Each edge is clipped by itself: the 20 x 30 inch frame shrinks on both axes, the 14 inch one
  // only at the bottom. The last frame starts at 9 inches, past the 8.504 inches of glass, so
  // nothing of it remains.
  const Row rows[] = {
      {"20 x 30 inches on the feeder", true, 0, 0, 20, 30, TWRC_CHECKSTATUS, 216 * mm, 356 * mm, 0},
      {"a left edge of -1", false, -1, 0, 4, 5, TWRC_CHECKSTATUS, 4, 5, 0},
      {"14 inches on the glass", false, 0, 0, 8.5, 14, TWRC_CHECKSTATUS, 8.5, 297 * mm, 0},
      {"letter on the glass", false, 0, 0, 8.5, 11, TWRC_SUCCESS, 8.5, 11, 0},
      {"nothing on the glass", false, 9, 0, 12, 5, TWRC_FAILURE, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Selected before the frame is sent, because the limits are those of the source in force at
    // that moment.
    ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, r.feeder).rc, TWRC_SUCCESS);
    TW_IMAGELAYOUT set{};
    set.Frame = {FixFrom(r.left), FixFrom(r.top), FixFrom(r.right), FixFrom(r.bottom)};
    if (r.left < 0) set.Frame.Left = {-1, 0};
    EXPECT_EQ(Layout(MSG_SET, &set), r.rc);
    if (r.rc == TWRC_FAILURE) {
      EXPECT_EQ(app_->Condition(), TWCC_BADVALUE);
      continue;
    }
    // Read back with a message of its own, so the check is on what was stored and not on what SET
    // may have left in the structure.
    TW_IMAGELAYOUT got{};
    ASSERT_EQ(Layout(MSG_GET, &got), TWRC_SUCCESS);
    EXPECT_NEAR(Whole(got.Frame.Left), r.wantLeft, 1e-3);
    EXPECT_NEAR(Whole(got.Frame.Right), r.wantRight, 1e-3);
    EXPECT_NEAR(Whole(got.Frame.Bottom), r.wantBottom, 1e-3);
  }
  // The glass selected: its height, in centimetres with ICAP_UNITS.
  EXPECT_NEAR(FixValue(Send(MSG_GETCURRENT, ICAP_PHYSICALHEIGHT, 6).bytes), 297 * mm, 1e-4);
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS).rc, TWRC_SUCCESS);
  // The width of 216 mm in centimetres.
  EXPECT_NEAR(FixValue(Send(MSG_GETCURRENT, ICAP_PHYSICALWIDTH, 6).bytes), 21.6, 1e-3);
  // Letter set in inches reads back exactly in centimetres and in pixels.
  TW_IMAGELAYOUT got{};
  // The frame in force is Letter on the glass, the last one accepted, since the row after it was
  // refused. 8.5 inches are 21.59 centimetres.
  ASSERT_EQ(Layout(MSG_GET, &got), TWRC_SUCCESS);
  EXPECT_NEAR(Whole(got.Frame.Right), 21.59, 1e-3);
  EXPECT_NEAR(Whole(got.Frame.Bottom), 27.94, 1e-3);
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES).rc, TWRC_SUCCESS);  // resolutions in dots per inch
  ASSERT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(200)).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_YRESOLUTION, TWTY_FIX32, Fix(200)).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS).rc, TWRC_SUCCESS);
  ASSERT_EQ(Layout(MSG_GET, &got), TWRC_SUCCESS);
  // At 200 dpi, 8.5 inches are 1700 pixels and 11 inches are 2200.
  EXPECT_NEAR(Whole(got.Frame.Right), 1700, 1e-3);
  EXPECT_NEAR(Whole(got.Frame.Bottom), 2200, 1e-3);
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES).rc, TWRC_SUCCESS);

  // A page size stays current until a frame is set.
  ASSERT_EQ(SetOne(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A4).rc, TWRC_SUCCESS);
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_SUPPORTEDSIZES, 6).bytes, One(TWTY_UINT16, TWSS_A4));
  TW_IMAGELAYOUT own{};
  own.Frame = {FixFrom(0), FixFrom(0), FixFrom(4), FixFrom(4)};
  ASSERT_EQ(Layout(MSG_SET, &own), TWRC_SUCCESS);
  // A frame of 4 x 4 inches is set by hand, so no page size is current any more, and TWSS_NONE
  // says so.
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_SUPPORTEDSIZES, 6).bytes, One(TWTY_UINT16, TWSS_NONE));
  // RESET sets the default frame, which the next GET answers too.
  TW_IMAGELAYOUT def{}, reset{}, after{};
  // The 4 x 4 frame is still in force here, which makes the default a different frame and the
  // RESET a real change. Its answer and the following GET must both agree with the default asked
  // for beforehand.
  ASSERT_EQ(Layout(MSG_GETDEFAULT, &def), TWRC_SUCCESS);
  ASSERT_EQ(Layout(MSG_RESET, &reset), TWRC_SUCCESS);
  ASSERT_EQ(Layout(MSG_GET, &after), TWRC_SUCCESS);
  EXPECT_NEAR(Whole(reset.Frame.Right), Whole(def.Frame.Right), 1e-3);
  EXPECT_NEAR(Whole(after.Frame.Right), Whole(def.Frame.Right), 1e-3);
  EXPECT_NEAR(Whole(after.Frame.Bottom), Whole(def.Frame.Bottom), 1e-3);
}

// QUERYSUPPORT claims exactly the reads that succeed, and CAP_SUPPORTEDCAPS
// lists only capabilities that answer, with the feeder selected and without.
TEST_F(CapsOnEmulatedScanner, QuerySupportClaimsWhatSucceeds) {
  // The order puts the feeder first and the flatbed second; the feeder's own capabilities must be
  // listed in the first round and gone in the second.
  for (bool feeder : {true, false}) {
    SCOPED_TRACE(feeder ? "feeder" : "flatbed");
    ASSERT_EQ(SetOne(CAP_FEEDERENABLED, TWTY_BOOL, feeder).rc, TWRC_SUCCESS);
    // Send has to be told how many bytes to copy, so the list is read twice: first the six bytes
    // of type and count, then the whole of it.
    Answer head = Send(MSG_GET, CAP_SUPPORTEDCAPS, 6);
    ASSERT_EQ(head.rc, TWRC_SUCCESS);
    std::uint32_t count = head.bytes[2] | head.bytes[3] << 8;
    // Checked before the count is used for the length of the second read, so that a wrong count
    // ends the test there.
    ASSERT_LE(count, 64u);
    Answer list = Send(MSG_GET, CAP_SUPPORTEDCAPS, 6 + 2 * count);
    bool autofeedListed = false;
    for (std::uint32_t k = 0; k < count; ++k) {
      auto id = static_cast<TW_UINT16>(list.bytes[6 + 2 * k] | list.bytes[7 + 2 * k] << 8);
      SCOPED_TRACE(testing::Message() << "cap 0x" << std::hex << id);
      autofeedListed = autofeedListed || id == CAP_AUTOFEED;
      Answer support = Send(MSG_QUERYSUPPORT, id, 6);
      ASSERT_EQ(support.rc, TWRC_SUCCESS);
      // The three low bytes of the 32-bit answer are put together; the flags tested below all lie
      // within them.
      std::uint32_t bits = support.bytes[2] | support.bytes[3] << 8 | support.bytes[4] << 16;
      EXPECT_NE(bits, 0u) << "a listed capability answers something";
      for (auto [bit, msg] : {std::pair{TWQC_GET, MSG_GET}, std::pair{TWQC_GETCURRENT, MSG_GETCURRENT},
                              std::pair{TWQC_GETDEFAULT, MSG_GETDEFAULT}}) {
        // These two ask the device itself, so their success depends on its state and not only on
        // the row.
        if (id == CAP_DEVICEONLINE || id == CAP_FEEDERLOADED) continue;  // reads of the device, below
        // Holds in both directions: a read that is claimed must succeed, and one that isn't
        // claimed must fail.
        EXPECT_EQ(Send(msg, id, 0).rc == TWRC_SUCCESS, (bits & bit) != 0) << "message " << msg;
      }
    }
    EXPECT_EQ(autofeedListed, feeder) << "feeder rows only with the feeder selected";
    Answer autofeed = Send(MSG_QUERYSUPPORT, CAP_AUTOFEED, 6);
    // With the flatbed, CAP_AUTOFEED is missing from the list, and QUERYSUPPORT then has no bits
    // set for it. The low byte is enough to see that.
    EXPECT_EQ(autofeed.bytes[2] != 0, feeder);
    EXPECT_EQ(Send(MSG_GET, CAP_AUTOFEED, 0).rc == TWRC_SUCCESS, feeder);
  }
}

// With ICAP_UNITS centimetres the resolutions are dots per centimetre: the
// range, the current value and a SET, which stores the nearest whole dots
// per inch the device takes.
TEST_F(CapsOnEmulatedScanner, ResolutionsFollowTheUnit) {
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS).rc, TWRC_SUCCESS);
  // A range is 22 bytes long.
  Answer range = Send(MSG_GET, ICAP_XRESOLUTION, 22);
  ASSERT_EQ(range.rc, TWRC_SUCCESS);
  ASSERT_EQ(range.conType, TWON_RANGE);
  auto fixAt = [](const Bytes& b, std::size_t at) {
    TW_FIX32 f;
    std::memcpy(&f, b.data() + at, 4);
    return Whole(f);
  };
  // Offsets 2, 6 and 18 are the minimum, the maximum and the current value. 50 dots per inch are
  // about 19.685 per centimetre, 400 are 157.48 and 300 are 118.11.
  EXPECT_NEAR(fixAt(range.bytes, 2), 50 / 2.54, 1e-4);
  EXPECT_NEAR(fixAt(range.bytes, 6), 400 / 2.54, 1e-4);
  EXPECT_NEAR(fixAt(range.bytes, 18), 300 / 2.54, 1e-4);
  EXPECT_NEAR(FixValue(Send(MSG_GETCURRENT, ICAP_XNATIVERESOLUTION, 6).bytes), 300 / 2.54, 1e-4);
  // 80 dots per centimetre: 203.2 per inch, stored as 203.
  Answer set = SetOne(ICAP_XRESOLUTION, TWTY_FIX32, Fix(80));
  // Not plain success, because 203 dots per inch are 79.92 per centimetre and not the 80 asked
  // for.
  EXPECT_EQ(set.rc, TWRC_CHECKSTATUS);
  EXPECT_EQ(Key("XresolutionIMG", "Current"), "203");
  EXPECT_NEAR(FixValue(Send(MSG_GETCURRENT, ICAP_XRESOLUTION, 6).bytes), 203 / 2.54, 1e-4);
  // What GETCURRENT answers is taken as given.
  Answer current = Send(MSG_GETCURRENT, ICAP_XRESOLUTION, 6);
  // The FIX32 is taken over as raw bits, so the source gets back exactly the number it gave.
  TW_UINT32 raw;
  std::memcpy(&raw, current.bytes.data() + 2, 4);
  // That number was cut to 1/65536 and so needn't be exactly 203 / 2.54. It must still lead back
  // to 203 and count as honoured, or an application that echoes the current value would be told of
  // a change.
  EXPECT_EQ(SetOne(ICAP_XRESOLUTION, TWTY_FIX32, raw).rc, TWRC_SUCCESS);
  ASSERT_EQ(SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES).rc, TWRC_SUCCESS);
  // Back in inches the stored 203 appears as a whole number, so the trip through centimetres left
  // no rounding behind.
  EXPECT_EQ(Send(MSG_GETCURRENT, ICAP_XRESOLUTION, 6).bytes, One(TWTY_FIX32, Fix(203)));
}
