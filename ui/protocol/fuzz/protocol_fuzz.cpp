// Fuzz target: every reader of the bridge protocol on text of any size and
// content: a request's input lines (the form of each request's arguments),
// the ScanFrame line, "%x" and "%u" numbers, outputs, the preview output, the
// error report, the command line and the handshake. Whatever a reader
// accepts, its writer must write back to something that reads the same.
#include <protocol/ui_protocol.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uiproto;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // A request's input file, read as the bridge reads it.
  std::vector<std::string> lines = Lines(text, kLineMax);
  for (const auto& l : lines) {
    check(l.size() <= kLineMax && l.find('\n') == std::string::npos);
    check(FirstWord(l).size() <= l.size());
    std::uint32_t index;
    if (ParseUnsigned(l, &index)) {
      std::uint32_t again;
      check(ParseUnsigned(std::to_string(index), &again) && again == index);
    }
    ScanFrame frame;
    if (ParseFrameLine(l, &frame)) {
      ScanFrame again;
      check(ParseFrameLine(FrameLine(frame), &again) && std::memcmp(&frame, &again, sizeof frame) == 0);
    }
    std::uint32_t value;
    if (ParseHex(l, &value)) {
      std::uint32_t again;
      check(ParseHex(Hex(value), &again) && again == value);
    }
    HWND window;
    if (ParseHandshake(l, &window)) check(window != nullptr && HandshakeText(window).size() <= 8);
  }

  // Outputs and reports as the program reads them.
  std::int32_t result;
  std::vector<std::string> payload;
  if (ParseOutput(text, &result, &payload)) {
    std::int32_t again;
    check(ParseOutput(OutputText(result, payload), &again, nullptr) && again == result);
  }
  PreviewOutput preview;
  if (ParsePreviewOutput(text, &preview) && preview.result == 0) {
    PreviewOutput again;
    check(ParsePreviewOutput(PreviewOutputText(0, preview.size, preview.path, preview.frame), &again));
    check(again.size == preview.size && std::memcmp(&again.frame, &preview.frame, sizeof preview.frame) == 0);
  }
  std::int32_t code;
  std::string report;
  if (ParseReport(text, &code, &report)) check(report.size() <= kReportTextMax);
  std::string escaped = EscapeReportText(text);
  check(escaped.size() <= kReportEscapedMax);
  check(escaped.find_first_of("\r\n") == std::string::npos);

  // The command line as the program receives it.
  std::vector<std::string> args = w32::SplitCommandLine(text);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  ProgramArguments program;
  if (ParseProgramArguments(static_cast<int>(argv.size()), argv.data(), &program))
    check(argv.size() == 5 && program.rootProfile == argv[1] && program.vendor == argv[4]);
  return 0;
}
