// Whether a directory may become a device (Device::boot): a folder that
// holds other things and none of a device's would mix the app's files with
// someone's own ("/", a home, a shared folder).
#pragma once

#include <optional>
#include <string>

namespace ns {

// Why `directory` cannot be made a device, or nothing: it may not exist
// yet, be empty, or hold a device (what boot makes, or what is laid down
// for one before its first launch: its network hosts, its products).
std::optional<std::string> unfitDeviceDirectory(const std::string& directory);

}  // namespace ns
