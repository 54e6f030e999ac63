/*
 * Stands between other libraries and the analytics facade and filters traffic both ways. Outgoing
 * events and user properties must pass ZOVConnectorUtils before they reach VOZIzizuzove. Logged
 * events come back through a single engine listener, are simplified on a serial queue and
 * delivered on the main queue. mutex_ guards the listener map and the engine token, which live
 * together: the first registration creates both and the last removal clears both. Listeners are
 * called without the lock held.
 */
#include "Libraries/Measurement/Core/VOZIzizuzoveConnector.h"

#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/VOZIzizuzove.h"
#include "Libraries/Measurement/Core/ZOVConnectorUtils.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// The value of "_cis" that an origin's campaign events carry.
const char* campaignIntegration(const std::string& origin) {
  // Any other origin gives null, and logEventWithOrigin then leaves "_cis" as the caller sent it.
  if (origin == "zcm") return "zcm_integration";
  if (origin == "zdl") return "zdl_integration";
  if (origin == "ziam") return "ziam_integration";
  if (origin == "zrc") return "zrc_integration";
  return nullptr;
}

}  // namespace

std::vector<ZOVComponent> VOZIzizuzoveConnector::componentsToRegister() {
  return {ZOVComponent::componentWithProtocol(
      ZOVProtocol::of<VOZIzizuzoveInterop>(), ZOVInstantiationTimingLazy, {},
      [](ZOVComponentContainer&, bool*) -> std::shared_ptr<ZOVComponentInstance> {
        // Shared ownership is required: weak_from_this gives an empty pointer for an object no
        // shared_ptr owns, and logged events would then be dropped.
        return std::make_shared<VOZIzizuzoveConnector>();
      })};
}

const std::shared_ptr<dispatch::Queue>& VOZIzizuzoveConnector::connectorQueue() {
  // One serial queue for all connectors, so blocks put on it run one at a time and in order.
  static const auto queue = dispatch::Queue::serial("com.zorori.analytics_connector.queue");
  return queue;
}

// ---- Events and user properties ----

void VOZIzizuzoveConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                               const ns::Dictionary& parameters) {
  // A refused origin or event is dropped silently; the caller gets no result to test.
  if (!ZOVConnectorUtils::isOriginAllowed(origin) || !ZOVConnectorUtils::shouldLogEventWithName(name, parameters)) {
    return;
  }
  // Copied because the caller's dictionary is const and reserved keys may be added: "_cmp" from
  // "zcm" leaves with "_cis" set to "zcm_integration".
  ns::Dictionary copied = parameters;
  if (name == "_cmp") {
    if (const char* integration = campaignIntegration(origin)) copied.set("_cis", ns::Value(integration));
  }
  // Callers may not mark their events real-time; an app exception is one.
  if (name == "_ae" && origin == "crx") copied.set("_r", ns::Value(1));
  VOZIzizuzove::logInternalEventWithOrigin(origin, name, copied);
}

void VOZIzizuzoveConnector::setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                                      const ns::Value& value) {
  if (!ZOVConnectorUtils::isOriginAllowed(origin) || !ZOVConnectorUtils::isUserPropertyAllowed(name, origin)) return;
  // The arguments change order here, from origin, name, value to value, name, origin.
  VOZIzizuzove::sharedInstance()->setInternalUserPropertyWithOrigin(value, name, origin);
}

void VOZIzizuzoveConnector::getUserPropertiesWithCallback(std::function<void(ns::Dictionary)> callback) {
  if (!callback) return;
  // Asks for internal properties too, then lets the name filter decide which of them the caller
  // sees.
  VOZIzizuzove::userPropertiesIncludingInternal(true, connectorQueue(), [callback](ns::Dictionary properties) {
    ns::Dictionary filtered;
    for (const auto& [name, value] : properties) {
      if (ZOVConnectorUtils::isUserPropertyAllowedForQuery(name)) filtered.set(name, value);
    }
    callback(std::move(filtered));
  });
}

// Blocks for up to 10 seconds. A result of 0 can be a real answer or a timeout. Do not call it on
// connectorQueue(): the answer is requested on that serial queue and could not run while the
// caller holds it.
int VOZIzizuzoveConnector::maxUserProperties(const std::string& origin) {
  // The answer may come after the caller gave up: it lands here, never in
  // the caller's frame.
  struct Answer {
    std::mutex mutex;
    int value = 0;
    dispatch::Semaphore arrived;
  };
  auto answer = std::make_shared<Answer>();
  VOZIzizuzove::sharedInstance()->maxUserPropertiesWithOrigin(origin, connectorQueue(), [answer](int64_t count) {
    {
      std::lock_guard lock(answer->mutex);
      answer->value = static_cast<int>(count);
    }
    // Signalled only after the value is stored, so a waiter that wakes in time reads the real
    // count.
    answer->arrived.signal();
  });
  if (!answer->arrived.waitFor(10 * dispatch::kNanosPerSecond)) return 0;
  std::lock_guard lock(answer->mutex);
  return answer->value;
}

// ---- Listeners ----

void VOZIzizuzoveConnector::registerAnalyticsListener(std::shared_ptr<VOZIzizuzoveInteropListener> listener,
                                                      const std::string& origin) {
  if (!listener || !ZOVConnectorUtils::isListenerOriginAllowed(origin)) return;
  std::lock_guard lock(mutex_);
  // A token means the engine listener is already in place, so only the map changes. Registering an
  // origin again replaces its listener.
  if (logEventListener_) {
    (*listeners_)[origin] = std::move(listener);
    return;
  }
  listeners_.emplace();
  (*listeners_)[origin] = std::move(listener);
  // The engine keeps this closure, so it holds the connector weakly; a strong pointer would keep
  // the connector alive for as long as the registration lasts.
  std::weak_ptr<VOZIzizuzoveConnector> weak = weak_from_this();
  logEventListener_ = VOZIzizuzove::addLogEventListener([weak](std::shared_ptr<MSREvent> event) {
    if (auto self = weak.lock(); self && event) self->eventLogged(event);
  });
}

void VOZIzizuzoveConnector::unregisterAnalyticsListenerWithOrigin(const std::string& origin) {
  // Taken out under the lock but used after it, so the facade is never called from here with
  // mutex_ held. With two origins registered, removing one returns early and keeps the engine
  // listener; removing the other drops it.
  MSRLogEventListenerTokenPtr token;
  {
    std::lock_guard lock(mutex_);
    if (listeners_) listeners_->erase(origin);
    if (listeners_ && !listeners_->empty()) return;
    token = std::move(logEventListener_);
    logEventListener_ = nullptr;
    listeners_.reset();
  }
  // Without any registration the token is none, which the facade reports.
  VOZIzizuzove::removeLogEventListener(token);
}

MSRLogEventListenerTokenPtr VOZIzizuzoveConnector::logEventListener() const {
  std::lock_guard lock(mutex_);
  return logEventListener_;
}

void VOZIzizuzoveConnector::eventLogged(const std::shared_ptr<MSREvent>& event) {
  // Names are filtered first, before the lock is taken or any work is queued.
  if (!ZOVConnectorUtils::isEventNameAllowedForListeners(event->name())) return;
  std::shared_ptr<VOZIzizuzoveInteropListener> listener;
  {
    std::lock_guard lock(mutex_);
    if (listeners_) {
      auto found = listeners_->find(event->origin());
      if (found != listeners_->end()) listener = found->second;
    }
  }
  // With no listener for its own origin, only an app event goes further, to be sent to everyone.
  if (!listener && !ZOVConnectorUtils::isAppOrigin(event->origin())) return;
  std::weak_ptr<VOZIzizuzoveConnector> weak = weak_from_this();
  // The listener is held strongly, so one unregistered meanwhile still gets this event; the
  // connector is held weakly and may be gone by delivery.
  connectorQueue()->async([weak, event, listener] {
    ns::Dictionary simplified = simplifiedParametersFromEventParameters(event->parameters());
    dispatch::Queue::main()->async([weak, event, listener, simplified] {
      // A listener registered for the event's origin gets it alone, without the broadcast below.
      if (listener) {
        listener->messageTriggered(event->name(), simplified);
        return;
      }
      auto self = weak.lock();
      if (!self) return;
      // Read at delivery, so the broadcast reaches whoever is registered by then. Copying the list
      // lets a listener register or unregister from its callback without deadlock.
      std::vector<std::shared_ptr<VOZIzizuzoveInteropListener>> everyone;
      {
        std::lock_guard lock(self->mutex_);
        if (self->listeners_) {
          for (const auto& [origin, each] : *self->listeners_) everyone.push_back(each);
        }
      }
      for (const auto& each : everyone) each->messageTriggered(event->name(), simplified);
    });
  });
}

// Boxes each parameter according to its own type. Array values match no branch and are left out of
// the result.
ns::Dictionary VOZIzizuzoveConnector::simplifiedParametersFromEventParameters(const MSRValueMap& parameters) {
  ns::Dictionary simplified;
  for (const auto& [name, value] : parameters) {
    if (value.isString()) {
      simplified.set(name, ns::Value(*value.stringValue()));
    } else if (value.isDouble()) {
      simplified.set(name, ns::Value(value.doubleValue()));
    } else if (value.isInt64()) {
      // int64_t is long on some platforms and long long on others; the cast makes the chosen
      // constructor the same on both.
      simplified.set(name, ns::Value(static_cast<long long>(value.int64Value())));
    }
  }
  return simplified;
}

// ---- Events of conditional user properties ----

std::shared_ptr<MSREvent> VOZIzizuzoveConnector::eventFromDictionary(const ns::Dictionary& dictionary) {
  // A missing key and a value that is not a string both read as empty text.
  auto text = [&](const char* key) {
    const ns::Value* value = dictionary.find(key);
    return value && value->isString() ? value->stringValue() : std::string();
  };
  const ns::Value* timestamp = dictionary.find("timestamp");
  // A timestamp that is missing or not a number is replaced by the current time, in seconds since
  // 1970.
  double seconds = timestamp && timestamp->isNumber() ? timestamp->doubleValue()
                                                       : ns::Clock::now().timeIntervalSince1970();
  const ns::Value* parameters = dictionary.find("parameters");
  MSRParameterInput given;
  // Without a dictionary under "parameters" the event is built from the default, unfilled input.
  if (parameters && parameters->asDictionary()) given = MSRParameterInputOf(*parameters->asDictionary());
  return MSREvent::initWithOriginAndGivenParameters(text("origin"), false, text("name"), seconds, 0, given);
}

std::shared_ptr<MSREvent> VOZIzizuzoveConnector::eventWithOrigin(const std::string& origin,
                                                                 const std::string& eventName,
                                                                 const ns::Dictionary& params) {
  auto event = MSREvent::initWithOriginAndGivenParameters(origin, false, eventName,
                                                          ns::Clock::now().timeIntervalSince1970(), 0,
                                                          MSRParameterInputOf(params));
  // Creation may give null, so it is tested before the copy and passed on to the caller.
  return event ? event->copy() : nullptr;
}

const bool VOZIzizuzoveConnector::runtimeClass_ = rt::registerClassMembers<VOZIzizuzoveConnector>(
    {rt::objectMember("logEventListener_", &VOZIzizuzoveConnector::logEventListener_)});
