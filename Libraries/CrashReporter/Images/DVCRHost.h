// The device facts the crash reporter's requests name in their headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DVCRHostOSVersionNumbers {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
};

// The device's system version; unknown parts are 0.
DVCRHostOSVersionNumbers DVCRHostOSVersion();
// The system version as major.minor.patch ("16.0.0" for "16.0"), in the
// settings request's header and the report's host record.
std::string DVCRHostOSDisplayVersion();
// The system's build string ("kern.osversion": the device's fact
// "systemBuildVersion", "20A362"); absent when the device has none, and
// requests then leave its header out.
std::optional<std::string> DVCRHostOSBuildVersion();
// The device's model identifier ("hw.machine": "iPhone14,2").
std::optional<std::string> DVCRHostDeviceModel();
// The machine's hardware model ("hw.model": the device's fact
// "hardwareModel", "D63AP"); absent when the device has none.
std::optional<std::string> DVCRHostMachine();
