// The main dialog in-process on the offscreen platform, with a language
// library as its resources and the shell fixture's window playing the bridge:
// a root profile with any number of settings sets, each with a copy of one of
// an installed family's mode templates and an installed mode icon.
#pragma once

#include "shell_fixture.h"

#include "main_dialog.h"
#include "qt_items.h"
#include "templates.h"

#include "ini_reader.h"

#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/paths.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace shelltest {

class SetRowTest : public ShellTest {
 protected:
  // The family whose templates enable every page, and its sets' files.
  static constexpr const char* kFamily = "KSD-1100";
  static constexpr const char* kModes[] = {"SM", "PM", "OM", "FM"};

  void SetUp() override {
    ShellTest::SetUp();
    // The program's ports on widgets.
    context_->items = &items_;
    context_->summaryEdit = &summaryEdit_;
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    UseModule(windows_ + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll");
    ProgramValues& p = Program();
    std::snprintf(p.title, sizeof p.title, "%s", "KESTO Settings");
    std::snprintf(p.vendor, sizeof p.vendor, "%s", "KESTO");
    std::snprintf(p.model, sizeof p.model, "%s", "KSD-3300");
    std::snprintf(p.version, sizeof p.version, "%s", "Version 2.0");
    std::snprintf(p.helpFile, sizeof p.helpFile, "%s", "QOR32eng.HLP");
    Answer(E2D_SELECTMODE, OutputText(0));
    Answer(E2D_CLOSEDIALOGREQUEST, OutputText(0));
    Answer(E2D_SCAN, OutputText(0));
    Answer(E2D_GETVERSION, OutputText(0, {"Version 2.0"}));
    Answer(E2D_GETSCANNERINFO, OutputText(0, {"KESTO", "KSD-3300"}));
    w32test::ClearHelpLog();
    w32test::ClearBeepLog();
  }
  void TearDown() override {
    dialog_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = nullptr;
    if (module_) FreeLibrary(module_);
    ShellTest::TearDown();
  }
  // The resource module the dialog is made with (before Open).
  void UseModule(const std::string& path) {
    if (module_) FreeLibrary(module_);
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, nullptr) << path;
    Program().resources = module_;
  }

  static std::string Installed(const std::string& name) {
    return std::string(KESTO_PROFILE_TREE) + "/English/" + name;
  }
  // Set n's mode file: a copy of the family's template n % 4.
  std::string ModeFile(int n) const { return root_ + "/mode" + std::to_string(n) + ".ini"; }
  std::string RootFile() const { return windows_ + "\\sets.ini"; }
  std::string RootHost() const { return w32::HostPath(RootFile()); }

  // A root profile of count sets named "Set 0", "Set 1", ..., "Current" at
  // current, DialogMode as given.
  void WriteRoot(int count, int current, const char* dialogMode = "Easy") {
    namespace fs = std::filesystem;
    const std::string root = RootFile();
    fs::remove(w32::HostPath(root));
    auto put = [&](const std::string& key, const std::string& value) {
      ASSERT_TRUE(WritePrivateProfileStringA("Mode", key.c_str(), value.c_str(), root.c_str()));
    };
    put("Enable", "1");
    for (int n = 0; n < count; ++n) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", n);
      const std::string tmpl = Installed(std::string(kFamily) + "/KS1000" + kModes[n % 4] + ".ini");
      fs::copy_file(tmpl, ModeFile(n), fs::copy_options::overwrite_existing);
      put(std::string("ItemName") + number, "Set " + std::to_string(n));
      put(std::string("ItemFile") + number, ModeFile(n));
      put(std::string("ItemIcon") + number, Installed("Icons/ModeIcon0" + std::to_string(n % 4) + ".bmp"));
      put(std::string("ItemDel") + number, "0");
    }
    char number[16];
    std::snprintf(number, sizeof number, "%02d", current);
    put("Current", number);
    put("DialogMode", dialogMode);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, root.c_str());
    std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", root.c_str());
  }
  // The main dialog on the root profile, made, shown and active.
  TZorbelDlgClient& Open() {
    dialog_ = std::make_unique<TZorbelDlgClient>(*context_, nullptr, 2102, module_, RootFile().c_str());
    Program().clientWindow = dialog_->hwnd();
    EXPECT_TRUE(dialog_->Create());
    dialog_->show();
    QApplication::setActiveWindow(dialog_.get());
    QCoreApplication::processEvents();
    return *dialog_;
  }
  QWidget* Control(int id) const { return FindControl(dialog_.get(), id); }
  template <class T>
  T* ControlAs(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  int IdOf(const QWidget* w) const { return w ? w->property("controlId").toInt() : 0; }
  int FocusId() const { return IdOf(QApplication::focusWidget()); }
  // A press of a button as its click sends it.
  LRESULT Command(int id) {
    return SendMessageA(dialog_->hwnd(), WM_COMMAND, static_cast<WPARAM>(id & 0xFFFF), 0);
  }
  LRESULT SendDialog(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(dialog_->hwnd(), message, wParam, lParam);
  }
  std::size_t Requests(UINT message) const {
    std::size_t n = 0;
    for (const Received& r : received()) n += r.message == message;
    return n;
  }
  // Runs check inside the next modal loop (a nested dialog) and closes the
  // modal dialog; counts the modal dialogs it saw. The check is queued
  // before the command: it runs in the dialog's loop when one opens, or at
  // the next round of events when none did.
  void WhenModal(std::function<void()> check) {
    modalSeen_ = 0;
    QTimer::singleShot(0, [this, check] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      ++modalSeen_;
      if (check) check();
      if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
    });
  }
  void Settle() { QCoreApplication::processEvents(); }

  QtDialogItems items_;
  QtSummaryEdit summaryEdit_;
  std::string windows_;
  HMODULE module_ = nullptr;
  std::unique_ptr<TZorbelDlgClient> dialog_;
  int modalSeen_ = 0;
};

}  // namespace shelltest
