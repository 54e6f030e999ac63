// A keyboard at the passcode screen: digits typed and Backspace reach the
// keypad in front as taps on its keys (a digit's key, "Delete"), as a
// person at a desktop expects of a field of digits.
#pragma once

#include <string>

namespace quillbox {

class KeypadKeys {
 public:
  // Whether a passcode keypad is in front.
  static bool inFront();
  // Taps the key of each digit of `text`; false (nothing tapped) unless
  // `text` is digits only and a keypad is in front.
  static bool type(const std::string& text);
  // Taps the keypad's "Delete"; false when no keypad in front shows it
  // (no digit entered yet).
  static bool backspace();
};

}  // namespace quillbox
