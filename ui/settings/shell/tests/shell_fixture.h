// The fixture of the in-process tests: a temporary root, fresh program-wide
// values, the queue served in Qt's loop, and a platform window of the test
// that plays the bridge window, answering each request with scripted files.
#pragma once

#include "bridge_client.h"
#include "program.h"
#include "window_layer.h"

#include "settings/settings_context.h"

#include <gtest/gtest.h>

#include <protocol/ui_protocol.h>

#include <win32/messages.h>
#include <win32/testing.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {

// The language setting English and the English language library of the
// test's Windows directory (null when it cannot be loaded); the Windows
// directory into *windows.
inline HMODULE LoadEnglishLibrary(std::string* windows) {
  w32test::SetSetting("language", "0x0409");
  char path[MAX_PATH];
  GetWindowsDirectoryA(path, sizeof path);
  *windows = path;
  return LoadLibraryA((*windows + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
}

// What the playing bridge window saw of one request.
struct Received {
  UINT message;
  WPARAM wParam;
  std::string input;  // the request's input file, "" when none
  bool inputExisted = false;
};

using namespace uiproto;

// The input, output and done files of a request message.
inline const RequestFiles& FilesOf(UINT message) { return *FindRequest(message); }

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The file in the exchange folder.
  std::string UiFile(const char* name) const;
  bool Exists(const char* name) const;
  std::string Read(const char* name) const;
  void Write(const char* name, const std::string& data) const;

  // The bridge answers the request with this output (written before the
  // done file); without an entry it writes the done file alone.
  void Answer(UINT message, std::string output) { answers_[message] = std::move(output); }
  // Runs instead of the scripted answer (it writes what it wants).
  void OnRequest(UINT message, std::function<void(WPARAM)> action) { actions_[message] = std::move(action); }

  const std::vector<Received>& received() const { return received_; }

  std::string root_;
  std::unique_ptr<SettingsContext> context_;
  HWND bridge_ = nullptr;
  std::size_t live_ = 0;

 private:
  static LRESULT CALLBACK BridgeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Serve(UINT message, WPARAM wParam);

  std::map<UINT, std::string> answers_;
  std::map<UINT, std::function<void(WPARAM)>> actions_;
  std::vector<Received> received_;
};

}  // namespace shelltest
