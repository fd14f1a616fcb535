// The capability table: the default rows (built in, completed from the
// profile at every load), the working copy the application negotiates on,
// the containers handed out and read back, and the generic negotiation.

#include "ds_caps.h"

#include "ds_memory.h"
#include "ds_settings.h"
#include "ds_units.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

constexpr TW_UINT16 kOneValue = 1, kArray = 2, kEnumeration = 4, kRange = 8, kFrame = 0x10;
constexpr TW_UINT32 kGSDCR = TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET;
constexpr TW_UINT32 kGDC = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;
constexpr TW_UINT32 kGDCR = kGDC | TWQC_RESET;
constexpr TW_UINT16 kScanFrame = 0x83E8;
constexpr int kListSlots = 64;

struct dsCapRow {
  TW_UINT16 id;
  TW_UINT32 support;
  TW_UINT16 itemType;
  TW_UINT16 allowed;
  TW_UINT16 container;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 value;
  } one;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 min, max, step, def, current;
  } range;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 count, current, def;
    TW_UINT16* items;  // 16-bit items in this table
  } enumeration;
  struct {
    double left, top, right, bottom;
  } frame;
  struct {
    TW_UINT16 itemType;
    TW_UINT32 count;
    TW_UINT16* items;
  } array;
};

TW_UINT16 pixelTypes[16];
TW_UINT16 bitDepths[16] = {1, 8, 24};
TW_UINT16 reductions[16] = {0, 1, 3};
TW_UINT16 units[3] = {0, 1, 5};

TW_UINT16 compression[1] = {TWCP_NONE};
TW_UINT16 xferMechs[3] = {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY};
TW_UINT16 flavors[2] = {TWPF_CHOCOLATE, TWPF_VANILLA};
TW_UINT16 planarChunky[1] = {TWPC_CHUNKY};
TW_UINT16 bitOrders[1] = {TWBO_MSBFIRST};
TW_UINT16 orientations[4] = {TWOR_ROT0, TWOR_ROT90, TWOR_ROT180, TWOR_ROT270};
TW_UINT16 fileFormats[2] = {TWFF_BMP, TWFF_TIFF};
TW_UINT16 supportedSizes[kListSlots] = {TWSS_NONE};

// The page sizes the scanner may offer, 0 inches, 1 millimetres.
struct dsPageSize {
  TW_UINT16 id, unit;
  double left, top, right, bottom;
};
constexpr dsPageSize dsPageSizes[] = {
    {1, 1, 0, 0, 210, 297}, {2, 1, 0, 0, 182, 257}, {3, 0, 0, 0, 8.5, 11}, {4, 0, 0, 0, 8.5, 14},
    {5, 1, 0, 0, 148, 210}, {6, 1, 0, 0, 257, 364}, {7, 1, 0, 0, 128, 182}, {11, 1, 0, 0, 297, 420},
    {13, 1, 0, 0, 105, 148}, {0xFFFF, 0, 0, 0, 0, 0}};
TW_UINT16 extendedCaps[3] = {0x9181, 0x9182, 0x9184};

// CAP_SUPPORTEDCAPS in its order; ids without a row are left out.
constexpr TW_UINT16 kSupportedOrder[] = {
    CAP_AUTOFEED, CAP_CLEARPAGE, CAP_DEVICEONLINE, CAP_DUPLEX, CAP_DUPLEXENABLED, CAP_ENDORSER, CAP_EXTENDEDCAPS,
    CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_FEEDPAGE, 0x9181, 0x9182, 0x9184, 0x9185, 0x9183, 0x9186, 0x9187,
    CAP_SUPPORTEDCAPS, CAP_UICONTROLLABLE, CAP_XFERCOUNT, ICAP_AUTOBRIGHT, ICAP_BITDEPTH, ICAP_BITDEPTHREDUCTION,
    ICAP_BITORDER, ICAP_BRIGHTNESS, ICAP_COMPRESSION, ICAP_CONTRAST, ICAP_HALFTONES, ICAP_IMAGEFILEFORMAT,
    ICAP_ORIENTATION, ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH, ICAP_PIXELFLAVOR, ICAP_PIXELTYPE, ICAP_PLANARCHUNKY,
    ICAP_ROTATION, ICAP_SUPPORTEDSIZES, ICAP_THRESHOLD, ICAP_UNITS, ICAP_XFERMECH, ICAP_XNATIVERESOLUTION,
    ICAP_XRESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_YRESOLUTION, CAP_ENABLEDSUIONLY, ICAP_UNDEFINEDIMAGESIZE};
TW_UINT16 supportedCaps[std::size(kSupportedOrder)];

TW_UINT32 Fix(int whole) { return static_cast<TW_UINT32>(static_cast<TW_UINT16>(whole)); }

dsCapRow Enum(TW_UINT16 id, TW_UINT16* items, TW_UINT32 count) {
  dsCapRow r{};
  r.id = id;
  r.support = kGSDCR;
  r.itemType = TWTY_UINT16;
  r.allowed = kOneValue | kEnumeration;
  r.container = kEnumeration;
  r.enumeration = {TWTY_UINT16, count, 0, 0, items};
  return r;
}
dsCapRow One(TW_UINT16 id, TW_UINT32 support, TW_UINT16 type, TW_UINT32 value) {
  dsCapRow r{};
  r.id = id;
  r.support = support;
  r.itemType = type;
  r.allowed = kOneValue;
  r.container = kOneValue;
  r.one = {type, value};
  return r;
}
dsCapRow Range(TW_UINT16 id, int min, int max, int value) {
  dsCapRow r{};
  r.id = id;
  r.support = kGSDCR;
  r.itemType = TWTY_FIX32;
  r.allowed = kOneValue | kEnumeration | kRange;
  r.container = kRange;
  r.range = {TWTY_FIX32, Fix(min), Fix(max), Fix(1), Fix(value), Fix(value)};
  return r;
}
dsCapRow Resolution(TW_UINT16 id) { return Range(id, 100, 800, 400); }
dsCapRow List(TW_UINT16 id, TW_UINT32 support, TW_UINT16* items, TW_UINT32 count) {
  dsCapRow r = Enum(id, items, count);
  r.support = support;
  return r;
}
dsCapRow Array(TW_UINT16 id, TW_UINT16* items, TW_UINT32 count) {
  dsCapRow r{};
  r.id = id;
  r.support = kGDC;
  r.itemType = TWTY_UINT16;
  r.allowed = kArray;
  r.container = kArray;
  r.array = {TWTY_UINT16, count, items};
  return r;
}

constexpr int kRows = 34;
dsCapRow dsDefaultCaps[kRows];
dsCapRow dsWorkingCaps[kRows];
// The lists a SET gave working rows of their own, one per row.
TW_UINT16 ownLists[kRows][kListSlots];

void BuildDefaults() {
  dsCapRow sentinel{};
  sentinel.id = 0xFFFF;
  dsCapRow frame{};
  frame.id = kScanFrame;
  frame.support = kGSDCR;
  frame.itemType = TWTY_FIX32;
  frame.allowed = kFrame;
  frame.container = kFrame;
  dsCapRow rows[kRows] = {sentinel,
                          Enum(ICAP_PIXELTYPE, pixelTypes, 0),
                          Enum(ICAP_UNITS, units, 3),
                          One(ICAP_PHYSICALWIDTH, kGDC, TWTY_FIX32, 0),
                          One(ICAP_PHYSICALHEIGHT, kGDC, TWTY_FIX32, 0),
                          One(ICAP_XNATIVERESOLUTION, kGDCR, TWTY_FIX32, 0),
                          Resolution(ICAP_XRESOLUTION),
                          One(ICAP_YNATIVERESOLUTION, kGDCR, TWTY_FIX32, 0),
                          Resolution(ICAP_YRESOLUTION),
                          One(CAP_FEEDERENABLED, kGSDCR, TWTY_BOOL, 0),
                          frame,
                          Enum(ICAP_BITDEPTH, bitDepths, 3),
                          Enum(ICAP_BITDEPTHREDUCTION, reductions, 3),
                          Array(CAP_SUPPORTEDCAPS, supportedCaps, 0),
                          Enum(ICAP_COMPRESSION, compression, 1),
                          Enum(ICAP_XFERMECH, xferMechs, 3),
                          Enum(ICAP_PIXELFLAVOR, flavors, 2),
                          Range(ICAP_BRIGHTNESS, -1000, 1000, 0),
                          Range(ICAP_CONTRAST, -1000, 1000, 0),
                          Range(ICAP_THRESHOLD, 0, 255, 128),
                          List(ICAP_PLANARCHUNKY, kGDC, planarChunky, 1),
                          One(CAP_AUTOFEED, kGSDCR, TWTY_BOOL, 1),
                          Array(CAP_EXTENDEDCAPS, extendedCaps, 3),
                          List(ICAP_BITORDER, kGDC, bitOrders, 1),
                          One(CAP_UICONTROLLABLE, kGDC, TWTY_BOOL, 1),
                          One(CAP_DUPLEXENABLED, kGSDCR, TWTY_BOOL, 0),
                          One(CAP_DUPLEX, kGDC, TWTY_UINT16, TWDX_1PASSDUPLEX),
                          Enum(ICAP_ORIENTATION, orientations, 4),
                          One(ICAP_AUTOBRIGHT, kGSDCR, TWTY_BOOL, 1),
                          One(CAP_ENABLEDSUIONLY, kGDC, TWTY_BOOL, 1),
                          One(ICAP_UNDEFINEDIMAGESIZE, kGSDCR, TWTY_BOOL, 0),
                          One(0x9187, kGSDCR, TWTY_BOOL, 1),
                          Enum(ICAP_IMAGEFILEFORMAT, fileFormats, 2),
                          Enum(ICAP_SUPPORTEDSIZES, supportedSizes, 1)};
  TW_UINT32 listed = 0;
  for (TW_UINT16 id : kSupportedOrder)
    for (const dsCapRow& r : rows)
      if (r.id == id) supportedCaps[listed++] = id;
  for (dsCapRow& r : rows)
    if (r.id == CAP_SUPPORTEDCAPS) r.array.count = listed;
  std::memcpy(dsDefaultCaps, rows, sizeof rows);
  std::memcpy(dsWorkingCaps, rows, sizeof rows);
}

bool& Built() {
  static bool built = false;
  return built;
}
void EnsureBuilt() {
  if (!Built()) {
    BuildDefaults();
    Built() = true;
  }
}

bool Signed(TW_UINT16 type) { return type == TWTY_INT8 || type == TWTY_INT16 || type == TWTY_INT32; }

int Compare(TW_UINT32 a, TW_UINT32 b, TW_UINT16 type) {
  if (type == TWTY_FIX32) {
    // The whole part is the signed low half; the fraction the high half.
    auto value = [](TW_UINT32 v) {
      return static_cast<TW_INT16>(v & 0xFFFF) + static_cast<double>(v >> 16) / 65536.0;
    };
    double x = value(a), y = value(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (Signed(type)) {
    auto x = static_cast<TW_INT32>(a), y = static_cast<TW_INT32>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

TW_INT32 Whole(TW_UINT32 v, TW_UINT16 type) {
  switch (type) {
    case TWTY_INT8:
      return static_cast<TW_INT8>(v);
    case TWTY_INT16:
      return static_cast<TW_INT16>(v);
    case TWTY_FIX32:
      return static_cast<TW_INT16>(v & 0xFFFF);
    default:
      return static_cast<TW_INT32>(v);
  }
}

bool InRange(const dsCapRow& r, TW_UINT32 v) {
  return Compare(v, r.range.min, r.range.itemType) >= 0 && Compare(v, r.range.max, r.range.itemType) <= 0;
}

TW_HANDLE Allocate(TW_UINT32 size) { return dsAllocHandle(size); }

bool MakeArray(TW_CAPABILITY* cap, TW_UINT16 type, const TW_UINT16* items, TW_UINT32 count) {
  TW_HANDLE h = Allocate(count * 2 + 7);
  auto* a = static_cast<TW_ARRAY*>(dsLockHandle(h));
  if (!a) return h ? (dsFreeHandle(h), false) : false;
  a->ItemType = type;
  a->NumItems = count;
  std::memcpy(a->ItemList, items, count * 2);
  dsUnlockHandle(h);
  cap->ConType = TWON_ARRAY;
  cap->hContainer = h;
  return true;
}

bool MakeEnumeration(TW_CAPABILITY* cap, const dsCapRow& r) {
  TW_HANDLE h = Allocate(r.enumeration.count * 2 + 15);
  auto* e = static_cast<TW_ENUMERATION*>(dsLockHandle(h));
  if (!e) return h ? (dsFreeHandle(h), false) : false;
  e->ItemType = r.enumeration.itemType;
  e->NumItems = r.enumeration.count;
  e->CurrentIndex = r.enumeration.current;
  e->DefaultIndex = r.enumeration.def;
  std::memcpy(e->ItemList, r.enumeration.items, r.enumeration.count * 2);
  dsUnlockHandle(h);
  cap->ConType = TWON_ENUMERATION;
  cap->hContainer = h;
  return true;
}

bool MakeRange(TW_CAPABILITY* cap, const dsCapRow& r) {
  TW_HANDLE h = Allocate(sizeof(TW_RANGE));
  auto* g = static_cast<TW_RANGE*>(dsLockHandle(h));
  if (!g) return h ? (dsFreeHandle(h), false) : false;
  g->ItemType = r.range.itemType;
  g->MinValue = r.range.min;
  g->MaxValue = r.range.max;
  g->StepSize = r.range.step;
  g->DefaultValue = r.range.def;
  g->CurrentValue = r.range.current;
  dsUnlockHandle(h);
  cap->ConType = TWON_RANGE;
  cap->hContainer = h;
  return true;
}

TW_UINT32 EnumItem(const dsCapRow& r, TW_UINT32 index) {
  return index < r.enumeration.count ? r.enumeration.items[index] : 0;
}

// Builds the answer of GET, GETCURRENT, GETDEFAULT or RESET from the row.
bool Build(TW_CAPABILITY* cap, const dsCapRow& r, TW_UINT16 msg) {
  bool list = msg == MSG_GET || msg == MSG_RESET;
  switch (r.container) {
    case kOneValue:
      return dsMakeOneValue(cap, r.one.itemType, r.one.value);
    case kArray:
      return MakeArray(cap, r.array.itemType, r.array.items, r.array.count);
    case kEnumeration:
      if (list) return MakeEnumeration(cap, r);
      return dsMakeOneValue(cap, r.enumeration.itemType,
                            EnumItem(r, msg == MSG_GETDEFAULT ? r.enumeration.def : r.enumeration.current));
    case kRange:
      if (list) return MakeRange(cap, r);
      return dsMakeOneValue(cap, r.range.itemType, msg == MSG_GETDEFAULT ? r.range.def : r.range.current);
    default:
      return false;
  }
}

// The application's container, locked, with the bytes it must at least hold.
struct Locked {
  TW_HANDLE handle;
  unsigned char* data;
  ~Locked() {
    if (data) dsUnlockHandle(handle);
  }
};

bool ApplyOneValue(dsCapRow& w, TW_UINT16 type, TW_UINT32 value) {
  if (type == TWTY_FRAME || type >= TWTY_STR32) return false;
  switch (w.container) {
    case kOneValue:
      w.one.value = value;
      return true;
    case kEnumeration:
      for (TW_UINT32 i = 0; i < w.enumeration.count; ++i)
        if (Compare(w.enumeration.items[i], value, w.enumeration.itemType) == 0) {
          w.enumeration.current = i;
          return true;
        }
      return false;
    case kRange:
      if (!InRange(w, value)) return false;
      w.range.current = value;
      return true;
    default:
      return false;
  }
}

bool Contains(const dsCapRow& d, TW_UINT32 item, TW_UINT16 id) {
  TW_UINT32 key = id == ICAP_PIXELTYPE ? (item & 0xFF) : item;
  for (TW_UINT32 i = 0; i < d.enumeration.count; ++i)
    if (d.enumeration.items[i] == key) return true;
  return false;
}

// MSG_SET: the application's container applied to the working row.
bool Apply(const TW_CAPABILITY* cap, const dsCapRow& d, dsCapRow& w, int rowIndex) {
  auto* base = static_cast<unsigned char*>(dsLockHandle(cap->hContainer));
  if (!base) return false;
  Locked hold{cap->hContainer, base};
  TW_UINT16 type;
  std::memcpy(&type, base, 2);
  TW_UINT16* own = ownLists[rowIndex];
  if (cap->ConType == TWON_ONEVALUE) {
    if (d.container != kOneValue && d.container != kEnumeration && d.container != kRange) return false;
    TW_UINT32 value;
    std::memcpy(&value, base + 2, 4);
    if (type != d.itemType) return false;
    // A 16-bit item may come with anything in its upper half.
    if (type == TWTY_UINT16 || type == TWTY_BOOL || type == TWTY_INT16) value &= 0xFFFF;
    return ApplyOneValue(w, type, value);
  }
  if (cap->ConType == TWON_ENUMERATION && (d.container == kEnumeration || d.container == kRange)) {
    TW_UINT32 count, current, def;
    std::memcpy(&count, base + 2, 4);
    std::memcpy(&current, base + 6, 4);
    std::memcpy(&def, base + 10, 4);
    TW_UINT32 size = d.container == kEnumeration ? 2 : 4;
    if (type != d.itemType || count == 0 || count > kListSlots || (size == 4 && type != TWTY_FIX32)) return false;
    TW_UINT32 kept = 0, newCurrent = 0;
    bool currentKept = false;
    for (TW_UINT32 i = 0; i < count; ++i) {
      TW_UINT32 item = 0;
      std::memcpy(&item, base + 14 + i * size, size);
      bool keep = d.container == kEnumeration ? Contains(d, item, d.id) : InRange(d, item);
      if (!keep) continue;
      if (i == current) currentKept = true, newCurrent = kept;
      own[kept++] = static_cast<TW_UINT16>(item);
    }
    if (kept == 0) return false;
    if (d.container == kEnumeration) {
      if (!currentKept) return false;
      w.enumeration = {d.enumeration.itemType, kept, newCurrent, def < kept ? def : 0, own};
      return true;
    }
    // A range row becomes an enumeration of the kept items. Only 16-bit
    // whole numbers can be kept in this table's lists.
    return false;
  }
  if (cap->ConType == TWON_RANGE && (d.container == kEnumeration || d.container == kRange)) {
    TW_RANGE r;
    std::memcpy(&r, base, sizeof r);
    if (type != d.itemType) return false;
    if (d.container == kEnumeration) {
      TW_UINT32 kept = 0;
      for (TW_UINT32 i = 0; i < d.enumeration.count; ++i) {
        TW_UINT32 item = d.enumeration.items[i];
        if (Compare(item, r.MinValue, type) >= 0 && Compare(item, r.MaxValue, type) <= 0) own[kept++] = static_cast<TW_UINT16>(item);
      }
      if (kept == 0) return false;
      w.enumeration = {d.enumeration.itemType, kept, 0, 0, own};
      return true;
    }
    TW_UINT32 step = d.range.step & 0xFFFF ? d.range.step : 0;
    bool multiple = step != 0 && (r.StepSize & 0xFFFF) != 0 && (r.StepSize & 0xFFFF) % (step & 0xFFFF) == 0;
    if (!multiple || !InRange(d, r.MinValue) || !InRange(d, r.MaxValue)) return false;
    w.range = {d.range.itemType, r.MinValue, r.MaxValue, r.StepSize, r.DefaultValue, r.CurrentValue};
    return true;
  }
  return false;
}

void WriteCurrent(const char* section, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  WritePrivateProfileStringA(section, "Current", text, dsModeFile);
}

// What a successful SET leaves in the current mode file.
void WriteProfile(TW_UINT16 id) {
  switch (id) {
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTHREDUCTION: {
      TW_INT32 type = dsCapValue(ICAP_PIXELTYPE, false, false);
      TW_INT32 reduction = dsCapValue(ICAP_BITDEPTHREDUCTION, false, false);
      if (type == TWPT_GRAY) WriteCurrent("ImageCompositionIMG", 2);
      if (type == TWPT_RGB) WriteCurrent("ImageCompositionIMG", 7);
      if (type == TWPT_PALETTE) WriteCurrent("ImageCompositionIMG", 5);
      if (type != TWPT_BW) break;
      if (reduction == TWBR_THRESHOLD) WriteCurrent("ImageCompositionIMG", 0);
      if (reduction == TWBR_HALFTONE) {
        WriteCurrent("ImageCompositionIMG", 1);
        if (GetPrivateProfileIntA("DitherPattern", "Current", 0, dsModeFile) == 99) WriteCurrent("DitherPattern", 1);
      }
      if (reduction == TWBR_DIFFUSION) {
        WriteCurrent("ImageCompositionIMG", 1);
        WriteCurrent("DitherPattern", 99);
      }
      break;
    }
    case ICAP_AUTOBRIGHT:
      WriteCurrent("WhiteBalance", dsCapValue(id, false, false) != 0);
      break;
    case ICAP_BRIGHTNESS:
      WriteCurrent("BrightnessIMG", dsCapValue(id, false, false) / 10);
      break;
    case ICAP_CONTRAST:
      WriteCurrent("ContrastIMG", dsCapValue(id, false, false) / 10);
      break;
    case ICAP_THRESHOLD:
      WriteCurrent("ThresholdIMG", (dsCapValue(id, false, false) - 128) * 100 / 127);
      break;
    case ICAP_PIXELFLAVOR:
      WriteCurrent("InverseIMG", dsCapValue(id, false, false) == TWPF_VANILLA);
      break;
    case ICAP_ORIENTATION: {
      static constexpr int kDirection[4] = {0, 1, 3, 2};  // ROT0, ROT90, ROT180, ROT270
      TW_INT32 o = dsCapValue(id, false, false);
      if (o >= 0 && o < 4) WriteCurrent("Direction", kDirection[o]);
      break;
    }
    case ICAP_XRESOLUTION:
      WriteCurrent("XresolutionIMG", dsCapValue(id, false, false));
      break;
    case ICAP_YRESOLUTION:
      WriteCurrent("YresolutionIMG", dsCapValue(id, false, false));
      break;
    default:
      break;
  }
}

}  // namespace

int dsFindCap(TW_UINT16 id) {
  EnsureBuilt();
  for (int i = 1; i < kRows; ++i)
    if (dsDefaultCaps[i].id == id) return i;
  return -1;
}

TW_UINT32 dsCapSupport(int row) { return row > 0 && row < kRows ? dsDefaultCaps[row].support : 0; }

TW_INT32 dsCapValue(TW_UINT16 id, bool useDefaultIndex, bool useDefaultTable) {
  int i = dsFindCap(id);
  if (i < 0) return 0;
  const dsCapRow& r = useDefaultTable ? dsDefaultCaps[i] : dsWorkingCaps[i];
  switch (r.container) {
    case kOneValue:
      return Whole(r.one.value, r.one.itemType);
    case kRange:
      return Whole(useDefaultIndex ? r.range.def : r.range.current, r.range.itemType);
    case kEnumeration:
      return Whole(EnumItem(r, useDefaultIndex ? r.enumeration.def : r.enumeration.current), r.enumeration.itemType);
    default:
      return 0;
  }
}

int dsCapSetValue(TW_UINT16 id, TW_INT32 value, int which, bool nearest) {
  int i = dsFindCap(id);
  if (i < 0) return 1;
  dsCapRow& r = dsWorkingCaps[i];
  auto v = static_cast<TW_UINT32>(value);
  switch (r.container) {
    case kOneValue:
      r.one.value = v;
      break;
    case kEnumeration: {
      TW_UINT32 found = r.enumeration.count;
      for (TW_UINT32 k = 0; k < r.enumeration.count; ++k) {
        int c = Compare(v, r.enumeration.items[k], r.enumeration.itemType);
        if (c == 0 || (c < 0 && nearest)) found = k;
        if (c <= 0) break;
      }
      if (found == r.enumeration.count) return 1;
      (which == 0 ? r.enumeration.current : r.enumeration.def) = found;
      break;
    }
    case kRange: {
      // The range holds FIX32 whole numbers.
      TW_UINT32 fix = r.range.itemType == TWTY_FIX32 ? Fix(value) : v;
      if (Compare(fix, r.range.min, r.range.itemType) < 0) {
        if (!nearest) return 1;
        fix = r.range.min;
      }
      if (Compare(fix, r.range.max, r.range.itemType) > 0) {
        if (!nearest) return 1;
        fix = r.range.max;
      }
      (which == 0 ? r.range.current : r.range.def) = fix;
      break;
    }
    default:
      return 1;
  }
  return which == 0 ? dsCapSetValue(id, value, 1, true) : 0;
}

void dsCapSetLoaded(TW_UINT16 id, TW_UINT32 value) {
  int i = dsFindCap(id);
  if (i >= 0 && dsDefaultCaps[i].container == kOneValue) dsDefaultCaps[i].one.value = value;
}

int dsLoadCapabilities() {
  EnsureBuilt();
  dsRestoreCompositions();
  char first[MAX_PATH];
  OFSTRUCT of;
  if (!dsFirstModeFile(dsRootProfile, first, sizeof first) || OpenFile(first, &of, OF_EXIST) == HFILE_ERROR) return -1;
  const char* mode = dsModeFile;

  // Pixel types, depths and reductions from the current mode's compositions.
  int compositions[64];
  int n = dsReadList(mode, "ImageCompositionIMG", "Available", compositions, 64);
  int current = static_cast<int>(GetPrivateProfileIntA("ImageCompositionIMG", "Current", -1, mode));
  TW_UINT32 types = 0, depths = 0, reds = 0, index[3] = {0, 0, 0};
  auto add = [](TW_UINT16* list, TW_UINT32& count, TW_UINT16 v) {
    for (TW_UINT32 i = 0; i < count; ++i)
      if (list[i] == v) return;
    if (count < 16) list[count++] = v;
  };
  for (int k = 0; k < n; ++k) {
    int c = compositions[k];
    if (c == 0) add(reductions, reds, 0), add(bitDepths, depths, 1), add(pixelTypes, types, 0);
    if (c == 1) add(reductions, reds, 1), add(reductions, reds, 3), add(bitDepths, depths, 1), add(pixelTypes, types, 0);
    if (c == 2) add(bitDepths, depths, 8), add(pixelTypes, types, 1);
    if (c >= 3 && c <= 5) add(bitDepths, depths, 8), add(pixelTypes, types, 3);
    if (c == 6 || c == 7) add(bitDepths, depths, 8), add(pixelTypes, types, 2);
    if (c == current) {
      index[0] = types ? types - 1 : 0;
      index[1] = depths ? depths - 1 : 0;
      index[2] = reds ? reds - 1 : 0;
    }
  }
  auto setEnum = [](TW_UINT16 id, TW_UINT32 count, TW_UINT32 at) {
    dsCapRow& r = dsDefaultCaps[dsFindCap(id)];
    r.enumeration.count = count;
    r.enumeration.current = r.enumeration.def = at;
  };
  setEnum(ICAP_PIXELTYPE, types, index[0]);
  setEnum(ICAP_BITDEPTH, depths, index[1]);
  setEnum(ICAP_BITDEPTHREDUCTION, reds, index[2]);

  int unitList[8];
  int u = dsReadList(first, "UnitIMG", "Available", unitList, 8);
  for (int k = 0, written = 0; k < u && written < 3; ++k) {
    if (unitList[k] == 0) units[written++] = TWUN_INCHES;
    if (unitList[k] == 1) units[written++] = TWUN_CENTIMETERS;
    if (unitList[k] == 2) units[written++] = TWUN_PIXELS;
  }

  for (auto [id, section] : {std::pair{ICAP_XRESOLUTION, "XresolutionIMG"}, std::pair{ICAP_YRESOLUTION, "YresolutionIMG"}}) {
    dsCapRow& r = dsDefaultCaps[dsFindCap(id)];
    auto load = [&](const char* file, const char* key, TW_UINT32& field) {
      int v = static_cast<int>(GetPrivateProfileIntA(section, key, 0, file));
      if (v != 0) field = Fix(v);
    };
    load(first, "MinBinaryContact", r.range.min);
    load(first, "MaxBinaryContact", r.range.max);
    load(first, "StepBinaryContact", r.range.step);
    load(first, "Default", r.range.def);
    load(mode, "Current", r.range.current);
    dsCapRow& native = dsDefaultCaps[dsFindCap(id == ICAP_XRESOLUTION ? ICAP_XNATIVERESOLUTION : ICAP_YNATIVERESOLUTION)];
    native.one.value = Fix(static_cast<int>(GetPrivateProfileIntA(section, "Default", 400, first)));
  }

  // The glass in millimetres, kept for the page sizes: the FIX32 inches lose
  // the last fraction and would drop a size that fits exactly.
  int glass[2] = {0, 0};
  for (auto [id, key] : {std::pair{ICAP_PHYSICALWIDTH, "MaxBinaryWidth"}, std::pair{ICAP_PHYSICALHEIGHT, "MaxBinaryLength"}}) {
    int pair[2] = {0, 0};
    dsReadList(first, "AreaRestrictionIMG", key, pair, 2);
    glass[id == ICAP_PHYSICALWIDTH ? 0 : 1] = pair[1];
    double inches = pair[1] * dsInchesPerMillimetre;
    auto whole = static_cast<TW_INT16>(inches);
    auto frac = static_cast<TW_UINT16>((inches - whole) * 65536.0);
    dsDefaultCaps[dsFindCap(id)].one.value = static_cast<TW_UINT16>(whole) | (static_cast<TW_UINT32>(frac) << 16);
  }
  dsDefaultCaps[dsFindCap(CAP_FEEDERENABLED)].one.value = GetPrivateProfileIntA("Adf", "Current", 0, mode) != 0;

  // The scan frame, in inches.
  {
    dsCapRow& f = dsDefaultCaps[dsFindCap(kScanFrame)];
    double xres = Whole(dsDefaultCaps[dsFindCap(ICAP_XRESOLUTION)].range.current, TWTY_FIX32);
    double yres = Whole(dsDefaultCaps[dsFindCap(ICAP_YRESOLUTION)].range.current, TWTY_FIX32);
    double x, y, width, length;
    dsReadProfileLength(&x, xres, TWUN_INCHES, "XoffsetIMG");
    dsReadProfileLength(&y, yres, TWUN_INCHES, "YoffsetIMG");
    dsReadProfileLength(&width, xres, TWUN_INCHES, "WidthIMG");
    dsReadProfileLength(&length, yres, TWUN_INCHES, "LengthIMG");
    f.frame = {x, y, x + width, y + length};
  }

  // The page sizes that fit on the glass.
  {
    TW_UINT32 count = 1;
    for (const dsPageSize* p = dsPageSizes; p->id != 0xFFFF && count < kListSlots; ++p) {
      double scale = p->unit == 1 ? 1.0 : dsMillimetresPerInch;
      if (p->right * scale <= glass[0] + 1e-9 && p->bottom * scale <= glass[1] + 1e-9) supportedSizes[count++] = p->id;
    }
    dsCapRow& r = dsDefaultCaps[dsFindCap(ICAP_SUPPORTEDSIZES)];
    r.enumeration.count = count;
    r.enumeration.current = r.enumeration.def = 0;
  }
  dsDefaultCaps[dsFindCap(CAP_DUPLEXENABLED)].one.value = GetPrivateProfileIntA("DoubleSide", "Current", 0, mode) != 0;
  dsDefaultCaps[dsFindCap(ICAP_AUTOBRIGHT)].one.value = GetPrivateProfileIntA("WhiteBalance", "Current", 0, mode) != 0;

  std::memcpy(dsWorkingCaps, dsDefaultCaps, sizeof dsWorkingCaps);
  return 0;
}

bool dsMakeOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value) {
  TW_HANDLE handle = dsAllocHandle(sizeof(TW_ONEVALUE));
  auto* one = static_cast<TW_ONEVALUE*>(dsLockHandle(handle));
  if (!one) {
    if (handle) dsFreeHandle(handle);
    return false;
  }
  one->ItemType = itemType;
  one->Item = value;
  dsUnlockHandle(handle);
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = handle;
  return true;
}

int dsCapabilityOp(dsTriplet* record, dsResult* slot) {
  auto* cap = static_cast<TW_CAPABILITY*>(record->data);
  int i = cap ? dsFindCap(cap->Cap) : -1;
  TW_UINT32 need = 0;
  switch (record->msg) {
    case MSG_GET: need = TWQC_GET; break;
    case MSG_GETCURRENT: need = TWQC_GETCURRENT; break;
    case MSG_GETDEFAULT: need = TWQC_GETDEFAULT; break;
    case MSG_SET: need = TWQC_SET; break;
    case MSG_RESET: need = TWQC_RESET; break;
    default: break;
  }
  if (i < 0 || need == 0 || !(dsDefaultCaps[i].support & need)) return dsFailBadCap(record, slot);
  dsCapRow& d = dsDefaultCaps[i];
  dsCapRow& w = dsWorkingCaps[i];
  if (d.id == CAP_FEEDERENABLED && (record->msg == MSG_SET || record->msg == MSG_RESET)) {
    // The feeder: FALSE switches it off in the profile; TRUE takes the first
    // feeder the profile offers (1 to 9), and fails without one.
    bool on = false;
    if (record->msg == MSG_SET) {
      auto* one = cap->ConType == TWON_ONEVALUE ? static_cast<TW_ONEVALUE*>(dsLockHandle(cap->hContainer)) : nullptr;
      if (!one || one->ItemType != TWTY_BOOL) {
        if (one) dsUnlockHandle(cap->hContainer);
        dsSetResult(slot, TWRC_FAILURE, TWCC_BADVALUE);
        return -1;
      }
      on = (one->Item & 0xFFFF) != 0;
      dsUnlockHandle(cap->hContainer);
    }
    int feeder = 0;
    if (on) {
      int available[64];
      int n = dsReadList(dsModeFile, "Adf", "Available", available, 64);
      for (int k = 0; k < n && feeder == 0; ++k)
        if (available[k] > 0 && available[k] < 10) feeder = available[k];
      if (feeder == 0) return dsFailBadCap(record, slot);
    }
    WriteCurrent("Adf", feeder);
    w.one.value = on;
    if (record->msg == MSG_RESET && !dsMakeOneValue(cap, TWTY_BOOL, w.one.value)) return dsFailBadCap(record, slot);
    dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
    return 0;
  }
  if (record->msg == MSG_SET) {
    if (d.id == kScanFrame) {
      dsSetResult(slot, TWRC_FAILURE, TWCC_BADVALUE);
      return -1;
    }
    if (d.id == ICAP_SUPPORTEDSIZES && cap->ConType == TWON_ONEVALUE) {
      // A page size is applied as the image layout; until the layout can be
      // set, only TWSS_NONE is taken.
      auto* one = static_cast<TW_ONEVALUE*>(dsLockHandle(cap->hContainer));
      bool none = one && (one->Item & 0xFFFF) == TWSS_NONE;
      if (one) dsUnlockHandle(cap->hContainer);
      if (!none) {
        dsSetResult(slot, TWRC_FAILURE, TWCC_BADVALUE);
        return -1;
      }
    }
    if (d.id == ICAP_XRESOLUTION || d.id == ICAP_YRESOLUTION) {
      // The requested value becomes current and default, clamped into the
      // range, before the container is applied. Only a one value holds a
      // value in its first field.
      if (auto* one = cap->ConType == TWON_ONEVALUE ? static_cast<TW_ONEVALUE*>(dsLockHandle(cap->hContainer)) : nullptr) {
        TW_UINT32 v = one->Item;
        dsUnlockHandle(cap->hContainer);
        if (Compare(v, w.range.min, TWTY_FIX32) < 0) v = w.range.min;
        if (Compare(v, w.range.max, TWTY_FIX32) > 0) v = w.range.max;
        if (w.container == kRange) w.range.current = w.range.def = v;
      }
    }
    if (!Apply(cap, d, w, i)) {
      dsSetResult(slot, TWRC_FAILURE, TWCC_BADVALUE);
      return -1;
    }
    WriteProfile(d.id);
    dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
    return 0;
  }
  if (record->msg == MSG_RESET) w = d;
  if (!Build(cap, record->msg == MSG_GETDEFAULT ? d : w, record->msg)) return dsFailBadCap(record, slot);
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int dsCapabilityRequest(dsTriplet* record, dsResult* slot) { return dsCapabilityOp(record, slot); }

int dsCapSelectItem(TW_UINT16 id, TW_UINT32 value) {
  int i = dsFindCap(id);
  if (i < 0) return 1;
  dsCapRow& r = dsWorkingCaps[i];
  if (r.container != kEnumeration) return 1;
  for (TW_UINT32 k = 0; k < r.enumeration.count; ++k) {
    if (r.enumeration.items[k] != value) continue;
    r.enumeration.current = k;
    return 0;
  }
  return 1;
}
