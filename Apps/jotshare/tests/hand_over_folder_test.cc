// What Quillbox finds in the hand-over folder beside Jotshare's packages:
// files put there by mistake are deleted once the packages are imported,
// while a folder, a package and a hidden entry (a package Jotshare is still
// writing) stay; a socket in place of a package, or of its text, is set
// aside with the words a pipe gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/jotshare/tests/SocketFile.h"
#include "Apps/quillbox/tests/ProgramRun.h"

namespace jotshare {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::DeviceDirectory;
using quillbox::testing::runProgram;
using quillbox::testing::shellQuoted;

// `text` shared with Jotshare, which makes the device and its hand-over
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

bool isThere(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

TEST(HandOverFolderTest, StrayFilesAreDeletedAndFoldersPackagesAndHiddenEntriesKept) {
  DeviceDirectory device;
  const fs::path handOver = share(device, "Milk and eggs");
  ASSERT_FALSE(handOver.empty());
  const fs::path outside = device.path() + ".outside.txt";
  std::ofstream(outside) << "kept where it is";
  std::ofstream(handOver / "notes.txt") << "put here by mistake";
  fs::create_symlink(outside, handOver / "link.txt");
  fs::create_directory(handOver / "folder");
  std::ofstream(handOver / "folder" / "inside.txt") << "a folder is not deleted";
  // A package Jotshare is writing, under its hidden name.
  fs::create_directories(handOver / ".B2A1.rtfd.writing-1-0");
  std::ofstream(handOver / ".B2A1.rtfd.writing-1-0" / "TXT.rtf") << "{\\rtf1 half}";

  auto run = runProgram(device.path(), "expect Milk and eggs\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_FALSE(isThere(handOver / "notes.txt"));
  EXPECT_FALSE(isThere(handOver / "link.txt"));
  EXPECT_TRUE(isThere(outside));
  EXPECT_TRUE(isThere(handOver / "folder" / "inside.txt"));
  EXPECT_TRUE(isThere(handOver / ".B2A1.rtfd.writing-1-0" / "TXT.rtf"));
  std::remove(outside.c_str());
}

TEST(HandOverFolderTest, ASocketInPlaceOfAPackageIsSetAsideAsNoRegularFile) {
  for (const char* socket : {"socket.rtfd", "socket.rtfd/TXT.rtf"}) {
    SCOPED_TRACE(socket);
    DeviceDirectory device;
    const fs::path handOver = share(device, "Milk and eggs");
    ASSERT_FALSE(handOver.empty());
    fs::create_directories((handOver / socket).parent_path());
    ASSERT_TRUE(testing::makeSocketFile(handOver / socket, device.path() + ".socket"));
    const std::string name = fs::path(socket).filename().string();
    auto run = runProgram(device.path(), "expect \u201c" + name +
                                             "\u201d couldn\u2019t be opened because it isn\u2019t a regular file.\n"
                                             "expect Not Imported\nquit\n");
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    EXPECT_EQ(run.output.find("error 256"), std::string::npos) << run.output;
    EXPECT_TRUE(isThere(fs::path(device.path("App/Documents/Not Imported")) / socket));
  }
}

}  // namespace
}  // namespace jotshare
