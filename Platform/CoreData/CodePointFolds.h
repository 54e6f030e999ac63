// The folding of single code points for matching that ignores diacritics,
// kept for the process. Every mark is dropped in that folding, so nothing
// is left for the reordering or composition of marks to act on, and a
// text folds as its code points do one by one: a search of a long text in
// another script asks these tables instead of ICU for each piece of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cd::detail {

// No code point folds to more than three bytes for each of its own (a
// Hangul syllable of three bytes gives three letters of three).
inline constexpr size_t kMostFoldedBytesPerByte = 3;

// Writes `text` folded ignoring diacritics, case-folded too when
// `caseInsensitive`, to `out`, which has room for kMostFoldedBytesPerByte
// bytes a byte of `text`; answers how many bytes it wrote. ASCII is folded
// eight bytes at a time, and each other code point from tables shared by
// every thread, filled a block of 256 code points at a time as texts first
// need them. `npos` where the bytes are no UTF-8 (overlong, a surrogate,
// past U+10FFFF, cut short): ICU replaces such bytes as it does.
size_t foldIgnoringDiacritics(std::string_view text, bool caseInsensitive, char* out);

// The fold of the one code point at `at` of `text` (a byte that is not
// ASCII) as a needle of ASCII sees it (each character of U+3000 to U+9FFF
// whose fold holds no ASCII as the one byte 0x80): its bytes, how many (kUnfoldable
// where it folds longer than these hold, for ICU to fold the text whole),
// and how many bytes of `text` it takes (0 where they are no UTF-8).
inline constexpr uint8_t kUnfoldable = 0xFF;
struct CodePointFold {
  char bytes[12];
  uint8_t size;
  uint8_t length;
};
CodePointFold foldOfCodePointForAsciiNeedle(std::string_view text, size_t at, bool caseInsensitive);

// ICU's folding of a whole text (TextMatching.h's foldForMatching, without
// its shortcuts): what the tables are made of, and what they must agree with.
std::string foldWithIcu(std::string_view text, bool caseInsensitive, bool diacriticInsensitive);

}  // namespace cd::detail
