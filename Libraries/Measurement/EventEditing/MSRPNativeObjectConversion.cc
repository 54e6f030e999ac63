// The native-object half of MSRPRuntimeEntityConverter.
#include <algorithm>
#include <cmath>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPBooleanValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPHeap.h"
#include "Libraries/Measurement/EventEditing/MSRPLiveValueCount.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPNullValue.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPTextConversion.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

namespace {

// Whether a conversion to native objects is under way on this thread (its
// objects were counted at its start).
thread_local bool tConverting = false;

// Counts the objects converting `value` builds into `count`; NO once the
// count passes `limit` or nesting fails (its error set).
bool countObjects(const MSRPRuntimeValue& value, size_t limit, size_t& count, ns::Error& error) {
  if (++count > limit) return false;
  const auto* map = MSRPValueCast<MSRPMapValue>(value);
  const auto* array = MSRPValueCast<MSRPArrayValue>(value);
  if (map == nullptr && array == nullptr) return true;
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return false;
  if (map != nullptr) {
    for (const std::u16string& name : map->allPropertyNames()) {
      if (!countObjects(*map->valueForProperty(name), limit, count, error)) return false;
    }
    return true;
  }
  for (const MSRPValueRef& element : array->positions()) {
    if (!countObjects(*element, limit, count, error)) return false;
  }
  return true;
}

// Held by each entry to the conversion to native objects: the outermost
// counts what the whole conversion builds and checks it before building:
// each object takes a block of the live bytes while it is built and is
// charged as a value made to the run's work (none outside a run, where
// the same bounds hold as for a run of its own). Past either it fails
// (allowed() NO, the error set, error 20).
class ConversionAllowance {
 public:
  ConversionAllowance(const MSRPRuntimeValue& value, ns::Error& error) : outermost_(!tConverting) {
    if (!outermost_) return;
    MSRPRunBudget* budget = MSRPRunBudget::current();
    uint64_t work = budget != nullptr ? budget->workLeft() : MSRPWorkLimit;
    MSRPHeap* heap = MSRPHeap::current();
    auto limitFor = [&](size_t live) -> size_t {
      live = std::min(live, MSRPLiveByteCap);
      return std::min<uint64_t>(work / MSRPWorkPerValue, (MSRPLiveByteCap - live) / MSRPValueBytes);
    };
    size_t count = 0;
    bool counted;
    if (heap == nullptr) {
      counted = countObjects(value, limitFor(0), count, error);
    } else {
      // The exact live bytes take a lock and a walk of the threads. The
      // most the rough count allows for gives a limit no larger, so what
      // counts within it counts the same within the exact one, and a walk
      // that fails its nesting there fails it there too; only a count past
      // it is made again within the exact limit.
      const MSRPLiveSize& live = *heap->liveSize();
      long most = std::max(MSRPLiveValueCount::estimate().most(), 0L);
      size_t roughLimit = limitFor(live.heldBytes() + static_cast<size_t>(most) * MSRPValueBytes);
      counted = countObjects(value, roughLimit, count, error);
      if (!counted && count > roughLimit) {
        count = 0;
        counted = countObjects(value, limitFor(live.bytes()), count, error);
      }
    }
    if (!counted) {
      if (!MSRPHasError(error)) MSRPSetError(error, MSRPErrorSizeLimit);
      allowed_ = false;
      return;
    }
    if (budget != nullptr) budget->chargeWork(count * MSRPWorkPerValue, error);
    tConverting = true;
  }
  ~ConversionAllowance() {
    if (outermost_ && allowed_) tConverting = false;
  }
  ConversionAllowance(const ConversionAllowance&) = delete;
  ConversionAllowance& operator=(const ConversionAllowance&) = delete;
  bool allowed() const { return allowed_; }

 private:
  bool outermost_;
  bool allowed_ = true;
};

}  // namespace

MSRPValueRef MSRPRuntimeEntityConverter::runtimeValueFromNSObject(const ns::Value* object, ns::Error& error) {
  if (object == nullptr || object->isNull()) return MSRPNullValue::sharedInstance();
  if (const std::string* text = object->asString()) return MSRPMake<MSRPStringValue>(MSRPToUtf16(*text));
  if (object->isBool()) return MSRPBooleanValue::booleanValueWithBool(object->boolValue());
  if (object->isNumber()) return MSRPMake<MSRPNumberValue>(object->doubleValue());
  if (!object->isDictionary() && !object->isArray()) {
    MSRPSetError(error, MSRPErrorNativeObject);
    return MSRPUndefinedValue::sharedInstance();
  }
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return MSRPUndefinedValue::sharedInstance();
  if (const ns::Dictionary* dictionary = object->asDictionary()) {
    auto map = MSRPMake<MSRPMapValue>();
    for (const auto& [key, value] : *dictionary) {
      MSRPValueRef converted = runtimeValueFromNSObject(&value, error);
      if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
      map->setValue(std::move(converted), MSRPToUtf16(key));
    }
    return map;
  }
  MSRPValueList elements;
  for (const ns::Value& element : *object->asArray()) {
    elements.push_back(runtimeValueFromNSObject(&element, error));
    if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  }
  return MSRPMake<MSRPArrayValue>(std::move(elements));
}

std::optional<ns::Value> MSRPRuntimeEntityConverter::objectFromRuntimeValue(const MSRPRuntimeValue& value,
                                                                            ns::Error& error) {
  ConversionAllowance allowance(value, error);
  if (!allowance.allowed()) return ns::Value("");
  if (&value == MSRPNullValue::sharedInstance().get()) return std::nullopt;
  if (&value == MSRPUndefinedValue::sharedInstance().get()) return ns::Value("");
  if (const auto* map = MSRPValueCast<MSRPMapValue>(value)) return ns::Value(dictionaryFromMapValue(*map, error));
  if (const auto* array = MSRPValueCast<MSRPArrayValue>(value)) {
    ns::Array elements;
    MSRPNestingGuard nesting(error);
    if (!nesting.entered()) return ns::Value(std::move(elements));
    for (const MSRPValueRef& element : array->allElements()) {
      std::optional<ns::Value> converted = objectFromRuntimeValue(*element, error);
      if (MSRPHasError(error)) break;
      elements.push_back(converted ? std::move(*converted) : ns::Value(ns::Null{}));
    }
    return ns::Value(std::move(elements));
  }
  double number = value.doubleValueOrError(error);
  if (!std::isnan(number)) return ns::Value(number);
  return ns::Value(MSRPToUtf8(value.stringValueOrError(error)));
}

ns::Dictionary MSRPRuntimeEntityConverter::dictionaryFromMapValue(const MSRPMapValue& map, ns::Error& error) {
  ns::Dictionary dictionary;
  ConversionAllowance allowance(map, error);
  if (!allowance.allowed()) return dictionary;
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return dictionary;
  for (const std::u16string& name : map.allPropertyNames()) {
    MSRPValueRef property = map.valueForProperty(name);
    std::optional<ns::Value> converted = objectFromRuntimeValue(*property, error);
    if (MSRPHasError(error)) break;
    if (converted) dictionary.set(MSRPToUtf8(name), std::move(*converted));
  }
  return dictionary;
}
