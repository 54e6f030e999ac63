/*
 * Reads, writes and deletes small named values attached to a file, first through the file system's
 * own user attributes and, where those are refused, through a hidden file beside it. Getting,
 * setting and removing share one shape: a process-wide switch sends the call straight to the side
 * record, otherwise the system call runs and only an errno that counts as a refusal leads to the
 * fallback. The side helpers first check that the main file exists and report a missing record as
 * ENODATA, the errno Linux gives for a missing attribute. The two stores are not merged.
 */
#include "Platform/Foundation/ExtendedAttributes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "Platform/Foundation/RegularFile.h"

namespace ns {

namespace {

// Read at the start of get, set and remove, hence atomic. Changing it moves no values: what was
// stored one way is not found the other way.
std::atomic<bool> sideRecordsOnly{false};

// EPERM is included because Linux answers it when a user attribute is set on something other than
// a regular file or directory. ENODATA is not, so a missing attribute is a final answer and no
// side record is looked for.
bool refused(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

void setErr(int* out, int err) {
  if (out) *out = err;
}

// Without this check a value could be recorded for a file that does not exist. stat follows links,
// so a dangling link counts as missing.
bool fileExists(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    setErr(err, errno);
    return false;
  }
  return true;
}

std::optional<std::string> readSide(const std::string& path, const std::string& name, int* err) {
  if (!fileExists(path, err)) return std::nullopt;
  int fd = openRegularFile(ExtendedAttributes::sideRecordPath(path, name));
  if (fd < 0) {
    // The file itself was found just above, so ENOENT here concerns the side record.
    setErr(err, errno == ENOENT ? ENODATA : errno);
    return std::nullopt;
  }
  std::string value;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) value.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return value;
}

bool writeSide(const std::string& path, const std::string& name, std::string_view value, int* err) {
  if (!fileExists(path, err)) return false;
  std::string side = ExtendedAttributes::sideRecordPath(path, name);
  // O_TRUNC drops the previous value, so a shorter one leaves no tail of the old.
  int fd = openFileToWriteAt(AT_FDCWD, side, O_WRONLY | O_CREAT | O_TRUNC, 0644, false);
  if (fd < 0) {
    setErr(err, errno);
    return false;
  }
  bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  if (!ok) setErr(err, errno);
  ::close(fd);
  return ok;
}

bool removeSide(const std::string& path, const std::string& name, int* err) {
  if (!fileExists(path, err)) return false;
  if (::unlink(ExtendedAttributes::sideRecordPath(path, name).c_str()) != 0) {
    setErr(err, errno == ENOENT ? ENODATA : errno);
    return false;
  }
  return true;
}

}  // namespace

// For "logs/a.txt" and "archived" the result is "logs/.a.txt.archived.xattr"; for plain "a.txt"
// the folder part is empty and it is ".a.txt.archived.xattr".
std::string ExtendedAttributes::sideRecordPath(const std::string& path, const std::string& name) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + file + "." + name + ".xattr";
}

void ExtendedAttributes::setUseSideRecordsOnly(bool only) { sideRecordsOnly = only; }

std::optional<std::string> ExtendedAttributes::get(const std::string& path, const std::string& name, int* err) {
  if (sideRecordsOnly) return readSide(path, name, err);
  std::string full = "user." + name;
  for (;;) {
    // The first call only asks for the size. An attribute of size 0 is returned as a present,
    // empty string.
    ssize_t size = ::getxattr(path.c_str(), full.c_str(), nullptr, 0);
    if (size < 0) break;
    std::vector<char> value(static_cast<size_t>(size));
    ssize_t n = ::getxattr(path.c_str(), full.c_str(), value.data(), value.size());
    if (n >= 0) return std::string(value.data(), static_cast<size_t>(n));
    if (errno != ERANGE) break;  // grew meanwhile: ask again
  }
  int e = errno;
  if (refused(e)) return readSide(path, name, err);
  setErr(err, e);
  return std::nullopt;
}

bool ExtendedAttributes::set(const std::string& path, const std::string& name, std::string_view value, int* err) {
  if (sideRecordsOnly) return writeSide(path, name, value, err);
  std::string full = "user." + name;
  if (::setxattr(path.c_str(), full.c_str(), value.data(), value.size(), 0) == 0) return true;
  int e = errno;
  if (refused(e)) return writeSide(path, name, value, err);
  setErr(err, e);
  return false;
}

bool ExtendedAttributes::remove(const std::string& path, const std::string& name, int* err) {
  if (sideRecordsOnly) return removeSide(path, name, err);
  std::string full = "user." + name;
  if (::removexattr(path.c_str(), full.c_str()) == 0) return true;
  int e = errno;
  if (refused(e)) return removeSide(path, name, err);
  setErr(err, e);
  return false;
}

// Unlike remove, this does not require the main file to exist, and a missing record is no error.
void ExtendedAttributes::removeSideRecord(const std::string& path, const std::string& name) {
  ::unlink(sideRecordPath(path, name).c_str());
}

}  // namespace ns
