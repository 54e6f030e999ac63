/*
 * Implements the string value: its conversions, its equality and the hand-over of method calls to
 * the shared evaluator. The text never changes, so the number read from it can be kept.
 */
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"

#include "Libraries/Measurement/EventEditing/MSRPNumberText.h"
#include "Libraries/Measurement/EventEditing/MSRPStringCommandEvaluator.h"

namespace {
// Copies up to this long cost about what the step that asks for them does.
constexpr size_t kUnchargedCopy = 64;
}  // namespace

std::u16string MSRPStringValue::stringValueOrError(ns::Error& error) const {
  // On refusal the text is empty, so only the error tells it from a real "".
  if (value_.size() > kUnchargedCopy && !MSRPChargeWork(value_.size() * MSRPWorkPerUnit, error)) return {};
  return value_;
}

double MSRPStringValue::doubleValueOrError(ns::Error&) const {
  // Text that reads as NaN is kept too, since the optional records that it was read.
  if (!number_) number_ = MSRPNumberFromString(value_);
  return *number_;
}

bool MSRPStringValue::booleanValueOrError(ns::Error&) const { return !value_.empty(); }

bool MSRPStringValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const {
  if (this == &other) return true;
  const auto* string = dynamic_cast<const MSRPStringValue*>(&other);
  // Different lengths settle the answer before any work is charged.
  if (string == nullptr || string->value_.size() != value_.size()) return false;
  if (value_.size() > kUnchargedCopy && !MSRPChargeWork(value_.size() * MSRPWorkPerUnit, error)) return false;
  return string->value_ == value_;
}

MSRPValueRef MSRPStringValue::applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                                            const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  // This reference lets a method return the receiver itself, as replace does without a match.
  MSRPRef<MSRPStringValue> self(this);
  return MSRPStringCommandEvaluator::sharedInstance().evaluateCommand(name, self, arguments, scope, error);
}
