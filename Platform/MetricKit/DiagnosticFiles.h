// The diagnostics waiting for the app: nothing on this host watches the app,
// so the system's part is played by files. Each payload the system would
// hand over on a later launch is one JSON file in the app's
// Library/Caches/MetricKit/Diagnostics folder (where the system keeps what
// it has not delivered yet); when the app first subscribes, they are handed
// to it (MetricManager.h) and each file delivered is removed.
//
// A payload file is one JSON object, every key optional:
//   "timeStampBegin", "timeStampEnd"   seconds since 1970 (absent: now)
//   "crashDiagnostics", "hangDiagnostics", "cpuExceptionDiagnostics",
//   "diskWriteExceptionDiagnostics"    arrays of diagnostics, each an object
//     with "metaData" (object), "applicationVersion" (string) and
//     "callStackTree" (object, as in Diagnostics.h), and by kind:
//     crash: "terminationReason", "virtualMemoryRegionInfo" (strings),
//       "exceptionType", "exceptionCode", "signal" (integers);
//     hang: "hangDuration"; CPU: "totalCPUTime", "totalSampledTime";
//     disk writes: "totalWritesCaused" (numbers: seconds, bytes).
// A file that is no such object, holds no diagnostic, is not a regular file
// or is larger than kDiagnosticFileLimit is no payload: it is left where it
// is and never delivered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Foundation/Value.h"
#include "Platform/MetricKit/Diagnostics.h"

namespace mx {

inline constexpr uint64_t kDiagnosticFileLimit = uint64_t(16) << 20;

// <device>/App/Library/Caches/MetricKit/Diagnostics
std::string waitingDiagnosticsDirectory();

// The payload `json` describes, or null when it describes none.
std::shared_ptr<DiagnosticPayload> diagnosticPayloadFromJSON(const ns::Value& json);

// The payload files waiting, in name order: their paths and payloads;
// none before a device is booted.
struct WaitingPayload {
  std::string path;
  std::shared_ptr<DiagnosticPayload> payload;
};
std::vector<WaitingPayload> waitingDiagnosticPayloads();

}  // namespace mx
