/*
 * Serves session settings from a cache and refreshes that cache by download once it is stale. The
 * getters read the cache at every call and never start a fetch; updateSettings does that, after
 * isCacheExpired has judged the cached content and its key. A successful download goes through
 * store, which strips nulls and writes content and key, so later getter calls see the new values.
 */
#include "Libraries/EventTransport/Sessions/RemoteSettings.h"

#include "Libraries/EventTransport/Sessions/ZOVSESLog.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kAppVitalsKey = "app_vitals";
constexpr const char* kSessionsEnabledKey = "sessions_enabled";
constexpr const char* kSamplingRateKey = "sampling_rate";
constexpr const char* kSessionTimeoutKey = "session_timeout_seconds";
constexpr const char* kCacheDurationKey = "cache_duration";

std::optional<double> numberIn(const ns::Dictionary& dictionary, const char* key) {
  const ns::Value* value = dictionary.find(key);
  if (!value || !(value->isInteger() || value->isReal())) return std::nullopt;
  return value->doubleValue();
}

// What the user defaults can store of a JSON value: everything but null,
// which is dropped wherever it stands (an entry or an array element).
ns::Value withoutNulls(const ns::Value& value) {
  if (const ns::Dictionary* dictionary = value.asDictionary()) {
    ns::Dictionary kept;
    for (const auto& [key, member] : *dictionary) {
      if (!member.isNull()) kept.set(key, withoutNulls(member));
    }
    return ns::Value(std::move(kept));
  }
  if (const ns::Array* array = value.asArray()) {
    ns::Array kept;
    for (const ns::Value& member : *array) {
      if (!member.isNull()) kept.push_back(withoutNulls(member));
    }
    return ns::Value(std::move(kept));
  }
  return value;
}

// The settings first, then the key that dates them.
void store(SettingsCacheClient& cache, const ApplicationInfoProtocol& appInfo, ns::Dictionary settings,
           ns::Date fetchedAt) {
  ns::Value storable = withoutNulls(ns::Value(std::move(settings)));
  // The pointer is not null, since withoutNulls turns a dictionary into a dictionary. Content goes
  // before the key because the reverse order would, for a moment, date the old settings as freshly
  // fetched.
  cache.setCacheContent(*storable.asDictionary());
  cache.setCacheKey(CacheKey{fetchedAt, appInfo.appID(),
                             CacheKey::appVersionFrom(appInfo.appDisplayVersion(), appInfo.appBuildVersion())});
}

}  // namespace

RemoteSettings::RemoteSettings(std::shared_ptr<const ApplicationInfoProtocol> appInfo,
                               std::shared_ptr<SettingsDownloader> downloader,
                               std::shared_ptr<SettingsCacheClient> cache)
    : appInfo_(std::move(appInfo)), downloader_(std::move(downloader)), cache_(std::move(cache)) {}

namespace {

// Returns a copy, because `vitals` points into the local `content`. A missing or mistyped section
// gives an empty dictionary, in which each lookup then finds nothing.
ns::Dictionary appVitals(const SettingsCacheClient& cache) {
  ns::Dictionary content = cache.cacheContent();
  const ns::Value* vitals = content.find(kAppVitalsKey);
  if (!vitals || !vitals->isDictionary()) return {};
  return *vitals->asDictionary();
}

}  // namespace

std::optional<bool> RemoteSettings::sessionsEnabled() const {
  // Kept in a local because `value` points into it; using the temporary directly would leave the
  // pointer dangling.
  ns::Dictionary vitals = appVitals(*cache_);
  const ns::Value* value = vitals.find(kSessionsEnabledKey);
  if (!value || !value->isBool()) return std::nullopt;
  return value->boolValue();
}

std::optional<double> RemoteSettings::samplingRate() const { return numberIn(appVitals(*cache_), kSamplingRateKey); }

std::optional<double> RemoteSettings::sessionTimeout() const {
  return numberIn(appVitals(*cache_), kSessionTimeoutKey);
}

// Read from the top level of the content, beside "app_vitals" and not inside it. A missing or
// non-numeric entry gives the default.
double RemoteSettings::cacheDuration() const {
  return numberIn(cache_->cacheContent(), kCacheDurationKey).value_or(kRemoteSettingsDefaultCacheDuration);
}

// Not a pure query: empty content, an unreadable key or another app ID also wipes the cache. An
// outlived duration or a changed app version only reports true, so the getters go on serving the
// old settings until a download replaces them. The app ID is compared before the age, so that
// settings of another app are removed however old they are.
bool RemoteSettings::isCacheExpired(ns::Date now) const {
  if (cache_->cacheContent().empty()) {
    cache_->removeCachedSettings();
    return true;
  }
  std::optional<CacheKey> key = cache_->cacheKey();
  if (!key) {
    ZOVSESLog(ZULLoggerLevelError, "[Settings] Could not load settings cache key");
    cache_->removeCachedSettings();
    return true;
  }
  if (key->zororiAppID != appInfo_->appID()) {
    ZOVSESLog(ZULLoggerLevelDebug, "[Settings] Cache expired because Zorori App ID changed");
    cache_->removeCachedSettings();
    return true;
  }
  // Strictly greater: with a duration of 3600 an age of exactly 3600 seconds is still fresh and
  // 3601 is expired.
  if (now.timeIntervalSince(key->createdAt) > cacheDuration()) {
    ZOVSESLog(ZULLoggerLevelDebug, "[Settings] Cache TTL expired");
    return true;
  }
  // Must be composed just as in store, display version first, or each check would see a change and
  // fetch again.
  if (key->appVersion != CacheKey::appVersionFrom(appInfo_->appDisplayVersion(), appInfo_->appBuildVersion())) {
    ZOVSESLog(ZULLoggerLevelDebug, "[Settings] Cache expired because app version changed");
    return true;
  }
  return false;
}

void RemoteSettings::updateSettings(ns::Date currentTime) {
  if (!isCacheExpired(currentTime)) {
    ZOVSESLog(ZULLoggerLevelDebug, "[Settings] Cache is not expired, no fetch will be made.");
    return;
  }
  // The download keeps what it writes to alive, whatever becomes of this
  // object meanwhile.
  downloader_->fetch([cache = cache_, appInfo = appInfo_, currentTime](SettingsDownloader::Result result) {
    if (auto* settings = std::get_if<ns::Dictionary>(&result)) {
      // Dated with the time passed to updateSettings, not the time of the answer, so the duration
      // also covers the download itself.
      store(*cache, *appInfo, std::move(*settings), currentTime);
    } else {
      // A failed download writes nothing: the cache stays as the expiry check left it, and the
      // next updateSettings call judges it afresh.
      ZOVSESLog(ZULLoggerLevelError, "[Settings] Fetching newest settings failed with error: " +
                                         std::get<SettingsDownloaderError>(result).description());
    }
  });
}

const bool RemoteSettings::runtimeClass_ = rt::registerClassMembers<RemoteSettings>(
    {rt::objectMember("appInfo_", &RemoteSettings::appInfo_),
     rt::objectMember("downloader_", &RemoteSettings::downloader_),
     rt::objectMember("cache_", &RemoteSettings::cache_)});
