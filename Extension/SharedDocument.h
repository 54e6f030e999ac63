// The text of shared bytes (a file, or what came on standard input), told
// from what they hold as a document reader tells it: RTF or HTML by their
// start (HTML also by a name ending in "html" or "htm"), else text in
// UTF-8, UTF-16 (with a byte-order mark, or without one when most of its
// characters are Latin) or, when neither, a single-byte encoding
// (Windows-1252, of which Latin-1 is part). Bytes with control characters
// other than tab, line and page breaks and escape (a picture, a program)
// are no text: refused, never shared as something else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

namespace SharedDocument {

// The type (ui::k...DocumentType) of `bytes`; none when they are no text.
// `extension` is the file name's, empty for a stream.
std::optional<std::string> documentType(std::string_view bytes, std::string_view extension = {});

// `bytes` read as their type, no further than a note holds. Absent with
// `error` set when they are no text (`subject` begins the reason, e.g.
// "The file “x.png”"), or when the reader refuses them (too large, nested
// too deep, damaged). `type` receives the type read.
std::optional<ns::AttributedString> read(const ns::Data& bytes, std::string_view extension,
                                         const std::string& subject, std::string* type, ns::Error* error);

// The refusal of what is no text: "`subject` isn’t text, so it can’t be
// shared as a note."
ns::Error notText(const std::string& subject);

}  // namespace SharedDocument
