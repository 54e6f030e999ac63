/*
 * Runs the operations that number, save, repair and prune notes against store files, and checks
 * display orders, titles and save reports after each. Objects are changed in the context behind
 * ctx(). Where the file itself matters, they are saved and read back through a second stack from
 * reopen() or a StoreStack of its own. Two tables open a new device and stack for each case,
 * because their expected orders hold only from an empty store. The recorder of messages and the
 * last-save date in the user defaults are shared state, so tests clear them before a call whose
 * traces they count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "Notes/NTSettings.h"
#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/NotesTestBundle.h"
#include "Notes/tests/NotesTestStore.h"
#include "Platform/Foundation/Clock.h"

namespace notes::testing {
namespace {

using NoteList = std::vector<std::string>;

// The helpers are public because the table's change functions call them through an OrderingTest&,
// which the derived test classes could not do with protected members.
class OrderingTest : public NotesStoreTest {
 public:
  // Folders "F" (notes a, b, c) and "G" (notes x, y), saved.
  void SetUp() override {
    // Runs more than once in the table test: first by the framework, then by hand for each case
    // after stack_ is replaced. Nothing here may rely on an earlier run.
    NotesStoreTest::SetUp();
    addFolder("F", {"a", "b", "c"});
    addFolder("G", {"x", "y"});
    // Saved before the case begins, so the change under test is applied to stored notes and the
    // later save holds that change alone.
    ASSERT_TRUE(NTData::saveContext(ctx()));
  }

  // Appends the folder after the existing ones. Each note goes in at the folder's present count,
  // so "a", "b", "c" get orders 0, 1, 2; this needs the fetch to see notes not saved yet.
  std::shared_ptr<NTFolder> addFolder(const std::string& title, const NoteList& notes) {
    auto folder = NTData::insertNewFolderAtIndex(ctx(), NTData::countTotalFolders(ctx()));
    folder->setTitle(title);
    for (const auto& text : notes) addNote(folder, NTData::fetchSortedNotesInFolder(ctx(), folder).size(), text);
    return folder;
  }
  // The note's title comes from the text set here, which is what lets note() find it and
  // layoutOf() name it. A null folder leaves the choice of folder to the insertion.
  std::shared_ptr<NTNote> addNote(std::shared_ptr<NTFolder> folder, size_t index, const std::string& text) {
    auto note = NTData::insertNewNoteAtIndex(ctx(), index, std::move(folder));
    ns::AttributedString body(text);
    note->setText(&body);
    return note;
  }
  std::shared_ptr<NTFolder> folder(const std::string& title) { return NTData::folderNamed(ctx(), title); }
  // Looks through the notes of all folders, as the null folder asks, and gives the first match or
  // null. Titles must therefore differ across folders, as a, b, c, x and y do.
  std::shared_ptr<NTNote> note(const std::string& title) {
    for (const auto& n : NTData::fetchSortedNotesInFolder(ctx(), nullptr))
      if (n->title() == title) return n;
    return nullptr;
  }
};

// Folder title -> note titles in display order, and checks that the orders
// are 0..n-1 in every folder and among the folders.
std::map<std::string, NoteList> layoutOf(cd::ManagedObjectContext& context) {
  // A map sorts by title, so the result does not show the order of the folders. That is why the
  // "move a folder" case expects an unchanged layout and FolderOrderFollowsMoves compares the
  // sequence itself. Folders sharing a title would overwrite each other here.
  std::map<std::string, NoteList> out;
  auto folders = NTData::fetchSortedFolders(context);
  std::vector<int> expectedFolders;
  for (size_t i = 0; i < folders.size(); ++i) expectedFolders.push_back(static_cast<int>(i));
  // An expectation and not an assertion, so one wrong number still leaves the whole layout to be
  // compared by the caller.
  EXPECT_EQ(ordersOf(folders), expectedFolders);
  for (const auto& f : folders) {
    auto notes = NTData::fetchSortedNotesInFolder(context, f);
    std::vector<int> expected;
    for (size_t i = 0; i < notes.size(); ++i) expected.push_back(static_cast<int>(i));
    EXPECT_EQ(ordersOf(notes), expected) << "folder " << f->title().value_or("?");
    out[f->title().value_or("?")] = titlesOf(notes);
  }
  return out;
}

TEST_F(OrderingTest, EveryInsertMoveAndDeleteKeepsOrdersDense) {
  struct Case {
    const char* name;
    std::function<void(OrderingTest&)> change;
    std::map<std::string, NoteList> expected;
  };
  // A move's index counts places once the note has been taken out: "a" moved to 2 in a, b, c
  // leaves b, c and lands last, giving b, c, a. A null folder in a move keeps the note's own
  // folder, while in an insertion it means the first folder. An index past the end, such as 99
  // among two notes, appends.
  const std::vector<Case> cases = {
      {"insert on top", [](OrderingTest& t) { t.addNote(t.folder("F"), 0, "n"); },
       {{"F", {"n", "a", "b", "c"}}, {"G", {"x", "y"}}}},
      {"insert in the middle", [](OrderingTest& t) { t.addNote(t.folder("F"), 2, "n"); },
       {{"F", {"a", "b", "n", "c"}}, {"G", {"x", "y"}}}},
      {"insert past the end goes last", [](OrderingTest& t) { t.addNote(t.folder("G"), 99, "n"); },
       {{"F", {"a", "b", "c"}}, {"G", {"x", "y", "n"}}}},
      {"insert without folder goes to the first folder", [](OrderingTest& t) { t.addNote(nullptr, 1, "n"); },
       {{"F", {"a", "n", "b", "c"}}, {"G", {"x", "y"}}}},
      {"move to the top of its own folder",
       [](OrderingTest& t) { NTData::moveNote(t.ctx(), t.note("c"), 0, nullptr); },
       {{"F", {"c", "a", "b"}}, {"G", {"x", "y"}}}},
      {"move to the end of its own folder",
       [](OrderingTest& t) { NTData::moveNote(t.ctx(), t.note("a"), 2, t.folder("F")); },
       {{"F", {"b", "c", "a"}}, {"G", {"x", "y"}}}},
      {"move into another folder",
       [](OrderingTest& t) { NTData::moveNote(t.ctx(), t.note("b"), 1, t.folder("G")); },
       {{"F", {"a", "c"}}, {"G", {"x", "b", "y"}}}},
      {"delete the middle note", [](OrderingTest& t) { NTData::deleteNote(t.ctx(), t.note("b")); },
       {{"F", {"a", "c"}}, {"G", {"x", "y"}}}},
      {"delete the top note", [](OrderingTest& t) { NTData::deleteNote(t.ctx(), t.note("x")); },
       {{"F", {"a", "b", "c"}}, {"G", {"y"}}}},
      {"new folder on top", [](OrderingTest& t) { NTData::insertNewFolderAtIndex(t.ctx(), 0)->setTitle("H"); },
       {{"H", {}}, {"F", {"a", "b", "c"}}, {"G", {"x", "y"}}}},
      {"move a folder", [](OrderingTest& t) { NTData::moveFolder(t.ctx(), t.folder("G"), 0); },
       {{"F", {"a", "b", "c"}}, {"G", {"x", "y"}}}},
      {"delete a folder with its notes", [](OrderingTest& t) { NTData::deleteFolder(t.ctx(), t.folder("F")); },
       {{"G", {"x", "y"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device must exist before the stack is made and outlive the reopened one, so it is
    // declared first in the loop body. SetUp() then fills the new store with F and G again.
    ns::testing::TemporaryDevice device;
    stack_ = std::make_unique<StoreStack>(storePath());
    SetUp();
    c.change(*this);
    // Compared before the save as well as after reopening, which tells a wrong change in memory
    // from one lost on its way to the file.
    EXPECT_EQ(layoutOf(ctx()), c.expected);
    ASSERT_TRUE(NTData::saveContext(ctx()));
    // What was saved is what a relaunch reads.
    auto fresh = reopen();
    EXPECT_EQ(layoutOf(*fresh->context), c.expected);
  }
}

// Folders F, G become G, F, and deleting G must bring F back from 1 to 0. G's two notes go with
// it, leaving three of the five.
TEST_F(OrderingTest, FolderOrderFollowsMoves) {
  NTData::moveFolder(ctx(), folder("G"), 0);
  EXPECT_EQ(titlesOf(NTData::fetchSortedFolders(ctx())), (NoteList{"G", "F"}));
  NTData::deleteFolder(ctx(), folder("G"));
  EXPECT_EQ(ordersOf(NTData::fetchSortedFolders(ctx())), (std::vector<int>{0}));
  EXPECT_EQ(NTData::countTotalNotes(ctx()), 3u);
}

// With no folder in the store there is none to fall back on, so both notes stay outside. The
// second insertion at 0 pushes the first to 1. An untouched note has a title and a time stamp but
// no string.
TEST_F(NotesStoreTest, NoteWithoutAnyFolderIsNumberedAmongAllNotes) {
  auto first = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  auto second = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  EXPECT_EQ(first->folder(), nullptr);
  EXPECT_EQ(second->displayOrder(), 0);
  EXPECT_EQ(first->displayOrder(), 1);
  EXPECT_EQ(first->title(), "New Note");
  EXPECT_TRUE(first->timeStamp().has_value());
  EXPECT_FALSE(first->string().has_value());
}

TEST_F(NotesStoreTest, DeletingAFolderlessNoteLeavesFoldersAlone) {
  auto folder = NTData::insertNewFolderAtIndex(ctx(), 0);
  NTData::insertNewNoteAtIndex(ctx(), 0, folder);
  NTData::insertNewNoteAtIndex(ctx(), 1, folder);
  // A note outside every folder, as an import might leave one.
  auto loose = ctx().insertNewObject<NTNote>(NTNote::kEntityName);
  // The same order as the folder's first note. If the deletion closed the gap among all notes, the
  // folder's second note would drop from 1 to 0 and the two would share a number.
  loose->setDisplayOrder(0);
  NTData::deleteNote(ctx(), loose);
  EXPECT_EQ(ordersOf(NTData::fetchSortedNotesInFolder(ctx(), folder)), (std::vector<int>{0, 1}));
}

// A block of new notes is saved after every `batchSize` notes taken (a
// refused one does not count), never by count when the size is 0, and
// once more at the end.
TEST_F(NotesStoreTest, ABlockOfNewNotesIsFlushedAfterEveryBatchTakenAndAtTheEnd) {
  struct Case {
    size_t batchSize;
    std::vector<size_t> refused;  // the fill's i answered false
    std::vector<size_t> takenAtFlushes;
  };
  // Traced for size 2 with i = 2 refused: notes 0 and 1 make a flush at 2, note 2 is not counted,
  // note 3 brings the count to 3 without filling a batch, and the final flush sees 3. With size 1
  // the final flush repeats the 4, as it comes even when nothing is pending.
  const Case cases[] = {
      {0, {}, {4}},
      {1, {}, {1, 2, 3, 4, 4}},
      {2, {}, {2, 4, 4}},
      {3, {}, {3, 4}},
      {2, {2}, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "batch size " << c.batchSize << ", " << c.refused.size() << " refused");
    // The cases share one store, so each gets a folder of its own and the count at the end is
    // taken within that folder.
    auto folder = NTData::insertNewFolderAtIndex(ctx(), 0);
    size_t taken = 0;
    std::vector<size_t> takenAtFlushes;
    // The count rises inside the fill, before the flush that follows reads it. The flush answers
    // true whatever saveContext says, since an empty last flush is not a failure.
    ASSERT_TRUE(NTData::insertNewNotesAtIndex(
        ctx(), 0, 4, folder,
        [&](size_t i, NTNote& note) {
          if (std::find(c.refused.begin(), c.refused.end(), i) != c.refused.end()) return false;
          ns::AttributedString body("Note " + std::to_string(i));
          note.setText(&body);
          ++taken;
          return true;
        },
        c.batchSize, [&] {
          takenAtFlushes.push_back(taken);
          NTData::saveContext(ctx());  // false when there was nothing to save
          return true;
        }));
    EXPECT_EQ(takenAtFlushes, c.takenAtFlushes);
    // A refused note must not remain as a blank one: with one of four refused, three are left.
    EXPECT_EQ(NTData::fetchSortedNotesInFolder(ctx(), folder).size(), 4 - c.refused.size());
  }
}

class FixDisplayOrdersTest : public NotesStoreTest {};

// One message is expected per repair, not per wrong number: orders 1, 2, 3 are all off by one and
// still give a single report.
TEST_F(FixDisplayOrdersTest, ReportsOnceAndSavesOnlyWhenSomethingChanged) {
  struct Case {
    const char* name;
    std::vector<int> folderOrders;
    std::vector<int> noteOrders;  // of the notes of the first folder
    bool repairs;
  };
  const std::vector<Case> cases = {
      {"consistent", {0, 1}, {0, 1, 2}, false},
      {"gaps among notes", {0, 1}, {0, 2, 5}, true},
      {"notes from 1", {0, 1}, {1, 2, 3}, true},
      {"folder gap", {0, 3}, {0, 1, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ns::testing::TemporaryDevice device;
    stack_ = std::make_unique<StoreStack>(storePath());
    std::vector<std::shared_ptr<NTFolder>> folders;
    for (int order : c.folderOrders) {
      // Inserted straight into the context because the NTData insertions would number the objects
      // densely and leave nothing to repair.
      folders.push_back(ctx().insertNewObject<NTFolder>(NTFolder::kEntityName));
      folders.back()->setDisplayOrder(order);
    }
    for (int order : c.noteOrders) {
      auto n = ctx().insertNewObject<NTNote>(NTNote::kEntityName);
      n->setFolder(folders[0]);
      n->setDisplayOrder(order);
    }
    ASSERT_TRUE(ctx().save(nullptr));
    // Building the case may have left traces of its own. With the records and the date cleared,
    // whatever is found later comes from the repair.
    dvcr_testing::DodevadarudCallRecorder::shared().clearRecords();
    auto defaults = NTSettings::userDefaults();
    defaults->removeObjectForKey(NTSettings::kLastSaveDateKey);

    NTData::fixDisplayOrders(ctx());

    // The repair saves its own changes, and the last-save date shows whether it did. A consistent
    // store must get no date, so a needless save is caught too.
    EXPECT_FALSE(ctx().hasChanges());
    EXPECT_EQ(defaults->objectForKey(NTSettings::kLastSaveDateKey).has_value(), c.repairs);
    if (c.repairs) {
      EXPECT_EQ(recordedMessages(), (std::vector<std::string>{NTData::kFixDisplayOrdersMessage}));
    } else {
      EXPECT_TRUE(recordedMessages().empty());
    }
    auto fresh = reopen();
    auto freshFolders = NTData::fetchSortedFolders(*fresh->context);
    EXPECT_EQ(ordersOf(freshFolders), (std::vector<int>{0, 1}));
    EXPECT_EQ(ordersOf(NTData::fetchSortedNotesInFolder(*fresh->context, freshFolders[0])),
              (std::vector<int>{0, 1, 2}));
  }
}

// The walk's mark lives in the store: a launch of an unchanged store reads
// no note, one after a save (here by another process) does. Each launch is
// a process of its own.
TEST(DisplayOrderRelaunchTest, ALaunchWalksOnlyWhenTheStoreWasSavedSinceTheLastWalk) {
  ns::testing::TemporaryDevice device;
  notes::testing::NotesTestBundle bundle;
  const std::string storePath = device.device().documentsDirectory() + "/Notes.sqlite";
  // Starts the app's child process on this device and returns its output, which tells whether it
  // walked. A non-zero exit is reported with that output.
  auto launch = [&] {
    auto end = notes::testing::runAppChild(NOTES_WALK_CHILD, {device.directory(), notes::testing::sourceBundlePath()});
    EXPECT_EQ(end.status, 0) << end.output;
    return end.output;
  };
  EXPECT_EQ(launch(), "walks 1\n") << "the first launch";
  EXPECT_EQ(launch(), "walks 0\n") << "nothing saved since";
  {
    // The block closes this stack before the next launch. It saves through the context directly,
    // without the repair or the bookkeeping of NTData, as a foreign writer would.
    StoreStack writer(storePath);
    auto notes = NTData::fetchSortedNotesInFolder(*writer.context, NTData::defaultFolder(*writer.context));
    ASSERT_FALSE(notes.empty());
    notes[0]->setDisplayOrder(7);
    ASSERT_TRUE(writer.context->save(nullptr));
  }
  EXPECT_EQ(launch(), "walks 1\n") << "a save since";
  {
    // Only reads, so the store's mark stays current and the launch after it can still answer
    // "walks 0".
    StoreStack reader(storePath);
    auto notes = NTData::fetchSortedNotesInFolder(*reader.context, NTData::defaultFolder(*reader.context));
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i]->displayOrder(), static_cast<int32_t>(i)) << "repaired";
  }
  EXPECT_EQ(launch(), "walks 0\n") << "the repair's own save is the one the mark holds";
}

// The app walks at every activation: a walk is made again only once
// something was saved through the store's coordinator (or the context has
// unsaved changes); until then no note is read.
TEST_F(FixDisplayOrdersTest, WalksAgainOnlyAfterSomethingWasSaved) {
  auto folder = ctx().insertNewObject<NTFolder>(NTFolder::kEntityName);
  std::vector<std::shared_ptr<NTNote>> notes;
  for (int order : {0, 2, 5}) {
    notes.push_back(ctx().insertNewObject<NTNote>(NTNote::kEntityName));
    notes.back()->setFolder(folder);
    notes.back()->setDisplayOrder(order);
  }
  ASSERT_TRUE(ctx().save(nullptr));
  // Each activation's walk on a context of its own, so that what it reads shows.
  auto walk = [&] {
    // A new context has no registered objects, so a count above zero means the walk fetched
    // something. It shares the coordinator of ctx(), through which the saves in the steps are
    // noticed.
    auto context = std::make_shared<cd::ManagedObjectContext>(cd::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(ctx().persistentStoreCoordinator());
    dvcr_testing::DodevadarudCallRecorder::shared().clearRecords();
    NTData::fixDisplayOrders(*context);
    return std::make_pair(context->registeredObjectCount(), recordedMessages().size());
  };
  struct Step {
    const char* name;
    std::function<void()> before;
    bool reads;
    size_t repairs;
  };
  // Orders 0, 2, 5 are first repaired to 0, 1, 2. Setting the second note to 7 gives 0, 7, 2,
  // which is repaired once more. The reminder's save causes a walk although no order changed, and
  // that walk repairs nothing. The steps build on each other and must stay in this order.
  const Step steps[] = {
      {"first walk", [] {}, true, 1},
      {"nothing saved since", [] {}, false, 0},
      {"a note renumbered and saved", [&] {
         notes[1]->setDisplayOrder(7);
         ASSERT_TRUE(ctx().save(nullptr));
       }, true, 1},
      {"in order after the repair", [] {}, false, 0},
      {"a reminder saved", [&] {
         notes[0]->setReminderDate(ns::Date(900000000));
         ASSERT_TRUE(ctx().save(nullptr));
       }, true, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    auto [read, repairs] = walk();
    EXPECT_EQ(read > 0, step.reads);
    EXPECT_EQ(repairs, step.repairs);
  }
  auto fresh = reopen();
  auto freshFolders = NTData::fetchSortedFolders(*fresh->context);
  EXPECT_EQ(ordersOf(NTData::fetchSortedNotesInFolder(*fresh->context, freshFolders[0])), (std::vector<int>{0, 1, 2}));
}

class SaveContextTest : public NotesStoreTest {};

TEST_F(SaveContextTest, AnswersWhetherTheChangesWereSaved) {
  auto defaults = NTSettings::userDefaults();
  // With nothing to save the answer is false, the same as for a failure, but no date is written.
  EXPECT_FALSE(NTData::saveContext(ctx()));
  EXPECT_FALSE(defaults->objectForKey(NTSettings::kLastSaveDateKey).has_value());

  // A fixed time lets the stored date be compared exactly. The clock is switched for the whole
  // process, so it is set back at the end.
  ns::Clock::useVirtual(ns::Date(800000000));
  NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  EXPECT_TRUE(NTData::saveContext(ctx()));
  EXPECT_EQ(defaults->dateForKey(NTSettings::kLastSaveDateKey), ns::Date(800000000));
  ns::Clock::useReal();
}

TEST_F(SaveContextTest, FailedSaveAnswersNoAndIsReported) {
  NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  // Without a store the save cannot succeed.
  ASSERT_TRUE(stack_->coordinator->removePersistentStore(stack_->store, nullptr));
  EXPECT_FALSE(NTData::saveContext(ctx()));
  // After a failure the new note is still pending in the context, and the last-save date must not
  // claim a save that did not happen.
  EXPECT_TRUE(ctx().hasChanges());
  EXPECT_EQ(dvcr_testing::DodevadarudCallRecorder::shared().recordedErrors().size(), 1u);
  EXPECT_FALSE(NTSettings::userDefaults()->objectForKey(NTSettings::kLastSaveDateKey).has_value());
}

class DeleteEmptyNotesTest : public NotesStoreTest {};

TEST_F(DeleteEmptyNotesTest, BlankTextCountsAsEmpty) {
  auto folder = NTData::insertNewFolderAtIndex(ctx(), 0);
  struct Entry {
    std::optional<std::string> text;
    bool kept;
  };
  // " New Note " must stay although its title equals the one a blank note gets, so blankness has
  // to be judged by the text. A missing text, an empty one and one of Unicode separators and
  // spaces all count as blank.
  const std::vector<Entry> entries = {
      {"first", true}, {std::nullopt, false}, {"", false}, {"  \n\t \r\n ", false},
      {"\u2028\u00a0", false}, {" x ", true}, {" New Note ", true}, {"last", true},
  };
  // Blank notes take a place too, so the four kept ones start at 0, 5, 6 and 7 and must end at 0
  // to 3.
  for (size_t i = 0; i < entries.size(); ++i) {
    auto n = NTData::insertNewNoteAtIndex(ctx(), i, folder);
    if (entries[i].text) {
      ns::AttributedString text(*entries[i].text);
      n->setText(&text);
    }
  }
  ASSERT_TRUE(NTData::saveContext(ctx()));

  NTData::deleteEmptyNotes(ctx());

  EXPECT_FALSE(ctx().hasChanges());
  auto fresh = reopen();
  auto notes = NTData::fetchSortedNotesInFolder(*fresh->context, NTData::defaultFolder(*fresh->context));
  EXPECT_EQ(titlesOf(notes), (NoteList{"first", "x", "New Note", "last"}));
  EXPECT_EQ(ordersOf(notes), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(DeleteEmptyNotesTest, NothingEmptySavesNothing) {
  auto n = NTData::insertNewNoteAtIndex(ctx(), 0, nullptr);
  ns::AttributedString text("kept");
  n->setText(&text);
  ASSERT_TRUE(NTData::saveContext(ctx()));
  // The save above wrote a date. Once it is removed, its continued absence shows that the clean-up
  // made no save.
  NTSettings::userDefaults()->removeObjectForKey(NTSettings::kLastSaveDateKey);
  NTData::deleteEmptyNotes(ctx());
  EXPECT_FALSE(NTSettings::userDefaults()->objectForKey(NTSettings::kLastSaveDateKey).has_value());
  EXPECT_EQ(NTData::countTotalNotes(ctx()), 1u);
}

}  // namespace
}  // namespace notes::testing
