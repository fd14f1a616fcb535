// The image library's side of the clean-up kit: binding "SfKesto.dll" from the
// system folder, handing a binary page to the kit and taking it back, and the
// kit's rotation and deskew of the page it holds.
//
// One object per process (the kit's callbacks reach the per-process working
// block, which has room for one page): the image library keeps it beside its
// control object. While the kit holds the page, the LIB_IMAGE keeps its
// geometry but no data handle; HoldsPage() is the library's in-kit flag and
// KitImage() its kit image handle.
//
// Codes are bare library codes (0 success): 0x1000 a null record, a missing
// data block or a failed unlock; 0x1020 the kit ran out of memory (its error
// 4001); 0x2309 a rotation code other than 1 to 3; 0x2312 any other kit
// failure, a kit that is not bound, or no page with the kit.
#pragma once

#include <lib_records.h>
#include <mfc/afx.h>
#include <win32/library.h>

#include <cstdint>

class CCleanUpKit : public CObject {
 public:
  // The file and the entry points the binding looks for, in order.
  static constexpr const char* kFileName = "SfKesto.dll";
  static constexpr const char* kEntryNames[] = {"StringOpt",   "ReadImage", "WriteImage", "FreeImage",
                                                "ImageFlip",   "ImageDeskew", "FfError",  "FfDone"};
  static constexpr int kEntryCount = sizeof kEntryNames / sizeof kEntryNames[0];
  // Output descriptors' and kit records' kind.
  static constexpr std::int16_t kKind = 210;

  CCleanUpKit();
  ~CCleanUpKit() override;
  CCleanUpKit(const CCleanUpKit&) = delete;
  CCleanUpKit& operator=(const CCleanUpKit&) = delete;

  // Loads the kit from "<system folder>\SfKesto.dll" and binds its entry points
  // by name. A name the kit does not export is shown in a message box (text
  // and caption the name, OK) and ends the binding. 0, or 0x2312. A module
  // loaded before a failure stays loaded until Release.
  std::uint16_t Bind();
  // FfDone when it was bound, then the kit is unloaded. A page still with the
  // kit is lost with it.
  void Release();
  bool IsLoaded() const { return m_hModule != nullptr; }
  HMODULE Module() const { return m_hModule; }

  bool HoldsPage() const { return m_bInKit; }
  std::int16_t KitImage() const { return m_nKitImage; }

  // Hands the page to the kit: its pixel block is freed and the record's data
  // handle becomes 0. A failed hand-over leaves the page in the record.
  std::uint16_t SetScanFix(LIB_IMAGE* image);
  // Takes the page back into the record (a new block, lines padded to the
  // record's line boundary). On failure the record keeps its geometry without
  // a data block; the kit image is released either way.
  std::uint16_t GetScanFix(LIB_IMAGE* image);
  // The kit's last error as a library code: 4001 gives 0x1020, else 0x2312.
  std::uint16_t HandleScanFixError();

  // A binary page turned by a LIB_ROTATION code (kit modes 1, 3, 2 for codes
  // 1, 2, 3), handed over first unless the kit holds it already; the page
  // stays with the kit.
  std::uint16_t Rotate(LIB_IMAGE* image, std::int32_t code);
  // A binary page deskewed at its y resolution; it stays with the kit.
  std::uint16_t Deskew(LIB_IMAGE* image);

 private:
  void* Entry(int index) const;

  HMODULE m_hModule;
  void* m_pEntries[kEntryCount];
  BOOL m_bInKit;
  std::int16_t m_nKitImage;
};
