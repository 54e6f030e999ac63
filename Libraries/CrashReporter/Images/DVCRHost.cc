#include "Libraries/CrashReporter/Images/DVCRHost.h"

#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/SystemControl.h"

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

// Asked by name of the lookup every library shares; read at each call, as
// a test may boot another device.
std::optional<std::string> DVCRHostOSBuildVersion() { return ns::systemControlString("kern.osversion"); }

std::optional<std::string> DVCRHostDeviceModel() { return ZULAppEnvironmentUtil::deviceSimulatorModel(); }

std::optional<std::string> DVCRHostMachine() { return ns::systemControlString("hw.model"); }
