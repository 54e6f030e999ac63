/*
 * Keeps the launch's report, settings and file manager in one shared state and turns them into the
 * data the context set-up needs. Set-up's metadata part and later identifier changes both write
 * through State::recordMetadata, which reads the state afresh for each write. The callback given
 * to set-up captures the state and not the manager, so a write that ends late still has live data.
 */
#include "Libraries/CrashReporter/Reports/DVCRContextManager.h"

#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/DVCRInternalReport.h"
#include "Libraries/CrashReporter/Settings/DVCRSettings.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Runtime/ClassMembers.h"

DVCRContextManager::DVCRContextManager() : state_(std::make_shared<State>()) {}

bool DVCRContextManager::setupContextWithReport(std::shared_ptr<DVCRInternalReport> report,
                                                std::shared_ptr<DVCRSettings> settings,
                                                std::shared_ptr<DVCRFileManager> fileManager) {
  {
    // The flag goes up before set-up starts, so an identifier arriving meanwhile triggers its own
    // write instead of only being stored.
    std::lock_guard lock(state_->mutex);
    state_->report = std::move(report);
    state_->settings = std::move(settings);
    state_->fileManager = std::move(fileManager);
    state_->hasInitializedContext = true;
  }
  DVCRContextInitData initData = buildInitData();
  return DVCRContextInitialize(&initData, this->fileManager().get(),
                               [state = state_] { return state->recordMetadata(); });
}

void DVCRContextManager::setAppQualitySessionId(const std::string& appQualitySessionId) {
  {
    std::lock_guard lock(state_->mutex);
    state_->appQualitySessionId = appQualitySessionId;
    // Before set-up there is no report to write into; the stored identifier is picked up by
    // set-up's own write. The scope ends before recordMetadata because that takes the same
    // non-recursive mutex.
    if (!state_->hasInitializedContext) return;
  }
  if (!state_->recordMetadata()) {
    DVCRLogErrorMessage("Failed to write context file while updating App Quality Session ID");
  }
}

bool DVCRContextManager::State::recordMetadata() {
  std::lock_guard write(metadataMutex);
  std::shared_ptr<DVCRInternalReport> current;
  DVCRContextInitData data;
  {
    // Copies under `mutex` and writes after releasing it, so the getters don't wait for the disk.
    std::lock_guard lock(mutex);
    current = report;
    data = buildInitData();
  }
  return current && DVCRContextRecordMetadata(current->path(), data);
}

DVCRContextInitData DVCRContextManager::State::buildInitData() const {
  // Default data has no `rootPath`, which makes DVCRContextInitialize return false.
  if (!report || !settings || !fileManager) return {};
  return DVCRContextBuildInitData(*report, *settings, *fileManager, appQualitySessionId);
}

DVCRContextInitData DVCRContextManager::buildInitData() const {
  std::lock_guard lock(state_->mutex);
  return state_->buildInitData();
}

bool DVCRContextManager::hasInitializedContext() const {
  std::lock_guard lock(state_->mutex);
  return state_->hasInitializedContext;
}

std::string DVCRContextManager::appQualitySessionId() const {
  std::lock_guard lock(state_->mutex);
  return state_->appQualitySessionId;
}

std::shared_ptr<DVCRInternalReport> DVCRContextManager::report() const {
  std::lock_guard lock(state_->mutex);
  return state_->report;
}

std::shared_ptr<DVCRSettings> DVCRContextManager::settings() const {
  std::lock_guard lock(state_->mutex);
  return state_->settings;
}

std::shared_ptr<DVCRFileManager> DVCRContextManager::fileManager() const {
  std::lock_guard lock(state_->mutex);
  return state_->fileManager;
}

const bool DVCRContextManager::runtimeClass_ = rt::registerClassMembers<DVCRContextManager>(
    {rt::objectMember("state_", &DVCRContextManager::state_)});
