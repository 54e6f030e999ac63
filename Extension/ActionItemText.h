// Turns a loaded shared item into the note's rich text, in the note
// attributes (font, colour, paragraph style of NTSettings):
// - rich text keeps its colours and paragraphs and takes the note font's
//   family and size, each run keeping its bold and italic;
// - a URL of a local file or RTFD package is read as the document its
//   contents make it (SharedDocument.h), then takes the note font; one
//   that is no text (a picture, a folder, a pipe, a socket, a device), that
//   cannot be read, or that is larger than kMaxSharedFileBytes is refused
//   with the reason, never shared as its path; any other URL, web
//   addresses included, is never loaded;
// - a string with "<div>", "<p>", "<br>" or "&nbsp;" (in any case) is read
//   as HTML over the note attributes, then takes the note font and the
//   note paragraph style; any other string is plain text, as given;
// - anything else, a web address, or HTML that cannot be read, becomes its
//   description (for a URL its text) in the note attributes;
// - but a text larger than a note holds (ActionHelper::kMaxTextLength, its
//   formatting counted in), or a document nested deeper than its reader
//   takes, is refused: it gives no text, and a reason the screen shows,
//   never a cut or empty note. A file is read no further than that.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Notes/ActionHelper.h"
#include "Platform/ExtensionHost/ItemProvider.h"
#include "Platform/Foundation/AttributedString.h"

namespace ActionItemText {

// A shared text file larger than this (an RTFD package: all its files
// together) cannot hold a text a note takes, and is refused as too large
// without being read: what Quillbox reads of a handed-over package. One
// within it is read no further than a note holds, its formatting counted
// in, and refused as too large beyond that, as the same text on standard
// input would be; it is never handed over as its path instead.
inline constexpr size_t kMaxSharedFileBytes = ActionHelper::kMaxPackageBytes;

// Absent when the item is refused, with `refusal` saying why. An item
// handed over (moved) becomes the note's text without a copy.
std::optional<ns::AttributedString> noteText(ext::Item item, const ns::TextAttributes& noteAttributes,
                                             ns::Error* refusal = nullptr);

// Whether a shared string is read as HTML (the markers above).
bool looksLikeHTML(std::string_view text);

// The text of a local file within the limit; absent for anything else,
// with `refusal` set (always, for a local file) when it is refused as above.
std::optional<ns::AttributedString> readSharedFile(const ns::URL& url, ns::Error* refusal = nullptr);

// The reason a text of `length` (UTF-16 code units, or bytes of UTF-8)
// cannot be shared, or none.
std::optional<ns::Error> tooLarge(size_t length);
// The same for a text with its formatting (ActionHelper::tooLargeReason).
std::optional<ns::Error> tooLarge(const ns::AttributedString& text);

}  // namespace ActionItemText
