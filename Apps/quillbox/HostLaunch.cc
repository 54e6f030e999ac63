#include "Apps/quillbox/HostLaunch.h"

#include <cstdlib>
#include <filesystem>

#include "Apps/quillbox/DeviceClock.h"
#include "Apps/quillbox/DeviceLock.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/DeviceDirectoryCheck.h"
#include "Platform/UIKit/AssetCatalog.h"

namespace quillbox {

namespace {
std::string noBundle(const std::shared_ptr<ns::Bundle>& bundle) {
  return "no app bundle with an Info.plist at " + (bundle ? bundle->bundlePath() : std::string("?")) +
         " (build the program, or set QUILLBOX_BUNDLE)";
}
}  // namespace

std::optional<std::string> HostLaunch::appVersion(std::string* error) {
  auto bundle = ns::Bundle::mainBundle();
  if (!bundle || !bundle->bundleIdentifier()) {
    if (error) *error = noBundle(bundle);
    return std::nullopt;
  }
  // As Settings writes it: "2.6 (26)".
  auto info = [&](const char* key) {
    const ns::Value* v = bundle->objectForInfoDictionaryKey(key);
    return v ? v->stringValue() : std::string();
  };
  return info(ns::Bundle::kShortVersionStringKey) + " (" + info(ns::Bundle::kVersionKey) + ")";
}

bool HostLaunch::prepare(const HostOptions& options, std::string* error, DeviceUse use, int* status) {
  auto fail = [&](std::string why, int code = 1) {
    if (error) *error = std::move(why);
    if (status) *status = code;
    return false;
  };
  std::string directory = ns::Device::resolveDirectory(options.device);
  if (auto unfit = ns::unfitDeviceDirectory(directory)) return fail(*unfit, 2);
  if (auto planted = ns::unsafeDeviceFile(directory)) return fail(*planted, 2);
  std::error_code ec;
  ns::Device& device = ns::Device::boot(directory);
  if (!std::filesystem::is_directory(device.appDirectory(), ec)) {
    // Booting keeps no reason; asking again gives the system's.
    std::filesystem::create_directories(device.appDirectory(), ec);
    return fail("cannot make the device in " + directory + (ec ? ": " + ec.message() : std::string()));
  }
  // Before anything is written to the device: another program on it would
  // save over what this one saves.
  std::string held;
  switch (use == DeviceUse::Alone ? DeviceLock::take(device.directory(), &held) : DeviceLock::Outcome::Taken) {
    case DeviceLock::Outcome::Taken: break;
    case DeviceLock::Outcome::InUse:
    case DeviceLock::Outcome::NotAFile: return fail(held, 2);
    case DeviceLock::Outcome::Failed: return fail(held);
  }
  ns::DeviceFacts facts = device.facts();
  // A device keeps its kind unless the command line asks for another.
  ns::UserInterfaceIdiom idiom = facts.idiom;
  if (options.pad) idiom = *options.pad ? ns::UserInterfaceIdiom::Pad : ns::UserInterfaceIdiom::Phone;
  ns::Biometry biometry = options.biometry.value_or(facts.biometry);
  if (facts.idiom != idiom || facts.biometry != biometry) {
    facts.idiom = idiom;
    facts.biometry = biometry;
    if (!device.setFacts(facts)) return fail("cannot write " + device.factsPath());
  }

  auto bundle = ns::Bundle::mainBundle();
  if (!bundle || !bundle->bundleIdentifier())
    return fail(noBundle(bundle));
  const char* assets = std::getenv("QUILLBOX_ASSETS");
  if (!assets || !*assets) ui::AssetCatalog::shared().setDirectory(bundle->bundlePath() + "/Assets");

  DeviceClock::start(device.directory());
  return true;
}

}  // namespace quillbox
