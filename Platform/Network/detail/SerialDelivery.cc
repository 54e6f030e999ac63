/*
 * Runs pending blocks in one executor turn, taking each under the mutex but running it unlocked,
 * so a block may itself call deliver.
 */
#include "Platform/Network/detail/SerialDelivery.h"

#include "Platform/Network/detail/Engine.h"

namespace net::detail {

void SerialDelivery::scheduleNext() {
  std::function<void()> drain = [self = shared_from_this()] {
    for (;;) {
      std::function<void()> block;
      {
        std::lock_guard lock(self->mutex_);
        if (self->pending_.empty()) {
          // Cleared under the lock that found the deque empty: a concurrent deliver is either seen
          // by this loop or schedules a new drain.
          self->running_ = false;
          return;
        }
        block = std::move(self->pending_.front());
        self->pending_.pop_front();
      }
      block();
    }
  };
  if (Engine::takeDelivery(executor_, drain)) return;
  executor_->execute(std::move(drain));
}

}  // namespace net::detail
