// Start-up work the first screen does not need. A program that shows a
// first screen says so before it launches the app; queues a library holds
// meanwhile stay suspended until the program says the screen is up, so
// nothing on the way to it (the settling after the launch among them)
// waits for their blocks, which then run in the order they were queued.
// In a program that never says so (tests, tools, the extension) holding
// does nothing.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Dispatch/Queue.h"

namespace dispatch {

// The program, before the launch.
void holdStartUpUntilFirstScreen();
// The program, once its first screen is up: resumes every held queue.
// Later calls do nothing.
void firstScreenShown();
// The program, after firstScreenShown(): `block` runs on the main queue
// once the held queues have run what they held (at once when none was).
void afterHeldWork(std::function<void()> block);
// A library, for a queue of its own whose work can wait: suspended now
// when the program holds start-up work and its first screen is not up.
// Nothing may wait for such a queue (sync) before the first screen.
void holdUntilFirstScreen(const std::shared_ptr<Queue>& queue);

// Tests: the process as before its launch (nothing held, no screen shown;
// what was held runs), for a test program that tries more than one launch.
void forgetFirstScreenForTesting();

}  // namespace dispatch
