/*
 * Computes on operands that were evaluated before the call. Most of the functions convert their
 * operands to doubles through arithmetic, which stops at the first failure; add alone can also
 * join texts, and the identities pass an operand on without converting it.
 */
#include "Libraries/Measurement/EventEditing/MSRPMathCommandEvaluator.h"

#include <cmath>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::number;
using msrp::undefined;

// Converts left before right, so if both would fail, the left one's error is reported and the
// right one is never converted. `operation` sees only converted values.
template <class Operation>
MSRPValueRef arithmetic(const MSRPValueList& a, ns::Error& error, Operation operation) {
  if (!MSRPCheckArgumentCount(a, 2, error)) return undefined();
  double x = a[0]->doubleValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  double y = a[1]->doubleValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  return number(operation(x, y));
}

// Two numbers are added straight away, with no conversion that could fail. Otherwise one string or
// object is enough to turn both operands into texts: "a" and a map join to "a[object Object]", for
// which 1 + 15 = 16 units are checked before the join.
MSRPValueRef add(const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 2, error)) return undefined();
  const auto* x = MSRPValueCast<MSRPNumberValue>(*a[0]);
  const auto* y = MSRPValueCast<MSRPNumberValue>(*a[1]);
  if (x != nullptr && y != nullptr) return number(x->value() + y->value());
  if (!MSRPIsStringOrObjectValue(*a[0]) && !MSRPIsStringOrObjectValue(*a[1])) {
    return arithmetic(a, error, [](double x, double y) { return x + y; });
  }
  std::u16string first = a[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  std::u16string second = a[1]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  // Checked before joining: a text added to itself doubles each time.
  if (!MSRPAllowString(first.size() + second.size(), error)) return undefined();
  first += second;
  return MSRPMake<MSRPStringValue>(std::move(first));
}

MSRPValueRef subtract(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return arithmetic(a, error, [](double x, double y) { return x - y; });
}
MSRPValueRef multiply(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return arithmetic(a, error, [](double x, double y) { return x * y; });
}
// A zero divisor raises no error: the floating-point result, an infinity or NaN, is the value.
MSRPValueRef divide(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return arithmetic(a, error, [](double x, double y) { return x / y; });
}
// The result takes the sign of the dividend: -7 and 3 give -1, not 2. A zero divisor gives NaN.
MSRPValueRef remainder(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return arithmetic(a, error, [](double x, double y) { return std::fmod(x, y); });
}
MSRPValueRef negate(const MSRPValueList& a, const Scope&, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  // Changing the sign is not the same as subtracting from zero: -x turns 0 into -0, while 0 - x
  // would give 0.
  double x = a[0]->doubleValueOrError(error);
  return MSRPHasError(error) ? undefined() : number(-x);
}
MSRPValueRef same(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return MSRPCheckArgumentCount(a, 1, error) ? a[0] : undefined();
}
// The second operand is dropped, but as the style is Eager it has been evaluated by now, with
// whatever effects that has.
MSRPValueRef first(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return MSRPCheckArgumentCount(a, 2, error) ? a[0] : undefined();
}

}  // namespace

MSRPMathCommandEvaluator::MSRPMathCommandEvaluator()
    : MSRPTableCommandEvaluator(Style::Eager, {{u"0", add},
                                               {u"37", subtract},
                                               {u"26", multiply},
                                               {u"10", divide},
                                               {u"25", remainder},
                                               {u"27", negate},
                                               {u"34", same},
                                               {u"35", same},
                                               {u"32", first},
                                               {u"33", first}}) {
  // The key is the only link between a fast form and its function in the table above, so a key
  // changed there has to be changed here as well.
  setFastForm(u"0", MSRPFastForm::Add);
  setFastForm(u"37", MSRPFastForm::Subtract);
  setFastForm(u"26", MSRPFastForm::Multiply);
}
