// The TWAIN source manager for tests and the demo (twain/testdsm.h).

#include "twain/testdsm.h"

#include <win32/page_memory.h>
#include <win32/paths.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#define DSM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace fs = std::filesystem;

struct Source {
  TW_IDENTITY identity;
  std::string path;
};

struct OpenSource {
  void* library = nullptr;
  DSENTRYPROC entry = nullptr;
  TW_IDENTITY identity{};
  DSMENTRYPROC callback = nullptr;
};

struct App {
  TW_IDENTITY identity{};
  TW_UINT16 condition = TWCC_SUCCESS;
  std::vector<Source> sources;
  // The sources loaded to read their identities stay loaded until the first
  // open (or the end of the session), so the source opened is not mapped,
  // relocated and initialised a second time.
  std::vector<void*> kept;
  std::size_t next = 0;
  std::list<OpenSource> open;  // a list, so entries stay put while a source calls back
};

struct Block {
  std::uint64_t magic;
  TW_UINT32 size;
  alignas(16) unsigned char data[1];
};
constexpr std::uint64_t kBlockMagic = 0x4b4553544f4d454dull;

std::size_t block_bytes(TW_UINT32 size) { return offsetof(Block, data) + size + 1; }

struct Manager {
  std::recursive_mutex mutex;
  std::list<App> apps;
  TW_UINT32 nextId = 1;
  std::string folder;  // empty: the default
  std::unordered_map<Block*, std::size_t> blocks;  // live blocks, each with its mapping's length
  KestoTestDsmStats stats{};
  // The library is unloaded with its blocks: they go with it.
  ~Manager() {
    for (const auto& [b, mapped] : blocks) w32::GivePageBlock({b, mapped});
  }
};

Manager& manager() {
  static Manager m;
  return m;
}

// The folder above the one that holds this library.
std::string default_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&default_folder), &info) || !info.dli_fname) return ".";
  std::error_code ec;
  fs::path self = fs::canonical(info.dli_fname, ec);
  if (ec) self = info.dli_fname;
  return self.parent_path().parent_path().string();
}

// ---- Memory ----------------------------------------------------------------

TW_HANDLE mem_allocate(TW_UINT32 size) {
  // A page's native image is a block of megabytes: it comes from the
  // platform's page blocks, where it may take the block the controller's page
  // has just given back, and goes back there for the next page. Every block
  // reads as zeros.
  const w32::PageBlock taken = w32::TakePageBlock(block_bytes(size), true);
  if (!taken.data) return nullptr;
  auto* block = static_cast<Block*>(taken.data);
  block->magic = kBlockMagic;
  block->size = size;
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  m.blocks.emplace(block, taken.mapped);
  ++m.stats.liveBlocks;
  return block;
}

void mem_free(TW_HANDLE handle) {
  Manager& m = manager();
  w32::PageBlock given;
  {
    std::lock_guard lock(m.mutex);
    auto it = m.blocks.find(static_cast<Block*>(handle));
    if (it == m.blocks.end()) {
      ++m.stats.badFrees;
      return;
    }
    it->first->magic = 0;
    given = {it->first, it->second};
    m.blocks.erase(it);
    --m.stats.liveBlocks;
  }
  w32::GivePageBlock(given);
}

TW_MEMREF mem_lock(TW_HANDLE handle) {
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  auto it = m.blocks.find(static_cast<Block*>(handle));
  return it == m.blocks.end() ? nullptr : it->first->data;
}

void mem_unlock(TW_HANDLE) {}

// ---- Sources ---------------------------------------------------------------

struct Loaded {
  void* library = nullptr;
  DSENTRYPROC entry = nullptr;
};

Loaded load(const std::string& path) {
  Loaded l;
  l.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!l.library) return l;
  ++manager().stats.loads;
  l.entry = reinterpret_cast<DSENTRYPROC>(dlsym(l.library, "DS_Entry"));
  return l;
}

void unload(void* library) {
  if (!library) return;
  dlclose(library);
  ++manager().stats.unloads;
}

// Collects the files of folder and below whose name holds ".ds" and that are
// (or lead to) regular files. A folder that holds a "*.ds" file is that source's
// own: its subfolders hold the source's files (profiles, pictures, helper
// libraries) and are not searched. Links to folders are not followed; each
// folder is read once, by its descriptor.
void collect_sources(int parent, const char* name, const std::string& path, int depth,
                     std::vector<std::string>& paths) {
  if (depth > 32) return;
  // The search folder itself may be reached through a link; none below it.
  const int nofollow = depth > 0 ? O_NOFOLLOW : 0;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | nofollow | O_CLOEXEC);
  if (fd < 0) return;  // gone, or not ours to read
  std::vector<std::string> folders;
  bool holds_source = false;
  // Read without a directory stream, which would ask for the folder's
  // status once more; the listing is done before the subfolders are.
  w32::ForEachFolderEntry(fd, [&](const char* name, unsigned char type) {
    std::string_view entry(name);
    if (entry == "." || entry == "..") return true;
    const bool candidate = entry.find(".ds") != std::string_view::npos;
    if (type == DT_UNKNOWN || (candidate && type == DT_LNK)) {
      struct stat st {};
      const int flags = candidate ? 0 : AT_SYMLINK_NOFOLLOW;  // a source may be a link to its file
      if (::fstatat(fd, name, &st, flags) != 0) return true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (candidate && type == DT_REG) {
      paths.push_back(path + "/" + name);
      if (entry.ends_with(".ds")) holds_source = true;
    } else if (type == DT_DIR) {
      folders.emplace_back(entry);
    }
    return true;
  });
  if (!holds_source) {
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) collect_sources(fd, folder.c_str(), path + "/" + folder, depth + 1, paths);
  }
  ::close(fd);
}

std::vector<Source> find_sources(App& app) {
  Manager& m = manager();
  fs::path folder = m.folder.empty() ? default_folder() : m.folder;
  std::vector<std::string> paths;
  std::string top = folder.string();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  collect_sources(AT_FDCWD, top.c_str(), top, 0, paths);
  std::sort(paths.begin(), paths.end());
  std::vector<Source> found;
  for (const std::string& path : paths) {
    Loaded l = load(path);
    if (l.entry) {
      TW_IDENTITY identity{};
      if (l.entry(&app.identity, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity) == TWRC_SUCCESS) {
        identity.Id = m.nextId++;
        found.push_back({identity, path});
        app.kept.push_back(l.library);
        continue;
      }
    }
    unload(l.library);
  }
  return found;
}

void release_kept(App& app) {
  for (void* library : app.kept) unload(library);
  app.kept.clear();
}

TW_ENTRYPOINT entry_points();

TW_UINT16 fail(App* app, TW_UINT16 condition) {
  if (app) app->condition = condition;
  return TWRC_FAILURE;
}

const Source* choose(App& app, const TW_IDENTITY* wanted) {
  if (app.sources.empty()) return nullptr;
  if (wanted && wanted->Id) {
    for (const Source& s : app.sources)
      if (s.identity.Id == wanted->Id) return &s;
    return nullptr;
  }
  if (wanted && wanted->ProductName[0]) {
    for (const Source& s : app.sources)
      if (std::strncmp(s.identity.ProductName, wanted->ProductName, sizeof wanted->ProductName) == 0) return &s;
  }
  return &app.sources.front();
}

OpenSource* find_open(App& app, TW_UINT32 id) {
  for (OpenSource& s : app.open)
    if (s.identity.Id == id) return &s;
  return nullptr;
}

TW_UINT16 source_condition(OpenSource& s, pTW_IDENTITY origin) {
  TW_STATUS status{};
  s.entry(origin, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  return status.ConditionCode;
}

TW_UINT16 open_source(App& app, pTW_IDENTITY origin, TW_IDENTITY* wanted) {
  const Source* source = choose(app, wanted);
  if (!source) return fail(&app, TWCC_NODS);
  if (find_open(app, source->identity.Id)) return fail(&app, TWCC_SEQERROR);
  Loaded l = load(source->path);
  release_kept(app);  // the source to open holds its own reference now
  if (!l.entry) {
    unload(l.library);
    return fail(&app, TWCC_NODS);
  }
  OpenSource s;
  s.library = l.library;
  s.entry = l.entry;
  s.identity = source->identity;
  if (s.identity.SupportedGroups & DF_DS2) {
    TW_ENTRYPOINT ep = entry_points();
    TW_UINT16 rc = s.entry(origin, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep);
    if (rc != TWRC_SUCCESS) {
      app.condition = source_condition(s, origin);
      unload(s.library);
      return rc;
    }
  }
  TW_UINT16 rc = s.entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &s.identity);
  if (rc != TWRC_SUCCESS) {
    app.condition = source_condition(s, origin);
    unload(s.library);
    return rc;
  }
  *wanted = s.identity;
  app.open.push_back(s);
  app.condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

TW_UINT16 close_source(App& app, pTW_IDENTITY origin, TW_IDENTITY* which) {
  OpenSource* s = find_open(app, which->Id);
  if (!s) return fail(&app, TWCC_NODS);
  TW_UINT16 rc = s->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s->identity);
  if (rc != TWRC_SUCCESS) {
    app.condition = source_condition(*s, origin);
    return rc;
  }
  unload(s->library);
  app.open.remove_if([&](const OpenSource& o) { return &o == s; });
  return TWRC_SUCCESS;
}

// A triplet for the source manager itself (no destination).
TW_UINT16 manager_triplet(App& app, pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dg != DG_CONTROL) return fail(&app, TWCC_BADPROTOCOL);
  auto* identity = static_cast<TW_IDENTITY*>(data);
  if (dat == DAT_PARENT && msg == MSG_CLOSEDSM) {
    if (!app.open.empty()) return fail(&app, TWCC_SEQERROR);
    release_kept(app);
    manager().apps.remove_if([&](const App& a) { return &a == &app; });
    return TWRC_SUCCESS;
  }
  if (dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return fail(&app, TWCC_BADVALUE);
    static_cast<TW_STATUS*>(data)->ConditionCode = app.condition;
    app.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (dat == DAT_ENTRYPOINT && msg == MSG_GET) {
    if (!data) return fail(&app, TWCC_BADVALUE);
    *static_cast<TW_ENTRYPOINT*>(data) = entry_points();
    return TWRC_SUCCESS;
  }
  if (dat != DAT_IDENTITY) return fail(&app, TWCC_BADPROTOCOL);
  if (!identity) return fail(&app, TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETFIRST:
      app.next = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      if (app.next >= app.sources.size()) return TWRC_ENDOFLIST;
      *identity = app.sources[app.next++].identity;
      return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
    case MSG_USERSELECT: {
      const Source* s = choose(app, msg == MSG_USERSELECT ? identity : nullptr);
      if (!s) return fail(&app, TWCC_NODS);
      *identity = s->identity;
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS:
      return open_source(app, origin, identity);
    case MSG_CLOSEDS:
      return close_source(app, origin, identity);
    default:
      return fail(&app, TWCC_BADPROTOCOL);
  }
}

// A notice from an open source to its application.
TW_UINT16 source_notice(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_MEMREF data) {
  Manager& m = manager();
  for (App& app : m.apps) {
    OpenSource* s = find_open(app, origin->Id);
    if (!s) continue;
    if (!dest || dest->Id != app.identity.Id || dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
    if (!s->callback) return TWRC_FAILURE;
    s->callback(origin, dest, dg, dat, msg, data);
    return TWRC_SUCCESS;
  }
  return TWRC_FAILURE;
}

TW_UINT16 entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (!origin) return TWRC_FAILURE;
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  App* app = nullptr;
  for (App& a : m.apps)
    if (origin->Id && a.identity.Id == origin->Id) app = &a;
  if (!app) {
    if (!dest && dg == DG_CONTROL && dat == DAT_PARENT && msg == MSG_OPENDSM) {
      origin->Id = m.nextId++;
      if (origin->SupportedGroups & DF_APP2) origin->SupportedGroups |= DF_DSM2;
      m.apps.push_back(App{});
      App& added = m.apps.back();
      added.identity = *origin;
      added.sources = find_sources(added);
      return TWRC_SUCCESS;
    }
    return source_notice(origin, dest, dg, dat, msg, data);
  }
  if (!dest) {
    if (dg == DG_CONTROL && dat == DAT_PARENT && msg == MSG_OPENDSM) return fail(app, TWCC_SEQERROR);
    return manager_triplet(*app, origin, dg, dat, msg, data);
  }
  OpenSource* s = find_open(*app, dest->Id);
  if (!s) return fail(app, TWCC_BADDEST);
  if (dg == DG_CONTROL && (dat == DAT_CALLBACK || dat == DAT_CALLBACK2) && msg == MSG_REGISTER_CALLBACK) {
    if (!data) return fail(app, TWCC_BADVALUE);
    s->callback = reinterpret_cast<DSMENTRYPROC>(dat == DAT_CALLBACK ? static_cast<TW_CALLBACK*>(data)->CallBackProc
                                                                     : static_cast<TW_CALLBACK2*>(data)->CallBackProc);
    return TWRC_SUCCESS;
  }
  return s->entry(origin, dg, dat, msg, data);
}

TW_ENTRYPOINT entry_points() {
  return TW_ENTRYPOINT{sizeof(TW_ENTRYPOINT), &entry, &mem_allocate, &mem_free, &mem_lock, &mem_unlock};
}

}  // namespace

DSM_EXPORT TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                               TW_MEMREF data) {
  return entry(origin, dest, dg, dat, msg, data);
}

DSM_EXPORT void kestoTestDsmSetSearchFolder(const char* folder) {
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  m.folder = folder ? folder : "";
}

DSM_EXPORT void kestoTestDsmGetStats(KestoTestDsmStats* stats) {
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  if (stats) *stats = m.stats;
}
