/*
 * Trims, splits, joins and replaces text, returning new strings and leaving the input alone. Work
 * that depends on character sets decodes one code point at a time and asks a predicate about it.
 * Work that depends on a separator or target compares code units through SubstringSearcher and
 * decodes nothing. The splitting and replacing loops share one pattern: `from` marks the first
 * unit not yet copied, and what follows the last match is appended after the loop.
 */
#include "Platform/Foundation/StringOps.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "Platform/Foundation/StringSearch.h"

namespace ns {
namespace {

// The code point at s[i] (advancing i); negative for invalid input.
int32_t next(std::string_view s, size_t& i) {
  // ICU's UTF-8 macros take int32_t offsets, so the text must be shorter than 2^31 bytes.
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

// The code point ending at s[i] (moving i back to its start).
int32_t previous(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  // U8_PREV steps back before it reads, so `i` must be above 0; the caller's `end > begin` test
  // ensures that.
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  i = static_cast<size_t>(pos);
  return c;
}

}  // namespace

bool isWhitespace(char32_t c) {
  // Tab is a control character, not a space separator, so it needs its own test; the no-break
  // space U+00A0 passes the category test.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isNewline(char32_t c) {
  // The range takes in vertical tab and form feed, which isLineTerminator does not, so the two
  // tests are not interchangeable.
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimmingCharacters(std::string_view text, bool (*inSet)(char32_t)) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t i = begin;
    int32_t c = next(text, i);
    // Invalid input must stop the scan before the cast, which would turn a negative value into a
    // huge code point for `inSet`.
    if (c < 0 || !inSet(static_cast<char32_t>(c))) break;
    begin = i;
  }
  size_t end = text.size();
  // If the first loop consumed everything, `begin` equals `end`, this loop does not run and the
  // result is empty. For "  a " the bounds end at 2 and 3.
  while (end > begin) {
    size_t i = end;
    int32_t c = previous(text, i);
    if (c < 0 || !inSet(static_cast<char32_t>(c))) break;
    end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

namespace {

// Where the white space and line breaks at the start of `text` end. A lone
// surrogate is no white space.
size_t leadingWhitespaceAndNewlinesEnd(std::u16string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t i = begin;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (!isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    begin = i;
  }
  return begin;
}

}  // namespace

bool isOnlyWhitespaceAndNewlines(std::u16string_view text) {
  // Empty text answers true, as the scan ends at 0, which is also its size.
  return leadingWhitespaceAndNewlinesEnd(text) == text.size();
}

std::u16string trimmingWhitespaceAndNewlines(std::u16string_view text) {
  // A lone surrogate is no white space, and stays.
  size_t begin = leadingWhitespaceAndNewlinesEnd(text);
  size_t end = text.size();
  while (end > begin) {
    size_t i = end;
    UChar32 c;
    // `begin` is the lower bound, so the step back cannot enter what the first scan removed.
    U16_PREV(text.data(), begin, i, c);
    if (!isWhitespaceOrNewline(static_cast<char32_t>(c))) break;
    end = i;
  }
  return std::u16string(text.substr(begin, end - begin));
}

std::string trimmingWhitespace(std::string_view text) { return trimmingCharacters(text, isWhitespace); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  return trimmingCharacters(text, isWhitespaceOrNewline);
}

namespace {

// The pieces between non-overlapping occurrences, found in linear time.
template <class Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> text, std::basic_string_view<Char> separator) {
  std::vector<std::basic_string<Char>> parts;
  if (separator.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  SubstringSearcher<Char> searcher(separator);
  size_t from = 0;
  // Resuming after the whole separator prevents overlap: "aaa" split by "aa" gives "" and "a".
  // Each search starts where the last match ended, so the total stays linear.
  for (size_t at; (at = searcher.find(text, from)) != SubstringSearcher<Char>::npos; from = at + separator.size()) {
    parts.emplace_back(text.substr(from, at - from));
  }
  // This runs even when `from` is the text's size, so "a," gives "a" and "", and empty text gives
  // one empty piece.
  parts.emplace_back(text.substr(from));
  return parts;
}

}  // namespace

std::vector<std::string> componentsSeparatedByString(std::string_view text, std::string_view separator) {
  return split(text, separator);
}

std::vector<std::u16string> componentsSeparatedByString(std::u16string_view text, std::u16string_view separator) {
  return split(text, separator);
}

std::vector<std::string> componentsSeparatedByCharacters(std::string_view text, bool (*inSet)(char32_t)) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    int32_t c = next(text, i);
    // Invalid bytes never separate; they stay inside their piece.
    if (c >= 0 && inSet(static_cast<char32_t>(c))) {
      parts.emplace_back(text.substr(from, start - from));
      from = i;
    }
  }
  parts.emplace_back(text.substr(from));
  return parts;
}

std::string componentsJoinedByString(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
  // The standard starts_with accepts an empty prefix, so that case is ruled out first.
  return !prefix.empty() && text.starts_with(prefix);
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
  return !suffix.empty() && text.ends_with(suffix);
}

std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement) {
  if (target.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  SubstringSearcher<char> searcher(target);
  size_t from = 0;
  // The search runs over `text`, not `out`, so a replacement that contains the target is not
  // replaced again: "a" to "aa" in "aba" gives "aabaa".
  for (size_t at; (at = searcher.find(text, from)) != std::string_view::npos; from = at + target.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace ns
