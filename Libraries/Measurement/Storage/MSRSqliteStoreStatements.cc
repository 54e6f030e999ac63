// Preparing, caching, binding and running statements, and reading values.
#include <sqlite3.h>

#include <cctype>

#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Storage/MSRSqliteStore.h"
#include "Libraries/Measurement/Storage/MSRSqliteStoreSupport.h"

using msr_store::check;

namespace {

// Upper-cases a copy first, so "where" in any case matches. It is a plain substring test: a table
// named "somewhere" counts too, and its statement is then not kept unless the text also has a '?'.
bool containsWhere(const std::string& query) {
  std::string upper = query;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("WHERE") != std::string::npos;
}

}  // namespace

bool msr_store::fail(ns::Error* error, int64_t code, const char* description) {
  ns::setError(error, msr_errorWithCode(code, description));
  return false;
}

int msr_store::bindValue(sqlite3_stmt* statement, int index, const ns::Value& value, bool borrowText) {
  if (const std::string* text = value.asString()) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns. SQLITE_STATIC keeps
    // only the pointer, so the text must stay unchanged and alive while it can be read.
    return sqlite3_bind_text64(statement, index, text->data(), text->size(),
                               borrowText ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (const ns::Data* data = value.asData()) {
    // An empty vector may have no buffer, and a null pointer binds NULL.
    if (data->empty()) return sqlite3_bind_zeroblob(statement, index, 0);
    return sqlite3_bind_blob64(statement, index, data->data(), data->size(), SQLITE_STATIC);
  }
  if (value.isNumber()) {
    ns::Value::NumberKind kind = value.numberKind();
    if (kind == ns::Value::NumberKind::Float || kind == ns::Value::NumberKind::Double) {
      return sqlite3_bind_double(statement, index, value.doubleValue());
    }
    return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value.integerValue()));
  }
  if (value.isNull()) return sqlite3_bind_null(statement, index);
  return SQLITE_MISMATCH;
}

// Compiles exactly one statement and hands it to the caller, who must either put it in the cache
// or finalize it. Every failure answers nullptr and leaves nothing to finalize.
sqlite3_stmt* MSRSqliteStore::prepareSQL(const std::string& sql, ns::Error* error) {
  if (!check(!sql.empty(), error, 1, "Received empty SQL string to prepare")) return nullptr;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Prepare SQL failed. Database not open.")) return nullptr;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // The persistent flag tells SQLite that the statement will probably be kept and reused, so it
  // spares its small pool of lookaside memory.
  int result = sqlite3_prepare_v3(sqliteHandle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                  &statement, &tail);
  if (result != SQLITE_OK) {
    result = sqlite3_prepare_v2(sqliteHandle_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  }
  if (result != SQLITE_OK) {
    setDatabaseError(error, "prepare statement");
    return nullptr;
  }
  // Only white space or comments: SQLite answers OK with no statement.
  if (!check(statement != nullptr, error, 1, "Received empty SQL string to prepare")) return nullptr;
  // SQLite compiles the first statement only and points `tail` just past it. "SELECT 1;" ends at
  // offset 9, its full size, and passes; "SELECT 1;SELECT 2" stops at 9 of 17 and is refused. The
  // first statement is already compiled by then, so it has to be finalized here.
  if (tail && tail < sql.data() + sql.size()) {
    sqlite3_finalize(statement);
    check(false, error, 1, "Query contained more than one SQL statement.");
    return nullptr;
  }
  return statement;
}

sqlite3_stmt* MSRSqliteStore::statementForQuery(const std::string& query, ns::Error* error) {
  return statementForQuery(query, {}, error);
}

// The `kept` flag is dropped from the answer, so the caller gives the statement back through
// cleanUpStatement with the same query text, which looks up again whether the cache owns it.
sqlite3_stmt* MSRSqliteStore::statementForQuery(const std::string& query, const ns::Array& parameterValues,
                                                ns::Error* error) {
  // The caller's values may go before the statement runs: text is copied.
  return useStatement(query, parameterValues, false, error).statement;
}

// Finds or compiles the statement, then binds the values. `kept` records who owns it: the cache
// when true, this one use when false. A caller that gets a statement must finish with endUse;
// after a failure the answer is empty and there is nothing to end.
MSRSqliteStore::StatementUse MSRSqliteStore::useStatement(const std::string& query, const ns::Array& parameterValues,
                                                          bool borrowText, ns::Error* error) {
  StatementUse use;
  if (auto cached = statementCache_.find(query); cached != statementCache_.end()) {
    use = {cached->second, true};
  } else {
    if (!check(sqliteHandle_ != nullptr, error, 2, "Statement for query failed. Database not open.")) return {};
    bool hasPlaceholder = query.find('?') != std::string::npos;
    if (hasPlaceholder && !check(!parameterValues.empty(), error, 1, "Received empty parameters")) return {};
    use.statement = prepareSQL(query, error);
    if (!use.statement) return {};
    // A literal condition makes a text of its own for every value: such
    // statements are not kept.
    if (hasPlaceholder || !containsWhere(query)) {
      statementCache_[query] = use.statement;
      use.kept = true;
    }
  }
  if (parameterValues.empty()) {
    // A kept statement holds its last use's values (see resetKeptStatement).
    if (sqlite3_bind_parameter_count(use.statement) > 0) sqlite3_clear_bindings(use.statement);
  } else if (!bindEach(parameterValues, use.statement, borrowText, error)) {
    // The caller receives an empty use and could not release the statement, so it is released
    // here.
    endUse(use);
    return {};
  }
  return use;
}

// A statement that was not kept is destroyed here, so its pointer must not be used afterwards.
void MSRSqliteStore::endUse(const StatementUse& use) {
  if (!use.statement) return;
  if (use.kept) {
    resetKeptStatement(use.statement);
  } else {
    sqlite3_finalize(use.statement);
  }
}

// The reset also ends the read or write the statement still has open; a SELECT left in the middle
// of its rows would otherwise hold its lock on the database.
void MSRSqliteStore::resetKeptStatement(sqlite3_stmt* statement) {
  // Its values stay bound, unread, until the next use, which gives every
  // parameter a value or clears them first: clearing them here as well
  // would be paid on every use for nothing.
  sqlite3_reset(statement);
}

// Shares the cache with useStatement but keeps every text, without the WHERE test, so texts with
// changing literals would pile up. The cache owns the result: callers reset it and never finalize
// it. Nothing is bound or cleared here.
sqlite3_stmt* MSRSqliteStore::keptStatement(const std::string& sql, ns::Error* error) {
  if (auto cached = statementCache_.find(sql); cached != statementCache_.end()) return cached->second;
  sqlite3_stmt* statement = prepareSQL(sql, error);
  if (statement) statementCache_[sql] = statement;
  return statement;
}

// For statements that return no rows: a step that answers SQLITE_ROW counts as a failure. The
// error is taken before the reset, while the connection still describes the failed step.
bool MSRSqliteStore::runKeptStatement(sqlite3_stmt* statement, ns::Error* error) {
  bool done = sqlite3_step(statement) == SQLITE_DONE;
  if (!done) setDatabaseError(error, "execute statement");
  resetKeptStatement(statement);
  return done;
}

bool MSRSqliteStore::bindValues(const ns::Array& values, sqlite3_stmt* statement, ns::Error* error) {
  return bindEach(values, statement, false, error);
}

// Value i goes to parameter i + 1, as SQLite counts from 1. With three parameters and two values,
// the old bindings are cleared and the third reads NULL; a fourth value would fail as out of
// range. The statement must be reset beforehand, since SQLite refuses to bind to one that is still
// running.
bool MSRSqliteStore::bindEach(const ns::Array& values, sqlite3_stmt* statement, bool borrowText, ns::Error* error) {
  if (!check(statement != nullptr, error, 1, "Failed to bind to NULL statement")) return false;
  // Parameters left without a value must read NULL, not a former use's
  // value; when every one gets a value there is nothing to clear.
  if (values.size() < static_cast<size_t>(sqlite3_bind_parameter_count(statement))) sqlite3_clear_bindings(statement);
  bool ok = true;
  for (size_t i = 0; i < values.size(); ++i) {
    if (msr_store::bindValue(statement, static_cast<int>(i + 1), values[i], borrowText) != SQLITE_OK) {
      // Only the first failure fills the error. The loop still goes on, so the remaining
      // parameters get their new values.
      if (ok) setDatabaseError(error, "bind values");
      ok = false;
    }
  }
  return ok;
}

// The counterpart of statementForQuery. `query` must be the exact text used there, because the
// cache entry under it decides between resetting and finalizing.
void MSRSqliteStore::cleanUpStatement(sqlite3_stmt* statement, const std::string& query) {
  if (!statement) return;
  auto cached = statementCache_.find(query);
  if (cached == statementCache_.end()) {
    sqlite3_finalize(statement);
    return;
  }
  if (cached->second != statement) {
    MSRMeasurement::monitor()->logWithLevel(5, 34016, "Statement is not the same one in the cache");
    // Not the cache's own: nothing else would ever finalize it.
    sqlite3_finalize(statement);
    return;
  }
  // The cached statement stays compiled for its next use. Clearing the bindings also drops copied
  // text and the pointers to data that the caller may now free.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

bool MSRSqliteStore::executeSQL(const std::string& sql, ns::Error* error) {
  if (!check(!sql.empty(), error, 1, "Received empty SQL string to execute")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Execute SQL failed. Database not open.")) return false;
  sqlite3_stmt* statement = prepareSQL(sql, error);
  if (!statement) return false;
  return executeSQLStatement(statement, error);
}

// Takes ownership: a non-null statement is finalized on every path, so one from the cache must not
// be passed, or the cache would keep a dangling pointer. Use runKeptStatement for those.
bool MSRSqliteStore::executeSQLStatement(sqlite3_stmt* statement, ns::Error* error) {
  if (!check(statement != nullptr, error, 1, "Execute SQL statement failed. Statement is NULL.")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Execute SQL statement failed. Database not open.")) {
    sqlite3_finalize(statement);
    return false;
  }
  bool done = sqlite3_step(statement) == SQLITE_DONE;
  if (!done) setDatabaseError(error, "execute statement");
  sqlite3_finalize(statement);
  return done;
}

// The statement must be standing on a row, and columns count from 0. An SQL NULL comes back as an
// ns::Null value, whereas nullopt means that no value could be read.
std::optional<ns::Value> MSRSqliteStore::valueAtColumn(int column, sqlite3_stmt* statement) {
  if (!statement) return std::nullopt;
  // One call through the connection's lock; the value's own accessors take
  // none, which is safe as the store is used from one queue only.
  sqlite3_value* cell = sqlite3_column_value(statement, column);
  if (!cell) return std::nullopt;
  switch (sqlite3_value_type(cell)) {
    case SQLITE_INTEGER:
      return ns::Value(static_cast<long long>(sqlite3_value_int64(cell)));
    case SQLITE_FLOAT:
      return ns::Value(sqlite3_value_double(cell));
    case SQLITE_TEXT: {
      // The text is asked for before its length, because the call may convert the value to UTF-8
      // and change the byte count. Copying by length keeps any NUL characters inside the text.
      const unsigned char* text = sqlite3_value_text(cell);
      int length = sqlite3_value_bytes(cell);
      if (!text) return std::nullopt;
      return ns::Value(std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_value_blob(cell));
      int length = sqlite3_value_bytes(cell);
      // SQLite gives a null pointer for a zero-length blob, so empty data bound by bindValue reads
      // back as nullopt.
      if (!bytes || length == 0) return std::nullopt;
      return ns::Value(ns::Data(bytes, bytes + length));
    }
    case SQLITE_NULL:
      return ns::Value(ns::Null{});
    default:
      return std::nullopt;
  }
}
