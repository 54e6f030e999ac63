// The one way into the folders of a device for writing. A link planted in
// a device (another program, a person) where a folder belongs would lead
// what is written there anywhere on the machine; so every folder below the
// device directory is entered without following a link, and one that is a
// link is refused by name. The device directory itself may be reached
// through links (a device kept in a linked folder).
#pragma once

#include <optional>
#include <string>

#include "Platform/Foundation/Error.h"

namespace ns {

// Makes the folder `path` (at or below `device`), and the missing folders
// on the way when `withIntermediates` (else the folder must be new), each
// entered without following a link. False, with `error` (the Cocoa file
// error 512 whose description is unsafeDeviceFolderText) when a step is a
// link; or the system's error as FileManager::createDirectory gives it (a
// file where a folder would be made: "file exists").
bool makeDeviceFolder(const std::string& device, const std::string& path, bool withIntermediates,
                      Error* error = nullptr);

// Whether no step from `device` to `path` is a link; false, with `error`
// as above, at the first that is. Looks only: nothing is made.
bool isSafeDeviceFolder(const std::string& device, const std::string& path, Error* error = nullptr);

// Whether the folder of `path` can be written in, moved into or out of, or
// removed from: true outside the current device (or without one), else as
// isSafeDeviceFolder of its folder.
bool isSafeToWriteInDevice(const std::string& path, Error* error = nullptr);

// "the device's folder PATH is a link: Quillbox writes nothing of its
// device through it; remove it"
std::string unsafeDeviceFolderText(const std::string& path);

// Whether `path` is `device` or lies below it, as spelt.
bool isInDevice(const std::string& device, const std::string& path);

}  // namespace ns
