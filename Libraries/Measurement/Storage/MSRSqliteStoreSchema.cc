// Tables made, validated and migrated from column lists.
#include <sqlite3.h>

#include <map>
#include <set>

#include "Libraries/Measurement/Storage/MSRSqliteStore.h"
#include "Libraries/Measurement/Storage/MSRSqliteStoreSupport.h"

using msr_store::check;

namespace {

constexpr const char* kPrimaryKey = "PRIMARY KEY";

// "TEXT NOT NULL" gives "TEXT". Without a space find returns npos, and substr then yields the
// whole text.
std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

}  // namespace

// Turns the lists into SQL and passes them on. The CREATE statement names only the elementary
// columns; add-on columns become ALTER statements, so a new table and an older one receive them by
// the same path.
bool MSRSqliteStore::ensureTableWithName(const std::string& tableName, const MSRColumnInfo& elementaryColumnInfo,
                                         const MSRColumnInfo& addOnColumnInfo, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for ensure table")) return false;
  if (!check(!elementaryColumnInfo.empty(), error, 1, "Received empty elementary column info for ensure table")) {
    return false;
  }
  std::string createSQL = "CREATE TABLE IF NOT EXISTS " + tableName + " ( ";
  std::vector<std::string> requiredColumnNames;
  for (const auto& [name, type] : elementaryColumnInfo) {
    createSQL += name + " " + type + ", ";
    // The table constraint is part of the CREATE text but is no column, so requiring it would make
    // validation fail for each table that has one.
    if (name != kPrimaryKey) requiredColumnNames.push_back(name);
  }
  // For table t, the entries id INTEGER and PRIMARY KEY (id) end in "PRIMARY KEY (id), ". Cutting
  // the last two characters and closing the list gives CREATE TABLE IF NOT EXISTS t ( id INTEGER,
  // PRIMARY KEY (id));
  createSQL = createSQL.substr(0, createSQL.size() - 2) + ");";
  // Kept in list order: columns are added in that order, so a table grown
  // over several versions ends with the same column order as a new one.
  ns::Dictionary addOnColumns;
  for (const auto& [name, type] : addOnColumnInfo) {
    if (name.empty()) continue;
    // The type text goes into ADD COLUMN unchanged, so it must respect SQLite's limits there: no
    // PRIMARY KEY or UNIQUE, and NOT NULL only with a default that is not null.
    addOnColumns.set(name, "ALTER TABLE " + tableName + " ADD COLUMN " + name + " " + type);
  }
  return ensureTableWithName(tableName, createSQL, requiredColumnNames, addOnColumns, error);
}

bool MSRSqliteStore::ensureTableWithName(const std::string& tableName, const std::string& createSQL,
                                         const std::vector<std::string>& requiredColumnNames,
                                         const ns::Dictionary& addOnColumns, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for ensure table")) return false;
  if (!check(!requiredColumnNames.empty(), error, 1, "Received no table columns for ensure table")) return false;
  if (!check(!createSQL.empty(), error, 1, "Received empty create statement for ensure table")) return false;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Ensure table failed. Database not open.")) return false;
  std::optional<bool> exists = tableExists(tableName, error);
  // No answer means the lookup itself failed. Creating the table on a guess would hide that error.
  if (!exists) return false;
  if (!*exists && !executeSQL(createSQL, error)) return false;
  // Runs for a table just created as well, since that is the step which adds the add-on columns.
  // "Could not check" and "does not fit" both become false here; the error tells them apart.
  return validateTableWithName(tableName, requiredColumnNames, addOnColumns, error).value_or(false);
}

// Ensures the table with the listed types first and only then applies the modified ones. A missing
// add-on column is thus added with its listed type and brought to the new type by the rebuild that
// follows.
bool MSRSqliteStore::ensureTableWithName(const std::string& tableName, const MSRColumnInfo& elementaryColumnInfo,
                                         const MSRColumnInfo& addOnColumnInfo,
                                         const ns::Dictionary& modifyColumnInfo, ns::Error* error) {
  if (!ensureTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, error)) return false;
  if (modifyColumnInfo.empty()) return true;
  auto modified = [&](const MSRColumnInfo& columns) {
    MSRColumnInfo out;
    for (const auto& [name, type] : columns) {
      const ns::Value* newType = modifyColumnInfo.find(name);
      // The new text replaces the whole type, constraints included. An entry that is not a string
      // is ignored and the listed type stays.
      out.emplace_back(name, newType && newType->isString() ? *newType->asString() : type);
    }
    return out;
  };
  // The table constraint stays in the list: a rebuilt table keeps its
  // primary key, so an upsert still replaces its row.
  return ensureSchemaOfTableWithName(tableName, modified(elementaryColumnInfo), modified(addOnColumnInfo), error);
}

// Returns nullopt when the table could not be examined or has no columns, false when it does not
// fit or a change failed, and true when it can be used. It also alters the table: missing add-on
// columns are added on the way.
std::optional<bool> MSRSqliteStore::validateTableWithName(const std::string& tableName,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const ns::Dictionary& addOnColumns, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for validate table")) return std::nullopt;
  if (!check(!requiredColumnNames.empty(), error, 1, "Received no table columns for validate table")) {
    return std::nullopt;
  }
  if (!check(sqliteHandle_ != nullptr, error, 2, "Validate table failed. Database not open.")) return std::nullopt;
  std::optional<std::vector<std::string>> columns = columnsForTableWithName(tableName, error);
  if (!columns) return std::nullopt;
  // This set shrinks as columns are accounted for. With table columns a, b, x, required a and
  // add-ons b, c, the steps remove a, then b, add c to the table and leave x as the only unknown
  // column.
  std::set<std::string> existing(columns->begin(), columns->end());
  if (!check(!existing.empty(), error, 2, "Table is missing required columns")) return std::nullopt;

  for (const auto& name : requiredColumnNames) {
    if (!check(existing.contains(name), error, 2, "Table is missing required columns")) return false;
  }
  for (const auto& name : requiredColumnNames) existing.erase(name);

  for (const auto& [name, statement] : addOnColumns) {
    // A column that is already there is only ticked off. This makes repeated calls harmless and
    // lets a run that stopped halfway continue with the columns still missing.
    if (existing.erase(name) > 0) continue;
    if (!check(statement.isString(), error, 2, "Failed to create alter statement for table")) return false;
    if (!executeSQL(*statement.asString(), error)) return false;
  }
  if (existing.empty()) return true;

  // Columns a newer version added are kept when rows may leave them empty;
  // one that must be filled would make every insert of ours fail.
  bool unknownRequired = false;
  if (!readTableInfo(tableName, "validate table", error, [&](sqlite3_stmt* row) {
        const unsigned char* name = sqlite3_column_text(row, 1);
        // Column 1 of a table_info row is the name and column 3 the NOT NULL flag.
        unknownRequired = name && existing.contains(reinterpret_cast<const char*>(name)) &&
                          sqlite3_column_int(row, 3) != 0;
        // Stops at the first offending column. Reading on would let the next row overwrite the
        // flag.
        return !unknownRequired;
      })) {
    return false;
  }
  return check(!unknownRequired, error, 2, "Table contains unknown non-optional columns");
}

// Compares the declared types with the listed ones and rebuilds the table when they differ. SQLite
// has no statement to change a column's type, hence the detour through a second table. The table
// must already exist.
bool MSRSqliteStore::ensureSchemaOfTableWithName(const std::string& tableName,
                                                 const MSRColumnInfo& elementaryColumnInfo,
                                                 const MSRColumnInfo& addOnColumnInfo, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for ensure table schema")) return false;
  if (!check(!elementaryColumnInfo.empty(), error, 1, "Received empty column info for ensure table schema")) {
    return false;
  }
  std::optional<ns::Dictionary> current = columnInfoForTableWithName(tableName, error);
  if (!current) return false;
  if (!check(!current->empty(), error, 2, "Table does not exist for ensure table schema")) return false;

  std::map<std::string, std::string> declared, expected;
  for (const auto& [name, type] : elementaryColumnInfo) {
    if (name.empty() || type.empty() || name == kPrimaryKey) continue;
    expected[name] = firstWord(type);
  }
  for (const auto& [name, type] : addOnColumnInfo) {
    if (name.empty() || type.empty()) continue;
    expected[name] = type;
  }
  // Only the listed columns are compared. A nullable column a newer
  // version added was accepted when the table was validated; counting it
  // here would start a rebuild whose copy cannot match the columns, and the
  // failed rebuild would throw the whole file away at every start.
  for (const auto& [name, type] : *current) {
    if (expected.contains(name)) declared[name] = type.stringValue();
  }
  // Both maps are sorted by name, so column order plays no part. A listed column that is absent
  // from the table, or has no declared type there, also makes them differ.
  if (declared == expected) return true;

  const std::string oldName = tableName + "_old";
  ns::Error stepError;
  ns::Error transactionError;
  // The order matters: renaming frees the name, so the ensure step finds no table and creates one;
  // the old table may go only after its rows are copied. The && chain stops at the first failing
  // step. The overload called here takes no modified types, so it does not lead back into this
  // method.
  bool rebuilt = performTransactionWithError(&transactionError, [&] {
    return renameTable(tableName, oldName, &stepError) &&
           ensureTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, &stepError) &&
           copyContentsFromTable(oldName, tableName, &stepError) && dropTableWithName(oldName, &stepError);
  });
  // An error of the transaction itself takes precedence; otherwise the error of the failing step
  // is passed on.
  if (!rebuilt) ns::setError(error, transactionError.domain().empty() ? stepError : transactionError);
  return rebuilt;
}

// There is no IF EXISTS, so dropping a table that is not there is an error and not a silent
// success.
bool MSRSqliteStore::dropTableWithName(const std::string& tableName, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for drop table")) return false;
  return executeSQL("DROP TABLE " + tableName, error);
}

// Indexes stay attached to the renamed table, so they disappear with it if it is dropped later.
bool MSRSqliteStore::renameTable(const std::string& oldName, const std::string& newName, ns::Error* error) {
  if (!check(!oldName.empty(), error, 1, "Received empty old name for rename table")) return false;
  if (!check(!newName.empty(), error, 1, "Received empty new name for rename table")) return false;
  if (!check(oldName != newName, error, 1, "Received duplicate name for rename table")) return false;
  return executeSQL("ALTER TABLE " + oldName + " RENAME TO " + newName, error);
}

// SELECT * pairs columns by position, not by name. Both tables need the same number of columns in
// the same order, or SQLite rejects the insert or values land in the wrong columns.
bool MSRSqliteStore::copyContentsFromTable(const std::string& sourceName, const std::string& destinationName,
                                           ns::Error* error) {
  if (!check(!sourceName.empty(), error, 1, "Received empty source name for copy table")) return false;
  if (!check(!destinationName.empty(), error, 1, "Received empty destination name for copy table")) return false;
  if (!check(sourceName != destinationName, error, 1, "Received duplicate name for copy table")) return false;
  return executeSQL("INSERT INTO " + destinationName + " SELECT * FROM " + sourceName, error);
}

// Has three outcomes: a row means the table exists, the end without a row means it does not, and
// any other result gives nullopt with the error set. Views are not counted, because the query asks
// for type 'table'.
std::optional<bool> MSRSqliteStore::tableExists(const std::string& tableName, ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for table exists")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Table exists failed. Database not open.")) return std::nullopt;
  static const std::string query = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
  sqlite3_stmt* statement = statementForQuery(query, ns::Array{tableName}, error);
  if (!statement) return std::nullopt;
  int result = sqlite3_step(statement);
  std::optional<bool> exists;
  if (result == SQLITE_ROW || result == SQLITE_DONE) {
    exists = result == SQLITE_ROW;
  } else {
    setDatabaseError(error, "table exists");
  }
  cleanUpStatement(statement, query);
  return exists;
}

// Calls the callback once per column of the table, in table order, until it returns false. The row
// is the live statement, so text read from it must be copied before the callback returns. A
// missing table gives no rows and still returns true.
bool MSRSqliteStore::readTableInfo(const std::string& tableName, const std::string& operation, ns::Error* error,
                                   const std::function<bool(sqlite3_stmt* row)>& row) {
  std::string query = "PRAGMA table_info(" + tableName + ")";
  sqlite3_stmt* statement = statementForQuery(query, error);
  if (!statement) return false;
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!row(statement)) break;
  }
  // SQLITE_ROW here means that the callback ended the walk early, which is a success.
  bool failed = result != SQLITE_ROW && result != SQLITE_DONE;
  if (failed) setDatabaseError(error, operation);
  cleanUpStatement(statement, query);
  return !failed;
}

// Returns the column names in table order. The list is empty, and not nullopt, for a table that
// does not exist.
std::optional<std::vector<std::string>> MSRSqliteStore::columnsForTableWithName(const std::string& tableName,
                                                                                ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for get columns")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Get table columns failed. Database not open.")) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  if (!readTableInfo(tableName, "get table columns", error, [&](sqlite3_stmt* row) {
        const unsigned char* name = sqlite3_column_text(row, 1);
        if (name && *name) names.emplace_back(reinterpret_cast<const char*>(name));
        return true;
      })) {
    return std::nullopt;
  }
  return names;
}

// Maps column names to declared types. Columns declared without a type are left out, so the result
// can be smaller than the table and must not serve as a full column list.
std::optional<ns::Dictionary> MSRSqliteStore::columnInfoForTableWithName(const std::string& tableName,
                                                                         ns::Error* error) {
  if (!check(!tableName.empty(), error, 1, "Received empty table name for column info")) return std::nullopt;
  if (!check(sqliteHandle_ != nullptr, error, 2, "Get table column info failed. Database not open.")) {
    return std::nullopt;
  }
  ns::Dictionary info;
  if (!readTableInfo(tableName, "get table column info", error, [&](sqlite3_stmt* row) {
        const unsigned char* name = sqlite3_column_text(row, 1);
        const unsigned char* type = sqlite3_column_text(row, 2);
        if (name && type && *type) {
          info.set(reinterpret_cast<const char*>(name), std::string(reinterpret_cast<const char*>(type)));
        }
        return true;
      })) {
    return std::nullopt;
  }
  return info;
}
