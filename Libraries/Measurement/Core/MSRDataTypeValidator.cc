/*
 * Checks names, values, origins and array parameters, and cleans whole parameter maps. The checks
 * build on each other: isValidString tests presence, type and length, isValidInternalName adds the
 * permitted characters, isValidPublicName a leading letter, and the checks for particular kinds
 * add limits and reserved words. Failures are told through an optional failure code, a log message
 * or both. validated() runs these checks over an event's parameters, drops what fails and records
 * the first problem under "_err", "_ev" and "_el", using the numbers of MSRErrorCodeNameMap
 * instead of the failure codes.
 */
#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "Libraries/Measurement/Core/MSREvent.h"
#include "Libraries/Measurement/Core/MSREventNameMap.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNSStringAdditions.h"
#include "Libraries/Measurement/Storage/MSRUserPropertyNameMap.h"
#include "Platform/Foundation/StringCompare.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

constexpr const char* kForwardedSuffix = "+ztm";
constexpr int64_t kMaxNameLength = 40;
constexpr int64_t kMaxItems = 200;

// Callers that want only the yes or no pass null. The codes set in this file are 0 no failure, 1
// missing or empty, 2 too long, 3 bad character, 4 reserved, 5 not a string, 6 no forwarding
// suffix, 7 too short, 8 not numeric, 9 bad currency, 10 event may not hold arrays, 11 array not
// named "items", 12 too many items, 13 nested array and 14 item not a dictionary.
void setCode(int64_t* failureCode, int64_t code) {
  if (failureCode) *failureCode = code;
}

std::shared_ptr<MSRMonitor> monitor() { return MSRMeasurement::monitor(); }

// Messages about values are warnings (level 3); about names errors (0).
int64_t levelForKind(int64_t kind) {
  // Only these two kinds count as values here; conditional user property values and screen
  // parameter values are logged at level 0 like names.
  return kind == MSRDataKindEventParameterValue || kind == MSRDataKindUserPropertyValue ? 3 : 0;
}

// Decodes UTF-8 into code points. U8_NEXT gives a negative number for an ill-formed sequence,
// which isLetter and isNameCharacter both refuse.
std::vector<UChar32> scalars(std::string_view text) {
  std::vector<UChar32> out;
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    out.push_back(c);
  }
  return out;
}

bool isLetter(UChar32 c) {
  if (c < 0) return false;
  int8_t type = u_charType(c);
  // ICU numbers its five letter categories consecutively, so this range accepts letters of every
  // script, "é" as well as "e", but no digits, marks or symbols.
  return type >= U_UPPERCASE_LETTER && type <= U_OTHER_LETTER;
}

// Digits are decimal digits of any script; other number characters, such as "½", are refused.
bool isNameCharacter(UChar32 c) { return c == '_' || isLetter(c) || (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER); }

// A reserved name or prefix: code 4 and the message (level 0).
bool refuseReserved(int64_t* failureCode, int64_t messageCode, const char* message, const std::string& name) {
  setCode(failureCode, 4);
  monitor()->logWithLevel(0, messageCode, message, name);
  return false;
}

bool isNil(const ns::Value* object) { return !object || object->isNull(); }

const MSRValue* valueObject(const MSRValueCandidate& candidate) { return std::get_if<MSRValue>(&candidate); }

}  // namespace

// The comparison is case-sensitive: "zorori_x" is reserved, "Zorori_x" is not.
bool MSRDataTypeValidator::hasReservedPrefixes(std::string_view name) {
  for (std::string_view prefix : {"dozaveve_", "zorori_", "za_"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool MSRDataTypeValidator::isValidString(const ns::Value* object, int64_t minLength, int64_t maxLength,
                                         int64_t dataKind, int64_t* failureCode) {
  // Reset first, so the caller can read the code after a success too and a value left from an
  // earlier check cannot mislead it.
  setCode(failureCode, 0);
  int64_t level = levelForKind(dataKind);
  if (isNil(object)) {
    setCode(failureCode, 1);
    monitor()->logWithLevel(level, 13001, MSRDataKindLabel(dataKind, " is required and can't be nil"));
    return false;
  }
  const std::string* text = object->asString();
  if (!text) {
    setCode(failureCode, 5);
    monitor()->logWithLevel(level, 13000, MSRDataKindLabel(dataKind, " must be of type NSString"), *object);
    return false;
  }
  // Empty text counts as missing, code 1, not as too short. With a minimum of 0, as for event
  // parameter values, it passes. For the kinds logged as warnings the failure is reported by code
  // alone.
  if (text->empty() && minLength >= 1) {
    setCode(failureCode, 1);
    if (level == 0) monitor()->logWithLevel(level, 13001, MSRDataKindLabel(dataKind, " is required and can't be empty"));
    return false;
  }
  // Lengths are counted in characters, not bytes, so a name in a non-Latin script gets as many
  // characters as a Latin one.
  auto length = static_cast<int64_t>(msr_UTF32Length(*text));
  if (length > maxLength) {
    setCode(failureCode, 2);
    monitor()->logWithLevel(
        level, 13000,
        MSRDataKindLabel(dataKind, ns::format(" is too long. The maximum supported length is %lld", (long long)maxLength)),
        *text);
    return false;
  }
  // Matters only for minimums of 2 or more; the callers here pass 0 or 1, which the empty check
  // has settled.
  if (length < minLength) {
    setCode(failureCode, 7);
    monitor()->logWithLevel(
        level, 13000,
        MSRDataKindLabel(dataKind, ns::format(" is too short. The minimum supported length is %lld", (long long)minLength)),
        *text);
    return false;
  }
  return true;
}

bool MSRDataTypeValidator::isValidInternalName(const ns::Value* object, int64_t maxLength, int64_t dataKind,
                                               int64_t* failureCode) {
  if (!isValidString(object, 1, maxLength, dataKind, failureCode)) return false;
  const std::string& text = *object->asString();
  // Read in place: every stored event's name passes here.
  for (int32_t i = 0, length = static_cast<int32_t>(text.size()); i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // Ill-formed UTF-8 decodes to a negative number and fails here as a bad character.
    if (!isNameCharacter(c)) {
      setCode(failureCode, 3);
      monitor()->logWithLevel(0, 13002, MSRDataKindLabel(dataKind, " must contain only letters, numbers, or underscores"),
                              text);
      return false;
    }
  }
  return true;
}

bool MSRDataTypeValidator::isValidPublicName(const ns::Value* object, int64_t maxLength, int64_t dataKind,
                                             int64_t* failureCode) {
  if (!isValidInternalName(object, maxLength, dataKind, failureCode)) return false;
  // The internal check has already refused null, non-string and empty names, so there is a first
  // character to read. "_x" and "1x" pass that check and fail this one.
  if (!isLetter(scalars(*object->asString()).front())) {
    setCode(failureCode, 3);
    monitor()->logWithLevel(0, 13003, MSRDataKindLabel(dataKind, " must start with a letter"), *object->asString());
    return false;
  }
  return true;
}

// The object itself is checked first, then its length if it gives a string. The dereference relies
// on MSRValidateValueObject having refused candidates that hold no MSRValue; swapping the two
// steps would break it.
bool MSRDataTypeValidator::isValidValue(const MSRValueCandidate& object, int64_t minLength, int64_t maxLength,
                                        int64_t dataKind, int64_t* failureCode) {
  if (!MSRValidateValueObject(object, dataKind, failureCode)) return false;
  std::optional<std::string> text = valueObject(object)->stringValue();
  // A value that gives no string has no length to check, so the limits do not apply to it.
  if (!text) return true;
  ns::Value string(*text);
  return isValidString(&string, minLength, maxLength, dataKind, failureCode);
}

bool MSRDataTypeValidator::isValidPublicEventName(const ns::Value* name, int64_t* failureCode) {
  if (!isValidPublicName(name, kMaxNameLength, MSRDataKindEventName, failureCode)) return false;
  const std::string& text = *name->asString();
  // Let through ahead of the reserved names, so it passes whatever MSREventNameMap holds.
  if (text == "screen_view") return true;
  // Names in the event name map are reserved, except those also in the ad impression map, which
  // the app may log itself.
  if (MSREventNameMap().contains(text) && !MSRAdImpressionEventNameMap().contains(text)) {
    return refuseReserved(failureCode, 13006, "Event name is reserved. Ignoring event", text);
  }
  if (hasReservedPrefixes(text)) {
    return refuseReserved(failureCode, 13007, "Event name uses reserved prefix. Ignoring event", text);
  }
  return true;
}

bool MSRDataTypeValidator::isValidInternalEventName(const ns::Value* name, int64_t* failureCode) {
  return isValidInternalName(name, kMaxNameLength, MSRDataKindEventName, failureCode);
}

bool MSRDataTypeValidator::isValidPublicEventParameterName(const ns::Value* name, int64_t* failureCode) {
  if (!isValidPublicName(name, kMaxNameLength, MSRDataKindEventParameterName, failureCode)) return false;
  if (hasReservedPrefixes(*name->asString())) {
    setCode(failureCode, 4);
    monitor()->logWithLevel(0, 13008, "Parameter name uses reserved prefix. Ignoring parameter", *name->asString());
    return false;
  }
  return true;
}

bool MSRDataTypeValidator::isValidInternalEventParameterName(const ns::Value* name, int64_t* failureCode) {
  return isValidInternalName(name, kMaxNameLength, MSRDataKindEventParameterName, failureCode);
}

// The minimum of 0 lets empty strings through. The maximum is read from the remote configuration
// at each call, so the same value may pass at one time and fail at another.
bool MSRDataTypeValidator::isValidPublicEventParameterValue(const MSRValueCandidate& value, int64_t* failureCode) {
  return isValidValue(value, 0, MSRMeasurement::remoteConfig()->maxPublicEventParameterValueLength(),
                      MSRDataKindEventParameterValue, failureCode);
}

bool MSRDataTypeValidator::isValidInternalEventParameterValue(const MSRValueCandidate& value, int64_t* failureCode) {
  return isValidValue(value, 0, MSRMeasurement::remoteConfig()->maxInternalEventParameterValueLength(),
                      MSRDataKindEventParameterValue, failureCode);
}

bool MSRDataTypeValidator::isValidInternalEventOrigin(const ns::Value* origin, int64_t* failureCode) {
  return isValidInternalName(origin, 32, MSRDataKindEventOrigin, failureCode);
}

bool MSRDataTypeValidator::isValidForwardedEventOrigin(const ns::Value* origin, int64_t* failureCode) {
  setCode(failureCode, 0);
  const std::string* text = isNil(origin) ? nullptr : origin->asString();
  if (isNil(origin) || (text && text->empty())) {
    setCode(failureCode, 1);
    return false;
  }
  if (!text || !text->ends_with(kForwardedSuffix)) {
    setCode(failureCode, 6);
    return false;
  }
  // The suffix has to come off before the name check, because "+" is not a name character.
  // "app+ztm" is checked as "app"; "app" alone fails above with code 6; "+ztm" alone leaves an
  // empty name and fails with code 1.
  ns::Value base(text->substr(0, text->size() - std::string_view(kForwardedSuffix).size()));
  return isValidInternalName(&base, 32, MSRDataKindEventOrigin, failureCode);
}

bool MSRDataTypeValidator::isValidPublicUserAttributeName(const ns::Value* name, int64_t* failureCode) {
  if (!isValidPublicName(name, 24, MSRDataKindUserPropertyName, failureCode)) return false;
  const std::string& text = *name->asString();
  if (MSRUserPropertyNameMap().contains(text)) {
    return refuseReserved(failureCode, 13009, "User property name is reserved. Ignoring user property", text);
  }
  if (hasReservedPrefixes(text)) {
    return refuseReserved(failureCode, 13010, "User property name uses reserved prefix. Ignoring user property", text);
  }
  return true;
}

bool MSRDataTypeValidator::isValidPublicUserAttributeValue(const MSRValueCandidate& value, int64_t* failureCode) {
  return isValidValue(value, 1, 36, MSRDataKindUserPropertyValue, failureCode);
}

bool MSRDataTypeValidator::isValidInternalUserAttributeName(const ns::Value* name, int64_t* failureCode) {
  return isValidInternalName(name, 24, MSRDataKindUserPropertyName, failureCode);
}

bool MSRDataTypeValidator::isValidInternalUserAttributeValue(const MSRValueCandidate& value, const std::string& name,
                                                             int64_t* failureCode) {
  // These three names may hold up to 256 characters, others 36: a value of 100 characters passes
  // under "_id" and fails with code 2 under a name outside the three.
  bool longValue = name == "_id" || name == "_gbraid" || name == "_psmvalue";
  return isValidValue(value, 1, longValue ? 256 : 36, MSRDataKindUserPropertyValue, failureCode);
}

bool MSRDataTypeValidator::isValidScreenParameterValue(const ns::Value* value, int64_t* failureCode) {
  return isValidString(value, 1, 100, MSRDataKindScreenParameterValue, failureCode);
}

bool MSRDataTypeValidator::isValidConditionalUserPropertyOrigin(const ns::Value* origin, int64_t* failureCode) {
  return isValidInternalName(origin, 32, MSRDataKindConditionalUserPropertyOrigin, failureCode);
}

bool MSRDataTypeValidator::isValidConditionalUserPropertyName(const ns::Value* name, int64_t* failureCode) {
  return isValidInternalName(name, 24, MSRDataKindConditionalUserPropertyName, failureCode);
}

bool MSRDataTypeValidator::isValidConditionalUserPropertyValue(const MSRValueCandidate& value, int64_t* failureCode) {
  return isValidValue(value, 1, 36, MSRDataKindConditionalUserPropertyValue, failureCode);
}

bool MSRDataTypeValidator::isValidNumericValue(const MSRValueCandidate& value, int64_t* failureCode) {
  if (!MSRValidateValueObject(value, MSRDataKindEventParameterValue, failureCode)) return false;
  const MSRValue& object = *valueObject(value);
  // Nothing is converted: the string "12" is refused with code 8.
  if (object.isInt64() || object.isDouble()) return true;
  setCode(failureCode, 8);
  monitor()->logWithLevel(3, 13011,
                          MSRDataKindLabel(MSRDataKindEventParameterValue, " must be specified with a numeric type. value"),
                          object.stringValue() ? ns::Value(*object.stringValue()) : ns::Value());
  return false;
}

bool MSRDataTypeValidator::isValidCurrencyCode(const MSRValueCandidate& value, int64_t* failureCode) {
  setCode(failureCode, 0);
  const MSRValue* object = valueObject(value);
  std::optional<std::string> text = object ? object->stringValue() : std::nullopt;
  // Only the shape is checked, not whether the currency exists: three UTF-16 units, all letters.
  // "USD", "usd" and "XQZ" pass; "US" and "US1" do not.
  bool valid = text && ns::utf16Length(*text) == 3;
  if (valid) {
    for (UChar32 c : scalars(*text)) valid = valid && isLetter(c);
  }
  if (valid) return true;
  setCode(failureCode, 9);
  monitor()->logWithLevel(
      3, 13012,
      MSRDataKindLabel(MSRDataKindEventParameterValue, " must contain a 3-letter ISO_4217 currency code. value"),
      object ? ns::Value(object->description()) : ns::Value());
  return false;
}

// The rules are tried in a fixed order and the first one broken sets the code: nesting, event
// name, parameter name, item count. Because the count comes last, code 12 tells convertedArray
// that everything else about the array is in order.
bool MSRDataTypeValidator::isValidArrayParamForEvent(const std::string& eventName, const std::string& paramName,
                                                     uint64_t arrayCount, bool isNestedArrayParam,
                                                     int64_t* failureCode) {
  setCode(failureCode, 0);
  if (isNestedArrayParam) {
    setCode(failureCode, 13);
    monitor()->logWithLevel(0, 13013, "Nested array parameters are not allowed. Name", paramName);
    return false;
  }
  if (!MSREcommerceEventNames().contains(eventName)) {
    setCode(failureCode, 10);
    monitor()->logWithLevel(
        0, 13013, "Only ecommerce events are allowed to contain array parameters. Invalid ecommerce name", eventName);
    return false;
  }
  if (paramName != "items") {
    setCode(failureCode, 11);
    monitor()->logWithLevel(0, 13013,
                            MSRDataKindLabel(MSRDataKindEventParameterName,
                                             " is an invalid ecommerce items. The name of array parameters for "
                                             "ecommerce should be \"items\". Invalid parameter name"),
                            paramName);
    return false;
  }
  // 200 items pass, 201 fail.
  if (arrayCount > static_cast<uint64_t>(kMaxItems)) {
    setCode(failureCode, 12);
    monitor()->logWithLevel(0, 13013,
                            "Array parameter has too many items. The maximum number of supported items is 200. "
                            "Invalid array size",
                            static_cast<int64_t>(arrayCount));
    return false;
  }
  return true;
}

bool MSRDataTypeValidator::isValidArrayParamItem(const ns::Value& item, int64_t* failureCode) {
  setCode(failureCode, 0);
  if (item.asDictionary()) return true;
  setCode(failureCode, 14);
  monitor()->logWithLevel(0, 13014, "Array param must be a dictionary. Parameters", item);
  return false;
}

// The numbers written to "_err", separate from the failure codes above: failure code 10, for
// example, is recorded as 21. 24 to 27 have no name, so a lookup must cope with a missing entry.
// The map is built once and never freed, which keeps it usable while other static objects are
// destroyed at exit.
const std::map<int64_t, std::string>& MSRErrorCodeNameMap() {
  static const auto* map = new std::map<int64_t, std::string>{
      {0, "NoError"},
      {1, "InvalidZMPAppID"},
      {2, "InvalidEventName"},
      {3, "InvalidParameterName"},
      {4, "InvalidParameterValue"},
      {5, "ParameterLimitReached"},
      {6, "InvalidUserPropertyName"},
      {7, "UserPropertyValueTooLong"},
      {8, "EventLimitReached"},
      {9, "UserPropertyLimitReached"},
      {10, "ConversionEventLimitReached"},
      {11, "EventIsBlocked"},
      {12, "UserPropertyIsBlocked"},
      {13, "EventNameIsReserved"},
      {14, "ParameterNameIsReserved"},
      {15, "UserPropertyNameIsReserved"},
      {16, "PublicEventLimitReached"},
      {17, "TooManyExtraParamEvents"},
      {18, "ValueIsNotNumeric"},
      {19, "CurrencyCodeIsMissingOrInvalid"},
      {20, "InvalidArrayParamName"},
      {21, "InvalidArrayParamEventName"},
      {22, "InvalidArrayParamNesting"},
      {23, "CustomParamsInArrayElement"},
      {28, "ItemScopedCustomParameterLimitReached"},
  };
  return *map;
}

// The events allowed to carry an "items" array; isValidArrayParamForEvent refuses arrays on others
// with code 10.
const std::set<std::string, std::less<>>& MSREcommerceEventNames() {
  static const auto* names = new std::set<std::string, std::less<>>{
      "add_payment_info", "add_shipping_info", "add_to_cart",        "add_to_wishlist", "begin_checkout",
      "purchase",         "refund",            "remove_from_cart",   "select_item",     "select_promotion",
      "view_cart",        "view_item",         "view_item_list",     "view_promotion",  "ecommerce_purchase",
      "checkout_progress", "purchase_refund",  "select_content",     "set_checkout_option", "view_search_results",
  };
  return *names;
}

// Inside an array item, names in this list are standard and do not count as custom, so they
// neither use up the limit nor get trimmed.
const std::set<std::string, std::less<>>& MSREcommerceItemParameterNames() {
  static const auto* names = new std::set<std::string, std::less<>>{
      "affiliation",    "coupon",         "creative_name",  "creative_slot",  "currency",       "discount",
      "index",          "item_id",        "item_brand",     "item_category",  "item_category2", "item_category3",
      "item_category4", "item_category5", "item_list_name", "item_list_id",   "item_name",      "item_variant",
      "location_id",    "payment_type",   "price",          "promotion_id",   "promotion_name", "quantity",
      "shipping",       "shipping_tier",  "tax",            "transaction_id", "value",          "checkout_step",
      "checkout_option", "item_list",     "item_location_id",
  };
  return *names;
}

// False also stands for a null or non-string name, so it does not by itself mean that the name is
// internal.
bool MSRIsPublicName(const ns::Value* name) {
  const std::string* text = isNil(name) ? nullptr : name->asString();
  if (!text) {
    monitor()->logWithLevel(2, 18002, "Cannot check the name. Name is not a string");
    return false;
  }
  return MSRIsPublicName(*text);
}

bool MSRIsPublicName(std::string_view name) {
  if (name.empty()) {
    monitor()->logWithLevel(2, 18003, "Cannot check the name. Name is empty");
    return false;
  }
  // Looks at the first byte only: "9lives" counts as public here although isValidPublicName
  // refuses it.
  return name.front() != '_';
}

bool MSRIsErrorEvent(const MSREvent& event) {
  if (event.name().empty()) {
    monitor()->logWithLevel(2, 18004, "Cannot check the event name. Name is empty");
    return false;
  }
  return event.name() == "_err";
}

// The limit applies to the kept text, not the result: a name of 50 characters with a limit of 40
// becomes 43 long, 40 and the three dots. With a limit of 256 a trimmed text is 259 long, the
// length by which validated() recognises one.
std::string MSRTrimmedName(const std::string& name, int64_t maxLength) {
  if (static_cast<int64_t>(msr_UTF32Length(name)) <= maxLength) return name;
  int32_t i = 0, length = static_cast<int32_t>(name.size());
  // Steps over whole characters, so the cut never falls inside a multi-byte one.
  for (int64_t n = 0; n < maxLength && i < length; ++n) U8_FWD_1(name.data(), i, length);
  return name.substr(0, static_cast<size_t>(i)) + "...";
}

// Sets the code alone, without "_ev" or "_el", and lets an earlier code stand, so the first
// problem is the one reported.
void MSRSetErrorCodeIfAbsent(MSRValueMap& parameters, int64_t code) {
  if (!parameters.contains("_err")) parameters.insert_or_assign("_err", MSRValue::initWithInt64(code));
}

void MSRSetErrorValueParameters(MSRValueMap& parameters, const std::string& name, int64_t maxLength,
                                const std::optional<MSRValue>& value) {
  // The two belong together: if either is present they describe an earlier problem, and adding the
  // other would mix two problems.
  if (parameters.contains("_ev") || parameters.contains("_el")) return;
  parameters.insert_or_assign("_ev", MSRValue::initWithString(MSRTrimmedName(name, maxLength)));
  if (!value) return;
  // "_el" holds the full size before trimming: characters for a string, items for an array, 0 for
  // other values. With no value given, "_el" is left out.
  int64_t length = 0;
  if (auto text = value->stringValue()) length = static_cast<int64_t>(msr_UTF32Length(*text));
  if (const auto* items = value->arrayValue()) length = static_cast<int64_t>(items->size());
  parameters.insert_or_assign("_el", MSRValue::initWithInt64(length));
}

void MSRSetErrorParameters(MSRValueMap& parameters, int64_t code, const std::string& name, int64_t maxLength,
                           const std::optional<MSRValue>& value) {
  // If any of the three is present nothing is written, so the first recorded problem wins and
  // later calls need no check of their own.
  if (parameters.contains("_ev") || parameters.contains("_el") || parameters.contains("_err")) return;
  parameters.insert_or_assign("_err", MSRValue::initWithInt64(code));
  MSRSetErrorValueParameters(parameters, name, maxLength, value);
}

namespace {

// Names starting with "_" are internal and do not count towards the limits; in an array item the
// standard ecommerce names do not count either.
bool countsAsCustom(const std::string& name, bool isItem) {
  if (name.empty() || name.front() == '_') return false;
  return !isItem || !MSREcommerceItemParameterNames().contains(name);
}

}  // namespace

int64_t MSRCountCustomParameters(const MSRValueMap& parameters, bool isItem) {
  int64_t count = 0;
  for (const auto& [name, value] : parameters) count += countsAsCustom(name, isItem) ? 1 : 0;
  return count;
}

// Removes custom parameters from the end of the sorted names until the limit is met, so the same
// input loses the same ones each time. With "a", "b", "c" and "_z" and a limit of 2, three count
// as custom; "_z" is passed over and "c" goes.
void MSRTrimCustomParameters(MSRValueMap& parameters, int64_t limit, bool isItem) {
  int64_t count = MSRCountCustomParameters(parameters, isItem);
  if (count <= limit) return;
  // The names are copied first, because the loop below erases from the map and needs an order
  // other than the map's own.
  std::vector<std::string> names;
  for (const auto& [name, value] : parameters) names.push_back(name);
  // UTF-16 order, which differs from the map's byte order above U+FFFF.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return ns::compare(a, b, ns::kLiteral) == ns::ComparisonResult::Ascending;
  });
  for (auto it = names.rbegin(); it != names.rend() && count > limit; ++it) {
    if (!countsAsCustom(*it, isItem)) continue;
    parameters.erase(*it);
    --count;
  }
}

// Adds up the items of all array parameters together; parameters that are not arrays add nothing.
uint64_t MSRArrayItemCount(const MSREvent& event) {
  uint64_t count = 0;
  for (const auto& [name, value] : event.parameters()) {
    if (const auto* items = value.arrayValue()) count += items->size();
  }
  return count;
}

bool MSRHasScreenParameters(const MSRValueMap& parameters) {
  return parameters.contains("_si") || parameters.contains("_sc") || parameters.contains("_sn");
}

MSRValueMap MSRScreenParameters(const MSRValueMap& parameters) {
  MSRValueMap out;
  for (const char* name : {"_si", "_sc", "_sn"}) {
    auto it = parameters.find(name);
    if (it != parameters.end()) out.insert(*it);
  }
  return out;
}

// A "value" is kept only if it is numeric and comes with a valid "currency"; otherwise it is
// removed and false returned, while the currency stays. Without a "value" the answer is true and
// the currency is not looked at. The recorded code is 19 for the currency and 18 for the value,
// unless an earlier problem is already recorded.
bool MSRValidateValueAndCurrency(MSRValueMap& parameters) {
  auto value = parameters.find("value");
  if (value == parameters.end()) return true;
  if (MSRDataTypeValidator::isValidNumericValue(value->second)) {
    auto currency = parameters.find("currency");
    if (currency != parameters.end() && MSRDataTypeValidator::isValidCurrencyCode(currency->second)) return true;
    monitor()->logWithLevel(3, 18014,
                            "Value parameter discarded. You must also supply a 3-letter ISO_4217 currency code in the "
                            "currency parameter.");
    parameters.erase(value);
    MSRSetErrorParameters(parameters, 19, "currency", 256, std::nullopt);
    return false;
  }
  parameters.erase(value);
  MSRSetErrorParameters(parameters, 18, "value", 256, std::nullopt);
  return false;
}

namespace {

// Declared ahead because validated() and convertedArray() call each other: the items of an array
// are parameter maps themselves. The recursion ends one level down, since a plain array inside an
// item is refused as nested.
std::optional<MSRValueMap> validated(const MSRParameterInput& parameters, const std::string& eventName, bool isPublic,
                                     bool isArrayItem);

// The items of a plain array parameter cleaned one by one; none when the
// array may not be here at all. Too many items keeps the first 200.
std::optional<MSRValue> convertedArray(const ns::Array& array, const std::string& paramName,
                                       const std::string& eventName, MSRValueMap& errors, bool isNested,
                                       bool isPublic, int64_t* failureCode) {
  // Code 12 is not a refusal here. It stays set, however, so that validated() still records the
  // excess. failureCode must not be null, as it is read here.
  if (!MSRDataTypeValidator::isValidArrayParamForEvent(eventName, paramName, array.size(), isNested, failureCode) &&
      *failureCode != 12) {
    return std::nullopt;
  }
  size_t count = std::min<size_t>(array.size(), kMaxItems);
  std::vector<MSRValueMap> items;
  for (size_t i = 0; i < count; ++i) {
    int64_t itemCode = 0;
    // A bad item is left out and the loop goes on. The problem is recorded under the item's place
    // in the original array, such as "items[3]", even if earlier items were left out too.
    if (!MSRDataTypeValidator::isValidArrayParamItem(array[i], &itemCode)) {
      MSRSetErrorParameters(errors, 4, ns::format("%s[%lu]", paramName.c_str(), (unsigned long)i), kMaxNameLength,
                            std::nullopt);
      continue;
    }
    MSRParameterInput item;
    for (const auto& [name, entry] : *array[i].asDictionary()) item.emplace(name, entry);
    // Problems inside an item are recorded in the item's own map, not in the event's. An empty
    // dictionary gives none and so adds no item.
    if (auto cleaned = validated(item, eventName, isPublic, true)) items.push_back(std::move(*cleaned));
  }
  return MSRValue::initWithArray(std::move(items));
}

std::optional<MSRValueMap> validated(const MSRParameterInput& parameters, const std::string& eventName, bool isPublic,
                                     bool isArrayItem) {
  // Empty input gives none, not an empty map, so callers must be ready for a missing result even
  // when nothing was wrong.
  if (parameters.empty()) return std::nullopt;
  // Decides whether the length limit for internal values applies below. It goes by the event's
  // name and does not depend on isPublic.
  bool isInternalEvent = MSREventNameMap().contains(eventName) || eventName.starts_with("_");
  auto errorPresent = [](const MSRValueMap& errors) { return errors.contains("_err"); };
  // The error parameters an internal event already carries (an "_err"
  // event names its own problem) are the first problem: nothing recorded
  // now replaces them. A public event may not carry them at all: there
  // they are names that do not start with a letter, dropped and recorded
  // like any other bad name.
  MSRValueMap errors;
  for (const char* errorName : {"_err", "_ev", "_el"}) {
    auto it = parameters.find(errorName);
    if (isPublic || it == parameters.end()) continue;
    if (const MSRValue* given = std::get_if<MSRValue>(&it->second)) {
      errors.insert_or_assign(errorName, *given);
    } else if (const ns::Value* plain = std::get_if<ns::Value>(&it->second); plain && !plain->isNull()) {
      if (auto value = MSRValue::valueFromObject(*plain)) errors.insert_or_assign(errorName, *value);
    }
  }
  MSRValueMap kept;       // entries kept, as value objects
  MSRValueMap converted;  // kept entries that were plain objects, converted; they win over errors
  for (const auto& [name, candidate] : parameters) {
    // Starts at 0 for each parameter, because the code is read again after the checks and one left
    // from the last parameter would be taken for this one's.
    int64_t failureCode = 0;
    ns::Value nameObject(name);
    bool nameValid = isPublic ? MSRDataTypeValidator::isValidPublicEventParameterName(&nameObject, &failureCode) &&
                                    MSRDataTypeValidator::isValidInternalEventParameterName(&nameObject, &failureCode)
                              : MSRDataTypeValidator::isValidInternalEventParameterName(&nameObject, &failureCode);
    if (!nameValid) {
      if (!errorPresent(errors)) {
        bool long_ = static_cast<int64_t>(msr_UTF32Length(name)) > kMaxNameLength;
        // A reserved name is recorded as 14, other bad names as 3. A name that is too long is also
        // passed as the value, so that its full length is kept: one of 50 characters gives its
        // first 40 and "..." in "_ev" and 50 in "_el".
        MSRSetErrorParameters(errors, failureCode == 4 ? 14 : 3, name, kMaxNameLength,
                              long_ ? std::optional<MSRValue>(MSRValue::initWithString(name)) : std::nullopt);
      }
      continue;
    }
    const MSRValue* given = std::get_if<MSRValue>(&candidate);
    const ns::Value* plain = std::get_if<ns::Value>(&candidate);
    const ns::Array* plainArray = plain && !plain->isNull() ? plain->asArray() : nullptr;
    std::optional<MSRValue> value;
    if (given) {
      value = *given;
    } else if (plainArray) {
      value = MSRValue::initWithArray({});  // stands in until the items are converted below
    } else {
      value = MSRValue::valueFromObject(plain && !plain->isNull() ? plain : nullptr, true);
    }
    // A value of an unsupported type is dropped with a log message only; unlike a bad name, it
    // leaves no error parameters.
    if (!value) {
      monitor()->logWithLevel(3, 18015, "Event parameter value must be of type NSString, NSNumber or NSArray. Type",
                              plain ? plain->description() : std::string("nil"));
      continue;
    }
    bool keep = true;
    if (isPublic && !MSRDataTypeValidator::isValidPublicEventParameterValue(*value, &failureCode)) keep = false;
    if (keep && name == "_ev") {
      std::optional<std::string> text = value->stringValue();
      // A text that is 259 long and ends in "..." is taken as trimmed before and left alone, so it
      // is not cut twice. A longer one, say 300 characters, is recorded as its first 256 and
      // "...", with 300 in "_el". The old "_ev" has to be erased first, as
      // MSRSetErrorValueParameters does nothing while one is present.
      if (text && msr_UTF32Length(*text) > 256 && !(msr_UTF32Length(*text) == 259 && text->ends_with("...")) &&
          !errors.contains("_el")) {
        errors.erase("_ev");
        MSRSetErrorValueParameters(errors, *text, 256, value);
      }
    } else if (keep && isInternalEvent &&
               !MSRDataTypeValidator::isValidInternalEventParameterValue(*value, &failureCode)) {
      keep = false;
    }
    if (keep && plainArray) {
      value = convertedArray(*plainArray, name, eventName, errors, isArrayItem, isPublic, &failureCode);
      keep = value.has_value();
    }
    // Of the failed value checks, only a text that is too long, code 2, is recorded: as 4, with
    // the parameter's name in "_ev" and the text's length in "_el".
    if (!keep && failureCode == 2 && !errorPresent(errors)) {
      MSRSetErrorParameters(errors, 4, name, kMaxNameLength, value && value->isString() ? value : std::nullopt);
    }
    // Translates the array failure codes into "_err" numbers; 10 names the event, the others the
    // parameter. This also runs for a kept array, since code 12 leaves one in place. If a bad item
    // was recorded during the conversion, that stands and nothing is added.
    if (plainArray && failureCode != 0) {
      switch (failureCode) {
        case 10: MSRSetErrorParameters(errors, 21, eventName, kMaxNameLength, std::nullopt); break;
        case 11: MSRSetErrorParameters(errors, 20, name, kMaxNameLength, std::nullopt); break;
        case 12: MSRSetErrorParameters(errors, 17, name, kMaxNameLength, std::nullopt); break;
        case 13: MSRSetErrorParameters(errors, 22, name, kMaxNameLength, std::nullopt); break;
        default: break;
      }
    }
    if (!keep) continue;
    kept.insert_or_assign(name, *value);
    if (!given) converted.insert_or_assign(name, *value);
  }
  MSRValueMap result = std::move(kept);
  for (const auto& [name, value] : errors) result.insert_or_assign(name, value);
  for (const auto& [name, value] : converted) result.insert_or_assign(name, value);

  // The limits come last, on the merged map. The error parameters start with "_", so they neither
  // count towards a limit nor get trimmed.
  auto config = MSRMeasurement::remoteConfig();
  if (isArrayItem) {
    // With item-scoped parameters switched off the limit is 0, so every custom parameter of the
    // item goes and the code is 23. With a limit of 3 and five custom parameters, two go and the
    // code is 28.
    int64_t limit = config->itemScopedCustomParameterEnabled() ? config->maxItemScopedCustomParameters() : 0;
    if (MSRCountCustomParameters(result, true) > limit) {
      MSRTrimCustomParameters(result, limit, true);
      MSRSetErrorCodeIfAbsent(result, limit != 0 ? 28 : 23);
      monitor()->logWithLevel(0, 18016, "Item cannot contain custom parameters");
    }
  } else {
    // Only custom parameters count, so an event may hold more entries than the limit in all. What
    // is over the limit is trimmed and the rest of the event kept, with code 5 unless a code is
    // already set.
    int64_t limit = config->maxPublicEventParams();
    if (MSRCountCustomParameters(result, false) > limit) {
      MSRTrimCustomParameters(result, limit, false);
      MSRSetErrorCodeIfAbsent(result, 5);
      monitor()->logWithLevel(1, 18017, ns::format("Event cannot contain more than %lld parameters", (long long)limit));
    }
  }
  return result;
}

}  // namespace

// The entries stay plain objects; validated() converts them and checks their types.
MSRParameterInput MSRParameterInputOf(const ns::Dictionary& dictionary) {
  MSRParameterInput input;
  for (const auto& [name, object] : dictionary) input.emplace(name, object);
  return input;
}

std::optional<MSRValueMap> MSRValidatedEventParameters(const MSRParameterInput& parameters,
                                                       const std::string& eventName, bool isPublic,
                                                       bool isArrayItem) {
  return validated(parameters, eventName, isPublic, isArrayItem);
}

// The values go in as finished value objects, so an array among them is taken as it stands: the
// item-by-item cleaning is done for plain arrays only.
std::optional<MSRValueMap> MSRValidatedEventParameters(const MSRValueMap& parameters, const std::string& eventName,
                                                       bool isPublic, bool isArrayItem) {
  MSRParameterInput input;
  for (const auto& [name, value] : parameters) input.emplace(name, value);
  return validated(input, eventName, isPublic, isArrayItem);
}
