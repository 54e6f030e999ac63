/*
 * Gives each logger a queue that it can recognise as its own, and routes work to it. Work from
 * elsewhere goes first to the logging queue and from there to the logger's, which keeps it in
 * order with the records. Work already on the logger's queue runs in place.
 */
#include "Libraries/Logging/LKAbstractLogger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "Libraries/Logging/LKLog.h"
#include "Platform/Runtime/ClassMembers.h"

std::string LKAbstractLogger::loggerName() {
  // The dynamic type, so a subclass gets its own name; if demangling fails the mangled one is
  // used.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

std::shared_ptr<dispatch::Queue> LKAbstractLogger::loggerQueue() {
  // An override of loggerName() must not call loggerQueue(): it would enter this same call_once
  // again.
  std::call_once(queueOnce_, [this] {
    if (!loggerQueue_) loggerQueue_ = dispatch::Queue::serial(loggerName());
    // Marks the queue with the logger's address as key, which isOnInternalLoggerQueue looks up. A
    // queue set after this has run would lack the mark.
    loggerQueue_->setSpecific(this, this);
  });
  return loggerQueue_;
}

void LKAbstractLogger::setLoggerQueue(std::shared_ptr<dispatch::Queue> queue) { loggerQueue_ = std::move(queue); }

bool LKAbstractLogger::isOnGlobalLoggingQueue() const { return LKLog::isOnLoggingQueue(); }

bool LKAbstractLogger::isOnInternalLoggerQueue() {
  loggerQueue();
  return dispatch::Queue::currentSpecific(this) == this;
}

void LKAbstractLogger::performOnLoggerQueue(std::function<void()> block) {
  if (isOnInternalLoggerQueue()) {
    block();
    return;
  }
  auto queue = loggerQueue();
  LKLog::performOnLoggingQueue([queue, block = std::move(block)] { queue->async(block); });
}

void LKAbstractLogger::performOnLoggerQueueAndWait(const std::function<void()>& block) {
  auto queue = loggerQueue();
  // The logging queue is held until the block is done, so a call from either queue would wait for
  // itself.
  LKLog::performOnLoggingQueueAndWait([&] { queue->sync(block); });
}

std::shared_ptr<LKLogFormatter> LKAbstractLogger::logFormatter() {
  std::shared_ptr<LKLogFormatter> result;
  performOnLoggerQueueAndWait([&] { result = logFormatter_; });
  return result;
}

void LKAbstractLogger::setLogFormatter(std::shared_ptr<LKLogFormatter> formatter) {
  auto self = shared_from_this();
  auto queue = loggerQueue();
  LKLog::performOnLoggingQueue([self, queue, formatter] {
    queue->async([self, queue, formatter] {
      // Setting the same formatter again sends it no removal or addition notice.
      if (formatter == self->logFormatter_) return;
      if (self->logFormatter_) self->logFormatter_->willRemoveFromLogger(*self);
      self->logFormatter_ = formatter;
      if (formatter) formatter->didAddToLoggerInQueue(*self, queue);
    });
  });
}

const bool LKAbstractLogger::runtimeClass_ = rt::registerClassMembers<LKAbstractLogger>(
    {rt::objectMember("logFormatter_", &LKAbstractLogger::logFormatter_),
     rt::objectMember("loggerQueue_", &LKAbstractLogger::loggerQueue_)});
