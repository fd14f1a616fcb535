// The data source's capability and layout messages through DS_Entry (by way
// of the test source manager, as an application reaches it), with containers
// of any content at their raw length (exactly the bytes the container's
// type, item type and item count declare, as an application allocates it),
// so that an over-read shows. Input: a
// selector byte (message, and capability or image layout), the capability
// id, the container type (two bytes each, little-endian), then the container.
// The source is opened once, on the emulated scanner, and stays open.
// Oracles: no crash, and no memory block of the source manager left over
// after each message (the answer freed).
#include "../../platform/win32/fuzz/fuzz_input.h"
#include "../../platform/win32/fuzz/keep_libraries.h"

#include <twain/testdsm.h>
#include <twain/twain.h>
#include <win32/testing.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

DSMENTRYPROC g_entry = nullptr;
KestoTestDsmGetStatsFn g_stats = nullptr;
TW_IDENTITY g_app{}, g_source{};
TW_ENTRYPOINT g_ep{};

TW_UINT16 call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return g_entry(&g_app, dest, dg, dat, msg, data);
}

unsigned live_blocks() {
  KestoTestDsmStats s{};
  g_stats(&s);
  return s.liveBlocks;
}

// The bytes of one item of a type; 0 for a type TWAIN does not define.
std::size_t item_size(TW_UINT16 type) {
  static const std::size_t kSizes[] = {1, 2, 4, 1, 2, 4, 2, 4, 16, 34, 66, 130, 256};
  return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}

std::uint32_t u32_at(const std::uint8_t* p, std::size_t length, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && at + i < length; ++i) v |= static_cast<std::uint32_t>(p[at + i]) << (8 * i);
  return v;
}

// The length an application allocates for the container the bytes begin,
// by its type; the bytes' own length for a container type or an item type
// that TWAIN does not define (whose size nobody can know).
std::size_t raw_length(TW_UINT16 con_type, const std::uint8_t* p, std::size_t length) {
  if (length == 0) return 0;
  // Bytes missing from the input are zero.
  const std::size_t item = item_size(static_cast<TW_UINT16>(p[0] | (length > 1 ? p[1] << 8 : 0)));
  if (item == 0) return length;
  switch (con_type) {
    case TWON_ONEVALUE: return std::max(sizeof(TW_ONEVALUE), offsetof(TW_ONEVALUE, Item) + item);
    case TWON_RANGE: return sizeof(TW_RANGE);
    case TWON_ARRAY: return offsetof(TW_ARRAY, ItemList) + std::size_t{u32_at(p, length, 2)} * item;
    case TWON_ENUMERATION: return offsetof(TW_ENUMERATION, ItemList) + std::size_t{u32_at(p, length, 2)} * item;
    default: return length;
  }
}

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "fuzz_twain_containers: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfuzz::UseMemoryTemp();
  const std::string root = w32test::UseTemporaryRoot();
  w32test::SetSetting("install_dir", KESTO_STAGE_DIR);
  w32test::SetSetting("language", "0x0409");
  w32test::SetSetting("aspi_backend", "emulated");
  const std::string conf = root + "/bus.conf";
  w32test::SetSetting("aspi_emulator_config", conf);
  std::ifstream device(std::string(KESTO_PROFILE_DEVICES) + "/KSD-1100.conf");
  std::ofstream(conf) << "[adapter 0]\n" << device.rdbuf();

  void* dsm = dlopen(KESTO_STAGE_DIR "/lib/libkesto_testdsm.so", RTLD_NOW | RTLD_LOCAL);
  if (!dsm) give_up(dlerror());
  g_entry = reinterpret_cast<DSMENTRYPROC>(dlsym(dsm, "DSM_Entry"));
  g_stats = reinterpret_cast<KestoTestDsmGetStatsFn>(dlsym(dsm, "kestoTestDsmGetStats"));
  g_app.Version.MajorNum = 1;
  g_app.ProtocolMajor = 2;
  g_app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(g_app.Manufacturer, "Kesto Fuzz");
  std::strcpy(g_app.ProductFamily, "Fuzz");
  std::strcpy(g_app.ProductName, "Container Fuzz");
  if (call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr) != TWRC_SUCCESS) give_up("no source manager");
  TW_IDENTITY id{};
  for (TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
       rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
    if (std::strcmp(id.Manufacturer, "KESTO") == 0) g_source = id;
  if (call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g_source) != TWRC_SUCCESS) give_up("the source does not open");
  if (call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &g_ep) != TWRC_SUCCESS) give_up("no entry points");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > 65536) return -1;
  static const TW_UINT16 kMessages[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET,
                                        MSG_SET, MSG_QUERYSUPPORT, MSG_SET, MSG_RESETALL};
  const TW_UINT16 msg = kMessages[data[0] & 7];
  const bool layout = (data[0] & 0x80) != 0;
  const auto id = static_cast<TW_UINT16>(data[1] | (data[2] << 8));
  const auto type = static_cast<TW_UINT16>(data[3] | (data[4] << 8));
  const std::uint8_t* body = data + 5;
  const std::size_t length = size - 5;
  const unsigned before = live_blocks();

  if (layout) {
    // The record at its size, its content from the input.
    TW_IMAGELAYOUT l{};
    std::memcpy(&l, body, std::min(length, sizeof l));
    static const TW_UINT16 kLayout[] = {MSG_GET, MSG_GETDEFAULT, MSG_SET, MSG_RESET};
    call(&g_source, DG_IMAGE, DAT_IMAGELAYOUT, kLayout[(data[0] >> 3) & 3], &l);
  } else {
    TW_CAPABILITY cap{};
    cap.Cap = id;
    cap.ConType = type;
    const std::size_t raw = raw_length(type, body, length);
    if (raw > (1 << 16)) return -1;
    if (raw > 0) {
      cap.hContainer = g_ep.DSM_MemAllocate(static_cast<TW_UINT32>(raw));
      auto* p = static_cast<std::uint8_t*>(g_ep.DSM_MemLock(cap.hContainer));
      std::memset(p, 0, raw);
      std::memcpy(p, body, std::min(raw, length));
      g_ep.DSM_MemUnlock(cap.hContainer);
    }
    const TW_HANDLE sent = cap.hContainer;
    call(&g_source, DG_CONTROL, DAT_CAPABILITY, msg, &cap);
    if (cap.hContainer && cap.hContainer != sent) g_ep.DSM_MemFree(cap.hContainer);
    if (sent) g_ep.DSM_MemFree(sent);
  }
  TW_STATUS status{};
  call(&g_source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  if (live_blocks() != before) kfuzz::Fail("a memory block of the source manager left over");
  return 0;
}
