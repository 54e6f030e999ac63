/*
 * Owns the scopes and the module provider of one engine and runs programs in them. Statements
 * arrive as serialized entities; each is converted to a runtime value and then evaluated in the
 * global scope, while this engine's heap is active. Evaluations and work are counted in the budget
 * reached through the root scope, which calls share until it is reset.
 */
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPRequire.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeEntityConverter.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimePlatform.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Platform/Runtime/ClassMembers.h"

MSRPRuntime::MSRPRuntime()
    : initScope_(std::make_shared<MSRPScope>(nullptr)),
      globalScope_(initScope_->createChildScope()),
      apiProvider_(std::make_shared<MSRPDynamicProvider>()) {
  // Activated before any value is made, because a value's live bytes are charged to the heap
  // current at its making.
  MSRPHeapActivation activation = activateHeap();
  globalScope_->setValue(MSRPMake<MSRPRequire>(apiProvider_), u"require");
  apiProvider_->setModuleCreator([] { return MSRPMake<MSRPRuntimePlatform>(); }, u"internal.platform");
  resetInstructionCount();
}

MSRPRuntime::~MSRPRuntime() {
  // Held here so that the heap outlives both scopes. Collecting comes after they are let go, when
  // cycles that only they kept reachable can be freed.
  std::shared_ptr<MSRPHeap> heap = initScope_->heap().shared_from_this();
  globalScope_.reset();
  initScope_.reset();
  heap->collect();
}

void MSRPRuntime::setModuleCreator(MSRPModuleCreator creator, const std::u16string& name) {
  apiProvider_->setModuleCreator(std::move(creator), name);
}

// Conversion and evaluation alternate, so when the third statement cannot be converted, the
// effects of the first two remain. The result is the last statement's value, or undefined for an
// empty list. An error already set on entry stops the run before the first statement.
MSRPValueRef MSRPRuntime::executeStatements(const MSRPBArray& statements, ns::Error& error) {
  MSRPHeapActivation activation = activateHeap();
  MSRPValueRef result = MSRPUndefinedValue::sharedInstance();
  for (const MSRPBArrayElement& element : statements) {
    if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    std::shared_ptr<MSRPBRuntimeEntity> entity = MSRPBArrayElementMessage<MSRPBRuntimeEntity>(element);
    if (!entity) {
      MSRPSetError(error, MSRPErrorEntityKind);
      return MSRPUndefinedValue::sharedInstance();
    }
    MSRPValueRef statement = MSRPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error);
    if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
    result = MSRPEvaluator::evaluateStatement(statement, globalScope_, error);
  }
  // The loop looks for an error only before the next statement, so a failure of the last one is
  // caught here.
  return MSRPHasError(error) ? MSRPUndefinedValue::sharedInstance() : result;
}

std::shared_ptr<MSRPScope> MSRPRuntime::getRunScope() { return globalScope_->createChildScope(); }

int32_t MSRPRuntime::getInstructionCount(ns::Error&) const { return initScope_->runBudget().instructionCount(); }

// Clears the work spent as well as the evaluations; without a reset, successive calls of
// executeStatements draw on the same allowance.
void MSRPRuntime::resetInstructionCount() { initScope_->runBudget().resetInstructionCount(); }

const bool MSRPRuntime::runtimeClass_ = rt::registerClassMembers<MSRPRuntime>(
    {rt::objectMember("initScope_", &MSRPRuntime::initScope_),
     rt::objectMember("globalScope_", &MSRPRuntime::globalScope_),
     rt::objectMember("apiProvider_", &MSRPRuntime::apiProvider_)});
