// The end of the dispatch layer at process exit.
//
// The layer's internals (worker pool, deadline thread, file-watching thread,
// main run loop, main and global queues) are never destroyed, so that code
// still running at exit never meets a destroyed one. Instead, one guard,
// made on first use, stops them in order when static destruction reaches
// it: deadlines stop firing, file watching stops, workers finish their
// current block (the main loop is pumped meanwhile on the main thread, for
// the blocks they wait for) and are joined, and work not started is
// dropped. Afterwards every call still works but queues nothing.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace dispatch::detail {

// Makes the guard (once); call from every internal's first use.
void ensureShutdownAtExit();

// Registers a step for the guard, run in order of `stage` (lower first).
// After the end a step runs at once: what is first used then ends too.
// Network: a higher layer's transfer thread, which hands work to queues,
// so it stops before the workers.
enum class ShutdownStage { Deadlines = 0, FileWatching = 1, Network = 2, Workers = 3, MainLoop = 4 };
void addShutdownStep(ShutdownStage stage, std::function<void()> step);

// For a step that waits for threads to finish what they run: waits on
// `changed` (`lock` held) until `done` answers true, at most 10 s (or as
// long as shutdown(seconds) allows), and pumps
// the main run loop meanwhile when called on the main thread (what runs may
// wait for the main queue; once static destruction has begun, only the
// blocks a thread waits for run, as the others may reach statics gone). Whether `done` came in time; a thread still
// busy then is to be left to the process's end rather than hang the exit.
bool waitPumpingMainLoop(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         const std::function<bool()>& done);

}  // namespace dispatch::detail
