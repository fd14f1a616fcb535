// Host paths, the file-name rule, the install tree and the seeding of the
// per-user Windows directory.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include "child_process.h"
#include "fs_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using w32test::Exists;
using w32test::LinkTarget;
using w32test::ModeOf;
using w32test::PutFile;
using w32test::Slurp;

std::string Real(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? buf : p;
}

class HostPaths : public ::testing::Test {
 protected:
  void SetUp() override { root_ = w32test::UseTemporaryRoot(); }
  void TearDown() override { w32test::ResetSettings(); }

  // Gives those of the folders that exist modification times of long ago,
  // another one each time, and moves the platform's now on, so that every
  // folder counts as settled.
  void Age(std::initializer_list<std::string> folders) {
    ++settled_;
    const struct timespec old[2] = {{1'000'000'000 + settled_, 0}, {1'000'000'000 + settled_, 0}};  // 2001
    for (const std::string& folder : folders)
      if (std::filesystem::is_directory(folder)) ::utimensat(AT_FDCWD, folder.c_str(), old, 0);
    w32test::AgeFileTimes(settled_ * 1000);
  }
  // A change, and the path a lookup answers after it (below the test's folder).
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* out;
  };

  std::string root_;
  std::int64_t settled_ = 0;
};

TEST_F(HostPaths, SeparatorsAndDotsAreCleanedUp) {
  // Nothing below "zz" exists, so only the text changes.
  const std::string r = root_ + "/zz";
  struct Case {
    std::string in, out;
  } cases[] = {
      {r + "\\a\\b\\c.ini", r + "/a/b/c.ini"},
      {r + "\\\\a//b\\/c", r + "/a/b/c"},
      {r + "\\a\\.\\b", r + "/a/b"},
      {r + "\\a\\x\\..\\b", r + "/a/b"},
      {r + "\\a\\..\\..\\zz\\b", r + "/b"},
      {r + "\\Profile\\", r + "/Profile/"},
      {"\\..\\" + r.substr(1) + "\\q", r + "/q"},  // "/.." is "/"
      {"..\\no-such-folder-kesto\\x", "../no-such-folder-kesto/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(w32::HostPath(c.in), c.out) << c.in;
}

TEST_F(HostPaths, ExistingComponentsResolveWithoutRegardToCase) {
  const std::string w = root_ + "/windows";
  PutFile(w + "/twain_32/kesto_v2/Profile/English/Vendor.ini", "v");
  PutFile(w + "/twain_32/kesto_v2/scanctrl/netset.ini", "n");
  const std::string k = w + "/twain_32/kesto_v2";
  struct Case {
    std::string in, out;
  } cases[] = {
      {w + "\\twain_32\\kesto_v2\\Profile\\English\\Vendor.ini", k + "/Profile/English/Vendor.ini"},
      {w + "\\Twain_32\\kesto_v2\\Profile\\", k + "/Profile/"},
      {w + "\\TWAIN_32\\KESTO_V2\\SCANCTRL", k + "/scanctrl"},
      {w + "\\twain_32\\kesto_v2\\profile\\english\\vendor.ini", k + "/Profile/English/Vendor.ini"},
      {w + "\\TWAIN_32\\kesto_v2\\scanctrl\\\\NETSET.INI", k + "/scanctrl/netset.ini"},
      // What does not exist keeps the case it was written in, and so does all after it.
      {w + "\\twain_32\\kesto_v2\\PROFILE\\German\\Vendor.ini", k + "/Profile/German/Vendor.ini"},
      {w + "\\TWAIN_32\\kesto_v2\\Profile\\New\\English\\X.INI", k + "/Profile/New/English/X.INI"},
      // A file is no folder: what follows it is kept as written.
      {w + "\\twain_32\\kesto_v2\\scanctrl\\NETSET.ini\\Sub", k + "/scanctrl/netset.ini/Sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(w32::HostPath(c.in), c.out) << c.in;
}

TEST_F(HostPaths, ExactNameWinsThenTheFirstInByteOrder) {
  const std::string d = root_ + "/cases";
  for (const char* name : {"vendor.ini", "Vendor.ini", "VENDOR.INI"}) PutFile(d + "/" + name, name);
  PutFile(d + "/Sub/x", "");
  PutFile(d + "/sub/y", "");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"vendor.ini", "vendor.ini"}, {"Vendor.ini", "Vendor.ini"}, {"VENDOR.INI", "VENDOR.INI"},
      {"VeNdOr.InI", "VENDOR.INI"},  // "VENDOR.INI" < "Vendor.ini" < "vendor.ini"
      {"SUB\\y", "Sub/y"},           // the folder chosen first, then "y" is not in it
      {"sub\\y", "sub/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(w32::HostPath(d + "\\" + c.in), d + "/" + c.out) << c.in;
}

// Each change to the folders a spelling was chosen from is seen by the next
// resolution, also when the folders' modification times are written back to
// what they were, long ago (a resolution made before may be kept while its
// folders stay as they were).
TEST_F(HostPaths, EveryChangeToTheChosenFoldersIsSeenByTheNextResolution) {
  const std::string d = root_ + "/aged";
  PutFile(d + "/Abc/file.ini", "");
  namespace fs = std::filesystem;
  // Each change is followed by modification times of long ago, another one
  // each time (file times advance in clock ticks: two changes within one
  // could leave the same times, which only the platform's wait for a folder
  // to settle covers). Change times cannot be set back: the platform's now
  // moves on instead, so that every folder counts as settled and a
  // resolution made before answers by its folders alone.
  auto age = [&] { Age({d, d + "/Abc", d + "/ABc", d + "/aBC", d + "/abc", d + "/ABC"}); };
  const Step steps[] = {
      {"as made", [] {}, "Abc/file.ini"},
      {"unchanged", [] {}, "Abc/file.ini"},
      {"an earlier spelling added", [&] { PutFile(d + "/ABc/file.ini", ""); }, "ABc/file.ini"},
      {"it is removed again", [&] { fs::remove_all(d + "/ABc"); }, "Abc/file.ini"},
      {"the file renamed in its folder", [&] { fs::rename(d + "/Abc/file.ini", d + "/Abc/FILE.INI"); },
       "Abc/FILE.INI"},
      {"the folder renamed", [&] { fs::rename(d + "/Abc", d + "/aBC"); }, "aBC/FILE.INI"},
      {"the folder replaced by a file", [&] { fs::remove_all(d + "/aBC"); PutFile(d + "/ABC", ""); },
       "ABC/file.ini"},
      {"the exact name made", [&] { PutFile(d + "/abc/file.ini", ""); }, "abc/file.ini"},
      {"a file of the exact name made in the chosen folder",
       [&] {
         fs::remove_all(d + "/abc");
         fs::remove(d + "/ABC");
         PutFile(d + "/ABC/File.ini", "");
         age();
         ASSERT_EQ(w32::HostPath(d + "\\abc\\file.ini"), d + "/ABC/File.ini");
         PutFile(d + "/ABC/file.ini", "");
       },
       "ABC/file.ini"},
  };
  for (const Step& step : steps) {
    step.change();
    age();
    // Another name of the same folder, missing: it takes the folder as the
    // folder is spelt now and its own name as written.
    const std::string out = step.out;
    EXPECT_EQ(w32::HostPath(d + "\\abc\\other.ini"), d + "/" + out.substr(0, out.find('/')) + "/other.ini")
        << step.what << ", another name in the folder";
    EXPECT_EQ(w32::HostPath(d + "\\abc\\file.ini"), d + "/" + step.out) << step.what;
    EXPECT_EQ(w32::HostPath(d + "\\abc\\file.ini"), d + "/" + step.out) << step.what << ", asked again";
  }
  w32test::AgeFileTimes(0);
}

// A name found in no spelling is kept as missing by its folder's state: it
// is found at the next lookup once made in any case, or once its folder is
// renamed to another spelling or replaced.
TEST_F(HostPaths, AMissingNameIsFoundOnceMadeInAnyCase) {
  namespace fs = std::filesystem;
  const std::string d = root_ + "/missing";
  fs::create_directories(d + "/Dir");
  auto age = [&] { Age({d, d + "/Dir", d + "/DIR"}); };
  const Step steps[] = {
      {"missing", [] {}, "Dir/a.ini"},
      {"still missing", [] {}, "Dir/a.ini"},
      {"made in another case", [&] { PutFile(d + "/Dir/A.INI", ""); }, "Dir/A.INI"},
      {"removed again", [&] { fs::remove(d + "/Dir/A.INI"); }, "Dir/a.ini"},
      {"its folder renamed", [&] { fs::rename(d + "/Dir", d + "/DIR"); }, "DIR/a.ini"},
      {"its folder replaced by one that holds it",
       [&] {
         fs::remove_all(d + "/DIR");
         PutFile(d + "/DIR/a.Ini", "");
       },
       "DIR/a.Ini"},
  };
  for (const Step& step : steps) {
    step.change();
    age();
    EXPECT_EQ(w32::HostPath(d + "\\dir\\a.ini"), d + "/" + step.out) << step.what;
    EXPECT_EQ(w32::HostPath(d + "\\dir\\a.ini"), d + "/" + step.out) << step.what << ", asked again";
  }
  w32test::AgeFileTimes(0);
}

// A folder kept below the folder a spelling was chosen from (here: "x/y"
// below "Top", whose spelling came from a listing of the test's folder)
// holds only while it is there: renamed in its own parent, which no kept
// stamp covers, it is looked for anew, for a name in it that exists and for
// one that does not.
TEST_F(HostPaths, AKeptFolderThatWentIsResolvedAnew) {
  namespace fs = std::filesystem;
  const std::string d = root_ + "/kept";
  PutFile(d + "/top/x/y/a.ini", "");
  Age({root_, d, d + "/top", d + "/top/x", d + "/top/X"});
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\a.ini"), d + "/top/x/y/a.ini");
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\b.ini"), d + "/top/x/y/b.ini");
  // The folder the spelling of "TOP" came from keeps its times.
  fs::rename(d + "/top/x", d + "/top/X");
  Age({d + "/top", d + "/top/x", d + "/top/X"});
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\a.ini"), d + "/top/X/y/a.ini");
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\b.ini"), d + "/top/X/y/b.ini");
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\A.INI"), d + "/top/X/y/a.ini");
  fs::rename(d + "/top/X", d + "/top/x");
  Age({d + "/top", d + "/top/x", d + "/top/X"});
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\b.ini"), d + "/top/x/y/b.ini");
  EXPECT_EQ(w32::HostPath(d + "\\TOP\\x\\y\\A.INI"), d + "/top/x/y/a.ini");
  w32test::AgeFileTimes(0);
}

// Inside a profile read scope the folders a kept spelling was chosen from
// are looked at once: another process's new spelling is seen after the
// scope, or at once when this process changes a file; a kept path that went
// is resolved anew in the scope too.
TEST_F(HostPaths, AReadScopeLooksAtTheChosenFoldersOnce) {
  namespace fs = std::filesystem;
  const std::string d = root_ + "/scoped";
  PutFile(d + "/Abc/file.ini", "");
  PutFile(root_ + "/mine.txt", "");
  auto age = [&] { Age({root_, d, d + "/Abc", d + "/ABc"}); };
  age();
  const std::string asked = d + "\\abc\\file.ini";
  EXPECT_EQ(w32::HostPath(asked), d + "/Abc/file.ini");
  {
    const w32::ProfileReadScope oneState;
    EXPECT_EQ(w32::HostPath(asked), d + "/Abc/file.ini");
    PutFile(d + "/ABc/file.ini", "");  // another process: an earlier spelling
    age();
    EXPECT_EQ(w32::HostPath(asked), d + "/Abc/file.ini") << "the scope's state";
    ASSERT_TRUE(MoveFileA((root_ + "/mine.txt").c_str(), (root_ + "/ours.txt").c_str()));
    age();
    EXPECT_EQ(w32::HostPath(asked), d + "/ABc/file.ini") << "after a change of this process";
  }
  EXPECT_EQ(w32::HostPath(asked), d + "/ABc/file.ini");
  {
    const w32::ProfileReadScope oneState;
    EXPECT_EQ(w32::HostPath(asked), d + "/ABc/file.ini");
    fs::remove_all(d + "/ABc");  // another process: the kept path goes
    age();
    EXPECT_EQ(w32::HostPath(asked), d + "/Abc/file.ini") << "the kept path gone";
  }
  EXPECT_EQ(w32::HostPath(asked), d + "/Abc/file.ini");
  w32test::AgeFileTimes(0);
}

TEST_F(HostPaths, NewFoldersAndFilesTakeTheCaseAsWritten) {
  w32test::SetSetting("install_dir", root_ + "/no-install");  // no installed Profile tree seeded
  const std::string k = root_ + "/windows/twain_32/kesto_v2";
  PutFile(k + "/Profile/English/Vendor.ini", "v");
  ASSERT_TRUE(CreateDirectoryA((root_ + "\\windows\\TWAIN_32\\KESTO_V2\\PROFILE\\Japanese").c_str(), nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(k + "/Profile/Japanese"));
  HANDLE f = CreateFileA((root_ + "\\WINDOWS\\twain_32\\Kesto_v2\\profile\\japanese\\Mode01.ini").c_str(),
                         GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EXPECT_TRUE(Exists(k + "/Profile/Japanese/Mode01.ini"));
}

TEST(HostFileName, MapsTheSystemsNamesToTheBuiltFiles) {
  struct Case {
    const char* windows;
    const char* host;
  } cases[] = {
      {"Scsi.dll", "Scsi.so"},
      {"SCSI.DLL", "SCSI.so"},
      {"wnaspi32.dll", "wnaspi32.so"},
      {"ktwsrc32.ds", "ktwsrc32.ds"},
      {"qor_ui.exe", "qor_ui"},
      {"QOR_UI.EXE", "QOR_UI"},
      {"C:\\dir.dll\\sub\\Lib.Dll", "C:\\dir.dll\\sub\\Lib.so"},
      {"a/b.exe/c", "a/b.exe/c"},  // only the last component
      {"libx.so", "libx.so"},
      {"noext", "noext"},
      {"x.dll.bak", "x.dll.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(w32::HostFileName(c.windows), c.host) << c.windows;
}

TEST(HostFileName, AgreesWithTheBuild) {
  // The fixture is declared to the build as "KFixLib.dll".
  EXPECT_EQ(w32::HostFileName("KFixLib.dll"), std::filesystem::path(KFIX_LIBRARY).filename().string());
}

TEST(Layout, InstallTreeDefaultsToTheFolderAboveTheCore) {
  w32test::ResetSettings();
  if (std::getenv("KESTO_INSTALL_DIR")) GTEST_SKIP() << "install_dir set from the environment";
  // The fixture library is built into the stage tree's lib folder.
  const std::string stage = Real(std::filesystem::path(KFIX_LIBRARY).parent_path().parent_path());
  EXPECT_EQ(w32::InstallDir(), stage);
  EXPECT_EQ(w32::GetSetting("install_dir"), stage);
  EXPECT_TRUE(Exists(w32::InstallDir() + "/lib/libkesto_w32core.so"));
}

TEST(Layout, TemporaryRootsAreFreshAndSetTheFolders) {
  std::string a = w32test::UseTemporaryRoot();
  std::string b = w32test::UseTemporaryRoot();
  EXPECT_NE(a, b);
  EXPECT_EQ(w32::DataRoot(), b);
  EXPECT_EQ(w32::GetSetting("windows_dir"), b + "/windows");
  EXPECT_EQ(w32::GetSetting("system_dir"), b + "/windows/system32");
  EXPECT_TRUE(std::filesystem::is_directory(w32::GetSetting("temp_dir")));
  w32test::ResetSettings();
}

// ---- Seeding --------------------------------------------------------------

class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    install_ = root_ + "/install";
    windows_ = root_ + "/windows";
    const std::string k = install_ + "/windows/twain_32/kesto_v2";
    PutFile(k + "/ktwsrc32.ds", "data source");
    PutFile(k + "/scanctrl/Scsi.so", "module", 0755);
    PutFile(k + "/scanctrl/netset.ini", "[net]\n");
    PutFile(k + "/ui/qor_ui", "program", 0755);
    PutFile(k + "/type.ini", "installed type\n");
    PutFile(k + "/Profile/English/Vendor.ini", "installed vendor\n");
    PutFile(k + "/Profile/English/locked.ini", "read-only template\n", 0444);
    std::filesystem::create_directories(k + "/Profile/German");
    PutFile(install_ + "/windows/system32/SfKesto.so", "kit", 0755);
    w32test::SetSetting("install_dir", install_);
  }
  void TearDown() override { w32test::ResetSettings(); }

  std::string Installed(const std::string& rel) { return Real(install_ + "/windows") + "/" + rel; }

  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (auto& e : std::filesystem::recursive_directory_iterator(windows_))
      if (e.path().string().find(".kesto-tmp-") != std::string::npos) found.push_back(e.path());
    return found;
  }

  std::string root_, install_, windows_;
};

TEST_F(Seeding, LinksProgramsCopiesDataAndKeepsTheUsersFiles) {
  const std::string k = windows_ + "/twain_32/kesto_v2";
  // Left from before: a link to another installation, the user's own profile
  // values and files, and a file of the user's where a program would go.
  std::filesystem::create_directories(k + "/scanctrl");
  std::filesystem::create_symlink("/elsewhere/Scsi.so", k + "/scanctrl/Scsi.so");
  PutFile(k + "/Profile/English/Vendor.ini", "user's vendor\n");
  PutFile(k + "/Profile/English/mine.ini", "user's own\n");
  PutFile(k + "/ui/qor_ui", "user's program\n", 0755);

  char dir[MAX_PATH];
  ASSERT_EQ(GetWindowsDirectoryA(dir, sizeof dir), windows_.size());

  struct Link {
    const char* rel;
  } links[] = {{"twain_32/kesto_v2/ktwsrc32.ds"}, {"twain_32/kesto_v2/scanctrl/Scsi.so"}, {"system32/SfKesto.so"}};
  for (const auto& l : links) EXPECT_EQ(LinkTarget(windows_ + "/" + l.rel), Installed(l.rel)) << l.rel;

  struct Data {
    const char* rel;
    const char* content;
    mode_t mode;
  } data[] = {
      {"twain_32/kesto_v2/type.ini", "installed type\n", 0644},
      {"twain_32/kesto_v2/scanctrl/netset.ini", "[net]\n", 0644},
      {"twain_32/kesto_v2/Profile/English/Vendor.ini", "user's vendor\n", 0644},  // never overwritten
      {"twain_32/kesto_v2/Profile/English/mine.ini", "user's own\n", 0644},
      {"twain_32/kesto_v2/Profile/English/locked.ini", "read-only template\n", 0444},
      {"twain_32/kesto_v2/ui/qor_ui", "user's program\n", 0755},  // a real file is the user's
  };
  for (const auto& d : data) {
    SCOPED_TRACE(d.rel);
    std::string p = windows_ + "/" + d.rel;
    EXPECT_EQ(LinkTarget(p), "");
    EXPECT_EQ(Slurp(p), d.content);
    EXPECT_EQ(ModeOf(p), d.mode);
  }
  EXPECT_TRUE(std::filesystem::is_directory(k + "/Profile/German"));
  EXPECT_EQ(GetFileAttributesA((k + "\\Profile\\English\\LOCKED.INI").c_str()),
            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Leftovers().empty());
}

// The Windows directory and its folders are the user's alone; the install
// tree stays readable by all.
TEST_F(Seeding, FoldersArePrivateAndTheInstallTreeStaysReadable) {
  char dir[MAX_PATH];
  ASSERT_EQ(GetWindowsDirectoryA(dir, sizeof dir), windows_.size());
  for (const char* rel : {"", "/twain_32", "/twain_32/kesto_v2", "/twain_32/kesto_v2/scanctrl",
                          "/twain_32/kesto_v2/Profile/German", "/system32"})
    EXPECT_EQ(ModeOf(windows_ + rel), 0700u) << rel;
  for (const char* rel : {"/windows", "/windows/twain_32/kesto_v2/Profile/German"})
    EXPECT_EQ(ModeOf(install_ + rel) & 0555, 0555u) << rel;
  EXPECT_EQ(ModeOf(Installed("twain_32/kesto_v2/type.ini")), 0644u);
}

// A copy has the installed file's bits whatever mask the process was
// started with (a mask of 077 would make every copy 0600).
TEST_F(Seeding, CopiesKeepTheInstalledBitsUnderANarrowMask) {
  auto r = w32test::RunChild({"/bin/sh", "-c", "umask 077 && exec \"$0\" seed", KFIX_PROBE},
                             {"KESTO_ROOT=" + root_, "KESTO_INSTALL_DIR=" + install_, "KESTO_WINDOWS_DIR=" + windows_});
  ASSERT_EQ(r.exit_code, 0);
  const std::string k = windows_ + "/twain_32/kesto_v2";
  EXPECT_EQ(ModeOf(k + "/type.ini"), 0644u);
  EXPECT_EQ(ModeOf(k + "/Profile/English/locked.ini"), 0444u);
  EXPECT_EQ(Slurp(k + "/Profile/English/Vendor.ini"), "installed vendor\n");
  EXPECT_EQ(ModeOf(k), 0700u);
}

TEST_F(Seeding, LaterRunsAddWhatIsNewAndOverwriteNothing) {
  char dir[MAX_PATH];
  GetWindowsDirectoryA(dir, sizeof dir);
  const std::string k = windows_ + "/twain_32/kesto_v2";
  PutFile(k + "/type.ini", "user's type\n");  // the user saved settings
  const std::string ik = install_ + "/windows/twain_32/kesto_v2";
  PutFile(ik + "/type.ini", "newer installed type\n");
  PutFile(ik + "/Profile/English/added.ini", "added template\n");
  PutFile(ik + "/scanctrl/Network.so", "module", 0755);

  // Another process (each seeds once on its first use).
  auto r = w32test::RunChild({KFIX_PROBE, "seed"}, {"KESTO_ROOT=" + root_, "KESTO_INSTALL_DIR=" + install_,
                                                   "KESTO_WINDOWS_DIR=" + windows_});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(Slurp(k + "/type.ini"), "user's type\n");
  EXPECT_EQ(Slurp(k + "/Profile/English/added.ini"), "added template\n");
  EXPECT_EQ(LinkTarget(k + "/scanctrl/Network.so"), Installed("twain_32/kesto_v2/scanctrl/Network.so"));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Seeding, ProcessesSeedingAtOnceAgree) {
  std::vector<std::unique_ptr<w32test::Child>> probes;
  for (int i = 0; i < 8; ++i)
    probes.push_back(std::make_unique<w32test::Child>(
        std::vector<std::string>{KFIX_PROBE, "seed"},
        std::vector<std::string>{"KESTO_ROOT=" + root_, "KESTO_INSTALL_DIR=" + install_,
                                 "KESTO_WINDOWS_DIR=" + windows_}));
  for (auto& p : probes) {
    p->CloseInput();
    EXPECT_EQ(p->Wait(), 0);
  }
  const std::string k = windows_ + "/twain_32/kesto_v2";
  EXPECT_EQ(LinkTarget(k + "/ktwsrc32.ds"), Installed("twain_32/kesto_v2/ktwsrc32.ds"));
  EXPECT_EQ(Slurp(k + "/Profile/English/Vendor.ini"), "installed vendor\n");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Seeding, AFileFunctionUnderTheWindowsDirectorySeedsIt) {
  EXPECT_FALSE(Exists(windows_));
  // No GetWindowsDirectory first; the path in another case than the files.
  EXPECT_EQ(GetFileAttributesA((windows_ + "\\TWAIN_32\\KESTO_V2\\TYPE.INI").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Slurp(windows_ + "/twain_32/kesto_v2/type.ini"), "installed type\n");
}

// A process seeds only the folders whose record (the identities of the
// image's folder and the Windows directory's folder at their last seeding)
// no longer holds. Every change a later process must act on moves some
// recorded folder's times, by this process or by another one.
TEST_F(Seeding, TheSeedRecordGivesWayToEveryChangeOfEitherTree) {
  namespace fs = std::filesystem;
  const std::string k = windows_ + "/twain_32/kesto_v2";
  const std::string ik = install_ + "/windows/twain_32/kesto_v2";
  // A change's folders get modification times of their own, long ago (two
  // changes within one clock tick could leave the same times, which only
  // the platform's wait for a folder to settle covers).
  long stamp = 0;
  auto moved = [&](std::initializer_list<std::string> folders) {
    ++stamp;
    const struct timespec old[2] = {{1'000'000'000 + stamp, 0}, {1'000'000'000 + stamp, 0}};
    for (const std::string& f : folders) ::utimensat(AT_FDCWD, f.c_str(), old, 0);
  };
  std::int64_t age = 0;
  auto seed_again = [&](bool aged) {
    // As the next process would, with what exists now old enough to be
    // trusted by its times, or not.
    age = aged ? age + 1000 : 0;
    w32test::AgeFileTimes(age);
    w32test::ForgetSeeding();
    char dir[MAX_PATH];
    ASSERT_EQ(GetWindowsDirectoryA(dir, sizeof dir), windows_.size());
  };
  seed_again(true);
  seed_again(true);  // the first seeding made the folders: only now are they settled
  ASSERT_TRUE(Exists(windows_ + "/.kesto-seed/record"));

  struct Step {
    const char* what;
    bool aged;
    std::function<void()> change;
    std::function<void()> check;
  } steps[] = {
      {"a data file the user removed comes back", true, [&] {
         fs::remove(k + "/type.ini");
         moved({k});
       },
       [&] { EXPECT_EQ(Slurp(k + "/type.ini"), "installed type\n"); }},
      {"a link the user removed comes back", true, [&] {
         fs::remove(k + "/scanctrl/Scsi.so");
         moved({k + "/scanctrl"});
       },
       [&] { EXPECT_EQ(LinkTarget(k + "/scanctrl/Scsi.so"), Installed("twain_32/kesto_v2/scanctrl/Scsi.so")); }},
      {"a link pointed elsewhere is pointed back", true,
       [&] {
         fs::remove(k + "/ktwsrc32.ds");
         fs::create_symlink("/elsewhere/ktwsrc32.ds", k + "/ktwsrc32.ds");
         moved({k});
       },
       [&] { EXPECT_EQ(LinkTarget(k + "/ktwsrc32.ds"), Installed("twain_32/kesto_v2/ktwsrc32.ds")); }},
      {"a file added to the image", true, [&] {
         PutFile(ik + "/Profile/English/new.ini", "new\n");
         moved({ik + "/Profile/English"});
       },
       [&] { EXPECT_EQ(Slurp(k + "/Profile/English/new.ini"), "new\n"); }},
      {"a folder added to the image", true, [&] {
         PutFile(ik + "/Profile/French/Vendor.ini", "fr\n");
         moved({ik + "/Profile"});
       },
       [&] { EXPECT_EQ(Slurp(k + "/Profile/French/Vendor.ini"), "fr\n"); }},
      {"a folder renamed by another process", true,
       [&] {
         fs::rename(k + "/Profile/English", k + "/Profile/Old");
         moved({k + "/Profile"});
       },
       [&] {
         EXPECT_EQ(Slurp(k + "/Profile/English/Vendor.ini"), "installed vendor\n");
         EXPECT_EQ(Slurp(k + "/Profile/English/new.ini"), "new\n");
         EXPECT_TRUE(Exists(k + "/Profile/Old/new.ini"));
       }},
      {"a whole subtree removed", true, [&] {
         fs::remove_all(k + "/scanctrl");
         moved({k});
       },
       [&] {
         EXPECT_EQ(Slurp(k + "/scanctrl/netset.ini"), "[net]\n");
         EXPECT_EQ(LinkTarget(k + "/scanctrl/Scsi.so"), Installed("twain_32/kesto_v2/scanctrl/Scsi.so"));
       }},
      {"the user's own file where a copy was is kept", true,
       [&] {
         fs::remove(k + "/type.ini");
         PutFile(k + "/type.ini", "user's type\n");
         moved({k});
       },
       [&] { EXPECT_EQ(Slurp(k + "/type.ini"), "user's type\n"); }},
      {"a change just made, by its times alone", false, [&] { fs::remove(k + "/Profile/English/locked.ini"); },
       [&] { EXPECT_EQ(Slurp(k + "/Profile/English/locked.ini"), "read-only template\n"); }},
      // The folder the step before seeded anew was too young to record: it
      // is still looked at, although its parent is recorded unchanged.
      {"a folder too young to record at its seeding is checked later", true,
       [&] {
         fs::remove(k + "/Profile/English/locked.ini");
         moved({k + "/Profile/English"});
       },
       [&] { EXPECT_EQ(Slurp(k + "/Profile/English/locked.ini"), "read-only template\n"); }},
      {"a damaged record is no obstacle", true,
       [&] {
         fs::remove(windows_ + "/system32/SfKesto.so");
         moved({windows_ + "/system32"});
         PutFile(windows_ + "/.kesto-seed/record", "kesto seed record 2\ngarbage");
       },
       [&] { EXPECT_EQ(LinkTarget(windows_ + "/system32/SfKesto.so"), Installed("system32/SfKesto.so")); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    seed_again(step.aged);
    step.check();
    seed_again(true);  // recorded again
  }
  EXPECT_TRUE(Leftovers().empty());
  w32test::AgeFileTimes(0);
}

// An install writes the image's manifest last. While the installed manifest
// is the one the record was made for, and the record is complete, nothing
// of either tree is looked at again; another manifest (the next install), a
// young one or none at all make the process check every folder as above.
TEST_F(Seeding, AnUnchangedInstallManifestStandsForTheWholeImage) {
  namespace fs = std::filesystem;
  const std::string k = windows_ + "/twain_32/kesto_v2";
  const std::string ik = install_ + "/windows/twain_32/kesto_v2";
  const std::string manifest = install_ + "/windows.manifest";
  std::int64_t age = 0;
  auto seed_again = [&](bool aged) {
    age = aged ? age + 1000 : age;
    w32test::AgeFileTimes(age);
    w32test::ForgetSeeding();
    char dir[MAX_PATH];
    ASSERT_EQ(GetWindowsDirectoryA(dir, sizeof dir), windows_.size());
  };
  auto install = [&](const char* text) {
    PutFile(manifest + ".new", text);
    fs::rename(manifest + ".new", manifest);  // as the install does: another file
  };
  install("first install\n");
  seed_again(true);
  seed_again(true);  // the first seeding made the folders: only now are they recorded
  seed_again(true);  // and the record names the manifest

  // Changes made behind the install's back wait for the next install.
  fs::remove(k + "/type.ini");
  PutFile(ik + "/Profile/English/new.ini", "new\n");
  seed_again(true);
  EXPECT_FALSE(Exists(k + "/type.ini"));
  EXPECT_FALSE(Exists(k + "/Profile/English/new.ini"));

  struct Step {
    const char* what;
    std::function<void()> change;
    bool aged;
  } steps[] = {
      {"the next install", [&] { install("second install\n"); }, true},
      {"a manifest just written", [&] { install("third install\n"); }, false},
      {"no manifest", [&] { fs::remove(manifest); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove(k + "/type.ini");
    fs::remove(k + "/scanctrl/Scsi.so");
    PutFile(ik + "/Profile/English/" + std::string(step.what).substr(0, 5) + ".ini", "added\n");
    step.change();
    seed_again(step.aged);
    EXPECT_EQ(Slurp(k + "/type.ini"), "installed type\n");
    EXPECT_EQ(LinkTarget(k + "/scanctrl/Scsi.so"), Installed("twain_32/kesto_v2/scanctrl/Scsi.so"));
    EXPECT_EQ(Slurp(k + "/Profile/English/new.ini"), "new\n");
    EXPECT_EQ(Slurp(k + "/Profile/English/" + std::string(step.what).substr(0, 5) + ".ini"), "added\n");
    seed_again(true);
  }
  EXPECT_TRUE(Leftovers().empty());
  w32test::AgeFileTimes(0);
}

TEST_F(Seeding, NothingIsSeededWithoutAnInstalledImage) {
  std::filesystem::create_directories(root_ + "/empty-install/lib");
  w32test::SetSetting("install_dir", root_ + "/empty-install");
  char dir[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(dir, sizeof dir), windows_.size());
  EXPECT_FALSE(Exists(windows_));
  EXPECT_EQ(GetFileAttributesA((windows_ + "\\twain_32").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
