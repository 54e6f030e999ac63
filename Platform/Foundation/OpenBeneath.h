// Reaching a file below a folder held open, as the device's files are
// reached from its folder held since boot: never by a path spelt again
// from the device's name, never through a link, never out by "..", and
// never waiting on what stands in a file's place (a named pipe holds a
// plain open until a writer comes, a device node may hold a read).
#pragma once

#include <memory>
#include <optional>
#include <string>

struct stat;

namespace ns {

class HeldFolder;

// `relative` (below `folder`; "" or "." is the folder itself) open with
// `flags` and, when made, `mode`; close-on-exec. No link is followed, at
// the end or on the way (ELOOP), nor a ".." or an absolute path that
// leaves `folder` (EXDEV). Unless `flags` hold O_PATH, the open never
// waits and what it opened must be a regular file, or a folder when
// `flags` hold O_DIRECTORY or `folderToo` (else EISDIR): anything else
// is refused as kNotRegularFileErrno. O_TRUNC empties a file only once it
// has passed. -1 with errno.
int openBeneath(int folder, const std::string& relative, int flags, unsigned mode = 0, bool folderToo = false);

// The same, a step at a time, each entered without following a link: what
// openBeneath does where the kernel cannot refuse links on the way itself.
int openBeneathStepByStep(int folder, const std::string& relative, int flags, unsigned mode = 0,
                          bool folderToo = false);

// Where a path of the current device is reached from: its folder held
// since boot, and the path below it ("" for the device's own folder).
struct DevicePlace {
  std::shared_ptr<const HeldFolder> device;
  std::string relative;
};

// The place of `path` when it lies in the current device as spelt (after
// "." and ".." are taken away) and the device's folder is held; nothing
// otherwise, and the path is then reached as it leads.
std::optional<DevicePlace> placeInCurrentDevice(const std::string& path);

// The folder that holds `path` of the current device, open as a place
// (O_PATH) and reached as openBeneath reaches it, with the name of `path`
// in it; -1 with errno. `place` as placeInCurrentDevice gave it; the
// device's own folder has no folder here (EINVAL).
int openFolderOfPlace(const DevicePlace& place, std::string* name);

// `path` opened with `flags` (and `mode`, when made): in the current device
// as openBeneath opens it from the device's folder held since boot; any
// other path as it leads (open(2), close-on-exec). -1 with errno.
int openPath(const std::string& path, int flags, unsigned mode = 0);

// What stands at `path`, a link looked at as a link (lstat(2)): in the
// current device reached from its folder held since boot, through no link
// on the way. -1 with errno.
int lstatPath(const std::string& path, struct stat* info);

}  // namespace ns
