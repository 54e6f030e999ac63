// Owns the launch's crash-context set-up (DVCRContextInitialize.h) and the
// app-quality session identifier the metadata record names: a new
// identifier after set-up rewrites the record in the report folder.
//
// Every write of the record, the set-up's own included, takes the
// identifier current when it writes, one write at a time: an identifier
// that arrives while set-up runs is never overwritten by the older one set-up
// started with, and of two that arrive together the later one stays.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Libraries/CrashReporter/Reports/DVCRContextInitialize.h"

class DVCRContextManager {
 public:
  DVCRContextManager();

  // Keeps the three and builds the context; false when set-up refused.
  bool setupContextWithReport(std::shared_ptr<DVCRInternalReport> report, std::shared_ptr<DVCRSettings> settings,
                              std::shared_ptr<DVCRFileManager> fileManager);
  void setAppQualitySessionId(const std::string& appQualitySessionId);
  DVCRContextInitData buildInitData() const;

  bool hasInitializedContext() const;
  std::string appQualitySessionId() const;
  std::shared_ptr<DVCRInternalReport> report() const;
  std::shared_ptr<DVCRSettings> settings() const;
  std::shared_ptr<DVCRFileManager> fileManager() const;

 private:
  // Shared with the set-up's metadata part, which may end after set-up
  // stopped waiting for it.
  struct State {
    mutable std::mutex mutex;
    bool hasInitializedContext = false;
    std::string appQualitySessionId;
    std::shared_ptr<DVCRInternalReport> report;
    std::shared_ptr<DVCRSettings> settings;
    std::shared_ptr<DVCRFileManager> fileManager;
    // Held for a whole write of the record, taken before `mutex`.
    std::mutex metadataMutex;

    DVCRContextInitData buildInitData() const;
    // The record with the identifier current now; false when it could not
    // be written or there is no report yet.
    bool recordMetadata();
  };

  std::shared_ptr<State> state_;
  static const bool runtimeClass_;  // its object members, registered with the runtime
};
