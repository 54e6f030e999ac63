/*
 * Keeps the kit's configuration, groups of keyed values, and answers lookups from the downloaded
 * preferences first and from defaults set in code second. A fetch runs on a serial queue, where
 * the preferences are loaded, resolved for this device, put in use and written to a file, and ends
 * on the main queue, where waiting completions run and a notification is posted. The file supplies
 * the preferences at the next start. One mutex guards the state in memory; the preferences are an
 * immutable snapshot replaced as a whole. Fetch time, group slot and trigger stamps live in the
 * user defaults.
 */
#include "Libraries/AppSupportKit/TXConfig.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "Libraries/AppSupportKit/StoredDate.h"
#include "Libraries/AppSupportKit/TXConfigResolution.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/SynchronousLoad.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// The kit's lines: warnings asynchronously, errors synchronously.
void logWarning(const char* function, unsigned line, const char* text) {
  LKLog::log(true, LKLogLevelInfo, LKLogFlagWarning, 0, __FILE__, function, line, nullptr, std::string(text));
}
void logError(const char* function, unsigned line, const std::string& text) {
  LKLog::log(false, LKLogLevelInfo, LKLogFlagError, 0, __FILE__, function, line, nullptr, text);
}

// A number, or a string that is wholly a (finite) number after white space.
std::optional<double> numberIn(const ns::Value& value) {
  if (value.isNumber()) return value.doubleValue();
  const std::string* text = value.asString();
  if (!text) return std::nullopt;
  const char* begin = text->c_str();
  char* end = nullptr;
  // strtod skips leading white space itself and stops at the first character it cannot use: " 3.5
  // " gives 3.5, "12abc" leaves "abc" and is refused below, and "1e999" overflows to infinity and
  // is refused too.
  double number = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(number)) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  if (*end != '\0') return std::nullopt;
  return number;
}

// Converting a double outside the integer's range is undefined, so the ends are tested first. The
// largest int64_t rounds up to 2^63 as a double, which is why the upper test includes equality.
// For int32_t, 2.9 gives 2, 3e9 gives 2147483647 and NaN gives 0.
template <class Int>
Int saturated(double number) {
  if (std::isnan(number)) return 0;
  if (number <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (number >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(number);
}

std::shared_ptr<const ns::Dictionary> readCache(const std::string& path) {
  auto& files = ns::FileManager::defaultManager();
  ns::Error error;
  std::optional<ns::Data> data = files.contentsAtPath(path, &error, TXConfig::kLocalConfigFileLimit);
  // A file over the limit is removed, so it is not met again at the next start.
  if (!data && error.code() == ns::kFileReadCorruptFileError) {
    files.removeItem(path);
    logError(__func__, __LINE__, "Removed the cached prefs: " + error.localizedDescription());
  }
  if (!data) return nullptr;
  std::optional<ns::Value> cached = ns::propertyListFromData(*data, nullptr);
  // Null stands for having no preferences, whether the file is missing, unreadable or not a
  // dictionary; lookups then go straight to the defaults.
  if (!cached || !cached->isDictionary()) return nullptr;
  return std::make_shared<const ns::Dictionary>(std::move(*cached->asDictionary()));
}

}  // namespace

TXConfig& TXConfig::sharedInstance() {
  static TXConfig* config = new TXConfig();  // lives as long as the process; its queue may still run
  return *config;
}

TXConfig::TXConfig() : queue_(dispatch::Queue::serial("TXConfigQueue")) {
  prefs_ = readCache(localConfigFile());
  // Without this default and without a published value the interval would be 0 and every call
  // would download.
  defaults_[combinedKey("app", "configMinFetchInterval")] = ns::Value(kDefaultMinFetchInterval);
}

std::string TXConfig::combinedKey(const std::string& group, const std::string& key) { return group + "." + key; }

std::string TXConfig::localConfigFile() const {
  return ns::Device::current().documentsDirectory() + "/" + kLocalConfigFileName;
}

std::optional<ns::URL> TXConfig::remoteURL() const {
  std::lock_guard lock(mutex_);
  return remoteURL_;
}

void TXConfig::setRemoteURL(std::optional<ns::URL> url) {
  std::lock_guard lock(mutex_);
  remoteURL_ = std::move(url);
}

bool TXConfig::fetching() const {
  std::lock_guard lock(mutex_);
  return fetching_;
}

// Hands out a reference to the current snapshot. The caller can read it after the lock is
// released, because writers put a new dictionary in its place instead of changing this one.
TXConfig::Prefs TXConfig::prefs() const {
  std::lock_guard lock(mutex_);
  return prefs_;
}

void TXConfig::setPrefs(Prefs prefs) {
  std::lock_guard lock(mutex_);
  prefs_ = std::move(prefs);
}

// --- Fetching ---

void TXConfig::fetchConfigFromServer(std::function<void()> completion) {
  std::optional<ns::URL> url = remoteURL();
  // With no URL set the call ends here: the completion is not run and no notification is posted.
  if (!url) return;

  double interval = numberForGroup("app", "configMinFetchInterval").value_or(0);
  // A date past now is pulled back to now by this read, so a clock that was set back cannot hold
  // off fetching for longer than one interval.
  std::optional<ns::Date> last = lastFetchTime();
  if (last && ns::Clock::now().timeIntervalSince(*last) < interval) {
    // Deferred to the main queue, so the completion runs after this call has returned, just as it
    // does after a real download.
    dispatch::Queue::main()->async([this, completion = std::move(completion)] {
      if (completion) completion();
      ns::NotificationCenter::defaultCenter().post(kConfigFetchedNotification, ns::unownedObject(this));
    });
    return;
  }

  {
    std::lock_guard lock(mutex_);
    // Queued before the test of the flag and under the same lock, so a call made during a download
    // joins it. finishFetch clears the flag and takes the list in one locked step, which leaves no
    // completion stranded between the two.
    if (completion) completionBlocks_.push_back(std::move(completion));
    if (fetching_) return;
    fetching_ = true;
  }
  // Begun before the work is queued and ended after finishFetch, so the background task spans the
  // download and the completions. Both outcomes reach the end call.
  TXKit::BackgroundTaskIdentifier task = TXKit::beginBackgroundTaskWithName("Fetch Config");
  queue_->async([this, url = *url, task] {
    bool succeeded = download(url);
    dispatch::Queue::main()->async([this, succeeded, task] {
      finishFetch(succeeded);
      TXKit::endBackgroundTask(task);
    });
  });
}

void TXConfig::finishFetch(bool succeeded) {
  // Stamped before the completions run: one that asks for another fetch then finds a recent time
  // and takes the short path. A failed fetch leaves the old time, so the next call may try again
  // at once.
  if (succeeded) setLastFetchTime(ns::Clock::now());
  std::vector<std::function<void()>> completions;
  {
    std::lock_guard lock(mutex_);
    fetching_ = false;
    // The list is emptied by the swap and run outside the lock, so a completion can use the
    // configuration, or queue another completion, without meeting a held mutex or a changing
    // vector.
    completions.swap(completionBlocks_);
  }
  for (auto& completion : completions) completion();
  ns::NotificationCenter::defaultCenter().post(kConfigFetchedNotification, ns::unownedObject(this));
}

// Runs on the serial queue, since the load blocks until it has an answer or times out.
bool TXConfig::download(const ns::URL& url) {
  std::optional<ns::Dictionary> published = net::dictionaryWithContentsOfURL(url, kDownloadTimeout);
  if (!published) {
    logWarning(__func__, __LINE__, "Failed fetching prefs from server");
    return false;
  }
  auto resolved = std::make_shared<const ns::Dictionary>(
      TXConfigResolution::resolve(*published, TXKit::iPad(), groupSlot()));
  // The new preferences are in use even when writing the file fails. The result tells whether both
  // steps worked, and so whether the fetch time is stamped.
  setPrefs(resolved);
  return writeCache(*resolved);
}

bool TXConfig::writeCache(const ns::Dictionary& prefs) {
  ns::Error error;
  std::optional<ns::Data> data = ns::dataFromPropertyList(ns::Value(prefs), ns::PropertyListFormat::Binary, &error);
  if (!data) {
    // The cache on disk no longer matches what is in use: the fetch counts
    // as failed, so the next launch does not trust the stale file for an
    // hour.
    QB_REPORT(error);
    return false;
  }
  if (!ns::FileManager::defaultManager().createFile(localConfigFile(), *data, {}, &error)) {
    logError(__func__, __LINE__, "Failed saving serialized prefs");
    return false;
  }
  return true;
}

// --- Lookups ---

std::optional<ns::Dictionary> TXConfig::group(const std::string& name) const {
  // Looks at the downloaded or cached preferences alone; defaults set in code do not appear in the
  // group.
  Prefs current = prefs();
  if (!current) return std::nullopt;
  const ns::Value* group = current->find(name);
  if (!group || !group->isDictionary()) return std::nullopt;
  return *group->asDictionary();
}

std::optional<ns::Value> TXConfig::overridingValueForGroup(const std::string& group, const std::string& key) const {
  // The local reference keeps the snapshot alive while the pointers below point into it, even if a
  // fetch replaces the preferences meanwhile. The value is copied before it goes.
  Prefs current = prefs();
  if (!current) return std::nullopt;
  const ns::Value* groupValue = current->find(group);
  const ns::Value* value = groupValue ? groupValue->find(key) : nullptr;
  if (!value) return std::nullopt;
  return *value;
}

std::optional<ns::Value> TXConfig::defaultValueForGroup(const std::string& group, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = defaults_.find(combinedKey(group, key));
  if (it == defaults_.end()) return std::nullopt;
  return it->second;
}

void TXConfig::setDefaultValue(const std::string& group, const std::string& key, std::optional<ns::Value> value) {
  std::lock_guard lock(mutex_);
  // Passing no value removes the default.
  if (value)
    defaults_[combinedKey(group, key)] = std::move(*value);
  else
    defaults_.erase(combinedKey(group, key));
}

std::optional<ns::Value> TXConfig::valueForGroup(const std::string& group, const std::string& key) const {
  // An overriding value wins whatever its type; numberForGroup, by contrast, passes over one that
  // is not a number.
  if (auto value = overridingValueForGroup(group, key)) return value;
  return defaultValueForGroup(group, key);
}

ns::Value TXConfig::valueForGroup(const std::string& group, const std::string& key,
                                  const ns::Value& defaultValue) const {
  return valueForGroup(group, key).value_or(defaultValue);
}

std::optional<ns::Value> TXConfig::valuePerSessionForGroup(const std::string& group, const std::string& key) {
  std::string combined = combinedKey(group, key);
  {
    // The lock is released before the lookup below, which takes the same mutex itself.
    std::lock_guard lock(mutex_);
    if (auto it = perSessionVars_.find(combined); it != perSessionVars_.end()) return it->second;
  }
  std::optional<ns::Value> value = valueForGroup(group, key);
  // An absent value is not frozen, so a later fetch can still supply one. Once found, it stays: if
  // the first call sees 5 and a fetch then brings 7, this keeps answering 5 until a reset.
  if (!value) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Another thread may have frozen a value meanwhile; the first one stays.
  return perSessionVars_.emplace(combined, std::move(*value)).first->second;
}

std::optional<double> TXConfig::numberForGroup(const std::string& group, const std::string& key) const {
  // An override that cannot be read as a number falls through to the default: "abc" over a default
  // of 10 gives 10, while "0" counts as a number and gives 0.
  if (auto value = overridingValueForGroup(group, key))
    if (auto number = numberIn(*value)) return number;
  if (auto value = defaultValueForGroup(group, key)) return numberIn(*value);
  return std::nullopt;
}

int32_t TXConfig::int32ForGroup(const std::string& group, const std::string& key) const {
  return saturated<int32_t>(numberForGroup(group, key).value_or(0));
}

int64_t TXConfig::integerForGroup(const std::string& group, const std::string& key, int64_t defaultValue) const {
  std::optional<double> number = numberForGroup(group, key);
  // The caller's default applies when there is no number at all; a configured 0 is returned as 0.
  return number ? saturated<int64_t>(*number) : defaultValue;
}

float TXConfig::rateDaysUntilPrompt() const {
  return static_cast<float>(numberForGroup("rate", "daysUntilPrompt").value_or(0));
}

bool TXConfig::shouldTriggerGroup(const std::string& group, const std::string& key) {
  std::optional<ns::Value> value = overridingValueForGroup(group, key);
  // An override that is not a date gives way to the default, as an unreadable number does above.
  if (!value || !value->isDate()) value = defaultValueForGroup(group, key);
  const ns::Date* date = value ? value->asDate() : nullptr;
  if (!date) return false;
  // One check-and-stamp at a time, so two callers cannot both fire.
  std::lock_guard lock(triggerMutex_);
  auto defaults = ns::UserDefaults::standardUserDefaults();
  std::string stampKey = kTriggerStampKeyPrefix + group + "." + key;
  std::optional<ns::Date> stamp = defaults->dateForKey(stampKey);
  // The stamp is the configured date, not the time of the call, so each later date fires once.
  // With 1 March configured the first call answers true and the next false; moving the date to 1
  // April fires again, moving it back to February does not.
  if (stamp && !(*stamp < *date)) return false;
  defaults->setObject(ns::Value(*date), stampKey);
  defaults->synchronize();
  return true;
}

// --- Persistent state ---

uint64_t TXConfig::groupSlot() {
  // Held from reading to storing, so two first callers cannot draw different slots.
  std::lock_guard lock(slotMutex_);
  auto defaults = ns::UserDefaults::standardUserDefaults();
  if (std::optional<ns::Value> stored = defaults->objectForKey(kGroupSlotKey)) {
    // A stored value of another type selects slot 0 and is left as it is.
    if (!stored->isNumber()) return 0;
    // Only a slot of 0 to 99 selects the published ranges as meant; one
    // outside it (a negative one would read as a huge number) is drawn again.
    int64_t slot = stored->integerValue();
    if (slot >= 0 && slot <= 99) return static_cast<uint64_t>(slot);
  }
  std::random_device random;
  // The remainder gives 0 to 99: a draw of 1234567 becomes 67. It is stored at once, so this
  // device stays in the same slot across launches and fetches.
  uint64_t slot = static_cast<uint32_t>(random()) % 100;
  defaults->setInteger(static_cast<int64_t>(slot), kGroupSlotKey);
  defaults->synchronize();
  return slot;
}

// Reading can write: a date past now is corrected in the user defaults as well.
std::optional<ns::Date> TXConfig::lastFetchTime() const { return storedDateNotInTheFuture(kLastFetchKey); }

void TXConfig::setLastFetchTime(std::optional<ns::Date> date) {
  auto defaults = ns::UserDefaults::standardUserDefaults();
  // Without a date the key is removed, and the next fetch is not held back by the interval.
  if (date)
    defaults->setObject(ns::Value(*date), kLastFetchKey);
  else
    defaults->removeObjectForKey(kLastFetchKey);
  defaults->synchronize();
}

// --- Test hooks ---

void TXConfig::setValue(const std::string& group, const std::string& key, ns::Value value) {
  std::lock_guard lock(mutex_);
  // Changes a copy and then swaps it in, so snapshots already handed out keep their old values.
  ns::Dictionary updated = prefs_ ? *prefs_ : ns::Dictionary();
  ns::Value& groupValue = updated[group];
  // A group that is new or holds something other than a dictionary is replaced by an empty one
  // before the key is set.
  if (!groupValue.isDictionary()) groupValue = ns::Value(ns::Dictionary());
  groupValue.asDictionary()->set(key, std::move(value));
  prefs_ = std::make_shared<const ns::Dictionary>(std::move(updated));
}

void TXConfig::reset() {
  // Read before the lock is taken, so lookups on other threads do not wait for the disk. A running
  // fetch with its completions, and what is stored in the user defaults, are left untouched.
  Prefs cached = readCache(localConfigFile());
  std::lock_guard lock(mutex_);
  remoteURL_.reset();
  prefs_ = std::move(cached);
  perSessionVars_.clear();
  defaults_.clear();
  // Clearing also removed the default set by the constructor, so it is put back.
  defaults_[combinedKey("app", "configMinFetchInterval")] = ns::Value(kDefaultMinFetchInterval);
}

// Initialising this static registers the two members; the names are plain strings and do not
// follow a rename of the fields.
const bool TXConfig::runtimeClass_ = rt::registerClassMembers<TXConfig>(
    {rt::objectMember("queue_", &TXConfig::queue_),
     rt::objectMember("prefs_", &TXConfig::prefs_)});
