#include "Platform/CoreData/TextMatching.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "Platform/Foundation/Device.h"

namespace cd {

namespace {

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Eight ASCII bytes with A-Z lowered. No byte is above 0x7F, so neither sum
// carries into the next byte: the first sets a byte's high bit from 'A'
// up, the second from past 'Z'; where only the first did, 0x20 is added.
uint64_t lowerAsciiWord(uint64_t word) {
  const uint64_t fromA = word + kEveryByte * (0x80 - 'A');
  const uint64_t pastZ = word + kEveryByte * (0x80 - 'Z' - 1);
  return word | ((fromA & ~pastZ & kHighBits) >> 2);
}

// Copies `size` bytes of ASCII from `from` to `to` (which may be the same)
// with A-Z lowered, eight at a time; false at the first byte that is not
// ASCII, leaving what was copied so far undefined.
bool lowerAscii(const char* from, size_t size, char* to) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    if (word & kHighBits) return false;
    word = lowerAsciiWord(word);
    std::memcpy(to + i, &word, 8);
  }
  for (; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(from[i]);
    if (c >= 0x80) return false;
    to[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
  return true;
}

// Where the first byte from `from` on that is not ASCII is (the size when
// there is none), looking eight at a time.
size_t firstOtherThanAscii(std::string_view text, size_t from) {
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) break;
  }
  while (i < text.size() && isAscii(text[i])) ++i;
  return i;
}

bool allAscii(std::string_view text) { return firstOtherThanAscii(text, 0) == text.size(); }

// The folding of any text, through ICU.
std::string foldWithIcu(std::string_view text, bool caseInsensitive, bool diacriticInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (caseInsensitive) s.foldCase();
  // Composed form when accents matter, so "cafe" is not found inside "café".
  const icu::Normalizer2* normalizer = diacriticInsensitive ? icu::Normalizer2::getNFDInstance(status)
                                                            : icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) s = normalizer->normalize(s, status);
  if (diacriticInsensitive && U_SUCCESS(status)) {
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < s.length();) {
      UChar32 c = s.char32At(i);
      if (u_getCombiningClass(c) == 0 && u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
      i += U16_LENGTH(c);
    }
    s = stripped;
  }
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

// Most text is ASCII, whose folding is plain: case folding maps A-Z to a-z
// and nothing else, no ASCII character decomposes, and none has a mark to
// drop. So ASCII is folded here and only the rest goes through ICU, in
// pieces cut where nothing can join across the cut: between two ASCII
// characters (they never compose with each other), and before an ASCII
// character that follows other text (an ASCII character is never the
// second part of a composition, and marks are never reordered across it).
// The ASCII character just before other text goes with it, as a mark after
// it may compose with it.
std::string foldForMatching(std::string_view text, bool caseInsensitive, bool diacriticInsensitive) {
  if (!caseInsensitive && !diacriticInsensitive) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t other = firstOtherThanAscii(text, i);
    // ASCII up to the character before the other text (or to the end).
    const size_t plainEnd = other < text.size() && other > i ? other - 1 : other;
    const size_t at = out.size();
    out.append(text.data() + i, plainEnd - i);
    if (caseInsensitive) lowerAscii(out.data() + at, plainEnd - i, out.data() + at);
    if (other == text.size()) break;
    size_t end = other;
    while (end < text.size() && !isAscii(text[end])) ++end;
    out += foldWithIcu(text.substr(plainEnd, end - plainEnd), caseInsensitive, diacriticInsensitive);
    i = end;
  }
  return out;
}

bool containsForMatching(std::string_view text, std::string_view foldedNeedle, bool caseInsensitive,
                         bool diacriticInsensitive) {
  if (foldedNeedle.empty()) return false;
  auto folded = [&] {
    return foldForMatching(text, caseInsensitive, diacriticInsensitive).find(foldedNeedle) != std::string::npos;
  };
  std::string_view asciiText = text;
  if (caseInsensitive) {
    // Folded ASCII is the text lowered, made in a buffer kept by the
    // thread in the same pass that finds whether the text is ASCII.
    thread_local std::string lowered;
    if (lowered.size() < text.size()) lowered.resize(text.size());
    if (!lowerAscii(text.data(), text.size(), lowered.data())) return folded();
    asciiText = std::string_view(lowered.data(), text.size());
  } else if (!allAscii(text)) {
    return folded();
  }
  // ASCII folds to ASCII: other text is never in it.
  if (!allAscii(foldedNeedle)) return false;
  return asciiText.find(foldedNeedle) != std::string_view::npos;
}

namespace {

// ICU collators are not to be shared across threads; each thread keeps its
// own for the locale it was made for.
const icu::Collator* collatorForLocale(const std::string& locale) {
  thread_local std::string cachedLocale;
  thread_local std::unique_ptr<icu::Collator> collator;
  if (!collator || cachedLocale != locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::createCanonical(locale.c_str()), status));
    if (U_FAILURE(status) || !collator) {
      status = U_ZERO_ERROR;
      collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (collator) collator->setStrength(icu::Collator::SECONDARY);
    cachedLocale = locale;
  }
  return collator.get();
}

}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  std::string locale = ns::Device::isBooted() ? ns::Device::current().facts().localeIdentifier : "en_US";
  const icu::Collator* collator = collatorForLocale(locale);
  if (!collator) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                             icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace cd
