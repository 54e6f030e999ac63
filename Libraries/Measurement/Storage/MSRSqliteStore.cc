// Opening, validating, closing and deleting the database file, and the
// errors that describe a failed SQLite operation.
#include "Libraries/Measurement/Storage/MSRSqliteStore.h"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Libraries/Measurement/Storage/MSRSqliteStoreSupport.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/URL.h"

using msr_store::check;

namespace {
// A statement that meets a lock keeps retrying for up to about five seconds before SQLite reports
// it as busy.
constexpr int kBusyTimeoutMilliseconds = 5000;
}  // namespace

MSRSqliteStore::MSRSqliteStore(std::string path) : databasePath_(std::move(path)) {}

MSRSqliteStore::~MSRSqliteStore() { closeDatabase(); }

// Success is told by the returned pointer. When the deletion between the two attempts fails, that
// failure is only logged and the error still describes the first opening.
std::shared_ptr<MSRSqliteStore> MSRSqliteStore::initWithDatabasePath(const std::string& path, ns::Error* error) {
  if (!check(!path.empty(), error, 1, "Received empty database path on init")) return nullptr;
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<MSRSqliteStore> store(new MSRSqliteStore(path));
  if (store->openAndValidateDatabase(error)) return store;
  // A file that cannot be opened or fails the check is thrown away and made
  // afresh, once: its rows are lost, the measurement goes on.
  if (store->closeAndDeleteDatabase() && store->openAndValidateDatabase(error)) return store;
  return nullptr;
}

bool MSRSqliteStore::openAndValidateDatabase(ns::Error* error) {
  auto& files = ns::FileManager::defaultManager();
  // An immutable file could not be opened for writing, so the flag goes first. No value means the
  // flag could not be read, which is distinct from a flag that reads false.
  if (files.fileExists(databasePath_)) {
    std::optional<bool> immutable = files.isImmutableItem(databasePath_, error);
    if (!immutable) return false;
    if (*immutable && !files.setImmutable(false, databasePath_, error)) return false;
  } else {
    // SQLITE_OPEN_CREATE makes the file but not its directory.
    std::string directory = ns::URL::fileURLWithPath(databasePath_).deletingLastPathComponent().path();
    if (!files.createDirectory(directory, true, error)) return false;
  }

  sqlite3* handle = nullptr;
  int result = sqlite3_open_v2(databasePath_.c_str(), &handle,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails. It is stored before the result is
  // checked so that setDatabaseError can read its code and closeDatabase can release it, in that
  // order.
  sqliteHandle_ = handle;
  if (result != SQLITE_OK) {
    setDatabaseError(error, "initialize sqlite handle");
    closeDatabase();
    return false;
  }
  // Another reader of the file (a second connection, a diagnostic tool) holds
  // its lock for moments only; without a wait the write that meets it fails
  // and the event it carried is lost.
  sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);

  // A separate error keeps this failure out of the caller's: it is logged and the opening goes on.
  ns::Error backupError;
  if (!MSRExcludeFileFromBackup(databasePath_, &backupError)) {
    MSRMeasurement::monitor()->logWithLevel(4, 34017, "Failed to exclude database file from backup", backupError);
  }

  if (!validateDatabaseWithError(error)) {
    closeDatabase();
    return false;
  }
  return true;
}

bool MSRSqliteStore::validateDatabaseWithError(ns::Error* error) {
  if (!check(sqliteHandle_ != nullptr, error, 2, "Validate database failed. Database not open.")) return false;
  sqlite3_stmt* statement = nullptr;
  bool ok = false;
  // A sound file answers with the single row "ok". A damaged one answers with descriptions of the
  // problems, so the first row is enough to decide.
  if (sqlite3_prepare_v2(sqliteHandle_, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_count(statement) == 1) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    ok = text && std::string(reinterpret_cast<const char*>(text)) == "ok";
  }
  // The error is composed before the statement is finalized, since a later SQLite call may replace
  // the connection's code and message. Finalizing a null statement, as after a failed prepare,
  // does nothing.
  if (!ok) setDatabaseError(error, "validate database");
  sqlite3_finalize(statement);
  return ok;
}

void MSRSqliteStore::closeDatabase() {
  if (!sqliteHandle_) return;
  finalizeAndClearStatements();
  // With a statement outside the cache still unfinalized, sqlite3_close_v2 returns SQLITE_OK and
  // puts off the release until that statement is finalized.
  int result = sqlite3_close_v2(sqliteHandle_);
  if (result != SQLITE_OK) {
    MSRMeasurement::monitor()->logWithLevel(1, 34018, "Failed to close database. Got error code", result);
  }
  sqliteHandle_ = nullptr;
}

bool MSRSqliteStore::closeAndDeleteDatabase(ns::Error* error) {
  closeDatabase();
  auto& files = ns::FileManager::defaultManager();
  if (!files.fileExists(databasePath_)) return true;
  files.setImmutable(false, databasePath_);
  // A local error lets the failure be logged even when the caller passed no out-parameter.
  ns::Error removeError;
  if (!files.removeItem(databasePath_, &removeError)) {
    MSRMeasurement::monitor()->logWithLevel(1, 34019, "Failed to delete database. Error", removeError);
    if (error) *error = removeError;
    return false;
  }
  return true;
}

bool MSRSqliteStore::closeAndSetAsideDatabase(const std::string& asidePath, ns::Error* error) {
  closeDatabase();
  auto& files = ns::FileManager::defaultManager();
  // Returning here leaves an earlier file at the aside path in place when there is nothing to
  // replace it.
  if (!files.fileExists(databasePath_)) return true;
  files.setImmutable(false, databasePath_);
  // One file aside at most: an older one goes, so repeated damage cannot
  // fill the disk.
  if (files.fileExists(asidePath)) files.removeItem(asidePath);
  return files.moveItem(databasePath_, asidePath, error);
}

// The cache owns the statements; the other two maps only point at them. All three must be emptied
// together, or a new statement allocated at an old address could pick up stale column names.
void MSRSqliteStore::finalizeAndClearStatements() {
  for (auto& [query, statement] : statementCache_) sqlite3_finalize(statement);
  statementCache_.clear();
  keptUpserts_.clear();
  resultColumns_.clear();
}

// Call this right after the failing operation and before closeDatabase: once the handle is null,
// the description is empty and the context has no code.
void MSRSqliteStore::setDatabaseError(ns::Error* error, const std::string& operation) {
  if (!error) return;
  *error = msr_errorWithCode(3, errorDescriptionForDatabaseOperation(operation).value_or(""),
                             monitorContextForDatabaseOperation(operation));
}

std::optional<std::string> MSRSqliteStore::errorDescriptionForDatabaseOperation(const std::string& operation) {
  if (!sqliteHandle_) return std::nullopt;
  return ns::format("Database operation \"%@\" failed with sqlite code %d and error message \"%@\"", operation,
                    sqlite3_errcode(sqliteHandle_), lastErrorMessage().value_or(""));
}

std::optional<std::string> MSRSqliteStore::lastErrorMessage() {
  if (!sqliteHandle_) {
    MSRMeasurement::monitor()->logWithLevel(1, 34022, "Failed to get last error message. Database not open");
    return std::nullopt;
  }
  // The text is copied into the returned string, because SQLite may overwrite its own buffer on
  // the next call.
  return sqlite3_errmsg(sqliteHandle_);
}

std::string MSRSqliteStore::monitorContextForDatabaseOperation(const std::string& operation) {
  std::string context = operation.empty() ? "Unknown operation" : operation;
  // No connection, no code: the field stays empty.
  context += ",";
  if (sqliteHandle_) context += std::to_string(sqlite3_errcode(sqliteHandle_));
  // A missing file also reads as NA, and the statvfs call below then fails too, so the context
  // ends with the comma.
  context += ::access(databasePath_.c_str(), W_OK) == 0 ? ",A," : ",NA,";
  struct statvfs fileSystem;
  if (::statvfs(databasePath_.c_str(), &fileSystem) == 0) {
    // The order of magnitude of the free MiB: enough to tell a full disk.
    uint64_t freeMiB = (static_cast<uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize) >> 20;
    // Starting at -1 makes the count of digits a logarithm: 0 MiB stays -1, 7 gives 0, and 5000
    // passes through 500, 50 and 5 to give 3.
    int digits = -1;
    for (; freeMiB > 0; freeMiB /= 10) ++digits;
    context += std::to_string(digits);
  }
  return context;
}
