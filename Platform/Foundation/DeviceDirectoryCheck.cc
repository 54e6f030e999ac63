#include "Platform/Foundation/DeviceDirectoryCheck.h"

#include <filesystem>

namespace ns {

std::optional<std::string> unfitDeviceDirectory(const std::string& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return std::nullopt;  // made by boot, or said to be impossible there
  // Entries only a device has: what boot makes and what is laid down for a
  // device before its first launch.
  static const char* const kDeviceEntries[] = {"App", "Groups", "device.plist", "keychain.sqlite", "Network",
                                               "StoreKit"};
  fs::directory_iterator entries(directory, ec);
  if (ec) return "cannot read the folder " + directory;
  if (entries == fs::directory_iterator()) return std::nullopt;
  for (const char* name : kDeviceEntries)
    if (fs::exists(fs::path(directory) / name, ec)) return std::nullopt;
  return "the folder " + directory + " holds other things and is no device: give a new or empty folder";
}

}  // namespace ns
