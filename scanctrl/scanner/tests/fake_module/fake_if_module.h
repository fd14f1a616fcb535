// A scripted device interface module for the controller's tests.
//
// The module exports the if* functions; the test reaches its state through
// the export fakeModuleState() and scripts answers and device data there.
// Every call is logged with its arguments.
#pragma once

#include <scn_records.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct FakeModuleState {
  std::uint32_t module = 5;  // module number set on answers
  std::vector<SCN_INFO> scanners;           // what ifBrowseScanner finds
  std::deque<std::uint32_t> browseAnswers;  // overrides the computed browse answer
  std::map<std::string, std::deque<std::uint32_t>> answers;  // per export, taken first
  std::vector<std::string> log;
  SCN_SPEC spec{};
  int gammaTables = 0;   // tables ifGetInfomation allocates (8 grey bits)
  int ditherTables = 0;  // 4 x 4 patterns ifGetInfomation allocates
  SCN_FEED_STATUS feed{};
  SCN_IFC_LASTSENSE sense{};
  int opened = -1;
  // Image data: each ifGetImage call takes the next count (cut to the request)
  // and delivers that many bytes of imageFill; nothing scripted delivers none.
  std::deque<std::uint32_t> imageBytes;
  std::uint8_t imageFill = 0x5A;
  // When scripted, the count each call reports in place of what it wrote.
  std::deque<std::uint32_t> imageClaims;
  std::string endorserText;  // what ifOperateHardEndorser kind 32 reads back
  bool paperSet = false;     // when set, ifGetPaperSize answers `paper`
  SCN_PAPER_SIZE paper{};
  std::vector<SCN_ADF_MOTION> adfSent;  // every record ifSetADFMode was given
  std::vector<SCN_WINDOW_IMAGE> windows;  // every window ifSetWindow was given

  std::uint32_t Answer(const std::string& name) {
    auto it = answers.find(name);
    if (it != answers.end() && !it->second.empty()) {
      std::uint32_t a = it->second.front();
      it->second.pop_front();
      return a;
    }
    return module << 16;
  }
  void Reset() { *this = FakeModuleState{}; }
};

using FakeModuleStateFn = FakeModuleState* (*)();
