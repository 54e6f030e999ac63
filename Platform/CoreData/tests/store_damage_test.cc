// Which store files count as damaged, and so may be set aside for a new
// store: only those SQLite itself finds damaged, never one that cannot be
// opened for another reason.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "Platform/CoreData/StoreDamage.h"

namespace cd {
namespace {

namespace fs = std::filesystem;

// The seed is fixed, so each run damages the files with the same bytes and a failing case can be
// repeated.
std::string noise(size_t size) {
  std::mt19937 random(5);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Opening for both reading and writing keeps the rest of the file; for writing alone it would be
// emptied first. The file must already exist, as this mode creates none.
void overwrite(const std::string& path, long offset, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f << bytes;
}

// A sound database of several pages: a table of 300 rows and its index.
void writeSoundStore(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Each title is over 100 bytes, so 300 rows take more than 30 KB: enough that an overwrite at
  // 16384 lands inside the file.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE Note (title TEXT); CREATE INDEX byTitle ON Note (title);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                         "INSERT INTO Note SELECT printf('note %d %.*c', i, 100, 'x') FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST(StoreDamageTest, OnlyWhatSQLiteFindsDamagedIsDamaged) {
  std::string tmpl = (fs::temp_directory_path() / "store-damage-XXXXXX").string();
  // mkdtemp fills in the X's in place, so the path can be built only after it.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string path = tmpl + "/Notes.sqlite";
  // With pages of 4096 bytes, offset 4 * 4096 starts the fifth page, leaving the header and schema
  // on the first intact.
  const struct {
    const char* what;
    std::function<void()> make;
    bool damaged;
  } cases[] = {
      {"sound", [&] { writeSoundStore(path); }, false},
      {"4 KB over its start", [&] { writeSoundStore(path); overwrite(path, 0, noise(4096)); }, true},
      {"a page in its middle", [&] { writeSoundStore(path); overwrite(path, 4 * 4096, noise(4096)); }, true},
      {"other bytes", [&] { std::ofstream(path, std::ios::binary) << noise(20000); }, true},
      {"empty", [&] { std::ofstream(path, std::ios::binary).flush(); }, false},
      {"missing", [] {}, false},
      {"a folder", [&] { fs::create_directory(path); }, false},
      {"a link to a damaged file",
       [&] {
         // These are the bytes of the "other bytes" case, so only the link accounts for the
         // different answer.
         std::ofstream(path + ".elsewhere", std::ios::binary) << noise(20000);
         fs::create_symlink(path + ".elsewhere", path);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty folder: "missing" makes nothing itself, and CREATE TABLE would fail
    // on a store left from before.
    for (const auto& entry : fs::directory_iterator(tmpl)) fs::remove_all(entry.path());
    c.make();
    EXPECT_EQ(isDamagedStoreFile(path), c.damaged);
  }
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace cd
