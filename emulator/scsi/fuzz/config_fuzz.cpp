// The emulated bus's configuration reader against any text: a bus or a
// message, never a crash.
#include <emuscsi/bus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto bus = emuscsi::Bus::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!bus && error.empty()) {
    std::fprintf(stderr, "oracle failed: a refused configuration without a message\n");
    std::abort();
  }
  return 0;
}
