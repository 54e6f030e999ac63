#include "Platform/Foundation/FileWrapper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FolderWrites.h"
#include "Platform/Foundation/RegularFile.h"

namespace ns {

namespace {

// Said as the file manager says it ("... couldn't be saved because there
// isn't enough space."), so that a package fails in the words a file does.
Error readError(int err, const std::string& path) {
  // A pipe or a device in a file's place is no part of a document: refused
  // unread, and said as a document that is damaged.
  if (err == kNotRegularFileErrno) {
    Error damaged = Error::withDescription(kCocoaErrorDomain, kFileReadCorruptFileError,
                                           "The file \u201c" + std::filesystem::path(path).filename().string() +
                                               "\u201d couldn\u2019t be opened because it isn\u2019t a regular file.");
    damaged.userInfo().set(kFilePathErrorKey, Value(path));
    return damaged;
  }
  return fileError(err, path, false);
}

Error writeError(int err, const std::string& path) { return fileError(err, path, true); }

bool readFile(const std::string& path, Data& out, int& err) {
  int fd = openRegularFile(path, O_NOFOLLOW);
  if (fd < 0) {
    err = errno;
    return false;
  }
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

// Writes `data` to the new file `name` of the open folder `folder`.
bool writeFile(int folder, const std::string& name, const Data& data, int& err) {
  int fd = openFileToWriteAt(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644, false);
  if (fd < 0) {
    err = errno;
    return false;
  }
  bool ok = writeAllTo(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) err = errno;
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  return ok;
}

// Writes the tree rooted at `wrapper` as the new entry `name` of the open
// folder `folder`, entering nothing through a link; `at` is where it failed.
bool writeTree(const FileWrapper& wrapper, int folder, const std::string& name, int& err, std::string& at) {
  if (wrapper.isRegularFile()) {
    at = name;
    return writeFile(folder, name, wrapper.regularFileContents(), err);
  }
  const int made = ::mkdirat(folder, name.c_str(), 0755) == 0
                       ? ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : -1;
  if (made < 0) {
    err = errno;
    at = name;
    return false;
  }
  bool ok = true;
  for (const auto& [child, tree] : wrapper.fileWrappers()) {
    if (!writeTree(tree, made, child, err, at)) {
      at = name + "/" + at;
      ok = false;
      break;
    }
  }
  ::close(made);
  return ok;
}

std::string uniqueName(const std::map<std::string, FileWrapper>& taken, const std::string& name) {
  if (!taken.contains(name)) return name;
  std::string stem = name, extension;
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (int n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + extension;
    if (!taken.contains(candidate)) return candidate;
  }
}

}  // namespace

FileWrapper FileWrapper::regularFile(Data contents, std::string preferredFilename) {
  FileWrapper wrapper;
  wrapper.contents_ = std::move(contents);
  wrapper.preferredFilename_ = std::move(preferredFilename);
  return wrapper;
}

FileWrapper FileWrapper::directory(std::map<std::string, FileWrapper> children,
                                   std::string preferredFilename) {
  FileWrapper wrapper;
  wrapper.directory_ = true;
  wrapper.children_ = std::move(children);
  for (auto& [name, child] : wrapper.children_) {
    child.filename_ = name;
    if (child.preferredFilename_.empty()) child.preferredFilename_ = name;
  }
  wrapper.preferredFilename_ = std::move(preferredFilename);
  return wrapper;
}

// What a read has left to take, and what it reads (the name said when it
// stops).
struct FileWrapper::ReadBudget {
  std::string root;
  size_t entries = kFileWrapperMaxEntries;
};

namespace {

// The name of what is read, as a person named it ("note.rtfd/" too).
std::string nameOf(const std::string& path) {
  std::filesystem::path p(path);
  return p.has_filename() ? p.filename().string() : p.parent_path().filename().string();
}

Error tooDeepError(const std::string& root) {
  Error error = Error::withDescription(
      kCocoaErrorDomain, kFileReadCorruptFileError,
      "The file \u201c" + nameOf(root) +
          "\u201d couldn\u2019t be opened because its folders are nested more than " +
          std::to_string(kFileWrapperMaxDepth) + " deep.");
  error.userInfo().set(kFilePathErrorKey, Value(root));
  return error;
}

// 10000 as "10,000".
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

Error tooManyError(const std::string& root) {
  Error error = Error::withDescription(
      kCocoaErrorDomain, kFileReadCorruptFileError,
      "The file \u201c" + nameOf(root) +
          "\u201d couldn\u2019t be opened because it holds more than " +
          grouped(kFileWrapperMaxEntries) + " files and folders.");
  error.userInfo().set(kFilePathErrorKey, Value(root));
  return error;
}

}  // namespace

std::optional<FileWrapper> FileWrapper::read(const std::string& path, Error* error) {
  ReadBudget budget{path};
  return readBelow(path, 0, budget, error);
}

std::optional<FileWrapper> FileWrapper::readBelow(const std::string& path, int depth, ReadBudget& budget,
                                                  Error* error) {
  // Links are never followed: links between the folders of a package would
  // have it read once per path through them, exponentially many times.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    setError(error, readError(errno, path));
    return std::nullopt;
  }
  if (S_ISLNK(st.st_mode)) {
    setError(error, readError(ELOOP, path));
    return std::nullopt;
  }
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty()) name = std::filesystem::path(path).parent_path().filename().string();
  FileWrapper wrapper;
  wrapper.filename_ = wrapper.preferredFilename_ = name;
  if (!S_ISDIR(st.st_mode)) {
    int err = 0;
    if (!readFile(path, wrapper.contents_, err)) {
      setError(error, readError(err, path));
      return std::nullopt;
    }
    return wrapper;
  }
  wrapper.directory_ = true;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    setError(error, readError(errno, path));
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // Counted as listed: one folder of millions of names is refused
    // before they are all held.
    if (budget.entries == 0) {
      ::closedir(dir);
      setError(error, tooManyError(budget.root));
      return std::nullopt;
    }
    --budget.entries;
    names.push_back(std::move(child));
  }
  ::closedir(dir);
  for (const std::string& child : names) {
    struct stat childStat;
    const std::string childPath = path + "/" + child;
    if (::lstat(childPath.c_str(), &childStat) == 0) {
      if (S_ISLNK(childStat.st_mode)) continue;
      if (S_ISDIR(childStat.st_mode) && depth + 1 > kFileWrapperMaxDepth) {
        setError(error, tooDeepError(budget.root));
        return std::nullopt;
      }
    }
    auto read = readBelow(childPath, depth + 1, budget, error);
    if (!read) return std::nullopt;
    wrapper.children_.emplace(child, std::move(*read));
  }
  return wrapper;
}

std::string FileWrapper::addFileWrapper(FileWrapper child) {
  std::string name = uniqueName(children_, child.preferredFilename_.empty()
                                               ? std::string("Untitled")
                                               : child.preferredFilename_);
  child.filename_ = name;
  children_.emplace(name, std::move(child));
  return name;
}

std::string FileWrapper::addRegularFile(Data contents, const std::string& preferredFilename) {
  return addFileWrapper(regularFile(std::move(contents), preferredFilename));
}

bool FileWrapper::write(const std::string& path, uint32_t options, const std::string&,
                        Error* error) {
  namespace fs = std::filesystem;
  std::string target = fs::path(path).lexically_normal().string();
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  // Everything is made by name in the target's folder, held open: below
  // the device no link on the way is followed, now or while it is written.
  auto entry = openEntryToWrite(target, error);
  if (!entry) return false;
  const int folder = entry->folder.fd();
  const std::string parent = fs::path(target).parent_path().string();
  auto failedAt = [&](const std::string& at) { return parent.empty() ? at : parent + "/" + at; };
  int err = 0;
  std::string at;
  if (!(options & kFileWrapperWritingAtomic)) {
    int ignored = 0;
    removeEntryAt(folder, entry->name, ignored);
    if (!writeTree(*this, folder, entry->name, err, at)) {
      setError(error, writeError(err, failedAt(at)));
      return false;
    }
  } else {
    // Build beside the target under a hidden name, then swap it in whole.
    static std::atomic<unsigned> counter{0};
    const std::string staging =
        "." + entry->name + ".writing-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int ignored = 0;
    removeEntryAt(folder, staging, ignored);
    if (!writeTree(*this, folder, staging, err, at)) {
      removeEntryAt(folder, staging, ignored);
      // Said of the entry being saved, not of its hidden name.
      if (at.starts_with(staging)) at = entry->name + at.substr(staging.size());
      setError(error, writeError(err, failedAt(at)));
      return false;
    }
    if (::renameat2(folder, staging.c_str(), folder, entry->name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EEXIST ||
          ::renameat2(folder, staging.c_str(), folder, entry->name.c_str(), RENAME_EXCHANGE) != 0) {
        err = errno;
        removeEntryAt(folder, staging, ignored);
        setError(error, writeError(err, target));
        return false;
      }
      removeEntryAt(folder, staging, ignored);  // now holds what was replaced
    }
    // Make the rename itself durable.
    syncFolderAt(folder);
  }
  if (options & kFileWrapperWritingWithNameUpdating)
    filename_ = fs::path(target).filename().string();
  return true;
}

}  // namespace ns
