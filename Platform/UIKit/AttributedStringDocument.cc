/*
 * Turns documents into attributed strings and back, choosing the path by a type string from an
 * options or attributes dictionary. Reading narrows step by step: a URL becomes a file wrapper, a
 * regular file becomes data, and data goes to the RTF, HTML or plain text branch, while a
 * directory goes to the RTF reader together with its attachments. Writing to a wrapper falls back
 * on writing data for anything but RTFD. A failure is an empty optional, and the document
 * attributes are touched only after a successful read.
 */
#include "Platform/UIKit/AttributedStringDocument.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <map>

#include "Platform/Foundation/StringCase.h"

#include "Platform/UIKit/DocumentErrors.h"
#include "Platform/UIKit/HTMLReader.h"
#include "Platform/UIKit/RTFReader.h"
#include "Platform/UIKit/RTFWriter.h"
#include "Platform/UIKit/TextWeight.h"

namespace ui {

namespace {

constexpr int kFileReadCorruptFileError = 259;
constexpr int kTextWriteInapplicableDocumentTypeError = 66062;

// A missing entry and one that is not a string both give "", which the readers take as no type
// given and the writers refuse.
std::string documentType(const ns::Dictionary& attributes) {
  const ns::Value* type = attributes.find(kDocumentTypeDocumentAttribute);
  return type && type->isString() ? *type->asString() : std::string();
}

// Without a usable option the limit is SIZE_MAX, which no weight can exceed, so the check switches
// itself off. Zero is a real limit, not a way to turn it off.
size_t maximumWeight(const ns::Dictionary& options) {
  const ns::Value* weight = options.find(kMaximumTextWeightDocumentOption);
  if (!weight || !weight->isInteger() || weight->integerValue() < 0) return SIZE_MAX;
  return static_cast<size_t>(weight->integerValue());
}

// `text`, or nothing and the error when it weighs more than `options` allow.
std::optional<ns::AttributedString> withinWeight(std::optional<ns::AttributedString> text,
                                                 const ns::Dictionary& options, ns::Error* error) {
  size_t maximum = maximumWeight(options);
  // An empty `text` passes through untouched, so the error its reader reported is not replaced.
  if (text && textWeight(*text) > maximum) {
    // The second argument tells whether the length alone breaks the limit. With a maximum of 100,
    // a text of length 80 and weight 130 passes false, one of length 120 passes true.
    ns::setError(error, documentTooLargeError(maximum, text->length() > maximum));
    return std::nullopt;
  }
  return text;
}

ns::Error corruptError(const std::string& path = {}) {
  ns::Error error = ns::Error::withDescription(
      ns::kCocoaErrorDomain, kFileReadCorruptFileError,
      "The file couldn\u2019t be opened because it isn\u2019t in the correct format.");
  if (!path.empty()) error.userInfo().set(ns::kFilePathErrorKey, ns::Value(path));
  return error;
}

void setType(ns::Dictionary* attributes, const char* type) {
  if (attributes) attributes->set(kDocumentTypeDocumentAttribute, ns::Value(type));
}

std::u16string plainText(const ns::Data& data) {
  auto bytes = reinterpret_cast<const char*>(data.data());
  int32_t size = static_cast<int32_t>(data.size());
  const char* charset = "UTF-8";
  if (data.size() >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
    charset = "UTF-16";  // the mark tells the byte order
  UErrorCode status = U_ZERO_ERROR;
  if (std::string(charset) == "UTF-8") {
    // A dry run with no room for output, just to validate. Valid text that is not empty ends in
    // U_BUFFER_OVERFLOW_ERROR, so that status counts as success; another failure means the bytes
    // are not UTF-8. The bytes 63 61 66 E9 fail here and are then read as "café" in Windows-1252.
    u_strFromUTF8(nullptr, 0, nullptr, bytes, size, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) charset = "windows-1252";
    // ICU calls do nothing when handed a failed status, and the overflow of the dry run is one, so
    // ucnv_open needs it cleared.
    status = U_ZERO_ERROR;
  }
  std::u16string out;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return out;
  // None of the three encodings yields more than one UTF-16 unit per byte (four UTF-8 bytes give
  // two), so the output fits. The two spare units leave room for the terminator, also for empty
  // data.
  out.resize(data.size() + 2);
  int32_t n = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes, size, &status);
  ucnv_close(converter);
  // There is no error to report from here: a failed conversion gives empty text, as does a
  // converter that does not open.
  out.resize(U_SUCCESS(status) ? n : 0);
  // A UTF-8 file may open with EF BB BF, which decodes to U+FEFF. It marks the encoding and is not
  // part of the text.
  if (!out.empty() && out[0] == 0xFEFF) out.erase(0, 1);
  return out;
}

// The limit goes into the reader itself, so RTF results do not pass through withinWeight. A null
// `package` means the document has no files beside it to look attachments up in.
std::optional<ns::AttributedString> readRTF(std::string_view document, const ns::FileWrapper* package,
                                            size_t maximumWeight, ns::Error* error) {
  RTFReader reader;
  reader.setMaximumWeight(maximumWeight);
  if (package) {
    // The lookup holds a bare pointer to the package, which is enough because the reader lives no
    // longer than this call. Only regular files directly inside the package are found; a missing
    // name or a subdirectory gives null.
    reader.setAttachmentLookup([package](const std::string& name) -> std::shared_ptr<const TextAttachment> {
      auto it = package->fileWrappers().find(name);
      if (it == package->fileWrappers().end() || !it->second.isRegularFile()) return nullptr;
      return std::make_shared<const TextAttachment>(it->second.regularFileContents(),
                                                    fileTypeForFilename(name), name);
    });
  }
  return reader.read(document, error);
}

}  // namespace

std::optional<ns::Data> dataFromRange(const ns::AttributedString& text, ns::Range range,
                                      const ns::Dictionary& documentAttributes, ns::Error* error) {
  std::string type = documentType(documentAttributes);
  if (type == kRTFTextDocumentType) {
    // A single piece of data has no files beside it, so attachments are written into the RTF.
    std::string rtf = RTFWriter(RTFWriter::Attachments::Inline).write(text, range);
    return ns::Data(rtf.begin(), rtf.end());
  }
  if (type == kPlainTextDocumentType) {
    std::string utf8 = text.attributedSubstring(range).string();
    return ns::Data(utf8.begin(), utf8.end());
  }
  // Writing has no default type: an absent type, HTML and RTFD all end here.
  ns::setError(error, ns::Error(ns::kCocoaErrorDomain, kTextWriteInapplicableDocumentTypeError));
  return std::nullopt;
}

std::optional<ns::FileWrapper> fileWrapperFromRange(const ns::AttributedString& text,
                                                    ns::Range range,
                                                    const ns::Dictionary& documentAttributes,
                                                    ns::Error* error) {
  if (documentType(documentAttributes) != kRTFDTextDocumentType) {
    auto data = dataFromRange(text, range, documentAttributes, error);
    if (!data) return std::nullopt;
    return ns::FileWrapper::regularFile(std::move(*data));
  }
  RTFWriter writer(RTFWriter::Attachments::PackageFiles);
  // The writer learns of the attachments only from the text passed to write, so this must run
  // before attachments() is read below.
  std::string rtf = writer.write(text, range);
  std::map<std::string, ns::FileWrapper> files;
  // emplace keeps the first entry under a name, so the text file goes in ahead of the attachments.
  files.emplace(kRTFDTextFileName, ns::FileWrapper::regularFile(ns::Data(rtf.begin(), rtf.end())));
  for (const auto& [name, attachment] : writer.attachments())
    files.emplace(name, ns::FileWrapper::regularFile(attachment->contents()));
  return ns::FileWrapper::directory(std::move(files));
}

std::optional<ns::AttributedString> attributedStringWithData(const ns::Data& data,
                                                             const ns::Dictionary& options,
                                                             ns::Dictionary* documentAttributes,
                                                             ns::Error* error) {
  std::string type = documentType(options);
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // Plain text takes whatever the two tests turn down, so data without a named type never reaches
  // the error at the end.
  if (type.empty()) {
    type = RTFReader::looksLikeRTF(bytes)    ? kRTFTextDocumentType
           : HTMLReader::looksLikeHTML(bytes) ? kHTMLTextDocumentType
                                              : kPlainTextDocumentType;
  }
  if (type == kRTFTextDocumentType) {
    auto text = readRTF(bytes, nullptr, maximumWeight(options), error);
    if (text) setType(documentAttributes, kRTFTextDocumentType);
    return text;
  }
  if (type == kHTMLTextDocumentType) {
    // HTML is read in full and weighed afterwards, unlike RTF, where the reader applies the limit
    // as it goes.
    auto text = withinWeight(HTMLReader().read(data, {}, error), options, error);
    if (text) setType(documentAttributes, kHTMLTextDocumentType);
    return text;
  }
  if (type == kPlainTextDocumentType) {
    auto text = withinWeight(ns::AttributedString(plainText(data)), options, error);
    if (text) setType(documentAttributes, kPlainTextDocumentType);
    return text;
  }
  // Reached only when the options name a type other than the three above, RTFD included.
  ns::setError(error, corruptError());
  return std::nullopt;
}

std::optional<ns::AttributedString> attributedStringWithFileWrapper(
    const ns::FileWrapper& wrapper, const ns::Dictionary& options,
    ns::Dictionary* documentAttributes, ns::Error* error) {
  if (wrapper.isRegularFile())
    return attributedStringWithData(wrapper.regularFileContents(), options, documentAttributes, error);
  std::string type = documentType(options);
  auto it = wrapper.fileWrappers().find(kRTFDTextFileName);
  // A directory is accepted with no type or with RTFD, and only if it holds the text file as a
  // regular file. Asking for plain text from a package is an error, not a conversion.
  if ((!type.empty() && type != kRTFDTextDocumentType) || it == wrapper.fileWrappers().end() ||
      !it->second.isRegularFile()) {
    ns::setError(error, corruptError(wrapper.filename()));
    return std::nullopt;
  }
  const ns::Data& data = it->second.regularFileContents();
  auto text = readRTF(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), &wrapper,
                      maximumWeight(options), error);
  if (text) setType(documentAttributes, kRTFDTextDocumentType);
  return text;
}

std::optional<ns::AttributedString> attributedStringWithURL(const ns::URL& url,
                                                            const ns::Dictionary& options,
                                                            ns::Dictionary* documentAttributes,
                                                            ns::Error* error) {
  if (!url.isFileURL()) {
    ns::setError(error, corruptError(url.absoluteString()));
    return std::nullopt;
  }
  auto wrapper = ns::FileWrapper::read(url.path(), error);
  if (!wrapper) return std::nullopt;
  // A web page saved as a file says so by its name more often than by its start.
  ns::Dictionary readOptions = options;
  std::string extension = ns::lowercaseString(url.pathExtension());
  // The type is set for regular files only. A directory named "page.html" keeps its empty type and
  // can still be read as a package; with HTML set it would be refused.
  if (documentType(options).empty() && wrapper->isRegularFile() && (extension == "html" || extension == "htm"))
    readOptions.set(kDocumentTypeDocumentAttribute, ns::Value(kHTMLTextDocumentType));
  // The error is gathered locally so that the full path can replace the bare file name in a
  // corrupt-file error. Others, such as a document over the weight limit, are passed on unchanged.
  ns::Error inner;
  auto text = attributedStringWithFileWrapper(*wrapper, readOptions, documentAttributes, &inner);
  if (!text) {
    if (inner.code() == kFileReadCorruptFileError) inner.userInfo().set(ns::kFilePathErrorKey, ns::Value(url.path()));
    ns::setError(error, inner);
  }
  return text;
}

}  // namespace ui
