// Counts the statements that read the Note table row by row from one end
// to the other (SQLite's own full-scan step count), in every connection the
// process opens after watch(): how many times an action read all notes,
// whatever the machine's speed.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace notes::testing {

class NoteTableScans {
 public:
  // Before the store opens; once is enough for the process.
  static void watch() {
    static const bool registered = [] {
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceConnection));
      return true;
    }();
    (void)registered;
  }
  static int count() { return counter().load(); }
  static void reset() { counter() = 0; }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> scans{0};
    return scans;
  }
  static int traceConnection(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &statementEnded, nullptr);
    return SQLITE_OK;
  }
  static int statementEnded(unsigned, void*, void* statement, void*) {
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const char* sql = sqlite3_sql(stmt);
    // Read and cleared: a cached statement counts each run on its own.
    const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    if (steps > 0 && sql && std::strstr(sql, "FROM \"Note\"")) ++counter();
    return 0;
  }
};

}  // namespace notes::testing
