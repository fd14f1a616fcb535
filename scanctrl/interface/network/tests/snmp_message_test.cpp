// SNMP messages: golden request bytes, and the reader and the matching rules
// against answers written byte by byte here.

#include "snmp.h"

#include <gtest/gtest.h>
#include <win32/testing.h>

#include "net/testing.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using SnmpRequestTest = nettest::NamespaceTest;
using SnmpMessageTest = nettest::NamespaceTest;

using Bytes = std::vector<std::uint8_t>;

// Reads two digits at a time and skips spaces between the pairs. Text that is empty gives no
// bytes, and a single digit left at the end is dropped.
Bytes Hex(const std::string& text) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

// Comparing text instead of raw bytes makes a failed check print both messages in readable form.
// Four characters hold a space, two digits and the closing zero.
std::string HexOf(const std::uint8_t* p, int n) {
  std::string s;
  char t[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", p[i]);
    s += t;
  }
  return s;
}

// The enterprise arc 1.3.6.1.4.1.32473 as encoded after the first byte.
const std::string kEnterpriseBer = "2B 06 01 04 01 81 FD 59";

// The defaults fit those of Answer below: the same community, and id 200, which is C8 there.
// Changing one side breaks the matching cases.
SNMP_REQUEST Request(std::uint8_t pdu, std::vector<const char*> objects, const char* community = "ardent",
                     std::uint32_t id = 200) {
  SNMP_REQUEST r{};
  r.version = 0;
  r.community = community;
  r.pdu_type = pdu;
  r.request_id = id;
  r.count = static_cast<int>(objects.size());
  // At most 16 identifiers are stored, although count keeps the full number.
  for (std::size_t i = 0; i < objects.size() && i < 16; ++i) r.objects[i] = objects[i];
  return r;
}

// Lengths nest, so one byte more inside changes each length around it. In the first message the
// binding holds 17 bytes of identifier and 2 of NULL, 19 or 13 hex. The list is then 21 (15), the
// PDU 9 + 23 = 32 (20), and the whole 3 + 8 + 34 = 45 (2D). Ids take the fewest bytes and are
// written unsigned, so 200 is a plain C8 without a leading zero.
TEST_F(SnmpRequestTest, GoldenBytes) {
  struct Case {
    const char* name;
    SNMP_REQUEST request;
    std::string bytes;
  } cases[] = {
      {"GetRequest of row 1, id 200",
       Request(kSnmpGetRequest, {kSnmpObjects[1].oid}),
       "30 2D 02 01 00 04 06 61 72 64 65 6E 74 A0 20 02 01 C8 02 01 00 02 01 00 30 15 30 13 06 0F " +
           kEnterpriseBer + " 03 02 01 01 01 01 00 05 00"},
      {"GetNextRequest of row 0, id 0x1234",
       Request(kSnmpGetNextRequest, {kSnmpObjects[0].oid}, "ardent", 0x1234),
       "30 2E 02 01 00 04 06 61 72 64 65 6E 74 A1 21 02 02 12 34 02 01 00 02 01 00 30 15 30 13 06 0F " +
           kEnterpriseBer + " 03 02 01 02 10 15 00 05 00"},
      {"three bytes of id, the empty community",
       Request(kSnmpGetRequest, {"1.3.6.1.2.1.1.5.0"}, "", 0x123456),
       "30 22 02 01 00 04 00 A0 1B 02 03 12 34 56 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 05 00 05 00"},
      {"an arc of 32 bits, id of 4 bytes with the top bit set",
       Request(kSnmpGetRequest, {"1.3.4294967295"}, "c", 0x80000000u),
       "30 22 02 01 00 04 01 63 A0 1A 02 04 80 00 00 00 02 01 00 02 01 00 30 0C 30 0A 06 06 2B 8F FF FF FF 7F 05 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSnmpRequest builder;
    ASSERT_EQ(builder.Build(&c.request), 0);
    EXPECT_EQ(HexOf(builder.Message(), builder.MessageLength()), HexOf(Hex(c.bytes).data(), static_cast<int>(Hex(c.bytes).size())));
  }
}

TEST_F(SnmpRequestTest, LongLengthsAndTheSizeLimit) {
  // A community of 300 bytes: its length is written 82 01 2C.
  const std::string c300(300, 'c');
  // The outer length is 3 for the version, 304 for the community and 34 for the PDU, 341 in all or
  // 01 55.
  SNMP_REQUEST r = Request(kSnmpGetRequest, {kSnmpObjects[1].oid}, c300.c_str());
  CSnmpRequest builder;
  ASSERT_EQ(builder.Build(&r), 0);
  EXPECT_EQ(HexOf(builder.Message(), 9), "30 82 01 55 02 01 00 04 82");
  EXPECT_EQ(HexOf(builder.Message() + 9, 2), "01 2C");
  // The finished message fits 1024 bytes, or it is not built.
  const std::string fits(979, 'c'), over(980, 'c');
  // With 979 bytes the community element takes 983, and 3 + 983 + 34 is 1020. The outer header
  // adds 4, which makes exactly 1024. One more byte is too many.
  r = Request(kSnmpGetRequest, {kSnmpObjects[1].oid}, fits.c_str());
  ASSERT_EQ(builder.Build(&r), 0);
  EXPECT_EQ(builder.MessageLength(), 1024);
  r = Request(kSnmpGetRequest, {kSnmpObjects[1].oid}, over.c_str());
  EXPECT_EQ(builder.Build(&r), -1);
  // The same builder held 1024 bytes a moment ago. A failed Build must leave no stale message that
  // could still be sent.
  EXPECT_EQ(builder.MessageLength(), 0);
  // Sixteen objects, the most a request carries, still build.
  std::vector<const char*> sixteen;
  // Rows 6 to 21.
  for (int i = 6; i < 22; ++i) sixteen.push_back(kSnmpObjects[i].oid);
  r = Request(kSnmpGetRequest, sixteen);
  EXPECT_EQ(builder.Build(&r), 0);
  // Just the count changes here, so the limit has to be checked on it before the objects are read.
  r.count = 17;
  EXPECT_EQ(builder.Build(&r), -1);
  r.count = 0;
  EXPECT_EQ(builder.Build(&r), -1);
}

// The first two arcs share one byte, 40 times the first plus the second. Hence 2.47 is the last to
// fit, with 80 + 47 = 127, and 2.48 is refused. Below a first arc of 2 the second must stay under
// 40. Other limits are 24 arcs, 32 bits for an arc, and the length of the text.
TEST_F(SnmpRequestTest, MalformedIdentifiersAreNotBuilt) {
  const std::string arcs25 = "1.3" + std::string(".1") + ".2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23";
  const std::string arcs24 = "1.3.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23";
  std::string text256 = "1.3";  // 267 characters of 24 small arcs
  // The leading zeros lengthen the text while the number of arcs stays at the permitted 24, so the
  // refusal comes from the text's length.
  for (int i = 0; i < 22; ++i) text256 += ".00000000001";
  struct Case {
    std::string oid;
    int rc;
  } cases[] = {
      {"1.3.6.1", 0},       {arcs24, 0},       {arcs25, -1},     {"", -1},           {"1", -1},
      {"1..3", -1},         {"1.3.", -1},      {".1.3", -1},     {"1.3.x", -1},      {"3.1", -1},
      {"1.40", -1},         {"2.47", 0},       {"2.48", -1},     {"1.3.4294967296", -1}, {text256, -1},
      {"1.3 .6", -1},
  };
  for (const Case& c : cases) {
    SNMP_REQUEST r = Request(kSnmpGetRequest, {c.oid.c_str()});
    CSnmpRequest builder;
    EXPECT_EQ(builder.Build(&r), c.rc) << c.oid;
  }
}

// Every message gets an id of its own, also within one second, so an answer
// to one request is never taken for another's; ids stay within 0 to 32767.
TEST_F(SnmpRequestTest, RequestIdsAreFreshForEveryMessage) {
  // With the clock held by the test, ids can't differ just because time went on.
  w32test::UseManualClock(1'000'000, false);
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t id = SnmpNextRequestId();
    EXPECT_LE(id, 32767u);
    ids.insert(id);
  }
  // A set drops duplicates, so a size of 100 means that no id came twice.
  EXPECT_EQ(ids.size(), 100u);
  // Gives the real clock back to the cases that follow.
  w32test::UseRealClock();
}

// ------------------------------------------------------------ answers

// An answer written by hand: tag, length and content; lengths of 128 and more in long form.
Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  // Two length bytes are the most written here, so content must stay below 65536 bytes. For
  // example, 200 bytes give 81 C8 and 300 give 82 01 2C.
  const std::size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 256) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
// Joins encoded parts without adding a header. Tlv around it makes the enclosing element.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The bytes come without a closing zero, as an OCTET STRING carries its length.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// As it stands, this is a valid answer to a request for rows 1 and 0 with the default id and
// community. Tests change one field to get one deviation. Version, id, status and index are
// complete elements, tag and length included, so a test can also put in a wrong tag or an extra
// element.
struct Answer {
  Bytes version = Hex("02 01 00");
  std::string community = "ardent";
  std::uint8_t pdu = 0xA2;
  Bytes id = Hex("02 01 C8");
  Bytes status = Hex("02 01 00");
  Bytes index = Hex("02 01 00");
  // Each entry is the inside of a binding, and Encode adds the SEQUENCE around it. The integer 00
  // 85 is 133: without the zero byte the set top bit would make it negative in BER.
  std::vector<Bytes> bindings = {
      Cat({Hex("06 0F " + kEnterpriseBer + " 03 02 01 01 01 01 00"), Tlv(0x04, Str("KSN-6600"))}),
      Cat({Hex("06 0F " + kEnterpriseBer + " 03 02 01 02 10 15 00"), Hex("02 02 00 85")}),
  };
  // Builds from the inside out, so each length is computed from finished content and stays right
  // whatever a test changes. The default answer has 76 bytes of content behind a two-byte header,
  // 78 in all.
  Bytes Encode() const {
    Bytes list;
    for (const Bytes& b : bindings) list = Cat({list, Tlv(0x30, b)});
    return Tlv(0x30, Cat({version, Tlv(0x04, Str(community)), Tlv(pdu, Cat({id, status, index, Tlv(0x30, list)}))}));
  }
};

// The reader is gone when this returns, and the bytes are often a temporary that dies soon after,
// yet the tests go on reading the response. It must therefore hold its own copies, which
// CSnmpMessage::Free releases.
int Parse(const Bytes& b, SNMP_RESPONSE* r) {
  CSnmpMessage reader;
  return reader.Parse(b.data(), static_cast<int>(b.size()), r);
}

TEST_F(SnmpMessageTest, ReadsAWellFormedAnswer) {
  SNMP_RESPONSE r{};
  ASSERT_EQ(Parse(Answer().Encode(), &r), 0);
  EXPECT_EQ(r.version, 0u);
  ASSERT_EQ(r.community_length, 6);
  EXPECT_EQ(std::memcmp(r.community, "ardent", 6), 0);
  EXPECT_EQ(r.pdu_type, 0xA2);
  EXPECT_EQ(r.request_id, 200u);
  ASSERT_NE(r.first, nullptr);
  EXPECT_STREQ(r.first->oid, kSnmpObjects[1].oid);
  EXPECT_EQ(r.first->tag, 0x04);
  EXPECT_EQ(r.first->length, 8);
  EXPECT_EQ(std::memcmp(r.first->value, "KSN-6600", 8), 0);
  ASSERT_NE(r.first->next, nullptr);
  EXPECT_EQ(r.first->next->tag, 0x02);
  // The value reads as unsigned 133, while the length counts both content bytes, the leading zero
  // included.
  EXPECT_EQ(r.first->next->integer, 0x85u);
  EXPECT_EQ(r.first->next->length, 2);
  EXPECT_EQ(r.first->next->next, nullptr);
  CSnmpMessage::Free(&r);
  // Free also clears the pointers, which lets the same response be filled again below.
  EXPECT_EQ(r.first, nullptr);
  EXPECT_EQ(r.community, nullptr);
  // A long form length and no bindings at all still read.
  Answer a;
  a.bindings = {Cat({Hex("06 03 2B 06 01"), Tlv(0x04, Bytes(200, 'x'))})};
  ASSERT_EQ(Parse(a.Encode(), &r), 0);
  EXPECT_EQ(r.first->length, 200);
  CSnmpMessage::Free(&r);
  // The binding list is then 30 00. That is a valid answer with no first binding, not an error.
  a.bindings.clear();
  ASSERT_EQ(Parse(a.Encode(), &r), 0);
  EXPECT_EQ(r.first, nullptr);
  CSnmpMessage::Free(&r);
}

TEST_F(SnmpMessageTest, RejectionTable) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // Starts from the valid answer and applies one change, so a rejection can be put down to that
  // change.
  auto with = [](auto change) {
    Answer a;
    change(a);
    return a.Encode();
  };
  cases.push_back({"error status 2", with([](Answer& a) { a.status = Hex("02 01 02"); })});
  cases.push_back({"error index 1", with([](Answer& a) { a.index = Hex("02 01 01"); })});
  cases.push_back({"id not an INTEGER", with([](Answer& a) { a.id = Hex("04 01 C8"); })});
  cases.push_back({"an INTEGER of no bytes", with([](Answer& a) { a.id = Hex("02 00"); })});
  cases.push_back({"an INTEGER of 6 bytes", with([](Answer& a) { a.id = Hex("02 06 00 00 00 00 00 01"); })});
  cases.push_back({"an INTEGER beyond 32 bits", with([](Answer& a) { a.id = Hex("02 05 01 00 00 00 00"); })});
  // The extra NULL behind the version stands where the community is expected.
  cases.push_back({"community not an OCTET STRING", with([](Answer& a) { a.version = Hex("02 01 00 05 00"); })});
  cases.push_back({"identifier cut in a sub-identifier", with([](Answer& a) {
                     // The last byte, 81, has its continuation bit set, but the identifier ends
                     // there.
                     a.bindings = {Cat({Hex("06 03 2B 06 81"), Hex("05 00")})};
                   })});
  cases.push_back({"24 sub-identifiers", with([](Answer& a) {
                     // One byte more than an identifier of 24 arcs needs: the first two arcs share
                     // a byte, so 24 arcs make 23 sub-identifiers.
                     a.bindings = {Cat({Tlv(0x06, Bytes(24, 0x01)), Hex("05 00")})};
                   })});
  cases.push_back({"a sub-identifier beyond 32 bits", with([](Answer& a) {
                     // After 2B comes a sub-identifier of six bytes, 10 hex shifted left by 35
                     // bits, which is 2 to the power of 39.
                     a.bindings = {Cat({Hex("06 07 2B 90 80 80 80 80 00"), Hex("05 00")})};
                   })});
  cases.push_back({"binding without a value", with([](Answer& a) { a.bindings = {Hex("06 03 2B 06 01")}; })});
  cases.push_back({"binding longer than its parts", with([](Answer& a) {
                     a.bindings = {Cat({Hex("06 03 2B 06 01"), Hex("05 00 05 00")})};
                   })});
  cases.push_back({"binding not a SEQUENCE", with([](Answer& a) { a.bindings = {}; })});
  // An empty list would be accepted, so this entry gets its real bytes in the block below, where
  // the tag is changed in the encoded form.
  cases.back().bytes = Answer().Encode();
  {
    Bytes b = Answer().Encode();
    // The first binding's SEQUENCE tag becomes a SET.
    for (std::size_t i = 0; i + 2 < b.size(); ++i)
      if (b[i] == 0x30 && b[i + 2] == 0x30) {
        b[i + 2] = 0x31;
        break;
      }
    cases.back().bytes = b;
  }
  {
    Bytes b = Answer().Encode();
    // The length fits one byte, so it can be changed in place: 76 becomes 77 here, and taking off
    // two below makes it 75.
    b[1] = static_cast<std::uint8_t>(b[1] + 1);
    cases.push_back({"outer length beyond the datagram", b});
    b[1] = static_cast<std::uint8_t>(b[1] - 2);
    cases.push_back({"outer length short of the datagram", b});
    Bytes tail = Answer().Encode();
    tail.push_back(0);
    cases.push_back({"a byte after the message", tail});
    Bytes indefinite = Answer().Encode();
    indefinite[1] = 0x80;
    cases.push_back({"indefinite length", indefinite});
    // The length value 3 matches the three bytes that follow, so the number of length bytes is the
    // reason for the refusal.
    cases.push_back({"five length bytes", Hex("30 85 00 00 00 00 03 02 01 00")});
    Bytes not_seq = Answer().Encode();
    not_seq[0] = 0x31;
    cases.push_back({"not a SEQUENCE", not_seq});
    // An empty vector may hand out a null pointer, so the reader has to look at the length before
    // it touches the data.
    cases.push_back({"empty", Bytes{}});
    cases.push_back({"one byte", Hex("30")});
  }
  for (const Case& c : cases) {
    SNMP_RESPONSE r{};
    EXPECT_EQ(Parse(c.bytes, &r), -1) << c.name;
    // A refused message leaves nothing behind in the response, also when the error comes late,
    // after the community was read. That is why this loop needs no Free.
    EXPECT_EQ(r.first, nullptr) << c.name;
    EXPECT_EQ(r.community, nullptr) << c.name;
  }
  // A datagram cut anywhere, inside any element, is malformed.
  const Bytes whole = Answer().Encode();
  // Tries the lengths 0 to 77 and stops before the full 78 bytes, which would parse.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
    SNMP_RESPONSE r{};
    EXPECT_EQ(Parse(cut, &r), -1) << "cut at " << n;
  }
}

// Every length in any form BER allows reads the same answer: the short form
// where it fits, and the long form with one to four length bytes (0x81 to
// 0x84, leading zero bytes allowed), for the outer SEQUENCE alone as for every
// element. A long-form length that claims more than the datagram holds (by a
// byte, or as 0xFFFFFFFF) is still refused.
TEST_F(SnmpMessageTest, LengthsInEveryLongForm) {
  // The answer's elements, each length written with `bytes` length bytes
  // (0: the shortest form).
  auto encode = [](int bytes, bool outerOnly) {
    auto tlv = [&](std::uint8_t tag, const Bytes& content, bool outer) {
      // With outerOnly set, the inner elements keep the shortest form and just the outermost one
      // is stretched.
      const int form = outerOnly && !outer ? 0 : bytes;
      if (form == 0) return Tlv(tag, content);
      Bytes out{tag, static_cast<std::uint8_t>(0x80 + form)};
      // Writes the high byte first, so small lengths are padded with leading zeros. A length of 76
      // in three bytes becomes 83 00 00 4C.
      for (int i = form - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(content.size() >> (8 * i)));
      out.insert(out.end(), content.begin(), content.end());
      return out;
    };
    const Answer a;
    Bytes list;
    for (const Bytes& b : a.bindings) list = Cat({list, tlv(0x30, b, false)});
    return tlv(0x30,
               Cat({a.version, tlv(0x04, Str(a.community), false),
                    tlv(a.pdu, Cat({a.id, a.status, a.index, tlv(0x30, list, false)}), false)}),
               true);
  };
  for (bool outerOnly : {true, false}) {
    for (int bytes = 1; bytes <= 4; ++bytes) {
      SCOPED_TRACE(std::string(outerOnly ? "outer length" : "every length") + " in " + std::to_string(bytes) +
                   " bytes");
      const Bytes answer = encode(bytes, outerOnly);
      // Checks the encoder above: had it fallen back to the short form, the rest would prove
      // nothing about long ones.
      ASSERT_EQ(answer[1], 0x80 + bytes);
      SNMP_RESPONSE r{};
      ASSERT_EQ(Parse(answer, &r), 0);
      ASSERT_EQ(r.community_length, 6);
      EXPECT_EQ(std::memcmp(r.community, "ardent", 6), 0);
      EXPECT_EQ(r.request_id, 200u);
      ASSERT_NE(r.first, nullptr);
      EXPECT_STREQ(r.first->oid, kSnmpObjects[1].oid);
      EXPECT_EQ(r.first->length, 8);
      ASSERT_NE(r.first->next, nullptr);
      EXPECT_EQ(r.first->next->integer, 0x85u);
      CSnmpMessage::Free(&r);
      // The outer length one more than the bytes that follow it.
      Bytes longer = answer;
      // The last length byte sits at index 1 + bytes. The content is 76 bytes, or at most 96 when
      // the five inner lengths each grow by four, so adding one never carries into the next byte.
      longer[1 + static_cast<std::size_t>(bytes)] = static_cast<std::uint8_t>(longer[1 + static_cast<std::size_t>(bytes)] + 1);
      EXPECT_EQ(Parse(longer, &r), -1);
      EXPECT_EQ(r.community, nullptr);
    }
  }
  SNMP_RESPONSE r{};
  // As a signed 32-bit number this length is -1, which would slip under a check against an upper
  // bound.
  EXPECT_EQ(Parse(Cat({Hex("30 84 FF FF FF FF"), Bytes(16, 0)}), &r), -1) << "a length beyond any datagram";
  // The low bytes say 11, just as many as follow, so a reader that lost the top bit would find the
  // length right.
  EXPECT_EQ(Parse(Cat({Hex("30 84 80 00 00 0B"), Bytes(11, 0)}), &r), -1) << "a length of 2 GiB and more";
  EXPECT_EQ(r.first, nullptr);
}


TEST_F(SnmpMessageTest, MatchingRules) {
  // Rows 1 and 0 come first because the default Answer carries its bindings in that order.
  const char* five[] = {kSnmpObjects[1].oid, kSnmpObjects[0].oid, kSnmpObjects[2].oid, kSnmpObjects[3].oid,
                        kSnmpObjects[4].oid};
  // Borrows the encoding from the request builder, so the bindings carry the very identifiers that
  // a request for these rows would name.
  auto oid_tlv = [](int row) {
    CSnmpRequest b;
    SNMP_REQUEST r = Request(kSnmpGetRequest, {kSnmpObjects[row].oid});
    b.Build(&r);
    // The identifier TLV of the one binding, just before its closing 05 00.
    const int end = b.MessageLength() - 2;
    int at = end - 2;
    while (at > 0 && !(b.Message()[at] == 0x06 && at + 2 + b.Message()[at + 1] == end)) --at;
    return Bytes(b.Message() + at, b.Message() + end);
  };
  // The value 5 is the same for each row, as the cases differ in identifiers and not in values.
  auto binding = [&](int row) { return Cat({oid_tlv(row), Hex("02 01 05")}); };
  struct Case {
    const char* name;
    SNMP_REQUEST request;
    Answer answer;
    DWORD expect;
  };
  Answer two;  // rows 1 and 0
  Answer four;
  four.bindings = {binding(1), binding(0), binding(2), binding(3)};
  Answer fiveb = four;
  fiveb.bindings.push_back(binding(4));
  Answer reordered;
  reordered.bindings = {binding(0), binding(1)};
  Answer v2;
  v2.version = Hex("02 01 01");
  Answer prefix;
  prefix.community = "ard";
  Answer longer;
  longer.community = "ardent2";
  Answer empty;
  empty.community = "";
  Answer get;
  get.pdu = 0xA0;
  Answer other_id;
  other_id.id = Hex("02 01 C9");
  // For a GetRequest each object asked for must come back in its own position, while surplus
  // bindings are ignored. A GetNext answer names the successors of the objects, so its identifiers
  // can't be compared. The community must agree in length as well as in content, which is why both
  // a prefix and a longer one are refused.
  std::vector<Case> cases = {
      {"match", Request(kSnmpGetRequest, {five[0], five[1]}), two, 0},
      {"more bindings than asked", Request(kSnmpGetRequest, {five[0]}), two, 0},
      {"five asked, four answered", Request(kSnmpGetRequest, {five[0], five[1], five[2], five[3], five[4]}), four,
       0x2820},
      {"five asked, five answered", Request(kSnmpGetRequest, {five[0], five[1], five[2], five[3], five[4]}), fiveb, 0},
      {"bindings in another order", Request(kSnmpGetRequest, {five[0], five[1]}), reordered, 0x2820},
      {"GetNext: bindings not compared", Request(kSnmpGetNextRequest, {five[0], five[1]}), reordered, 0},
      {"another version", Request(kSnmpGetRequest, {five[0]}), v2, 0x2820},
      {"community a prefix of ours", Request(kSnmpGetRequest, {five[0]}), prefix, 0x2820},
      {"community longer than ours", Request(kSnmpGetRequest, {five[0]}), longer, 0x2820},
      {"empty community", Request(kSnmpGetRequest, {five[0]}), empty, 0x2820},
      {"PDU type GetRequest", Request(kSnmpGetRequest, {five[0]}), get, 0x2820},
      {"another request id", Request(kSnmpGetRequest, {five[0]}), other_id, 0x2820},
  };
  CSnmpBrowser browser;
  for (Case& c : cases) {
    SNMP_RESPONSE r{};
    // Each answer has to parse first. That way a 0x2820 below comes from the matching rules and
    // not from the reader.
    ASSERT_EQ(Parse(c.answer.Encode(), &r), 0) << c.name;
    EXPECT_EQ(browser.CheckResponse(&c.request, &r), c.expect) << c.name;
    CSnmpMessage::Free(&r);
  }
}

}  // namespace
