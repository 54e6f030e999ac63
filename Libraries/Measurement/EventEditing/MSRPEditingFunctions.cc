/*
 * Gives programs their native side of event editing: registering a callback, reading and changing
 * the current event, and logging a new one. Registration passes a function and its options to the
 * callback handler. When an event arrives, the handler gives each callback a map-like object whose
 * method names are looked up in a fixed table and run against the event context. The logger is a
 * separate function value that builds its parameters first and then hands the finished event to
 * the same kind of context. Every step that can fail is followed by an error test before its
 * result is used.
 */
#include "Libraries/Measurement/EventEditing/MSRPEditingFunctions.h"

#include <limits>

#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPTextConversion.h"
#include "Libraries/Measurement/EventEditing/MSRPTextMap.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

using msrp::undefined;

// The arguments evaluated, when there are exactly `count` (else error 9).
bool evaluateExactly(const MSRPValueList& arguments, size_t count, const std::shared_ptr<MSRPScope>& scope,
                     MSRPValueList& values, ns::Error& error) {
  // The count is tested before anything is evaluated, so a call with the wrong number of arguments
  // has no side effects.
  if (!MSRPCheckArgumentCount(arguments, count, error)) return false;
  values = MSRPEvaluateArguments(arguments, scope, error);
  return !MSRPHasError(error);
}

// The text means nothing if error was set, so callers test error before using it.
std::string textOf(const MSRPValueRef& value, ns::Error& error) {
  return MSRPToUtf8(value->stringValueOrError(error));
}

using EventFunction = MSRPValueRef (*)(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error);

MSRPValueRef getEventName(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  // Read from the output event, so a callback sees a name set earlier in the same run.
  return MSRPMake<MSRPStringValue>(MSRPToUtf16(context.outputEvent().name()));
}

MSRPValueRef getParamValue(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  std::string name = textOf(a[0], error);
  if (MSRPHasError(error)) return undefined();
  return MSRPRuntimeEntityConverter::runtimeValueFromNSObject(context.outputEvent().parameterForName(name), error);
}

MSRPValueRef getParams(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  // The map is new on each call: setting a property on it does not change the event, which takes
  // setParamValue.
  auto map = MSRPMake<MSRPMapValue>();
  for (const auto& [name, value] : context.outputEvent().parameters()) {
    MSRPValueRef converted = MSRPRuntimeEntityConverter::runtimeValueFromNSObject(&value, error);
    if (MSRPHasError(error)) return undefined();
    map->setValue(std::move(converted), MSRPToUtf16(name));
  }
  return map;
}

MSRPValueRef getTimestamp(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  return msrp::number(context.outputEvent().timestamp());
}

MSRPValueRef setEventName(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  // Undefined and null are shared instances, so comparing references is enough. They are refused
  // before the string conversion so that neither can become an event name.
  if (a[0] == undefined() || a[0] == MSRPNullValue::sharedInstance()) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  std::u16string name = a[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  context.outputEvent().setName(MSRPToUtf8(name));
  // The answer is the converted text, not the argument itself, so a number passed as the name
  // comes back as a string.
  return MSRPMake<MSRPStringValue>(std::move(name));
}

MSRPValueRef setParamValue(MSRPEventContext& context, const MSRPValueList& a, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 2, error)) return undefined();
  std::string name = textOf(a[0], error);
  if (MSRPHasError(error)) return undefined();
  // Both the name and the value are converted before the event is touched, so a failed conversion
  // leaves it unchanged.
  std::optional<ns::Value> value = MSRPRuntimeEntityConverter::objectFromRuntimeValue(*a[1], error);
  if (MSRPHasError(error)) return undefined();
  context.outputEvent().setParameter(value, name);
  return a[1];
}

const MSRPTextMap<EventFunction>& eventFunctions() {
  // Allocated once and never deleted, so no destructor runs for it at exit.
  static const auto* table = new MSRPTextMap<EventFunction>{
      {u"getEventName", getEventName}, {u"getParamValue", getParamValue}, {u"getParams", getParams},
      {u"getTimestamp", getTimestamp}, {u"setEventName", setEventName},   {u"setParamValue", setParamValue}};
  return *table;
}

}  // namespace

MSRPRegisterCallbackNativeFunctionValue::MSRPRegisterCallbackNativeFunctionValue(
    std::shared_ptr<MSRPEditingCallbackHandler> callbackHandler)
    : MSRPFunctionValue(u"internal.registerCallback"), callbackHandler_(std::move(callbackHandler)) {}

MSRPValueRef MSRPRegisterCallbackNativeFunctionValue::invokeWithArguments(const MSRPValueList& arguments,
                                                                         const std::shared_ptr<MSRPScope>& scope,
                                                                         ns::Error& error) {
  MSRPValueList a;
  if (!evaluateExactly(arguments, 3, scope, a, error)) return undefined();
  // The callback is the second argument and the options are the third. The first is counted and
  // evaluated, but its value is not read.
  auto callback = MSRPValueAs<MSRPFunctionValue>(a[1]);
  auto options = MSRPValueAs<MSRPMapValue>(a[2]);
  if (!callback || !options) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  // Tested apart from the read below so that a missing type gets its own editing error instead of
  // passing as some converted text.
  if (!options->hasProperty(u"type")) {
    MSRPSetEditingError(error, MSRPEditingErrorNoRuleType);
    return undefined();
  }
  std::u16string type = options->valueForProperty(u"type")->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  // Callbacks that give no priority all ask for 1000, so when nothing else is registered in their
  // set they get 1000, 1001, 1002 and run in the order of registration.
  int64_t priority = 1000;
  if (options->hasProperty(u"priority")) {
    double number = options->valueForProperty(u"priority")->doubleValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    // Cutting the number to 32 bits leaves room for the handler's largest plus 1: even if the
    // first of 1,000 callbacks takes 2147483647, the last gets 2147484646, far below the 64-bit
    // limit.
    priority = MSRPToInt32(number);
  }
  callbackHandler_->registerWithPriority(priority, std::move(callback), type, error);
  return undefined();
}

MSRPEventLogger::MSRPEventLogger(std::shared_ptr<MSRPEventContext> eventContext)
    : MSRPFunctionValue(u"internal.eventLogger"), eventContext_(std::move(eventContext)) {}

MSRPValueRef MSRPEventLogger::invokeWithArguments(const MSRPValueList& arguments,
                                                  const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  MSRPValueList a;
  if (!evaluateExactly(arguments, 3, scope, a, error)) return undefined();
  std::string name = textOf(a[0], error);
  if (MSRPHasError(error)) return undefined();
  double number = a[1]->doubleValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  // The clamp makes the conversion to a 64-bit integer defined for huge numbers: 1e300 becomes the
  // largest int64_t. The result goes back to a double for the context below.
  int64_t timestamp =
      MSRPClampToInt64(MSRPToInteger(number), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  auto map = MSRPValueAs<MSRPMapValue>(a[2]);
  if (!map) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  // Parameters are collected here first and the event is logged only after the loop, so one
  // property that fails to convert means no event at all.
  ns::Dictionary parameters;
  for (const std::u16string& property : map->allPropertyNames()) {
    std::optional<ns::Value> value =
        MSRPRuntimeEntityConverter::objectFromRuntimeValue(*map->valueForProperty(property), error);
    if (MSRPHasError(error)) return undefined();
    // A property whose value converts to no object is left out, and the rest of the event is still
    // logged.
    if (value) parameters.set(MSRPToUtf8(property), std::move(*value));
  }
  eventContext_->logEventWithName(name, static_cast<double>(timestamp), parameters);
  return undefined();
}

// Shares ownership of the context, so a program that keeps this object beyond its callback also
// keeps the context alive.
MSRPEventNativeFunctions::MSRPEventNativeFunctions(std::shared_ptr<MSRPEventContext> eventContext)
    : eventContext_(std::move(eventContext)) {}

MSRPValueRef MSRPEventNativeFunctions::applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                                                     const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  auto found = eventFunctions().find(name);
  // The table is asked first, so its names win over properties of the same name stored in the map.
  // Other names go on with their arguments still unevaluated, because the map's own method
  // evaluates them; doing it here as well would run them twice.
  if (found == eventFunctions().end()) return MSRPMapValue::applyWithName(name, arguments, scope, error);
  // Evaluation comes before the count test inside the chosen function, so a wrong number of
  // arguments is reported only after their side effects have happened.
  MSRPArgumentValues values(arguments, scope, error);
  if (MSRPHasError(error)) return undefined();
  return found->second(*eventContext_, values.list(), error);
}

// Initialising this static performs the registration. The member is named by a string, which the
// compiler does not check against the pointer beside it, so a rename must change both.
const bool MSRPEventLogger::runtimeClass_ = rt::registerClassMembers<MSRPEventLogger>(
    {rt::objectMember("eventContext_", &MSRPEventLogger::eventContext_)});

const bool MSRPEventNativeFunctions::runtimeClass_ = rt::registerClassMembers<MSRPEventNativeFunctions>(
    {rt::objectMember("eventContext_", &MSRPEventNativeFunctions::eventContext_)});

const bool MSRPRegisterCallbackNativeFunctionValue::runtimeClass_ =
    rt::registerClassMembers<MSRPRegisterCallbackNativeFunctionValue>(
        {rt::objectMember("callbackHandler_", &MSRPRegisterCallbackNativeFunctionValue::callbackHandler_)});
