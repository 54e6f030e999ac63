// The values of event-editing programs. Every value a program computes,
// stores or passes is an MSRPRuntimeValue held by a counted reference
// (MSRPRef.h); the subclasses are the undefined and null values, booleans,
// numbers, strings (UTF-16, as the platform counts), arrays, maps,
// functions, statements (unevaluated code) and control values (break,
// continue, return). Identity matters: the shared undefined, null, true,
// false, break and continue instances are compared by pointer.
//
// Each value converts to a string, a number and a boolean as its class
// says; the base refuses all three (errors 5, 4 and 3, MSRPError.h). Only
// one thread at a time uses a value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPHeap.h"
#include "Libraries/Measurement/EventEditing/MSRPLiveValueCount.h"
#include "Libraries/Measurement/EventEditing/MSRPRef.h"
#include "Platform/Foundation/Error.h"

class MSRPRuntimeValue;
class MSRPScope;

// The class of a value, kept in the value so that the evaluator's steps
// tell kinds apart without a dynamic_cast; a subclass has its base's kind.
enum class MSRPValueKind : uint8_t {
  Other,
  Undefined,
  Null,
  Boolean,
  Number,
  String,
  Array,
  Map,
  Function,
  Statement,
  Control,
};

// The kind of the class T itself, for the classes that have one.
template <class T>
struct MSRPKindOf {
  static constexpr bool known = false;
};
#define MSRP_VALUE_KIND(Class, Kind)                          \
  class Class;                                                \
  template <>                                                 \
  struct MSRPKindOf<Class> {                                  \
    static constexpr bool known = true;                       \
    static constexpr MSRPValueKind kind = MSRPValueKind::Kind; \
  }
MSRP_VALUE_KIND(MSRPUndefinedValue, Undefined);
MSRP_VALUE_KIND(MSRPNullValue, Null);
MSRP_VALUE_KIND(MSRPBooleanValue, Boolean);
MSRP_VALUE_KIND(MSRPNumberValue, Number);
MSRP_VALUE_KIND(MSRPStringValue, String);
MSRP_VALUE_KIND(MSRPArrayValue, Array);
MSRP_VALUE_KIND(MSRPMapValue, Map);
MSRP_VALUE_KIND(MSRPFunctionValue, Function);
MSRP_VALUE_KIND(MSRPStatementValue, Statement);
MSRP_VALUE_KIND(MSRPControlValue, Control);
#undef MSRP_VALUE_KIND

using MSRPValueRef = MSRPRef<MSRPRuntimeValue>;
// Argument lists, statement lists and array elements; never null entries.
using MSRPValueList = std::vector<MSRPValueRef>;

class MSRPRuntimeValue {
 public:
  virtual ~MSRPRuntimeValue();
  MSRPRuntimeValue(const MSRPRuntimeValue&) = delete;
  MSRPRuntimeValue& operator=(const MSRPRuntimeValue&) = delete;

  // Error 5 and "".
  virtual std::u16string stringValueOrError(ns::Error& error) const;
  // Error 4 and NaN.
  virtual double doubleValueOrError(ns::Error& error) const;
  // Error 3 and NO.
  virtual bool booleanValueOrError(ns::Error& error) const;

  // Calls the method `name` with argument values or statements in `scope`.
  // The base knows only "toString" (a new string of the string conversion;
  // the arguments are ignored); any other name is error 17 and undefined.
  virtual MSRPValueRef applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                                     const std::shared_ptr<MSRPScope>& scope, ns::Error& error);

  // The base compares identity. Values that hold values compare what they
  // hold, one nesting level each (MSRPNestingGuard.h), so two maps holding
  // themselves end in error 19 and NO rather than overflowing the stack.
  virtual bool isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error& error) const;

  // The value as an object that can hold others (MSRPHeap.h), else null.
  virtual const MSRPHeapObject* heapObject() const { return nullptr; }

  // Values alive in the process now, exactly, so tests can see that memory
  // returns (MSRPLiveValueCount.h).
  static long liveCount() { return MSRPLiveValueCount::count(); }

  MSRPValueKind kind() const { return kind_; }

  // The reference count (MSRPRef.h).
  void retainReference() const {
    if (!shared_) ++references_;
  }
  void releaseReference() const {
    if (!shared_ && --references_ == 0) delete this;
  }
  long referenceCount() const { return ownerCountForCollection(); }
  // Marks a value made once for every engine and thread: never counted,
  // never freed. Answers the value.
  static MSRPValueRef markShared(MSRPValueRef value) {
    value->shared_ = true;
    return value;
  }
  // For the heap's collections (MSRPHeap.h), in values that are heap
  // objects: the count, and a reference that keeps the value alive.
  long ownerCountForCollection() const { return shared_ ? kSharedCount : static_cast<long>(references_); }
  std::shared_ptr<const void> keepAliveForCollection() const;

 protected:
  explicit MSRPRuntimeValue(MSRPValueKind kind = MSRPValueKind::Other) : kind_(kind) {
    MSRPLiveValueCount::made();
  }

 private:
  static constexpr long kSharedCount = 1L << 30;
  mutable uint32_t references_ = 0;
  MSRPValueKind kind_;
  bool shared_ = false;
};

// The value as a T (class or subclass), or null.
template <class T>
MSRPRef<T> MSRPValueAs(const MSRPValueRef& value) {
  if constexpr (MSRPKindOf<T>::known) {
    return value && value->kind() == MSRPKindOf<T>::kind ? MSRPStaticCast<T>(value) : nullptr;
  } else {
    return MSRPDynamicCast<T>(value);
  }
}
template <class T>
bool MSRPValueIs(const MSRPRuntimeValue& value) {
  if constexpr (MSRPKindOf<T>::known) {
    return value.kind() == MSRPKindOf<T>::kind;
  } else {
    return dynamic_cast<const T*>(&value) != nullptr;
  }
}
// The value as a T when it is one, else null; no reference is taken.
template <class T>
const T* MSRPValueCast(const MSRPRuntimeValue& value) {
  return MSRPValueIs<T>(value) ? static_cast<const T*>(&value) : nullptr;
}

// A held value for a collection's walk (MSRPHeap.h).
inline void MSRPVisitValue(MSRPReferenceVisitor& visitor, const MSRPValueRef& value) {
  if (value) visitor.visit(value->heapObject());
}
// Drops a reference to a value without recursing (MSRPReleaseLater).
void MSRPReleaseLastValueLater(MSRPValueRef value);
// Whether a value of the kind never holds other values: freeing it ends
// no chain, so it needs no releasing loop.
inline bool MSRPHoldsNoValues(MSRPValueKind kind) {
  switch (kind) {
    case MSRPValueKind::Undefined:
    case MSRPValueKind::Null:
    case MSRPValueKind::Boolean:
    case MSRPValueKind::Number:
    case MSRPValueKind::String:
      return true;
    default:
      return false;
  }
}
template <class T>
inline void MSRPReleaseLater(MSRPRef<T> value) {
  if (!value || value.use_count() > 1 || MSRPHoldsNoValues(value->kind())) return;
  MSRPReleaseLastValueLater(std::move(value));
}
// Releases every value of the list without recursing (MSRPReleaseLater).
void MSRPReleaseValuesLater(MSRPValueList& values);
