// Restoring many notes: each folder's notes go in as one block saved in
// batches, leaving the orders that note-by-note insertion at the top gave,
// as a second process reads them from the store; and a restore's memory
// (opening the backup included) does not grow with the notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/CrashReporter/testing/DodevadarudCallRecorder.h"
#include "Notes/ActionHelper.h"
#include "Notes/BackupRestoreRun.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTData.h"
#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/backup_test_support.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/CoreData/PersistentStoreCoordinator.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/UIKit/Application.h"

namespace notes::testing {
namespace {

// Every note of the store as "folder title, folder order, note order,
// text" in the shown order, read by sqlite3: another process, as the next
// launch would be.
std::string storedNotes(const std::string& store) {
  return runCommand("sqlite3 -separator ' ' " + shellQuoted(store) +
                    " \"SELECT f.title, f.displayOrder, n.displayOrder, substr(n.string, 1, 12) FROM Note n JOIN Folder "
                    "f ON n.folder = f._pk ORDER BY f.displayOrder, n.displayOrder\"");
}

class BackupRestoreTest : public LaunchTest {
 protected:
  int64_t saveCount() {
    auto coordinator = context().persistentStoreCoordinator();
    std::lock_guard lock(coordinator->storeMutex());
    return coordinator->persistentStores().at(0)->saveCount();
  }
};

// 600 notes into the folder of the first note, 300 into a new one, the
// choices interleaved: the store's notes are fetched once per folder, not
// once per note, the saves come in batches, and the orders read back are
// those of inserting each note at the top in turn.
TEST_F(BackupRestoreTest, ManyNotesGoInAsOneBlockPerFolderWithTheOrdersOfOneByOne) {
  launch();
  NTBackupsManager::Folders folders;
  std::vector<BackupRestore::Choice> choices;
  for (int i = 0; i < 600; ++i) {
    folders["Notes"].push_back({ns::Date(500000000.0 + i), ns::AttributedString("n" + std::to_string(i))});
    choices.push_back({"Notes", {uint32_t(i)}});
    if (i >= 300) continue;
    folders["Fresh"].push_back({ns::Date(600000000.0 + i), ns::AttributedString("f" + std::to_string(i))});
    choices.push_back({"Fresh", {uint32_t(i)}});
  }
  std::atomic<int> noteFetches{0};
  NTData::setFetchObserver([&](const std::string& entity) {
    if (entity == NTNote::kEntityName) ++noteFetches;
  });
  const int64_t savesBefore = saveCount();
  auto restored = BackupRestore::restoreNotes(context(), folders, choices);
  NTData::setFetchObserver(nullptr);
  ASSERT_EQ(restored, (BackupRestore::Restored{900, 0}));
  EXPECT_LE(noteFetches.load(), 2);
  const int64_t saves = saveCount() - savesBefore;
  EXPECT_GE(saves, 3) << "saved in batches";
  EXPECT_LE(saves, 8);
  EXPECT_FALSE(context().hasChanges());

  // The folder first named goes on top of the new ones; in each folder the
  // note chosen last is first, and the first note comes after them all.
  std::string expected;
  for (int j = 0; j < 300; ++j) expected += "Fresh 0 " + std::to_string(j) + " f" + std::to_string(299 - j) + "\n";
  for (int j = 0; j < 600; ++j) expected += "Notes 1 " + std::to_string(j) + " n" + std::to_string(599 - j) + "\n";
  expected += "Notes 1 600 " + std::string(kFirstNote).substr(0, 12) + "\n";
  EXPECT_EQ(storedNotes(storePath()), expected);
}

// Counts the notes a context hears inserted, each time it processes its
// changes.
struct InsertedNotes : cd::ContextChangeObserver {
  std::vector<size_t> heard;
  void contextObjectsDidChange(const cd::ObjectChanges& changes) override {
    size_t notes = 0;
    for (const auto& o : changes.inserted) notes += o->entity().name() == NTNote::kEntityName;
    if (notes) heard.push_back(notes);
  }
};

// The app's restore, off the main thread: it tells each percent it does,
// and once it is in, the app's context hears its notes a batch at a time.
// While restores are stopped (as the program ends), one started ends at
// once, stopped, with nothing restored; once they resume it restores.
TEST_F(BackupRestoreTest, ARestoreOffTheMainThreadReachesTheContextByBatchesAndNoneStartsWhileStopped) {
  launch();
  NTBackupsManager::Folders folders;
  std::vector<BackupRestore::Choice> choices = {{"Later", {}}};
  for (int i = 0; i < 600; ++i) {
    folders["Later"].push_back({ns::Date(500000000.0 + i), ns::AttributedString("n" + std::to_string(i))});
    choices[0].notes.push_back(uint32_t(i));
  }
  auto app = delegate_->managedObjectContext();
  auto restore = [&](std::vector<float>* shares) {
    std::optional<BackupRestore::Ending> ending;
    BackupRestore::start(
        app, folders, choices, [shares](float share) { if (shares) shares->push_back(share); },
        [&](const BackupRestore::Ending& e) { ending = e; });
    dispatch::RunLoop::main().runUntil([&] { return ending.has_value(); }, 120);
    return ending;
  };
  const std::string before = storedNotes(storePath());

  BackupRestore::stopAll();
  auto stopped = restore(nullptr);
  BackupRestore::resume();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->stopped);
  EXPECT_FALSE(stopped->restored);
  EXPECT_EQ(storedNotes(storePath()), before);

  InsertedNotes inserted;
  app->addChangeObserver(&inserted);
  std::vector<float> shares;
  auto ended = restore(&shares);
  app->removeChangeObserver(&inserted);
  ASSERT_TRUE(ended && ended->restored);
  EXPECT_FALSE(ended->stopped);
  EXPECT_EQ(ended->restored->notes, 600u);
  EXPECT_EQ(inserted.heard, (std::vector<size_t>{256, 256, 88})) << "the context hears the notes batch by batch";
  ASSERT_EQ(shares.size(), 100u) << "each percent once";
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(shares.back(), 1.0f);
  EXPECT_EQ(notesOf(NTData::folderNamed(context(), "Later")).size(), 600u);
}

// Stopped (as the program ends, on the main thread, which runs its queue
// no more) while a committed restore waits for the main queue to merge its
// next batch: the hand-over hears the stop and lets the stores go, rather
// than wait for a merge that never comes. The restore is in whole.
TEST_F(BackupRestoreTest, AStopEndsAHandOverWaitingForTheMainQueue) {
  launch();
  NTBackupsManager::Folders folders;
  std::vector<BackupRestore::Choice> choices = {{"Later", {}}};
  for (int i = 0; i < 600; ++i) {
    folders["Later"].push_back({ns::Date(500000000.0 + i), ns::AttributedString("n" + std::to_string(i))});
    choices[0].notes.push_back(uint32_t(i));
  }
  auto app = delegate_->managedObjectContext();
  InsertedNotes inserted;
  app->addChangeObserver(&inserted);
  std::optional<BackupRestore::Ending> ending;
  BackupRestore::start(app, folders, choices, nullptr, [&](const BackupRestore::Ending& e) { ending = e; });
  auto& loop = dispatch::RunLoop::main();
  // The first batch merged; the second is handed to the main queue, which
  // is left alone from here on.
  ASSERT_TRUE(loop.runUntil([&] { return !inserted.heard.empty(); }, 120));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!loop.hasPendingWork() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(loop.hasPendingWork());

  auto stopping = std::async(std::launch::async, [] { BackupRestore::stopAll(); });
  const bool stopped = stopping.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // A stop that never came through: the main queue runs again, which lets
  // the hand-over go on, so that the test ends.
  if (!stopped)
    loop.runUntil([&] { return stopping.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120);
  BackupRestore::resume();
  EXPECT_TRUE(stopped) << "the hand-over went on waiting for the main queue";
  loop.runUntil([&] { return ending.has_value(); }, 120);
  app->removeChangeObserver(&inserted);
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->restored) << "committed before the stop";
  EXPECT_FALSE(ending->stopped);
  EXPECT_EQ(runCommand("sqlite3 " + shellQuoted(storePath()) +
                       " \"SELECT count(*) FROM Note n JOIN Folder f ON n.folder = f._pk WHERE f.title = 'Later'\""),
            "600\n");
}

// Notes of an archive whose texts at odd places cannot be read.
class OddPlacesUnreadable : public NTBackupNotes::TextSource {
 public:
  std::optional<ns::AttributedString> text(uint32_t place, ns::Error* error) const override {
    if (place % 2 == 0) return ns::AttributedString("n" + std::to_string(place));
    if (error) *error = ns::Error::withDescription(ns::kCocoaErrorDomain, 259, "not rich text");
    return std::nullopt;
  }
};

// Chosen notes the backup cannot give are named and left out: the rest
// close up above the folder's first note, and a new folder of unreadable
// notes alone is not made.
TEST_F(BackupRestoreTest, UnreadableNotesAreCountedAndLeaveNoGapAndNoEmptyFolder) {
  launch();
  auto source = std::make_shared<OddPlacesUnreadable>();
  NTBackupsManager::Folders folders{{"Lost", NTBackupNotes(source)}, {"Notes", NTBackupNotes(source)}};
  for (uint32_t i = 0; i < 5; ++i) folders["Notes"].addStored(ns::Date(500000000.0 + i), i);
  folders["Lost"].addStored(ns::Date(500000000.0), 1);
  const std::vector<BackupRestore::Choice> choices = {{"Lost", {0}}, {"Notes", {0, 1, 2, 3, 4}}};
  std::vector<cd::SavedObjectIDs> batches;
  BackupRestore::Watch watch;
  watch.saved = [&](const cd::SavedObjectIDs& saved) { batches.push_back(saved); };
  auto restored = BackupRestore::restoreNotes(context(), folders, choices, watch);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->notes, 3u);
  EXPECT_EQ(restored->unreadable, 3u);
  // What the batches tell, which another context merges, adds up to what
  // the restore left: its notes, and no folder (the one it made and unmade
  // is told deleted after it was told inserted).
  std::map<std::string, std::set<int64_t>> told;  // by entity: inserted and not deleted since
  for (const auto& batch : batches) {
    for (const auto& id : batch.inserted) told[id.entity()->name()].insert(id.primaryKey());
    for (const auto& id : batch.deleted) told[id.entity()->name()].erase(id.primaryKey());
  }
  EXPECT_EQ(told[NTFolder::kEntityName].size(), 0u);
  EXPECT_EQ(told[NTNote::kEntityName].size(), 3u);
  // Named by folder and date: their texts, which hold their titles, are lost.
  auto unreadable = [](const char* folder, double stamp) {
    return "a note in \u201c" + std::string(folder) + "\u201d of " + BackupTexts::mediumDateText(ns::Date(stamp)) +
           ": its text could not be read";
  };
  std::multiset<std::string> leftOut(restored->leftOut.begin(), restored->leftOut.end());
  EXPECT_EQ(leftOut, (std::multiset<std::string>{unreadable("Lost", 500000000.0), unreadable("Notes", 500000001.0),
                                                 unreadable("Notes", 500000003.0)}));
  EXPECT_EQ(storedNotes(storePath()),
            "Notes 0 0 n4\nNotes 0 1 n2\nNotes 0 2 n0\nNotes 0 3 " + std::string(kFirstNote).substr(0, 12) + "\n");
  EXPECT_EQ(runCommand("sqlite3 " + shellQuoted(storePath()) + " 'SELECT title, displayOrder FROM Folder'"), "Notes|0\n");
}

// A watch that says stop (as the app's does when the program ends) takes
// the restore back whole, the batches it saved too: nothing of it is in
// the store or the context. Nothing more is read or told done after the
// stop, and the watch is not asked again.
TEST_F(BackupRestoreTest, AWatchThatSaysStopTakesTheRestoreBackWholeAndNothingIsReadAfterIt) {
  launch();
  NTBackupsManager::Folders folders;
  std::vector<BackupRestore::Choice> choices = {{"Fresh", {}}, {"Notes", {}}};
  for (uint32_t i = 0; i < 5; ++i) {
    folders["Fresh"].push_back({ns::Date(600000000.0 + i), ns::AttributedString("f" + std::to_string(i))});
    folders["Notes"].push_back({ns::Date(500000000.0 + i), ns::AttributedString("n" + std::to_string(i))});
    choices[0].notes.push_back(i);
    choices[1].notes.push_back(i);
  }
  const std::string before = storedNotes(storePath());
  // Stops once 7 of the 10 are done: "Fresh" is saved by then, and two of
  // the notes for "Notes" are held.
  size_t done = 0, told = 0, saves = 0, askedAfterStop = 0;
  bool said = false;
  BackupRestore::Watch watch;
  watch.progress = [&](size_t d, size_t total) {
    EXPECT_EQ(d, told + 1) << "each note done is told once, counting from the first";
    EXPECT_EQ(total, 10u);
    done = d;
    ++told;
  };
  watch.saved = [&](const cd::SavedObjectIDs&) { ++saves; };
  watch.stopped = [&] {
    if (said) ++askedAfterStop;
    said = said || done == 7;
    return said;
  };
  EXPECT_EQ(BackupRestore::restoreNotes(context(), folders, choices, watch), std::nullopt);
  EXPECT_GE(saves, 1u) << "stopped after a batch was saved";
  EXPECT_EQ(told, 7u) << "a note read after the stop";
  EXPECT_EQ(askedAfterStop, 0u);
  EXPECT_EQ(storedNotes(storePath()), before);
  EXPECT_FALSE(NTData::folderNamed(context(), "Fresh"));
  EXPECT_FALSE(context().hasChanges());
}

// A note whose text is exactly as large as a note holds comes back; one
// character more is left out, named.
TEST_F(BackupRestoreTest, ANoteAsLargeAsANoteHoldsIsRestoredAndOneLargerIsLeftOut) {
  launch();
  struct Case {
    size_t length;
    bool restored;
  };
  for (const Case& c : {Case{ActionHelper::kMaxTextLength, true}, Case{ActionHelper::kMaxTextLength + 1, false}}) {
    SCOPED_TRACE(c.length);
    NTBackupsManager::Folders folders;
    folders["Notes"].push_back({ns::Date(500000000.0), ns::AttributedString(std::string(c.length, 'x'))});
    auto restored = BackupRestore::restoreNotes(context(), folders, {{"Notes", {0}}});
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->notes, c.restored ? 1u : 0u);
    EXPECT_EQ(restored->unreadable, c.restored ? 0u : 1u);
    if (!c.restored && restored->leftOut.size() == 1) {
      EXPECT_TRUE(restored->leftOut[0].ends_with(": larger than a note holds (32 MB)")) << restored->leftOut[0];
    }
  }
}

// Texts read are saved once they weigh 4 MiB (a batch's weight), not only
// past it: two notes of 2 MiB go in a batch of their own, and the note
// after them in the next.
TEST_F(BackupRestoreTest, NotesHeldToTheWeightOfABatchAreSavedBeforeTheNext) {
  launch();
  const std::string half(size_t{2} << 20, 'x');
  NTBackupsManager::Folders folders;
  folders["Notes"].push_back({ns::Date(500000000.0), ns::AttributedString("small")});
  folders["Notes"].push_back({ns::Date(500000001.0), ns::AttributedString(half)});
  folders["Notes"].push_back({ns::Date(500000002.0), ns::AttributedString(half)});
  std::vector<size_t> notesPerBatch;
  BackupRestore::Watch watch;
  watch.saved = [&](const cd::SavedObjectIDs& saved) {
    notesPerBatch.push_back(std::count_if(saved.inserted.begin(), saved.inserted.end(), [](const auto& id) {
      return id.entity()->name() == NTNote::kEntityName;
    }));
  };
  // The last chosen is read first: the two large notes, then the small one.
  auto restored = BackupRestore::restoreNotes(context(), folders, {{"Notes", {0, 1, 2}}}, watch);
  ASSERT_EQ(restored, (BackupRestore::Restored{3, 0}));
  EXPECT_EQ(notesPerBatch, (std::vector<size_t>{2, 1}));
}

// Starts restoring `choices` of `folders` into the stores of `app` and
// waits for every restore to end (stopAll lets none go on): the endings
// told on the main queue.
std::vector<BackupRestore::Ending> startAndEndAll(std::shared_ptr<cd::ManagedObjectContext> app,
                                                  const NTBackupsManager::Folders& folders,
                                                  const std::vector<BackupRestore::Choice>& choices) {
  std::vector<BackupRestore::Ending> endings;
  BackupRestore::start(app, folders, choices, nullptr, [&](const BackupRestore::Ending& e) { endings.push_back(e); });
  BackupRestore::stopAll();
  BackupRestore::resume();
  dispatch::RunLoop::main().runUntil([&] { return !endings.empty(); }, 120);
  dispatch::RunLoop::main().drain();
  return endings;
}

// A restore that cannot begin (no context, a context without stores, or
// one whose unsaved changes the store refuses: those are the person's and
// go first, on their own) ends at once, told once, with nothing restored
// and not as stopped.
TEST_F(BackupRestoreTest, ARestoreThatCannotBeginEndsOnceWithNothingRestored) {
  launch();
  NTBackupsManager::Folders folders;
  folders["Later"].push_back({ns::Date(500000000.0), ns::AttributedString("restored")});
  const std::vector<BackupRestore::Choice> choices = {{"Later", {0}}};
  const std::string before = storedNotes(storePath());
  auto app = delegate_->managedObjectContext();
  // The person's folder, unsaved, which the store refuses as a full disk would.
  NTData::insertNewFolderAtIndex(*app, 0)->setTitle("Mine");
  execOnStore(storePath(),
              "CREATE TRIGGER refuse BEFORE INSERT ON \"Folder\" WHEN NEW.title = 'Mine' "
              "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  struct Case {
    const char* name;
    std::shared_ptr<cd::ManagedObjectContext> context;
  };
  const Case cases[] = {
      {"no context", nullptr},
      {"no stores", std::make_shared<cd::ManagedObjectContext>(cd::ManagedObjectContext::ConcurrencyType::MainQueue)},
      {"unsaved changes refused", app},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto endings = startAndEndAll(c.context, folders, choices);
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_FALSE(endings[0].restored);
    EXPECT_FALSE(endings[0].stopped);
    EXPECT_EQ(storedNotes(storePath()), before);
  }
  // The refused save was said: an alert that, left up, would outlast the
  // test. Once the store takes it, the person's folder is saved.
  ui::Input::settle();
  EXPECT_TRUE(ui::Input::tap("OK"));
  execOnStore(storePath(), "DROP TRIGGER refuse;");
  EXPECT_TRUE(NTData::saveContext(*app));
}

// A restore whose store cannot be opened a second time (its file moved
// away while the app holds it open) ends with nothing restored, not as
// stopped, and the store's error is reported.
TEST_F(BackupRestoreTest, ARestoreThatCannotOpenTheStoreAgainEndsWithNothingRestoredAndIsReported) {
  launch();
  NTBackupsManager::Folders folders;
  folders["Later"].push_back({ns::Date(500000000.0), ns::AttributedString("restored")});
  const std::string before = storedNotes(storePath());
  const std::string aside = storePath() + ".aside";
  ASSERT_EQ(std::rename(storePath().c_str(), aside.c_str()), 0);
  auto& recorder = dvcr_testing::DodevadarudCallRecorder::shared();
  recorder.clearRecords();
  std::vector<BackupRestore::Ending> endings;
  BackupRestore::start(delegate_->managedObjectContext(), folders, {{"Later", {0}}}, nullptr,
                       [&](const BackupRestore::Ending& e) { endings.push_back(e); });
  dispatch::RunLoop::main().runUntil([&] { return !endings.empty(); }, 120);
  dispatch::RunLoop::main().drain();
  const auto errors = recorder.recordedErrors();
  ASSERT_EQ(std::rename(aside.c_str(), storePath().c_str()), 0);
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_FALSE(endings[0].restored);
  EXPECT_FALSE(endings[0].stopped);
  const bool reported = std::any_of(errors.begin(), errors.end(), [](const ns::Error& error) {
    return error.code() == ns::kFileNoSuchFileError && error.localizedDescription().find("Notes.sqlite") != std::string::npos;
  });
  EXPECT_TRUE(reported) << errors.size() << " errors reported";
  EXPECT_EQ(storedNotes(storePath()), before);
}

// Stops every restore on a thread of its own, as the program's end does:
// ready once stopAll returned (and `then`, given, ran on that thread). A
// stop that never comes through fails the waiting test rather than hang it.
std::future<void> stopAllOnAThreadOfItsOwn(std::function<void()> then = nullptr,
                                           std::optional<std::chrono::milliseconds> atMost = std::nullopt) {
  auto stopped = std::make_shared<std::promise<void>>();
  std::thread([stopped, then = std::move(then), atMost] {
    BackupRestore::stopAll(atMost);
    if (then) then();
    stopped->set_value();
  }).detach();
  return stopped->get_future();
}

// Stopped (as the program ends) while the main queue merges the first
// batch of a committed restore: the hand-over, which hands a batch over
// only once the one before is merged, hands over no more. The restore is
// in the store whole.
TEST_F(BackupRestoreTest, AStopWhileABatchIsMergedHandsOverNoFurtherBatch) {
  launch();
  NTBackupsManager::Folders folders;
  std::vector<BackupRestore::Choice> choices = {{"Later", {}}};
  for (int i = 0; i < 600; ++i) {
    folders["Later"].push_back({ns::Date(500000000.0 + i), ns::AttributedString("n" + std::to_string(i))});
    choices[0].notes.push_back(uint32_t(i));
  }
  // Stops every restore while it hears the first batch.
  struct StopOnFirstBatch : InsertedNotes {
    bool asked = false, stoppedInTime = false;
    void contextObjectsDidChange(const cd::ObjectChanges& changes) override {
      InsertedNotes::contextObjectsDidChange(changes);
      if (heard.size() != 1 || asked) return;
      asked = true;
      stoppedInTime = stopAllOnAThreadOfItsOwn().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
  };
  auto app = delegate_->managedObjectContext();
  StopOnFirstBatch inserted;
  app->addChangeObserver(&inserted);
  std::optional<BackupRestore::Ending> ending;
  BackupRestore::start(app, folders, choices, nullptr, [&](const BackupRestore::Ending& e) { ending = e; });
  dispatch::RunLoop::main().runUntil([&] { return ending.has_value(); }, 120);
  dispatch::RunLoop::main().drain();
  app->removeChangeObserver(&inserted);
  BackupRestore::resume();
  EXPECT_TRUE(inserted.stoppedInTime) << "the stop waited for the main queue";
  ASSERT_TRUE(ending);
  EXPECT_TRUE(ending->restored) << "committed before the stop";
  EXPECT_EQ(inserted.heard, (std::vector<size_t>{256})) << "batches handed over after the stop";
  EXPECT_EQ(runCommand("sqlite3 " + shellQuoted(storePath()) +
                       " \"SELECT count(*) FROM Note n JOIN Folder f ON n.folder = f._pk WHERE f.title = 'Later'\""),
            "600\n");
}

// Notes whose first text read waits until the test lets it go: a restore
// held while it reads.
class HeldSource : public NTBackupNotes::TextSource {
 public:
  std::optional<ns::AttributedString> text(uint32_t place, ns::Error*) const override {
    std::unique_lock lock(mutex_);
    if (!reached_) {
      reached_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(120), [this] { return released_; });
    }
    return ns::AttributedString("n" + std::to_string(place));
  }
  bool awaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [this] { return reached_; });
  }
  bool released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool reached_ = false;
  mutable bool released_ = false;
};

// Stopped (as the program ends) while it reads the backup, a restore is
// taken back whole and ends as stopped, with nothing restored: what the
// preview tells no one. The restore is held at its first note until the
// stop is in, which a restore started meanwhile shows by being refused;
// the stop returns only once the restore has ended, after it was let go:
// without a bound, and with one (the program's end) the restore keeps
// within. While it is held, nothing a person does waits for it: the queues
// an action's settling waits for are idle.
TEST_F(BackupRestoreTest, AStopWhileARestoreReadsTakesItBackAndEndsItStopped) {
  launch();
  auto& loop = dispatch::RunLoop::main();
  const std::optional<std::chrono::milliseconds> bounds[] = {std::nullopt, std::chrono::minutes(10)};
  for (const auto& atMost : bounds) {
    SCOPED_TRACE(atMost ? "a stop with a bound" : "a stop without a bound");
    auto source = std::make_shared<HeldSource>();
    NTBackupsManager::Folders folders{{"Later", NTBackupNotes(source)}};
    std::vector<BackupRestore::Choice> choices = {{"Later", {}}};
    for (uint32_t i = 0; i < 10; ++i) {
      folders["Later"].addStored(ns::Date(500000000.0 + i), i);
      choices[0].notes.push_back(i);
    }
    const std::string before = storedNotes(storePath());
    ASSERT_TRUE(loop.runUntil([] { return !dispatch::otherQueuesBusy(); }, 120)) << "the launch's work never ended";
    std::optional<BackupRestore::Ending> ending;
    BackupRestore::start(delegate_->managedObjectContext(), folders, choices, nullptr,
                         [&](const BackupRestore::Ending& e) { ending = e; });
    ASSERT_TRUE(source->awaitReached());
    EXPECT_TRUE(loop.runUntil([] { return !dispatch::otherQueuesBusy(); }, 60))
        << "an action would wait for the restore";

    auto returnedAfterTheRelease = std::make_shared<std::atomic<bool>>(false);
    auto stopping = stopAllOnAThreadOfItsOwn(
        [source, returnedAfterTheRelease] { *returnedAfterTheRelease = source->released(); }, atMost);
    // Restores of nothing into a store of their own, until one is refused:
    // the stop is in by then. A refused one ends its background task before
    // its start returns; one taken before the stop came in waits behind the
    // held restore (its task still running), to be stopped with it.
    StoreStack probe(ns::Device::current().documentsDirectory() + "/Probe" + (atMost ? "Bounded" : "") + ".sqlite");
    auto restoreTasks = [] {
      auto tasks = ui::Application::shared().runningBackgroundTasks();
      return std::count(tasks.begin(), tasks.end(), "Restore Backup");
    };
    bool stopIsIn = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
         !stopIsIn && std::chrono::steady_clock::now() < until;) {
      const auto before = restoreTasks();
      BackupRestore::start(probe.context, {}, {}, nullptr, nullptr);
      stopIsIn = restoreTasks() == before;
    }
    source->release();
    ASSERT_TRUE(stopIsIn);
    EXPECT_EQ(stopping.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_TRUE(*returnedAfterTheRelease) << "the stop returned while the restore was still held";
    loop.runUntil([&] { return ending.has_value(); }, 120);
    BackupRestore::resume();
    ASSERT_TRUE(ending);
    EXPECT_TRUE(ending->stopped);
    EXPECT_FALSE(ending->restored);
    EXPECT_EQ(storedNotes(storePath()), before);
    EXPECT_FALSE(NTData::folderNamed(context(), "Later"));
  }
}

// A device of `notes` notes of 1 KB, backed up, then restored whole into a
// fresh device by a child of its own: the child's peak, the objects its
// context holds at the end, and the restored notes as sqlite3 reads them
// (count, distinct orders, lowest, highest).
struct Restore {
  long peakKiB = 0;
  long registered = -1;
  std::string stored;
};

long numberAfter(const std::string& output, const std::string& label) {
  const size_t at = output.find(label + " ");
  return at == std::string::npos ? -1 : std::atol(output.c_str() + at + label.size() + 1);
}

Restore restoreDeviceOf(int notes, size_t bytes = 1000) {
  ns::testing::TemporaryDevice source, target;
  EXPECT_EQ(runAppChild(NOTES_BACKUP_CHILD, {source.directory(), "fill", std::to_string(notes), std::to_string(bytes)})
                .status,
            0);
  const auto backedUp = runAppChild(NOTES_BACKUP_CHILD, {source.directory(), "backup"});
  EXPECT_EQ(backedUp.status, 0) << backedUp.output;
  const std::string archive = backedUp.output.substr(8, backedUp.output.find('\n') - 8);
  const auto restored = runAppChild(NOTES_BACKUP_CHILD, {target.directory(), "restore", archive});
  EXPECT_EQ(restored.status, 0) << restored.output;
  EXPECT_NE(restored.output.find("restored " + std::to_string(notes) + "\n"), std::string::npos) << restored.output;
  Restore r;
  r.peakKiB = numberAfter(restored.output, "peak");
  r.registered = numberAfter(restored.output, "registered");
  r.stored = runCommand("sqlite3 " + shellQuoted(target.directory() + "/App/Documents/Notes.sqlite") +
                        " \"SELECT count(*), count(DISTINCT n.displayOrder), min(n.displayOrder), max(n.displayOrder) "
                        "FROM Note n JOIN Folder f ON n.folder = f._pk WHERE f.title = 'Many'\"");
  return r;
}

// Opening the backup and restoring it hold no text, no zip entry and no
// note object per note: the context ends holding as many objects after
// 12,000 notes as after 1,500, and what the peak grows by is what is kept
// of each note (its time stamp, where its files lie in the archive, the
// choice of it), well under 1 KiB a note. With the zip reader's list of
// entries and every saved note kept as a fault, a note cost some 3 KiB.
TEST(BackupRestoreMemoryTest, PeakOfARestoreOfManyNotesIsThatOfAFew) {
  const Restore few = restoreDeviceOf(1500);
  const Restore many = restoreDeviceOf(12000);
  EXPECT_EQ(few.stored, "1500|1500|0|1499\n");
  EXPECT_EQ(many.stored, "12000|12000|0|11999\n");
  ASSERT_GT(few.peakKiB, 0);
  ASSERT_GE(few.registered, 0);
  EXPECT_LE(many.registered, few.registered) << "objects the context holds after the restore";
  EXPECT_LT(many.peakKiB - few.peakKiB, (12000 - 1500) * 3 / 4)
      << "peak " << few.peakKiB << " KiB for 1,500 notes, " << many.peakKiB << " KiB for 12,000";
}

// Large notes are saved as they come, not a batch of them at once: the
// restore's peak is that of its largest note, whatever their number. 16
// notes of 3 MB peak within 40 MiB of 2 such notes; when all were held
// until one save, each note cost its text some four times over (the text
// read, the note's, its archive) and the 16 took some 200 MB more.
TEST(BackupRestoreMemoryTest, PeakOfARestoreOfManyLargeNotesIsThatOfTheLargest) {
  const Restore two = restoreDeviceOf(2, 3'000'000);
  const Restore many = restoreDeviceOf(16, 3'000'000);
  EXPECT_EQ(two.stored, "2|2|0|1\n");
  EXPECT_EQ(many.stored, "16|16|0|15\n");
  ASSERT_GT(two.peakKiB, 0);
  EXPECT_LT(many.peakKiB - two.peakKiB, 40 * 1024)
      << "peak " << two.peakKiB << " KiB for 2 notes of 3 MB, " << many.peakKiB << " KiB for 16";
}

}  // namespace
}  // namespace notes::testing
