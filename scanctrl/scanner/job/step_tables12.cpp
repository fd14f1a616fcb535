#include "step_tables2.h"

#include "step_rows2.h"

#include <new>

namespace {

// Sets 0, 1, 4 and 6 are those of feed code 2 (its sets 0, 1, 5 and 7); the
// detection sets differ.

// Set 2: front pass, first page, detection modes 1 and 2: the profile's
// window, then the device's detected size before reading.
constexpr STEP_RECORD kSet2Steps[] = {
    STEP(0x002, 0), STEP(0x003, 0), STEP(0x004, 0), STEP(0x507, 0), STEP(0x1FF, 0), STEP(0x102, 0),  STEP(0x201, 2),
    STEP3(0x505, 2), STEP(0x207, 2), STEP(0x105, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSet2Rows[] = {
    ROW(0x002, kNext), ROW(0x003, kNext), ROW(0x004, kNext), ROW(0x507, kDetect), ROW(0x1FF, kNext),
    ROW(0x102, kNext), ROW(0x201, kNext), ROW(0x505, kRead), ROW(0x207, kNext),   ROW(0x105, kNext),
    ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext), ROW(0x500, kDone),
};

// Set 3: later pages of detection mode 2, each detected again.
constexpr STEP_RECORD kSet3Steps[] = {
    STEP(0x507, 0), STEP(0x1FF, 0), STEP(0x102, 0), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x207, 2),
    STEP(0x105, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSet3Rows[] = {
    ROW(0x507, kDetect), ROW(0x1FF, kNext), ROW(0x102, kNext), ROW(0x201, kNext), ROW(0x505, kRead),
    ROW(0x207, kNext),   ROW(0x105, kNext), ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext),
    ROW(0x500, kDone),
};

// Set 5: back pass, first page, detection mode 2: the detection waits.
constexpr STEP_RECORD kSet5Steps[] = {
    STEP(0x507, 0), STEP(0x501, 5), STEP(0x102, 0), STEP(0x201, 2), STEP3(0x505, 2), STEP(0x207, 2),
    STEP(0x105, 2), STEP(0x301, 3), STEP(0x300, 3), STEP(0x309, 5), STEP(0x500, 5),
};
constexpr STEP_TRANSITION kSet5Rows[] = {
    ROW(0x507, kDetectWait), ROW(0x501, kNext), ROW(0x102, kNext), ROW(0x201, kNext), ROW(0x505, kRead),
    ROW(0x207, kNext),       ROW(0x105, kNext), ROW(0x301, kNext), ALL_PROCESSING,    ROW(0x309, kNext),
    ROW(0x500, kDone),
};

constexpr STEP_TABLE_SET kSet2 = SET(kSet2Steps, kSet2Rows);
constexpr STEP_TABLE_SET kSet3 = SET(kSet3Steps, kSet3Rows);
constexpr STEP_TABLE_SET kSet5 = SET(kSet5Steps, kSet5Rows);

// By pass (front, back), detection mode (0, 1, 2) and phase (1 to 4).
constexpr int kIndex[2][3][4] = {
    {{0, 1, 1, -1}, {2, 1, 1, -1}, {2, 3, 3, -1}},
    {{4, 1, 1, 6}, {4, 1, 1, 6}, {5, 3, 3, 6}},
};

#undef ALL_PROCESSING
#undef STEP3
#undef STEP
#undef PREVIEW_PROCESSING
#undef SCAN_PROCESSING
#undef ROW
#undef SET

}  // namespace

std::uint32_t CStepTableSub12::LoadPhaseTables(LIBC_SEQUENCE* sequence, int, int detectMode, int, int phase,
                                               int pass) {
  if (pass < 0 || pass > 1 || detectMode < 0 || detectMode > 2 || phase < 1 || phase > 4) return steptable::kNoSet;
  const STEP_TABLE_SET* const sets[] = {&pagefiles::SubSet(0), &pagefiles::SubSet(1), &kSet2, &kSet3,
                                        &pagefiles::SubSet(5), &kSet5, &pagefiles::SubSet(7)};
  const int set = kIndex[pass][detectMode][phase - 1];
  if (set < 0) return steptable::kNoSet;
  return LoadSet(*sets[set], sequence);
}

std::uint32_t CStepTableComposite12::NextStep(int* code) {
  return NextStepWith([]() -> CStepTableSub* { return new (std::nothrow) CStepTableSub12; }, code);
}
