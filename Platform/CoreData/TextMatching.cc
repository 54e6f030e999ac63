#include "Platform/CoreData/TextMatching.h"

#include <string.h>  // memmem
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "Platform/CoreData/AsciiNeedle.h"
#include "Platform/CoreData/AsciiWords.h"
#include "Platform/CoreData/CodePointFolds.h"
#include "Platform/Foundation/Device.h"

namespace cd {

namespace {

using detail::isAscii;
using detail::kHighBits;

// Copies `size` bytes of ASCII from `from` to `to` (which may be the same)
// with A-Z lowered, eight at a time; false at the first byte that is not
// ASCII, leaving what was copied so far undefined.
bool lowerAscii(const char* from, size_t size, char* to) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    if (word & kHighBits) return false;
    word = detail::lowerAsciiWord(word);
    std::memcpy(to + i, &word, 8);
  }
  for (; i < size; ++i) {
    if (!isAscii(from[i])) return false;
    to[i] = detail::lowerAscii(from[i]);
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

// Whether `needle` (not empty) is in `text`. The C library's search looks
// at pairs of bytes, where a search for the first byte and a compare at
// each would stop at every common letter.
bool holds(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Folding that ignores diacritics, from the process's tables: false where
// the text is no UTF-8.
bool foldIgnoringDiacritics(std::string_view text, bool caseInsensitive, std::string& out) {
  const size_t at = out.size();
  out.resize(at + detail::kMostFoldedBytesPerByte * text.size());
  const size_t size = detail::foldIgnoringDiacritics(text, caseInsensitive, out.data() + at);
  out.resize(size == std::string_view::npos ? at : at + size);
  return size != std::string_view::npos;
}

// Most text is ASCII, whose folding is plain: case folding maps A-Z to a-z
// and nothing else, no ASCII character decomposes, and none has a mark to
// drop. So ASCII is folded here and only the rest goes through ICU, in
// pieces cut where nothing can join across the cut: between two ASCII
// characters (they never compose with each other), and before an ASCII
// character that follows other text (an ASCII character is never the
// second part of a composition, and marks are never reordered across it).
// The ASCII character just before other text goes with it, as a mark after
// it may compose with it. `out` is emptied first, its room kept.
void foldInto(std::string_view text, bool caseInsensitive, bool diacriticInsensitive, std::string& out) {
  out.clear();
  if (!caseInsensitive && !diacriticInsensitive) {
    out.assign(text);
    return;
  }
  out.reserve(text.size());
  if (diacriticInsensitive) {
    if (foldIgnoringDiacritics(text, caseInsensitive, out)) return;
    out.clear();
  }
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
    out += detail::foldWithIcu(text.substr(plainEnd, end - plainEnd), caseInsensitive, diacriticInsensitive);
    i = end;
  }
}

// Whether `text` folded ignoring diacritics holds `foldedNeedle`: a needle
// of ASCII looked for in place, and where that stops, or for other needles,
// the text folded a piece at a time into a buffer the thread keeps and looking in each
// piece with the end of the one before: the folded copy of a long note is
// never made whole, what is folded stays in the cache while it is searched,
// and the search stops where it finds the needle. Empty where the text is
// no UTF-8, for ICU to fold whole.
std::optional<bool> containsIgnoringDiacritics(std::string_view text, std::string_view foldedNeedle,
                                               bool caseInsensitive) {
  size_t from = 0;
  if (allAscii(foldedNeedle)) {
    const auto search = detail::findAsciiNeedle(text, foldedNeedle, caseInsensitive);
    switch (search.found) {
      case detail::AsciiNeedleSearch::Yes:
        return true;
      case detail::AsciiNeedleSearch::No:
        return false;
      case detail::AsciiNeedleSearch::NotFoldable:
        return std::nullopt;
      case detail::AsciiNeedleSearch::LeftAt:
        from = search.at;
        break;
    }
  }
  constexpr size_t kPiece = 64 << 10;
  // Room for a piece (and the continuation bytes that end its last
  // character) folded after what a match may have begun with.
  const size_t room = foldedNeedle.size() + detail::kMostFoldedBytesPerByte * (kPiece + 4);
  thread_local std::unique_ptr<char[]> buffer;
  thread_local size_t bufferSize = 0;
  if (bufferSize < room) {
    buffer.reset(new char[room]);
    bufferSize = room;
  }
  size_t kept = 0;
  for (size_t i = from; i < text.size();) {
    size_t end = std::min(text.size(), i + kPiece);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const size_t size = detail::foldIgnoringDiacritics(text.substr(i, end - i), caseInsensitive, buffer.get() + kept);
    if (size == std::string_view::npos) return std::nullopt;
    const std::string_view folded(buffer.get(), kept + size);
    if (holds(folded, foldedNeedle)) return true;
    // A match that begins in this piece and ends in the next begins in
    // these last bytes.
    kept = std::min(folded.size(), foldedNeedle.size() - 1);
    std::memmove(buffer.get(), folded.data() + folded.size() - kept, kept);
    i = end;
  }
  return false;
}

}  // namespace

std::string foldForMatching(std::string_view text, bool caseInsensitive, bool diacriticInsensitive) {
  std::string out;
  foldInto(text, caseInsensitive, diacriticInsensitive, out);
  return out;
}

bool containsForMatching(std::string_view text, std::string_view foldedNeedle, bool caseInsensitive,
                         bool diacriticInsensitive) {
  if (foldedNeedle.empty()) return false;
  if (diacriticInsensitive) {
    if (auto found = containsIgnoringDiacritics(text, foldedNeedle, caseInsensitive)) return *found;
  }
  auto folded = [&] {
    // Kept by the thread, as the lowered copy below: a search asks this of
    // every note, some of them long.
    thread_local std::string buffer;
    foldInto(text, caseInsensitive, diacriticInsensitive, buffer);
    return buffer.find(foldedNeedle) != std::string::npos;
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
  return holds(asciiText, foldedNeedle);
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
