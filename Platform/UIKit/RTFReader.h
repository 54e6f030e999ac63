// Reads an RTF document into rich text: the text (code pages through ICU,
// \u with its fallbacks skipped), fonts from the font table with \b, \i and
// \fs, underline, strikethrough, foreground colours from the colour table,
// paragraph alignment, spacing and indents, and attachments (inline \pict
// PNG/JPEG data, or \NeXTGraphic files of an RTFD package). Everything else
// that other programs write (style sheets, document info, unknown control
// words and \* groups) is skipped.
//
// Malformed input never crashes: a document that does not start like RTF is
// an error; a damaged or truncated one gives the text that could be read. A
// document with groups nested deeper than kMaxGroupDepth is refused whole
// (documentTooDeepError): no program writes such a thing, and the text read
// around it would not be the document's. A reader given a maximum weight
// (TextWeight.h) stops once the text passes it and refuses the document
// (documentTooLargeError), having held no more than that much of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UIKit/FontCatalog.h"
#include "Platform/UIKit/TextAttachment.h"

namespace ui {

class RTFReader {
 public:
  // Finds the file of a \NeXTGraphic reference; null when there is none.
  using AttachmentLookup =
      std::function<std::shared_ptr<const TextAttachment>(const std::string& name)>;

  static constexpr size_t kMaxGroupDepth = 512;

  explicit RTFReader(const FontCatalog& catalog = FontCatalog::shared()) : catalog_(catalog) {}
  void setAttachmentLookup(AttachmentLookup lookup) { lookup_ = std::move(lookup); }
  void setMaximumWeight(size_t weight) { maximumWeight_ = weight; }

  // The text of `document`; absent with a Cocoa error 259 (not in the
  // correct format) when it is not RTF or is nested too deep.
  std::optional<ns::AttributedString> read(std::string_view document, ns::Error* error = nullptr);

  // Whether `data` starts like an RTF document.
  static bool looksLikeRTF(std::string_view data);

 private:
  const FontCatalog& catalog_;
  AttachmentLookup lookup_;
  size_t maximumWeight_ = SIZE_MAX;
};

}  // namespace ui
