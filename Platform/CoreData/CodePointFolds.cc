#include "Platform/CoreData/CodePointFolds.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Platform/CoreData/AsciiWords.h"

namespace cd::detail {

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

namespace {

constexpr char32_t kPageSize = 256;
constexpr size_t kPages = 0x110000 / kPageSize;

// The folds of 256 code points one after the other, and where each starts.
struct Page {
  std::array<uint32_t, kPageSize + 1> start{};
  std::string folds;
};

std::string utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at `at` (not ASCII) and its code point
// in *c; 0 where the bytes there are no UTF-8.
size_t decodeUtf8(std::string_view text, size_t at, char32_t* c) {
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const unsigned lead = byte(0);
  const auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
  if (lead >= 0xC2 && lead <= 0xDF && follows(1, 0x80, 0xBF)) {
    *c = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (!follows(1, low, high) || !follows(2, 0x80, 0xBF)) return 0;
    *c = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (!follows(1, low, high) || !follows(2, 0x80, 0xBF) || !follows(3, 0x80, 0xBF)) return 0;
    *c = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    return 4;
  }
  return 0;
}

// Pages are made once, under the lock, and never change or go: a reader
// that finds one published needs no lock.
class Table {
 public:
  explicit Table(bool caseInsensitive) : caseInsensitive_(caseInsensitive) {}

  // The last page asked for is kept at hand: a script keeps to a few.
  size_t fold(std::string_view text, char* out) {
    const char* const start = out;
    size_t i = 0;
    size_t pageIndex = kPages;
    const Page* p = nullptr;
    while (i < text.size()) {
      for (; i + 8 <= text.size(); i += 8, out += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHighBits) break;
        if (caseInsensitive_) word = lowerAsciiWord(word);
        std::memcpy(out, &word, 8);
      }
      if (i == text.size()) break;
      const unsigned lead = static_cast<unsigned char>(text[i]);
      if (lead < 0x80) {
        *out++ = caseInsensitive_ ? lowerAscii(text[i]) : text[i];
        ++i;
        continue;
      }
      // U+4000 to U+9FFF, the bulk of Chinese and Japanese text, are
      // ideographs and hexagrams: no case, no marks, each folds to itself.
      if (lead >= 0xE4 && lead <= 0xE9 && i + 2 < text.size() && isContinuation(text[i + 1]) &&
          isContinuation(text[i + 2])) {
        std::memcpy(out, text.data() + i, 3);
        out += 3;
        i += 3;
        continue;
      }
      char32_t c = 0;
      const size_t length = decodeUtf8(text, i, &c);
      if (length == 0) return std::string_view::npos;
      if (c / kPageSize != pageIndex) {
        pageIndex = c / kPageSize;
        p = &page(pageIndex);
      }
      const size_t k = c % kPageSize;
      const size_t size = p->start[k + 1] - p->start[k];
      if (size > kMostFoldedBytesPerByte * length) return std::string_view::npos;
      std::memcpy(out, p->folds.data() + p->start[k], size);
      out += size;
      i += length;
    }
    return static_cast<size_t>(out - start);
  }

 private:
  const Page& page(size_t index) {
    if (const Page* p = pages_[index].load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::mutex> lock(mutex_);
    if (const Page* p = pages_[index].load(std::memory_order_relaxed)) return *p;
    auto* made = new Page;
    for (char32_t i = 0; i < kPageSize; ++i) {
      const char32_t c = static_cast<char32_t>(index) * kPageSize + i;
      made->start[i] = static_cast<uint32_t>(made->folds.size());
      // A surrogate is no scalar value: never asked for, folded as nothing.
      if (c < 0xD800 || c > 0xDFFF) made->folds += foldWithIcu(utf8Of(c), caseInsensitive_, true);
    }
    made->start[kPageSize] = static_cast<uint32_t>(made->folds.size());
    pages_[index].store(made, std::memory_order_release);
    return *made;
  }

  const bool caseInsensitive_;
  std::mutex mutex_;
  std::array<std::atomic<const Page*>, kPages> pages_{};
};

}  // namespace

size_t foldIgnoringDiacritics(std::string_view text, bool caseInsensitive, char* out) {
  static Table* const folding = new Table(false);
  static Table* const caseFolding = new Table(true);
  return (caseInsensitive ? caseFolding : folding)->fold(text, out);
}

}  // namespace cd::detail
