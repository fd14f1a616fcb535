// CByteOrder: the big-endian fields of command blocks and device data.
#pragma once

#include <mfc/afx.h>

class CByteOrder : public CObject {
 public:
  // Writes the low n bytes of the little-endian integer at source (of
  // source_size bytes) to destination, most significant first.
  static int ToBigEndian(const void* source, int source_size, void* destination, int n);
  // Reads n bytes, most significant first, into the low n bytes of the integer
  // at destination (of destination_size bytes); the caller zeroes the rest.
  static int FromBigEndian(const void* source, int destination_size, void* destination, int n);
};
