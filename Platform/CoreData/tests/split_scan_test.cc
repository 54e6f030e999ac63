// A costly filter read in parts on connections of their own gives the keys
// one query on one connection gives, in its order; and a store reads in
// parts only what other connections can see as it does.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/CoreData/FetchRequest.h"
#include "Platform/CoreData/Predicate.h"
#include "Platform/CoreData/SortDescriptor.h"
#include "Platform/CoreData/SplitScan.h"
#include "Platform/CoreData/SqliteDatabase.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/CoreData/tests/ConnectionsOpened.h"
#include "Platform/CoreData/tests/TestModel.h"

namespace cd::testing {
namespace {

// A table with gaps between its keys, ties, NULLs, integers and reals in
// one column, text in a numeric one, integers past a double's precision,
// case and accents, some rows naming a café and some not.
void makeTable(const std::string& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE \"T\" (_pk INTEGER PRIMARY KEY, n INTEGER, d, s TEXT, t TEXT);"
                    "BEGIN;";
  const char* names[] = {"'apple'", "'Apple'", "'\xC3\x84pfel'", "'banana'", "NULL", "'Banana'", "'cherry'"};
  const char* texts[] = {"'Caf\xC3\xA9 au lait'", "'a CAFE'", "'tea'", "NULL", "'decaf coffee'", "'cafe'"};
  for (int i = 0; i < 700; ++i) {
    const int key = 3 + i * 3 + (i % 5);  // gaps of 1 to 7
    std::string n = i % 11 == 0 ? "NULL" : i % 29 == 0 ? "'x'" : std::to_string(i % 13);
    // Integers a double cannot tell apart.
    if (i == 102 || i == 204) n = i == 102 ? "9007199254740993" : "9007199254740992";
    std::string d = i % 7 == 0 ? "NULL" : i % 3 == 0 ? std::to_string(i % 17) : std::to_string(i % 17) + ".5";
    sql += "INSERT INTO \"T\" VALUES (" + std::to_string(key) + ", " + n + ", " + d + ", " + names[i % 7] + ", " +
           texts[i % 6] + ");";
  }
  sql += "COMMIT;";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The keys of one query on one connection.
std::vector<int64_t> keysOfOneQuery(const std::string& file, const StoreFilter& filter, const StoreOrder& order) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  prepareStoreConnection(db);
  std::string sql = "SELECT _pk FROM \"T\" WHERE " + filter.where + " ORDER BY " + orderByList(order);
  if (order.limit) sql += " LIMIT " + std::to_string(order.limit);
  sqlite3_stmt* prepared = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &prepared, nullptr), SQLITE_OK) << sql;
  std::vector<int64_t> keys;
  {
    SqliteStatement s(prepared, true);
    for (size_t i = 0; i < filter.bindings.size(); ++i) s.bind(static_cast<int>(i + 1), filter.bindings[i]);
    while (s.step() == SQLITE_ROW) keys.push_back(s.columnInt64(0));
  }
  sqlite3_close(db);
  return keys;
}

TEST(SplitScanTest, EveryWayOfPartingReadsWhatOneQueryReadsInItsOrder) {
  TemporaryDirectory dir;
  const std::string file = dir.file("scan.sqlite");
  makeTable(file);
  const std::string cafe = foldForMatching("cafe", true, true);
  const std::vector<StoreFilter> filters = {
      {std::string(kContainsFunction) + "(t, ?, 3)", {ns::Value(cafe)}},
      {std::string(kContainsFunction) + "(t, ?, 3) OR n = ?", {ns::Value(cafe), ns::Value(int64_t{4})}},
      {std::string(kContainsFunction) + "(t, ?, 0)", {ns::Value(std::string("cafe"))}},
  };
  const std::vector<std::vector<StoreOrderTerm>> orders = {
      {},
      {{"n", false, true}},
      {{"d", false, false}},
      {{"s", true, true}, {"n", false, false}},
      {{"s", false, false}, {"d", false, true}},
      {{"d", false, true}, {"s", true, false}},
  };
  for (const StoreFilter& filter : filters) {
    for (const auto& terms : orders) {
      for (size_t limit : {size_t{0}, size_t{1}, size_t{5}, size_t{100000}}) {
        const StoreOrder order = StoreOrder{terms, limit};
        const std::vector<int64_t> expected = keysOfOneQuery(file, filter, order);
        ASSERT_FALSE(expected.empty());
        for (int parts : {1, 2, 3, 4, 7}) {
          auto keys = scanKeysInParts({file, "\"T\"", 3, 3 + 699 * 3 + 4, parts}, filter, order);
          ASSERT_TRUE(keys) << filter.where << " / " << orderByList(order) << " in " << parts;
          EXPECT_EQ(*keys, expected) << filter.where << " / " << orderByList(order) << " limit " << limit << " in "
                                     << parts;
        }
      }
    }
  }
}

TEST(SplitScanTest, NarrowSpansAndKeysOutsideThemAreReadOnce) {
  TemporaryDirectory dir;
  const std::string file = dir.file("scan.sqlite");
  makeTable(file);
  const StoreFilter filter{std::string(kContainsFunction) + "(t, ?, 3)", {ns::Value(foldForMatching("cafe", true, true))}};
  // Keys 3 to 12 are 3 and 7 (a café each) and 11 (tea): spans of one key,
  // of two and of ten, in more parts than keys; rows past the span are not
  // read.
  struct Case {
    int64_t lowest, highest;
    std::vector<int64_t> keys;
  };
  // Keys 2092 and 2096 (the highest but one) are cafés: the last key of a
  // span is read too.
  for (const Case& c : {Case{3, 3, {3}}, Case{7, 7, {7}}, Case{11, 11, {}}, Case{3, 4, {3}}, Case{3, 12, {3, 7}},
                        Case{4, 11, {7}}, Case{2092, 2096, {2092, 2096}}}) {
    for (int parts : {1, 2, 4, 12}) {
      auto keys = scanKeysInParts({file, "\"T\"", c.lowest, c.highest, parts}, filter, StoreOrder{});
      ASSERT_TRUE(keys);
      EXPECT_EQ(*keys, c.keys) << c.lowest << ".." << c.highest << " in " << parts;
    }
  }
  // Its connections are closed once read: SQLite holds no more memory than
  // before (after a first scan, which sets up what it keeps for the process).
  ASSERT_TRUE(scanKeysInParts({file, "\"T\"", 3, 2104, 4}, filter, StoreOrder{}));
  const sqlite3_int64 before = sqlite3_memory_used();
  ASSERT_TRUE(scanKeysInParts({file, "\"T\"", 3, 2104, 4}, filter, StoreOrder{}));
  EXPECT_EQ(sqlite3_memory_used(), before);

  // Keys at both ends of 64-bit integers: a span that no width counts.
  const std::string ends = dir.file("ends.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ends.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE \"T\" (_pk INTEGER PRIMARY KEY, t TEXT);"
                         "INSERT INTO \"T\" VALUES (-9223372036854775808, 'cafe'), (0, 'cafe'), "
                         "(9223372036854775807, 'cafe')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (int parts : {1, 2, 3}) {
    auto keys = scanKeysInParts({ends, "\"T\"", INT64_MIN, INT64_MAX, parts}, filter, StoreOrder{});
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<int64_t>{INT64_MIN, 0, INT64_MAX})) << parts;
  }
}

TEST(SplitScanTest, WhatCannotBeReadInPartsIsLeftToTheCaller) {
  TemporaryDirectory dir;
  const std::string file = dir.file("scan.sqlite");
  makeTable(file);
  const StoreFilter filter{std::string(kContainsFunction) + "(t, ?, 3)", {ns::Value(std::string("cafe"))}};
  // A file that does not open leaves nothing of its connections behind.
  const sqlite3_int64 before = sqlite3_memory_used();
  EXPECT_FALSE(scanKeysInParts({dir.file("missing.sqlite"), "\"T\"", 1, 100, 2}, filter, StoreOrder{}));
  EXPECT_EQ(sqlite3_memory_used(), before);
  EXPECT_FALSE(scanKeysInParts({file, "\"U\"", 1, 100, 2}, filter, StoreOrder{}));
  // A part that fails fails the whole, wherever it lies.
  for (const char* where : {"_pk > 2000", "_pk < 10"}) {
    const StoreFilter failing{std::string("CASE WHEN ") + where + " THEN abs(-9223372036854775807 - 1) ELSE 1 END", {}};
    for (int parts : {2, 4}) EXPECT_FALSE(scanKeysInParts({file, "\"T\"", 3, 2104, parts}, failing, StoreOrder{})) << where;
  }
  EXPECT_FALSE(scanKeysInParts({file, "\"T\"", 3, 2104, 0}, filter, StoreOrder{}));
  EXPECT_FALSE(scanKeysInParts({file, "\"T\"", 9, 3, 2}, filter, StoreOrder{}));
}

#if defined(__x86_64__) && defined(__NR_clone3)
// Has the kernel refuse every thread the calling thread starts from now on,
// as it refuses a process that has used up its threads: clone answers
// EAGAIN. The filter stays with the thread and ends with it.
bool refuseNewThreadsOnThisThread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// A process out of threads still searches: each part whose thread cannot
// start is read by the searching thread itself, and nothing is thrown.
TEST(SplitScanTest, APartWhoseThreadCannotStartIsReadInPlace) {
  TemporaryDirectory dir;
  const std::string file = dir.file("scan.sqlite");
  makeTable(file);
  const StoreFilter filter{std::string(kContainsFunction) + "(t, ?, 3)", {ns::Value(foldForMatching("cafe", true, true))}};
  const StoreOrder order{{{"s", true, true}, {"n", false, false}}, 0};
  const std::vector<int64_t> expected = keysOfOneQuery(file, filter, order);
  ASSERT_FALSE(expected.empty());
  bool refused = false, threadStarted = false, thrown = false;
  std::optional<std::vector<int64_t>> keys;
  std::thread([&] {
    if (!(refused = refuseNewThreadsOnThisThread())) return;
    try {
      std::thread([] {}).join();
      threadStarted = true;
    } catch (const std::system_error&) {
    }
    try {
      keys = scanKeysInParts({file, "\"T\"", 3, 3 + 699 * 3 + 4, 4}, filter, order);
    } catch (...) {
      thrown = true;
    }
  }).join();
  ASSERT_TRUE(refused) << "the kernel took no filter";
  ASSERT_FALSE(threadStarted) << "a thread started despite the filter";
  EXPECT_FALSE(thrown);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, expected);
}
#endif

// The parts a large search is read in by a thread allowed on `processors`
// processors: at least two, at most four.
int partsOn(unsigned processors) { return processors < 2 ? 0 : static_cast<int>(std::min(processors, 4u)); }

// The processors the calling thread may run on.
unsigned processorsAllowed() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 0;
}

// Keeps the calling thread to the first `count` processors it may run on,
// and gives it back all of them when it goes.
class ProcessorsAllowed {
 public:
  explicit ProcessorsAllowed(unsigned count) {
    ::sched_getaffinity(0, sizeof all_, &all_);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < static_cast<int>(count); ++cpu) {
      if (!CPU_ISSET(cpu, &all_)) continue;
      CPU_SET(cpu, &some);
      ++kept;
    }
    ::sched_setaffinity(0, sizeof some, &some);
  }
  ~ProcessorsAllowed() { ::sched_setaffinity(0, sizeof all_, &all_); }

 private:
  cpu_set_t all_;
};

// Notes 1 to `count`, every seventh naming the lighthouse; their dates fall
// in ties of three.
void addNotes(ManagedObjectContext& context, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    // Some titles capitalised: by bytes they come first, ignoring case not.
    auto note = insertNote(context, (i % 3 == 0 ? "N" : "n") + std::to_string(i), i);
    note->setValue("string", ns::Value(std::string(i % 7 == 0 ? "Off to the LIGHTHOUSE" : "Milk and bread")));
    note->setValue("timeStamp", ns::Value(ns::Date(static_cast<double>(i / 3))));
  }
}

// The notes the predicate matches, newest first, fetched as the notes
// list's search fetches them (keys first, in batches).
std::vector<std::string> notesWhere(ManagedObjectContext& context, PredicatePtr predicate,
                                    std::vector<SortDescriptor> order = {SortDescriptor("timeStamp", false)}) {
  FetchRequest request("Note");
  request.setPredicate(std::move(predicate));
  request.setSortDescriptors(std::move(order));
  request.setFetchBatchSize(20);
  ns::Error error;
  auto found = context.executeFetchRequest(request, &error);
  return found ? titles(*found) : std::vector<std::string>{"<fetch failed>"};
}

PredicatePtr namesTheLighthouse() {
  return Predicate::contains("string", "lighthouse", Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
}

std::vector<std::string> lighthouseNotes(ManagedObjectContext& context) {
  return notesWhere(context, namesTheLighthouse());
}

std::string title(int i) { return (i % 3 == 0 ? "N" : "n") + std::to_string(i); }

// What one connection reads: newest first, ties in the order of their keys.
std::vector<std::string> expectedLighthouseNotes(int last) {
  std::vector<std::string> titles;
  for (int i = last; i >= 1; --i) {
    if (i % 7 != 0) continue;
    titles.push_back(title(i));
  }
  // Keys follow the order of insertion; within a tie of dates (i / 3), the
  // lower key comes first.
  std::stable_sort(titles.begin(), titles.end(), [](const std::string& a, const std::string& b) {
    const int x = std::stoi(a.substr(1)), y = std::stoi(b.substr(1));
    return x / 3 != y / 3 ? x / 3 > y / 3 : x < y;
  });
  return titles;
}

TEST(SplitScanTest, AStoreOfManyNotesIsSearchedAsItsOwnConnectionReadsIt) {
  TemporaryDirectory dir;
  const std::string path = dir.file("Notes.sqlite");
  constexpr int kNotes = 9000;  // keys span more than a store reads at once
  {
    Stack stack(makeModel(), path);
    ASSERT_TRUE(stack.store) << stack.error.localizedDescription();
    addNotes(*stack.context, 1, kNotes);
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.localizedDescription();
    ConnectionsOpened::reset();
    EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(kNotes));
    EXPECT_EQ(ConnectionsOpened::get(), partsOn(processorsAllowed()));
    // Parts beyond the processors the search may run on would only take
    // turns: on one there are none.
    for (unsigned processors : {1u, 2u}) {
      if (processors > processorsAllowed()) continue;
      ProcessorsAllowed only(processors);
      ConnectionsOpened::reset();
      EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(kNotes));
      EXPECT_EQ(ConnectionsOpened::get(), partsOn(processors)) << processors << " processors";
    }
    // By title, by its bytes or ignoring case in the device's order.
    std::vector<std::string> byBytes = expectedLighthouseNotes(kNotes), ignoringCase = byBytes;
    std::sort(byBytes.begin(), byBytes.end());
    std::sort(ignoringCase.begin(), ignoringCase.end(),
              [](const std::string& a, const std::string& b) { return localizedCaseInsensitiveCompare(a, b) < 0; });
    ASSERT_NE(byBytes, ignoringCase);
    EXPECT_EQ(notesWhere(*stack.context, namesTheLighthouse(), {SortDescriptor("title", true)}), byBytes);
    EXPECT_EQ(notesWhere(*stack.context, namesTheLighthouse(),
                         {SortDescriptor("title", true, SortDescriptor::Comparison::LocalizedCaseInsensitive)}),
              ignoringCase);
    // A filter that calls no function on every row is read on the store's
    // own connection.
    ConnectionsOpened::reset();
    EXPECT_EQ(notesWhere(*stack.context,
                         Predicate::compare("title", Predicate::Operator::EqualTo, ns::Value(std::string("n7")))),
              (std::vector<std::string>{"n7"}));
    EXPECT_EQ(ConnectionsOpened::get(), 0);

    // Inside a transaction of saves, what is saved is not yet committed:
    // the store's own connection sees it, other connections do not.
    ASSERT_TRUE(stack.coordinator->beginTransaction(stack.context.get(), &error)) << error.localizedDescription();
    addNotes(*stack.context, kNotes + 1, 14);
    ASSERT_TRUE(stack.context->save(&error)) << error.localizedDescription();
    ConnectionsOpened::reset();
    EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(kNotes + 14));
    EXPECT_EQ(ConnectionsOpened::get(), 0);
    TransactionChanges changes;
    ASSERT_TRUE(stack.coordinator->endTransaction(true, &changes, &error)) << error.localizedDescription();
    EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(kNotes + 14));
  }

  // Another store put in its place while the first is open: the first
  // still reads its own notes, not the newcomer's.
  const std::string other = dir.file("Other.sqlite");
  {
    Stack stack(makeModel(), other);
    ASSERT_TRUE(stack.store);
    addNotes(*stack.context, 1, 6);
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error));
    // A store of a few notes is read at once, in the order SQL sorts by.
    ConnectionsOpened::reset();
    EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(6));
    EXPECT_EQ(ConnectionsOpened::get(), 0);
    EXPECT_EQ(notesWhere(*stack.context, nullptr, {SortDescriptor("title", true)}),
              (std::vector<std::string>{"N3", "N6", "n1", "n2", "n4", "n5"}));
    EXPECT_EQ(notesWhere(*stack.context, nullptr,
                         {SortDescriptor("title", true, SortDescriptor::Comparison::LocalizedCaseInsensitive)}),
              (std::vector<std::string>{"n1", "n2", "N3", "n4", "n5", "N6"}));
  }
  // Few keys far from the first: read at once still.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE \"Note\" SET _pk = _pk + 100000", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    Stack stack(makeModel(), other);
    ASSERT_TRUE(stack.store) << stack.error.localizedDescription();
    ConnectionsOpened::reset();
    EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(6));
    EXPECT_EQ(ConnectionsOpened::get(), 0);
  }
  Stack stack(makeModel(), path);
  ASSERT_TRUE(stack.store) << stack.error.localizedDescription();
  std::filesystem::rename(other, path);
  ConnectionsOpened::reset();
  EXPECT_EQ(lighthouseNotes(*stack.context), expectedLighthouseNotes(kNotes + 14));
  EXPECT_EQ(ConnectionsOpened::get(), 0);
}

}  // namespace
}  // namespace cd::testing
