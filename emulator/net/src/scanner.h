// The scanner behind the command peer: answers each command block with its
// in-data and status, keeping windows, tables, mode pages and the page in
// progress. Not thread-safe: the command peer calls it under its lock.
#pragma once

#include "emunet/command.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emunet {

struct ScannerAnswer {
  std::vector<std::uint8_t> data;
  std::uint8_t status = 0;       // 0 GOOD, 2 CHECK CONDITION
  std::uint8_t sense[3] = {};    // key, code, qualifier with CHECK CONDITION
  enum class Action { answer, reset, silent, garbage, trickle } action = Action::answer;
  bool hold = false;             // a SCAN that stays pending
};

class ScannerModel {
 public:
  ScannerModel();
  ScannerAnswer Handle(const std::vector<std::uint8_t>& cdb, const std::vector<std::uint8_t>& out);
  // Encodes a page as the compression byte asks (0 and 0x80: as it is).
  static std::vector<std::uint8_t> Encode(const emuscsi::Page& page, int compression, int quality, bool pad,
                                          int x_resolution, int y_resolution);

  ScannerConfig config;
  std::map<int, std::vector<std::uint8_t>> windows;  // 320-byte descriptors by id
  std::map<int, std::vector<std::uint8_t>> gamma;    // 258 bytes by id
  std::map<int, std::vector<std::uint8_t>> dither;   // 258 bytes by id
  std::map<int, std::vector<std::uint8_t>> pages;    // mode pages (8 bytes) by code
  std::string imprint;
  std::vector<SentPage> sent;

 private:
  ScannerAnswer Check(std::uint8_t key, std::uint8_t code, std::uint8_t qualifier);
  ScannerAnswer SetWindow(const std::vector<std::uint8_t>& out);
  ScannerAnswer Scan();
  ScannerAnswer Read(int type, int qualifier, std::uint32_t length);
  bool OnFeeder() const;
  std::optional<SentPage> current_;
  std::optional<SentPage> cache_;
  std::string cache_key_;
  std::size_t offset_ = 0;
  std::size_t next_sheet_ = 0;
  emuscsi::Sheet last_sheet_;
  bool fault_done_ = false;
};

}  // namespace emunet
