// The measurement database's file on disk, read back with sqlite3: a new
// one, an older one migrated with its rows, one that cannot be migrated,
// a damaged one, and reset.
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "Libraries/Measurement/Storage/tests/DatabaseTestSupport.h"

namespace msr_testing {
namespace {

// Drives MSRDatabase through openDatabase() and worker(), then inspects the file it leaves with
// the sqlite3 shell, so the stored result is judged by something other than the code under test.
// Tests of older, newer or damaged files first build the file with raw SQL and let the next
// opening deal with it. Calls on database_ go through worker(), because creation on the main
// thread is itself reported. What went wrong is read from the codes collected in monitor_, which
// table-driven tests clear before each case so that earlier messages do not count.
class DatabaseFileTest : public DatabaseTest {};

// The thirteen table names, sorted.
const std::vector<std::string> kAllTables = {
    "app_metadata",     "audience_filter_values", "conditional_properties", "event_filters", "events",
    "main_event_params", "property_filters",      "purchase_transactions",  "queue",         "raw_events",
    "raw_events_metadata", "subscriptions",       "user_attributes"};

// What sqlite3's ".tables" lists, sorted.
std::vector<std::string> tables(const std::string& path) {
  // ".tables" prints several names per line in padded columns. Reading by whitespace makes the
  // layout irrelevant, which works because no table name contains a space.
  std::istringstream listed(sqlite(path, ".tables"));
  std::vector<std::string> names{std::istream_iterator<std::string>(listed), std::istream_iterator<std::string>()};
  // The shell's column layout does not read in sorted order from left to right, and the comparison
  // with kAllTables is element by element.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DatabaseFileTest, ANewDatabaseHasItsThirteenTablesAndOneMetadataRow) {
  openDatabase();
  EXPECT_EQ(tables(path_), kAllTables);
  // "notnull" is quoted because NOTNULL is also an SQL operator. The answer "REAL 1" joins the
  // declared type with the NOT NULL flag.
  EXPECT_EQ(sqlite(path_, "SELECT type || ' ' || \"notnull\" FROM pragma_table_info('raw_events') WHERE name = 'timestamp'"),
            "REAL 1");
  // A two-column key appears only in the table's text, so this depends on the exact spelling and
  // spacing of the CREATE statement. The whole schema is printed when the search fails.
  EXPECT_NE(sqlite(path_, ".schema event_filters").find("PRIMARY KEY (audience_id, filter_id)"), std::string::npos)
      << sqlite(path_, ".schema event_filters");
  EXPECT_EQ(sqlite(path_, "PRAGMA integrity_check"), "ok");
  // The metadata lives in row 1, starting from zero. The end time prints as 0.0 and not 0 because
  // its column is REAL.
  EXPECT_EQ(sqlite(path_, "SELECT rowid, last_bundle_index, last_bundle_end_timestamp FROM app_metadata"), "1|0|0.0");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM pragma_table_info('app_metadata')"), "11") << "every add-on column";
  EXPECT_TRUE(ns::FileManager::defaultManager().isExcludedFromBackup(path_));

  // Opening it again changes nothing and keeps the one row.
  std::string schema = sqlite(path_, ".schema");
  // The first database is let go on the worker before the second opening, so that opening starts
  // from the file alone.
  worker([&] { database_.reset(); });
  openDatabase();
  EXPECT_EQ(sqlite(path_, ".schema"), schema);
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM app_metadata"), "1");
}

TEST_F(DatabaseFileTest, AnEmptyNameFailsAndLeavesNoFile) {
  worker([&] {
    ns::Error error;
    EXPECT_EQ(MSRDatabase::initWithDatabaseName("", nullptr, &error), nullptr);
    EXPECT_EQ(describe(error), measurementError(1, "Received empty database name in init"));
  });
  // Looks for the folder, not the file: an empty name has to be refused before even the directory
  // is created.
  EXPECT_FALSE(ns::FileManager::defaultManager().fileExists(
      ns::URL::fileURLWithPath(databasePath(kDatabaseName)).deletingLastPathComponent()));
}

TEST_F(DatabaseFileTest, AnOlderDatabaseGainsItsColumnsAndKeepsEveryRow) {
  std::string path = databasePath(kDatabaseName);
  // SQLite takes a zero-length file for a valid empty database, so the shell can create the old
  // tables in it.
  writeFile(path, "");
  // Each table is old in its own way: app_metadata and user_attributes lack later columns,
  // raw_events also has an INTEGER timestamp where REAL is now wanted, and queue carries a
  // nullable column the current schema does not have. Tables not created here have to be added by
  // the opening.
  ASSERT_EQ(sqlite(path,
                   "CREATE TABLE app_metadata (last_bundle_index INTEGER NOT NULL, last_bundle_end_timestamp REAL NOT NULL);"
                   "INSERT INTO app_metadata VALUES (41, 1700000000.5);"
                   "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                   "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL);"
                   "INSERT INTO raw_events VALUES ('_e', 1700000001, 7, X'0102');"
                   "INSERT INTO raw_events VALUES ('_s', 1700000002, 7, X'03');"
                   "CREATE TABLE user_attributes (name TEXT NOT NULL PRIMARY KEY, set_timestamp REAL NOT NULL, "
                   "value BLOB NOT NULL);"
                   "INSERT INTO user_attributes VALUES ('favorite_food', 5.0, 'pie');"
                   "CREATE TABLE queue (data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL, kept_note TEXT);"
                   "INSERT INTO queue VALUES (X'AA', 9.0, 'a nullable column we do not know');"),
            "");
  openDatabase();
  EXPECT_EQ(tables(path_), kAllTables);
  // Columns added to an existing row hold NULL, not zero, so readers of migrated rows must cope
  // with NULL. The row also has to remain row 1, the only one the set-up accepts.
  EXPECT_EQ(sqlite(path_, "SELECT rowid, last_bundle_index, last_bundle_end_timestamp, remote_config_data IS NULL, "
                          "last_bundle_start_timestamp IS NULL FROM app_metadata"),
            "1|41|1700000000.5|1|1")
      << "the old row is kept, not replaced";
  // SQLite cannot change a column's type with ALTER TABLE, so this column takes a new table with
  // the rows copied over, and the checks below look for what such a copy could lose.
  EXPECT_EQ(sqlite(path_, "SELECT type FROM pragma_table_info('raw_events') WHERE name = 'timestamp'"), "REAL");
  // Indexes SQLite makes by itself for keys have no SQL text, so "sql IS NOT NULL" leaves just the
  // ones created by a statement.
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND "
                          "tbl_name = 'raw_events' AND sql IS NOT NULL ORDER BY name)"),
            "raw_events_realtime")
      << "the rebuilt table has its index";
  // The integer 1700000001 comes back as the real 1700000001.0, while fingerprint and bytes are
  // unchanged. Ordering by rowid shows that the copy kept the order of the events, and is_realtime
  // is NULL because the old rows had no such value.
  EXPECT_EQ(sqlite(path_, "SELECT name, timestamp, typeof(timestamp), metadata_fingerprint, hex(data), "
                          "is_realtime IS NULL FROM raw_events ORDER BY rowid"),
            "_e|1700000001.0|real|7|0102|1\n_s|1700000002.0|real|7|03|1");
  EXPECT_EQ(sqlite(path_, "SELECT name, value, origin IS NULL FROM user_attributes"), "favorite_food|pie|1");
  // An unknown column that may be NULL does no harm, since inserts can leave it out. Its content
  // has to survive the migration too.
  EXPECT_EQ(sqlite(path_, "SELECT hex(data), kept_note, retry_count IS NULL FROM queue"),
            "AA|a nullable column we do not know|1");
  EXPECT_EQ(sqlite(path_, "PRAGMA integrity_check"), "ok");

  // The index on every raw event's time an earlier version made is gone
  // at the next opening, and its rows stay.
  ASSERT_EQ(sqlite(path_, "CREATE INDEX raw_events_timestamp ON raw_events (timestamp)"), "");
  openDatabase();
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM sqlite_master WHERE name = 'raw_events_timestamp'"), "0");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events"), "2");

  // The metadata row reads back through the database as it was.
  worker([&] {
    ns::Error error;
    auto metadata = database_->queryAppMetadata(&error);
    ASSERT_NE(metadata, nullptr) << error.description();
    EXPECT_EQ(metadata->lastBundleIndex(), 41);
    // The getter turns the NULL seen in the file above into 0.0, so callers cannot tell an old row
    // from one whose start time is zero.
    EXPECT_EQ(metadata->lastBundleStartTimestamp(), 0.0) << "NULL in an old row";
    EXPECT_EQ(metadata->lastBundleEndTimestamp(), 1700000000.5);
  });
}

// A file a newer version wrote, with a nullable raw_events column this
// version does not know: it opens as it is, every row kept, again and again.
TEST_F(DatabaseFileTest, ANewerDatabasesNullableRawEventColumnKeepsTheFile) {
  // The current schema is created first and closed, so the added column is the only difference the
  // next opening meets.
  openDatabase();
  worker([&] { database_.reset(); });
  // The raw_events insert names no columns, so its six values go by position: the five known
  // columns and then later_note. A new raw_events column would make this statement fail until it
  // gets a value here.
  ASSERT_EQ(sqlite(path_, "ALTER TABLE raw_events ADD COLUMN later_note TEXT;"
                          "INSERT INTO raw_events VALUES ('_e', 1700000001.5, 7, X'0102', 0, 'newer');"
                          "INSERT INTO queue (data, bundle_end_timestamp) VALUES (X'AA', 9.0);"),
            "");
  // Taken after the ALTER, so it includes later_note. A rebuild from the known columns would
  // change this text and drop the note.
  std::string schema = sqlite(path_, ".schema raw_events");
  // Two rounds, because a first opening could leave the file in a state that only the second one
  // trips over.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    openDatabase();
    worker([&] { database_.reset(); });
    EXPECT_EQ(sqlite(path_, ".schema raw_events"), schema) << "not rebuilt";
    EXPECT_EQ(sqlite(path_, "SELECT name, timestamp, later_note FROM raw_events"), "_e|1700000001.5|newer");
    EXPECT_EQ(sqlite(path_, "SELECT hex(data) FROM queue"), "AA");
  }
  // 12002 reports that the tables could not be created or validated, the path on which the file
  // would be deleted.
  EXPECT_FALSE(monitor_.contains(12002));
}

TEST_F(DatabaseFileTest, AnUnknownRequiredColumnDeletesTheFileAndTheNextCreationStartsAfresh) {
  std::string path = databasePath(kDatabaseName);
  writeFile(path, "");
  // The owner column is NOT NULL and has no default, so an insert that does not name it must fail.
  // That makes the table unusable, unlike one with an unknown nullable column.
  ASSERT_EQ(sqlite(path, "CREATE TABLE subscriptions (subscription_id TEXT NOT NULL PRIMARY KEY, "
                         "owner TEXT NOT NULL);"
                         "INSERT INTO subscriptions VALUES ('sub-1', 'someone');"),
            "");
  worker([&] {
    ns::Error error;
    EXPECT_EQ(MSRDatabase::initWithDatabaseName(kDatabaseName, nullptr, &error), nullptr);
  });
  // Deleting the file is part of the failed creation, and the caller still gets null. Only the
  // next creation, finding no file, builds a new one, so sub-1 is lost.
  EXPECT_FALSE(ns::FileManager::defaultManager().fileExists(path));
  EXPECT_TRUE(monitor_.contains(12047));
  EXPECT_TRUE(monitor_.contains(12002));

  openDatabase();
  EXPECT_EQ(tables(path_), kAllTables);
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM subscriptions"), "0");
}

// A file the set-up cannot use: the creation fails with the monitor
// messages that say why.
TEST_F(DatabaseFileTest, SetUpFailuresAreReported) {
  struct Case {
    const char* name;
    const char* sql;
    // Compared as a whole with what the monitor collected, so an extra message, a missing one or a
    // changed order fails the case.
    std::vector<std::pair<int64_t, std::string>> messages;  // code, text, in order
    bool fileKept;
  } cases[] = {
      {"an unknown required column",
       "CREATE TABLE purchase_transactions (fingerprint TEXT NOT NULL PRIMARY KEY, shop TEXT NOT NULL);",
       {{12047, "Failed to ensure table. Table, error"},
        {12002, "Failed to create or validate required database tables (Init)"}},
       false},
  };
  std::string path = databasePath(kDatabaseName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is ignored because there may be nothing to remove. Without this step a case that
    // keeps its file would hand its tables to the next one.
    ns::FileManager::defaultManager().removeItem(path);
    writeFile(path, "");
    ASSERT_EQ(sqlite(path, c.sql), "");
    monitor_.clear();
    worker([&] {
      ns::Error error;
      EXPECT_EQ(MSRDatabase::initWithDatabaseName(kDatabaseName, nullptr, &error), nullptr);
    });
    std::vector<std::pair<int64_t, std::string>> messages;
    for (const auto& m : monitor_.messages()) {
      // Messages above level 2 are left out, so warnings and notes may change without breaking the
      // table of expected messages.
      if (m.level <= 2) messages.emplace_back(m.code, m.message.value_or(""));
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(ns::FileManager::defaultManager().fileExists(path), c.fileKept);
  }
}

// A metadata row no version writes is damage: the file is kept aside, the
// creation goes on with a new one and says why.
TEST_F(DatabaseFileTest, AnUnusableMetadataRowSetsTheFileAsideAndTheCreationGoesOn) {
  // Both rows pass table validation and fail only when the metadata is set up, so the messages run
  // from the first cause through the rolled-back transaction to the file being set aside. The
  // first row is in the right place with an index of -1, which fails on reading; the second has
  // good values in row 2, which fails on updating.
  struct Case {
    const char* name;
    const char* sql;
    std::vector<std::pair<int64_t, std::string>> messages;  // code, text, in order
  } cases[] = {
      {"a negative bundle index", "INSERT INTO app_metadata VALUES (-1, 0);",
       {{4000, "Failed to create app metadata object. Received negative last bundle index."},
        {12005, "Failed to query app metadata"},
        {12056, "Transaction failed. Transaction failed"},
        {12004, "Failed to initialize App Metadata table (Init)"},
        {12057, "App metadata row is unusable. Database file set aside and made afresh at"}}},
      {"a metadata row that is not row 1",
       "INSERT INTO app_metadata (rowid, last_bundle_index, last_bundle_end_timestamp) VALUES (2, 0, 0);",
       {{12006, "Unable to update the app metadata. Error"},
        {12056, "Transaction failed. Transaction failed"},
        {12004, "Failed to initialize App Metadata table (Init)"},
        {12057, "App metadata row is unusable. Database file set aside and made afresh at"}}},
  };
  std::string path = databasePath(kDatabaseName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the database itself is removed. The second case therefore also meets the file the first
    // one set aside, and must still end with its own row there.
    ns::FileManager::defaultManager().removeItem(path);
    writeFile(path, "");
    ASSERT_EQ(sqlite(path, std::string("CREATE TABLE app_metadata (last_bundle_index INTEGER NOT NULL, "
                                       "last_bundle_end_timestamp REAL NOT NULL);") +
                               c.sql),
              "");
    const std::string row = "SELECT rowid, last_bundle_index, last_bundle_end_timestamp FROM app_metadata";
    // Read before the opening, as the text to find again in the file set aside: "1|-1|0.0" for the
    // negative index and "2|0|0.0" for the misplaced row.
    std::string damaged = sqlite(path, row);
    monitor_.clear();
    openDatabase();
    std::vector<std::pair<int64_t, std::string>> messages;
    for (const auto& m : monitor_.messages()) {
      if (m.level <= 2) messages.emplace_back(m.code, m.message.value_or(""));
    }
    EXPECT_EQ(messages, c.messages);
    // The damaged row is kept exactly as it was, while the file at the usual path starts over with
    // row 1 and zeros.
    EXPECT_EQ(sqlite(MSRDatabase::damagedDatabasePath(path), row), damaged);
    EXPECT_EQ(sqlite(path_, row), "1|0|0.0");
    EXPECT_EQ(tables(path_), kAllTables);
    worker([&] { database_.reset(); });
  }
}

TEST_F(DatabaseFileTest, AGarbageFileIsReplaced) {
  std::string path = databasePath(kDatabaseName);
  // The content matters: an empty file would pass as an empty database, but 8192 bytes of x have
  // no SQLite header and cannot be read as one.
  writeFile(path, std::string(8192, 'x'));
  openDatabase();
  EXPECT_EQ(tables(path_), kAllTables);
  EXPECT_EQ(sqlite(path_, "SELECT rowid, last_bundle_index FROM app_metadata"), "1|0");
}

TEST_F(DatabaseFileTest, ResetEmptiesEveryTableAndKeepsTheDatabaseUsable) {
  openDatabase();
  // Changes a plain table and the metadata row, since reset has to empty the first and put the
  // second back to its initial values.
  ASSERT_EQ(sqlite(path_, "INSERT INTO subscriptions VALUES ('s'); UPDATE app_metadata SET last_bundle_index = 9;"),
            "");
  worker([&] {
    ns::Error error;
    EXPECT_TRUE(database_->reset(&error)) << error.description();
    // "s" was in the table before, so the answer true, meaning no duplicate, also proves that
    // reset removed it.
    EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("s", &error), true) << "the table is usable again";
  });
  EXPECT_EQ(sqlite(path_, "SELECT rowid, last_bundle_index FROM app_metadata"), "1|0");
  EXPECT_EQ(sqlite(path_, "SELECT subscription_id FROM subscriptions"), "s");
}

TEST_F(DatabaseFileTest, ATransactionBlockAnsweringNoLeavesNothingAndIsLogged) {
  openDatabase();
  worker([&] {
    // The insert inside succeeds, so a row really is there to take back. The block's false alone
    // makes performTransaction roll back and return false.
    EXPECT_FALSE(database_->performTransaction([&] {
      ns::Error error;
      EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("gone", &error), true);
      return false;
    }));
    EXPECT_TRUE(database_->performTransaction([&] {
      ns::Error error;
      // Anything but true, whether a duplicate or a failed query, makes the block answer false and
      // undoes the transaction.
      return database_->insertIfNotDuplicateSubscriptionID("kept", &error) == true;
    }));
  });
  EXPECT_EQ(sqlite(path_, "SELECT subscription_id FROM subscriptions"), "kept");
  auto messages = monitor_.messages();
  auto failed = std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.code == 12056; });
  ASSERT_NE(failed, messages.end());
  EXPECT_EQ(failed->level, 1);
  EXPECT_EQ(failed->message, "Transaction failed. Transaction failed");
}

TEST_F(DatabaseFileTest, CreationOnTheMainThreadIsReportedAndGoesOn) {
  // Called directly and not through worker(), so it runs on the main thread. The report has to be
  // the first message, and a database is returned all the same.
  ns::Error error;
  auto database = MSRDatabase::initWithDatabaseName(kDatabaseName, nullptr, &error);
  EXPECT_NE(database, nullptr) << error.description();
  auto messages = monitor_.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().code, 30001);
  EXPECT_EQ(messages.front().message, "Method initWithDatabaseName:persistedConfig:error: should execute on background thread");
  monitor_.clear();
}

// A file that fails validation and cannot be deleted either: the warning
// carries the deletion's error, so a person reading the log learns why the
// next start will meet the same file.
TEST_F(DatabaseFileTest, AFileThatCannotBeDeletedAfterFailedValidationSaysWhy) {
  std::string path = databasePath(kDatabaseName);
  writeFile(path, "");
  ASSERT_EQ(sqlite(path, "CREATE TABLE subscriptions (subscription_id TEXT NOT NULL PRIMARY KEY, owner TEXT NOT NULL);"),
            "");
  // Nothing may be removed from the folder: root ignores the mode, not the
  // immutable flag.
  auto& files = ns::FileManager::defaultManager();
  std::string folder = path.substr(0, path.rfind('/'));
  // Removing a file needs write permission on its folder, not on the file, so the folder is what
  // gets locked. The immutable flag is tried first because it also stops root; mode 0555 is the
  // fallback for other users, and the test is skipped when neither would hold.
  bool immutable = files.setImmutable(true, folder);
  if (!immutable && ::geteuid() == 0) GTEST_SKIP() << "no way to keep the file from being deleted here";
  if (!immutable) {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
  monitor_.clear();
  worker([&] {
    ns::Error error;
    EXPECT_EQ(MSRDatabase::initWithDatabaseName(kDatabaseName, nullptr, &error), nullptr);
  });
  // Unlocked before the checks below, because a failed ASSERT returns at once and would leave a
  // folder that cannot be cleaned up.
  if (immutable) {
    files.setImmutable(false, folder);
  } else {
    ::chmod(folder.c_str(), 0755);
  }
  EXPECT_TRUE(files.fileExists(path));
  // The checks in the loop run only if a 12003 message exists, so without this flag a missing
  // warning would pass unnoticed.
  bool warned = false;
  for (const auto& m : monitor_.messages()) {
    if (m.code != 12003) continue;
    warned = true;
    EXPECT_EQ(m.level, 4);
    EXPECT_EQ(m.message, "Failed to delete old database file after failed validation. Error (Init)");
    // The fixed text does not say why the deletion failed. The reason travels as the message's
    // single context, an error object with its own domain.
    ASSERT_EQ(m.contexts.size(), 1u);
    ASSERT_NE(m.contexts[0].error(), nullptr) << "the deletion's error";
    EXPECT_FALSE(m.contexts[0].error()->domain().empty());
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace msr_testing
