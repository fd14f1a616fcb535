// The canvas's mouse and scroll-bar handlers on the offscreen platform,
// driven with QTest's mouse as a person would click and drag: one table of
// cases, each on a fresh canvas over a 1000 x 1400 block (the view 250 x 350
// at zoom 0.5, the A4 limit (0, 0, 212, 350), 25 view pixels an inch), with
// the main dialog recording the codes it receives. After every case the
// engine's pump is held no more.
#include "canvas_fixture.h"
#include "preview_fixture.h"

#include "input_text.h"

#include <gtest/gtest.h>
#include <win32/library.h>
#include <win32/system.h>

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <functional>
#include <string>

namespace {

using Cursor = TPrevCoWin::Cursor;

// A single grey makes the rubber band easy to find, since inverting 0x80 gives 0x7F.
std::uint32_t Mid(int, int) { return 0x808080; }

// Holds a plain pointer, so it must not be used once its canvas has been destroyed. Points are in
// the canvas's client pixels, not in the scrolled view.
struct Mouse {
  TPrevCoWin* c;
  void Move(QPoint p) const { QTest::mouseMove(c, p); }
  void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton) const { QTest::mousePress(c, b, {}, p); }
  void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) const { QTest::mouseRelease(c, b, {}, p); }
  // Hover, then press, follow the path and release at its end.
  void Drag(QPoint from, std::initializer_list<QPoint> path) const {
    Move(from);
    Press(from);
    // With an empty path the release falls on the starting point, which makes the drag a click.
    QPoint last = from;
    for (QPoint p : path) Move(last = p);
    Release(last);
  }
};

struct Case;

// The block is made once for the test and shared by its cases, while each Make replaces the rig
// with its dialog, settings, engine and canvas.
class CanvasMouse : public ptest::PreviewTest {
 public:
  void SetUp() override {
    // A Windows directory of the test's own, seeded from this tree (the
    // language library of the text input comes from there).
    w32test::UseTemporaryRoot();
    // The base class is set up after the root has been switched, so whatever it does with the
    // Windows directory happens in the temporary one.
    PreviewTest::SetUp();
    w32test::ClearBeepLog();
    block_ = ptest::MakeDib(1000, 1400, 24, Mid);
  }
  void TearDown() override {
    // The canvas was made over the block, so it has to go before the block is freed.
    rig_.reset();
    TDIBfuncs::FreeDib(block_);
    PreviewTest::TearDown();
    w32test::ResetSettings();
  }
  // Settings are changed before the canvas is created, so it starts with them. Calling this again
  // destroys the earlier rig, which leaves earlier references to its canvas and parameters
  // dangling.
  TPrevCoWin& Make(int mode, const std::function<void(PreviewParams&)>& settings, QSize dialog = {640, 760}) {
    rig_ = std::make_unique<ctest::Rig>();
    rig_->dialog->resize(dialog);
    if (settings) settings(rig_->context->preview);
    TPrevCoWin& c = rig_->Make(block_, mode);
    rig_->dialog->show();
    // Creating and showing the canvas, or destroying the previous rig, may send codes of their
    // own; dropping them here leaves those caused by the case.
    ctest::Received().clear();
    return c;
  }
  PreviewParams& Params() { return rig_->context->preview; }
  // A copy, so a later clearing of the record does not change a list already taken.
  std::vector<UINT> Codes() const { return ctest::Received(); }

  // Hands out the owner itself, so that a case can destroy the canvas in the middle of a drag.
  std::unique_ptr<ctest::Rig>& rig() { return rig_; }
  void Run(const Case& c);

  std::unique_ptr<ctest::Rig> rig_;
  void* block_ = nullptr;
};

// Sections 0 .. 4 may go on the page; section 1 is at (2, 2) in, 2 x 3 in,
// which is (50, 50, 100, 125) in the view; section 0 is current and on the
// page at (0.4, 0.4) in, 1 x 1 in: (10, 10, 35, 35).
void Sections(PreviewParams& p) {
  // With every section off the page first and only 0 and 1 put on below, section 2 is the first
  // free one for a newly drawn area.
  for (PreviewSection& s : p.sections) {
    s.state = kRecordOff;
    s.xAvailable = s.yAvailable = s.widthAvailable = s.lengthAvailable = 1;
    s.binaryFilterEnabled = 1;
  }
  // This resets the whole record, including what the loop has just set, so the availability flags
  // and the filter flag are set again below.
  p.sections[0] = {};
  PreviewSection& s0 = p.sections[0];
  s0.state = kRecordOn;
  s0.x = s0.y = 0.4f;
  s0.width = s0.length = 1;
  s0.xAvailable = s0.yAvailable = s0.widthAvailable = s0.lengthAvailable = 1;
  s0.binaryFilterEnabled = 1;
  PreviewSection& s1 = p.sections[1];
  s1.state = kRecordOn;
  s1.x = s1.y = 2;
  s1.width = 2;
  s1.length = 3;
  p.currentSection = 0;
}

// Stamps 0 .. 4 may go on the page, entry 0 with the kind given.
void Stamps(PreviewParams& p, int kind0) {
  // Each entry gets its own text and stays off the page; a case that needs a stamp already placed
  // switches it on itself.
  for (PreviewEndorser& e : p.endorsers) {
    e.state = kRecordOff;
    e.xAvailable = e.yAvailable = 1;
    e.kind = kImprintString;
    e.text = std::make_unique<std::string>("ABC");
    e.fontSize = 12;
  }
  p.endorsers[0].kind = kind0;
  p.currentEndorser = 0;
}

// A frame of 2 x 2 in at (1, 1) in: (25, 25, 75, 75).
void Frame(PreviewParams& p) {
  p.frameX = p.frameY = 1;
  p.frameWidth = p.frameLength = 2;
}

bool Same(const TRect& a, const TRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Text(const TRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}
// The rectangle's four numbers contain commas, hence the variadic macro. The actual value is
// evaluated a second time for the message when the check fails.
#define EXPECT_RECT(actual, ...) EXPECT_TRUE(Same(actual, TRect{__VA_ARGS__})) << Text(actual)

// Despite its name this keeps one dragging code per run, so cases need not depend on how many
// moves were reported. Three dragging codes and a final one become two codes, but dragging codes
// on both sides of another code remain two.
std::vector<UINT> Without(std::vector<UINT> codes, UINT dragged) {
  std::vector<UINT> out;
  for (UINT c : codes)
    if (c != dragged || out.empty() || out.back() != dragged) out.push_back(c);
  return out;  // runs of the dragging code as one
}

struct Case {
  const char* name;
  std::function<void(CanvasMouse&)> run;
};

// Runs one case and then checks what must hold however its drag ended. The case must have called
// Make, because the engine is read from the rig without a check.
void CanvasMouse::Run(const Case& c) {
  SCOPED_TRACE(c.name);
  w32test::ClearBeepLog();
  c.run(*this);
  EXPECT_EQ(rig_->engine.pumpHold, 0) << "the pump is still held";
  // Some cases destroy the canvas themselves; for those only the engine's hold can be checked.
  if (rig_->canvas) {
    EXPECT_FALSE(rig_->canvas->dragging());
    EXPECT_FALSE(rig_->canvas->autoScrollRunning());
  }
  rig_.reset();
}

TEST_F(CanvasMouse, EditsTheBoxesAsAPersonDragsThem) {
  // The path lies under the temporary root chosen in SetUp, so the library is found there and not
  // in a real installation.
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  // The module stays loaded for all cases. Those that hand it to their settings take it out again
  // before they end.
  HMODULE english = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
  ASSERT_NE(english, nullptr);

  const Case cases[] = {
      {"a new frame from the click point to the release, normalised, dragging then final",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr);
         Mouse{&c}.Drag({120, 150}, {{90, 100}, {40, 50}});
         // The drag runs up and to the left, so the release point becomes the left top corner and
         // the click point the right bottom one.
         EXPECT_RECT(c.frameBox().rect, 40, 50, 120, 150);
         EXPECT_EQ(c.frameBox().state, TPrevCoWin::kPlaced);
         // View pixels are stored as inches at 25 an inch: left 40 is 1.6 in and the width 120 -
         // 40 = 80 is 3.2 in.
         EXPECT_FLOAT_EQ(t.Params().frameX, 40 / 25.0f);
         EXPECT_FLOAT_EQ(t.Params().frameWidth, 80 / 25.0f);
         EXPECT_EQ(Without(t.Codes(), UM_PREVIEWFRAMECHANGED_DRAGGED),
                   (std::vector<UINT>{UM_PREVIEWFRAMECHANGED_DRAGGED, UM_PREVIEWFRAMECHANGED_DONE}));
         EXPECT_EQ(c.cursorKind(), Cursor::kArrow);
       }},
      {"while drawing: the cross cursor, the rubber band, a new-box state",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr);
         Mouse m{&c};
         m.Move({40, 50});
         m.Press({40, 50});
         EXPECT_EQ(c.cursorKind(), Cursor::kCross);
         EXPECT_EQ(c.frameBox().state, TPrevCoWin::kDrawing);
         // The press takes one hold on the engine's pump; Run checks that it has been given back
         // after the release.
         EXPECT_EQ(t.rig()->engine.pumpHold, 1);
         m.Move({100, 90});
         EXPECT_TRUE(c.dragging());
         // The band inverts the grey picture along its dashes; moved on, it
         // is drawn again elsewhere and the old one is restored.
         auto inverted = [&](int x) {
           // Counts inverted pixels in one column. Rows 52 to 87 stay clear of the band's
           // horizontal sides at 50 and 90, so only a vertical side can be counted, and its dashes
           // must cover more than 20 of these 36 rows.
           const QImage g = t.rig()->Grab();
           int n = 0;
           for (int y = 52; y < 88; ++y) n += g.pixel(x, y) == qRgb(0x7F, 0x7F, 0x7F);
           return n;
         };
         EXPECT_GT(inverted(100), 20);
         m.Move({130, 120});
         // The right side has gone from 100 to 130, so column 100 must show the plain grey again.
         EXPECT_EQ(inverted(100), 0);
         EXPECT_GT(inverted(130), 20);
         m.Release({130, 120});
         // The release removes the band from the picture as well.
         EXPECT_EQ(inverted(130), 0);
       }},
      {"a drawn box stops at the reading limit",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr);
         Mouse{&c}.Drag({100, 100}, {{240, 400}});
         // The release at (240, 400) is cut to the limit's right edge 212 and bottom edge 350.
         EXPECT_RECT(c.frameBox().rect, 100, 100, 212, 350);
       }},
      {"a new image area: the first section off the page becomes current and is drawn",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(1, Sections);
         // The press is outside both placed areas, so it starts a new one instead of choosing or
         // moving one.
         Mouse{&c}.Drag({150, 150}, {{170, 160}, {180, 200}});
         EXPECT_EQ(t.Params().currentSection, 2);
         EXPECT_RECT(c.areaBox(2).rect, 150, 150, 180, 200);
         EXPECT_EQ(c.areaBox(2).state, TPrevCoWin::kPlaced);
         EXPECT_EQ(t.Params().sections[2].state, kRecordOn);
         EXPECT_FLOAT_EQ(t.Params().sections[2].width, 30 / 25.0f);
         // The chosen code comes first, because the current section changes from 0 to 2 before the
         // drawing is reported.
         EXPECT_EQ(Without(t.Codes(), UM_PREVIEWAREACHANGED_SECTIONDRAGGED),
                   (std::vector<UINT>{UM_PREVIEWAREACHANGED_SECTIONCHOSEN, UM_PREVIEWAREACHANGED_SECTIONDRAGGED,
                                      UM_PREVIEWAREACHANGED_SECTIONDONE}));
         EXPECT_NE(c.sectionImage(2), nullptr);
       }},
      {"choosing another area, then dragging it",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(1, Sections);
         Mouse m{&c};
         // Inside the other area away from its edges: the arrow, and a click
         // only chooses it.
         m.Move({70, 80});
         EXPECT_EQ(c.hoveredArea, 1);
         EXPECT_EQ(c.cursorKind(), Cursor::kArrow);
         // The point lies inside area 1, but section 0 is still current, so there is nothing to
         // drag yet.
         EXPECT_EQ(c.dragState(), TPrevCoWin::kDragNone);
         m.Press({70, 80});
         m.Release({70, 80});
         EXPECT_EQ(t.Params().currentSection, 1);
         EXPECT_RECT(c.areaBox(1).rect, 50, 50, 100, 125);
         // A click that only chooses sends neither a dragging nor a final code, and the box stays
         // as it was.
         EXPECT_EQ(t.Codes(), std::vector<UINT>{UM_PREVIEWAREACHANGED_SECTIONCHOSEN});
         ctest::Received().clear();
         // Now current: moved by the cursor's movement.
         m.Drag({72, 81}, {{77, 83}, {82, 86}});
         // The cursor goes from (72, 81) to (82, 86), so the box moves by (10, 5) and keeps its
         // size of 50 x 75.
         EXPECT_RECT(c.areaBox(1).rect, 60, 55, 110, 130);
         // The chosen code is sent on this press too, although the area is already current.
         EXPECT_EQ(Without(t.Codes(), UM_PREVIEWAREACHANGED_SECTIONDRAGGED),
                   (std::vector<UINT>{UM_PREVIEWAREACHANGED_SECTIONCHOSEN, UM_PREVIEWAREACHANGED_SECTIONDRAGGED,
                                      UM_PREVIEWAREACHANGED_SECTIONDONE}));
         EXPECT_FLOAT_EQ(t.Params().sections[1].x, 60 / 25.0f);
       }},
      {"the cursor of each zone of the current area",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(1, Sections);
         // The current box is (10, 10, 35, 35). A handle reaches a little past the edge, so (36,
         // 9) still takes the right top corner, while (5, 20), five pixels to the left, takes
         // nothing.
         struct Zone {
           QPoint at;
           int drag;
           Cursor cursor;
         } zones[] = {
             {{11, 20}, TPrevCoWin::kDragLeft, Cursor::kSizeWE},        {{34, 20}, TPrevCoWin::kDragRight, Cursor::kSizeWE},
             {{20, 11}, TPrevCoWin::kDragTop, Cursor::kSizeNS},         {{20, 36}, TPrevCoWin::kDragBottom, Cursor::kSizeNS},
             {{11, 11}, TPrevCoWin::kDragTopLeft, Cursor::kSizeNWSE},   {{36, 9}, TPrevCoWin::kDragTopRight, Cursor::kSizeNESW},
             {{9, 36}, TPrevCoWin::kDragBottomLeft, Cursor::kSizeNESW}, {{35, 35}, TPrevCoWin::kDragBottomRight, Cursor::kSizeNWSE},
             {{20, 20}, TPrevCoWin::kDragMove, Cursor::kSizeAll},       {{5, 20}, TPrevCoWin::kDragNone, Cursor::kArrow},
         };
         for (const Zone& z : zones) {
           Mouse{&c}.Move(z.at);
           EXPECT_EQ(c.dragState(), z.drag) << z.at.x() << "," << z.at.y();
           EXPECT_EQ(c.cursorKind(), z.cursor) << z.at.x() << "," << z.at.y();
           // The widget must carry the Qt shape that belongs to the reported kind, not just record
           // the kind.
           EXPECT_EQ(c.QWidget::cursor().shape(), TPrevCoWin::ShapeOf(z.cursor));
         }
         EXPECT_EQ(TPrevCoWin::ShapeOf(Cursor::kSizeWE), Qt::SizeHorCursor);
         EXPECT_EQ(TPrevCoWin::ShapeOf(Cursor::kSizeNWSE), Qt::SizeFDiagCursor);
       }},
      {"resizing by each of the eight handles, without a minimum size",
       [](CanvasMouse& t) {
         // The first point is where the handle is taken, the second how far it is dragged. The
         // left edge moved by 40 goes from 10 to 50 and passes the right edge 35, so the sides
         // swap to 35 and 50. The right edge moved by -40 would reach -5 and stops at 0. A side
         // handle ignores movement along its side, as the last row's 3 shows.
         struct Handle {
           QPoint at;
           QPoint by;
           TRect want;
         } handles[] = {
             {{10, 10}, {5, 4}, {15, 14, 35, 35}},   {{35, 10}, {5, 4}, {10, 14, 40, 35}},
             {{10, 35}, {5, 4}, {15, 10, 35, 39}},   {{35, 35}, {5, 4}, {10, 10, 40, 39}},
             {{10, 20}, {40, 0}, {35, 10, 50, 35}},  {{35, 20}, {-40, 0}, {0, 10, 10, 35}},
             {{20, 10}, {0, -20}, {10, 0, 35, 35}},  {{20, 35}, {3, 400}, {10, 10, 35, 350}},
         };
         for (const Handle& h : handles) {
           SCOPED_TRACE(Text(h.want));
           // Every handle gets a new canvas, because the points are given for the starting box and
           // a drag changes it.
           TPrevCoWin& c = t.Make(1, Sections);
           Mouse{&c}.Drag(h.at, {h.at + h.by});
           EXPECT_RECT(c.areaBox(0).rect, h.want.left, h.want.top, h.want.right, h.want.bottom);
           EXPECT_EQ(c.areaBox(0).state, TPrevCoWin::kPlaced);
           EXPECT_EQ(t.rig()->engine.pumpHold, 0);
         }
       }},
      {"moving the frame against the limit: it stops there, its size kept",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, Frame);
         Mouse{&c}.Drag({50, 50}, {{20, 30}, {-10, -10}});
         // The movement of (-60, -60) would put the corner at (-35, -35); it stops at 0 and the
         // box stays 50 x 50.
         EXPECT_RECT(c.frameBox().rect, 0, 0, 50, 50);
         Mouse{&c}.Drag({25, 25}, {{240, 400}});
         // The furthest left and top are the limit less the size: 212 - 50 = 162 and 350 - 50 =
         // 300.
         EXPECT_RECT(c.frameBox().rect, 162, 300, 212, 350);
       }},
      {"moving a stamp: it stops only at the left and top edges",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(2, [](PreviewParams& p) {
           Stamps(p, kImprintString);
           p.endorsers[0].state = kRecordOn;
           p.endorsers[0].x = p.endorsers[0].y = 2;
         });
         const TRect start = Normalized(c.stampBox(0).rect);
         ASSERT_EQ(c.stampBox(0).state, TPrevCoWin::kPlaced);
         // One pixel inside the corner would resize an image area; a stamp has no such handles, so
         // the same spot moves it.
         const QPoint grab(start.left + 1, start.top + 1);
         Mouse m{&c};
         m.Move(grab);
         EXPECT_EQ(c.dragState(), TPrevCoWin::kDragMove);
         EXPECT_EQ(c.cursorKind(), Cursor::kSizeAll);
         m.Drag(grab, {{grab.x() - 200, grab.y() - 200}});
         // The stamp starts 2 in from each edge, about 50 pixels, so a pull of 200 takes it well
         // past the corner and it is held at 0.
         EXPECT_EQ(c.stampBox(0).rect.left, 0);
         EXPECT_EQ(c.stampBox(0).rect.top, 0);
         const TRect at0 = Normalized(c.stampBox(0).rect);
         // Being stopped at the edge must not narrow the stamp.
         EXPECT_EQ(at0.Width(), start.Width());
         ctest::Received().clear();
         // To the far corner: the cursor stops at the limit, the stamp's box
         // goes on beyond it.
         m.Drag({1, 1}, {{400, 500}});
         // 211 pixels, stored in inches and placed again (truncated).
         EXPECT_NEAR(c.stampBox(0).rect.left, 211, 1);
         EXPECT_GT(Normalized(c.stampBox(0).rect).right, 212);
         EXPECT_EQ(Without(t.Codes(), UM_PREVIEWAREACHANGED_STAMPDRAGGED),
                   (std::vector<UINT>{UM_PREVIEWAREACHANGED_STAMPCHOSEN, UM_PREVIEWAREACHANGED_STAMPDRAGGED,
                                      UM_PREVIEWAREACHANGED_STAMPDONE}));
       }},
      {"a right click inside the current area takes it off the page",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(1, Sections);
         Mouse m{&c};
         m.Move({20, 20});
         m.Press({20, 20}, Qt::RightButton);
         m.Release({20, 20}, Qt::RightButton);
         EXPECT_EQ(t.Params().sections[0].state, kRecordOff);
         // The area is off the page but still available, so it can be drawn again.
         EXPECT_EQ(c.areaBox(0).state, TPrevCoWin::kAvailable);
         EXPECT_EQ(t.Codes(), std::vector<UINT>{UM_PREVIEWAREACHANGED_SECTIONDONE});
         // The cursor has not moved, yet the zone under it went with the box.
         EXPECT_EQ(c.dragState(), TPrevCoWin::kDragNone);
         // Over another area the right button does nothing.
         ctest::Received().clear();
         m.Move({70, 80});
         m.Press({70, 80}, Qt::RightButton);
         // Section 1 is on the page but not current, so the right button must leave it there and
         // send nothing.
         EXPECT_EQ(t.Params().sections[1].state, kRecordOn);
         EXPECT_TRUE(t.Codes().empty());
       }},
      {"a date stamp is placed without the text input; a double click on it beeps",
       [](CanvasMouse& t) {
         int inputs = 0;
         TPrevCoWin& c = t.Make(2, [](PreviewParams& p) { Stamps(p, kImprintDate); });
         // Replacing the hook keeps a modal dialog from opening and counts each request for one.
         c.runTextInput = [&](TInputTextDlg&) { ++inputs; };
         Mouse m{&c};
         m.Move({60, 70});
         m.Press({60, 70});
         // Press and release at one point are enough: the stamp is placed with its left top corner
         // at the cursor, here (60, 70).
         m.Release({60, 70});
         EXPECT_EQ(inputs, 0);
         EXPECT_EQ(t.Params().endorsers[0].state, kRecordOn);
         EXPECT_EQ(c.stampBox(0).state, TPrevCoWin::kPlaced);
         // Entry 0 was already current and off the page; placing it sends no chosen code, unlike
         // dragging a stamp already placed.
         EXPECT_EQ(t.Codes(), (std::vector<UINT>{UM_PREVIEWAREACHANGED_STAMPDRAGGED, UM_PREVIEWAREACHANGED_STAMPDONE}));
         const TRect box = Normalized(c.stampBox(0).rect);
         EXPECT_EQ(box.left, 60);
         EXPECT_EQ(box.top, 70);
         ctest::Received().clear();
         m.Move({62, 72});
         QTest::mouseDClick(&c, Qt::LeftButton, {}, {62, 72});
         EXPECT_EQ(w32test::BeepLog(), std::vector<UINT>{0xFFFFFFFF});
         EXPECT_EQ(inputs, 0);
       }},
      {"a text stamp opens the text input for text",
       [english](CanvasMouse& t) {
         std::vector<int> kinds;
         std::string typed;
         TPrevCoWin& c = t.Make(2, [](PreviewParams& p) { Stamps(p, kImprintString); });
         // The dialog is created from the language library, so the module must be in the settings
         // before the click.
         t.rig()->context->resources = english;
         // Plays the user's part in the dialog: it creates it, types and confirms. The text is
         // read before returning, while the dialog still exists.
         c.runTextInput = [&](TInputTextDlg& d) {
           ASSERT_TRUE(d.Create());
           kinds.push_back(d.edit()->InputType);
           EXPECT_EQ(d.parentWidget(), &c);
           d.edit()->setText("XY");
           d.CmOk();
           typed = d.text();
         };
         Mouse m{&c};
         m.Move({60, 70});
         m.Press({60, 70});
         m.Release({60, 70});
         EXPECT_EQ(kinds, std::vector<int>{3});
         // Stops the case if no text is stored, since it is dereferenced below.
         ASSERT_TRUE(t.Params().endorsers[0].text);
         EXPECT_EQ(typed, "XY");
         EXPECT_EQ(*t.Params().endorsers[0].text, "XY");
         EXPECT_EQ(t.Codes(), (std::vector<UINT>{UM_PREVIEWAREACHANGED_STAMPDRAGGED, UM_PREVIEWAREACHANGED_STAMPDONE}));
         // A double click edits its text again.
         ctest::Received().clear();
         m.Move({61, 71});
         QTest::mouseDClick(&c, Qt::LeftButton, {}, {61, 71});
         // A second entry shows that the double click opened the input again, and with the same
         // kind.
         EXPECT_EQ(kinds, (std::vector<int>{3, 3}));
         EXPECT_EQ(Without(t.Codes(), UM_PREVIEWAREACHANGED_STAMPDRAGGED).back(), UM_PREVIEWAREACHANGED_STAMPDONE);
         EXPECT_TRUE(w32test::BeepLog().empty());
         t.rig()->context->resources = nullptr;
       }},
      {"a click outside the reading limit is ignored",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, Frame);
         // x = 230 is still on the 250 pixel wide view but beyond the limit 212. Since the press
         // is refused, moving back inside must not start a drag either.
         Mouse{&c}.Drag({230, 100}, {{150, 150}});
         EXPECT_RECT(c.frameBox().rect, 25, 25, 75, 75);
         EXPECT_TRUE(t.Codes().empty());
         // Outside the client as well.
         Mouse{&c}.Drag({700, 500}, {{150, 150}});
         EXPECT_TRUE(t.Codes().empty());
       }},
      {"auto-scroll: one unit toward the edge per timer step",
       [](CanvasMouse& t) {
         // The small dialog leaves a client narrower than the limit, so there is something to
         // scroll; the assertion below makes sure of it.
         TPrevCoWin& c = t.Make(0, nullptr, {200, 200});
         const int w = c.clientRect().Width(), h = c.clientRect().Height();
         ASSERT_LT(w, 212);
         Mouse m{&c};
         m.Move({20, 20});
         m.Press({20, 20});
         // Nine pixels from the right edge is not yet close enough to start scrolling; three
         // pixels is.
         m.Move({w - 9, 20});
         EXPECT_FALSE(c.autoScrollRunning());
         m.Move({w - 3, h - 2});
         EXPECT_TRUE(c.autoScrollRunning());
         // The step is called directly, so the case does not have to wait for the timer. One unit
         // is 8 pixels.
         c.AutoScrollStep();
         EXPECT_EQ(c.scrollX(), 8);
         EXPECT_EQ(c.scrollY(), 8);
         c.AutoScrollStep();
         EXPECT_EQ(c.scrollX(), 16);
         // The box follows the cursor at its new view position.
         m.Release({w - 3, h - 2});
         // The box is kept in view coordinates: the start was pressed at scroll 0 and stays at 20,
         // while the release adds the 16 pixels scrolled since.
         EXPECT_RECT(c.frameBox().rect, 20, 20, w - 3 + 16, h - 2 + 16);
         EXPECT_FALSE(c.autoScrollRunning());
       }},
      {"pan keeps what is less than a unit for the next step",
       [english](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr, {200, 200});
         // With this tool a press takes hold of the page instead of drawing a frame, as the checks
         // at the end of the case confirm.
         c.tool = 1;
         Mouse m{&c};
         m.Press({100, 100});
         EXPECT_EQ(c.cursorKind(), Cursor::kPan);
         // Without a language library the move shape stands for the pan
         // cursor; with one, its cursor 1073 with its hot spot.
         EXPECT_EQ(c.QWidget::cursor().shape(), Qt::SizeAllCursor);
         m.Release({100, 100});
         t.rig()->context->resources = english;
         m.Press({100, 100});
         EXPECT_EQ(c.QWidget::cursor().shape(), Qt::BitmapCursor);
         EXPECT_EQ(c.QWidget::cursor().hotSpot(), QPoint(15, 15));
         t.rig()->context->resources = nullptr;
         // The scroll position moves in whole units of 8, so the cursor's 13 pixels are split into
         // 8 used and 5 kept.
         m.Move({87, 100});  // 13 pixels: one unit, 5 kept
         EXPECT_EQ(c.scrollX(), 8);
         m.Move({84, 97});  // 3 more: 8 with the 5 kept
         EXPECT_EQ(c.scrollX(), 16);
         // Vertically the cursor has gone 3 pixels, less than a unit, so nothing scrolls yet.
         EXPECT_EQ(c.scrollY(), 0);
         m.Move({95, 100});  // back by 11: one unit, 3 kept the other way
         EXPECT_EQ(c.scrollX(), 8);
         m.Move({100, 100});  // 5 more and the 3 kept: one unit
         EXPECT_EQ(c.scrollX(), 0);
         m.Release({100, 100});
         EXPECT_TRUE(t.Codes().empty());
         // Panning leaves the frame without a size and sends no codes.
         EXPECT_EQ(c.frameBox().rect.right, 0);
       }},
      {"the scroll bars: pages of 8 units, never beyond the limit + 1",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr, {120, 200});
         const int limit = c.scrollLimitX();
         // The steps below need room: with a smaller limit the first page of 8 units would already
         // be cut short.
         ASSERT_GE(limit, 9);
         QScrollBar* bar = c.horizontalBar();
         c.EvHScroll(TPrevCoWin::kPageRight, 0);
         EXPECT_EQ(bar->value(), 8);
         // The bar counts units and the canvas pixels: 8 units are 64 pixels.
         EXPECT_EQ(c.scrollX(), 64);
         c.EvHScroll(TPrevCoWin::kThumbTrack, 1000);
         // A thumb position far past the end is cut to one unit beyond the limit, or to the bar's
         // own maximum if that is smaller.
         EXPECT_EQ(bar->value(), std::min(limit + 1, bar->maximum()));
         c.EvHScroll(TPrevCoWin::kPageLeft, 0);
         EXPECT_EQ(bar->value(), std::min(limit + 1, bar->maximum()) - 8);
         c.EvHScroll(TPrevCoWin::kThumbPosition, 3);
         c.EvHScroll(TPrevCoWin::kLineRight, 0);
         EXPECT_EQ(bar->value(), 4);
         c.EvHScroll(TPrevCoWin::kPageRight, 0);
         c.EvHScroll(TPrevCoWin::kPageRight, 0);
         // Two pages from 4 would give 20, so this also relies on the end lying no further than
         // that in so small a page.
         EXPECT_EQ(bar->value(), std::min(limit + 1, bar->maximum()));
         // The bar's own page action moves 8 units too.
         c.EvHScroll(TPrevCoWin::kScrollLeft, 0);
         bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
         EXPECT_EQ(bar->value(), 8);
         EXPECT_EQ(c.scrollX(), 64);
         // The vertical handler takes the same codes, so the page-right code means a page down
         // here. The page may be shorter than 8 units, hence the smaller value.
         c.EvVScroll(TPrevCoWin::kPageRight, 0);
         EXPECT_EQ(c.scrollY(), std::min(8, std::min(c.scrollLimitY() + 1, c.verticalBar()->maximum())) * 8);
       }},
      {"a release outside the window ends the drag at the limit",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr);
         Mouse m{&c};
         m.Move({50, 60});
         m.Press({50, 60});
         m.Move({-40, 20});
         m.Release({-300, -300});
         // Both coordinates of the release are negative and stop at 0, so the box runs from the
         // corner to the press point (50, 60).
         EXPECT_RECT(c.frameBox().rect, 0, 0, 50, 60);
         EXPECT_EQ(t.Codes().back(), UM_PREVIEWFRAMECHANGED_DONE);
       }},
      {"hidden mid-drag: the drag ends with the box as it was last",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(1, Sections);
         Mouse m{&c};
         m.Move({20, 20});
         m.Press({20, 20});
         m.Move({30, 25});
         // Hiding the dialog hides the canvas while the button is still down, so no normal release
         // has ended the drag.
         t.rig()->dialog->hide();
         // The last move was by (10, 5), which takes (10, 10, 35, 35) to this box.
         EXPECT_RECT(c.areaBox(0).rect, 20, 15, 45, 40);
         EXPECT_EQ(c.areaBox(0).state, TPrevCoWin::kPlaced);
         EXPECT_EQ(t.Codes().back(), UM_PREVIEWAREACHANGED_SECTIONDONE);
         // This release arrives after the drag has ended; the checks in Run show that it leaves
         // nothing held or running.
         m.Release({30, 25});
       }},
      {"the mouse grab lost mid-drag, or a move without the button: the drag ends there",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr);
         Mouse m{&c};
         m.Move({20, 20});
         m.Press({20, 20});
         m.Move({30, 25});
         // Sent by hand, this is the event a widget gets when it loses the mouse grab.
         QEvent lost(QEvent::UngrabMouse);
         QApplication::sendEvent(&c, &lost);
         EXPECT_RECT(c.frameBox().rect, 20, 20, 30, 25);
         EXPECT_EQ(t.Codes().back(), UM_PREVIEWFRAMECHANGED_DONE);
         m.Release({30, 25});
         // The drag has already given its hold back, so the late release must not give it back a
         // second time and take the count below 0.
         EXPECT_EQ(t.rig()->engine.pumpHold, 0);
         m.Move({40, 40});
         m.Press({40, 40});
         m.Move({60, 70});
         // A move that reports no button means the release went unseen. Its position still counts:
         // the box ends at (80, 90), not at the previous move's (60, 70).
         QMouseEvent free(QEvent::MouseMove, QPointF(80, 90), c.mapToGlobal(QPointF(80, 90)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
         QApplication::sendEvent(&c, &free);
         EXPECT_RECT(c.frameBox().rect, 40, 40, 80, 90);
         EXPECT_FALSE(c.dragging());
         m.Release({80, 90});
       }},
      {"the canvas closed while a stamp's text input is open",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(2, [](PreviewParams& p) { Stamps(p, kImprintString); });
         c.runTextInput = [&](TInputTextDlg& d) {
           EXPECT_EQ(t.rig()->engine.pumpHold, 1);
           QPointer<TInputTextDlg> dialog(&d);
           // The input dialog is a child of the canvas and goes with it, so after this line
           // neither may be touched; the next check uses just the local pointer.
           t.rig()->canvas.reset();
           EXPECT_TRUE(dialog.isNull());
         };
         Mouse m{&c};
         m.Move({60, 70});
         // There is no release here, because the canvas no longer exists when the press returns.
         m.Press({60, 70});
         // The stamp was reported while being placed, but the final code is not sent once the
         // canvas has gone.
         EXPECT_EQ(t.Codes(), std::vector<UINT>{UM_PREVIEWAREACHANGED_STAMPDRAGGED});
       }},
      {"destroyed mid-drag",
       [](CanvasMouse& t) {
         TPrevCoWin& c = t.Make(0, nullptr);
         Mouse m{&c};
         m.Press({20, 20});
         m.Move({30, 25});
         EXPECT_EQ(t.rig()->engine.pumpHold, 1);
         // The engine belongs to the rig and outlives the canvas, so Run can check that destroying
         // the canvas gave back the hold taken by the press.
         t.rig()->canvas.reset();
       }},
  };
  // A failed assertion inside a case leaves that case alone; the remaining ones still run, and the
  // trace in Run names the one that failed.
  for (const Case& c : cases) Run(c);
  // Freed after the last case, since several of them use its resources.
  FreeLibrary(english);
}

}  // namespace
