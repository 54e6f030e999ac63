#include "Libraries/Measurement/EventEditing/MSRPFastSteps.h"

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::undefined;

// A literal argument's step, its value not needed: one level below the
// statement and a count, as for any argument (error 19 at the cap, 18 past
// the limit). Nothing runs inside it, so the level is only checked.
inline bool countLiteral(MSRPRunBudget& budget, ns::Error& error) {
  if (MSRPNestingGuard::currentDepth() >= MSRPMaxNestingDepth) {
    MSRPSetError(error, MSRPErrorNestingTooDeep);
    return false;
  }
  budget.countInstruction(error);
  return !MSRPHasError(error);
}

MSRPValueRef lookUp(const MSRPStatementValue& statement, const Scope& scope);

// A statement argument's step, as MSRPCommandRegistrar::evaluateStatement
// takes it in the same scope (whose heap is current already).
MSRPValueRef statementArgument(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                               ns::Error& error) {
  // A read runs no code: its two steps (the statement and its name) are
  // counted at once when both fit, the name's level checked, not held.
  if (statement.fastForm() == MSRPFastForm::ReadName &&
      MSRPNestingGuard::currentDepth() < MSRPMaxNestingDepth - 1 && budget.countInstructionsIfLeft(2)) {
    return lookUp(statement, scope);
  }
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return undefined();
  budget.countInstruction(error);
  if (MSRPHasError(error)) return undefined();
  if (statement.fastForm() != MSRPFastForm::None) return MSRPTakeFastStep(statement, scope, budget, error);
  return MSRPCommandRegistrar::sharedInstance().carryOut(statement, scope, budget, error);
}

// An argument's step; a literal is its own value.
inline MSRPValueRef argument(const MSRPValueRef& value, const Scope& scope, MSRPRunBudget& budget,
                             ns::Error& error) {
  if (value->kind() == MSRPValueKind::Statement) {
    return statementArgument(static_cast<const MSRPStatementValue&>(*value), scope, budget, error);
  }
  return countLiteral(budget, error) ? value : undefined();
}

const std::u16string& literalName(const MSRPStatementValue& statement) {
  return static_cast<const MSRPStringValue&>(*statement.arguments()[0]).value();
}

// A name is looked for in the scope the statement ran in last time at the
// slot it had there; climbing the chain is left to the scope.
MSRPValueRef lookUp(const MSRPStatementValue& statement, const Scope& scope) {
  const MSRPPropertyMap& names = scope->ownNames();
  if (const MSRPValueRef* value = names.valueAtSlot(statement.nameSlot())) return *value;
  const std::u16string& name = literalName(statement);
  if (uint64_t slot = names.slotOf(name)) {
    statement.setNameSlot(slot);
    return *names.valueAtSlot(slot);
  }
  return scope->valueForName(name);
}

MSRPValueRef readName(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                      ns::Error& error) {
  if (!countLiteral(budget, error)) return undefined();
  return lookUp(statement, scope);
}

MSRPValueRef assign(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                    ns::Error& error) {
  if (!countLiteral(budget, error)) return undefined();
  MSRPValueRef value = argument(statement.arguments()[1], scope, budget, error);
  if (MSRPHasError(error)) return undefined();
  // A frozen scope or a fixed name takes nothing, without an error, as
  // MSRPScope::assignExisting says.
  MSRPPropertyMap& names = scope->ownNames();
  if (names.replaceAtSlot(statement.nameSlot(), value)) return value;
  const std::u16string& name = literalName(statement);
  if (!scope->assignExisting(value, name)) {
    MSRPSetError(error, MSRPErrorAssignmentToUndeclaredName);
    return undefined();
  }
  if (uint64_t slot = names.slotOf(name)) statement.setNameSlot(slot);
  return value;
}

// The answer for two numbers, or null to leave them to the handler.
MSRPValueRef numbers(MSRPFastForm form, double x, double y) {
  switch (form) {
    case MSRPFastForm::Add:
      return msrp::number(x + y);
    case MSRPFastForm::Subtract:
      return msrp::number(x - y);
    case MSRPFastForm::Multiply:
      return msrp::number(x * y);
    // A NaN compares false every way, as the handlers' comparison says.
    case MSRPFastForm::Less:
      return msrp::boolean(x < y);
    case MSRPFastForm::LessOrEqual:
      return msrp::boolean(x <= y);
    case MSRPFastForm::Greater:
      return msrp::boolean(x > y);
    case MSRPFastForm::GreaterOrEqual:
      return msrp::boolean(x >= y);
    default:
      return nullptr;
  }
}

// Two values that are not both numbers, to the command's handler; apart,
// so that the common case keeps a small frame.
[[gnu::noinline]] MSRPValueRef handOver(const MSRPStatementValue& statement, MSRPValueRef x, MSRPValueRef y,
                                        const Scope& scope, ns::Error& error) {
  MSRPBorrowedList values;
  values.list().push_back(std::move(x));
  values.list().push_back(std::move(y));
  return statement.resolvedCommand()->handler(values.list(), scope, error);
}

MSRPValueRef binary(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                    ns::Error& error) {
  const MSRPValueList& arguments = statement.arguments();
  MSRPValueRef x = argument(arguments[0], scope, budget, error);
  if (MSRPHasError(error)) return undefined();
  MSRPValueRef y = argument(arguments[1], scope, budget, error);
  if (MSRPHasError(error)) return undefined();
  const auto* first = MSRPValueCast<MSRPNumberValue>(*x);
  const auto* second = MSRPValueCast<MSRPNumberValue>(*y);
  if (first != nullptr && second != nullptr) {
    if (MSRPValueRef answer = numbers(statement.fastForm(), first->value(), second->value())) return answer;
  }
  return handOver(statement, std::move(x), std::move(y), scope, error);
}

}  // namespace

bool MSRPFastStepApplies(MSRPFastForm form, const MSRPStatementValue& statement) {
  size_t count = statement.arguments().size();
  switch (form) {
    case MSRPFastForm::None:
      return false;
    case MSRPFastForm::ReadName:
      return count == 1 && statement.hasLiteralStringAt(0);
    case MSRPFastForm::Assign:
      return count == 2 && statement.hasLiteralStringAt(0);
    default:
      return count == 2;
  }
}

MSRPValueRef MSRPTakeFastStep(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                              ns::Error& error) {
  switch (statement.fastForm()) {
    case MSRPFastForm::ReadName:
      return readName(statement, scope, budget, error);
    case MSRPFastForm::Assign:
      return assign(statement, scope, budget, error);
    default:
      return binary(statement, scope, budget, error);
  }
}
