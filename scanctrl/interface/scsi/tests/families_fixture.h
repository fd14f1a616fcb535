// A bus with one scanner of every device family, opened through the exports
// of the built module; the command blocks and data are asserted from the
// emulator's log.
#pragma once

#include "module_fixture.h"

#include <string>
#include <vector>

namespace scsi_test {

// Targets on adapter 0: family 0 with an imprinter at 1 and without at 2,
// then families 1 to 4 at 3 to 6. "Vendor.ini" and the model table know the
// products as classes 0, 0, 1, 2, 3, 4.
constexpr int kImprinter = 1;
constexpr int kTargetOfClass[5] = {2, 3, 4, 5, 6};

inline std::string FamiliesBus(const std::string& extra = "") {
  return "[adapter 0]\nmax_transfer = 65536\n"
         "[device 0:1]\nproduct = KSD-1100\nfamily = 0\nendorser = 1\n"
         "[device 0:2]\nproduct = KSD-1100\nfamily = 0\n"
         "[device 0:3]\nproduct = KSD-2200\nfamily = 1\n"
         "[device 0:4]\nproduct = KSD-3300\nfamily = 2\n"
         "[device 0:5]\nproduct = KSD-4400\nfamily = 3\n"
         "[device 0:6]\nproduct = KSD-5500\nfamily = 4\n" +
         extra;
}

class Families : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    Start(FamiliesBus(ExtraBusLines()));
    scanners = Browse();
    ASSERT_EQ(scanners.size(), 6u);
  }

  // Device lines a test class adds after the families (for more devices).
  virtual std::string ExtraBusLines() const { return ""; }

  // Opens the scanner at a target and forgets the log so far.
  SCN_INFO Open(int target) {
    SCN_INFO info = Find(scanners, 0, target);
    EXPECT_EQ(x.open(&info), kOk) << target;
    bus->ClearLog();
    return info;
  }

  // Opens a scanner and reads its information, as the controller does at
  // open (so the object knows its imprinter); the tables are freed.
  SCN_INFO OpenWithInformation(int target) {
    SCN_INFO info = Open(target);
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    EXPECT_EQ(x.information(&info, &spec, &gamma, &dither), kOk) << target;
    FreeTables(gamma, dither);
    bus->ClearLog();
    return info;
  }

  static void FreeTables(SCN_GAMMA& gamma, SCN_DITHER& dither) {
    for (auto& g : gamma.GammaData)
      if (g.GammaData) {
        GlobalFree(g.GammaData);
        g.GammaData = 0;
      }
    for (auto& d : dither.DitherData)
      if (d.DitherData) {
        GlobalFree(d.DitherData);
        d.DitherData = 0;
      }
  }

  // The bytes of a global memory block.
  static Bytes BlockBytes(HGLOBAL h) {
    if (!h) return {};
    auto* p = static_cast<const BYTE*>(GlobalLock(h));
    Bytes b(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return b;
  }

  static HGLOBAL NewBlock(const Bytes& bytes, SIZE_T size = 0) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : bytes.size());
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, bytes.data(), std::min<std::size_t>(bytes.size(), GlobalSize(h)));
    GlobalUnlock(h);
    return h;
  }

  std::vector<emuscsi::LogEntry> LogOf(int target) {
    std::vector<emuscsi::LogEntry> out;
    for (const auto& e : bus->Log())
      if (e.target == target) out.push_back(e);
    return out;
  }

  std::vector<SCN_INFO> scanners;
};

// A 10-byte command block with the data type, qualifier and length of READ and SEND.
inline Bytes Cdb10(BYTE op, BYTE type, unsigned qualifier, unsigned length) {
  return {op, 0, type, 0, static_cast<BYTE>(qualifier >> 8), static_cast<BYTE>(qualifier),
          static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0};
}

inline const Bytes kTestUnitReady{0, 0, 0, 0, 0, 0};

}  // namespace scsi_test
