// The dialog base's help table and the captions' fit, free of any window.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct HelpRow {
  int control;
  unsigned context;
};

// Every row of the table, by context (173 to 244; OK (1) opens 243, Cancel
// (2) 244).
std::span<const HelpRow> HelpRows();
// The popup contexts a help request for the control opens, one per row of
// its id; none for a control the table does not list.
std::vector<unsigned> HelpContextsOf(int controlId);

// The caption of a settings set's button as the 3-D look draws it in a band
// of the given width: a caption that fits is kept and centred; a wider one
// has its last four characters replaced by "..." and loses one more
// character each round until it fits or is no longer than five characters,
// then is drawn left-aligned. Characters are UTF-8 sequences (never cut in
// two). width measures a text in pixels.
struct FittedCaption {
  std::string text;
  bool centred;
};
FittedCaption FitCaption3D(std::string_view caption, int band, const std::function<int(std::string_view)>& width);
