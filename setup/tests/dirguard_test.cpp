// The directory guard, loaded by path. getfacl reads the new directory's ACLs
// back; users are numeric ids given to setpriv (no accounts needed).
//
// The group, mode and ACL cases run as real root in a private mount
// namespace on a tmpfs of their own (and a ramfs, which refuses ACLs), so the
// machine's /tmp does not matter. Elsewhere (a user namespace's root, an
// ordinary user) ownership, setpriv and the mounts fail: those cases are
// skipped with a message. The refusals run anywhere.
#include "child_process.h"
#include "setup/exports.h"

#include "win32/error.h"
#include "win32/library.h"
#include "win32/testing.h"

#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Root of the machine's first user namespace: the one that may own files for
// any group, switch users and mount.
bool RealRoot() {
  if (::geteuid() != 0) return false;
  std::ifstream in("/proc/self/uid_map");
  std::string inside, outside, count;
  return in >> inside >> outside >> count && inside == "0" && outside == "0" && count == "4294967295";
}

// An existing group other than root's, found on this machine.
bool SomeGroup(std::string& name, gid_t& gid) {
  ::setgrent();
  bool found = false;
  while (group* g = ::getgrent()) {
    if (g->gr_gid != 0) {
      name = g->gr_name;
      gid = g->gr_gid;
      found = true;
      break;
    }
  }
  ::endgrent();
  return found;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// The getfacl lines that are entries or flags, and the owning group.
std::set<std::string> Acl(const std::string& path) {
  w32test::ChildResult r = w32test::RunChild({"/usr/bin/env", "getfacl", "-p", path});
  EXPECT_EQ(r.exit_code, 0) << "getfacl " << path;
  std::set<std::string> lines;
  std::string line;
  for (std::istringstream in(r.output); std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// A shell command run as user uid (with that primary group) and the given
// supplementary groups; answers its exit code.
int RunAs(uid_t uid, const std::vector<gid_t>& groups, const std::string& script) {
  std::vector<std::string> argv = {"/usr/bin/env", "setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid)};
  if (groups.empty()) {
    argv.push_back("--clear-groups");
  } else {
    std::string list;
    for (gid_t g : groups) list += (list.empty() ? "" : ",") + std::to_string(g);
    argv.push_back("--groups=" + list);
  }
  argv.insert(argv.end(), {"--", "/bin/sh", "-c", script});
  return w32test::RunChild(argv).exit_code;
}

class DirguardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* stage = std::getenv("KESTO_STAGE");
    ASSERT_NE(stage, nullptr);
    root_ = w32test::UseTemporaryRoot();
    ASSERT_TRUE(SomeGroup(group_, gid_)) << "no group on this machine";
    w32test::SetSetting("dirguard_group", group_);
    module_ = LoadLibraryA((std::string(stage) + "/setup/dirguard.so").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    create_ = reinterpret_cast<BrimelCreateDirFn>(GetProcAddress(module_, "BrimelCreateDir"));
    ASSERT_NE(create_, nullptr);
    base_ = root_ + "/place";
    fs::create_directory(base_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    w32test::ResetSettings();
  }

  std::string root_, base_, group_;
  gid_t gid_ = 0;
  HMODULE module_ = nullptr;
  BrimelCreateDirFn create_ = nullptr;
};

// As real root, in a mount namespace of the test's own: base_ is a fresh
// tmpfs, base_/noacl a ramfs (a file system without ACLs).
class DirguardRootTest : public DirguardTest {
 protected:
  void SetUp() override {
    DirguardTest::SetUp();
    if (HasFatalFailure()) return;
    if (!RealRoot())
      GTEST_SKIP() << "needs real root (group ownership, setpriv, a private mount namespace); CI runs it as root";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", base_.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    noacl_ = base_ + "/noacl";
    ASSERT_EQ(::mkdir(noacl_.c_str(), 0755), 0);
    ASSERT_EQ(::mount("ramfs", noacl_.c_str(), "ramfs", 0, "mode=0755"), 0) << std::strerror(errno);
    // The users below must reach base_ through the temporary root.
    for (fs::path p = base_; p != fs::path(root_).parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  }
  void TearDown() override {
    if (!noacl_.empty()) ::umount2(noacl_.c_str(), MNT_DETACH);
    ::umount2(base_.c_str(), MNT_DETACH);
    DirguardTest::TearDown();
  }

  std::string noacl_;
};

TEST_F(DirguardRootTest, TheNewDirectoryBelongsToTheGroupWithAccessAndDefaultAcls) {
  const std::string dir = base_ + "/Shared";
  // A Windows-style path goes through the platform's path rules.
  std::string windowsPath = base_ + "\\Shared\\";
  ASSERT_EQ(create_(windowsPath.c_str()), TRUE);

  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, gid_);
  std::set<std::string> acl = Acl(dir);
  for (const std::string& line :
       {"# group: " + group_, std::string("# flags: -s-"), std::string("user::rwx"), std::string("group::rwx"),
        std::string("mask::rwx"), std::string("other::---"), std::string("default:user::rwx"),
        std::string("default:group::rwx"), std::string("default:mask::rwx"), std::string("default:other::---")})
    EXPECT_EQ(acl.count(line), 1u) << line;
}

TEST_F(DirguardRootTest, MembersShareWhatTheyCreateAndOthersCannotEnter) {
  const std::string dir = base_ + "/Shared";
  ASSERT_EQ(create_(dir.c_str()), TRUE);
  // Members with primary groups of their own, the scanner group beside.
  const uid_t first = 5001, second = 5002, outsider = 5003;
  const std::string q = "'" + dir + "'";
  ASSERT_EQ(RunAs(first, {gid_}, "umask 077 && echo one > " + q + "/file && mkdir " + q + "/sub && echo one > " + q +
                                      "/sub/inner"),
            0);
  EXPECT_EQ(RunAs(second, {gid_}, "echo two >> " + q + "/file && echo two >> " + q + "/sub/inner && echo two > " +
                                      q + "/sub/more && mkdir " + q + "/sub/deeper"),
            0)
      << "another member writes the file and the sub-folder";

  struct stat st {};
  ASSERT_EQ(::stat((dir + "/file").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid_) << "the directory's group, not the creator's";
  ASSERT_EQ(::stat((dir + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid_);
  EXPECT_EQ(st.st_mode & 02000, 02000u) << "the sub-folder passes the group on";
  std::set<std::string> sub = Acl(dir + "/sub");
  for (const char* line : {"default:group::rwx", "default:mask::rwx", "default:other::---"})
    EXPECT_EQ(sub.count(line), 1u) << "sub-folder: " << line;

  EXPECT_NE(RunAs(outsider, {}, "cd '" + dir + "'"), 0) << "a user outside the group cannot enter";
  EXPECT_NE(RunAs(outsider, {}, "ls '" + dir + "'"), 0);
}

TEST_F(DirguardRootTest, AFileSystemWithoutAclsKeepsTheGroupForm) {
  const std::string dir = noacl_ + "/Shared";
  ASSERT_EQ(create_(dir.c_str()), TRUE);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, gid_);
  std::set<std::string> acl = Acl(dir);
  EXPECT_EQ(acl.count("mask::rwx"), 0u);
  EXPECT_EQ(acl.count("default:group::rwx"), 0u);
  EXPECT_EQ(RunAs(5001, {gid_}, "umask 002 && echo one > '" + dir + "/file'"), 0);
  EXPECT_EQ(RunAs(5002, {gid_}, "echo two >> '" + dir + "/file'"), 0);
}

// Every refusal answers 0 and leaves nothing behind.
TEST_F(DirguardTest, RefusalsCreateNothing) {
  const std::string existing = base_ + "/existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ::chmod(existing.c_str(), 0755);
  struct Case {
    const char* what;
    std::string path;
    const char* group;        // the setting, null: the fixture's group
    const char* windowsDir;   // the setting, null: the temporary root's
    DWORD error;
  };
  const Case cases[] = {
      {"an existing directory", existing, nullptr, nullptr, ERROR_ALREADY_EXISTS},
      {"a missing group", base_ + "/new", "kesto-no-such-group", nullptr, ERROR_INVALID_PARAMETER},
      {"a missing parent", base_ + "/absent/new", nullptr, nullptr, ERROR_PATH_NOT_FOUND},
      {"a Windows directory of only \\", base_ + "/new", nullptr, "\\", ERROR_PATH_NOT_FOUND},
      {"a Windows directory of only /", base_ + "/new", nullptr, "/", ERROR_PATH_NOT_FOUND},
      {"no path", "", nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string windows = root_ + "/windows";
    w32test::SetSetting("dirguard_group", c.group ? c.group : group_);
    w32test::SetSetting("windows_dir", c.windowsDir ? c.windowsDir : windows.c_str());
    const std::set<std::string> before = Names(base_);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(create_(c.path.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(Names(base_), before);
    struct stat st {};
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the existing directory is left as it was";
  }
  EXPECT_EQ(create_(nullptr), FALSE);
}

// The calling thread's effective capabilities without CAP_CHOWN while it
// lives (capabilities are per thread): root then may give only its own
// groups, as any other caller. ok() is false where they cannot be changed.
class WithoutChown {
 public:
  WithoutChown() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[CAP_CHOWN / 32].effective &= ~(1u << (CAP_CHOWN % 32));
    ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutChown() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }
  WithoutChown(const WithoutChown&) = delete;
  WithoutChown& operator=(const WithoutChown&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool ok_ = false;
};

// A step after the directory was made fails (the group may not be given by
// a caller outside it): the directory is removed again. Root runs it without
// the capability to give any group.
TEST_F(DirguardTest, AFailedHandOverRemovesTheDirectory) {
  std::vector<gid_t> mine(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  mine.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
  mine.push_back(::getegid());
  std::string other;
  ::setgrent();
  while (group* g = ::getgrent())
    if (std::find(mine.begin(), mine.end(), g->gr_gid) == mine.end()) {
      other = g->gr_name;
      break;
    }
  ::endgrent();
  if (other.empty()) GTEST_SKIP() << "this caller belongs to every group of the machine";
  w32test::SetSetting("dirguard_group", other);
  WithoutChown limited;
  if (::geteuid() == 0 && !limited.ok())
    GTEST_SKIP() << "root here cannot give up the capability to give any group (" << std::strerror(errno)
                 << ")";
  const std::set<std::string> before = Names(base_);
  EXPECT_EQ(create_((base_ + "/new").c_str()), FALSE);
  EXPECT_EQ(Names(base_), before);
}

// The installer's view: a host that does not link the platform core loads
// both helpers by path and binds all three exports by name (the banner's
// two seconds run only in this process, on the manual clock).
std::vector<std::string> HostEnvironment(const std::string& root, const std::string& group) {
  return {"KESTO_ROOT=" + root, "KESTO_PLATFORM_CONF=/dev/null", "KESTO_DIRGUARD_GROUP=" + group,
          "KESTO_WINDOWS_DIR=", "KESTO_INSTALL_DIR="};
}

std::vector<std::string> HostCommand(const std::string& dir) {
  const std::string stage = std::getenv("KESTO_STAGE");
  return {KESTO_SETUP_HOST, stage + "/setup/unbanner.so", stage + "/setup/dirguard.so", dir};
}

TEST_F(DirguardTest, AnInstallerBindsTheExportsByNameAndCreatesTheDirectory) {
  // The caller's own group, which any caller may give.
  group* own = ::getgrgid(::getegid());
  if (!own) GTEST_SKIP() << "this caller's group has no name";
  const std::string dir = base_ + "/Shared";
  w32test::ChildResult r = w32test::RunChild(HostCommand(dir), HostEnvironment(root_ + "/host", own->gr_name));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "uninit=0\ncreate=1\nunloaded\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, ::getegid());
}

// A copy of the host, both helpers and the core in a folder every user may
// read: the build tree itself may sit in a folder only its owner can enter.
std::vector<std::string> ReadableHostCommand(const std::string& kit, const std::string& dir) {
  const fs::path stage = std::getenv("KESTO_STAGE");
  fs::create_directories(kit + "/setup");
  fs::create_directories(kit + "/lib");
  const auto copy = [](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  };
  copy(stage / "setup/unbanner.so", kit + "/setup/unbanner.so");
  copy(stage / "setup/dirguard.so", kit + "/setup/dirguard.so");
  copy(stage / "lib/libkesto_w32core.so", kit + "/lib/libkesto_w32core.so");
  copy(KESTO_SETUP_HOST, kit + "/setup_host");
  for (const fs::path& p : {fs::path(kit), fs::path(kit) / "setup", fs::path(kit) / "lib"}) ::chmod(p.c_str(), 0755);
  return {kit + "/setup_host", kit + "/setup/unbanner.so", kit + "/setup/dirguard.so", dir};
}

TEST_F(DirguardRootTest, AnInstallerOutsideTheGroupLeavesNothingBehind) {
  const std::string open = base_ + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::vector<std::string> argv = {"/usr/bin/env", "setpriv", "--reuid=5001", "--regid=5001", "--clear-groups", "--"};
  for (const std::string& a : ReadableHostCommand(base_ + "/kit", open + "/Shared")) argv.push_back(a);
  w32test::ChildResult r = w32test::RunChild(argv, HostEnvironment(open + "/root", group_));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "uninit=0\ncreate=0\nunloaded\n");
  EXPECT_EQ(Names(open).count("Shared"), 0u);
}

}  // namespace
