// The emulated network scanner, command side: the port-514 peer of the
// emulated devices (config.md), inside the case's own namespace.
//
// Per session, in the real order: accept the data connection (the peer's
// port must lie in 512..1023), read the port text, connect back from the
// device's address, read the start block and answer the reply byte; then for
// each exchange read the count text on the back connection and exactly that
// many bytes on the data connection, split the command block by opcode group,
// and answer the count text in one write, then the data and the status byte.
// The first command after the start meets unit attention 29/00. When the data
// connection resets, the back connection is closed at once.
#pragma once

#include "emuscsi/page.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef EMUNET_EXPORT
#define EMUNET_EXPORT __attribute__((visibility("default")))
#endif

namespace emunet {

struct CommandScript {
  int reply_byte = 0;             // the start block's answer
  bool connect_back = true;       // false: accepts, reads the port text, never connects back
  std::string back_from;          // connect back from this address instead of the device's
  bool unit_attention = true;     // 29/00 on the first command of a session
  int delay_ms = 0;               // waits this long before each answer
  bool silent = false;            // reads commands, never answers
  std::string count_suffix;       // text sent after the count digits (before the NUL)
  int status = -1;                // >= 0: every command but REQUEST SENSE answers this status byte
};

// The scanner behind the command peer (config.md, "Scanner"): what it
// reports and what it scans. Pages are made by emuscsi::RenderPage from the
// window the module set, and sent as the window's compression byte asks:
// 0 uncompressed, 0x80 uncompressed on the compressed path, 1 MH, 2 MR,
// 3 MMR (libtiff, fill order 2), 4 JPEG (libjpeg-turbo).
struct ScannerConfig {
  std::string vendor = "KESTO";        // INQUIRY bytes 8-15
  std::string product = "KSN-6600";    // bytes 16-31
  std::string revision = "1.00";       // bytes 32-35; "    " asks for the 12-byte buffer status
  emuscsi::Sheet glass;                // on the flatbed
  std::vector<emuscsi::Sheet> feeder;  // in the feeder, the first fed first
  int feeder_max_width = 2970;         // tenths of a millimetre: sheets are fed centred in it
  std::uint8_t feeder_bits = 0;        // ORed into the feeder status: 0x02 lift up, 0x04 cover open, 0x10 jam
  bool doc_on_glass = true;            // feeder status bit 5 clear
  // Paper size reports (READ 0x81: x offset, width, size code; READ 0x84: length).
  std::uint32_t paper_x_offset = 0;
  std::uint32_t paper_width = 0;       // pixels; 0: the report carries the size code
  int paper_code = -1;                 // -1: the size code of the sheet scanned last
  std::uint32_t paper_length = 0;
  int jpeg_quality = 90;
  bool jpeg_pad = false;               // JPEG images padded white to whole 16-pixel blocks
  // Faults of the image data, from the first image READ at or past half the page.
  // trickle: half the answer at once, then one byte every trickle_ms.
  enum class Fault { none, reset, silent, garbage, trickle };
  Fault fault = Fault::none;
  int trickle_ms = 500;
  std::function<void()> trickled;     // called after each byte of a trickle (a test moves its clock)
  std::int64_t announce_extra = 0;     // GET DATA BUFFER STATUS announces this many bytes more
  int buffer_status_bytes = 0;         // > 0: GET DATA BUFFER STATUS answers only this many bytes (GOOD)
  int hold_scans = 0;                  // this many SCANs stay pending until ReleaseScan
};

// One page as the device sent it: the page and the bytes that travelled.
struct SentPage {
  emuscsi::Page page;        // uncompressed, as an uncompressed read delivers it
  int compression = 0;       // the window's compression byte
  std::vector<std::uint8_t> stream;
};

// One command as the device saw it.
struct SeenCommand {
  std::vector<std::uint8_t> cdb;
  std::vector<std::uint8_t> data;  // out-data
};

class EMUNET_EXPORT CommandPeer {
 public:
  CommandPeer();
  ~CommandPeer();
  CommandPeer(const CommandPeer&) = delete;
  CommandPeer& operator=(const CommandPeer&) = delete;

  // Listens on port 514 of each address; false with the reason.
  bool Start(const std::vector<std::string>& addresses, std::string* error = nullptr);
  void Stop();
  void SetScript(const std::string& address, const CommandScript& script);
  // Sense the next REQUEST SENSE reports after a CHECK CONDITION (key, code, qualifier).
  void SetNextCheck(const std::string& address, std::uint8_t key, std::uint8_t code, std::uint8_t qualifier);

  void SetScanner(const std::string& address, const ScannerConfig& scanner);
  ScannerConfig Scanner(const std::string& address) const;
  // A held SCAN is answered.
  void ReleaseScan(const std::string& address);
  // SCANs now pending.
  int HeldScans(const std::string& address) const;
  std::vector<SentPage> Pages(const std::string& address) const;
  // The tables (258 bytes: the two leading bytes and 256 data bytes) by id.
  std::vector<std::uint8_t> GammaTable(const std::string& address, int id) const;
  std::vector<std::uint8_t> DitherTable(const std::string& address, int id) const;
  // The last mode page of each code the module selected (page bytes 0-7).
  std::map<int, std::vector<std::uint8_t>> ModePages(const std::string& address) const;
  std::string ImprintText(const std::string& address) const;
  void ClearCommands(const std::string& address);

  int Sessions(const std::string& address) const;
  // The port of the last session's data connection as the device saw it.
  int LastPeerPort(const std::string& address) const;
  std::string LastUser(const std::string& address) const;
  std::vector<SeenCommand> Commands(const std::string& address) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emunet
