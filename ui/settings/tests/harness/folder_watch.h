// Files appearing and going in a folder, as inotify reports them from the
// watch's start: a file written whole and renamed into place (the profile
// functions, the exchange files, a page file) counts as written; a wait ends
// on the event or at its bound, never after a fixed time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace e2e {

class FolderWatch {
 public:
  FolderWatch() = default;
  explicit FolderWatch(const std::string& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Since the watch began: the file was written (closed after writing, or
  // renamed into the folder), or removed (deleted, or renamed away).
  bool WaitWritten(const std::string& name, int timeout_ms = 60000);
  bool WaitRemoved(const std::string& name, int timeout_ms = 60000);
  // Waits until holds answers true, asking again after each file written in
  // the folder: a condition on the folder's files (a controller that writes
  // a profile key by key is seen between its writes, so the condition names
  // everything the step writes). False at the bound.
  bool WaitUntil(const std::function<bool()>& holds, int timeout_ms = 30000);
  // Forgets what was seen so far: the next wait needs a new event.
  void Forget();

 private:
  struct Event {
    std::string name;
    bool written;
  };
  bool Wait(const std::string& name, bool written, int timeout_ms);
  void Read();
  int fd_ = -1;
  std::vector<Event> seen_;
};

}  // namespace e2e
