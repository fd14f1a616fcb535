// The settings program's entry and application object.
#pragma once

#include <win32/types.h>

#include <memory>

class TSDIDecFrame;
struct SettingsContext;

class TZorbelApp {
 public:
  explicit TZorbelApp(SettingsContext& context);
  ~TZorbelApp();
  TZorbelApp(const TZorbelApp&) = delete;
  TZorbelApp& operator=(const TZorbelApp&) = delete;

  // The registration of the program's icon, or its removal when an option of
  // arguments 1 to 3 matches "unregister" over its own length.
  void InitInstance(int argc, const char* const* argv);
  // Language resources, help file, show state, the frame. False when the
  // resource library does not load (no frame then).
  bool InitMainWindow(int show);
  TSDIDecFrame* frame() const { return frame_.get(); }
  int show() const { return show_; }
  // Whether the context help is in help mode (Shift+F1; see help.h).
  bool contextHelp() const;

 private:
  SettingsContext& context_;
  std::unique_ptr<TSDIDecFrame> frame_;
  int show_ = 1;
};

// Whether the option text (after its "-") is "unregister" over its own
// length, without regard to case; an empty one never matches.
bool MatchesUnregister(const char* option);
// The registry work of InitInstance.
void RegisterIcon();
void UnregisterIcon();

// The program: exactly four arguments after the program's name or exit code
// 1; the values stored, the application run; its exit code.
int SettingsMain(int argc, char** argv);
// The four values of the command line into the program-wide values; false
// for any other count.
bool StoreArguments(int argc, const char* const* argv);
