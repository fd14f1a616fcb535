// The entry point and the application object.

#include "app.h"

#include "frame.h"
#include "help.h"
#include "prev_co_win.h"
#include "program.h"
#include "qt_items.h"
#include "qt_ports.h"
#include "window_layer.h"

#include "settings/language.h"
#include "settings/settings_context.h"

#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/registry.h>
#include <win32/text.h>

#include <protocol/ui_protocol.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

constexpr const char kApplicationKey[] = "Zorbel.Application";
constexpr const char kDocumentKey[] = "Zorbel.Document.1";

void DeleteIconKey(const char* key) {
  HKEY opened = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, &disposition) ==
      ERROR_SUCCESS) {
    RegDeleteKeyA(opened, "DefaultIcon");
    RegCloseKey(opened);
  }
}

}  // namespace

bool MatchesUnregister(const char* option) {
  static constexpr char kWord[] = "unregister";
  std::size_t n = std::strlen(option);
  if (n == 0 || n > sizeof kWord - 1) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = option[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

void RegisterIcon() {
  HKEY key = nullptr;
  DWORD disposition = 0;
  std::string icon = std::string(kApplicationKey) + "\\DefaultIcon";
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, icon.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return;
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string value = std::string(path) + ",1";
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

void UnregisterIcon() {
  DeleteIconKey(kApplicationKey);
  DeleteIconKey(kDocumentKey);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, kApplicationKey);
}

TZorbelApp::TZorbelApp(SettingsContext& context) : context_(context) {}

TZorbelApp::~TZorbelApp() {
  frame_.reset();
  ProgramValues& p = Program();
  if (p.resources) {
    FreeLibrary(p.resources);
    p.resources = nullptr;
  }
  context_.resources = nullptr;
}

void TZorbelApp::InitInstance(int argc, const char* const* argv) {
  // Options only among the first three arguments: the fourth, the vendor
  // name, comes from the device and is text to show. Only "-" introduces an
  // option ("/" begins a path here).
  for (int i = 1; i < argc && i <= 3; ++i) {
    const char* token = argv[i];
    if (token[0] == '-' && MatchesUnregister(token + 1)) {
      UnregisterIcon();
      return;
    }
  }
  RegisterIcon();
}

bool TZorbelApp::InitMainWindow(int show) {
  ProgramValues& p = Program();
  // 1. The context-help state: the program starts outside help mode (the
  // context help is made with the frame's loop, see SettingsMain).
  // 2. The 3-D controls flag.
  p.ctl3d = Ctl3dFlag();
  // 3. Languages.
  p.language = PrimaryLanguage();
  char path[MAX_PATH];
  UiFolderPath(p.errorLibrary, sizeof p.errorLibrary, LanguageLibraryName("ERR_", p.language).c_str());
  if (!UiFolderPath(path, sizeof path, LanguageLibraryName("QOR_", p.language).c_str())) return false;
  p.resources = LoadLibraryA(path);
  if (!p.resources) {
    std::fprintf(stderr, "qor_ui: the language resources %s do not load: %s\n", path, w32::LastLoadError().c_str());
    return false;
  }
  context_.resources = reinterpret_cast<HINSTANCE>(p.resources);
  LoadRangeSuffix(context_);
  // 4. The help file.
  UiFolderPath(p.helpFile, sizeof p.helpFile, HelpFileName(p.language, PlatformIsWin32s()));
  // 5. The show state.
  show_ = show == 0 || show == 7 ? show : 1;
  // 6. The frame.
  frame_ = std::make_unique<TSDIDecFrame>(context_);
  return true;
}

bool TZorbelApp::contextHelp() const { return ContextHelp::Current() && ContextHelp::Current()->active(); }

bool StoreArguments(int argc, const char* const* argv) {
  uiproto::ProgramArguments args;
  if (!uiproto::ParseProgramArguments(argc, argv, &args)) return false;
  ProgramValues& p = Program();
  w32::CopyToField(p.rootProfile, sizeof p.rootProfile, args.rootProfile);
  p.bridge = args.bridge;
  p.twainParent = args.parent;
  w32::CopyToField(p.vendor, sizeof p.vendor, args.vendor);
  return true;
}

int SettingsMain(int argc, char** argv) {
  if (!StoreArguments(argc, argv)) return 1;
  // Qt sees the program's name alone: the arguments are ours (a vendor name
  // such as "-platform" is text to show, not an option of Qt's).
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto context = std::make_unique<SettingsContext>();
  QtMessageBox boxes;
  QtCursorPort cursor;
  QtDialogItems items;
  QtSummaryEdit summaryEdit;
  context->messageBox = &boxes;
  context->cursor = &cursor;
  context->items = &items;
  context->summaryEdit = &summaryEdit;
  Program().context = context.get();
  // The preview's effects empty the program's own queue and Qt's events.
  static QtLoopPump previewPump;
  PreviewEffects().pump = &previewPump;
  // The platform's beep is the desktop's.
  w32::SetBeepHandler([](UINT) {
    QApplication::beep();
    return TRUE;
  });
  // Help: the program's viewer behind WinHelpA, and the context help.
  HelpViewer help;
  help.Install();
  int code = 0;
  {
    TZorbelApp app(*context);
    app.InitInstance(argc, argv);
    if (!app.InitMainWindow(1)) return 2;
    pump::Install();
    ContextHelp contextHelp;
    TSDIDecFrame* frame = app.frame();
    frame->onClosed = [] { QApplication::exit(0); };
    pump::WatchBridge(Program().bridge);
    pump::OnBridgeGone([frame] { QTimer::singleShot(0, frame, [frame] { frame->CloseWhenIdle(); }); });
    if (!frame->SetupWindow()) return 3;
    if (!frame->closed()) code = QApplication::exec();
  }
  Program().context = nullptr;
  w32::SetBeepHandler({});
  return code;
}
