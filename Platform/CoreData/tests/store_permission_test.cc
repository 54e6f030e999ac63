// A store the person may not write (its file or folder made read-only, on
// a writable volume) is read as it is, and a write to it fails saying the
// permission is missing, not that the volume is read-only; one on a
// read-only volume is read as it is too, saying that. Root writes
// whatever the permissions say: as root the child takes an ordinary user's
// part first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/CoreData/SqliteDatabase.h"
#include "Platform/CoreData/tests/ConnectionsOpened.h"
#include "Platform/CoreData/tests/TestModel.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace cd::testing {
namespace {

constexpr uid_t kNobody = 65534;

// What `run` answers in a child process: its exit status, 200 when it did
// not exit.
int answerInChild(const std::function<int()>& run) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(run());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Opens `db` as the store Notes.sqlite of `folder`, with one note: "Milk".
bool writeMilk(SqliteDatabase& db, const std::string& folder) {
  ns::Error error;
  return db.open(folder + "/Notes.sqlite", &error) &&
         db.exec("CREATE TABLE note (text); INSERT INTO note VALUES ('Milk')", &error);
}

// What `check` answers in a child that may not write the store's folder
// (nor, when `fileToo`, the file): 0 when it held, else its number.
int inChildWithoutWritePermission(const std::string& folder, bool fileToo, int (*check)(const std::string&)) {
  namespace fs = std::filesystem;
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (fileToo)
    fs::permissions(folder + "/Notes.sqlite", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  const int answer = answerInChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0))
      return 100;
    return check(folder + "/Notes.sqlite");
  });
  fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
  return answer;
}

// Whether the store at `path` reads as it is and refuses a write, both
// saying `why` and neither saying `notSaid` (when given): 0 when they did,
// else the number of the first step that failed.
int readsAndRefusesWritesSaying(const std::string& path, const char* why, const char* notSaid) {
  auto says = [&](const std::string& text) {
    return text.find(why) != std::string::npos && (!notSaid || text.find(notSaid) == std::string::npos);
  };
  SqliteDatabase db;
  ns::Error error;
  if (!db.open(path, &error)) return 1;
  if (!db.readOnlyReason() || !says(*db.readOnlyReason())) return 2;
  SqliteStatement rows = db.prepare("SELECT text FROM note", &error);
  if (!rows.valid() || rows.step() != 100 /* SQLITE_ROW */ || rows.columnText(0).stringValue() != "Milk") return 3;
  if (db.exec("INSERT INTO note VALUES ('Eggs')", &error)) return 4;
  if (!says(error.localizedDescription())) return 5;
  return 0;
}

int readsAndRefusesWrites(const std::string& path) {
  return readsAndRefusesWritesSaying(path, "permission to write", "read only");
}

TEST(StorePermissionTest, AStoreThePersonMayNotWriteIsReadAndSaysWhy) {
  for (bool fileToo : {false, true}) {
    SCOPED_TRACE(fileToo ? "file and folder" : "folder");
    ns::testing::TemporaryDevice scratch;
    const std::string folder = scratch.path("Documents");
    std::filesystem::create_directories(folder);
    {
      SqliteDatabase db;
      ASSERT_TRUE(writeMilk(db, folder));
    }
    // The other user reads through the scratch folder.
    std::filesystem::permissions(scratch.directory(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(folder + "/Notes.sqlite", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    const int answer = inChildWithoutWritePermission(folder, fileToo, readsAndRefusesWrites);
    if (answer == 100) GTEST_SKIP() << "cannot take an ordinary user's part here";
    EXPECT_EQ(answer, 0) << "1: not opened; 2: no reason; 3: not read; 4: written; 5: said otherwise";
  }
}

int readsTheNewestChangesAndRefusesWrites(const std::string& path) {
  return readsAndRefusesWritesSaying(path, "permission to write", "newest changes");
}

// A store the person may not write, whose writer ended without closing and
// without leaving the log's shared memory: its log is folded into a copy
// of the person's own, writable though the file was not, and the newest
// changes are read.
TEST(StorePermissionTest, AStoreThePersonMayNotWriteIsReadWithTheLogLeftBesideIt) {
  ns::testing::TemporaryDevice scratch;
  const std::string folder = scratch.path("Documents");
  std::filesystem::create_directories(folder);
  // The writer's process ends without closing it.
  ASSERT_EQ(answerInChild([&] { return writeMilk(*new SqliteDatabase, folder) ? 0 : 1; }), 0);
  ASSERT_GT(std::filesystem::file_size(folder + "/Notes.sqlite-wal"), 0u);
  ASSERT_TRUE(std::filesystem::remove(folder + "/Notes.sqlite-shm"));
  std::filesystem::permissions(scratch.directory(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  for (const char* file : {"/Notes.sqlite", "/Notes.sqlite-wal"})
    std::filesystem::permissions(folder + file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  const int answer = inChildWithoutWritePermission(folder, true, readsTheNewestChangesAndRefusesWrites);
  if (answer == 100) GTEST_SKIP() << "cannot take an ordinary user's part here";
  EXPECT_EQ(answer, 0) << "1: not opened; 2: no reason, or newest changes not shown; 3: not read; 4: written; "
                          "5: said otherwise";
}

// What `check` answers in a child that sees `folder` on a read-only mount
// (a bind mount of it made read-only in a mount namespace of the child's
// own; an ordinary user takes a user namespace for it): 0 when it held,
// else its number, 100 when no such mount can be made here.
int inChildOnReadOnlyMount(const std::string& folder, int (*check)(const std::string&)) {
  return answerInChild([&] {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return 100;
    auto write = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return written;
    };
    if (uid != 0 && !(write("/proc/self/setgroups", "deny") &&
                      write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
      return 100;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return 100;
    return check(folder + "/Notes.sqlite");
  });
}

int readsAndSaysTheVolumeIsReadOnly(const std::string& path) {
  return readsAndRefusesWritesSaying(path, "the volume is read only", "newest changes");
}

// Media that refuse every write (a volume mounted read-only) are read as
// they are, as a store the person may not write is: the person is told
// the volume is read-only, and a write fails saying so. What a writer that
// ended without closing left in the log is read too, also without the
// log's shared memory, which cannot be made on such a volume.
TEST(StorePermissionTest, AStoreOnAReadOnlyVolumeIsReadAndSaysWhy) {
  enum class Left { Nothing, Log, LogWithoutSharedMemory };
  for (Left left : {Left::Nothing, Left::Log, Left::LogWithoutSharedMemory}) {
    SCOPED_TRACE(left == Left::Nothing ? "closed" : left == Left::Log ? "log left" : "log left without shared memory");
    ns::testing::TemporaryDevice scratch;
    const std::string folder = scratch.path("Documents");
    std::filesystem::create_directories(folder);
    if (left != Left::Nothing) {
      // The writer's process ends without closing it.
      ASSERT_EQ(answerInChild([&] { return writeMilk(*new SqliteDatabase, folder) ? 0 : 1; }), 0);
      ASSERT_GT(std::filesystem::file_size(folder + "/Notes.sqlite-wal"), 0u);
      if (left == Left::LogWithoutSharedMemory) ASSERT_TRUE(std::filesystem::remove(folder + "/Notes.sqlite-shm"));
    } else {
      SqliteDatabase db;
      ASSERT_TRUE(writeMilk(db, folder));
    }
    const int answer = inChildOnReadOnlyMount(folder, readsAndSaysTheVolumeIsReadOnly);
    if (answer == 100) GTEST_SKIP() << "cannot mount a folder read-only here";
    EXPECT_EQ(answer, 0) << "1: not opened; 2: no reason; 3: not read; 4: written; 5: said otherwise";
  }
}

// A store written before its model indexed the reminder date: read as it
// is, without the index it cannot add. A search of its text is read on its
// own connection, however far apart its keys: another would read the file
// without the log, or a copy gone since.
int opensWithoutTheIndexItLacks(const std::string& path) {
  auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeModel(1, DeleteRule::Cascade, true));
  ns::Error error;
  auto store = coordinator->addPersistentStore(kSQLiteStoreType, path, migrationOptions(), &error);
  if (!store) return 1;
  if (!store->readOnlyReason()) return 2;
  ManagedObjectContext context(ManagedObjectContext::ConcurrencyType::MainQueue);
  context.setPersistentStoreCoordinator(coordinator);
  FetchRequest request("Note");
  request.setPredicate(Predicate::compare("reminderDate", Predicate::Operator::NotEqualTo, ns::Value()));
  auto notes = context.executeFetchRequest(request, &error);
  if (!notes || notes->size() != 1 || (*notes)[0]->value("title").stringValue() != "Milk") return 3;
  ConnectionsOpened::reset();
  request.setFetchBatchSize(20);  // keys first, as the notes list searches
  request.setPredicate(Predicate::contains("string", "BREAD", Predicate::CaseInsensitive | Predicate::DiacriticInsensitive));
  notes = context.executeFetchRequest(request, &error);
  if (!notes || notes->size() != 1 || (*notes)[0]->value("title").stringValue() != "Milk") return 4;
  if (ConnectionsOpened::get() != 0) return 5;
  return 0;
}

TEST(StorePermissionTest, AStoreThePersonMayNotWriteOpensWithoutANewIndex) {
  ns::testing::TemporaryDevice scratch;
  const std::string folder = scratch.path("Documents");
  std::filesystem::create_directories(folder);
  {
    Stack s(makeModel(1), folder + "/Notes.sqlite");
    ASSERT_TRUE(s.store) << s.error.description();
    auto milk = insertNote(*s.context, "Milk");
    milk->setValue("reminderDate", ns::Value(ns::Date(100)));
    milk->setValue("string", ns::Value(std::string("Milk and bread")));
    insertNote(*s.context, "Eggs");
    ASSERT_TRUE(s.context->save(nullptr));
  }
  {
    // Keys far enough apart for a search to be worth reading in parts.
    SqliteDatabase db;
    ASSERT_TRUE(db.open(folder + "/Notes.sqlite", nullptr));
    ASSERT_TRUE(db.exec("UPDATE \"Note\" SET _pk = 100000 WHERE title = 'Eggs'", nullptr));
  }
  std::filesystem::permissions(scratch.directory(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  for (const char* file : {"/Notes.sqlite", "/Notes.sqlite-wal", "/Notes.sqlite-shm"})
    if (std::filesystem::exists(folder + file))
      std::filesystem::permissions(folder + file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  const int answer = inChildWithoutWritePermission(folder, true, opensWithoutTheIndexItLacks);
  if (answer == 100) GTEST_SKIP() << "cannot take an ordinary user's part here";
  EXPECT_EQ(answer, 0) << "1: not opened; 2: not read-only; 3: not read; 4: not searched; 5: searched in parts";
}

// A store the person may not write changes nothing of its file, not even
// the protection mark its options ask for, though the person owns the
// file; a connection of its own for a writer is refused saying why, as a
// save would be.
int leavesTheFileUnmarkedAndRefusesAWriter(const std::string& path) {
  auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeModel());
  ns::Dictionary options = migrationOptions();
  options.set(kPersistentStoreFileProtectionKey, ns::Value(ns::kFileProtectionComplete));
  ns::Error error;
  auto store = coordinator->addPersistentStore(kSQLiteStoreType, path, options, &error);
  if (!store) return 1;
  if (!store->readOnlyReason()) return 2;
  if (::getxattr(path.c_str(), "user.quillbox.protection", nullptr, 0) >= 0 || errno != ENODATA) return 3;
  error = ns::Error();
  if (coordinator->withConnectionsOfItsOwn(&error)) return 4;
  if (error.localizedDescription() != *store->readOnlyReason()) return 5;
  return 0;
}

TEST(StorePermissionTest, AStoreThePersonMayNotWriteIsLeftAsItWas) {
  ns::testing::TemporaryDevice scratch;
  const std::string folder = scratch.path("Documents");
  std::filesystem::create_directories(folder);
  {
    Stack s(makeModel(), folder + "/Notes.sqlite");
    ASSERT_TRUE(s.store) << s.error.description();
    insertNote(*s.context, "Milk");
    ASSERT_TRUE(s.context->save(nullptr));
  }
  ASSERT_FALSE(std::filesystem::exists(folder + "/Notes.sqlite-wal"));
  std::filesystem::permissions(scratch.directory(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  // The file is the ordinary user's own: only its folder is not.
  if (::geteuid() == 0) ASSERT_EQ(::chown((folder + "/Notes.sqlite").c_str(), kNobody, kNobody), 0);
  const int answer = inChildWithoutWritePermission(folder, false, leavesTheFileUnmarkedAndRefusesAWriter);
  if (answer == 100) GTEST_SKIP() << "cannot take an ordinary user's part here";
  EXPECT_EQ(answer, 0) << "1: not opened; 2: not read-only; 3: file marked; 4: writer connected; 5: said otherwise";
}

}  // namespace
}  // namespace cd::testing
