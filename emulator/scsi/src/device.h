// One emulated device: its state and how it answers a command.
#pragma once

#include "config.h"

#include "emuscsi/page.h"

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <map>
#include <optional>

namespace emuscsi::detail {

// SCSI sense keys of the answers.
constexpr std::uint8_t kNoSense = 0x0, kNotReady = 0x2, kMediumError = 0x3, kIllegalRequest = 0x5,
                       kUnitAttention = 0x6;
// Flags of sense byte 2.
constexpr std::uint8_t kEndOfMediumBit = 0x40, kIncorrectLengthBit = 0x20;

struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0;
  std::optional<std::uint32_t> info;
  int length = 18;
};

// Fixed-format sense data (response code 0x70, 0xF0 with a valid information field).
Bytes SenseBytes(const Sense& s);

struct Outcome {
  std::uint8_t status = 0;
  Bytes data;
  std::optional<Sense> sense;
  // Bytes written straight into the initiator's buffer in place of data.
  std::uint32_t written = 0;
};

Outcome Good(Bytes data = {});
Outcome Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// One window as SET WINDOW defined it: the descriptor's bytes.
using WindowDescriptor = std::array<std::uint8_t, 320>;

// The page being transferred: rendered as it is read, or, for a sheet
// scanned again the way it was scanned the time before, the page kept. (Of
// its own, not nested in Device: an optional of it in Device needs it whole.)
struct PageTransfer {
  std::unique_ptr<PageRenderer> rendered;
  std::shared_ptr<const Page> kept;
  std::size_t sent = 0;
  std::size_t size() const { return kept ? kept->data.size() : rendered->size(); }
  void Read(std::uint8_t* out, std::size_t n);
};

struct Device {
  DeviceConfig config;
  bool unit_attention = false;
  std::optional<Sense> pending_sense;  // kept for REQUEST SENSE after a CHECK CONDITION
  bool reserved = false;
  int wait_mode = 0;                         // mode page 0x2B (families 1 and 3: page 0x26)
  std::map<std::uint8_t, Bytes> mode_pages;  // pages as last selected
  Bytes imprint_text;
  std::vector<Fault> faults;
  std::vector<int> fault_seen;  // matching commands seen so far, per fault

  // Tables held by the device: gamma tables by id (id, grey bits, levels) and
  // dither patterns by id (rows, columns, thresholds), as READ answers them.
  std::map<int, Bytes> gamma;
  std::map<int, Bytes> dither;
  std::map<int, WindowDescriptor> windows;  // by window identifier
  bool windows_set = false;                 // SET WINDOW has been received
  std::map<std::pair<int, int>, Bytes> read_data;
  std::map<std::uint8_t, Bytes> vpd;  // vital product data pages in place of the device's own


  // The paper.
  std::deque<Sheet> stack;     // the feeder, top first
  bool endless = false;        // an endless supply of the default sheet
  int fed = 0;                 // sheets fed so far (the number printed on a document without its own)
  std::optional<Sheet> loaded; // the sheet at the scan position
  int side = 0;                // the side of the loaded sheet to be scanned next
  std::vector<Sheet> pass_fed; // sheets fed since the stack was loaded or turned, as fed
  bool turned = false;         // the scripted operator has turned this stack over
  bool cover_open = false, lift_up = false, jammed = false;

  // The page being transferred (see PageTransfer).
  using Transfer = PageTransfer;
  bool scanning = false;
  std::optional<Transfer> page;
  bool jam_pending = false;    // the loaded sheet jams once half its page is sent

  // The page the device scanned last (null before the first): rendered
  // whole only when asked for, from what it was scanned from.
  std::shared_ptr<const Page> LastPage();

  explicit Device(DeviceConfig c);
  void PowerOn();

  // The fault that applies to this command, counted; null when none.
  const Fault* Match(const Bytes& cdb);
  // The fault Match would answer for the command now, without counting it.
  const Fault* NextMatch(const Bytes& cdb) const;
  Bytes StandardInquiry() const;

  // A command that has to wait in the device (wait mode) until paper is put in.
  bool WaitsForPaper(const Bytes& cdb) const;
  bool PaperPresent() const { return endless || !stack.empty(); }
  void SetPaper(bool present);
  void LoadStack(std::vector<Sheet> sheets);
  void TurnStack(int backs);
  // The feeder's conditions; clearing a jam takes the jammed sheet out.
  void SetFeeder(bool cover, bool lift, bool jam);

  // What the device does with a command, once nothing holds it any more. The
  // image data of a READ goes straight into out (room for the command's
  // data_in_length bytes) when there is one.
  Outcome Run(const Command& c, std::uint8_t* out = nullptr);

 private:
  Outcome Inquiry(const Bytes& cdb);
  Outcome ModeSelect(const Bytes& data);
  Outcome ModeSense(const Bytes& cdb);
  Outcome ObjectPosition(const Bytes& cdb);
  Outcome SetWindow(const Bytes& cdb, const Bytes& data);
  Outcome GetWindow(const Bytes& cdb);
  Outcome Read(const Bytes& cdb, std::uint8_t* out);
  Outcome Send(const Bytes& cdb, const Bytes& data);
  Outcome Scan();
  Outcome DataBufferStatus(const Bytes& cdb);
  Outcome ReadImage(std::uint32_t length, std::uint8_t* out);

  Bytes IdentityPage() const;
  Bytes ResolutionPage() const;
  Bytes FeederStatus() const;
  std::optional<Sheet> SheetToMeasure() const;
  Bytes PaperSizeData() const;
  WindowDescriptor DefaultWindow() const;
  ScanSpec SpecOf(const WindowDescriptor& w) const;
  std::optional<Outcome> FeederCondition() const;
  std::optional<Outcome> StartPage();
  void EndPage();
  void Eject();
  bool Duplex() const;
  bool UsesGlass() const;
  int FeederControl() const;  // mode page 0x26 byte 2, or -1 before it was selected
  int Units(int* divisor) const;  // mode page 0x03: 0 inch, 1 mm, 2 pixels
  long long ToPixels(std::uint32_t value, int resolution) const;

  struct PageSource {
    Sheet sheet;
    Placement where;
    ScanSpec spec;
  };
  std::optional<PageSource> last_source_;
  std::shared_ptr<const Page> last_page_;  // last_source_'s page, once asked for
  // What the last page was scanned from, as one string; the page kept for
  // it once the same was scanned twice running (a batch from the glass).
  std::string last_key_;
  std::shared_ptr<const Page> kept_;
  std::string kept_key_;
};

}  // namespace emuscsi::detail
