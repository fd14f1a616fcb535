// The installed profile templates against what each family's emulated device
// reports, and the profiles the profile manager makes from them, for every
// family and language folder, on a temporary root seeded from the stage tree.
//
// A SCSI family's device is the emulated bus's device of the family's
// configuration, asked as the SCSI module asks it (standard inquiry, the
// identity and resolution pages, the gamma tables and dither patterns); its
// answers are turned into the capability record by the device model classes'
// rules. A network family's device is described by the values of the maker's
// SNMP objects, turned into the record by the network module's rules. Files
// are read back through an independent INI reader (Python's configparser).
#include <gtest/gtest.h>

#include "device_report.h"
#include "emuscsi/bus.h"
#include "pfc_control.h"
#include "pfc_family.h"
#include "pfc_paths.h"
#include "pfc_state.h"

#include <model_names.h>
#include <scn_records.h>
#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using devreport::Bytes;
using devreport::CopyText;
using devreport::Hex;
using devreport::NetworkReport;
using devreport::Numbers;
using devreport::Report;

// ------------------------------------------------------------------ reading

using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

// Every file of the list through one run of configparser (interpolation off,
// strict off, key case kept).
std::map<std::string, IniFile> ReadIni(const std::vector<std::string>& paths, const fs::path& scratch) {
  // Takes the list file and the dump file as arguments and writes one line per key: path, section,
  // key and value, separated by tabs. configparser passes over a path it cannot open, so such a
  // file is simply absent from the result.
  static const char script[] =
      "import configparser,sys\n"
      "out=open(sys.argv[2],'w',encoding='utf-8')\n"
      "for path in open(sys.argv[1],encoding='utf-8').read().splitlines():\n"
      "  p=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "  p.optionxform=str\n"
      "  p.read(path,encoding='utf-8')\n"
      "  for s in p.sections():\n"
      "    for k,v in p.items(s,raw=True):\n"
      "      out.write(path+'\\t'+s+'\\t'+k+'\\t'+v+'\\n')\n";
  const fs::path py = scratch / "read_ini.py", list = scratch / "ini.list", dump = scratch / "ini.dump";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(py) << script;
  {
    // The enclosing block closes the list, and so flushes it, before the command runs.
    std::ofstream l(list);
    for (const auto& p : paths) l << p << '\n';
  }
  std::map<std::string, IniFile> result;
  std::string cmd = "python3 '" + py.string() + "' '" + list.string() + "' '" + dump.string() + "'";
  // A failed run gives an empty map. The tests notice it because they assert that the files they
  // look up are present or not empty.
  if (std::system(cmd.c_str()) != 0) return result;
  std::ifstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    // The first three tabs separate the fields, and everything after the third belongs to the
    // value, which may hold tabs of its own.
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    result[line.substr(0, a)][line.substr(a + 1, b - a - 1)][line.substr(b + 1, c - b - 1)] = line.substr(c + 1);
  }
  return result;
}

// Reads in binary mode, so that comparisons see line ends and encoding exactly as stored. A file
// that cannot be opened reads as an empty text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reverse of Numbers: {0, 1, 2} becomes "0,1,2", the form of the profiles' Available lists,
// and an empty list becomes an empty text.
std::string Join(const std::vector<int>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  return s;
}

// Inquiry texts are padded with blanks at the end, which are removed here. The caller must have
// made sure that b holds from + n bytes, since nothing is checked.
std::string Trimmed(const Bytes& b, std::size_t from, std::size_t n) {
  std::string s(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Joins n bytes, the most significant first: 01 2C gives 1 * 256 + 44 = 300. Reading past the end
// throws through at(). n may be at most 4 for the result to hold the whole number.
std::uint32_t Be(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// ------------------------------------------------------------ the families

struct Family {
  // Taken from PfcFamilyOfModel; SetUp asserts that it is not null before a test uses it.
  const PFC_FAMILY* row;  // the controller's family table
  bool network;
  int deviceClass;  // SCSI model class of the model-table row, or network class (0 A, 1 B)
};

// The families in the order of the SCSI module's model table (classes 0, 1,
// 1, 2, 3, 4), then the two network families.
std::vector<Family> Families() {
  // The position in this list is the test parameter, so the order decides which case is which. The
  // class alone does not identify a family, as two models share class 1.
  const std::pair<const char*, int> scsi[] = {{models::kScsiModel0, 0}, {models::kScsiModel1, 1},
                                              {models::kScsiModel2, 1}, {models::kScsiModel3, 2},
                                              {models::kScsiModel4, 3}, {models::kScsiModel5, 4}};
  std::vector<Family> out;
  for (auto [model, c] : scsi) out.push_back({PfcFamilyOfModel(model), false, c});
  out.push_back({PfcFamilyOfModel(models::kNetFamily0), true, 0});
  out.push_back({PfcFamilyOfModel(models::kNetFamily1), true, 1});
  return out;
}

struct Language {
  // The folder below Profile that belongs to the language.
  const char* folder;
  // The value given to the "language" setting to make the controller choose that folder.
  const char* langid;
};
// The order matters: the tests build their path lists by walking this table and later recover the
// language from a path's index.
constexpr Language kLanguages[] = {{"English", "0x0409"},  {"French", "0x040C"}, {"German", "0x0407"},
                                   {"Italian", "0x0410"},  {"Japanese", "0x0411"}, {"Dutch", "0x0413"},
                                   {"Portugue", "0x0416"}, {"Spanish", "0x0C0A"}};
// The position is the mode number, 0 to 3. Both the template test (index modulo 4) and the profile
// manager test depend on it.
constexpr const char* kSuffixes[] = {"SM", "PM", "OM", "FM"};

// ------------------------------------------------------- what devices report

emuscsi::Reply Run(emuscsi::Bus& bus, int target, Bytes cdb, std::uint32_t length) {
  emuscsi::Command c;
  c.target = target;
  c.cdb = std::move(cdb);
  // Has to agree with the length coded in the command bytes, which each caller writes out itself.
  c.data_in_length = length;
  return bus.Execute(c, {});
}

// The capability record of a SCSI family's device, read from the emulated bus
// as the device model class of the family reads it.
Report ScsiReport(const std::string& conf, int cls) {
  Report r;
  std::string error;
  // On failure the pointer is null and error holds the reason. The report then stays empty, and
  // the test carries on with a recorded failure.
  auto bus = emuscsi::Bus::Load(conf, &error);
  if (!bus) {
    ADD_FAILURE() << conf << ": " << error;
    return r;
  }
  int target = -1;
  // Takes the lowest of the 16 targets whose LUN 0 has device type 6, the SCSI type for scanners;
  // the loop condition stops the search at the first hit.
  for (int t = 0; t < 16 && target < 0; ++t)
    if (bus->DeviceType(0, t, 0) == 6) target = t;
  if (target < 0) {
    ADD_FAILURE() << conf << ": no scanner on the bus";
    return r;
  }
  Run(*bus, target, {0x00, 0, 0, 0, 0, 0}, 0);  // takes the power-on reset's unit attention
  // The first command used up the pending unit attention, so this one has to report good status.
  EXPECT_EQ(Run(*bus, target, {0x00, 0, 0, 0, 0, 0}, 0).status, 0);
  const Bytes inquiry = Run(*bus, target, {0x12, 0, 0, 0, 36, 0}, 36).data_in;
  EXPECT_EQ(inquiry.size(), 36u);
  // The texts below are cut out of bytes 8 to 35, so a shorter answer cannot be used.
  if (inquiry.size() < 36) return r;
  r.info.nIOType = SCN_IOTYPE_SCSI;
  r.info.nInterfaceID = target;
  // In the standard inquiry data the vendor takes bytes 8 to 15, the product 16 to 31 and the
  // revision 32 to 35. The device gives one name, which fills both the inside fields and the plain
  // ones.
  CopyText(r.info.szInsideVenderID, sizeof r.info.szInsideVenderID, Trimmed(inquiry, 8, 8));
  CopyText(r.info.szInsideProductName, sizeof r.info.szInsideProductName, Trimmed(inquiry, 16, 16));
  CopyText(r.info.szVenderID, sizeof r.info.szVenderID, Trimmed(inquiry, 8, 8));
  CopyText(r.info.szProductName, sizeof r.info.szProductName, Trimmed(inquiry, 16, 16));
  CopyText(r.info.szVersionInfo, sizeof r.info.szVersionInfo, Trimmed(inquiry, 32, 4));

  SCN_SPEC& s = r.spec;
  // The length of the identity page depends on the class. Class 4 needs 24 bytes because its
  // memory size lies in bytes 20 to 23, while the fields read for the other classes end at byte
  // 15.
  const std::uint8_t idLength = cls == 2 ? 20 : cls == 4 ? 24 : 16;
  // The 0x01 in the second byte asks for a vital product data page instead of the standard data;
  // the page codes 0xC0 and 0xF0 lie in the range SCSI leaves to vendors.
  const Bytes id = Run(*bus, target, {0x12, 0x01, 0xC0, 0, idLength, 0}, idLength).data_in;
  const Bytes res = Run(*bus, target, {0x12, 0x01, 0xF0, 0, 30, 0}, 30).data_in;
  EXPECT_EQ(id.size(), idLength);
  EXPECT_EQ(res.size(), 30u);
  // Later reads index both pages directly, so they must have their full lengths.
  if (id.size() != idLength || res.size() != 30) return r;
  // Bit 0 of byte 6 tells whether a unit is present; it decides the processing bits and the filter
  // mask below.
  const bool unit = id[6] & 1;
  // Brings each class's feeder byte to the kinds MergeLists knows. Classes 0 and 1 report the kind
  // itself, and class 3 differs just in that 1 means 0x11. Classes 2 and 4 report an index: 3
  // becomes kind 4, 1 becomes 1 or 0x11 by class, and an index above 3 becomes 0.
  switch (cls) {
    case 0:
    case 1: s.nAdfID = id[4]; break;
    case 3: s.nAdfID = id[4] == 1 ? 0x11 : id[4]; break;
    default: {
      const int codes[] = {0, cls == 4 ? 0x11 : 1, 2, 4};
      s.nAdfID = id[4] < 4 ? codes[id[4]] : 0;
    }
  }
  s.nEndorserUnit = id[5];
  // Classes 2 and 4 get 8 whatever the unit bit says. For the others a unit gives 15; without one,
  // class 0 gets 0 and classes 1 and 3 get 12. The template test reads bit 0 as automatic
  // binarization, bit 1 as separation, bit 2 as sections and bit 3 as size detection.
  s.nIpuProcessing = cls >= 2 && cls != 3 ? 8 : unit ? 15 : (cls == 0 ? 0 : 12);
  s.nImageComposition = id[7];
  s.nImageDataProcessing = static_cast<std::int32_t>(Be(id, 8, 2));
  // 0xE7 clears bits 3 and 4, which the template test reads as noise removal and smoothing, and
  // everything above bit 7. A class 0 device without the unit therefore must not offer these two
  // filters.
  if (cls == 0 && !unit) s.nImageDataProcessing &= 0xE7;
  s.nCompress = id[10];
  s.bMarkerRecognition = id[11] != 0;
  s.bSizeRecognition = id[12] != 0;
  s.nMax_X_OutputPixel = static_cast<std::int32_t>(Be(id, 14, 2));
  // Class 4 reports its memory and class 2 has a fixed size. The remaining classes get -1 for
  // unknown, which the template test expects to appear as 0 in the profile.
  s.nAvailableMemSize = cls == 4 ? static_cast<std::int32_t>(Be(id, 20, 4)) : cls == 2 ? 0xFFFF0 : -1;
  // One byte carries both steps, X in the upper four bits and Y in the lower four: 0x12 means 1
  // and 2.
  s.nResolutionXStep = res[9] >> 4;
  s.nResolutionYStep = res[9] & 0x0F;
  s.nBasic_X_Resolution = static_cast<std::int32_t>(Be(res, 5, 2));
  s.nBasic_Y_Resolution = static_cast<std::int32_t>(Be(res, 7, 2));
  s.nMax_X_Resolution = static_cast<std::int32_t>(Be(res, 10, 2));
  s.nMax_Y_Resolution = static_cast<std::int32_t>(Be(res, 12, 2));
  s.nMin_X_Resolution = static_cast<std::int32_t>(Be(res, 14, 2));
  s.nMin_Y_Resolution = static_cast<std::int32_t>(Be(res, 16, 2));
  s.lWindowWidth = static_cast<std::int32_t>(Be(res, 20, 4));
  s.lWindowLength = static_cast<std::int32_t>(Be(res, 24, 4));

  // Two leading bytes, the table's id and its grey bits, followed by 256 or 1024 table bytes.
  const std::uint32_t gammaLength = cls == 3 ? 258 : 1026;
  for (std::uint8_t g = 0; g < 4; ++g) {
    // A READ(10) whose third byte selects gamma tables and whose sixth byte is the table's number.
    // Bytes 6 to 8 hold the length, most significant first: 1026 is 0x0402, sent as 0, 4, 2.
    auto reply = Run(*bus, target, {0x28, 0, 0x03, 0, 0, g, 0, static_cast<std::uint8_t>(gammaLength >> 8),
                                    static_cast<std::uint8_t>(gammaLength & 0xFF), 0},
                     gammaLength);
    EXPECT_GE(reply.data_in.size(), 2u) << "gamma table " << int(g);
    r.gamma.push_back(reply.data_in);
  }
  // Dither patterns are read for classes 2 and 4. For the other classes r.dither stays empty, and
  // the checks on patterns have nothing to compare.
  if (cls == 2 || cls == 4)
    for (std::uint8_t d = 1; d <= 10; ++d) {
      // Pattern numbers start at 1, unlike the gamma tables, which start at 0. The length bytes
      // 0x01 and 0x02 make 258: rows, columns and up to 256 pattern bytes.
      auto reply = Run(*bus, target, {0x28, 0, 0x02, 0, 0, d, 0, 0x01, 0x02, 0}, 258);
      EXPECT_GE(reply.data_in.size(), 2u) << "dither pattern " << int(d);
      r.dither.push_back(reply.data_in);
    }
  return r;
}

// The device description is found by model name: an .snmp file of object values for a network
// family, an .conf file for the emulated bus otherwise. The class matters just for SCSI, since the
// network rules are the same for both network families.
Report DeviceReport(const Family& f) {
  const std::string dir = KESTO_PROFILE_DEVICES;
  return f.network ? NetworkReport(dir + "/" + f.row->szModelName + ".snmp")
                   : ScsiReport(dir + "/" + f.row->szModelName + ".conf", f.deviceClass);
}

// The merge's lists for a feeder kind: Adf "Available", DoubleSide
// "Available", the feeder value of modes 2 and 3.
struct FeederLists {
  const char* adf;
  const char* duplex;
  int feeder;
};
// Returns false for a kind it does not list and then leaves out unchanged, so callers have to
// check the result. Kinds 1 and 17 share the duplex list and the feeder value 1 but differ in the
// feeder list: 17 does not offer plain 1.
bool MergeLists(int adfId, FeederLists* out) {
  switch (adfId) {
    case 0: *out = {"0", "0", 0}; return true;
    case 1: *out = {"0,1,11", "0,2", 1}; return true;
    case 2: *out = {"0,2,12", "0,1", 2}; return true;
    case 4: *out = {"0,4,14", "0,1", 4}; return true;
    case 17: *out = {"0,11", "0,2", 1}; return true;
    default: return false;  // 8 (0,3) has no scan sequence
  }
}

// Millimetres to pixels as the controller converts them: unsigned, rounded down.
int MmToPixels(int mm, int dpi) {
  // An inch is 25.4 mm, so both sides are scaled by ten to stay in whole numbers, and the
  // multiplication comes before the division to keep precision. 297 mm at 400 dpi is 1188000 /
  // 254, rounded down to 4677.
  return static_cast<int>(static_cast<unsigned>(mm) * 10u * static_cast<unsigned>(dpi) / 254u);
}

// ------------------------------------------------------------------ fixture

class InstalledProfiles : public ::testing::TestWithParam<int> {
 protected:
  // The temporary root comes first, because the settings and the Windows directory asked for
  // afterwards belong to it. The process state is reset last, so that the controller starts each
  // case afresh under these settings.
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("version", "winxp");
    w32test::SetSetting("language", "0x0409");
    family_ = Families().at(static_cast<std::size_t>(GetParam()));
    // A model the controller does not know yields a null row. Stopping here keeps the path helpers
    // and the tests from following it.
    ASSERT_NE(family_.row, nullptr) << "a family of the controller's table";
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);  // seeds the Windows directory
    windows_ = windows;
    stage_ = w32::InstallDir();
    PfcResetProcessState();
  }
  void TearDown() override {
    // blocks_ owns the handles made by Block. They are released here because the controller's
    // records merely refer to them during a test.
    for (HGLOBAL h : blocks_) GlobalFree(h);
    PfcResetProcessState();
    w32test::ResetSettings();
  }

  // The Windows-style path and its host path of a file in a language folder.
  std::string Win(const char* lang, const std::string& rest) const {
    // An empty rest gives the language folder itself, without a backslash at the end. The tests
    // compare this text directly with paths the controller returns, so its spelling, capital T
    // included, is part of the expectation.
    return windows_ + "\\Twain_32\\kesto_v2\\Profile\\" + lang + (rest.empty() ? "" : "\\" + rest);
  }
  static std::string Host(const std::string& win) { return w32::HostPath(win); }
  // The copy below the temporary root, which the controller works with. For a base of 1000 and the
  // suffix SM the file is KS1000SM.ini in the family's template folder.
  std::string Template(const char* lang, const char* suffix) const {
    return Host(Win(lang, std::string(family_.row->szTemplateFolder) + "\\KS" + std::to_string(family_.row->nBase) +
                              suffix + ".ini"));
  }
  // The original in the stage tree, named like the copy from Template. Comparing the two shows
  // whether an open has altered a template.
  std::string Staged(const char* lang, const char* suffix) const {
    return stage_ + "/windows/twain_32/kesto_v2/Profile/" + lang + "/" + family_.row->szTemplateFolder + "/KS" +
           std::to_string(family_.row->nBase) + suffix + ".ini";
  }

  HGLOBAL Block(const Bytes& bytes) {
    // At least one byte is requested, because a movable block of size 0 would have no memory to
    // lock. GHND also clears the block.
    HGLOBAL h = GlobalAlloc(GHND, bytes.empty() ? 1 : bytes.size());
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    blocks_.push_back(h);
    return h;
  }
  // The device's tables in the records the device module hands over.
  void Tables(const Report& r, SCN_GAMMA* gamma, SCN_DITHER* dither) {
    *gamma = {};
    *dither = {};
    // Entries without both leading bytes are left out. nGammaCount serves as the next free slot
    // and ends as the number of tables.
    for (const Bytes& g : r.gamma) {
      if (g.size() < 2) continue;
      SCN_GAMMA_DATA& slot = gamma->GammaData[gamma->nGammaCount++];
      slot.nGammaID = g[0];
      slot.GlayBit = g[1];
      // The two leading bytes go into fields of their own, so the block holds just the table.
      slot.GammaData = Block(Bytes(g.begin() + 2, g.end()));
    }
    for (const Bytes& d : r.dither) {
      if (d.size() < 2) continue;
      // Works as for the gamma tables, with the first byte as rows and the second as columns.
      SCN_DITHER_DATA& slot = dither->DitherData[dither->nDitherCount++];
      slot.nRow = d[0];
      slot.nColumn = d[1];
      slot.DitherData = Block(Bytes(d.begin() + 2, d.end()));
    }
  }

  // One complete open as a data source would do it: a new controller gets the scanner's name first
  // and then makes the profile. The return code is left to the caller, and 0x20000 is the value
  // the tests expect for success.
  std::uint32_t Open(const Report& r, std::string* rootPath) {
    CPFCControl c;
    // The calls take a pointer that is not const, so they work on a copy and the shared report
    // stays as it was.
    SCN_INFO info = r.info;
    EXPECT_EQ(c.SetScannerName(1, &info), 0x20000u);
    SCN_GAMMA gamma;
    SCN_DITHER dither;
    Tables(r, &gamma, &dither);
    // Cleared, so that rootPath comes back empty if no path is written.
    char out[MAX_PATH] = {};
    std::uint32_t rc = c.MakeProfile(&info, &r.spec, &gamma, &dither, out);
    *rootPath = out;
    return rc;
  }

  std::string root_, windows_, stage_;
  Family family_{};
  std::vector<HGLOBAL> blocks_;
};

std::string FamilyName(const ::testing::TestParamInfo<int>& p) {
  std::string s = Families().at(static_cast<std::size_t>(p.param)).row->szModelName;
  // GoogleTest accepts just letters, digits and underscores in parameter names, so KSD-1100
  // becomes KSD_1100.
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

// ------------------------------------------------------------------- tests

TEST_P(InstalledProfiles, VendorIniKnowsTheDeviceAsItsFamily) {
  const Report r = DeviceReport(family_);
  for (const Language& lang : kLanguages) {
    SCOPED_TRACE(lang.folder);
    // Selects the folder before the controller is asked, as both PfcVendorIni and the lookup in
    // Vendor.ini depend on the language.
    w32test::SetSetting("language", lang.langid);
    ASSERT_EQ(PfcVendorIni(), Win(lang.folder, "Vendor.ini")) << "the language folder the system selects";
    CPFCControl c;
    const std::string id = c.GetInsideID(r.info.szInsideVenderID, r.info.szInsideProductName);
    ASSERT_EQ(id.size(), 24u) << "an inside id for the device's vendor and product";
    // The product follows the first eight characters and is padded with underscores:
    // "KSD-1100________" gives "KSD-1100". Without an underscore find returns npos, and the whole
    // rest is kept.
    std::string product = id.substr(8);
    product = product.substr(0, product.find('_'));
    EXPECT_EQ(product, family_.row->szModelName);
    // Compares pointers: the lookup has to end at the very row this case was made from.
    EXPECT_EQ(PfcFamilyOfModel(product.c_str()), family_.row);
  }
}

TEST_P(InstalledProfiles, TemplatesAgreeWithTheDevice) {
  const Report r = DeviceReport(family_);
  const SCN_SPEC& s = r.spec;
  FeederLists lists{};
  // Has to hold before the comparisons, since lists keeps its null pointers when the kind is
  // unknown.
  ASSERT_TRUE(MergeLists(s.nAdfID, &lists)) << "feeder kind " << s.nAdfID << " has no scan sequence";
  std::vector<std::string> paths;
  for (const Language& lang : kLanguages)
    for (const char* suffix : kSuffixes) paths.push_back(Staged(lang.folder, suffix));
  // Reads the 32 staged files, four modes in eight languages, in one Python run. No profile is
  // made in this test, and root_ is just the scratch folder.
  auto files = ReadIni(paths, root_);
  const int cls = family_.deviceClass;
  // The expected number of sections: 4 for SCSI class 0, 5 for classes 1 and 3, none for classes 2
  // and 4 and for network devices.
  const int sections = family_.network ? 0 : (cls == 0 ? 4 : cls == 1 || cls == 3 ? 5 : 0);
  std::vector<int> compositions;
  // Lists the set bits among 0 to 2 as composition numbers; a mask of 0x0B gives 0 and 1, since
  // bit 3 is not looked at.
  for (int c = 0; c <= 2; ++c)
    if (s.nImageComposition & (1 << c)) compositions.push_back(c);
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };

  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Works because paths was filled with the four suffixes in a row for each language.
    const int mode = static_cast<int>(i % 4);
    SCOPED_TRACE(paths[i]);
    ASSERT_TRUE(files.count(paths[i]));
    // A reference to the map itself: looking up a missing section or key adds an empty text, so
    // the comparison fails with a readable message instead of throwing.
    IniFile& f = files[paths[i]];
    // Feeder and duplex: the lists the merge writes, the feeder value in modes 2 and 3.
    EXPECT_EQ(f["Adf"]["Available"], lists.adf);
    EXPECT_EQ(f["DoubleSide"]["Available"], lists.duplex);
    if (mode >= 2) {
      EXPECT_EQ(f["Adf"]["Default"], std::to_string(lists.feeder));
    }
    // Size detection on a feeder value only where the device recognises
    // sizes; the feed type only together with it (feed codes 31 and 34).
    for (int v : Numbers(f["Adf"]["Available"])) {
      char detect[16], df[16];
      // The feeder value is written with two digits: value 1 is checked under DetectType01 and
      // DFType01, value 12 under DetectType12 and DFType12.
      std::snprintf(detect, sizeof detect, "DetectType%02d", v);
      std::snprintf(df, sizeof df, "DFType%02d", v);
      if (f["Adf"][detect] == "1") {
        EXPECT_TRUE(s.bSizeRecognition) << detect;
      }
      if (f["Adf"][df] == "1") {
        EXPECT_EQ(f["Adf"][detect], "1") << df;
      }
    }
    // The imprinter.
    EXPECT_EQ(f["OtherTAB"]["Enable"], flag(s.nEndorserUnit == 1));
    EXPECT_EQ(f["RealEndorser"]["Enable"], flag(s.nEndorserUnit == 1));
    // Image processing and sections.
    EXPECT_EQ(f["AutoBinarizationIMG"]["Enable"], flag(s.nIpuProcessing & 1));
    EXPECT_EQ(f["AutoBinarization"]["Enable"], flag(s.nIpuProcessing & 1));
    EXPECT_EQ(f["AutoSeparation"]["Enable"], flag(s.nIpuProcessing & 2));
    EXPECT_EQ(f["SectionTAB"]["Enable"], flag(s.nIpuProcessing & 4));
    const std::vector<int> sizes = Numbers(f["DocumentSize"]["Available"]);
    // Either source of size detection is enough. The document sizes 90 and 91 must then both be
    // listed, once each, and otherwise neither may appear.
    const bool detects = (s.nIpuProcessing & 8) || s.bSizeRecognition;
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 90) + std::count(sizes.begin(), sizes.end(), 91),
              detects ? 2 : 0);
    EXPECT_EQ(f["SectionNumberSEC"]["Enable"], flag(sections > 0));
    std::vector<int> listed;
    // A device without sections still lists the single entry 0, while Enable above is "0"; with 4
    // sections the list is "0,1,2,3".
    for (int n = 0; n < std::max(sections, 1); ++n) listed.push_back(n);
    EXPECT_EQ(f["SectionNumberSEC"]["Available"], Join(listed)) << "the sections the device's window carries";
    // The item rules name sections and imprints by position, the loader by
    // value text: the two agree only with the values 0, 1, ... in list order.
    EXPECT_EQ(f["EndorserNumberEND"]["Available"], "0,1,2,3,4");
    // Every rule belongs to a value its owner offers, as the device's report
    // makes the lists (a grey rule only where the device scans grey).
    for (const auto& [section, keys] : f)
      for (const auto& [key, value] : keys) {
        // Stays -1 unless the key is one of the four words followed by exactly two digits:
        // ForceSet02 gives 2, while ForceSet alone or ForceSet002 is no rule and is passed over.
        int digits = -1;
        for (const char* word : {"DisableItem", "ForceSet", "ForceEnable", "ForceDisable"}) {
          const std::size_t n = std::strlen(word);
          if (key.size() == n + 2 && key.compare(0, n, word) == 0 && std::isdigit(static_cast<unsigned char>(key[n])) &&
              std::isdigit(static_cast<unsigned char>(key[n + 1])))
            digits = std::stoi(key.substr(n));
        }
        if (digits < 0) continue;
        const auto available = keys.find("Available");
        // A section without an Available list counts as a switch with the values 0 and 1.
        const std::vector<int> offered = available != keys.end() ? Numbers(available->second) : std::vector<int>{0, 1};
        EXPECT_NE(std::find(offered.begin(), offered.end(), digits), offered.end()) << "[" << section << "] " << key;
        if (section == "ImageCompositionIMG" && digits == 2) {
          EXPECT_NE(std::find(compositions.begin(), compositions.end(), 2), compositions.end());
        }
      }
    const char* processing[][2] = {{"EdgeExtraction", "EdgeExtractionSEC"}, {"NoiseRemoval", "RemoveSpeckleSEC"},
                                   {"Smoothing", "SmoothingSEC"}, {"Bolding", "BoldingSEC"}};
    for (int b = 0; b < 4; ++b) {
      // The four filters take bits 2 to 5 in the order of the table: edge extraction is bit 2,
      // bolding bit 5. A mask of 0x0C therefore enables the first two and no more.
      const std::string on = flag((s.nImageDataProcessing >> (b + 2)) & 1);
      EXPECT_EQ(f[processing[b][0]]["Enable"], on) << processing[b][0];
      // The filter has to be set the same way in each listed section, which includes section 0 on
      // a device without sections.
      for (int n : listed) EXPECT_EQ(f[processing[b][1] + std::to_string(n)]["Enable"], on);
    }
    EXPECT_EQ(f["AreaRestrictionIMG"]["FrameMemory"],
              std::to_string(s.nAvailableMemSize == -1 ? 0 : s.nAvailableMemSize));
    // A back frame memory only where feed code 3 reads both sides in one
    // pass (feeder value 2, one-pass duplex); the front's is never given.
    EXPECT_EQ(f["AreaRestrictionIMG"]["FrameMemoryFrontBin"], "0");
    EXPECT_EQ(f["AreaRestrictionIMG"]["FrameMemoryFrontGray"], "0");
    const std::vector<int> feeders = Numbers(f["Adf"]["Available"]);
    const std::vector<int> sides = Numbers(f["DoubleSide"]["Available"]);
    const bool code3 = std::count(feeders.begin(), feeders.end(), 2) && std::count(sides.begin(), sides.end(), 1);
    for (const char* key : {"FrameMemoryBackBin", "FrameMemoryBackGray"}) {
      const std::string v = f["AreaRestrictionIMG"][key];
      // The value must be given and must not be negative, whether or not the device reads both
      // sides in one pass.
      EXPECT_FALSE(v.empty() || v[0] == '-') << key;
      if (!code3) {
        EXPECT_EQ(v, "0") << key;
      }
    }
    // Compositions the device offers among binary, halftone and grey.
    EXPECT_EQ(f["ImageCompositionIMG"]["Available"], Join(compositions));
    for (int n = 0; n < sections; ++n)
      EXPECT_EQ(f["ImageCompositionSEC" + std::to_string(n)]["Available"], Join(compositions));
    // Resolutions within the device's range and steps.
    for (const char* axis : {"XresolutionIMG", "YresolutionIMG"}) {
      const bool x = axis[0] == 'X';
      const int lo = x ? s.nMin_X_Resolution : s.nMin_Y_Resolution, hi = x ? s.nMax_X_Resolution : s.nMax_Y_Resolution;
      const int step = x ? s.nResolutionXStep : s.nResolutionYStep;
      // The step is used as a divisor below, so a zero has to end the test here.
      ASSERT_GT(step, 0);
      for (const char* group : {"Binary", "Gray"})
        for (const char* kind : {"Contact", "SADF", "DADF"}) {
          const std::string suffix = std::string(group) + kind;
          // std::stoi throws on an empty text, so a missing limit fails the test as well.
          EXPECT_GE(std::stoi(f[axis]["Min" + suffix]), lo) << axis << suffix;
          EXPECT_LE(std::stoi(f[axis]["Max" + suffix]), hi) << axis << suffix;
          // The profile may use a coarser step than the device, as long as it is a multiple: with
          // a device step of 2, a step of 4 passes and 3 does not.
          EXPECT_EQ(std::stoi(f[axis]["Step" + suffix]) % step, 0) << axis << suffix;
        }
      if (mode == 0) {
        EXPECT_EQ(f[axis]["Default"], std::to_string(x ? s.nBasic_X_Resolution : s.nBasic_Y_Resolution))
            << "mode 0's resolution is reported as the native one";
      }
    }
    // Scan areas: pixels at the basic resolution, the largest the device's window.
    int widest = 0, longest = 0;
    for (const char* key : {"MaxBinaryWidth", "MaxBinaryAdfWidth", "MaxGrayWidth", "MaxGrayAdfWidth",
                            "MaxBinaryLength", "MaxBinaryAdfLength", "MaxGrayLength", "MaxGrayAdfLength"}) {
      // Each entry is a pair, pixels first and millimetres second.
      std::vector<int> pm = Numbers(f["AreaRestrictionIMG"][key]);
      ASSERT_EQ(pm.size(), 2u) << key;
      const bool width = std::strstr(key, "Width") != nullptr;
      // Pixels must follow from the millimetres by the controller's own rounding, at the basic
      // resolution of the matching axis: X for widths, Y for lengths.
      EXPECT_EQ(pm[0], MmToPixels(pm[1], width ? s.nBasic_X_Resolution : s.nBasic_Y_Resolution)) << key;
      (width ? widest : longest) = std::max(width ? widest : longest, pm[0]);
      if (width) {
        // The same width at the highest resolution must still fit into the longest line the device
        // can put out.
        EXPECT_GE(s.nMax_X_OutputPixel, MmToPixels(pm[1], s.nMax_X_Resolution)) << key;
      }
    }
    // The single areas may be smaller, but the largest of them has to reach the device's window
    // exactly.
    EXPECT_EQ(widest, s.lWindowWidth);
    EXPECT_EQ(longest, s.lWindowLength);
    EXPECT_EQ(f["AreaRestrictionIMG"]["GrayCalculateMode"], flag(!family_.network && cls == 2))
        << "the devices that report even grey widths";
    // Tables: a gamma entry for every table the device has, all of its patterns.
    std::vector<int> gammas = Numbers(f["GammaIMG"]["Available"]);
    // Byte 0 is the table's id, which has to be listed exactly once. The profile may offer further
    // entries.
    for (const Bytes& g : r.gamma) EXPECT_EQ(std::count(gammas.begin(), gammas.end(), g.at(0)), 1);
    std::vector<int> patterns = Numbers(f["DitherPattern"]["Available"]);
    // Patterns are matched by position, counted from 1, because their leading bytes hold the
    // dimensions and no id.
    for (std::size_t d = 1; d <= r.dither.size(); ++d)
      EXPECT_EQ(std::count(patterns.begin(), patterns.end(), static_cast<int>(d)), 1);
  }
}

// A profile made from the installed templates in every language folder: the
// first open changes nothing but what only the open can know (the Windows
// directory in the paths, the scanners found) and leaves the templates alone;
// a second open writes nothing at all.
TEST_P(InstalledProfiles, ProfileManagerMakesProfilesFromTheTemplates) {
  const Report r = DeviceReport(family_);
  // The first profile of a family takes the number after its base. With a base of 1000 the root is
  // KS1001.ini and its modes are KS100100.ini to KS100103.ini.
  const std::string number = std::to_string(family_.row->nBase + 1);
  std::vector<std::string> paths;
  for (const Language& lang : kLanguages) {
    SCOPED_TRACE(lang.folder);
    w32test::SetSetting("language", lang.langid);
    // Reset for each language, so that the open starts from the files of the newly selected folder
    // and not from state kept for the one before.
    PfcResetProcessState();
    std::string rootPath;
    ASSERT_EQ(Open(r, &rootPath), 0x20000u);
    EXPECT_EQ(rootPath, Win(lang.folder, "KS" + number + ".ini"));
    // The order is relied on below: ten paths for each language, first the root and its template,
    // then for each of the four modes the made file and its template.
    paths.push_back(Host(rootPath));
    paths.push_back(Template(lang.folder, "RP"));
    for (int m = 0; m < 4; ++m) {
      paths.push_back(Host(Win(lang.folder, "KS" + number + "0" + std::to_string(m) + ".ini")));
      paths.push_back(Template(lang.folder, kSuffixes[m]));
    }
    for (const char* suffix : {"RP", "SM", "PM", "OM", "FM"})
      EXPECT_EQ(slurp(Template(lang.folder, suffix)), slurp(Staged(lang.folder, suffix)))
          << suffix << ": the template copies stay as installed";
  }
  auto files = ReadIni(paths, root_);
  const std::string display = std::string(r.info.szProductName) +
                              (family_.network ? "(" + std::string(r.info.szInterfaceId) + ")"
                                               : "(0:" + std::to_string(r.info.nInterfaceID) + ")");
  // Steps over one language's ten paths at a time, so i / 10 is the index into kLanguages.
  for (std::size_t i = 0; i < paths.size(); i += 10) {
    const char* lang = kLanguages[i / 10].folder;
    SCOPED_TRACE(lang);
    // Copies, because the entries that are expected to differ are checked one by one and then
    // removed before the whole maps are compared.
    IniFile made = files[paths[i]], tmpl = files[paths[i + 1]];
    ASSERT_FALSE(tmpl.empty());
    for (int m = 0; m < 4; ++m) {
      const std::string nn = "0" + std::to_string(m);
      const std::string file = made["Mode"]["ItemFile" + nn];
      EXPECT_EQ(file, Win(lang, "KS" + number + nn + ".ini")) << "the Windows directory and the mode file's name";
      EXPECT_TRUE(fs::exists(Host(file)));
      // The first ten characters of the template's path stand where the made profile has the real
      // Windows directory; the rest must be unchanged.
      EXPECT_EQ(made["Mode"]["ItemIcon" + nn], windows_ + tmpl["Mode"]["ItemIcon" + nn].substr(10));
      // Already checked above. Removing the entries on both sides lets the comparison after the
      // loop demand equality for everything else.
      made["Mode"].erase("ItemFile" + nn);
      made["Mode"].erase("ItemIcon" + nn);
      tmpl["Mode"].erase("ItemFile" + nn);
      tmpl["Mode"].erase("ItemIcon" + nn);
    }
    EXPECT_EQ(made, tmpl) << "the root profile is its template";
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(kSuffixes[m]);
      // Skips the root pair, then takes the pair of mode m: for m = 3 these are i + 8 and i + 9.
      IniFile mode = files[paths[i + 2 + 2 * static_cast<std::size_t>(m)]];
      IniFile t = files[paths[i + 3 + 2 * static_cast<std::size_t>(m)]];
      ASSERT_FALSE(t.empty());
      for (auto& [key, value] : t["ModeIconSAV"])
        if (key.rfind("IconFile", 0) == 0) {
          EXPECT_EQ(mode["ModeIconSAV"][key], windows_ + value.substr(10));
          // Puts the template's text back after the check, so that the general comparison below
          // finds this key equal.
          mode["ModeIconSAV"][key] = value;
        }
      // Exactly one scanner was handed over, so the list holds the single entry 0, which is also
      // the current one.
      EXPECT_EQ(mode["ScannerNameSEL"]["Available"], "0");
      EXPECT_EQ(mode["ScannerNameSEL"]["ItemName00"], display);
      EXPECT_EQ(mode["ScannerNameSEL"]["Current"], "0");
      // The scanner list is filled in by the open, so the section cannot equal the template's and
      // is left out on both sides.
      mode.erase("ScannerNameSEL");
      t.erase("ScannerNameSEL");
      // Checks one direction, that each template key kept its value. The loop after it covers the
      // other.
      for (const auto& [section, keys] : t)
        for (const auto& [key, value] : keys)
          EXPECT_EQ(mode[section][key], value) << "[" << section << "] " << key << ": the merge changed it";
      // Finds keys that exist in the made file alone. Values need no second look, as shared keys
      // were compared above.
      for (const auto& [section, keys] : mode)
        for (const auto& [key, value] : keys)
          EXPECT_TRUE(t.count(section) && t.at(section).count(key)) << "[" << section << "] " << key << " was added";
    }
  }
  // The history of the family records the profile in every language folder.
  for (const Language& lang : kLanguages) {
    // The history lies in the family's template folder and is named after the base number without
    // a suffix, KS1000.ini for a base of 1000.
    const std::string history = Host(Win(lang.folder, std::string(family_.row->szTemplateFolder) + "\\KS" +
                                                          std::to_string(family_.row->nBase) + ".ini"));
    EXPECT_TRUE(fs::exists(history)) << lang.folder;
  }

  // Opening again (found in the history, merged once more) writes nothing.
  std::map<std::string, std::string> before;
  // Takes the contents of made profiles and templates alike, after the last of the first opens.
  for (const auto& p : paths) before[p] = slurp(p);
  for (const Language& lang : kLanguages) {
    SCOPED_TRACE(lang.folder);
    w32test::SetSetting("language", lang.langid);
    // Drops what the process knows from the first round, so the second open has to find its
    // profile through the files.
    PfcResetProcessState();
    std::string rootPath;
    ASSERT_EQ(Open(r, &rootPath), 0x20000u);
    // The same number as before: a known scanner gets its old profile back and not the next free
    // number.
    EXPECT_EQ(rootPath, Win(lang.folder, "KS" + number + ".ini"));
  }
  for (const auto& p : paths) EXPECT_EQ(slurp(p), before[p]) << p;
}

// The range ends before 8 and must match the eight entries of Families; a larger index would make
// at() throw.
INSTANTIATE_TEST_SUITE_P(EveryFamily, InstalledProfiles, ::testing::Range(0, 8), FamilyName);

}  // namespace
