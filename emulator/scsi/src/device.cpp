// An emulated document scanner answering its commands.

#include "device.h"

#include "emuscsi/bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

namespace emuscsi::detail {
namespace {

// Cuts or blank-fills s to exactly n characters, so fields joined one after another land at fixed
// offsets: "AB" with n = 4 gives "AB" and two blanks.
std::string padded(const std::string& s, std::size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// The ordered matrix of n x n (n a power of two), values 0 to n * n - 1.
int bayer(int n, int r, int c) {
  if (n == 1) return 0;
  static constexpr int k2[2][2] = {{0, 2}, {3, 1}};
  // The position inside a quadrant gives the coarse digit and the quadrant itself the fine one,
  // which keeps neighbouring values far apart. For n = 4, row 1, column 2: bayer(2, 1, 0) is 3 and
  // the quadrant adds k2[0][1] = 2, so the value is 4 * 3 + 2 = 14.
  return 4 * bayer(n / 2, r % (n / 2), c % (n / 2)) + k2[r / (n / 2)][c / (n / 2)];
}

// Builds a table in the form SEND takes it: the id, the number of grey bits, then 256 levels.
// SpecOf applies a table only when it has these 258 bytes and 8 in byte 1.
Bytes default_gamma(int id) {
  Bytes b{static_cast<std::uint8_t>(id), 8};
  for (int i = 0; i < 256; ++i) {
    int v = i;
    switch (id) {
      // Level 128 becomes 128 * 128 / 255 = 64, while 0 and 255 stay where they are.
      case 1: v = i * i / 255; break;  // darker mid-tones
      case 2: {                          // lighter mid-tones: the integer square root of i * 255
        int r = 0;
        while ((r + 1) * (r + 1) <= i * 255) ++r;
        // Level 128 becomes 180: 180 * 180 = 32400 still fits under 128 * 255 = 32640, and 181 *
        // 181 = 32761 does not.
        v = r;
        break;
      }
      // 3: the table the controller's preview scans with: the page as it is.
      default: break;
    }
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

// Pattern id k (1 to 10): an ordered matrix of 4, 8 or 2 rows and columns,
// turned by the id, as thresholds from 1 to 255.
Bytes default_dither(int id) {
  // Id 1 gives 2 << 1 = 4, id 2 gives 8 and id 3 gives 2, and so on round.
  const int n = 2 << (id % 3);
  Bytes b{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n)};
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      // Shifting the rows by the id makes ids that share a matrix size start at different rows.
      const int v = bayer(n, (r + id) % n, c);
      // This is (v + 1) * 255 / (n * n), so no threshold is 0: for n = 2 the lowest is 63 and the
      // highest 255, for n = 8 the lowest is 3.
      b.push_back(static_cast<std::uint8_t>((v * 255 + 255) / (n * n)));
    }
  return b;
}

// An answer of data for a transfer of length bytes: cut to the length, or,
// when there is less, the data with CHECK CONDITION: no sense, incorrect
// length, end of data, and the residual in the information field.
Outcome answer(Bytes data, std::uint32_t length) {
  if (data.size() >= length) {
    data.resize(length);
    return Good(std::move(data));
  }
  Outcome o;
  o.status = 2;
  Sense s;
  s.key = kNoSense | kIncorrectLengthBit;
  s.asc = 0x00;
  s.ascq = 0x05;
  // The residual is what was asked for and not delivered: 19 bytes for a transfer of 32 leave 13.
  s.info = length - static_cast<std::uint32_t>(data.size());
  o.sense = s;
  o.data = std::move(data);
  return o;
}

}  // namespace

// Lays the sense out in a buffer of at least 18 bytes and copies out only s.length of them. The
// fixed fields can thus be written without range checks even when the device is to return a
// shortened sense; a length of 0 or less gives no bytes.
Bytes SenseBytes(const Sense& s) {
  Bytes b(static_cast<std::size_t>(std::max(s.length, 0)), 0);
  Bytes full(std::max<std::size_t>(b.size(), 18), 0);
  // The top bit marks the information field as valid, so it is set only when there is a value to
  // put in bytes 3 to 6.
  full[0] = s.info ? 0xF0 : 0x70;
  full[2] = s.key;
  if (s.info) put_be(&full[3], 4, *s.info);
  // The additional length counts the bytes after byte 7, 10 for an 18-byte sense. It comes from
  // the full layout, so a sense cut shorter still announces 10.
  full[7] = static_cast<std::uint8_t>(std::clamp<int>(static_cast<int>(full.size()) - 8, 0, 255));
  full[12] = s.asc;
  full[13] = s.ascq;
  for (std::size_t i = 18; i < full.size(); ++i) full[i] = 0xEE;  // vendor filler
  std::copy_n(full.begin(), b.size(), b.begin());
  return b;
}

Outcome Good(Bytes data) { return Outcome{0, std::move(data), std::nullopt}; }

// Status 2 is CHECK CONDITION. The sense travels inside the outcome; pending_sense is not touched
// here.
Outcome Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Sense s;
  s.key = key;
  s.asc = asc;
  s.ascq = ascq;
  return Outcome{2, {}, s};
}

// PowerOn reads config, so config has to be in place before the body runs.
Device::Device(DeviceConfig c) : config(std::move(c)) { PowerOn(); }

// Rebuilds the working state from config, which stays unchanged, so a second call brings the
// device back to its configured start. A page kept from earlier scans is not dropped: StartPage
// compares keys before it uses one.
void Device::PowerOn() {
  unit_attention = config.power_on_reset;
  pending_sense.reset();
  reserved = false;
  wait_mode = 0;
  mode_pages.clear();
  imprint_text.assign(19, ' ');
  // A working copy, because Match counts down times. fault_seen runs parallel to it by index, so
  // the two must be replaced together.
  faults = config.faults;
  fault_seen.assign(faults.size(), 0);
  gamma.clear();
  for (int id = 0; id < 4; ++id) gamma[id] = default_gamma(id);
  dither.clear();
  for (int id = 1; id <= 10; ++id) dither[id] = default_dither(id);
  windows.clear();
  // Only window 0 exists after power-on. In family 0 the presence of window 1 is what turns duplex
  // on, so none may be added here.
  windows[0] = DefaultWindow();
  windows_set = false;
  read_data = config.read_data;
  vpd = config.vpd;
  stack.assign(config.sheets.begin(), config.sheets.end());
  // With no sheets listed, paper alone decides between an endless supply and an empty feeder.
  // Listed sheets run out unless endless_paper is set.
  endless = config.endless_paper || (config.sheets.empty() && config.paper);
  fed = 0;
  pass_fed.clear();
  turned = false;
  loaded.reset();
  side = 0;
  cover_open = config.cover_open;
  lift_up = config.lift_up;
  jammed = config.jammed;
  scanning = false;
  page.reset();
  jam_pending = false;
}

namespace {

// A fault whose times has reached 0 is spent, while -1 stays in force. A fault that names byte 2
// cannot match a CDB of fewer than three bytes.
bool applies(const Fault& f, const Bytes& cdb) {
  if (f.times == 0 || cdb.empty() || cdb[0] != f.opcode) return false;
  return f.byte2 < 0 || (cdb.size() >= 3 && cdb[2] == f.byte2);
}

}  // namespace

// Picks the fault for a command and uses it up. The first fault that applies wins, and those after
// it do not count the command. The pointer refers into faults, so it does not outlive a PowerOn.
const Fault* Device::Match(const Bytes& cdb) {
  for (std::size_t i = 0; i < faults.size(); ++i) {
    Fault& f = faults[i];
    if (!applies(f, cdb)) continue;
    // Counts the command even when it is let through. With skip = 2 and times = 1 the counter
    // reads 0, 1, 2: two commands pass, the third gets the fault, and later ones find times at 0.
    // A skipping fault leaves the command to the faults after it.
    if (fault_seen[i]++ < f.skip) continue;
    if (f.times > 0) --f.times;
    return &f;
  }
  return nullptr;
}

// Answers what Match would choose for this command now, but leaves skip and times counters alone,
// so it can be asked repeatedly.
const Fault* Device::NextMatch(const Bytes& cdb) const {
  for (std::size_t i = 0; i < faults.size(); ++i)
    if (applies(faults[i], cdb) && fault_seen[i] >= faults[i].skip) return &faults[i];
  return nullptr;
}

Bytes Device::StandardInquiry() const {
  if (config.inquiry) return *config.inquiry;
  // At least 36 bytes are built whatever inquiry_length says, so the 28 bytes of identification
  // fit at offset 8. The cut to the configured length comes last.
  Bytes b(std::max(36, config.inquiry_length), 0);
  b[0] = config.type & 0x1F;
  b[2] = 0x02;  // SCSI-2
  b[3] = 0x02;  // response data format
  // The additional length counts what follows byte 4, which is 31 for 36 bytes.
  b[4] = static_cast<std::uint8_t>(b.size() - 5);
  std::string id = padded(config.vendor, 8) + padded(config.product, 16) + padded(config.revision, 4);
  std::copy(id.begin(), id.end(), b.begin() + 8);
  b.resize(static_cast<std::size_t>(config.inquiry_length));
  return b;
}

// Putting paper in or taking it out starts a new pass, so the record of fed sheets is dropped. A
// sheet already loaded stays where it is.
void Device::SetPaper(bool present) {
  pass_fed.clear();
  turned = false;
  if (present) {
    endless = true;
  } else {
    endless = false;
    stack.clear();
  }
}

// The new stack replaces the old one and ends an endless supply. The count in fed runs on, so
// unnumbered sheets continue the numbering.
void Device::LoadStack(std::vector<Sheet> sheets) {
  stack.assign(sheets.begin(), sheets.end());
  endless = false;
  pass_fed.clear();
  turned = false;
}

// Plays the operator who puts the fed sheets back in, other side up. The last sheet fed comes out
// first: 1, 2, 3 go back as 3, 2, 1. A negative backs keeps them all; otherwise the stack has
// exactly backs sheets: 2 gives 3, 2, and 4 gives 3, 2, 1 and an extra sheet numbered 4 if three
// were fed so far.
void Device::TurnStack(int backs) {
  std::vector<Sheet> over(pass_fed.rbegin(), pass_fed.rend());
  for (Sheet& s : over) s.turned = !s.turned;
  if (backs >= 0) {
    // An extra sheet is one more of the default kind, numbered on.
    for (int n = fed + 1; static_cast<int>(over.size()) < backs; ++n) {
      Sheet extra = config.sheet;
      extra.number = n;
      extra.turned = true;
      over.push_back(extra);
    }
    over.resize(static_cast<std::size_t>(backs));
  }
  stack.assign(over.begin(), over.end());
  // The turned stack is finite even if it was fed before an endless supply was set; otherwise the
  // feeder would hand out default sheets in its place.
  endless = false;
  pass_fed.clear();
  turned = true;
}

void Device::SetFeeder(bool cover, bool lift, bool jam) {
  // Clearing a jam takes the stuck sheet out, so the next page starts on the front of a new one.
  // The test needs the old value of jammed and must come before the assignments.
  if (jammed && !jam) Eject();
  cover_open = cover;
  lift_up = lift;
  jammed = jam;
}

// Byte 2 of mode page 0x26 as last stored by ModeSelect, or -1 when it was not sent or is too
// short. Callers must tell -1 from a real value before they test bits.
int Device::FeederControl() const {
  auto it = mode_pages.find(0x26);
  if (it == mode_pages.end() || it->second.size() < 3) return -1;
  return it->second[2];
}

bool Device::UsesGlass() const {
  switch (config.source) {
    case Source::flatbed: return true;
    case Source::feeder: return false;
    // A device with both sources uses the feeder until the initiator sends page 0x26 with the low
    // seven bits of its control byte at zero.
    case Source::both: return FeederControl() >= 0 && (FeederControl() & 0x7F) == 0;
  }
  return false;
}

// Decides whether a sheet stays loaded for its back after the front has been read; EndPage and
// ObjectPosition depend on it.
bool Device::Duplex() const {
  const int control = FeederControl();
  switch (config.family) {
    case 0: return windows.count(1) != 0 || control == 2;
    case 1:
    case 3: return control == 2;
    // The test for a missing page is needed: -1 has every bit set and would otherwise read as
    // duplex.
    default: return control >= 0 && (control & 0x1C) != 0;
  }
}

// Returns the unit code of mode page 0x03 and stores its divisor, which is raised to at least 1
// because ToPixels divides by it.
int Device::Units(int* divisor) const {
  auto it = mode_pages.find(0x03);
  if (it == mode_pages.end() || it->second.size() < 6) {
    *divisor = 1200;  // 1/1200 inch until the measurement units page says otherwise
    return 0;
  }
  *divisor = std::max<int>(1, static_cast<int>(be(&it->second[4], 2)));
  return it->second[2];
}

// Converts a window measure with the units in force at the time of the call. At 300 dpi, 10200
// units of 1/1200 inch are 2550 pixels; with unit 1 and divisor 10, 254 units are 300 pixels. The
// arithmetic is 64-bit, since a 32-bit value times a resolution can exceed 32 bits. Fractions are
// dropped.
long long Device::ToPixels(std::uint32_t value, int resolution) const {
  int divisor = 1;
  switch (Units(&divisor)) {
    case 0: return static_cast<long long>(value) * resolution / divisor;
    case 1: return static_cast<long long>(value) * resolution * 10 / (254LL * divisor);
    default: return value;  // pixels at the window's resolution
  }
}

// Tells whether the command would feed a sheet that is not there yet, so that it has to wait for
// one. With wait_mode 0 the answer is no, and the command runs into the no-paper check instead.
bool Device::WaitsForPaper(const Bytes& cdb) const {
  if (wait_mode == 0 || PaperPresent() || UsesGlass() || cdb.empty()) return false;
  if (cdb[0] == 0x31) return cdb.size() > 1 && (cdb[1] & 0x07) == 1;
  // The image READ and the width detection (READ 0x81) of a sheet to come.
  if (cdb[0] == 0x28 || cdb[0] == 0x1B)
    return (cdb[0] == 0x1B || (cdb.size() > 2 && (cdb[2] == 0x00 || cdb[2] == 0x81))) && !scanning && !loaded;
  return false;
}

// Runs one command; the CDB must have at least one byte. The order of the checks matters: an
// absent LUN answers without using up the unit attention, and the unit attention is reported
// before the CDB length is looked at. Only READ passes out on, as the place where image data may
// go directly.
Outcome Device::Run(const Command& c, std::uint8_t* out) {
  const Bytes& cdb = c.cdb;
  const std::uint8_t op = cdb[0];
  if (c.lun != 0) {
    if (op == 0x12) {  // INQUIRY of a LUN that is not there: qualifier 3, no device type
      Bytes b(36, 0);
      b[0] = 0x7F;
      return Good(b);
    }
    return Check(kIllegalRequest, 0x25, 0x00);
  }
  // A power-on reset is reported once, to the first command that is not
  // INQUIRY or REQUEST SENSE.
  if (unit_attention && op != 0x12 && op != 0x03) {
    unit_attention = false;
    return Check(kUnitAttention, 0x29, 0x00);
  }
  // Any other command makes the older sense obsolete. REQUEST SENSE is exempt because it is about
  // to return it.
  if (op != 0x03) pending_sense.reset();
  // Opcodes below 0x20 have six-byte CDBs and the others here at least ten. The handlers index up
  // to byte 5 or byte 8 without checks of their own and rely on this test.
  const bool six = op < 0x20;
  if ((six && cdb.size() < 6) || (!six && cdb.size() < 10)) return Check(kIllegalRequest, 0x20, 0x00);
  switch (op) {
    case 0x00:  // TEST UNIT READY
      if (!config.ready) return Check(kNotReady, 0x04, 0x01);
      return Good();
    case 0x03: {  // REQUEST SENSE
      Sense s;
      // A unit attention goes before a stored sense. Reading either one clears both, so a second
      // REQUEST SENSE answers no sense.
      if (unit_attention) {
        unit_attention = false;
        s.key = kUnitAttention;
        s.asc = 0x29;
      } else if (pending_sense) {
        s = *pending_sense;
      } else {
        s.key = kNoSense;
      }
      pending_sense.reset();
      // Here the sense is the data of the command, so it is at least 18 bytes long even if the
      // stored one was set shorter.
      s.length = std::max(s.length, 18);
      return Good(SenseBytes(s));
    }
    case 0x12: return Inquiry(cdb);
    case 0x15: {  // MODE SELECT(6): the list is as long as the command says
      if (cdb[4] != c.data_out.size()) return Check(kIllegalRequest, 0x1A, 0x00);
      return ModeSelect(c.data_out);
    }
    case 0x1A: return ModeSense(cdb);
    case 0x16:  // RESERVE UNIT
      reserved = true;
      return Good();
    case 0x17:  // RELEASE UNIT
      reserved = false;
      return Good();
    case 0x1B: return Scan();
    case 0x24: return SetWindow(cdb, c.data_out);
    case 0x25: return GetWindow(cdb);
    case 0x28: return Read(cdb, out);
    case 0x2A: return Send(cdb, c.data_out);
    case 0x31: return ObjectPosition(cdb);
    case 0x34: return DataBufferStatus(cdb);
    default: return Check(kIllegalRequest, 0x20, 0x00);
  }
}

// ---- Identity ----

Bytes Device::IdentityPage() const {
  const std::size_t n = config.family == 2 ? 20 : config.family == 4 ? 24 : 16;
  Bytes b(n, 0);
  b[0] = config.type & 0x1F;
  b[1] = 0xC0;
  // The page length counts the bytes after the four-byte header: 12, 16 or 20.
  b[3] = static_cast<std::uint8_t>(n - 4);
  b[4] = static_cast<std::uint8_t>(config.adf_id);
  b[5] = static_cast<std::uint8_t>(config.endorser);
  b[6] = 0x01;  // image processing unit
  b[7] = 0x3F;  // compositions 0 to 5
  put_be(&b[8], 2, 0x001F);
  b[12] = static_cast<std::uint8_t>(config.size_recognition);
  // The scan width in pixels at the highest resolution: 3048 tenths of a millimetre at 600 dpi are
  // 7200.
  put_be(&b[14], 2, static_cast<std::uint64_t>(config.max_width) * config.max_x_resolution / 254);
  if (config.family == 4) put_be(&b[20], 4, config.memory_size);
  return b;
}

Bytes Device::ResolutionPage() const {
  Bytes b(30, 0);
  b[0] = config.type & 0x1F;
  b[1] = 0xF0;
  b[3] = 26;
  put_be(&b[5], 2, static_cast<std::uint64_t>(config.basic_x_resolution));
  put_be(&b[7], 2, static_cast<std::uint64_t>(config.basic_y_resolution));
  b[9] = 0x11;  // steps of 1 dpi
  put_be(&b[10], 2, static_cast<std::uint64_t>(config.max_x_resolution));
  put_be(&b[12], 2, static_cast<std::uint64_t>(config.max_y_resolution));
  put_be(&b[14], 2, static_cast<std::uint64_t>(config.min_x_resolution));
  put_be(&b[16], 2, static_cast<std::uint64_t>(config.min_y_resolution));
  // The scan area in pixels at the basic resolution: 3048 by 4318 at 300 dpi gives 3600 by 5100.
  put_be(&b[20], 4, static_cast<std::uint64_t>(config.max_width) * config.basic_x_resolution / 254);
  put_be(&b[24], 4, static_cast<std::uint64_t>(config.max_length) * config.basic_y_resolution / 254);
  return b;
}

Outcome Device::Inquiry(const Bytes& cdb) {
  const std::uint8_t allocation = cdb[4];
  // INQUIRY data shorter than the allocation length is a good answer, unlike the short transfers
  // that answer() reports with CHECK CONDITION.
  auto cut = [&](Bytes b) {
    if (b.size() > allocation) b.resize(allocation);
    return Good(std::move(b));
  };
  if (!(cdb[1] & 0x01)) {
    if (cdb[2] != 0) return Check(kIllegalRequest, 0x24, 0x00);
    return cut(StandardInquiry());
  }
  // A copy, so the pages built below serve this one answer and do not enter vpd.
  std::map<std::uint8_t, Bytes> pages = vpd;

  if ((config.type & 0x1F) == 6) {
    // try_emplace leaves an existing entry alone, so a page given in the configuration replaces
    // the built one.
    pages.try_emplace(0xC0, IdentityPage());
    pages.try_emplace(0xF0, ResolutionPage());
  }
  const std::uint8_t page = cdb[2];
  if (page == 0x00) {
    Bytes b{static_cast<std::uint8_t>(config.type & 0x1F), 0x00, 0x00, 0x00};
    // The map is ordered, so the codes come out ascending. With only 0xC0 and 0xF0 the list has 6
    // bytes and its length byte says 2.
    for (const auto& [p, bytes] : pages) b.push_back(p);
    b[3] = static_cast<std::uint8_t>(b.size() - 4);
    return cut(b);
  }
  auto it = pages.find(page);
  if (it == pages.end()) return Check(kIllegalRequest, 0x24, 0x00);
  return cut(it->second);
}

// ---- Mode pages ----

Outcome Device::ModeSelect(const Bytes& p) {
  if (p.size() < 4) return Good();
  std::size_t at = 4 + p[3];  // skip the block descriptors
  while (at + 2 <= p.size()) {
    std::uint8_t code = p[at] & 0x3F;
    std::size_t len = p[at + 1];
    if (at + 2 + len > p.size()) return Check(kIllegalRequest, 0x1A, 0x00);
    Bytes page(p.begin() + static_cast<std::ptrdiff_t>(at), p.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
    // Two pages can set the wait for paper: 0x2B by its byte 2, and in families 1 and 3 also 0x26
    // by bit 1 of its byte 3. When a list holds both, the later one counts. The length tests keep
    // the index inside the page.
    if (code == 0x2B && len >= 1) wait_mode = page[2];
    if (code == 0x26 && len >= 2 && (config.family == 1 || config.family == 3)) wait_mode = (page[3] >> 1) & 1;
    // Moves the page away, so everything read from it must come before.
    mode_pages[code] = std::move(page);
    at += 2 + len;
  }
  return Good();
}

// Answers a page as the initiator last sent it. A page that was not sent is refused, except the
// service page, which is built from the configuration.
Outcome Device::ModeSense(const Bytes& cdb) {
  const std::uint8_t code = cdb[2] & 0x3F;
  Bytes page;
  if (auto it = mode_pages.find(code); it != mode_pages.end()) {
    page = it->second;
  } else if (code == 0x3E) {  // the service page
    page = {0x3E, 6, static_cast<std::uint8_t>(config.service_value), 0, 0, 0, 0, 0};
  } else {
    return Check(kIllegalRequest, 0x24, 0x00);
  }
  // The length byte does not count itself: an 8-byte page after the 4-byte header makes 12 bytes,
  // announced as 11.
  Bytes b{static_cast<std::uint8_t>(3 + page.size()), 0, 0, 0};
  b.insert(b.end(), page.begin(), page.end());
  if (b.size() > cdb[4]) b.resize(cdb[4]);
  return Good(b);
}

// ---- Paper ----

std::optional<Outcome> Device::FeederCondition() const {
  if (cover_open) return Check(kNotReady, 0x89, 0x00);
  if (lift_up) return Check(kNotReady, 0x89, 0x01);
  if (jammed) return Check(kMediumError, 0x89, 0x02);
  return std::nullopt;
}

void Device::Eject() {
  loaded.reset();
  side = 0;
}

// Type 0 unloads and type 1 loads; other types, and a load while the glass is in use, succeed
// without effect.
Outcome Device::ObjectPosition(const Bytes& cdb) {
  const int type = cdb[1] & 0x07;
  if (type == 0) {  // unload
    scanning = false;
    Eject();
    return Good();
  }
  if (type != 1 || UsesGlass()) return Good();
  if (auto bad = FeederCondition()) return *bad;
  // A one-pass duplex feeder holds the sheet whose back is still to be read:
  // loading positions that sheet again instead of feeding the next one.
  if (loaded && side == 1 && Duplex() && !scanning) return Good();
  if (!PaperPresent()) return Check(kNotReady, 0x3A, 0x00);
  // A load during a page abandons the page and its sheet before the next sheet is fed.
  scanning = false;
  Eject();
  if (endless) {
    loaded = config.sheet;
  } else {
    loaded = stack.front();
    stack.pop_front();
  }
  ++fed;
  // An unnumbered sheet takes its place in the feeding order. This has to come before the copy
  // into pass_fed, so that a turned sheet keeps the number of its front.
  if (loaded->number == 0) loaded->number = fed;
  if (!endless) pass_fed.push_back(*loaded);
  return Good();
}

// Finds the sheet whose size is to be reported without feeding it. Empty means there is nothing to
// measure.
std::optional<Sheet> Device::SheetToMeasure() const {
  if (UsesGlass()) return config.glass;
  if (loaded) return loaded;
  if (!stack.empty()) return stack.front();
  if (endless) return config.sheet;
  return std::nullopt;
}

// Bit 0 means no paper. An open cover is 0x02 in family 0 but 0x04 in the others, where 0x02 is
// the lifted unit. Family 2 with the cover open and no sheet anywhere answers 0x01 | 0x04 | 0x08 =
// 0x0D.
Bytes Device::FeederStatus() const {
  std::uint8_t s = PaperPresent() ? 0x00 : 0x01;
  if (config.family == 0) {
    if (cover_open) s |= 0x02;
  } else {
    if (lift_up) s |= 0x02;
    if (cover_open) s |= 0x04;
    if (config.family == 2 || config.family == 4) {
      if (!loaded) s |= 0x08;  // no sheet at the registration position
      if (jammed) s |= 0x10;
    }
  }
  return Bytes{s};
}

Bytes Device::PaperSizeData() const {
  // There must be a sheet to measure; Read checks this before it calls.
  const Sheet sheet = *SheetToMeasure();
  // Window 0 can be missing when the last SET WINDOW defined only window 1; the default window
  // then supplies the resolution.
  const WindowDescriptor& w = windows.count(0) ? windows.at(0) : DefaultWindow();
  const int xres = static_cast<int>(be(&w[2], 2));
  // Sheets run centred in the feeder: a width of 2100 in 3048 leaves 474 on the left. At 300 dpi
  // the answer is offset 559 and width 2480.
  const int left = UsesGlass() ? 0 : std::max(0, (config.max_width - sheet.width) / 2);
  Bytes b(config.family == 2 || config.family == 4 ? 18 : 8, 0);
  put_be(&b[0], 4, static_cast<std::uint64_t>(left) * static_cast<std::uint64_t>(xres) / 254);
  put_be(&b[4], 4, static_cast<std::uint64_t>(sheet.width) * static_cast<std::uint64_t>(xres) / 254);
  if (b.size() > 8) b[8] = sheet.width > config.max_width ? 0x80 : SizeCodeOf(sheet.width, sheet.length);
  return b;
}

// ---- Windows ----

WindowDescriptor Device::DefaultWindow() const {
  WindowDescriptor w{};
  // The vendor part keeps a pattern of its own, so what an initiator leaves
  // alone can be told from what it wrote.
  for (std::size_t i = 40; i < w.size(); ++i) w[i] = static_cast<std::uint8_t>(0xA0 + i);
  put_be(&w[2], 2, static_cast<std::uint64_t>(config.basic_x_resolution));
  put_be(&w[4], 2, static_cast<std::uint64_t>(config.basic_y_resolution));
  // Geometry in the power-on unit, 1/1200 inch: the whole scan area.
  put_be(&w[14], 4, static_cast<std::uint64_t>(config.max_width) * 1200 / 254);
  // 4318 tenths of a millimetre are 20400 units of 1/1200 inch.
  put_be(&w[18], 4, static_cast<std::uint64_t>(config.max_length) * 1200 / 254);
  w[25] = 2;  // grey
  w[26] = 8;
  w[27] = 2;
  w[28] = 1;
  w[29] = 3;
  w[31] = 7;
  return w;
}

// Checks every descriptor before anything changes, so a refused command leaves the earlier windows
// in force. Descriptors are stored as sent; the conversion to pixels here serves only the checks,
// and SpecOf repeats it with the units valid when the page starts.
Outcome Device::SetWindow(const Bytes& cdb, const Bytes& data) {
  const std::uint32_t length = be(&cdb[6], 3);
  if (length != data.size()) return Check(kIllegalRequest, 0x1A, 0x00);
  if (data.size() < 8) return Check(kIllegalRequest, 0x1A, 0x00);
  const std::uint32_t total = be(&data[6], 2);
  if (total == 0 || total % 320 != 0 || 8 + total > data.size()) return Check(kIllegalRequest, 0x26, 0x00);
  std::map<int, WindowDescriptor> defined;
  for (std::uint32_t at = 8; at + 320 <= 8 + total; at += 320) {
    WindowDescriptor w;
    std::copy_n(data.begin() + at, 320, w.begin());
    const int id = w[0];
    // Window 1 is accepted only in family 0, and a window may appear once in a list.
    if (id > (config.family == 0 ? 1 : 0) || defined.count(id)) return Check(kIllegalRequest, 0x26, 0x00);
    const int xres = static_cast<int>(be(&w[2], 2)), yres = static_cast<int>(be(&w[4], 2));
    if (xres == 0 || yres == 0 || xres > 9600 || yres > 9600) return Check(kIllegalRequest, 0x26, 0x00);
    const long long x = ToPixels(be(&w[6], 4), xres), y = ToPixels(be(&w[10], 4), yres);
    const long long width = ToPixels(be(&w[14], 4), xres), lines = ToPixels(be(&w[18], 4), yres);
    // Two pixels of slack absorb rounding between units: 3048 at 300 dpi allows 3602 pixels.
    const long long area_w = static_cast<long long>(config.max_width) * xres / 254 + 2;
    const long long area_l = static_cast<long long>(config.max_length) * yres / 254 + 2;
    if (width <= 0 || lines <= 0 || x + width > area_w || y + lines > area_l) return Check(kIllegalRequest, 0x26, 0x00);
    defined[id] = w;
  }
  // The whole set is replaced, so a window missing from the list is gone, and with window 1 its
  // effect on duplex. At least one window is left, which users of windows.begin() rely on.
  windows = std::move(defined);
  windows_set = true;
  if (scanning) {  // a new window ends the page in progress, and the sheet with it
    scanning = false;
    if (!UsesGlass()) Eject();
  }
  return Good();
}

Outcome Device::GetWindow(const Bytes& cdb) {
  const int id = cdb[5];
  auto it = windows.find(id);
  if (it == windows.end()) return Check(kIllegalRequest, 0x24, 0x00);
  Bytes b(8 + 320, 0);
  put_be(&b[6], 2, 320);
  std::copy(it->second.begin(), it->second.end(), b.begin() + 8);
  const std::uint32_t length = be(&cdb[6], 3);
  // A shorter allocation cuts the answer; a longer one is no error.
  if (b.size() > length) b.resize(length);
  return Good(b);
}

ScanSpec Device::SpecOf(const WindowDescriptor& w) const {
  ScanSpec s;
  s.x_resolution = static_cast<int>(be(&w[2], 2));
  s.y_resolution = static_cast<int>(be(&w[4], 2));
  s.x_offset = static_cast<int>(ToPixels(be(&w[6], 4), s.x_resolution));
  s.y_offset = static_cast<int>(ToPixels(be(&w[10], 4), s.y_resolution));
  s.width = static_cast<int>(ToPixels(be(&w[14], 4), s.x_resolution));
  s.length = static_cast<int>(ToPixels(be(&w[18], 4), s.y_resolution));
  s.composition = w[25];
  s.threshold = w[23];
  s.brightness = w[22];
  s.contrast = w[24];
  s.halftone = w[27] == 3 ? 3 : 2;
  // An id without a stored pattern leaves the pattern of the spec as constructed. The first two
  // bytes are rows and columns, the thresholds follow.
  if (auto it = dither.find(w[28]); it != dither.end() && it->second.size() >= 2) {
    s.pattern_rows = it->second[0];
    s.pattern_columns = it->second[1];
    s.pattern.assign(it->second.begin() + 2, it->second.end());
  }
  // The reverse bit of byte 29 counts only for these four compositions; for others it is ignored.
  const bool bilevel = s.composition == 0 || s.composition == 1 || s.composition == 3 || s.composition == 4;
  s.reverse = bilevel && (w[29] & 0x80);
  s.mirror = (w[31] & 0x80) != 0;
  // Only an 8-bit table is applied. The default window has 0xA0 + 42 = 0xCA in this byte, which
  // selects table 10; PowerOn makes only 0 to 3, so no gamma applies until the initiator chooses
  // or sends a table.
  if (auto it = gamma.find(w[42] & 0x0F); it != gamma.end() && it->second.size() == 258 && it->second[1] == 8)
    s.gamma.assign(it->second.begin() + 2, it->second.end());
  return s;
}

// ---- Image data ----

std::optional<Outcome> Device::StartPage() {
  // Prepares the transfer of the next page for both SCAN and the first image READ. It feeds a
  // sheet itself when none is loaded, picks window and side, and sets scanning only after every
  // check has passed.
  if (auto bad = FeederCondition()) return bad;
  Sheet sheet;
  Placement where;
  where.black_background = config.black_background;
  if (UsesGlass()) {
    sheet = config.glass;
    // A fixed number for the glass: a document scanned again gives the same key, so its page can
    // be kept.
    if (sheet.number == 0) sheet.number = 1;
  } else {
    if (!loaded) {
      if (!PaperPresent()) return Check(kNotReady, 0x3A, 0x00);
      if (endless) {
        loaded = config.sheet;
      } else {
        loaded = stack.front();
        stack.pop_front();
      }
      ++fed;
      if (loaded->number == 0) loaded->number = fed;
      if (!endless) pass_fed.push_back(*loaded);
      side = 0;
    }
    sheet = *loaded;
    where.left = (config.max_width - sheet.width) / 2;
    where.ends_with_sheet = true;
    where.back = (side == 1) != sheet.turned;
  }
  // The back uses window 1 if there is one; otherwise the lowest-numbered window serves both
  // sides.
  const WindowDescriptor& w = where.back && windows.count(1) ? windows.at(1) : windows.begin()->second;
  const ScanSpec spec = SpecOf(w);
  std::ostringstream key;
  key << sheet.width << ' ' << sheet.length << ' ' << static_cast<int>(sheet.content) << ' ' << sheet.picture << ' '
      << sheet.picture_dpi << ' ' << sheet.skew << ' ' << sheet.number << '|' << where.left << ' '
      << where.ends_with_sheet << where.black_background << where.back << '|';
  key.write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
  // The window bytes alone do not fix the image. The units may have changed since, so the
  // converted geometry goes in, and SEND can replace a table under the same id, so the pattern and
  // gamma contents do too.
  key << '|' << spec.x_offset << ' ' << spec.y_offset << ' ' << spec.width << ' ' << spec.length << '|';
  key.write(reinterpret_cast<const char*>(spec.pattern.data()), static_cast<std::streamsize>(spec.pattern.size()));
  key.write(reinterpret_cast<const char*>(spec.gamma.data()), static_cast<std::streamsize>(spec.gamma.size()));
  // A page is rendered as it is read, into the initiator's memory. The same
  // sheet scanned the same way gives the same bytes: scanned twice running,
  // its page is kept whole and copied from then on.
  std::string made_of = key.str();
  if (kept_ && kept_key_ != made_of) kept_.reset();
  // The first scan is rendered piece by piece, the second with the same key renders the page
  // whole, and the third copies it. A different key in between drops the kept page.
  if (!kept_ && made_of == last_key_) {
    kept_ = std::make_shared<const Page>(RenderPage(sheet, where, spec));
    kept_key_ = made_of;
  }
  last_key_ = std::move(made_of);
  page.emplace();
  if (kept_)
    page->kept = kept_;
  else
    page->rendered = std::make_unique<PageRenderer>(sheet, where, spec);
  // Saved by value, so LastPage can still render this page after the sheet is gone or the windows
  // have changed. last_page_ becomes null for a page rendered piecewise, which keeps an older page
  // from being returned.
  last_source_ = PageSource{sheet, where, spec};
  last_page_ = kept_;
  scanning = true;
  // A sheet jams on its front only; ReadImage raises the jam halfway through the page.
  jam_pending = sheet.jam && !UsesGlass() && !where.back;
  return std::nullopt;
}

// Delivers the next n bytes of the page. The caller must keep n within size() - sent, as ReadImage
// does, because nothing is checked here.
void PageTransfer::Read(std::uint8_t* out, std::size_t n) {
  if (kept)
    std::memcpy(out, kept->data.data() + sent, n);
  else
    rendered->Read(out, n);
  sent += n;
}

// Renders the most recently started page only when it is asked for and keeps the result for later
// calls. Null until a page has been started.
std::shared_ptr<const Page> Device::LastPage() {
  if (!last_page_ && last_source_)
    last_page_ = std::make_shared<const Page>(RenderPage(last_source_->sheet, last_source_->where, last_source_->spec));
  return last_page_;
}

void Device::EndPage() {
  scanning = false;
  page.reset();
  if (UsesGlass()) return;
  // After a front in duplex the sheet stays loaded with side = 1, so the next StartPage reads its
  // back instead of feeding. After the back, or in simplex, the sheet leaves.
  if (Duplex() && side == 0) {
    side = 1;
  } else {
    Eject();
  }
}

Outcome Device::ReadImage(std::uint32_t length, std::uint8_t* out) {
  // A zero-length READ must not start a page, since that would feed a sheet.
  if (length == 0) return Good();
  if (!scanning) {
    if (auto bad = StartPage()) return *bad;
  }
  const std::size_t size = page->size();
  // Checked before each transfer, so the jam appears at the first READ that finds half the page
  // sent. With 1000 bytes read 400 at a time, the READs at 0 and 400 succeed and the one at 800
  // fails. The sheet stays loaded until SetFeeder clears the jam.
  if (jam_pending && page->sent >= size / 2) {
    jam_pending = false;
    jammed = true;
    scanning = false;
    return Check(kMediumError, 0x89, 0x02);
  }
  const std::size_t n = std::min<std::size_t>(length, size - page->sent);
  Outcome o;
  // With out given, the bytes go straight to the caller's memory and only their count is reported;
  // otherwise they travel in the outcome.
  if (out) {
    if (n) page->Read(out, n);
    o.written = static_cast<std::uint32_t>(n);
  } else {
    o.data.resize(n);
    if (n) page->Read(o.data.data(), n);
  }
  if (n == length) {
    // A READ that ends exactly with the page succeeds without end-of-data sense, and the next READ
    // already starts a new page.
    if (page->sent == size) EndPage();
    return o;
  }
  // The page ended within this transfer: what there was, and the residual.
  EndPage();
  o.status = 2;
  Sense s;
  s.key = static_cast<std::uint8_t>(kNoSense | kIncorrectLengthBit | (config.end_of_medium ? kEndOfMediumBit : 0));
  s.asc = 0x00;
  s.ascq = config.end_of_medium ? 0x02 : 0x05;
  // With 600 bytes left and 1000 asked for, 600 are delivered and 400 reported.
  s.info = static_cast<std::uint32_t>(length - n);
  o.sense = s;
  return o;
}

// Starts a page without transferring data; the READs that follow continue it. A SCAN during a page
// changes nothing.
Outcome Device::Scan() {
  if (scanning) return Good();
  if (auto bad = StartPage()) return *bad;
  return Good();
}

Outcome Device::Read(const Bytes& cdb, std::uint8_t* out) {
  const std::uint8_t type = cdb[2];
  const int qualifier = static_cast<int>(be(&cdb[4], 2));
  const std::uint32_t length = be(&cdb[6], 3);
  // Stored answers go before the device's own, the exact qualifier before the entry for any
  // qualifier. What SEND stores under 0x85 and 0x93 is also found here.
  for (auto key : {std::pair<int, int>{type, qualifier}, std::pair<int, int>{type, -1}})
    if (auto it = read_data.find(key); it != read_data.end()) return answer(it->second, length);
  switch (type) {
    case 0x00: return ReadImage(length, out);
    case 0x02:
    case 0x03: {
      const auto& store = type == 0x02 ? dither : gamma;
      auto it = store.find(qualifier);
      if (it == store.end()) return Check(kIllegalRequest, 0x24, 0x00);
      return answer(it->second, length);
    }
    case 0x80: return answer(imprint_text, length);  // the imprinter text

    case 0x81:  // the detected paper: offset and width, or the size code
    case 0x84: {  // the detected length
      // Also protects the two uses of the sheet below, which dereference the result unchecked.
      if (!SheetToMeasure()) return Check(kNotReady, 0x3A, 0x00);
      if (type == 0x81) return answer(PaperSizeData(), length);
      const WindowDescriptor& w = windows.begin()->second;
      Bytes b(4, 0);
      // The length in lines at the resolution of the first window: 2970 at 300 dpi gives 3507.
      put_be(&b[0], 4, static_cast<std::uint64_t>(SheetToMeasure()->length) * be(&w[4], 2) / 254);
      return answer(b, length);
    }
    case 0x86:  // the feeder status
      if (jammed && config.jam_status_check) return Check(kMediumError, 0x89, 0x02);
      return answer(FeederStatus(), length);
    default: return Check(kIllegalRequest, 0x24, 0x00);
  }
}

Outcome Device::Send(const Bytes& cdb, const Bytes& data) {
  const std::uint8_t type = cdb[2];
  const int qualifier = static_cast<int>(be(&cdb[4], 2));
  const std::uint32_t length = be(&cdb[6], 3);
  if (length != data.size()) return Check(kIllegalRequest, 0x1A, 0x00);
  switch (type) {
    case 0x80:  // the imprinter text: a field of 19 characters, the rest blank
      if (data.size() > 19) return Check(kIllegalRequest, 0x26, 0x00);
      imprint_text.assign(19, ' ');
      std::copy(data.begin(), data.end(), imprint_text.begin());
      return Good();

    case 0x02: {  // a dither pattern: rows, columns, thresholds
      if (data.size() < 2) return Check(kIllegalRequest, 0x26, 0x00);
      const std::size_t n = static_cast<std::size_t>(data[0]) * data[1];
      // The size must match the header exactly: an 8 by 8 pattern is 66 bytes, and 16 by 16 is the
      // largest square one.
      if (n > 256 || data.size() != 2 + n) return Check(kIllegalRequest, 0x26, 0x00);
      dither[qualifier] = data;
      return Good();
    }
    case 0x03: {  // a gamma table: id, grey bits, levels
      if (data.size() < 2 || data[1] > 10) return Check(kIllegalRequest, 0x26, 0x00);
      // The grey bits give the number of levels: 8 bits mean 256 levels and 258 bytes in all, 0
      // bits the header alone. Other depths are stored and can be read back, but SpecOf applies
      // only 8.
      const std::size_t n = data[1] ? std::size_t{1} << data[1] : 0;
      if (data.size() != 2 + n) return Check(kIllegalRequest, 0x26, 0x00);
      gamma[qualifier] = data;
      return Good();
    }
    case 0x85:    // the maintenance data
    case 0x93:    // the tuning of automatic separation and binarization, by qualifier
      // What is sent is what the next READ of the type and qualifier answers.
      if (data.empty()) return Check(kIllegalRequest, 0x26, 0x00);
      // Read finds this entry before it looks at the type. PowerOn goes back to the configured
      // answers.
      read_data[{type, qualifier}] = data;
      return Good();
    default: return Check(kIllegalRequest, 0x24, 0x00);
  }
}

Outcome Device::DataBufferStatus(const Bytes& cdb) {
  const std::uint32_t allocation = be(&cdb[7], 2);
  Bytes b(12, 0);
  // The length field counts the 9 bytes after itself.
  put_be(&b[0], 3, 9);
  // What is left of the page in progress counts as filled. Both tests are needed, because a load
  // or a jam clears scanning but leaves page in place.
  const std::size_t filled = scanning && page ? page->size() - page->sent : 0;
  put_be(&b[6], 3, 0x100000);  // room in the device's buffer
  // The field has three bytes, so a larger remainder is reported as 0xFFFFFF.
  put_be(&b[9], 3, std::min<std::size_t>(filled, 0xFFFFFF));
  if (b.size() > allocation) b.resize(allocation);
  return Good(b);
}

}  // namespace emuscsi::detail
