// The controller's profile manager.
#pragma once

#include "pfc_default_table.h"
#include "pfc_items.h"
#include "pfc_state.h"

#include "pfc_access.h"

#include <mfc/afx.h>
#include <pfc_records.h>
#include <scn_records.h>

#include <cstdint>
#include <string>
#include <vector>

// The profile code's identity of a scanner.
struct PFC_INFO {
  std::int32_t nIOType;            // 0 SCSI, 1 Still Image, 2 network
  std::int32_t nInterfaceID;       // SCSI target id, network address
  char szInterfaceId[128];
  char szVenderName[16];           // inside vendor name
  char szProductName[32];          // inside product name
  char szProfileName[260];         // root profile path, empty until found
};

// One display-name entry of the scanner list.
struct PFC_BROWSE_INFO {
  std::uint32_t nBrowsID;
  char szDisplayName[160];
};

struct PFC_SORT_INFO {
  std::int32_t nIndex;  // into a PFC_BROWSE_INFO list
  std::int32_t nReserved;
};

static_assert(sizeof(PFC_INFO) == 444);
static_assert(sizeof(PFC_BROWSE_INFO) == 164);
static_assert(sizeof(PFC_SORT_INFO) == 8);

constexpr int PFC_MAX_BROWSE = 32;

class CPFCControl : public CObject {
 public:
  CPFCControl();
  ~CPFCControl() override;

  // The last-used scanner into info (inside ids in its display-name fields);
  // 0x20000, or the profile word with 0x2601 or 0x2602.
  std::uint32_t GetRegistInfo(SCN_INFO* info);
  // Records the scanner being closed with the current root profile.
  std::uint32_t SetRegistInfo(const SCN_INFO* info);
  // Display names of the scanners found: 0x20000, 0x2260D, 0x2260B.
  std::uint32_t SetScannerName(int count, const SCN_INFO* list);

  // The inside id that "Vendor.ini" gives a vendor and product; empty when none.
  std::string GetInsideID(const char* vendor, const char* product) const;

  // Copy Current to Default (and back) over every setting of a mode file.
  int SetCurrent2Default(const char* file);
  int SetDefault2Current(const char* file);
  int CopyKey2Key(const char* section, const char* from, const char* to, const char* file);

  // Finds or creates the scanner's root profile, merges the device's
  // capabilities into its mode files and answers the root profile path.
  std::uint32_t MakeProfile(const SCN_INFO* info, const SCN_SPEC* spec, const SCN_GAMMA* gamma,
                            const SCN_DITHER* dither, char* rootPath);
  // The current mode file (valid after MakeProfile or a mode change).
  const std::string& CurrentModeProfile() const { return m_strCurrentModeProfile; }
  const SCN_SPEC& KeptSpec() const { return m_ScnSpec; }
  const SCN_PARAM& KeptScanParam() const { return m_ScnParam; }
  const LIB_PARAM& KeptLibParam() const { return m_LibParam; }

  // Job parameters from the current mode file. MakeScanParam comes first: the
  // others read the window it keeps. Status words 0x20000 or 0x2xxxx.
  std::uint32_t MakeScanParam(SCN_PARAM* param, SCN_PAGE_MOTION* page);
  std::uint32_t MakeProcessParam(LIB_PARAM* param);
  // Turns a job's records into a preview: the whole area at 100 dpi in grey.
  std::uint32_t MakePreviewParam(SCN_PARAM* param, LIB_PARAM* lib);

  // Window and device limits of the current mode file.
  std::uint32_t GetWindowInfo(int feeder, int composition, SCN_MAXWINDOW_SIZE* out);
  std::uint32_t GetFrameMemoryInfo(SCN_FRAMEMEMORY_INFO* out);
  // The characters the imprinter accepts, in a block made with new[] that the
  // caller frees with delete[].
  std::uint32_t GetHardEndorserAvailable(unsigned char** out);
  std::uint32_t SetHardEndCounterResult(std::int32_t value);

  // Settings sets (modes) of the current root profile.
  std::uint32_t ChangeModeProfile(int mode);
  std::uint32_t AddModeProfile(const char* name, const char* icon, const char* comment);
  std::uint32_t RenameModeProfile(const char* oldName, const char* newName, const char* icon, const char* comment);
  std::uint32_t DelModeProfile(const char* name);

  // Named scan areas, kept in every mode file of the current root profile.
  std::uint32_t AddScanArea(const char* name, const SCN_PAPER_SIZE* area);
  std::uint32_t RenameScanArea(const char* oldName, const char* newName);
  std::uint32_t DelScanArea(const char* name);

  int GetBrowseCount() const { return m_nBrowseCount; }
  const PFC_BROWSE_INFO& GetBrowseInfo(int i) const { return m_BrowseInfo[i]; }
  const PFC_INFO& RegisteredInfo() const { return m_RegistInfo; }
  PFC_INFO& CurrentInfo() { return m_CurrentInfo; }

 protected:
  // The n-th number of a comma list (999: the last), -1 when absent.
  int GetSeparatString(const char* list, int n) const;
  int AddSerialNumber(PFC_SORT_INFO* rows, PFC_BROWSE_INFO* list, int count);
  // An odd grey width loses a pixel when the mode file asks for even grey widths.
  int CutEvenPixel(std::uint32_t* pixels, int composition);

 private:
  friend struct CPFCControlTestPeer;

  int CheckFileExist(const char* path) const;
  int DelKeyData(const char* section, const char* key, const char* file);
  int GetProfileError(const char* section, int code) const;
  int CopyTable(const char* file, bool toDefault);

  // Profile creation and history.
  void SetProfileInfo(const SCN_INFO* info, PFC_INFO* out) const;
  int CompProfileInfo(const PFC_INFO* a, const PFC_INFO* b) const;
  int CheckHistoryProfile(PFC_INFO* info);
  int SetHistoryProfile(const PFC_INFO* info);
  int GetHistoryProfile(std::string& path, const char* product) const;
  int GetRootProfileID(const char* product);
  std::string MakeProfileName(int number) const;
  std::string GetTemplateDirectry(int number) const;
  int MakeCurrnetProfile(const char* rootPath);
  int MakeHistryProfile(const char* historyPath);
  int SetWindirRootProfile();
  int SetWindirModeProfile();
  int GetCurrentModeProfile(const char* rootPath);
  int FlushAllProfile(const PFC_INFO* info);
  int DelProfile(const char* rootPath);
  // A root profile path we may use: the derived name of an existing file.
  bool UsableRootProfile(const char* path) const;
  // The mode numbers of a root profile's list; false when it cannot be read.
  bool ModeNumbers(const char* rootPath, std::vector<int>& modes, int* code) const;

  // Capability merge.
  int MergeProfile(const char* rootPath, const SCN_SPEC* spec, const SCN_GAMMA* gamma, const SCN_DITHER* dither,
                   std::uint32_t browseIndex, int mergeFlag);
  int MergeGammaSection(const char* file, const SCN_GAMMA* gamma);
  int MergeDitherSection(const char* file, const SCN_DITHER* dither);
  int MergeAdfSection(const char* file, int adfId, int mode, int mergeFlag);
  int MergeEndorserSection(const char* file, int endorserUnit);
  int MergeIpuSection(const char* file, int ipu, int sizeRecognition);
  int MergeProccessSection(const char* file, int processing);
  int MergeAreaRestrictSection(const char* file, int memSize);
  int MergeFilingMode(const char* file, int ipu);
  int SetSelectScannerName(std::uint32_t browseIndex);
  int CheckAndUpdateProfile(const char* file);
  int RepairProfileItems(const char* file, const char* section, const char* key, int check, int repair);
  int WriteInt(const char* section, const char* key, long long value, const char* file);

  // Scan parameters.
  int GetParam(char* record, const PFC_PFACCESS_TABLE* table, int rows);
  int GetWindowRectParam(SCN_WINDOW* window);
  int GetWindowAtribParam(SCN_WINDOW* window);
  int GetSectionParam(SCN_WINDOW_SECTION* entries);
  int GetSectionRectParam(SCN_WINDOW* window);
  int GetAdditionalAdfParam(SCN_ADF_MOTION* adf);
  // A position or size of a section in pixels at dpi, by its CurrentUnits.
  int GetLengthParam(const char* section, int dpi, std::int32_t* pixels);
  // A level of a section mapped from the user's range into the device's.
  int GetLevelParam(const char* section, std::int32_t* level);
  // The section numbers of SectionNumberSEC, checked to fit the five entries.
  int GetSectionNumbers(std::vector<int>& numbers);

  // Process parameters.
  int SetLibraryParam(LIB_PARAM* param);
  int SetEndorserParam(LIB_PARAM* param);
  int CheckEntrustRotate(int* direction);
  int GetBitPerBixel(int composition) const;
  // Bytes per line and data size of an image from its pixels, lines and depth.
  int SetImageSize(LIB_IMAGE* image);
  // Pixels of a length in millimetres at dpi, 64-bit; false when no field holds it.
  static bool MmPixels(std::uint32_t mm, std::uint32_t dpi, std::uint32_t* pixels);
  void ChangeDateString(std::string& text) const;

  // Window limits: sizes in millimetres from the AreaRestrictionIMG lists.
  int GetMaxWindowSize(int feeder, int composition, int position, std::uint32_t* width, std::uint32_t* length);

  // Settings sets and scan areas.
  const char* RootProfile() const { return m_CurrentInfo.szProfileName; }
  std::vector<int> SeparatNumbers(const char* list) const;
  bool DerivedModeFile(int mode, const char* itemFile) const;
  int ChekCurrentValue(int value, const char* section, const char* file);
  int MoveKey(const char* section, const char* from, const char* to, bool quoted, const char* file);
  int DeleteRootKeyFiled(int mode);
  int ShiftRootKeyFiled(int mode);
  int UpdateRootProfile(int mode);
  int DeleteModeKeyFiled(int entry, const char* file);
  int ShiftModeKeyFiled(int entry, const char* file);
  int UpdateModeProfile(int entry, const char* file);

  PFC_INFO m_RegistInfo;
  PFC_INFO m_CurrentInfo;
  int m_nBrowseCount = 0;
  PFC_BROWSE_INFO m_BrowseInfo[PFC_MAX_BROWSE];
  SCN_PARAM m_ScnParam;  // the last scan parameters built (or adjusted for a preview)
  LIB_PARAM m_LibParam;  // the last process parameters built
  SCN_SPEC m_ScnSpec;
  std::string m_strCurrentModeProfile;
  int m_nRootProfileNumber = 0;
  std::string m_strRootProfile;  // the root profile of the last MakeProfile
};
