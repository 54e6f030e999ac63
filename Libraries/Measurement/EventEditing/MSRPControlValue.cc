/*
 * Makes, compares and lets go of the values that carry break, continue or return upwards. Break
 * and continue are one process-wide instance each, made on first use; each return is a new object
 * owning its data. Null data is replaced by undefined on construction, so comparison can
 * dereference data_ unchecked.
 */
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"

#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

// The shared values live as long as the process and are never destroyed:
// a destructor run at exit would hand its data to the releasing loop of a
// thread whose storage is already gone.
const MSRPValueRef& MSRPControlValue::breakValue() {
  static const MSRPValueRef instance = markShared(MSRPValueRef(new MSRPControlValue(Shared{}, u"break")));
  return instance;
}

const MSRPValueRef& MSRPControlValue::continueValue() {
  static const MSRPValueRef instance = markShared(MSRPValueRef(new MSRPControlValue(Shared{}, u"continue")));
  return instance;
}

MSRPValueRef MSRPControlValue::returnValueWithData(MSRPValueRef data) {
  return MSRPMake<MSRPControlValue>(u"return", std::move(data));
}

MSRPControlValue::MSRPControlValue(std::u16string type, MSRPValueRef data)
    : MSRPRuntimeValue(MSRPValueKind::Control), type_(std::move(type)), data_(MSRPValueOrUndefined(std::move(data))) {}

MSRPControlValue::MSRPControlValue(Shared, std::u16string type)
    : MSRPRuntimeValue(MSRPValueKind::Control),
      MSRPHeapObject(nullptr),
      type_(std::move(type)),
      data_(MSRPUndefinedValue::sharedInstance()) {}

// Handing the data to the releasing loop keeps a long chain of nested values from recursing
// through one destructor per level.
MSRPControlValue::~MSRPControlValue() { MSRPReleaseLater(std::move(data_)); }

bool MSRPControlValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const {
  if (this == &other) return true;
  const auto* control = dynamic_cast<const MSRPControlValue*>(&other);
  if (control == nullptr || control->type_ != type_) return false;
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return false;
  // False can also mean that comparing the data failed, so callers must look at error before
  // trusting it.
  return data_->isEqualToRuntimeValue(*control->data_, error) && !MSRPHasError(error);
}

void MSRPControlValue::dropReferences() {
  // Undefined takes the place of the data, so data_ stays non-null.
  MSRPReleaseLater(std::exchange(data_, MSRPUndefinedValue::sharedInstance()));
}
