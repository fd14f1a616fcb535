// The test source manager, loaded by path as an application loads one, over
// two probe sources (one of them a TWAIN 2 source).
#include <gtest/gtest.h>

#include "twain/testdsm.h"

#include <win32.h>
#include <win32/testing.h>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Notice {
  TW_UINT32 origin, dest;
  TW_UINT16 msg;
  std::thread::id thread;
};
std::vector<Notice> g_notices;

TW_UINT16 Callback(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dat == DAT_NULL) g_notices.push_back({origin->Id, dest->Id, msg, std::this_thread::get_id()});
  return TWRC_SUCCESS;
}

class TestDsm : public ::testing::Test {
 protected:
  void SetUp() override {
    dsm_ = dlopen(KESTO_TESTDSM, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dsm_, nullptr) << dlerror();
    entry_ = reinterpret_cast<DSMENTRYPROC>(dlsym(dsm_, "DSM_Entry"));
    folder_ = reinterpret_cast<KestoTestDsmSetSearchFolderFn>(dlsym(dsm_, "kestoTestDsmSetSearchFolder"));
    stats_ = reinterpret_cast<KestoTestDsmGetStatsFn>(dlsym(dsm_, "kestoTestDsmGetStats"));
    ASSERT_TRUE(entry_ && folder_ && stats_);

    // A search folder with the probes at different depths, a file that only
    // looks like a source, a source in the folder of another source (its
    // files, not searched), and a link to a folder that must not be followed.
    char tmpl[] = "/tmp/kesto-dsm-XXXXXX";
    top_ = mkdtemp(tmpl);
    root_ = top_ / "search";
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b/deeper");
    fs::create_directories(root_ / "a/own");
    fs::create_directories(top_ / "elsewhere");
    fs::create_symlink(fs::path(KESTO_TWAIN_PROBES) / "probe1.ds", root_ / "a/probe1.ds");
    fs::create_symlink(fs::path(KESTO_TWAIN_PROBES) / "probe2.ds", root_ / "b/deeper/probe2.ds");
    fs::create_symlink(fs::path(KESTO_TWAIN_PROBES) / "probe2.ds", root_ / "a/own/probe2.ds");
    fs::create_symlink(fs::path(KESTO_TWAIN_PROBES) / "probe2.ds", top_ / "elsewhere/probe2.ds");
    fs::create_directory_symlink(top_ / "elsewhere", root_ / "c-link");
    std::ofstream(root_ / "a/readme.ds.txt") << "not a library";
    std::ofstream(root_ / "a/plain.so") << "not looked at";
    folder_(root_.c_str());
    g_notices.clear();
  }
  void TearDown() override {
    if (folder_) folder_(nullptr);
    if (dsm_) dlclose(dsm_);
    fs::remove_all(top_);
  }
  TW_UINT16 Call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }
  TW_UINT16 ManagerCondition() {
    TW_STATUS status{};
    Call(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }
  KestoTestDsmStats Stats() {
    KestoTestDsmStats s{};
    stats_(&s);
    return s;
  }
  void OpenManager(const char* name = "Probe App") {
    app_ = TW_IDENTITY{};
    std::strcpy(app_.ProductName, name);
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
  }
  // The session opened and its entry points, memory functions and all.
  void OpenWithEntryPoints(TW_ENTRYPOINT* ep) {
    OpenManager();
    *ep = TW_ENTRYPOINT{};
    ep->Size = sizeof *ep;
    ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, ep), TWRC_SUCCESS);
    ASSERT_TRUE(ep->DSM_MemAllocate && ep->DSM_MemFree && ep->DSM_MemLock && ep->DSM_MemUnlock && ep->DSM_Entry);
  }
  std::string Log(TW_IDENTITY& source) {
    char log[1024] = {};
    EXPECT_EQ(Call(&source, DG_CONTROL, 0x8001, MSG_GET, log), TWRC_SUCCESS);
    return log;
  }

  void* dsm_ = nullptr;
  DSMENTRYPROC entry_ = nullptr;
  KestoTestDsmSetSearchFolderFn folder_ = nullptr;
  KestoTestDsmGetStatsFn stats_ = nullptr;
  fs::path top_, root_;
  TW_IDENTITY app_{};
};

TEST_F(TestDsm, ListsTheSourcesItFindsAndUnloadsThemAgain) {
  KestoTestDsmStats before = Stats();
  OpenManager();
  EXPECT_NE(TW_UINT32{app_.Id}, 0u);
  EXPECT_TRUE(TW_UINT32{app_.SupportedGroups} & DF_DSM2);

  std::vector<TW_IDENTITY> list;
  TW_IDENTITY id{};
  for (TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
       rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
    list.push_back(id);
  ASSERT_EQ(list.size(), 2u)
      << "links to folders are not followed; non-libraries are skipped; a source's own folders are not searched";
  EXPECT_STREQ(list[0].ProductName, "Probe One");
  EXPECT_STREQ(list[1].ProductName, "Probe Two");
  EXPECT_NE(TW_UINT32{list[0].Id}, TW_UINT32{list[1].Id});
  EXPECT_NE(TW_UINT32{list[0].Id}, TW_UINT32{app_.Id});
  EXPECT_STREQ(list[0].Version.Info, "Probe App") << "asked with the application's identity as origin";
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);

  KestoTestDsmStats after = Stats();
  EXPECT_EQ(after.loads - before.loads, 2u);
  EXPECT_EQ(after.unloads - before.unloads, 0u) << "kept for an open";

  TW_IDENTITY pick{};
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &pick), TWRC_SUCCESS);
  EXPECT_STREQ(pick.ProductName, "Probe One");
  std::strcpy(pick.ProductName, "Probe Two");
  pick.Id = 0;
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &pick), TWRC_SUCCESS);
  EXPECT_EQ(TW_UINT32{pick.Id}, TW_UINT32{list[1].Id});
  TW_IDENTITY unknown{};
  std::strcpy(unknown.ProductName, "Nobody");
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &unknown), TWRC_SUCCESS);
  EXPECT_EQ(TW_UINT32{unknown.Id}, TW_UINT32{list[0].Id}) << "an unknown name selects the default";
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(Stats().unloads - before.unloads, 2u);
  for (const char* probe : {"probe1.ds", "probe2.ds"})
    EXPECT_EQ(dlopen((fs::path(KESTO_TWAIN_PROBES) / probe).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << probe << " really unloaded at the session's end";
}

// The source opened is the one loaded for its identity: its file is opened
// once in the session (seen from outside, by the file system's open events);
// the others are unloaded by the open, and a source opened again after its
// close is loaded afresh.
TEST_F(TestDsm, TheSourceOpenedIsTheOneLoadedForItsIdentity) {
  const fs::path one = root_ / "one.ds";
  fs::copy_file(fs::path(KESTO_TWAIN_PROBES) / "probe1.ds", one);
  fs::remove(root_ / "a/probe1.ds");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, one.c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int count = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        count += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
    return count;
  };
  const KestoTestDsmStats before = Stats();
  OpenManager();
  EXPECT_EQ(opens(), 1) << "read for its identity";
  TW_IDENTITY source{};
  std::strcpy(source.ProductName, "Probe One");
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  EXPECT_EQ(opens(), 0) << "opened without its file being opened again";
  EXPECT_EQ(Log(source), "GET|OPENDS") << "the load that answered the identity";
  EXPECT_EQ(dlopen((fs::path(KESTO_TWAIN_PROBES) / "probe2.ds").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the source not opened is unloaded by the open";
  EXPECT_EQ(Stats().unloads - before.unloads, 1u);
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  EXPECT_EQ(Stats().unloads - before.unloads, 2u);
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
  EXPECT_EQ(opens(), 1) << "a second open in the session loads it afresh";
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  const KestoTestDsmStats after = Stats();
  EXPECT_EQ(after.loads - before.loads, after.unloads - before.unloads);
  close(watch);
}

TEST_F(TestDsm, OpenSendsTheEntryPointsToTwain2SourcesOnly) {
  OpenManager();
  TW_IDENTITY one{}, two{};
  std::strcpy(one.ProductName, "Probe One");
  std::strcpy(two.ProductName, "Probe Two");
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &one), TWRC_SUCCESS);
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &two), TWRC_SUCCESS);
  EXPECT_NE(TW_UINT32{one.Id}, 0u) << "the opened source's identity comes back";
  EXPECT_EQ(Log(one), "GET|OPENDS") << "opened in the load that answered its identity";
  EXPECT_EQ(Log(two), "ENTRYPOINT|OPENDS") << "loaded afresh: the first open unloaded the sources kept";
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &two), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR) << "already open";
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR) << "not while a source is open";

  KestoTestDsmStats before = Stats();
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &one), TWRC_SUCCESS);
  EXPECT_EQ(Stats().unloads - before.unloads, 1u);
  char log[1024];
  EXPECT_EQ(Call(&one, DG_CONTROL, 0x8001, MSG_GET, log), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_BADDEST) << "closed sources take no triplets";
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &two), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
}

TEST_F(TestDsm, ARefusedOpenLeavesTheSourcesConditionWithTheManager) {
  OpenManager("refuse");
  KestoTestDsmStats before = Stats();
  TW_IDENTITY two{};
  std::strcpy(two.ProductName, "Probe Two");
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &two), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_MAXCONNECTIONS);
  EXPECT_EQ(ManagerCondition(), TWCC_SUCCESS) << "read once";
  KestoTestDsmStats after = Stats();
  EXPECT_EQ(after.loads - before.loads, 1u);
  EXPECT_EQ(after.unloads - before.unloads, 3u) << "the refused source and the two kept from the search";
  TW_IDENTITY none{};
  none.Id = 9999;
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &none), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_NODS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
}

TEST_F(TestDsm, NoticesReachTheApplicationsCallbackOnItsThread) {
  OpenManager();
  TW_IDENTITY two{};
  std::strcpy(two.ProductName, "Probe Two");
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &two), TWRC_SUCCESS);
  EXPECT_EQ(Call(&two, DG_CONTROL, 0x8002, MSG_SET, nullptr), TWRC_FAILURE) << "no callback yet";
  EXPECT_TRUE(g_notices.empty());

  TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
  ASSERT_EQ(Call(&two, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);
  EXPECT_EQ(Call(&two, DG_CONTROL, 0x8002, MSG_SET, nullptr), TWRC_SUCCESS);
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].origin, TW_UINT32{two.Id});
  EXPECT_EQ(g_notices[0].dest, TW_UINT32{app_.Id});
  EXPECT_EQ(g_notices[0].msg, MSG_XFERREADY);
  EXPECT_EQ(g_notices[0].thread, std::this_thread::get_id());
  EXPECT_EQ(Call(&two, DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, nullptr), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_BADVALUE);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &two), TWRC_SUCCESS);
}

TEST_F(TestDsm, MemoryBlocksAreTheManagersOwn) {
  TW_ENTRYPOINT ep{};
  ASSERT_NO_FATAL_FAILURE(OpenWithEntryPoints(&ep));
  unsigned live = Stats().liveBlocks;
  unsigned badFrees = Stats().badFrees;

  TW_IDENTITY two{};
  std::strcpy(two.ProductName, "Probe Two");
  ASSERT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &two), TWRC_SUCCESS);
  TW_HANDLE block = nullptr;
  ASSERT_EQ(Call(&two, DG_CONTROL, 0x8003, MSG_GET, &block), TWRC_SUCCESS);
  EXPECT_EQ(Stats().liveBlocks, live + 1);
  auto* text = static_cast<char*>(ep.DSM_MemLock(block));
  ASSERT_NE(text, nullptr);
  EXPECT_NE(static_cast<void*>(text), block) << "a handle, not the data";
  EXPECT_STREQ(text, "probe");
  ep.DSM_MemUnlock(block);
  ep.DSM_MemFree(block);
  EXPECT_EQ(Stats().liveBlocks, live);
  ep.DSM_MemFree(block);
  EXPECT_EQ(Stats().badFrees, badFrees + 1) << "a second free is noticed, not followed";
  EXPECT_EQ(ep.DSM_MemLock(block), nullptr);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &two), TWRC_SUCCESS);
}

// Blocks from a few bytes to a page's native image: zeroed, as large as
// asked and apart from each other, given back whatever their size.
TEST_F(TestDsm, MemoryBlocksOfEverySizeAreZeroedAndApart) {
  TW_ENTRYPOINT ep{};
  ASSERT_NO_FATAL_FAILURE(OpenWithEntryPoints(&ep));
  const unsigned live = Stats().liveBlocks;
  for (TW_UINT32 size : {1u, 4096u, (1u << 20) - 40, 1u << 20, (5u << 20) + 3, 9u << 20}) {
    SCOPED_TRACE(size);
    TW_HANDLE a = ep.DSM_MemAllocate(size);
    TW_HANDLE b = ep.DSM_MemAllocate(size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto* pa = static_cast<unsigned char*>(ep.DSM_MemLock(a));
    auto* pb = static_cast<unsigned char*>(ep.DSM_MemLock(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(pa + size <= pb || pb + size <= pa) << "two live blocks overlap";
    std::size_t nonzero = 0;
    for (TW_UINT32 i = 0; i < size; ++i) nonzero += pa[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    std::memset(pa, 0x5A, size);
    std::memset(pb, 0xA5, size);
    EXPECT_EQ(pa[size - 1], 0x5A);
    EXPECT_EQ(pb[0], 0xA5);
    EXPECT_EQ(Stats().liveBlocks, live + 2);
    ep.DSM_MemUnlock(a);
    ep.DSM_MemUnlock(b);
    ep.DSM_MemFree(a);
    ep.DSM_MemFree(b);
    EXPECT_EQ(Stats().liveBlocks, live);
  }
}

// A page's native image comes from the same kept blocks as global memory:
// whichever of the two gave a block back with all its bytes set, the next
// block of either reads as zeros; a large block freed twice, or a handle that
// is no block of the source manager's (global memory's own block, an address
// inside a block), is refused and counted, and no more blocks are kept than
// the bound allows.
TEST_F(TestDsm, LargeBlocksShareGlobalMemorysKeptBlocks) {
  TW_ENTRYPOINT ep{};
  ASSERT_NO_FATAL_FAILURE(OpenWithEntryPoints(&ep));
  const unsigned live = Stats().liveBlocks;
  const unsigned badFrees = Stats().badFrees;
  const std::size_t globals = w32test::GlobalLiveCount();
  constexpr std::size_t kMiB = 1 << 20;
  auto zeros = [](const unsigned char* p, std::size_t n) {
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < n; ++i) nonzero += p[i] != 0;
    return nonzero == 0;
  };

  // A grey page (global memory) given back, then the native image a little larger.
  HGLOBAL page = GlobalAlloc(GHND, 8415000);
  ASSERT_NE(page, 0u);
  std::memset(GlobalLock(page), 0xAB, 8415000);
  GlobalUnlock(page);
  ASSERT_EQ(GlobalFree(page), 0u);
  TW_HANDLE image = ep.DSM_MemAllocate(8415211);
  ASSERT_NE(image, nullptr);
  auto* bytes = static_cast<unsigned char*>(ep.DSM_MemLock(image));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(zeros(bytes, 8415211));
  std::memset(bytes, 0xCD, 8415211);
  ep.DSM_MemUnlock(image);

  // An address inside the block, global memory's handle and pointer: no block.
  HGLOBAL other = GlobalAlloc(GMEM_MOVEABLE, 2 * kMiB);
  ASSERT_NE(other, 0u);
  ep.DSM_MemFree(static_cast<TW_HANDLE>(bytes + 4096));
  ep.DSM_MemFree(reinterpret_cast<TW_HANDLE>(static_cast<std::uintptr_t>(other)));
  ep.DSM_MemFree(static_cast<TW_HANDLE>(GlobalLock(other)));
  GlobalUnlock(other);
  EXPECT_EQ(Stats().badFrees, badFrees + 3);
  EXPECT_EQ(Stats().liveBlocks, live + 1);
  EXPECT_EQ(GlobalSize(other), 2 * kMiB) << "global memory's block is left alone";
  ASSERT_EQ(GlobalFree(other), 0u);

  // Given back twice: the second is refused; the next blocks of both kinds read zeros.
  ep.DSM_MemFree(image);
  ep.DSM_MemFree(image);
  EXPECT_EQ(Stats().badFrees, badFrees + 4);
  EXPECT_EQ(Stats().liveBlocks, live);
  EXPECT_EQ(ep.DSM_MemLock(image), nullptr);
  HGLOBAL next = GlobalAlloc(GHND, 8415000);
  TW_HANDLE again = ep.DSM_MemAllocate(8415211);
  ASSERT_NE(next, 0u);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(zeros(static_cast<unsigned char*>(GlobalLock(next)), 8415000));
  EXPECT_TRUE(zeros(static_cast<unsigned char*>(ep.DSM_MemLock(again)), 8415211));
  GlobalUnlock(next);
  ep.DSM_MemUnlock(again);
  ASSERT_EQ(GlobalFree(next), 0u);
  ep.DSM_MemFree(again);

  // Six blocks of 20 MiB given back: at most 4 blocks and 64 MiB are kept.
  std::vector<TW_HANDLE> large;
  for (int i = 0; i < 6; ++i) large.push_back(ep.DSM_MemAllocate(20 * kMiB));
  for (TW_HANDLE h : large) {
    ASSERT_NE(h, nullptr);
    ep.DSM_MemFree(h);
    const w32test::KeptBlocks kept = w32test::KeptPageBlocks();
    EXPECT_LE(kept.count, 4u);
    EXPECT_LE(kept.bytes, 64 * kMiB);
  }
  EXPECT_EQ(Stats().liveBlocks, live);
  EXPECT_EQ(Stats().badFrees, badFrees + 4);
  EXPECT_EQ(w32test::GlobalLiveCount(), globals);
}

TEST_F(TestDsm, CallsOutOfSequence) {
  TW_IDENTITY stranger{};
  std::strcpy(stranger.ProductName, "Stranger");
  TW_IDENTITY id{};
  EXPECT_EQ(entry_(&stranger, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE) << "no session yet";
  EXPECT_EQ(entry_(nullptr, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_FAILURE);
  OpenManager();
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_SEQERROR);
  EXPECT_EQ(Call(nullptr, DG_IMAGE, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, nullptr), TWRC_FAILURE);
  EXPECT_EQ(ManagerCondition(), TWCC_BADVALUE);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_FAILURE) << "closed already";
}

}  // namespace
