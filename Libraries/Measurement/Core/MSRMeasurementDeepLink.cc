// Links that open the app: the campaign parameters of a URL's query become
// a campaign event ("_cmp", or "_cmpx"), a launch URL is kept for first
// open, and at the first launch the ad-services endpoint may answer with a
// deferred deep link (one the user clicked before installing), which the
// app delegate is handed as if the app had been opened with it.
#include <cmath>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRClearStoredDeepLink.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNSStringAdditions.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/Measurement/Storage/MSREndpoints.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/UIKit/Application.h"

namespace {

// The stored link and the time it was stored, in seconds since 1970. They are written as a pair,
// and the expiry check needs both.
constexpr const char* kDeepLinkKey = "/zorori/measurement/deep_link";
constexpr const char* kDeepLinkTimestampKey = "/zorori/measurement/deep_link_timestamp_seconds";
// Appended to the ad-services base URL, whose trailing slashes are stripped first because this
// path begins with one.
constexpr const char* kDeepLinkPath = "/adservice/conversion/app/deeplink";

double now() { return ns::Date::now().timeIntervalSince1970(); }

// URL query key to event parameter.
constexpr std::pair<const char*, const char*> kCampaignParameters[] = {
    {"aclid", "aclid"},
    {"anid", "anid"},
    {"utm_campaign", "campaign"},
    {"cis", "_cis"},
    {"utm_content", "content"},
    {"cp1", "cp1"},
    {"dclid", "dclid"},
    {"gclid", "gclid"},
    {"gbraid", "gbraid"},
    {"utm_medium", "medium"},
    {"utm_source", "source"},
    {"srsltid", "srsltid"},
    {"utm_term", "term"},
    {"utm_id", "campaign_id"},
    {"utm_creative_format", "creative_format"},
    {"utm_marketing_tactic", "marketing_tactic"},
    {"utm_source_platform", "source_platform"},
    {"sfmc_id", "sfmc_id"},
};

// Any of these, non-empty, makes a query a campaign.
constexpr const char* kCampaignKeys[] = {"utm_campaign", "gclid",  "utm_medium", "utm_source", "gbraid",
                                         "utm_id",       "dclid", "srsltid",    "sfmc_id"};

// Parameters removed from a campaign when click IDs are not allowed. gbraid is not among them and
// stays in the event.
constexpr const char* kClickIdentifiers[] = {"gclid", "dclid", "srsltid"};

// Accepts null, so the result of a dictionary lookup can be passed straight in.
bool nonEmptyString(const ns::Value* value) { return value && value->isString() && !value->asString()->empty(); }

// Gives a string as it is, without the decoration a description might add; other kinds of value
// are turned into text by their description.
std::string textOf(const ns::Value& value) {
  if (value.isString()) return *value.asString();
  return value.description();
}

}  // namespace

// Yields a link only for a web-browsing activity that has a page URL. Each other case logs its
// reason and yields nothing, which lets the caller fall back to the plain launch URL.
std::optional<std::string> MSRMeasurement::deepLinkFromUserActivity(const ui::UserActivity* activity) {
  auto log = monitor();
  if (!activity) {
    log->logWithLevel(7, 23003, "User Activity is empty. User Activity");
    return std::nullopt;
  }
  // Systems before 9 have no universal links: what an activity carries
  // there is no link that opened the app.
  if (!ns::ProcessInfo::processInfo().isOperatingSystemAtLeastVersion({9, 0, 0})) {
    log->logWithLevel(3, 23004, "Deep Link is only supported on iOS 9 and above");
    return std::nullopt;
  }
  if (activity->activityType == ui::kUserActivityTypeBrowsingWeb && !activity->webpageURL.empty()) {
    return activity->webpageURL;
  }
  log->logWithLevel(3, 23006, "User Activity does not have Deep Link. User Activity",
                    MSRLogContext(activity->activityType));
  return std::nullopt;
}

// Keeps the URL the app was launched with, so that it can be reported later. A link from a user
// activity is tried first, then the launch URL option. A launch without either returns before
// writing, so a link stored earlier stays.
void MSRMeasurement::handleStoredURLAfterAppLaunchWithNotification(const ns::Notification& notification) {
  const ns::Dictionary& options = notification.userInfo();
  std::optional<std::string> url;
  if (const ns::Value* activities = options.find(ui::kLaunchOptionsUserActivityDictionaryKey)) {
    // The activity sits one level down, in a dictionary inside the launch options, and each level
    // may be missing or of another type.
    if (const ns::Dictionary* dictionary = activities->asDictionary()) {
      if (const ns::Value* value = dictionary->find(ui::kLaunchOptionsUserActivityKey)) {
        auto activity = ui::userActivityFromLaunchOptionsValue(*value);
        url = deepLinkFromUserActivity(activity ? &*activity : nullptr);
      }
    }
  }
  if (!url || url->empty()) {
    const ns::Value* launchURL = options.find(ui::kLaunchOptionsURLKey);
    if (nonEmptyString(launchURL)) url = *launchURL->asString();
  }
  if (!url || url->empty()) return;
  auto defaults = MSRUserDefaults::standardUserDefaults();
  // Both values are replaced together, so the age is measured from this launch and not from that
  // of an older link.
  defaults->setObject(ns::Value(*url), kDeepLinkKey);
  defaults->setObject(ns::Value(now()), kDeepLinkTimestampKey);
}

// Entry point for callers outside the worker queue. The queue is recognised by its label, and a
// call made on it is refused with a log line, not handled.
void MSRMeasurement::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) {
  if (dispatch::Queue::currentLabel() == scheduler_->workerQueue()->label()) {
    monitor()->logWithLevel(2, 23163, "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
    return;
  }
  handleOpenURL(url, std::nullopt, eventTimestampInSeconds);
}

void MSRMeasurement::handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                   double eventTimestampInSeconds) {
  if (url.empty()) return;
  handleDeepLink(url, clickTimestampInMs, eventTimestampInSeconds);
}

// Moves the work to the worker queue, where handleOpenURLOnWorkerQueue must run. The URL and times
// are copied into the block, the engine is held weakly, and the extras are empty because the link
// came from outside.
void MSRMeasurement::handleDeepLink(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                    double eventTimestampInSeconds) {
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:437", [weak, url, clickTimestampInMs,
                                                                   eventTimestampInSeconds] {
    if (auto engine = weak.lock()) {
      engine->handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds, ns::Dictionary{});
    }
  });
}

// Expects the raw query names, before they are renamed. For example, utm_source=mail is a
// campaign, while utm_term=shoes alone, or gclid= with no value, is not.
bool MSRMeasurement::isValidCampaignURLParamDictionary(const ns::Dictionary& parameters) {
  for (const char* key : kCampaignKeys) {
    if (nonEmptyString(parameters.find(key))) return true;
  }
  return false;
}

// Before iOS 14 click IDs are allowed outright. From 14 on there must be a non-empty advertising
// identifier or a consent status of 3; without an identity the answer is no.
bool MSRMeasurement::shouldAllowClickID() {
  if (!ns::ProcessInfo::processInfo().isOperatingSystemAtLeastVersion({14, 0, 0})) return true;
  auto identity = this->identity();
  if (!identity) return false;
  if (auto idfa = identity->resettableDeviceID(); idfa && !idfa->empty()) return true;
  return identity->appleConsentStatus() == 3;
}

// Turns a link into a campaign event: merge extras and query, check that it is a campaign, rename
// the known keys, filter click IDs, fix the time, then hand the event on. The order matters,
// because the check reads query names while the later steps read parameter names.
void MSRMeasurement::handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                                double eventTimestampInSeconds,
                                                const ns::Dictionary& extraParameters) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName(
      "handleOpenURLOnWorkerQueue:clickTimestampInMs:eventTimestampInSeconds:extraParameters:");
  auto log = monitor();
  ns::Dictionary query;
  MSRValueMap numbers;
  // Extras are split by type: strings join the query and go through the same check and renaming,
  // numbers are kept aside and added near the end under their own names. Other types are ignored.
  for (const auto& [name, value] : extraParameters) {
    if (value.isString()) {
      query[name] = value;
    } else if (value.isNumber()) {
      if (auto converted = MSRValue::valueFromObject(value)) numbers.insert_or_assign(name, *converted);
    }
  }
  if (auto parsed = ns::URL::withString(url); parsed && parsed->query()) {
    // Runs after the extras, so the URL wins on a shared name: an extra cis of ddp gives way to
    // cis=x in the link.
    for (const auto& [name, value] : msr_dictionaryWithHttpArgumentsString(*parsed->query())) query[name] = value;
  }
  // A URL that does not parse, or has no query, can still pass on string extras alone. Numeric
  // extras do not count here.
  if (query.empty()) {
    log->logWithLevel(7, 23000, "Deep Link Web URL query is empty");
    return;
  }
  // The extra cis=ddp by itself does not make a campaign; a deferred link also needs one of the
  // campaign keys, from its query or from an extra such as gclid.
  if (!isValidCampaignURLParamDictionary(query)) {
    log->logWithLevel(3, 23001, "Deep Link does not contain valid required params. URL params",
                      MSRLogContext(ns::Value(query)));
    return;
  }

  MSRValueMap parameters;
  // Only names in the table get through, under their event names: utm_source=news&cis=ddp&foo=1
  // becomes source=news and _cis=ddp, and foo is dropped. Empty values are left out.
  for (const auto& [key, parameter] : kCampaignParameters) {
    const ns::Value* value = query.find(key);
    if (!value) continue;
    std::string text = textOf(*value);
    if (text.empty()) continue;
    parameters.insert_or_assign(parameter, MSRValue::initWithString(text));
  }
  // Erasing by query name works because these three identifiers are called the same on both sides
  // of the table. A link whose only campaign key was gclid has already passed the check, so it
  // still yields an event, just without the identifier.
  if (!shouldAllowClickID()) {
    for (const char* key : kClickIdentifiers) parameters.erase(key);
  }
  // Numbers replace a text parameter of the same name and keep their numeric type, which the _cc
  // test below relies on.
  for (const auto& [name, value] : numbers) parameters.insert_or_assign(name, value);
  if (clickTimestampInMs) parameters.insert_or_assign("click_timestamp", MSRValue::initWithInt64(*clickTimestampInMs));

  const double firstOpen = static_cast<double>(persistedConfig_->firstOpenTimestampMilliseconds()) / 1000.0;
  // The event is never dated before the first open. With a first open of 1700000000500 ms, that is
  // 1700000000.5 s, a link opened at 1700000000.2 is moved to 1700000000.5.
  const double eventTime = std::max(firstOpen, eventTimestampInSeconds);

  // Besides being an event parameter, gbraid is saved as a user property with the same time as the
  // event, and before the event is handled.
  if (auto gbraid = parameters.find("gbraid"); gbraid != parameters.end()) {
    if (auto text = gbraid->second.stringValue(); text && !text->empty()) {
      setUserPropertyInDatabaseOnWorkerQueue(
          MSRUserAttribute::initWithOrigin("auto", "_gbraid", MSRValue::initWithString(*text), eventTime));
    }
  }

  // _cc is not in the campaign table, so it can come only from a numeric extra; _cc=1 in the URL
  // has no effect. Just the integer 1 selects _cmpx; any other value, or none, gives _cmp.
  auto cc = parameters.find("_cc");
  const bool extended = cc != parameters.end() && cc->second.isInt64() && cc->second.int64Value() == 1;
  auto event = MSREvent::initWithOrigin("auto", false, extended ? "_cmpx" : "_cmp", eventTime, 0, parameters);
  if (!event) return;
  // Handling the engine's own event tells the listeners of it: once, not
  // a second time here.
  handleInternalEventOnWorkerQueue(event);
}

// A link kept from launch takes precedence: the server is asked for a deferred one only if nothing
// is stored.
void MSRMeasurement::reportStoredCampaignOrRequestDeferredDeepLinkOnWorkerQueue() {
  auto stored = MSRUserDefaults::standardUserDefaults()->objectForKey(kDeepLinkKey);
  if (stored) {
    reportStoredCampaignEventOnWorkerQueue(std::nullopt);
  } else if (shouldAllowRequestDeferredDeepLink()) {
    requestDeferredDeepLink();
  }
}

// Removes a stored link that is too old to credit. A link without a numeric timestamp has no known
// age and is left alone.
void MSRMeasurement::dropExpiredStoredDeepLink() {
  auto defaults = MSRUserDefaults::standardUserDefaults();
  auto timestamp = defaults->objectForKey(kDeepLinkTimestampKey);
  if (!defaults->objectForKey(kDeepLinkKey) || !timestamp || !timestamp->isNumber()) return;
  auto config = remoteConfig();
  // The absolute difference also catches a clock that was set back. With a lifetime of 3600 and a
  // link stored at 10000, it goes at 13601 and likewise at 6399, but stays at 13600.
  if (std::fabs(now() - timestamp->doubleValue()) > config->attributionCacheTTLInterval()) {
    MSRClearStoredDeepLink(*defaults);
  }
}

// Passes only if every condition holds: the feature is on in the remote configuration, the app
// opts in through its Info.plist, retrieval is not complete, retries remain, ad storage is not
// denied, and ad tracking is known to be unrestricted. It is not a pure query, since reaching the
// retry limit changes stored state.
bool MSRMeasurement::shouldAllowRequestDeferredDeepLink() {
  auto log = monitor();
  auto config = remoteConfigInstance();
  if (!config || !config->isDeferredDeepLinkEnabled()) {
    log->logWithLevel(5, 23193, "Deferred Deep Link feature disabled");
    return false;
  }
  auto bundle = ns::Bundle::mainBundle();
  const ns::Value* enabled =
      bundle ? bundle->objectForInfoDictionaryKey("ZORORI_ANALYTICS_DEFERRED_DEEP_LINK_ENABLED") : nullptr;
  // The app must opt in with a true number or boolean; a missing key, or a string such as YES,
  // counts as no.
  if (!enabled || !enabled->isNumber() || !enabled->boolValue()) return false;
  if (persistedConfig_->deferredDeepLinkRetrievalComplete()) {
    log->logWithLevel(7, 23194, "Already retrieved Deferred Deep Link. Skipping");
    return false;
  }
  // Failed requests raise the count. With a limit of 3, counts 0, 1 and 2 may ask; at 3 retrieval
  // is marked complete, and later launches stop at the check above.
  if (persistedConfig_->deferredDeepLinkRetryCount() >= config->maxDeferredDeepLinkRetryCount()) {
    log->logWithLevel(3, 23195, "Failed to retrieve Deferred Deep Link. Reached retry limit");
    persistedConfig_->setDeferredDeepLinkRetrievalComplete(ns::Value(1));
    return false;
  }
  if (MSRConsentSettingsUtil::isAdStorageDenied()) {
    log->logWithLevel(3, 23252, "IDFA unavailable to retrieve Deferred Deep Link due to denied ad storage consent. Skipping");
    return false;
  }
  auto identity = this->identity();
  // An unknown tracking state is treated like a restricted one. This also guarantees that an
  // identity existed when the request was allowed.
  if (!identity || !identity->hasLimitedAdTracking() || identity->limitedAdTracking()) {
    log->logWithLevel(3, 23196, "IDFA unavailable to retrieve Deferred Deep Link. Skipping");
    return false;
  }
  log->logWithLevel(7, 23197, "Deferred Deep Link feature enabled");
  return true;
}

// Asks the ad-services endpoint whether a link was clicked before installation. Call it only after
// shouldAllowRequestDeferredDeepLink agrees, as nothing here repeats those conditions.
void MSRMeasurement::requestDeferredDeepLink() {
  auto log = monitor();
  auto identity = this->identity();
  auto bundle = ns::Bundle::mainBundle();
  std::string path = MSREndpoints::adServicesURL().absoluteString();
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Missing identity or bundle values are sent as empty strings, so the parameters stay in place.
  // The retry number is the count of failures so far, 0 on the first attempt.
  std::string query = "sdk_version=" + std::to_string(MSRIdentity::dudUziroruvozaLibraryVersion()) +
                      "&rdid=" + (identity ? identity->resettableDeviceID().value_or("") : std::string()) +
                      "&id_type=idfa&bundleid=" + (bundle ? bundle->bundleIdentifier().value_or("") : std::string()) +
                      "&retry=" + std::to_string(persistedConfig_->deferredDeepLinkRetryCount());
  const auto& arguments = ns::ProcessInfo::processInfo().arguments();
  // A launch argument asks for a test link, and is honoured only where isFAS is false.
  if (std::find(arguments.begin(), arguments.end(), "-DebugDeferredDeepLink") != arguments.end() &&
      !MSRAEU::isFAS()) {
    query += "&ddl_test=1";
  }
  auto url = ns::URL::withString(path + kDeepLinkPath + "?" + query);
  // Leaves before the pending flag is raised and without adding to the retry count, since no
  // request was sent.
  if (!url || !url->host() || !network_) {
    log->logWithLevel(3, 23198, "URL to retrieve Deferred Deep Link is invalid");
    return;
  }
  isNetworkRequestPending_ = true;
  if (auto config = remoteConfigInstance()) network_->setTimeoutInterval(config->networkTimeout());
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  network_->getURL(*url, net::HTTPHeaderFields{}, scheduler_->workerQueue(), shouldUseBackgroundSession(),
                   [weak](std::optional<net::HTTPURLResponse> response, std::optional<ns::Data> data,
                          std::optional<ns::Error> error) {
                     auto engine = weak.lock();
                     if (!engine) return;
                     engine->isNetworkRequestPending_ = false;
                     const int status = response ? response->statusCode() : 0;
                     auto log = monitor();
                     // A transport error makes the attempt a failure even with a good status,
                     // because the body may be incomplete.
                     if ((status == 200 || status == 204 || status == 304) && !error) {
                       engine->persistedConfig_->setDeferredDeepLinkRetrievalComplete(ns::Value(0));
                       // A missing body is read as an empty one, so 204 and 304 without data end
                       // as "no link", not as a failure.
                       auto info = deepLinkInfoFromResponseData(data.value_or(ns::Data{}));
                       if (info && !info->empty()) {
                         log->logWithLevel(7, 23200, "Successfully retrieved Deferred Deep Link");
                         engine->handleDeferredDeepLinkInfo(*info);
                       } else {
                         // With no link to deliver there is no follow-up work from here, so the
                         // schedule is brought up to date at once.
                         engine->updateSchedule();
                       }
                       return;
                     }
                     log->logWithLevel(1, 23199, "Failed to retrieve Deferred Deep Link. Will retry on next launch. Code, error",
                                       MSRLogContext(ns::Value(status)),
                                       error ? MSRLogContext(*error) : MSRLogContext(ns::Value("(nil)")));
                     // Saved with the persisted configuration, so the limit in
                     // shouldAllowRequestDeferredDeepLink counts failures across launches. Answers
                     // without a link do not add to it.
                     engine->persistedConfig_->setDeferredDeepLinkRetryCount(
                         engine->persistedConfig_->deferredDeepLinkRetryCount() + 1);
                     engine->updateSchedule();
                   });
}

// Returns the whole object, not just the link, because the handler also reads the click
// identifiers and the timestamp from it. An empty body, unreadable JSON and an unusable link all
// give nothing.
std::optional<ns::Dictionary> MSRMeasurement::deepLinkInfoFromResponseData(const ns::Data& data) {
  auto log = monitor();
  if (data.empty()) {
    log->logWithLevel(8, 23201, "Deferred Deep Link response is empty");
    return std::nullopt;
  }
  ns::Error error;
  auto parsed = ns::jsonObjectFromData(data, &error);
  // JSON that is no object ([], "x", null) is as unreadable as no JSON.
  if (!parsed || !parsed->asDictionary()) {
    // Valid JSON of the wrong shape leaves no parser error to log, so one is made here.
    if (parsed) error = ns::Error("NSCocoaErrorDomain", 3840, {{"NSDebugDescription", ns::Value("not an object")}});
    log->logWithLevel(1, 23202, "Failed to parse Deferred Deep Link from JSON. Error", MSRLogContext(error));
    return std::nullopt;
  }
  const ns::Dictionary& info = *parsed->asDictionary();
  const ns::Value* link = info.find("deeplink");
  // The link must be a non-empty string that parses as a URL; an object without one is treated as
  // "no link" and not logged as an error.
  if (info.empty() || !nonEmptyString(link) || !ns::URL::withString(*link->asString())) return std::nullopt;
  return info;
}

// Delivers the link in three hops: from the caller to the main queue for the app delegate, then
// back to the worker queue for the campaign event. The event is reported only if the delegate
// could be given the link.
void MSRMeasurement::handleDeferredDeepLinkInfo(const ns::Dictionary& info) {
  const ns::Value* link = info.find("deeplink");
  if (!nonEmptyString(link) || !ns::URL::withString(*link->asString())) return;
  std::string url = *link->asString();
  // Marks the source of the campaign: cis is renamed to _cis in the event, unless the link's own
  // query sets it.
  ns::Dictionary extra{{"cis", ns::Value("ddp")}};
  // Copied with their type, so a text identifier joins the query and is renamed and filtered
  // there. An identifier missing from the answer is not added.
  for (const char* key : {"gclid", "gbraid"}) {
    if (const ns::Value* value = info.find(key)) extra[key] = *value;
  }
  ns::Dictionary options;
  // The timestamp goes to the delegate with the open options; it is not passed on as the event's
  // click time.
  if (const ns::Value* timestamp = info.find("timestamp")) options["timestamp"] = *timestamp;
  monitor()->logWithLevel(8, 23203, "Sending Deferred Deep Link to app delegate");
  // Taken before the queue hops, so waiting for the main queue does not shift the event's time.
  const double taken = now();
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  // App delegate calls belong on the main thread, while this method is reached from the network
  // callback. The values are copied because the caller's dictionary is gone by the time the block
  // runs.
  dispatch::Queue::main()->async([weak, url, extra, options, taken] {
    if (!sendDeepLinkURLToAppDelegateOnMainThread(url, options)) return;
    auto engine = weak.lock();
    if (!engine) return;
    // Captures the weak pointer again, not the strong one just taken, so the queued block does not
    // prolong the engine's life.
    engine->scheduler()->scheduleOnWorkerQueueBlockID("MSRMeasurement:359", [weak, url, extra, taken] {
      if (auto engine = weak.lock()) engine->handleOpenURLOnWorkerQueue(url, std::nullopt, taken, extra);
    });
  });
}

// True means the delegate was called, not that it accepted the link: the result of openURL is not
// looked at. Without an application, a delegate or the method, it logs and returns false, and the
// caller then reports no campaign.
bool MSRMeasurement::sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url, const ns::Dictionary& extraInfo) {
  ui::Application* application = MSRAEU::sharedApplication();
  auto delegate = application ? application->delegate() : nullptr;
  if (!delegate || !delegate->respondsToSelector(ui::kOpenURLOptionsSelector)) {
    monitor()->logWithLevel(3, 23204, "App delegate not configured to handle Deferred Deep Link", url);
    return false;
  }
  delegate->openURL(*application, url, extraInfo);
  return true;
}
