// The network module's trace.

#include "net_log.h"

#include "net_config.h"

#include <win32/files.h>
#include <win32/memory.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <net/winsock.h>

namespace {

// Holds the settings that the trace functions share. It starts zeroed, so tracing is off and the
// paths are empty until NetLogInit fills them.
struct TraceState {
  int on = 0;
  char scanctrl[260] = {};
  char ctl_ini[260] = {};
  char folder[260] = {};
  char file[260] = {};
};

// The static is built on first use, so a trace call made during another file's static
// initialisation still finds it ready.
TraceState& state() {
  static TraceState s;
  return s;
}

// Opens, appends and closes for each entry, so no file handle stays open between calls and earlier
// entries are already handed over if the process dies. Answers 0 when tracing is off or the file
// can't be opened, and callers pass that on.
int write_text(const std::string& text) {
  TraceState& s = state();
  if (!s.on) return 0;
  std::FILE* f = w32::HostFopen(s.file, "ab");
  if (!f) return 0;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return 1;
}

// The master switch comes first, then the entry's own switch, which must be exactly 1. A null
// section or key leaves the master switch as the sole condition.
bool gate(const char* section, const char* key) {
  if (!state().on) return false;
  return !section || !key || NetLogSwitch(section, key) == 1;
}

// Only the two rules get a newline here. The middle text has to bring its own, or the closing rule
// continues on the same line.
std::string banner(char c, const std::string& middle) {
  const std::string line = std::string(78, c) + "\n";
  return line + middle + line;
}

// Ten bytes a line, each " %02x ", the line opened with "\t%3d < " and closed with " >\n".
std::string hex_lines(const std::uint8_t* bytes, int length, int masked_offset = 0, int masked_length = 0) {
  // The limit keeps offsets to three digits, which is what the %3d column holds: the longest dump
  // is 999 bytes, with its last line opened at 990.
  if (length >= 1000) return "Data Too Long\n";
  std::string out;
  char item[16];
  for (int i = 0; i < length; ++i) {
    if (i % 10 == 0) {
      std::snprintf(item, sizeof item, "\t%3d < ", i);
      out += item;
    }
    // The masked range is half open: offset 4 and length 3 hide bytes 4, 5 and 6. Hidden bytes
    // print as 2a, the ASCII asterisk, so the dump keeps its length and columns. A masked length
    // of 0 hides nothing.
    const bool masked = i >= masked_offset && i < masked_offset + masked_length;
    std::snprintf(item, sizeof item, " %02x ", masked ? 0x2a : bytes[i]);
    out += item;
    // Closes a full line or a short last one. With 12 bytes, it fires at i = 9 and i = 11, giving
    // lines opened at 0 and 10; with exactly 10 bytes both tests meet at i = 9 and the line is
    // closed once.
    if (i % 10 == 9 || i == length - 1) out += " >\n";
  }
  return out;
}

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 511 characters, so long data such as hex dumps is appended to it as a
// string and not passed through it.
std::string fmt(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A record dump: header lines and fields; names padded to the longest field name of the dump.
struct Dump {
  // For a field, name_or_text is the name and value its printed form. For a text line, value stays
  // empty and name_or_text is written as it stands, including any newlines.
  struct Line {
    bool field;
    std::string name_or_text;
    std::string value;
  };
  std::vector<Line> lines;
  void text(const std::string& t) { lines.push_back({false, t, {}}); }
  void field(const char* name, const std::string& value) { lines.push_back({true, name, value}); }
  void number(const char* name, long long v) { field(name, std::to_string(v)); }
  // Two digits is a minimum: 5 prints as 0x05, while a value above 0xff prints in full.
  void hex2(const char* name, unsigned v) { field(name, fmt("0x%02x", v)); }
  // Lines are collected first because the padding depends on the longest field name, known only at
  // the end. With nGammaID (8 characters) and GlayBit (7), GlayBit gets one space so the equals
  // signs line up. Text lines don't count towards the width, and a blank line ends the dump.
  std::string str() const {
    std::size_t width = 0;
    for (const Line& l : lines)
      if (l.field) width = std::max(width, l.name_or_text.size());
    std::string out;
    for (const Line& l : lines) {
      if (!l.field) {
        out += l.name_or_text;
        continue;
      }
      out += "\t" + l.name_or_text + std::string(width - l.name_or_text.size(), ' ') + " = " + l.value + "\n";
    }
    return out + "\n";
  }
};

// Record strings may fill their array with no terminator. strnlen stops at max, so the copy never
// reads past the field.
std::string bounded(const char* text, std::size_t max) { return std::string(text, strnlen(text, max)); }

// At most max bytes of a movable block, never more than its size.
std::string block_bytes(SCN_HANDLE handle, std::size_t max) {
  if (!handle) return {};
  const std::size_t size = std::min<std::size_t>(GlobalSize(handle), max);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(handle));
  // Nothing has been locked on this path, so there is nothing to unlock. The caller gets an empty
  // string, as for a zero handle.
  if (!p) return {};
  std::string out = hex_lines(p, static_cast<int>(size));
  // The bytes are already formatted into out, so the block can be unlocked before returning.
  GlobalUnlock(handle);
  return out;
}

void gamma_data(Dump& d, const SCN_GAMMA_DATA& g) {
  d.number("nGammaID", g.nGammaID);
  d.hex2("GlayBit", g.GlayBit);
  d.text("\tGammaData\n");
  // At most the first 256 bytes are shown, which stays under the limit of hex_lines.
  if (g.GammaData) d.text(block_bytes(g.GammaData, 256));
}

void dither_data(Dump& d, const SCN_DITHER_DATA& p) {
  d.hex2("nRow", p.nRow);
  d.hex2("nColumn", p.nColumn);
  d.text("\tDitherData\n");
  // The matrix size is taken as one byte per cell and block_bytes cuts it to the real block size.
  // A 16 by 16 matrix dumps up to 256 bytes; 32 by 32 makes 1024, so a block that large yields
  // only the "Data Too Long" line.
  if (p.DitherData) d.text(block_bytes(p.DitherData, static_cast<std::size_t>(p.nRow) * p.nColumn));
}

// The switch is tested after the dump has been built, so the record's pointers and handles must be
// valid even when tracing is off.
int write_dump(const Dump& d) {
  if (!gate("NetworkCtlLog", "Interface")) return 0;
  return write_text(d.str());
}

// Paths longer than their 260-character fields are cut.
void set_path(char (&field)[260], const std::string& value) {
  // The parameter is a reference to the array, so sizeof gives 260 and not the size of a pointer.
  // At most 259 characters are copied, leaving room for the terminator.
  const std::size_t n = std::min(value.size(), sizeof field - 1);
  std::memcpy(field, value.data(), n);
  field[n] = 0;
}

}  // namespace

// Has to run before any trace call can write, and may be run again to reread the switch. The file
// names are appended to the folder with no separator, so NetScanctrlFolder must answer a path that
// already ends in one.
int NetLogInit() {
  TraceState& s = state();
  const std::string scanctrl = NetScanctrlFolder();
  set_path(s.scanctrl, scanctrl);
  set_path(s.ctl_ini, scanctrl + "NetworkCtl.ini");
  // Switched off first, so a rerun with UseFlag no longer 1 ends with tracing off.
  s.on = 0;
  if (NetCtlGetInt("NetworkCtlUse", "UseFlag") == 1) {
    set_path(s.folder, std::string(s.scanctrl) + "NetworkCtlLog");
    CreateDirectoryA(s.folder, nullptr);  // an existing folder is fine
    set_path(s.file, std::string(s.folder) + "\\Log.txt");
    // Set last: write_text opens s.file as soon as this is 1, so the path must be complete by
    // then.
    s.on = 1;
  }
  return s.on;
}

int NetLogIsOn() { return state().on; }
// Points into the shared state, so the caller must not free it, and a later NetLogInit can change
// the text behind it. It is empty until tracing has once been enabled.
const char* NetLogFilePath() { return state().file; }
const char* NetLogFolderPath() { return state().folder; }

int NetLogSwitch(const char* section, const char* key) { return NetCtlGetInt(section, key); }

// Depends on the master switch alone. A null text gives a banner with an empty middle line.
int NetLogBanner(const char* text) {
  if (!state().on) return 0;
  return write_text(banner('*', fmt("\t\t%s\n", text ? text : "")));
}

int NetLogCommandBanner(const char* text) {
  if (!state().on) return 0;
  // Either direction is enough: the banner heads both the sent and the received data, so it is
  // skipped only when neither switch is 1.
  if (NetLogSwitch("NetworkCtlLog", "TwainSend") != 1 && NetLogSwitch("NetworkCtlLog", "TwainRecv") != 1) return 0;
  return write_text(banner('/', fmt("\t\t%s\n", text ? text : "")));
}

int NetLogSnmpBanner(const char* text) {
  if (!state().on) return 0;
  if (NetLogSwitch("NetworkCtlLog", "SnmpSend") != 1 && NetLogSwitch("NetworkCtlLog", "SnmpRecv") != 1) return 0;
  // Unlike the other banners, the text gets no tabs or newline here, so the caller supplies its
  // own line layout.
  return write_text(banner('=', text ? text : ""));
}

// The message is cut at 255 characters, but the newline is added after the cut, so even a cut
// entry ends its line.
int NetLogPrintf(const char* section, const char* key, const char* format, ...) {
  if (!gate(section, key)) return 0;
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return write_text(std::string(buffer) + "\n");
}

int NetLogHexDumpMasked(const char* section, const char* key, const void* bytes, int length, int masked_offset,
                        int masked_length) {
  if (!gate(section, key)) return 0;
  // A negative length, or a null pointer with a positive one, is logged as an empty dump. The
  // header then shows Length = 0 and hex_lines reads nothing.
  if (length < 0 || (!bytes && length > 0)) length = 0;
  // The length is written before the data, so it is still in the trace when hex_lines replaces a
  // long dump with its short notice.
  return write_text(fmt("\tLength = %d\n\tHexDump of Data\n", length) +
                    hex_lines(static_cast<const std::uint8_t*>(bytes), length, masked_offset, masked_length) + "\n");
}

int NetLogHexDump(const char* section, const char* key, const void* bytes, int length) {
  return NetLogHexDumpMasked(section, key, bytes, length, 0, 0);
}

// A number of 0 or more goes into the heading, for records logged from a list; a negative one
// gives the plain heading.
int NetLogScnInfo(const SCN_INFO* info, int number) {
  if (!info) return 0;
  Dump d;
  d.text(number >= 0 ? fmt("[[%d - SCN_INFO]]\n", number) : "[[SCN_INFO]]\n");
  d.number("nBrowsID", info->nBrowsID);
  d.number("nIOType", info->nIOType);
  d.field("nInterfaceID", fmt("0x%08x", static_cast<unsigned>(info->nInterfaceID)));
  d.field("szInterfaceId", bounded(info->szInterfaceId, sizeof info->szInterfaceId));
  d.field("szVenderID", bounded(info->szVenderID, sizeof info->szVenderID));
  d.field("szProductName", bounded(info->szProductName, sizeof info->szProductName));
  d.field("szInsideVenderID", bounded(info->szInsideVenderID, sizeof info->szInsideVenderID));
  d.field("szInsideProductName", bounded(info->szInsideProductName, sizeof info->szInsideProductName));
  d.field("szVersionInfo", bounded(info->szVersionInfo, sizeof info->szVersionInfo));
  return write_dump(d);
}

int NetLogScnSpec(const SCN_SPEC* s) {
  if (!s) return 0;
  Dump d;
  d.text("[[SCN_SPEC]]\n");
  d.field("szVenderID", bounded(s->szVenderID, sizeof s->szVenderID));
  d.field("szProductID", bounded(s->szProductID, sizeof s->szProductID));
  d.field("szProductRevisionLevel", bounded(s->szProductRevisionLevel, sizeof s->szProductRevisionLevel));
  d.number("nAdfID", s->nAdfID);
  d.number("nEndorserUnit", s->nEndorserUnit);
  d.number("nIpuProcessing", s->nIpuProcessing);
  d.number("nImageComposition", s->nImageComposition);
  d.number("nImageDataProcessing", s->nImageDataProcessing);
  d.number("nCompress", s->nCompress);
  d.number("bMarkerRecognition", s->bMarkerRecognition);
  d.number("bSizeRecognition", s->bSizeRecognition);
  d.number("nMax_X_OutputPixel", s->nMax_X_OutputPixel);
  d.number("bTruID", s->bTruID);
  d.number("nAvailableMemSize", s->nAvailableMemSize);
  d.number("nResolutionXStep", s->nResolutionXStep);
  d.number("nResolutionYStep", s->nResolutionYStep);
  d.number("nBasic_X_Resolution", s->nBasic_X_Resolution);
  d.number("nBasic_Y_Resolution", s->nBasic_Y_Resolution);
  d.number("nMax_X_Resolution", s->nMax_X_Resolution);
  d.number("nMax_Y_Resolution", s->nMax_Y_Resolution);
  d.number("nMin_X_Resolution", s->nMin_X_Resolution);
  d.number("nMin_Y_Resolution", s->nMin_Y_Resolution);
  d.number("lWindowWidth", s->lWindowWidth);
  d.number("lWindowLength", s->lWindowLength);
  return write_dump(d);
}

int NetLogScnGamma(const SCN_GAMMA* g) {
  if (!g) return 0;
  Dump d;
  d.text("[[SCN_GAMMA]]\n");
  d.number("nGammaCount", g->nGammaCount);
  // The count is logged as received, but the loop trusts it only within 0 to 4, so a wrong count
  // shows up in the trace without driving the index further.
  const int count = std::clamp(g->nGammaCount, 0, 4);
  for (int i = 0; i < count; ++i) {
    d.text(fmt("[[SCN_GAMMA_DATA]] - %d\n", i + 1));
    gamma_data(d, g->GammaData[i]);
  }
  return write_dump(d);
}

int NetLogScnDither(const SCN_DITHER* p) {
  if (!p) return 0;
  Dump d;
  d.text("[[SCN_DITHER]]\n");
  d.number("nDitherCount", p->nDitherCount);
  // Same rule with a limit of 10: a count of 12 is logged as 12 and followed by ten entries.
  const int count = std::clamp(p->nDitherCount, 0, 10);
  for (int i = 0; i < count; ++i) {
    d.text(fmt("[[SCN_DITHER_DATA]] - %d\n", i + 1));
    dither_data(d, p->DitherData[i]);
  }
  return write_dump(d);
}

int NetLogScnMotion(const SCN_MOTION* m) {
  if (!m) return 0;
  Dump d;
  d.text("[[SCN_MOTION]]\n");
  d.number("bInitiateScanner", m->bInitiateScanner);
  d.number("bWhiteBalance", m->bWhiteBalance);
  d.number("nDocumentPosition", m->nDocumentPosition);
  d.number("nFrameSetting", m->nFrameSetting);
  d.number("nStamp", m->nStamp);
  // The nested records go into the same Dump, so all names share one column. nDocumentPosition, at
  // 17 characters, sets it, and nUpper gets 11 spaces.
  d.text("[[SCN_MOTION_PAGE_POSITION]]\n");
  d.number("nUpper", m->PagePosition.nUpper);
  d.number("nRight", m->PagePosition.nRight);
  d.text("[[SCN_MOTION_PAGE_FRAME]]\n");
  d.number("nCenterLeft", m->PageFrame.nCenterLeft);
  d.number("nCenterRight", m->PageFrame.nCenterRight);
  d.number("nUpper", m->PageFrame.nUpper);
  d.number("nLeft", m->PageFrame.nLeft);
  d.number("nLower", m->PageFrame.nLower);
  d.number("nRight", m->PageFrame.nRight);
  d.text("[[SCN_MOTION_ENDORSER]]\n");
  d.number("nDataSize", m->Endorser.nDataSize);
  // Bounded by the array's size and not by nDataSize, so a wrong data size can't lengthen the
  // read.
  d.field("EndorserData",
          bounded(m->Endorser.EndorserData.szText, sizeof m->Endorser.EndorserData.szText));
  return write_dump(d);
}

int NetLogScnWindow(const SCN_WINDOW* w) {
  if (!w) return 0;
  const SCN_WINDOW_IMAGE& i = w->Image;
  Dump d;
  d.text("[[SCN_WINDOW]]\n");
  d.number("bSectionFlag", w->bSectionFlag);
  d.text("[[SCN_WINDOW_IMAGE]]\n");
  d.number("nPaperSizeCode", i.nPaperSizeCode);
  d.number("nDetectMode", i.nDetectMode);
  d.number("nXResolution", i.nXResolution);
  d.number("nYResolution", i.nYResolution);
  d.number("nUnitMesure", i.nUnitMesure);
  d.number("lXOffset", i.lXOffset);
  d.number("lYOffset", i.lYOffset);
  d.number("lWidth", i.lWidth);
  d.number("lLength", i.lLength);
  d.number("nBrightness", i.nBrightness);
  d.number("nThreshold", i.nThreshold);
  d.number("nContrast", i.nContrast);
  d.number("nImageComposition", i.nImageComposition);
  d.number("nDither", i.nDither);
  d.number("bInvers", i.bInvers);
  d.number("bOnBitOrder", i.bOnBitOrder);
  d.number("bMirror", i.bMirror);
  d.number("nGamma", i.nGamma);
  d.number("nFilter", i.nFilter);
  d.number("bEdgeExtraction", i.bEdgeExtraction);
  d.number("bBolding", i.bBolding);
  d.number("bSmoothing", i.bSmoothing);
  d.number("nNoiseRemoval", i.nNoiseRemoval);
  d.number("nAutoSeparation", i.nAutoSeparation);
  d.number("bAutoBinarization", i.bAutoBinarization);
  d.number("nAutoBinarization", i.nAutoBinarization);
  d.text("[[SCN_WINDOW_SPREAD]]\n");
  d.number("nSpread", w->Spread.nSpread);
  d.number("nSide", w->Spread.nSide);
  return write_dump(d);
}

int NetLogScnFeedStatus(const SCN_FEED_STATUS* f) {
  if (!f) return 0;
  Dump d;
  d.text("[[SCN_FEED_STATUS]]\n");
  d.number("nPaperExistance", f->nPaperExistance);
  d.number("nAdfLiftUp", f->nAdfLiftUp);
  d.number("nAdfCoverOpen", f->nAdfCoverOpen);
  d.number("nRegistExistance", f->nRegistExistance);
  d.number("nPaperJam", f->nPaperJam);
  d.number("nDocOnContact", f->nDocOnContact);
  return write_dump(d);
}

int NetLogScnPaperSize(const SCN_PAPER_SIZE* p) {
  if (!p) return 0;
  Dump d;
  d.text("[[SCN_PAPER_SIZE]]\n");
  d.number("nASAPCode", p->nASAPCode);
  d.number("nUnit", p->nUnit);
  d.number("nBasicXResolution", p->nBasicXResolution);
  d.number("nBasicYResolution", p->nBasicYResolution);
  // The pointers refer into the caller's record and are used only during this call.
  const struct {
    const char* header;
    const SCN_FIX* fix;
  } pairs[] = {{"[[SCN_FIX Width]\n", &p->Width},
               {"[[SCN_FIX Length]\n", &p->Length},
               {"[[SCN_FIX XOffset]\n", &p->XOffset},
               {"[[SCN_FIX YOffset]\n", &p->YOffset}};
  for (const auto& f : pairs) {
    d.text(f.header);
    // No newline here: the Frac text that follows lands on the same line, so 8 and 5 print as
    // Whole = 8, a tab, then Frac = 5. Being text, these lines take no part in the padding.
    d.text(fmt("\tWhole = %d", f.fix->Whole));
    d.text(fmt("\tFrac  = %d\n", f.fix->Frac));
  }
  return write_dump(d);
}

int NetLogScnAdfMotion(const SCN_ADF_MOTION* m) {
  if (!m) return 0;
  Dump d;
  d.text("[[SCN_ADF_MOTION]]\n");
  d.number("bEnable", m->bEnable);
  d.number("nDFType", m->nDFType);
  d.number("nADFControl", m->nADFControl);
  d.number("nSide", m->nSide);
  d.number("nPreFeed", m->nPreFeed);
  d.number("nWaitMode", m->nWaitMode);
  d.number("nFeedMode", m->nFeedMode);
  d.number("nDetectType", m->nDetectType);
  return write_dump(d);
}

int NetLogScnLastSense(const SCN_IFC_LASTSENSE* s) {
  if (!s) return 0;
  Dump d;
  d.text("[[SCN_IFC_LASTSENSE]]\n");
  d.hex2("ErrorCode", s->ErrorCode);
  d.hex2("SenseKey", s->SenseKey);
  d.hex2("SenseCode", s->SenseCode);
  d.hex2("SenseQualifier", s->SenseQualifier);
  return write_dump(d);
}

int NetLogScnGammaData(const SCN_GAMMA_DATA* g) {
  if (!g) return 0;
  Dump d;
  d.text("[[SCN_GAMMA_DATA]]\n");
  // The same helper prints each entry of NetLogScnGamma, so a change to its layout shows in both
  // dumps.
  gamma_data(d, *g);
  return write_dump(d);
}

int NetLogScnDitherData(const SCN_DITHER_DATA* p) {
  if (!p) return 0;
  Dump d;
  d.text("[[SCN_DITHER_DATA]]\n");
  dither_data(d, *p);
  return write_dump(d);
}

int NetLogWsaData(const ws::WSADATA* w) {
  // This dump has its own switch and goes straight to write_text; through write_dump it would also
  // need the Interface switch.
  if (!w || !gate("NetworkCtlLog", "WSAData")) return 0;
  Dump d;
  d.text("[[WSADATA]]\n");
  // Hex keeps the two version bytes apart: Winsock 2.2 prints as 0x202, the major version in the
  // low byte.
  d.field("wVersion", fmt("0x%x", w->wVersion));
  d.field("wHighVersion", fmt("0x%x", w->wHighVersion));
  d.field("szDescription", bounded(w->szDescription, sizeof w->szDescription));
  d.field("szSystemStatus", bounded(w->szSystemStatus, sizeof w->szSystemStatus));
  d.number("iMaxSockets", w->iMaxSockets);
  d.field("iMaxUdpDg", fmt("0x%x", w->iMaxUdpDg));
  return write_text(d.str());
}

// Saves image bytes to a file of their own beside the log and notes path and size in the log.
// Kinds 1 to 7 rewrite their file on each call, so it holds the latest image only. Other kinds
// append to NonCompress.bin, which lets successive blocks build up in one file.
int NetLogImage(const void* bytes, int length, int kind) {
  if (!gate("NetworkCtlLog", "Image")) return 0;
  static const char* const names[] = {"\\NonCompress.bin", "\\MH.bin",           "\\MR.bin",
                                      "\\MMR.bin",         "\\JPEG.jpg",         "\\AddTiffHead.tif",
                                      "\\DeCompress.bin",  "\\JPEGCut.bin"};
  const bool fresh = kind >= 1 && kind <= 7;
  // The fallback to 0 also keeps the index inside the table: kind 9 is not fresh, so it selects
  // the first name.
  const std::string path = std::string(state().folder) + names[fresh ? kind : 0];
  std::FILE* f = w32::HostFopen(path, fresh ? "wb" : "ab");
  if (!f) return 0;
  // With no bytes the file is still created, or emptied for a fresh kind, and the log entry is
  // still written.
  if (bytes && length > 0) std::fwrite(bytes, 1, static_cast<std::size_t>(length), f);
  std::fclose(f);
  return write_text("[[Image]]\n" + fmt("\t %s  ImageSize = 0x%08x = %d \n\n", path.c_str(),
                                        static_cast<unsigned>(length), length));
}
