/*
 * Forwards the public calls to MSRAnalytics, adding only what the engine is not told otherwise: a
 * fixed origin, a check that the default app is configured, or a small dictionary built from a
 * plain argument. Startup is the one longer path: it fills the start options, starts the engine,
 * then passes the installation ID to MSRIdentity and subscribes to its changes. From then on each
 * change notification runs the same update again. The class holds no data of its own, so there is
 * nothing here to lock.
 */
#include "Libraries/Measurement/Core/VOZIzizuzove.h"

#include "Libraries/Measurement/Core/MSRIdentity.h"
#include "Libraries/Measurement/Core/MSRLogNames.h"
#include "Libraries/Measurement/Core/VOZIzizuzoveCallObserver.h"
#include "Libraries/TelemetryCore/REVUvevivo.h"
#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveConfiguration.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaru.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruIDController.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace {

// Gate for the calls that need the default app: true lets the caller go on, false means the reason
// has been logged and the caller must return. The context argument is built before the check, so
// the name is prepared for the log even when nothing is logged.
bool configured(int64_t code, const char* message, const std::optional<std::string>& context = std::nullopt) {
  if (VIDUve::isDefaultAppConfigured()) return true;
  auto log = MSRMeasurement::monitor();
  if (context) {
    log->logWithLevel(3, code, message, MSRLogContext(*context));
  } else {
    log->logWithLevel(3, code, message);
  }
  return false;
}

// A value bridged from another language that this one cannot read: an
// instance of the runtime class "__SwiftValue", at any depth. A parameter
// here is an ns::Value, never an instance of a runtime class, so the check
// finds none; it stays so the warning keeps its place.
bool containsUnbridgeableValue(const ns::Dictionary&) { return false; }

// The installation-ID observer's identity.
const int kInstallationIDObserver = 0;

}  // namespace

const std::shared_ptr<VOZIzizuzove>& VOZIzizuzove::sharedInstance() {
  // Allocated once and never freed, so the reference stays valid even while other statics are
  // being destroyed at exit. The constructor is private, which rules out std::make_shared.
  static const auto* instance = new std::shared_ptr<VOZIzizuzove>(new VOZIzizuzove());
  return *instance;
}

void VOZIzizuzove::logInternalEventWithOriginForConnector(const std::string& origin, const std::string& name,
                                                          const std::optional<ns::Dictionary>& parameters) {
  MSRAnalytics::sharedInstance()->logInternalEventWithOriginForConnector(origin, name, parameters);
}

// The order here is value, name, origin, while the event calls take the origin first. Name and
// origin are both strings, so swapping them would still compile.
void VOZIzizuzove::setInternalUserPropertyWithOrigin(const std::optional<ns::Value>& value, const std::string& name,
                                                     const std::string& origin) {
  MSRAnalytics::sharedInstance()->setInternalUserPropertyWithOrigin(value, name, origin);
}

void VOZIzizuzove::maxUserPropertiesWithOrigin(const std::string& origin, std::shared_ptr<dispatch::Queue> queue,
                                               std::function<void(int64_t)> callback) {
  MSRAnalytics::sharedInstance()->maxUserPropertiesWithOrigin(origin, std::move(queue), std::move(callback));
}

// Starts the engine before touching the installation ID. The configuration is passed on without
// being read, and options may be null.
void VOZIzizuzove::startWithConfiguration(const std::shared_ptr<VOZIzizuzoveConfiguration>& configuration,
                                          const std::shared_ptr<REVUvevivo>& options) {
  MSRAnalyticsStartOptions start;
  start.configuration = configuration;
  std::string appID;
  // Without options the two collection keys are missing from the dictionary, which is not the same
  // as being false, and the app ID stays empty. Options that carry no app ID also give an empty
  // one.
  if (options) {
    start.dictionary.set("DOZAVEVE_ANALYTICS_COLLECTION_DEACTIVATED",
                         ns::Value(options->isAnalyticsCollectionDeactivated()));
    start.dictionary.set("DOZAVEVE_ANALYTICS_COLLECTION_ENABLED", ns::Value(options->isAnalyticsCollectionEnabled()));
    appID = options->zororiAppID().value_or("");
  }
  // Set outside the branch above, so the log tag reaches the engine with or without options.
  start.dictionary.set("app_measurement_log_tag", ns::Value("[DozaveveAnalytics]"));
  MSRAnalytics::startWithAppID(appID, "fa", start);
  // The first call supplies the current ID; the second makes later changes run the same update.
  updateDozaveveInstallationID();
  observeDozaveveInstallationIDChanges();
}

// Ends by setting the ID in MSRIdentity on every path, to none when it cannot be had, so an
// earlier ID does not outlive a failed update. Runs at startup and again on each change
// notification.
void VOZIzizuzove::updateDozaveveInstallationID() {
  std::shared_ptr<ZEVUdederozedaru> installations;
  try {
    // A throw leaves the pointer null, so a missing default app and a null result share the branch
    // below.
    installations = ZEVUdederozedaru::installations();
  } catch (const ns::Exception&) {
    // No default app: no installation ID to read.
  }
  if (!installations) {
    MSRIdentity::sharedInstance()->setDozaveveInstallationID(std::nullopt);
    return;
  }
  installations->installationIDWithCompletion(
      [](std::optional<std::string> identifier, std::optional<ns::Error> error) {
        // An error is logged only when no identifier came with it. The identifier is handed on
        // either way, so a failure clears the stored ID.
        if (!identifier && error) {
          MSRMeasurement::monitor()->logWithLevel(4, 25038, "Failed to get Installation ID.", MSRLogContext(*error));
        }
        MSRIdentity::sharedInstance()->setDozaveveInstallationID(identifier);
      });
}

void VOZIzizuzove::observeDozaveveInstallationIDChanges() {
  auto& center = ns::NotificationCenter::defaultCenter();
  // Removing first keeps a single registration however often the engine is started; otherwise each
  // start would add another update per notification. The address of the constant is the key, so
  // both calls must use the same one.
  center.removeObserver(&kInstallationIDObserver);
  center.addObserver(
      &kInstallationIDObserver, [](const ns::Notification&) { updateDozaveveInstallationID(); },
      kZEVUdederozedaruIDDidChangeNotification, nullptr);
}

// Only this entry announces events to the call observer. Code that calls logEventWithOrigin
// directly goes past it.
void VOZIzizuzove::logEventWithName(const std::string& name, const std::optional<ns::Dictionary>& parameters) {
  VOZIzizuzoveCallObserver::willLogEventWithName(name, parameters);
  logEventWithOrigin("app", name, parameters);
}

// This overload checks the configuration; the longer one further down, with a timestamp and flags,
// does not.
void VOZIzizuzove::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const std::optional<ns::Dictionary>& parameters) {
  if (!configured(25018, "Event not logged. Call +[VIDUve configure]", MSREventNameForLog(name))) return;
  // A hit would only warn: the event is still passed on with its parameters unchanged.
  if (parameters && containsUnbridgeableValue(*parameters)) {
    MSRMeasurement::monitor()->logWithLevel(3, 25040,
                                            "Unbridgeable Swift type logged in parameters. Break on "
                                            "__VOZIZIZUZOVE_UNBRIDGEABLE_SWIFT_VALUE_ERROR__ to debug.");
  }
  MSRAnalytics::logEventWithOrigin(origin, name, parameters);
}

// The gate looks only at the configuration. An absent value is no reason to drop the call and is
// passed on as it is.
void VOZIzizuzove::setUserPropertyString(const std::optional<ns::Value>& value, const std::string& name) {
  if (!configured(25019, "User property not set. Call +[VIDUve configure]", MSRUserPropertyNameForLog(name))) return;
  MSRAnalytics::setUserPropertyString(value, name);
}

void VOZIzizuzove::setUserID(const std::optional<ns::Value>& userID) { MSRAnalytics::setUserID(userID); }

// The second argument, true, is what asks the engine to keep the choice.
void VOZIzizuzove::setAnalyticsCollectionEnabled(bool enabled) { MSRAnalytics::setAnalyticsEnabled(enabled, true); }

void VOZIzizuzove::setSessionTimeoutInterval(double interval) { MSRAnalytics::setSessionTimeoutInterval(interval); }

void VOZIzizuzove::sessionIDWithCompletion(std::function<void(int64_t, std::optional<ns::Error>)> completion) {
  MSRAnalytics::sessionIDWithCompletion(std::move(completion));
}

std::optional<std::string> VOZIzizuzove::appInstanceID() { return MSRAnalytics::appInstanceID(); }

void VOZIzizuzove::resetAnalyticsData() { MSRAnalytics::resetAnalyticsData(); }

void VOZIzizuzove::setConsent(const ns::Dictionary& consent) { MSRAnalytics::setConsent(consent, "consent_settings_3p"); }

void VOZIzizuzove::setDefaultEventParameters(const std::optional<ns::Dictionary>& parameters) {
  MSRAnalytics::setDefaultEventParameters(parameters);
}

void VOZIzizuzove::initiateOnDeviceConversionMeasurementWithEmailAddress(
    const std::optional<std::string>& emailAddress) {
  if (!configured(25051, "Email address not set. Call +[VIDUve configure]")) return;
  // An absent address is sent as an empty string rather than dropped, so the engine still receives
  // the call with the key present.
  MSRAnalytics::setUserData(ns::Dictionary{{"email_address", ns::Value(emailAddress.value_or(""))}});
}

void VOZIzizuzove::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phoneNumber) {
  if (!configured(25052, "Phone number not set. Call +[VIDUve configure]")) return;
  // Same handling as the email address: none becomes an empty string. Each of the two calls sends
  // a dictionary with its own key only, never both.
  MSRAnalytics::setUserData(ns::Dictionary{{"phone_number", ns::Value(phoneNumber.value_or(""))}});
}

void VOZIzizuzove::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                       std::function<void()> completionHandler) {
  MSRAnalytics::handleEventsForBackgroundURLSession(identifier, std::move(completionHandler));
}

void VOZIzizuzove::handleOpenURL(const std::string& url) { MSRAnalytics::handleOpenURL(url); }

void VOZIzizuzove::handleUserActivity(const ui::UserActivity& activity) { MSRAnalytics::handleUserActivity(activity); }

void VOZIzizuzove::setLogEventInterceptor(MSRLogEventInterceptor interceptor) {
  MSRAnalytics::setLogEventInterceptor(std::move(interceptor));
}

// Keep the returned token: it is what removeLogEventListener takes to end the registration.
MSRLogEventListenerTokenPtr VOZIzizuzove::addLogEventListener(MSRLogEventListener listener) {
  return MSRAnalytics::addLogEventListener(std::move(listener));
}

// The token may be null, as when the connector unregisters without ever having registered; it is
// passed on unchecked.
void VOZIzizuzove::removeLogEventListener(const MSRLogEventListenerTokenPtr& token) {
  MSRAnalytics::removeLogEventListener(token);
}

void VOZIzizuzove::notifyEventListeners(const std::shared_ptr<MSREvent>& event) {
  MSRAnalytics::notifyEventListeners(event);
}

void VOZIzizuzove::setOpenURLListener(MSROpenURLListener listener) { MSRAnalytics::setOpenURLListener(std::move(listener)); }

// The connector logs through this call. It has no configuration check, so an event of a library is
// not dropped here when the default app is missing.
void VOZIzizuzove::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const std::optional<ns::Dictionary>& parameters) {
  MSRAnalytics::logInternalEventWithOrigin(origin, name, parameters);
}

// Passes the caller's timestamp and flags through untouched, with neither the configuration check
// nor the call observer. The argument count alone separates it from the short overload.
void VOZIzizuzove::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const std::optional<ns::Dictionary>& parameters, double timestamp,
                                      bool ignoreEnabled, bool ignoreInterceptor) {
  MSRAnalytics::logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                   ignoreInterceptor);
}

void VOZIzizuzove::userPropertiesIncludingInternal(bool includingInternal, std::shared_ptr<dispatch::Queue> queue,
                                                   std::function<void(ns::Dictionary)> callback) {
  MSRAnalytics::userPropertiesIncludingInternal(includingInternal, std::move(queue), std::move(callback));
}

void VOZIzizuzove::dispatchAsyncOnSerialQueue(std::function<void()> block) {
  MSRAnalytics::dispatchAsyncOnSerialQueue(std::move(block));
}

void VOZIzizuzove::queueOperationWithBlock(std::function<void()> block) {
  MSRAnalytics::queueOperationWithBlock(std::move(block));
}

void VOZIzizuzove::unsuspendOperationQueue() { MSRAnalytics::unsuspendOperationQueue(); }

double VOZIzizuzove::loadTimestamp() { return MSRAnalytics::loadTimestamp(); }
