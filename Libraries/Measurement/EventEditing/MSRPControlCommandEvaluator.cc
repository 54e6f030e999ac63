/*
 * Carries out the codes that steer a program: method calls, blocks, conditions, switches,
 * sequences and the making of functions. Its handlers get unevaluated statements and decide
 * themselves which ones to run, in what order and in which scope. Break, continue and return do
 * not jump; they give control values, which travel outwards as ordinary results until some
 * construct, such as the switch here, acts on them. An error set by a nested step must be tested
 * before its result is used, and the handlers that test it answer undefined.
 */
#include "Libraries/Measurement/EventEditing/MSRPControlCommandEvaluator.h"

#include "Libraries/Measurement/EventEditing/MSRPArrayStandIn.h"
#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::evaluate;
using msrp::evaluateArray;
using msrp::undefined;

// An array's elements as a statement list; a copy, since the statements
// may change the array they run from.
MSRPValueRef runElements(const MSRPArrayValue& array, const Scope& scope, ns::Error& error) {
  MSRPBorrowedList statements;
  if (!array.copyElements(statements.list(), error)) return undefined();
  return MSRPEvaluator::executeStatements(statements.list(), scope, error);
}

// A method call whose arguments are an array literal: the elements come
// from a stand-in, the array never made (MSRPArrayStandIn.h).
MSRPValueRef callWithLiteralArguments(const MSRPValueList& a, const MSRPStatementValue& literal, const Scope& scope,
                                      ns::Error& error) {
  // Only the receiver and the name are evaluated here; the literal's elements follow in the next
  // step, which keeps the left-to-right order of the general path in methodCall.
  MSRPArgumentValues values(std::span<const MSRPValueRef>(a.data(), 2), scope, error);
  if (MSRPHasError(error)) return undefined();
  MSRPArrayStandIn arguments(literal, scope, error);
  if (MSRPHasError(error)) return undefined();
  // The name's kind is tested after the arguments have run, as in methodCall, so their effects and
  // errors come first on both paths.
  const auto* name = MSRPValueCast<MSRPStringValue>(*values.list()[1]);
  if (name == nullptr) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  // The copy of the array's elements the call would take.
  if (!MSRPChargeWork(arguments.elements().size() * MSRPWorkPerPosition, error)) return undefined();
  MSRPValueRef result = values.list()[0]->applyWithName(name->value(), arguments.elements(), scope, error);
  return MSRPHasError(error) ? undefined() : result;
}

MSRPValueRef methodCall(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 3, error)) return undefined();
  // The third argument is inspected, not evaluated, so nothing has run yet when the path is
  // chosen.
  if (const MSRPStatementValue* literal = MSRPArrayStandIn::statementFor(*a[2])) {
    return callWithLiteralArguments(a, *literal, scope, error);
  }
  MSRPArgumentValues values(a, scope, error);
  if (MSRPHasError(error)) return undefined();
  const MSRPValueList& v = values.list();
  const auto* name = MSRPValueCast<MSRPStringValue>(*v[1]);
  const auto* arguments = MSRPValueCast<MSRPArrayValue>(*v[2]);
  if (name == nullptr || arguments == nullptr) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  MSRPBorrowedList elements;
  if (!arguments->copyElements(elements.list(), error)) return undefined();
  MSRPValueRef result = v[0]->applyWithName(name->value(), elements.list(), scope, error);
  return MSRPHasError(error) ? undefined() : result;
}

MSRPValueRef block(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  // The statements get a new child scope, unlike those of statementArray and of a conditional's
  // branch, which run in the scope they are given.
  return MSRPEvaluator::executeStatements(a, scope->createChildScope(), error);
}

MSRPValueRef statementArray(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 1, error)) return undefined();
  MSRPRef<MSRPArrayValue> body = evaluateArray(a[0], scope, error);
  if (!body) return undefined();
  return runElements(*body, scope, error);
}

MSRPValueRef conditional(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckMinimumArgumentCount(a, 1, error) || !MSRPCheckMaximumArgumentCount(a, 3, error)) return undefined();
  bool truth = msrp::evaluateCondition(a[0], scope, error);
  if (MSRPHasError(error)) return undefined();
  // The position of the branch: with a condition and one branch, a false condition chooses 2,
  // which is past the end of two arguments and gives undefined. A condition standing alone is
  // still evaluated for its effects and errors.
  size_t chosen = truth ? 1 : 2;
  if (chosen >= a.size()) return undefined();
  if (const MSRPStatementValue* list = MSRPArrayStandIn::statementFor(*a[chosen])) {
    // A branch written as a list runs its statements from a stand-in of
    // the list (MSRPArrayStandIn.h): nothing else sees the list, so its
    // statements run in place, the copy's work charged all the same.
    MSRPArrayStandIn statements(*list, scope, error);
    if (MSRPHasError(error)) return undefined();
    if (!MSRPChargeWork(statements.elements().size() * MSRPWorkPerPosition, error)) return undefined();
    return MSRPEvaluator::executeStatements(statements.elements(), scope, error);
  }
  MSRPValueRef branch = evaluate(a[chosen], scope, error);
  if (MSRPHasError(error)) return undefined();
  // A branch that evaluates to an array has its elements run as statements; any other value is
  // itself the result.
  if (auto array = MSRPValueAs<MSRPArrayValue>(branch)) return runElements(*array, scope, error);
  return branch;
}

MSRPValueRef choice(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 3, error)) return undefined();
  bool truth = msrp::evaluateCondition(a[0], scope, error);
  if (MSRPHasError(error)) return undefined();
  // Unlike in conditional, an array chosen here is returned as a value and its elements are not
  // run. The other alternative is never evaluated.
  MSRPValueRef chosen = evaluate(a[truth ? 1 : 2], scope, error);
  return MSRPHasError(error) ? undefined() : chosen;
}

// A switch body's result: null to go on, else what the switch gives.
MSRPValueRef switchEnding(const MSRPValueRef& result, const ns::Error& error) {
  // undefined() is a value and not null, so here it ends the switch, while nullptr lets the next
  // body run.
  if (MSRPHasError(error)) return undefined();
  if (!MSRPValueIs<MSRPControlValue>(*result)) return nullptr;
  // The break is used up by this switch, recognised by being the shared break value; continue and
  // return are handed on as the switch's result.
  return result == MSRPControlValue::breakValue() ? undefined() : result;
}

MSRPValueRef switchCommand(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 3, error)) return undefined();
  MSRPValueList values = MSRPEvaluateArguments(a, scope, error);
  if (MSRPHasError(error)) return undefined();
  auto labelArray = MSRPValueAs<MSRPArrayValue>(values[1]);
  auto bodyArray = MSRPValueAs<MSRPArrayValue>(values[2]);
  if (!labelArray || !bodyArray) {
    MSRPSetError(error, MSRPErrorArgumentCount);
    return undefined();
  }
  // Copies: the labels and bodies may change the arrays.
  MSRPValueList labels = labelArray->allElements(error);
  MSRPValueList bodies = bodyArray->allElements(error);
  if (MSRPHasError(error)) return undefined();
  // Once a label matches, this stays set and later labels are no longer evaluated, so bodies fall
  // through until one ends the switch. With labels 1, 2, 3 and the value 2, the first body is
  // skipped and the second and third run.
  bool matched = false;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (!matched) {
      MSRPValueRef label = evaluate(labels[i], scope, error);
      if (MSRPHasError(error)) return undefined();
      matched = MSRPStrictEquals(*label, *values[0], error);
      if (MSRPHasError(error)) return undefined();
      if (!matched) continue;
    }
    // A matching label without a body ends the switch.
    if (i >= bodies.size()) return undefined();
    if (MSRPValueRef ending = switchEnding(evaluate(bodies[i], scope, error), error)) return ending;
  }
  // One body more than labels is the default: it runs when nothing matched or when the bodies fell
  // through to the end. With three labels it is the fourth body.
  if (bodies.size() == labels.size() + 1) {
    if (MSRPValueRef ending = switchEnding(evaluate(bodies.back(), scope, error), error)) return ending;
  }
  return undefined();
}

MSRPValueRef breakCommand(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return MSRPCheckArgumentCount(a, 0, error) ? MSRPControlValue::breakValue() : undefined();
}

MSRPValueRef continueCommand(const MSRPValueList& a, const Scope&, ns::Error& error) {
  return MSRPCheckArgumentCount(a, 0, error) ? MSRPControlValue::continueValue() : undefined();
}

MSRPValueRef returnCommand(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckMaximumArgumentCount(a, 1, error)) return undefined();
  MSRPValueRef data = undefined();
  if (!a.empty()) {
    data = evaluate(a[0], scope, error);
    if (MSRPHasError(error)) return undefined();
  }
  return MSRPControlValue::returnValueWithData(data);
}

MSRPValueRef sequence(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckMinimumArgumentCount(a, 1, error)) return undefined();
  // Null only until the first round; the minimum count of 1 ensures that a value is returned.
  MSRPValueRef last;
  for (const MSRPValueRef& statement : a) {
    last = evaluate(statement, scope, error);
    if (MSRPHasError(error)) return undefined();
    // A control value is an error here, so a break or return cannot leave from inside a sequence.
    if (MSRPValueIs<MSRPControlValue>(*last)) {
      MSRPSetError(error, MSRPErrorArgumentKind);
      return undefined();
    }
  }
  return last;
}

MSRPRef<MSRPFunctionValue> makeFunction(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckMinimumArgumentCount(a, 2, error)) return nullptr;
  // The name is the string of the argument itself, which is not evaluated; the parameter list is.
  std::u16string name = a[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return nullptr;
  MSRPRef<MSRPArrayValue> parameterArray = evaluateArray(a[1], scope, error);
  if (!parameterArray) return nullptr;
  std::vector<std::u16string> parameters;
  MSRPValueList parameterValues = parameterArray->allElements(error);
  if (MSRPHasError(error)) return nullptr;
  for (const MSRPValueRef& parameter : parameterValues) {
    parameters.push_back(parameter->stringValueOrError(error));
    if (MSRPHasError(error)) return nullptr;
  }
  // The statements from the third argument on are stored unrun, together with the scope the
  // function is made in. Exactly two arguments make an empty body.
  return MSRPMake<MSRPFunctionValue>(std::move(name), std::move(parameters),
                                             MSRPValueList(a.begin() + 2, a.end()), scope);
}

MSRPValueRef functionExpression(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  MSRPRef<MSRPFunctionValue> function = makeFunction(a, scope, error);
  if (!function) return undefined();
  return function;
}

MSRPValueRef functionDeclaration(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  MSRPRef<MSRPFunctionValue> function = makeFunction(a, scope, error);
  if (!function) return undefined();
  // The name was moved into the function, so it is read back from there. Only the declaration
  // stores the function in the scope; the expression just returns it.
  scope->setValue(function, function->functionName());
  return function;
}

}  // namespace

// The lazy style is required: eager evaluation would run both branches of a conditional before its
// handler chose one.
MSRPControlCommandEvaluator::MSRPControlCommandEvaluator()
    : MSRPTableCommandEvaluator(Style::Lazy, {{u"2", methodCall},
                                              {u"46", MSRPArrayOfArguments},
                                              {u"53", block},
                                              {u"5", statementArray},
                                              {u"9", statementArray},
                                              {u"22", conditional},
                                              {u"39", choice},
                                              {u"38", switchCommand},
                                              {u"4", breakCommand},
                                              {u"6", continueCommand},
                                              {u"36", returnCommand},
                                              {u"13", sequence},
                                              {u"51", functionExpression},
                                              {u"50", functionDeclaration}}) {}
