// The library's entry: attach when it is loaded, detach when it is unloaded.
//
// An exit handler tells the two kinds of unloading apart: at process exit it
// runs before the libraries' finalisers, so the detach knows the libraries it
// would call may be gone; at dlclose it runs only after this library's own
// finaliser.

#include "ds_entry.h"

#include <cstdlib>

namespace {

bool g_exiting = false;

void NoteExit() { g_exiting = true; }

__attribute__((constructor)) void Attach() {
  dsProcessAttach();
  std::atexit(NoteExit);
}

__attribute__((destructor)) void Detach() { dsProcessDetach(g_exiting); }

}  // namespace
