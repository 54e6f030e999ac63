/*
 * Keeps experiment snapshots current: it fetches them, stores them in a database and reports them
 * to the delegate, working on one serial queue. A start opens the database, promotes pending
 * snapshots, reports what is stored and arms an alarm. When the alarm fires, the fetch is made or
 * postponed, and either way the next one is scheduled, until the retries are used up. The success,
 * failure and backoff times in persisted storage drive that schedule, so they must be updated
 * before it is computed. Queued operations test for the database because it exists only once a
 * start has opened it.
 */
#include "Libraries/Measurement/Reporters/MSRETaskManager.h"

#include <cfloat>
#include <cmath>
#include <exception>

#include "Libraries/Measurement/Core/MSRScheduler.h"
#include "Libraries/Measurement/Reporters/MSREExperimentRequestBuilder.h"
#include "Libraries/Measurement/Reporters/MSREManager.h"
#include "Libraries/Measurement/Storage/MSREndpoints.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Libraries/TelemetryFoundation/ZULGzip.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr double kFetchInterval = 14400;      // 4 hours
constexpr double kInitialFetchDelay = 10;
constexpr double kBackoffInterval = 43200;    // 12 hours
// The waits double from this step: 1800, 3600, 7200, 14400, 28800 and 57600 seconds. Added up, the
// six rungs lie 1800, 5400, 12600, 27000, 55800 and 113400 seconds after the ladder's start.
constexpr double kRetryStep = 1800;
constexpr int kRetrySteps = 6;

constexpr int32_t kResponseSnapshots = 0;
constexpr int32_t kResponseSdkResponses = 1;
constexpr int32_t kSdkResponseName = 0;
constexpr int32_t kSdkResponseStatus = 1;
constexpr int32_t kSdkResponseSnapshot = 2;
constexpr int32_t kSnapshotSDKName = 0;

std::shared_ptr<MSRMonitor> monitor() { return MSREManager::monitor(); }

double now() { return ns::Clock::now().timeIntervalSince1970(); }

// A gzip member starts 1f 8b; a zlib stream with a deflate method byte
// whose header check passes. Anything else arrived already decoded.
bool looksCompressed(const ns::Data& data) {
  if (data.size() < 2) return false;
  if (data[0] == 0x1f && data[1] == 0x8b) return true;
  // For example 78 9c passes: the low nibble is 8, the high one 7, and 0x789c is 30876, which is
  // 31 times 996.
  return (data[0] & 0x0f) == 8 && (data[0] >> 4) <= 7 && ((data[0] << 8) | data[1]) % 31 == 0;
}

}  // namespace

std::shared_ptr<MSRETaskManager> MSRETaskManager::init() {
  // The alarm is made on this queue and network answers are delivered to it, so the database
  // pointer and the schedule state are used from one serial queue and need no lock.
  auto queue = dispatch::Queue::create("MSRExperimentWorkerQueue", dispatch::Queue::Kind::Serial,
                                       dispatch::Priority::Background);
  // Opening and checking the experiments' database, and what follows,
  // wait for the first screen, as the engine's start does.
  dispatch::holdUntilFirstScreen(queue);
  auto alarm = MSRAlarm::initWithDispatchQueue(queue, "MSRExperimentAlarm");
  std::string host = MSREndpoints::experimentURL().host().value_or("");
  auto network = ZULNetwork::initWithReachabilityHost(host);
  // If no network object can be made for the host, a plain one takes its place, so the manager
  // still has something to fetch with.
  if (!network) network = ZULNetwork::init();
  return initWithQueue(queue, alarm, network, std::make_shared<MSRUserDefaults>("MSRExperimentSuiteName"),
                       MSRApplicationSupportFilePath("zorori_experimentation_database.sql"), now());
}

std::shared_ptr<MSRETaskManager> MSRETaskManager::initWithQueue(std::shared_ptr<dispatch::Queue> queue,
                                                                std::shared_ptr<MSRAlarm> alarm,
                                                                std::shared_ptr<ZULNetwork> network,
                                                                std::shared_ptr<MSRConfigStore> persistedStorage,
                                                                std::string databasePath, double initTimestamp) {
  // The manager must be owned by a shared_ptr from the beginning, since its queued blocks get
  // their reference through weak_from_this.
  std::shared_ptr<MSRETaskManager> manager(new MSRETaskManager());
  manager->workerQueue_ = std::move(queue);
  manager->alarm_ = std::move(alarm);
  manager->network_ = std::move(network);
  manager->persistedStorage_ = std::move(persistedStorage);
  manager->databasePath_ = std::move(databasePath);
  manager->initializationTimestamp_ = initTimestamp;
  return manager;
}

std::shared_ptr<MSRETaskManagerDelegate> MSRETaskManager::delegate() const {
  // The delegate has a lock of its own because it is set directly by the caller and not through
  // the worker queue.
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void MSRETaskManager::setDelegate(std::weak_ptr<MSRETaskManagerDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

// ---- Queued operations

void MSRETaskManager::startTaskManager() {
  // The block holds the manager weakly: a queued start does not prolong its life, and does nothing
  // once it is gone.
  dispatchAsyncOnWorkerQueue([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startTaskManagerOnWorkerQueue();
  });
}

void MSRETaskManager::activatePendingSnapshot(const std::shared_ptr<MSRESnapshot>& snapshot, double timestamp) {
  if (!snapshot) {
    monitor()->logWithLevel(0, 820013, "Cannot activate an empty snapshot");
    return;
  }
  // The snapshot is captured strongly, so it outlives the caller's reference until the block has
  // run.
  dispatchAsyncOnWorkerQueue([weak = weak_from_this(), snapshot, timestamp] {
    auto self = weak.lock();
    if (!self || !self->database_) return;
    self->database_->performTransaction([&] {
      ns::Error error;
      if (self->database_->activateSnapshot(snapshot, timestamp, &error)) return true;
      // A failure without an error domain carries nothing to report, so it passes without a
      // message. The other database calls that test the domain follow the same rule.
      if (!error.domain().empty()) {
        monitor()->logWithLevel(1, 820014, "Cannot activate snapshot for SDK Name. Error", snapshot->SDKName(),
                                error);
      }
      return false;
    });
  });
}

void MSRETaskManager::resetToDefaultsForSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor()->logWithLevel(1, 820018, "Cannot reset to defaults for empty SDK name");
    return;
  }
  dispatchAsyncOnWorkerQueue([weak = weak_from_this(), SDKName] {
    auto self = weak.lock();
    if (!self || !self->database_) return;
    ns::Error error;
    if (!self->database_->deleteActivatedExperimentsOfSDKName(SDKName, &error) && !error.domain().empty()) {
      monitor()->logWithLevel(1, 820019, "Cannot reset to defaults in the database. SDK Name, error", SDKName, error);
    }
  });
}

void MSRETaskManager::upsertPendingSnapshots(const MSRESnapshotList& snapshots) {
  if (snapshots.empty()) {
    monitor()->logWithLevel(2, 820020, "Cannot upsert empty pending snapshot list");
    return;
  }
  dispatchAsyncOnWorkerQueue([weak = weak_from_this(), snapshots] {
    auto self = weak.lock();
    if (!self) return;
    ns::Error error;
    // The delegate hears of the snapshots only after the database has taken them. A missing
    // database counts as a failure and is logged with an empty error.
    if (self->database_ && self->database_->upsertPendingExperimentSnapshots(snapshots, &error)) {
      if (auto delegate = self->delegate()) delegate->taskManagerDidUpsertPendingSnapshots(*self, snapshots);
    } else {
      monitor()->logWithLevel(1, 820021, "Cannot upsert pending snapshots into the database. Error", error);
    }
  });
}

void MSRETaskManager::reset() {
  dispatchAsyncOnWorkerQueue([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    if (self->database_) self->database_->reset();
    // The times must go before scheduling. With none stored, a reset after the first scheduling
    // computes a time long past, and the next fetch comes due after 0.001 seconds instead of up to
    // 4 hours later.
    self->removeFetchTimestamps();
    self->scheduleFetchingExperimentsOnWorkerQueue();
  });
}

void MSRETaskManager::clearAndDelete() {
  dispatchAsyncOnWorkerQueue([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Unlike reset, this arms no new fetch.
    if (self->database_) self->database_->closeAndDelete();
    self->removeFetchTimestamps();
  });
}

void MSRETaskManager::removeFetchTimestamps() {
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchBackoffTimestamp);
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchFailureTimestamp);
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchSuccessTimestamp);
}

// ---- Start

void MSRETaskManager::startTaskManagerOnWorkerQueue() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("startTaskManagerOnWorkerQueue");
  database_ = MSREDatabase::initWithPath(databasePath_);
  // Without a database the start ends here: the delegate gets no start callback and no fetch is
  // armed.
  if (!database_) return;
  fetchAllSnapshotsOnWorkerQueue();
  scheduleFetchingExperimentsOnWorkerQueue();
}

void MSRETaskManager::fetchAllSnapshotsOnWorkerQueue() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("fetchAllSnapshotsOnWorkerQueue");
  if (!database_) return;
  // Stale activated snapshots are deleted before pending ones are promoted, both in one
  // transaction. If either step fails, the delegate is not told of a start, yet the caller still
  // goes on to schedule a fetch.
  bool started = database_->performTransaction([&] {
    ns::Error error;
    if (!database_->deleteStaleActivatedSnapshots(&error)) {
      if (!error.domain().empty()) {
        monitor()->logWithLevel(1, 820006, "Cannot delete stale activated snapshots. Error", error);
      }
      return false;
    }
    if (!database_->activatePendingSnapshotsAutomatically(&error)) {
      if (!error.domain().empty()) {
        monitor()->logWithLevel(1, 820007, "Cannot activate pending snapshots automatically. Error", error);
      }
      return false;
    }
    return true;
  });
  if (!started) {
    monitor()->logWithLevel(2, 820008, "Failed to start the task manager");
    return;
  }
  monitor()->logWithLevel(8, 820009, "Successfully start the task manager");
  auto delegate = this->delegate();
  if (!delegate) return;
  // Each of the three reads has its own error and falls back to an empty list, so one failed read
  // does not keep the others from the delegate. An empty result without an error is normal and is
  // not logged.
  auto read = [&](auto fetch, int64_t code, const char* message) {
    ns::Error error;
    auto snapshots = ((*database_).*fetch)(&error);
    if ((!snapshots || snapshots->empty()) && !error.domain().empty()) monitor()->logWithLevel(2, code, message, error);
    return snapshots.value_or(MSRESnapshotList{});
  };
  auto activated = read(&MSREDatabase::fetchAllActivatedSnapshots, 820010,
                        "Error in fetching all activated snapshots. Error");
  auto pending = read(&MSREDatabase::fetchAllPendingSnapshots, 820011, "Error in fetching all pending snapshots. Error");
  auto launched = read(&MSREDatabase::fetchAllLaunchedSnapshots, 820012,
                       "Error in fetching all launched snapshots. Error");
  delegate->taskManagerDidStartWithActivatedSnapshots(*this, activated, pending, launched);
}

// ---- Schedule

double MSRETaskManager::fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailure) {
  double current = now();
  // Folds a success time that lies in the future, as after the clock was set back, into the past:
  // at 1000 a stored 1300 gives 700. Otherwise the next fetch could be pushed far ahead. With no
  // stored success the base is exactly 0.
  double base = current - std::fabs(lastSuccess - current);
  double candidate = base + kFetchInterval;
  // The first call in a process waits at least 10 seconds and ignores earlier failures. A success
  // one hour ago gives a fetch in 3 hours; one five hours ago gives a fetch in 10 seconds. The
  // flag is set when the time is computed, not when a fetch is made.
  if (!hasMadeInitialFetch_) {
    hasMadeInitialFetch_ = true;
    return std::max(current + kInitialFetchDelay, candidate);
  }
  if (!(lastFailure > 0)) return candidate;
  // With no success on record the ladder starts at the manager's initialization time, otherwise at
  // the regular next fetch time.
  double start = base == 0 ? initializationTimestamp_ : candidate;
  for (int i = 0; i < kRetrySteps; ++i) {
    start += kRetryStep * std::pow(2.0, i);
    // The first rung after the last failure is the retry time. With a start of 0 and a failure at
    // 2000, the rung at 1800 is past and 5400 is returned. Rungs are fixed points and do not count
    // from the failure.
    if (start > lastFailure) return start;
  }
  // Zero means that every rung lies before the last failure, and tells the scheduler to stop.
  return 0;
}

double MSRETaskManager::storedTimestamp(const char* key) {
  auto value = persistedStorage_->objectForKey(key);
  // A missing or non-numeric value reads as 0, which the schedule takes as "never happened".
  return value && value->isNumber() ? value->doubleValue() : 0;
}

void MSRETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("scheduleFetchingExperimentsOnWorkerQueue");
  // This call also uses up the first-fetch rule, so each scheduling pass must make it exactly
  // once.
  double fetchTime = fetchTimeFromLastSuccessfulTimestamp(storedTimestamp(kMSRExperimentFetchSuccessTimestamp),
                                                          storedTimestamp(kMSRExperimentFetchFailureTimestamp));
  if (std::fabs(fetchTime) < DBL_EPSILON) {
    // The ladder is spent: the next process starts afresh.
    persistedStorage_->removeObjectForKey(kMSRExperimentFetchSuccessTimestamp);
    monitor()->logWithLevel(2, 820024, "Network attempted too many times. Will not schedule new network.");
    return;
  }
  double current = now();
  if (auto scheduled = alarm_->scheduledTimestamp()) {
    double due = scheduled->timeIntervalSince1970();
    // An alarm that is due no later than the wanted time is kept, so repeated scheduling cannot
    // push a fetch back. With none armed, or a later one, the code goes on to arm it anew.
    if (due != 0 && due <= fetchTime) {
      monitor()->logWithLevel(8, 820017, "Do not schedule a fetch task. Task already exists. Will be executed in seconds",
                              due - current);
      return;
    }
  }
  double backoff = storedTimestamp(kMSRExperimentFetchBackoffTimestamp);
  // Within 12 hours of a backoff, the fetch is moved to the end of that period unless it is
  // already later. A backoff 2 hours ago means no fetch for another 10 hours; after the 12 hours
  // the stored time has no effect.
  if (backoff != 0 && current - backoff < kBackoffInterval) fetchTime = std::max(fetchTime, backoff + kBackoffInterval);
  double delay = fetchTime - current;
  // An overdue time becomes a very short delay, so the fetch still goes through the alarm and is
  // not run from inside the scheduler.
  if (delay < 0 || std::fabs(delay) < DBL_EPSILON) delay = 0.001;
  alarm_->runAfterDelay(delay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // The alarm runs this block directly and not through dispatchAsyncOnWorkerQueue, so it needs
    // its own guard against exceptions.
    try {
      // Asked when the fetch falls due, not when it is armed: the first one
      // is armed at the start, before any client has registered (at a
      // launch the measurement's own registers later), and an answer kept
      // from then would turn every launch's fetch into a postponement.
      auto delegate = self->delegate();
      // With no delegate to object, the fetch goes ahead.
      if (!delegate || delegate->taskManagerShouldFetchExperiments(*self)) {
        self->fetchExperiments();
      } else {
        self->postponeFetchExperiments();
      }
    } catch (const ns::Exception& exception) {
      monitor()->logWithLevel(1, 820026, "Exception on async worker queue", exception);
    }
  });
}

void MSRETaskManager::postponeFetchExperiments() {
  // Stores the present as the last success although nothing was fetched, which puts the next
  // attempt 4 hours away. Without it an overdue time would stay overdue, and a delegate that keeps
  // refusing would be asked again every millisecond.
  persistedStorage_->setObject(ns::Value(now()), kMSRExperimentFetchSuccessTimestamp);
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchFailureTimestamp);
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchBackoffTimestamp);
  scheduleFetchingExperimentsOnWorkerQueue();
}

// ---- Fetch

void MSRETaskManager::fetchExperiments() {
  auto request = MSREExperimentRequestBuilder::sharedInstance()->request();
  // A request that yields no bytes is still posted, with an empty body.
  ns::Data body = request->protoBuffer().value_or(ns::Data{});
  monitor()->logWithLevel(8, 820001, "Fetching new experiments. Request", ns::Value(body));
  ns::URLComponents components = ns::URLComponents::withURL(MSREndpoints::experimentURL());
  components.setPath("/sdk-exp");
  // If the URL cannot be put together with the new path, the configured endpoint is used as it is.
  ns::URL url = components.url().value_or(MSREndpoints::experimentURL());
  // The answer is handled on the worker queue, where the database and the schedule may be touched.
  network_->postURL(url, body, workerQueue_, false,
                    [weak = weak_from_this()](std::optional<net::HTTPURLResponse> response,
                                              std::optional<ns::Data> data, std::optional<ns::Error> error) {
                      auto self = weak.lock();
                      if (!self) return;
                      // Only bytes with a compression header are inflated; a body that is already
                      // plain goes on unchanged, since inflating it would fail and cost the whole
                      // response.
                      if (data && looksCompressed(*data)) {
                        ns::Error inflateError;
                        auto inflated = ZULGzip::zul_dataByInflatingGzippedData(*data, &inflateError);
                        if (!inflated) {
                          monitor()->logWithLevel(2, 820023, "Cannot inflate downloaded experiment data. Error",
                                                  inflateError);
                          // What cannot be read is no answer: a failed fetch.
                          self->recordFailedFetch(response ? response->statusCode() : 0, inflateError);
                          return;
                        }
                        data = std::move(inflated);
                      }
                      self->handleFetchingExperimentsResponse(response, data, error);
                    });
}

void MSRETaskManager::recordFailedFetch(int status, const std::optional<ns::Error>& error) {
  // One reading of the clock serves both stamps, so failure and backoff carry the same time.
  double current = now();
  persistedStorage_->setObject(ns::Value(current), kMSRExperimentFetchFailureTimestamp);
  // These are the HTTP answers for an unavailable service and for too many requests, so they also
  // start the 12-hour pause. Other failures, including status 0 for no response, are left to the
  // retry ladder alone.
  if (status == 503 || status == 429) {
    persistedStorage_->setObject(ns::Value(current), kMSRExperimentFetchBackoffTimestamp);
  }
  monitor()->logWithLevel(1, 820002, "Network fetch failed. Will retry later. Code, error", status,
                          error ? MSRLogContext(*error) : MSRLogContext(ns::Value()));
  // Must follow the stored failure time, which selects the next rung of the ladder.
  scheduleFetchingExperimentsOnWorkerQueue();
}

void MSRETaskManager::handleFetchingExperimentsResponse(const std::optional<net::HTTPURLResponse>& response,
                                                        const std::optional<ns::Data>& data,
                                                        const std::optional<ns::Error>& error) {
  int status = response ? response->statusCode() : 0;
  // 204 is a success without content and goes on with whatever body there is; other statuses, even
  // in the 2xx range, count as failed.
  if (status != 200 && status != 204) {
    recordFailedFetch(status, error);
    return;
  }
  // An empty body is an empty response; one that is no response is a
  // failure, so that the snapshots it was meant to carry come on retry.
  auto message = MSRPBExperimentResponse::initWithBuffer(data);
  if (!message) {
    recordFailedFetch(status, ns::Error::withDescription(kMSRExperimentErrorDomain, -1,
                                                         "The experiment response could not be decoded"));
    return;
  }
  monitor()->logWithLevel(8, 820003, "Successful fetch. Got network response. Code, data", status,
                          data ? ns::Value(*data) : ns::Value());
  // Success is recorded once the response has decoded, before the database is written. A failed
  // write is therefore logged but starts no retry, and the delegate still gets the snapshots.
  persistedStorage_->setObject(ns::Value(now()), kMSRExperimentFetchSuccessTimestamp);
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchFailureTimestamp);
  persistedStorage_->removeObjectForKey(kMSRExperimentFetchBackoffTimestamp);
  MSRESnapshotList snapshots = experimentSnapshotsFromExperimentResponse(message.get()).value_or(MSRESnapshotList{});
  auto errors = errorsFromExperimentResponse(message.get());
  if (!snapshots.empty()) {
    ns::Error upsertError;
    if (!database_ || !database_->upsertPendingExperimentSnapshots(snapshots, &upsertError)) {
      monitor()->logWithLevel(1, 820022, "Cannot upsert pending snapshots. Error, snapshots", upsertError,
                              static_cast<int64_t>(snapshots.size()));
    }
  }
  // Called even when there are no snapshots, so that errors for single SDKs reach the delegate.
  if (auto delegate = this->delegate()) delegate->taskManagerDidFinishFetchingExperimentSnapshots(*this, snapshots, errors);
  // With a fresh success time and the failure and backoff times gone, this normally arms the next
  // fetch 4 hours from now.
  scheduleFetchingExperimentsOnWorkerQueue();
}

std::optional<MSRESnapshotList> MSRETaskManager::experimentSnapshotsFromExperimentResponse(
    const MSRPBExperimentResponse* response) {
  if (!response) {
    monitor()->logWithLevel(2, 820015, "Cannot create experiment snapshots from nil response");
    return std::nullopt;
  }
  std::vector<std::shared_ptr<MSRPBSnapshot>> protos;
  for (const auto& element :
       MSRPBMessageGetArray<MSRPBSnapshot>(response, kResponseSnapshots).value_or(MSRPBArray{})) {
    if (auto proto = MSRPBArrayElementMessage<MSRPBSnapshot>(element)) protos.push_back(proto);
  }
  // The snapshots inside the per-SDK answers are read only if the response has none at its top
  // level, so the two sources are never mixed.
  if (protos.empty()) {
    for (const auto& element :
         MSRPBMessageGetArray<MSRPBSdkResponse>(response, kResponseSdkResponses).value_or(MSRPBArray{})) {
      auto sdkResponse = MSRPBArrayElementMessage<MSRPBSdkResponse>(element);
      auto proto = sdkResponse ? MSRPBMessageGetMessage<MSRPBSnapshot>(sdkResponse.get(), kSdkResponseSnapshot)
                               : nullptr;
      if (!proto) continue;
      std::string name = MSRPBMessageGetString(sdkResponse.get(), kSdkResponseName).value_or("");
      // A name given by the SDK's answer replaces the one inside its snapshot; if the answer has
      // none, the snapshot keeps its own.
      if (!name.empty()) MSRPBMessageSetString(proto.get(), kSnapshotSDKName, name);
      protos.push_back(proto);
    }
  }
  MSRESnapshotList snapshots;
  for (const auto& proto : protos) {
    auto snapshot = MSRESnapshot::initWithProtobuf(proto.get());
    // A proto that makes no snapshot, such as one without a name, is logged and skipped while the
    // rest are kept.
    if (!snapshot) {
      monitor()->logWithLevel(2, 820016, "Cannot create a snapshot from the proto");
      continue;
    }
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

std::map<std::string, ns::Error> MSRETaskManager::errorsFromExperimentResponse(const MSRPBExperimentResponse* response) {
  std::map<std::string, ns::Error> errors;
  if (!response) return errors;
  for (const auto& element :
       MSRPBMessageGetArray<MSRPBSdkResponse>(response, kResponseSdkResponses).value_or(MSRPBArray{})) {
    auto sdkResponse = MSRPBArrayElementMessage<MSRPBSdkResponse>(element);
    // An answer without a status field reports no error, and neither does a status of 0 or a
    // missing name, as an error needs a name to be filed under.
    if (!sdkResponse || !MSRPBMessageHasField(sdkResponse.get(), kSdkResponseStatus)) continue;
    int64_t status = static_cast<uint32_t>(MSRPBMessageGetInt32(sdkResponse.get(), kSdkResponseStatus));
    std::string name = MSRPBMessageGetString(sdkResponse.get(), kSdkResponseName).value_or("");
    if (status == 0 || name.empty()) continue;
    // Statuses 1, 2 and 3 become codes -2, -3 and -4; another nonzero status, such as 7, becomes
    // -1.
    int64_t code = status >= 1 && status <= 3 ? -(status + 1) : -1;
    // If a name occurs twice, its later error replaces the earlier one.
    errors.insert_or_assign(name, ns::Error(kMSRExperimentErrorDomain, code));
  }
  return errors;
}

std::optional<MSRESnapshotList> MSRETaskManager::experimentSnapshotsFromData(const ns::Data& data) {
  if (data.empty()) {
    monitor()->logWithLevel(2, 820025, "Cannot create experiment snapshots from empty data");
    return std::nullopt;
  }
  auto response = MSRPBExperimentResponse::initWithBuffer(data);
  // Data that does not decode gives a null response, which the callee logs and answers with no
  // list. A decoded response without snapshots gives an empty list instead.
  return experimentSnapshotsFromExperimentResponse(response.get());
}

// ---- Queue

void MSRETaskManager::dispatchAsyncOnWorkerQueue(std::function<void()> block) {
  workerQueue_->async([block = std::move(block)] {
    // Stops an ns::Exception at the end of its block, so the queue goes on with the next one.
    // Other exception types are not caught here.
    try {
      block();
    } catch (const ns::Exception& exception) {
      monitor()->logWithLevel(1, 820026, "Exception on async worker queue", exception);
    }
  });
}

void MSRETaskManager::dispatchSyncOnWorkerQueue(const std::function<void()>& block) {
  // Carries the exception out of the block: it is caught and logged on the queue, then thrown
  // again on the calling thread after sync has returned, so it never unwinds through the queue's
  // own code. Calling this from the worker queue would make the serial queue wait for itself.
  std::exception_ptr thrown;
  workerQueue_->sync([&] {
    try {
      block();
    } catch (const ns::Exception& exception) {
      monitor()->logWithLevel(1, 820027, "Exception on sync worker queue", exception);
      thrown = std::current_exception();
    }
  });
  if (thrown) std::rethrow_exception(thrown);
}

const bool MSRETaskManager::runtimeClass_ = rt::registerClassMembers<MSRETaskManager>(
    {rt::objectMember("alarm_", &MSRETaskManager::alarm_),
     rt::objectMember("network_", &MSRETaskManager::network_),
     rt::objectMember("persistedStorage_", &MSRETaskManager::persistedStorage_),
     rt::objectMember("workerQueue_", &MSRETaskManager::workerQueue_),
     rt::objectMember("database_", &MSRETaskManager::database_),
     rt::objectMember("delegate_", &MSRETaskManager::delegate_)});
