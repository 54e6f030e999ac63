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

}  // namespace
