// Upkeep queues: background work of a library (tidying stored files,
// retrying uploads) that nothing on the screen waits for. Their blocks run
// on the shared workers like any other queue's, but they do not count in
// otherQueuesBusy(), so the input layer's settling after an action (and
// the first screen after the launch) goes on without waiting for them.
#pragma once

#include "Platform/Dispatch/Queue.h"

namespace dispatch {

// From now on: blocks queued later are not counted; one already queued or
// running still is.
void markAsUpkeep(Queue& queue);
bool isUpkeep(const Queue& queue);

// While one lives, the block that made it (a queue's block, on a worker)
// does not count in otherQueuesBusy(): it waits on something outside the
// program, a transfer that a server may hold as long as it likes, and
// nothing a person does waits on the network. Blocks queued behind it on a
// serial queue wait for it, so they count only once they are under way.
// Nests; does nothing on the main thread.
// Whether otherQueuesBusy(), or a block of a counted queue is inside an
// OutsideWait: what a person who chose to wait for the app's work (not an
// action) waits for too.
bool otherQueuesBusyOrWaitingOutside();

class OutsideWait {
 public:
  OutsideWait();
  ~OutsideWait();
  OutsideWait(const OutsideWait&) = delete;
  OutsideWait& operator=(const OutsideWait&) = delete;
};

// Long work that the screen tells of while it runs (a picture opening, the
// title saying so) counts the same way: the action that set it off answers
// without waiting for it, and a person who chose to wait waits for it.
using ToldWork = OutsideWait;

}  // namespace dispatch
