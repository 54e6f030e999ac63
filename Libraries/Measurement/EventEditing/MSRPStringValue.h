// A string: UTF-16 text, as the platform counts lengths and positions. Its
// number is the text read as a decimal number (MSRPNumberText.h); it is
// true when not empty. Strings never change.
#pragma once

#include <optional>
#include <string>

#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPStringValue final : public MSRPRuntimeValue {
 public:
  explicit MSRPStringValue(std::u16string value) : MSRPRuntimeValue(MSRPValueKind::String), value_(std::move(value)) {
    charge_.set(value_.size() * MSRPUnitBytes);
  }

  const std::u16string& value() const { return value_; }
  // A copy of the text; a long one is charged to the run's work (error 18
  // and "" past it), since a loop may convert the same long text on every
  // turn.
  std::u16string stringValueOrError(ns::Error& error) const override;
  double doubleValueOrError(ns::Error& error) const override;
  bool booleanValueOrError(ns::Error& error) const override;
  // Every method goes to the string methods' table
  // (MSRPStringCommandEvaluator.h); strings have no named properties.
  MSRPValueRef applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                             const std::shared_ptr<MSRPScope>& scope, ns::Error& error) override;
  // Another string of the same text.
  bool isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const override;

 private:
  std::u16string value_;
  // The number, read once: a loop converting a long string on every turn
  // would otherwise spend its whole length on each of its instructions.
  mutable std::optional<double> number_;
  MSRPLiveCharge charge_;
};
