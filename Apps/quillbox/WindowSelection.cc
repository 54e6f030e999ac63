/*
 * Turns pointer events into a text selection in the focused, selectable text view. A press stores
 * the view, screen point and character index; moves beyond the slop select from that index to the
 * pointer, and release or loss clears the state. A true result claims the event, so a press that
 * may still be a tap returns false.
 */
#include "Apps/quillbox/WindowSelection.h"

#include <cmath>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/TextSelection.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/TouchInput.h"

namespace quillbox {

ui::TextView* WindowSelection::focusedViewAt(cg::Point point) {
  auto* view = dynamic_cast<ui::TextView*>(ui::currentFirstResponder());
  if (!view || !view->isSelectable()) return nullptr;
  return ui::Input::viewAt(point) == view ? view : nullptr;
}

void WindowSelection::end() {
  view_.reset();
  dragging_ = word_ = false;
}

bool WindowSelection::handle(const display::Event& e) {
  using Kind = display::Event::Kind;
  switch (e.kind) {
    case Kind::PointerDown: {
      end();
      ui::TextView* view = focusedViewAt(e.point);
      if (!view) return false;
      size_t at = view->characterIndexAt(view->convertPointFrom(e.point, nullptr));
      if (e.clicks >= 2) {
        // The first click placed the caret; the second takes the word.
        auto keep = view->shared_from_this();
        ns::Range word = ui::TextSelection::wordAt(view->attributedText().utf16(), at);
        ui::TextSelection::select(*view, word.location, word.end());
        word_ = true;
        dispatch::RunLoop::main().drain();
        return true;
      }
      view_ = std::static_pointer_cast<ui::TextView>(view->shared_from_this());
      down_ = e.point;
      anchor_ = at;
      return false;  // a click is a tap yet
    }
    case Kind::PointerMove: {
      // Moves before the release are swallowed, so a shaky double-click keeps its word.
      if (word_) return true;
      auto view = view_.lock();
      if (!view) return false;
      if (!dragging_) {
        // Straight-line distance: 3 across and 4 down count as 5, and exactly kSlop is not yet a
        // drag.
        if (std::hypot(e.point.x - down_.x, e.point.y - down_.y) <= ui::TouchInput::kSlop) return false;
        dragging_ = true;
        // The press was left to the touch handling, so that touch must end before selecting
        // starts; dragging_ makes this happen once per drag.
        ui::TouchInput::cancelled();
      }
      size_t at = view->characterIndexAt(view->convertPointFrom(e.point, nullptr));
      ui::TextSelection::select(*view, anchor_, at);
      view->scrollRangeToVisible(ns::Range{at, 0});
      dispatch::RunLoop::main().drain();
      return true;
    }
    case Kind::PointerUp:
    case Kind::PointerLost: {
      // Read before end() clears both flags.
      bool taken = word_ || dragging_;
      end();
      return taken;
    }
    default:
      return false;
  }
}

}  // namespace quillbox
