// What another program leaves in the device or hands over is met without
// waiting and without writing through it: a named pipe handed over, or
// opened as a backup, is refused as damaged (a plain open of a pipe waits
// for a writer that never comes); a link planted where a folder of the
// device belongs, while the program runs, is refused by name and nothing
// is written where it points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;
using testing::RunningProgram;
using testing::shellQuoted;
using testing::TypedProgram;

bool isPipe(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A text shared with Jotshare, which makes the device and its hand-over
// folder; that folder.
fs::path share(const DeviceDirectory& device, const std::string& text) {
  const std::string command = "printf %s " + shellQuoted(text) + " | " +
                              shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                              shellQuoted(device.path()) + " --yes >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  for (const auto& group : fs::directory_iterator(device.path("Groups")))
    if (fs::is_directory(group.path() / "NotesToImport")) return group.path() / "NotesToImport";
  return {};
}

// A pipe in place of a handed-over package, or of its text: the first
// screen comes, the shared text beside it becomes a note, and the pipe is
// set aside whole in "Not Imported" as a damaged package, said once. The
// next launch, a process of its own, neither waits on it nor tells again.
TEST(HostDevicePipesTest, APipeHandedOverIsSetAsideAsADamagedPackage) {
  for (const char* pipe : {"pipe.rtfd", "pipe.rtfd/TXT.rtf"}) {
    SCOPED_TRACE(pipe);
    DeviceDirectory device;
    const fs::path handOver = share(device, "Milk and eggs");
    ASSERT_FALSE(handOver.empty());
    fs::create_directories((handOver / pipe).parent_path());
    ASSERT_EQ(::mkfifo((handOver / pipe).c_str(), 0600), 0);

    RunningProgram first(device.path());
    if (!first.waitForOutput([](const std::string& screen) {
          return screen.find("isn\u2019t a regular file") != std::string::npos;
        })) {
      FAIL() << "no word of the pipe (waiting on it?):\n" << first.end(SIGKILL).output;
    }
    first.type("quit\n");
    auto ended = first.finish();
    EXPECT_TRUE(ended.exitedCleanly()) << ended.errors;
    EXPECT_EQ(occurrences(ended.output, "A shared text was not imported"), 1u) << ended.output;
    EXPECT_NE(ended.output.find("in the folder \u201cNot Imported\u201d"), std::string::npos) << ended.output;
    EXPECT_TRUE(isPipe(fs::path(device.path("App/Documents/Not Imported")) / pipe));
    EXPECT_FALSE(fs::exists(fs::symlink_status(handOver / "pipe.rtfd")));

    auto second = runProgram(device.path(), "expect Milk and eggs\n");
    EXPECT_TRUE(second.exitedCleanly()) << second.output << second.errors;
    EXPECT_EQ(occurrences(second.output, "not imported"), 0u) << second.output;
  }
}

// A pipe opened as a backup, as from mail: "Reading backup..." gives way to
// the answer a file that is no backup gets.
TEST(HostDevicePipesTest, APipeOpenedAsABackupIsNoBackup) {
  DeviceDirectory device;
  const std::string pipe = device.path() + "-backup.quillbox";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  RunningProgram program(device.path());
  program.type("open " + pipe + "\n");
  if (!program.waitForOutput([](const std::string& screen) {
        return screen.find("File doesn't seem to be a backup file.") != std::string::npos;
      })) {
    std::remove(pipe.c_str());
    FAIL() << "the backup was not refused (waiting on the pipe?):\n" << program.end(SIGKILL).output;
  }
  program.type("tap OK\nquit\n");
  auto ended = program.finish();
  EXPECT_TRUE(ended.exitedCleanly()) << ended.errors;
  std::remove(pipe.c_str());
}

// Links planted while the program runs, in place of the backups folder and
// of the photo library: "Backup now" and "Save Image" are refused, naming
// the link, and nothing is written where it points.
TEST(HostDeviceLinksTest, ALinkPlantedInPlaceOfAFolderWhileRunningIsRefusedByName) {
  DeviceDirectory device;
  const std::string elsewhere = device.path() + "-elsewhere";
  fs::create_directories(elsewhere);
  TypedProgram program(device.path());
  ASSERT_TRUE(program.step("tap +\ntype Shopping list\ntap Done")) << program.output() << program.errors();
  for (const char* folder : {"App/Documents/backups.Notes", "Photos"}) {
    std::error_code ec;
    fs::remove_all(device.path(folder), ec);
    fs::create_directory_symlink(elsewhere, device.path(folder));
  }
  ASSERT_TRUE(program.step("tap Share\ntap Share as Image\ntap Save Image")) << program.output();
  EXPECT_NE(program.lastAnswer().find("The image could not be saved: the device's folder " + device.path("Photos") +
                                      " is a link"),
            std::string::npos)
      << program.lastAnswer();
  ASSERT_TRUE(program.step("back\nback\ntap Settings\ntap Last Backup\ntap Backup now\nwait"))
      << program.output() << program.errors();
  EXPECT_NE(program.lastAnswer().find("the device's folder " + device.path("App/Documents/backups.Notes") +
                                      " is a link"),
            std::string::npos)
      << program.lastAnswer();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  program.type("tap OK\nquit\n");
  EXPECT_TRUE(program.wait().exitedCleanly()) << program.errors();
  fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace quillbox
