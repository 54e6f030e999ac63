#include "Platform/Foundation/StringUtf16.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace ns {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i], advancing i. Invalid input consumes its
// maximal invalid subpart and yields U+FFFD.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t need;
  char32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  size_t k = i + 1;
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    uint8_t c = byte(k);
    uint8_t min = n == 0 ? lo : 0x80, max = n == 0 ? hi : 0xBF;
    if (c < min || c > max) {
      i = k;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i = k;
  return cp;
}

size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

size_t utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes `cp` in UTF-8 at `out`; returns the place after it.
char* putUtf8(char* out, char32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// How many units at the start of `s` are ASCII, tested eight bytes at a
// time: a note's text is mostly ASCII, and its whole text is converted
// when it is stored and read.
template <class Unit>
size_t asciiPrefix(const Unit* s, size_t n) {
  constexpr uint64_t kHighBits = sizeof(Unit) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  constexpr size_t kPerWord = 8 / sizeof(Unit);
  size_t i = 0;
  for (; i + kPerWord <= n; i += kPerWord) {
    uint64_t word;
    std::memcpy(&word, s + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < n && static_cast<std::make_unsigned_t<Unit>>(s[i]) < 0x80) ++i;
  return i;
}

// ASCII between bytes and UTF-16 units four at a time, spread or gathered
// within a 64-bit word (a little-endian word holds units in text order).
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Four ASCII bytes as four little-endian UTF-16 units.
uint64_t spreadFour(const char* in) {
  uint32_t bytes;
  std::memcpy(&bytes, in, 4);
  uint64_t units = bytes;
  units = (units | (units << 16)) & 0x0000FFFF0000FFFFull;
  return (units | (units << 8)) & 0x00FF00FF00FF00FFull;
}

void widenAscii(const char* in, size_t n, char16_t* out) {
  size_t i = 0;
  if constexpr (kLittleEndian) {
    for (; i + 4 <= n; i += 4) {
      const uint64_t units = spreadFour(in + i);
      std::memcpy(out + i, &units, 8);
    }
  }
  for (; i < n; ++i) out[i] = static_cast<char16_t>(in[i]);
}

// The same written as big-endian byte pairs.
void widenAsciiBigEndian(const char* in, size_t n, char* out) {
  size_t i = 0;
  if constexpr (kLittleEndian) {
    for (; i + 4 <= n; i += 4) {
      const uint64_t units = spreadFour(in + i) << 8;
      std::memcpy(out + 2 * i, &units, 8);
    }
  }
  for (; i < n; ++i) {
    out[2 * i] = 0;
    out[2 * i + 1] = in[i];
  }
}

void narrowAscii(const char16_t* in, size_t n, char* out) {
  size_t i = 0;
  if constexpr (kLittleEndian) {
    for (; i + 4 <= n; i += 4) {
      uint64_t units;
      std::memcpy(&units, in + i, 8);
      units = (units | (units >> 8)) & 0x0000FFFF0000FFFFull;
      auto bytes = static_cast<uint32_t>(units | (units >> 16));
      std::memcpy(out + i, &bytes, 4);
    }
  }
  for (; i < n; ++i) out[i] = static_cast<char>(in[i]);
}

bool isLead(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isTrail(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

Range clamp(Range range, size_t length) {
  size_t start = range.location < length ? range.location : length;
  size_t room = length - start;
  return Range{start, range.length < room ? range.length : room};
}

bool fits(Range range, size_t length) {
  return range.location <= length && range.length <= length - range.location;
}

// A character break iterator is costly to make; keep one per thread, with
// the string it reads (the iterator keeps a reference to that string).
struct CharacterBreaks {
  std::unique_ptr<icu::BreakIterator> iterator;
  icu::UnicodeString text;
};

CharacterBreaks& characterBreaks() {
  thread_local CharacterBreaks breaks = [] {
    CharacterBreaks b;
    UErrorCode status = U_ZERO_ERROR;
    b.iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) b.iterator.reset();
    return b;
  }();
  return breaks;
}

}  // namespace

// Written in place rather than appended a unit at a time: a note's whole
// text goes through here when it is stored and read.
std::u16string toUtf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');  // never fewer bytes than units
  char16_t* put = out.data();
  for (size_t i = 0; i < utf8.size();) {
    size_t run = asciiPrefix(utf8.data() + i, utf8.size() - i);
    widenAscii(utf8.data() + i, run, put);
    put += run;
    i += run;
    if (i == utf8.size()) break;
    char32_t cp = decodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *put++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *put++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *put++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<size_t>(put - out.data()));
  return out;
}

size_t writeUtf16BigEndian(std::string_view utf8, char* out) {
  char* put = out;
  auto unit = [&](char16_t u) {
    *put++ = static_cast<char>(u >> 8);
    *put++ = static_cast<char>(u & 0xFF);
  };
  for (size_t i = 0; i < utf8.size();) {
    size_t run = asciiPrefix(utf8.data() + i, utf8.size() - i);
    widenAsciiBigEndian(utf8.data() + i, run, put);
    put += 2 * run;
    i += run;
    if (i == utf8.size()) break;
    char32_t cp = decodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(cp));
    }
  }
  return static_cast<size_t>(put - out) / 2;
}

namespace {

// Calls `ascii` with each run of ASCII units of `utf16` and `character`
// with each other code point; a lone surrogate is U+FFFD.
template <class Ascii, class Character>
void forEachCodePoint(std::u16string_view utf16, Ascii ascii, Character character) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    size_t run = asciiPrefix(utf16.data() + i, utf16.size() - i);
    if (run) {
      ascii(utf16.data() + i, run);
      i += run;
      if (i == utf16.size()) break;
    }
    char16_t c = utf16[i];
    if (isLead(c) && i + 1 < utf16.size() && isTrail(utf16[i + 1])) {
      character(0x10000 + ((char32_t(c) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (isLead(c) || isTrail(c)) {
      character(kReplacement);
    } else {
      character(c);
    }
  }
}

}  // namespace

// Measured, then written in place: a note's whole text goes through here
// when it is stored, and grown as it was written it took twice its room.
std::string toUtf8(std::u16string_view utf16) {
  size_t bytes = 0;
  forEachCodePoint(
      utf16, [&](const char16_t*, size_t run) { bytes += run; }, [&](char32_t cp) { bytes += utf8Length(cp); });
  std::string out(bytes, '\0');
  char* put = out.data();
  forEachCodePoint(
      utf16,
      [&](const char16_t* units, size_t run) {
        narrowAscii(units, run, put);
        put += run;
      },
      [&](char32_t cp) { put = putUtf8(put, cp); });
  return out;
}

bool isAscii(std::string_view text) { return asciiPrefix(text.data(), text.size()) == text.size(); }

// Eight units at a time where SSE2 is there (every x86-64): a long note's
// lines are counted and walked whenever its screen is shown.
#if defined(__SSE2__)
size_t countUnit(std::u16string_view text, char16_t unit) {
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
  const char16_t* p = text.data();
  size_t n = 0, i = 0;
  while (i + 8 <= text.size()) {
    // A match compares as -1, taken off its lane's count: the lanes are
    // summed before any can pass 0xFFFF.
    __m128i lanes = _mm_setzero_si128();
    const size_t stop = std::min(text.size() - 7, i + 8 * size_t(0xFFFF));
    for (; i < stop; i += 8)
      lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), wanted));
    alignas(16) uint16_t counts[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
    for (uint16_t c : counts) n += c;
  }
  for (; i < text.size(); ++i) n += p[i] == unit;
  return n;
}

size_t findUnit(std::u16string_view text, char16_t unit, size_t from) {
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
  const char16_t* p = text.data();
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    const int bytes =
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), wanted));
    if (bytes) return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(bytes))) / 2;
  }
  for (; i < text.size(); ++i)
    if (p[i] == unit) return i;
  return std::u16string_view::npos;
}
#else
size_t countUnit(std::u16string_view text, char16_t unit) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), unit));
}

size_t findUnit(std::u16string_view text, char16_t unit, size_t from) { return text.find(unit, from); }
#endif

size_t utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t run = asciiPrefix(utf8.data() + i, utf8.size() - i);
    n += run;
    i += run;
    if (i < utf8.size()) n += unitsOf(decodeUtf8(utf8, i));
  }
  return n;
}

bool isValidUtf8(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    i += asciiPrefix(utf8.data() + i, utf8.size() - i);
    if (i == utf8.size()) break;
    size_t start = i;
    if (decodeUtf8(utf8, i) == kReplacement) {
      // A genuine U+FFFD is three bytes EF BF BD.
      if (utf8.substr(start, i - start) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

size_t utf8OffsetForUtf16Index(std::string_view utf8, size_t index) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    units += unitsOf(decodeUtf8(utf8, i));
    if (units > index) return start;
  }
  return utf8.size();
}

size_t utf16IndexForUtf8Offset(std::string_view utf8, size_t offset) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = decodeUtf8(utf8, i);
    if (offset < i) return units;  // offset lies in this character
    units += unitsOf(cp);
  }
  return units;
}

std::optional<std::string> substringWithRange(std::string_view utf8, Range range) {
  std::u16string text = toUtf16(utf8);
  if (!fits(range, text.size())) return std::nullopt;
  return toUtf8(std::u16string_view(text).substr(range.location, range.length));
}

std::optional<std::u16string> substringWithRange(std::u16string_view utf16, Range range) {
  if (!fits(range, utf16.size())) return std::nullopt;
  return std::u16string(utf16.substr(range.location, range.length));
}

std::string substringClamped(std::string_view utf8, Range range) {
  std::u16string text = toUtf16(utf8);
  Range r = clamp(range, text.size());
  return toUtf8(std::u16string_view(text).substr(r.location, r.length));
}

std::string substringToIndex(std::string_view utf8, size_t index) {
  return substringClamped(utf8, Range{0, index});
}

std::string substringFromIndex(std::string_view utf8, size_t index) {
  return substringClamped(utf8, Range{index, kNotFound});
}

Range rangeOfComposedCharacterSequenceAtIndex(std::u16string_view utf16, size_t index) {
  if (index >= utf16.size()) return Range{utf16.size(), 0};
  CharacterBreaks& breaks = characterBreaks();
  icu::BreakIterator* it = breaks.iterator.get();
  if (!it) {
    // Without ICU data, still never split a surrogate pair.
    size_t start = index > 0 && isTrail(utf16[index]) && isLead(utf16[index - 1]) ? index - 1 : index;
    size_t end = start + 1 < utf16.size() && isLead(utf16[start]) && isTrail(utf16[start + 1])
                     ? start + 2 : start + 1;
    return Range{start, end - start};
  }
  // A read-only alias of the caller's text, replaced on every call.
  breaks.text.setTo(false, utf16.data(), static_cast<int32_t>(utf16.size()));
  it->setText(breaks.text);
  // ICU moves an offset inside a surrogate pair before looking; start from
  // the pair's first unit so that the pair's own boundary is found.
  if (index > 0 && isTrail(utf16[index]) && isLead(utf16[index - 1])) --index;
  int32_t i = static_cast<int32_t>(index);
  int32_t start = it->isBoundary(i) ? i : it->preceding(i);
  int32_t end = it->following(i);
  if (start < 0) start = 0;
  if (end < 0 || end == icu::BreakIterator::DONE) end = static_cast<int32_t>(utf16.size());
  return Range{static_cast<size_t>(start), static_cast<size_t>(end - start)};
}

Range rangeOfComposedCharacterSequencesForRange(std::u16string_view utf16, Range range) {
  Range r = clamp(range, utf16.size());
  size_t start = rangeOfComposedCharacterSequenceAtIndex(utf16, r.location).location;
  size_t end = r.end();
  if (end < utf16.size()) {
    Range last = rangeOfComposedCharacterSequenceAtIndex(utf16, end);
    if (last.location < end) end = last.end();  // the end falls inside a sequence
  }
  return Range{start, end - start};
}

std::string truncatedToUtf16Length(std::string_view utf8, size_t maxLength) {
  std::u16string text = toUtf16(utf8);
  if (text.size() <= maxLength) return std::string(utf8);
  size_t cut = rangeOfComposedCharacterSequenceAtIndex(text, maxLength).location;
  return toUtf8(std::u16string_view(text).substr(0, cut));
}

}  // namespace ns
