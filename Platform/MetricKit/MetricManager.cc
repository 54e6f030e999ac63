/*
 * Keeps the list of subscribers and hands payloads to them. Deliveries go through liveSubscribers,
 * which copies the list into strong references under mutex_ and releases the lock before any
 * callback runs. A callback may therefore add or remove subscribers, and a subscriber stays alive
 * until the delivery is over. The first subscription also triggers the delivery of the waiting
 * files, on the subscribing thread.
 */
#include "Platform/MetricKit/MetricManager.h"

#include <algorithm>
#include <utility>

#include "Platform/Foundation/FileManager.h"
#include "Platform/MetricKit/DiagnosticFiles.h"

namespace mx {

MetricManager& MetricManager::shared() {
  // Allocated once and not destroyed, so the manager is still usable while other static objects
  // are torn down at exit.
  static auto* manager = new MetricManager();
  return *manager;
}

void MetricManager::addSubscriber(const std::shared_ptr<MetricManagerSubscriber>& subscriber) {
  if (!subscriber) return;
  // Carries the decision out of the locked block. Delivery locks mutex_ again, and std::mutex is
  // not recursive, so delivering inside the block would deadlock.
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& existing : subscribers_) {
      if (existing.lock() == subscriber) return;
    }
    subscribers_.push_back(subscriber);
    // exchange returns the old flag, so `first` is true for one call per process, even if that
    // subscriber is later removed and another added.
    first = !std::exchange(subscribedOnce_, true);
  }
  // What waited for the app is handed over as it subscribes, before it goes
  // on: it decides at once whether to wait for data (a file still there).
  if (first) deliverWaitingDiagnostics();
}

size_t MetricManager::deliverWaitingDiagnostics() {
  // Checked before the files are read, so that without a subscriber they stay for a later call.
  if (liveSubscribers().empty()) return 0;
  std::vector<WaitingPayload> waiting = waitingDiagnosticPayloads();
  if (waiting.empty()) return 0;
  std::vector<std::shared_ptr<DiagnosticPayload>> payloads;
  for (const auto& entry : waiting) payloads.push_back(entry.payload);
  deliverDiagnosticPayloads(payloads);
  // Delivered once: a file that cannot be removed is delivered again by
  // the next launch.
  for (const auto& entry : waiting) ns::FileManager::defaultManager().removeItem(entry.path);
  return payloads.size();
}

void MetricManager::removeSubscriber(const std::shared_ptr<MetricManagerSubscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [&](const auto& existing) {
    auto live = existing.lock();
    // Entries whose subscriber is gone are dropped along the way.
    return !live || live == subscriber;
  });
}

std::vector<std::shared_ptr<MetricManagerSubscriber>> MetricManager::liveSubscribers() {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [](const auto& existing) { return existing.expired(); });
  std::vector<std::shared_ptr<MetricManagerSubscriber>> live;
  for (const auto& existing : subscribers_) {
    // A subscriber can still expire between the erase above and this line, as its owners do not
    // take mutex_; hence the second check.
    if (auto subscriber = existing.lock()) live.push_back(std::move(subscriber));
  }
  return live;
}

void MetricManager::deliverDiagnosticPayloads(const std::vector<std::shared_ptr<DiagnosticPayload>>& payloads) {
  for (const auto& subscriber : liveSubscribers()) subscriber->didReceiveDiagnosticPayloads(payloads);
}

void MetricManager::deliverMetricPayloads(const std::vector<std::shared_ptr<MetricPayload>>& payloads) {
  for (const auto& subscriber : liveSubscribers()) subscriber->didReceiveMetricPayloads(payloads);
}

}  // namespace mx
