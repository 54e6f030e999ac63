#include "Libraries/CrashReporter/Images/DVCRHost.h"

#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/ProcessInfo.h"

DVCRHostOSVersionNumbers DVCRHostOSVersion() {
  ns::OperatingSystemVersion version = ns::ProcessInfo::processInfo().operatingSystemVersion();
  return {version.majorVersion, version.minorVersion, version.patchVersion};
}

// Always three numbers ("16.0.0" on a device that writes "16.0"): the
// settings service and the report's readers parse it as major.minor.patch.
std::string DVCRHostOSDisplayVersion() {
  DVCRHostOSVersionNumbers version = DVCRHostOSVersion();
  return ns::format("%ld.%ld.%ld", static_cast<long>(version.major), static_cast<long>(version.minor),
                    static_cast<long>(version.patch));
}

namespace {

// There is no system-control interface here: the device's facts stand in
// for the values a phone's kernel reports. Read at each call, as a test may
// boot another device.
std::optional<std::string> nonEmpty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> DVCRHostOSBuildVersion() {
  return nonEmpty(ns::Device::current().facts().systemBuildVersion);
}

std::optional<std::string> DVCRHostDeviceModel() { return ZULAppEnvironmentUtil::deviceSimulatorModel(); }

std::optional<std::string> DVCRHostMachine() { return nonEmpty(ns::Device::current().facts().hardwareModel); }
