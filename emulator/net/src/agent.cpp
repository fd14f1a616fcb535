// The emulated devices' SNMP agent (see emunet/agent.h and config.md).

#include "emunet/agent.h"

#include "only_lo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace emunet {

// Keeps a tree of SNMP objects for each emulated device and answers version 1 Get and GetNext
// requests for all of them from one UDP socket. An objects file is parsed into a sorted map from
// identifier to value; a single worker thread then decodes each datagram, looks the identifiers up
// in the map of every device addressed, encodes the answer and queues it with a due time. The same
// thread sends the queue at the top of its next pass, so delays, duplicates and floods need no
// further threads. One mutex guards the devices, which callers may change while the agent runs.
const char* const kEnterprise = "1.3.6.1.4.1.32473";

namespace {

// The maker's objects by name, relative to the enterprise arc.
struct Named {
  const char* name;
  const char* arcs;
};
// The last arc tells the kinds apart: a scalar ends in its instance 0, a table column is listed
// without a row. kestoNetContPrinterName is the exception, a complete instance that ends in 1.
const Named kObjects[] = {
    {"kestoSysName", "3.2.1.1.1.1.0"},
    {"kestoSysVers", "3.2.1.1.1.2.0"},
    {"kestoSysOemID", "3.2.1.1.1.7.0"},
    {"kestoNetContPrinterName", "3.2.1.6.1.1.7.1"},
    {"kestoEngScanFunction", "3.2.1.2.16.21.0"},
    {"kestoEngAdfType", "3.2.1.2.15.1.0"},
    {"kestoEngScanColorType", "3.2.1.2.16.1.0"},
    {"kestoEngScanRecognizeMarker", "3.2.1.2.16.6.0"},
    {"kestoEngScanRecognizePaperSize", "3.2.1.2.16.7.0"},
    {"kestoEngScanMaxWidth", "3.2.1.2.16.8.0"},
    {"kestoEngScanTransparencyUnit", "3.2.1.2.16.10.0"},
    {"kestoEngScanFrameMemorySize", "3.2.1.2.16.11.0"},
    {"kestoEngScanResolutionStep", "3.2.1.2.16.12.0"},
    {"kestoEngScanBasicXResolution", "3.2.1.2.16.19.0"},
    {"kestoEngScanBasicYResolution", "3.2.1.2.16.20.0"},
    {"kestoEngScanMaxXResolution", "3.2.1.2.16.13.0"},
    {"kestoEngScanMaxYResolution", "3.2.1.2.16.15.0"},
    {"kestoEngScanMinXResolution", "3.2.1.2.16.14.0"},
    {"kestoEngScanMinYResolution", "3.2.1.2.16.16.0"},
    {"kestoEngScanMaxPhysicalWidth", "3.2.1.2.16.17.0"},
    {"kestoEngScanMaxPhysicalLength", "3.2.1.2.16.18.0"},
    // Table columns: rows are the column's identifier and the row number.
    {"kestoEngScanImageOperationType", "3.2.1.2.16.5.1.2"},
    {"kestoEngScanColorDepthType", "3.2.1.2.16.2.1.2"},
    {"kestoEngScanFilterType", "3.2.1.2.16.4.1.2"},
    {"kestoEngScanCompressionType", "3.2.1.2.16.3.1.2"},
    {"kestoEngScanCompressionQuality", "3.2.1.2.16.3.1.3"},
    {"kestoEngScanGammaID", "3.2.1.2.16.23.1.3"},
    {"kestoEngScanGammaSize", "3.2.1.2.16.23.1.4"},
    {"kestoEngScanGammaUnitSize", "3.2.1.2.16.23.1.5"},
    {"kestoEngScanGammaData", "3.2.1.2.16.23.1.6"},
    {"kestoEngScanDitherWidth", "3.2.1.2.16.25.1.3"},
    {"kestoEngScanDitherLong", "3.2.1.2.16.25.1.4"},
    {"kestoEngScanDitherData", "3.2.1.2.16.25.1.6"},
    {"kestoEngScanStatSummary", "3.2.1.2.2.18.0"},
    {"kestoEngScanStatCompressBiLevel", "3.2.1.2.2.16.0"},
    {"kestoEngScanStatCompressMultiLevel", "3.2.1.2.2.17.0"},
    {"kestoEngEnergyStatCurrent", "3.2.1.2.17.2.0"},
    {"kestoEngEnergyStatType", "3.2.1.2.17.1.1.2"},
};

// The objects file carries no types, so the name decides: these are stored as text, the other
// names are parsed as integers.
bool is_text_object(const std::string& name) {
  return name == "kestoSysName" || name == "kestoSysVers" || name == "kestoSysOemID" ||
         name == "kestoNetContPrinterName";
}

// An unknown name leaves id empty and gives false. The printer name is excluded because its final
// 1 is already the instance, not a column number.
bool is_column(const std::string& name) {
  Oid id;
  ObjectId(name, &id);
  return !id.empty() && id.back() != 0 && name != "kestoNetContPrinterName";
}

// Takes base by value, so a caller can append different rows to the same column identifier.
Oid child(Oid base, std::initializer_list<std::uint32_t> arcs) {
  for (auto a : arcs) base.push_back(a);
  return base;
}

// Strips '\r' too, so files with CRLF line ends parse the same.
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Base 0 accepts 0x for hexadecimal and a leading 0 for octal: "1, 0x10,,3" gives 1, 16, 3. Empty
// items are dropped without taking a place. Text that is no number throws, and load_objects turns
// that into its error.
std::vector<long long> numbers(const std::string& list) {
  std::vector<long long> out;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    item = trim(item);
    if (!item.empty()) out.push_back(std::stoll(item, nullptr, 0));
  }
  return out;
}

// Bytes are hexadecimal and separated by white space: "0a ff" gives two bytes. A bad digit at the
// start of an item throws, as in numbers.
std::string hex_bytes(const std::string& text) {
  std::string out;
  std::stringstream in(text);
  std::string b;
  while (in >> b) out.push_back(static_cast<char>(std::stoul(b, nullptr, 16)));
  return out;
}

// ---------------------------------------------------------------- BER

void put_length(std::string& out, std::size_t n) {
  // Lengths below 128 fit in one byte; longer ones get a prefix byte whose low bits count the
  // length bytes. 300 (0x012C) becomes 82 01 2C. Two length bytes reach 65535, more than a UDP
  // datagram can carry.
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out.push_back(static_cast<char>(0x81));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(0x82));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  }
}

// The length stands before the content, so nested structures have to be built from the inside out.
std::string tlv(std::uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  put_length(out, content.size());
  return out + content;
}

std::string ber_integer(std::int64_t v) {
  // Two's complement in the fewest bytes.
  std::string bytes;
  for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<char>((v >> (i * 8)) & 0xff));
  std::size_t start = 0;
  // Drops a leading byte only while the next one still carries the same sign bit. 128 stays 00 80,
  // since 80 alone would read as -128; -1 shrinks to ff. Stopping at 7 leaves one byte for zero.
  while (start < 7) {
    const auto b0 = static_cast<std::uint8_t>(bytes[start]);
    const auto b1 = static_cast<std::uint8_t>(bytes[start + 1]);
    if ((b0 == 0x00 && !(b1 & 0x80)) || (b0 == 0xff && (b1 & 0x80))) ++start;
    else break;
  }
  return tlv(0x02, bytes.substr(start));
}

// Each arc is written in base 128 with the high bit set on every byte but its last: 32473 becomes
// 81 FD 59. The first two arcs share one number, 40 * first + second, so 1.3 becomes 2B.
std::string ber_oid(const Oid& oid) {
  std::string c;
  if (oid.size() < 2) return tlv(0x06, std::string(1, '\0'));
  auto put = [&](std::uint32_t v) {
    // 32 bits split into at most five groups of seven. The groups come out lowest first, so the
    // loop below writes them backwards.
    char tmp[5];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>(v & 0x7f);
      v >>= 7;
    } while (v);
    for (int i = n - 1; i >= 0; --i) c.push_back(static_cast<char>(tmp[i] | (i ? 0x80 : 0)));
  };
  put(oid[0] * 40 + oid[1]);
  for (std::size_t i = 2; i < oid.size(); ++i) put(oid[i]);
  return tlv(0x06, c);
}

std::string ber_value(const Value& v) {
  if (v.tag == 0x02) return ber_integer(v.number);
  // NULL, which answer() uses for bindings without a value. The explicit size is needed because
  // the second byte is a NUL.
  if (v.tag == 0x05) return std::string("\x05\x00", 2);
  return tlv(v.tag, v.bytes);
}

// A bounded reader of one TLV at a time.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  // Once a read fails this stays false, and every later read on the same reader fails as well.
  bool ok = true;
  // On success this reader moves past the element and content covers just its inside, so a nested
  // read cannot run beyond its parent. Both point into the caller's buffer, which must outlive
  // them.
  bool read(std::uint8_t* tag, Reader* content) {
    if (!ok || n < 2) return ok = false;
    *tag = p[0];
    std::size_t len = p[1], head = 2;
    if (len & 0x80) {
      const std::size_t k = len & 0x7f;
      // Refuses the indefinite form (no length bytes) and more than two length bytes. The check of
      // n comes before the length bytes are read.
      if (k == 0 || k > 2 || n < 2 + k) return ok = false;
      len = 0;
      for (std::size_t i = 0; i < k; ++i) len = len << 8 | p[2 + i];
      head = 2 + k;
    }
    // head is at most n here, so the subtraction cannot wrap.
    if (len > n - head) return ok = false;
    *content = Reader{p + head, len};
    p += head + len;
    n -= head + len;
    return true;
  }
};

bool read_int(Reader& r, std::int64_t* v) {
  std::uint8_t tag;
  Reader c{nullptr, 0};
  if (!r.read(&tag, &c) || tag != 0x02 || c.n == 0 || c.n > 8) return false;
  // Starting from all ones for a negative number extends the sign: the single byte 80 gives -128,
  // while 00 80 gives 128.
  std::int64_t x = (c.p[0] & 0x80) ? -1 : 0;
  // The shift is done unsigned, because shifting a negative signed value left is undefined before
  // C++20.
  for (std::size_t i = 0; i < c.n; ++i) x = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << 8 | c.p[i]);
  *v = x;
  return true;
}

bool read_oid(Reader& r, Oid* oid) {
  std::uint8_t tag;
  Reader c{nullptr, 0};
  if (!r.read(&tag, &c) || tag != 0x06 || c.n == 0) return false;
  oid->clear();
  std::uint64_t v = 0;
  bool first = true;
  for (std::size_t i = 0; i < c.n; ++i) {
    v = v << 7 | (c.p[i] & 0x7f);
    // Checked after every byte, so v is below 2^32 before each shift and cannot overflow its 64
    // bits.
    if (v > 0xffffffffu) return false;
    if (!(c.p[i] & 0x80)) {
      if (first) {
        // Undoes the sharing of the first two arcs: 43 gives 1.3. From 80 on the first arc is 2
        // and the rest belongs to the second, so 136 gives 2.56.
        oid->push_back(static_cast<std::uint32_t>(v < 80 ? v / 40 : 2));
        oid->push_back(static_cast<std::uint32_t>(v < 80 ? v % 40 : v - 80));
        first = false;
      } else {
        oid->push_back(static_cast<std::uint32_t>(v));
      }
      v = 0;
    } else if (i + 1 == c.n) {
      // The last byte still announces another one, so the identifier is cut short.
      return false;
    }
  }
  return true;
}

struct Request {
  std::int64_t version = 0;
  std::string community;
  std::uint8_t pdu = 0;
  std::int64_t id = 0;
  std::vector<Oid> oids;
};

// Walks the message from the outside in: version, community, then the PDU with its id, two error
// fields and the list of bindings. Version and PDU tag are only recorded here; answer() decides
// whether they are acceptable. On false, out may be partly filled.
bool decode_request(const std::uint8_t* data, std::size_t n, Request* out) {
  Reader all{data, n};
  std::uint8_t tag;
  Reader msg{nullptr, 0};
  if (!all.read(&tag, &msg) || tag != 0x30) return false;
  if (!read_int(msg, &out->version)) return false;
  Reader c{nullptr, 0};
  if (!msg.read(&tag, &c) || tag != 0x04) return false;
  out->community.assign(reinterpret_cast<const char*>(c.p), c.n);
  Reader pdu{nullptr, 0};
  if (!msg.read(&out->pdu, &pdu)) return false;
  // The error fields mean nothing in a request, but must be read to reach the binding list.
  std::int64_t es, ei;
  if (!read_int(pdu, &out->id) || !read_int(pdu, &es) || !read_int(pdu, &ei)) return false;
  Reader list{nullptr, 0};
  if (!pdu.read(&tag, &list) || tag != 0x30) return false;
  while (list.n > 0) {
    Reader vb{nullptr, 0};
    if (!list.read(&tag, &vb) || tag != 0x30) return false;
    Oid oid;
    // The value after the identifier is left unread. vb is a reader of its own, so list already
    // stands at the next binding.
    if (!read_oid(vb, &oid)) return false;
    out->oids.push_back(oid);
  }
  return true;
}

struct Device {
  DeviceConfig config;
  // Vectors compare arc by arc, with a prefix before its extensions. That is the lexicographic
  // order GetNext walks, so the map needs no comparator of its own.
  std::map<Oid, Value> objects;
  int requests = 0;
};


// Fills the objects from the file, then adds the ones a device must have. Works on a device that
// is not yet shared, so it takes no lock; on false the objects may be half loaded and the caller
// drops them.
bool load_objects(Device& d, std::string* error) {
  Oid base;
  ParseOid(kEnterprise, &base);
  if (!d.config.objects_file.empty()) {
    std::ifstream in(d.config.objects_file);
    if (!in) {
      if (error) *error = "cannot read " + d.config.objects_file;
      return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      const auto eq = t.find('=');
      // Lines without '=' are skipped without an error. Only the first '=' splits, so a value may
      // contain more of them.
      if (eq == std::string::npos) continue;
      std::string name = trim(t.substr(0, eq));
      const std::string value = trim(t.substr(eq + 1));
      // Returns false itself, so a caller can report and leave in one statement.
      auto bad = [&](const std::string& why) {
        if (error) *error = d.config.objects_file + ":" + std::to_string(number) + ": " + why;
        return false;
      };
      try {
        // kestoEngScanGamma.N = id,bits,size: bytes; kestoEngScanDither.N = width,length: bytes
        const auto dot = name.find('.');
        // A dot in the name marks a whole table row. "kestoEngScanGamma.2 = 5,8,256: 00 01 ..."
        // sets ID 5, unit size 8 and size 256 in row 2, followed by the data pieces.
        if (dot != std::string::npos) {
          const std::string table = name.substr(0, dot);
          const auto row = static_cast<std::uint32_t>(std::stoul(name.substr(dot + 1)));
          const auto colon = value.find(':');
          if (colon == std::string::npos) return bad("a table row needs ':'");
          const auto head = numbers(value.substr(0, colon));
          const std::string data = hex_bytes(value.substr(colon + 1));
          Oid a, b, c, dcol;
          if (table == "kestoEngScanGamma" && head.size() == 3) {
            ObjectId("kestoEngScanGammaID", &a);
            // The file gives bits before size, while the size column (4) comes before the unit
            // size column (5) in the tree.
            ObjectId("kestoEngScanGammaUnitSize", &b);
            ObjectId("kestoEngScanGammaSize", &c);
            ObjectId("kestoEngScanGammaData", &dcol);
            d.objects[child(a, {row})] = Value::Integer(head[0]);
            d.objects[child(b, {row})] = Value::Integer(head[1]);
            d.objects[child(c, {row})] = Value::Integer(head[2]);
          } else if (table == "kestoEngScanDither" && head.size() == 2) {
            ObjectId("kestoEngScanDitherWidth", &a);
            ObjectId("kestoEngScanDitherLong", &b);
            ObjectId("kestoEngScanDitherData", &dcol);
            d.objects[child(a, {row})] = Value::Integer(head[0]);
            d.objects[child(b, {row})] = Value::Integer(head[1]);
          } else {
            return bad("unknown table " + table);
          }
          // Data is spread over objects numbered from 1 below the row: 256 bytes in pieces of 64
          // become row.1 to row.4. A piece of zero would never advance the loop, so values below 1
          // fall back to 64.
          const std::size_t piece = d.config.piece > 0 ? static_cast<std::size_t>(d.config.piece) : 64;
          std::uint32_t p = 1;
          for (std::size_t off = 0; off < data.size(); off += piece)
            d.objects[child(dcol, {row, p++})] = Value::Text(data.substr(off, piece));
          continue;
        }
        Oid id;
        if (!ObjectId(name, &id)) return bad("unknown object " + name);
        if (is_text_object(name)) {
          d.objects[id] = Value::Text(value);
        } else if (is_column(name)) {
          // A column takes a list, one row for each number, counted from 1: "3,7" sets row 1 to 3
          // and row 2 to 7.
          std::uint32_t r = 1;
          for (long long v : numbers(value)) d.objects[child(id, {r++})] = Value::Integer(v);
        } else {
          d.objects[id] = Value::Integer(std::stoll(value, nullptr, 0));
        }
      } catch (const std::exception&) {
        // The number parsers throw on text that is no number or out of range; this also covers row
        // numbers and hexadecimal data.
        return bad("bad value '" + value + "'");
      }
    }
  }
  Oid id;
  ObjectId("kestoNetContPrinterName", &id);
  // The configured name wins over the one in the objects file; the built name is used only when
  // neither exists.
  if (!d.config.printer_name.empty()) {
    d.objects[id] = Value::Text(d.config.printer_name);
  } else if (!d.objects.count(id)) {
    Oid sys;
    ObjectId("kestoSysName", &sys);
    const std::string model = d.objects.count(sys) ? d.objects[sys].bytes : std::string("scanner");
    d.objects[id] = Value::Text(model + " " + d.config.address);
  }
  ObjectId("kestoEngEnergyStatCurrent", &id);
  // Overwrites a value from the objects file, so the configuration decides the current energy
  // state.
  d.objects[id] = Value::Integer(d.config.energy_row);
  // The energy state types: row n has type n (1 and 3 ready, 2 and 4 saving).
  ObjectId("kestoEngEnergyStatType", &id);
  // Rows the objects file has set are kept; only missing ones are filled in.
  for (std::uint32_t r = 1; r <= 4; ++r)
    if (!d.objects.count(child(id, {r}))) d.objects[child(id, {r})] = Value::Integer(r);
  return true;
}

// The result is in network byte order, like the addresses the socket reports, so the two compare
// directly.
in_addr_t addr_of(const std::string& text) { return inet_addr(text.c_str()); }

}  // namespace

bool ParseOid(const std::string& text, Oid* out) {
  out->clear();
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    std::uint64_t v = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(text[j] - '0');
      // Tested after each digit, so a long run of digits is refused before v can overflow.
      if (v > 0xffffffffu) return false;
      ++j;
    }
    // No digit where an arc should start: a leading dot, two dots in a row, or other text.
    if (j == i) return false;
    out->push_back(static_cast<std::uint32_t>(v));
    if (j == text.size()) break;
    if (text[j] != '.' || j + 1 == text.size()) return false;
    i = j + 1;
  }
  return true;
}

std::string OidText(const Oid& oid) {
  std::string out;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(oid[i]);
  }
  return out;
}

// An unknown name leaves out untouched, which is_column relies on.
bool ObjectId(const std::string& name, Oid* out) {
  for (const Named& n : kObjects)
    if (name == n.name) return ParseOid(std::string(kEnterprise) + "." + n.arcs, out);
  return false;
}

struct Agent::Impl {
  mutable std::mutex mutex;
  std::map<in_addr_t, Device> devices;
  // -1 while the agent is not running; Start and Stop use it to tell.
  int fd = -1;
  std::thread thread;
  // Atomic because the worker reads it without holding the mutex.
  std::atomic<bool> stop{false};

  // A finished answer waiting for its time. The bytes are already encoded, so a later change of
  // the device's objects or faults does not alter it.
  struct Pending {
    std::chrono::steady_clock::time_point due;
    in_addr_t from;
    sockaddr_in to;
    std::string bytes;
  };
  std::vector<Pending> pending;
  struct Flood {
    std::chrono::steady_clock::time_point until;
    in_addr_t from;
    sockaddr_in to;
  };
  std::vector<Flood> floods;

  // The socket is bound to all addresses, so the sender's address is chosen for each datagram by
  // an IP_PKTINFO control message.
  void send_from(in_addr_t from, const sockaddr_in& to, const std::string& bytes) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  }

  // The answer of one device, or empty when it stays silent.
  std::string answer(Device& d, const Request& rq) {
    // Builds the regular answer first and then applies the faults to the encoded bytes: length
    // form, length delta, truncation. In that order they can be combined.
    const Faults& f = d.config.faults;
    if (f.silent) return {};
    if (rq.version != 0) return {};
    if (rq.community != d.config.community) return {};  // v1 agents drop a wrong community
    // 0xA0 is GetRequest, 0xA1 GetNextRequest.
    if (rq.pdu != 0xA0 && rq.pdu != 0xA1) return {};
    int error_status = 0, error_index = 0;
    std::string list;
    std::size_t count = rq.oids.size();
    // Shortens only what is sent; a failed lookup of the dropped binding still sets the error.
    if (f.drop_binding && count > 0) --count;
    std::vector<std::pair<Oid, Value>> binds;
    for (std::size_t i = 0; i < rq.oids.size(); ++i) {
      const Oid& want = rq.oids[i];
      if (rq.pdu == 0xA0) {
        auto it = d.objects.find(want);
        if (it == d.objects.end()) {
          // noSuchName. The first binding that fails sets the index, counted from 1.
          if (!error_status) error_status = 2, error_index = static_cast<int>(i + 1);
          binds.emplace_back(want, Value{0x05, 0, {}});
        } else {
          binds.emplace_back(it->first, it->second);
        }
      } else {
        // Finds the first object strictly after the one asked for, which need not exist itself:
        // asking for a column gives its row 1, asking for row 1 gives row 2.
        auto it = d.objects.upper_bound(want);
        if (it == d.objects.end()) {
          if (!error_status) error_status = 2, error_index = static_cast<int>(i + 1);
          binds.emplace_back(want, Value{0x05, 0, {}});
        } else {
          binds.emplace_back(it->first, it->second);
        }
      }
    }
    if (error_status) {
      // noSuchName: the request's bindings come back unchanged.
      binds.clear();
      for (const Oid& o : rq.oids) binds.emplace_back(o, Value{0x05, 0, {}});
    }
    for (std::size_t i = 0; i < binds.size() && i < count; ++i)
      list += tlv(0x30, ber_oid(binds[i].first) + ber_value(binds[i].second));
    // A scripted error keeps the bindings as they were looked up, and replaces a noSuchName.
    if (f.error_status) error_status = f.error_status, error_index = 1;
    const std::int64_t id = f.wrong_id ? rq.id + 1 : rq.id;
    const std::string pdu = ber_integer(id) + ber_integer(error_status) + ber_integer(error_index) + tlv(0x30, list);
    const std::string community = f.wrong_community ? d.config.community + "x" : d.config.community;
    std::string out = tlv(0x30, ber_integer(0) + tlv(0x04, community) + tlv(static_cast<std::uint8_t>(f.pdu_type), pdu));
    if (f.outer_length_bytes > 0 && f.outer_length_bytes <= 4) {
      // The outer length again, in the long form with that many bytes.
      const std::size_t header = static_cast<std::uint8_t>(out[1]) < 0x80 ? 2 : 2 + (out[1] & 0x7F);
      // Only the header is rebuilt: with two bytes and a content of 60, 30 3C becomes 30 82 00 3C.
      const std::string content = out.substr(header);
      std::string length(1, static_cast<char>(0x80 + f.outer_length_bytes));
      for (int i = f.outer_length_bytes - 1; i >= 0; --i)
        length.push_back(static_cast<char>((content.size() >> (8 * i)) & 0xFF));
      out = std::string(1, '\x30') + length + content;
    }
    if (f.outer_length_delta != 0 && out.size() > 2) {
      // The last byte of the outer length.
      const std::size_t at = static_cast<std::uint8_t>(out[1]) < 0x80 ? 1 : 1 + (out[1] & 0x7F);
      // Changes one byte without a carry: a length of 80 with a delta of 1 announces 81 bytes
      // while 80 follow.
      out[at] = static_cast<char>(static_cast<std::uint8_t>(out[at]) + f.outer_length_delta);
    }
    // Comes last, so the length still announces the full answer.
    if (f.truncate_to > 0 && out.size() > static_cast<std::size_t>(f.truncate_to))
      out.resize(static_cast<std::size_t>(f.truncate_to));
    return out;
  }

  void handle(const std::uint8_t* data, std::size_t n, in_addr_t local, const sockaddr_in& peer) {
    Request rq;
    const bool ok = decode_request(data, n, &rq);
    // All four bytes are 255, so the constant needs no conversion to network order.
    const bool broadcast = local == INADDR_BROADCAST;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [address, d] : devices) {
      if (!broadcast && address != local) continue;
      // Counted before decoding and faults, so malformed requests and those to a silent device
      // count too.
      ++d.requests;
      if (!ok) continue;
      const Faults& f = d.config.faults;
      // Queued ahead of the answer, so a device that stays silent can still flood.
      if (f.flood_ms > 0)
        floods.push_back({now + std::chrono::milliseconds(f.flood_ms),
                          addr_of(f.flood_from.empty() ? "127.0.0.250" : f.flood_from), peer});
      std::string bytes = answer(d, rq);
      if (bytes.empty()) continue;
      const in_addr_t from = f.answer_from.empty() ? address : addr_of(f.answer_from);
      // Both copies share one due time and keep their order in the queue. The first has to copy
      // the bytes, because the second moves them away.
      if (f.duplicate) pending.push_back({now + std::chrono::milliseconds(f.late_ms), from, peer, bytes});
      pending.push_back({now + std::chrono::milliseconds(f.late_ms), from, peer, std::move(bytes)});
    }
  }

  // Each pass sends the answers that are due, sends one burst for every running flood, then waits
  // for at most one datagram. An answer queued by handle() therefore goes out on the next pass,
  // even without a delay.
  void run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop.load()) {
      // Upper bound in milliseconds for one wait, and so for how long an idle worker takes to
      // notice stop.
      int wait = 50;
      {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < pending.size();) {
          if (pending[i].due <= now) {
            send_from(pending[i].from, pending[i].to, pending[i].bytes);
            pending.erase(pending.begin() + static_cast<long>(i));
          } else {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pending[i].due - now).count();
            // The cast drops fractions, so one is added: with 3.6 ms left it waits 4. Without it,
            // the last fraction of a millisecond would be spent spinning.
            wait = std::min<int>(wait, static_cast<int>(ms) + 1);
            ++i;
          }
        }
        for (std::size_t i = 0; i < floods.size();) {
          if (floods[i].until <= now) {
            floods.erase(floods.begin() + static_cast<long>(i));
            continue;
          }
          // A burst of datagrams from a foreign address: junk and a
          // well-formed answer that is not the device's.
          for (int k = 0; k < 8; ++k) send_from(floods[i].from, floods[i].to, std::string("\x30\x03\x02\x01\x00", 5));
          // No sleep while a flood runs, yet the poll still picks up requests between bursts.
          wait = 0;
          ++i;
        }
      }
      pollfd p{fd, POLLIN, 0};
      // Timeouts and errors both return to the top, where due answers are sent.
      if (::poll(&p, 1, wait) <= 0) continue;
      char control[256];
      sockaddr_in peer{};
      iovec io{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_name = &peer;
      msg.msg_namelen = sizeof peer;
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd, &msg, 0);
      if (n < 0) continue;
      // Stays 0 when the packet information is absent, which matches no device's address.
      in_addr_t local = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          // The destination from the packet's header, which tells a broadcast from a request to
          // one device.
          local = info.ipi_addr.s_addr;
        }
      handle(buffer.data(), static_cast<std::size_t>(n), local, peer);
    }
  }
};

Agent::Agent() : impl_(new Impl) {}
// The worker uses Impl, and destroying a thread that is still joinable would end the program.
Agent::~Agent() { Stop(); }

// The file is read before the lock is taken, so a running worker is not held up. A device already
// at this address is replaced, together with its request count.
bool Agent::AddDevice(const DeviceConfig& config, std::string* error) {
  Device d;
  d.config = config;
  if (!load_objects(d, error)) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->devices[addr_of(config.address)] = std::move(d);
  return true;
}

// Parses the whole file before adding anything, so a syntax error adds no device. If an objects
// file fails later, the devices before it stay added.
bool Agent::LoadConfig(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::vector<DeviceConfig> list;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[') {
      const std::string head = trim(t.substr(1, t.find(']') - 1));
      if (head.rfind("device ", 0) != 0) {
        if (error) *error = path + ":" + std::to_string(number) + ": unknown section " + head;
        return false;
      }
      list.emplace_back();
      // Skips the seven characters of "device ", leaving the address.
      list.back().address = trim(head.substr(7));
      continue;
    }
    const auto eq = t.find('=');
    if (eq == std::string::npos || list.empty()) {
      if (error) *error = path + ":" + std::to_string(number) + ": expected key = value inside [device ...]";
      return false;
    }
    const std::string key = trim(t.substr(0, eq));
    std::string value = trim(t.substr(eq + 1));
    // Only a '#' after a blank starts a comment, so a value may contain one elsewhere.
    const auto hash = value.find(" #");
    if (hash != std::string::npos) value = trim(value.substr(0, hash));
    DeviceConfig& d = list.back();
    try {
      // Switches are on only for exactly "yes". The PDU type is parsed in base 0, so it can be
      // written as 0xA2.
      if (key == "objects") d.objects_file = value;
      else if (key == "community") d.community = value;
      else if (key == "printer") d.printer_name = value;
      else if (key == "energy") d.energy_row = std::stoi(value);
      else if (key == "piece") d.piece = std::stoi(value);
      else if (key == "silent") d.faults.silent = value == "yes";
      else if (key == "wrong_id") d.faults.wrong_id = value == "yes";
      else if (key == "pdu_type") d.faults.pdu_type = std::stoi(value, nullptr, 0);
      else if (key == "error_status") d.faults.error_status = std::stoi(value);
      else if (key == "wrong_community") d.faults.wrong_community = value == "yes";
      else if (key == "drop_binding") d.faults.drop_binding = value == "yes";
      else if (key == "duplicate") d.faults.duplicate = value == "yes";
      else if (key == "outer_length_bytes") d.faults.outer_length_bytes = std::stoi(value);
      else if (key == "late_ms") d.faults.late_ms = std::stoi(value);
      else if (key == "answer_from") d.faults.answer_from = value;
      else if (key == "flood_ms") d.faults.flood_ms = std::stoi(value);
      else if (key == "flood_from") d.faults.flood_from = value;
      else {
        if (error) *error = path + ":" + std::to_string(number) + ": unknown key " + key;
        return false;
      }
    } catch (const std::exception&) {
      if (error) *error = path + ":" + std::to_string(number) + ": bad value " + value;
      return false;
    }
  }
  for (const DeviceConfig& d : list)
    if (!AddDevice(d, error)) return false;
  return true;
}

// An identifier that does not parse is ignored. An address not added before gets a device with
// default settings and just this object.
void Agent::SetObject(const std::string& address, const std::string& oid, const Value& value) {
  Oid id;
  if (!ParseOid(oid, &id)) return;
  std::lock_guard lock(impl_->mutex);
  impl_->devices[addr_of(address)].objects[id] = value;
}

void Agent::RemoveObject(const std::string& address, const std::string& oid) {
  Oid id;
  if (!ParseOid(oid, &id)) return;
  std::lock_guard lock(impl_->mutex);
  impl_->devices[addr_of(address)].objects.erase(id);
}

// Applies from the next request on; answers already queued go out as they were built.
void Agent::SetFaults(const std::string& address, const Faults& faults) {
  std::lock_guard lock(impl_->mutex);
  impl_->devices[addr_of(address)].config.faults = faults;
}

bool Agent::Start(std::string* error, int port) {
  // A second call while running changes nothing, not even the port.
  if (impl_->fd >= 0) return true;
  if (!OnlyLoopback(error)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Without IP_PKTINFO the worker could not tell which device a datagram was meant for.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The message is built before close, which could overwrite errno.
    if (error) *error = "bind port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // The descriptor and the cleared flag must be in place before the thread starts, since run()
  // reads both. Clearing the flag allows a new Start after Stop.
  impl_->fd = fd;
  impl_->stop = false;
  impl_->thread = std::thread([this] { impl_->run(); });
  return true;
}

// The order matters: set the flag, join, then close. Closing first would leave the worker polling
// a descriptor that may already belong to something else.
void Agent::Stop() {
  if (impl_->fd < 0) return;
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->fd);
  impl_->fd = -1;
}

int Agent::Requests(const std::string& address) const {
  std::lock_guard lock(impl_->mutex);
  // Uses find, so asking about an unknown address gives 0 and creates no device.
  auto it = impl_->devices.find(addr_of(address));
  return it == impl_->devices.end() ? 0 : it->second.requests;
}

}  // namespace emunet
