// The network trace: gating, banners, hex layout and record dumps, read
// back from the log file in a temporary root.

#include "net_fixture.h"
#include "net_log.h"

#include <win32/memory.h>

#include <cstring>

#include <net/winsock.h>

namespace {

// Writes "NetworkCtl.ini", has NetLogInit read it, calls the trace functions and compares the log
// file with the expected text. A function answers 1 when it wrote and 0 when its switch held it
// back. The log grows by appending, so a test that compares the whole file removes it before the
// next round.
class NetLogTest : public nettest::RootTest {
 protected:
  // Replaces the whole control file and initialises again, so switches from an earlier call don't
  // carry over. The argument lands in the [NetworkCtlLog] section and needs an LF after each key.
  void On(const std::string& switches) {
    WriteCtl("[NetworkCtlUse]\nUseFlag=1\n[NetworkCtlLog]\n" + switches);
    ASSERT_EQ(NetLogInit(), 1);
  }
  std::string Log() { return nettest::ReadFile(NetLogFilePath()); }
};

// Only the value 1 turns the trace on; 2 counts as off, like 0 or a missing key. The main flag
// also outranks Ping=1 and the lines that name no switch, and while it is off not even the log
// folder is made.
TEST_F(NetLogTest, OffUnlessUseFlagIsOne) {
  for (const char* ctl : {"", "[NetworkCtlUse]\nUseFlag=2\n", "[NetworkCtlUse]\nUseFlag=0\n"}) {
    WriteCtl(std::string(ctl) + "[NetworkCtlLog]\nPing=1\n");
    EXPECT_EQ(NetLogInit(), 0) << ctl;
    EXPECT_EQ(NetLogBanner("x"), 0);
    EXPECT_EQ(NetLogPrintf(nullptr, nullptr, "line"), 0);
    EXPECT_EQ(NetLogPrintf("NetworkCtlLog", "Ping", "line"), 0);
  }
  EXPECT_FALSE(nettest::Exists(NetScanctrlFolder() + "NetworkCtlLog"));
}

TEST_F(NetLogTest, SwitchesGateTheirLines) {
  On("Ping=1\nSnmpSend=0\n");
  EXPECT_TRUE(nettest::Exists(NetScanctrlFolder() + "NetworkCtlLog"));
  EXPECT_EQ(NetLogPrintf("NetworkCtlLog", "Ping", "ping %d", 1), 1);
  EXPECT_EQ(NetLogPrintf("NetworkCtlLog", "SnmpSend", "snmp"), 0);
  // Image isn't in the file at all, which gates its line just as the explicit SnmpSend=0 does.
  EXPECT_EQ(NetLogPrintf("NetworkCtlLog", "Image", "image"), 0);
  // Null section and key mean a line without a switch of its own; it needs only the main flag.
  EXPECT_EQ(NetLogPrintf(nullptr, nullptr, "always"), 1);
  // The SNMP and command banners need one of their two switches.
  EXPECT_EQ(NetLogSnmpBanner("\tkestoSysName\n"), 0);
  EXPECT_EQ(NetLogCommandBanner("Command"), 0);
  EXPECT_EQ(NetLogBanner("Title"), 1);
  const std::string stars(78, '*');
  EXPECT_EQ(Log(), "ping 1\nalways\n" + stars + "\n\t\tTitle\n" + stars + "\n");
  // The file can be removed between writes.
  std::remove(nettest::HostOf(NetLogFilePath()).c_str());
  // One switch of each pair is enough: SnmpRecv opens the SNMP banner without SnmpSend, and
  // TwainSend opens the command banner.
  On("SnmpRecv=1\nTwainSend=1\n");
  EXPECT_EQ(NetLogSnmpBanner("\tkestoSysName\n"), 1);
  EXPECT_EQ(NetLogCommandBanner("Command"), 1);
  // The SNMP banner prints its text as given, so the caller supplies the tab and the LF; the
  // command banner adds two tabs and the LF itself.
  const std::string eq(78, '='), sl(78, '/');
  EXPECT_EQ(Log(), eq + "\n\tkestoSysName\n" + eq + "\n" + sl + "\n\t\tCommand\n" + sl + "\n");
}

TEST_F(NetLogTest, LongLinesAreCut) {
  On("");
  const std::string long_text(400, 'x');
  EXPECT_EQ(NetLogPrintf(nullptr, nullptr, "%s", long_text.c_str()), 1);
  // Of 400 characters 255 are kept, and the LF is added after the cut, so even a cut line stays a
  // line of its own.
  EXPECT_EQ(Log(), std::string(255, 'x') + "\n");
}

// Rows hold ten bytes behind a decimal offset. Ten bytes fill one row without starting an empty
// second, and the eleventh opens row 10. The longest block dumped is 999 bytes; at 1000 a notice
// replaces the rows, yet the answer is still 1.
TEST_F(NetLogTest, HexLayout) {
  On("SnmpSend=1\n");
  std::uint8_t bytes[1000];
  // The values wrap at 256, so the last row of the 999-byte dump starts with 990 - 768 = 222, or
  // de.
  for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  struct Case {
    int length;
    std::string expect;
  } cases[] = {
      {10, "\tLength = 10\n\tHexDump of Data\n\t  0 <  00  01  02  03  04  05  06  07  08  09  >\n\n"},
      {11, "\tLength = 11\n\tHexDump of Data\n\t  0 <  00  01  02  03  04  05  06  07  08  09  >\n"
           "\t 10 <  0a  >\n\n"},
      {0, "\tLength = 0\n\tHexDump of Data\n\n"},
      {999, ""},
      {1000, "\tLength = 1000\n\tHexDump of Data\nData Too Long\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Without this the dumps of earlier cases would still be in the file and the exact comparison
    // would fail.
    std::remove(nettest::HostOf(NetLogFilePath()).c_str());
    EXPECT_EQ(NetLogHexDump("NetworkCtlLog", "SnmpSend", bytes, c.length), 1);
    const std::string log = Log();
    if (c.length == 999) {
      EXPECT_NE(log.find("\t990 <  de  df  e0  e1  e2  e3  e4  e5  e6  >\n\n"), std::string::npos);
    } else {
      EXPECT_EQ(log, c.expect);
    }
  }
  std::remove(nettest::HostOf(NetLogFilePath()).c_str());
  // The last two arguments are the start and the count of the masked bytes: bytes 1 and 2 print as
  // 2a, an asterisk, while the length line still says 4.
  EXPECT_EQ(NetLogHexDumpMasked("NetworkCtlLog", "SnmpSend", bytes, 4, 1, 2), 1);
  EXPECT_EQ(Log(), "\tLength = 4\n\tHexDump of Data\n\t  0 <  00  2a  2a  03  >\n\n");
}

TEST_F(NetLogTest, RecordDumpsNeedTheInterfaceSwitch) {
  On("");
  SCN_FEED_STATUS f{1, 0, 0, 1, 0, 1};
  EXPECT_EQ(NetLogScnFeedStatus(&f), 0);
  On("Interface=1\n");
  EXPECT_EQ(NetLogScnFeedStatus(&f), 1);
  SCN_IFC_LASTSENSE s{0x8001, 3, 0x3a, 0, 0};
  EXPECT_EQ(NetLogScnLastSense(&s), 1);
  SCN_INFO info{};
  info.nInterfaceID = 0x0200007f;
  std::memset(info.szInterfaceId, 'A', sizeof info.szInterfaceId);  // no terminator: cut at the field
  // The number passed along appears in the heading, as in "[[3 - SCN_INFO]]".
  EXPECT_EQ(NetLogScnInfo(&info, 3), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("[[SCN_FEED_STATUS]]\n\tnPaperExistance  = 1\n\tnAdfLiftUp       = 0\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("\tnDocOnContact    = 1\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[[SCN_IFC_LASTSENSE]]\n\tErrorCode      = 0x8001\n\tSenseKey       = 0x03\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[[3 - SCN_INFO]]\n"), std::string::npos);
  EXPECT_NE(log.find("\tnInterfaceID        = 0x0200007f\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tszInterfaceId       = " + std::string(128, 'A') + "\n"), std::string::npos);
}

// Neither the count in the record nor its other figures may steer the dump past real memory. A
// count of 9 stops at the four tables the record has, three of them with null handles here, and
// each table prints only the bytes its block holds: 12 for gamma, 4 for dither.
TEST_F(NetLogTest, GammaAndDitherDumpsReadNoMoreThanTheBlock) {
  On("Interface=1\n");
  SCN_GAMMA g{};
  g.nGammaCount = 9;  // out of range: only the record's four tables
  HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12);
  g.GammaData[0] = SCN_GAMMA_DATA{1, 8, {}, small};
  SCN_DITHER d{};
  d.nDitherCount = 1;
  HGLOBAL pattern = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4);
  d.DitherData[0] = SCN_DITHER_DATA{8, 8, {}, pattern};
  EXPECT_EQ(NetLogScnGamma(&g), 1);
  EXPECT_EQ(NetLogScnDither(&d), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("[[SCN_GAMMA_DATA]] - 4\n"), std::string::npos);
  EXPECT_EQ(log.find("[[SCN_GAMMA_DATA]] - 5\n"), std::string::npos);
  EXPECT_NE(log.find("\tGammaData\n\t  0 <  00  00  00  00  00  00  00  00  00  00  >\n\t 10 <  00  00  >\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tDitherData\n\t  0 <  00  00  00  00  >\n"), std::string::npos) << log;
  // The dumps leave the blocks to their owner, so they are freed here.
  GlobalFree(small);
  GlobalFree(pattern);
}

TEST_F(NetLogTest, StartUpDataAndImages) {
  On("WSAData=1\nImage=1\n");
  ws::WSADATA w{};
  w.wVersion = 0x0101;
  w.wHighVersion = 0x0101;
  std::strcpy(w.szDescription, "sockets");
  EXPECT_EQ(NetLogWsaData(&w), 1);
  const char data[] = "12345";
  // Code 4 goes to "JPEG.jpg", which is rewritten on each call: after two calls it holds "12345"
  // once.
  EXPECT_EQ(NetLogImage(data, 5, 4), 1);
  EXPECT_EQ(NetLogImage(data, 5, 4), 1);
  // Codes 0 and 99 share "NonCompress.bin", which is appended to, hence the ten bytes expected
  // below.
  EXPECT_EQ(NetLogImage(data, 5, 0), 1);
  EXPECT_EQ(NetLogImage(data, 5, 99), 1);
  const std::string folder = NetScanctrlFolder() + "NetworkCtlLog\\";
  EXPECT_EQ(nettest::ReadFile(folder + "JPEG.jpg"), "12345");
  EXPECT_EQ(nettest::ReadFile(folder + "NonCompress.bin"), "1234512345");
  const std::string log = Log();
  EXPECT_NE(log.find("[[WSADATA]]\n\twVersion       = 0x101\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tiMaxUdpDg      = 0x0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("JPEG.jpg  ImageSize = 0x00000005 = 5 \n\n"), std::string::npos) << log;
}

}  // namespace
