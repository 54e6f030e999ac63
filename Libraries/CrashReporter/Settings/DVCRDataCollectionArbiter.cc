/*
 * Decides whether crash data may be collected and mirrors the decision in a promise that callers
 * can wait on. Construction evaluates the decision once to pick a fulfilled or a pending promise.
 * Afterwards only the setter changes the promise, under the mutex, while the query reads its
 * sources again, so a core default that changes later does not move the promise.
 */
#include "Libraries/CrashReporter/Settings/DVCRDataCollectionArbiter.h"

#include "Libraries/CrashReporter/Records/DVCRUserDefaults.h"
#include "Platform/Runtime/ClassMembers.h"

DVCRCollectionDefault DVCRCollectionDefaultOfApp(std::shared_ptr<VIDUve> app) {
  return [app] { return app ? app->isDataCollectionDefaultEnabled() : true; };
}

DVCRDataCollectionArbiter::DVCRDataCollectionArbiter(DVCRCollectionDefault app, ns::Dictionary appInfo)
    : app_(std::move(app)), appInfo_(std::move(appInfo)) {
  if (isDodevadarudCollectionEnabled()) {
    dataCollectionEnabled_ = PRMPromise::resolvedWith(nullptr);
    promiseResolved_ = true;
  } else {
    dataCollectionEnabled_ = PRMPromise::pendingPromise();
  }
}

int64_t DVCRDataCollectionArbiter::stickySetting() {
  return DVCRUserDefaults::standardUserDefaults()->integerForKey(kDVCRDataCollectionKey);
}

bool DVCRDataCollectionArbiter::isDodevadarudCollectionEnabled(const DVCRCollectionDefault& app,
                                                               const ns::Dictionary& appInfo) {
  int64_t sticky = stickySetting();
  // A stored 2 ends the search with false, as does any nonzero value other than 1; 0 falls through
  // to the plist.
  if (sticky != 0) return sticky == 1;
  const ns::Value* plist = appInfo.find(kDVCRCollectionEnabledPlistKey);
  if (plist && (plist->isString() || plist->isNumber())) return plist->boolValue();
  return app ? app() : true;
}

bool DVCRDataCollectionArbiter::isDodevadarudCollectionEnabled() const {
  return isDodevadarudCollectionEnabled(app_, appInfo_);
}

void DVCRDataCollectionArbiter::setDodevadarudCollectionEnabled(bool enabled) {
  auto defaults = DVCRUserDefaults::standardUserDefaults();
  defaults->setInteger(enabled ? 1 : 2, kDVCRDataCollectionKey);
  defaults->synchronize();
  std::lock_guard<std::mutex> lock(mutex_);
  // Repeating the current choice leaves the promise alone: after a second "off", earlier waiters
  // still hold the pending promise that a later "on" fulfills.
  if (enabled && !promiseResolved_) {
    dataCollectionEnabled_->fulfill(nullptr);
    promiseResolved_ = true;
  } else if (!enabled && promiseResolved_) {
    // Only later callers get this new promise; holders of the old one still see it fulfilled.
    dataCollectionEnabled_ = PRMPromise::pendingPromise();
    promiseResolved_ = false;
  }
}

PRMPromise::Ptr DVCRDataCollectionArbiter::waitForDodevadarudCollectionEnabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataCollectionEnabled_;
}

bool DVCRDataCollectionArbiter::isLegacyDataCollectionKeyInPlist() const {
  return appInfo_.contains(kDVCRLegacyCollectionEnabledPlistKey);
}

const bool DVCRDataCollectionArbiter::runtimeClass_ = rt::registerClassMembers<DVCRDataCollectionArbiter>(
    {rt::objectMember("dataCollectionEnabled_", &DVCRDataCollectionArbiter::dataCollectionEnabled_)});
