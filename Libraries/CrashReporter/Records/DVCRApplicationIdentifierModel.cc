/*
 * Identifies the running application and its build by combining facts read once from the
 * executable with values asked from the application helpers on each call. create() examines the
 * current image and hands its UUID and SDK versions to the constructor, which derives the build
 * instance identifier from them. The stored members do not change afterwards, while the bundle and
 * version getters keep no copy here.
 */
#include "Libraries/CrashReporter/Records/DVCRApplicationIdentifierModel.h"

#include <cstdio>

#include "Libraries/CrashReporter/CrashTime/DVCRBytes.h"
#include "Libraries/CrashReporter/Images/DVCRElf.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"

namespace {

// Three ints of at most 11 characters, two dots and the terminator need 36 bytes, so 48 cannot
// truncate. A zero version reads "0.0.0", not an empty string.
std::string versionString(const DVCRMachOVersion& version) {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(version.major), static_cast<int>(version.minor),
                static_cast<int>(version.bugfix));
  return text;
}

}  // namespace

std::unique_ptr<DVCRApplicationIdentifierModel> DVCRApplicationIdentifierModel::create() {
  // An ELF executable is one slice; its build id stands for the UUID, and it
  // carries no minimum-version command, so both SDK versions stay zero.
  DVCRElfImage image;
  if (!DVCRElfImageGetCurrent(&image)) return nullptr;
  std::map<std::string, std::string> uuids;
  uint8_t uuid[16];
  // A missing UUID is not a failure: the map stays empty and the model is still made.
  if (DVCRElfImageGetUUID(image, uuid)) {
    // 16 bytes give 32 digits, and the 33rd place is for the terminator, which the string below
    // leaves out.
    char hex[33];
    DVCRSafeHexToString(uuid, sizeof uuid, hex);
    uuids[DVCRElfImageGetArchitectureName(image)] = std::string(hex, 32);
  }
  return std::make_unique<DVCRApplicationIdentifierModel>(std::move(uuids), DVCRElfImageGetSDKVersion(image),
                                                          DVCRElfImageGetMinimumOSVersion(image));
}

DVCRApplicationIdentifierModel::DVCRApplicationIdentifierModel(std::map<std::string, std::string> architectureUUIDMap,
                                                               DVCRMachOVersion builtSDK, DVCRMachOVersion minimumSDK)
    : architectureUUIDMap_(std::move(architectureUUIDMap)), builtSDK_(builtSDK), minimumSDK_(minimumSDK) {
  // The map is ordered by architecture name, the order the hash wants.
  std::string joined;
  // Reads the member because the parameter has already been moved from. Only the digits are
  // joined, without names or separators: two slices give 64 characters to hash, an empty map gives
  // none.
  for (const auto& [architecture, uuid] : architectureUUIDMap_) joined += uuid;
  buildInstanceID_ = DVCRHashBytes(joined.data(), joined.size());
}

std::string DVCRApplicationIdentifierModel::bundleID() const { return DVCRApplicationGetBundleIdentifier(); }
std::string DVCRApplicationIdentifierModel::displayName() const { return DVCRApplicationGetName(); }
std::string DVCRApplicationIdentifierModel::platform() const { return DVCRApplicationGetDozavevePlatform(); }
std::string DVCRApplicationIdentifierModel::buildVersion() const { return DVCRApplicationGetBundleVersion(); }
std::string DVCRApplicationIdentifierModel::displayVersion() const { return DVCRApplicationGetShortBundleVersion(); }
std::string DVCRApplicationIdentifierModel::synthesizedVersion() const {
  return displayVersion() + " (" + buildVersion() + ")";
}
int DVCRApplicationIdentifierModel::installSource() const { return DVCRApplicationGetInstallSource(); }
std::string DVCRApplicationIdentifierModel::builtSDKString() const { return versionString(builtSDK_); }
std::string DVCRApplicationIdentifierModel::minimumSDKString() const { return versionString(minimumSDK_); }
