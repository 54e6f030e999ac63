/*
 * Gives one library access to its flags and snapshots by forwarding each request to the manager
 * under the library's name. The client keeps no flag values of its own beyond the defaults it was
 * given. Each call locks the weak manager pointer first, which keeps the manager alive until the
 * call ends, and falls back to false, no value or no action when it is gone. Only the delegate can
 * change after construction, so it alone is guarded by the mutex.
 */
#include "Libraries/Measurement/Reporters/MSREClient.h"

#include "Libraries/Measurement/Reporters/MSREManager.h"
#include "Platform/Runtime/ClassMembers.h"

std::shared_ptr<MSREClient> MSREClient::initWithSDKProperty(std::shared_ptr<MSRESDKProperty> property,
                                                            ns::Dictionary defaultFlags,
                                                            std::weak_ptr<MSREManager> manager) {
  // The check belongs here because SDKName and activateLatestSnapshot use property_ without
  // testing it.
  if (!property) {
    MSREManager::monitor()->logWithLevel(0, 830000, "Cannot initialize the client with nil property");
    return nullptr;
  }
  return std::shared_ptr<MSREClient>(new MSREClient(std::move(property), std::move(defaultFlags), std::move(manager)));
}

MSREClient::MSREClient(std::shared_ptr<MSRESDKProperty> property, ns::Dictionary defaultFlags,
                       std::weak_ptr<MSREManager> manager)
    : property_(std::move(property)), defaultFlags_(std::move(defaultFlags)), manager_(std::move(manager)) {}

bool MSREClient::activateLatestSnapshot(ns::Error* error) {
  auto manager = manager_.lock();
  // Without its manager there is nothing to activate, and nothing was.
  if (!manager) return false;
  // An error is set only on this path; a missing manager returns false and leaves the
  // out-parameter as it was.
  return manager->activateSnapshotOfSDK(property_->name(), error);
}

std::optional<ns::Value> MSREClient::objectForKeyedSubscript(const std::string& flagName) const {
  return valueForFlag(flagName);
}

std::optional<ns::Value> MSREClient::valueForFlag(const std::string& flagName) const {
  if (flagName.empty()) {
    MSREManager::monitor()->logWithLevel(0, 830002, "Cannot get value for empty flag name");
    return std::nullopt;
  }
  // Flags are the manager's to answer, defaults included: without it
  // there is no value.
  auto manager = manager_.lock();
  if (!manager) return std::nullopt;
  return manager->flagValueForFlagName(ns::Value(flagName), ns::Value(SDKName()));
}

bool MSREClient::hasStaleSnapshot() const {
  auto manager = manager_.lock();
  // The null test has to stand first, since the status is asked through the same pointer.
  return manager && manager->activatedSnapshotStatusOfSDKName(SDKName()) == MSRESnapshotStatusStale;
}

void MSREClient::resetToDefaults() {
  if (auto manager = manager_.lock()) manager->resetToDefaultsOfSDKName(SDKName());
}

std::shared_ptr<MSREExperimentObserverDelegate> MSREClient::delegate() const {
  // The strong pointer is taken under the lock and returned, so the delegate stays alive while the
  // caller uses it, even if setDelegate replaces it meanwhile.
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void MSREClient::setDelegate(std::weak_ptr<MSREExperimentObserverDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// The registration runs as the initialiser of this static member, so no code has to call it.
const bool MSREClient::runtimeClass_ = rt::registerClassMembers<MSREClient>(
    {rt::objectMember("property_", &MSREClient::property_),
     rt::objectMember("manager_", &MSREClient::manager_),
     rt::objectMember("delegate_", &MSREClient::delegate_)});
