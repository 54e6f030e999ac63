/*
 * Holds the registered clients, their default flags and the pending, activated and launched
 * snapshots in memory, keyed by SDK name, and answers flag look-ups from them. Registration,
 * look-ups, activation and resets run as blocks on one serial queue, so a look-up sees whatever
 * was queued before it. The task manager reports stored and fetched snapshots through the delegate
 * callbacks at the end, and is told of activations and resets in turn. A fetched snapshot becomes
 * pending first and affects look-ups only once it is activated.
 */
#include "Libraries/Measurement/Reporters/MSREManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>

#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Reporters/MSREExperimentRequestBuilder.h"
#include "Libraries/Measurement/Reporters/MSRETaskManager.h"
#include "Libraries/WireMessages/MSRPBFlagRoutines.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kBuildVersion = "10000000";
// Three days (3 * 86400), the same age at which the database drops activated rows.
constexpr double kStaleSeconds = 259200;

double now() { return ns::Clock::now().timeIntervalSince1970(); }

// A level of the flag look-up in a log message: the snapshot looked in, or
// nil when the level has none.
ns::Value lookedIn(const std::shared_ptr<MSRESnapshot>& snapshot) {
  // The empty Value stands in the log for a missing snapshot, so the pointer is not followed when
  // null.
  return snapshot ? snapshot->description() : ns::Value();
}

}  // namespace

// ---- Making

std::shared_ptr<MSREManager> MSREManager::sharedInstance() {
  // Never destroyed: a queue still at work while exit() runs may reach it.
  static const auto& instance = *new std::shared_ptr<MSREManager>([] {
    // The manager becomes the delegate inside initWithTaskManager, before the task manager starts;
    // otherwise the stored snapshots reported at the start could find no receiver.
    auto manager = initWithTaskManager(MSRETaskManager::init());
    manager->taskManager()->startTaskManager();
    return manager;
  }());
  return instance;
}

std::shared_ptr<MSREManager> MSREManager::initWithTaskManager(std::shared_ptr<MSRETaskManager> taskManager) {
  auto manager = std::make_shared<MSREManager>(std::move(taskManager));
  // Done here and not in the constructor, because shared_from_this() works only once a shared_ptr
  // owns the object. A manager made through a constructor becomes the delegate at its first
  // registration instead.
  manager->becomeDelegate();
  return manager;
}

int64_t MSREManager::version() {
  std::string build = kBuildVersion;
  // Drops the last three digits: "10000000" gives "10000" and so 10000. Fewer than four characters
  // would leave nothing for stoll to parse, hence the 0.
  if (build.size() < 4) return 0;
  return std::stoll(build.substr(0, build.size() - 3));
}

std::shared_ptr<MSRMonitor> MSREManager::monitor() { return MSRMeasurement::monitor(); }

MSREManager::MSREManager() : MSREManager(MSRETaskManager::init()) {}

MSREManager::MSREManager(std::shared_ptr<MSRETaskManager> taskManager)
    : taskManager_(std::move(taskManager)),
      queue_(dispatch::Queue::create("MSREExperimentSerialQueue", dispatch::Queue::Kind::Serial,
                                     dispatch::Priority::Background)) {}

MSREManager::~MSREManager() {
  // Queued blocks reach the manager's fields: let them finish first, unless
  // the last owner let go inside one of them.
  if (dispatch::Queue::current() != queue_) queue_->sync([] {});
}

void MSREManager::becomeDelegate() {
  // Runs once, however many registrations follow. shared_from_this() throws when no shared_ptr
  // owns the manager, so both callers make sure of an owner first.
  std::call_once(becameDelegate_, [&] {
    if (taskManager_) taskManager_->setDelegate(std::static_pointer_cast<MSRETaskManagerDelegate>(shared_from_this()));
  });
}

// ---- Queue

void MSREManager::dispatchAsyncOnSerialQueue(std::function<void()> block) {
  // An ns::Exception ends only the block that threw it; it is logged and later blocks still run.
  // Other exception types are not caught here.
  queue_->async([block = std::move(block)] {
    try {
      block();
    } catch (const ns::Exception& exception) {
      monitor()->logWithLevel(1, 800017, "Exception on async Experimentation serial queue", exception);
    }
  });
}

void MSREManager::dispatchSyncOnSerialQueue(const std::function<void()>& block) {
  // Waits for the block, which is why callers may capture their locals by reference. It must not
  // be called from a block already on queue_, since a serial queue would then wait for itself.
  // After a caught exception the caller keeps whatever result it had set so far.
  queue_->sync([&] {
    try {
      block();
    } catch (const ns::Exception& exception) {
      monitor()->logWithLevel(1, 800018, "Exception on sync Experimentation serial queue", exception);
    }
  });
}

// ---- Registration and reads

std::shared_ptr<MSREClient> MSREManager::registerSDKProperty(std::shared_ptr<MSRESDKProperty> property,
                                                             const ns::Dictionary& defaultFlags) {
  if (!property) {
    monitor()->logWithLevel(0, 800000, "Cannot register client with a nil SDK property");
    return nullptr;
  }
  if (property->name().empty()) {
    monitor()->logWithLevel(0, 800001, "Cannot register experiment client with no SDK name");
    return nullptr;
  }
  // The defaults are converted before anything is stored, so a single value that makes no flag
  // refuses the whole registration and leaves an earlier one of the same SDK untouched.
  FlagsByName flags;
  for (const auto& [name, value] : defaultFlags) {
    auto flag = MSRPBFlagWithNameAndValue(ns::Value(name), value);
    if (!flag) {
      monitor()->logWithLevel(0, 800002, "Cannot register experiment client invalid flags. Flag name, value", name,
                              value);
      return nullptr;
    }
    flags.insert_or_assign(name, flag);
  }
  std::weak_ptr<MSREManager> self = weak_from_this();
  // Only a manager owned by a shared_ptr can become the delegate; for any other this step is
  // skipped and the client gets an empty weak reference.
  if (!self.expired()) becomeDelegate();
  auto client = MSREClient::initWithSDKProperty(property, defaultFlags, self);
  if (!client) {
    monitor()->logWithLevel(1, 800004, "Cannot register client. SDK name", property->name());
    return nullptr;
  }
  std::string name = property->name();
  // The client is returned before this block has run. Later synchronous reads queue up behind it
  // and so find the SDK registered. The raw `this` stays valid because the destructor waits for
  // queued blocks.
  dispatchAsyncOnSerialQueue([this, self, name, client, flags, property] {
    if (registeredClientsBySDKName_.objectForKey(name)) {
      monitor()->logWithLevel(3, 800003,
                              "Registered an SDK that has already registered. Default flags will be overwritten. SDK "
                              "name",
                              name);
    }
    // A repeated registration replaces the client, the defaults and the request property, but
    // leaves the snapshots of that SDK alone.
    registeredClientsBySDKName_.setObject(client, name);
    defaultFlagsBySDKName_.setObject(flags, name);
    MSREExperimentRequestBuilder::sharedInstance()->addSDKProperty(property);
    monitor()->logWithLevel(8, 800005, "Registered client");
  });
  return client;
}

std::shared_ptr<MSREClient> MSREManager::clientForSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor()->logWithLevel(0, 800007, "Cannot find the client for empty SDK Name");
    return nullptr;
  }
  std::shared_ptr<MSREClient> client;
  dispatchSyncOnSerialQueue([&] { client = registeredClientsBySDKName_.objectForKey(SDKName).value_or(nullptr); });
  return client;
}

std::vector<int64_t> MSREManager::experimentIDs() const {
  std::vector<int64_t> ids;
  // The cast is needed because the queue helper is not const; the block itself only reads the
  // maps.
  const_cast<MSREManager*>(this)->dispatchSyncOnSerialQueue([&] {
    for (const auto& [name, client] : registeredClientsBySDKName_.dictionary()) {
      // Clients with a diversion key are left out of this list.
      if (client->SDKProperty()->diversionKey()) continue;
      auto snapshot = activatedSnapshotsBySDKName_.objectForKey(name).value_or(nullptr);
      if (!snapshot) continue;
      for (const auto& experiment : snapshot->experiments()) ids.push_back(experiment->experimentID());
    }
  });
  // Sorted but not made unique: IDs 7 and 3 from one SDK and 3 from another give 3, 3, 7.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Looks in the activated snapshot, then the launched one, then the registered defaults, and stops
// at the first value. With no activated value, a launched 5 and a default 1, the answer is 5.
// Invalid names are refused before the queue is entered; an SDK must be registered even if
// snapshots for it are already loaded.
std::optional<ns::Value> MSREManager::flagValueForFlagName(const std::optional<ns::Value>& flagName,
                                                           const std::optional<ns::Value>& SDKName) {
  if (!SDKName || !SDKName->isString()) {
    monitor()->logWithLevel(0, 800008, "Cannot get flag value for an invalid SDK name");
    return std::nullopt;
  }
  if (!flagName || !flagName->isString()) {
    monitor()->logWithLevel(0, 800009, "Cannot get flag value for invalid flag name. SDK name, flag name", *SDKName,
                            flagName.value_or(ns::Value()));
    return std::nullopt;
  }
  const std::string& sdk = *SDKName->asString();
  const std::string& flag = *flagName->asString();
  if (sdk.empty()) {
    monitor()->logWithLevel(0, 800010, "Cannot retrieve flag value for empty SDK name");
    return std::nullopt;
  }
  if (flag.empty()) {
    monitor()->logWithLevel(0, 800011, "Cannot retrieve flag value for empty flag name");
    return std::nullopt;
  }
  std::optional<ns::Value> result;
  dispatchSyncOnSerialQueue([&] {
    if (!registeredClientsBySDKName_.objectForKey(sdk)) {
      monitor()->logWithLevel(3, 800012, "SDK is not registered yet");
      return;
    }
    auto defaults = defaultFlagsBySDKName_.objectForKey(sdk);
    if (!defaults) {
      monitor()->logWithLevel(3, 800013, "Cannot get flag for unregistered SDK. SDK name, flag name", sdk, flag);
      return;
    }
    // A flag without a value counts as absent at its level.
    auto lookUp = [&](const std::shared_ptr<MSRESnapshot>& snapshot) -> std::optional<ns::Value> {
      if (!snapshot) return std::nullopt;
      auto found = snapshot->flagByName(flag);
      return found ? MSRPBFlagValue(found.get()) : std::nullopt;
    };
    auto activated = activatedSnapshotsBySDKName_.objectForKey(sdk).value_or(nullptr);
    monitor()->logWithLevel(8, 800015, "Looking for activated flag. SDK name, flag name, activated snapshot", sdk,
                            flag, lookedIn(activated));
    // Tests whether the optional holds a value, not what the value is: a flag set to false or 0
    // counts as found and ends the search.
    if ((result = lookUp(activated))) return;
    auto launched = launchedSnapshotsBySDKName_.objectForKey(sdk).value_or(nullptr);
    monitor()->logWithLevel(8, 800016,
                            "Cannot find activated flag. Looking for launched flag. SDK name, flag name, launched flag",
                            sdk, flag, lookedIn(launched));
    if ((result = lookUp(launched))) return;
    auto fallback = defaults->find(flag);
    if (fallback != defaults->end()) {
      result = MSRPBFlagValue(fallback->second.get());
      monitor()->logWithLevel(8, 800019,
                              "Cannot find launched flag. Returned the default flag value. SDK name, flag name, "
                              "default flag",
                              sdk, flag, result.value_or(ns::Value()));
    } else {
      monitor()->logWithLevel(8, 800014, "No default flag value. SDK name, flag name", sdk, flag);
    }
  });
  return result;
}

// ---- Activation

bool MSREManager::activateSnapshotOfSDK(const std::optional<std::string>& SDKName, ns::Error* error) {
  if (!SDKName) {
    ns::setError(error, msr_errorWithCode(1, "SDK name cannot be nil"));
    monitor()->logWithLevel(3, 800021, "Cannot activate a pending snapshot for a nil SDK name");
    return false;
  }
  if (SDKName->empty()) {
    ns::setError(error, msr_errorWithCode(1, "SDK name cannot be empty"));
    monitor()->logWithLevel(3, 800022, "Cannot activate a pending snapshot for an empty SDK name");
    return false;
  }
  bool activated = false;
  dispatchSyncOnSerialQueue([&] {
    auto pending = pendingSnapshotsBySDKName_.objectForKey(*SDKName).value_or(nullptr);
    if (!pending) {
      monitor()->logWithLevel(3, 800023, "No pending snapshot to activate. SDK name", *SDKName);
      return;
    }
    // One time for both the in-memory snapshot and the task manager, so that their ages agree.
    double timestamp = now();
    auto snapshot = MSRESnapshot::initWithSDKName(*SDKName, {});
    snapshot->setTimestamp(timestamp);
    // A pending snapshot with experiments 0, 12 and 15 leaves 12 and 15 in the activated snapshot
    // and 0 in the launched one. Without an experiment 0, the earlier launched snapshot stays in
    // the map.
    for (const auto& experiment : pending->experiments()) {
      if (experiment->experimentID() != 0) {
        snapshot->addFlags(experiment->flags(), experiment->experimentID());
      } else {
        launchedSnapshotsBySDKName_.setObject(MSRESnapshot::initWithSDKName(*SDKName, {experiment}), *SDKName);
      }
    }
    // Replaces the earlier activated snapshot as a whole, even when the new one has no
    // experiments; flags of the old one are not merged in.
    activatedSnapshotsBySDKName_.setObject(snapshot, *SDKName);
    // The local `pending` still owns the snapshot, so it can be passed on after leaving the map. A
    // second activation finds nothing until another snapshot arrives.
    pendingSnapshotsBySDKName_.removeObjectForKey(*SDKName);
    if (taskManager_) taskManager_->activatePendingSnapshot(pending, timestamp);
    activated = true;
    monitor()->logWithLevel(8, 800028, "Successfully activated a snapshot of SDK", *SDKName);
  });
  return activated;
}

int64_t MSREManager::activatedSnapshotStatusOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor()->logWithLevel(0, 800024, "Cannot check activated snapshot for empty SDK Name");
    return MSRESnapshotStatusInvalidSDK;
  }
  int64_t status = MSRESnapshotStatusNoSnapshot;
  dispatchSyncOnSerialQueue([&] {
    if (!registeredClientsBySDKName_.objectForKey(SDKName)) {
      status = MSRESnapshotStatusInvalidSDK;
      return;
    }
    auto snapshot = activatedSnapshotsBySDKName_.objectForKey(SDKName).value_or(nullptr);
    // A timestamp of zero counts as no snapshot; the negated comparison also catches NaN.
    if (!snapshot || !(snapshot->timestamp() > DBL_EPSILON)) return;
    // The absolute difference makes a timestamp more than three days ahead of the clock stale too,
    // as after the clock was set back. Exactly 259200 seconds is still fresh.
    status = std::fabs(snapshot->timestamp() - now()) > kStaleSeconds ? MSRESnapshotStatusStale
                                                                       : MSRESnapshotStatusFresh;
  });
  return status;
}

void MSREManager::resetToDefaultsOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor()->logWithLevel(0, 800025, "Cannot reset to defaults for empty SDK Name");
    return;
  }
  dispatchSyncOnSerialQueue([&] {
    if (activatedSnapshotsBySDKName_.objectForKey(SDKName)) {
      // Only the activated snapshot leaves the maps here. Look-ups then go on to the launched
      // snapshot and the defaults, and a pending snapshot can still be activated.
      activatedSnapshotsBySDKName_.removeObjectForKey(SDKName);
      if (taskManager_) taskManager_->resetToDefaultsForSDKName(SDKName);
      monitor()->logWithLevel(8, 800027, "Reset all experiments to default. SDK name", SDKName);
    } else {
      monitor()->logWithLevel(0, 800026, "Cannot reset to defaults for unregistered SDK name");
    }
  });
}

void MSREManager::reset() { dropSnapshots(false); }

void MSREManager::clearAndDelete() { dropSnapshots(true); }

void MSREManager::dropSnapshots(bool deleteDatabase) {
  // Locking the weak pointer keeps the manager alive for the whole block. If this becomes the last
  // owner, the destructor runs on queue_ itself, the case in which it must not wait for the queue.
  dispatchAsyncOnSerialQueue([weak = weak_from_this(), this, deleteDatabase] {
    auto self = weak.lock();
    if (!self) return;
    if (taskManager_) deleteDatabase ? taskManager_->clearAndDelete() : taskManager_->reset();
    // Clients and default flags stay registered, so later look-ups answer from the defaults until
    // new snapshots come in.
    activatedSnapshotsBySDKName_.removeAllObjects();
    pendingSnapshotsBySDKName_.removeAllObjects();
    launchedSnapshotsBySDKName_.removeAllObjects();
  });
}

// ---- Task manager callbacks

bool MSREManager::taskManagerShouldFetchExperiments(MSRETaskManager&) {
  // One willing client is enough for a fetch, and a client whose delegate is missing or does not
  // implement the question counts as willing. The answer is false when every delegate declines or
  // no client is registered.
  for (const auto& [name, client] : registeredClientsBySDKName_.dictionary()) {
    auto delegate = client->delegate();
    if (!delegate || !delegate->respondsToSelector("shouldFetchExperimentsForClient:")) return true;
    if (delegate->shouldFetchExperimentsForClient(*client)) return true;
  }
  return false;
}

void MSREManager::taskManagerDidStartWithActivatedSnapshots(MSRETaskManager&, const MSRESnapshotList& activated,
                                                            const MSRESnapshotList& pending,
                                                            const MSRESnapshotList& launched) {
  // The lists are captured by value because the block may run after this callback has returned.
  dispatchAsyncOnSerialQueue([weak = weak_from_this(), this, activated, pending, launched] {
    auto self = weak.lock();
    if (!self) return;
    // Copies take the time of this start: staleness counts from it.
    for (const auto& snapshot : activated) activatedSnapshotsBySDKName_.setObject(snapshot->copy(), snapshot->SDKName());
    // Snapshots are kept without checking for a registered client, so an SDK that registers after
    // the start still finds its own.
    for (const auto& snapshot : pending) pendingSnapshotsBySDKName_.setObject(snapshot->copy(), snapshot->SDKName());
    for (const auto& snapshot : launched) launchedSnapshotsBySDKName_.setObject(snapshot->copy(), snapshot->SDKName());
  });
}

void MSREManager::taskManagerDidFinishFetchingExperimentSnapshots(MSRETaskManager&,
                                                                  const MSRESnapshotList& snapshots,
                                                                  const std::map<std::string, ns::Error>& errors) {
  if (snapshots.empty() && errors.empty()) {
    monitor()->logWithLevel(3, 800020, "No pending snapshots to notify the clients");
    return;
  }
  dispatchAsyncOnSerialQueue([weak = weak_from_this(), this, snapshots, errors] {
    auto self = weak.lock();
    if (!self) return;
    MSRESnapshotList manual;
    for (const auto& snapshot : snapshots) {
      auto copy = snapshot->copy();
      auto client = registeredClientsBySDKName_.objectForKey(snapshot->SDKName()).value_or(nullptr);
      auto delegate = client ? client->delegate() : nullptr;
      if (delegate && delegate->respondsToSelector("clientDidReceiveNewSnapshot:")) {
        // Marks the snapshot as waiting for its client, so that the database's automatic
        // activation passes over it. The same copy goes into the pending map and to the task
        // manager.
        copy->setManuallyActivated(true);
        manual.push_back(copy);
      }
      // Every fetched snapshot is stored here, manual or not, and replaces an older pending one of
      // the same SDK.
      pendingSnapshotsBySDKName_.setObject(copy, snapshot->SDKName());
    }
    for (const auto& [name, error] : errors) {
      auto client = registeredClientsBySDKName_.objectForKey(name).value_or(nullptr);
      auto delegate = client ? client->delegate() : nullptr;
      // Called directly on the serial queue, unlike the news of a new snapshot, which goes to the
      // delegate's own queue or the main queue.
      if (delegate && delegate->respondsToSelector("client:didReceiveFetchError:")) delegate->client(*client, error);
    }
    // Comes after the pending map is filled: by the time the upsert is reported back and the
    // client is told, activateSnapshotOfSDK can find the snapshot.
    if (!manual.empty() && taskManager_) taskManager_->upsertPendingSnapshots(manual);
  });
}

void MSREManager::taskManagerDidUpsertPendingSnapshots(MSRETaskManager&, const MSRESnapshotList& snapshots) {
  for (const auto& snapshot : snapshots) {
    auto client = registeredClientsBySDKName_.objectForKey(snapshot->SDKName()).value_or(nullptr);
    auto delegate = client ? client->delegate() : nullptr;
    // Checked again because the client or its delegate may have changed since the fetch; the
    // snapshot then stays pending and nobody is told.
    if (!delegate || !delegate->respondsToSelector("clientDidReceiveNewSnapshot:")) {
      monitor()->logWithLevel(
          0, 800021,
          "Cannot notify new snapshot for SDK because the delegate does not implement -clientDidReceiveNewSnapshot:",
          snapshot->SDKName());
      continue;
    }
    std::shared_ptr<dispatch::Queue> queue =
        delegate->respondsToSelector("queue") ? delegate->queue() : nullptr;
    if (!queue) queue = dispatch::Queue::main();
    // The weak reference lets the delegate go away before the block runs, in which case the notice
    // is dropped. The client is held strongly, so the reference passed to the delegate stays valid
    // during the call.
    queue->async([weakDelegate = std::weak_ptr(delegate), client] {
      if (auto target = weakDelegate.lock()) target->clientDidReceiveNewSnapshot(*client);
    });
  }
}

// Initialising this constant is what registers the two object members with the runtime; each name
// is paired with the member it stands for.
const bool MSREManager::runtimeClass_ = rt::registerClassMembers<MSREManager>(
    {rt::objectMember("taskManager_", &MSREManager::taskManager_),
     rt::objectMember("queue_", &MSREManager::queue_)});
