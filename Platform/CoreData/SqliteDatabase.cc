#include "Platform/CoreData/SqliteDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/StoreSnapshot.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/OpenBeneath.h"

namespace cd {

SqliteStatement::~SqliteStatement() {
  if (stmt_ && owned_) {
    sqlite3_finalize(stmt_);
  } else if (stmt_) {
    sqlite3_reset(stmt_);
    if (clearBindings_) sqlite3_clear_bindings(stmt_);
  }
}

namespace {

void bindValue(sqlite3_stmt* stmt, int index, const ns::Value& value, sqlite3_destructor_type keep) {
  switch (value.type()) {
    case ns::Value::Type::Null:
      sqlite3_bind_null(stmt, index);
      break;
    case ns::Value::Type::Bool:
    case ns::Value::Type::Integer:
      sqlite3_bind_int64(stmt, index, value.integerValue());
      break;
    case ns::Value::Type::Real:
      sqlite3_bind_double(stmt, index, value.doubleValue());
      break;
    case ns::Value::Type::String: {
      const std::string& s = *value.asString();
      sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), keep);
      break;
    }
    case ns::Value::Type::Data: {
      const ns::Data& d = *value.asData();
      if (d.empty()) {
        sqlite3_bind_zeroblob(stmt, index, 0);
      } else {
        sqlite3_bind_blob(stmt, index, d.data(), static_cast<int>(d.size()), keep);
      }
      break;
    }
    case ns::Value::Type::Date:
      sqlite3_bind_double(stmt, index, value.asDate()->timeIntervalSinceReferenceDate());
      break;
    default:
      // Arrays and dictionaries have no column type; the model never stores them.
      sqlite3_bind_null(stmt, index);
      break;
  }
}

}  // namespace

void SqliteStatement::bind(int index, const ns::Value& value) { bindValue(stmt_, index, value, SQLITE_TRANSIENT); }

void SqliteStatement::bindBorrowed(int index, const ns::Value& value) {
  bindValue(stmt_, index, value, SQLITE_STATIC);
}

void SqliteStatement::bindInt64(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void SqliteStatement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }

int SqliteStatement::step() { return sqlite3_step(stmt_); }

int64_t SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqliteStatement::columnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

ns::Value SqliteStatement::columnText(int column) const {
  // Only SQL NULL (or a failed conversion) yields no text: the type is
  // asked only then, not for every value.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return columnIsNull(column) ? ns::Value() : ns::Value(std::string());
  int n = sqlite3_column_bytes(stmt_, column);
  return ns::Value(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)));
}

// NULL reads as zero: the type is asked only for a zero.
ns::Value SqliteStatement::columnInteger(int column) const {
  const int64_t n = sqlite3_column_int64(stmt_, column);
  if (n == 0 && columnIsNull(column)) return {};
  return ns::Value(n);
}

ns::Value SqliteStatement::columnDate(int column) const {
  const double seconds = sqlite3_column_double(stmt_, column);
  if (seconds == 0.0 && columnIsNull(column)) return {};
  return ns::Value(ns::Date(seconds));
}

ns::Value SqliteStatement::columnBlob(int column) const {
  if (columnIsNull(column)) return {};
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  return ns::Value(ns::Data(p, p + n));
}

namespace {

constexpr const char* kDebugDescriptionKey = "NSDebugDescription";

std::string folderOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

bool onReadOnlyVolume(const std::string& path) {
  struct statvfs volume {};
  return ::statvfs(folderOf(path).c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

// Why the person may not write the file at `path`, in words, if they may
// not: it, or its folder, is someone else's or was made read-only.
std::optional<std::string> missingPermission(const std::string& path) {
  if (::access(path.c_str(), W_OK) != 0 && errno == EACCES) return "you don\u2019t have permission to write to it";
  const std::string folder = folderOf(path);
  if (::access(folder.c_str(), W_OK) != 0 && errno == EACCES)
    return "you don\u2019t have permission to write to its folder \u201c" +
           std::filesystem::path(folder).filename().string() + "\u201d";
  return std::nullopt;
}

// A device with no room left, or one that cannot be written at all, is
// what a person must be told in words, not as "disk I/O error": the text
// for such a failure of `rc` on the file at `path`, or nothing for others.
std::optional<std::string> deviceStateText(sqlite3* db, int rc, const std::string& path, bool opening) {
  const int primary = rc & 0xff;
  if (primary != SQLITE_FULL && primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY)
    return std::nullopt;
  const int sys = db ? sqlite3_system_errno(db) : 0;
  const std::string file =
      "The file \u201c" + std::filesystem::path(path).filename().string() + "\u201d couldn\u2019t be " + (opening ? "opened" : "saved");
  if (primary == SQLITE_FULL || sys == ENOSPC || sys == EDQUOT) return file + " because there isn\u2019t enough space.";
  // SQLite's last system error may be of its journal's second try (the file
  // not being there), and "read-only" is its word for a missing permission
  // too: the file and its folder say why they cannot be written.
  if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || sys == EROFS || sys == EACCES) {
    if (sys == EROFS || onReadOnlyVolume(path)) return file + " because the volume is read only.";
    if (::access(path.c_str(), R_OK) != 0 && errno == EACCES)
      return file + " because you don\u2019t have permission to view it.";
    if (auto why = missingPermission(path)) return file + " because " + *why + ".";
    if (primary == SQLITE_READONLY) return file + " because the volume is read only.";
  }
  return std::nullopt;
}

// The error of a failed call: `text` as its description unless the device
// is full or read-only, which is said instead (SQLite's text kept aside).
ns::Error sqliteError(sqlite3* db, int64_t code, int rc, const std::string& text, const std::string& path,
                      bool opening) {
  ns::Dictionary info{{ns::kLocalizedDescriptionKey, ns::Value(text)},
                      {"NSSQLiteErrorDomain", ns::Value(static_cast<int64_t>(rc))}};
  if (auto said = deviceStateText(db, rc, path, opening)) {
    info.set(ns::kLocalizedDescriptionKey, ns::Value(*said));
    info.set(kDebugDescriptionKey, ns::Value(text));
    info.set(ns::kFilePathErrorKey, ns::Value(path));
  }
  return ns::Error(ns::kCocoaErrorDomain, code, std::move(info));
}

// A store whose place holds a link or something other than a file.
ns::Error notAFileError(const std::string& path, bool link, bool otherNames = false) {
  ns::Dictionary info{{ns::kLocalizedDescriptionKey,
                       ns::Value("The file \u201c" + std::filesystem::path(path).filename().string() +
                                 "\u201d couldn\u2019t be opened because it " +
                                 (otherNames ? "has other names (hard links)."
                                  : link     ? "is a link."
                                             : "is not a regular file."))},
                      {ns::kFilePathErrorKey, ns::Value(path)}};
  return ns::Error(ns::kCocoaErrorDomain, kPersistentStoreOpenError, std::move(info));
}

void containsFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT || sqlite3_value_type(arguments[1]) != SQLITE_TEXT) {
    sqlite3_result_int(context, 0);
    return;
  }
  auto text = [&](int i) {
    const char* bytes = reinterpret_cast<const char*>(sqlite3_value_text(arguments[i]));
    return std::string_view(bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(arguments[i])));
  };
  const int64_t options = sqlite3_value_int64(arguments[2]);
  sqlite3_result_int(context, containsForMatching(text(0), text(1), options & 1, options & 2) ? 1 : 0);
}

// -1 when there is no such file.
int64_t fileSize(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

uint32_t bigEndian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Why a database file's header shows it cut short, if it does. Files that
// cannot be read, are empty (a new store) or are no database at all are
// left to SQLite, which says so when it reads them. Read through the
// connection's own descriptor: closing one of our own would drop every lock
// this process's connections hold on the file.
std::optional<std::string> headerDamage(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
    return std::nullopt;
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size <= 0) return std::nullopt;
  unsigned char header[100];
  const int got = static_cast<int>(std::min<sqlite3_int64>(size, sizeof header));
  if (file->pMethods->xRead(file, header, got, 0) != SQLITE_OK) return std::nullopt;
  static const char kMagic[] = "SQLite format 3";
  if (got < 16 || std::memcmp(header, kMagic, 16) != 0) return std::nullopt;
  if (got < static_cast<int>(sizeof header)) return "its header is cut short";
  uint32_t pageSize = bigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  // The page count is the header's own only while the file's change
  // counter and the count's "valid for" stamp agree.
  const uint32_t pages = bigEndian(header + 28, 4);
  if (pages == 0 || bigEndian(header + 24, 4) != bigEndian(header + 92, 4)) return std::nullopt;
  const uint64_t promised = uint64_t{pages} * pageSize;
  if (promised > static_cast<uint64_t>(size)) {
    return "it is cut short (" + std::to_string(size) + " of " + std::to_string(promised) + " bytes)";
  }
  return std::nullopt;
}

// The connections open in this process. Those still open when it ends
// are closed then (its last connection folds the log into the file and
// removes it), so that a clean end is told from an unclean one at the next
// opening. Never destroyed: a store may close after the handler ran.
struct OpenDatabases {
  std::mutex mutex;
  std::unordered_set<SqliteDatabase*> open;
  // The paths of the files open here for writing, found whole when they
  // opened (a file may be open on several connections).
  std::unordered_multiset<std::string> writable;

  static OpenDatabases& shared() {
    static OpenDatabases* instance = [] {
      auto* made = new OpenDatabases;
      std::atexit([] {
        std::vector<SqliteDatabase*> left;
        {
          std::lock_guard lock(shared().mutex);
          left.assign(shared().open.begin(), shared().open.end());
        }
        for (SqliteDatabase* db : left) db->close();
      });
      return made;
    }();
    return *instance;
  }
};

int localizedCollation(void*, int lengthA, const void* a, int lengthB, const void* b) {
  return localizedCaseInsensitiveCompare(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lengthA)),
                                         std::string_view(static_cast<const char*>(b), static_cast<size_t>(lengthB)));
}

}  // namespace

SqliteDatabase::~SqliteDatabase() { close(); }

bool SqliteDatabase::open(const std::string& path, ns::Error* error) {
  close();
  // Copies of a store that an earlier launch was killed while making.
  static std::once_flag swept;
  std::call_once(swept, removeAbandonedStoreSnapshots);
  // A store closed cleanly leaves no write-ahead log (the last connection
  // folds it in and removes it); one that is there and holds frames says
  // that the last writer ended without closing (killed, crashed) or is
  // still at work, and only then is every page worth reading. A file this
  // process already holds open for writing was read whole when that
  // connection opened it, and its log is that connection's own work: a
  // second connection to it (a writer that must not hold up the first)
  // reads it again no more than a clean file.
  const bool uncleanEnd = fileSize(path + "-wal") > 0 && !openForWritingHere(path);
  path_ = path;
  opening_ = true;
  struct Opened {
    bool& flag;
    ~Opened() { flag = false; }
  } opened{opening_};
  // A link in the store's place is not followed (SQLite would read and
  // write the file it points at, wherever that is), nor is a pipe or a
  // device file opened as a database: either is said by name.
  struct stat info {};
  const bool present = ::lstat(path.c_str(), &info) == 0;
  if (present && !S_ISREG(info.st_mode)) {
    ns::setError(error, notAFileError(path, S_ISLNK(info.st_mode)));
    return false;
  }
  // SQLite makes and writes the log, index and journal beside the file
  // following whatever stands at their names: a link planted there (as the
  // last connection removed the log), or a second name of a file elsewhere,
  // would lead its writes out of the device.
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    struct stat beside {};
    if (::lstat((path + companion).c_str(), &beside) == 0 && (!S_ISREG(beside.st_mode) || beside.st_nlink > 1)) {
      ns::setError(error, notAFileError(path + companion, S_ISLNK(beside.st_mode), S_ISREG(beside.st_mode)));
      return false;
    }
  }
  // SQLite's refusal of links covers every folder of the path; the folders
  // are taken as they resolve, so that only a link in the file's own place
  // is refused (a device kept in a linked folder opens as before). A store
  // of the device keeps its path: SQLite reaches it from the device's
  // folder held since boot (SqliteDeviceFiles.h), whatever the path leads
  // to now.
  std::error_code ec;
  const std::filesystem::path given(path);
  const bool inDevice = ns::placeInCurrentDevice(path).has_value();
  const std::filesystem::path folder =
      inDevice ? std::filesystem::path()
               : std::filesystem::canonical(given.has_parent_path() ? given.parent_path() : ".", ec);
  const std::string resolved = ec || inDevice ? path : (folder / given.filename()).string();
  int rc = sqlite3_open_v2(resolved.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc == SQLITE_CANTOPEN_SYMLINK) {
    ns::setError(error, notAFileError(path, true));
    close();
    return false;
  }
  if (rc != SQLITE_OK) {
    ns::setError(error, lastError(kPersistentStoreOpenError, "open " + path));
    close();
    return false;
  }
  setUpConnection();
  // A store on media that refuse writes (a read-only volume), or one the
  // person may not write (no permission for it or its folder), is still
  // read: SQLite cannot set up its log beside it, or opens it read-only.
  // Edits wait in memory for a save that can succeed.
  const std::string denied =
      "The file \u201c" + given.filename().string() + "\u201d couldn\u2019t be saved because ";
  auto readOnlyBy = [&]() -> std::optional<std::string> {
    if (onReadOnlyVolume(path)) return denied + "the volume is read only.";
    auto why = missingPermission(path);
    return why ? std::optional(denied + *why + ".") : std::nullopt;
  };
  // A damaged file (cut short, overwritten) must not open: a store that
  // reads part of its rows would lose what is written next. The check only
  // reads, so a damaged file is left exactly as it was.
  if (!checkIntegrity(path, uncleanEnd, error)) {
    keepLogOnClose();
    close();
    if (auto reason = readOnlyBy()) return openReadOnly(path, resolved, *reason, error);
    return false;
  }
  // A folder it may not write lets SQLite read, but no log is kept there.
  if (auto reason = readOnlyBy()) {
    close();
    return openReadOnly(path, resolved, *reason, error);
  }
  // Any other file that opened read-only for no reason that can be said is
  // refused: no one could tell the person why their edits are not saved.
  if (sqlite3_db_readonly(db_, "main") == 1) {
    ns::Dictionary info{{ns::kLocalizedDescriptionKey, ns::Value("The file \"" + path + "\" is read-only.")},
                        {ns::kFilePathErrorKey, ns::Value(path)}};
    ns::setError(error, ns::Error(ns::kCocoaErrorDomain, kPersistentStoreOpenError, std::move(info)));
    close();
    return false;
  }
  // The write-ahead log keeps the main file intact until a checkpoint copies
  // whole committed transactions, so a killed writer cannot damage it;
  // NORMAL sync is safe against process death (the log is in the OS cache).
  // A long transaction (a restore) grows the log to its own size; once
  // copied, the log is cut back to a few megabytes at the next write,
  // rather than keeping that room for as long as the store is open.
  // A new file takes 16 KiB pages: a long note's values are written, logged
  // and read back a page at a time, a quarter as many calls as with 4 KiB.
  // An existing file keeps the size it has (SQLite ignores this for it).
  if (!exec("PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
            "PRAGMA journal_size_limit=4194304;",
            error)) {
    close();
    return false;
  }
  // The log is folded into the file once it holds about as many bytes as
  // the size it is cut back to, whatever the file's page size (SQLite
  // counts pages: a thousand by default).
  SqliteStatement pageSize = prepare("PRAGMA page_size", nullptr);
  if (pageSize.valid() && pageSize.step() == SQLITE_ROW && pageSize.columnInt64(0) > 0)
    sqlite3_wal_autocheckpoint(db_, static_cast<int>(std::max<int64_t>(1, (4 << 20) / pageSize.columnInt64(0))));
  listWritable(true);
  return true;
}

bool SqliteDatabase::openForWritingHere(const std::string& path) {
  auto& registry = OpenDatabases::shared();
  std::lock_guard lock(registry.mutex);
  return registry.writable.count(path) > 0;
}

void SqliteDatabase::listWritable(bool listed) {
  if (listed == listedWritable_) return;
  auto& registry = OpenDatabases::shared();
  std::lock_guard lock(registry.mutex);
  if (listed) {
    registry.writable.insert(path_);
  } else if (auto it = registry.writable.find(path_); it != registry.writable.end()) {
    registry.writable.erase(it);
  }
  listedWritable_ = listed;
}

void SqliteDatabase::setUpConnection() {
  {
    auto& registry = OpenDatabases::shared();
    std::lock_guard lock(registry.mutex);
    registry.open.insert(this);
  }
  prepareStoreConnection(db_);
}

void prepareStoreConnection(sqlite3* db) {
  sqlite3_busy_timeout(db, 10000);
  sqlite3_create_function_v2(db, kContainsFunction, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, containsFunction,
                             nullptr, nullptr, nullptr);
  sqlite3_create_collation_v2(db, kLocalizedCollation, SQLITE_UTF8, nullptr, localizedCollation, nullptr);
}

bool SqliteDatabase::openReadOnly(const std::string& path, const std::string& resolved, const std::string& reason,
                                  ns::Error* error) {
  auto uriOf = [](const std::string& file) {
    std::string uri = "file:";
    for (char c : file) {
      if (c == '%' || c == '?' || c == '#') {
        static const char kHex[] = "0123456789ABCDEF";
        uri += '%';
        uri += kHex[(c >> 4) & 0xF];
        uri += kHex[c & 0xF];
      } else {
        uri += c;
      }
    }
    return uri;
  };
  path_ = path;
  auto attempt = [&](const std::string& uri, bool thorough, ns::Error* failure) {
    int rc = sqlite3_open_v2(uri.c_str(), &db_,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
      ns::setError(failure, lastError(kPersistentStoreOpenError, "open " + path));
      close();
      return false;
    }
    setUpConnection();
    if (!checkIntegrity(path, thorough, failure)) {
      close();
      return false;
    }
    return true;
  };
  // A log left beside the file (its writer ended without closing) holds
  // the last changes: read with the file where SQLite can read it without
  // writing anything (its shared memory is there), else from a private copy
  // with the log folded in. Else the file alone, as it stands: "immutable"
  // takes no lock and makes no shared memory beside it, which the folder or
  // the volume would not allow.
  const bool logLeft = fileSize(path + "-wal") > 0;
  bool opened = logLeft && fileSize(path + "-shm") >= 0 && attempt(uriOf(resolved) + "?mode=ro", true, nullptr);
  if (!opened && logLeft) {
    if (auto copy = makeStoreSnapshot(resolved)) {
      readingCopy_ = opened = attempt(uriOf(*copy) + "?immutable=1", true, nullptr);
      removeStoreSnapshot(*copy);
    }
  }
  if (!opened && !attempt(uriOf(resolved) + "?immutable=1", false, error)) return false;
  readOnlyReason_ = reason;
  // The log could not be read: the person is not shown an older list as if
  // it were the last one.
  if (!opened && logLeft)
    *readOnlyReason_ += std::string(" Its newest changes cannot be shown until the ") +
                        (onReadOnlyVolume(path) ? "volume" : "file") + " can be written.";
  if (error) *error = ns::Error();  // the writable opening's failure is not this one's
  return true;
}

bool SqliteDatabase::checkIntegrity(const std::string& path, bool thorough, ns::Error* error) {
  auto damaged = [&](const std::string& why) {
    ns::Dictionary info{{ns::kLocalizedDescriptionKey, ns::Value("The file \"" + path + "\" is damaged: " + why + ".")},
                        {ns::kFilePathErrorKey, ns::Value(path)}};
    ns::setError(error, ns::Error(ns::kCocoaErrorDomain, ns::kFileReadCorruptFileError, std::move(info)));
    return false;
  };
  // Without a log the file alone is the database, so its header must not
  // promise more pages than it holds. With one, a checkpoint cut short may
  // have left exactly that, which the log repairs: the full check decides.
  if (!thorough) {
    if (auto why = headerDamage(db_)) return damaged(*why);
  }
  // The cheap check reads the schema, which a file that is no database (or
  // whose first page was overwritten) fails; the full one reads every page.
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, thorough ? "PRAGMA quick_check(1)" : "SELECT count(*) FROM sqlite_master", -1,
                              &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  std::string verdict;
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    verdict = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  if (rc == SQLITE_ROW && (!thorough || verdict == "ok")) return true;
  // A check that could not run (a read-only folder, a missing permission)
  // says nothing of the file's contents: it is not called damaged.
  const int primary = sqlite3_extended_errcode(db_) & 0xff;
  if (rc != SQLITE_ROW && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
    ns::Error failure = lastError(kPersistentStoreOpenError, "open " + path);
    failure.userInfo().set(ns::kFilePathErrorKey, ns::Value(path));
    ns::setError(error, std::move(failure));
    return false;
  }
  const int code = sqlite3_extended_errcode(db_);
  if (!damaged(rc == SQLITE_ROW ? verdict : sqlite3_errmsg(db_))) {
    if (rc != SQLITE_ROW && error) error->userInfo().set("NSSQLiteErrorDomain", static_cast<int64_t>(code));
  }
  return false;
}

void SqliteDatabase::keepLogOnClose() {
  // A file found damaged is read whole again by the next connection.
  listWritable(false);
  if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteDatabase::protectFiles(const std::string& protection) const {
  // By path, never through a descriptor of our own: closing one would drop
  // the locks this process's connections hold on the file.
  for (const char* suffix : {"", "-wal", "-shm"}) ns::setFileProtectionAt(path_ + suffix, protection);
}

void SqliteDatabase::close() {
  readOnlyReason_.reset();
  readingCopy_ = false;
  listWritable(false);
  if (!db_) return;
  {
    auto& registry = OpenDatabases::shared();
    std::lock_guard lock(registry.mutex);
    registry.open.erase(this);
  }
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteDatabase::exec(const std::string& sql, ns::Error* error) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    ns::setError(error, sqliteError(db_, kPersistentStoreOperationError, sqlite3_extended_errcode(db_), text, path_, opening_));
    return false;
  }
  return true;
}

SqliteStatement SqliteDatabase::prepare(const std::string& sql, ns::Error* error) {
  return SqliteStatement(cachedStatement(sql, error));
}

sqlite3_stmt* SqliteDatabase::cachedStatement(const std::string& sql, ns::Error* error) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                              nullptr);
  if (rc != SQLITE_OK) {
    ns::setError(error, lastError(kPersistentStoreOperationError, "prepare " + sql));
    return nullptr;
  }
  cache_.emplace(sql, stmt);
  return stmt;
}

SqliteStatement SqliteDatabase::prepareOnce(const std::string& sql, ns::Error* error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    ns::setError(error, lastError(kPersistentStoreOperationError, "prepare " + sql.substr(0, 200)));
    return SqliteStatement(nullptr);
  }
  return SqliteStatement(stmt, true);
}

int64_t SqliteDatabase::changes() const { return sqlite3_changes64(db_); }

bool SqliteDatabase::fileIsGone() const {
  // A private copy is removed once open; the store's own file is where it was.
  if (!db_ || readingCopy_) return false;
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

ns::Error SqliteDatabase::lastError(int64_t code, const std::string& what) const {
  std::string text = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  int sqliteCode = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
  return sqliteError(db_, code, sqliteCode, text, path_, opening_);
}

}  // namespace cd
