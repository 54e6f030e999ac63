/*
 * Obtains an attribution token for the install, posts it to the attribution service and, when the
 * answer credits a search ad, logs a "_cmp" event. An alarm drives it: scheduling arms the alarm,
 * its firing spends one attempt and arms the next, and the answer comes back on the worker queue
 * to be recorded or left for a later attempt. The retry count, the last look-up time and the
 * recorded result live in the persisted config and decide whether another attempt is due.
 * Releasing the alarm is final for a reporter: later scheduling calls find none and return.
 */
#include "Libraries/Measurement/Reporters/MSRSearchAdReporter.h"

#include <cmath>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRAlarm.h"
#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Reporters/MSRAttributionTokenFile.h"
#include "Libraries/Measurement/Storage/MSREndpoints.h"
#include "Libraries/Measurement/Storage/MSRPersistedConfig.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kAlarmName = "Search Ad campaign report alarm";
// In seconds, one day, as it is compared with differences of timeIntervalSince1970().
constexpr double kAttemptInterval = 86400;
constexpr int64_t kMaxAttempts = 10;
constexpr double kRequestTimeout = 10;
// What the service answers for both IDs when it sends test data.
constexpr const char* kTestDataID = "1234567890";

double now() { return ns::Clock::now().timeIntervalSince1970(); }

bool isOS14_3OrLater() { return ns::ProcessInfo::processInfo().isOperatingSystemAtLeastVersion({14, 3, 0}); }

// Replaces only the path of the configured URL; if the components yield no URL, the configured one
// is used unchanged.
ns::URL attributionRequestURL() {
  ns::URLComponents components = ns::URLComponents::withURL(MSREndpoints::attributionURL());
  components.setPath("/api/v1/");
  auto url = components.url();
  return url ? *url : MSREndpoints::attributionURL();
}

// A key's value as a string: a number's description, "" when absent or
// of another kind.
std::string stringOf(const ns::Dictionary& answer, const char* key) {
  const ns::Value* value = answer.find(key);
  return value ? value->stringValue() : "";
}

}  // namespace

std::shared_ptr<MSRSearchAdReporter> MSRSearchAdReporter::initWithWorkerQueue(
    std::shared_ptr<dispatch::Queue> workerQueue, std::shared_ptr<MSRPersistedConfig> persistedConfig) {
  auto log = MSRMeasurement::monitor();
  if (!workerQueue) {
    log->logWithLevel(2, 32000, "Cannot init Search Ad reporter. Queue must be provided");
    return nullptr;
  }
  if (!persistedConfig) {
    log->logWithLevel(2, 32001, "Cannot init Search Ad reporter. Persisted config must be provided");
    return nullptr;
  }
  // A count of 9 still gets a reporter, 10 does not: the same limit scheduleSearchAdReport()
  // applies with >=.
  if (persistedConfig->searchAdRetryCount() > kMaxAttempts - 1) return nullptr;
  // Presence is tested, not truth: a stored false ("not attributed") ends reporting just as a
  // stored true does.
  if (persistedConfig->searchAdCampaignValue()) {
    log->logWithLevel(7, 32002,
                      "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
    return nullptr;
  }
  // The callbacks rely on weak_from_this(), so the reporter must be owned by a shared_ptr before
  // start() is called.
  return std::shared_ptr<MSRSearchAdReporter>(
      new MSRSearchAdReporter(std::move(workerQueue), std::move(persistedConfig)));
}

// The alarm is built from the member workerQueue_, since the parameter has been moved from by
// then; this needs workerQueue_ declared before alarm_ in the class.
MSRSearchAdReporter::MSRSearchAdReporter(std::shared_ptr<dispatch::Queue> workerQueue,
                                         std::shared_ptr<MSRPersistedConfig> persistedConfig)
    : workerQueue_(std::move(workerQueue)),
      persistedConfig_(std::move(persistedConfig)),
      alarm_(MSRAlarm::initWithDispatchQueue(workerQueue_, kAlarmName)) {}

MSRSearchAdReporter::~MSRSearchAdReporter() { cancelScheduling(); }

// Doubles as the availability test: null means no attempt can be made. The lookup by name comes
// first, MSRDeviceAttributionClass() is the fallback.
std::shared_ptr<rt::Class> MSRSearchAdReporter::adClientInstance() {
  if (!isOS14_3OrLater()) return nullptr;
  auto cls = rt::classFromString(kMSRAdAttributionClassName);
  return cls ? cls : MSRDeviceAttributionClass();
}

// Returns its own reference taken under the lock, so the caller's alarm stays alive even if
// cancelScheduling() releases the member meanwhile.
std::shared_ptr<MSRAlarm> MSRSearchAdReporter::searchAdReporterAlarm() const {
  std::lock_guard lock(alarmMutex_);
  return alarm_;
}

void MSRSearchAdReporter::start() {
  auto log = MSRMeasurement::monitor();
  if (!adClientInstance()) {
    log->logWithLevel(7, 32014, "AdServices framework is not linked. Search Ad Attribution Reporter is disabled.");
    return;
  }
  if (MSRAEU::isNOD()) {
    log->logWithLevel(7, 32019, "Search Ad Attribution Reporter is disabled on the simulator");
    return;
  }
  scheduleSearchAdReport();
}

// The one gate for every attempt, first or repeated, so callers need not check anything
// themselves. It can be called repeatedly: an armed timer is left as it is.
void MSRSearchAdReporter::scheduleSearchAdReport() {
  auto log = MSRMeasurement::monitor();
  auto alarm = searchAdReporterAlarm();
  if (!alarm) {
    log->logWithLevel(5, 32013, "Search Ad Campaign attribution alarm is already canceled");
    return;
  }
  if (!isSearchAdReporterEnabled()) {
    // Stops the timer but keeps the alarm object, so a later call can arm it once reporting is
    // enabled. The finished cases below release it through cancelScheduling() instead.
    alarm->cancel();
    return;
  }
  if (persistedConfig_->searchAdCampaignValue()) {
    log->logWithLevel(7, 32004, "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
    cancelScheduling();
    return;
  }
  if (alarm->hasActiveTimer()) {
    log->logWithLevel(5, 32005, "Search Ad Campaign attribution alarm is already scheduled");
    return;
  }
  if (persistedConfig_->searchAdRetryCount() >= kMaxAttempts) {
    log->logWithLevel(5, 32007,
                      "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
    cancelScheduling();
    return;
  }
  log->logWithLevel(7, 32006, "Scheduling Search Ad Report timer");
  // What remains of the day since the last look-up: 3600 s ago gives 86400 - 3600 = 82800. With
  // fabs a clock set back does not lengthen the wait: a look-up 3600 s in the future also gives
  // 82800, not 90000. After more than a day the result is negative, for example -13600 for 100000
  // s.
  const double delay = kAttemptInterval - std::fabs(now() - persistedConfig_->lastSearchAdLookUpTimestamp());
  // The reporter owns the alarm, so a strong capture in its block could keep both alive in a
  // cycle.
  std::weak_ptr<MSRSearchAdReporter> weak = weak_from_this();
  alarm->runAfterDelay(delay, [weak] {
    auto reporter = weak.lock();
    if (!reporter) return;
    // Switched off since it was armed: no attempt, and the alarm stays
    // unarmed, as scheduling leaves it for a disabled reporter.
    if (!reporter->isSearchAdReporterEnabled()) {
      reporter->scheduleSearchAdReport();
      return;
    }
    reporter->maybeLogIAdCampaignEvent();
  });
}

void MSRSearchAdReporter::maybeLogIAdCampaignEvent() {
  if (!adClientInstance()) return;
  // Must precede scheduling, which derives the delay from this timestamp; with the old value the
  // next attempt would not be a full day away.
  persistedConfig_->setLastSearchAdLookUpTimestamp(now());
  fetchAttributionDetails();
  // Does not wait for the answer. After the tenth attempt this releases the alarm, yet that
  // attempt's answer can still be recorded, as handling it does not need the alarm.
  scheduleSearchAdReport();
}

void MSRSearchAdReporter::fetchAttributionDetails() {
  // Counted before anything can fail, so a missing class, a token error or an empty token uses up
  // an attempt too.
  persistedConfig_->setSearchAdRetryCount(persistedConfig_->searchAdRetryCount() + 1);
  auto cls = adClientInstance();
  if (!cls) return;
  // The function type must match the real signature of the class method: the class itself as
  // receiver, then the error to fill in.
  auto tokenWithError = rt::functionOf<std::optional<std::string>(const rt::Class&, ns::Error*)>(
      rt::methodImplementation(*cls, kMSRAdAttributionTokenSelector, rt::MethodKind::Class));
  if (!tokenWithError) return;
  ns::Error error;
  std::optional<std::string> token = tokenWithError(*cls, &error);
  if (!token) {
    MSRMeasurement::monitor()->logWithLevel(1, 32018, "Cannot send request for Search Ad campaign attribution. Error",
                                            MSRLogContext(error));
    return;
  }
  if (!token->empty()) requestAttributionPayloadWithToken(*token);
}

namespace {

// The attribution answer is a short JSON object; a redirect that would drop
// the token is an error, not an answer of another server.
const std::shared_ptr<net::URLSession>& attributionSession() {
  // Created once, on first use, and deliberately not deleted, so no static destructor tears it
  // down at exit.
  static auto* session = new std::shared_ptr<net::URLSession>([] {
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.setRefusesRedirectsThatDropTheBody(true);
    configuration.setMaximumBodyLength(64 * 1024);
    return net::URLSession::create(std::move(configuration));
  }());
  return *session;
}

}  // namespace

void MSRSearchAdReporter::requestAttributionPayloadWithToken(const std::string& token) {
  if (token.empty()) return;
  net::URLRequest request(attributionRequestURL(), net::URLRequestCachePolicy::UseProtocolCachePolicy, kRequestTimeout);
  request.setHTTPMethod("POST");
  request.setValue("no-cache", "cache-control");
  request.setValue("text/plain", "Content-Type");
  request.setHTTPBody(ns::Data(token.begin(), token.end()));
  std::weak_ptr<MSRSearchAdReporter> weak = weak_from_this();
  // Held weakly, so a pending request does not keep the queue alive; if the queue is gone, the
  // answer is dropped.
  std::weak_ptr<dispatch::Queue> queue = workerQueue_;
  auto task = attributionSession()->dataTask(
      request, [weak, queue](std::optional<ns::Data> data, std::optional<net::HTTPURLResponse> response,
                             std::optional<ns::Error> error) {
        // The session answers on its own queue, while the alarm and the
        // persisted values belong to the worker queue: the answer is
        // handled there, never here.
        auto worker = queue.lock();
        if (!worker) return;
        worker->async([weak, data = std::move(data), response = std::move(response), error = std::move(error)] {
          // The reporter is locked only here, so if this is the last reference, its destructor
          // runs on the worker queue and not on the session's.
          if (auto reporter = weak.lock()) reporter->handleAttributionResponse(data, response, error);
        });
      });
  task->resume();
}

// Sorts answers into two outcomes: an unusable one goes back to scheduleSearchAdReport(), a usable
// one is recorded and ends scheduling.
void MSRSearchAdReporter::handleAttributionResponse(const std::optional<ns::Data>& data,
                                                    const std::optional<net::HTTPURLResponse>& response,
                                                    const std::optional<ns::Error>& error) {
  auto log = MSRMeasurement::monitor();
  std::optional<ns::Error> failure = error;
  // An error page is no answer about the install: it must not be recorded
  // as "not attributed".
  if (!failure && response && (response->statusCode() < 200 || response->statusCode() > 299)) {
    failure = msr_errorWithCode(2, "Unexpected HTTP status " + std::to_string(response->statusCode()));
  }
  if (failure) {
    log->logWithLevel(1, 32015, "Cannot send request for Search Ad campaign attribution. Error",
                      MSRLogContext(*failure));
    scheduleSearchAdReport();
    return;
  }
  ns::Error parseError;
  // A missing body is parsed as empty data, so it goes through the same checks as a received one.
  std::optional<ns::Value> json = ns::jsonObjectFromData(data.value_or(ns::Data{}), &parseError);
  if (json && !json->isDictionary()) {
    // Valid JSON, but not the object the answer is: as unreadable.
    parseError = ns::Error(ns::kCocoaErrorDomain, ns::kJsonReadCorruptError,
                           {{"NSDebugDescription", "The answer is not a JSON object."}});
    json.reset();
  }
  if (!json) {
    log->logWithLevel(1, 32017, "Search Ad Reporter failed to parse JSON data. Error", MSRLogContext(parseError));
    scheduleSearchAdReport();
    return;
  }
  const ns::Dictionary& answer = *json->asDictionary();
  // Without this check an empty object would read as attribution false and be stored as a final
  // result.
  if (answer.empty()) {
    scheduleSearchAdReport();
    return;
  }
  // Both IDs must match; a single match is treated as a real answer.
  if (stringOf(answer, "adId") == kTestDataID && stringOf(answer, "campaignId") == kTestDataID) {
    log->logWithLevel(7, 32016, "Search Ad Reporter returned test data. Will retry next time.");
    scheduleSearchAdReport();
    return;
  }
  const ns::Value* attribution = answer.find("attribution");
  // An absent "attribution" counts as false, which is recorded and ends reporting like an explicit
  // false.
  logCampaignEventWithSearchAdCampaign(attribution && attribution->boolValue(), stringOf(answer, "campaignId"),
                                       stringOf(answer, "keywordId"));
  cancelScheduling();
}

void MSRSearchAdReporter::logCampaignEventWithSearchAdCampaign(bool isSearchAdCampaign, const std::string& campaign,
                                                               const std::string& term) {
  auto log = MSRMeasurement::monitor();
  {
    // Makes the check and the store one step, so of two answers only the first is recorded and
    // logged.
    std::lock_guard lock(answerMutex_);
    if (persistedConfig_->searchAdCampaignValue()) {
      log->logWithLevel(5, 32008, "Search Ad Campaign is already tracked");
      return;
    }
    // Stored before the event is logged, so a repeated answer cannot log it twice.
    persistedConfig_->setSearchAdCampaignValue(ns::Value(isSearchAdCampaign));
  }
  if (!isSearchAdCampaign) return;
  ns::Dictionary parameters{{"source", "Apple"}, {"medium", "search"}};
  if (!campaign.empty()) parameters.set("campaign", campaign);
  if (!term.empty()) parameters.set("term", term);
  const int64_t firstOpen = persistedConfig_->firstOpenTimestampMilliseconds();
  // The click is placed one millisecond before the first open: 1700000000000 gives 1699999999999.
  // Values below 2 would give zero or less, so the event then goes out without the parameter.
  if (firstOpen < 2) {
    log->logWithLevel(5, 32009, "Search Ad Campaign does not have click_timestamp.");
  } else {
    parameters.set("click_timestamp", ns::Value(firstOpen - 1));
  }
  MSRAnalytics::logInternalEventWithOrigin("auto", "_cmp", parameters);
}

// Takes the alarm out under the lock but cancels it outside, so no alarm code runs while
// alarmMutex_ is held. A second call finds nothing and does nothing.
void MSRSearchAdReporter::cancelScheduling() {
  std::shared_ptr<MSRAlarm> alarm;
  {
    std::lock_guard lock(alarmMutex_);
    alarm = std::move(alarm_);
    alarm_.reset();
  }
  if (alarm) alarm->cancel();
}

// The bool exists so that its initializer performs the registration; each entry pairs a member's
// name with its pointer, so renaming a member means changing both.
const bool MSRSearchAdReporter::runtimeClass_ = rt::registerClassMembers<MSRSearchAdReporter>(
    {rt::objectMember("workerQueue_", &MSRSearchAdReporter::workerQueue_),
     rt::objectMember("persistedConfig_", &MSRSearchAdReporter::persistedConfig_),
     rt::objectMember("alarm_", &MSRSearchAdReporter::alarm_)});
