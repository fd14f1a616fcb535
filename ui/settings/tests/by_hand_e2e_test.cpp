// The settings program as a person uses it by hand, with the mouse and the
// keyboard on the test's X server: a session reopened in the Detail layout,
// the read-only summary and the Tab rounds of the main dialog and the saved
// settings sets, the version dialog's OK, the print dialog, the help
// windows, Escape in the preview, a blank document size name, a dialog left
// alone, whose program must then use no processor time and paint nothing, a
// custom area typed on the image page, which must stay as typed at every
// opening, and the dialogs in the person's language.

#include "detail_page_fixture.h"

#include "ini_reader.h"
#include "templates.h"
#include "x_tools.h"

#include <win32/library.h>
#include <win32/paths.h>
#include <win32/string_table.h>
#include <win32/testing.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kEasyVersion = 1071, kEasySaveMode = 1070, kEasyHelp = 1067, kEasyClose = 1066;
constexpr int kDetailHelp = 1012, kDetailSaveMode = 1015;
constexpr int kFirstSet = 1127, kSummary = 1147, kScan = 1154;
constexpr int kOk = 1;
constexpr int kEasyHint = 1069;
// The saved settings sets (2136) and the dialog adding a set (2100).
constexpr int kSetsFirstSet = 1227, kSetsIcon = 1232, kSetsIconScroll = 1234, kSetsName = 1240, kSetsComment = 1241;
constexpr int kSetsSummary = 1239, kRegist = 1248, kErase = 1238, kPrint = 1247, kSetsClose = 1237, kSetsHelp = 1246;
constexpr int kSetsHint = 1249;
constexpr int kAddName = 1004;
// The image page's area save button; the named document sizes (2122).
constexpr int kAreaSave = 1298;
constexpr int kSizeName = 1218, kSizeSave = 1225, kSizeHint = 1226;

// The environment variable set for a scope and put back as it was on every
// way out of it (a failed assertion too).
class EnvironmentFor {
 public:
  EnvironmentFor(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) kept_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentFor() {
    if (kept_)
      ::setenv(name_, kept_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvironmentFor(const EnvironmentFor&) = delete;
  EnvironmentFor& operator=(const EnvironmentFor&) = delete;

 private:
  const char* name_;
  std::optional<std::string> kept_;
};

// The program's processor time so far (user and system), in seconds, from
// /proc/<pid>/stat; -1 when it does not read.
double ProcessorSeconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The fields after the command's closing parenthesis: state is field 3,
  // utime 14 and stime 15.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  for (int n = 3; fields >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  if (utime < 0 || stime < 0) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

class ByHand : public e2e::DetailPageTest {
 protected:
  // The dialog in the Easy layout, the source opened flatbed, binary, 100
  // dpi; a sheet in the feeder too.
  XWindow ShowEasy() {
    MakeBus();
    EXPECT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
    Open(0, 0, 100);
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    window_ = WaitForMainWindow();
    EXPECT_NE(window_, 0u) << xtools::Pipeline("xwininfo -root -tree");
    return window_;
  }
  // The window a click on a control of the main dialog opens, once drawn
  // (kept as "<shot>.png"); 0 when none opened.
  XWindow OpenFrom(int control, const std::string& shot) {
    const std::vector<XWindow> before = Viewable();
    ClickControl(window_, main_, control);
    const XWindow opened = WaitNewWindow(before);
    if (!opened) return 0;
    x_.ScreenChangesOver(300);
    Keep(x_.Shot(opened), shot);
    return opened;
  }
  // The page area of the Detail layout in the window's coordinates: the tab
  // control's place less its tab bar.
  QRect PageArea() const { return main_.Control(kTabs).adjusted(4, 40, -4, -4); }
  // A tab clicked and the page found where its picture shows; the origin
  // is (-1, -1) when the picture did not show.
  QPoint ShowTab(const std::string& section, int templateId, int picture, int bitmap) {
    const QPoint tab = TabPoint(section);
    EXPECT_NE(tab, QPoint(-1, -1)) << section;
    x_.Click(x_.Geometry(window_).topLeft() + tab);
    FindPage(templateId, picture, bitmap);
    return origin_;
  }
  // The processor time the program uses and the screen's changes while
  // nobody touches it for three seconds; the shot of the start kept.
  void ExpectIdle(const std::string& where) {
    SCOPED_TRACE(where);
    const long pid = x_.Pid(window_);
    ASSERT_GT(pid, 0) << "the main dialog names its process";
    // Whatever the last input started is over first.
    x_.MoveTo(x_.Geometry(window_).topLeft() + QPoint(2, 2));
    x_.ScreenChangesOver(500);
    Keep(x_.Shot(window_), "idle-" + where);
    const double before = ProcessorSeconds(pid);
    ASSERT_GE(before, 0);
    const int changes = x_.ScreenChangesOver(3000);
    const double used = ProcessorSeconds(pid) - before;
    std::printf("idle %s: %.3f processor seconds, %d screen changes in 3 s\n", where.c_str(), used, changes);
    EXPECT_LT(used, 0.15) << "processor seconds in 3 idle seconds (5 % of one core)";
    EXPECT_LE(changes, 8) << "screen changes in 3 idle seconds (a text cursor blinks 6 times)";
  }
  // The hint line's picture for each control: the pointer moved over it
  // shows the hint of the control under the mouse (each kept as
  // "hint-<id>.png"). The pointer ends on the dialog's background at `rest`
  // (window coordinates), which empties the line. False when a hint did not
  // show.
  bool HintsOf(XWindow window, const e2e::DialogTemplate& dialog, int line, const std::vector<int>& ids, QPoint rest,
               std::map<int, QImage>& hints) {
    const QPoint at = x_.Geometry(window).topLeft();
    QImage last = ControlImage(x_.Shot(window), dialog, line);
    // A hint not seen before (the line empties between two controls: the
    // leave of one comes before the enter of the next; a hint of input still
    // on its way is one of those already taken).
    auto another = [&](const QImage& s) {
      const QImage hint = ControlImage(s, dialog, line);
      if (e2e::TextLines(hint) == 0 || e2e::SameImage(hint, last)) return false;
      for (const auto& [id, picture] : hints)
        if (e2e::SameImage(hint, picture)) return false;
      return true;
    };
    for (int id : ids) {
      x_.MoveTo(at + dialog.Control(id).center());
      const QImage shot = x_.ShotWhen(window, another, 5000);
      Keep(shot, "hint-" + std::to_string(id));
      EXPECT_TRUE(another(shot)) << "the hint of " << id << " shows under the mouse";
      if (!another(shot)) return false;
      last = ControlImage(shot, dialog, line);
      hints[id] = last;
    }
    x_.MoveTo(at + rest);
    EXPECT_EQ(e2e::TextLines(ControlImage(
                  x_.ShotWhen(window, [&](const QImage& s) { return e2e::TextLines(ControlImage(s, dialog, line)) == 0; },
                              5000),
                  dialog, line)),
              0)
        << "the line empties on the background";
    for (auto a = hints.begin(); a != hints.end(); ++a)
      for (auto b = std::next(a); b != hints.end(); ++b)
        EXPECT_FALSE(e2e::SameImage(a->second, b->second)) << "the hints of " << a->first << " and " << b->first;
    return true;
  }
  // The controls the keyboard focus reaches, one key (Tab or shift+Tab) at
  // a time, told by the hint line, which shows the hint of the control that
  // takes the focus: each the control whose hint shows next; -1 when the
  // line showed no other known hint.
  std::vector<int> FocusRound(XWindow window, const e2e::DialogTemplate& dialog, int line,
                              const std::map<int, QImage>& hints, const std::string& key, int keys,
                              const std::string& shots) {
    std::vector<int> reached;
    QImage last = ControlImage(x_.Shot(window), dialog, line);
    auto known = [&](const QImage& hint) {
      for (const auto& [id, picture] : hints)
        if (e2e::SameImage(hint, picture)) return id;
      return -1;
    };
    for (int i = 0; i < keys; ++i) {
      x_.Key(key);
      const QImage shot = x_.ShotWhen(
          window,
          [&](const QImage& s) {
            const QImage hint = ControlImage(s, dialog, line);
            return !e2e::SameImage(hint, last) && known(hint) >= 0;
          },
          5000);
      Keep(shot, shots + "-" + std::to_string(i + 1));
      const QImage hint = ControlImage(shot, dialog, line);
      reached.push_back(e2e::SameImage(hint, last) ? -1 : known(hint));
      last = hint;
    }
    return reached;
  }
  // The round repeated the given times (the list read backwards for
  // Shift+Tab).
  static std::vector<int> Rounds(std::vector<int> round, int times, bool backwards) {
    if (backwards) std::reverse(round.begin(), round.end());
    std::vector<int> all;
    for (int t = 0; t < times; ++t) all.insert(all.end(), round.begin(), round.end());
    return all;
  }
};

// A session that used the Detail layout closes; the next one opens in the
// Detail layout (the root profile's "DialogMode"), with the image page where
// it was in the first session, in the tab control's page area; a click on
// each tab shows that tab's page there.
TEST_F(ByHand, AReopenInDetailShowsEveryTabsPageInThePageArea) {
  ASSERT_NE(ShowDetail(100), 0u);
  ASSERT_TRUE(FindPage(2140, 1299, 142));
  const QPoint first = origin_;
  const QRect detail = x_.Geometry(window_);
  Keep(shown_, "first-session-detail");
  Finish(window_);
  EXPECT_EQ(testini::Read(root_profile_)["Mode"]["DialogMode"], "Detail");

  // The next session.
  Open(0, 0, 100);
  ASSERT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
  window_ = WaitForMainWindow();
  ASSERT_NE(window_, 0u);
  EXPECT_EQ(x_.Geometry(window_).size(), detail.size()) << "opened in the Detail layout";
  ASSERT_TRUE(FindPage(2140, 1299, 142));
  Keep(shown_, "reopened-detail");
  EXPECT_EQ(origin_, first) << "the image page in the page area, below the tabs";
  const QImage image = shown_.copy(PageArea());

  EXPECT_EQ(ShowTab("SectionTAB", 2142, 1335, 143), first) << "the section page";
  Keep(shown_, "reopened-section");
  EXPECT_EQ(ShowTab("EndorserTAB", 2144, 1365, 144), first) << "the endorser page";
  Keep(shown_, "reopened-endorser");
  // The other page has no picture: its page area is no longer the image
  // page's nor the endorser page's.
  const QImage endorser = shown_.copy(PageArea());
  const QPoint other = TabPoint("OtherTAB");
  ASSERT_NE(other, QPoint(-1, -1));
  x_.Click(x_.Geometry(window_).topLeft() + other);
  const QImage shot = x_.ShotWhen(window_, [&](const QImage& s) {
    const QImage area = s.copy(PageArea());
    return !e2e::SameImage(area, endorser) && !e2e::SameImage(area, image);
  });
  Keep(shot, "reopened-other");
  EXPECT_FALSE(e2e::SameImage(shot.copy(PageArea()), endorser)) << "the other page shown";
  // And back to the image page with the keyboard.
  x_.Key("ctrl+Tab");
  ASSERT_TRUE(FindPage(2140, 1299, 142));
  EXPECT_EQ(origin_, first);
  Finish(window_);
}

// Typing into the summary changes none of its pixels. From the set row, Tab
// goes round every control that takes the focus, in the dialog's order, and
// Shift+Tab the other way (the hint line shows the focused control's hint);
// Space on Scan then scans.
TEST_F(ByHand, TheSummaryTakesNoTypingAndTabGoesRoundTheWholeDialog) {
  ASSERT_NE(ShowEasy(), 0u);
  ClickControl(window_, main_, kSummary);
  x_.ScreenChangesOver(300);
  const QImage before = ControlImage(x_.Shot(window_), main_, kSummary);
  x_.Key("Home");
  x_.Key("Return");
  x_.Key("Return");
  x_.Type("typed text");
  x_.Key("ctrl+v");
  x_.Key("BackSpace");
  x_.ScreenChangesOver(500);
  const QImage after = ControlImage(x_.Shot(window_), main_, kSummary);
  Keep(before, "summary-before");
  Keep(after, "summary-after-typing");
  EXPECT_TRUE(e2e::SameImage(before, after)) << "the summary is read-only";

  // The Easy layout's controls in the template's order; the set row is one
  // stop. The flatbed set has no double side: its list (1139) is disabled.
  const std::vector<int> round = {kFirstSet, 1136, 1137, 1138, 1134, 1135, kSummary, 1153,
                                  kScan,     1065, 1071, 1070, 1068, 1066, 1067};
  std::map<int, QImage> hints;
  ASSERT_TRUE(HintsOf(window_, main_, kEasyHint, round, {84, 96}, hints));
  // The set row's letter puts the focus on the current set's button.
  ASSERT_EQ(FocusRound(window_, main_, kEasyHint, hints, "alt+m", 1, "set-row"), std::vector<int>{kFirstSet});
  // Forwards from the row: its next control first, the row last, twice.
  std::vector<int> forwards = Rounds(round, 2, false);
  std::rotate(forwards.begin(), forwards.begin() + 1, forwards.end());
  EXPECT_EQ(FocusRound(window_, main_, kEasyHint, hints, "Tab", static_cast<int>(forwards.size()), "tab"), forwards);
  // Backwards from the row: Help first, the row last, twice.
  const std::vector<int> backwards = Rounds(round, 2, true);
  EXPECT_EQ(FocusRound(window_, main_, kEasyHint, hints, "shift+Tab", static_cast<int>(backwards.size()), "back-tab"),
            backwards);
  // Tab from the row to Scan, whose Space scans.
  const auto scan = std::find(round.begin(), round.end(), kScan);
  const int toScan = static_cast<int>(scan - round.begin());
  const std::vector<int> reached =
      FocusRound(window_, main_, kEasyHint, hints, "Tab", toScan, "tab-to-scan");
  ASSERT_FALSE(reached.empty());
  ASSERT_EQ(reached.back(), kScan);
  x_.Key("space");
  EXPECT_EQ(NextNotice(), MSG_XFERREADY) << "Space on Scan scans";
  EXPECT_EQ(TransferAll("tabbed").size(), 1u);
  CloseThroughTheApplication(window_, kEasyClose);
}

// Saved settings: Tab goes round all the dialog's enabled controls from the
// Close it opens on, and Shift+Tab the other way, twice round, with the
// built-in Standard set selected (its name and comment read-only, no icon
// choice, no Delete); Space on Register (reached by the keys) adds a set of
// the person, and with that set selected the round takes in the icon and
// Delete too. The hint line shows the focused control's hint.
TEST_F(ByHand, SavedSettingsTabGoesRoundEveryEnabledControlForABuiltInAndAPersonsOwnSet) {
  ASSERT_NE(ShowEasy(), 0u);
  const testini::Sections root = testini::Read(w32::HostPath(root_profile_));
  const std::string current = root.at("Mode").at("Current");
  char del[32];
  std::snprintf(del, sizeof del, "ItemDel%02d", std::atoi(current.c_str()));
  ASSERT_EQ(root.at("Mode").at(del), "0") << "a built-in set is selected";
  const e2e::DialogTemplate sets(resources_, 2136), add(resources_, 2100);
  ASSERT_TRUE(sets.ok() && add.ok());
  std::vector<XWindow> before = Viewable();
  ClickControl(window_, main_, kEasySaveMode);
  const XWindow saved = WaitNewWindow(before);
  ASSERT_NE(saved, 0u) << "the saved settings sets";
  const QPoint rest(300, 99);  // between the set row and the name
  // The dialog has the keyboard, its Close the focus: the line shows Close's
  // hint before the pointer takes any.
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == saved; }, 10000)) << "the saved settings sets have the keyboard";
  x_.ShotWhen(saved, [&](const QImage& s) { return e2e::TextLines(ControlImage(s, sets, kSetsHint)) > 0; }, 5000);
  std::map<int, QImage> hints;
  // The icon's hint is the icon scroll bar's.
  ASSERT_TRUE(HintsOf(
      saved, sets, kSetsHint,
      {kSetsFirstSet, kSetsIcon, kSetsName, kSetsComment, kSetsSummary, kRegist, kPrint, kSetsClose, kSetsHelp}, rest,
      hints));
  hints[kSetsIconScroll] = hints[kSetsIcon];
  hints.erase(kSetsIcon);

  // The built-in set, from Close.
  const std::vector<int> builtIn = {kSetsFirstSet, kSetsName, kSetsComment, kSetsSummary,
                                    kRegist,       kPrint,    kSetsClose,   kSetsHelp};
  {
    SCOPED_TRACE("a built-in set");
    std::vector<int> forwards = Rounds(builtIn, 2, false);
    std::rotate(forwards.begin(), forwards.begin() + 7, forwards.end());  // from Help on
    EXPECT_EQ(FocusRound(saved, sets, kSetsHint, hints, "Tab", 16, "built-in-tab"), forwards);
    std::vector<int> backwards = Rounds(builtIn, 2, true);
    std::rotate(backwards.begin(), backwards.begin() + 2, backwards.end());  // from Print on
    EXPECT_EQ(FocusRound(saved, sets, kSetsHint, hints, "shift+Tab", 16, "built-in-back-tab"), backwards);
  }
  // Back to Register by the keys; Space adds a set.
  ASSERT_EQ(FocusRound(saved, sets, kSetsHint, hints, "shift+Tab", 2, "to-register"),
            (std::vector<int>{kPrint, kRegist}));
  x_.Key("space");
  const XWindow adding = x_.WaitMapped(add.title(), 30000);
  ASSERT_NE(adding, 0u) << "Space on Register opens the dialog that adds a set";
  ClickControl(adding, add, kAddName);
  x_.Key("ctrl+a");
  x_.Type("Mine");
  exchange_->Forget();
  ClickControl(adding, add, kOk);
  EXPECT_TRUE(x_.WaitUnmapped(adding));
  ASSERT_TRUE(exchange_->WaitRemoved("ui_gv.tmp", 30000)) << "the lists read again";
  const testini::Sections added = testini::Read(w32::HostPath(root_profile_));
  const std::string number = added.at("Mode").at("Current");
  std::snprintf(del, sizeof del, "ItemDel%02d", std::atoi(number.c_str()));
  ASSERT_EQ(added.at("Mode").at(del), "1") << "the person's own set is the current one";
  const std::string available = added.at("Mode").at("Available");
  const int count = static_cast<int>(std::count(available.begin(), available.end(), ',')) + 1;
  const int slot = std::min(count - 1, 3);  // the new set is the last, in the row's last slot
  // The dialog read its list again (Delete enabled for the new set) and has
  // the keyboard back; the focus on the new set's button, then Delete's hint.
  const QImage withOwn = x_.ShotWhen(
      saved, [&](const QImage& s) { return e2e::ShowsEnabledText(ControlImage(s, sets, kErase)); }, 30000);
  Keep(withOwn, "own-set");
  ASSERT_TRUE(e2e::ShowsEnabledText(ControlImage(withOwn, sets, kErase))) << "Delete enabled for the person's set";
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == saved; }, 10000)) << "the saved settings sets have the keyboard";
  ClickControl(saved, sets, kSetsFirstSet + slot);
  ASSERT_TRUE(HintsOf(saved, sets, kSetsHint, {kErase}, rest, hints));
  const std::vector<int> own = {kSetsFirstSet + slot, kSetsIconScroll, kSetsName,  kSetsComment, kSetsSummary,
                                kRegist,              kErase,          kPrint,     kSetsClose,   kSetsHelp};
  hints[kSetsFirstSet + slot] = hints[kSetsFirstSet];
  if (slot != 0) hints.erase(kSetsFirstSet);
  {
    SCOPED_TRACE("a set of the person");
    std::vector<int> forwards = Rounds(own, 2, false);
    std::rotate(forwards.begin(), forwards.begin() + 1, forwards.end());  // from the icon on
    EXPECT_EQ(FocusRound(saved, sets, kSetsHint, hints, "Tab", 20, "own-tab"), forwards);
    const std::vector<int> backwards = Rounds(own, 2, true);  // from Help on
    EXPECT_EQ(FocusRound(saved, sets, kSetsHint, hints, "shift+Tab", 20, "own-back-tab"), backwards);
  }
  x_.Key("Escape");
  EXPECT_TRUE(x_.WaitUnmapped(saved, 10000));
  CloseThroughTheApplication(window_, kEasyClose);
}

// The version dialog closes by a click on OK, by Return and by Space on OK,
// and by its close box; the main dialog works again after each.
TEST_F(ByHand, VersionsOkClosesItByMouseReturnSpaceAndTheCloseBox) {
  ASSERT_NE(ShowEasy(), 0u);
  const e2e::DialogTemplate version(resources_, 2148);
  ASSERT_TRUE(version.ok());
  const char* ways[] = {"click", "Return", "space", "close box"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    const XWindow shown = OpenFrom(kEasyVersion, std::string("version-") + way);
    ASSERT_NE(shown, 0u) << "the version dialog opened";
    if (std::string(way) == "click")
      ClickControl(shown, version, kOk);
    else if (std::string(way) == "close box")
      x_.CloseBox(shown);
    else
      x_.Key(way);
    EXPECT_TRUE(x_.WaitUnmapped(shown, 10000)) << "the version dialog closed";
    if (HasFailure()) x_.Key("Escape");
  }
  CloseThroughTheApplication(window_, kEasyClose);
}

// Help opens its window centred over the dialog; Escape
// closes it, and so does its Close button (the default button: Return).
TEST_F(ByHand, HelpWindowsAreCentredOverTheDialogAndCloseByEscapeAndClose) {
  ASSERT_NE(ShowEasy(), 0u);
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    const XWindow help = OpenFrom(kEasyHelp, std::string("help-") + key);
    ASSERT_NE(help, 0u) << "the help window";
    const QRect owner = x_.Geometry(window_), shown = x_.Geometry(help);
    EXPECT_LE((owner.center() - shown.center()).manhattanLength(), 4) << "centred over the dialog";
    x_.Key(key);
    EXPECT_TRUE(x_.WaitUnmapped(help, 10000)) << "closed";
  }
  CloseThroughTheApplication(window_, kEasyClose);
}

// Escape closes the preview window, as it closes every other dialog of the
// program; Preview opens it again, and Escape closes it again.
TEST_F(ByHand, EscapeClosesThePreviewWindow) {
  ASSERT_NE(ShowEasy(), 0u);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const XWindow preview = OpenPreview(window_);
    ASSERT_NE(preview, 0u) << "the preview window";
    // A click on the window's background, beside its tool row, gives it the
    // keyboard.
    x_.Click(x_.Geometry(preview).topLeft() + QPoint(400, 18));
    ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == preview; }, 10000)) << "the preview has the keyboard";
    x_.ScreenChangesOver(300);
    Keep(x_.Shot(preview), "preview-" + std::to_string(round));
    x_.Key("Escape");
    EXPECT_TRUE(x_.WaitUnmapped(preview, 10000)) << "Escape closed the preview";
    if (HasFailure()) return;
  }
  CloseThroughTheApplication(window_, kEasyClose);
}

// The named document sizes: while the name is empty or blank, Save is
// disabled and the hint line says why, also with the pointer away from
// every control; with a name Save is enabled and the line empty, and Save
// then asks to save the size.
TEST_F(ByHand, ABlankDocumentSizeNameKeepsSaveDisabledAndTheHintLineSaysWhy) {
  ASSERT_NE(ShowDetail(100), 0u);
  ASSERT_TRUE(FindPage(2140, 1299, 142));
  const e2e::DialogTemplate sizes(resources_, 2122);
  ASSERT_TRUE(sizes.ok());
  XWindow dialog = 0;
  x_.ClickUntil(PagePoint(kAreaSave), [&](int ms) { return (dialog = x_.WaitMapped(sizes.title(), ms)) != 0; });
  ASSERT_NE(dialog, 0u) << "the document sizes";
  const QPoint background = x_.Geometry(dialog).topLeft() + QPoint(200, 30);
  // The dialog has the keyboard: the name's focus has shown its hint.
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == dialog; }, 10000)) << "the document sizes have the keyboard";
  x_.ShotWhen(dialog, [&](const QImage& s) { return e2e::TextLines(ControlImage(s, sizes, kSizeHint)) > 0; }, 5000);
  struct Row {
    const char* what;
    const char* typed;  // null: the proposed name left as it is
    bool save, said;
  };
  const Row rows[] = {{"the proposed name", nullptr, true, false},
                      {"empty", "", false, true},
                      {"blanks", "   ", false, true},
                      {"a name", "Receipt", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Into the name and away: the line shows the name's hint, then empties.
    ClickControl(dialog, sizes, kSizeName);
    if (row.typed) {
      x_.Key("ctrl+a");
      if (*row.typed)
        x_.Type(row.typed);
      else
        x_.Key("BackSpace");
    }
    x_.MoveTo(background);
    auto shows = [&](const QImage& s) {
      return e2e::ShowsEnabledText(ControlImage(s, sizes, kSizeSave)) == row.save &&
             (e2e::TextLines(ControlImage(s, sizes, kSizeHint)) > 0) == row.said;
    };
    const QImage shot = x_.ShotWhen(dialog, shows, 5000);
    Keep(shot, std::string("size-name-") + row.what);
    EXPECT_EQ(e2e::ShowsEnabledText(ControlImage(shot, sizes, kSizeSave)), row.save) << "Save enabled";
    EXPECT_EQ(e2e::TextLines(ControlImage(shot, sizes, kSizeHint)) > 0, row.said) << "the hint line says why";
  }
  // Save asks about the named size.
  std::vector<XWindow> before = Viewable();
  ClickControl(dialog, sizes, kSizeSave);
  const XWindow question = WaitNewWindow(before, 10000);
  ASSERT_NE(question, 0u) << "Save asks";
  x_.Key("Escape");
  EXPECT_TRUE(x_.WaitUnmapped(question, 10000));
  x_.Key("Escape");
  EXPECT_TRUE(x_.WaitUnmapped(dialog, 10000));
  Finish(window_);
}

// Whether a shot shows a dialog's controls: not black (a window nobody
// painted), and with the edges and text of controls (many rows that change
// colour along them).
bool ShowsControls(const QImage& shot) {
  if (shot.isNull()) return false;
  long long black = 0, rows = 0;
  for (int y = 0; y < shot.height(); ++y) {
    int changes = 0;
    for (int x = 0; x < shot.width(); ++x) {
      black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
      if (x > 0 && shot.pixel(x, y) != shot.pixel(x - 1, y)) ++changes;
    }
    rows += changes >= 6;
  }
  return black * 4 < static_cast<long long>(shot.width()) * shot.height() && rows * 5 > shot.height();
}

// The print dialog of the saved settings sets shows its controls; printing
// into a file says where the file went. From the Easy layout, and from the
// Detail layout with the image page shown, whose paints must leave the
// program's loop free to draw the print dialog.
class ByHandPrint : public ByHand, public ::testing::WithParamInterface<bool> {};

TEST_P(ByHandPrint, ThePrintDialogIsDrawnAndAPrintToAFileSaysWhereItWent) {
  const bool detail = GetParam();
  // The print dialog proposes a file in the home folder: the case's own.
  const EnvironmentFor home("HOME", output());
  const std::string file = output() + "/print.pdf";
  std::remove(file.c_str());
  if (detail) {
    ASSERT_NE(ShowDetail(100), 0u);
    ASSERT_TRUE(FindPage(2140, 1299, 142));
  } else {
    ASSERT_NE(ShowEasy(), 0u);
  }
  const e2e::DialogTemplate sets(resources_, 2136);
  std::vector<XWindow> before = Viewable();
  ClickControl(window_, main_, detail ? kDetailSaveMode : kEasySaveMode);
  const XWindow saved = WaitNewWindow(before);
  ASSERT_NE(saved, 0u) << "the saved settings sets";
  before = Viewable();
  ClickControl(saved, sets, kPrint);
  const XWindow print = WaitNewWindow(before);
  ASSERT_NE(print, 0u) << "the print dialog";
  const QImage shown = x_.ShotWhen(print, ShowsControls, 10000);
  Keep(shown, "print-dialog");
  EXPECT_TRUE(ShowsControls(shown)) << "the print dialog's controls are drawn";
  // Print (its default button) into the file it proposes.
  before = Viewable();
  x_.Key("Return");
  EXPECT_TRUE(x_.WaitUnmapped(print, 10000));
  const XWindow told = WaitNewWindow(before, 10000);
  ASSERT_NE(told, 0u) << "a message says where the file went";
  x_.ScreenChangesOver(300);
  Keep(x_.Shot(told), "printed-to-file");
  x_.Key("Return");
  EXPECT_TRUE(x_.WaitUnmapped(told, 10000));
  std::ifstream pdf(file, std::ios::binary);
  std::string magic(4, '\0');
  pdf.read(magic.data(), 4);
  EXPECT_EQ(magic, "%PDF") << file;
  x_.Key("Escape");
  EXPECT_TRUE(x_.WaitUnmapped(saved, 10000));
  CloseThroughTheApplication(window_, detail ? kDetailClose : kEasyClose);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ByHandPrint, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Detail" : "Easy"; });

// An untouched dialog uses no processor time and paints nothing, in the Easy
// layout and on every page of the Detail layout.
TEST_F(ByHand, AnIdleDialogUsesNoProcessorTimeInAnyLayoutOrPage) {
  ASSERT_NE(ShowEasy(), 0u);
  ExpectIdle("easy");
  const QRect before = x_.Geometry(window_);
  ClickControl(window_, main_, kEasySwitch);
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Geometry(window_).height() != before.height(); }, 30000));
  ASSERT_TRUE(FindPage(2140, 1299, 142));
  ExpectIdle("image-page");
  ShowTab("SectionTAB", 2142, 1335, 143);
  ExpectIdle("section-page");
  ShowTab("EndorserTAB", 2144, 1365, 144);
  ExpectIdle("endorser-page");
  const QPoint other = TabPoint("OtherTAB");
  ASSERT_NE(other, QPoint(-1, -1));
  x_.Click(x_.Geometry(window_).topLeft() + other);
  ExpectIdle("other-page");
  Finish(window_);
}

// A custom area typed on the image page at 200 dpi, in one unit: the size
// typed in inches, in millimetres or in pixels, the unit its edits show.
struct TypedArea {
  const char* name;
  int unitRows;  // the unit list's entries below inch
  const char* width;
  const char* length;
  int pageWidth, pageLength;  // the page the application receives
};

void PrintTo(const TypedArea& a, std::ostream* out) { *out << a.width << " by " << a.length << " (" << a.name << ")"; }

class ByHandCustomArea : public ByHand, public ::testing::WithParamInterface<TypedArea> {
 protected:
  static constexpr int kUnit = 1301, kWidth = 1311, kLength = 1312, kAdf = 1136;
  // The width and length edits as shown, once the mouse is off them (an
  // edit under the mouse has its hover look).
  std::pair<QImage, QImage> SizeEdits(const std::pair<QImage, QImage>* expected, const std::string& shot) {
    x_.MoveTo(x_.Geometry(window_).topLeft() + QPoint(2, 2));
    auto edits = [&](const QImage& s) { return std::pair{PageControlImage(s, kWidth), PageControlImage(s, kLength)}; };
    QImage shown;
    if (expected) {
      shown = x_.ShotWhen(
          window_,
          [&](const QImage& s) {
            const auto e = edits(s);
            return e2e::SameImage(e.first, expected->first) && e2e::SameImage(e.second, expected->second);
          },
          10000);
    } else {
      x_.ScreenChangesOver(300);
      shown = x_.Shot(window_);
    }
    Keep(shown, shot);
    return edits(shown);
  }
  // A scan with Scan: one page of the typed size, and the mode file keeps
  // the typed texts in the typed unit.
  void ScanTheArea(const std::string& name, bool feeder) {
    SCOPED_TRACE(name);
    const TypedArea& a = GetParam();
    if (feeder) {
      ASSERT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
    }
    const std::vector<e2e::Page> pages = Scan(window_, name);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].info.XResolution.Whole, 200);
    auto size = [](long w, long l) { return std::to_string(w) + " x " + std::to_string(l); };
    const std::string typed = size(a.pageWidth, a.pageLength);
    EXPECT_EQ(size(pages[0].width, pages[0].length), typed) << "the page's file";
    EXPECT_EQ(size(pages[0].info.ImageWidth, pages[0].info.ImageLength), typed) << "the page's image information";
    const std::string unit = std::to_string(a.unitRows);
    EXPECT_EQ(ModeSection("WidthIMG")["Current"], a.width);
    EXPECT_EQ(ModeSection("WidthIMG")["CurrentUnits"], unit);
    EXPECT_EQ(ModeSection("LengthIMG")["Current"], a.length);
    EXPECT_EQ(ModeSection("LengthIMG")["CurrentUnits"], unit);
  }
  // Close, the application's MSG_CLOSEDSREQ and its disable; the source
  // stays open for the next opening.
  void CloseTheDialog() {
    EXPECT_TRUE(ClickUntilNotice(window_, main_, kDetailClose));
    EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_TRUE(x_.WaitUnmapped(window_));
  }
};

// The size typed, scanned; shown in another unit and in its own again; the
// paper source changed to the feeder and scanned; the dialog opened three
// times more and scanned each time: the edits show what was typed, the mode
// file keeps it and every page has the typed size. 4.24 by 6.08 inches used
// to come back as 4.23 by 6.07 at the paper-source change and at every
// opening, and the page shrank to 840 by 1214.
TEST_P(ByHandCustomArea, ATypedSizeStaysAsTypedAtEveryOpeningAndAPaperSourceChange) {
  const TypedArea& a = GetParam();
  ASSERT_NE(ShowDetail(200), 0u);
  ASSERT_TRUE(FindPage(2140, 1299, 142));
  if (a.unitRows) {
    ASSERT_TRUE(ChooseInCombo(PagePoint(kUnit), a.unitRows, "unit-list"));
  }
  TypeInto(kWidth, a.width);
  x_.Key("Tab");
  TypeInto(kLength, a.length);
  x_.Key("Tab");
  const std::pair<QImage, QImage> typed = SizeEdits(nullptr, "typed");
  Keep(typed.first, "typed-width");
  Keep(typed.second, "typed-length");
  ScanTheArea("typed", false);

  // Shown in another unit and in the typed one again.
  const int away = a.unitRows < 2 ? 1 : -1;
  ASSERT_TRUE(ChooseInCombo(PagePoint(kUnit), away, "other-unit-list"));
  const std::pair<QImage, QImage> other = SizeEdits(nullptr, "other-unit");
  EXPECT_FALSE(e2e::SameImage(other.first, typed.first)) << "the width in the other unit";
  ASSERT_TRUE(ChooseInCombo(PagePoint(kUnit), -away, "typed-unit-list"));
  std::pair<QImage, QImage> shown = SizeEdits(&typed, "typed-unit-again");
  EXPECT_TRUE(e2e::SameImage(shown.first, typed.first)) << "the width in its unit again";
  EXPECT_TRUE(e2e::SameImage(shown.second, typed.second)) << "the length in its unit again";

  // The paper source: the entry below the flatbed, the feeder.
  ASSERT_TRUE(ChooseInCombo(window_, main_, kAdf, 1, "paper-sources"));
  shown = SizeEdits(&typed, "feeder");
  EXPECT_TRUE(e2e::SameImage(shown.first, typed.first)) << "the width after the paper-source change";
  EXPECT_TRUE(e2e::SameImage(shown.second, typed.second)) << "the length after the paper-source change";
  ScanTheArea("feeder", true);
  EXPECT_EQ(ModeSection("Adf")["Current"], "1");
  CloseTheDialog();

  for (int opening = 2; opening <= 4; ++opening) {
    const std::string name = "opening-" + std::to_string(opening);
    SCOPED_TRACE(name);
    ASSERT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    window_ = WaitForMainWindow();
    ASSERT_NE(window_, 0u);
    ASSERT_TRUE(FindPage(2140, 1299, 142)) << "opened in the Detail layout on the image page";
    shown = SizeEdits(&typed, name);
    EXPECT_TRUE(e2e::SameImage(shown.first, typed.first)) << "the width shown again";
    EXPECT_TRUE(e2e::SameImage(shown.second, typed.second)) << "the length shown again";
    ScanTheArea(name, true);
    CloseTheDialog();
  }
  CloseSource();
}

// 108 by 154 mm are 850.4 by 1212.6 pixels at 200 dpi; lines are whole
// bytes of 8 pixels (the device's boundary of 8), so 848 by 1212.
INSTANTIATE_TEST_SUITE_P(Units, ByHandCustomArea,
                         ::testing::Values(TypedArea{"Inches", 0, "4.24", "6.08", 848, 1216},
                                           TypedArea{"Millimetres", 1, "108", "154", 848, 1212},
                                           TypedArea{"Pixels", 2, "848", "1216", 848, 1216}),
                         [](const ::testing::TestParamInfo<TypedArea>& info) { return info.param.name; });

// The texts of a dialog template of a language library, each with its
// control's place: labels, buttons, check boxes, radio buttons and group
// titles, in the template's order.
std::vector<std::pair<QRect, std::string>> TemplateTexts(HMODULE module, int id) {
  std::vector<std::pair<QRect, std::string>> texts;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!w32::FindResourceData(module, KESTO_RESOURCE_DIALOG, static_cast<unsigned>(id), &data, &size)) return texts;
  QWidget dialog;
  const TemplateResult built = BuildTemplate(&dialog, std::string_view(reinterpret_cast<const char*>(data), size), id);
  for (QWidget* w : built.order) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
    if (auto* box = qobject_cast<QGroupBox*>(w)) text = box->title();
    texts.emplace_back(w->geometry(), text.toStdString());
  }
  return texts;
}

// Whether a part of a shot holds more than one colour (a text drawn there).
bool HasInk(const QImage& part) {
  for (int y = 0; y < part.height(); ++y)
    for (int x = 0; x < part.width(); ++x)
      if (part.pixel(x, y) != part.pixel(0, 0)) return true;
  return false;
}

// With the language German, the main dialog and the saved settings sets
// show the German library's texts: a session in English and one in German
// of the same settings, each shot; every label, check box, group title and
// button of the Easy layout and of the saved settings sets whose German text
// differs from the English one is drawn otherwise at its place, and the
// captions are the German ones.
TEST_F(ByHand, WithTheLanguageGermanTheMainDialogAndTheSavedSettingsShowGermanTexts) {
  MakeBus();
  ASSERT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
  struct Session {
    QImage main, saved;
    std::string mainName, savedName;
  };
  auto session = [this](const std::string& language) {
    Session s;
    Open(0, 0, 100);
    if (::testing::Test::HasFatalFailure()) return s;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    window_ = WaitForMainWindow();
    EXPECT_NE(window_, 0u) << language << ": " << xtools::Pipeline("xwininfo -root -tree");
    if (!window_) return s;
    x_.MoveTo(x_.Geometry(window_).topLeft() + QPoint(2, 2));
    x_.ScreenChangesOver(300);
    s.main = x_.Shot(window_);
    s.mainName = x_.Name(window_);
    Keep(s.main, language + "-main");
    const XWindow saved = OpenFrom(kEasySaveMode, language + "-saved-settings");
    EXPECT_NE(saved, 0u) << language << ": the saved settings sets";
    if (saved) {
      x_.MoveTo(x_.Geometry(saved).topLeft() + QPoint(2, 2));
      x_.ScreenChangesOver(300);
      s.saved = x_.Shot(saved);
      s.savedName = x_.Name(saved);
      x_.Key("Escape");
      EXPECT_TRUE(x_.WaitUnmapped(saved, 10000));
    }
    CloseThroughTheApplication(window_, kEasyClose);
    return s;
  };
  const Session english = session("english");
  ASSERT_FALSE(english.main.isNull());
  ASSERT_FALSE(english.saved.isNull());
  // The German library becomes the one the harness reads places and
  // captions from, as the program then does.
  HMODULE englishLibrary = resources_;
  ASSERT_NO_FATAL_FAILURE(UseLanguage("GER", "0x0407"));
  const Session german = session("german");
  ASSERT_FALSE(german.main.isNull());
  ASSERT_FALSE(german.saved.isNull());
  ASSERT_EQ(german.main.size(), english.main.size());
  ASSERT_EQ(german.saved.size(), english.saved.size());
  // The caption holds the German string 5015.
  char title[256] = {}, englishTitle[256] = {};
  LoadStringA(resources_, 5015, title, sizeof title);
  LoadStringA(englishLibrary, 5015, englishTitle, sizeof englishTitle);
  EXPECT_STRNE(title, englishTitle);
  EXPECT_NE(german.mainName.find(title), std::string::npos) << german.mainName;
  EXPECT_NE(english.mainName.find(englishTitle), std::string::npos) << english.mainName;

  struct Shots {
    int id;
    const QImage& english;
    const QImage& german;
    std::string englishName, germanName;
  };
  for (const Shots& d : {Shots{2102, english.main, german.main, english.mainName, german.mainName},
                         Shots{2136, english.saved, german.saved, english.savedName, german.savedName}}) {
    SCOPED_TRACE(d.id);
    const auto englishTexts = TemplateTexts(englishLibrary, d.id), germanTexts = TemplateTexts(resources_, d.id);
    ASSERT_EQ(englishTexts.size(), germanTexts.size());
    int compared = 0;
    for (std::size_t n = 0; n < englishTexts.size(); ++n) {
      const auto& [place, text] = germanTexts[n];
      // Texts of the Easy layout only (the Detail rows lie below it), and
      // those the languages write alike ("OK", "Scanner") are drawn alike.
      if (text.empty() || text == englishTexts[n].second || !d.german.rect().contains(place)) continue;
      SCOPED_TRACE(englishTexts[n].second + " / " + text);
      ++compared;
      const QImage before = d.english.copy(englishTexts[n].first), after = d.german.copy(place);
      EXPECT_TRUE(HasInk(after)) << "the German text is drawn";
      EXPECT_NE(before, after) << "drawn otherwise than the English text";
    }
    EXPECT_GE(compared, d.id == 2102 ? 10 : 7);
    EXPECT_NE(d.germanName, d.englishName) << "the caption";
  }
  FreeLibrary(englishLibrary);
}

}  // namespace

