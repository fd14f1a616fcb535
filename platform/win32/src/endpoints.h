// Inside the platform core: the endpoints through which window messages reach
// the windows of another process of the same user.
//
// Each process that owns windows takes a process number (16 bits, from a
// counter shared in the runtime folder) and listens on a Unix-domain
// SOCK_SEQPACKET endpoint named by it; a window id carries its process number
// in the upper half. One service thread per process reads every connection and
// hands each record to the message layer (handle_record). Connections to
// other processes are made on first use and kept.
#pragma once

#include "wire.h"

#include "win32/types.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace w32::detail {

struct Connection {
  int fd = -1;
  pid_t peer_pid = 0;
  bool outgoing = false;
  std::uint16_t number = 0;  // outgoing: the peer's process number
  std::atomic<bool> closed{false};
  // The peer let a request pass its bound: until anything comes from it
  // again, requests to it fail at once (ERROR_TIMEOUT) instead of waiting.
  std::atomic<bool> unanswered{false};
  // Posts written to it while it does not answer, kept in its endpoint for
  // when it reads again (at most kKeptPosts a silence).
  std::atomic<unsigned> kept_posts{0};
  ~Connection();
};
using ConnectionRef = std::shared_ptr<Connection>;

// ERROR_SUCCESS when path is a folder of the caller's own, no link, with no
// rights for group or others; made (0700) when missing and create is set;
// else ERROR_ACCESS_DENIED (or ERROR_PATH_NOT_FOUND).
DWORD check_private_folder(const std::string& path, bool create);
// The runtime folder kesto-<uid>-<root hash> beneath the setting runtime_dir,
// checked (and made); "" with the error when refused. A program started by a
// process with windows is given that process's folder (the setting
// endpoint_folder), so it reaches them whatever its own settings say.
std::string runtime_folder(DWORD& error);
// The endpoint path of a process number in the folder. When that path would
// not fit a socket address, the endpoint goes into a folder under /tmp with a
// random name (mode 0700, made with create, under the counter lock), named by
// the record "short-folder" in the runtime folder and removed at exit once it
// is empty; "" when there is none.
std::string endpoint_path(const std::string& folder, std::uint16_t number, bool create);
// The folder this process's endpoints live in ("" before its first window).
std::string endpoint_folder();

// A fresh process number of this process, with its endpoint listening; 0 with
// the error when the runtime folder is refused or no number is free.
std::uint16_t take_process_number(DWORD& error);
bool owns_number(std::uint16_t number);
// The connection to the process that holds the number; null with
// ERROR_INVALID_WINDOW_HANDLE when no live process holds it, or
// ERROR_ACCESS_DENIED when its peer is refused.
ConnectionRef connection_to(std::uint16_t number, DWORD& error);
// One record out; false when the connection is gone.
bool write_record(Connection& c, const WireRecord& r);
// One record out if it fits now, without waiting for room.
bool try_write_record(Connection& c, const WireRecord& r);
// Wire bound of the waits of posts and queries, real milliseconds.
std::uint32_t send_timeout_ms();

void note_refused_peer();
void note_dropped_record();

// Defined by the message layer; called on the service thread.
void handle_record(const ConnectionRef& from, const WireRecord& r);
void connection_closed(Connection* c);

}  // namespace w32::detail
