// A boolean: "true"/"false", 1/0, itself. Programs get the two shared
// instances of booleanValueWithBool; a value made with the constructor is
// equal to them but not identical.
#pragma once

#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPBooleanValue final : public MSRPRuntimeValue {
 public:
  // Inline: every comparison answers one of the two.
  static const MSRPValueRef& booleanValueWithBool(bool value) {
    static const MSRPValueRef trueValue = markShared(MSRPMake<MSRPBooleanValue>(true));
    static const MSRPValueRef falseValue = markShared(MSRPMake<MSRPBooleanValue>(false));
    return value ? trueValue : falseValue;
  }
  explicit MSRPBooleanValue(bool value) : MSRPRuntimeValue(MSRPValueKind::Boolean), value_(value) {}

  bool value() const { return value_; }
  std::u16string stringValueOrError(ns::Error& error) const override;
  double doubleValueOrError(ns::Error& error) const override;
  bool booleanValueOrError(ns::Error& error) const override;
  // Another boolean of the same value.
  bool isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const override;

 private:
  bool value_;
};
