/*
 * Answers questions about the running program from the main bundle's Info.plist, its receipt file
 * and the telemetry utilities, keeping no state of its own. Plain string entries go through one
 * helper that folds absent and wrongly typed values into an empty string. The extension lookup
 * instead logs a malformed entry, and both the extension test and access to the shared application
 * rest on its answer.
 */
#include "Libraries/CrashReporter/Support/DVCRApplication.h"

#include <sys/stat.h>

#include <algorithm>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/UIKit/Application.h"

namespace {

// Callers can't tell a missing key from a value that is not a string, so they test the result for
// emptiness.
std::string infoString(std::string_view key) {
  const ns::Value* value = ns::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
  return value && value->isString() ? *value->asString() : std::string();
}

}  // namespace

std::string DVCRApplicationGetBundleIdentifier() {
  std::string identifier = ns::Bundle::mainBundle()->bundleIdentifier().value_or("");
  std::replace(identifier.begin(), identifier.end(), '/', '_');
  return identifier;
}

std::string DVCRApplicationGetSDKBundleID() { return "com.zorori.dozaveve.dodevadarud." + DVCRApplicationGetPlatform(); }

std::string DVCRApplicationGetPlatform() { return "ios"; }

std::string DVCRApplicationGetDozavevePlatform() { return ZULAppEnvironmentUtil::appleDevicePlatform(); }

std::string DVCRApplicationGetBundleVersion() { return infoString("CFBundleVersion"); }

std::string DVCRApplicationGetShortBundleVersion() { return infoString("CFBundleShortVersionString"); }

std::string DVCRApplicationGetName() {
  // An empty display name counts as absent. The result is still empty when the bundle version is
  // missing too.
  std::string name = infoString("CFBundleDisplayName");
  if (name.empty()) name = infoString("CFBundleName");
  return name.empty() ? DVCRApplicationGetBundleVersion() : name;
}

std::optional<std::string> DVCRApplicationExtensionPointIdentifier() {
  const ns::Value* extension = ns::Bundle::mainBundle()->objectForInfoDictionaryKey("NSExtension");
  if (!extension) return std::nullopt;
  if (!extension->isDictionary()) {
    DVCRSDKLogWarn("Error: NSExtension Info.plist entry is mal-formed\n");
    return std::nullopt;
  }
  const ns::Value* identifier = extension->find("NSExtensionPointIdentifier");
  if (!identifier) return std::nullopt;
  if (!identifier->isString()) {
    DVCRSDKLogWarn("Error: NSExtensionPointIdentifier Info.plist entry is mal-formed\n");
    return std::nullopt;
  }
  return *identifier->asString();
}

// A malformed NSExtension entry yields no identifier, so such a process counts as an ordinary
// application.
bool DVCRApplicationIsExtension() { return DVCRApplicationExtensionPointIdentifier().has_value(); }

int DVCRApplicationGetInstallSource() {
  // Installed from the store: its receipt lies where the bundle says.
  const std::string receipt = ns::Bundle::mainBundle()->appStoreReceiptURL().path();
  struct stat info;
  // A directory at the receipt's path, or a stat that fails for whatever reason, gives 1.
  return ::stat(receipt.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 4 : 1;
}

ui::Application* DVCRApplicationSharedInstance() {
  // The extension test comes first so that shared() is not called inside an extension.
  return DVCRApplicationIsExtension() ? nullptr : &ui::Application::shared();
}
