#include "Platform/Foundation/DeviceFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/DeviceDirectoryCheck.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/RegularFile.h"

namespace ns {

namespace {

// The names on the way from `device` down to `path` ("App", "Documents").
std::vector<std::string> stepsBelow(const std::string& device, const std::string& path) {
  std::vector<std::string> steps;
  size_t at = device.size();
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) steps.push_back(path.substr(at, end - at));
    at = end;
  }
  return steps;
}

// One step of a walk that went wrong: where, and why.
struct Refusal {
  std::string path;
  int err = 0;
  bool link = false;  // a link, as opposed to a system error
};

// What a walk makes; Reach makes nothing and fails at a missing step.
enum class Make { Nothing, Reach, Last, All };

bool isLink(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder `steps` lead to below `from`, in one call when the kernel can
// refuse every link on the way itself; -1 when it cannot, or when the way
// is not whole (a step missing, a link, a file): the walk below then takes
// it a step at a time and says why. A device's storage reaches its files
// many times a launch, and each step is a call of its own.
int openWholeWay(int from, const std::vector<std::string>& steps) {
  std::string way;
  for (const auto& step : steps) way += step + "/";
  open_how how{.flags = O_PATH | O_DIRECTORY | O_CLOEXEC, .mode = {}, .resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS};
  return static_cast<int>(::syscall(SYS_openat2, from, way.c_str(), &how, sizeof how));
}

// The folder of `device`: the current device's, held since it booted,
// whatever its path has come to lead to since; any other as its path leads.
std::shared_ptr<const HeldFolder> heldDevice(const std::string& device) {
  if (Device::isBooted() && Device::current().directory() == device) return Device::current().folder();
  return nullptr;
}

// Walks from `device` to `path`, each step entered without following a
// link, making what `make` says; nothing when the walk ended well (or,
// making nothing, reached a missing step), with the folder reached in
// `reachedFolder`. The last step made alone must be new, as mkdir(2) wants.
std::optional<Refusal> walk(const std::string& device, const std::string& path, Make make,
                            HeldFolder* reachedFolder = nullptr) {
  // Held as places (O_PATH): entering a folder takes leave to pass
  // through it, not to list it, as a path would.
  const auto held = heldDevice(device);
  HeldFolder here;
  if (!held) here = HeldFolder(::open(device.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held && here.fd() < 0 && errno == ENOENT && make == Make::All) {
    // The device directory itself, and what leads to it, may be links.
    std::error_code ec;
    std::filesystem::create_directories(device, ec);
    here = HeldFolder(::open(device.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!held && here.fd() < 0) {
    if (make == Make::Nothing && errno == ENOENT) return std::nullopt;
    return Refusal{device, errno};
  }
  // Where the walk is: the folder held since the device booted, then each
  // folder entered.
  int at = held ? held->fd() : here.fd();
  std::string reached = device;
  const std::vector<std::string> steps = stepsBelow(device, path);
  // Made already, the way is the same whether it is to be made or reached;
  // only a last step that must be new needs the walk.
  if (make != Make::Last) {
    HeldFolder whole(openWholeWay(at, steps));
    if (whole.fd() >= 0) {
      if (reachedFolder) *reachedFolder = std::move(whole);
      return std::nullopt;
    }
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    reached += "/" + step;
    const bool last = i + 1 == steps.size();
    if (make == Make::All || (make == Make::Last && last)) {
      if (::mkdirat(at, step.c_str(), 0777) != 0 && (errno != EEXIST || make == Make::Last)) {
        const int err = errno;
        return Refusal{reached, err, err == EEXIST && isLink(at, step)};
      }
    }
    HeldFolder next(::openat(at, step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd() < 0) {
      const int err = errno;
      if (make == Make::Nothing && err == ENOENT) return std::nullopt;
      if (isLink(at, step)) return Refusal{reached, ELOOP, true};
      // A file where a folder would be made: as mkdir(2) says it.
      return Refusal{reached, make == Make::All && err == ENOTDIR ? EEXIST : err};
    }
    here = std::move(next);
    at = here.fd();
  }
  if (reachedFolder) *reachedFolder = here.fd() >= 0 ? std::move(here) : HeldFolder(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  return std::nullopt;
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  std::swap(fd_, other.fd_);
  return *this;
}

std::string unsafeDeviceFolderText(const std::string& path) {
  return "the device's folder " + path + " is a link: Quillbox writes nothing of its device through it; remove it";
}

Error deviceFileWriteError(int err, const std::string& path) {
  std::string text;
  if (err == ELOOP) text = unsafeDeviceFileText(path, true);
  else if (err == kNotRegularFileErrno) text = unsafeDeviceFileText(path, false);
  else if (err == kHardLinkedFileErrno) text = hardLinkedDeviceFileText(path);
  else return fileError(err, path, true);
  Dictionary info{{kLocalizedDescriptionKey, Value(std::move(text))},
                  {kFilePathErrorKey, Value(path)},
                  {kUnderlyingErrorKey, Value(Error::posix(err).description())}};
  return Error(kCocoaErrorDomain, kFileWriteUnknownError, std::move(info));
}

bool isInDevice(const std::string& device, const std::string& path) {
  return !device.empty() && path.compare(0, device.size(), device) == 0 &&
         (path.size() == device.size() || path[device.size()] == '/');
}

namespace {

// The error of a walk that went wrong at `refusal`.
Error refusalError(const Refusal& refusal) {
  if (!refusal.link) return fileError(refusal.err, refusal.path, true);
  Dictionary info{{kLocalizedDescriptionKey, Value(unsafeDeviceFolderText(refusal.path))},
                  {kFilePathErrorKey, Value(refusal.path)},
                  {kUnderlyingErrorKey, Value(Error::posix(ELOOP).description())}};
  return Error(kCocoaErrorDomain, kFileWriteUnknownError, std::move(info));
}

// `path` spelt plainly: a step "..", never entered, could climb out.
std::string plainly(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// `path` without the slashes that end it ("/" stays): the name of what it leads to is its last step.
std::string withoutEndingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool makeDeviceFolder(const std::string& device, const std::string& path, bool withIntermediates, Error* error) {
  const std::string plain = plainly(path);
  if (!isInDevice(device, plain)) {
    setError(error, fileError(EINVAL, path, true));
    return false;
  }
  auto refusal = walk(device, plain, withIntermediates ? Make::All : Make::Last);
  if (refusal) setError(error, refusalError(*refusal));
  return !refusal;
}

bool isSafeDeviceFolder(const std::string& device, const std::string& path, Error* error) {
  const std::string plain = plainly(path);
  if (!isInDevice(device, plain)) return true;
  auto refusal = walk(device, plain, Make::Nothing);
  if (refusal && refusal->link) {
    setError(error, refusalError(*refusal));
    return false;
  }
  return true;
}

bool isInCurrentDevice(const std::string& path) {
  const std::string plain = plainly(path);
  return Device::isBooted() && isInDevice(Device::current().directory(), plain) &&
         plain != Device::current().directory();
}

namespace {

// The folder of `path` opened for its entry to be written or read; a
// failure outside the device is said as the one or the other (a read
// below the device walks its own way, and never comes here).
std::optional<FolderEntry> openEntry(const std::string& path, bool forWriting, Error* error) {
  const std::string plain = withoutEndingSlashes(plainly(path));
  const size_t slash = plain.rfind('/');
  FolderEntry entry;
  entry.name = slash == std::string::npos ? plain : plain.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : plain.substr(0, slash);
  if (entry.name.empty() || entry.name == "." || entry.name == "..") {
    setError(error, fileError(EINVAL, path, forWriting));
    errno = EINVAL;
    return std::nullopt;
  }
  const std::string device = Device::isBooted() ? Device::current().directory() : std::string();
  entry.inDevice = isInDevice(device, plain) && plain != device;
  if (entry.inDevice) {
    if (auto refusal = walk(device, folder, Make::Reach, &entry.folder)) {
      setError(error, refusal->link ? refusalError(*refusal) : fileError(refusal->err, path, true, true));
      return std::nullopt;
    }
    return entry;
  }
  entry.folder = HeldFolder(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (entry.folder.fd() < 0) {
    setError(error, fileError(errno, path, forWriting, forWriting));
    return std::nullopt;
  }
  return entry;
}

}  // namespace

std::optional<FolderEntry> openEntryToWrite(const std::string& path, Error* error) {
  return openEntry(path, true, error);
}

namespace {

// The refusal of the link at `path`, which is a folder or the file itself.
Error linkNotFollowedError(const std::string& path, bool folder) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string text =
      std::string(folder ? "The folder" : "The file") + " \u201c" + name + "\u201d is a link, which is not followed.";
  Dictionary info{{kLocalizedDescriptionKey, Value(text)},
                  {kFilePathErrorKey, Value(path)},
                  {kUnderlyingErrorKey, Value(Error::posix(ELOOP).description())}};
  return Error(kCocoaErrorDomain, kFileReadUnknownError, std::move(info));
}

}  // namespace

int openFileToRead(const std::string& path, Error* error) {
  const std::string plain = withoutEndingSlashes(plainly(path));
  const std::string device = Device::isBooted() ? Device::current().directory() : std::string();
  FolderEntry entry;
  if (isInDevice(device, plain) && plain != device) {
    // The walk itself, to tell a folder that is a link from one missing.
    const auto slash = plain.rfind('/');
    entry.name = plain.substr(slash + 1);
    if (auto refusal = walk(device, plain.substr(0, slash), Make::Reach, &entry.folder)) {
      setError(error, refusal->link ? linkNotFollowedError(refusal->path, true) : fileError(refusal->err, path, false));
      return -1;
    }
  } else {
    // Outside the device (or the device's own folder): a folder missing on
    // the way is no file to read, not one that cannot be saved.
    auto opened = openEntry(plain, false, error);
    if (!opened) return -1;
    entry = std::move(*opened);
  }
  const int fd = ::openat(entry.folder.fd(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) != 0) err = errno;
  else if (fd >= 0 && S_ISDIR(info.st_mode)) err = EISDIR;
  else if (fd >= 0 && !S_ISREG(info.st_mode)) err = kNotRegularFileErrno;
  if (err == 0) return fd;
  if (fd >= 0) ::close(fd);
  // O_NOFOLLOW meets a link as ELOOP; so may a name that is none.
  const bool link = err == ELOOP && isLink(entry.folder.fd(), entry.name);
  // A pipe with no writer, a socket or a device: no file to read.
  if (err == ENXIO || err == ENODEV) err = kNotRegularFileErrno;
  setError(error, link ? linkNotFollowedError(plain, false) : fileError(err, path, false));
  errno = err;
  return -1;
}

bool isSafeToWriteInDevice(const std::string& path, Error* error) {
  if (!Device::isBooted()) return true;
  const std::string& device = Device::current().directory();
  return !isInDevice(device, path) ||
         isSafeDeviceFolder(device, std::filesystem::path(path).parent_path().string(), error);
}

}  // namespace ns
