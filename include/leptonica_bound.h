// Leptonica, loaded on first use (bound_library.h): the emulated scanner
// needs it only to read a sheet's picture, the clean-up kit only once a page
// is handed to it. Include with the target lept_bound, which defines the
// soname of the Leptonica the code is compiled against.
#pragma once

#include <bound_library.h>

#include <leptonica/allheaders.h>

namespace leptonica {

// The functions of Leptonica that the system calls.
struct Functions {
  decltype(&::pixRead) pixRead;
  decltype(&::pixConvertTo32) pixConvertTo32;
  decltype(&::pixCreateNoInit) pixCreateNoInit;
  decltype(&::pixDestroy) pixDestroy;
  decltype(&::pixGetData) pixGetData;
  decltype(&::pixGetWpl) pixGetWpl;
  decltype(&::pixGetWidth) pixGetWidth;
  decltype(&::pixGetHeight) pixGetHeight;
  decltype(&::pixSetPadBits) pixSetPadBits;
  decltype(&::pixSetResolution) pixSetResolution;
  decltype(&::pixInvert) pixInvert;
  decltype(&::pixRotateOrth) pixRotateOrth;
  decltype(&::pixRotate180) pixRotate180;
  decltype(&::pixFlipLR) pixFlipLR;
  decltype(&::pixFlipTB) pixFlipTB;
  decltype(&::pixDeskewGeneral) pixDeskewGeneral;
  decltype(&::setMsgSeverity) setMsgSeverity;
};

// Loaded at the first call; Get() is null when Leptonica is missing (the
// reason went to standard error and is in why()).
inline const bound_library::Once<Functions>& Bound() {
  // Never destroyed: a library's static destructors may still free images.
  static const auto& once = *new bound_library::Once<Functions>("leptonica", KESTO_LEPT_SONAME, [](Functions& t, auto& bind) {
    bind(t.pixRead, "pixRead");
    bind(t.pixConvertTo32, "pixConvertTo32");
    bind(t.pixCreateNoInit, "pixCreateNoInit");
    bind(t.pixDestroy, "pixDestroy");
    bind(t.pixGetData, "pixGetData");
    bind(t.pixGetWpl, "pixGetWpl");
    bind(t.pixGetWidth, "pixGetWidth");
    bind(t.pixGetHeight, "pixGetHeight");
    bind(t.pixSetPadBits, "pixSetPadBits");
    bind(t.pixSetResolution, "pixSetResolution");
    bind(t.pixInvert, "pixInvert");
    bind(t.pixRotateOrth, "pixRotateOrth");
    bind(t.pixRotate180, "pixRotate180");
    bind(t.pixFlipLR, "pixFlipLR");
    bind(t.pixFlipTB, "pixFlipTB");
    bind(t.pixDeskewGeneral, "pixDeskewGeneral");
    bind(t.setMsgSeverity, "setMsgSeverity");
  });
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
