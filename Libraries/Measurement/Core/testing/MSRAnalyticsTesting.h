// For tests: the analytics interface as a new process finds it (not
// started, the operation queue suspended, no interceptor or listeners),
// and a wait for what its queues and the engine's worker queue hold.
#pragma once

// Waits for what is queued first; the caller forgets the engine itself
// (MSRMeasurementForgetSharedInstanceForTesting). Forgets the load time
// too.
void MSRAnalyticsResetForTesting();

// Forgets when measurement loaded: the next read takes the clock's time
// then, as the first read in a new process does. A test program runs many
// launches, some on a virtual clock years from the real one; a load time
// kept from another launch dates that launch's first open and arms its
// upload timer for long ago.
void MSRAnalyticsForgetLoadTimeForTesting();

// Until the operation queue (unless suspended), the serial queue and the
// engine's worker queue have run what they hold, and what that queued in
// turn, a few rounds deep.
void MSRAnalyticsWaitForTesting();
