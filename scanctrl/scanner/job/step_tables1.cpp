#include "step_tables1.h"
#include "step_table_rows.h"

namespace {

// Set 0: first image, no detection.
constexpr STEP_RECORD kSet0Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x002, 0, 0, 3, 4, -1},     {0x00A, 0, 0, 5, 6, -1},
    {0x003, 0, 0, 7, 8, -1},     {0x004, 0, 0, 9, 10, -1},    {0x005, 0, 0, 11, 12, -1},
    {0x201, 0, 2, 13, 14, -1},   {0x202, 3, 2, 15, 680, -1},  {0x207, 0, 2, 681, 682, -1},
    {0x301, 0, 3, 683, 684, -1}, {0x300, 0, 3, 685, 696, -1}, {0x309, 0, 4, 697, 698, -1},
    {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet0Rows[] = {
    ROW(0x001, kNext), ROW(0x002, kNext), ROW(0x00A, kNext), ROW(0x003, kNext), ROW(0x004, kNext),
    ROW(0x005, kNext), ROW(0x201, kNext), ROW(0x202, kRead), ROW(0x207, kNext), ROW(0x301, kNext),
    SCAN_PROCESSING,   ROW(0x309, kNext), ROW(0x406, kDone),
};

// Set 1: back side, no detection.
constexpr STEP_RECORD kSet1Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x201, 0, 2, 3, 10, -1},    {0x202, 3, 2, 11, 680, -1},
    {0x207, 0, 2, 681, 682, -1}, {0x301, 0, 3, 683, 684, -1}, {0x300, 0, 3, 685, 696, -1},
    {0x309, 0, 4, 697, 698, -1}, {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet1Rows[] = {
    ROW(0x001, kNext), ROW(0x201, kNext), ROW(0x202, kRead), ROW(0x207, kNext), ROW(0x301, kNext),
    SCAN_PROCESSING,   ROW(0x309, kNext), ROW(0x406, kDone),
};

// Set 2: later images, the window already sent.
constexpr STEP_RECORD kSet2Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x002, 0, 0, 3, 4, -1},     {0x00A, 0, 0, 5, 6, -1},
    {0x1FF, 0, 2, 7, 8, -1},     {0x005, 0, 0, 9, 10, -1},    {0x201, 0, 2, 11, 12, -1},
    {0x202, 3, 2, 13, 680, -1},  {0x207, 0, 2, 681, 682, -1}, {0x301, 0, 3, 683, 684, -1},
    {0x300, 0, 3, 685, 696, -1}, {0x309, 0, 4, 697, 698, -1}, {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet2Rows[] = {
    ROW(0x001, kNext), ROW(0x002, kNext), ROW(0x00A, kNext), ROW(0x1FF, kNext), ROW(0x005, kNext),
    ROW(0x201, kNext), ROW(0x202, kRead), ROW(0x207, kNext), ROW(0x301, kNext), SCAN_PROCESSING,
    ROW(0x309, kNext), ROW(0x406, kDone),
};

// Set 3: first image, detection modes 1 and 2.
constexpr STEP_RECORD kSet3Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x002, 0, 0, 3, 4, -1},     {0x00A, 0, 0, 5, 6, -1},
    {0x003, 0, 0, 7, 8, -1},     {0x109, 0, 1, 9, 10, -1},    {0x005, 0, 0, 11, 12, -1},
    {0x101, 0, 1, 13, 14, -1},   {0x1FF, 0, 1, 15, 16, -1},   {0x102, 0, 1, 17, 18, -1},
    {0x201, 0, 2, 19, 20, -1},   {0x203, 3, 2, 21, 680, -1},  {0x104, 0, 1, 681, 682, -1},
    {0x209, 0, 2, 683, 684, -1}, {0x301, 0, 3, 685, 686, -1}, {0x300, 0, 3, 687, 696, -1},
    {0x309, 0, 4, 697, 698, -1}, {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet3Rows[] = {
    ROW(0x001, kNext), ROW(0x002, kNext),   ROW(0x00A, kNext), ROW(0x003, kNext), ROW(0x109, kNext),
    ROW(0x005, kNext), ROW(0x101, kDetect), ROW(0x1FF, kNext), ROW(0x102, kNext), ROW(0x201, kNext),
    ROW(0x203, kRead), ROW(0x104, kDetect), ROW(0x209, kNext), ROW(0x301, kNext), SCAN_PROCESSING,
    ROW(0x309, kNext), ROW(0x406, kDone),
};

// Set 4: second image of detection mode 1, the window sent again.
constexpr STEP_RECORD kSet4Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x002, 0, 0, 3, 4, -1},     {0x00A, 0, 0, 5, 6, -1},
    {0x005, 0, 0, 7, 8, -1},     {0x103, 0, 1, 9, 10, -1},    {0x201, 0, 2, 11, 12, -1},
    {0x202, 3, 2, 13, 680, -1},  {0x207, 0, 2, 681, 682, -1}, {0x301, 0, 3, 683, 684, -1},
    {0x300, 0, 3, 685, 696, -1}, {0x309, 0, 4, 697, 698, -1}, {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet4Rows[] = {
    ROW(0x001, kNext), ROW(0x002, kNext), ROW(0x00A, kNext), ROW(0x005, kNext), ROW(0x103, kNext),
    ROW(0x201, kNext), ROW(0x202, kRead), ROW(0x207, kNext), ROW(0x301, kNext), SCAN_PROCESSING,
    ROW(0x309, kNext), ROW(0x406, kDone),
};

// Set 5: later images of detection mode 2, each detected again.
constexpr STEP_RECORD kSet5Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x002, 0, 0, 3, 4, -1},     {0x00A, 0, 0, 5, 6, -1},
    {0x109, 0, 1, 7, 8, -1},     {0x005, 0, 0, 9, 10, -1},    {0x101, 0, 1, 11, 12, -1},
    {0x102, 0, 1, 13, 14, -1},   {0x201, 0, 2, 15, 16, -1},   {0x203, 3, 2, 17, 680, -1},
    {0x104, 0, 1, 681, 682, -1}, {0x209, 0, 2, 683, 684, -1}, {0x301, 0, 3, 685, 686, -1},
    {0x300, 0, 3, 687, 696, -1}, {0x309, 0, 4, 697, 698, -1}, {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet5Rows[] = {
    ROW(0x001, kNext), ROW(0x002, kNext), ROW(0x00A, kNext),   ROW(0x109, kNext), ROW(0x005, kNext),
    ROW(0x101, kDetect), ROW(0x102, kNext), ROW(0x201, kNext), ROW(0x203, kRead), ROW(0x104, kDetect),
    ROW(0x209, kNext), ROW(0x301, kNext), SCAN_PROCESSING,     ROW(0x309, kNext), ROW(0x406, kDone),
};

// Set 6: preview, detection modes 1 and 2.
constexpr STEP_RECORD kSet6Steps[] = {
    {0x008, 0, 0, 1, 2, -1},      {0x003, 0, 0, 3, 4, -1},     {0x10A, 0, 1, 5, 6, -1},
    {0x005, 0, 0, 9, 10, -1},     {0x101, 0, 1, 11, 12, -1},   {0x1FF, 0, 1, 13, 14, -1},
    {0x201, 0, 2, 15, 16, -1},    {0x202, 3, 2, 17, 980, -1},  {0x108, 0, 1, 981, 982, -1},
    {0x208, 0, 2, 983, 984, -1},  {0x301, 0, 3, 985, 986, -1}, {0x300, 0, 3, 987, 994, -1},
    {0x309, 0, 4, 995, 996, -1},  {0x401, 0, 4, 997, 998, -1}, {0x402, 0, 4, 999, 1000, -1},
};
constexpr STEP_TRANSITION kSet6Rows[] = {
    ROW(0x008, kNext), ROW(0x003, kNext), ROW(0x10A, kNext),   ROW(0x005, kNext), ROW(0x101, kDetect),
    ROW(0x1FF, kNext), ROW(0x201, kNext), ROW(0x202, kRead),   ROW(0x108, kDetect), ROW(0x208, kNext),
    ROW(0x301, kNext), PREVIEW_PROCESSING, ROW(0x309, kNext),  ROW(0x401, kNext), ROW(0x402, kDone),
};

// Set 7: preview, no detection.
constexpr STEP_RECORD kSet7Steps[] = {
    {0x008, 0, 0, 1, 2, -1},     {0x003, 0, 0, 3, 4, -1},     {0x10A, 0, 1, 5, 6, -1},
    {0x005, 0, 0, 9, 10, -1},    {0x201, 0, 2, 11, 12, -1},   {0x202, 3, 2, 13, 980, -1},
    {0x208, 0, 2, 981, 982, -1}, {0x301, 0, 3, 983, 984, -1}, {0x300, 0, 3, 985, 994, -1},
    {0x309, 0, 4, 995, 996, -1}, {0x401, 0, 4, 997, 998, -1}, {0x402, 0, 4, 999, 1000, -1},
};
constexpr STEP_TRANSITION kSet7Rows[] = {
    ROW(0x008, kNext), ROW(0x003, kNext), ROW(0x10A, kNext), ROW(0x005, kNext),  ROW(0x201, kNext),
    ROW(0x202, kRead), ROW(0x208, kNext), ROW(0x301, kNext), PREVIEW_PROCESSING, ROW(0x309, kNext),
    ROW(0x401, kNext), ROW(0x402, kDone),
};

// Set 8: back side with detection.
constexpr STEP_RECORD kSet8Steps[] = {
    {0x001, 0, 0, 1, 2, -1},     {0x10B, 0, 1, 3, 4, -1},     {0x201, 0, 2, 5, 6, -1},
    {0x203, 3, 2, 7, 680, -1},   {0x104, 0, 1, 681, 682, -1}, {0x209, 0, 2, 683, 684, -1},
    {0x301, 0, 3, 685, 686, -1}, {0x300, 0, 3, 687, 696, -1}, {0x309, 0, 4, 697, 698, -1},
    {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kSet8Rows[] = {
    ROW(0x001, kNext), ROW(0x10B, kNext), ROW(0x201, kNext), ROW(0x203, kRead), ROW(0x104, kDetect),
    ROW(0x209, kNext), ROW(0x301, kNext), SCAN_PROCESSING,   ROW(0x309, kNext), ROW(0x406, kDone),
};

constexpr STEP_TABLE_SET kSets[] = {
    SET(kSet0Steps, kSet0Rows), SET(kSet1Steps, kSet1Rows), SET(kSet2Steps, kSet2Rows),
    SET(kSet3Steps, kSet3Rows), SET(kSet4Steps, kSet4Rows), SET(kSet5Steps, kSet5Rows),
    SET(kSet6Steps, kSet6Rows), SET(kSet7Steps, kSet7Rows), SET(kSet8Steps, kSet8Rows),
};

// By kind (image size, preview), detection mode (0, 1, 2), page (1, 2, 3 and
// later) and side (front, back).
constexpr int kIndex[2][3][3][2] = {
    {{{0, 1}, {2, 1}, {2, 1}}, {{3, 8}, {4, 1}, {2, 1}}, {{3, 8}, {5, 8}, {5, 8}}},
    {{{7, -1}, {-1, -1}, {-1, -1}}, {{6, -1}, {-1, -1}, {-1, -1}}, {{6, -1}, {-1, -1}, {-1, -1}}},
};

#undef PREVIEW_PROCESSING
#undef SCAN_PROCESSING
#undef ROW
#undef SET

}  // namespace

std::uint32_t CStepTableScan1::LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) {
  const STEP_TABLE_SET* set = steprows::IndexedSet(kIndex, kSets, a, b, c, d);
  if (set == nullptr) return steptable::kNoSet;
  return LoadSet(*set, sequence);
}
