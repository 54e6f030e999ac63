// A long text handed over by Jotshare: the launch does not sit silent while
// it is read. The first screen comes with the progress HUD over the list,
// and the note is there once the reading has ended (`wait` lets it end).
// The HUD stands at a counted point, the first screen, not at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;
using testing::shellQuoted;

TEST(HostHandOverTest, ALongHandOverShowsTheProgressHUDOnTheFirstScreenUntilItsNoteIsMade) {
  DeviceDirectory device;
  // 3 MB, more than a moment's reading.
  std::string text = "Long shared text\n";
  for (int line = 0; text.size() < (size_t{3} << 20); ++line)
    text += "Line " + std::to_string(line) + " of a long text shared from another app\n";
  const std::string file = device.path() + ".txt";
  std::ofstream(file, std::ios::binary) << text;
  const std::string share = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                            shellQuoted(device.path()) + " --yes <" + shellQuoted(file) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(share.c_str()), 0);
  std::remove(file.c_str());

  auto run = runProgram(device.path(), "wait 1m\nquit\n", {}, /*interactive=*/true);
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  size_t firstEnd = run.output.find("(help lists the commands)");
  ASSERT_NE(firstEnd, std::string::npos) << run.output;
  std::string first = run.output.substr(0, firstEnd);
  EXPECT_NE(first.find("[HUD] Importing shared text..."), std::string::npos) << first;
  EXPECT_EQ(first.find("Long shared text"), std::string::npos) << first;

  std::string after = run.output.substr(firstEnd);
  EXPECT_NE(after.find("1. \"Long shared text"), std::string::npos) << after;
  EXPECT_EQ(after.find("[HUD]"), std::string::npos) << after;
}

}  // namespace
}  // namespace quillbox
