// What one action hands in as text goes into the focused text input as
// one change and one undo step: a `type` command's text, a paste at the
// terminal, the window's paste. A note counts its changes and saves itself
// every 30th, so text handed in a line at a time would save the whole note
// again and again as it grows; on a phone, too, a paste is one change.
// Typing line by line (a `type` a line) stays a change a line.
#pragma once

#include <string>

namespace quillbox {

class TextEntry {
 public:
  // `type`: a text view takes the whole text at once, its line breaks as
  // text; a text field takes it a line at a time, each line break pressing
  // its return key (which acts, as New Folder's Save does). Settles. False
  // when no text input is focused (ui::Input::lastFailure() says so).
  static bool type(const std::string& text);
  // A paste: the text goes on the general pasteboard (what the person
  // copied elsewhere) and the focused input pastes it as its own paste
  // command does (a note takes its plain text), at once. Does not settle.
  // False when no text input is focused.
  static bool paste(const std::string& text);
  // A text too large to be handed in at all: the note being typed in says
  // so as when one too large is pasted (`reason`). False when no note is.
  static bool refuse(const std::string& reason);
};

}  // namespace quillbox
