// The preview window on the offscreen platform: alone, on the English
// library's template 2112 under a recording main-dialog window; and with the
// real main dialog, whose Preview command the shell fixture's window answers
// as the bridge does, with scripted preview scans and frames.
#include "set_row_fixture.h"

#include "bridge_client.h"
#include "prev_co_win.h"
#include "prev_dlg.h"
#include "preview_fixture.h"

#include "preview/dib_effects.h"
#include "preview/dib_funcs.h"
#include "settings/cursor_port.h"
#include "settings/window_messages.h"

#include <gtest/gtest.h>
#include <win32/memory.h>
#include <win32/messages.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace shelltest {
namespace {

// The posted messages delivered, then Qt's events.
void Deliver() {
  // The posted messages go first, so that Qt events raised by their handlers are processed in the
  // same call, before a test looks at the result.
  pump::Drain();
  QCoreApplication::processEvents();
}

// A checkerboard of 8-pixel squares: (0, 0) is dark, (8, 0) has the sum 1 and is light, (8, 8) has
// the sum 2 and is dark again.
std::uint32_t Grey(int x, int y) { return static_cast<std::uint32_t>((x / 8 + y / 8) % 2 ? 0xC0C0C0 : 0x404040); }

// The main dialog's window for the preview alone: a widget with a window
// id that records the codes it receives.
class MainWindowStandIn : public QWidget, public WindowHost {
 public:
  MainWindowStandIn() : WindowHost(this) {}
  // Codes below WM_USER are left unhandled, so the widget's ordinary messages do not get into the
  // record. The lParam is not kept, and every recorded message is answered with 0.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) override {
    handled = message >= WM_USER;
    if (handled) codes.emplace_back(message, wParam);
    return 0;
  }
  std::size_t Count(UINT message) const {
    std::size_t n = 0;
    for (const auto& c : codes) n += c.first == message;
    return n;
  }
  // In order of arrival, which the redraw test relies on; Make empties it after the window has
  // opened.
  std::vector<std::pair<UINT, WPARAM>> codes;
};

// A pump that runs an action once, at its first call inside a redraw.
class ActionPump : public PumpPort {
 public:
  void Pump() override {
    ++calls;
    if (!action) return;
    // The action is taken out before it runs, because it may start another redraw that pumps
    // again. Left in place, it would call itself without end.
    auto run = std::move(action);
    action = nullptr;
    run();
  }
  std::function<void()> action;
  int calls = 0;
};

class PreviewDialogTest : public SetRowTest {
 protected:
  void SetUp() override {
    SetRowTest::SetUp();
    // A fatal failure in the base's SetUp returns from that function only, so it has to be asked
    // for here before the context is used.
    if (HasFatalFailure()) return;
    // Taken before the block is made, so the count in TearDown matches only if this block and
    // everything the preview allocated are gone.
    live_ = w32test::GlobalLiveCount();
    block_ = ptest::MakeDib(400, 560, 24, Grey);
    // The engine reads the very parameters the tests change through context_, and its pump is the
    // one that can run a test's action in the middle of a redraw.
    engine_.params = &context_->preview;
    engine_.pump = &pump_;
    PreviewParams& p = context_->preview;
    p.composition = 5;
    p.frameWidth = 4;
    p.frameLength = 5;
    context_->limits.active.maximumWidth = 216;
    context_->limits.active.maximumLength = 356;
    main_.resize(200, 100);
    main_.show();
  }
  // The window goes first because it still uses the block. The block set by SetPreviewBlock stays
  // the test's to free.
  void TearDown() override {
    preview_.reset();
    TDIBfuncs::FreeDib(block_);
    QCoreApplication::processEvents();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "a block was left behind";
    SetRowTest::TearDown();
  }
  // Engine, mode and block are set before Create, so the window opens with its picture and caption
  // in place. The record is cleared last, so a test counts only what it caused itself.
  TPrevDlg2& Make(int mode = 0) {
    preview_ = std::make_unique<TPrevDlg2>(*context_, &main_, TPrevDlg2::kTemplate, module_);
    preview_->engine = &engine_;
    preview_->mode = mode;
    preview_->SetPreviewBlock(block_);
    EXPECT_TRUE(preview_->Create());
    preview_->show();
    QCoreApplication::processEvents();
    main_.codes.clear();
    return *preview_;
  }
  QWidget* PreviewControl(int id) const { return FindControl(preview_.get(), id); }
  // Sent, not posted: the return value is the handler's own answer, which the tests compare with 1
  // for done and 0 for refused.
  LRESULT SendPreview(UINT message, WPARAM wParam = 0) { return SendMessageA(preview_->hwnd(), message, wParam, 0); }
  void Click(int id) { QTest::mouseClick(PreviewControl(id), Qt::LeftButton); }

  MainWindowStandIn main_;
  TDIBEffects engine_;
  ActionPump pump_;
  std::unique_ptr<TPrevDlg2> preview_;
  void* block_ = nullptr;
  std::size_t live_ = 0;
};

TEST_F(PreviewDialogTest, EveryControlOfTheTemplateIsThereAndReachesItsHandler) {
  // Two orientations are offered, so the click on the rotate button below has one to turn to.
  context_->preview.availableOrientations = kTurn0 | kTurn90;
  context_->preview.orientation = kTurn0;
  TPrevDlg2& d = Make();
  ASSERT_NE(d.canvas(), nullptr);
  for (int id : {1175, 1176, 1177, 1178, 1179, 1180, 1182})
    EXPECT_NE(qobject_cast<QPushButton*>(PreviewControl(id)), nullptr) << id;
  auto* zoom = qobject_cast<QComboBox*>(PreviewControl(1183));
  ASSERT_NE(zoom, nullptr);
  QStringList labels;
  for (int i = 0; i < zoom->count(); ++i) labels << zoom->itemText(i);
  EXPECT_EQ(labels, QStringList({"25%", "50%", "75%", "100%", "125%", "150%", "175%", "200%"}));
  EXPECT_EQ(zoom->currentIndex(), 0);
  // The canvas below the tool row, the window no narrower than it opened.
  const QWidget* rotate = PreviewControl(1175);
  // The canvas starts one pixel below the tool row and ends one pixel above the window's lower
  // edge; the next check follows from this y.
  EXPECT_EQ(d.canvas()->y(), rotate->y() + rotate->height() + 1);
  EXPECT_EQ(d.canvas()->height(), d.height() - 1 - d.canvas()->y());
  EXPECT_EQ(d.minimumSize(), QSize(d.minimumTrackingWidth(), 300));
  EXPECT_EQ(d.minimumTrackingWidth(), 640);

  Click(1175);
  EXPECT_EQ(context_->preview.orientation, kTurn90);
  EXPECT_EQ(d.canvas()->rotationStep(), 1);
  ASSERT_EQ(main_.Count(UM_PREVIEWROTATED), 1u);
  Click(1177);
  // The window counts its tools from 1 and the canvas from 0, so tool 2 here is tool 1 there.
  EXPECT_EQ(d.tool(), 2);
  EXPECT_EQ(d.canvas()->tool, 1);
  Click(1176);
  EXPECT_EQ(d.tool(), 1);
  EXPECT_EQ(d.canvas()->tool, 0);
  Click(1178);
  EXPECT_EQ(d.zoomIndex(), 1);
  // The canvas factor is 0.5 at index 0 and grows by 0.25 a step: index 1 gives 0.75 and index 3
  // gives 1.25.
  EXPECT_FLOAT_EQ(d.canvas()->zoom(), 0.75f);
  EXPECT_EQ(zoom->currentIndex(), 1);
  Click(1179);
  EXPECT_EQ(d.zoomIndex(), 0);
  EXPECT_FLOAT_EQ(d.canvas()->zoom(), 0.5f);
  // Emptied so that exactly one entry can be expected after the click.
  w32test::ClearHelpLog();
  Click(1180);
  const auto help = w32test::HelpLog();
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].file, Program().helpFile);
  EXPECT_EQ(help[0].command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(help[0].data, 55u);
  // The zoom list as a person chooses in it.
  zoom->setCurrentIndex(3);
  // setCurrentIndex does not raise activated, which Qt keeps for a choice by the user, so the test
  // raises it itself.
  emit zoom->activated(3);
  EXPECT_EQ(d.zoomIndex(), 3);
  EXPECT_FLOAT_EQ(d.canvas()->zoom(), 1.25f);
  // Close only asks the main dialog.
  Click(1182);
  // The button only notes the wish and tells the main dialog; the window stays open until that
  // dialog closes it.
  EXPECT_TRUE(d.closeRequested());
  EXPECT_TRUE(d.isVisible());
  Deliver();
  EXPECT_EQ(main_.Count(UM_CLOSEPREVIEW), 1u);
}

// Both buttons are grabbed before and after the tool changes. Both pictures have to differ,
// because one button is released as the other becomes pressed.
TEST_F(PreviewDialogTest, TheToolButtonsShowTheirPicturesAndTheCurrentToolPressed) {
  TPrevDlg2& d = Make();
  QCoreApplication::processEvents();
  const QImage select = PreviewControl(1176)->grab().toImage();
  const QImage pan = PreviewControl(1177)->grab().toImage();
  Click(1177);
  QCoreApplication::processEvents();
  EXPECT_NE(PreviewControl(1176)->grab().toImage(), select) << "select drawn raised";
  EXPECT_NE(PreviewControl(1177)->grab().toImage(), pan) << "pan drawn pressed";
  EXPECT_EQ(d.tool(), 2);
}

// Follows the redraw counter through one nested redraw: the outer raises it to 1, the inner to 2
// and back to 1, where the action reads it, and the outer ends at 0. The main dialog gets a single
// disable and a single enable for the whole nest.
TEST_F(PreviewDialogTest, NestedRedrawsDisableOnceAndRefuseTheCloseMeanwhile) {
  TPrevDlg2& d = Make();
  auto* close = PreviewControl(1182);
  bool closeEnabledInside = true;
  int countInside = 0;
  // Inside the first redraw's pump: a second redraw and a close request.
  pump_.action = [&] {
    closeEnabledInside = close->isEnabled();
    EXPECT_EQ(SendPreview(UM_PV_REDRAWAREA), 1);
    countInside = d.redrawCount();
    // Arrives while the outer redraw still runs, so it has to be dropped, not kept for later; the
    // zero count after Deliver below shows that.
    SendPreview(WM_CLOSE);
  };
  EXPECT_EQ(SendPreview(UM_PV_REDRAWVIEW), 1);
  EXPECT_GT(pump_.calls, 0) << "the redraw pumped";
  EXPECT_FALSE(closeEnabledInside);
  EXPECT_EQ(countInside, 1) << "the inner redraw ended, the outer runs";
  EXPECT_TRUE(close->isEnabled());
  EXPECT_EQ(d.redrawCount(), 0);
  EXPECT_EQ(main_.Count(UM_DISABLECTRLS), 1u);
  EXPECT_EQ(main_.Count(UM_ENABLECTRLS), 1u);
  // Makes sure there are entries before front and back are read. They show that the disable comes
  // before everything else and the enable after it.
  ASSERT_GE(main_.codes.size(), 2u);
  EXPECT_EQ(main_.codes.front().first, UM_DISABLECTRLS);
  EXPECT_EQ(main_.codes.back().first, UM_ENABLECTRLS);
  Deliver();
  EXPECT_EQ(main_.Count(UM_CLOSEPREVIEW), 0u) << "a close during a redraw is ignored";
  EXPECT_FALSE(d.closeRequested());
  // Afterwards the same close asks once; the window's close box is the same.
  SendPreview(WM_CLOSE);
  Deliver();
  EXPECT_EQ(main_.Count(UM_CLOSEPREVIEW), 1u);
  // Closing the widget through Qt takes the same path as WM_CLOSE: the main dialog is asked a
  // second time and the window stays visible.
  d.close();
  Deliver();
  EXPECT_EQ(main_.Count(UM_CLOSEPREVIEW), 2u);
  EXPECT_TRUE(d.isVisible());
}

TEST_F(PreviewDialogTest, WithoutACanvasTheRedrawsAnswerZeroAndChangeNothing) {
  TPrevDlg2& d = Make();
  // Takes the canvas away but leaves the window. The redraw codes then answer 0 without the usual
  // disable and enable messages, so no control can be left disabled.
  d.CloseView();
  EXPECT_EQ(d.canvas(), nullptr);
  EXPECT_EQ(SendPreview(UM_PV_REDRAWVIEW), 0);
  EXPECT_EQ(SendPreview(UM_PV_REDRAWAREA), 0);
  EXPECT_EQ(SendPreview(UM_PV_RESIZED), 0);
  EXPECT_TRUE(main_.codes.empty());
  EXPECT_TRUE(PreviewControl(1182)->isEnabled());
  // A new canvas on the block, back at zoom 0.
  Click(1178);
  d.RenewView();
  ASSERT_NE(d.canvas(), nullptr);
  EXPECT_EQ(d.zoomIndex(), 0);
  EXPECT_FLOAT_EQ(d.canvas()->zoom(), 0.5f);
  EXPECT_EQ(SendPreview(UM_PV_REDRAWVIEW), 1);
}

TEST_F(PreviewDialogTest, TheCaptionNamesWhatTheMouseEditsAndAStampChangeWaitsForADrag) {
  TPrevDlg2& d = Make(1);
  EXPECT_EQ(d.windowTitle(), "Preview : Image areas");
  EXPECT_EQ(d.canvas()->mode, 1);
  EXPECT_EQ(SendPreview(UM_PV_READRECTCHANGED), 1);
  EXPECT_EQ(d.windowTitle(), "Preview : Reading frame");
  EXPECT_EQ(d.mode, 0);
  // A new frame being drawn: the stamps' change is refused.
  TPrevCoWin& c = *d.canvas();
  const QPoint at(20, 20);
  QTest::mouseMove(&c, at);
  QTest::mousePress(&c, Qt::LeftButton, {}, at);
  QTest::mouseMove(&c, QPoint(60, 70));
  // If no drag had begun, the refusal checked next would prove nothing.
  ASSERT_TRUE(c.dragging());
  EXPECT_EQ(SendPreview(UM_PV_STAMPCHANGED), 0);
  EXPECT_EQ(d.mode, 0);
  EXPECT_EQ(c.mode, 0);
  QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(60, 70));
  // After the release the engine's pump hold is back at zero, and the same stamp change is
  // accepted at once.
  EXPECT_EQ(engine_.pumpHold, 0);
  EXPECT_EQ(SendPreview(UM_PV_STAMPCHANGED), 1);
  EXPECT_EQ(d.windowTitle(), "Preview : Endorser stamps");
  EXPECT_EQ(c.mode, 2);
  EXPECT_EQ(SendPreview(UM_PV_AREACHANGED), 1);
  EXPECT_EQ(d.windowTitle(), "Preview : Image areas");
}

TEST_F(PreviewDialogTest, RotateTurnsToTheNextOfferedOrientationAndBack) {
  // The orientation between the two is not offered, so one click goes from kTurn0 straight to
  // kTurn180, which the canvas counts as two quarter turns.
  context_->preview.availableOrientations = kTurn0 | kTurn180;
  context_->preview.orientation = kTurn0;
  TPrevDlg2& d = Make();
  Click(1175);
  EXPECT_EQ(context_->preview.orientation, kTurn180);
  EXPECT_EQ(d.canvas()->rotationStep(), 2);
  Click(1175);
  EXPECT_EQ(context_->preview.orientation, kTurn0);
  EXPECT_EQ(d.canvas()->rotationStep(), 0);
  // Each message carries the orientation just reached, and the order of the clicks is kept.
  const std::vector<std::pair<UINT, WPARAM>> expected = {{UM_PREVIEWROTATED, kTurn180}, {UM_PREVIEWROTATED, kTurn0}};
  EXPECT_EQ(main_.codes, expected);
  // The cycle's next flag that is offered, the current one last; none offered.
  struct Case {
    int available, current, next;
  };
  // With 90 and 270 offered and 180 current, the search reaches 270 first. If the current one is
  // the only one offered it comes round to itself, and with none offered the answer is 0.
  for (const Case& t : {Case{kTurn0 | kTurn90 | kTurn180 | kTurn270, kTurn270, kTurn0}, Case{kTurn270, kTurn0, kTurn270},
                        Case{kTurn90, kTurn90, kTurn90}, Case{kTurn90 | kTurn270, kTurn180, kTurn270},
                        Case{0, kTurn0, 0}})
    EXPECT_EQ(TPrevDlg2::NextOrientation(t.available, t.current), t.next) << t.available << " " << t.current;
  main_.codes.clear();
  // With nothing to turn to, the click sends no message and leaves the orientation alone.
  context_->preview.availableOrientations = 0;
  Click(1175);
  EXPECT_TRUE(main_.codes.empty());
  EXPECT_EQ(context_->preview.orientation, kTurn0);
}

TEST_F(PreviewDialogTest, ZoomStopsAtBothEndsAndRunsUnderTheWaitCursor) {
  auto* cursor = dynamic_cast<RecordingCursorPort*>(context_->cursor);
  TPrevDlg2& d = Make();
  ASSERT_NE(cursor, nullptr);
  // Cleared after the window is open, so the log holds only what the zoom buttons cause.
  cursor->clear();
  Click(1179);
  EXPECT_TRUE(cursor->log().empty()) << "a step beyond the end does nothing";
  EXPECT_EQ(d.zoomIndex(), 0);
  EXPECT_FLOAT_EQ(d.canvas()->zoom(), 0.5f);
  for (int i = 1; i <= 7; ++i) {
    Click(1178);
    EXPECT_EQ(d.zoomIndex(), i);
    EXPECT_FLOAT_EQ(d.canvas()->zoom(), TPrevDlg2::ZoomFactor(i));
    if (i == 1) {
      // Looked at after the first step only, since later steps add to the same log. A step makes
      // two entries: the cursor for the wait and the one that follows it.
      EXPECT_EQ(cursor->log(), (std::vector<std::string>{"set 32514", "set 32512"}));
    }
  }
  EXPECT_FLOAT_EQ(d.canvas()->zoom(), 2.25f);
  // Kept at the last index, so the extra click can be shown to leave the picture's size as well as
  // the index unchanged.
  const int width = d.canvas()->viewPicture().width();
  Click(1178);
  EXPECT_EQ(d.zoomIndex(), 7);
  EXPECT_EQ(d.canvas()->viewPicture().width(), width);
  EXPECT_EQ(cursor->cursor(), kArrowCursor) << "the cursor is given back";
  EXPECT_EQ(qobject_cast<QComboBox*>(PreviewControl(1183))->currentIndex(), 7);
}

TEST_F(PreviewDialogTest, CloseKeepsItsPlaceAtTheRightEdgeWhenTheWindowIsResized) {
  TPrevDlg2& d = Make();
  QWidget* close = PreviewControl(1182);
  // The distance from the button to the window's right edge has to stay the same. The window gains
  // 120 pixels in width, so the button moves by 120 while its size and height in the window do not
  // change.
  const int right = d.width() - close->geometry().right();
  const QRect before = close->geometry();
  const int canvasWidth = d.canvas()->width();
  d.resize(d.width() + 120, d.height() + 40);
  QCoreApplication::processEvents();
  EXPECT_EQ(d.width() - close->geometry().right(), right);
  EXPECT_EQ(close->size(), before.size());
  EXPECT_EQ(close->y(), before.y());
  EXPECT_EQ(d.canvas()->width(), canvasWidth + 120) << "the canvas is fitted again";
}

// The calls are counted: two begins give 2, the first end leaves 1 and the window disabled, the
// second gives 0 and enables it. A further end stays at 0, so a later begin still disables at
// once.
TEST_F(PreviewDialogTest, TheMainDialogsLongOperationsDisableTheWindowUntilTheLastEnds) {
  TPrevDlg2& d = Make();
  d.BeginDisable();
  d.BeginDisable();
  EXPECT_FALSE(d.isEnabled());
  d.EndDisable();
  EXPECT_FALSE(d.isEnabled());
  d.EndDisable();
  EXPECT_TRUE(d.isEnabled());
  d.EndDisable();
  EXPECT_EQ(d.disableCount(), 0);
  EXPECT_TRUE(d.isEnabled());
}

// ---- With the main dialog

class MainPreviewTest : public SetRowTest {
 protected:
  void SetUp() override {
    SetRowTest::SetUp();
    if (HasFatalFailure()) return;
    live_ = w32test::GlobalLiveCount();
    // Made only to obtain the bytes of a valid 8-bit picture. They are copied into dib_ and the
    // block is freed at once, so it does not disturb the count in live_.
    void* dib = ptest::MakeDib(300, 420, 8, [](int x, int y) { return static_cast<std::uint32_t>((x + y) & 0xFF); });
    const std::vector<std::uint8_t> bytes = ptest::Bytes(dib);
    TDIBfuncs::FreeDib(dib);
    dib_.assign(bytes.begin(), bytes.end());
  }
  void TearDown() override {
    // The main dialog owns an open preview and its block, so it has to be gone before the blocks
    // are counted.
    dialog_.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "a block was left behind";
    SetRowTest::TearDown();
  }
  // The next preview scan the bridge gives.
  void ScriptPreview(const ScanFrame& frame, int result = 0, const std::string* data = nullptr) {
    // A test may hand in its own bytes; otherwise the good picture is used. The size given in the
    // answer is always that of the bytes chosen.
    const std::string& bytes = data ? *data : dib_;
    Answer(E2D_SCANPREVIEW,
           PreviewOutputText(result, static_cast<std::uint32_t>(bytes.size()), UiFile(kPreviewDataFile), frame));
    // A failed scan leaves no data file from this call, only an answer with the failing result.
    if (result == 0) Write(kPreviewDataFile, bytes);
  }
  TPrevDlg2* OpenPreview(const ScanFrame& frame = {}) {
    // Counted before the scan, so a test can tell whether closing the preview gave everything
    // back.
    opened_ = w32test::GlobalLiveCount();
    ScriptPreview(frame);
    Command(1153);
    Deliver();
    TPrevDlg2* p = dialog_->previewDialog();
    // The pointer is null when no preview opened; callers that expect one check it themselves.
    if (p) {
      // Installed after the window is open, so messages sent while it opened are not in spied_.
      // The range test relies on the preview's codes lying between UM_PV_AREACHANGED and
      // UM_PV_ZOOM.
      p->spy = [this](UINT message, WPARAM wParam) {
        if (message >= UM_PV_AREACHANGED && message <= UM_PV_ZOOM) spied_.emplace_back(message, wParam);
      };
    }
    return p;
  }
  void SetModeValue(int set, const char* section, const char* value) {
    WritePrivateProfileStringA(section, "Current", value, ModeFile(set).c_str());
    // A call with three null arguments flushes the profile cache, so the dialog reads the new
    // value from the file.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ModeFile(set).c_str());
  }
  std::vector<UINT> SpiedCodes() const {
    std::vector<UINT> codes;
    for (const auto& s : spied_) codes.push_back(s.first);
    return codes;
  }

  std::string dib_;
  std::size_t live_ = 0;
  std::size_t opened_ = 0;  // before the first preview
  std::vector<std::pair<UINT, WPARAM>> spied_;
};

TEST_F(MainPreviewTest, PreviewOpensTheWindowOnTheScanAndClosingFreesTheBlock) {
  WriteRoot(1, 0);
  TZorbelDlgClient& d = Open();
  TPrevDlg2* preview = OpenPreview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(Requests(E2D_SCANPREVIEW), 1u);
  EXPECT_TRUE(d.previewOpen());
  EXPECT_TRUE(d.isEnabled());
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->mode, 0);
  EXPECT_EQ(preview->windowTitle(), "Preview : Reading frame");
  ASSERT_NE(preview->canvas(), nullptr);
  // The scripted scan is 300 wide and the preview opens at the factor 0.5, which gives 150.
  EXPECT_EQ(preview->canvas()->workingWidth(), 150) << "half the scan's width";
  ASSERT_NE(d.previewBits(), nullptr);
  EXPECT_EQ(std::memcmp(d.previewBits(), dib_.data(), dib_.size()), 0);
  // The canvas reports to the main dialog itself, so the messages about a dragged frame reach the
  // settings.
  EXPECT_EQ(preview->canvas()->notifyWindow, d.hwnd());
  // The close button asks, the main dialog closes and frees the block.
  QTest::mouseClick(FindControl(preview, 1182), Qt::LeftButton);
  Deliver();
  EXPECT_FALSE(d.previewOpen());
  EXPECT_EQ(d.previewDialog(), nullptr);
  EXPECT_EQ(d.previewBits(), nullptr);
  EXPECT_EQ(w32test::GlobalLiveCount(), opened_);
  // The window is already gone, so a second close request is answered with 0 and frees nothing
  // again.
  EXPECT_EQ(SendDialog(UM_CLOSEPREVIEW), 0) << "nothing open";
}

TEST_F(MainPreviewTest, PreviewPressedAgainWhileItsScanRunsDoesNothing) {
  WriteRoot(1, 0);
  TZorbelDlgClient& d = Open();
  bool disabled = false;
  // The handler plays the bridge while the main dialog waits for its answer, which is the only
  // moment when the second press can be tried.
  OnRequest(E2D_SCANPREVIEW, [&](WPARAM) {
    disabled = !d.isEnabled();
    Command(1153);  // pressed again while the bridge works
    Write(kPreviewDataFile, dib_);
    Write(FilesOf(E2D_SCANPREVIEW).output,
          PreviewOutputText(0, static_cast<std::uint32_t>(dib_.size()), UiFile(kPreviewDataFile), ScanFrame{}));
    // Written last, once the picture and the answer are both in place.
    Write(FilesOf(E2D_SCANPREVIEW).done, "");
  });
  Command(1153);
  Deliver();
  EXPECT_TRUE(disabled) << "the dialog waits for the preview scan";
  EXPECT_EQ(Requests(E2D_SCANPREVIEW), 1u);
  EXPECT_TRUE(d.previewOpen());
  EXPECT_TRUE(d.isEnabled());
}

TEST_F(MainPreviewTest, ASecondPreviewReusesTheWindowAndFreesTheFirstBlock) {
  WriteRoot(1, 0);
  TZorbelDlgClient& d = Open();
  TPrevDlg2* preview = OpenPreview();
  ASSERT_NE(preview, nullptr);
  // Counted with one preview open. The same number after the second scan means that one block came
  // and one went.
  const std::size_t open = w32test::GlobalLiveCount();
  ScriptPreview({});
  Command(1153);
  Deliver();
  EXPECT_EQ(d.previewDialog(), preview);
  EXPECT_NE(d.previewImage(), 0u);
  EXPECT_EQ(w32test::GlobalLiveCount(), open) << "the first block went with the new one's arrival";
  EXPECT_EQ(Requests(E2D_SCANPREVIEW), 2u);
  EXPECT_TRUE(preview->isEnabled());
  EXPECT_NE(preview->canvas(), nullptr);
  // A repeated preview that fails closes the window, and its block goes.
  ScriptPreview({}, 1);
  Command(1153);
  Deliver();
  EXPECT_FALSE(d.previewOpen());
  EXPECT_EQ(w32test::GlobalLiveCount(), opened_);
  EXPECT_TRUE(d.isEnabled());
}

TEST_F(MainPreviewTest, ABlockThatIsNoPictureNeverReachesTheCanvas) {
  WriteRoot(1, 0);
  TZorbelDlgClient& d = Open();
  const std::size_t opened = w32test::GlobalLiveCount();
  // Only a copy is damaged, so dib_ stays valid. The width 300 becomes 0x7F7F, that is 32639, far
  // more than the data holds.
  std::string damaged = dib_;
  damaged[4] = 0x7F;  // a width far beyond the block
  damaged[5] = 0x7F;
  // The scan itself reports success here, so it is the check of the picture that keeps the window
  // from opening.
  ScriptPreview({}, 0, &damaged);
  Command(1153);
  Deliver();
  EXPECT_FALSE(d.previewOpen());
  EXPECT_EQ(d.previewDialog(), nullptr);
  EXPECT_TRUE(d.isEnabled());
  EXPECT_EQ(w32test::GlobalLiveCount(), opened);
  // A failed scan leaves it as it was.
  ScriptPreview({}, 1);
  Command(1153);
  Deliver();
  EXPECT_FALSE(d.previewOpen());
  EXPECT_TRUE(d.isEnabled());
}

TEST_F(MainPreviewTest, RefreshCodesReachThePreviewAsTheirMessages) {
  WriteRoot(1, 0);
  Open();
  ASSERT_NE(OpenPreview(), nullptr);
  struct Case {
    int code;
    std::vector<UINT> expected;
  };
  // Codes 1 and 4 report a changed reading frame, 2, 3 and 6 redraw the view and 0 sends nothing.
  // The other values tried, a negative one among them, redraw the area.
  const Case cases[] = {
      {0, {}},
      {1, {UM_PV_READRECTCHANGED}},
      {2, {UM_PV_REDRAWVIEW}},
      {3, {UM_PV_REDRAWVIEW}},
      {4, {UM_PV_READRECTCHANGED}},
      {5, {UM_PV_REDRAWAREA}},
      {6, {UM_PV_REDRAWVIEW}},
      {7, {UM_PV_REDRAWAREA}},
      {-3, {UM_PV_REDRAWAREA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    spied_.clear();
    // The code -3 travels as a large unsigned value, and the dialog still has to treat it like the
    // other codes without a case of their own.
    SendDialog(UM_REFRESHPREVIEW, static_cast<WPARAM>(c.code));
    Deliver();
    EXPECT_EQ(SpiedCodes(), c.expected);
  }
}

TEST_F(MainPreviewTest, TheRedrawDisablesScanPreviewAndCloseAndTheirLetters) {
  WriteRoot(1, 0);
  TZorbelDlgClient& d = Open();
  ASSERT_NE(OpenPreview(), nullptr);
  SendDialog(UM_DISABLECTRLS);
  for (int id : {1154, 1153, 1066, 1011}) EXPECT_FALSE(Control(id)->isEnabled()) << id;
  EXPECT_TRUE(Control(1071)->isEnabled());
  char letters[64] = {};
  LoadResourceString(module_, 5100, letters, sizeof letters);
  // The letters are read by position, up to index 13, so the string needs at least 14 characters.
  ASSERT_GE(std::strlen(letters), 14u);
  // The keyboard is a second way to the same commands, so disabling the buttons is not enough. The
  // counts below show no scan, no second preview and no request to close.
  for (int position : {7, 8, 13}) d.DispatchMnemonic(letters[position]);
  Deliver();
  EXPECT_EQ(Requests(E2D_SCAN), 0u);
  EXPECT_EQ(Requests(E2D_SCANPREVIEW), 1u);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 0u);
  EXPECT_TRUE(d.previewOpen());
  SendDialog(UM_ENABLECTRLS);
  for (int id : {1154, 1153, 1066}) EXPECT_TRUE(Control(id)->isEnabled()) << id;
  // Afterwards the Scan letter scans again, and the preview waits meanwhile.
  bool previewEnabled = true;
  // Runs while the scan is under way and notes whether the preview is enabled then; afterwards it
  // has to be enabled again.
  OnRequest(E2D_SCAN, [&](WPARAM) {
    previewEnabled = d.previewDialog()->isEnabled();
    Write(FilesOf(E2D_SCAN).output, OutputText(0));
    Write(FilesOf(E2D_SCAN).done, "");
  });
  d.DispatchMnemonic(letters[7]);
  Deliver();
  EXPECT_EQ(Requests(E2D_SCAN), 1u);
  EXPECT_FALSE(previewEnabled);
  EXPECT_TRUE(d.previewDialog()->isEnabled());
}

TEST_F(MainPreviewTest, TheTurnedPreviewSelectsItsDirection) {
  WriteRoot(1, 0);
  TZorbelDlgClient& d = Open();
  ASSERT_NE(OpenPreview(), nullptr);
  // Pairs an orientation flag with the value of the Direction setting. The values do not follow
  // the angle: 270 degrees is 2 and 180 degrees is 3.
  const int expected[][2] = {{kTurn270, 2}, {kTurn90, 1}, {kTurn180, 3}, {kTurn0, 0}};
  for (const auto& [flag, value] : expected) {
    SCOPED_TRACE(flag);
    // Set by hand before the message, as the preview does when its rotate button is pressed.
    context_->preview.orientation = flag;
    EXPECT_EQ(SendDialog(UM_PREVIEWROTATED, static_cast<WPARAM>(flag)), 1);
    const ListSetting& direction = context_->model.Direction;
    EXPECT_EQ(CurrentValue(direction), value);
    EXPECT_EQ(ControlAs<QComboBox>(1137)->currentText().toStdString(),
              *direction.items[direction.current].caption);
  }
  (void)d;
}

TEST_F(MainPreviewTest, AnAreaChangeOnTheOtherPageAndAFrameChangeGoToTheImageArea) {
  WriteRoot(1, 0, "Detail");
  TZorbelDlgClient& d = Open();
  ASSERT_EQ(d.Layout(), kDetailLayout);
  // The tab is looked up by its kind, so the test does not depend on the order of the tabs.
  int other = -1;
  for (int t = 0; t < 5; ++t)
    if (d.tabKind(t) == kOtherPage) other = t;
  ASSERT_GE(other, 0);
  d.EvTabChange(other);
  PreviewParams& p = context_->preview;
  SettingsModel& m = context_->model;
  p.frameX = 1.0f;
  p.frameY = 0.5f;
  p.frameWidth = 4.0f;
  p.frameLength = 5.25f;
  EXPECT_EQ(SendDialog(UM_PREVIEWAREACHANGED_SECTIONDONE), 1);
  // The frame's values arrive as text with two decimals, 5.25 as "5.25" and 0.5 as "0.50",
  // although the page shown is not the image area's.
  EXPECT_STREQ(m.XoffsetIMG.working, "1.00");
  EXPECT_STREQ(m.YoffsetIMG.working, "0.50");
  EXPECT_STREQ(m.WidthIMG.working, "4.00");
  EXPECT_STREQ(m.LengthIMG.working, "5.25");
  EXPECT_EQ(m.XoffsetIMG.unit, 0);
  // A frame change: the user-defined size, then the same.
  ASSERT_NE(m.DocumentSize.current, 0);
  p.frameX = 2.0f;
  EXPECT_EQ(SendDialog(UM_PREVIEWFRAMECHANGED_DRAGGED), 1);
  EXPECT_EQ(m.DocumentSize.current, 0);
  EXPECT_EQ(ControlAs<QComboBox>(1138)->currentText().toStdString(), *m.DocumentSize.items[0].caption);
  EXPECT_STREQ(m.XoffsetIMG.working, "2.00");
}

TEST_F(MainPreviewTest, ThePageShownChoosesWhatThePreviewEdits) {
  WriteRoot(1, 0, "Detail");
  TZorbelDlgClient& d = Open();
  ASSERT_EQ(d.Layout(), kDetailLayout);
  // Turns the dialog's table round, from page kind to tab; -1 marks a kind without a tab and is
  // ruled out for the three kinds used.
  int tabOf[5] = {-1, -1, -1, -1, -1};
  for (int t = 0; t < 5; ++t)
    if (d.tabKind(t) >= 0 && d.tabKind(t) < 5) tabOf[d.tabKind(t)] = t;
  ASSERT_GE(tabOf[kSectionPage], 0);
  ASSERT_GE(tabOf[kEndorserPage], 0);
  ASSERT_GE(tabOf[kOtherPage], 0);
  // Chosen before the preview opens, so it also tests the mode the window starts with, here 1 for
  // the image areas.
  d.EvTabChange(tabOf[kSectionPage]);
  TPrevDlg2* preview = OpenPreview();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->mode, 1);
  EXPECT_EQ(preview->windowTitle(), "Preview : Image areas");
  // Each tab tells the preview what it edits now.
  struct Case {
    int kind;
    UINT message;
    const char* caption;
  };
  for (const Case& c : {Case{kEndorserPage, UM_PV_STAMPCHANGED, "Preview : Endorser stamps"},
                        Case{kOtherPage, UM_PV_READRECTCHANGED, "Preview : Reading frame"},
                        Case{kSectionPage, UM_PV_AREACHANGED, "Preview : Image areas"}}) {
    SCOPED_TRACE(c.caption);
    spied_.clear();
    // The window is open now, so the choice of a tab has to reach it as a message and change its
    // caption.
    d.EvTabChange(tabOf[c.kind]);
    // The tab's notice; a page's own binding may tell its values the same way
    // (the endorser page its colour and kind).
    const std::vector<UINT> codes = SpiedCodes();
    EXPECT_FALSE(codes.empty());
    for (UINT code : codes) EXPECT_EQ(code, c.message);
    EXPECT_EQ(preview->windowTitle(), c.caption);
  }
  // Back to Easy: the reading frame.
  spied_.clear();
  d.ToggleLayout();
  ASSERT_EQ(d.Layout(), kEasyLayout);
  // Leaving Detail sends exactly one message, and it returns the preview to the reading frame
  // whatever tab was shown.
  EXPECT_EQ(SpiedCodes(), std::vector<UINT>{UM_PV_READRECTCHANGED});
  EXPECT_EQ(preview->mode, 0);
  // A repeated preview on the endorser page opens it on the stamps.
  d.ToggleLayout();
  // The repeated scan keeps the same window but takes its mode from the page now shown, so both
  // the window and its new canvas are in mode 2.
  d.EvTabChange(tabOf[kEndorserPage]);
  ScriptPreview({});
  Command(1153);
  Deliver();
  EXPECT_EQ(d.previewDialog(), preview);
  EXPECT_EQ(preview->mode, 2);
  EXPECT_EQ(preview->canvas()->mode, 2);
}

TEST_F(MainPreviewTest, TheDetectedFrameIsTakenInHundredthsOfItsUnit) {
  struct Case {
    std::int32_t whole;
    // A count of hundredths, not decimal digits: 25 and 4 mean 25.04, while 25 and 40 mean 25.40.
    // The sign of the whole part covers both, so -2 and 50 give -2.5.
    std::uint32_t hundredths, unit;
    float inches;
  };
  const Case cases[] = {
      {25, 40, 1, 1.0f},           // 25.40 mm
      {25, 4, 1, 25.04f / 25.4f},  // 25.04 mm
      {210, 0, 1, 210.0f / 25.4f},
      {8, 50, 0, 8.5f},            // inches
      {850, 0, 2, 8.5f},           // pixels at 100 dpi
      {-2, 50, 0, -2.5f},          // the whole part's sign
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TZorbelDlgClient::FrameInches(c.whole, c.hundredths, c.unit), c.inches, 1e-5)
        << c.whole << "." << c.hundredths << " unit " << c.unit;

  // Through the command with a size the scanner detects.
  WriteRoot(1, 0);
  // Written before Open, because the dialog takes the size from the mode file as it starts.
  SetModeValue(0, "DocumentSize", "90");
  TZorbelDlgClient& d = Open();
  SettingsModel& m = context_->model;
  ASSERT_EQ(CurrentValue(m.DocumentSize), 90);
  const QString detection = ControlAs<QComboBox>(1138)->currentText();
  // In millimetres the frame is 25.40, 12.70, 210.00 and 297.00, which makes 1.00, 0.50, 8.27 and
  // 11.69 inches for the two offsets, the width and the length.
  ASSERT_NE(OpenPreview(ScanFrame{90, 1, 25, 40, 12, 70, 210, 0, 297, 0}), nullptr);
  const PreviewParams& p = context_->preview;
  // The image area took the frame ("%2.2f" of its inches, then fitted into
  // the scanner's limits), and the preview shows the area.
  EXPECT_STREQ(m.XoffsetIMG.working, "1.00");
  EXPECT_STREQ(m.YoffsetIMG.working, "0.50");
  EXPECT_STREQ(m.LengthIMG.working, "11.69");
  // Only an upper bound, since the scanner's limits may narrow the width after the frame is taken
  // over.
  EXPECT_LE(std::atof(m.WidthIMG.working), 8.27);
  EXPECT_NEAR(p.frameX, 1.0f, 1e-5);
  EXPECT_NEAR(p.frameY, 0.5f, 1e-5);
  EXPECT_NEAR(p.frameLength, 11.69f, 1e-5);
  // A frame dragged by hand selects the user-defined size; a detected one has to leave the
  // detection entry current, so that the next scan detects again.
  EXPECT_EQ(CurrentValue(m.DocumentSize), 90) << "the detection entry again";
  EXPECT_EQ(ControlAs<QComboBox>(1138)->currentText(), detection);
  (void)d;
}

TEST_F(MainPreviewTest, SettingsChangesWhileThePreviewIsOpenTurnAndFitIt) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  ASSERT_NE(OpenPreview(), nullptr);
  // A new direction: the preview is turned to its orientation.
  auto* direction = ControlAs<QComboBox>(1137);
  const int at = direction->findText("180 degrees");
  ASSERT_GE(at, 0);
  direction->setCurrentIndex(at);
  // Raised by hand because setting the index alone does not count as a choice by the user.
  emit direction->activated(at);
  Deliver();
  ASSERT_FALSE(spied_.empty());
  // Only the last message is fixed, since others may come before it. It carries the orientation
  // the new direction led to.
  EXPECT_EQ(spied_.back(), (std::pair<UINT, WPARAM>{UM_PV_ROTATE, static_cast<WPARAM>(context_->preview.orientation)}));
  EXPECT_EQ(context_->preview.orientation, kTurn180);
  // A change of set: turned and fitted to the zoom again.
  spied_.clear();
  d.SelectSetButton(1);
  Deliver();
  const std::vector<UINT> codes = SpiedCodes();
  // A change of set may send several messages, so the test asks only that the zoom and the turn
  // are among them, in whatever order.
  EXPECT_NE(std::find(codes.begin(), codes.end(), UM_PV_ZOOM), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), UM_PV_ROTATE), codes.end());
}

}  // namespace
}  // namespace shelltest
