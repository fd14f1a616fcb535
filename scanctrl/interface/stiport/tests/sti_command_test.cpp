// The Still Image transport against a scripted device: the records it hands
// over, the lock around each transfer, and what it makes of the driver's
// answers.

#include "dev_model.h"
#include "sti_command.h"

#include <gtest/gtest.h>

#include <win32/sync.h>
#include <win32/testing.h>

#include <status_words.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A device whose driver answers from a script: per transfer the status to
// store and the byte count to report.
class ScriptedDevice : public IStiDevice {
 public:
  struct Answer {
    DWORD status = 0;
    DWORD bytes = 0;  // what a raw read reports moved
    HRESULT result = S_OK;
    bool held = false;  // an overlapped transfer the driver never answers (a reset ends it)
  };
  struct Seen {
    bool read;
    DWORD count;
    SCN_STI_COMMAND record;
    bool locked;
    std::vector<BYTE> data;  // what the record's data held when it was handed over
  };

  HRESULT LockDevice(DWORD timeout) override {
    calls.push_back("lock " + std::to_string(timeout));
    if (FAILED(lock_result)) return lock_result;
    locked = true;
    return S_OK;
  }
  HRESULT UnLockDevice() override {
    calls.push_back("unlock");
    locked = false;
    return unlock_result;
  }
  HRESULT DeviceReset() override {
    calls.push_back("reset");
    if (held && !deaf) {
      held->Internal = static_cast<UINT_PTR>(static_cast<DWORD>(STI_E_TRANSFER));
      SetEvent(held->hEvent);
      held = nullptr;
    }
    return S_OK;
  }
  HRESULT GetLastErrorInfo(STI_ERROR_INFOW*) override { return S_OK; }
  HRESULT GetStatus(STI_DEVICE_STATUS* s) override {
    calls.push_back("status");
    seen_status = *s;
    s->dwOnlineState = online;
    s->dwHardwareStatusCode = hardware;
    return status_result;
  }
  HRESULT RawReadData(LPVOID buffer, DWORD* bytes, LPVOID overlapped) override {
    calls.push_back("read");
    EXPECT_NE(overlapped, nullptr);  // answered at once all the same
    return Take(buffer, bytes, true, static_cast<OVERLAPPED*>(overlapped));
  }
  HRESULT RawWriteData(LPVOID buffer, DWORD bytes, LPVOID overlapped) override {
    calls.push_back("write");
    EXPECT_NE(overlapped, nullptr);  // answered at once all the same
    return Take(buffer, &bytes, false, static_cast<OVERLAPPED*>(overlapped));
  }
  ULONG Release() override { return 0; }

  HRESULT Take(LPVOID buffer, DWORD* bytes, bool read, OVERLAPPED* overlapped) {
    auto* record = static_cast<SCN_STI_COMMAND*>(buffer);
    BYTE* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(record->qwData));
    seen.push_back({read, *bytes, *record, locked, {}});
    if (data) seen.back().data.assign(data, data + record->dwLength);
    Answer a = script.empty() ? Answer{} : script.front();
    if (!script.empty()) script.pop_front();
    if (a.held && overlapped) {
      held = overlapped;
      held_record = record;
      return STI_E_PENDING;
    }
    if (FAILED(a.result)) return a.result;
    record->dwStatus = a.status;
    if (read) {
      // The driver's data: byte i is i + 1 (modulo 256), as many as it reports.
      for (DWORD i = 0; data && i < std::min(a.bytes, record->dwLength); ++i) data[i] = static_cast<BYTE>(i + 1);
      *bytes = a.bytes;
    }
    return S_OK;
  }

  std::deque<Answer> script;
  OVERLAPPED* held = nullptr;
  SCN_STI_COMMAND* held_record = nullptr;  // the record of the held transfer
  bool deaf = false;  // a reset does not end the held transfer
  std::vector<Seen> seen;
  std::vector<std::string> calls;
  bool locked = false;
  HRESULT lock_result = S_OK, unlock_result = S_OK, status_result = S_OK;
  DWORD online = STI_ONLINESTATE_OPERATIONAL, hardware = 0;
  STI_DEVICE_STATUS seen_status{};
};

TEST(StiTransport, ReadHandsOverTheRecordByARawReadUnderTheLock) {
  ScriptedDevice device;
  CSTICommand command(&device, kStiMaxTransfer);
  std::vector<BYTE> buffer(65536);
  device.script.push_back({0, 65536});
  DWORD got = 7;
  EXPECT_EQ(command.Read(0x00, 0, 65536, buffer.data(), &got), 0u);
  EXPECT_EQ(got, 65536u);
  for (std::size_t i = 0; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], static_cast<BYTE>(i + 1)) << "the driver's data, byte " << i;
  ASSERT_EQ(device.seen.size(), 1u);
  const auto& s = device.seen[0];
  EXPECT_TRUE(s.read);
  EXPECT_TRUE(s.locked);
  EXPECT_EQ(s.count, 65536u) << "the byte count is the data length";
  BYTE raw[sizeof(SCN_STI_COMMAND)];
  std::memcpy(raw, &s.record, sizeof raw);
  EXPECT_EQ(raw[0], 0x28);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[2], 0x00);
  EXPECT_EQ(raw[3], 0);
  EXPECT_EQ(s.record.dwParameter, 0u);
  // The data goes through the transport's own copy, which a transfer the
  // driver never lets go of keeps (the caller's buffer is not its).
  EXPECT_NE(s.record.qwData, 0u);
  EXPECT_NE(s.record.qwData, reinterpret_cast<std::uintptr_t>(buffer.data()));
  EXPECT_EQ(s.record.dwLength, 65536u);
  EXPECT_EQ(s.record.dwStatus, 0u);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"lock 30000", "read", "unlock"}));

  // A short read: the bytes the driver reports, nothing beyond them.
  std::fill(buffer.begin(), buffer.end(), BYTE{0xEE});
  device.script.push_back({status::kEndOfData, 1000});
  EXPECT_EQ(command.Read(0x00, 0, 65536, buffer.data(), &got), status::kEndOfData);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(buffer[999], static_cast<BYTE>(1000));
  EXPECT_EQ(buffer[1000], 0xEE) << "nothing past what the driver reports";
}

TEST(StiTransport, RecordsOfEveryCommand) {
  ScriptedDevice device;
  CSTICommand command(&device, kStiMaxTransfer);
  BYTE data[64] = {};
  for (int i = 0; i < 64; ++i) data[i] = static_cast<BYTE>(0x40 + i);
  struct Case {
    const char* name;
    std::function<DWORD()> call;
    BYTE op, wait, code;
    DWORD parameter, length;
    bool read, has_data;
  };
  DWORD n = 0;
  const Case cases[] = {
      {"test unit ready", [&] { return command.TestUnitReady(); }, 0x00, 0, 0, 0, 0, true, false},
      {"inquiry", [&] { return command.Inquiry(1, 0xC0, 16, data); }, 0x12, 0, 0xC0, 1, 16, true, true},
      {"request sense", [&] { return command.RequestSense(18, data); }, 0x03, 0, 0, 0, 18, true, true},
      {"mode select", [&] { return command.ModeSelect(12, data); }, 0x15, 0, 0, 0, 12, false, true},
      {"mode sense", [&] { return command.ModeSense(0x3E, 12, data); }, 0x1A, 0, 0x3E, 0, 12, true, true},
      {"reserve", [&] { return command.ReserveUnit(); }, 0x16, 0, 0, 0, 0, false, false},
      {"release", [&] { return command.ReleaseUnit(); }, 0x17, 0, 0, 0, 0, false, false},
      {"scan", [&] { return command.Scan(1, data); }, 0x1B, 0, 0, 0, 1, false, true},
      {"receive diagnostic", [&] { return command.ReceiveDiagnostic(8, data); }, 0x1C, 0, 0, 0, 8, true, true},
      {"send diagnostic", [&] { return command.SendDiagnostic(8, data); }, 0x1D, 0, 0, 0, 8, false, true},
      {"set window", [&] { return command.SetWindow(40, data); }, 0x24, 0, 0, 0, 40, false, true},
      {"get window", [&] { return command.GetWindow(1, 40, data); }, 0x25, 0, 0, 1, 40, true, true},
      {"send", [&] { return command.Send(0x93, 0x81, 24, data); }, 0x2A, 0, 0x93, 0x81, 24, false, true},
      {"read", [&] { return command.Read(0x85, 2, 48, data, &n); }, 0x28, 0, 0x85, 2, 48, true, true},
      {"object position", [&] { return command.ObjectPosition(1, 0); }, 0x31, 0, 1, 0, 0, false, false},
      {"buffer status", [&] { return command.GetDataBufferStatus(12, data); }, 0x34, 0, 0, 0, 12, true, true},
      {"last sense", [&] { return command.ReadLastSense(reinterpret_cast<SCN_IFC_LASTSENSE*>(data)); }, 0xF0, 0, 0,
       0, 8, true, true},
  };
  for (const Case& c : cases) {
    device.seen.clear();
    EXPECT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(device.seen.size(), 1u) << c.name;
    const auto& s = device.seen[0];
    EXPECT_EQ(s.read, c.read) << c.name;
    EXPECT_EQ(s.record.bOperation, c.op) << c.name;
    EXPECT_EQ(s.record.bWait, c.wait) << c.name;
    EXPECT_EQ(s.record.bCode, c.code) << c.name;
    EXPECT_EQ(s.record.bZero, 0) << c.name;
    EXPECT_EQ(s.record.dwParameter, c.parameter) << c.name;
    EXPECT_EQ(s.record.dwLength, c.length) << c.name;
    EXPECT_EQ(s.record.qwData != 0, c.has_data) << c.name;
    if (c.has_data && !c.read) {
      EXPECT_TRUE(s.data == std::vector<BYTE>(data, data + c.length)) << c.name << ": the data sent";
    }
    EXPECT_EQ(s.count, c.length) << c.name;
  }
}

TEST(StiTransport, WaitModeReadRunsOnUntilTheDriverCompletes) {
  ScriptedDevice device;
  CSTICommand command(&device, kStiMaxTransfer);
  command.SetWaitMode(TRUE);
  std::vector<BYTE> buffer(4096);
  device.script.push_back({0x8FF2, 4096});
  DWORD got = 99;
  EXPECT_EQ(command.Read(0, 0, 4096, buffer.data(), &got), 0x8FF2u);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(command.WaitMode());
  EXPECT_EQ(device.seen.back().record.bWait, 1);
  device.script.push_back({0x8005, 1000});
  EXPECT_EQ(command.Read(0, 0, 4096, buffer.data(), &got), 0x8005u);
  EXPECT_EQ(got, 1000u);
  EXPECT_FALSE(command.WaitMode());
  EXPECT_EQ(device.seen.back().record.bWait, 1);
  // Outside wait mode the flag is 0; answers other than 0, 0x8002 and 0x8005
  // report no bytes.
  device.script.push_back({0x83A0, 500});
  EXPECT_EQ(command.Read(0, 0, 4096, buffer.data(), &got), 0x83A0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(device.seen.back().record.bWait, 0);
  device.script.push_back({0x8002, 700});
  EXPECT_EQ(command.Read(0, 0, 4096, buffer.data(), &got), 0x8002u);
  EXPECT_EQ(got, 700u);

  // OBJECT POSITION likewise keeps the wait mode only while it runs on.
  command.SetWaitMode(TRUE);
  device.script.push_back({0x8FF2, 0});
  EXPECT_EQ(command.ObjectPosition(1, 0), 0x8FF2u);
  EXPECT_TRUE(command.WaitMode());
  EXPECT_EQ(device.seen.back().record.bWait, 1);
  device.script.push_back({0, 0});
  EXPECT_EQ(command.ObjectPosition(1, 0), 0u);
  EXPECT_FALSE(command.WaitMode());
}

TEST(StiTransport, TransferFailures) {
  struct Case {
    const char* name;
    HRESULT lock, transfer, unlock;
    DWORD reported;  // bytes the read reports
    DWORD expected;
    std::vector<std::string> calls;
    bool held = false;
    const char* device_wait = "";
  };
  const Case cases[] = {
      {"lock time-out", STI_E_LOCKED, S_OK, S_OK, 10, 0x2709, {"lock 30000"}},
      // A transfer the driver does not answer within the transport's wait
      // (the device wait the program set, when shorter) is ended by a reset.
      {"never answered", S_OK, S_OK, S_OK, 10, 0x2709, {"lock 30000", "read", "reset", "unlock"}, true},
      {"never answered, device wait 2 s", S_OK, S_OK, S_OK, 10, 0x2709, {"lock 2000", "read", "reset", "unlock"},
       true, "2000"},
      {"device wait longer than 30 s", S_OK, S_OK, S_OK, 10, 0, {"lock 30000", "read", "unlock"}, false, "45000"},
      {"raw read fails", S_OK, E_FAIL, S_OK, 10, 0x2709, {"lock 30000", "read", "unlock"}},
      {"unlock fails", S_OK, S_OK, E_FAIL, 10, 0x2709, {"lock 30000", "read", "unlock"}},
      {"more bytes than asked for", S_OK, S_OK, S_OK, 11, 0x2709, {"lock 30000", "read", "unlock"}},
      {"all well", S_OK, S_OK, S_OK, 10, 0, {"lock 30000", "read", "unlock"}},
  };
  for (const Case& c : cases) {
    w32test::UseManualClock(1000, /*auto_advance=*/true);
    w32test::SetSetting("device_wait_ms", c.device_wait);
    ScriptedDevice device;
    device.lock_result = c.lock;
    device.unlock_result = c.unlock;
    device.script.push_back({0, c.reported, c.transfer, c.held});
    CSTICommand command(&device, kStiMaxTransfer, "sti 0009");
    BYTE buffer[10];
    DWORD got = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(command.Read(0x86, 0, sizeof buffer, buffer, &got), c.expected) << c.name;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expected ? 0u : 10u) << c.name;
    EXPECT_EQ(device.calls, c.calls) << c.name;
    EXPECT_EQ(device.held, nullptr) << c.name << ": no transfer left running";
    const std::string waited = *c.device_wait ? c.device_wait : "30000";
    EXPECT_EQ(said, c.held ? "[sti] the scanner (sti 0009) did not answer READ (28 00 86 00 00 00 00 00) within " +
                                 waited + " ms; it was ended\n"
                           : "")
        << c.name;
    if (c.held) {
      EXPECT_EQ(w32test::ClockNow(), 1000u + std::stoul(waited)) << c.name << ": waited on the platform clock";
    }
  }
  w32test::UseRealClock();
  w32test::ResetSettings();
}

// A driver that keeps the transfer even after the reset that ends it: the
// transport waits one more device wait, says so and gives the transfer up
// (0x2709) rather than wait for ever. What the driver was handed stays
// alive: when it lets go at last and writes its answer there, the caller's
// buffer is not touched, and the next command runs.
TEST(StiTransport, ATransferTheDriverKeepsAfterTheResetIsGivenUp) {
  w32test::UseManualClock(1000, /*auto_advance=*/true);
  w32test::SetSetting("device_wait_ms", "2000");
  ScriptedDevice device;
  device.deaf = true;
  device.script.push_back({0, 10, S_OK, true});
  CSTICommand command(&device, kStiMaxTransfer, "sti 0009");
  BYTE buffer[10];
  std::fill(std::begin(buffer), std::end(buffer), BYTE{0xEE});
  DWORD got = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(command.Read(0x86, 0, sizeof buffer, buffer, &got), kStiTransferFailed);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(said,
            "[sti] the scanner (sti 0009) did not answer READ (28 00 86 00 00 00 00 00) within 2000 ms; it was ended\n"
            "[sti] the scanner (sti 0009) did not end READ (28 00 86 00 00 00 00 00) within 2000 ms of its reset; "
            "the transfer was given up\n");
  EXPECT_EQ(w32test::ClockNow(), 5000u) << "the device wait, and one more after the reset";
  EXPECT_EQ(device.calls, (std::vector<std::string>{"lock 2000", "read", "reset", "unlock"}));

  // The driver lets go at last, writing its answer into what it holds.
  ASSERT_NE(device.held, nullptr);
  ASSERT_NE(device.held_record, nullptr);
  BYTE* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(device.held_record->qwData));
  ASSERT_NE(data, nullptr);
  std::memset(data, 0x55, device.held_record->dwLength);
  device.held_record->dwStatus = status::kEndOfData;
  device.held->Internal = static_cast<UINT_PTR>(static_cast<DWORD>(S_OK));
  device.held->InternalHigh = 10;
  EXPECT_TRUE(SetEvent(device.held->hEvent));
  device.held = nullptr;
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](BYTE b) { return b == 0xEE; }))
      << "the caller's buffer is not the one the driver held";

  device.calls.clear();
  device.script.push_back({0, 10});
  EXPECT_EQ(command.Read(0x86, 0, sizeof buffer, buffer, &got), 0u) << "the next command";
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(buffer[9], 10);
  EXPECT_EQ(device.calls, (std::vector<std::string>{"lock 2000", "read", "unlock"}));
  w32test::UseRealClock();
  w32test::ResetSettings();
}

TEST(StiTransport, UnitStatusFromTheServiceStatus) {
  struct Case {
    DWORD online, hardware;
    HRESULT result;
    DWORD expected;
  };
  const Case cases[] = {
      {STI_ONLINESTATE_ERROR, 0x8041, S_OK, 0x8041},
      {STI_ONLINESTATE_OPERATIONAL, 0x8041, S_OK, 0},
      {STI_ONLINESTATE_ERROR, 0x8041, E_FAIL, 0x2709},
  };
  for (const Case& c : cases) {
    ScriptedDevice device;
    device.online = c.online;
    device.hardware = c.hardware;
    device.status_result = c.result;
    CSTICommand command(&device, kStiMaxTransfer);
    EXPECT_EQ(command.UnitStatus(), c.expected);
    EXPECT_EQ(device.seen_status.dwSize, 24u);
    EXPECT_EQ(device.seen_status.StatusMask, STI_DEVSTATUS_ONLINE_STATE);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"lock 30000", "status", "unlock"}));
  }
}

// The device classes over this transport: the paper size code read of family
// 4 is 9 bytes long (18 for family 2), and a read that cannot hold one line
// answers 0x2701.
TEST(StiTransport, DeviceClassDifferences) {
  for (int family : {2, 4}) {
    auto owned = std::make_unique<ScriptedDevice>();
    ScriptedDevice& device = *owned;
    DEV_IDENTITY identity{};
    std::unique_ptr<CDevModel> model(
        CreateDevModel(family, identity, std::make_unique<CSTICommand>(&device, kStiMaxTransfer)));
    ASSERT_TRUE(model);
    device.script.push_back({0, family == 4 ? 9u : 18u});
    model->GetPaperSize(0, nullptr);
    ASSERT_FALSE(device.seen.empty());
    EXPECT_EQ(device.seen.back().record.bOperation, 0x28);
    EXPECT_EQ(device.seen.back().record.bCode, 0x81);
    EXPECT_EQ(device.seen.back().record.dwLength, family == 4 ? 9u : 18u) << family;
    BYTE buffer[100];
    DWORD got = 0;
    const std::size_t before = device.seen.size();
    EXPECT_EQ(model->GetImage(100, buffer, &got, 200), 0x2701u);
    EXPECT_EQ(device.seen.size(), before) << "nothing is read";
  }
}

}  // namespace
