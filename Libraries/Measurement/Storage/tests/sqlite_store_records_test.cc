// Records in and out of real tables: the kinds of values, the statement
// cache, selections with filters, numbers, and the write operations.
#include <sqlite3.h>

#include <set>

#include "Libraries/Measurement/Storage/tests/StorageTestSupport.h"

namespace msr_testing {
namespace {

// Writes records through the store and checks them twice, by reading them back through it and by
// querying the file from outside, so that a mistake made alike in both directions cannot cancel
// out. Each test starts with an empty events table, which insertEvents fills through upserts. The
// store keeps prepared statements between calls, so several tests run a query more than once or
// list what the connection holds, to show that a reused statement brings no old text, values or
// column names with it.
class StoreRecordsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The primary key on name lets an upsert replace a row, NOT NULL on count gives updates
    // something to violate, and label is a column that may be absent and is not an integer.
    openTestStore("events", {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"count", "INTEGER NOT NULL"}, {"label", "TEXT"}});
  }

  // Records leave label out, so it is NULL. An assertion that fails in here ends only this helper;
  // the calling test goes on. The upserts also leave their statement in the store's cache.
  void insertEvents(std::initializer_list<std::pair<const char*, int>> events) {
    for (const auto& [name, count] : events) {
      ns::Error error;
      ASSERT_TRUE(store_->upsertRecord(ns::Dictionary{{"name", name}, {"count", count}}, "events", &error))
          << error.description();
    }
  }

  // The texts of the statements the connection holds prepared, each as
  // often as it is held.
  std::multiset<std::string> livingStatements() {
    // A multiset, so that a text prepared twice counts as 2 and fails the checks that want exactly
    // 1.
    std::multiset<std::string> texts;
    // A null second argument asks for the connection's first statement, and passing each statement
    // gives the one after it, until null ends the walk.
    for (sqlite3_stmt* s = sqlite3_next_stmt(store_->sqliteHandle(), nullptr); s;
         s = sqlite3_next_stmt(store_->sqliteHandle(), s)) {
      // The text is the one that was prepared, with its question marks and without bound values,
      // so expected texts must match it down to the closing semicolon.
      texts.insert(sqlite3_sql(s));
    }
    return texts;
  }
};

TEST_F(StoreRecordsTest, ValuesKeepTheirKinds) {
  ns::Error error;
  // Columns without affinity keep what was bound.
  ASSERT_TRUE(store_->ensureTableWithName(
      "kinds", {{"id", "INTEGER NOT NULL"}, {"v", "BLOB"}}, {}, &error));
  struct Case {
    const char* name;
    ns::Value value;
    const char* storedAs;  // typeof() in sqlite3
    // For a number hex() works on its text form: -42 is the characters 2D 34 32, and 2.5 is 32 2E
    // 35. The bool shows as 31, the digit 1.
    const char* hex;       // hex() in sqlite3
  } cases[] = {
      {"string", ns::Value("héllo"), "text", "68C3A96C6C6F"},
      {"string with NUL bytes", ns::Value(std::string("a\0b\0", 4)), "text", "61006200"},
      {"integer", ns::Value(-42), "integer", "2D3432"},
      {"large integer", ns::Value(static_cast<long long>(INT64_MAX)), "integer", "39323233333732303336383534373735383037"},
      {"bool", ns::Value(true), "integer", "31"},
      {"double", ns::Value(2.5), "real", "322E35"},
      {"float", ns::Value(1.5f), "real", "312E35"},
      {"data with NUL bytes", ns::Value(ns::Data{0, 1, 0, 255}), "blob", "000100FF"},
      {"null", ns::Value(ns::Null{}), "null", ""},
  };
  // Rows are numbered from 1 in the order of the cases. The check after the loop reads row 2, the
  // string with NUL bytes, so a case put before it would move that row.
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_TRUE(store_->upsertRecord(ns::Dictionary{{"id", id}, {"v", c.value}}, "kinds", &error))
        << error.description();
    EXPECT_EQ(sqlite(path_, "SELECT typeof(v) || '|' || ifnull(hex(v), '') FROM kinds WHERE id = " + std::to_string(id)),
              std::string(c.storedAs) + "|" + c.hex);
    auto records = store_->recordsForQuery("SELECT v FROM kinds WHERE id = ?", {id}, &error);
    ASSERT_TRUE(records && records->size() == 1) << error.description();
    const ns::Value* back = (*records)[0].find("v");
    // A stored NULL comes back as a key with a null value, unlike the empty blob below, whose key
    // is left out.
    ASSERT_NE(back, nullptr);
    // SQLite has no boolean storage class, so true returns as the integer 1; the other kinds keep
    // their type.
    EXPECT_EQ(back->type(), c.value.isBool() ? ns::Value::Type::Integer : c.value.type());
    EXPECT_EQ(*back, c.value) << back->description();
  }
  auto records = store_->recordsForQuery("SELECT v FROM kinds WHERE id = ?", {2}, &error);
  // All four bytes must return. Reading the column as a C string would stop at the first NUL and
  // give just "a".
  EXPECT_EQ(*(*records)[0].find("v")->asString(), std::string("a\0b\0", 4));

  // An empty blob is stored as one, and reads back as no value: its
  // column is left out of the record, with a warning.
  ASSERT_TRUE(store_->upsertRecord(ns::Dictionary{{"id", 100}, {"v", ns::Data{}}}, "kinds", &error));
  // The storage class joined with the length: a blob of 0 bytes, not a NULL.
  EXPECT_EQ(sqlite(path_, "SELECT typeof(v) || length(v) FROM kinds WHERE id = 100"), "blob0");
  records = store_->recordsForQuery("SELECT id, v FROM kinds WHERE id = ?", {100}, &error);
  ASSERT_TRUE(records && records->size() == 1);
  EXPECT_EQ((*records)[0], (ns::Dictionary{{"id", 100}}));
  EXPECT_TRUE(monitor_.contains(34004));

  // Other kinds are refused whole, with code 1, and nothing is written.
  for (const ns::Value& value : {ns::Value(ns::Date(0)), ns::Value(ns::Array{1}), ns::Value(ns::Dictionary{{"k", 1}})}) {
    SCOPED_TRACE(value.description());
    // Cleared for each value, because the upsert is required to record exactly one code. The
    // update that follows adds to the list, so it is only searched.
    monitor_.clear();
    error = {};
    EXPECT_FALSE(store_->upsertRecord(ns::Dictionary{{"id", 200}, {"v", value}}, "kinds", &error));
    EXPECT_EQ(describe(error), measurementError(1, "Failed to bind parameter of unexpected type to upsert statement"));
    EXPECT_EQ(monitor_.codes(), std::vector<int64_t>{34020});
    error = {};
    // Row 1 exists, so the refusal comes from the value and not from a key that matches nothing.
    EXPECT_FALSE(store_->updateRecord(ns::Dictionary{{"v", value}}, "kinds", "id", ns::Value(1), &error));
    EXPECT_EQ(describe(error), measurementError(1, "Failed to bind parameter of unexpected type to update statement"));
    EXPECT_TRUE(monitor_.contains(34021));
  }
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM kinds WHERE id = 200"), "0");
}

TEST_F(StoreRecordsTest, StatementsWithPlaceholdersAndTheStoresOwnAreKeptLiteralConditionsAreNot) {
  // Every upsert of one shape of record runs the one statement kept for it,
  // and so do updates and deletes by key.
  insertEvents({{"a", 1}, {"b", 2}, {"c", 3}});
  ns::Error error;
  ASSERT_TRUE(store_->updateRecord(ns::Dictionary{{"count", 5}}, "events", "name", ns::Value("c"), &error));
  ASSERT_TRUE(store_->updateRecord(ns::Dictionary{{"count", 6}}, "events", "name", ns::Value("c"), &error));
  ASSERT_TRUE(store_->deleteRecordFromTableWithName("events", "name", ns::Value("c"), &error));
  // No row has this key. Deleting nothing is a success, and it runs the same statement as the
  // delete before it.
  ASSERT_TRUE(store_->deleteRecordFromTableWithName("events", "name", ns::Value("z"), &error));
  for (const char* text : {"INSERT OR REPLACE INTO events (name, count) VALUES (?, ?);",
                           "UPDATE events SET count=? WHERE name=?", "DELETE FROM events WHERE name=?"}) {
    // Three upserts, two updates and two deletes ran, each group with differing values, and left
    // one statement apiece.
    EXPECT_EQ(livingStatements().count(text), 1u) << text;
  }
  // Rows a and b are left at this point, so each query finds something. A text with a placeholder
  // is kept, and so is one without a condition. A condition with a literal is not, whichever way
  // WHERE is written: each new value would make a new text and the cache would grow with the data.
  struct Case {
    std::string query;
    ns::Array values;
    bool kept;
  } cases[] = {
      {"SELECT name FROM events WHERE count = ?", {1}, true},
      {"SELECT name FROM events WHERE count = 1", {}, false},
      {"SELECT name FROM events where count = 2", {}, false},
      {"SELECT name FROM events ORDER BY name", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ns::Error error;
    // The second round runs on the kept statement where there is one, and must give rows just as
    // the first did.
    for (int use = 0; use < 2; ++use) {
      auto records = store_->recordsForQuery(c.query, c.values, &error);
      ASSERT_TRUE(records) << error.description();
      EXPECT_FALSE(records->empty());
    }
    EXPECT_EQ(livingStatements().contains(c.query), c.kept);
  }
  // Placeholders with no values at all are refused here, while numberForQuery lets them read NULL.
  EXPECT_FALSE(store_->recordsForQuery("SELECT name FROM events WHERE name = ? AND count = ?", {}, &error));
  EXPECT_EQ(describe(error), measurementError(1, "Received empty parameters"));

  store_->finalizeAndClearStatements();
  EXPECT_TRUE(livingStatements().empty());
}

TEST_F(StoreRecordsTest, EachShapeOfRecordKeepsItsOwnUpsertAcrossACacheClear) {
  // Records naming the same columns in another order, or other columns,
  // each run a statement of their own; the values land in their columns.
  ns::Error error;
  // Six records in four shapes. The fourth and fifth repeat the shapes and the keys of the first
  // two, so they reuse statements and replace rows: a goes from 1 to 4 and b from 2 to 5.
  const ns::Dictionary records[] = {
      {{"name", "a"}, {"count", 1}},
      {{"count", 2}, {"name", "b"}},
      {{"name", "c"}, {"count", 3}, {"label", std::string(40, 'x')}},
      {{"name", "a"}, {"count", 4}},
      {{"count", 5}, {"name", "b"}},
      {{"name", "d"}, {"label", "short"}, {"count", 6}},
  };
  for (const auto& record : records) {
    // A copy that goes right after the upsert: nothing of it is held.
    ASSERT_TRUE(store_->upsertRecord(ns::Dictionary(record), "events", &error)) << error.description();
  }
  // Joining with NULL gives NULL in SQL, so ifnull keeps rows without a label in the output; they
  // end in a bare colon. The inner query fixes the order in which rows are joined.
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name || ':' || count || ':' || ifnull(label, ''), ' ') FROM "
                          "(SELECT * FROM events ORDER BY name)"),
            "a:4: b:5: c:3:" + std::string(40, 'x') + " d:6:short");
  for (const char* text : {"INSERT OR REPLACE INTO events (name, count) VALUES (?, ?);",
                           "INSERT OR REPLACE INTO events (count, name) VALUES (?, ?);",
                           "INSERT OR REPLACE INTO events (name, count, label) VALUES (?, ?, ?);",
                           "INSERT OR REPLACE INTO events (name, label, count) VALUES (?, ?, ?);"}) {
    // Column order is part of the text, so (name, count) and (count, name) are two statements,
    // each prepared once.
    EXPECT_EQ(livingStatements().count(text), 1u) << text;
  }

  // The kept statements go with the cache: a shape met before is prepared
  // anew, not run on a finalized statement.
  store_->finalizeAndClearStatements();
  // The first shape was in use before the clear. If the store still held its old pointer, this
  // would run a finalized statement.
  ASSERT_TRUE(store_->upsertRecord(ns::Dictionary{{"name", "e"}, {"count", 7}}, "events", &error))
      << error.description();
  ASSERT_TRUE(store_->upsertRecord(ns::Dictionary{{"count", 8}, {"name", "f"}}, "events", &error))
      << error.description();
  // The comparison leaves out d itself and every row before it, so only the two new rows are read.
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name || ':' || count, ' ') FROM "
                          "(SELECT * FROM events WHERE name > 'd' ORDER BY name)"),
            "e:7 f:8");
}

TEST_F(StoreRecordsTest, SelectingRecords) {
  insertEvents({{"a", 1}, {"b", 2}, {"c", 3}});
  // A query is accepted when its text begins with SELECT in any mix of cases. A leading space is
  // enough to be refused, and so is WITH, although that query would only read.
  struct Case {
    const char* query;
    bool accepted;
  } queries[] = {
      {"SELECT name FROM events ORDER BY name", true},
      {"select name from events order by name", true},
      {"SeLeCt name FROM events ORDER BY name", true},
      {" SELECT name FROM events ORDER BY name", false},
      {"WITH e AS (SELECT name FROM events) SELECT name FROM e", false},
      {"DELETE FROM events", false},
  };
  for (const auto& c : queries) {
    SCOPED_TRACE(c.query);
    ns::Error error;
    auto records = store_->recordsForQuery(c.query, {}, &error);
    if (c.accepted) {
      ASSERT_TRUE(records) << error.description();
      EXPECT_EQ(*records, (std::vector<ns::Dictionary>{{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}}));
    } else {
      EXPECT_FALSE(records);
      EXPECT_EQ(describe(error), measurementError(1, "Received invalid select query"));
    }
  }
  // Still three rows: the DELETE was refused without being run.
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM events"), "3");

  // Every column of a row, named as the query names them.
  ns::Error error;
  // Only c has a count above 2. It was the third row inserted, hence rowid 3, and its tens are 3 *
  // 10. The aliases, not the column names, become the keys.
  auto records = store_->recordsForQuery("SELECT rowid, name AS event, count * 10 AS tens FROM events WHERE count > ?",
                                         {2}, &error);
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (std::vector<ns::Dictionary>{{{"rowid", 3}, {"event", "c"}, {"tens", 30}}}));
  // The keys come in the order in which the query lists its columns.
  EXPECT_EQ(records->front().keys(), (std::vector<std::string>{"rowid", "event", "tens"}));
  EXPECT_EQ(records->front().find("label"), nullptr);

  // A query that fails on its first step is a failure, not an empty table.
  records = store_->recordsForQuery("SELECT abs(-9223372036854775807 - 1)", {}, &error);
  EXPECT_FALSE(records);
  EXPECT_EQ(error.code(), 3);
  EXPECT_NE(error.localizedDescription().find("integer overflow"), std::string::npos) << error.description();
}

// A kept statement's records are named by what its columns are now: after
// this connection or another one changed the table (a column added, one
// renamed with the count unchanged), and when a name is given twice.
TEST_F(StoreRecordsTest, RecordsAreNamedByTheColumnsOfTheTableAsItIsNow) {
  insertEvents({{"a", 1}});
  // The placeholder makes the store keep this statement, so each later reading meets one prepared
  // under an older table.
  const std::string everyColumn = "SELECT * FROM events WHERE count > ?";
  // Binds 0, which lets the single row through. On a failure it returns no keys, so the caller's
  // comparison fails instead of front() being called on an empty list.
  auto keysRead = [&](const std::string& query) {
    ns::Error error;
    auto records = store_->recordsForQuery(query, {0}, &error);
    EXPECT_TRUE(records && records->size() == 1) << error.description();
    return records && !records->empty() ? records->front().keys() : std::vector<std::string>{};
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keysRead(everyColumn), (Keys{"name", "count", "label"}));

  ns::Error error;
  ASSERT_TRUE(store_->executeSQL("ALTER TABLE events ADD COLUMN extra INTEGER", &error)) << error.description();
  // SQLite prepares a statement again by itself when it finds the schema changed as it starts to
  // run. Columns counted before that point, or remembered from the last use, would miss the new
  // one.
  EXPECT_EQ(keysRead(everyColumn), (Keys{"name", "count", "label", "extra"}));

  // This change comes from outside the store's connection, so the store gets no call that could
  // tell it to drop what it remembers.
  EXPECT_EQ(sqlite(path_, "ALTER TABLE events RENAME COLUMN label TO note"), "");
  EXPECT_EQ(keysRead(everyColumn), (Keys{"name", "count", "note", "extra"}));

  // One name twice: its first place, its last value, on every use.
  for (int use = 0; use < 2; ++use) {
    auto records = store_->recordsForQuery("SELECT name AS a, count AS b, count * 10 AS a FROM events WHERE count > ?",
                                           {0}, &error);
    ASSERT_TRUE(records) << error.description();
    EXPECT_EQ(records->front().keys(), (Keys{"a", "b"}));
    // The key a first gets the name and is then overwritten by the count, 1 * 10. The later column
    // wins, but the key keeps the first position.
    EXPECT_EQ(records->front().find("a")->integerValue(), 10);
  }
}

// A refused row is dropped and the selection stops there, so rows after it are not offered to the
// filter. This differs from a filter that merely skips rows.
TEST_F(StoreRecordsTest, FiltersDecideAndMayEndTheSelection) {
  insertEvents({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  const std::string query = "SELECT name FROM events ORDER BY name";
  struct Case {
    const char* name;
    size_t refusedAt;  // the row the filter answers NO to
    std::vector<std::string> expected;
    // The warning belongs to a selection where rows existed and none came through; a selection cut
    // short after some rows gives none.
    bool allFilteredWarning;
  } cases[] = {
      {"the first row refused", 0, {}, true},
      {"the third row refused", 2, {"a", "b"}, false},
      {"nothing refused", 99, {"a", "b", "c", "d"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitor_.clear();
    // The monitor and the log are both emptied for each case, since the number of log lines is
    // compared exactly.
    systemlog::LegacyLogStore::shared().clear();
    std::vector<size_t> indexes;
    size_t rows = 0;
    ns::Error error;
    auto records = store_->recordsForQuery(query, {}, &error, [&](size_t index, const ns::Dictionary&) {
      indexes.push_back(index);
      // True until the counter reaches the refused row. With refusedAt 2 the answers are yes, yes,
      // no, which keeps a and b.
      return rows++ != c.refusedAt;
    });
    ASSERT_TRUE(records) << error.description();
    std::vector<std::string> names;
    for (const auto& record : *records) names.push_back(record.find("name")->stringValue());
    EXPECT_EQ(names, c.expected);
    std::vector<size_t> expectedIndexes;
    // The filter sees the refused row too, so it is asked once more than there are rows kept, up
    // to the four in the table: refusedAt 0 gives one call, 2 gives three, 99 gives four.
    for (size_t i = 0; i < std::min<size_t>(c.refusedAt + 1, 4); ++i) expectedIndexes.push_back(i);
    EXPECT_EQ(indexes, expectedIndexes);
    EXPECT_EQ(monitor_.contains(34005), c.allFilteredWarning);
    auto lines = loggerLines();
    EXPECT_EQ(lines.size(), c.allFilteredWarning ? 1u : 0u);
    if (!lines.empty()) {
      EXPECT_EQ(lines[0]["Message"],
                " - <DudUziroruvoza>[I-ACS034005] Database contains records that were all filtered out");
      EXPECT_EQ(lines[0]["Level"], "4");
    }
  }
}

TEST_F(StoreRecordsTest, Numbers) {
  insertEvents({{"a", 1}, {"b", 2}});
  // Empty results differ. An aggregate over no rows still yields one row holding NULL, which is no
  // number and no error. A plain column over no rows yields no row at all, which is an error with
  // code 3. A text result is refused with code 1.
  struct Case {
    std::string query;
    ns::Array values;
    std::optional<ns::Value> expected;
    std::string error;  // "" when none is given
  } cases[] = {
      {"SELECT count(1) FROM events", {}, ns::Value(2), ""},
      {"SELECT max(count) FROM events WHERE count > ?", {1}, ns::Value(2), ""},
      {"SELECT avg(count) FROM events", {}, ns::Value(1.5), ""},
      {"SELECT max(count) FROM events WHERE count > ?", {9}, std::nullopt, ""},
      {"SELECT name FROM events", {}, std::nullopt, measurementError(1, "Found result that was not numeric")},
      {"SELECT count FROM events WHERE count > ?", {9}, std::nullopt, "code 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A sentinel: an operation that succeeds leaves the out-parameter alone.
    ns::Error error("untouched", 0);
    std::optional<ns::Value> number = store_->numberForQuery(c.query, c.values, &error);
    EXPECT_EQ(number, c.expected);
    if (c.error.empty()) {
      // The sentinel's domain must survive, also in the case that returns no number, since that
      // one is not a failure.
      EXPECT_EQ(error.domain(), "untouched");
    } else if (c.error == "code 3") {
      EXPECT_EQ(error.code(), 3);
      // Only the start is compared; the fields after the operation name are left open.
      EXPECT_EQ(contextOf(error).rfind("query numeric result,", 0), 0u) << contextOf(error);
    } else {
      EXPECT_EQ(describe(error), c.error);
    }
  }
  ns::Error error;
  EXPECT_EQ(store_->rowCountForTableWithName("events", &error), std::optional<int64_t>(2));
  EXPECT_EQ(store_->rowCountForTableWithName("events", "name", ns::Value("b"), &error), std::optional<int64_t>(1));
  EXPECT_EQ(store_->rowCountForTableWithName("events", "name", ns::Value("z"), &error), std::optional<int64_t>(0));
  // With no value the column name is ignored and the whole table is counted, which is not the same
  // as counting rows where the name is NULL.
  EXPECT_EQ(store_->rowCountForTableWithName("events", "name", std::nullopt, &error), std::optional<int64_t>(2));

  // A parameter given no value reads NULL, never a former use's value: after
  // a use of the store's own and after one whose caller only reset it.
  const std::string either = "SELECT count(1) FROM events WHERE count > ? OR name = ?";
  // No count is above 5 and one name is a, so the answer is 1.
  EXPECT_EQ(store_->numberForQuery(either, {5, "a"}, &error), ns::Value(1));
  // The second placeholder is now NULL, and a comparison with NULL is never true, so nothing
  // matches. An "a" left over from the call before would give 1.
  EXPECT_EQ(store_->numberForQuery(either, {5}, &error), ns::Value(0));
  EXPECT_EQ(store_->numberForQuery(either, {0, "a"}, &error), ns::Value(2));
  // Both placeholders are NULL. The 0 left from the call before would match both rows and give 2.
  EXPECT_EQ(store_->numberForQuery(either, {}, &error), ns::Value(0));
  sqlite3_stmt* statement = store_->statementForQuery(either, {5, "b"}, &error);
  ASSERT_NE(statement, nullptr);
  // sqlite3_reset rewinds a statement but keeps its bindings, so "b" is still bound here. The next
  // call must clear it, or it would count 1.
  sqlite3_reset(statement);
  EXPECT_EQ(store_->numberForQuery(either, {5}, &error), ns::Value(0));
}

TEST_F(StoreRecordsTest, OneStatementAtATime) {
  insertEvents({{"a", 1}});
  // Taken after the insert, so the kept upsert is part of the comparison further down.
  std::multiset<std::string> before = livingStatements();
  ns::Error error;
  // SQLite prepares only the first statement of a text and hands back the rest. The store refuses
  // the whole text instead of running its first part.
  EXPECT_FALSE(store_->recordsForQuery("SELECT name FROM events; SELECT count FROM events", {}, &error));
  EXPECT_EQ(describe(error), measurementError(1, "Query contained more than one SQL statement."));
  error = {};
  EXPECT_FALSE(store_->executeSQL("CREATE TABLE other(x); DROP TABLE events", &error));
  EXPECT_EQ(describe(error), measurementError(1, "Query contained more than one SQL statement."));
  // Only events is listed: the table other was not created, and events was not dropped.
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"), "events")
      << "neither statement ran";
  // Whatever was prepared for a refused text must have been finalized again and not kept.
  EXPECT_EQ(livingStatements(), before);
  // A closing semicolon is not a second statement.
  EXPECT_TRUE(store_->executeSQL("CREATE TABLE other(x);", &error)) << error.description();
}

TEST_F(StoreRecordsTest, WritingRecords) {
  insertEvents({{"a", 1}, {"b", 2}, {"c", 3}});
  ns::Error error;
  // An upsert replaces the row with the same key.
  ASSERT_TRUE(store_->upsertRecord(ns::Dictionary{{"count", 10}, {"name", "a"}}, "events", &error));
  ASSERT_TRUE(store_->updateRecord(ns::Dictionary{{"label", "bee"}, {"count", 20}}, "events", "name", ns::Value("b"),
                                   &error));
  // Adds 5 to the rows the condition names: a goes from its replaced value 10 to 15, c from 3 to
  // 8, and b stays at 20.
  ASSERT_TRUE(store_->increaseColumn("count", 5, "events", "name IN (?, ?)", {"a", "c"}, &error))
      << error.description();
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(row, ' ') FROM (SELECT name || '=' || count || ifnull(label, '') "
                          "AS row FROM events ORDER BY name)"),
            "a=15 b=20bee c=8");

  // The column's declared type is looked at first, so a TEXT column is refused with code 1. An
  // unknown column and an unknown table share one message.
  EXPECT_FALSE(store_->increaseColumn("label", 1, "events", "name = ?", {"b"}, &error));
  EXPECT_EQ(describe(error), measurementError(1, "Column type is not integer."));
  EXPECT_FALSE(store_->increaseColumn("missing", 1, "events", "name = ?", {"b"}, &error));
  EXPECT_EQ(describe(error), measurementError(1, "Invalid column or table name"));
  EXPECT_FALSE(store_->increaseColumn("count", 1, "nowhere", "name = ?", {"b"}, &error));
  EXPECT_EQ(describe(error), measurementError(1, "Invalid column or table name"));

  ASSERT_TRUE(store_->updateAllRecordsInTableWithName("events", "label", ns::Value("all"), &error));
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(DISTINCT label) FROM events"), "all");

  ASSERT_TRUE(store_->deleteRecordFromTableWithName("events", "name", ns::Value("a"), &error));
  // No row matching is a success with the count 0, as against an empty optional for a failure.
  EXPECT_EQ(store_->deleteRecordsFromTableWithName("events", "count > ?", {100}, &error), std::optional<int64_t>(0));
  // Of the rows left, b has 20 and c has 8, so the inclusive bound takes both.
  EXPECT_EQ(store_->deleteRecordsFromTableWithName("events", "count >= ?", {8}, &error), std::optional<int64_t>(2));
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM events"), "0");

  insertEvents({{"x", 1}, {"y", 2}});
  ASSERT_TRUE(store_->deleteAllRecordsFromTableWithName("events", &error));
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM events"), "0");

  // A key the table refuses: the row stays as it was.
  insertEvents({{"k", 1}});
  // The NULL breaks the NOT NULL on count, which SQLite reports when the update runs, hence code 3
  // and not the code 1 of a refused argument.
  EXPECT_FALSE(store_->updateRecord(ns::Dictionary{{"count", ns::Null{}}}, "events", "name", ns::Value("k"), &error));
  EXPECT_EQ(error.code(), 3);
  EXPECT_EQ(sqlite(path_, "SELECT count FROM events WHERE name = 'k'"), "1");
}

}  // namespace
}  // namespace msr_testing
