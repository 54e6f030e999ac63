// A disk that fills while the app runs, on a real small file system (a
// tmpfs of 3 MiB, mounted in a mount namespace of the test's own, so it
// goes when the last child ends): a save that fails is said to the person
// with the store's error, what they wrote stays and is saved by the next
// save that can be written, and a launch on a full disk says the disk is
// full. A restore that fills the disk leaves nothing of itself in the
// store. Each launch is a child process; the namespace holds them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/DiskChildRun.h"
#include "Notes/tests/backup_test_support.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

using notes::testing::child;
using notes::testing::runOnSmallDisk;
using notes::testing::shell;
using notes::testing::shellQuoted;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mounting needs the privilege of root (as CI has); elsewhere there is
    // no small file system to fill.
    if (!notes::testing::canMountSmallDisk())
      GTEST_SKIP() << "needs root to mount a small file system";
  }
  std::string mountPoint() { return scratch_.path("small-disk"); }

  ns::testing::TemporaryDevice scratch_;
};

TEST_F(FullDiskTest, AFailedSaveIsSaidAndWhatWasWrittenIsSavedOnceThereIsRoom) {
  std::filesystem::create_directories(mountPoint());
  std::string output;
  ASSERT_TRUE(runOnSmallDisk(mountPoint(), {child("read"), child("write"), child("read")}, &output)) << output;
  const size_t added = output.find("--- added"), left = output.find("--- left");
  ASSERT_LT(added, left) << output;
  const std::string alert = output.substr(added, left - added);
  EXPECT_NE(alert.find("Your changes could not be saved"), std::string::npos) << alert;
  EXPECT_NE(alert.find("couldn\u2019t be saved because there isn\u2019t enough space."), std::string::npos) << alert;
  EXPECT_NE(alert.find("Quillbox keeps your changes and saves them as soon as it can."), std::string::npos);
  // Said once: the next failed save, on leaving the note, shows no second alert.
  const std::string afterLeaving = output.substr(left, output.rfind("=== read") - left);
  EXPECT_EQ(afterLeaving.find("Your changes could not be saved"), std::string::npos) << afterLeaving;
  EXPECT_NE(afterLeaving.find("Written on a full disk"), std::string::npos) << "listed" << afterLeaving;
  const std::string reread = output.substr(output.rfind("=== read"));
  EXPECT_NE(reread.find("Written on a full disk"), std::string::npos) << output;
}

TEST_F(FullDiskTest, ALaunchOnAFullDiskSaysTheDiskIsFull) {
  std::filesystem::create_directories(mountPoint());
  std::string output;
  ASSERT_TRUE(runOnSmallDisk(mountPoint(), {child("read"), child("full"), child("read")}, &output)) << output;
  const std::string full = output.substr(output.find("=== full"), output.rfind("=== read") - output.find("=== full"));
  EXPECT_NE(full.find("Your notes could not be opened"), std::string::npos) << full;
  EXPECT_NE(full.find("couldn\u2019t be opened because there isn\u2019t enough space."), std::string::npos) << full;
  EXPECT_EQ(full.find("disk I/O error"), std::string::npos) << full;
  // Nothing was changed: the store opens again as it was once there is room.
  EXPECT_NE(output.substr(output.rfind("=== read")).find("This is your first note."), std::string::npos) << output;
}

// A backup of more notes than the small disk holds (some 5 MiB of them),
// made on the large one, restored on the small one: the disk fills half-way
// through, the restore fails, and the store, read by sqlite3 and then by
// the app launched again, holds nothing of it, as "Nothing was changed"
// says. Taking back what batches had saved must itself need no room.
TEST_F(FullDiskTest, ARestoreThatFillsTheDiskLeavesNothingOfItInTheStore) {
  ns::testing::TemporaryDevice source;
  ASSERT_EQ(notes::testing::runAppChild(NOTES_BACKUP_CHILD, {source.directory(), "fill", "5000", "1000"}).status, 0);
  const auto backup = notes::testing::runAppChild(NOTES_BACKUP_CHILD, {source.directory(), "backup"});
  ASSERT_EQ(backup.status, 0) << backup.output;
  const std::string archive = backup.output.substr(8, backup.output.find('\n') - 8);

  std::filesystem::create_directories(mountPoint());
  const std::string store = "\"$0/device/App/Documents/Notes.sqlite\"";
  std::string output;
  ASSERT_TRUE(runOnSmallDisk(
      mountPoint(),
      {shell("(\"" NOTES_BACKUP_CHILD "\" \"$0/device\" restore " + shellQuoted(archive) +
             "; echo \"=== restore ended $?\")"),
       shell("echo \"=== stored $(sqlite3 " + store + " 'SELECT count(*) FROM Note')\""), child("read")},
      &output))
      << output;
  EXPECT_NE(output.find("=== restore ended 7\n"), std::string::npos) << "the restore fails\n" << output;
  EXPECT_NE(output.find("=== stored 0\n"), std::string::npos) << output;
  const std::string reread = output.substr(output.rfind("=== read"));
  EXPECT_NE(reread.find("This is your first note."), std::string::npos) << reread;
  EXPECT_EQ(reread.find("and some more words"), std::string::npos) << "a restored note is in the store\n" << reread;
}

}  // namespace
