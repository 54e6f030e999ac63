/*
 * Stores a program's callbacks by priority and runs them over one event. Edit callbacks go first
 * and work on the context's output event, which is copied before each one and put back when the
 * callback fails or its code rejects the change. Create callbacks then see the event as the edits
 * left it. All of them in one run share a single event functions object, and the first error ends
 * the run.
 */
#include "Libraries/Measurement/EventEditing/MSRPEditingCallbackHandler.h"

#include "Libraries/Measurement/EventEditing/MSRPEditingFunctions.h"
#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"

namespace {

std::vector<int64_t> keysOf(const std::map<int64_t, MSRPRef<MSRPFunctionValue>>& callbacks) {
  std::vector<int64_t> keys;
  for (const auto& [priority, callback] : callbacks) keys.push_back(priority);
  return keys;
}

std::vector<MSRPRef<MSRPFunctionValue>> valuesOf(
    const std::map<int64_t, MSRPRef<MSRPFunctionValue>>& callbacks) {
  std::vector<MSRPRef<MSRPFunctionValue>> values;
  for (const auto& [priority, callback] : callbacks) values.push_back(callback);
  return values;
}

}  // namespace

void MSRPEditingCallbackHandler::registerWithPriority(int64_t priority, MSRPRef<MSRPFunctionValue> callback,
                                                      const std::u16string& ruleType, ns::Error& error) {
  // The two sets share the limit: 600 edit and 400 create callbacks already fill it.
  if (editCallbacks_.size() + createCallbacks_.size() >= kMaxCallbacks) {
    MSRPSetEditingError(error, MSRPEditingErrorTooManyCallbacks);
    return;
  }
  if (ruleType == u"create") {
    addCallback(std::move(callback), createCallbacks_, priority);
  } else if (ruleType == u"edit") {
    addCallback(std::move(callback), editCallbacks_, priority);
  } else {
    MSRPSetEditingError(error, MSRPEditingErrorUnknownRuleType);
  }
}

void MSRPEditingCallbackHandler::addCallback(MSRPRef<MSRPFunctionValue> callback, Callbacks& callbacks,
                                             int64_t priority) {
  // The map is ordered, so rbegin holds the largest priority. With 5 and 1000 taken, a second
  // request for 5 is stored under 1001, not 6; a request for 7 would keep its 7.
  if (callbacks.contains(priority)) priority = callbacks.rbegin()->first + 1;
  callbacks.emplace(priority, std::move(callback));
}

void MSRPEditingCallbackHandler::triggerCallbacksWithScope(const std::shared_ptr<MSRPScope>& scope,
                                                           const std::shared_ptr<MSRPEventContext>& eventContext,
                                                           ns::Error& error) const {
  // Copies: a callback may register another, which must not change the
  // sets being walked.
  auto edits = valuesOf(editCallbacks_);
  auto creates = valuesOf(createCallbacks_);
  auto functions = MSRPMake<MSRPEventNativeFunctions>(eventContext);
  for (const auto& callback : edits) {
    // This copy must be taken before the call, since the callback changes the output event in
    // place and may have made several changes before it fails.
    MSRPEvent before = eventContext->outputEvent();
    int32_t code = invokeCallbackWithScope(scope, callback, functions, error);
    if (MSRPHasError(error)) {
      eventContext->setOutputEvent(std::move(before));
      return;
    }
    // The code is -1 when the callback returns something other than a number, so an edit callback
    // that ends without a numeric result loses its changes.
    if (code == 2 || code == -1) eventContext->setOutputEvent(std::move(before));
  }
  for (const auto& callback : creates) {
    // The code of a create callback is ignored and no copy of the event is kept; only an error
    // matters, and it stops the callbacks after it.
    invokeCallbackWithScope(scope, callback, functions, error);
    if (MSRPHasError(error)) return;
  }
}

int32_t MSRPEditingCallbackHandler::invokeCallbackWithScope(const std::shared_ptr<MSRPScope>& scope,
                                                            const MSRPRef<MSRPFunctionValue>& callback,
                                                            const MSRPRef<MSRPMapValue>& eventHandler,
                                                            ns::Error& error) {
  MSRPValueRef result = callback->invokeWithArguments({eventHandler}, scope, error);
  if (MSRPHasError(error)) return 2;
  if (!MSRPValueIs<MSRPNumberValue>(*result)) return -1;
  // The result is known to be a number here, so this conversion has no error worth reporting.
  ns::Error ignored;
  return MSRPToInt32(result->doubleValueOrError(ignored));
}

std::vector<int64_t> MSRPEditingCallbackHandler::editPriorities() const { return keysOf(editCallbacks_); }

std::vector<int64_t> MSRPEditingCallbackHandler::createPriorities() const { return keysOf(createCallbacks_); }

void MSRPEditingCallbackHandler::removeAllCallbacks() {
  Callbacks edits = std::move(editCallbacks_);
  Callbacks creates = std::move(createCallbacks_);
  // A moved-from map has no guaranteed contents, so both members are cleared explicitly, and this
  // is done before any callback is released.
  editCallbacks_.clear();
  createCallbacks_.clear();
  for (auto& [priority, callback] : edits) MSRPReleaseLater(std::move(callback));
  for (auto& [priority, callback] : creates) MSRPReleaseLater(std::move(callback));
}
