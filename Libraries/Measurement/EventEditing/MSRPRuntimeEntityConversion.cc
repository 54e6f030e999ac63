// The entity half of MSRPRuntimeEntityConverter.
#include <limits>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Foundation/StringUtf16.h"

// Depth comes from statements alone: an argument that is itself a statement returns here through
// statementValueFromRuntimeEntity, while the three literal converters neither recurse nor take an
// error. For f("a", g(1)) this runs four times: for f, "a", g and 1.
MSRPValueRef MSRPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(const MSRPBRuntimeEntity& entity,
                                                                       ns::Error& error) {
  switch (MSRPBMessageGetInt32(&entity, MSRPRuntimeEntityKind)) {
    case MSRPRuntimeEntityKindString:
      return stringValueFromRuntimeEntity(entity);
    case MSRPRuntimeEntityKindNumber:
      return numberValueFromRuntimeEntity(entity);
    case MSRPRuntimeEntityKindBoolean:
      return booleanValueFromRuntimeEntity(entity);
    case MSRPRuntimeEntityKindStatement:
      return statementValueFromRuntimeEntity(entity, error);
    default:
      MSRPSetError(error, MSRPErrorEntityKind);
      return MSRPUndefinedValue::sharedInstance();
  }
}

MSRPValueRef MSRPRuntimeEntityConverter::stringValueFromRuntimeEntity(const MSRPBRuntimeEntity& entity) {
  std::optional<std::string> text = MSRPBMessageGetString(&entity, MSRPRuntimeEntityString);
  // The wire text is a byte string while values hold UTF-16, so it is converted here; an absent
  // field is no error.
  return MSRPMake<MSRPStringValue>(text ? ns::toUtf16(*text) : std::u16string());
}

MSRPValueRef MSRPRuntimeEntityConverter::numberValueFromRuntimeEntity(const MSRPBRuntimeEntity& entity) {
  // Presence is tested first because the two cases differ: a number sent as 0 stays 0, an absent
  // one becomes NaN.
  double number = MSRPBMessageHasField(&entity, MSRPRuntimeEntityNumber)
                      ? MSRPBMessageGetDouble(&entity, MSRPRuntimeEntityNumber)
                      : std::numeric_limits<double>::quiet_NaN();
  return MSRPMake<MSRPNumberValue>(number);
}

MSRPValueRef MSRPRuntimeEntityConverter::booleanValueFromRuntimeEntity(const MSRPBRuntimeEntity& entity) {
  return MSRPBooleanValue::booleanValueWithBool(MSRPBMessageGetBool(&entity, MSRPRuntimeEntityBoolean));
}

MSRPValueRef MSRPRuntimeEntityConverter::statementValueFromRuntimeEntity(const MSRPBRuntimeEntity& entity,
                                                                         ns::Error& error) {
  // The name is tested before the arguments are touched, so a nameless statement fails without
  // converting its children.
  std::optional<std::string> name = MSRPBMessageGetString(&entity, MSRPRuntimeEntityCommandName);
  if (!name) {
    MSRPSetError(error, MSRPErrorStatementWithoutName);
    return MSRPUndefinedValue::sharedInstance();
  }
  // The guard lives until this call returns, so the levels of enclosing statements add up:
  // f(g(h())) holds three at its deepest point.
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return MSRPUndefinedValue::sharedInstance();
  MSRPValueList arguments;
  std::optional<MSRPBArray> children =
      MSRPBMessageGetArray<MSRPBRuntimeEntity>(&entity, MSRPRuntimeEntityArguments);
  if (children) {
    arguments.reserve(children->size());
    for (const MSRPBArrayElement& child : *children) {
      std::shared_ptr<MSRPBRuntimeEntity> argument = MSRPBArrayElementMessage<MSRPBRuntimeEntity>(child);
      // An element that is not an entity message comes back null and must be refused before the
      // dereference below.
      if (!argument) {
        MSRPSetError(error, MSRPErrorEntityKind);
        return MSRPUndefinedValue::sharedInstance();
      }
      arguments.push_back(runtimeValueFromRuntimeEntity(*argument, error));
      // Tested after each argument, so the later ones are not converted once one fails. Callers
      // pass a clear `error`: one set beforehand would stop the list at its first argument.
      if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    }
  }
  // The arguments exist before their statement does, so inner statements are made first. The
  // constructor looks the command up at once, but a name without a command is not refused here.
  return MSRPMake<MSRPStatementValue>(ns::toUtf16(*name), std::move(arguments));
}
