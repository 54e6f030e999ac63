#include "Platform/CoreData/AsciiNeedle.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The bytes that stop the pass over a text: a byte that is not ASCII, or
// the needle's first letter (either case) followed by its second letter
// (either case) or by a byte that is not ASCII. A needle of one letter
// stops at every first letter.
struct Stops {
  Stops(std::string_view needle, bool caseInsensitive) {
    auto otherCase = [&](char c) { return caseInsensitive && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    // The needle is folded: only its lowered letters have another case.
    first = needle[0];
    firstOther = otherCase(first);
    second = needle.size() > 1 ? needle[1] : first;
    secondOther = otherCase(second);
    anySecond = needle.size() > 1 ? 0 : static_cast<char>(0xFF);
  }
  char first, firstOther, second, secondOther, anySecond;
};

#if defined(__x86_64__)

// One bit per byte of the sixteen at `at` (and the one after them) that
// stops the pass.
inline unsigned stopsIn16(const unsigned char* at, const Stops& stops) {
  const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  auto equals = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i begins = _mm_or_si128(equals(here, stops.first), equals(here, stops.firstOther));
  const __m128i goesOn = _mm_or_si128(_mm_or_si128(equals(next, stops.second), equals(next, stops.secondOther)),
                                      _mm_or_si128(next, _mm_set1_epi8(stops.anySecond)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_and_si128(begins, goesOn), here)));
}

// The same, thirty-two bytes at once where the processor has AVX2.
__attribute__((target("avx2"))) size_t passOver32(const unsigned char* s, size_t i, size_t n, const Stops& stops) {
  const __m256i firsts = _mm256_set1_epi8(stops.first), others = _mm256_set1_epi8(stops.firstOther);
  const __m256i seconds = _mm256_set1_epi8(stops.second), secondOthers = _mm256_set1_epi8(stops.secondOther);
  const __m256i anySecond = _mm256_set1_epi8(stops.anySecond);
  for (; i + 32 + 1 <= n; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i begins = _mm256_or_si256(_mm256_cmpeq_epi8(here, firsts), _mm256_cmpeq_epi8(here, others));
    const __m256i goesOn = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(next, seconds), _mm256_cmpeq_epi8(next, secondOthers)),
        _mm256_or_si256(next, anySecond));
    const auto stop =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_and_si256(begins, goesOn), here)));
    if (stop) return i + static_cast<size_t>(std::countr_zero(stop));
  }
  return i;
}

// Whether the fifteen bytes at `at` are five characters of three bytes of
// U+3000 to U+9FFF: a lead of E3 to E9 at the start of each, continuation
// bytes (80 to BF) after it. Such a character is always well formed UTF-8
// (no lead of these is overlong or a surrogate's), as the one at a time
// test below takes it.
inline bool wideRunIn16(const unsigned char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i fromE3 = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xE3)));
  const __m128i lead = _mm_cmpeq_epi8(_mm_min_epu8(fromE3, _mm_set1_epi8(0xE9 - 0xE3)), fromE3);
  const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xC0))),
                                              _mm_set1_epi8(static_cast<char>(0x80)));
  // Five characters: leads at 0, 3, 6, 9 and 12 of the first fifteen bytes.
  constexpr unsigned kLeads = 0x1249, kFifteen = 0x7FFF;
  return (static_cast<unsigned>(_mm_movemask_epi8(lead)) & kFifteen) == kLeads &&
         (static_cast<unsigned>(_mm_movemask_epi8(continuation)) & kFifteen) == (kFifteen & ~kLeads);
}

// The same ten characters at a time, for as long as they come.
__attribute__((target("avx2"))) size_t passOverWideRun32(const unsigned char* s, size_t i, size_t n) {
  const __m256i e3 = _mm256_set1_epi8(static_cast<char>(0xE3)), range = _mm256_set1_epi8(0xE9 - 0xE3);
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0xC0)), continues = _mm256_set1_epi8(static_cast<char>(0x80));
  // Ten characters: leads at 0, 3, ... 27 of the first thirty bytes.
  constexpr uint32_t kLeads = 0x09249249, kThirty = 0x3FFFFFFF;
  for (; i + 32 <= n; i += 30) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i fromE3 = _mm256_sub_epi8(bytes, e3);
    const auto lead = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(fromE3, range), fromE3)));
    const auto continuation =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, high), continues)));
    if ((lead & kThirty) != kLeads || (continuation & kThirty) != (kThirty & ~kLeads)) break;
  }
  return i;
}

bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// From `i` on, the first byte that stops the pass, or the first from which
// sixteen bytes and one are not left. Thirty-two bytes at a time first
// where the processor can, then sixteen.
size_t passOver(const unsigned char* s, size_t i, size_t n, const Stops& stops) {
  if (n >= 32 + 1 && hasAvx2()) {
    i = passOver32(s, i, n, stops);
    // Stopped short of the last bytes: at a byte that stops the pass,
    // which the sixteen at a time would only find again.
    if (i + 32 + 1 <= n) return i;
  }
  for (; i + 16 + 1 <= n; i += 16) {
    if (const unsigned stop = stopsIn16(s + i, stops)) return i + static_cast<size_t>(std::countr_zero(stop));
  }
  return i;
}

// From `i` (a character's first byte) on, past the whole characters of
// U+3000 to U+9FFF that follow one another, ten or five at a time; stops
// where fewer than that are left or the next ones are not all such, for
// the rest to be looked at one by one.
size_t passOverWideRun(const unsigned char* s, size_t i, size_t n) {
  if (n >= 32 && hasAvx2()) i = passOverWideRun32(s, i, n);
  while (i + 16 <= n && wideRunIn16(s + i)) i += 15;
  return i;
}

#else

// Sixteen bytes compared at once (the compiler's vectors: one instruction
// each where the machine has them, words of eight where it has not).
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const unsigned char* at) {
  Bytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

Bytes16 repeated16(char c) { return Bytes16{} + static_cast<uint8_t>(c); }

size_t passOver(const unsigned char* s, size_t i, size_t n, const Stops& stops) {
  const Bytes16 firsts = repeated16(stops.first), others = repeated16(stops.firstOther);
  const Bytes16 seconds = repeated16(stops.second), secondOthers = repeated16(stops.secondOther);
  const Bytes16 anySecond = repeated16(stops.anySecond);
  const Bytes16 highBits = repeated16(static_cast<char>(0x80));
  for (; i + sizeof(Bytes16) + 1 <= n; i += sizeof(Bytes16)) {
    const Bytes16 here = load16(s + i), next = load16(s + i + 1);
    const Bytes16 begins = (Bytes16)(here == firsts) | (Bytes16)(here == others);
    const Bytes16 goesOn = (Bytes16)(next == seconds) | (Bytes16)(next == secondOthers) | next | anySecond;
    const Bytes16 stop = ((begins & goesOn) | here) & highBits;
    uint64_t low, high;
    std::memcpy(&low, &stop, 8);
    std::memcpy(&high, reinterpret_cast<const char*>(&stop) + 8, 8);
    if (low | high) return i + (low ? firstMarkedByte(low) : 8 + firstMarkedByte(high));
  }
  return i;
}

// Kana and ideographs are passed over one at a time.
size_t passOverWideRun(const unsigned char*, size_t i, size_t) { return i; }

#endif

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
    // A match that begins with ASCII has the needle's second letter in
    // either case next, or a byte that is not ASCII (a mark that folds to
    // nothing, a letter that folds to it): other pairs are passed over
    // many bytes at a time. Where the needle is one letter, every one is.
    const Stops stops(needle_, caseInsensitive_);
    const char first = stops.first, other = stops.firstOther;
    auto& starts = TwoByteStarts::forNeedle(first, caseInsensitive_);
    size_t i = 0;
    while (i < n) {
      i = passOver(s, i, n, stops);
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
        i = passOverWideRun(s, i, n);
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
