/*
 * Exercises the emulated SCSI bus from the initiator's side. Each test parses a configuration text
 * into a bus, sends raw command blocks through `run` or its own `Command`, and checks status,
 * sense bytes, data and the command log. Tests of held commands run the command on a second thread
 * and first wait until the bus reports it held, because releasing, aborting or adding paper sooner
 * would race with its arrival. Faults, paper and power-on state live in the bus and carry over
 * between commands, so the order inside a test matters.
 */
#include <gtest/gtest.h>

#include "emuscsi/bus.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

using emuscsi::Bus;
using emuscsi::Bytes;
using emuscsi::Command;
using emuscsi::Reply;

// One device at adapter 0, target 2, the target `run` defaults to. The device section stands last,
// so a test can append further device keys to this text.
constexpr char kOneScanner[] = R"(
[adapter 0]
targets = 8
max_transfer = 32768
[device 0:2]
product = KSD-1100
revision = 2.1
paper = no
)";

// Reports a parse failure with EXPECT because ASSERT_* works only in functions returning void. The
// caller then receives the null pointer along with a recorded failure.
std::shared_ptr<Bus> bus_of(const char* text) {
  std::string error;
  auto bus = Bus::Parse(text, &error);
  EXPECT_TRUE(bus) << error;
  return bus;
}

// `in` is the room offered for the answer, not the length the device must send. The empty stop
// token can never request a stop, so a command held through this helper has to be ended from the
// bus side.
Reply run(Bus& bus, Bytes cdb, std::uint32_t in = 0, Bytes out = {}, int target = 2) {
  Command c;
  c.target = target;
  c.cdb = std::move(cdb);
  c.data_in_length = in;
  c.data_out = std::move(out);
  return bus.Execute(c, {});
}

// Needs `from + n` to lie within `b`; nothing is checked here, so callers assert the size of the
// answer first.
std::string text(const Bytes& b, std::size_t from, std::size_t n) {
  return std::string(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST(EmulatedBus, ConfigurationErrorsNameTheLine) {
  // The texts start directly with their first section or key, without the leading newline of the
  // raw strings, so the line numbers in the messages count from 1. Messages are matched as
  // substrings, which leaves the rest of the wording free.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[device 0]\n", "line 1: device address"},
      {"[device 0:1]\n[device 0:1]\n", "line 2: two devices"},
      {"[adapter 0]\ntargets = 40\n", "line 2: targets"},
      {"[device 0:1]\ncolour = red\n", "line 2: unknown device key"},
      {"type = 6\n", "line 1: key outside a section"},
      {"[device 0:1]\nfault = 28 check 5 24\n", "line 2: fault: check needs"},
      {"[device 0:1]\nfault = 28 explode\n", "line 2: fault: unknown action"},
      {"[device 0:1]\nvpd_c0 = 0g\n", "line 2: vpd_c0 must be hex"},
      {"[adapter 0]\ntargets = 4\n[device 0:6]\n", "lies beyond"},
      {"[bus\n", "line 1: section header"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Bus::Parse(c.text, &error), nullptr) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(EmulatedBus, AdaptersAndDeviceTypes) {
  auto bus = bus_of(R"(
[adapter 2]
max_transfer = 4096
[device 0:1]
type = 3
[device 2:5]
product = KSD-2200
)");
  // The highest section is adapter 2, so the count is 3: adapters 0, 1 and 2.
  ASSERT_EQ(bus->AdapterCount(), 3) << "adapters below the highest one exist with defaults";
  EXPECT_EQ(bus->Adapter(1).max_transfer, 65536u);
  EXPECT_EQ(bus->Adapter(2).max_transfer, 4096u);
  EXPECT_EQ(bus->Adapter(2).targets, 8);
  EXPECT_EQ(bus->DeviceType(0, 1, 0), 3);
  // This device gives no type, so 6 is the default; the one at 0:1 overrides it with 3.
  EXPECT_EQ(bus->DeviceType(2, 5, 0), 6);
  EXPECT_EQ(bus->DeviceType(2, 5, 1), std::nullopt);
  EXPECT_EQ(bus->DeviceType(1, 0, 0), std::nullopt);
  Command c;
  // Adapter 1 exists only because adapter 2 does and has no devices, so the command ends as
  // `no_device` instead of with a SCSI status.
  c.adapter = 1;
  c.cdb = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bus->Execute(c, {}).kind, Reply::Kind::no_device);
}

TEST(EmulatedBus, StandardInquiryFromTheConfiguration) {
  auto bus = bus_of(kOneScanner);
  Reply r = run(*bus, {0x12, 0, 0, 0, 36, 0}, 36);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.data_in.size(), 36u);
  EXPECT_EQ(r.data_in[0], 0x06);
  // The additional length counts the bytes after byte 4: 36 - 5 = 31.
  EXPECT_EQ(r.data_in[4], 31);
  // Text fields have fixed widths of 8, 16 and 4 and are padded with blanks, so "2.1" comes back
  // as "2.1 ".
  EXPECT_EQ(text(r.data_in, 8, 8), "KESTO   ");
  EXPECT_EQ(text(r.data_in, 16, 16), "KSD-1100        ");
  EXPECT_EQ(text(r.data_in, 32, 4), "2.1 ");
  // The answer is cut to the room the initiator gave.
  EXPECT_EQ(run(*bus, {0x12, 0, 0, 0, 36, 0}, 20).data_in.size(), 20u);

  // Two ways to shorten the answer: `inquiry_length` cuts the generated one, while `inquiry`
  // replaces it byte for byte.
  auto short_one = bus_of("[device 0:2]\ninquiry_length = 5\n");
  EXPECT_EQ(run(*short_one, {0x12, 0, 0, 0, 36, 0}, 36).data_in.size(), 5u);
  auto raw = bus_of("[device 0:2]\ninquiry = 06 00 02\n");
  EXPECT_EQ(run(*raw, {0x12, 0, 0, 0, 36, 0}, 36).data_in, (Bytes{6, 0, 2}));
}

TEST(EmulatedBus, VitalProductDataPages) {
  // Hex may be written with or without blanks between the bytes.
  auto bus = bus_of("[device 0:2]\nvpd_c0 = 00 C0 00 02 11 22\nvpd_f0 = 00F0000100\n");
  Reply list = run(*bus, {0x12, 1, 0x00, 0, 255, 0}, 255);
  // Type 6, page 00, length 2, then the two configured pages. Page 00 does not list itself.
  EXPECT_EQ(list.data_in, (Bytes{6, 0, 0, 2, 0xC0, 0xF0}));
  // A configured page is returned verbatim: its first byte stays 0 although the device type is 6.
  EXPECT_EQ(run(*bus, {0x12, 1, 0xC0, 0, 16, 0}, 16).data_in, (Bytes{0, 0xC0, 0, 2, 0x11, 0x22}));
  Reply missing = run(*bus, {0x12, 1, 0xC1, 0, 16, 0}, 16);
  ASSERT_EQ(missing.status, 2);
  // Sense key 5 with code 24 is ILLEGAL REQUEST, invalid field in the command block: INQUIRY is
  // supported, the page is not.
  EXPECT_EQ(missing.sense[2], 0x05);
  EXPECT_EQ(missing.sense[12], 0x24);
}

TEST(EmulatedBus, PowerOnResetIsReportedOnceAndRequestSenseClearsIt) {
  auto bus = bus_of(kOneScanner);
  // INQUIRY is answered without reporting it.
  EXPECT_EQ(run(*bus, {0x12, 0, 0, 0, 36, 0}, 36).status, 0);
  Reply first = run(*bus, {0, 0, 0, 0, 0, 0});
  ASSERT_EQ(first.status, 2);
  EXPECT_EQ(first.sense[0], 0x70);
  // Key 6 with code 29/00 is UNIT ATTENTION for a power-on or reset.
  EXPECT_EQ(first.sense[2], 0x06);
  EXPECT_EQ(first.sense[12], 0x29);
  EXPECT_EQ(first.sense[13], 0x00);
  // REQUEST SENSE after the CHECK CONDITION hands the same sense over once.
  Reply sense = run(*bus, {0x03, 0, 0, 0, 18, 0}, 18);
  ASSERT_EQ(sense.status, 0);
  EXPECT_EQ(sense.data_in[2], 0x06);
  EXPECT_EQ(sense.data_in[12], 0x29);
  // The sense was consumed by the previous REQUEST SENSE, so this one reports key 0, no sense.
  EXPECT_EQ(run(*bus, {0x03, 0, 0, 0, 18, 0}, 18).data_in[2], 0x00);
  EXPECT_EQ(run(*bus, {0, 0, 0, 0, 0, 0}).status, 0);

  // REQUEST SENSE as the first command takes the power-on reset away.
  bus->PowerCycle(0, 2);
  EXPECT_EQ(run(*bus, {0x03, 0, 0, 0, 18, 0}, 18).data_in[12], 0x29);
  EXPECT_EQ(run(*bus, {0, 0, 0, 0, 0, 0}).status, 0);
}

TEST(EmulatedBus, FaultsMatchCountAndShapeTheAnswer) {
  // Without `power_on_reset = no` the first READ would fail with the unit attention instead of
  // passing.
  auto bus = bus_of("[device 0:2]\npower_on_reset = no\n");
  std::string error;
  // `after 1` lets the first READ through, `times 2` spoils the next two, and the fourth passes
  // again. Data and CHECK CONDITION come in the same reply.
  ASSERT_TRUE(bus->InjectFault(0, 2, "28 after 1 times 2 check 0 00 05 info 300 data 700", &error)) << error;
  ASSERT_TRUE(bus->InjectFault(0, 2, "00 status 08"));
  ASSERT_TRUE(bus->InjectFault(0, 2, "16 bus parity"));
  ASSERT_TRUE(bus->InjectFault(0, 2, "03 check 3 3a 00 sense_length 40"));
  // The part after the slash narrows the fault to one INQUIRY page, here C0.
  ASSERT_TRUE(bus->InjectFault(0, 2, "12/c0 short 3"));
  EXPECT_FALSE(bus->InjectFault(0, 3, "00 never", &error));
  EXPECT_NE(error.find("no device"), std::string::npos);

  const Bytes read{0x28, 0, 0x86, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(run(*bus, read, 1).status, 0) << "the first READ passes";
  for (int i = 0; i < 2; ++i) {
    // Room for 1000 bytes, so the 700 come from the fault and not from a cut at the initiator's
    // limit.
    Reply r = run(*bus, read, 1000);
    ASSERT_EQ(r.status, 2);
    EXPECT_EQ(r.data_in.size(), 700u);
    // The filler counts up modulo 256, so byte 699 is 699 - 512 = 187.
    EXPECT_EQ(r.data_in[699], 699 % 256);
    EXPECT_EQ(r.sense[0], 0xF0) << "information field valid";
    // The information field is big-endian: 300 = 1 * 256 + 44, hence 00 00 01 2C. The valid bit
    // turns 0x70 into 0xF0 in byte 0.
    EXPECT_EQ((Bytes{r.sense[3], r.sense[4], r.sense[5], r.sense[6]}), (Bytes{0, 0, 1, 0x2C}));
    EXPECT_EQ(r.sense[13], 0x05);
  }
  EXPECT_EQ(run(*bus, read, 1).status, 0) << "times 2 is used up";

  EXPECT_EQ(run(*bus, {0, 0, 0, 0, 0, 0}).status, 0x08);
  EXPECT_EQ(run(*bus, {0x16, 0, 0, 0, 0, 0}).fault, emuscsi::BusFault::parity);
  Reply sense = run(*bus, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(sense.sense.size(), 40u);
  // Additional sense length counts the bytes after byte 7: 40 - 8 = 32.
  EXPECT_EQ(sense.sense[7], 32);
  Reply identity = run(*bus, {0x12, 1, 0xC0, 0, 16, 0}, 16);
  EXPECT_EQ(identity.status, 0);
  EXPECT_EQ(identity.data_in, (Bytes{0x06, 0xC0, 0x00})) << "the identity page, cut to 3 bytes";
}

TEST(EmulatedBus, PendingCommandWaitsForTheTestAndNeverOneForItsAbortAndAStuckOneForTheTestAlone) {
  auto bus = bus_of("[device 0:2]\npower_on_reset = no\nfault = 31 pending\nfault = 00 never\n");
  // `launch::async` is required: a deferred task would start only in `get()`, and `AwaitHeld`
  // below would wait for a command nobody had sent.
  auto pending = std::async(std::launch::async, [&] { return run(*bus, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}); });
  bus->AwaitHeld(1);
  EXPECT_EQ(bus->HeldCount(), 1u);
  EXPECT_EQ(bus->ReleaseHeld(), 1u);
  Reply released = pending.get();
  EXPECT_EQ(released.kind, Reply::Kind::done);
  EXPECT_EQ(released.status, 0);

  // TEST UNIT READY on a thread of its own, with a stop.
  auto unit_ready = [&](std::stop_source& stop) {
    // The token is captured by value, so the task keeps its own handle to the stop state.
    return std::async(std::launch::async, [&bus, token = stop.get_token()] {
      Command c;
      c.target = 2;
      c.cdb = {0, 0, 0, 0, 0, 0};
      return bus->Execute(c, token);
    });
  };
  std::stop_source stop;
  auto never = unit_ready(stop);
  bus->AwaitHeld(1);
  EXPECT_EQ(bus->ReleaseHeld(), 0u) << "release does not end a command that never completes";
  stop.request_stop();
  EXPECT_EQ(never.get().kind, Reply::Kind::cancelled);
  EXPECT_EQ(bus->HeldCount(), 0u);

  // A stuck command ignores its abort; only the release ends it, and it then
  // runs as usual.
  ASSERT_TRUE(bus->InjectFault(0, 2, "00 stuck"));
  std::stop_source abort;
  auto stuck = unit_ready(abort);
  bus->AwaitHeld(1);
  abort.request_stop();
  // A zero wait only polls: `timeout` means the task has not finished. The held count below
  // confirms that the bus still has it.
  EXPECT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still held after its abort";
  EXPECT_EQ(bus->HeldCount(), 1u);
  EXPECT_EQ(bus->ReleaseHeld(), 1u);
  Reply ran = stuck.get();
  EXPECT_EQ(ran.kind, Reply::Kind::done);
  EXPECT_EQ(ran.status, 0);
}

// The same load is sent twice with no paper: first it fails at once with 3A, medium not present,
// then, with the wait mode on, it is held.
TEST(EmulatedBus, WaitModeHoldsALoadUntilPaperArrives) {
  auto bus = bus_of("[device 0:2]\npower_on_reset = no\npaper = no\n");
  const Bytes load{0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  Reply empty = run(*bus, load);
  ASSERT_EQ(empty.status, 2);
  EXPECT_EQ(empty.sense[12], 0x3A);
  // A 4-byte header, then page 2B with length 6 and its 6 bytes: 4 + 2 + 6 = 12, the length given
  // in the command block. The 1 switches the wait mode on.
  Bytes page{0, 0, 0, 0, 0x2B, 6, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(run(*bus, {0x15, 0x10, 0, 0, 12, 0}, 0, page).status, 0);
  auto waiting = std::async(std::launch::async, [&] { return run(*bus, load); });
  bus->AwaitHeld(1);
  // Paper alone completes the load; no `ReleaseHeld` is needed.
  bus->SetPaper(0, 2, true);
  EXPECT_EQ(waiting.get().status, 0);
}

// What the initiator may run on its own thread: every command the device
// answers at once, and none that a fault or the wait mode could hold; one it
// is refused is neither run, counted nor logged.
TEST(EmulatedBus, ExecuteUnlessHeldRunsOnlyWhatIsAnsweredAtOnce) {
  // `after 1` makes the count observable: if a refused command used up a match, the later steps
  // would see a different fault state.
  auto bus = bus_of("[device 0:2]\npower_on_reset = no\npaper = no\nfault = 31 after 1 pending\n");
  auto command = [](Bytes cdb) {
    Command c;
    c.target = 2;
    c.cdb = std::move(cdb);
    return c;
  };
  const Bytes load{0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  std::optional<Reply> first = bus->ExecuteUnlessHeld(command(load), {});
  ASSERT_TRUE(first) << "the fault lets the first load pass";
  EXPECT_EQ(first->sense.at(12), 0x3A) << "no paper, and no wait mode yet";
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(bus->ExecuteUnlessHeld(command(load), {})) << "the fault would hold it";
  EXPECT_EQ(bus->Log().size(), 1u);

  // The held load still finds its fault where it was.
  auto held = std::async(std::launch::async, [&] { return bus->Execute(command(load), {}); });
  bus->AwaitHeld(1);
  bus->ReleaseHeld();
  // Waits for the load to finish before the mode changes, so the two commands cannot overlap.
  held.get();

  Bytes page{0, 0, 0, 0, 0x2B, 6, 1, 0, 0, 0, 0, 0};
  Command wait = command({0x15, 0x10, 0, 0, 12, 0});
  wait.data_out = page;
  ASSERT_TRUE(bus->ExecuteUnlessHeld(wait, {}));
  const Bytes scan{0x1B, 0, 0, 0, 0, 0};
  EXPECT_FALSE(bus->ExecuteUnlessHeld(command(scan), {})) << "waits for a sheet";
  bus->SetPaper(0, 2, true);
  EXPECT_TRUE(bus->ExecuteUnlessHeld(command(scan), {}));

  // Four bytes more than the 36 offered, filled with CC, so a write past the room would show at
  // index 36.
  Bytes room(40, 0xCC);
  Command inquiry = command({0x12, 0, 0, 0, 36, 0});
  inquiry.data_in_length = 36;
  inquiry.data_in_buffer = room.data();
  bus->KeepLogData(true);
  std::optional<Reply> r = bus->ExecuteUnlessHeld(inquiry, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->data_in.empty()) << "the answer went into the buffer";
  EXPECT_EQ(r->data_in_written, 36u);
  EXPECT_EQ(room[36], 0xCC) << "nothing beyond the room";
  EXPECT_EQ(run(*bus, {0x12, 0, 0, 0, 36, 0}, 36).data_in, Bytes(room.begin(), room.begin() + 36));
  // The plain INQUIRY just above is the newest entry, so the buffered one is second from the end.
  // Its data is logged although the reply's own `data_in` is empty.
  const emuscsi::LogEntry logged = bus->Log().rbegin()[1];
  EXPECT_EQ(logged.data_in_size, 36u);
  EXPECT_EQ(logged.data_in, Bytes(room.begin(), room.begin() + 36));
}

TEST(EmulatedBus, ReservationAndImprinterText) {
  auto bus = bus_of("[device 0:2]\npower_on_reset = no\n");
  EXPECT_EQ(run(*bus, {0x16, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_TRUE(bus->Reserved(0, 2));
  EXPECT_EQ(run(*bus, {0x17, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_FALSE(bus->Reserved(0, 2));
  Bytes text{'A', 'B', 'C'};
  EXPECT_EQ(run(*bus, {0x2A, 0, 0x80, 0, 0, 0, 0, 0, 3, 0}, 0, text).status, 0);
  // Three characters were written and 19 are read back: the remainder is filled with 16 blanks.
  EXPECT_EQ(run(*bus, {0x28, 0, 0x80, 0, 0, 0, 0, 0, 19, 0}, 19).data_in,
            (Bytes{'A', 'B', 'C', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}))
      << "a field of 19 characters";
  Bytes too_long(20, 'X');
  // One character over the field's 19 is refused with 26, invalid field in the parameter list.
  EXPECT_EQ(run(*bus, {0x2A, 0, 0x80, 0, 0, 0, 0, 0, 20, 0}, 0, too_long).sense[12], 0x26);

  Reply unknown = run(*bus, {0xE0, 0, 0, 0, 0, 0});
  EXPECT_EQ(unknown.sense[12], 0x20);
  Command lun1;
  lun1.target = 2;
  lun1.lun = 1;
  // The older command block form carries the LUN in the top three bits of byte 1: 1 << 5 = 0x20,
  // matching the `lun` field.
  lun1.cdb = {0, 0x20, 0, 0, 0, 0};
  EXPECT_EQ(bus->Execute(lun1, {}).sense[12], 0x25);
}

TEST(EmulatedBus, LogsEveryCommandAndWritesTheLogFile) {
  // A writable array, because `mkdtemp` replaces the X characters in place.
  char dir[] = "/tmp/emuscsiXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string conf = std::string(dir) + "/bus.conf";
  std::string log = std::string(dir) + "/commands.log";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // `OpenBus` reads it.
  std::ofstream(conf) << "[bus]\nlog = " << log << "\n[device 0:2]\n";
  auto bus = emuscsi::OpenBus(conf);
  ASSERT_TRUE(bus);
  EXPECT_EQ(emuscsi::OpenBus(conf), bus) << "one bus per file in a process";
  bus->KeepLogData(true);
  run(*bus, {0, 0, 0, 0, 0, 0});
  run(*bus, {0x15, 0x10, 0, 0, 4, 0}, 0, {0, 0, 0, 0});
  auto entries = bus->Log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].cdb, (Bytes{0x15, 0x10, 0, 0, 4, 0}));
  EXPECT_EQ(entries[1].data_out, (Bytes{0, 0, 0, 0}));
  // Read while the bus is still open, so each line has to reach the file without waiting for the
  // bus to close.
  std::ifstream in(log);
  std::string line1, line2;
  std::getline(in, line1);
  std::getline(in, line2);
  EXPECT_EQ(line1, "0:2:0 cdb 00 00 00 00 00 00");
  EXPECT_EQ(line2, "0:2:0 cdb 15 10 00 00 04 00 out 00 00 00 00");
  emuscsi::CloseAllBuses();
  std::string error;
  EXPECT_EQ(emuscsi::OpenBus(std::string(dir) + "/missing.conf", &error), nullptr);
  EXPECT_NE(error.find("cannot read"), std::string::npos);
  std::remove(conf.c_str());
  std::remove(log.c_str());
  // `rmdir` removes only an empty directory, so both files have to go first.
  rmdir(dir);
}

// By default the log keeps command blocks and sizes but no data, and only the
// newest entries: a long run of scans holds no page in it. Data is kept only
// from the moment a test asks for it.
TEST(EmulatedBus, LogKeepsBlocksAndSizesBoundedAndDataOnlyWhenAsked) {
  auto bus = bus_of(kOneScanner);
  run(*bus, {0x12, 0, 0, 0, 36, 0}, 36);
  run(*bus, {0x15, 0x10, 0, 0, 4, 0}, 0, {0, 0, 0, 0});
  auto log = bus->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].cdb, (Bytes{0x12, 0, 0, 0, 36, 0}));
  EXPECT_EQ(log[0].data_in_length, 36u);
  EXPECT_EQ(log[0].data_in_size, 36u);
  EXPECT_TRUE(log[0].data_in.empty());
  EXPECT_EQ(log[1].data_out_size, 4u);
  EXPECT_TRUE(log[1].data_out.empty());

  bus->KeepLogData(true);
  run(*bus, {0x12, 0, 0, 0, 36, 0}, 36);
  log = bus->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].data_in.size(), 36u);
  bus->KeepLogData(false);

  // The last byte of each block carries the low 8 bits of its index, which identifies the newest
  // entry afterwards. With the 3 earlier commands, 13 entries have to give way.
  for (std::size_t i = 0; i < Bus::kLogLimit + 10; ++i) run(*bus, {0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)});
  log = bus->Log();
  ASSERT_EQ(log.size(), Bus::kLogLimit);
  EXPECT_EQ(log.back().cdb[5], static_cast<std::uint8_t>(Bus::kLogLimit + 9)) << "the newest entries stay";
  EXPECT_TRUE(log.back().answered) << "the answer joins its entry after older ones gave way";
}

// A listed stack is what the feeder holds; "paper = endless" keeps the endless
// supply even where a configuration lists sheets.
TEST(EmulatedBus, StackOrEndlessPaper) {
  // Removes the 10 characters of "paper = no", leaving an empty line, so the keys appended below
  // decide the paper supply alone.
  const std::string base = std::string(kOneScanner).replace(std::string(kOneScanner).find("paper = no"), 10, "");
  EXPECT_EQ(bus_of((base + "sheet = A4\nsheet = letter\n").c_str())->SheetsLeft(0, 2), 2);
  // -1 stands for an endless supply; the listed sheet does not turn it into a count of 1.
  EXPECT_EQ(bus_of((base + "sheet = A4\npaper = endless\n").c_str())->SheetsLeft(0, 2), -1);
  std::string error;
  EXPECT_EQ(Bus::Parse(base + "paper = sometimes\n", &error), nullptr);
  EXPECT_NE(error.find("yes, no or endless"), std::string::npos) << error;
}

TEST(EmulatedBus, IdleOnceEveryTicketIsHeldOrGone) {
  auto bus = bus_of("[device 0:2]\npower_on_reset = no\nfault = 31 pending\n");
  // This ticket has no held command behind it and would keep the bus from being idle, so it sits
  // in a pointer that can be dropped at a chosen moment.
  auto ticket = std::make_unique<emuscsi::Ticket>(bus);
  auto held = std::async(std::launch::async, [&] {
    // Lives until the command has returned, so it is outstanding for as long as the command is
    // held.
    emuscsi::Ticket t(bus);
    return run(*bus, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  });
  bus->AwaitHeld(1);
  ticket.reset();
  bus->AwaitIdle();  // the one left is held
  bus->ReleaseHeld();
  EXPECT_EQ(held.get().status, 0);
  // The task's ticket was destroyed before its future became ready, so nothing is outstanding now.
  bus->AwaitIdle();
}

}  // namespace
