// Saves kept in one transaction (ManagedObjectContext::saveAtomically):
// another process reading the file (sqlite3) sees none of them until the
// run commits, then all; a run taken back leaves the
// file and the context as they were before it, and its observers hear the
// way back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "Platform/CoreData/tests/TestModel.h"

namespace cd::testing {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  // The notes in the file as another process reads them (sqlite3).
  int notesInFile() {
    std::string out;
    FILE* pipe = ::popen(("sqlite3 '" + path + "' 'SELECT count(*) FROM Note'").c_str(), "r");
    char buffer[64];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    return out.empty() ? -1 : std::atoi(out.c_str());
  }

  TemporaryDirectory dir;
  std::string path = dir.file("Notes.sqlite");
};

struct HeardChanges : ContextChangeObserver {
  std::vector<ObjectChanges> changes;
  void contextObjectsDidChange(const ObjectChanges& c) override { changes.push_back(c); }
};

TEST_F(TransactionTest, SavesOfARunReachTheFileTogetherAndOtherContextsOnceCommitted) {
  Stack s(makeModel(), path);
  auto inbox = insertFolder(*s.context, "Inbox");
  insertNote(*s.context, "before", 0, inbox);
  ASSERT_TRUE(s.context->save(nullptr));
  auto watcher = std::make_shared<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
  watcher->setPersistentStoreCoordinator(s.coordinator);
  watcher->setAutomaticallyMergesChangesFromParent(true);
  auto bystander = std::make_shared<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
  bystander->setPersistentStoreCoordinator(s.coordinator);

  ns::Error error;
  const bool committed = s.context->saveAtomically([&] {
    for (int batch = 0; batch < 3; ++batch) {
      insertNote(*s.context, "new", 1, inbox);
      insertNote(*s.context, "new", 2, inbox);
      if (!s.context->save(nullptr)) return false;
      s.context->refreshAllObjects();
    }
    EXPECT_EQ(s.context->countForFetchRequest(FetchRequest("Note"), nullptr), 7u) << "the run reads its own saves";
    EXPECT_EQ(notesInFile(), 1) << "another process reads the file as before the run";
    // Another context's save would be taken back with the run, unseen.
    insertNote(*bystander, "elsewhere");
    ns::Error refused;
    EXPECT_FALSE(bystander->save(&refused));
    EXPECT_NE(refused.localizedDescription().find("transaction"), std::string::npos) << refused.description();
    return true;
  }, &error);
  ASSERT_TRUE(committed) << error.description();
  EXPECT_EQ(notesInFile(), 7);
  size_t merged = 0;
  watcher->performAndWait([&] { merged = watcher->registeredObjectCount(); });
  EXPECT_EQ(merged, 7u) << "the watching context merges the six notes (and their folder) once in the file";
  EXPECT_TRUE(bystander->save(&error)) << error.description();
  EXPECT_EQ(notesInFile(), 8);
}

TEST_F(TransactionTest, ARunTakenBackLeavesFileAndContextAsBefore) {
  Stack s(makeModel(), path);
  auto work = insertFolder(*s.context, "Work");
  auto old = insertNote(*s.context, "old", 0, work);
  auto gone = insertNote(*s.context, "gone", 1, work);
  ASSERT_TRUE(s.context->save(nullptr));
  HeardChanges heard;
  s.context->addChangeObserver(&heard);

  std::shared_ptr<ManagedObject> made, unsaved;
  const bool committed = s.context->saveAtomically([&] {
    made = insertNote(*s.context, "made", 0, work);
    old->setValue("displayOrder", ns::Value(2));
    EXPECT_TRUE(s.context->save(nullptr));
    s.context->deleteObject(gone);
    EXPECT_TRUE(s.context->save(nullptr));
    unsaved = insertNote(*s.context, "unsaved", 3, work);
    return false;
  }, nullptr);
  s.context->removeChangeObserver(&heard);
  EXPECT_FALSE(committed);

  Stack reader(makeModel(), path);
  EXPECT_EQ(fetchTitles(*reader.context, "Note"), (std::vector<std::string>{"gone", "old"}));
  EXPECT_FALSE(s.context->hasChanges());
  EXPECT_EQ(made->managedObjectContext(), nullptr);
  EXPECT_EQ(unsaved->managedObjectContext(), nullptr);
  EXPECT_EQ(old->value("displayOrder").integerValue(), 0) << "read again from the file";
  EXPECT_EQ(fetchTitles(*s.context, "Note"), (std::vector<std::string>{"gone", "old"}));
  EXPECT_EQ(work->countOfObjects("notes"), 2u);
  ASSERT_FALSE(heard.changes.empty());
  const ObjectChanges& back = heard.changes.back();
  EXPECT_EQ(back.deleted.size(), 2u) << "the note made and saved, and the one unsaved";
  EXPECT_EQ(titles(back.inserted), std::vector<std::string>{"gone"});
  EXPECT_NE(std::find(back.updated.begin(), back.updated.end(), old), back.updated.end());

  // The context goes on as before: its next save is a save of its own.
  insertNote(*s.context, "after", 2, work);
  ASSERT_TRUE(s.context->save(nullptr));
  EXPECT_EQ(fetchTitles(*Stack(makeModel(), path).context, "Note"), (std::vector<std::string>{"after", "gone", "old"}));
}

// A long run grows the log to its size (its pages wait there for the
// commit); the room is given back at the next save, not kept while the
// store stays open.
TEST_F(TransactionTest, TheLogALongRunGrewIsCutBackAtTheNextSave) {
  Stack s(makeModel(), path);
  const ns::Data blob(64 * 1024, 'x');
  ASSERT_TRUE(s.context->saveAtomically([&] {
    for (int batch = 0; batch < 8; ++batch) {
      for (int i = 0; i < 16; ++i) insertNote(*s.context, "big")->setValue("blob", ns::Value(blob));
      if (!s.context->save(nullptr)) return false;
      s.context->refreshAllObjects();
    }
    return true;
  }, nullptr));
  const auto logSize = [&] { return std::filesystem::file_size(path + "-wal"); };
  EXPECT_GT(logSize(), 6u << 20);
  insertNote(*s.context, "after");
  ASSERT_TRUE(s.context->save(nullptr));
  EXPECT_LE(logSize(), 4u << 20);
}

// A run through a coordinator of the same store on connections of its own
// holds up no reader of the first: while it is open, the first
// coordinator's context fetches the file as it was, at once (a fetch that
// waited would never end, the run waiting for it). Once committed, the
// context merges the run's new rows as the run's connection read them
// back, not reading them again.
TEST_F(TransactionTest, ARunOnConnectionsOfItsOwnHoldsNoReaderUpAndMergesTheRowsItReadBack) {
  Stack s(makeModel(), path);
  auto inbox = insertFolder(*s.context, "Inbox");
  insertNote(*s.context, "before", 0, inbox);
  ASSERT_TRUE(s.context->save(nullptr));
  HeardChanges heard;
  s.context->addChangeObserver(&heard);
  ns::Error error;
  auto own = s.coordinator->withConnectionsOfItsOwn(&error);
  ASSERT_TRUE(own) << error.description();
  auto writer = std::make_shared<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::PrivateQueue);
  writer->setPersistentStoreCoordinator(own);

  std::promise<bool> saved;
  std::promise<void> read;
  SavedObjectIDs ids;
  auto run = std::async(std::launch::async, [&] {
    bool committed = false;
    writer->performAndWait([&] {
      committed = writer->saveAtomically([&] {
        auto folder = writer->objectWithID(inbox->objectID());
        std::vector<std::shared_ptr<ManagedObject>> made;
        for (int i = 1; i <= 3; ++i) made.push_back(insertNote(*writer, "new", i, folder));
        // A save that fails is said at once, and the run ends without waiting.
        const bool wrote = writer->save(nullptr);
        for (const auto& note : made) ids.inserted.push_back(note->objectID());
        saved.set_value(wrote);
        if (!wrote) return false;
        read.get_future().wait();
        return true;
      }, nullptr);
    });
    return committed;
  });
  const bool wrote = saved.get_future().get();
  EXPECT_EQ(s.context->countForFetchRequest(FetchRequest("Note"), nullptr), 1u)
      << "the first coordinator reads the file as before the run";
  read.set_value();
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(run.get());
  EXPECT_EQ(notesInFile(), 4);
  EXPECT_TRUE(heard.changes.empty()) << "its observers hear of the run only when the context is told";

  // The rows of those that exist: not of a key no row has, of an object
  // never saved, or of a store the coordinator does not have.
  auto asked = ids.inserted;
  asked.push_back(ManagedObjectID::permanent(ids.inserted[0].entity(), ids.inserted[0].internedStoreIdentifier(), 9999));
  asked.push_back(ManagedObjectID::temporary(ids.inserted[0].entity()));
  asked.push_back(ManagedObjectID::permanent(ids.inserted[0].entity(), std::string("another store"), 1));
  ObjectRows rows = own->readRows(asked);
  ASSERT_EQ(rows.size(), 3u);
  // A row given is taken as given: the first note's title as read back is
  // changed here, and the context shows it.
  const size_t title = *s.coordinator->managedObjectModel()->entity("Note")->attributeIndex("title");
  rows.at(ids.inserted[0]).values[title] = ns::Value("as read back");
  s.context->mergeChanges(ids, std::move(rows));
  ASSERT_EQ(heard.changes.size(), 1u);
  EXPECT_EQ(heard.changes[0].inserted.size(), 3u);
  EXPECT_EQ(s.context->countForFetchRequest(FetchRequest("Note"), nullptr), 4u);
  EXPECT_EQ(s.context->objectWithID(ids.inserted[0])->value("title"), ns::Value("as read back"));
  EXPECT_EQ(s.context->objectWithID(ids.inserted[1])->value("title"), ns::Value("new"));
  // A row two saves of a run changed is listed twice: the row given is
  // taken once, and the store read for the other.
  SavedObjectIDs twice;
  twice.updated = {ids.inserted[1], ids.inserted[1]};
  s.context->mergeChanges(twice, own->readRows({ids.inserted[1]}));
  EXPECT_EQ(s.context->objectWithID(ids.inserted[1])->value("title"), ns::Value("new"));
  s.context->removeChangeObserver(&heard);
}

}  // namespace
}  // namespace cd::testing
