// The preview canvas's mouse and scroll-bar handlers (see prev_co_win.h):
// choosing, drawing, moving and resizing the boxes, placing stamps, panning.
//
// A drag is event-driven: the press starts it, every move (and every step
// of the auto-scroll timer) follows the cursor, clamped into the reading
// limit within the client, and the release ends it. The engine's pump is
// held from the press to the end of the drag, which also comes when the
// canvas loses the mouse grab, is hidden or is destroyed.
#include "prev_co_win.h"

#include "input_text.h"
#include "res_bitmap.h"
#include "settings/settings_context.h"
#include "settings/window_messages.h"

#include <win32.h>
#include <win32/msgbox.h>

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace {

// The pan cursor of the language library.
constexpr int kPanCursor = 1073;

// Within 2 pixels of a handle.
bool Near(int a, int b) { return std::abs(a - b) < 3; }

// The handle zone of a box under the point: a drag state, kDragMove for
// any other point strictly inside, kDragNone outside.
int ZoneOf(const TRect& r, QPoint p) {
  // Corners are tested before sides, and sides before the inside, because a point near a corner is
  // near two sides as well. For a box 10, 10, 50, 40 the point (12, 9) gives kDragTopLeft although
  // y is above the box, (12, 20) gives kDragLeft and (13, 20) gives kDragMove. In a box only a few
  // pixels across the zones overlap and the first test that fits wins, so top left goes first.
  const int x = p.x(), y = p.y();
  if (Near(x, r.left) && Near(y, r.top)) return TPrevCoWin::kDragTopLeft;
  if (Near(x, r.right) && Near(y, r.top)) return TPrevCoWin::kDragTopRight;
  if (Near(x, r.left) && Near(y, r.bottom)) return TPrevCoWin::kDragBottomLeft;
  if (Near(x, r.right) && Near(y, r.bottom)) return TPrevCoWin::kDragBottomRight;
  if (r.top <= y && y <= r.bottom && Near(x, r.left)) return TPrevCoWin::kDragLeft;
  if (r.top <= y && y <= r.bottom && Near(x, r.right)) return TPrevCoWin::kDragRight;
  if (r.left <= x && x <= r.right && Near(y, r.top)) return TPrevCoWin::kDragTop;
  if (r.left <= x && x <= r.right && Near(y, r.bottom)) return TPrevCoWin::kDragBottom;
  if (r.left < x && x < r.right && r.top < y && y < r.bottom) return TPrevCoWin::kDragMove;
  return TPrevCoWin::kDragNone;
}

TPrevCoWin::Cursor CursorOfZone(int zone) {
  switch (zone) {
    case TPrevCoWin::kDragTopLeft:
    case TPrevCoWin::kDragBottomRight:
      return TPrevCoWin::Cursor::kSizeNWSE;
    case TPrevCoWin::kDragTopRight:
    case TPrevCoWin::kDragBottomLeft:
      return TPrevCoWin::Cursor::kSizeNESW;
    case TPrevCoWin::kDragLeft:
    case TPrevCoWin::kDragRight:
      return TPrevCoWin::Cursor::kSizeWE;
    case TPrevCoWin::kDragTop:
    case TPrevCoWin::kDragBottom:
      return TPrevCoWin::Cursor::kSizeNS;
    case TPrevCoWin::kDragMove:
      return TPrevCoWin::Cursor::kSizeAll;
    default:
      return TPrevCoWin::Cursor::kArrow;
  }
}

bool InLimit(const TRect& l, QPoint p) { return l.left <= p.x() && p.x() <= l.right && l.top <= p.y() && p.y() <= l.bottom; }

// std::clamp is undefined when the upper bound is below the lower one, so an empty rectangle is
// widened to its left and top: with left 40 and right 39 every x becomes 40.
QPoint Clamped(QPoint p, const TRect& c) {
  return {std::clamp(p.x(), c.left, std::max(c.left, c.right)), std::clamp(p.y(), c.top, std::max(c.top, c.bottom))};
}

}  // namespace

Qt::CursorShape TPrevCoWin::ShapeOf(Cursor cursor) {
  switch (cursor) {
    case Cursor::kCross:
      return Qt::CrossCursor;
    case Cursor::kSizeAll:
    case Cursor::kPan:
      return Qt::SizeAllCursor;
    case Cursor::kSizeNWSE:
      return Qt::SizeFDiagCursor;
    case Cursor::kSizeNESW:
      return Qt::SizeBDiagCursor;
    case Cursor::kSizeWE:
      return Qt::SizeHorCursor;
    case Cursor::kSizeNS:
      return Qt::SizeVerCursor;
    case Cursor::kArrow:
      break;
  }
  return Qt::ArrowCursor;
}

void TPrevCoWin::SetCursorKind(Cursor cursor) {
  cursorKind_ = cursor;
  if (cursor == Cursor::kPan) {
    // The pan cursor of the language library; without it, the move shape.
    bool found = false;
    // cursorKind_ stays kPan whichever shape is shown, so cursorKind() reports the choice and not
    // the fallback.
    const QCursor pan = LoadResCursor(DialogModule(context_, parentWidget(), nullptr), kPanCursor, &found);
    if (found) {
      setCursor(pan);
      return;
    }
  }
  setCursor(ShapeOf(cursor));
}

// ---- Hovering

void TPrevCoWin::Hover(QPoint client) {
  // Boxes are kept in view coordinates, so the scroll offset is added before any comparison:
  // client x 10 at scrollX_ 16 is view x 26.
  const QPoint v = client + QPoint(scrollX_, scrollY_);
  const PreviewParams& params = context_.preview;
  if (mode == 0) {
    // drag_ keeps its earlier value here, which is why Press tests the frame's state again before
    // it trusts drag_.
    if (frame_.state != kPlaced) return;
    drag_ = ZoneOf(Normalized(frame_.rect), v);
    SetCursorKind(CursorOfZone(drag_));
  } else if (mode == 1) {
    hoveredArea = kPreviewRecords;
    // The search runs from the last area down and stops at the first hit, so where areas overlap
    // the one with the highest index is hovered. hoveredArea is reset beforehand so that a miss
    // leaves "none", which Press takes as a request for a new area.
    for (int i = kPreviewRecords - 1; i >= 0; --i) {
      if (areas_[i].state != kPlaced) continue;
      const int zone = ZoneOf(Normalized(areas_[i].rect), v);
      if (zone == kDragNone) continue;
      hoveredArea = i;
      if (i == params.currentSection) {
        drag_ = zone;
        SetCursorKind(CursorOfZone(zone));
      } else if (zone == kDragMove) {
        // Only the current section is moved or resized.
        drag_ = kDragNone;
        SetCursorKind(Cursor::kArrow);
      }
      return;
    }
    drag_ = kDragNone;
    SetCursorKind(Cursor::kArrow);
  } else if (mode == 2) {
    hoveredStamp = kPreviewRecords;
    // Unlike the areas, stamps are searched upwards, so the lowest index wins where two overlap.
    for (int i = 0; i < kPreviewRecords; ++i) {
      if (stamps_[i].state != kPlaced) continue;
      const TRect r = Normalized(stamps_[i].rect);
      const bool inside = r.left <= v.x() && v.x() <= r.right && r.top <= v.y() && v.y() <= r.bottom;
      // The inside test includes the edges, so ZoneOf only decides for the rim of up to 2 pixels
      // around the stamp.
      const int zone = inside ? kDragMove : ZoneOf(r, v);
      if (zone == kDragNone) continue;
      hoveredStamp = i;
      if (inside) {
        // A stamp is moved, never resized, and only when current.
        drag_ = i == params.currentEndorser ? kDragMove : kDragNone;
        SetCursorKind(drag_ == kDragMove ? Cursor::kSizeAll : Cursor::kArrow);
      } else {
        // A handle value in stamp mode starts no drag: Press begins a stamp operation for
        // kDragMove only. A press on the rim therefore just makes the stamp the current one.
        drag_ = zone;
      }
      return;
    }
    drag_ = kDragNone;
    SetCursorKind(Cursor::kArrow);
  }
}

// ---- The left button

void TPrevCoWin::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (op_ == Op::kNone) Press(event->position().toPoint(), event->globalPosition().toPoint());
  } else if (event->button() == Qt::RightButton && op_ == Op::kNone) {
    engine_.HoldPump();
    PreviewParams& params = context_.preview;
    // A right click inside the current area or stamp switches its record off and makes the box
    // kAvailable again, so that the next left click on free space can use it anew. In frame mode
    // neither branch applies, and only the drag state and the cursor are reset.
    if (drag_ == kDragMove) {
      if (mode == 1 && params.currentSection >= 0 && params.currentSection < kPreviewRecords) {
        const int i = params.currentSection;
        params.sections[i].state = kRecordOff;
        areas_[i].state = kAvailable;
        Notify(UM_PREVIEWAREACHANGED_SECTIONDONE);
      } else if (mode == 2 && params.currentEndorser >= 0 && params.currentEndorser < kPreviewRecords) {
        const int i = params.currentEndorser;
        params.endorsers[i].state = kRecordOff;
        stamps_[i].state = kAvailable;
        Notify(UM_PREVIEWAREACHANGED_STAMPDONE);
      }
      drag_ = kDragNone;
      SetCursorKind(Cursor::kArrow);
      Invalidate();
    }
    engine_.ReleasePump();
  }
  event->accept();
}

void TPrevCoWin::Press(QPoint client, QPoint global) {
  engine_.HoldPump();
  // Remembers that this press owes the engine one ReleasePump; EndOp pays it and clears the flag,
  // so hold and release stay paired however the drag ends.
  pumpHeld_ = true;
  const QPoint v = client + QPoint(scrollX_, scrollY_);
  PreviewParams& params = context_.preview;
  // A press must lie in the client and either in the reading limit or on something Hover
  // recognised. The second case matters for a box that touches the limit, whose handles reach 2
  // pixels beyond it.
  const bool counts = (InLimit(limit_, v) || drag_ != kDragNone) && client.x() >= 0 && client.y() >= 0 &&
                      client.x() < client_.Width() && client.y() < client_.Height();
  if (counts && tool == 1) {
    op_ = Op::kPan;
    panPrevious_ = global;
    SetCursorKind(Cursor::kPan);
    return;
  }
  if (counts && mode == 0) {
    // This relies on the order of the drag values: every handle is kDragTopLeft (3) or higher,
    // kDragMove is 2. With no zone under the cursor, or no placed frame, a new frame is drawn from
    // the pressed point.
    if (frame_.state == kPlaced && drag_ == kDragMove)
      BeginOp(Op::kMove, &frame_, 0, v);
    else if (frame_.state == kPlaced && drag_ >= kDragTopLeft)
      BeginOp(Op::kResize, &frame_, 0, v);
    else
      BeginOp(Op::kDraw, &frame_, 0, v);
  } else if (counts && mode == 1) {
    if (hoveredArea == kPreviewRecords) {
      // A press on free space takes the first available area. When none is available no operation
      // begins, and the click ends at the bottom of this method.
      for (int i = 0; i < kPreviewRecords; ++i) {
        if (areas_[i].state != kAvailable) continue;
        params.currentSection = i;
        Notify(UM_PREVIEWAREACHANGED_SECTIONCHOSEN);
        opIndex_ = i;
        BeginOp(Op::kDraw, &areas_[i], 1, v);
        break;
      }
    } else {
      const int i = hoveredArea;
      params.currentSection = i;  // the selection feedback: the next paint outlines it in red
      Invalidate();
      Notify(UM_PREVIEWAREACHANGED_SECTIONCHOSEN);
      opIndex_ = i;
      // drag_ still holds what Hover found before this area became current. Inside an area that
      // was not current Hover sets kDragNone, so the first click only selects it, and it can be
      // dragged once the mouse has moved over it again.
      if (drag_ == kDragMove) BeginOp(Op::kMove, &areas_[i], 1, v);
      if (drag_ >= kDragTopLeft) BeginOp(Op::kResize, &areas_[i], 1, v);
    }
  } else if (counts && mode == 2) {
    if (hoveredStamp == kPreviewRecords) {
      for (int i = 0; i < kPreviewRecords; ++i) {
        if (stamps_[i].state != kAvailable) continue;
        if (!PlaceStampAt(i, v)) return;  // the canvas went with the text input
        break;
      }
    } else {
      const int i = hoveredStamp;
      params.currentEndorser = i;
      Invalidate();
      Notify(UM_PREVIEWAREACHANGED_STAMPCHOSEN);
      opIndex_ = i;
      if (drag_ == kDragMove) BeginOp(Op::kMove, &stamps_[i], 2, v);
    }
  }
  // EndOp with no operation stores nothing; it repaints, restores the arrow and releases the pump
  // held at the top.
  if (op_ == Op::kNone) EndOp();  // nothing to drag: the click ends here
}

TRect TPrevCoWin::Confinement() const {
  // The reading limit within the client, in view coordinates, one pixel
  // larger to the right and bottom.
  const TRect client{scrollX_, scrollY_, scrollX_ + client_.Width() + 1, scrollY_ + client_.Height() + 1};
  const TRect limit{limit_.left, limit_.top, limit_.right + 1, limit_.bottom + 1};
  // Both rectangles were widened by one, which is taken off again below, so the result's right and
  // bottom are positions the cursor may take. With scrollX_ 16, a client 200 wide and a limit from
  // 0 to 399, the right side is min(217, 400) - 1 = 216.
  TRect c = Intersected(limit, client);
  c.right -= 1;
  c.bottom -= 1;
  return c;
}

void TPrevCoWin::BeginOp(Op op, Box* box, int kind, QPoint view) {
  op_ = op;
  opBox_ = box;
  opKind_ = kind;
  opDrag_ = drag_;
  draggingFlag_ = true;
  // The start is clamped like every later position. StepOp moves by the difference to last_, so an
  // unclamped start would make the box jump at the first move.
  last_ = Clamped(view, Confinement());
  lastClient_ = last_ - QPoint(scrollX_, scrollY_);
  anchor_ = last_;
  if (op == Op::kDraw) {
    box->state = kDrawing;
    // opRect_ is worked on without normalising: the cursor may go left of or above the anchor,
    // which leaves right below left until the final store.
    opRect_ = {anchor_.x(), anchor_.y(), anchor_.x(), anchor_.y()};
    SetCursorKind(Cursor::kCross);
  } else {
    box->state = kMoving;
    opRect_ = box->rect;
  }
}

// Box2 inverts, so the old band is erased by drawing exactly the same band_ again. This is why the
// drawn rectangle is kept apart from opRect_, which has usually changed by the time of the call.
void TPrevCoWin::ShowBand(bool shown) {
  if (bandShown_) Box2(band_);
  bandShown_ = shown;
  if (!shown) return;
  band_ = {opRect_.left - scrollX_, opRect_.top - scrollY_, opRect_.right - scrollX_, opRect_.bottom - scrollY_};
  Box2(band_);
}

// While dragging, the box is stored as it stands, possibly with its sides swapped; only the final
// store normalises it and marks it placed. opBox_ must be set, so this is not called for panning
// or without an operation.
void TPrevCoWin::StoreOp(bool final) {
  opBox_->rect = final ? Normalized(opRect_) : opRect_;
  if (final) opBox_->state = kPlaced;
  if (opKind_ == 0) StoreFrame(final);
  if (opKind_ == 1) StoreArea(final);
  if (opKind_ == 2) StoreStamp(final);
}

void TPrevCoWin::StepOp(QPoint client, bool dragging) {
  lastClient_ = client;
  if (op_ == Op::kPan) return;
  // The step is the difference of two clamped positions. If the confinement ends at 399 and the
  // cursor goes from 390 to 420, the box moves by 9, and it stays there until the cursor is back
  // below 399.
  const QPoint v = Clamped(client + QPoint(scrollX_, scrollY_), Confinement());
  const QPoint d = v - last_;
  last_ = v;
  TRect& r = opRect_;
  if (op_ == Op::kDraw) {
    r = {anchor_.x(), anchor_.y(), v.x(), v.y()};
  } else if (op_ == Op::kMove) {
    r = {r.left + d.x(), r.top + d.y(), r.right + d.x(), r.bottom + d.y()};
    int dx = 0, dy = 0;
    if (opKind_ == 2) {
      // A stamp only keeps its left and top within the view.
      dx = std::max(0, -r.left);
      dy = std::max(0, -r.top);
    } else {
      const TRect n = Normalized(r);
      // The whole box is shifted back by its overshoot, so its size is kept: with a limit from 0
      // to 399, a box at 380 to 420 gets dx -21 and ends at 359 to 399. The right side is tested
      // with the left correction included, so it has the last word for a box wider than the limit.
      if (n.left < limit_.left) dx = limit_.left - n.left;
      if (n.right + dx > limit_.right) dx = limit_.right - n.right;
      if (n.top < limit_.top) dy = limit_.top - n.top;
      if (n.bottom + dy > limit_.bottom) dy = limit_.bottom - n.bottom;
    }
    r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  } else if (op_ == Op::kResize) {
    const bool left = opDrag_ == kDragTopLeft || opDrag_ == kDragBottomLeft || opDrag_ == kDragLeft;
    const bool right = opDrag_ == kDragTopRight || opDrag_ == kDragBottomRight || opDrag_ == kDragRight;
    const bool top = opDrag_ == kDragTopLeft || opDrag_ == kDragTopRight || opDrag_ == kDragTop;
    const bool bottom = opDrag_ == kDragBottomLeft || opDrag_ == kDragBottomRight || opDrag_ == kDragBottom;
    // A corner sets two of the four flags, a side one. Each edge is held in the limit by itself
    // and may pass the opposite edge; the final store puts the sides in order.
    if (left) r.left = std::clamp(r.left + d.x(), limit_.left, limit_.right);
    if (right) r.right = std::clamp(r.right + d.x(), limit_.left, limit_.right);
    if (top) r.top = std::clamp(r.top + d.y(), limit_.top, limit_.bottom);
    if (bottom) r.bottom = std::clamp(r.bottom + d.y(), limit_.top, limit_.bottom);
  }
  if (!dragging) return;  // the release: stored as final next
  ShowBand(true);
  StoreOp(false);
  const bool nearEdge = client.x() < 8 || client.x() >= client_.Width() - 8 || client.y() < 8 ||
                        client.y() >= client_.Height() - 8;
  // Starting a running QTimer restarts its interval, so steady mouse moves near the edge would
  // keep postponing the step. A cursor outside the client also counts as near the edge.
  if (nearEdge && !autoScroll_.isActive()) autoScroll_.start();
  if (!nearEdge) autoScroll_.stop();
}

void TPrevCoWin::AutoScrollStep() {
  if (op_ == Op::kNone || op_ == Op::kPan) {
    autoScroll_.stop();
    return;
  }
  const QPoint c = lastClient_;
  // One step is one scroll-bar unit, which is kScrollUnit pixels of the view. The cursor may rest:
  // its client position stays the same while the view moves under it, so the StepOp below sees a
  // new view position and the box follows.
  const int dx = c.x() < 8 ? -1 : c.x() >= client_.Width() - 8 ? 1 : 0;
  const int dy = c.y() < 8 ? -1 : c.y() >= client_.Height() - 8 ? 1 : 0;
  if (dx == 0 && dy == 0) {
    autoScroll_.stop();
    return;
  }
  // The band is kept in client coordinates: it goes before the view moves.
  ShowBand(false);
  ScrollTo(hbar_->value() + dx, vbar_->value() + dy);
  update();
  StepOp(c, true);
}

void TPrevCoWin::EndOp() {
  autoScroll_.stop();
  const Op op = op_;
  // Cleared before anything is stored or announced, because a hide or a lost grab that arrives
  // meanwhile calls EndOp too and must find no operation, or the box would be stored twice.
  op_ = Op::kNone;
  if (op != Op::kNone && op != Op::kPan) {
    ShowBand(false);
    StoreOp(true);
    draggingFlag_ = false;
    if (opKind_ == 1) {
      // Limits the run to the area just edited. The run happens while the pump is still held,
      // since the release comes last.
      areaRequest = opIndex_;
      GetAreaRect();
    } else if (opKind_ == 2) {
      GetStampRect();
    }
  }
  opBox_ = nullptr;
  Invalidate();
  SetCursorKind(Cursor::kArrow);
  if (pumpHeld_) {
    pumpHeld_ = false;
    engine_.ReleasePump();
  }
}

void TPrevCoWin::mouseMoveEvent(QMouseEvent* event) {
  const QPoint client = event->position().toPoint();
  if (op_ == Op::kPan) {
    const QPoint now = event->globalPosition().toPoint();
    // The view moves against the mouse, in whole units with the rest carried over. With units of
    // 8, a move of 19 pixels to the left scrolls 2 units and keeps 3; a further 5 pixels then make
    // 8 and scroll one more. Division and remainder both round toward zero, so the same holds in
    // the other direction.
    const QPoint d = panPrevious_ - now;
    const int ux = d.x() / kScrollUnit, uy = d.y() / kScrollUnit;
    ScrollTo(std::clamp(hbar_->value() + ux, 0, limitX_ + 1), std::clamp(vbar_->value() + uy, 0, limitY_ + 1));
    update();
    // What is less than a unit stays for the next step.
    panPrevious_ = now + QPoint(d.x() % kScrollUnit, d.y() % kScrollUnit);
  } else if (op_ != Op::kNone && !(event->buttons() & Qt::LeftButton)) {
    // The release never came (the grab went elsewhere): the drag ends here.
    StepOp(client, false);
    EndOp();
  } else if (op_ != Op::kNone) {
    StepOp(client, true);
  } else if (tool == 0) {
    engine_.HoldPump();
    Hover(client);
    engine_.ReleasePump();
  }
  QWidget::mouseMoveEvent(event);
}

void TPrevCoWin::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && op_ != Op::kNone) {
    // Takes the release position into the box first, without band or interim store; EndOp then
    // stores it as final.
    if (op_ != Op::kPan) StepOp(event->position().toPoint(), false);
    EndOp();
  }
  event->accept();
}

void TPrevCoWin::hideEvent(QHideEvent* event) {
  // Hiding ends a drag as a release would, with the box where the last step left it, so the pump
  // is not left held by an invisible canvas.
  if (op_ != Op::kNone) EndOp();
  QWidget::hideEvent(event);
}

bool TPrevCoWin::event(QEvent* event) {
  if (event->type() == QEvent::UngrabMouse && op_ != Op::kNone) EndOp();
  return QWidget::event(event);
}

// ---- Stamps

bool TPrevCoWin::RunTextInput(int i) {
  // The modal loop may take the canvas, and with it its child the dialog.
  const QPointer<TPrevCoWin> self(this);
  const QPointer<TInputTextDlg> dialog = new TInputTextDlg(context_, this, i, TInputTextDlg::kTemplate, nullptr);
  if (runTextInput) {
    runTextInput(*dialog);
  } else if (dialog->Create()) {
    dialog->exec();
  }
  // If the canvas went, its child dialog went with it and the pointer is null, so nothing is
  // deleted twice.
  delete dialog.data();
  // The result tells only whether the canvas still exists, not whether a text was entered. After
  // false a caller must not touch any member.
  return !self.isNull();
}

bool TPrevCoWin::PlaceStampAt(int i, QPoint view) {
  PreviewParams& params = context_.preview;
  params.currentEndorser = i;
  Notify(UM_PREVIEWAREACHANGED_STAMPDRAGGED);
  // A date imprint skips the text input and is placed at once. For the other kinds the modal loop
  // runs here, with the stamp already current and announced.
  if (params.endorsers[i].kind != kImprintDate && !RunTextInput(i)) return false;
  params.endorsers[i].state = kRecordOn;
  stamps_[i].rect = {view.x(), view.y(), view.x(), view.y()};
  StoreStamp(true);
  GetStampRect();
  Invalidate();
  return true;
}

void TPrevCoWin::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  // Qt delivers the double click in place of the second press, so Press has not run for it and the
  // pump is held here instead. The release that follows finds no operation and does nothing.
  if (event->button() != Qt::LeftButton || mode != 2 || hoveredStamp == kPreviewRecords || op_ != Op::kNone) return;
  engine_.HoldPump();
  pumpHeld_ = true;
  PreviewParams& params = context_.preview;
  const int i = hoveredStamp;
  params.currentEndorser = i;  // the others keep their green outline at the next paint
  Invalidate();
  Notify(UM_PREVIEWAREACHANGED_STAMPCHOSEN);
  if (params.endorsers[i].kind == kImprintDate) {
    MessageBeep(0xFFFFFFFF);
  } else {
    if (!RunTextInput(i)) return;  // the canvas released the pump as it went
    params.endorsers[i].state = kRecordOn;
    Notify(UM_PREVIEWAREACHANGED_STAMPDONE);
    GetStampRect();
    Invalidate();
  }
  pumpHeld_ = false;
  engine_.ReleasePump();
}

// ---- Scroll bars

int TPrevCoWin::Scroll(QScrollBar* bar, int limit, int code, int thumb) {
  int position = bar->value();
  switch (code) {
    case kThumbTrack:
    case kThumbPosition:
      position = std::min(thumb, limit + 1);
      break;
    case kLineRight:
      if (position <= limit) ++position;
      break;
    case kLineLeft:
      --position;
      break;
    case kPageLeft:
      position -= kScrollUnit;
      break;
    case kPageRight:
      position = std::min(position + kScrollUnit, limit + 1);
      break;
    case kScrollLeft:
      position = bar->minimum();
      break;
    case kScrollRight:
      position = bar->maximum();
      break;
    default:
      break;
  }
  return std::clamp(position, bar->minimum(), bar->maximum());
}

void TPrevCoWin::EvHScroll(int code, int thumb) { ScrollBar(hbar_, limitX_, code, thumb); }

void TPrevCoWin::EvVScroll(int code, int thumb) { ScrollBar(vbar_, limitY_, code, thumb); }

void TPrevCoWin::ScrollBar(QScrollBar* bar, int limit, int code, int thumb) {
  engine_.HoldPump();
  bar->setValue(Scroll(bar, limit, code, thumb));
  // Both offsets are derived from the bars, so they remain whole multiples of kScrollUnit. Hover,
  // Press and the drag steps add them to client positions, so a bar moved without this update
  // would shift every hit test.
  scrollX_ = hbar_->value() * kScrollUnit;
  scrollY_ = vbar_->value() * kScrollUnit;
  update();
  engine_.ReleasePump();
}
