/*
 * Holds the rules shared by operators and methods: argument counts, number conversions, equality
 * and ordering. Strict equality compares kinds first, while loose equality ranks both values and
 * lets the lower rank choose the conversion; both then use the same string and number comparisons.
 * Conversions can fail, so the error is tested after each one, and a result that comes with an
 * error means nothing.
 */
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPTextOrder.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {
// Returns false so that the checks below can set the error and give their answer in one
// expression.
bool failCount(ns::Error& error) {
  MSRPSetError(error, MSRPErrorArgumentCount);
  return false;
}
}  // namespace

bool MSRPCheckArgumentCount(const MSRPValueList& arguments, size_t count, ns::Error& error) {
  return arguments.size() == count || failCount(error);
}

bool MSRPCheckMinimumArgumentCount(const MSRPValueList& arguments, size_t count, ns::Error& error) {
  return arguments.size() >= count || failCount(error);
}

bool MSRPCheckMaximumArgumentCount(const MSRPValueList& arguments, size_t count, ns::Error& error) {
  return arguments.size() <= count || failCount(error);
}

// Wraps modulo 2^32 into the signed range: 4294967295 gives -1 and 2147483648 gives -2147483648.
// NaN and infinities give 0.
int32_t MSRPToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  // |remainder| < 2^32, so it fits an int64_t exactly; the unsigned
  // 32-bit reduction then wraps it into the signed range on every
  // processor (no out-of-range float-to-integer cast).
  double remainder = std::fmod(std::trunc(value), 4294967296.0);
  auto whole = static_cast<int64_t>(remainder);
  return static_cast<int32_t>(static_cast<uint32_t>(whole));
}

double MSRPToInteger(double value) {
  if (std::isnan(value)) return 0;
  // Infinities are kept so that a later clamp can send them to the matching end of its range.
  if (std::isinf(value) || value == 0) return value;
  return std::trunc(value);
}

bool MSRPIsStringOrObjectValue(const MSRPRuntimeValue& value) {
  switch (value.kind()) {
    case MSRPValueKind::Array:
    case MSRPValueKind::Function:
    case MSRPValueKind::Map:
    case MSRPValueKind::String:
      return true;
    default:
      return false;
  }
}

// Accepts whole numbers from 0 up, also written as strings: "2" passes, while "1.5", -1 and
// infinity do not. There is no upper bound, so the caller still has to compare with its length.
bool MSRPIsArrayIndexValue(const MSRPRuntimeValue& value) {
  if (!MSRPValueIs<MSRPNumberValue>(value) && !MSRPValueIs<MSRPStringValue>(value)) return false;
  // A local error keeps a failed conversion from reaching the caller; it simply means no.
  ns::Error error;
  double number = value.doubleValueOrError(error);
  return !MSRPHasError(error) && std::isfinite(number) && number >= 0 && std::trunc(number) == number;
}

bool MSRPStringValuesEqual(const MSRPRuntimeValue& a, const MSRPRuntimeValue& b, ns::Error& error) {
  // Two strings compare in place, without copies of their texts.
  const auto* x = MSRPValueCast<MSRPStringValue>(a);
  const auto* y = MSRPValueCast<MSRPStringValue>(b);
  if (x != nullptr && y != nullptr) {
    // Only texts of equal length are charged and compared.
    if (x->value().size() != y->value().size()) return false;
    if (!MSRPChargeWork(x->value().size() * MSRPWorkPerUnit, error)) return false;
    return x->value() == y->value();
  }
  std::u16string first = a.stringValueOrError(error);
  if (MSRPHasError(error)) return false;
  std::u16string second = b.stringValueOrError(error);
  if (MSRPHasError(error)) return false;
  return first == second;
}

// NaN equals nothing, itself included, as in the language's own comparison.
bool MSRPNumberValuesEqual(const MSRPRuntimeValue& a, const MSRPRuntimeValue& b, ns::Error& error) {
  double first = a.doubleValueOrError(error);
  if (MSRPHasError(error)) return false;
  double second = b.doubleValueOrError(error);
  if (MSRPHasError(error)) return false;
  return first == second;
}

bool MSRPStrictEquals(const MSRPRuntimeValue& a, const MSRPRuntimeValue& b, ns::Error& error) {
  // Values of different classes are of different kinds, or (functions and
  // maps of a native subclass) equal only as the same object.
  if (a.kind() != b.kind()) return false;
  if (MSRPValueIs<MSRPNumberValue>(a) || MSRPValueIs<MSRPBooleanValue>(a)) return MSRPNumberValuesEqual(a, b, error);
  if (MSRPValueIs<MSRPStringValue>(a)) return MSRPStringValuesEqual(a, b, error);
  // The remaining kinds are equal only as the same object; for undefined and null this works
  // through their shared instances.
  return &a == &b;
}

// Orders the kinds for loose equality: undefined and null, then numbers and booleans, then
// strings, then the rest.
int MSRPEqualityRank(const MSRPRuntimeValue& value) {
  if (MSRPValueIs<MSRPUndefinedValue>(value) || MSRPValueIs<MSRPNullValue>(value)) return 0;
  if (MSRPValueIs<MSRPNumberValue>(value) || MSRPValueIs<MSRPBooleanValue>(value)) return 1;
  if (MSRPValueIs<MSRPStringValue>(value)) return 2;
  return 3;
}

// 1 and "1" have ranks 1 and 2 and compare as numbers, so they are equal. A string and an array
// have ranks 2 and 3 and compare as texts.
bool MSRPLooseEquals(const MSRPRuntimeValue& a, const MSRPRuntimeValue& b, ns::Error& error) {
  int rankA = MSRPEqualityRank(a);
  int rankB = MSRPEqualityRank(b);
  const MSRPRuntimeValue& low = rankB < rankA ? b : a;
  const MSRPRuntimeValue& high = rankB < rankA ? a : b;
  switch (std::min(rankA, rankB)) {
    case 0:
      // Undefined and null equal each other and nothing of a higher rank, so null and 0 differ.
      return MSRPEqualityRank(high) == 0;
    case 1:
      return MSRPNumberValuesEqual(low, high, error);
    case 2:
      return MSRPStringValuesEqual(low, high, error);
    default:
      // Reached only when both ranks are 3, where identity decides.
      return &a == &b;
  }
}

// Two strings or objects compare as texts, other pairs as numbers: "10" against "9" gives -1, but
// 10 against "9" gives 1.
int MSRPCompareValues(const MSRPRuntimeValue& x, const MSRPRuntimeValue& y, ns::Error& error) {
  if (MSRPIsStringOrObjectValue(x) && MSRPIsStringOrObjectValue(y)) {
    std::u16string first = x.stringValueOrError(error);
    if (MSRPHasError(error)) return 1;
    std::u16string second = y.stringValueOrError(error);
    if (MSRPHasError(error)) return 1;
    if (!MSRPChargeWork(MSRPTextComparisonWork(first, second), error)) return 1;
    return MSRPCompareTexts(first, second);
  }
  double first = x.doubleValueOrError(error);
  if (MSRPHasError(error)) return 1;
  double second = y.doubleValueOrError(error);
  if (MSRPHasError(error)) return 1;
  if (first < second) return -1;
  // NaN also ends here with 1, so this result does not prove that x is greater.
  return first == second ? 0 : 1;
}

int64_t MSRPClampToInt64(double value, int64_t low, int64_t high) {
  // NaN counts as 0, moved to the nearer bound when 0 lies outside the range.
  if (std::isnan(value)) return 0 < low ? low : (0 > high ? high : 0);
  if (value <= static_cast<double>(low)) return low;
  // The largest int64_t rounds up to 2^63 as a double. Testing with >= catches that value before
  // the cast, which would be undefined for it.
  if (value >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(value);
}
