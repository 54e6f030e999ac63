// The engine's event entry: events from the analytics interface move onto
// the worker queue here, take the default parameters, pass the interceptor
// and reach event handling and the listeners. Also the default parameters
// themselves and the de-duplication of reported purchases.
#include <algorithm>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRErrorEvent.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Reporters/MSRAdExposureReporter.h"
#include "Libraries/Measurement/Reporters/MSRInAppPurchaseTransactionReporter.h"
#include "Platform/Dispatch/Queue.h"

namespace {

// An object that valueFromObject cannot convert is left out, so the result may hold fewer names
// than the dictionary. The trimming of default parameters uses it to decide which names stay.
MSRValueMap valueMapOf(const ns::Dictionary& dictionary) {
  MSRValueMap values;
  for (const auto& [name, object] : dictionary) {
    if (auto value = MSRValue::valueFromObject(object, true)) values.insert_or_assign(name, *value);
  }
  return values;
}

// Where both hold a name, the value from over wins: {a: 1, b: 2} under {b: 3} gives {a: 1, b: 3}.
// It works on a copy, so neither argument changes.
ns::Dictionary merged(const ns::Dictionary& under, const ns::Dictionary& over) {
  ns::Dictionary result = under;
  for (const auto& [name, value] : over) result.set(name, value);
  return result;
}

}  // namespace

// Callable away from the worker queue: the arguments are captured by value because the caller's
// references may be gone when the block runs. The two flags are only carried here;
// logEventOnWorkerQueueWithOrigin weighs them later.
void MSRMeasurement::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                        const ns::Dictionary& parameters, double timestamp, bool enabled,
                                        bool ignoreEnabled, bool ignoreInterceptor, MSRLogEventInterceptor interceptor,
                                        const ns::Dictionary& addedScreenParameters) {
  // A weak pointer keeps a queued block from prolonging the engine's life. If the engine has gone
  // when the block runs, the event is dropped without a log.
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(
      "MSRMeasurement:2416", [weak, origin, isPublicEvent, name, parameters, timestamp, enabled, ignoreEnabled,
                              ignoreInterceptor, interceptor = std::move(interceptor), addedScreenParameters] {
        if (auto engine = weak.lock()) {
          engine->logEventOnWorkerQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp, enabled,
                                                  ignoreEnabled, ignoreInterceptor, interceptor,
                                                  addedScreenParameters);
        }
      });
}

// Builds the event, tells the interceptor, then hands over to logEventOnWorkerQueue. The enabled
// flags decide only who is told about the event; whether it is stored depends on isEnabled() in
// handleEventOnWorkerQueue.
void MSRMeasurement::logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                     const std::string& name, const ns::Dictionary& parameters,
                                                     double timestamp, bool enabled, bool ignoreEnabled,
                                                     bool ignoreInterceptor, const MSRLogEventInterceptor& interceptor,
                                                     const ns::Dictionary& addedScreenParameters) {
  // Events that bypass the interceptor, and "_err" events, keep exactly the parameters they came
  // with. The defaults must go in before the event is built, so that they pass through the same
  // cleaning as the event's own parameters.
  ns::Dictionary eventParameters =
      ignoreInterceptor || name == "_err" ? parameters : parametersWithAddedDefaultEventParameters(parameters);
  // The parameters as given: the event's own cleaning converts them, so
  // arrays and their items meet its rules.
  auto event = MSREvent::initWithOriginAndGivenParameters(origin, isPublicEvent, name, timestamp, 0,
                                                          MSRParameterInputOf(eventParameters));
  // Without an event nothing further runs: neither the interceptor nor the listeners hear of it.
  if (!event) {
    monitor()->logWithLevel(1, 23219, "Attempted to log nil event. Origin, name, parameters", MSRLogContext(origin),
                            MSRLogContext(name), MSRLogContext(ns::Value(eventParameters)));
    return;
  }
  if (!addedScreenParameters.empty()) {
    std::map<std::string, MSRValueCandidate> screen;
    for (const auto& [key, value] : addedScreenParameters) screen.emplace(key, MSRValueCandidate(value));
    event->addScreenParameters(screen);
  }
  // Either flag is enough, so enabled = false with ignoreEnabled = true still notifies. Ad
  // exposure events never notify from here, whatever the flags say.
  bool notify = (enabled || ignoreEnabled) && !MSRIsAdExposureEvent(origin, name);
  // The interceptor has stricter conditions than the listeners: the event must also be public and
  // not marked to skip it. It runs before handling, so it also sees events that handling later
  // drops. It gets the dictionaries as given, with a screen parameter replacing an event parameter
  // of the same name.
  if (notify && isPublicEvent && !ignoreInterceptor && interceptor) {
    interceptor(origin, name,
                addedScreenParameters.empty() ? eventParameters : merged(eventParameters, addedScreenParameters),
                timestamp);
  }
  logEventOnWorkerQueue(event, notify);
}

// The block shares the event instead of copying it, so the caller should not change it after this
// call. This path adds no default parameters and tells neither the interceptor nor the listeners.
void MSRMeasurement::logEvent(const std::shared_ptr<MSREvent>& event) {
  if (!event) {
    monitor()->logWithLevel(4, 23048, "Attempted to log nil event");
    return;
  }
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:2522", [weak, event] {
    if (auto engine = weak.lock()) engine->handleEventOnWorkerQueue(event);
  });
}

// Handling returns no verdict, so the listeners are told even if the event was dropped on the way.
// They receive a copy, taken after handling, and cannot alter the object the engine worked on.
void MSRMeasurement::logEventOnWorkerQueue(const std::shared_ptr<MSREvent>& event, bool notifyEventListeners) {
  handleEventOnWorkerQueue(event);
  if (notifyEventListeners) MSRAnalytics::notifyEventListeners(event->copy());
}

void MSRMeasurement::setDefaultEventParameters(const std::optional<ns::Dictionary>& parameters) {
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:2531", [weak, parameters] {
    if (auto engine = weak.lock()) engine->handleSetDefaultEventParametersOnWorkerQueue(parameters);
  });
}

// Merges the given parameters into the stored defaults and saves the whole set. With {a: 1, b: 2}
// stored, {b: null, c: 3} leaves {a: 1, c: 3}. One bad entry is skipped and the others still
// apply.
void MSRMeasurement::handleSetDefaultEventParametersOnWorkerQueue(const std::optional<ns::Dictionary>& parameters) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("handleSetDefaultEventParametersOnWorkerQueue:");
  auto log = monitor();
  if (!isEnabled()) {
    log->logWithLevel(7, 23211, "Analytics is disabled. Default event parameters not updated");
    return;
  }
  // No dictionary and an empty one differ: without a dictionary the set starts empty and the
  // stored defaults are cleared, while an empty one starts from the stored defaults and keeps
  // them.
  ns::Dictionary defaults;
  if (parameters) defaults = persistedConfig_->defaultEventParameters().value_or(ns::Dictionary());
  // Keys are always strings here, so the platform's non-string key case
  // (23212) cannot arise.
  for (const auto& [key, value] : parameters.value_or(ns::Dictionary())) {
    // Only null, numbers and strings may be defaults. An array also raises an error event, unlike
    // the other refused types.
    if (!value.isNull() && !value.isNumber() && !value.isString()) {
      if (value.isArray()) MSRLogErrorEvent(27);
      log->logWithLevel(4, 23213, "Invalid key in default event parameters. Parameter ignored.", MSRLogContext(key));
      continue;
    }
    ns::Value name(key);
    if (!MSRDataTypeValidator::isValidPublicEventParameterName(&name)) {
      log->logWithLevel(4, 23214, "Invalid default event parameter name. Name", MSRLogContext(key));
      continue;
    }
    // Null is the way to delete a single default. The name check comes first, so a null under an
    // invalid name is logged and removes nothing.
    if (value.isNull()) {
      defaults.remove(key);
      continue;
    }
    // The converted value serves only the check; the object as given is what gets stored. If the
    // check fails, an earlier default under the same key stays in place.
    auto converted = MSRValue::valueFromObject(value);
    if (converted && MSRDataTypeValidator::isValidPublicEventParameterValue(MSRValueCandidate(*converted))) {
      defaults.set(key, value);
    }
  }
  int64_t limit = MSRMeasurement::remoteConfig()->maxPublicEventParams();
  if (static_cast<int64_t>(defaults.size()) > limit) {
    // The event parameters' own trimming rule decides which names go.
    MSRValueMap kept = valueMapOf(defaults);
    // The trimming works on a converted copy, and only its surviving names matter: the loop below
    // removes the other names from defaults and leaves the remaining values untouched.
    MSRTrimCustomParameters(kept, limit, false);
    for (const auto& key : defaults.keys()) {
      if (!kept.contains(key)) defaults.remove(key);
    }
    MSRLogErrorEvent(26);
    log->logWithLevel(4, 23215, "Too many default event parameters set. Discarding beyond event parameter limit");
  }
  log->logWithLevel(7, 23216, "Updating default event parameters. Parameters", MSRLogContext(ns::Value(defaults)));
  persistedConfig_->setDefaultEventParameters(defaults);
}

// The event's own parameters win over the defaults: defaults {level: 1, plan: "a"} with event
// {level: 5} give {level: 5, plan: "a"}.
ns::Dictionary MSRMeasurement::parametersWithAddedDefaultEventParameters(const ns::Dictionary& parameters) {
  auto defaults = persistedConfig_->defaultEventParameters();
  if (!defaults || defaults->empty()) return parameters;
  return merged(*defaults, parameters);
}

// Reports back the purchases that are not known duplicates. When the check itself cannot be made,
// the purchase is kept, since a double report is preferred to a lost one. If the engine has gone,
// the callback is not called.
void MSRMeasurement::filterPurchaseTransactions(const sk::PaymentTransactionList& transactions,
                                                std::function<void(sk::PaymentTransactionList)> callback) {
  std::weak_ptr<MSRMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID("MSRMeasurement:3954", [weak, transactions, callback] {
    auto engine = weak.lock();
    if (!engine) return;
    auto log = monitor();
    auto database = engine->database();
    sk::PaymentTransactionList kept;
    for (const auto& transaction : transactions) {
      // Null entries and transactions in other states are left out of the result without a log, so
      // the callback's list can be shorter than the input even with no duplicates.
      if (!transaction || transaction->transactionState != sk::PaymentTransactionState::Purchased) continue;
      const std::string& productID = transaction->payment.productIdentifier;
      auto fingerprint = MSRInAppPurchaseTransactionReporter::transactionFingerprint(transaction.get());
      if (!fingerprint || fingerprint->empty()) {
        log->logWithLevel(2, 23139,
                          "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. "
                          "Product ID",
                          MSRLogContext(productID));
        kept.push_back(transaction);
        continue;
      }
      ns::Error error;
      // Three outcomes: no value means the check failed and the purchase is kept, true means its
      // fingerprint was new, false means a duplicate. Check and insert are one call, so a
      // fingerprint repeated within the same list is caught too.
      std::optional<bool> isNew;
      if (database) {
        isNew = database->insertIfNotDuplicatePurchaseFingerprint(*fingerprint, &error);
      } else {
        error = msr_errorWithCode(2, "No database");
      }
      if (!isNew) {
        log->logWithLevel(1, 23140,
                          "Failed to save purchase fingerprint. Purchase will not be checked for duplicates. "
                          "Product ID, error",
                          MSRLogContext(productID), MSRLogContext(error));
        kept.push_back(transaction);
      } else if (*isNew) {
        kept.push_back(transaction);
      } else {
        log->logWithLevel(4, 23141, "Purchase is a duplicate and will not be reported. Product ID",
                          MSRLogContext(productID));
      }
    }
    if (callback) {
      // The callback runs on a global queue so that slow client code does not hold up the worker
      // queue. It is called even when nothing was kept.
      dispatch::Queue::global(dispatch::Priority::Default)->async([callback, kept] { callback(kept); });
    }
  });
}
