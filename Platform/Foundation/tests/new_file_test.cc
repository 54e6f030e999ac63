// A new file appears whole or not at all, under the first name that names
// nothing in its folder: a file, a folder or a link pointing nowhere there
// is never replaced, writers racing for one name each keep their own, and
// a writer killed midway, stopped by a full disk or by a disk that cannot
// keep what was written leaves nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/FreeFileName.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool put(NewFile& file, const std::string& text) {
  return file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class NewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillbox-new-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  std::string folder_;
};

TEST_F(NewFileTest, AppearsOnlyWholeUnderTheFirstNameThatNamesNothing) {
  std::ofstream(path("a.txt")) << "old";
  fs::create_symlink(path("nowhere/a.txt"), path("a (1).txt"));
  fs::create_directory(path("a (2).txt"));
  const auto before = namesIn(folder_);

  auto file = NewFile::startIn(folder_);
  ASSERT_TRUE(file);
  ASSERT_TRUE(put(*file, "new"));
  EXPECT_EQ(namesIn(folder_), before);  // nothing shows while it is written
  auto kept = file->keepUnderFreeName("a.txt");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, path("a (3).txt"));
  EXPECT_EQ(contentsOf(*kept), "new");
  EXPECT_EQ(contentsOf(path("a.txt")), "old");
  EXPECT_TRUE(fs::is_symlink(path("a (1).txt")));
  EXPECT_FALSE(fs::exists(path("nowhere")));
  EXPECT_TRUE(fs::is_directory(path("a (2).txt")));
  EXPECT_TRUE(fs::is_empty(path("a (2).txt")));

  // One never kept leaves nothing.
  {
    auto dropped = NewFile::startIn(folder_);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(put(*dropped, "dropped"));
  }
  auto after = before;
  after.push_back("a (3).txt");
  std::sort(after.begin(), after.end());
  EXPECT_EQ(namesIn(folder_), after);

  // A name with a folder in it is refused, and nothing is kept.
  auto slashed = NewFile::startIn(folder_);
  ASSERT_TRUE(slashed);
  Error error;
  EXPECT_FALSE(slashed->keepUnderFreeName("x/y.txt", &error));
  EXPECT_EQ(namesIn(folder_), after);
}

TEST_F(NewFileTest, WritersRacingForOneNameEachKeepTheirOwn) {
  constexpr int kWriters = 8, kEach = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < kEach; ++i) {
        auto file = NewFile::startIn(folder_);
        if (!file || !put(*file, std::to_string(w) + "-" + std::to_string(i))) return;
        file->keepUnderFreeName("same.txt");
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::set<std::string> contents;
  for (const auto& name : namesIn(folder_)) contents.insert(contentsOf(path(name)));
  EXPECT_EQ(namesIn(folder_).size(), size_t(kWriters * kEach));
  EXPECT_EQ(contents.size(), size_t(kWriters * kEach));  // none written over
}

// A real kill of a writing process, once it has written 16 pieces.
TEST_F(NewFileTest, AWriterKilledMidwayLeavesNothing) {
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(told[0]);
    auto file = NewFile::startIn(folder_);
    if (!file) ::_exit(1);
    const std::string piece(65536, 'x');
    for (int i = 0; i < 100000; ++i) {
      if (!put(*file, piece)) ::_exit(1);
      char one = 1;
      if (::write(told[1], &one, 1) != 1) ::_exit(1);
    }
    file->keepUnderFreeName("cut.txt");
    ::_exit(0);
  }
  ::close(told[1]);
  char pieces[16];
  size_t got = 0;
  while (got < sizeof pieces) {
    const ssize_t n = ::read(told[0], pieces + got, sizeof pieces - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ::close(told[0]);
  ASSERT_EQ(got, sizeof pieces);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(namesIn(folder_).empty());
}

TEST_F(NewFileTest, AFullDiskKeepsNothing) {
  const std::string small = path("small");
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  Error error;
  bool wrote = false;
  {
    auto file = NewFile::startIn(small);
    ASSERT_TRUE(file);
    wrote = put(*file, std::string(1 << 20, 'x')) && file->keepUnderFreeName("big.txt", &error).has_value();
  }
  const auto names = namesIn(small);
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_FALSE(wrote);
  EXPECT_TRUE(names.empty());
}

// The free name a backup is moved under names nothing at all: a file, a
// folder or a link pointing nowhere keeps its name.
TEST_F(NewFileTest, AFreeNameNamesNothingNotEvenALinkPointingNowhere) {
  std::ofstream(path("b.quillbox")) << "old";
  fs::create_symlink(path("nowhere/b.quillbox"), path("b (1).quillbox"));
  fs::create_directory(path("b (2).quillbox"));
  EXPECT_EQ(freeNameIn(folder_, "b.quillbox"), "b (3).quillbox");
  EXPECT_EQ(freeNameIn(folder_, "c.quillbox"), "c.quillbox");
  EXPECT_TRUE(fs::is_symlink(path("b (1).quillbox")));
}

// What a file keeps is synced before it takes a name: where the disk cannot
// keep it (syncing fails, made to by a shim preloaded into the writing
// process) the file takes no name at all, and the error says it was not
// saved.
TEST_F(NewFileTest, AFileTheDiskCannotKeepTakesNoName) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "syncing fails" : "syncing works");
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (failing) {
        ::setenv("LD_PRELOAD", FAILING_FSYNC_LIBRARY, 1);
        ::setenv("QUILLBOX_FAIL_FSYNC_IN", folder_.c_str(), 1);
      }
      ::execl(FOUNDATION_NEW_FILE_CHILD, FOUNDATION_NEW_FILE_CHILD, folder_.c_str(), "kept.txt", "all of it",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (failing) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << said;
      EXPECT_NE(said.find("\u201ckept.txt\u201d couldn\u2019t be saved"), std::string::npos) << said;
      EXPECT_TRUE(namesIn(folder_).empty());
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << said;
      EXPECT_EQ(said, path("kept.txt") + "\n");
      EXPECT_EQ(contentsOf(path("kept.txt")), "all of it");
    }
  }
}

// Below the device, a link where the folder belongs is refused by name.
TEST(NewFileDeviceTest, ALinkForAFolderOfTheDeviceIsRefused) {
  testing::TemporaryDevice device;
  const std::string elsewhere = device.directory() + "-elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(device.path("App/tmp"));
  fs::create_directories(device.path("App"));
  fs::create_directory_symlink(elsewhere, device.path("App/tmp"));
  Error error;
  EXPECT_FALSE(NewFile::startIn(device.path("App/tmp"), &error));
  EXPECT_NE(error.localizedDescription().find("is a link"), std::string::npos) << error.localizedDescription();
  auto inside = NewFile::startIn(device.path("App"), &error);
  ASSERT_TRUE(inside);
  ASSERT_TRUE(put(*inside, "kept"));
  EXPECT_EQ(inside->keepUnderFreeName("file.txt"), device.path("App/file.txt"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace ns
