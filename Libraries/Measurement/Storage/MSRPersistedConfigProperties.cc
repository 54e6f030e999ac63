// The named properties of the persisted configuration: each one key of the
// store, read and written through the typed operations.
#include "Libraries/Measurement/Core/MSRRandom.h"
#include "Libraries/Measurement/Storage/MSRPersistedConfig.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"

namespace {

// Joins two string literals at compile time, so the argument must be a literal:
// MSR_KEY("app_version") is "/zorori/measurement/app_version". These texts tie saved values to
// their properties; after a change to one, the value saved under the old text is no longer found.
#define MSR_KEY(name) "/zorori/measurement/" name
constexpr const char* kLastDeleteStale = MSR_KEY("last_delete_stale");
constexpr const char* kIsSearchAdCampaign = MSR_KEY("is_search_ad_campaign");
constexpr const char* kSearchAdLastAttempt = MSR_KEY("search_ad_last_attempt_timestamp");
constexpr const char* kSearchAdRetries = MSR_KEY("search_ad_number_of_retries");
constexpr const char* kAppInstanceID = MSR_KEY("app_instance_id");
constexpr const char* kZMPAppID = MSR_KEY("zmp_app_id");
constexpr const char* kRiVarAppID = MSR_KEY("rivar_app_id");
constexpr const char* kHashedIDFA = MSR_KEY("hashed_idfa");
constexpr const char* kDiversionKey = MSR_KEY("diversion_key");
// The one key here that is read and written in the app's own defaults instead of this object's
// store.
constexpr const char* kMeasurementEnabledState = MSR_KEY("measurement_enabled_state");
constexpr const char* kLastBackoff = MSR_KEY("last_backoff");
constexpr const char* kLastSuccessfulUpload = MSR_KEY("last_successful_upload");
constexpr const char* kLastFailedUpload = MSR_KEY("last_failed_upload");
constexpr const char* kAppVersion = MSR_KEY("app_version");
constexpr const char* kOSVersion = MSR_KEY("os_version");
constexpr const char* kMidnightOffset = MSR_KEY("midnight_offset");
constexpr const char* kLastMonitorDataSampled = MSR_KEY("last_monitor_data_sampled_timestamp");
constexpr const char* kFirstOpenTimestamp = MSR_KEY("first_open_timestamp_ms");
constexpr const char* kLastModifiedSince = MSR_KEY("last_modified_since_key");
constexpr const char* kConfigETag = MSR_KEY("config_etag");
constexpr const char* kLoadTimestamp = MSR_KEY("load_timestamp");
constexpr const char* kAllowPersonalizedAds = MSR_KEY("allow_personalized_ads");
constexpr const char* kFeatureRollouts = MSR_KEY("dozaveve_feature_rollouts");
constexpr const char* kDeepLinkRetrievalComplete = MSR_KEY("deep_link_retrieval_complete");
constexpr const char* kDeepLinkRetryCount = MSR_KEY("deep_link_retry_count");
constexpr const char* kSetLastAdvertisingIDReset = MSR_KEY("set_last_advertising_id_reset");
constexpr const char* kUnmatchedFirstOpen = MSR_KEY("unmatched_first_open");
constexpr const char* kPreviousFirstOpenCount = MSR_KEY("previous_first_open_count");
// The text differs from the property's name, lastSessionActivityClockTime; the saved value hangs
// on the text, so keep it.
constexpr const char* kLastEngagementEnd = MSR_KEY("last_engagement_end");
constexpr const char* kSessionNumber = MSR_KEY("session_number");
constexpr const char* kDefaultEventParameters = MSR_KEY("default_event_parameters");
constexpr const char* kLastUploadedEventMillis = MSR_KEY("last_uploaded_event_millis");
constexpr const char* kSKANEvaluationEventTime = MSR_KEY("skan_evaluation_event_time_millis");
constexpr const char* kSKANEvaluationUpdateBackoff = MSR_KEY("skan_evaluation_update_backoff_millis");
#undef MSR_KEY

// 24 * 60 * 60 * 1000. Divided by 1000.0 it is also the upper bound, 86400 seconds, for a stored
// midnight offset.
constexpr uint64_t kMillisecondsPerDay = 86400000;

}  // namespace

// A time that was never stored reads as 0.0, so callers must treat 0.0 as "not yet" and not as a
// moment in time.
double MSRPersistedConfig::lastDeleteStaleBundlesTimestamp() { return doubleForKey(kLastDeleteStale); }
void MSRPersistedConfig::setLastDeleteStaleBundlesTimestamp(double seconds) { setDouble(seconds, kLastDeleteStale); }

std::optional<ns::Value> MSRPersistedConfig::searchAdCampaignValue() {
  // Answers the object itself, so a campaign value never stored stays distinct from a stored 0.
  return userDefaults_->objectForKey(kIsSearchAdCampaign);
}
void MSRPersistedConfig::setSearchAdCampaignValue(const std::optional<ns::Value>& value) {
  // No value is ignored too, so unlike setString() this setter cannot remove the key; a stored
  // number stays until another number replaces it or clearValues() runs.
  if (value && value->isNumber()) userDefaults_->setObject(value, kIsSearchAdCampaign);
}

double MSRPersistedConfig::lastSearchAdLookUpTimestamp() { return doubleForKey(kSearchAdLastAttempt); }
void MSRPersistedConfig::setLastSearchAdLookUpTimestamp(double seconds) { setDouble(seconds, kSearchAdLastAttempt); }

// Reading and writing are separate turns of the queue: two threads that both read 3 would both
// store 4. Raise the count from one place at a time.
int64_t MSRPersistedConfig::searchAdRetryCount() { return int64ForKey(kSearchAdRetries); }
void MSRPersistedConfig::setSearchAdRetryCount(int64_t count) { setInt64(count, kSearchAdRetries); }

std::optional<std::string> MSRPersistedConfig::appInstanceID() { return stringForKey(kAppInstanceID); }
void MSRPersistedConfig::setAppInstanceID(const std::optional<std::string>& value) { setString(value, kAppInstanceID); }

// The two app ids have keys of their own, so setting or removing one leaves the other as it was.
std::optional<std::string> MSRPersistedConfig::appIDFromZMP() { return stringForKey(kZMPAppID); }
void MSRPersistedConfig::setAppIDFromZMP(const std::optional<std::string>& value) { setString(value, kZMPAppID); }

std::optional<std::string> MSRPersistedConfig::appIDFromRiVar() { return stringForKey(kRiVarAppID); }
void MSRPersistedConfig::setAppIDFromRiVar(const std::optional<std::string>& value) { setString(value, kRiVarAppID); }

std::optional<std::string> MSRPersistedConfig::hashedResettableDeviceID() { return stringForKey(kHashedIDFA); }
void MSRPersistedConfig::setHashedResettableDeviceID(const std::optional<std::string>& value) {
  // Stored exactly as given. No hashing happens here, so the caller must pass text that is already
  // hashed.
  setString(value, kHashedIDFA);
}

std::optional<std::string> MSRPersistedConfig::diversionKey() { return stringForKey(kDiversionKey); }
void MSRPersistedConfig::setDiversionKey(const std::optional<std::string>& value) { setString(value, kDiversionKey); }

int64_t MSRPersistedConfig::measurementEnabledState() {
  // A state never set reads as 0, distinct from both 1 and 2. The store's pointer is a temporary
  // that lives until this statement ends, and int64ForKey() waits for its block, so the reference
  // holds for the whole read.
  return int64ForKey(kMeasurementEnabledState, *MSRUserDefaults::standardUserDefaults());
}
void MSRPersistedConfig::setMeasurementEnabledState(int64_t state) {
  // Value and synchronisation share one turn of the queue, so no other queued read or write comes
  // between them. The usual delayed write would not help here: it synchronises userDefaults_,
  // which is another store.
  onQueue([&] {
    auto standard = MSRUserDefaults::standardUserDefaults();
    standard->setInteger(state, kMeasurementEnabledState);
    standard->synchronize();
  });
}

double MSRPersistedConfig::lastBackoffTimestamp() { return doubleForKey(kLastBackoff); }
void MSRPersistedConfig::setLastBackoffTimestamp(double seconds) { setDouble(seconds, kLastBackoff); }

// Success and failure times are kept apart; recording a failed upload does not clear the last
// successful one.
double MSRPersistedConfig::lastSuccessfulUploadTimestamp() { return doubleForKey(kLastSuccessfulUpload); }
void MSRPersistedConfig::setLastSuccessfulUploadTimestamp(double seconds) { setDouble(seconds, kLastSuccessfulUpload); }

double MSRPersistedConfig::lastFailedUploadTimestamp() { return doubleForKey(kLastFailedUpload); }
void MSRPersistedConfig::setLastFailedUploadTimestamp(double seconds) { setDouble(seconds, kLastFailedUpload); }

std::optional<std::string> MSRPersistedConfig::appVersion() { return stringForKey(kAppVersion); }
void MSRPersistedConfig::setAppVersion(const std::optional<std::string>& value) { setString(value, kAppVersion); }

std::optional<std::string> MSRPersistedConfig::osVersion() { return stringForKey(kOSVersion); }
void MSRPersistedConfig::setOSVersion(const std::optional<std::string>& value) { setString(value, kOSVersion); }

double MSRPersistedConfig::midnightOffset() {
  // Read and, when missing, drawn and stored in one turn of the queue, so
  // two first callers cannot draw two offsets.
  bool drawn = false;
  double offset = onQueue([&] {
    // Only an offset within one day is one this code drew; anything else
    // read back (a damaged or hand-edited file) is drawn again, so the day
    // number stays a real day.
    auto stored = userDefaults_->objectForKey(kMidnightOffset);
    // The range is half open: 0 and 86399.999 are accepted, while -1 and 86400 are drawn again. A
    // NaN fails both comparisons and is replaced as well.
    if (stored && stored->isNumber() && stored->doubleValue() >= 0 &&
        stored->doubleValue() < kMillisecondsPerDay / 1000.0) {
      return stored->doubleValue();
    }
    // The draw is a whole number below the bound: 45296789 becomes 45296.789 seconds, and the
    // largest, 86399999, becomes 86399.999, which passes the check above on the next read.
    double seconds = static_cast<double>(MSRRandom::uniformBelow(kMillisecondsPerDay)) / 1000.0;
    // Written straight on the store because this block is already on the queue; the class's own
    // setDouble() would enter the queue again and wait for itself.
    userDefaults_->setDouble(seconds, kMidnightOffset);
    drawn = true;
    return seconds;
  });
  // onQueue() has finished the block by now, so the flag is settled. Only a fresh draw asks for a
  // disk write; ordinary reads cause none.
  if (drawn) scheduleSynchronizeToDisk();
  return offset;
}

double MSRPersistedConfig::lastMonitorDataSampledTimestamp() { return doubleForKey(kLastMonitorDataSampled); }
void MSRPersistedConfig::setLastMonitorDataSampledTimestamp(double seconds) {
  setDouble(seconds, kLastMonitorDataSampled);
}

// Whole milliseconds as a 64-bit integer: a present-day time is above 1.7 trillion, far beyond 32
// bits.
int64_t MSRPersistedConfig::firstOpenTimestampMilliseconds() { return int64ForKey(kFirstOpenTimestamp); }
void MSRPersistedConfig::setFirstOpenTimestampMilliseconds(int64_t milliseconds) {
  setInt64(milliseconds, kFirstOpenTimestamp);
}

std::optional<ns::Value> MSRPersistedConfig::configServerLastModifiedString() {
  // The setter writes a string, but this read does not check the kind, so callers must do so
  // before using the value as text.
  return objectForKey(kLastModifiedSince);
}
void MSRPersistedConfig::setConfigServerLastModifiedString(const std::optional<std::string>& value) {
  setString(value, kLastModifiedSince);
}

std::optional<std::string> MSRPersistedConfig::configServerETag() { return stringForKey(kConfigETag); }
void MSRPersistedConfig::setConfigServerETag(const std::optional<std::string>& value) { setString(value, kConfigETag); }

std::optional<ns::Value> MSRPersistedConfig::loadTimestampValue() { return objectForKey(kLoadTimestamp); }
void MSRPersistedConfig::setLoadTimestampValue(const std::optional<ns::Value>& value) {
  setObjectWithoutSynchronize(value, kLoadTimestamp);
}

// Three answers are possible: a stored yes, a stored no, and none when nothing was set. A plain
// bool would merge the last two.
std::optional<ns::Value> MSRPersistedConfig::allowPersonalizedAds() { return objectForKey(kAllowPersonalizedAds); }
void MSRPersistedConfig::setAllowPersonalizedAds(const std::optional<ns::Value>& value) {
  setObjectWithoutSynchronize(value, kAllowPersonalizedAds);
}

std::optional<std::string> MSRPersistedConfig::dozaveveFeatureRollouts() { return stringForKey(kFeatureRollouts); }
void MSRPersistedConfig::setDozaveveFeatureRollouts(const std::optional<std::string>& value) {
  // Unlike its neighbours this goes through setString(), so it does schedule a disk write.
  setString(value, kFeatureRollouts);
}

std::optional<ns::Value> MSRPersistedConfig::deferredDeepLinkRetrievalComplete() {
  return objectForKey(kDeepLinkRetrievalComplete);
}
void MSRPersistedConfig::setDeferredDeepLinkRetrievalComplete(const std::optional<ns::Value>& value) {
  // Setting the retry count after this schedules a synchronisation, which takes this value to disk
  // too.
  setObjectWithoutSynchronize(value, kDeepLinkRetrievalComplete);
}

int64_t MSRPersistedConfig::deferredDeepLinkRetryCount() { return int64ForKey(kDeepLinkRetryCount); }
void MSRPersistedConfig::setDeferredDeepLinkRetryCount(int64_t count) { setInt64(count, kDeepLinkRetryCount); }

bool MSRPersistedConfig::shouldSetLastAdvertisingIDResetUserProperty() {
  // Kept as an integer, 1 or 0, and any other non-zero number also reads as true. Change both
  // halves together: int64ForKey() answers 0, here false, for a value that is not a number.
  return int64ForKey(kSetLastAdvertisingIDReset) != 0;
}
void MSRPersistedConfig::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  setInt64(value ? 1 : 0, kSetLastAdvertisingIDReset);
}

bool MSRPersistedConfig::unmatchedFirstOpenWithoutIDFA() { return int64ForKey(kUnmatchedFirstOpen) != 0; }
void MSRPersistedConfig::setUnmatchedFirstOpenWithoutIDFA(bool value) { setInt64(value ? 1 : 0, kUnmatchedFirstOpen); }

// Handed out as an object so that an unknown count, none, stays apart from a known count of 0.
std::optional<ns::Value> MSRPersistedConfig::previousFirstOpenCount() { return numberForKey(kPreviousFirstOpenCount); }
void MSRPersistedConfig::setPreviousFirstOpenCount(const std::optional<ns::Value>& value) {
  setNumber(value, kPreviousFirstOpenCount);
}

double MSRPersistedConfig::lastSessionActivityClockTime() { return doubleForKey(kLastEngagementEnd); }
void MSRPersistedConfig::setLastSessionActivityClockTime(double seconds) { setDouble(seconds, kLastEngagementEnd); }

// Absent reads as 0, so storing the current number plus one gives the first session number 1.
int64_t MSRPersistedConfig::sessionNumber() { return int64ForKey(kSessionNumber); }
void MSRPersistedConfig::setSessionNumber(int64_t number) { setInt64(number, kSessionNumber); }

std::optional<ns::Dictionary> MSRPersistedConfig::defaultEventParameters() {
  return dictionaryForKey(kDefaultEventParameters);
}
void MSRPersistedConfig::setDefaultEventParameters(const std::optional<ns::Dictionary>& parameters) {
  // No dictionary removes the key, while an empty one is handed to the store as a value.
  setDictionary(parameters, kDefaultEventParameters);
}

// Milliseconds, unlike the upload times above, which are in seconds: 1.5 s is 1500 here. Convert
// before comparing the two.
int64_t MSRPersistedConfig::lastUploadedEventTimestampMillis() { return int64ForKey(kLastUploadedEventMillis); }
void MSRPersistedConfig::setLastUploadedEventTimestampMillis(int64_t milliseconds) {
  setInt64(milliseconds, kLastUploadedEventMillis);
}

int64_t MSRPersistedConfig::SKANEvaluationEventTimeMillis() { return int64ForKey(kSKANEvaluationEventTime); }
void MSRPersistedConfig::setSKANEvaluationEventTimeMillis(int64_t milliseconds) {
  setInt64(milliseconds, kSKANEvaluationEventTime);
}

// Has its own key, so changing the back-off leaves the evaluation event time alone. One that was
// never stored reads as 0.
int64_t MSRPersistedConfig::SKANEvaluationUpdateBackoffMillis() { return int64ForKey(kSKANEvaluationUpdateBackoff); }
void MSRPersistedConfig::setSKANEvaluationUpdateBackoffMillis(int64_t milliseconds) {
  setInt64(milliseconds, kSKANEvaluationUpdateBackoff);
}
