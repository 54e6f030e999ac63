/*
 * Answers each call with a newly made number value; the parameters stay unnamed because neither
 * arguments, scope nor error play a part.
 */
#include "Libraries/Measurement/EventEditing/MSRPFunctionGetVersion.h"

#include "Libraries/Measurement/EventEditing/MSRPNumberValue.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"

MSRPValueRef MSRPFunctionGetVersion::invokeWithArguments(const MSRPValueList&, const std::shared_ptr<MSRPScope>&,
                                                         ns::Error&) {
  return MSRPMake<MSRPNumberValue>(static_cast<double>(MSRPRuntime::runtimeVersion()));
}
