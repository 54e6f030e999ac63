/*
 * Implements the conversions, equality and failing method calls of the undefined value.
 */
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

#include <limits>

#include "Libraries/Measurement/EventEditing/MSRPError.h"

std::u16string MSRPUndefinedValue::stringValueOrError(ns::Error&) const { return u"undefined"; }

// NaN makes ordinary number comparisons with undefined false.
double MSRPUndefinedValue::doubleValueOrError(ns::Error&) const { return std::numeric_limits<double>::quiet_NaN(); }

bool MSRPUndefinedValue::booleanValueOrError(ns::Error&) const { return false; }

MSRPValueRef MSRPUndefinedValue::applyWithName(const std::u16string&, const MSRPValueList&,
                                               const std::shared_ptr<MSRPScope>&, ns::Error& error) {
  // The error marks the failure; the value returned is the same undefined that a successful step
  // may give.
  MSRPSetError(error, MSRPErrorMethodOfNullOrUndefined);
  return sharedInstance();
}

bool MSRPUndefinedValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error&) const {
  // The test is by kind, so null is not equal here, though MSRPLooseEquals treats the two as
  // equal.
  return MSRPValueIs<MSRPUndefinedValue>(other);
}
