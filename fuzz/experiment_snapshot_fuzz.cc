// Experiment snapshots from outside (an experiments answer, or one read
// back from the experiments' store): the bytes are a snapshot message. One
// that decodes becomes a snapshot whose every flag answers by its name,
// whose message makes the same snapshot again, and whose copy holds the
// same experiments.
#include <cstdlib>
#include <set>
#include <string>

#include "Libraries/Measurement/Core/testing/MSRMonitorTesting.h"
#include "Libraries/Measurement/Reporters/MSRESnapshot.h"
#include "Libraries/WireMessages/MSRPBFlagRoutines.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Libraries/WireMessages/MSRPBTextOutput.h"
#include "Platform/SystemLog/SystemLog.h"
#include "fuzz/ScratchDevice.h"

namespace {

constexpr int32_t kFlagName = 0;

std::set<int64_t> idsOf(const MSRESnapshot& snapshot) {
  std::set<int64_t> ids;
  for (const auto& experiment : snapshot.experiments()) ids.insert(experiment->experimentID());
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refusals are the common case; their messages would only slow the run.
  MSRPBSetCoderOutput([](const std::string&) {});
  systemlog::Log::setSinkForTesting([](int, const std::string&) {});
  MSRMonitorSetObserverForTesting([](const MSRMonitorMessage&) {});
  // Refusals reach the monitor, which keeps its sample in the settings.
  fuzzing::bootScratchDevice("experiment-snapshot");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto proto = MSRPBSnapshot::initWithBuffer(ns::Data(data, data + size));
  if (!proto) return 0;
  auto snapshot = MSRESnapshot::initWithProtobuf(proto.get());
  if (!snapshot) return 0;
  for (const auto& experiment : snapshot->experiments()) {
    for (const auto& flag : experiment->flags()) {
      MSRPBFlagValue(flag.get());
      std::optional<std::string> name = MSRPBMessageGetString(flag.get(), kFlagName);
      if (!name) std::abort();  // a flag without a name is never kept
      if (name->empty()) continue;  // kept, but no name asks for it
      if (!experiment->flagWithName(*name) || !snapshot->flagByName(*name)) std::abort();
    }
  }
  auto again = MSRESnapshot::initWithProtobuf(snapshot->proto().get());
  if (!again || again->SDKName() != snapshot->SDKName() || idsOf(*again) != idsOf(*snapshot)) std::abort();
  if (idsOf(*snapshot->copy()) != idsOf(*snapshot)) std::abort();
  return 0;
}
