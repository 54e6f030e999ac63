/*
 * Runs blocks of serial and concurrent queues on a shared worker pool and passes the main queue's
 * to the main run loop. Queued work becomes an Item, which dispatchReady() starts from the front
 * as far as the queue's rules allow; complete() returns the slot and calls dispatchReady() again,
 * so a finishing block pulls in the next. A sync item carries no block: its caller waits for a
 * turn and runs the block itself. QueueScope frames tell which queues a thread is on, for lookups
 * and the deadlock check.
 */
#include "Platform/Dispatch/Queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Dispatch/detail/CurrentQueue.h"
#include "Platform/Dispatch/detail/Scheduler.h"
#include "Platform/Dispatch/detail/ThreadPool.h"
#include "Platform/Foundation/Error.h"

namespace dispatch {

namespace {

constexpr const char* kMainLabel = "main-thread";

// A caller inside sync waits here until the queue lets it run.
struct SyncTurn {
  std::mutex mutex;
  std::condition_variable cv;
  // A flag, since the turn may be granted before the caller begins to wait, and condition
  // variables can wake spuriously.
  bool go = false;
};

struct Item {
  Block block;
  bool barrier = false;
  // Points into the waiting caller's stack, which stays valid because sync() does not return
  // before `go` is set.
  SyncTurn* turn = nullptr;            // sync: the caller runs the block
  std::shared_ptr<Queue> keepAlive;    // a queued block retains its queue
};

[[noreturn]] void deadlock(const std::string& label, const char* how) {
  throw ns::Exception(ns::kInternalInconsistencyException,
                      "dispatch: sync onto queue \"" + label + "\" " + how + " would deadlock");
}

}  // namespace

struct Queue::State {
  bool isMain = false;
  // Atomic because markAsUpkeep() sets it without taking `mutex`.
  std::atomic<bool> upkeep{false};
  std::mutex mutex;
  std::deque<Item> items;
  // Blocks started and not yet completed, including those run by sync() callers and runIfFree().
  int inflight = 0;
  // Set while a serial block or a barrier runs; inflight is then exactly 1.
  bool exclusiveRunning = false;
  int suspendCount = 0;
  // Guards `specifics` and `target`; `mutex` guards the items and the counters.
  mutable std::mutex specificsMutex;
  std::map<const void*, void*> specifics;
  std::shared_ptr<Queue> target;

  // Starts what the queue allows: everything up to the next barrier on a
  // concurrent queue, one block at a time on a serial one.
  static void dispatchReady(Queue& queue, State& s, std::unique_lock<std::mutex>& lock);
  static void complete(Queue& queue, State& s, bool exclusive);
  static void runOnWorker(Queue& queue, State& s, Block& block, bool exclusive);
  static void sync(Queue& queue, State& s, const Block& block, bool barrier);
  static State& of(const Queue& queue) { return *queue.state_; }
};

void Queue::State::runOnWorker(Queue& queue, State& s, Block& block, bool exclusive) {
  {
    detail::QueueScope scope(&queue, exclusive);
    block();
  }
  // The captures are destroyed while the slot is still held, so on a serial queue they are gone
  // before the next block starts, and with no lock held, so their destructors may use this queue.
  block = nullptr;
  complete(queue, s, exclusive);
}

// Called with s.mutex held. On a concurrent queue holding A, B, barrier C and D, A and B start and
// C stops the loop at inflight 2. The complete() that brings inflight to 0 starts C alone, and
// exclusiveRunning holds D back until C is done.
void Queue::State::dispatchReady(Queue& queue, State& s, std::unique_lock<std::mutex>& lock) {
  while (!s.items.empty() && s.suspendCount == 0 && !s.exclusiveRunning) {
    Item& front = s.items.front();
    bool exclusive = queue.kind() == Queue::Kind::Serial || front.barrier;
    if (exclusive && s.inflight > 0) break;
    Item item = std::move(front);
    s.items.pop_front();
    ++s.inflight;
    if (exclusive) s.exclusiveRunning = true;
    if (item.turn) {
      // Notified under the turn's mutex: the caller cannot leave its wait and destroy the turn
      // before this is done with it. The slot stays taken until the caller's own complete().
      std::lock_guard turnLock(item.turn->mutex);
      item.turn->go = true;
      item.turn->cv.notify_one();
      continue;
    }
    // The item's reference moves on to the task, so the queue outlives its last owner until the
    // block has run.
    auto self = std::move(item.keepAlive);
    std::function<void()> task = [self, block = std::move(item.block), exclusive]() mutable {
      runOnWorker(*self, *self->state_, block, exclusive);
    };
    // Returns the slot without running the block. It locks s.mutex, so it cannot be called from
    // within submit(), where that is held.
    auto abandon = [self, exclusive] { complete(*self, *self->state_, exclusive); };
    if (!detail::ThreadPool::shared().submit(std::move(task), !s.upkeep, std::move(abandon))) {
      // The workers have stopped (the process ends): the block will never
      // run, so it must not hold the queue; a sync behind it runs inline.
      --s.inflight;
      if (exclusive) s.exclusiveRunning = false;
      // Its captures may reach this queue as they go.
      lock.unlock();
      task = nullptr;
      // Items and counters may have changed while unlocked; the loop condition reads them afresh.
      lock.lock();
    }
  }
}

// `exclusive` must be the value the slot was claimed with, or exclusiveRunning would stay set and
// stall the queue.
void Queue::State::complete(Queue& queue, State& s, bool exclusive) {
  std::unique_lock lock(s.mutex);
  --s.inflight;
  if (exclusive) s.exclusiveRunning = false;
  dispatchReady(queue, s, lock);
}

Queue::Queue(std::string label, Kind kind, Priority priority)
    : label_(std::move(label)), kind_(kind), priority_(priority), state_(std::make_unique<State>()) {}

Queue::~Queue() = default;

std::shared_ptr<Queue> Queue::create(std::string label, Kind kind, Priority priority) {
  return std::shared_ptr<Queue>(new Queue(std::move(label), kind, priority));
}

// The main and global queues are never destroyed: code running during exit
// may still ask for them.
const std::shared_ptr<Queue>& Queue::main() {
  static const auto* queue = [] {
    auto q = std::shared_ptr<Queue>(new Queue(kMainLabel, Kind::Serial, Priority::High));
    // Set before the queue is visible to others, so it can be read without a lock.
    q->state_->isMain = true;
    return new std::shared_ptr<Queue>(std::move(q));
  }();
  return *queue;
}

const std::shared_ptr<Queue>& Queue::global(Priority priority) {
  static const auto* queues = new std::shared_ptr<Queue>[4]{
      create("global.high", Kind::Concurrent, Priority::High),
      create("global.default", Kind::Concurrent, Priority::Default),
      create("global.utility", Kind::Concurrent, Priority::Utility),
      create("global.background", Kind::Concurrent, Priority::Background),
  };
  // The array follows the order of the Priority enum: Utility is 2 and picks the third queue.
  return queues[static_cast<int>(priority)];
}

bool Queue::isMain() const { return state_->isMain; }

std::shared_ptr<Queue> Queue::current() {
  auto& frames = detail::currentQueues();
  // Frames come before the main-thread test: a block that sync() runs on the main thread belongs
  // to the queue it was synced onto.
  if (!frames.empty()) return const_cast<Queue*>(frames.back().queue)->shared_from_this();
  if (isMainThread()) return main();
  return nullptr;
}

std::string Queue::currentLabel() {
  auto& frames = detail::currentQueues();
  if (!frames.empty()) return frames.back().queue->label();
  return isMainThread() ? kMainLabel : "";
}

bool Queue::isCurrent() const {
  if (state_->isMain) return isMainThread();
  // Outer frames count too: when a block on A syncs onto B, both are current, while current()
  // gives only B.
  for (auto& frame : detail::currentQueues()) {
    if (frame.queue == this) return true;
  }
  return false;
}

bool Queue::runIfFree(const std::function<void()>& block) {
  if (state_->isMain || kind_ != Kind::Serial || !block) return false;
  {
    std::lock_guard lock(state_->mutex);
    // Test and claim share one lock, so no other thread can start a block in between. On false the
    // block has not been touched and the caller may still queue it.
    if (!state_->items.empty() || state_->suspendCount > 0 || state_->inflight > 0) return false;
    ++state_->inflight;
    state_->exclusiveRunning = true;
  }
  // Declared before the scope and so destroyed after it: the thread leaves the queue first, then
  // the slot is returned, even when the block throws.
  struct Done {
    Queue& q;
    ~Done() { State::complete(q, *q.state_, true); }
  } done{*this};
  detail::QueueScope scope(this, true);
  block();
  return true;
}

void Queue::async(Block block) {
  if (!block) return;
  if (state_->isMain) {
    RunLoop::main().perform(std::move(block));
    return;
  }
  std::unique_lock lock(state_->mutex);
  // The item retains the queue, so a caller may drop its own reference right after this call.
  state_->items.push_back(Item{std::move(block), false, nullptr, shared_from_this()});
  State::dispatchReady(*this, *state_, lock);
}

void Queue::asyncBarrier(Block block) {
  if (!block) return;
  if (state_->isMain || kind_ == Kind::Serial) return async(std::move(block));
  std::unique_lock lock(state_->mutex);
  state_->items.push_back(Item{std::move(block), true, nullptr, shared_from_this()});
  State::dispatchReady(*this, *state_, lock);
}

void Queue::State::sync(Queue& queue, State& s, const Block& block, bool barrier) {
  if (s.isMain) {
    if (isMainThread()) deadlock(queue.label(), "from the main thread");
    // Here the block moves to the main run loop and the caller only waits, unlike on other queues,
    // where the caller runs it.
    SyncTurn done;
    RunLoop::main().performWaitedFor([&] {
      block();
      std::lock_guard lock(done.mutex);
      done.go = true;
      done.cv.notify_one();
    });
    std::unique_lock lock(done.mutex);
    done.cv.wait(lock, [&] { return done.go; });
    return;
  }
  bool exclusive = queue.kind() == Queue::Kind::Serial || barrier;
  // Waiting would not end if either the running block or the new one needs the queue alone. A
  // plain sync inside a plain block of a concurrent queue passes. All frames are searched, so A
  // onto B onto A is caught as well.
  for (auto& frame : detail::currentQueues()) {
    if (frame.queue == &queue && (exclusive || frame.exclusive)) deadlock(queue.label(), "from itself");
  }
  SyncTurn turn;
  {
    std::unique_lock lock(s.mutex);
    // On a free queue dispatchReady() grants the turn at once and the wait below returns without
    // sleeping.
    s.items.push_back(Item{nullptr, barrier, &turn, nullptr});
    dispatchReady(queue, s, lock);
  }
  {
    std::unique_lock lock(turn.mutex);
    turn.cv.wait(lock, [&] { return turn.go; });
  }
  struct Done {
    Queue& q;
    Queue::State& s;
    bool exclusive;
    ~Done() { State::complete(q, s, exclusive); }
  } done{queue, s, exclusive};
  detail::QueueScope scope(&queue, exclusive);
  block();
}

void Queue::sync(const Block& block) {
  if (block) State::sync(*this, *state_, block, false);
}

void Queue::syncBarrier(const Block& block) {
  if (block) State::sync(*this, *state_, block, kind_ == Kind::Concurrent);
}

void Queue::after(int64_t delayNanos, Block block) {
  if (!block) return;
  if (delayNanos <= 0) return async(std::move(block));
  auto self = shared_from_this();
  // At the deadline the block only joins the end of the queue, so earlier blocks or a suspension
  // can delay it further.
  detail::Scheduler::shared().at(timeAfter(delayNanos),
                                 [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void Queue::afterSeconds(double seconds, Block block) {
  if (!block) return;
  if (seconds <= 0) return async(std::move(block));
  auto self = shared_from_this();
  detail::Scheduler::shared().at(timeAfterSeconds(seconds),
                                 [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void Queue::afterWallTime(ns::Date date, Block block) {
  if (!block) return;
  auto self = shared_from_this();
  detail::Scheduler::shared().atWall(date,
                                     [self, block = std::move(block)]() mutable { self->async(std::move(block)); });
}

void Queue::setSpecific(const void* key, void* value) {
  std::lock_guard lock(state_->specificsMutex);
  // Null removes the key rather than storing it, so that lookups go on to the target queue.
  if (value) {
    state_->specifics[key] = value;
  } else {
    state_->specifics.erase(key);
  }
}

void* Queue::specific(const void* key) const {
  std::shared_ptr<Queue> target;
  {
    std::lock_guard lock(state_->specificsMutex);
    auto it = state_->specifics.find(key);
    if (it != state_->specifics.end()) return it->second;
    target = state_->target;
  }
  // Asked after unlocking, with the copied pointer keeping the target alive, so a chain of targets
  // holds one specificsMutex at a time.
  return target ? target->specific(key) : nullptr;
}

void Queue::setTarget(std::shared_ptr<Queue> target) {
  if (state_->isMain) return;
  // A queue may not end up targeting itself.
  for (auto q = target; q; q = q->target()) {
    // If A targets B, B.setTarget(A) walks A, then B, and stops here; such a loop would make
    // specific() recurse without end.
    if (q.get() == this) {
      throw ns::Exception(ns::kInvalidArgumentException, "dispatch: queue \"" + label_ + "\" would target itself");
    }
  }
  if (target) priority_ = target->priority();
  std::lock_guard lock(state_->specificsMutex);
  state_->target = std::move(target);
}

std::shared_ptr<Queue> Queue::target() const {
  std::lock_guard lock(state_->specificsMutex);
  return state_->target;
}

void* Queue::currentSpecific(const void* key) {
  auto& frames = detail::currentQueues();
  // Only the innermost queue is asked: in a block synced from A onto B, keys set on A are found
  // only if B's targets lead to A.
  if (!frames.empty()) return frames.back().queue->specific(key);
  if (isMainThread()) return main()->specific(key);
  return nullptr;
}

void Queue::suspend() {
  if (state_->isMain) return;
  std::lock_guard lock(state_->mutex);
  ++state_->suspendCount;
}

void Queue::resume() {
  if (state_->isMain) return;
  std::unique_lock lock(state_->mutex);
  if (state_->suspendCount == 0) {
    throw ns::Exception(ns::kInternalInconsistencyException,
                        "dispatch: queue \"" + label_ + "\" resumed more often than suspended");
  }
  // After two suspends the first resume goes 2 to 1 and starts nothing; the second reaches 0 and
  // starts what was held, waiting sync callers included.
  if (--state_->suspendCount == 0) State::dispatchReady(*this, *state_, lock);
}

bool otherQueuesBusy() { return detail::ThreadPool::shared().busy(); }
bool otherQueuesBusyOrWaitingOutside() { return detail::ThreadPool::shared().busyOrWaitingOutside(); }

void markAsUpkeep(Queue& queue) {
  // The flag is passed to the pool at submission, so it affects blocks started after this call.
  // The main queue's blocks do not go through the pool.
  if (!queue.isMain()) Queue::State::of(queue).upkeep = true;
}

bool isUpkeep(const Queue& queue) { return Queue::State::of(queue).upkeep; }

OutsideWait::OutsideWait() { detail::ThreadPool::shared().beginOutsideWait(); }
OutsideWait::~OutsideWait() { detail::ThreadPool::shared().endOutsideWait(); }

}  // namespace dispatch
