// What another program leaves in a device is never the program's undoing:
// a settings lock it links elsewhere while the program runs costs the
// setting, and the person is told so; a settings file of a terabyte (sparse:
// no room on disk) is damaged, refused unread; and the private copies of a
// store that a launch killed while making them are removed at the next.
// The notes' store and the files beside it carry their protection class.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;
using testing::TypedProgram;

constexpr const char* kAppSettings = "App/Library/Preferences/tavrix.Pennalo.plist";
constexpr const char* kGroupSettings = "App/Library/Preferences/group.tavrix.Pennalo.plist";

std::string contentsOf(const std::string& path) { return testing::readWholeFile(path); }

// Links planted in place of the settings' locks while the program runs:
// switching Auto Backup on keeps nothing through them; the failure is
// reported (--log shows it), quitting says the setting could not be kept,
// with status 1, and the next launch refuses the links by name.
TEST(HostDeviceFilesTest, ASettingThatCannotBeKeptIsSaid) {
  DeviceDirectory device;
  const std::string outside = device.path() + "-outside.txt";
  TypedProgram program(device.path(), {"--log"});
  ASSERT_TRUE(program.step("back\ntap Settings")) << program.output() << program.errors();
  for (const char* settings : {kAppSettings, kGroupSettings}) {
    const std::string lock = device.path(settings) + ".lock";
    std::ofstream(outside) << "someone's text";
    fs::remove(lock);
    fs::create_symlink(outside, lock);
  }
  ASSERT_TRUE(program.step("toggle Auto Backup\nwait")) << program.output() << program.errors();
  program.type("quit\n");
  auto run = program.wait();
  const std::string said = "The setting could not be kept: the device's file " + device.path(kGroupSettings) +
                           ".lock is a link: Quillbox writes nothing of its device through it; remove it";
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  // Reported when it failed (--log shows the report), and said at the end.
  EXPECT_NE(run.errors.find("ERROR ** | " ), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(said), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("quillbox: The setting could not be kept: the device's file " + device.path()),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(contentsOf(outside), "someone's text");
  auto relaunch = runProgram(device.path(), "expect Notes\n");
  EXPECT_EQ(relaunch.exitCode, 2) << relaunch.errors;
  EXPECT_NE(relaunch.errors.find(" is a link"), std::string::npos) << relaunch.errors;
  fs::remove(outside);
}

// The program run with `script` on `device`: how it ended, and the most
// memory it held at once, in MB.
struct Measured {
  int status = -1;
  long peakMegabytes = 0;
};
Measured runMeasured(const std::string& device, const std::string& script) {
  const std::string scriptPath = device + ".qbs";
  std::ofstream(scriptPath) << script;
  const std::string binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
  Measured measured;
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_RDWR);
    ::dup2(quiet, 0);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execl(binary.c_str(), binary.c_str(), "--device", device.c_str(), "--script", scriptPath.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) == child) {
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    measured.peakMegabytes = usage.ru_maxrss / 1024;
  }
  std::remove(scriptPath.c_str());
  return measured;
}

// Settings files of a terabyte and of 3 GB, sparse: each is refused as
// damaged without being read, and the launch goes on with the defaults,
// holding no more memory than a launch does.
TEST(HostDeviceFilesTest, AHugeSparseSettingsFileIsRefusedUnread) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "expect Notes\n").exitedCleanly());
  ASSERT_EQ(::truncate(device.path(kAppSettings).c_str(), off_t(1) << 40), 0);
  ASSERT_EQ(::truncate(device.path(kGroupSettings).c_str(), off_t(3) << 30), 0);
  const Measured launch = runMeasured(device.path(), "expect Notes\n");
  EXPECT_EQ(launch.status, 0);
  EXPECT_LT(launch.peakMegabytes, 1024);
}

// Copies of the store left in the temporary folder by launches killed while
// they made them: the next launch removes those whose maker is gone, and
// keeps one whose maker still runs.
TEST(HostDeviceFilesTest, StoreCopiesOfAKilledLaunchAreRemovedByTheNext) {
  DeviceDirectory device, temporary;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string abandoned = temporary.path("quillbox-store-" + std::to_string(gone) + "-Ab12Cd");
  const std::string held = temporary.path("quillbox-store-" + std::to_string(::getpid()) + "-Ef34Gh");
  const std::string other = temporary.path("quillbox-store-notes");
  for (const std::string& folder : {abandoned, held, other}) {
    fs::create_directories(folder);
    std::ofstream(folder + "/Notes.sqlite") << std::string(4096, 'n');
  }
  const char* was = std::getenv("TMPDIR");
  const std::string before = was ? was : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  auto run = runProgram(device.path(), "expect Notes\n");
  if (was) ::setenv("TMPDIR", before.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(held + "/Notes.sqlite"));
  EXPECT_TRUE(fs::exists(other + "/Notes.sqlite"));
}

// The protection class a file carries, as the device keeps it; empty when none.
std::string protectionOf(const std::string& path) {
  char value[128];
  ssize_t n = ::getxattr(path.c_str(), "user.quillbox.protection", value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

// The notes' store is kept until the device's first unlock: the file, and
// its write-ahead log and index while the program has them open, which
// hold the newest notes before they reach the file.
TEST(HostDeviceFilesTest, TheStoreAndTheFilesBesideItCarryTheirProtectionClass) {
  DeviceDirectory device;
  const std::string store = device.path("App/Documents/Notes.sqlite");
  const std::string protection = "NSFileProtectionCompleteUntilFirstUserAuthentication";
  TypedProgram program(device.path());
  ASSERT_TRUE(program.step("tap +\ntype Kept until the first unlock\nback")) << program.output() << program.errors();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(store + suffix);
    ASSERT_TRUE(fs::exists(store + suffix));
    EXPECT_EQ(protectionOf(store + suffix), protection);
  }
  program.type("quit\n");
  EXPECT_TRUE(program.wait().exitedCleanly());
  EXPECT_EQ(protectionOf(store), protection);

  // A store the program finds in place, made without the mark, is given it.
  ASSERT_EQ(::removexattr(store.c_str(), "user.quillbox.protection"), 0);
  EXPECT_TRUE(runProgram(device.path(), "expect \"Kept until the first unlock\"\n").exitedCleanly());
  EXPECT_EQ(protectionOf(store), protection);
}

}  // namespace
}  // namespace quillbox
