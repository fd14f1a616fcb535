// Blocks for the preview tests: packed DIBs built byte by byte from what the
// test states (never through the functions under test), and a read-back of
// pixels by the same layout rules.
#pragma once

#include "preview/dib_effects.h"

#include "win32/memory.h"
#include "win32/testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace ptest {

inline std::uint64_t Stride(int width, int bits) { return (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4; }

inline void Put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void Put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// A locked global block of the given bytes (fixed, so GlobalHandle finds it).
inline std::uint8_t* RawBlock(const std::vector<std::uint8_t>& bytes) {
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

struct Header {
  std::uint32_t size = 40;
  std::int32_t width = 1, height = 1;
  std::uint16_t planes = 1, bits = 24;
  std::uint32_t compression = 0, clrUsed = 0;
};

inline std::vector<std::uint8_t> HeaderBytes(const Header& h) {
  std::vector<std::uint8_t> b(40, 0);
  Put32(&b[0], h.size);
  Put32(&b[4], static_cast<std::uint32_t>(h.width));
  Put32(&b[8], static_cast<std::uint32_t>(h.height));
  Put16(&b[12], h.planes);
  Put16(&b[14], h.bits);
  Put32(&b[16], h.compression);
  Put32(&b[32], h.clrUsed);
  return b;
}

// A well-formed DIB with a colour table of 2^bits entries (below 24 bits):
// entry i is palette(i) as {blue, green, red}; pixel (x, y), y from the top,
// is value(x, y): an index below 24 bits, 0xRRGGBB at 24.
inline std::uint8_t* MakeDib(int width, int height, int bits, const std::function<std::uint32_t(int, int)>& value,
                             const std::function<std::uint32_t(int)>& palette = nullptr) {
  Header h;
  h.width = width;
  h.height = height;
  h.bits = static_cast<std::uint16_t>(bits);
  std::vector<std::uint8_t> b = HeaderBytes(h);
  const int entries = bits < 24 ? 1 << bits : 0;
  for (int i = 0; i < entries; ++i) {
    const std::uint32_t c = palette ? palette(i) : static_cast<std::uint32_t>(i * 0x010101);
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c >> 16));
    b.push_back(0);
  }
  const std::uint64_t stride = Stride(width, bits);
  const std::size_t at = b.size();
  b.resize(at + stride * height, 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = &b[at + (height - 1 - y) * stride];
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, y);
      switch (bits) {
        case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
        case 4: row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? v & 15 : (v & 15) << 4); break;
        case 8: row[x] = static_cast<std::uint8_t>(v); break;
        default:
          row[3 * x] = static_cast<std::uint8_t>(v);
          row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
      }
    }
  }
  return RawBlock(b);
}

inline int Width(const void* d) { return static_cast<const std::int32_t*>(d)[1]; }
inline int Height(const void* d) { return static_cast<const std::int32_t*>(d)[2]; }
inline int Bits(const void* d) { return static_cast<const std::uint16_t*>(d)[7]; }

// Pixel (x, y) from the top: an index below 24 bits, 0xRRGGBB at 24; the
// pixels start behind a colour table of 2^bits entries.
inline std::uint32_t Pixel(const void* d, int x, int y) {
  const int bits = Bits(d);
  const auto* p = static_cast<const std::uint8_t*>(d) + 40 + (bits < 24 ? 4 << bits : 0);
  const std::uint8_t* row = p + (Height(d) - 1 - y) * Stride(Width(d), bits);
  switch (bits) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
    case 8: return row[x];
    default: return row[3 * x] | row[3 * x + 1] << 8 | static_cast<std::uint32_t>(row[3 * x + 2]) << 16;
  }
}

inline std::vector<std::uint8_t> Bytes(const void* d) {
  const SIZE_T n = GlobalSize(GlobalHandle(d));
  const auto* p = static_cast<const std::uint8_t*>(d);
  return std::vector<std::uint8_t>(p, p + n);
}

// Counts and checks that a test leaves no block behind.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = w32test::GlobalLiveCount(); }
  void TearDown() override {
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "a block was left behind";
  }
  std::size_t live_ = 0;
};

// A pump that counts its calls and, at the chosen call, starts a newer run.
class ScriptedPump : public PumpPort {
 public:
  explicit ScriptedPump(TDIBEffects& engine, int changeAt = 0) : engine_(engine), changeAt_(changeAt) {}
  void Pump() override {
    ++calls;
    if (calls == changeAt_) ++engine_.ticket;
  }
  int calls = 0;

 private:
  TDIBEffects& engine_;
  int changeAt_;
};

}  // namespace ptest
