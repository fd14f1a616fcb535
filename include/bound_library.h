// Libraries loaded on first use, their functions bound by name.
//
// A library that only a rare path needs (pictures on the emulated sheets, the
// imprinter's text, a quarter turn of a page) would otherwise be loaded and
// relocated, with everything it links, by every process that loads the code
// linking it, whether or not that path runs: Leptonica and the libraries it
// links cost a scan about 2,000 symbol bindings, a third of a scan's. Such a
// library is loaded by its soname the first time it is needed and stays
// loaded for the process (its functions stay in the caller's table; a client
// that loads and frees our library again finds it loaded).
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>

namespace bound_library {

// Loads `soname` and binds the functions of `table` that `names` lists:
// names(table, bind), with bind(table.field, "name") for each. False, with
// the reason in *why, when the library or one of the names is missing.
template <typename Table, typename Names>
bool BindAll(const char* soname, Table& table, Names names, std::string* why = nullptr) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    if (why) *why = std::string("cannot load ") + soname + ": " + ::dlerror();
    return false;
  }
  const char* missing = nullptr;
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(library, name));
    if (!fn && !missing) missing = name;
  };
  names(table, bind);
  if (missing) {
    if (why) *why = std::string(soname) + " has no " + missing;
    return false;
  }
  return true;
}

// Keeps a library that the caller links (already loaded) in the process for
// good, also once the caller is unloaded. For a library of ours that a
// client loads and frees again and again, as the image library does its kits
// with every scan job: what it links would otherwise go with it each time,
// in a host that does not hold it itself, and be loaded and relocated anew
// at the next load. False when `soname` is not loaded.
inline bool KeepLoaded(const char* soname) {
  return ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// A library of ours that sits in the folder of the library holding `anchor`
// (an address in the caller's own code), loaded and kept, and the address of
// its function `name`; null, with the reason in *why, when the library or the
// function is missing (the library is then let go again).
inline void* EntryBeside(const void* anchor, const char* file, const char* name, std::string* why = nullptr) {
  Dl_info self{};
  if (!::dladdr(anchor, &self) || !self.dli_fname) {
    if (why) *why = std::string("cannot find the folder to load ") + file + " from";
    return nullptr;
  }
  const std::string path = (std::filesystem::path(self.dli_fname).parent_path() / file).string();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    if (why) *why = "cannot load " + path + ": " + ::dlerror();
    return nullptr;
  }
  void* entry = ::dlsym(library, name);
  if (!entry) {
    if (why) *why = path + " has no " + name;
    ::dlclose(library);
  }
  return entry;
}

// A table whose fields are named after the functions they hold, from one
// list: #define MY_FUNCTIONS(X) X(first) X(second), then
//   struct Table { MY_FUNCTIONS(BOUND_LIBRARY_FIELD) };
// and names [](Table& t, auto& bind) { MY_FUNCTIONS(BOUND_LIBRARY_BIND) }.
#define BOUND_LIBRARY_FIELD(name) decltype(&::name) name = nullptr;
#define BOUND_LIBRARY_BIND(name) bind(t.name, #name);

// A table bound at its first use: hold it in a function's static, so that
// the library is loaded once per process (per library of ours that includes
// this) and on the first call only. Get() is null when the library or a
// name is missing; the reason is written to standard error once, as
// "<who>: <reason>", and kept in why() for callers that report it
// themselves. It has nothing to destroy, so a library's static destructors
// may still call through it, and it holds no memory that would outlive the
// library of ours that holds it.
template <typename Table>
class Once {
 public:
  template <typename Names>
  Once(const char* who, const char* soname, Names names) {
    static_assert(std::is_trivially_destructible_v<Once>);
    std::string why;
    loaded_ = BindAll(soname, table_, names, &why);
    std::snprintf(why_, sizeof why_, "%s", why.c_str());
    if (!loaded_) std::fprintf(stderr, "%s: %s\n", who, why_);
  }
  const Table* Get() const { return loaded_ ? &table_ : nullptr; }
  const char* why() const { return why_; }

 private:
  Table table_{};
  bool loaded_ = false;
  char why_[512] = {};
};

}  // namespace bound_library
