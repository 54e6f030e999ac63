#include "Apps/quillbox/BackgroundWait.h"

#include <chrono>

#include "Apps/quillbox/LinkOpening.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Upkeep.h"
#include "Platform/Network/TransfersUnderWay.h"
#include "Platform/UIKit/Application.h"

namespace quillbox {
namespace {

// The kit's tasks are the application's too; a link's answer on its way
// is waited for as well.
std::vector<std::string> runningWork() {
  std::vector<std::string> work = ui::Application::shared().runningBackgroundTasks();
  for (auto& opening : LinkOpening::underWay()) work.push_back(std::move(opening));
  return work;
}

}  // namespace

WaitOutcome waitForBackgroundWork(double seconds, std::vector<std::string>* running) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto& loop = dispatch::RunLoop::main();
  for (;;) {
    loop.drain();
    std::vector<std::string> still = runningWork();
    // Work the app set off on its own queues (a lookup its popup waits
    // for, a fetch its timer sent) is waited for too, though it has no name
    // to report: past the deadline only named work makes the wait fail.
    bool queuesBusy =
        dispatch::otherQueuesBusyOrWaitingOutside() || loop.hasPendingWork() || net::transfersUnderWay() > 0;
    if (still.empty() && !queuesBusy) return WaitOutcome::Ended;
    // A person who presses Ctrl+C meanwhile wants to leave, not to wait.
    if (QuitSignals::pending()) {
      if (running) *running = std::move(still);
      return WaitOutcome::StillRunning;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      WaitOutcome outcome = WaitOutcome::Ended;
      // Named work with nothing of the app's running (no queue at work,
      // nothing for the main queue) while transfers are out waits on
      // their servers; with work of its own still running, it did not end.
      if (!still.empty()) {
        const bool appAtWork = dispatch::otherQueuesBusy() || loop.hasPendingWork();
        outcome = !appAtWork && net::transfersUnderWay() > 0 ? WaitOutcome::HeldByServers : WaitOutcome::StillRunning;
      }
      if (running) *running = std::move(still);
      return outcome;
    }
    loop.runOnce(0.02);
  }
}

}  // namespace quillbox
