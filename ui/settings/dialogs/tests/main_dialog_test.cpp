// The main settings dialog in-process on the offscreen platform, on copies
// of the installed root and mode templates, with the English resources: the
// frame makes it as the program does, a platform window of the test plays the
// bridge window, and the controls are worked with Qt Test's mouse and keys.

#include "shell_fixture.h"

#include "controls.h"
#include "frame.h"
#include "main_dialog.h"
#include "program.h"
#include "qt_items.h"
#include "res_bitmap.h"
#include "templates.h"

#include <win32.h>
#include <win32/testing.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

namespace fs = std::filesystem;

// The family whose templates enable every page, and its sets' mode files.
constexpr const char* kFamily = "KSD-1100";
constexpr const char* kBase = "KS1000";
constexpr const char* kModes[] = {"SM", "PM", "OM", "FM"};

int WINAPI ArialOnly(HDC, LPCSTR, FONTENUMPROCA proc, LPARAM data) {
  LOGFONTA font{};
  std::strncpy(font.lfFaceName, "Arial", LF_FACESIZE - 1);
  TEXTMETRICA metrics{};
  return proc(&font, &metrics, TRUETYPE_FONTTYPE, data);
}

WPARAM Clicked(int id) { return static_cast<WPARAM>(id); }

class MainDialogTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    english_ = LoadEnglishLibrary(&windows_);
    ASSERT_NE(english_, nullptr);
    Program().resources = english_;
    context_->resources = reinterpret_cast<HINSTANCE>(english_);
    context_->items = &items_;
    context_->summaryEdit = &summary_;
    context_->listFonts = ArialOnly;
    Answer(E2D_GETVERSION, OutputText(0, {"V 2.0"}));
    Answer(E2D_GETSCANNERINFO, OutputText(0, {"KESTO", kFamily}));
    Answer(E2D_SCAN, OutputText(0));
    Answer(E2D_CLOSEDIALOGREQUEST, OutputText(0));
    InstallCopies();
  }
  void TearDown() override {
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = nullptr;
    if (english_) FreeLibrary(english_);
    ShellTest::TearDown();
  }

  std::string Template(const std::string& name) const {
    return std::string(KESTO_PROFILE_TREE) + "/English/" + kFamily + "/" + name;
  }
  std::string ModePath(int n) const { return windows_ + "/twain_32/kesto_v2/Profile/" + kBase + kModes[n] + ".ini"; }
  // Copies of the family's mode templates and of its root, whose ItemFile
  // keys name the copies; the root is the program's.
  void InstallCopies() {
    fs::create_directories(windows_ + "/twain_32/kesto_v2/Profile");
    for (int n = 0; n < 4; ++n)
      fs::copy_file(Template(std::string(kBase) + kModes[n] + ".ini"), ModePath(n), fs::copy_options::overwrite_existing);
    root_ = windows_ + "/twain_32/kesto_v2/Profile/" + kBase + "RP.ini";
    fs::copy_file(Template(std::string(kBase) + "RP.ini"), root_, fs::copy_options::overwrite_existing);
    for (int n = 0; n < 4; ++n)
      WritePrivateProfileStringA("Mode", ("ItemFile0" + std::to_string(n)).c_str(), ModePath(n).c_str(),
                                 root_.c_str());
    SetKey(root_, "Mode", "Current", "0");
    std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", root_.c_str());
  }
  static void SetKey(const std::string& file, const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, file.c_str()));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  }

  TZorbelDlgClient& Make() {
    frame_ = std::make_unique<TSDIDecFrame>(*context_);
    EXPECT_TRUE(frame_->SetupWindow());
    TZorbelDlgClient* client = frame_->client();
    EXPECT_NE(client, nullptr);
    return *client;
  }
  TZorbelDlgClient& client() { return *frame_->client(); }
  template <class T = QWidget>
  T* Control(int id) {
    return qobject_cast<T*>(FindControl(frame_->client(), id));
  }
  void Click(int id) {
    auto* button = Control<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    // A check box takes the press on its box, at its left.
    if (qobject_cast<QCheckBox*>(button))
      QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    else
      QTest::mouseClick(button, Qt::LeftButton);
  }
  std::size_t Requests(UINT message) const {
    std::size_t n = 0;
    for (const Received& r : received()) n += r.message == message;
    return n;
  }
  // The summary edit's line that the row of the key shows; "" without one.
  std::string SummaryLineOf(const char* key) {
    for (const SummaryRow& row : context_->summary)
      if (row.key == key) {
        if (row.line < 0) return {};
        auto* edit = Control<QPlainTextEdit>(1147);
        return edit->document()->findBlockByNumber(row.line).text().toStdString();
      }
    return {};
  }
  int SummaryLineNumber(const char* key) {
    for (const SummaryRow& row : context_->summary)
      if (row.key == key) return row.line;
    return -2;
  }
  // A combo box one item on with the keys, and whether its setting followed.
  void Step(int id) {
    auto* combo = Control<QComboBox>(id);
    stepFrom_ = combo->currentIndex();
    QTest::keyClick(combo, stepFrom_ + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
  }
  bool Stepped(int id, const ListSetting& list) {
    return list.current != stepFrom_ && list.current == Control<QComboBox>(id)->currentIndex();
  }
  std::string DataSize() { return Control<QLabel>(1155)->text().toStdString(); }
  LRESULT SendClient(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(client().hwnd(), message, wParam, lParam);
  }

  std::string windows_, root_;
  HMODULE english_ = nullptr;
  QtDialogItems items_;
  QtSummaryEdit summary_;
  std::unique_ptr<TSDIDecFrame> frame_;
  int stepFrom_ = -1;
};

// ---- The controls

// Every control of the dialog's table with its class, and for those whose
// commands the dialog serves, a user's action on it reaching its handler.
TEST_F(MainDialogTest, EveryControlHasItsClassAndReachesItsHandler) {
  TZorbelDlgClient& dlg = Make();
  ASSERT_EQ(dlg.tabCount, 4) << "every page";
  using Check = std::function<bool(QWidget*)>;
  auto label = [](QWidget* w) { return qobject_cast<QLabel*>(w) != nullptr; };
  auto button = [](QWidget* w) { return qobject_cast<QPushButton*>(w) != nullptr && !dynamic_cast<TMyBt*>(w); };
  auto check = [](QWidget* w) { return qobject_cast<QCheckBox*>(w) != nullptr; };
  auto combo = [](QWidget* w) { return dynamic_cast<TCM2*>(w) != nullptr; };
  auto setButton = [](QWidget* w) { return dynamic_cast<TMyBt*>(w) != nullptr; };
  auto scroll = [](QWidget* w) { return dynamic_cast<TMySb*>(w) != nullptr; };
  auto tabs = [](QWidget* w) { return qobject_cast<QTabWidget*>(w) != nullptr; };
  auto sentinel = [](QWidget* w) { return dynamic_cast<TXEdit*>(w) != nullptr; };
  struct Row {
    int id;
    Check cls;
    // The user's action and what the handler did; null: no command here.
    std::function<void()> act;
    std::function<bool()> reached;
  };
  auto layoutToggles = [&] { return dlg.Layout() == kDetailLayout; };
  auto closeRequested = [&] { return Requests(E2D_CLOSEDIALOGREQUEST) == 1; };
  auto scanned = [&] { return Requests(E2D_SCAN) == 1; };
  const Row rows[] = {
      {1009, label, nullptr, nullptr},
      {1010, button, [&] { dlg.ToggleLayout(); Click(1010); }, [&] { return dlg.Layout() == kEasyLayout; }},
      {1011, button, nullptr, nullptr},
      {1012, button, nullptr, nullptr},
      {1013, button, nullptr, nullptr},
      {1014, label, nullptr, nullptr},
      {1015, button, nullptr, nullptr},
      {1016, button, nullptr, nullptr},
      {1064, label, nullptr, nullptr},
      {1065, button, [&] { Click(1065); }, layoutToggles},
      {1066, button, nullptr, nullptr},
      {1067, button, nullptr, nullptr},
      {1068, button, nullptr, nullptr},
      {1069, label, nullptr, nullptr},
      {1070, button, nullptr, nullptr},
      {1071, button, nullptr, nullptr},
      {1120, tabs, [&] { dlg.ToggleLayout(); QTabBar* bar = Control<QTabWidget>(1120)->tabBar();
                         QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center()); },
       [&] { return dlg.currentTab == 1 && dlg.CurrentPage() && dlg.CurrentPage()->templateId() == 2142; }},
      {1127, setButton, nullptr, nullptr},
      {1128, setButton, nullptr, nullptr},
      {1129, setButton, nullptr, nullptr},
      {1130, setButton, nullptr, nullptr},
      {1133, scroll, nullptr, nullptr},
      {1134, check, [&] { Click(1134); }, [&] { return context_->model.SkewCorrection.current == 1; }},
      {1135, check, [&] { Click(1135); }, [&] { return context_->model.InitiateScanner.current == 1; }},
      {1136, combo, [&] { Step(1136); }, [&] { return Stepped(1136, context_->model.Adf); }},
      {1137, combo, [&] { Step(1137); }, [&] { return Stepped(1137, context_->model.Direction); }},
      {1138, combo, [&] { Step(1138); }, [&] { return Stepped(1138, context_->model.DocumentSize); }},
      {1139, combo, [&] { Step(1139); }, [&] { return Stepped(1139, context_->model.DoubleSide); }},
      {1153, button, nullptr, nullptr},
      {1154, button, [&] { Click(1154); }, scanned},
      {1255, sentinel, nullptr, nullptr},
      {1256, sentinel, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    QWidget* w = FindControl(&dlg, r.id);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(r.cls(w)) << w->metaObject()->className();
    if (!r.act) continue;
    // Each action starts from the Easy layout and an enabled dialog.
    if (dlg.Layout() == kDetailLayout) dlg.ToggleLayout();
    dlg.EndModal();
    r.act();
    EXPECT_TRUE(r.reached());
  }
  // The Close buttons of either layout.
  dlg.EndModal();
  if (dlg.Layout() == kDetailLayout) dlg.ToggleLayout();
  Click(1066);
  EXPECT_TRUE(closeRequested());
}

// ---- Layouts

TEST_F(MainDialogTest, DetailGrowsByTheLanguagesShareOfTheEasyHeightAndEasyComesBackExactly) {
  struct Case {
    const char* language;
    int delta;
  };
  for (const Case& c : {Case{"0x0411", 410 * 141 / 157}, Case{"0x0409", 410 * 140 / 149}}) {
    SCOPED_TRACE(c.language);
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Program().layoutDelta = 0;
    w32test::SetSetting("language", c.language);
    TZorbelDlgClient& dlg = Make();
    ASSERT_EQ(dlg.height(), 410);
    const QPoint at = dlg.pos();
    PositionLog().clear();
    Click(1065);
    EXPECT_EQ(dlg.Layout(), kDetailLayout);
    EXPECT_EQ(dlg.height(), 410 + c.delta);
    EXPECT_EQ(dlg.width(), 600);
    // Left kept; the top kept unless the grown window would reach past the
    // bottom of the screen's work area, then moved up just far enough (never
    // past the area's top).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int top = std::max(area.top(), std::min(at.y(), area.bottom() + 1 - dlg.frameGeometry().height()));
    EXPECT_EQ(dlg.pos(), QPoint(at.x(), top));
    ASSERT_EQ(PositionLog().size(), 1u);
    EXPECT_EQ(PositionLog()[0].flags, (top == at.y() ? SWP_NOMOVE : 0u) | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(PositionLog()[0].cy, 410 + c.delta);
    // Detail: its controls, the tab control and the page; the Easy twins hidden.
    EXPECT_TRUE(Control(1010)->isVisibleTo(&dlg));
    EXPECT_FALSE(Control(1065)->isVisibleTo(&dlg));
    EXPECT_TRUE(Control(1120)->isVisibleTo(&dlg));
    EXPECT_TRUE(Control(1255)->isEnabled());
    ASSERT_NE(dlg.CurrentPage(), nullptr);
    EXPECT_EQ(dlg.CurrentPage()->templateId(), 2140);
    Click(1010);
    EXPECT_EQ(dlg.Layout(), kEasyLayout);
    EXPECT_EQ(dlg.height(), 410);
    EXPECT_EQ(dlg.pos(), at);
    EXPECT_FALSE(Control(1120)->isVisibleTo(&dlg));
    EXPECT_FALSE(Control(1255)->isEnabled());
    EXPECT_EQ(dlg.CurrentPage(), nullptr);
  }
}

// Centred, and mapped only once its caption holds the program's title and
// the scanner's name (never the empty fields " : ").
TEST_F(MainDialogTest, TheDialogOpensCentredAndShownWithItsCaption) {
  struct FirstShow : QObject {
    std::string caption;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* w = qobject_cast<QWidget*>(watched);
      if (event->type() == QEvent::Show && caption.empty() && w && dynamic_cast<TZorbelDlgClient*>(w))
        caption = w->windowTitle().toStdString() + "|";
      return false;
    }
  } shows;
  qApp->installEventFilter(&shows);
  TZorbelDlgClient& dlg = Make();
  qApp->removeEventFilter(&shows);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const PositionRecord* centring = nullptr;
  for (const PositionRecord& r : PositionLog())
    if (r.window == dlg.hwnd() && !(r.flags & SWP_NOMOVE)) centring = &r;
  ASSERT_NE(centring, nullptr);
  EXPECT_EQ(centring->after, HWND_NOTOPMOST);
  EXPECT_EQ(centring->x, screen.left() + (screen.width() - 600) / 2);
  EXPECT_EQ(centring->y, screen.top() + (screen.height() - 410) / 2);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(Control(1009)->isVisibleTo(&dlg));
  EXPECT_TRUE(Control(1064)->isVisibleTo(&dlg));
  EXPECT_EQ(dlg.caption(), std::string(Program().title) + " : KSD-1100");
  EXPECT_EQ(shows.caption, dlg.caption() + "|") << "the first map has the caption";
}

TEST_F(MainDialogTest, TheFocusGoesToTheTwinOrStaysOrGoesToTheLayoutSwitch) {
  TZorbelDlgClient& dlg = Make();
  dlg.activateWindow();
  struct Case {
    int focused;  // before the switch to Detail
    int after;    // the focus after it
    bool defaultButton;
  };
  for (const Case& c : {Case{1066, 1011, true}, Case{1071, 1016, true}, Case{1065, 1010, true},
                        Case{1137, 1137, false}}) {
    SCOPED_TRACE(c.focused);
    if (dlg.Layout() == kDetailLayout) dlg.ToggleLayout();
    Control(c.focused)->setFocus();
    ASSERT_EQ(dlg.focusWidget(), Control(c.focused));
    dlg.ToggleLayout();
    EXPECT_EQ(dlg.focusWidget(), Control(c.after));
    if (c.defaultButton) {
      EXPECT_TRUE(Control<QPushButton>(c.after)->isDefault());
    }
  }
  // Back to Easy with the focus on the Detail Close: the Easy Close.
  Control(1011)->setFocus();
  dlg.ToggleLayout();
  EXPECT_EQ(dlg.focusWidget(), Control(1066));
  // A control that the switch hides and that has no twin: the layout switch.
  dlg.ToggleLayout();
  Control(1120)->setFocus();
  dlg.ToggleLayout();
  EXPECT_EQ(dlg.focusWidget(), Control(1065));
  EXPECT_TRUE(Control<QPushButton>(1065)->isDefault());
}

TEST_F(MainDialogTest, ALayoutPressWithinTheHoldDoesNothingAndTheFirstAfterItWorks) {
  w32test::UseManualClock(100000, false);
  TZorbelDlgClient& dlg = Make();
  StartButtonHold();
  Click(1065);
  EXPECT_EQ(dlg.Layout(), kEasyLayout);
  w32test::AdvanceClock(999);
  Click(1065);
  EXPECT_EQ(dlg.Layout(), kEasyLayout);
  w32test::AdvanceClock(1);
  Click(1065);
  EXPECT_EQ(dlg.Layout(), kDetailLayout);
  EXPECT_FALSE(Program().hold.on) << "the press ended the hold";
}

// ---- Tabs and pages

TEST_F(MainDialogTest, OtherTabAloneGivesOneTabWithTheOtherPage) {
  for (const char* section : {"ImageTAB", "SectionTAB", "EndorserTAB"}) SetKey(ModePath(0), section, "Enable", "0");
  SetKey(ModePath(0), "OtherTAB", "Enable", "1");
  TZorbelDlgClient& dlg = Make();
  ASSERT_EQ(dlg.tabCount, 1);
  auto* tabs = Control<QTabWidget>(1120);
  ASSERT_EQ(tabs->count(), 1);
  char caption[256] = {};
  LoadStringA(english_, 5028, caption, sizeof caption);
  EXPECT_EQ(tabs->tabText(0).toStdString(), caption);
  EXPECT_FALSE(std::string(caption).empty());
  Click(1065);
  ASSERT_NE(dlg.CurrentPage(), nullptr);
  EXPECT_EQ(dlg.CurrentPage()->templateId(), 2146);
  EXPECT_EQ(dlg.otherTab, 1);
  EXPECT_EQ(dlg.imageTab, 0);
}

TEST_F(MainDialogTest, DetailWithoutAnyTabStaysEasy) {
  for (const char* section : {"ImageTAB", "SectionTAB", "EndorserTAB", "OtherTAB"})
    SetKey(ModePath(0), section, "Enable", "0");
  SetKey(root_, "Mode", "DialogMode", "Detail");
  TZorbelDlgClient& dlg = Make();
  EXPECT_EQ(dlg.tabCount, 0);
  EXPECT_EQ(dlg.Layout(), kEasyLayout);
  EXPECT_EQ(dlg.height(), 410);
  EXPECT_FALSE(Control(1065)->isEnabled()) << "the layout switch is off without pages";
  SendClient(WM_COMMAND, Clicked(1065));
  EXPECT_EQ(dlg.Layout(), kEasyLayout);
  // Painted with its disabled bitmap (129), one pixel up and left.
  const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage picture =
      LoadResBitmap(english_, 129, dlg.palette().color(QPalette::Button)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  const QRect control = Control(1065)->geometry();
  const QPoint at(control.x() + (control.width() - picture.width()) / 2 - 1,
                  control.y() + (control.height() - picture.height()) / 2 - 1);
  EXPECT_EQ(shot.copy(QRect(at, picture.size())), picture);
}

TEST_F(MainDialogTest, DetailFromTheRootProfileOpensTheFirstPage) {
  SetKey(root_, "Mode", "DialogMode", "Detail");
  TZorbelDlgClient& dlg = Make();
  EXPECT_EQ(dlg.Layout(), kDetailLayout);
  EXPECT_EQ(dlg.height(), 410 + 410 * 140 / 149);
  ASSERT_NE(dlg.CurrentPage(), nullptr);
  EXPECT_EQ(dlg.CurrentPage()->templateId(), 2140);
}

// A session that starts in the Detail layout has its page in the tab
// control's page area, below the tabs, as after a switch from Easy.
TEST_F(MainDialogTest, DetailFromTheRootProfilePutsThePageInThePageArea) {
  QPoint switched;
  {
    TZorbelDlgClient& dlg = Make();
    Click(1065);
    QCoreApplication::processEvents();
    ASSERT_NE(dlg.CurrentPage(), nullptr);
    switched = dlg.CurrentPage()->pos();
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  auto* tabs = static_cast<QTabWidget*>(nullptr);
  SetKey(root_, "Mode", "DialogMode", "Detail");
  TZorbelDlgClient& dlg = Make();
  QCoreApplication::processEvents();
  ASSERT_NE(dlg.CurrentPage(), nullptr);
  tabs = Control<QTabWidget>(1120);
  const QPoint area = tabs->currentWidget()->mapTo(tabs, QPoint(0, 0));
  EXPECT_GT(area.y(), tabs->tabBar()->height() - 1) << "the page area lies below the tabs";
  EXPECT_EQ(dlg.CurrentPage()->pos(), area);
  EXPECT_EQ(dlg.CurrentPage()->pos(), switched);
}

// The owner of the focus as the dialog knows its controls: the nearest
// template control of the main dialog or of its page.
QWidget* FocusOwner() {
  for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (w->property("controlId").isValid()) return w;
  return nullptr;
}
std::string Described(QWidget* w) {
  if (!w) return "nothing";
  const auto* page = dynamic_cast<TDialog2Qt*>(w->parentWidget());
  return std::to_string(w->property("controlId").toInt()) +
         (page && page->templateId() != 2102 ? " of " + std::to_string(page->templateId()) : std::string());
}

// Tab and Shift+Tab go round the whole dialog in both layouts and on every
// page: from the feeder's combo box, Tab reaches every control that takes
// the focus (the set row, combo boxes, check boxes, summary, Preview, Scan,
// the tab control, the page's controls, the button row) and comes back to
// it; Shift+Tab goes the same round the other way. A page is entered by
// its first control forwards and by its last control backwards, and left
// to the button row forwards and to the tab control backwards; no sentinel
// keeps the focus.
TEST_F(MainDialogTest, TabAndShiftTabGoRoundEveryControlInBothLayoutsAndOnEveryPage) {
  TZorbelDlgClient& dlg = Make();
  dlg.activateWindow();
  QApplication::setActiveWindow(&dlg);
  struct Where {
    const char* what;
    int tab;  // -1: the Easy layout
  };
  for (const Where& where : {Where{"easy", -1}, Where{"image page", 0}, Where{"section page", 1},
                             Where{"endorser page", 2}, Where{"other page", 3}}) {
    SCOPED_TRACE(where.what);
    if (where.tab >= 0 && dlg.Layout() != kDetailLayout) Click(1065);
    if (where.tab >= 0) {
      Control<QTabWidget>(1120)->setCurrentIndex(where.tab);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::processEvents();
    TDialog2Qt* page = dlg.CurrentPage();
    ASSERT_EQ(page != nullptr, where.tab >= 0);
    // Every control that takes the focus by Tab, but the set row's (its
    // buttons take Tab themselves) and the sentinels.
    std::vector<QWidget*> expected;
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
      const int id = w->property("controlId").toInt();
      if (!w->property("controlId").isValid() || !w->isVisibleTo(&dlg) || !w->isEnabled()) continue;
      if (!(w->focusPolicy() & Qt::TabFocus) || id == 1255 || id == 1256 || (id >= 1127 && id <= 1133)) continue;
      if (auto* radio = qobject_cast<QAbstractButton*>(w); radio && radio->autoExclusive() && !radio->isChecked())
        continue;  // a group of radio buttons is one stop, its checked one
      expected.push_back(w);
    }
    ASSERT_FALSE(expected.empty());
    QWidget* start = Control(1136);
    for (bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
      start->setFocus(Qt::OtherFocusReason);
      ASSERT_EQ(FocusOwner(), start);
      std::vector<QWidget*> round;
      std::string trail;
      for (int i = 0; i < 400; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << trail;
        QTest::keyClick(focus, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        QWidget* now = FocusOwner();
        trail += Described(now) + " ";
        ASSERT_NE(now, nullptr) << trail;
        const int id = now->property("controlId").toInt();
        EXPECT_TRUE(id != 1255 && id != 1256) << "a sentinel keeps the focus: " << trail;
        if (now == start) break;
        round.push_back(now);
      }
      ASSERT_EQ(FocusOwner(), start) << "back at the start: " << trail;
      for (QWidget* w : expected) {
        if (w != start) {
          EXPECT_NE(std::find(round.begin(), round.end(), w), round.end())
            << Described(w) << " reached; the round: " << trail;
        }
      }
      if (page) {
        // Into the page by its first control forwards, its last backwards.
        auto in = std::find_if(round.begin(), round.end(), [&](QWidget* w) { return w->parentWidget() == page; });
        ASSERT_NE(in, round.end()) << trail;
        ASSERT_NE(in, round.begin());
        // Forwards the tab control, the page, the button row; backwards the
        // button row, the page, the tab control.
        QWidget* tabs = Control(1120);
        QWidget* buttons = Control(1010);
        EXPECT_EQ(*(in - 1), forward ? tabs : buttons) << "before the page: " << trail;
        auto out = std::find_if(in, round.end(), [&](QWidget* w) { return w->parentWidget() != page; });
        ASSERT_NE(out, round.end()) << trail;
        EXPECT_EQ(*out, forward ? buttons : tabs) << "after the page: " << trail;
        EXPECT_TRUE(std::all_of(in, out, [&](QWidget* w) { return w->parentWidget() == page; }))
            << "the page's controls in one run: " << trail;
      }
    }
  }
}

TEST_F(MainDialogTest, ARejectedEntryKeepsTheTabAndFocusesVersion) {
  TZorbelDlgClient& dlg = Make();
  dlg.activateWindow();
  Click(1065);
  TDialog2Qt* page = dlg.CurrentPage();
  ASSERT_NE(page, nullptr);
  page->inputRejected = 1;
  QTabBar* bar = Control<QTabWidget>(1120)->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
  EXPECT_EQ(dlg.currentTab, 0);
  EXPECT_EQ(Control<QTabWidget>(1120)->currentIndex(), 0);
  EXPECT_EQ(dlg.CurrentPage(), page);
  EXPECT_EQ(dlg.focusWidget(), Control(1016));
  // Accepted once the entry is settled: the new page, the old one goes.
  page->inputRejected = 0;
  QPointer<TDialog2Qt> old(page);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
  EXPECT_EQ(dlg.currentTab, 2);
  ASSERT_NE(dlg.CurrentPage(), nullptr);
  EXPECT_EQ(dlg.CurrentPage()->templateId(), 2144);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull()) << "deleted later in the loop";
}

// ---- The main controls

// Each of the four combo boxes and both check boxes, changed with the keys
// and the mouse: the model, the summary line in its place, the data size.
TEST_F(MainDialogTest, MainControlChangesReachTheModelTheSummaryLineAndTheDataSize) {
  TZorbelDlgClient& dlg = Make();
  SettingsModel& m = context_->model;
  struct Case {
    int id;
    const char* key;
    std::function<int()> current;
  };
  const Case cases[] = {
      {1136, "Adf", [&] { return m.Adf.current; }},
      {1137, "Direction", [&] { return m.Direction.current; }},
      {1138, "DocumentSize", [&] { return m.DocumentSize.current; }},
      {1139, "DoubleSide", [&] { return m.DoubleSide.current; }},
      {1134, "SkewCorrection", [&] { return m.SkewCorrection.current; }},
      {1135, "InitiateScanner", [&] { return m.InitiateScanner.current; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const int before = c.current();
    const int line = SummaryLineNumber(c.key);
    ASSERT_GE(line, 0) << "shown";
    const std::string text = SummaryLineOf(c.key);
    if (c.id >= 1136) {
      auto* combo = Control<QComboBox>(c.id);
      ASSERT_TRUE(combo->isEnabled());
      ASSERT_GT(combo->count(), 1);
      QTest::keyClick(combo, combo->currentIndex() + 1 < combo->count() ? Qt::Key_Down : Qt::Key_Up);
      EXPECT_EQ(c.current(), combo->currentIndex());
    } else {
      ASSERT_TRUE(Control(c.id)->isEnabled());
      Click(c.id);
      EXPECT_EQ(c.current(), Control<QCheckBox>(c.id)->isChecked() ? 1 : 0);
    }
    EXPECT_NE(c.current(), before);
    EXPECT_EQ(SummaryLineNumber(c.key), line) << "the line in its place";
    EXPECT_NE(SummaryLineOf(c.key), text);
    EXPECT_EQ(DataSize(), dlg.DataSizeTextOf(dlg.AreaDataSize(true)));
  }
}

TEST_F(MainDialogTest, TheDataSizeByCompositionAndDetectedSizes) {
  TZorbelDlgClient& dlg = Make();
  ListSetting& sizes = context_->model.DocumentSize;
  ASSERT_NE(sizes.items, nullptr);
  struct Case {
    const char* documentSize;
    AreaChange area;
    const char* text;
  };
  const Case cases[] = {
      {"90", {1000, 1000, 0}, "? KB"},       {"91", {1000, 1000, 6}, "? KB"},
      {"1", {1000, 1000, 0}, "122 KB"},      {"1", {10, 10, 0}, "1 KB"},
      {"1", {1000, 1000, 1}, "122 KB"},      {"1", {1000, 1000, 2}, "976 KB"},
      {"1", {1000, 1000, 5}, "976 KB"},      {"1", {1000, 1000, 6}, "2929 KB"},
      {"1", {1000, 1000, 7}, "2929 KB"},     {"1", {1000, 1000, 8}, "1 KB"},
      {"1", {7, 1000, 0}, "1 KB"},           {"1", {3400, 4400, 0}, "1826 KB"},
  };
  char kept[10];
  std::memcpy(kept, sizes.items[sizes.current].value, sizeof kept);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::snprintf(sizes.items[sizes.current].value, sizeof sizes.items[0].value, "%s", c.documentSize);
    AreaChange area = c.area;
    EXPECT_EQ(SendClient(UM_AREACHANGED, 0, reinterpret_cast<LPARAM>(&area)), 1);
    EXPECT_EQ(DataSize(), c.text);
    EXPECT_EQ(dlg.dataSize.width, c.area.widthPixels);
  }
  std::memcpy(sizes.items[sizes.current].value, kept, sizeof kept);
}

TEST_F(MainDialogTest, AreaChangedSelectsTheUserSizeAndTakesTheAreaOnlyIntoAZeroEntry) {
  TZorbelDlgClient& dlg = Make();
  SettingsModel& m = context_->model;
  ListSetting& sizes = m.DocumentSize;
  ASSERT_GT(sizes.count, 1);
  ASSERT_STREQ(sizes.items[0].value, "0") << "entry 0 is the user-defined size";
  for (bool zero : {false, true}) {
    SCOPED_TRACE(zero);
    std::snprintf(sizes.items[0].value, sizeof sizes.items[0].value, "%s", zero ? "0" : "7");
    sizes.current = 1;
    const float kept[4] = {sizes.items[0].data[0], sizes.items[0].data[1], sizes.items[0].data[2],
                           sizes.items[0].data[3]};
    std::snprintf(m.XoffsetIMG.value, sizeof m.XoffsetIMG.value, "%s", "1.25");
    std::snprintf(m.WidthIMG.value, sizeof m.WidthIMG.value, "%s", "4.50");
    AreaChange area{800, 600, 2};
    EXPECT_EQ(SendClient(UM_AREACHANGED, 1, reinterpret_cast<LPARAM>(&area)), 1);
    EXPECT_EQ(sizes.current, 0);
    EXPECT_EQ(Control<QComboBox>(1138)->currentIndex(), 0);
    EXPECT_EQ(DataSize(), "468 KB");
    if (zero) {
      EXPECT_FLOAT_EQ(sizes.items[0].data[0], 1.25f);
      EXPECT_FLOAT_EQ(sizes.items[0].data[2], 4.5f);
      EXPECT_EQ(sizes.items[0].number, m.UnitIMG.current);
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(sizes.items[0].data[i], kept[i]);
    }
    EXPECT_EQ(SummaryLineOf("DocumentSize"), "Document size : " + *sizes.items[0].caption);
  }
  (void)dlg;
}

TEST_F(MainDialogTest, ASettingChangeReplacesOnlyAShownRow) {
  Make();
  auto* edit = Control<QPlainTextEdit>(1147);
  // A shown row: its line replaced, the rest as it was.
  const std::string before = edit->toPlainText().toStdString();
  const int line = SummaryLineNumber("Direction");
  ASSERT_GE(line, 0);
  SettingChange change{"Direction", "Upside down"};
  EXPECT_EQ(SendClient(UM_SETTINGCHANGED, 0, reinterpret_cast<LPARAM>(&change)), 1);
  EXPECT_EQ(SummaryLineOf("Direction"), "Rotation : Upside down");
  EXPECT_EQ(edit->document()->blockCount(), QString::fromStdString(before).count('\n') + 1);
  // A hidden row, and a key without a row: nothing changes.
  SummaryRow* hidden = nullptr;
  for (SummaryRow& row : context_->summary)
    if (!row.key.empty() && row.line == -1) {
      hidden = &row;
      break;
    }
  ASSERT_NE(hidden, nullptr);
  const std::string shown = edit->toPlainText().toStdString();
  const std::string value = hidden->value;
  SettingChange hide{hidden->key.c_str(), "changed"};
  EXPECT_EQ(SendClient(UM_SETTINGCHANGED, 0, reinterpret_cast<LPARAM>(&hide)), 1);
  SettingChange none{"NoSuchKey", "changed"};
  EXPECT_EQ(SendClient(UM_SETTINGCHANGED, 0, reinterpret_cast<LPARAM>(&none)), 1);
  EXPECT_EQ(edit->toPlainText().toStdString(), shown);
  EXPECT_EQ(hidden->value, value);
}

TEST_F(MainDialogTest, DocumentSizeListChangedRereadsTheList) {
  TZorbelDlgClient& dlg = Make();
  SettingsModel& m = context_->model;
  SetKey(ModePath(0), "DocumentSize", "Data00", "0.500000,0.250000,3.000000,4.000000");
  EXPECT_EQ(SendClient(UM_DOCSIZELISTCHANGED), 1);
  ASSERT_NE(m.DocumentSize.items, nullptr);
  EXPECT_FLOAT_EQ(m.DocumentSize.items[0].data[2], 3.0f);
  EXPECT_EQ(Control<QComboBox>(1138)->count(), m.DocumentSize.count);
  EXPECT_EQ(Control<QComboBox>(1138)->currentIndex(), m.DocumentSize.current);
  EXPECT_EQ(DataSize(), dlg.DataSizeTextOf(dlg.AreaDataSize(true)));
}

// The pages' notices: rebind double side and skew correction from the
// model; rebuild the whole summary where it was scrolled to.
TEST_F(MainDialogTest, UpdateMainControlsAndRebuildSummaryFollowTheModel) {
  Make();
  SettingsModel& m = context_->model;
  // A feeder, so that double side and skew correction are enabled.
  for (int i = 0; i < m.Adf.count; ++i)
    if (std::strcmp(m.Adf.items[i].value, "0") != 0) {
      Control<QComboBox>(1136)->setCurrentIndex(i);
      SendClient(WM_COMMAND, static_cast<WPARAM>(1) << 16 | 1136);
      break;
    }
  ASSERT_GT(m.DoubleSide.count, 1);
  m.DoubleSide.current = m.DoubleSide.current == 0 ? 1 : 0;
  m.SkewCorrection.current = m.SkewCorrection.current ? 0 : 1;
  EXPECT_EQ(SendClient(UM_UPDATEMAINCTRLS), 1);
  EXPECT_EQ(Control<QComboBox>(1139)->currentIndex(), m.DoubleSide.current);
  EXPECT_EQ(Control<QCheckBox>(1134)->isChecked(), m.SkewCorrection.current == 1);
  // The summary rebuilt: the line shows the model's value, the view stays.
  auto* edit = Control<QPlainTextEdit>(1147);
  edit->verticalScrollBar()->setValue(3);
  const int first = context_->summaryEdit->FirstVisibleLine(client().hwnd(), 1147);
  EXPECT_EQ(SendClient(UM_REBUILDSUMMARY), 1);
  EXPECT_EQ(SummaryLineOf("DoubleSide"), "Sides : " + *m.DoubleSide.items[m.DoubleSide.current].caption);
  EXPECT_EQ(context_->summaryEdit->FirstVisibleLine(client().hwnd(), 1147), first);
}

TEST_F(MainDialogTest, ClosingAComboListRefreshesThatBoxsTooltip) {
  Make();
  auto* direction = static_cast<TCM2*>(Control<QComboBox>(1137));
  auto* sizes = static_cast<TCM2*>(Control<QComboBox>(1138));
  const QString sizesTip = sizes->Tip().Text();
  // Changed by the program (no notice), then the list opened and closed.
  direction->setCurrentIndex(1);
  sizes->setCurrentIndex(sizes->currentIndex() == 1 ? 2 : 1);
  EXPECT_NE(direction->Tip().Text(), direction->itemText(1));
  direction->showPopup();
  direction->hidePopup();
  EXPECT_EQ(direction->Tip().Text(), direction->itemText(1));
  EXPECT_EQ(sizes->Tip().Text(), sizesTip) << "the other box keeps its tip";
}

// ---- Pictures

TEST_F(MainDialogTest, ThePicturesAndTheBitmapButtonsArePainted) {
  TZorbelDlgClient& dlg = Make();
  const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QColor face = dlg.palette().color(QPalette::Button);
  struct Case {
    int id;
    int bitmap;
    int shift;  // an up button draws its bitmap one pixel up and left
  };
  for (const Case& c : {Case{1064, 117, 0}, Case{1131, 123, 0}, Case{1154, 126, 1}, Case{1153, 124, 1}}) {
    SCOPED_TRACE(c.bitmap);
    const QImage picture = LoadResBitmap(english_, c.bitmap, face).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    const QRect control = Control(c.id)->geometry();
    const QPoint at(control.x() + (control.width() - picture.width()) / 2 - c.shift,
                    control.y() + (control.height() - picture.height()) / 2 - c.shift);
    EXPECT_EQ(shot.copy(QRect(at, picture.size())), picture);
  }
}

// ---- Commands

TEST_F(MainDialogTest, ScanTwiceStartsOneScanAndScanWorksAgainAfterTheEnd) {
  TZorbelDlgClient& dlg = Make();
  // A change is written before the scan starts.
  QTest::keyClick(Control(1138), Qt::Key_Down);
  const std::string chosen = context_->model.DocumentSize.items[context_->model.DocumentSize.current].value;
  Click(1154);
  EXPECT_EQ(Requests(E2D_SCAN), 1u);
  EXPECT_FALSE(dlg.isEnabled()) << "disabled while the data source scans";
  char written[16] = {};
  GetPrivateProfileStringA("DocumentSize", "Current", "", written, sizeof written, ModePath(0).c_str());
  EXPECT_EQ(written, chosen);
  // A second press (the letter's command reaches the dialog while disabled).
  SendClient(WM_COMMAND, Clicked(1154));
  EXPECT_EQ(Requests(E2D_SCAN), 1u);
  EXPECT_EQ(SendMessageA(frame_->hwnd(), D2E_ENDOFSCAN, 0, 0), 1);
  EXPECT_TRUE(dlg.isEnabled());
  EXPECT_EQ(dlg.scanCount(), 0);
  Click(1154);
  EXPECT_EQ(Requests(E2D_SCAN), 2u);
}

TEST_F(MainDialogTest, CloseIsRefusedWhileBusyClosingOrHeld) {
  w32test::UseManualClock(50000, false);
  TZorbelDlgClient& dlg = Make();
  dlg.busy = 1;
  Click(1066);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 0u);
  EXPECT_EQ(dlg.closing, 0);
  dlg.busy = 0;
  StartButtonHold();
  Click(1066);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 0u);
  w32test::AdvanceClock(1000);
  Click(1066);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 1u);
  EXPECT_EQ(dlg.closing, 1);
  EXPECT_FALSE(dlg.isEnabled());
  // Closing already: a second close asks nothing.
  SendClient(WM_CLOSE);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 1u);
  // The bridge's close: accepted at once, nothing busy.
  EXPECT_EQ(SendMessageA(frame_->hwnd(), D2E_CLOSE, 0, 0), 1);
  EXPECT_TRUE(frame_->closed());
}

TEST_F(MainDialogTest, ARefusedCloseRequestEnablesTheDialogAgain) {
  Answer(E2D_CLOSEDIALOGREQUEST, OutputText(1));
  TZorbelDlgClient& dlg = Make();
  Click(1066);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 1u);
  EXPECT_TRUE(dlg.isEnabled());
  EXPECT_EQ(dlg.busy, 0);
}

TEST_F(MainDialogTest, TheBridgesCloseWaitsWhileBusy) {
  TZorbelDlgClient& dlg = Make();
  dlg.busy = 1;
  EXPECT_FALSE(dlg.PrepareClose());
  EXPECT_EQ(dlg.closing, 1);
  EXPECT_FALSE(dlg.closeAccepted());
  dlg.busy = 0;
  EXPECT_TRUE(dlg.PrepareClose());
  EXPECT_TRUE(dlg.closeAccepted());
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(MainDialogTest, EscAndTheWindowsCloseButtonDoNotEndTheDialog) {
  TZorbelDlgClient& dlg = Make();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.closing, 0);
  SendClient(WM_COMMAND, Clicked(IDCANCEL));
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 0u);
  // The window's close button is Close: saved, asked, the window stays.
  dlg.close();
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 1u);
}

// The summary of the family's installed sets in every language: each section
// and imprint heading shows its numbering item's caption from the installed
// profile, and every numbered row under it its caption and, for the on/off
// settings, the language's off text (every record starts switched off).
TEST_F(MainDialogTest, SectionAndImprintRowsShowTheirCaptionsInEveryLanguage) {
  const struct {
    const char* library;
    const char* folder;
    const char* off;
  } languages[] = {{"ENG", "English", "Off"},         {"GER", "German", "Aus"},
                   {"SPA", "Spanish", "Desactivado"}, {"FRA", "French", "Désactivé"},
                   {"ITA", "Italian", "Disattivato"}, {"JPN", "Japanese", "オフ"},
                   {"DUT", "Dutch", "Uit"},           {"POR", "Portugue", "Desligado"}};
  // The records of one tab: the numbering list, its on/off and other rows.
  const struct {
    const char* numbering;
    std::vector<const char*> flags, others;
    const ListSetting& list;
  } tabs[] = {{"SectionNumberSEC",
               {"SectionEnableSEC", "InverseSEC", "SmoothingSEC", "RemoveSpeckleSEC"},
               {"XoffsetSEC", "YoffsetSEC", "WidthSEC", "LengthSEC", "UnitSEC", "ImageCompositionSEC"},
               context_->model.SectionNumberSEC},
              {"EndorserNumberEND",
               {"EndorserEnableEND"},
               {"XoffsetEND", "YoffsetEND", "UnitEND", "SettingStatusEND", "SettingDateEND"},
               context_->model.EndorserNumberEND}};
  for (const auto& language : languages) {
    SCOPED_TRACE(language.library);
    HMODULE library =
        LoadLibraryA((windows_ + "\\twain_32\\kesto_v2\\ui\\QOR_" + language.library + ".dll").c_str());
    ASSERT_NE(library, nullptr);
    context_->resources = reinterpret_cast<HINSTANCE>(library);
    Program().resources = library;
    const std::string folder = std::string(KESTO_PROFILE_TREE) + "/" + language.folder + "/" + kFamily + "/";
    for (int n = 0; n < 4; ++n)
      fs::copy_file(folder + kBase + kModes[n] + ".ini", ModePath(n), fs::copy_options::overwrite_existing);
    Make();
    // The value behind "caption(n) : " of a numbered row's line.
    auto numbered = [&](const std::string& key, int n) {
      const std::string text = SummaryLineOf((key + std::to_string(n)).c_str());
      const std::string tail = "(" + std::to_string(n) + ") : ";
      const std::size_t at = text.find(tail);
      EXPECT_NE(at, std::string::npos) << key << n << ": [" << text << "]";
      EXPECT_GT(at, 0u) << key << n << " has no caption: [" << text << "]";
      EXPECT_EQ(text.find("-failed!-"), std::string::npos) << text;
      return at == std::string::npos ? std::string() : text.substr(at + tail.size());
    };
    for (const auto& tab : tabs) {
      EXPECT_GT(tab.list.count, 1) << tab.numbering;
      for (int n = 0; n < tab.list.count; ++n) {
        SCOPED_TRACE(tab.numbering + std::to_string(n));
        char caption[256] = {};
        GetPrivateProfileStringA(tab.numbering, ("ItemName0" + std::to_string(n)).c_str(), "", caption,
                                 sizeof caption, ModePath(0).c_str());
        ASSERT_NE(caption[0], 0);
        EXPECT_EQ(SummaryLineOf((tab.numbering + std::to_string(n)).c_str()),
                  std::string(caption) + "(" + std::to_string(n) + ")");
        for (const char* key : tab.flags) EXPECT_EQ(numbered(key, n), language.off) << key;
        for (const char* key : tab.others) EXPECT_FALSE(numbered(key, n).empty()) << key;
      }
    }
    const QString text = Control<QPlainTextEdit>(1147)->toPlainText();
    EXPECT_EQ(text.indexOf(QRegularExpression("^\\(\\d\\)", QRegularExpression::MultilineOption)), -1)
        << "no line starts with a bare number";
    frame_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = english_;
    context_->resources = reinterpret_cast<HINSTANCE>(english_);
    FreeLibrary(library);
  }
}

}  // namespace
}  // namespace shelltest
