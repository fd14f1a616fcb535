// The progress and waiting notices through the frame, and the dialogs' keys,
// cancel and texts.

#include "notice_fixture.h"

#include "templates.h"

#include <model_names.h>

#include <win32/library.h>
#include <win32/string_table.h>
#include <win32/testing.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include <QAbstractButton>
#include <QGroupBox>
#include <QPushButton>
#include <QWidget>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

namespace shelltest {
namespace {

std::string TextOf(QWidget* dialog, int id) {
  auto* label = qobject_cast<QLabel*>(FindControl(dialog, id));
  return label ? label->text().toStdString() : std::string("<no label>");
}

TEST_F(NoticeTest, ShowProgressTwiceOpensOneDialog) {
  MakeFrame();
  EXPECT_EQ(Send(D2E_SHOWPROGRESS, 0, 3), 1);
  TProgressDlg* dialog = Progress();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Read("ui_pghw.tmp"), HexWindow(dialog->hwnd()));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->parentWidget(), frame_->client());
  EXPECT_EQ(dialog->templateId(), 2116);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "KESTO Settings");
  EXPECT_EQ(TextOf(dialog, 1161), "0");
  // The second notice writes 0 and keeps the dialog.
  EXPECT_EQ(Send(D2E_SHOWPROGRESS, 0, 5), 1);
  EXPECT_EQ(Read("ui_pghw.tmp"), "0");
  EXPECT_EQ(Progress(), dialog);
  EXPECT_EQ(dialog->pageCount(), 3);
  // The close notice deletes it and cancels nothing.
  EXPECT_EQ(Send(D2E_CLOSEPROGRESS), 1);
  EXPECT_EQ(Progress(), nullptr);
  EXPECT_TRUE(Program().hold.on);
  QCoreApplication::processEvents();
  EXPECT_EQ(Cancels(), 0u);
}

TEST_F(NoticeTest, ProgressOwnerIsTheClientElseTheNoticesWindow) {
  MakeFrame();
  // With a client, the client owns it whatever the notice names.
  Send(D2E_SHOWPROGRESS, reinterpret_cast<WPARAM>(bridge_), 1);
  ASSERT_NE(Progress(), nullptr);
  EXPECT_EQ(Progress()->parentWidget(), frame_->client());
  Send(D2E_CLOSEPROGRESS);
  ASSERT_EQ(Send(D2E_CLOSE), 1);
  ASSERT_EQ(frame_->client(), nullptr);
  // A window of the program: its widget.
  Send(D2E_SHOWPROGRESS, reinterpret_cast<WPARAM>(frame_->hwnd()), 1);
  ASSERT_NE(Progress(), nullptr);
  EXPECT_EQ(Progress()->parentWidget(), frame_.get());
  EXPECT_EQ(Progress()->owner, nullptr);
  Send(D2E_CLOSEPROGRESS);
  // A foreign window is only recorded.
  Send(D2E_SHOWPROGRESS, reinterpret_cast<WPARAM>(bridge_), 1);
  ASSERT_NE(Progress(), nullptr);
  EXPECT_EQ(Progress()->parentWidget(), nullptr);
  EXPECT_EQ(Progress()->owner, bridge_);
  Send(D2E_CLOSEPROGRESS);
}

TEST_F(NoticeTest, SetProgressShowsThePercentageAndTheBar) {
  MakeFrame();
  Send(D2E_SHOWPROGRESS, 0, 1);
  TProgressDlg* dialog = Progress();
  ASSERT_NE(dialog, nullptr);
  auto* bar = qobject_cast<QProgressBar*>(FindControl(dialog, 1160));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 1000);
  struct Case {
    WPARAM value;
    const char* shown;
  };
  const Case cases[] = {{453, " 45.3%"}, {1000, "100.0%"}, {0, "  0.0%"}, {5, "  0.5%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(Send(D2E_SETPROGRESS, c.value, 1), 1);
    EXPECT_EQ(TextOf(dialog, 1161), c.shown);
    EXPECT_EQ(bar->value(), static_cast<int>(c.value));
    EXPECT_EQ(dialog->progress(), static_cast<int>(c.value));
  }
  Send(D2E_SETPROGRESS, 1000, 1);
  EXPECT_EQ(bar->value(), bar->maximum()) << "full";
  // Without a dialog the notice changes nothing.
  Send(D2E_CLOSEPROGRESS);
  EXPECT_EQ(Send(D2E_SETPROGRESS, 10, 1), 1);
}

TEST_F(NoticeTest, PageTextsByCountAndPage) {
  MakeFrame();
  struct Case {
    LPARAM count;  // the notice's lParam (16 bits, sign-extended)
    LPARAM page;
    const char* text;
  };
  const Case cases[] = {
      {3, 2, "Page 2 of 3"}, {1, 1, "Page 1 of 1"}, {0, 4, "Page 4"},          {0, -1, "Scanning..."},
      {0, 0, "Scanning..."}, {0xFFFF, 2, "Page 2"}, {0x10002, 1, "Page 1 of 2"}, {0xFFFF, -1, "Scanning..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Send(D2E_SHOWPROGRESS, 0, c.count);
    ASSERT_NE(Progress(), nullptr);
    Send(D2E_SETPROGRESS, 100, c.page);
    EXPECT_EQ(TextOf(Progress(), 1159), c.text);
    Send(D2E_CLOSEPROGRESS);
  }
  // At the start: page 1 of the count.
  Send(D2E_SHOWPROGRESS, 0, 7);
  EXPECT_EQ(TextOf(Progress(), 1159), "Page 1 of 7");
}

TEST_F(NoticeTest, PageFormatsAreCheckedBeforeUse) {
  struct Case {
    const char* format;
    int count;
    bool ok;
  };
  const Case cases[] = {
      {"Page %d of %d", 2, true}, {"%d%%: %d", 2, true}, {"Page %d", 1, true},   {"Page %d of %d", 1, false},
      {"Page %d", 2, false},      {"Page %s", 1, false}, {"%n%d", 1, false},     {"%5d", 1, false},
      {"Page %", 0, false},       {"none", 0, true},     {"%d %d %d", 2, false}, {nullptr, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTakesInts(c.format, c.count), c.ok) << (c.format ? c.format : "null");
}

TEST_F(NoticeTest, WaitingTemplateByVariantModelListAndXr880) {
  MakeFrame();
  struct Case {
    UINT notice;
    WPARAM variant;
    const char* model;
    int id;
  };
  const Case cases[] = {
      {D2E_OPENWAITINGDIALOG, 1, models::kScsiModel3, 2125},
      {D2E_OPENWAITINGDIALOG, 0, models::kFeedControl[0], 2152},
      {D2E_OPENWAITINGDIALOG, 0, "KSD-4400(ADF)", 2152},
      {D2E_OPENWAITINGDIALOG, 0, models::kWaitCancelMore[0], 2152},
      {D2E_OPENWAITINGDIALOG, 0, models::kStatusFirmware[0], 2124},
      {D2E_OPENWAITINGDIALOG, 0, models::kXr880, 2124},
      {D2E_OPENWAITINGDIALOG_NC, 1, models::kXr880, 2126},
      {D2E_OPENWAITINGDIALOG_NC, 0, "XR880(B)", 2129},
      {D2E_OPENWAITINGDIALOG_NC, 0, models::kFeedControl[0], 2150},
      {D2E_OPENWAITINGDIALOG_NC, 0, "XR8800", 2150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::snprintf(Program().model, sizeof Program().model, "%s", c.model);
    EXPECT_EQ(Send(c.notice, c.variant), 1);
    EXPECT_FALSE(frame_->client()->isEnabled());
    QWidget* open = c.notice == D2E_OPENWAITINGDIALOG ? Program().waiting : Program().waitingNc;
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(dynamic_cast<TDialog2Qt*>(open)->templateId(), c.id);
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(open->parentWidget(), frame_->client());
    EXPECT_EQ(Send(D2E_CLOSEWAITINGDIALOG), 1);
    EXPECT_EQ(Program().waiting, nullptr);
    EXPECT_EQ(Program().waitingNc, nullptr);
    frame_->client()->EnableClient(true);
  }
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
}

TEST_F(NoticeTest, CloseWaitingWithoutADialogAnswersZero) {
  MakeFrame();
  EXPECT_EQ(Send(D2E_CLOSEWAITINGDIALOG), 0);
  EXPECT_TRUE(Program().hold.on);
  // With both open, the one with the cancel button goes first.
  Send(D2E_OPENWAITINGDIALOG);
  Send(D2E_OPENWAITINGDIALOG_NC);
  EXPECT_EQ(Send(D2E_CLOSEWAITINGDIALOG), 1);
  EXPECT_EQ(Program().waiting, nullptr);
  EXPECT_NE(Program().waitingNc, nullptr);
  EXPECT_EQ(Send(D2E_CLOSEWAITINGDIALOG), 1);
  EXPECT_EQ(Send(D2E_CLOSEWAITINGDIALOG), 0);
}

TEST_F(NoticeTest, AWaitingDialogThatCannotBeMadeShowsTheBoxAndAnswersZero) {
  // A frame without a client answers 0 and shows nothing.
  MakeFrame();
  // The shell's fixture bundle holds no templates.
  HMODULE bare = LoadLibraryA(KESTO_SHELL_BUNDLE);
  ASSERT_NE(bare, nullptr);
  Program().resources = bare;
  for (UINT notice : {D2E_OPENWAITINGDIALOG, D2E_OPENWAITINGDIALOG_NC}) {
    SCOPED_TRACE(notice);
    w32test::ClearMessageBoxLog();
    EXPECT_EQ(Send(notice), 0);
    EXPECT_EQ(Program().waiting, nullptr);
    EXPECT_EQ(Program().waitingNc, nullptr);
    auto log = w32test::MessageBoxLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Failed to create scanwait dialog");
    EXPECT_EQ(log[0].caption, "KESTO Settings");
    EXPECT_EQ(log[0].flags, MB_OK);
  }
  // The progress dialog cannot be made either: nothing opens, 0 is written.
  EXPECT_EQ(Send(D2E_SHOWPROGRESS, 0, 1), 1);
  EXPECT_EQ(Progress(), nullptr);
  EXPECT_EQ(Read("ui_pghw.tmp"), "0");
  Program().resources = english_;
  FreeLibrary(bare);
}

TEST_F(NoticeTest, WaitingWithoutAClientAnswersZero) {
  MakeFrame();
  Send(D2E_CLOSE);
  ASSERT_EQ(frame_->client(), nullptr);
  EXPECT_EQ(Send(D2E_OPENWAITINGDIALOG), 0);
  EXPECT_EQ(Send(D2E_OPENWAITINGDIALOG_NC), 0);
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
}

TEST_F(NoticeTest, SpaceOnTheCancelButtonCancelsOnce) {
  MakeFrame();
  ASSERT_EQ(Send(D2E_OPENWAITINGDIALOG), 1);
  auto* dialog = static_cast<TScanWaitDlg*>(Program().waiting);
  auto* button = qobject_cast<QAbstractButton*>(FindControl(dialog, 1251));
  ASSERT_NE(button, nullptr);
  // Escape and Enter do nothing.
  QTest::keyClick(button, Qt::Key_Escape);
  QTest::keyClick(button, Qt::Key_Return);
  QTest::keyClick(button, Qt::Key_F4, Qt::AltModifier);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Cancels(), 0u);
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(Cancels(), 1u);
  EXPECT_FALSE(button->isEnabled());
  QTest::keyClick(button, Qt::Key_Space);
  dialog->CmCancel();
  EXPECT_EQ(Cancels(), 1u);
  EXPECT_EQ(dialog->cancelCount(), 2);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(NoticeTest, TheDialogWithoutCancelTakesNoKey) {
  MakeFrame();
  ASSERT_EQ(Send(D2E_OPENWAITINGDIALOG_NC), 1);
  QWidget* dialog = Program().waitingNc;
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Key keys[] = {{Qt::Key_Escape, Qt::NoModifier},
                      {Qt::Key_Return, Qt::NoModifier},
                      {Qt::Key_Enter, Qt::NoModifier},
                      {Qt::Key_F4, Qt::AltModifier},
                      {Qt::Key_Space, Qt::NoModifier}};
  for (const Key& k : keys) {
    QTest::keyClick(dialog, k.key, k.modifiers);
    EXPECT_TRUE(dialog->isVisible()) << k.key;
  }
  EXPECT_EQ(Program().waitingNc, dialog);
  EXPECT_TRUE(received().empty());
}

TEST_F(NoticeTest, ProgressCancelCloseAndDestroy) {
  MakeFrame();
  Send(D2E_SHOWPROGRESS, 0, 1);
  TProgressDlg* dialog = Progress();
  ASSERT_NE(dialog, nullptr);
  // The window's close command cancels the scan and leaves it open.
  dialog->close();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Cancels(), 1u);
  EXPECT_EQ(dialog->cancelCount(), 0);
  // The cancel button: once, then the button and the window are disabled.
  auto* cancel = qobject_cast<QAbstractButton*>(FindControl(dialog, IDCANCEL));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_EQ(Cancels(), 2u);
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_FALSE(dialog->isEnabled());
  EXPECT_EQ(dialog->closing, 1);
  dialog->CmCancel();
  EXPECT_EQ(Cancels(), 2u);
  EXPECT_EQ(dialog->cancelCount(), 2);
  // Destroyed from outside: the scan is cancelled (from the loop).
  delete dialog;
  EXPECT_EQ(Progress(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(Cancels(), 3u);
  // The frame's close of a new one cancels nothing.
  Send(D2E_SHOWPROGRESS, 0, 1);
  Send(D2E_CLOSEPROGRESS);
  QCoreApplication::processEvents();
  EXPECT_EQ(Cancels(), 3u);
}

TEST_F(NoticeTest, EscapeOnTheProgressDialogIsItsCancel) {
  MakeFrame();
  Send(D2E_SHOWPROGRESS, 0, 1);
  QTest::keyClick(Progress(), Qt::Key_Escape);
  EXPECT_EQ(Cancels(), 1u);
  EXPECT_TRUE(Progress()->isVisible());
}

class VersionTest : public NoticeTest {};

TEST_F(VersionTest, VersionTextsAndTitle) {
  struct Case {
    const char* version;
    const char* title;
    const char* text;
    const char* shownTitle;
  };
  const Case cases[] = {
      {"2.1.0/ 7\n", "KESTO Settings", "Driver version 2.1.0/ Build 7\n", "KESTO Settings"},
      {"V 2.0\n", "A&B Settings", "Driver version V 2.0\n/ Build", "A&B Settings"},
      {"a/b/c", "&&", "Driver version a/ Buildb/c", "&&"},
      {"", "", "Driver version / Build", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::snprintf(Program().version, sizeof Program().version, "%s", c.version);
    std::snprintf(Program().title, sizeof Program().title, "%s", c.title);
    TVersionInfoDlg dialog(*context_, nullptr, TVersionInfoDlg::kTemplate, english_);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(TextOf(&dialog, 1412), c.text);
    EXPECT_EQ(TextOf(&dialog, 1411), c.shownTitle);
  }
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

// The dialogs' window ids take the commands of their buttons and the close
// command as window messages.
TEST_F(NoticeTest, CommandsThroughTheDialogsWindows) {
  MakeFrame();
  Send(D2E_SHOWPROGRESS, 0, 1);
  HWND progress = Progress()->hwnd();
  EXPECT_EQ(SendMessageA(progress, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(Cancels(), 1u);
  EXPECT_TRUE(Progress()->isVisible());
  SendMessageA(progress, WM_COMMAND, IDCANCEL, 0);
  SendMessageA(progress, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(Cancels(), 2u);
  EXPECT_EQ(Progress()->cancelCount(), 2);
  Send(D2E_OPENWAITINGDIALOG);
  HWND waiting = static_cast<TScanWaitDlg*>(Program().waiting)->hwnd();
  SendMessageA(waiting, WM_COMMAND, 1250, 0);
  EXPECT_EQ(Cancels(), 2u) << "not the cancel button";
  SendMessageA(waiting, WM_COMMAND, 1251, 0);
  SendMessageA(waiting, WM_COMMAND, 1251, 0);
  EXPECT_EQ(Cancels(), 3u);
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

// The language library of that name ("GER") in the test's Windows directory.
HMODULE LanguageLibrary(const char* language) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  return LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_" + language + ".dll").c_str());
}

const char* const kAllLanguages[] = {"ENG", "GER", "SPA", "FRA", "ITA", "JPN", "DUT", "POR"};

// Every text of every notice dialog fits its control, in every language
// library: each dialog is made from its template as the program makes it,
// grabbed (kept as a PNG file under test-output/notice-texts for a person to
// look at), and each text measured with its control's own font against the
// control's rectangle, wrapped as the control wraps it; where the text takes
// more than one line, the grab shows ink on the lines below the first.
TEST_F(NoticeTest, EveryNoticeTextFitsItsControlInEveryLanguage) {
  namespace fs = std::filesystem;
  const fs::path output = fs::path(KESTO_TEST_OUTPUT) / "notice-texts";
  fs::create_directories(output);
  std::snprintf(Program().version, sizeof Program().version, "%s", "2.45 / 1.00\n");
  struct Dialog {
    const char* what;
    int id;
    std::function<std::unique_ptr<TDialog2Qt>(HMODULE)> make;
  };
  auto progress = [this](LPARAM count, int page) {
    return [this, count, page](HMODULE module) -> std::unique_ptr<TDialog2Qt> {
      auto d = std::make_unique<TProgressDlg>(*context_, nullptr, TProgressDlg::kTemplate, module);
      d->SetPageCount(count);
      if (!d->Create()) return nullptr;
      d->SetProgress(1000, page);
      return d;
    };
  };
  auto waiting = [this](int id, bool cancel) {
    return [this, id, cancel](HMODULE module) -> std::unique_ptr<TDialog2Qt> {
      std::unique_ptr<TDialog2Qt> d;
      if (cancel)
        d = std::make_unique<TScanWaitDlg>(*context_, nullptr, id, module);
      else
        d = std::make_unique<TScanWaitDlg_NC>(*context_, nullptr, id, module);
      return d->Create() ? std::move(d) : nullptr;
    };
  };
  const std::vector<Dialog> dialogs = {
      {"progress, page of pages", 2116, progress(32767, 32767)},
      {"progress, page", 2116, progress(0, 32767)},
      {"progress, page unknown", 2116, progress(0, 0)},
      {"waiting", 2124, waiting(2124, true)},
      {"waiting, next batch", 2125, waiting(2125, true)},
      {"waiting, paper", 2152, waiting(2152, true)},
      {"waiting without cancel", 2150, waiting(2150, false)},
      {"waiting without cancel, next batch", 2126, waiting(2126, false)},
      {"waiting without cancel, lamp", 2129, waiting(2129, false)},
      {"version", 2148,
       [this](HMODULE module) -> std::unique_ptr<TDialog2Qt> {
         auto d = std::make_unique<TVersionInfoDlg>(*context_, nullptr, TVersionInfoDlg::kTemplate, module);
         return d->Create() ? std::move(d) : nullptr;
       }},
  };
  for (const char* language : kAllLanguages) {
    SCOPED_TRACE(language);
    HMODULE module = LanguageLibrary(language);
    ASSERT_NE(module, nullptr);
    Program().resources = module;
    int n = 0;
    for (const Dialog& d : dialogs) {
      SCOPED_TRACE(d.what);
      std::unique_ptr<TDialog2Qt> dialog = d.make(module);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->templateId(), d.id);
      dialog->show();
      QCoreApplication::processEvents();
      const QImage grab = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
      ASSERT_EQ(grab.size(), dialog->size());
      grab.save(QString::fromStdString(
          (output / (std::string(language) + "-" + std::to_string(d.id) + "-" + std::to_string(++n) + ".png"))
              .string()));
      int texts = 0;
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        ++texts;
        SCOPED_TRACE(label->text().toStdString());
        const QRect room = label->contentsRect();
        const QFontMetrics metrics(label->font());
        const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needs = metrics.boundingRect(room, flags, label->text());
        EXPECT_LE(needs.width(), room.width());
        EXPECT_LE(needs.height(), room.height());
        // A text that takes more than one line (a closing line break takes
        // none that shows) has ink below the first line, inside the control.
        if (metrics.boundingRect(room, flags, label->text().trimmed()).height() > metrics.lineSpacing()) {
          const QRect below = QRect(label->mapTo(dialog.get(), needs.topLeft()), needs.size())
                                  .adjusted(0, metrics.lineSpacing(), 0, 0)
                                  .intersected(grab.rect());
          const QRgb background = grab.pixel(label->mapTo(dialog.get(), QPoint(0, 0)));
          int ink = 0;
          for (int y = below.top(); y <= below.bottom(); ++y)
            for (int x = below.left(); x <= below.right(); ++x) ink += grab.pixel(x, y) != background;
          EXPECT_GT(ink, 0) << "the second line is drawn";
        }
      }
      EXPECT_GE(texts, 1);
      for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()), button->width() - 8);
      }
    }
    Program().resources = english_;
    FreeLibrary(module);
  }
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

// Whether a label's text fits its control: its lines, wrapped as the label
// wraps them, inside the label's rectangle.
::testing::AssertionResult TextFits(const QLabel& label) {
  const QRect room = label.contentsRect();
  const QFontMetrics metrics(label.font());
  const int flags = static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
  const QRect needs = metrics.boundingRect(room, flags, label.text());
  if (needs.width() <= room.width() && needs.height() <= room.height()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << label.text().toStdString() << "\" needs " << needs.width() << " x "
                                       << needs.height() << ", has " << room.width() << " x " << room.height();
}

// The room a window's caption has: the dialog's width less the frame's icon
// and buttons.
constexpr int kCaptionFrame = 120;

// The texts of a built template that do not fit their controls, one line
// each: labels (wrapped where they wrap), push buttons, check boxes and radio
// buttons (whose indicator takes their left part), group box titles and the
// dialog's caption.
std::vector<std::string> TextsThatDoNotFit(const QWidget& dialog, const TemplateResult& built) {
  std::vector<std::string> faults;
  auto tooWide = [&](const QString& text, int needs, int room) {
    if (needs > room)
      faults.push_back(QString("\"%1\" needs %2, has %3").arg(text).arg(needs).arg(room).toStdString());
  };
  for (QWidget* w : built.order) {
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      if (::testing::AssertionResult fits = TextFits(*label); !fits) faults.push_back(fits.message());
    } else if (auto* box = qobject_cast<QGroupBox*>(w); box && !box->title().isEmpty()) {
      tooWide(box->title(), QFontMetrics(box->font()).horizontalAdvance(box->title()), box->width() - 16);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
      const int room = qobject_cast<QPushButton*>(button) ? button->width() - 8 : button->width() - 22;
      tooWide(button->text(), QFontMetrics(button->font()).horizontalAdvance(button->text()), room);
    }
  }
  if (!dialog.windowTitle().isEmpty())
    tooWide(dialog.windowTitle(), QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()),
            dialog.width() - kCaptionFrame);
  return faults;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

std::string_view TemplateText(HMODULE module, int id) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!w32::FindResourceData(module, KESTO_RESOURCE_DIALOG, static_cast<unsigned>(id), &data, &size)) return {};
  return {reinterpret_cast<const char*>(data), size};
}

// The hint lines and the hints they show (each model's variant too): the
// small dialogs' own lines, and the main dialog's Easy and Detail lines,
// which show its own hints and, in Detail, the pages' hints.
struct Hints {
  int templateId, line, first, last;
};
const Hints kHintLines[] = {{2100, 1008, 7000, 7004}, {2118, 1201, 7028, 7040}, {2122, 1226, 7045, 7051},
                            {2122, 1226, 5220, 5220}, {2132, 1211, 7041, 7044}, {2136, 1249, 7052, 7061}, {2102, 1069, 7005, 7022},
                            {2102, 1014, 7005, 7022}, {2102, 1014, 7077, 7129}};

// Every text of every dialog template of every language library fits its
// control, and every hint fits the hint line that shows it, in each model's
// variant of the string. Each template is kept as a PNG file under
// test-output/template-texts for a person to look at.
TEST_F(NoticeTest, EveryTemplateTextAndEveryHintFitItsControlInEveryLanguage) {
  namespace fs = std::filesystem;
  const fs::path output = fs::path(KESTO_TEST_OUTPUT) / "template-texts";
  fs::create_directories(output);
  for (const char* language : kAllLanguages) {
    SCOPED_TRACE(language);
    HMODULE module = LanguageLibrary(language);
    ASSERT_NE(module, nullptr);
    int templates = 0;
    for (int id = 2100; id < 2200; ++id) {
      const std::string_view text = TemplateText(module, id);
      if (text.empty()) continue;
      SCOPED_TRACE(id);
      ++templates;
      QWidget dialog;
      const TemplateResult built = BuildTemplate(&dialog, text, id);
      ASSERT_TRUE(built.ok) << built.error;
      EXPECT_EQ(Joined(TextsThatDoNotFit(dialog, built)), "");
      dialog.grab().save(QString::fromStdString(
          (output / (std::string(language) + "-" + std::to_string(id) + ".png")).string()));
    }
    EXPECT_GE(templates, 20);
    for (const Hints& h : kHintLines) {
      SCOPED_TRACE(h.templateId);
      QWidget dialog;
      const TemplateResult built = BuildTemplate(&dialog, TemplateText(module, h.templateId), h.templateId);
      ASSERT_TRUE(built.ok);
      auto* line = qobject_cast<QLabel*>(built.controls.count(h.line) ? built.controls.at(h.line) : nullptr);
      ASSERT_NE(line, nullptr) << "the hint line " << h.line;
      int shown = 0;
      for (int id = h.first; id <= h.last; ++id)
        for (int model = 0; model < 4; ++model) {
          char text[512] = {};
          if (LoadStringA(module, static_cast<UINT>(id + 200 * model), text, sizeof text) <= 0) continue;
          SCOPED_TRACE(id + 200 * model);
          line->setText(QString::fromUtf8(text));
          ++shown;
          EXPECT_TRUE(TextFits(*line));
        }
      EXPECT_GT(shown, 0);
    }
    FreeLibrary(module);
  }
}

// The check finds a text that does not fit: the saved-sets dialog with a
// table's row too long for its button, its label and its caption, and a hint
// too long for its line.
TEST_F(NoticeTest, TheFitCheckFindsATextThatDoesNotFit) {
  HMODULE module = LanguageLibrary("GER");
  ASSERT_NE(module, nullptr);
  std::string text(TemplateText(module, 2136));
  ASSERT_FALSE(text.empty());
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  {
    QWidget dialog;
    const TemplateResult built = BuildTemplate(&dialog, text, 2136);
    ASSERT_TRUE(built.ok) << built.error;
    EXPECT_EQ(Joined(TextsThatDoNotFit(dialog, built)), "");
  }
  replace("<string>Schließen</string>", "<string>Fenster jetzt schließen</string>");
  replace("<string>Kommentar</string>", "<string>Kommentar zu diesen Einstellungen</string>");
  replace("<string>Gespeicherte Einstellungen</string>",
          "<string>Die gespeicherten Einstellungen dieses Scanners und ihre Kommentare und Symbole</string>");
  QWidget dialog;
  const TemplateResult built = BuildTemplate(&dialog, text, 2136);
  ASSERT_TRUE(built.ok) << built.error;
  const std::string faults = Joined(TextsThatDoNotFit(dialog, built));
  EXPECT_NE(faults.find("\"Fenster jetzt schließen\" needs"), std::string::npos) << faults;
  EXPECT_NE(faults.find("\"Kommentar zu diesen Einstellungen\" needs"), std::string::npos) << faults;
  EXPECT_NE(faults.find("\"Die gespeicherten Einstellungen dieses Scanners"), std::string::npos) << faults;
  EXPECT_EQ(std::count(faults.begin(), faults.end(), '\n'), 3) << faults;
  auto* line = qobject_cast<QLabel*>(built.controls.at(1249));
  ASSERT_NE(line, nullptr);
  line->setText(QString::fromUtf8("Löscht die gewählten Einstellungen.").repeated(3));
  EXPECT_FALSE(TextFits(*line));
  FreeLibrary(module);
}

// The access letters of each dialog and page (the letter strings, one letter
// per control by position): in every language each is a letter A to Z, as
// many as the English string holds, unique within its string except where
// the English one shares a letter between two positions on purpose; and a
// letter that the English control's text carries is one the language's text
// carries too (Japanese texts carry no Latin letters: its letters stay the
// English ones).
TEST_F(NoticeTest, EachDialogsAccessLettersAreUniqueAndCarriedByTheirTexts) {
  struct Letters {
    UINT string;
    int templateId;
    std::vector<const char*> texts;  // by position: the control whose text carries it ("" none)
  };
  const Letters strings[] = {
      {5100, 2102, {"", "label1", "label2", "label3", "label4", "skew", "initiate", "", "", "", "version", "saveMode",
                    "scanner", "close", "help"}},
      {5101, 2140, {"label6", "saveArea", "label12", "label13", "label14", "label15", "label16", "label10", "label11",
                    "link", "autoBinarizationText", "inverse", "detail"}},
      {5102, 2142, {"label17", "enable", "allClear", "label19", "label25", "label23", "label24", "inverse", "edge",
                    "bolding", "smoothing", "speckle"}},
      {5103, 2144, {"label26", "enable", "allClear", "label32", "kind", "font"}},
      {5105, 2146, {"off"}},
      {5106, 2136, {"", "iconCaption", "label37", "label38", "regist", "erase", "print", "close", "help"}},
  };
  auto textOf = [](const QWidget& dialog, const char* name) -> QString {
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
      if (w->objectName() != QLatin1String(name)) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
      if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title();
    }
    return QString();
  };
  auto letters = [](HMODULE module, UINT id) {
    char text[64] = {};
    LoadStringA(module, id, text, sizeof text);
    return std::string(text);
  };
  HMODULE english = LanguageLibrary("ENG");
  ASSERT_NE(english, nullptr);
  for (const char* language : kAllLanguages) {
    SCOPED_TRACE(language);
    HMODULE module = LanguageLibrary(language);
    ASSERT_NE(module, nullptr);
    for (const Letters& l : strings) {
      SCOPED_TRACE(l.string);
      const std::string own = letters(module, l.string), base = letters(english, l.string);
      ASSERT_EQ(own.size(), base.size()) << own;
      ASSERT_EQ(base.size(), l.texts.size());
      QWidget englishDialog, dialog;
      ASSERT_TRUE(BuildTemplate(&englishDialog, TemplateText(english, l.templateId), l.templateId).ok);
      ASSERT_TRUE(BuildTemplate(&dialog, TemplateText(module, l.templateId), l.templateId).ok);
      for (std::size_t p = 0; p < own.size(); ++p) {
        SCOPED_TRACE(::testing::Message() << "position " << p << " " << l.texts[p]);
        EXPECT_NE(LetterCommand(own[p]), 0) << own;
        for (std::size_t q = p + 1; q < own.size(); ++q)
          EXPECT_EQ(own[p] == own[q], base[p] == base[q]) << own << ": positions " << p << " and " << q;
        if (!*l.texts[p] || std::string_view(language) == "JPN") continue;
        const QString englishText = textOf(englishDialog, l.texts[p]), text = textOf(dialog, l.texts[p]);
        ASSERT_FALSE(text.isEmpty());
        if (englishText.contains(QChar(base[p]), Qt::CaseInsensitive)) {
          EXPECT_TRUE(text.contains(QChar(own[p]), Qt::CaseInsensitive))
              << "\"" << text.toStdString() << "\" cannot carry " << own[p];
        }
      }
    }
    FreeLibrary(module);
  }
  FreeLibrary(english);
}

}  // namespace
}  // namespace shelltest
