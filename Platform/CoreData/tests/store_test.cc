/*
 * Checks that a store saved to a SQLite file gives back what was put in, survives changes of
 * model, copying and removal, and refuses damaged, unwritable or foreign input without altering
 * it. A typical test opens a Stack on the fixture's path, changes objects through its context and
 * saves, then lets the Stack go out of scope. A second Stack, or the sqlite3 command-line tool,
 * then looks at the same file, so the expectations rest on what reached the disk and not on
 * objects still in memory. The tests share no state, as each gets a fixture with a directory of
 * its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/CoreData/tests/TestModel.h"

namespace cd::testing {
namespace {

// Goes through the shell and gathers standard output alone; error output and the exit status are
// dropped. A command that cannot be started gives an empty string. Trailing newlines are kept, so
// expected texts end in "\n".
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  // A line longer than 511 characters arrives in several pieces, which the appending joins again.
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Binary mode keeps every byte as it is, which the before-and-after comparisons of store files
// need. A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture for each test, so no test sees a store left by another.
class StoreTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  // Must stay declared after dir: members are initialised in order of declaration, and this
  // initialiser calls dir.
  std::string path = dir.file("Notes.sqlite");
};

TEST_F(StoreTest, EveryAttributeTypeSurvivesReopening) {
  // The half is exact in binary floating point, so the date can be compared for equality after the
  // round trip.
  ns::Date stamp(123456.5);
  {
    // This Stack ends with its block, so the values checked further down come from a new Stack
    // reading the file.
    Stack s(makeModel(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    auto folder = insertFolder(*s.context, "Work", 3);
    // Covers text outside ASCII, a line break within a title and a negative integer at once.
    auto note = insertNote(*s.context, "Grüße\nline", -7, folder);
    note->setValue("timeStamp", ns::Value(stamp));
    note->setTransformable("text", std::string("rich text"));
    note->setValue("blob", ns::Value(ns::Data{}));  // empty, not nil
    // The largest signed 32-bit integer. This note sets no transformable, which gives the
    // has_value() check at the end its nil case.
    insertNote(*s.context, "second", 2147483647);
    ns::Error error;
    ASSERT_TRUE(s.context->save(&error)) << error.description();
  }
  Stack s(makeModel(), path);
  ASSERT_TRUE(s.store);
  FetchRequest request("Note");
  // Ascending order puts -7 before 2147483647, so notes[0] is the fully filled note and notes[1]
  // the sparse one.
  request.setSortDescriptors({SortDescriptor("displayOrder", true)});
  auto notes = *s.context->executeFetchRequest(request, nullptr);
  ASSERT_EQ(notes.size(), 2u);
  auto& note = notes[0];
  EXPECT_EQ(note->value("title").stringValue(), "Grüße\nline");
  EXPECT_EQ(note->value("displayOrder").integerValue(), -7);
  EXPECT_EQ(*note->value("timeStamp").asDate(), stamp);
  EXPECT_TRUE(note->value("reminderDate").isNull());
  EXPECT_EQ(std::any_cast<std::string>(note->transformable("text")), "rich text");
  // Two steps, because an empty blob that came back as nil would have to fail here: first that
  // data is there at all, then that it has no bytes.
  ASSERT_TRUE(note->value("blob").isData());
  EXPECT_TRUE(note->value("blob").asData()->empty());
  ASSERT_TRUE(note->object("folder"));
  EXPECT_EQ(note->object("folder")->value("title").stringValue(), "Work");
  // Looks at the relationship from the folder's side, where the one note given this folder has to
  // be counted.
  EXPECT_EQ(note->object("folder")->countOfObjects("notes"), 1u);
  EXPECT_EQ(notes[1]->value("displayOrder").integerValue(), 2147483647);
  EXPECT_FALSE(notes[1]->transformable("text").has_value());
}

// Integers and dates read zero and nil alike from SQLite: read back, each
// must stay what was saved, in a fetch and in a fault filled on first use.
TEST_F(StoreTest, ZeroAndNilIntegersAndDatesStayApart) {
  // A default-constructed ns::Value stands for nil, so one row can hold a real zero and another
  // nothing in the same two attributes.
  struct Case {
    const char* title;
    ns::Value order;
    ns::Value stamp;
  };
  // Negative zero compares equal to 0.0, so that row tests that the date is present, not which
  // sign it carries. The last row has values that cannot be mistaken for either zero or nil.
  const Case cases[] = {
      {"zero", ns::Value(0), ns::Value(ns::Date(0.0))},
      {"nil", ns::Value(), ns::Value()},
      {"negative zero", ns::Value(0), ns::Value(ns::Date(-0.0))},
      {"other", ns::Value(-3), ns::Value(ns::Date(-1.5))},
  };
  {
    Stack s(makeModel(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    for (const Case& c : cases) {
      auto note = s.context->insertNewObject("Note");
      note->setValue("title", ns::Value(c.title));
      note->setValue("displayOrder", c.order);
      note->setValue("timeStamp", c.stamp);
    }
    ASSERT_TRUE(s.context->save(nullptr));
  }
  // The same four rows are read without a batch size and then in batches of 2, fewer than the
  // result holds. Each pass has a new Stack, so nothing filled in by the first pass can serve the
  // second.
  for (size_t batch : {0, 2}) {
    Stack s(makeModel(), path);
    FetchRequest request("Note");
    request.setFetchBatchSize(batch);
    auto notes = *s.context->executeFetchRequest(request, nullptr);
    ASSERT_EQ(notes.size(), std::size(cases));
    for (size_t i = 0; i < notes.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].title) + ", batch " + std::to_string(batch));
      // The request names no sort order, so the title confirms that row i really is case i before
      // its values are judged.
      EXPECT_EQ(notes[i]->value("title").stringValue(), cases[i].title);
      const ns::Value order = notes[i]->value("displayOrder");
      const ns::Value stamp = notes[i]->value("timeStamp");
      // Nil is compared before any value: integerValue() alone could not show whether a 0 was
      // saved or missing.
      EXPECT_EQ(order.isNull(), cases[i].order.isNull());
      EXPECT_EQ(stamp.isNull(), cases[i].stamp.isNull());
      if (!cases[i].order.isNull()) EXPECT_EQ(order.integerValue(), cases[i].order.integerValue());
      if (!cases[i].stamp.isNull()) {
        // Has to be an assertion, since the next line dereferences asDate().
        ASSERT_TRUE(stamp.isDate());
        EXPECT_EQ(*stamp.asDate(), *cases[i].stamp.asDate());
      }
    }
  }
}

TEST_F(StoreTest, FileIsAPlainDatabaseThatSqliteReads) {
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "from the store", 4);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  // The tool prints columns joined by "|" and one line per row. The query also fixes the layout: a
  // table named after the entity, with columns named after its attributes.
  EXPECT_EQ(run("sqlite3 '" + path + "' 'SELECT title, displayOrder FROM Note'"), "from the store|4\n");
  EXPECT_EQ(run("sqlite3 '" + path + "' 'PRAGMA integrity_check'"), "ok\n");
}

// A large value stored again takes the room the old one had, changed beside
// another value, alone, or beside a relationship (whose key is written after
// it): the file does not grow by the value each time it changes, and the
// row is whole.
TEST_F(StoreTest, ALargeValueStoredAgainTakesTheRoomItHad) {
  // 2 << 20 is 2097152 bytes, or 128 pages of 16 KiB, far more than the few pages of growth
  // allowed at the end.
  const size_t size = 2 << 20;
  // The argument sets both length and content: filled(3) has 2097155 bytes that begin 3, 34, 65
  // and wrap around at 256. Calling it again with the same number gives the same bytes, which the
  // final comparison relies on.
  auto filled = [&](uint8_t first) {
    // Of a length of its own each time: a value of the old one's length is
    // written over it in place.
    ns::Data data(size + first);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(first + i * 31);
    return data;
  };
  {
    Stack s(makeModel(), path);
    auto note = insertNote(*s.context, "large", 1);
    note->setValue("blob", ns::Value(filled(1)));
    insertFolder(*s.context, "Inbox");
    ASSERT_TRUE(s.context->save(nullptr));
  }
  // The baseline is taken with one large value and the folder already stored, so later growth can
  // only come from the rewrites. stoi stops at the newline the tool prints.
  const int pages = std::stoi(run("sqlite3 '" + path + "' 'PRAGMA page_count'"));
  // Rounds 2 to 4 change the blob together with displayOrder, 5 to 7 the blob alone, and 8 to 10
  // the blob together with the folder. A new Stack per round means the old value is one already in
  // the file.
  for (uint8_t round = 2; round < 11; ++round) {
    Stack s(makeModel(), path);
    auto notes = *s.context->executeFetchRequest(FetchRequest("Note"), nullptr);
    ASSERT_EQ(notes.size(), 1u);
    notes[0]->setValue("blob", ns::Value(filled(round)));
    // Last done in round 4, which is why displayOrder is expected to be 4 at the end.
    if (round < 5) notes[0]->setValue("displayOrder", ns::Value(round));
    if (round >= 8) {
      auto folders = *s.context->executeFetchRequest(FetchRequest("Folder"), nullptr);
      ASSERT_EQ(folders.size(), 1u);
      // Round 8 sets the folder, 9 clears it and 10 sets it again, so the note finishes in
      // "Inbox".
      notes[0]->setObject("folder", round % 2 ? nullptr : folders[0]);
    }
    ASSERT_TRUE(s.context->save(nullptr));
  }
  // Nine rewrites that each left the old value's room unused would add over a thousand pages. Four
  // pages leave room for small changes in layout but not for a single stray copy.
  EXPECT_LE(std::stoi(run("sqlite3 '" + path + "' 'PRAGMA page_count'")), pages + 4);
  EXPECT_EQ(run("sqlite3 '" + path + "' 'PRAGMA integrity_check'"), "ok\n");
  Stack s(makeModel(), path);
  auto notes = *s.context->executeFetchRequest(FetchRequest("Note"), nullptr);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->value("title").stringValue(), "large");
  EXPECT_EQ(notes[0]->value("displayOrder").integerValue(), 4);
  ASSERT_TRUE(notes[0]->value("blob").isData());
  EXPECT_TRUE(*notes[0]->value("blob").asData() == filled(10));
  ASSERT_TRUE(notes[0]->object("folder"));
  EXPECT_EQ(notes[0]->object("folder")->value("title").stringValue(), "Inbox");
}

// A new store takes 16 KiB pages; a store made with 4 KiB pages, as stores
// were, keeps them, and opens and saves as before (read by sqlite3).
TEST_F(StoreTest, ANewStoreTakesLargePagesAndAnOlderOneKeepsItsOwn) {
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "first", 1);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  EXPECT_EQ(run("sqlite3 '" + path + "' 'PRAGMA page_size'"), "16384\n");
  // The order matters: SQLite does not change the page size of a database in WAL mode, so the
  // journal mode goes to DELETE first, VACUUM then rebuilds the file with the new size, and WAL is
  // put back last. Only the two journal_mode statements print anything, hence "delete" and "wal".
  ASSERT_EQ(run("sqlite3 '" + path +
                "' 'PRAGMA journal_mode=DELETE' 'PRAGMA page_size=4096' 'VACUUM' 'PRAGMA journal_mode=WAL'"),
            "delete\nwal\n");
  ASSERT_EQ(run("sqlite3 '" + path + "' 'PRAGMA page_size'"), "4096\n");
  {
    Stack s(makeModel(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    insertNote(*s.context, "second", 2);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  EXPECT_EQ(run("sqlite3 '" + path + "' 'PRAGMA page_size'"), "4096\n");
  EXPECT_EQ(run("sqlite3 '" + path + "' 'PRAGMA integrity_check'"), "ok\n");
  // One row was written before the rebuild and one after it, so both must be readable from the
  // file with small pages.
  EXPECT_EQ(run("sqlite3 '" + path + "' 'SELECT title FROM Note ORDER BY displayOrder'"), "first\nsecond\n");
}

TEST_F(StoreTest, AdditiveModelChangeIsMigratedAndKeepsData) {
  {
    // Model 1 has neither the summary attribute nor the Tag entity that are used once model 2 has
    // opened the file.
    Stack s(makeModel(1), path);
    insertNote(*s.context, "old note", 1);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(2), path);
  ASSERT_TRUE(s.store) << s.error.description();
  auto notes = *s.context->executeFetchRequest(FetchRequest("Note"), nullptr);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]->value("title").stringValue(), "old note");
  // A row saved before the attribute existed must read as nil there, not as an empty string.
  EXPECT_TRUE(notes[0]->value("summary").isNull());
  notes[0]->setValue("summary", ns::Value("new column"));
  s.context->insertNewObject("Tag")->setValue("name", ns::Value("t"));
  ns::Error error;
  ASSERT_TRUE(s.context->save(&error)) << error.description();
  // The output of both statements follows in order: the migrated row with its new column, then the
  // row of the added table.
  EXPECT_EQ(run("sqlite3 '" + path + "' 'SELECT title, summary FROM Note; SELECT name FROM Tag'"),
            "old note|new column\nt\n");
}

TEST_F(StoreTest, AnIndexedAttributeIsIndexedInEveryStoreThatOpens) {
  // Gives the index's name on a line, or nothing when there is none. The SQL is in double quotes
  // for the shell because it contains single quotes itself.
  const std::string indexes = "sqlite3 '" + path + "' \"SELECT name FROM sqlite_master WHERE name = 'Note_summary'\"";
  { Stack s(makeModel(1), path); }
  EXPECT_EQ(run(indexes), "");
  { Stack s(makeModel(2), path); }
  EXPECT_EQ(run(indexes), "Note_summary\n");
  // A store whose index went missing gains it again at its next opening.
  run("sqlite3 '" + path + "' 'DROP INDEX Note_summary'");
  Stack s(makeModel(2), path);
  ASSERT_TRUE(s.store) << s.error.description();
  EXPECT_EQ(run(indexes), "Note_summary\n");
}

// An index is no change of the data: a build that adds one opens the
// stores of the builds before it, and they open its stores, write to them
// (the index kept up to date by SQLite) and leave them for it again.
TEST_F(StoreTest, AnIndexAddedLaterLeavesTheStoreOpenToEveryBuild) {
  const std::string indexes = "sqlite3 '" + path + "' \"SELECT name FROM sqlite_master WHERE name = 'Note_reminderDate'\"";
  // The two models differ in the last argument alone, so the index is the only thing that can set
  // the stores apart.
  const auto without = [] { return makeModel(1, DeleteRule::Cascade, false); };
  const auto with = [] { return makeModel(1, DeleteRule::Cascade, true); };
  {
    Stack s(without(), path);
    insertNote(*s.context, "old build", 1)->setValue("reminderDate", ns::Value(ns::Date(100)));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  {
    Stack s(with(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    insertNote(*s.context, "new build", 2)->setValue("reminderDate", ns::Value(ns::Date(200)));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  EXPECT_EQ(run(indexes), "Note_reminderDate\n");
  {
    Stack s(without(), path);
    ASSERT_TRUE(s.store) << s.error.description();
    insertNote(*s.context, "old build again", 3)->setValue("reminderDate", ns::Value(ns::Date(300)));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(with(), path);
  ASSERT_TRUE(s.store) << s.error.description();
  FetchRequest request("Note");
  // Of the dates 100, 200 and 300, the bound of 150 leaves the last two. The row with 300 was
  // saved under the model without the index, and the one with 200 under the model with it.
  request.setPredicate(Predicate::compare("reminderDate", Predicate::Operator::GreaterThan, ns::Value(ns::Date(150))));
  request.setSortDescriptors({SortDescriptor("reminderDate", true)});
  auto found = *s.context->executeFetchRequest(request, nullptr);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->value("title").stringValue(), "new build");
  EXPECT_EQ(found[1]->value("title").stringValue(), "old build again");
  // SQLite's integrity check also compares indexes with their tables, so an entry missing for the
  // row of the older model would show here.
  EXPECT_EQ(run("sqlite3 '" + path + "' 'PRAGMA integrity_check'"), "ok\n");
}

TEST_F(StoreTest, ChangedModelIsRefusedWithoutMigrationOptionsOrWhenNotAdditive) {
  { Stack s(makeModel(1), path); }
  {
    // The empty options are the point: model 2 could be reached by migration, as another test
    // shows, but without being asked for it the store must be refused with the version error.
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeModel(2));
    ns::Error error;
    EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, path, {}, &error));
    EXPECT_EQ(error.code(), kPersistentStoreIncompatibleVersionHashError);
  }
  // A type change cannot be inferred.
  auto changed = std::make_shared<ManagedObjectModel>();
  changed->addEntity("Folder").addAttribute("displayOrder", AttributeType::String);
  auto coordinator = std::make_shared<PersistentStoreCoordinator>(changed);
  ns::Error error;
  // Migration is allowed this time and still must fail. The check asks for the Cocoa domain and a
  // code other than 0, without fixing which code.
  EXPECT_FALSE(coordinator->addPersistentStore(kSQLiteStoreType, path, migrationOptions(), &error));
  EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
  EXPECT_NE(error.code(), 0);
  // The refused store is unchanged and still opens with its own model.
  Stack again(makeModel(1), path);
  EXPECT_TRUE(again.store) << again.error.description();
}

// A damaged file opens as no store, so nothing can be saved over it, and
// the file is left exactly as it was.
TEST_F(StoreTest, DamagedFileFailsCleanlyAndStaysAsItWas) {
  {
    Stack s(makeModel(), path);
    // Each title is over 100 characters, so the 300 rows need more than 30000 bytes and cannot fit
    // in one 16 KiB page.
    for (int i = 0; i < 300; ++i) insertNote(*s.context, "note " + std::to_string(i) + std::string(100, 'x'), i);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  const std::string store = readAll(path);
  // Makes sure the file is longer than one page, so that cutting it in half really takes away part
  // of the database.
  ASSERT_GT(store.size(), 16384u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", "this is not a database, just some text that is long enough to have a header"},
      {"cut short", store.substr(0, store.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the Stack opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    Stack s(makeModel(), path);
    EXPECT_FALSE(s.store);
    EXPECT_EQ(s.error.domain(), ns::kCocoaErrorDomain);
    EXPECT_EQ(s.error.code(), 259);
    EXPECT_NE(s.error.localizedDescription().find("is damaged"), std::string::npos) << s.error.description();
    EXPECT_TRUE(s.coordinator->persistentStores().empty());
    ns::Error error;
    // The context still takes objects without a store. The save has to fail and keep the insertion
    // pending, so that the caller's work is not silently dropped.
    insertNote(*s.context, "nowhere");
    EXPECT_FALSE(s.context->save(&error));
    EXPECT_TRUE(s.context->hasChanges());
    EXPECT_EQ(readAll(path), c.bytes);
  }
}

// A store the person may not write (a read-only file or folder) opens
// read-only: a save fails, saying the permission is missing. One they may
// not read opens as no store, saying so. Neither is called damaged, and
// both stay as they were.
// Root writes anything, so the opening runs in a child process as "nobody".
TEST_F(StoreTest, ReadOnlyOrUnreadableFileIsNotCalledDamaged) {
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "kept", 1);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  const std::string store = readAll(path);
  constexpr uid_t kNobody = 65534;
  // The expected text is the start of the child's report, in the form "store or none|saved or
  // unsaved|message". It is compared as a prefix, so a case may stop before the end of the
  // message.
  struct Case {
    const char* name;
    mode_t fileMode, folderMode;
    const char* expected;
  };
  // In the second case the file itself is writable, but SQLite needs to create its log or journal
  // beside it, which a folder of mode 0555 forbids.
  for (const Case& c :
       {Case{"read-only file", 0444, 0755,
             "store|unsaved|The file \u201cNotes.sqlite\u201d couldn\u2019t be saved because you don\u2019t have "
             "permission to write to it."},
        Case{"read-only folder", 0644, 0555,
             "store|unsaved|The file \u201cNotes.sqlite\u201d couldn\u2019t be saved because you don\u2019t have "
             "permission to write to its folder"},
        Case{"unreadable file", 0000, 0755,
             "none|unsaved|The file \u201cNotes.sqlite\u201d couldn\u2019t be opened because you don\u2019t have "
             "permission to view it."}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    // Under root the files are handed to the user the child will become, so that the owner bits
    // set above decide its access. Otherwise this process owns them already.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      // The group is changed first, because after setuid the process no longer has the right to do
      // it. Exit status 2 tells the parent that the change of user failed.
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
      Stack s(makeModel(), path);
      insertNote(*s.context, "lost");
      ns::Error saveError;
      const bool saved = s.context->save(&saveError);
      // Without a store the reason lies in the opening error; with one it lies in the failed save.
      // The child then leaves through _exit, which runs no destructors, so its copy of the fixture
      // does not remove the directory the parent still uses.
      std::string report = std::string(s.store ? "store" : "none") + "|" + (saved ? "saved" : "unsaved") + "|" +
                           (s.store ? saveError : s.error).localizedDescription();
      ::_exit(::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(out[1]);
    std::string report;
    char buffer[512];
    // read returns 0 once no write end is open, which is why the parent closed its own first.
    // Reading before waitpid also keeps a child with a long report from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 2 means the user could not be changed and 3 that the report was not fully written. A
    // child ended by a signal fails the first half of the condition.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string expected = c.expected;
    EXPECT_EQ(report.substr(0, expected.size()), expected) << report;
    EXPECT_EQ(report.find("damaged"), std::string::npos) << report;
    // Permissions are restored before the comparison, since a file of mode 0000 could not be read
    // back, and the next case starts from the same file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(readAll(path), store);
  }
}

TEST_F(StoreTest, ObjectURIsRoundTripAndForeignOrStaleOnesFailCleanly) {
  Stack s(makeModel(), path);
  auto note = insertNote(*s.context, "remember me");
  EXPECT_TRUE(note->objectID().isTemporaryID());
  // Taken before the save, which replaces the temporary ID with a permanent one; it serves below
  // as a URI that must not resolve.
  std::string temporaryURI = note->objectID().URIRepresentation();
  ASSERT_TRUE(s.context->save(nullptr));
  ASSERT_FALSE(note->objectID().isTemporaryID());
  std::string uri = note->objectID().URIRepresentation();
  // rfind with position 0 tests for a prefix. What follows "/Note/p" is the row's key, which is
  // not fixed here.
  EXPECT_EQ(uri.rfind(std::string(kObjectURIScheme) + "://" + s.store->identifier() + "/Note/p", 0), 0u) << uri;

  // Another stack on the same file resolves it to the same row.
  Stack other(makeModel(), path);
  auto id = other.coordinator->managedObjectIDForURIRepresentation(uri);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->URIRepresentation(), uri);
  ns::Error error;
  auto found = other.context->existingObjectWithID(*id, &error);
  ASSERT_TRUE(found) << error.description();
  EXPECT_EQ(found->value("title").stringValue(), "remember me");

  // Besides the empty string and the temporary URI, these hold an entity the model lacks, a
  // different store identifier, a key without digits, a key followed by a letter, and a web
  // address.
  const std::string malformed[] = {
      "",
      temporaryURI,
      "x-quillbox-object://" + s.store->identifier() + "/Nope/p1",
      "x-quillbox-object://00000000-0000-4000-8000-000000000000/Note/p1",
      "x-quillbox-object://" + s.store->identifier() + "/Note/p",
      "x-quillbox-object://" + s.store->identifier() + "/Note/p12x",
      "http://example.com/Note/p1",
  };
  for (const auto& bad : malformed) {
    EXPECT_FALSE(other.coordinator->managedObjectIDForURIRepresentation(bad)) << bad;
  }

  // Stale: the row was deleted after the URI was handed out.
  s.context->deleteObject(note);
  ASSERT_TRUE(s.context->save(nullptr));
  Stack third(makeModel(), path);
  auto staleID = third.coordinator->managedObjectIDForURIRepresentation(uri);
  // The URI still resolves, because its store and entity are known; that the row is gone only
  // shows when the object is asked for. A caller therefore has to handle failure at both steps.
  ASSERT_TRUE(staleID);
  // Cleared so that the code checked next can only come from the lookup below.
  error = {};
  EXPECT_FALSE(third.context->existingObjectWithID(*staleID, &error));
  EXPECT_EQ(error.code(), kManagedObjectReferentialIntegrityError);
}

TEST_F(StoreTest, MigratingCopiesToANewFileAndRemovingDetaches) {
  Stack s(makeModel(), path);
  insertNote(*s.context, "travels");
  ASSERT_TRUE(s.context->save(nullptr));
  std::string target = dir.file("Moved.sqlite");
  ns::Error error;
  auto moved = s.coordinator->migratePersistentStore(s.store, target, migrationOptions(), kSQLiteStoreType, &error);
  ASSERT_TRUE(moved) << error.description();
  EXPECT_EQ(moved->URL(), target);
  // The copy takes the place of the original in the coordinator, so the context created before the
  // move fetches from the new file without being rebuilt.
  ASSERT_EQ(s.coordinator->persistentStores().size(), 1u);
  EXPECT_EQ(fetchTitles(*s.context, "Note"), std::vector<std::string>{"travels"});
  // Existing destination: refused, nothing overwritten.
  EXPECT_FALSE(s.coordinator->migratePersistentStore(moved, path, {}, kSQLiteStoreType, &error));
  // The first removal works even after the refused migration, so that refusal left the store
  // attached. The second fails because the coordinator no longer has it.
  EXPECT_TRUE(s.coordinator->removePersistentStore(moved, &error));
  EXPECT_TRUE(s.coordinator->persistentStores().empty());
  EXPECT_FALSE(s.coordinator->removePersistentStore(moved, &error));
  // Removing a store only detaches it: the file and its rows remain.
  EXPECT_EQ(run("sqlite3 '" + target + "' 'SELECT title FROM Note'"), "travels\n");
}

// The protection class given among the options marks the store's file and
// the log and index beside it, which hold its newest rows; a copy opened
// with it is marked too, and a store opened without it is left unmarked.
TEST_F(StoreTest, TheProtectionOptionMarksTheStoreAndTheFilesBesideIt) {
  // getxattr returns a length and no terminating zero, so the string is built from exactly n
  // bytes. A negative result, as for a file without the attribute, becomes "(none)".
  auto protectionOf = [](const std::string& file) {
    char value[128];
    ssize_t n = ::getxattr(file.c_str(), "user.quillbox.protection", value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, size_t(n));
  };
  auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeModel());
  ns::Dictionary protectedOptions = migrationOptions();
  protectedOptions.set(kPersistentStoreFileProtectionKey, ns::Value(kFileProtectionCompleteUntilFirstUserAuthentication));
  ns::Error error;
  auto store = coordinator->addPersistentStore(kSQLiteStoreType, path, protectedOptions, &error);
  ASSERT_TRUE(store) << error.description();
  // Added to the same coordinator without the option, to show that the mark belongs to one store
  // and does not spread to its neighbours.
  auto plain = coordinator->addPersistentStore(kSQLiteStoreType, dir.file("Plain.sqlite"), migrationOptions(), &error);
  ASSERT_TRUE(plain) << error.description();
  // To be called while the store is open: SQLite normally deletes the "-wal" and "-shm" files when
  // the last connection closes, and the existence check would then fail.
  auto expectMarks = [&](const std::string& file, const std::string& protection) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(file + suffix);
      ASSERT_TRUE(std::filesystem::exists(file + suffix));
      EXPECT_EQ(protectionOf(file + suffix), protection);
    }
  };
  expectMarks(path, ns::kFileProtectionCompleteUntilFirstUserAuthentication);
  expectMarks(dir.file("Plain.sqlite"), "(none)");
  // A protection that names no class marks nothing, and the store opens.
  ns::Dictionary oddOptions = migrationOptions();
  // An integer where a protection class is expected as a string.
  oddOptions.set(kPersistentStoreFileProtectionKey, ns::Value(int64_t(1)));
  ASSERT_TRUE(coordinator->addPersistentStore(kSQLiteStoreType, dir.file("Odd.sqlite"), oddOptions, &error))
      << error.description();
  expectMarks(dir.file("Odd.sqlite"), "(none)");
  auto moved =
      coordinator->migratePersistentStore(store, dir.file("Moved.sqlite"), protectedOptions, kSQLiteStoreType, &error);
  ASSERT_TRUE(moved) << error.description();
  expectMarks(dir.file("Moved.sqlite"), ns::kFileProtectionCompleteUntilFirstUserAuthentication);
}

// A row's listed attributes are read alone, in the order listed, into a
// list that holds nothing else; a row that is not there is no failure.
TEST_F(StoreTest, FetchAttributesReadsTheListedValuesOfARowThatIsThere) {
  Stack s(makeModel(), path);
  ASSERT_TRUE(s.store) << s.error.description();
  auto milk = insertNote(*s.context, "Milk");
  milk->setValue("string", ns::Value("two litres"));
  ns::Error error;
  ASSERT_TRUE(s.context->save(&error)) << error.description();
  const EntityDescription& note = milk->entity();
  const int64_t key = milk->objectID().primaryKey();
  // The list sets the order of the results: values[0] belongs to "string" and values[1] to
  // "title".
  const std::vector<size_t> stringThenTitle = {*note.attributeIndex("string"), *note.attributeIndex("title")};

  std::vector<ns::Value> values;
  bool found = false;
  ASSERT_TRUE(s.store->fetchAttributes(note, key, stringThenTitle, &values, &found, &error)) << error.description();
  EXPECT_TRUE(found);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].stringValue(), "two litres");
  EXPECT_EQ(values[1].stringValue(), "Milk");

  // Only one note was saved, so key + 1 names no row. The call succeeds with found set to false,
  // and it must also empty the list, which still holds the two values from the call before.
  EXPECT_TRUE(s.store->fetchAttributes(note, key + 1, stringThenTitle, &values, &found, &error)) << error.description();
  EXPECT_FALSE(found);
  EXPECT_TRUE(values.empty());
}

// The older iCloud mechanism's mark: kept by a store added under a content
// name, left behind by a copy opened with the option that removes it.
TEST_F(StoreTest, UbiquitousContentNameStaysUntilAnOpeningRemovesIt) {
  // Gives the stored name and a newline, or an empty string when the metadata has no such row.
  auto nameIn = [](const std::string& file) {
    return run("sqlite3 '" + file + "' \"SELECT value FROM _metadata WHERE key = 'ubiquitousContentName'\"");
  };
  auto coordinator = std::make_shared<PersistentStoreCoordinator>(makeModel());
  ns::Dictionary ubiquitous = migrationOptions();
  ubiquitous.set(kPersistentStoreUbiquitousContentNameKey, ns::Value("CloudNotes"));
  ns::Error error;
  auto store = coordinator->addPersistentStore(kSQLiteStoreType, path, ubiquitous, &error);
  ASSERT_TRUE(store) << error.description();
  EXPECT_EQ(nameIn(path), "CloudNotes\n");

  struct Case {
    const char* file;
    bool remove;
    const char* name;
  } cases[] = {{"Kept.sqlite", false, "CloudNotes\n"}, {"Plain.sqlite", true, ""}};
  // The copies form a chain: the first store is copied to "Kept.sqlite", and that one to
  // "Plain.sqlite". The second copy thus starts from a file known to hold the name, so its absence
  // there comes from the option.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ns::Dictionary options = migrationOptions();
    if (c.remove) options.set(kPersistentStoreRemoveUbiquitousMetadataOption, ns::Value(true));
    std::string target = dir.file(c.file);
    auto moved = coordinator->migratePersistentStore(store, target, options, kSQLiteStoreType, &error);
    ASSERT_TRUE(moved) << error.description();
    EXPECT_EQ(nameIn(target), c.name);
    // Migration detaches its source, so the next copy has to start from the store just returned.
    store = moved;
  }
  // Removing the name from a copy must not reach back into the file the chain began with.
  EXPECT_EQ(nameIn(path), "CloudNotes\n");
  // Not a mark its users may write.
  EXPECT_FALSE(store->setMetadataInteger("ubiquitousContentName", 1, &error));
}

}  // namespace
}  // namespace cd::testing
