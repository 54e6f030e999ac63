// When a store is checked page by page: after its last writer ended without
// closing it (a write-ahead log left behind), at the opening; after a clean
// end, only when SQLite meets the damage, which then stops every save. A
// damaged file is never written, either way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "Platform/CoreData/tests/TestModel.h"
#include "Platform/Foundation/FileManager.h"

namespace cd::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

off_t sizeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The pages of the notes' table of a type ("leaf": those holding its rows;
// "overflow": the rest of a row too long for its leaf), read with sqlite3's
// page statistics: (offset, size) of each in the file.
std::vector<std::pair<off_t, int>> notePages(const std::string& path, const char* type) {
  std::vector<std::pair<off_t, int>> pages;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT pageno, pgsize FROM dbstat WHERE name = 'Note' AND pagetype = ?", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, type, -1, SQLITE_STATIC);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    int size = sqlite3_column_int(stmt, 1);
    pages.emplace_back(static_cast<off_t>(sqlite3_column_int64(stmt, 0) - 1) * size, size);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return pages;
}

// The bytes this process has read from files so far.
uint64_t bytesReadSoFar() {
  std::ifstream in("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (in >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

void overwrite(const std::string& path, const std::vector<std::pair<off_t, int>>& pages) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [offset, size] : pages) {
    file.seekp(offset);
    std::string noise(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + 7) % 251);
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
}

#ifndef CD_STORE_CHILD
#error "CD_STORE_CHILD names the store's second process"
#endif

// A second process opens the store, saves one note and ends: returning from
// main with its store still open, as the app does (`exits`), or killed.
void saveOneNoteInAnotherProcess(const std::string& path, const char* end) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(CD_STORE_CHILD, CD_STORE_CHILD, path.c_str(), end, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (std::string(end) == "exits") {
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
}

TEST(StoreIntegrityTest, DamageIsFoundAtOpeningAfterAnUncleanEndAndBeforeAnySaveAfterACleanOne) {
  struct Case {
    const char* end;
    bool logLeft;
  };
  for (const Case& c : {Case{"exits", false}, Case{"killed", true}}) {
    SCOPED_TRACE(c.end);
    TemporaryDirectory dir;
    const std::string path = dir.file("Notes.sqlite");
    {
      Stack s(makeModel(), path);
      for (int i = 0; i < 300; ++i) insertNote(*s.context, "note " + std::to_string(i) + std::string(400, 'x'), i);
      ASSERT_TRUE(s.context->save(nullptr));
    }
    EXPECT_LE(sizeOf(path + "-wal"), 0) << "a store closed in this process leaves no log";
    saveOneNoteInAnotherProcess(path, c.end);
    EXPECT_EQ(sizeOf(path + "-wal") > 0, c.logLeft);

    auto leaves = notePages(path, "leaf");
    ASSERT_GT(leaves.size(), 3u);
    overwrite(path, leaves);
    const std::string damaged = readAll(path);
    const std::string log = readAll(path + "-wal");

    Stack s(makeModel(), path);
    if (c.logLeft) {
      EXPECT_FALSE(s.store);
      EXPECT_EQ(s.error.code(), 259);
      EXPECT_NE(s.error.localizedDescription().find("is damaged"), std::string::npos) << s.error.description();
    } else {
      // Opened on its header and schema alone; the first read of the
      // damaged rows finds it, and from then on nothing is saved.
      ASSERT_TRUE(s.store) << s.error.description();
      ns::Error fetchError;
      EXPECT_FALSE(s.context->executeFetchRequest(FetchRequest("Note"), &fetchError));
      ns::Error saveError;
      insertNote(*s.context, "never written");
      EXPECT_FALSE(s.context->save(&saveError));
      EXPECT_EQ(saveError.code(), 259);
      EXPECT_NE(saveError.localizedDescription().find("is damaged"), std::string::npos) << saveError.description();
      EXPECT_TRUE(s.context->hasChanges());
    }
    EXPECT_EQ(readAll(path), damaged);
    EXPECT_EQ(readAll(path + "-wal"), log) << "the log is not folded into a damaged file";
  }
}

// A store this process holds open for writing was read whole when it
// opened, and the log beside it is that connection's own work, not the
// trace of an unclean end: a second connection to it (a writer that must
// not hold the first up) reads no more of it than the opening of a store
// closed cleanly.
TEST(StoreIntegrityTest, ASecondConnectionToAStoreOpenHereDoesNotReadItWholeAgain) {
  TemporaryDirectory dir;
  const std::string path = dir.file("Notes.sqlite");
  Stack s(makeModel(), path);
  ASSERT_TRUE(s.store) << s.error.description();
  constexpr size_t kNotes = 300, kNoteBytes = 4000;
  for (size_t i = 0; i < kNotes; ++i)
    insertNote(*s.context, "note " + std::to_string(i) + std::string(kNoteBytes, 'x'), static_cast<int>(i));
  ASSERT_TRUE(s.context->save(nullptr));
  insertNote(*s.context, "in the log");
  ASSERT_TRUE(s.context->save(nullptr));
  ASSERT_GT(sizeOf(path + "-wal"), 0);

  const uint64_t before = bytesReadSoFar();
  ns::Error error;
  auto own = s.coordinator->withConnectionsOfItsOwn(&error);
  const uint64_t read = bytesReadSoFar() - before;
  ASSERT_TRUE(own) << error.description();
  EXPECT_LT(read, kNotes * kNoteBytes / 4) << "bytes read opening the second connection";

  // Nor does a third once the second has closed: the first still holds it.
  own.reset();
  const uint64_t beforeThird = bytesReadSoFar();
  auto third = s.coordinator->withConnectionsOfItsOwn(&error);
  const uint64_t readThird = bytesReadSoFar() - beforeThird;
  ASSERT_TRUE(third) << error.description();
  EXPECT_LT(readThird, kNotes * kNoteBytes / 4) << "bytes read opening the third connection";
}

// Any log left beside a store closed elsewhere, one byte of it too, says
// that its last writer ended without closing it: the opening reads every
// page. An empty one holds nothing and says nothing.
TEST(StoreIntegrityTest, ALogOfAnySizeLeftBesideTheFileHasItReadWhole) {
  TemporaryDirectory dir;
  const std::string path = dir.file("Notes.sqlite");
  constexpr size_t kNotes = 300, kNoteBytes = 4000;
  {
    Stack s(makeModel(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    for (size_t i = 0; i < kNotes; ++i)
      insertNote(*s.context, "note " + std::to_string(i) + std::string(kNoteBytes, 'x'), static_cast<int>(i));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  ASSERT_LT(sizeOf(path + "-wal"), 0);
  for (size_t logBytes : {0u, 1u}) {
    SCOPED_TRACE(logBytes);
    std::ofstream(path + "-wal", std::ios::binary | std::ios::trunc) << std::string(logBytes, '\0');
    const uint64_t before = bytesReadSoFar();
    Stack s(makeModel(), path);
    const uint64_t read = bytesReadSoFar() - before;
    ASSERT_TRUE(s.store) << s.error.description();
    if (logBytes == 0) {
      EXPECT_LT(read, kNotes * kNoteBytes / 4);
    } else {
      EXPECT_GT(read, kNotes * kNoteBytes);
    }
  }
}

// A long text that a batch left unread, found damaged when it is asked
// for, stops every save as damage found by any other read does.
TEST(StoreIntegrityTest, DamageFoundReadingALongTextLaterStopsEverySave) {
  TemporaryDirectory dir;
  const std::string path = dir.file("Notes.sqlite");
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "long")->setTransformable("text", std::string(200000, 'x'));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  auto overflow = notePages(path, "overflow");
  ASSERT_FALSE(overflow.empty());
  overwrite(path, overflow);
  const std::string damaged = readAll(path);

  Stack s(makeModel(), path);
  ASSERT_TRUE(s.store) << s.error.description();
  FetchRequest request("Note");
  request.setFetchBatchSize(8);
  auto notes = s.context->executeFetchRequest(request, nullptr);
  ASSERT_TRUE(notes && notes->size() == 1u);
  EXPECT_EQ(notes->front()->value("title").stringValue(), "long") << "the row itself is whole";
  EXPECT_FALSE(notes->front()->transformable("text").has_value());
  insertNote(*s.context, "never written");
  ns::Error saveError;
  EXPECT_FALSE(s.context->save(&saveError));
  EXPECT_EQ(saveError.code(), 259);
  EXPECT_TRUE(s.context->hasChanges());
  EXPECT_EQ(readAll(path), damaged);
}

// A header that promises more pages than the file holds is found at once,
// without reading the rest, as is a file that is no database; the person
// is told the file is cut short, in its header where even that is.
TEST(StoreIntegrityTest, FileCutShortIsRefusedWithoutAnUncleanEnd) {
  TemporaryDirectory dir;
  const std::string path = dir.file("Notes.sqlite");
  {
    Stack s(makeModel(), path);
    for (int i = 0; i < 300; ++i) insertNote(*s.context, "note " + std::to_string(i) + std::string(400, 'x'), i);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  const std::string whole = readAll(path);
  const struct {
    size_t keep;
    const char* why;
  } cases[] = {
      {whole.size() - 4096, "it is cut short ("},
      {4096, "it is cut short ("},
      {100, "it is cut short (100 of "},
      {60, "its header is cut short"},
  };
  for (const auto& [keep, why] : cases) {
    SCOPED_TRACE(keep);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, keep);
    Stack s(makeModel(), path);
    EXPECT_FALSE(s.store);
    EXPECT_EQ(s.error.code(), 259);
    EXPECT_NE(s.error.localizedDescription().find("is damaged"), std::string::npos) << s.error.description();
    EXPECT_NE(s.error.localizedDescription().find(why), std::string::npos) << s.error.description();
    EXPECT_EQ(readAll(path), whole.substr(0, keep));
  }
}

// A file taken away while the store is open (its folder removed, or another
// file put in its place) would take every save into a file no one opens
// again: the save fails, saying so, and keeps the changes.
TEST(StoreIntegrityTest, ASaveIntoAFileThatIsGoneFailsAndKeepsTheChanges) {
  for (const char* how : {"removed", "replaced"}) {
    SCOPED_TRACE(how);
    TemporaryDirectory dir;
    const std::string path = dir.file("Notes.sqlite");
    Stack s(makeModel(), path);
    insertNote(*s.context, "saved before");
    ASSERT_TRUE(s.context->save(nullptr));
    if (std::string(how) == "removed") {
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    } else {
      std::ofstream(path + ".new") << "";
      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    insertNote(*s.context, "written after");
    ns::Error error;
    EXPECT_FALSE(s.context->save(&error));
    EXPECT_EQ(error.code(), ns::kFileNoSuchFileError) << error.description();
    EXPECT_NE(error.localizedDescription().find("couldn\u2019t be saved because it was removed."), std::string::npos)
        << error.description();
    EXPECT_TRUE(s.context->hasChanges());
  }
}

}  // namespace
}  // namespace cd::testing
