// The `wait` action: lets the app's background work (the application's and
// the kit's background tasks: backups, the configuration fetch) finish while
// the main queue is served, for at most a bound of real time, so that a
// script can check what that work left behind. The virtual clock stays
// where it is meanwhile (the action settles afterwards, as every one does).
#pragma once

#include <string>
#include <vector>

namespace quillbox {

enum class WaitOutcome {
  // No background task runs, the other queues are idle (transfers they
  // wait on included) and the main queue is drained; or, past the time,
  // only unnamed queue work (a server holding a transfer) is left.
  Ended,
  // Past the time, the tasks in `running` are still out, but nothing of
  // the app's runs: they wait on servers that have not answered (a silent
  // configuration server). Nothing a person does waits on the network.
  HeldByServers,
  // Past the time (or cut short by a quitting signal) the tasks in
  // `running` have not ended, the app's own work among them.
  StillRunning,
};

WaitOutcome waitForBackgroundWork(double seconds, std::vector<std::string>* running);

}  // namespace quillbox
