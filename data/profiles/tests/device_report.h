// What a network family's emulated device reports, computed from its SNMP
// objects file (tools/gen-profiles) by the network module's value rules, as
// an independent expectation: the browse record, SCN_SPEC, gamma tables and
// dither patterns. Shared by the profile data's tests and the network
// module's tests.
#pragma once

#include <gtest/gtest.h>

#include <scn_records.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace devreport {

using Bytes = std::vector<std::uint8_t>;

// Splits at commas and skips empty pieces, so "0,,2" gives 0 and 2 and an empty text gives an
// empty list. A piece that does not start with a number makes std::stoi throw.
inline std::vector<int> Numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream s(list);
  std::string piece;
  while (std::getline(s, piece, ','))
    if (!piece.empty()) out.push_back(std::stoi(piece));
  return out;
}

// Reads hexadecimal bytes separated by blanks: "0A FF" gives 10 and 255.
inline Bytes Hex(const std::string& text) {
  Bytes b;
  std::stringstream s(text);
  std::string byte;
  while (s >> byte) b.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return b;
}

struct Report {
  SCN_INFO info{};
  SCN_SPEC spec{};
  std::vector<Bytes> gamma;   // id, grey bits, table bytes
  std::vector<Bytes> dither;  // rows, columns, pattern bytes
};

// Clears the whole field first, so that no old bytes remain behind a shorter text. A longer text
// is cut at size, and a text that fills the field has no terminating zero.
inline void CopyText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

// The capability record of a network family's device from its SNMP object
// values, by the network module's value rules.
inline Report NetworkReport(const std::string& path) {
  Report r;
  std::map<std::string, std::string> v;
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find(" = ");
    // Splits at the first " = ", so the value may contain another one. When an object is listed
    // twice, the later line wins.
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // Looks the name up with count before v[name]: a missing object fails the test by name and
  // counts as 0, where std::stoi would throw on an empty text.
  auto num = [&](const char* name) {
    EXPECT_TRUE(v.count(name)) << name;
    return v.count(name) ? std::stoi(v[name]) : 0;
  };
  // Turns a list of row numbers into a bit mask. With the rule {1:1, 2:2, 3:4} the list "1,3"
  // gives 1 | 4 = 5; rows the rule does not name add nothing, and an absent object gives 0.
  auto bits = [&](const char* name, const std::map<int, int>& rule) {
    int out = 0;
    for (int row : Numbers(v[name]))
      if (rule.count(row)) out |= rule.at(row);
    return out;
  };
  r.info.nIOType = SCN_IOTYPE_NETWORK;
  // The same address as the text below: on a little-endian machine the bytes lie in memory as 7F
  // 00 00 01.
  r.info.nInterfaceID = 0x0100007F;
  CopyText(r.info.szInterfaceId, sizeof r.info.szInterfaceId, "127.0.0.1");
  CopyText(r.info.szInsideVenderID, sizeof r.info.szInsideVenderID, v["kestoSysOemID"]);
  CopyText(r.info.szInsideProductName, sizeof r.info.szInsideProductName, v["kestoSysName"]);
  CopyText(r.info.szVenderID, sizeof r.info.szVenderID, v["kestoSysOemID"]);
  CopyText(r.info.szProductName, sizeof r.info.szProductName, v["kestoSysName"]);
  SCN_SPEC& s = r.spec;
  const std::map<int, int> adf = {{1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 8}};
  EXPECT_TRUE(adf.count(num("kestoEngAdfType")));
  // An unlisted type has already failed the expectation above; -1 then avoids the exception that
  // at() would throw.
  s.nAdfID = adf.count(num("kestoEngAdfType")) ? adf.at(num("kestoEngAdfType")) : -1;
  // Sets the starting value that the colour depth bits are added to further down, so this
  // assignment has to come first. A colour type of 2 with depths "2,5" ends as 8 | 2 | 0x20 =
  // 0x2A.
  s.nImageComposition = num("kestoEngScanColorType") == 2 ? 8 : 1;
  s.bMarkerRecognition = num("kestoEngScanRecognizeMarker");
  s.bSizeRecognition = num("kestoEngScanRecognizePaperSize");
  s.nMax_X_OutputPixel = num("kestoEngScanMaxWidth");
  s.bTruID = num("kestoEngScanTransparencyUnit");
  s.nAvailableMemSize = num("kestoEngScanFrameMemorySize");
  s.nResolutionXStep = s.nResolutionYStep = num("kestoEngScanResolutionStep");
  s.nBasic_X_Resolution = num("kestoEngScanBasicXResolution");
  s.nBasic_Y_Resolution = num("kestoEngScanBasicYResolution");
  s.nMax_X_Resolution = num("kestoEngScanMaxXResolution");
  s.nMax_Y_Resolution = num("kestoEngScanMaxYResolution");
  s.nMin_X_Resolution = num("kestoEngScanMinXResolution");
  s.nMin_Y_Resolution = num("kestoEngScanMinYResolution");
  s.lWindowWidth = num("kestoEngScanMaxPhysicalWidth");
  s.lWindowLength = num("kestoEngScanMaxPhysicalLength");
  s.nIpuProcessing = bits("kestoEngScanImageOperationType", {{1, 1}, {2, 2}, {3, 4}});
  s.nImageComposition |= bits("kestoEngScanColorDepthType", {{2, 2}, {3, 4}, {4, 0x10}, {5, 0x20}, {8, 0x40}});
  s.nImageDataProcessing =
      bits("kestoEngScanFilterType", {{1, 4}, {2, 8}, {3, 0x10}, {4, 0x20}, {5, 1}, {6, 2}});
  s.nCompress = bits("kestoEngScanCompressionType", {{2, 1}, {3, 8}, {4, 2}, {5, 4}, {7, 0x10}});
  // Rows count from 1. Each value is a comma list, a colon and the table's bytes in hexadecimal;
  // an absent row yields an empty list, which fails the size check and is skipped.
  for (int row = 1; row <= 4; ++row) {
    const std::string t = v["kestoEngScanGamma." + std::to_string(row)];
    auto colon = t.find(':');
    std::vector<int> head = Numbers(t.substr(0, colon));
    Bytes table = Hex(t.substr(colon + 1));
    EXPECT_EQ(head.size(), 3u);
    if (head.size() != 3) continue;
    // The third number of the head announces how many table bytes follow. It serves as a check
    // here and is not copied into the entry.
    EXPECT_EQ(static_cast<int>(table.size()), head[2]);
    Bytes g{static_cast<std::uint8_t>(head[0]), static_cast<std::uint8_t>(head[1])};
    g.insert(g.end(), table.begin(), table.end());
    r.gamma.push_back(g);
  }
  for (int row = 1; row <= 10; ++row) {
    const std::string t = v["kestoEngScanDither." + std::to_string(row)];
    auto colon = t.find(':');
    std::vector<int> head = Numbers(t.substr(0, colon));
    Bytes pattern = Hex(t.substr(colon + 1));
    EXPECT_EQ(head.size(), 2u);
    if (head.size() != 2) continue;
    // columns = the width, rows = the length
    Bytes d{static_cast<std::uint8_t>(head[1]), static_cast<std::uint8_t>(head[0])};
    // The pattern holds one byte for each cell, so a head of "4,4" needs 16 bytes.
    EXPECT_EQ(static_cast<int>(pattern.size()), head[0] * head[1]);
    d.insert(d.end(), pattern.begin(), pattern.end());
    r.dither.push_back(d);
  }
  return r;
}

}  // namespace devreport
