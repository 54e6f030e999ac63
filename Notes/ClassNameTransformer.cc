/*
 * Converts rich text to archive bytes and back, leaving the archive format to NoteTextArchive.
 * Writing makes one attempt; reading makes up to two, the second only when the first yields no
 * text. Callers get an empty result when a conversion fails, and archive errors on writing go to
 * the error report.
 */
#include "Notes/ClassNameTransformer.h"

#include <memory>

#include "Libraries/ErrorReport/ErrorReport.h"
#include "Notes/NoteTextArchive.h"
#include "Platform/Foundation/AttributedString.h"
#include "Platform/Foundation/KeyedUnarchiver.h"

const std::vector<std::string>& ClassNameTransformer::allowedClasses() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::string> classes = {"NSAttributedString", "NSTextAttachment",  "NSTextTab",
                                                   "NSShadow",           "NSFileWrapper",     "NSMutableCharacterSet"};
  return classes;
}

void ClassNameTransformer::registerTransformer() {
  NoteTextArchive::registerClasses();
  cd::ValueTransformer::setValueTransformer(std::make_shared<ClassNameTransformer>(), kName);
}

std::any ClassNameTransformer::transformedValue(const std::any& value) const {
  // An absent value is passed on as absent, without a report; only a value of another type counts
  // as an error here.
  if (!value.has_value()) return {};
  const auto* text = std::any_cast<ns::AttributedString>(&value);
  if (!text) {
    QB_REPORT("Value to archive is not rich text");
    return {};
  }
  ns::Error error;
  std::optional<ns::Data> data = NoteTextArchive::archivedData(*text, true, &error);
  if (!data) {
    QB_REPORT(error);
    return {};
  }
  return std::move(*data);  // a long note's archive is not copied
}

std::optional<ns::Data> ClassNameTransformer::archivedData(const ns::AttributedString& text,
                                                           std::string_view characters, const std::string& name,
                                                           const ns::AttributeValue& value) {
  ns::Error error;
  std::optional<ns::Data> data = NoteTextArchive::archivedData(text, characters, name, value, true, &error);
  if (!data) QB_REPORT(error);
  return data;
}

std::any ClassNameTransformer::reverseTransformedValue(const std::any& value) const {
  if (!value.has_value()) return {};
  // The pointer form of any_cast gives null for another type instead of throwing. Unlike
  // transformedValue, this direction returns empty without a report.
  const auto* data = std::any_cast<ns::Data>(&value);
  if (!data) return {};
  // Repeated here so that decoding does not depend on registerTransformer having run.
  NoteTextArchive::registerClasses();
  try {
    ns::Error error;
    ns::KeyedArchiveObject object = ns::KeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), *data, &error);
    if (auto text = NoteTextArchive::attributedString(std::move(object))) return std::move(*text);
    // Reached only when no text came out. An error with an empty domain was never filled in, so
    // there is nothing to report, and the second attempt follows either way.
    if (!error.domain().empty()) QB_REPORT(error);
  } catch (const ns::Exception& exception) {
    QB_REPORT(exception);
  }
  // A try block of its own: an exception from the first attempt is reported above and still leads
  // here.
  try {
    ns::Error legacyError;
    ns::KeyedArchiveObject object = ns::KeyedUnarchiver::unarchiveObjectWithData(*data, &legacyError);
    if (auto text = NoteTextArchive::attributedString(std::move(object))) return std::move(*text);
  } catch (const ns::Exception& exception) {
    QB_REPORT(exception);
  }
  return {};
}
