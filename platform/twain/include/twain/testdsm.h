// The TWAIN source manager for tests and the demo, "libkesto_testdsm.so".
//
// It exports DSM_Entry and behaves as the TWAIN 2 source manager for Linux:
//
// - DG_CONTROL / DAT_PARENT / MSG_OPENDSM gives the application an Id and
//   makes its source list: every file whose name contains ".ds", found
//   recursively (links to files followed, links to folders not) under the
//   search folder in path order, is loaded by path and asked for its
//   identity (DAT_IDENTITY / MSG_GET, the application's identity as origin);
//   each source that answers gets an Id. A source that does not answer is
//   unloaded at once; those that answer stay loaded until the session's first
//   MSG_OPENDS, which keeps only the source it opens (so that source's file is
//   opened, mapped and relocated once), or until MSG_CLOSEDSM.
//   MSG_CLOSEDSM ends the session (not while a source is open).
// - DAT_IDENTITY / MSG_GETFIRST, MSG_GETNEXT (TWRC_ENDOFLIST after the last),
//   MSG_GETDEFAULT (the first source) and MSG_USERSELECT without a dialog
//   (the source of the ProductName given, else the default).
// - MSG_OPENDS loads the source (by Id, else by ProductName, else the
//   default; still loaded from the search at the session's first open) and, when its identity carries DF_DS2, sends it
//   DAT_ENTRYPOINT / MSG_SET with the source manager's entry points first; then
//   MSG_OPENDS with the source's identity. A source that fails is unloaded and
//   its condition code becomes the source manager's (DAT_STATUS with no
//   destination). MSG_CLOSEDS closes and unloads it.
// - DAT_CALLBACK and DAT_CALLBACK2 / MSG_REGISTER_CALLBACK register the
//   application's callback for an open source; DG_CONTROL / DAT_NULL from the
//   source (its identity as origin) reaches that callback at once, on the
//   calling thread (without a callback: TWRC_FAILURE).
// - DAT_ENTRYPOINT / MSG_GET answers the entry points. Its memory functions
//   are the source manager's own blocks (the handle is not a pointer to the
//   data: lock it), counted so tests can find leaks.
// - Every other triplet with a destination goes to that open source's
//   DS_Entry with the caller's identity as origin.
//
// The search folder is by default the folder above the one holding the
// library: the install tree (or the build's stage tree).
#pragma once

#include "twain/twain.h"

struct KestoTestDsmStats {
  unsigned loads;       // dlopen of a source
  unsigned unloads;     // dlclose of a source
  unsigned liveBlocks;  // memory blocks allocated and not freed
  unsigned badFrees;    // frees of handles that are no live block
};

extern "C" {
// Test hooks, bound with dlsym like DSM_Entry. A null folder restores the default.
void kestoTestDsmSetSearchFolder(const char* folder);
void kestoTestDsmGetStats(KestoTestDsmStats* stats);
}

using KestoTestDsmSetSearchFolderFn = void (*)(const char*);
using KestoTestDsmGetStatsFn = void (*)(KestoTestDsmStats*);
