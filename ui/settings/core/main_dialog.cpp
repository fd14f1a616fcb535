// The main settings dialog without a window: the list of settings sets in the
// root profile, the load of the current set, its area restrictions and the
// data size of one page.

#include "settings/main_dialog.h"

#include "decimal_text.h"
#include "win32/memory.h"
#include "win32/msgbox.h"
#include "win32/profile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Reads the list of settings sets from a root profile, loads the one marked current and prepares
// its tabs, area limits and page data size. ReadSetList drives the sequence: ReadRootProfile fills
// setList, the current entry's modeFile becomes the dialog's profile path, and LoadSetting then
// reads tabs, model and restrictions through that path. The model and limits live in the shared
// SettingsContext, so SelectAreaLimits and AreaDataSize depend on a load having filled them.
// ReleaseSetList gives back both the list and the model.
constexpr const char* kNotFound = "err";
constexpr DWORD kTextSize = 4096;

std::string Joined(const char* base, const char* suffix) {
  return std::string(base ? base : "") + (suffix ? suffix : "");
}

std::string Number2(int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", n);
  return digits;
}

// A double truncated toward zero into an int, saturating (NaN gives 0).
int Truncated(double v) {
  // NaN is the one value unequal to itself. The range tests must precede the cast, since
  // converting an out-of-range double to int is undefined; 1e10 gives 2147483647.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

// ---- The list ---------------------------------------------------------------

bool SettingsSetList::Allocate(int n) {
  // Releasing first lets a list be read again without losing its old block. At least one entry is
  // allocated, and on failure the list stays empty with a null entries pointer.
  Release();
  if (n < 1) n = 1;
  block_ = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(SettingsSetEntry) * static_cast<SIZE_T>(n));
  void* memory = block_ ? GlobalLock(block_) : nullptr;
  if (!memory) {
    if (block_) GlobalFree(block_);
    block_ = 0;
    return false;
  }
  entries = static_cast<SettingsSetEntry*>(memory);
  // The block is only zeroed bytes and the entries hold std::string members, so each must be
  // constructed in place. capacity_ records how many were built, because Release has to destroy
  // that number even when fewer were filled.
  for (int i = 0; i < n; ++i) new (&entries[i]) SettingsSetEntry();
  capacity_ = n;
  count = 0;
  return true;
}

void SettingsSetList::Release() {
  if (entries)
    for (int i = 0; i < capacity_; ++i) entries[i].~SettingsSetEntry();
  if (block_) {
    GlobalUnlock(block_);
    GlobalFree(block_);
  }
  block_ = 0;
  entries = nullptr;
  capacity_ = 0;
  count = 0;
}

// ---- The data size ----------------------------------------------------------

std::string DataSizeText(int documentSize, int width, int length, int composition) {
  if (documentSize == 90 || documentSize == 91) return "? KB";
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(length);
  std::uint32_t bytes = 0;
  // Compositions 0 and 1 take one bit a pixel, 2 to 5 one byte, and 6 and 7 three bytes. For 1728
  // by 2200 pixels that is 216 * 2200 = 475200 bytes or 464 KB, then 3712 KB and 11137 KB. The
  // shift drops width bits beyond a whole byte, and any other composition leaves 0 bytes, which is
  // shown as 1 KB.
  if (composition == 0 || composition == 1)
    bytes = (w >> 3) * h;
  else if (composition >= 2 && composition <= 5)
    bytes = w * h;
  else if (composition == 6 || composition == 7)
    bytes = w * h * 3u;
  std::uint32_t kilobytes = bytes >> 10;
  if (kilobytes == 0) kilobytes = 1;
  return std::to_string(kilobytes) + " KB";
}

DataSizeInputs MainDialogCore::AreaDataSize(bool rescaled) const {
  const SettingsModel& m = settings().model;
  const AreaLimits& l = settings().limits;
  // The rescaling works on copies, so it changes this estimate and not the texts in the model.
  // ConvertUnit takes the wanted unit before the unit the text is in.
  char width[sizeof m.WidthIMG.working];
  char length[sizeof m.LengthIMG.working];
  CopyCut(width, sizeof width, m.WidthIMG.working);
  CopyCut(length, sizeof length, m.LengthIMG.working);
  if (rescaled) {
    TDialog2::RescalePixelText(width, m.WidthIMG.unit, l.writtenX, m.XresolutionIMG.current);
    TDialog2::RescalePixelText(length, m.LengthIMG.unit, l.writtenY, m.YresolutionIMG.current);
  }
  DataSizeInputs in;
  in.composition = CompositionValue(m);
  in.width = Truncated(dialog_.ConvertUnit(dsParseDecimal(width), kPixels, m.WidthIMG.unit, kWidth, kRaiseToMinimum));
  in.length =
      Truncated(dialog_.ConvertUnit(dsParseDecimal(length), kPixels, m.LengthIMG.unit, kLength, kRaiseToMinimum));
  return in;
}

std::string MainDialogCore::DataSizeTextOf(const DataSizeInputs& in) const {
  return DataSizeText(CurrentValue(settings().model.DocumentSize), in.width, in.length, in.composition);
}

// ---- The root profile -------------------------------------------------------

MainDialogCore::MainDialogCore(TDialog2& dialog, const char* rootProfile) : dialog_(dialog) {
  SetRootProfile(rootProfile);
}

void MainDialogCore::SetRootProfile(const char* path) {
  if (path) CopyCut(rootProfile_, sizeof rootProfile_, path);
}

// A missing key is recognised by the default text coming back, so a stored value of exactly "err"
// counts as missing too. After such a miss the buffer still holds that text, which is why callers
// put an empty string in its place.
bool MainDialogCore::ReadRootItem(char* out, const char* section, const char* sectionSuffix, const char* key,
                                  const char* keySuffix, DWORD size) {
  if (!out || size == 0) return false;
  const std::string s = Joined(section, sectionSuffix), k = Joined(key, keySuffix);
  dialog_.ReadProfileString(s.c_str(), k.c_str(), kNotFound, out, size, rootProfile_);
  return std::strcmp(out, kNotFound) != 0;
}

bool MainDialogCore::ReadRootProfile(SettingsSetList& list, const char* section, const char* sectionSuffix) {
  std::string text(kTextSize, '\0');
  char* t = text.data();
  // All items land in the one buffer t, so each result must be copied or tested before the next
  // call overwrites it.
  auto item = [&](const char* key, const std::string& suffix, DWORD size) {
    return ReadRootItem(t, section, sectionSuffix, key, suffix.c_str(), size);
  };

  if (!item("Enable", "", 256)) {
    SettingsContext& c = settings();
    c.messageBox->Show(dialog_.window, rootProfile_, "RootProfile Read ERR", MB_OK, 0);
  }
  list.listRead = std::strcmp(t, "1") == 0;

  int wanted = 0;
  for (int n = 0; n <= 255; ++n)
    if (item("ItemName", Number2(n), kTextSize)) ++wanted;
  if (wanted < 1) {
    wanted = 1;
    list.listRead = 0;
  }
  if (!list.Allocate(wanted)) return false;

  const std::string rootSection = Joined(section, sectionSuffix);
  int filled = 0;
  for (int n = 0; n <= 99 && filled < wanted; ++n) {
    const std::string number = Number2(n);
    if (!item("ItemName", number, kTextSize)) continue;
    // Entries are packed: ItemName00, ItemName02 and ItemName05 fill entries 0, 1 and 2. number
    // keeps the key's own digits because the index no longer tells them.
    SettingsSetEntry& e = list.entries[filled++];
    CopyCut(e.number, sizeof e.number, number);
    e.name = t;
    e.modeFile = item("ItemFile", number, kPathSize) ? t : "";
    e.comment = item("ItemComment", number, kTextSize) ? t : "";
    e.deletable = static_cast<int>(
        GetPrivateProfileIntA(rootSection.c_str(), ("ItemDel" + number).c_str(), 0, rootProfile_));
    e.iconFile = item("ItemIcon", number, kPathSize) ? t : "";
  }
  list.count = filled;
  // Keys numbered 100 and above are counted but never read: a list left
  // without entries is not read, so that no set is loaded from nowhere.
  if (filled == 0) list.listRead = 0;

  CopyCut(list.settingList, sizeof list.settingList, item("SettingList", "", sizeof list.settingList) ? t : "");

  item("Current", "", 256);
  const int current = dsParseInt(t);
  list.current = 0;
  // Current names a key number, not an index: with entries numbered 00, 02 and 05, Current=5
  // selects index 2. Without a match the first entry stays selected.
  for (int i = 0; i < list.count; ++i)
    if (dsParseInt(list.entries[i].number) == current) {
      list.current = i;
      break;
    }

  item("DialogMode", "", 256);
  list.detail = std::strcmp(t, "Detail") == 0;
  return true;
}

// ---- The settings-set list and the load of a set ----------------------------

bool MainDialogCore::ReadSetList() {
  SettingsModel& m = settings().model;
  setList.listRead = 0;
  m.Adf.enable = m.Direction.enable = m.DocumentSize.enable = m.DoubleSide.enable = 0;
  m.SkewCorrection.enable = m.InitiateScanner.enable = 0;
  currentSet = 0;
  firstVisible = 0;
  if (!ReadRootProfile(setList, "Mode", "")) return false;
  // The view starts three entries above the current one but not before the first: current 5 gives
  // 2, current 2 gives 0.
  firstVisible = setList.current - 3 > 0 ? setList.current - 3 : 0;
  setCount = setList.count;
  currentSet = setList.current;
  const SettingsSetEntry* entry = setList.Current();
  dialog_.SetProfilePath(entry ? entry->modeFile.c_str() : "");
  if (setList.listRead == 1 && !LoadSetting()) {
    loadFailed = 1;
    return false;
  }
  if (setList.listRead != 1) {
    // No set is loaded: no page, so no writer puts the records of a set
    // released before into this one's mode file.
    imageTab = sectionTab = endorserTab = otherTab = 0;
    tabCount = currentTab = 0;
    ShowTabs();
  }
  RefreshComboTips();
  return true;
}

void MainDialogCore::ReadTabFlags() {
  imageTab = sectionTab = endorserTab = otherTab = 0;
  tabCount = 0;
  struct Tab {
    const char* section;
    int kind;
    unsigned char* mark;
  };
  const Tab tabs[] = {{"ImageTAB", kImagePage, &imageTab},
                      {"SectionTAB", kSectionPage, &sectionTab},
                      {"EndorserTAB", kEndorserPage, &endorserTab},
                      {"OtherTAB", kOtherPage, &otherTab}};
  char value[16];
  for (const Tab& tab : tabs) {
    dialog_.GetItemString(value, tab.section, "", "Enable", "", sizeof value);
    if (std::strcmp(value, "1") != 0) continue;
    // Enabled pages are packed in table order; with only SectionTAB off, tabKinds holds the image,
    // endorser and other pages and tabCount is 3.
    tabKinds[tabCount++] = tab.kind;
    *tab.mark = 1;
  }
}

void MainDialogCore::BuildTabs() {
  ReadTabFlags();
  ShowTabs();
  currentTab = 0;
}

// The model must be loaded before the restrictions are read, because these start from its
// resolutions and choose by its feeder and composition. The tabs are built first, so they are
// already in place when the model load fails and false is returned.
bool MainDialogCore::LoadSetting() {
  UpdateSetCaption();
  BuildTabs();
  if (!dialog_.LoadSettingsModel()) return false;
  ReadAreaRestriction();
  dialog_.PlaceDocumentArea();
  dialog_.UpdateImgItems();
  dialog_.CheckDitherOverride();
  SettingsModel& m = settings().model;
  if (m.SectionNumberSEC.enable) dialog_.UpdateSecItems();
  dialog_.CheckPageRules();
  if (m.Direction.items)
    for (int i = 0; i < m.Direction.count; ++i) {
      const int v = dsParseInt(m.Direction.items[i].value);
      // Directions outside 0 to 3 are ignored; the others add their orientation to the bits
      // already there.
      if (v >= 0 && v <= 3) settings().preview.availableOrientations |= OrientationOfDirection(v);
    }
  return true;
}

void MainDialogCore::ReleaseSetList() {
  if (!setList.listRead) return;
  setList.Release();
  dialog_.FreeSettingsModel();
}

// ---- The area restrictions --------------------------------------------------

void MainDialogCore::ReadAreaRestriction() {
  SettingsModel& m = settings().model;
  AreaLimits& l = settings().limits;
  l.resolutionX = l.writtenX = m.XresolutionIMG.current;
  l.resolutionY = l.writtenY = m.YresolutionIMG.current;
  char text[256];
  dialog_.GetItemString(text, "AreaRestrictionIMG", "", "FrameMemory", "", sizeof text);
  l.frameMemory = static_cast<std::uint32_t>(dsParseInt(text));
  const char* path = dialog_.ProfilePath();
  l.stepX = static_cast<int>(GetPrivateProfileIntA("AreaRestrictionIMG", "Xstep", 0, path));
  l.stepY = static_cast<int>(GetPrivateProfileIntA("AreaRestrictionIMG", "Ystep", 0, path));
  l.frameResolution = GetPrivateProfileIntA("AreaRestrictionIMG", "FrameDPI", 0, path);
  // The order of these names must match the kMax indices that SelectAreaLimits uses to pick from
  // maxima.
  static const char* const keys[kAreaMaximumKeys] = {"MaxBinaryWidth", "MaxBinaryLength", "MaxBinaryAdfWidth",
                                                     "MaxBinaryAdfLength", "MaxGrayWidth", "MaxGrayLength",
                                                     "MaxGrayAdfWidth", "MaxGrayAdfLength"};
  for (int k = 0; k < kAreaMaximumKeys; ++k) {
    dialog_.GetItemString(text, "AreaRestrictionIMG", "", keys[k], "", sizeof text);
    char field[256];
    TDialog2::GetListField(text, field, sizeof field, 0);
    l.maxima[k].pixels = dsParseInt(field);
    TDialog2::GetListField(text, field, sizeof field, 1);
    l.maxima[k].millimetres = dsParseInt(field);
  }
  SelectAreaLimits();
}

// Feeder value 0 picks the plain maxima, any other the Adf ones; composition 2 makes the grey
// extents active and every other the binary ones. With feeder 1 and composition 2, active comes
// from MaxGrayAdfWidth and MaxGrayAdfLength. The maxima stay in the limits, so the choice can be
// repeated after either setting changes without reading them from the profile again.
void MainDialogCore::SelectAreaLimits() {
  dialog_.ClampResolution();
  SettingsModel& m = settings().model;
  AreaLimits& l = settings().limits;
  const bool flatbed = FeederValue(m) == 0;
  auto extents = [&](int widthKey, int lengthKey) {
    AreaExtents e{};
    e.maximumWidth = l.maxima[widthKey].millimetres;
    e.maximumLength = l.maxima[lengthKey].millimetres;
    e.maximumWidthPixels = l.maxima[widthKey].pixels;
    e.maximumLengthPixels = l.maxima[lengthKey].pixels;
    return e;
  };
  l.binary = flatbed ? extents(kMaxBinaryWidth, kMaxBinaryLength) : extents(kMaxBinaryAdfWidth, kMaxBinaryAdfLength);
  l.grey = flatbed ? extents(kMaxGrayWidth, kMaxGrayLength) : extents(kMaxGrayAdfWidth, kMaxGrayAdfLength);
  l.active = CompositionValue(m) == 2 ? l.grey : l.binary;
}
