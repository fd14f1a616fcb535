// A page file written over an earlier one against a new page file: the
// host's page writer with a grey letter page at 300 dpi (2550 x 3300, 8.4 MB),
// in a folder of the build tree (a disk's file system, where a tmpfs would
// hide what freeing a page's blocks costs). The earlier page is on the disk
// (written and synced) before each round, as a page of an earlier scan is.
//
// Beside it, the ways one whole file can take the name of an earlier one,
// each from a whole temporary file on the disk to the name holding the new
// file: rename(2) to a free name (a new page), rename(2) over the earlier
// file, the earlier file truncated and written again (the name then holds a
// part of a page for a while), the two names exchanged and the earlier one's
// name removed at once, and the writer's way (exchanged, and the earlier file
// let go of on a thread of its own).
#include <benchmark/benchmark.h>

#include "page_image.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

twscan::PageImage GreyLetterPage() {
  twscan::PageImage page;
  page.width = 2550;
  page.height = 3300;
  page.bitsPerSample = 8;
  page.samplesPerPixel = 1;
  page.xResolution = page.yResolution = 300;
  page.pixels.resize(page.stride() * page.height);
  for (std::size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 2551);
  return page;
}

const twscan::PageImage& Page() {
  static const twscan::PageImage page = GreyLetterPage();
  return page;
}

// A folder of the build tree, removed at the end.
struct Folder {
  Folder() {
    std::string pattern = std::string(KESTO_BENCH_DIR) + "/page-file-bench-XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

void Sync(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void WriteOnDisk(const std::string& file) {
  std::string error;
  if (!twscan::WritePage(Page(), file, twscan::FileKind::kTiff, &error)) std::abort();
  twscan::AwaitReplacedFiles();
  Sync(file);
}

// The host's writer: state.range(0) 0 a new page, 1 over an earlier page.
void BM_WritePage(benchmark::State& state) {
  const bool over = state.range(0) == 1;
  Folder folder;
  const std::string page = folder.File("page.tif");
  std::string error;
  for (auto _ : state) {
    state.PauseTiming();
    if (over) {
      if (!fs::exists(page)) WriteOnDisk(page);
      twscan::AwaitReplacedFiles();
      Sync(page);
    } else {
      ::unlink(page.c_str());
    }
    state.ResumeTiming();
    if (!twscan::WritePage(Page(), page, twscan::FileKind::kTiff, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  twscan::AwaitReplacedFiles();
  state.SetLabel(over ? "over an earlier page on the disk" : "a new page");
}
BENCHMARK(BM_WritePage)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

enum Way { kNewName, kRenameOver, kTruncateAndWrite, kExchangeAndRemove, kExchangeAndLetGo };

void BM_PlaceWholeFile(benchmark::State& state) {
  const auto way = static_cast<Way>(state.range(0));
  Folder folder;
  const std::string page = folder.File("page.tif"), temporary = folder.File("page.tif.new");
  const std::vector<std::uint8_t> bytes(Page().bytes(), Page().bytes() + Page().byteCount());
  for (auto _ : state) {
    state.PauseTiming();
    if (way == kNewName)
      ::unlink(page.c_str());
    else if (!fs::exists(page))
      WriteOnDisk(page);
    twscan::AwaitReplacedFiles();
    Sync(page);
    if (way != kTruncateAndWrite) WriteOnDisk(temporary);
    state.ResumeTiming();
    bool placed = true;
    switch (way) {
      case kNewName:
      case kRenameOver:
        placed = std::rename(temporary.c_str(), page.c_str()) == 0;
        break;
      case kTruncateAndWrite: {
        const int fd = ::open(page.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
          const std::size_t piece = std::min(bytes.size() - done, twscan::kPageFilePiece);
          const ssize_t put = ::write(fd, bytes.data() + done, piece);
          if (put <= 0) break;
          done += static_cast<std::size_t>(put);
        }
        placed = fd >= 0 && done == bytes.size() && ::close(fd) == 0;
        break;
      }
      case kExchangeAndRemove:
        placed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, page.c_str(), RENAME_EXCHANGE) == 0 &&
                 ::unlink(temporary.c_str()) == 0;
        break;
      case kExchangeAndLetGo: {
        std::string error;
        placed = twscan::PlaceTemporary(temporary, page, &error);
        break;
      }
    }
    if (!placed) {
      state.SkipWithError("the file did not take the name");
      break;
    }
  }
  twscan::AwaitReplacedFiles();
  static const char* const kLabels[] = {"rename to a free name", "rename over the earlier file",
                                        "the earlier file truncated and written again",
                                        "names exchanged, the earlier one removed at once",
                                        "names exchanged, the earlier file let go of later (the writer's way)"};
  state.SetLabel(kLabels[way]);
}
BENCHMARK(BM_PlaceWholeFile)->DenseRange(kNewName, kExchangeAndLetGo)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
