// The one way into the folders of a device for writing. A link planted in
// a device (another program, a person) where a folder belongs would lead
// what is written there anywhere on the machine; so every folder below the
// device directory is entered without following a link, and one that is a
// link is refused by name. The device directory itself may be reached
// through links (a device kept in a linked folder).
#pragma once

#include <optional>
#include <string>
#include <utility>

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

// A folder held open as a place (O_PATH), so that what is made, written,
// moved or removed in it by name (openat, mkdirat, renameat, unlinkat)
// stays in it, whatever is swapped in on the way to it meanwhile.
class HeldFolder {
 public:
  HeldFolder() = default;
  explicit HeldFolder(int fd) : fd_(fd) {}
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept { *this = std::move(other); }
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The folder that holds `path`, open, and the name of `path` in it.
struct FolderEntry {
  HeldFolder folder;
  std::string name;
  bool inDevice = false;  // below the current device
};

// Opens the folder of `path` to write `path` in it by name. Below the
// current device every step is entered without following a link (one is
// refused as makeDeviceFolder refuses it), so a link swapped in while the
// write runs cannot lead it elsewhere; any other folder is opened as its
// path leads. Nothing, with `error` (a missing folder as kFileNoSuchFileError
// of `path`), when it cannot be opened.
std::optional<FolderEntry> openEntryToWrite(const std::string& path, Error* error = nullptr);

// The regular file at `path` open read-only (close-on-exec, never waiting
// on a pipe), reached as openEntryToWrite reaches its folder and opened
// there without following a link: a link swapped in for the file, or for
// a folder of the device on the way, leads the read nowhere else. -1, with
// `error`, when it cannot be: a link is said as what it is ("The file
// “NAME” is a link, which is not followed.", or "The folder “NAME” ..."),
// anything else as fileError says it.
int openFileToRead(const std::string& path, Error* error = nullptr);

// The error of a file of the device at `path` that could not be opened to
// be written in place (openFileToWriteAt's `err`): a link, no regular file
// or one with other names is said as the launch's check says it
// (DeviceDirectoryCheck.h), under the Cocoa write error 512; any other
// failure as fileError says it.
Error deviceFileWriteError(int err, const std::string& path);

// Whether `path` lies below the current device's directory, as spelt.
bool isInCurrentDevice(const std::string& path);

// Whether `path` is `device` or lies below it, as spelt.
bool isInDevice(const std::string& device, const std::string& path);

}  // namespace ns
