/*
 * Converts one loaded item into attributed text or a refusal. noteText branches on what the item
 * holds: attributed text only changes font, a file URL goes through readSharedFile, and a string
 * may go through the HTML reader. A branch that gives neither text nor a refusal ends in the
 * item's description. Refusals travel through the ns::Error out-parameters, so inside noteText an
 * error that was never set means that the item wasn't refused.
 */
#include "Extension/ActionItemText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Extension/SharedDocument.h"
#include "Notes/ActionHelper.h"
#include "Notes/NotesAttributedString.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/UIKit/AttributedStringDocument.h"
#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/HTMLReader.h"

namespace ActionItemText {

namespace {

// A name that isn't there gives a default-constructed value, so callers can pass the result on
// without a check.
ns::AttributeValue attributeOf(const ns::TextAttributes& attributes, const char* name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? ns::AttributeValue() : it->second;
}

ns::AttributedString inNoteFont(ns::AttributedString text, const ns::TextAttributes& noteAttributes) {
  return NotesAttributedString::attributedStringByChangingAttribute(
      std::move(text), ns::kFontAttributeName, attributeOf(noteAttributes, ns::kFontAttributeName));
}

// The whole regular file, or nothing when it is not one (`err` then says
// why) or is larger than kMaxSharedFileBytes (`tooLarge` then set). Opened
// without blocking, so a pipe or a device shared by name is refused rather
// than waited on.
std::optional<ns::Data> readRegularFile(const std::string& path, bool* tooLarge, int* err) {
  const int fd = ns::openRegularFile(path);
  if (fd < 0) {
    // A socket cannot be opened at all.
    *err = errno == ENXIO ? ns::kNotRegularFileErrno : errno;
    return std::nullopt;
  }
  struct stat st {};
  std::optional<ns::Data> data;
  *err = 0;
  // The size is taken from the open descriptor, so it belongs to the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) == 0) {
    *tooLarge = static_cast<size_t>(st.st_size) > kMaxSharedFileBytes;
    ns::Data bytes;
    // Reserving only after the size check keeps an oversized file from claiming memory.
    if (!*tooLarge) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    // A file already known to be too large starts as failed, which skips the loop and leaves
    // `data` empty.
    bool failed = *tooLarge;
    while (!failed) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A signal came before any byte was read, so the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        *err = errno;
      }
      // Zero is the end of the file and keeps the bytes; an error has set `failed` above, so what
      // was read so far is dropped.
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
      if (bytes.size() > kMaxSharedFileBytes) {  // it grew meanwhile
        *tooLarge = true;
        failed = true;
      }
    }
    if (!failed) data = std::move(bytes);
  } else {
    *err = errno;
  }
  ::close(fd);
  return data;
}

// The bytes of a package's regular files together; none when it is no
// folder, or holds a link or anything but files and folders.
std::optional<size_t> packageSize(const std::filesystem::path& package) {
  std::error_code ec;
  // symlink_status describes a link itself rather than its target, so a link to a folder doesn't
  // count as a folder here.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(package, ec))) return std::nullopt;
  return ActionHelper::packageBytes(package.string());
}

// Low byte first, to match the mark FF FE: U+20AC is stored as AC 20.
ns::Data utf16WithByteOrderMark(const std::u16string& text) {
  ns::Data data{0xFF, 0xFE};
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  return data;
}

constexpr int kFileReadTooLargeError = 263;

// Size refusals share this domain and code and differ only in their reason.
ns::Error tooLargeError(const std::string& reason) {
  return ns::Error::withDescription(ns::kCocoaErrorDomain, kFileReadTooLargeError, reason);
}

// A refusal is kept only when it is one: other failures fall back to the
// item's description. A document that is too large says why as a note would.
bool refused(const ns::Error& error, ns::Error* refusal) {
  if (ui::isDocumentTooLongError(error)) {
    ns::setError(refusal, tooLargeError(ActionHelper::tooLargeReason()));
  } else if (ui::isDocumentTooLargeError(error)) {
    ns::setError(refusal, tooLargeError(ActionHelper::tooLargeFormattedReason()));
  } else if (ui::isDocumentTooDeepError(error)) {
    ns::setError(refusal, error);
  } else {
    // `refusal` is left untouched here, so the caller decides what becomes of the error.
    return false;
  }
  return true;
}

// Files are read no further than a note holds.
ns::Dictionary readingOptions(const char* documentType) {
  return {{ui::kDocumentTypeDocumentAttribute, documentType},
          {ui::kMaximumTextWeightDocumentOption, ns::Value(static_cast<int64_t>(ActionHelper::kMaxTextLength))}};
}

// The string passes through a plain AttributedString only to get its UTF-16 form. Font and
// paragraph style are set after reading, so they replace what the reader made of the markup.
std::optional<ns::AttributedString> readHTML(const std::string& text, const ns::TextAttributes& noteAttributes,
                                             ns::Error* error) {
  auto read =
      ui::HTMLReader().read(utf16WithByteOrderMark(ns::AttributedString(text).utf16()), noteAttributes, error);
  if (!read) return std::nullopt;
  return NotesAttributedString::attributedStringByChangingAttribute(
      inNoteFont(std::move(*read), noteAttributes), ns::kParagraphStyleAttributeName,
      attributeOf(noteAttributes, ns::kParagraphStyleAttributeName));
}

}  // namespace

bool looksLikeHTML(std::string_view text) {
  // Searched in place: a lower-case copy would double a long text.
  auto sameLetter = [](char a, char b) {
    // tolower is undefined for negative values, which bytes of non-ASCII text are where char is
    // signed; hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // Tags match only in their bare form: "<P>" is found, while "<p class=...>" and "<br/>" are not.
  for (std::string_view marker : {"<div>", "<p>", "<br>", "&nbsp;"})
    if (std::search(text.begin(), text.end(), marker.begin(), marker.end(), sameLetter) != text.end()) return true;
  return false;
}

std::optional<ns::Error> tooLarge(size_t length) {
  // A length of exactly the limit still passes.
  if (length <= ActionHelper::kMaxTextLength) return std::nullopt;
  return tooLargeError(ActionHelper::tooLargeReason(length));
}

std::optional<ns::Error> tooLarge(const ns::AttributedString& text) {
  auto reason = ActionHelper::tooLargeReason(text);
  if (!reason) return std::nullopt;
  return tooLargeError(*reason);
}

std::optional<ns::AttributedString> readSharedFile(const ns::URL& url, ns::Error* refusal) {
  // `refusal` stays unset, which noteText takes as leave to use the URL's description.
  if (!url.isFileURL()) return std::nullopt;
  const std::string path = url.path();
  const std::string name = "\u201c" + url.lastPathComponent() + "\u201d";
  auto refuseAsTooLarge = [refusal]() -> std::optional<ns::AttributedString> {
    ns::setError(refusal, tooLargeError(ActionHelper::tooLargeReason()));
    return std::nullopt;
  };
  // Every failure is a refusal: a file is shared as its text or not at all.
  auto refuse = [refusal](const ns::Error& error) -> std::optional<ns::AttributedString> {
    // Size errors get the note's wording from refused(); any other error is passed on as it came.
    if (!refused(error, refusal)) ns::setError(refusal, error);
    return std::nullopt;
  };
  // With an error code, a failed lookup counts as "no folder" instead of throwing; the path then
  // reaches readRegularFile, whose errno supplies the reason.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    // A folder is text only as an RTFD package: one holding "TXT.rtf".
    if (!std::filesystem::is_regular_file(std::filesystem::path(path) / ui::kRTFDTextFileName, ec))
      return refuse(SharedDocument::notText("The folder " + name));
    // Measured before the reader opens the package, so links and excess size are refused before
    // its content is loaded. The folder test above follows links and packageSize doesn't, so a
    // link to a package is refused here.
    auto bytes = packageSize(path);
    if (!bytes)
      return refuse(ns::Error::withDescription(
          ns::kCocoaErrorDomain, ns::kFileReadCorruptFileError,
          "The package " + name + " holds a link or a file that isn\u2019t a regular file, so it can\u2019t be shared."));
    if (*bytes > kMaxSharedFileBytes) return refuseAsTooLarge();
    ns::Error error;
    auto text = ui::attributedStringWithURL(url, readingOptions(ui::kRTFDTextDocumentType), nullptr, &error);
    if (!text) return refuse(error);
    return text;
  }
  bool tooLarge = false;
  int err = 0;
  auto data = readRegularFile(path, &tooLarge, &err);
  // This test must come first: for a file that is too large `err` is 0, and the checks below would
  // have no reason to report.
  if (!data && tooLarge) return refuseAsTooLarge();
  if (!data && err == ns::kNotRegularFileErrno)
    return refuse(ns::Error::withDescription(ns::kCocoaErrorDomain, ns::kFileReadCorruptFileError,
                                             ActionHelper::notRegularFileReason(path)));
  if (!data) return refuse(ns::fileError(err, path, false));
  ns::Error error;
  auto text = SharedDocument::read(*data, url.pathExtension(), "The file " + name, nullptr, &error);
  if (!text) return refuse(error);
  return text;
}

std::optional<ns::AttributedString> noteText(ext::Item item, const ns::TextAttributes& noteAttributes,
                                             ns::Error* refusal) {
  auto refuse = [refusal](ns::Error error) -> std::optional<ns::AttributedString> {
    ns::setError(refusal, std::move(error));
    return std::nullopt;
  };
  std::optional<ns::AttributedString> result;
  ns::Error error;
  if (auto* rich = std::get_if<ns::AttributedString>(&item)) {
    if (auto large = tooLarge(*rich)) return refuse(*large);
    // The text is moved out of `item`, but `result` is now set, so the emptied item isn't asked
    // for its description below.
    result = inNoteFont(std::move(*rich), noteAttributes);
  } else if (auto* url = std::get_if<ns::URL>(&item)) {
    // An empty error domain means that readSharedFile refused nothing, as with a web address, and
    // control goes on to the description.
    if (auto read = readSharedFile(*url, &error)) result = inNoteFont(std::move(*read), noteAttributes);
    else if (!error.domain().empty()) return refuse(error);
  } else if (auto* string = std::get_if<std::string>(&item)) {
    // Checked in bytes before the HTML reader runs or an attributed text is built. For plain text,
    // which returns just below, this is the only size check.
    if (auto large = tooLarge(string->size())) return refuse(*large);
    if (!looksLikeHTML(*string)) return ns::AttributedString(*string, noteAttributes);
    result = readHTML(*string, noteAttributes, &error);
    // Only excessive depth is refused here; after other reading failures `result` is empty and the
    // description takes over.
    if (!result && ui::isDocumentTooDeepError(error)) return refuse(error);
  }
  if (!result) result = ns::AttributedString(ext::itemDescription(item), noteAttributes);
  // Formatting counts as well, so markup that passed the byte check can still be too large once it
  // is read.
  if (auto large = tooLarge(*result)) return refuse(*large);
  return result;
}

}  // namespace ActionItemText
