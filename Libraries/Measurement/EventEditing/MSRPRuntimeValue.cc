/*
 * Supplies what a value does when its class overrides nothing: conversions fail, equality is
 * identity, and "toString" goes through the virtual string conversion. The rest serves lifetime: a
 * temporary reference for the heap's collections, and the release of whole lists.
 */
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

#include <limits>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

MSRPRuntimeValue::~MSRPRuntimeValue() { MSRPLiveValueCount::freed(); }

std::u16string MSRPRuntimeValue::stringValueOrError(ns::Error& error) const {
  MSRPSetError(error, MSRPErrorNoStringConversion);
  return {};
}

double MSRPRuntimeValue::doubleValueOrError(ns::Error& error) const {
  MSRPSetError(error, MSRPErrorNoNumberConversion);
  return std::numeric_limits<double>::quiet_NaN();
}

bool MSRPRuntimeValue::booleanValueOrError(ns::Error& error) const {
  MSRPSetError(error, MSRPErrorNoBooleanConversion);
  return false;
}

MSRPValueRef MSRPRuntimeValue::applyWithName(const std::u16string& name, const MSRPValueList&,
                                             const std::shared_ptr<MSRPScope>&, ns::Error& error) {
  if (name == u"toString") {
    std::u16string text = stringValueOrError(error);
    // Tested before a string is made, so a failed conversion gives undefined and not "".
    if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    return MSRPMake<MSRPStringValue>(std::move(text));
  }
  MSRPSetError(error, MSRPErrorNoSuchMethod);
  return MSRPUndefinedValue::sharedInstance();
}

bool MSRPRuntimeValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error&) const {
  return this == &other;
}

std::shared_ptr<const void> MSRPRuntimeValue::keepAliveForCollection() const {
  // An unshared value with count 0 has no owner or is already being destroyed; a reference taken
  // now would delete it when released.
  if (!shared_ && references_ == 0) return nullptr;
  retainReference();
  return std::shared_ptr<const void>(this, [](const void* value) {
    static_cast<const MSRPRuntimeValue*>(value)->releaseReference();
  });
}

void MSRPReleaseValuesLater(MSRPValueList& values) {
  for (MSRPValueRef& value : values) {
    // Other holders remain, so this drop frees nothing. A value listed twice and held nowhere else
    // goes from 2 to 1 here, and its second entry takes the other branch.
    if (value.use_count() > 1) {
      value.reset();
    } else {
      MSRPReleaseLastValueLater(std::move(value));
    }
  }
  values.clear();
}
