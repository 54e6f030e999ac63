// The newest unsent report of an earlier launch, as the application sees
// it: its identifier, when it was made, whether it holds a crash, and
// writers that add log lines, the user ID and custom keys to that report's
// own files (laid out and limited like the live ones, DVCRUserLogging.h),
// so they travel with it when it is sent.
//
// Every writer does nothing before the crash context is ready (logged).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Libraries/CrashReporter/CrashTime/DVCRUserLoggingStorage.h"
#include "Libraries/CrashReporter/Records/DVCRInternalReport.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Value.h"

inline constexpr const char* kDVCRUserIDKey = "com.dodevadarud.user-id";

class ZOVDodevadarudReport {
 public:
  explicit ZOVDodevadarudReport(std::shared_ptr<DVCRInternalReport> internalReport);
  ZOVDodevadarudReport(const ZOVDodevadarudReport&) = delete;
  ZOVDodevadarudReport& operator=(const ZOVDodevadarudReport&) = delete;
  ~ZOVDodevadarudReport();

  const std::string& reportID() const { return reportID_; }
  const std::optional<ns::Date>& dateCreated() const { return dateCreated_; }
  bool hasCrash() const { return hasCrash_; }

  void log(const std::string& message);
  template <class... Args>
  void logWithFormat(const char* format, const Args&... args) {
    if (isReadyFor("logWithFormat:") && format != nullptr) writeLog(ns::format(format, args...));
  }
  void logWithFormatArguments(const char* format, std::span<const ns::FormatArg> arguments);
  void setUserID(const std::optional<std::string>& userID);
  void setCustomValue(const ns::Value& value, const std::string& key);
  void setCustomKeysAndValues(const ns::Dictionary& keysAndValues);

 private:
  bool isReadyFor(const char* method) const;
  void writeLog(const std::string& message);

  std::shared_ptr<DVCRInternalReport> internalReport_;
  std::string reportID_;
  std::optional<ns::Date> dateCreated_;
  bool hasCrash_ = false;

  // The report's own files and their descriptors, which point into this
  // block. Compactions and A/B swaps queued on the logging queue hold raw
  // pointers into it, so the handle's end hands it to that queue, behind
  // them, to be freed there.
  struct Stores {
    std::string logAPath, logBPath;
    std::string internalIncrementalPath, internalCompactedPath;
    std::string userIncrementalPath, userCompactedPath;
    std::atomic<uint32_t> logEntryCount{0};
    DVCRABStorage logStorage;
    const char* activeLogPath = nullptr;
    std::atomic<uint32_t> internalKVCounter{0};
    std::atomic<uint32_t> userKVCounter{0};
    DVCRKeyValueStorage internalKVStorage;
    DVCRKeyValueStorage userKVStorage;
  };
  std::unique_ptr<Stores> stores_;
  static const bool runtimeClass_;  // its object members, registered with the runtime
};
