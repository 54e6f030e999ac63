/*
 * Decides whether a database file is damaged by opening it read-only and running SQLite's own
 * check, counting a failure as damage only if its code says so.
 */
#include "Platform/Foundation/SqliteFileDamage.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ns {

bool isSqliteDamageCode(int code) {
  // Extended codes keep the primary one in the low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isDamagedSqliteFile(const std::string& path) {
  struct stat st {};
  // An empty file is a valid, empty database to SQLite.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  if (::access(path.c_str(), R_OK) != 0) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    bool damaged = isSqliteDamageCode(sqlite3_extended_errcode(db));
    // A failed open still leaves a handle to close.
    sqlite3_close(db);
    return damaged;
  }
  bool damaged = false;
  sqlite3_stmt* stmt = nullptr;
  // The first problem found is enough to call the file damaged.
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr) != SQLITE_OK) {
    damaged = isSqliteDamageCode(sqlite3_extended_errcode(db));
  } else if (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    damaged = !text || std::string(reinterpret_cast<const char*>(text)) != "ok";
  } else {
    damaged = isSqliteDamageCode(sqlite3_extended_errcode(db));
  }
  // Finalized first, as sqlite3_close refuses while a statement is open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return damaged;
}

}  // namespace ns
