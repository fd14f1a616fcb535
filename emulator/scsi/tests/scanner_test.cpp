// The emulated document scanner as an initiator meets it: the bytes of its
// answers by SCSI-2 meaning and by the product line's vendor pages, written
// here from those meanings.

#include <gtest/gtest.h>

#include "emuscsi/bus.h"
#include "emuscsi/page.h"
#include "pgm_file.h"

#include <colour_planes.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <unistd.h>

namespace {

using emuscsi::Bus;
using emuscsi::Bytes;
using emuscsi::Command;
using emuscsi::Reply;

std::shared_ptr<Bus> bus_of(const std::string& text) {
  std::string error;
  auto bus = Bus::Parse(text, &error);
  EXPECT_TRUE(bus) << error;
  return bus;
}

// A scanner at 0:1 without the power-on report, with extra device lines.
std::shared_ptr<Bus> scanner(const std::string& lines = "") {
  return bus_of("[device 0:1]\npower_on_reset = no\n" + lines);
}

Reply run(Bus& bus, Bytes cdb, std::uint32_t in = 0, Bytes out = {}) {
  Command c;
  c.target = 1;
  c.cdb = std::move(cdb);
  c.data_in_length = in;
  c.data_out = std::move(out);
  return bus.Execute(c, {});
}

std::uint32_t be(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

void put(Bytes& b, std::size_t at, int n, std::uint32_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v);
}

Bytes cdb10(std::uint8_t op, std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  Bytes c{op, 0, type, 0, 0, 0, 0, 0, 0, 0};
  put(c, 4, 2, qualifier);
  put(c, 6, 3, length);
  return c;
}

Reply read(Bus& bus, std::uint8_t type, std::uint16_t qualifier, std::uint32_t length) {
  return run(bus, cdb10(0x28, type, qualifier, length), length);
}

Reply send(Bus& bus, std::uint8_t type, std::uint16_t qualifier, Bytes data) {
  auto n = static_cast<std::uint32_t>(data.size());
  return run(bus, cdb10(0x2A, type, qualifier, n), 0, std::move(data));
}

// One vendor page in a MODE SELECT parameter list.
Reply select_page(Bus& bus, std::uint8_t code, std::initializer_list<std::uint8_t> bytes) {
  Bytes list{0, 0, 0, 0, code, static_cast<std::uint8_t>(bytes.size())};
  list.insert(list.end(), bytes);
  return run(bus, {0x15, 0x10, 0, 0, static_cast<std::uint8_t>(list.size()), 0}, 0, list);
}

struct Window {
  int id = 0, xres = 300, yres = 300, x = 0, y = 0, width = 2480, length = 3507;
  int composition = 2, threshold = 0, kind = 2, pattern = 1, gamma = 0;
  bool reverse = false, mirror = false;
};

// The window descriptor as the SCSI-2 layout has it, vendor bytes 0.
Bytes descriptor(const Window& w) {
  Bytes d(320, 0);
  d[0] = static_cast<std::uint8_t>(w.id);
  put(d, 2, 2, static_cast<std::uint32_t>(w.xres));
  put(d, 4, 2, static_cast<std::uint32_t>(w.yres));
  put(d, 6, 4, static_cast<std::uint32_t>(w.x));
  put(d, 10, 4, static_cast<std::uint32_t>(w.y));
  put(d, 14, 4, static_cast<std::uint32_t>(w.width));
  put(d, 18, 4, static_cast<std::uint32_t>(w.length));
  d[23] = static_cast<std::uint8_t>(w.threshold);
  d[25] = static_cast<std::uint8_t>(w.composition);
  d[27] = static_cast<std::uint8_t>(w.kind);
  d[28] = static_cast<std::uint8_t>(w.pattern);
  d[29] = w.reverse ? 0x83 : 0x03;
  d[31] = w.mirror ? 0x87 : 0x07;
  d[42] = static_cast<std::uint8_t>(w.gamma);
  return d;
}

Bytes window_data(std::initializer_list<Window> windows) {
  Bytes b(8, 0);
  for (const Window& w : windows) {
    Bytes d = descriptor(w);
    b.insert(b.end(), d.begin(), d.end());
  }
  put(b, 6, 2, static_cast<std::uint32_t>(b.size() - 8));
  return b;
}

Reply set_window(Bus& bus, const Bytes& data) { return run(bus, cdb10(0x24, 0, 0, static_cast<std::uint32_t>(data.size())), 0, data); }

// Pixels as the window's unit, then the window.
void use_window(Bus& bus, std::initializer_list<Window> windows) {
  ASSERT_EQ(select_page(bus, 0x03, {2, 0, 0, 1, 0, 0}).status, 0);
  ASSERT_EQ(set_window(bus, window_data(windows)).status, 0);
}

// Reads one page in blocks of whole lines; answers its bytes and the last reply.
Bytes read_page(Bus& bus, std::uint32_t block, Reply* last = nullptr) {
  Bytes page;
  for (int guard = 0; guard < 100000; ++guard) {
    Reply r = read(bus, 0, 0, block);
    page.insert(page.end(), r.data_in.begin(), r.data_in.end());
    if (r.status != 0) {
      if (last) *last = r;
      return page;
    }
  }
  ADD_FAILURE() << "the page does not end";
  return page;
}

std::uint8_t sense_key(const Reply& r) { return r.sense.at(2) & 0x0F; }
std::pair<int, int> asc(const Reply& r) { return {r.sense.at(12), r.sense.at(13)}; }

TEST(EmulatedScanner, IdentityAndResolutionPagesByFamily) {
  struct Case {
    int family;
    std::size_t length;
  } cases[] = {{0, 16}, {1, 16}, {2, 20}, {3, 16}, {4, 24}};
  for (const auto& c : cases) {
    auto bus = scanner("family = " + std::to_string(c.family) +
                       "\nadf_id = 3\nendorser = 1\nmemory_size = 0x123456\nbasic_resolution = 400 200\n"
                       "max_resolution = 1200\nmin_resolution = 75 60\nmax_width = 216 mm\nmax_length = 14 in\n");
    Reply id = run(*bus, {0x12, 1, 0xC0, 0, 255, 0}, 255);
    ASSERT_EQ(id.status, 0);
    ASSERT_EQ(id.data_in.size(), c.length) << c.family;
    EXPECT_EQ(id.data_in[1], 0xC0);
    EXPECT_EQ(id.data_in[3], c.length - 4) << "page length";
    EXPECT_EQ(id.data_in[4], 3) << "feeder id";
    EXPECT_EQ(id.data_in[5], 1) << "imprinter unit";
    EXPECT_EQ(be(id.data_in, 14, 2), 2160u * 1200 / 254) << "maximum output pixels";
    if (c.family == 4) {
      EXPECT_EQ(be(id.data_in, 20, 4), 0x123456u);
    }
    Reply res = run(*bus, {0x12, 1, 0xF0, 0, 30, 0}, 30);
    ASSERT_EQ(res.data_in.size(), 30u);
    EXPECT_EQ(res.data_in[1], 0xF0);
    EXPECT_EQ(be(res.data_in, 5, 2), 400u);
    EXPECT_EQ(be(res.data_in, 7, 2), 200u);
    EXPECT_EQ(res.data_in[9], 0x11);
    EXPECT_EQ(be(res.data_in, 10, 2), 1200u);
    EXPECT_EQ(be(res.data_in, 12, 2), 1200u);
    EXPECT_EQ(be(res.data_in, 14, 2), 75u);
    EXPECT_EQ(be(res.data_in, 16, 2), 60u);
    EXPECT_EQ(be(res.data_in, 20, 4), 2160u * 400 / 254) << "window width at the basic resolution";
    EXPECT_EQ(be(res.data_in, 24, 4), 3556u * 200 / 254);
    // The allocation length cuts the page; the page list names both.
    EXPECT_EQ(run(*bus, {0x12, 1, 0xC0, 0, 5, 0}, 255).data_in.size(), 5u);
    EXPECT_EQ(run(*bus, {0x12, 1, 0x00, 0, 255, 0}, 255).data_in, (Bytes{6, 0, 0, 2, 0xC0, 0xF0}));
  }
  // A device of another type has no scanner pages.
  auto processor = scanner("type = 3\n");
  EXPECT_EQ(run(*processor, {0x12, 1, 0xC0, 0, 16, 0}, 16).status, 2);
}

TEST(EmulatedScanner, GammaTablesAndDitherPatterns) {
  auto bus = scanner();
  // A READ longer than the table: the table, and the residual of what was not there.
  Reply g = read(*bus, 3, 0, 1026);
  ASSERT_EQ(g.status, 2);
  EXPECT_EQ(g.sense[2], 0x20) << "no sense, incorrect length";
  EXPECT_EQ(asc(g), (std::pair{0x00, 0x05}));
  EXPECT_EQ(be(g.sense, 3, 4), 1026u - 258);
  ASSERT_EQ(g.data_in.size(), 258u);
  EXPECT_EQ(g.data_in[0], 0) << "id";
  EXPECT_EQ(g.data_in[1], 8) << "grey bits";
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g.data_in[2 + i], i) << "table 0 is the identity";
  // Table 3, the preview's, keeps the page as it is: black stays black.
  const Reply preview = read(*bus, 3, 3, 258);
  for (int i = 0; i < 256; i += 51) EXPECT_EQ(preview.data_in[2 + i], i) << "table 3 at " << i;
  EXPECT_EQ(read(*bus, 3, 3, 258).status, 0) << "exactly as long";
  EXPECT_EQ(read(*bus, 3, 4, 258).status, 2) << "no table 4";
  for (int id = 1; id <= 10; ++id) {
    Reply d = read(*bus, 2, static_cast<std::uint16_t>(id), 258);
    ASSERT_GE(d.data_in.size(), 2u);
    EXPECT_EQ(d.data_in.size(), 2u + d.data_in[0] * d.data_in[1]) << id;
  }
  EXPECT_EQ(asc(read(*bus, 2, 11, 258)), (std::pair{0x24, 0x00}));

  // SEND stores a table of the layout READ answers; a table whose length does
  // not match its own header is refused.
  Bytes table{1, 2, 10, 20, 30, 40};
  EXPECT_EQ(send(*bus, 3, 1, table).status, 0);
  EXPECT_EQ(read(*bus, 3, 1, 6).data_in, table);
  Bytes pattern{2, 3, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(send(*bus, 2, 7, pattern).status, 0);
  EXPECT_EQ(read(*bus, 2, 7, 8).data_in, pattern);
  EXPECT_EQ(asc(send(*bus, 3, 1, {1, 2, 10})), (std::pair{0x26, 0x00}));
  EXPECT_EQ(asc(send(*bus, 3, 1, {1, 11})), (std::pair{0x26, 0x00})) << "more grey bits than a read carries";
  EXPECT_EQ(asc(send(*bus, 2, 1, {17, 17})), (std::pair{0x26, 0x00}));
  EXPECT_EQ(send(*bus, 3, 2, {2, 0}).status, 0) << "a table of no levels";
  Reply lying = run(*bus, cdb10(0x2A, 3, 1, 9), 0, table);
  EXPECT_EQ(asc(lying), (std::pair{0x1A, 0x00})) << "a transfer length other than the data";
  EXPECT_EQ(read(*bus, 3, 1, 6).data_in, table) << "kept";
}

TEST(EmulatedScanner, WindowsAreKeptAndChecked) {
  auto bus = scanner("family = 0\n");
  Reply initial = run(*bus, cdb10(0x25, 0, 0, 328), 328);
  ASSERT_EQ(initial.data_in.size(), 328u);
  EXPECT_EQ(be(initial.data_in, 6, 2), 320u) << "one descriptor";
  EXPECT_EQ(be(initial.data_in, 8 + 2, 2), 300u) << "the basic resolution";
  EXPECT_EQ(initial.data_in[8 + 40], static_cast<std::uint8_t>(0xA0 + 40)) << "a vendor byte";

  ASSERT_EQ(select_page(*bus, 0x03, {2, 0, 0, 1, 0, 0}).status, 0);
  Bytes two = window_data({Window{}, Window{.id = 1, .composition = 0}});
  ASSERT_EQ(set_window(*bus, two).status, 0);
  Reply back = run(*bus, {0x25, 0, 0, 0, 0, 1, 0, 1, 0x48, 0}, 328);
  EXPECT_EQ(Bytes(back.data_in.begin() + 8, back.data_in.end()), Bytes(two.begin() + 328, two.end()));

  struct Bad {
    const char* what;
    Bytes data;
    std::pair<int, int> sense;
  } bad[] = {
      {"a length that is no whole descriptor", [] {
         Bytes d = window_data({Window{}});
         put(d, 6, 2, 300);
         return d;
       }(), {0x26, 0}},
      {"a length beyond the data", [] {
         Bytes d = window_data({Window{}});
         put(d, 6, 2, 640);
         return d;
       }(), {0x26, 0}},
      {"resolution 0", window_data({Window{.xres = 0}}), {0x26, 0}},
      {"no width", window_data({Window{.width = 0}}), {0x26, 0}},
      {"beyond the scan area", window_data({Window{.x = 3000, .width = 1000}}), {0x26, 0}},
      {"window 2", window_data({Window{.id = 2}}), {0x26, 0}},
      {"no header", Bytes{0, 0, 0}, {0x1A, 0}},
  };
  for (const auto& b : bad) EXPECT_EQ(asc(set_window(*bus, b.data)), b.sense) << b.what;
  Reply lying = run(*bus, cdb10(0x24, 0, 0, 1000), 0, window_data({Window{}}));
  EXPECT_EQ(asc(lying), (std::pair{0x1A, 0x00})) << "a transfer length other than the data";

  // Only family 0 takes a second window.
  auto one = scanner("family = 1\n");
  ASSERT_EQ(select_page(*one, 0x03, {2, 0, 0, 1, 0, 0}).status, 0);
  EXPECT_EQ(asc(set_window(*one, two)), (std::pair{0x26, 0x00}));
}

TEST(EmulatedScanner, ImageDataInBlocksWithTheResidualAtTheEnd) {
  for (bool medium : {false, true}) {
    auto bus = scanner(medium ? "end_of_page = medium\n" : "");
    use_window(*bus, {Window{.width = 1000, .length = 1000, .composition = 0}});
    const std::uint32_t line = 125, block = 327 * line;
    std::vector<Reply> replies;
    Bytes page;
    for (int i = 0; i < 4; ++i) {
      replies.push_back(read(*bus, 0, 0, block));
      page.insert(page.end(), replies.back().data_in.begin(), replies.back().data_in.end());
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i].status, 0) << i;
    const Reply& last = replies[3];
    ASSERT_EQ(last.status, 2);
    EXPECT_EQ(last.data_in.size(), 19u * line) << "the 19 lines that complete the page";
    EXPECT_EQ(be(last.sense, 3, 4), block - 19 * line) << "the residual";
    EXPECT_EQ(last.sense[0], 0xF0) << "information field valid";
    EXPECT_EQ(last.sense[2], medium ? 0x60 : 0x20);
    EXPECT_EQ(asc(last), (std::pair{0x00, medium ? 0x02 : 0x05}));
    auto shown = bus->LastPage(0, 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->bytes_per_line, 125);
    EXPECT_EQ(shown->lines, 1000);
    EXPECT_EQ(page, shown->data);
  }
}

// The same page read into the initiator's own buffers: each block lands
// there whole, the last one short, and nothing past what was sent is touched.
TEST(EmulatedScanner, ImageDataStraightIntoTheInitiatorsBuffer) {
  auto bus = scanner();
  use_window(*bus, {Window{.width = 1000, .length = 1000, .composition = 0}});
  const std::uint32_t line = 125, block = 327 * line;
  Bytes page;
  Reply last;
  for (int i = 0; i < 4; ++i) {
    Bytes room(block + 1, 0xCC);
    Command c;
    c.target = 1;
    c.cdb = cdb10(0x28, 0, 0, block);
    c.data_in_length = block;
    c.data_in_buffer = room.data();
    std::optional<Reply> r = bus->ExecuteUnlessHeld(c, {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->data_in.empty());
    EXPECT_EQ(room[r->data_in_written], 0xCC) << i;
    page.insert(page.end(), room.begin(), room.begin() + r->data_in_written);
    last = *r;
  }
  ASSERT_EQ(last.status, 2);
  EXPECT_EQ(last.data_in_written, 19u * line);
  EXPECT_EQ(be(last.sense, 3, 4), block - 19 * line) << "the residual";
  EXPECT_EQ(page, bus->LastPage(0, 1)->data);
  EXPECT_EQ(bus->Log().back().data_in_size, 19u * line);
}

TEST(EmulatedScanner, APageThatEndsExactlyWithARead) {
  auto bus = scanner("paper = no\n");
  bus->LoadSheets(0, 1, {*emuscsi::ParseSheet("A4"), *emuscsi::ParseSheet("A4")});
  use_window(*bus, {Window{.width = 800, .length = 100, .composition = 0}});
  EXPECT_EQ(read(*bus, 0, 0, 50 * 100).status, 0);
  EXPECT_EQ(read(*bus, 0, 0, 50 * 100).status, 0) << "the last lines, and the page is done";
  EXPECT_EQ(bus->SheetsLeft(0, 1), 1);
  Reply next = read(*bus, 0, 0, 100);
  EXPECT_EQ(next.status, 0) << "the next sheet's first line";
  EXPECT_EQ(bus->SheetsLeft(0, 1), 0);
}

TEST(EmulatedScanner, AFedSheetEndsItsPageWhereItEnds) {
  auto bus = scanner("sheet = A5\n");  // 210 mm long: 2480 lines at 300 dpi
  use_window(*bus, {Window{.width = 1748, .length = 3507, .composition = 0}});
  Reply last;
  Bytes page = read_page(*bus, 219 * 100, &last);
  EXPECT_EQ(asc(last), (std::pair{0x00, 0x05}));
  EXPECT_EQ(page.size(), 2481u * 219) << "the lines the sheet reaches";
  EXPECT_EQ(bus->SheetsLeft(0, 1), 0);
  EXPECT_EQ(asc(read(*bus, 0, 0, 219)), (std::pair{0x3A, 0x00})) << "the feeder is empty";
}

TEST(EmulatedScanner, StackDuplexAndWaitMode) {
  auto bus = scanner("family = 0\nsheet = A4 number 7\nsheet = letter\n");
  use_window(*bus, {Window{.width = 800, .length = 400, .composition = 2},
                    Window{.id = 1, .width = 800, .length = 400, .composition = 2}});
  const std::uint32_t block = 88 * 800;  // the page ends within a read
  Bytes front = read_page(*bus, block);
  Bytes back = read_page(*bus, block);
  EXPECT_EQ(front.size(), 800u * 400);
  EXPECT_NE(front, back) << "the back is another document";
  EXPECT_EQ(bus->SheetsLeft(0, 1), 1);
  read_page(*bus, block);
  read_page(*bus, block);
  EXPECT_EQ(bus->SheetsLeft(0, 1), 0);
  EXPECT_EQ(asc(read(*bus, 0, 0, 800)), (std::pair{0x3A, 0x00}));
  // In wait mode a read from the empty feeder waits for paper.
  ASSERT_EQ(select_page(*bus, 0x2B, {1, 0, 0, 0, 0, 0}).status, 0);
  auto waiting = std::async(std::launch::async, [&] { return read(*bus, 0, 0, 800); });
  bus->AwaitHeld(1);
  bus->LoadSheets(0, 1, {*emuscsi::ParseSheet("A4")});
  EXPECT_EQ(waiting.get().status, 0);
}

TEST(EmulatedScanner, FamiliesOneAndThreeTurnOverByTheirFeederPage) {
  auto bus = scanner("family = 1\nsheet = A4\n");
  use_window(*bus, {Window{.width = 800, .length = 200}});
  ASSERT_EQ(select_page(*bus, 0x26, {2, 0, 0, 0, 0, 0}).status, 0);  // both sides
  read_page(*bus, 88 * 800);
  EXPECT_EQ(bus->SheetsLeft(0, 1), 0);
  EXPECT_EQ(read_page(*bus, 88 * 800).size(), 800u * 200) << "the back of the same sheet";
  EXPECT_EQ(asc(read(*bus, 0, 0, 800)), (std::pair{0x3A, 0x00}));
  // The wait bit travels in the feeder page.
  ASSERT_EQ(select_page(*bus, 0x26, {1, 2, 10, 0, 0, 0}).status, 0);
  auto waiting = std::async(std::launch::async, [&] { return run(*bus, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}); });
  bus->AwaitHeld(1);
  bus->SetPaper(0, 1, true);
  EXPECT_EQ(waiting.get().status, 0);
}

// Both sides selected: a load between the front and the back keeps the
// sheet for its back; after the back, or with one side, it feeds the next.
TEST(EmulatedScanner, ALoadBeforeTheBackKeepsTheSheet) {
  for (bool both : {true, false}) {
    auto bus = scanner("family = 1\nsheet = 210x100\nsheet = 210x50\n");
    use_window(*bus, {Window{.width = 800, .length = 2000}});
    if (both) {
      ASSERT_EQ(select_page(*bus, 0x26, {2, 0, 0, 0, 0, 0}).status, 0);
    }
    const Bytes load = {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(run(*bus, load).status, 0);
    const std::size_t first = read_page(*bus, 88 * 800).size();
    ASSERT_EQ(run(*bus, load).status, 0);
    EXPECT_EQ(bus->SheetsLeft(0, 1), both ? 1 : 0) << both;
    EXPECT_EQ(read_page(*bus, 88 * 800).size(), both ? first : first / 2) << "both sides " << both;
    if (both) {
      ASSERT_EQ(run(*bus, load).status, 0);
      EXPECT_EQ(bus->SheetsLeft(0, 1), 0) << "after the back the next sheet is fed";
    }
  }
}

TEST(EmulatedScanner, DetectedPaperByFamily) {
  struct Case {
    int family;
    const char* sheet;
    Bytes size81;  // the answer to READ 0x81 at 300 dpi
  } cases[] = {
      // Feeder 12 in wide: the sheet centred, x offset and width in pixels.
      {0, "A4", {0, 0, 0x02, 0x2F, 0, 0, 0x09, 0xB0}},
      {3, "letter", {0, 0, 0x02, 0x0C, 0, 0, 0x09, 0xF6}},
      {2, "A4", {0, 0, 0x02, 0x2F, 0, 0, 0x09, 0xB0, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, "A4 landscape", {0, 0, 0, 0x2E, 0, 0, 0x0D, 0xB3, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, "letter", {0, 0, 0x02, 0x0C, 0, 0, 0x09, 0xF6, 0xA6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, "200x250", {0, 0, 0x02, 0x6A, 0, 0, 0x09, 0x3A, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, "320x400", {0, 0, 0, 0, 0, 0, 0x0E, 0xC3, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto bus = scanner("family = " + std::to_string(c.family) + "\nsheet = " + c.sheet + "\n");
    use_window(*bus, {Window{}});
    Reply r = read(*bus, 0x81, 0, static_cast<std::uint32_t>(c.size81.size()));
    EXPECT_EQ(r.status, 0) << c.sheet;
    EXPECT_EQ(r.data_in, c.size81) << "family " << c.family << " " << c.sheet;
  }
  auto bus = scanner("sheet = A4\n");
  use_window(*bus, {Window{.yres = 200, .length = 2000}});

  EXPECT_EQ(read(*bus, 0x84, 0, 4).data_in, (Bytes{0, 0, 0x09, 0x22})) << "297 mm at 200 dpi";
  // On the glass the sheet lies at the corner.
  auto flatbed = scanner("source = flatbed\nglass = A4\n");
  use_window(*flatbed, {Window{}});
  EXPECT_EQ(read(*flatbed, 0x81, 0, 8).data_in, (Bytes{0, 0, 0, 0, 0, 0, 0x09, 0xB0}));
  auto empty = scanner("paper = no\n");
  EXPECT_EQ(asc(read(*empty, 0x81, 0, 8)), (std::pair{0x3A, 0x00}));
}

TEST(EmulatedScanner, FeederStatusBitsByFamily) {
  struct Case {
    int family;
    emuscsi::FeederState state;
    bool paper;
    std::uint8_t status;
  } cases[] = {
      {0, {}, true, 0x00},
      {0, {.cover_open = true}, false, 0x03},
      {0, {.lift_up = true}, true, 0x00},
      {1, {.cover_open = true, .lift_up = true}, true, 0x06},
      {3, {.jammed = true}, true, 0x00},
      {2, {}, true, 0x08},  // nothing at the registration position yet
      {4, {.cover_open = true, .jammed = true}, false, 0x1D},
  };
  for (const auto& c : cases) {
    auto bus = scanner("family = " + std::to_string(c.family) + (c.paper ? "" : "\npaper = no") + "\n");
    bus->SetFeeder(0, 1, c.state);
    Reply r = read(*bus, 0x86, 0, 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data_in, Bytes{c.status}) << "family " << c.family;
  }
  // A loaded sheet is at the registration position.
  auto bus = scanner("family = 2\n");
  EXPECT_EQ(run(*bus, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(read(*bus, 0x86, 0, 1).data_in, Bytes{0x00});
}

// With jam_status = check a jammed feeder answers its status READ with the
// jam's sense in every family; otherwise that READ answers the status byte.
TEST(EmulatedScanner, JamStatusAsCheckCondition) {
  for (int family : {0, 1, 4}) {
    auto bus = scanner("family = " + std::to_string(family) + "\njam_status = check\n");
    Reply clear = read(*bus, 0x86, 0, 1);
    EXPECT_EQ(clear.status, 0) << "family " << family << ": no jam, the status byte";
    EXPECT_EQ(clear.data_in.size(), 1u);
    bus->SetFeeder(0, 1, {.jammed = true});
    Reply jammed = read(*bus, 0x86, 0, 1);
    EXPECT_EQ(sense_key(jammed), 0x3) << "family " << family;
    EXPECT_EQ(asc(jammed), (std::pair{0x89, 0x02})) << "family " << family;
    bus->SetFeeder(0, 1, {.cover_open = true});
    EXPECT_EQ(read(*bus, 0x86, 0, 1).status, 0) << "family " << family << ": the cover stays a status bit";
  }
  auto powered_on_jammed = scanner("jammed = yes\njam_status = CHECK\n");
  EXPECT_EQ(asc(read(*powered_on_jammed, 0x86, 0, 1)), (std::pair{0x89, 0x02}));
  for (const char* bad : {"maybe", "yes"}) {
    std::string error;
    EXPECT_EQ(Bus::Parse(std::string("[device 0:1]\njam_status = ") + bad + "\n", &error), nullptr) << bad;
    EXPECT_NE(error.find("jam_status"), std::string::npos) << error;
  }
}

TEST(EmulatedScanner, FeederConditionsStopTheScan) {
  auto bus = scanner("family = 2\nsheet = A4 jam\nsheet = A4\n");
  use_window(*bus, {Window{.width = 800, .length = 1000, .composition = 0}});
  Reply r;
  Bytes got = read_page(*bus, 100 * 100, &r);
  EXPECT_EQ(got.size(), 500u * 100) << "half the page, then the jam";
  EXPECT_EQ(sense_key(r), 0x3);
  EXPECT_EQ(asc(r), (std::pair{0x89, 0x02}));
  EXPECT_EQ(read(*bus, 0x86, 0, 1).data_in, Bytes{0x10}) << "jammed; the sheet is still at the registration";
  EXPECT_EQ(asc(read(*bus, 0, 0, 100)), (std::pair{0x89, 0x02})) << "until the jam is cleared";
  bus->SetFeeder(0, 1, {});
  bus->SetFeeder(0, 1, {.cover_open = true});
  EXPECT_EQ(asc(run(*bus, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0})), (std::pair{0x89, 0x00}));
  bus->SetFeeder(0, 1, {.lift_up = true});
  EXPECT_EQ(asc(read(*bus, 0, 0, 100)), (std::pair{0x89, 0x01}));
}

TEST(EmulatedScanner, ModeSenseServicePageBufferStatusAndScan) {
  auto bus = scanner("service_value = 0x5A\n");
  Reply service = run(*bus, {0x1A, 0, 0x3E, 0, 12, 0}, 12);
  ASSERT_EQ(service.status, 0);
  EXPECT_EQ(service.data_in, (Bytes{11, 0, 0, 0, 0x3E, 6, 0x5A, 0, 0, 0, 0, 0}));
  use_window(*bus, {Window{.width = 800, .length = 10, .composition = 0}});
  Reply idle = run(*bus, {0x34, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_EQ(idle.data_in.size(), 12u);
  EXPECT_EQ(be(idle.data_in, 0, 3), 9u);
  EXPECT_EQ(be(idle.data_in, 9, 3), 0u) << "no data waiting";
  EXPECT_EQ(run(*bus, {0x1B, 0, 0, 0, 1, 0}, 0, {0}).status, 0) << "SCAN starts the page";
  Reply busy = run(*bus, {0x34, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_EQ(be(busy.data_in, 9, 3), 1000u);
  read(*bus, 0, 0, 300);
  EXPECT_EQ(be(run(*bus, {0x34, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12).data_in, 9, 3), 700u);
  EXPECT_EQ(run(*bus, {0x34, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 12).data_in.size(), 4u) << "cut to the allocation";
}

TEST(EmulatedScanner, ReadAnswersReplacedForBadData) {
  auto bus = scanner("read_86 = 01\nread_03/0001 = 01 0C 00\n");
  EXPECT_EQ(read(*bus, 0x86, 0, 1).data_in, Bytes{0x01});
  Reply gamma = read(*bus, 3, 1, 1026);
  EXPECT_EQ(gamma.data_in, (Bytes{0x01, 0x0C, 0x00})) << "a header that claims more than is sent";
  EXPECT_EQ(be(gamma.sense, 3, 4), 1023u);
  EXPECT_EQ(read(*bus, 3, 0, 258).data_in.size(), 258u) << "other qualifiers keep the device's table";
  bus->SetReadData(0, 1, 0x86, -1, {});
  EXPECT_EQ(read(*bus, 0x86, 0, 1).data_in, Bytes{0x00});
}

// ---- The pages ----

emuscsi::ScanSpec spec(int composition, int dpi = 100) {
  emuscsi::ScanSpec s;
  s.x_resolution = s.y_resolution = dpi;
  s.width = 2100 * dpi / 254;
  s.length = 2970 * dpi / 254;
  s.composition = composition;
  return s;
}

// The level of a grey page at a point given in millimetres.
int grey_at(const emuscsi::Page& p, double x_mm, double y_mm, int dpi) {
  auto x = static_cast<int>(x_mm * dpi / 25.4), y = static_cast<int>(y_mm * dpi / 25.4);
  return p.data.at(static_cast<std::size_t>(y * p.bytes_per_line + x));
}

TEST(EmulatedPage, ARecognisableDocument) {
  const emuscsi::Sheet a4 = *emuscsi::ParseSheet("A4 number 3");
  const emuscsi::Page grey = emuscsi::RenderPage(a4, {}, spec(2, 200));
  ASSERT_EQ(grey.lines, 2338);
  ASSERT_EQ(grey.bytes_per_line, 1653);
  EXPECT_EQ(grey, emuscsi::RenderPage(a4, {}, spec(2, 200))) << "deterministic";
  // Margins are paper, the title rule is ink, the ramp rises from black to white.
  EXPECT_GT(grey_at(grey, 5, 5, 200), 240);
  EXPECT_GT(grey_at(grey, 5, 150, 200), 240);
  EXPECT_LT(grey_at(grey, 100, 21.5, 200), 40);
  int previous = -1;
  for (int step = 0; step < 16; ++step) {
    int level = grey_at(grey, 15 + 180.0 * (step + 0.5) / 16, 104, 200);
    EXPECT_GT(level, previous) << step;
    previous = level;
  }
  EXPECT_LT(grey_at(grey, 16, 104, 200), 8);
  EXPECT_GT(grey_at(grey, 194, 104, 200), 250);
  // The text lines hold ink and paper in between (strokes), the gaps between lines none.
  auto ink_in_row = [&](double y_mm) {
    int ink = 0;
    auto y = static_cast<int>(y_mm * 200 / 25.4);
    for (int x = 0; x < grey.bytes_per_line; ++x) ink += grey.data[static_cast<std::size_t>(y * grey.bytes_per_line + x)] < 128;
    return ink;
  };
  EXPECT_GT(ink_in_row(27.5), 100);
  EXPECT_LT(ink_in_row(27.5), 1000);
  EXPECT_EQ(ink_in_row(30.2), 0) << "between two text lines";
  // Another page number is another document; the back is another again.
  emuscsi::Sheet other = a4;
  other.number = 4;
  EXPECT_NE(emuscsi::RenderPage(other, {}, spec(2, 200)).data, grey.data);
  emuscsi::Placement back;
  back.back = true;
  EXPECT_NE(emuscsi::RenderPage(a4, back, spec(2, 200)).data, grey.data);
  // Numbers as far as an endless feeder counts (beyond a thousandth of the
  // int range) are documents of their own too.
  emuscsi::Sheet far = a4, farther = a4;
  far.number = 3000000;
  farther.number = 2147483647;
  const emuscsi::Page far_page = emuscsi::RenderPage(far, {}, spec(2, 200));
  EXPECT_EQ(far_page.lines, grey.lines);
  EXPECT_NE(far_page.data, grey.data);
  EXPECT_NE(emuscsi::RenderPage(farther, {}, spec(2, 200)).data, far_page.data);
}

// Error diffusion done by hand, one pixel after the other, line by line: each
// pixel's level plus the sixteenths it was given (7 from the pixel on its
// left, 3, 5 and 1 from the line above), the quotient truncated, is light
// from 128 on; light counts as 255, and the difference is handed on. A pixel's
// bit is set when it is dark, or when it is light for set_if_dark false; eight
// pixels a byte, the leftmost in the high bit.
emuscsi::Bytes diffused_by_hand(const emuscsi::Bytes& levels, int width, int lines, bool set_if_dark) {
  const int bytes_per_line = (width + 7) / 8;
  emuscsi::Bytes bits(static_cast<std::size_t>(bytes_per_line * lines), 0);
  // given[y][x]: the sixteenths pixel x of line y was given so far.
  std::vector<std::vector<int>> given(static_cast<std::size_t>(lines) + 1, std::vector<int>(static_cast<std::size_t>(width) + 1, 0));
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto row = static_cast<std::size_t>(y), column = static_cast<std::size_t>(x);
      const int value = levels[static_cast<std::size_t>(y * width + x)] + given[row][column] / 16;
      const bool light = value >= 128;
      const int error = value - (light ? 255 : 0);
      if (x + 1 < width) given[row][column + 1] += error * 7;
      if (x > 0) given[row + 1][column - 1] += error * 3;
      given[row + 1][column] += error * 5;
      if (x + 1 < width) given[row + 1][column + 1] += error;
      if (light != set_if_dark) bits[static_cast<std::size_t>(y * bytes_per_line + x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return bits;
}

// Where two line-art images first differ, for a failure's message.
std::string first_difference(const emuscsi::Bytes& got, const emuscsi::Bytes& want, int bytes_per_line) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return "line " + std::to_string(i / static_cast<std::size_t>(bytes_per_line)) + ", byte " +
             std::to_string(i % static_cast<std::size_t>(bytes_per_line));
  return "none";
}

// Error diffusion is Floyd-Steinberg on the grey page's levels (7, 3, 5 and
// 1 sixteenths, the quotient truncated, the threshold 128), whatever the
// width and the number of lines: each case against the rule done by hand.
TEST(EmulatedPage, ErrorDiffusionIsFloydSteinbergOnTheLevels) {
  const emuscsi::Sheet a4 = *emuscsi::ParseSheet("A4 number 2");
  struct Case {
    int x, y, width, length;
    bool reverse;
  } cases[] = {{40, 60, 1, 5, false}, {40, 60, 2, 4, false}, {35, 60, 3, 3, true},
               {20, 100, 203, 41, false}, {0, 0, 827, 2, true}, {300, 500, 16, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.length);
    emuscsi::ScanSpec s = spec(2);
    s.x_offset = c.x;
    s.y_offset = c.y;
    s.width = c.width;
    s.length = c.length;
    const emuscsi::Page grey = emuscsi::RenderPage(a4, {}, s);
    s.composition = 1;
    s.halftone = 3;
    s.reverse = c.reverse;
    const emuscsi::Page dots = emuscsi::RenderPage(a4, {}, s);
    ASSERT_EQ(dots.lines, c.length);
    const emuscsi::Bytes want = diffused_by_hand(grey.data, c.width, c.length, !c.reverse);
    EXPECT_EQ(dots.data, want) << first_difference(dots.data, want, dots.bytes_per_line);
  }
}

// The same rule on pictures of chosen levels: the narrowest pages and A4's
// widths at 300 dpi, one line, a page's worth of lines that is odd, levels
// all black, all white, on both sides of the threshold, random and graded;
// line art marks the dark pixels and eight-colour planes the light ones,
// either turned round by a reversed image.
TEST(EmulatedPage, ErrorDiffusionOfChosenLevels) {
  char dir[] = "/tmp/emudiffuseXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Levels {
    const char* name;
    std::function<int(int x, int y, int width, int lines)> at;
  };
  std::mt19937 noise(64);
  const Levels kinds[] = {
      {"black", [](int, int, int, int) { return 0; }},
      {"white", [](int, int, int, int) { return 255; }},
      {"127 and 128", [](int x, int y, int, int) { return (x / 3 + y) % 2 ? 127 : 128; }},
      {"near the threshold", [](int x, int y, int, int) { return 126 + (x * 7 + y * 3) % 5; }},
      {"random", [&](int, int, int, int) { return static_cast<int>(noise() % 256); }},
      {"across", [](int x, int, int width, int) { return width > 1 ? x * 255 / (width - 1) : 128; }},
      {"down", [](int, int y, int, int lines) { return lines > 1 ? 255 - y * 255 / (lines - 1) : 64; }},
  };
  for (int width : {1, 2, 3, 7, 8, 9, 2544, 2550}) {
    for (int lines : {1, 16, 37}) {
      // One grey picture a kind, and one colour picture of three kinds in turn.
      auto levels_of = [&](const Levels& kind) {
        emuscsi::Bytes v(static_cast<std::size_t>(width * lines));
        for (int y = 0; y < lines; ++y)
          for (int x = 0; x < width; ++x) v[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(kind.at(x, y, width, lines));
        return v;
      };
      auto picture = [&](const std::string& name, const char* magic, const emuscsi::Bytes& data) {
        const std::string path = std::string(dir) + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out << magic << "\n" << width << " " << lines << "\n255\n";
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return path;
      };
      emuscsi::ScanSpec s = spec(1);
      s.width = width;
      s.length = lines;
      s.halftone = 3;
      for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
        SCOPED_TRACE(testing::Message() << width << " x " << lines << ", " << kinds[kind].name);
        const emuscsi::Bytes levels = levels_of(kinds[kind]);
        const auto sheet = emuscsi::ParseSheet("picture " + picture("grey.pgm", "P5", levels) + " dpi 100");
        ASSERT_TRUE(sheet);
        emuscsi::ScanSpec grey = s;
        grey.composition = 2;
        grey.reverse = false;
        ASSERT_EQ(emuscsi::RenderPage(*sheet, {}, grey).data, levels) << "the picture's levels are the page's";
        for (bool reverse : {false, true}) {
          s.reverse = reverse;
          const emuscsi::Page dots = emuscsi::RenderPage(*sheet, {}, s);
          const emuscsi::Bytes want = diffused_by_hand(levels, width, lines, !reverse);
          EXPECT_EQ(dots.data, want) << first_difference(dots.data, want, dots.bytes_per_line) << ", reverse " << reverse;
        }
      }
      const std::size_t planes[] = {4, 5, 2};  // red random, green across, blue near the threshold
      emuscsi::Bytes rgb(static_cast<std::size_t>(width * lines * 3));
      std::array<emuscsi::Bytes, 3> plane_levels;
      for (int p = 0; p < 3; ++p) {
        plane_levels[static_cast<std::size_t>(p)] = levels_of(kinds[planes[p]]);
        for (std::size_t i = 0; i < plane_levels[static_cast<std::size_t>(p)].size(); ++i)
          rgb[i * 3 + static_cast<std::size_t>(p)] = plane_levels[static_cast<std::size_t>(p)][i];
      }
      const auto sheet = emuscsi::ParseSheet("picture " + picture("colour.ppm", "P6", rgb) + " dpi 100");
      ASSERT_TRUE(sheet);
      for (bool reverse : {false, true}) {
        SCOPED_TRACE(testing::Message() << width << " x " << lines << " in colour, reverse " << reverse);
        emuscsi::ScanSpec colour = s;
        colour.composition = 4;
        colour.reverse = reverse;
        const emuscsi::Page dots = emuscsi::RenderPage(*sheet, {}, colour);
        const int plane_bytes = (width + 7) / 8;
        ASSERT_EQ(dots.bytes_per_line, 3 * plane_bytes);
        for (int i = 0; i < colour_planes::kPlaneCount; ++i) {
          const emuscsi::Bytes want =
              diffused_by_hand(plane_levels[static_cast<std::size_t>(colour_planes::kOrder[i])], width, lines, reverse);
          emuscsi::Bytes got;
          for (int y = 0; y < lines; ++y) {
            const auto from = dots.data.begin() + y * dots.bytes_per_line + i * plane_bytes;
            got.insert(got.end(), from, from + plane_bytes);
          }
          EXPECT_EQ(got, want) << "plane " << i << ": " << first_difference(got, want, plane_bytes);
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// Line art and ordered halftones with a pattern of their own set a pixel's
// bit when its level lies below the pixel's threshold: the one threshold, or
// the pattern's entry at the line's row and the pixel's column, repeated.
TEST(EmulatedPage, ThresholdsAndPatternsOnTheLevels) {
  const emuscsi::Sheet a4 = *emuscsi::ParseSheet("A4 number 2");
  struct Case {
    int composition, threshold, width, length;
    bool reverse;
  } cases[] = {{0, 0, 203, 7, false}, {0, 300, 13, 3, true}, {0, 90, 1, 2, false},
               {1, 0, 203, 7, false}, {1, 0, 5, 4, true}, {1, 0, 2, 3, false},
               // 91: two of 32 pixels, one of 16, one of 8 and 3 left over, so
               // that the line goes through each width of the packing.
               {0, 170, 91, 3, true}, {1, 0, 91, 9, false}};
  const emuscsi::Bytes pattern{40, 200, 120, 250, 10, 128};  // 2 rows of 3
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.composition << ": " << c.width << " x " << c.length);
    emuscsi::ScanSpec s = spec(2);
    s.x_offset = 30;
    s.y_offset = 95;
    s.width = c.width;
    s.length = c.length;
    const emuscsi::Page grey = emuscsi::RenderPage(a4, {}, s);
    s.composition = c.composition;
    s.threshold = c.threshold;
    s.reverse = c.reverse;
    s.pattern = pattern;
    s.pattern_rows = 2;
    s.pattern_columns = 3;
    const emuscsi::Page bits = emuscsi::RenderPage(a4, {}, s);
    for (int y = 0; y < c.length; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int level = grey.data[static_cast<std::size_t>(y * grey.bytes_per_line + x)];
        const int threshold = c.composition == 1 ? pattern[static_cast<std::size_t>(y % 2 * 3 + x % 3)]
                              : c.threshold > 0  ? std::min(c.threshold, 255)
                                                 : 128;
        const int bit = (bits.data[static_cast<std::size_t>(y * bits.bytes_per_line + x / 8)] >> (7 - x % 8)) & 1;
        ASSERT_EQ(bit, (level < threshold) != c.reverse ? 1 : 0) << "pixel " << x << ", line " << y;
      }
    if (c.width % 8) {
      const int spare = 8 - c.width % 8;
      for (int y = 0; y < c.length; ++y)
        EXPECT_EQ(bits.data[static_cast<std::size_t>(y * bits.bytes_per_line + c.width / 8)] & ((1 << spare) - 1), 0)
            << "no bits past the line";
    }
  }
}

TEST(EmulatedPage, CompositionsAndTheirLines) {
  const emuscsi::Sheet a4 = *emuscsi::ParseSheet("A4");
  const emuscsi::Page grey = emuscsi::RenderPage(a4, {}, spec(2));
  const int w = grey.pixels_per_line;
  struct Case {
    int composition, bytes_per_line;
  } cases[] = {{0, (w + 7) / 8}, {1, (w + 7) / 8}, {2, w}, {3, 3 * ((w + 7) / 8)}, {4, 3 * ((w + 7) / 8)}, {5, 3 * w}, {7, 3 * w}};
  for (const auto& c : cases) {
    const emuscsi::Page p = emuscsi::RenderPage(a4, {}, spec(c.composition));
    EXPECT_EQ(p.bytes_per_line, c.bytes_per_line) << c.composition;
    EXPECT_EQ(p.data.size(), static_cast<std::size_t>(p.bytes_per_line) * static_cast<std::size_t>(p.lines));
  }
  // Line art: a set bit is a dark pixel, as the grey page has it.
  const emuscsi::Page art = emuscsi::RenderPage(a4, {}, spec(0));
  int agree = 0;
  for (int y = 0; y < grey.lines; y += 7)
    for (int x = 0; x < w; x += 3) {
      bool dark = grey.data[static_cast<std::size_t>(y * w + x)] < 128;
      bool bit = (art.data[static_cast<std::size_t>(y * art.bytes_per_line + x / 8)] >> (7 - x % 8)) & 1;
      agree += dark == bit;
      ASSERT_EQ(dark, bit) << x << "," << y;
    }
  EXPECT_GT(agree, 1000);
  // Colour: the planes in their shared order; the red patch is bright only in red.
  const emuscsi::Page colour = emuscsi::RenderPage(a4, {}, spec(5));
  const double patch = (180.0 - 14) / 8;
  auto x_of = [&](int k) { return static_cast<int>((15 + k * (patch + 2) + patch / 2) * 100 / 25.4); };
  const int y = static_cast<int>(121 * 100 / 25.4);
  auto level = [&](colour_planes::Plane plane, int k) {
    int index = 0;
    while (colour_planes::kOrder[index] != plane) ++index;
    return colour.data[static_cast<std::size_t>(y * colour.bytes_per_line + index * w + x_of(k))];
  };
  EXPECT_GT(level(colour_planes::kRed, 1), 200);
  EXPECT_LT(level(colour_planes::kGreen, 1), 60);
  EXPECT_LT(level(colour_planes::kBlue, 1), 60);
  EXPECT_GT(level(colour_planes::kBlue, 3), 180);
  EXPECT_LT(level(colour_planes::kRed, 3), 60);
  // Eight colours: the red patch sets only the red plane's bit.
  const emuscsi::Page eight = emuscsi::RenderPage(a4, {}, spec(3));
  const int plane_bytes = eight.bytes_per_line / 3;
  for (int index = 0; index < 3; ++index) {
    const int x = x_of(1);
    bool set = (eight.data[static_cast<std::size_t>(y * eight.bytes_per_line + index * plane_bytes + x / 8)] >> (7 - x % 8)) & 1;
    EXPECT_EQ(set, colour_planes::kOrder[index] == colour_planes::kRed) << index;
  }
}

TEST(EmulatedPage, ReverseMirrorGammaHalftoneAndArea) {
  const emuscsi::Sheet a4 = *emuscsi::ParseSheet("A4");
  const emuscsi::Page art = emuscsi::RenderPage(a4, {}, spec(0));
  emuscsi::ScanSpec reversed = spec(0);
  reversed.reverse = true;
  const emuscsi::Page inverse = emuscsi::RenderPage(a4, {}, reversed);
  for (std::size_t i = 0; i < art.data.size(); ++i) {
    // Bits beyond the last pixel stay 0 in both.
    const int pixels_left = art.pixels_per_line - static_cast<int>(i % static_cast<std::size_t>(art.bytes_per_line)) * 8;
    const std::uint8_t valid = pixels_left >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - pixels_left));
    ASSERT_EQ(inverse.data[i], static_cast<std::uint8_t>(~art.data[i] & valid)) << i;
  }
  emuscsi::ScanSpec mirror = spec(2);
  mirror.mirror = true;
  const emuscsi::Page grey = emuscsi::RenderPage(a4, {}, spec(2));
  const emuscsi::Page mirrored = emuscsi::RenderPage(a4, {}, mirror);
  for (int y = 0; y < grey.lines; y += 13)
    for (int x = 0; x < grey.pixels_per_line; ++x)
      ASSERT_EQ(mirrored.data[static_cast<std::size_t>(y * grey.bytes_per_line + x)],
                grey.data[static_cast<std::size_t>(y * grey.bytes_per_line + grey.pixels_per_line - 1 - x)]);
  emuscsi::ScanSpec negative = spec(2);
  negative.gamma.resize(256);
  for (int i = 0; i < 256; ++i) negative.gamma[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
  const emuscsi::Page neg = emuscsi::RenderPage(a4, {}, negative);
  for (std::size_t i = 0; i < grey.data.size(); i += 101) ASSERT_EQ(neg.data[i], 255 - grey.data[i]);
  // Halftones of the ramp: more black dots in darker steps, by pattern and by diffusion.
  for (int kind : {2, 3}) {
    emuscsi::ScanSpec h = spec(1, 200);
    h.halftone = kind;
    const emuscsi::Page dots = emuscsi::RenderPage(a4, {}, h);
    auto black_in_step = [&](int step) {
      int n = 0;
      const int x0 = static_cast<int>((15 + 180.0 * step / 16 + 1) * 200 / 25.4);
      const int x1 = static_cast<int>((15 + 180.0 * (step + 1) / 16 - 1) * 200 / 25.4);
      for (int y = static_cast<int>(99 * 200 / 25.4); y < static_cast<int>(110 * 200 / 25.4); ++y)
        for (int x = x0; x < x1; ++x) n += (dots.data[static_cast<std::size_t>(y * dots.bytes_per_line + x / 8)] >> (7 - x % 8)) & 1;
      return n;
    };
    EXPECT_GT(black_in_step(3), black_in_step(8)) << kind;
    EXPECT_GT(black_in_step(8), black_in_step(13)) << kind;
    EXPECT_GT(black_in_step(8), 0) << kind;
  }
  // A window of a part of the page is that part.
  emuscsi::ScanSpec part = spec(2);
  part.x_offset = 100;
  part.y_offset = 200;
  part.width = 50;
  part.length = 30;
  const emuscsi::Page cut = emuscsi::RenderPage(a4, {}, part);
  ASSERT_EQ(cut.data.size(), 50u * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(cut.data[static_cast<std::size_t>(y * 50 + x)],
                grey.data[static_cast<std::size_t>((y + 200) * grey.bytes_per_line + x + 100)]);
}

// A window's gamma table, brightness and contrast act on each level alone:
// every pixel of every plane is the plain window's level through the table,
// then scaled about the middle grey by contrast / 128 and moved by
// brightness - 128, rounded and held within 0 to 255. Text, rules, the ramp,
// the colour patches, a picture and what lies beside a sheet, in grey and in
// colour, mirrored, level or skewed, front and back.
TEST(EmulatedPage, GammaBrightnessAndContrastActOnEachLevel) {
  char dir[] = "/tmp/emulevelsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pgm = std::string(dir) + "/ramp.pgm";
  WritePgm(pgm, 256, 64, [](int x, int y) { return (x + 3 * y) % 256; });
  emuscsi::Placement fed;  // a sheet narrower than the window, on black
  fed.left = 80;
  fed.ends_with_sheet = true;
  fed.black_background = true;
  emuscsi::Placement back;
  back.back = true;
  struct Case {
    const char* what;
    std::string sheet;
    emuscsi::Placement where;
    int composition, brightness, contrast;
    bool gamma, mirror;
  } cases[] = {
      {"grey through a gamma table", "A4 number 5", {}, 2, 0, 0, true, false},
      {"grey, brighter and flatter", "A4", fed, 2, 170, 60, false, false},
      {"grey, darker and steeper, mirrored", "A4", fed, 2, 40, 230, false, true},
      {"grey through all three, the back", "A4", back, 2, 150, 200, true, false},
      {"grey, a skewed sheet", "A5 skew 3", fed, 2, 90, 170, true, false},
      {"colour through all three", "A4 number 2", fed, 5, 200, 100, true, true},
      {"a picture through all three", "picture " + pgm + " dpi 50", fed, 2, 110, 255, true, false},
  };
  emuscsi::Bytes gamma(256);
  for (int i = 0; i < 256; ++i) gamma[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 * std::sqrt(i / 255.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const emuscsi::Sheet sheet = *emuscsi::ParseSheet(c.sheet);
    emuscsi::ScanSpec s = spec(c.composition, 75);
    s.width += 60;  // past the sheet's right edge
    s.mirror = c.mirror;
    const emuscsi::Page plain = emuscsi::RenderPage(sheet, c.where, s);
    if (c.gamma) s.gamma = gamma;
    s.brightness = c.brightness;
    s.contrast = c.contrast;
    const emuscsi::Page page = emuscsi::RenderPage(sheet, c.where, s);
    ASSERT_EQ(page.data.size(), plain.data.size());
    auto want = [&](int level) {
      if (c.gamma) level = gamma[static_cast<std::size_t>(level)];
      const double factor = c.contrast ? c.contrast / 128.0 : 1.0, shift = c.brightness ? c.brightness - 128 : 0;
      return std::clamp(static_cast<int>(std::lround((level - 128.0) * factor + 128.0 + shift)), 0, 255);
    };
    std::set<int> levels;
    for (std::size_t i = 0; i < page.data.size(); ++i) {
      levels.insert(plain.data[i]);
      ASSERT_EQ(page.data[i], want(plain.data[i])) << "byte " << i << " of " << plain.data.size();
    }
    EXPECT_GE(levels.size(), 3u) << "ink, paper and what lies beside the sheet at least";
  }
  std::filesystem::remove_all(dir);
}

TEST(EmulatedPage, ASkewedSheetTurnsItsRules) {
  for (double angle : {2.0, -2.5}) {
    emuscsi::Sheet sheet = *emuscsi::ParseSheet("A4 skew " + std::to_string(angle));
    const emuscsi::Page p = emuscsi::RenderPage(sheet, {}, spec(2, 200));
    // The rule at y = 131 mm, found in two columns 50 mm apart.
    auto rule_y = [&](double x_mm) {
      const int x = static_cast<int>(x_mm * 200 / 25.4);
      double sum = 0;
      int n = 0;
      for (int y = static_cast<int>(129 * 200 / 25.4); y < static_cast<int>(133.5 * 200 / 25.4); ++y)

        if (p.data[static_cast<std::size_t>(y * p.bytes_per_line + x)] < 40 &&
            p.data[static_cast<std::size_t>((y + 2) * p.bytes_per_line + x)] < 40) {
          sum += y;
          ++n;
        }
      return n ? sum / n * 25.4 / 200 : 0.0;
    };
    const double left = rule_y(80), right = rule_y(130);
    const double measured = std::atan2(left - right, 50) * 180 / 3.14159265358979;

    EXPECT_NEAR(measured, angle, 0.3) << "counter-clockwise turns raise the right end";
  }
}

TEST(EmulatedPage, PicturesFromFiles) {
  char dir[] = "/tmp/emupageXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pgm = std::string(dir) + "/page.pgm";
  WritePgm(pgm, 40, 20, [](int x, int y) { return x * 6 + y; });
  auto sheet = emuscsi::ParseSheet("picture " + pgm + " dpi 100");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width, 102) << "40 pixels at 100 dpi";
  EXPECT_EQ(sheet->length, 51);
  emuscsi::ScanSpec s = spec(2);
  s.width = 40;
  s.length = 20;
  const emuscsi::Page p = emuscsi::RenderPage(*sheet, {}, s);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(p.data[static_cast<std::size_t>(y * 40 + x)], x * 6 + y) << x << "," << y;
  std::string error;
  EXPECT_FALSE(emuscsi::ParseSheet("picture " + std::string(dir) + "/missing.png", &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
  // A picture that cannot be read when the page is made scans as a blank sheet.
  emuscsi::Sheet gone = *sheet;
  gone.picture = std::string(dir) + "/gone.png";
  EXPECT_EQ(emuscsi::RenderPage(gone, {}, s).data, Bytes(800, 248));
  std::remove(pgm.c_str());
  rmdir(dir);
}

TEST(EmulatedPage, SheetsAndSizeCodes) {
  struct Case {
    const char* text;
    int width, length;
    std::uint8_t code;
  } cases[] = {
      {"A4", 2100, 2970, 0x85},        {"a4 landscape", 2970, 2100, 0x05}, {"letter", 2159, 2794, 0xA6},
      {"legal", 2159, 3556, 0xA4},     {"B5", 1820, 2570, 0x8E},           {"A6", 1050, 1480, 0x87},
      {"210.5x296", 2105, 2960, 0x85}, {"200x250", 2000, 2500, 0x00},      {"A3 landscape", 4200, 2970, 0x04},
  };
  for (const auto& c : cases) {
    auto s = emuscsi::ParseSheet(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->width, c.width) << c.text;
    EXPECT_EQ(s->length, c.length) << c.text;
    EXPECT_EQ(emuscsi::SizeCodeOf(s->width, s->length), c.code) << c.text;
  }
  for (const char* bad : {"", "A9", "210x", "A4 skew", "A4 skew 50", "A4 wobble", "0x10"}) {
    std::string error;
    EXPECT_FALSE(emuscsi::ParseSheet(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  auto s = emuscsi::ParseSheet("A4 skew 1.5 jam blank number 9");
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->skew, 1.5);
  EXPECT_TRUE(s->jam);
  EXPECT_EQ(s->content, emuscsi::Sheet::Content::blank);
  EXPECT_EQ(s->number, 9);
}

// A page read in pieces of any size is the page rendered whole: rows split
// between reads, rows that repeat the one before, diffused lines that wait
// for the next one, the last line of a page with an odd number of them.
TEST(EmulatedPage, ReadInPiecesOfAnySizeIsThePageRenderedWhole) {
  // 75 dpi across an A4 sheet, 619 pixels: a bit line ends within a byte.
  auto scan = [](int composition, auto&& adjust) {
    emuscsi::ScanSpec s = spec(composition, 75);
    s.width = 619;
    adjust(s);
    return s;
  };
  auto as_is = [](emuscsi::ScanSpec&) {};
  auto diffused = [](emuscsi::ScanSpec& s) { s.halftone = 3; };
  emuscsi::Placement back;
  back.back = true;
  emuscsi::Placement fed;  // a sheet shorter than the window, lying to the right, on black
  fed.ends_with_sheet = true;
  fed.left = 100;
  fed.black_background = true;
  struct Case {
    const char* what;
    const char* sheet;
    emuscsi::Placement where;
    emuscsi::ScanSpec scan;
  } cases[] = {
      {"grey", "A4 number 2", {}, scan(2, as_is)},
      {"grey through gamma, brightness and contrast", "A4", {},
       scan(2, [](emuscsi::ScanSpec& s) {
         for (int i = 0; i < 256; ++i) s.gamma.push_back(static_cast<std::uint8_t>(i * i / 255));
         s.brightness = 150;
         s.contrast = 90;
       })},
      {"line art, threshold, mirrored", "A4", {},
       scan(0, [](emuscsi::ScanSpec& s) {
         s.threshold = 90;
         s.mirror = true;
       })},
      {"line art reversed", "A4", {}, scan(0, [](emuscsi::ScanSpec& s) { s.reverse = true; })},
      {"line art of a blank sheet: every row the one before", "A4 blank", {}, scan(0, as_is)},
      {"ordered halftone", "A4", {}, scan(1, as_is)},
      {"ordered halftone of a pattern", "A4", {},
       scan(1, [](emuscsi::ScanSpec& s) {
         s.pattern = {40, 200, 90, 160, 10, 250};
         s.pattern_rows = 2;
         s.pattern_columns = 3;
       })},
      {"error diffusion, an even number of lines", "A4", {}, scan(1, diffused)},
      {"error diffusion, an odd number of lines", "A4", {},
       scan(1, [](emuscsi::ScanSpec& s) {
         s.halftone = 3;
         s.length = 875;
       })},
      {"24-bit colour", "A4", {}, scan(5, as_is)},
      {"eight colours", "A4", {}, scan(3, as_is)},
      {"eight colours, error diffusion", "A4", {}, scan(4, diffused)},
      {"a skewed sheet, grey", "A4 skew 4", {}, scan(2, as_is)},
      {"a skewed sheet, error diffusion", "A4 skew -3", {}, scan(1, diffused)},
      {"the back, grey", "A4", back, scan(2, as_is)},
      {"the back, error diffusion", "A4", back, scan(1, diffused)},
      {"a page ending with the sheet, grey", "A5", fed,
       scan(2, [](emuscsi::ScanSpec& s) { s.y_offset = 10; })},
      {"a page ending with the sheet, error diffusion", "210x99.9", fed,
       scan(1, [](emuscsi::ScanSpec& s) {
         s.halftone = 3;
         s.x_offset = 5;
       })},
  };
  for (const Case& c : cases) {
    const emuscsi::Sheet sheet = *emuscsi::ParseSheet(c.sheet);
    const emuscsi::Page whole = emuscsi::RenderPage(sheet, c.where, c.scan);
    ASSERT_GT(whole.lines, 0) << c.what;
    const auto line = static_cast<std::size_t>(whole.bytes_per_line);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, line - 1, line + 1, std::size_t{65537},
                              whole.data.size() + 3}) {
      emuscsi::PageRenderer renderer(sheet, c.where, c.scan);
      EXPECT_EQ(renderer.lines(), whole.lines) << c.what;
      EXPECT_EQ(renderer.bytes_per_line(), whole.bytes_per_line) << c.what;
      EXPECT_EQ(renderer.pixels_per_line(), whole.pixels_per_line) << c.what;
      ASSERT_EQ(renderer.size(), whole.data.size()) << c.what;
      Bytes got(whole.data.size() + piece, 0xCC);
      std::size_t at = 0;
      while (at < whole.data.size()) {
        const std::size_t n = renderer.Read(got.data() + at, piece);
        ASSERT_EQ(n, std::min(piece, whole.data.size() - at)) << c.what << ", pieces of " << piece;
        at += n;
        ASSERT_EQ(renderer.sent(), at);
      }
      EXPECT_EQ(renderer.Read(got.data() + at, piece), 0u) << c.what << ": nothing after the page";
      EXPECT_EQ(got[at], 0xCC) << c.what << ": nothing written past the page";
      got.resize(at);
      EXPECT_TRUE(got == whole.data) << c.what << ", pieces of " << piece;
    }
  }
}

// What the device sends in READs of any size is its page, straight into the
// initiator's buffer or as the answer's data: the front and the back of each
// sheet, a sheet that ends before the window does, a skewed one, and a sheet
// that jams once half of its page has gone.
TEST(EmulatedScanner, ImageDataInReadsOfAnySizeIsThePage) {
  struct Case {
    int front, back;  // compositions; the back diffuses its halftones
  } cases[] = {{2, 1}, {0, 5}, {1, 4}};
  for (const Case& c : cases) {
    const std::uint32_t line = static_cast<std::uint32_t>(emuscsi::BytesPerLine(c.front, 619));
    for (std::uint32_t block : {7u, line - 1, line + 1, 100001u}) {
      for (bool into_buffer : {false, true}) {
        const std::string what = "compositions " + std::to_string(c.front) + "/" + std::to_string(c.back) +
                                 ", reads of " + std::to_string(block) + (into_buffer ? ", into the buffer" : "");
        auto bus = scanner("family = 0\nsheet = A5 number 3\nsheet = A4 skew 3\nsheet = A4 jam\n");
        use_window(*bus, {Window{.xres = 75, .yres = 75, .width = 619, .length = 876, .composition = c.front},
                          Window{.id = 1, .xres = 75, .yres = 75, .width = 619, .length = 876, .composition = c.back,
                                 .kind = 3}});
        Bytes room(block + 1);
        auto read_image = [&](Bytes& to) {
          if (!into_buffer) {
            Reply r = read(*bus, 0, 0, block);
            to.insert(to.end(), r.data_in.begin(), r.data_in.end());
            return r;
          }
          std::fill(room.begin(), room.end(), 0xCC);
          Command cmd;
          cmd.target = 1;
          cmd.cdb = cdb10(0x28, 0, 0, block);
          cmd.data_in_length = block;
          cmd.data_in_buffer = room.data();
          Reply r = *bus->ExecuteUnlessHeld(cmd, {});
          EXPECT_EQ(room[r.data_in_written], 0xCC) << what << ": nothing past what was sent";
          to.insert(to.end(), room.begin(), room.begin() + r.data_in_written);
          return r;
        };
        // Two sheets, front and back: each page ends where the sheet or the window does.
        for (int page = 0; page < 4; ++page) {
          Bytes got;
          std::shared_ptr<const emuscsi::Page> shown;
          Reply r;
          do {
            r = read_image(got);
            shown = bus->LastPage(0, 1);
            ASSERT_TRUE(shown) << what;
          } while (r.status == 0 && got.size() < shown->data.size());
          EXPECT_EQ(shown->lines, page < 2 ? 621 : 876) << what << ", page " << page;
          EXPECT_TRUE(got == shown->data) << what << ", page " << page;
          if (r.status != 0) {
            EXPECT_EQ(asc(r), (std::pair{0x00, 0x05})) << what << ", page " << page;
            EXPECT_EQ(be(r.sense, 3, 4) + got.size() % block, block) << what << ": the residual";
          }
        }
        // The jam: reads until half of the page has gone, then the jam's
        // sense; a read that takes the whole page takes it before the jam.
        Bytes got;
        Reply r;
        do r = read_image(got);
        while (r.status == 0 && got.size() < 10000000);
        const auto shown = bus->LastPage(0, 1);
        ASSERT_TRUE(shown) << what;
        if (block < shown->data.size()) {
          EXPECT_EQ(sense_key(r), 0x3) << what;
          EXPECT_EQ(asc(r), (std::pair{0x89, 0x02})) << what;
          EXPECT_GE(got.size(), shown->data.size() / 2) << what;
          EXPECT_LT(got.size(), shown->data.size() / 2 + block) << what;
          EXPECT_TRUE(std::equal(got.begin(), got.end(), shown->data.begin())) << what;
        } else {
          EXPECT_EQ(asc(r), (std::pair{0x00, 0x05})) << what;
          EXPECT_TRUE(got == shown->data) << what;
        }
      }
    }
  }
}

// The same sheet scanned the same way gives the same bytes: a batch from the
// glass gives its page each time, read in pieces that split rows or whole
// into the initiator's buffer, and another window in between changes that
// window's page only.
TEST(EmulatedScanner, AGlassBatchGivesTheSamePageEachTime) {
  auto bus = scanner("source = flatbed\nglass = A4 skew 1\n");
  const Window diffused{.xres = 75, .yres = 75, .width = 619, .length = 876, .composition = 1, .kind = 3};
  Window grey = diffused;
  grey.composition = 2;
  const std::uint32_t line = 78;
  use_window(*bus, {diffused});
  const Bytes first = read_page(*bus, line + 1);
  ASSERT_EQ(first.size(), 876u * line);
  EXPECT_TRUE(first == bus->LastPage(0, 1)->data);
  for (int scan = 1; scan < 4; ++scan) {
    EXPECT_TRUE(read_page(*bus, scan == 2 ? 7 : line - 1) == first) << "scan " << scan;
    EXPECT_TRUE(bus->LastPage(0, 1)->data == first) << "scan " << scan;
  }
  Bytes room(first.size() + 1, 0xCC);
  Command c;
  c.target = 1;
  c.cdb = cdb10(0x28, 0, 0, static_cast<std::uint32_t>(room.size()));
  c.data_in_length = static_cast<std::uint32_t>(room.size());
  c.data_in_buffer = room.data();
  std::optional<Reply> r = bus->ExecuteUnlessHeld(c, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data_in_written, first.size());
  EXPECT_EQ(room.back(), 0xCC);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), room.begin())) << "into the buffer";
  use_window(*bus, {grey});
  EXPECT_EQ(read_page(*bus, 619 * 3 + 1).size(), 876u * 619) << "another window, another page";
  use_window(*bus, {diffused});
  for (int scan = 0; scan < 2; ++scan) EXPECT_TRUE(read_page(*bus, line + 1) == first) << "the first window again";
}

TEST(EmulatedScanner, ConfigurationOfTheScanner) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[device 0:1]\nfamily = 5\n", "line 2: family must be 0 to 4"},
      {"[device 0:1]\nsheet = A9\n", "line 2: sheet: unknown sheet size"},
      {"[device 0:1]\nread_8g = 00\n", "line 2: read_XX needs"},
      {"[device 0:1]\nread_81/12345 = 00\n", "line 2: read_81/12345: bad qualifier"},
      {"[device 0:1]\nmax_width = wide\n", "line 2: max_width must be a length"},
      {"[device 0:1]\nbasic_resolution = 0\n", "line 2: basic_resolution"},
      {"[device 0:1]\nend_of_page = never\n", "line 2: end_of_page"},
      {"[device 0:1]\nsource = drum\n", "line 2: source"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Bus::Parse(c.text, &error), nullptr) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
