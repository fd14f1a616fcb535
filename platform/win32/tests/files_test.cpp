// Files, folders, searches and mappings on real files under a temporary root.
// The tests run as root in CI: the read-only attribute must hold all the same.
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/settings.h>
#include <win32/testing.h>

#include "child_process.h"
#include "fs_helpers.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using w32test::Exists;
using w32test::ModeOf;
using w32test::PutFile;
using w32test::Slurp;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    dir_ = root_ + "/Data";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { w32test::ResetSettings(); }

  // The Windows-style spelling of a file under the data folder, in upper case.
  std::string Win(const std::string& rel) {
    std::string s = root_ + "\\DATA\\" + rel;
    for (char& c : s)
      if (c == '/') c = '\\';
    std::string upper = s.substr(0, root_.size());
    for (std::size_t i = root_.size(); i < s.size(); ++i) upper += static_cast<char>(std::toupper(s[i]));
    return upper;
  }
  std::string At(const std::string& rel) { return dir_ + "/" + rel; }
  // Where Win(rel) is on disk (a file made through it has its case).
  std::string Host(const std::string& rel) { return w32::HostPath(Win(rel)); }

  std::string root_, dir_;
};

TEST_F(Files, CopyFileReplacesOnlyWhenAskedAndCopiesReadOnly) {
  enum Target { kNone, kFile, kReadOnlyFile, kFolder, kNoFolder };
  struct Case {
    const char* name;
    bool source_read_only;
    Target target;
    BOOL fail_if_exists;
    BOOL ok;
    DWORD error;
    const char* target_content;  // afterwards
    bool target_read_only;
  } cases[] = {
      {"new", false, kNone, TRUE, TRUE, 0, "source", false},
      {"new from read-only", true, kNone, FALSE, TRUE, 0, "source", true},
      {"exists, keep", false, kFile, TRUE, FALSE, ERROR_FILE_EXISTS, "old", false},
      {"exists, replace", false, kFile, FALSE, TRUE, 0, "source", false},
      {"read-only from read-only", true, kFile, FALSE, TRUE, 0, "source", true},
      {"target read-only", false, kReadOnlyFile, FALSE, FALSE, ERROR_ACCESS_DENIED, "old", true},
      {"target a folder", false, kFolder, FALSE, FALSE, ERROR_ACCESS_DENIED, nullptr, false},
      {"target folder missing", false, kNoFolder, FALSE, FALSE, ERROR_PATH_NOT_FOUND, nullptr, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = "src" + std::to_string(n) + ".ini", dst = "dst" + std::to_string(n) + ".ini";
    ++n;
    PutFile(At(src), "source", c.source_read_only ? 0444 : 0644);
    if (c.target == kFile) PutFile(At(dst), "old");
    if (c.target == kReadOnlyFile) PutFile(At(dst), "old", 0444);
    if (c.target == kFolder) std::filesystem::create_directories(At(dst));
    if (c.target == kNoFolder) dst = "missing/" + dst;
    SetLastError(0);
    EXPECT_EQ(CopyFileA(Win(src).c_str(), Win(dst).c_str(), c.fail_if_exists), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (c.target_content) {
      EXPECT_EQ(Slurp(Host(dst)), c.target_content);
      EXPECT_EQ((GetFileAttributesA(Host(dst).c_str()) & FILE_ATTRIBUTE_READONLY) != 0, c.target_read_only);
    }
    EXPECT_EQ(Slurp(At(src)), "source");
  }
  for (auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find(".kesto-tmp-"), std::string::npos) << e.path();
}

TEST_F(Files, CopyFileKeepsTheModificationTime) {
  PutFile(At("a.ini"), "x");
  std::filesystem::last_write_time(At("a.ini"), std::filesystem::file_time_type{} + std::chrono::hours(24 * 365 * 40));
  ASSERT_TRUE(CopyFileA(At("a.ini").c_str(), At("b.ini").c_str(), TRUE));
  EXPECT_EQ(std::filesystem::last_write_time(At("b.ini")), std::filesystem::last_write_time(At("a.ini")));
}

TEST_F(Files, MoveFileNeverReplaces) {
  struct Case {
    const char* name;
    std::string from, to;  // relative to the data folder
    BOOL ok;
    DWORD error;
  } cases[] = {
      {"onto an existing file", "a.ini", "b.ini", FALSE, ERROR_ALREADY_EXISTS},
      {"into another folder", "a.ini", "Sub/a2.ini", TRUE, 0},
      {"a folder", "Sub", "Moved", TRUE, 0},
      {"only the case changes", "b.ini", "B.INI", TRUE, 0},
      {"missing source", "none.ini", "c.ini", FALSE, ERROR_FILE_NOT_FOUND},
      {"missing target folder", "B.INI", "nofolder/c.ini", FALSE, ERROR_PATH_NOT_FOUND},
  };
  PutFile(At("a.ini"), "a");
  PutFile(At("b.ini"), "b");
  std::filesystem::create_directories(At("Sub"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(MoveFileA(At(c.from).c_str(), At(c.to).c_str()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_EQ(Slurp(At("Moved/a2.ini")), "a");
  EXPECT_EQ(Slurp(At("B.INI")), "b");
  EXPECT_FALSE(Exists(At("b.ini")));
  EXPECT_FALSE(Exists(At("a.ini")));
}

TEST_F(Files, DeleteFileRefusesReadOnlyFilesAndFolders) {
  PutFile(At("plain.ini"), "p");
  PutFile(At("locked.ini"), "l", 0444);
  std::filesystem::create_directories(At("Folder"));
  struct Case {
    const char* rel;
    BOOL ok;
    DWORD error;
    bool still_there;
  } cases[] = {
      {"PLAIN.INI", TRUE, 0, false},
      {"locked.ini", FALSE, ERROR_ACCESS_DENIED, true},
      {"Folder", FALSE, ERROR_ACCESS_DENIED, true},
      {"none.ini", FALSE, ERROR_FILE_NOT_FOUND, false},
      {"nofolder/none.ini", FALSE, ERROR_PATH_NOT_FOUND, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    SetLastError(0);
    EXPECT_EQ(DeleteFileA(Win(c.rel).c_str()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_TRUE(Exists(At("locked.ini")));
  ASSERT_TRUE(SetFileAttributesA(At("locked.ini").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA(At("locked.ini").c_str()));
}

TEST_F(Files, AttributesComeFromTheOwnerWriteBit) {
  struct Case {
    const char* rel;
    mode_t mode;  // 0: a folder
    DWORD attributes;
  } cases[] = {
      {"rw.ini", 0644, FILE_ATTRIBUTE_ARCHIVE},
      {"ro.ini", 0444, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"others-write.ini", 0466, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"owner-only.ini", 0200, FILE_ATTRIBUTE_ARCHIVE},
      {"Folder", 0, FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    if (c.mode)
      PutFile(At(c.rel), "x", c.mode);
    else
      std::filesystem::create_directories(At(c.rel));
    EXPECT_EQ(GetFileAttributesA(Win(c.rel).c_str()), c.attributes);
  }
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(Win("none.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

// A link answers with what it leads to, and a link that leads nowhere with
// the link itself, asked in the case written and in another one, the first
// time and again (a spelling found before is kept), and after the link is
// pointed elsewhere.
TEST_F(Files, AttributesOfALinkAreThoseOfWhatItLeadsTo) {
  namespace fs = std::filesystem;
  PutFile(At("rw.ini"), "x", 0644);
  PutFile(At("ro.ini"), "x", 0444);
  fs::create_directories(At("folder"));
  struct Case {
    const char* link;
    const char* target;  // null: leads nowhere
    DWORD attributes;
  } cases[] = {
      {"to-ro.ini", "ro.ini", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {"to-rw.ini", "rw.ini", FILE_ATTRIBUTE_ARCHIVE},
      {"to-folder", "folder", FILE_ATTRIBUTE_DIRECTORY},
      {"nowhere.ini", nullptr, FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::create_symlink(c.target ? At(c.target) : At("missing.ini"), At(c.link));
    const std::string exact = At(c.link);
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(GetFileAttributesA(Win(c.link).c_str()), c.attributes) << "in another case, ask " << ask;
      EXPECT_EQ(GetFileAttributesA(exact.c_str()), c.attributes) << "as written, ask " << ask;
    }
  }
  // Pointed elsewhere (a new link renamed over the old one).
  fs::create_symlink(At("rw.ini"), At("new-link"));
  fs::rename(At("new-link"), At("to-ro.ini"));
  EXPECT_EQ(GetFileAttributesA(Win("to-ro.ini").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  fs::remove(At("rw.ini"));
  EXPECT_EQ(GetFileAttributesA(Win("to-ro.ini").c_str()), FILE_ATTRIBUTE_ARCHIVE) << "now it leads nowhere";
  fs::remove(At("to-ro.ini"));
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesA(Win("to-ro.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, ReadOnlyHoldsForWritersEvenAsRoot) {
  PutFile(At("t.ini"), "keep");
  ASSERT_TRUE(SetFileAttributesA(Win("t.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ModeOf(At("t.ini")), 0444u);
  struct Case {
    DWORD access, creation;
  } writers[] = {{GENERIC_WRITE, OPEN_EXISTING},
                 {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
                 {GENERIC_READ, CREATE_ALWAYS},
                 {GENERIC_WRITE, TRUNCATE_EXISTING}};
  for (const auto& w : writers) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(At("t.ini").c_str(), w.access, 0, nullptr, w.creation, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  errno = 0;
  EXPECT_EQ(w32::HostFopen(Win("t.ini"), "w"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(w32::HostFopen(Win("t.ini"), "r+"), nullptr);
  EXPECT_EQ(Slurp(At("t.ini")), "keep");
  HANDLE r = CreateFileA(At("t.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);
  CloseHandle(r);

  ASSERT_TRUE(SetFileAttributesA(Win("t.ini").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ModeOf(At("t.ini")) & 0200, 0200u);
  std::FILE* f = w32::HostFopen(Win("t.ini"), "wt");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_EQ(Slurp(At("t.ini")), "new");
}

TEST_F(Files, HostFopenResolvesThePath) {
  PutFile(At("Profile/English/Vendor.ini"), "vendor");
  std::FILE* f = w32::HostFopen(Win("profile\\english\\vendor.ini"), "rt");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 6u);
  std::fclose(f);
  EXPECT_STREQ(buf, "vendor");
  EXPECT_EQ(w32::HostFopen(Win("none.ini"), "r"), nullptr);
  EXPECT_EQ(w32::HostFopen(Win("x.ini"), nullptr), nullptr);
}

TEST_F(Files, CreateAndRemoveDirectory) {
  PutFile(At("file.ini"), "f");
  PutFile(At("Full/x.ini"), "x");
  std::filesystem::create_directories(At("Profile"));
  struct Case {
    const char* rel;
    BOOL ok;
    DWORD error;
  } creates[] = {
      {"New", TRUE, 0},
      {"New\\Deeper\\", TRUE, 0},
      {"PROFILE", FALSE, ERROR_ALREADY_EXISTS},  // the folder "Profile", in another case
      {"file.ini", FALSE, ERROR_ALREADY_EXISTS},
      {"missing\\child", FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : creates) {
    SCOPED_TRACE(c.rel);
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryA(Win(c.rel).c_str(), nullptr), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(At("NEW/DEEPER")));
  struct Case removes[] = {
      {"Full", FALSE, ERROR_DIR_NOT_EMPTY},
      {"file.ini", FALSE, ERROR_DIRECTORY},
      {"none", FALSE, ERROR_FILE_NOT_FOUND},
      {"new\\deeper", TRUE, 0},
      {"New", TRUE, 0},
  };
  for (const auto& c : removes) {
    SCOPED_TRACE(c.rel);
    SetLastError(0);
    EXPECT_EQ(RemoveDirectoryA(Win(c.rel).c_str()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  EXPECT_FALSE(Exists(At("NEW")));
  EXPECT_TRUE(Exists(At("Full/x.ini")));
}

TEST_F(Files, CreationDispositions) {
  struct Case {
    DWORD creation;
    bool exists;
    bool opens;
    DWORD error;  // last error afterwards
    DWORD size;   // of the file afterwards (it held 5 bytes when it existed)
  } cases[] = {
      {CREATE_NEW, false, true, 0, 0},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
      {CREATE_ALWAYS, false, true, 0, 0},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
      {OPEN_EXISTING, true, true, 0, 5},
      {OPEN_ALWAYS, false, true, 0, 0},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, 0},
      {TRUNCATE_EXISTING, true, true, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "creation " << c.creation << (c.exists ? ", exists" : ", missing"));
    std::string rel = "f";
    rel += std::to_string(n++) + ".bin";
    if (c.exists) PutFile(At(rel), "12345");
    SetLastError(0xDEAD);
    HANDLE h = CreateFileA(Win(rel).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.creation,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.opens || c.exists) {
      EXPECT_EQ(std::filesystem::file_size(Host(rel)), c.size);
    }
    if (!c.opens && !c.exists) {
      EXPECT_FALSE(Exists(Host(rel)));
    }
  }
  SetLastError(0);
  EXPECT_EQ(CreateFileA(At("x").c_str(), GENERIC_READ, 0, nullptr, 9, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileA(Win("nofolder\\x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileA(dir_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, NewReadOnlyFileAndDeleteOnClose) {
  HANDLE h = CreateFileA(At("ro.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));  // the creator may write
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA(At("ro.bin").c_str()), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);

  h = CreateFileA(At("gone.tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists(At("gone.tmp")));
  CloseHandle(h);
  EXPECT_FALSE(Exists(At("gone.tmp")));
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = CreateFileA(Win("io.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);

  struct Seek {
    LONG distance;
    DWORD method;
    DWORD position;
    DWORD error;
  } seeks[] = {
      {6, FILE_BEGIN, 6, NO_ERROR},
      {-5, FILE_END, 6, NO_ERROR},
      {2, FILE_CURRENT, 8, NO_ERROR},
      {-9, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},  // stays at 8
      {0, 7, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
  };
  for (const auto& s : seeks) {
    SetLastError(0xDEAD);
    EXPECT_EQ(SetFilePointer(h, s.distance, nullptr, s.method), s.position) << s.distance;
    EXPECT_EQ(GetLastError(), s.error) << s.distance;
  }
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(buf, "rld");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, reinterpret_cast<LPOVERLAPPED>(buf)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Positions past 4 GiB go through the high word.
  LONG hi = 1;
  EXPECT_EQ(SetFilePointer(h, 16, &hi, FILE_BEGIN), 16u);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Slurp(Host("io.bin")), "hello");

  SetLastError(0);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_FALSE(CloseHandle(h));
}

TEST_F(Files, AccessFlagsLimitTheHandle) {
  PutFile(At("a.bin"), "abc");
  HANDLE r = CreateFileA(At("a.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  HANDLE w = CreateFileA(At("a.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char c;
  DWORD n;
  EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A handle of another kind is not a file.
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ReadFile(e, &c, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
  CloseHandle(r);
  CloseHandle(w);
}

TEST_F(Files, FindMatchesWildcardsWithoutCase) {
  for (const char* name : {"Vendor.ini", "vendor.bak", "type.INI", "ktp00001.TIF", "ktp00002.BMP", "README"})
    PutFile(At(std::string("Folder/") + name), name);
  std::filesystem::create_directories(At("Folder/Profile"));
  auto find = [&](const std::string& pattern, DWORD* error) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    SetLastError(0);
    HANDLE h = FindFirstFileA(pattern.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
      return names;
    }
    do names.push_back(d.cFileName);
    while (FindNextFileA(h, &d));
    *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::string>;
  const V all = {"Profile", "README", "Vendor.ini", "ktp00001.TIF", "ktp00002.BMP", "type.INI", "vendor.bak"};
  struct Case {
    const char* pattern;
    V names;
    DWORD error;
  } cases[] = {
      {"*", all, ERROR_NO_MORE_FILES},
      {"*.*", all, ERROR_NO_MORE_FILES},
      {"*.ini", {"Vendor.ini", "type.INI"}, ERROR_NO_MORE_FILES},
      {"KTP?????.*", {"ktp00001.TIF", "ktp00002.BMP"}, ERROR_NO_MORE_FILES},
      {"ktp*.tif", {"ktp00001.TIF"}, ERROR_NO_MORE_FILES},
      {"vendor.*", {"Vendor.ini", "vendor.bak"}, ERROR_NO_MORE_FILES},
      {"readme.*", {"README"}, ERROR_NO_MORE_FILES},  // ".*" also matches no extension
      {"?endor.ini", {"Vendor.ini"}, ERROR_NO_MORE_FILES},
      {"VENDOR.INI", {"Vendor.ini"}, ERROR_NO_MORE_FILES},
      {"*e*.*i*", {"Vendor.ini", "type.INI"}, ERROR_NO_MORE_FILES},
      {"*.xyz", {}, ERROR_FILE_NOT_FOUND},
      {"ktp?.tif", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    DWORD error = 0;
    EXPECT_EQ(find(Win(std::string("folder\\") + c.pattern), &error), c.names);
    EXPECT_EQ(error, c.error);
  }
  DWORD error = 0;
  EXPECT_TRUE(find(Win("nofolder\\*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, FindRecordsDescribeTheEntries) {
  PutFile(At("F/data.bin"), std::string(1234, 'x'), 0444);
  std::filesystem::create_directories(At("F/Sub"));
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(Win("f\\*").c_str(), &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, "Sub");
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(FindNextFileA(h, &d));
  EXPECT_STREQ(d.cFileName, "data.bin");
  EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(d.nFileSizeLow, 1234u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  // 100 ns units since 1601: a file written now lies after 2020.
  std::uint64_t t = (static_cast<std::uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  EXPECT_GT(t, 132223104000000000ull);
  EXPECT_FALSE(FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(FindClose(e));  // not a search
  EXPECT_TRUE(CloseHandle(e));
}

TEST_F(Files, TempPathAndTempFileNames) {
  struct Case {
    const char* setting;
    const char* answer;
  } paths[] = {{"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}, {"/", "/"}};
  for (const auto& c : paths) {
    w32test::SetSetting("temp_dir", c.setting);
    char buf[MAX_PATH];
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), std::strlen(c.answer));
    EXPECT_STREQ(buf, c.answer);
    EXPECT_EQ(GetTempPathA(1, buf), std::strlen(c.answer) + 1) << "too small: the size needed";
  }
  w32test::SetSetting("temp_dir", root_ + "/tmp");

  char tmp[MAX_PATH], a[MAX_PATH], b[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  const mode_t umask = ::umask(0);  // the mode must not depend on it
  UINT ua = GetTempFileNameA(tmp, "ktpXYZ", 0, a);
  ::umask(umask);
  UINT ub = GetTempFileNameA(tmp, "ktp", 0, b);
  ASSERT_NE(ua, 0u);
  ASSERT_NE(ub, 0u);
  EXPECT_NE(ua, ub);
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(Exists(a)) << "a free number: the file is made";
  EXPECT_EQ(ModeOf(a), 0600u) << "the user's alone, in a folder others share";
  EXPECT_EQ(ModeOf(b), 0600u);
  EXPECT_EQ(std::string(a).rfind(root_ + "/tmp/ktp", 0), 0u) << a;
  EXPECT_EQ(std::string(a).substr(std::strlen(a) - 4), ".TMP");
  EXPECT_EQ(GetTempFileNameA(tmp, "ab", 0x1234, a), 0x1234u);
  EXPECT_EQ(std::string(a), root_ + "/tmp/ab1234.TMP");
  EXPECT_FALSE(Exists(a)) << "a given number: nothing is made";
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA((root_ + "\\no-folder").c_str(), "k", 0, a), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A private folder in a shared one: 0700 whatever the umask, a fresh name
// each time beside what is there already (a planted folder or link of the
// name is never taken), and refused for a missing parent or a prefix that
// would lead elsewhere.
TEST_F(Files, PrivateFoldersAreTheUsersAloneAndNeverReused) {
  const std::string shared = root_ + "/shared";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  const mode_t umask = ::umask(0);
  std::string a, b;
  const BOOL madeA = w32::CreatePrivateFolder(shared + "/", "kst", &a);
  ::umask(umask);
  ASSERT_TRUE(madeA);
  ASSERT_TRUE(w32::CreatePrivateFolder((root_ + "\\SHARED").c_str(), "kst", &b)) << "a Windows-style parent";
  EXPECT_NE(a, b);
  for (const std::string& f : {a, b}) {
    struct stat st {};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
    EXPECT_EQ(f.rfind(shared + "/kst", 0), 0u) << f;
    EXPECT_EQ(f.size(), shared.size() + 1 + 3 + 6) << "six characters after the prefix, no trailing separator";
  }
  // A file made in it with the platform's calls is found where the path says.
  const std::string file = a + "\\ktp00001.CST";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(Exists(a + "/ktp00001.CST"));
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS) << "claimed once";

  struct Bad {
    std::string parent, prefix;
    DWORD error;
  } bad[] = {{root_ + "/missing", "kst", ERROR_PATH_NOT_FOUND},
             {shared, "../kst", ERROR_INVALID_NAME},
             {shared, "a\\b", ERROR_INVALID_NAME},
             {"", "kst", ERROR_INVALID_NAME}};
  for (const Bad& c : bad) {
    std::string out = "untouched";
    SetLastError(0);
    EXPECT_FALSE(w32::CreatePrivateFolder(c.parent, c.prefix, &out)) << c.parent << " " << c.prefix;
    EXPECT_EQ(GetLastError(), c.error) << c.parent << " " << c.prefix;
    EXPECT_EQ(out, "untouched");
  }
  EXPECT_FALSE(w32::CreatePrivateFolder(shared, "kst", nullptr));
}

// ---- Mappings --------------------------------------------------------------

class Mappings : public Files {};

TEST_F(Mappings, ReadOnlyViewsOfAFile) {
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  PutFile(At("image.bin"), content);
  HANDLE f = CreateFileA(Win("image.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  auto* whole = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::memcmp(whole, content.data(), content.size()), 0);
  auto* part = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 1000));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::memcmp(part, content.data() + 65536, 1000), 0);

  struct Bad {
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } bad[] = {
      {FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {FILE_MAP_ALL_ACCESS, 0, 0, ERROR_ACCESS_DENIED},
      {FILE_MAP_READ, 100, 0, ERROR_MAPPED_ALIGNMENT},
      {FILE_MAP_READ, 0, 200001, ERROR_ACCESS_DENIED},
      {FILE_MAP_READ, 262144, 0, ERROR_ACCESS_DENIED},
  };
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(m, b.access, 0, b.offset, b.bytes), nullptr) << b.access << " " << b.offset;
    EXPECT_EQ(GetLastError(), b.error);
  }
  // The views outlive the handles.
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_EQ(whole[199999], content[199999]);
  EXPECT_TRUE(UnmapViewOfFile(part));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  SetLastError(0);
  EXPECT_FALSE(UnmapViewOfFile(whole));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(Mappings, FileMappingsThatAreRefused) {
  PutFile(At("empty.bin"), "");
  PutFile(At("small.bin"), "abc");
  auto open = [&](const char* rel, DWORD access) {
    return CreateFileA(At(rel).c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  };
  struct Case {
    const char* name;
    const char* file;
    DWORD access, protect, size;
    const char* mapping_name;
    DWORD error;
  } cases[] = {
      {"empty file", "empty.bin", GENERIC_READ, PAGE_READONLY, 0, nullptr, ERROR_FILE_INVALID},
      {"larger than the file", "small.bin", GENERIC_READ, PAGE_READONLY, 4, nullptr, ERROR_INVALID_PARAMETER},
      {"write mapping", "small.bin", GENERIC_READ | GENERIC_WRITE, PAGE_READWRITE, 0, nullptr, ERROR_NOT_SUPPORTED},
      {"named file mapping", "small.bin", GENERIC_READ, PAGE_READONLY, 0, "name", ERROR_NOT_SUPPORTED},
      {"file not readable", "small.bin", GENERIC_WRITE, PAGE_READONLY, 0, nullptr, ERROR_ACCESS_DENIED},
      {"odd protection", "small.bin", GENERIC_READ, 0x40, 0, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE f = open(c.file, c.access);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(f, nullptr, c.protect, 0, c.size, c.mapping_name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(f);
  }
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(CreateFileMappingA(e, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MapViewOfFile(e, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

TEST_F(Mappings, UnnamedMemory) {
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 5000, nullptr);
  ASSERT_NE(m, nullptr);
  auto* a = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 5000));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[4999], 0);
  std::strcpy(a, "shared");
  EXPECT_STREQ(b, "shared");
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(m);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
}

TEST_F(Mappings, ANamedMappingExistsWhileItIsHeld) {
  const char* name = "$$tw32$$";
  SetLastError(0xDEAD);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  EXPECT_NE(opened, nullptr);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name), nullptr) << "made read-only";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, name);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A view keeps it alive after its handles are closed.
  void* view = MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  CloseHandle(first);
  CloseHandle(opened);
  CloseHandle(again);
  HANDLE check = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  EXPECT_NE(check, nullptr);
  CloseHandle(check);
  UnmapViewOfFile(view);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name), nullptr) << "gone with its last holder";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, name);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(fresh);
}

TEST_F(Mappings, ANamedMappingOfAnotherProcessAndItsEnd) {
  struct Case {
    const char* name;
    bool kill;  // the holder dies instead of closing
  } cases[] = {{"holder closes", false}, {"holder dies", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w32test::Child holder({KFIX_PROBE, "hold", "$$tw32$$"}, {"KESTO_ROOT=" + root_});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.ReadLine(), "0");  // it made the object

    HANDLE mine = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(mine);
    HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, "$$tw32$$");
    ASSERT_NE(opened, nullptr);
    auto* view = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view, "from the probe");
    UnmapViewOfFile(view);
    CloseHandle(opened);

    if (c.kill)
      holder.Kill();
    else
      holder.CloseInput();
    holder.Wait();
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "$$tw32$$"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(fresh);
  }
}

// Another local user: the nobody account, for the tests that run as root.
constexpr uid_t kOtherUser = 65534;

// Named objects live in a folder only the user may enter; what does not fit
// that (a folder of another user or open to others, an object file someone
// else made) cannot make the user's objects seem to exist.
TEST_F(Mappings, NamedObjectsArePrivateToTheirUser) {
  const std::string run = root_ + "/run";
  w32test::SetSetting("runtime_dir", run);
  HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ModeOf(run), 0700u);
  std::vector<std::string> objects;
  for (const auto& e : std::filesystem::directory_iterator(run)) objects.push_back(e.path().string());
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(ModeOf(objects[0]), 0600u);
  CloseHandle(first);
  EXPECT_FALSE(Exists(objects[0])) << "gone with its last holder";

  if (::geteuid() == 0) {
    // An empty file of the object's name that another user made.
    PutFile(objects[0], "", 0600);
    ASSERT_EQ(::chown(objects[0].c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "$$tw32$$"), nullptr);
    HANDLE mine = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a foreign file is not the user's object";
    CloseHandle(mine);
    // Another user cannot make a file in the folder at all.
    pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(2);
      int fd = ::open((run + "/planted").c_str(), O_RDWR | O_CREAT, 0666);
      ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // A runtime folder that others may enter, or another user's, is refused.
  struct Case {
    const char* what;
    mode_t mode;
    bool foreign;
  } cases[] = {{"open to others", 0777, false}, {"readable by the group", 0750, false}, {"another user's", 0700, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign && ::geteuid() != 0) continue;
    const std::string bad = root_ + "/bad-" + std::to_string(c.mode) + (c.foreign ? "-foreign" : "");
    ASSERT_EQ(::mkdir(bad.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(bad.c_str(), c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(::chown(bad.c_str(), kOtherUser, kOtherUser), 0);
    }
    w32test::SetSetting("runtime_dir", bad);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "$$tw32$$"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(bad), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(bad));
  }
}

TEST_F(Mappings, NamesAreSeparatePerRoot) {
  w32test::Child holder({KFIX_PROBE, "hold", "$$tw32$$"}, {"KESTO_ROOT=" + root_ + "/other"});
  ASSERT_EQ(holder.ReadLine(), "0");
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "$$tw32$$"), nullptr);
  HANDLE mine = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(mine);
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace

namespace {

// Exchange files in the "ui" folder of the Windows directory.
class Exchange : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    ui_ = root_ + "/windows/twain_32/kesto_v2/ui";
  }
  void TearDown() override { w32test::ResetSettings(); }
  std::string Win(const std::string& name) { return root_ + "\\windows\\twain_32\\kesto_v2\\ui\\" + name; }
  std::string root_, ui_;
};

TEST_F(Exchange, FilesAre0600InAFolderOnlyTheUserMayEnter) {
  struct Case {
    const char* what;
    mode_t folder;  // 0: missing
  } cases[] = {{"missing", 0}, {"private", 0700}, {"open to all", 0777}, {"readable", 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_ + "/windows/twain_32");
    if (c.folder) {
      std::filesystem::create_directories(ui_);
      ASSERT_EQ(::chmod(ui_.c_str(), c.folder), 0);
    }
    ASSERT_TRUE(w32::WriteExchangeFile(Win("ui_res.tmp"), "1\n"));
    EXPECT_EQ(ModeOf(ui_) & 07777, 0700u);
    EXPECT_EQ(ModeOf(ui_ + "/ui_res.tmp") & 07777, 0600u);
    EXPECT_EQ(Slurp(ui_ + "/ui_res.tmp"), "1\n");
    // A reader closes a folder that was opened up again.
    ASSERT_EQ(::chmod(ui_.c_str(), 0755), 0);
    std::string got;
    EXPECT_TRUE(w32::ReadExchangeFile(Win("ui_res.tmp"), &got, true));
    EXPECT_EQ(got, "1\n");
    EXPECT_EQ(ModeOf(ui_) & 07777, 0700u);
    // Beside the file only what seeding made: links to the installed
    // libraries and copies of the image's data files (the help files).
    const std::string image = w32::InstallDir() + "/windows/twain_32/kesto_v2/ui/";
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(ui_))
      if (!e.is_symlink() && !std::filesystem::exists(image + e.path().filename().string()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"ui_res.tmp"}) << "no temporary file stays";
  }
}

TEST_F(Exchange, SeedingClosesAnOpenExchangeFolder) {
  std::filesystem::create_directories(ui_);
  ASSERT_EQ(::chmod(ui_.c_str(), 0777), 0);
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);  // seeds the Windows directory
  EXPECT_EQ(ModeOf(ui_) & 07777, 0700u);
}

TEST_F(Exchange, LinksAndOddEntriesAreNeverFollowed) {
  std::filesystem::create_directories(ui_);
  const std::string victim = root_ + "/victim";
  PutFile(victim, "keep");
  std::filesystem::create_symlink(victim, ui_ + "/ui_vsn.tmp");
  std::string got = "x";
  SetLastError(0);
  EXPECT_FALSE(w32::ReadExchangeFile(Win("ui_vsn.tmp"), &got, true));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(got, "");
  // The writer replaces the link with a file of its own.
  ASSERT_TRUE(w32::WriteExchangeFile(Win("ui_vsn.tmp"), "new\n"));
  EXPECT_EQ(Slurp(victim), "keep");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(ui_ + "/ui_vsn.tmp")));
  EXPECT_EQ(Slurp(ui_ + "/ui_vsn.tmp"), "new\n");

  // A pipe or a folder at the name is no file; a missing one is missing.
  ASSERT_EQ(::mkfifo((ui_ + "/ui_pipe.tmp").c_str(), 0600), 0);
  std::filesystem::create_directory(ui_ + "/ui_dir.tmp");
  struct Case {
    const char* name;
    DWORD error;
  } cases[] = {{"ui_pipe.tmp", ERROR_ACCESS_DENIED}, {"ui_dir.tmp", ERROR_ACCESS_DENIED},
               {"ui_none.tmp", ERROR_FILE_NOT_FOUND}};
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(w32::ReadExchangeFile(Win(c.name), &got, false)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  SetLastError(0);
  EXPECT_FALSE(w32::WriteExchangeFile(Win("ui_dir.tmp"), "x"));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(ui_ + "/ui_dir.tmp"));
  EXPECT_FALSE(w32::ReadExchangeFile(Win("x"), nullptr, false));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A folder that is a link, or another kind of entry, is refused both ways.
  std::filesystem::remove_all(root_ + "/windows/twain_32/kesto_v2");
  std::filesystem::create_directories(root_ + "/elsewhere");
  std::filesystem::create_directories(root_ + "/windows/twain_32/kesto_v2");
  std::filesystem::create_directory_symlink(root_ + "/elsewhere", ui_);
  SetLastError(0);
  EXPECT_FALSE(w32::WriteExchangeFile(Win("ui_res.tmp"), "1\n"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(w32::ReadExchangeFile(Win("ui_res.tmp"), &got, true));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/elsewhere"));
}

TEST_F(Exchange, LineEndsReadBackAsLineFeeds) {
  struct Case {
    std::string written, text, binary;
  } cases[] = {
      {"1f\r\n", "1f\n", "1f\r\n"},
      {"1f\n", "1f\n", "1f\n"},
      {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\rb\r", "a\rb\r"},  // a CR alone is data
      {"\r\r\n", "\r\n", "\r\r\n"},
      {"", "", ""},
      {std::string("\0\r\n\xff", 4), std::string("\0\n\xff", 3), std::string("\0\r\n\xff", 4)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(w32::WriteExchangeFile(Win("ui_pvd.tmp"), c.written));
    std::string text, binary;
    EXPECT_TRUE(w32::ReadExchangeFile(Win("ui_pvd.tmp"), &text, true));
    EXPECT_TRUE(w32::ReadExchangeFile(Win("ui_pvd.tmp"), &binary, false));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(binary, c.binary);
  }
}

// A reader running beside the writer sees one whole version or the other.
TEST_F(Exchange, NoReaderSeesAHalfWrittenFile) {
  const std::string a(1 << 20, 'a'), b((1 << 20) + 7, 'b');
  ASSERT_TRUE(w32::WriteExchangeFile(Win("ui_pvd.tmp"), a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    std::string got;
    while (!stop) {
      if (!w32::ReadExchangeFile(Win("ui_pvd.tmp"), &got, false)) {
        ++torn;
        continue;
      }
      ++reads;
      if (got != a && got != b) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(w32::WriteExchangeFile(Win("ui_pvd.tmp"), i % 2 ? a : b));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
