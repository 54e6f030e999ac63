/*
 * Runs functions defined by a program: evaluated arguments are bound in a call scope, the
 * statements run there, and a return is unwrapped before the caller sees it. The call scope is
 * then parked on the function for the next call or released, so at most one waits at a time.
 * Destruction and collection both hand the scopes to the deferred release, which keeps long chains
 * from nesting destructors.
 */
#include "Libraries/Measurement/EventEditing/MSRPFunctionValue.h"

#include <limits>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPControlValue.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPNestingGuard.h"
#include "Libraries/Measurement/EventEditing/MSRPPropertyMethods.h"
#include "Libraries/Measurement/EventEditing/MSRPScope.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Platform/Runtime/ClassMembers.h"

MSRPFunctionValue::MSRPFunctionValue(std::u16string functionName, std::vector<std::u16string> parameterNames,
                                     MSRPValueList statements, std::shared_ptr<MSRPScope> definingScope)
    : MSRPRuntimeValue(MSRPValueKind::Function),
      functionName_(std::move(functionName)),
      parameterNames_(std::move(parameterNames)),
      statements_(std::move(statements)),
      definingScope_(std::move(definingScope)) {
  // Native functions arrive here with null. The empty root gives invokeWithEvaluatedArguments a
  // scope to make children of without a null check.
  if (!definingScope_) definingScope_ = std::make_shared<MSRPScope>(nullptr);
}

MSRPFunctionValue::MSRPFunctionValue(std::u16string functionName)
    : MSRPFunctionValue(std::move(functionName), {}, {}, nullptr) {}

MSRPFunctionValue::~MSRPFunctionValue() {
  // Moving the scope pointers out leaves nulls for the member destructors, so the release loop
  // does the freeing.
  MSRPReleaseLater(std::move(waitingCallScope_));
  MSRPReleaseValuesLater(statements_);
  MSRPReleaseLater(std::move(definingScope_));
}

MSRPValueRef MSRPFunctionValue::invokeWithArguments(const MSRPValueList& arguments,
                                                    const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  MSRPArgumentValues values(arguments, scope, error);
  // Without this check the body would run with the arguments evaluated before the error.
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  return invokeWithEvaluatedArguments(values.list(), error);
}

MSRPValueRef MSRPFunctionValue::invokeWithEvaluatedArguments(const MSRPValueList& arguments, ns::Error& error) {
  MSRPNestingGuard nesting(error);
  // Tested before the waiting scope is taken, so a refused call leaves it parked.
  if (!nesting.entered()) return MSRPUndefinedValue::sharedInstance();
  // A garbage collection cannot take the scope the body runs in: this
  // frame holds it, and the caller holds the function.
  std::shared_ptr<MSRPScope> callScope;
  if (waitingCallScope_) {
    // A call of its own (a recursive one) finds none waiting.
    callScope = std::move(waitingCallScope_);
    callScope->setWaiting(false);
  } else {
    callScope = definingScope_->createChildScope();
  }
  // With two parameters and one argument, the second parameter is bound to undefined; with three
  // arguments, arguments[2] is not read.
  for (size_t i = 0; i < parameterNames_.size(); ++i) {
    callScope->addValue(i < arguments.size() ? arguments[i] : MSRPUndefinedValue::sharedInstance(),
                        parameterNames_[i]);
  }
  MSRPValueRef result = MSRPEvaluator::executeStatements(statements_, callScope, error);
  if (!MSRPHasError(error)) {
    // Only a return is unwrapped. Left wrapped, it could be taken for a return of the calling body
    // and end that too.
    if (auto control = MSRPValueAs<MSRPControlValue>(result); control && control->isReturn()) {
      result = control->data();
    }
  }
  // Moved, not copied: a second pointer here would make the use count 2, and the scope would never
  // be kept. This runs after an error as well.
  keepCallScope(std::move(callScope));
  return result;
}

void MSRPFunctionValue::keepCallScope(std::shared_ptr<MSRPScope> callScope) {
  // Kept only when nothing else holds it (a function made in the body, a
  // block's scope that outlived it), it is still a child of the defining
  // scope, and none waits already.
  if (callScope.use_count() != 1 || callScope->isImmutable() || waitingCallScope_ ||
      callScope->parentScope() != definingScope_) {
    // When a function calls itself once, the inner call ends first and parks its scope; the outer
    // call then finds one waiting and releases its own here.
    MSRPReleaseLater(std::move(callScope));
    return;
  }
  callScope->setWaiting(true);
  waitingCallScope_ = std::move(callScope);
}

std::u16string MSRPFunctionValue::stringValueOrError(ns::Error&) const { return functionName_; }

double MSRPFunctionValue::doubleValueOrError(ns::Error&) const { return std::numeric_limits<double>::quiet_NaN(); }

bool MSRPFunctionValue::booleanValueOrError(ns::Error&) const { return true; }

MSRPValueRef MSRPFunctionValue::applyWithName(const std::u16string& name, const MSRPValueList& arguments,
                                              const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  return MSRPApplyPropertyMethod(*this, propertyMap_, name, arguments, scope, error);
}

bool MSRPFunctionValue::isEqualToRuntimeValue(const MSRPRuntimeValue& other, ns::Error&) const {
  if (this == &other) return true;
  // Any function value, a native one too: functions compare by name.
  const auto* function = dynamic_cast<const MSRPFunctionValue*>(&other);
  // Two separate functions named "f" are equal whatever their bodies, while two unnamed ones are
  // equal only when they are the same object.
  return function && !functionName_.empty() && function->functionName_ == functionName_;
}

// The collector subtracts one owner per visit. A pointer left out makes its target look held from
// outside, so a cycle stays; one visited twice can make a live object look like garbage.
void MSRPFunctionValue::forEachReference(MSRPReferenceVisitor& visitor) const {
  for (const MSRPValueRef& statement : statements_) MSRPVisitValue(visitor, statement);
  if (definingScope_) visitor.visit(definingScope_.get());
  if (waitingCallScope_) visitor.visit(waitingCallScope_.get());
  propertyMap_.forEachReference(visitor);
}

void MSRPFunctionValue::dropReferences() {
  // The waiting scope is a child of the defining scope dropped below, so it must go too, or a
  // later call would run in the old chain.
  MSRPReleaseLater(std::move(waitingCallScope_));
  MSRPReleaseValuesLater(statements_);
  // A call after this finds an empty root to run in.
  MSRPReleaseLater(std::exchange(definingScope_, std::make_shared<MSRPScope>(nullptr)));
  propertyMap_.dropReferences();
}

const bool MSRPFunctionValue::runtimeClass_ = rt::registerClassMembers<MSRPFunctionValue>(
    {rt::objectMember("definingScope_", &MSRPFunctionValue::definingScope_),
     rt::objectMember("waitingCallScope_", &MSRPFunctionValue::waitingCallScope_)});
