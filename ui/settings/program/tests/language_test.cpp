// The language resources through the setting "language": the bundle each id
// loads (with the title's string 5015), and the model-dependent strings of a
// fixture bundle.

#include "shell_fixture.h"

#include "app.h"
#include "frame.h"

#include "settings/language.h"

#include <model_names.h>

#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <QCoreApplication>
#include <QEvent>

#include <filesystem>
#include <string>

namespace shelltest {
namespace {

namespace fs = std::filesystem;

// Checks that the language setting decides which string bundle the application loads, that the
// requested show state is narrowed, and that LoadModelString picks a text by model group. The
// first two go through InitMainWindow, which leaves the loaded module in Program() until the
// application object ends. The third loads the fixture bundle itself and only changes
// Program().model.
class LanguageTest : public ShellTest {
 protected:
  // Objects queued for deferred deletion must go while the fixture's state still stands, so they
  // are flushed before the base tear-down.
  void TearDown() override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShellTest::TearDown();
  }
};

TEST_F(LanguageTest, EachLanguageLoadsItsBundle) {
  struct Case {
    const char* setting;
    const char* file;
  };
  // The files are named .so here, although LanguageLibraryName returns the same names with .dll.
  const Case cases[] = {
      {"0x0407", "QOR_GER.so"}, {"0x040a", "QOR_SPA.so"}, {"0x040c", "QOR_FRA.so"}, {"0x0410", "QOR_ITA.so"},
      {"0x0411", "QOR_JPN.so"}, {"0x0413", "QOR_DUT.so"}, {"0x0816", "QOR_POR.so"}, {"0x0409", "QOR_ENG.so"},
      {"0x0019", "QOR_ENG.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    w32test::SetSetting("language", c.setting);
    {
      // The inner scope ends the application within the round, so the check after it sees the
      // module already released.
      TZorbelApp app(*context_);
      ASSERT_TRUE(app.InitMainWindow(1));
      char path[MAX_PATH] = {};
      GetModuleFileNameA(Program().resources, path, sizeof path);
      EXPECT_EQ(fs::path(path).filename().string(), c.file);
      EXPECT_EQ(context_->resources, reinterpret_cast<HINSTANCE>(Program().resources));
      char title[kTextSize] = {};
      EXPECT_GT(LoadResourceString(Program().resources, 5015, title, sizeof title), 0);
      EXPECT_EQ(fs::path(w32::HostPath(Program().errorLibrary)).filename().string(),
                LanguageLibraryName("ERR_", GetSystemDefaultLangID()));
    }
    EXPECT_EQ(Program().resources, nullptr) << "freed with the application";
    // If the check above fails, this keeps a stale handle out of the next round.
    Program().resources = nullptr;
  }
}

TEST_F(LanguageTest, TheShowState) {
  // Only 0 and 7 are kept as asked; the other values, negative ones included, become 1.
  const std::pair<int, int> cases[] = {{0, 0}, {7, 7}, {1, 1}, {3, 1}, {5, 1}, {-4, 1}};
  for (const auto& [asked, kept] : cases) {
    TZorbelApp app(*context_);
    ASSERT_TRUE(app.InitMainWindow(asked));
    EXPECT_EQ(app.show(), kept) << asked;
  }
}

// The base id is 7001, so the groups read 7201, 7401 and 7601, and a model in no group reads 7001
// itself.
TEST_F(LanguageTest, ModelStringsAddTwoFourOrSixHundred) {
  HMODULE bundle = LoadLibraryA(KESTO_SHELL_BUNDLE);
  ASSERT_NE(bundle, nullptr) << w32::LastLoadError();
  struct Case {
    const char* model;
    const char* text;
  };
  const std::string feed = std::string(models::kFeedControl[1]) + "(ADF)";
  const Case cases[] = {
      {feed.c_str(), "hint for the feed-control group"},
      {models::kStatusFirmware[0], "hint for the status-firmware group"},
      {models::kWaitCancelMore[0], "hint for the wait-cancel additions"},
      {models::kScsiModel0, "hint"},
      {"", "hint"},
  };
  for (const Case& c : cases) {
    // LoadModelString takes no model argument; it reads the name from Program().
    std::snprintf(Program().model, sizeof Program().model, "%s", c.model);
    char text[kTextSize] = {};
    LoadModelString(bundle, 7001, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.model;
  }
  // This module was never handed to Program(), so the test has to free it.
  FreeLibrary(bundle);
}

}  // namespace
}  // namespace shelltest
