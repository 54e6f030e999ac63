/*
 * Turns a record into at most one system log entry: captured records are skipped, the rest are
 * formatted, given a type from their flag and written if the log has that type enabled. The log is
 * made lazily under a mutex that setLogger also takes.
 */
#include "Libraries/Logging/LKOSLogger.h"

#include "Libraries/Logging/LKASLLogCapture.h"
#include "Platform/Runtime/ClassMembers.h"

const std::shared_ptr<LKOSLogger>& LKOSLogger::sharedInstance() {
  static const std::shared_ptr<LKOSLogger> instance = create();
  return instance;
}

std::shared_ptr<LKOSLogger> LKOSLogger::create(std::optional<std::string> subsystem,
                                               std::optional<std::string> category) {
  return std::shared_ptr<LKOSLogger>(new LKOSLogger(std::move(subsystem), std::move(category)));
}

std::shared_ptr<systemlog::Log> LKOSLogger::logger() {
  std::lock_guard lock(logMutex_);
  if (!log_) {
    // One part alone is not enough: a subsystem without a category still gives the default log.
    log_ = subsystem_ && category_ ? systemlog::Log::create(*subsystem_, *category_) : systemlog::Log::defaultLog();
  }
  return log_;
}

void LKOSLogger::setLogger(std::shared_ptr<systemlog::Log> log) {
  std::lock_guard lock(logMutex_);
  // Null is allowed and makes the next logger() call build the log afresh.
  log_ = std::move(log);
}

void LKOSLogger::logMessage(const LKLogMessage& message) {
  if (message.fileName() == LKASLLogCapture::kCaptureFileName) return;
  std::optional<std::string> line = logFormatter_ ? logFormatter_->formatLogMessage(message) : message.message();
  if (!line) return;
  systemlog::LogType type = systemlog::LogType::Debug;
  if (message.flag() == LKLogFlagError) {
    type = systemlog::LogType::Error;
  } else if (message.flag() == LKLogFlagWarning || message.flag() == LKLogFlagInfo) {
    type = systemlog::LogType::Info;
  }
  // This holds its own reference, so a log replaced by setLogger meanwhile lives until the write
  // is done.
  auto log = logger();
  if (log->isEnabled(type)) log->write(type, *line);
}

const bool LKOSLogger::runtimeClass_ = rt::registerClassMembers<LKOSLogger>(
    {rt::objectMember("log_", &LKOSLogger::log_)});
