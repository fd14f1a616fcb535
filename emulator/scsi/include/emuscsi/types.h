// Types shared by the emulated bus's headers.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__GNUC__)
#define EMUSCSI_EXPORT __attribute__((visibility("default")))
#else
#define EMUSCSI_EXPORT
#endif

namespace emuscsi {

using Bytes = std::vector<std::uint8_t>;

}  // namespace emuscsi
