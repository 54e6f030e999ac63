// A thin owner of one SQLite connection for the object store: opening with
// the settings a store needs (write-ahead log, so a process killed in the
// middle of a save leaves the file as before or after it), running SQL,
// and a cache of prepared statements keyed by their text.
//
// Not thread-safe: the coordinator serialises every use of a connection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cd {

// One prepared statement in use; resets itself when the use ends (or is
// finalized then, when it was prepared for one use only).
class SqliteStatement {
 public:
  explicit SqliteStatement(sqlite3_stmt* stmt, bool owned = false) : stmt_(stmt), owned_(owned) {}
  // A kept statement each use of which binds every parameter anew (a row
  // written): its end only resets it. What it borrowed is never read
  // again, as the next use binds over all of it before stepping.
  static SqliteStatement reboundEachUse(sqlite3_stmt* stmt) { return SqliteStatement(stmt, false, false); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  bool valid() const { return stmt_ != nullptr; }

  // Binds 1-based parameters. A null value binds SQL NULL; empty data binds
  // an empty blob (not NULL); a date binds its seconds since the reference date.
  void bind(int index, const ns::Value& value);
  // The same, but text and data are not copied: `value` must outlive this
  // use of the statement (whose end clears the bindings, unless the next
  // use binds over them all: reboundEachUse).
  void bindBorrowed(int index, const ns::Value& value);
  void bindInt64(int index, int64_t value);
  void bindNull(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();

  int64_t columnInt64(int column) const;
  bool columnIsNull(int column) const;
  // The column as a value of the given kind (see SqliteColumnKind).
  ns::Value columnText(int column) const;
  ns::Value columnInteger(int column) const;
  ns::Value columnDate(int column) const;
  ns::Value columnBlob(int column) const;

 private:
  SqliteStatement(sqlite3_stmt* stmt, bool owned, bool clearBindings)
      : stmt_(stmt), owned_(owned), clearBindings_(clearBindings) {}

  sqlite3_stmt* stmt_;
  bool owned_;
  bool clearBindings_ = true;
};

// What every connection to a store needs to run its SQL: its error codes,
// wait for a busy file, the matching function and the collation.
void prepareStoreConnection(sqlite3* db);

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();

  // Opens (creating when absent) the file and sets the store's pragmas. A
  // damaged file is left as it is and answers the Cocoa error "corrupt
  // file" (259): one that is no database, whose header promises more pages
  // than it holds, or, after an unclean end (a write-ahead log left
  // behind), one that fails SQLite's quick check of every page. A clean
  // opening reads only the header and the schema, whatever the file's size.
  // A store the person may not write (no permission for it or its folder,
  // or a volume that is read-only) opens read-only instead, with a
  // write-ahead log left beside it where it can be read without writing,
  // else from a private copy with the log folded in, else as its file
  // stands (the reason then says that its newest changes cannot be shown):
  // its rows can be read, and every write fails, said as the missing
  // permission.
  bool open(const std::string& path, ns::Error* error);
  void close();
  // Why the open store can only be read ("The file “Notes.sqlite”
  // couldn’t be saved because ..."); nothing when it can be written.
  const std::optional<std::string>& readOnlyReason() const { return readOnlyReason_; }
  // The last connection's closing then leaves the write-ahead log as it is
  // instead of folding it into the file: a damaged file is written no more.
  void keepLogOnClose();
  bool isOpen() const { return db_ != nullptr; }
  // Gives the file and the write-ahead log and shared index beside it the
  // protection class `protection` (ns::kFileProtection...). The log and
  // index live as long as a connection to the file is open, so marking
  // them at each opening marks every one made. What a link in their place
  // points at is left alone. Best effort: a file system without user
  // attributes keeps no classes.
  void protectFiles(const std::string& protection) const;

  // Runs one or more statements without results.
  bool exec(const std::string& sql, ns::Error* error);
  // A cached prepared statement; invalid (with *error set) when SQL fails to prepare.
  SqliteStatement prepare(const std::string& sql, ns::Error* error);
  // The cached statement itself (null, with *error set, when SQL fails to
  // prepare): callers that run it many times keep it and skip the lookup.
  // Valid until the connection closes.
  sqlite3_stmt* cachedStatement(const std::string& sql, ns::Error* error);
  // A statement for one use (SQL made for one call, such as a list of
  // keys), finalized when that use ends instead of kept.
  SqliteStatement prepareOnce(const std::string& sql, ns::Error* error);

  int64_t changes() const;
  // Whether the file opened is no longer at its path (removed, or replaced
  // by another): what is written goes into a file no one will open again.
  bool fileIsGone() const;
  // The connection's last error as an ns::Error with the given code. A
  // device that is full or read-only is said so in its description (the
  // platform's file-error words); SQLite's own text is then kept under
  // "NSDebugDescription".
  ns::Error lastError(int64_t code, const std::string& what) const;
  sqlite3* handle() const { return db_; }

 private:
  bool checkIntegrity(const std::string& path, bool thorough, ns::Error* error);
  // Whether another connection of this process holds `path` open for
  // writing, having found it whole.
  static bool openForWritingHere(const std::string& path);
  // Adds this connection's file to those open for writing, or takes it out.
  void listWritable(bool listed);
  // What every connection is given once open: its registration for the
  // exit, then prepareStoreConnection.
  void setUpConnection();
  // Opens the file at `resolved` (given as `path`) read-only and unchanging.
  bool openReadOnly(const std::string& path, const std::string& resolved, const std::string& reason,
                    ns::Error* error);

  sqlite3* db_ = nullptr;
  std::string path_;
  bool opening_ = false;  // inside open(): failures are said as the file not opening
  std::optional<std::string> readOnlyReason_;
  bool readingCopy_ = false;  // opened read-only on a private copy (StoreSnapshot.h)
  bool listedWritable_ = false;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace cd
