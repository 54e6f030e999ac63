// What the app tells a screen reader shows in the log with --log: the
// progress HUD of the iCloud switch moves the reader to it and announces
// its status. Without --log nothing of it is printed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;

TEST(HostAccessibilityLogTest, TheHUDsPostsToAScreenReaderShowUnderLog) {
  const std::string script =
      "back\n"
      "tap Settings\n"
      "toggle Use iCloud\n"
      "expect Enabling iCloud\n"
      "advance 1\n"
      "wait\n"
      "advance 3\n"
      "quit\n";
  const std::string announcement = "accessibility: announcement \"Enabling iCloud\"\n";
  for (bool log : {true, false}) {
    SCOPED_TRACE(log ? "--log" : "without --log");
    DeviceDirectory device;
    // Signed in to a cloud account, so that the switch may turn on.
    std::ofstream(device.path("device.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict><key>iCloudSignedIn</key><true/></dict></plist>\n";
    auto run = runProgram(device.path(), script, log ? std::vector<std::string>{"--log"} : std::vector<std::string>{});
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    const size_t moved = run.errors.find("accessibility: screen changed\n");
    EXPECT_EQ(moved != std::string::npos, log) << run.errors;
    EXPECT_EQ(run.errors.find(announcement) != std::string::npos, log) << run.errors;
    if (log) {
      EXPECT_LT(moved, run.errors.find(announcement)) << "the reader moves to the HUD, then reads it";
    }
  }
}

}  // namespace
}  // namespace quillbox
