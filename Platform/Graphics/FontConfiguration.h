// The machine's font configuration, loaded ahead on a thread of its own.
#pragma once

namespace cg {

// Starts loading fontconfig's configuration (parsing the machine's
// configuration files and reading its font caches: several milliseconds)
// on a thread of its own, so that a launch does its other work meanwhile.
// Calling it again does nothing.
void loadFontConfigurationAhead();

// Waits until a load started ahead has ended; at once when none was
// started. Whatever first asks fontconfig for fonts calls it: else it
// would parse the same files a second time beside the thread.
void awaitFontConfiguration();

}  // namespace cg
