#include "Platform/Dispatch/detail/Shutdown.h"

#include "Platform/Dispatch/Shutdown.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"

namespace dispatch::detail {
namespace {

struct Steps {
  std::mutex mutex;
  std::multimap<ShutdownStage, std::function<void()>> steps;
  bool ended = false;
};

// Set once static destruction has reached the guard: the program's own
// statics made after it are gone by then, so the main loop pumped while
// workers finish runs only the blocks a worker waits for.
std::atomic<bool> staticsEnding{false};

// How long the end waits for threads to finish what they run, and whether
// one was left running.
std::atomic<double> threadsWait{10};
std::atomic<bool> threadsLeft{false};

Steps& steps() {
  static Steps* s = new Steps;  // outlives the guard that runs them
  return *s;
}

// Each registered step runs once: the steps are taken out before they run.
void runSteps() {
  std::multimap<ShutdownStage, std::function<void()>> run;
  {
    std::lock_guard lock(steps().mutex);
    run.swap(steps().steps);
    steps().ended = true;
  }
  for (auto& [stage, step] : run) step();
}

struct Guard {
  // The deadline stage unregisters from the clock: make sure the clock's
  // state is older than the guard, so that it is destroyed after it.
  Guard() { ns::Clock::isVirtual(); }
  ~Guard() {
    staticsEnding = true;
    runSteps();
  }
};

}  // namespace

void ensureShutdownAtExit() { static Guard guard; }

void addShutdownStep(ShutdownStage stage, std::function<void()> step) {
  ensureShutdownAtExit();
  {
    std::lock_guard lock(steps().mutex);
    if (!steps().ended) {
      steps().steps.emplace(stage, std::move(step));
      return;
    }
  }
  // First used after the end: it ends at once, as the others did, so that
  // nothing starts running during exit.
  step();
}

bool waitPumpingMainLoop(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         const std::function<bool()>& done) {
  using namespace std::chrono;
  auto giveUp = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(threadsWait.load()));
  while (!done() && steady_clock::now() < giveUp) {
    changed.wait_for(lock, milliseconds(2));
    if (!done() && isMainThread()) {
      lock.unlock();
      if (staticsEnding) {
        RunLoop::main().drainWaitedFor();
      } else {
        RunLoop::main().drain();
      }
      lock.lock();
    }
  }
  if (done()) return true;
  threadsLeft = true;
  return false;
}

}  // namespace dispatch::detail

namespace dispatch {

void shutdown() { detail::runSteps(); }

bool shutdown(double seconds) {
  detail::threadsWait = seconds;
  detail::runSteps();
  return !detail::threadsLeft;
}

}  // namespace dispatch
