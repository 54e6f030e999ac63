/*
 * Gives programs a logger object whose properties lead to log functions that differ only in their
 * silent and monitored flags. MSRPFunctionLog does the work: it evaluates its arguments, turns
 * them into a level, a message and context texts, and passes them to the delegate shared by all of
 * these objects. The objects around it write nothing when called.
 */
#include "Libraries/Measurement/EventEditing/MSRPMessageLogger.h"

#include <limits>

#include "Libraries/Measurement/EventEditing/MSRPError.h"
#include "Libraries/Measurement/EventEditing/MSRPEvaluator.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Libraries/Measurement/EventEditing/MSRPValueRoutines.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Runtime/ClassMembers.h"

MSRPMessageLogger::MSRPMessageLogger(std::shared_ptr<MSRPLoggerDelegate> logger)
    : MSRPFunctionValue(u"internal.logger"), logger_(std::move(logger)) {
  // Takes `logger_`, since the parameter `logger` was moved from in the initializer list and is
  // empty by now.
  setValue(MSRPMake<MSRPFunctionLog>(logger_, false, true), u"log");
  setValue(MSRPMake<MSRPFunctionLogSilent>(logger_), u"silent");
  setValue(MSRPMake<MSRPFunctionLogUnmonitored>(logger_), u"unmonitored");
}

MSRPValueRef MSRPMessageLogger::invokeWithArguments(const MSRPValueList&, const std::shared_ptr<MSRPScope>&,
                                                    ns::Error&) {
  return MSRPUndefinedValue::sharedInstance();
}

MSRPFunctionLog::MSRPFunctionLog(std::shared_ptr<MSRPLoggerDelegate> logger, bool silent, bool monitored)
    : MSRPFunctionValue(u"log"), silent_(silent), monitored_(monitored), logger_(std::move(logger)) {}

// One argument is a message at level 4. With more, the first is the level, the second the message
// and the next three the context: 5, "low", "a", "b", "c", "d" logs "low" at level 5 with a, b and
// c, while "d" is evaluated but not used.
MSRPValueRef MSRPFunctionLog::invokeWithArguments(const MSRPValueList& arguments,
                                                  const std::shared_ptr<MSRPScope>& scope, ns::Error& error) {
  const MSRPValueRef& undefined = MSRPUndefinedValue::sharedInstance();
  if (!MSRPCheckMinimumArgumentCount(arguments, 1, error)) return undefined;
  MSRPValueList values = MSRPEvaluateArguments(arguments, scope, error);
  if (MSRPHasError(error)) return undefined;
  int64_t level = 4;
  std::u16string message;
  std::vector<std::string> context;
  if (values.size() == 1) {
    message = values[0]->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined;
  } else {
    double number = values[0]->doubleValueOrError(error);
    if (MSRPHasError(error)) return undefined;
    // The clamp keeps a huge number such as 1e300 within int64_t. It does not hold the level to
    // the known ones; the delegate has to cope with others.
    level = MSRPClampToInt64(MSRPToInteger(number), std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max());
    message = values[1]->stringValueOrError(error);
    if (MSRPHasError(error)) return undefined;
    for (size_t i = 2; i < values.size() && i < 5; ++i) {
      std::u16string text = values[i]->stringValueOrError(error);
      if (MSRPHasError(error)) return undefined;
      context.push_back(ns::toUtf8(text));
    }
  }
  // Without a delegate the arguments are still evaluated and converted, so their effects and
  // errors are the same and only the write is left out.
  if (logger_) logger_->logWithLevel(level, ns::toUtf8(message), context, silent_, monitored_);
  return undefined;
}

MSRPFunctionLogSilent::MSRPFunctionLogSilent(std::shared_ptr<MSRPLoggerDelegate> logger)
    : MSRPFunctionValue(u"silent") {
  setValue(MSRPMake<MSRPFunctionLog>(std::move(logger), true, true), u"log");
}

MSRPValueRef MSRPFunctionLogSilent::invokeWithArguments(const MSRPValueList&, const std::shared_ptr<MSRPScope>&,
                                                        ns::Error&) {
  // Gives the object itself, so the `log` property is reached in the same way with or without the
  // call.
  return MSRPValueRef(this);
}

MSRPFunctionLogUnmonitored::MSRPFunctionLogUnmonitored(std::shared_ptr<MSRPLoggerDelegate> logger)
    : MSRPFunctionValue(u"unmonitored") {
  // Neither silent nor monitored: the line is still printed.
  setValue(MSRPMake<MSRPFunctionLog>(std::move(logger), false, false), u"log");
}

MSRPValueRef MSRPFunctionLogUnmonitored::invokeWithArguments(const MSRPValueList&, const std::shared_ptr<MSRPScope>&,
                                                             ns::Error&) {
  return MSRPValueRef(this);
}

// The constant is there so that the registration runs during static initialization. The member's
// name is a plain text the compiler does not compare with the member beside it.
const bool MSRPFunctionLog::runtimeClass_ = rt::registerClassMembers<MSRPFunctionLog>(
    {rt::objectMember("logger_", &MSRPFunctionLog::logger_)});

const bool MSRPMessageLogger::runtimeClass_ = rt::registerClassMembers<MSRPMessageLogger>(
    {rt::objectMember("logger_", &MSRPMessageLogger::logger_)});
