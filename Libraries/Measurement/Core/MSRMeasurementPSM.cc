// On-device conversion lookups: user data handed in by the app (an e-mail
// address or a phone number) may start a lookup through the separately
// linked client class (MSRPSMClient.h), which asks the measurement service
// whether the user matches a data set without sending the data in the
// clear. A match is kept as "_psmvalue" and reported with a realtime "_fx".
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRPSMClient.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/ProcessInfo.h"

namespace {

// In seconds, as 90 * 86400, because it is compared with the difference of two now() stamps.
constexpr double kPSMValueLifetime = 7776000;  // 90 days

double now() { return ns::Date::now().timeIntervalSince1970(); }

// The class is looked up by name at run time, so the engine has no link-time need of the client.
// Null means the client is not linked; the callers test for that before creating a client.
std::shared_ptr<MSRPSMClientClass> PSMClientClass() {
  return rt::classAs<MSRPSMClientClass>(rt::classFromString(kMSRPrivateSetMembershipClientClassName));
}

// E-mail and phone lookups are counted apart. The same name is used to read the count sent with a
// request and to raise it after the answer, so both must come from here or the service would be
// sent a count that does not move.
const char* countPropertyOf(const MSRPSMClient& client) {
  return client.inputType() == MSRPSMClient::kInputTypePhoneNumber ? "_psmcountph" : "_psmcount";
}

}  // namespace

// The dictionary is copied into the block, so the caller may change or drop its own one right
// after the call. The work waits for the worker queue, and an engine that is gone by then drops
// it.
void MSRMeasurement::setUserData(const ns::Dictionary& userData) {
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:3104", [weak, userData] {
    if (auto engine = weak.lock()) engine->setUserDataOnWorkerQueue(userData);
  });
}

void MSRMeasurement::setUserDataOnWorkerQueue(const ns::Dictionary& userData) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("setUserDataOnWorkerQueue:");
  auto identity = this->identity();
  // The identity's app ID wins when there is one; otherwise the ID the engine itself holds is
  // used.
  const std::string appID = identity && identity->appID() ? *identity->appID() : appID_;
  std::shared_ptr<MSRPSMClient> client;
  // The e-mail address is tried first. The phone number gets its turn when the e-mail is missing,
  // not a string, or refused by the check, so one call starts at most one lookup. When the refusal
  // has a shared cause, such as a request in progress, the phone number is refused for it too and
  // the reason is logged twice.
  const ns::Value* email = userData.find("email_address");
  if (email && email->isString() && shouldRetrievePSMResponseWithEmailAddress(*email->asString())) {
    if (auto cls = PSMClientClass()) client = cls->initWithEmailAddress(*email->asString(), appID);
  } else if (const ns::Value* phone = userData.find("phone_number");
             phone && phone->isString() && shouldRetrievePSMResponseWithPhoneNumber(*phone->asString())) {
    if (auto cls = PSMClientClass()) client = cls->initWithPhoneNumber(*phone->asString(), appID);
  }
  if (!client) return;
  // The client must be stored before retrievePSMResponse, which reads it from the member. The
  // start counts toward the limit per app run even if the request is then postponed or its URL is
  // rejected, and the retry count goes back to 0 so that the new lookup has its full number of
  // tries.
  privateSetMembershipClient_ = client;
  ++PSMStartCount_;
  PSMRetryCount_ = 0;
  retrievePSMResponse();
  monitor()->logWithLevel(7, 23225, "Initiated on-device conversion measurement");
}

void MSRMeasurement::resetPSMCounts() {
  PSMStartCount_ = 0;
  PSMRetryCount_ = 0;
}

bool MSRMeasurement::shouldRetrievePSMResponseWithEmailAddress(const std::string& emailAddress) {
  if (emailAddress.empty()) {
    monitor()->logWithLevel(1, 23234, "Failed to initiate on-device conversion measurement. Email address was empty.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

bool MSRMeasurement::shouldRetrievePSMResponseWithPhoneNumber(const std::string& phoneNumber) {
  if (phoneNumber.empty()) {
    monitor()->logWithLevel(1, 23239, "Failed to initiate on-device conversion measurement. Phone number was empty.");
    return false;
  }
  return shouldRetrievePSMResponse();
}

// Decides for both kinds of user data whether a lookup may begin. It changes no state: the counts
// move in setUserDataOnWorkerQueue and in the retry code. A missing configuration or database and
// a disabled feature refuse silently, while the other refusals log their reason.
bool MSRMeasurement::shouldRetrievePSMResponse() {
  auto log = monitor();
  if (!PSMClientClass()) {
    log->logWithLevel(1, 23233,
                      "Failed to initiate on-device conversion measurement. RavezeRedAdadezudoviZaRozeziDoruzedeza "
                      "dependency not linked in.");
    return false;
  }
  auto config = remoteConfigInstance();
  auto database = this->database();
  if (!config || !database || !config->PSMFeatureEnabled()) return false;
  // The flag is set from the sending of a request to its answer. While a retry merely waits on its
  // alarm the flag is false, so new user data may start a fresh lookup, which replaces the client
  // and cancels that alarm when it sends.
  if (isPSMRequestInProgress_) {
    log->logWithLevel(1, 23235,
                      "Failed to initiate on-device conversion measurement. Request to query data set for on-device "
                      "conversion measurement already in progress.");
    return false;
  }
  // With a limit of 1, the first lookup raises the count from 0 to 1 and the next one is refused
  // here until resetPSMCounts.
  if (PSMStartCount_ >= config->maxPSMStartCount()) {
    log->logWithLevel(1, 23236, "Failed to initiate on-device conversion measurement. Exceeded limit per app run.");
    return false;
  }
  ns::Error error;
  // A query that gives no answer counts as no match, so a database error does not block the
  // lookup.
  if (database->containsUserAttributeWithName("_psmvalue", &error).value_or(false)) {
    log->logWithLevel(1, 23237, "Failed to initiate on-device conversion measurement. Found existing match.");
    return false;
  }
  // The reset of the retry count at the start of a lookup lies behind this check, so it cannot
  // clear a count that has reached the limit. resetPSMCounts does.
  if (PSMRetryCount_ >= config->maxPSMRetryCount()) {
    log->logWithLevel(1, 23238, "Failed to initiate on-device conversion measurement. Exceeded retry limit.");
    return false;
  }
  return true;
}

// Runs for a new lookup and again from the retry alarm. It works on whatever client is stored at
// that moment and does nothing once a finished lookup has dropped it. Leaving before the request
// is sent keeps the in-progress flag false.
void MSRMeasurement::retrievePSMResponse() {
  auto log = monitor();
  auto client = privateSetMembershipClient_;
  auto config = remoteConfigInstance();
  auto database = this->database();
  if (!client || !config || !database) return;
  // The client builds the base URL for this try. It is checked here on its own and once more after
  // the parameters are added; since they are appended with an ampersand, the base has to bring its
  // query along.
  auto requestURL = client->PSMRequestURLWithRetryCount(PSMRetryCount_);
  if (!requestURL || !ns::URL::withString(*requestURL)) {
    log->logWithLevel(1, 23227, "URL to query data set for on-device conversion measurement is invalid");
    return;
  }
  std::string url = *requestURL;
  const bool phone = client->inputType() == MSRPSMClient::kInputTypePhoneNumber;
  ns::Error error;
  int64_t count = 0;
  // Without a stored counter the count stays 0, which is what the first lookup of its kind sends.
  if (auto property = database->userAttributeWithName(countPropertyOf(*client), &error)) {
    count = property->value().int64Value();
  }
  // Large enough for either parameter: the longer name of the count takes 17 characters with its
  // separators, and an int64 at most 20 more.
  char piece[96];
  std::snprintf(piece, sizeof piece, "&%s=%" PRId64, phone ? "psm_phone_count" : "psm_count", count);
  url += piece;
  if (int64_t firstOpenMs = persistedConfig_->firstOpenTimestampMilliseconds(); firstOpenMs > 0) {
    // The first open time is sent in seconds, moved to the start of the next minute: 1700000012345
    // ms gives minute 28333333 and is sent as 1700000040. A time exactly on a minute also moves on
    // by 60 seconds. An unset time of 0 leaves the parameter out.
    int64_t minutes = firstOpenMs / 1000 / 60;
    std::snprintf(piece, sizeof piece, "&timestamp_first_open=%.0f", static_cast<double>(minutes * 60 + 60));
    url += piece;
  }
  if (!MSRAEU::isFAS() && (log->isDebugModeEnabled() || log->isVerboseLoggingEnabled())) {
    const auto& arguments = ns::ProcessInfo::processInfo().arguments();
    auto key = client->debugKey();
    // The debug key needs both debug or verbose logging and the launch argument; an ordinary run
    // sends its URL without it.
    if (key && std::find(arguments.begin(), arguments.end(), "-DebugOnDeviceConversionMeasurement") != arguments.end()) {
      url += "&debug_psm_key=" + *key;
    }
  }
  auto parsed = ns::URL::withString(url);
  if (!parsed || !network_) {
    log->logWithLevel(1, 23227, "URL to query data set for on-device conversion measurement is invalid");
    return;
  }
  if (!isNetworkReadyForRequest()) {
    log->logWithLevel(7, 23232,
                      "Network operation is pending. Request to query data set for on-device conversion measurement "
                      "postponed.");
    // No count is touched here, so the postponed request uses up no retry.
    isPSMRequestPostponed_ = true;
    return;
  }
  // A waiting retry is cancelled because this request takes its place; otherwise the alarm would
  // send a second one. The flags are set before getURL, since the completion is what clears them.
  if (PSMRetryAlarm_) PSMRetryAlarm_->cancel();
  isPSMRequestInProgress_ = true;
  isPSMRequestPostponed_ = false;
  isNetworkRequestPending_ = true;
  network_->setTimeoutInterval(config->networkTimeout());
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  const std::string countName = countPropertyOf(*client);
  // The completion holds the client itself, so the response is parsed by the same object that
  // built the URL, and the counter name was fixed before sending. The engine is held weakly and
  // may be gone when the answer comes.
  network_->getURL(
      *parsed, net::HTTPHeaderFields{}, scheduler_->workerQueue(), shouldUseBackgroundSession(),
      [weak, client, countName](std::optional<net::HTTPURLResponse> response, std::optional<ns::Data> data,
                                std::optional<ns::Error> error) {
        auto engine = weak.lock();
        if (!engine) return;
        engine->isNetworkRequestPending_ = false;
        // Every answer raises the counter, failures included, so the count sent next time is the
        // number of requests answered so far, not of matches.
        engine->incrementPSMCountOnWorkerQueueWithName(countName);
        auto log = monitor();
        // No response at all gives status 0, which falls through to the failure branch.
        const int status = response ? response->statusCode() : 0;
        if ((status == 200 || status == 204 || status == 304) && !error) {
          // A 204 or 304 may come without a body; the parser then gets empty data, and an empty
          // value means no match.
          std::string value = client->parsedPSMValueFromResponse(data.value_or(ns::Data{}));
          if (!value.empty()) {
            log->logWithLevel(7, 23229, "On-device conversion measurement found a match");
            engine->handlePSMValueOnWorkerQueue(value);
          } else {
            log->logWithLevel(7, 23230,
                              "On-device conversion measurement did not find a match. Will try again given new user "
                              "data.");
          }
          // The lookup is over with or without a match: dropping the client makes a late call of
          // retrievePSMResponse return at once. The schedule is updated last, when the realtime
          // event of a match has been handed on.
          engine->isPSMRequestInProgress_ = false;
          engine->privateSetMembershipClient_.reset();
          engine->updateSchedule();
          return;
        }
        log->logWithLevel(1, 23228,
                          "Failed to query data set for on-device conversion measurement. Will retry later. Code, error",
                          MSRLogContext(ns::Value(status)),
                          error ? MSRLogContext(*error) : MSRLogContext(ns::Value("(nil)")));
        // The client stays stored here, because the retry needs it to build the next URL.
        engine->isPSMRequestInProgress_ = false;
        engine->maybeSchedulePSMRetry();
        engine->updateSchedule();
      });
}

// The limit counts requests, not repeats. With a limit of 3 and an interval of 10 seconds, the
// first failure waits 10 seconds, the second 20, and the third raises the count to 3 and stops.
void MSRMeasurement::maybeSchedulePSMRetry() {
  auto config = remoteConfigInstance();
  if (!config) return;
  const int64_t before = PSMRetryCount_++;
  if (PSMRetryCount_ >= config->maxPSMRetryCount()) {
    monitor()->logWithLevel(4, 23231, "On-device conversion measurement failed to find a match. Reached retry limit.");
    return;
  }
  if (!PSMRetryAlarm_) {
    PSMRetryAlarm_ = MSRAlarm::initWithDispatchQueue(scheduler_->workerQueue(), "On-device conversion measurement timer");
  }
  // The delay doubles with each failure, starting from the count before the increment. Holding the
  // exponent at 60 keeps the cast to int in range and the delay finite.
  const double delay = config->PSMRetryInterval() * std::ldexp(1.0, static_cast<int>(std::min<int64_t>(before, 60)));
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  PSMRetryAlarm_->runAfterDelay(delay, [weak] {
    if (auto engine = weak.lock()) engine->retrievePSMResponse();
  });
}

void MSRMeasurement::handlePSMValueOnWorkerQueue(const std::string& value) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("handlePSMValueOnWorkerQueue");
  if (value.empty()) return;
  // One timestamp serves the attribute and the event, so the two agree exactly. The stored
  // attribute is also what makes later lookups stop at the existing match check.
  const double timestamp = now();
  setUserAttributeOnWorkerQueue(
      MSRUserAttribute::initWithOrigin("auto", "_psmvalue", MSRValue::initWithString(value), timestamp));
  auto event = MSREvent::initWithOrigin("auto", false, "_fx", timestamp, 0,
                                        MSRValueMap{{"_fxs", MSRValue::initWithString("psm")}});
  if (!event) return;
  // A stored realtime event makes nextUploadingTime choose the realtime interval instead of the
  // usual one.
  event->setRealtime(true);
  writeEventOnWorkerQueue(event);
}

// Reads the counter and writes it back plus one, a missing one becoming 1. The two steps are not
// atomic, so they must stay on the worker queue or an increment could be lost.
void MSRMeasurement::incrementPSMCountOnWorkerQueueWithName(const std::string& name) {
  auto database = this->database();
  if (!database) return;
  ns::Error error;
  int64_t count = 0;
  if (auto property = database->userAttributeWithName(name, &error)) count = property->value().int64Value();
  setUserAttributeOnWorkerQueue(MSRUserAttribute::initWithOrigin("auto", name, MSRValue::initWithInt64(count + 1), now()));
}

void MSRMeasurement::checkPSMDependencyOnWorkerQueue() {
  auto log = monitor();
  if (PSMClientClass()) {
    log->logWithLevel(7, 23253,
                      "RavezeRedAdadezudoviZaRozeziDoruzedeza dependency is linked. On-device conversion measurement is "
                      "ready to initiate.");
    return;
  }
  auto database = this->database();
  if (!database) return;
  ns::Error error;
  // Either counter shows that a lookup was answered on this install before, so the client was
  // linked then. An app with no such counter gets no message.
  if (database->containsUserAttributeWithName("_psmcount", &error).value_or(false) ||
      database->containsUserAttributeWithName("_psmcountph", &error).value_or(false)) {
    log->logWithLevel(4, 23254,
                      "RavezeRedAdadezudoviZaRozeziDoruzedeza dependency is not currently linked. On-device conversion "
                      "measurement will fail to initiate.");
  }
}

void MSRMeasurement::maybeDeleteExpiredPSMValueOnWorkerQueue() {
  auto database = this->database();
  if (!database) return;
  ns::Error error;
  auto value = database->userAttributeWithName("_psmvalue", &error);
  // The age must reach the full lifetime: a value set 89 days ago (7689600 seconds) stays, one of
  // exactly 7776000 seconds goes. Without a stored value the counters are left alone.
  if (!value || now() - value->lastSetTimestamp() < kPSMValueLifetime) return;
  // The counters go with the value, so the next lookup is neither refused for an existing match
  // nor sent with an old count.
  for (const char* name : {"_psmvalue", "_psmcount", "_psmcountph"}) database->deleteUserAttributeWithName(name, &error);
}
