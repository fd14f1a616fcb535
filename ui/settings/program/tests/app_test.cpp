// The application object: the icon registration and its options, the
// argument check, the language and help names, the model strings.

#include "shell_fixture.h"

#include "app.h"
#include "registered_icon.h"

#include "settings/language.h"

#include <model_names.h>

#include <win32/library.h>
#include <win32/registry.h>
#include <win32/testing.h>

#include <string>
#include <vector>

namespace shelltest {
namespace {

// Checks the steps that turn the command line and the machine's settings into program state: icon
// registration and removal, the four stored arguments, and the names, flags and string offsets
// derived from language, platform and model. The registry cases go through Run, which gives
// InitInstance a fresh application object and then reads HKEY_CLASSES_ROOT back. The other cases
// call the free functions directly. Results land in shared state such as the registry, Program()
// and the test settings, so a case sets its own starting point before it checks.
class AppTest : public ShellTest {
 protected:
  // The icon's registered value; "<none>" when the key is missing.
  static std::string IconValue() { return RegisteredIcon(); }
  // Any failure to open counts as missing, so a key that exists but cannot be read gives false
  // too.
  static bool KeyExists(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // The application object is gone when this returns, so the checks see only what outlasts it. The
  // array has no null after the last argument, unlike main's argv; only the count marks its end.
  void Run(const std::vector<const char*>& args) {
    TZorbelApp app(*context_);
    app.InitInstance(static_cast<int>(args.size()), args.data());
  }
};

TEST_F(AppTest, RegistrationAndItsOptions) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  // The DefaultIcon form is a path, a comma and an icon index: here the running executable and
  // index 1.
  const std::string registered = std::string(self) + ",1";
  struct Case {
    std::vector<const char*> args;
    bool unregisters;
  };
  // The option is recognised in the first three arguments, in either case, and only as a whole
  // word after a dash.
  const Case cases[] = {
      {{"qor_ui", "-u", "1", "0", "KESTO"}, true},
      {{"qor_ui", "-UNREGISTER", "1", "0", "KESTO"}, true},
      {{"qor_ui", "root.ini", "-Unreg", "0", "KESTO"}, true},
      {{"qor_ui", "root.ini", "1", "-unregister", "KESTO"}, true},
      {{"qor_ui", "-unregisterx", "1", "0", "KESTO"}, false},
      {{"qor_ui", "-", "1", "0", "KESTO"}, false},
      // "/" begins a path here, not an option.
      {{"qor_ui", "/u", "1", "0", "KESTO"}, false},
      // The vendor name comes from the device: never an option.
      {{"qor_ui", "root.ini", "1", "0", "-u"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[1]) + " " + c.args[2] + " " + c.args[3] + " " + c.args[4]);
    Run({"qor_ui", "root.ini", "1", "0", "KESTO"});  // registered first
    ASSERT_EQ(IconValue(), registered);
    // RegCreateKeyA creates missing parents and opens a key that already exists, so this works in
    // every round although Zorbel.Document.1 outlives the removals.
    HKEY document = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Zorbel.Document.1\\DefaultIcon", &document), ERROR_SUCCESS);
    RegCloseKey(document);
    Run(c.args);
    if (c.unregisters) {
      EXPECT_EQ(IconValue(), "<none>");
      EXPECT_FALSE(KeyExists("Zorbel.Application"));
      EXPECT_FALSE(KeyExists("Zorbel.Document.1\\DefaultIcon"));
      EXPECT_TRUE(KeyExists("Zorbel.Document.1"));
    } else {
      // Leaving the key alone and registering it again give the same value; this only rules out a
      // removal.
      EXPECT_EQ(IconValue(), registered);
    }
  }
}

// The word arrives without its dash. An empty word does not match, nor does a longer one that
// merely begins with "unregister".
TEST_F(AppTest, MatchingUnregister) {
  for (const char* yes : {"u", "U", "unreg", "UnRegister", "unregister"}) EXPECT_TRUE(MatchesUnregister(yes)) << yes;
  for (const char* no : {"", "x", "unregisterx", "unregisterr", "register"}) EXPECT_FALSE(MatchesUnregister(no)) << no;
}

// The count includes the program name, so 5 means four arguments, and both 4 and 6 are refused.
// Window handles are read as hexadecimal without a prefix: "1a2b0003" becomes 0x1a2b0003, and "0"
// becomes a null handle.
TEST_F(AppTest, ExactlyFourArguments) {
  const char* three[] = {"qor_ui", "a", "1", "2"};
  const char* five[] = {"qor_ui", "a", "1", "2", "V", "x"};
  const char* four[] = {"qor_ui", "C:\\root.ini", "1a2b0003", "0", "KESTO"};
  EXPECT_FALSE(StoreArguments(4, three));
  EXPECT_FALSE(StoreArguments(6, five));
  ASSERT_TRUE(StoreArguments(5, four));
  EXPECT_STREQ(Program().rootProfile, "C:\\root.ini");
  EXPECT_EQ(Program().bridge, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1a2b0003)));
  EXPECT_EQ(Program().twainParent, nullptr);
  EXPECT_STREQ(Program().vendor, "KESTO");
}

TEST_F(AppTest, LanguageAndHelpNames) {
  struct Case {
    const char* setting;
    const char* qor;
    const char* err;
    const char* help;
    const char* help31;
  };
  // The last row is a language with no library of its own, which falls back to the English names.
  // Only German, French and Italian have their own Win32s help file; the other rows share
  // QOR32e31.HLP.
  const Case cases[] = {
      {"0x0407", "QOR_GER.dll", "ERR_GER.dll", "QOR32deu.HLP", "QOR32g31.HLP"},
      {"0x040a", "QOR_SPA.dll", "ERR_SPA.dll", "QOR32spa.HLP", "QOR32e31.HLP"},
      {"0x040c", "QOR_FRA.dll", "ERR_FRA.dll", "QOR32fra.HLP", "QOR32f31.HLP"},
      {"0x0410", "QOR_ITA.dll", "ERR_ITA.dll", "QOR32ita.HLP", "QOR32i31.HLP"},
      {"0x0411", "QOR_JPN.dll", "ERR_JPN.dll", "QOR32.HLP", "QOR32e31.HLP"},
      {"0x0413", "QOR_DUT.dll", "ERR_DUT.dll", "QOR32nld.HLP", "QOR32e31.HLP"},
      {"0x0816", "QOR_POR.dll", "ERR_POR.dll", "QOR32por.HLP", "QOR32e31.HLP"},
      {"0x0409", "QOR_ENG.dll", "ERR_ENG.dll", "QOR32eng.HLP", "QOR32e31.HLP"},
      {"0x0019", "QOR_ENG.dll", "ERR_ENG.dll", "QOR32eng.HLP", "QOR32e31.HLP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    w32test::SetSetting("language", c.setting);
    LANGID language = PrimaryLanguage();
    EXPECT_EQ(LanguageLibraryName("QOR_", language), c.qor);
    EXPECT_EQ(LanguageLibraryName("ERR_", language), c.err);
    // The platform is asked anew at each call, so changing the setting within a round covers both
    // help names for one language.
    w32test::SetSetting("version", "winxp");
    EXPECT_FALSE(PlatformIsWin32s());
    EXPECT_STREQ(HelpFileName(language, PlatformIsWin32s()), c.help);
    w32test::SetSetting("version", "win32s");
    EXPECT_TRUE(PlatformIsWin32s());
    EXPECT_STREQ(HelpFileName(language, PlatformIsWin32s()), c.help31);
  }
}

// Windows 95 and NT 4 onwards draw dialog controls with a 3D look themselves, and there the flag
// is 0; the two older platforms get 1.
TEST_F(AppTest, TheThreeDimensionalControlsFlag) {
  const std::pair<const char*, int> cases[] = {{"win32s", 1}, {"nt3", 1}, {"nt4", 0}, {"win95", 0}, {"winxp", 0}};
  for (const auto& [version, flag] : cases) {
    w32test::SetSetting("version", version);
    EXPECT_EQ(Ctl3dFlag(), flag) << version;
  }
}

// The offset is what a model's group adds to a string id. A suffix such as "(ADF)" does not keep a
// model out of its group, while an empty name, or one with nothing before the bracket, belongs to
// none and gets 0.
TEST_F(AppTest, ModelStringOffsets) {
  struct Case {
    const char* model;
    UINT offset;
  };
  const Case cases[] = {
      {models::kFeedControl[0], 200},
      {"KSD-4400(ADF)", 200},
      {models::kStatusFirmware[0], 400},
      // In both the status-firmware list and the wait-cancel additions: the
      // status-firmware list is tried first.
      {models::kNetFamily0, 400},
      {models::kWaitCancelMore[0], 600},
      {models::kScsiModel0, 0},
      {"", 0},
      {"(KSD-3300)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelStringOffset(c.model), c.offset) << c.model;
}

}  // namespace
}  // namespace shelltest
