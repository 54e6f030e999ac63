// A new file's name in a folder that never replaces another file there, and
// new files that appear there whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/Error.h"

namespace ns {

// `name` when nothing in `directory` has it (not even a dangling link),
// else "<stem> (n).<ext>" for the first n that names nothing there.
std::string freeNameIn(const std::string& directory, const std::string& name);

// The n-th name tried for `name`: `name` itself for 0, else "<stem> (n).<ext>".
std::string numberedName(const std::string& name, int n);

// A file made in a folder held open (the device's folders entered without
// following a link, as openEntryToWrite enters them) that takes a name
// there only once it is complete. Its bytes go to a file without a name in
// that folder (or, where the file system makes none, to a hidden
// temporary beside it): a program killed while it writes, or a full disk,
// leaves no cut file under a name a person would take for the real one.
// keepUnderFreeName() then gives it the first free name, by link(2), which
// never replaces what took that name meanwhile (a file, a folder, a link
// pointing nowhere): the next name is tried. A file never kept is gone.
class NewFile {
 public:
  // Starts a new file in `folder` (with `mode` less the umask), to be
  // named `name` (its errors name it so); nothing, with `error`, when the
  // folder cannot be opened or written in.
  static std::optional<NewFile> startIn(const std::string& folder, Error* error = nullptr, mode_t mode = 0666,
                                        const std::string& name = "");
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Open for reading and writing, close-on-exec.
  int descriptor() const { return fd_; }
  const std::string& folder() const { return folderPath_; }
  // Appends `size` bytes; false with `error` (a full disk as fileError says it).
  bool write(const uint8_t* data, size_t size, Error* error = nullptr);
  // Makes it durable and names it `name`, or the first numberedName of it
  // that names nothing in the folder. The path, or nothing with `error`.
  std::optional<std::string> keepUnderFreeName(const std::string& name, Error* error = nullptr);

 private:
  NewFile() = default;
  void discard();

  HeldFolder folder_;
  std::string folderPath_;
  std::string name_;  // as it is meant to be named, for errors
  int fd_ = -1;
  std::string temporary_;  // its hidden name, where it could not be made without one
  bool kept_ = false;
};

}  // namespace ns
