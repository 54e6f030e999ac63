#include "Libraries/Measurement/EventEditing/MSRPArrayStandIn.h"

#include "Libraries/Measurement/EventEditing/MSRPArrayValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPHeap.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPStatementValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {
const MSRPValueList& noElements() {
  // Never freed, so elements_ has a valid empty list to point at from the start and after every
  // early return.
  static const MSRPValueList* none = new MSRPValueList();
  return *none;
}
}  // namespace

MSRPValueRef MSRPArrayOfArguments(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>&,
                                  ns::Error& error) {
  MSRPRef<MSRPArrayValue> array = MSRPArrayValue::make(arguments, error);
  if (!array) return MSRPUndefinedValue::sharedInstance();
  return array;
}

const MSRPStatementValue* MSRPArrayStandIn::statementFor(const MSRPRuntimeValue& value) {
  const auto* statement = MSRPValueCast<MSRPStatementValue>(value);
  if (statement == nullptr || statement->fastForm() != MSRPFastForm::None) return nullptr;
  const MSRPResolvedCommand* command = statement->resolvedCommand();
  // The handler is compared by address, so the eager and the lazy command both match.
  return command != nullptr && command->handler == MSRPArrayOfArguments ? statement : nullptr;
}

MSRPArrayStandIn::MSRPArrayStandIn(const MSRPStatementValue& statement, const std::shared_ptr<MSRPScope>& scope,
                                   ns::Error& error)
    : elements_(&noElements()) {
  // The statement's step as MSRPCommandRegistrar::evaluateStatement and
  // carryOut take it, up to the array's making.
  MSRPNestingGuard nesting(error);
  if (!nesting.entered()) return;
  MSRPRunBudget& budget = scope->runBudget();
  budget.countInstruction(error);
  if (MSRPHasError(error)) return;
  MSRPHeapActivation activation(&scope->heap());
  const MSRPResolvedCommand& command = *statement.resolvedCommand();
  const MSRPValueList& arguments = statement.arguments();
  if (command.requiredArgumentCount >= 0 &&
      !MSRPCheckArgumentCount(arguments, static_cast<size_t>(command.requiredArgumentCount), error)) {
    return;
  }
  const MSRPValueList* elements = &arguments;
  if (!command.lazy) {
    // At the depth limit the shortcut is not taken and the ordinary evaluation decides the
    // outcome.
    if (statement.hasLiteralsOnly() && MSRPNestingGuard::currentDepth() < MSRPMaxNestingDepth) {
      // Each literal is its own value, counted as a step.
      for (size_t i = 0; i < arguments.size(); ++i) {
        budget.countInstruction(error);
        if (MSRPHasError(error)) return;
      }
    } else {
      MSRPEvaluateArgumentsInto(values_.list(), arguments, scope, error);
      if (MSRPHasError(error)) return;
      elements = &values_.list();
    }
  }
  // A refusal here leaves heap_ null, so the destructor has nothing to give back.
  if (!MSRPAllowArray(elements->size(), 0, error)) return;
  // The array's own block, its positions (a copy of the list, as long as
  // it) and its property map's table.
  heap_ = MSRPHeap::current();
  if (heap_ != nullptr) {
    // Kept in a member so that the destructor removes exactly what was added.
    bytes_ = MSRPValueBytes + elements->size() * MSRPPositionBytes + MSRPPropertyMapBytes;
    heap_->liveSize()->add(bytes_);
    heap_->holdPlace();
  }
  elements_ = elements;
}

MSRPArrayStandIn::~MSRPArrayStandIn() {
  if (heap_ == nullptr) return;
  heap_->liveSize()->remove(bytes_);
  heap_->releasePlace();
}
