#include "Platform/CoreData/StoreSnapshot.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace cd {

namespace fs = std::filesystem;

namespace {

// Copies `from` to `to`, writable by its owner alone whatever the mode of
// the original (a store made read-only must be settled in its copy).
bool copyPrivately(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  return fs::copy_file(from, to, ec) && (fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec), !ec);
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
  std::string folder = (temporary / "quillbox-store-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return std::nullopt;
  const fs::path copy = fs::path(folder) / fs::path(path).filename();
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
}

}  // namespace cd
