// Event handling on the worker queue: what decides whether an event is
// kept (collection, safelist, subscription duplicates, feature-rollout
// duplicates, the blocklist) and what the remote configuration's editing
// program makes of it, before the write (MSRMeasurementEventWrite.cc).
#include <array>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRConditionalUserPropertyController.h"
#include "Libraries/Measurement/Core/MSRErrorEvent.h"
#include "Libraries/Measurement/Core/MSRLogNames.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/EventEditing/MSRPEventEditing.h"
#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"
#include "Libraries/Measurement/Reporters/MSRSessionReporter.h"
#include "Platform/Foundation/Date.h"

namespace {

// The result points into the event's own map, so use it before the parameters change. A null
// pointer means the parameter is absent, which callers treat differently from a value of the wrong
// type.
const MSRValue* parameter(const MSREvent& event, const std::string& name) {
  auto found = event.parameters().find(name);
  return found == event.parameters().end() ? nullptr : &found->second;
}

// Strict on type: the text "1" or a floating-point 1.0 does not count, and a null pointer is
// simply false.
bool isInt64One(const MSRValue* value) { return value && value->isInt64() && value->int64Value() == 1; }

MSRValueMap valueMapFromDictionary(const ns::Dictionary& dictionary) {
  MSRValueMap values;
  for (const auto& [name, object] : dictionary) {
    if (auto value = MSRValue::valueFromObject(object, true)) values.insert_or_assign(name, *value);
  }
  return values;
}

}  // namespace

// Entry for events the engine makes itself. The defaults are applied to the event object in place,
// but not to "_err". Listeners get that same object, not a copy, and are told even if handling
// dropped the event.
void MSRMeasurement::handleInternalEventOnWorkerQueue(const std::shared_ptr<MSREvent>& event) {
  if (!event) return;
  if (event->name() != "_err") {
    if (auto defaults = persistedConfig_->defaultEventParameters()) event->applyParameters(valueMapFromDictionary(*defaults));
  }
  handleEventOnWorkerQueue(event);
  // The engine's own events (first open, session start, campaigns) reach
  // the listeners as the app's do.
  MSRAnalytics::notifyEventListeners(event);
}

// The checks run in a fixed order: safelist, session, subscription duplicates, conditional
// properties, rollout duplicates, then the writes. Session handling comes before the duplicate
// check, so a repeated subscription event can still extend a session.
void MSRMeasurement::handleEventOnWorkerQueue(const std::shared_ptr<MSREvent>& event) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("handleEventOnWorkerQueue:");
  if (!event) return;
  auto log = monitor();
  if (!isEnabled()) {
    log->logWithLevel(7, 23049, "Analytics is disabled. Event not logged");
    return;
  }
  // This may be a marked copy of the event, so the steps below must use current and not event.
  std::shared_ptr<MSREvent> current = eventAfterSafelistingEvent(event);
  if (!current) return;
  processSessionFromEvent(*current);
  if (!dedupeSubscriptionEvent(*current)) return;

  auto triggered = conditionalUserPropertyController()->processEventOnWorkerQueue(*current);
  if (!triggered) {
    log->logWithLevel(4, 23050, "Unable to process conditional user property. Event name, origin",
                      MSREventNameForLog(current->name()), current->origin());
    // A failure in the conditional properties must not cost the event itself: an empty list lets
    // the writes below go on with nothing triggered.
    triggered.emplace();
  }
  // Dropping here ends the whole handling, so events triggered by this one are not written either.
  if (current->name() == "_ssr" && shouldDropDuplicatedSessionStartWithRolloutEvent(*current)) return;
  if (current->name() == "_ae") current = appExceptionEventWithDozaveveFeatureRollouts(current);

  writeEventOnWorkerQueue(current);
  // Follows the write of the event so that the "_ssr" record comes after the "_s" it belongs to.
  // Triggered events come last, after the event that set them off.
  writeSessionStartEventOnWorkerQueue(*current);
  for (const auto& triggeredEvent : *triggered) writeEventOnWorkerQueue(triggeredEvent);
  // A new event may bring the next upload nearer (a real-time one, or the
  // first after an empty database).
  updateSchedule();
}

// An empty list means no filtering. Otherwise the names must match exactly, and the engine's own
// events are not exempt: a list holding just "purchase" drops "_s" as well.
std::shared_ptr<MSREvent> MSRMeasurement::eventAfterSafelistingEvent(const std::shared_ptr<MSREvent>& event) {
  if (safelistedEvents_.empty()) return event;
  if (std::find(safelistedEvents_.begin(), safelistedEvents_.end(), event->name()) == safelistedEvents_.end()) {
    monitor()->logWithLevel(3, 23174, "Event dropped. Reason: not in allowlist. Event name, origin",
                            MSREventNameForLog(event->name()), event->origin());
    return nullptr;
  }
  // The marker goes on a copy so that the caller's object, which listeners may receive later,
  // stays unmarked. If the copy cannot be made, the event goes on without the marker.
  MSRValueMap parameters = event->parameters();
  parameters.insert_or_assign("za_safelisted", MSRValue::initWithInt64(1));
  auto safelisted = event->copyWithParameters(parameters);
  return safelisted ? safelisted : event;
}

// Matters only while the app is not active. An event may ask to extend or start a session; if the
// session is still expired afterwards, its stored user attributes are removed.
void MSRMeasurement::processSessionFromEvent(const MSREvent& event) {
  if (MSRIsAppActive()) return;
  auto reporter = sessionReporter();
  if (!reporter) return;
  auto log = monitor();
  if (const MSRValue* extend = parameter(event, "extend_session")) {
    // A wrong value is only logged. The event goes on, and the expiry check below still runs.
    if (!isInt64One(extend)) {
      log->logWithLevel(3, 23179,
                        "extend_session is a reserved parameter. To extend or start a session in the background, set "
                        "an event parameter {@'extend_session': @1}");
    } else if (reporter->isSessionExpired()) {
      // The new session starts at the event's time, not at the time the queue reached it.
      reportSessionStartOnWorkerQueueWithTimestamp(event.timestamp(), true);
    } else {
      reporter->extendSession();
    }
  }
  // Asked again because the branch above may have started or extended a session. Removing the
  // attributes then would strip a live session of its ID and number.
  if (!reporter->isSessionExpired()) return;
  auto database = this->database();
  if (!database) return;
  // The three attributes describe one session and are removed in one transaction. The first failed
  // delete stops the loop and returns false to the transaction.
  database->performTransaction([&] {
    struct Removal {
      const char* name;
      int64_t code;
      const char* message;
    };
    static constexpr std::array<Removal, 3> removals{{
        {"_sid", 23177, "Failed to remove session ID user property on session expiration. Error"},
        {"_sno", 23178, "Failed to remove session number user property on session expiration. Error"},
        {"_se", 23192, "Failed to remove session user engagement user property on session expiration. Error"},
    }};
    for (const auto& removal : removals) {
      ns::Error error;
      if (!database->deleteUserAttributeWithName(removal.name, &error)) {
        log->logWithLevel(2, removal.code, removal.message, MSRLogContext(error));
        return false;
      }
    }
    return true;
  });
}

// False means drop the event, and it is returned only when the database recognises the ID as
// already stored. A missing database, a missing or non-integer "_did" and a failed insert let the
// event through.
bool MSRMeasurement::dedupeSubscriptionEvent(const MSREvent& event) {
  const std::string& name = event.name();
  // "_iap" counts as a subscription only with an integer parameter subscription = 1; other in-app
  // purchases skip this check.
  bool subscription = name == "_assc" || name == "_assr" || (name == "_iap" && isInt64One(parameter(event, "subscription")));
  const MSRValue* did = parameter(event, "_did");
  if (!subscription || !did || !did->isInt64()) return true;
  auto database = this->database();
  if (!database) return true;
  auto log = monitor();
  const MSRValue* product = parameter(event, "product_id");
  std::string productID = product ? product->description() : std::string("(nil)");
  ns::Error error;
  // This call both checks and records the ID, so it must run once per delivery: a second call for
  // the same event would report it as a duplicate.
  auto inserted = database->insertIfNotDuplicateSubscriptionID(std::to_string(did->int64Value()), &error);
  if (!inserted) {
    log->logWithLevel(2, 23181, "Failed to save subscription ID. Product ID, error", productID, MSRLogContext(error));
    return true;
  }
  if (!*inserted) {
    log->logWithLevel(4, 23182, "Event dropped. Reason: Subscription purchase is a duplicate. Product ID", productID);
    return false;
  }
  // The ID is stored now: dropping the event because the trimming failed
  // would make every later delivery a duplicate and lose the purchase.
  ns::Error trimError;
  auto deleted = database->deleteSubscriptionsOverLimit(&trimError);
  if (!deleted) {
    log->logWithLevel(5, 23183, "Failed to delete older subscription records. Error", MSRLogContext(trimError));
  } else if (*deleted != 0) {
    log->logWithLevel(5, 23184, "Deleted older subscription records beyond limit", *deleted);
  }
  return true;
}

// Compares the event's "_ffr" with the value stored last and drops the event if nothing changed.
// Otherwise the stored value is updated here, before the event is written.
bool MSRMeasurement::shouldDropDuplicatedSessionStartWithRolloutEvent(const MSREvent& event) {
  std::optional<std::string> stored = persistedConfig_->dozaveveFeatureRollouts();
  const MSRValue* rollouts = parameter(event, "_ffr");
  std::optional<std::string> text = rollouts ? rollouts->stringValue() : std::nullopt;
  // With "a" stored, "a" is a duplicate, while "b" or a missing parameter is a change. With
  // nothing stored, a missing or empty value is a duplicate.
  bool duplicate = stored ? text == stored : (!rollouts || text == std::string());
  if (duplicate) {
    monitor()->logWithLevel(8, 23191, "Feature rollouts value is a duplicate, dropping event");
    return true;
  }
  if (rollouts && !text) {
    monitor()->logWithLevel(2, 23190, "Unable to process dozaveve feature rollouts, value is not a string.");
  }
  // Empty or non-string values clear the store instead of saving an empty text. The duplicate test
  // relies on this, since it treats "nothing stored" and an empty value as equal.
  persistedConfig_->setDozaveveFeatureRollouts(text && !text->empty() ? text : std::nullopt);
  return false;
}

// Gives an "_ae" event the stored rollouts, replacing an "_ffr" it already carries. The original
// is left alone, and is used as it is when nothing is stored or the copy fails.
std::shared_ptr<MSREvent> MSRMeasurement::appExceptionEventWithDozaveveFeatureRollouts(
    const std::shared_ptr<MSREvent>& event) {
  auto stored = persistedConfig_->dozaveveFeatureRollouts();
  if (!stored) return event;
  MSRValueMap parameters = event->parameters();
  parameters.insert_or_assign("_ffr", MSRValue::initWithString(*stored));
  auto copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

void MSRMeasurement::writeSessionStartEventOnWorkerQueue(const MSREvent& event) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("writeSessionStartEventOnWorkerQueue:");
  if (event.name() != "_s") return;
  auto stored = persistedConfig_->dozaveveFeatureRollouts();
  if (!stored) return;
  // Written directly, not through handleEventOnWorkerQueue: there the duplicate check would find
  // "_ffr" equal to the stored value and drop the event. The timestamp is the current time, not
  // that of "_s".
  auto rollouts = MSREvent::initWithOrigin("auto", false, "_ssr", ns::Date::now().timeIntervalSince1970(), 0,
                                           {{"_ffr", MSRValue::initWithString(*stored)}});
  if (rollouts) writeEventOnWorkerQueue(rollouts);
}

// Applies the blocklist, then the editing program, and passes the results to
// writeFilteredEventOnWorkerQueue. Events that skip handleEventOnWorkerQueue, such as triggered
// ones, still meet both here.
void MSRMeasurement::writeEventOnWorkerQueue(const std::shared_ptr<MSREvent>& event) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("writeEventOnWorkerQueue:");
  if (!event) return;
  auto log = monitor();
  log->logWithLevel(7, 23051, "Logging event: origin, name, params", event->origin(), MSREventNameForLog(event->name()),
                    MSRDictionaryDescriptionForLog(event->parameters()));
  auto config = remoteConfigInstance();
  if (!config) config = remoteConfig();
  if (config->isEventBlocklisted(event->name())) {
    log->logWithLevel(5, 23052, "Rejected event. Event name", MSREventNameForLog(event->name()));
    // The rejection is itself reported as an error event, unless either blocklist switch is on.
    // "_err" is excluded because a blocklisted "_err" would otherwise keep producing new ones.
    if (!config->blocklistInternal() && !config->blocklistPublic() && event->name() != "_err") {
      MSRLogErrorEventWithValue(11, event->name(), 40, MSRValue::initWithString(event->name()));
    }
    return;
  }
  std::shared_ptr<MSRPEventEditing> editing = config->eesFeatureEnabled() ? config->eventEditing() : nullptr;
  if (!editing) {
    writeFilteredEventOnWorkerQueue(event);
    return;
  }
  ns::Error error;
  editing->handleEvent(event->editEvent(), error);
  // Success is read from an empty error domain. If editing failed, the event is written unedited
  // and whatever the program may have made is ignored.
  if (!error.domain().empty()) {
    log->logWithLevel(1, 23223, "Event editing failed. Event name", MSREventNameForLog(event->name()),
                      MSRLogContext(error));
    writeFilteredEventOnWorkerQueue(event);
    return;
  }
  // The context is the engine's and changes with the next event it edits,
  // which a write may bring (a triggered "_err"): take what it made first.
  std::shared_ptr<MSREvent> written = event;
  // Without edits the original object is written; with edits a new event is built from the
  // program's output. Should that build give null, the write ignores it.
  if (editing->hasEdits()) written = MSREvent::eventFromEditEvent(editing->eventContext().outputEvent());
  std::vector<MSRPEvent> created = editing->eventContext().eventsToLog();
  writeFilteredEventOnWorkerQueue(written);
  // Created events go straight to the filtered write, so they are neither edited again nor checked
  // against the blocklist. This keeps the editing program from feeding on its own output.
  for (const auto& made : created) writeFilteredEventOnWorkerQueue(MSREvent::eventCreatedByEditing(made));
}

// Returns its own reference taken under the lock, so a reporter replaced meanwhile stays alive
// while the caller uses it. The result may be null, and callers check for that.
std::shared_ptr<MSRSessionReporter> MSRMeasurement::sessionReporter() const {
  std::lock_guard lock(componentsMutex_);
  return sessionReporter_;
}

// Falls back to the shared controller when the engine has none of its own, so setting a null
// controller brings the shared one back.
std::shared_ptr<MSRConditionalUserPropertyController> MSRMeasurement::conditionalUserPropertyController() const {
  std::lock_guard lock(componentsMutex_);
  return conditionalUserPropertyController_ ? conditionalUserPropertyController_
                                            : MSRConditionalUserPropertyController::sharedInstance();
}

void MSRMeasurementSetConditionalUserPropertyControllerForTesting(
    MSRMeasurement& engine, std::shared_ptr<MSRConditionalUserPropertyController> controller) {
  std::lock_guard lock(engine.componentsMutex_);
  engine.conditionalUserPropertyController_ = std::move(controller);
}

// A null reporter is allowed: processSessionFromEvent then returns early, and the metadata treats
// the session as not expired.
void MSRMeasurementSetSessionReporterForTesting(MSRMeasurement& engine, std::shared_ptr<MSRSessionReporter> reporter) {
  std::lock_guard lock(engine.componentsMutex_);
  engine.sessionReporter_ = std::move(reporter);
}
