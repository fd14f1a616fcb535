// SNMP version 1 messages, their socket and the exchange.

#include "snmp.h"

#include "net_config.h"
#include "net_log.h"
#include "net_ping.h"

#include <status_words.h>
#include <win32/settings.h>
#include <win32/system.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include <net/winsock.h>

namespace {

constexpr DWORD kFailure = 0x2820;
// Exchange answers this when a directed request times out and the ping afterwards fails too. A
// device that pings but gives no SNMP answer yields kFailure instead.
constexpr DWORD kUnreachable = 0x2823;
constexpr DWORD kNoMemory = 0x1020;
constexpr DWORD kCommunityTooLong = 0x282C;
constexpr int kUndecodable = -3;  // ReceiveFrom: a datagram longer than the buffer

// Receive buffer size that CSnmpSocket::Open requests. A change takes effect at the next Open, not
// on a socket already open.
int g_max_datagram = 65467;

// A BER length at p[*pos], the message ending at end: the short form (below
// 0x80) or the long form, 0x81 to 0x84 followed by that many big-endian
// length bytes. The length read must fit the bytes after it; the indefinite
// form (0x80) and longer forms are refused.
bool read_ber_length(const std::uint8_t* p, int end, int* pos, int* out) {
  // Advances *pos past the length bytes as it reads them, so after a refusal *pos may stand in the
  // middle of the field and the caller must give up the message.
  if (*pos >= end) return false;
  const int first = p[(*pos)++];
  std::uint64_t length = static_cast<std::uint64_t>(first);
  if (first >= 0x80) {
    const int bytes = first - 0x80;
    // A first byte of 0x80 gives zero length bytes and is refused here. For 82 01 2C two bytes
    // follow, and the loop builds 1 * 256 + 44 = 300.
    if (bytes < 1 || bytes > 4 || end - *pos < bytes) return false;
    length = 0;
    for (int i = 0; i < bytes; ++i) length = length << 8 | p[(*pos)++];
  }
  // Compared in 64 bits, because four length bytes can hold 0xFFFFFFFF, which would turn negative
  // as an int. Past this test the value is at most end - *pos, so the narrowing keeps it intact.
  if (length > static_cast<std::uint64_t>(end - *pos)) return false;
  *out = static_cast<int>(length);
  return true;
}

// Where the community's value lies in a message, for the masked dumps:
// SEQUENCE { INTEGER, OCTET STRING ... }, every length bounded by the bytes.
bool community_span(const std::uint8_t* p, int n, int* offset, int* length) {
  int pos = 0;
  auto length_at = [&](int* out) { return read_ber_length(p, n, &pos, out); };
  int len = 0;
  if (n < 2 || p[pos++] != 0x30 || !length_at(&len)) return false;
  if (pos >= n || p[pos++] != 0x02 || !length_at(&len)) return false;
  // Skipping the version may put pos exactly at n. That is why the next tag is read only after pos
  // >= n has been tested.
  pos += len;
  if (pos >= n || p[pos++] != 0x04 || !length_at(&len)) return false;
  *offset = pos;
  *length = len;
  return true;
}

// Dumps a message with the community masked. Only a message whose community
// field holds exactly the community sent, and whose bytes hold it nowhere
// else, shows anything but that field: any other shape (truncated, a length
// that does not add up, the community cut short, moved or repeated) is
// masked whole, so the secret never shows whatever the datagram looks like.
// Sent messages give the community (*community becomes it).
void dump_message(const char* key, const std::uint8_t* bytes, int n, std::string* community, bool sent) {
  int offset = 0, length = 0;
  const bool parsed = community_span(bytes, n, &offset, &length);
  // The community is remembered from the bytes sent, so that the dumps of later answers can be
  // compared with it. A sent message that does not parse leaves it empty.
  if (sent) community->assign(parsed ? reinterpret_cast<const char*>(bytes) + offset : "",
                              parsed ? static_cast<std::size_t>(length) : 0);
  const std::string_view all(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::max(n, 0)));
  const std::string_view field = parsed ? all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length))
                                        : std::string_view();
  bool exact = parsed && field == *community;
  // An empty community is left out of the search, because an empty string is found at position 0
  // of any message and would make exact false.
  if (exact && !community->empty()) {
    const std::size_t first = all.find(*community);
    // The second search starts one byte after the first match, not after its end, so overlapping
    // repeats count as well: "aa" occurs twice in "aaa".
    exact = first == static_cast<std::size_t>(offset) && all.find(*community, first + 1) == std::string_view::npos;
  }
  if (!exact) {
    offset = 0;
    length = n;
  }
  NetLogHexDumpMasked("NetworkCtlLog", key, bytes, n, offset, length);
}

// The community used when the network settings name none. It is cut to 15 characters, the longest
// name SetupRequest accepts from those settings.
std::string default_community() {
  std::string c = w32::GetSetting("net_snmp_community");
  if (c.empty()) c = "ardent";
  return c.substr(0, 15);
}

}  // namespace

// Zero or a negative size restores the built-in value.
void SnmpRememberMaxDatagram(int size) { g_max_datagram = size > 0 ? size : 65467; }
int SnmpMaxDatagram() { return g_max_datagram; }

std::uint32_t SnmpNextRequestId() {
  // Seeded once with the time in seconds, then counted on: no two messages
  // in a row carry the same id, however quickly they follow each other.
  static std::atomic<std::uint32_t> next{((static_cast<std::uint32_t>(w32::UnixTime()) * 214013u + 2531011u) >> 16)};
  // Ids run from 0 to 0x7fff and then start again at 0, so an id comes back after 32768 messages.
  // The atomic step hands different counts to callers on different threads.
  return next.fetch_add(1) & 0x7fff;
}

// Compares arc by arc as numbers, since text order would be wrong: 1.3.10 comes after 1.3.9,
// though '1' sorts before '9'. Returns -1, 0 or 1.
int SnmpCompareOid(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned long long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + static_cast<unsigned>(a[i++] - '0');
    while (j < b.size() && b[j] != '.') y = y * 10 + static_cast<unsigned>(b[j++] - '0');
    if (x != y) return x < y ? -1 : 1;
    // Steps over the dot. At the end of a string this moves the index one past its size, which the
    // "less than size" tests below still read as finished.
    ++i;
    ++j;
  }
  const bool a_more = i < a.size(), b_more = j < b.size();
  // With all shared arcs equal, the longer identifier is the greater: 1.3.6 comes after 1.3. This
  // is the order in which a GetNext walk advances.
  return a_more == b_more ? 0 : (a_more ? 1 : -1);
}

// ------------------------------------------------------------ BER writer

int CSnmpRequest::put(const void* bytes, int n) {
  // The room is checked before the copy, so a piece that does not fit leaves the target and its
  // length unchanged. The buffers Build and AddVarBind aim at are taken to be kSnmpBufferSize
  // bytes long.
  if (n < 0 || *m_pTargetLength + n > kSnmpBufferSize) return -1;
  std::memcpy(m_pTarget + *m_pTargetLength, bytes, static_cast<std::size_t>(n));
  *m_pTargetLength += n;
  return 0;
}

int CSnmpRequest::WriteHeader(std::uint8_t tag, int length) {
  std::uint8_t b[4] = {tag};
  int n = 0;
  // The ceiling of 1023 content bytes keeps the length within the two-byte form below. Length 100
  // becomes 64, 200 becomes 81 C8, and 300 becomes 82 01 2C.
  if (length < 0 || length >= 1024) return -1;
  if (length < 128) {
    b[1] = static_cast<std::uint8_t>(length);
    n = 2;
  } else if (length < 256) {
    b[1] = 0x81;
    b[2] = static_cast<std::uint8_t>(length);
    n = 3;
  } else {
    b[1] = 0x82;
    b[2] = static_cast<std::uint8_t>(length >> 8);
    b[3] = static_cast<std::uint8_t>(length);
    n = 4;
  }
  return put(b, n);
}

int CSnmpRequest::WriteInteger(std::uint32_t value) {
  const int n = value < 0x100u ? 1 : value < 0x10000u ? 2 : value < 0x1000000u ? 3 : 4;
  std::uint8_t b[4];
  for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
  if (WriteHeader(0x02, n) != 0) return -1;
  return put(b, n);
}

int CSnmpRequest::WriteOctetString(const char* text) {
  const int n = text ? static_cast<int>(strnlen(text, kSnmpBufferSize)) : 0;
  if (WriteHeader(0x04, n) != 0) return -1;
  return put(text, n);
}

int CSnmpRequest::WriteNull() {
  static const std::uint8_t null[2] = {0x05, 0x00};
  return put(null, 2);
}

// Turns dotted decimal text into a complete OBJECT IDENTIFIER element at the current target.
// Nothing is written until the whole text has been accepted.
int CSnmpRequest::EncodeObjectId(const char* oid) {
  if (!oid) return -1;
  const std::size_t text_length = strnlen(oid, 256);
  // strnlen stops at 256, so a result above 255 means no terminator was found in that span. The
  // parsing loop relies on the terminator to stop.
  if (text_length == 0 || text_length > 255) return -1;
  std::uint32_t arcs[24];
  int count = 0;
  const char* p = oid;
  for (;;) {
    // An arc must begin with a digit, which refuses "1..3", a leading dot and a trailing dot
    // alike. The count test keeps the write below inside arcs.
    if (*p < '0' || *p > '9' || count == 24) return -1;
    std::uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
      // Tested after each digit, so v stays far below the 64-bit limit however long the run of
      // digits is.
      if (v > 0xffffffffu) return -1;
    }
    arcs[count++] = static_cast<std::uint32_t>(v);
    if (*p == 0) break;
    if (*p++ != '.') return -1;
  }
  // Under first arcs 0 and 1 the second must be below 40, or two identifiers would share one
  // encoding: 1.40 and 2.0 both give 80.
  if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[0] * 40 + arcs[1] > 127) return -1;
  // A 32-bit arc needs at most five groups of seven bits, so 24 arcs fit in this array without a
  // check at each write.
  std::uint8_t content[5 * 24];
  int n = 0;
  // The first two arcs share one byte, 40 times the first plus the second: 1.3 gives 43, or 0x2B.
  content[n++] = static_cast<std::uint8_t>(arcs[0] * 40 + arcs[1]);
  for (int i = 2; i < count; ++i) {
    std::uint8_t groups[5];
    int g = 0;
    std::uint32_t v = arcs[i];
    // The groups are collected lowest first and written out in reverse, with 0x80 on all but the
    // last. Arc 311 is 2 * 128 + 55 and becomes 82 37. The do loop gives arc 0 its one byte.
    do {
      groups[g++] = static_cast<std::uint8_t>(v & 0x7f);
      v >>= 7;
    } while (v);
    while (g > 0) {
      --g;
      content[n++] = static_cast<std::uint8_t>(groups[g] | (g ? 0x80 : 0));
    }
  }
  if (WriteHeader(0x06, n) != 0) return -1;
  return put(content, n);
}

int CSnmpRequest::AddVarBind(const char* oid) {
  // The identifier first into a scratch buffer, for the binding's length.
  std::uint8_t scratch[kSnmpBufferSize];
  int scratch_length = 0;
  std::uint8_t* target = m_pTarget;
  int* target_length = m_pTargetLength;
  m_pTarget = scratch;
  m_pTargetLength = &scratch_length;
  const int rc = EncodeObjectId(oid);
  // The target is restored before rc is looked at, because m_pTarget must not keep pointing at the
  // local scratch buffer after a failed encoding.
  m_pTarget = target;
  m_pTargetLength = target_length;
  if (rc != 0) return -1;
  if (WriteHeader(0x30, scratch_length + 2) != 0) return -1;
  if (put(scratch, scratch_length) != 0) return -1;
  return WriteNull();
}

// Assembles the message from the inside out, since a BER header states the length of content that
// must already be known: first the bindings, then the PDU, then the body, then the outer sequence.
int CSnmpRequest::Build(const SNMP_REQUEST* request) {
  // Cleared first, so that a refused request does not leave the previous message ready to be sent.
  m_nMessageLength = 0;
  if (!request || request->count < 1 || request->count > kSnmpMaxObjects) return -1;
  m_nVarBindLength = 0;
  m_pTarget = m_VarBind;
  m_pTargetLength = &m_nVarBindLength;
  for (int i = 0; i < request->count; ++i)
    if (AddVarBind(request->objects[i]) != 0) return -1;

  std::uint8_t pdu[kSnmpBufferSize];
  int pdu_length = 0;
  std::uint8_t body[kSnmpBufferSize];
  int body_length = 0;
  int rc = 0;
  m_pTarget = pdu;
  m_pTargetLength = &pdu_length;
  // The PDU's fields in their fixed order: request id, error status, error index, then the list of
  // bindings. The two error fields are 0 in a request.
  rc |= WriteInteger(request->request_id);
  rc |= WriteInteger(0);
  rc |= WriteInteger(0);
  rc |= WriteHeader(0x30, m_nVarBindLength);
  rc |= put(m_VarBind, m_nVarBindLength);
  // rc gathers the failures of a whole stage. The writes after a failed one still run, which the
  // bounds check in put allows, but the next layer is not built on an incomplete one.
  if (rc == 0) {
    m_pTarget = body;
    m_pTargetLength = &body_length;
    rc |= WriteInteger(request->version);
    rc |= WriteOctetString(request->community ? request->community : "");
    rc |= WriteHeader(static_cast<std::uint8_t>(request->pdu_type), pdu_length);
    rc |= put(pdu, pdu_length);
  }
  if (rc == 0) {
    m_pTarget = m_Message;
    m_pTargetLength = &m_nMessageLength;
    rc |= WriteHeader(0x30, body_length);
    rc |= put(body, body_length);
  }
  // pdu and body end with this call, so the target is set back to a member buffer before
  // returning.
  m_pTarget = m_VarBind;
  m_pTargetLength = &m_nVarBindLength;
  if (rc != 0) {
    m_nMessageLength = 0;
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------ BER reader

int CSnmpMessage::ReadLength(int* out) {
  // Every element lies within its container.
  return read_ber_length(m_pData, m_nEnd, &m_nPos, out) ? 0 : -1;
}

// Reads the content as an unsigned number: the single byte FF gives 255, not -1. The optional
// bytes result is the encoded length and counts a leading zero byte.
int CSnmpMessage::ReadInteger(std::uint32_t* out, int* bytes) {
  if (m_nPos >= m_nEnd || m_pData[m_nPos] != 0x02) return -1;
  ++m_nPos;
  int n = 0;
  if (ReadLength(&n) != 0 || n < 1) return -1;
  // At most 32 bits of value (a leading zero byte may precede them).
  if (n > 5 || (n == 5 && m_pData[m_nPos] != 0)) return -1;
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | m_pData[m_nPos + i];
  m_nPos += n;
  *out = v;
  if (bytes) *bytes = n;
  return 0;
}

// Returns -1 for a wrong tag or a bad length and -2 when memory runs out. On success the caller
// owns the copy and releases it with free; Parse leaves that to Free.
int CSnmpMessage::ReadOther(std::uint8_t tag, std::uint8_t** out, int* length) {
  if (m_nPos >= m_nEnd || m_pData[m_nPos] != tag) return -1;
  ++m_nPos;
  int n = 0;
  if (ReadLength(&n) != 0) return -1;
  // The extra byte holds a terminating zero, so a text value can be used as a C string. It also
  // keeps the allocation above zero bytes for an empty value.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(n) + 1));
  if (!copy) return -2;
  std::memcpy(copy, m_pData + m_nPos, static_cast<std::size_t>(n));
  copy[n] = 0;
  m_nPos += n;
  *out = copy;
  *length = n;
  return 0;
}

int CSnmpMessage::ReadOctetString(std::uint8_t** out, int* length) { return ReadOther(0x04, out, length); }

int CSnmpMessage::ReadObjectId(char** out) {
  if (m_nPos >= m_nEnd || m_pData[m_nPos] != 0x06) return -1;
  ++m_nPos;
  int n = 0;
  if (ReadLength(&n) != 0 || n < 1) return -1;
  const int end = m_nPos + n;
  std::string text;
  std::uint64_t v = 0;
  int count = 0;
  bool open = false;
  // Seven bits are added per byte until one without 0x80 closes the sub-identifier: 82 37 gives 2
  // * 128 + 55 = 311.
  for (int i = m_nPos; i < end; ++i) {
    v = v << 7 | (m_pData[i] & 0x7f);
    if (v > 0xffffffffu) return -1;
    open = (m_pData[i] & 0x80) != 0;
    if (open) continue;
    // The first sub-identifier expands to two arcs, so 23 of them make at most 24 arcs, the same
    // limit EncodeObjectId has.
    if (++count > 23) return -1;
    char arc[32];
    if (count == 1) {
      // Undoes the packing of the first two arcs: 43 gives 43 / 40 = 1 and 43 % 40 = 3, printed as
      // "1.3".
      std::snprintf(arc, sizeof arc, "%u.%u", static_cast<unsigned>(v / 40), static_cast<unsigned>(v % 40));
    } else {
      std::snprintf(arc, sizeof arc, ".%u", static_cast<unsigned>(v));
    }
    text += arc;
    v = 0;
  }
  if (open) return -1;  // the last sub-identifier is cut
  m_nPos = end;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return -2;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return 0;
}

// Appends the bindings to *out in the order received. On failure the nodes made so far stay linked
// there, and Parse releases them.
int CSnmpMessage::ReadVarBindList(int length, SNMP_VARBIND** out) {
  const int list_end = m_nPos + length;
  SNMP_VARBIND** tail = out;
  while (m_nPos < list_end) {
    if (m_pData[m_nPos] != 0x30) return -1;
    ++m_nPos;
    int n = 0;
    if (ReadLength(&n) != 0) return -1;
    const int outer_end = m_nEnd;
    // With m_nEnd narrowed, the reads below cannot run into the next binding. An error return
    // leaves it narrowed, which is harmless because Parse gives up then and sets it anew next
    // time.
    m_nEnd = m_nPos + n;  // the binding's own bounds
    // The node is zeroed and linked before it is filled, so Free reaches it after a failed read
    // and finds null where no copy was made.
    auto* vb = static_cast<SNMP_VARBIND*>(std::calloc(1, sizeof(SNMP_VARBIND)));
    if (!vb) return -2;
    *tail = vb;
    tail = &vb->next;
    int rc = ReadObjectId(&vb->oid);
    if (rc != 0) return rc;
    if (m_nPos >= m_nEnd) return -1;
    vb->tag = m_pData[m_nPos];
    // An INTEGER is decoded into integer and leaves value null. Other types keep their raw content
    // bytes in value, with the tag telling how to read them.
    if (vb->tag == 0x02) {
      rc = ReadInteger(&vb->integer, &vb->length);
    } else {
      rc = ReadOther(vb->tag, &vb->value, &vb->length);
    }
    if (rc != 0) return rc;
    if (m_nPos != m_nEnd) return -1;  // the bytes consumed must equal the binding's length
    m_nEnd = outer_end;
  }
  return m_nPos == list_end ? 0 : -1;
}

// Returns 0, -1 for a message that is malformed or reports an error, or -2 when memory runs out.
// The results are copies, so the datagram buffer may be reused afterwards.
int CSnmpMessage::Parse(const std::uint8_t* bytes, int length, SNMP_RESPONSE* out) {
  if (!out) return -1;
  // Overwrites whatever out held without freeing it, so a caller that reuses a response must call
  // Free first, as Exchange does.
  std::memset(out, 0, sizeof *out);
  if (!bytes || length < 2) return -1;
  m_pData = bytes;
  m_nPos = 0;
  m_nEnd = length;
  int rc = -1;
  int n = 0;
  std::uint32_t error_status = 0, error_index = 0;
  do {
    // The length must match the remaining bytes exactly, so a datagram with trailing bytes is
    // refused as well as one cut short.
    if (m_pData[m_nPos++] != 0x30 || ReadLength(&n) != 0 || n != m_nEnd - m_nPos) break;
    if (ReadInteger(&out->version) != 0) break;
    // rc takes the reader's own result here, to let -2 reach the caller, and goes back to -1 for
    // the breaks that follow.
    if ((rc = ReadOctetString(&out->community, &out->community_length)) != 0) break;
    rc = -1;
    if (m_nPos >= m_nEnd) break;
    out->pdu_type = m_pData[m_nPos++];
    if (ReadLength(&n) != 0 || n != m_nEnd - m_nPos) break;
    if (ReadInteger(&out->request_id) != 0) break;
    // A device that reports an error is treated like a malformed message: the response is released
    // and the caller gets -1.
    if (ReadInteger(&error_status) != 0 || error_status != 0) break;
    if (ReadInteger(&error_index) != 0 || error_index != 0) break;
    if (m_nPos >= m_nEnd || m_pData[m_nPos++] != 0x30) break;
    if (ReadLength(&n) != 0 || n != m_nEnd - m_nPos) break;
    rc = ReadVarBindList(n, &out->first);
  } while (false);
  if (rc != 0) Free(out);
  return rc;
}

// Releases what Parse allocated, but not the SNMP_RESPONSE itself. The structure must have been
// zeroed or filled by Parse, since its pointers are followed.
void CSnmpMessage::Free(SNMP_RESPONSE* response) {
  if (!response) return;
  std::free(response->community);
  for (SNMP_VARBIND* vb = response->first; vb;) {
    SNMP_VARBIND* next = vb->next;
    std::free(vb->oid);
    std::free(vb->value);
    std::free(vb);
    vb = next;
  }
  // Zeroing drops the freed pointers, so a second Free on the same response finds nothing to
  // release.
  std::memset(response, 0, sizeof *response);
}

// ------------------------------------------------------------ socket

int CSnmpSocket::Open() {
  Close();
  const ws::SOCKET s = ws::socket(ws::AF_INET, ws::SOCK_DGRAM, 0);
  if (s == ws::INVALID_SOCKET) return static_cast<int>(kFailure);
  const int size = SnmpMaxDatagram();
  if (ws::setsockopt(s, ws::SOL_SOCKET, ws::SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size) != 0) {
    ws::closesocket(s);
    return static_cast<int>(kFailure);
  }
  // Stored after the option has been set, so a failed Open leaves the object closed.
  m_Socket = s;
  return 0;
}

// Sends one datagram to port 161 of the address, or to the whole local network when address is
// null.
int CSnmpSocket::SendTo(int length, const std::uint8_t* bytes, const char* address) {
  NetLogPrintf("NetworkCtlLog", "SnmpSend", "[SnmpSend]");
  if (!IsOpen() || !bytes || length <= 0) return static_cast<int>(kFailure);
  // Set at each send, because one socket serves both kinds: broadcasting is switched on for a null
  // address and off again for a named device.
  const int broadcast = address ? 0 : 1;
  if (ws::setsockopt(m_Socket, ws::SOL_SOCKET, ws::SO_BROADCAST, reinterpret_cast<const char*>(&broadcast),
                     sizeof broadcast) != 0) {
    NetLogPrintf("NetworkCtlLog", "SnmpSend", "\tsetsockopt-function\nError Code: %d\n", ws::WSAGetLastError());
    return static_cast<int>(kFailure);
  }
  ws::sockaddr_in to{};
  to.sin_family = ws::AF_INET;
  to.sin_port = ws::htons(161);
  to.sin_addr.s_addr = address ? ws::inet_addr(address) : ws::INADDR_BROADCAST;
  // inet_addr reports bad text with the same bits as the broadcast address. Without this test a
  // mistyped address would be taken for a broadcast.
  if (address && to.sin_addr.s_addr == ws::INADDR_NONE) return static_cast<int>(kFailure);
  const int sent = ws::sendto(m_Socket, reinterpret_cast<const char*>(bytes), length, 0,
                              reinterpret_cast<const ws::sockaddr*>(&to), sizeof to);
  if (sent != length) {
    NetLogPrintf("NetworkCtlLog", "SnmpSend", "\tsendto-function\nError Code: %d\n", ws::WSAGetLastError());
    return static_cast<int>(kFailure);
  }
  if (address) {
    NetLogPrintf("NetworkCtlLog", "SnmpSend", "\tSend To %d Port Of %s", 161, address);
  } else {
    NetLogPrintf("NetworkCtlLog", "SnmpSend", "\tSend To %d Port Of Broadcast", 161);
  }
  // Also stores the community for ReceiveFrom's dumps; an answer whose community differs from the
  // one last sent is masked whole.
  dump_message("SnmpSend", bytes, length, &m_strCommunity, true);
  return 0;
}

// Waits for one datagram. Returns 0, -2 on time-out, kUndecodable or kFailure. *remaining_us
// carries the allowed time in and what is left of it out, which can be negative when the wait
// overran.
int CSnmpSocket::ReceiveFrom(int size, std::uint8_t* buffer, int* received, char* sender, int* remaining_us) {
  if (!IsOpen() || !buffer || !received || !remaining_us || size <= 0) return static_cast<int>(kFailure);
  *received = 0;
  // A spent or zero allowance still gets one short wait of 1000 microseconds, so a datagram
  // already queued can be picked up.
  if (*remaining_us <= 0) *remaining_us = 1000;
  NetLogPrintf("SnmpReceiveTimeout", "Response", "[Response from NetwrokScanner]\n\ttimeout.tv_usec =  %d microSec",
               *remaining_us);
  ws::fd_set set;
  ws::FD_ZERO(&set);
  ws::FD_SET(m_Socket, &set);
  const ws::timeval wait{0, *remaining_us};
  const std::uint64_t start = ws::MonotonicUs();
  const int ready = ws::select(0, &set, nullptr, nullptr, &wait);
  const std::uint64_t took = ws::MonotonicUs() - start;
  *remaining_us = static_cast<int>(std::max<std::int64_t>(static_cast<std::int64_t>(*remaining_us) -
                                                               static_cast<std::int64_t>(took),
                                                           INT_MIN));
  NetLogPrintf("SnmpReceiveTimeout", "Response", "\tResponse Time = %d millisec\n\tlTimeoutMicroSec = %d microSec",
               static_cast<int>(took / 1000), *remaining_us);
  if (ready < 0) {
    NetLogPrintf("NetworkCtlLog", "Response", "\tselect-function\nError Code: %d\n", ws::WSAGetLastError());
    return static_cast<int>(kFailure);
  }
  if (ready == 0) {
    NetLogPrintf("NetworkCtlLog", "Response", "\tTime Out ");
    return -2;
  }
  ws::sockaddr_in from{};
  int fromlen = sizeof from;
  const int n = ws::recvfrom(m_Socket, reinterpret_cast<char*>(buffer), size, 0,
                             reinterpret_cast<ws::sockaddr*>(&from), &fromlen);
  // Filled in before the error test, because Exchange needs the sender of an oversized datagram to
  // decide whether it ends the wait.
  if (sender) std::snprintf(sender, 16, "%s", ws::inet_ntoa(from.sin_addr));
  if (n == ws::SOCKET_ERROR) {
    const int error = ws::WSAGetLastError();
    NetLogPrintf("NetworkCtlLog", "Response", "\trecvfrom-function \nError Code: %d\n", error);
    // A datagram longer than the buffer is not received whole: undecodable.
    return error == ws::WSAEMSGSIZE ? kUndecodable : static_cast<int>(kFailure);
  }
  if (n == 0) return static_cast<int>(kFailure);
  *received = n;
  NetLogPrintf("NetworkCtlLog", "SnmpRecv", "[SnmpRecv]");
  NetLogPrintf("NetworkCtlLog", "SnmpRecv", "\tReceive From %d Port Of %s", ws::ntohs(from.sin_port),
               ws::inet_ntoa(from.sin_addr));
  dump_message("SnmpRecv", buffer, n, &m_strCommunity, false);
  return 0;
}

// Discards the datagrams already queued, without waiting for new ones.
void CSnmpSocket::Drain() {
  if (!IsOpen()) return;
  std::uint8_t buffer[kSnmpBufferSize];
  // The limit makes the call end even if datagrams arrive as fast as they are read.
  for (int i = 0; i < 256; ++i) {
    ws::fd_set set;
    ws::FD_ZERO(&set);
    ws::FD_SET(m_Socket, &set);
    const ws::timeval none{0, 0};
    if (ws::select(0, &set, nullptr, nullptr, &none) <= 0) return;
    // An oversized datagram reports an error but has been taken off the queue, so draining goes
    // on. Other errors end it.
    if (ws::recvfrom(m_Socket, reinterpret_cast<char*>(buffer), sizeof buffer, 0, nullptr, nullptr) ==
            ws::SOCKET_ERROR &&
        ws::WSAGetLastError() != ws::WSAEMSGSIZE)
      return;
  }
}

void CSnmpSocket::Close() {
  if (!IsOpen()) return;
  ws::linger l{1, 0};
  ws::setsockopt(m_Socket, ws::SOL_SOCKET, ws::SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ws::closesocket(m_Socket);
  m_Socket = ~std::uintptr_t{0};
}

// ------------------------------------------------------------ browser

void CSnmpBrowser::SetDestination(const char* address) {
  m_bHasDestination = address != nullptr;
  // Exchange compares this text with the sender as inet_ntoa prints it. An address written another
  // way, with leading zeros for instance, would be sent to but its answers passed over.
  std::snprintf(m_szDestination, sizeof m_szDestination, "%s", address ? address : "");
}

// Fills a request for count consecutive rows of kSnmpObjects and settles the community. The
// request id stays 0 until Send assigns one.
DWORD CSnmpBrowser::SetupRequest(std::uint8_t pdu_type, int count, int first_row, SNMP_REQUEST* request) {
  if (!request || count < 1 || count > kSnmpMaxObjects || first_row < 0 || first_row + count > kSnmpObjectCount)
    return kFailure;
  std::memset(request, 0, sizeof *request);
  request->version = 0;
  request->pdu_type = pdu_type;
  request->count = count;
  for (int i = 0; i < count; ++i) request->objects[i] = kSnmpObjects[first_row + i].oid;

  const std::string fallback = default_community();
  // Room for 16 characters and the terminator, one character more than is accepted, so the length
  // test below can tell 16 from 15.
  char value[17] = {};
  NetSetGetString("Community", "CommunityName", fallback.c_str(), value, sizeof value);
  DWORD status = 0;
  if (NetSetExists()) {
    if (std::strlen(value) >= 16) {
      m_szCommunity[0] = 0;
      status = kCommunityTooLong;
    } else if (value[0] == 0) {
      std::snprintf(m_szCommunity, sizeof m_szCommunity, "%s", fallback.c_str());
    } else {
      std::snprintf(m_szCommunity, sizeof m_szCommunity, "%s", value);
    }
    // The outcome is written back in both cases: the community in use with code 0x0000, or an
    // empty name with 0x282c when it is too long.
    NetSetWriteString("Result", "CommunityName", m_szCommunity);
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(status));
    NetSetWriteString("LastError", "ErrorCode", code);
  } else {
    std::snprintf(m_szCommunity, sizeof m_szCommunity, "%s", fallback.c_str());
  }
  // The request borrows the browser's own buffer. It must not outlive the browser, and a later
  // SetupRequest changes the community of earlier requests too.
  request->community = m_szCommunity;
  if (status) return status;

  if (NetLogIsOn()) {
    std::string names;
    for (int i = 0; i < count; ++i) names += std::string("\t") + kSnmpObjects[first_row + i].name + "\n";
    NetLogSnmpBanner(names.c_str());
  }
  return 0;
}

void CSnmpBrowser::NewRequestId(SNMP_REQUEST* request) {
  request->request_id = SnmpNextRequestId();
  // A ring of the latest ids. The counter keeps growing, and its remainder picks the slot, so the
  // oldest id is overwritten once the ring is full.
  m_RecentIds[m_nRecentIds++ % std::size(m_RecentIds)] = request->request_id;
}

// True means the response belongs to an earlier request and the wait should go on. An id that is
// neither current nor recent gives false, and CheckResponse then rejects it.
bool CSnmpBrowser::AnswersAnotherRequest(const SNMP_REQUEST* request, const SNMP_RESPONSE* response) const {
  if (response->request_id != request->request_id) {
    const int kept = std::min<int>(m_nRecentIds, static_cast<int>(std::size(m_RecentIds)));
    for (int i = 0; i < kept; ++i)
      if (m_RecentIds[i] == response->request_id) return true;
    return false;
  }
  if (request->pdu_type != kSnmpGetNextRequest) return false;
  const SNMP_VARBIND* vb = response->first;
  for (int i = 0; i < request->count && vb; ++i, vb = vb->next)
    if (vb->oid && request->objects[i] && SnmpCompareOid(vb->oid, request->objects[i]) <= 0) return true;
  return false;
}

DWORD CSnmpBrowser::Send(SNMP_REQUEST* request, const char* address) {
  // The id is part of the encoded bytes, so it must be drawn before Build. The caller's request
  // keeps it for matching the answers.
  NewRequestId(request);
  if (m_Builder.Build(request) != 0) return kFailure;
  if (m_Socket.SendTo(m_Builder.MessageLength(), m_Builder.Message(), address) != 0) return kFailure;
  return 0;
}

// Runs one request and its answer with a named device, or one step of a broadcast pass. The
// response must come in zeroed or holding an earlier result, and may still hold a rejected answer
// after a failure, so the caller frees it either way.
DWORD CSnmpBrowser::Exchange(SNMP_REQUEST* request, SNMP_RESPONSE* response, char* sender) {
  if (!request || !response) return kFailure;
  CSnmpMessage reader;
  char from[16] = {};
  int received = 0;
  if (!m_bBroadcast) {
    if (!m_bHasDestination) return kFailure;
    // What is waiting now answers an earlier request.
    m_Socket.Drain();
    if (Send(request, m_szDestination) != 0) return kFailure;
    const std::int64_t seconds = NetCtlGetInt("SnmpReceiveTimeout", "Seconds");
    const std::int64_t micro = NetCtlGetInt("SnmpReceiveTimeout", "Microseconds");
    // Two seconds and 500000 microseconds make 2500000. With both settings 0 the wait in
    // milliseconds applies. The sum is formed in 64 bits and then limited to what ReceiveFrom's
    // int can take.
    std::int64_t budget = (seconds || micro) ? micro + seconds * 1000000
                                             : static_cast<std::int64_t>(NetWaitMs("net_snmp_wait_ms", 5000)) * 1000;
    budget = std::clamp<std::int64_t>(budget, 0, INT_MAX);
    // One absolute deadline on the real monotonic clock for the whole wait:
    // foreign or junk datagrams cannot stretch it.
    const std::uint64_t deadline = ws::MonotonicUs() + static_cast<std::uint64_t>(budget);
    bool first = true;
    for (;;) {
      // The first wait gets the whole budget; later ones what the deadline leaves.
      const std::int64_t left =
          first ? budget : static_cast<std::int64_t>(deadline) - static_cast<std::int64_t>(ws::MonotonicUs());
      if (!first && left <= 0) break;
      int remaining = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
      first = false;
      const int rc = m_Socket.ReceiveFrom(kSnmpBufferSize, m_Received, &received, from, &remaining);
      if (rc == -2) break;
      if (rc == kUndecodable) {
        // An answer from the device that is too long to read ends the exchange, since waiting
        // would not shorten it. One from another sender is ignored.
        if (std::strcmp(from, m_szDestination) == 0) return kFailure;
        continue;
      }
      if (rc != 0) return kFailure;
      if (std::strcmp(from, m_szDestination) != 0) continue;  // not the device's answer
      // Parse zeroes the structure, so the copies of an answer passed over in the previous round
      // must be released here.
      CSnmpMessage::Free(response);
      const int parsed = reader.Parse(m_Received, received, response);
      if (parsed == -2) return kNoMemory;
      if (parsed != 0) return kFailure;
      if (AnswersAnotherRequest(request, response)) continue;  // a late or doubled answer
      if (sender) std::snprintf(sender, 16, "%s", from);
      return CheckResponse(request, response);
    }
    // Time-out: is the device there at all?
    return NetPing(m_szDestination) ? kFailure : kUnreachable;
  }

  // Broadcast mode delivers one device per call. The first call sends, later ones go on listening
  // until the pass ends with kFailure. The same request must be passed throughout, because its id
  // is what the answers are matched with; SetupRequest in between would clear it.
  bool first = false;
  if (!m_bPassSent) {
    if (Send(request, nullptr) != 0) return kFailure;
    m_bPassSent = 1;
    // The deadline belongs to the whole pass, not to one call, so time the caller spends between
    // calls counts against it.
    m_nPassDeadlineUs = ws::MonotonicUs() + static_cast<std::uint64_t>(std::max(m_lTimeoutMicroSec, 0));
    first = true;
  }
  for (;;) {
    const std::int64_t left = first ? std::max(m_lTimeoutMicroSec, 0)
                                    : static_cast<std::int64_t>(m_nPassDeadlineUs) -
                                          static_cast<std::int64_t>(ws::MonotonicUs());
    if (!first && left <= 0) break;
    int remaining = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    first = false;
    const int rc = m_Socket.ReceiveFrom(kSnmpBufferSize, m_Received, &received, from, &remaining);
    // The time left is written back to the member, so the caller has to set the time-out again
    // before it starts another pass.
    m_lTimeoutMicroSec = std::max(remaining, 0);
    if (rc == kUndecodable) continue;
    // A time-out or a socket error ends the pass, whereas unreadable or unsuitable answers are
    // skipped, so one odd device does not hide the others.
    if (rc != 0) break;
    CSnmpMessage::Free(response);
    if (reader.Parse(m_Received, received, response) != 0) continue;
    if (CheckResponse(request, response) != 0) continue;
    if (sender) std::snprintf(sender, 16, "%s", from);
    return 0;
  }
  // Marks the pass as finished, so the next call broadcasts again.
  m_bPassSent = 0;
  return kFailure;
}

DWORD CSnmpBrowser::CheckResponse(const SNMP_REQUEST* request, const SNMP_RESPONSE* response) const {
  if (!request || !response) return kFailure;
  if (response->version != request->version) return kFailure;
  // The community must be the same, length and bytes.
  const char* community = request->community ? request->community : "";
  const std::size_t length = std::strlen(community);
  if (response->community_length < 0 || static_cast<std::size_t>(response->community_length) != length ||
      (length && std::memcmp(response->community, community, length) != 0))
    return kFailure;
  if (response->pdu_type != kSnmpGetResponse) return kFailure;
  if (response->request_id != request->request_id) return kFailure;
  // A Get answer must name the objects asked for, in the same order. A GetNext answer names their
  // successors, so this comparison is left out for it.
  if (request->pdu_type == kSnmpGetRequest) {
    const SNMP_VARBIND* vb = response->first;
    for (int i = 0; i < request->count; ++i, vb = vb->next) {
      // The null test comes before the loop steps to vb->next, so an answer with too few bindings
      // is refused here. Bindings beyond the requested count are not looked at.
      if (!vb || !vb->oid || !request->objects[i] || std::strcmp(vb->oid, request->objects[i]) != 0) return kFailure;
    }
  }
  return 0;
}
