// A hook that tests set to hear the steps of a long piece of work, told on
// the work's own thread (a child process ends itself after a counted step,
// say). Set from any thread; told outside the lock, so the hook may end the
// process or set another hook.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace notes {

class StepObserver {
 public:
  void set(std::function<void(std::string_view step)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  void tell(std::string_view step) const {
    std::function<void(std::string_view)> told;
    {
      std::lock_guard lock(mutex_);
      told = observer_;
    }
    if (told) told(step);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(std::string_view)> observer_;
};

}  // namespace notes
