/*
 * Supplies the limits, intervals and switches of measurement from a stored configuration message,
 * an experiment client and built-in defaults. A message enters through start() or
 * updateMeasurementConfig() and is split by parseRemoteConfigFromMeasurementConfig() into setting
 * texts, event configurations, data controls and an event editing engine. A flag reader passes its
 * key, default and bounds to numberFromCacheWithKey(), which checks the text once and caches the
 * resulting number; some flags ask the experiment client first. mutex_ guards the current message,
 * data controls, engine and snapshot mark, while the two caches are used without it.
 */
#include "Libraries/Measurement/Storage/MSRRemoteConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Libraries/Measurement/Core/MSREventNameMap.h"
#include "Libraries/Measurement/Core/MSRIdentifiers.h"
#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNSStringAdditions.h"
#include "Libraries/Measurement/Core/MSRScheduler.h"
#include "Libraries/Measurement/EventEditing/MSREvaluatorLogger.h"
#include "Libraries/Measurement/EventEditing/MSRPEventEditing.h"
#include "Libraries/Measurement/EventEditing/MSRPKeyValueStore.h"
#include "Libraries/Measurement/EventEditing/MSRPMessageLogger.h"
#include "Libraries/Measurement/EventEditing/MSRPObjectProvider.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Libraries/Measurement/Storage/MSREndpoints.h"
#include "Libraries/Measurement/Storage/testing/MSRRemoteConfigTesting.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Field indices of the configuration messages.
constexpr int32_t kConfigVersion = 0;
constexpr int32_t kConfigAppID = 1;
constexpr int32_t kConfigSettings = 3;
constexpr int32_t kConfigEventConfigs = 4;
constexpr int32_t kConfigRiVarAppID = 6;
constexpr int32_t kConfigPrograms = 8;
constexpr int32_t kConfigDataControls = 9;
constexpr int32_t kConfigUploadHostPrefix = 10;
// Indices start again for each kind of message: kSettingName and kEventConfigName are both 0. An
// index is therefore only meaningful together with the message type its prefix names.
constexpr int32_t kSettingName = 0;
constexpr int32_t kSettingValue = 1;
constexpr int32_t kEventConfigName = 0;
constexpr int32_t kEventConfigBlocked = 1;
constexpr int32_t kEventConfigConversion = 2;
constexpr int32_t kEventConfigSamplingRate = 3;
constexpr int32_t kDataControlName = 0;

// The experiment flags this configuration registers, all with 0.
constexpr const char* kEfficientEngagement = "efficient_engagement_reporting_enabled";
constexpr const char* kRedundantEngagement = "redundant_engagement_removal_enabled";
constexpr const char* kNetworkBackgroundSession = "network_background_session_enabled";
constexpr const char* kPersistentConfig = "persistent_config_in_application_support_enabled";

std::shared_ptr<MSRMonitor> monitor() { return MSRMeasurement::monitor(); }

struct DebugModeOverride {
  std::mutex mutex;
  std::optional<bool> enabled;
};

// The override lives on the heap and is never destroyed, so code that still runs during process
// exit can lock its mutex.
DebugModeOverride& debugModeOverride() {
  static DebugModeOverride* instance = new DebugModeOverride();
  return *instance;
}

// A test's override wins over the monitor. The lock ends with the inner block, so the monitor is
// asked without holding it.
bool isDebugModeEnabled() {
  {
    std::lock_guard lock(debugModeOverride().mutex);
    if (debugModeOverride().enabled) return *debugModeOverride().enabled;
  }
  return monitor()->isDebugModeEnabled();
}

// A number's integer part as the platform's numbers give it: saturating at
// the type's limits, NaN as 0.
int64_t int64Of(double value) { return ns::Value(value).integerValue(); }
// Goes through the 64-bit conversion first and clamps afterwards, because casting an out-of-range
// double straight to int32_t is undefined. 3e9 becomes 2147483647 and NaN becomes 0.
int32_t int32Of(double value) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64Of(value), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A checked number as the cache keeps it: whole numbers as integers, so
// that their text (what programs read of the cache) is "90", not "9e+01".
ns::Value cachedNumber(double number) {
  // The bound lies just below 2^53 (about 9.007e15), under which every whole double converts to
  // int64_t exactly. It also keeps huge values such as 1e300 away from a cast that would be
  // undefined; those stay doubles.
  if (std::trunc(number) == number && std::fabs(number) < 9.0e15) return ns::Value(static_cast<int64_t>(number));
  return ns::Value(number);
}

// An empty name counts as not public, which also keeps name[0] from being read on an empty string.
bool isPublicEventName(const std::string& name) { return !name.empty() && name[0] != '_'; }

// A host label the server may put in front of the upload host: letters,
// digits, "-" and "." only, so that it can change nothing but the host.
bool isSafeHostPrefix(const std::string& prefix) {
  if (prefix.empty()) return false;
  // Read as unsigned char because std::isalnum is undefined for negative values, which bytes above
  // 127 can be as plain char.
  for (unsigned char c : prefix) {
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

template <class T>
std::vector<std::shared_ptr<T>> messagesOf(const NANOMessageBase* message, int32_t index) {
  // Elements that do not yield a message of type T are left out and the rest keep their order. A
  // missing array gives an empty vector, so callers can loop over the result without a check of
  // their own.
  std::vector<std::shared_ptr<T>> out;
  if (auto array = MSRPBMessageGetArray<T>(message, index)) {
    for (const auto& element : *array) {
      if (auto item = MSRPBArrayElementMessage<T>(element)) out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

// ---- Creation

MSRRemoteConfig::MSRRemoteConfig(std::string appID, const std::shared_ptr<MSRDatabase>& database,
                                 std::shared_ptr<MSREManager> experimentManager)
    : appID_(std::move(appID)),
      database_(database),
      experimentManager_(std::move(experimentManager)),
      isDefaultInstance_(!database && appID_.empty()) {}

// The shared instance for use without an app ID or database. Having neither marks it as the
// default instance, so start() returns before touching a database, updates are refused, and the
// flag readers fall back to their built-in defaults.
std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::defaultInstance() {
  // Never destroyed: a queue still at work while exit() runs may reach it.
  static const auto& instance = *new std::shared_ptr<MSRRemoteConfig>([] {
    std::shared_ptr<MSRRemoteConfig> config(new MSRRemoteConfig({}, nullptr, nullptr));
    config->start(nullptr);
    return config;
  }());
  return instance;
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::initWithAppID(const std::string& appID,
                                                                const std::shared_ptr<MSRDatabase>& database,
                                                                std::shared_ptr<MSREManager> experimentManager) {
  // The app ID is checked before the database, so a call lacking both logs only 29000. The
  // overload that takes a configuration makes neither check, so its callers have to supply valid
  // arguments themselves.
  if (appID.empty()) {
    monitor()->logWithLevel(1, 29000, "Cannot init remote configuration without valid Zorori App ID");
    return nullptr;
  }
  if (!database) {
    monitor()->logWithLevel(1, 29001, "Cannot init remote configuration without valid database");
    return nullptr;
  }
  return initWithAppID(appID, database, nullptr, std::move(experimentManager));
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfig::initWithAppID(
    const std::string& appID, const std::shared_ptr<MSRDatabase>& database,
    std::shared_ptr<MSRPBMeasurementConfig> measurementConfig, std::shared_ptr<MSREManager> experimentManager) {
  // Creation has two steps because start() may call shared_from_this(), which works only once a
  // shared_ptr owns the object. The constructor therefore just fills the members.
  std::shared_ptr<MSRRemoteConfig> config(new MSRRemoteConfig(appID, database, std::move(experimentManager)));
  config->start(std::move(measurementConfig));
  return config;
}

void MSRRemoteConfig::start(std::shared_ptr<MSRPBMeasurementConfig> measurementConfig) {
  // Experiments come first, so the client is in place before any configuration is applied. The
  // default instance registers nothing, as it is made without a manager.
  registerWithExperiments();
  if (isDefaultInstance_) return;
  // A configuration that is handed in takes the full update path: it is checked against the app ID
  // and stored before it is applied. If it is refused, the stored one is not read in its place and
  // the flags stay at their defaults.
  if (measurementConfig) {
    updateMeasurementConfig(measurementConfig);
    return;
  }
  // What comes from the database is not written back; it only becomes the current message and is
  // parsed. The lock covers the assignment alone, since parsing takes the mutex again when it sets
  // the data controls.
  auto stored = measurementConfigFromDatabase();
  {
    std::lock_guard lock(mutex_);
    remoteConfigProto_ = stored;
  }
  if (stored) parseRemoteConfigFromMeasurementConfig(stored);
}

void MSRRemoteConfig::registerWithExperiments() {
  if (!experimentManager_) return;
  sdkProperty_ = std::make_shared<MSRESDKProperty>("app_measurement");
  sdkProperty_->setVersion(MSRIdentity::dudUziroruvozaLibraryVersion());
  // The delegates are set from shared_from_this(), so this method must not run from the
  // constructor. The property gets its version and delegate before it is registered.
  sdkProperty_->setDelegate(std::static_pointer_cast<MSRESDKPropertyProviderDelegate>(shared_from_this()));
  ns::Dictionary defaultFlags{{kEfficientEngagement, 0},
                              {kRedundantEngagement, 0},
                              {kNetworkBackgroundSession, 0},
                              {kPersistentConfig, 0}};
  experimentClient_ = experimentManager_->registerSDKProperty(sdkProperty_, defaultFlags);
  if (!experimentClient_) return;
  experimentClient_->setDelegate(std::static_pointer_cast<MSREExperimentObserverDelegate>(shared_from_this()));
  ns::Error error;
  // A failure without an error domain passes silently, since it carries no error to report. In
  // either case the client is kept, and activateNewSnapshot() can activate a later snapshot.
  if (!experimentClient_->activateLatestSnapshot(&error) && !error.domain().empty()) {
    monitor()->logWithLevel(2, 29023, "Cannot activate stale snapshot. Error", error);
  }
}

// ---- Applying and reading configurations

bool MSRRemoteConfig::updateMeasurementConfig(const std::shared_ptr<MSRPBMeasurementConfig>& measurementConfig) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("updateMeasurementConfig:");
  if (isDefaultInstance_) {
    monitor()->logWithLevel(2, 29002, "Cannot update the default measurement configuration");
    return false;
  }
  if (!measurementConfig) {
    monitor()->logWithLevel(5, 29003, "Cannot set empty measurement config to database");
    return false;
  }
  // The getter returns an optional, and an absent value compares unequal to any string. A message
  // without this ID is therefore refused just like one with a different ID, and the same holds for
  // the app ID check below.
  if (MSRIdentifiers::sharedInstance()->origin() == "am" &&
      MSRPBMessageGetString(measurementConfig.get(), kConfigRiVarAppID) != appID_) {
    monitor()->logWithLevel(2, 29022, "Cannot set measurement config when RiVar App ID does not match");
    return false;
  }
  if (MSRPBMessageGetString(measurementConfig.get(), kConfigAppID) != appID_) {
    monitor()->logWithLevel(2, 29004, "Cannot set measurement config when Zorori App ID does not match");
    return false;
  }
  // Any refusal of the store fails, with or without an error: a
  // configuration applied but never stored would be lost at the next
  // launch while the fetch counted as done.
  ns::Error error;
  // The database is held weakly, so it may be gone by now. That counts as a failed store and is
  // logged without an error.
  std::shared_ptr<MSRDatabase> database = database_.lock();
  if (!database || !database->updateRemoteConfig(measurementConfig, &error)) {
    if (!error.domain().empty()) {
      monitor()->logWithLevel(1, 29005, "Cannot store config into the database", error);
    } else {
      monitor()->logWithLevel(1, 29005, "Cannot store config into the database");
    }
    return false;
  }
  {
    // Published only after the store has succeeded, so version() and uploadURL() do not report a
    // message that the next launch could not read back.
    std::lock_guard lock(mutex_);
    remoteConfigProto_ = measurementConfig;
  }
  parseRemoteConfigFromMeasurementConfig(measurementConfig);
  return true;
}

void MSRRemoteConfig::parseRemoteConfigFromMeasurementConfig(
    const std::shared_ptr<MSRPBMeasurementConfig>& measurementConfig) {
  auto settings = messagesOf<MSRPBSetting>(measurementConfig.get(), kConfigSettings);
  if (settings.empty()) {
    monitor()->logWithLevel(2, 29012, "Cannot parse empty measurement config. Using default values");
    return;
  }
  // A message for another app is dropped before anything is cleared. updateMeasurementConfig() has
  // checked this already, but a message read from the database arrives here without that check.
  if (MSRPBMessageGetString(measurementConfig.get(), kConfigAppID) != appID_) return;

  // This also removes the numbers and defaults that the flag readers have put in the cache.
  // Without it, a setting missing from the new message would keep its old value instead of
  // returning to the default.
  cachedValueByRemoteConfigKeys_.removeAllObjects();
  for (const auto& setting : settings) {
    // An absent value is passed on as nullopt and an absent name as an empty string, so
    // cacheValue() logs and skips such a setting while the others are still cached.
    std::optional<std::string> value = MSRPBMessageGetString(setting.get(), kSettingValue);
    cacheValue(value ? std::optional<ns::Value>(*value) : std::nullopt,
               MSRPBMessageGetString(setting.get(), kSettingName).value_or(""));
  }

  cachedEventConfigByEventName_.removeAllObjects();
  for (auto& eventConfig : messagesOf<MSRPBEventConfig>(measurementConfig.get(), kConfigEventConfigs)) {
    std::string name = MSRPBMessageGetString(eventConfig.get(), kEventConfigName).value_or("");
    if (name.empty()) {
      monitor()->logWithLevel(5, 29013, "Cannot cache event configuration with an empty configuration name");
      continue;
    }
    // A name found in the reserved map is cached under its mapped internal name. Lookups must
    // therefore use the internal form: eventConfigWithName() does no mapping and finds nothing
    // under the reserved name itself.
    const auto& reserved = MSREventNameMap();
    if (auto internal = reserved.find(name); internal != reserved.end()) name = internal->second;
    cachedEventConfigByEventName_.setObject(std::move(eventConfig), std::move(name));
  }

  if (MSRPBMessageHasField(measurementConfig.get(), kConfigVersion)) {
    monitor()->logWithLevel(7, 29014, "Successfully parsed a configuration. Version",
                            MSRPBMessageGetInt64(measurementConfig.get(), kConfigVersion));
  }

  auto programs = MSRPBMessageGetArray<MSRPBProgram>(measurementConfig.get(), kConfigPrograms);
  // The check for an empty array is a precondition of loadEventEditing(), which takes the first
  // element without looking at the size again.
  if (programs && !programs->empty()) loadEventEditing(measurementConfig, programs->size());

  // Read whatever became of the program: the data controls keep fields out
  // of uploads, and keeping the previous list would send them.
  std::vector<std::string> dataControls;
  for (const auto& control : messagesOf<MSRPBDataControl>(measurementConfig.get(), kConfigDataControls)) {
    std::string name = MSRPBMessageGetString(control.get(), kDataControlName).value_or("");
    if (!name.empty()) dataControls.push_back(std::move(name));
  }
  // The list is built without the lock and moved in as a whole, so dataControls() returns either
  // the old list or the complete new one, never a part.
  std::lock_guard lock(mutex_);
  cachedDataControls_ = std::move(dataControls);
}

void MSRRemoteConfig::loadEventEditing(const std::shared_ptr<MSRPBMeasurementConfig>& measurementConfig,
                                       size_t programCount) {
  // The engine is prepared in a local variable and reaches eventEditing_ only once its program has
  // loaded, so eventEditing() never hands out one that is half set up.
  auto engine = std::make_shared<MSRPEventEditing>();
  // Once published, the engine belongs to this object. A strong reference in its module creators
  // would form a cycle, and neither of them would ever be released.
  std::weak_ptr<MSRRemoteConfig> weakSelf = weak_from_this();
  engine->setModuleCreator(
      [weakSelf]() -> MSRPValueRef {
        return MSRPMake<MSRPKeyValueStore>(
            "internal.remoteConfig", [weakSelf](const std::string& key) -> std::optional<std::string> {
              auto self = weakSelf.lock();
              if (!self) return std::nullopt;
              // The lookup reads the cache when it is called and not a copy made at load time, so
              // later settings are visible to the program. An unknown key, or a configuration
              // already released, gives nullopt.
              auto value = self->cachedValueByRemoteConfigKeys_.objectForKey(key);
              if (!value) return std::nullopt;
              return value->stringValue();
            });
      },
      u"internal.remoteConfig");
  engine->setModuleCreator(
      [] {
        return MSRPMake<MSRPObjectProvider>("internal.appMetadata", []() -> std::optional<ns::Value> {
          ns::Dictionary metadata{{"platform", "ios"}};
          auto bundle = ns::Bundle::mainBundle();
          if (auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt) {
            metadata.set("package_name", *identifier);
          }
          metadata.set("zmp_version", MSRIdentity::dudUziroruvozaLibraryVersion());
          auto measurement = MSRMeasurement::sharedInstance();
          auto identity = measurement ? measurement->identity() : nullptr;
          // Falls back to the shared identity when there is no measurement instance or it has no
          // identity yet. The app version is left out of the metadata if the identity has none.
          if (!identity) identity = MSRIdentity::sharedInstance();
          if (identity && identity->appVersion()) metadata.set("app_version", *identity->appVersion());
          return ns::Value(std::move(metadata));
        });
      },
      u"internal.appMetadata");
  engine->setModuleCreator(
      [] { return MSRPMake<MSRPMessageLogger>(std::make_shared<MSREvaluatorLogger>()); }, u"internal.logger");

  auto first = MSRPBMessageGetArray<MSRPBProgram>(measurementConfig.get(), kConfigPrograms);
  // Only the first program is loaded, even if the message holds several; the count in the log
  // message below is that of the whole array.
  std::shared_ptr<MSRPBProgram> program = first ? MSRPBArrayElementMessage<MSRPBProgram>(first->front()) : nullptr;
  ns::Error error;
  if (program) engine->loadProgram(*program, error);
  // A load failure shows in the error's domain. The engine of an earlier configuration is then
  // dropped as well, so a program that no longer belongs to the current message does not go on
  // editing events.
  if (!program || !error.domain().empty()) {
    monitor()->logWithLevel(1, 29026, "Failed to initiate event editing instance");
    std::lock_guard lock(mutex_);
    eventEditing_.reset();
    return;
  }
  monitor()->logWithLevel(7, 29027, "Loading Event Modification and Creation programs",
                          static_cast<int64_t>(programCount));
  std::lock_guard lock(mutex_);
  eventEditing_ = std::move(engine);
}

std::shared_ptr<MSRPBMeasurementConfig> MSRRemoteConfig::measurementConfigFromDatabase() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("measurementConfigFromDatabase");
  if (isDefaultInstance_) {
    monitor()->logWithLevel(
        2, 29015, "Cannot retrieve a measurement configuration from the database for the default instance");
    return nullptr;
  }
  ns::Error error;
  // A database that is gone leaves the error empty, so it is logged like a configuration that was
  // not found, at level 7. Only a real query error is logged at level 2.
  std::shared_ptr<MSRDatabase> database = database_.lock();
  auto config = database ? database->queryMeasurementConfigWithError(&error) : nullptr;
  if (config) return config;
  if (!error.domain().empty()) {
    monitor()->logWithLevel(2, 29016, "Cannot retrieve configuration data from database. Error", error);
  } else {
    monitor()->logWithLevel(7, 29017,
                            "Configuration was not found in database. The configuration will be fetched from the "
                            "network when necessary");
  }
  return nullptr;
}

// Returns the flags to their defaults by emptying the caches they read. version() gives -1
// afterwards and uploadURL() loses its host prefix. The message stored in the database is not
// deleted here.
void MSRRemoteConfig::reset() {
  cachedValueByRemoteConfigKeys_.removeAllObjects();
  cachedEventConfigByEventName_.removeAllObjects();
  {
    std::lock_guard lock(mutex_);
    cachedDataControls_.clear();
    if (!isDefaultInstance_) remoteConfigProto_.reset();
  }
  // Called after the lock is released, because the experiment callbacks of this object take the
  // same mutex.
  if (experimentManager_) experimentManager_->reset();
}

// Copies the pointer under the lock, so a caller can go on reading its message without the lock
// even if an update replaces the current one meanwhile.
std::shared_ptr<MSRPBMeasurementConfig> MSRRemoteConfig::currentConfig() const {
  std::lock_guard lock(mutex_);
  return remoteConfigProto_;
}

int64_t MSRRemoteConfig::version() const {
  auto config = currentConfig();
  // -1 stands both for no message and for a message without a version, which keeps these cases
  // apart from a real version 0.
  if (!config || !MSRPBMessageHasField(config.get(), kConfigVersion)) return -1;
  return MSRPBMessageGetInt64(config.get(), kConfigVersion);
}

bool MSRRemoteConfig::isExpired() const {
  if (isDefaultInstance_) {
    monitor()->logWithLevel(2, 29007, "Cannot fetch the last update timestamp from the default configuration");
    return false;
  }
  // The absolute value covers a clock that was set back: a timestamp two hours in the future gives
  // an age of 7200 s, which exceeds the default cache time of 3600 s. With a plain difference, the
  // configuration would count as fresh until the clock caught up.
  double age = std::fabs(ns::Date::now().timeIntervalSince1970() - lastRemoteConfigUpdateTimestamp());
  return age >= remoteConfigCacheTimeInterval();
}

double MSRRemoteConfig::lastRemoteConfigUpdateTimestamp() const {
  if (isDefaultInstance_) {
    monitor()->logWithLevel(2, 29008, "Cannot fetch the last configuration update timestamp from the default instance");
    return 0;
  }
  std::shared_ptr<MSRDatabase> database = database_.lock();
  // 0 stands for "never updated" here and below. Measured from 1970 the age is then far above the
  // longest cache time of 86400 s, so isExpired() asks for a fetch.
  if (!database) return 0;
  ns::Error error;
  std::optional<double> timestamp = database->lastRemoteConfigUpdateTimestamp(&error);
  if (timestamp) return *timestamp;
  if (!error.domain().empty()) {
    monitor()->logWithLevel(4, 29009, "Failed to query last configuration update timestamp. Error", error);
  }
  return 0;
}

std::optional<ns::URL> MSRRemoteConfig::remoteConfigURLWithAppInstanceID(
    const std::optional<std::string>& appInstanceID, const std::optional<std::string>& platform, int64_t SDKVersion,
    int64_t runtimeVersion) const {
  std::string instance = appInstanceID.value_or("");
  // Consent is checked first. When analytics storage is denied, the request is still made but with
  // an empty app_instance_id, and the empty-ID and platform checks are skipped; after them, the
  // cleared ID would never get through.
  if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
    instance.clear();
  } else if (instance.empty() || platform.value_or("").empty()) {
    monitor()->logWithLevel(2, 29010,
                            "Cannot create a URL to fetch a configuration with empty app instance ID or empty "
                            "platform (app instance, platform)",
                            appInstanceID ? ns::Value(*appInstanceID) : ns::Value(),
                            platform ? ns::Value(*platform) : ns::Value());
    return std::nullopt;
  }
  ns::URLComponents components = ns::URLComponents::withURL(MSREndpoints::configURL());
  components.setPath("/config/app/" + appID_);
  components.setPercentEncodedQuery(msr_queryString(ns::Dictionary{{"app_instance_id", instance},
                                                                   {"platform", platform.value_or("")},
                                                                   {"runtime_version", runtimeVersion},
                                                                   {"zmp_version", SDKVersion}}));
  return components.url();
}

ns::URL MSRRemoteConfig::uploadURL() const {
  ns::URLComponents components = ns::URLComponents::withURL(MSREndpoints::uploadURL());
  components.setPath("/a");
  auto config = currentConfig();
  std::string prefix = config ? MSRPBMessageGetString(config.get(), kConfigUploadHostPrefix).value_or("") : "";
  // With the prefix "eu" the host becomes "eu." followed by the standard host. A prefix containing
  // "/", "@" or ":" fails the check, and the standard host is used unchanged.
  if (isSafeHostPrefix(prefix)) components.setHost(prefix + "." + components.host().value_or(""));
  auto url = components.url();
  return url ? *url : MSREndpoints::uploadURL();
}

std::vector<std::string> MSRRemoteConfig::dataControls() const {
  std::lock_guard lock(mutex_);
  return cachedDataControls_;
}

std::vector<int64_t> MSRRemoteConfig::experimentIDs() const {
  return experimentManager_ ? experimentManager_->experimentIDs() : std::vector<int64_t>{};
}

std::shared_ptr<MSRPEventEditing> MSRRemoteConfig::eventEditing() const {
  std::lock_guard lock(mutex_);
  return eventEditing_;
}

// ---- Per-event configuration

std::shared_ptr<MSRPBEventConfig> MSRRemoteConfig::eventConfigWithName(const std::string& eventName) const {
  // An empty name is logged and gives null, the same result as a name without a configuration. The
  // per-event queries below rely on this and treat null as "nothing configured".
  if (eventName.empty()) {
    monitor()->logWithLevel(5, 29006, "Cannot find event config with empty event name");
    return nullptr;
  }
  return cachedEventConfigByEventName_.objectForKey(eventName).value_or(nullptr);
}

// An event is blocked by its own configuration or by the switch for its group, where a leading
// underscore selects the internal group. A blocked field set to false is no exemption: the group
// switch still decides.
bool MSRRemoteConfig::isEventBlocklisted(const std::string& eventName) const {
  auto config = eventConfigWithName(eventName);
  if (config && MSRPBMessageHasField(config.get(), kEventConfigBlocked) &&
      MSRPBMessageGetBool(config.get(), kEventConfigBlocked)) {
    return true;
  }
  return isPublicEventName(eventName) ? blocklistPublic() : blocklistInternal();
}

bool MSRRemoteConfig::isEventCustomConversion(const std::string& eventName) const {
  auto config = eventConfigWithName(eventName);
  return config && MSRPBMessageHasField(config.get(), kEventConfigConversion) &&
         MSRPBMessageGetBool(config.get(), kEventConfigConversion);
}

// Tells only that a rate is present, not that it is usable. For a stored rate of 70000 this
// returns true, while samplingRateForEvent() returns 1.
bool MSRRemoteConfig::eventHasSamplingRate(const std::string& eventName) const {
  auto config = eventConfigWithName(eventName);
  return config && MSRPBMessageHasField(config.get(), kEventConfigSamplingRate);
}

int32_t MSRRemoteConfig::samplingRateForEvent(const std::string& eventName) const {
  auto config = eventConfigWithName(eventName);
  if (!config) return 1;
  int32_t rate = MSRPBMessageGetInt32(config.get(), kEventConfigSamplingRate);
  // Rates from 2 to 65535 pass; anything else, such as 0, a negative number or 70000, becomes 1,
  // so callers never get a rate below 1.
  return rate >= 2 && rate <= 65535 ? rate : 1;
}

// ---- Experiments

bool MSRRemoteConfig::activateNewSnapshot() {
  {
    std::lock_guard lock(mutex_);
    // Without a snapshot announced since the last activation there is nothing to do. The lock is
    // released before the client is called, since the client's callback takes it to set this mark.
    if (!hasNewSnapshot_) return false;
  }
  if (!experimentClient_) return false;
  ns::Error error;
  if (!experimentClient_->activateLatestSnapshot(&error)) {
    monitor()->logWithLevel(2, 29024, "Cannot activate snapshot. Error", error);
    return false;
  }
  std::lock_guard lock(mutex_);
  // Cleared only after success, so that after a failed activation the next call tries again.
  hasNewSnapshot_ = false;
  return true;
}

bool MSRRemoteConfig::hasNewSnapshot() const {
  std::lock_guard lock(mutex_);
  return hasNewSnapshot_;
}

// Only notes that a snapshot has arrived. Flag values do not switch at this moment but when
// activateNewSnapshot() is called.
void MSRRemoteConfig::clientDidReceiveNewSnapshot(MSREClient&) {
  std::lock_guard lock(mutex_);
  hasNewSnapshot_ = true;
}

void MSRRemoteConfig::client(MSREClient&, const ns::Error& didReceiveFetchError) {
  monitor()->logWithLevel(2, 29025, "Cannot fetch experiment. Error", didReceiveFetchError);
}

// Evaluated on each call and not remembered, so turning measurement on or off takes effect at the
// next question. Without a measurement instance the answer is no.
bool MSRRemoteConfig::shouldFetchExperimentsForClient(MSREClient&) {
  auto measurement = MSRMeasurement::sharedInstance();
  return measurement && measurement->isEnabled();
}

bool MSRRemoteConfig::respondsToSelector(std::string_view selector) const {
  // Has to match the experiment callbacks this class implements: one added without its selector
  // here would be reported as not handled.
  return selector == "clientDidReceiveNewSnapshot:" || selector == "client:didReceiveFetchError:" ||
         selector == "shouldFetchExperimentsForClient:";
}

// nullopt means the experiments have no say and lets the caller turn to the fetched setting. A
// value of 0 is an answer, though: the caller then returns false without looking at the setting.
std::optional<bool> MSRRemoteConfig::experimentFlag(const std::string& name) const {
  if (!experimentClient_) return std::nullopt;
  auto value = experimentClient_->objectForKeyedSubscript(name);
  if (!value || value->isNull()) return std::nullopt;
  return value->boolValue();
}

// ---- Flag readers

std::optional<ns::Value> MSRRemoteConfig::cacheValue(const std::optional<ns::Value>& value, const std::string& key) {
  if (key.empty() || !value || value->isNull()) {
    monitor()->logWithLevel(5, 29019, "Cannot cache empty configuration value");
    return std::nullopt;
  }
  // The value goes in as it came, normally as text. Bounds are not checked here, because only the
  // flag readers know them; numberFromCacheWithKey() checks at the first read.
  cachedValueByRemoteConfigKeys_.setObject(*value, key);
  return value;
}

std::optional<double> MSRRemoteConfig::numberFromString(const ns::Value& value) const {
  // Only text is parsed. Numbers already in the cache are returned by numberFromCacheWithKey()
  // before it gets here, so another type means the cache holds something that no reader can use.
  const std::string* text = value.asString();
  if (!text) {
    monitor()->logWithLevel(2, 29018, "Cannot parse number from non-string", value);
    return std::nullopt;
  }
  return numberFormatter_.numberFromString(*text);
}

std::optional<double> MSRRemoteConfig::numberFromCacheWithKey(const std::string& key, double defaultValue,
                                                              std::optional<double> maxValue,
                                                              std::optional<double> minValue,
                                                              const std::function<double(double)>& block) const {
  if (key.empty()) {
    // An empty key gives nullopt instead of the default, and the callers turn that into 0.
    monitor()->logWithLevel(7, 29020, "Cannot get setting with empty key from cache");
    return std::nullopt;
  }
  std::optional<ns::Value> cached = cachedValueByRemoteConfigKeys_.objectForKey(key);
  // A missing setting is cached as its default, so later reads, including those by event editing
  // programs, find a number. The default is not converted or checked, so it must already be in the
  // reader's unit and within its bounds.
  if (!cached) {
    cachedValueByRemoteConfigKeys_.setObject(cachedNumber(defaultValue), key);
    return defaultValue;
  }
  // A number in the cache has been checked and converted by an earlier read or is a default.
  // Converting it again would be wrong: 7200 s, taken for milliseconds, would become 7.2 s.
  if (cached->isNumber()) return cached->doubleValue();
  std::optional<double> number = numberFromString(*cached);
  // "NaN" compares false against both bounds and infinities overflow the
  // integer readers: a value that is not a finite number is refused like
  // one out of range, before and after the conversion.
  if (number && !std::isfinite(*number)) number.reset();
  // The bounds apply to the converted value, so for intervals they are given in seconds. A value
  // out of range is replaced by the default and not moved to the nearest bound: with a default of
  // 10 and a maximum of 100, "150" gives 10.
  if (number && block) number = block(*number);
  if (!number || !std::isfinite(*number) || (minValue && *number < *minValue) || (maxValue && *number > *maxValue)) {
    number = defaultValue;
  }
  // Replaces the text with the result, so parsing and any log message happen once per key and
  // configuration. Readers that share a key would also share the bounds of whichever read first.
  cachedValueByRemoteConfigKeys_.setObject(cachedNumber(*number), key);
  return number;
}

double MSRRemoteConfig::timeIntervalInSecondsFromCacheWithKey(const std::string& key, double defaultValue,
                                                              double maxValue, double minValue) const {
  // Settings arrive in milliseconds, while defaults and bounds are seconds. "7200000" with bounds
  // 3600 and 604800 gives 7200; "60000" gives 60, which is below the minimum, so the default
  // applies. Fractions of a millisecond are cut off before the division.
  return numberFromCacheWithKey(key, defaultValue, maxValue, minValue,
                                [](double milliseconds) {
                                  return static_cast<double>(int64Of(milliseconds)) / 1000.0;
                                })
      .value_or(0.0);
}

int32_t MSRRemoteConfig::intValueFromCacheWithKey(const std::string& key, int32_t defaultValue, int32_t maxValue,
                                                  int32_t minValue) const {
  // The bounds are checked before the fraction is cut off: with a maximum of 100, 99.5 is read as
  // 99, but 100.5 is refused and gives the default.
  return int32Of(numberFromCacheWithKey(key, defaultValue, maxValue, minValue).value_or(0.0));
}

int64_t MSRRemoteConfig::int64ValueFromCacheWithKey(const std::string& key, int64_t defaultValue, int64_t maxValue,
                                                    int64_t minValue) const {
  // Default and bounds pass through double, which holds integers exactly up to 2^53; the limits
  // used by the flags below are far smaller.
  return int64Of(numberFromCacheWithKey(key, static_cast<double>(defaultValue),
                                                   static_cast<double>(maxValue), static_cast<double>(minValue))
                                .value_or(0.0));
}

int64_t MSRRemoteConfig::int64ValueFromCacheWithKey(const std::string& key, int64_t defaultValue) const {
  // Without bounds any finite number is accepted, and values beyond the range of int64_t saturate
  // in int64Of().
  return int64Of(
      numberFromCacheWithKey(key, static_cast<double>(defaultValue), std::nullopt, std::nullopt).value_or(0.0));
}

bool MSRRemoteConfig::boolValueFromCacheWithKey(const std::string& key, bool defaultValue) const {
  // Uses the number reader with bounds 0 and 1. "1" is true and "0" is false, while "2" is out of
  // range and gives the default rather than true.
  return intValueFromCacheWithKey(key, defaultValue ? 1 : 0, 1, 0) == 1;
}

// ---- Flags

double MSRRemoteConfig::uploadingBackoffInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.backoff_period", 43200, 604800, 3600);
}
int32_t MSRRemoteConfig::maxAudienceCount() const {
  return intValueFromCacheWithKey("measurement.audience.max_count", 100, 500, 0);
}
int32_t MSRRemoteConfig::maxFiltersPerAudience() const {
  return intValueFromCacheWithKey("measurement.audience.filter_max_count_per_audience", 10, 100, 0);
}
int32_t MSRRemoteConfig::maxFilterResultCount() const {
  return intValueFromCacheWithKey("measurement.audience.filter_result_max_count", 200, 2000, 0);
}
int32_t MSRRemoteConfig::maxParametersPerFilter() const {
  return intValueFromCacheWithKey("measurement.audience.parameter_max_count_filter", 25, 250, 0);
}
double MSRRemoteConfig::databaseDeleteStaleBundlesInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.stale_data_deletion_interval", 86400, 604800, 3600);
}
// The default is 28 days, with 7 to 91 days allowed. A shorter setting, such as one day, gives 28
// days and not 7.
double MSRRemoteConfig::maxQueueTime() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.max_queue_time", 2419200, 7862400, 604800);
}
double MSRRemoteConfig::adIDCacheTime() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.ad_id_cache_time", 1, 86400, 0);
}
bool MSRRemoteConfig::gateIDFAOnATTMASEnabled() const {
  return boolValueFromCacheWithKey("measurement.attmas_gate", false);
}
double MSRRemoteConfig::monitoringSamplePeriod() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.monitoring.sample_period_millis", 86400, 604800, 0);
}
// The experiment decides if it has a value; the fetched setting is read only otherwise. The other
// flags that call experimentFlag() follow the same order.
bool MSRRemoteConfig::isNetworkBackgroundSessionEnabled() const {
  if (auto flag = experimentFlag(kNetworkBackgroundSession)) return *flag;
  return boolValueFromCacheWithKey("measurement.network.background_session_enabled", false);
}
double MSRRemoteConfig::networkTimeout() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.network.network_timeout", 60, 3600, 30);
}
double MSRRemoteConfig::sessionDefaultMinimumInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.session.default_minimum_interval", 10, 86400, 0);
}
double MSRRemoteConfig::sessionDefaultTimeoutInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.session.default_timeout_interval", 1800, 86400, 0);
}
double MSRRemoteConfig::sessionEventUserEngagementInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.session.event_user_engagement_interval", 3600, 86400, 0);
}
bool MSRRemoteConfig::efficientEngagementReportingEnabled() const {
  if (auto flag = experimentFlag(kEfficientEngagement)) return *flag;
  return boolValueFromCacheWithKey("measurement.collection.efficient_engagement_reporting_enabled", false);
}
bool MSRRemoteConfig::redundantEngagementRemovalEnabled() const {
  if (auto flag = experimentFlag(kRedundantEngagement)) return *flag;
  return boolValueFromCacheWithKey("measurement.collection.redundant_engagement_removal_enabled", false);
}
int32_t MSRRemoteConfig::maxConversionsPerDay() const {
  return intValueFromCacheWithKey("measurement.upload.max_conversions_per_day", 10000, 1000000, 0);
}
int32_t MSRRemoteConfig::maxEventsPerDay() const {
  return intValueFromCacheWithKey("measurement.upload.max_events_per_day", 100000, 1000000, 0);
}
int32_t MSRRemoteConfig::maxPublicEventsPerDay() const {
  return intValueFromCacheWithKey("measurement.upload.max_public_events_per_day", 50000, 1000000, 0);
}
int32_t MSRRemoteConfig::maxErrorEventsPerDay() const {
  return intValueFromCacheWithKey("measurement.upload.max_error_events_per_day", 1000, 1000000, 0);
}
int32_t MSRRemoteConfig::maxTrackedCurrencies() const {
  return intValueFromCacheWithKey("measurement.lifetimevalue.max_currency_tracked", 4, 100, 1);
}
// The default equals the minimum, so the server can only raise this limit: "50" gives 50, while
// both "10" and "150" give 25.
int32_t MSRRemoteConfig::maxPublicUserProperties() const {
  return intValueFromCacheWithKey("measurement.upload.max_public_user_properties", 25, 100, 25);
}
int32_t MSRRemoteConfig::maxEventNameCardinality() const {
  return intValueFromCacheWithKey("measurement.upload.max_event_name_cardinality", 500, 2000, 500);
}
int32_t MSRRemoteConfig::maxPublicEventParams() const {
  return intValueFromCacheWithKey("measurement.upload.max_public_event_params", 25, 100, 25);
}
int32_t MSRRemoteConfig::maxEventsStored() const {
  return intValueFromCacheWithKey("measurement.store.max_stored_events_per_app", 100000, 1000000, 0);
}
double MSRRemoteConfig::uploadingInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.interval", 3600, 86400, 15);
}
double MSRRemoteConfig::uploadingInitialDelayInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.initial_upload_delay_time", 15, 86400, 1);
}
int64_t MSRRemoteConfig::uploadMaxBundlesLimit() const {
  return int64ValueFromCacheWithKey("measurement.upload.max_bundles", 100, 10000, 1);
}
int64_t MSRRemoteConfig::uploadMaxEventsPerBundle() const {
  return int64ValueFromCacheWithKey("measurement.upload.max_events_per_bundle", 1000, 1000000, 1);
}
// Defaults to 64 KiB and allows up to 10 MiB. 0 lies within the bounds and is passed on as 0, so
// callers have to cope with it.
int64_t MSRRemoteConfig::uploadMaxSizeLimitBytes() const {
  return int64ValueFromCacheWithKey("measurement.upload.max_batch_size", 65536, 10485760, 0);
}
int32_t MSRRemoteConfig::uploadingRetryCount() const {
  // At least one retry is required: a setting of "0" is out of range and gives 6.
  return intValueFromCacheWithKey("measurement.upload.retry_count", 6, 24, 1);
}
double MSRRemoteConfig::uploadingRetryInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.retry_time", 1800, 86400, 60);
}
int64_t MSRRemoteConfig::maxBundlesCreatedPerIteration() const {
  return int64Of(
      timeIntervalInSecondsFromCacheWithKey("measurement.upload.max_bundles_created_per_iteration", 100, 10000, 1));
}
// The default equals the maximum, so the server can only lower this limit: "3" gives 3, while "20"
// gives 10.
int32_t MSRRemoteConfig::maxRealtimeEventCountPerDay() const {
  return intValueFromCacheWithKey("measurement.upload.max_realtime_events_per_day", 10, 10, 0);
}
double MSRRemoteConfig::uploadingDebugModeInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.debug_upload_interval", 1, 15, 1);
}
double MSRRemoteConfig::uploadingRealTimeInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.upload.realtime_upload_interval", 10, 15, 10);
}
bool MSRRemoteConfig::blocklistInternal() const {
  return boolValueFromCacheWithKey("measurement.upload.blacklist_internal", false);
}
bool MSRRemoteConfig::blocklistPublic() const {
  return boolValueFromCacheWithKey("measurement.upload.blacklist_public", false);
}
bool MSRRemoteConfig::isEventSamplingEnabled() const {
  return boolValueFromCacheWithKey("measurement.event_sampling_enabled", false);
}
// The offset is signed and reaches 15 hours either way. One outside that range, such as "960",
// gives 0 and not 900.
int32_t MSRRemoteConfig::analyticsAccountTimeZoneOffsetMinutes() const {
  return intValueFromCacheWithKey("measurement.account.time_zone_offset_minutes", 0, 900, -900);
}
bool MSRRemoteConfig::checksumEnabled() const {
  return boolValueFromCacheWithKey("measurement.quality.checksum", false);
}
bool MSRRemoteConfig::appBackgroundedEventEnabled() const {
  return boolValueFromCacheWithKey("measurement.lifecycle.app_backgrounded_tracking", false);
}
bool MSRRemoteConfig::appInBackgroundParameterEnabled() const {
  return boolValueFromCacheWithKey("measurement.lifecycle.app_in_background_parameter", true);
}
bool MSRRemoteConfig::eesFeatureEnabled() const {
  return boolValueFromCacheWithKey("measurement.ees_feature_enabled", true);
}
bool MSRRemoteConfig::itemScopedCustomParameterEnabled() const {
  return boolValueFromCacheWithKey("measurement.item_scoped_custom_parameter_enabled", true);
}
int32_t MSRRemoteConfig::maxItemScopedCustomParameters() const {
  return intValueFromCacheWithKey("measurement.upload.max_item_scoped_custom_parameters", 27, 35, 10);
}
bool MSRRemoteConfig::PSMFeatureEnabled() const { return boolValueFromCacheWithKey("measurement.psm_enabled", true); }
int32_t MSRRemoteConfig::maxPSMStartCount() const {
  // Debug mode fixes the count at its upper bound and leaves the cache alone, so the setting
  // applies again once debug mode ends.
  if (isDebugModeEnabled()) return 10;
  return intValueFromCacheWithKey("measurement.psm_start_count", 3, 10, 0);
}
int32_t MSRRemoteConfig::maxPSMRetryCount() const {
  return intValueFromCacheWithKey("measurement.psm_retry_count", 5, 10, 0);
}
double MSRRemoteConfig::PSMRetryInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.psm_retry_interval", 300, 1800, 30);
}
bool MSRRemoteConfig::isDeferredDeepLinkEnabled() const {
  return boolValueFromCacheWithKey("measurement.ddl.enabled", true);
}
int32_t MSRRemoteConfig::maxDeferredDeepLinkRetryCount() const {
  return intValueFromCacheWithKey("measurement.ddl.retry_count", 5, 10, 0);
}
double MSRRemoteConfig::attributionCacheTTLInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.attribution.cache.ttl", 604800, 2592000, 86400);
}
// isExpired() compares the age of the configuration with this value. The minimum of 60 s keeps a
// setting of "0" from making every check report an expired configuration; it gives 3600 s instead.
double MSRRemoteConfig::remoteConfigCacheTimeInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.config.cache_time", 3600, 86400, 60);
}
bool MSRRemoteConfig::isSessionIDEnabled() const {
  return boolValueFromCacheWithKey("measurement.api.session_id", true);
}
bool MSRRemoteConfig::persistentConfigInApplicationSupportEnabled() const {
  if (auto flag = experimentFlag(kPersistentConfig)) return *flag;
  return boolValueFromCacheWithKey("measurement.persistent_config_in_application_support_enabled", false);
}
bool MSRRemoteConfig::sessionStitchingTokenFeatureEnabled() const {
  // registerWithExperiments() registers no default for this flag. If the client has no value for
  // it, the fetched setting decides.
  if (auto flag = experimentFlag("session_stitching_token_feature_enabled")) return *flag;
  return boolValueFromCacheWithKey("measurement.session_stitching_token_enabled", false);
}
bool MSRRemoteConfig::SKANUpdateConversionValueEnabled() const {
  if (auto flag = experimentFlag("skan_update_conversion_value_feature_enabled")) return *flag;
  return boolValueFromCacheWithKey("measurement.skan.update_conversion_value_enabled", false);
}
double MSRRemoteConfig::SKANInitialCVFetchDelay() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.skan.initial_cv_fetch_delay_sec", 120, 3600, 30);
}
double MSRRemoteConfig::SKANCVFetchRetryInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.skan.cv_fetch_retry_interval_sec", 120, 3600, 30);
}
int32_t MSRRemoteConfig::SKANCVFetchRetryLimit() const {
  return intValueFromCacheWithKey("measurement.skan.cv_fetch_retry_limit", 4, 10, 1);
}
double MSRRemoteConfig::SKANFirstWindowCVFetchDelay() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.skan.first_window.initial_cv_fetch_delay_sec", 20, 3600, 1);
}
double MSRRemoteConfig::SKANFirstWindowCVFetchRetryInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.skan.first_window.cv_fetch_retry_interval_sec", 120, 3600,
                                               30);
}
int32_t MSRRemoteConfig::SKANFirstWindowCVFetchRetryLimit() const {
  return intValueFromCacheWithKey("measurement.skan.first_window.cv_fetch_retry_limit", 4, 10, 1);
}
double MSRRemoteConfig::SKANFirstWindowUploadInterval() const {
  return timeIntervalInSecondsFromCacheWithKey("measurement.skan.first_window.upload_interval_sec", 1800, 86400, 15);
}

// ---- For tests

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfigWithPersistentConfigFlagForTesting(bool enabled) {
  // The flag is passed as text, as a fetched setting would be, so the test runs through the same
  // parsing and bounds as real settings.
  return MSRRemoteConfigWithSettingsForTesting(
      {{"measurement.persistent_config_in_application_support_enabled", enabled ? "1" : "0"}});
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfigWithSettingsForTesting(
    const std::vector<std::pair<std::string, std::string>>& settings) {
  // start() is not called, so there are no experiments and no stored message, and the given
  // settings alone decide. The non-empty app ID keeps this from being a default instance. With no
  // database, updateMeasurementConfig() fails and isExpired() returns true.
  std::shared_ptr<MSRRemoteConfig> config(new MSRRemoteConfig("1:testing", nullptr, nullptr));
  for (const auto& [name, text] : settings) config->cacheValue(ns::Value(text), name);
  return config;
}

// The override is shared by the whole process and outlasts the test that set it; nullopt hands the
// decision back to the monitor.
void MSRRemoteConfigSetDebugModeForTesting(std::optional<bool> enabled) {
  std::lock_guard lock(debugModeOverride().mutex);
  debugModeOverride().enabled = enabled;
}

std::shared_ptr<MSRRemoteConfig> MSRRemoteConfigWithDatabaseLimitsForTesting(int32_t maxEventsStored,
                                                                             double maxQueueTime,
                                                                             double databaseDeleteStaleBundlesInterval) {
  std::shared_ptr<MSRRemoteConfig> config(new MSRRemoteConfig("1:testing", nullptr, nullptr));
  // As a fetched configuration sends them: counts plain, intervals in milliseconds.
  auto milliseconds = [](double seconds) { return std::to_string(static_cast<int64_t>(seconds * 1000)); };
  config->cacheValue(ns::Value(std::to_string(maxEventsStored)), "measurement.store.max_stored_events_per_app");
  config->cacheValue(ns::Value(milliseconds(maxQueueTime)), "measurement.upload.max_queue_time");
  config->cacheValue(ns::Value(milliseconds(databaseDeleteStaleBundlesInterval)),
                     "measurement.upload.stale_data_deletion_interval");
  return config;
}

// Initialising this constant is what carries out the registration; the members are listed by hand,
// so the list has to follow changes to them.
const bool MSRRemoteConfig::runtimeClass_ = rt::registerClassMembers<MSRRemoteConfig>(
    {rt::objectMember("database_", &MSRRemoteConfig::database_),
     rt::objectMember("experimentManager_", &MSRRemoteConfig::experimentManager_),
     rt::objectMember("experimentClient_", &MSRRemoteConfig::experimentClient_),
     rt::objectMember("sdkProperty_", &MSRRemoteConfig::sdkProperty_),
     rt::objectMember("remoteConfigProto_", &MSRRemoteConfig::remoteConfigProto_),
     rt::objectMember("eventEditing_", &MSRRemoteConfig::eventEditing_)});
