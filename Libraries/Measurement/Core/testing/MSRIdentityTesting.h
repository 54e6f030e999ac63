// For tests: the identity's shared instance is made again at its next use,
// from the main bundle and options file then in place, as at a launch. A
// test program runs many launches' worth of devices in one process.
#pragma once

void MSRIdentityResetForTesting();
