#include "Libraries/Measurement/EventEditing/MSRPFastSteps.h"

#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"
#include "Libraries/Measurement/EventEditing/MSRPCommandSupport.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"

namespace {

using Scope = std::shared_ptr<MSRPScope>;
using msrp::undefined;

// A literal argument's step: a nesting level and a count, as for any
// argument (error 19 past the cap, 18 past the limit).
bool countLiteral(MSRPRunBudget& budget, ns::Error& error) {
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return false;
  budget.countInstruction(error);
  return !MSRPHasError(error);
}

MSRPValueRef argument(const MSRPValueRef& value, const Scope& scope, MSRPRunBudget& budget, ns::Error& error) {
  if (value->kind() != MSRPValueKind::Statement) return countLiteral(budget, error) ? value : undefined();
  return MSRPCommandRegistrar::sharedInstance().evaluateArgument(value, scope, budget, error);
}

const std::u16string& literalName(const MSRPStatementValue& statement) {
  return static_cast<const MSRPStringValue&>(*statement.arguments()[0]).value();
}

MSRPValueRef readName(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                      ns::Error& error) {
  if (!countLiteral(budget, error)) return undefined();
  return scope->valueForName(literalName(statement));
}

MSRPValueRef assign(const MSRPStatementValue& statement, const Scope& scope, MSRPRunBudget& budget,
                    ns::Error& error) {
  if (!countLiteral(budget, error)) return undefined();
  MSRPValueRef value = argument(statement.arguments()[1], scope, budget, error);
  if (MSRPHasError(error)) return undefined();
  if (!scope->assignExisting(value, literalName(statement))) {
    MSRPSetError(error, MSRPErrorAssignmentToUndeclaredName);
    return undefined();
  }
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

MSRPValueRef binary(const MSRPResolvedCommand& command, const MSRPStatementValue& statement, const Scope& scope,
                    MSRPRunBudget& budget, ns::Error& error) {
  const MSRPValueList& arguments = statement.arguments();
  MSRPValueRef x = argument(arguments[0], scope, budget, error);
  if (MSRPHasError(error)) return undefined();
  MSRPValueRef y = argument(arguments[1], scope, budget, error);
  if (MSRPHasError(error)) return undefined();
  const auto* first = MSRPValueCast<MSRPNumberValue>(*x);
  const auto* second = MSRPValueCast<MSRPNumberValue>(*y);
  if (first != nullptr && second != nullptr) {
    if (MSRPValueRef answer = numbers(command.fastForm, first->value(), second->value())) return answer;
  }
  MSRPBorrowedList values;
  values.list().push_back(std::move(x));
  values.list().push_back(std::move(y));
  return command.handler(values.list(), scope, error);
}

}  // namespace

MSRPValueRef MSRPTakeFastStep(const MSRPResolvedCommand& command, const MSRPStatementValue& statement,
                              const Scope& scope, MSRPRunBudget& budget, ns::Error& error) {
  switch (command.fastForm) {
    case MSRPFastForm::ReadName:
      return readName(statement, scope, budget, error);
    case MSRPFastForm::Assign:
      return assign(statement, scope, budget, error);
    default:
      return binary(command, statement, scope, budget, error);
  }
}
