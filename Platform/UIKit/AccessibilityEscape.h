// The escape gesture: a screen reader's two-finger scrub, and here also the
// host's `back` and the window's Escape. A view or a view controller that
// can put away what it shows (an alert of the app's own making, as a tap
// outside it would; an alert by its cancel action; the photo picker by its
// Cancel) implements it, does so and answers true; anything else answers
// false and the gesture goes on to what lies behind (a preview, the back
// button).
#pragma once

namespace ui {

class AccessibilityEscape {
 public:
  virtual ~AccessibilityEscape() = default;
  virtual bool accessibilityPerformEscape() = 0;
};

}  // namespace ui
