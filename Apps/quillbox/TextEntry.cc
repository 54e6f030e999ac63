/*
 * Sends typed text through ui::Input and pasted text through ui::HardwareKeyboard, keeping no
 * state between calls.
 */
#include "Apps/quillbox/TextEntry.h"

#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/TextView.h"

namespace quillbox {

bool TextEntry::type(const std::string& text) {
  // Checked once: if a return below moves the focus, the rest still goes line by line.
  if (dynamic_cast<ui::TextView*>(ui::currentFirstResponder())) return ui::Input::type(text);
  size_t start = 0;
  while (true) {
    size_t newline = text.find('\n', start);
    std::string piece = text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
    // "a\n\nb" types a, presses return twice, types b.
    if (!piece.empty() && !ui::Input::type(piece)) return false;
    if (newline == std::string::npos) return true;
    if (!ui::Input::pressReturn()) return false;
    start = newline + 1;
  }
}

bool TextEntry::paste(const std::string& text) { return ui::HardwareKeyboard::paste(text); }

}  // namespace quillbox
