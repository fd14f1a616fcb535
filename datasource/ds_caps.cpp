// The capability table: the default rows (built in, completed from the
// profile at every load), the working copy the application negotiates on,
// the containers handed out and read back, and the generic negotiation.

#include "ds_caps_table.h"

#include "ds_memory.h"
#include "ds_settings.h"
#include "ds_units.h"

#include <win32/profile.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

// Keeps two parallel tables of capability rows, one of defaults and one the application negotiates
// on, and answers TWAIN capability requests from them. A load fills the default table from the
// mode files and copies it over the working one, which drops whatever was negotiated before. A
// request finds its row by id, checks that the row takes the message, gives the row's handler the
// first say, then either applies the application's container to the working row or builds a new
// container from a row. One row index serves both tables and the storage for narrowed lists. The
// tables are built on first lookup, but device values are in them only after a load.
char dsHalftoneNames[16][34];

namespace {

// A row's support mask holds one bit per message, and dsCapMessage tests the bit of the message
// asked. A kGC row therefore answers GET and GETCURRENT, while GETDEFAULT on it is turned away
// before any handler runs.
constexpr TW_UINT32 kGSDCR = TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET;
constexpr TW_UINT32 kGDC = TWQC_GET | TWQC_GETDEFAULT | TWQC_GETCURRENT;
constexpr TW_UINT32 kGC = TWQC_GET | TWQC_GETCURRENT;
constexpr TW_UINT32 kGDCR = kGDC | TWQC_RESET;
constexpr TW_UINT32 kStringSlot = 34;  // the largest item an own list holds

// Rows point at these arrays instead of copying them, so both tables see a change made here at
// once. The first three have 16 slots, the limit the load keeps to when it fills them. The pixel
// types have no entries until then, and their row starts with a count of 0.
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
// Slot 0 stays TWSS_NONE; the load writes the page sizes that fit from slot 1 on.
TW_UINT16 supportedSizes[dsListSlots] = {TWSS_NONE};
// Serves twice: as the answer to CAP_EXTENDEDCAPS and as the list dsSettableWhileEnabled searches.
// Adding an id here also makes that capability changeable after the source is enabled.
TW_UINT16 extendedCaps[3] = {0x9181, 0x9182, 0x9184};
TW_UINT32 rotations[9];

// The page sizes the scanner may offer, 0 inches, 1 millimetres.
struct dsPageSize {
  // The unit decides how the edges are read: page 3 is 8.5 by 11 inches, page 1 is 210 by 297
  // millimetres.
  TW_UINT16 id, unit;
  double left, top, right, bottom;
};
// The 0xFFFF entry ends each loop over this table, so new sizes go before it. Left and top are 0
// in every entry, and the load relies on that when it compares only right and bottom with the
// glass.
constexpr dsPageSize dsPageSizes[] = {
    {1, 1, 0, 0, 210, 297}, {2, 1, 0, 0, 182, 257}, {3, 0, 0, 0, 8.5, 11}, {4, 0, 0, 0, 8.5, 14},
    {5, 1, 0, 0, 148, 210}, {6, 1, 0, 0, 257, 364}, {7, 1, 0, 0, 128, 182}, {11, 1, 0, 0, 297, 420},
    {13, 1, 0, 0, 105, 148}, {0xFFFF, 0, 0, 0, 0, 0}};

// CAP_SUPPORTEDCAPS in its order: every row but the scan frame.
constexpr TW_UINT16 kSupportedOrder[] = {
    CAP_AUTOFEED, CAP_CLEARPAGE, CAP_DEVICEONLINE, CAP_DUPLEX, CAP_DUPLEXENABLED, CAP_ENDORSER, CAP_EXTENDEDCAPS,
    CAP_FEEDERENABLED, CAP_FEEDERLOADED, CAP_FEEDPAGE, 0x9181, 0x9182, 0x9184, 0x9185, 0x9183, 0x9186, 0x9187,
    CAP_SUPPORTEDCAPS, CAP_UICONTROLLABLE, CAP_XFERCOUNT, ICAP_AUTOBRIGHT, ICAP_BITDEPTH, ICAP_BITDEPTHREDUCTION,
    ICAP_BITORDER, ICAP_BRIGHTNESS, ICAP_COMPRESSION, ICAP_CONTRAST, ICAP_HALFTONES, ICAP_IMAGEFILEFORMAT,
    ICAP_ORIENTATION, ICAP_PHYSICALHEIGHT, ICAP_PHYSICALWIDTH, ICAP_PIXELFLAVOR, ICAP_PIXELTYPE, ICAP_PLANARCHUNKY,
    ICAP_ROTATION, ICAP_SUPPORTEDSIZES, ICAP_THRESHOLD, ICAP_UNITS, ICAP_XFERMECH, ICAP_XNATIVERESOLUTION,
    ICAP_XRESOLUTION, ICAP_YNATIVERESOLUTION, ICAP_YRESOLUTION, CAP_ENABLEDSUIONLY, ICAP_UNDEFINEDIMAGESIZE};
// Ties the list to the row count: 46 ids here, the scan frame row and the sentinel make the 48 of
// kRows. A new capability has to be added to this list, to the rows of BuildDefaults and to both
// numbers.
static_assert(std::size(kSupportedOrder) == 46);
// The list handed out. CAP_SUPPORTEDCAPS requests rewrite it with the ids that answer something at
// that moment, which is why the full order is kept apart as a constant.
TW_UINT16 supportedCaps[std::size(kSupportedOrder)];

// The device's area in millimetres: [flatbed, feeder][width, length].
double deviceArea[2][2];

constexpr int kRows = 48;
// A row's position is the same in both tables and in ownLists, so an index from dsFindCap can be
// used on all three.
dsCapRow dsDefaultCaps[kRows];
dsCapRow dsWorkingCaps[kRows];
// The lists a SET gave working rows of their own, one per row.
alignas(4) unsigned char ownLists[kRows][dsListSlots * kStringSlot];

// Starts from an all-zero row, so the container fields a builder does not set are 0. A row whose
// id has no handler goes straight to the generic steps of dsCapabilityOp.
dsCapRow Base(TW_UINT16 id, TW_UINT32 support, TW_UINT16 type, TW_UINT16 allowed, TW_UINT16 container) {
  dsCapRow r{};
  r.id = id;
  r.support = support;
  r.itemType = type;
  r.allowed = allowed;
  r.container = container;
  r.handler = dsHandlerOf(id);
  return r;
}
// Current and default are indexes into items, not values, and both start at the same one. The row
// keeps the pointer, so items must live as long as the tables do.
dsCapRow Enum(TW_UINT16 id, TW_UINT32 support, TW_UINT16 type, void* items, TW_UINT32 count, TW_UINT32 current = 0) {
  dsCapRow r = Base(id, support, type, dsConOne | dsConEnum, dsConEnum);
  r.enumeration = {type, count, current, current, items, 0};
  return r;
}
dsCapRow Enum16(TW_UINT16 id, TW_UINT16* items, TW_UINT32 count, TW_UINT32 support = kGSDCR) {
  return Enum(id, support, TWTY_UINT16, items, count);
}
// The value is the raw 32-bit item. A TWTY_FIX32 row needs it already packed; a plain 400 would
// not mean 400.0.
dsCapRow One(TW_UINT16 id, TW_UINT32 support, TW_UINT16 type, TW_UINT32 value) {
  dsCapRow r = Base(id, support, type, dsConOne, dsConOne);
  r.one.itemType = type;
  r.one.value = value;
  return r;
}
// Takes whole numbers and packs them, so callers write 100 and 800 instead of fixed-point bits.
// The row also accepts an enumeration or a single value in a SET, which is how a range can later
// turn into a list.
dsCapRow Range(TW_UINT16 id, int min, int max, int value, int step = 1) {
  dsCapRow r = Base(id, kGSDCR, TWTY_FIX32, dsConOne | dsConEnum | dsConRange, dsConRange);
  r.range = {TWTY_FIX32, dsFixWhole(min), dsFixWhole(max), dsFixWhole(step), dsFixWhole(value), dsFixWhole(value)};
  return r;
}
dsCapRow Array(TW_UINT16 id, TW_UINT16* items, TW_UINT32 count) {
  dsCapRow r = Base(id, kGDC, TWTY_UINT16, dsConArray, dsConArray);
  r.array = {TWTY_UINT16, count, items, 0};
  return r;
}

// Builds the rows in a local array and copies them into both tables byte for byte, so dsCapRow
// must stay a type that can be copied with memcpy. Device-dependent rows get placeholders here,
// such as a count of 0 or a size of 0, that the load replaces.
void BuildDefaults() {
  const int rotation[9] = {-360, -270, -180, -90, 0, 90, 180, 270, 360};
  for (int i = 0; i < 9; ++i) rotations[i] = dsFixWhole(rotation[i]);
  for (std::size_t i = 0; i < std::size(kSupportedOrder); ++i) supportedCaps[i] = kSupportedOrder[i];
  dsCapRow sentinel{};
  sentinel.id = 0xFFFF;
  dsCapRow frame = Base(dsScanFrameCap, kGSDCR, TWTY_FIX32, dsConFrame, dsConFrame);
  const dsCapRow rows[kRows] = {
      sentinel,
      One(CAP_XFERCOUNT, kGSDCR, TWTY_INT16, 0xFFFF),
      Enum16(ICAP_COMPRESSION, compression, 1),
      Enum16(ICAP_PIXELTYPE, pixelTypes, 0),
      Enum16(ICAP_UNITS, units, 3),
      Enum16(ICAP_XFERMECH, xferMechs, 3),
      One(ICAP_PHYSICALWIDTH, kGDC, TWTY_FIX32, 0),
      One(ICAP_PHYSICALHEIGHT, kGDC, TWTY_FIX32, 0),
      One(ICAP_XNATIVERESOLUTION, kGDCR, TWTY_FIX32, 0),
      Range(ICAP_XRESOLUTION, 100, 800, 400),
      One(ICAP_YNATIVERESOLUTION, kGDCR, TWTY_FIX32, 0),
      Range(ICAP_YRESOLUTION, 100, 800, 400),
      One(CAP_FEEDERENABLED, kGSDCR, TWTY_BOOL, 0),
      Enum16(ICAP_PIXELFLAVOR, flavors, 2),
      // The mode file keeps brightness and contrast in tenths: steps of 10.
      Range(ICAP_BRIGHTNESS, -1000, 1000, 0, 10),
      Range(ICAP_CONTRAST, -1000, 1000, 0, 10),
      Range(ICAP_THRESHOLD, 0, 255, 128),
      One(CAP_FEEDERLOADED, kGC, TWTY_BOOL, 1),
      One(CAP_CLEARPAGE, kGSDCR, TWTY_BOOL, 0),
      One(CAP_FEEDPAGE, kGSDCR, TWTY_BOOL, 0),
      frame,
      Enum16(ICAP_BITDEPTH, bitDepths, 3),
      Enum16(ICAP_BITDEPTHREDUCTION, reductions, 3),
      Enum(ICAP_HALFTONES, kGSDCR, TWTY_STR32, dsHalftoneNames, 0),
      Enum16(ICAP_IMAGEFILEFORMAT, fileFormats, 2),
      Enum16(ICAP_PLANARCHUNKY, planarChunky, 1, kGDC),
      One(CAP_AUTOFEED, kGSDCR, TWTY_BOOL, 1),
      Array(CAP_SUPPORTEDCAPS, supportedCaps, std::size(supportedCaps)),
      Array(CAP_EXTENDEDCAPS, extendedCaps, 3),
      Enum16(ICAP_BITORDER, bitOrders, 1, kGDC),
      Enum(ICAP_ROTATION, kGSDCR, TWTY_FIX32, rotations, 9),
      One(CAP_UICONTROLLABLE, kGDC, TWTY_BOOL, 1),
      One(CAP_DUPLEXENABLED, kGSDCR, TWTY_BOOL, 0),
      One(CAP_DUPLEX, kGDC, TWTY_UINT16, TWDX_1PASSDUPLEX),
      One(CAP_ENDORSER, kGSDCR, TWTY_UINT32, 0),
      One(CAP_DEVICEONLINE, kGDC, TWTY_UINT16, 1),
      Enum16(ICAP_SUPPORTEDSIZES, supportedSizes, 1),
      Enum16(ICAP_ORIENTATION, orientations, 4),
      One(ICAP_AUTOBRIGHT, kGSDCR, TWTY_BOOL, 1),
      One(0x9181, kGSDCR, TWTY_BOOL, 0),
      One(0x9182, kGSDCR, TWTY_BOOL, 0),
      One(0x9183, kGSDCR, TWTY_BOOL, 1),
      One(0x9184, kGSDCR, TWTY_BOOL, 0),
      One(0x9185, kGSDCR, TWTY_STR32, 0),
      One(0x9186, kGDCR, TWTY_UINT16, 0),
      One(CAP_ENABLEDSUIONLY, kGDC, TWTY_BOOL, 1),
      One(ICAP_UNDEFINEDIMAGESIZE, kGSDCR, TWTY_BOOL, 0),
      One(0x9187, kGSDCR, TWTY_BOOL, 1),
  };
  std::memcpy(dsDefaultCaps, rows, sizeof rows);
  std::memcpy(dsWorkingCaps, rows, sizeof rows);
}

// The flag is set after the build returns. Nothing called from BuildDefaults may therefore look up
// a row through dsFindCap, or the build would start again inside itself.
void EnsureBuilt() {
  static bool built = false;
  if (!built) {
    BuildDefaults();
    built = true;
  }
}

bool Signed(TW_UINT16 type) { return type == TWTY_INT8 || type == TWTY_INT16 || type == TWTY_INT32; }
// Works because the four string types have consecutive numbers in TWAIN, from TWTY_STR32 to
// TWTY_STR255.
bool IsString(TW_UINT16 type) { return type >= TWTY_STR32 && type <= TWTY_STR255; }

// The item as the 32-bit value of a row: 1- and 2-byte items zero-extended.
TW_UINT32 Widen(TW_UINT32 raw, TW_UINT16 type) {
  // Clears sign bits left above a short item, so equal values have equal bits: a TWTY_INT16 of -1
  // arriving as 0xFFFFFFFF becomes 0x0000FFFF.
  switch (dsItemSize(type)) {
    case 1:
      return raw & 0xFF;
    case 2:
      return raw & 0xFFFF;
    default:
      return raw;
  }
}

// Raw bits do not sort correctly for every type. A TWTY_FIX32 has its whole part in the low half
// and its fraction in the high half, so 1.5 is 0x80000001 and 2.0 is 0x00000002, and an unsigned
// comparison would put 1.5 last.
int Compare32(TW_UINT32 a, TW_UINT32 b, TW_UINT16 type) {
  if (type == TWTY_FIX32) {
    auto value = [](TW_UINT32 v) {
      // The fraction is added to a signed whole part, also for negative numbers: -1.5 is stored as
      // -2 and 0x8000, and -2 + 0.5 gives it back. A double holds each such value exactly, so the
      // equality test needs no tolerance.
      return static_cast<TW_INT16>(v & 0xFFFF) + static_cast<double>(v >> 16) / 65536.0;
    };
    double x = value(a), y = value(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (Signed(type)) {
    TW_INT32 x = dsWholeOf(a, type), y = dsWholeOf(b, type);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  a = Widen(a, type), b = Widen(b, type);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Container memory comes from the source manager's entry points only: the
// application frees it with them, and a global-memory id would mean nothing
// to it.
TW_HANDLE Allocate(TW_UINT32 size) {
  // All four entry points are required before anything is allocated, because the container must
  // afterwards be locked, unlocked and, on failure, freed through them.
  if (!dsEntryPoint.DSM_MemAllocate || !dsEntryPoint.DSM_MemFree || !dsEntryPoint.DSM_MemLock ||
      !dsEntryPoint.DSM_MemUnlock)
    return nullptr;
  return dsAllocHandle(size);
}

// An allocated, locked container; handed over or freed.
struct NewContainer {
  // Owns the container until HandTo succeeds. Any early return in a builder unlocks and frees it
  // through the destructor, so the dsMake functions need no cleanup of their own.
  TW_HANDLE handle;
  unsigned char* data;
  explicit NewContainer(TW_UINT32 size) : handle(Allocate(size)), data(nullptr) {
    if (handle) data = static_cast<unsigned char*>(dsLockHandle(handle));
    // Memory that cannot be locked is given back at once, which leaves data as the one field a
    // builder has to test.
    if (handle && !data) dsFreeHandle(handle), handle = nullptr;
  }
  // Unlocks before the application gets the handle, then clears both fields so that the destructor
  // does not free what the application now owns. When it answers false, cap is left as it was.
  bool HandTo(TW_CAPABILITY* cap, TW_UINT16 conType) {
    if (!data) return false;
    dsUnlockHandle(handle);
    cap->ConType = conType;
    cap->hContainer = handle;
    data = nullptr;
    handle = nullptr;
    return true;
  }
  ~NewContainer() {
    if (data) dsUnlockHandle(handle);
    if (handle) dsFreeHandle(handle);
  }
};

// The application's container, locked while it is read.
struct Locked {
  // Only locks and unlocks; the handle still belongs to whoever passed it in. Check data before
  // using U16 or U32, which do no check themselves.
  TW_HANDLE handle;
  const unsigned char* data;
  explicit Locked(TW_HANDLE h) : handle(h), data(static_cast<const unsigned char*>(dsLockHandle(h))) {}
  ~Locked() {
    if (data) dsUnlockHandle(handle);
  }
  // Container fields are packed, with 4-byte fields starting at offset 2, so they are copied out
  // with memcpy instead of being read through a pointer of their type.
  TW_UINT16 U16(std::size_t at) const {
    TW_UINT16 v;
    std::memcpy(&v, data + at, 2);
    return v;
  }
  TW_UINT32 U32(std::size_t at) const {
    TW_UINT32 v;
    std::memcpy(&v, data + at, 4);
    return v;
  }
};

// An item of an application's list as a row value; strings are copied out
// with a terminator.
TW_UINT32 ReadItem(const unsigned char* at, TW_UINT16 type, char* text) {
  // For a string type, text must have room for 34 bytes: at most 33 characters and the terminator
  // are written, even when the item is a TWTY_STR255. The return value is then 0. For other types
  // text is untouched, and no more than the first 4 bytes are read.
  TW_UINT32 size = dsItemSize(type);
  if (IsString(type)) {
    std::size_t n = size - 1 < 33 ? size - 1 : 33;
    std::memcpy(text, at, n);
    text[n] = 0;
    text[::strnlen(text, n)] = 0;
    return 0;
  }
  TW_UINT32 v = 0;
  std::memcpy(&v, at, size > 4 ? 4 : size);
  return v;
}

// Compares a row's item with the application's. Strings are matched by text and ignore value;
// other types are matched by value and ignore text.
bool SameItem(const void* list, TW_UINT16 type, TW_UINT32 index, TW_UINT32 value, const char* text, TW_UINT16 id) {
  if (IsString(type)) {
    const char* entry = static_cast<const char*>(list) + index * dsItemSize(type);
    return std::strncmp(entry, text, dsItemSize(type)) == 0;
  }
  TW_UINT32 item = dsListItem(list, type, index);
  // For the pixel type only the low byte of the application's item counts.
  if (id == ICAP_PIXELTYPE) value &= 0xFF;
  return Compare32(item, value, type) == 0;
}

// Clears the whole slot first, so no tail of an earlier string is left behind a shorter one. The
// text must be shorter than the slot, and a type that is not a string must have at most 4 bytes,
// since they are copied from value.
void StoreItem(void* list, TW_UINT16 type, TW_UINT32 index, TW_UINT32 value, const char* text) {
  TW_UINT32 size = dsItemSize(type);
  auto* at = static_cast<unsigned char*>(list) + index * size;
  if (IsString(type)) {
    std::memset(at, 0, size);
    std::memcpy(at, text, std::strlen(text));
    return;
  }
  std::memcpy(at, &value, size);
}

// Builds the answer of GET, GETCURRENT, GETDEFAULT or RESET from the row.
bool Build(TW_CAPABILITY* cap, const dsCapRow& r, TW_UINT16 msg) {
  // GET and RESET answer the whole list or range, the other messages one value taken from it.
  // One-value and array rows answer the same container whatever the message is.
  bool list = msg == MSG_GET || msg == MSG_RESET;
  bool useDefault = msg == MSG_GETDEFAULT;
  // Goes by the container the row has now. A range that a SET turned into an enumeration is
  // answered as an enumeration.
  switch (r.container) {
    case dsConOne:
      if (IsString(r.one.itemType)) return dsMakeOneText(cap, r.one.itemType, r.one.text);
      return dsMakeOneValue(cap, r.one.itemType, Widen(r.one.value, r.one.itemType));
    case dsConArray:
      return dsMakeArray(cap, r.array.itemType, r.array.items, r.array.count);
    case dsConEnum: {
      const auto& e = r.enumeration;
      if (list) return dsMakeEnumeration(cap, e.itemType, e.items, e.count, e.current, e.def);
      TW_UINT32 index = useDefault ? e.def : e.current;
      // Also catches an empty list, where index 0 is not below count 0. The caller turns the false
      // into a failure result.
      if (index >= e.count) return false;
      if (IsString(e.itemType))
        return dsMakeOneText(cap, e.itemType, static_cast<const char*>(e.items) + index * dsItemSize(e.itemType));
      return dsMakeOneValue(cap, r.itemType, dsListItem(e.items, e.itemType, index));
    }
    case dsConRange:
      if (list)
        return dsMakeRange(cap, r.range.itemType, r.range.min, r.range.max, r.range.step, r.range.def,
                           r.range.current);
      return dsMakeOneValue(cap, r.range.itemType, useDefault ? r.range.def : r.range.current);
    default:
      return false;
  }
}

// What a SET did: refused (nothing changed), took the value as given, or
// took another value than given (the nearest the device honours).
enum class Applied { Refused, Exact, Changed };

// Turns an item into a double so that the grid arithmetic of SnapToRange is the same for
// fixed-point and integer types. ItemOfNumber goes the other way.
double NumberOf(TW_UINT32 v, TW_UINT16 type) {
  if (type == TWTY_FIX32) return static_cast<TW_INT16>(v & 0xFFFF) + static_cast<double>(v >> 16) / 65536.0;
  return dsWholeOf(v, type);
}
TW_UINT32 ItemOfNumber(double x, TW_UINT16 type) {
  if (type == TWTY_FIX32) {
    TW_FIX32 f = dsFix32FromDouble(x);
    TW_UINT32 packed;
    std::memcpy(&packed, &f, 4);
    return packed;
  }
  // The cast cuts towards zero, so half is added away from zero first: 2.5 becomes 3 and -2.5
  // becomes -3.
  return Widen(static_cast<TW_UINT32>(static_cast<TW_INT32>(x < 0 ? x - 0.5 : x + 0.5)), type);
}

// The value of the range's grid nearest to v; false when v lies outside the
// range's limits (or the range has no usable step).
bool SnapToRange(TW_UINT16 type, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 v, TW_UINT32* out) {
  // The grid starts at the range's minimum, not at 0. All four numbers are converted with the same
  // type, so they must come from items of that type.
  double lo = NumberOf(min, type), hi = NumberOf(max, type), st = NumberOf(step, type), x = NumberOf(v, type);
  if (!(lo <= hi) || !(x >= lo && x <= hi)) return false;
  // Without a positive step there is no grid, and a value within the limits is taken as it is.
  if (!(st > 0)) {
    *out = v;
    return true;
  }
  // Since x is not below lo, cutting after adding 0.5 rounds to the nearest step. With -1000 to
  // 1000 in steps of 10, a value of 127 gives 112.7 + 0.5, cut to 113, and so 130.
  double k = static_cast<double>(static_cast<long long>((x - lo) / st + 0.5));
  double y = lo + k * st;
  // Rounding up can pass a maximum that is not on the grid. In a range from 0 to 25 in steps of
  // 10, 25 rounds to 30 and is brought back to 20.
  if (y > hi) y -= st;
  *out = Compare32(ItemOfNumber(y, type), v, type) == 0 ? v : ItemOfNumber(y, type);
  return true;
}
// A value is on the grid when snapping leaves it equal, so anything outside the limits is not on
// it either.
bool OnGrid(TW_UINT16 type, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 v) {
  TW_UINT32 snapped = 0;
  return SnapToRange(type, min, max, step, v, &snapped) && Compare32(snapped, v, type) == 0;
}

// The most items an application's enumeration may carry for the row: its
// own list's length (a range: its grid points), never more than a list of
// the table holds. The source manager's memory gives no size, so a count
// within this limit in a container that is smaller cannot be detected.
TW_UINT32 ListLimit(const dsCapRow& d) {
  // For a range of -1000 to 1000 in steps of 10 this gives 201, cut to dsListSlots if that is
  // smaller. The comparison with dsListSlots comes before the cast, so a very large quotient is
  // not converted to an integer.
  if (d.container == dsConEnum) return d.enumeration.count < dsListSlots ? d.enumeration.count : dsListSlots;
  if (d.container == dsConRange) {
    double lo = NumberOf(d.range.min, d.range.itemType), hi = NumberOf(d.range.max, d.range.itemType);
    double st = NumberOf(d.range.step, d.range.itemType);
    double points = st > 0 ? (hi - lo) / st + 1 : 1;
    return points >= dsListSlots ? dsListSlots : points < 1 ? 0 : static_cast<TW_UINT32>(points);
  }
  return 0;
}

// The index of the item equal to value in a list, count when none is.
TW_UINT32 IndexOf(const void* items, TW_UINT16 type, TW_UINT32 count, TW_UINT32 value) {
  // Strings cannot be searched by value and count as not found, so callers with string lists have
  // to settle the index themselves.
  if (IsString(type)) return count;
  for (TW_UINT32 k = 0; k < count; ++k)
    if (Compare32(dsListItem(items, type, k), value, type) == 0) return k;
  return count;
}

// A one value applied to the working row.
Applied ApplyOneValue(dsCapRow& w, TW_UINT16 type, TW_UINT32 value, const char* text) {
  // Goes by the working row's present container and may write to it before returning. Apply passes
  // a copy, which it keeps unless the answer is Refused.
  if (type == TWTY_FRAME) return Applied::Refused;
  switch (w.container) {
    case dsConOne:
      // A string row keeps the text; other strings are refused.
      if (IsString(type)) {
        if (!IsString(w.one.itemType)) return Applied::Refused;
        // Text too long for the row is cut, and the answer is then Changed instead of Exact so
        // that the application learns of it.
        std::snprintf(w.one.text, sizeof w.one.text, "%s", text);
        return std::strlen(text) < sizeof w.one.text ? Applied::Exact : Applied::Changed;
      }
      // Any non-zero boolean means true, but the row stores 1: a given 5 is stored as 1 and
      // reported as changed.
      if (type == TWTY_BOOL && value > 1) {
        w.one.value = 1;
        return Applied::Changed;
      }
      // A one-value row has no limits to compare with, so the value is taken whatever it is.
      w.one.value = value;
      return Applied::Exact;
    // A single value has to equal a listed item; there is no nearest match. This also holds for a
    // range that an earlier SET narrowed to a list.
    case dsConEnum:
      // The id is passed as 0, which leaves out SameItem's low-byte rule for the pixel type. A
      // single value of 0x0102 is not taken as 2, while an enumeration's item would be.
      for (TW_UINT32 i = 0; i < w.enumeration.count; ++i)
        if (SameItem(w.enumeration.items, w.enumeration.itemType, i, value, text, 0)) {
          w.enumeration.current = i;
          return Applied::Exact;
        }
      return Applied::Refused;
    case dsConRange: {
      TW_UINT32 snapped = 0;
      if (IsString(type) || !SnapToRange(w.range.itemType, w.range.min, w.range.max, w.range.step, value, &snapped))
        return Applied::Refused;
      w.range.current = snapped;
      // The bits can be compared directly, because SnapToRange hands back the given item itself
      // when it already lies on the grid.
      return snapped == value ? Applied::Exact : Applied::Changed;
    }
    default:
      return Applied::Refused;
  }
}

// MSG_SET: the application's container applied to the working row. The row
// changes only when the SET is taken.
Applied Apply(const TW_CAPABILITY* cap, const dsCapRow& d, dsCapRow& w, int rowIndex) {
  // The default row d says what the device can do, and w receives the result. Each SET is checked
  // against d instead of the present w, so an application that narrowed a list can widen it again
  // with a later enumeration or range.
  Locked c(cap->hContainer);
  if (!c.data) return Applied::Refused;
  TW_UINT16 type = c.U16(0);
  // The application must use exactly the row's item type; no conversion is tried. From here on,
  // one size fits both its items and the row's.
  if (type != d.itemType) return Applied::Refused;
  TW_UINT32 size = dsItemSize(type);
  if (size == 0) return Applied::Refused;
  char text[34] = {};
  void* own = ownLists[rowIndex];

  if (cap->ConType == TWON_ONEVALUE) {
    if (d.container != dsConOne && d.container != dsConEnum && d.container != dsConRange) return Applied::Refused;
    TW_UINT32 value = Widen(ReadItem(c.data + 2, type, text), type);
    // Tried on a copy, so a refusal leaves the working row alone.
    dsCapRow trial = w;
    Applied a = ApplyOneValue(trial, type, value, text);
    if (a != Applied::Refused) w = trial;
    return a;
  }
  if (cap->ConType == TWON_ENUMERATION && (d.container == dsConEnum || d.container == dsConRange)) {
    // In the packed layout the item type takes bytes 0 and 1, followed by the count at 2, the
    // current index at 6 and the default index at 10; the items start at 14.
    TW_UINT32 count = c.U32(2), current = c.U32(6);
    // No item beyond what the capability can hold is read: a larger count
    // is refused before any item.
    if (size > kStringSlot || count == 0 || count > ListLimit(d) || current >= count) return Applied::Refused;
    // Items are collected here first because the working row may already be using its own list. A
    // refusal further down must leave that list as it was.
    alignas(4) unsigned char scratch[dsListSlots * kStringSlot];
    TW_UINT32 kept = 0, newCurrent = 0;
    bool currentKept = false;
    for (TW_UINT32 i = 0; i < count; ++i) {
      TW_UINT32 item = Widen(ReadItem(c.data + 14 + i * size, type, text), type);
      bool keep = false;
      if (d.container == dsConEnum) {
        for (TW_UINT32 k = 0; k < d.enumeration.count && !keep; ++k)
          keep = SameItem(d.enumeration.items, d.enumeration.itemType, k, item, text, d.id);
        // Stores the byte that was compared, so an item given as 0x0102 goes into the list as 2
        // and later comparisons find it.
        if (d.id == ICAP_PIXELTYPE) item &= 0xFF;
      } else {
        keep = OnGrid(type, d.range.min, d.range.max, d.range.step, item);
      }
      if (!keep) continue;
      // Dropped items shift the ones after them, so the current index is renumbered. With three
      // items given, current 2 and the first one dropped, the current item ends up at index 1.
      // This must be noted before kept is advanced.
      if (i == current) currentKept = true, newCurrent = kept;
      StoreItem(scratch, type, kept++, item, text);
    }
    // If the item chosen as current is not one the device can honour, the whole SET is refused,
    // even when other items would fit.
    if (!currentKept) return Applied::Refused;
    std::memcpy(own, scratch, kept * size);
    // The default index names the profile's default where the new list has
    // it; the application's DefaultIndex is not a setting.
    TW_UINT32 defValue = d.container == dsConEnum && !IsString(type) && d.enumeration.def < d.enumeration.count
                             ? dsListItem(d.enumeration.items, type, d.enumeration.def)
                             : d.range.def;
    TW_UINT32 defIndex = IndexOf(own, type, kept, defValue);
    // The profile's default was filtered out of the new list, so the item the application made
    // current stands in for it.
    if (defIndex == kept) defIndex = newCurrent;
    // For strings the search above finds nothing. The default index is carried over if the shorter
    // list still reaches that far, otherwise it becomes 0.
    if (d.container == dsConEnum && IsString(type)) defIndex = d.enumeration.def < kept ? d.enumeration.def : 0;
    w.container = dsConEnum;  // a range row becomes an enumeration of the items it can honour
    w.enumeration = {d.container == dsConEnum ? d.enumeration.itemType : type, kept, newCurrent, defIndex, own, 0};
    // A list from which items were dropped is still taken, but is reported as changed so that the
    // application can ask what was kept.
    return kept == count ? Applied::Exact : Applied::Changed;
  }
  if (cap->ConType == TWON_RANGE && (d.container == dsConEnum || d.container == dsConRange)) {
    if (IsString(type)) return Applied::Refused;
    // The same order as dsMakeRange writes: minimum, maximum, step, default and current, 4 bytes
    // each from offset 2.
    TW_UINT32 min = c.U32(2), max = c.U32(6), step = c.U32(10), def = c.U32(14), current = c.U32(18);
    // A range must hold its own current and default values.
    if (Compare32(min, max, type) > 0 || !OnGrid(type, min, max, step, current) ||
        Compare32(def, min, type) < 0 || Compare32(def, max, type) > 0)
      return Applied::Refused;
    // A range given to an enumeration row acts as a filter: listed items from min to max stay in
    // their order, and the step does not thin them out. The row remains an enumeration.
    if (d.container == dsConEnum) {
      TW_UINT32 kept = 0;
      alignas(4) unsigned char scratch[dsListSlots * kStringSlot];
      for (TW_UINT32 i = 0; i < d.enumeration.count; ++i) {
        TW_UINT32 item = dsListItem(d.enumeration.items, d.enumeration.itemType, i);
        if (Compare32(item, min, type) >= 0 && Compare32(item, max, type) <= 0) StoreItem(scratch, type, kept++, item, "");
      }
      TW_UINT32 at = IndexOf(scratch, type, kept, current);
      // The current value must itself be a listed item inside the limits; lying on the
      // application's grid is not enough. An empty result is refused too.
      if (kept == 0 || at == kept) return Applied::Refused;
      std::memcpy(own, scratch, kept * size);
      // The default stays where the filtered list still has it, otherwise the current item becomes
      // the default.
      TW_UINT32 defIndex = IndexOf(own, type, kept, dsListItem(d.enumeration.items, type, d.enumeration.def));
      w.enumeration = {d.enumeration.itemType, kept, at, defIndex == kept ? at : defIndex, own, 0};
      return Applied::Exact;
    }
    // The step a multiple of the row's, the limits on the row's grid.
    TW_INT32 rowStep = dsWholeOf(d.range.step, type), appStep = dsWholeOf(step, type);
    // The shift tests the fraction of a fixed-point step, which dsWholeOf leaves out. On a row
    // with steps of 10, a step of 20 passes, 15 fails the remainder and 10.5 fails the fraction.
    bool multiple = rowStep > 0 && appStep > 0 && appStep % rowStep == 0 && (step >> 16) == 0;
    if (!multiple || !OnGrid(type, d.range.min, d.range.max, d.range.step, min) ||
        !OnGrid(type, d.range.min, d.range.max, d.range.step, max))
      return Applied::Refused;
    w.container = dsConRange;
    // The default stored is the profile's. The application's own default was only checked to lie
    // within its limits.
    w.range = {d.range.itemType, min, max, step, d.range.def, current};
    return Applied::Exact;
  }
  return Applied::Refused;
}

// The current value of a row set to its default, as MSG_RESET leaves it.
void ToDefault(dsCapRow& r) {
  // Called on a row just copied from the default table, whose current value is the mode file's
  // current one and not its default. One-value rows need no step, as they hold a single value.
  if (r.container == dsConRange) r.range.current = r.range.def;
  if (r.container == dsConEnum) r.enumeration.current = r.enumeration.def;
}

// Resolutions follow ICAP_UNITS: the rows hold dots per inch; in
// centimetres they are answered and taken as dots per centimetre (a length
// in pixels has no resolution of its own: pixels keep dots per inch). The
// factor is one inch in the unit, by the one conversion of lengths.
bool IsResolution(TW_UINT16 id) {
  return id == ICAP_XRESOLUTION || id == ICAP_YRESOLUTION || id == ICAP_XNATIVERESOLUTION ||
         id == ICAP_YNATIVERESOLUTION;
}
double InchInUnit() {
  // Reads the working units row, so a change of ICAP_UNITS counts from the next request on. An
  // answer of exactly 1 tells callers that nothing needs converting, which is why every other unit
  // returns it early.
  auto unit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  if (unit != TWUN_CENTIMETERS) return 1;
  double inch = 1;
  dsConvertUnit(&inch, 0, unit, dsProfileInches);
  return inch;
}
TW_UINT32 ScaleFix(TW_UINT32 v, double divisor) { return ItemOfNumber(NumberOf(v, TWTY_FIX32) / divisor, TWTY_FIX32); }

// A row's resolutions per inch divided by divisor; list items go to storage.
dsCapRow ScaledRow(const dsCapRow& r, double divisor, unsigned char* storage) {
  // Leaves r as it is and returns a converted copy for the answer. The list of an enumeration is
  // written to storage, which needs 4 bytes for each of dsListSlots items and must outlive the
  // returned row.
  dsCapRow out = r;
  if (r.container == dsConOne) out.one.value = ScaleFix(r.one.value, divisor);
  if (r.container == dsConRange)
    for (TW_UINT32* f : {&out.range.min, &out.range.max, &out.range.step, &out.range.def, &out.range.current})
      *f = ScaleFix(*f, divisor);
  // A resolution row starts as a range; it has a list after an application has set it with an
  // enumeration.
  if (r.container == dsConEnum && r.enumeration.itemType == TWTY_FIX32) {
    for (TW_UINT32 k = 0; k < r.enumeration.count && k < dsListSlots; ++k) {
      TW_UINT32 v = ScaleFix(dsListItem(r.enumeration.items, TWTY_FIX32, k), divisor);
      std::memcpy(storage + 4 * k, &v, 4);
    }
    out.enumeration.items = storage;
  }
  return out;
}

// A copy of an application's FIX32 container with every value multiplied by
// factor, in the source manager's memory; null when it cannot be made (an
// enumeration longer than any list is not read).
TW_HANDLE ScaledContainer(const TW_CAPABILITY* cap, double factor) {
  // The opposite direction to ScaledRow: multiplying dots per centimetre by the centimetres in an
  // inch gives dots per inch. The application's container is only read, and the caller must free
  // the copy.
  Locked c(cap->hContainer);
  if (!c.data || c.U16(0) != TWTY_FIX32) return nullptr;
  std::size_t size = 0, first = 0, values = 0;
  // Each kind sets the bytes to copy, the offset of the first value and the number of values. A
  // kind that matches none leaves size at 0 and is refused below.
  if (cap->ConType == TWON_ONEVALUE) size = 6, first = 2, values = 1;
  if (cap->ConType == TWON_RANGE) size = sizeof(TW_RANGE), first = 2, values = 5;
  if (cap->ConType == TWON_ENUMERATION) {
    TW_UINT32 count = c.U32(2);
    if (count > dsListSlots) return nullptr;
    // The count and the two indexes before offset 14 are copied but not multiplied, since they are
    // not resolutions.
    size = 14 + 4 * count, first = 14, values = count;
  }
  if (size == 0) return nullptr;
  TW_HANDLE h = Allocate(static_cast<TW_UINT32>(size));
  auto* out = h ? static_cast<unsigned char*>(dsLockHandle(h)) : nullptr;
  if (!out) {
    if (h) dsFreeHandle(h);
    return nullptr;
  }
  std::memcpy(out, c.data, size);
  for (std::size_t k = 0; k < values; ++k) {
    TW_UINT32 v;
    std::memcpy(&v, out + first + 4 * k, 4);
    v = ItemOfNumber(NumberOf(v, TWTY_FIX32) * factor, TWTY_FIX32);
    std::memcpy(out + first + 4 * k, &v, 4);
  }
  dsUnlockHandle(h);
  return h;
}

}  // namespace

// ---- Items ------------------------------------------------------------------

TW_UINT32 dsItemSize(TW_UINT16 type) {
  // Gives the bytes one item takes inside a container, terminator included for strings. 0 means
  // the type is not handled, and callers use it to refuse.
  switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    case TWTY_FRAME:
      return 16;
    case TWTY_STR32:
      return 34;
    case TWTY_STR64:
      return 66;
    case TWTY_STR128:
      return 130;
    case TWTY_STR255:
      return 256;
    default:
      return 0;
  }
}

// Answers 0 for strings, frames and unknown types, which do not fit in 32 bits. The index is not
// checked, so the caller has to compare it with the list's count.
TW_UINT32 dsListItem(const void* items, TW_UINT16 type, TW_UINT32 index) {
  TW_UINT32 size = dsItemSize(type);
  if (size == 0 || size > 4) return 0;
  TW_UINT32 v = 0;
  std::memcpy(&v, static_cast<const unsigned char*>(items) + index * size, size);
  return v;
}

// Short signed items get their sign back here after being stored zero-extended. For TWTY_FIX32 the
// fraction is dropped, which rounds down: -1.5 gives -2.
TW_INT32 dsWholeOf(TW_UINT32 v, TW_UINT16 type) {
  switch (type) {
    case TWTY_INT8:
      return static_cast<TW_INT8>(v & 0xFF);
    case TWTY_UINT8:
      return static_cast<TW_INT32>(v & 0xFF);
    case TWTY_INT16:
      return static_cast<TW_INT16>(v & 0xFFFF);
    case TWTY_UINT16:
    case TWTY_BOOL:
      return static_cast<TW_INT32>(v & 0xFFFF);
    case TWTY_FIX32:
      return static_cast<TW_INT16>(v & 0xFFFF);
    default:
      return static_cast<TW_INT32>(v);
  }
}

// Works on items in memory instead of row values. Types that are neither strings nor at most 4
// bytes long compare as equal, so it cannot tell two frames apart.
int dsCompareItems(const void* a, const void* b, TW_UINT16 itemType) {
  if (IsString(itemType)) {
    int c = std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), dsItemSize(itemType));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  TW_UINT32 size = dsItemSize(itemType);
  if (size == 0 || size > 4) return 0;
  TW_UINT32 x = 0, y = 0;
  std::memcpy(&x, a, size);
  std::memcpy(&y, b, size);
  return Compare32(x, y, itemType);
}

// Picks out the one item a container asks for: the value itself, or an enumeration's current item.
// It checks the type but not whether the row offers the item. A text buffer needs 34 bytes; with
// null, a string is read and thrown away.
bool dsRequestedItem(const TW_CAPABILITY* cap, TW_UINT16 expectedType, TW_UINT32* value, char* text) {
  if (!cap || (cap->ConType != TWON_ONEVALUE && cap->ConType != TWON_ENUMERATION)) return false;
  Locked c(cap->hContainer);
  if (!c.data || c.U16(0) != expectedType || dsItemSize(expectedType) == 0 || dsItemSize(expectedType) > 34)
    return false;
  char scratch[34] = {};
  if (!text) text = scratch;
  if (cap->ConType == TWON_ONEVALUE) {
    *value = Widen(ReadItem(c.data + 2, expectedType, text), expectedType);
    return true;
  }
  TW_UINT32 count = c.U32(2), current = c.U32(6);
  // The count comes from the application, so being below it is not enough; the index must also be
  // one that a list of this table could have.
  if (current >= count || current >= dsListSlots) return false;
  *value = Widen(ReadItem(c.data + 14 + current * dsItemSize(expectedType), expectedType, text), expectedType);
  return true;
}

// The caller's buffer must fit the item: 34 bytes for any string type, since each is read as a
// TWTY_STR32, and up to 16 for a frame. A type of unknown size copies a single byte.
bool dsReadOneValue(const TW_CAPABILITY* cap, void* out) {
  if (!cap || cap->ConType != TWON_ONEVALUE) return false;
  Locked c(cap->hContainer);
  if (!c.data) return false;
  TW_UINT16 type = c.U16(0);
  if (IsString(type)) {
    ReadItem(c.data + 2, TWTY_STR32, static_cast<char*>(out));
    return true;
  }
  TW_UINT32 size = dsItemSize(type);
  std::memcpy(out, c.data + 2, size ? size : 1);
  return true;
}

// Like dsReadOneValue, but for the item at index. An index at or beyond the container's count, or
// an unknown type, is refused before out is written.
bool dsReadEnumItem(const TW_CAPABILITY* cap, void* out, TW_UINT32 index) {
  if (!cap || cap->ConType != TWON_ENUMERATION) return false;
  Locked c(cap->hContainer);
  if (!c.data) return false;
  TW_UINT16 type = c.U16(0);
  TW_UINT32 size = dsItemSize(type);
  if (size == 0 || index >= c.U32(2)) return false;
  if (IsString(type)) {
    ReadItem(c.data + 14 + index * size, type, static_cast<char*>(out));
    return true;
  }
  std::memcpy(out, c.data + 14 + index * size, size);
  return true;
}

// ---- Containers -------------------------------------------------------------

bool dsMakeOneValue(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 value) {
  // Writes 4 bytes whatever the type is, so callers pass short values already widened and no stray
  // high bits reach the application.
  NewContainer c(sizeof(TW_ONEVALUE));
  if (!c.data) return false;
  std::memcpy(c.data, &itemType, 2);
  std::memcpy(c.data + 2, &value, 4);
  return c.HandTo(cap, TWON_ONEVALUE);
}

bool dsMakeOneText(TW_CAPABILITY* cap, TW_UINT16 itemType, const char* text) {
  TW_UINT32 size = dsItemSize(itemType);
  NewContainer c(2 + size);
  if (!c.data) return false;
  std::memcpy(c.data, &itemType, 2);
  // Leaves the last byte of the slot out of the copy: a TWTY_STR32 slot has 34 bytes and takes at
  // most 33 characters.
  std::size_t n = ::strnlen(text, size - 1);
  std::memcpy(c.data + 2, text, n);
  return c.HandTo(cap, TWON_ONEVALUE);
}

bool dsMakeArray(TW_CAPABILITY* cap, TW_UINT16 itemType, const void* items, TW_UINT32 count) {
  TW_UINT32 size = dsItemSize(itemType);
  // The item type and the count take 6 bytes, and the items follow directly. With a count of 0 the
  // items pointer is not used.
  NewContainer c(count * size + 7);
  if (!c.data) return false;
  std::memcpy(c.data, &itemType, 2);
  std::memcpy(c.data + 2, &count, 4);
  if (count) std::memcpy(c.data + 6, items, count * size);
  return c.HandTo(cap, TWON_ARRAY);
}

bool dsMakeEnumeration(TW_CAPABILITY* cap, TW_UINT16 itemType, const void* items, TW_UINT32 count,
                       TW_UINT32 current, TW_UINT32 def) {
  TW_UINT32 size = dsItemSize(itemType);
  // The header here takes 14 bytes: the type, the count and the two indexes. Apply and the read
  // functions use the same offsets, so the layout has to change in all of them together.
  NewContainer c(count * size + 15);
  if (!c.data) return false;
  std::memcpy(c.data, &itemType, 2);
  std::memcpy(c.data + 2, &count, 4);
  std::memcpy(c.data + 6, &current, 4);
  std::memcpy(c.data + 10, &def, 4);
  if (count) std::memcpy(c.data + 14, items, count * size);
  return c.HandTo(cap, TWON_ENUMERATION);
}

bool dsMakeRange(TW_CAPABILITY* cap, TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step,
                 TW_UINT32 def, TW_UINT32 current) {
  NewContainer c(sizeof(TW_RANGE));
  if (!c.data) return false;
  const TW_UINT32 fields[5] = {min, max, step, def, current};
  std::memcpy(c.data, &itemType, 2);
  std::memcpy(c.data + 2, fields, sizeof fields);
  return c.HandTo(cap, TWON_RANGE);
}

// ---- Rows -------------------------------------------------------------------

int dsFindCap(TW_UINT16 id) {
  // The search starts at 1, so the sentinel in row 0 is not found by its id. Looking up an id also
  // builds the tables if needed, which makes this a valid first call.
  EnsureBuilt();
  for (int i = 1; i < kRows; ++i)
    if (dsDefaultCaps[i].id == id) return i;
  return -1;
}

// Returns the row itself, not a copy, so writes go straight into the negotiated state. The next
// load replaces the contents behind the pointer.
dsCapRow* dsWorkingRow(TW_UINT16 id) {
  int i = dsFindCap(id);
  return i < 0 ? nullptr : &dsWorkingCaps[i];
}

dsCapRow* dsDefaultRow(TW_UINT16 id) {
  int i = dsFindCap(id);
  return i < 0 ? nullptr : &dsDefaultCaps[i];
}

// Takes the result of dsFindCap unchecked: -1 and the sentinel's 0 both answer that nothing is
// supported.
TW_UINT32 dsCapSupport(int row) { return row > 0 && row < kRows ? dsDefaultCaps[row].support : 0; }

// The two flags are independent: one picks the table, the other the default or the current value
// inside the row. A one-value row has a single value, so the first flag makes no difference there.
// Unknown ids, strings, arrays and frames answer 0, which looks the same as a real 0.
TW_INT32 dsCapValue(TW_UINT16 id, bool useDefaultIndex, bool useDefaultTable) {
  int i = dsFindCap(id);
  if (i < 0) return 0;
  const dsCapRow& r = useDefaultTable ? dsDefaultCaps[i] : dsWorkingCaps[i];
  switch (r.container) {
    case dsConOne:
      return IsString(r.one.itemType) ? 0 : dsWholeOf(r.one.value, r.one.itemType);
    case dsConRange:
      return dsWholeOf(useDefaultIndex ? r.range.def : r.range.current, r.range.itemType);
    case dsConEnum: {
      TW_UINT32 index = useDefaultIndex ? r.enumeration.def : r.enumeration.current;
      if (index >= r.enumeration.count || IsString(r.enumeration.itemType)) return 0;
      return dsWholeOf(dsListItem(r.enumeration.items, r.enumeration.itemType, index), r.enumeration.itemType);
    }
    default:
      return 0;
  }
}

// Returns 0 when the value was stored and 1 when not. It changes the working table without writing
// to the profile. A which of 0 sets the current value, anything else the default.
int dsCapSetValue(TW_UINT16 id, TW_INT32 value, int which, bool nearest) {
  int i = dsFindCap(id);
  if (i < 0) return 1;
  dsCapRow& r = dsWorkingCaps[i];
  auto v = static_cast<TW_UINT32>(value);
  switch (r.container) {
    case dsConOne:
      if (IsString(r.one.itemType)) return 1;
      r.one.value = Widen(v, r.one.itemType);
      break;
    case dsConEnum: {
      const auto& e = r.enumeration;
      if (IsString(e.itemType)) return 1;
      TW_UINT32 wanted = e.itemType == TWTY_FIX32 ? dsFixWhole(value) : v;
      // An item equal to the value wins wherever it stands (not every list is
      // in ascending order); otherwise the nearest item above it in an
      // ascending list.
      TW_UINT32 found = e.count;
      // The first pass looks for an equal item, and only if there is none does the second take the
      // first larger one. In the list 1, 8, 24 a wanted 12 becomes 24 when nearest is set, while
      // 30 has nothing above it and fails.
      for (TW_UINT32 k = 0; k < e.count && found == e.count; ++k)
        if (Compare32(wanted, dsListItem(e.items, e.itemType, k), e.itemType) == 0) found = k;
      for (TW_UINT32 k = 0; k < e.count && found == e.count && nearest; ++k)
        if (Compare32(wanted, dsListItem(e.items, e.itemType, k), e.itemType) < 0) found = k;
      if (found == e.count) return 1;
      (which == 0 ? r.enumeration.current : r.enumeration.def) = found;
      break;
    }
    case dsConRange: {
      // With nearest set, a value outside the range is moved to its limit: 900 in a range of 100
      // to 800 becomes 800. It is not moved to the step grid.
      TW_UINT32 fix = r.range.itemType == TWTY_FIX32 ? dsFixWhole(value) : v;
      if (Compare32(fix, r.range.min, r.range.itemType) < 0) {
        if (!nearest) return 1;
        fix = r.range.min;
      }
      if (Compare32(fix, r.range.max, r.range.itemType) > 0) {
        if (!nearest) return 1;
        fix = r.range.max;
      }
      (which == 0 ? r.range.current : r.range.def) = fix;
      break;
    }
    default:
      return 1;
  }
  return 0;
}

// Changes the default table alone, so the working row keeps its value until the tables are copied
// again. The value is the raw item, packed for TWTY_FIX32, and rows other than one-value rows are
// left alone.
void dsCapSetLoaded(TW_UINT16 id, TW_UINT32 value) {
  int i = dsFindCap(id);
  if (i >= 0 && dsDefaultCaps[i].container == dsConOne) dsDefaultCaps[i].one.value = value;
}

dsFrame dsScanFrame(bool useDefaultTable) {
  int i = dsFindCap(dsScanFrameCap);
  const auto& f = (useDefaultTable ? dsDefaultCaps : dsWorkingCaps)[i].frame;
  return {f.left, f.top, f.right, f.bottom};
}

void dsSetScanFrame(const dsFrame& frame) {
  dsWorkingCaps[dsFindCap(dsScanFrameCap)].frame = {frame.left, frame.top, frame.right, frame.bottom};
}

// ---- Loading ----------------------------------------------------------------

int dsLoadCapabilities() {
  EnsureBuilt();
  // The tables come from one state of the root and mode files, looked at on
  // disk once (the restore's own writes are seen at once).
  const w32::ProfileReadScope oneState;
  // Comes before the reads below, because it can write to the profile that they read.
  dsRestoreCompositions();
  char first[MAX_PATH];
  OFSTRUCT of;
  // Returns before any row is touched, so a failed load leaves both tables as they were.
  if (!dsFirstModeFile(dsRootProfile, first, sizeof first) || OpenFile(first, &of, OF_EXIST) == HFILE_ERROR) return -1;
  // Two files are read from here on: the first mode file for what the device offers, and the
  // current mode file for the values in use. Mixing them up would let a single mode redefine the
  // device's limits.
  const char* mode = dsModeFile;

  // Pixel types, depths and reductions from the current mode's compositions.
  int compositions[64];
  int n = dsReadList(mode, "ImageCompositionIMG", "Available", compositions, 64);
  int current = static_cast<int>(GetPrivateProfileIntA("ImageCompositionIMG", "Current", -1, mode));
  int byDefault = static_cast<int>(GetPrivateProfileIntA("ImageCompositionIMG", "Default", current, mode));
  TW_UINT32 types = 0, depths = 0, reds = 0, index[3] = {0, 0, 0}, defIndex[3] = {0, 0, 0};
  bool defaultSeen = false;
  // Adds a value once and stops at the 16 slots of the lists. It is needed because several
  // compositions share a depth or pixel type: 0 and 1 both bring depth 1.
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
    if (c == byDefault) {
      defaultSeen = true;
      defIndex[0] = types ? types - 1 : 0;
      defIndex[1] = depths ? depths - 1 : 0;
      defIndex[2] = reds ? reds - 1 : 0;
    }
  }
  // A default that is not among the available compositions falls back to the indexes of the
  // current one.
  if (!defaultSeen) std::memcpy(defIndex, index, sizeof index);
  // The default table's current index is the mode file's current value (the
  // working table starts from it); its default index the mode file's default.
  auto setEnum = [](TW_UINT16 id, TW_UINT32 count, TW_UINT32 at, TW_UINT32 def) {
    dsCapRow& r = dsDefaultCaps[dsFindCap(id)];
    r.enumeration.count = count;
    r.enumeration.current = at;
    r.enumeration.def = def;
  };
  setEnum(ICAP_PIXELTYPE, types, index[0], defIndex[0]);
  setEnum(ICAP_BITDEPTH, depths, index[1], defIndex[1]);
  setEnum(ICAP_BITDEPTHREDUCTION, reds, index[2], defIndex[2]);

  // Units: a list that ends with inches makes inches current.
  {
    int unitList[8];
    int u = dsReadList(first, "UnitIMG", "Available", unitList, 8);
    TW_UINT32 at = 0;
    for (int k = 0, written = 0; k < u && written < 3; ++k) {
      static constexpr TW_UINT16 kTwain[3] = {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS};
      if (unitList[k] < 0 || unitList[k] > 2) continue;
      // The index falls back to 0 whenever another unit follows: a list of 1, 0 makes index 1
      // current, and 0, 1 makes index 0 current, which is inches both times.
      at = unitList[k] == 0 ? static_cast<TW_UINT32>(written) : 0;
      units[written++] = kTwain[unitList[k]];
    }
    setEnum(ICAP_UNITS, 3, at, at);
  }

  for (auto [id, section] : {std::pair{ICAP_XRESOLUTION, "XresolutionIMG"}, std::pair{ICAP_YRESOLUTION, "YresolutionIMG"}}) {
    dsCapRow& r = dsDefaultCaps[dsFindCap(id)];
    // Starts again from the built-in range, so a key that is missing or 0 leaves 100, 800 or 400
    // in place instead of a value from an earlier load.
    r.range = Range(id, 100, 800, 400).range;
    auto load = [&, name = section](const char* file, const char* key, TW_UINT32& field) {
      int v = static_cast<int>(GetPrivateProfileIntA(name, key, 0, file));
      if (v != 0) field = dsFixWhole(v);
    };
    load(first, "MinBinaryContact", r.range.min);
    load(first, "MaxBinaryContact", r.range.max);
    load(first, "StepBinaryContact", r.range.step);
    load(first, "Default", r.range.def);
    load(mode, "Current", r.range.current);
    dsCapRow& native = dsDefaultCaps[dsFindCap(id == ICAP_XRESOLUTION ? ICAP_XNATIVERESOLUTION : ICAP_YNATIVERESOLUTION)];
    native.one.value = dsFixWhole(static_cast<int>(GetPrivateProfileIntA(section, "Default", 400, first)));
  }

  // The scan frame, in inches (a length in pixels without a resolution
  // stays 0).
  decltype(dsCapRow::frame) currentFrame{};
  {
    dsCapRow& f = dsDefaultCaps[dsFindCap(dsScanFrameCap)];
    // The resolutions have to be loaded first, because profile lengths given in pixels need them
    // to become inches.
    double xres = dsWholeOf(dsDefaultCaps[dsFindCap(ICAP_XRESOLUTION)].range.current, TWTY_FIX32);
    double yres = dsWholeOf(dsDefaultCaps[dsFindCap(ICAP_YRESOLUTION)].range.current, TWTY_FIX32);
    double x = 0, y = 0, width = 0, length = 0;
    dsReadProfileLength(&x, xres, TWUN_INCHES, "XoffsetIMG");
    dsReadProfileLength(&y, yres, TWUN_INCHES, "YoffsetIMG");
    dsReadProfileLength(&width, xres, TWUN_INCHES, "WidthIMG");
    dsReadProfileLength(&length, yres, TWUN_INCHES, "LengthIMG");
    f.frame = {x, y, x + width, y + length};
    // Kept aside because the default table may get another frame just below, while the working
    // table must end up with this one.
    currentFrame = f.frame;
    // The default frame: the mode file's default area, in its current units.
    dsFrame def{};
    if (dsReadFrameKey("Default", TWUN_INCHES, xres, yres, &def) && def.right > def.left && def.bottom > def.top)
      f.frame = {def.left, def.top, def.right, def.bottom};
  }

  // Halftone names of the device's patterns (error diffusion is none).
  {
    int patterns[64];
    int count = dsReadList(first, "DitherPattern", "Available", patterns, 64);
    TW_UINT32 names = 0;
    // Cleared so that names from an earlier load do not remain when this profile lists fewer
    // patterns.
    std::memset(dsHalftoneNames, 0, sizeof dsHalftoneNames);
    for (int k = 0; k < count && names < 16; ++k) {
      if (patterns[k] == 99) continue;
      char key[24];
      // Pattern 3 is looked up as ItemName03. Which patterns exist comes from the first mode file,
      // but their names come from the current one.
      std::snprintf(key, sizeof key, "ItemName%02d", patterns[k]);
      GetPrivateProfileStringA("DitherPattern", key, "", dsHalftoneNames[names], 34, mode);
      ++names;
    }
    setEnum(ICAP_HALFTONES, names, 0, 0);
  }

  // The glass in millimetres, kept for the page sizes: the FIX32 inches lose
  // the last fraction and would drop a size that fits exactly.
  int glass[2] = {0, 0};
  {
    static const char* const kKeys[2][2] = {{"MaxBinaryWidth", "MaxBinaryLength"},
                                            {"MaxBinaryAdfWidth", "MaxBinaryAdfLength"}};
    for (int source = 0; source < 2; ++source)
      for (int k = 0; k < 2; ++k) {
        int pair[2] = {0, 0};
        dsReadList(first, "AreaRestrictionIMG", kKeys[source][k], pair, 2);
        // The second number of the pair is the largest size. A key that yields nothing leaves 0,
        // which the loop below replaces for the feeder.
        deviceArea[source][k] = pair[1];
      }
    // A profile without a feeder's area: the glass's.
    for (int k = 0; k < 2; ++k)
      if (deviceArea[1][k] <= 0) deviceArea[1][k] = deviceArea[0][k];
  }
  for (auto [id, key] : {std::pair{ICAP_PHYSICALWIDTH, "MaxBinaryWidth"}, std::pair{ICAP_PHYSICALHEIGHT, "MaxBinaryLength"}}) {
    int pair[2] = {0, 0};
    dsReadList(first, "AreaRestrictionIMG", key, pair, 2);
    glass[id == ICAP_PHYSICALWIDTH ? 0 : 1] = pair[1];
    TW_FIX32 inches = dsFix32FromDouble(pair[1] * dsInchesPerMillimetre);
    TW_UINT32 packed;
    std::memcpy(&packed, &inches, 4);
    dsDefaultCaps[dsFindCap(id)].one.value = packed;
  }
  // One-value rows: the default table holds the mode file's default, the
  // working table its current value.
  auto defaultOf = [mode](const char* section) {
    // Without a Default key the Current key decides, and without either the answer is false.
    return GetPrivateProfileIntA(section, "Default", GetPrivateProfileIntA(section, "Current", 0, mode), mode) != 0;
  };
  // Read separately because a one-value row has no place for both a default and a current value.
  // These go into the working table after the copy below, which would overwrite them if they were
  // set earlier.
  const bool feederNow = GetPrivateProfileIntA("Adf", "Current", 0, mode) != 0;
  const bool duplexNow = GetPrivateProfileIntA("DoubleSide", "Current", 0, mode) != 0;
  const bool balanceNow = GetPrivateProfileIntA("WhiteBalance", "Current", 0, mode) != 0;
  dsDefaultCaps[dsFindCap(CAP_FEEDERENABLED)].one.value = defaultOf("Adf");
  dsDefaultCaps[dsFindCap(CAP_DUPLEXENABLED)].one.value = defaultOf("DoubleSide");

  // The page sizes that fit on the glass.
  {
    TW_UINT32 count = 1;
    for (const dsPageSize* p = dsPageSizes; p->id != 0xFFFF && count < dsListSlots; ++p) {
      double scale = p->unit == 1 ? 1.0 : dsMillimetresPerInch;
      // Everything is compared in millimetres, with a tiny allowance for rounding. On a glass of
      // 216 by 297, page 1 fits exactly and page 3 fits at 215.9 by 279.4, but page 4 is 355.6
      // long and is left out.
      if (p->right * scale <= glass[0] + 1e-9 && p->bottom * scale <= glass[1] + 1e-9) supportedSizes[count++] = p->id;
    }
    setEnum(ICAP_SUPPORTEDSIZES, count, 0, 0);
  }
  dsDefaultCaps[dsFindCap(ICAP_AUTOBRIGHT)].one.value = defaultOf("WhiteBalance");

  // Discards all that was negotiated: working rows that used lists of their own point at the
  // shared ones again. Steps meant for the working table alone must follow this copy.
  std::memcpy(dsWorkingCaps, dsDefaultCaps, sizeof dsWorkingCaps);
  dsWorkingCaps[dsFindCap(CAP_FEEDERENABLED)].one.value = feederNow;
  dsWorkingCaps[dsFindCap(CAP_DUPLEXENABLED)].one.value = duplexNow;
  dsWorkingCaps[dsFindCap(ICAP_AUTOBRIGHT)].one.value = balanceNow;
  dsWorkingCaps[dsFindCap(dsScanFrameCap)].frame = currentFrame;
  // Has to follow the copy as well, since it narrows the working bit depth row to match the pixel
  // type just loaded.
  dsBitDepthFollowsPixelType();
  return 0;
}

// Answers in millimetres whatever ICAP_UNITS says; the caller converts. Either pointer may be null
// when only one side is wanted.
void dsDeviceArea(bool feeder, double* widthMm, double* lengthMm) {
  if (widthMm) *widthMm = deviceArea[feeder ? 1 : 0][0];
  if (lengthMm) *lengthMm = deviceArea[feeder ? 1 : 0][1];
}

// The sizes come in the entry's own unit, 0 for inches and 1 for millimetres, without conversion.
// For an unknown id the outputs are left untouched.
bool dsPageSizeOf(TW_UINT16 id, int* unit, double* width, double* height) {
  for (const dsPageSize* p = dsPageSizes; p->id != 0xFFFF; ++p)
    if (p->id == id) {
      *unit = p->unit;
      *width = p->right - p->left;
      *height = p->bottom - p->top;
      return true;
    }
  return false;
}

// Compares raw items, so a fixed-point value must be passed packed. Ranges and arrays answer
// false, even for a value that lies inside the range.
bool dsCapOffers(TW_UINT16 id, TW_UINT32 value) {
  EnsureBuilt();
  const dsCapRow* w = dsWorkingRow(id);
  if (!w) return false;
  if (w->container == dsConEnum) {
    for (TW_UINT32 k = 0; k < w->enumeration.count; ++k)
      if (dsListItem(w->enumeration.items, w->enumeration.itemType, k) == value) return true;
    return false;
  }
  return w->container == dsConOne && w->one.value == value;
}

// ---- Scan start -------------------------------------------------------------

void dsScanStartWriteBack(const dsFrame* given) {
  // Brings the working table in line with the mode file just before a scan, so that the
  // application is answered with the settings that will be used. The default table is not changed.
  EnsureBuilt();
  // The values come from one state of the mode file, looked at on disk once.
  const w32::ProfileReadScope oneState;
  const char* mode = dsModeFile;
  dsCapSetValue(ICAP_XRESOLUTION, static_cast<int>(GetPrivateProfileIntA("XresolutionIMG", "Current", 400, mode)), 0,
                true);
  dsCapSetValue(ICAP_YRESOLUTION, static_cast<int>(GetPrivateProfileIntA("YresolutionIMG", "Current", 400, mode)), 0,
                true);
  dsFrame frame{};
  // A frame passed in wins over the one in the mode file. If neither can be had, the working frame
  // stays as it is.
  if (given)
    dsSetScanFrame(*given);
  else if (dsReadFrame(&frame))
    dsSetScanFrame(frame);
  // Gives the row a list with one item in its own storage. The shared list of depths is left
  // alone, because the default row still points at it.
  auto narrowDepth = [](TW_UINT16 depth) {
    int i = dsFindCap(ICAP_BITDEPTH);
    dsCapRow& w = dsWorkingCaps[i];
    StoreItem(ownLists[i], TWTY_UINT16, 0, depth, "");
    w.container = dsConEnum;
    w.enumeration = {TWTY_UINT16, 1, 0, 0, ownLists[i], 0};
  };
  switch (static_cast<int>(GetPrivateProfileIntA("ImageCompositionIMG", "Current", -1, mode))) {
    case 0:
      dsCapSetValue(ICAP_PIXELTYPE, TWPT_BW, 0, true);
      narrowDepth(1);
      dsCapSetValue(ICAP_BITDEPTHREDUCTION, TWBR_THRESHOLD, 0, true);
      break;
    case 1: {
      dsCapSetValue(ICAP_PIXELTYPE, TWPT_BW, 0, true);
      narrowDepth(1);
      // Pattern 99 stands for error diffusion, the same number the load leaves out of the halftone
      // names.
      bool diffusion = GetPrivateProfileIntA("DitherPattern", "Current", 0, mode) == 99;
      dsCapSetValue(ICAP_BITDEPTHREDUCTION, diffusion ? TWBR_DIFFUSION : TWBR_HALFTONE, 0, true);
      break;
    }
    case 2:
      dsCapSetValue(ICAP_PIXELTYPE, TWPT_GRAY, 0, true);
      narrowDepth(8);
      break;
    // Other compositions leave the pixel type, depth and reduction rows as they were negotiated.
    default:
      break;
  }
  dsCapSetValue(CAP_FEEDERENABLED, GetPrivateProfileIntA("Adf", "Current", 0, mode) != 0, 0, false);
}

// ---- Negotiation ------------------------------------------------------------

int dsCapMessage(const TW_CAPABILITY* cap, TW_UINT16 msg) {
  // Answers the row's index, or -1 for a null cap, an unknown id, a message that is not one of
  // these five, or a row without the message's bit. The caller has to look the id up again to tell
  // an unknown capability from a refused message.
  int i = cap ? dsFindCap(cap->Cap) : -1;
  TW_UINT32 need = 0;
  switch (msg) {
    case MSG_GET: need = TWQC_GET; break;
    case MSG_GETCURRENT: need = TWQC_GETCURRENT; break;
    case MSG_GETDEFAULT: need = TWQC_GETDEFAULT; break;
    case MSG_SET: need = TWQC_SET; break;
    case MSG_RESET: need = TWQC_RESET; break;
    default: break;
  }
  return i < 0 || need == 0 || !(dsDefaultCaps[i].support & need) ? -1 : i;
}

bool dsSettableWhileEnabled(TW_UINT16 id) {
  EnsureBuilt();
  // IndexOf answers the list's length when it finds nothing, hence the comparison with the size.
  return IndexOf(extendedCaps, TWTY_UINT16, std::size(extendedCaps), id) < std::size(extendedCaps);
}

void dsBitDepthFollowsPixelType() {
  EnsureBuilt();
  int i = dsFindCap(ICAP_BITDEPTH);
  dsCapRow& w = dsWorkingCaps[i];
  const dsCapRow& d = dsDefaultCaps[i];
  // Black and white has 1 bit, every other pixel type 8. Callers use this after each change of the
  // pixel type or the depth, so that the two rows do not contradict each other.
  TW_UINT16 depth = dsCapValue(ICAP_PIXELTYPE, false, false) == TWPT_BW ? 1 : 8;
  if (d.container != dsConEnum || IndexOf(d.enumeration.items, TWTY_UINT16, d.enumeration.count, depth) == d.enumeration.count)
    return;  // the device offers no such depth: the row stays as loaded
  StoreItem(ownLists[i], TWTY_UINT16, 0, depth, "");
  w.container = dsConEnum;
  w.enumeration = {TWTY_UINT16, 1, 0, 0, ownLists[i], 0};
}

int dsCapabilityOp(dsTriplet* record, dsResult* slot) {
  auto* cap = static_cast<TW_CAPABILITY*>(record->data);
  if (!cap) return dsFailBadCap(record, slot);
  // The scan frame has a row for internal use but is not a capability an application may ask for,
  // so its id is treated as unknown here and in the result below.
  int i = cap->Cap == dsScanFrameCap ? -1 : dsCapMessage(cap, record->msg);
  if (i < 0) {
    // TWAIN 2: a capability the source does not have is unsupported; one it
    // has that does not take the message is a bad operation.
    dsSetResult(slot, TWRC_FAILURE, dsFindCap(cap->Cap) < 0 || cap->Cap == dsScanFrameCap ? TWCC_CAPUNSUPPORTED : TWCC_CAPBADOPERATION);
    return -1;
  }
  // One operation's profile reads come from one state of each file, looked
  // at on disk once (its own writes are seen at once).
  const w32::ProfileReadScope oneState;
  dsCapRow& d = dsDefaultCaps[i];
  dsCapRow& w = dsWorkingCaps[i];
  // After MSG_ENABLEDS only the capabilities CAP_EXTENDEDCAPS names may change.
  if ((record->msg == MSG_SET || record->msg == MSG_RESET) && dsGetState() != dsS4 &&
      !dsSettableWhileEnabled(d.id)) {
    dsSetResult(slot, TWRC_FAILURE, TWCC_SEQERROR);
    return -1;
  }
  // A refused SET or RESET changes nothing of the table: what a handler or
  // the generic step did to it is undone.
  static dsCapRow saved[kRows];
  static unsigned char savedList[sizeof ownLists[0]];
  bool changes = record->msg == MSG_SET || record->msg == MSG_RESET;
  if (changes) {
    std::memcpy(saved, dsWorkingCaps, sizeof saved);
    std::memcpy(savedList, ownLists[i], sizeof savedList);
  }
  auto undo = [&] {
    if (!changes) return;
    std::memcpy(dsWorkingCaps, saved, sizeof saved);
    std::memcpy(ownLists[i], savedList, sizeof savedList);
  };
  if (d.handler) {
    // A handler either finishes the request or answers dsCapContinue to leave it to the generic
    // steps. When it finishes a SET it must have filled in the result itself; for the other
    // messages success is filled in here.
    int answer = d.handler(record->msg, cap, &d, &w, slot);
    if (answer != dsCapContinue) {
      if (answer == 0 && record->msg != MSG_SET) dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
      if (answer != 0) undo();
      return answer;
    }
  }
  if (record->msg == MSG_SET) {
    Applied applied = Applied::Refused;
    if (cap->hContainer && IsResolution(d.id) && InchInUnit() != 1) {
      // A shallow copy of the request carries the converted container, so the application's own
      // container keeps the numbers it was given with.
      TW_CAPABILITY perInch = *cap;
      perInch.hContainer = ScaledContainer(cap, InchInUnit());
      if (perInch.hContainer) {
        applied = Apply(&perInch, d, w, i);
        dsFreeHandle(perInch.hContainer);
      }
      // Given exactly as the unit answers the stored value: taken as given.
      TW_UINT32 given = 0;
      // Converting to dots per inch rarely lands exactly on a step. An application that sends back
      // the 157.48 it was told for 400 dots per inch would be reported as changed, so the stored
      // value is converted again and compared with what was given.
      if (applied == Applied::Changed && cap->ConType == TWON_ONEVALUE &&
          dsRequestedItem(cap, TWTY_FIX32, &given, nullptr)) {
        TW_UINT32 stored = w.container == dsConRange ? w.range.current
                           : w.container == dsConEnum && w.enumeration.current < w.enumeration.count
                               ? dsListItem(w.enumeration.items, TWTY_FIX32, w.enumeration.current)
                               : w.one.value;
        if (ScaleFix(stored, InchInUnit()) == given) applied = Applied::Exact;
      }
    } else if (cap->hContainer) {
      applied = Apply(cap, d, w, i);
    }
    if (applied == Applied::Refused) {
      undo();
      dsSetResult(slot, TWRC_FAILURE, TWCC_BADVALUE);
      return -1;
    }
    // The profile is written only after the SET is known to be taken, so a refused value does not
    // reach the mode file through this step.
    dsWriteCapProfile(d.id);
    if (d.id == ICAP_PIXELTYPE || d.id == ICAP_BITDEPTH) dsBitDepthFollowsPixelType();
    dsSetResult(slot, applied == Applied::Exact ? TWRC_SUCCESS : TWRC_CHECKSTATUS, TWCC_SUCCESS);
    return 0;
  }
  if (d.id == ICAP_PHYSICALWIDTH || d.id == ICAP_PHYSICALHEIGHT) {
    // The selected source's area, in the current ICAP_UNITS.
    bool width = d.id == ICAP_PHYSICALWIDTH;
    double v = 0;
    // Follows the feeder setting in force now, so the same request can give another size once
    // CAP_FEEDERENABLED changes. The resolution passed on below matters when the unit is pixels.
    dsDeviceArea(dsCapValue(CAP_FEEDERENABLED, false, false) != 0, width ? &v : nullptr, width ? nullptr : &v);
    auto unit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
    if (!dsConvertUnit(&v, dsCapValue(width ? ICAP_XRESOLUTION : ICAP_YRESOLUTION, false, false), unit,
                       dsProfileMillimetres))
      v = 0;
    TW_FIX32 f = dsFix32FromDouble(v);
    std::memcpy(&w.one.value, &f, 4);
    // Both rows get the value, so that GETDEFAULT answers the same size as GET.
    d.one.value = w.one.value;
  }
  if (d.id == CAP_SUPPORTEDCAPS) {
    // Only the capabilities that answer something now are listed.
    TW_UINT32 n = 0;
    for (TW_UINT16 id : kSupportedOrder)
      if (dsCapSupportNow(dsFindCap(id)) != 0) supportedCaps[n++] = id;
    // Both rows share the list rewritten above, so both counts must follow it. The loop reads the
    // constant order instead of the list itself, which an earlier request may have shortened.
    d.array.count = w.array.count = n;
  }
  if (record->msg == MSG_RESET) {
    // RESET leaves exactly what GETDEFAULT answers, in the table and in the
    // mode file.
    w = d;
    // The copied row still has the mode file's current value as its current one; this moves it to
    // the default before the profile is written from it.
    ToDefault(w);
    dsWriteCapProfile(d.id);
    if (d.id == ICAP_PIXELTYPE || d.id == ICAP_BITDEPTH) dsBitDepthFollowsPixelType();
  }
  const dsCapRow* answer = record->msg == MSG_GETDEFAULT ? &d : &w;
  // Declared outside the block below because the converted row points into it until Build has
  // copied the items.
  alignas(4) unsigned char scaledItems[4 * dsListSlots];
  dsCapRow scaled;
  // Rows stay in dots per inch; only the answer is converted. At 2.54 centimetres to the inch, 400
  // is answered as about 157.48.
  if (IsResolution(d.id) && InchInUnit() != 1) {
    scaled = ScaledRow(*answer, InchInUnit(), scaledItems);
    answer = &scaled;
  }
  if (!Build(cap, *answer, record->msg)) {
    undo();
    return dsFailBadCap(record, slot);
  }
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

int dsCapabilityRequest(dsTriplet* record, dsResult* slot) {
  // Sets a failure first, so a path through the operation that fills in no result is reported as a
  // bad capability and not as whatever the slot held before.
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
  return dsCapabilityOp(record, slot);
}
