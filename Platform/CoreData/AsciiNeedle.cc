#include "Platform/CoreData/AsciiNeedle.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "Platform/CoreData/AsciiWords.h"
#include "Platform/CoreData/CodePointFolds.h"

namespace cd::detail {

namespace {

// Comparing past the needle's first byte may cost this many bytes for each
// byte of text looked at (and this many more) before folding takes over:
// "aaaa" searched for "aaab" would otherwise compare every byte of the
// needle at every byte of the text.
constexpr size_t kComparedPerByte = 2;
constexpr size_t kComparedAtFirst = 1024;

// Sixteen bytes compared at once (the compiler's vectors: one instruction
// each where the machine has them, words of eight where it has not).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const unsigned char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

Bytes16 repeated16(char c) { return Bytes16{} + static_cast<uint8_t>(c); }

// What each code point of two bytes (U+0080 to U+07FF: Latin letters with
// accents, Greek, Cyrillic, ...) is to a search for a needle that begins
// with `first`, found from the tables the first time the thread meets it:
// one letter in a few of most European text is one of them.
class TwoByteStarts {
 public:
  enum Kind : uint8_t { Unknown, Passes, MayBegin, Unfoldable };

  static TwoByteStarts& forNeedle(char first, bool caseInsensitive) {
    thread_local TwoByteStarts starts;
    if (starts.first_ != first || starts.caseInsensitive_ != caseInsensitive) {
      starts.kinds_.fill(Unknown);
      starts.first_ = first;
      starts.caseInsensitive_ = caseInsensitive;
    }
    return starts;
  }

  // The code point `c` at `at` of `text`.
  Kind of(char32_t c, std::string_view text, size_t at) {
    Kind& kind = kinds_[c];
    if (kind == Unknown) {
      const CodePointFold fold = foldOfCodePointForAsciiNeedle(text, at, caseInsensitive_);
      kind = fold.size == kUnfoldable                                       ? Unfoldable
             : std::memchr(fold.bytes, first_, fold.size) != nullptr ? MayBegin
                                                                             : Passes;
    }
    return kind;
  }

 private:
  char first_ = 0;
  bool caseInsensitive_ = false;
  std::array<Kind, 0x800> kinds_{};
};

class Search {
 public:
  Search(std::string_view text, std::string_view needle, bool caseInsensitive)
      : text_(text), needle_(needle), caseInsensitive_(caseInsensitive) {}

  AsciiNeedleSearch run() {
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t n = text_.size();
    const char first = needle_[0];
    // The needle is folded: only its lowered letters have another case.
    const char other = caseInsensitive_ && first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
    // A match that begins with ASCII has the needle's second letter in
    // either case next, or a byte that is not ASCII (a mark that folds to
    // nothing, a letter that folds to it): other pairs are passed over
    // sixteen at a time. Where the needle is one letter, every one is.
    const Bytes16 firsts = repeated16(first), others = repeated16(other);
    const char second = needle_.size() > 1 ? needle_[1] : first;
    const char secondOther =
        caseInsensitive_ && second >= 'a' && second <= 'z' ? static_cast<char>(second - 32) : second;
    const Bytes16 seconds = repeated16(second), secondOthers = repeated16(secondOther);
    const Bytes16 anySecond = repeated16(needle_.size() > 1 ? 0 : static_cast<char>(0xFF));
    const Bytes16 highBits = repeated16(static_cast<char>(0x80));
    auto& starts = TwoByteStarts::forNeedle(first, caseInsensitive_);
    size_t i = 0;
    while (i < n) {
      for (; i + sizeof(Bytes16) + 1 <= n; i += sizeof(Bytes16)) {
        const Bytes16 here = load16(s + i), next = load16(s + i + 1);
        const Bytes16 begins = (Bytes16)(here == firsts) | (Bytes16)(here == others);
        const Bytes16 goesOn = (Bytes16)(next == seconds) | (Bytes16)(next == secondOthers) | next | anySecond;
        const Bytes16 stop = ((begins & goesOn) | here) & highBits;
        uint64_t low, high;
        std::memcpy(&low, &stop, 8);
        std::memcpy(&high, reinterpret_cast<const char*>(&stop) + 8, 8);
        if (low | high) {
          i += low ? firstMarkedByte(low) : 8 + firstMarkedByte(high);
          break;
        }
      }
      while (i < n && s[i] < 0x80 && s[i] != static_cast<unsigned char>(first) &&
             s[i] != static_cast<unsigned char>(other))
        ++i;
      if (i >= n) break;
      if (s[i] - 0xE3u <= 0xE9u - 0xE3u) {
        // Kana, ideographs and their punctuation (U+3000 to U+9FFF) fold
        // to no ASCII, so none begins a match: their run is passed over
        // with only its bytes checked (a sequence that is no UTF-8 is left
        // to the fold below).
        const size_t from = i;
        while (i + 2 < n && s[i] - 0xE3u <= 0xE9u - 0xE3u && ((s[i + 1] | (s[i + 2] << 8)) & 0xC0C0u) == 0x8080u)
          i += 3;
        if (i > from) continue;
      }
      if (s[i] - 0xC2u <= 0xDFu - 0xC2u && i + 1 < n && (s[i + 1] & 0xC0u) == 0x80u) {
        const char32_t c = ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        const auto kind = starts.of(c, text_, i);
        if (kind == TwoByteStarts::Unfoldable) return {AsciiNeedleSearch::NotFoldable, i};
        if (kind == TwoByteStarts::Passes) {
          i += 2;
          continue;
        }
      }
      if (compared_ > kComparedPerByte * i + kComparedAtFirst) return {AsciiNeedleSearch::LeftAt, i};
      const CodePointFold fold = foldAt(i);
      if (fold.length == 0 || fold.size == kUnfoldable) return {AsciiNeedleSearch::NotFoldable, i};
      // A match may begin anywhere in a fold of several letters ("\ufb02"
      // folds to "fl").
      for (size_t k = 0; k < fold.size; ++k) {
        if (fold.bytes[k] == first && matchesFrom(i, k)) return {AsciiNeedleSearch::Yes, i};
      }
      i += fold.length;
    }
    return {AsciiNeedleSearch::No, n};
  }

 private:
  CodePointFold foldAt(size_t at) const {
    const char c = text_[at];
    if (isAscii(c)) return {{caseInsensitive_ ? lowerAscii(c) : c}, 1, 1};
    return foldOfCodePointForAsciiNeedle(text_, at, caseInsensitive_);
  }

  // Whether the fold from its byte `from` of the code point at `at` on
  // begins with the needle. Bytes that are no UTF-8 end a match: the search
  // reaches them and says so.
  bool matchesFrom(size_t at, size_t from) {
    size_t j = 0;
    while (at < text_.size()) {
      const CodePointFold fold = foldAt(at);
      if (fold.length == 0 || fold.size == kUnfoldable) return false;
      for (size_t k = from; k < fold.size; ++k) {
        ++compared_;
        if (fold.bytes[k] != needle_[j]) return false;
        if (++j == needle_.size()) return true;
      }
      at += fold.length;
      from = 0;
    }
    return false;
  }

  std::string_view text_, needle_;
  bool caseInsensitive_;
  size_t compared_ = 0;
};

}  // namespace

AsciiNeedleSearch findAsciiNeedle(std::string_view text, std::string_view needle, bool caseInsensitive) {
  return Search(text, needle, caseInsensitive).run();
}

}  // namespace cd::detail
