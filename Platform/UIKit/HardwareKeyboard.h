// A hardware keyboard, for a display with one (the host program's window):
// typing goes to the focused input as the on-screen keyboard's keys do,
// and the keys that keyboard lacks work as a person expects. Unlike the
// input layer's actions (Input.h) a key does not settle: it runs what it
// queued on the main run loop and returns, so that typing keeps pace.
//
// - type, backspace, enter: into the first responder (TextInput).
// - The arrows move a text view's cursor: left and right by a character
//   (a selection collapses to its start or end), up and down by a line of
//   its text, to the same column where that line is long enough; Home and
//   End to the start and end of that line. With Shift (`extend`) they move
//   the selection's active end instead, its anchor staying
//   (TextSelection). A text field keeps its cursor at the end, so arrows
//   leave it alone.
// - selectAll, copy, cut: a text view's edit menu (copy and cut put the
//   selected text on the general pasteboard; cut only where it is
//   editable); undo and redo: its undo manager, as the editor's undo and
//   redo keys do.
// - paste(text): the text goes on the general pasteboard (what the person
//   copied elsewhere) and the focused input pastes it as its own paste
//   command does; an input without one has it typed. paste(): the general
//   pasteboard as it is (what the app copied itself, with its look and
//   pictures). paste(picture): a picture goes on the pasteboard and into a
//   text view that pastes pictures (false, with nothing changed, where the
//   focused input does not).
// - type and enter in a text view type as a keyboard does: typing that
//   goes on is one undo step (TextView::insertTypedText), and so is a run
//   of backspaces (TextView::deleteTypedBackward); a style key ends the
//   step.
// - style(Style): the style keys (Ctrl+B, Ctrl+I, Ctrl+U) of a focused
//   text view that allows editing text attributes: bold, italic or
//   underline, turned on over its selection unless its first character
//   has it already (then off), as one change and one undo step with the
//   selection kept; else for what is typed next (its typing attributes).
//   False, with nothing changed, where a font of the text has no such
//   face.
// - tab(backward): from a text field, the next (or previous) text field on
//   screen takes the focus, in reading order (top to bottom, then left to
//   right) and round at the ends, as Tab and Shift+Tab move through a
//   desktop's form (an alert's fields, a screen of several).
//
// Each returns false when no text input is focused (or the cursor cannot
// move that way). Main thread.
#pragma once

#include <string>

#include "Platform/UIKit/Image.h"

namespace ui {

class HardwareKeyboard {
 public:
  enum class Arrow { Left, Right, Up, Down, Home, End };
  enum class Style { Bold, Italic, Underline };

  static bool type(const std::string& text);
  static bool backspace();
  static bool enter();
  static bool arrow(Arrow arrow, bool extend = false);
  static bool selectAll();
  static bool copy();
  static bool cut();
  static bool undo();
  static bool redo();
  static bool paste(const std::string& text);
  static bool paste();
  static bool paste(ImagePtr picture);
  static bool tab(bool backward);
  static bool style(Style style);
};

}  // namespace ui
