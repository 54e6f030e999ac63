// --window on a display with no X server: one line says which display
// cannot be opened, nothing else is printed (no other desktop's driver
// complains), and the status is 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

// A display number no server holds: no lock file and no socket for it.
std::string freeDisplay() {
  for (int n = 987;; ++n) {
    std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X" + number + "-lock") && !std::filesystem::exists("/tmp/.X11-unix/X" + number))
      return ":" + number;
  }
}

TEST(HostNoDisplayTest, ADisplayWithoutAServerIsNamedAndNothingElseIsSaid) {
  testing::DeviceDirectory device;
  const std::string display = freeDisplay();
  std::string command = "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=" + display + " " +
                        testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox") + " --window --device " +
                        testing::shellQuoted(device.path() + "/phone") + " </dev/null 2>&1";
  testing::CommandRun run = testing::runCommand(command);
  EXPECT_TRUE(run.exitedWith(2)) << run.status;
  EXPECT_EQ(run.printed, "quillbox: --window: the display " + display + " cannot be opened (is an X server running there?)\n");
  EXPECT_FALSE(std::filesystem::exists(device.path() + "/phone")) << "nothing was launched";
}

}  // namespace
}  // namespace quillbox
