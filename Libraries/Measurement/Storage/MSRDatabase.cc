// The database's life cycle, its transaction wrapper and the generic row
// operations the table operations are built on.
#include "Libraries/Measurement/Storage/MSRDatabase.h"

#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRScheduler.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr const char* kAppMetadataTable = "app_metadata";

}  // namespace

// The constant false lets a bool operation fail in one return statement. Callers that answer a
// pointer or an optional must call it as a statement and return their own null: in an
// optional<bool>, its false would read as a real answer.
bool MSRDatabaseFail(ns::Error* error, int64_t code, const char* description) {
  ns::setError(error, msr_errorWithCode(code, description));
  return false;
}

std::optional<bool> MSRDatabaseBoolean(const std::optional<ns::Value>& number) {
  if (!number) return std::nullopt;
  return number->boolValue();
}

std::shared_ptr<MSRDatabase> MSRDatabase::initWithDatabaseName(const std::string& name,
                                                               std::shared_ptr<MSRPersistedConfig> persistedConfig,
                                                               ns::Error* error) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("initWithDatabaseName:persistedConfig:error:");
  if (name.empty()) {
    MSRDatabaseFail(error, 1, "Received empty database name in init");
    return nullptr;
  }
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<MSRDatabase> database(new MSRDatabase());
  if (!database->initializeDatabaseResourcesWithContext("Init", MSRApplicationSupportFilePath(name), error)) {
    return nullptr;
  }
  // Assigned only after the set-up succeeded: persistedConfig_ is still null while the tables and
  // the metadata row are made, so no set-up step may depend on it.
  database->persistedConfig_ = std::move(persistedConfig);
  return database;
}

bool MSRDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                         ns::Error* error) {
  auto monitor = MSRMeasurement::monitor();
  // A second round only after the first set a file with an unusable
  // metadata row aside.
  for (bool fresh = false;; fresh = true) {
    // The old store closes its connection before the new one opens the file.
    sqliteStore_.reset();
    // The cached raw-event count and newest time describe the old file and would be wrong for the
    // one opened next.
    forgetRawEventFacts();
    sqliteStore_ = MSRSqliteStore::initWithDatabasePath(databasePath, error);
    // The member is null from here on, which is why the row operations and performTransaction test
    // it before use.
    if (!sqliteStore_) return false;
    if (!ensureAllTables()) {
      monitor->logWithLevel(1, 12002,
                            ns::format("Failed to create or validate required database tables (%s)", context));
      // Through the store, so the file is never unlinked under an open
      // connection; the next attempt then starts on a new file.
      ns::Error deleteError;
      // The delete has an error of its own: a failure here is only logged, and the caller still
      // gets the validation's code 2.
      if (!sqliteStore_->closeAndDeleteDatabase(&deleteError)) {
        monitor->logWithLevel(
            4, 12003, ns::format("Failed to delete old database file after failed validation. Error (%s)", context),
            MSRLogContext(deleteError));
      }
      return MSRDatabaseFail(error, 2, "Failed to create or validate required database tables");
    }
    AppMetadataState state = prepareAppMetadata();
    if (state == AppMetadataState::ready) return true;
    monitor->logWithLevel(1, 12004, ns::format("Failed to initialize App Metadata table (%s)", context));
    // A plain failure proves nothing against the stored row, so the file stays where it is. The
    // test of `fresh` bounds the loop: a row that is unusable in the second round too ends the
    // opening instead of setting files aside forever.
    if (state == AppMetadataState::failed || fresh) {
      return MSRDatabaseFail(error, 2, "Failed to initialize App Metadata table");
    }
    // The row no version writes: every later start would fail on it and
    // measurement would stay off for good. The file is kept aside for a
    // look, and measurement starts over on a new one.
    std::string aside = damagedDatabasePath(databasePath);
    monitor->logWithLevel(1, 12057, "App metadata row is unusable. Database file set aside and made afresh at",
                          MSRLogContext(aside));
    ns::Error asideError;
    if (!sqliteStore_->closeAndSetAsideDatabase(aside, &asideError)) {
      monitor->logWithLevel(1, 12057, "Failed to set the database file aside. Error", MSRLogContext(asideError));
      // The store's own error goes to the caller here, not code 2, since it is what stopped the
      // opening.
      if (error) *error = asideError;
      return false;
    }
  }
}

// Folds `failed` and `unusable` into one false. Setting the file aside belongs to
// initializeDatabaseResourcesWithContext and does not happen on this path.
bool MSRDatabase::initializeAppMetadata() { return prepareAppMetadata() == AppMetadataState::ready; }

MSRDatabase::AppMetadataState MSRDatabase::prepareAppMetadata() {
  auto monitor = MSRMeasurement::monitor();
  // Starting from `failed` covers the exits that set nothing, among them a missing store or a
  // commit that fails after the block returned true. Only a code 2 of kMSRErrorDomain turns it
  // into `unusable`, the state that costs the file its place.
  AppMetadataState state = AppMetadataState::failed;
  bool committed = performTransaction([&] {
    ns::Error error;
    auto metadata = queryAppMetadata(&error);
    if (metadata) return true;
    // A null result means either no row or a failed read; only the error's domain tells them
    // apart. Making a new row after a failed read could overwrite a good bundle sequence.
    if (!error.domain().empty()) {
      monitor->logWithLevel(1, 12005, "Failed to query app metadata");
      // Code 2: the row was read and could not be made into metadata.
      if (error.domain() == kMSRErrorDomain && error.code() == 2) state = AppMetadataState::unusable;
      return false;
    }
    auto fresh = MSRAppMetadata::initWithLastBundleIndex(0, 0.0, 0.0);
    ns::Dictionary row{{"rowid", "1"},
                       {"last_bundle_index", fresh->lastBundleIndex()},
                       {"last_bundle_start_timestamp", fresh->lastBundleStartTimestamp()},
                       {"last_bundle_end_timestamp", fresh->lastBundleEndTimestamp()}};
    // The limit of 1 keeps this a one-row table. When empty, it has 0 rows with the key and 0 in
    // total, so the row is written; with only a row 7 there, the key count is 0 but the total of 1
    // reaches the limit, and the result is code 2.
    if (!upsertDataType(row, kAppMetadataTable, "rowid", "1", 1, &error)) {
      monitor->logWithLevel(1, 12006, "Unable to update the app metadata. Error", error);
      // Full with no row 1: the one row there is some other row.
      if (error.domain() == kMSRErrorDomain && error.code() == 2) state = AppMetadataState::unusable;
      return false;
    }
    return true;
  });
  return committed ? AppMetadataState::ready : state;
}

bool MSRDatabase::reset(ns::Error* error) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("reset:");
  // Without a store (its rebuild failed) there is no file to delete here.
  if (!sqliteStore_ || !sqliteStore_->closeAndDeleteDatabase()) {
    return MSRDatabaseFail(error, 2, "Failed to delete database data");
  }
  // Copied out first, because the rebuild drops the store that is asked for it here.
  std::string path = sqliteStore_->databasePath();
  return initializeDatabaseResourcesWithContext("Reset", path, error);
}

bool MSRDatabase::performTransaction(const std::function<bool()>& block) {
  // Without a store the block does not run and nothing is logged.
  if (!sqliteStore_) return false;
  ns::Error error;
  if (sqliteStore_->performTransactionWithError(&error, block)) return true;
  // What the block changed is gone again.
  forgetRawEventFacts();
  MSRMeasurement::monitor()->logWithLevel(1, 12056,
                                          ns::format("Transaction failed. %s", error.localizedDescription()));
  return false;
}

std::optional<std::vector<ns::Dictionary>> MSRDatabase::allRowsFromTableWithName(const std::string& tableName,
                                                                                  int64_t tableLimit,
                                                                                  ns::Error* error, bool hasBlock) {
  // The templates in the header keep the block and convert the rows; only its presence is passed
  // down, so the SQL need not be repeated for each row type.
  if (!hasBlock) {
    MSRDatabaseFail(error, 1, "Received nil block to get all data types");
    return std::nullopt;
  }
  if (!sqliteStore_) return std::nullopt;
  // The row id is named because "*" leaves out SQLite's implicit one. A negative limit means no
  // limit to SQLite.
  return sqliteStore_->recordsForQuery(
      ns::format("SELECT rowid, * FROM %s ORDER BY rowid LIMIT %ld", tableName, static_cast<long>(tableLimit)), {},
      error);
}

std::optional<std::vector<ns::Dictionary>> MSRDatabase::rowsFromTableWithName(
    const std::string& tableName, const std::string& columnName, const std::optional<ns::Value>& columnValue,
    ns::Error* error, bool hasBlock) {
  if (tableName.empty()) {
    MSRDatabaseFail(error, 1, "Received empty table name to create data type from table");
    return std::nullopt;
  }
  if (columnName.empty()) {
    MSRDatabaseFail(error, 1, "Received empty column name to create data type from table");
    return std::nullopt;
  }
  // In SQL "= NULL" matches no row, so a missing value would otherwise pass for an empty result.
  if (!columnValue) {
    MSRDatabaseFail(error, 1, "Received nil column value to create data type from table");
    return std::nullopt;
  }
  if (!hasBlock) {
    MSRDatabaseFail(error, 2, "Received nil block to create data type from table");
    return std::nullopt;
  }
  if (!sqliteStore_) return std::nullopt;
  std::string query;
  // The fixed pieces take 21 + 7 + 4 = 32 characters, so the query is built in one allocation.
  // Only the value is bound: SQL parameters cannot stand for table or column names.
  query.reserve(32 + tableName.size() + columnName.size());
  query.append("SELECT rowid, * FROM ").append(tableName).append(" WHERE ").append(columnName).append(" = ?");
  return sqliteStore_->recordsForQuery(query, {*columnValue}, error);
}

// No row count is checked on this path, unlike in upsertDataType, so a table with a limit needs
// its room made by the caller beforehand.
bool MSRDatabase::insertDataType(const ns::Dictionary& row, const std::string& tableName, ns::Error* error) {
  if (tableName.empty()) return MSRDatabaseFail(error, 1, "Received empty table name for inserting");
  if (row.empty()) return MSRDatabaseFail(error, 2, "Failed to insert empty record");
  return sqliteStore_ && sqliteStore_->upsertRecord(row, tableName, error);
}

bool MSRDatabase::upsertDataType(const ns::Dictionary& row, const std::string& tableName,
                                 const std::string& columnName, const ns::Value& columnValue, int64_t tableLimit,
                                 ns::Error* error) {
  if (row.empty()) return MSRDatabaseFail(error, 1, "Received empty data type to upsert");
  if (tableName.empty()) return MSRDatabaseFail(error, 1, "Received empty table name for checking upsert");
  if (!sqliteStore_) return false;
  // The count looks for the key in the arguments while the write uses the row's own columns, so
  // both must name the same key; otherwise the limit is judged for another row than the one
  // written.
  auto existing = sqliteStore_->rowCountForTableWithName(tableName, columnName, columnValue, error);
  if (!existing) return false;
  // Replacing a row leaves the count as it is: only a new key needs room.
  if (*existing == 0) {
    auto total = sqliteStore_->rowCountForTableWithName(tableName, error);
    if (!total) return false;
    // With a limit of 1,000, a new key is written at 999 rows and refused at 1,000.
    if (*total >= tableLimit) return MSRDatabaseFail(error, 2, "Failed to insert data type. Table is full");
  }
  return sqliteStore_->upsertRecord(row, tableName, error);
}

bool MSRDatabase::updateDataType(const ns::Dictionary& row, const std::string& tableName,
                                 const std::string& columnName, const ns::Value& columnValue, ns::Error* error) {
  if (row.empty()) return MSRDatabaseFail(error, 1, "Received empty data type to update");
  if (tableName.empty()) return MSRDatabaseFail(error, 1, "Received empty table name for updating");
  if (!sqliteStore_) return false;
  auto existing = sqliteStore_->rowCountForTableWithName(tableName, columnName, columnValue, error);
  if (!existing) return false;
  // An SQL UPDATE that matches no row still succeeds, so the missing item has to be found by the
  // count beforehand.
  if (*existing == 0) return MSRDatabaseFail(error, 2, "Failed to update record. Item doesn't exist");
  return sqliteStore_->updateRecord(row, tableName, columnName, columnValue, error);
}

// The flag exists for its initialiser, which does the registration when the program's statics are
// set up. The names are given as strings, so renaming a member means changing its string as well.
const bool MSRDatabase::runtimeClass_ = rt::registerClassMembers<MSRDatabase>(
    {rt::objectMember("sqliteStore_", &MSRDatabase::sqliteStore_),
     rt::objectMember("persistedConfig_", &MSRDatabase::persistedConfig_)});
