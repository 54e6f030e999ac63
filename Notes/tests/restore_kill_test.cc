// A restore reaches the store whole or not at all, wherever its process
// ends: a child restores a real backup and is killed after each of its
// saved batches in turn, and after the restore is in; a second process then
// launches the app on the device, and sqlite3 reads what the store holds.
// A restore made again after a kill adds each note once. Steps are
// counted, not timed.
#include <gtest/gtest.h>

#include <string>

#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/NotesTestBundle.h"
#include "Notes/tests/backup_test_support.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

using notes::testing::ChildEnd;
using notes::testing::runAppChild;

// Notes of the backup: some batches of a restore.
constexpr int kNotes = 700;

// The notes of the backup's folder in the store of `device`, and how many
// distinct texts they have, read by sqlite3: "count|distinct".
std::string storedNotes(const std::string& device) {
  return notes::testing::runCommand(
      "sqlite3 " + notes::testing::shellQuoted(device + "/App/Documents/Notes.sqlite") +
      " \"SELECT count(*), count(DISTINCT n.string) FROM Note n JOIN Folder f ON n.folder = f._pk WHERE f.title = "
      "'Many'\"");
}

TEST(RestoreKillTest, AKillAtAnyStepLeavesTheWholeRestoreOrNoneAndRestoringAgainAddsEachNoteOnce) {
  ns::testing::TemporaryDevice source;
  ASSERT_EQ(runAppChild(NOTES_BACKUP_CHILD, {source.directory(), "fill", std::to_string(kNotes), "300"}).status, 0);
  const ChildEnd backup = runAppChild(NOTES_BACKUP_CHILD, {source.directory(), "backup"});
  ASSERT_EQ(backup.status, 0) << backup.output;
  const std::string archive = backup.output.substr(8, backup.output.find('\n') - 8);
  const std::string none = "0|0\n", all = std::to_string(kNotes) + "|" + std::to_string(kNotes) + "\n";

  int killedBeforeTheEnd = 0;
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed after step " + std::to_string(killAt));
    ns::testing::TemporaryDevice target;
    const ChildEnd first = runAppChild(NOTES_BACKUP_CHILD, {target.directory(), "restore", archive, std::to_string(killAt)});
    if (!first.killed) {
      // The restore has fewer steps than this: every one has been tried.
      ASSERT_EQ(first.status, 0) << first.output;
      EXPECT_NE(first.output.find("steps " + std::to_string(killAt - 1) + "\n"), std::string::npos) << first.output;
      break;
    }
    const ChildEnd relaunch = runAppChild(NOTES_IMPORT_CHILD, {target.directory(), notes::testing::sourceBundlePath()});
    ASSERT_EQ(relaunch.status, 0) << relaunch.output;
    const std::string stored = storedNotes(target.directory());
    if (stored == all) continue;  // killed once the restore was in
    ++killedBeforeTheEnd;
    ASSERT_EQ(stored, none) << "a restore killed half-way is half there";

    const ChildEnd again = runAppChild(NOTES_BACKUP_CHILD, {target.directory(), "restore", archive});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(storedNotes(target.directory()), all) << "restored again";
  }
  EXPECT_GE(killedBeforeTheEnd, 3) << "killed after each of several batches";
}

}  // namespace
