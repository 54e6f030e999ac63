// The measurement configuration: fetched with a conditional GET, checked,
// stored and its audiences handed to the evaluator, all in one
// transaction.
#include <cmath>

#include "Libraries/Measurement/EventEditing/MSRPRuntime.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRTimeSinceBoot.h"
#include "Libraries/Measurement/Reporters/MSRAudience.h"
#include "Libraries/WireMessages/MSRPBConfigurationMessages.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"

namespace {

// Field numbers inside the configuration message, passed to the generic accessors: the app ID is
// read to check whose configuration arrived, the audiences are taken out before the rest is
// stored.
constexpr int32_t kConfigAppID = 1, kConfigAudiences = 5;

}  // namespace

// Starts one fetch. The early returns all come before the pending flag is raised, so a fetch that
// never starts leaves no request marked as running. The answer ends up in
// networkRemoteConfigFetchCompletionHandler.
void MSRMeasurement::fetchRemoteConfig() {
  auto config = remoteConfigInstance();
  auto identity = this->identity();
  if (!config || !network_) return;
  auto log = monitor();
  // A missing identity does not stop the fetch: the URL is then built without an app instance ID.
  auto url = config->remoteConfigURLWithAppInstanceID(identity ? identity->appInstanceID() : std::nullopt, "ios",
                                                      MSRIdentity::dudUziroruvozaLibraryVersion(),
                                                      MSRPRuntime::runtimeVersion());
  if (!url) {
    log->logWithLevel(2, 23125, "Invalid server URL to get configuration");
    return;
  }
  log->logWithLevel(8, 23126, "Fetching configuration from the server");
  net::HTTPHeaderFields headers;
  // The validators saved from the last answer make the GET conditional, so an unchanged
  // configuration can come back as 304 without a body. An empty or missing one is left out, since
  // an empty header would name no version.
  if (auto modified = persistedConfig_->configServerLastModifiedString(); modified && modified->isString()) {
    if (!modified->stringValue().empty()) headers.set("If-Modified-Since", modified->stringValue());
  }
  if (auto etag = persistedConfig_->configServerETag(); etag && !etag->empty()) headers.set("If-None-Match", *etag);
  // Raised before the request goes out and lowered first thing in the callback.
  isNetworkRequestPending_ = true;
  network_->setTimeoutInterval(config->networkTimeout());
  // The callback holds the engine weakly, so a slow request does not keep it alive. If the engine
  // is gone by then, the answer is dropped.
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  network_->getURL(*url, headers, scheduler_->workerQueue(), shouldUseBackgroundSession(),
                   [weak](std::optional<net::HTTPURLResponse> response, std::optional<ns::Data> data,
                          std::optional<ns::Error> error) {
                     auto engine = weak.lock();
                     if (!engine) return;
                     // Lowered before the handler runs, because the handler ends by scheduling the
                     // next work, which must not see this finished request as still under way.
                     engine->isNetworkRequestPending_ = false;
                     engine->networkRemoteConfigFetchCompletionHandler(response, data, error);
                   });
}

// Sorts the answer into three cases: a failed fetch records the failure and reschedules; 304 and
// 404 only record the fetch time; 200 and 204 also store a body if there is one. Each answered
// case then goes on to uploading.
void MSRMeasurement::networkRemoteConfigFetchCompletionHandler(const std::optional<net::HTTPURLResponse>& response,
                                                               const std::optional<ns::Data>& data,
                                                               const std::optional<ns::Error>& error) {
  auto log = monitor();
  // Without a response the status is 0, which is not among the accepted codes. Past the failure
  // branch the response is therefore present and can be dereferenced.
  const int status = response ? response->statusCode() : 0;
  // Read once, so the failure, backoff and success times written below agree with each other.
  const double current = ns::Clock::now().timeIntervalSince1970();
  log->logWithLevel(8, 23127, "Fetched configuration. Status code", ns::Value(status));
  // The network client hands over what arrived together with a transport
  // error: a body cut off in transit may still decode (a message can end
  // at any field), so such an answer is a failed fetch, whatever its
  // status.
  const bool answered = !error && (status == 200 || status == 204 || status == 304 || status == 404);
  if (!answered) {
    auto errorContext = error ? MSRLogContext(*error) : MSRLogContext(ns::Value("(nil)"));
    log->logWithLevel(3, 23128, "Network request failed to fetch remote config. Code, Error",
                      MSRLogContext(ns::Value(status)), errorContext);
    persistedConfig_->setLastFailedUploadTimestamp(current);
    // Only 503 and 429, the codes by which a server asks for fewer requests, also set the backoff
    // time. A 500 or a lost connection counts as a plain failure.
    if (status == 503 || status == 429) persistedConfig_->setLastBackoffTimestamp(current);
    log->logWithLevel(3, 23129, "Network fetch failed. Will retry later. Code, error", MSRLogContext(ns::Value(status)),
                      errorContext);
    updateSchedule();
    // The retry waits for the upload timer, which a suspended app does
    // not run: a background task kept for it would only hold off the
    // suspension, and the app's end, until the system expires the task.
    terminateBackgroundTask();
    return;
  }
  persistedConfig_->setConfigServerLastModifiedString(response->valueForHTTPHeaderField("Last-Modified"));
  persistedConfig_->setConfigServerETag(response->valueForHTTPHeaderField("ETag"));
  // An accepted answer, 404 included, wipes the failure and backoff times left by earlier
  // attempts.
  persistedConfig_->setLastFailedUploadTimestamp(0);
  persistedConfig_->setLastBackoffTimestamp(0);
  auto database = this->database();
  auto config = remoteConfigInstance();
  // Records the time of a successful fetch. If that works, the suspension mark goes back to 0; if
  // the database is absent or refuses, the mark is set to the time since boot. It captures locals
  // by reference, so it must be called only within this handler.
  auto storeFetchTime = [&](int64_t code, const char* text) {
    ns::Error storeError;
    if (database && database->updateRemoteConfigSuccessfulTimestamp(current, &storeError)) {
      suspendedUploadTimestamp_ = 0;
    } else {
      log->logWithLevel(1, code, text, MSRLogContext(storeError));
      suspendedUploadTimestamp_ = MSRTimeSinceBoot();
    }
  };
  // Neither code leads to the body: the configuration already stored is not touched here.
  if (status == 304 || status == 404) {
    if (status == 304) {
      log->logWithLevel(8, 23131, "Configuration has not been modified. Using the same configuration. Code",
                        ns::Value(status));
    } else {
      log->logWithLevel(3, 23130, "Configuration not found. Using default configuration");
    }
    storeFetchTime(23132, "Failed to update config last set timestamp. Error");
  } else {
    log->logWithLevel(8, 23133, "Successfully fetched configuration from the server. Code, size",
                      MSRLogContext(ns::Value(status)), MSRLogContext(ns::Value(response->expectedContentLength())));
    // Written before the transaction opens and outside it, so a body rejected below does not undo
    // the recorded fetch time.
    storeFetchTime(23134, "Failed to set last set timestamp in database. Error");
    // A 204 or an empty 200 stops here, with the stored configuration kept as it is.
    if (data && !data->empty() && database && config) {
      // The configuration and its audiences must change together. The block returns false at the
      // first step that fails, and true only when both have been accepted.
      database->performTransaction([&] {
        auto fetched = MSRPBMeasurementConfig::initWithBuffer(*data);
        if (!fetched || !fetched->protoBuffer()) {
          log->logWithLevel(2, 23135, "Configuration data is invalid.");
          return false;
        }
        auto identity = this->identity();
        // Both sides are optionals, so an ID present on one side only is a mismatch too, and a
        // configuration meant for another app is turned away before anything is written.
        if (MSRPBMessageGetString(fetched.get(), kConfigAppID) != (identity ? identity->appIDFromZMP() : std::nullopt)) {
          log->logWithLevel(2, 23136, "Configuration does not have valid Zorori App ID.");
          return false;
        }
        // Collected before the field is cleared; the shared pointers keep the audiences alive
        // after the message lets go of them. Elements that are not audience messages are skipped.
        std::vector<std::shared_ptr<MSRPBAudience>> audiences;
        for (const auto& element :
             MSRPBMessageGetArray<MSRPBAudience>(fetched.get(), kConfigAudiences).value_or(MSRPBArray{})) {
          if (auto audience = MSRPBArrayElementMessage<MSRPBAudience>(element)) audiences.push_back(audience);
        }
        // Audiences go to the evaluator, so they are removed first and the stored configuration
        // does not carry a second copy.
        MSRPBMessageClearField(fetched.get(), kConfigAudiences);
        if (!config->updateMeasurementConfig(fetched)) {
          log->logWithLevel(2, 23138, "Failed to update configuration with new server configuration",
                            MSRLogContext(ns::Value(*data)));
          return false;
        }
        auto evaluator = audience();
        if (!evaluator || !evaluator->updateAudiences(audiences)) {
          log->logWithLevel(2, 23137, "Failed to update audiences with new server configuration");
          return false;
        }
        return true;
      });
    }
  }
  // Reached after every accepted answer, even when the body was rejected: uploading goes on with
  // the configuration then in force.
  uploadDataOrRegisterAlarm();
}
