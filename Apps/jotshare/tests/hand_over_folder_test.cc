// What Quillbox finds in the hand-over folder beside Jotshare's packages:
// files and folders put there by mistake are deleted once the packages are
// imported (links deleted, never followed), while a hidden entry (a
// package Jotshare is still writing) stays; a socket in place of a
// package, or of its text, is set aside with the words a pipe gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(HandOverFolderTest, StrayFilesAndFoldersAreDeletedWithoutFollowingLinksAndHiddenEntriesKept) {
  DeviceDirectory device;
  const fs::path handOver = share(device, "Milk and eggs");
  ASSERT_FALSE(handOver.empty());
  const fs::path outside = device.path() + ".outside.txt";
  const fs::path outsideFolder = device.path() + ".outside";
  std::ofstream(outside) << "kept where it is";
  fs::create_directory(outsideFolder);
  std::ofstream(outsideFolder / "kept.txt") << "kept where it is";
  std::ofstream(handOver / "notes.txt") << "put here by mistake";
  fs::create_symlink(outside, handOver / "link.txt");
  fs::create_directory_symlink(outsideFolder, handOver / "linked folder");
  fs::create_directories(handOver / "folder" / "inner");
  std::ofstream(handOver / "folder" / "inner" / "inside.txt") << "put here by mistake";
  fs::create_directory_symlink(outsideFolder, handOver / "folder" / "inner" / "link");
  fs::create_symlink(outside, handOver / "folder" / "link.txt");
  // A package Jotshare is writing, under its hidden name.
  fs::create_directories(handOver / ".B2A1.rtfd.writing-1-0");
  std::ofstream(handOver / ".B2A1.rtfd.writing-1-0" / "TXT.rtf") << "{\\rtf1 half}";

  auto run = runProgram(device.path(), "expect Milk and eggs\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_FALSE(isThere(handOver / "notes.txt"));
  EXPECT_FALSE(isThere(handOver / "link.txt"));
  EXPECT_FALSE(isThere(handOver / "linked folder"));
  EXPECT_FALSE(isThere(handOver / "folder"));
  EXPECT_TRUE(isThere(outside));
  EXPECT_TRUE(isThere(outsideFolder / "kept.txt"));
  EXPECT_TRUE(isThere(handOver / ".B2A1.rtfd.writing-1-0" / "TXT.rtf"));
  std::remove(outside.c_str());
  fs::remove_all(outsideFolder);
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

// A package that holds a valid text and thousands of nested folders, or
// more files than any note's package, is set aside with words that say why,
// and the launch goes on. Nothing below the depth a package is read to is
// looked at before: a file there too large for a note is not weighed, nor
// a socket there taken for the package's fault.
TEST(HandOverFolderTest, APackageNestedTooDeepOrHoldingTooManyFilesIsSetAsideSayingWhy) {
  enum class Bottom { Nothing, HeavyFile, Socket };
  struct Case {
    const char* name;
    int nested;  // folders, each in the one before
    int files;   // empty files beside its text
    Bottom bottom;  // what the innermost folder holds
    const char* said;
  };
  const Case cases[] = {
      {"deep.rtfd", 3000, 0, Bottom::Nothing,
       "\u201cdeep.rtfd\u201d couldn\u2019t be opened because its folders are nested more than 8 deep."},
      {"crowded.rtfd", 0, 10001, Bottom::Nothing,
       "\u201ccrowded.rtfd\u201d couldn\u2019t be opened because it holds more than 10,000 files and folders."},
      {"heavy.rtfd", 10, 0, Bottom::HeavyFile,
       "\u201cheavy.rtfd\u201d couldn\u2019t be opened because its folders are nested more than 8 deep."},
      {"plugged.rtfd", 10, 0, Bottom::Socket,
       "\u201cplugged.rtfd\u201d couldn\u2019t be opened because its folders are nested more than 8 deep."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDirectory device;
    const fs::path handOver = share(device, "Milk and eggs");
    ASSERT_FALSE(handOver.empty());
    const fs::path package = handOver / c.name;
    fs::create_directory(package);
    std::ofstream(package / "TXT.rtf") << "{\\rtf1 Hidden below}";
    for (int i = 0; i < c.files; ++i) std::ofstream(package / ("f" + std::to_string(i)));
    // By name in the folder before: the whole path is longer than a path may be.
    int folder = ::open(package.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    std::string innermost = package.string();
    for (int level = 0; level < c.nested; ++level) {
      ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
      const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
      ::close(folder);
      folder = inner;
      ASSERT_GE(folder, 0);
      innermost += "/d";
    }
    if (c.bottom == Bottom::HeavyFile) {
      // More than any package may weigh, in holes: it takes no disk.
      const int heavy = ::openat(folder, "heavy", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(heavy, 0);
      EXPECT_EQ(::ftruncate(heavy, off_t(1) << 30), 0);
      ::close(heavy);
    }
    ::close(folder);
    if (c.bottom == Bottom::Socket) {
      ASSERT_TRUE(testing::makeSocketFile(innermost + "/socket", device.path() + ".socket"));
    }

    auto run = runProgram(device.path(), std::string("expect ") + c.said + "\nexpect Not Imported\n"
                                         "expect Milk and eggs\nquit\n");
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    EXPECT_EQ(run.output.find("error 256"), std::string::npos) << run.output;
    EXPECT_FALSE(isThere(package));
    EXPECT_TRUE(isThere(fs::path(device.path("App/Documents/Not Imported")) / c.name / "TXT.rtf"));
    // Nothing of it is tried again.
    auto again = runProgram(device.path(), "expect Milk and eggs\nexpect-not Not Imported\nquit\n");
    EXPECT_TRUE(again.exitedCleanly()) << again.output << again.errors;
    // Deeper than a path reaches: removed by a tool that goes by folder.
    std::system(("rm -rf " + shellQuoted(device.path())).c_str());
  }
}

}  // namespace
}  // namespace jotshare
