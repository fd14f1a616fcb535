// The cases of the control binding as one table, run by the core's tests on
// the recording fake and by the program's tests on real widgets: a probe
// reads the controls' state from whichever side holds them.
#pragma once

#include <gtest/gtest.h>

#include "settings/dialog_base.h"

#include "fs_helpers.h"
#include "win32/msgbox.h"
#include "win32/testing.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bindingtest {

// Controls of the test dialog; none of them has a label of its own.
constexpr int kCombo = 1209;
// The ids are distinct, so one dialog can hold a control of each kind and a case can use several
// of them at once.
constexpr int kCheck = 1500;
constexpr int kEdit = 1380;
constexpr int kBar = 1501;

// What a control shows, read from its side (the fake's record or the widget).
class Probe {
 public:
  virtual ~Probe() = default;
  virtual std::string Text(int id) = 0;
  virtual bool Enabled(int id) = 0;
  virtual std::vector<std::string> Entries(int id) = 0;
  virtual int Selected(int id) = 0;
  virtual int Check(int id) = 0;
  // The line and page fields are the steps of the bar. The cases expect a page of ten lines: 4 and
  // 40, or 100 and 1000.
  struct Bar {
    int minimum, maximum, line, page, position;
  };
  // Returns a copy of the state at the time of the call, so a case must ask again after a binder
  // or reader has moved the bar.
  virtual Bar ScrollBar(int id) = 0;
  // The user: the edit's text as typed, the box clicked to a state.
  virtual void Type(int id, const std::string& text) = 0;
  virtual void Click(int id, bool on) = 0;
};

// A model set up by hand: list items with captions, the resolution pair at
// 50 to 600 dpi over an 8.5 by 11 inch area on a 600 dpi wide line.
class Model {
 public:
  // Writes into the caller's context in place, so the context must outlive the model. Settings
  // that a case changes, such as the link step or the resolution pair, are put back here when the
  // next model is built; fields not named here keep what they held.
  explicit Model(SettingsContext& c) : c_(c) {
    SettingsModel& m = c.model;
    SetList(m.Adf, {"0"});
    SetList(m.DoubleSide, {"0"});
    SetList(m.ImageCompositionIMG, {"2"});
    SetList(m.DocumentSize, {"0"});
    for (ResolutionSetting* r : {&m.XresolutionIMG, &m.YresolutionIMG}) {
      r->enable = 1;
      r->current = 300;
      // Every limit record gets the same range and step, so the cases do not depend on which of
      // them a binder picks.
      for (ResolutionLimit& t : r->active) t = {50, 600, 1};
    }
    SetArea(m.WidthIMG, "8.5");
    SetArea(m.LengthIMG, "11");
    AreaLimits& l = c.limits;
    l.resolutionX = l.resolutionY = l.writtenX = l.writtenY = 300;
    l.stepX = l.stepY = 1;
    l.linkStep = 1;
    // The extents agree with each other at 600 dpi: 216 mm is about 8.5 inches, or 5100 pixels,
    // and 356 mm is about 14 inches, or 8400 lines.
    l.active = AreaExtents{0, 216, 356, 0, 5100, 8400};
    // Linking is available but off, so the resolution step is 1 until a case sets current to 1.
    m.LinkIMG = FlagSetting{1, 0};
  }
  ~Model() {
    // The lists point into storage the model does not own.
    SettingsModel& m = c_.model;
    // The storage is freed right after this body, so a list left as it was would dangle in the
    // context. A case that fills another list of the context's model must have that list added
    // here; a list local to the case needs nothing.
    for (ListSetting* l : {&m.Adf, &m.DoubleSide, &m.ImageCompositionIMG, &m.DocumentSize, &m.GammaIMG})
      *l = ListSetting{};
  }
  // The destructor resets lists in the shared context, so a second owner would clear them while
  // the first is still in use.
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Each call allocates a new item array and keeps the old ones until the model dies, so a list
  // can be set again while an earlier array is still referred to. The index is stored unchecked;
  // with no captions the count is 0.
  void SetList(ListSetting& list, const std::vector<std::string>& captions, int current = 0) {
    items_.push_back(std::make_unique<ListItem[]>(captions.size()));
    ListItem* items = items_.back().get();
    for (std::size_t i = 0; i < captions.size(); ++i) {
      // The value text takes at most the first nine characters of the caption, while the caption
      // keeps its full length.
      std::snprintf(items[i].value, sizeof items[i].value, "%s", captions[i].substr(0, 9).c_str());
      // Each string has its own allocation because the item stores its address. Strings held
      // directly in the vector would move when it grows and leave the earlier items pointing at
      // freed memory.
      captions_.push_back(std::make_unique<std::string>(captions[i]));
      items[i].caption = captions_.back().get();
    }
    list = ListSetting{1, static_cast<int>(captions.size()), current, items, 0};
  }
  // Both texts start out equal, in inches. They are copied as text and not formatted from a
  // number, so a locale with a decimal comma does not change the point.
  static void SetArea(AreaSetting& a, const char* inches) {
    a.enable = 1;
    std::snprintf(a.working, sizeof a.working, "%s", inches);
    std::snprintf(a.value, sizeof a.value, "%s", inches);
    a.unit = kInch;
  }

 private:
  SettingsContext& c_;
  std::vector<std::unique_ptr<ListItem[]>> items_;
  std::vector<std::unique_ptr<std::string>> captions_;
};

struct Case {
  const char* name;
  std::function<void(TDialog2& d, SettingsContext& c, Model& model, Probe& p)> run;
};

// Runs the clamp on a writable copy, since it rewrites its text in place. In mode 0 the bounds
// count hundredths, so a maximum of 500 means 5.00; in mode 1 they are whole numbers. The maximum
// comes before the minimum, and inside must not be null.
inline std::string Clamped(const char* in, int mode, int maximum, int minimum, bool* inside) {
  char text[256] = {};
  std::snprintf(text, sizeof text, "%s", in);
  *inside = TDialog2::ClampNumberText(text, mode, maximum, minimum);
  return text;
}

inline std::vector<w32test::MessageBoxRecord> Boxes() { return w32test::MessageBoxLog(); }

// The table; dialog is the window whose controls the probe reads.
inline std::vector<Case> Cases(HWND dialog) {
  // These objects are local, so the cases capture them by copy; a reference would dangle once the
  // table is returned. The lambdas are mutable so that they can pass non-const pointers to their
  // copies.
  TComboBox combo(dialog, kCombo);
  TCheckBox check(dialog, kCheck);
  TEdit edit(dialog, kEdit);
  TScrollBar bar(dialog, kBar);
  return {
      {"decimal text within the range is cut to two decimals",
       [](TDialog2&, SettingsContext&, Model&, Probe&) {
         bool inside = false;
         EXPECT_EQ(Clamped("1.234", 0, 50000, 0, &inside), "1.23");
         EXPECT_TRUE(inside);
         EXPECT_EQ(Clamped("7", 0, 500, 0, &inside), "5.00");
         EXPECT_FALSE(inside);
         // 0.125 is exact in binary and so a true tie; rounding to even would give 0.12.
         EXPECT_EQ(Clamped("0.125", 0, 500, 0, &inside), "0.13");  // the tie away from zero
         // The minimum of 10 is in hundredths as well, hence 0.10.
         EXPECT_EQ(Clamped("-3", 0, 500, 10, &inside), "0.10");
         EXPECT_FALSE(inside);
       }},
      {"integer text that is no number becomes the minimum",
       [](TDialog2&, SettingsContext&, Model&, Probe&) {
         bool inside = true;
         EXPECT_EQ(Clamped("abc", 1, 100, 1, &inside), "1");
         EXPECT_FALSE(inside);
         EXPECT_EQ(Clamped("99999999999", 1, 1000, 1, &inside), "1000");  // atol saturates
         EXPECT_FALSE(inside);
         EXPECT_EQ(Clamped("-99999999999", 1, 1000, -5, &inside), "-5");
         // Leading blanks and trailing letters do not count as a range error: the number read is
         // 42, which lies within 1 to 100, though the text is rewritten.
         EXPECT_EQ(Clamped(" 42x", 1, 100, 1, &inside), "42");
         EXPECT_TRUE(inside);
       }},
      {"slider 1 to 255 step 4: range message ends at 253",
       [edit, bar](TDialog2& d, SettingsContext& c, Model&, Probe& p) mutable {
         // Enabled, at 9, from 1 to 255 in steps of 4. The grid runs 1, 5, 9 and so on from the
         // minimum, so 255 is not on it.
         LogRangeSetting r{1, 9, 1, 255, 4};
         d.BindScrollEdit(&edit, &bar, &r, 0, 0);
         EXPECT_EQ(p.Text(kEdit), "9");
         const Probe::Bar b = p.ScrollBar(kBar);
         EXPECT_EQ(b.minimum, 1);
         EXPECT_EQ(b.maximum, 255);
         EXPECT_EQ(b.line, 4);
         EXPECT_EQ(b.page, 40);
         EXPECT_EQ(b.position, 9);
         int error = 0;
         unsigned char rejected = 0;
         p.Type(kEdit, "300");
         d.ReadScrollEdit(&edit, &bar, &r, &error, &rejected);
         // Reading only clamps to the range and raises the flags. Bringing the value onto the grid
         // is left to the validation below.
         EXPECT_EQ(r.current, 255);
         EXPECT_EQ(error, 1);
         EXPECT_EQ(rejected, 1);
         EXPECT_EQ(p.Text(kEdit), "300");  // the reader leaves the text
         EXPECT_EQ(p.ScrollBar(kBar).position, 255);
         w32test::ClearMessageBoxLog();
         d.ValidateStepEdit(&edit, &r, &error, &rejected);
         // An assertion here, since indexing an empty log would be undefined. A failure leaves
         // only this case, and the table goes on.
         ASSERT_EQ(Boxes().size(), 1u);
         // The upper end is the last grid value: 254 / 4 gives 63 whole steps, and 1 + 63 * 4 is
         // 253.
         EXPECT_EQ(Boxes()[0].text, std::string("1-253") + c.rangeSuffix);
         EXPECT_EQ(Boxes()[0].flags, MB_OK | MB_ICONEXCLAMATION);
         EXPECT_EQ(Boxes()[0].caption, c.programTitle);
         EXPECT_EQ(r.current, 253);
         EXPECT_EQ(p.Text(kEdit), "253");
         EXPECT_EQ(error, 0);
         EXPECT_EQ(rejected, 0);
         // A right entry off the grid is snapped without a message.
         p.Type(kEdit, "10");
         d.ReadScrollEdit(&edit, &bar, &r, &error, &rejected);
         EXPECT_EQ(error, 0);
         d.ValidateStepEdit(&edit, &r, &error, &rejected);
         // The log has not been cleared since the first message, so a count of one means that no
         // second box came up.
         EXPECT_EQ(Boxes().size(), 1u);
         // 10 lies one past the grid value 1 + 2 * 4, so it goes down to 9.
         EXPECT_EQ(p.Text(kEdit), "9");
       }},
      {"slider of a disabled record: edit emptied, both disabled",
       [edit, bar](TDialog2& d, SettingsContext&, Model&, Probe& p) mutable {
         LogRangeSetting r{1, 9, 1, 255, 4};
         // Bound enabled first, so that the edit holds a 9 and the later empty text must come from
         // the second call.
         d.BindScrollEdit(&edit, &bar, &r, 0, 0);
         r.enable = 0;
         d.BindScrollEdit(&edit, &bar, &r, 0, 0);
         EXPECT_EQ(p.Text(kEdit), "");
         EXPECT_FALSE(p.Enabled(kEdit));
         EXPECT_FALSE(p.Enabled(kBar));
         p.Type(kEdit, "30");
         // 5 is neither the cleared nor the raised state, so a flag still at 5 was not written at
         // all.
         int error = 5;
         unsigned char rejected = 5;
         d.ReadScrollEdit(&edit, &bar, &r, &error, &rejected);  // disabled records are not read
         EXPECT_EQ(r.current, 9);
         EXPECT_EQ(error, 5);
       }},
      {"check box disabled by a rule is unchecked and disabled",
       [check](TDialog2& d, SettingsContext& c, Model&, Probe& p) mutable {
         FlagSetting f{1, 1};
         d.BindCheckBox(&check, &f, itembit::Bolding, 0);
         EXPECT_EQ(p.Check(kCheck), 1);
         EXPECT_TRUE(p.Enabled(kCheck));
         c.rules.image[5] = itembit::Bolding;
         d.BindCheckBox(&check, &f, itembit::Bolding, 0);
         EXPECT_EQ(p.Check(kCheck), 0);
         EXPECT_FALSE(p.Enabled(kCheck));
         c.rules.image[5] = 0;
         // Bound again without the rule, so the box is enabled before the click.
         d.BindCheckBox(&check, &f, itembit::Bolding, 0);
         p.Click(kCheck, false);
         d.ReadCheckBox(&check, &f);
         EXPECT_EQ(f.current, 0);
         f.enable = 0;
         // The box itself is still enabled here, since it was not bound again; the record's own
         // enable field is what keeps the reader from taking the click.
         p.Click(kCheck, true);
         d.ReadCheckBox(&check, &f);
         EXPECT_EQ(f.current, 0);
       }},
      {"combo box of one empty item: one empty entry, selected",
       [combo](TDialog2& d, SettingsContext&, Model& model, Probe& p) mutable {
         ListSetting list{};
         model.SetList(list, {"first", "second", "third"}, 2);
         d.BindComboList(&combo, &list, 0, 0);
         EXPECT_EQ(p.Entries(kCombo), (std::vector<std::string>{"first", "second", "third"}));
         EXPECT_EQ(p.Selected(kCombo), 2);
         // One item with an empty caption is not the same as no items: it must still produce an
         // entry that can be selected.
         model.SetList(list, {""});
         d.BindComboList(&combo, &list, 0, 0);
         EXPECT_EQ(p.Entries(kCombo), std::vector<std::string>{""});
         EXPECT_EQ(p.Selected(kCombo), 0);
         EXPECT_TRUE(p.Enabled(kCombo));
       }},
      {"combo box: reading by text, and a disabled list",
       [combo, dialog](TDialog2& d, SettingsContext&, Model& model, Probe& p) mutable {
         ListSetting list{};
         model.SetList(list, {"A4", "Letter", "Legal"}, 0);
         // Filled through the window and id but read back through the control object, which shows
         // that both ways reach the same control.
         d.BindComboByMessage(dialog, kCombo, &list, 0, 0);
         p.Type(kCombo, "Legal");
         d.ReadComboIndex(&combo, &list);
         EXPECT_EQ(list.current, 2);
         p.Type(kCombo, "Letter");
         d.ReadComboIndexById(dialog, kCombo, &list);
         EXPECT_EQ(list.current, 1);
         list.enable = 0;
         d.BindComboList(&combo, &list, 0, 0);
         EXPECT_TRUE(p.Entries(kCombo).empty());
         EXPECT_EQ(p.Text(kCombo), "");
         EXPECT_FALSE(p.Enabled(kCombo));
         list.enable = 1;
         d.BindComboList(&combo, &list, 0, 0);
         // Three entries and not more: binding replaces what the box holds, and the captions
         // survived the time the list was disabled.
         EXPECT_EQ(p.Entries(kCombo).size(), 3u);
         EXPECT_TRUE(p.Enabled(kCombo));
       }},
      {"buttons whose availability the profile decides",
       [check](TDialog2& d, SettingsContext&, Model&, Probe& p) mutable {
         // Written to the dialog's own profile, since that is where the section lookup reads.
         w32test::PutFile(d.ProfilePath(), "[Scan]\r\nEnable=1\r\n[Preview]\r\nEnable=0\r\n");
         struct Row {
           const char* section;
           // The button is enabled only if the caller wants it and the section says Enable=1; a
           // missing section counts as off. The last row repeats the first to show that a disabled
           // button can come back.
           bool wanted, enabled;
         } rows[] = {{"Scan", true, true},     {"Scan", false, false}, {"Preview", true, false},
                     {"Missing", true, false}, {"Scan", true, true}};
         for (const Row& r : rows) {
           d.EnableBySection(&check, r.section, r.wanted);
           EXPECT_EQ(p.Enabled(kCheck), r.enabled) << r.section << " " << r.wanted;
         }
       }},
      {"linked resolutions step by the link step",
       [edit, bar](TDialog2& d, SettingsContext& c, Model&, Probe& p) mutable {
         SettingsModel& m = c.model;
         m.LinkIMG.current = 1;
         // While linked, this step replaces the resolution's own step of 1.
         c.limits.linkStep = 100;
         m.XresolutionIMG.current = 333;
         d.BindResolutionCtrls(&edit, &bar, &m.XresolutionIMG, 0);
         const Probe::Bar b = p.ScrollBar(kBar);
         EXPECT_EQ(b.line, 100);
         EXPECT_EQ(b.page, 1000);
         EXPECT_EQ(b.minimum, 50);
         EXPECT_EQ(b.maximum, 600);
         // 333 is 283 above the minimum of 50, which holds two whole steps of 100: 50 + 200 is
         // 250. The binder writes this back into the record, not just to the controls.
         EXPECT_EQ(m.XresolutionIMG.current, 250);  // onto the grid from the minimum
         EXPECT_EQ(b.position, 250);
         EXPECT_EQ(p.Text(kEdit), "250");
         m.LinkIMG.current = 0;
         m.XresolutionIMG.enable = 0;
         d.BindResolutionCtrls(&edit, &bar, &m.XresolutionIMG, 0);
         EXPECT_EQ(p.Text(kEdit), "");
         EXPECT_FALSE(p.Enabled(kEdit));
         EXPECT_FALSE(p.Enabled(kBar));
       }},
      {"9999 typed with a maximum of 600: both flags, then one message",
       [edit, bar](TDialog2& d, SettingsContext& c, Model&, Probe& p) mutable {
         SettingsModel& m = c.model;
         d.BindResolutionCtrls(&edit, &bar, &m.XresolutionIMG, 0);
         EXPECT_EQ(p.Text(kEdit), "300");
         int error = 0;
         unsigned char rejected = 0;
         p.Type(kEdit, "9999");
         d.ReadResolutionEdit(&edit, &bar, &m.XresolutionIMG, &error, &rejected, 0);
         // The reader lowers the record and moves the bar but shows no message; the raised flags
         // carry the bad entry over to the validation.
         EXPECT_EQ(error, 1);
         EXPECT_EQ(rejected, 1);
         EXPECT_EQ(m.XresolutionIMG.current, 600);
         EXPECT_EQ(p.ScrollBar(kBar).position, 600);
         w32test::ClearMessageBoxLog();
         d.ValidateResolutionEdit(&edit, &m.XresolutionIMG, &error, &rejected, 0);
         ASSERT_EQ(Boxes().size(), 1u);
         // With a step of 1 the maximum is itself on the grid, so the message names the full
         // range.
         EXPECT_EQ(Boxes()[0].text, std::string("50-600") + c.rangeSuffix);
         EXPECT_EQ(p.Text(kEdit), "600");
         EXPECT_EQ(error, 0);
         EXPECT_EQ(rejected, 0);
         // Checked again (a second focus loss): the entry is settled.
         d.ValidateResolutionEdit(&edit, &m.XresolutionIMG, &error, &rejected, 0);
         // The first validation cleared both flags, so the second has nothing left to report.
         EXPECT_EQ(Boxes().size(), 1u);
         p.Type(kEdit, "400");
         d.ReadResolutionEdit(&edit, &bar, &m.XresolutionIMG, &error, &rejected, 0);
         EXPECT_EQ(error, 0);
         EXPECT_EQ(rejected, 0);
         d.ValidateResolutionEdit(&edit, &m.XresolutionIMG, &error, &rejected, 0);
         EXPECT_EQ(Boxes().size(), 1u);
         EXPECT_EQ(p.Text(kEdit), "400");
       }},
  };
}

// Runs every case on a fresh model.
inline void RunTable(TDialog2& d, SettingsContext& c, HWND dialog, Probe& p,
                     const std::function<void()>& between = [] {}) {
  for (const Case& k : Cases(dialog)) {
    SCOPED_TRACE(k.name);
    // Built inside the loop, so that each case starts from the same settings and its lists are
    // reset before the next one. The dialog and its controls are shared, and keep what the
    // previous case left on them.
    Model model(c);
    // A rule mask left by an earlier case would disable controls in this one.
    c.rules = RuleMasks{};
    w32test::ClearMessageBoxLog();
    k.run(d, c, model, p);
    // Called while the model is still alive, so the context's lists can still be read here.
    between();
  }
}

}  // namespace bindingtest
