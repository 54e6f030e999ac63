/*
 * Evaluates the one argument to a module name, answers from the cache when the name was loaded
 * before, and otherwise asks the provider and keeps what it made. The cache owns its modules, so
 * it takes part in the heap's walk and release of references along with the function's own.
 */
#include "Libraries/Measurement/EventEditing/MSRPRequire.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Runtime/ClassMembers.h"

MSRPRequire::MSRPRequire(std::shared_ptr<MSRPDynamicProvider> provider)
    : MSRPFunctionValue(u"require"), provider_(std::move(provider)) {}

MSRPRequire::~MSRPRequire() {
  // A module may be the last owner of a long chain of values, so its release is handed over
  // instead of being nested inside this destructor.
  for (auto& [name, module] : modules_) MSRPReleaseLater(std::move(module));
}

MSRPValueRef MSRPRequire::invokeWithArguments(const MSRPValueList& arguments, const std::shared_ptr<MSRPScope>& scope,
                                              ns::Error& error) {
  if (!MSRPCheckArgumentCount(arguments, 1, error)) return MSRPUndefinedValue::sharedInstance();
  MSRPValueRef argument = MSRPEvaluator::evaluateStatement(arguments.front(), scope, error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  std::u16string name = argument->stringValueOrError(error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  if (auto cached = modules_.find(name); cached != modules_.end()) return cached->second;
  MSRPValueRef module = provider_->moduleForName(name, error);
  if (MSRPHasError(error) || !module) return MSRPUndefinedValue::sharedInstance();
  modules_.emplace(name, module);
  return module;
}

void MSRPRequire::forEachReference(MSRPReferenceVisitor& visitor) const {
  MSRPFunctionValue::forEachReference(visitor);
  // Cached modules are held only in this map, not in the function's properties, so the base's walk
  // would miss them and any cycle through them.
  for (const auto& [name, module] : modules_) MSRPVisitValue(visitor, module);
}

void MSRPRequire::dropReferences() {
  MSRPFunctionValue::dropReferences();
  for (auto& [name, module] : modules_) MSRPReleaseLater(std::move(module));
  // The names must go with their values: a name left behind with a moved-from reference would
  // count as cached, and a later call would return null instead of loading the module again.
  modules_.clear();
}

const bool MSRPRequire::runtimeClass_ = rt::registerClassMembers<MSRPRequire>(
    {rt::objectMember("provider_", &MSRPRequire::provider_)});
