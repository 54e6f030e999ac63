/*
 * Moves an event between its forms: a caller's parameters, the object in memory, the upload
 * message and the editing engine's plain event. Each way in, copies included, ends in
 * initWithOriginAndGivenParameters, which checks origin and name, cleans the parameters and writes
 * the origin into "_o"; a refusal there comes back as null. The flags and screen values live in
 * parameters_ too, so protoEvent and editEvent carry them without code of their own. The flag
 * setters change that map in place, without running the full cleaning again.
 */
#include "Libraries/Measurement/Core/MSREvent.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Core/MSREventNameMap.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNumericUtil.h"
#include "Libraries/Measurement/EventEditing/MSRPEvent.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"

namespace {

constexpr const char* kOriginParameter = "_o";

// Field indexes of the messages.
constexpr int32_t kEventParams = 0, kEventName = 1, kEventTimestamp = 2, kEventPreviousTimestamp = 3;
// protoEvent writes by these indexes and initWithEventProto reads by them, so a change affects
// both directions. Index 3 is neither read nor written here.
constexpr int32_t kParamName = 0, kParamString = 1, kParamInt = 2, kParamDouble = 4, kParamValues = 5;

int64_t millisecondsFrom(double seconds) { return MSRMillisecondsFromSeconds(seconds); }

// Strict about the type: a double 1.0 or the string "1" does not count as a set flag.
bool isInt64One(const MSRValueMap& parameters, const char* name) {
  auto it = parameters.find(name);
  return it != parameters.end() && it->second.isInt64() && it->second.int64Value() == 1;
}

// A plain object of the editing engine for a value; arrays only at the top.
std::optional<ns::Value> plainValue(const MSRValue& value, bool allowArray) {
  if (value.isDouble()) return ns::Value(value.doubleValue());
  if (value.isInt64()) return ns::Value(static_cast<long long>(value.int64Value()));
  if (value.isString()) return ns::Value(*value.stringValue());
  // Reached only by an array. Within an item the answer is none and the caller skips the entry,
  // which limits nesting to one level.
  if (!allowArray) return std::nullopt;
  ns::Array items;
  for (const MSRValueMap& item : *value.arrayValue()) {
    ns::Dictionary entries;
    for (const auto& [name, entry] : item) {
      if (auto plain = plainValue(entry, false)) entries.set(name, *plain);
    }
    items.push_back(ns::Value(std::move(entries)));
  }
  return ns::Value(std::move(items));
}

// Sets the one value field of a scalar parameter (an array has none).
void setScalar(MSRPBEventParam& param, const MSRValue& value) {
  if (value.isDouble()) {
    MSRPBMessageSetDouble(&param, kParamDouble, value.doubleValue());
  } else if (value.isInt64()) {
    MSRPBMessageSetInt64(&param, kParamInt, value.int64Value());
  } else if (value.isString()) {
    MSRPBMessageSetString(&param, kParamString, *value.stringValue());
  }
}

// The parameters of one array item, arrays within it left out.
MSRPBArray itemParams(const std::string& eventName, const std::string& paramName, const MSRValueMap& item) {
  MSRPBArray out;
  for (const auto& [name, value] : item) {
    // Only this entry is lost; the item's other entries are still written.
    if (value.isArray()) {
      MSRMeasurement::monitor()->logWithLevel(2, 16007,
                                              "Nested params cannot have more than 1 level. Event name, param name",
                                              eventName, paramName);
      continue;
    }
    auto param = MSRPBEventParam::initWithMessageInfo(nullptr);
    MSRPBMessageSetString(param.get(), kParamName, name);
    setScalar(*param, value);
    out.push_back(std::shared_ptr<NANOMessageBase>(param));
  }
  return out;
}

}  // namespace

std::shared_ptr<MSREvent> MSREvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
                                                   double timestamp, double previousTimestamp,
                                                   const MSRValueMap& parameters) {
  MSRParameterInput given;
  // Widens each value to the candidate type so that both initialisers share one path. Map keys are
  // unique, so emplace drops none.
  for (const auto& [key, value] : parameters) given.emplace(key, value);
  return initWithOriginAndGivenParameters(origin, isPublic, name, timestamp, previousTimestamp, given);
}

std::shared_ptr<MSREvent> MSREvent::initWithOriginAndGivenParameters(const std::string& origin, bool isPublic,
                                                                     const std::string& name, double timestamp,
                                                                     double previousTimestamp,
                                                                     const MSRParameterInput& parameters) {
  ns::Value originObject(origin), nameObject(name);
  int64_t failureCode = 0;
  // A valid forwarded origin passes at once. Otherwise the internal rule gets its say only if the
  // first check failed with code 6; another code refuses the event. The order matters, as
  // failureCode is filled by the first call.
  if (!MSRDataTypeValidator::isValidForwardedEventOrigin(&originObject, &failureCode) &&
      (failureCode != 6 || !MSRDataTypeValidator::isValidInternalEventOrigin(&originObject))) {
    return nullptr;
  }
  // A public name has to pass both rules, an internal one just the second.
  if (isPublic && !MSRDataTypeValidator::isValidPublicEventName(&nameObject)) return nullptr;
  if (!MSRDataTypeValidator::isValidInternalEventName(&nameObject)) return nullptr;
  if (previousTimestamp > timestamp) {
    MSRMeasurement::monitor()->logWithLevel(5, 16002, "Event created with previous timestamp after current timestamp");
  }
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<MSREvent> event(new MSREvent());
  event->origin_ = origin;
  event->name_ = name;
  event->timestamp_ = timestamp;
  event->previousTimestamp_ = previousTimestamp;
  // When the validator gives no map, the event is still made, starting from an empty one.
  event->parameters_ = MSRValidatedEventParameters(parameters, name, isPublic, false).value_or(MSRValueMap{});
  // Done after the cleaning, so a caller's own "_o" is overwritten and the map agrees with
  // origin_.
  event->parameters_.insert_or_assign(kOriginParameter, MSRValue::initWithString(origin));
  // Has to follow the assignments above, because shouldValidateParams() looks at both name_ and
  // "_c". A failed check does not refuse the event; it only stops counting as a conversion.
  if (event->shouldValidateParams() && !MSRValidateValueAndCurrency(event->parameters_)) {
    event->parameters_.erase("_c");
  }
  return event;
}

bool MSREvent::isConversion() const { return isInt64One(parameters_, "_c"); }

void MSREvent::setConversion(bool conversion) {
  if (conversion) {
    if (!MSRValidateValueAndCurrency(parameters_)) return;
    parameters_.insert_or_assign("_c", MSRValue::initWithInt64(1));
    auto error = parameters_.find("_err");
    // Code 10 is what clearing the conversion records, so it is taken back once the conversion
    // stands. An "_err" with another code is kept.
    if (error != parameters_.end() && error->second == MSRValue::initWithInt64(10)) parameters_.erase(error);
    return;
  }
  // Records the code only when there was a "_c" to remove, so clearing twice, or clearing an
  // ordinary event, adds no error.
  if (parameters_.erase("_c")) MSRSetErrorCodeIfAbsent(parameters_, 10);  // conversion limit reached
}

bool MSREvent::isRealtime() const {
  auto it = parameters_.find("_r");
  // A missing "_r" is not logged. A double 1.0 would log 16006, while an int64 2 reads as false
  // without a log.
  if (it == parameters_.end()) return false;
  if (!it->second.isInt64()) {
    MSRMeasurement::monitor()->logWithLevel(2, 16006, "Realtime parameter must be an int64. Event name", name_);
    return false;
  }
  return it->second.int64Value() == 1;
}

void MSREvent::setRealtime(bool realtime) {
  if (realtime) {
    parameters_.insert_or_assign("_r", MSRValue::initWithInt64(1));
  } else {
    parameters_.erase("_r");
  }
}

bool MSREvent::isDebug() const { return isInt64One(parameters_, "_dbg"); }

void MSREvent::setDebug(bool debug) {
  if (debug) {
    parameters_.insert_or_assign("_dbg", MSRValue::initWithInt64(1));
  } else {
    parameters_.erase("_dbg");
  }
}

bool MSREvent::shouldValidateParams() const {
  return isConversion() || name_ == "ad_impression" || name_ == "_ai";
}

std::shared_ptr<MSREvent> MSREvent::copyWithPreviousTimestamp(double previousTimestamp) const {
  // Passing false skips the public name rule, which an internal name need not meet. The parameters
  // are cleaned again on the way.
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp, parameters_);
}

std::shared_ptr<MSREvent> MSREvent::copyWithParameters(const MSRValueMap& parameters) const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

std::shared_ptr<MSREvent> MSREvent::copy() const {
  return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters_);
}

void MSREvent::applyParameters(const MSRValueMap& defaults) {
  if (defaults.empty()) return;
  std::optional<MSRValueMap> merged = MSRValidatedEventParameters(defaults, "", true, false);
  if (!merged || merged->empty()) return;
  // Writing the event's own entries last makes them win: defaults a=1, b=2 under an event with b=3
  // give a=1, b=3. This keeps the event's "_o" and set flags from being replaced by defaults.
  for (const auto& [name, value] : parameters_) merged->insert_or_assign(name, value);
  parameters_ = std::move(*merged);
}

MSRPEvent MSREvent::editEvent() const {
  const auto& internalNames = MSRInternalEventNameMap();
  // Only the event name is translated. Parameter names go over unchanged, so eventFromEditable can
  // look for the origin under "_o".
  auto publicName = internalNames.find(name_);
  ns::Dictionary parameters;
  for (const auto& [name, value] : parameters_) {
    if (auto plain = plainValue(value, true)) parameters.set(name, *plain);
  }
  return MSRPEvent(publicName != internalNames.end() ? publicName->second : name_, timestamp_, std::move(parameters));
}

std::shared_ptr<MSREvent> MSREvent::eventFromEditEvent(const MSRPEvent& edited) {
  const auto& names = MSREventNameMap();
  auto internalName = names.find(edited.name());
  return eventFromEditable(edited, internalName != names.end() ? internalName->second : edited.name());
}

std::shared_ptr<MSREvent> MSREvent::eventCreatedByEditing(const MSRPEvent& created) {
  return eventFromEditable(created, created.name());
}

std::shared_ptr<MSREvent> MSREvent::eventFromEditable(const MSRPEvent& editable, const std::string& name) {
  const ns::Value* originObject = editable.parameterForName(kOriginParameter);
  // A missing or non-string "_o" falls back to "app", so the initialiser still gets an origin to
  // check.
  std::string origin = originObject && originObject->asString() ? *originObject->asString() : "app";
  MSRParameterInput parameters;
  for (const auto& [key, value] : editable.parameters()) parameters.emplace(key, value);
  // The initialiser takes value objects; the edited parameters are
  // cleaned first so plain arrays are converted item by item.
  MSRValueMap values = MSRValidatedEventParameters(parameters, name, false, false).value_or(MSRValueMap{});
  // The previous timestamp starts at 0, even if the event had one before editing;
  // copyWithPreviousTimestamp can supply it afterwards.
  return initWithOrigin(origin, false, name, editable.timestamp(), 0, values);
}

std::shared_ptr<MSREvent> MSREvent::initWithEventProto(const MSRPBEvent& message) {
  std::string name = MSRPBMessageGetString(&message, kEventName).value_or("");
  std::optional<std::string> origin;
  MSRValueMap parameters;
  // An origin that is not a string fails the whole event.
  bool originNotString = false;
  MSRPBMessageForEachElement<MSRPBEventParam>(&message, kEventParams, [&](const MSRPBEventParam& element) {
    // A return from the callback ends just this element, so the flag keeps later ones from being
    // processed.
    if (originNotString) return;
    const MSRPBEventParam* param = &element;
    std::optional<std::string_view> paramName = MSRPBMessageGetStringView(param, kParamName);
    if (!paramName) {
      MSRMeasurement::monitor()->logWithLevel(2, 15000, "Ignoring parameter. Parameter name is nil. Event name", name);
      return;
    }
    bool hasString = MSRPBMessageHasField(param, kParamString);
    if (*paramName == kOriginParameter) {
      if (!hasString) {
        MSRMeasurement::monitor()->logWithLevel(
            2, 15001, "Cannot create an event from event proto. Origin parameter is not a string. Event name", name);
        originNotString = true;
        return;
      }
      // Kept apart from the other parameters, since initWithOrigin writes "_o" itself. If "_o"
      // comes twice, the later one wins.
      origin = MSRPBMessageGetString(param, kParamString);
      return;
    }
    std::string key(*paramName);
    // Tested in the order string, integer, double, so the first one present decides. A repeated
    // name replaces the earlier value.
    if (hasString) {
      parameters.insert_or_assign(key, MSRValue::initWithString(MSRPBMessageGetString(param, kParamString).value_or("")));
    } else if (MSRPBMessageHasField(param, kParamInt)) {
      parameters.insert_or_assign(key, MSRValue::initWithInt64(MSRPBMessageGetInt64(param, kParamInt)));
    } else if (MSRPBMessageHasField(param, kParamDouble)) {
      parameters.insert_or_assign(key, MSRValue::initWithDouble(MSRPBMessageGetDouble(param, kParamDouble)));
    } else {
      MSRMeasurement::monitor()->logWithLevel(
          5, 15002, "Unknown event parameter type from converting an event proto into MSREvent instance. Event param name",
          key);
    }
  });
  if (originNotString) return nullptr;
  if (!origin) return nullptr;
  // Dividing by 1000.0 keeps the fraction: 1500 ms becomes 1.5 s, where integer division would
  // give 1.
  return initWithOrigin(*origin, false, name, MSRPBMessageGetInt64(&message, kEventTimestamp) / 1000.0,
                        MSRPBMessageGetInt64(&message, kEventPreviousTimestamp) / 1000.0, parameters);
}

std::shared_ptr<MSRPBEvent> MSREvent::protoEvent() const {
  auto message = MSRPBEvent::initWithMessageInfo(nullptr);
  MSRPBMessageSetString(message.get(), kEventName, name_);
  // A zero, negative or NaN time fails this comparison and leaves the field unset; 1.5 s is
  // written as 1500.
  if (previousTimestamp_ > DBL_EPSILON) {
    MSRPBMessageSetInt64(message.get(), kEventPreviousTimestamp, millisecondsFrom(previousTimestamp_));
  }
  if (timestamp_ > DBL_EPSILON) MSRPBMessageSetInt64(message.get(), kEventTimestamp, millisecondsFrom(timestamp_));
  MSRPBArray params;
  for (const auto& [paramName, value] : parameters_) {
    auto param = MSRPBEventParam::initWithMessageInfo(nullptr);
    MSRPBMessageSetString(param.get(), kParamName, paramName);
    // An array becomes two levels of parameters: "items" with one item of id "a" and qty 2 gives a
    // parameter "items" holding one nameless parameter, which in turn holds "id" and "qty".
    if (const auto* items = value.arrayValue()) {
      MSRPBArray itemMessages;
      for (const MSRValueMap& item : *items) {
        auto itemParam = MSRPBEventParam::initWithMessageInfo(nullptr);
        MSRPBMessageSetArray(itemParam.get(), kParamValues, itemParams(name_, paramName, item));
        itemMessages.push_back(std::shared_ptr<NANOMessageBase>(itemParam));
      }
      MSRPBMessageSetArray(param.get(), kParamValues, std::move(itemMessages));
    } else {
      setScalar(*param, value);
    }
    params.push_back(std::shared_ptr<NANOMessageBase>(param));
  }
  MSRPBMessageSetArray(message.get(), kEventParams, std::move(params));
  return message;
}

namespace {

// Absent and Valid let addScreenParameters go on; Invalid is logged and refused, NotText refused
// without a log.
enum class ScreenText { Absent, Valid, Invalid, NotText };

// "_sc" and "_sn": a string, plain or as a value, of the screen-value rule.
ScreenText checkScreenText(const std::map<std::string, MSRValueCandidate>& screen, const char* key) {
  auto it = screen.find(key);
  // A key that holds an empty candidate counts the same as a missing key.
  if (it == screen.end() || std::holds_alternative<std::monostate>(it->second)) return ScreenText::Absent;
  std::optional<ns::Value> text;
  if (const auto* value = std::get_if<MSRValue>(&it->second)) {
    if (auto string = value->stringValue()) text = ns::Value(*string);
  } else if (const auto* object = std::get_if<ns::Value>(&it->second)) {
    if (object->type() == ns::Value::Type::String) text = *object;
  }
  if (!text) return ScreenText::NotText;
  return MSRDataTypeValidator::isValidScreenParameterValue(&*text) ? ScreenText::Valid : ScreenText::Invalid;
}

// Gives none for a missing key or an empty candidate, so the caller writes nothing for it.
std::optional<MSRValue> screenValue(const std::map<std::string, MSRValueCandidate>& screen, const char* key) {
  auto it = screen.find(key);
  if (it == screen.end()) return std::nullopt;
  if (const auto* value = std::get_if<MSRValue>(&it->second)) return *value;
  if (const auto* object = std::get_if<ns::Value>(&it->second)) return MSRValue::valueFromObject(*object);
  return std::nullopt;
}

ns::Value contextOf(const MSRValueCandidate& candidate) {
  if (const auto* value = std::get_if<MSRValue>(&candidate)) return ns::Value(value->stringValue().value_or(""));
  if (const auto* object = std::get_if<ns::Value>(&candidate)) return *object;
  return ns::Value();
}

}  // namespace

// Checks everything before the first write, so a refusal leaves the event's parameters as they
// were. One screen parameter already present refuses the whole set, which keeps the values of two
// screens from mixing.
bool MSREvent::addScreenParameters(const std::map<std::string, MSRValueCandidate>& screen) {
  if (screen.empty() || parameters_.count("_sn") || parameters_.count("_sc") || parameters_.count("_si") ||
      !screen.count("_si"))
    return false;
  switch (checkScreenText(screen, "_sc")) {
    case ScreenText::Invalid:
      MSRMeasurement::monitor()->logWithLevel(3, 16003, "Received invalid screen class", contextOf(screen.at("_sc")));
      return false;
    case ScreenText::NotText: return false;
    default: break;
  }
  const auto& id = screen.at("_si");
  const auto* idValue = std::get_if<MSRValue>(&id);
  const auto* idObject = std::get_if<ns::Value>(&id);
  // A value object must hold an int64, while a plain object may be an integer, a real or a bool
  // and is converted below.
  bool idIsNumber = (idValue && idValue->isInt64()) ||
                    (idObject && (idObject->type() == ns::Value::Type::Integer ||
                                  idObject->type() == ns::Value::Type::Real || idObject->type() == ns::Value::Type::Bool));
  if (!idIsNumber) return false;
  switch (checkScreenText(screen, "_sn")) {
    case ScreenText::Invalid:
      MSRMeasurement::monitor()->logWithLevel(3, 16004, "Received invalid screen name", contextOf(screen.at("_sn")));
      return false;
    case ScreenText::NotText: return false;
    default: break;
  }
  // The conversion can still give nothing, so it is done before parameters_ is touched.
  auto converted = screenValue(screen, "_si");
  if (!converted) return false;
  parameters_.insert_or_assign("_si", *converted);
  // Class and name were checked above and are optional; whichever is absent is skipped.
  for (const char* key : {"_sc", "_sn"})
    if (auto value = screenValue(screen, key)) parameters_.insert_or_assign(key, *value);
  return true;
}
