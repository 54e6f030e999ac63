// What a person does at the display (Window.h), in the device screen's
// points: the pointer (a mouse, or a touch screen's finger) going down,
// moving and lifting, the wheel, typed text, the editing keys (Tab, and
// Shift+Tab as BackTab), the style keys, the selection and undo keys, a
// paste of the desktop's clipboard, and the window's close button.
#pragma once

#include <string>

#include "Platform/Graphics/Geometry.h"

namespace display {

// Bold, Italic and Underline are the style keys Ctrl+B, Ctrl+I, Ctrl+U;
// SelectAll, Copy, Cut, Undo and Redo are Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+Z
// and Ctrl+Shift+Z.
enum class Key {
  Return, Backspace, Escape, Left, Right, Up, Down, Home, End, Tab, BackTab,
  Bold, Italic, Underline, SelectAll, Copy, Cut, Undo, Redo
};

struct Event {
  enum class Kind {
    Close,         // the window's close button (or the desktop ending the program)
    PointerDown,   // the primary button goes down on the screen
    PointerMove,   // ... and moves while held
    PointerUp,     // ... and lifts
    PointerLost,   // the held pointer went where the window no longer sees it
    Wheel,         // `wheel` points of content at `point`, down positive
    Text,          // `text` typed (UTF-8)
    Key,           // `key` pressed (repeats while held)
    Paste,         // the paste shortcut (Window::clipboardText reads what it pastes)
  };
  Kind kind;
  cg::Point point{};
  double wheel = 0;
  std::string text{};
  Key key = Key::Return;
  // A Key with Shift held (an arrow, Home or End extends the selection).
  bool shift = false;
  // PointerDown: 2 for the second press of a double-click, and so on.
  int clicks = 1;
};

}  // namespace display
