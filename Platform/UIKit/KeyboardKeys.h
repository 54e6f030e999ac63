// The on-screen keyboard's keys, as the screen's picture shows them and a
// pointer presses them: a row of digits, three rows of letters (shift and
// delete beside the last) and a row with comma, space, full stop and
// return, laid out over the keyboard's own height below the input
// accessory bar. A key pressed types into the first responder as the
// hardware keyboard does; shift makes the next letter a capital. The view
// is as large as the keyboard and leaves the bar's room above the keys
// clear; it is in no window, and no text names its keys (the terminal
// types with `type`). Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/UIKit/View.h"

namespace ui {

class KeyboardKeysView : public View {
 public:
  enum class KeyKind { Character, Shift, Delete, Return };
  struct Key {
    std::string text;  // what a character key types
    KeyKind kind;
    Rect frame;
  };

  // The keys of the keyboard on screen, laid out for its frame (drawn from
  // its top left corner); null while it is hidden.
  static std::shared_ptr<KeyboardKeysView> shown();

  std::string typeName() const override { return "Keyboard"; }
  const std::vector<Key>& keys() const { return keys_; }
  bool isShifted() const { return shifted_; }
  // The key under a point of the view, or null.
  const Key* keyAt(Point p) const;
  View* hitTest(Point p) override;
  bool performTap(Point location) override;
  void drawRect(const Rect& rect) override;

 private:
  void layOut(Size size, double keysHeight);

  std::vector<Key> keys_;
  Size laidOutFor_{-1, -1};
  bool shifted_ = false;
};

}  // namespace ui
