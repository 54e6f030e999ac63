// A store is never opened through a link in its file's place, nor is a pipe
// opened as one: SQLite would write whatever the link points at, and a pipe
// never answers; nor through a link beside it, where its log goes. The
// opening is refused with the file named; a store in a folder reached
// through a link (a device kept in a linked folder) opens.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/CoreData/SqliteDatabase.h"
#include "Platform/CoreData/StoreSnapshot.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace cd::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StoreLinksTest, ALinkOrPipeInTheStoresPlaceIsRefusedByName) {
  ns::testing::TemporaryDevice scratch;
  const std::string outside = scratch.path("someone-elses.txt");
  std::ofstream(outside) << "Someone else's text\n";
  ASSERT_EQ(::symlink(outside.c_str(), scratch.path("Notes.sqlite").c_str()), 0);
  ASSERT_EQ(::symlink(scratch.path("not-yet-there.txt").c_str(), scratch.path("Dangling.sqlite").c_str()), 0);
  ASSERT_EQ(::mkfifo(scratch.path("Pipe.sqlite").c_str(), 0600), 0);
  // Beside a store: its log, index and journal are made through no link.
  for (const char* companion : {"Log.sqlite-wal", "Index.sqlite-shm", "Journal.sqlite-journal"})
    ASSERT_EQ(::symlink(outside.c_str(), scratch.path(companion).c_str()), 0);
  ASSERT_EQ(::mkfifo(scratch.path("PipeBeside.sqlite-shm").c_str(), 0600), 0);
  ASSERT_EQ(::link(outside.c_str(), scratch.path("Named.sqlite-wal").c_str()), 0);
  struct Case {
    const char* name;
    const char* said;
  } cases[] = {{"Notes.sqlite", "\u201cNotes.sqlite\u201d couldn\u2019t be opened because it is a link."},
               {"Dangling.sqlite", "\u201cDangling.sqlite\u201d couldn\u2019t be opened because it is a link."},
               {"Pipe.sqlite", "\u201cPipe.sqlite\u201d couldn\u2019t be opened because it is not a regular file."},
               {"Log.sqlite", "\u201cLog.sqlite-wal\u201d couldn\u2019t be opened because it is a link."},
               {"Index.sqlite", "\u201cIndex.sqlite-shm\u201d couldn\u2019t be opened because it is a link."},
               {"Journal.sqlite", "\u201cJournal.sqlite-journal\u201d couldn\u2019t be opened because it is a link."},
               {"Named.sqlite",
                "\u201cNamed.sqlite-wal\u201d couldn\u2019t be opened because it has other names (hard links)."},
               {"PipeBeside.sqlite",
                "\u201cPipeBeside.sqlite-shm\u201d couldn\u2019t be opened because it is not a regular file."}};
  for (const Case& c : cases) {
    SqliteDatabase db;
    ns::Error error;
    EXPECT_FALSE(db.open(scratch.path(c.name), &error)) << c.name;
    EXPECT_NE(error.localizedDescription().find(c.said), std::string::npos) << error.description();
  }
  EXPECT_EQ(readAll(outside), "Someone else's text\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.path("not-yet-there.txt")));
}

// A device kept in a linked folder: its store opens, its path as given.
TEST(StoreLinksTest, AStoreInALinkedFolderOpens) {
  ns::testing::TemporaryDevice scratch;
  std::filesystem::create_directories(scratch.path("real"));
  ASSERT_EQ(::symlink(scratch.path("real").c_str(), scratch.path("linked").c_str()), 0);
  ns::Device::boot(scratch.path("linked"));
  SqliteDatabase db;
  ns::Error error;
  ASSERT_TRUE(db.open(scratch.path("linked/App/Documents/Notes.sqlite"), &error)) << error.description();
  EXPECT_TRUE(db.exec("CREATE TABLE t (x)", &error)) << error.description();
  db.close();
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path("real/App/Documents/Notes.sqlite")));
}

// A folder of the device swapped for a link once it has booted is not
// followed: the store is not opened there, and nothing is made there.
TEST(StoreLinksTest, AStoreInAFolderLinkedAfterBootIsNotOpened) {
  ns::testing::TemporaryDevice scratch;
  const std::string outside = scratch.directory() + "-outside";
  std::filesystem::create_directories(outside);
  ASSERT_EQ(::symlink(outside.c_str(), scratch.path("linked").c_str()), 0);
  SqliteDatabase db;
  ns::Error error;
  EXPECT_FALSE(db.open(scratch.path("linked/Notes.sqlite"), &error));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);
}

// A store with its log, in a folder swapped for a link after boot: no copy
// of it is taken to be read in its place.
TEST(StoreLinksTest, NoSnapshotIsTakenThroughAFolderLinkedAfterBoot) {
  ns::testing::TemporaryDevice scratch;
  const std::string outside = scratch.directory() + "-outside";
  std::filesystem::create_directories(outside);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((outside + "/Notes.sqlite").c_str(), &db), SQLITE_OK);
  // Held open, so that its log stays beside it.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(std::filesystem::exists(outside + "/Notes.sqlite-wal"));
  ASSERT_EQ(::symlink(outside.c_str(), scratch.path("linked").c_str()), 0);
  auto snapshot = makeStoreSnapshot(scratch.path("linked/Notes.sqlite"));
  EXPECT_FALSE(snapshot) << *snapshot;
  if (snapshot) removeStoreSnapshot(*snapshot);
  sqlite3_close(db);
  std::filesystem::remove_all(outside);
}

// A store with its log, made in WAL mode and held open so that the log
// stays beside it; the connection is returned.
sqlite3* storeWithLog(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
  return db;
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// The copy is its owner's to read and write alone, whatever the mode of
// the store it was taken from, and holds what the log held.
TEST(StoreLinksTest, ASnapshotIsItsOwnersAloneWhateverTheStoresMode) {
  for (mode_t mode : {0400, 0444, 0640, 0666}) {
    SCOPED_TRACE(mode);
    ns::testing::TemporaryDevice scratch;
    const std::string store = scratch.path("Notes.sqlite");
    sqlite3* db = storeWithLog(store);
    ASSERT_EQ(::chmod(store.c_str(), mode), 0);
    ASSERT_EQ(::chmod((store + "-wal").c_str(), mode), 0);
    auto snapshot = makeStoreSnapshot(store);
    sqlite3_close(db);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(modeOf(*snapshot), mode_t{0600});
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(snapshot->c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 1);
    sqlite3_finalize(count);
    sqlite3_close(copy);
    removeStoreSnapshot(*snapshot);
  }
}

// Links in the places of a store and its log: no copy is taken, and the
// files they point at keep their mode (and their log) untouched.
TEST(StoreLinksTest, NoSnapshotIsTakenOfALinkInTheStoresPlace) {
  ns::testing::TemporaryDevice scratch;
  const std::string real = scratch.path("Real.sqlite");
  sqlite3* db = storeWithLog(real);
  ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
  ASSERT_EQ(::chmod((real + "-wal").c_str(), 0644), 0);
  const std::string store = scratch.path("Notes.sqlite");
  ASSERT_EQ(::symlink(real.c_str(), store.c_str()), 0);
  ASSERT_EQ(::symlink((real + "-wal").c_str(), (store + "-wal").c_str()), 0);
  auto snapshot = makeStoreSnapshot(store);
  EXPECT_FALSE(snapshot) << *snapshot;
  if (snapshot) removeStoreSnapshot(*snapshot);
  EXPECT_EQ(modeOf(real), mode_t{0644});
  EXPECT_EQ(modeOf(real + "-wal"), mode_t{0644});
  sqlite3_close(db);
}

// A link planted beside the store, where its log or index goes: the file it
// points at is not given the store's protection class.
TEST(StoreLinksTest, AProtectionClassIsNotGivenThroughALinkBesideTheStore) {
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    ns::testing::TemporaryDevice scratch;
    const std::string outside = scratch.path("someone-elses.txt");
    std::ofstream(outside) << "";
    const std::string store = scratch.path("Notes.sqlite");
    ASSERT_EQ(::symlink(outside.c_str(), (store + suffix).c_str()), 0);
    SqliteDatabase db;
    ns::Error error;
    if (!db.open(store, &error)) continue;  // refused: nothing is marked either
    db.exec("CREATE TABLE t (x)", nullptr);
    db.protectFiles(ns::kFileProtectionComplete);
    char value[64];
    EXPECT_LT(::getxattr(outside.c_str(), "user.quillbox.protection", value, sizeof value), 0);
    EXPECT_GT(::getxattr(store.c_str(), "user.quillbox.protection", value, sizeof value), 0);
  }
}

}  // namespace
}  // namespace cd::testing
