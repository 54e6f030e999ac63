/*
 * Builds the function value behind "internal.platform": the constructor attaches a getVersion
 * function of its own to each instance, and programs reach it as a property, not by calling the
 * module.
 */
#include "Libraries/Measurement/EventEditing/MSRPRuntimePlatform.h"

#include "Libraries/Measurement/EventEditing/MSRPFunctionGetVersion.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

MSRPRuntimePlatform::MSRPRuntimePlatform() : MSRPFunctionValue(u"internal.platform") {
  setValue(MSRPMake<MSRPFunctionGetVersion>(), u"getVersion");
}

MSRPValueRef MSRPRuntimePlatform::invokeWithArguments(const MSRPValueList&, const std::shared_ptr<MSRPScope>&,
                                                      ns::Error&) {
  return MSRPUndefinedValue::sharedInstance();
}
