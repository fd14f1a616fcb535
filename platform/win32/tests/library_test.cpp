// Library loading with the built fixture libraries: the bare-name folder, paths
// in any case, one instance per library, what GetProcAddress finds.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include "child_process.h"
#include "fs_helpers.h"

#include <dlfcn.h>
#include <sys/inotify.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using w32test::PutFile;

using IntFn = int (*)();

int Call(HMODULE m, const char* name) {
  auto f = reinterpret_cast<IntFn>(GetProcAddress(m, name));
  return f ? f() : -1;
}

std::string ModulePath(HMODULE m) {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
  return std::string(buf, n);
}

class Libraries : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    lib_ = w32::InstallDir() + "/lib";
  }
  void TearDown() override { w32test::ResetSettings(); }
  std::string root_, lib_;
};

TEST_F(Libraries, BareNamesLoadFromTheInstallTreesLibFolderOnly) {
  struct Case {
    const char* name;
    bool loads;
  } cases[] = {
      {"KFixLib.dll", true},
      {"kfixlib.dll", true},
      {"KFIXLIB.DLL", true},
      {"KFixLib", true},      // no extension: ".dll"
      {"KFixLib.so", true},   // the built name itself
      {"KFixLib.", false},    // a trailing dot: no extension at all
      {"kfixstray.dll", false},  // built elsewhere
      {"nosuch.dll", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    HMODULE m = LoadLibraryA(c.name);
    EXPECT_EQ(m != nullptr, c.loads);
    if (!m) {
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
      EXPECT_FALSE(w32::LastLoadError().empty());
      continue;
    }
    EXPECT_EQ(ModulePath(m), lib_ + "/KFixLib.so");
    EXPECT_EQ(Call(m, "fixWhere"), 1);
    EXPECT_TRUE(FreeLibrary(m));
  }
}

TEST_F(Libraries, BareNamesNeverComeFromTheLoadersSearchOrTheWorkingFolder) {
  // A second process whose loader path and working folder hold the stray
  // library, and a library of the same name as the fixture that is not it.
  const std::string decoy = root_ + "/decoy";
  std::filesystem::create_directories(decoy);
  std::filesystem::copy_file(std::string(KFIX_STRAY_DIR) + "/kfixstray.so", decoy + "/kfixstray.so");
  std::filesystem::copy_file(std::string(KFIX_STRAY_DIR) + "/kfixstray.so", decoy + "/KFixLib.so");
  const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + decoy, "KESTO_ROOT=" + root_,
                                        "KESTO_INSTALL_DIR=" + w32::InstallDir()};
  struct Case {
    std::string name;
    std::string answer;
  } cases[] = {
      {"kfixstray.dll", "error 126"},
      {"kfixstray", "error 126"},
      {"KFixLib.dll", "ok where=1"},  // the installed one, not the decoy
      {decoy + "/kfixstray.dll", "ok where=2"},
      {".\\kfixstray.dll", "ok where=2"},  // a folder named: that file
  };
  for (const auto& c : cases) {
    auto r = w32test::RunChild({KFIX_PROBE, "load", c.name}, env, decoy);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, c.answer + "\n") << c.name;
  }
}

TEST_F(Libraries, PathsResolveWithoutRegardToCase) {
  const std::string folder = root_ + "/windows/twain_32/kesto_v2/scanctrl";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(lib_ + "/KFixLib.so", folder + "/KFixMod.so");
  const std::string w = root_ + "\\WINDOWS\\TWAIN_32\\Kesto_V2\\SCANCTRL\\";
  for (const char* name : {"KFixMod.dll", "kfixmod.DLL", "KFIXMOD"}) {
    SCOPED_TRACE(name);
    HMODULE m = LoadLibraryA((w + name).c_str());
    ASSERT_NE(m, nullptr) << w32::LastLoadError();
    EXPECT_EQ(ModulePath(m), folder + "/KFixMod.so");
    EXPECT_EQ(Call(m, "fixConstructed"), 1);
    FreeLibrary(m);
  }
  EXPECT_EQ(LoadLibraryA((w + "KFixNone.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Libraries, LoadingTwiceIsOneCountedInstance) {
  HMODULE a = LoadLibraryA("kfixlib.dll");
  std::string windows_style = lib_ + "/KFIXLIB.DLL";
  for (char& c : windows_style)
    if (c == '/') c = '\\';
  HMODULE b = LoadLibraryA(windows_style.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Call(a, "fixConstructed"), 1);
  EXPECT_EQ(Call(a, "fixBump"), 1);
  EXPECT_EQ(Call(b, "fixBump"), 2);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(Call(b, "fixBump"), 3) << "one FreeLibrary of two: still loaded";
  EXPECT_TRUE(FreeLibrary(b));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(b));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(b, "fixBump"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  HMODULE c = LoadLibraryA("KFixLib.dll");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a) << "handles are not reused";
  EXPECT_EQ(Call(c, "fixBump"), 1) << "unloaded at the last FreeLibrary: a fresh instance";
  FreeLibrary(c);
}

TEST_F(Libraries, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE m = LoadLibraryA("KFixLib.dll");
  ASSERT_NE(m, nullptr);
  struct Case {
    const char* name;
    bool found;
  } cases[] = {
      {"fixBump", true},       {"fixCallsHidden", true},
      {"fixHidden", false},    // hidden: the build's default visibility
      {"fixNoSuch", false},    {"GetLastError", false},  // exported by the core it links
      {"fixbump", false},      // names are exact
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, c.name) != nullptr, c.found);
    if (!c.found) {
      EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
  }
  EXPECT_EQ(Call(m, "fixCallsHidden"), 7);
  EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(std::uintptr_t{3})), nullptr) << "no ordinals";
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(nullptr, "fixBump"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  FreeLibrary(m);
}

TEST_F(Libraries, ModuleFileNamesAndHandles) {
  HMODULE m = LoadLibraryA("KFixLib.dll");
  ASSERT_NE(m, nullptr);
  const std::string path = lib_ + "/KFixLib.so";
  char small[6];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(m, small, sizeof small), sizeof small);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), path.substr(0, 5));
  EXPECT_EQ(ModulePath(m), path);
  std::string self = ModulePath(nullptr);
  EXPECT_EQ(std::filesystem::path(self).filename(), "w32core_files_tests");

  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"KFixLib.dll", true}, {"kfixlib.DLL", true}, {"kfixlib", true}, {path, true},
      {"kfixstray.dll", false}, {root_ + "/KFixLib.so", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    HMODULE h = GetModuleHandleA(c.name.c_str());
    EXPECT_EQ(h, c.found ? m : nullptr);
    if (!c.found) {
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
  }
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(ModulePath(program), self);
  EXPECT_EQ(GetProcAddress(program, "fixBump"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(GetModuleHandleA("KFixLib.dll"), nullptr) << "no longer loaded";
}

TEST_F(Libraries, ALibraryLoadedBySomeoneElseIsFoundByName) {
  // As a source manager loads the data source: with the loader, by path.
  void* dl = ::dlopen(std::string(KFIX_STRAY_DIR "/kfixstray.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr);
  HMODULE m = GetModuleHandleA("KFIXSTRAY.DLL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Call(m, "fixWhere"), 2);
  EXPECT_EQ(GetModuleHandleA("kfixstray.dll"), m);
  EXPECT_TRUE(FreeLibrary(m));  // the platform took no reference it could give back
  EXPECT_EQ(Call(m, "fixWhere"), 2);
  ::dlclose(dl);
}

TEST_F(Libraries, AFileThatIsNoLibraryDoesNotLoad) {
  const std::string folder = root_ + "/bad";
  PutFile(folder + "/Broken.so", "not a shared object");
  std::filesystem::create_directories(folder + "/Folder.so");
  for (const char* name : {"\\Broken.dll", "\\Folder.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA((folder + name).c_str()), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
}

// A library loaded again through the same path is the file that path leads
// to now: a link pointed at another library between two loads (as seeding
// does when the install tree moved) loads the other one.
TEST_F(Libraries, ALinkPointedElsewhereBetweenTwoLoadsLoadsItsNewTarget) {
  const std::string link = root_ + "/kfixlink.so";
  auto point = [&](const std::string& target) {
    const std::string made = link + ".new";
    std::filesystem::create_symlink(target, made);
    std::filesystem::rename(made, link);
  };
  struct Step {
    std::string target;
    int where;
  } steps[] = {
      {lib_ + "/KFixLib.so", 1},
      {lib_ + "/KFixLib.so", 1},
      {std::string(KFIX_STRAY_DIR) + "/kfixstray.so", 2},
      {lib_ + "/KFixLib.so", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.target);
    point(step.target);
    HMODULE m = LoadLibraryA(link.c_str());
    ASSERT_NE(m, nullptr) << w32::LastLoadError();
    EXPECT_EQ(Call(m, "fixWhere"), step.where);
    FreeLibrary(m);
  }
}

// A library reached through links (absolute, relative, chained, as the
// Windows directory's are) is loaded from its real file, which is opened
// once a load, by the loader (seen from outside, by the file system's open
// events); the module keeps the name it was asked by.
TEST_F(Libraries, ALoadOpensTheLibrarysFileOnceWhateverLeadsToIt) {
  namespace fs = std::filesystem;
  const fs::path real = fs::path(root_) / "install/lib";
  const fs::path win = fs::path(root_) / "windows/scanctrl";
  fs::create_directories(real);
  fs::create_directories(win);
  fs::copy_file(lib_ + "/KFixLib.so", real / "KFixCopy.so");
  fs::create_symlink(real / "KFixCopy.so", win / "absolute.so");
  fs::create_symlink("../../install/lib/KFixCopy.so", win / "relative.so");
  fs::create_symlink("relative.so", win / "chained.so");
  w32test::FileEvents events({(real / "KFixCopy.so").string()}, IN_OPEN);
  ASSERT_TRUE(events.ok());
  auto opens = [&] { return events.Take()[(real / "KFixCopy.so").string()]; };
  for (const fs::path& path : {real / "KFixCopy.so", win / "absolute.so", win / "relative.so", win / "chained.so"}) {
    SCOPED_TRACE(path.string());
    opens();
    HMODULE m = LoadLibraryA(path.c_str());
    ASSERT_NE(m, nullptr) << w32::LastLoadError();
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(ModulePath(m), path.string());
    EXPECT_EQ(Call(m, "fixWhere"), 1);
    // The loader was given the real file: the library's own folder is the install tree's.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(GetProcAddress(m, "fixWhere")), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), (real / "KFixCopy.so").string());
    EXPECT_TRUE(FreeLibrary(m));
  }
}

// Freed libraries kept for a controller's life: a library freed for the last
// time inside a keeping scope while a hold is taken is unloaded for callers
// but taken back by its next load without its file being read or its
// initialisation run again; the last release, a free outside the scope, or
// one without a hold unloads it.
TEST_F(Libraries, ALibraryFreedWhileHeldIsTakenBackUntilTheLastRelease) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(root_) / "KFixKept.so";
  fs::copy_file(lib_ + "/KFixLib.so", file);
  w32test::FileEvents events({file.string()}, IN_OPEN);
  ASSERT_TRUE(events.ok());
  auto opens = [&] { return events.Take()[file.string()]; };
  auto mapped = [&] {
    void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl) dlclose(dl);
    return dl != nullptr;
  };
  auto free_kept = [](HMODULE m) {
    const w32::KeepFreedLibraries keep;
    return FreeLibrary(m);
  };

  w32::HoldFreedLibraries();
  w32::HoldFreedLibraries();  // holds are counted
  HMODULE first = LoadLibraryA(file.c_str());
  ASSERT_NE(first, nullptr) << w32::LastLoadError();
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(Call(first, "fixBump"), 1);
  HMODULE again = LoadLibraryA(file.c_str());
  EXPECT_TRUE(free_kept(again));
  EXPECT_EQ(Call(first, "fixBump"), 2) << "not the last free: still loaded for its caller";
  EXPECT_TRUE(free_kept(first));
  EXPECT_TRUE(mapped()) << "kept";
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "fixBump"), nullptr) << "its handle is gone";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("KFixKept.so"), nullptr) << "unloaded for callers";

  HMODULE back = LoadLibraryA(file.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, first) << "a new handle";
  EXPECT_EQ(opens(), 0) << "taken back without reading the file";
  EXPECT_EQ(Call(back, "fixConstructed"), 1) << "not initialised again";
  EXPECT_EQ(Call(back, "fixBump"), 3) << "its state kept";
  EXPECT_EQ(GetModuleHandleA("KFixKept.so"), back);
  EXPECT_EQ(ModulePath(back), file.string());

  EXPECT_TRUE(free_kept(back));
  w32::ReleaseFreedLibraries();
  EXPECT_TRUE(mapped()) << "one hold left";
  w32::ReleaseFreedLibraries();
  EXPECT_FALSE(mapped()) << "unloaded by the last release";
  w32::ReleaseFreedLibraries();  // one release too many changes nothing

  struct Case {
    const char* what;
    bool hold, scope;
  } unloaded[] = {{"outside the scope", true, false}, {"without a hold", false, true}};
  for (const Case& c : unloaded) {
    SCOPED_TRACE(c.what);
    if (c.hold) w32::HoldFreedLibraries();
    HMODULE m = LoadLibraryA(file.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(Call(m, "fixConstructed"), 1) << "loaded afresh";
    EXPECT_EQ(Call(m, "fixBump"), 1);
    EXPECT_TRUE(c.scope ? free_kept(m) : FreeLibrary(m));
    EXPECT_FALSE(mapped());
    if (c.hold) w32::ReleaseFreedLibraries();
  }
}

TEST_F(Libraries, ALinkedLibraryInTheWindowsDirectoryFindsTheCoreOnlyWhenLoaded) {
  // The per-user Windows directory holds links to the installed libraries. A
  // library's run path is $ORIGIN-relative only, and the loader takes $ORIGIN
  // from the path it was given, not from the file a link points at: opened
  // through a link in the Windows directory, the library looks for the core
  // beside the link. So a host that does not link the platform core (a source
  // manager) may rely on loading a library by its real file in the install
  // tree; through a link only once the core is loaded in the process. (The
  // fixture calls into the core, so it needs the core in every build.)
  const std::string folder = root_ + "/windows/twain_32/kesto_v2";
  std::filesystem::create_directories(folder);
  const std::string link = folder + "/kfixlink.ds";
  std::filesystem::create_symlink(lib_ + "/KFixLib.so", link);
  struct Case {
    const char* what;
    std::vector<std::string> load;
    bool loads;
  } cases[] = {
      {"the real file", {lib_ + "/KFixLib.so"}, true},
      {"the link", {link}, false},
      {"the link after the core", {lib_ + "/libkesto_w32core.so", link}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{KFIX_HOST};
    argv.insert(argv.end(), c.load.begin(), c.load.end());
    // Nothing from this process's environment lets the loader find the core.
    auto r = w32test::RunChild(argv, {"LD_LIBRARY_PATH=", "LD_PRELOAD="});
    if (c.loads) {
      EXPECT_EQ(r.output, "ok\n");
      EXPECT_EQ(r.exit_code, 0);
    } else {
      EXPECT_NE(r.output.find("libkesto_w32core.so: cannot open shared object file"), std::string::npos)
          << r.output;
      EXPECT_EQ(r.exit_code, 1);
    }
  }

  // Loaded through the link and by its real path: one module, named as asked.
  HMODULE viaLink = LoadLibraryA((root_ + "\\windows\\TWAIN_32\\kesto_v2\\KFIXLINK.DS").c_str());
  ASSERT_NE(viaLink, nullptr) << w32::LastLoadError();
  EXPECT_EQ(ModulePath(viaLink), folder + "/kfixlink.ds");
  HMODULE direct = LoadLibraryA("KFixLib.dll");
  EXPECT_EQ(direct, viaLink);
  EXPECT_EQ(GetModuleHandleA("kfixlink.ds"), viaLink);
  FreeLibrary(direct);
  FreeLibrary(viaLink);
}

}  // namespace

namespace {

std::string Loaded(HMODULE m, UINT id, int size, int* answer = nullptr) {
  std::vector<char> buf(static_cast<std::size_t>(size) + 1, '#');
  int n = LoadStringA(m, id, buf.data(), size);
  if (answer) *answer = n;
  return std::string(buf.data());
}

}  // namespace

TEST_F(Libraries, LoadStringReadsTheTableOfAResourceLibrary) {
  HMODULE table = LoadLibraryA("KFixStrings.dll");
  HMODULE raw = LoadLibraryA("KFixStrRaw.dll");
  ASSERT_NE(table, nullptr) << w32::LastLoadError();
  ASSERT_NE(raw, nullptr) << w32::LastLoadError();
  const std::string k5050 = "Eins\r\nZwei; drei \"quoted\" back\\slash [br]";
  struct Case {
    HMODULE module;
    UINT id;
    int size;
    std::string text;
    DWORD error;
  } cases[] = {
      {table, 7, 64, "seven", ERROR_SUCCESS},
      {table, 5050, 256, k5050, ERROR_SUCCESS},
      {table, 5050, 7, "Eins\r\n", ERROR_SUCCESS},  // cut to size - 1 bytes
      {table, 12, 64, "caf\xc3\xa9 \xe2\x82\xac", ERROR_SUCCESS},
      {table, 12, 5, "caf", ERROR_SUCCESS},                // never half of "é"
      {table, 12, 9, "caf\xc3\xa9 ", ERROR_SUCCESS},       // nor of "€"
      {table, 12, 1, "", ERROR_SUCCESS},
      {table, 40000, 64, "", ERROR_SUCCESS},  // an empty string
      {table, 65535, 64, "last", ERROR_SUCCESS},
      {table, 8, 64, "", ERROR_RESOURCE_NAME_NOT_FOUND},
      {table, 0, 64, "", ERROR_RESOURCE_NAME_NOT_FOUND},
      // Written by hand out of order: the first entry with a text counts.
      {raw, 10, 64, "ten", ERROR_SUCCESS},
      {raw, 20, 64, "twenty", ERROR_SUCCESS},
      {raw, 30, 64, "thirty", ERROR_SUCCESS},
      {raw, 40, 64, "", ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " in " << c.size);
    SetLastError(12345);
    int n = -1;
    EXPECT_EQ(Loaded(c.module, c.id, c.size, &n), c.text);
    EXPECT_EQ(n, static_cast<int>(c.text.size()));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(FreeLibrary(raw));
  EXPECT_TRUE(FreeLibrary(table));
}

TEST_F(Libraries, LoadStringRefusesWhatIsNoStringTable) {
  HMODULE plain = LoadLibraryA("KFixLib.dll");  // exports functions only
  HMODULE other = LoadLibraryA("KFixStrBad.dll");  // a table of another form
  HMODULE gone = LoadLibraryA("KFixStrings.dll");
  ASSERT_TRUE(plain && other && gone);
  ASSERT_TRUE(FreeLibrary(gone));
  HMODULE table = LoadLibraryA("KFixStrings.dll");
  ASSERT_NE(table, nullptr);
  struct Case {
    HMODULE module;
    DWORD error;
  } cases[] = {
      {plain, ERROR_RESOURCE_DATA_NOT_FOUND},
      {other, ERROR_RESOURCE_DATA_NOT_FOUND},
      {nullptr, ERROR_RESOURCE_DATA_NOT_FOUND},  // the test program has no table
      {gone, ERROR_INVALID_HANDLE},
      {reinterpret_cast<HMODULE>(0x7770), ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(c.module));
    int n = -1;
    EXPECT_EQ(Loaded(c.module, 7, 64, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // No buffer, or no room even for the terminator.
  char buf[4] = "xyz";
  EXPECT_EQ(LoadStringA(table, 7, nullptr, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadStringA(table, 7, buf, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LoadStringA(table, 7, buf, -3), 0);
  EXPECT_STREQ(buf, "xyz");
  EXPECT_TRUE(FreeLibrary(table));
  EXPECT_TRUE(FreeLibrary(other));
  EXPECT_TRUE(FreeLibrary(plain));
}
