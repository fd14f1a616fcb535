// The section page in the main dialog's Detail layout on the offscreen
// platform (the family's templates offer four sections): its controls worked
// with Qt Test's mouse and keys, what it tells the main dialog seen by the
// recording window, and the mode file the main dialog then writes read back.

#include "page_fixture.h"

#include "controls.h"
#include "section_page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// Opens the section page on a mode file the test has edited, works its controls by mouse, keyboard
// and scroll bar, and compares what happened in the settings model, the preview block, the
// recorded notices and the mode file read back. The edits go in through OpenPage, so that the page
// starts from them; Type, Click, Choose and Alt then act on the controls. Model, preview block and
// notices are shared state that builds up during a test, so a test clears the notices or takes a
// count before the step it measures.
constexpr int kAllControls[] = {1342, 1343, 1344, 1345, 1352, 1353, 1354, 1355, 1356,
                                1357, 1336, 1337, 1338, 1339, 1340, 1341, 1351};
// In the order of the keys in OfferFilters: edge extraction, bolding, smoothing, remove speckle.
constexpr int kFilterBoxes[] = {1338, 1339, 1340, 1341};

// Controls are named by their template id, settings by their key with the section's digit
// appended: ThresholdSEC0 belongs to the first section, ThresholdSEC3 to the fourth.
// SectionNumberSEC has no digit, as it holds which section is chosen.
class SectionPage : public PageTest<TSpecArea> {
 protected:
  // Hides the base's OpenPage to fix the page. Profile keys belong in the edit callback, because
  // the page shows what they held when it opened: with "Current" of SectionNumberSEC set to 1
  // there, the combo box starts at entry 1.
  TSpecArea& OpenPage(const std::function<void()>& edit = nullptr) { return PageTest::OpenPage(kSectionPage, edit); }
  // Every binary filter of every section offered.
  void OfferFilters() {
    // Writes 16 keys, four filters times four sections, from EdgeExtractionSEC0 to
    // RemoveSpeckleSEC3.
    for (const char* key : {"EdgeExtractionSEC", "BoldingSEC", "SmoothingSEC", "RemoveSpeckleSEC"})
      for (int n = 0; n < 4; ++n) Key(0, (key + std::to_string(n)).c_str(), "Enable", "1");
  }
  // Takes a capital letter from A to Z: 'F' - 'A' is 5, which added to Key_A gives Key_F. The key
  // goes to the widget that has the focus, so a test sets the focus before its first Alt.
  void Alt(char letter) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')), Qt::AltModifier);
  }
  // Chooses the combo box's entry with the keyboard, as a person does.
  void Choose(int id, int index) {
    // The index must be an entry the keys can reach, as the loops end only when the combo box
    // stands on it. Entries on the way are selected too: from 0 to 2 the page also sees 1.
    auto* c = PageControl<QComboBox>(id);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_NE(c, nullptr);
    c->setFocus();
    while (c->currentIndex() < index) QTest::keyClick(c, Qt::Key_Down);
    while (c->currentIndex() > index) QTest::keyClick(c, Qt::Key_Up);
  }
  // Asks relative to the page, so a disabled window above the page does not make its controls
  // count as disabled.
  bool Enabled(int id) { return PageControl(id)->isEnabledTo(&page()); }
  std::string Current(const testini::Sections& s, const std::string& section) {
    return s.count(section) && s.at(section).count("Current") ? s.at(section).at("Current") : "<none>";
  }
  // The settings the page changed, in order: key=value of each notice.
  std::vector<std::string> SettingNotices() const {
    std::vector<std::string> out;
    // Refresh and summary notices are included along with the settings, each as
    // message:wParam:key=value. Two lists are therefore equal only if the same notices came in the
    // same order with the same values.
    for (const Notice& n : Notices())
      out.push_back(std::to_string(n.message) + ":" + std::to_string(n.wParam) + ":" + n.key + "=" + n.value);
    return out;
  }
};

// ---- The controls

TEST_F(SectionPage, EveryControlHasItsClassAndReachesItsHandler) {
  // The four filter boxes are worked below, so their filters have to be offered first.
  OpenPage([&] { OfferFilters(); });
  SettingsModel& m = context_->model;
  SectionSettings& s = m.sections[0];
  // Wraps a probe of whatever lambda type in one std::function type, so that the rows of the table
  // can share it.
  auto is = [](auto probe) { return std::function<bool(QWidget*)>([probe](QWidget* w) { return probe(w); }); };
  auto combo = is([](QWidget* w) { return dynamic_cast<TCM2*>(w) != nullptr; });
  auto edit = is([](QWidget* w) { return dynamic_cast<TMyEdit*>(w) != nullptr; });
  auto bar = is([](QWidget* w) { return qobject_cast<QScrollBar*>(w) != nullptr; });
  auto box = is([](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; });
  auto button = is([](QWidget* w) { return qobject_cast<QPushButton*>(w) != nullptr; });
  auto picture = is([](QWidget* w) { return qobject_cast<QLabel*>(w) != nullptr; });
  // Shared by the rows: the work step stores the flag's old value here and the check step compares
  // with it. It holds good only while a row is checked before the next one is worked.
  int before = 0;
  auto remember = [&](int value) { before = value; };
  // The returned check keeps a reference to the flag, so f has to be a member of the model, which
  // outlives the table.
  auto toggled = [&](const FlagSetting& f) { return [&f, &before] { return f.current != before; }; };

  // The order of the rows matters. The bar's single step gives 13 because the edit before it left
  // 12, and the threshold's rows come before 1344 because halftone takes the threshold away and
  // enables the dither that 1345 needs. The picture has nothing to work, hence its null functions.
  CheckControls({
      {1352, edit, [&] { Type(1352, "1"); }, [&] { return std::strtod(s.XoffsetSEC.value, nullptr) == 1; }},
      {1353, edit, [&] { Type(1353, "2"); }, [&] { return std::strtod(s.YoffsetSEC.value, nullptr) == 2; }},
      {1354, edit, [&] { Type(1354, "3"); }, [&] { return std::strtod(s.WidthSEC.value, nullptr) == 3; }},
      {1355, edit, [&] { Type(1355, "4"); }, [&] { return std::strtod(s.LengthSEC.value, nullptr) == 4; }},
      // Black and white: the threshold, not the dither.
      {1356, edit, [&] { Type(1356, "12"); }, [&] { return s.ThresholdSEC.current == 12; }},
      {1357, bar, [&] { PageControl<QScrollBar>(1357)->triggerAction(QAbstractSlider::SliderSingleStepAdd); },
       [&] { return s.ThresholdSEC.current == 13; }},
      {1336, box, [&] { remember(s.SectionEnableSEC.current); Click(1336); },
       [&] { return s.SectionEnableSEC.current != before && context_->preview.sections[0].state == kRecordOn; }},
      {1337, box, [&] { remember(s.InverseSEC.current); Click(1337); }, toggled(s.InverseSEC)},
      // On and off again: on, it disables bolding and smoothing.
      {1338, box, [&] { remember(s.EdgeExtractionSEC.current); Click(1338); Click(1338); },
       [&] { return s.EdgeExtractionSEC.current == before && Changes("EdgeExtractionSEC0") == 2; }},
      {1339, box, [&] { remember(s.BoldingSEC.current); Click(1339); }, toggled(s.BoldingSEC)},
      {1340, box, [&] { remember(s.SmoothingSEC.current); Click(1340); }, toggled(s.SmoothingSEC)},
      {1341, box, [&] { remember(s.RemoveSpeckleSEC.current); Click(1341); }, toggled(s.RemoveSpeckleSEC)},
      {1351, button, [&] { w32test::QueueMessageBoxAnswers({IDCANCEL}); Click(1351); },
       [&] { return w32test::MessageBoxLog().size() == 1; }},
      {1335, picture, nullptr, nullptr},
      {1343, combo, [&] { Choose(1343, 1); }, [&] { return s.UnitSEC.current == 1; }},
      {1344, combo, [&] { Choose(1344, 1); }, [&] { return s.ImageCompositionSEC.current == 1; }},
      // Halftone: the dither.
      {1345, combo, [&] { Choose(1345, 2); }, [&] { return s.DitherSEC.current == 2; }},
      // Last: the section changes what the others show.
      {1342, combo, [&] { Choose(1342, 1); },
       [&] { return m.SectionNumberSEC.current == 1 && context_->preview.currentSection == 1; }},
  });
  // What was chosen reaches the mode file with the section's suffix.
  const testini::Sections saved = Saved();
  // 12 typed into the edit, then one step of the bar.
  EXPECT_EQ(Current(saved, "ThresholdSEC0"), "13");
  // Compared with the model, since the toggle's result depends on the value the file started with.
  // The reference s still means section 0, although section 1 is chosen by now.
  EXPECT_EQ(Current(saved, "SectionEnableSEC0"), std::to_string(s.SectionEnableSEC.current));
  EXPECT_EQ(Current(saved, "SmoothingSEC0"), std::to_string(s.SmoothingSEC.current));
  EXPECT_EQ(Current(saved, "UnitSEC0"), "1");
  EXPECT_EQ(Current(saved, "ImageCompositionSEC0"), "1");
  // The file holds the entry's value, not its index in the combo box.
  EXPECT_EQ(Current(saved, "DitherSEC0"), s.DitherSEC.items[2].value);
  EXPECT_EQ(Current(saved, "SectionNumberSEC"), "1");
  // The offset typed as one inch, whichever unit the file keeps it in.
  const double x = std::strtod(Current(saved, "XoffsetSEC0").c_str(), nullptr);
  const std::string unit = saved.at("XoffsetSEC0").at("CurrentUnits");
  // Unit "0" is inches, so 1.00 becomes 1 x 25.4 = 25.4 mm, and a value already in millimetres is
  // compared as it stands. The 0.6 leaves room for rounding when the unit was changed to entry 1.
  EXPECT_NEAR(unit == "0" ? x * 25.4 : x, 25.4, 0.6) << unit;
  // Bitmap 143 in 1335.
  EXPECT_FALSE(PageControl<QLabel>(1335)->pixmap().isNull());
}

TEST_F(SectionPage, WithoutSectionNumbersEveryControlIsDisabledAndThePreviewsChoiceIgnored) {
  // The filters are offered on purpose: their boxes are then disabled because of the section
  // number's flag, not because the filters are missing.
  OpenPage([&] {
    OfferFilters();
    Key(0, "SectionNumberSEC", "Enable", "0");
  });
  for (int id : kAllControls) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Enabled(id));
  }
  // Plays the preview's part: writes a choice, a switched-on frame and an offset straight into the
  // shared block, then tells the page. Nothing of it may reach the model or the file, where
  // section 2 stays off at offset 0.00.
  PreviewParams& p = context_->preview;
  p.currentSection = 2;
  p.sections[2].state = kRecordOn;
  p.sections[2].x = 1;
  page().AreaChanged(0);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(context_->model.SectionNumberSEC.current, 0);
  EXPECT_EQ(context_->model.sections[2].SectionEnableSEC.current, 0);
  const testini::Sections saved = Saved();
  EXPECT_EQ(Current(saved, "SectionEnableSEC2"), "0");
  EXPECT_EQ(Current(saved, "XoffsetSEC2"), "0.00");
}

// ---- All clear

TEST_F(SectionPage, AllClearWithOkResetsEverySectionAndShowsTheDefaultSection) {
  // "Current" and "Default" name different sections, so that going to the default section can be
  // told from staying. The values given to the four sections differ from those expected after the
  // reset, so a section left out would show up.
  OpenPage([&] {
    Key(0, "SectionNumberSEC", "Current", "1");
    Key(0, "SectionNumberSEC", "Default", "2");
    for (int n = 0; n < 4; ++n) {
      const std::string d = std::to_string(n);
      Key(0, ("SectionEnableSEC" + d).c_str(), "Current", "1");
      Key(0, ("XoffsetSEC" + d).c_str(), "Current", "1.25");
      Key(0, ("WidthSEC" + d).c_str(), "Current", "3.00");
      Key(0, ("InverseSEC" + d).c_str(), "Current", "1");
      Key(0, ("ThresholdSEC" + d).c_str(), "Current", "40");
    }
    // The family's defaults of section 0 apply; section 3's threshold
    // default lies beyond its range and is kept within it.
    Key(0, "ImageCompositionSEC0", "Default", "1");
    Key(0, "DitherSEC0", "Default", "3");
    Key(0, "ThresholdSEC0", "Default", "-20");
    Key(0, "InverseSEC0", "Default", "1");
    Key(0, "ThresholdSEC3", "Default", "500");
  });
  SettingsModel& m = context_->model;
  ASSERT_EQ(m.SectionNumberSEC.current, 1);
  // The answer is queued before the click because the click runs the handler, and with it the
  // message box, before it returns.
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(1351);
  const auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  char question[257];
  LoadResourceString(module_, TSpecArea::kAllClearString, question, sizeof question);
  EXPECT_EQ(boxes[0].text, question);
  EXPECT_EQ(boxes[0].caption, Program().title);
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
  // The "Default" section shows, in millimetres at offset 0 and size 10.
  EXPECT_EQ(m.SectionNumberSEC.current, 2);
  EXPECT_EQ(PageControl<QComboBox>(1342)->currentIndex(), 2);
  EXPECT_EQ(PageControl<QComboBox>(1343)->currentIndex(), 1);
  EXPECT_EQ(std::strtod(Text(1352).c_str(), nullptr), 0);
  EXPECT_EQ(std::strtod(Text(1354).c_str(), nullptr), 10);
  EXPECT_FALSE(PageControl<QCheckBox>(1336)->isChecked());
  // One notice of each kind for the whole reset, however many settings of the four sections it
  // changed.
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewArea), 1u);
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewSectionLook), 1u);
  EXPECT_EQ(Count(UM_REBUILDSUMMARY, 0), 1u);
  const testini::Sections saved = Saved();
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    const std::string d = std::to_string(n);
    EXPECT_EQ(Current(saved, "SectionEnableSEC" + d), "0");
    EXPECT_EQ(Current(saved, "UnitSEC" + d), "1");
    for (const char* key : {"XoffsetSEC", "YoffsetSEC", "WidthSEC", "LengthSEC"}) {
      const testini::Keys& k = saved.at(key + d);
      // The second letter tells offsets from sizes: XoffsetSEC and YoffsetSEC have an 'o' there
      // and go to 0, WidthSEC ('i') and LengthSEC ('e') go to 10.
      EXPECT_EQ(std::strtod(k.at("Current").c_str(), nullptr), key[1] == 'o' ? 0 : 10) << key;
      EXPECT_EQ(k.at("CurrentUnits"), "1") << key;
    }
  }
  // The other settings from their defaults; where there is none or it
  // cannot be shown, the fixed reset within range.
  EXPECT_EQ(Current(saved, "ImageCompositionSEC0"), "1");
  EXPECT_EQ(Current(saved, "DitherSEC0"), "3");
  EXPECT_EQ(Current(saved, "ThresholdSEC0"), "-20");
  EXPECT_EQ(Current(saved, "InverseSEC0"), "1");
  EXPECT_EQ(Current(saved, "InverseSEC1"), "0");
  EXPECT_EQ(Current(saved, "ThresholdSEC1"), "0");
  // The default of 500 is cut to the setting's maximum, while section 0's -20 lies within the
  // range and is taken as it is.
  EXPECT_EQ(Current(saved, "ThresholdSEC3"), std::to_string(m.sections[3].ThresholdSEC.maximum));
  EXPECT_EQ(Current(saved, "SectionNumberSEC"), "2");
}

TEST_F(SectionPage, AllClearCancelledChangesNothing) {
  OpenPage([&] {
    Key(0, "SectionEnableSEC1", "Current", "1");
    Key(0, "XoffsetSEC1", "Current", "1.25");
  });
  // File and summary are taken before the notices are cleared, so that nothing these two calls
  // cause is counted against the cancelled click.
  const testini::Sections before = Saved();
  const std::string summary = Summary();
  Notices().clear();
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Click(1351);
  // Shows that the question was really asked; without it the comparisons below would also hold if
  // the click had done nothing.
  ASSERT_EQ(w32test::MessageBoxLog().size(), 1u);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(Summary(), summary);
  EXPECT_EQ(Saved(), before);
}

TEST_F(SectionPage, AllClearWhileTheXOffsetHoldsAWrongEntryShowsNoRangeMessage) {
  TSpecArea& p = OpenPage();
  Type(1352, "99");
  // The rejected entry leaves three marks, which the reset has to take back together:
  // inputRejected for the page, areaError at index 0 for the X offset, and the red text of the
  // edit.
  ASSERT_EQ(p.inputRejected, 1) << "beyond the page";
  ASSERT_EQ(p.areaError[0], 1);
  EXPECT_EQ(PageControl<QLineEdit>(1352)->palette().color(QPalette::Text), QColor(255, 0, 0));
  w32test::QueueMessageBoxAnswers({IDOK});
  // The click also takes the focus away from the rejected edit, the moment at which a range
  // message could come.
  Click(1351);
  // The question alone: no range message first.
  const auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
  // Every edit shows a value it takes: nothing is left rejected or red.
  EXPECT_EQ(p.inputRejected, 0);
  EXPECT_EQ(p.areaError[0], 0);
  EXPECT_EQ(std::strtod(Text(1352).c_str(), nullptr), 0);
  EXPECT_NE(PageControl<QLineEdit>(1352)->palette().color(QPalette::Text), QColor(255, 0, 0));
  // Leaving the button for another tab is allowed again.
  ControlAs<QTabWidget>(1120)->setCurrentIndex(0);
  EXPECT_EQ(dialog_->CurrentPage()->templateId(), 2140);
  EXPECT_EQ(w32test::MessageBoxLog().size(), 1u);
}

// ---- Threshold

TEST_F(SectionPage, AThresholdDragNotifiesAtItsEndOnlyWhileTheEditFollowsTheSnappedValue) {
  OpenPage([&] { Key(0, "ThresholdSEC0", "LogStep", "5"); });
  SectionSettings& s = context_->model.sections[0];
  // The last argument leaves the slider held down, so the drag goes on until setSliderDown(false)
  // below.
  DragTo(1357, 37, false);
  EXPECT_EQ(s.ThresholdSEC.current, 35) << "-100 + 27 steps of 5";
  EXPECT_EQ(Text(1356), "35");
  EXPECT_EQ(Changes("ThresholdSEC0"), 0u) << "not during the drag";
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewSectionLook), 0u);
  // 52 is 152 above -100, which holds 30 whole steps of 5: -100 + 150 = 50.
  DragTo(1357, 52, false);
  EXPECT_EQ(Text(1356), "50");
  // Two positions were passed during the drag, but the release gives a single notice with the last
  // value. The bar itself also moves from 52 to the snapped 50.
  PageControl<QScrollBar>(1357)->setSliderDown(false);
  EXPECT_EQ(Changes("ThresholdSEC0"), 1u) << "at SB_ENDSCROLL";
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewSectionLook), 1u);
  EXPECT_EQ(PageControl<QScrollBar>(1357)->value(), 50);
  EXPECT_EQ(Current(Saved(), "ThresholdSEC0"), "50");
}

TEST_F(SectionPage, AScrollWhileTheThresholdIsRejectedOnlyRestoresIt) {
  TSpecArea& p = OpenPage();
  SectionSettings& s = context_->model.sections[0];
  // Beyond the range, so the model keeps its old threshold while the edit shows 500. The step that
  // follows puts the old value back in the edit and clears areaError at index 4, the threshold's.
  Type(1356, "500");
  ASSERT_EQ(p.inputRejected, 1);
  const int kept = s.ThresholdSEC.current;
  PageControl<QScrollBar>(1357)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(p.inputRejected, 0);
  EXPECT_EQ(p.areaError[4], 0);
  EXPECT_EQ(s.ThresholdSEC.current, kept) << "the step itself is not taken";
  EXPECT_EQ(Text(1356), std::to_string(kept));
  EXPECT_EQ(FocusId(), 1356);
  EXPECT_EQ(Current(Saved(), "ThresholdSEC0"), std::to_string(kept));
}

// ---- Binary filters

TEST_F(SectionPage, ASectionsBinaryFilterFlagOffDisablesItsFourBoxesAndNothingElse) {
  OpenPage([&] {
    OfferFilters();
    Key(0, "BinaryFilterGroupSEC0", "Enable", "0");
  });
  for (int id : kFilterBoxes) EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {1342, 1343, 1344, 1352, 1353, 1354, 1355, 1356, 1357, 1336, 1337, 1351})
    EXPECT_TRUE(Enabled(id)) << id;
  // Section 1 keeps its filters.
  Choose(1342, 1);
  // The enabled state follows the chosen section's own flag, and going back to section 0 shows
  // that it is worked out again at a choice.
  for (int id : kFilterBoxes) EXPECT_TRUE(Enabled(id)) << id;
  Choose(1342, 0);
  for (int id : kFilterBoxes) EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(SectionPage, EdgeExtractionDisablesBoldingAndSmoothingOfItsSectionOnly) {
  OpenPage([&] { OfferFilters(); });
  Click(1338);
  ASSERT_EQ(context_->model.sections[0].EdgeExtractionSEC.current, 1);
  EXPECT_FALSE(Enabled(1339));
  EXPECT_FALSE(Enabled(1340));
  EXPECT_TRUE(Enabled(1341));
  EXPECT_EQ(Changes("EdgeExtractionSEC0"), 1u);
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewSectionLook), 1u);
  // Section 1 has no edge extraction, so the two boxes that section 0 disabled come back with the
  // choice.
  Choose(1342, 1);
  EXPECT_TRUE(Enabled(1339));
  EXPECT_TRUE(Enabled(1340));
  EXPECT_EQ(Current(Saved(), "EdgeExtractionSEC0"), "1");
}

// ---- Access keys

TEST_F(SectionPage, AFilterToggledByItsLetterEqualsAClickInTheModelAndTheSummary) {
  OpenPage([&] { OfferFilters(); });
  SectionSettings& s = context_->model.sections[0];
  // "OURXTYWWGJFQ": F is smoothing's alone. The focus on the section's
  // combo box, whose leaving tells nothing.
  PageControl(1342)->setFocus();
  const std::string summaryBefore = Summary();
  Notices().clear();
  Click(1340);
  ASSERT_EQ(s.SmoothingSEC.current, 1);
  const std::vector<std::string> clicked = SettingNotices();
  // Two empty lists would be equal as well, so the comparison with Alt+F below needs at least one
  // notice here.
  ASSERT_FALSE(clicked.empty());
  const std::string summaryClicked = Summary();
  // Back to 0, so that Alt+F makes the same change from 0 to 1. The notices carry the value, and
  // the opposite change could not match the recorded list.
  Click(1340);
  ASSERT_EQ(s.SmoothingSEC.current, 0);
  ASSERT_EQ(Summary(), summaryBefore);
  // By Alt+F.
  PageControl(1342)->setFocus();
  Notices().clear();
  Alt('F');
  EXPECT_EQ(s.SmoothingSEC.current, 1);
  EXPECT_EQ(FocusId(), 1340);
  EXPECT_EQ(SettingNotices(), clicked);
  EXPECT_EQ(Summary(), summaryClicked);
  EXPECT_EQ(Current(Saved(), "SmoothingSEC0"), "1");
  // A plain F while a box of the page has the focus does the same.
  PageControl(1337)->setFocus();
  Notices().clear();
  // This toggle goes from 1 back to 0, which is why the summary is compared with the one taken
  // before the first click.
  QTest::keyClick(PageControl(1337), Qt::Key_F);
  EXPECT_EQ(s.SmoothingSEC.current, 0);
  EXPECT_EQ(FocusId(), 1340);
  EXPECT_EQ(Summary(), summaryBefore);
  EXPECT_EQ(Changes("SmoothingSEC0"), 1u);
  // A plain F in an edit toggles nothing.
  PageControl(1352)->setFocus();
  QTest::keyClick(PageControl(1352), Qt::Key_F);
  EXPECT_EQ(s.SmoothingSEC.current, 0);
  EXPECT_EQ(Current(Saved(), "SmoothingSEC0"), "0");
}

TEST_F(SectionPage, LettersFocusTheirControlsAndTheInversionsLetterComesBeforeTheDithers) {
  OpenPage();
  SectionSettings& s = context_->model.sections[0];
  PageControl(1352)->setFocus();
  // O comes first and takes the focus away from 1352, so that X has to bring it back there.
  const std::pair<char, int> focus[] = {{'O', 1342}, {'X', 1352}, {'T', 1356}, {'Y', 1344}};
  for (auto [letter, id] : focus) {
    Alt(letter);
    EXPECT_EQ(FocusId(), id) << letter;
  }
  // Halftone enables the dither, so that two enabled controls now answer to W.
  Choose(1344, 1);
  ASSERT_TRUE(Enabled(1345)) << "halftone: the dither";
  ASSERT_FALSE(Enabled(1356)) << "and no threshold";
  // W is the inversion's and the dither's: the inversion first; shared, it
  // is focused, not toggled.
  const int inverse = s.InverseSEC.current;
  Alt('W');
  EXPECT_EQ(FocusId(), 1337);
  EXPECT_EQ(s.InverseSEC.current, inverse);
  // U toggles the section's switch.
  Alt('U');
  EXPECT_EQ(FocusId(), 1336);
  EXPECT_EQ(s.SectionEnableSEC.current, 1);
  EXPECT_EQ(Current(Saved(), "SectionEnableSEC0"), "1");
  // R presses all clear.
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Alt('R');
  EXPECT_EQ(w32test::MessageBoxLog().size(), 1u);
}

TEST_F(SectionPage, WithoutInversionTheSharedLetterReachesTheDither) {
  OpenPage([&] {
    // Halftone again, so that the dither is enabled; with the inversion disabled, W has one
    // control left to reach.
    Key(0, "ImageCompositionSEC0", "Current", "1");
    Key(0, "InverseSEC0", "Enable", "0");
  });
  ASSERT_FALSE(Enabled(1337));
  PageControl(1352)->setFocus();
  Alt('W');
  EXPECT_EQ(FocusId(), 1345);
  EXPECT_EQ(Saved().at("InverseSEC0").at("Enable"), "0");
}

// ---- Section choice and the preview

TEST_F(SectionPage, ASectionChoiceRefreshesThePreviewWithOneAndSetsItsSectionIndex) {
  OpenPage([&] {
    // Starting at 1 makes the choice of section 2 a single key press. From 0 the keyboard would
    // pass section 1 and refresh the preview once more, and the count of 1 below would not hold.
    Key(0, "SectionNumberSEC", "Current", "1");
    Key(0, "XoffsetSEC2", "Current", "1.50");
    Key(0, "SectionEnableSEC2", "Current", "1");
  });
  ASSERT_EQ(PageControl<QComboBox>(1342)->currentIndex(), 1);
  Choose(1342, 2);
  EXPECT_EQ(context_->model.SectionNumberSEC.current, 2);
  EXPECT_EQ(context_->preview.currentSection, 2);
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewArea), 1u);
  EXPECT_EQ(Text(1352), "1.50");
  EXPECT_TRUE(PageControl<QCheckBox>(1336)->isChecked());
  EXPECT_EQ(Current(Saved(), "SectionNumberSEC"), "2");
}

TEST_F(SectionPage, AFrameChosenAndMovedInThePreviewShowsOnThePage) {
  OpenPage();
  PreviewParams& p = context_->preview;
  // Chosen: the main dialog derives the preview's block again; then moved.
  p.currentSection = 1;
  page().AreaChanged(0);
  EXPECT_EQ(context_->model.SectionNumberSEC.current, 1);
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewNothing), 1u);
  // The choice of section 1 may already have sent notices for these keys, so the move is measured
  // as a difference from here.
  const std::size_t x = Changes("XoffsetSEC1"), length = Changes("LengthSEC1");
  p.sections[1].state = kRecordOn;
  p.sections[1].x = 0.5f;
  p.sections[1].y = 1.25f;
  p.sections[1].width = 2;
  p.sections[1].length = 3;
  // currentSection is still 1, so this call is a move and not a choice: values and switch are
  // taken over, with one notice for a changed setting such as the X offset.
  page().AreaChanged(0);
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, kPreviewNothing), 1u) << "no second choice";
  EXPECT_TRUE(PageControl<QCheckBox>(1336)->isChecked());
  EXPECT_EQ(Text(1352), "0.50");
  EXPECT_EQ(Text(1355), "3.00");
  EXPECT_EQ(Changes("XoffsetSEC1") - x, 1u);
  EXPECT_EQ(Changes("LengthSEC1") - length, 1u);
  const testini::Sections saved = Saved();
  EXPECT_EQ(Current(saved, "SectionEnableSEC1"), "1");
  EXPECT_EQ(Current(saved, "YoffsetSEC1"), "1.25");
  EXPECT_EQ(Current(saved, "WidthSEC1"), "2.00");
}

TEST_F(SectionPage, TheHintOfTheControlUnderTheMouse) {
  OpenPage();
  // Pairs of control id and the hint expected for it.
  CheckHints({{1342, 7102u}, {1357, 7105u}, {1341, 7098u}, {1351, 7097u}});
}

}  // namespace
}  // namespace shelltest
