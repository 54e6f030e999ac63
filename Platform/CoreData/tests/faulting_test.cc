// What the store does so that objects are made only when touched: fetches
// in batches come back as faults and load a batch per touch, counts (of a
// request or of a to-many relationship) make no object and still see the
// context's unsaved changes, and a refreshed object drops its values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Platform/CoreData/tests/TestModel.h"

namespace cd::testing {
namespace {

using Op = Predicate::Operator;

class FaultingTest : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::string path = dir.file("Notes.sqlite");
};

TEST_F(FaultingTest, BatchedFetchGivesFaultsAndATouchLoadsItsBatchAlone) {
  {
    Stack s(makeModel(), path);
    for (int i = 0; i < 10; ++i) insertNote(*s.context, "n" + std::to_string(i), 9 - i);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  FetchRequest request("Note");
  request.setSortDescriptors({SortDescriptor("displayOrder", true)});
  request.setFetchBatchSize(4);
  auto notes = *s.context->executeFetchRequest(request, nullptr);
  ASSERT_EQ(notes.size(), 10u);
  for (const auto& n : notes) EXPECT_TRUE(n->isFault());

  // The sixth note sorts in the second batch (positions 4 to 7).
  EXPECT_EQ(notes[5]->value("title").stringValue(), "n4");
  for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i]->isFault(), i < 4 || i > 7) << i;

  // A row deleted meanwhile by another context leaves its fault empty and
  // the rest of its batch whole.
  {
    Stack other(makeModel(), path);
    auto victim = *other.context->executeFetchRequest(FetchRequest("Note"), nullptr);
    for (const auto& n : victim) {
      if (n->value("title").stringValue() == "n0") other.context->deleteObject(n);
    }
    ASSERT_TRUE(other.context->save(nullptr));
  }
  EXPECT_EQ(notes[8]->value("title").stringValue(), "n1");
  EXPECT_TRUE(notes[9]->value("title").isNull());
  EXPECT_FALSE(s.context->existingObjectWithID(notes[9]->objectID(), nullptr));

  // A limit is the store's too.
  request.setFetchLimit(3);
  EXPECT_EQ(titles(*s.context->executeFetchRequest(request, nullptr)), (std::vector<std::string>{"n9", "n8", "n7"}));
}

// A fault of a batched fetch holds no state until it is first touched, and
// whichever touch comes first, from the fault itself or from an object it is
// linked to, leaves it whole: what it reads, and what is saved after.
TEST_F(FaultingTest, AnyFirstTouchOfAFaultLeavesItWhole) {
  // A store of its own for each case.
  auto seed = [](const std::string& path) {
    Stack s(makeModel(), path);
    auto a = insertFolder(*s.context, "A", 0);
    auto b = insertFolder(*s.context, "B", 1);
    for (const char* title : {"a0", "a1", "a2"}) insertNote(*s.context, title, 0, a);
    for (const char* title : {"b0", "b1"}) insertNote(*s.context, title, 0, b);
    return s.context->save(nullptr);
  };
  // Each note as "folder:title", "-" for none, in the order of the titles.
  auto stored = [](const std::string& path) {
    Stack s(makeModel(), path);
    std::vector<std::string> out;
    FetchRequest request("Note");
    request.setSortDescriptors({SortDescriptor("title", true)});
    const auto notes = *s.context->executeFetchRequest(request, nullptr);
    for (const auto& note : notes) {
      auto folder = note->object("folder");
      out.push_back((folder ? folder->value("title").stringValue() : "-") + ":" + note->value("title").stringValue());
    }
    return out;
  };
  const std::vector<std::string> initial = {"A:a0", "A:a1", "A:a2", "B:b0", "B:b1"};
  using Objects = std::vector<std::shared_ptr<ManagedObject>>;
  // notes: a0 a1 a2 b0 b1; folders: A B; all faults not yet touched.
  const struct {
    const char* name;
    std::function<void(Stack&, const Objects& notes, const Objects& folders)> touch;
    std::vector<std::string> after;
  } cases[] = {
      {"a value",
       [](Stack&, const Objects& notes, const Objects&) { EXPECT_EQ(notes[1]->value("title").stringValue(), "a1"); },
       initial},
      {"a to-one",
       [](Stack&, const Objects& notes, const Objects& folders) { EXPECT_EQ(notes[3]->object("folder"), folders[1]); },
       initial},
      {"a key path through a to-one",
       [](Stack&, const Objects& notes, const Objects&) {
         EXPECT_EQ(notes[0]->valueForKeyPath("folder.title").value.stringValue(), "A");
       },
       initial},
      {"a to-one set to another fault",
       [](Stack&, const Objects& notes, const Objects& folders) { notes[0]->setObject("folder", folders[1]); },
       {"B:a0", "A:a1", "A:a2", "B:b0", "B:b1"}},
      {"a fault added to a fault's to-many",
       [](Stack&, const Objects& notes, const Objects& folders) { folders[0]->addObject("notes", notes[4]); },
       {"A:a0", "A:a1", "A:a2", "B:b0", "A:b1"}},
      {"a fault removed from a fault's to-many",
       [](Stack&, const Objects& notes, const Objects& folders) { folders[0]->removeObject("notes", notes[1]); },
       {"A:a0", "-:a1", "A:a2", "B:b0", "B:b1"}},
      {"a to-many counted and listed",
       [](Stack&, const Objects&, const Objects& folders) {
         EXPECT_EQ(folders[1]->countOfObjects("notes"), 2u);
         EXPECT_EQ(folders[0]->objects("notes").size(), 3u);
       },
       initial},
      {"a note deleted", [](Stack& s, const Objects& notes, const Objects&) { s.context->deleteObject(notes[2]); },
       {"A:a0", "A:a1", "B:b0", "B:b1"}},
      {"a folder deleted with its notes",
       [](Stack& s, const Objects&, const Objects& folders) { s.context->deleteObject(folders[1]); },
       {"A:a0", "A:a1", "A:a2"}},
      {"everything refreshed first",
       [](Stack& s, const Objects& notes, const Objects&) {
         s.context->refreshAllObjects();
         EXPECT_EQ(notes[4]->valueForKeyPath("folder.title").value.stringValue(), "B");
       },
       initial},
      {"its context gone first",
       [](Stack& s, const Objects& notes, const Objects& folders) {
         EXPECT_EQ(notes[2]->value("title").stringValue(), "a2");  // its batch read, the texts left unread
         s.context.reset();
         EXPECT_TRUE(notes[0]->value("title").isNull());
         EXPECT_EQ(notes[0]->object("folder"), nullptr);
         EXPECT_TRUE(notes[2]->value("string").isNull()) << "no store left to read it from";
         EXPECT_EQ(folders[0]->countOfObjects("notes"), 0u);
         EXPECT_TRUE(folders[0]->objects("notes").empty());
       },
       initial},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("touch" + std::to_string(n++) + ".sqlite");
    ASSERT_TRUE(seed(path));
    Stack s(makeModel(), path);
    auto faults = [&](const char* entity, const char* key) {
      FetchRequest request(entity);
      request.setSortDescriptors({SortDescriptor(key, true)});
      request.setFetchBatchSize(2);
      return *s.context->executeFetchRequest(request, nullptr);
    };
    const Objects notes = faults("Note", "title"), folders = faults("Folder", "displayOrder");
    ASSERT_EQ(notes.size(), 5u);
    ASSERT_EQ(folders.size(), 2u);
    c.touch(s, notes, folders);
    if (s.context) {
      ASSERT_TRUE(s.context->save(nullptr));
    }
    EXPECT_EQ(stored(path), c.after);
  }
}

// A batch read for a list leaves each note's long string and text unread:
// SQLite makes nothing near their size while the titles are shown. Each is
// read when asked for (by a key path, as stored bytes, and in memory by a
// predicate); a note changed around them keeps them, one set or cleared
// unread keeps what was set, and one whose row went meanwhile reads as
// empty.
TEST_F(FaultingTest, ABatchLeavesLongTextsUnreadUntilAskedFor) {
  const std::string longText = std::string(2 << 20, 'x') + " end #";
  const auto text = [&](int i) { return longText + std::to_string(i); };
  const auto rich = [&](int i) { return longText + "rich" + std::to_string(i); };
  const auto bytes = [](const std::string& s) {  // as MarkedTextTransformer stores it
    ns::Data d{'T'};
    d.insert(d.end(), s.begin(), s.end());
    return d;
  };
  constexpr int kNotes = 5;
  {
    Stack s(makeModel(), path);
    for (int i = 0; i < kNotes; ++i) {
      auto note = insertNote(*s.context, "n" + std::to_string(i), i);
      note->setValue("string", ns::Value(text(i)));
      note->setTransformable("text", rich(i));
    }
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  FetchRequest request("Note");
  request.setSortDescriptors({SortDescriptor("displayOrder", true)});
  request.setFetchBatchSize(8);
  auto notes = *s.context->executeFetchRequest(request, nullptr);
  ASSERT_EQ(notes.size(), size_t{kNotes});
  sqlite3_int64 current = 0, largest = 0;
  sqlite3_status64(SQLITE_STATUS_MALLOC_SIZE, &current, &largest, 1);
  EXPECT_EQ(titles(notes), (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4"}));
  sqlite3_status64(SQLITE_STATUS_MALLOC_SIZE, &current, &largest, 1);
  EXPECT_LT(largest, static_cast<sqlite3_int64>(longText.size() / 4))
      << "bytes in SQLite's largest allocation while the titles were read";

  Stack other(makeModel(), path);
  other.context->deleteObject(other.context->existingObjectWithID(notes[4]->objectID(), nullptr));
  ASSERT_TRUE(other.context->save(nullptr));

  EXPECT_EQ(notes[0]->value("string").stringValue(), text(0));
  EXPECT_EQ(std::any_cast<std::string>(notes[0]->transformable("text")), rich(0));
  notes[0]->setValue("string", ns::Value(text(0)));
  EXPECT_FALSE(notes[0]->hasChanges()) << "the value it has, once read, is no change";
  notes[1]->setTransformableData("text", bytes("set"));
  EXPECT_TRUE(Predicate::contains("string", "END #1", Predicate::CaseInsensitive)->evaluate(*notes[1]));
  EXPECT_FALSE(Predicate::contains("string", "end #0", 0)->evaluate(*notes[1]));
  EXPECT_EQ(std::any_cast<std::string>(notes[1]->transformable("text")), "set") << "not read over";
  EXPECT_EQ(notes[2]->valueForKeyPath("string").value.stringValue(), text(2));
  notes[2]->setValue("title", ns::Value("renamed"));
  notes[2]->setValue("displayOrder", ns::Value(20));
  notes[3]->setValue("string", ns::Value());
  EXPECT_TRUE(notes[3]->value("string").isNull()) << "not read over";
  EXPECT_TRUE(notes[4]->value("string").isNull());
  EXPECT_FALSE(notes[4]->transformable("text").has_value());
  ASSERT_TRUE(s.context->save(nullptr));
  EXPECT_EQ(notes[3]->transformableData("text"), bytes(rich(3))) << "left unread by the save";

  Stack fresh(makeModel(), path);
  auto stored = *fresh.context->executeFetchRequest(request, nullptr);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(titles(stored), (std::vector<std::string>{"n0", "n1", "n3", "renamed"}));
  EXPECT_EQ(std::any_cast<std::string>(stored[1]->transformable("text")), "set");
  EXPECT_EQ(stored[3]->value("string").stringValue(), text(2));
  EXPECT_EQ(std::any_cast<std::string>(stored[3]->transformable("text")), rich(2));
  EXPECT_TRUE(stored[2]->value("string").isNull());
  EXPECT_EQ(std::any_cast<std::string>(stored[2]->transformable("text")), rich(3));

  // A text set as an object over one left unread is the one set: read
  // here, as stored bytes (none until saved), and once saved. Checked as
  // true or false, so that a failure does not print a long text read instead.
  stored[0]->setTransformable("text", std::string("set over"));
  EXPECT_TRUE(std::any_cast<std::string>(stored[0]->transformable("text")) == "set over");
  EXPECT_FALSE(stored[0]->transformableData("text").has_value());
  ASSERT_TRUE(fresh.context->save(nullptr));
  Stack after(makeModel(), path);
  auto saved = *after.context->executeFetchRequest(request, nullptr);
  EXPECT_TRUE(std::any_cast<std::string>(saved[0]->transformable("text")) == "set over");
}

// The IDs of a fetch come in its order and make no object, while the store
// alone answers; with unsaved changes of the entity the context's view,
// changes included, gives them.
TEST_F(FaultingTest, ObjectIDsComeInOrderAndMakeNoObject) {
  {
    Stack s(makeModel(), path);
    auto work = insertFolder(*s.context, "Work", 0);
    for (int i = 0; i < 6; ++i) insertNote(*s.context, "w" + std::to_string(i), 5 - i, work);
    insertNote(*s.context, "loose", 0);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  auto work = (*s.context->executeFetchRequest(FetchRequest("Folder"), nullptr))[0];
  FetchRequest request("Note");
  request.setPredicate(Predicate::compare("folder", Op::EqualTo, work));
  request.setSortDescriptors({SortDescriptor("displayOrder", true)});
  auto ids = *s.context->executeFetchRequestForObjectIDs(request, nullptr);
  EXPECT_EQ(s.context->registeredObjectCount(), 1u) << "no note was made for its ID";
  std::vector<std::string> titles;
  for (const auto& id : ids) titles.push_back(s.context->objectWithID(id)->value("title").stringValue());
  EXPECT_EQ(titles, (std::vector<std::string>{"w5", "w4", "w3", "w2", "w1", "w0"}));

  // A new note, and one moved to the front, count before saving.
  Stack other(makeModel(), path);
  auto otherWork = (*other.context->executeFetchRequest(FetchRequest("Folder"), nullptr))[0];
  request.setPredicate(Predicate::compare("folder", Op::EqualTo, otherWork));
  auto moved = other.context->executeFetchRequest(request, nullptr)->back();
  moved->setValue("displayOrder", ns::Value(-2));
  auto fresh = insertNote(*other.context, "new", -1, otherWork);
  auto unsaved = *other.context->executeFetchRequestForObjectIDs(request, nullptr);
  ASSERT_EQ(unsaved.size(), 7u);
  EXPECT_EQ(unsaved[0], moved->objectID());
  EXPECT_EQ(unsaved[1], fresh->objectID());
}

// Counts by the store agree with counting what a fetch returns, whatever
// the context holds unsaved: moved, new and deleted notes.
TEST_F(FaultingTest, CountsMakeNoObjectAndSeeUnsavedChanges) {
  {
    Stack s(makeModel(), path);
    auto work = insertFolder(*s.context, "Work", 0);
    auto home = insertFolder(*s.context, "Home", 1);
    for (int i = 0; i < 50; ++i) insertNote(*s.context, "w" + std::to_string(i), i, work);
    for (int i = 0; i < 5; ++i) insertNote(*s.context, "h" + std::to_string(i), i, home);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  auto folders = *s.context->executeFetchRequest(FetchRequest("Folder"), nullptr);
  auto work = folders[0]->value("title").stringValue() == "Work" ? folders[0] : folders[1];
  auto home = work == folders[0] ? folders[1] : folders[0];
  EXPECT_EQ(work->countOfObjects("notes"), 50u);
  EXPECT_EQ(home->countOfObjects("notes"), 5u);
  EXPECT_EQ(s.context->countForFetchRequest(FetchRequest("Note"), nullptr), 55u);
  EXPECT_EQ(s.context->registeredObjectCount(), 2u) << "no note was made to be counted";

  // Two notes move from Work to Home, three new ones join Work, one of
  // Home goes, one of Work is renumbered: all unsaved.
  auto inWork = Predicate::compare("folder", Op::EqualTo, work);
  auto inHome = Predicate::compare("folder", Op::EqualTo, home);
  FetchRequest fromWork("Note");
  fromWork.setPredicate(inWork);
  fromWork.setSortDescriptors({SortDescriptor("displayOrder", true)});
  auto workNotes = *s.context->executeFetchRequest(fromWork, nullptr);
  workNotes[0]->setObject("folder", home);
  workNotes[1]->setObject("folder", home);
  workNotes[2]->setValue("displayOrder", ns::Value(100));
  for (int i = 0; i < 3; ++i) insertNote(*s.context, "new" + std::to_string(i), 200 + i, work);
  FetchRequest fromHome("Note");
  fromHome.setPredicate(inHome);
  s.context->deleteObject((*s.context->executeFetchRequest(fromHome, nullptr))[0]);

  EXPECT_EQ(work->countOfObjects("notes"), 51u);
  EXPECT_EQ(home->countOfObjects("notes"), 6u);
  const std::pair<const char*, PredicatePtr> cases[] = {
      {"all", nullptr},
      {"in Work", inWork},
      {"in Home", inHome},
      {"ordered from 40", Predicate::compare("displayOrder", Op::GreaterThanOrEqualTo, ns::Value(40))},
      {"Work and from 40", Predicate::andPredicate({inWork, Predicate::compare("displayOrder", Op::GreaterThanOrEqualTo,
                                                                               ns::Value(40))})},
      {"titled new0", Predicate::compare("title", Op::EqualTo, ns::Value("new0"))},
  };
  for (const auto& [name, predicate] : cases) {
    SCOPED_TRACE(name);
    FetchRequest request("Note");
    request.setPredicate(predicate);
    EXPECT_EQ(s.context->countForFetchRequest(request, nullptr), s.context->executeFetchRequest(request, nullptr)->size());
  }
  // What was counted is what is saved.
  ASSERT_TRUE(s.context->save(nullptr));
  Stack fresh(makeModel(), path);
  FetchRequest all("Note");
  EXPECT_EQ(fresh.context->countForFetchRequest(all, nullptr), 57u);

  // A list once loaded is counted as listed, though another stack has
  // saved a note into it since.
  const size_t listed = home->objects("notes").size();
  FetchRequest homeRequest("Folder");
  homeRequest.setPredicate(Predicate::compare("title", Op::EqualTo, ns::Value("Home")));
  insertNote(*fresh.context, "elsewhere", 0, (*fresh.context->executeFetchRequest(homeRequest, nullptr))[0]);
  ASSERT_TRUE(fresh.context->save(nullptr));
  EXPECT_EQ(home->countOfObjects("notes"), listed);
}

// A decoded transformable let go comes back from the bytes it was read
// from; one set since (nothing stored to come back from) is never let go.
TEST_F(FaultingTest, ADecodedTransformableIsLetGoOnlyWhileItsBytesAreHeld) {
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "kept", 0)->setTransformable("text", std::string("rich"));
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  auto note = (*s.context->executeFetchRequest(FetchRequest("Note"), nullptr))[0];
  EXPECT_EQ(std::any_cast<std::string>(note->transformable("text")), "rich");
  note->releaseDecodedTransformable("text");
  EXPECT_EQ(std::any_cast<std::string>(note->transformable("text")), "rich");
  EXPECT_FALSE(note->hasChanges());

  note->setTransformable("text", std::string("new"));
  note->releaseDecodedTransformable("text");
  EXPECT_EQ(std::any_cast<std::string>(note->transformable("text")), "new");
  ASSERT_TRUE(s.context->save(nullptr));
  Stack fresh(makeModel(), path);
  auto stored = (*fresh.context->executeFetchRequest(FetchRequest("Note"), nullptr))[0];
  EXPECT_EQ(std::any_cast<std::string>(stored->transformable("text")), "new");
}

// Taken, a decoded object goes as a released one does, to be decoded again
// from the bytes held; a value set since is copied, never taken. Bytes set
// as the store holds them are decoded only when asked for, and stored as
// they are.
TEST_F(FaultingTest, ATransformableIsTakenOnlyWhileItsBytesAreHeldAndSetByItsBytes) {
  const std::string rich(100, 'r');  // held apart from the object, so that a copy shows
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "kept", 0)->setTransformable("text", rich);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  auto note = (*s.context->executeFetchRequest(FetchRequest("Note"), nullptr))[0];
  const char* decoded = std::any_cast<const std::string&>(note->transformable("text")).data();
  std::any taken = note->takeTransformable("text");
  EXPECT_EQ(std::any_cast<const std::string&>(taken).data(), decoded) << "taken, not copied";
  EXPECT_NE(std::any_cast<const std::string&>(note->transformable("text")).data(), decoded);
  EXPECT_EQ(std::any_cast<std::string>(note->transformable("text")), rich);
  EXPECT_FALSE(note->hasChanges());

  note->setTransformable("text", std::string(100, 'n'));
  const char* set = std::any_cast<const std::string&>(note->transformable("text")).data();
  taken = note->takeTransformable("text");
  EXPECT_NE(std::any_cast<const std::string&>(taken).data(), set) << "copied";
  EXPECT_EQ(std::any_cast<const std::string&>(note->transformable("text")).data(), set);

  note->setTransformableData("text", ns::Data{'T', 'b', 'y', 't', 'e', 's'});
  EXPECT_EQ(note->transformableData("text"), (ns::Data{'T', 'b', 'y', 't', 'e', 's'}));
  EXPECT_EQ(std::any_cast<std::string>(note->transformable("text")), "bytes");
  ASSERT_TRUE(s.context->save(nullptr));
  Stack fresh(makeModel(), path);
  auto stored = (*fresh.context->executeFetchRequest(FetchRequest("Note"), nullptr))[0];
  EXPECT_EQ(stored->transformableData("text"), (ns::Data{'T', 'b', 'y', 't', 'e', 's'}));
}

TEST_F(FaultingTest, RefreshDropsTheValuesOfAnUnchangedObjectOnly) {
  {
    Stack s(makeModel(), path);
    auto note = insertNote(*s.context, "kept", 0);
    note->setTransformable("text", std::string("rich"));
    insertNote(*s.context, "changed", 1);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  FetchRequest request("Note");
  request.setSortDescriptors({SortDescriptor("displayOrder", true)});
  auto notes = *s.context->executeFetchRequest(request, nullptr);
  // The stored bytes as they are, read without decoding them.
  EXPECT_EQ(notes[0]->transformableData("text"), (ns::Data{'T', 'r', 'i', 'c', 'h'}));
  EXPECT_EQ(notes[1]->transformableData("text"), std::nullopt) << "none stored";
  EXPECT_EQ(std::any_cast<std::string>(notes[0]->transformable("text")), "rich");
  notes[1]->setValue("title", ns::Value("changed here"));

  s.context->refreshObject(notes[0], false);
  s.context->refreshObject(notes[1], false);
  EXPECT_TRUE(notes[0]->isFault());
  EXPECT_FALSE(notes[1]->isFault()) << "unsaved changes are never dropped";
  {
    Stack other(makeModel(), path);
    auto theirs = *other.context->executeFetchRequest(request, nullptr);
    theirs[0]->setValue("title", ns::Value("saved elsewhere"));
    ASSERT_TRUE(other.context->save(nullptr));
  }
  EXPECT_EQ(notes[0]->value("title").stringValue(), "saved elsewhere");
  EXPECT_EQ(std::any_cast<std::string>(notes[0]->transformable("text")), "rich");
  EXPECT_EQ(notes[1]->value("title").stringValue(), "changed here");
  notes[0]->setTransformable("text", std::string("new"));
  EXPECT_EQ(notes[0]->transformableData("text"), std::nullopt) << "a value set since is not saved yet";
}

// After a save, refreshing everything lets go of the notes no one holds:
// the context keeps what is in use (held, changed, or a folder its notes
// point at), and what it let go is read again, as it was stored, into a
// new object when asked for; a folder's loaded notes are listed anew.
TEST_F(FaultingTest, RefreshingAllLetsGoOfSavedObjectsNoOneHolds) {
  Stack s(makeModel(), path);
  auto folder = insertFolder(*s.context, "f", 0);
  // Changed, it keeps the notes it lists: they are not let go under it.
  auto listing = insertFolder(*s.context, "g", 1);
  for (const char* title : {"g0", "g1"}) insertNote(*s.context, title, 0, listing);
  std::vector<ManagedObjectID> ids;
  std::shared_ptr<ManagedObject> held, changed;
  for (int i = 0; i < 100; ++i) {
    auto note = insertNote(*s.context, "n" + std::to_string(i), i);
    note->setObject("folder", folder);
    if (i == 0) held = note;
    if (i == 1) changed = note;
  }
  ASSERT_EQ(folder->objects("notes").size(), 100u) << "loaded";
  ASSERT_TRUE(s.context->save(nullptr));
  for (const auto& note : folder->objects("notes")) ids.push_back(note->objectID());
  changed->setValue("title", ns::Value("changed"));
  listing->setValue("title", ns::Value("g changed"));
  const ManagedObject* heldBefore = held.get();

  s.context->refreshAllObjects();
  EXPECT_EQ(s.context->registeredObjectCount(), 6u)
      << "the folder, the held note and the changed one; the changed folder and the two notes it lists";
  EXPECT_EQ(titles(listing->objects("notes")), (std::vector<std::string>{"g0", "g1"}));
  EXPECT_TRUE(held->isFault());
  EXPECT_EQ(changed->value("title").stringValue(), "changed") << "unsaved changes stay";
  EXPECT_EQ(s.context->objectWithID(held->objectID()).get(), heldBefore) << "one object per row still";

  EXPECT_EQ(folder->countOfObjects("notes"), 100u);
  auto again = folder->objects("notes");
  ASSERT_EQ(again.size(), 100u);
  for (const auto& note : again) EXPECT_EQ(note->object("folder"), folder);
  auto n50 = s.context->existingObjectWithID(ids[50], nullptr);
  ASSERT_TRUE(n50);
  EXPECT_EQ(n50->value("title").stringValue(), "n50");
  ASSERT_TRUE(s.context->save(nullptr));
  {
    Stack other(makeModel(), path);
    FetchRequest request("Note");
    request.setPredicate(Predicate::compare("title", Op::EqualTo, ns::Value("changed")));
    EXPECT_EQ(other.context->countForFetchRequest(request, nullptr), 1u);
  }
}

// A note refreshed while a batch had left its texts unread, whose row went
// meanwhile, is as empty as any fault of a gone row: nil set on it is no change.
TEST_F(FaultingTest, ANoteRefreshedWithItsTextsUnreadIsEmptyOnceItsRowWent) {
  {
    Stack s(makeModel(), path);
    insertNote(*s.context, "gone", 0);
    ASSERT_TRUE(s.context->save(nullptr));
  }
  Stack s(makeModel(), path);
  FetchRequest request("Note");
  request.setSortDescriptors({SortDescriptor("title", true)});
  request.setFetchBatchSize(1);
  auto note = (*s.context->executeFetchRequest(request, nullptr))[0];
  EXPECT_EQ(note->value("title").stringValue(), "gone");
  s.context->refreshObject(note, false);
  ASSERT_TRUE(note->isFault());
  {
    Stack other(makeModel(), path);
    other.context->deleteObject((*other.context->executeFetchRequest(FetchRequest("Note"), nullptr))[0]);
    ASSERT_TRUE(other.context->save(nullptr));
  }
  EXPECT_TRUE(note->value("title").isNull());
  note->setValue("string", ns::Value());
  EXPECT_FALSE(note->hasChanges());
}

}  // namespace
}  // namespace cd::testing
