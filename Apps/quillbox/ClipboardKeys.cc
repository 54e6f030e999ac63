/*
 * Turns the three clipboard key names into actions on the current first responder and puts the
 * outcome into words. Cut and copy check the responder, the selection and, for a cut, editability
 * before the keyboard call, then describe the result by reading the general pasteboard back. Paste
 * checks the responder and the pasteboard's contents first. A refusal carries its reason in the
 * same struct as a success.
 */
#include "Apps/quillbox/ClipboardKeys.h"

#include <algorithm>
#include <cstdint>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/Responder.h"
#include "Platform/UIKit/TextInput.h"
#include "Platform/UIKit/TextView.h"

namespace quillbox {

namespace {

constexpr size_t kShownCharacters = 60;

ClipboardKey refused(std::string why) { return ClipboardKey{false, std::move(why)}; }

// What the pasteboard took: its text and its photos, which are no text.
std::string takenLine(const char* verb) {
  const auto& board = ui::Pasteboard::general();
  std::string text = board.string().value_or("");
  size_t photos = 0;
  // Each photo is one attachment character in the rich text, so counting those gives the number of
  // photos.
  if (auto rich = board.attributedString())
    photos = size_t(std::count(rich->utf16().begin(), rich->utf16().end(), ns::kAttachmentCharacter));
  std::string photosShown = photos == 1 ? "1 photo" : std::to_string(photos) + " photos";
  if (text.empty()) return std::string(verb) + " " + photosShown + ".";
  return std::string(verb) + " " + copiedTextShown(text) + (photos ? " and " + photosShown : "") + ".";
}

// Cut or copy: the selection of the text view being edited.
ClipboardKey takeSelection(bool cut) {
  const char* key = cut ? "ctrl+x" : "ctrl+c";
  // The cast gives null both for no first responder and for one that is not a text view.
  auto* view = dynamic_cast<ui::TextView*>(ui::currentFirstResponder());
  if (!view) return refused(std::string("nothing on the screen takes ") + key + ": select a note's text first");
  if (view->selectedRange().length == 0)
    return refused(std::string("nothing is selected to ") + (cut ? "cut" : "copy") + ": select it first");
  if (cut && !view->isEditable()) return refused("the text cannot be changed, so nothing is cut: ctrl+c copies it");
  if (!(cut ? ui::HardwareKeyboard::cut() : ui::HardwareKeyboard::copy()))
    return refused(std::string("nothing was ") + (cut ? "cut" : "copied"));
  // Must follow the cut or copy above, since the line is built from what the pasteboard now holds.
  return ClipboardKey{true, takenLine(cut ? "Cut" : "Copied")};
}

ClipboardKey paste() {
  // Wider than cut and copy: any text input will do, not just a text view.
  if (!dynamic_cast<ui::TextInput*>(ui::currentFirstResponder()))
    return refused("nothing on the screen takes ctrl+v: tap a note's text first");
  const auto& board = ui::Pasteboard::general();
  if (!board.hasStrings() && !board.hasImages()) return refused("nothing to paste: cut or copy first");
  if (!ui::HardwareKeyboard::paste()) return refused("nothing was pasted: a picture goes only into a note being edited");
  return ClipboardKey{true, {}};
}

}  // namespace

std::optional<ClipboardKey> pressClipboardKey(const std::string& key) {
  if (key == "ctrl+x") return takeSelection(true);
  if (key == "ctrl+c") return takeSelection(false);
  if (key == "ctrl+v") return paste();
  return std::nullopt;
}

std::string copiedTextShown(const std::string& text) {
  size_t characters = 0, lines = 1, shownEnd = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Tested before counting, so exactly 60 characters are shown whole and a 61st cuts the text.
    // "milk\neggs" is cut at byte 4 and gives "milk..." (2 lines, 9 characters), the newline
    // counted.
    if (shownEnd == std::string::npos && (characters == kShownCharacters || text[i] == '\n')) shownEnd = i;
    ++characters;
    if (text[i] == '\n') ++lines;
  }
  if (shownEnd == std::string::npos) return "\"" + text + "\"";
  return "\"" + text.substr(0, shownEnd) + "...\" (" + (lines > 1 ? std::to_string(lines) + " lines, " : "") +
         std::to_string(characters) + " characters)";
}

}  // namespace quillbox
