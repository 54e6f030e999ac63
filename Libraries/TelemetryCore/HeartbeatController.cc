/*
 * Turns each call into a transform handed to the storage, so the decision to add, drain or remove
 * is made on the bundle as loaded at that moment, not on a copy held here. Days are compared by
 * exact date, so the date provider must give the same value for the whole of a day, as
 * standardizedDate does. Logging is queued and both flushes wait, so a flush that follows a log on
 * one thread finds its heartbeat already stored.
 */
#include "Libraries/TelemetryCore/HeartbeatController.h"

#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/TimeZone.h"
#include "Platform/Runtime/ClassMembers.h"

namespace zovcore {

ns::Date standardizedDate(ns::Date date) {
  static const ns::Calendar* calendar = [] {
    auto* c = new ns::Calendar(ns::Calendar::Identifier::ISO8601);
    c->setLocale(ns::Locale::posix());
    c->setTimeZone(*ns::TimeZone::forSecondsFromGMT(0));
    return c;
  }();
  return calendar->startOfDay(date);
}

HeartbeatController::HeartbeatController(const std::string& id)
    : HeartbeatController(HeartbeatStorage::sharedStorage(id), [] { return standardizedDate(ns::Date::now()); }) {}

HeartbeatController::HeartbeatController(std::shared_ptr<HeartbeatStorageProtocol> storage,
                                         std::function<ns::Date()> dateProvider)
    : storage_(std::move(storage)), dateProvider_(std::move(dateProvider)) {}

void HeartbeatController::log(const std::string& agent) {
  // Read before queueing, so a change that runs after midnight still records the day of the call.
  ns::Date today = dateProvider_();
  storage_->updateBundleAsync([agent, today](std::optional<HeartbeatsBundle> stored) {
    HeartbeatsBundle bundle = stored ? std::move(*stored) : HeartbeatsBundle(kHeartbeatsStorageCapacity);
    std::vector<TimePeriod> due;
    for (const auto& [period, last] : bundle.lastAddedHeartbeatDates) {
      // A new bundle's daily date is the distant past, so the first log is due; a second log that
      // day finds a difference of 0 and adds nothing.
      if (today.timeIntervalSince(last) >= timeInterval(period)) due.push_back(period);
    }
    if (!due.empty()) bundle.append(Heartbeat{agent, today, 0, due});
    return std::optional<HeartbeatsBundle>(std::move(bundle));
  });
}

HeartbeatsPayload HeartbeatController::flush() {
  std::optional<HeartbeatsBundle> previous;
  bool saved = storage_->replaceBundle(
      [](std::optional<HeartbeatsBundle> stored) -> std::optional<HeartbeatsBundle> {
        if (!stored) return std::nullopt;
        HeartbeatsBundle emptied(kHeartbeatsStorageCapacity);
        emptied.lastAddedHeartbeatDates = stored->lastAddedHeartbeatDates;
        return emptied;
      },
      &previous);
  // After a failed save the heartbeats are still on disk; giving them out here as well would
  // report them twice.
  if (!saved || !previous) return HeartbeatsPayload::emptyPayload();
  return previous->makeHeartbeatsPayload();
}

HeartbeatsPayload HeartbeatController::flushHeartbeatFromToday() {
  ns::Date today = dateProvider_();
  std::optional<Heartbeat> removed;
  storage_->updateBundleSync([&removed, today](std::optional<HeartbeatsBundle> stored) {
    // Only the buffer loses the heartbeat. The last-added date stays, so another log today adds
    // nothing.
    if (stored) removed = stored->removeHeartbeat(today);
    return stored;
  });
  if (!removed) return HeartbeatsPayload::emptyPayload();
  HeartbeatsPayload payload;
  payload.userAgentPayloads.push_back({removed->agent, {removed->date}});
  return payload;
}

}  // namespace zovcore

const bool zovcore::HeartbeatController::runtimeClass_ = rt::registerClassMembers<zovcore::HeartbeatController>(
    {rt::objectMember("storage_", &HeartbeatController::storage_)});
