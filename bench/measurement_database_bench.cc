// The measurement database against the least code that issues the same SQL:
// bare prepared statements (kept for the run) on a file of the same schema,
// with SQLite's default journal and synchronous settings like the store, the
// same transactions, and the same encoding, decoding and inflation.
//
//   write 1 x 1,000   1,000 events of about 200 bytes, each stored as the core
//                     does (aggregates, metadata, the stored-events limit, the
//                     raw row) in a transaction of its own
//   write 10 x 1,000  10,000 such events in transactions of 1,000
//   read              the 1,000 raw events of one fingerprint, decoded
//   batch             an upload batch of 100 queued bundles, inflated and decoded
//
// And at scale, on copies of one file holding 1,000 or 100,000 raw events
// (the stored-events limit), 200 events each written as the core writes
// one and followed by the scheduling reads the core makes after it:
//   event 1k, event 100k   ours; CPU per event at 100k against at 1k
//   event 100k bare        the same statements and transactions, bare
//   launch 0, launch 100k  opening the file, the scheduling reads and the
//                          first event of a launch; resident memory after
//
// Prints each pair's times and ratio (ours / bare).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Storage/MSRFileLocations.h"
#include "Libraries/Measurement/Storage/testing/MSRDatabaseCoreSteps.h"
#include "Libraries/TelemetryFoundation/ZULGzip.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Foundation/Device.h"
#include "bench/BenchDevice.h"
#include "bench/BenchRuns.h"
#include "bench/RatioReporter.h"

namespace {

// Also the number of raw events in the read fixture. Bare::readEvents binds a limit of 1000, so a
// larger value here would make the count check in ReadBare fail.
constexpr int kEvents = 1000;
constexpr int kBulkEvents = 10000;
// Must divide kBulkEvents evenly, since the write loops step through whole transactions: 10,000 by
// 1,000 gives ten.
constexpr int kBulkTransaction = 1000;
constexpr int kBundles = 100;

std::string scratchDirectory() { return bench::scratchDirectory("msrdbbench"); }

// A fresh device, so each file starts empty.
void bootFreshDevice() { bench::bootFreshDevice("msrdbbench"); }

// The same three values on each call, so events stored by separate calls (the scale files, then
// the events added to their copies) share one metadata row and one fingerprint.
std::shared_ptr<MSRPBMeasurementBundle> metadata() {
  auto bundle = MSRPBMeasurementBundle::initWithMessageInfo(nullptr);
  MSRPBMessageSetString(bundle.get(), 8, "ios");
  MSRPBMessageSetString(bundle.get(), 9, "17.2");
  MSRPBMessageSetString(bundle.get(), 22, "3F2504E04F8941D39A0C0305E82C3301");
  return bundle;
}

// About 200 bytes encoded.
std::shared_ptr<MSREvent> event(int64_t n) {
  // Stamped now: older ones would be stale data, deleted before each bundle.
  static const double now = ns::Date::now().timeIntervalSince1970();
  // Timestamps are 1 ms apart from a base taken once per process, so a higher n is always a later
  // event, whichever benchmark makes it.
  return MSREvent::initWithOrigin("app", true, "screen_view", now + n * 0.001, 0,
                                  {{"n", MSRValue::initWithInt64(n)},
                                   {"screen", MSRValue::initWithString(std::string(120, 's'))},
                                   {"value", MSRValue::initWithDouble(2.5)}});
}

// The file belongs to the device that is current at the call, so the device has to be booted
// first. A failure is printed here and gives a null pointer.
std::shared_ptr<MSRDatabase> openDatabase() {
  ns::Error error;
  auto database = MSRDatabase::initWithDatabaseName("zorori-app-measurement.sql", nullptr, &error);
  if (!database) std::fprintf(stderr, "no database: %s\n", error.description().c_str());
  return database;
}

// ---- The bare side: the same statements, prepared once.

class Bare {
 public:
  // A file with the database's schema, made by the database and then used
  // through a bare connection.
  Bare() = default;
  // Statements go before the connection: sqlite3_close refuses to close while any prepared
  // statement is left.
  ~Bare() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  // Called from the member initializers below. Each statement is also kept in statements_, which
  // is how the destructor finds it; the members hold plain copies of the pointer and own nothing.
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    statements_.push_back(statement);
    return statement;
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  // The statements of storing one event, as the database issues them.
  void storeEvent(const MSREvent& e, const MSRPBMeasurementBundle& metadataOfEvent) {
    // The aggregates: read, the two counts of the row limit, written.
    sqlite3_bind_text(selectAggregates_, 1, e.name().c_str(), -1, SQLITE_STATIC);
    // These stay zero when the name has no row yet, so the first event of a file writes a bundle
    // count of 1 and a session count of 1.
    int32_t lifetime = 0, bundleCount = 0, session = 0;
    if (sqlite3_step(selectAggregates_) == SQLITE_ROW) {
      // The query selects rowid before *, so column 0 is the rowid and the table's own columns
      // start at 1. The same shift holds for each "SELECT rowid, *" statement here.
      lifetime = sqlite3_column_int(selectAggregates_, 2);
      bundleCount = sqlite3_column_int(selectAggregates_, 3);
      session = sqlite3_column_int(selectAggregates_, 10);
    }
    // A stepped statement can't be bound again until it is reset, and a SELECT left open on a row
    // would also hold its read lock on the file past the end of the transaction.
    sqlite3_reset(selectAggregates_);
    // The two counts are run for their cost alone; nothing here looks at the results.
    sqlite3_bind_text(countAggregatesByName_, 1, e.name().c_str(), -1, SQLITE_STATIC);
    sqlite3_step(countAggregatesByName_);
    sqlite3_reset(countAggregatesByName_);
    sqlite3_step(countAggregates_);
    sqlite3_reset(countAggregates_);
    sqlite3_bind_text(upsertAggregates_, 1, e.name().c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(upsertAggregates_, 2, lifetime);
    sqlite3_bind_int(upsertAggregates_, 3, bundleCount + 1);
    sqlite3_bind_double(upsertAggregates_, 4, e.timestamp());
    sqlite3_bind_double(upsertAggregates_, 5, 0);
    sqlite3_bind_int(upsertAggregates_, 6, 1);
    sqlite3_bind_int(upsertAggregates_, 7, 0);
    sqlite3_bind_int(upsertAggregates_, 8, 0);
    sqlite3_bind_int(upsertAggregates_, 9, session + 1);
    sqlite3_step(upsertAggregates_);
    sqlite3_reset(upsertAggregates_);

    // The metadata, stored when its fingerprint is new.
    ns::Data encodedMetadata = *metadataOfEvent.protoBuffer();
    // Encoding and hashing are repeated for each event although the metadata is the same, because
    // that work is part of what is being compared.
    int64_t fingerprint = msr_64LSBMD5(encodedMetadata);
    sqlite3_bind_int64(selectMetadata_, 1, fingerprint);
    // A row alone is not enough: its blob must also decode, so a damaged row counts as unknown and
    // is written again. The && keeps the columns from being read when there is no row, and the
    // decoding must happen before the reset below, which invalidates the blob pointer.
    bool known = sqlite3_step(selectMetadata_) == SQLITE_ROW &&
                 MSRPBMeasurementBundle::initWithBuffer(ns::Data(
                     static_cast<const uint8_t*>(sqlite3_column_blob(selectMetadata_, 2)),
                     static_cast<const uint8_t*>(sqlite3_column_blob(selectMetadata_, 2)) +
                         sqlite3_column_bytes(selectMetadata_, 2))) != nullptr;
    sqlite3_reset(selectMetadata_);
    if (!known) {
      // With one metadata for the whole run, this branch is taken by the first event of a new file
      // and skipped by the later ones.
      sqlite3_bind_int64(countMetadataByFingerprint_, 1, fingerprint);
      sqlite3_step(countMetadataByFingerprint_);
      sqlite3_reset(countMetadataByFingerprint_);
      sqlite3_step(countMetadata_);
      sqlite3_reset(countMetadata_);
      sqlite3_bind_int64(upsertMetadata_, 1, fingerprint);
      sqlite3_bind_blob(upsertMetadata_, 2, encodedMetadata.data(), static_cast<int>(encodedMetadata.size()),
                        SQLITE_STATIC);
      sqlite3_step(upsertMetadata_);
      sqlite3_reset(upsertMetadata_);
    }

    // Room under the stored-events limit, then the raw row without its name.
    sqlite3_step(dataVersion_);
    sqlite3_reset(dataVersion_);
    // Has to precede the limit test: until the first count, rawEvents_ is -1 and the test would
    // pass over a full file.
    readRawEventFacts();
    // Makes room for the one row about to be inserted. With 100,000 rows held, 100,000 > 99,999,
    // so 100,000 - 99,999 = 1 oldest row is deleted and the insert brings the count back to
    // 100,000. With 1,000 rows nothing is deleted.
    if (rawEvents_ > 100000 - 1) {
      sqlite3_bind_int64(oldestLatest_, 1, rawEvents_ - (100000 - 1));
      sqlite3_step(oldestLatest_);
      sqlite3_reset(oldestLatest_);
      sqlite3_bind_int64(deleteOverLimit_, 1, rawEvents_ - (100000 - 1));
      sqlite3_step(deleteOverLimit_);
      sqlite3_reset(deleteOverLimit_);
      // sqlite3_changes reports on the latest INSERT, UPDATE or DELETE of the connection, so it
      // has to be read before the insert below.
      rawEvents_ -= sqlite3_changes(db_);
    }
    auto message = e.protoEvent();
    MSRPBMessageClearField(message.get(), 1);
    ns::Data data = *message->protoBuffer();
    sqlite3_bind_text(insertRawEvent_, 1, e.name().c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(insertRawEvent_, 2, e.timestamp());
    sqlite3_bind_int64(insertRawEvent_, 3, fingerprint);
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so `data` has to live until
    // the step. The binding survives the reset and then points at freed memory, so each insert
    // must bind its blob anew before stepping.
    sqlite3_bind_blob(insertRawEvent_, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_bind_int(insertRawEvent_, 5, 0);
    sqlite3_step(insertRawEvent_);
    sqlite3_reset(insertRawEvent_);
    // Keeps the count true without asking the database again. That holds as long as the raw events
    // are written through this object alone.
    ++rawEvents_;
    latestRawEvent_ = std::max(latestRawEvent_, e.timestamp());
  }

  // The count and newest time of the raw events, read in one pass once,
  // then kept.
  void readRawEventFacts() {
    // A negative count means not read yet. The pass over the whole table is thus paid once per
    // Bare: in a run of 200 events on 100,000 rows, by the first event only.
    if (rawEvents_ >= 0) return;
    sqlite3_step(rawEventFacts_);
    // An aggregate query without GROUP BY returns exactly one row, even for an empty table, so the
    // step needs no check for a row. MAX is then NULL and reads as 0.
    rawEvents_ = sqlite3_column_int64(rawEventFacts_, 0);
    latestRawEvent_ = sqlite3_column_double(rawEventFacts_, 1);
    sqlite3_reset(rawEventFacts_);
  }

  // The events of one fingerprint, decoded into events.
  size_t readEvents(int64_t fingerprint) {
    // The events are collected in a vector rather than just counted, so that this side also pays
    // for building and holding the result, as the database does when it returns one.
    sqlite3_bind_int64(selectRawEvents_, 1, fingerprint);
    sqlite3_bind_int64(selectRawEvents_, 2, 1000);
    std::vector<std::shared_ptr<MSRRawEventData>> events;
    while (sqlite3_step(selectRawEvents_) == SQLITE_ROW) {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(selectRawEvents_, 4));
      // The blob pointer is good only until the next step or reset, so the message is decoded
      // within the same turn of the loop.
      auto message = MSRPBEvent::initWithBuffer(ns::Data(blob, blob + sqlite3_column_bytes(selectRawEvents_, 4)));
      // storeEvent cleared field 1 before encoding, as the name has its own column; it is put back
      // here so that the event is whole before it is built.
      MSRPBMessageSetString(message.get(), 1, reinterpret_cast<const char*>(sqlite3_column_text(selectRawEvents_, 1)));
      auto e = MSREvent::initWithEventProto(*message);
      events.push_back(MSRRawEventData::initWithRawEvent(e, sqlite3_column_int64(selectRawEvents_, 0), fingerprint));
    }
    sqlite3_reset(selectRawEvents_);
    return events.size();
  }

  // An upload batch: inflated, decoded, the retry count set.
  size_t readBatch(int64_t count) {
    sqlite3_bind_int64(selectBatch_, 1, count);
    std::vector<MSRQueuedBundle> batch;
    while (sqlite3_step(selectBatch_) == SQLITE_ROW) {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(selectBatch_, 1));
      auto encoded = ZULGzip::zul_dataByInflatingGzippedData(
          std::span<const uint8_t>(blob, static_cast<size_t>(sqlite3_column_bytes(selectBatch_, 1))), nullptr);
      auto bundle = MSRPBMeasurementBundle::initWithBuffer(*encoded);
      // A bundle that was never retried keeps field 35 unset instead of carrying a zero.
      if (int retries = sqlite3_column_int(selectBatch_, 2); retries >= 1) MSRPBMessageSetInt32(bundle.get(), 35, retries);
      batch.emplace_back(std::move(bundle), sqlite3_column_int64(selectBatch_, 0));
    }
    sqlite3_reset(selectBatch_);
    return batch.size();
  }

 private:
  // Before the statements below are prepared on it.
  static sqlite3* openBare() {
    // Opening the database creates the file with its schema, and the reset closes it again. Both
    // are needed first: the flags below lack SQLITE_OPEN_CREATE, so a missing file would not be
    // made, and the statements can't be prepared without their tables.
    openDatabase().reset();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(MSRApplicationSupportFilePath("zorori-app-measurement.sql").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "no bare connection\n");
    }
    return db;
  }

  // Members are initialized in the order they are declared. The connection and the vector must
  // stay above the statements, because each prepare call below uses both.
  sqlite3* db_ = openBare();
  std::vector<sqlite3_stmt*> statements_;

 public:
  sqlite3_stmt* selectAggregates_ = prepare("SELECT rowid, * FROM events WHERE name = ?");
  sqlite3_stmt* countAggregatesByName_ = prepare("SELECT count(1) FROM events WHERE name=?");
  sqlite3_stmt* countAggregates_ = prepare("SELECT count(1) FROM events");
  sqlite3_stmt* upsertAggregates_ = prepare(
      "INSERT OR REPLACE INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp, "
      "last_bundled_timestamp, last_sampling_rate, last_exempt_from_sampling, last_bundled_day, "
      "current_session_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
  sqlite3_stmt* selectMetadata_ = prepare("SELECT rowid, * FROM raw_events_metadata WHERE metadata_fingerprint = ?");
  sqlite3_stmt* countMetadataByFingerprint_ =
      prepare("SELECT count(1) FROM raw_events_metadata WHERE metadata_fingerprint=?");
  sqlite3_stmt* countMetadata_ = prepare("SELECT count(1) FROM raw_events_metadata");
  sqlite3_stmt* upsertMetadata_ =
      prepare("INSERT OR REPLACE INTO raw_events_metadata (metadata_fingerprint, metadata) VALUES (?, ?);");
  // Changes its value only when another connection has modified the file. It is the cheap test
  // that lets a kept count or newest time be trusted without reading the table again.
  sqlite3_stmt* dataVersion_ = prepare("PRAGMA data_version");
  sqlite3_stmt* rawEventFacts_ = prepare("SELECT count(*) AS count, MAX(timestamp) AS latest FROM raw_events");
  sqlite3_stmt* oldestLatest_ =
      prepare("SELECT MAX(timestamp) FROM (SELECT timestamp FROM raw_events ORDER BY rowid ASC LIMIT ?)");
  sqlite3_stmt* deleteOverLimit_ =
      prepare("DELETE FROM raw_events WHERE rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)");
  sqlite3_stmt* isQueueEmpty_ = prepare("SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)");
  sqlite3_stmt* latestBundle_ = prepare("SELECT MAX(bundle_end_timestamp) FROM queue");
  sqlite3_stmt* realtimeBundles_ = prepare("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)");
  sqlite3_stmt* realtimeRawEvents_ =
      prepare("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)");
  int64_t rawEvents_ = -1;  // counted once, then kept
  double latestRawEvent_ = 0;

  // The reads the scheduling makes after each event; the newest raw event
  // time is the one kept, good while data_version stays.
  void scheduleReads() {
    // Does nothing after a storeEvent, which has already read the facts; it matters only when the
    // reads come first.
    readRawEventFacts();
    // Five statements for the five queries of scheduleReadsOurs, with data_version standing in for
    // the newest raw event time. The results are dropped; only the cost counts.
    for (sqlite3_stmt* statement : {isQueueEmpty_, dataVersion_, latestBundle_, realtimeBundles_, realtimeRawEvents_}) {
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
  }
  sqlite3_stmt* insertRawEvent_ = prepare(
      "INSERT OR REPLACE INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
      "VALUES (?, ?, ?, ?, ?);");
  sqlite3_stmt* selectRawEvents_ =
      prepare("SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?");
  sqlite3_stmt* selectBatch_ = prepare("SELECT rowid, data, retry_count FROM queue ORDER BY rowid ASC LIMIT ?");
};

// ---- Writes

void writeOurs(benchmark::State& state, int events, int perTransaction) {
  auto m = metadata();
  for (auto _ : state) {
    // Booting, creating the schema and building the events stay outside the measured time, so what
    // is left is the storing itself.
    state.PauseTiming();
    bootFreshDevice();
    auto database = openDatabase();
    std::vector<std::shared_ptr<MSREvent>> all;
    for (int n = 0; n < events; ++n) all.push_back(event(n));
    state.ResumeTiming();
    for (int first = 0; first < events; first += perTransaction) {
      bool stored = database->performTransaction([&] {
        // The bound is not checked against `events`, so `events` must be a multiple of
        // perTransaction. For 10,000 by 1,000 the last transaction starts at 9,000 and ends with
        // event 9,999.
        for (int n = first; n < first + perTransaction; ++n) {
          ns::Error error;
          if (!msr_testing::writeEventAsTheCore(*database, all[n], m, false, &error)) return false;
        }
        return true;
      });
      if (!stored) state.SkipWithError("an event was not stored");
    }
  }
}

void writeBare(benchmark::State& state, int events, int perTransaction) {
  auto m = metadata();
  for (auto _ : state) {
    state.PauseTiming();
    bootFreshDevice();
    // Constructed after the boot, since its initializers open the file of the current device, and
    // within the pause, so that preparing the statements is not timed.
    Bare bare;
    std::vector<std::shared_ptr<MSREvent>> all;
    for (int n = 0; n < events; ++n) all.push_back(event(n));
    state.ResumeTiming();
    for (int first = 0; first < events; first += perTransaction) {
      // Takes the write lock at once rather than at the first write. Each END is a commit that
      // waits for the disk, which is why one event per transaction costs so much more than 1,000.
      bare.exec("BEGIN EXCLUSIVE TRANSACTION");
      for (int n = first; n < first + perTransaction; ++n) bare.storeEvent(*all[n], *m);
      bare.exec("END TRANSACTION");
    }
  }
}

void WriteEachOurs(benchmark::State& state) { writeOurs(state, kEvents, 1); }
void WriteEachBare(benchmark::State& state) { writeBare(state, kEvents, 1); }
void WriteBulkOurs(benchmark::State& state) { writeOurs(state, kBulkEvents, kBulkTransaction); }
void WriteBulkBare(benchmark::State& state) { writeBare(state, kBulkEvents, kBulkTransaction); }

// ---- Reads: one device with the events and bundles, read by both sides.

struct ReadFixture {
  ReadFixture() {
    bootFreshDevice();
    auto database = openDatabase();
    auto m = metadata();
    // Taken from the same metadata the events are stored with, so a query for it matches all
    // kEvents rows.
    fingerprint = msr_testing::metadataFingerprint(*m);
    ns::Error error;
    database->performTransaction([&] {
      for (int n = 0; n < kEvents; ++n) msr_testing::writeEventAsTheCore(*database, event(n), m, false, &error);
      // Bundles of ten events each, as bundling makes them.
      for (int b = 0; b < kBundles; ++b) {
        // A bundle starts as the plain metadata and gets its events added. Bundle b holds events b
        // * 10 to b * 10 + 9, so the last, 99, holds 990 to 999.
        auto bundle = metadata();
        MSRPBArray events;
        for (int n = 0; n < 10; ++n) {
          events.push_back(std::shared_ptr<NANOMessageBase>(event(b * 10 + n)->protoEvent()));
        }
        MSRPBMessageSetArray(bundle.get(), msr_testing::kBundleEvents, events);
        MSRPBMessageSetString(bundle.get(), msr_testing::kBundleAppID, "1:123:ios:abc");
        // The bundle's end is in milliseconds, while the clock gives seconds.
        MSRPBMessageSetInt64(bundle.get(), msr_testing::kBundleEnd,
                             static_cast<int64_t>(ns::Date::now().timeIntervalSince1970() * 1000));
        database->insertBundle(bundle, false, &error);
      }
      return true;
    });
    ours = database;
  }
  int64_t fingerprint = 0;
  std::shared_ptr<MSRDatabase> ours;
};

ReadFixture& readFixture() {
  // Built on first use and never deleted, so the database is not closed by a static destructor at
  // exit. The benchmarks ask for it ahead of their loops, which keeps the filling out of their
  // times.
  static ReadFixture* fixture = new ReadFixture();
  return *fixture;
}

void ReadOurs(benchmark::State& state) {
  auto& fixture = readFixture();
  for (auto _ : state) {
    ns::Error error;
    auto events = fixture.ours->rawEventsWithMetadataFingerprint(fixture.fingerprint, &error);
    if (!events || events->size() != kEvents) state.SkipWithError("not every event was read");
  }
}

void ReadBare(benchmark::State& state) {
  auto& fixture = readFixture();
  // Must follow readFixture(): the fixture boots its own device, and Bare opens the file of
  // whichever device is current.
  Bare bare;
  for (auto _ : state) {
    if (bare.readEvents(fixture.fingerprint) != kEvents) state.SkipWithError("not every event was read");
  }
}

void BatchOurs(benchmark::State& state) {
  auto& fixture = readFixture();
  for (auto _ : state) {
    ns::Error error;
    auto batch = fixture.ours->queryBundlesWithCountLimit(kBundles, INT64_MAX, &error);
    if (!batch || batch->size() != kBundles) state.SkipWithError("not every bundle was read");
  }
}

void BatchBare(benchmark::State& state) {
  // Called for its effect alone: it makes the fixture's device and queue if no earlier benchmark
  // has, before Bare opens the file.
  readFixture();
  Bare bare;
  for (auto _ : state) {
    if (bare.readBatch(kBundles) != kBundles) state.SkipWithError("not every bundle was read");
  }
}

// ---- At scale

constexpr int kScaleEvents = 200;
// The same name that openDatabase and Bare::openBare spell out. If they differed, the copies would
// be put where neither side looks.
constexpr const char* kFileName = "zorori-app-measurement.sql";

// A file holding `stored` raw events as the core stores them, made once.
std::string fileWithStoredEvents(int stored) {
  // Filling 100,000 events is slow, so each size is built once per process and the benchmarks that
  // need it share the file. They only copy it, so it stays as first made.
  static std::map<int, std::string> made;
  if (auto found = made.find(stored); found != made.end()) return found->second;
  bootFreshDevice();
  {
    // The inner block closes the database before the file is copied below, so the copy is made
    // with no connection open on it.
    auto database = openDatabase();
    auto m = metadata();
    for (int first = 0; first < stored; first += kBulkTransaction) {
      database->performTransaction([&] {
        // Unlike the write benchmarks, this loop also stops at `stored`, so a size that is not a
        // multiple of 1,000 gets a shorter last transaction.
        for (int n = first; n < first + kBulkTransaction && n < stored; ++n) {
          ns::Error error;
          msr_testing::writeEventAsTheCore(*database, event(n), m, false, &error);
        }
        return true;
      });
    }
  }
  std::string file = scratchDirectory() + "/stored-" + std::to_string(stored) + ".sql";
  std::filesystem::copy_file(MSRApplicationSupportFilePath(kFileName), file);
  made[stored] = file;
  return file;
}

// A fresh device whose measurement file is a copy of `file`.
void bootDeviceWithFile(const std::string& file) {
  bootFreshDevice();
  // Worked out after the boot, because the path depends on the current device.
  std::string path = MSRApplicationSupportFilePath(kFileName);
  // copy_file does not create missing directories, and by default it fails if the target exists,
  // so the copy has to come before anything opens the database on this device.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(file, path);
}

void scheduleReadsOurs(MSRDatabase& database) {
  ns::Error error;
  database.isQueuedBundleTableEmpty(&error);
  database.queryLatestRawEventTime(&error);
  database.queryLatestBundleTime(&error);
  database.containsRealtimeBundlesWithError(&error);
  database.containsRealtimeRawEventsWithError(&error);
}

std::vector<std::shared_ptr<MSREvent>> laterEvents(int count) {
  std::vector<std::shared_ptr<MSREvent>> all;
  // Starts at 10,000 * 20 = 200,000, beyond the largest stored file. Those events end 99.999 s
  // after the base time and these begin 200 s after it, so each is newer than all that is in the
  // file.
  for (int n = 0; n < count; ++n) all.push_back(event(kBulkEvents * 20 + n));
  return all;
}

void scaleOurs(benchmark::State& state, int stored) {
  std::string file = fileWithStoredEvents(stored);
  auto m = metadata();
  for (auto _ : state) {
    state.PauseTiming();
    bootDeviceWithFile(file);
    auto database = openDatabase();
    auto all = laterEvents(kScaleEvents);
    state.ResumeTiming();
    // One transaction per event, then the reads, so each event meets the state the one before it
    // left, as in a running program.
    for (const auto& e : all) {
      ns::Error error;
      if (!database->performTransaction([&] { return msr_testing::writeEventAsTheCore(*database, e, m, false, &error); })) {
        state.SkipWithError("an event was not stored");
      }
      scheduleReadsOurs(*database);
    }
  }
  state.counters["events"] = benchmark::Counter(kScaleEvents, benchmark::Counter::kAvgIterations);
}

void Event1kOurs(benchmark::State& state) { scaleOurs(state, 1000); }
void Event100kOurs(benchmark::State& state) { scaleOurs(state, 100000); }

void Event100kBare(benchmark::State& state) {
  // This file is exactly at the stored-events limit, so each of the 200 events also deletes the
  // oldest row; on the file of 1,000 that step never runs.
  std::string file = fileWithStoredEvents(100000);
  auto m = metadata();
  for (auto _ : state) {
    state.PauseTiming();
    bootDeviceWithFile(file);
    auto bare = std::make_unique<Bare>();
    auto all = laterEvents(kScaleEvents);
    state.ResumeTiming();
    for (const auto& e : all) {
      bare->exec("BEGIN EXCLUSIVE TRANSACTION");
      bare->storeEvent(*e, *m);
      bare->exec("END TRANSACTION");
      bare->scheduleReads();
    }
    // Finalizing the statements and closing the connection are left out of the time. The timer is
    // started again before the iteration ends because the library expects it running there.
    state.PauseTiming();
    bare.reset();
    state.ResumeTiming();
  }
}

// The resident set in MiB, from /proc.
double residentMiB() {
  // The first two fields of statm are the total and the resident size, both in pages; the first is
  // read only to reach the second. With pages of 4,096 bytes, 25,600 resident pages give 100 MiB.
  // If the file can't be read, the result is 0.
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

void launch(benchmark::State& state, int stored) {
  // For 0 there is no file to copy: the loop then boots an empty device, and the timed
  // openDatabase also has to create the schema.
  std::string file = stored > 0 ? fileWithStoredEvents(stored) : std::string();
  auto m = metadata();
  double resident = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (file.empty()) {
      bootFreshDevice();
    } else {
      bootDeviceWithFile(file);
    }
    auto first = laterEvents(1).front();
    state.ResumeTiming();
    auto database = openDatabase();
    scheduleReadsOurs(*database);
    ns::Error error;
    database->performTransaction([&] { return msr_testing::writeEventAsTheCore(*database, first, m, false, &error); });
    scheduleReadsOurs(*database);
    state.PauseTiming();
    // Read while the database is still open, so that what it holds in memory is included. The
    // figure is for the whole process, and the counter reports the last iteration's.
    resident = residentMiB();
    database.reset();
    state.ResumeTiming();
  }
  state.counters["resident MiB"] = resident;
}

void Launch0(benchmark::State& state) { launch(state, 0); }
void Launch100k(benchmark::State& state) { launch(state, 100000); }

// These are measured in CPU time, the library's default, which is what main compares for them. The
// iteration count is fixed because each one boots a device and copies a file outside the timed
// part.
BENCHMARK(Event1kOurs)->Unit(benchmark::kMillisecond)->Iterations(bench::runs(5));
BENCHMARK(Event100kOurs)->Unit(benchmark::kMillisecond)->Iterations(bench::runs(5));
BENCHMARK(Event100kBare)->Unit(benchmark::kMillisecond)->Iterations(bench::runs(5));
BENCHMARK(Launch0)->Unit(benchmark::kMillisecond)->Iterations(bench::runs(20));
BENCHMARK(Launch100k)->Unit(benchmark::kMillisecond)->Iterations(bench::runs(20));

BENCHMARK(WriteEachOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
BENCHMARK(WriteEachBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
BENCHMARK(WriteBulkOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
BENCHMARK(WriteBulkBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(5));
// Reading changes nothing, so the library may pick the iteration count. The reads are registered
// after the benchmarks that boot devices: Bare opens the current device's file, which must still
// be the fixture's when ReadBare and BatchBare run.
BENCHMARK(ReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BatchOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BatchBare)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passed to the run and then asked for the figures by name, so the names below must match the
  // registered functions.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::printRatio(reporter, "write 1", "WriteEachOurs", "WriteEachBare", "bare");
  bench::printRatio(reporter, "write 1k", "WriteBulkOurs", "WriteBulkBare", "bare");
  bench::printRatio(reporter, "read", "ReadOurs", "ReadBare", "bare");
  bench::printRatio(reporter, "batch", "BatchOurs", "BatchBare", "bare");
  // CPU: the writes wait for the disk, which is not theirs to pay.
  bench::printCpuRatio(reporter, "event 100k", "Event100kOurs", "Event1kOurs", "at 1k");
  bench::printCpuRatio(reporter, "event 100k", "Event100kOurs", "Event100kBare", "bare");
  bench::printCpuRatio(reporter, "launch 100k", "Launch100k", "Launch0", "empty");
  bench::printRatio(reporter, "launch 100k", "Launch100k", "Launch0", "empty");
  // Comes last because the stored-event files that the scale benchmarks copy from are kept under
  // the scratch directory.
  bench::removeScratchDirectory(scratchDirectory());
  return 0;
}
