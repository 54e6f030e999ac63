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

}  // namespace dispatch
