// A device that cannot be written (its file system, or its folder, mounted
// read-only between two launches) is read as it is: its notes show, the
// person is told they can only be read and why, and the passcode screen
// comes up only when a passcode is set, as the keychain can still be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Notes/tests/DiskChildRun.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace {

using notes::testing::child;
using notes::testing::runOnSmallDisk;
using notes::testing::shell;

class ReadOnlyDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!notes::testing::canMountSmallDisk()) GTEST_SKIP() << "needs root to mount a file system of its own";
    std::filesystem::create_directories(mountPoint());
  }
  std::string mountPoint() { return scratch_.path("disk"); }
  // What the launch on the read-only device showed.
  static std::string readOnlyScreen(const std::string& output) {
    const size_t at = output.find("=== screen");
    return at == std::string::npos ? "" : output.substr(at, output.find("=== read", at) - at);
  }

  ns::testing::TemporaryDevice scratch_;
};

// Its notes show, and the person is told why they can only be read. Made
// read-only either way a device can be: the whole file system remounted
// read-only, or the device's folder bind-mounted read-only over itself.
TEST_F(ReadOnlyDeviceTest, WithoutAPasscodeTheNotesShowAndThePersonIsToldTheDeviceCannotBeWritten) {
  struct Case {
    const char* name;
    const char* readOnly;
    const char* writable;
  };
  for (const Case& c : {Case{"file system", "settled mount -o remount,ro \"$0\"", "mount -o remount,rw \"$0\""},
                        Case{"bind mount",
                             "mount --bind \"$0/device\" \"$0/device\" && settled mount -o remount,bind,ro \"$0/device\"",
                             "settled umount \"$0/device\""}}) {
    SCOPED_TRACE(c.name);
    std::string output;
    ASSERT_TRUE(runOnSmallDisk(mountPoint(),
                               {child("read"), shell(c.readOnly), child("screen"), child("read"), shell(c.writable),
                                child("read")},
                               &output))
        << output;
    const std::string screen = readOnlyScreen(output);
    const size_t readOnlyRead = output.find("=== read", output.find("=== screen"));
    ASSERT_NE(readOnlyRead, std::string::npos) << output;
    EXPECT_NE(output.substr(readOnlyRead, output.rfind("=== read") - readOnlyRead).find("This is your first note."),
              std::string::npos)
        << output;
    EXPECT_NE(screen.find("Your notes can only be read"), std::string::npos) << output;
    EXPECT_NE(screen.find("\u201cNotes.sqlite\u201d couldn\u2019t be saved because the volume is read only."),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\"All Notes\" \"1\""), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Your notes could not be opened"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Enter Passcode"), std::string::npos) << screen;
    // Nothing was changed: writable again, the store opens as it was.
    EXPECT_NE(output.substr(output.rfind("=== read")).find("This is your first note."), std::string::npos) << output;
  }
}

TEST_F(ReadOnlyDeviceTest, ASetPasscodeStillLocksTheApp) {
  std::string output;
  ASSERT_TRUE(runOnSmallDisk(mountPoint(),
                             {child("read"), child("lock"), shell("settled mount -o remount,ro \"$0\""), child("screen")},
                             &output))
      << output;
  const std::string screen = output.substr(output.find("=== screen"));
  EXPECT_NE(screen.find("Enter Passcode"), std::string::npos) << screen;
}

// The store left by a writer that ended without closing it, with the
// write-ahead log it committed three notes to but without the log's shared
// memory, which SQLite cannot make beside the store on a read-only volume.
// The committed notes show; where not even a private copy can be made (no
// temporary folder), the person is told that the newest changes cannot be
// shown, rather than shown an older list without a word.
TEST_F(ReadOnlyDeviceTest, NotesCommittedToALogLeftWithoutItsSharedMemoryShow) {
  std::string output;
  ASSERT_TRUE(runOnSmallDisk(
      mountPoint(),
      {child("read"), child("killed"),
       shell("test -s \"$0/device/App/Documents/Notes.sqlite-wal\" && rm \"$0/device/App/Documents/Notes.sqlite-shm\""),
       shell("settled mount -o remount,ro \"$0\""), child("read"), child("screen"),
       shell("echo '=== no temporary folder' && TMPDIR=\"$0/none\" \"$1\" \"$0/device\" \"$2\" screen")},
      &output))
      << output;
  auto section = [&](const std::string& title, size_t from = 0) {
    const size_t at = output.find("=== " + title + "\n", from);
    if (at == std::string::npos) return std::string();
    return output.substr(at, output.find("=== ", at + 4) - at);
  };
  const std::string readOnlyRead = section("read", output.find("=== killed"));
  for (const char* note : {"Committed 1", "Committed 2", "Committed 3", "This is your first note."})
    EXPECT_NE(readOnlyRead.find(note), std::string::npos) << note << "\n" << output;
  const std::string screen = section("screen");
  EXPECT_NE(screen.find("Your notes can only be read"), std::string::npos) << output;
  EXPECT_NE(screen.find("\"All Notes\" \"4\""), std::string::npos) << screen;
  EXPECT_EQ(screen.find("newest changes"), std::string::npos) << screen;
  const std::string withoutCopy = section("no temporary folder");
  EXPECT_NE(withoutCopy.find("Your notes can only be read"), std::string::npos) << output;
  EXPECT_NE(withoutCopy.find("Its newest changes cannot be shown until the volume can be written."),
            std::string::npos)
      << withoutCopy;
}

}  // namespace
