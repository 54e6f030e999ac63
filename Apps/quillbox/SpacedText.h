// A command that takes a text and then one more word or text ("swipe ROW
// [ACTION]", "slide TEXT VALUE", "drag ROW TARGET") given a text with
// spaces unquoted: "swipe Shopping list Delete". Its words are read as the
// text (several of them joined by spaces, the longest first) and what
// follows joined; the first reading whose texts name what is on screen is
// the one meant. When none does, an example says how to quote it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillbox {

// The arguments to run with: the text, then what follows it when anything
// does. `least`: how many words follow the text at least (0 or 1); `names`
// is asked of each reading's arguments. Null when no reading names anything.
std::optional<std::vector<std::string>> readSpacedText(
    const std::vector<std::string>& words, size_t least,
    const std::function<bool(const std::vector<std::string>& arguments)>& names);

// `word` with `words` as they would be quoted to be read as a text and what
// follows it ("swipe "Shopping list" Delete"); empty when no text of them has
// a space to quote.
std::string quotedExample(const std::string& word, const std::vector<std::string>& words, size_t least);

}  // namespace quillbox
