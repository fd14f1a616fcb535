// The probe modules' record of the last operation reached through an export.
#pragma once

#include <cstdint>

struct ProbeCall {
  int slot = -1;  // CIFControl slot (5 InitControl ... 38 SetGammaData); 39, 40 the imprinter operations
  const void* pointers[4] = {};  // pointer arguments, in order
  std::intptr_t numbers[3] = {};  // integer arguments, in order
};

struct ProbeCounts {
  int live = 0;      // control objects alive
  int created = 0;   // control objects made so far
  int discards = 0;  // DiscardControl calls
};
