// Writes by name in a folder held open (DeviceFolder.h's HeldFolder): what
// the file manager and the file wrappers make, swap in and remove, without
// going by a path again, so a link swapped in on the way cannot redirect it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ns {

// Writes all of `data` to `fd`; false with errno.
bool writeAllTo(int fd, const uint8_t* data, size_t size);

// A new file of a unique name "<prefix>XXXXXX" in `folder`, open for
// writing (close-on-exec) with `mode`; its name in `name`. -1 with errno.
int createUniqueFileAt(int folder, const std::string& prefix, mode_t mode, std::string* name);

// Removes `name` of `folder`: a file, link or folder with all it holds,
// entering no link. False with `err`.
bool removeEntryAt(int folder, const std::string& name, int& err);

// Makes what was made or renamed in `folder` survive a power loss.
void syncFolderAt(int folder);

}  // namespace ns
