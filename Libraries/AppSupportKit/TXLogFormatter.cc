/*
 * Builds one log line by appending the pieces chosen at construction, in a fixed order, and ends
 * with the message text. The choices do not change afterwards. Each optional piece brings its own
 * separator, so leaving one out leaves no stray gap.
 */
#include "Libraries/AppSupportKit/TXLogFormatter.h"

#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Runtime/ClassMembers.h"

TXLogFormatter::TXLogFormatter(bool includeTimestamp, bool includeThread, bool includeFunction, bool includeLevel)
    : includeThread_(includeThread), includeFunction_(includeFunction), includeLevel_(includeLevel) {
  // The pointer doubles as the timestamp switch: it stays null when no time is wanted, and
  // formatLogMessage tests it.
  if (includeTimestamp) {
    dateFormatter_ = std::make_unique<ns::DateFormatter>();
    dateFormatter_->setDateFormat("HH:mm:ss.SSS");
  }
}

// Defined here because deleting the formatter needs its full type, which the header only
// forward-declares.
TXLogFormatter::~TXLogFormatter() = default;

std::string TXLogFormatter::levelMark(uint64_t flag) {
  switch (flag) {
    case LKLogFlagError: return "\U0001F6D1";
    case LKLogFlagWarning: return "\U0001F536";
    case LKLogFlagInfo: return "\U0001F537";
    case LKLogFlagDebug: return "\u25FE\uFE0F";
    case LKLogFlagVerbose: return "\u25FD\uFE0F";
    default: return "";
  }
}

std::optional<std::string> TXLogFormatter::formatLogMessage(const LKLogMessage& message) {
  std::string line;
  if (dateFormatter_ && message.timestamp()) line += dateFormatter_->stringFromDate(*message.timestamp()) + " ";
  if (includeThread_) line += "[" + message.threadID() + "] ";
  // A record without a function name still gets its line number, as in ",42: ".
  if (includeFunction_)
    line += message.function().value_or("") + "," + std::to_string(message.line()) + ": ";
  if (includeLevel_) line += levelMark(message.flag()) + " ";
  return line + message.message();
}

const bool TXLogFormatter::runtimeClass_ =
    rt::registerClassMembers<TXLogFormatter>({rt::objectMember("dateFormatter_", &TXLogFormatter::dateFormatter_)});
