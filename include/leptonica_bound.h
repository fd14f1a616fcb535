// Leptonica, loaded on first use (bound_library.h): the emulated scanner
// needs it only to read a sheet's picture, the clean-up kit only once a page
// is handed to it. Include with the target lept_bound, which defines the
// soname of the Leptonica the code is compiled against.
#pragma once

#include <bound_library.h>

#include <leptonica/allheaders.h>

namespace leptonica {

// The functions of Leptonica that the system calls.
#define KESTO_LEPTONICA_FUNCTIONS(X)                                                                   \
  X(pixRead) X(pixConvertTo32) X(pixCreateNoInit) X(pixDestroy) X(pixGetData) X(pixGetWpl) X(pixGetWidth) \
  X(pixGetHeight) X(pixSetPadBits) X(pixSetResolution) X(pixInvert) X(pixRotateOrth) X(pixRotate180)    \
  X(pixFlipLR) X(pixFlipTB) X(pixDeskewGeneral) X(setMsgSeverity)

struct Functions {
  KESTO_LEPTONICA_FUNCTIONS(BOUND_LIBRARY_FIELD)
};

// Loaded at the first call; Get() is null when Leptonica is missing (the
// reason went to standard error and is in why()).
inline const bound_library::Once<Functions>& Bound() {
  static const bound_library::Once<Functions> once(
      "leptonica", KESTO_LEPT_SONAME, [](Functions& t, auto& bind) { KESTO_LEPTONICA_FUNCTIONS(BOUND_LIBRARY_BIND) });
  return once;
}

// The functions, or null when Leptonica is missing. Its own messages below
// errors stay quiet.
inline const Functions* Get() {
  static const Functions* functions = [] {
    const Functions* f = Bound().Get();
    if (f) f->setMsgSeverity(L_SEVERITY_ERROR);
    return f;
  }();
  return functions;
}

}  // namespace leptonica
