/*
 * Keeps the table from command code to resolved command and carries out one step of a program at a
 * time. evaluateStatement takes a nesting level, counts the step, returns plain values at once and
 * sends a statement to its fast step or to carryOut. carryOut then picks the function evaluator,
 * the evaluator's evaluateCommand or a direct call of the handler.
 */
#include "Libraries/Measurement/EventEditing/MSRPCommandRegistrar.h"

#include "Libraries/Measurement/EventEditing/MSRPBitwiseCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPComparisonCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPControlCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPFastSteps.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPLogicalCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPLoopCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPMathCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPVariableCommandEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Runtime/ClassMembers.h"

// This runs while sharedInstance is initialising its static, so no evaluator's constructor or
// resolveCommand may call sharedInstance: entering that initialisation again is undefined
// behaviour.
MSRPCommandRegistrar::MSRPCommandRegistrar() : functionEvaluator_(std::make_shared<MSRPFunctionEvaluator>()) {
  registerEvaluator(std::make_shared<MSRPBitwiseCommandEvaluator>());
  registerEvaluator(std::make_shared<MSRPComparisonCommandEvaluator>());
  registerEvaluator(std::make_shared<MSRPControlCommandEvaluator>());
  registerEvaluator(std::make_shared<MSRPLogicalCommandEvaluator>());
  registerEvaluator(std::make_shared<MSRPLoopCommandEvaluator>());
  registerEvaluator(std::make_shared<MSRPMathCommandEvaluator>());
  registerEvaluator(std::make_shared<MSRPVariableCommandEvaluator>());
}

void MSRPCommandRegistrar::registerEvaluator(const std::shared_ptr<MSRPCommandEvaluator>& evaluator) {
  for (const std::u16string& command : evaluator->allSupportedCommands()) {
    // This shared pointer keeps the evaluator alive for the raw pointer held in the resolved
    // command.
    commandEvaluators_[command] = evaluator;
    // An existing object is overwritten, not replaced, because resolve has handed out its address
    // and statements may still hold it.
    std::unique_ptr<MSRPResolvedCommand>& resolved = resolved_[command];
    if (!resolved) resolved = std::make_unique<MSRPResolvedCommand>();
    *resolved = evaluator->resolveCommand(command);
  }
  // Updating in place cannot reach a statement whose name had no entry before and resolved to
  // null, so statements are told to resolve again.
  MSRPStatementValue::noteRegistration();
}

const MSRPResolvedCommand* MSRPCommandRegistrar::resolve(const std::u16string& name) const {
  auto found = resolved_.find(name);
  return found == resolved_.end() ? nullptr : found->second.get();
}

MSRPValueRef MSRPCommandRegistrar::evaluateStatement(const MSRPValueRef& value, const std::shared_ptr<MSRPScope>& scope,
                                                     ns::Error& error) {
  // The guard lives until the method returns, so the level stays held while the arguments and the
  // handler run.
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return MSRPUndefinedValue::sharedInstance();
  MSRPRunBudget& budget = scope->runBudget();
  // Counted before the kind of value is known, so a plain value costs a step as well.
  budget.countInstruction(error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  const auto* statement = MSRPValueCast<MSRPStatementValue>(*value);
  if (statement == nullptr) return value;
  // Whatever the command makes joins the heap of the chain it runs in.
  MSRPHeapActivation activation(&scope->heap());
  if (statement->fastForm() != MSRPFastForm::None) return MSRPTakeFastStep(*statement, scope, budget, error);
  return carryOut(*statement, scope, budget, error);
}

MSRPValueRef MSRPCommandRegistrar::carryOut(const MSRPStatementValue& statement,
                                            const std::shared_ptr<MSRPScope>& scope, MSRPRunBudget& budget,
                                            ns::Error& error) {
  const MSRPValueList& arguments = statement.arguments();
  const MSRPResolvedCommand* command = statement.resolvedCommand();
  if (command == nullptr) {
    return functionEvaluator_->evaluateCommand(statement.functionName(), arguments, scope, error);
  }
  if (command->handler == nullptr) {
    return command->evaluator->evaluateCommand(statement.functionName(), arguments, scope, error);
  }
  // A count of -1 means no check here; testing the sign first keeps it from turning into a huge
  // size_t. The check precedes evaluation, so a wrong count runs no argument.
  if (command->requiredArgumentCount >= 0 &&
      !MSRPCheckArgumentCount(arguments, static_cast<size_t>(command->requiredArgumentCount), error)) {
    return MSRPUndefinedValue::sharedInstance();
  }
  if (command->lazy) return command->handler(arguments, scope, error);
  // A literal past the nesting cap goes through a step of its own, which
  // fails (MSRPArgumentValues).
  if (statement.hasLiteralsOnly() && MSRPNestingGuard::currentDepth() < MSRPMaxNestingDepth) {
    // Each literal is its own value, counted as a step (MSRPArgumentValues
    // would copy them into a list to the same effect).
    for (size_t i = 0; i < arguments.size(); ++i) {
      // A statement with two literals costs three steps this way, one counted in evaluateStatement
      // and two here.
      budget.countInstruction(error);
      if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    }
    return command->handler(arguments, scope, error);
  }
  MSRPArgumentValues values(arguments, scope, error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  return command->handler(values.list(), scope, error);
}

const bool MSRPCommandRegistrar::runtimeClass_ = rt::registerClassMembers<MSRPCommandRegistrar>(
    {rt::objectMember("functionEvaluator_", &MSRPCommandRegistrar::functionEvaluator_)});
