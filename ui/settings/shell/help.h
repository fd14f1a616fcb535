// The settings program's help: its help files (the form tools/gen-help
// writes), the viewer behind the platform's WinHelpA, and the context help of
// the application (F1, Shift+F1 and a click, Escape).
//
// A help file is UTF-8 text: the first line "KESTO-HELP 1", then sections,
// each a head line and its text lines: "@contents TITLE", "@help-on-help
// TITLE", "@topic N TITLE", "@popup N". A text line that starts with "@"
// is written with one more "@" in front.
#pragma once

#include <win32/types.h>

#include <QObject>
#include <QPointer>

#include <map>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
class QCursor;

struct HelpSection {
  std::string title;
  std::string text;
};

struct HelpDocument {
  HelpSection contents;
  HelpSection helpOnHelp;
  std::map<unsigned, HelpSection> topics;  // opened with HELP_CONTEXT
  std::map<unsigned, HelpSection> popups;  // opened with HELP_CONTEXTPOPUP
};

// The sections of a help file's bytes; false with the reason (and the line)
// for a file that is not of this form, or lacks its contents or help on help.
bool ParseHelpFile(std::string_view data, HelpDocument* out, std::string* error);
// The same from a file of the system's paths (at most 4 MiB).
bool ReadHelpFile(const char* path, HelpDocument* out, std::string* error);

// What the viewer showed for a call.
struct HelpShown {
  enum Kind { kNothing, kContents, kHelpOnHelp, kTopic, kPopup, kClosed };
  std::string file;
  UINT command = 0;
  ULONG_PTR data = 0;
  Kind kind = kNothing;
  unsigned context = 0;   // the topic or popup shown
  bool fallback = false;  // a context without a section: the contents instead
  std::string title;
  std::string text;
  std::string error;  // why nothing was shown
};

// The program's help handler (w32::SetHelpHandler): HELP_CONTENTS (3) shows
// the contents, HELP_HELPONHELP (4) the help on help, HELP_CONTEXT (1) the
// context's topic, HELP_CONTEXTPOPUP (8) its popup, each in the one help
// window (a popup beside the mouse pointer); a context the file has no
// section for shows the contents. HELP_QUIT (2) closes what it showed.
// A file that cannot be read shows nothing and answers FALSE.
class HelpViewer {
 public:
  HelpViewer();
  ~HelpViewer();
  HelpViewer(const HelpViewer&) = delete;
  HelpViewer& operator=(const HelpViewer&) = delete;

  BOOL Handle(HWND owner, const char* file, UINT command, ULONG_PTR data);
  const std::vector<HelpShown>& shown() const { return shown_; }
  // The window of the topic shown, the popup shown (null when none).
  QWidget* topicWindow() const { return topic_; }
  QWidget* popupWindow() const { return popup_; }
  // Installs this viewer as the platform's help handler, and removes it.
  void Install();
  void Uninstall();

 private:
  void ShowTopic(QWidget* owner, const HelpSection& section);
  void ShowPopup(QWidget* owner, const HelpSection& section);
  void Close();
  std::vector<HelpShown> shown_;
  QPointer<QWidget> topic_;
  QPointer<QWidget> popup_;
  bool installed_ = false;
};

// The help cursor: cursor 24000 of the program's own resources.
QCursor HelpCursor();

// The application's context help, a filter of every event: F1 opens the help
// file's contents; Shift+F1 enters help mode (the help cursor); in help mode
// a click on a control (or a command from the keyboard) leaves it and opens
// the topic of the control's command word, and the control does not act;
// Escape leaves help mode. A command while F1 is held down opens its topic
// too. Every help call goes to the main window's help file (Program().helpFile)
// with the main dialog's window as owner.
class ContextHelp : public QObject {
 public:
  ContextHelp();
  ~ContextHelp() override;
  bool active() const { return active_; }
  // The command word of a command sent to a window of the program: true when
  // the context help took it (the window then does not see it).
  bool TakeCommand(WPARAM command);
  // The one filter installed (null when none).
  static ContextHelp* Current();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Enter();
  void Leave();
  void OpenContext(ULONG_PTR context);
  bool active_ = false;
  bool f1Down_ = false;
  bool swallowRelease_ = false;
  bool cursorShown_ = false;
};

// The command word a click on the control sends to its dialog: the control
// id with the notice a control of its kind sends when it is clicked (button:
// 0; edit: EN_SETFOCUS; combo box: CBN_SETFOCUS) in the high word; 0 for a
// widget that is no control of a template.
WPARAM ClickCommand(const QWidget* widget);

// The application's help commands: 2001 the help file's contents
// (HELP_INDEX), 2002 the help on using help, 2009 nothing; owner is the main
// window. False for any other command.
constexpr UINT kCmHelpContents = 2001, kCmHelpOnHelp = 2002, kCmHelpNothing = 2009;
bool AppHelpCommand(HWND owner, UINT command);
