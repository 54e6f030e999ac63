#include "Apps/quillbox/HostLogging.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "Apps/quillbox/TerminalText.h"
#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/LKOSLogger.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/UIKit/Accessibility.h"

namespace quillbox {

namespace {

// One line on standard error. It may quote what the app holds (a note's
// title, a file's name).
void writeLine(const std::string& text) {
  std::string line = terminalSafe(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write keeps the lines of several queues apart.
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;
}

// The app's reports, one line each, on standard error. The framework's
// terminal logger greets every use with a note for developers about
// migrating to the system logger: a person who asked for the reports with
// --log is no such developer, and the system logger is attached already.
class ReportLogger : public LKAbstractLogger {
 public:
  static std::shared_ptr<ReportLogger> make() { return std::shared_ptr<ReportLogger>(new ReportLogger); }
  std::string loggerName() override { return "quillbox.reports"; }
  void logMessage(const LKLogMessage& message) override { writeLine(message.message()); }

 private:
  ReportLogger() = default;
};

}  // namespace

void HostLogging::start(bool toStandardError) {
  LKLog::addLogger(LKOSLogger::sharedInstance());
  if (toStandardError) {
    LKLog::addLogger(ReportLogger::make());
    // The telemetry's own lines (a refused registration, a bad app ID) go
    // through the utilities logger, not the logging framework.
    ZULLoggerEnableStandardError();
    // What the app tells a screen reader, which nothing here reads aloud.
    ui::addAccessibilityObserver([](const ui::AccessibilityPost& post) { writeLine(describe(post)); });
  }
}

void HostLogging::finish() { LKLog::flushLog(); }

}  // namespace quillbox
