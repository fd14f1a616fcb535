// The table that pairs each setting's profile key with its two caption texts
// from the language resource library: the caption, and the second caption
// (a unit or suffix behind a number, "on,off" for an on/off setting, one
// field per value for a few settings, empty for the areas, whose unit follows
// the value). Every dialog carries its own copy, filled once when it is set
// up.
#pragma once

#include "win32/types.h"

#include <string>

class TDialog2;

constexpr int kMaxKeyCaptions = 256;
// LoadStringA's buffer for each text: at most 255 bytes.
constexpr int kCaptionTextSize = 256;
// The fixed list: row i has the string ids kFirstCaptionId + i and
// kFirstSecondCaptionId + i.
constexpr int kCaptionRows = 90;
constexpr UINT kFirstCaptionId = 5872;
constexpr UINT kFirstSecondCaptionId = 5972;
// The key of each row of the fixed list.
extern const char* const kCaptionKeys[kCaptionRows];

struct KeyCaption {
  std::string key;
  std::string caption;
  std::string second;
};

struct KeyCaptionTable {
  int count = 0;
  KeyCaption rows[kMaxKeyCaptions];
};

// Appends one row with the two strings of the context's resource library
// (an id the library lacks gives an empty text); false, and nothing added,
// when the table is full.
bool AddKeyCaption(TDialog2& dialog, const char* key, UINT captionId, UINT secondId);
