// Either program started with standard input, output or error closed (a
// shell's `<&-`) runs as with /dev/null there: it neither reads its own pipe
// as its input, waiting for ever, nor prints into a file of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;
using testing::shellQuoted;

// The exit status of a shell line; a minute's guard turns a hang into 137.
int statusOf(const std::string& line) {
  const int status = std::system(("timeout -s KILL 60 sh -c " + shellQuoted(line)).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostClosedDescriptorsTest, EachProgramRunsWithAStandardDescriptorClosed) {
  const std::string quillbox = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox");
  const std::string jotshare = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare");
  struct Case {
    const char* closed;
    bool script;  // else commands come on standard input, as a person types them
  };
  // Standard input closed matters where the commands come on it.
  const Case cases[] = {{"<&-", false}, {">&-", true}, {"2>&-", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed);
    DeviceDirectory device;
    const std::string script = device.path() + ".commands", text = device.path() + ".txt";
    std::ofstream(script) << "tap +\ntype Typed with a descriptor closed\ntap Done\n";
    std::ofstream(text) << "Shared with a descriptor closed";
    const std::string onDevice = " --device " + shellQuoted(device.path());
    const std::string quiet = std::string(c.closed) == ">&-" ? " 2>/dev/null" : " >/dev/null 2>&1";
    const std::string quietest = std::string(c.closed) == "2>&-" ? " >/dev/null" : quiet;
    EXPECT_EQ(statusOf(quillbox + onDevice + (c.script ? " --script " + shellQuoted(script) : "") + quietest + " " +
                       c.closed),
              0);
    EXPECT_EQ(statusOf(jotshare + onDevice + " --file " + shellQuoted(text) + (c.script ? " --yes" : "") + quietest +
                       " " + c.closed),
              c.script ? 0 : 1);  // commands ending at once cancel the share
    // What the first ran is kept, and the store is whole.
    auto relaunch = runProgram(device.path(), c.script ? "expect \"Typed with a descriptor closed\"\nback\n"
                                                         "expect \"Shared with a descriptor closed\"\n"
                                                       : "expect Notes\n");
    EXPECT_TRUE(relaunch.exitedCleanly()) << relaunch.output << relaunch.errors;
    std::remove(script.c_str());
    std::remove(text.c_str());
  }
}

}  // namespace
}  // namespace quillbox
