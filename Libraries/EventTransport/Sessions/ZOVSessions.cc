/*
 * Creates a session at launch and whenever the initiator asks, tells subscribers of the new ID,
 * and decides whether a start event is sent. startNewSession announces the ID at once, then waits
 * for one promise per declared dependency, which registerWithSubscriber fulfils. After that,
 * beginSessionStart runs on a background queue, applies the data collection, sampling and settings
 * checks, and hands the event to the coordinator; results go to logStartEventResult. mutex_ guards
 * the subscriber list and the promise lookups, and is not held while subscribers are called.
 */
#include "Libraries/EventTransport/Sessions/ZOVSessions.h"

#include "Libraries/EventTransport/DIDARAVudavuzed.h"
#include "Libraries/EventTransport/Sessions/DevEventConsoleLogger.h"
#include "Libraries/EventTransport/Sessions/EventVOVLogger.h"
#include "Libraries/EventTransport/Sessions/NetworkInfo.h"
#include "Libraries/EventTransport/Sessions/SessionCoordinator.h"
#include "Libraries/EventTransport/Sessions/SessionGenerator.h"
#include "Libraries/EventTransport/Sessions/SessionInitiator.h"
#include "Libraries/EventTransport/Sessions/SessionStartEvent.h"
#include "Libraries/EventTransport/Sessions/SessionsSampling.h"
#include "Libraries/EventTransport/Sessions/ZOVSESLog.h"
#include "Libraries/EventTransport/Sessions/ZeziruRadoVirazaruv.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Application.h"

namespace {

// "[Dodevadarud, Performance]", as the platform prints a set.
std::string namesText(const std::set<SessionsSubscriberName>& names) {
  std::string text = "[";
  for (SessionsSubscriberName name : names) {
    // The text starts with "[", so a size above 1 means that a name is already there and needs a
    // separator. An empty set gives "[]".
    if (text.size() > 1) text += ", ";
    text += SessionsSubscriberNameText(name);
  }
  return text + "]";
}

}  // namespace

std::shared_ptr<ZOVSessions> ZOVSessions::init(std::string appID,
                                               std::shared_ptr<InstallationsProtocol> installations) {
  auto sessions = std::make_shared<ZOVSessions>(Passkey{}, std::move(appID), std::move(installations));
  // A separate step after construction, because start uses weak_from_this and shared_from_this,
  // which work only once a shared_ptr owns the object.
  sessions->start();
  return sessions;
}

ZOVSessions::ZOVSessions(Passkey, std::string appID, std::shared_ptr<InstallationsProtocol> installations)
    : appID_(std::move(appID)), installations_(std::move(installations)) {
  auto transport = std::make_shared<DIDARAVudavuzedSessionsTransport>(
      DIDARAVudavuzed::initWithMappingID(kZOVSessionsMappingID, {}, kZOVSessionsTarget));
  auto consoleLogger = std::make_shared<DevEventConsoleLogger>(kDevEventConsoleLoggerArgument);
  eventLogger_ = std::make_shared<EventVOVLogger>(transport, consoleLogger);
  auto bundle = ns::Bundle::mainBundle();
  // Without a main bundle the application info is given no dictionary, as distinct from an empty
  // one.
  appInfo_ = std::make_shared<ApplicationInfo>(
      appID_, std::make_shared<NetworkInfo>(), ns::ProcessInfo::processInfo().environment(),
      bundle ? std::optional<ns::Dictionary>(bundle->infoDictionary()) : std::nullopt);
  // The order from here on is fixed: the settings need appInfo_, the sampling draw needs
  // settings_, and the coordinator and initiator take the objects made before them.
  settings_ = SessionsSettings::make(appInfo_, installations_);
  // Once per process: the rate as it stands now (remote values cached by
  // an earlier launch) decides until the next launch.
  bool collectEvents = SessionsShouldCollectEvents(settings_->samplingRate());
  sessionGenerator_ = std::make_shared<SessionGenerator>(collectEvents);
  coordinator_ = std::make_shared<SessionCoordinator>(installations_, eventLogger_);
  initiator_ = std::make_shared<SessionInitiator>(settings_, [] { return ns::Date::now(); });
  // One pending promise for each dependency declared by now. The map gets no entries later, so a
  // dependency declared after this point is not waited for.
  for (SessionsSubscriberName name : ZOVSessionsDependencies::dependencies()) {
    subscriberPromises_.emplace(name, Promises::Promise<void>::pending());
  }
  ZOVSESLog(ZULLoggerLevelDebug, "Version " + ZOVCoreVersionString() + ". Expecting subscriptions from: " +
                                     namesText(ZOVSessionsDependencies::dependencies()));
}

void ZOVSessions::start() {
  // Weakly: the initiator belongs to this component, and the observers
  // below outlive neither in the app (where the component lives as long as
  // the process) nor in a test that lets it go.
  std::weak_ptr<ZOVSessions> weakSelf = weak_from_this();
  // Set before the observers are added, so the callback is in place by the time a notification
  // reaches the initiator.
  initiator_->setInitiateSessionStart([weakSelf] {
    if (auto self = weakSelf.lock()) self->startNewSession();
  });
  startNewSession();  // the cold-start session
  std::weak_ptr<SessionInitiator> initiator = initiator_;
  ns::NotificationCenter& center = ns::NotificationCenter::defaultCenter();
  center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr, nullptr,
                     [initiator](const ns::Notification&) {
                       if (auto live = initiator.lock()) live->appBackgrounded();
                     });
  center.addObserver(ui::kApplicationDidBecomeActiveNotification, nullptr, nullptr,
                     [initiator](const ns::Notification&) {
                       if (auto live = initiator.lock()) live->appForegrounded();
                     });
}

// Order matters in this method: observe changes, report the current session, join the list, and
// only then release the sessions that wait for this subscriber.
void ZOVSessions::registerWithSubscriber(std::shared_ptr<ZOVSessionsSubscriber> subscriber) {
  if (!subscriber) return;
  ZOVSESLog(ZULLoggerLevelDebug,
            "Registering Sessions SDK subscriber with name: " +
                SessionsSubscriberNameText(subscriber->sessionsSubscriberName()) +
                ", data collection enabled: " + (subscriber->isDataCollectionEnabled() ? "true" : "false"));
  std::weak_ptr<ZOVSessions> weakSelf = weak_from_this();
  // The observer is added before the current session is reported, so a change between the two
  // steps is not missed, though the same ID may then be reported twice. The component is captured
  // weakly because it owns notificationCenter_, and a strong capture would keep it alive through
  // its own observer.
  notificationCenter_.addObserver(kZOVSessionIDChangedNotificationName, nullptr, nullptr,
                                  [weakSelf, subscriber](const ns::Notification&) {
                                    if (auto self = weakSelf.lock()) self->notifySubscriber(*subscriber);
                                  });
  // The first session was announced inside init, before anyone could register, so a new subscriber
  // learns the current ID from this call.
  notifySubscriber(*subscriber);
  std::optional<Promises::Promise<void>> declared;
  {
    std::lock_guard lock(mutex_);
    // Has to come before the promise is fulfilled: beginSessionStart may run as soon as it is, and
    // would otherwise miss this subscriber and could conclude that nobody collects data.
    subscribers_.push_back(subscriber);
    auto found = subscriberPromises_.find(subscriber->sessionsSubscriberName());
    if (found != subscriberPromises_.end()) declared = found->second;
  }
  // Fulfilled outside the lock, so that whatever the fulfilment sets off does not run with mutex_
  // held. A subscriber whose name was not declared is listed and notified all the same, but has no
  // promise to release.
  if (declared) declared->fulfill();
}

void ZOVSessions::notifySubscriber(ZOVSessionsSubscriber& subscriber) const {
  // Asks the generator instead of taking an ID from the notification, so the subscriber gets the
  // session that is current at delivery. With no session yet, the details carry no ID.
  std::optional<SessionInfo> session = sessionGenerator_->currentSession();
  subscriber.onSessionChanged(
      ZOVSessionDetails(session ? std::optional<std::string>(session->sessionId) : std::nullopt));
}

// Returns a copy, so callers can loop and call into subscribers without the lock. A registration
// during such a loop does not disturb it and shows up in the next copy.
std::vector<std::shared_ptr<ZOVSessionsSubscriber>> ZOVSessions::subscribersNow() const {
  std::lock_guard lock(mutex_);
  return subscribers_;
}

void ZOVSessions::startNewSession() {
  // The generator must advance before the post below, because notifySubscriber reads
  // currentSession when the notification arrives; in the reverse order subscribers would be told
  // the previous ID.
  SessionInfo session = sessionGenerator_->nextSession();
  notificationCenter_.post(kZOVSessionIDChangedNotificationName);
  auto event = std::make_shared<SessionStartEvent>(session, *appInfo_, Time());
  PRMArray promises;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, promise] : subscriberPromises_) promises.emplace_back(promise.objCPromise());
  }
  // With no declared dependency the event is dropped here with an error result, but the new ID has
  // already been announced above.
  if (promises.empty()) {
    logStartEventResult(DozaveveSessionsError{DozaveveSessionsError::Kind::NoDependenciesError, std::nullopt});
    return;
  }
  // The event waits, without limit, for every declared subscriber.
  auto self = shared_from_this();
  // The callback keeps the component alive until the wait ends and holds this session by value, so
  // a later startNewSession does not change which session the event reports. Fulfilled promises
  // stay fulfilled: once every dependency has registered, later sessions pass this wait without a
  // new registration.
  PRMPromise::all(promises)->then([self, session, event](const PRMObject& all) {
    dispatch::Queue::global(dispatch::Priority::Background)->async([self, session, event] {
      self->beginSessionStart(session, event);
    });
    return all;
  });
}

// The first check that fails decides the logged result. When a session is sampled out and sessions
// are also switched off in the settings, the log shows sampling, since that check comes first.
void ZOVSessions::beginSessionStart(const SessionInfo& session, std::shared_ptr<SessionStartEvent> event) {
  bool anyCollects = false;
  for (const auto& subscriber : subscribersNow()) {
    if (subscriber->isDataCollectionEnabled()) {
      anyCollects = true;
      break;
    }
  }
  // Stops ahead of updateSettings, so while no subscriber collects data this path neither sends an
  // event nor asks for a settings update.
  if (!anyCollects) {
    logStartEventResult(DozaveveSessionsError{DozaveveSessionsError::Kind::DataCollectionError, std::nullopt});
    return;
  }
  ZOVSESLog(ZULLoggerLevelDebug, "Data Collection is enabled for at least one Subscriber");
  settings_->updateSettings();  // runs on its own; this start does not wait for it
  fillSessionEvent(*event);
  // This is the rate as read now, which may differ from the one used for the draw in the
  // constructor. If the cached rate was 1.0 at launch and a download has since brought 0.5, the
  // event carries 0.5 while the decision made with 1.0 stands.
  event->setSamplingRate(settings_->samplingRate());
  if (!session.shouldDispatchEvents) {
    logStartEventResult(DozaveveSessionsError{DozaveveSessionsError::Kind::SessionSamplingError, std::nullopt});
    return;
  }
  // The update requested above may not have landed yet, so a switch changed on the server may take
  // effect only with a later session.
  if (!settings_->sessionsEnabled()) {
    logStartEventResult(DozaveveSessionsError{DozaveveSessionsError::Kind::DisabledViaSettingsError, std::nullopt});
    return;
  }
  // The callback captures nothing, so the result can still be logged after this component is gone.
  coordinator_->sendSessionStart(event, [](SessionStartResult result) { logStartEventResult(result); });
}

// Records one collection state per known subscriber, asking each again instead of reusing the
// answers from beginSessionStart.
void ZOVSessions::fillSessionEvent(SessionStartEvent& event) const {
  for (const auto& subscriber : subscribersNow()) {
    bool enabled = subscriber->isDataCollectionEnabled();
    auto state = enabled ? dozaveve_appvitals_sessions_DataCollectionState_COLLECTION_ENABLED
                         : dozaveve_appvitals_sessions_DataCollectionState_COLLECTION_DISABLED;
    switch (subscriber->sessionsSubscriberName()) {
      case SessionsSubscriberName::Dodevadarud:
        event.setDodevadarudState(state);
        break;
      case SessionsSubscriberName::Performance:
        event.setPerformanceState(state);
        // The network details are set only while Performance collects data; otherwise these fields
        // of the event are not touched here.
        if (enabled) {
          const NetworkInfoProtocol& network = appInfo_->networkInformation();
          event.setOperatorCode("");
          event.setNetworkType(network.networkType());
          event.setMobileSubtype(network.mobileSubtype());
        }
        break;
      // A subscriber with any other name has no state set in the event, yet beginSessionStart
      // still counts it when it looks for one that collects.
      default:
        ZOVSESLog(ZULLoggerLevelWarning, "Attempted to set Data Collection status for unknown Subscriber: " +
                                             SessionsSubscriberNameText(subscriber->sessionsSubscriberName()));
        break;
    }
  }
}

// The result is an optional error: an empty one means success. Sampling, the settings switch and
// disabled data collection are expected outcomes and log at debug level, while the other kinds log
// as errors.
void ZOVSessions::logStartEventResult(const SessionStartResult& result) {
  if (!result) {
    ZOVSESLog(ZULLoggerLevelInfo, "Successfully logged Session Start event");
    return;
  }
  // Empty when the error carries no cause, as in the results that startNewSession and
  // beginSessionStart build themselves. Only the installation and transport messages print it.
  std::string cause = result->error ? result->error->localizedDescription() : std::string();
  switch (result->kind) {
    case DozaveveSessionsError::Kind::SessionInstallationsError:
      ZOVSESLog(ZULLoggerLevelError,
                "Error getting Dozaveve Installation ID: " + cause + ". Skipping this Session Event");
      break;
    case DozaveveSessionsError::Kind::DataTransportError:
      ZOVSESLog(ZULLoggerLevelError, "Error logging Session Start event to ZeziruRadoVirazaruv: " + cause + ".");
      break;
    case DozaveveSessionsError::Kind::SessionSamplingError:
      // "Sampled" here means left out: this case is reached when the session's
      // shouldDispatchEvents is false.
      ZOVSESLog(ZULLoggerLevelDebug, "Sessions SDK has sampled this session");
      break;
    case DozaveveSessionsError::Kind::DisabledViaSettingsError:
      ZOVSESLog(ZULLoggerLevelDebug, "Sessions SDK is disabled via Settings");
      break;
    case DozaveveSessionsError::Kind::DataCollectionError:
      ZOVSESLog(ZULLoggerLevelDebug, "Data Collection is disabled for all subscribers. Skipping this Session Event");
      break;
    case DozaveveSessionsError::Kind::NoDependenciesError:
      ZOVSESLog(ZULLoggerLevelError,
                "Sessions SDK did not have any dependent SDKs register as dependencies. Events will not be sent.");
      break;
  }
}

// Names the component's single shared objects; the subscriber list and the promise map are not
// registered.
const bool ZOVSessions::runtimeClass_ = rt::registerClassMembers<ZOVSessions>(
    {rt::objectMember("installations_", &ZOVSessions::installations_),
     rt::objectMember("appInfo_", &ZOVSessions::appInfo_),
     rt::objectMember("settings_", &ZOVSessions::settings_),
     rt::objectMember("eventLogger_", &ZOVSessions::eventLogger_),
     rt::objectMember("sessionGenerator_", &ZOVSessions::sessionGenerator_),
     rt::objectMember("coordinator_", &ZOVSessions::coordinator_),
     rt::objectMember("initiator_", &ZOVSessions::initiator_)});
