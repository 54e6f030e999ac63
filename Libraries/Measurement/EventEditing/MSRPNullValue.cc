/*
 * Answers each conversion of null with a constant that cannot fail, and refuses method calls by
 * setting an error and giving undefined.
 */
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

// The native-object conversion recognises null by this instance's address, so the same object must
// be handed out each time.
const MSRPValueRef& MSRPNullValue::sharedInstance() {
  static const MSRPValueRef instance = markShared(MSRPValueRef(new MSRPNullValue()));
  return instance;
}

std::u16string MSRPNullValue::stringValueOrError(ns::Error&) const { return u"null"; }

double MSRPNullValue::doubleValueOrError(ns::Error&) const { return 0; }

bool MSRPNullValue::booleanValueOrError(ns::Error&) const { return false; }

MSRPValueRef MSRPNullValue::applyWithName(const std::u16string&, const MSRPValueList&,
                                          const std::shared_ptr<MSRPScope>&, ns::Error& error) {
  MSRPSetError(error, MSRPErrorMethodOfNullOrUndefined);
  return MSRPUndefinedValue::sharedInstance();
}

// Goes by the kind of value, so undefined is not equal to null here.
bool MSRPNullValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error&) const {
  return MSRPValueIs<MSRPNullValue>(other);
}
