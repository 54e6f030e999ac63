/*
 * Stores experiment snapshots in three SQLite tables of the same shape: pending, activated and
 * launched. Fetched snapshots enter as pending through upsertPendingExperimentSnapshots.
 * Activation splits a snapshot into its launched and activated parts, writes those, and then
 * removes the pending row. Reads skip rows that no longer decode and delete them. The methods
 * share one store, which is null after a failed open or setup, and they test for that before using
 * it. None of them opens a transaction, so a caller that needs several steps to hold together runs
 * them inside performTransaction.
 */
#include "Libraries/Measurement/Reporters/MSREDatabase.h"

#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Reporters/MSREManager.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Upper bound on the rows one fetch reads from a table.
constexpr long kTableLimit = 100000;
// 3 days: 3 * 24 * 60 * 60 = 259200 seconds.
constexpr double kStaleSeconds = 259200;

// All three tables use these columns. The primary key allows one row per SDK name in each table,
// so a newer snapshot takes the place of the older one. manually_activated may be NULL, because
// activated and launched rows are written without it.
const MSRColumnInfo& snapshotColumns() {
  static const MSRColumnInfo columns = {{"sdk_name", "TEXT NOT NULL PRIMARY KEY"},
                                        {"snapshotProto", "BLOB NOT NULL"},
                                        {"timestamp", "REAL NOT NULL"},
                                        {"manually_activated", "INTEGER"}};
  return columns;
}

std::shared_ptr<MSRMonitor> monitor() { return MSREManager::monitor(); }

// The snapshot a row's "snapshotProto" holds; null when it holds none.
std::shared_ptr<MSRESnapshot> snapshotOfRow(const ns::Dictionary& row) {
  const ns::Value* bytes = row.find("snapshotProto");
  // Each step passes null on, so a missing column, a value of another type and bytes that do not
  // decode all end as an unreadable row.
  const ns::Data* data = bytes ? bytes->asData() : nullptr;
  auto proto = data ? MSRPBSnapshot::initWithBuffer(*data) : nullptr;
  return proto ? MSRESnapshot::initWithProtobuf(proto.get()) : nullptr;
}

// The result is used only to delete unreadable rows. It depends on the query naming rowid, and a
// row without it gives 0.
int64_t rowIDOf(const ns::Dictionary& row) {
  const ns::Value* rowID = row.find("rowid");
  return rowID ? rowID->integerValue() : 0;
}

}  // namespace

std::shared_ptr<MSREDatabase> MSREDatabase::initWithPath(const std::string& path) {
  if (path.empty()) {
    monitor()->logWithLevel(1, 810000, "Cannot initialize the database with invalid path");
    return nullptr;
  }
  std::shared_ptr<MSREDatabase> database(new MSREDatabase());
  // A half-built object is not handed out: if opening or table setup fails, the caller gets null.
  // The context word only tells in the log whether this was the first start or a reset.
  if (!database->initializeDatabaseResourcesWithContext("Init", path)) return nullptr;
  return database;
}

bool MSREDatabase::initializeDatabaseResourcesWithContext(const std::string& context,
                                                          const std::string& databasePath) {
  ns::Error error;
  sqliteStore_ = MSRSqliteStore::initWithDatabasePath(databasePath, &error);
  // A store that cannot be opened leaves the file alone. Only a failed table check below deletes
  // it.
  if (!sqliteStore_) {
    monitor()->logWithLevel(1, 810001, "Failed to open database (" + context + ")", error);
    return false;
  }
  if (ensureAllTables()) return true;
  monitor()->logWithLevel(1, 810002, "Failed to create or validate required database tables (" + context + ")");
  // The connection is closed before its file is deleted. This call still fails afterwards, but
  // once the file is gone a later start begins with an empty database.
  sqliteStore_->closeDatabase();
  ns::Error deleteError;
  if (!MSRDeleteFileAtPath(databasePath, &deleteError)) {
    monitor()->logWithLevel(4, 810003, "Failed to delete old database file after failed validation. Error (%@)",
                            deleteError);
  }
  // Dropping the store makes the other methods take their null path instead of using a closed
  // database.
  sqliteStore_.reset();
  return false;
}

bool MSREDatabase::ensureAllTables() {
  if (!sqliteStore_) return false;
  // Stops at the first table that fails; the caller then discards the whole database and not just
  // that table.
  for (const char* table : {kMSREPendingSnapshotTable, kMSREActivatedSnapshotTable, kMSRELaunchedSnapshotTable}) {
    ns::Error error;
    if (!sqliteStore_->ensureTableWithName(table, snapshotColumns(), {}, ns::Dictionary{}, &error)) {
      monitor()->logWithLevel(1, 810004, "Failed to ensure table. Table, error", table, error);
      return false;
    }
  }
  return true;
}

void MSREDatabase::closeAndDelete() {
  if (!sqliteStore_ || !sqliteStore_->closeAndDeleteDatabase()) {
    monitor()->logWithLevel(4, 810005, "Failed to delete database data");
  }
}

void MSREDatabase::reset() {
  // The path is copied first, because initializeDatabaseResourcesWithContext replaces the store
  // that holds it. Without a store there is no path to reopen, and only the log entry follows.
  std::string path = sqliteStore_ ? sqliteStore_->databasePath() : std::string();
  closeAndDelete();
  if (path.empty() || !initializeDatabaseResourcesWithContext("Reset", path)) {
    monitor()->logWithLevel(1, 810006, "Cannot re-initialize the database");
  }
}

bool MSREDatabase::performTransaction(const std::function<bool()>& block) {
  if (!sqliteStore_) return false;
  ns::Error error;
  // The block's own bool is handed to the store along with it. Any failure is logged here and
  // reaches the caller as plain false, without the error.
  if (sqliteStore_->performTransactionWithError(&error, block)) return true;
  monitor()->logWithLevel(1, 810007, "Transaction failed. " + error.localizedDescription());
  return false;
}

std::optional<std::vector<std::shared_ptr<MSRESnapshot>>> MSREDatabase::fetchAllActivatedSnapshots(ns::Error* error) {
  return allDataTypesFromTableWithName(kMSREActivatedSnapshotTable, kTableLimit, error);
}

std::optional<std::vector<std::shared_ptr<MSRESnapshot>>> MSREDatabase::fetchAllPendingSnapshots(ns::Error* error) {
  return allDataTypesFromTableWithName(kMSREPendingSnapshotTable, kTableLimit, error);
}

std::optional<std::vector<std::shared_ptr<MSRESnapshot>>> MSREDatabase::fetchAllLaunchedSnapshots(ns::Error* error) {
  return allDataTypesFromTableWithName(kMSRELaunchedSnapshotTable, kTableLimit, error);
}

// Writes the launched part, then the activated part, and removes the pending row last, so a failed
// write returns before the pending snapshot is deleted. A part with no experiments is not written,
// which leaves that table's existing row for the SDK in place.
bool MSREDatabase::activateSnapshot(const std::shared_ptr<MSRESnapshot>& snapshot, double timestamp,
                                    ns::Error* error) {
  if (!snapshot) {
    ns::setError(error, msr_errorWithCode(1, "Received nil pending snapshot"));
    return false;
  }
  std::shared_ptr<MSREExperiment> launched;
  std::vector<std::shared_ptr<MSREExperiment>> activated;
  for (const auto& experiment : snapshot->experiments()) {
    // Experiment ID 0 marks the launched experiment. A snapshot with IDs 0, 7 and 9 becomes a
    // launched snapshot with 0 and an activated one with 7 and 9. If several have ID 0, the last
    // one is kept.
    if (experiment->experimentID() == 0) {
      launched = experiment;
    } else {
      activated.push_back(experiment);
    }
  }
  if (launched) {
    auto launchedSnapshot = MSRESnapshot::initWithSDKName(snapshot->SDKName(), {launched});
    if (!upsertSnapshot(launchedSnapshot, kMSRELaunchedSnapshotTable, timestamp, std::nullopt, error)) return false;
  }
  if (!activated.empty()) {
    auto activatedSnapshot = MSRESnapshot::initWithSDKName(snapshot->SDKName(), activated);
    if (!upsertSnapshot(activatedSnapshot, kMSREActivatedSnapshotTable, timestamp, std::nullopt, error)) return false;
  }
  // A snapshot fetched after the one being activated stays pending.
  if (!sqliteStore_) return false;
  // With timestamp 100, a pending row from 100 is deleted and one from 150 stays. has_value asks
  // only whether the delete gave a result, not what that result was.
  return sqliteStore_
      ->deleteRecordsFromTableWithName(kMSREPendingSnapshotTable, "sdk_name = ? AND timestamp <= ?",
                                       ns::Array{snapshot->SDKName(), timestamp}, error)
      .has_value();
}

bool MSREDatabase::deleteStaleActivatedSnapshots(ns::Error* error) {
  if (!sqliteStore_) return false;
  // If now is 1000000, the limit is 740800 and rows from that moment or earlier go. Only the
  // activated table is aged; launched and pending snapshots are not touched.
  double limit = ns::Clock::now().timeIntervalSince1970() - kStaleSeconds;
  return sqliteStore_->deleteRecordsFromTableWithName(kMSREActivatedSnapshotTable, "timestamp <= ?", ns::Array{limit},
                                                      error)
      .has_value();
}

bool MSREDatabase::upsertPendingExperimentSnapshots(const std::vector<std::shared_ptr<MSRESnapshot>>& snapshots,
                                                    ns::Error* error) {
  // The entries must not be null. The loop stops at the first failure and leaves the earlier
  // snapshots written, unless the caller wrapped the call in a transaction.
  for (const auto& snapshot : snapshots) {
    if (!upsertSnapshot(snapshot, kMSREPendingSnapshotTable, snapshot->timestamp(), snapshot->manuallyActivated(),
                        error)) {
      return false;
    }
  }
  return true;
}

bool MSREDatabase::activatePendingSnapshotsAutomatically(ns::Error* error) {
  if (!sqliteStore_) return false;
  // Rows whose manually_activated is NULL are not selected, since in SQL the comparison and its
  // negation are then NULL too. The table name is spelled out in the query, so it has to stay the
  // same as kMSREPendingSnapshotTable.
  auto rows = sqliteStore_->recordsForQuery(
      "SELECT rowid,* FROM pending_snapshot_table WHERE NOT manually_activated = ? ORDER BY rowid", ns::Array{true},
      error);
  if (!rows) return false;
  std::vector<int64_t> unreadable;
  for (const auto& row : *rows) {
    auto snapshot = snapshotOfRow(row);
    if (!snapshot) {
      // Unreadable rows are collected and removed after the loop, so they do not hold up the
      // snapshots that can be activated.
      unreadable.push_back(rowIDOf(row));
      continue;
    }
    const ns::Value* timestamp = row.find("timestamp");
    if (!activateSnapshot(snapshot, timestamp ? timestamp->doubleValue() : 0, error)) return false;
    const ns::Value* name = row.find("sdk_name");
    // activateSnapshot deletes by the name inside the snapshot, while this deletes by the row's
    // own sdk_name column. The row therefore goes even if the two names differ, and would not be
    // activated again.
    if (!sqliteStore_->deleteRecordFromTableWithName(kMSREPendingSnapshotTable, "sdk_name",
                                                     name ? std::optional<ns::Value>(*name) : std::nullopt, error)) {
      return false;
    }
  }
  // Here a failed cleanup makes the whole call fail, whereas allDataTypesFromTableWithName returns
  // its snapshots regardless.
  return deleteUnreadableRows(kMSREPendingSnapshotTable, unreadable, error);
}

bool MSREDatabase::deleteActivatedExperimentsOfSDKName(const std::string& SDKName, ns::Error* error) {
  if (SDKName.empty()) {
    ns::setError(error, msr_errorWithCode(1, "Received empty SDK Name"));
    return false;
  }
  return deleteExperimentsOfSDKName(SDKName, kMSREActivatedSnapshotTable, error);
}

bool MSREDatabase::deletePendingExperimentsOfSDKName(const std::string& SDKName, ns::Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kMSREPendingSnapshotTable, error);
}

bool MSREDatabase::deleteLaunchedExperimentSDKName(const std::string& SDKName, ns::Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kMSRELaunchedSnapshotTable, error);
}

bool MSREDatabase::upsertSnapshot(const std::shared_ptr<MSRESnapshot>& snapshot, const std::string& tableName,
                                  double timestamp, std::optional<bool> manuallyActivated, ns::Error* error) {
  // A missing store or snapshot returns false without setting the error; only a snapshot that
  // cannot be encoded sets one here.
  if (!sqliteStore_ || !snapshot) return false;
  auto encoded = snapshot->proto()->protoBuffer();
  if (!encoded) {
    ns::setError(error, msr_errorWithCode(2, "Received an invalid snapshot"));
    return false;
  }
  ns::Dictionary record{{"sdk_name", snapshot->SDKName()}, {"timestamp", timestamp}, {"snapshotProto", *encoded}};
  // The column is left out of the record when no flag was given. Otherwise it is written as 1 or
  // 0, which is what the query for automatic activation compares with.
  if (manuallyActivated) record.set("manually_activated", *manuallyActivated ? 1 : 0);
  return sqliteStore_->upsertRecord(record, tableName, error);
}

std::optional<std::vector<std::shared_ptr<MSRESnapshot>>> MSREDatabase::allDataTypesFromTableWithName(
    const std::string& tableName, long tableLimit, ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  // rowid has to be named because SQLite leaves it out of * for a table with a text primary key,
  // and deleteUnreadableRows needs it.
  auto rows = sqliteStore_->recordsForQuery(
      "SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit), ns::Array{}, error);
  // No value means the query failed. A table without readable rows gives an empty list instead.
  if (!rows) return std::nullopt;
  std::vector<std::shared_ptr<MSRESnapshot>> snapshots;
  std::vector<int64_t> unreadable;
  for (const auto& row : *rows) {
    auto snapshot = snapshotOfRow(row);
    if (!snapshot) {
      unreadable.push_back(rowIDOf(row));
      continue;
    }
    // The time and the manual flag have columns of their own, so they are set on the decoded
    // snapshot from there. A NULL flag is not a number and leaves the snapshot's own setting
    // unchanged.
    if (const ns::Value* timestamp = row.find("timestamp")) snapshot->setTimestamp(timestamp->doubleValue());
    const ns::Value* manual = row.find("manually_activated");
    if (manual && manual->isNumber()) snapshot->setManuallyActivated(manual->boolValue());
    snapshots.push_back(snapshot);
  }
  // The readable rows are the answer even when the bad ones cannot go yet:
  // the next start skips them again.
  ns::Error deleteError;
  deleteUnreadableRows(tableName, unreadable, &deleteError);
  return snapshots;
}

// The caller must have checked the store, as both callers do before their queries. An empty list
// returns before the log line, so a normal read logs nothing.
bool MSREDatabase::deleteUnreadableRows(const std::string& tableName, const std::vector<int64_t>& rowIDs,
                                        ns::Error* error) {
  if (rowIDs.empty()) return true;
  monitor()->logWithLevel(2, 810008, "Snapshots that cannot be read are skipped and deleted. Table, count", tableName,
                          static_cast<int64_t>(rowIDs.size()));
  for (int64_t rowID : rowIDs) {
    // Deleting by rowid works even when the row's other columns are unusable. The first failure
    // ends the loop and leaves the remaining rows for a later read.
    if (!sqliteStore_->deleteRecordsFromTableWithName(tableName, "rowid = ?", ns::Array{rowID}, error)) return false;
  }
  return true;
}

bool MSREDatabase::deleteExperimentsOfSDKName(const std::string& SDKName, const std::string& tableName,
                                              ns::Error* error) {
  if (!sqliteStore_) return false;
  return sqliteStore_->deleteRecordFromTableWithName(tableName, "sdk_name", ns::Value(SDKName), error);
}

// Runs during static initialisation and registers the store as this class's object member.
const bool MSREDatabase::runtimeClass_ = rt::registerClassMembers<MSREDatabase>(
    {rt::objectMember("sqliteStore_", &MSREDatabase::sqliteStore_)});
