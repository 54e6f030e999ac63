#include "Platform/UIKit/DocumentErrors.h"

#include <string>

namespace ui {

namespace {
constexpr int kFileReadCorruptFileError = 259;
// The user info key that tells this error from other format errors.
constexpr const char* kNestingLimitKey = "QBDocumentNestingLimit";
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

}  // namespace ui
