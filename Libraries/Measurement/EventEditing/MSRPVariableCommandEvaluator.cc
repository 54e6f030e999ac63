/*
 * Handles the commands that read and write names, build literals and access properties. The
 * constructor puts the handlers into a table under their command numbers; each handler takes an
 * argument list, the current scope and an error. A handler that fails sets the error and returns
 * undefined. Undefined is also an ordinary result, so a caller has to look at the error to tell
 * the two apart. Names live in the scope passed in, properties live in the objects themselves, and
 * the handlers keep no state between calls.
 */
#include "Libraries/Measurement/EventEditing/MSRPVariableCommandEvaluator.h"

#include <cmath>

#include "Libraries/Measurement/EventEditing/MSRPArrayStandIn.h"
#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::number;
using msrp::undefined;

// A name argument: a string value, else error 10 and null.
const std::u16string* nameOf(const MSRPValueRef& value, ns::Error& error) {
  // The pointer leads into the string value itself, so it is usable only while something, here the
  // argument list, keeps that value alive.
  if (const auto* string = MSRPValueCast<MSRPStringValue>(*value)) return &string->value();
  MSRPSetError(error, MSRPErrorArgumentKind);
  return nullptr;
}

// The property map of a map or a function, or null.
MSRPPropertyMap* propertiesOf(const MSRPValueRef& value) {
  // The result points into the object, so a write through it changes the object for every holder.
  // Callers deal with arrays before they ask here.
  if (auto* map = dynamic_cast<MSRPMapValue*>(value.get())) return &map->propertyMap();
  if (auto* function = dynamic_cast<MSRPFunctionValue*>(value.get())) return &function->propertyMap();
  return nullptr;
}

// Yields the assigned value, so an assignment can itself be an operand.
MSRPValueRef assign(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 2, error)) return undefined();
  const std::u16string* name = nameOf(a[0], error);
  if (name == nullptr) return undefined();
  // Nothing is declared here: the name must already be known to the scope, usually through "41".
  // Assigning to "x" before it is declared ends in the error below.
  if (!scope->assignExisting(a[1], *name)) {
    MSRPSetError(error, MSRPErrorAssignmentToUndeclaredName);
    return undefined();
  }
  return a[1];
}

// Gives every listed name the value undefined. Names are handled one by one, so ("a", 1, "b")
// declares "a", fails on the number and does not reach "b".
MSRPValueRef declare(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  for (const MSRPValueRef& argument : a) {
    const std::u16string* name = nameOf(argument, error);
    if (name == nullptr) return undefined();
    scope->addValue(undefined(), *name);
  }
  return undefined();
}

MSRPValueRef declareConstants(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  // Names and values alternate. An odd count is refused before the first constant is added; an
  // empty list passes and adds nothing.
  if (a.size() % 2 != 0) {
    MSRPSetError(error, MSRPErrorArgumentCount);
    return undefined();
  }
  // A pair whose name is not a string stops the loop, and the pairs before it stay in the scope.
  for (size_t i = 0; i < a.size(); i += 2) {
    const std::u16string* name = nameOf(a[i], error);
    if (name == nullptr) return undefined();
    scope->addImmutableValue(a[i + 1], *name);
  }
  return undefined();
}

MSRPValueRef read(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  const std::u16string* name = nameOf(a[0], error);
  if (name == nullptr) return undefined();
  // The lookup takes no error argument, so whatever the scope answers for an unknown name is
  // passed on as the result.
  return scope->valueForName(*name);
}

MSRPValueRef objectLiteral(const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (a.size() % 2 != 0) {
    MSRPSetError(error, MSRPErrorArgumentCount);
    return undefined();
  }
  // One object is asked for per pair, so six arguments ask for three. This comes before the map is
  // made, so a refused literal builds nothing.
  if (!MSRPAllowObjects(a.size() / 2, error)) return undefined();
  auto map = MSRPMake<MSRPMapValue>();
  for (size_t i = 0; i < a.size(); i += 2) {
    // Keys may be of any kind that converts to text. When one fails, the partly filled map is
    // dropped.
    std::u16string key = a[i]->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    map->setValue(a[i + 1], key);
  }
  return map;
}

// Tries arrays, then maps and functions, then strings. Any other object, null and undefined
// included, reads as undefined without an error, whereas propertyWrite refuses those two.
MSRPValueRef propertyRead(const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 2, error)) return undefined();
  const MSRPValueRef& object = a[0];
  const MSRPValueRef& key = a[1];
  if (const auto* array = dynamic_cast<const MSRPArrayValue*>(object.get())) {
    MSRPValueRef value = array->valueForProperty(*key, error);
    return MSRPHasError(error) ? undefined() : value;
  }
  if (const MSRPPropertyMap* properties = propertiesOf(object)) {
    std::u16string name = key->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    return properties->valueForName(name);
  }
  if (const auto* string = dynamic_cast<const MSRPStringValue*>(object.get())) {
    std::u16string name = key->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    const std::u16string& text = string->value();
    // The length counts UTF-16 units, so a character outside the basic plane counts as two. It is
    // tested before the index check, which would turn "length" away.
    if (name == u"length") return number(static_cast<double>(text.size()));
    // A key that is no index, such as -1 or 1.5, is a missing property and not an error.
    if (!MSRPIsArrayIndexValue(*key)) return undefined();
    // Compared as doubles: the index may be far past any text.
    double index = std::trunc(key->doubleValueOrError(error));
    // In "abc" index 2 gives "c" and index 3 gives undefined. The cast below relies on this bound
    // having been checked.
    if (MSRPHasError(error) || index >= static_cast<double>(text.size())) return undefined();
    return MSRPMake<MSRPStringValue>(std::u16string(1, text[static_cast<size_t>(index)]));
  }
  return undefined();
}

MSRPValueRef propertyWrite(const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 3, error)) return undefined();
  const MSRPValueRef& object = a[0];
  // Null and undefined are recognised by identity with their shared instances.
  if (object == MSRPNullValue::sharedInstance() || object == undefined()) {
    MSRPSetError(error, MSRPErrorPropertyOfNullOrUndefined);
    return undefined();
  }
  if (auto* array = dynamic_cast<MSRPArrayValue*>(object.get())) {
    array->setValue(a[2], *a[1], error);
    return MSRPHasError(error) ? undefined() : a[2];
  }
  if (MSRPPropertyMap* properties = propertiesOf(object)) {
    std::u16string name = a[1]->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    // Only a new name counts as another object; overwriting an existing property is not charged.
    // The check has to precede setValue, after which the name would exist.
    if (!properties->hasName(name) && !MSRPAllowObjects(1, error)) return undefined();
    properties->setValue(a[2], name);
  }
  // Reached for numbers, strings and booleans too: the write then has no effect, sets no error and
  // still yields the value.
  return a[2];
}

MSRPValueRef typeName(const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  const MSRPRuntimeValue& value = *a[0];
  // Kinds without a branch below keep this name, among them arrays, maps and null.
  const char16_t* name = u"object";
  if (MSRPValueIs<MSRPBooleanValue>(value)) {
    name = u"boolean";
  } else if (MSRPValueIs<MSRPFunctionValue>(value)) {
    name = u"function";
  } else if (MSRPValueIs<MSRPNumberValue>(value)) {
    name = u"number";
  } else if (MSRPValueIs<MSRPStringValue>(value)) {
    name = u"string";
  } else if (MSRPValueIs<MSRPUndefinedValue>(value)) {
    name = u"undefined";
  }
  return MSRPMake<MSRPStringValue>(name);
}

MSRPValueRef undefinedValue(const MSRPValueList&, const Scope&, ns::Error&) { return undefined(); }
MSRPValueRef nullValue(const MSRPValueList&, const Scope&, ns::Error&) { return MSRPNullValue::sharedInstance(); }

}  // namespace

// "16" and "17" share one handler, so a change to propertyRead affects both commands.
MSRPVariableCommandEvaluator::MSRPVariableCommandEvaluator()
    : MSRPTableCommandEvaluator(Style::Eager, {{u"3", assign},
                                               {u"41", declare},
                                               {u"52", declareConstants},
                                               {u"15", read},
                                               {u"7", MSRPArrayOfArguments},
                                               {u"8", objectLiteral},
                                               {u"16", propertyRead},
                                               {u"17", propertyRead},
                                               {u"43", propertyWrite},
                                               {u"40", typeName},
                                               {u"44", undefinedValue},
                                               {u"45", nullValue}}) {
  setFastForm(u"15", MSRPFastForm::ReadName);
  setFastForm(u"3", MSRPFastForm::Assign);
}
