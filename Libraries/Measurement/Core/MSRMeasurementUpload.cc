// The batch upload: pending raw events are bundled, a batch of queued
// bundles of one app and one device is stamped with identifiers, consent
// and data controls and posted; the answer deletes the bundles or counts a
// retry against them and decides what comes next.
#include <algorithm>
#include <cmath>

#include "Libraries/Measurement/Core/MSRBundleIdentifiers.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Core/MSRTimeSinceBoot.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Libraries/WireMessages/MSRPBUploadMessages.h"

namespace {

// Field indexes of the bundle, batch and user property messages.
constexpr int32_t kBatchBundles = 0;
// Both instance ID fields matter together: applyDataControls clears kBundleAppInstanceID and fills
// kBundleEphemeralAppInstanceID in its place when the "app_instance_id" control is set.
constexpr int32_t kBundleUserAttributes = 2, kBundleUploadTime = 3, kBundleEnd = 5, kBundleOSVersion = 9,
                  kBundleDeviceModel = 10, kBundleAppID = 14, kBundleUploadLibraryVersion = 18,
                  kBundleResettableDeviceID = 19, kBundleVendorDeviceID = 20, kBundleLimitedAdTracking = 21,
                  kBundleAppInstanceID = 22, kBundleChecksum = 38, kBundleConsentSignals = 40,
                  kBundleTrackingStatus = 41, kBundleSessionStitchingToken = 43, kBundleRedactedFields = 44,
                  kBundleEphemeralAppInstanceID = 45;
constexpr int32_t kUserAttributeName = 1;

// Seconds with a fraction. The persisted upload timestamps take this value as it is, while the
// upload time written into the bundles is multiplied by 1000 to give milliseconds.
double now() { return ns::Clock::now().timeIntervalSince1970(); }

// A missing field reads as "", so callers cannot tell it from one set to the empty string. The
// device filter relies on this and takes "" to mean that the bundle has no such ID.
std::string stringField(const MSRPBMeasurementBundle& bundle, int32_t index) {
  return MSRPBMessageGetString(&bundle, index).value_or("");
}

bool contains(const std::vector<std::string>& list, const char* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// Strips or coarsens the fields named by the configured controls, editing the bundle in place. It
// has to run before the checksum is computed, since it changes the bytes that the checksum covers.
// With no controls the bundle stays untouched, and the redacted fields list is not written either.
void MSRMeasurement::applyDataControls(MSRPBMeasurementBundle& bundle, const std::vector<std::string>& controls,
                          MSRIdentity* identity) {
  if (controls.empty()) return;
  if (contains(controls, "app_instance_id")) {
    MSRPBMessageClearField(&bundle, kBundleAppInstanceID);
    // Without an identity the instance ID is still cleared; the bundle then just carries no
    // ephemeral replacement.
    if (identity) MSRPBMessageSetString(&bundle, kBundleEphemeralAppInstanceID, identity->ephemeralAppInstanceID());
  }
  if (contains(controls, "user_id")) {
    // The user ID is stored as a user attribute named "_id", so the array is rebuilt without it.
    // An element that cannot be read as a user attribute is kept, and the array is written back
    // only if something was dropped.
    auto properties = MSRPBMessageGetArray<MSRPBUserAttribute>(&bundle, kBundleUserAttributes);
    if (properties) {
      MSRPBArray kept;
      for (const auto& element : *properties) {
        auto property = MSRPBArrayElementMessage<MSRPBUserAttribute>(element);
        if (property && MSRPBMessageGetString(property.get(), kUserAttributeName) == "_id") continue;
        kept.push_back(element);
      }
      if (kept.size() != properties->size()) MSRPBMessageSetArray(&bundle, kBundleUserAttributes, kept);
    }
  }
  const bool deviceInfo = contains(controls, "device_info");
  if (deviceInfo || contains(controls, "os_version")) {
    if (auto version = MSRPBMessageGetString(&bundle, kBundleOSVersion)) {
      // Keeps the major version only: "17.4.1" becomes "17". A version without a dot stays as it
      // is.
      size_t dot = version->find('.');
      if (dot != std::string::npos) MSRPBMessageSetString(&bundle, kBundleOSVersion, version->substr(0, dot));
    }
  }
  if (deviceInfo || contains(controls, "device_model")) MSRPBMessageClearField(&bundle, kBundleDeviceModel);
  if (contains(controls, "enhanced_user_id")) MSRPBMessageClearField(&bundle, kBundleSessionStitchingToken);
  // Lists each configured control, including any that none of the branches above handles or that
  // found nothing to remove in this bundle.
  MSRPBArray redacted;
  for (const auto& control : controls) redacted.emplace_back(ns::Value(control));
  MSRPBMessageSetArray(&bundle, kBundleRedactedFields, redacted);
}

// Ready only when neither the engine nor the network client has an upload running. The engine's
// own flag is raised by uploadData and lowered by uploadDidComplete; if it is up while the network
// is idle, the mismatch is logged and the answer is still no.
bool MSRMeasurement::isNetworkReadyForRequest() {
  const bool networkBusy = network_ && network_->hasUploadInProgress();
  if (!isNetworkRequestPending_) return !networkBusy;
  if (!networkBusy) monitor()->logWithLevel(1, 23041, "Analytics is uploading but network is not uploading");
  return false;
}

// Returns the longest run from the front of the list that shares one app and one device. It stops
// at the first mismatch instead of skipping it, so the query's order holds and the rest waits for
// a later upload: with apps A, A, B, A only the first two are returned.
std::vector<MSRQueuedBundle> MSRMeasurement::filteredBundlesWithCompatibleAppID(
    const std::optional<std::string>& appID, const std::optional<std::string>& resettableDeviceID,
    const std::optional<std::string>& vendorDeviceID, const std::vector<MSRQueuedBundle>& bundles) {
  const bool hasResettable = resettableDeviceID && !resettableDeviceID->empty();
  const bool hasVendor = vendorDeviceID && !vendorDeviceID->empty();
  if (hasResettable && hasVendor) {
    monitor()->logWithLevel(2, 23042, "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
    return {};
  }
  // With neither ID given the filter is empty, which switches the device test below off and leaves
  // the app ID as the only criterion.
  const std::string filter = hasResettable ? *resettableDeviceID : hasVendor ? *vendorDeviceID : "";
  const int32_t compared = hasResettable ? kBundleResettableDeviceID : kBundleVendorDeviceID;
  const std::string app = appID.value_or("");
  size_t end = 0;
  for (; end < bundles.size(); ++end) {
    const auto& bundle = *bundles[end].first;
    const std::string device = stringField(bundle, compared);
    // Devices differ only when both sides have an ID. A bundle lacking the compared ID stays in
    // the batch.
    if (!device.empty() && !filter.empty() && device != filter) break;
    if (stringField(bundle, kBundleAppID) != app) break;
  }
  return std::vector<MSRQueuedBundle>(bundles.begin(), bundles.begin() + static_cast<std::ptrdiff_t>(end));
}

// Remembers which rows the running request carries, so that its completion can delete them or
// count a retry. A second call before the first list is reset is refused and the earlier list
// stays.
void MSRMeasurement::setUploadInProgressWithBundleIDs(const std::vector<int64_t>& bundleIDs) {
  if (bundleIDs.empty()) {
    monitor()->logWithLevel(2, 23046, "Bundle list is empty. Cancelling upload");
    return;
  }
  if (uploadingBundleIDs_) {
    monitor()->logWithLevel(2, 23047, "Set uploading progress before finishing the previous upload");
    return;
  }
  uploadingBundleIDs_ = bundleIDs;
}

// Does nothing when no IDs are held, as after a request that got no session. A failed update is
// only logged, and the completion carries on.
void MSRMeasurement::incrementRetryCounter() {
  auto database = this->database();
  if (!database || !uploadingBundleIDs_) return;
  ns::Error error;
  if (!database->incrementRetryCounterForBundlesWithIDs(*uploadingBundleIDs_, &error)) {
    monitor()->logWithLevel(2, 23166, "Failed to update the bundles' retry counts. Error", MSRLogContext(error));
  }
}

// A missing database counts as a failure too, logged with an error that was never filled in. The
// caller suspends uploads on false.
bool MSRMeasurement::removeBundlesFromDatabaseWithIDs(const std::vector<int64_t>& bundleIDs) {
  auto database = this->database();
  ns::Error error;
  if (database && database->deleteBundlesWithRowIDs(bundleIDs, &error)) return true;
  monitor()->logWithLevel(1, 23122, "Failed to delete bundles from database. Error", MSRLogContext(error));
  return false;
}

// Runs one upload attempt: check that one may start, bundle raw events, query and stamp the queue,
// cut it to one app and device, then post it. At most one request is out at a time, and
// uploadDidComplete starts the next attempt when more is waiting.
void MSRMeasurement::uploadData() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("uploadData");
  // Set when uploaded bundles could not be deleted. They are still in the database, so going on
  // here would post them again.
  if (suspendedUploadTimestamp_.load() > 0) {
    updateSchedule();
    return;
  }
  auto log = monitor();
  log->logWithLevel(8, 23033, "Starting data upload");
  auto database = this->database();
  auto config = remoteConfigInstance();
  auto identity = this->identity();
  if (!database || !config || !identity) return;
  // The schedule is not touched here, because the completion of the pending upload updates it.
  if (!isNetworkReadyForRequest()) {
    log->logWithLevel(8, 23034, "Network operation is pending. Ignoring upload request");
    return;
  }
  if (!network_ || !network_->isNetworkConnected()) {
    log->logWithLevel(7, 23035, "Network not connected, ignoring upload request");
    updateSchedule();
    return;
  }
  // With an expired configuration no new bundles are made, but those already queued are still
  // sent. Otherwise bundling goes on until bundleRawEvents returns false or the configured number
  // of steps is reached.
  if (!config->isExpired()) {
    const int64_t steps = config->maxBundlesCreatedPerIteration();
    for (int64_t i = 0; i < steps && bundleRawEvents(); ++i) {
    }
  }
  ns::Error error;
  auto queried = database->queryBundlesWithCountLimit(config->uploadMaxBundlesLimit(), config->uploadMaxSizeLimitBytes(),
                                                      &error);
  if (!queried) {
    log->logWithLevel(1, 23036, "Failed to query bundles. Error", MSRLogContext(error));
    terminateBackgroundTask();
    return;
  }
  // An empty queue is where a new configuration snapshot is activated, and expiry is tested after
  // that. The background task is ended only if no fetch follows.
  if (queried->empty()) {
    config->activateNewSnapshot();
    log->logWithLevel(8, 23037, "No data to upload");
    if (config->isExpired()) {
      fetchRemoteConfig();
    } else {
      terminateBackgroundTask();
    }
    return;
  }
  const std::string consent = MSRConsentSettingsUtil::consentSignals();
  const bool gate = config->gateIDFAOnATTMASEnabled();
  // Consent and gate are read once, so the whole batch carries the same values. Stamping precedes
  // the search for device IDs below, and also covers bundles that the filter then leaves out.
  for (auto& [bundle, rowID] : *queried) MSRStampBundleWithIdentifiersAndConsent(*bundle, consent, gate, *identity);
  const double lastSuccess = persistedConfig_->lastSuccessfulUploadTimestamp();
  if (lastSuccess != 0) {
    log->logWithLevel(8, 23038, "Uploading events. Elapsed time since last successful upload (s)",
                      ns::Value(std::fabs(now() - lastSuccess)));
  }

  const auto& first = *queried->front().first;
  std::optional<std::string> resettable, vendor;
  // The first bundle that has either ID decides the device, with the resettable one preferred if
  // it has both. Leaving the loop at once ensures that at most one of the two is set, since the
  // filter returns nothing when given both.
  for (const auto& [bundle, rowID] : *queried) {
    std::string r = stringField(*bundle, kBundleResettableDeviceID), v = stringField(*bundle, kBundleVendorDeviceID);
    if (!r.empty()) {
      resettable = r;
      break;
    }
    if (!v.empty()) {
      vendor = v;
      break;
    }
  }
  auto kept = filteredBundlesWithCompatibleAppID(stringField(first, kBundleAppID), resettable, vendor, *queried);

  const int64_t uploadMillis = static_cast<int64_t>(now() * 1000);
  const auto controls = config->dataControls();
  const bool checksum = config->checksumEnabled();
  int64_t largestEnd = 0;
  MSRPBArray bundles;
  std::vector<int64_t> rowIDs;
  for (auto& [bundle, rowID] : kept) {
    MSRPBMessageSetInt64(bundle.get(), kBundleUploadLibraryVersion, MSRIdentity::dudUziroruvozaLibraryVersion());
    MSRPBMessageSetInt64(bundle.get(), kBundleUploadTime, uploadMillis);
    applyDataControls(*bundle, controls, identity.get());
    // Computed last, over the bundle serialized without a checksum, hence the clear first. A field
    // changed after this point would no longer match the value.
    if (checksum) {
      MSRPBMessageClearField(bundle.get(), kBundleChecksum);
      MSRPBMessageSetInt64(bundle.get(), kBundleChecksum, msr_64LSBMD5(bundle->protoBuffer().value_or(ns::Data{})));
    }
    largestEnd = std::max(largestEnd, MSRPBMessageGetInt64(bundle.get(), kBundleEnd));
    bundles.emplace_back(std::static_pointer_cast<NANOMessageBase>(bundle));
    rowIDs.push_back(rowID);
  }
  // Held in memory for now; it is persisted only once an upload succeeds.
  lastEventEndTimestampMsec_ = std::max(lastEventEndTimestampMsec_, largestEnd);
  auto batch = MSRPBMeasurementBatch::initWithMessageInfo(nullptr);
  MSRPBMessageSetArray(batch.get(), kBatchBundles, bundles);
  const ns::Data payload = batch->protoBuffer().value_or(ns::Data{});
  log->logWithLevel(7, 23039, "Measurement data sent to network. Timestamp (ms), data",
                    MSRLogContext(ns::Value(uploadMillis)),
                    MSRLogContext(ns::Value(std::to_string(bundles.size()) + " bundles, " +
                                            std::to_string(payload.size()) + " bytes")));

  // The row IDs, the pending flag and the upload number are all in place before postURL, because
  // the completion depends on them.
  setUploadInProgressWithBundleIDs(rowIDs);
  // The attempt counts as failed until a success sets this back to 0, so an app that ends before
  // the answer leaves a failure time behind.
  persistedConfig_->setLastFailedUploadTimestamp(now());
  isNetworkRequestPending_ = true;
  network_->setTimeoutInterval(config->networkTimeout());
  const uint64_t number = ++uploadNumber_;
  // The weak pointer keeps a running request from extending the engine's life; an answer that
  // arrives after the engine is gone is dropped.
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  auto sessionID = network_->postURL(
      uploadURLForTesting_.value_or(config->uploadURL()), net::HTTPHeaderFields{}, payload,
      scheduler_->workerQueue(), shouldUseBackgroundSession(),
      [weak, number](std::optional<net::HTTPURLResponse> response, std::optional<ns::Data>,
                     std::optional<ns::Error> error) {
        if (auto engine = weak.lock()) {
          // No response becomes status 0, which takes the failure path, and a length of -1.
          engine->uploadDidComplete(number, response ? response->statusCode() : 0,
                                    response ? response->expectedContentLength() : -1, error);
        }
      });
  // Without a session nothing was sent: the failure the completion still
  // reports must not count a retry against these bundles.
  if (!sessionID || sessionID->empty()) {
    log->logWithLevel(2, 23040, "Unable to create network session.");
    // Only the IDs are dropped. The pending flag stays up until the completion lowers it.
    uploadingBundleIDs_.reset();
  }
}

void MSRMeasurement::uploadDidComplete(uint64_t uploadNumber, int statusCode, int64_t contentLength,
                                       const std::optional<ns::Error>& error) {
  // The network client may report one upload twice (a failed start and
  // then its session's end): only the first report counts.
  if (uploadNumber <= completedUploadNumber_) return;
  completedUploadNumber_ = uploadNumber;
  // Lowered before the handler runs, since a success may call uploadData again at once and
  // isNetworkReadyForRequest would turn that call away.
  isNetworkRequestPending_ = false;
  networkUploadCompletionHandlerWithResponse(statusCode, contentLength, error);
}

void MSRMeasurement::networkUploadCompletionHandlerWithResponse(int statusCode, int64_t contentLength,
                                                                const std::optional<ns::Error>& error) {
  auto log = monitor();
  const double current = now();
  // Only 200 and 204 are successes; each other code, including the 0 for no response, keeps the
  // bundles for a retry.
  if (statusCode != 200 && statusCode != 204) {
    persistedConfig_->setLastFailedUploadTimestamp(current);
    // These two codes ask the client to slow down, so they set the backoff time on top of the
    // failure time.
    if (statusCode == 503 || statusCode == 429) persistedConfig_->setLastBackoffTimestamp(current);
    log->logWithLevel(7, 23043, "Network upload failed. Will retry later. Code, error",
                      MSRLogContext(ns::Value(statusCode)),
                    error ? MSRLogContext(*error) : MSRLogContext(ns::Value("(nil)")));
    // Has to come before the reset, because it reads the held IDs.
    incrementRetryCounter();
    uploadingBundleIDs_.reset();
    updateSchedule();
    // The retry waits for the upload timer, which a suspended app does
    // not run: a background task kept for it would only hold off the
    // suspension, and the app's end, until the system expires the task.
    terminateBackgroundTask();
    return;
  }
  log->logWithLevel(7, 23044, "Successful upload. Got network response. Code, size",
                    MSRLogContext(ns::Value(statusCode)), MSRLogContext(ns::Value(contentLength)));
  persistedConfig_->setLastSuccessfulUploadTimestamp(current);
  persistedConfig_->setLastFailedUploadTimestamp(0);
  persistedConfig_->setLastBackoffTimestamp(0);
  // Takes the larger value so that the persisted time never moves back when a batch holds older
  // events.
  persistedConfig_->setLastUploadedEventTimestampMillis(
      std::max(persistedConfig_->lastUploadedEventTimestampMillis(), lastEventEndTimestampMsec_));
  SKANRetryCount_ = 0;
  updateSchedule();
  // The bundles must be gone before the next uploadData queries the queue. If the delete fails,
  // the time since boot is stored and uploadData stops while it is positive; otherwise 0 lifts any
  // suspension.
  if (uploadingBundleIDs_ && !removeBundlesFromDatabaseWithIDs(*uploadingBundleIDs_)) {
    log->logWithLevel(1, 23045, "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                      ns::Value(3600));
    suspendedUploadTimestamp_ = MSRTimeSinceBoot();
  } else {
    suspendedUploadTimestamp_ = 0;
  }
  // Must happen before the uploadData calls below, or setUploadInProgressWithBundleIDs would
  // refuse the next batch and keep this one's IDs.
  uploadingBundleIDs_.reset();
  auto config = remoteConfigInstance();
  // Only one follow-up is chosen. Waiting data goes first, so a long queue drains batch by batch;
  // an expired configuration also goes through uploadData, whose empty-queue branch fetches a new
  // one; then comes a postponed PSM request, and last the plain schedule.
  if (network_ && network_->isNetworkConnected() && hasDataToUpload()) {
    uploadData();
  } else if (config && config->isExpired()) {
    uploadData();
  } else if (isPSMRequestPostponed_) {
    isPSMRequestPostponed_ = false;
    retrievePSMResponse();
  } else {
    updateSchedule();
    scheduleSKANCVFetchAfterDataUpload();
  }
}
