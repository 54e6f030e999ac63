// Restoring many notes: each folder's notes go in as one block saved in
// batches, leaving the orders that note-by-note insertion at the top gave,
// as a second process reads them from the store; and a restore's memory
// (opening the backup included) does not grow with the notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Notes/BackupRestoreRun.h"
#include "Notes/BackupTexts.h"
#include "Notes/NTData.h"
#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/backup_test_support.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/CoreData/PersistentStoreCoordinator.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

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
  auto restored = BackupRestore::restoreNotes(context(), folders, choices);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->notes, 3u);
  EXPECT_EQ(restored->unreadable, 3u);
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
