// Looking for a needle of ASCII in a text's fold without writing the fold:
// most of a search's notes hold no match, and most of their bytes are
// ASCII that is neither case of the needle's first letter.
#pragma once

#include <cstddef>
#include <string_view>

namespace cd::detail {

struct AsciiNeedleSearch {
  enum Found {
    Yes,
    No,
    // The text is no UTF-8, or holds a code point that folds longer than
    // the tables keep: ICU folds it whole.
    NotFoldable,
    // The text kept matching the needle's start without a match, so often
    // that comparing would cost more than folding: no match begins before
    // `at`, from where the caller folds and searches what is left.
    LeftAt,
  };
  Found found;
  size_t at;
};

// Whether `needle` (ASCII, folded, not empty) is in `text` folded ignoring
// diacritics (and case when `caseInsensitive`).
AsciiNeedleSearch findAsciiNeedle(std::string_view text, std::string_view needle, bool caseInsensitive);

}  // namespace cd::detail
