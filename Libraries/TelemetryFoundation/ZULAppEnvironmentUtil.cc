/*
 * Describes the running app's surroundings: store or sandbox install, simulator, extension, device
 * model and platform name. The answers are worked out at each call from the main bundle, the
 * device facts, the process information and the "hw.machine" entry, with no state kept here.
 * isFromAppStore builds on the simulator and sandbox tests, and appleDevicePlatform refines
 * applePlatform.
 */
#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"

#include <sys/stat.h>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Foundation/SystemControl.h"

namespace {

constexpr const char* kReceiptCheckEnabledKey = "DozaveveAppStoreReceiptURLCheckEnabled";

bool existsInMainBundle(const std::string& name) {
  struct stat st;
  // Any failure of stat counts as absent, an unreadable path included.
  return ::stat((ns::Bundle::mainBundle()->bundlePath() + "/" + name).c_str(), &st) == 0;
}

bool hasEmbeddedProvisioningProfile() {
  auto path = ns::Bundle::mainBundle()->pathForResource("embedded", "mobileprovision");
  return path && !path->empty();
}

}  // namespace

bool ZULAppEnvironmentUtil::isFromAppStore() {
  // No loaded image to scan here: the device says whether the executable
  // is encrypted, as a store download would be.
  bool encrypted = ns::Device::current().facts().executableEncrypted;
  if (isSimulator()) return false;
  if (isAppStoreReceiptSandbox()) return false;
  // The order decides: this folder settles the answer as yes before encryption is looked at, but
  // only after the simulator and sandbox tests have had their chance to say no.
  if (existsInMainBundle("SC_Info")) return true;
  if (!encrypted) return false;
  return !hasEmbeddedProvisioningProfile();
}

bool ZULAppEnvironmentUtil::isAppStoreReceiptSandbox() {
  auto bundle = ns::Bundle::mainBundle();
  if (const ns::Value* enabled = bundle->objectForInfoDictionaryKey(kReceiptCheckEnabledKey);
      enabled && enabled->isNumber() && !enabled->boolValue()) {
    return false;
  }
  return bundle->appStoreReceiptURL().lastPathComponent() == "sandboxReceipt";
}

bool ZULAppEnvironmentUtil::isSimulator() {
  auto model = deviceModel();
  return model && (*model == "x86_64" || *model == "i386");
}

// Answered by value: there is no process-wide slot for two threads to
// overwrite at once.
std::optional<std::string> ZULAppEnvironmentUtil::getSysctlEntry(const char* name) {
  if (!name) return std::nullopt;
  return ns::systemControlString(name);
}

// Read from the device at each call rather than once: a test may boot
// another device in the same process.
std::optional<std::string> ZULAppEnvironmentUtil::deviceModel() { return getSysctlEntry("hw.machine"); }

std::optional<std::string> ZULAppEnvironmentUtil::deviceSimulatorModel() { return getSysctlEntry("hw.machine"); }

std::string ZULAppEnvironmentUtil::systemVersion() { return ns::Device::current().facts().systemVersion; }

bool ZULAppEnvironmentUtil::isAppExtension() {
  const std::string& path = ns::Bundle::mainBundle()->bundlePath();
  // The length test comes first because size() - 6 would wrap around for a shorter path and
  // compare would throw. "/x/Share.appex" has 14 characters, so the last 6 are compared from index
  // 8.
  return path.size() >= 6 && path.compare(path.size() - 6, 6, ".appex") == 0;
}

std::string ZULAppEnvironmentUtil::applePlatform() {
  ns::ProcessInfo& info = ns::ProcessInfo::processInfo();
  // The version is tested first, so the desktop question is put only to systems from 14.0.0 on.
  if (info.isOperatingSystemAtLeastVersion({14, 0, 0}) && info.isPhoneAppOnDesktop()) return "ios_on_mac";
  return "ios";
}

std::string ZULAppEnvironmentUtil::appleDevicePlatform() {
  std::string platform = applePlatform();
  if (platform != "ios") return platform;
  bool pad = ns::Device::current().facts().idiom == ns::UserInterfaceIdiom::Pad;
  // The idiom alone can miss a tablet, so the model is a second chance: "iPad13,4" in lower case
  // contains "ipad" and gives "ipados". An unknown model leaves "ios".
  if (!pad) {
    auto model = deviceModel();
    pad = model && ns::lowercaseString(*model).find("ipad") != std::string::npos;
  }
  return pad ? "ipados" : platform;
}
