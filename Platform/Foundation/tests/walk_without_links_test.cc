// A folder walked as a package's size or check walks it: links looked at
// as links and never entered, no deeper than asked, and a folder of the
// device reached from its folder held since boot, whatever its path comes
// to lead to later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Foundation/WalkWithoutLinks.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/system_test_support.h"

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

// A visit that ends the walk at a folder ends it there: nothing in that
// folder is visited, and the walk says it did not finish, however deep
// the folder lies.
TEST(WalkWithoutLinksTest, AWalkEndedByItsVisitGoesNoFurtherAndSaysSo) {
  testing::TemporaryDevice scratch;
  const std::string package = scratch.path("App/Documents/note.rtfd");
  fs::create_directories(package + "/a/b/c");
  std::ofstream(package + "/a/b/c/deepest") << "x";
  std::ofstream(package + "/a/b/file") << "x";
  for (const std::string stop : {"a", "a/b", "a/b/c"}) {
    SCOPED_TRACE(stop);
    std::set<std::string> seen;
    const bool whole = walkWithoutLinks(package, 8, [&](const std::string& below, int, const struct stat&) {
      seen.insert(below);
      return below != stop;
    });
    EXPECT_FALSE(whole);
    EXPECT_TRUE(seen.count(stop));
    for (const std::string& below : seen) EXPECT_NE(below.rfind(stop + "/", 0), 0u) << below;
  }
}

// A walk is whole whatever errno was left before it and whatever a visit
// leaves (its own look at something missing): an empty folder, at the
// start or deeper, and a file or a link walked alone, are walked whole.
TEST(WalkWithoutLinksTest, AWalkIsWholeWhateverErrnoIsLeftBeforeOrByItsVisit) {
  testing::TemporaryDevice scratch;
  const std::string top = scratch.path("App/Documents/top");
  fs::create_directories(top + "/empty");
  fs::create_directories(top + "/full/inner-empty");
  std::ofstream(top + "/full/file") << "x";
  fs::create_directories(scratch.path("App/Documents/alone-empty"));
  fs::create_directories(scratch.path("App/Documents/one-file"));
  std::ofstream(scratch.path("App/Documents/one-file/file")) << "x";
  fs::create_symlink("top", scratch.path("App/Documents/link"));
  struct Case {
    std::string path;
    size_t entries;
  };
  const Case cases[] = {{top, 5},
                        {top + "/empty", 1},
                        {scratch.path("App/Documents/alone-empty"), 1},
                        {scratch.path("App/Documents/one-file"), 2},
                        {top + "/full/file", 1},
                        {scratch.path("App/Documents/link"), 1}};
  for (const Case& c : cases) {
    for (const int left : {0, ENOENT, EPERM}) {
      SCOPED_TRACE(c.path + " " + std::to_string(left));
      size_t seen = 0;
      errno = left;
      const bool whole = walkWithoutLinks(c.path, 8, [&](const std::string&, int, const struct stat&) {
        ++seen;
        errno = left;
        return true;
      });
      EXPECT_TRUE(whole);
      EXPECT_EQ(seen, c.entries);
    }
  }
}

// A folder whose entries cannot be looked at (it may be listed, not
// passed through), at the start or deeper, fails the walk with the
// reason, as any user meets permissions; none of its entries is visited
// as if it had been.
TEST(WalkWithoutLinksTest, AFolderWhoseEntriesCannotBeLookedAtFailsTheWalk) {
  testing::TemporaryDevice scratch;
  const std::string top = scratch.path("App/Documents/top");
  fs::create_directories(top + "/locked");
  std::ofstream(top + "/locked/file") << "x";
  ::chmod((top + "/locked").c_str(), 0400);
  std::thread([&] {
    ASSERT_TRUE(testing::checkPermissionsOnThisThread());
    for (const std::string& start : {top, top + "/locked"}) {
      SCOPED_TRACE(start);
      std::map<std::string, mode_t> seen;
      errno = 0;
      const bool whole = walkWithoutLinks(start, 8, [&](const std::string& below, int, const struct stat& info) {
        seen[below] = info.st_mode;
        return true;
      });
      const int err = errno;
      EXPECT_FALSE(whole);
      EXPECT_EQ(err, EACCES);
      for (const auto& [below, mode] : seen) EXPECT_TRUE(S_ISDIR(mode)) << below;
    }
  }).join();
  ::chmod((top + "/locked").c_str(), 0700);
}

// The folders a walk holds are closed on exec, so that a program a visit
// starts gets none, and each is let go when the walk ends, whatever
// number it took: descriptor 0 free as the walk starts, or let go by a
// visit on the way.
TEST(WalkWithoutLinksTest, NoFolderOfAWalkIsLeftOpenOrPassedToAProgram) {
  testing::TemporaryDevice scratch;
  const std::string package = scratch.path("App/Documents/note.rtfd");
  fs::create_directories(package + "/a/b");
  std::ofstream(package + "/a/b/deeper") << "x";
  // The descriptors that lead into the package, and whether each would be
  // passed to a program started now.
  auto heldInPackage = [&] {
    std::vector<std::pair<int, bool>> held;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string to = fs::read_symlink(entry.path(), ec).string();
      if (!ec && to.rfind(package, 0) == 0) {
        const int fd = std::stoi(entry.path().filename().string());
        held.emplace_back(fd, !(::fcntl(fd, F_GETFD) & FD_CLOEXEC));
      }
    }
    return held;
  };
  const auto before = testing::openDescriptors();
  size_t deepestHeld = 0;
  bool passedOn = false;
  EXPECT_TRUE(walkWithoutLinks(package, 8, [&](const std::string& below, int, const struct stat&) {
    if (below == "a/b/deeper") {
      const auto held = heldInPackage();
      deepestHeld = held.size();
      for (const auto& [fd, inherited] : held) passedOn = passedOn || inherited;
    }
    return true;
  }));
  EXPECT_EQ(deepestHeld, 3u) << "the package, a and a/b";
  EXPECT_FALSE(passedOn);
  EXPECT_EQ(testing::openDescriptors(), before);

  for (const char* freedAt : {"", "a"}) {
    SCOPED_TRACE(std::string("descriptor 0 free from \"") + freedAt + "\"");
    size_t seen = 0;
    bool whole = false;
    const int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (!*freedAt) ::close(0);
    whole = walkWithoutLinks(package, 8, [&](const std::string& below, int, const struct stat&) {
      if (below == freedAt && *freedAt) ::close(0);
      ++seen;
      return true;
    });
    const bool zeroLeftOpen = ::fcntl(0, F_GETFD) != -1;
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_TRUE(whole);
    EXPECT_EQ(seen, 4u);
    EXPECT_FALSE(zeroLeftOpen);
    EXPECT_EQ(testing::openDescriptors(), before);
  }
}

#if defined(__x86_64__)
// A folder that cannot be listed (its entries refused by the file system,
// or no listing to be had of it at all) fails the walk with the reason and
// leaves nothing open. Each in a child of its own, its kernel told to
// refuse the call.
TEST(WalkWithoutLinksTest, AFolderThatCannotBeListedFailsTheWalkAndLeavesNothingOpen) {
  testing::TemporaryDevice scratch;
  // Outside the device: reached by its path, with no look at a descriptor
  // on the way but the listing's own.
  const std::string top = scratch.directory() + "-walked";
  fs::create_directories(top + "/inner");
  std::ofstream(top + "/inner/file") << "x";
  struct Refusal {
    int call;
    int arg;
    uint32_t value;
  };
  struct Case {
    const char* what;
    std::vector<Refusal> refused;
  };
  const Case cases[] = {
      {"its entries not read", {{SYS_getdents64, -1, 0}}},
      // A listing begins by looking at the folder it is given.
      {"no listing begun", {{SYS_fstat, -1, 0}, {SYS_newfstatat, 3, AT_EMPTY_PATH}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t child = ::fork();
    if (child == 0) {
      const auto before = testing::openDescriptors();
      for (const Refusal& r : c.refused)
        if (!testing::refuseSystemCall(r.call, EIO, r.arg, r.value)) testing::leave(100);
      size_t seen = 0;
      errno = 0;
      const bool whole = walkWithoutLinks(top, 8, [&](const std::string&, int, const struct stat&) {
        ++seen;
        return true;
      });
      const int err = errno;
      testing::leave(whole ? 1 : err != EIO ? 2 : seen != 1 ? 3 : testing::openDescriptors() != before ? 4 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 200, 0)
        << "1: whole; 2: another errno; 3: entries visited; 4: a descriptor left open";
  }
  fs::remove_all(top);
}
#endif

}  // namespace
}  // namespace ns
