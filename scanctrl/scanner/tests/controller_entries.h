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
  // The image's size, asked again while the controller answers that it is
  // still working (a negative answer); at most `most` calls.
  int WaitImageSize(SC_SCANNER_RECORD* record, ScanFrame* frame, int* progress, int most = 100000) {
    int rc = 0, calls = 0;
    do rc = imageSize_(record, frame, progress);
    while (rc < 0 && ++calls < most);
    return rc;
  }
  // The image as a DIB in blocks of 32 KiB, asked the same way.
  int WaitImageDIB(SC_SCANNER_RECORD* record, HGLOBAL* dib, int* progress, int most = 1000) {
    int rc = 0, calls = 0;
    do rc = imageDIB_(record, 0x8000, dib, progress);
    while (rc < 0 && ++calls < most);
    return rc;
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

// Lines of a DIB (bottom line first, each padded to 4 bytes) that equal the
// page's lines (top first) over the whole bytes of each line, and lines that
// equal them inverted (a binary DIB may keep the other polarity).
struct DibLineMatch {
  int same = 0;
  int inverted = 0;
};
inline DibLineMatch MatchDibLines(const DibHeader* header, const std::uint8_t* bits, const std::uint8_t* page,
                                  int lines, int page_bytes_per_line) {
  DibLineMatch m;
  const std::uint32_t line = ((static_cast<std::uint32_t>(header->width) * header->bitCount + 31) / 32) * 4;
  const std::size_t full = static_cast<std::size_t>(header->width) * header->bitCount / 8;
  for (int y = 0; y < lines; ++y) {
    const std::uint8_t* row = bits + static_cast<std::size_t>(lines - 1 - y) * line;
    const std::uint8_t* want = page + static_cast<std::size_t>(y) * page_bytes_per_line;
    bool eq = true, inv = true;
    for (std::size_t x = 0; x < full; ++x) {
      eq = eq && row[x] == want[x];
      inv = inv && row[x] == static_cast<std::uint8_t>(~want[x]);
    }
    m.same += eq;
    m.inverted += inv;
  }
  return m;
}
