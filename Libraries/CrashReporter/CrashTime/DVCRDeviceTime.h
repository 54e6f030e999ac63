// The device's clock as the crash handlers read it. A device may run ahead
// of the machine's clock (ns::Clock), and a handler may take no lock: the
// device's time is kept in an atomic, renewed after every move of the clock.
#pragma once

#include <cstdint>

// Starts following the clock; called as crash reporting sets up, again
// harmless.
void DVCRDeviceTimeFollowClock();
// Whole seconds since 1970 on the device's clock. Async-signal-safe.
uint64_t DVCRDeviceTimeNow();
