/*
 * Carries out file operations on paths and reports failures as Cocoa-style errors built from
 * errno. Many operations first sort the path: below the booted device's folder it is reached from
 * a descriptor held on that folder, elsewhere by its ordinary name. Changes to entries mostly open
 * the parent folder, hold it, and then act on a single name inside it, so the path is not resolved
 * again between steps. Copying, listing and comparing recurse over directories without descending
 * through links. Metadata the file system has no field for is kept in extended attributes, which
 * copies take along.
 */
#include "Platform/Foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FolderWrites.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/RegularFile.h"

namespace ns {
namespace {

// The creation date is stored as decimal seconds since 1970, the protection as the caller's text,
// and the exclusion as "1". The "user." prefix matters: copyExtendedAttributes copies only names
// that start with it.
constexpr const char* kCreationDateAttribute = "user.quillbox.creationDate";
constexpr const char* kProtectionAttribute = "user.quillbox.protection";
constexpr const char* kExcludedFromBackupAttribute = "user.quillbox.excludedFromBackup";

// Trailing slashes go first, so "/a/b//" is shown as "b" and not as an empty name.
std::string displayName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Date dateOf(const struct timespec& ts) {
  return Date::fromUnixTime(static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9);
}

// floor keeps the nanoseconds non-negative for dates before 1970: -1.25 becomes -2 seconds plus
// 750000000 ns. Rounding can still reach a full 1000000000 ns, which the kernel rejects, so that
// is carried into the seconds.
struct timespec timespecOf(Date date) {
  double unix = date.timeIntervalSince1970();
  double whole = std::floor(unix);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(whole);
  ts.tv_nsec = static_cast<long>(std::llround((unix - whole) * 1e9));
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// `path` as it is looked at: below the current device, spelt through the
// folder that holds it ("/proc/self/fd/N/NAME"), reached from the device's
// folder held since boot through no link, so only its last name is looked
// up by name; anywhere else as it is. Empty, with errno, when the folder
// that holds it cannot be reached.
struct LookedAt {
  // Must stay open as long as `path` is used: the path contains this descriptor's number, which
  // means nothing, or another file, once it is closed.
  HeldFolder folder;
  std::string path;
  bool inDevice = false;
};

LookedAt lookAt(const std::string& path) {
  LookedAt at;
  auto place = placeInCurrentDevice(path);
  if (!place) {
    at.path = path;
    return at;
  }
  at.inDevice = true;
  std::string name;
  if (place->relative.empty()) {
    // The device keeps its own descriptor; HeldFolder gets a duplicate that it can own.
    at.folder = HeldFolder(::fcntl(place->device->fd(), F_DUPFD_CLOEXEC, 0));
  } else {
    at.folder = HeldFolder(openFolderOfPlace(*place, &name));
  }
  // "/." for the device's own folder: the descriptor's link itself is no folder.
  if (at.folder.fd() >= 0)
    at.path = "/proc/self/fd/" + std::to_string(at.folder.fd()) + "/" + (name.empty() ? "." : name);
  return at;
}

int lstatOf(const std::string& path, struct stat* info) { return lstatPath(path, info); }

// The folder at `path` open to be listed: in the device, through no link.
DIR* openListing(const std::string& path) {
  auto place = placeInCurrentDevice(path);
  if (!place) return ::opendir(path.c_str());
  // fdopendir takes the descriptor over, so closedir on the listing closes it as well. Only when
  // fdopendir fails is it still to be closed here.
  const int fd = openBeneath(place->device->fd(), place->relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (!listing) ::close(fd);
  return listing;
}

// "a.txt" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The attribute `name` of what `at` looked at.
std::optional<std::string> attributeOf(const LookedAt& at, const char* name, bool follow) {
  // A value longer than 256 bytes makes the call fail with ERANGE and so counts as absent. That is
  // enough for the short values this file stores itself.
  char buffer[256];
  // A link of the device is not followed: its own attributes are read.
  if (at.path.empty()) return std::nullopt;
  ssize_t n = follow && !at.inDevice ? ::getxattr(at.path.c_str(), name, buffer, sizeof buffer)
                                     : ::lgetxattr(at.path.c_str(), name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

// The temporary from lookAt lives until the end of the full expression, so its folder is still
// open while the attribute is read.
std::optional<std::string> getAttribute(const std::string& path, const char* name, bool follow = true) {
  return attributeOf(lookAt(path), name, follow);
}

// Creates or replaces the attribute and follows a link at `path`. errno is left for the caller to
// report.
bool setAttribute(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Copies every extended attribute of `from` to the file open at `to` (best effort).
void copyExtendedAttributes(const std::string& from, int to) {
  ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<size_t>(size), '\0');
  size = ::llistxattr(from.c_str(), names.data(), names.size());
  if (size <= 0) return;
  // The list is a run of zero-terminated names. For "user.a" and "user.b" the index goes 0, 7, 14
  // and stops at the size.
  for (size_t i = 0; i < static_cast<size_t>(size);) {
    const char* name = names.c_str() + i;
    i += std::strlen(name) + 1;
    // Names of other namespaces, such as "security.", are passed over.
    if (std::strncmp(name, "user.", 5) != 0) continue;
    ssize_t len = ::lgetxattr(from.c_str(), name, nullptr, 0);
    if (len < 0) continue;
    std::string value(static_cast<size_t>(len), '\0');
    len = ::lgetxattr(from.c_str(), name, value.data(), value.size());
    if (len >= 0) ::fsetxattr(to, name, value.data(), static_cast<size_t>(len), 0);
  }
}

// Copies the file `from` to the new file `to` of the open folder `folder`.
bool copyFileContents(const std::string& from, int folder, const std::string& to, const struct stat& st, int& err) {
  // O_NOFOLLOW because the caller has already dealt with links; one that appears at this name
  // since then is not opened.
  int in = openRegularFile(from, O_NOFOLLOW);
  if (in < 0) {
    err = errno;
    return false;
  }
  // O_EXCL makes the copy fail on a taken name instead of writing into what is there. The umask
  // trims the mode given here, so 0666 under umask 022 starts as 0644; the fchmod after the copy
  // restores the full bits.
  int out = ::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    err = errno;
    ::close(in);
    return false;
  }
  bool ok = true;
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !writeAllTo(out, buffer, static_cast<size_t>(n)))) {
      err = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  // The times come after the contents because writing would set the modification time anew.
  if (ok) {
    ::fchmod(out, st.st_mode & 07777);
    copyExtendedAttributes(from, out);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  // Some file systems report a failed write only on close, so that counts as a failed copy. An
  // earlier error is kept in preference.
  if (::close(out) != 0 && ok) {
    err = errno;
    ok = false;
  }
  return ok;
}

// The names in a directory, without "." and "..".
bool directoryEntryNames(const std::string& path, std::vector<std::string>& names, int& err) {
  DIR* dir = openListing(path);
  if (!dir) {
    err = errno;
    return false;
  }
  // The names are gathered and the listing closed before anything is done with them, so a
  // recursive caller does not hold one listing open per level. Keeping "." would make such a
  // caller recurse without end.
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

// Copies `from` to the new entry `to` of the open folder `folder`; links
// are copied as links, and nothing made is entered through one.
bool copyRecursively(const std::string& from, int folder, const std::string& to, int& err) {
  // lstat, so that a link is seen as a link and not as what it leads to.
  struct stat st;
  if (lstatOf(from, &st) != 0) {
    err = errno;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
    // readlink adds no terminating zero; the returned length says where the target ends.
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) {
      err = errno;
      return false;
    }
    if (::symlinkat(std::string(target.data(), static_cast<size_t>(n)).c_str(), folder, to.c_str()) != 0) {
      err = errno;
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    // Starts as 0700 so that its entries can be made even when the source is read-only, such as
    // 0555. The source's permissions are set once it is filled.
    if (::mkdirat(folder, to.c_str(), 0700) != 0) {
      err = errno;
      return false;
    }
    // The entries are created relative to this descriptor, so they land in the opened directory
    // even if its name is given to something else meanwhile.
    const int made = ::openat(folder, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made < 0) {
      err = errno;
      return false;
    }
    std::vector<std::string> names;
    bool ok = directoryEntryNames(from, names, err);
    // The source is followed by path and the copy by descriptor. The first failure ends the loop
    // and leaves its errno in `err`; the partial tree is left for copyItem to remove.
    for (size_t i = 0; ok && i < names.size(); ++i) ok = copyRecursively(from + "/" + names[i], made, names[i], err);
    if (ok) {
      ::fchmod(made, st.st_mode & 07777);
      copyExtendedAttributes(from, made);
      // Set after the entries are made, since each new entry changes the directory's modification
      // time.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(made, times);
    }
    ::close(made);
    return ok;
  }
  // Sockets, pipes and device nodes are refused, and one of them inside a tree fails the whole
  // copy.
  if (!S_ISREG(st.st_mode)) {
    err = ENOTSUP;
    return false;
  }
  return copyFileContents(from, folder, to, st, err);
}

// A file larger than its kind holds: damaged, and refused unread.
Error tooLargeError(const std::string& path, uint64_t limit) {
  // The limit is given in bytes and shown in whole megabytes: 67108864 >> 20 is 64.
  Error error = Error::withDescription(
      kCocoaErrorDomain, kFileReadCorruptFileError,
      "The file \u201c" + displayName(path) + "\u201d couldn\u2019t be opened because it is larger than " +
          std::to_string(limit >> 20) + " MB, more than such a file holds.");
  error.userInfo().set(kFilePathErrorKey, Value(path));
  return error;
}

// Lists depth first, with each directory before its contents and siblings sorted by bytes: "a",
// "a/x", "b". A link to a directory is listed but not entered, because lstat does not report it as
// a directory. A directory that cannot be opened adds nothing below its own name and raises no
// error.
void collectSubpaths(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  std::string dirPath = relative.empty() ? root : root + "/" + relative;
  DIR* dir = openListing(dirPath);
  if (!dir) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string sub = relative.empty() ? name : relative + "/" + name;
    out.push_back(sub);
    struct stat st;
    if (lstatOf(root + "/" + sub, &st) == 0 && S_ISDIR(st.st_mode)) collectSubpaths(root, sub, out);
  }
}

}  // namespace

namespace {
// umask() can only report the mask by changing it, which would briefly affect files made by other
// threads. The value is therefore read once, as octal text, from /proc/self/status, with 022
// assumed when the line is missing.
std::atomic<uint32_t>& knownUmask() {
  static std::atomic<uint32_t> mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0) return static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return uint32_t{022};
  }();
  return mask;
}
}  // namespace

uint32_t processUmask() { return knownUmask().load(); }

// Changes the kernel's mask and the remembered one together. A direct call of umask() elsewhere
// would not be noticed by processUmask, and writeData would compute the mode of new files from the
// old value.
void setProcessUmask(uint32_t mask) {
  ::umask(static_cast<mode_t>(mask & 0777));
  knownUmask().store(mask & 0777);
}

bool setFileProtection(int fd, std::string_view protection) {
  return ::fsetxattr(fd, kProtectionAttribute, protection.data(), protection.size(), 0) == 0;
}

// A link at `path` is not followed. Linux allows no user attributes on links, so the call fails
// there.
bool setFileProtectionAt(const std::string& path, const std::string& protection) {
  return ::lsetxattr(path.c_str(), kProtectionAttribute, protection.data(), protection.size(), 0) == 0;
}

// The flags choose the code for the same errno. ENOENT gives kFileReadNoSuchFileError for a plain
// read, but kFileNoSuchFileError when `forWriting` or `missingIsNoSuchFile` is set; EACCES becomes
// the write or the read permission code by `forWriting` alone.
Error fileError(int err, const std::string& path, bool forWriting, bool missingIsNoSuchFile) {
  int64_t code;
  std::string name = displayName(path);
  std::string text;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      if (forWriting || missingIsNoSuchFile) {
        code = kFileNoSuchFileError;
        text = "The file \u201c" + name + "\u201d doesn\u2019t exist.";
      } else {
        code = kFileReadNoSuchFileError;
        text = "The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file.";
      }
      break;
    case EEXIST:
    case ENOTEMPTY:
      code = kFileWriteFileExistsError;
      text = "\u201c" + name + "\u201d couldn\u2019t be saved because a file with the same name already exists.";
      break;
    case EACCES:
    case EPERM:
      if (forWriting) {
        code = kFileWriteNoPermissionError;
        text = "You don\u2019t have permission to save the file \u201c" + name + "\u201d.";
      } else {
        code = kFileReadNoPermissionError;
        text = "The file \u201c" + name + "\u201d couldn\u2019t be opened because you don\u2019t have permission to view it.";
      }
      break;
    case ENOSPC:
    case EDQUOT:
      code = forWriting ? kFileWriteOutOfSpaceError : kFileReadUnknownError;
      text = "The file \u201c" + name + "\u201d couldn\u2019t be saved because there isn\u2019t enough space.";
      break;
    case EROFS:
      code = forWriting ? kFileWriteVolumeReadOnlyError : kFileReadUnknownError;
      text = "The file \u201c" + name + "\u201d couldn\u2019t be saved because the volume is read only.";
      break;
    case ENAMETOOLONG:
      code = forWriting ? kFileWriteInvalidFileNameError : kFileReadInvalidFileNameError;
      text = "The file name \u201c" + name + "\u201d is invalid.";
      break;
    default:
      code = forWriting ? kFileWriteUnknownError : kFileReadUnknownError;
      text = forWriting ? "The file \u201c" + name + "\u201d couldn\u2019t be saved."
                        : "The file \u201c" + name + "\u201d couldn\u2019t be opened.";
  }
  // The underlying POSIX error is stored as its description text, not as an Error that could be
  // taken apart again.
  Dictionary info{{kLocalizedDescriptionKey, Value(text)}, {kFilePathErrorKey, Value(path)},
                  {kUnderlyingErrorKey, Value(Error::posix(err).description())}};
  return Error(kCocoaErrorDomain, code, std::move(info));
}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

// The directory getters ask the current device on each call and keep nothing, so the results
// follow a change of device.
URL FileManager::documentsDirectory() const { return URL::fileURLWithPath(Device::current().documentsDirectory(), true); }
URL FileManager::libraryDirectory() const { return URL::fileURLWithPath(Device::current().libraryDirectory(), true); }
URL FileManager::preferencesDirectory() const {
  return URL::fileURLWithPath(Device::current().preferencesDirectory(), true);
}
URL FileManager::cachesDirectory() const { return URL::fileURLWithPath(Device::current().cachesDirectory(), true); }
URL FileManager::applicationSupportDirectory() const {
  return URL::fileURLWithPath(Device::current().applicationSupportDirectory(), true);
}
URL FileManager::temporaryDirectory() const { return URL::fileURLWithPath(Device::current().temporaryDirectory(), true); }

std::optional<URL> FileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& group) const {
  // The identifier has to be a single path component. "group.notes" passes, while "a/b" or ".."
  // would name a folder other than a direct child and gives no URL.
  if (group.empty() || group.find('/') != std::string::npos || group == "." || group == "..") return std::nullopt;
  std::string dir = Device::current().groupContainerDirectory(group);
  if (dir.empty()) return std::nullopt;
  return URL::fileURLWithPath(dir, true);
}

std::optional<URL> FileManager::ubiquityContainerURL(const std::string& containerIdentifier) const {
  std::string identifier = containerIdentifier;
  // An empty identifier stands for the app's own container, named after the main bundle. The
  // checks come afterwards, so the name built here has to pass them too.
  if (identifier.empty()) identifier = "iCloud." + Bundle::mainBundle()->bundleIdentifier().value_or("default");
  if (identifier.find('/') != std::string::npos || identifier == "." || identifier == "..") return std::nullopt;
  std::string dir = Device::current().iCloudContainerDirectory(identifier);
  if (dir.empty()) return std::nullopt;
  return URL::fileURLWithPath(dir, true);
}

// Ends in a slash, so callers can append a file name directly.
std::string temporaryDirectoryPath() { return Device::current().temporaryDirectory() + "/"; }

std::optional<URL> FileManager::createUniqueTemporaryDirectory(Error* error) const {
  const Device& device = Device::current();
  const std::string base = device.temporaryDirectory();
  // Made in the device's temporary folder, held open and reached through no link.
  if (!makeDeviceFolder(device.directory(), base, true, error)) return std::nullopt;
  // "item" is only a placeholder that completes a path: the held folder of the result is used, its
  // name is not.
  auto entry = openEntryToWrite(base + "/item", error);
  if (!entry) return std::nullopt;
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, because the standard engines may not be used from several threads at
  // once.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name;
  int err = EEXIST;
  // mkdirat is itself the test for a free name, so two callers cannot be given the same directory.
  // Only EEXIST leads to another name, for at most 100 tries; another errno ends the loop at once.
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    name = "item.";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    err = ::mkdirat(entry->folder.fd(), name.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (err != 0) {
    setError(error, fileError(err, base, true));
    return std::nullopt;
  }
  return URL::fileURLWithPath(base + "/" + name, true);
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) const {
  struct stat st;
  if (path.empty()) return false;
  // In the device a link is what stands there: where it leads is not looked at.
  LookedAt at = lookAt(path);
  // Outside the device a dangling link counts as missing, since stat follows it. Inside, the link
  // itself exists and is reported as no directory, whatever it leads to.
  if (at.path.empty() || (at.inDevice ? ::lstat(at.path.c_str(), &st) : ::stat(at.path.c_str(), &st)) != 0)
    return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool FileManager::isWritableFile(const std::string& path) const {
  LookedAt at = lookAt(path);
  // An empty path means that the folder holding the item could not be reached, which counts as not
  // writable.
  return !at.path.empty() && ::access(at.path.c_str(), W_OK) == 0;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates, Error* error,
                                  const FileAttributeChanges& attributes) {
  if (path.empty()) {
    setError(error, fileError(ENOENT, path, true));
    return false;
  }
  // Below the device, one place makes folders: no link there is followed.
  if (Device::isBooted() && isInDevice(Device::current().directory(), path)) {
    if (!makeDeviceFolder(Device::current().directory(), path, withIntermediates, error)) return false;
  } else if (withIntermediates) {
    std::string partial;
    size_t i = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. A doubled slash
    // only repeats a prefix that already exists, which is accepted.
    while (i <= path.size()) {
      size_t next = path.find('/', i);
      if (next == std::string::npos) next = path.size();
      partial = path.substr(0, next);
      i = next + 1;
      if (partial.empty()) continue;
      if (::mkdir(partial.c_str(), 0777) != 0) {
        int err = errno;
        struct stat st;
        // An existing directory, or a link to one, is no failure. A regular file in that place
        // keeps EEXIST and ends in kFileWriteFileExistsError for that prefix.
        if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        setError(error, fileError(err, partial, true));
        return false;
      }
    }
  } else if (::mkdir(path.c_str(), 0777) != 0) {
    setError(error, fileError(errno, path, true));
    return false;
  }
  // The attributes go to the last folder only, not to intermediates made on the way. If setting
  // them fails, the call returns false but the folders remain.
  if (attributes.posixPermissions || attributes.modificationDate || attributes.creationDate || attributes.protection)
    return setAttributes(attributes, path, error);
  return true;
}

bool FileManager::createFile(const std::string& path, const Data& contents, const FileAttributeChanges& attributes,
                             Error* error) {
  // An existing file is replaced. The attributes follow once the file has its name, so a failure
  // there returns false with the new contents already in place.
  if (!writeData(contents, path, WriteOptions{.atomic = true}, error)) return false;
  if (attributes.posixPermissions || attributes.modificationDate || attributes.creationDate || attributes.protection)
    return setAttributes(attributes, path, error);
  return true;
}

bool FileManager::removeItem(const std::string& path, Error* error) {
  if (path.empty()) {
    setError(error, fileError(ENOENT, path, true, true));
    return false;
  }
  // Removed by name in its folder, held open: below the device no link on
  // the way is followed, now or while the removal runs.
  auto entry = openEntryToWrite(path, error);
  if (!entry) return false;
  int err = 0;
  // A missing item is a failure here, reported with kFileNoSuchFileError and not with the reading
  // code.
  if (!removeEntryAt(entry->folder.fd(), entry->name, err)) {
    setError(error, fileError(err, path, true, true));
    return false;
  }
  return true;
}

// Tries the strictest way first: a rename that refuses a taken target, then a checked plain
// rename, then copy and remove across file systems. An existing target is not replaced.
bool FileManager::moveItem(const std::string& from, const std::string& to, Error* error) {
  auto source = openEntryToWrite(from, error);
  if (!source) return false;
  auto target = openEntryToWrite(to, error);
  if (!target) return false;
  const int fromFolder = source->folder.fd(), toFolder = target->folder.fd();
  const char* fromName = source->name.c_str();
  const char* toName = target->name.c_str();
  struct stat st;
  // Looked at first so that a missing source is reported against `from`. A link counts as the item
  // itself, so a dangling one can be moved.
  if (::fstatat(fromFolder, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    setError(error, fileError(errno, from, true, true));
    return false;
  }
  // The kernel checks the target and renames in one step, so no other writer can take the name in
  // between.
  if (::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {  // no RENAME_NOREPLACE on this file system
    struct stat existing;
    // Plain renameat would silently replace the target, so its absence is checked first.
    if (::fstatat(toFolder, toName, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      setError(error, fileError(EEXIST, to, true));
      return false;
    }
    if (::renameat(fromFolder, fromName, toFolder, toName) == 0) return true;
    err = errno;
  }
  // A rename cannot cross file systems. The source is removed only after a complete copy; if that
  // removal fails, both items exist and the call returns false.
  if (err == EXDEV) {
    if (!copyItem(from, to, error)) return false;
    return removeItem(from, error);
  }
  // A taken name is blamed on the target, other failures on the source.
  setError(error, fileError(err, err == EEXIST ? to : from, true, true));
  return false;
}

bool FileManager::copyItem(const std::string& from, const std::string& to, Error* error) {
  auto target = openEntryToWrite(to, error);
  if (!target) return false;
  const int toFolder = target->folder.fd();
  struct stat st;
  if (lstatOf(from, &st) != 0) {
    setError(error, fileError(errno, from, false));
    return false;
  }
  // Any entry counts as existing, even a dangling link. `st` is reused, as only the existence of
  // the source mattered above.
  if (::fstatat(toFolder, target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    setError(error, fileError(EEXIST, to, true));
    return false;
  }
  // A directory copied into itself would never end.
  char* source = ::realpath(from.c_str(), nullptr);
  // The target does not exist yet, so its parent is resolved instead. The added slashes keep the
  // comparison to whole names: with source "/a/b", the parent "/a/b/c" is inside it but "/a/bc" is
  // not. If either path cannot be resolved, the test counts as false.
  char* targetParent = ::realpath(parentOf(to).c_str(), nullptr);
  bool intoItself = source && targetParent &&
                    (std::string(targetParent) + "/").rfind(std::string(source) + "/", 0) == 0;
  std::free(source);
  std::free(targetParent);
  if (intoItself) {
    setError(error, fileError(EINVAL, to, true));
    return false;
  }
  int err = 0;
  if (!copyRecursively(from, toFolder, target->name, err)) {
    // Leave no half copy behind.
    int ignored = 0;
    // EEXIST can mean that someone else took the name after the check above, and then the entry is
    // not this call's to remove. The result of the cleanup goes to `ignored` so that the first
    // error is the one reported.
    if (err != EEXIST) removeEntryAt(toFolder, target->name, ignored);
    setError(error, fileError(err, to, true));
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path, Error* error,
                                                                         DirectoryListingOptions options) const {
  DIR* dir = openListing(path);
  if (!dir) {
    setError(error, fileError(errno, path, false));
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (options.skipsHiddenFiles && name[0] == '.') continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir promises no order. Sorting by bytes makes results repeatable, and contentsEqual relies
  // on it to compare two listings directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<URL>> FileManager::contentsOfDirectory(const URL& url, DirectoryListingOptions options,
                                                                 Error* error) const {
  std::string path = url.path();
  auto names = contentsOfDirectory(path, error, options);
  if (!names) return std::nullopt;
  std::vector<URL> urls;
  // The root already ends in a slash; adding another would give "//name".
  std::string prefix = path == "/" ? "/" : path + "/";
  for (const auto& name : *names) {
    struct stat st;
    // A link to a directory is marked as not a directory, since lstat looks at the link.
    bool isDirectory = lstatOf(prefix + name, &st) == 0 && S_ISDIR(st.st_mode);
    urls.push_back(URL::fileURLWithPath(prefix + name, isDirectory));
  }
  return urls;
}

std::optional<std::vector<std::string>> FileManager::subpathsOfDirectory(const std::string& path,
                                                                         Error* error) const {
  struct stat st;
  LookedAt at = lookAt(path);
  // Outside the device the starting path may be a link to a directory, because stat follows it.
  const bool looked = !at.path.empty() && (at.inDevice ? ::lstat(at.path.c_str(), &st) : ::stat(at.path.c_str(), &st)) == 0;
  if (!looked || !S_ISDIR(st.st_mode)) {
    // errno is only meaningful when the look itself failed. An item that was found but is no
    // directory is given ENOTDIR, which fileError turns into kFileReadNoSuchFileError.
    setError(error, fileError(!looked ? errno : ENOTDIR, path, false));
    return std::nullopt;
  }
  std::vector<std::string> out;
  collectSubpaths(path, "", out);
  return out;
}

std::optional<FileAttributes> FileManager::attributesOfItem(const std::string& path, Error* error) const {
  // statx is used because plain stat carries no creation time.
  struct statx stx;
  LookedAt at = lookAt(path);
  if (at.path.empty() ||
      ::statx(AT_FDCWD, at.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    setError(error, fileError(errno, path, false));
    return std::nullopt;
  }
  FileAttributes a;
  a.size = stx.stx_size;
  mode_t mode = stx.stx_mode;
  a.type = S_ISREG(mode)    ? FileType::Regular
           : S_ISDIR(mode)  ? FileType::Directory
           : S_ISLNK(mode)  ? FileType::SymbolicLink
           : S_ISSOCK(mode) ? FileType::Socket
           : S_ISCHR(mode)  ? FileType::CharacterSpecial
           : S_ISBLK(mode)  ? FileType::BlockSpecial
           : S_ISFIFO(mode) ? FileType::Fifo
                            : FileType::Unknown;
  // The mask drops the type bits: a mode of 0100644 gives 0644.
  a.posixPermissions = mode & 07777;
  a.modificationDate = dateOf({static_cast<time_t>(stx.stx_mtime.tv_sec), static_cast<long>(stx.stx_mtime.tv_nsec)});
  a.systemFileNumber = stx.stx_ino;
  a.ownerAccountID = stx.stx_uid;
  a.referenceCount = stx.stx_nlink;
  bool follow = a.type != FileType::SymbolicLink;
  // A creation date set through setAttributes wins over the file system's birth time, which cannot
  // be changed. Where neither is present, the modification date stands in, so the field is filled
  // in any case.
  if (auto stored = attributeOf(at, kCreationDateAttribute, follow); stored && !stored->empty()) {
    a.creationDate = Date::fromUnixTime(std::strtod(stored->c_str(), nullptr));
  } else if (stx.stx_mask & STATX_BTIME) {
    a.creationDate = dateOf({static_cast<time_t>(stx.stx_btime.tv_sec), static_cast<long>(stx.stx_btime.tv_nsec)});
  } else {
    a.creationDate = a.modificationDate;
  }
  a.protection = attributeOf(at, kProtectionAttribute, follow);
  return a;
}

bool FileManager::setAttributes(const FileAttributeChanges& changes, const std::string& path, Error* error) {
  // In the device the item is reached without following a link and held,
  // then changed through its descriptor's name: a link swapped in on the
  // way, or in its place, is never changed through.
  HeldFolder item;
  std::string target = path;
  if (Device::isBooted() && isInDevice(Device::current().directory(), path)) {
    auto entry = openEntryToWrite(path, error);
    if (!entry) return false;
    // O_PATH needs no read permission on the item. Calls such as fchmod refuse such a descriptor,
    // which is why the changes go through its name under /proc/self/fd.
    item = HeldFolder(::openat(entry->folder.fd(), entry->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // With O_PATH and O_NOFOLLOW, opening a link succeeds and yields the link itself, so it has to
    // be recognised by fstat. It is then refused with ELOOP.
    if (item.fd() < 0 || (::fstat(item.fd(), &info) == 0 && S_ISLNK(info.st_mode))) {
      setError(error, item.fd() < 0 ? fileError(errno, path, true, true) : deviceFileWriteError(ELOOP, path));
      return false;
    }
    target = "/proc/self/fd/" + std::to_string(item.fd());
  }
  if (!setAttributesAt(changes, target, path, error)) return false;
  return true;
}

// `target` is what gets changed; `path` appears only in errors, so a caller sees its own path and
// not a /proc name. The changes are made one after another up to the first failure, and those
// already made stay.
bool FileManager::setAttributesAt(const FileAttributeChanges& changes, const std::string& target,
                                  const std::string& path, Error* error) {
  if (changes.posixPermissions && ::chmod(target.c_str(), static_cast<mode_t>(*changes.posixPermissions & 07777)) != 0) {
    setError(error, fileError(errno, path, true, true));
    return false;
  }
  if (changes.modificationDate) {
    struct timespec times[2];
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = 0;
    times[1] = timespecOf(*changes.modificationDate);
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
      setError(error, fileError(errno, path, true, true));
      return false;
    }
  }
  if (changes.creationDate) {
    char text[64];
    // Kept to the microsecond: half a second after 1970 becomes "0.500000", which attributesOfItem
    // reads back with strtod.
    std::snprintf(text, sizeof text, "%.6f", changes.creationDate->timeIntervalSince1970());
    if (!setAttribute(target, kCreationDateAttribute, text)) {
      setError(error, fileError(errno, path, true, true));
      return false;
    }
  }
  if (changes.protection && !setAttribute(target, kProtectionAttribute, *changes.protection)) {
    setError(error, fileError(errno, path, true, true));
    return false;
  }
  return true;
}

namespace {

// The whole of the regular file open at `fd` (closed here), read as
// contentsAtPath reads `path`.
std::optional<Data> contentsOfOpenFile(int fd, const std::string& path, Error* error, uint64_t limit) {
  // Closes the descriptor and reports the error. Each way out of the function closes `fd` exactly
  // once, so a new return has to do the same.
  auto tooLarge = [&] {
    ::close(fd);
    setError(error, tooLargeError(path, limit));
    return std::nullopt;
  };
  struct stat st {};
  ::fstat(fd, &st);
  // Refuses by the stated size before any memory is reserved or any byte read.
  if (uint64_t(st.st_size) > limit) return tooLarge();
  Data data;
  try {
    // The size is only a hint for the reservation. Files under /proc state 0 and still deliver
    // content, so the loop reads until the end regardless.
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        setError(error, fileError(err, path, false));
        return std::nullopt;
      }
      if (n == 0) break;
      // A file that grew while it was read is held to the same bound.
      if (data.size() + size_t(n) > limit) return tooLarge();
      data.insert(data.end(), buffer, buffer + n);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    // Running out of memory becomes an ordinary ENOMEM error, so a large file does not throw
    // through the caller.
    setError(error, fileError(ENOMEM, path, false));
    return std::nullopt;
  }
  ::close(fd);
  return data;
}

}  // namespace

std::optional<Data> FileManager::contentsAtPath(const std::string& path, Error* error, uint64_t limit) const {
  int fd = openRegularFile(path);
  if (fd < 0) {
    setError(error, fileError(errno, path, false));
    return std::nullopt;
  }
  return contentsOfOpenFile(fd, path, error, limit);
}

std::optional<Data> FileManager::contentsAtPathNotFollowingLinks(const std::string& path, Error* error,
                                                                 uint64_t limit) const {
  const int fd = openFileToRead(path, error);
  // openFileToRead is given `error` itself, so nothing is reported here.
  if (fd < 0) return std::nullopt;
  return contentsOfOpenFile(fd, path, error, limit);
}

// Writes either straight into the file or, when atomic, through a temporary that takes the name
// only once complete. In place, an existing file is emptied on opening, so a later failure leaves
// partial contents. The atomic way leaves the old file untouched until the last step.
bool FileManager::writeData(const Data& data, const std::string& path, WriteOptions options, Error* error) {
  if (path.empty()) {
    setError(error, fileError(ENOENT, path, true));
    return false;
  }
  // Written by name in its folder, held open: below the device no link on
  // the way is followed, now or while the write runs.
  auto entry = openEntryToWrite(path, error);
  if (!entry) return false;
  const int folder = entry->folder.fd();
  if (!options.atomic) {
    // In place: never into a link, a pipe, or a file with other names in the device.
    const int flags = O_WRONLY | O_CREAT | (options.withoutOverwriting ? O_EXCL : O_TRUNC);
    int fd = openFileToWriteAt(folder, entry->name, flags, options.ownerOnly ? 0600 : 0666, entry->inDevice);
    if (fd < 0) {
      setError(error, deviceFileWriteError(errno, path));
      return false;
    }
    // The mode given on opening applies only to a file that is created, so fchmod narrows one that
    // already existed. It comes before the first byte is written.
    bool ok = (!options.ownerOnly || ::fchmod(fd, 0600) == 0) && writeAllTo(fd, data.data(), data.size());
    int err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) setError(error, fileError(err, path, true));
    return ok;
  }

  // Atomic: a hidden temporary next to the target, made durable, then put in place.
  std::string temp;
  // It has to be in the same folder because neither a rename nor a hard link crosses file systems.
  // At 0600 no other user can open it before the final mode is set.
  int fd = createUniqueFileAt(folder, "." + entry->name + ".", 0600, &temp);
  if (fd < 0) {
    setError(error, fileError(errno, path, true));
    return false;
  }
  struct stat existing;
  const bool replacesFile = ::fstatat(folder, entry->name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISREG(existing.st_mode);
  // ownerOnly wins; otherwise a replaced file keeps its mode, say 0640, and a new one gets 0666
  // less the umask, which is 0644 under 022. The umask is applied by hand because fchmod ignores
  // it.
  mode_t mode = options.ownerOnly ? 0600 : replacesFile ? (existing.st_mode & 07777) : (0666 & ~processUmask());
  // The contents are synced before the name is switched. In the other order a crash could leave
  // the name on a file whose data never reached the disk.
  bool ok = ::fchmod(fd, mode) == 0 && writeAllTo(fd, data.data(), data.size()) &&
            (!options.durable || ::fsync(fd) == 0);
  // Marked before it takes the name, so no reader sees it unmarked. A mark
  // the file system refuses costs no content: the write goes on.
  if (ok && replacesFile && options.keepsBackupExclusion &&
      getAttribute(path, kExcludedFromBackupAttribute, false).value_or("") == "1") {
    ::fsetxattr(fd, kExcludedFromBackupAttribute, "1", 1, 0);
  }
  // Means something only when a step of the chain above failed. It is taken before close can
  // overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    if (options.withoutOverwriting) {
      // link() fails when the name is taken, so two writers cannot both win.
      ok = ::linkat(folder, temp.c_str(), folder, entry->name.c_str(), 0) == 0;
      err = errno;
      ::unlinkat(folder, temp.c_str(), 0);
    } else {
      // The rename replaces an existing file in one step, so a reader opening the name finds
      // either the old contents or the new.
      ok = ::renameat(folder, temp.c_str(), folder, entry->name.c_str()) == 0;
      err = errno;
    }
  }
  if (!ok) {
    ::unlinkat(folder, temp.c_str(), 0);
    setError(error, fileError(err, path, true));
    return false;
  }
  // The name is an entry of the folder, which syncing the file does not cover.
  if (options.durable) syncFolderAt(folder);
  return true;
}

// Compares kinds first, then links by their stored target, directories name by name and
// recursively, and files by size and bytes. Permissions, dates and attributes play no part.
// Whatever cannot be looked at or read counts as different.
bool FileManager::contentsEqual(const std::string& path1, const std::string& path2) const {
  struct stat a, b;
  if (lstatOf(path1, &a) != 0 || lstatOf(path2, &b) != 0) return false;
  if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
  if (S_ISLNK(a.st_mode)) return destinationOfSymbolicLink(path1) == destinationOfSymbolicLink(path2);
  if (S_ISDIR(a.st_mode)) {
    auto left = contentsOfDirectory(path1), right = contentsOfDirectory(path2);
    if (!left || !right || *left != *right) return false;
    for (const auto& name : *left)
      if (!contentsEqual(path1 + "/" + name, path2 + "/" + name)) return false;
    return true;
  }
  // Files of different length are told apart without reading them; equal ones are both loaded
  // whole.
  if (a.st_size != b.st_size) return false;
  auto left = contentsAtPath(path1), right = contentsAtPath(path2);
  return left && right && *left == *right;
}

bool FileManager::createSymbolicLink(const std::string& path, const std::string& destination, Error* error) {
  // The destination is stored as given and need not exist. A relative one is later resolved from
  // the link's folder, not from the current directory.
  if (::symlink(destination.c_str(), path.c_str()) != 0) {
    setError(error, fileError(errno, path, true));
    return false;
  }
  return true;
}

std::optional<std::string> FileManager::destinationOfSymbolicLink(const std::string& path, Error* error) const {
  // readlink cuts a longer target without saying so, but Linux limits targets to 4095 bytes, so
  // this buffer holds them whole.
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n < 0) {
    setError(error, fileError(errno, path, false));
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<size_t>(n));
}

bool FileManager::setExtendedAttribute(const std::string& name, const Data& value, const std::string& path,
                                       Error* error) {
  std::string full = "user." + name;
  // The name is given without its namespace: "a" is stored as "user.a". An existing value is
  // replaced, and there is no side record when the file system refuses.
  if (::setxattr(path.c_str(), full.c_str(), value.data(), value.size(), 0) != 0) {
    setError(error, fileError(errno, path, true, true));
    return false;
  }
  return true;
}

std::optional<Data> FileManager::extendedAttribute(const std::string& name, const std::string& path,
                                                   Error* error) const {
  std::string full = "user." + name;
  for (;;) {
    ssize_t size = ::getxattr(path.c_str(), full.c_str(), nullptr, 0);
    if (size < 0) break;
    Data value(static_cast<size_t>(size));
    ssize_t n = ::getxattr(path.c_str(), full.c_str(), value.data(), value.size());
    if (n >= 0) {
      // The value may have shrunk between the two calls; the second length is the true one.
      value.resize(static_cast<size_t>(n));
      return value;
    }
    if (errno != ERANGE) break;  // grew meanwhile: ask again
  }
  // A missing attribute is reported in the POSIX domain and other failures as Cocoa file errors,
  // so callers can tell "no such attribute" from "no such file".
  if (errno == ENODATA) setError(error, Error::posix(ENODATA, path));
  else setError(error, fileError(errno, path, false));
  return std::nullopt;
}

bool FileManager::removeExtendedAttribute(const std::string& name, const std::string& path, Error* error) {
  std::string full = "user." + name;
  if (::removexattr(path.c_str(), full.c_str()) != 0) {
    // An attribute that is already gone counts as removed, unlike in ExtendedAttributes::remove,
    // which fails with ENODATA.
    if (errno == ENODATA) return true;
    setError(error, fileError(errno, path, true, true));
    return false;
  }
  return true;
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, Error* error) {
  if (excluded) {
    if (!setAttribute(path, kExcludedFromBackupAttribute, "1")) {
      setError(error, fileError(errno, path, true, true));
      return false;
    }
    return true;
  }
  // Clearing a mark that was never set succeeds. The attribute is removed, not set to another
  // value.
  if (::removexattr(path.c_str(), kExcludedFromBackupAttribute) != 0 && errno != ENODATA) {
    setError(error, fileError(errno, path, true, true));
    return false;
  }
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) const {
  // Only the exact value "1" counts; a missing or unreadable attribute means that the item is not
  // excluded.
  return getAttribute(path, kExcludedFromBackupAttribute).value_or("") == "1";
}

std::string FileManager::currentDirectoryPath() const {
  char buffer[4096];
  // An empty string stands for failure, for instance when the current directory has been deleted.
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace ns
