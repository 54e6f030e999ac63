/*
 * Builds the generator name once, on first use, and hands out references to it.
 */
#include "Libraries/CrashReporter/Support/DVCRLogger.h"

#include "Libraries/TelemetryCore/ZOVCoreVersion.h"

const std::string& DVCRSDKVersion() { return ZOVCoreVersionString(); }

const std::string& DVCRSDKGeneratorName() {
  static const std::string name = "Dodevadarud iOS SDK/" + DVCRSDKVersion();
  return name;
}
