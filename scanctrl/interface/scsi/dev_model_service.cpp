// The device model classes' service and tuning data: sensor states, the
// service value, skew measurements, maintenance counters and the tuning of
// automatic separation and binarization. Device data are read with READ (and
// MODE SENSE) and written back with SEND; only family 0 offers the sensor,
// service, maintenance and tuning data and only family 1 the skew data.

#include "dev_model.h"

#include "global_block.h"

#include <cstring>

namespace {

constexpr int kTypeMaintenance = 0x85;
constexpr int kTypeSkew = 0x87;
constexpr int kTypeTuning = 0x93;
constexpr int kTypeSensor = 0x94;
constexpr BYTE kPageService = 0x3E;
constexpr DWORD kServiceSenseLength = 12;

constexpr DWORD kMaintenanceLength = 48;
constexpr DWORD kSeparationLength = 32;
constexpr DWORD kBinarizationLength = 24;
constexpr DWORD kSkewLength = 16;
constexpr DWORD kSensorLength = 2;

// One maintenance field: record offset, device offset, width, and whether it
// is a big-endian number on the device (host order in the record) or bytes.
struct Field {
  int record, device, width;
  bool number;
};
constexpr Field kMaintenance[] = {
    {0, 0, 2, false},  {2, 29, 2, false}, {4, 2, 2, false},  {8, 4, 4, true},   {12, 8, 4, true},
    {16, 31, 4, true}, {20, 12, 4, true}, {24, 35, 4, true}, {28, 39, 4, true}, {32, 16, 4, false},
    {36, 20, 2, true}, {38, 22, 2, true}, {40, 24, 2, true}, {42, 26, 2, true}, {44, 28, 1, false},
};
static_assert(sizeof(SCN_MAINTENANCE_DATA) == 45);

// A record byte read from a device byte: whole, its high four bits, or the
// bits of a mask.
constexpr int kWhole = 0xFF;
constexpr int kHigh = -1;
struct ReadRule {
  int record, device, form;
};
// A device byte written back: one record byte whole, or two packed (the
// first in the high four bits).
constexpr int kNone = -1;
struct WriteRule {
  int device, high, low;
};

constexpr ReadRule kSeparationRead[] = {
    {0, 0, kWhole},   {1, 1, kWhole},   {2, 2, kWhole},   {3, 3, kWhole},   {4, 4, kWhole},   {5, 5, kWhole},
    {6, 6, kWhole},   {7, 7, kWhole},   {8, 8, kWhole},   {9, 9, kWhole},   {10, 10, kWhole}, {11, 11, kWhole},
    {12, 12, 0x03},   {13, 20, 0x01},   {14, 13, kWhole}, {15, 14, kWhole}, {16, 15, kWhole}, {17, 16, kWhole},
    {18, 17, kWhole}, {19, 18, kWhole}, {20, 19, 0x01},   {21, 21, kWhole}, {22, 22, kWhole}, {23, 23, 0x0F},
    {24, 24, 0x0F},   {25, 25, kHigh},  {26, 25, 0x0F},   {27, 30, 0x0F},   {28, 26, kHigh},  {29, 26, 0x0F},
    {30, 31, 0x07},   {31, 27, kHigh},  {32, 27, 0x0F},   {33, 28, 0x0F},   {34, 29, 0x03},
};
constexpr WriteRule kSeparationWrite[] = {
    {0, 0, kNone},   {1, 1, kNone},   {2, 2, kNone},   {3, 3, kNone},   {4, 4, kNone},   {5, 5, kNone},
    {6, 6, kNone},   {7, 7, kNone},   {8, 8, kNone},   {9, 9, kNone},   {10, 10, kNone}, {11, 11, kNone},
    {12, 12, kNone}, {13, 14, kNone}, {14, 15, kNone}, {15, 16, kNone}, {16, 17, kNone}, {17, 18, kNone},
    {18, 19, kNone}, {19, 20, kNone}, {20, 13, kNone}, {21, 21, kNone}, {22, 22, kNone}, {23, 23, kNone},
    {24, 24, kNone}, {25, 25, 26},    {26, 28, 29},    {27, 31, 32},    {28, 33, kNone}, {29, 34, kNone},
    {30, 27, kNone}, {31, 30, kNone},
};
static_assert(sizeof kSeparationRead / sizeof kSeparationRead[0] == sizeof(SCN_AUTOSEPARATION_DATA));
static_assert(sizeof kSeparationWrite / sizeof kSeparationWrite[0] == kSeparationLength);

constexpr ReadRule kBinarizationRead[] = {
    {0, 0, 0x07},     {1, 1, 0x07},     {2, 2, 0x03},     {3, 3, kWhole},   {4, 4, kWhole},   {5, 5, kWhole},
    {6, 6, kWhole},   {7, 7, kWhole},   {8, 8, kWhole},   {9, 9, kWhole},   {10, 10, 0x01},   {11, 11, kWhole},
    {12, 12, kWhole}, {13, 13, kWhole}, {14, 14, kWhole}, {15, 15, 0x0F},   {16, 16, 0x01},   {17, 17, kHigh},
    {18, 17, 0x0F},   {19, 22, 0x0F},   {20, 18, kHigh},  {21, 18, 0x0F},   {22, 23, 0x07},   {23, 19, kHigh},
    {24, 19, 0x0F},   {25, 20, 0x0F},   {26, 21, 0x03},
};
constexpr WriteRule kBinarizationWrite[] = {
    {0, 0, kNone},   {1, 1, kNone},   {2, 2, kNone},   {3, 3, kNone},   {4, 4, kNone},   {5, 5, kNone},
    {6, 6, kNone},   {7, 7, kNone},   {8, 8, kNone},   {9, 9, kNone},   {10, 10, kNone}, {11, 11, kNone},
    {12, 12, kNone}, {13, 13, kNone}, {14, 14, kNone}, {15, 15, kNone}, {16, 16, kNone}, {17, 17, 18},
    {18, 20, 21},    {19, 23, 24},    {20, 25, kNone}, {21, 26, kNone}, {22, 19, kNone}, {23, 22, kNone},
};
static_assert(sizeof kBinarizationRead / sizeof kBinarizationRead[0] == sizeof(SCN_AUTOBINARIZATION_DATA));
static_assert(sizeof kBinarizationWrite / sizeof kBinarizationWrite[0] == kBinarizationLength);

template <std::size_t N>
void read_rules(const ReadRule (&rules)[N], const BYTE* device, BYTE* record) {
  for (const ReadRule& r : rules) {
    const BYTE d = device[r.device];
    record[r.record] = r.form == kHigh ? static_cast<BYTE>(d >> 4) : static_cast<BYTE>(d & r.form);
  }
}

template <std::size_t N>
void write_rules(const WriteRule (&rules)[N], const BYTE* record, BYTE* device) {
  for (const WriteRule& w : rules)
    device[w.device] = w.low == kNone ? record[w.high]
                                      : static_cast<BYTE>((record[w.high] << 4) | record[w.low]);
}

int separation_qualifier(int kind) { return kind == 257 ? 0 : kind == 258 ? 0x80 : -1; }
int binarization_qualifier(int kind) { return kind >= 1 && kind <= 3 ? kind : kind == 4 ? 0x81 : -1; }

}  // namespace

DWORD CDevModel::ReadDeviceData(int type, int qualifier, DWORD length, BYTE* block) {
  DWORD received = 0;
  const DWORD r = m_pCommand->Read(type, qualifier, length, block, &received);
  // Data that came short with success lack fields: a device error, never
  // zeros taken for the device's values.
  if (r == 0 && received < length) return m_pCommand->BadDataStatus();
  return r;
}

DWORD CDevModel::ExchangeDeviceData(int type, int qualifier, DWORD length, void* buffer, bool send,
                                    const std::function<void(BYTE*)>& convert) {
  if (!buffer) return kDevMissing;
  CGlobalBlock block(length);
  if (!block) return kDevNoMemory;
  if (DWORD r = ReadDeviceData(type, qualifier, length, block.Data())) return r;
  convert(block.Data());
  return send ? m_pCommand->Send(type, qualifier, length, block.Data()) : 0;
}

DWORD CDevModel::GetSensorData(void* buffer) {
  if (ClassNumber() != 0) return kDevUnsupported;
  if (!buffer) return kDevMissing;
  CGlobalBlock block(kSensorLength);
  if (!block) return kDevNoMemory;
  if (DWORD r = ReadDeviceData(kTypeSensor, 0, kSensorLength, block.Data())) return r;
  SCN_SENSOR_DATA data{};
  const BYTE* p = block.Data();
  for (int i = 0; i < 7; ++i) data.dwSensor[i] = (p[0] >> (7 - i)) & 1u;
  data.dwSensor[7] = p[1] & 1u;
  std::memcpy(buffer, &data, sizeof data);
  return 0;
}

DWORD CDevModel::GetServiceData(void* buffer) {
  if (ClassNumber() != 0) return kDevUnsupported;
  if (!buffer) return kDevMissing;
  CGlobalBlock block(kServiceSenseLength);
  if (!block) return kDevNoMemory;
  if (DWORD r = m_pCommand->ModeSense(kPageService, kServiceSenseLength, block.Data())) return r;
  const std::uint32_t value = block.Data()[6];
  std::memcpy(buffer, &value, sizeof value);
  return 0;
}

DWORD CDevModel::GetSkewData(void* buffer) {
  if (ClassNumber() != 1) return kDevUnsupported;
  if (!buffer) return kDevMissing;
  CGlobalBlock block(kSkewLength);
  if (!block) return kDevNoMemory;
  if (DWORD r = ReadDeviceData(kTypeSkew, 0, kSkewLength, block.Data())) return r;
  // Each word byte for byte as the device sent it; the middle two swap places.
  const BYTE* p = block.Data();
  auto* out = static_cast<BYTE*>(buffer);
  std::memcpy(out + 0, p + 0, 4);
  std::memcpy(out + 4, p + 8, 4);
  std::memcpy(out + 8, p + 4, 4);
  std::memcpy(out + 12, p + 12, 4);
  return 0;
}

DWORD CDevModel::GetMaintenamceData(void* buffer) {
  if (ClassNumber() != 0) return kDevUnsupported;
  return ExchangeDeviceData(kTypeMaintenance, 0, kMaintenanceLength, buffer, false, [&](BYTE* d) {
    auto* record = static_cast<BYTE*>(buffer);  // bytes 6 and 7 are not touched
    for (const Field& f : kMaintenance)
      for (int i = 0; i < f.width; ++i) record[f.record + i] = d[f.device + (f.number ? f.width - 1 - i : i)];
  });
}

DWORD CDevModel::SetMaintenamceData(void* buffer) {
  if (ClassNumber() != 0) return kDevUnsupported;
  return ExchangeDeviceData(kTypeMaintenance, 0, kMaintenanceLength, buffer, true, [&](BYTE* d) {
    const auto* record = static_cast<const BYTE*>(buffer);  // device bytes 43 to 47 keep what was read
    for (const Field& f : kMaintenance)
      for (int i = 0; i < f.width; ++i) d[f.device + (f.number ? f.width - 1 - i : i)] = record[f.record + i];
  });
}

DWORD CDevModel::GetAutoSeparationData(int kind, void* buffer) {
  const int qualifier = separation_qualifier(kind);
  if (ClassNumber() != 0 || qualifier < 0) return kDevUnsupported;
  return ExchangeDeviceData(kTypeTuning, qualifier, kSeparationLength, buffer, false,
                            [&](BYTE* d) { read_rules(kSeparationRead, d, static_cast<BYTE*>(buffer)); });
}

DWORD CDevModel::SetAutoSeparationData(int kind, void* buffer) {
  const int qualifier = separation_qualifier(kind);
  if (ClassNumber() != 0 || qualifier < 0) return kDevUnsupported;
  return ExchangeDeviceData(kTypeTuning, qualifier, kSeparationLength, buffer, true,
                            [&](BYTE* d) { write_rules(kSeparationWrite, static_cast<const BYTE*>(buffer), d); });
}

DWORD CDevModel::GetAutoBinarizationData(int kind, void* buffer) {
  const int qualifier = binarization_qualifier(kind);
  if (ClassNumber() != 0 || qualifier < 0) return kDevUnsupported;
  return ExchangeDeviceData(kTypeTuning, qualifier, kBinarizationLength, buffer, false,
                            [&](BYTE* d) { read_rules(kBinarizationRead, d, static_cast<BYTE*>(buffer)); });
}

DWORD CDevModel::SetAutoBinarizationData(int kind, void* buffer) {
  const int qualifier = binarization_qualifier(kind);
  if (ClassNumber() != 0 || qualifier < 0) return kDevUnsupported;
  return ExchangeDeviceData(kTypeTuning, qualifier, kBinarizationLength, buffer, true,
                            [&](BYTE* d) { write_rules(kBinarizationWrite, static_cast<const BYTE*>(buffer), d); });
}
