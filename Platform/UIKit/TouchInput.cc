/*
 * Turns the positions of one finger into taps, presses, scrolling, swipes, row moves and control
 * changes. A touch's state is one shared record: began fills it and starts the press timers, moved
 * settles once what the gesture is when the finger leaves the slop and then follows it, and ended
 * carries out what is left to do at the lift. A touch that never leaves the slop stays undecided
 * and becomes a tap, unless a long or firm press claimed it. Points arrive in screen coordinates
 * and are converted for each view asked. ended and cancelled both reset the record, and moves or
 * lifts without a touch down are ignored.
 */
#include "Platform/UIKit/TouchInput.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/DatePicker.h"
#include "Platform/UIKit/GestureRecognizer.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/NavigationBar.h"
#include "Platform/UIKit/Previewing.h"
#include "Platform/UIKit/ScrollView.h"
#include "Platform/UIKit/Switch.h"
#include "Platform/UIKit/TableView.h"
#include "Platform/UIKit/TableViewCell.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/Window.h"

namespace ui {

namespace {

// A touch leaves Undecided once, by a move past the slop or by the firm press timer, and keeps the
// gesture it gets until it ends.
enum class Gesture { Undecided, LongPress, FirmPress, Scroll, Swipe, Reorder, Slide, Wheel, Nothing };

// The views are held by shared pointers, so one taken off the screen by a handler in mid-gesture
// stays valid until the touch is reset. The casts of moving in follow, finish and cancelled rely
// on decide having set it to the type that goes with the gesture.
struct Touch {
  bool down = false;
  Point start, last;
  Gesture gesture = Gesture::Undecided;
  std::shared_ptr<View> target;  // under the start point; null on nothing
  std::shared_ptr<LongPressGestureRecognizer> press;
  std::shared_ptr<dispatch::Timer> firm;  // a press held on a view that previews
  std::shared_ptr<View> moving;  // the scroll view, slider, picker or table the gesture moves
  IndexPath row;                 // the row swiped or reordered
  ns::Date wheelStart;           // the picker's date when its wheel began to turn
  long wheelRows = 0;            // rows turned so far
};

Touch& touch() {
  static Touch t;
  return t;
}

// `p` (screen points) in `view`'s coordinates: through its window, or for
// the keyboard's accessory bar (in no window) from the keyboard's top.
Point localPoint(const View& view, Point p) {
  const View* root = &view;
  while (root->superview()) root = root->superview();
  Point origin = root->frame().origin;
  if (!dynamic_cast<const Window*>(root)) {
    // Its bounds are drawn from the keyboard's top left corner.
    Point keyboard = Keyboard::shared().frame().origin;
    // The root's own frame origin is added back to the point: with the keyboard at y 500 and the
    // root's frame at y 10, a touch at y 520 gives 520 - 490 = 30.
    origin = {keyboard.x - root->frame().minX(), keyboard.y - root->frame().minY()};
  }
  return view.convertPointFrom(Point{p.x - origin.x, p.y - origin.y}, nullptr);
}

template <class T>
T* nearest(View* view) {
  for (View* v = view; v; v = v->superview()) {
    if (auto* found = dynamic_cast<T*>(v)) return found;
  }
  return nullptr;
}

// The view must already be owned by a shared pointer, since shared_from_this throws otherwise;
// null gives null.
std::shared_ptr<View> owned(View* view) {
  return view ? std::static_pointer_cast<View>(view->shared_from_this()) : nullptr;
}

ScrollView* scrollableUnder(View* view) {
  for (View* v = view; v; v = v->superview()) {
    auto* scroll = dynamic_cast<ScrollView*>(v);
    // A scroll view with scrolling turned off is passed over, so the drag goes to one that
    // encloses it.
    if (scroll && scroll->isScrollEnabled()) return scroll;
  }
  return nullptr;
}

// The first long-press recognizer on the view or above it that takes a
// touch at `p`, its timer started.
std::shared_ptr<LongPressGestureRecognizer> startPress(View* view, Point p) {
  for (View* v = view; v; v = v->superview()) {
    // The loop runs over a copy of the list, so it stays valid even if a recognizer's handling
    // changes the view's recognizers.
    for (const auto& g : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers())) {
      auto press = std::dynamic_pointer_cast<LongPressGestureRecognizer>(g);
      if (press && press->isEnabled() && press->pressBegan(localPoint(*v, p))) return press;
    }
  }
  return nullptr;
}

// Whether a view registered for previews lies under the touched one.
bool previewsAround(View* view) {
  for (View* v = view; v; v = v->superview()) {
    // The controller that registered a source view may belong to any view above it, so for each
    // candidate source all controllers from there up are asked.
    for (View* owner = v; owner; owner = owner->superview()) {
      ViewController* vc = owner->viewController();
      if (!vc) continue;
      for (const auto& r : vc->previewRegistrations()) {
        if (r.context->sourceView().get() == v) return true;
      }
    }
  }
  return false;
}

void stopFirmPress(Touch& t) {
  if (t.firm) t.firm->invalidate();
  t.firm.reset();
}

// Held in place past the firm press's time, the touch shows the preview
// there, and its lift does nothing more.
std::shared_ptr<dispatch::Timer> startFirmPress(Touch& t) {
  // A long-press recognizer that took the touch rules the firm press out, so the two never compete
  // for one hold.
  if (!t.target || t.press || !previewsAround(t.target.get())) return nullptr;
  return dispatch::Timer::scheduled(TouchInput::kFirmPressSeconds, false, [](dispatch::Timer&) {
    Touch& t = touch();
    t.firm.reset();
    // The record is looked up again when the timer fires, and only a touch still down, undecided
    // and on a view can become a firm press. If firmPress declines, the touch stays undecided and
    // its lift is an ordinary tap.
    if (!t.down || t.gesture != Gesture::Undecided || !t.target) return;
    // Shown on the clock's own frames: this runs while the clock moves.
    auto target = t.target;
    if (Input::firmPress(*target, localPoint(*target, t.start), false)) t.gesture = Gesture::FirmPress;
  });
}

bool pressHasBegun(const LongPressGestureRecognizer& press) {
  auto state = press.state();
  return state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed;
}

// Moves by whole rows of the picker's step and holds the result within its limits: 3 rows of 60
// seconds give a date 180 seconds later, or the maximum if that comes first.
ns::Date wheelDate(const DatePicker& picker, ns::Date from, long rows) {
  ns::Date date(from.timeIntervalSinceReferenceDate() + double(rows) * picker.wheelStep());
  if (auto min = picker.minimumDate(); min && date < *min) date = *min;
  if (auto max = picker.maximumDate(); max && date > *max) date = *max;
  return date;
}

// What the first move past the slop makes of the touch.
Gesture decide(Touch& t, Point p) {
  // The order sets who wins. Sliders and pickers come before scroll views so that they can be
  // worked inside a scrolling table; a reorder control comes before a swipe, and scrolling takes
  // what remains.
  View* target = t.target.get();
  if (!target) return Gesture::Nothing;
  if (auto* slider = nearest<Slider>(target); slider && slider->isEnabled()) {
    t.moving = owned(slider);
    return Gesture::Slide;
  }
  if (auto* picker = nearest<DatePicker>(target); picker && picker->isEnabled()) {
    t.moving = owned(picker);
    t.wheelStart = picker->date();
    return Gesture::Wheel;
  }
  auto* cell = nearest<TableViewCell>(target);
  TableView* table = cell ? cell->tableView() : nullptr;
  auto path = table ? table->indexPathForCell(cell) : std::nullopt;
  // The start point is tested, not p, because the finger has by now moved past the slop and may
  // have left the control.
  if (path && cell->drawnControlAt(localPoint(*cell, t.start)) == TableViewCell::DrawnControl::ReorderControl) {
    t.moving = owned(table);
    t.row = *path;
    return Gesture::Reorder;
  }
  // An exact diagonal is not sideways. A sideways move on a row without actions, or in a table
  // being edited, falls through to scrolling.
  bool sideways = std::abs(p.x - t.start.x) > std::abs(p.y - t.start.y);
  if (sideways && path && !table->isEditing() && !table->rowActionTitles(*path).empty()) {
    Input::touchDown(*cell);
    t.moving = owned(table);
    t.row = *path;
    return Gesture::Swipe;
  }
  if (ScrollView* scroll = scrollableUnder(target)) {
    Input::touchDown(*scroll);
    t.moving = owned(scroll);
    scroll->beginDragging();
    return Gesture::Scroll;
  }
  return Gesture::Nothing;
}

// The finger moves on to `p` in the gesture already decided.
void follow(Touch& t, Point p) {
  switch (t.gesture) {
    case Gesture::Scroll:
      // The content moves with the finger.
      static_cast<ScrollView&>(*t.moving).dragBy(t.last.y - p.y);
      break;
    case Gesture::Slide: {
      auto& slider = static_cast<Slider&>(*t.moving);
      float value = slider.valueAt(localPoint(slider, p).x);
      if (value != slider.value()) slider.slide(value);
      break;
    }
    case Gesture::Wheel: {
      // Dragging up rolls later rows into the middle.
      auto& picker = static_cast<DatePicker&>(*t.moving);
      // Rows are counted from the start of the touch, so rounding doesn't add up over many moves:
      // half a row up already counts as 1. Dates are likewise reckoned from wheelStart, so a
      // finger that overshoots a limit and comes back finds the same dates again.
      long rows = std::lround((t.start.y - p.y) / DatePicker::kWheelRowHeight);
      if (rows != t.wheelRows) {
        t.wheelRows = rows;
        picker.pick(wheelDate(picker, t.wheelStart, rows));
      }
      break;
    }
    // Swipes and reorders act only at the lift, in finish, and presses have nothing to move.
    default:
      break;
  }
}

// A tap at `p` on what a view does not draw as a subview of its own.
std::optional<bool> tapDrawnControl(View& target, Point p) {
  if (auto* bar = nearest<NavigationBar>(&target)) {
    auto item = bar->itemAt(localPoint(*bar, p));
    if (!item) return false;
    Input::touchDown(*bar);
    bool pressed = item->press();
    Input::settle();
    return pressed;
  }
  auto* cell = nearest<TableViewCell>(&target);
  TableView* table = cell ? cell->tableView() : nullptr;
  auto path = table ? table->indexPathForCell(cell) : std::nullopt;
  if (path) {
    std::string action;
    // Row actions are tested before the check for an open row below, or a tap on a revealed action
    // would only close the row.
    switch (cell->drawnControlAt(localPoint(*cell, p), &action)) {
      case TableViewCell::DrawnControl::RowAction: {
        Input::touchDown(*cell);
        bool done = table->performRowAction(*path, action);
        Input::settle();
        return done;
      }
      case TableViewCell::DrawnControl::EditingControl:
        if (table->rowActionTitles(*path).empty()) return false;
        Input::touchDown(*cell);
        table->revealRowActions(*path);
        Input::settle();
        return true;
      case TableViewCell::DrawnControl::ReorderControl:
        return false;
      case TableViewCell::DrawnControl::None:
        break;
    }
  }
  // A row swiped open closes at a touch anywhere else in its table.
  if (auto* list = nearest<TableView>(&target); list && list->rowWithRevealedActions()) {
    list->hideRowActions();
    Input::settle();
    return true;
  }
  if (auto* picker = nearest<DatePicker>(&target); picker && picker->isEnabled()) {
    Point local = localPoint(*picker, p);
    // The tap brings the row it hit to the middle: 1.6 row heights below the centre rounds to 2
    // rows later. A tap on the middle row changes nothing.
    long rows = std::lround((local.y - picker->bounds().midY()) / DatePicker::kWheelRowHeight);
    if (rows == 0) return false;
    picker->pick(wheelDate(*picker, picker->date(), rows));
    Input::settle();
    return true;
  }
  return std::nullopt;
}

bool tapAt(View* target, Point p) {
  if (!target) return false;
  if (auto drawn = tapDrawnControl(*target, p)) return *drawn;
  return Input::tapView(*target, localPoint(*target, p));
}

bool finish(Touch& t, Point p) {
  switch (t.gesture) {
    case Gesture::Undecided: {
      bool pressed = t.press && t.press->pressEnded();
      if (pressed) {
        Input::settle();
        return true;
      }
      // The tap goes to the point first touched, which the target was found at; the lift is within
      // the slop of it.
      return tapAt(t.target.get(), t.start);
    }
    case Gesture::LongPress:
      t.press->pressEnded();
      Input::settle();
      return true;
    case Gesture::FirmPress:
      return true;
    case Gesture::Scroll:
      static_cast<ScrollView&>(*t.moving).endDragging();
      Input::settle();
      return true;
    case Gesture::Swipe: {
      auto& table = static_cast<TableView&>(*t.moving);
      double dx = p.x - t.start.x;
      // Far enough to the left opens the row's actions. Far enough to the right closes them, but
      // only if the open row is the one swiped; a shorter swipe does nothing.
      if (dx <= -TouchInput::kSwipeDistance) {
        table.revealRowActions(t.row);
      } else if (dx >= TouchInput::kSwipeDistance && table.rowWithRevealedActions() == t.row) {
        table.hideRowActions();
      } else {
        return false;
      }
      Input::settle();
      return true;
    }
    case Gesture::Reorder: {
      auto& table = static_cast<TableView&>(*t.moving);
      auto to = table.indexPathForRowAtPoint(localPoint(table, p));
      if (!to || *to == t.row) return false;
      Input::touchDown(table);
      bool moved = table.userMoveRow(t.row, *to);
      Input::settle();
      return moved;
    }
    // The value was already changed while the finger moved, so the lift has only to settle.
    case Gesture::Slide:
    case Gesture::Wheel:
      Input::settle();
      return true;
    case Gesture::Nothing:
      return false;
  }
  return false;
}

}  // namespace

void TouchInput::began(Point p) {
  Touch& t = touch();
  // Only one touch is tracked, so a new one cancels the one still down, ending its drag and timers
  // before the record is overwritten.
  if (t.down) cancelled();
  t = Touch{};
  t.down = true;
  t.start = t.last = p;
  t.target = owned(Input::viewAt(p));
  if (t.target) t.press = startPress(t.target.get(), p);
  // This must follow startPress, as startFirmPress looks at t.press to decide whether to start a
  // timer.
  t.firm = startFirmPress(t);
}

void TouchInput::moved(Point p) {
  Touch& t = touch();
  if (!t.down) return;
  if (t.gesture == Gesture::Undecided) {
    // Returning before last is updated leaves it at the start, so the first drag step covers the
    // slop too and the content catches up with the finger.
    if (std::hypot(p.x - t.start.x, p.y - t.start.y) <= kSlop) return;
    stopFirmPress(t);
    if (t.press && pressHasBegun(*t.press)) {
      t.gesture = Gesture::LongPress;
    } else {
      // A press that hasn't begun by now is ended and dropped.
      if (t.press) t.press->pressEnded();
      t.press.reset();
      t.gesture = decide(t, p);
    }
  }
  follow(t, p);
  t.last = p;
}

bool TouchInput::ended(Point p) {
  Touch& t = touch();
  if (!t.down) return false;
  // The lift is handled as a move first, so a touch that jumps straight from start to end is still
  // decided and followed to its last point.
  moved(p);
  stopFirmPress(t);
  bool acted = finish(t, p);
  t = Touch{};
  return acted;
}

void TouchInput::cancelled() {
  Touch& t = touch();
  if (!t.down) return;
  if (t.press) t.press->pressEnded();
  stopFirmPress(t);
  // This pairs with the beginDragging in decide. A slider or picker keeps the value it was moved
  // to.
  if (t.gesture == Gesture::Scroll) static_cast<ScrollView&>(*t.moving).endDragging();
  t = Touch{};
  // The record is cleared before the loop is drained, so work run there sees no touch down.
  dispatch::RunLoop::main().drain();
}

bool TouchInput::isDown() { return touch().down; }

bool TouchInput::scroll(Point p, double dy) {
  ScrollView* scroll = scrollableUnder(Input::viewAt(p));
  if (!scroll) return false;
  // Held so that the scroll view outlives the drag and whatever the drained run loop does.
  auto keep = owned(scroll);
  double before = scroll->contentOffset().y;
  Input::touchDown(*scroll);
  scroll->drag(dy);
  scroll->layoutIfNeeded();
  dispatch::RunLoop::main().drain();
  // The offset is compared after layout and queued work, so the result is false when the view ends
  // where it was, as at its edge.
  return scroll->contentOffset().y != before;
}

}  // namespace ui
