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

// Why the device in `directory` cannot be used as it is, or nothing: a
// folder its programs write in (the sandbox's, its backups', its photo
// library's, an app group's; DeviceFolder.h) or one on the way there is a
// link or no folder, or a file they open and write in place (its databases
// and their logs, the app's notes store among them, its lock, its settings'
// locks) is a link, no regular file or one with other names (hard links). Written through, a planted link would overwrite whatever
// it points at.
std::optional<std::string> unsafeDeviceFile(const std::string& directory);
// What is said of such a file at `path` of a device: a link, or else no
// regular file.
std::string unsafeDeviceFileText(const std::string& path, bool link);
// What is said of a file of a device written in place that has other names
// too (hard links): written, it would change a file elsewhere.
std::string hardLinkedDeviceFileText(const std::string& path);

}  // namespace ns
