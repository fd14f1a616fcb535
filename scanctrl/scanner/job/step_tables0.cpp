#include "step_tables0.h"

namespace {

// Pair lists shared by the rows; every row ends with (-1, 0x2FFF).
constexpr STEP_PAIR kNext[] = {{0, -2}, {-1, 0x2FFF}};
constexpr STEP_PAIR kDone[] = {{0, 0}, {-1, 0x2FFF}};
constexpr STEP_PAIR kRead[] = {{3, -2}, {2, -2}, {1, -3}, {-1, 0x2FFF}};
constexpr STEP_PAIR kDetect[] = {{0, -2}, {1, -3}, {-1, 0x2FFF}};
constexpr STEP_PAIR kBlocks[] = {{3, 0}, {2, -1}, {-1, 0x2FFF}};

#define ROW(code, pairs) {code, static_cast<std::int32_t>(sizeof(pairs) / sizeof(STEP_PAIR)), pairs}
#define SET(steps, rows)                                                                             \
  {static_cast<std::int32_t>(sizeof(steps) / sizeof(STEP_RECORD)), steps,                            \
   static_cast<std::int32_t>(sizeof(rows) / sizeof(STEP_TRANSITION)), rows}

// Image size, no detection.
constexpr STEP_RECORD kScan0Steps[] = {
    {0x002, 0, 0, 1, 2, -1},     {0x003, 0, 0, 3, 4, -1},     {0x004, 0, 0, 5, 6, -1},
    {0x201, 0, 2, 9, 10, -1},    {0x202, 3, 2, 11, 680, -1},  {0x1FF, 0, 2, 681, 682, -1},
    {0x207, 0, 2, 682, 683, -1}, {0x301, 0, 3, 684, 685, -1}, {0x300, 0, 3, 686, 696, -1},
    {0x309, 0, 4, 697, 698, -1}, {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kScan0Rows[] = {
    ROW(0x002, kNext), ROW(0x003, kNext), ROW(0x004, kNext), ROW(0x201, kNext), ROW(0x202, kRead),
    ROW(0x1FF, kNext), ROW(0x207, kNext), ROW(0x301, kNext), ROW(0x302, kNext), ROW(0x303, kNext),
    ROW(0x304, kNext), ROW(0x305, kNext), ROW(0x309, kNext), ROW(0x406, kDone),
};

// Image size with detection.
constexpr STEP_RECORD kScan1Steps[] = {
    {0x002, 0, 0, 1, 2, -1},     {0x003, 0, 0, 3, 4, -1},     {0x109, 0, 1, 5, 6, -1},
    {0x101, 0, 1, 11, 12, -1},   {0x1FF, 0, 1, 9, 10, -1},    {0x102, 0, 1, 13, 14, -1},
    {0x201, 0, 2, 15, 16, -1},   {0x202, 3, 2, 17, 680, -1},  {0x207, 0, 2, 681, 682, -1},
    {0x301, 0, 3, 683, 684, -1}, {0x300, 0, 3, 685, 696, -1}, {0x309, 0, 4, 697, 698, -1},
    {0x406, 0, 4, 699, 700, -1},
};
constexpr STEP_TRANSITION kScan1Rows[] = {
    ROW(0x002, kNext), ROW(0x003, kNext), ROW(0x109, kNext), ROW(0x101, kDetect), ROW(0x1FF, kNext),
    ROW(0x102, kNext), ROW(0x201, kNext), ROW(0x202, kRead), ROW(0x207, kNext),   ROW(0x301, kNext),
    ROW(0x302, kNext), ROW(0x303, kNext), ROW(0x304, kNext), ROW(0x305, kNext),   ROW(0x309, kNext),
    ROW(0x406, kDone),
};

// Preview, no detection.
constexpr STEP_RECORD kScan2Steps[] = {
    {0x008, 0, 0, 1, 2, -1},     {0x003, 0, 0, 3, 4, -1},     {0x10A, 0, 1, 5, 6, -1},
    {0x201, 0, 2, 11, 12, -1},   {0x202, 3, 2, 13, 980, -1},  {0x1FF, 0, 2, 981, 982, -1},
    {0x207, 0, 2, 983, 984, -1}, {0x301, 0, 3, 985, 986, -1}, {0x300, 0, 3, 987, 994, -1},
    {0x309, 0, 4, 995, 996, -1}, {0x401, 0, 4, 997, 998, -1}, {0x402, 0, 4, 999, 1000, -1},
};
constexpr STEP_TRANSITION kScan2Rows[] = {
    ROW(0x008, kNext), ROW(0x003, kNext), ROW(0x10A, kNext), ROW(0x201, kNext), ROW(0x202, kRead),
    ROW(0x1FF, kNext), ROW(0x207, kNext), ROW(0x301, kNext), ROW(0x302, kNext), ROW(0x303, kNext),
    ROW(0x304, kNext), ROW(0x305, kNext), ROW(0x307, kNext), ROW(0x309, kNext), ROW(0x401, kNext),
    ROW(0x402, kDone),
};

// Preview with detection.
constexpr STEP_RECORD kScan3Steps[] = {
    {0x008, 0, 0, 1, 2, -1},     {0x003, 0, 0, 3, 4, -1},     {0x10A, 0, 1, 5, 6, -1},
    {0x10C, 0, 1, 13, 14, -1},   {0x1FF, 0, 1, 11, 12, -1},   {0x201, 0, 2, 15, 16, -1},
    {0x202, 3, 2, 17, 980, -1},  {0x207, 0, 2, 981, 982, -1}, {0x301, 0, 3, 983, 984, -1},
    {0x300, 0, 3, 985, 994, -1}, {0x309, 0, 4, 995, 996, -1}, {0x401, 0, 4, 997, 998, -1},
    {0x402, 0, 4, 999, 1000, -1},
};
constexpr STEP_TRANSITION kScan3Rows[] = {
    ROW(0x008, kNext), ROW(0x003, kNext), ROW(0x10A, kNext), ROW(0x10C, kDetect), ROW(0x1FF, kNext),
    ROW(0x201, kNext), ROW(0x202, kRead), ROW(0x207, kNext), ROW(0x301, kNext),   ROW(0x302, kNext),
    ROW(0x303, kNext), ROW(0x304, kNext), ROW(0x305, kNext), ROW(0x307, kNext),   ROW(0x309, kNext),
    ROW(0x401, kNext), ROW(0x402, kDone),
};

// DIB delivery.
constexpr STEP_RECORD kDibSteps[] = {
    {0x301, 0, 3, 701, 702, -1}, {0x307, 0, 3, 703, 994, -1}, {0x309, 0, 4, 995, 996, -1},
    {0x401, 0, 4, 997, 998, -1}, {0x402, 0, 4, 999, 1000, -1},
};
constexpr STEP_TRANSITION kDibRows[] = {
    ROW(0x301, kNext), ROW(0x307, kNext), ROW(0x309, kNext), ROW(0x401, kNext), ROW(0x402, kDone),
};

// File delivery.
constexpr STEP_RECORD kFileSteps[] = {
    {0x301, 0, 3, 701, 702, -1},
    {0x308, 0, 3, 703, 996, -1},
    {0x309, 0, 4, 997, 998, -1},
    {0x403, 0, 4, 999, 1000, -1},
};
constexpr STEP_TRANSITION kFileRows[] = {
    ROW(0x301, kNext),
    ROW(0x308, kNext),
    ROW(0x309, kNext),
    ROW(0x403, kDone),
};

// Memory delivery.
constexpr STEP_RECORD kMemorySteps[] = {
    {0x407, 0, 4, 701, 750, -1}, {0x301, 0, 3, 751, 752, -1}, {0x300, 0, 3, 753, 800, -1},
    {0x309, 0, 4, 801, 802, -1}, {0x401, 0, 4, 803, 804, -1}, {0x404, 3, 4, 805, 1000, -1},
};
constexpr STEP_TRANSITION kMemoryRows[] = {
    ROW(0x407, kNext), ROW(0x301, kNext), ROW(0x306, kNext), ROW(0x309, kNext), ROW(0x401, kNext), ROW(0x404, kBlocks),
};

constexpr STEP_TABLE_SET kScanSets[] = {
    SET(kScan0Steps, kScan0Rows),
    SET(kScan1Steps, kScan1Rows),
    SET(kScan2Steps, kScan2Rows),
    SET(kScan3Steps, kScan3Rows),
};
// By kind (image size, preview) and detection mode (0, 1, 2).
constexpr int kScanIndex[2][3] = {{0, 1, 1}, {2, 3, 3}};

constexpr STEP_TABLE_SET kDeliverySets[] = {
    SET(kDibSteps, kDibRows),
    SET(kFileSteps, kFileRows),
    SET(kMemorySteps, kMemoryRows),
};
// By kind 0 to 4.
constexpr int kDeliveryIndex[5] = {-1, -1, 0, 1, 2};

#undef ROW
#undef SET

}  // namespace

std::uint32_t CStepTableScan0::LoadTables(LIBC_SEQUENCE* sequence, int a, int b, int c, int d) {
  if (a < 0 || a > 1 || b < 0 || b > 2 || c != 1 || d != 0) return steptable::kNoSet;
  const int set = kScanIndex[a][b];
  if (set < 0) return steptable::kNoSet;
  return LoadSet(kScanSets[set], sequence);
}

std::uint32_t CStepTableDelivery::LoadTables(LIBC_SEQUENCE* sequence, int a, int, int, int) {
  if (a < 0 || a > 4) return steptable::kNoSet;
  const int set = kDeliveryIndex[a];
  if (set < 0) return steptable::kNoSet;
  return LoadSet(kDeliverySets[set], sequence);
}
