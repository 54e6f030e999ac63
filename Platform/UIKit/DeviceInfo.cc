/*
 * Answers questions about the device from the facts ns::Device holds, read anew at each call.
 * Turning the device replaces those facts first, then tells the application and the observers. The
 * vendor identifier is kept apart, in a file under the device's directory.
 */
#include "Platform/UIKit/DeviceInfo.h"

#include <mutex>
#include <sstream>
#include <vector>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/UIKit/Application.h"

namespace ui {

DeviceInfo& DeviceInfo::current() {
  static DeviceInfo info;
  return info;
}

ns::UserInterfaceIdiom DeviceInfo::userInterfaceIdiom() const {
  return ns::Device::current().facts().idiom;
}
ns::DeviceOrientation DeviceInfo::orientation() const {
  return ns::Device::current().facts().orientation;
}
std::string DeviceInfo::systemName() const { return ns::Device::current().facts().systemName; }
std::string DeviceInfo::systemVersion() const { return ns::Device::current().facts().systemVersion; }
std::string DeviceInfo::model() const { return isPad() ? "iPad" : "iPhone"; }
std::string DeviceInfo::name() const { return ns::Device::current().facts().deviceName; }

std::string DeviceInfo::identifierForVendor() const {
  auto bundle = ns::Bundle::mainBundle();
  auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  if (!identifier || identifier->empty()) return {};
  std::string vendor = *identifier;
  // Drops the last part, so com.example.notes and com.example.mail share the file com.example. A
  // name with no dot, or only a leading one, is used whole.
  if (auto dot = vendor.rfind('.'); dot != std::string::npos && dot > 0) vendor.resize(dot);
  // Two apps of one vendor may ask at once; the lock keeps one UUID each.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string folder = ns::Device::current().directory() + "/VendorIdentifiers";
  std::string path = folder + "/" + vendor;
  auto& files = ns::FileManager::defaultManager();
  if (auto bytes = files.contentsAtPath(path)) {
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string stored;
    // Text that does not parse as a UUID counts as absent and is replaced below.
    if (in >> stored && ns::Uuid::fromString(stored)) return stored;
  }
  std::string fresh = ns::Uuid::random().uuidString();
  // Kept where nothing is written through a link planted in the device.
  const std::string line = fresh + "\n";
  // If the folder cannot be made, the new UUID is returned but not kept, and the next call makes
  // another.
  if (files.createDirectory(folder, true))
    files.writeData(ns::Data(line.begin(), line.end()), path, {.atomic = true, .durable = false});
  return fresh;
}

namespace {
// A part is read up to its first non-digit, and one without leading digits counts as 0: "17.0b2"
// gives 17 and 0.
std::vector<long> parts(const std::string& version) {
  std::vector<long> out;
  std::stringstream in(version);
  std::string part;
  while (std::getline(in, part, '.')) out.push_back(std::strtol(part.c_str(), nullptr, 10));
  return out;
}
}  // namespace

bool DeviceInfo::systemVersionAtLeast(const std::string& version) const {
  std::vector<long> have = parts(systemVersion()), want = parts(version);
  size_t n = std::max(have.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing parts count as 0, so "9" equals "9.0". Parts compare as numbers, which puts 10.0
    // above 9.3, where comparing text would not.
    long a = i < have.size() ? have[i] : 0, b = i < want.size() ? want[i] : 0;
    if (a != b) return a > b;
  }
  return true;
}

void DeviceInfo::setOrientation(ns::DeviceOrientation orientation) {
  ns::DeviceFacts facts = ns::Device::current().facts();
  // Setting the same orientation again notifies nobody.
  if (facts.orientation == orientation) return;
  facts.orientation = orientation;
  ns::Device::current().setFacts(facts);
  // Comes after setFacts, so that whoever asks for the orientation in response gets the new one.
  Application::shared().screenBoundsDidChange();
  ns::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification,
                                               ns::unownedObject(this));
}

}  // namespace ui
