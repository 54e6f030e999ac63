// For a main thread that waits in poll(2) on descriptors of its own (a
// program's input) and serves the main run loop meanwhile: a descriptor
// that turns readable once a block is queued for the loop. When it is,
// clear it first, then run the loop (RunLoop::main().runOnce()).
#pragma once

namespace dispatch {

// Made on the first call (-1 when it cannot be); never closed.
int mainRunLoopWakeDescriptor();
void clearMainRunLoopWake();

}  // namespace dispatch
