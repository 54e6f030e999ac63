#include "Platform/CoreData/StoreSnapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FolderWrites.h"

namespace cd {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderPrefix = "quillbox-store-";

// The locks on the folders of the copies this process is making, by copy.
struct HeldCopies {
  std::mutex mutex;
  std::map<std::string, int> locks;
};
HeldCopies& heldCopies() {
  static auto* held = new HeldCopies;
  return *held;
}

// The maker's process id in a copy's folder name, or 0.
pid_t makerOf(const std::string& name) {
  if (name.rfind(kFolderPrefix, 0) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + std::string(kFolderPrefix).size(), &end, 10);
  return pid > 0 && end && *end == '-' ? pid_t(pid) : 0;
}

// Copies `from` to `to`, writable by its owner alone whatever the mode of
// the original (a store made read-only must be settled in its copy).
// Read through the file manager: a file of the device from its held folder,
// never through a link planted on the way; a link itself is no store.
bool copyPrivately(const fs::path& from, const fs::path& to) {
  if (!ns::FileManager::defaultManager().copyItem(from.string(), to.string(), nullptr)) return false;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(to, ec))) return false;
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
  return !ec;
}

// Folds the log beside `database` into it and removes the log.
bool foldLog(const std::string& database) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  // Out of the log's mode: the file alone is then the whole database.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  return sqlite3_close(db) == SQLITE_OK && rc == SQLITE_OK;
}

}  // namespace

std::optional<std::string> makeStoreSnapshot(const std::string& path) {
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::string folder =
      (temporary / (kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(folder.data())) return std::nullopt;
  const fs::path copy = fs::path(folder) / fs::path(path).filename();
  // Held until the copy is removed: a later launch takes only what no one holds.
  if (int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); lock >= 0) {
    ::flock(lock, LOCK_EX | LOCK_NB);
    std::lock_guard guard(heldCopies().mutex);
    heldCopies().locks[copy.string()] = lock;
  }
  if (!copyPrivately(path, copy) || !copyPrivately(path + "-wal", copy.string() + "-wal") ||
      !foldLog(copy.string())) {
    removeStoreSnapshot(copy.string());
    return std::nullopt;
  }
  return copy.string();
}

void removeStoreSnapshot(const std::string& snapshot) {
  std::error_code ec;
  for (const char* companion : {"", "-wal", "-shm", "-journal"}) fs::remove(snapshot + companion, ec);
  fs::remove(fs::path(snapshot).parent_path(), ec);  // the folder, now empty
  std::lock_guard guard(heldCopies().mutex);
  if (auto held = heldCopies().locks.find(snapshot); held != heldCopies().locks.end()) {
    ::close(held->second);
    heldCopies().locks.erase(held);
  }
}

void removeAbandonedStoreSnapshots() {
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return;
  const int folder = ::open(temporary.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  for (fs::directory_iterator it(temporary, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const pid_t maker = makerOf(name);
    if (maker == 0 || maker == ::getpid() || ::kill(maker, 0) == 0 || errno != ESRCH) continue;
    const int copy = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (copy < 0) continue;
    struct stat info {};
    // Another user's, or one still held (a maker in another process space): left alone.
    if (::fstat(copy, &info) == 0 && info.st_uid == ::geteuid() && ::flock(copy, LOCK_EX | LOCK_NB) == 0) {
      int err = 0;
      ns::removeEntryAt(folder, name, err);
    }
    ::close(copy);
  }
  ::close(folder);
}

}  // namespace cd
