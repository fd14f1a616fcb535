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

#include <cstdint>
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
