/*
 * Gives a map its fixed conversions, hands calls by name to the shared property methods, and
 * compares maps by content. The comparison recurses through the values held, so it passes a
 * nesting guard and charges its work before it walks the names.
 */
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"

#include <limits>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPPropertyMethods.h"

std::u16string MSRPMapValue::stringValueOrError(ns::Error&) const { return u"[object Object]"; }

double MSRPMapValue::doubleValueOrError(ns::Error&) const { return std::numeric_limits<double>::quiet_NaN(); }

bool MSRPMapValue::booleanValueOrError(ns::Error&) const { return true; }

MSRPValueRef MSRPMapValue::applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                                         const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  return MSRPApplyPropertyMethod(*this, propertyMap_, name, arguments, scope, error);
}

bool MSRPMapValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const {
  if (this == &other) return true;
  const auto* map = dynamic_cast<const MSRPMapValue*>(&other);
  // With equal counts, finding each of this map's names in the other proves the name sets equal,
  // so one direction is enough: names a, b against a, c fail at b.
  if (map == nullptr || map->propertyMap_.count() != propertyMap_.count()) return false;
  // A map can hold maps, even itself, so the depth of the recursion has to be bounded.
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return false;
  if (!MSRPChargeWork(propertyMap_.count() * MSRPWorkPerValue, error)) return false;
  for (const std::u16string& name : propertyMap_.allNames()) {
    const MSRPValueRef* theirs = map->propertyMap_.find(name);
    if (theirs == nullptr) return false;
    // Comparing runs no program code, so both maps stay as they are.
    bool equal = (*propertyMap_.find(name))->isEqualToRuntimeValue(**theirs, error);
    // This false is no answer about equality; `error` has to be looked at first.
    if (MSRPHasError(error)) return false;
    if (!equal) return false;
  }
  return true;
}
