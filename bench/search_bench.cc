// Search at scale: the notes list's search (the request its results
// controller makes: every note whose text contains the search text,
// ignoring case and accents, newest first, in batches of the list's size)
// over 100,000 notes of about 1 KB, to its first screen of results (the
// titles of the first rows), against SQLite running a LIKE query over the
// same text column of the same file in the same process. Prints the ratio
// search / LIKE, and search over the floor: SQLite reading the same rows in
// the same order with no text search (the text compared whole, which stops
// at its first byte), keeping none. Each note fills a page of its own, so
// every page of the table is read whatever the test is.
//
// Then one long note of 20 MB alone in a store, searched the same way for a
// word at its very end, to its row's title: in English (ASCII), and in
// French and Japanese, whose accents and kana fold through tables rather
// than ICU. Prints the second over the first, and over LIKE on the same
// store; and each text matched in memory, the store's reading left out.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Notes/NTData.h"
#include "Notes/NTDataModel.h"
#include "Platform/CoreData/FetchedResultsController.h"
#include "Platform/CoreData/PersistentContainer.h"
#include "Platform/CoreData/Predicate.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/Foundation/Device.h"
#include "bench/BenchRuns.h"
#include "bench/LongNotes.h"
#include "bench/NotesBenchSupport.h"

namespace {

constexpr int kNotes = 100000;
constexpr int kFirstScreenRows = 16;  // the rows a phone shows
constexpr int kEveryMatch = 10;  // one note in ten holds the searched word
const char* const kSearchText = "Lighthouse";

std::string scratchDirectory() { return bench::scratchDirectory("searchbench"); }

// About 1 KB of text; every tenth note names the lighthouse, in another case.
std::string noteText(int n) {
  std::string body = "Note " + std::to_string(n) + "\n";
  if (n % kEveryMatch == 0) body += "Walked to the LIGHTHOUSE café and back. ";
  while (body.size() < 1000) body += "The quick brown fox jumps over the lazy dog, then rests by the river. ";
  return body;
}

// The run's device, booted once for every store of the run.
void bootDevice() {
  static const bool booted = [] {
    ns::Device::boot(scratchDirectory() + "/device");
    return true;
  }();
  (void)booted;
}

struct Fixture {
  std::shared_ptr<cd::PersistentContainer> container;
  std::string store;

  Fixture() {
    bootDevice();
    store = ns::Device::current().documentsDirectory() + "/Notes.sqlite";
    bench::addNotes(store, 1, kNotes, [](int n) { return ns::AttributedString(noteText(n)); });
    container = bench::openNotesStore(store);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// As the results controller does for every change of the search text: a
// new fetch, here in a context of its own each time (nothing of an earlier
// search is at hand), and the rows of its first screen.
void Search(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto context = std::make_shared<cd::ManagedObjectContext>(cd::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(f.container->persistentStoreCoordinator());
    cd::FetchRequest request("Note");
    request.setFetchBatchSize(20);
    request.setSortDescriptors({cd::SortDescriptor("timeStamp", false)});
    request.setPredicate(cd::Predicate::contains("string", kSearchText,
                                                 cd::Predicate::CaseInsensitive | cd::Predicate::DiacriticInsensitive));
    cd::FetchedResultsController results(request, context);
    if (!results.performFetch(nullptr) || results.fetchedObjects().size() != kNotes / kEveryMatch) {
      state.SkipWithError("search failed");
      break;
    }
    size_t titled = 0;
    for (size_t row = 0; row < kFirstScreenRows; ++row) {
      auto note = std::dynamic_pointer_cast<NTNote>(results.objectAtIndexPath(ns::IndexPath{0, row}));
      if (note && note->title()) ++titled;
    }
    if (titled != kFirstScreenRows) state.SkipWithError("a result without its title");
  }
}

// The keys `sql` selects (its one parameter the search text), `expected`
// of them, each iteration.
void SqliteKeys(benchmark::State& state, const char* sql, size_t expected) {
  auto& f = fixture();
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, kSearchText, -1, SQLITE_STATIC);
    std::vector<int64_t> keys;
    while (sqlite3_step(stmt) == SQLITE_ROW) keys.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
    if (keys.size() != expected) state.SkipWithError("the query failed");
    benchmark::DoNotOptimize(keys);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void SqliteLike(benchmark::State& state) {
  SqliteKeys(state, "SELECT _pk FROM Note WHERE string LIKE '%' || ? || '%' ORDER BY timeStamp DESC",
             kNotes / kEveryMatch);
}

// Every row read and none kept: what any search of this table costs.
void ScanFloor(benchmark::State& state) {
  SqliteKeys(state, "SELECT _pk FROM Note WHERE string IS ? ORDER BY timeStamp DESC", 0);
}

// Its own store in the fixture's device, holding that one note.
struct LongNote {
  std::shared_ptr<cd::PersistentContainer> container;
  std::string store;
  std::string text;

  LongNote(const std::string& name, const std::vector<std::string>& paragraphs) {
    bootDevice();
    store = ns::Device::current().documentsDirectory() + "/" + name + ".sqlite";
    text = bench::longNoteText(paragraphs);
    bench::addNotes(store, 1, 1, [&](int) { return ns::AttributedString(text); });
    container = bench::openNotesStore(store);
  }
};

LongNote& englishNote() {
  static LongNote note("LongEnglish", bench::englishParagraphs());
  return note;
}

LongNote& frenchJapaneseNote() {
  static LongNote note("LongFrenchJapanese", bench::frenchJapaneseParagraphs());
  return note;
}

void SearchLongNote(benchmark::State& state, LongNote& note) {
  for (auto _ : state) {
    auto context = std::make_shared<cd::ManagedObjectContext>(cd::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(note.container->persistentStoreCoordinator());
    cd::FetchRequest request("Note");
    request.setFetchBatchSize(20);
    request.setSortDescriptors({cd::SortDescriptor("timeStamp", false)});
    request.setPredicate(cd::Predicate::contains("string", bench::kLongNoteWord,
                                                 cd::Predicate::CaseInsensitive | cd::Predicate::DiacriticInsensitive));
    cd::FetchedResultsController results(request, context);
    if (!results.performFetch(nullptr) || results.fetchedObjects().size() != 1) {
      state.SkipWithError("the long note was not found");
      break;
    }
    // Its row in the results shows its title.
    auto found = std::dynamic_pointer_cast<NTNote>(results.objectAtIndexPath(ns::IndexPath{0, 0}));
    if (!found || !found->title()) state.SkipWithError("the long note without its title");
  }
}

void LikeLongNote(benchmark::State& state, LongNote& note) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(note.store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT _pk FROM Note WHERE string LIKE '%' || ? || '%' ORDER BY timeStamp DESC", -1, &stmt,
                     nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, bench::kLongNoteWord, -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_reset(stmt);
    if (rows != 1) state.SkipWithError("the query failed");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The text alone, matched in memory: the folding and finding of the
// search above, without the store's reading of the note.
void MatchLongNote(benchmark::State& state, LongNote& note) {
  const std::string needle = cd::foldForMatching(bench::kLongNoteWord, true, true);
  for (auto _ : state) {
    if (!cd::containsForMatching(note.text, needle, true, true)) state.SkipWithError("the word was not found");
  }
}

void SearchLongEnglish(benchmark::State& state) { SearchLongNote(state, englishNote()); }
void SearchLongFrenchJapanese(benchmark::State& state) { SearchLongNote(state, frenchJapaneseNote()); }
void LikeLongFrenchJapanese(benchmark::State& state) { LikeLongNote(state, frenchJapaneseNote()); }
void MatchLongEnglish(benchmark::State& state) { MatchLongNote(state, englishNote()); }
void MatchLongFrenchJapanese(benchmark::State& state) { MatchLongNote(state, frenchJapaneseNote()); }

BENCHMARK(Search)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(SqliteLike)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(ScanFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(SearchLongEnglish)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(SearchLongFrenchJapanese)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(LikeLongFrenchJapanese)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(MatchLongEnglish)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));
BENCHMARK(MatchLongFrenchJapanese)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::runs(10));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::printRatio(reporter, "search", "Search", "SqliteLike", "LIKE");
  bench::printRatio(reporter, "search", "Search", "ScanFloor", "floor");
  bench::printRatio(reporter, "long", "SearchLongFrenchJapanese", "SearchLongEnglish", "English");
  bench::printRatio(reporter, "long", "SearchLongFrenchJapanese", "LikeLongFrenchJapanese", "LIKE");
  bench::printRatio(reporter, "match", "MatchLongFrenchJapanese", "MatchLongEnglish", "English");
  std::filesystem::remove_all(scratchDirectory());
  return 0;
}
