// A database file is called damaged only when SQLite finds it so: other
// bytes over it, cut short, a page of it overwritten. Whatever else stands
// at its path (nothing, a folder, a link, an empty or unreadable file, a
// sound database) is not, for only a damaged file may be set aside. The
// look leaves nothing open and holds no memory after.
#include "Platform/Foundation/SqliteFileDamage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/system_test_support.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

std::string noise(size_t size) {
  std::mt19937 random(29);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A database of a few pages of rows, closed.
void makeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                         "CREATE INDEX notes_body ON notes(body);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                         "  INSERT INTO notes(body) SELECT printf('note %d %.*c', i, 80, 'x') FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// In the device's folder and outside any device alike.
TEST(SqliteFileDamageTest, OnlyAFileSqliteFindsDamagedIsDamaged) {
  testing::TemporaryDevice scratch;
  const std::string outside = scratch.directory() + "-outside";
  fs::create_directories(outside);
  const std::string sound = outside + "/sound.sqlite";
  makeDatabase(sound);
  const std::string soundBytes = readAll(sound);
  ASSERT_GT(soundBytes.size(), 8u * 4096);
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Other bytes over a page in the middle: the file still opens, and its
  // tables are found, but SQLite's check finds the page.
  std::string pageOverwritten = soundBytes;
  pageOverwritten.replace(4 * 4096, 4096, noise(4096));
  // A table's definition changed to one that needs an index the file does
  // not have: the check itself fails rather than listing a problem.
  const std::string redefined = outside + "/redefined.sqlite";
  makeDatabase(redefined);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(redefined.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA writable_schema=ON;"
                         "UPDATE sqlite_schema SET sql = 'CREATE TABLE notes(id PRIMARY KEY, body TEXT)'"
                         "  WHERE name = 'notes';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string redefinedBytes = readAll(redefined);

  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool damaged;
    const char* below = "";  // the file looked at, below the path made
  } cases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, false},
      {"an empty file", [&](const std::string& p) { write(p, ""); }, false},
      {"a sound database", [&](const std::string& p) { write(p, soundBytes); }, false},
      {"a few bytes", [&](const std::string& p) { write(p, "SQLite"); }, true},
      {"other bytes", [&](const std::string& p) { write(p, noise(4096)); }, true},
      {"cut short in its header", [&](const std::string& p) { write(p, soundBytes.substr(0, 60)); }, true},
      {"a page overwritten", [&](const std::string& p) { write(p, pageOverwritten); }, true},
      {"a table redefined", [&](const std::string& p) { write(p, redefinedBytes); }, true},
      {"a link to other bytes",
       [&](const std::string& p) {
         write(p + "-target", noise(4096));
         fs::create_symlink(p + "-target", p);
       },
       false},
      {"a link to a folder", [&](const std::string& p) {
         fs::create_directories(p + "-target");
         fs::create_directory_symlink(p + "-target", p);
       },
       false},
      {"other bytes in a linked folder",
       [&](const std::string& p) {
         fs::create_directories(p + "-target");
         write(p + "-target/in", noise(4096));
         fs::create_directory_symlink(p + "-target", p);
       },
       false, "/in"},
  };
  sqlite3_int64 memory = -1;
  for (int round = 0; round < 2; ++round) {  // the first settles what SQLite keeps for good
    for (const auto& c : cases) for (const std::string& folder : {scratch.path("App/Documents"), outside}) {
      SCOPED_TRACE(std::string(c.what) + " in " + folder);
      fs::create_directories(folder);
      const std::string path = folder + "/case.sqlite";
      fs::remove_all(path);
      fs::remove_all(path + "-target");
      c.make(path);
      const std::string before = fs::is_regular_file(path) ? readAll(path) : "";
      const auto open = testing::openDescriptors();
      EXPECT_EQ(isDamagedSqliteFile(path + c.below), c.damaged);
      EXPECT_EQ(testing::openDescriptors(), open);
      EXPECT_EQ(fs::is_regular_file(path) ? readAll(path) : "", before) << "never written";
      EXPECT_FALSE(fs::exists(path + "-journal"));
      if (round == 1 && memory >= 0) EXPECT_EQ(sqlite3_memory_used(), memory);
      memory = sqlite3_memory_used();
    }
  }
  fs::remove_all(outside);
}

// A named pipe at the path (outside a device, where SQLite opens a path as
// it leads) is no file, and is never opened to be waited on: the test opens
// it to write, which succeeds only while a reader waits, and lets such a
// reader go rather than wait with it.
TEST(SqliteFileDamageTest, APipeAtThePathIsNeverWaitedOn) {
  testing::TemporaryDevice scratch;
  const std::string outside = scratch.directory() + "-outside";
  fs::create_directories(outside);
  const std::string pipe = outside + "/pipe.sqlite";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> returned{false};
  bool damaged = true;
  std::thread look([&] {
    damaged = isDamagedSqliteFile(pipe);
    returned = true;
  });
  bool waitedOn = false;
  while (!returned) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      waitedOn = true;
      ::close(writer);
      break;
    }
    std::this_thread::yield();
  }
  look.join();
  EXPECT_FALSE(waitedOn);
  EXPECT_FALSE(damaged);
  fs::remove_all(outside);
}

// A file that cannot be read says nothing of its bytes: it is not called
// damaged, whoever looks (the administrator's rights aside, as anyone's).
TEST(SqliteFileDamageTest, AFileThatCannotBeReadIsNotDamaged) {
  testing::TemporaryDevice scratch;
  const std::string path = scratch.path("unreadable.sqlite");
  std::ofstream(path, std::ios::binary) << noise(4096);
  ASSERT_TRUE(isDamagedSqliteFile(path));
  ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
  std::thread([&] {
    ASSERT_TRUE(testing::checkPermissionsOnThisThread());
    const auto open = testing::openDescriptors();
    isDamagedSqliteFile(path);  // what SQLite keeps for good
    const sqlite3_int64 memory = sqlite3_memory_used();
    EXPECT_FALSE(isDamagedSqliteFile(path));
    EXPECT_EQ(testing::openDescriptors(), open);
    EXPECT_EQ(sqlite3_memory_used(), memory);
  }).join();
}

}  // namespace
}  // namespace ns
