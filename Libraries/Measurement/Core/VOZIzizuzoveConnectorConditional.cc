// The connector's conditional user properties: a caller's dictionary of
// field names becomes the controller's record.
#include <functional>
#include <map>

#include "Libraries/Measurement/Core/MSRConditionalUserPropertyController.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/VOZIzizuzoveConnector.h"

namespace {

using Setter = std::function<bool(ZOVAConditionalUserProperty&, const ns::Value&)>;

// Makes a setter for one text field. The returned function keeps its own copy of the member
// pointer, so it stays usable after this call ends. It answers false for a value of another type,
// leaving the record untouched, and that answer is what makes setConditionalUserProperty log the
// key.
Setter text(void (MSRConditionalUserProperty::*set)(std::string)) {
  return [set](ZOVAConditionalUserProperty& p, const ns::Value& v) {
    if (!v.isString()) return false;
    (p.*set)(v.stringValue());
    return true;
  };
}
Setter number(void (MSRConditionalUserProperty::*set)(double)) {
  return [set](ZOVAConditionalUserProperty& p, const ns::Value& v) {
    if (!v.isNumber()) return false;
    (p.*set)(v.doubleValue());
    return true;
  };
}
// Takes a nested dictionary and builds the event through eventFromDictionary. Only a value that is
// not a dictionary is refused; the event built is handed on even when it is null.
Setter event(void (MSRConditionalUserProperty::*set)(std::shared_ptr<MSREvent>)) {
  return [set](ZOVAConditionalUserProperty& p, const ns::Value& v) {
    if (!v.asDictionary()) return false;
    (p.*set)(VOZIzizuzoveConnector::eventFromDictionary(*v.asDictionary()));
    return true;
  };
}

// The record's fields by the names callers use for them.
const std::map<std::string, Setter>& setters() {
  // Built once, at the first call, and never changed afterwards, so concurrent lookups need no
  // lock. Keys match exactly, including case.
  static const std::map<std::string, Setter> table{
      {"name", text(&MSRConditionalUserProperty::setName)},
      {"origin", text(&MSRConditionalUserProperty::setOrigin)},
      {"triggerEventName", text(&MSRConditionalUserProperty::setTriggerEventName)},
      {"triggerTimeout", number(&MSRConditionalUserProperty::setTriggerTimeout)},
      {"timeToLive", number(&MSRConditionalUserProperty::setTimeToLive)},
      {"creationTimestamp", number(&MSRConditionalUserProperty::setCreationTimestamp)},
      {"triggeredTimestamp", number(&MSRConditionalUserProperty::setTriggeredTimestamp)},
      {"triggeredEvent", event(&MSRConditionalUserProperty::setTriggeredEvent)},
      {"timedOutEvent", event(&MSRConditionalUserProperty::setTimedOutEvent)},
      {"expiredEvent", event(&MSRConditionalUserProperty::setExpiredEvent)},
      {"value",
       [](ZOVAConditionalUserProperty& p, const ns::Value& v) {
         // Only strings are taken, which agrees with conditionalUserProperties: it reports string
         // values alone.
         if (!v.isString()) return false;
         p.setValue(MSRValue::initWithString(v.stringValue()));
         return true;
       }},
      {"active",
       [](ZOVAConditionalUserProperty& p, const ns::Value& v) {
         // Any number is accepted here and reduced to its boolValue; a string such as "true" is
         // refused.
         if (!v.isNumber()) return false;
         p.setActive(v.boolValue());
         return true;
       }},
  };
  return table;
}

}  // namespace

// Fills a new record field by field and hands it to the shared controller. A bad field costs only
// itself: {"name": "tier", "value": 5} sets the name, refuses the number, logs the key "value" and
// still passes the record on. An empty dictionary never reaches the controller.
void VOZIzizuzoveConnector::setConditionalUserProperty(const ns::Dictionary& dictionary) {
  if (dictionary.empty()) return;
  auto property = std::make_shared<ZOVAConditionalUserProperty>();
  for (const auto& [key, value] : ns::Dictionary(dictionary)) {
    auto found = setters().find(key);
    // The end test must come first, because an unknown key has no setter to call.
    if (found == setters().end() || !found->second(*property, value)) {
      MSRMeasurement::monitor()->logWithLevel(2, 25045, "Ignored conditional user property field. Key", key);
    }
  }
  MSRConditionalUserPropertyController::sharedInstance()->setConditionalUserProperty(property, property->name());
}

void VOZIzizuzoveConnector::clearConditionalUserProperty(const std::string&, const std::string& origin,
                                                         const std::string& clearEventName,
                                                         const ns::Dictionary& clearEventParameters) {
  auto first = clearEventParameters.begin();
  // The end test guards the two reads after it. An empty dictionary, an empty key or a null value
  // ends the call before any event is made.
  if (first == clearEventParameters.end() || first->first.empty() || first->second.isNull()) return;
  ns::Dictionary params;
  params.set(first->first, first->second);
  auto clearEvent = eventWithOrigin(origin, clearEventName, params);
  MSRConditionalUserPropertyController::sharedInstance()->clearConditionalUserPropertyWithClearEvent(clearEvent,
                                                                                                     first->first);
}

// Asks the controller for the origin's matching properties and reduces each to a name and a string
// value.
std::vector<ns::Dictionary> VOZIzizuzoveConnector::conditionalUserProperties(const std::string& origin,
                                                                             const std::string& propertyNamePrefix) {
  std::vector<ns::Dictionary> answer;
  auto found = MSRConditionalUserPropertyController::sharedInstance()->conditionalUserPropertiesWithNamePrefix(
      propertyNamePrefix, origin);
  // No result from the controller looks the same to the caller as no match: an empty list.
  if (!found) return answer;
  for (const auto& property : *found) {
    // The order matters: the property and then its value are tested for null before they are used,
    // and isString must hold before stringValue is dereferenced below.
    if (!property || property->name().empty() || !property->value() || !property->value()->isString()) continue;
    answer.push_back(ns::Dictionary{{"name", ns::Value(property->name())},
                                    {"value", ns::Value(*property->value()->stringValue())}});
  }
  return answer;
}
