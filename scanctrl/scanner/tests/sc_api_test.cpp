// The controller deliverable loaded by path and driven as the data source
// drives it, over scripted device modules.
#include "controller_fixture.h"
#include "ini_reader.h"

#include <sc_records.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

using ctltest::ControllerRoot;

// The 26 functions, bound by name as the data source binds them.
struct ScApi {
  // The member names have to equal the exported names, because the fixture turns each one into the
  // string it looks up. The signatures are taken on trust by a cast, so a change to an exported
  // function must be repeated here by hand.
  int (*scInitScannerController)();
  int (*scBrowseScanner)(SC_SCANNER_RECORD*);
  int (*scDeviceOnLine)(SC_SCANNER_RECORD*);
  int (*scOpen)(SC_SCANNER_RECORD*, char*);
  int (*scSelectMode)(SC_SCANNER_RECORD*, int);
  int (*scAddMode)(SC_SCANNER_RECORD*, char*, char*, char*);
  int (*scDeleteMode)(SC_SCANNER_RECORD*, char*);
  int (*scSetScanArea)(SC_SCANNER_RECORD*, char*, ScanFrame*);
  int (*scDeleteScanArea)(SC_SCANNER_RECORD*, char*);
  int (*scStartJob)(SC_SCANNER_RECORD*);
  int (*scGetImageDIB)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*);
  int (*scGetImageFile)(SC_SCANNER_RECORD*, char*, int, std::uint32_t, int*);
  int (*scGetImageMemory)(SC_SCANNER_RECORD*, void*, std::uint32_t, int, std::uint32_t*, int*);
  int (*scGetImagePreview)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*);
  int (*scStopImageTransfer)(SC_SCANNER_RECORD*);
  int (*scOperateScanner)(SC_SCANNER_RECORD*, int, int, char*);
  int (*scDetectDocumentSize)(SC_SCANNER_RECORD*, ScanFrame*, int*);
  int (*scGetPaletteData)(SC_SCANNER_RECORD*, SC_PALETTE*);
  int (*scEndJob)(SC_SCANNER_RECORD*);
  int (*scClose)(SC_SCANNER_RECORD*);
  int (*scDiscardScannerController)();
  int (*scRenameMode)(SC_SCANNER_RECORD*, char*, char*, char*, char*);
  int (*scRenameScanArea)(SC_SCANNER_RECORD*, char*, char*);
  int (*scGetImageSize)(SC_SCANNER_RECORD*, ScanFrame*, int*);
  int (*scGetScannerData)(SC_SCANNER_RECORD*, int, int, void*);
  int (*scSetScannerData)(SC_SCANNER_RECORD*, int, int, void*);
};

class ScannerApi : public ControllerRoot {
 protected:
  // The base fixture goes first. A failed assertion in here keeps the test body from running, but
  // TearDown still runs, which is why module_ is tested there.
  void SetUp() override {
    ControllerRoot::SetUp();
    // KESTO_STAGE has to be set in the environment: getenv answers null for an unset variable, and
    // a string cannot be built from that.
    std::string path = std::string(std::getenv("KESTO_STAGE")) + "/windows/twain_32/kesto_v2/scanctrl/scanner.so";
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, nullptr) << path;
// Looks up one export by the member's own name and casts it to that member's type. The assertion
// returns from SetUp at the first missing export and prints its name.
#define BIND(name) api_.name = reinterpret_cast<decltype(api_.name)>(GetProcAddress(module_, #name)); \
  ASSERT_NE(reinterpret_cast<void*>(api_.name), nullptr) << #name;
    BIND(scInitScannerController) BIND(scBrowseScanner) BIND(scDeviceOnLine) BIND(scOpen) BIND(scSelectMode)
    BIND(scAddMode) BIND(scDeleteMode) BIND(scSetScanArea) BIND(scDeleteScanArea) BIND(scStartJob)
    BIND(scGetImageDIB) BIND(scGetImageFile) BIND(scGetImageMemory) BIND(scGetImagePreview)
    BIND(scStopImageTransfer) BIND(scOperateScanner) BIND(scDetectDocumentSize) BIND(scGetPaletteData)
    BIND(scEndJob) BIND(scClose) BIND(scDiscardScannerController) BIND(scRenameMode) BIND(scRenameScanArea)
    BIND(scGetImageSize) BIND(scGetScannerData) BIND(scSetScannerData)
#undef BIND
  }
  void TearDown() override {
    if (module_) {
      // The controller is discarded while its code is still loaded; after FreeLibrary the pointers
      // in api_ lead nowhere. Tests that have discarded it themselves are not disturbed, since
      // discarding without a controller answers 0.
      api_.scDiscardScannerController();
      FreeLibrary(module_);
    }
    ControllerRoot::TearDown();
  }
  // The scripted SCSI module with one scanner at target 4, the controller
  // initialised and the scanner listed in records; null when that fails.
  FakeModuleState* OneScanner(SC_SCANNER_RECORD* records) {
    // The module file has to be in place before the controller is initialised: with none in the
    // folder, initialising answers 0x1030. The scanners are scripted before the browse that lists
    // them.
    InstallFake("full", "Scsi.so");
    FakeModuleState* scsi = Hold("Scsi.so");
    if (scsi == nullptr) return nullptr;
    scsi->scanners = {Scanner(4)};
    // The browse answers the number of scanners found, so 1 is the success value here and 0 would
    // mean an empty list.
    if (api_.scInitScannerController() != 0 || api_.scBrowseScanner(records) != 1) return nullptr;
    return scsi;
  }
  HMODULE module_ = nullptr;
  ScApi api_{};
};

// Samples the functions that take a record and expects 0x1000 from each before any initialisation.
// Discarding is harmless in that state. The failed initialisation comes last, with no fake module
// installed.
TEST_F(ScannerApi, EverythingButInitAndDiscardNeedsAController) {
  SC_SCANNER_RECORD r{};
  char path[260];
  int progress = 0;
  ScanFrame frame{};
  EXPECT_EQ(api_.scBrowseScanner(&r), 0x1000);
  EXPECT_EQ(api_.scOpen(&r, path), 0x1000);
  EXPECT_EQ(api_.scStartJob(&r), 0x1000);
  EXPECT_EQ(api_.scGetImageSize(&r, &frame, &progress), 0x1000);
  EXPECT_EQ(api_.scEndJob(&r), 0x1000);
  EXPECT_EQ(api_.scClose(&r), 0x1000);
  EXPECT_EQ(api_.scDiscardScannerController(), 0);
  EXPECT_EQ(api_.scInitScannerController(), 0x1030) << "no module in the scanctrl folder";
}

TEST_F(ScannerApi, BrowseOpenCloseWithTheLastUsedScannerFirst) {
  InstallFake("full", "Scsi.so");
  FakeModuleState* scsi = Hold("Scsi.so");
  scsi->scanners = {Scanner(1), Scanner(2), Scanner(3)};
  // The device hands out its tables as global memory. Asking for some makes the live-block count
  // further down meaningful.
  scsi->gammaTables = 2;
  scsi->ditherTables = 3;
  scsi->spec.nAdfID = 1;

  ASSERT_EQ(api_.scInitScannerController(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(api_.scBrowseScanner(records), 3);
  EXPECT_STREQ(records[0].szVendor, "KESTO");
  EXPECT_STREQ(records[2].szProduct, "KSD-1100");
  EXPECT_STREQ(records[2].szVersion, "1.00");
  EXPECT_EQ(records[2].nBrowseIndex, 2u);

  // The data source repeats the open while the device reports a reset.
  scsi->answers["ifOpenScanner"] = {0x58029};
  char path[260] = {};
  EXPECT_EQ(api_.scOpen(&records[2], path), 0x8029);
  ASSERT_EQ(api_.scOpen(&records[2], path), 0);
  EXPECT_TRUE(std::string(path).ends_with("\\KS1001.ini")) << path;
  EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "gamma and dither tables freed after the merge";
  // Dropping the four characters of ".ini" and adding "00.ini" turns the root profile KS1001.ini
  // into its first mode file, KS100100.ini.
  auto mode = testini::Read(w32::HostPath(std::string(path).substr(0, std::strlen(path) - 4) + "00.ini"));
  // The listed scanners appear as their browse indexes, and Current is the index of the opened
  // record, 2.
  EXPECT_EQ(mode["ScannerNameSEL"]["Available"], "0,1,2");
  EXPECT_EQ(mode["ScannerNameSEL"]["Current"], "2");
  EXPECT_EQ(mode["Adf"]["Available"], "0,1,11");

  EXPECT_EQ(api_.scDeviceOnLine(&records[2]), 0);
  // An open scanner does not make the other listed ones usable: calls are checked against the
  // record's index and answer 0x2203 for a different one.
  EXPECT_EQ(api_.scDeviceOnLine(&records[1]), 0x2203) << "not the opened scanner";
  EXPECT_EQ(api_.scClose(&records[1]), 0x2203);
  ASSERT_EQ(api_.scClose(&records[2]), 0);
  api_.scDiscardScannerController();

  // The next process lists the last-used scanner first.
  PfcResetProcessState();
  ASSERT_EQ(api_.scInitScannerController(), 0);
  SC_SCANNER_RECORD again[32]{};
  ASSERT_EQ(api_.scBrowseScanner(again), 3);
  // Indexes are given anew by list position, so index 0 says nothing about which scanner this is.
  // The target in the log below, 3, identifies it as the former third entry.
  EXPECT_EQ(again[0].nBrowseIndex, 0u);
  char path2[260] = {};
  // Emptied so that front() is the first device call of this open and not one left from the
  // earlier run.
  scsi->log.clear();
  ASSERT_EQ(api_.scOpen(&again[0], path2), 0);
  EXPECT_STREQ(path2, path) << "the same root profile, found through the last-used record";
  EXPECT_EQ(scsi->log.front(), "ifOpenScanner(3)");
  api_.scClose(&again[0]);
  api_.scDiscardScannerController();
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

TEST_F(ScannerApi, BrowseFailuresAndSkippedModules) {
  InstallFake("full", "Scsi.so");
  InstallFake("full", "Network.so");
  FakeModuleState* scsi = Hold("Scsi.so");
  FakeModuleState* net = Hold("Network.so");
  scsi->scanners = {Scanner(1)};
  ASSERT_EQ(api_.scInitScannerController(), 0);
  SC_SCANNER_RECORD records[32]{};
  // Both modules fail with codes of their own, and the controller answers one common code, 0x2287,
  // rather than passing either on.
  scsi->browseAnswers = {0x51030};
  net->browseAnswers = {0x62801};
  EXPECT_EQ(api_.scBrowseScanner(records), 0x2287);
  scsi->browseAnswers = {0x58FF1};
  // -1 is neither a count nor an error that voids the output: a caller that treats it as a plain
  // failure would lose the scanners already listed.
  EXPECT_EQ(api_.scBrowseScanner(records), -1) << "a cut list: the records are filled all the same";
  EXPECT_STREQ(records[0].szProduct, "KSD-1100");
  EXPECT_EQ(api_.scBrowseScanner(nullptr), 0x1000);
  net->scanners.clear();
  scsi->scanners.clear();
  SC_SCANNER_RECORD untouched[32];
  // A pattern other than zero shows that a browse which finds nothing leaves the caller's records
  // alone, so they must not be read after an answer of 0.
  std::memset(untouched, 0x5A, sizeof untouched);
  EXPECT_EQ(api_.scBrowseScanner(untouched), 0);
  EXPECT_EQ(static_cast<unsigned char>(untouched[0].szVendor[0]), 0x5A);
}

TEST_F(ScannerApi, DeviceDataConversions) {
  SC_SCANNER_RECORD records[32]{};
  FakeModuleState* scsi = OneScanner(records);
  ASSERT_NE(scsi, nullptr);
  char path[260];
  ASSERT_EQ(api_.scOpen(&records[0], path), 0);

  // The fourth and sixth values reach the caller inverted, 1 as 0 and 0 as 1, while the first and
  // third pass unchanged.
  scsi->feed = {1, 0, 1, 1, 0, 0};
  std::int32_t words[6];
  ASSERT_EQ(api_.scGetScannerData(&records[0], 1, 0, words), 0);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[2], 1);
  EXPECT_EQ(words[3], 0) << "registration paper 1 answers 0";
  EXPECT_EQ(words[5], 1) << "document on the glass 0 answers 1";
  // Unknown is not a yes or no, so -1 must come through as -1 and not be inverted.
  scsi->feed.nRegistExistance = -1;
  api_.scGetScannerData(&records[0], 1, 0, words);
  EXPECT_EQ(words[3], -1);
  // A read that fails tells nothing: every word is unknown, none says "no
  // paper", and the device's code is answered.
  scsi->answers["ifGetADFStatus"] = {0x5240A};
  // Filled with a value no answer uses, so a word the failed call did not write would show.
  std::fill(std::begin(words), std::end(words), 7);
  EXPECT_EQ(api_.scGetScannerData(&records[0], 1, 0, words), 0x240A);
  EXPECT_EQ(std::vector<std::int32_t>(std::begin(words), std::end(words)), std::vector<std::int32_t>(6, -1));

  // The first value is laid out low byte first, 0x8002 as 02 80, and the next one starts at offset
  // 4. The data source reads bytes, so this layout is part of the interface.
  scsi->sense = {0x8002, 3, 0x3A, 1, 0};
  std::uint8_t sense[8];
  ASSERT_EQ(api_.scGetScannerData(&records[0], 2, 0, sense), 0);
  EXPECT_EQ(sense[0], 0x02);
  EXPECT_EQ(sense[1], 0x80);
  EXPECT_EQ(sense[4], 3);
  EXPECT_EQ(sense[5], 0x3A);

  // The words expected to be filled start at 0, so the values checked below must have come from
  // the scripted device.
  std::int32_t gamma[3] = {0, 0, 0};
  ASSERT_EQ(api_.scGetScannerData(&records[0], 4, 0, gamma), 0);
  EXPECT_EQ(gamma[1], 8);
  EXPECT_EQ(gamma[2], 0x5678);
  std::int32_t dither[4] = {1, 0, 0, 0};
  ASSERT_EQ(api_.scGetScannerData(&records[0], 3, 0, dither), 0);
  EXPECT_EQ(dither[1], 2);
  EXPECT_EQ(dither[3], 0x1234);

  char buffer[64];
  EXPECT_EQ(api_.scGetScannerData(&records[0], 258, 5, buffer), 0x1010);
  EXPECT_EQ(api_.scGetScannerData(&records[0], 99, 0, buffer), 0x1010);
  // The third argument of item 258 is a selector that is checked before the device is asked: 5 is
  // refused, 257 is accepted and reaches the module unchanged.
  EXPECT_EQ(api_.scGetScannerData(&records[0], 258, 257, buffer), 0);
  EXPECT_EQ(scsi->log.back(), "ifGetAutoSeparationData(257)");

  scsi->log.clear();
  // The log is cleared first, so an empty log afterwards proves that the refusal took place
  // without a device call. The dither set that follows is accepted and passes its four words on in
  // order.
  std::int32_t setGamma[3] = {0, 8, 0};
  EXPECT_EQ(api_.scSetScannerData(&records[0], 4, 0, setGamma), 0x1000);
  EXPECT_TRUE(scsi->log.empty()) << "refused before the device";
  std::int32_t setDither[4] = {2, 4, 4, 77};
  EXPECT_EQ(api_.scSetScannerData(&records[0], 3, 0, setDither), 0);
  EXPECT_EQ(scsi->log.back(), "ifSetDitherData(2,4,4,77)");
  EXPECT_EQ(api_.scSetScannerData(&records[0], 258, 3, buffer), 0x1010);

  // A copy of the opened record with nothing but the index changed is refused, so the index
  // decides which scanner is meant, not the names.
  SC_SCANNER_RECORD other = records[0];
  other.nBrowseIndex = 9;
  EXPECT_EQ(api_.scGetScannerData(&other, 1, 0, words), 0x2203);
  api_.scClose(&records[0]);
}

TEST_F(ScannerApi, JobFunctionsBeforeTheScanJobExists) {
  SC_SCANNER_RECORD records[32]{};
  FakeModuleState* scsi = OneScanner(records);
  ASSERT_NE(scsi, nullptr);
  char file[] = "/tmp/x.tif";
  int progress = 0;
  ScanFrame frame{};
  // The arguments are judged before the job is looked for: file type 2 gives 0x230C even though no
  // job exists, and type 0 gets as far as 0x2106. The null frame below gives 0x1000 for the same
  // reason.
  EXPECT_EQ(api_.scGetImageFile(&records[0], file, 2, 32000, &progress), 0x230C);
  EXPECT_EQ(api_.scGetImageFile(&records[0], file, 0, 32000, &progress), 0x2106);
  EXPECT_EQ(api_.scGetImageSize(&records[0], &frame, &progress), 0x2106);
  EXPECT_EQ(api_.scGetImageSize(&records[0], nullptr, &progress), 0x1000);
  EXPECT_EQ(api_.scStopImageTransfer(&records[0]), 0x2106);
  EXPECT_EQ(api_.scOperateScanner(&records[0], 1, 0, nullptr), 0x2106);
  EXPECT_EQ(api_.scEndJob(&records[0]), 0) << "no job: 0";
  SC_SCANNER_RECORD unknown{};
  // Index 5 is not in the list and gives 0x2204; a listed scanner that was never opened gives
  // 0x2203. The two codes keep these cases apart.
  unknown.nBrowseIndex = 5;
  EXPECT_EQ(api_.scStartJob(&unknown), 0x2204);
  EXPECT_EQ(api_.scStartJob(&records[0]), 0x2203) << "the unit of a scanner not opened is not reserved";
}

// A job start that fails leaves nothing held: a unit it reserved is released,
// one it could not reserve is not.
TEST_F(ScannerApi, FailedJobStartsReleaseWhatTheyTook) {
  SC_SCANNER_RECORD records[32]{};
  FakeModuleState* scsi = OneScanner(records);
  ASSERT_NE(scsi, nullptr);
  char path[260];
  ASSERT_EQ(api_.scOpen(&records[0], path), 0);
  // Counts log entries equal to the whole name, so it suits calls that are logged without
  // arguments.
  auto calls = [&](const std::string& name) {
    return std::count(scsi->log.begin(), scsi->log.end(), name);
  };

  scsi->log.clear();
  // The reservation itself fails, so a release here would give back a unit this job never held.
  scsi->answers["ifReserveUnit"] = {0x58029};
  EXPECT_EQ(api_.scStartJob(&records[0]), 0x8029);
  EXPECT_EQ(calls("ifReserveUnit"), 1);
  EXPECT_EQ(calls("ifReleaseUnit"), 0) << "nothing was reserved";

  scsi->log.clear();
  // The scripted failure is used up, so this start reserves the unit and then fails while reading
  // the profile. The 7 is the error table's code for the section InitiateScanner.
  const int startAnswer = api_.scStartJob(&records[0]);
  // The fake scanner's mode file makes no complete job: the answer is the
  // profile's error code of the first section it could not read.
  EXPECT_EQ(startAnswer, 7);
  EXPECT_EQ(calls("ifReserveUnit"), 1);
  EXPECT_EQ(calls("ifReleaseUnit"), 1) << "the failed start released its reservation";
  int progress = 0;
  ScanFrame frame{};
  EXPECT_EQ(api_.scGetImageSize(&records[0], &frame, &progress), 0x2106) << "a failed start leaves no job";
  EXPECT_EQ(api_.scEndJob(&records[0]), 0);
  // Ending a job that never came to exist must not release the unit a second time, so the count
  // stays at 1.
  EXPECT_EQ(calls("ifReleaseUnit"), 1);
  api_.scClose(&records[0]);
  api_.scDiscardScannerController();
  // Repeated failures must not leave global memory behind either; live_ is the count to return to.
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

TEST_F(ScannerApi, ModesAndScanAreasReachTheProfileManager) {
  SC_SCANNER_RECORD records[32]{};
  FakeModuleState* scsi = OneScanner(records);
  ASSERT_NE(scsi, nullptr);
  char path[260];
  ASSERT_EQ(api_.scOpen(&records[0], path), 0);
  char name[] = "Letters", icon[] = "C:\\icon.bmp", comment[] = "My set";
  // The null name is refused first and leaves no trace, so the valid call after it still gets
  // number 4.
  EXPECT_EQ(api_.scAddMode(&records[0], nullptr, icon, comment), 0x1000);
  ASSERT_EQ(api_.scAddMode(&records[0], name, icon, comment), 0);
  auto root = testini::Read(w32::HostPath(path));
  // The profile starts with modes 0 to 3. The new one takes the next number, and its name is
  // stored in quotes under a key with two digits, ItemName04.
  EXPECT_EQ(root["Mode"]["Available"], "0,1,2,3,4");
  EXPECT_EQ(root["Mode"]["ItemName04"], "\"Letters\"");
  ASSERT_EQ(api_.scSelectMode(&records[0], 1), 0);
  EXPECT_EQ(testini::Read(w32::HostPath(path))["Mode"]["Current"], "1");
  // The numbers form pairs of whole part and hundredths: 8 and 50 become 8.50, and 11 and 0 become
  // 11.00.
  ScanFrame frame{0, 0, 0, 0, 0, 0, 8, 50, 11, 0};
  char area[] = "Receipt";
  ASSERT_EQ(api_.scSetScanArea(&records[0], area, &frame), 0);
  auto mode = testini::Read(w32::HostPath(std::string(path).substr(0, std::strlen(path) - 4) + "00.ini"));
  EXPECT_EQ(mode["DocumentSize"]["Data101"], "0.00,0.00,8.50,11.00") << "after the fixture's own area 100";
  char renamed[] = "Receipt2";
  EXPECT_EQ(api_.scRenameScanArea(&records[0], area, renamed), 0);
  // Deleting under the new name works only if the rename reached the profile, so this call also
  // checks the one before it.
  EXPECT_EQ(api_.scDeleteScanArea(&records[0], renamed), 0);
  api_.scClose(&records[0]);
}

}  // namespace
