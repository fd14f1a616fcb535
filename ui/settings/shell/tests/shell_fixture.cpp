#include "shell_fixture.h"

#include <win32/files.h>
#include <win32/memory.h>
#include <win32/testing.h>

namespace shelltest {

namespace {
ShellTest* g_current = nullptr;
}  // namespace

Files FilesOf(UINT message) {
  switch (message) {
    case E2D_CLOSEDIALOGREQUEST:
      return {nullptr, "ui_cro.tmp", "ui_crs.tmp"};
    case E2D_SCAN:
      return {nullptr, "ui_sco.tmp", "ui_scs.tmp"};
    case E2D_CANCELSCAN:
      return {nullptr, "ui_cso.tmp", "ui_css.tmp"};
    case E2D_GETVERSION:
      return {nullptr, "ui_gv.tmp", "ui_gvs.tmp"};
    case E2D_SELECTMODE:
      return {nullptr, "ui_smo.tmp", "ui_sms.tmp"};
    case E2D_SCANPREVIEW:
      return {nullptr, "ui_pv.tmp", "ui_pvs.tmp"};
    case E2D_ADDMODE:
      return {"ui_ami.tmp", "ui_amo.tmp", "ui_ams.tmp"};
    case E2D_DELETEMODE:
      return {"ui_dmi.tmp", "ui_dmo.tmp", "ui_dms.tmp"};
    case E2D_RENAMEMODE:
      return {"ui_rmi.tmp", "ui_rmo.tmp", "ui_rms.tmp"};
    case E2D_ADDSCANAREA:
      return {"ui_aai.tmp", "ui_aao.tmp", "ui_aas.tmp"};
    case E2D_DELETESCANAREA:
      return {"ui_dai.tmp", "ui_dao.tmp", "ui_das.tmp"};
    case E2D_RENAMESCANAREA:
      return {"ui_rai.tmp", "ui_rao.tmp", "ui_ras.tmp"};
    case E2D_SELECTSCANNER:
      return {"ui_seli.tmp", "ui_selo.tmp", "ui_sels.tmp"};
    case E2D_REFRESHSCANNER:
      return {nullptr, "ui_rfo.tmp", "ui_rfs.tmp"};
    case E2D_GETSCANNERINFO:
      return {nullptr, "ui_gsio.tmp", "ui_gsis.tmp"};
    default:
      return {nullptr, nullptr, nullptr};
  }
}

void ShellTest::SetUp() {
  root_ = w32test::UseTemporaryRoot();
  ResetProgram();
  pump::Reset();
  pump::Install();
  PositionLog().clear();
  w32test::ClearMessageBoxLog();
  w32test::ClearMessageBoxAnswers();
  context_ = std::make_unique<SettingsContext>();
  Program().context = context_.get();
  g_current = this;
  bridge_ = w32test::CreateTestWindow(&ShellTest::BridgeProcedure);
  ASSERT_NE(bridge_, nullptr);
  Program().bridge = bridge_;
  pump::WatchBridge(bridge_);
  // The exchange folder exists once the Windows directory is seeded.
  char path[MAX_PATH];
  ASSERT_TRUE(MakeUiFilePath(path, "x"));
  CreateDirectoryA(UiFile("").c_str(), nullptr);
  live_ = w32test::GlobalLiveCount();
}

void ShellTest::TearDown() {
  if (bridge_) w32test::DestroyTestWindow(bridge_);
  g_current = nullptr;
  pump::Reset();
  Program().context = nullptr;
  ResetProgram();
  context_.reset();
  w32test::ClearMessageBoxAnswers();
  w32test::UseRealClock();
  w32test::ResetSettings();
}

std::string ShellTest::UiFile(const char* name) const {
  char path[MAX_PATH];
  return MakeUiFilePath(path, name) ? std::string(path) : std::string();
}

bool ShellTest::Exists(const char* name) const {
  return GetFileAttributesA(UiFile(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ShellTest::Read(const char* name) const {
  std::string data;
  return w32::ReadExchangeFile(UiFile(name), &data, false) ? data : std::string("<missing>");
}

void ShellTest::Write(const char* name, const std::string& data) const {
  ASSERT_TRUE(w32::WriteExchangeFile(UiFile(name), data)) << name;
}

LRESULT CALLBACK ShellTest::BridgeProcedure(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (g_current && message >= E2D_CLOSEDIALOGREQUEST && message <= E2D_GETSCANNERINFO)
    g_current->Serve(message, wParam);
  return 0;
}

void ShellTest::Serve(UINT message, WPARAM wParam) {
  Files files = FilesOf(message);
  Received r{message, wParam, {}, false};
  if (files.input) {
    std::string data;
    r.inputExisted = w32::ReadExchangeFile(UiFile(files.input), &data, false);
    r.input = data;
    DeleteFileA(UiFile(files.input).c_str());
  }
  received_.push_back(r);
  auto action = actions_.find(message);
  if (action != actions_.end()) {
    action->second(wParam);
    return;
  }
  auto answer = answers_.find(message);
  if (answer != answers_.end()) Write(files.output, answer->second);
  Write(files.done, "");
}

}  // namespace shelltest
