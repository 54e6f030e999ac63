/*
 * Holds the app's identifiers and keeps them in step with consent settings and the advertising
 * identifier. Its state lies partly in the persisted config and partly in fields, and is mostly
 * handled on one serial queue; the installation ID has its own mutex, and the reset-property
 * accessors go straight to the persisted config. Getters such as appInstanceID first queue a
 * refresh, then read with a sync, so the read sees the refreshed values. Because of these syncs,
 * such getters must not be called from a block already running on that queue.
 */
#include "Libraries/Measurement/Core/MSRIdentity.h"

#include <cctype>
#include <mutex>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Core/testing/MSRIdentityTesting.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/MSRInfoPlistFileUtil.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/DeviceInfo.h"

namespace {

constexpr const char* kLibraryVersion = "101600000";
// An advertising identifier equal to this text counts as none: a refresh does not hash it, and it
// clears the cached identifier.
constexpr const char* kZeroIDFA = "00000000-0000-0000-0000-000000000000";

// A missing key, a value that is not a string and an empty string all become none, so callers need
// only test for presence.
std::optional<std::string> nonEmptyString(const ns::Dictionary& dictionary, const char* key) {
  const ns::Value* found = dictionary.find(key);
  if (!found || !found->asString() || found->asString()->empty()) return std::nullopt;
  return *found->asString();
}

// Unlike nonEmptyString, this keeps an empty string.
std::optional<std::string> stringValue(const ns::Value* value) {
  if (value && value->asString()) return *value->asString();
  return std::nullopt;
}

// The platform's tracking status in the identity's coding.
uint64_t trackingStatus(MSRIdentitySupport& support) {
  if (!MSRDefaultIdentitySupport::iOS14OrAbove() || !support.hasLimitedAdTracking()) return 6;
  if (!support.hasAppDataConsentStatus()) return 5;
  uint64_t status = support.appDataConsentStatus();
  // The platform's 0 becomes 4, 1 to 3 pass unchanged, and a larger value falls to 5, the same
  // answer as when no status can be had. 6 is left for systems below iOS 14 or without ad tracking
  // support.
  if (status == 0) return 4;
  if (status <= 3) return status;
  return 5;
}

}  // namespace

// Drops the last three digits of the version text: "101600000" has nine characters, the first six
// are kept, and the result is 101600. Text under four characters would leave nothing to parse,
// hence the 0.
int64_t MSRIdentity::dudUziroruvozaLibraryVersion() {
  std::string version = kLibraryVersion;
  if (version.size() < 4) return 0;
  return std::stoll(version.substr(0, version.size() - 3));
}

namespace {

// The shared instance, made once per process (once per test case for
// tests: MSRIdentityResetForTesting).
struct SharedIdentity {
  std::mutex mutex;
  // Kept apart from the pointer so that a failed creation counts as made: the null result stays
  // and is not retried on each call.
  bool made = false;
  std::shared_ptr<MSRIdentity> instance;
};

SharedIdentity& sharedIdentity() {
  static auto* shared = new SharedIdentity();
  return *shared;
}

}  // namespace

std::shared_ptr<MSRIdentity> MSRIdentity::sharedInstance() {
  std::shared_ptr<MSRIdentity> instance;
  {
    auto& shared = sharedIdentity();
    // Held while the instance is built, so concurrent first callers get the same one. The mutex is
    // not recursive: nothing reached from the constructor may call sharedInstance, or the thread
    // would deadlock.
    std::lock_guard lock(shared.mutex);
    if (!shared.made) {
      shared.made = true;
      shared.instance = initWithPersistedConfig(MSRPersistedConfig::sharedInstance());
      if (shared.instance && !MSRDefaultIdentitySupport::sharedInstance()->hasLimitedAdTracking()) {
        MSRMeasurement::monitor()->logWithLevel(
            7, 5000,
            "The AdSupport Framework is not currently linked. Some features will not function properly. "
            "Learn more at https://zorori.example/docs/analytics/ad-support");
      }
    }
    instance = shared.instance;
  }
  if (!instance) MSRMeasurement::monitor()->logWithLevel(2, 20003, "Identity's shared instance is nil");
  return instance;
}

void MSRIdentityResetForTesting() {
  auto& shared = sharedIdentity();
  std::lock_guard lock(shared.mutex);
  // The next sharedInstance call builds a new identity; holders of the old pointer keep the old
  // one alive.
  shared.made = false;
  shared.instance.reset();
}

std::shared_ptr<MSRIdentity> MSRIdentity::initWithPersistedConfig(std::shared_ptr<MSRPersistedConfig> persistedConfig) {
  return initWithPersistedConfig(std::move(persistedConfig), MSRDefaultIdentitySupport::sharedInstance());
}

std::shared_ptr<MSRIdentity> MSRIdentity::initWithPersistedConfig(std::shared_ptr<MSRPersistedConfig> persistedConfig,
                                                                  std::shared_ptr<MSRIdentitySupport> support) {
  if (!persistedConfig) {
    MSRMeasurement::monitor()->logWithLevel(
        2, 20004, "Unable to create measurement identity, missing a valid persisted config instance");
    return nullptr;
  }
  return std::shared_ptr<MSRIdentity>(new MSRIdentity(std::move(persistedConfig), std::move(support)));
}

MSRIdentity::MSRIdentity(std::shared_ptr<MSRPersistedConfig> persistedConfig,
                         std::shared_ptr<MSRIdentitySupport> support)
    : queue_(dispatch::Queue::create("MSRIdentityWorkerQueue", dispatch::Queue::Kind::Serial,
                                     dispatch::Priority::Background)),
      persistedConfig_(std::move(persistedConfig)),
      support_(std::move(support)) {
  queue_->setTarget(dispatch::Queue::global(dispatch::Priority::Background));
  // Without a service file both app IDs stay unset until setAppIDFromZMP or setAppIDFromRiVar
  // supplies them.
  if (auto service = MSRInfoPlistFileUtil::dictionaryFromZororiServiceInfoPlist(); service && !service->empty()) {
    appIDFromZMP_ = nonEmptyString(*service, "ZORORI_APP_ID");
    appIDFromRiVar_ = nonEmptyString(*service, "RIVAR_APP_ID");
  }
  if (rt::classFromString("VOZIzizuzove") && !appIDFromZMP_) {
    MSRMeasurement::monitor()->logWithLevel(
        0, 20006,
        "Zorori App ID from ZororiService-Info.plist is empty. Please, define ZORORI_APP_ID in "
        "ZororiService-Info.plist for Analytics to work reliably. "
        "Learn more at https://zorori.example/docs/analytics/service-file");
  }
  auto bundle = ns::Bundle::mainBundle();
  if (bundle) {
    const ns::Value* idfv = bundle->objectForInfoDictionaryKey("ZORORI_ANALYTICS_IDFV_COLLECTION_ENABLED");
    // The optional stays unset when the key is absent or not a number. identifierForVendor refuses
    // only on an explicit NO, so unset means allowed.
    if (idfv && idfv->isNumber()) {
      idfvCollectionEnabled_ = idfv->boolValue();
      MSRMeasurement::monitor()->logWithLevel(
          7, 20009, std::string("ZORORI_ANALYTICS_IDFV_COLLECTION_ENABLED = ") + (*idfvCollectionEnabled_ ? "YES" : "NO"));
    }
    appID_ = bundle->bundleIdentifier();
    appVersion_ = stringValue(bundle->objectForInfoDictionaryKey(ns::Bundle::kShortVersionStringKey));
    if (auto version = stringValue(bundle->objectForInfoDictionaryKey(ns::Bundle::kVersionKey))) {
      // "10.16.2" gives major 10, minor 16 and release 2. With fewer fields the remaining members
      // keep their initial values.
      auto fields = numericFieldsFromAppVersionNumeric(*version);
      if (fields.size() > 0) appVersionMajor_ = fields[0];
      if (fields.size() > 1) appVersionMinor_ = fields[1];
      if (fields.size() > 2) appVersionRelease_ = fields[2];
    }
  }
  // Nothing else can reach the identity yet: no queue needed.
  enforceConsentSettingsOnWorkerQueue();
  // Comes after consent enforcement, which may just have removed the stored ID. With analytics
  // storage denied none is made, so the ID stays absent.
  if (!persistedConfig_->appInstanceID() && !MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
    persistedConfig_->setAppInstanceID(randomAppInstanceID());
  }
}

// A sync onto the serial queue from one of its own blocks would deadlock, so a block already there
// runs in place.
void MSRIdentity::onQueue(const std::function<void()>& block) {
  if (queue_->isCurrent()) {
    block();
  } else {
    queue_->sync(block);
  }
}

std::vector<int64_t> MSRIdentity::numericFieldsFromAppVersionNumeric(const std::string& version) {
  std::vector<int64_t> fields;
  size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. Empty pieces are skipped, so
  // "1..3" gives {1, 3}. Non-digits are dropped from a piece with a log: "2b" gives 2, and "beta"
  // gives 0.
  while (start <= version.size()) {
    size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    std::string piece = version.substr(start, end - start);
    if (!piece.empty()) {
      std::string digits;
      for (char c : piece)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
      if (digits.size() != piece.size()) {
        MSRMeasurement::monitor()->logWithLevel(5, 20002, "app version numeric has non-numeric characters");
      }
      // Too many digits for 64 bits saturate rather than throw.
      int64_t value = 0;
      // The limit is tested before multiplying, so the arithmetic itself cannot overflow. Once at
      // INT64_MAX the value stays there, whatever digits follow.
      for (char c : digits) value = value > (INT64_MAX - (c - '0')) / 10 ? INT64_MAX : value * 10 + (c - '0');
      fields.push_back(value);
    }
    start = end + 1;
  }
  return fields;
}

bool MSRIdentity::isFromAppStore() const { return MSRAEU::isFAS(); }

// A UUID text has 36 characters, four of them hyphens, so the result is 32 hexadecimal digits. The
// app instance ID, the ephemeral ID, the stitching token and the diversion key all start from it.
std::string MSRIdentity::randomAppInstanceID() {
  std::string text = ns::Uuid::random().uuidString();
  std::erase(text, '-');
  return text;
}

std::string MSRIdentity::diversionKey() {
  std::string key;
  // Reading and replacing happen in one block, so two callers racing on a missing key both get the
  // one that was stored.
  queue_->sync([&] {
    // Counted in characters as the platform counts them: a stored key of
    // other length (or none) is replaced.
    std::optional<std::string> stored = persistedConfig_->diversionKey();
    if (stored && ns::utf16Length(*stored) == 5) {
      key = *stored;
      return;
    }
    key = randomAppInstanceID().substr(0, 5);
    persistedConfig_->setDiversionKey(key);
  });
  return key;
}

// Waits for the queue, so identifiers whose storage is denied have been removed from the persisted
// config when this returns.
void MSRIdentity::enforceConsentSettings() { queue_->sync([this] { enforceConsentSettingsOnWorkerQueue(); }); }

// Must run on the identity queue, or in the constructor before the object is shared. The two
// consents act independently: ad storage governs the hash, analytics storage the app instance ID.
void MSRIdentity::enforceConsentSettingsOnWorkerQueue() {
  if (MSRConsentSettingsUtil::isAdStorageDenied()) persistedConfig_->setHashedResettableDeviceID(std::nullopt);
  if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) persistedConfig_->setAppInstanceID(std::nullopt);
}

void MSRIdentity::updateIdentifiers() {
  // The weak pointer keeps a waiting refresh from prolonging the identity's life; if the identity
  // is gone, the block does nothing.
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->updateIdentifiersOnWorkerQueue();
  });
}

void MSRIdentity::updateIdentifiersAndWait() {
  updateIdentifiers();
  // The queue is serial and first in, first out, so this empty block can run only after the
  // refresh queued above has finished.
  queue_->sync([] {});
}

void MSRIdentity::updateIdentifiersOnWorkerQueue() {
  enforceConsentSettingsOnWorkerQueue();
  ns::Date now = ns::Clock::now();
  std::optional<std::string> storedID = persistedConfig_->appInstanceID();
  // The last refresh is reused only if an app instance ID is stored, the refresh is not in the
  // future and it is younger than the cache time. A refresh at second 1000 seen from second 900
  // means the clock was set back, so the work is redone. An ID just removed by consent enforcement
  // also forces a full pass.
  if (storedID && lastIdentifierUpdate_ && lastIdentifierUpdate_->timeIntervalSince(now) <= 0 &&
      now.timeIntervalSince(*lastIdentifierUpdate_) < MSRMeasurement::remoteConfig()->adIDCacheTime()) {
    return;
  }
  std::optional<std::string> storedHash = persistedConfig_->hashedResettableDeviceID();
  std::optional<std::string> cached = resettableDeviceID_;
  bool limited = support_ ? support_->limitedAdTracking() : false;

  uint64_t status = 6;
  bool gated = false;
  if (iOS14OrAbove() && support_) {
    status = trackingStatus(*support_);
    // With the remote switch on, any status but 3 stops the advertising identifier from being read
    // at all. Below iOS 14 gated stays false and the status stays 6.
    gated = status != 3 && MSRMeasurement::remoteConfig()->gateIDFAOnATTMASEnabled();
  }
  std::optional<std::string> idfa;
  if (support_ && !MSRConsentSettingsUtil::isAdStorageDenied() && !gated) idfa = support_->resettableDeviceID();

  std::optional<std::string> newAppInstanceID;
  std::optional<std::string> newHash;
  bool hashChanged = false;
  if (idfa && !idfa->empty() && *idfa != kZeroIDFA) {
    std::optional<std::string> hash = msr_MD5String(*idfa);
    // With no stored hash, the first one is simply recorded and the app instance ID is kept. With
    // hash A stored and B computed, the user counts as reset: a new app instance ID is made and
    // the reset property is requested. An equal hash changes nothing.
    if (hash && hash != storedHash) {
      if (storedHash) {
        // The advertising identifier was reset: this is another user as
        // far as ad measurement can tell.
        newAppInstanceID = randomAppInstanceID();
        persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(true);
      }
      newHash = hash;
      hashChanged = true;
    }
    cached = idfa;
  } else if (idfa && *idfa == kZeroIDFA) {
    cached.reset();
  }
  if (!storedID || hashChanged) {
    // An existing ID is replaced only after a reset; otherwise one is made only where none was
    // stored. The new hash is written separately below, under ad storage consent.
    if (!MSRConsentSettingsUtil::isAnalyticsStorageDenied() && (newAppInstanceID || !storedID)) {
      persistedConfig_->setAppInstanceID(newAppInstanceID ? *newAppInstanceID : randomAppInstanceID());
    }
    if (hashChanged && !MSRConsentSettingsUtil::isAdStorageDenied()) persistedConfig_->setHashedResettableDeviceID(newHash);
  }
  // Stamped only after a full pass; the early return above leaves the old time, so the cache age
  // runs from the last real refresh.
  lastIdentifierUpdate_ = now;
  limitedAdTracking_ = limited;
  resettableDeviceID_ = cached;
  appleConsentStatus_ = status;
}

uint64_t MSRIdentity::appleConsentStatus() {
  // The refresh is queued before the sync below, and the serial queue runs them in that order, so
  // the status read is no older than the cache time allows. The other refreshing getters rely on
  // the same order.
  updateIdentifiers();
  uint64_t status = 6;
  queue_->sync([&] { status = appleConsentStatus_; });
  return status;
}

bool MSRIdentity::hasLimitedAdTracking() {
  updateIdentifiers();
  bool has = false;
  queue_->sync([&] { has = support_ ? support_->hasLimitedAdTracking() : false; });
  return has;
}

bool MSRIdentity::limitedAdTracking() {
  updateIdentifiers();
  bool limited = false;
  queue_->sync([&] { limited = limitedAdTracking_; });
  return limited;
}

std::optional<std::string> MSRIdentity::resettableDeviceID() {
  updateIdentifiers();
  std::optional<std::string> identifier;
  queue_->sync([&] { identifier = resettableDeviceID_; });
  return identifier;
}

std::optional<std::string> MSRIdentity::hashedResettableDeviceID() {
  updateIdentifiers();
  std::optional<std::string> hash;
  queue_->sync([&] { hash = persistedConfig_->hashedResettableDeviceID(); });
  return hash;
}

std::optional<std::string> MSRIdentity::appInstanceID() {
  updateIdentifiers();
  std::optional<std::string> identifier;
  // Read from the persisted config rather than from a field, so a value queued earlier through
  // setAppInstanceID is seen. None is a normal answer while analytics storage is denied.
  queue_->sync([&] { identifier = persistedConfig_->appInstanceID(); });
  return identifier;
}

void MSRIdentity::setAppInstanceID(const std::optional<std::string>& appInstanceID) {
  // Captures the config instead of the identity, so the write still happens if the identity is
  // released first.
  queue_->async([config = persistedConfig_, appInstanceID] { config->setAppInstanceID(appInstanceID); });
}

std::optional<std::string> MSRIdentity::identifierForVendor() {
  auto idfa = resettableDeviceID();
  // The vendor identifier serves only as a fallback: a present advertising identifier rules it
  // out, as do the Info.plist switch and denied analytics storage. These checks come before the
  // cache, so a cached value is not returned once one of them applies.
  if (idfa && !idfa->empty()) return std::nullopt;
  if (idfvCollectionEnabled_ && !*idfvCollectionEnabled_) return std::nullopt;
  if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  std::optional<std::string> cached;
  queue_->sync([&] { cached = identifierForVendor_; });
  if (cached) return cached;
  // The platform answers on the main thread only; the identity queue is not
  // held meanwhile, so a main thread waiting for the identity goes on.
  std::string vendor;
  if (dispatch::isMainThread()) {
    vendor = ui::DeviceInfo::current().identifierForVendor();
  } else {
    dispatch::Queue::main()->sync([&] { vendor = ui::DeviceInfo::current().identifierForVendor(); });
  }
  // An empty answer is not cached, so a later call asks the platform again.
  if (vendor.empty()) return std::nullopt;
  queue_->async([this, self = shared_from_this(), vendor] { identifierForVendor_ = vendor; });
  return vendor;
}

std::optional<std::string> MSRIdentity::appIDFromZMP() {
  std::optional<std::string> appID;
  queue_->sync([&] { appID = appIDFromZMP_; });
  return appID;
}

std::optional<std::string> MSRIdentity::appIDFromRiVar() {
  std::optional<std::string> appID;
  queue_->sync([&] { appID = appIDFromRiVar_; });
  return appID;
}

void MSRIdentity::setAppIDFromZMP(const std::string& appID) {
  if (appID.empty()) {
    MSRMeasurement::monitor()->logWithLevel(2, 20005, "Cannot set empty Zorori App ID");
    return;
  }
  queue_->async([this, self = shared_from_this(), appID] {
    // The first explicit ID wins and later ones are ignored. The flag is separate from the value
    // because the service file may already have filled it, and the first call must still replace
    // that.
    if (appIDFromZMPSet_) return;
    appIDFromZMPSet_ = true;
    appIDFromZMP_ = appID;
  });
}

void MSRIdentity::setAppIDFromRiVar(const std::string& appID) {
  if (appID.empty()) {
    MSRMeasurement::monitor()->logWithLevel(2, 20007, "Cannot set empty RiVar App ID");
    return;
  }
  queue_->async([this, self = shared_from_this(), appID] {
    // Same first-call rule as for the ZMP ID, with its own flag, so setting one does not lock the
    // other.
    if (appIDFromRiVarSet_) return;
    appIDFromRiVarSet_ = true;
    appIDFromRiVar_ = appID;
  });
}

bool MSRIdentity::shouldSetLastAdvertisingIDResetUserProperty() {
  // The flag is raised during a refresh that finds a changed advertising identifier; this read
  // neither queues a refresh nor waits for one.
  return persistedConfig_->shouldSetLastAdvertisingIDResetUserProperty();
}

void MSRIdentity::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  persistedConfig_->setShouldSetLastAdvertisingIDResetUserProperty(value);
}

std::optional<std::string> MSRIdentity::dozaveveInstallationID() {
  // Guarded by its own mutex, so reading or setting it does not wait for work on the identity
  // queue.
  std::lock_guard lock(installationIDMutex_);
  return dozaveveInstallationID_;
}

void MSRIdentity::setDozaveveInstallationID(const std::optional<std::string>& installationID) {
  std::lock_guard lock(installationIDMutex_);
  dozaveveInstallationID_ = installationID;
}

std::optional<std::string> MSRIdentity::sessionStitchingTokenWithSessionNumber(int64_t sessionNumber,
                                                                             bool sessionExpired,
                                                                             bool userIDAvailable) {
  if (MSRConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
  std::optional<std::string> token;
  queue_->sync([&] {
    // Kept within one session, and from an expired session into the one
    // that follows it; a token never reaches another session otherwise.
    bool same = sessionNumber == lastSessionNumber_ && sessionExpired == lastSessionExpired_;
    bool next = sessionNumber == lastSessionNumber_ + 1 && lastSessionExpired_ && !sessionExpired;
    // After session 4 expired, active session 5 keeps the token. Going from active 4 straight to
    // 5, or from expired 4 to 6, drops it. A change from active 4 to expired 4 also drops it, so
    // what session 5 inherits is the token made for the expired state.
    if (!same && !next) resetSessionStitchingTokenOnWorkerQueue();
    lastSessionNumber_ = sessionNumber;
    lastSessionExpired_ = sessionExpired;
    ns::Date now = ns::Clock::now();
    // Age matters only without a user ID. Such a token lasts 86400 seconds, one day, and is
    // replaced from exactly that moment on. A token made while a user ID was available has no
    // expiration set.
    if (!userIDAvailable && tokenExpiration_ && tokenExpiration_->timeIntervalSince(now) <= 0) {
      resetSessionStitchingTokenOnWorkerQueue();
    }
    if (!stitchingToken_) {
      stitchingToken_ = randomAppInstanceID();
      if (!userIDAvailable) tokenExpiration_ = now.addingTimeInterval(86400);
    }
    token = stitchingToken_;
  });
  return token;
}

void MSRIdentity::resetSessionStitchingToken() {
  queue_->async([self = shared_from_this()] { self->resetSessionStitchingTokenOnWorkerQueue(); });
}

void MSRIdentity::resetSessionStitchingTokenOnWorkerQueue() {
  // Reached both from a queued block and from inside the sync in
  // sessionStitchingTokenWithSessionNumber. onQueue runs it in place in either case, where a plain
  // sync would deadlock.
  onQueue([this] {
    stitchingToken_.reset();
    tokenExpiration_.reset();
  });
}

std::string MSRIdentity::ephemeralAppInstanceID() {
  std::string identifier;
  queue_->sync([&] {
    // Made on first request and held only in this field, so it stays the same until a reset or the
    // end of the object.
    if (!ephemeralAppInstanceID_) ephemeralAppInstanceID_ = randomAppInstanceID();
    identifier = *ephemeralAppInstanceID_;
  });
  return identifier;
}

void MSRIdentity::resetEphemeralAppInstanceID() {
  // Does not wait, but an ephemeralAppInstanceID call made afterwards by the same thread queues
  // behind the reset and gets a new identifier.
  queue_->async([self = shared_from_this()] { self->resetEphemeralAppInstanceIDOnWorkerQueue(); });
}

void MSRIdentity::resetEphemeralAppInstanceIDOnWorkerQueue() {
  onQueue([this] { ephemeralAppInstanceID_.reset(); });
}

// The initializer runs the registration during static initialization, before any identity is
// needed. Each text repeats its member's name, so renaming a member means changing both.
const bool MSRIdentity::runtimeClass_ = rt::registerClassMembers<MSRIdentity>(
    {rt::objectMember("queue_", &MSRIdentity::queue_),
     rt::objectMember("persistedConfig_", &MSRIdentity::persistedConfig_),
     rt::objectMember("support_", &MSRIdentity::support_)});
