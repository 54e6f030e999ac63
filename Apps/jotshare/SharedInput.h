// What the sending app hands the extension, made from the command line:
// one input item with one attachment, registered the way apps share such
// things: typed text as plain text (its bytes told and decoded as a shared
// file's are, SharedDocument.h; rich text or an HTML page as rich text), a rich-text document as rich text, a
// page's markup as HTML text, a web address as a URL, a file as a file URL
// under the type its name gives (else plain data).
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Apps/jotshare/ShareOptions.h"
#include "Platform/ExtensionHost/ExtensionItem.h"

namespace jotshare {

class SharedInput {
 public:
  // `standardInput` is the text read for Source::StandardInput (taken
  // over, not copied). Null with `error` set when a file cannot be read or
  // a URL is not one (`status` 2), or when standard input is no text, or
  // when a rich-text document nests
  // deeper than its reader takes or is larger than a note holds (read no
  // further; `status` 1: refused as the screen refuses such HTML, nothing
  // handed over).
  static std::optional<std::vector<std::shared_ptr<ext::ExtensionItem>>> make(const ShareOptions& options,
                                                                             std::string standardInput,
                                                                             std::string* error, int* status);
  // All of `in`, when it holds no more than `limit` bytes; absent, with
  // the rest unread, when it holds more: a text too large for a note is
  // refused before it fills the memory.
  static std::optional<std::string> readText(std::istream& in, size_t limit);
};

}  // namespace jotshare
