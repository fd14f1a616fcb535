// The application side of the end-to-end harness.

#include "program_fixture.h"

#include "child_process.h"
#include "res_bitmap.h"
#include "templates.h"
#include "x_tools.h"

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>

#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// The notices as the application's callback receives them.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  // NextNotice takes from queue, while all keeps the whole sequence for AllNotices; both are
  // guarded by mutex.
  std::deque<TW_UINT16> queue;
  std::vector<TW_UINT16> all;
};
Notices g_notices;

// Turns down anything but a plain control notice. The message is stored under the lock, so it may
// arrive on another thread than the waiting one, and the waiters are woken after the lock is
// released.
TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
  {
    std::lock_guard lock(g_notices.mutex);
    g_notices.queue.push_back(msg);
    g_notices.all.push_back(msg);
  }
  g_notices.changed.notify_all();
  return TWRC_SUCCESS;
}

// The length of a little-endian TIFF file image from its first directory:
// the end of the directory, of every value stored outside it and of every
// strip. 0 when it is no such file.
std::size_t TiffFileLength(const unsigned char* b) {
  auto u16 = [b](std::size_t at) { return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [b](std::size_t at) {
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more moved up
    // by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  // "II" marks little-endian order and 42 ('*') the TIFF format; a big-endian file gives 0 here.
  if (std::memcmp(b, "II*\0", 4) != 0) return 0;
  const std::uint32_t ifd = u32(4);
  const std::uint32_t n = u16(ifd);
  // A directory is a 2-byte entry count, 12 bytes for each entry and a 4-byte offset of the next
  // directory: at offset 8 with 10 entries it ends at 8 + 2 + 120 + 4 = 134.
  std::size_t end = ifd + 2 + n * 12 + 4;
  // Bytes per value, indexed by the TIFF field type: 3 is a 2-byte SHORT, 4 a 4-byte LONG, 5 an
  // 8-byte RATIONAL.
  static const std::uint32_t kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  std::vector<std::uint32_t> offsets, counts;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    const std::uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    const std::uint32_t size = (type < 13 ? kTypeSize[type] : 1) * count;
    // Values of up to four bytes in total sit in the entry itself, longer ones at the offset it
    // holds. Two SHORTs (4 bytes) are read at e + 8; three (6 bytes) are stored elsewhere and push
    // the end out.
    const std::size_t at = size > 4 ? u32(e + 8) : e + 8;
    if (size > 4) end = std::max<std::size_t>(end, at + size);
    // Tags 273 and 279 are StripOffsets and StripByteCounts. They are gathered here and paired
    // after the loop, because a strip's end needs both.
    if (tag == 273 || tag == 279) {
      std::vector<std::uint32_t>& list = tag == 273 ? offsets : counts;
      // Either list may be stored as SHORT or LONG, so the step follows the type.
      for (std::uint32_t k = 0; k < count; ++k) list.push_back(type == 3 ? u16(at + 2 * k) : u32(at + 4 * k));
    }
  }
  for (std::size_t k = 0; k < offsets.size() && k < counts.size(); ++k)
    end = std::max<std::size_t>(end, static_cast<std::size_t>(offsets[k]) + counts[k]);
  return end;
}

}  // namespace

// Lays the template out in a widget that is not shown and copies places and texts, so nothing here
// depends on the widget after the constructor returns. Resource type 5 is RT_DIALOG. ok_ is set
// last: a missing resource or a template that cannot be built returns before it, and callers check
// ok().
DialogTemplate::DialogTemplate(HMODULE module, int id) {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  if (!w32::FindResourceData(module, 5, static_cast<unsigned>(id), &data, &length)) return;
  QWidget dialog;
  TemplateResult built = BuildTemplate(&dialog, std::string_view(reinterpret_cast<const char*>(data), length), id);
  if (!built.ok) return;
  size_ = dialog.size();
  title_ = dialog.windowTitle().toStdString();
  for (const auto& [control, widget] : built.controls) {
    controls_[control] = widget->geometry();
    texts_[control] = widget->property("text").toString().toStdString();
  }
  ok_ = true;
}

// An id the template lacks gives a null rectangle, which ControlPoint reports as a failure through
// isEmpty.
QRect DialogTemplate::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? QRect() : it->second;
}

std::string DialogTemplate::Text(int id) const {
  auto it = texts_.find(id);
  return it == texts_.end() ? std::string() : it->second;
}

std::map<std::string, std::string> TiffInfo(const std::string& file) {
  // The file name is handed to the shell as $0, so spaces or quotes in it are not interpreted. The
  // error stream is merged in, so the failure message shows what tiffinfo complained about.
  w32test::ChildResult r = w32test::RunChild({"/bin/sh", "-c", "exec tiffinfo \"$0\" 2>&1", file});
  EXPECT_EQ(r.exit_code, 0) << "tiffinfo reads " << file << ": " << r.output;
  std::map<std::string, std::string> fields;
  std::smatch m;
  // Width and length share one line of the output, which a split at the first colon would garble;
  // they are taken by pattern here and that line is skipped below.
  if (std::regex_search(r.output, m, std::regex("Image Width: (\\d+) Image Length: (\\d+)"))) {
    fields["Image Width"] = m[1];
    fields["Image Length"] = m[2];
  }
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.find("Image Width") != std::string::npos) continue;
    // The split is at the first colon, so a value may contain more of them. A key that occurs
    // again, as in a file with several directories, keeps its last value.
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    key.erase(0, key.find_first_not_of(' '));
    value.erase(0, value.find_first_not_of(' '));
    fields[key] = value;
  }
  return fields;
}

// Joins the decoded rows without padding between them, each TIFFScanlineSize bytes long: a binary
// page 850 pixels wide gives 107 bytes a row. If a row cannot be read the samples come back empty
// although width and length are still set; if the file does not open, those two are left
// untouched.
std::string TiffSamples(const std::string& file, int* width, int* length) {
  TIFF* tif = TIFFOpen(file.c_str(), "r");
  if (!tif) return {};
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::string samples;
  std::vector<char> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
      samples.clear();
      break;
    }
    samples.append(line.data(), line.size());
  }
  TIFFClose(tif);
  if (width) *width = static_cast<int>(w);
  if (length) *length = static_cast<int>(h);
  return samples;
}

std::vector<std::string> Fields(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  // An empty field between commas is kept, but a trailing comma adds none: "a,,b" gives three
  // fields, "a," gives one and an empty list none.
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

// The order is that of a TWAIN session: the source asks to be closed, the application disables it
// and then closes it. The click's wait leaves the notice queued, so NextNotice can check which one
// it was.
void SettingsProgramTest::CloseThroughTheApplication(XWindow window, int close) {
  EXPECT_TRUE(ClickUntilNotice(window, main_, close));
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  CloseSource();
}

bool SettingsProgramTest::WaitForProfiles(const std::function<bool()>& holds, int timeout_ms) {
  // The watch begins before the condition is first asked, so a write that falls between the two
  // still wakes the wait.
  FolderWatch profiles(fs::path(w32::HostPath(root_profile_)).parent_path().string());
  EXPECT_TRUE(profiles.ok()) << root_profile_;
  return profiles.WaitUntil(holds, timeout_ms);
}

testini::Keys SettingsProgramTest::ModeSection(const std::string& section) {
  // The file is read anew on each call, so the answer includes what was written since the last
  // one.
  return testini::Read(w32::HostPath(mode_))[section];
}

void SettingsProgramTest::SetUp() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under tools/xvfb-exec";
  ASSERT_TRUE(x_.ok()) << "the test's X server";
  SetUpRoot();
  // The program's close and the source's retries are asked again soon.
  w32test::SetSetting("ui_poll_ms", "10");
  w32test::SetSetting("ds_close_retry_ms", "10");
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  kesto_ = w32::HostPath(std::string(windows) + "\\twain_32\\kesto_v2");
  // The real program: the link seeding made to the staged file.
  const fs::path program = fs::path(kesto_) / "ui" / "qor_ui";
  ASSERT_TRUE(fs::is_symlink(program)) << program;
  ASSERT_EQ(fs::canonical(program), fs::canonical(fs::path(std::getenv("KESTO_STAGE")) /
                                                  "windows/twain_32/kesto_v2/ui/qor_ui"));
  // An ASSERT inside a helper returns from that helper alone; this wrapper makes SetUp stop as
  // well, before anything uses main_ or resources_.
  ASSERT_NO_FATAL_FAILURE(LoadLanguageLibrary("ENG"));
  {
    // The notices are global to the test process, so one left by an earlier case would otherwise
    // be taken for this case's first.
    std::lock_guard lock(g_notices.mutex);
    g_notices.queue.clear();
    g_notices.all.clear();
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  output_ = (fs::path(KESTO_TEST_OUTPUT) / "settings-e2e" / (std::string(test->test_suite_name()) + "." + test->name()))
                .string();
  // The folder is named after the case and emptied first, so pages and shots in it come from this
  // run.
  fs::remove_all(output_);
  fs::create_directories(output_);
}

void SettingsProgramTest::TearDown() {
  // The source disabled, closed and unloaded: the bridge ends a program
  // still running. (A case that failed half-way may leave pages pending.)
  if (app_ && enabled_) {
    // Pending pages are dropped before the disabling, as TWAIN leaves the transfer states before
    // the source can be disabled.
    TW_PENDINGXFERS p{};
    Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
    Disable();
  }
  app_.reset();
  // A case that called ProgramExits has already collected the exit codes and judged them itself,
  // so they are not awaited again.
  if (!exitsTaken_) {
    for (int code : w32test::WaitForLaunchedPrograms()) EXPECT_EQ(code, 0) << "the program's exit";
  }
  TearDownBus();
  if (resources_) FreeLibrary(resources_);
  w32test::ResetSettings();
}

int SettingsProgramTest::TargetOf(const char* model) {
  std::ifstream in(fs::path(KESTO_DEVICE_CONFIGS) / (std::string(model) + ".conf"));
  std::stringstream device;
  device << in.rdbuf();
  const std::size_t at = device.str().find("[device 0:");
  // The searched text is 10 characters long, so atoi starts at the number after the colon and
  // stops at the first character that is no digit: "[device 0:3:0]" gives 3. Without such a
  // section, or without the file, the target is 1.
  return at == std::string::npos ? 1 : std::atoi(device.str().c_str() + at + 10);
}

void SettingsProgramTest::MakeBusOf(const std::vector<const char*>& models) {
  std::ofstream conf(conf_);
  conf << "[adapter 0]\nmax_transfer = 65536\n";
  for (const char* model : models) {
    std::ifstream in(fs::path(KESTO_DEVICE_CONFIGS) / (std::string(model) + ".conf"));
    // The two lines follow the model's own text, so they belong to the last section of that file.
    conf << in.rdbuf() << "glass = A4\npaper = no\n";
  }
  // Closing flushes the text to disk before OpenBus reads it by name.
  conf.close();
  // The first model is the one the case works with; the others are merely present on the bus.
  target_ = models.empty() ? 1 : TargetOf(models.front());
  std::string error;
  bus_ = emuscsi::OpenBus(conf_, &error);
  ASSERT_TRUE(bus_) << error;
}

void SettingsProgramTest::Open(int adf, int composition, int dpi) {
  OpenWith(&Callback, adf, composition, dpi, "Kesto Test App");
}

// Closes and opens the source within one case and registers the callback again for the new
// session, so that notices keep reaching g_notices. A failure at any step ends the function there.
void SettingsProgramTest::Reopen() {
  ASSERT_EQ(app_->Close(), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
  TW_CALLBACK cb{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
  ASSERT_EQ(Ds(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb), TWRC_SUCCESS);
}

TW_UINT16 SettingsProgramTest::EnableWithInterface() {
  TW_USERINTERFACE ui{};
  ui.ShowUI = 1;
  ui.ModalUI = 0;
  ui.hParent = nullptr;
  // The watch has to exist before the source is enabled: WaitForSetUp looks for a removal that may
  // already have happened by the time it is called, and events from before a watch began are not
  // reported.
  exchange_ = std::make_unique<FolderWatch>(kesto_ + "/ui");
  EXPECT_TRUE(exchange_->ok());
  const TW_UINT16 rc = Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  // TearDown reads this flag to decide whether the source still has to be reset and disabled.
  enabled_ = rc == TWRC_SUCCESS;
  return rc;
}

TW_UINT16 SettingsProgramTest::EnableWithoutInterface() {
  TW_USERINTERFACE ui{};
  ui.ShowUI = 0;
  const TW_UINT16 rc = Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  enabled_ = rc == TWRC_SUCCESS;
  return rc;
}

TW_UINT16 SettingsProgramTest::Disable() {
  TW_USERINTERFACE ui{};
  const TW_UINT16 rc = Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  // After a failed disable the flag stays set, so TearDown tries again.
  if (rc == TWRC_SUCCESS) enabled_ = false;
  return rc;
}

void SettingsProgramTest::CloseSource() {
  EXPECT_EQ(app_->Close(), TWRC_SUCCESS);
  // Counted after the close, so a block the source or the test forgot to free shows up here.
  EXPECT_EQ(app_->Stats().liveBlocks, 0u) << "every block of the source manager freed";
}

TW_UINT16 SettingsProgramTest::NextNotice(int timeout_ms) {
  std::unique_lock lock(g_notices.mutex);
  // The predicate is tested before sleeping, so a notice already queued is returned at once, and a
  // spurious wake-up goes back to waiting. At the bound the answer is 0, which callers see as a
  // mismatch with the message they expect.
  if (!g_notices.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [] { return !g_notices.queue.empty(); }))
    return 0;
  TW_UINT16 msg = g_notices.queue.front();
  g_notices.queue.pop_front();
  return msg;
}

// Looks without taking: the notice stays queued for the NextNotice that follows.
bool SettingsProgramTest::WaitForNotice(int timeout_ms) {
  std::unique_lock lock(g_notices.mutex);
  return g_notices.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [] { return !g_notices.queue.empty(); });
}

std::vector<TW_UINT16> SettingsProgramTest::AllNotices() {
  std::lock_guard lock(g_notices.mutex);
  return g_notices.all;
}

// Takes pages until the source reports none pending and stores each as a file. The source must
// already have announced MSG_XFERREADY. On an error the remaining transfers are reset and the
// pages received so far are returned with a test failure.
std::vector<Page> SettingsProgramTest::TransferAll(const std::string& name) {
  std::vector<Page> pages;
  TW_PENDINGXFERS p{};
  do {
    Page page;
    if (Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &page.info) != TWRC_SUCCESS) {
      ADD_FAILURE() << "image information: " << app_->Condition();
      Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
      return pages;
    }
    TW_HANDLE h = nullptr;
    const TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
    if (rc == TWRC_CANCEL) {
      // No page after all: the end of a batch whose feeder could not tell
      // beforehand that it was empty (or a cancel); the transfer is ended.
      if (h) entry_.DSM_MemFree(h);
      EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
      // In a do loop this goes on to the test of p.Count, just filled in by MSG_ENDXFER, so an
      // empty feeder ends the loop and no page is added.
      continue;
    }
    if (rc != TWRC_XFERDONE || !h) {
      if (h) entry_.DSM_MemFree(h);
      ADD_FAILURE() << "native transfer " << rc << " " << app_->Condition();
      Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
      return pages;
    }
    // Numbered from 1 in the order received: the first page of "stamped" is stamped-1.tif.
    page.file = (fs::path(output_) / (name + "-" + std::to_string(pages.size() + 1) + ".tif")).string();
    {
      const auto* bytes = static_cast<const unsigned char*>(entry_.DSM_MemLock(h));
      // The length comes from the TIFF directory, since nothing else here tells how many bytes of
      // the locked block belong to the file.
      const std::size_t length = bytes ? TiffFileLength(bytes) : 0;
      EXPECT_GT(length, 0u) << "the handle holds a TIFF file image";
      std::ofstream(page.file, std::ios::binary).write(reinterpret_cast<const char*>(bytes),
                                                        static_cast<std::streamsize>(length));
      entry_.DSM_MemUnlock(h);
    }
    // The application owns the handle once the transfer is done; from here on the page is read
    // from its file.
    entry_.DSM_MemFree(h);
    page.tiffinfo = TiffInfo(page.file);
    page.width = std::atoi(page.tiffinfo["Image Width"].c_str());
    page.length = std::atoi(page.tiffinfo["Image Length"].c_str());
    pages.push_back(page);
    // MSG_ENDXFER acknowledges the page and sets p.Count for the loop's test. A count of 0xFFFF
    // means more pages of unknown number, so any value but 0 goes on.
    EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  } while (p.Count != 0);
  return pages;
}

// One whole session without the dialog: enabled, announced, transferred and disabled again. The
// source stays open, so it can be called repeatedly within a case.
std::vector<Page> SettingsProgramTest::ScanWithoutInterface(const std::string& name) {
  std::vector<Page> pages;
  EXPECT_EQ(EnableWithoutInterface(), TWRC_SUCCESS) << app_->Condition();
  EXPECT_EQ(NextNotice(), MSG_XFERREADY);
  pages = TransferAll(name);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  return pages;
}

std::string SettingsProgramTest::ProgramTitle() {
  char title[256] = {};
  LoadStringA(resources_, 5015, title, sizeof title);
  return ScannerInfo().first + " " + title;
}

std::pair<std::string, std::string> SettingsProgramTest::ScannerInfo() {
  // The names the source gives the program (its export the bridge calls).
  HMODULE ds = GetModuleHandleA((kesto_ + "/ktwsrc32.ds").c_str());
  auto info = ds ? reinterpret_cast<LPFN_twGetScannerInfo>(GetProcAddress(ds, "twGetScannerInfo")) : nullptr;
  EXPECT_NE(info, nullptr) << "the data source's twGetScannerInfo";
  // The expectation above does not stop the function, so this keeps the null pointer from being
  // called.
  if (!info) return {};
  HGLOBAL block = info();
  const auto* record = static_cast<const char*>(GlobalLock(block));
  // The record holds two fixed-width fields. strnlen bounds both reads, because a name that fills
  // its field may have no terminator.
  std::pair<std::string, std::string> names{std::string(record, strnlen(record, kScannerInfoModelOffset)),
                                            std::string(record + kScannerInfoModelOffset,
                                                        strnlen(record + kScannerInfoModelOffset, 32))};
  GlobalUnlock(block);
  // The names were copied into strings before this; the block is the caller's to free.
  GlobalFree(block);
  return names;
}

std::string SettingsProgramTest::MainCaption() {
  // The scanner's name with the settings set's suffix: the part from "(" of
  // its current [ScannerNameSEL] entry.
  std::string name = ScannerInfo().second;
  char key[24], entry[256] = {};
  // The key is the current index in at least two digits: Current=3 reads ItemName03.
  std::snprintf(key, sizeof key, "ItemName%02u", GetPrivateProfileIntA("ScannerNameSEL", "Current", 0, mode_.c_str()));
  GetPrivateProfileStringA("ScannerNameSEL", key, "", entry, sizeof entry, mode_.c_str());
  // The suffix keeps its parenthesis: with the entry "Scanner(Office)" the caption's name ends in
  // "(Office)". An entry without one adds nothing.
  if (const char* paren = std::strchr(entry, '(')) name += paren;
  return ProgramTitle() + " : " + name;
}

// Null while the library is not loaded. The handle is borrowed: GetModuleHandle takes no
// reference, so it must not be passed to FreeLibrary.
HMODULE SettingsProgramTest::Bridge() { return GetModuleHandleA((kesto_ + "/ui/qor_ui.dll").c_str()); }

bool SettingsProgramTest::WaitForSetUp(int timeout_ms) {
  // The removal of this request's done file marks the set-up as finished. Without an earlier
  // EnableWithInterface there is no watch and the answer is false.
  return exchange_ && exchange_->WaitRemoved(uiproto::FindRequest(uiproto::E2D_GETSCANNERINFO)->done, timeout_ms);
}

XWindow SettingsProgramTest::WaitForMainWindow(int timeout_ms) {
  const XWindow window = x_.WaitMapped(MainCaption(), timeout_ms);
  // Mapped with its caption, then painted: a shot taken at once may still
  // be black.
  if (window)
    x_.ShotWhen(window, [](const QImage& shot) {
      if (shot.isNull()) return false;
      long long black = 0;
      for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
      // Every fourth pixel of every fourth row is sampled, so a sample stands for 16 pixels, and
      // the further factor 4 asks for less than a quarter black. At 400 × 300 there are 7500
      // samples, and at most 1874 may be black.
      return black * 16 * 4 < static_cast<long long>(shot.width()) * shot.height();
    }, 10000);
  return window;
}

// Adds the control's centre in the template to the window's place on the screen: with the window
// at (100, 50), a control at (10, 20) of 80 × 24 is clicked at (149, 81). The template and the
// window must therefore have the same layout.
QPoint SettingsProgramTest::ControlPoint(XWindow window, const DialogTemplate& dialog, int id) {
  const QRect at = dialog.Control(id);
  EXPECT_FALSE(at.isEmpty()) << "control " << id << " of the template";
  return x_.Geometry(window).topLeft() + at.center();
}

void SettingsProgramTest::ClickControl(XWindow window, const DialogTemplate& dialog, int id) {
  x_.Click(ControlPoint(window, dialog, id));
}

bool SettingsProgramTest::ChooseInCombo(XWindow window, const DialogTemplate& dialog, int id, int rows,
                                        const std::string& shot) {
  // rows counts from the current entry, not from the top of the list: negative goes up, 0 chooses
  // the same entry again.
  return ChooseInCombo(ControlPoint(window, dialog, id), rows, shot);
}

bool SettingsProgramTest::ChooseInCombo(QPoint box, int rows, const std::string& shot) {
  // Popups already on the screen are noted before the click, so that the one that appears
  // afterwards can be told to be this box's list.
  std::vector<XWindow> known;
  for (const TopLevel& t : x_.TopLevels())
    if (t.popup && t.viewable) known.push_back(t.id);
  x_.Click(box);
  const XWindow list = x_.WaitPopup(known);
  EXPECT_NE(list, 0u) << "the list of the combo box at " << box.x() << "," << box.y() << " opened";
  if (!list) return false;
  const QRect at = x_.Geometry(list);
  // The current entry is the band of rows in the highlight colour.
  const QRgb highlight = QApplication::palette().color(QPalette::Highlight).rgb() & 0xFFFFFF;
  int top = -1, bottom = -1;
  auto band = [&](const QImage& l) {
    // The function runs on one shot after another, so a band found in an earlier one must not
    // linger.
    top = bottom = -1;
    for (int y = 0; y < l.height(); ++y) {
      int n = 0;
      for (int x = 0; x < l.width(); ++x) n += (l.pixel(x, y) & 0xFFFFFF) == highlight;
      // Half the width is enough, as the entry's text and the list's frame interrupt the highlight
      // colour.
      if (n * 2 >= l.width()) {
        if (top < 0) top = y;
        bottom = y;
      } else if (top >= 0) {
        // The first row past the band ends the search, so a second patch of the same colour
        // further down cannot stretch it.
        break;
      }
    }
    return top >= 0;
  };
  const QImage open = x_.ShotWhen(list, band);
  Keep(open, shot);
  EXPECT_GE(top, 0) << "the list shows its current entry highlighted";
  if (top < 0) return false;
  // The band's height is taken as the height of every entry. With the band at 40 to 59 it is 20,
  // and rows = 2 clicks at 49 + 40 = 89, inside the entry at 80 to 99.
  const int height = bottom - top + 1;
  // Left of the box's middle, where it was clicked to open: a list ignores a
  // release just where the click that opened it was.
  x_.Click(QPoint(at.left() + at.width() / 4, at.top() + (top + bottom) / 2 + rows * height));
  const bool closed = x_.WaitUnmapped(list);
  EXPECT_TRUE(closed) << "the list closed on the click";
  return closed;
}

bool SettingsProgramTest::ClickUntilNotice(XWindow window, const DialogTemplate& dialog, int id) {
  // The click may be repeated until a notice is queued. Any notice ends it, an older one included,
  // so the queue should be empty beforehand and the caller checks the message with NextNotice.
  return x_.ClickUntil(ControlPoint(window, dialog, id), [this](int ms) { return WaitForNotice(ms); });
}

QPoint SettingsProgramTest::PageOrigin(XWindow window, const DialogTemplate& page, int picture, int bitmap,
                                       QImage* shot) {
  const QImage wanted = Bitmap(bitmap);
  QPoint at(-1, -1);
  // The search is the wait's condition and also leaves its result in at, so the place belongs to
  // the last shot looked at.
  const QImage shown = x_.ShotWhen(window, [&](const QImage& s) { return (at = FindPicture(s, wanted)) != QPoint(-1, -1); });
  if (shot) *shot = shown;
  // The page's corner is the picture's place in the window less its place in the template: found
  // at (30, 120) and laid out at (10, 15), the page starts at (20, 105). (-1, -1) is passed on
  // unchanged as the sign that it was not found.
  return at == QPoint(-1, -1) ? at : at - page.Control(picture).topLeft();
}

// Taken before an action, this list is what WaitNewWindow compares against.
std::vector<XWindow> SettingsProgramTest::Viewable() {
  std::vector<XWindow> shown;
  for (const TopLevel& t : x_.TopLevels())
    if (t.viewable) shown.push_back(t.id);
  return shown;
}

XWindow SettingsProgramTest::WaitNewWindow(const std::vector<XWindow>& known, int timeout_ms) {
  XWindow found = 0;
  x_.WaitFor(
      [&] {
        // Popups such as combo lists are left out, so what is found is a dialog or message box. If
        // several are new at once, the last one listed is returned.
        for (const TopLevel& t : x_.TopLevels())
          if (t.viewable && !t.popup && std::find(known.begin(), known.end(), t.id) == known.end()) found = t.id;
        return found != 0;
      },
      timeout_ms);
  return found;
}

QImage SettingsProgramTest::Bitmap(int id) {
  // Converted to a fixed pixel format, so that comparing it with a shot does not depend on how the
  // resource stores its colours.
  return LoadResBitmap(resources_, id, QApplication::palette().color(QPalette::Button))
      .convertToFormat(QImage::Format_RGB32);
}

XWindow SettingsProgramTest::OpenPreview(XWindow main) {
  constexpr int kPreview = 1153;
  XWindow preview = 0;
  x_.ClickUntil(
      ControlPoint(main, main_, kPreview),
      [&](int ms) {
        // The window is carried out through the captured variable, which stays 0 if the preview
        // does not appear.
        preview = x_.WaitMapped("Preview : Reading frame", ms);
        return preview != 0;
      },
      3, 30000);
  return preview;
}

QImage SettingsProgramTest::ControlImage(const QImage& shot, const DialogTemplate& dialog, int id) {
  // The shot must be of the dialog itself, as the rectangle is in its coordinates. For an id the
  // template lacks the rectangle is null, and QImage::copy then returns the whole shot.
  return shot.copy(dialog.Control(id));
}

std::string SettingsProgramTest::Keep(const QImage& shot, const std::string& name) {
  return KeepShot(shot, output_, name);
}

std::vector<int> SettingsProgramTest::ProgramExits() {
  // Marks the codes as collected, so the case has to check them itself; TearDown will not.
  exitsTaken_ = true;
  return w32test::WaitForLaunchedPrograms();
}

void SettingsProgramTest::LoadLanguageLibrary(const std::string& name) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  resources_ = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_" + name + ".dll").c_str());
  ASSERT_NE(resources_, nullptr) << name;
  // Places and texts differ between language libraries, so the main dialog's template is read
  // again with each one loaded.
  main_ = DialogTemplate(resources_, 2102);
  ASSERT_TRUE(main_.ok()) << name;
}

void SettingsProgramTest::UseLanguage(const std::string& name, const char* id) {
  // The template is switched along with the setting, so that clicks and expected captions match
  // the language the program is told to show.
  ASSERT_NO_FATAL_FAILURE(LoadLanguageLibrary(name));
  w32test::SetSetting("language", id);
}

}  // namespace e2e
