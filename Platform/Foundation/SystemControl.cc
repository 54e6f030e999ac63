/*
 * Copies the current device's facts, moves the field matching the name out of that copy, and
 * treats an unmatched name like an empty fact: both end as nullopt.
 */
#include "Platform/Foundation/SystemControl.h"

#include "Platform/Foundation/Device.h"

namespace ns {

std::optional<std::string> systemControlString(std::string_view name) {
  DeviceFacts facts = Device::current().facts();
  std::string value;
  if (name == "hw.machine") {
    value = std::move(facts.modelIdentifier);
  } else if (name == "hw.model") {
    value = std::move(facts.hardwareModel);
  } else if (name == "kern.osversion") {
    value = std::move(facts.systemBuildVersion);
  }
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace ns
