#include "Extension/SharedDocument.h"

#include <cstdint>

#include "Notes/ActionHelper.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/HTMLReader.h"
#include "Platform/UIKit/RTFReader.h"

namespace SharedDocument {

namespace {

// Characters text holds: all but NUL. Pictures, archives and programs hold
// NULs within their first bytes; the other controls turn up in text that is
// still text (a terminal's colours and bells, a pasted log), and are escaped
// wherever it is shown.
bool isTextCharacter(uint32_t c) { return c != 0; }

// Valid UTF-8 of text characters only.
bool isUTF8Text(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || !isTextCharacter(c)) return false;
    i += length;
  }
  return true;
}

// Valid UTF-16 in the given byte order of text characters only; counts
// the units whose high byte is zero (Latin letters, digits, punctuation).
bool isUTF16Text(std::string_view bytes, bool bigEndian, size_t* latin = nullptr) {
  if (bytes.size() % 2 != 0) return false;
  auto unit = [&](size_t i) -> uint32_t {
    const uint8_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return bigEndian ? uint32_t(a) << 8 | b : uint32_t(b) << 8 | a;
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 2;
      continue;
    }
    if ((c >= 0xDC00 && c <= 0xDFFF) || !isTextCharacter(c)) return false;
    if (latin && c < 0x100) ++*latin;
  }
  return true;
}

// Text in one byte a character: no controls but those of text.
bool isSingleByteText(std::string_view bytes) {
  for (char b : bytes)
    if (!isTextCharacter(static_cast<uint8_t>(b))) return false;
  return true;
}

struct Detected {
  std::string type;
  // For UTF-16 without a mark: the mark the reader needs to read it.
  std::string_view byteOrderMark;
};

constexpr std::string_view kLittleEndianMark = "\xFF\xFE", kBigEndianMark = "\xFE\xFF";

std::optional<Detected> detect(std::string_view bytes, std::string_view extension) {
  if (ui::RTFReader::looksLikeRTF(bytes)) return Detected{ui::kRTFTextDocumentType, {}};
  const std::string lower = ns::lowercaseString(std::string(extension));
  if (lower == "html" || lower == "htm" || ui::HTMLReader::looksLikeHTML(bytes))
    return Detected{ui::kHTMLTextDocumentType, {}};
  const Detected plain{ui::kPlainTextDocumentType, {}};
  if (bytes.starts_with(kLittleEndianMark) || bytes.starts_with(kBigEndianMark)) {
    if (isUTF16Text(bytes.substr(2), bytes[0] == '\xFE')) return plain;
    return std::nullopt;
  }
  if (isUTF8Text(bytes)) return plain;
  // Without a mark, UTF-16 is taken only for a text mostly Latin: its
  // every other byte is zero, which no other text has.
  for (bool bigEndian : {false, true}) {
    size_t latin = 0;
    if (!bytes.empty() && isUTF16Text(bytes, bigEndian, &latin) && latin * 4 >= bytes.size())
      return Detected{ui::kPlainTextDocumentType, bigEndian ? kBigEndianMark : kLittleEndianMark};
  }
  if (isSingleByteText(bytes)) return plain;
  return std::nullopt;
}

}  // namespace

ns::Error notText(const std::string& subject) {
  return ns::Error::withDescription(ns::kCocoaErrorDomain, ns::kFileReadCorruptFileError,
                                    subject + " isn\u2019t text, so it can\u2019t be shared as a note.");
}

std::optional<std::string> documentType(std::string_view bytes, std::string_view extension) {
  auto detected = detect(bytes, extension);
  if (!detected) return std::nullopt;
  return detected->type;
}

std::optional<ns::AttributedString> read(const ns::Data& bytes, std::string_view extension,
                                         const std::string& subject, std::string* type, ns::Error* error) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto detected = detect(view, extension);
  if (!detected) {
    ns::setError(error, notText(subject));
    return std::nullopt;
  }
  if (type) *type = detected->type;
  const ns::Dictionary options{
      {ui::kDocumentTypeDocumentAttribute, ns::Value(detected->type)},
      {ui::kMaximumTextWeightDocumentOption, ns::Value(static_cast<int64_t>(ActionHelper::kMaxTextLength))}};
  if (detected->byteOrderMark.empty()) return ui::attributedStringWithData(bytes, options, nullptr, error);
  ns::Data marked(detected->byteOrderMark.begin(), detected->byteOrderMark.end());
  marked.insert(marked.end(), bytes.begin(), bytes.end());
  return ui::attributedStringWithData(marked, options, nullptr, error);
}

}  // namespace SharedDocument
