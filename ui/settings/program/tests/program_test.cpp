// The real program, offscreen, as a child: its argument check, a missing
// language bundle, the handshake and close with a host that plays the bridge
// window, and its end when the host dies (also while a real message box is
// open there).

#include <gtest/gtest.h>

#include <protocol/ui_protocol.h>

#include <win32.h>
#include <win32/string_table.h>
#include <win32/testing.h>

#include "child_process.h"
#include "registered_icon.h"

#include <elf.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    // A root profile without settings sets: the main dialog shows none.
    WritePrivateProfileStringA("Mode", "Enable", "1", (root_ + "/root.ini").c_str());
    w32test::SetSetting("language", "0x0409");
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);  // seeds the Windows directory
    windows_ = windows;
    program_ = uiproto::ProgramPath();
    ASSERT_TRUE(fs::exists(w32::HostFileName(w32::HostPath(program_)))) << "the staged program";
  }
  void TearDown() override { w32test::ResetSettings(); }

  std::string BundlePath() const { return w32::HostPath(windows_ + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.so"); }

  std::vector<std::string> Environment() const {
    return {"KESTO_ROOT=" + root_,
            "KESTO_RUNTIME_DIR=" + root_ + "/run",
            "KESTO_WINDOWS_DIR=" + root_ + "/windows",
            "KESTO_SYSTEM_DIR=" + root_ + "/windows/system32",
            "KESTO_TEMP_DIR=" + root_ + "/tmp",
            "KESTO_LANGUAGE=0x0409"};
  }

  // Starts the program with the command line's arguments; its exit code.
  int Run(const std::string& arguments) {
    std::string line = program_ + " " + arguments;
    if (WinExec(line.c_str(), SW_SHOWNORMAL) != 33) return -1000;
    std::vector<int> codes = w32test::WaitForLaunchedPrograms();
    return codes.empty() ? -1000 : codes.back();
  }

  static void AwaitEnd(int pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;  // already gone
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
    }
    ::close(fd);
  }
  // Running, or ended but not yet reaped by whoever inherited it.
  static bool Alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  std::string root_, windows_, program_;
};

// The names of a 64-bit ELF file's dynamic symbols that it defines itself.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64)
    return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  auto section = [&](std::size_t i) {
    Elf64_Shdr s{};
    const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    if (i < header.e_shnum && at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM || symbols.sh_offset + symbols.sh_size > file.size()) continue;
    const Elf64_Shdr strings = section(symbols.sh_link);
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + symbols.sh_offset + at, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.sh_size) continue;
      names.emplace_back(file.c_str() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

TEST_F(ProgramTest, AnyOtherNumberOfArgumentsEndsWithOne) {
  EXPECT_EQ(Run("a 1 0"), 1);
  EXPECT_EQ(Run("a 1 0 KESTO x"), 1);
  EXPECT_EQ(Run("a zz 0 KESTO"), 1) << "a bridge window that is no number";
  EXPECT_FALSE(uiproto::ExchangeExists(uiproto::kHandshakeFile));
}

// A file that is no library in place of the English bundle (a regular file,
// which seeding keeps).
TEST_F(ProgramTest, AMissingBundleEndsTheProgramWithoutAHandshake) {
  fs::remove(BundlePath());
  std::ofstream(BundlePath()) << "not a library";
  int code = Run("root.ini 10001 0 KESTO");
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1000);
  EXPECT_FALSE(uiproto::ExchangeExists(uiproto::kHandshakeFile));
}

// Every start registers the program's own file with its icon 1, which the
// program carries in the resource table it exports, as a library does.
TEST_F(ProgramTest, TheProgramRegistersItsOwnFileWhichCarriesTheIcon) {
  fs::remove(BundlePath());
  std::ofstream(BundlePath()) << "not a library";  // ends the run after the registration
  Run("root.ini 10001 0 KESTO");
  const std::string registered = shelltest::RegisteredIcon();
  ASSERT_GT(registered.size(), 2u);
  EXPECT_EQ(registered.substr(registered.size() - 2), ",1");
  const std::string file = w32::HostPath(registered.substr(0, registered.size() - 2));
  EXPECT_EQ(fs::canonical(file), fs::canonical(w32::HostFileName(w32::HostPath(program_))));
  const std::vector<std::string> exported = DefinedDynamicSymbols(fs::canonical(file).string());
  EXPECT_NE(std::find(exported.begin(), exported.end(), KESTO_RESOURCE_TABLE_SYMBOL), exported.end());
}

TEST_F(ProgramTest, HandshakeVersionNamesAndClose) {
  w32test::Child host({KESTO_SHELL_HOST, program_, root_ + "/root.ini", "KESTO"}, Environment());
  ASSERT_TRUE(host.started());
  std::string pid = host.ReadLine();
  ASSERT_EQ(pid.rfind("pid ", 0), 0u) << pid;
  std::string frame = host.ReadLine();
  ASSERT_EQ(frame.rfind("frame ", 0), 0u) << frame;
  host.WriteLine("close");
  EXPECT_EQ(host.ReadLine(), "closed 1 exit 0");
  EXPECT_FALSE(uiproto::ExchangeExists(uiproto::kHandshakeFile));
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0);
}

TEST_F(ProgramTest, KillingTheHostEndsTheProgram) {
  for (bool withBox : {false, true}) {
    SCOPED_TRACE(withBox ? "with a message box open" : "idle");
    w32test::Child host({KESTO_SHELL_HOST, program_, root_ + "/root.ini", "KESTO"}, Environment());
    ASSERT_TRUE(host.started());
    std::string pid = host.ReadLine();
    ASSERT_EQ(pid.rfind("pid ", 0), 0u) << pid;
    int program = std::stoi(pid.substr(4));
    ASSERT_EQ(host.ReadLine().rfind("frame ", 0), 0u);
    if (withBox) {
      host.WriteLine("kick 2401 first line");
      ASSERT_EQ(host.ReadLine(), "kicked");
      host.WriteLine("wait-read");
      ASSERT_EQ(host.ReadLine(), "read");
    }
    host.Kill();
    host.Wait();
    AwaitEnd(program);
    EXPECT_FALSE(Alive(program));
  }
}

}  // namespace
