/*
 * Appends path components and encoded query values to one string, which is parsed as a URL only at
 * the end.
 */
#include "Libraries/CrashReporter/Settings/DVCRURLBuilder.h"

#include "Libraries/CrashReporter/Support/DVCRLogger.h"

void DVCRURLBuilder::appendComponent(const std::string& component) {
  if (component.empty()) {
    DVCRLogErrorMessage("URLBuilder parameter component must not be empty");
    return;
  }
  URLString_ += component;
}

std::string DVCRURLBuilder::escapeString(const std::string& text) {
  // Text that cannot be encoded becomes empty.
  return ns::percentEncode(text, ns::URLCharacterSet::Query).value_or("");
}

void DVCRURLBuilder::appendValue(const ns::Value& value, const std::string& queryParam) {
  if (value.isNull()) return;
  // Null values return before this count, so the first parameter written gets the "?".
  URLString_ += queryParams_++ == 0 ? "?" : "&";
  URLString_ += queryParam + "=" + escapeString(value.stringValue());
}
