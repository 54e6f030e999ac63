/*
 * Runs loops whose parts arrive as unevaluated statements, so that a condition, step or body can
 * run again on each pass. The loops share runBody: null from it means go on, anything else is what
 * the loop returns at once. generalLoop and copyingLoop are driven by a condition, while the
 * for-in and for-of functions go through eachLoop, which collects its whole sequence before the
 * first pass. A failure travels in `error`; the undefined returned with it only stops the work.
 */
#include "Libraries/Measurement/EventEditing/MSRPLoopCommandEvaluator.h"

#include <optional>
#include <string>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"
#include "Libraries/Measurement/EventEditing/MSRPMapValue.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::evaluate;
using msrp::evaluateArray;
using msrp::evaluateCondition;
using msrp::undefined;

// One run of a loop's body (a copy of its elements, which the body may
// change): null to go on, else what the loop gives (undefined after an
// error or a break, a return as it is).
MSRPValueRef runBody(const MSRPArrayValue& body, const Scope& scope, ns::Error& error) {
  MSRPBorrowedList statements;
  const MSRPValueList* run = &statements.list();
  if (body.referenceCount() == 1) {
    // Only the loop holds the body (a list made for it), so no step can
    // change it: it runs in place, the copy's work charged all the same.
    // A hole runs as a literal, as the undefined of a copy would.
    if (!MSRPChargeWork(body.count() * MSRPWorkPerPosition, error)) return undefined();
    // No copy is made here, so the array must outlive the run; the reference the calling loop
    // holds sees to that.
    run = &body.positions();
  } else if (!body.copyElements(statements.list(), error)) {
    // Undefined and not null: null would send the loop on to its next pass in spite of the
    // failure.
    return undefined();
  }
  MSRPValueRef result = MSRPEvaluator::executeStatements(*run, scope, error);
  if (MSRPHasError(error)) return undefined();
  // What a plain statement gives is dropped, and the loop goes on.
  if (result->kind() != MSRPValueKind::Control) return nullptr;
  // The break is used up here: the loop gives undefined in its place, so a loop around this one
  // does not end with it.
  if (result == MSRPControlValue::breakValue()) return undefined();
  auto control = MSRPValueAs<MSRPControlValue>(result);
  if (control && control->isReturn()) return result;
  // Any other control value, such as continue, has cut this pass short and ends nothing more.
  return nullptr;
}

// Takes the condition, the step, a flag and the body. Flag and body are evaluated once, up front;
// condition and step stay statements and are evaluated on each pass. A true flag runs the body
// once before the first test, and no step follows that run: with a condition that is false from
// the start, the body runs once and the step not at all.
MSRPValueRef generalLoop(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 4, error)) return undefined();
  const MSRPValueRef& condition = a[0];
  const MSRPValueRef& step = a[1];
  MSRPValueRef runFirst = evaluate(a[2], scope, error);
  if (MSRPHasError(error)) return undefined();
  bool first = runFirst->booleanValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  MSRPRef<MSRPArrayValue> body = evaluateArray(a[3], scope, error);
  if (!body) return undefined();
  if (first) {
    if (MSRPValueRef ending = runBody(*body, scope, error)) return ending;
  }
  while (evaluateCondition(condition, scope, error)) {
    if (MSRPValueRef ending = runBody(*body, scope, error)) return ending;
    evaluate(step, scope, error);
    // Leaving by break or by a false condition ends in the same undefined, so the caller has to
    // look at `error` to tell a failure from a normal end.
    if (MSRPHasError(error)) break;
  }
  return undefined();
}

// Takes an array of names, the condition, the step and the body. Condition and body run in the
// scope of the current iteration, the step in that of the next. If the step adds one to a variable
// i that starts at 0, a function made in the first pass still sees 0 while the second pass works
// with 1.
MSRPValueRef copyingLoop(const MSRPValueList& a, const Scope& scope, ns::Error& error) {
  if (!MSRPCheckArgumentCount(a, 4, error)) return undefined();
  MSRPRef<MSRPArrayValue> nameArray = evaluateArray(a[0], scope, error);
  if (!nameArray) return undefined();
  std::vector<std::u16string> names;
  MSRPValueList nameValues = nameArray->allElements(error);
  if (MSRPHasError(error)) return undefined();
  for (const MSRPValueRef& name : nameValues) {
    names.push_back(name->stringValueOrError(error));
    if (MSRPHasError(error)) return undefined();
  }
  MSRPRef<MSRPArrayValue> body = evaluateArray(a[3], scope, error);
  if (!body) return undefined();
  // The first pass gets copies too, taken from `scope` as it stands now, so the variables must
  // have their starting values before the loop is called.
  Scope iteration = scope->createChildScope();
  for (const std::u16string& name : names) iteration->addValue(scope->valueForName(name), name);
  while (evaluateCondition(a[1], iteration, error)) {
    if (MSRPValueRef ending = runBody(*body, iteration, error)) return ending;
    // Each iteration has its own variables, so a function made in the
    // body keeps the values of its iteration.
    Scope next = scope->createChildScope();
    // The copy comes before the step, and the step runs in `next`: run in `iteration`, it would
    // change variables that functions from the ended pass still see. `next` is a child of `scope`,
    // not of `iteration`, so the chain of scopes does not grow with the number of passes.
    for (const std::u16string& name : names) next->addValue(iteration->valueForName(name), name);
    evaluate(a[2], next, error);
    if (MSRPHasError(error)) break;
    iteration = std::move(next);
  }
  return undefined();
}

// How a pass of eachLoop gets its entry. Assign stores it in the calling scope and runs the body
// there, so the name outlives the loop; Constant and Variable add it to a child scope made for
// that pass, the former as an immutable value.
enum class Binding { Assign, Constant, Variable };

// The keys for for-in: a string's positions, an array's property names, a
// map's or function's names; nothing for any other value. Each key is a
// new string, checked and charged before they are made.
std::optional<MSRPValueList> keysOf(const MSRPValueRef& object, ns::Error& error) {
  // Stays empty for a value of another kind. The result is then an empty list, over which the loop
  // makes no pass and reports no error; nullopt is kept for a refused charge.
  std::vector<std::u16string> names;
  if (const auto* string = MSRPValueCast<MSRPStringValue>(*object)) {
    // Seven units a position is enough for each index below 10,000,000 without counting digits: a
    // string of 12 units is charged 84, though the texts "0" to "11" take 14.
    if (!MSRPAllowStrings(string->value().size(), 7 * string->value().size(), error)) return std::nullopt;
    MSRPValueList keys;
    keys.reserve(string->value().size());
    for (size_t i = 0; i < string->value().size(); ++i) {
      keys.push_back(MSRPMake<MSRPStringValue>(ns::toUtf16(std::to_string(i))));
    }
    return keys;
  }
  if (const auto* array = MSRPValueCast<MSRPArrayValue>(*object)) {
    // Positions and named properties both count as strings to be made.
    if (!MSRPAllowStrings(array->count() + array->propertyMap().count(), 7 * array->count(), error)) {
      return std::nullopt;
    }
    return array->allPropertyNames();
  }
  if (const auto* map = MSRPValueCast<MSRPMapValue>(*object)) {
    names = map->allPropertyNames();
  } else if (const auto* function = MSRPValueCast<MSRPFunctionValue>(*object)) {
    names = function->allPropertyNames();
  }
  // These names exist already, so their real lengths are charged: "ab" and "cde" count as two
  // strings of five units.
  size_t units = 0;
  for (const std::u16string& name : names) units += name.size();
  if (!MSRPAllowStrings(names.size(), units, error)) return std::nullopt;
  MSRPValueList keys;
  keys.reserve(names.size());
  for (const std::u16string& name : names) keys.push_back(MSRPMake<MSRPStringValue>(name));
  return keys;
}

// The items for for-of: a string's code units or an array's elements;
// error 16 for any other value.
std::optional<MSRPValueList> itemsOf(const MSRPValueRef& object, ns::Error& error) {
  if (const auto* string = MSRPValueCast<MSRPStringValue>(*object)) {
    if (!MSRPAllowStrings(string->value().size(), string->value().size(), error)) return std::nullopt;
    MSRPValueList items;
    items.reserve(string->value().size());
    // Goes by UTF-16 units, not characters: a character stored as a surrogate pair gives two
    // items, one for each half.
    for (char16_t unit : string->value()) items.push_back(MSRPMake<MSRPStringValue>(std::u16string(1, unit)));
    return items;
  }
  if (const auto* array = MSRPValueCast<MSRPArrayValue>(*object)) {
    // The loop walks this list and not the array, so elements the body adds or removes do not
    // change which entries are visited.
    MSRPValueList items = array->allElements(error);
    if (MSRPHasError(error)) return std::nullopt;
    return items;
  }
  MSRPSetError(error, MSRPErrorNotIterable);
  return std::nullopt;
}

// Evaluates name, object and body once, in that order, then makes one pass for each entry. For the
// string "ab" the entries are "0" and "1" when `items` is false, and "a" and "b" when it is true.
// An empty sequence gives undefined without running the body.
MSRPValueRef eachLoop(const MSRPValueList& a, const Scope& scope, ns::Error& error, bool items, Binding binding) {
  if (!MSRPCheckArgumentCount(a, 3, error)) return undefined();
  MSRPValueList values = MSRPEvaluateArguments(a, scope, error);
  if (MSRPHasError(error)) return undefined();
  std::u16string name = values[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return undefined();
  MSRPValueList sequence;
  if (items) {
    std::optional<MSRPValueList> found = itemsOf(values[1], error);
    if (!found) return undefined();
    sequence = std::move(*found);
  } else {
    std::optional<MSRPValueList> found = keysOf(values[1], error);
    if (!found) return undefined();
    sequence = std::move(*found);
  }
  // Looked at only after the sequence is made, so when the object cannot be iterated and the body
  // is no array, the object's error is the one reported.
  auto body = MSRPValueAs<MSRPArrayValue>(values[2]);
  if (!body) {
    MSRPSetError(error, MSRPErrorArgumentKind);
    return undefined();
  }
  // The loop holds the body through `body` alone, so that a body made for
  // it runs in place (runBody).
  values[2] = nullptr;
  for (const MSRPValueRef& entry : sequence) {
    Scope iteration = scope;
    if (binding == Binding::Assign) {
      scope->setValue(entry, name);
    } else {
      iteration = scope->createChildScope();
      if (binding == Binding::Constant) {
        iteration->addImmutableValue(entry, name);
      } else {
        iteration->addValue(entry, name);
      }
    }
    if (MSRPValueRef ending = runBody(*body, iteration, error)) return ending;
  }
  return undefined();
}

// The table calls its functions with arguments, scope and error alone, so each wrapper fixes the
// two further choices eachLoop needs.
MSRPValueRef forInAssign(const MSRPValueList& a, const Scope& s, ns::Error& e) {
  return eachLoop(a, s, e, false, Binding::Assign);
}
MSRPValueRef forInConstant(const MSRPValueList& a, const Scope& s, ns::Error& e) {
  return eachLoop(a, s, e, false, Binding::Constant);
}
MSRPValueRef forInVariable(const MSRPValueList& a, const Scope& s, ns::Error& e) {
  return eachLoop(a, s, e, false, Binding::Variable);
}
MSRPValueRef forOfAssign(const MSRPValueList& a, const Scope& s, ns::Error& e) {
  return eachLoop(a, s, e, true, Binding::Assign);
}
MSRPValueRef forOfConstant(const MSRPValueList& a, const Scope& s, ns::Error& e) {
  return eachLoop(a, s, e, true, Binding::Constant);
}
MSRPValueRef forOfVariable(const MSRPValueList& a, const Scope& s, ns::Error& e) {
  return eachLoop(a, s, e, true, Binding::Variable);
}

}  // namespace

// The style must stay Lazy: evaluated beforehand, a condition or step would be one fixed value for
// all passes.
MSRPLoopCommandEvaluator::MSRPLoopCommandEvaluator()
    : MSRPTableCommandEvaluator(Style::Lazy, {{u"42", generalLoop},
                                              {u"63", copyingLoop},
                                              {u"47", forInAssign},
                                              {u"54", forInConstant},
                                              {u"55", forInVariable},
                                              {u"64", forOfAssign},
                                              {u"65", forOfConstant},
                                              {u"66", forOfVariable}}) {}
