// The protocol's forms, readers and writers.

#include "protocol/ui_protocol.h"

#include <win32/paths.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <algorithm>
#include <filesystem>
#include <cstdio>

namespace uiproto {

// FindRequest reaches an entry by subtracting the first message code, so the rows must follow the
// message codes without a gap. A row put in out of place would hand later messages the files of
// their neighbours.
const RequestFiles kRequests[15] = {
    {E2D_CLOSEDIALOGREQUEST, "E2D_CLOSEDIALOGREQUEST", nullptr, "ui_cro.tmp", "ui_crs.tmp"},
    {E2D_SCAN, "E2D_SCAN", nullptr, "ui_sco.tmp", "ui_scs.tmp"},
    {E2D_CANCELSCAN, "E2D_CANCELSCAN", nullptr, "ui_cso.tmp", "ui_css.tmp"},
    {E2D_GETVERSION, "E2D_GETVERSION", nullptr, "ui_gv.tmp", "ui_gvs.tmp"},
    {E2D_SELECTMODE, "E2D_SELECTMODE", nullptr, "ui_smo.tmp", "ui_sms.tmp"},
    {E2D_SCANPREVIEW, "E2D_SCANPREVIEW", nullptr, "ui_pv.tmp", "ui_pvs.tmp"},
    {E2D_ADDMODE, "E2D_ADDMODE", "ui_ami.tmp", "ui_amo.tmp", "ui_ams.tmp"},
    {E2D_DELETEMODE, "E2D_DELETEMODE", "ui_dmi.tmp", "ui_dmo.tmp", "ui_dms.tmp"},
    {E2D_RENAMEMODE, "E2D_RENAMEMODE", "ui_rmi.tmp", "ui_rmo.tmp", "ui_rms.tmp"},
    {E2D_ADDSCANAREA, "E2D_ADDSCANAREA", "ui_aai.tmp", "ui_aao.tmp", "ui_aas.tmp"},
    {E2D_DELETESCANAREA, "E2D_DELETESCANAREA", "ui_dai.tmp", "ui_dao.tmp", "ui_das.tmp"},
    {E2D_RENAMESCANAREA, "E2D_RENAMESCANAREA", "ui_rai.tmp", "ui_rao.tmp", "ui_ras.tmp"},
    {E2D_SELECTSCANNER, "E2D_SELECTSCANNER", "ui_seli.tmp", "ui_selo.tmp", "ui_sels.tmp"},
    {E2D_REFRESHSCANNER, "E2D_REFRESHSCANNER", nullptr, "ui_rfo.tmp", "ui_rfs.tmp"},
    {E2D_GETSCANNERINFO, "E2D_GETSCANNERINFO", nullptr, "ui_gsio.tmp", "ui_gsis.tmp"},
};

// The order carries no meaning, since RemoveStaleFiles walks the whole list. It is kept by hand
// and not derived from kRequests: a new exchange file needs an entry here and a larger array size.
// A size raised without an entry would leave a null pointer for the loop to turn into a name.
const char* const kStaleFiles[42] = {
    "ui_cro.tmp",  "ui_crs.tmp",  "ui_sco.tmp",  "ui_scs.tmp",  "ui_cso.tmp",  "ui_css.tmp",  "ui_gv.tmp",
    "ui_gvs.tmp",  "ui_ui.tmp",   "ui_pv.tmp",   "ui_pvs.tmp",  "ui_pvd.tmp",  "ui_ami.tmp",  "ui_amo.tmp",
    "ui_ams.tmp",  "ui_dmi.tmp",  "ui_dmo.tmp",  "ui_dms.tmp",  "ui_aai.tmp",  "ui_aao.tmp",  "ui_aas.tmp",
    "ui_dai.tmp",  "ui_dao.tmp",  "ui_das.tmp",  "ui_rai.tmp",  "ui_rao.tmp",  "ui_ras.tmp",  "ui_seli.tmp",
    "ui_selo.tmp", "ui_sels.tmp", "ui_pghw.tmp", "ui_eri.tmp",  "ui_ers.tmp",  "ui_gsio.tmp", "ui_gsis.tmp",
    "ui_rfo.tmp",  "ui_rfs.tmp",  "ui_smo.tmp",  "ui_sms.tmp",  "ui_rmi.tmp",  "ui_rmo.tmp",  "ui_rms.tmp",
};

const RequestFiles* FindRequest(UINT message) {
  // Both ends are checked before the subtraction, because UINT is unsigned and a smaller message
  // would wrap to a huge index. For example 0x424 gives index 4, E2D_SELECTMODE, while 0x42F is
  // refused.
  if (message < E2D_CLOSEDIALOGREQUEST || message > E2D_GETSCANNERINFO) return nullptr;
  return &kRequests[message - E2D_CLOSEDIALOGREQUEST];
}

// ---- Paths and files ----------------------------------------------------------

namespace {

// A plain file of this user: the only entry that counts as an answer.
bool own_plain_file(const std::string& host) {
  struct stat st;
  // lstat describes the entry itself, so a link fails S_ISREG even when its target is a plain
  // file. A missing name fails at lstat, and a file of another owner fails the comparison with the
  // effective user.
  return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes whatever the name is (a folder with all it holds), following no
// link; true when nothing of the name is left.
bool remove_entry(const std::string& host) {
  struct stat st;
  // A name that is already absent counts as removed, so a caller may remove the same name twice
  // and get true both times.
  if (::lstat(host.c_str(), &st) != 0) return true;
  // unlink does not remove a folder, so folders take their own path. A link to a folder is not
  // S_ISDIR under lstat; it goes to unlink, which removes the link and leaves its target.
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    // With an error_code a failed removal is reported in ec instead of thrown. ec is not read,
    // because the lstat below decides the answer.
    std::filesystem::remove_all(host, ec);  // links inside go as links
  } else {
    ::unlink(host.c_str());
  }
  // The result comes from a fresh look at the name, not from what the removal calls returned.
  return ::lstat(host.c_str(), &st) != 0;
}

}  // namespace

std::string KestoPath(std::string_view tail) {
  char windows[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  // On success the answer is the length without the terminator; 0 means failure, and a value of
  // the buffer size or more means the buffer was too small. In both cases the buffer is emptied,
  // and the path then starts at "\twain_32".
  if (n == 0 || n >= sizeof windows) windows[0] = '\0';
  return std::string(windows) + "\\twain_32\\kesto_v2\\" + std::string(tail);
}

std::string ExchangePath(std::string_view name) { return KestoPath("ui\\" + std::string(name)); }
std::string ProgramPath() { return ExchangePath(kProgramName); }

bool ReadExchange(std::string_view name, std::string* content, bool text) {
  return w32::ReadExchangeFile(ExchangePath(name), content, text) != FALSE;
}

bool WriteExchange(std::string_view name, std::string_view content) {
  return w32::WriteExchangeFile(ExchangePath(name), content) != FALSE;
}

bool TakeExchange(std::string_view name, std::string* content, bool text) {
  // The read comes first, so a file that cannot be read stays in place. True speaks for the read
  // alone.
  if (!ReadExchange(name, content, text)) return false;
  RemoveExchange(name);
  return true;
}

bool ExchangeExists(std::string_view name) { return own_plain_file(w32::HostPath(ExchangePath(name))); }

bool RemoveExchange(std::string_view name) { return remove_entry(w32::HostPath(ExchangePath(name))); }

int RemoveStaleFiles() {
  int removed = 0;
  for (const char* name : kStaleFiles) {
    std::string host = w32::HostPath(ExchangePath(name));
    struct stat st;
    // remove_entry also answers true for an absent name, so the name must be seen to exist first.
    // Without this check a folder with no stale files would report 42 instead of 0.
    if (::lstat(host.c_str(), &st) == 0 && remove_entry(host)) ++removed;
  }
  return removed;
}

// ---- Numbers ------------------------------------------------------------------

namespace {

// Line feeds and CR are not skipped here, so a number that starts on the second line of a text is
// refused.
std::string_view skip_blanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  return t;
}

// An empty rest passes too. CR and LF are allowed so that the whole content of a file, line end
// included, can be handed to the number readers.
bool only_space(std::string_view t) {
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits into *value, at most max; answers the digits taken (0: none
// or too large).
std::size_t decimal(std::string_view t, std::uint64_t max, std::uint64_t* value) {
  // The sum is 64 bits wide and is compared after every digit. The callers pass a max of at most
  // 0xFFFFFFFF, so v * 10 + 9 cannot overflow before the check stops it. "4294967296" reaches
  // 429496729 after nine digits and exceeds the 32-bit max on the tenth.
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
    if (v > max) return 0;
  }
  *value = v;
  return i;
}

}  // namespace

std::string Hex(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%" PRIx32, value);
  return buf;
}

std::string HexWindow(HWND window) {
  // Only the low 32 bits travel. ParseWindow fills the upper half of a 64-bit handle with zeros,
  // so a handle comes back the same when its upper half was zero.
  return Hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window) & 0xFFFFFFFFu));
}

bool ParseHex(std::string_view text, std::uint32_t* value) {
  text = skip_blanks(text);
  std::uint32_t v = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) break;
    // The test runs on the ninth digit, before the shift would push the first one out. Leading
    // zeros count as digits: "00000010" is 16, but one more zero in front is refused.
    if (i == 8) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  // No digit at all covers an empty text, blanks alone and "g". "0x10" stops after its first 0,
  // and the rest "x10" is not white space; "12 34" fails the same way on its second number.
  if (i == 0 || !only_space(text.substr(i))) return false;
  *value = v;
  return true;
}

bool ParseHexSigned(std::string_view text, std::int32_t* value) {
  std::uint32_t v;
  // The number is read into a local, so *value keeps its old content on a refusal. The cast maps
  // the upper half of the range to negative numbers: ffffffff becomes -1.
  if (!ParseHex(text, &v)) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

bool ParseWindow(std::string_view text, HWND* window) {
  std::uint32_t v;
  // "0" is accepted here and gives a null window, which a command line needs for "no parent".
  // ParseHandshake adds the check that refuses it.
  if (!ParseHex(text, &v)) return false;
  *window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
  return true;
}

bool ParseUnsigned(std::string_view text, std::uint32_t* value) {
  text = skip_blanks(text);
  std::uint64_t v;
  std::size_t n = decimal(text, 0xFFFFFFFFu, &v);
  if (n == 0 || !only_space(text.substr(n))) return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

// ---- Lines --------------------------------------------------------------------

std::vector<std::string> Lines(std::string_view text, std::size_t max_length) {
  std::vector<std::string> lines;
  // Taking the line feed away together with its line ends the loop after a final line feed, so
  // "a\n" gives one line, not a second empty one. An empty line in the middle is kept.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The cut shortens the stored copy alone. The text still advances past the real line feed,
    // which is why the rest of an overlong line never turns up as a line of its own.
    lines.emplace_back(line.substr(0, w32::Utf8FitLength(line, max_length)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string FirstWord(std::string_view line) {
  // Without a blank, end is npos and the whole line is the word. A line that starts with a blank
  // gives an empty word.
  std::size_t end = line.find_first_of(" \t");
  return std::string(line.substr(0, end));
}

// ---- The ScanFrame line -------------------------------------------------------

std::string FrameLine(const ScanFrame& f) {
  // Five signed numbers of up to 11 characters and five unsigned ones of up to 10 make 105; nine
  // blanks, the line feed and the terminator bring the longest line to 116 bytes.
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "%" PRId32 " %" PRIu32 " %" PRId32 " %" PRIu32 " %" PRId32 " %" PRIu32 " %" PRId32 " %" PRIu32
                " %" PRId32 " %" PRIu32 "\n",
                f.nPaperSize, f.nUnit, f.nXOffset, f.nXOffsetFrac, f.nYOffset, f.nYOffsetFrac, f.nWidth,
                f.nWidthFrac, f.nLength, f.nLengthFrac);
  return buf;
}

bool ParseFrameLine(std::string_view line, ScanFrame* frame) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::uint64_t values[10];
  bool negative[10] = {};
  for (int i = 0; i < 10; ++i) {
    // One blank is taken before every number but the first. A second blank would remain in front
    // of the digits, where decimal finds none and the line is refused.
    if (i > 0) {
      if (line.empty() || line.front() != ' ') return false;
      line.remove_prefix(1);
    }
    const bool whole = i % 2 == 0;  // paper size and the whole parts are signed
    if (whole && !line.empty() && line.front() == '-') {
      negative[i] = true;
      line.remove_prefix(1);
    }
    // The limit applies to the digits without the sign, and a negative number may be one larger:
    // "-2147483648" passes, "2147483648" does not.
    const std::uint64_t max = whole ? (negative[i] ? 0x80000000u : 0x7FFFFFFFu) : 0xFFFFFFFFu;
    std::size_t n = decimal(line, max, &values[i]);
    if (n == 0) return false;
    line.remove_prefix(n);
  }
  if (!line.empty()) return false;
  auto whole = [&](int i) {
    // The negation is done in 64 bits because 2147483648, the magnitude of the smallest value,
    // does not fit in a signed 32-bit number.
    return negative[i] ? static_cast<std::int32_t>(-static_cast<std::int64_t>(values[i]))
                       : static_cast<std::int32_t>(values[i]);
  };
  auto frac = [&](int i) { return static_cast<std::uint32_t>(values[i]); };
  *frame = ScanFrame{whole(0), frac(1), whole(2), frac(3), whole(4), frac(5), whole(6), frac(7), whole(8), frac(9)};
  return true;
}

// ---- Outputs of requests --------------------------------------------------------

std::string OutputText(std::int32_t result, const std::vector<std::string>& payload) {
  // Payload lines are written as they are, so a line must not hold a line feed itself: ParseOutput
  // would read it back as two.
  std::string out = Hex(result) + "\n";
  for (const auto& line : payload) out += line + "\n";
  return out;
}

bool ParseOutput(std::string_view content, std::int32_t* result, std::vector<std::string>* payload,
                 std::size_t max_length) {
  std::vector<std::string> lines = Lines(content, max_length);
  if (lines.empty() || !ParseHexSigned(lines[0], result)) return false;
  // A caller that wants the result alone passes null. Otherwise assign replaces whatever the
  // vector held before.
  if (payload) payload->assign(lines.begin() + 1, lines.end());
  return true;
}

std::string PreviewOutputText(std::int32_t result, std::uint32_t size, std::string_view path,
                              const ScanFrame& frame) {
  std::string out = Hex(result) + "\n";
  if (result == 0) out += Hex(size) + "\n" + std::string(path) + "\n" + FrameLine(frame);
  return out;
}

bool ParsePreviewOutput(std::string_view content, PreviewOutput* out) {
  std::int32_t result;
  std::vector<std::string> lines;
  if (!ParseOutput(content, &result, &lines)) return false;
  PreviewOutput p;
  p.result = result;
  if (result == 0) {
    // The count is tested before the indexing: size, path and frame line must all be there. The
    // path is taken unchecked, and p is copied to *out only after everything has passed.
    if (lines.size() < 3 || !ParseHex(lines[0], &p.size) || !ParseFrameLine(lines[2], &p.frame)) return false;
    p.path = lines[1];
  }
  *out = p;
  return true;
}

// ---- Error report -------------------------------------------------------------

std::string EscapeReportText(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // The pair fits whole or not at all. At 511 bytes, 511 + 2 is 513, so the text ends there
      // without half an escape.
      if (out.size() + 2 > kReportEscapedMax) break;
      out += c == '\r' ? "\\r" : "\\n";
      ++i;
      continue;
    }
    // One whole UTF-8 sequence (or a stray byte) at a time.
    std::size_t n = 1;
    auto b = static_cast<unsigned char>(c);
    // The lead byte gives the expected length, for example 0xE2 for three bytes. ASCII and a stray
    // continuation byte stay at one.
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    n = std::min(n, text.size() - i);
    // The first byte that is not of the form 10xxxxxx ends the sequence before itself. E2 82 41
    // stops at k = 2, so two bytes are copied and 41 is looked at next. This also keeps a line
    // feed after a broken sequence from being copied unescaped.
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        n = k;  // a broken sequence: its lead byte alone
        break;
      }
    if (out.size() + n > kReportEscapedMax) break;
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string UnescapeReportText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Testing i + 1 first keeps a backslash at the very end from reading past the text; it falls
    // to the other branch and is kept.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ReportText(std::int32_t code, std::string_view text) { return Hex(code) + "\n" + EscapeReportText(text); }

bool ParseReport(std::string_view content, std::int32_t* code, std::string* text) {
  std::vector<std::string> lines = Lines(content, kReportEscapedMax);
  if (lines.empty() || !ParseHexSigned(lines[0], code)) return false;
  // A report without a second line is still valid and gives an empty text. Lines after the second
  // are ignored.
  std::string line = lines.size() > 1 ? lines[1] : std::string();
  // The bound is applied to the escaped line. Unescaping turns two bytes into one and never
  // lengthens the text, so the result stays within kReportTextMax.
  line.resize(w32::Utf8FitLength(line, kReportTextMax));
  *text = UnescapeReportText(line);
  return true;
}

std::string ReportMessage(std::int32_t code, std::string_view text) {
  return std::to_string(code) + ":\n" + std::string(text);
}

// ---- Start ----------------------------------------------------------------------

std::vector<std::string> CommandArguments(std::string_view program, std::string_view rootProfile, HWND bridge,
                                          HWND parent, std::string_view vendor) {
  // ParseProgramArguments reads these fields by position, so their order here and the indexes
  // there must change together.
  return {std::string(program), std::string(rootProfile), HexWindow(bridge), HexWindow(parent), std::string(vendor)};
}

std::string CommandLine(std::string_view program, std::string_view rootProfile, HWND bridge, HWND parent,
                        std::string_view vendor) {
  std::string line;
  for (const std::string& field : CommandArguments(program, rootProfile, bridge, parent, vendor))
    line += (line.empty() ? "" : " ") + field;
  return line;
}

bool ParseProgramArguments(int argc, const char* const* argv, ProgramArguments* out) {
  // Five counts the program path in argv[0], which is not read.
  if (argc != 5 || !argv) return false;
  ProgramArguments a;
  a.rootProfile = argv[1] ? argv[1] : "";
  a.vendor = argv[4] ? argv[4] : "";
  // A missing window field refuses the whole command line, while a null profile or vendor was
  // turned into an empty text above. Both windows may be "0".
  if (!argv[2] || !argv[3] || !ParseWindow(argv[2], &a.bridge) || !ParseWindow(argv[3], &a.parent)) return false;
  *out = a;
  return true;
}

std::string HandshakeText(HWND frame) { return HexWindow(frame); }

bool ParseHandshake(std::string_view content, HWND* frame) {
  HWND w;
  if (!ParseWindow(content, &w) || w == nullptr) return false;
  *frame = w;
  return true;
}

}  // namespace uiproto
