/*
 * Turns loosely typed configuration and store values into clean text: app ids, badge marks, names
 * and icon addresses. Ids from both sources go through the same decimalText conversion, so a
 * number and a string naming the same app come out alike. The functions keep no state, and
 * unusable input gives an empty result.
 */
#include "Libraries/AppSupportKit/TXMoreAppsList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace TXMoreAppsList {
namespace {

constexpr const char* kWhiteSpace = " \t\n\r\v\f";

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Unsigned values are printed separately, so one above the signed 64-bit range does not come out
// negative.
std::optional<std::string> decimalText(const ns::Value& value) {
  if (const std::string* text = value.asString()) return *text;
  if (value.isInteger()) return value.isUnsigned() ? std::to_string(value.unsignedValue())
                                                   : std::to_string(value.integerValue());
  // A whole real keeps its own digits: one beyond a 64-bit integer (1e20)
  // must not wrap into another app's id.
  double real = value.isReal() ? value.doubleValue() : NAN;
  // Values that are not real arrive here as NAN and fail this test, as do infinities and fractions
  // such as 1.5.
  if (std::isfinite(real) && real == std::floor(real)) {
    // The largest double has 309 digits before the point, so 400 leaves room for sign and
    // terminator.
    char digits[400];
    // Negative zero would print as "-0", so zero is replaced by a plain 0.0.
    std::snprintf(digits, sizeof digits, "%.0f", real == 0 ? 0.0 : real);
    return std::string(digits);
  }
  return std::nullopt;
}

}  // namespace

AppIDs appIDs(const ns::Value* moreApps) {
  AppIDs out;
  std::optional<std::string> text = moreApps && !moreApps->isBool() ? decimalText(*moreApps) : std::nullopt;
  if (!text) return out;
  size_t start = 0;
  // For "7,8+" the first pass takes "7" and moves start to 2; the second takes "8+" and sets start
  // to 5, past the size of 4, which ends the loop. The ids are 7 and 8, with a badge for 8.
  while (start <= text->size()) {
    size_t comma = text->find(',', start);
    std::string element = text->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text->size() + 1 : comma + 1;
    // The badge mark sits right at an end: " +7" is app 7 without a badge.
    bool badge = !element.empty() && (element.front() == '+' || element.back() == '+');
    element.erase(std::remove(element.begin(), element.end(), '+'), element.end());
    element = trimmed(element);
    if (element.empty()) continue;
    out.ids.push_back(element);
    if (badge) out.badgeIDs.push_back(element);
  }
  return out;
}

std::optional<std::string> storeID(const ns::Dictionary& record) {
  const ns::Value* trackID = record.find("trackId");
  if (!trackID || trackID->isBool()) return std::nullopt;
  return decimalText(*trackID);
}

std::optional<std::string> cleanedName(const ns::Dictionary& record) {
  const ns::Value* value = record.find("trackName");
  if (!value || !value->isString()) return std::nullopt;
  std::string name = *value->asString();
  // "Notes Pro - Lists" is cut to "Notes Pro ", trimmed to "Notes Pro", and the next step leaves
  // "Notes". The trim must come first, or the trailing space would hide the suffix.
  name = trimmed(name.substr(0, name.find_first_of("-()[]{}|:,;")));
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, " Pro") == 0) name = trimmed(name.substr(0, name.size() - 4));
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> artworkAddress(const ns::Dictionary& record) {
  for (const char* key : {"artworkUrl512", "artworkUrl60"})
    if (const ns::Value* value = record.find(key); value && value->isString()) return *value->asString();
  return std::nullopt;
}

}  // namespace TXMoreAppsList
