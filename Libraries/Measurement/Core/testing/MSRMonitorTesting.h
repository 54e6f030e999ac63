// For tests: every message handed to a measurement monitor, printed or
// not (levels 2 and 5 never print), as it arrived, and a wait for the
// monitors' queued work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Libraries/Measurement/Core/MSRMonitor.h"

struct MSRMonitorMessage {
  int64_t level = 0;
  int64_t code = 0;
  std::optional<std::string> message;
  std::vector<MSRLogContext> contexts;
};

// Called on the logging thread with each message; an empty function stops
// the calls, after waiting as MSRMonitorWaitForTesting does.
void MSRMonitorSetObserverForTesting(std::function<void(const MSRMonitorMessage&)> observer);

// Waits until every monitor has printed and sampled what it was handed so
// far, and the utilities logger has written it.
void MSRMonitorWaitForTesting();

// Every monitor forgets its sample, as a monitor that a new launch made on
// a new device starts without one. A test program's one monitor otherwise
// counts every case's messages; with a test's fixed random source the
// sample's draw among that many can refuse every value and never end.
void MSRMonitorForgetSampleForTesting();
