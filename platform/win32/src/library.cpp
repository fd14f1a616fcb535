// Library loading over dlopen, with a table of modules of our own.

#include "layout.h"

#include "win32/error.h"
#include "win32/library.h"
#include "win32/paths.h"
#include "win32/string_table.h"
#include "win32/text.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using namespace w32::detail;

struct Module {
  void* dl = nullptr;
  std::string path;  // as loaded (absolute host path)
  std::string real;  // links resolved
  unsigned refs = 0;  // LoadLibrary calls not yet freed
  bool pinned = false;  // loaded by someone else (or the program): never unloaded here
  bool kept = false;  // freed while freed libraries are held: no module for callers
};

struct ModuleTable {
  std::mutex mutex;
  std::map<std::uintptr_t, Module> modules;
  std::uintptr_t next = 1;  // ids are never reused, so a stale handle stays invalid
  unsigned holds = 0;  // HoldFreedLibraries not yet released
};


ModuleTable& modules() {
  static ModuleTable* t = new ModuleTable;
  return *t;
}

thread_local std::string t_load_error;
thread_local unsigned t_keeping = 0;  // KeepFreedLibraries scopes open on this thread

constexpr unsigned kIdShift = 4;
HMODULE to_handle(std::uintptr_t id) { return reinterpret_cast<HMODULE>(id << kIdShift); }
std::uintptr_t to_id(HMODULE h) { return reinterpret_cast<std::uintptr_t>(h) >> kIdShift; }

// A module of the table that callers may use: not one kept after its last free.
Module* live_module(ModuleTable& t, HMODULE module) {
  auto it = t.modules.find(to_id(module));
  return it == t.modules.end() || it->second.kept ? nullptr : &it->second;
}

std::string base_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool has_folder(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// The Windows name as the loader means it: no extension is ".dll"; a trailing
// dot means "no extension".
std::string with_default_extension(std::string_view name) {
  std::string n(name);
  std::size_t base = n.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  if (!n.empty() && n.back() == '.') {
    n.pop_back();
    return n;
  }
  if (n.find('.', base) == std::string::npos) n += ".dll";
  return n;
}

// The host file a Windows library name stands for, and what its resolution
// saw of it last (see LookedAt).
std::string library_file(std::string_view name, LookedAt* looked = nullptr) {
  std::string mapped = w32::HostFileName(with_default_extension(name));
  std::string host = host_path(has_folder(mapped) ? mapped : w32::InstallDir() + "/lib/" + mapped, looked);
  if (looked && looked->valid && (host.empty() || host.front() != '/')) looked->valid = false;
  return absolute_path(host);
}

std::string real_path(const std::string& path) {
  std::string real = real_path_of(path);
  return real.empty() ? path : real;
}

// The real path of a library file, kept per process by the identity of the
// file the path leads to (what stat answers): a link pointed at another file
// leads to another identity, so only an unchanged file answers from the memo
// rather than a look at every component of its path again.
struct RealPathMemo {
  std::mutex mutex;
  struct Entry {
    dev_t dev;
    ino_t ino;
    std::string real;
  };
  std::map<std::string, Entry> paths;
};

RealPathMemo& real_paths() {
  static RealPathMemo* m = new RealPathMemo;
  return *m;
}

std::string remembered_real_path(const std::string& path, const struct stat& st) {
  RealPathMemo& m = real_paths();
  {
    std::lock_guard lock(m.mutex);
    auto it = m.paths.find(path);
    if (it != m.paths.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) return it->second.real;
  }
  std::string real = real_path(path);
  std::lock_guard lock(m.mutex);
  if (m.paths.size() >= 256) m.paths.clear();
  m.paths[path] = {st.st_dev, st.st_ino, real};
  return real;
}

void forget_real_path(const std::string& path) {
  RealPathMemo& m = real_paths();
  std::lock_guard lock(m.mutex);
  m.paths.erase(path);
}

std::string program_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Registers a loaded object (or counts one more load of it). dl carries one
// reference of the loader's, which the table keeps or gives back.
HMODULE enter(void* dl, const std::string& path, const std::string& real, bool counted) {
  void* extra = nullptr;
  HMODULE h;
  {
    ModuleTable& t = modules();
    std::lock_guard lock(t.mutex);
    auto it = t.modules.begin();
    for (; it != t.modules.end(); ++it)
      if (it->second.dl == dl) break;
    if (it != t.modules.end() && it->second.kept) {
      // Taken back: under a new id, so the handle it had before stays invalid.
      Module back = std::move(it->second);
      t.modules.erase(it);
      back.kept = false;
      back.path = path;
      back.refs = counted ? 1u : 0u;
      back.pinned = !counted;
      extra = dl;
      std::uintptr_t id = t.next++;
      t.modules[id] = std::move(back);
      h = to_handle(id);
    } else if (it != t.modules.end()) {
      if (counted) ++it->second.refs;
      extra = dl;
      h = to_handle(it->first);
    } else {
      std::uintptr_t id = t.next++;
      t.modules[id] = Module{dl, path, real, counted ? 1u : 0u, !counted};
      h = to_handle(id);
    }
  }
  if (extra) ::dlclose(extra);  // outside the lock: it may run code that loads
  return h;
}

struct FoundObject {
  std::string wanted_base;  // compare file names without regard to case
  std::string wanted_real;  // or compare real paths
  std::string found;
};

struct AddressInObject {
  const link_map* object = nullptr;
  std::uintptr_t address = 0;
  bool inside = false;
};

int address_in_object(dl_phdr_info* info, std::size_t, void* data) {
  auto* a = static_cast<AddressInObject*>(data);
  if (info->dlpi_name != a->object->l_name || info->dlpi_addr != a->object->l_addr) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (a->address >= start && a->address - start < ph.p_memsz) a->inside = true;
  }
  return 1;
}

// A symbol that the loaded object dl itself exports (dlsym also searches its
// dependencies); null otherwise. The symbol is dl's own when its address lies
// in one of dl's loaded segments, which is how the loader itself tells which
// object an address belongs to; checking the segments spares a walk over the
// object's whole symbol table.
void* own_symbol(void* dl, const char* name) {
  ::dlerror();
  void* symbol = ::dlsym(dl, name);
  link_map* own = nullptr;
  if (!symbol || ::dlinfo(dl, RTLD_DI_LINKMAP, &own) != 0 || !own) return nullptr;
  AddressInObject a{own, reinterpret_cast<std::uintptr_t>(symbol), false};
  ::dl_iterate_phdr(address_in_object, &a);
  return a.inside ? symbol : nullptr;
}

// The loader's handle of a module of the table; null when it is not loaded.
void* loaded_object(HMODULE module) {
  if (module == nullptr) return nullptr;
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  const Module* m = live_module(t, module);
  return m ? m->dl : nullptr;
}

// Whether the loader's object is one kept after its last free.
bool kept_dl(void* dl) {
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  for (const auto& [id, m] : t.modules)
    if (m.kept && m.dl == dl) return true;
  return false;
}

int find_loaded(dl_phdr_info* info, std::size_t, void* data) {
  auto* f = static_cast<FoundObject*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string name = info->dlpi_name;
  bool match = f->wanted_real.empty() ? ::strcasecmp(base_of(name).c_str(), f->wanted_base.c_str()) == 0
                                      : real_path(name) == f->wanted_real;
  if (!match) return 0;
  f->found = name;
  return 1;
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    t_load_error = "no library name";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  LookedAt looked;
  looked.follow = true;
  std::string path = library_file(name, &looked);
  struct stat st;
  // The file a link leads to, as the resolution's last look has just seen it.
  if (looked.valid)
    st = looked.st;
  else if (::stat(path.c_str(), &st) != 0)
    st.st_mode = 0;
  if (!S_ISREG(st.st_mode)) {
    t_load_error = path + ": no such library";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string real = remembered_real_path(path, st);
  // Always an absolute path: the loader never searches for it. A library
  // kept after its last free is found by the loader under that name, without
  // a look at the file, and taken back (enter).
  void* dl = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    // The remembered real name may have gone while the file stayed.
    forget_real_path(path);
    if (std::string now = real_path(path); now != real) {
      real = now;
      dl = ::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (!dl) {
    const char* why = ::dlerror();
    t_load_error = why ? why : path + ": does not load";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return enter(dl, path, real, true);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  void* unload = nullptr;
  {
    ModuleTable& t = modules();
    std::lock_guard lock(t.mutex);
    auto it = t.modules.find(to_id(module));
    if (module == nullptr || it == t.modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Module& m = it->second;
    if (m.kept) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (m.refs > 0) --m.refs;
    if (m.refs == 0 && !m.pinned) {
      if (t.holds > 0 && t_keeping > 0) {
        m.kept = true;
      } else {
        unload = m.dl;
        t.modules.erase(it);
      }
    }
  }
  if (unload) ::dlclose(unload);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  void* dl = loaded_object(module);
  if (!dl) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {  // an ordinal, or null
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = own_symbol(dl, name);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string path;
  if (module == nullptr) {
    path = program_path();
  } else {
    ModuleTable& t = modules();
    std::lock_guard lock(t.mutex);
    const Module* m = live_module(t, module);
    if (m == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = m->path;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    lstrcpynA(buffer, path.c_str(), static_cast<int>(size));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  FoundObject wanted;
  if (name == nullptr) {
    std::string exe = program_path();
    void* dl = ::dlopen(nullptr, RTLD_NOW);
    return dl ? enter(dl, exe, real_path(exe), false) : nullptr;
  }
  std::string mapped = w32::HostFileName(with_default_extension(name));
  if (has_folder(mapped))
    wanted.wanted_real = real_path(absolute_path(host_path(mapped)));
  else
    wanted.wanted_base = mapped;
  {
    ModuleTable& t = modules();
    std::lock_guard lock(t.mutex);
    for (const auto& [id, m] : t.modules) {
      if (m.kept) continue;
      bool match = wanted.wanted_real.empty() ? (::strcasecmp(base_of(m.path).c_str(), mapped.c_str()) == 0 ||
                                                 ::strcasecmp(base_of(m.real).c_str(), mapped.c_str()) == 0)
                                              : m.real == wanted.wanted_real;
      if (match) return to_handle(id);
    }
  }
  // Loaded by someone else: take it into the table, pinned.
  ::dl_iterate_phdr(find_loaded, &wanted);
  if (!wanted.found.empty()) {
    if (void* dl = ::dlopen(wanted.found.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      // A library kept after its last free is unloaded for callers.
      if (!kept_dl(dl)) return enter(dl, wanted.found, real_path(wanted.found), false);
      ::dlclose(dl);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  if (instance == nullptr) instance = GetModuleHandleA(nullptr);
  void* dl = loaded_object(instance);
  if (!dl) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto* table = static_cast<const KESTO_STRING_TABLE*>(own_symbol(dl, KESTO_STRING_TABLE_SYMBOL));
  if (!table || table->magic != KESTO_STRING_TABLE_MAGIC || (table->count > 0 && !table->entries)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  // Tables are small (a few hundred strings); the first entry of an id counts,
  // whatever the order.
  for (unsigned i = 0; i < table->count; ++i) {
    const KESTO_STRING_ENTRY& e = table->entries[i];
    if (e.id != id || !e.text) continue;
    lstrcpynA(buffer, e.text, size);
    SetLastError(ERROR_SUCCESS);
    return lstrlenA(buffer);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}

}  // extern "C"

namespace w32 {
std::string LastLoadError() { return t_load_error; }

void HoldFreedLibraries() {
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  ++t.holds;
}

KeepFreedLibraries::KeepFreedLibraries() { ++t_keeping; }
KeepFreedLibraries::~KeepFreedLibraries() { --t_keeping; }

void ReleaseFreedLibraries() {
  std::vector<void*> unload;
  {
    ModuleTable& t = modules();
    std::lock_guard lock(t.mutex);
    if (t.holds == 0 || --t.holds > 0) return;
    for (auto it = t.modules.begin(); it != t.modules.end();) {
      if (!it->second.kept) {
        ++it;
        continue;
      }
      unload.push_back(it->second.dl);
      it = t.modules.erase(it);
    }
  }
  // Outside the lock: an unload may run code that frees libraries. The last
  // kept first, as libraries are unloaded in the reverse of their loading.
  for (auto it = unload.rbegin(); it != unload.rend(); ++it) ::dlclose(*it);
}

bool FindResourceData(HMODULE module, unsigned type, unsigned id, const unsigned char** data, std::size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (module == nullptr) module = GetModuleHandleA(nullptr);
  void* dl = loaded_object(module);
  if (!dl) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const auto* table = static_cast<const KESTO_RESOURCE_TABLE*>(own_symbol(dl, KESTO_RESOURCE_TABLE_SYMBOL));
  if (!table || table->magic != KESTO_RESOURCE_TABLE_MAGIC || (table->count > 0 && !table->entries)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  for (unsigned i = 0; i < table->count; ++i) {
    const KESTO_RESOURCE_ENTRY& e = table->entries[i];
    if (e.type != type || e.id != id || (e.size > 0 && !e.data)) continue;
    if (data) *data = e.data;
    if (size) *size = e.size;
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return false;
}
}  // namespace w32
