#include "Platform/Dispatch/FirstScreen.h"

#include <mutex>
#include <vector>

namespace dispatch {
namespace {

enum class Phase { NotHolding, Holding, Shown };

struct Held {
  std::mutex mutex;
  Phase phase = Phase::NotHolding;
  std::vector<std::shared_ptr<Queue>> queues;
};

Held& held() {
  static Held* state = new Held();  // used until the process ends
  return *state;
}

}  // namespace

void holdStartUpUntilFirstScreen() {
  std::lock_guard lock(held().mutex);
  if (held().phase == Phase::NotHolding) held().phase = Phase::Holding;
}

void firstScreenShown() {
  std::vector<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard lock(held().mutex);
    if (held().phase != Phase::Holding) return;
    held().phase = Phase::Shown;
    queues.swap(held().queues);
  }
  for (const auto& queue : queues) queue->resume();
}

void holdUntilFirstScreen(const std::shared_ptr<Queue>& queue) {
  if (!queue) return;
  std::lock_guard lock(held().mutex);
  if (held().phase != Phase::Holding) return;
  queue->suspend();
  held().queues.push_back(queue);
}

}  // namespace dispatch
