// The capabilities with behaviour of their own: the feeder and the device's
// imprinter, the page operations, the device state, the unit change and the
// profile writes that follow a SET.

#include "ds_caps_table.h"

#include "ds_open.h"
#include "ds_ops.h"
#include "ds_scan.h"
#include "ds_settings.h"
#include "ds_units.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Answer of dsStartJob that DeviceOnline takes to mean a job is already open, which it ends before
// starting a new one.
constexpr int kJobExists = 0x2105;

void Write(const char* section, const char* key, const char* text) {
  WritePrivateProfileStringA(section, key, text, dsModeFile);
}
void WriteInt(const char* section, const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  Write(section, key, text);
}
void WriteCurrent(const char* section, int value) { WriteInt(section, "Current", value); }
// The fallback covers a missing key only; a value that is present but not a number reads as 0.
int ReadInt(const char* section, const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, dsModeFile));
}
bool FeederOn() { return dsCapValue(CAP_FEEDERENABLED, false, false) != 0; }
bool ImprinterOn() { return ReadInt("RealEndorser", "Enable", 0) == 1; }
// Only the first 256 entries of the section's Available list are compared.
bool InList(const char* section, int value) {
  int list[256];
  int n = dsReadList(dsModeFile, section, "Available", list, 256);
  for (int i = 0; i < n; ++i)
    if (list[i] == value) return true;
  return false;
}

// Fail and Succeed fill the slot and give the value with which a handler ends the request itself.
// A handler that returns dsCapContinue leaves the request to the generic step.
int Fail(dsResult* slot, TW_UINT16 cc) {
  dsSetResult(slot, TWRC_FAILURE, cc);
  return -1;
}
int Succeed(dsResult* slot) {
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}

// The value of a SET from a one-value container of the type.
bool OneValueOf(const TW_CAPABILITY* cap, TW_UINT16 type, TW_UINT32* value, char* text = nullptr) {
  // The container kind is tested first, so an enumeration or a range is refused here. PixelType
  // and BitDepthReduction call dsRequestedItem directly and leave the kind to it.
  return cap->ConType == TWON_ONEVALUE && dsRequestedItem(cap, type, value, text);
}
// On false *on is untouched, so callers set it beforehand. Any nonzero item counts as true.
bool BoolOf(const TW_CAPABILITY* cap, bool* on) {
  TW_UINT32 v = 0;
  if (!OneValueOf(cap, TWTY_BOOL, &v)) return false;
  *on = v != 0;
  return true;
}

// A length as "%d" of its whole part.
std::string Truncated(double v) {
  // Converting a double outside the range of int is undefined, so such a value becomes 0 first.
  // The negated test catches NaN too, since it fails both comparisons. 215.9 gives "215".
  if (!(v > std::numeric_limits<int>::min() && v < std::numeric_limits<int>::max())) v = 0;
  return std::to_string(static_cast<int>(v));
}

// ---- Handlers ---------------------------------------------------------------

int XferCount(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow* w, dsResult* slot) {
  dsSetResult(slot, TWRC_FAILURE, TWCC_BADCAP);
  if (msg == MSG_GET) {
    // The row is refreshed from the running count on each GET. The cast keeps 16 bits, so -1 is
    // stored as 65535 and not as 0xFFFFFFFF.
    w->one.value = static_cast<TW_UINT16>(dsPendingCount);
    return dsCapContinue;
  }
  if (msg != MSG_SET) return dsCapContinue;
  TW_UINT32 v = 0;
  if (!OneValueOf(cap, TWTY_INT16, &v)) return Fail(slot, TWCC_BADVALUE);
  auto count = static_cast<TW_INT16>(v & 0xFFFF);
  // -1 is TWAIN's "as many as there are", and a request for 0 is taken as that. The low 16 bits
  // are read as signed, so 0xFFFF arrives here as -1 already.
  if (count == 0) count = -1;
  w->one.value = static_cast<TW_UINT16>(count);
  dsPendingCount = count;
  return Succeed(slot);
}

int PixelType(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult*) {
  TW_UINT32 type = 0;
  if (msg != MSG_SET || !dsRequestedItem(cap, TWTY_UINT16, &type, nullptr)) return dsCapContinue;
  type &= 0xFF;
  // The bit depth follows the pixel type: 1 for black and white, 8 for grey, RGB and palette.
  // Other types leave it alone. The working rows are adjusted before the generic step applies the
  // container.
  if (type == TWPT_BW) dsCapSetValue(ICAP_BITDEPTH, 1, 0, true);
  if (type == TWPT_GRAY || type == TWPT_RGB || type == TWPT_PALETTE) {
    // Skew correction is switched off for each of the three multi-bit types; the other two
    // settings only where dsIsXr880 holds.
    WriteCurrent("SkewCorrection", 0);
    if (dsIsXr880()) {
      WriteCurrent("AutoBinarization", 0);
      WriteCurrent("AutoSeparation", 0);
    }
    dsCapSetValue(ICAP_BITDEPTH, 8, 0, true);
  }
  dsCapSetValue(ICAP_PIXELTYPE, static_cast<TW_INT32>(type), 0, true);
  return dsCapContinue;
}

int BitDepthReduction(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult*) {
  TW_UINT32 reduction = 0;
  if (msg != MSG_SET || !dsRequestedItem(cap, TWTY_UINT16, &reduction, nullptr)) return dsCapContinue;
  // A threshold request leaves automatic binarization as it is; any other reduction switches it
  // off.
  if (reduction != TWBR_THRESHOLD && dsIsXr880()) WriteCurrent("AutoBinarization", 0);
  return dsCapContinue;
}

// A new unit: the image area of the mode file is written in it (centimetres
// as millimetres) and the working scan frame follows.
int Units(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  TW_UINT32 unit = 0;
  if (msg != MSG_SET || !OneValueOf(cap, TWTY_UINT16, &unit)) return dsCapContinue;
  // Units the mode file has no code for give -1 and leave both the file and the frame unchanged.
  int target = unit == TWUN_INCHES ? dsProfileInches
               : unit == TWUN_CENTIMETERS ? dsProfileMillimetres
               : unit == TWUN_PIXELS ? dsProfilePixels
                                     : -1;
  if (target < 0) return dsCapContinue;  // refused by the generic step
  static const char* const kSections[4] = {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"};
  double xres = dsCapValue(ICAP_XRESOLUTION, false, false), yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  double values[4];
  // All four lengths are converted before the first is written. If one fails, the mode file still
  // holds the old values with their old units; a single loop could leave it half converted.
  for (int k = 0; k < 4; ++k) {
    char text[64] = {};
    GetPrivateProfileStringA(kSections[k], "Current", "", text, sizeof text, dsModeFile);
    int from = ReadInt(kSections[k], "CurrentUnits", 0);
    // A stored unit code outside 0 to 2 is read as inches.
    if (from < 0 || from > 2) from = dsProfileInches;
    values[k] = dsParseDecimal(text);
    // Even sections (X offset, width) are horizontal and need the X resolution, odd ones (Y
    // offset, length) the Y resolution. It matters when one of the units is pixels.
    if (!dsConvertProfileUnit(&values[k], k % 2 == 0 ? xres : yres, from, target))
      return Fail(slot, TWCC_OPERATIONERROR);  // a length in pixels without a resolution
  }
  for (int k = 0; k < 4; ++k) {
    char text[64];
    // Inches keep their decimals; millimetres and pixels are written as whole numbers. A width of
    // 8.5 inches becomes 215.9 mm and is stored as "215".
    if (target == dsProfileInches) {
      dsFormatDecimal(values[k], text, sizeof text);
    } else {
      std::snprintf(text, sizeof text, "%s", Truncated(values[k]).c_str());
    }
    WriteInt(kSections[k], "CurrentUnits", target);
    Write(kSections[k], "Current", text);
  }
  // The frame takes the converted values before truncation. The mode file stores offset and size,
  // the frame edges: offset 1 and width 8 give left 1 and right 9.
  dsSetScanFrame({values[0], values[1], values[0] + values[2], values[1] + values[3]});
  return dsCapContinue;
}

// The requested resolution becomes current and default, clamped into the
// range, before the container is applied. Only a one value carries a value
// in its first field.
int Resolution(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow* w, dsResult*) {
  TW_UINT32 v = 0;
  // A row that holds no range, or a request that is not a one value, is left to the generic step.
  if (msg != MSG_SET || w->container != dsConRange || !OneValueOf(cap, TWTY_FIX32, &v)) return dsCapContinue;
  TW_FIX32 f, min, max;
  // The 32 bits hold a TW_FIX32, a whole part and a fraction, so they are copied as bytes; a
  // numeric cast would give a different number.
  std::memcpy(&f, &v, 4);
  std::memcpy(&min, &w->range.min, 4);
  std::memcpy(&max, &w->range.max, 4);
  // Both tests look at the requested f, while v takes the bits of the limit. With a range of 50 to
  // 600, a request for 1200 makes 600 both current and default.
  if (dsFix32ToDouble(f) < dsFix32ToDouble(min)) v = w->range.min;
  if (dsFix32ToDouble(f) > dsFix32ToDouble(max)) v = w->range.max;
  w->range.current = w->range.def = v;
  return dsCapContinue;
}

int FeederEnabled(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow* w, dsResult* slot) {
  if (msg != MSG_SET && msg != MSG_RESET) return dsCapContinue;
  // RESET leaves this false, so it switches the feeder off and writes code 0. SET and RESET are
  // both answered completely here, without the generic step.
  bool on = false;
  if (msg == MSG_SET && !BoolOf(cap, &on)) return Fail(slot, TWCC_BADVALUE);
  int feeder = 0;
  if (on) {
    int available[256];
    int n = dsReadList(dsModeFile, "Adf", "Available", available, 256);
    // Takes the first listed code from 1 to 9. Code 0 is no feeder, and codes from 10 up are
    // feeders without automatic feeding: a list of 0, 11, 1 gives 1.
    for (int k = 0; k < n && feeder == 0; ++k)
      if (available[k] > 0 && available[k] < 10) feeder = available[k];
    if (feeder == 0) return Fail(slot, TWCC_BADCAP);
  }
  WriteCurrent("Adf", feeder);
  w->one.value = on;
  // A RESET has to hand back a container with the value now in force.
  if (msg == MSG_RESET && !dsMakeOneValue(cap, TWTY_BOOL, w->one.value)) return Fail(slot, TWCC_BADCAP);
  return Succeed(slot);
}

int DuplexEnabled(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  // Stays false for RESET, which therefore writes side 0 before the generic step handles the row.
  bool on = false;
  if (msg == MSG_SET && !BoolOf(cap, &on)) return dsCapContinue;  // refused by the generic step
  if (msg != MSG_SET && msg != MSG_RESET) return dsCapContinue;
  int side = 0;
  if (on) {
    int available[256];
    int n = dsReadList(dsModeFile, "DoubleSide", "Available", available, 256);
    // The first of codes 1 and 2 in the list wins, so the order of the list decides which kind of
    // duplex is used.
    for (int k = 0; k < n && side == 0; ++k)
      if (available[k] == 1 || available[k] == 2) side = available[k];
    if (side == 0) return Fail(slot, TWCC_BADCAP);
  }
  WriteCurrent("DoubleSide", side);
  return dsCapContinue;
}

// Feed codes 10 higher than a feeder's are the same feeder without
// automatic feeding.
int AutoFeed(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  // Tested before the message, so with the feeder off even a GET is refused. The other feeder
  // handlers below do the same.
  if (!FeederOn()) return Fail(slot, TWCC_BADCAP);
  bool on = false;
  if (msg != MSG_SET || !BoolOf(cap, &on)) return dsCapContinue;
  int c = ReadInt("Adf", "Current", 0);
  // Switching off turns feeder 1 into 11, switching on turns 11 back into 1. A code already in the
  // wanted state stays, so repeating a SET does not add 10 twice.
  int next = on ? (c < 10 ? c : c - 10) : (c > 9 ? c : c + 10);
  if (!InList("Adf", next)) return Fail(slot, TWCC_BADVALUE);
  WriteCurrent("Adf", next);
  return dsCapContinue;
}

int FeederLoaded(TW_UINT16 msg, TW_CAPABILITY*, dsCapRow*, dsCapRow* w, dsResult* slot) {
  if (!FeederOn()) return Fail(slot, TWCC_BADCAP);
  // Loaded is the answer unless the device says otherwise. While dsBackSideNext is set the device
  // is not asked, and the row reports 1.
  w->one.value = 1;
  if ((msg == MSG_GET || msg == MSG_GETCURRENT) && !dsBackSideNext) {
    // -1 means unknown to dsFeederLoadedDecision, so a word that is not filled in is not mistaken
    // for a sensor state.
    int words[6] = {-1, -1, -1, -1, -1, -1};
    if (dsGetScannerData(1, 0, words) != 0) return Fail(slot, TWCC_BADCAP);
    w->one.value = dsFeederLoadedDecision(ReadInt("Adf", "Current", 0), ReadInt("DoubleSide", "Current", 0), words,
                                          dsFeederMode);
  }
  return dsCapContinue;
}

int ClearPage(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  if (!FeederOn()) return Fail(slot, TWCC_BADCAP);
  bool on = false;
  // Only a SET of true moves paper; a SET of false goes on to the generic step.
  if (msg != MSG_SET || !BoolOf(cap, &on) || !on) return dsCapContinue;
  // A device error is reported through dsReportError, but the SET still succeeds. EjectPage issues
  // the same operation and fails the request instead.
  if (int answer = dsOperateScanner(2, 0, nullptr)) dsReportError(answer);
  return Succeed(slot);
}

int FeedPage(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  if (!FeederOn()) return Fail(slot, TWCC_BADCAP);
  bool on = false;
  if (msg != MSG_SET || !BoolOf(cap, &on) || !on) return dsCapContinue;
  if (int answer = dsOperateScanner(2, 0, nullptr)) dsReportError(answer);
  // Runs after operation 2 even when that one reported an error.
  if (int answer = dsOperateScanner(1, 0, nullptr)) dsReportError(answer);
  return Succeed(slot);
}

int EjectPage(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  if (!FeederOn()) return Fail(slot, TWCC_BADCAP);
  bool on = false;
  if (msg != MSG_SET || !BoolOf(cap, &on) || !on) return dsCapContinue;
  if (int answer = dsOperateScanner(2, 0, nullptr)) {
    dsReportError(answer);
    return Fail(slot, TWCC_BADCAP);
  }
  return Succeed(slot);
}

int Endorser(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow* w, dsResult* slot) {
  // The counter is fetched anew for GET, so the row does not hold an outdated number.
  if (msg == MSG_GET) w->one.value = static_cast<TW_UINT32>(dsCounterValue());
  if (msg == MSG_SET) {
    // Only SET needs the imprinter enabled; GET and RESET work without it.
    if (!ImprinterOn()) return Fail(slot, TWCC_BADCAP);
    TW_UINT32 v = 0;
    if (OneValueOf(cap, TWTY_UINT32, &v)) dsSetCounter(static_cast<int>(v));
  }
  if (msg == MSG_RESET) dsClearCounter();
  return dsCapContinue;
}

int ImprinterSwitch(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  if (!ImprinterOn()) return Fail(slot, TWCC_BADCAP);
  bool on = false;
  if (msg != MSG_SET || !BoolOf(cap, &on)) return dsCapContinue;
  // Operation 16 switches the imprinter on, 17 off. ImprinterText issues 16 as well before it
  // sends its text.
  int answer = dsOperateScanner(on ? 16 : 17, 0, nullptr);
  Write("RealEndorser", "CurrentEnd", on ? "1" : "0");
  if (on) {
    char text[8] = {};
    GetPrivateProfileStringA("RealEndorser", "CurrentStr", "", text, sizeof text, dsModeFile);
    // An empty text is replaced by one blank. The quotes are needed because the profile functions
    // strip blanks around an unquoted value, which would read back as empty.
    if (!text[0]) Write("RealEndorser", "CurrentStr", "\" \"");
  }
  if (answer != 0) return Fail(slot, TWCC_BADCAP);
  return dsCapContinue;
}

// The longest text the imprinter takes; as the settings program reads it.
int MaxCharacters() {
  int max = ReadInt("RealEndorser", "MaxCharacters", 19);
  // A length outside 1 to 256 falls back to 19, so 0 and 300 both give 19.
  return max < 1 || max > 256 ? 19 : max;
}

int ImprinterText(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow* w, dsResult* slot) {
  if (!ImprinterOn()) return Fail(slot, TWCC_BADCAP);
  if (msg == MSG_GET) {
    char text[19] = {};
    GetPrivateProfileStringA("RealEndorser", "CurrentStr", "", text, sizeof text, dsModeFile);
    std::snprintf(w->one.text, sizeof w->one.text, "%s", text);
    return dsCapContinue;
  }
  TW_UINT32 unused = 0;
  char text[34] = {};
  if (msg != MSG_SET || !OneValueOf(cap, TWTY_STR32, &unused, text)) return dsCapContinue;
  // A STR32 item carries at most 32 characters; the cut also guarantees a terminator before
  // strlen.
  text[32] = 0;
  if (static_cast<int>(std::strlen(text)) > MaxCharacters()) return Fail(slot, TWCC_BADVALUE);
  // Quoted so that leading and trailing blanks survive being read back from the profile.
  std::string quoted = std::string("\"") + text + "\"";
  Write("RealEndorser", "CurrentStr", quoted.c_str());
  Write("RealEndorser", "CurrentEnd", text[0] ? "1" : "0");
  int answer = dsOperateScanner(16, 0, nullptr);
  // The text is sent only when operation 16 succeeded; otherwise its error is the one kept.
  if (answer == 0) answer = dsOperateScanner(33, 0, text);
  if (answer != 0) {
    // Kept for LastDeviceError, since the slot only says that the value was bad.
    dsLastDeviceError = static_cast<TW_UINT16>(answer);
    return Fail(slot, TWCC_BADVALUE);
  }
  return dsCapContinue;
}

int LastDeviceError(TW_UINT16 msg, TW_CAPABILITY*, dsCapRow*, dsCapRow* w, dsResult*) {
  if (msg == MSG_GET || msg == MSG_GETCURRENT) {
    w->one.value = dsLastDeviceError;
    // Reading consumes the error: a second GET without a new failure returns 0.
    dsLastDeviceError = 0;
  }
  return dsCapContinue;
}

int DeviceOnline(TW_UINT16 msg, TW_CAPABILITY*, dsCapRow*, dsCapRow* w, dsResult*) {
  if (msg != MSG_GET && msg != MSG_GETCURRENT) return dsCapContinue;
  // The state is found by trying to open a job. A job opened just for the test is closed again,
  // while one that was open before is replaced by a fresh one. Only an answer of 0 counts as
  // online.
  int answer = dsStartJob();
  if (answer == kJobExists) {
    dsEndJob();
    answer = dsStartJob();  // the new job stays open
  } else {
    dsEndJob();
  }
  w->one.value = answer == 0;
  return dsCapContinue;
}

// A page size is applied as the image layout from the origin.
int SupportedSizes(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  TW_UINT32 size = 0;
  int unit = 0;
  double width = 0, height = 0;
  if (msg != MSG_SET || !OneValueOf(cap, TWTY_UINT16, &size) ||
      !dsPageSizeOf(static_cast<TW_UINT16>(size), &unit, &width, &height))
    return dsCapContinue;
  auto twainUnit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  dsConvertUnit(&width, dsCapValue(ICAP_XRESOLUTION, false, false), twainUnit, unit);
  dsConvertUnit(&height, dsCapValue(ICAP_YRESOLUTION, false, false), twainUnit, unit);
  // Zero-initialised, so left and top are 0 and the right and bottom edges equal the page's width
  // and height.
  TW_IMAGELAYOUT layout{};
  layout.Frame.Right = dsFix32FromDouble(width);
  layout.Frame.Bottom = dsFix32FromDouble(height);
  dsTriplet record{};
  record.dg = DG_IMAGE;
  record.dat = DAT_IMAGELAYOUT;
  record.msg = MSG_SET;
  record.data = &layout;
  // The layout operation fills the slot and its return value ends the request, so the generic step
  // does not decide the answer here.
  return dsImageLayoutOp(&record, slot);
}

int UndefinedImageSize(TW_UINT16 msg, TW_CAPABILITY* cap, dsCapRow*, dsCapRow*, dsResult* slot) {
  bool on = false;
  if (msg != MSG_SET || !BoolOf(cap, &on)) return dsCapContinue;
  if (!on) {
    WriteCurrent("DocumentSize", 0);
  } else if (InList("DocumentSize", 91)) {
    WriteCurrent("DocumentSize", 91);
  } else if (InList("DocumentSize", 90)) {
    WriteCurrent("DocumentSize", 90);
  } else {
    return Fail(slot, TWCC_BADVALUE);
  }
  return dsCapContinue;
}

}  // namespace

// Null means the capability has no behaviour of its own.
dsCapHandler dsHandlerOf(TW_UINT16 id) {
  switch (id) {
    case CAP_XFERCOUNT: return XferCount;
    case ICAP_PIXELTYPE: return PixelType;
    case ICAP_BITDEPTHREDUCTION: return BitDepthReduction;
    case ICAP_UNITS: return Units;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: return Resolution;
    case CAP_FEEDERENABLED: return FeederEnabled;
    case CAP_DUPLEXENABLED: return DuplexEnabled;
    case CAP_AUTOFEED: return AutoFeed;
    case CAP_FEEDERLOADED: return FeederLoaded;
    case CAP_CLEARPAGE: return ClearPage;
    case CAP_FEEDPAGE:
    case 0x9181: return FeedPage;
    case 0x9182: return EjectPage;
    case CAP_ENDORSER: return Endorser;
    case 0x9184: return ImprinterSwitch;
    case 0x9185: return ImprinterText;
    case 0x9186: return LastDeviceError;
    case CAP_DEVICEONLINE: return DeviceOnline;
    case ICAP_SUPPORTEDSIZES: return SupportedSizes;
    case ICAP_UNDEFINEDIMAGESIZE: return UndefinedImageSize;
    default: return nullptr;
  }
}

bool dsFeederLoadedDecision(int a, int d, const int words[6], bool feederMode) {
  const int paper = words[0], registration = words[3], glass = words[5];
  // No feeder selected, or double-side code 2: loaded, whatever the sensors say.
  if (a == 0 || d == 2) return true;
  // For these feeders the paper word alone decides. Only a definite 0 means empty; unknown (-1)
  // counts as loaded.
  if (a == 1 || a == 2 || a == 11 || a == 12 || a == 14) return paper != 0;
  if (a != 4) return true;
  // Feeder code 4 weighs several words, and gives up with "loaded" when either of the main two is
  // unknown.
  if (registration == -1 || paper == -1) return true;
  // Without a glass word, paper 0 with registration 1 is the one combination that counts as empty.
  if (glass == -1) return !(paper == 0 && registration == 1);
  if (paper == 1 || registration == 0) return true;
  if (glass == 1) return false;
  // Reached when paper and registration show no sheet and the glass word is known but not 1. The
  // running scan's mode then settles it.
  return feederMode;
}

// Reads the current values of the working table, so it must run after the SET has been applied
// there.
void dsWriteCapProfile(TW_UINT16 id) {
  switch (id) {
    case ICAP_PIXELTYPE:
    case ICAP_BITDEPTHREDUCTION: {
      // The composition depends on both capabilities, so a SET of either one recomputes it from
      // the pair. The reduction counts only for black and white.
      TW_INT32 type = dsCapValue(ICAP_PIXELTYPE, false, false);
      TW_INT32 reduction = dsCapValue(ICAP_BITDEPTHREDUCTION, false, false);
      if (type == TWPT_GRAY) WriteCurrent("ImageCompositionIMG", 2);
      if (type == TWPT_RGB) WriteCurrent("ImageCompositionIMG", 7);
      if (type == TWPT_PALETTE) WriteCurrent("ImageCompositionIMG", 5);
      if (type != TWPT_BW) break;
      if (reduction == TWBR_THRESHOLD) WriteCurrent("ImageCompositionIMG", 0);
      if (reduction == TWBR_HALFTONE) {
        WriteCurrent("ImageCompositionIMG", 1);
        // 99 is the pattern that diffusion writes below. Returning to halftone replaces it with 1,
        // while any other chosen pattern is kept.
        if (ReadInt("DitherPattern", "Current", 0) == 99) WriteCurrent("DitherPattern", 1);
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
      // TWAIN's -1000 to 1000 becomes -100 to 100. Integer division drops the remainder, so 255
      // gives 25.
      WriteCurrent("BrightnessIMG", dsCapValue(id, false, false) / 10);
      break;
    case ICAP_CONTRAST:
      WriteCurrent("ContrastIMG", dsCapValue(id, false, false) / 10);
      break;
    case ICAP_THRESHOLD:
      // Maps 0 to 255 onto -100 to 100 around 128: 128 gives 0, 255 gives 100, 200 gives 56 and 0
      // gives -100. Multiplying first matters, as dividing first would leave 0 for nearly every
      // value.
      WriteCurrent("ThresholdIMG", (dsCapValue(id, false, false) - 128) * 100 / 127);
      break;
    // ICAP_PIXELFLAVOR says how the pixel values handed over encode the
    // picture, not what the device scans: it leaves the device's reverse
    // image ([InverseIMG], the user's negative) alone, and the transfers
    // encode the same picture in the flavour asked for.
    case ICAP_ORIENTATION: {
      // The mode file numbers 180 degrees as 3 and 270 as 2, so the index cannot be written
      // directly. ICAP_ROTATION below uses the same codes.
      static constexpr int kDirection[4] = {0, 1, 3, 2};  // ROT0, ROT90, ROT180, ROT270
      TW_INT32 o = dsCapValue(id, false, false);
      if (o >= 0 && o < 4) WriteCurrent("Direction", kDirection[o]);
      break;
    }
    case ICAP_ROTATION: {
      // Negative angles share the code of their positive equivalent: -90 is 270 and writes 2.
      // Angles that are no quarter turn leave Direction unchanged.
      switch (dsCapValue(id, false, false)) {
        case 0: case 360: case -360: WriteCurrent("Direction", 0); break;
        case 90: case -270: WriteCurrent("Direction", 1); break;
        case 180: case -180: WriteCurrent("Direction", 3); break;
        case 270: case -90: WriteCurrent("Direction", 2); break;
        default: break;
      }
      break;
    }
    case ICAP_HALFTONES: {
      const dsCapRow* w = dsWorkingRow(id);
      // The index is checked against the count because it is used to address the items directly.
      if (!w || w->container != dsConEnum || w->enumeration.current >= w->enumeration.count) break;
      // STR32 items lie 34 bytes apart, so item 2 starts at byte 68.
      const char* chosen = static_cast<const char*>(w->enumeration.items) + w->enumeration.current * 34;
      int patterns[256];
      int n = dsReadList(dsModeFile, "DitherPattern", "Available", patterns, 256);
      for (int k = 0; k < n; ++k) {
        char key[24], name[34] = {};
        // The name is looked up under the two-digit pattern number, ItemName03 for pattern 3. The
        // pattern whose name equals the chosen item is written; without a match the setting stays.
        std::snprintf(key, sizeof key, "ItemName%02d", patterns[k]);
        GetPrivateProfileStringA("DitherPattern", key, "", name, sizeof name, dsModeFile);
        if (std::strncmp(name, chosen, 34) == 0) {
          WriteCurrent("DitherPattern", patterns[k]);
          break;
        }
      }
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
