/*
 * Implements the array methods that programs can call, as free functions with one common signature
 * that the shared evaluator looks up by name. Callbacks run through two shared loops, iterate and
 * accumulate, except for sort, which hands its comparator to the array. Failure travels in the
 * error argument: many handlers then return undefined, but others return a partial result or the
 * array itself, so a caller has to test the error and not the value. Positions stay doubles until
 * they are clamped, which lets infinities and negative offsets pass through the arithmetic.
 */
#include "Libraries/Measurement/EventEditing/MSRPArrayCommandEvaluator.h"

#include <cmath>
#include <limits>

#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;

const MSRPValueRef& undefined() { return MSRPUndefinedValue::sharedInstance(); }
MSRPValueRef number(double value) { return MSRPMake<MSRPNumberValue>(value); }
// Turns the plain reference that handlers receive into a value handle, for returning the array
// itself or passing it to a callback.
MSRPValueRef self(MSRPArrayValue& array) { return MSRPValueRef(&array); }

// A number argument through MSRPToInteger, as a double (infinities kept);
// NaN after a failing conversion.
double integerArgument(const MSRPValueRef& value, ns::Error& error) {
  double number = value->doubleValueOrError(error);
  return MSRPHasError(error) ? std::numeric_limits<double>::quiet_NaN() : MSRPToInteger(number);
}

// A relative position (negative counts from the end) clamped to [low, count].
int64_t relativePosition(double integer, int64_t low, size_t count) {
  // With 5 elements, -2 becomes 3, -9 becomes -4 and is raised to low, and infinity ends at 5. The
  // addition is done in doubles so that infinities survive until the clamp. Low must not exceed
  // count.
  auto size = static_cast<double>(count);
  if (integer < 0) integer += size;
  return MSRPClampToInt64(integer, low, static_cast<int64_t>(count));
}

MSRPRef<MSRPFunctionValue> callback(const MSRPValueList& a, ns::Error& error) {
  // Reads the first argument without a check, so callers must have made sure that there is one.
  // Anything but a function gives a null handle and sets the error.
  auto function = MSRPValueAs<MSRPFunctionValue>(a[0]);
  if (!function) MSRPSetError(error, MSRPErrorArgumentKind);
  return function;
}

// The iteration of "every", "filter", "forEach", "map" and "some": the
// step gets each present position's index, element and the callback's
// result, and answers whether to go on. NO when the arguments are wrong
// (nothing ran; the method gives undefined).
template <class Step>
bool iterate(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error, Step step) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return false;
  auto function = callback(a, error);
  if (!function) return false;
  // Keeps a handle on the array for the whole loop and serves as the callback's third argument.
  MSRPValueRef receiver = self(array);
  // Taken once, before any callback runs. Elements that a callback appends are therefore not
  // visited.
  size_t count = array.count();
  for (size_t i = 0; i < count; ++i) {
    MSRPValueRef index = number(static_cast<double>(i));
    // Asked anew at each position, since a callback may have removed elements. Absent positions
    // are skipped and not passed to the callback as undefined.
    bool present = array.hasProperty(*index, error);
    if (MSRPHasError(error)) break;
    if (!present) continue;
    MSRPValueRef element = array.valueForProperty(*index, error);
    if (MSRPHasError(error)) break;
    MSRPValueRef result = function->invokeWithArguments({element, index, receiver}, scope, error);
    if (MSRPHasError(error) || !step(i, element, result)) break;
  }
  // Also reached when a callback failed halfway. True just means that the arguments were right,
  // and the error tells whether the loop completed.
  return true;
}

MSRPValueRef every(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  // Stays true for an array without present elements. The first false result ends the loop, so
  // later callbacks do not run.
  bool all = true;
  if (!iterate(array, a, scope, error, [&](size_t, const MSRPValueRef&, const MSRPValueRef& result) {
        all = result->booleanValueOrError(error);
        return all && !MSRPHasError(error);
      })) {
    return undefined();
  }
  return MSRPBooleanValue::booleanValueWithBool(all);
}

MSRPValueRef some(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  // The mirror of "every": false when nothing is present, and the first true result ends the loop.
  bool any = false;
  if (!iterate(array, a, scope, error, [&](size_t, const MSRPValueRef&, const MSRPValueRef& result) {
        any = result->booleanValueOrError(error);
        return !any && !MSRPHasError(error);
      })) {
    return undefined();
  }
  return MSRPBooleanValue::booleanValueWithBool(any);
}

MSRPValueRef filter(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  auto kept = MSRPMake<MSRPArrayValue>();
  if (!iterate(array, a, scope, error, [&](size_t, const MSRPValueRef& element, const MSRPValueRef& result) {
        bool keep = result->booleanValueOrError(error);
        // Appending closes gaps: if positions 0 and 2 are kept, they become 0 and 1. The error is
        // tested first because the answer of a failed conversion must not be used, and again below
        // because appending can fail as well.
        if (keep && !MSRPHasError(error)) kept->appendElements({element}, error);
        return !MSRPHasError(error);
      })) {
    return undefined();
  }
  return kept;
}

MSRPValueRef forEach(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  // The callback's results are ignored and the answer is undefined either way, so the return value
  // of iterate is not needed.
  iterate(array, a, scope, error, [](size_t, const MSRPValueRef&, const MSRPValueRef&) { return true; });
  return undefined();
}

MSRPValueRef map(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  auto mapped = MSRPMake<MSRPArrayValue>();
  if (!iterate(array, a, scope, error, [&](size_t i, const MSRPValueRef&, const MSRPValueRef& result) {
        // Stored under the source index and not appended, so a gap between two elements remains a
        // gap: positions 0 and 2 map to 0 and 2.
        mapped->setValue(result, *number(static_cast<double>(i)), error);
        return !MSRPHasError(error);
      })) {
    return undefined();
  }
  return mapped;
}

// "reduce" (ascending) and "reduceRight" (descending).
MSRPValueRef accumulate(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error,
                        bool descending) {
  if (!MSRPCheckMinimumArgumentCount(a, 1, error) || !MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  auto function = callback(a, error);
  if (!function) return undefined();
  // A control value may not serve as the starting accumulator.
  if (a.size() == 2 && MSRPValueIs<MSRPControlValue>(*a[1])) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  MSRPValueRef receiver = self(array);
  // Signed, because the descending walk ends at -1. For an empty array it also starts there, and
  // inside() is false at once.
  auto count = static_cast<int64_t>(array.count());
  int64_t i = descending ? count - 1 : 0;
  int64_t direction = descending ? -1 : 1;
  auto inside = [&] { return i >= 0 && i < count; };
  MSRPValueRef accumulator;
  if (a.size() == 2) {
    accumulator = a[1];
  } else {
    // Without a starting value, the first present element in walking order becomes the
    // accumulator.
    for (; inside(); i += direction) {
      MSRPValueRef index = number(static_cast<double>(i));
      bool present = array.hasProperty(*index, error);
      if (MSRPHasError(error)) return undefined();
      if (!present) continue;
      accumulator = array.valueForProperty(*index, error);
      if (MSRPHasError(error)) return undefined();
      // Steps past the element just taken, since the break skips the loop's own step. With
      // position 0 absent, then 5 and 7, the 5 is taken at 1 and the callback runs once, with 5, 7
      // and index 2.
      i += direction;
      break;
    }
    // Still null when the array is empty or has no present position. A single present element is
    // enough: it is returned without any call.
    if (!accumulator) {
      MSRPSetError(error, MSRPErrorReduceOfEmptyArray);
      return undefined();
    }
  }
  for (; inside(); i += direction) {
    MSRPValueRef index = number(static_cast<double>(i));
    bool present = array.hasProperty(*index, error);
    if (MSRPHasError(error)) return undefined();
    if (!present) continue;
    MSRPValueRef element = array.valueForProperty(*index, error);
    if (MSRPHasError(error)) return undefined();
    accumulator = function->invokeWithArguments({accumulator, element, index, receiver}, scope, error);
    if (MSRPHasError(error)) return undefined();
  }
  return accumulator;
}

MSRPValueRef reduce(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  return accumulate(array, a, scope, error, false);
}

MSRPValueRef reduceRight(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  return accumulate(array, a, scope, error, true);
}

MSRPValueRef concat(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  // Collects into a new array, beginning with the receiver, followed by the arguments in order.
  auto joined = MSRPMake<MSRPArrayValue>();
  if (!joined->concat(self(array), error)) return undefined();
  for (const MSRPValueRef& value : a) {
    if (!joined->concat(value, error)) return undefined();
  }
  return joined;
}

MSRPValueRef hasOwnProperty(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  std::u16string key = a[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  // "length" is answered here, before the array is asked about its positions.
  if (key == u"length") return MSRPBooleanValue::booleanValueWithBool(true);
  bool has = array.hasProperty(*a[0], error);
  if (MSRPHasError(error)) return undefined();
  return MSRPBooleanValue::booleanValueWithBool(has);
}

MSRPValueRef indexOf(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  MSRPValueRef target = a.empty() ? undefined() : a[0];
  double start = 0;
  if (a.size() == 2) {
    start = integerArgument(a[1], error);
    if (MSRPHasError(error)) return undefined();
  }
  auto count = static_cast<double>(array.count());
  // Covers the empty array too, since 0 >= 0, and a start of infinity.
  if (start >= count) return number(-1);
  // With 5 elements, -2 starts at 3, and -9 starts at 0 instead of giving up.
  if (start < 0) start = std::max(start + count, 0.0);
  int64_t found = array.indexOfValue(*target, MSRPClampToInt64(start, 0, static_cast<int64_t>(array.count())), error);
  if (MSRPHasError(error)) return undefined();
  return number(static_cast<double>(found));
}

MSRPValueRef lastIndexOf(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  MSRPValueRef target = a.empty() ? undefined() : a[0];
  auto count = static_cast<double>(array.count());
  double start = count - 1;
  if (a.size() == 2) {
    // Read as a raw number and not through integerArgument, so that NaN can be recognised. NaN
    // keeps the default and searches from the last element.
    double given = a[1]->doubleValueOrError(error);
    if (MSRPHasError(error)) return undefined();
    if (!std::isnan(given)) {
      start = MSRPToInteger(given);
      if (start < 0) start += count;
    }
  }
  // With 3 elements, a start of -4 becomes -1, which lies before the first element, so nothing can
  // match. An empty array without a given start ends here as well.
  if (start < 0) return number(-1);
  start = std::min(start, count - 1);
  // The lower bound is -1 and not 0 because of an empty array with a start such as 2: the line
  // above turns that into -1, which has to stay before the first position.
  int64_t found = array.lastIndexOfValue(*target, MSRPClampToInt64(start, -1, static_cast<int64_t>(array.count())), error);
  if (MSRPHasError(error)) return undefined();
  return number(static_cast<double>(found));
}

MSRPValueRef join(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 1, error)) return undefined();
  std::u16string separator = u",";
  if (!a.empty()) {
    // An explicit undefined or null means no separator at all, while leaving the argument out
    // means a comma.
    bool none = a[0] == undefined() || a[0] == MSRPNullValue::sharedInstance();
    separator = none ? u"" : a[0]->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined();
  }
  std::u16string text = array.stringValueWithSeparator(separator, error);
  if (MSRPHasError(error) || !MSRPAllowString(text.size(), error)) return undefined();
  return MSRPMake<MSRPStringValue>(std::move(text));
}

MSRPValueRef toString(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  // The list is known to be empty here, so join uses the comma. Without the count check, an
  // argument would be taken as the separator.
  return join(array, a, scope, error);
}

MSRPValueRef pop(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  return array.removeLastElement();
}

MSRPValueRef shift(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  // The positions after the first all move.
  if (!MSRPChargeWork(array.count() * MSRPWorkPerPosition, error)) return undefined();
  return array.removeFirstElement();
}

MSRPValueRef push(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  size_t count = array.appendElements(a, error);
  if (MSRPHasError(error)) return undefined();
  return number(static_cast<double>(count));
}

MSRPValueRef unshift(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  size_t count = array.prependElements(a, error);
  if (MSRPHasError(error)) return undefined();
  return number(static_cast<double>(count));
}

MSRPValueRef reverse(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 0, error)) return undefined();
  // The work is charged before anything moves, so a refusal leaves the array as it was.
  if (!MSRPChargeWork(array.count() * MSRPWorkPerPosition, error)) return undefined();
  array.reverse();
  return self(array);
}

MSRPValueRef slice(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 2, error)) return undefined();
  size_t count = array.count();
  int64_t begin = 0;
  auto end = static_cast<int64_t>(count);
  if (!a.empty()) {
    double first = integerArgument(a[0], error);
    if (MSRPHasError(error)) return undefined();
    begin = relativePosition(first, 0, count);
  }
  if (a.size() == 2) {
    double second = integerArgument(a[1], error);
    if (MSRPHasError(error)) return undefined();
    // Clamped from begin upwards, so the length cannot be negative: with 5 elements, begin 3 and
    // end 1 give end 3 and an empty part.
    end = relativePosition(second, begin, count);
  }
  MSRPRef<MSRPArrayValue> part = array.subarrayWithRange(begin, end - begin, error);
  if (!part) return undefined();
  return part;
}

MSRPValueRef sort(MSRPArrayValue& array, const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 1, error)) return undefined();
  // Returns before the argument is looked at, so a wrong comparator goes unnoticed on an array
  // with fewer than two elements.
  if (array.count() <= 1) return self(array);
  MSRPRef<MSRPFunctionValue> function;
  if (!a.empty()) {
    function = MSRPValueAs<MSRPFunctionValue>(a[0]);
    if (!function) {
      MSRPSetError(error, MSRPErrorArgumentKind);
      return self(array);
    }
  }
  MSRPValueRef receiver = self(array);  // held while the comparator runs
  // The function is null when no comparator was given. If sorting fails, the array is still
  // returned, together with the error.
  array.sortUsingFunctionValue(function, scope, error);
  return receiver;
}

MSRPValueRef splice(MSRPArrayValue& array, const MSRPValueList& a, const Scope&, ns::Error& error) {
  // Without arguments nothing is removed, whereas a start alone removes everything from there to
  // the end.
  if (a.empty()) return MSRPMake<MSRPArrayValue>();
  size_t count = array.count();
  double first = integerArgument(a[0], error);
  if (MSRPHasError(error)) return undefined();
  int64_t start = relativePosition(first, 0, count);
  auto deleteCount = static_cast<int64_t>(count) - start;
  if (a.size() >= 2) {
    double second = integerArgument(a[1], error);
    if (MSRPHasError(error)) return undefined();
    // With 5 elements, a start of -2 and a count of 9, start is 3 and 2 elements are left, so 2
    // are removed. A negative count becomes 0.
    deleteCount = MSRPClampToInt64(second, 0, deleteCount);
  }
  // The minimum keeps the iterator within the list when just a start was given; the inserted list
  // is then empty.
  MSRPValueList inserted(a.begin() + std::min<size_t>(2, a.size()), a.end());
  MSRPValueList removed = array.spliceFrom(start, deleteCount, inserted, error);
  if (MSRPHasError(error)) return undefined();
  return MSRPMake<MSRPArrayValue>(std::move(removed));
}

}  // namespace

MSRPArrayCommandEvaluator& MSRPArrayCommandEvaluator::sharedInstance() {
  // Created on the first call and shared from then on. The language makes this initialization
  // happen once even with several threads.
  static MSRPArrayCommandEvaluator evaluator;
  return evaluator;
}

// The entries are plain function pointers and hold no state. A new method needs a function with
// the Handler signature, unused parameters included, and an entry here.
MSRPArrayCommandEvaluator::MSRPArrayCommandEvaluator()
    : handlers_{{u"concat", concat},   {u"every", every},       {u"filter", filter},
                {u"forEach", forEach}, {u"hasOwnProperty", hasOwnProperty},
                {u"indexOf", indexOf}, {u"join", join},         {u"lastIndexOf", lastIndexOf},
                {u"map", map},         {u"pop", pop},           {u"push", push},
                {u"reduce", reduce},   {u"reduceRight", reduceRight},
                {u"reverse", reverse}, {u"shift", shift},       {u"slice", slice},
                {u"some", some},       {u"sort", sort},         {u"splice", splice},
                {u"toString", toString}, {u"unshift", unshift}} {}

MSRPValueRef MSRPArrayCommandEvaluator::evaluateCommand(const std::u16string& name,
                                                        const MSRPRef<MSRPArrayValue>& array,
                                                        const MSRPValueList& arguments, const Scope& scope,
                                                        ns::Error& error) const {
  // Dereferences the array handle, so it must not be null.
  return msrp::callMethod(handlers_, name, *array, arguments, scope, error);
}
