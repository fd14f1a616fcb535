// The saved settings sets as a person uses them: Save mode opens the dialog
// with the installed sets' icons, Register adds a set with a two-line comment
// (the controller writes the root profile and a new mode file) that the main
// dialog's row then shows and a scan uses; a set gets a new name and icon
// confirmed in the rename dialog; the first, a middle and the last of the
// user's sets are deleted; Print opens the print dialog.

#include "program_fixture.h"

#include "ini_reader.h"
#include "x_tools.h"

#include <win32/paths.h>
#include <win32/profile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::XWindow;

constexpr int kSaveMode = 1070, kScan = 1154, kMainFirstSet = 1127;
// The saved settings sets (2136), adding (2100), renaming (2120).
constexpr int kFirstSet = 1227, kIconScroll = 1234, kName = 1240, kComment = 1241;
constexpr int kRegist = 1248, kErase = 1238, kPrint = 1247, kClose = 1237;
constexpr int kAddName = 1004, kAddComment = 1005, kOk = 1;
constexpr QRgb kKeyColour = 0xCC0033;

std::vector<std::string> Fields(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

// A profile value as the program reads it: between double quotes or not.
std::string Unquoted(std::string v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Whether the icon file's picture shows in the image, on whatever
// background.
bool ShowsIcon(const QImage& image, const QImage& icon) {
  return e2e::FindKeyedPicture(image, icon, kKeyColour) != QPoint(-1, -1);
}

// Whether a shot shows a painted window: most of it in colours other than
// black (a window the program never painted, or a capture that missed it,
// is black all over).
bool Painted(const QImage& shot) {
  if (shot.isNull()) return false;
  const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
  long long lit = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) lit += (rgb.pixel(x, y) & 0xFFFFFF) != 0;
  return lit * 2 > static_cast<long long>(rgb.width()) * rgb.height();
}

class SaveModeOnScreen : public e2e::SettingsProgramTest {
 protected:
  void SetUp() override {
    SettingsProgramTest::SetUp();
    sets_ = e2e::DialogTemplate(resources_, 2136);
    add_ = e2e::DialogTemplate(resources_, 2100);
    rename_ = e2e::DialogTemplate(resources_, 2120);
    ASSERT_TRUE(sets_.ok() && add_.ok() && rename_.ok());
  }
  // The source on the flatbed in grey, with `users` sets of the user added
  // to the root profile beforehand (copies of the current set's file named
  // "Mine 1", "Mine 2", ...), enabled with its interface.
  XWindow Show(int users = 0) {
    MakeBus();
    Open(0, 2, 100);
    if (::testing::Test::HasFatalFailure()) return 0;
    for (int u = 1; u <= users; ++u) {
      const std::vector<std::string> numbers = Fields(RootKey("Available"));
      const int added = std::atoi(numbers.back().c_str()) + 1;
      char number[16];
      std::snprintf(number, sizeof number, "%02d", added);
      // Where the controller keeps its sets' files: the root's name and the
      // number, as the current set's file ("...NN.ini") shows.
      const std::string file = mode_.substr(0, mode_.size() - 6) + number + ".ini";
      std::filesystem::copy_file(w32::HostPath(mode_), w32::HostPath(file),
                                 std::filesystem::copy_options::overwrite_existing);
      Put(std::string("ItemName") + number, "Mine " + std::to_string(u));
      Put(std::string("ItemFile") + number, file);
      Put(std::string("ItemDel") + number, "1");
      Put(std::string("ItemIcon") + number, Item("ItemIcon00"));
      Put(std::string("ItemComment") + number, "");
      Put("Available", RootKey("Available") + "," + std::to_string(added));
    }
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    EXPECT_NE(window, 0u) << xtools::Pipeline("xwininfo -root -tree");
    return window;
  }
  void Put(const std::string& key, const std::string& value) {
    WritePrivateProfileStringA("Mode", key.c_str(), value.c_str(), root_profile_.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, root_profile_.c_str());
  }
  std::string Item(const std::string& key) {
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA("Mode", key.c_str(), "", value, sizeof value, root_profile_.c_str());
    return value;
  }
  // The root profile as an independent reader sees it.
  std::string RootKey(const std::string& key) {
    return testini::Read(w32::HostPath(root_profile_))["Mode"][key];
  }
  static std::string Key(const char* stem, int number) {
    char key[32];
    std::snprintf(key, sizeof key, "%s%02d", stem, number);
    return key;
  }
  // The number of the set named name, -1 when the root lists none.
  int NumberOf(const std::string& name) {
    for (const std::string& n : Fields(RootKey("Available")))
      if (Unquoted(RootKey(Key("ItemName", std::atoi(n.c_str())))) == name) return std::atoi(n.c_str());
    return -1;
  }
  int IndexOf(int number) {
    const std::vector<std::string> numbers = Fields(RootKey("Available"));
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (std::atoi(numbers[i].c_str()) == number) return static_cast<int>(i);
    return -1;
  }
  QImage IconOf(int number) {
    return QImage(QString::fromStdString(w32::HostPath(Item(Key("ItemIcon", number)))));
  }
  // Save mode pressed until the saved settings sets show.
  XWindow OpenSets(XWindow main) {
    XWindow sets = 0;
    x_.ClickUntil(ControlPoint(main, main_, kSaveMode), [&](int timeout) {
      sets = x_.WaitMapped(sets_.title(), timeout);
      return sets != 0;
    });
    EXPECT_NE(sets, 0u) << xtools::Pipeline("xwininfo -root -tree");
    SelectedIsCurrent();
    return sets;
  }
  // The selection moved to the set numbered target with the arrow keys on
  // the set row (the set row's letter puts the focus on the selected slot).
  // The dialog selects the root's current set when it opens or reads its
  // list again (Reloaded).
  void SelectSet(int target) {
    const int to = IndexOf(target);
    ASSERT_GE(selected_, 0);
    ASSERT_GE(to, 0);
    x_.Key("alt+s");
    for (int i = selected_; i < to; ++i) x_.Key("Right");
    for (int i = selected_; i > to; --i) x_.Key("Left");
    selected_ = to;
  }
  void SelectedIsCurrent() { selected_ = IndexOf(std::atoi(RootKey("Current").c_str())); }
  // A name, then a comment of two lines, typed into the fields.
  void TypeNameAndComment(XWindow window, const e2e::DialogTemplate& dialog, int name, int comment,
                          const std::string& first, const std::string& second) {
    ClickControl(window, dialog, name);
    x_.Key("ctrl+a");
    x_.Type(first);
    if (comment) {
      ClickControl(window, dialog, comment);
      x_.Key("ctrl+a");
      x_.Type("first line");
      x_.Key("Return");
      x_.Type(second);
    }
  }
  // Whether Close shows its text in the enabled (dark) colour.
  bool CloseEnabled(const QImage& shot) { return e2e::ShowsEnabledText(ControlImage(shot, sets_, kClose)); }
  // The windows shown now, and the first one shown since.
  std::vector<XWindow> Shown() {
    std::vector<XWindow> ids;
    for (const e2e::TopLevel& t : x_.TopLevels())
      if (t.viewable) ids.push_back(t.id);
    return ids;
  }
  XWindow NewWindow(const std::vector<XWindow>& before) {
    XWindow found = 0;
    x_.WaitFor(
        [&] {
          for (const e2e::TopLevel& t : x_.TopLevels())
            if (t.viewable && !t.popup && std::find(before.begin(), before.end(), t.id) == before.end()) found = t.id;
          return found != 0;
        },
        30000);
    return found;
  }
  // The main dialog's reload after a notice of the saved settings sets ends
  // with its last request, the version text; the dialog's own reload follows
  // at once, before the program takes more input.
  bool Reloaded() { return exchange_->WaitRemoved("ui_gv.tmp", 30000); }
  // The user's set of that name deleted (the controller numbers the sets
  // behind it down by one).
  bool Deleted(XWindow sets, const std::string& name) {
    const int number = NumberOf(name);
    if (number < 0) return false;
    SelectSet(number);
    const std::vector<XWindow> before = Shown();
    ClickControl(sets, sets_, kErase);
    const XWindow box = NewWindow(before);
    if (!box) return false;
    const QImage question = x_.ShotWhen(box, Painted);
    Keep(question, "delete-" + name);
    EXPECT_TRUE(Painted(question)) << "the delete question of " << name << " is painted";
    // The question answered with its default, OK.
    exchange_->Forget();
    x_.Click(x_.Geometry(box).topLeft() + QPoint(8, 8));
    x_.Key("Return");
    if (!WaitForProfiles([&] { return NumberOf(name) < 0; })) return false;
    // The dialog's buttons stay off until it has read its list again.
    const QImage after = x_.ShotWhen(sets, [&](const QImage& s) { return CloseEnabled(s); });
    if (!CloseEnabled(after)) return false;
    SelectedIsCurrent();
    return true;
  }

  e2e::DialogTemplate sets_, add_, rename_;
  int selected_ = -1;  // the dialog's selected entry
};

TEST_F(SaveModeOnScreen, RegistAddsASetWithATwoLineCommentThatTheRowShowsAndAScanUses) {
  const XWindow main = Show();
  ASSERT_NE(main, 0u);
  const XWindow sets = OpenSets(main);
  ASSERT_NE(sets, 0u);
  // The installed sets with their icons.
  const std::vector<std::string> installed = Fields(RootKey("Available"));
  ASSERT_GE(installed.size(), 4u);
  auto allIcons = [&](const QImage& shot) {
    for (int k = 0; k < 4; ++k)
      if (!ShowsIcon(ControlImage(shot, sets_, kFirstSet + k), IconOf(std::atoi(installed[k].c_str())))) return false;
    return true;
  };
  const QImage shown = x_.ShotWhen(sets, allIcons);
  Keep(shown, "saved-sets");
  EXPECT_TRUE(allIcons(shown)) << "each slot shows its set's icon";

  // Register, a name and a comment of two lines, OK.
  ClickControl(sets, sets_, kRegist);
  const XWindow add = x_.WaitMapped(add_.title(), 30000);
  ASSERT_NE(add, 0u) << xtools::Pipeline("xwininfo -root -tree");
  TypeNameAndComment(add, add_, kAddName, kAddComment, "Receipts", "second line");
  // The add dialog painted over the saved settings sets, with the typed
  // name and both lines of the comment.
  auto typed = [&](const QImage& s) {
    return Painted(s) && e2e::TextLines(ControlImage(s, add_, kAddName)) == 1 &&
           e2e::TextLines(ControlImage(s, add_, kAddComment)) == 2;
  };
  const QImage registering = x_.ShotWhen(add, typed);
  Keep(registering, "register");
  EXPECT_TRUE(Painted(registering)) << "the add dialog is painted";
  EXPECT_TRUE(typed(registering)) << "the name and the two comment lines show";
  exchange_->Forget();
  ClickControl(add, add_, kOk);
  ASSERT_TRUE(WaitForProfiles([&] { return NumberOf("Receipts") >= 0; })) << "the controller added the set";
  const int added = NumberOf("Receipts");
  EXPECT_TRUE(WaitForProfiles([&] { return std::atoi(RootKey("Current").c_str()) == added; }));
  EXPECT_EQ(Unquoted(RootKey(Key("ItemComment", added))), "first line\x1E\x1E" "second line");
  EXPECT_EQ(Unquoted(RootKey(Key("ItemDel", added))), "1");
  const std::string file = Item(Key("ItemFile", added));
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::filesystem::exists(w32::HostPath(file))) << "a new mode file";
  EXPECT_NE(file, mode_);
  EXPECT_TRUE(x_.WaitUnmapped(add));
  EXPECT_TRUE(Reloaded());
  // The new set selected in the dialog, its comment on two lines.
  const QImage withNew = x_.ShotWhen(sets, [&](const QImage& s) {
    return ShowsIcon(ControlImage(s, sets_, kFirstSet + 3), IconOf(added));
  });
  Keep(withNew, "saved-sets-new");

  // Close: nothing changed, nothing asked; the main row shows the set.
  ClickControl(sets, sets_, kClose);
  EXPECT_TRUE(x_.WaitUnmapped(sets));
  const QImage row = x_.ShotWhen(main, [&](const QImage& s) {
    return ShowsIcon(ControlImage(s, main_, kMainFirstSet + 3), IconOf(added));
  });
  Keep(row, "main-row");
  EXPECT_TRUE(ShowsIcon(ControlImage(row, main_, kMainFirstSet + 3), IconOf(added)));

  // A scan with the new set: the page has the new file's composition and
  // resolution.
  const std::string host = w32::HostPath(file);
  ASSERT_TRUE(ClickUntilNotice(main, main_, kScan));
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  const std::vector<e2e::Page> pages = TransferAll("new-set");
  ASSERT_EQ(pages.size(), 1u);
  auto values = testini::Read(host);
  const std::string composition = values["ImageCompositionIMG"]["Current"];
  const int bits = composition == "0" || composition == "1" ? 1 : composition == "2" ? 8 : 24;
  EXPECT_EQ(pages[0].info.BitsPerPixel, bits) << "composition " << composition;
  EXPECT_EQ(pages[0].info.XResolution.Whole, std::atoi(values["XresolutionIMG"]["Current"].c_str()));
  EXPECT_EQ(testini::Read(w32::HostPath(mode_))["ImageCompositionIMG"]["Current"], "2");
  EXPECT_EQ(std::atoi(RootKey("Current").c_str()), added);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  CloseSource();
}

TEST_F(SaveModeOnScreen, ANewNameAndIconAreConfirmedAndUserSetsAreDeleted) {
  const XWindow main = Show(4);
  ASSERT_NE(main, 0u);
  const int first = NumberOf("Mine 1"), second = NumberOf("Mine 2");
  ASSERT_TRUE(first > 0 && second == first + 1 && NumberOf("Mine 3") > second && NumberOf("Mine 4") > second);
  const int installed = first;  // the sets before the user's
  Put(Key("ItemComment", second), "one\x1E\x1Etwo");
  XWindow sets = OpenSets(main);
  ASSERT_NE(sets, 0u);

  // The second user set: a new name, the next icon, a comment of two lines.
  SelectSet(second);
  TypeNameAndComment(sets, sets_, kName, kComment, "Invoices", "more");
  const QRect bar = sets_.Control(kIconScroll);
  x_.Click(ControlPoint(sets, sets_, kIconScroll) + QPoint(0, bar.height() / 2 - 4));
  Keep(x_.Shot(sets), "renamed-in-dialog");
  const std::string oldIcon = Item(Key("ItemIcon", second));
  ClickControl(sets, sets_, kClose);
  const XWindow confirm = x_.WaitMapped(rename_.title(), 30000);
  ASSERT_NE(confirm, 0u) << xtools::Pipeline("xwininfo -root -tree");
  const QImage confirming = x_.ShotWhen(confirm, Painted);
  Keep(confirming, "rename");
  EXPECT_TRUE(Painted(confirming)) << "the rename dialog is painted";
  exchange_->Forget();
  ClickControl(confirm, rename_, kOk);
  // The controller writes the name, the icon and the comment one after the
  // other: the rename is done once all three are there.
  const std::string comment = "first line\x1E\x1E" "more";
  const bool renamed = WaitForProfiles([&] {
    return NumberOf("Invoices") == second && Item(Key("ItemIcon", second)) != oldIcon &&
           Unquoted(RootKey(Key("ItemComment", second))) == comment;
  });
  EXPECT_EQ(NumberOf("Invoices"), second) << "renamed by the controller";
  EXPECT_NE(Item(Key("ItemIcon", second)), oldIcon) << "the next icon";
  EXPECT_EQ(Unquoted(RootKey(Key("ItemComment", second))), comment);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(NumberOf("Mine 2"), -1);
  // The main dialog reloads on the notice, and once more after the dialog.
  EXPECT_TRUE(Reloaded());
  exchange_->Forget();
  EXPECT_TRUE(x_.WaitUnmapped(sets));
  EXPECT_TRUE(Reloaded());

  // The comment comes back as two lines.
  sets = OpenSets(main);
  ASSERT_NE(sets, 0u);
  SelectSet(second);
  const QImage again = x_.ShotWhen(sets, [&](const QImage& s) {
    return ShowsIcon(ControlImage(s, sets_, 1232), IconOf(second));
  });
  Keep(again, "renamed-again");
  EXPECT_TRUE(ShowsIcon(ControlImage(again, sets_, 1232), IconOf(second))) << "the set's new icon";

  // The first, a middle and the last of the user's sets deleted.
  EXPECT_TRUE(Deleted(sets, "Mine 1")) << "the first user set";
  EXPECT_TRUE(Deleted(sets, "Mine 3")) << "a middle one";
  EXPECT_TRUE(Deleted(sets, "Mine 4")) << "the last one";
  const std::vector<std::string> left = Fields(RootKey("Available"));
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [&](const std::string& n) { return RootKey(Key("ItemDel", std::atoi(n.c_str()))) == "1"; }),
            1);
  EXPECT_EQ(NumberOf("Invoices"), installed);
  Keep(x_.Shot(sets), "after-deletes");

  // Print opens the print dialog.
  const std::vector<XWindow> before = Shown();
  ClickControl(sets, sets_, kPrint);
  const XWindow print = NewWindow(before);
  ASSERT_NE(print, 0u) << xtools::Pipeline("xwininfo -root -tree");
  const QImage printing = x_.ShotWhen(print, Painted);
  Keep(printing, "print-dialog");
  EXPECT_TRUE(Painted(printing)) << "the print dialog is painted";
  x_.Key("Escape");
  EXPECT_TRUE(x_.WaitUnmapped(print));
  ClickControl(sets, sets_, kClose);
  EXPECT_TRUE(x_.WaitUnmapped(sets));
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  CloseSource();
}

}  // namespace
