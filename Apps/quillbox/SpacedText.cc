/*
 * Finds which reading of unquoted words is meant by trying split points and asking the caller's
 * test about each; the first accepted wins.
 */
#include "Apps/quillbox/SpacedText.h"

namespace quillbox {

namespace {

std::string joined(const std::vector<std::string>& words, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (i == from ? "" : " ") + words[i];
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::optional<std::vector<std::string>> readSpacedText(
    const std::vector<std::string>& words, size_t least,
    const std::function<bool(const std::vector<std::string>& arguments)>& names) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (words.size() < 1 + least) return std::nullopt;
  // With `least` 0, "Shopping list Delete" is tried as one text, then "Shopping list" + "Delete",
  // then "Shopping" + "list Delete"; with `least` 1 the first reading is skipped.
  for (size_t end = words.size() - least; end >= 1; --end) {
    std::vector<std::string> arguments{joined(words, 0, end)};
    if (end < words.size()) arguments.push_back(joined(words, end, words.size()));
    if (names(arguments)) return arguments;
  }
  return std::nullopt;
}

std::string quotedExample(const std::string& word, const std::vector<std::string>& words, size_t least) {
  // Past two words the last is what follows the text; two words are one
  // text only where nothing need follow it.
  size_t end = words.size() > 2 ? words.size() - 1 : least == 0 ? words.size() : 0;
  // Fewer than two words hold no space to quote: "Shopping Delete" with `least` 1 gives end 0.
  if (end < 2) return {};
  std::string example = word + " " + quoted(joined(words, 0, end));
  if (end < words.size()) example += " " + words.back();
  return example;
}

}  // namespace quillbox
