/*
 * Runs blocks on one serial queue and keeps an ns::Exception thrown by a block from leaving it.
 * The asynchronous path hands the block over and returns, while the synchronous path waits and
 * learns from a flag whether the block reached its end. Both catch on the queue itself, where the
 * block's ID is at hand for the log line.
 */
#include "Libraries/Measurement/Core/MSRScheduler.h"

#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Platform/Dispatch/FirstScreen.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Runtime/ClassMembers.h"

MSRScheduler::MSRScheduler(const std::string& label)
    : workerQueue_(dispatch::Queue::create(label, dispatch::Queue::Kind::Serial, dispatch::Priority::Background)) {
  workerQueue_->setTarget(dispatch::Queue::global(dispatch::Priority::Background));
  // The engine's start (its database opened and checked) and the launch's
  // events wait for the first screen, in the order they were queued.
  dispatch::holdUntilFirstScreen(workerQueue_);
}

void MSRScheduler::scheduleOnWorkerQueueBlockID(const std::string& blockID, std::function<void()> block) {
  if (!block) {
    MSRMeasurement::monitor()->logWithLevel(
        1, 30005, "Nil block dispatched asynchronously on worker queue. Block ID=" + blockID + ".");
    return;
  }
  // The ID and the block are held by value because they must outlive this call. The synchronous
  // variant can capture by reference, since its caller's frame stays alive while it waits.
  workerQueue_->async([blockID, block = std::move(block)] {
    try {
      block();
    } catch (const ns::Exception& exception) {
      MSRMeasurement::monitor()->logWithLevel(1, 30000, "Exception on worker queue. Block ID=" + blockID +
                                                            ". Exception", exception);
    }
  });
}

void MSRScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const std::function<void()>& block) {
  if (!block) {
    MSRMeasurement::monitor()->logWithLevel(
        1, 30002, "Nil block dispatched synchronously on worker queue. Block ID=" + blockID + ".");
    return;
  }
  // Set only after the block returns, so it stays false both when the block throws and when the
  // wait is refused. A throwing block therefore logs 30003 on the queue and then 30004 from the
  // caller.
  bool completed = false;
  try {
    workerQueue_->sync([&] {
      try {
        block();
        completed = true;
      } catch (const ns::Exception& exception) {
        MSRMeasurement::monitor()->logWithLevel(
            1, 30003, "Exception on worker queue when processing sync block. Block ID=" + blockID + ". Exception",
            exception);
      }
    });
  } catch (const ns::Exception&) {
    // The dispatch layer refuses a wait on the queue the caller already
    // holds; the block did not run, which the line below reports.
  }
  if (!completed) {
    MSRMeasurement::monitor()->logWithLevel(4, 30004, "Synchronous task failed. Block ID=" + blockID);
  }
}

bool MSRScheduler::checkOnBackgroundThreadWithMethodName(const std::string& methodName) {
  if (!dispatch::isMainThread()) return true;
  MSRMeasurement::monitor()->logWithLevel(
      1, 30001,
      "Method " + (methodName.empty() ? std::string("<empty method name>") : methodName) +
          " should execute on background thread");
  return false;
}

// Initialized with the program's static objects, so the registration does not depend on a
// scheduler being created. As a static member, its initializer may name the private workerQueue_.
const bool MSRScheduler::runtimeClass_ = rt::registerClassMembers<MSRScheduler>(
    {rt::objectMember("workerQueue_", &MSRScheduler::workerQueue_)});
