// The `wait` action: lets the app's background work (the application's and
// the kit's background tasks: backups, the configuration fetch) finish while
// the main queue is served, for at most a bound of real time, so that a
// script can check what that work left behind. The virtual clock stays
// where it is meanwhile (the action settles afterwards, as every one does).
#pragma once

#include <string>
#include <vector>

namespace quillbox {

// True once no background task runs, the other queues are idle (transfers
// they wait on included) and the main queue is drained. After `seconds` of
// real time: false with the tasks still running in `running`, or true when
// only unnamed queue work (a server holding a transfer) is left.
bool waitForBackgroundWork(double seconds, std::vector<std::string>* running);

}  // namespace quillbox
