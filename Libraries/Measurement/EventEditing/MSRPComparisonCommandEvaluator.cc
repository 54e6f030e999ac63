/*
 * Carries out the eight comparison codes on two evaluated values, each handler passing the work to
 * one of three shared routines and turning the outcome into a shared boolean. The handlers read
 * a[0] and a[1] unchecked, so both ways in must ensure two arguments first: evaluateCommand checks
 * by itself, and resolveCommand sets the count that the registrar checks. The four orderings also
 * have fast forms, which must give the same answers as their handlers.
 */
#include "Libraries/Measurement/EventEditing/MSRPComparisonCommandEvaluator.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::boolean;
using msrp::undefined;

// The error is taken by reference and read after the comparison has run, so a failed comparison
// gives undefined, even where the negation would have made it true.
MSRPValueRef answer(bool value, const ns::Error& error) { return MSRPHasError(error) ? undefined() : boolean(value); }

MSRPValueRef looseEqual(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(MSRPLooseEquals(*a[0], *a[1], error), error);
}
MSRPValueRef looseNotEqual(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(!MSRPLooseEquals(*a[0], *a[1], error), error);
}
MSRPValueRef strictEqual(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(MSRPStrictEquals(*a[0], *a[1], error), error);
}
MSRPValueRef strictNotEqual(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(!MSRPStrictEquals(*a[0], *a[1], error), error);
}
// Only -1 counts as less; any other result gives false.
MSRPValueRef less(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(MSRPCompareValues(*a[0], *a[1], error) == -1, error);
}
MSRPValueRef lessOrEqual(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(MSRPCompareValues(*a[0], *a[1], error) <= 0, error);
}
// The operands are swapped: 5 > 3 asks whether 3 compares as less than 5. They were already
// evaluated left to right, so the order of evaluation stays the same.
MSRPValueRef greater(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(MSRPCompareValues(*a[1], *a[0], error) == -1, error);
}
MSRPValueRef greaterOrEqual(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return answer(MSRPCompareValues(*a[1], *a[0], error) <= 0, error);
}

}  // namespace

MSRPComparisonCommandEvaluator::MSRPComparisonCommandEvaluator()
    : MSRPTableCommandEvaluator(Style::Eager, {{u"12", looseEqual},
                                               {u"29", looseNotEqual},
                                               {u"20", strictEqual},
                                               {u"21", strictNotEqual},
                                               {u"23", less},
                                               {u"24", lessOrEqual},
                                               {u"18", greater},
                                               {u"19", greaterOrEqual}}) {
  setFastForm(u"23", MSRPFastForm::Less);
  setFastForm(u"24", MSRPFastForm::LessOrEqual);
  setFastForm(u"18", MSRPFastForm::Greater);
  setFastForm(u"19", MSRPFastForm::GreaterOrEqual);
}

MSRPValueRef MSRPComparisonCommandEvaluator::evaluateCommand(const std::u16string& command,
                                                             const MSRPValueList& arguments, const Scope& scope,
                                                             ns::Error& error) {
  if (!MSRPCheckArgumentCount(arguments, 2, error)) return undefined();
  return MSRPTableCommandEvaluator::evaluateCommand(command, arguments, scope, error);
}

MSRPResolvedCommand MSRPComparisonCommandEvaluator::resolveCommand(const std::u16string& command) {
  MSRPResolvedCommand resolved = MSRPTableCommandEvaluator::resolveCommand(command);
  // Without a handler the registrar calls evaluateCommand, which checks the count itself.
  if (resolved.handler != nullptr) resolved.requiredArgumentCount = 2;
  return resolved;
}
