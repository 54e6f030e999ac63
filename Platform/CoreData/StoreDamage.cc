#include "Platform/CoreData/StoreDamage.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {
namespace {

bool isDamageCode(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

bool isDamagedStoreFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  if (::access(path.c_str(), R_OK) != 0) return false;
  sqlite3* db = nullptr;
  // Read-only: a log beside the file is read, never folded into it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    bool damaged = isDamageCode(sqlite3_extended_errcode(db));
    sqlite3_close(db);
    return damaged;
  }
  bool damaged = false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr) != SQLITE_OK) {
    damaged = isDamageCode(sqlite3_extended_errcode(db));
  } else if (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    damaged = !text || std::string(reinterpret_cast<const char*>(text)) != "ok";
  } else {
    damaged = isDamageCode(sqlite3_extended_errcode(db));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return damaged;
}

}  // namespace cd
