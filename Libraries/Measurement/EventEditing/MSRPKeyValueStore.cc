/*
 * Offers a lookup block to programs as a function value whose "getValue" property does the lookup.
 * Store and property each have their own copy of the block, so "getValue" does not depend on the
 * store staying alive.
 */
#include "Libraries/Measurement/EventEditing/MSRPKeyValueStore.h"

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPStringValue.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Foundation/StringUtf16.h"

MSRPKeyValueStore::MSRPKeyValueStore(const std::string& functionName, MSRPKeyValueBlock getValueBlock)
    : MSRPFunctionValue(ns::toUtf16(functionName)), getValueBlock_(std::move(getValueBlock)) {
  // Passes the member, since the parameter was already moved from in the initializer list.
  setValue(MSRPMake<MSRPKeyValueStoreGetValue>(getValueBlock_), u"getValue");
}

MSRPKeyValueStoreGetValue::MSRPKeyValueStoreGetValue(MSRPKeyValueBlock getValueBlock)
    : MSRPFunctionValue(u"getValue"), getValueBlock_(std::move(getValueBlock)) {}

MSRPValueRef MSRPKeyValueStoreGetValue::invokeWithArguments(const MSRPValueList& arguments,
                                                            const std::shared_ptr<MSRPScope>& scope,
                                                            ns::Error& error) {
  // Checked before evaluation, so a wrong count evaluates nothing, and values[0] and values[1]
  // exist below.
  if (!MSRPCheckArgumentCount(arguments, 2, error)) return MSRPUndefinedValue::sharedInstance();
  MSRPValueList values = MSRPEvaluateArguments(arguments, scope, error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  std::u16string key = values[0]->stringValueOrError(error);
  if (MSRPHasError(error)) return MSRPUndefinedValue::sharedInstance();
  // Calling an empty std::function would throw, so a missing block counts as having no answer.
  std::optional<std::string> answer = getValueBlock_ ? getValueBlock_(ns::toUtf8(key)) : std::nullopt;
  // Only an absent answer gives the default; an empty text is an answer and comes back as an empty
  // string.
  if (!answer) return values[1];
  std::u16string text = ns::toUtf16(*answer);
  // The answer becomes program data, so it is made under the run's bounds.
  if (!MSRPAllowString(text.size(), error)) return MSRPUndefinedValue::sharedInstance();
  return MSRPMake<MSRPStringValue>(std::move(text));
}
