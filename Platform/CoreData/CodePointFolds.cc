#include "Platform/CoreData/CodePointFolds.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <bit>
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

// A code point's fold in a slot of its own, so that it is copied with one
// store of the whole slot whatever its length: no code point folds to more
// than twelve bytes (three for each of four). `size` past that marks one
// whose fold does not fit, for ICU to fold the text whole.
struct alignas(16) Fold {
  char bytes[12];
  uint8_t size;
};
static_assert(sizeof(Fold) == 16);
constexpr uint8_t kTooLong = 0xFF;
// What stands for a character's fold of other text than ASCII where only
// ASCII is looked for.
constexpr unsigned char kOtherThanAscii = 0x80;

// The folds of 256 code points one after the other.
struct Page {
  std::array<Fold, kPageSize> folds{};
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

// A code point read from UTF-8 and how many bytes it took; a length of 0
// where the bytes are no UTF-8.
struct Decoded {
  char32_t c;
  size_t length;
};

// The UTF-8 sequence at `at` (not ASCII).
Decoded decodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  const unsigned lead = byte(0);
  const auto follows = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
  if (lead >= 0xC2 && lead <= 0xDF && follows(1, 0x80, 0xBF)) return {((lead & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    if (!follows(1, low, high) || !follows(2, 0x80, 0xBF)) return {0, 0};
    return {((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (!follows(1, low, high) || !follows(2, 0x80, 0xBF) || !follows(3, 0x80, 0xBF)) return {0, 0};
    return {((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), 4};
  }
  return {0, 0};
}

// Pages are made once, under the lock, and never change or go: a reader
// that finds one published needs no lock.
class Table {
 public:
  explicit Table(bool caseInsensitive) : caseInsensitive_(caseInsensitive) {}

  // The last page asked for is kept at hand: a script keeps to a few. Up to
  // the text's end, `out` has room for three bytes a byte of what is left
  // of it (nothing folds longer), so that eight ASCII bytes or a whole
  // slot are stored at once wherever that is room enough.
  size_t fold(std::string_view text, char* out) {
    const char* const start = out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    size_t pageIndex = kPages;
    const Page* p = nullptr;
    while (i < n) {
      const unsigned lead = s[i];
      if (lead < 0x80) {
        if (i + 8 > n) {
          *out++ = caseInsensitive_ ? lowerAscii(text[i]) : text[i];
          ++i;
          continue;
        }
        // All eight stored, lowered with their high bits cleared so that
        // no byte carries into another; only the ASCII before the first
        // other byte is kept.
        uint64_t word;
        std::memcpy(&word, s + i, 8);
        const uint64_t other = word & kHighBits;
        if (caseInsensitive_) word = lowerAsciiWord(word & ~kHighBits);
        std::memcpy(out, &word, 8);
        const size_t ascii = other == 0 ? 8 : firstMarkedByte(other);
        i += ascii;
        out += ascii;
        continue;
      }
      Decoded d{0, 0};
      if (lead >= 0xE0 && lead <= 0xEF) {
        // Three bytes: most of Chinese and Japanese text. Both continuation
        // bytes are tested at once; a lead whose sequence is cut or broken
        // is no UTF-8.
        if (i + 2 >= n) return std::string_view::npos;
        const unsigned b1 = s[i + 1], b2 = s[i + 2];
        if (((b1 | (b2 << 8)) & 0xC0C0u) != 0x8080u) return std::string_view::npos;
        d = {((lead & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu), 3};
        // U+4000 to U+9FFF, the bulk of Chinese and Japanese text, are
        // ideographs and hexagrams: no case, no marks, each folds to itself.
        if (d.c - 0x4000u < 0x6000u) {
          std::memcpy(out, s + i, 3);
          out += 3;
          i += 3;
          continue;
        }
        if (d.c < 0x800 || d.c - 0xD800u < 0x800u) return std::string_view::npos;
      } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
        d = {((lead & 0x1F) << 6) | (s[i + 1] & 0x3Fu), 2};
      } else {
        d = decodeUtf8(text, i);
        if (d.length == 0) return std::string_view::npos;
      }
      const char32_t c = d.c;
      if (c / kPageSize != pageIndex) {
        pageIndex = c / kPageSize;
        p = page(pageIndex);
      }
      const Fold& f = p->folds[c % kPageSize];
      if (f.size == kTooLong) return std::string_view::npos;
      if (n - i >= 6) {
        std::memcpy(out, &f, sizeof f);
      } else {
        std::memcpy(out, f.bytes, f.size);
      }
      out += f.size;
      i += d.length;
    }
    return static_cast<size_t>(out - start);
  }

  // The fold of the code point at `at` (not ASCII) for a needle of ASCII:
  // each character of U+3000 to U+9FFF (punctuation, kana, ideographs)
  // folds to no ASCII but the eight marks that fold to nothing (U+302A to
  // U+302F, U+3099 and U+309A), so each other stands as the one byte 0x80,
  // without being looked up.
  CodePointFold foldAt(std::string_view text, size_t at) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const unsigned lead = s[at];
    CodePointFold out{};
    if (lead - 0xE3u <= 0xE9u - 0xE3u && at + 2 < n && ((s[at + 1] | (s[at + 2] << 8)) & 0xC0C0u) == 0x8080u) {
      const uint32_t bytes = (uint32_t{lead} << 16) | (uint32_t{s[at + 1]} << 8) | s[at + 2];
      const bool mark = bytes - 0xE380AAu < 6u || bytes - 0xE38299u < 2u;
      out.bytes[0] = static_cast<char>(kOtherThanAscii);
      out.size = mark ? 0 : 1;
      out.length = 3;
      return out;
    }
    const Decoded d = decodeUtf8(text, at);
    if (d.length == 0) return out;
    const Fold& f = page(d.c / kPageSize)->folds[d.c % kPageSize];
    std::memcpy(out.bytes, f.bytes, sizeof out.bytes);
    out.size = f.size == kTooLong ? kUnfoldable : f.size;
    out.length = static_cast<uint8_t>(d.length);
    return out;
  }

 private:
  const Page* page(size_t index) {
    if (const Page* p = pages_[index].load(std::memory_order_acquire)) return p;
    return make(index);
  }

  // Out of the folding loop, which then keeps its place in registers.
  [[gnu::noinline]] const Page* make(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const Page* p = pages_[index].load(std::memory_order_relaxed)) return p;
    auto* made = new Page;
    for (char32_t i = 0; i < kPageSize; ++i) {
      const char32_t c = static_cast<char32_t>(index) * kPageSize + i;
      // A surrogate is no scalar value: never asked for, folded as nothing.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const std::string bytes = utf8Of(c);
      const std::string folded = foldWithIcu(bytes, caseInsensitive_, true);
      Fold& f = made->folds[i];
      if (folded.size() > kMostFoldedBytesPerByte * bytes.size()) {
        f.size = kTooLong;
        continue;
      }
      std::memcpy(f.bytes, folded.data(), folded.size());
      f.size = static_cast<uint8_t>(folded.size());
    }
    pages_[index].store(made, std::memory_order_release);
    return made;
  }

  const bool caseInsensitive_;
  std::mutex mutex_;
  std::array<std::atomic<const Page*>, kPages> pages_{};
};

Table& table(bool caseInsensitive) {
  static Table* const folding = new Table(false);
  static Table* const caseFolding = new Table(true);
  return *(caseInsensitive ? caseFolding : folding);
}

}  // namespace

size_t foldIgnoringDiacritics(std::string_view text, bool caseInsensitive, char* out) {
  return table(caseInsensitive).fold(text, out);
}

CodePointFold foldOfCodePointForAsciiNeedle(std::string_view text, size_t at, bool caseInsensitive) {
  return table(caseInsensitive).foldAt(text, at);
}

}  // namespace cd::detail
