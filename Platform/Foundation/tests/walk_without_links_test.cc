// A folder walked as a package's size or check walks it: links looked at
// as links and never entered, no deeper than asked, and a folder of the
// device reached from its folder held since boot, whatever its path comes
// to lead to later.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Platform/Foundation/WalkWithoutLinks.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

// Each entry walked, by its path below the start, as "depth kind size".
std::map<std::string, std::string> walked(const std::string& path, int maxDepth, bool* whole = nullptr) {
  std::map<std::string, std::string> seen;
  const bool done = walkWithoutLinks(path, maxDepth, [&](const std::string& below, int depth, const struct stat& info) {
    const char* kind = S_ISDIR(info.st_mode) ? "folder" : S_ISLNK(info.st_mode) ? "link" : S_ISREG(info.st_mode) ? "file" : "other";
    seen[below] = std::to_string(depth) + " " + kind + (S_ISREG(info.st_mode) ? " " + std::to_string(info.st_size) : "");
    return true;
  });
  if (whole) *whole = done;
  return seen;
}

TEST(WalkWithoutLinksTest, LinksAreSeenAsLinksAndFoldersPastTheDepthAreNotEntered) {
  testing::TemporaryDevice scratch;
  const std::string outside = scratch.directory() + "-outside";
  fs::create_directories(outside + "/deep");
  std::ofstream(outside + "/deep/secret") << "not ours";
  const std::string package = scratch.directory() + "/App/Documents/note.rtfd";
  fs::create_directories(package + "/a/b");
  std::ofstream(package + "/TXT.rtf") << "hello";
  std::ofstream(package + "/a/b/deeper") << "12";
  fs::create_directory_symlink(outside, package + "/elsewhere");

  bool whole = false;
  const std::map<std::string, std::string> all{{"", "-1 folder"}, {"TXT.rtf", "0 file 5"}, {"a", "0 folder"},
                                               {"a/b", "1 folder"}, {"a/b/deeper", "2 file 2"},
                                               {"elsewhere", "0 link"}};
  EXPECT_EQ(walked(package, 8, &whole), all);
  EXPECT_TRUE(whole);
  // "a" is entered (depth 0), "a/b" (depth 1) is seen and not entered.
  auto shallow = walked(package, 1);
  EXPECT_TRUE(shallow.count("a/b"));
  EXPECT_FALSE(shallow.count("a/b/deeper"));
  // A file, and a link, walked alone.
  EXPECT_EQ(walked(package + "/TXT.rtf", 8), (std::map<std::string, std::string>{{"", "-1 file 5"}}));
  EXPECT_EQ(walked(package + "/elsewhere", 8), (std::map<std::string, std::string>{{"", "-1 link"}}));
  // A walk ended by its visit says so.
  EXPECT_FALSE(walkWithoutLinks(package, 8, [](const std::string&, int, const struct stat&) { return false; }));
  EXPECT_FALSE(walkWithoutLinks(package + "/missing", 8, [](const std::string&, int, const struct stat&) { return true; }));

  // The folder holding the package swapped for a link to a copy: the walk
  // reaches nothing through it.
  fs::create_directories(outside + "/Documents/note.rtfd");
  std::ofstream(outside + "/Documents/note.rtfd/TXT.rtf") << "theirs";
  fs::rename(scratch.directory() + "/App/Documents", scratch.directory() + "/App/Documents-held");
  fs::create_directory_symlink(outside + "/Documents", scratch.directory() + "/App/Documents");
  EXPECT_TRUE(walked(package, 8, &whole).empty());
  EXPECT_FALSE(whole);
  fs::remove(scratch.directory() + "/App/Documents");
  fs::rename(scratch.directory() + "/App/Documents-held", scratch.directory() + "/App/Documents");
  fs::remove_all(outside);
}

}  // namespace
}  // namespace ns
