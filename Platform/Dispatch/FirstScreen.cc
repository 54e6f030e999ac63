/*
 * Keeps chosen queues suspended during start-up and releases them together. Queues handed to
 * holdUntilFirstScreen count only in the holding phase, which holdStartUpUntilFirstScreen opens
 * and firstScreenShown ends. Weak references to the released queues stay behind, so that
 * afterHeldWork can place a block behind what they had queued.
 */
#include "Platform/Dispatch/FirstScreen.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace dispatch {
namespace {

enum class Phase { NotHolding, Holding, Shown };

struct Held {
  std::mutex mutex;
  Phase phase = Phase::NotHolding;
  std::vector<std::shared_ptr<Queue>> queues;
  std::vector<std::weak_ptr<Queue>> released;
};

Held& held() {
  static Held* state = new Held();  // used until the process ends
  return *state;
}

}  // namespace

void holdStartUpUntilFirstScreen() {
  std::lock_guard lock(held().mutex);
  // Once Shown, a further call does not open a second hold.
  if (held().phase == Phase::NotHolding) held().phase = Phase::Holding;
}

void firstScreenShown() {
  std::vector<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard lock(held().mutex);
    if (held().phase != Phase::Holding) return;
    held().phase = Phase::Shown;
    queues.swap(held().queues);
    held().released.assign(queues.begin(), queues.end());
  }
  // Resumed after the mutex is released, so work that starts at once can call back into these
  // functions.
  for (const auto& queue : queues) queue->resume();
}

void afterHeldWork(std::function<void()> block) {
  std::vector<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard lock(held().mutex);
    for (const auto& weak : held().released)
      if (auto queue = weak.lock()) queues.push_back(std::move(queue));
  }
  // Nothing is listed as released before the first screen either, so the block then runs at once
  // on the calling thread.
  if (queues.empty()) {
    block();
    return;
  }
  // Each queue's last held block is followed by a mark; the last mark
  // hands the block to the main queue.
  auto left = std::make_shared<std::atomic<size_t>>(queues.size());
  auto shared = std::make_shared<std::function<void()>>(std::move(block));
  for (const auto& queue : queues) {
    queue->async([left, shared] {
      if (--*left == 0) Queue::main()->async([shared] { (*shared)(); });
    });
  }
}

void holdUntilFirstScreen(const std::shared_ptr<Queue>& queue) {
  if (!queue) return;
  std::lock_guard lock(held().mutex);
  if (held().phase != Phase::Holding) return;
  queue->suspend();
  // A queue handed in twice is suspended twice and listed twice, so the resumes balance.
  held().queues.push_back(queue);
}

void forgetFirstScreenForTesting() {
  std::vector<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard lock(held().mutex);
    held().phase = Phase::NotHolding;
    queues.swap(held().queues);
    held().released.clear();
  }
  for (const auto& queue : queues) queue->resume();
}

}  // namespace dispatch
