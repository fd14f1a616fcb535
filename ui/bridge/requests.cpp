// The request handler: one request of the settings program, read from its
// input file, carried to the data source, answered in its output file, the
// done file last.
//
// Each request keeps its own working storage (on this call's stack), so a
// request served nested inside another (while the data source dispatches
// messages) never changes the outer one's arguments or results.

#include "bridge_state.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace bridge {

namespace {

using Buffer = std::array<char, uiproto::kBufferSize>;

// A text into a request buffer (cut on a character boundary, terminated).
void put(Buffer& b, std::string_view text) { w32::CopyToField(b.data(), b.size(), text); }

// A text that goes onto one line of an output file: up to its first line
// break.
std::string one_line(std::string_view text) { return std::string(text.substr(0, text.find_first_of("\r\n"))); }

// The terminated text at offset of a locked block of size bytes, at most
// limit bytes (the block need not hold a terminator).
std::string block_text(const void* block, std::size_t size, std::size_t offset, std::size_t limit) {
  if (!block || offset >= size) return {};
  const char* p = static_cast<const char*>(block) + offset;
  std::size_t n = std::min(size - offset, limit);
  std::size_t len = strnlen(p, n);
  std::string_view text(p, len);
  return std::string(text.substr(0, w32::Utf8FitLength(text, limit)));
}

void free_block(HGLOBAL block) {
  if (!block) return;
  for (int i = 0; i < 256 && (GlobalFlags(block) & GMEM_LOCKCOUNT); ++i) GlobalUnlock(block);
  GlobalFree(block);
}

// ---- Forwarders: a missing entry point answers -1 (no block for the two
// block requests). --------------------------------------------------------------

template <typename F, typename... A>
int forward(F f, A... args) {
  return f ? f(args...) : -1;
}

}  // namespace

void ServeRequest(UINT message, WPARAM wParam) {
  const uiproto::RequestFiles* files = uiproto::FindRequest(message);
  if (!files) return;
  const DataSource& ds = state().ds;
  std::vector<std::string> lines;
  bool have_input = true;
  if (files->input) {
    std::string content;
    have_input = uiproto::TakeExchange(files->input, &content);
    if (have_input) lines = uiproto::Lines(content, uiproto::kLineMax);
  }
  lines.resize(std::max<std::size_t>(lines.size(), 4));
  std::array<Buffer, 4> text{};
  for (std::size_t i = 0; i < 4; ++i) put(text[i], lines[i]);

  std::int32_t result = 1;  // a request whose input is missing
  std::string output;
  switch (message) {
    case uiproto::E2D_CLOSEDIALOGREQUEST: result = forward(ds.twCloseDialogRequest); break;
    case uiproto::E2D_SCAN: result = forward(ds.twScan); break;
    case uiproto::E2D_CANCELSCAN: result = forward(ds.twCancelScan); break;
    case uiproto::E2D_SELECTMODE: result = forward(ds.twSelectMode, static_cast<int>(wParam)); break;
    case uiproto::E2D_GETVERSION: {
      HGLOBAL block = ds.twGetVersion ? ds.twGetVersion() : 0;
      void* p = block ? GlobalLock(block) : nullptr;
      std::string version;
      result = p ? 0 : 1;
      if (p) version = one_line(block_text(p, GlobalSize(block), 0, uiproto::kBufferSize));
      free_block(block);
      output = uiproto::OutputText(result, {version});
      break;
    }
    case uiproto::E2D_GETSCANNERINFO: {
      HGLOBAL block = ds.twGetScannerInfo ? ds.twGetScannerInfo() : 0;
      void* p = block ? GlobalLock(block) : nullptr;
      std::string vendor, model;
      result = p ? 0 : 1;
      if (p) {
        std::size_t size = GlobalSize(block);
        vendor = one_line(block_text(p, std::min(size, kScannerInfoModelOffset), 0, uiproto::kBufferSize));
        model = one_line(block_text(p, size, kScannerInfoModelOffset, uiproto::kBufferSize));
      }
      free_block(block);
      output = uiproto::OutputText(result, {vendor, model});
      break;
    }
    case uiproto::E2D_SCANPREVIEW: {
      HGLOBAL image = 0;
      ScanFrame frame{};
      result = forward(ds.twScanPreview, &image, &frame);
      std::uint32_t size = 0;
      if (result == 0) {
        size = image ? static_cast<std::uint32_t>(GlobalSize(image)) : 0;
        void* p = image ? GlobalLock(image) : nullptr;
        if (!p || !uiproto::WriteExchange(uiproto::kPreviewDataFile, std::string_view(static_cast<char*>(p), size)))
          result = 1;
      }
      free_block(image);
      output = uiproto::PreviewOutputText(result, size, uiproto::ExchangePath(uiproto::kPreviewDataFile), frame);
      break;
    }
    case uiproto::E2D_ADDMODE:
      if (have_input) {
        put(text[1], uiproto::FirstWord(lines[1]));
        result = forward(ds.twAddMode, text[0].data(), text[1].data(), text[2].data());
      }
      break;
    case uiproto::E2D_DELETEMODE:
      if (have_input) result = forward(ds.twDeleteMode, text[0].data());
      break;
    case uiproto::E2D_RENAMEMODE:
      if (have_input) result = forward(ds.twRenameMode, text[0].data(), text[1].data(), text[2].data(), text[3].data());
      Sleep(RenamePauseMs());
      break;
    case uiproto::E2D_ADDSCANAREA: {
      ScanFrame frame{};
      // A frame line that does not parse is no input either.
      if (have_input && uiproto::ParseFrameLine(lines[1], &frame))
        result = forward(ds.twAddScanArea, text[0].data(), &frame);
      break;
    }
    case uiproto::E2D_DELETESCANAREA:
      if (have_input) result = forward(ds.twDeleteScanArea, text[0].data());
      break;
    case uiproto::E2D_RENAMESCANAREA:
      if (have_input) result = forward(ds.twRenameScanArea, text[0].data(), text[1].data());
      break;
    case uiproto::E2D_SELECTSCANNER: {
      Buffer path{};
      std::uint32_t index = 0;
      if (have_input && uiproto::ParseUnsigned(lines[0], &index))
        result = forward(ds.twSelectScanner, static_cast<int>(index), path.data());
      path.back() = '\0';
      output = uiproto::OutputText(result, {one_line(path.data())});  // the path line whatever the result
      break;
    }
    case uiproto::E2D_REFRESHSCANNER: {
      Buffer path{};
      result = forward(ds.twRefreshScanner, path.data());
      path.back() = '\0';
      output = uiproto::OutputText(result, {one_line(path.data())});
      break;
    }
    default: break;
  }
  if (output.empty()) output = uiproto::OutputText(result);
  uiproto::WriteExchange(files->output, output);  // when it cannot be written the done file still comes
  uiproto::WriteExchange(files->done, "");
}

}  // namespace bridge
