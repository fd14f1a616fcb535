// The preview canvas in-process on the offscreen platform: its image chain
// and boxes from fixture blocks, its paint as grabbed, its failures, its
// runs overtaken inside the engine's pump (a scripted pump, the platform's
// frozen clock), zoom, scroll and turns. The pictures themselves are checked
// against the independent model by preview_canvas_reference.
#include "canvas_fixture.h"
#include "preview_fixture.h"

#include "preview/filter_chain.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include <functional>
#include <set>
#include <string>

namespace {

using ptest::MakeDib;
using ptest::Pixel;

// A pump that counts its calls and runs the test's action at the chosen one.
class ScriptedPump : public PumpPort {
 public:
  // The count goes up before the comparison, so a test that sets at to 3 acts inside the third
  // pump. Runs started by the action pump through here too and only move the count further past
  // at, so the action cannot start itself again.
  void Pump() override {
    if (++calls == at && action) action();
  }
  int calls = 0;
  // The call, counted from 1, at which the action runs. With 0 it never runs, as calls is at least
  // 1 when the two are compared.
  int at = 0;
  std::function<void()> action;
};

std::uint32_t Mid(int, int) { return 0x808080; }
// A grey that changes with both coordinates, so a shifted or turned picture shows: (10, 5) gives
// 35, that is 0x232323. It starts again from black after 255.
std::uint32_t Ramp(int x, int y) { return static_cast<std::uint32_t>((x * 3 + y) % 256) * 0x010101; }
// Patches of 9 by 7 pixels. The index grows by one from patch to patch in either direction, so
// neighbours differ: (20, 15) lies in column 2 and row 2, which picks entry 4, 0x10E0E0.
std::uint32_t Colours(int x, int y) {
  static const std::uint32_t c[] = {0xFF0000, 0x00C000, 0x2040FF, 0xFFFF00, 0x10E0E0, 0xC000C0, 0x804020, 0xF0F0F0};
  return c[(x / 9 + y / 7) % 8];
}

class Canvas : public ptest::PreviewTest {
 protected:
  // The message box log is shared by the process, so it is emptied here. The pump is set before a
  // test makes its canvas, so the runs of the setup are counted as well; tests that script a call
  // set the count back to 0 first.
  void SetUp() override {
    PreviewTest::SetUp();
    w32test::ClearMessageBoxLog();
    rig_ = std::make_unique<ctest::Rig>();
    rig_->engine.pump = &pump_;
  }
  // The rig goes first, so no canvas outlives the block it was made from. The real clock comes
  // back here and not in the tests, because a failed ASSERT leaves a test before its last lines.
  void TearDown() override {
    rig_.reset();
    for (void* d : blocks_) TDIBfuncs::FreeDib(d);
    w32test::UseRealClock();
    PreviewTest::TearDown();
  }
  // Takes over the block: TearDown frees it, also when an ASSERT ends the test early. A test must
  // not free a kept block itself.
  void* Keep(void* d) {
    blocks_.push_back(d);
    return d;
  }
  PreviewParams& Params() { return rig_->context->preview; }
  // The pixels of a block as a picture (24 bits, or 8 bits of grey).
  static QRgb At(const void* d, int x, int y) {
    // A 24-bit value needs only the opaque alpha to compare with a QRgb. An 8-bit value is taken
    // as the grey level itself and repeated in the three channels, without a look at the block's
    // colour table.
    const std::uint32_t v = Pixel(d, x, y);
    return ptest::Bits(d) == 24 ? 0xFF000000u | v : qRgb(static_cast<int>(v), static_cast<int>(v), static_cast<int>(v));
  }

  std::unique_ptr<ctest::Rig> rig_;
  ScriptedPump pump_;
  std::vector<void*> blocks_;
};

TEST_F(Canvas, SetupBuildsTheChainAtHalfSizeAndTracesItsSteps) {
  std::vector<std::string> texts;
  void* preview = Keep(MakeDib(1000, 1400, 24, Ramp));
  // The hook runs before the setup, which is why even the setup's first message reaches the list.
  TPrevCoWin& c = rig_->Make(preview, 0, [&](TPrevCoWin& canvas) {
    canvas.trace = [&](const char* t) { texts.emplace_back(t); };
  });
  // Two halvings follow each other: 1000 x 1400 becomes a working image of 500 x 700, and the
  // starting zoom of 0.5 makes a view of 250 x 350 from that.
  EXPECT_EQ(ptest::Width(c.workingImage()), 500);
  EXPECT_EQ(ptest::Height(c.workingImage()), 700);
  EXPECT_EQ(ptest::Bits(c.workingImage()), 24);
  EXPECT_EQ(ptest::Width(c.viewImage()), 250);
  EXPECT_EQ(ptest::Height(c.viewImage()), 350);
  ASSERT_NE(c.filteredView(), nullptr);
  EXPECT_EQ(ptest::Bits(c.filteredView()), 8) << "grey";
  EXPECT_EQ(c.viewPicture().size(), QSize(250, 350));
  EXPECT_FALSE(c.noSectionFallback());
  std::vector<std::string> setup;
  // Only messages that begin with the prefix are compared; rfind from position 0 can match nowhere
  // but at the start. Other traces may come in between without breaking the expected order.
  for (const std::string& t : texts)
    if (t.rfind("(PVW)", 0) == 0) setup.push_back(t);
  const std::vector<std::string> want = {"(PVW) start SetupWindow",
                                         "(PVW) Converted 24colors",
                                         "(PVW) Get size (w = 1000, h = 1400, bits = 24)",
                                         "(PVW) Resized",
                                         "(PVW) DIB Class created.",
                                         "(PVW) Free work buffer.",
                                         "(PVW) get read rect information",
                                         "(PVW) get area rect information",
                                         "(PVW) get stamp rect information",
                                         "(PVW) Created viewing image.",
                                         "(PVW) resize window.",
                                         "(PVW) set reading limit",
                                         "(PVW) end SetupWindow"};
  EXPECT_EQ(setup, want);
  // Fitted below the tool row: x 1, y = top offset - the dialog's top.
  EXPECT_GE(rig_->dialog->resized, 1) << "UM_PV_RESIZED before every fit";
  EXPECT_EQ(c.geometry(), QRect(1, ctest::kToolRow, 640 - 2, 760 - 1 - ctest::kToolRow));
  EXPECT_EQ(rig_->engine.pumpHold, 0);
  // At 50 pixels an inch 216 mm are 425.2 pixels, halved 212.6 and cut to 212; 356 mm are 700.8,
  // halved 350.4 and cut to 350. The view is 250 wide, so the right limit falls inside the
  // picture.
  EXPECT_EQ(c.readingLimit(), (TRect{0, 0, 212, 350})) << "216 x 356 mm at 0.5";
}

TEST_F(Canvas, TheFrameIsDrawnWhereItLiesAndFlashesOnItsOutlineOnly) {
  Params().frameX = 1, Params().frameY = 2, Params().frameWidth = 3, Params().frameLength = 4;
  void* preview = Keep(MakeDib(1000, 1400, 24, Mid));
  TPrevCoWin& c = rig_->Make(preview);
  c.DirectResize(1.0f);
  // Frame values are inches, and zoom 1 shows 50 pixels an inch: left 1 * 50, top 2 * 50, right (1
  // + 3) * 50, bottom (2 + 4) * 50.
  EXPECT_EQ(c.frameBox().rect, (TRect{50, 100, 200, 300}));
  EXPECT_EQ(c.frameBox().state, TPrevCoWin::kPlaced);
  EXPECT_EQ(ptest::Width(c.viewImage()), 500);
  EXPECT_EQ(rig_->engine.pumpHold, 0);
  const QImage shot = rig_->Grab();
  // The grab must cover the box and the probes just outside it, the farthest being column 201 and
  // row 301; otherwise the pixel reads below would leave the image.
  ASSERT_GE(shot.width(), 210);
  ASSERT_GE(shot.height(), 310);
  const QRgb grey = qRgb(128, 128, 128);
  std::set<QRgb> outline;
  for (const QPoint& q : ctest::Outline({50, 100, 200, 300})) outline.insert(shot.pixel(q));
  EXPECT_EQ(outline, (std::set<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)})) << "white under a dash-dot black";
  // Points one pixel to either side of the left and top edges, one pixel beyond the right and
  // bottom edges, and one far away: the line is a single pixel wide and nothing around it is
  // touched.
  for (QPoint q : {QPoint(49, 150), QPoint(51, 150), QPoint(120, 99), QPoint(120, 101), QPoint(201, 200),
                   QPoint(120, 301), QPoint(10, 10)})
    EXPECT_EQ(shot.pixel(q), grey) << q.x() << "," << q.y();
  EXPECT_TRUE(c.timerRunning()) << "the first paint of the frame starts the flash";
  // The flash: the other phase differs exactly on the outline, and the next
  // step restores the picture.
  c.FlashStep();
  const QImage flashed = rig_->Grab();
  std::set<std::pair<int, int>> differing, want;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixel(x, y) != flashed.pixel(x, y)) differing.insert({x, y});
  for (const QPoint& q : ctest::Outline({50, 100, 200, 300})) want.insert({q.x(), q.y()});
  // Comparing whole sets checks both directions: a pixel changed off the outline fails, and so
  // does an outline pixel that kept its colour.
  EXPECT_EQ(differing, want);
  c.FlashStep();
  EXPECT_EQ(rig_->Grab(), shot);
}

TEST_F(Canvas, AScreenOf256ColoursShowsTheViewThroughBitmap132) {
  Params().composition = 5;  // colour
  void* preview = Keep(MakeDib(300, 200, 24, Colours));
  // The depth is replaced before the setup, so the first view picture is already made for an 8-bit
  // screen.
  TPrevCoWin& c = rig_->Make(preview, 0, [](TPrevCoWin& canvas) { canvas.screenDepth = [] { return 8; }; });
  const QImage bitmap(QStringLiteral(":/qor_ui/bitmap/132.bmp"));
  const QList<QRgb> table = bitmap.colorTable();
  ASSERT_EQ(table.size(), 256);
  const std::set<QRgb> colours(table.begin(), table.end());
  const QImage shot = rig_->Grab();
  std::set<QRgb> seen;
  // Row and column 0 are left out, since a frame without a size still marks the point 0, 0. The
  // upper bounds are those of the view: 300 x 200 halved twice is 75 x 50.
  for (int y = 1; y < 50; ++y)
    for (int x = 1; x < 75; ++x) {
      ASSERT_TRUE(colours.count(shot.pixel(x, y) | 0xFF000000u)) << x << "," << y;
      seen.insert(shot.pixel(x, y));
    }
  // The check against the table alone would also pass for a picture of one single colour, so
  // several different ones are required.
  EXPECT_GE(seen.size(), 4u) << "the patches keep colours of their own";
  EXPECT_EQ(c.viewPicture().size(), QSize(75, 50));
}

TEST_F(Canvas, FailuresGiveThePartsResultsWithoutACrash) {
  // What one failing setup must leave behind. The view flag stands for the view image and the
  // filtered view together, and phase4 says whether the setup reports the failure in a message
  // box.
  struct Case {
    const char* name;
    std::function<void*()> block;
    // Runs inside Make, after the block was made, so an allocation failure armed here hits the
    // canvas and not the test's own block. It may be null.
    std::function<void(TPrevCoWin&)> before;
    bool working, view, fallback;
    bool phase4;
  };
  // The header announces 1000 x 1400 pixels of 24 bits, 3000 bytes a row, but the block ends after
  // 400 bytes.
  std::vector<std::uint8_t> damaged = ptest::HeaderBytes({40, 1000, 1400, 1, 24, 0, 0});
  damaged.resize(400);
  // The last case gets a working image but no view: 2 x 2 is halved to 1 x 1, and zoom 0.5 leaves
  // no whole pixel of that. The refused section takes 64 x 48 to 32 x 24 and then 16 x 12 by the
  // other way.
  const std::vector<Case> cases = {
      {"the 24-bit copy fails", [] { return MakeDib(40, 30, 8, [](int x, int) { return std::uint32_t(x); }); },
       [](TPrevCoWin&) { w32test::FailNthGlobalAlloc(1); }, false, false, false, false},
      {"the view section is refused", [] { return MakeDib(64, 48, 24, Ramp); },
       [](TPrevCoWin& c) { c.viewSectionFails = [] { return true; }; }, true, true, true, false},
      {"a damaged block", [&] { return ptest::RawBlock(damaged); }, nullptr, false, false, false, false},
      {"no view image", [] { return MakeDib(2, 2, 24, Ramp); }, nullptr, true, false, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    w32test::ClearMessageBoxLog();
    void* preview = Keep(k.block());
    TPrevCoWin& c = rig_->Make(preview, 1, k.before);
    // Disarmed right after the setup, so that the painting and turning below do not meet a failure
    // meant for it.
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(c.workingImage() != nullptr, k.working);
    EXPECT_EQ(c.viewImage() != nullptr, k.view);
    EXPECT_EQ(c.filteredView() != nullptr, k.view);
    EXPECT_EQ(c.noSectionFallback(), k.fallback);
    if (k.fallback) {
      EXPECT_EQ(ptest::Width(c.workingImage()), 32);
      EXPECT_EQ(ptest::Width(c.viewImage()), 16);
    }
    const std::vector<w32test::MessageBoxRecord> boxes = w32test::MessageBoxLog();
    if (k.phase4) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Faital in Phase 4.");
      EXPECT_EQ(boxes[0].caption, "Error") << "no caption given: the platform's own";
      EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK));
    } else {
      // The streamed text is evaluated only when the expectation fails, that is when the list has
      // an entry, so boxes[0] is not read from an empty list.
      EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    }
    // Painting, turning and zooming what there is never fails.
    const QImage shot = rig_->Grab();
    EXPECT_FALSE(shot.isNull());
    c.Rotate(kTurn90);
    c.DirectResize(1.5f);
    c.RedrawView();
    c.RedrawArea();
    EXPECT_FALSE(rig_->Grab().isNull());
    // Also a run that gave up half way must have released each hold it took; a count left above 0
    // would keep the engine from pumping later on.
    EXPECT_EQ(rig_->engine.pumpHold, 0);
  }
}

TEST_F(Canvas, TurningMapsTheViewAndTheFrameAndTurnsBack) {
  Params().composition = 5;
  Params().frameX = 0.4f, Params().frameY = 0.2f, Params().frameWidth = 1, Params().frameLength = 0.6f;
  // 302 x 202 gives a view of 151 x 101 at zoom 1: sides that differ, so swapped ones show, and
  // odd, so a mapping that is off by one at the middle shows too.
  void* preview = Keep(MakeDib(302, 202, 24, Colours));
  TPrevCoWin& c = rig_->Make(preview, 2);
  c.DirectResize(1.0f);
  ASSERT_EQ(ptest::Width(c.filteredView()), 151);
  ASSERT_EQ(ptest::Height(c.filteredView()), 101);
  std::vector<QRgb> before;
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 151; ++x) before.push_back(At(c.filteredView(), x, y));
  const TRect frame = c.frameBox().rect;
  c.Rotate(kTurn90);
  EXPECT_EQ(c.rotationStep(), 1);
  ASSERT_EQ(ptest::Width(c.filteredView()), 101);
  ASSERT_EQ(ptest::Height(c.filteredView()), 151);
  // A quarter turn clockwise: the old row y becomes column 100 - y and the old column x becomes
  // row x. The first pixel (0, 0) lands at (100, 0), the top right corner. The saved pixels lie
  // row by row, 151 to a row.
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 151; ++x) ASSERT_EQ(At(c.filteredView(), 100 - y, x), before[y * 151 + x]) << x << "," << y;
  EXPECT_EQ(ptest::Width(c.viewImage()), 101) << "the view image turns too";
  // The geometry takes the sides of the unturned view and the step, while ReadingLimit is given
  // the turned sides, 101 x 151.
  const CanvasGeometry g{151, 101, 1.0f, 1};
  EXPECT_EQ(c.frameBox().rect, g.RotateRect2(frame));
  EXPECT_EQ(c.readingLimit(), g.ReadingLimit(216, 356, 101, 151));
  c.Rotate(3);  // no orientation flag: nothing
  EXPECT_EQ(c.rotationStep(), 1);
  c.Rotate(kTurn0);
  // Compared with the pixels saved before the first turn, so going there and back must lose
  // nothing.
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 151; ++x) ASSERT_EQ(At(c.filteredView(), x, y), before[y * 151 + x]);
  EXPECT_EQ(c.frameBox().rect, frame);
  EXPECT_EQ(rig_->engine.pumpHold, 0);
  // The orientation of the parameters is the first turn.
  Params().orientation = kTurn180;
  // No Rotate call here: the new canvas reads the orientation while it is set up.
  TPrevCoWin& turned = rig_->Make(preview);
  EXPECT_EQ(turned.rotationStep(), 2);
}

TEST_F(Canvas, ANewerViewRunWinsAlsoInTheSameTick) {
  for (bool sameTick : {true, false}) {
    SCOPED_TRACE(sameTick ? "same tick" : "later tick");
    // The clock stands still unless the test moves it. In the first pass both runs therefore see
    // tick 5000, and the tick alone cannot tell which of them is newer; in the second the newer
    // one starts 20 later.
    w32test::UseManualClock(5000, false);
    // Put back for each pass, since the action of the pass before left the inversion on.
    Params().inverseOn = 0;
    void* preview = Keep(MakeDib(120, 90, 24, Ramp));
    TPrevCoWin& c = rig_->Make(preview);
    const int invalidated = c.invalidations();
    pump_.calls = 0;
    pump_.at = 3;
    // Runs in the middle of the outer RedrawView: the setting changes and a complete second run
    // takes place before the outer one goes on with its now outdated work.
    pump_.action = [&] {
      if (!sameTick) w32test::AdvanceClock(20);
      Params().inverseOn = 1;
      c.RedrawView();
    };
    c.RedrawView();
    // The action refers to variables of this pass, while the pump lives as long as the fixture, so
    // it must not be kept beyond the pass.
    pump_.action = nullptr;
    // What the newer run makes of the view, by the same chain.
    TDIBEffects reference;
    reference.params = &Params();
    // The parameters still hold the inversion set by the action, so this chain gives the newer
    // run's result. The outer run finishes last; had it stored its image, the bytes would differ.
    void* want = RunFilterChain(reference, c.viewImage(), ChainOfImage(Params()), 1);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(ptest::Bytes(c.filteredView()), ptest::Bytes(want)) << "the newer result only";
    TDIBfuncs::FreeDib(want);
    EXPECT_EQ(c.invalidations(), invalidated + 1) << "only the newer run invalidates";
    EXPECT_EQ(rig_->engine.pumpHold, 0);
  }
}

TEST_F(Canvas, AnOvertakenAreaRedrawKeepsThePreviousImage) {
  w32test::UseManualClock(7000, false);
  PreviewSection& s = Params().sections[0];
  s.state = kRecordOn;
  s.x = 0.2f, s.y = 0.1f, s.width = 0.6f, s.length = 0.4f;
  // All four flags are needed: a section with one of them missing gets a hidden box and no image.
  s.xAvailable = s.yAvailable = s.widthAvailable = s.lengthAvailable = 1;
  s.composition = 2;
  Params().currentSection = 0;
  void* preview = Keep(MakeDib(160, 120, 24, Ramp));
  TPrevCoWin& c = rig_->Make(preview, 1);
  ASSERT_NE(c.sectionImage(0), nullptr);
  const std::vector<std::uint8_t> before = ptest::Bytes(c.sectionImage(0));
  const int invalidated = c.invalidations();
  // Changed only after the bytes were saved, so an area image stored by the overtaken run would be
  // seen as a difference.
  s.inverseOn = 1;
  pump_.calls = 0;
  pump_.at = 2;
  // A view run, not an area run, comes in between here: it is enough to make the area run under
  // way outdated.
  pump_.action = [&] { c.RedrawView(); };
  c.RedrawArea();
  pump_.action = nullptr;
  EXPECT_EQ(ptest::Bytes(c.sectionImage(0)), before) << "the overtaken run's image is dropped";
  EXPECT_EQ(c.invalidations(), invalidated + 1) << "the view run's alone";
  EXPECT_EQ(rig_->engine.pumpHold, 0);
  // The next area run builds it (the paint of mode 1 runs one).
  c.GetAreaRect();
  EXPECT_NE(ptest::Bytes(c.sectionImage(0)), before);
  // A newer area run inside an older one: the newer image stays.
  s.inverseOn = 0;
  pump_.calls = 0;
  pump_.at = 2;
  // The outer run starts without inversion and the inner one with it, so the bytes tell whose
  // image was kept.
  pump_.action = [&] {
    s.inverseOn = 1;
    c.RedrawArea();
  };
  c.RedrawArea();
  pump_.action = nullptr;
  TDIBEffects reference;
  reference.params = &Params();
  const TRect box = c.areaBox(0).rect;
  // The expected image is built by hand: the box is cut from the unfiltered view image into a
  // 24-bit block, which then goes through the section's own chain.
  void* part = reference.NewDib(box.Width(), box.Height(), 24, 100, 100);
  ASSERT_TRUE(reference.CopyArea(c.viewImage(), part, box.left, box.top, box.Width(), box.Height()));
  void* want = RunFilterChain(reference, part, ChainOfSection(s), 1);
  EXPECT_EQ(ptest::Bytes(c.sectionImage(0)), ptest::Bytes(want));
  TDIBfuncs::FreeDib(part);
  TDIBfuncs::FreeDib(want);
}

TEST_F(Canvas, ZoomKeepsTheCornerPointAndBarsHideWhenNotNeeded) {
  rig_->dialog->resize(300, 300);
  void* preview = Keep(MakeDib(826, 1168, 24, Ramp));
  TPrevCoWin& c = rig_->Make(preview);
  c.DirectResize(1.0f);
  EXPECT_FALSE(c.horizontalBar()->isHidden());
  EXPECT_FALSE(c.verticalBar()->isHidden());
  // The bars count in steps of 8 pixels: 10 steps are 80 pixels and 23 steps are 184.
  c.horizontalBar()->setValue(10);
  c.verticalBar()->setValue(23);
  ASSERT_EQ(c.scrollX(), 80);
  ASSERT_EQ(c.scrollY(), 184);
  for (float zoom : {2.0f, 1.25f, 2.25f, 1.5f}) {
    SCOPED_TRACE(zoom);
    // The image point at the client's corner, read before the zoom changes. Scroll positions are
    // multiples of 8, so it is kept only nearly: from 160 at zoom 2 the exact place at 1.25 is
    // 100, and the nearest steps are 96 and 104, which is 3.2 image pixels off.
    const float ax = c.scrollX() / c.zoom(), ay = c.scrollY() / c.zoom();
    c.DirectResize(zoom);
    EXPECT_NEAR(c.scrollX() / zoom, ax, 8.0f);
    EXPECT_NEAR(c.scrollY() / zoom, ay, 8.0f);
    EXPECT_EQ(c.scrollX() % 8, 0);
    EXPECT_EQ(rig_->engine.pumpHold, 0);
  }
  // 0.5: a view of 206 x 292 in a client 298 wide: no horizontal bar.
  c.DirectResize(0.5f);
  EXPECT_TRUE(c.horizontalBar()->isHidden());
  EXPECT_FALSE(c.verticalBar()->isHidden());
  EXPECT_EQ(c.scrollX(), 0);
  const TRect client = c.clientRect();
  EXPECT_EQ(client.Width(), 298 - c.verticalBar()->width());
  // The extra step covers the remainder of the division. With 92 rows out of sight, 92 / 8 + 1
  // gives 12 steps, or 96 pixels, enough to reach the last row.
  EXPECT_EQ(c.scrollLimitY(), (292 - client.Height()) / 8 + 1);
  rig_->dialog->resize(700, 760);
  c.Resize();
  EXPECT_TRUE(c.horizontalBar()->isHidden());
  EXPECT_TRUE(c.verticalBar()->isHidden());
  EXPECT_EQ(c.clientRect().Width(), 698);
}

TEST_F(Canvas, BoxesAreStoredBackWithTheirMessages) {
  Params().frameX = 1, Params().frameY = 2, Params().frameWidth = 3, Params().frameLength = 4;
  void* preview = Keep(MakeDib(826, 1168, 24, Mid));
  TPrevCoWin& c = rig_->Make(preview);
  c.DirectResize(1.0f);
  // With the parameters cleared, the values found after the store can only come from the box the
  // canvas holds.
  Params().frameX = Params().frameY = Params().frameWidth = Params().frameLength = 0;
  ctest::Received().clear();
  // False stands for a drag still going on and true for its end; both write the frame back, but
  // each sends its own message.
  c.StoreFrame(false);
  c.StoreFrame(true);
  EXPECT_FLOAT_EQ(Params().frameX, 1);
  EXPECT_FLOAT_EQ(Params().frameY, 2);
  EXPECT_FLOAT_EQ(Params().frameWidth, 3);
  EXPECT_FLOAT_EQ(Params().frameLength, 4);
  Params().currentSection = 2;
  // Left and right are swapped, as after a drag to the left. The store puts them in order: x is 25
  // / 50 = 0.5, and the length is (150 - 50) / 50 = 2.
  c.areaBox(2).rect = {100, 50, 25, 150};
  c.StoreArea(false);
  EXPECT_FLOAT_EQ(Params().sections[2].x, 0.5f);
  EXPECT_FLOAT_EQ(Params().sections[2].length, 2);
  EXPECT_EQ(Params().sections[2].state, kRecordAbsent) << "only the final store places it";
  c.StoreArea(true);
  EXPECT_EQ(Params().sections[2].state, kRecordOn);
  Params().currentEndorser = 1;
  c.stampBox(1).rect = {75, 100, 140, 120};
  c.StoreStamp(true);
  EXPECT_FLOAT_EQ(Params().endorsers[1].x, 1.5f);
  EXPECT_FLOAT_EQ(Params().endorsers[1].y, 2);
  EXPECT_EQ(Params().endorsers[1].state, kRecordOn);
  // The whole list is compared, so the order counts and an additional message fails the test too.
  EXPECT_EQ(ctest::Received(),
            (std::vector<UINT>{UM_PREVIEWFRAMECHANGED_DRAGGED, UM_PREVIEWFRAMECHANGED_DONE,
                               UM_PREVIEWAREACHANGED_SECTIONDRAGGED, UM_PREVIEWAREACHANGED_SECTIONDONE,
                               UM_PREVIEWAREACHANGED_STAMPDONE}));
}

TEST_F(Canvas, AreasAndStampsAreOutlinedAndTheRubberBandErasesItself) {
  PreviewSection& s = Params().sections[1];
  s.state = kRecordOn;
  s.x = 0.5f, s.y = 0.5f, s.width = 1, s.length = 0.8f;
  s.xAvailable = s.yAvailable = s.widthAvailable = s.lengthAvailable = 1;
  s.composition = 0;
  s.thresholdEnabled = 1;
  Params().sections[3] = {};
  Params().sections[3].state = kRecordOn;
  Params().sections[3].x = 2;
  Params().sections[3].width = 0.5f;
  Params().sections[3].length = 0.5f;
  Params().sections[3].xAvailable = 1;  // not all four: hidden
  Params().currentSection = 1;
  void* preview = Keep(MakeDib(600, 500, 24, Ramp));
  TPrevCoWin& c = rig_->Make(preview, 1);
  c.DirectResize(1.0f);
  // At 50 pixels an inch: left and top 0.5 * 50 = 25, right (0.5 + 1) * 50 = 75, bottom (0.5 +
  // 0.8) * 50 = 65.
  EXPECT_EQ(c.areaBox(1).rect, (TRect{25, 25, 75, 65}));
  EXPECT_EQ(c.areaBox(3).state, TPrevCoWin::kHidden);
  QImage shot = rig_->Grab();
  for (const QPoint& q : ctest::Outline({25, 25, 75, 65})) ASSERT_EQ(shot.pixel(q), qRgb(255, 0, 0));
  for (int y = 26; y < 65; ++y)
    for (int x = 26; x < 75; ++x)
      ASSERT_TRUE(shot.pixel(x, y) == qRgb(0, 0, 0) || shot.pixel(x, y) == qRgb(255, 255, 255))
          << "the area in black and white, " << x << "," << y;
  EXPECT_NE(shot.pixel(80, 40), qRgb(0, 0, 0)) << "the view outside in grey";
  // The rubber band (client coordinates) inverts its dashes; twice erases.
  c.Box2({100, 100, 180, 160});
  const QImage banded = rig_->Grab();
  // The band flips the colour bits and leaves the alpha alone. Flipping the same dashes again
  // gives the old pixels back, so nothing has to be saved for erasing; the second call must get
  // exactly the same box.
  EXPECT_EQ(banded.pixel(100, 100), shot.pixel(100, 100) ^ 0x00FFFFFFu);
  EXPECT_EQ(banded.pixel(120, 130), shot.pixel(120, 130));
  c.Box2({100, 100, 180, 160});
  EXPECT_EQ(rig_->Grab(), shot);

  // Stamps: the counter's box is "888888" wide, outlined in red for the
  // current entry, green for another.
  auto stamp = [&](int i, int kind, const char* text, float x, float y) -> PreviewEndorser& {
    PreviewEndorser& e = Params().endorsers[i];
    e.state = kRecordOn;
    e.kind = kind;
    e.text = std::make_unique<std::string>(text);
    e.fontSize = 12;
    e.x = x, e.y = y;
    e.xAvailable = e.yAvailable = 1;
    return e;
  };
  stamp(0, kImprintCounter, "15", 1, 1).blue = 255;
  stamp(2, kImprintString, "PAID", 2, 3);
  Params().endorsers[4].state = kRecordOn;  // no position: hidden
  Params().currentEndorser = 0;
  c.mode = 2;
  // The boxes are worked out anew from the parameters, so this comes after the entries, the
  // current one and the mode are set.
  c.GetStampRect();
  const TRect counter = c.stampBox(0).rect;
  EXPECT_EQ(counter.left, 50);
  EXPECT_EQ(counter.top, 50);
  EXPECT_EQ(c.stampBox(4).state, TPrevCoWin::kHidden);
  shot = rig_->Grab();
  EXPECT_EQ(shot.pixel(counter.left, counter.top), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(c.stampBox(2).rect.left, c.stampBox(2).rect.bottom), qRgb(0, 255, 0));
}

// The program's pump: a message posted to one of the program's windows and
// a call posted to Qt's loop both run within one pump.
class Recorder : public QWidget, public WindowHost {
 public:
  // QWidget comes first in the list of bases, so it is already constructed when WindowHost is
  // handed the pointer.
  Recorder() : WindowHost(this) {}
  LRESULT HandleMessage(UINT message, WPARAM, LPARAM, bool& handled) override {
    // Each message is recorded and reported as handled, with the result 0.
    handled = true;
    seen.push_back(message);
    return 0;
  }
  std::vector<UINT> seen;
};

TEST(QtLoopPump, RunsTheLayersMessagesAndQtsPostedEvents) {
  Recorder window;
  ASSERT_TRUE(PostMessageA(window.hwnd(), UM_PV_REDRAWVIEW, 0, 0));
  bool ran = false;
  QMetaObject::invokeMethod(&window, [&] { ran = true; }, Qt::QueuedConnection);
  QtLoopPump pump;
  TDIBEffects engine;
  engine.pump = &pump;
  // Both posts are already waiting when the hold begins. A pump under the hold must run neither
  // and lose neither: after the release a single pump delivers the two.
  engine.HoldPump();
  engine.PumpMessages();
  EXPECT_TRUE(window.seen.empty()) << "held";
  EXPECT_FALSE(ran);
  engine.ReleasePump();
  engine.PumpMessages();
  EXPECT_EQ(window.seen, std::vector<UINT>{UM_PV_REDRAWVIEW});
  EXPECT_TRUE(ran);
}

}  // namespace
