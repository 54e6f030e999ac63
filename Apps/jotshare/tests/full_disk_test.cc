// Sharing to a disk that is full says so in the words Quillbox uses for a
// full disk, and hands nothing over; once there is room, the same share
// goes through. Runs Jotshare on a small file system of its own (a tmpfs
// in a private mount namespace): needs root, as CI has.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace jotshare {
namespace {

using quillbox::testing::DeviceDirectory;
using quillbox::testing::readWholeFile;
using quillbox::testing::shellQuoted;

bool canMountSmallDisk() {
  return ::geteuid() == 0 && std::system("unshare --mount --propagation private true 2>/dev/null") == 0;
}

TEST(FullDiskTest, SharingToAFullDiskSaysThereIsNotEnoughSpace) {
  if (!canMountSmallDisk()) GTEST_SKIP() << "needs root to mount a small file system";
  DeviceDirectory scratch;
  const std::string mountPoint = scratch.path("disk"), output = scratch.path("output");
  const std::string jotshare = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare");
  // Jotshare makes its device, the disk is filled, the text shared; then
  // the filler goes and the same text is shared again.
  const std::string share = "printf %s 'Pack the tent' | " + jotshare + " --device \"$0/device\" --yes";
  const std::string script = "mount -t tmpfs -o size=4m,mode=0700 tmpfs \"$0\" || exit 3; " + share +
                             " >/dev/null 2>&1; echo '=== full'; "
                             "dd if=/dev/zero of=\"$0/filler\" bs=4k >/dev/null 2>&1; " +
                             share + "; echo \"=== status $?\"; rm \"$0/filler\"; " + share +
                             "; echo \"=== status $?\"; find \"$0/device\" -name TXT.rtf | wc -l";
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
  const std::string command = "unshare --mount --propagation private sh -c " + shellQuoted(script) + " " +
                              shellQuoted(mountPoint) + " >" + shellQuoted(output) + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = readWholeFile(output);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  const std::string full = said.substr(said.find("=== full"));
  const size_t second = full.find("=== status");
  ASSERT_NE(second, std::string::npos) << said;
  const std::string whenFull = full.substr(0, second);
  EXPECT_NE(whenFull.find("couldn\u2019t be saved because there isn\u2019t enough space."), std::string::npos)
      << whenFull;
  EXPECT_EQ(whenFull.find("NSCocoaErrorDomain"), std::string::npos) << whenFull;
  EXPECT_NE(full.find("=== status 1\n"), std::string::npos) << full;
  EXPECT_NE(full.find("=== status 0\n"), std::string::npos) << full;
  // The first share's package and the last one's: nothing of the refused one.
  EXPECT_TRUE(full.ends_with("\n2\n")) << full;
}

}  // namespace
}  // namespace jotshare
