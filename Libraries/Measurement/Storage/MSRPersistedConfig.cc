/*
 * Keeps a key-value store behind a serial queue and delays its writes to disk. Typed reads and
 * writes run as blocks on the queue, and the caller waits for them; a typed write then replaces
 * the pending disk write with a later one and checks whether the choice of store for the next
 * object can be recorded. The queue orders access to the store, while lock_ guards the pending
 * block and the migration flag. The lock is not held while waiting for the queue, so the two
 * cannot block each other.
 */
#include "Libraries/Measurement/Storage/MSRPersistedConfig.h"

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Libraries/Measurement/Storage/MSRPersistentDictionary.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kSharedSuiteName = "com.zorori.zmp.measurement";
constexpr double kSynchronizeDelaySeconds = 1.0;


// A missing string becomes no value, which removes the key; an empty string stays a value and is
// stored.
std::optional<ns::Value> valueOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ns::Value(*text);
}

// The store the choice asks for, after carrying the other store's values
// over. A failed move leaves both places as they were; the new store then
// starts from what it can read.
std::shared_ptr<MSRConfigStore> makeStore(const std::string& name) {
  if (MSRAnalytics::persistentConfigInApplicationSupportEnabled()) {
    // The move comes before the store is made, so the store opens with the file already in its new
    // place.
    MSRMovePreferencesToApplicationSupport(name);
    return MSRPersistentDictionary::initWithFileName(name);
  }
  MSRMovePreferencesFromApplicationSupport(name);
  return std::make_shared<MSRUserDefaults>(name);
}

}  // namespace

// The first caller makes the instance while others wait. A null result is kept as well and not
// tried again.
std::shared_ptr<MSRPersistedConfig> MSRPersistedConfig::sharedInstance() {
  // Never destroyed: a queue still at work while exit() runs may reach it.
  static const auto& instance = *new std::shared_ptr<MSRPersistedConfig>(initWithSuiteName(kSharedSuiteName));
  if (!instance) MSRMeasurement::monitor()->logWithLevel(1, 27001, "PersistedConfig's shared instance is nil");
  return instance;
}

std::shared_ptr<MSRPersistedConfig> MSRPersistedConfig::initWithSuiteName(const std::string& name) {
  if (name.empty()) return nullptr;
  auto store = makeStore(name);
  if (!store) return nullptr;
  // The constructor is private, hence the plain new. A shared_ptr must own the object, because
  // weak_from_this() gives the delayed write its pointer.
  return std::shared_ptr<MSRPersistedConfig>(new MSRPersistedConfig(name, std::move(store)));
}

MSRPersistedConfig::MSRPersistedConfig(std::string name, std::shared_ptr<MSRConfigStore> store)
    : name_(std::move(name)), userDefaults_(std::move(store)), serialQueue_(dispatch::Queue::serial("MSRPersistedConfig")) {}

MSRPersistedConfig::~MSRPersistedConfig() { cancelScheduledSynchronize(); }

bool MSRPersistedConfig::shouldCheckConfigStoreMigrationFlag() const {
  std::lock_guard lock(lock_);
  return shouldCheckConfigStoreMigrationFlag_;
}

// ---- Typed reads and writes ----------------------------------------------

std::optional<ns::Value> MSRPersistedConfig::objectForKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  return onQueue([&] { return userDefaults_->objectForKey(key); });
}

bool MSRPersistedConfig::boolForKey(std::string_view key) {
  if (key.empty()) return false;
  return onQueue([&] { return userDefaults_->boolForKey(key); });
}

int64_t MSRPersistedConfig::int64ForKey(std::string_view key) { return int64ForKey(key, *userDefaults_); }

// Takes the store as an argument so that measurementEnabledState() can read the app's own defaults
// with the same queue and the same number rule.
int64_t MSRPersistedConfig::int64ForKey(std::string_view key, MSRConfigStore& userDefault) {
  if (key.empty()) return 0;
  return onQueue([&]() -> int64_t {
    auto object = userDefault.objectForKey(key);
    // The kind is checked first: a stored string "12" reads as 0, not 12.
    return object && object->isNumber() ? object->integerValue() : 0;
  });
}

double MSRPersistedConfig::doubleForKey(std::string_view key) {
  if (key.empty()) return 0.0;
  return onQueue([&] { return userDefaults_->doubleForKey(key); });
}

std::optional<std::string> MSRPersistedConfig::stringForKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  return onQueue([&] { return userDefaults_->stringForKey(key); });
}

std::optional<ns::Dictionary> MSRPersistedConfig::dictionaryForKey(std::string_view key) {
  if (key.empty()) return std::nullopt;
  return onQueue([&] { return userDefaults_->dictionaryForKey(key); });
}

std::optional<ns::Value> MSRPersistedConfig::numberForKey(std::string_view key) { return objectForKey(key); }

void MSRPersistedConfig::setBool(bool value, std::string_view key) {
  onQueue([&] { userDefaults_->setBool(value, key); });
  scheduleSynchronizeToDisk();
}

void MSRPersistedConfig::setInt64(int64_t value, std::string_view key) {
  onQueue([&] { userDefaults_->setInteger(value, key); });
  scheduleSynchronizeToDisk();
}

void MSRPersistedConfig::setDouble(double value, std::string_view key) {
  onQueue([&] { userDefaults_->setDouble(value, key); });
  scheduleSynchronizeToDisk();
}

void MSRPersistedConfig::setString(const std::optional<std::string>& value, std::string_view key) {
  onQueue([&] { userDefaults_->setObject(valueOf(value), key); });
  scheduleSynchronizeToDisk();
}

void MSRPersistedConfig::setDictionary(const std::optional<ns::Dictionary>& value, std::string_view key) {
  onQueue([&] {
    // Caught inside the block, so the exception does not pass through the queue's sync call. The
    // disk write below is scheduled even when the value was refused.
    try {
      userDefaults_->setObject(value ? std::optional<ns::Value>(ns::Value(*value)) : std::nullopt, key);
    } catch (const ns::Exception&) {
      MSRMeasurement::monitor()->logWithLevel(1, 27002, "Unsupported value passed in dictionary");
    }
  });
  scheduleSynchronizeToDisk();
}

void MSRPersistedConfig::setNumber(const std::optional<ns::Value>& value, std::string_view key) {
  onQueue([&] { userDefaults_->setObject(value, key); });
  scheduleSynchronizeToDisk();
}

// Skips the migration flag check as well as the disk write, since both hang on
// scheduleSynchronizeToDisk().
void MSRPersistedConfig::setObjectWithoutSynchronize(const std::optional<ns::Value>& value, std::string_view key) {
  onQueue([&] { userDefaults_->setObject(value, key); });
}

void MSRPersistedConfig::clearValues() {
  onQueue([&] { userDefaults_->clearAllData(); });
}

// ---- Delayed synchronisation ---------------------------------------------

void MSRPersistedConfig::cancelScheduledSynchronize() {
  std::lock_guard lock(lock_);
  if (synchronizeBlock_) synchronizeBlock_->cancel();
  synchronizeBlock_.reset();
}

void MSRPersistedConfig::scheduleSynchronizeBlockLocked() {
  // Held weakly: a released configuration drops its pending write.
  std::weak_ptr<MSRPersistedConfig> weak = weak_from_this();
  // The member keeps the block so that a later write can cancel it.
  synchronizeBlock_ = dispatch::CancellableBlock::create([weak] {
    if (auto self = weak.lock()) self->synchronizeToDisk();
  });
  serialQueue_->afterSeconds(kSynchronizeDelaySeconds, synchronizeBlock_->function());
}

void MSRPersistedConfig::scheduleSynchronizeToDisk() {
  // Dropping the older block is what merges a burst: writes at 0.0, 0.4 and 0.9 s leave one block,
  // due at 1.9 s. It stays outside the scope below because it takes lock_ itself, and std::mutex
  // is not recursive.
  cancelScheduledSynchronize();
  {
    std::lock_guard lock(lock_);
    scheduleSynchronizeBlockLocked();
  }
  updateConfigStoreMigrationFlagIfNeeded();
}

void MSRPersistedConfig::synchronizeToDisk() {
  if (dispatch::isMainThread()) {
    // The main thread does not wait for the disk: the write is made a
    // second later on the queue instead.
    std::lock_guard lock(lock_);
    scheduleSynchronizeBlockLocked();
    return;
  }
  userDefaults_->synchronize();
}

void MSRPersistedConfig::updateConfigStoreMigrationFlagIfNeeded() {
  {
    std::lock_guard lock(lock_);
    if (!shouldCheckConfigStoreMigrationFlag_) return;
  }
  // lock_ is free during these calls into other objects; a call from there back into this one
  // would otherwise wait on its own thread.
  auto remoteConfig = MSRMeasurement::remoteConfig();
  // With no configuration, or only the default one, the flag stays true and the next typed write
  // asks again.
  if (!remoteConfig || remoteConfig->isDefaultInstance()) return;
  MSRAnalytics::setPersistentConfigInApplicationSupportEnabled(
      remoteConfig->persistentConfigInApplicationSupportEnabled());
  std::lock_guard lock(lock_);
  // Cleared last, after the choice is stored. Two writers may both get this far; they then just
  // store the choice twice.
  shouldCheckConfigStoreMigrationFlag_ = false;
}

const bool MSRPersistedConfig::runtimeClass_ = rt::registerClassMembers<MSRPersistedConfig>(
    {rt::objectMember("userDefaults_", &MSRPersistedConfig::userDefaults_),
     rt::objectMember("serialQueue_", &MSRPersistedConfig::serialQueue_),
     rt::objectMember("synchronizeBlock_", &MSRPersistedConfig::synchronizeBlock_)});
