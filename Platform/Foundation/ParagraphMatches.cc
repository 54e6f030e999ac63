#include "Platform/Foundation/ParagraphMatches.h"

#include <algorithm>

#include "Platform/Foundation/StringLines.h"

namespace ns {

namespace {

// The first match at or after `location`.
std::vector<TextCheckingResult>::iterator firstFrom(std::vector<TextCheckingResult>& matches, size_t location) {
  return std::lower_bound(matches.begin(), matches.end(), location,
                          [](const TextCheckingResult& m, size_t at) { return m.range.location < at; });
}

}  // namespace

void ParagraphMatches::reset() {
  searchedAll_ = false;
  stale_.clear();
  matches_.clear();
}

void ParagraphMatches::replaced(std::u16string_view text, Range range, size_t length) {
  if (!searchedAll_) return;  // all of it is searched anyway
  if (range.location > length_ || range.length > length_ - range.location ||
      text.size() != length_ - range.length + length) {
    reset();
    return;
  }
  length_ = text.size();
  // From the start of the paragraph the new characters start in to the end
  // of the one they end in: the paragraphs they are in, and those an added
  // or removed paragraph end joined or parted. Before `start` and from
  // `end` on the text is as it was, `end` being `oldEnd` there.
  size_t start = range.location;
  while (start > 0 && !isParagraphTerminator(text[start - 1])) --start;
  size_t end = range.location + length;
  while (end < text.size() && !isParagraphTerminator(text[end])) ++end;
  const size_t oldEnd = end - length + range.length;
  const auto moved = [&](size_t location) { return location - oldEnd + end; };

  auto first = firstFrom(matches_, start), last = firstFrom(matches_, oldEnd);
  for (auto it = last; it != matches_.end(); ++it) it->range.location = moved(it->range.location);
  matches_.erase(first, last);

  // Stretches already to search that touch this one become one with it.
  std::vector<Range> stale;
  stale.reserve(stale_.size() + 1);
  Range fresh{start, end - start};
  bool placed = false;
  for (Range s : stale_) {
    if (s.end() < start) {
      stale.push_back(s);
    } else if (s.location > oldEnd) {
      if (!placed) stale.push_back(fresh), placed = true;
      stale.push_back(Range{moved(s.location), s.length});
    } else {
      size_t from = std::min(s.location, fresh.location);
      size_t to = std::max(s.end() > oldEnd ? moved(s.end()) : end, fresh.end());
      fresh = Range{from, to - from};
    }
  }
  if (!placed) stale.push_back(fresh);
  stale_ = std::move(stale);
}

const std::vector<TextCheckingResult>& ParagraphMatches::matches(std::u16string_view text) {
  if (!searchedAll_ || text.size() != length_) {
    stale_.clear();
    matches_ = detector_.matches(text);
    searchedAll_ = true;
    length_ = text.size();
    return matches_;
  }
  for (Range span : stale_) search(text, span);
  stale_.clear();
  return matches_;
}

void ParagraphMatches::search(std::u16string_view text, Range span) {
  std::vector<TextCheckingResult> found = detector_.matches(text.substr(span.location, span.length));
  for (auto& m : found) m.range.location += span.location;
  auto at = matches_.erase(firstFrom(matches_, span.location), firstFrom(matches_, span.end()));
  matches_.insert(at, found.begin(), found.end());
}

}  // namespace ns
