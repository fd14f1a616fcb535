/*
 * Turns preview images into grey and black-and-white ones, and sharpens colour ones. effectGray
 * maps a 24-bit image through a table built from brightness, contrast and gamma into a new 8-bit
 * block; effectTHR, dither, ft and effectInverse rewrite such a block in place, while
 * effectBinFilter returns another. The effects pump messages between rows, and a handler may
 * change the shared ticket there. Steps that are given a run's ticket compare it after each pixel
 * and give up when it no longer matches.
 */
#include "preview/dib_effects.h"

#include <decimal_text.h>
#include <model_names.h>

#include "win32/memory.h"
#include "win32/messages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr const char kAbortTHR[] = "effectTHR abort";
constexpr const char kAbortSmooth[] = "effectBinFilter abort(1)";
constexpr const char kAbortEdge[] = "effectBinFilter abort(2)";
constexpr const char kAbortBold[] = "effectBinFilter abort(3)";
constexpr const char kAbortDither[] = "dither() is abort";
constexpr const char kAbortFt[] = "ft() is abort";

// The error diffusion thresholds: first index x mod 8, second y mod 8.
constexpr std::int32_t kDiffusion[8][8] = {
    {121, 119, 117, 127, 135, 137, 139, 129}, {105, 103, 101, 115, 151, 153, 155, 141},
    {107, 97, 99, 113, 149, 159, 157, 143},   {123, 109, 111, 125, 133, 147, 145, 131},
    {135, 137, 139, 129, 121, 119, 117, 127}, {151, 153, 155, 141, 105, 103, 101, 115},
    {149, 159, 157, 143, 107, 97, 99, 113},   {133, 147, 145, 131, 123, 109, 111, 125},
};

// The sharpening kernel: rows y - 1, y, y + 1; columns x - 2 .. x + 2.
constexpr int kSharpen[3][5] = {{0, 0, -6, 0, 0}, {-1, -2, 22, -2, -1}, {0, 0, -6, 0, 0}};

// Passing through unsigned makes an overflow wrap modulo 2^32: 2147483648 becomes -2147483648.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// The numbers of a comma-separated text as strtok and atol see them: empty
// fields are skipped, each field read from its start.
std::vector<std::int32_t> CommaNumbers(const char* text, std::size_t limit) {
  std::vector<std::int32_t> out;
  if (!text) return out;
  std::string field;
  for (const char* p = text;; ++p) {
    // The terminator closes a field just as a comma does, so the last number is kept; "5,,7" gives
    // 5 and 7.
    if (*p == ',' || *p == '\0') {
      if (!field.empty()) {
        if (out.size() == limit) break;
        out.push_back(dsParseInt(field.c_str()));
        field.clear();
      }
      if (*p == '\0') break;
    } else {
      field.push_back(*p);
    }
  }
  return out;
}

std::string CutModel(const std::string& name) { return name.substr(0, name.find('(')); }

}  // namespace

void MessageLayerPump::Pump() {
  MSG msg;
  // Peeking leaves the message queued, so GetMessageA finds one and does not block; the loop ends
  // with an empty queue.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageA(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

// Maps -100 to 1, 0 to 128 and 100 to 255. The 64-bit arithmetic and the clamp cover values far
// outside that range.
int SettingLevel(int value) {
  const std::int64_t level = (254 * static_cast<std::int64_t>(value) + 25400) / 200 + 1;
  return static_cast<int>(std::clamp<std::int64_t>(level, INT32_MIN, INT32_MAX));
}

void BuildToneTable(const std::string& modelName, const ToneSettings& t, std::int32_t table[256]) {
  // A disabled setting counts as 127, one less than an enabled setting of 0.
  const int c = t.contrastEnabled ? SettingLevel(t.contrast) : 127;
  const int b = t.brightnessEnabled ? SettingLevel(t.brightness) : 127;
  // The curve: the numbers after the first; missing entries (and a text with
  // none) are the identity.
  std::int32_t curve[256];
  for (int i = 0; i < 256; ++i) curve[i] = i;
  int n = 256;
  if (t.gammaEnabled) {
    // One leading number, which is skipped, plus 256 entries: the limit keeps the copy inside
    // curve.
    const std::vector<std::int32_t> numbers = CommaNumbers(t.curveText, 257);
    if (numbers.size() > 1) {
      n = static_cast<int>(numbers.size()) - 1;
      std::copy(numbers.begin() + 1, numbers.end(), curve);
    }
  }
  if (CutModel(modelName) == models::kXr880) {
    int pivot = 100;
    if (t.gammaEnabled) {
      switch (t.gammaNumber) {
        case 0:
        case 2: pivot = 189; break;
        case 1: pivot = 212; break;
        default: pivot = 100; break;
      }
    }
    for (int i = 0; i < 256; ++i) {
      const int j = i * (n - 1) / 256;
      // The pivot is the grey value that contrast leaves in place. With c and b both 128 the
      // factor is 1 and the shift 0, so v is the curve's own value.
      const double v =
          std::trunc((static_cast<double>(curve[j]) - pivot) * (c + 128.0) / 256.0 + pivot + (b - 128.0));
      table[i] = static_cast<std::int32_t>(std::clamp(v, 0.0, 255.0));
    }
    return;
  }
  // The linear stretch, in the 16-bit arithmetic of its definition.
  auto level = [&](int k) -> int { return k <= 0 ? 0 : k >= 255 ? 255 : static_cast<std::uint16_t>(curve[k]); };
  // With c and b at 128, d is 0 and s is 255; num and den are both 255 and off is 0, so the table
  // repeats the curve.
  const auto d = static_cast<std::int16_t>(static_cast<std::int64_t>(c) - b);
  const auto s = static_cast<std::int16_t>(511 - static_cast<std::int64_t>(b) - c);
  const int lo = level(d);
  const auto num = static_cast<std::uint16_t>(level(d + 255) - level(s - 255));
  auto den = static_cast<std::uint16_t>(level(s) - lo);
  // level(s) can equal lo, for example on a flat part of the curve, and the division below needs a
  // nonzero divisor.
  if (den == 0) den = 1;
  const auto off = static_cast<std::uint16_t>(255 - level(d + 255));
  for (int i = 0; i < 256; ++i) {
    const std::int32_t v = Wrap32(static_cast<std::int64_t>(Wrap32(static_cast<std::int64_t>(curve[i]) - lo)) * num);
    const std::int32_t r = Wrap32(static_cast<std::int64_t>(v / den) + off);
    table[i] = std::clamp(r, 0, 255);
  }
}

// A single instance, built on the first call, so its ticket and tone table are shared by every
// caller.
TDIBEffects& PreviewEffects() {
  static TDIBEffects engine;
  return engine;
}

// Handlers run in the middle of an effect here, so they may alter this object's state. A nonzero
// pumpHold or an unset pump suppresses that.
void TDIBEffects::PumpMessages() {
  if (pumpHold == 0 && pump) pump->Pump();
}

ToneSettings ToneSettingsOf(const PreviewParams& p) {
  ToneSettings t;
  t.brightness = p.brightness;
  t.contrast = p.contrast;
  t.brightnessEnabled = p.brightnessEnabled != 0;
  t.contrastEnabled = p.contrastEnabled != 0;
  t.gammaEnabled = p.gammaEnabled != 0;
  t.gammaNumber = p.gammaNumber;
  // curveText borrows the characters of gammaText, so the result is usable only while that string
  // lives unchanged.
  t.curveText = p.gammaText ? p.gammaText->c_str() : nullptr;
  return t;
}

// effectGray calls this at its start, so new settings take effect with the next grey image.
void TDIBEffects::MakeToneTable() {
  BuildToneTable(modelName ? modelName() : std::string(), params ? ToneSettingsOf(*params) : ToneSettings{},
                 toneTable);
}

// Sends the notice itself on a mismatch; callers just stop at the first false.
bool TDIBEffects::Current(std::uint32_t runTicket, const char* abortText) {
  if (ticket == runTicket) return true;
  if (abortNotice) abortNotice(abortText);
  return false;
}

// GPTR zeroes the block, palette included, which is why NewGrey must fill in the grey ramp. Both
// resolutions are ignored.
void* TDIBEffects::NewDib(int width, int height, int bits, int /*xResolution*/, int /*yResolution*/) {
  return MakeBlock(GPTR, width, height, bits, true);
}

void* TDIBEffects::NewGrey(int width, int height) {
  void* out = NewDib(width, height, 8, 100, 100);
  if (!out) return nullptr;
  for (int i = 0; i < 256; ++i) SetPaletteEntry(out, i, static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i));
  return out;
}

void* TDIBEffects::effectGray(const void* dib) {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 24) return nullptr;
  MakeToneTable();
  void* out = NewGrey(s.width, s.height);
  if (!out) return nullptr;
  DibShape o;
  CheckDib(out, &o);
  for (int y = 0; y < s.height; ++y) {
    const std::uint8_t* src = s.Row(y);
    std::uint8_t* dst = o.Row(y);
    for (int x = 0; x < s.width; ++x) {
      const std::uint8_t* q = src + 3 * static_cast<std::size_t>(x);
      // Pixels are stored blue, green, red: red 100, green 50 and blue 25 give (200 + 100 + 25) /
      // 5 = 65. The weights sum to 5, so g stays a valid table index.
      const int g = (2 * q[2] + 2 * q[1] + q[0]) / 5;
      dst[x] = static_cast<std::uint8_t>(toneTable[g]);
    }
    PumpMessages();
  }
  return out;
}

// Disabled counts as success and leaves the image alone. An abort returns false with the pixels so
// far already changed.
bool TDIBEffects::effectTHR(void* dib, bool enabled, int value, std::uint32_t runTicket) {
  if (!enabled) return true;
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 8) return false;
  const int t = SettingLevel(value);
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* row = s.Row(y);
    for (int x = 0; x < s.width; ++x) {
      // Value 0 gives t = 128, so 127 turns black and 128 white.
      row[x] = t > row[x] ? 0 : 255;
      if (!Current(runTicket, kAbortTHR)) return false;
    }
    PumpMessages();
  }
  return true;
}

namespace {

// The binary reading of the filters: black (value 0) is 1, anything else 0;
// outside the image is 0. The reading is kept in a plane with a border of
// zeros one pixel wide, so every neighbour is one load.
struct Plane {
  // Points inside the allocation, so at[-1] and at - stride fall in the zero border.
  std::uint8_t* at;  // (0, 0)
  std::ptrdiff_t stride;
};

struct Neighbourhood {
  bool nw, n, ne, w, c, e, sw, s, se;
};

Neighbourhood Around(const Plane& p, int x, int y) {
  const std::uint8_t* m = p.at + y * p.stride + x;
  const std::uint8_t* up = m - p.stride;
  const std::uint8_t* down = m + p.stride;
  return {up[-1] != 0, up[0] != 0, up[1] != 0, m[-1] != 0, m[0] != 0, m[1] != 0, down[-1] != 0, down[0] != 0, down[1] != 0};
}

// Adds the bytes themselves, so a plane must hold just 0 and 1. The centre is left out and the
// result is 0 to 8.
int CountAround(const Plane& p, int x, int y) {
  const std::uint8_t* m = p.at + y * p.stride + x;
  const std::uint8_t* up = m - p.stride;
  const std::uint8_t* down = m + p.stride;
  return up[-1] + up[0] + up[1] + m[-1] + m[1] + down[-1] + down[0] + down[1];
}

// A result of 1 is written black.
std::uint8_t Written(bool one) { return one ? 0 : 255; }

// Cases where the centre is cleared: black touches it along one side and the rest is white. The
// centre itself is not tested.
bool PatternP(const Neighbourhood& k) {
  return (!k.sw && !k.s && !k.se && !k.w && !k.e && k.n) || (!k.sw && !k.s && !k.w && k.e && !k.nw && !k.n) ||
         (k.s && !k.w && !k.e && !k.nw && !k.n && !k.ne && (k.sw || k.se)) ||
         (!k.s && !k.se && k.w && !k.e && !k.n && !k.ne && (k.sw || k.nw));
}

// Cases where the centre is filled: a notch with black on three sides, white on the fourth and at
// least one white corner beside the opening.
bool PatternQ(const Neighbourhood& k) {
  return (k.sw && k.s && k.se && k.w && k.e && !k.n && (!k.nw || !k.ne)) ||
         (k.sw && k.s && k.w && !k.e && k.nw && k.n && (!k.se || !k.ne)) ||
         (!k.s && k.w && k.e && k.nw && k.n && k.ne && (!k.sw || !k.se)) ||
         (k.s && k.se && !k.w && k.e && k.n && k.ne && (!k.sw || !k.nw));
}

}  // namespace

// Value 4 in kind smooths into A first; then 1 draws edges or 2 thickens, reading A if it was
// made, and 1 wins over 2. The input stays as it is and the caller frees the result. Null covers
// disabled, unsuitable input, failed allocation, abort and a kind without these bits.
void* TDIBEffects::effectBinFilter(const void* dib, bool enabled, int kind, std::uint32_t runTicket) {
  if (!enabled) return nullptr;
  DibShape in;
  if (!CheckDib(dib, &in) || in.bits != 8) return nullptr;
  void* a = NewGrey(in.width, in.height);
  if (!a) return nullptr;
  void* r = NewGrey(in.width, in.height);
  // The reading of the input, and of A.
  const std::ptrdiff_t stride = in.width + 2;
  const std::size_t planeBytes = static_cast<std::size_t>(stride) * (static_cast<std::size_t>(in.height) + 2);
  const HGLOBAL planes = r ? GlobalAlloc(GPTR, 2 * planeBytes) : 0;
  if (!planes) {
    FreeDib(r);
    FreeDib(a);
    return nullptr;
  }
  auto* base = static_cast<std::uint8_t*>(GlobalLock(planes));
  // With width 4 and height 3, stride is 6, a plane takes 30 bytes and (0, 0) sits at offset 7.
  const Plane input{base + stride + 1, stride};
  const Plane smoothed{base + planeBytes + stride + 1, stride};
  auto fail = [&]() -> void* {
    GlobalUnlock(planes);
    GlobalFree(planes);
    if (a) FreeDib(a);
    FreeDib(r);
    return nullptr;
  };
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* row = in.Row(y);
    std::uint8_t* ones = input.at + y * stride;
    for (int x = 0; x < in.width; ++x) ones[x] = row[x] == 0;
  }
  Plane src = input;
  if (kind & 4) {
    DibShape as;
    CheckDib(a, &as);
    for (int y = 0; y < in.height; ++y) {
      std::uint8_t* row = as.Row(y);
      std::uint8_t* ones = smoothed.at + y * stride;
      for (int x = 0; x < in.width; ++x) {
        const Neighbourhood k = Around(input, x, y);
        // Filling wins over clearing, and a pixel matching neither keeps its value. Reading input
        // rather than the new values keeps the result independent of scan order.
        const bool one = PatternQ(k) || (!PatternP(k) && k.c);
        ones[x] = one;
        row[x] = Written(one);
        if (!Current(runTicket, kAbortSmooth)) return fail();
      }
      PumpMessages();
    }
    src = smoothed;
  } else {
    FreeDib(a);
    // Nulling a keeps the later cleanup from freeing it a second time.
    a = nullptr;
  }
  void* result = a;
  if (kind & 3) {
    const bool edge = kind & 1;
    DibShape rs;
    CheckDib(r, &rs);
    for (int y = 0; y < in.height; ++y) {
      std::uint8_t* row = rs.Row(y);
      for (int x = 0; x < in.width; ++x) {
        const int ones = CountAround(src, x, y);
        // An edge pass leaves white just where all eight neighbours are black. A bold pass
        // blackens any pixel with a black neighbour and whitens the rest, so a lone dot becomes a
        // ring.
        row[x] = Written(edge ? ones != 8 : ones != 0);
        if (!Current(runTicket, edge ? kAbortEdge : kAbortBold)) return fail();
      }
      PumpMessages();
    }
    if (a) FreeDib(a);
    result = r;
  } else {
    FreeDib(r);
  }
  GlobalUnlock(planes);
  GlobalFree(planes);
  return result;
}

// The pattern text gives width, height and then thresholds row by row, tiled over the image.
bool TDIBEffects::dither(void* dib, int flag, const char* pattern, bool inverse, std::uint32_t runTicket) {
  if (flag != 1 || !pattern) return false;
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 8) return false;
  const std::vector<std::int32_t> numbers = CommaNumbers(pattern, SIZE_MAX);
  if (numbers.size() < 2) return false;
  const std::int64_t mw = numbers[0], mh = numbers[1];
  if (mw < 1 || mh < 1 || mw * mh > INT32_MAX) return false;
  // Thresholds the text does not give are 0.
  auto threshold = [&](int x, int y) -> std::int32_t {
    // For "2,2,10,20,30,40", pixel (3, 1) reads index 1 * 2 + 1 + 2 = 5, the threshold 40.
    const std::uint64_t i = static_cast<std::uint64_t>((y % mh) * mw + (x % mw)) + 2;
    return i < numbers.size() ? numbers[i] : 0;
  };
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* row = s.Row(y);
    for (int x = 0; x < s.width; ++x) {
      const std::int32_t t = threshold(x, y);
      // The two tests are exact complements, so inverse swaps black and white.
      const bool white = inverse ? t >= row[x] : t < row[x];
      row[x] = white ? 255 : 0;
      if (!Current(runTicket, kAbortDither)) return false;
    }
    PumpMessages();
  }
  return true;
}

bool TDIBEffects::ft(void* dib, std::uint32_t runTicket) {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 8) return false;
  // The previous row's errors and the current row's, each with two columns
  // of zeros on either side; the row above the image is all zeros.
  const std::size_t columns = static_cast<std::size_t>(s.width) + 4;
  const HGLOBAL block = GlobalAlloc(GPTR, 2 * columns * sizeof(std::int32_t));
  if (!block) return false;
  auto* errors = static_cast<std::int32_t*>(GlobalLock(block));
  std::int32_t* prev = errors;
  std::int32_t* cur = errors + columns;
  bool done = true;
  for (int y = 0; y < s.height && done; ++y) {
    std::uint8_t* row = s.Row(y);
    std::fill(cur, cur + columns, 0);
    for (int x = 0; x < s.width; ++x) {
      const std::int32_t* p = prev + x + 2;
      std::int32_t* e = cur + x + 2;
      // The weights total 16. In a first row of two pixels at 100, the first has 100 against 121,
      // turns black and leaves 100; the second gets 4 * 100 / 16 = 25, and 125 beats 105, so it
      // turns white and leaves -130.
      const std::int32_t err = (p[-2] + 2 * p[-1] + 4 * p[0] + 2 * p[1] + p[2] + 2 * e[-2] + 4 * e[-1]) / 16;
      const std::int32_t v = row[x] + err;
      if (kDiffusion[x & 7][y & 7] < v) {
        row[x] = 255;
        *e = v - 255;
      } else {
        row[x] = 0;
        *e = v;
      }
      if (!Current(runTicket, kAbortFt)) {
        // Leaving through done rather than returning lets the error block be freed.
        done = false;
        break;
      }
    }
    if (done) PumpMessages();
    std::swap(prev, cur);
  }
  GlobalUnlock(block);
  GlobalFree(block);
  return done;
}

void TDIBEffects::effectInverse(void* dib) {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 8) return;
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* row = s.Row(y);
    for (int x = 0; x < s.width; ++x) row[x] = static_cast<std::uint8_t>(255 - row[x]);
    PumpMessages();
  }
}

// Writes to a new block, which the caller frees, since neighbours must be read unsharpened.
void* TDIBEffects::effectSharpen(const void* dib) {
  DibShape s;
  if (!CheckDib(dib, &s) || s.bits != 24) return nullptr;
  void* out = AllocDib(s.width, s.height, 24);
  if (!out) return nullptr;
  DibShape o;
  CheckDib(out, &o);
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* dst = o.Row(y);
    for (int x = 0; x < s.width; ++x) {
      std::uint8_t* q = dst + 3 * static_cast<std::size_t>(x);
      if (y > 0 && y < s.height - 1 && x > 1 && x < s.width - 2) {
        // The whole window: weights 4.
        const std::uint8_t* m = s.Row(y) + 3 * static_cast<std::size_t>(x);
        const std::uint8_t* up = s.Row(y - 1) + 3 * static_cast<std::size_t>(x);
        const std::uint8_t* down = s.Row(y + 1) + 3 * static_cast<std::size_t>(x);
        for (int ch = 0; ch < 3; ++ch) {
          // Offsets of 3 and 6 bytes reach the same channel one and two pixels away. The weights
          // 22 - 4 - 2 - 12 leave 4, so a flat area keeps its value.
          const int v = 22 * m[ch] - 2 * (m[ch - 3] + m[ch + 3]) - (m[ch - 6] + m[ch + 6]) - 6 * (up[ch] + down[ch]);
          q[ch] = static_cast<std::uint8_t>(std::clamp(v / 4, 0, 255));
        }
        continue;
      }
      int sum[3] = {0, 0, 0};
      int weights = 0;
      for (int ky = 0; ky < 3; ++ky) {
        const int yy = y + ky - 1;
        if (yy < 0 || yy >= s.height) continue;
        const std::uint8_t* src = s.Row(yy);
        for (int kx = 0; kx < 5; ++kx) {
          const int xx = x + kx - 2;
          const int w = kSharpen[ky][kx];
          if (w == 0 || xx < 0 || xx >= s.width) continue;
          const std::uint8_t* q = src + 3 * static_cast<std::size_t>(xx);
          sum[0] += w * q[0];
          sum[1] += w * q[1];
          sum[2] += w * q[2];
          // Dividing by the weights in use keeps borders as bright as the inside: at (0, 0) they
          // are 22 - 2 - 1 - 6 = 13, and a flat 100 gives 1300 / 13 = 100.
          weights += w;
        }
      }
      // The centre always counts, so the weights add up to at least 4.
      for (int ch = 0; ch < 3; ++ch) q[ch] = static_cast<std::uint8_t>(std::clamp(sum[ch] / weights, 0, 255));
    }
    PumpMessages();
  }
  return out;
}

// Counts x and y from the top left and needs equal depths of 8 or 24. The target keeps its own
// palette.
bool TDIBEffects::CopyArea(const void* source, void* target, int x, int y, int width, int height) {
  DibShape s, t;
  if (!CheckDib(source, &s) || !CheckDib(target, &t) || s.bits != t.bits || (s.bits != 8 && s.bits != 24))
    return false;
  if (x < 0 || y < 0 || width < 1 || height < 1 || static_cast<std::int64_t>(x) + width > s.width ||
      static_cast<std::int64_t>(y) + height > s.height || width > t.width || height > t.height)
    return false;
  const std::size_t bytes = static_cast<std::size_t>(width) * (s.bits / 8);
  const std::size_t from = static_cast<std::size_t>(s.bits / 8) * static_cast<std::size_t>(x);
  // Rows are stored bottom up: from a height of 100, y = 10 and height 20 start at stored row 70.
  // The copy fills the target from its first stored row.
  const int firstStored = s.height - (y + height);
  for (int r = 0; r < height; ++r)
    std::memcpy(t.pixels + static_cast<std::size_t>(r) * t.rowBytes,
                s.pixels + static_cast<std::size_t>(firstStored + r) * s.rowBytes + from, bytes);
  return true;
}
