// Service and tuning data through both modules' exports: the SCSI module on
// the ASPI bus and the Still Image module on the service's bus, the same
// scanners with the same stored device data on each. Each record is checked
// against one hand-worked sample, then written back and read again.

#include "sti_fixture.h"

#include <cstdio>
#include <functional>

namespace {

using namespace sti_test;

// n bytes counting up from first, as configuration hex.
std::string Hex(int first, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X ", (first + i) & 0xFF);
    s += b;
  }
  return s;
}

Bytes Seq(int first, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(first + i));
  return b;
}

// Every family keeps every kind of data, so a family that must not ask for
// them is seen not to.
std::string StoredData() {
  return "service_value = 0x5A\n"
         "read_85/0000 = " + Hex(0x10, 48) + "\n" +
         "read_93/0000 = " + Hex(0xA0, 32) + "\n" + "read_93/0080 = " + Hex(0xC0, 32) + "\n" +
         "read_93/0001 = " + Hex(0x50, 24) + "\n" + "read_93/0002 = " + Hex(0x30, 24) + "\n" +
         "read_93/0003 = " + Hex(0x08, 24) + "\n" + "read_93/0081 = " + Hex(0x70, 24) + "\n" +
         "read_94/0000 = A5 01\n" + "read_87/0000 = " + Hex(0x00, 16) + "\n";
}

std::string DataBus() {
  std::string s = "[adapter 0]\nmax_transfer = 65536\n";
  const char* products[5] = {"KSD-1100", "KSD-2200", "KSD-3300", "KSD-4400", "KSD-5500"};
  for (int c = 0; c < 5; ++c)
    s += "[device 0:" + std::to_string(c + 1) + "]\nproduct = " + products[c] + "\nfamily = " + std::to_string(c) +
         "\n" + StoredData();
  return s;
}

// One module under test: its exports, its success word, the bus its scanners
// are on, and the open scanner of each class in turn.
struct Transport {
  const char* name;
  Exports* m;
  DWORD ok;
  std::shared_ptr<emuscsi::Bus> bus;
  std::function<SCN_INFO(int)> open;
};

class ServiceData : public StiModule {
 protected:
  void SetUp() override {
    StiModule::SetUp();
    Start(DataBus());
    StartScsi(DataBus());
    sti_scanners = BrowseSti();
    transports = {
        {"SCSI", &scsi, kScsiOk, bus,
         [this](int c) {
           SCN_INFO s = ScsiAt(c + 1);
           EXPECT_EQ(scsi.open(&s), kScsiOk);
           bus->ClearLog();
           return s;
         }},
        {"Still Image", &x, kStiOk, sti_bus,
         [this](int c) {
           SCN_INFO s = Named(sti_scanners, kNameOfClass[c]);
           EXPECT_EQ(x.open(&s), kStiOk);
           sti_bus->ClearLog();
           return s;
         }},
    };
  }

  // The commands the scanner of a class received since its open.
  static std::vector<emuscsi::LogEntry> Sent(const Transport& t, int c) {
    std::vector<emuscsi::LogEntry> out;
    for (const auto& e : t.bus->Log())
      if (e.target == c + 1) out.push_back(e);
    return out;
  }

  std::vector<SCN_INFO> sti_scanners;
  std::vector<Transport> transports;
};

// The READ (0x28) or SEND (0x2A) of a data type, qualifier and length.
Bytes Cdb(BYTE op, BYTE type, unsigned qualifier, unsigned length) {
  return {op, 0, type, 0, static_cast<BYTE>(qualifier >> 8), static_cast<BYTE>(qualifier),
          static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0};
}

TEST_F(ServiceData, RecordsFromTheDevicesData) {
  // Hand-worked from the stored bytes above.
  const Bytes maintenance = {0x10, 0x11, 0x2D, 0x2E, 0x12, 0x13, 0xEE, 0xEE, 0x17, 0x16, 0x15, 0x14,
                             0x1B, 0x1A, 0x19, 0x18, 0x32, 0x31, 0x30, 0x2F, 0x1F, 0x1E, 0x1D, 0x1C,
                             0x36, 0x35, 0x34, 0x33, 0x3A, 0x39, 0x38, 0x37, 0x20, 0x21, 0x22, 0x23,
                             0x25, 0x24, 0x27, 0x26, 0x29, 0x28, 0x2B, 0x2A, 0x2C};
  const Bytes separation = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                            0x00, 0x00, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0x01, 0xB5, 0xB6, 0x07,
                            0x08, 0x0B, 0x09, 0x0E, 0x0B, 0x0A, 0x07, 0x0B, 0x0B, 0x0C, 0x01};
  const Bytes binarization = {0x00, 0x01, 0x02, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x00, 0x5B, 0x5C, 0x5D,
                              0x5E, 0x0F, 0x00, 0x06, 0x01, 0x06, 0x06, 0x02, 0x07, 0x06, 0x03, 0x04, 0x01};
  struct Case {
    const char* name;
    std::function<DWORD(const Transport&, SCN_INFO*, void*)> get;
    std::size_t size;
    Bytes expected;
    Bytes cdb;
  };
  const Case cases[] = {
      {"maintenance", [](const Transport& t, SCN_INFO* s, void* b) { return t.m->get_maintenance(s, b); },
       45, maintenance, Cdb(0x28, 0x85, 0, 48)},
      {"separation 257", [](const Transport& t, SCN_INFO* s, void* b) { return t.m->get_separation(s, 257, b); },
       35, separation, Cdb(0x28, 0x93, 0, 32)},
      {"binarization 1", [](const Transport& t, SCN_INFO* s, void* b) { return t.m->get_binarization(s, 1, b); },
       27, binarization, Cdb(0x28, 0x93, 1, 24)},
      {"sensor", [](const Transport& t, SCN_INFO* s, void* b) { return t.m->sensor_data(s, b); }, 32,
       [] {
         Bytes b(32, 0);
         for (int w : {0, 2, 5, 7}) b[static_cast<std::size_t>(w) * 4] = 1;  // 0xA5, 0x01
         return b;
       }(),
       Cdb(0x28, 0x94, 0, 2)},
      {"service", [](const Transport& t, SCN_INFO* s, void* b) { return t.m->service_data(s, b); }, 4,
       Bytes{0x5A, 0, 0, 0}, Bytes{0x1A, 0, 0x3E, 0, 12, 0}},
  };
  for (const Transport& t : transports) {
    SCN_INFO s = t.open(0);
    for (const Case& c : cases) {
      t.bus->ClearLog();
      Bytes record(c.size, 0xEE);
      EXPECT_EQ(c.get(t, &s, record.data()), t.ok) << t.name << " " << c.name;
      EXPECT_EQ(record, c.expected) << t.name << " " << c.name;
      const auto sent = Sent(t, 0);
      ASSERT_EQ(sent.size(), 1u) << t.name << " " << c.name;
      EXPECT_EQ(sent[0].cdb, c.cdb) << t.name << " " << c.name;
    }
    // Skew data: family 1 only, each word as the device sent it.
    SCN_INFO one = t.open(1);
    BYTE skew[16];
    EXPECT_EQ(t.m->skew_data(&one, skew), t.ok) << t.name;
    EXPECT_EQ(Bytes(skew, skew + 16), (Bytes{0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15})) << t.name;
    EXPECT_EQ(Sent(t, 1).at(0).cdb, Cdb(0x28, 0x87, 0, 16)) << t.name;
  }
}

TEST_F(ServiceData, WrittenBackAndReadAgain) {
  for (const Transport& t : transports) {
    SCN_INFO s = t.open(0);
    // Maintenance: the carried fields changed, bytes 43-47 sent as the device reported them.
    Bytes m(45, 0);
    ASSERT_EQ(t.m->get_maintenance(&s, m.data()), t.ok) << t.name;
    for (std::size_t i = 0; i < m.size(); ++i)
      if (i != 6 && i != 7) m[i] = static_cast<BYTE>(m[i] + 0x40);
    t.bus->ClearLog();
    ASSERT_EQ(t.m->set_maintenance(&s, m.data()), t.ok) << t.name;
    auto sent = Sent(t, 0);
    ASSERT_EQ(sent.size(), 2u) << t.name;
    EXPECT_EQ(sent[0].cdb, Cdb(0x28, 0x85, 0, 48)) << t.name;
    EXPECT_EQ(sent[1].cdb, Cdb(0x2A, 0x85, 0, 48)) << t.name;
    Bytes device = Seq(0x10, 48);
    for (std::size_t i = 0; i < 43; ++i) device[i] = static_cast<BYTE>(device[i] + 0x40);
    EXPECT_EQ(sent[1].data_out, device) << t.name << ": 43 bytes carried, 5 as read";
    Bytes again(45, 0);
    ASSERT_EQ(t.m->get_maintenance(&s, again.data()), t.ok) << t.name;
    EXPECT_EQ(again, m) << t.name;

    // Tuning data: a record of values within their fields comes back whole.
    struct Tuning {
      const char* name;
      int kind;
      bool separation;
      unsigned qualifier;
      std::size_t size;
    } tunings[] = {{"separation 257", 257, true, 0, 35},  {"separation 258", 258, true, 0x80, 35},
                   {"binarization 1", 1, false, 1, 27},   {"binarization 2", 2, false, 2, 27},
                   {"binarization 3", 3, false, 3, 27},   {"binarization 4", 4, false, 0x81, 27}};
    for (const Tuning& k : tunings) {
      Bytes r(k.size, 0);
      auto get = [&](Bytes& into) {
        return k.separation ? t.m->get_separation(&s, k.kind, into.data())
                            : t.m->get_binarization(&s, k.kind, into.data());
      };
      ASSERT_EQ(get(r), t.ok) << t.name << " " << k.name;
      for (BYTE& b : r) b = b > 1 ? static_cast<BYTE>(b - 1) : static_cast<BYTE>(b ^ 1);  // stays in its field
      t.bus->ClearLog();
      const DWORD set = k.separation ? t.m->set_separation(&s, k.kind, r.data())
                                     : t.m->set_binarization(&s, k.kind, r.data());
      ASSERT_EQ(set, t.ok) << t.name << " " << k.name;
      sent = Sent(t, 0);
      const unsigned length = k.separation ? 32 : 24;
      ASSERT_EQ(sent.size(), 2u) << t.name << " " << k.name;
      EXPECT_EQ(sent[0].cdb, Cdb(0x28, 0x93, k.qualifier, length)) << t.name << " " << k.name;
      EXPECT_EQ(sent[1].cdb, Cdb(0x2A, 0x93, k.qualifier, length)) << t.name << " " << k.name;
      Bytes back(k.size, 0);
      ASSERT_EQ(get(back), t.ok) << t.name << " " << k.name;
      EXPECT_EQ(back, r) << t.name << " " << k.name;
    }
  }
}

TEST_F(ServiceData, KindsAndFamiliesWithoutTheData) {
  for (const Transport& t : transports) {
    BYTE buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    SCN_INFO zero = t.open(0);
    const DWORD unsupported = t.ok | 0x1010;
    EXPECT_EQ(t.m->get_separation(&zero, 259, buffer), unsupported) << t.name;
    EXPECT_EQ(t.m->set_separation(&zero, 256, buffer), unsupported) << t.name;
    EXPECT_EQ(t.m->get_binarization(&zero, 0, buffer), unsupported) << t.name;
    EXPECT_EQ(t.m->set_binarization(&zero, 5, buffer), unsupported) << t.name;
    EXPECT_EQ(t.m->skew_data(&zero, buffer), unsupported) << t.name << ": family 0 has no skew data";
    EXPECT_TRUE(Sent(t, 0).empty()) << t.name << ": nothing is sent";
    for (int c = 1; c < 5; ++c) {
      SCN_INFO s = t.open(c);
      const std::vector<std::pair<const char*, DWORD>> answers = {
          {"sensor", t.m->sensor_data(&s, buffer)},
          {"service", t.m->service_data(&s, buffer)},
          {"get maintenance", t.m->get_maintenance(&s, buffer)},
          {"set maintenance", t.m->set_maintenance(&s, buffer)},
          {"get separation", t.m->get_separation(&s, 257, buffer)},
          {"set separation", t.m->set_separation(&s, 258, buffer)},
          {"get binarization", t.m->get_binarization(&s, 1, buffer)},
          {"set binarization", t.m->set_binarization(&s, 4, buffer)},
      };
      for (const auto& [name, answer] : answers) EXPECT_EQ(answer, unsupported) << t.name << " class " << c << " " << name;
      if (c != 1) {
        EXPECT_EQ(t.m->skew_data(&s, buffer), unsupported) << t.name << " class " << c;
      }
      EXPECT_TRUE(Sent(t, c).empty()) << t.name << " class " << c << ": nothing is sent";
    }
    for (BYTE b : buffer) ASSERT_EQ(b, 0xEE) << t.name << ": the buffer is not touched";
  }
}

// A read that fails, and one that comes short with success (its missing
// fields would read as zeros, and be written back as zeros): a device error,
// the record untouched, nothing sent.
TEST_F(ServiceData, AFailedReadLeavesTheRecordAndSendsNothing) {
  for (const char* fault : {"28/85 times 2 check 5 24 00", "28/85 times 2 short 10"}) {
    for (const Transport& t : transports) {
      SCOPED_TRACE(fault);
      SCN_INFO s = t.open(0);
      ASSERT_TRUE(t.bus->InjectFault(0, 1, fault));
      Bytes record(45, 0xEE);
      EXPECT_NE(t.m->get_maintenance(&s, record.data()) & 0xFFFF, 0u) << t.name;
      EXPECT_EQ(record, Bytes(45, 0xEE)) << t.name;
      EXPECT_NE(t.m->set_maintenance(&s, record.data()) & 0xFFFF, 0u) << t.name;
      for (const auto& e : Sent(t, 0)) EXPECT_NE(e.cdb[0], 0x2A) << t.name;
    }
  }
}

}  // namespace
