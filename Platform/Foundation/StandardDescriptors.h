// A program started with standard input, output or error closed (`<&-`)
// would hand those numbers to the first files and pipes it opens: its own
// pipe read as its input never ends, and what it prints goes into a file
// or pipe of its own. So each of the three that is closed is opened on
// /dev/null, as daemons do, before anything else opens a file: by a
// constructor of this file, which runs before the program's static
// initialisers, and again by the call at the top of main.
#pragma once

namespace ns {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
void openClosedStandardDescriptors();

}  // namespace ns
