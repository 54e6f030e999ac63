// The matches of a data detector in a text that is being edited, kept
// between edits: found in the whole text once, then again only in the
// paragraphs an edit touched. No link or phone number reaches over a
// paragraph's end, and the detector sees the text on either side of one as
// it sees a text's start or end, so the matches equal those of a search of
// the whole text; a long note is then not searched whole again when a word
// is typed into it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Foundation/DataDetector.h"
#include "Platform/Foundation/Range.h"

namespace ns {

class ParagraphMatches {
 public:
  // `types`: the kTextCheckingType bits to look for.
  explicit ParagraphMatches(uint64_t types) : detector_(types) {}

  // Another text: all of it is searched when the matches are next asked for.
  void reset();
  // `range` of the text (as it was) became `length` other characters;
  // `text` is the text now. Only the paragraphs around them are searched
  // again.
  void replaced(std::u16string_view text, Range range, size_t length);
  // The matches in `text`, in text order, as DataDetector::matches finds
  // them in all of it. A text of another length than the edits told of
  // is searched whole.
  const std::vector<TextCheckingResult>& matches(std::u16string_view text);

 private:
  // Drops the matches of `span` and searches it again.
  void search(std::u16string_view text, Range span);

  DataDetector detector_;
  std::vector<TextCheckingResult> matches_;  // in text order, of the text as it is now
  // Stretches of whole paragraphs to search again, in text order and
  // apart, of the text as it is now.
  std::vector<Range> stale_;
  bool searchedAll_ = false;  // the matches were found once in a whole text
  size_t length_ = 0;         // of the text, as the edits told
};

}  // namespace ns
