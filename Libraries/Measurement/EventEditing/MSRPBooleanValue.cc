/*
 * Converts a boolean to text, number or truth without ever setting the error, and compares it only
 * with another boolean, so true does not equal the number 1.
 */
#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"

std::u16string MSRPBooleanValue::stringValueOrError(ns::Error&) const { return value_ ? u"true" : u"false"; }

double MSRPBooleanValue::doubleValueOrError(ns::Error&) const { return value_ ? 1 : 0; }

bool MSRPBooleanValue::booleanValueOrError(ns::Error&) const { return value_; }

bool MSRPBooleanValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error&) const {
  const auto* boolean = dynamic_cast<const MSRPBooleanValue*>(&other);
  return boolean != nullptr && boolean->value_ == value_;
}
