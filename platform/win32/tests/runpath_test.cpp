// The run paths of everything the build puts into the stage tree and of a
// --prefix install, read back with readelf: no empty entry (which would mean
// the working folder), and once installed nothing but $ORIGIN-relative
// entries (no build or configure-time folder).
#include <gtest/gtest.h>

#include <win32/testing.h>

#include "child_process.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool is_elf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The RUNPATH and RPATH entries of an object, as readelf shows them.
std::vector<std::string> run_path_entries(const fs::path& object, bool& has_path) {
  w32test::ChildResult r = w32test::RunChild({"/usr/bin/readelf", "-d", object.string()});
  EXPECT_EQ(r.exit_code, 0) << object;
  std::vector<std::string> entries;
  has_path = false;
  std::size_t pos = 0;
  while ((pos = r.output.find("path: [", pos)) != std::string::npos) {
    has_path = true;
    pos += 7;
    std::size_t end = r.output.find(']', pos);
    std::string list = r.output.substr(pos, end - pos);
    for (std::size_t b = 0;;) {
      std::size_t colon = list.find(':', b);
      entries.push_back(list.substr(b, colon == std::string::npos ? std::string::npos : colon - b));
      if (colon == std::string::npos) break;
      b = colon + 1;
    }
    pos = end;
  }
  return entries;
}

// Checks each object of a tree; answers how many it checked.
int check_tree(const fs::path& tree, bool installed) {
  int objects = 0;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->is_symlink() || !is_elf(it->path())) continue;
    ++objects;
    bool has_path = false;
    for (const std::string& entry : run_path_entries(it->path(), has_path)) {
      EXPECT_FALSE(entry.empty()) << it->path() << ": an empty entry is the working folder";
      if (installed) {
        EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << it->path() << ": " << entry;
      }
    }
  }
  return objects;
}

TEST(RunPaths, StageTreeHasNoEmptyEntry) {
  EXPECT_GT(check_tree(KESTO_STAGE_DIR, false), 5);
}

TEST(RunPaths, InstalledTreeFindsItsLibrariesThroughOriginOnly) {
  const std::string root = w32test::UseTemporaryRoot();
  const std::string prefix = root + "/prefix";
  w32test::ChildResult install = w32test::RunChild(
      {"/bin/sh", "-c", "exec \"$0\" --install \"$1\" --prefix \"$2\" 2>&1", KESTO_CMAKE, KESTO_BUILD_DIR, prefix});
  ASSERT_EQ(install.exit_code, 0) << install.output;
  EXPECT_GT(check_tree(prefix, true), 5);
  // The data source finds the platform core from its own folder.
  bool has_path = false;
  auto entries = run_path_entries(prefix + "/lib/twain/kesto/windows/twain_32/kesto_v2/ktwsrc32.ds", has_path);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], "$ORIGIN/../../../lib");
  w32test::ResetSettings();
}

}  // namespace
