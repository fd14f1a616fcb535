// The image page in the main dialog's Detail layout on the offscreen
// platform, on copies of the installed templates with the English library:
// its controls worked with Qt Test's mouse and keys, what it tells the main
// dialog seen by a recording window that passes every message on, and the
// mode file the main dialog then writes read back.

#include "page_fixture.h"

#include "controls.h"
#include "image_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// Drives the image page as a user would and checks each effect in the places it has to reach. A
// test opens the page, works its controls by id, then compares the settings in context_->model,
// the text of the edits, the notices recorded on their way to the main dialog, and the mode file
// as Saved() reads it back. The notices pile up during a test, so a check that counts them for one
// step first calls Notices().clear(). The mode file is prepared in the callback given to OpenPage,
// so that the page starts from those keys.
class ImagePage : public PageTest<TPrefQual> {
 protected:
  // The base's name must be qualified: this method hides it, and the unqualified two-argument call
  // would not compile. Keys set in the callback are already in the model when this returns, as the
  // tests that assert their preconditions rely on.
  TPrefQual& OpenPage(const std::function<void()>& edit = nullptr) { return PageTest::OpenPage(kImagePage, edit); }
  // Moves the focus off the page's edit onto the page's link box.
  void Leave() { PageControl(1294)->setFocus(Qt::TabFocusReason); }
  // Searches from the newest notice back, and gives null when no area was reported. The pointer
  // refers into the recorded list, so it must be fetched again after Notices().clear() or after
  // further input.
  const Notice* LastArea() const {
    for (auto it = Notices().rbegin(); it != Notices().rend(); ++it)
      if (it->message == UM_AREACHANGED) return &*it;
    return nullptr;
  }
};

// ---- The controls

TEST_F(ImagePage, EveryControlHasItsClassAndReachesItsHandler) {
  OpenPage([&] { Key(0, "DocumentSize", "Current", "2"); });
  SettingsModel& m = context_->model;
  // Turns a probe into a check on a widget. The probe is captured by value because the lambdas
  // handed in are temporaries that end with their statement.
  auto is = [](auto probe) { return [probe](QWidget* w) { return probe(w); }; };
  auto combo = is([](QWidget* w) { return dynamic_cast<TCM2*>(w) != nullptr; });
  auto edit = is([](QWidget* w) { return dynamic_cast<TMyEdit*>(w) != nullptr; });
  auto bar = is([](QWidget* w) { return qobject_cast<QScrollBar*>(w) != nullptr; });
  // A TCbEx is ruled out explicitly, so 1294 and 1297 fail here if they are built with the class
  // expected of 1295.
  auto box = is([](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr && !dynamic_cast<TCbEx*>(w); });
  auto cbex = is([](QWidget* w) { return dynamic_cast<TCbEx*>(w) != nullptr; });
  auto stex = is([](QWidget* w) { return dynamic_cast<TStEx*>(w) != nullptr; });
  auto button = is([](QWidget* w) { return qobject_cast<QPushButton*>(w) != nullptr; });
  auto picture = is([](QWidget* w) { return qobject_cast<QLabel*>(w) != nullptr; });
  // Steps down, or up from the last item, so the index changes in any list of two or more. With
  // three items at index 2, 2 + 1 < 3 is false and Key_Up goes to index 1.
  auto stepCombo = [&](int id) {
    auto* c = PageControl<QComboBox>(id);
    c->setFocus();
    QTest::keyClick(c, c->currentIndex() + 1 < c->count() ? Qt::Key_Down : Qt::Key_Up);
  };
  // One single step, which the rows for the bars expect to be exactly 1. The value must lie below
  // its maximum beforehand, or the step would change nothing.
  auto stepBar = [&](int id) { PageControl<QScrollBar>(id)->triggerAction(QAbstractSlider::SliderSingleStepAdd); };
  auto click = [&](int id) {
    auto* b = PageControl<QAbstractButton>(id);
    // QCheckBox reacts only to a press on its indicator or its text, and the centre of a wide
    // control can lie beyond both. Hence the point 8 pixels from the left edge.
    if (qobject_cast<QCheckBox*>(b))
      QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
    else
      QTest::mouseClick(b, Qt::LeftButton);
  };

  // Shared by the rows through references: an action stores the old value here and the row's check
  // compares with it. A row's check therefore has to run before the next row's action.
  int before = 0;
  auto remember = [&](int value) { before = value; };
  // Each row gives the id, the class check, the action and the proof that the handler ran; null
  // stands where a control is only checked for its class. The order matters: the edits are typed
  // in before their scroll bars are stepped, so the bars start from known values. WhenModal comes
  // before a click that opens a dialog, and modalSeen_ is expected to be 1 after each such call.
  CheckControls({
      {1303, combo, [&] { remember(m.GammaIMG.current); stepCombo(1303); }, [&] { return m.GammaIMG.current != before; }},
      {1309, edit, [&] { Type(1309, "1"); }, [&] { return std::strtod(m.XoffsetIMG.value, nullptr) == 1; }},
      {1310, edit, [&] { Type(1310, "1"); }, [&] { return std::strtod(m.YoffsetIMG.value, nullptr) == 1; }},
      {1311, edit, [&] { Type(1311, "2"); }, [&] { return std::strtod(m.WidthIMG.value, nullptr) == 2; }},
      {1312, edit, [&] { Type(1312, "3"); }, [&] { return std::strtod(m.LengthIMG.value, nullptr) == 3; }},
      {1313, edit, [&] { Type(1313, "200"); }, [&] { return m.XresolutionIMG.current == 200; }},
      {1314, edit, [&] { Type(1314, "150"); }, [&] { return m.YresolutionIMG.current == 150; }},
      {1315, edit, [&] { Type(1315, "7"); }, [&] { return m.BrightnessIMG.current == 7; }},
      {1316, edit, [&] { Type(1316, "-8"); }, [&] { return m.ContrastIMG.current == -8; }},
      {1317, edit, [&] { Type(1317, "99"); }, [&] { return m.ThresholdIMG.current == 99; }},
      {1318, bar, [&] { remember(m.XresolutionIMG.current); stepBar(1318); },
       [&] { return m.XresolutionIMG.current == before + 1; }},
      {1319, bar, [&] { remember(m.YresolutionIMG.current); stepBar(1319); },
       [&] { return m.YresolutionIMG.current == before + 1; }},
      {1320, bar, [&] { remember(m.BrightnessIMG.current); stepBar(1320); },
       [&] { return m.BrightnessIMG.current == before + 1; }},
      {1321, bar, [&] { remember(m.ContrastIMG.current); stepBar(1321); },
       [&] { return m.ContrastIMG.current == before + 1; }},
      {1322, bar, [&] { remember(m.ThresholdIMG.current); stepBar(1322); },
       [&] { return m.ThresholdIMG.current == before + 1; }},
      {1294, box, [&] { remember(m.LinkIMG.current); click(1294); }, [&] { return m.LinkIMG.current != before; }},
      {1295, cbex, [&] { remember(m.AutoBinarizationIMG.current); click(1295); },
       [&] { return m.AutoBinarizationIMG.current != before; }},
      {1296, stex, nullptr, nullptr},
      {1297, box, [&] { remember(m.InverseIMG.current); click(1297); }, [&] { return m.InverseIMG.current != before; }},
      {1298, button, [&] { WhenModal(nullptr); click(1298); }, [&] { return modalSeen_ == 1; }},
      {1333, button, [&] { WhenModal(nullptr); click(1333); },
       [&] { return modalSeen_ == 1 && Count(UM_REBUILDSUMMARY, 0) >= 1; }},
      {1299, picture, nullptr, nullptr},
      // Last: the unit and the composition change what the others take.
      {1301, combo, [&] { remember(m.UnitIMG.current); stepCombo(1301); },
       [&] {
         // The area edits take the new unit's input kind.
         for (int id : {1309, 1310, 1311, 1312})
           if (dynamic_cast<TMyEdit*>(PageControl(id))->InputType != m.UnitIMG.current) return false;
         // Edits that match the unit prove nothing alone, since they would also match if the step
         // had done nothing. The unit must differ from the remembered one too.
         return m.UnitIMG.current != before;
       }},
      {1302, combo, [&] { remember(m.ImageCompositionIMG.current); stepCombo(1302); },
       [&] { return m.ImageCompositionIMG.current != before; }},
  });
  // The image area's keys and the values typed reach the mode file.
  const testini::Sections saved = Saved();
  // Typed as 7, then raised by one step of bar 1320: 7 + 1 = 8. The contrast likewise goes from -8
  // to -7 through bar 1321.
  EXPECT_EQ(saved.at("BrightnessIMG").at("Current"), "8");
  EXPECT_EQ(saved.at("ContrastIMG").at("Current"), "-7");
  // Compared with the model rather than a fixed number, because the click toggles whatever value
  // the template starts with.
  EXPECT_EQ(saved.at("InverseIMG").at("Current"), std::to_string(m.InverseIMG.current));
  // The picture is bitmap 142 in 1299.
  EXPECT_FALSE(PageControl<QLabel>(1299)->pixmap().isNull());
}

// ---- Brightness, contrast, threshold

TEST_F(ImagePage, ValuesReachThePreviewWhileTypedAndAtTheEndOfADragOnly) {
  OpenPage();
  SettingsModel& m = context_->model;
  // Ties an edit and its scroll bar to the one setting they share, so the same steps run for all
  // three pairs.
  struct Case {
    int edit, bar;
    LogRangeSetting* setting;
    const char* key;
  } cases[] = {{1315, 1320, &m.BrightnessIMG, "BrightnessIMG"},
               {1316, 1321, &m.ContrastIMG, "ContrastIMG"},
               {1317, 1322, &m.ThresholdIMG, "ThresholdIMG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Notices().clear();
    Type(c.edit, "12");
    EXPECT_EQ(c.setting->current, 12);
    // Two characters give two notices: the intermediate 1 reaches the preview as well as the final
    // 12.
    EXPECT_EQ(Count(UM_REFRESHPREVIEW, 6), 2u) << "each typed character";
    Notices().clear();
    // The last argument leaves the slider held down, so the checks that follow see the state in
    // the middle of a drag. The model and the edit already follow at this point; only the preview
    // waits.
    DragTo(c.bar, 20, false);
    EXPECT_EQ(c.setting->current, 20);
    EXPECT_EQ(Text(c.edit), "20");
    EXPECT_EQ(Count(UM_REFRESHPREVIEW, 6), 0u) << "not during the drag";
    // Letting go makes the slider emit its release signal, which ends the scroll without a further
    // change of value.
    PageControl<QScrollBar>(c.bar)->setSliderDown(false);
    EXPECT_EQ(Count(UM_REFRESHPREVIEW, 6), 1u) << "at SB_ENDSCROLL";
    EXPECT_EQ(Saved().at(c.key).at("Current"), "20");
  }
}

TEST_F(ImagePage, AScrollWhileAnEntryIsRejectedOnlyRestoresThatEdit) {
  TPrefQual& p = OpenPage();
  SettingsModel& m = context_->model;
  Type(1316, "33");
  Type(1315, "500");
  ASSERT_EQ(p.inputRejected, 1);
  // Taken from the model after the rejection, because the characters before the rejected one may
  // already have changed the setting.
  const int kept = m.BrightnessIMG.current;
  Notices().clear();
  // With a rejected entry pending, this step has to settle the entry instead of moving the value:
  // the flag clears, the edit gets the model's value back and the focus returns to it.
  PageControl<QScrollBar>(1320)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(p.inputRejected, 0);
  EXPECT_EQ(Text(1315), std::to_string(kept));
  EXPECT_EQ(m.BrightnessIMG.current, kept) << "the step itself is not taken";
  EXPECT_EQ(Text(1316), "33");
  EXPECT_EQ(FocusId(), 1315);
  // The step's end tells the restored value again, nothing else.
  for (const Notice& n : Notices())
    if (n.message == UM_SETTINGCHANGED) {
      // Key and value are compared in one string, so a notice for any other setting fails as well.
      // The loop also passes when no such notice was sent.
      EXPECT_EQ(n.key + "=" + n.value, "BrightnessIMG=" + std::to_string(kept));
    }
  EXPECT_EQ(Saved().at("BrightnessIMG").at("Current"), std::to_string(kept));
}

// ---- Area save

TEST_F(ImagePage, AreaSaveWithoutDocumentSizeWritesNothingAndStillOpensTheSizes) {
  OpenPage([&] { Key(0, "DocumentSize", "Enable", "0"); });
  // Read after the page is open, so that only what the click writes can make a difference. The
  // comparison below covers the whole file, not just the DocumentSize section.
  const testini::Sections before = testini::Read(w32::HostPath(ModeFile(0)));
  WhenModal(nullptr);
  QTest::mouseClick(PageControl<QPushButton>(1298), Qt::LeftButton);
  EXPECT_EQ(modalSeen_, 1) << "the sizes dialog opened";
  EXPECT_EQ(testini::Read(w32::HostPath(ModeFile(0))), before);
}

TEST_F(ImagePage, AreaSaveWritesTheUserEntryAndARefusedWriteShowsWriteErrAndGoesOn) {
  OpenPage([&] { Key(0, "DocumentSize", "Current", "2"); });
  SettingsModel& m = context_->model;
  // Entry 0 is the user's own size. It is changed in the model only, so the values found in the
  // file later must have been written by the click.
  ListItem& user = m.DocumentSize.items[0];
  user.data[0] = 0.25f;
  user.data[1] = 0.5f;
  user.data[2] = 4;
  user.data[3] = 5.5f;
  user.number = 1;
  WhenModal(nullptr);
  QTest::mouseClick(PageControl<QPushButton>(1298), Qt::LeftButton);
  EXPECT_EQ(modalSeen_, 1) << "the sizes dialog opened";
  testini::Sections file = testini::Read(w32::HostPath(ModeFile(0)));
  // The file holds the value string of the chosen item, not its index in the list.
  EXPECT_EQ(file.at("DocumentSize").at("Current"), m.DocumentSize.items[m.DocumentSize.current].value);
  // The four numbers of entry 0 in order, with six decimals. All of them are exact in binary, so
  // the text can be compared literally: 0.25 becomes 0.250000.
  EXPECT_EQ(file.at("DocumentSize").at("Data00"), "0.250000,0.500000,4.000000,5.500000");
  EXPECT_EQ(file.at("DocumentSize").at("Unit00"), "1");
  // Besides showing that a normal save is silent, this makes sure that the box counted further
  // down comes from the refused write.
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  // A read-only mode file: the box, then the sizes dialog all the same.
  ASSERT_EQ(chmod(w32::HostPath(ModeFile(0)).c_str(), 0444), 0);
  WhenModal(nullptr);
  QTest::mouseClick(PageControl<QPushButton>(1298), Qt::LeftButton);
  // Made writable again before any assertion, since a failing ASSERT returns at once and would
  // leave the file read-only.
  chmod(w32::HostPath(ModeFile(0)).c_str(), 0644);
  const auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Current");
  EXPECT_EQ(boxes[0].caption, "Write Err");
  // The low four bits of the flags hold the button set; the mask leaves out icon and other style
  // bits.
  EXPECT_EQ(boxes[0].flags & 0xF, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_EQ(modalSeen_, 1) << "the sizes dialog opened all the same";
}

// ---- The area and resolution rules

TEST_F(ImagePage, TypingInTheXOffsetReportsAnAdjustedAreaAndLeavingItAPlainOne) {
  OpenPage();
  Type(1309, "1");
  ASSERT_NE(LastArea(), nullptr);
  // 1 marks an area adjusted while typing, at which the main dialog switches to the user's size;
  // leaving the edit reports 0.
  EXPECT_EQ(LastArea()->wParam, 1u);
  EXPECT_GE(Changes("XoffsetIMG"), 1u);
  EXPECT_EQ(context_->model.DocumentSize.current, 0) << "the main dialog chose the user's size";
  Notices().clear();
  Leave();
  ASSERT_NE(LastArea(), nullptr);
  EXPECT_EQ(LastArea()->wParam, 0u);
  // The width in pixels is inches times 300, cut off rather than rounded: a working width of 4.25
  // gives 1275.
  EXPECT_EQ(LastArea()->area[0], static_cast<int>(std::strtod(context_->model.WidthIMG.working, nullptr) * 300));
  // Typed as 1, the offset is stored with two decimals.
  EXPECT_EQ(Saved().at("XoffsetIMG").at("Current"), "1.00");
}

TEST_F(ImagePage, TheLinkMakesYFollowXAndClampsBothAndAMainChangeTakesTheSmaller) {
  OpenPage();
  SettingsModel& m = context_->model;
  // The rest of the test depends on the template having the link switched on.
  ASSERT_EQ(m.LinkIMG.current, 1);
  Type(1313, "150");
  EXPECT_EQ(m.XresolutionIMG.current, 150);
  EXPECT_EQ(m.YresolutionIMG.current, 150);
  EXPECT_EQ(Text(1314), "150");
  Leave();
  // Beyond the maximum (Letter's width of 2551 pixels at most: 300 dpi):
  // both at the limit, one range message on leaving.
  w32test::ClearMessageBoxLog();
  // Letter is 8.5 inches wide: 300 dpi gives 2550 pixels, which fits, while 301 dpi would give
  // 2558.
  Type(1313, "900");
  EXPECT_EQ(m.XresolutionIMG.current, 300);
  EXPECT_EQ(m.YresolutionIMG.current, 300);
  auto textColour = [&](int id) { return PageControl<QLineEdit>(id)->palette().color(QPalette::Text); };
  EXPECT_EQ(textColour(1313), QColor(255, 0, 0)) << "the wrong entry in red";
  Leave();
  EXPECT_NE(textColour(1313), QColor(255, 0, 0));
  EXPECT_EQ(w32test::MessageBoxLog().size(), 1u);
  EXPECT_EQ(Text(1313), "300");
  EXPECT_EQ(Text(1314), "300");
  // The main dialog limited X to 300 and Y to 200.
  context_->limits.resolutionX = 300;
  context_->limits.resolutionY = 200;
  // The limits are set by hand and the page is told directly. With the link on, both axes take the
  // smaller limit, min(300, 200) = 200.
  page().MainSelChanged(1);
  EXPECT_EQ(m.XresolutionIMG.current, 200);
  EXPECT_EQ(m.YresolutionIMG.current, 200);
  EXPECT_EQ(Text(1313), "200");
  const testini::Sections saved = Saved();
  EXPECT_EQ(saved.at("XresolutionIMG").at("Current"), "200");
  EXPECT_EQ(saved.at("YresolutionIMG").at("Current"), "200");
}

TEST_F(ImagePage, CompositionTwoSwitchesToTheGreyLimitsAndAnyOtherToTheBinaryOnes) {
  OpenPage([&] {
    // Adds the value 2 to the list and gives it a caption, so that the combo box has a last item
    // to select.
    Key(0, "ImageCompositionIMG", "Available", "0,1,2");
    Key(0, "ImageCompositionIMG", "ItemName02", "Grey");
    // Writes a maximum and a step for either axis and each of the three feeders, twelve keys in
    // all. They differ from the binary 400 and 1, so the checks can tell which set is active.
    for (const char* axis : {"XresolutionIMG", "YresolutionIMG"})
      for (const char* feeder : {"Contact", "SADF", "DADF"}) {
        Key(0, axis, (std::string("MaxGray") + feeder).c_str(), "250");
        Key(0, axis, (std::string("StepGray") + feeder).c_str(), "2");
      }
    // The 108 after the comma is the maximum width expected once the grey limits apply; the binary
    // one is 216.
    Key(0, "AreaRestrictionIMG", "MaxGrayWidth", "1275,108");
    Key(0, "AreaRestrictionIMG", "MaxGrayAdfWidth", "1275,108");
  });
  SettingsModel& m = context_->model;
  auto* combo = PageControl<QComboBox>(1302);
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_End);
  // Checks the value of the selected item, not its index, before relying on the switch.
  ASSERT_EQ(CompositionValue(m), 2);
  EXPECT_EQ(m.XresolutionIMG.active[0].maximum, 250);
  EXPECT_EQ(m.YresolutionIMG.active[2].step, 2);
  EXPECT_EQ(context_->limits.active.maximumWidth, 108);
  EXPECT_LE(m.XresolutionIMG.current, 250) << "limited again";
  EXPECT_EQ(Count(UM_UPDATEMAINCTRLS, 0), 1u);
  EXPECT_EQ(Count(UM_REBUILDSUMMARY, 0), 1u);
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, 6), 1u);
  EXPECT_EQ(Saved().at("ImageCompositionIMG").at("Current"), "2");
  // Going back must restore the binary limits, not keep the tighter grey ones.
  QTest::keyClick(combo, Qt::Key_Home);
  ASSERT_EQ(CompositionValue(m), 0);
  EXPECT_EQ(m.XresolutionIMG.active[0].maximum, 400);
  EXPECT_EQ(m.YresolutionIMG.active[2].step, 1);
  EXPECT_EQ(context_->limits.active.maximumWidth, 216);
  EXPECT_EQ(Saved().at("ImageCompositionIMG").at("Current"), "0");
}

TEST_F(ImagePage, InPixelsDoublingTheResolutionDoublesTheOffsetAndWidth) {
  OpenPage([&] {
    // With the link off, the change of X leaves Y alone, which the saved 300 at the end confirms.
    Key(0, "LinkIMG", "Current", "0");
    Key(0, "XresolutionIMG", "Current", "200");
    Key(0, "UnitIMG", "Current", "2");
  });
  SettingsModel& m = context_->model;
  ASSERT_EQ(m.UnitIMG.current, 2);
  Type(1311, "800");
  // At 200 dpi, 101 pixels are 0.505 inch. Had the offset passed through inches with two decimals,
  // 400 dpi would give 200 or 204 instead of 202.
  Type(1309, "101");
  Leave();
  ASSERT_EQ(Text(1309), "101");
  ASSERT_EQ(Text(1311), "800");
  PageControl<QLineEdit>(1313)->setFocus();
  // Sets the text in one change from 200 to 400. Typed characters would pass through 4 and 40, and
  // each would count as a resolution of its own.
  PageControl<QLineEdit>(1313)->setText("400");
  EXPECT_EQ(Text(1309), "202");
  EXPECT_EQ(Text(1311), "1600");
  const testini::Sections saved = Saved();
  EXPECT_EQ(saved.at("XresolutionIMG").at("Current"), "400");
  EXPECT_EQ(saved.at("YresolutionIMG").at("Current"), "300");
}

TEST_F(ImagePage, ResolutionsRescaleTheSectionsAndImprintsAtTheEndOfADragAndOnLeavingTheEdit) {
  OpenPage([&] { Key(0, "LinkIMG", "Current", "0"); });
  // Without a numbered section record there would be no XoffsetSEC0 to watch, and the counts of
  // zero would mean nothing.
  ASSERT_GE(NumberedRecords(context_->model.SectionNumberSEC), 1);
  DragTo(1318, 200, false);
  // The resolution itself follows the drag at once; the sections are rescaled only when the slider
  // is released.
  EXPECT_EQ(context_->model.XresolutionIMG.current, 200);
  EXPECT_EQ(Changes("XoffsetSEC0"), 0u) << "during the drag";
  PageControl<QScrollBar>(1318)->setSliderDown(false);
  EXPECT_EQ(Changes("XoffsetSEC0"), 1u) << "at SB_ENDSCROLL";
  Notices().clear();
  Type(1313, "250");
  EXPECT_EQ(context_->model.XresolutionIMG.current, 250);
  EXPECT_EQ(Changes("XoffsetSEC0"), 0u) << "typing";
  Leave();
  EXPECT_EQ(Changes("XoffsetSEC0"), 1u) << "leaving the edit";
  EXPECT_EQ(Saved().at("XresolutionIMG").at("Current"), "250");
}

TEST_F(ImagePage, APreviewDragGivesTheCurrentDocumentSizeInches) {
  OpenPage([&] { Key(0, "DocumentSize", "Current", "2"); });
  SettingsModel& m = context_->model;
  PreviewParams& p = context_->preview;
  // Stands in for the drag: the frame is put in the shared preview parameters, and AreaChanged
  // below makes the page take it from there.
  p.frameX = 0.5f;
  p.frameY = 1.25f;
  p.frameWidth = 4;
  p.frameLength = 6.5f;
  const int current = m.DocumentSize.current;
  EXPECT_EQ(current, 2) << "showing the page keeps the document size";
  page().AreaChanged(0);
  // The frame goes into the entry that is current, here index 2, and the selection does not move
  // to the user's entry 0. Its unit number becomes 0, for inches.
  const ListItem& entry = m.DocumentSize.items[current];
  EXPECT_EQ(entry.number, 0);
  EXPECT_FLOAT_EQ(entry.data[0], 0.5f);
  EXPECT_FLOAT_EQ(entry.data[1], 1.25f);
  EXPECT_FLOAT_EQ(entry.data[2], 4.0f);
  EXPECT_FLOAT_EQ(entry.data[3], 6.5f);
  EXPECT_EQ(Text(1309), "0.50");
  EXPECT_EQ(Text(1312), "6.50");
  const testini::Sections saved = Saved();
  EXPECT_EQ(saved.at("YoffsetIMG").at("Current"), "1.25");
  EXPECT_EQ(saved.at("WidthIMG").at("Current"), "4.00");
}

// The caption of the automatic binarization box (1296) shows its focus mark
// while the box (1295) has the focus, set by the focus changes alone: a
// paint of the page or of the box changes no mark.
TEST_F(ImagePage, TheBinarizationCaptionsMarkFollowsTheBoxsFocusAndNoPaintChangesIt) {
  TPrefQual& p = OpenPage();
  auto* caption = dynamic_cast<TStEx*>(PageControl(1296));
  ASSERT_NE(caption, nullptr);
  PageControl(1295)->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(caption->Highlight) << "the box has the focus";
  Leave();
  EXPECT_FALSE(caption->Highlight) << "the box lost the focus";
  // A mark out of step with the focus stays through paints: only a focus
  // change sets it.
  caption->SetHighlight(true);
  // grab() renders the widget before it returns, so the paint has certainly happened when the mark
  // is checked.
  p.grab();
  PageControl(1295)->grab();
  EXPECT_TRUE(caption->Highlight) << "a paint set the mark";
  // The link box still has the focus from the earlier Leave(), and focusing it again would send no
  // event. The focus has to visit 1295 first so that leaving it clears the mark.
  PageControl(1295)->setFocus(Qt::TabFocusReason);
  Leave();
  EXPECT_FALSE(caption->Highlight);
}

// ---- Access keys and keys

TEST_F(ImagePage, ASharedLinkLetterOnlyFocusesAndEnterAndEscLeaveThePage) {
  TPrefQual& p = OpenPage();
  SettingsModel& m = context_->model;
  // Sends Alt and the letter to whatever has the focus. The key is counted from A, so the letter
  // must be a capital: K is 10 after A, which gives Qt::Key_K.
  auto alt = [](char letter) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')), Qt::AltModifier);
  };
  // "OUXYRTWGJKFIQ": K is also the main dialog's skew correction.
  const int link = m.LinkIMG.current;
  PageControl(1315)->setFocus();
  alt('K');
  EXPECT_EQ(FocusId(), 1294);
  EXPECT_EQ(m.LinkIMG.current, link) << "not toggled";
  // Repeated from a control of the main dialog, since the shared letter must behave the same
  // wherever the focus starts.
  Control(1016)->setFocus();
  alt('K');
  EXPECT_EQ(FocusId(), 1294);
  EXPECT_EQ(m.LinkIMG.current, link);
  // F is the page's alone: automatic binarization toggles.
  const int autoBinarization = m.AutoBinarizationIMG.current;
  alt('F');
  EXPECT_EQ(FocusId(), 1295);
  EXPECT_NE(m.AutoBinarizationIMG.current, autoBinarization);
  // An edit's letter focuses it; a plain letter on the box as well.
  alt('T');
  EXPECT_EQ(FocusId(), 1316);
  PageControl(1297)->setFocus();
  QTest::keyClick(PageControl(1297), Qt::Key_O);
  EXPECT_EQ(FocusId(), 1309);
  // Enter and Esc in an edit.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(PageControl(1309), key);
    EXPECT_EQ(dialog_->CurrentPage(), &p);
    EXPECT_TRUE(p.isVisible());
  }
  // Sends the OK command itself, so the page must ignore it even when it does not come through a
  // key press in an edit.
  SendMessageA(p.hwnd(), WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(p.isVisible());
  EXPECT_EQ(Saved().at("LinkIMG").at("Current"), std::to_string(link));
}

TEST_F(ImagePage, TheHintOfTheControlUnderTheMouse) {
  OpenPage();
  // Pairs of a control id and the hint number expected for it: an edit, a scroll bar and the
  // caption 1296, which has a hint although it takes no command.
  CheckHints({{1315, 7077u}, {1318, 7091u}, {1296, 7087u}});
}

}  // namespace
}  // namespace shelltest
