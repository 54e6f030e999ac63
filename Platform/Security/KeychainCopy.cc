#include "Platform/Security/KeychainCopy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Foundation/SqliteFileDamage.h"
#include "Platform/Security/Keychain.h"

namespace sec {
namespace {

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The keychain's folder, held while its files are moved: each is named
// from it, never reached through a link swapped in on the way.
class KeychainFolder {
 public:
  explicit KeychainFolder(const std::string& path) : entry_(ns::openEntryToWrite(path)) {}
  bool held() const { return entry_ && entry_.value().folder.fd() >= 0; }
  // The keychain's own name in it.
  const std::string& name() const { return entry_.value().name; }
  bool exists(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  bool move(const std::string& from, const std::string& to) const {
    return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
  }
  bool link(const std::string& from, const std::string& to) const {
    return ::linkat(fd(), from.c_str(), fd(), to.c_str(), 0) == 0;
  }
  void remove(const std::string& name) const { ::unlinkat(fd(), name.c_str(), 0); }

 private:
  int fd() const { return entry_.value().folder.fd(); }
  std::optional<ns::FolderEntry> entry_;
};

// A new empty file only the owner reads, refused through a link.
bool createPrivateFile(const std::string& path) {
  int fd = ns::openFileToWriteAt(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0600, true);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

// `from` copied into a new private file `to`, synced before it is used; a
// failed copy is left for the caller to remove.
bool copyFile(const std::string& from, const std::string& to) {
  int in = ns::openRegularFile(from, O_NOFOLLOW);
  if (in < 0) return false;
  int out = ns::openFileToWriteAt(AT_FDCWD, to, O_WRONLY | O_CREAT | O_TRUNC, 0600, true);
  bool ok = out >= 0;
  char buffer[1 << 16];
  while (ok) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    for (ssize_t done = 0; ok && n > 0 && done < n;) {
      ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    ok = ok && n > 0;
  }
  if (out >= 0) ok = ::fsync(out) == 0 && ok;
  ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// A name beside `path` that nothing holds yet, dated by the device's clock.
std::string asideName(const KeychainFolder& folder) {
  time_t seconds = static_cast<time_t>(ns::Date::now().timeIntervalSince1970());
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string base = folder.name() + ".damaged-" + stamp;
  std::string name = base;
  for (int n = 2; folder.exists(name) || folder.exists(name + "-journal"); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// The file keeps its bytes under the new name. A second name first, so
// that the keychain's own name never stands empty for another process to
// fill; a plain move where the volume has no second names.
bool keepUnder(const KeychainFolder& folder, const std::string& aside) {
  return folder.link(folder.name(), aside) || folder.move(folder.name(), aside);
}

std::mutex restoredMutex;
std::optional<std::string> restored;

}  // namespace

void noteRestoredDamage(const std::string& keptAs) {
  std::lock_guard lock(restoredMutex);
  restored = keptAs;
}

std::optional<std::string> takeRestoredDamage() {
  std::lock_guard lock(restoredMutex);
  return std::exchange(restored, std::nullopt);
}

std::string keychainCopyPath(const std::string& path) { return path + ".copy"; }

bool isDamageCode(int code) { return ns::isSqliteDamageCode(code); }

bool isSoundKeychain(const std::string& path) {
  struct stat st {};
  if (ns::lstatPath(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
       sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) &&
       std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  ok = ok && exec(db, "SELECT 1 FROM genp LIMIT 0; SELECT 1 FROM keys LIMIT 0");
  sqlite3_close(db);
  return ok;
}

bool isDamagedKeychain(const std::string& path) { return ns::isDamagedSqliteFile(path); }

bool writeKeychainCopy(sqlite3* db, const std::string& path) {
  KeychainFolder folder(path);
  if (!folder.held()) return false;
  const std::string copy = folder.name() + ".copy";
  const std::string temp = copy + ".tmp-" + std::to_string(::getpid());
  const std::string tempPath = path.substr(0, path.size() - folder.name().size()) + temp;
  // The read lock lets no other writer commit until the copy is in place,
  // so a later change's copy can never be overtaken by this one.
  if (!exec(db, "BEGIN") || !exec(db, "SELECT count(*) FROM genp")) {
    exec(db, "ROLLBACK");
    return false;
  }
  bool ok = createPrivateFile(tempPath);
  sqlite3* dest = nullptr;
  ok = ok && sqlite3_open_v2(tempPath.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", db, "main");
    ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
  }
  ok = sqlite3_close(dest) == SQLITE_OK && ok;
  ok = ok && folder.move(temp, copy);
  if (!ok) folder.remove(temp);
  exec(db, "COMMIT");
  return ok;
}

bool setAsideDamagedKeychain(const std::string& path, bool restore, std::string* keptAs) {
  KeychainFolder folder(path);
  if (!folder.held()) return false;
  const std::string& name = folder.name();
  const std::string inFolder = path.substr(0, path.size() - name.size());
  const std::string copy = name + ".copy";
  const std::string temp = name + ".restore-" + std::to_string(::getpid());
  if (restore && (!isSoundKeychain(inFolder + copy) || !copyFile(inFolder + copy, inFolder + temp))) {
    folder.remove(temp);
    return false;
  }
  const std::string aside = asideName(folder);
  if (!keepUnder(folder, aside)) {
    if (restore) folder.remove(temp);
    return false;
  }
  // A journal left beside the damaged file would be rolled into whatever
  // next takes its name: it goes with the file it belongs to.
  const std::string journal = name + "-journal";
  const bool movedJournal = folder.exists(journal) && folder.move(journal, aside + "-journal");
  if (restore) {
    if (!folder.move(temp, name)) {
      // Everything back as it was: an empty keychain in its place would
      // read as one that never held a passcode.
      folder.remove(temp);
      if (folder.exists(name)) {
        folder.remove(aside);
      } else {
        folder.move(aside, name);
      }
      if (movedJournal) folder.move(aside + "-journal", journal);
      return false;
    }
  } else {
    // No sound copy: the damaged one goes aside too, and the keychain's
    // next open copies the new file.
    folder.remove(name);
    if (folder.exists(copy)) folder.move(copy, aside + ".copy");
  }
  if (keptAs) *keptAs = inFolder + aside;
  return true;
}

}  // namespace sec
