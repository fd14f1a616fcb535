// The dialog base's own operations seen from outside: the default access-key
// beep, letters forwarded to the main dialog and counted against it, and the
// activation rule, through the platform's records.

#include "shell_fixture.h"

#include "main_dialog.h"
#include "dialog.h"
#include "dialog_help.h"
#include "frame.h"
#include "help.h"
#include "templates.h"

#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/system.h>
#include <win32/testing.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <set>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// The main dialog's controls that carry the letters of string 5100.
constexpr int kMainLetterIds[] = {1127, 1136, 1137, 1138, 1139, 1134, 1135, 1154,
                                  1153, 1065, 1071, 1070, 1068, 1066, 1067};

// A control of 60 by 20 with its number both in the name and in the "id" property, the latter
// being what tests look up through FindControl().
std::string ControlXml(const char* kind, int id, int x, int y) {
  return std::string("<widget class=\"") + kind + "\" name=\"c" + std::to_string(id) +
         "\"><property name=\"id\"><number>" + std::to_string(id) +
         "</number></property><property name=\"geometry\"><rect><x>" + std::to_string(x) + "</x><y>" +
         std::to_string(y) + "</y><width>60</width><height>20</height></rect></property></widget>";
}

// The dialog's own number is a parameter here, because the pages and the main dialog differ in it.
// The controls keep the order of the string.
std::string DialogXml(int id, const std::string& controls) {
  return "<ui><widget class=\"QDialog\" name=\"d\"><property name=\"id\"><number>" + std::to_string(id) +
         "</number></property><property name=\"geometry\"><rect><x>0</x><y>0</y><width>400</width>"
         "<height>300</height></rect></property>" +
         controls + "</widget></ui>";
}

// A main dialog that records what reaches its dispatch and its sentinels; its
// letter controls are there.
class RecordingMain : public TZorbelDlgClient {
 public:
  // Template 0 and no library: the controls come from the XML built here instead. FindControl() on
  // this object therefore finds all fifteen letter ids, which the counting of letters relies on.
  explicit RecordingMain(SettingsContext& context) : TZorbelDlgClient(context, nullptr, 0, nullptr, nullptr) {
    std::string controls;
    int y = 0;
    // The step is added before use, so the first button stands at y = 18 and the fifteenth at 270.
    for (int id : kMainLetterIds) controls += ControlXml("QPushButton", id, 0, y += 18);
    BuildTemplate(this, DialogXml(2102, controls));
  }
  // The three overrides note the call and do nothing more, so a letter or a focus hand-over from a
  // page ends here and can be counted.
  void DispatchMnemonic(char letter) override { dispatched.push_back(letter); }
  void FocusTab() override { ++tabs; }
  void FocusFirstButton() override { ++firstButtons; }
  // One character per dispatch, in order. "HH" where "H" is expected means that a letter was
  // delivered twice.
  std::string dispatched;
  int tabs = 0;
  int firstButtons = 0;
};

class Page : public TDialog2Qt {
 public:
  // By default the dialog behaves as a tab page and passes its letter commands on. With "page"
  // false it is an ordinary dialog, which keeps them to itself.
  explicit Page(SettingsContext& context, HMODULE module = nullptr, bool page = true)
      : TDialog2Qt(context, nullptr, 0, module) {
    routesPageCommands = page;
  }
};

// A tab page with a help button 1330, an edit 1300, a button 4000 that the
// help table does not list, the focus sentinels and letter controls.
class HelpPage : public Page {
 public:
  // The sentinels are line edits, so that gaining the focus sends EN_SETFOCUS. There is no control
  // 2003 between 2002 and 2004; the letter test uses that number as an id without a control.
  HelpPage(SettingsContext& context, HMODULE module) : Page(context, module) {
    BuildTemplate(this, DialogXml(2140, ControlXml("QPushButton", 1330, 10, 10) + ControlXml("QLineEdit", 1300, 10, 40) +
                                            ControlXml("QPushButton", 4000, 10, 70) +
                                            ControlXml("QLineEdit", kSentinelBehind, 10, 100) +
                                            ControlXml("QLineEdit", kSentinelAhead, 10, 130) +
                                            ControlXml("QPushButton", 2001, 100, 10) +
                                            ControlXml("QPushButton", 2002, 100, 40) +
                                            ControlXml("QPushButton", 2004, 100, 70)));
  }
};

class DialogBaseTest : public ShellTest {
 protected:
  // Clears both platform logs and registers the recording main dialog as the program's client.
  // That pointer is how a page finds the main dialog.
  void SetUp() override {
    ShellTest::SetUp();
    w32test::ClearBeepLog();
    w32test::ClearHelpLog();
    main_ = std::make_unique<RecordingMain>(*context_);
    Program().client = main_.get();
  }
  // The pointer is cleared before the object it names is destroyed. The posted deletions are then
  // carried out while the context still exists, as the base's TearDown comes last.
  void TearDown() override {
    Program().client = nullptr;
    main_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShellTest::TearDown();
  }
  std::unique_ptr<RecordingMain> main_;
};

TEST_F(DialogBaseTest, TheDefaultLetterHandlerBeepsOnce) {
  Page page(*context_);
  // This page overrides nothing and was not even created as a window, so the answer is the base's
  // default.
  page.HandleMnemonic('Q', false);
  // 0xFFFFFFFF is the plain beep of MessageBeep. The comparison with a list of one also rules out
  // a second beep.
  EXPECT_EQ(w32test::BeepLog(), std::vector<UINT>{0xFFFFFFFFu});
}

TEST_F(DialogBaseTest, AForwardedLetterReachesTheMainDialogsDispatch) {
  Page page(*context_);
  page.ForwardMnemonic('H');
  page.ForwardMnemonic('Z');
  EXPECT_EQ(main_->dispatched, "HZ");
  // Taken away in the middle of the test, so the letter that follows has no receiver. The record
  // must still read "HZ".
  Program().client = nullptr;
  page.ForwardMnemonic('A');  // no main dialog: nothing, no crash
  EXPECT_EQ(main_->dispatched, "HZ");
}

TEST_F(DialogBaseTest, LosingTheActivationWithTheOfficeModeGoesTopmostAndBack) {
  const std::string profile = root_ + "/root.ini";
  // The profile path is a fixed character buffer in the program's globals; snprintf() cuts a path
  // that is too long and still ends it with a null.
  std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", profile.c_str());
  // Four things decide: the key's value, the activation state and the two closing flags. The
  // window moves only on losing the activation with a value other than 0 ("7" counts like "1") and
  // with neither the program nor the dialog closing.
  struct Case {
    const char* office;  // null: no key
    UINT state;
    bool programClosing;
    bool dialogClosing;
    bool moves;
  } cases[] = {
      {"1", WA_INACTIVE, false, false, true},   {"7", WA_INACTIVE, false, false, true},
      {"0", WA_INACTIVE, false, false, false},  {nullptr, WA_INACTIVE, false, false, false},
      {"1", WA_ACTIVE, false, false, false},    {"1", WA_CLICKACTIVE, false, false, false},
      {"1", WA_INACTIVE, true, false, false},   {"1", WA_INACTIVE, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.office ? c.office : "none") + " state " + std::to_string(c.state) +
                 (c.programClosing ? " program closing" : "") + (c.dialogClosing ? " dialog closing" : ""));
    // A null value deletes the key. The row without a key thus really runs without one, although
    // the rows before it wrote theirs into the same profile.
    WritePrivateProfileStringA("Mode", "Office2000", c.office, Program().rootProfile);
    Page page(*context_);
    Program().closing = c.programClosing;
    page.closing = c.dialogClosing ? 1 : 0;
    // Cleared after the page is made, so that the log holds the effect of EvActivate() alone.
    PositionLog().clear();
    page.EvActivate(c.state, false, nullptr);
    const auto& log = PositionLog();
    if (!c.moves) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    // Two calls in this order: topmost lifts the window above the others, and the second takes the
    // topmost state away again so that it does not stay there. The reverse order would leave it on
    // top.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].window, page.hwnd());
    EXPECT_EQ(log[0].after, HWND_TOPMOST);
    EXPECT_EQ(log[1].after, HWND_NOTOPMOST);
    for (const auto& r : log) EXPECT_EQ(r.flags, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  }
  // The flag is global and the last rows have used it, so it is put back for the tests that
  // follow.
  Program().closing = false;
}

TEST_F(DialogBaseTest, TheLetterCommandsOfAPageReachTheDispatch) {
  Page page(*context_);
  ASSERT_TRUE(page.Create());
  // Built by the rule and not written out: 1074 to 1080 give A to G and 1082 to 1100 give H to Z.
  // 1081 lies between the two runs, and the loop starts and ends a few numbers outside them.
  std::string expected;
  for (UINT command = 1070; command <= 1104; ++command) {
    SendMessageA(page.hwnd(), WM_COMMAND, command, 0);
    if (command >= 1074 && command <= 1080) expected += static_cast<char>('A' + (command - 1074));
    if (command >= 1082 && command <= 1100) expected += static_cast<char>('H' + (command - 1082));
  }
  // Checks the test's own arithmetic first, so that a mistake in the ranges is not taken for a
  // mistake in the routing.
  EXPECT_EQ(expected, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(main_->dispatched, expected);  // 1081 and the neighbours carry none
  main_->dispatched.clear();
  SendMessageA(page.hwnd(), WM_COMMAND, 1082, 0);
  EXPECT_EQ(main_->dispatched, "H");
  // A dialog that is no tab page does not route them.
  Page other(*context_, nullptr, false);
  // Created like the first page, so the routing flag is the one difference. The record staying at
  // "H" means nothing was added to it.
  ASSERT_TRUE(other.Create());
  SendMessageA(other.hwnd(), WM_COMMAND, 1082, 0);
  EXPECT_EQ(main_->dispatched, "H");
}

TEST_F(DialogBaseTest, TheFocusSentinelsLeaveThePage) {
  HMODULE bundle = LoadLibraryA(KESTO_DIALOG_BUNDLE);
  ASSERT_NE(bundle, nullptr);
  {
    HelpPage page(*context_, bundle);
    ASSERT_TRUE(page.Create());
    // The counters are totals that are not reset between rows, so each row gives the sums after
    // it: the second raises firstButtons and leaves tabs at 1. Only the notice 0x0100 counts; the
    // third row sends the same id with notice 0 and changes nothing.
    struct Case {
      WPARAM command;
      int tabs, firstButtons;
    } cases[] = {
        {0x0100u << 16 | kSentinelAhead, 1, 0},   // EN_SETFOCUS from 1256
        {0x0100u << 16 | kSentinelBehind, 1, 1},  // from 1255
        {kSentinelAhead, 1, 1},                   // another notice of it
        {0x0100u << 16 | 1300, 1, 1},            // another edit
    };
    for (const auto& c : cases) {
      SendMessageA(page.hwnd(), WM_COMMAND, c.command, 0);
      EXPECT_EQ(main_->tabs, c.tabs) << std::hex << c.command;
      EXPECT_EQ(main_->firstButtons, c.firstButtons) << std::hex << c.command;
    }
    // Tabbing onto a sentinel gives it the focus: the same.
    page.show();
    QApplication::setActiveWindow(&page);
    // Now with the focus really moving. The widget raises its own notice, and the totals go on
    // from the rows above.
    FindControl(&page, kSentinelAhead)->setFocus();
    EXPECT_EQ(main_->tabs, 2);
    FindControl(&page, kSentinelBehind)->setFocus();
    EXPECT_EQ(main_->firstButtons, 2);
    FindControl(&page, 1300)->setFocus();
    // Both counters stand at 2, and the ordinary edit 1300 has added to neither.
    EXPECT_EQ(main_->tabs + main_->firstButtons, 4);
  }
  FreeLibrary(bundle);
}

TEST_F(DialogBaseTest, CountMnemonicIsTrueUnlessExactlyOneEnabledControlCarriesTheLetter) {
  HMODULE bundle = LoadLibraryA(KESTO_DIALOG_BUNDLE);
  ASSERT_NE(bundle, nullptr);
  {
    HelpPage page(*context_, bundle);
    ASSERT_TRUE(page.Create());
    // A disabled control still exists and still has its letter, but it must not be counted.
    FindControl(&page, 2002)->setEnabled(false);
    // The page's letters, one per id (2003 names no control); string 5100 of
    // the bundle is "ABCDEFGHIJKLMNOP" over the main dialog's fifteen ids.
    const char letters[] = "QHSqB";
    // Read in parallel with the letters: Q is 2001, H 2002, S 2003, q 2004 and B again 2001. The
    // string's closing null ends the letters; the ids have no end mark of their own, so they must
    // be at least as many.
    const int ids[] = {2001, 2002, 2003, 2004, 2001};
    // The answer is false for exactly one enabled carrier and true for none or several. H shows
    // the sum over both dialogs: the page's 2002 is disabled and gives 0, the main dialog's 1154
    // gives 1. B gives 1 + 1 = 2. O is the fifteenth letter and meets the last id; P is the
    // sixteenth and meets none.
    struct Case {
      char letter;
      bool answer;
      const char* why;
    } cases[] = {
        {'Q', false, "one enabled control of the page"},
        {'H', false, "the page's is disabled, the main dialog's 1154 counts"},
        {'A', false, "the main dialog's 1127 alone"},
        {'O', false, "the last id of the list, 1067"},
        {'Z', true, "no control"},
        {'S', true, "an id that names no control"},
        {'q', false, "case matters: the page's 2004"},
        {'P', true, "a letter of 5100 beyond the id list"},
        {'B', true, "two: the page's 2001 and the main dialog's 1136"},
    };
    for (const auto& c : cases) EXPECT_EQ(page.CountMnemonic(c.letter, letters, ids), c.answer) << c.why;
    // With its single carrier disabled, the count for A falls from one to zero and the answer
    // turns to true.
    FindControl(main_.get(), 1127)->setEnabled(false);
    EXPECT_TRUE(page.CountMnemonic('A', letters, ids)) << "the main dialog's control is disabled";
    // The main dialog itself disabled (a nested dialog runs) leaves its
    // controls' own state in force.
    main_->setEnabled(false);
    // In Qt a disabled parent makes isEnabled() false for its children as well. C still counts
    // here, so the state looked at has to be the control's own and not the inherited one.
    EXPECT_FALSE(page.CountMnemonic('C', letters, ids));
    main_->setEnabled(true);
    EXPECT_FALSE(page.CountMnemonic('C', nullptr, nullptr)) << "only the main dialog's";
    Program().client = nullptr;
    // No letters of a page and no main dialog leave a count of zero.
    EXPECT_TRUE(page.CountMnemonic('C', nullptr, nullptr)) << "no main dialog";
    EXPECT_FALSE(page.CountMnemonic('Q', letters, ids));
  }
  FreeLibrary(bundle);
}

// The palette, colour and activation messages are sent in sequence to one page. The counters run
// on through the whole test, so a step added in the middle shifts the numbers expected after it.
TEST_F(DialogBaseTest, PaletteColourAndDialogCodeMessages) {
  // Set before Create(), which is where the subclassing checked below takes place.
  Program().ctl3d = 1;
  Page page(*context_);
  EXPECT_EQ(SendMessageA(page.hwnd(), WM_QUERYNEWPALETTE, 0, 0), 0) << "no window yet";
  EXPECT_EQ(page.paletteRealised, 0);
  ASSERT_TRUE(page.Create());
  EXPECT_EQ(page.paletteRealised, 1) << "bitmap 132 is loaded at the dialog's start";
  EXPECT_EQ(page.ctl3dSubclassed, 1);
  // The answer is 0 although the palette has been realised; the counter and not the return value
  // shows the work.
  EXPECT_EQ(SendMessageA(page.hwnd(), WM_QUERYNEWPALETTE, 0, 0), 0);
  EXPECT_EQ(page.paletteRealised, 2);
  // The wParam names the window that changed the palette. A window that reacted to its own change
  // would set off the next one, so the counter stays.
  SendMessageA(page.hwnd(), WM_PALETTECHANGED, reinterpret_cast<WPARAM>(page.hwnd()), 0);
  EXPECT_EQ(page.paletteRealised, 2) << "its own change";
  SendMessageA(page.hwnd(), WM_PALETTECHANGED, reinterpret_cast<WPARAM>(main_->hwnd()), 0);
  EXPECT_EQ(page.paletteRealised, 3);
  EXPECT_EQ(page.busy, 0);
  EXPECT_EQ(SendMessageA(page.hwnd(), WM_GETDLGCODE, 0, 0), 0);
  SendMessageA(page.hwnd(), WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(page.ctl3dColourChanges, 1);
  // With the switch off the colour change is no longer passed on, and the counter stays at 1.
  Program().ctl3d = 0;
  SendMessageA(page.hwnd(), WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(page.ctl3dColourChanges, 1);
  // From here the page counts as closing, and neither palette message may touch the counter.
  page.closing = 1;
  EXPECT_EQ(SendMessageA(page.hwnd(), WM_QUERYNEWPALETTE, 0, 0), 0);
  SendMessageA(page.hwnd(), WM_PALETTECHANGED, reinterpret_cast<WPARAM>(main_->hwnd()), 0);
  EXPECT_EQ(page.paletteRealised, 3) << "closing: nothing";
  // The activation through its message.
  const std::string profile = root_ + "/root.ini";
  std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", profile.c_str());
  WritePrivateProfileStringA("Mode", "Office2000", "1", Program().rootProfile);
  // Has to be taken back before the activation is tested, since a closing dialog does not go
  // topmost.
  page.closing = 0;
  PositionLog().clear();
  SendMessageA(page.hwnd(), WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(main_->hwnd()));
  EXPECT_EQ(PositionLog().size(), 2u);
  // Gaining the activation adds no positions, so the log still has the two of the loss.
  SendMessageA(page.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(PositionLog().size(), 2u);
}

// The same rules on the templates the program ships, where the tab order and the letters come from
// the library and not from XML written for the test.
TEST_F(DialogBaseTest, TheRealPageTemplatesLettersAndSentinelsReachTheMainDialog) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE english = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  ASSERT_NE(english, nullptr) << w32::LastLoadError();
  for (int templateId : {2140, 2142, 2144, 2146}) {
    SCOPED_TRACE(templateId);
    main_->dispatched.clear();
    main_->tabs = main_->firstButtons = 0;
    // A local class, because the routing flag has to be set in the constructor, before Create()
    // builds the controls.
    struct TemplatePage : public TDialog2Qt {
      TemplatePage(SettingsContext& c, int id, HMODULE m) : TDialog2Qt(c, nullptr, id, m) { routesPageCommands = true; }
    } tab(*context_, templateId, english);
    ASSERT_TRUE(tab.Create());
    tab.show();
    QApplication::setActiveWindow(&tab);
    // The first control in the tab order is the sentinel ahead of the page
    // (the one Shift+Tab from the page's first control reaches): the shown
    // page hands the focus on to the tab control at once.
    EXPECT_EQ(main_->tabs, 1);
    EXPECT_EQ(main_->firstButtons, 0);
    // Takes out the hand-over that showing the page has caused, so the counts below belong to the
    // focus changes made by the test.
    main_->tabs = 0;
    EXPECT_EQ(FindControl(&tab, kSentinelAhead), tab.TemplateOrder().front()) << "ahead of the page's controls";
    EXPECT_EQ(FindControl(&tab, kSentinelBehind), tab.TemplateOrder().back()) << "behind the page's controls";
    // Alt+H: the template's letter command 1082.
    QTest::keyClick(&tab, Qt::Key_H, Qt::AltModifier);
    QTest::keyClick(&tab, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(main_->dispatched, "HA");
    QWidget* ahead = FindControl(&tab, kSentinelAhead);
    QWidget* behind = FindControl(&tab, kSentinelBehind);
    ASSERT_NE(ahead, nullptr);
    ASSERT_NE(behind, nullptr);
    // The two sentinels lead to different places: this one to the button row, the one ahead to the
    // tab control. Each call must raise its own counter once.
    behind->setFocus();
    EXPECT_EQ(main_->firstButtons, 1) << "past the page's last control: the button row";
    ahead->setFocus();
    EXPECT_EQ(main_->tabs, 1) << "before the page's first control: the tab control";
  }
  FreeLibrary(english);
}

// A page lives inside the main dialog's window, as a tab page does: both
// declare all 26 letters, and each Alt+letter still reaches the main dialog's
// dispatch exactly once, wherever the focus is; so do plain letters on a
// button. A template naming a letter twice serves it once as well.
TEST_F(DialogBaseTest, LettersOfAPageInsideAnotherDialogReachTheMainDialogOnce) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  HMODULE english = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  ASSERT_NE(english, nullptr) << w32::LastLoadError();
  // The base takes a parent, so one class serves both as the outer dialog and as the page inside
  // it.
  struct Routing : public TDialog2Qt {
    Routing(SettingsContext& c, QWidget* parent, int id, HMODULE m) : TDialog2Qt(c, parent, id, m) {
      routesPageCommands = true;
    }
  };
  // This dialog has the main dialog's template but is not the program's client. The letters are
  // still recorded by main_, which is registered as such.
  Routing outer(*context_, nullptr, 2102, english);
  ASSERT_TRUE(outer.Create());
  Routing page(*context_, &outer, 2140, english);
  // A QDialog with a parent is still a window of its own. This turns it into a plain child, so
  // that key presses in it can pass up to the outer dialog; it has to happen before the page is
  // created and shown.
  page.setWindowFlags(Qt::Widget);
  ASSERT_TRUE(page.Create());
  page.setGeometry(0, 0, 560, 330);
  outer.show();
  QApplication::setActiveWindow(&outer);
  // Ends up as the last enabled push button with a control number. Buttons without one belong to
  // no template control and are passed over.
  QWidget* pageButton = nullptr;
  for (QPushButton* b : page.findChildren<QPushButton*>())
    if (b->property("controlId").toInt() > 0 && b->isEnabled()) pageButton = b;
  QWidget* outerButton = FindControl(&outer, 1127);
  ASSERT_NE(pageButton, nullptr);
  ASSERT_NE(outerButton, nullptr);
  // Four combinations of focus and modifier, as the keys can take a different way in each:
  // Alt+letter or a plain letter, starting in the page or in the dialog around it.
  struct Case {
    QWidget* focus;
    Qt::KeyboardModifiers modifiers;
    const char* what;
  };
  for (const Case& c : {Case{pageButton, Qt::AltModifier, "Alt, focus in the page"},
                        Case{outerButton, Qt::AltModifier, "Alt, focus in the main dialog"},
                        Case{pageButton, Qt::NoModifier, "plain letter on a page button"},
                        Case{outerButton, Qt::NoModifier, "plain letter on a main dialog button"}}) {
    SCOPED_TRACE(c.what);
    c.focus->setFocus();
    ASSERT_TRUE(c.focus->hasFocus());
    main_->dispatched.clear();
    QTest::keyClick(c.focus, Qt::Key_H, c.modifiers);
    QTest::keyClick(c.focus, Qt::Key_Z, c.modifiers);
    // Both dialogs declare both letters. If each of them passed its own on, the record would read
    // "HHZZ".
    EXPECT_EQ(main_->dispatched, "HZ");
  }
  // A letter declared twice.
  Routing twice(*context_, nullptr, 0, nullptr);
  ASSERT_TRUE(BuildTemplate(&twice, DialogXml(2999, ControlXml("QPushButton", 1500, 0, 0))).ok);
  // The letter is declared twice for the same dialog. One key press may still dispatch it once.
  InstallAccessKeys(&twice, twice.hwnd(), "HH");
  twice.show();
  QApplication::setActiveWindow(&twice);
  main_->dispatched.clear();
  QTest::keyClick(&twice, Qt::Key_H, Qt::AltModifier);
  EXPECT_EQ(main_->dispatched, "H");
  FreeLibrary(english);
}

// ---- Help

class HelpTest : public DialogBaseTest {
 protected:
  // The order matters. The help file and the client window go into the program's globals first,
  // then the viewer is installed so that help calls have a receiver, and the page comes last
  // because it is created and shown with all of that in place.
  void SetUp() override {
    DialogBaseTest::SetUp();
    ASSERT_TRUE(UiFolderPath(Program().helpFile, sizeof Program().helpFile, "QOR32eng.HLP"));
    Program().clientWindow = main_->hwnd();
    bundle_ = LoadLibraryA(KESTO_DIALOG_BUNDLE);
    ASSERT_NE(bundle_, nullptr);
    viewer_ = std::make_unique<HelpViewer>();
    viewer_->Install();
    contextHelp_ = std::make_unique<ContextHelp>();
    page_ = std::make_unique<HelpPage>(*context_, bundle_);
    ASSERT_TRUE(page_->Create());
    page_->show();
    QApplication::setActiveWindow(page_.get());
    button_ = qobject_cast<QPushButton*>(FindControl(page_.get(), 1330));
    ASSERT_NE(button_, nullptr);
    // The page is destroyed in TearDown() while the fixture still exists, so the captured pointer
    // stays valid for as long as the button can signal.
    QObject::connect(button_, &QPushButton::clicked, [this] { ++clicks_; });
  }
  // The reverse of SetUp(): the page before the help objects, and the library after everything
  // built from it. Cursors a failed test left on the stack are taken off, since they belong to the
  // application and not to the page.
  void TearDown() override {
    page_.reset();
    contextHelp_.reset();
    viewer_.reset();
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (bundle_) FreeLibrary(bundle_);
    DialogBaseTest::TearDown();
  }
  // Returned by value, so a test's log is a snapshot. After further help calls it has to be
  // fetched again, as several tests do.
  std::vector<w32test::HelpRecord> Help() const { return w32test::HelpLog(); }
  // Also compares the file with the program's current help file, so it does not fit calls made
  // with another path.
  static void ExpectCall(const w32test::HelpRecord& r, UINT command, ULONG_PTR data) {
    EXPECT_EQ(r.file, Program().helpFile);
    EXPECT_EQ(r.command, command);
    EXPECT_EQ(r.data, data);
  }
  bool HelpCursorShown() const {
    const QCursor* c = QApplication::overrideCursor();
    if (!c || c->shape() != Qt::BitmapCursor) return false;
    // Both pictures are brought to the same format first, because QImage's comparison takes the
    // format into account. A resource that cannot be loaded gives a null picture, which answers
    // false and does not pass as equal.
    const QImage expected = QImage(QStringLiteral(":/qor_ui/cursor/24000.png")).convertToFormat(QImage::Format_ARGB32);
    return !expected.isNull() && c->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) == expected &&
           c->hotSpot() == QPoint(0, 0);
  }
  HMODULE bundle_ = nullptr;
  std::unique_ptr<HelpViewer> viewer_;
  std::unique_ptr<ContextHelp> contextHelp_;
  std::unique_ptr<HelpPage> page_;
  // Owned by the page through Qt's parent relation, so it is not deleted here and is invalid once
  // page_ is reset.
  QPushButton* button_ = nullptr;
  int clicks_ = 0;
};

TEST_F(HelpTest, F1OpensTheContents) {
  QTest::keyClick(button_, Qt::Key_F1);
  const auto log = Help();
  ASSERT_EQ(log.size(), 1u);
  ExpectCall(log[0], HELP_INDEX, 0);
  ASSERT_EQ(viewer_->shown().size(), 1u);
  EXPECT_EQ(viewer_->shown()[0].kind, HelpShown::kContents);
  EXPECT_EQ(viewer_->shown()[0].title, "Settings program help");
  ASSERT_NE(viewer_->topicWindow(), nullptr);
  EXPECT_TRUE(viewer_->topicWindow()->isVisible());
  // Plain F1 opens the contents at once and does not wait for a click, unlike Shift+F1.
  EXPECT_FALSE(contextHelp_->active());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(HelpTest, ShiftF1ThenAClickOpensTheControlsTopicAndTheControlDoesNothing) {
  QTest::keyClick(button_, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(contextHelp_->active());
  EXPECT_TRUE(HelpCursorShown());
  EXPECT_TRUE(Help().empty());
  // The pointer moves: the help cursor again, whatever was set meanwhile.
  QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
  // The wait cursor set just before stands for code that changes the cursor during help mode; the
  // next movement must put the help cursor back.
  QTest::mouseMove(page_.get(), QPoint(200, 200));
  EXPECT_TRUE(HelpCursorShown());
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_EQ(clicks_, 0) << "the click is the help's";
  auto log = Help();
  ASSERT_EQ(log.size(), 1u);
  // The number handed over is the command word the click would have sent. A button's click notice
  // is 0, so the word equals the bare id 1330.
  ExpectCall(log[0], HELP_CONTEXT, 1330);
  EXPECT_FALSE(contextHelp_->active());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the arrow is back";
  // No topic for the command word: the contents, recorded as such.
  ASSERT_EQ(viewer_->shown().size(), 1u);
  EXPECT_EQ(viewer_->shown()[0].kind, HelpShown::kContents);
  EXPECT_TRUE(viewer_->shown()[0].fallback);
  // Out of help mode the button works again.
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_EQ(clicks_, 1);
  // An edit's click sends its focus notice with its id.
  QTest::keyClick(button_, Qt::Key_F1, Qt::ShiftModifier);
  QTest::mouseClick(FindControl(page_.get(), 1300), Qt::LeftButton);
  log = Help();
  // The log still has the call of the button, so the edit's is the second.
  ASSERT_EQ(log.size(), 2u);
  // Here the notice is not zero: EN_SETFOCUS (0x0100) stands in the high word above the id 1300,
  // and the whole word is passed on as the context.
  ExpectCall(log[1], HELP_CONTEXT, 0x0100u << 16 | 1300);
}

TEST_F(HelpTest, EscapeLeavesHelpModeAndTheDialogStays) {
  QTest::keyClick(button_, Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_TRUE(contextHelp_->active());
  // The key is pressed on a button of the dialog, where Escape would normally close it. Help mode
  // has to take it first.
  QTest::keyClick(button_, Qt::Key_Escape);
  EXPECT_FALSE(contextHelp_->active());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(page_->isVisible()) << "Escape went to the help, not to the dialog";
  EXPECT_TRUE(Help().empty());
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_EQ(clicks_, 1);
}

TEST_F(HelpTest, ACommandInHelpModeOrWhileF1IsDownIsTheHelps) {
  QTest::keyClick(button_, Qt::Key_F1, Qt::ShiftModifier);
  // Outside help mode 1082 would dispatch the letter H. Here it becomes the number of the topic
  // asked for, and it ends the mode just as a click does.
  SendMessageA(page_->hwnd(), WM_COMMAND, 1082, 0);
  EXPECT_EQ(main_->dispatched, "") << "consumed";
  auto log = Help();
  ASSERT_EQ(log.size(), 1u);
  ExpectCall(log[0], HELP_CONTEXT, 1082);
  EXPECT_FALSE(contextHelp_->active());
  // F1 held down: the command opens its topic too.
  QTest::keyPress(button_, Qt::Key_F1);
  // Sent between the press and the release. Help mode is not on at this point, so the held key
  // alone turns the command into a help call.
  SendMessageA(page_->hwnd(), WM_COMMAND, 1074, 0);
  QTest::keyRelease(button_, Qt::Key_F1);
  log = Help();
  // One call from the first half, one from pressing F1 and one from the command.
  ASSERT_EQ(log.size(), 3u);
  ExpectCall(log[1], HELP_INDEX, 0);  // the press itself
  ExpectCall(log[2], HELP_CONTEXT, 1074);
  EXPECT_EQ(main_->dispatched, "");
  SendMessageA(page_->hwnd(), WM_COMMAND, 1074, 0);
  EXPECT_EQ(main_->dispatched, "A") << "F1 released: the command acts";
}

TEST_F(HelpTest, WmHelpOpensTheControlsPopup) {
  // An empty list means that no help call is made. That holds for 4000, which the table does not
  // know, and for 0 and -1.
  struct Case {
    int control;
    std::vector<ULONG_PTR> popups;
  } cases[] = {{1330, {197}}, {1, {243}}, {2, {244}}, {9, {190}}, {1343, {207}}, {4000, {}}, {0, {}}, {-1, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    w32test::ClearHelpLog();
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = c.control;
    SendMessageA(page_->hwnd(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    const auto log = Help();
    ASSERT_EQ(log.size(), c.popups.size());
    for (std::size_t i = 0; i < log.size(); ++i) ExpectCall(log[i], HELP_CONTEXTPOPUP, c.popups[i]);
  }
  // The rows after 1343 open nothing, so its popup is still the last one shown.
  const HelpShown& last = viewer_->shown().back();
  EXPECT_EQ(last.kind, HelpShown::kPopup);
  EXPECT_EQ(last.context, 207u);  // the last one shown: 1343's
  ASSERT_NE(viewer_->popupWindow(), nullptr);
  // Qt's own help request on the control (the caption's "?"): the same.
  w32test::ClearHelpLog();
  // The request comes as a Qt event on the button and not as WM_HELP, and has to lead to the same
  // popup 197.
  QHelpEvent whatsThis(QEvent::WhatsThis, QPoint(1, 1), button_->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(button_, &whatsThis);
  const auto log = Help();
  ASSERT_EQ(log.size(), 1u);
  ExpectCall(log[0], HELP_CONTEXTPOPUP, 197);
  EXPECT_EQ(viewer_->shown().back().context, 197u);
  EXPECT_FALSE(viewer_->shown().back().text.empty());
  SendMessageA(page_->hwnd(), WM_HELP, 0, 0);  // no record: nothing, no crash
}

TEST_F(HelpTest, HelpQuitClosesWhatIsOpen) {
  EXPECT_EQ(WinHelpA(main_->hwnd(), Program().helpFile, HELP_CONTEXT, 25), TRUE);
  ASSERT_NE(viewer_->topicWindow(), nullptr);
  EXPECT_TRUE(viewer_->topicWindow()->isVisible());
  EXPECT_EQ(viewer_->shown().back().kind, HelpShown::kTopic);
  EXPECT_EQ(viewer_->shown().back().title, "Settings");
  // Opened while the topic window is still there, so the quit below has two windows to close.
  WinHelpA(main_->hwnd(), Program().helpFile, HELP_CONTEXTPOPUP, 173);
  ASSERT_NE(viewer_->popupWindow(), nullptr);
  EXPECT_EQ(WinHelpA(main_->hwnd(), Program().helpFile, HELP_QUIT, 0), TRUE);
  EXPECT_EQ(viewer_->topicWindow(), nullptr);
  EXPECT_EQ(viewer_->popupWindow(), nullptr);
  EXPECT_EQ(viewer_->shown().back().kind, HelpShown::kClosed);
  // Nothing is open any more. The call is still noted, but as kNothing and not as kClosed.
  WinHelpA(main_->hwnd(), Program().helpFile, HELP_QUIT, 0);
  EXPECT_EQ(viewer_->shown().back().kind, HelpShown::kNothing);
  // A file that is not there shows nothing and answers FALSE.
  EXPECT_EQ(WinHelpA(main_->hwnd(), "C:\\no\\such.HLP", HELP_CONTEXT, 25), FALSE);
  EXPECT_EQ(viewer_->topicWindow(), nullptr);
  // The failed call leaves an entry as well, with the reason in its error text.
  EXPECT_FALSE(viewer_->shown().back().error.empty());
}

// Help texts are plain text: what looks like markup in a popup is shown as it
// stands (as the topic window shows it), never read as a page to lay out.
TEST_F(HelpTest, APopupShowsMarkupAsItStands) {
  const std::string path = root_ + "/markup.hlp";
  // Has a tag pair, an image and an entity, each of which would change or vanish if the text were
  // laid out as markup.
  const std::string popup = "Values <b>below</b> 5 <img src=\"x.png\"> &amp; more";
  {
    // The inner block closes the stream, so the text is on disk before the viewer reads it. Binary
    // mode keeps the line ends as written.
    std::ofstream out(path, std::ios::binary);
    // The contents and the help on help are there because a help file without either is refused;
    // the popup is the section under test.
    out << "KESTO-HELP 1\n@contents C\nc\n@help-on-help H\nh\n@popup 7\n" << popup << "\n";
  }
  ASSERT_EQ(WinHelpA(main_->hwnd(), path.c_str(), HELP_CONTEXTPOPUP, 7), TRUE);
  auto* label = qobject_cast<QLabel*>(viewer_->popupWindow());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), popup);
  // A QLabel guesses the format by default and would take this text for rich text, so the format
  // has to be set explicitly.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(HelpTest, TheApplicationsHelpCommands) {
  // The frame is tested alone, without a main dialog registered as the program's client.
  Program().client = nullptr;
  TSDIDecFrame frame(*context_);
  // 2001 opens the contents and 2002 the help on using help, both with data 0. The other two
  // commands make no call, so the last thing shown after the loop is still that of 2002.
  struct Case {
    WPARAM command;
    std::vector<UINT> calls;
  } cases[] = {{2001, {HELP_INDEX}}, {2002, {HELP_HELPONHELP}}, {2009, {}}, {2003, {}}};
  for (const auto& c : cases) {
    w32test::ClearHelpLog();
    SendMessageA(frame.hwnd(), WM_COMMAND, c.command, 0);
    const auto log = Help();
    ASSERT_EQ(log.size(), c.calls.size()) << c.command;
    for (std::size_t i = 0; i < log.size(); ++i) ExpectCall(log[i], c.calls[i], 0);
  }
  EXPECT_EQ(viewer_->shown().back().kind, HelpShown::kHelpOnHelp);
  EXPECT_EQ(viewer_->shown().back().title, "Using help");
}

TEST_F(HelpTest, EveryHelpFileHoldsEveryContextAndAnUnknownOneOpensTheContents) {
  const char* names[] = {"QOR32eng.HLP", "QOR32deu.HLP", "QOR32spa.HLP", "QOR32fra.HLP",
                         "QOR32ita.HLP", "QOR32.HLP",    "QOR32nld.HLP", "QOR32por.HLP",
                         "QOR32e31.HLP", "QOR32g31.HLP", "QOR32f31.HLP", "QOR32i31.HLP"};
  // Ten topics every language has to hold. The popups are checked over the whole range from 173 to
  // 244, the same range the help table's contexts cover.
  const unsigned topics[] = {25, 26, 27, 28, 29, 55, 81, 83, 89, 125};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    char path[MAX_PATH];
    ASSERT_TRUE(UiFolderPath(path, sizeof path, name));
    HelpDocument doc;
    std::string error;
    ASSERT_TRUE(ReadHelpFile(path, &doc, &error)) << error;
    EXPECT_FALSE(doc.contents.title.empty());
    EXPECT_FALSE(doc.helpOnHelp.text.empty());
    for (unsigned n : topics) EXPECT_TRUE(doc.topics.count(n)) << "topic " << n;
    // The [] of a map adds an empty entry for a missing number, so a popup that is not there fails
    // on its empty text like one without words.
    for (unsigned n = 173; n <= 244; ++n) EXPECT_FALSE(doc.popups[n].text.empty()) << "popup " << n;
    // No such topic exists, so the viewer falls back to the contents. The title compared below
    // comes from this very file and shows that the viewer did not stay with the previous one.
    WinHelpA(main_->hwnd(), path, HELP_CONTEXT, 99999);
    EXPECT_EQ(viewer_->shown().back().kind, HelpShown::kContents);
    EXPECT_TRUE(viewer_->shown().back().fallback);
    EXPECT_EQ(viewer_->shown().back().title, doc.contents.title);
  }
}

TEST(HelpFiles, DamagedFilesAreRefusedWithTheirLine) {
  // A line of text that starts with "@" is written with the sign doubled, as "@" alone opens a
  // section: "@@at" reads back as "@at".
  const std::string good = "KESTO-HELP 1\n@contents C\ntext\n@help-on-help H\nh\n@topic 25 T\n@@at\n@popup 173\np\n";
  HelpDocument doc;
  std::string error;
  ASSERT_TRUE(ParseHelpFile(good, &doc, &error)) << error;
  EXPECT_EQ(doc.topics.at(25).text, "@at");
  EXPECT_EQ(doc.popups.at(173).text, "p");
  EXPECT_EQ(doc.contents.title, "C");
  // The error is a part of the message to be found, not the whole. The last row gives its length,
  // 13 + 11 + 1 = 25, because a string made from the literal alone would end before the null
  // character; the newline behind it is left out.
  struct Case {
    std::string data;
    const char* error;
  } cases[] = {
      {"", "empty"},
      {"KESTO-HELP 2\n@contents C\n@help-on-help H\n", "line 1"},
      {"KESTO-HELP 1\n@help-on-help H\n", "no contents"},
      {"KESTO-HELP 1\n@contents C\n", "no help on help"},
      {"KESTO-HELP 1\ntext\n@contents C\n@help-on-help H\n", "line 2: text before"},
      {"KESTO-HELP 1\n@contents C\n@help-on-help H\n@topic x T\n", "line 4: not a section"},
      {"KESTO-HELP 1\n@contents C\n@help-on-help H\n@topic 99999999999 T\n", "line 4"},
      {"KESTO-HELP 1\n@contents C\n@help-on-help H\n@popup 1\n@popup 1\n", "line 5: popup 1 twice"},
      {"KESTO-HELP 1\n@contents C\n@contents D\n", "contents twice"},
      {"KESTO-HELP 1\n@chapter 1\n", "not a section"},
      {std::string("KESTO-HELP 1\n@contents C\0\n", 25), "no help on help"},
  };
  for (const auto& c : cases) {
    // Emptied first, so that a message left by the row before cannot satisfy the search.
    error.clear();
    EXPECT_FALSE(ParseHelpFile(c.data, &doc, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Checks the table as data. A control may occur in several rows as long as they name the same
// context, and a context may have several controls.
TEST(HelpTable, EveryContextHasItsRowsAndEveryIdOneContext) {
  const auto rows = HelpRows();
  EXPECT_EQ(rows.size(), 189u);
  std::set<unsigned> contexts;
  std::map<int, unsigned> byId;
  for (const HelpRow& row : rows) {
    contexts.insert(row.context);
    // emplace() leaves an existing entry alone, so "it" points at the context first seen for this
    // control, and a repeated row is compared with that one.
    auto [it, added] = byId.emplace(row.control, row.context);
    EXPECT_TRUE(added || it->second == row.context) << row.control;
  }
  // Together with the lowest and the highest value this proves there is no gap: 244 - 173 + 1 = 72
  // numbers fit in the range, and 72 different ones were found.
  EXPECT_EQ(contexts.size(), 72u);
  EXPECT_EQ(*contexts.begin(), 173u);
  EXPECT_EQ(*contexts.rbegin(), 244u);
  struct Spot {
    int control;
    unsigned context;
  } spots[] = {{1127, 173}, {1133, 173}, {1239, 174}, {1136, 175}, {1201, 184}, {9, 190}, {1312, 191},
               {1330, 197}, {1357, 198}, {1343, 207}, {1368, 211}, {1404, 219}, {1236, 220}, {1341, 242},
               {1, 243},    {2, 244}};
  // Compares with a list of one, so a control that gave a second context would fail as well. 1127
  // and 1133 share 173, which is allowed.
  for (const Spot& s : spots) EXPECT_EQ(HelpContextsOf(s.control), std::vector<unsigned>{s.context}) << s.control;
  EXPECT_TRUE(HelpContextsOf(4000).empty());
  EXPECT_TRUE(HelpContextsOf(1131).empty());
}

}  // namespace
}  // namespace shelltest
