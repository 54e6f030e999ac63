// Records: upsert, update, increase, delete, count and select.
#include <sqlite3.h>

#include <cctype>

#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Storage/MSRSqliteStore.h"
#include "Libraries/Measurement/Storage/MSRSqliteStoreSupport.h"
#include "Platform/Foundation/Format.h"

using msr_store::check;

namespace {

// Writes and reads table rows through prepared SQLite statements, pasting table names, column
// names and conditions into the SQL text and binding record values to ? placeholders. Upserts,
// single-record updates and deletes by one column take a statement from keptStatement and must
// give it back through runKeptStatement or resetKeptStatement. The other operations pair
// useStatement with endUse, also when a step fails. Upserts share keptUpserts_, which maps a table
// and its column list to a statement, and selects share resultColumns_, which holds column names
// per kept statement. Failures show as false, null or nullopt, with the details in the error: code
// 1 for a bad argument or result, code 2 for a database that is not open.
bool beginsWithSelect(const std::string& query) {
  static constexpr std::string_view kSelect = "select";
  // Without this length test the loop below would index past the end of a query shorter than six
  // characters.
  if (query.size() < kSelect.size()) return false;
  // ASCII folding: the keyword is ASCII, and the locale has no say in SQL.
  for (size_t i = 0; i < kSelect.size(); ++i) {
    char c = query[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSelect[i]) return false;
  }
  return true;
}

// The text without its last `count` characters.
std::string dropLast(const std::string& text, size_t count) { return text.substr(0, text.size() - count); }

}  // namespace

// Gets a statement with the record already bound, then runs it. When preparation fails, the error
// is already set and no statement is left to give back, so returning false is enough.
bool MSRSqliteStore::upsertRecord(const ns::Dictionary& record, const std::string& tableName, ns::Error* error) {
  if (!check(!record.empty(), error, 1, "Received empty record for upsert")) return false;
  if (!check(!tableName.empty(), error, 1, "Received empty table name for upsert")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Upsert record failed. Database not open.")) return false;
  sqlite3_stmt* statement = upsertStatementForRecord(record, tableName, error);
  if (!statement) return false;
  return runKeptStatement(statement, error);
}

// Returns a statement that is bound but not yet run. On success the caller has to run or reset it
// while the record is still alive; on null there is nothing to release.
sqlite3_stmt* MSRSqliteStore::upsertStatementForRecord(const ns::Dictionary& record, const std::string& tableName,
                                                       ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for upsert")) return nullptr;
  if (!check(!record.empty(), error, 1, "Received empty record for upsert")) return nullptr;
  // All values are checked before a statement is taken, so a record with an unsupported type
  // leaves no half-bound statement behind.
  for (const auto& entry : record) {
    if (!msr_store::isWritable(entry.second)) {
      MSRMeasurement::monitor()->logWithLevel(4, 34020, "Record has value of unexpected type");
      check(false, error, 1, "Failed to bind parameter of unexpected type to upsert statement");
      return nullptr;
    }
  }
  sqlite3_stmt* statement = upsertStatementForColumns(record, tableName, error);
  if (!statement) return nullptr;
  // Bound straight from the caller's record, which outlives the statement's run.
  int index = 1;
  for (const auto& entry : record) {
    if (msr_store::bindValue(statement, index++, entry.second, true) != SQLITE_OK) {
      setDatabaseError(error, "bind values");
      // The values bound before the failing one must not stay on a statement that will be used
      // again.
      resetKeptStatement(statement);
      return nullptr;
    }
  }
  return statement;
}

// Avoids building the SQL text again for a record shape seen before: it compares the record's
// column names with the lists stored for this table and returns the matching statement. Only names
// and their order count, not values, so the same columns in another order get an entry and a
// statement of their own.
sqlite3_stmt* MSRSqliteStore::upsertStatementForColumns(const ns::Dictionary& record, const std::string& tableName,
                                                        ns::Error* error) {
  std::vector<KeptUpsert>& kept = keptUpserts_[tableName];
  for (const KeptUpsert& upsert : kept) {
    // Equal sizes are required before the walk below, which advances the stored column iterator
    // once per record entry and would otherwise run past its end.
    if (upsert.columns.size() != record.size()) continue;
    auto column = upsert.columns.begin();
    bool same = true;
    for (const auto& entry : record) {
      if (*column++ != entry.first) {
        same = false;
        break;
      }
    }
    if (same) return upsert.statement;
  }
  // For table t and a record with columns a and b, the loop yields "a, b, " and "?, ?, ". Cutting
  // two characters from each gives INSERT OR REPLACE INTO t (a, b) VALUES (?, ?);
  std::string columns, placeholders;
  for (const auto& entry : record) {
    columns += entry.first + ", ";
    placeholders += "?, ";
  }
  // REPLACE deletes the row that conflicts on a primary key or unique column and inserts a new
  // one. Columns the record leaves out therefore get their defaults, not the values the old row
  // had.
  const std::string sql = "INSERT OR REPLACE INTO " + tableName + " (" + dropLast(columns, 2) + ") VALUES (" +
                          dropLast(placeholders, 2) + ");";
  sqlite3_stmt* statement = keptStatement(sql, error);
  if (!statement) return nullptr;
  // The entry is stored only once the statement exists, so a failed preparation is tried again on
  // the next upsert. It holds its own copies of the names because the record belongs to the
  // caller.
  KeptUpsert upsert{{}, statement};
  upsert.columns.reserve(record.size());
  for (const auto& entry : record) upsert.columns.push_back(entry.first);
  kept.push_back(std::move(upsert));
  return statement;
}

// Sets the record's columns in the rows where columnName equals columnValue. Success means the
// statement ran to its end; an update that matches no row also returns true.
bool MSRSqliteStore::updateRecord(const ns::Dictionary& record, const std::string& tableName,
                                  const std::string& columnName, const std::optional<ns::Value>& columnValue,
                                  ns::Error* error) {
  if (!check(!record.empty(), error, 1, "Empty record for update")) return false;
  if (!check(!tableName.empty(), error, 1, "Empty table name for update")) return false;
  if (!check(!columnName.empty(), error, 1, "Empty column name for update")) return false;
  if (!check(columnValue.has_value(), error, 1, "Nil column value for update")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Update record failed. Database not open.")) return false;
  sqlite3_stmt* statement = updateStatementForRecord(record, tableName, columnName, columnValue, error);
  if (!statement) return false;
  return runKeptStatement(statement, error);
}

// Same contract as for upserts: the result is bound, not yet run, and has to be run or reset by
// the caller. The SQL text is built on each call and handed to keptStatement.
sqlite3_stmt* MSRSqliteStore::updateStatementForRecord(const ns::Dictionary& record, const std::string& tableName,
                                                       const std::string& columnName,
                                                       const std::optional<ns::Value>& columnValue,
                                                       ns::Error* error) {
  if (!check(!record.empty(), error, 1, "Empty record for update")) return nullptr;
  if (!check(!tableName.empty(), error, 1, "Empty table name for update")) return nullptr;
  if (!check(!columnName.empty(), error, 1, "Empty column name for update")) return nullptr;
  if (!check(columnValue.has_value(), error, 1, "Nil column value for update")) return nullptr;
  std::string assignments;
  for (const auto& [column, value] : record) {
    if (!msr_store::isWritable(value)) {
      MSRMeasurement::monitor()->logWithLevel(4, 34021, "Record has value of unexpected type (update)");
      check(false, error, 1, "Failed to bind parameter of unexpected type to update statement");
      return nullptr;
    }
    // Columns a and b give "a=?,b=?,"; dropping the last comma leaves SET a=?,b=? and the WHERE
    // placeholder comes third.
    assignments += column + "=?,";
  }
  const std::string sql = "UPDATE " + tableName + " SET " + dropLast(assignments, 1) + " WHERE " + columnName + "=?";
  sqlite3_stmt* statement = keptStatement(sql, error);
  if (!statement) return nullptr;
  int index = 1;
  bool bound = true;
  // The record and the value outlive the statement's run.
  for (const auto& entry : record) {
    // The bind call stands to the left of && so that it runs even after an earlier failure, while
    // the flag stays false once one value has failed.
    bound = msr_store::bindValue(statement, index++, entry.second, true) == SQLITE_OK && bound;
  }
  // After the loop the index is one past the record's last column, which is the WHERE placeholder:
  // 3 for a record with two columns.
  bound = msr_store::bindValue(statement, index, *columnValue, true) == SQLITE_OK && bound;
  if (!bound) {
    setDatabaseError(error, "bind values");
    resetKeptStatement(statement);
    return nullptr;
  }
  return statement;
}

// Runs a statement that is expected to return no rows. A query that yields a row stops at
// SQLITE_ROW and is reported as a failure under the given operation name.
bool MSRSqliteStore::runCachedStatement(const std::string& query, const ns::Array& parameterValues,
                                        const std::string& operation, ns::Error* error) {
  StatementUse use = useStatement(query, parameterValues, true, error);
  if (!use.statement) return false;
  bool done = sqlite3_step(use.statement) == SQLITE_DONE;
  // The error is read before the statement is given back, because later SQLite calls on the same
  // connection can replace it.
  if (!done) setDatabaseError(error, operation);
  endUse(use);
  return done;
}

bool MSRSqliteStore::updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const std::optional<ns::Value>& columnValue,
                                                     ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Empty table name for update")) return false;
  if (!check(!columnName.empty(), error, 1, "Empty column name for update")) return false;
  // Only a missing value is refused. A value that is present but null passes this test, so the two
  // cases differ for the caller.
  if (!check(columnValue.has_value(), error, 1, "Nil column value for update")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Update record failed. Database not open.")) return false;
  return runCachedStatement("UPDATE " + tableName + " SET " + columnName + "=?", ns::Array{*columnValue},
                            "update all records value", error);
}

// Adds to an integer column inside SQL, so no value is read and written back in separate steps. A
// negative value subtracts: -5 on column n gives SET n = n + -5. A row whose column is NULL stays
// NULL, since NULL plus a number is NULL in SQL. The placeholders in the condition are filled from
// parameterValues.
bool MSRSqliteStore::increaseColumn(const std::string& columnName, int64_t value, const std::string& tableName,
                                    const std::string& condition, const ns::Array& parameterValues,
                                    ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Empty table name for increase column")) return false;
  if (!check(!columnName.empty(), error, 1, "Empty column name for increase column")) return false;
  if (!check(!condition.empty(), error, 1, "Empty condition for increase column")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Increase column failed. Database not open.")) return false;
  std::optional<ns::Dictionary> columns = columnInfoForTableWithName(tableName, error);
  if (!columns) return false;
  // A table that does not exist yields an empty column list instead of an error, so an unknown
  // table and an unknown column both end here.
  const ns::Value* type = columns->find(columnName);
  if (!check(type != nullptr, error, 1, "Invalid column or table name")) return false;
  std::string upper = type->stringValue();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The declared type must be exactly INTEGER apart from case: "integer" passes, while "INT" and
  // "BIGINT" are refused even though SQLite stores integers in them.
  if (!check(upper == "INTEGER", error, 1, "Column type is not integer.")) return false;
  std::string query = ns::format("UPDATE %@ SET %@ = %@ + %lld WHERE %@", tableName, columnName, columnName,
                                 static_cast<long long>(value), condition);
  return runCachedStatement(query, parameterValues, "increase records value", error);
}

// Deletes the rows where one column equals the value. It returns true when nothing matched, so the
// result tells whether the statement ran and not whether a row was removed.
bool MSRSqliteStore::deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                                   const std::optional<ns::Value>& columnValue, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for delete record")) return false;
  if (!check(!columnName.empty(), error, 1, "Received empty column for delete record")) return false;
  if (!check(columnValue.has_value(), error, 1, "Received nil value for delete record")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Delete record failed. Database not open.")) return false;
  const std::string sql = "DELETE FROM " + tableName + " WHERE " + columnName + "=?";
  sqlite3_stmt* statement = keptStatement(sql, error);
  if (!statement) return false;
  bool done = false;
  if (msr_store::bindValue(statement, 1, *columnValue) != SQLITE_OK) {
    setDatabaseError(error, "bind values");
  } else {
    done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) setDatabaseError(error, "delete record");
  }
  // Reached after a failed bind, a failed step and a success alike, so the kept statement goes
  // back clear for its next use.
  resetKeptStatement(statement);
  return done;
}

// Returns the number of rows deleted. Zero means the condition matched nothing, while nullopt
// means the delete did not run to its end, so callers must not treat the two alike.
std::optional<int64_t> MSRSqliteStore::deleteRecordsFromTableWithName(const std::string& tableName,
                                                                      const std::string& condition,
                                                                      const ns::Array& parameterValues,
                                                                      ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for delete record")) return std::nullopt;
  if (!check(!condition.empty(), error, 1, "Received empty condition for delete record")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Delete records with condition failed. Database not open.")) {
    return std::nullopt;
  }
  if (!runCachedStatement("DELETE FROM " + tableName + " WHERE " + condition, parameterValues,
                          "delete records with condition", error)) {
    return std::nullopt;
  }
  // SQLite reports the rows changed by the last finished insert, update or delete on this
  // connection. Another write between the delete and this call would change the answer.
  return sqlite3_changes64(sqliteHandle_);
}

// Empties the table but keeps its definition. This is a separate method because the conditional
// delete refuses an empty condition, so a forgotten condition cannot wipe a table.
bool MSRSqliteStore::deleteAllRecordsFromTableWithName(const std::string& tableName, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for delete all records")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Delete all records failed. Database not open.")) return false;
  return runCachedStatement("DELETE FROM " + tableName, {}, "delete all records", error);
}

std::optional<int64_t> MSRSqliteStore::rowCountForTableWithName(const std::string& tableName, ns::Error* error) {
  return rowCountForTableWithName(tableName, {}, std::nullopt, error);
}

std::optional<int64_t> MSRSqliteStore::rowCountForTableWithName(const std::string& tableName,
                                                                const std::string& columnName,
                                                                const std::optional<ns::Value>& columnValue,
                                                                ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for row count")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Row count failed. Database not open.")) return std::nullopt;
  std::string query;
  // The fixed parts take 30 characters: 21 for the SELECT, 7 for " WHERE " and 2 for "=?".
  // Reserving 32 plus both names builds the text without a second allocation.
  query.reserve(32 + tableName.size() + columnName.size());
  query.append("SELECT count(1) FROM ").append(tableName);
  ns::Array values;
  // The filter applies only when both column and value are given. With just one of them the whole
  // table is counted, which is what the short overload relies on.
  if (!columnName.empty() && columnValue) {
    query.append(" WHERE ").append(columnName).append("=?");
    values.push_back(*columnValue);
  }
  std::optional<ns::Value> count = numberForQuery(query, values, error);
  if (!count) return std::nullopt;
  return count->integerValue();
}

// Reads the first column of the first row and ignores the rest. An empty optional has two
// meanings: a failure, which sets the error, or an SQL NULL, which does not. Callers that care
// have to look at the error as well.
std::optional<ns::Value> MSRSqliteStore::numberForQuery(const std::string& query, const ns::Array& parameterValues,
                                                        ns::Error* error) {
  if (!check(!query.empty(), error, 1, "Received empty query to get numeric result")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Query numeric result failed. Database not open.")) {
    return std::nullopt;
  }
  // The values outlive this use of the statement.
  StatementUse use = useStatement(query, parameterValues, true, error);
  if (!use.statement) return std::nullopt;
  sqlite3_stmt* statement = use.statement;
  std::optional<ns::Value> number;
  // A query that returns no row at all counts as a failure here, unlike one that returns a row
  // holding NULL.
  if (sqlite3_step(statement) != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
  } else if (std::optional<ns::Value> value = valueAtColumn(0, statement); value && value->isNull()) {
    // The maximum of an empty table: no number, and no failure either.
  } else if (!value || !value->isNumber()) {
    check(false, error, 1, "Found result that was not numeric");
  } else {
    number = std::move(value);
  }
  endUse(use);
  return number;
}

std::optional<std::vector<ns::Dictionary>> MSRSqliteStore::recordsForQuery(const std::string& query,
                                                                           const ns::Array& parameterValues,
                                                                           ns::Error* error) {
  return recordsForQuery(query, parameterValues, error, [](size_t, const ns::Dictionary&) { return true; });
}

// Collects rows until the query ends or the filter returns false. The filter does not skip rows:
// its first refusal ends the read. It receives the number of records accepted so far, so a filter
// that accepts indexes below 10 yields at most 10 records and sees an eleventh row before it
// stops.
std::optional<std::vector<ns::Dictionary>> MSRSqliteStore::recordsForQuery(const std::string& query,
                                                                           const ns::Array& parameterValues,
                                                                           ns::Error* error,
                                                                           const MSRRecordFilter& filter) {
  if (!check(!query.empty(), error, 1, "Received empty query for records for query")) return std::nullopt;
  if (!check(static_cast<bool>(filter), error, 1, "Received empty filter for selecting records")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Query records failed. Database not open.")) return std::nullopt;
  // Only the first six characters are compared, so "SELECT" and "Select" pass, while a query with
  // leading white space or one starting with WITH is refused.
  if (!check(beginsWithSelect(query), error, 1, "Received invalid select query")) return std::nullopt;
  StatementUse use = useStatement(query, parameterValues, true, error);
  if (!use.statement) return std::nullopt;
  sqlite3_stmt* statement = use.statement;

  std::vector<ns::Dictionary> records;
  // A statement used once has its names read for this run alone.
  ResultColumns namesOfThisRun;
  // For a kept statement the names live in resultColumns_ and serve later runs too. The local
  // object is declared outside the loop so that the reference stays valid for all rows.
  ResultColumns& columns = use.kept ? resultColumns_[statement] : namesOfThisRun;
  size_t rowsRead = 0;
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    // SQLite re-prepares a statement at the first step of a run only.
    if (++rowsRead == 1) refreshResultColumns(statement, columns);
    ns::Dictionary record = columns.complete ? recordOfRow(statement, columns) : recordOfRowReadingNames(statement);
    // Leaving here keeps the result at SQLITE_ROW, which the failure test below accepts as a
    // normal end.
    if (!filter(records.size(), record)) break;
    records.push_back(std::move(record));
  }
  // A query that fails before its first row is a failure, not an empty
  // table; one that fails later ends the list where it stopped.
  if (rowsRead == 0 && result != SQLITE_DONE && result != SQLITE_ROW) {
    setDatabaseError(error, "query records");
    endUse(use);
    return std::nullopt;
  }
  // Rows were read but none was kept: the filter refused the very first one. The caller still gets
  // an empty list and not a failure.
  if (rowsRead > 0 && records.empty()) {
    MSRMeasurement::monitor()->logWithLevel(4, 34005, "Database contains records that were all filtered out");
  }
  endUse(use);
  return records;
}

// Reads the column names again only when the stored ones may be out of date. SQLite counts how
// often it had to prepare a statement anew, as it does after a schema change, and a SELECT * may
// then return other columns. An unchanged count means the stored names still fit.
void MSRSqliteStore::refreshResultColumns(sqlite3_stmt* statement, ResultColumns& columns) {
  // The last argument 0 leaves SQLite's counter as it is. Resetting it would make counts from
  // different runs impossible to compare.
  int reprepared = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (columns.complete && columns.reprepared == reprepared) return;
  columns = ResultColumns{};
  columns.reprepared = reprepared;
  int count = sqlite3_column_count(statement);
  columns.names.reserve(static_cast<size_t>(count));
  for (int column = 0; column < count; ++column) {
    // No name (SQLite out of memory): each row reads them again.
    const char* name = sqlite3_column_name(statement, column);
    if (!name) return;
    columns.names.emplace_back(name);
  }
  // Set only after all names were read. An early return above leaves it unset, which sends the
  // rows to recordOfRowReadingNames and makes the next refresh start over.
  columns.complete = true;
  columns.distinct = true;
  // Compares each name with those before it and stops at the first repeat: for a, b, a the third
  // name matches the first. The cost is paid once per refresh, so that rows with distinct names
  // can skip the lookup.
  for (size_t i = 0; i < columns.names.size() && columns.distinct; ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (columns.names[i] == columns.names[j]) {
        columns.distinct = false;
        break;
      }
    }
  }
}

// Builds one record from the current row and the stored names. A column whose value cannot be read
// is logged and left out, so a record can have fewer entries than the query has columns.
ns::Dictionary MSRSqliteStore::recordOfRow(sqlite3_stmt* statement, const ResultColumns& columns) {
  ns::Dictionary record;
  record.reserve(columns.names.size());
  for (size_t column = 0; column < columns.names.size(); ++column) {
    std::optional<ns::Value> value = valueAtColumn(static_cast<int>(column), statement);
    if (!value) {
      MSRMeasurement::monitor()->logWithLevel(4, 34004, "Value is nil for column", columns.names[column].c_str());
      continue;
    }
    // A name given twice keeps its first place and its last value.
    if (columns.distinct) {
      record.appendNew(columns.names[column], std::move(*value));
    } else {
      record.set(columns.names[column], std::move(*value));
    }
  }
  return record;
}

// Slower path for when the names could not be stored: it asks SQLite for each name on each row. A
// column without a name is skipped and the rest of the row is kept.
ns::Dictionary MSRSqliteStore::recordOfRowReadingNames(sqlite3_stmt* statement) {
  ns::Dictionary record;
  int columns = sqlite3_column_count(statement);
  for (int column = 0; column < columns; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    if (!name) {
      MSRMeasurement::monitor()->logWithLevel(4, 34003, "Failed to get column name");
      continue;
    }
    std::optional<ns::Value> value = valueAtColumn(column, statement);
    if (!value) {
      MSRMeasurement::monitor()->logWithLevel(4, 34004, "Value is nil for column", name);
      continue;
    }
    // Whether names repeat is unknown on this path, so it uses set, which copes with duplicates,
    // and not appendNew.
    record.set(name, std::move(*value));
  }
  return record;
}
