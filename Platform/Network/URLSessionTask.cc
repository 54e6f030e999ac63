/*
 * Keeps a task's visible state and passes its start and cancellation to the engine. resume() and
 * cancel() change the state under the task's mutex, then post a closure that calls the TaskRun.
 */
#include "Platform/Network/URLSessionTask.h"

#include "Platform/Network/URLSession.h"
#include "Platform/Network/detail/Engine.h"
#include "Platform/Network/detail/SessionState.h"
#include "Platform/Network/detail/TaskRun.h"

namespace net {

// original_ is declared before current_, so it is copied before the request is moved from.
URLSessionTask::URLSessionTask(std::shared_ptr<URLSession>, uint64_t identifier, URLRequest request)
    : identifier_(identifier), original_(request), current_(std::move(request)) {}

URLSessionTask::~URLSessionTask() {
  // A task let go of without ever running still counted as unfinished.
  if (run_ && !run_->hasEnded()) run_->session()->state().taskEnded(run_->session());
}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<HTTPURLResponse> URLSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

std::optional<ns::Error> URLSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

URLSessionTask::State URLSessionTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void URLSessionTask::resume() {
  {
    // Check and change share one lock, so of several resume() calls only the first posts a begin.
    std::lock_guard lock(mutex_);
    if (state_ != State::Suspended) return;
    state_ = State::Running;
  }
  // The closure owns the task until it has run. The mark is taken now, not when begin runs.
  detail::Engine::shared().postOrLead(
      [self = shared_from_this(), mark = detail::markUnderWay()] { self->run_->begin(self, mark); });
}

void URLSessionTask::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Canceling || state_ == State::Completed) return;
    // Also applies to a suspended task, which resume() then no longer starts.
    state_ = State::Canceling;
  }
  detail::Engine::shared().post([self = shared_from_this()] { self->run_->cancel(); });
}

}  // namespace net
