/*
 * Builds the two refusals the document readers share and recognises them again later. Each maker
 * stamps a Cocoa domain and code, then adds a user info key of its own. The matching test wants
 * all three, since the same code without the key may come from some other failure. The limit's
 * value travels with the error, but the tests look only at whether its key is present.
 */
#include "Platform/UIKit/DocumentErrors.h"

#include <string>

namespace ui {

namespace {
constexpr int kFileReadCorruptFileError = 259;
// The user info key that tells this error from other format errors.
constexpr const char* kNestingLimitKey = "QBDocumentNestingLimit";
constexpr int kFileReadTooLargeError = 263;
constexpr const char* kWeightLimitKey = "QBDocumentWeightLimit";
constexpr const char* kByLengthKey = "QBDocumentTooLong";
}  // namespace

ns::Error documentTooDeepError(size_t levels) {
  ns::Error error = ns::Error::withDescription(ns::kCocoaErrorDomain, kFileReadCorruptFileError,
                                               "The document is nested more than " + std::to_string(levels) +
                                                   " levels deep, deeper than can be read.");
  error.userInfo().set(kNestingLimitKey, ns::Value(static_cast<int64_t>(levels)));
  return error;
}

bool isDocumentTooDeepError(const ns::Error& error) {
  return error.domain() == ns::kCocoaErrorDomain && error.code() == kFileReadCorruptFileError &&
         error.userInfo().find(kNestingLimitKey) != nullptr;
}

ns::Error documentTooLargeError(size_t maximumWeight, bool byLength) {
  ns::Error error = ns::Error::withDescription(ns::kCocoaErrorDomain, kFileReadTooLargeError,
                                               "The document\u2019s text is larger than can be read.");
  error.userInfo().set(kWeightLimitKey, ns::Value(static_cast<int64_t>(maximumWeight)));
  error.userInfo().set(kByLengthKey, ns::Value(byLength));
  return error;
}

bool isDocumentTooLargeError(const ns::Error& error) {
  return error.domain() == ns::kCocoaErrorDomain && error.code() == kFileReadTooLargeError &&
         error.userInfo().find(kWeightLimitKey) != nullptr;
}

// True only for a too-large error whose flag was stored as true. One made with byLength false
// still counts as too large but not as too long, and an error without the flag gives a null lookup
// and so false.
bool isDocumentTooLongError(const ns::Error& error) {
  const ns::Value* byLength = error.userInfo().find(kByLengthKey);
  return isDocumentTooLargeError(error) && byLength && byLength->boolValue();
}

}  // namespace ui
