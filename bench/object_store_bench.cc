// The object store against the same work done with raw SQLite statements in
// one transaction: insert 10,000 objects in one save, fetch them sorted,
// renumber an order attribute, count. Prints the ratio store / raw per task.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/CoreData/ManagedObjectContext.h"
#include "Platform/CoreData/PersistentStoreCoordinator.h"
#include "Platform/CoreData/StoreOptions.h"
#include "bench/RatioReporter.h"

namespace {

// Times four tasks twice, once through the object store (Stack) and once with plain SQLite
// statements (Raw), over the same rows. Each benchmark opens its own database file in one shared
// scratch directory, and the fetch, renumber and count cases fill theirs before the timed loop
// starts. Setup and teardown that must happen inside a loop are bracketed by PauseTiming and
// ResumeTiming. main pairs the results by the names Store and Raw plus the task, prints the
// ratios, then deletes the directory.
constexpr int kObjects = 10000;

// Made on the first call and kept for the process, so later calls return the same path. mkdtemp
// replaces the X's in place, which is why it gets the string's own writable buffer.
std::string scratchDirectory() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "cdbench.XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  return dir;
}

// The counter is shared by all names and never goes back, so a benchmark function that the library
// runs several times, or a loop that asks once per iteration, gets a new file each time.
std::string freshPath(const char* name) {
  static int counter = 0;
  std::string path = scratchDirectory() + "/" + name + std::to_string(counter++) + ".sqlite";
  std::filesystem::remove(path);
  return path;
}

// Built once and shared by every Stack. The three attributes correspond to the columns of Raw's
// table and must change together with them.
std::shared_ptr<cd::ManagedObjectModel> model() {
  static auto m = [] {
    auto m = std::make_shared<cd::ManagedObjectModel>();
    auto& note = m->addEntity("Note");
    note.addAttribute("title", cd::AttributeType::String);
    note.addAttribute("displayOrder", cd::AttributeType::Integer32);
    note.addAttribute("timeStamp", cd::AttributeType::Date);
    return m;
  }();
  return m;
}

struct Stack {
  std::shared_ptr<cd::PersistentStoreCoordinator> coordinator;
  std::shared_ptr<cd::ManagedObjectContext> context;
  explicit Stack(const std::string& path) {
    coordinator = std::make_shared<cd::PersistentStoreCoordinator>(model());
    coordinator->addPersistentStore(cd::kSQLiteStoreType, path, {}, nullptr);
    newContext();
  }
  // Swaps in a context that has no objects registered yet. The coordinator stays, so the new
  // context reads the same store file.
  void newContext() {
    context = std::make_shared<cd::ManagedObjectContext>(cd::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
  }
};

// The order runs against insertion: i = 0 gets 10000 and i = 9999 gets 1, so an ascending sort
// cannot simply return rows as they were inserted. Nothing is saved here; the caller does that.
void insertAll(cd::ManagedObjectContext& context) {
  for (int i = 0; i < kObjects; ++i) {
    auto note = context.insertNewObject("Note");
    note->setValue("title", ns::Value("Note number " + std::to_string(i)));
    note->setValue("displayOrder", ns::Value(kObjects - i));
    note->setValue("timeStamp", ns::Value(ns::Date(1000.0 + i)));
  }
}

// Raw SQLite with the same table and the same connection settings as the
// store's, so that the ratio measures the store alone: 16 KiB pages, the
// log, its sync, its size limit and its checkpoint every 4 MB.
struct Raw {
  sqlite3* db = nullptr;
  explicit Raw(const std::string& path) {
    sqlite3_open(path.c_str(), &db);
    // The page size comes first because SQLite cannot change it once the database is in WAL mode.
    sqlite3_exec(db,
                 "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "PRAGMA journal_size_limit=4194304;"
                 "CREATE TABLE IF NOT EXISTS Note (_pk INTEGER PRIMARY KEY, title TEXT, displayOrder INTEGER,"
                 " timeStamp REAL)",
                 nullptr, nullptr, nullptr);
    // The threshold is counted in pages: 4194304 / 16384 = 256.
    sqlite3_wal_autocheckpoint(db, (4 << 20) / 16384);
  }
  // sqlite3_close refuses to close while a statement is open, so whoever calls prepare must
  // finalize the result before the Raw goes away.
  ~Raw() { sqlite3_close(db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return stmt;
  }
  // One explicit transaction around all rows, to match the single save of the store side; without
  // it each INSERT would commit on its own.
  void insertAll() {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = prepare("INSERT INTO Note (_pk, title, displayOrder, timeStamp) VALUES (?, ?, ?, ?)");
    for (int i = 0; i < kObjects; ++i) {
      std::string title = "Note number " + std::to_string(i);
      sqlite3_bind_int64(stmt, 1, i + 1);
      // SQLITE_TRANSIENT makes SQLite take its own copy, since title dies at the end of this pass
      // while the binding outlives it.
      sqlite3_bind_text(stmt, 2, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 3, kObjects - i);
      sqlite3_bind_double(stmt, 4, 1000.0 + i);
      sqlite3_step(stmt);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

// Owns its title, so a fetched row stays usable after the statement moves on.
struct RawNote {
  int64_t key;
  std::string title;
  int64_t order;
  double timeStamp;
};

void StoreInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that it can be destroyed while the timer is paused, not at the end of the
    // scope.
    auto stack = std::make_unique<Stack>(freshPath("store-insert"));
    state.ResumeTiming();
    insertAll(*stack->context);
    if (!stack->context->save(nullptr)) state.SkipWithError("save failed");
    state.PauseTiming();  // closing is not part of the work
    stack.reset();
    state.ResumeTiming();
  }
}

void RawInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<Raw>(freshPath("raw-insert"));
    state.ResumeTiming();
    raw->insertAll();
    state.PauseTiming();
    raw.reset();
    state.ResumeTiming();
  }
}

void StoreFetchSorted(benchmark::State& state) {
  Stack stack(freshPath("store-fetch"));
  insertAll(*stack.context);
  stack.context->save(nullptr);
  cd::FetchRequest request("Note");
  request.setSortDescriptors({cd::SortDescriptor("displayOrder", true)});
  for (auto _ : state) {
    auto result = stack.context->executeFetchRequest(request, nullptr);
    if (!result || result->size() != kObjects) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    // Released while paused, so freeing the objects is not counted as fetching.
    result.reset();
    stack.newContext();  // nothing registered in the next round: every object is made
    state.ResumeTiming();
  }
}

void RawFetchSorted(benchmark::State& state) {
  Raw raw(freshPath("raw-fetch"));
  raw.insertAll();
  // Prepared once outside the loop; the rounds time stepping and copying, not parsing the SQL.
  sqlite3_stmt* stmt = raw.prepare("SELECT _pk, title, displayOrder, timeStamp FROM Note ORDER BY displayOrder");
  for (auto _ : state) {
    std::vector<RawNote> notes;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text pointer is valid only until the next step, hence the copy into a string.
      notes.push_back(RawNote{sqlite3_column_int64(stmt, 0),
                              std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                                          static_cast<size_t>(sqlite3_column_bytes(stmt, 1))),
                              sqlite3_column_int64(stmt, 2), sqlite3_column_double(stmt, 3)});
    }
    // Rewinds the query so the next round starts again from the first row.
    sqlite3_reset(stmt);
    if (notes.size() != kObjects) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(notes);
    state.PauseTiming();
    notes = {};
    state.ResumeTiming();
  }
  sqlite3_finalize(stmt);
}

void StoreRenumber(benchmark::State& state) {
  Stack stack(freshPath("store-renumber"));
  insertAll(*stack.context);
  stack.context->save(nullptr);
  cd::FetchRequest request("Note");
  request.setSortDescriptors({cd::SortDescriptor("displayOrder", true)});
  // Fetched once before timing; each round then changes these same objects in the same context.
  auto notes = *stack.context->executeFetchRequest(request, nullptr);
  int round = 0;
  for (auto _ : state) {
    ++round;
    // Adding the round moves every value on by one from the round before: the first note gets 1,
    // then 2, then 3.
    for (size_t i = 0; i < notes.size(); ++i) notes[i]->setValue("displayOrder", ns::Value(static_cast<int64_t>(i) + round));
    if (!stack.context->save(nullptr)) state.SkipWithError("save failed");
  }
}

void RawRenumber(benchmark::State& state) {
  Raw raw(freshPath("raw-renumber"));
  raw.insertAll();
  std::vector<int64_t> keys;
  // The keys are read to the end and the query closed before any update, so no row moves under an
  // open sort.
  sqlite3_stmt* select = raw.prepare("SELECT _pk FROM Note ORDER BY displayOrder");
  while (sqlite3_step(select) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(select, 0));
  sqlite3_finalize(select);
  sqlite3_stmt* update = raw.prepare("UPDATE Note SET displayOrder = ? WHERE _pk = ?");
  int round = 0;
  for (auto _ : state) {
    ++round;
    // One transaction per round, as the store side does one save per round.
    sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
      sqlite3_bind_int64(update, 1, static_cast<int64_t>(i) + round);
      sqlite3_bind_int64(update, 2, keys[i]);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(update);
}

void StoreCount(benchmark::State& state) {
  Stack stack(freshPath("store-count"));
  insertAll(*stack.context);
  stack.context->save(nullptr);
  cd::FetchRequest request("Note");
  // The orders are 1 to 10000 and the bound is inclusive, so 5000 to 10000 match: 5001 objects,
  // the kObjects / 2 + 1 checked below.
  request.setPredicate(cd::Predicate::compare("displayOrder", cd::Predicate::Operator::GreaterThanOrEqualTo,
                                              ns::Value(kObjects / 2)));
  for (auto _ : state) {
    size_t n = stack.context->countForFetchRequest(request, nullptr);
    if (n != kObjects / 2 + 1) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(n);
  }
}

void RawCount(benchmark::State& state) {
  Raw raw(freshPath("raw-count"));
  raw.insertAll();
  sqlite3_stmt* stmt = raw.prepare("SELECT COUNT(*) FROM Note WHERE displayOrder >= ?");
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, kObjects / 2);
    // COUNT(*) without grouping yields exactly one row, so a single step is enough.
    sqlite3_step(stmt);
    int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    if (n != kObjects / 2 + 1) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(stmt);
}

// The function names are lookup keys for main: a Store case and a Raw case must end in the same
// task name, or that task's row is left out.
BENCHMARK(StoreInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreFetchSorted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawFetchSorted)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreRenumber)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawRenumber)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StoreCount)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RawCount)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The CPU ratio beside the wall one: on a machine busy with other work,
  // the wall times mostly tell how long each waited for a processor.
  std::printf("\n%-14s %12s %12s %8s %10s\n", "task", "store (ms)", "raw (ms)", "ratio", "CPU ratio");
  for (const char* task : {"Insert", "FetchSorted", "Renumber", "Count"}) {
    auto store = reporter.seconds.find(std::string("Store") + task);
    auto raw = reporter.seconds.find(std::string("Raw") + task);
    // A command-line filter can leave one side unrun; a ratio needs both.
    if (store == reporter.seconds.end() || raw == reporter.seconds.end()) continue;
    const double storeCpu = reporter.cpuSeconds[store->first], rawCpu = reporter.cpuSeconds[raw->first];
    // Times are kept in seconds and printed in milliseconds, for Count too, although it is
    // registered in microseconds. A raw CPU time of zero prints 0.00 instead of dividing by it.
    std::printf("%-14s %12.3f %12.3f %8.2f %10.2f\n", task, store->second * 1e3, raw->second * 1e3,
                store->second / raw->second, rawCpu > 0 ? storeCpu / rawCpu : 0.0);
  }
  std::filesystem::remove_all(scratchDirectory());
  return 0;
}
