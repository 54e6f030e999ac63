#include "Notes/UnreadableNoteText.h"

namespace UnreadableNoteText {

bool isUnreadable(const NTNote& note) {
  constexpr const char* kKey = "attributedString";
  // Decoded once and kept by the note, so asking again costs nothing.
  if (note.transformable(kKey).has_value()) return false;
  auto bytes = note.transformableData(kKey);
  auto plain = note.string();
  return (bytes && !bytes->empty()) || (plain && !plain->empty());
}

ns::AttributedString standIn(const NTNote& note, const ns::TextAttributes& attributes) {
  return ns::AttributedString(note.string().value_or(""), attributes);
}

std::optional<ns::AttributedString> textOrStandIn(const NTNote& note, const ns::TextAttributes& attributes) {
  if (auto text = note.text()) return text;
  if (isUnreadable(note)) return standIn(note, attributes);
  return std::nullopt;
}

bool isUnchangedStandIn(const NTNote& note, const ns::AttributedString& shown, const ns::TextAttributes& attributes) {
  if (!isUnreadable(note)) return false;
  return shown.equalsIgnoringAttribute(standIn(note, attributes), ns::kForegroundColorAttributeName);
}

}  // namespace UnreadableNoteText
