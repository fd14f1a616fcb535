// Fuzz target: datagrams of any size and content as the window endpoints
// receive them, through the record decoder into the message layer, as
// requests on an accepted connection and as answers on one of our own. Half
// of the inputs are pointed at a live window, so posts and sends reach its
// queue, which is served after every input; some get the record's mark and
// version, so they pass the first checks.
#include <win32.h>
#include <win32/testing.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
LRESULT CALLBACK procedure(HWND, UINT, WPARAM wParam, LPARAM lParam) {
  return static_cast<LRESULT>(wParam + static_cast<WPARAM>(lParam));  // wraps, never overflows
}

HWND target() {
  static HWND window = [] {
    w32test::UseTemporaryRoot();
    return w32test::CreateTestWindow(procedure);
  }();
  return window;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HWND window = target();
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t choices = bytes.empty() ? 0 : bytes[0];
  if ((choices & 1) && bytes.size() >= 12) {
    auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(window));
    std::memcpy(bytes.data() + 8, &id, sizeof id);  // the window field
  }
  if ((choices & 4) && bytes.size() >= 8) {
    const std::uint32_t mark = 0x314D574Bu;  // "KWM1", version 1
    const std::uint16_t version = 1;
    std::memcpy(bytes.data(), &mark, sizeof mark);
    std::memcpy(bytes.data() + 4, &version, sizeof version);
  }
  bool outgoing = (choices & 2) != 0;
  w32test::FeedDatagram(bytes.data(), bytes.size(), outgoing);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  return 0;
}
