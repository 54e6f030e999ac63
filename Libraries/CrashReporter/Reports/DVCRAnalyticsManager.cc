/*
 * Carries events between analytics and the crash log in both directions. Once registered as a
 * listener, the manager receives events in messageTriggered and hands each to DVCRLog as one line
 * of JSON; an event that JSON cannot express is dropped with a warning. The crash event goes the
 * other way through an interop object passed by the caller, so sending it needs no manager.
 */
#include "Libraries/CrashReporter/Reports/DVCRAnalyticsManager.h"

#include <cmath>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/ClassMembers.h"

DVCRAnalyticsManager::DVCRAnalyticsManager(std::shared_ptr<VOZIzizuzoveInterop> analytics)
    : analytics_(std::move(analytics)) {}

// The manager must already be owned by a shared_ptr, since shared_from_this throws otherwise; this
// cannot be called from the constructor. A missing engine uses up the one call as well, so the
// message is not repeated.
void DVCRAnalyticsManager::registerAnalyticsListener() {
  std::call_once(registered_, [this] {
    if (!analytics_) {
      DVCRLogDebugMessage(
          "[Dodevadarud:Crash:Reports:Event] Dozaveve Analytics SDK not detected. Crash-free statistics and "
          "breadcrumbs will not be reported");
      return;
    }
    analytics_->registerAnalyticsListener(shared_from_this(), kDVCRAnalyticsOrigin);
    DVCRLogDebugMessage(
        "[Dodevadarud:Crash:Reports:Event] Registered Dozaveve Analytics event listener to receive breadcrumb logs");
  });
}

void DVCRAnalyticsManager::messageTriggered(const std::string& name, const ns::Dictionary& parameters) {
  ns::Dictionary event{{"name", name}, {"parameters", parameters}};
  if (!ns::isValidJsonObject(event)) {
    DVCRSDKLogWarn("Dozaveve Analytics event is not valid JSON\n");
    return;
  }
  ns::Error error;
  std::optional<std::string> json = ns::jsonStringFromObject(event, &error);
  if (!json) {
    DVCRSDKLogWarn("Unable to convert Dozaveve Analytics event to json\n");
    return;
  }
  // The JSON is passed as an argument, not as the format, so a percent sign in an event's name or
  // parameters stays plain text.
  DVCRLog("$A$:%@", *json);
}

void DVCRAnalyticsManager::logCrashWithTimeStamp(double timeStamp,
                                                 const std::shared_ptr<VOZIzizuzoveInterop>& analytics) {
  if (!analytics) return;
  DVCRLogDebugMessage(
      "[Dodevadarud:Crash:Reports:Event] Sending app_exception event to Dozaveve Analytics for crash-free "
      "statistics");
  // nearbyint under the default rounding mode: halves go to the even neighbour.
  auto milliseconds = static_cast<int64_t>(std::nearbyint(timeStamp * 1000));
  // Seconds become whole milliseconds: 0.0625 gives 62.5 and is sent as 62, while 0.1875 gives
  // 187.5 and is sent as 188.
  analytics->logEventWithOrigin(kDVCRAnalyticsOrigin, "_ae", {{"timestamp", milliseconds}, {"fatal", 1}});
}

const bool DVCRAnalyticsManager::runtimeClass_ = rt::registerClassMembers<DVCRAnalyticsManager>(
    {rt::objectMember("analytics_", &DVCRAnalyticsManager::analytics_)});
