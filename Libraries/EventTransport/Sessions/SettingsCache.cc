/*
 * Keeps the settings dictionary and its CacheKey as two separate entries in the user defaults and
 * reads them back. The dictionary is stored as a plain value, while the key goes through
 * CacheKey's own encoding, which can fail in either direction. The class holds no copy of either,
 * so each call goes to the user defaults. Nothing here ties the two entries together: a caller
 * that needs them to match must write both.
 */
#include "Libraries/EventTransport/Sessions/SettingsCache.h"

#include "Libraries/EventTransport/Sessions/ZOVSESLog.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Runtime/ClassMembers.h"

SettingsCache::SettingsCache(std::shared_ptr<ns::UserDefaults> cache) : cache_(std::move(cache)) {}

ns::Dictionary SettingsCache::cacheContent() const {
  // A stored empty dictionary and a missing one look the same to the caller.
  return cache_->dictionaryForKey(kSettingsCacheContentKey).value_or(ns::Dictionary{});
}

void SettingsCache::setCacheContent(const ns::Dictionary& content) {
  cache_->setObject(ns::Value(content), kSettingsCacheContentKey);
}

std::optional<CacheKey> SettingsCache::cacheKey() const {
  std::optional<ns::Data> data = cache_->dataForKey(kSettingsCacheKeyKey);
  if (!data) return std::nullopt;
  ns::Error error;
  std::optional<CacheKey> key = CacheKey::decode(*data, &error);
  // The unreadable entry stays where it is, so later reads fail and log again until setCacheKey
  // replaces it or removeCachedSettings drops it.
  if (!key) {
    ZOVSESLog(ZULLoggerLevelError, "[Settings] Decoding CacheKey failed with error: " + error.localizedDescription());
  }
  return key;
}

void SettingsCache::setCacheKey(const CacheKey& key) {
  ns::Error error;
  std::optional<ns::Data> data = key.encoded(&error);
  if (!data) {
    ZOVSESLog(ZULLoggerLevelError, "[Settings] Encoding CacheKey failed with error: " + error.localizedDescription());
    return;
  }
  cache_->setObject(ns::Value(std::move(*data)), kSettingsCacheKeyKey);
}

void SettingsCache::removeCachedSettings() {
  // Two separate steps, content first: a reader between them finds no settings but may still find
  // the key.
  cache_->removeObjectForKey(kSettingsCacheContentKey);
  cache_->removeObjectForKey(kSettingsCacheKeyKey);
}

const bool SettingsCache::runtimeClass_ = rt::registerClassMembers<SettingsCache>(
    {rt::objectMember("cache_", &SettingsCache::cache_)});
