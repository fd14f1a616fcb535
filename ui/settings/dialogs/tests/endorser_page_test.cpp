// The endorser page in the main dialog's Detail layout on the offscreen
// platform, on copies of the installed templates with the English library and
// a face listing of the test's own (once the machine's): its controls worked
// with Qt Test's mouse and keys, what it tells the main dialog seen by a
// recording window that passes every message on, and the mode file the main
// dialog then writes read back.

#include "page_fixture.h"

#include "controls.h"
#include "endorser_page.h"

#include <gdi/wingdi.h>
#include <win32/text.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shelltest {
namespace {

// Written as byte escapes, so the encoding in which the compiler reads this source does not
// matter. The cases compare it with QString::toStdString, which gives UTF-8 bytes.
const char* const kJapaneseFace = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF";

// The face listing of a case: (name, font type) in listing order.
std::vector<std::pair<std::string, DWORD>>& Faces() {
  // Kept in a function-local static because FixedListing has no parameter to carry it: its LPARAM
  // belongs to the page's own callback and must be handed through untouched. A test that changes
  // the listing does so before OpenPage.
  static std::vector<std::pair<std::string, DWORD>> faces;
  return faces;
}
// Stands in for EnumFontFamiliesA under the same contract: it calls proc once for each face, stops
// as soon as proc answers 0, and returns the last answer, which is 1 for an empty listing. The
// text metrics are passed as null, so a callback used with it must not read them.
int WINAPI FixedListing(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
  int answer = 1;
  for (const auto& [name, type] : Faces()) {
    LOGFONTA font{};
    // The structure starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so the name always
    // ends in a null; a longer name is cut.
    std::strncpy(font.lfFaceName, name.c_str(), LF_FACESIZE - 1);
    if ((answer = proc(&font, nullptr, type, data)) == 0) break;
  }
  return answer;
}

// The fixture runs each case against the main dialog. Model, preview and limits are reached
// through context_, the messages sent through Notices(), and the written mode file through
// Saved(), so a case can check that the three agree after one action.
class EndorserPage : public PageTest<TSpecStmp> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // A raster face sits between the TrueType ones, so a page that failed to filter by font type
    // would show it. Arial is neither first nor last, so falling back to the first face cannot be
    // mistaken for finding Arial.
    Faces() = {{"Courier New", TRUETYPE_FONTTYPE}, {"Fixed", RASTER_FONTTYPE}, {"Arial", TRUETYPE_FONTTYPE},
               {"Verdana", TRUETYPE_FONTTYPE}};
    // Set after the base set-up and before any OpenPage, so the page fills its face list from the
    // test's listing and the results do not depend on the fonts of the machine.
    context_->listFonts = FixedListing;
    // Cleared here and again in TearDown, so an answer that one case queued and did not use cannot
    // answer a box in the next.
    w32test::ClearMessageBoxAnswers();
  }
  void TearDown() override {
    w32test::ClearMessageBoxAnswers();
    PageTest::TearDown();
  }
  // The main dialog in Detail on the endorser tab. edit: changes to the
  // mode file first.
  TSpecStmp& OpenPage(const std::function<void()>& edit = nullptr) {
    TSpecStmp& opened = PageTest::OpenPage(kEndorserPage, edit);
    const auto* shown = dynamic_cast<TSpecStmp*>(dialog_->CurrentPage());
    // The dialog's current page must be the very window the program-wide handle names. A current
    // page of another type makes the cast give null, and the comparison then takes nullptr instead
    // of reading through it.
    EXPECT_EQ(Program().endorserPage, shown ? shown->hwnd() : nullptr) << "the program-wide endorser page";
    return opened;
  }
  EndorserSettings& Imprint(int n = 0) { return context_->model.endorsers[n]; }
  // Moves the focus off the page's edit onto the imprint list.
  void Leave() { PageControl(1367)->setFocus(Qt::TabFocusReason); }
  // Red text is how the page marks an entry it has rejected; the text stays as typed until the
  // focus leaves the edit, while the model already holds the limited value.
  bool Red(int id) { return PageControl(id)->palette().color(QPalette::Text) == QColor(255, 0, 0); }
  // Searches from the newest notice back, so repeated changes of one key give the latest. The
  // pointer leads into Notices(): copy what you need from it before that list is cleared or
  // receives more messages.
  const Notice* LastChange(const std::string& key) const {
    for (auto it = Notices().rbegin(); it != Notices().rend(); ++it)
      if (it->message == UM_SETTINGCHANGED && it->key == key) return &*it;
    return nullptr;
  }
  // An absent section or key comes back as a readable text, so the failed comparison itself says
  // which was absent. The searches use find, as indexing a map would add the entry.
  std::string SavedKey(const testini::Sections& s, const std::string& section, const std::string& key) {
    auto at = s.find(section);
    if (at == s.end()) return "(no section)";
    auto k = at->second.find(key);
    return k == at->second.end() ? "(no key)" : k->second;
  }
  // The size bar moved as a person does: one action that leaves it at position.
  void MoveBar(int position) {
    auto* bar = PageControl<QScrollBar>(1387);
    // Qt returns early from setSliderPosition when the slider is already at that place, and then
    // raises no action. The explicit triggerAction below still does, which is what lets a case
    // call MoveBar(89) on a bar already at 89.
    bar->setSliderPosition(position);
    bar->triggerAction(QAbstractSlider::SliderMove);
  }
  int BarPosition() { return PageControl<QScrollBar>(1387)->value(); }
  std::string ShownFace() { return PageControl<QComboBox>(1370)->currentText().toStdString(); }
  // The image area's X offset and the device's extents: a maximum offset of
  // 8.50 in (232 mm less the smallest size) from a minimum of 0.24 in (6 mm).
  void PlaceImageArea(const char* xOffset) {
    AreaLimits& l = context_->limits;
    l.active.minimumX = 6;
    l.active.maximumWidth = 232;
    SettingsModel& m = context_->model;
    // Both texts and the unit are set together, since a position is computed from the number and
    // its unit; the case must have opened the page first, as the model is changed in memory and
    // not in the mode file.
    std::snprintf(m.XoffsetIMG.working, sizeof m.XoffsetIMG.working, "%s", xOffset);
    std::snprintf(m.XoffsetIMG.value, sizeof m.XoffsetIMG.value, "%s", xOffset);
    m.XoffsetIMG.unit = kInch;
    // Guards the figures that the callers build on. In a helper, an ASSERT ends only the helper,
    // not the case that called it.
    ASSERT_DOUBLE_EQ(page().GetMaxExtent(kInch, kXoffset), 8.5);
  }
};

// ---- The controls

TEST_F(EndorserPage, EveryControlHasItsClassAndReachesItsHandler) {
  OpenPage();
  EndorserSettings& e = Imprint();
  SettingsModel& m = context_->model;
  auto combo = [](QWidget* w) { return dynamic_cast<TCM2*>(w) != nullptr; };
  auto myEdit = [](QWidget* w) { return dynamic_cast<TMyEdit*>(w) != nullptr; };
  auto xEdit = [](QWidget* w) { return dynamic_cast<TXEdit*>(w) != nullptr; };
  auto bar = [](QWidget* w) {
    auto* b = qobject_cast<QScrollBar*>(w);
    return b && b->orientation() == Qt::Vertical;
  };
  auto box = [](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; };
  auto radio = [](QWidget* w) { return qobject_cast<QRadioButton*>(w) != nullptr; };
  auto button = [](QWidget* w) { return qobject_cast<QPushButton*>(w) != nullptr; };
  auto picture = [](QWidget* w) { return qobject_cast<QLabel*>(w) != nullptr; };
  // Steps to the next entry, or back from the last one, so the choice changes wherever the list
  // has at least two entries. The focus comes first because the key has to reach the list as it
  // would from a person.
  auto stepCombo = [&](int id) {
    auto* c = PageControl<QComboBox>(id);
    c->setFocus();
    QTest::keyClick(c, c->currentIndex() + 1 < c->count() ? Qt::Key_Down : Qt::Key_Up);
  };
  // Shared by the action and the check of a row: the action stores the old value just before it
  // works the control, and the check compares against it. Each action that needs it must therefore
  // call remember before the step.
  int before = 0;
  auto remember = [&](int value) { before = value; };
  std::string face;
  // Each row is a control, a test of its class, an action and a check of the result. The order
  // matters: a radio button comes before the edits it enables, and size 30 is typed (bar at 129 -
  // 30 = 99) before the bar moves to 100 and gives 29. All clear is answered with Cancel, so the
  // values entered so far survive for the checks on the saved file. Rows with null entries have
  // only their class checked.
  CheckControls({
      {1369, combo, [&] { remember(e.SettingDateEND.current); stepCombo(1369); },
       [&] { return e.SettingDateEND.current != before && LastChange("SettingDateEND0"); }},
      {1370, combo, [&] { face = e.fontFace; stepCombo(1370); },
       [&] { return face != e.fontFace && LastChange("FontType0") && LastChange("FontType0")->value == e.fontFace; }},
      {1371, combo, [&] { remember(e.FontEND.current); stepCombo(1371); },
       [&] { return e.FontEND.current != before && Count(UM_REFRESHPREVIEW, 4) >= 1; }},
      {1378, myEdit, [&] { Type(1378, "1"); }, [&] { return std::strtod(e.XoffsetEND.delta, nullptr) == 1; }},
      {1379, myEdit, [&] { Type(1379, "2"); }, [&] { return std::strtod(e.YoffsetEND.delta, nullptr) == 2; }},
      {1385, myEdit, [&] { Type(1385, "30"); }, [&] { return std::string(e.fontSize) == "30" && BarPosition() == 99; }},
      {1387, bar, [&] { MoveBar(100); }, [&] { return std::string(e.fontSize) == "29" && Text(1385) == "29P"; }},
      {1366, box, [&] { remember(e.EndorserEnableEND.current); Click(1366); },
       [&] { return e.EndorserEnableEND.current != before; }},
      {1401, radio, [&] { Click(1401); }, [&] { return e.SettingStatusEND.current == 1 && PageControl(1380)->isEnabled(); }},
      {1380, xEdit, [&] { Type(1380, "Seen"); }, [&] { return e.imprint && *e.imprint == "Seen"; }},
      {1402, radio, [&] { Click(1402); }, [&] { return e.SettingStatusEND.current == 2 && PageControl(1381)->isEnabled(); }},
      {1381, myEdit, [&] { Type(1381, "-12"); }, [&] { return e.countUpOffset == -12; }},
      {1382, myEdit, [&] { Type(1382, "3"); }, [&] { return e.countUpStep == 3; }},
      {1403, radio, [&] { Click(1403); }, [&] { return e.SettingStatusEND.current == 3 && PageControl(1383)->isEnabled(); }},
      {1383, myEdit, [&] { Type(1383, "500"); }, [&] { return e.countDownOffset == 500; }},
      {1384, myEdit, [&] { Type(1384, "5"); }, [&] { return e.countDownStep == 5; }},
      {1400, radio, [&] { Click(1400); }, [&] { return e.SettingStatusEND.current == 0 && PageControl(1369)->isEnabled(); }},
      {1377, button, [&] { w32test::QueueMessageBoxAnswers({IDCANCEL}); Click(1377); },
       [&] { return w32test::MessageBoxLog().size() == 1; }},
      {1255, xEdit, nullptr, nullptr},
      {1256, xEdit, nullptr, nullptr},
      {1365, picture, nullptr, nullptr},
      // Last: the unit and the imprint change what the others show.
      {1368, combo, [&] { remember(e.UnitEND.current); stepCombo(1368); },
       [&] {
         // The unit list must also switch what both position edits accept, since millimetres and
         // pixels are whole numbers while inches have decimals.
         for (int id : {1378, 1379})
           if (dynamic_cast<TMyEdit*>(PageControl(id))->InputType != e.UnitEND.current) return false;
         return e.UnitEND.current != before;
       }},
      {1367, combo, [&] { stepCombo(1367); },
       [&] { return m.EndorserNumberEND.current == 1 && context_->preview.currentEndorser == 1 && Text(1380).empty(); }},
  });
  EXPECT_FALSE(PageControl<QLabel>(1365)->pixmap().isNull()) << "bitmap 144 in 1365";
  // Imprint 1 is selected by now, yet these keys belong to imprint 0, so this also shows that
  // changing the selection does not lose the entries of the imprint left behind. The kind is 0
  // because the date button was the last of the four clicked.
  const testini::Sections saved = Saved();
  EXPECT_EQ(SavedKey(saved, "SettingStringEND0", "String"), "\"Seen\"");
  EXPECT_EQ(SavedKey(saved, "SettingCountUpEND0", "CountUpOffset"), "-12");
  EXPECT_EQ(SavedKey(saved, "SettingCountDownEND0", "CountDownOffset"), "500");
  EXPECT_EQ(SavedKey(saved, "SettingStatusEND0", "Current"), "0");
  EXPECT_EQ(SavedKey(saved, "FontEND0", "FontSize"), "29");
  EXPECT_EQ(SavedKey(saved, "FontEND0", "FontType"), e.fontFace);
  EXPECT_EQ(SavedKey(saved, "EndorserNumberEND", "Current"), "1");
}

// A click at a control's place reaches that control, not the group frame
// drawn around it.
TEST_F(EndorserPage, EveryControlIsOnTopAtItsPlace) {
  OpenPage();
  for (int id : {1367, 1368, 1369, 1370, 1371, 1378, 1379, 1380, 1381, 1382, 1383, 1384, 1385, 1387, 1366, 1377, 1400,
                 1401, 1402, 1403}) {
    SCOPED_TRACE(id);
    QWidget* control = PageControl(id);
    ASSERT_NE(control, nullptr);
    // geometry() is in the coordinates of the control's parent and childAt expects those of the
    // page, so the check relies on the controls being direct children of the page.
    QWidget* hit = page().childAt(control->geometry().center());
    // A compound control may have an inner widget at its centre, which counts as reaching the
    // control. With nothing at that place hit is null, isAncestorOf answers false and the check
    // fails.
    EXPECT_TRUE(hit == control || control->isAncestorOf(hit)) << (hit ? hit->metaObject()->className() : "nothing");
  }
}

TEST_F(EndorserPage, WithoutTheImprintListEverythingIsOffAndTheStampIsIgnored) {
  // The key is written before the dialog opens, because the page takes the enabled state of the
  // list from the settings loaded at that time.
  OpenPage([&] { Key(0, "EndorserNumberEND", "Enable", "0"); });
  for (int id : {1367, 1368, 1369, 1370, 1371, 1378, 1379, 1380, 1381, 1382, 1383, 1384, 1385, 1366, 1400, 1401, 1402,
                 1403, 1387, 1377}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(PageControl(id)->isEnabled());
  }
  const testini::Sections before = Saved();
  PreviewParams& p = context_->preview;
  p.currentEndorser = 1;
  // Both imprints get the same state and place, so a page that wrongly took the stamp would show
  // it whichever of the two it used. The checks then want no message, no switched-on imprint and
  // an unchanged file.
  p.endorsers[0].state = p.endorsers[1].state = kRecordOn;
  p.endorsers[0].x = p.endorsers[1].x = 2.5f;
  page().AreaChanged(0);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(Imprint(0).EndorserEnableEND.current, 0);
  EXPECT_EQ(Saved(), before);
}

TEST_F(EndorserPage, AnUnknownKindShowsTheDateAndIsStoredAsDate) {
  // 5 lies outside the four kinds 0 to 3. The page has to settle on one kind in the buttons, in
  // the enabled edits, in the model and in the file, or the screen and the stored value would
  // disagree.
  OpenPage([&] { Key(0, "SettingStatusEND0", "Current", "5"); });
  EXPECT_TRUE(PageControl<QRadioButton>(1400)->isChecked());
  for (int id : {1401, 1402, 1403}) EXPECT_FALSE(PageControl<QRadioButton>(id)->isChecked()) << id;
  EXPECT_TRUE(PageControl(1369)->isEnabled());
  EXPECT_FALSE(PageControl(1380)->isEnabled());
  EXPECT_EQ(Imprint().SettingStatusEND.current, 0);
  EXPECT_EQ(SavedKey(Saved(), "SettingStatusEND0", "Current"), "0");
}

// ---- Counters and the font size

TEST_F(EndorserPage, TheFontSizeKeepsOneToOneHundredTwentyEightAndTheBarFollows) {
  TSpecStmp& p = OpenPage();
  EndorserSettings& e = Imprint();
  ASSERT_EQ(Text(1385), "12P");
  // The bar runs against the size: position = 129 - size, so 12 stands at 117, size 1 at 128 and
  // size 128 at 1.
  ASSERT_EQ(BarPosition(), 117);
  Type(1385, "200");
  EXPECT_TRUE(Red(1385));
  // The limit reaches the model while typing, but the edit keeps the red 200 until the focus
  // leaves it. Only then come the range box, the corrected text and the return of the focus.
  EXPECT_EQ(std::string(e.fontSize), "128");
  EXPECT_EQ(p.inputRejected, 1);
  Leave();
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("1 - 128") + context_->rangeSuffix);
  // The low four bits of the flags hold the choice of buttons; the mask drops the icon and the
  // other options.
  EXPECT_EQ(boxes[0].flags & 0xF, static_cast<UINT>(MB_OK));
  EXPECT_EQ(Text(1385), "128P");
  EXPECT_FALSE(Red(1385));
  EXPECT_EQ(FocusId(), 1385) << "the focus back on the edit";
  EXPECT_EQ(BarPosition(), 1) << "where the bar's own handler puts 128";
  EXPECT_EQ(SavedKey(Saved(), "FontEND0", "FontSize"), "128");
  // The bar's ends.
  for (auto [position, size] : {std::pair{1, "128"}, std::pair{128, "1"}, std::pair{65, "64"}}) {
    MoveBar(position);
    EXPECT_EQ(std::string(e.fontSize), size) << position;
    EXPECT_EQ(Text(1385), std::string(size) + "P");
  }
  // A rejected size: any bar action jumps to the end it lies towards.
  struct Jump {
    const char* typed;
    int position;
    const char* size;
  } jumps[] = {{"0", 100, "1"}, {"999", 30, "128"}};
  for (const Jump& j : jumps) {
    SCOPED_TRACE(j.typed);
    Type(1385, j.typed);
    // The rejected state must be in force before the bar moves. Without it position 100 would
    // simply mean size 29 and position 30 size 99; with it the bar goes on to its end, 128 for
    // size 1 or 1 for size 128.
    ASSERT_EQ(p.error[TSpecStmp::kFontSizeError], 1);
    MoveBar(j.position);
    EXPECT_EQ(std::string(e.fontSize), j.size);
    EXPECT_EQ(BarPosition(), 129 - std::atoi(j.size));
    EXPECT_EQ(p.error[TSpecStmp::kFontSizeError], 0);
    EXPECT_EQ(p.inputRejected, 0);
    EXPECT_FALSE(Red(1385));
  }
  // Leaving a good size puts the bar where the bar would put that size.
  w32test::ClearMessageBoxLog();
  Type(1385, "40");
  Leave();
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  EXPECT_EQ(Text(1385), "40P");
  EXPECT_EQ(BarPosition(), 89);
  // The bar is worked at the place it already has: 129 - 89 is 40 again, so synchronising edit and
  // bar does not shift the size by one.
  MoveBar(89);
  EXPECT_EQ(std::string(e.fontSize), "40");
  EXPECT_EQ(SavedKey(Saved(), "FontEND0", "FontSize"), "40");
}

TEST_F(EndorserPage, CountersTakeMinus99999AndLimitMinus100000) {
  // Kind 2 is chosen in the file so that the count-up edits are enabled and can be typed in and
  // take the focus.
  TSpecStmp& p = OpenPage([&] { Key(0, "SettingStatusEND0", "Current", "2"); });
  EndorserSettings& e = Imprint();
  Type(1381, "-99999");
  EXPECT_EQ(e.countUpOffset, -99999);
  EXPECT_FALSE(Red(1381));
  Leave();
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  Type(1381, "-100000");
  // The value is limited to the nearest end of the range, not dropped: -100000 becomes -99999, and
  // further down 123456 becomes 99999.
  EXPECT_EQ(e.countUpOffset, -99999);
  EXPECT_TRUE(Red(1381));
  EXPECT_EQ(p.inputRejected, 1);
  // Cleared after typing, so the refresh count below covers only what leaving the edit sends.
  Notices().clear();
  Leave();
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string("-99999 - 99999") + context_->rangeSuffix);
  EXPECT_EQ(Text(1381), "-99999");
  EXPECT_FALSE(Red(1381));
  EXPECT_EQ(Count(UM_REFRESHPREVIEW, 1), 2u) << "the offset's own refresh, then its notice";
  // Leaving towards all clear skips the check.
  w32test::ClearMessageBoxLog();
  Type(1382, "123456");
  ASSERT_TRUE(Red(1382));
  // All clear is about to replace the entries, so no range box may come between the person and its
  // question. The red mark and the rejection still go away, and the limited step 99999 is what
  // gets saved.
  PageControl(1377)->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  EXPECT_FALSE(Red(1382));
  EXPECT_EQ(p.inputRejected, 0);
  const testini::Sections saved = Saved();
  EXPECT_EQ(SavedKey(saved, "SettingCountUpEND0", "CountUpOffset"), "-99999");
  EXPECT_EQ(SavedKey(saved, "SettingCountUpEND0", "CountUpStep"), "99999");
}

// ---- Faces

TEST_F(EndorserPage, AFaceMissingFromTheListingGivesArialTheJapaneseFaceOrTheFirst) {
  // Verdana is the first TrueType face in every case, so it shows only when the first-face rule
  // applies. "ARIAL" is found regardless of case and shown as listed. On a Japanese system Arial
  // is not a substitute: without the Japanese face the first TrueType face is taken even though
  // Arial is there. The font types are written as numbers, 4 for TrueType and 1 for raster.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, DWORD>> faces;
    const char* language;
    const char* shown;
  } cases[] = {
      {"Arial listed", {{"Verdana", 4}, {"ARIAL", 4}, {kJapaneseFace, 4}}, "0x0409", "ARIAL"},
      {"Japanese system", {{"Verdana", 4}, {"Arial", 4}, {kJapaneseFace, 4}}, "0x0411", kJapaneseFace},
      {"neither", {{"Raster", 1}, {"Verdana", 4}, {"Tahoma", 4}}, "0x0409", "Verdana"},
      {"Japanese system without its face", {{"Verdana", 4}, {"Arial", 4}}, "0x0411", "Verdana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Faces() = c.faces;
    // Listing and language are both in place before the dialog opens, because the substitute for
    // the missing face is chosen while the settings load.
    w32test::SetSetting("language", c.language);
    OpenPage([&] { Key(0, "FontEND0", "FontType", "Missing Face"); });
    auto* faces = PageControl<QComboBox>(1370);
    std::vector<std::string> listed;
    for (int i = 0; i < faces->count(); ++i) listed.push_back(faces->itemText(i).toStdString());
    std::vector<std::string> trueType;
    for (const auto& [name, type] : c.faces)
      if (type & TRUETYPE_FONTTYPE) trueType.push_back(name);
    EXPECT_EQ(listed, trueType) << "the TrueType faces in listing order";
    EXPECT_EQ(ShownFace(), c.shown);
    // The page's own rule, for a face the loader did not see.
    std::snprintf(Imprint().fontFace, sizeof Imprint().fontFace, "%s", "Other Missing");
    // Giving the page its path again makes it show the model once more, now with a face put there
    // after loading. The page must reach the same substitute as the loader, or the face would
    // depend on which of them met the name first.
    page().SetProfilePath(ModeFile(0).c_str());
    EXPECT_EQ(ShownFace(), c.shown);
    EXPECT_EQ(SavedKey(Saved(), "FontEND0", "FontType"), c.shown);
    // Each round needs a new dialog. The recorder pointer is cleared so that the window is not
    // destroyed twice, and the deferred deletions are sent by hand because no event loop runs
    // between the rounds to carry them out.
    if (recorder_) w32test::DestroyTestWindow(recorder_);
    recorder_ = nullptr;
    dialog_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Counts by the same type bit the page's list is expected to filter on, through the int whose
// address is in data. It returns 1 to keep the listing going, as 0 would end it.
int CALLBACK CountTrueType(const LOGFONTA*, const TEXTMETRICA*, DWORD type, LPARAM data) {
  if (type & TRUETYPE_FONTTYPE) ++*reinterpret_cast<int*>(data);
  return 1;
}

TEST_F(EndorserPage, TheMachinesOwnListingFillsTheFaces) {
  context_->listFonts = EnumFontFamiliesA;
  OpenPage();
  int trueType = 0;
  HDC dc = GetDC(page().hwnd());
  EnumFontFamiliesA(dc, nullptr, CountTrueType, reinterpret_cast<LPARAM>(&trueType));
  ReleaseDC(page().hwnd(), dc);
  auto* faces = PageControl<QComboBox>(1370);
  EXPECT_EQ(faces->count(), trueType) << "every TrueType family the machine lists";
  // A machine without TrueType faces is a valid outcome: the list is then empty, nothing is
  // selected, and the checks on the shown face cannot apply.
  if (trueType == 0) {
    EXPECT_EQ(faces->currentIndex(), -1);
    return;
  }
  // The face shown is the one the imprint is drawn with and stored.
  EXPECT_GE(faces->currentIndex(), 0);
  EXPECT_EQ(ShownFace(), Imprint().fontFace);
  EXPECT_EQ(SavedKey(Saved(), "FontEND0", "FontType"), ShownFace());
  // The set's face is "Arial": where the machine's font configuration
  // resolves it (the listing names it), it stays "Arial", not another family.
  if (faces->findText("Arial") >= 0) {
    EXPECT_EQ(ShownFace(), "Arial");
  }
}

// ---- All clear

TEST_F(EndorserPage, AllClearWithOkResetsEveryImprintAndCancelNothing) {
  // Every imprint gets values that differ from the cleared ones, so a reset that reached only the
  // selected imprint would fail. The selection is 3 and its default 1, which tells a return to the
  // default from a return to 0.
  OpenPage([&] {
    for (int n = 0; n < 5; ++n) {
      const std::string s = std::to_string(n);
      Key(0, ("SettingStatusEND" + s).c_str(), "Current", "1");
      Key(0, ("SettingStringEND" + s).c_str(), "String", "\"KEEP\"");
      Key(0, ("EndorserEnableEND" + s).c_str(), "Current", "1");
      Key(0, ("XoffsetEND" + s).c_str(), "Delta", "1.50");
      Key(0, ("FontEND" + s).c_str(), "FontSize", "30");
      Key(0, ("FontEND" + s).c_str(), "CurrentColor", "2");
    }
    Key(0, "EndorserNumberEND", "Current", "3");
    Key(0, "EndorserNumberEND", "Default", "1");
  });
  const testini::Sections before = Saved();
  // The last imprint is looked at first: if the prepared keys had not arrived there, the checks
  // after OK would prove nothing about it.
  ASSERT_EQ(SavedKey(before, "SettingStringEND4", "String"), "\"KEEP\"");
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Click(1377);
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  char question[512];
  // The expected question is read from the same resource string as the program's, so a change of
  // its wording does not break the case.
  LoadResourceString(module_, TSpecStmp::kAllClearString, question, sizeof question);
  EXPECT_EQ(boxes[0].text, question);
  EXPECT_EQ(boxes[0].flags & 0xF, static_cast<UINT>(MB_OKCANCEL));
  // The icon flags share bits: 0x30 is the exclamation mark, while 0x10 and 0x20 alone are other
  // icons. Comparing with the whole value therefore accepts this icon only.
  EXPECT_EQ(boxes[0].flags & MB_ICONEXCLAMATION, static_cast<UINT>(MB_ICONEXCLAMATION));
  EXPECT_EQ(Saved(), before) << "Cancel changes nothing";

  w32test::QueueMessageBoxAnswers({IDOK});
  Click(1377);
  EXPECT_EQ(context_->model.EndorserNumberEND.current, 1) << "the list's default";
  const testini::Sections after = Saved();
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const std::string s = std::to_string(n);
    EXPECT_EQ(SavedKey(after, "SettingStatusEND" + s, "Current"), "0");
    EXPECT_EQ(SavedKey(after, "UnitEND" + s, "Current"), "1");
    // Compared as a number, so that "0" and "0.00" are both accepted.
    EXPECT_EQ(std::strtod(SavedKey(after, "XoffsetEND" + s, "Delta").c_str(), nullptr), 0.0);
    EXPECT_EQ(SavedKey(after, "XoffsetEND" + s, "DeltaUnit"), "1");
    EXPECT_EQ(std::strtod(SavedKey(after, "YoffsetEND" + s, "Delta").c_str(), nullptr), 0.0);
    EXPECT_EQ(SavedKey(after, "SettingCountUpEND" + s, "CountUpOffset"), "0");
    EXPECT_EQ(SavedKey(after, "SettingCountDownEND" + s, "CountDownStep"), "0");
    EXPECT_EQ(SavedKey(after, "SettingStringEND" + s, "String"), "\"\"");
    EXPECT_EQ(SavedKey(after, "FontEND" + s, "FontSize"), "14");
    EXPECT_EQ(SavedKey(after, "FontEND" + s, "FontType"), "Arial");
    EXPECT_EQ(SavedKey(after, "FontEND" + s, "CurrentColor"), "0");
    EXPECT_EQ(SavedKey(after, "EndorserEnableEND" + s, "Current"), "0");
  }
  EXPECT_EQ(Text(1378), "0");
  EXPECT_EQ(PageControl<QComboBox>(1368)->currentText().toStdString(), "mm");
  EXPECT_EQ(Text(1385), "14P");
  EXPECT_GE(Count(UM_REBUILDSUMMARY, 0), 1u);
}

// ---- The enable switch by its letter

TEST_F(EndorserPage, TheEnableLetterActsAsAClick) {
  OpenPage();
  EndorserSettings& e = Imprint();
  char letters[16] = {};
  LoadResourceString(module_, TSpecStmp::kLettersString, letters, sizeof letters);
  ASSERT_EQ(std::strlen(letters), 6u);
  // The second of the six letters belongs to the enable switch. Qt's letter keys follow one
  // another like the capitals, so the distance from 'A' gives the key; the letter in the resource
  // must be a capital.
  const auto letter = static_cast<Qt::Key>(Qt::Key_A + (letters[1] - 'A'));
  ASSERT_EQ(e.EndorserEnableEND.current, 0);
  // The focus starts on another control, so finding it on 1366 afterwards shows that the letter
  // moved it as a click would.
  PageControl(1378)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), letter, Qt::AltModifier);
  EXPECT_EQ(e.EndorserEnableEND.current, 1);
  EXPECT_EQ(FocusId(), 1366);
  EXPECT_EQ(context_->preview.endorsers[0].state, kRecordOn);
  const std::string byKey = Summary();
  const Notice* keyed = LastChange("EndorserEnableEND0");
  ASSERT_NE(keyed, nullptr);
  // Copied, because the notices are cleared before the click whose value is compared with it.
  const std::string keyedValue = keyed->value;
  // The plain letter on the switch itself turns it off again.
  QTest::keyClick(PageControl(1366), letter);
  EXPECT_EQ(e.EndorserEnableEND.current, 0);
  // With the older notices gone, the one found below can only come from the click.
  Notices().clear();
  Click(1366);
  EXPECT_EQ(e.EndorserEnableEND.current, 1);
  EXPECT_EQ(Summary(), byKey) << "the summary as the letter left it";
  ASSERT_NE(LastChange("EndorserEnableEND0"), nullptr);
  EXPECT_EQ(LastChange("EndorserEnableEND0")->value, keyedValue);
  EXPECT_EQ(context_->preview.endorsers[0].state, kRecordOn);
  EXPECT_EQ(SavedKey(Saved(), "EndorserEnableEND0", "Current"), "1");
}

// ---- Positions

TEST_F(EndorserPage, APositionBeyondTheExtentIsLimitedFromTheImageArea) {
  TSpecStmp& p = OpenPage();
  // With the area at 1.00 in and a maximum of 8.50 in, an imprint may lie up to 7.50 in from the
  // area. The 8.00 typed next would put it at 9.00 and is limited to 7.50.
  PlaceImageArea("1.00");
  Type(1378, "8.00");
  EXPECT_TRUE(Red(1378));
  EXPECT_EQ(p.inputRejected, 1);
  EXPECT_STREQ(Imprint().XoffsetEND.delta, "7.50");
  Leave();
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  // The range the fitting allows: from 0 (the offset lies beyond the
  // minimum) to the maximum less the offset.
  EXPECT_EQ(boxes[0].text, std::string("0.00-7.50") + context_->rangeSuffix);
  EXPECT_EQ(Text(1378), "7.50");
  EXPECT_FALSE(Red(1378));
  EXPECT_EQ(FocusId(), 1378);
  const testini::Sections saved = Saved();
  EXPECT_EQ(SavedKey(saved, "XoffsetEND0", "Delta"), "7.50");
  EXPECT_EQ(SavedKey(saved, "XoffsetEND0", "DeltaUnit"), "0");
  EXPECT_EQ(SavedKey(saved, "XoffsetEND0", "Current"), "8.50") << "the absolute position";
}

// An imprint's place, written in each unit, shown in all three units and
// in its own again at 200 dpi: each shows the converted value, the place
// comes back as written and is saved so. 0.29 and 1.15 inch are 0.28999...
// and 1.14999... in a double: they used to show as 57 and 229 pixels.
TEST_F(EndorserPage, APlaceShownInEveryUnitComesBackAsWritten) {
  // The unit is also the index into the arrays: 0 inch, 1 millimetre, 2 pixels. Millimetres are
  // rounded (4.24 in is 107.7, shown as 108) and inches cut to two decimals (7 mm is 0.2756, shown
  // as 0.27).
  struct Row {
    int unit;
    const char* x[3];  // shown in inch, mm, pixels
    const char* y[3];
  } rows[] = {
      {kInch, {"0.29", "7", "58"}, {"1.15", "29", "230"}},
      {kInch, {"4.24", "108", "848"}, {"6.08", "154", "1216"}},
      {kMillimetre, {"0.27", "7", "55"}, {"1.14", "29", "228"}},
      {kPixels, {"0.29", "7", "58"}, {"1.15", "29", "230"}},
      {kPixels, {"4.24", "108", "848"}, {"6.08", "154", "1216"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.x[r.unit]) + " " + r.y[r.unit] + " unit " + std::to_string(r.unit));
    const std::string unit = std::to_string(r.unit);
    OpenPage([&] {
      Key(0, "XresolutionIMG", "Current", "200");
      Key(0, "YresolutionIMG", "Current", "200");
      Key(0, "UnitEND0", "Current", unit.c_str());
      for (const char* section : {"XoffsetEND0", "YoffsetEND0"}) Key(0, section, "DeltaUnit", unit.c_str());
      Key(0, "XoffsetEND0", "Delta", r.x[r.unit]);
      Key(0, "YoffsetEND0", "Delta", r.y[r.unit]);
    });
    auto* list = PageControl<QComboBox>(1368);
    ASSERT_NE(list, nullptr);
    // Starts and ends in the unit the place was written in, for instance 1, 2, 0, 1. Converting
    // from the shown text would lose the value: 0.29 in shows as 7 mm, and 7 mm back in inches is
    // 0.27. The written value must therefore outlive the change of unit.
    for (int shown : {r.unit, (r.unit + 1) % 3, (r.unit + 2) % 3, r.unit}) {
      list->setFocus();
      while (list->currentIndex() < shown) QTest::keyClick(list, Qt::Key_Down);
      while (list->currentIndex() > shown) QTest::keyClick(list, Qt::Key_Up);
      ASSERT_EQ(Imprint().UnitEND.current, shown);
      EXPECT_EQ(Text(1378), r.x[shown]) << "X shown in unit " << shown;
      EXPECT_EQ(Text(1379), r.y[shown]) << "Y shown in unit " << shown;
    }
    const testini::Sections saved = Saved();
    EXPECT_EQ(SavedKey(saved, "XoffsetEND0", "Delta"), r.x[r.unit]);
    EXPECT_EQ(SavedKey(saved, "YoffsetEND0", "Delta"), r.y[r.unit]);
    EXPECT_EQ(SavedKey(saved, "XoffsetEND0", "DeltaUnit"), unit);
  }
}

TEST_F(EndorserPage, InchToMillimetreKeepsTheAbsolutePositionAndInchesAreTruncated) {
  OpenPage([&] {
    Key(0, "XoffsetEND0", "Delta", "1.239");
    Key(0, "YoffsetEND0", "Delta", "2.00");
  });
  EXPECT_EQ(Text(1378), "1.23") << "truncated, not rounded";
  EXPECT_EQ(Text(1379), "2.00");
  // The absolute position in millimetres.
  auto absolute = [&](const AreaSetting& s, int axis) {
    // Goes from the working text in its own unit to millimetres without clamping, so a limit
    // cannot hide a shifted position.
    return page().ConvertUnit(std::strtod(s.working, nullptr), kMillimetre, s.unit, axis, kNoClamp);
  };
  Type(1378, "1.25");
  const double x = absolute(Imprint().XoffsetEND, kXoffset);
  const double y = absolute(Imprint().YoffsetEND, kYoffset);
  auto* unit = PageControl<QComboBox>(1368);
  unit->setFocus();
  QTest::keyClick(unit, Qt::Key_Down);
  ASSERT_EQ(Imprint().UnitEND.current, kMillimetre);
  EXPECT_EQ(Text(1378), "32") << "1.25 in";
  EXPECT_EQ(Text(1379), "51") << "2.00 in";
  // Half a millimetre is the most that rounding to whole millimetres can move a place: 1.25 in is
  // 31.75 mm and is shown as 32.
  EXPECT_NEAR(absolute(Imprint().XoffsetEND, kXoffset), x, 0.5);
  EXPECT_NEAR(absolute(Imprint().YoffsetEND, kYoffset), y, 0.5);
  const testini::Sections saved = Saved();
  EXPECT_EQ(SavedKey(saved, "UnitEND0", "Current"), "1");
  // The stored position, in its own unit, is where it was.
  const double stored = page().ConvertUnit(std::strtod(SavedKey(saved, "XoffsetEND0", "Current").c_str(), nullptr),
                                           kMillimetre, std::atoi(SavedKey(saved, "XoffsetEND0", "CurrentUnits").c_str()),
                                           kXoffset, kNoClamp);
  EXPECT_NEAR(stored, x, 0.5);
  // Delta is measured from the image area and x is absolute, so this comparison holds only while
  // the opened settings have an image offset of about zero.
  EXPECT_NEAR(std::strtod(SavedKey(saved, "XoffsetEND0", "Delta").c_str(), nullptr) *
                  (SavedKey(saved, "XoffsetEND0", "DeltaUnit") == "1" ? 1 : 25.4),
              x, 0.5);
}

TEST_F(EndorserPage, AStampDragStoresInchesFromTheImageAreaAndShowsTheImprintsUnit) {
  OpenPage([&] { Key(0, "UnitEND0", "Current", "1"); });
  PlaceImageArea("1.00");
  PreviewParams& p = context_->preview;
  p.currentEndorser = 0;
  p.endorsers[0].state = kRecordOn;
  p.endorsers[0].x = 3.0f;
  p.endorsers[0].y = 0.5f;
  // The preview gives absolute inches: 3.0 less the area's 1.00 leaves 2.0. It is kept in inches
  // although the imprint's unit is millimetres, so only the display is rounded, 50.8 to 51.
  page().AreaChanged(0);
  EndorserSettings& e = Imprint();
  EXPECT_DOUBLE_EQ(std::strtod(e.XoffsetEND.delta, nullptr), 2.0);
  EXPECT_EQ(e.XoffsetEND.deltaUnit, kInch);
  EXPECT_EQ(Text(1378), "51") << "2 in shown in mm";
  EXPECT_EQ(e.EndorserEnableEND.current, 1);
  EXPECT_TRUE(PageControl<QCheckBox>(1366)->isChecked());
  ASSERT_NE(LastChange("XoffsetEND0"), nullptr);
  // Another imprint chosen in the preview, a counter's text taken.
  Key(0, "SettingStatusEND2", "Current", "2");
  // The kind is set in memory as well as in the file, because selecting the imprint reads its
  // block again; with only one of them set, the counter text could meet the wrong kind.
  Imprint(2).SettingStatusEND.current = 2;
  p.currentEndorser = 2;
  page().AreaChanged(0);  // chosen: the main dialog derives the block again; then moved
  p.endorsers[2].state = kRecordOff;
  p.endorsers[2].x = 1.5f;
  p.endorsers[2].text = std::make_unique<std::string>("-250000");
  // The second call brings the move and the text for the imprint selected by the first. The text
  // of a count-up imprint is read as its offset and limited like typed input, -250000 to -99999.
  page().AreaChanged(0);
  EXPECT_EQ(context_->model.EndorserNumberEND.current, 2);
  EXPECT_EQ(Imprint(2).countUpOffset, -99999);
  EXPECT_EQ(Text(1381), "-99999");
  const testini::Sections saved = Saved();
  // Imprint 0 is checked again after imprint 2 was selected and moved, so a drag written to the
  // wrong imprint, or lost on the change, would show here.
  EXPECT_DOUBLE_EQ(std::strtod(SavedKey(saved, "XoffsetEND0", "Delta").c_str(), nullptr), 2.0);
  EXPECT_EQ(SavedKey(saved, "XoffsetEND0", "DeltaUnit"), "0");
  EXPECT_EQ(SavedKey(saved, "EndorserEnableEND0", "Current"), "1");
  EXPECT_EQ(SavedKey(saved, "SettingCountUpEND2", "CountUpOffset"), "-99999");
  EXPECT_EQ(SavedKey(saved, "EndorserNumberEND", "Current"), "2");
}

TEST_F(EndorserPage, TheHintOfTheControlUnderTheMouse) {
  OpenPage();
  // Each pair is a control and the number of the hint expected for it: one check box, the size bar
  // and one radio button.
  CheckHints({{1366, 7110u}, {1387, 7118u}, {1400, 7111u}});
}

}  // namespace
}  // namespace shelltest
