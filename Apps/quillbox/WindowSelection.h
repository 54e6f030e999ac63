// Selecting a note's text with the window's pointer, as in a desktop's
// text field. In the text view being typed in, a drag selects from where
// it began to where the pointer is, and a double-click selects the word
// under it (TextSelection); Shift with the arrow keys goes on from there.
// Anything else (a press elsewhere, a click, which places the caret) is
// the touch it always was (TouchInput).
#pragma once

#include <memory>
#include <optional>

#include "Platform/Display/DisplayEvent.h"

namespace ui {
class TextView;
}

namespace quillbox {

class WindowSelection {
 public:
  // Whether the pointer's event went to a selection. False leaves it to
  // the touch it is; one that began as a touch and became a drag in the
  // text has its touch called off first.
  bool handle(const display::Event& event);

 private:
  // The text view being typed in, where `point` (of the screen) lands on
  // it and nothing over it.
  static ui::TextView* focusedViewAt(cg::Point point);
  void end();

  std::weak_ptr<ui::TextView> view_;
  // Where the press began, on the screen and in the text.
  cg::Point down_{};
  size_t anchor_ = 0;
  bool dragging_ = false;
  // A double-click's press, taken whole.
  bool word_ = false;
};

}  // namespace quillbox
