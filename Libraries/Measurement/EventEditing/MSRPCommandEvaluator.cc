/*
 * Finds the handler of a command code and calls it, either through evaluateCommand, which looks
 * the code up on each call, or through resolveCommand, which hands the same lookup out once for
 * later direct calls. Both paths must agree on laziness and on what a missing code gives. The base
 * class answers for evaluators that have no table.
 */
#include "Libraries/Measurement/EventEditing/MSRPCommandEvaluator.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

MSRPValueRef MSRPCommandEvaluator::evaluateCommand(const std::u16string&, const MSRPValueList&,
                                                   const std::shared_ptr<MSRPScope>&, ns::Error&) {
  return MSRPUndefinedValue::sharedInstance();
}

std::vector<std::u16string> MSRPCommandEvaluator::allSupportedCommands() const { return {}; }

// With the handler left null, the caller falls back to evaluateCommand with the command's name.
MSRPResolvedCommand MSRPCommandEvaluator::resolveCommand(const std::u16string&) {
  MSRPResolvedCommand resolved;
  resolved.evaluator = this;
  return resolved;
}

MSRPResolvedCommand MSRPTableCommandEvaluator::resolveCommand(const std::u16string& command) {
  MSRPResolvedCommand resolved;
  resolved.evaluator = this;
  resolved.handler = handlerForCommand(command);
  resolved.lazy = style_ == Style::Lazy;
  auto fast = fastForms_.find(command);
  // A fast form set for a code that has no handler is ignored, as the step needs the handler for
  // the uncommon cases.
  if (resolved.handler != nullptr && fast != fastForms_.end()) resolved.fastForm = fast->second;
  return resolved;
}

MSRPCommandHandler MSRPTableCommandEvaluator::handlerForCommand(const std::u16string& command) const {
  auto found = handlers_.find(command);
  return found == handlers_.end() ? nullptr : found->second;
}

MSRPValueRef MSRPTableCommandEvaluator::evaluateCommand(const std::u16string& command, const MSRPValueList& arguments,
                                                        const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  MSRPCommandHandler handler = handlerForCommand(command);
  if (handler == nullptr) return MSRPUndefinedValue::sharedInstance();
  // Lazy handlers get the unevaluated statements, so they can leave some of them unrun.
  if (style_ == Style::Lazy) return handler(arguments, scope, error);
  MSRPValueList values = MSRPEvaluateArguments(arguments, scope, error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  return handler(values, scope, error);
}

std::vector<std::u16string> MSRPTableCommandEvaluator::allSupportedCommands() const {
  std::vector<std::u16string> commands;
  commands.reserve(handlers_.size());
  for (const auto& entry : handlers_) commands.push_back(entry.first);
  return commands;
}
