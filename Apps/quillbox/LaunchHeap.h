// The heap a launch grows into, made ready before the launch.
#pragma once

namespace quillbox {

// Populates the first megabytes of the heap in one call and keeps them for
// the process. A page touched for the first time costs a trap; a launch
// touches thousands, and on a virtual machine each trap costs 15-30 us
// against about 1 us a page populated at once. Allocator settings are the
// ones its own adaptive thresholds end at, fixed from the start, and the
// threads share two arenas rather than each growing one of its own.
// False when the kernel cannot populate (before Linux 5.14): the pages are
// then faulted in as they are first used, as without it.
bool prepareLaunchHeap();

}  // namespace quillbox
