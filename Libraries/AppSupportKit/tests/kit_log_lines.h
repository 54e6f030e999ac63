// A logger for tests that keeps every line logged while it is added, with
// the level mask and flag it was logged with.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLogMessage.h"

namespace kit_log_testing {

struct LoggedLine {
  std::string text;
  uint64_t level;
  uint64_t flag;
  // The kit logs in the default context, which a context filter lets by.
  int64_t context = 0;
  bool operator==(const LoggedLine&) const = default;
};

inline void PrintTo(const LoggedLine& line, std::ostream* out) {
  *out << "{\"" << line.text << "\", level " << line.level << ", flag " << line.flag << ", context " << line.context
       << "}";
}

class LineCollector : public LKAbstractLogger {
 public:
  void logMessage(const LKLogMessage& message) override {
    std::lock_guard lock(mutex_);
    logged_.push_back({message.message(), message.level(), message.flag(), message.context()});
  }
  std::vector<LoggedLine> logged() {
    std::lock_guard lock(mutex_);
    return logged_;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> texts;
    for (const auto& line : logged()) texts.push_back(line.text);
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> logged_;
};

}  // namespace kit_log_testing
