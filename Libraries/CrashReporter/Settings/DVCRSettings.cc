/*
 * Keeps the remote settings document in memory and ties it to a cache key file that says which
 * app, build and version it belongs to. A reload publishes the document first and then checks the
 * key: an unusable file or another app ID deletes the cache, while age or a changed build or
 * version only marks it expired, so its values go on answering. Committing a download writes a
 * fresh key and runs the same reload, so the settings file must be in place beforehand. The
 * document and the expiry flag are guarded by mutex_, which is not recursive: it is released
 * before another method that locks is called.
 */
#include "Libraries/CrashReporter/Settings/DVCRSettings.h"

#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kCreatedAtKey = "created_at";
constexpr const char* kZororiAppIDKey = "zorori_app_id";
constexpr const char* kBuildInstanceIDKey = "build_instance_id";
constexpr const char* kAppVersionKey = "app_version";

// A missing field and one that is not a string both read as empty, so a damaged cache key fails
// the comparison with any non-empty current value.
std::string stringOf(const ns::Dictionary& dictionary, const char* key) {
  const ns::Value* value = dictionary.find(key);
  return value && value->isString() ? *value->asString() : std::string();
}

}  // namespace

DVCRSettings::DVCRSettings(std::shared_ptr<DVCRFileManager> fileManager,
                           std::shared_ptr<const DVCRApplicationIdentifierModel> appIDModel)
    : fileManager_(std::move(fileManager)), appIDModel_(std::move(appIDModel)) {}

void DVCRSettings::reloadFromCacheWithZororiAppID(const std::string& zororiAppID, double currentTimestamp) {
  ns::Error error;
  std::optional<ns::Data> data =
      fileManager_->dataWithContentsOfFile(fileManager_->settingsFilePath(), kDVCRSettingsDocumentLimit, &error);
  // Only a corrupt file deletes the cache. Any other failed read counts as nothing cached and
  // leaves the document in memory and the expiry flag as they were.
  if (!data && error.code() == ns::kFileReadCorruptFileError) {
    DVCRLogErrorMessage("Could not load settings file data with error: %@", error.localizedDescription());
    deleteCachedSettings();
    return;
  }
  if (!data) {
    DVCRLogDebugMessage("[Dodevadarud:Settings] No settings were cached");
    return;
  }
  // Parsed before the lock is taken, so threads reading settings wait only for the swap.
  std::optional<ns::Value> parsed = ns::jsonObjectFromData(*data, &error);
  bool loaded = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first, so a file that does not parse, or whose top level is an array or a number,
    // leaves no older document answering.
    settingsDictionary_.reset();
    if (parsed && parsed->isDictionary()) {
      settingsDictionary_ = *parsed->asDictionary();
      loaded = true;
    }
  }
  if (!loaded) {
    DVCRLogErrorMessage("Could not load settings file data with error: %@", error.localizedDescription());
    deleteCachedSettings();
    return;
  }

  std::optional<ns::Data> keyData = fileManager_->dataWithContentsOfFile(fileManager_->settingsCacheKeyPath(), kDVCRSettingsCacheKeyLimit);
  std::optional<ns::Value> key;
  // Fragments are let through the parser, but a bare string or number is then refused by the
  // dictionary check, with the same result as a missing key.
  if (keyData) key = ns::jsonObjectFromData(*keyData, nullptr, {.fragmentsAllowed = true});
  if (!key || !key->isDictionary()) {
    DVCRLogErrorMessage("Could not load settings cache key");
    deleteCachedSettings();
    return;
  }
  const ns::Dictionary& cacheKey = *key->asDictionary();
  // Deleted rather than expired: expired settings keep answering, and those of another app ID must
  // not.
  if (stringOf(cacheKey, kZororiAppIDKey) != zororiAppID) {
    DVCRLogDebugMessage("[Dodevadarud:Settings] Invalidating settings cache because Zorori App ID changed");
    deleteCachedSettings();
    return;
  }
  const ns::Value* createdAtValue = cacheKey.find(kCreatedAtKey);
  // A missing time reads as 0, the start of 2001, and so as long expired. The duration comes from
  // the document just loaded, which is why this check follows the swap. Created at 700000000 with
  // a duration of 3600, the settings are still fresh at 700003600 and expired at 700003601.
  uint64_t createdAt = createdAtValue ? static_cast<uint32_t>(createdAtValue->unsignedValue()) : 0;
  // In 64 bits: a huge duration must not wrap round into "expired long ago".
  if (static_cast<double>(createdAt + cacheDurationSeconds()) < currentTimestamp) {
    DVCRLogDebugMessage("[Dodevadarud:Settings] Settings TTL expired");
    expire();
  }
  // The remaining checks run even after an expiry; setting the flag twice changes nothing.
  if (stringOf(cacheKey, kBuildInstanceIDKey) != appIDModel_->buildInstanceID()) {
    DVCRLogDebugMessage("[Dodevadarud:Settings] Settings expired because build instance changed");
    expire();
  }
  if (stringOf(cacheKey, kAppVersionKey) != appIDModel_->synthesizedVersion()) {
    DVCRLogDebugMessage("[Dodevadarud:Settings] Settings expired because app version changed");
    expire();
  }
}

// The flag is cleared only in cacheSettingsWithZororiAppID, so a later reload by itself does not
// make expired settings fresh again.
void DVCRSettings::expire() {
  std::lock_guard<std::mutex> lock(mutex_);
  isCacheKeyExpired_ = true;
}

void DVCRSettings::cacheSettingsWithZororiAppID(const std::string& zororiAppID, double currentTimestamp) {
  ns::Dictionary cacheKey{
      {kCreatedAtKey, ns::Value(currentTimestamp)},
      {kZororiAppIDKey, ns::Value(zororiAppID)},
      {kBuildInstanceIDKey, ns::Value(appIDModel_->buildInstanceID())},
      {kAppVersionKey, ns::Value(appIDModel_->synthesizedVersion())},
  };
  ns::Error error;
  std::optional<ns::Data> data = ns::dataFromJsonObject(ns::Value(std::move(cacheKey)), &error);
  // Leaving here keeps the previous key file, document and flag.
  if (!data) {
    DVCRLogErrorMessage("Could not create settings cache key with error: %@", error.localizedDescription());
    return;
  }
  std::string path = fileManager_->settingsCacheKeyPath();
  // The old key describes an earlier fetch and must not stay beside the new document. The result
  // of the write is not looked at here: the reload below reads the key back, and deletes the cache
  // if it is not usable.
  if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  fileManager_->createFileAtPath(path, *data);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before the reload, which only ever sets the flag. Clearing it afterwards would
    // wipe out what the reload found, such as a cache duration of 0 in a later reload's terms.
    isCacheKeyExpired_ = false;
  }
  reloadFromCacheWithZororiAppID(zororiAppID, currentTimestamp);
}

bool DVCRSettings::isCacheExpired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !settingsDictionary_ || isCacheKeyExpired_;
}

void DVCRSettings::deleteCachedSettings() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    isCacheKeyExpired_ = true;
    settingsDictionary_.reset();
  }
  // The queued job does not keep this object alive, and does nothing if the object has gone by the
  // time it runs. The file manager is held strongly, so the job can use it throughout. The object
  // has to be owned by a shared_ptr; without one the weak pointer is empty and the files stay.
  std::weak_ptr<DVCRSettings> weakSelf = weak_from_this();
  auto removeFiles = [weakSelf, fileManager = fileManager_] {
    if (weakSelf.expired()) return;
    for (const std::string& path : {fileManager->settingsFilePath(), fileManager->settingsCacheKeyPath()}) {
      if (fileManager->fileExistsAtPath(path)) fileManager->removeItemAtPath(path);
    }
  };
  dispatch::Queue::global(dispatch::Priority::Background)->async(std::move(removeFiles));
}

// Returns a copy, so a later reload or deletion does not change what the caller holds.
std::optional<ns::Dictionary> DVCRSettings::settingsDictionary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settingsDictionary_;
}

std::optional<ns::Dictionary> DVCRSettings::sessionSettings() const {
  // The empty section makes "session" itself the top-level key. A value there that is not a
  // dictionary is treated like an absent one.
  std::optional<ns::Value> section = value("", "session");
  if (!section || !section->isDictionary()) return std::nullopt;
  return *section->asDictionary();
}

std::optional<ns::Dictionary> DVCRSettings::featuresSettings() const {
  std::optional<ns::Value> section = value("", "features");
  if (!section || !section->isDictionary()) return std::nullopt;
  return *section->asDictionary();
}

// The single way the typed accessors reach the document: ("session", "log_buffer_size") looks
// inside a section, ("", "cache_duration") at the top level. The result is copied under the lock,
// since a pointer into the dictionary would dangle once a reload resets it.
std::optional<ns::Value> DVCRSettings::value(const char* section, const char* key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!settingsDictionary_) return std::nullopt;
  const ns::Value* found = nullptr;
  if (*section == '\0') {
    found = settingsDictionary_->find(key);
  } else if (const ns::Value* sectionValue = settingsDictionary_->find(section)) {
    found = sectionValue->find(key);
  }
  if (!found) return std::nullopt;
  return *found;
}

// The fallback stands in only for an absent key or document. A value that is present but of
// another kind goes through the conversion instead; the same holds for the two methods below.
uint32_t DVCRSettings::unsignedValue(const char* section, const char* key, uint32_t fallback) const {
  std::optional<ns::Value> found = value(section, key);
  return found ? static_cast<uint32_t>(found->unsignedValue()) : fallback;
}

bool DVCRSettings::boolValue(const char* section, const char* key, bool fallback) const {
  std::optional<ns::Value> found = value(section, key);
  return found ? found->boolValue() : fallback;
}

double DVCRSettings::doubleValue(const char* section, const char* key, double fallback) const {
  std::optional<ns::Value> found = value(section, key);
  return found ? found->doubleValue() : fallback;
}

// One hour unless the document says otherwise. reloadFromCacheWithZororiAppID adds this to the
// creation time to decide on expiry.
uint32_t DVCRSettings::cacheDurationSeconds() const { return unsignedValue("", "cache_duration", 3600); }
bool DVCRSettings::collectReportsEnabled() const { return boolValue("features", "collect_reports", true); }
bool DVCRSettings::errorReportingEnabled() const { return boolValue("features", "collect_logged_exceptions", true); }
// Off until the document turns it on, unlike the two switches above, which are on by default.
bool DVCRSettings::metricKitCollectionEnabled() const { return boolValue("features", "collect_metric_kit", false); }
uint32_t DVCRSettings::logBufferSize() const { return unsignedValue("session", "log_buffer_size", 64000); }
uint32_t DVCRSettings::maxCustomExceptions() const {
  return unsignedValue("session", "max_custom_exception_events", 8);
}
uint32_t DVCRSettings::maxCustomKeys() const { return unsignedValue("session", "max_custom_key_value_pairs", 64); }
// The on-demand values sit at the top level of the document, not in "session" or "features";
// looking in a section would quietly give the default.
double DVCRSettings::onDemandUploadRate() const { return doubleValue("", "on_demand_upload_rate_per_minute", 10.0); }
double DVCRSettings::onDemandBackoffBase() const { return doubleValue("", "on_demand_backoff_base", 1.5); }
uint32_t DVCRSettings::onDemandBackoffStepDuration() const {
  return unsignedValue("", "on_demand_backoff_step_duration_seconds", 6);
}

// Runs during static initialisation. Each string has to stay in step with the member pointer
// beside it when a field is renamed.
const bool DVCRSettings::runtimeClass_ = rt::registerClassMembers<DVCRSettings>(
    {rt::objectMember("fileManager_", &DVCRSettings::fileManager_),
     rt::objectMember("appIDModel_", &DVCRSettings::appIDModel_)});
