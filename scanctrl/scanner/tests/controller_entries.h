// The controller's exports the job tests call, bound by name from the loaded
// scanner.dll, and the header a DIB handed over by the controller starts with.
#pragma once

#include <gtest/gtest.h>

#include <dib_header.h>
#include <sc_records.h>
#include <win32.h>
#include <win32/library.h>

#include <cstdint>

struct ControllerEntries {
  // Binds every export; a missing one fails the test with its name.
  void BindEntries(HMODULE module) {
    Bind(module, "scInitScannerController", init_);
    Bind(module, "scBrowseScanner", browse_);
    Bind(module, "scOpen", open_);
    Bind(module, "scClose", close_);
    Bind(module, "scDiscardScannerController", discard_);
    Bind(module, "scStartJob", startJob_);
    Bind(module, "scEndJob", endJob_);
    Bind(module, "scGetImageSize", imageSize_);
    Bind(module, "scGetImageDIB", imageDIB_);
    Bind(module, "scGetImageFile", imageFile_);
    Bind(module, "scGetImageMemory", imageMemory_);
    Bind(module, "scGetImagePreview", imagePreview_);
    Bind(module, "scDetectDocumentSize", detect_);
    Bind(module, "scStopImageTransfer", stop_);
  }
  template <class F>
  static void Bind(HMODULE module, const char* name, F& out) {
    out = reinterpret_cast<F>(GetProcAddress(module, name));
    ASSERT_NE(reinterpret_cast<void*>(out), nullptr) << name;
  }

  int (*init_)() = nullptr;
  int (*browse_)(SC_SCANNER_RECORD*) = nullptr;
  int (*open_)(SC_SCANNER_RECORD*, char*) = nullptr;
  int (*close_)(SC_SCANNER_RECORD*) = nullptr;
  int (*discard_)() = nullptr;
  int (*startJob_)(SC_SCANNER_RECORD*) = nullptr;
  int (*endJob_)(SC_SCANNER_RECORD*) = nullptr;
  int (*imageSize_)(SC_SCANNER_RECORD*, ScanFrame*, int*) = nullptr;
  int (*imageDIB_)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*) = nullptr;
  int (*imageFile_)(SC_SCANNER_RECORD*, char*, int, std::uint32_t, int*) = nullptr;
  int (*imageMemory_)(SC_SCANNER_RECORD*, void*, std::uint32_t, int, std::uint32_t*, int*) = nullptr;
  int (*imagePreview_)(SC_SCANNER_RECORD*, std::uint32_t, HGLOBAL*, int*) = nullptr;
  int (*detect_)(SC_SCANNER_RECORD*, ScanFrame*, int*) = nullptr;
  int (*stop_)(SC_SCANNER_RECORD*) = nullptr;
};

