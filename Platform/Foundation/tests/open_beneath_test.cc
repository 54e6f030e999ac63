// Files reached below a held folder: no link followed at the end or on the
// way, no ".." out, no pipe or device node opened as a file (and none
// waited on), by the kernel's refusal and by the step-by-step walk alike;
// and the device, held since boot, is what its files are read from and
// written in, SQLite's too, whatever its path comes to lead to later.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/OpenBeneath.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Foundation/SqliteDeviceFiles.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/system_test_support.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

Data dataOf(const std::string& text) { return Data(text.begin(), text.end()); }

std::string contentsOf(int fd) {
  std::string text(64, '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

bool sameFile(int fd, const fs::path& path) {
  struct stat opened {}, there {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &there) == 0 && opened.st_dev == there.st_dev &&
         opened.st_ino == there.st_ino;
}

const char* wayOf(int (*open)(int, const std::string&, int, unsigned, bool)) {
  return open == &openBeneath ? " (kernel)" : " (steps)";
}

TEST(OpenBeneathTest, OpensOnlyARegularFileReachedThroughNoLink) {
  testing::TemporaryDevice scratch;
  const fs::path root = scratch.path("root"), outside = scratch.path("outside");
  fs::create_directories(root / "inner");
  fs::create_directories(outside);
  std::ofstream(root / "inner" / "file") << "inside";
  std::ofstream(outside / "file") << "outside";
  fs::create_symlink(outside / "file", root / "inner" / "last-link");
  fs::create_directory_symlink(outside, root / "middle-link");
  fs::create_symlink("/dev/null", root / "null-link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((root / "node").c_str(), S_IFIFO | 0600, 0), 0);
  std::ofstream(scratch.path("beside")) << "beside";
  const HeldFolder folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fd(), 0);

  struct Case {
    const char* relative;
    int err;  // 0: opened, reading "inside"
  };
  const Case cases[] = {
      {"inner/file", 0},
      {"inner//./file", 0},
      {"inner/last-link", ELOOP},
      {"middle-link/file", ELOOP},
      {"null-link", ELOOP},
      {"pipe", kNotRegularFileErrno},
      {"node", kNotRegularFileErrno},
      {"inner", EISDIR},
      {"../beside", EXDEV},
      {"inner/../../beside", EXDEV},
      {"/etc/hostname", EXDEV},
      {"missing", ENOENT},
  };
  for (auto open : {&openBeneath, &openBeneathStepByStep}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (open == &openBeneath ? " (kernel)" : " (steps)"));
      errno = 0;
      const int fd = open(folder.fd(), c.relative, O_RDONLY, 0, false);
      EXPECT_EQ(fd < 0 ? errno : 0, c.err);
      if (fd >= 0) {
        EXPECT_EQ(contentsOf(fd), "inside");
        EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
        ::close(fd);
      }
    }
    // A folder asked for as one; a link where one is asked for is said as
    // a link, not as no folder.
    const int inner = open(folder.fd(), "inner", O_RDONLY | O_DIRECTORY, 0, false);
    EXPECT_GE(inner, 0);
    ::close(inner);
    errno = 0;
    EXPECT_LT(open(folder.fd(), "middle-link", O_RDONLY | O_DIRECTORY, 0, false), 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_LT(open(folder.fd(), "middle-link/made", O_WRONLY | O_CREAT, 0600, false), 0);
    EXPECT_FALSE(fs::exists(outside / "made"));
    const int made = open(folder.fd(), "inner/made", O_WRONLY | O_CREAT | O_TRUNC, 0600, false);
    EXPECT_GE(made, 0);
    ::close(made);
    // A file holding something, opened to be written over, is emptied,
    // whatever an earlier call left in errno.
    // A single byte as much as more.
    for (const char* held : {"something", "s"}) {
      std::ofstream(root / "inner" / "full") << held;
      errno = EINTR;
      const int emptied = open(folder.fd(), "inner/full", O_WRONLY | O_TRUNC, 0, false);
      EXPECT_GE(emptied, 0) << errno;
      ::close(emptied);
      EXPECT_EQ(fs::file_size(root / "inner" / "full"), 0u) << held;
    }
  }
}

// Each way answers alike, and as open(2) would: a file where a folder is
// spelt ("file/", "file/.", "file/x", O_DIRECTORY) is no folder, a name
// taken by a link is taken (O_EXCL), the folder itself is "", "." or "./",
// and nothing is made where a link leads nor where a folder was spelt.
TEST(OpenBeneathTest, TheKernelsWayAndTheWalkGiveTheSameAnswers) {
  testing::TemporaryDevice scratch;
  const fs::path root = scratch.path("root"), outside = scratch.path("outside");
  fs::create_directories(root / "inner");
  fs::create_directories(outside);
  std::ofstream(root / "inner" / "file") << "inside";
  std::ofstream(outside / "file") << "outside";
  fs::create_symlink(outside / "file", root / "inner" / "last-link");
  fs::create_symlink(outside / "made", root / "inner" / "dangling");
  fs::create_directory_symlink(outside, root / "middle-link");
  const HeldFolder folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fd(), 0);

  struct Case {
    const char* relative;
    int flags;
    bool folderToo;
    int err;             // 0: opened; -1: refused, for a reason of the way's own
    const char* opened;  // what was opened, below the folder
  };
  const Case cases[] = {
      {"inner/file", O_RDONLY, false, 0, "inner/file"},
      {"inner/file", O_PATH, false, 0, "inner/file"},
      {"inner/file/x", O_RDONLY, false, ENOTDIR, nullptr},
      {"inner/file", O_RDONLY | O_DIRECTORY, false, ENOTDIR, nullptr},
      {"inner/file", O_PATH | O_DIRECTORY, false, ENOTDIR, nullptr},
      {"inner/file/", O_RDONLY, false, ENOTDIR, nullptr},
      {"inner/file/.", O_RDONLY, false, ENOTDIR, nullptr},
      {"inner/file//", O_PATH, true, ENOTDIR, nullptr},
      {"inner/last-link", O_PATH, false, ELOOP, nullptr},
      {"inner/last-link/", O_RDONLY, false, ELOOP, nullptr},
      {"middle-link", O_PATH | O_DIRECTORY, false, ELOOP, nullptr},
      {"middle-link/.", O_RDONLY, true, ELOOP, nullptr},
      {"inner/dangling", O_WRONLY | O_CREAT | O_EXCL, false, EEXIST, nullptr},
      {"inner/last-link", O_WRONLY | O_CREAT | O_EXCL, false, EEXIST, nullptr},
      {"inner/file", O_WRONLY | O_CREAT | O_EXCL, false, EEXIST, nullptr},
      {"missing/file", O_WRONLY | O_CREAT, false, ENOENT, nullptr},
      {"inner/missing", O_RDONLY | O_DIRECTORY, false, ENOENT, nullptr},
      {"new/", O_WRONLY | O_CREAT, false, -1, nullptr},
      {"inner/new/.", O_WRONLY | O_CREAT, false, -1, nullptr},
      {"", O_RDONLY | O_DIRECTORY, false, 0, ""},
      {"", O_PATH, false, 0, ""},
      {".", O_RDONLY, false, EISDIR, nullptr},
      {"./", O_RDONLY, true, 0, ""},
      {"././/.", O_RDONLY | O_DIRECTORY, false, 0, ""},
      {"inner/.", O_RDONLY | O_DIRECTORY, false, 0, "inner"},
      {"inner/", O_RDONLY, false, EISDIR, nullptr},
      {"inner//", O_RDONLY, true, 0, "inner"},
  };
  for (auto open : {&openBeneath, &openBeneathStepByStep}) {
    const auto before = testing::openDescriptors();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("\"") + c.relative + "\" " + std::to_string(c.flags) + wayOf(open));
      errno = 0;
      const int fd = open(folder.fd(), c.relative, c.flags, 0600, c.folderToo);
      const int err = fd < 0 ? errno : 0;
      if (c.err == -1) {
        EXPECT_LT(fd, 0);
        EXPECT_NE(err, 0);
      } else {
        EXPECT_EQ(err, c.err);
      }
      if (fd >= 0) {
        if (c.opened) {
          EXPECT_TRUE(sameFile(fd, root / c.opened));
        }
        ::close(fd);
      }
    }
    EXPECT_EQ(testing::openDescriptors(), before);
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "new")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "inner" / "new")));
  }
}

// What a file is opened with it keeps, as a plain open(2) of it keeps it:
// to append, not to wait, not to mark it read, past the page cache, or as a
// place only.
TEST(OpenBeneathTest, TheFlagsAskedForAreKeptAsAPlainOpenKeepsThem) {
  testing::TemporaryDevice scratch;
  const fs::path root = scratch.path("root");
  fs::create_directories(root / "inner");
  std::ofstream(root / "inner" / "file") << "inside";
  const HeldFolder folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fd(), 0);
  const int kept = O_ACCMODE | O_APPEND | O_NONBLOCK | O_NOATIME | O_DIRECT | O_PATH;
  for (auto open : {&openBeneath, &openBeneathStepByStep}) {
    for (const int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_RDONLY | O_NONBLOCK, O_RDWR | O_APPEND | O_NONBLOCK,
                            O_RDONLY | O_NOATIME, O_RDWR | O_DIRECT, O_PATH, O_PATH | O_NONBLOCK}) {
      SCOPED_TRACE(std::to_string(flags) + wayOf(open));
      const int plain = ::openat(folder.fd(), "inner/file", flags | O_CLOEXEC);
      const int plainErr = plain < 0 ? errno : 0;
      const int fd = open(folder.fd(), "inner/file", flags, 0, false);
      EXPECT_EQ(fd < 0 ? errno : 0, plainErr);
      if (fd >= 0 && plain >= 0) {
        EXPECT_EQ(::fcntl(fd, F_GETFL) & kept, ::fcntl(plain, F_GETFL) & kept);
      }
      if (fd >= 0) ::close(fd);
      if (plain >= 0) ::close(plain);
    }
  }
}

// An earlier call may leave any errno behind, one that says the kernel has
// no openat2 as much as another: a file opened is still the one handed back
// and the only descriptor left open, descriptor 0 as much as another.
TEST(OpenBeneathTest, AnErrnoLeftByAnEarlierCallLeaksNoDescriptor) {
  testing::TemporaryDevice scratch;
  std::ofstream(scratch.path("here")) << "here";
  const HeldFolder folder(::open(scratch.directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fd(), 0);
  for (const bool zeroFree : {false, true}) {
    for (const int left : {ENOSYS, E2BIG, ENOTDIR, EINTR}) {
      SCOPED_TRACE(std::to_string(left) + (zeroFree ? " with descriptor 0 free" : ""));
      std::set<int> before, after;
      std::string read;
      auto attempt = [&] {
        before = testing::openDescriptors();
        errno = left;
        const int fd = openBeneath(folder.fd(), "here", O_RDONLY);
        read = fd >= 0 ? contentsOf(fd) : "";
        if (fd >= 0) ::close(fd);
        after = testing::openDescriptors();
      };
      if (zeroFree) {
        testing::leavesDescriptorZeroFree(attempt);
      } else {
        attempt();
      }
      EXPECT_EQ(read, "here");
      EXPECT_EQ(after, before);
    }
  }
}

#if defined(__x86_64__)
// A kernel without openat2 (ENOSYS), or with an older one that takes less
// than is asked of it (E2BIG): files are opened step by step, links on the
// way still refused, and the kernel is asked once only (asked again, it
// ends the program). Each in a fresh program, which has asked nothing yet.
TEST(OpenBeneathTest, AKernelWithoutOpenat2IsAskedOnceAndTheWalkServes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int lacking : {ENOSYS, E2BIG}) {
    SCOPED_TRACE(lacking);
    EXPECT_EXIT(
        {
          testing::TemporaryDevice scratch;
          fs::create_directories(scratch.path("root/inner"));
          std::ofstream(scratch.path("root/inner/file")) << "inside";
          fs::create_directory_symlink(scratch.path("root/inner"), scratch.path("root/link"));
          const HeldFolder folder(::open(scratch.path("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
          if (!testing::refuseSystemCall(SYS_openat2, lacking)) testing::leave(2);
          int fd = openBeneath(folder.fd(), "inner/file", O_RDONLY);
          const bool first = fd >= 0 && contentsOf(fd) == "inside";
          ::close(fd);
          if (!testing::answerSystemCall(SYS_openat2, SECCOMP_RET_KILL_PROCESS)) testing::leave(2);
          fd = openBeneath(folder.fd(), "inner/file", O_RDONLY);
          const bool again = fd >= 0 && contentsOf(fd) == "inside";
          ::close(fd);
          errno = 0;
          const bool linkRefused = openBeneath(folder.fd(), "link/file", O_RDONLY) < 0 && errno == ELOOP;
          testing::leave(first && again && linkRefused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
#endif

// A folder that may be passed through but not listed (only its search bit
// set) is passed through by either way to a file below it, and a file in
// it is looked at by its path.
TEST(OpenBeneathTest, AFolderThatMayOnlyBeSearchedIsPassedThrough) {
  testing::TemporaryDevice scratch;
  const std::string passage = scratch.path("App/Documents/passage");
  fs::create_directories(passage + "/deeper");
  std::ofstream(passage + "/file") << "file";
  std::ofstream(passage + "/deeper/file") << "deeper";
  ::chmod(passage.c_str(), 0100);
  const HeldFolder device(::open(scratch.directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(device.fd(), 0);
  std::thread([&] {
    ASSERT_TRUE(testing::checkPermissionsOnThisThread());
    // As the permissions stand, it cannot be listed.
    ASSERT_LT(::open(passage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0);
    for (auto open : {&openBeneath, &openBeneathStepByStep}) {
      for (const char* below : {"file", "deeper/file"}) {
        const std::string relative = std::string("App/Documents/passage/") + below;
        SCOPED_TRACE(relative + wayOf(open));
        errno = 0;
        const int fd = open(device.fd(), relative, O_RDONLY, 0, false);
        const int err = errno;
        const std::string read = fd >= 0 ? contentsOf(fd) : "";
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(read, below == std::string("file") ? "file" : "deeper") << err;
      }
    }
    struct stat info {};
    EXPECT_EQ(lstatPath(passage + "/file", &info), 0) << errno;
    EXPECT_EQ(info.st_size, 4);
  }).join();
  ::chmod(passage.c_str(), 0700);
}

// What stands in a file's place and cannot even be opened (a socket, a
// device whose driver is missing) is no regular file either way, rather
// than missing or refused. A device node needs the right to make one.
TEST(OpenBeneathTest, WhatCannotBeOpenedIsNoRegularFile) {
  testing::TemporaryDevice scratch;
  const fs::path root = scratch.path("root");
  fs::create_directories(root);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  const std::string socketPath = (root / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> names{"socket"};
  // A minor of the miscellaneous devices (major 10) no driver has taken:
  // opening it says ENODEV.
  std::set<unsigned> taken;
  std::ifstream misc("/proc/misc");
  for (unsigned minor; misc >> minor && misc.ignore(256, '\n');) taken.insert(minor);
  unsigned free = 1;
  while (taken.count(free)) ++free;
  if (::mknod((root / "driverless").c_str(), S_IFCHR | 0600, makedev(10, free)) == 0) {
    const int direct = ::open((root / "driverless").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_LT(direct, 0);
    EXPECT_EQ(errno, ENODEV);
    names.push_back("driverless");
  }
  const HeldFolder folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fd(), 0);
  for (auto open : {&openBeneath, &openBeneathStepByStep}) {
    for (const std::string& name : names) {
      for (const int flags : {O_RDONLY, O_WRONLY}) {
        SCOPED_TRACE(name + " " + std::to_string(flags) + wayOf(open));
        errno = 0;
        EXPECT_LT(open(folder.fd(), name, flags, 0, false), 0);
        EXPECT_EQ(errno, kNotRegularFileErrno);
      }
    }
  }
  ::close(sock);
  if (names.size() < 2) GTEST_SKIP() << "no device node could be made here; only the socket was tried";
}

// A device booted where no folder could be held (a file stands at its
// path): its paths are opened and looked at as they lead, as any other.
TEST(OpenBeneathTest, ADeviceWhoseFolderCouldNotBeHeldHasItsPathsReachedAsTheyLead) {
  testing::TemporaryDevice scratch;
  const std::string blocked = scratch.path("blocked");
  std::ofstream(blocked) << "file";
  Device::boot(blocked);
  ASSERT_EQ(Device::current().folder(), nullptr);
  errno = 0;
  EXPECT_LT(openPath(blocked + "/App/Documents/note", O_RDONLY), 0);
  EXPECT_EQ(errno, ENOTDIR);
  const int fd = openPath(blocked, O_RDONLY);
  EXPECT_EQ(fd >= 0 ? contentsOf(fd) : "", "file");
  if (fd >= 0) ::close(fd);
  struct stat info {};
  EXPECT_EQ(lstatPath(blocked, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

// The device's folder exchanged for a link to a copy of it after boot: the
// device's files are still read, written and made in the folder held at
// boot, by the file manager and by SQLite with its log; the copy is left as
// it was.
TEST(OpenBeneathTest, TheDeviceHeldAtBootIsReachedWhateverItsPathLeadsToLater) {
  testing::TemporaryDevice scratch;
  FileManager& files = FileManager::defaultManager();
  const std::string device = scratch.directory();
  const std::string settings = device + "/App/Library/Preferences/settings.plist";
  ASSERT_TRUE(files.writeData(dataOf("held"), settings, WriteOptions{.atomic = true}));
  const std::string moved = device + "-moved", copy = device + "-copy";
  fs::copy(device, copy, fs::copy_options::recursive);
  std::ofstream(copy + "/App/Library/Preferences/settings.plist") << "copy";
  fs::rename(device, moved);
  fs::create_directory_symlink(copy, device);

  auto read = files.contentsAtPath(settings);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "held");
  EXPECT_TRUE(files.writeData(dataOf("written"), device + "/App/Documents/note.txt", WriteOptions{.atomic = true}));
  EXPECT_TRUE(files.createUniqueTemporaryDirectory());
  EXPECT_TRUE(fs::exists(moved + "/App/Documents/note.txt"));
  EXPECT_FALSE(fs::exists(copy + "/App/Documents/note.txt"));
  EXPECT_TRUE(fs::is_empty(copy + "/App/tmp"));
  EXPECT_FALSE(fs::is_empty(moved + "/App/tmp"));
  EXPECT_TRUE(files.fileExists(device + "/App/Documents/note.txt"));
  // A folder made, and one reached to write in, are the held device's;
  // the folder held for a write is never handed to a program started.
  EXPECT_TRUE(files.createDirectory(device + "/App/Documents/made/inner", true));
  EXPECT_TRUE(fs::is_directory(moved + "/App/Documents/made/inner"));
  EXPECT_FALSE(fs::exists(copy + "/App/Documents/made"));
  const int written = openFileToWriteAt(AT_FDCWD, device + "/App/Documents/made/written", O_WRONLY | O_CREAT, 0600, true);
  EXPECT_GE(written, 0);
  ::close(written);
  EXPECT_TRUE(fs::exists(moved + "/App/Documents/made/written"));
  auto entry = openEntryToWrite(device + "/App/Documents/made/inner/file");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(::fcntl(entry->folder.fd(), F_GETFD) & FD_CLOEXEC);

  sqlite3* db = nullptr;
  const std::string store = device + "/App/Documents/store.sqlite";
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_EQ(std::string(sqlite3_db_filename(db, "main")), store);
  EXPECT_TRUE(fs::exists(moved + "/App/Documents/store.sqlite-wal"));
  sqlite3_close(db);
  // The last connection folds its log in and removes it, where it is.
  EXPECT_FALSE(fs::exists(moved + "/App/Documents/store.sqlite-wal"));
  EXPECT_TRUE(fs::exists(moved + "/App/Documents/store.sqlite"));
  EXPECT_FALSE(fs::exists(copy + "/App/Documents/store.sqlite"));
  EXPECT_FALSE(fs::exists(copy + "/App/Documents/store.sqlite-wal"));

  fs::remove(device);
  fs::rename(moved, device);
}

// An app started without standard input gives the first descriptor it
// opens the number 0: the folder of a device's file, opened to write the
// file by its path, is held there like anywhere else, and let go after.
// The device's own folder is no file to write: refused as such, with the
// reason set.
TEST(OpenBeneathTest, AFileOfTheDeviceIsWrittenWithDescriptorZeroFree) {
  testing::TemporaryDevice scratch;
  const std::string path = scratch.path("App/Documents/made");
  int fd = -1;
  const bool zeroLeftOpen =
      !testing::leavesDescriptorZeroFree([&] { fd = openFileToWriteAt(AT_FDCWD, path, O_WRONLY | O_CREAT, 0600, true); });
  ASSERT_GE(fd, 0) << errno;
  EXPECT_EQ(::write(fd, "made", 4), 4);
  ::close(fd);
  EXPECT_FALSE(zeroLeftOpen);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "made");

  errno = 0;
  EXPECT_LT(openFileToWriteAt(AT_FDCWD, scratch.directory(), O_WRONLY | O_CREAT, 0600, true), 0);
  EXPECT_EQ(errno, EINVAL);
}

// With descriptor 0 free, whatever takes it (the file opened, or a folder on
// the way to it) is used like any other number, by the kernel's way and by
// the step by step one alike.
TEST(OpenBeneathTest, DescriptorZeroServesAsAnyOtherOnTheWayAndAtTheEnd) {
  testing::TemporaryDevice scratch;
  fs::create_directories(scratch.path("App/Documents"));
  std::ofstream(scratch.path("here")) << "here";
  std::ofstream(scratch.path("App/Documents/deep")) << "deep";
  HeldFolder folder(::open(scratch.directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fd(), 0);
  for (auto open : {&openBeneath, &openBeneathStepByStep}) {
    for (const char* relative : {"here", "App/Documents/deep"}) {
      SCOPED_TRACE(std::string(relative) + (open == &openBeneath ? " (kernel)" : " (steps)"));
      int fd = -1, err = 0;
      std::string read;
      testing::leavesDescriptorZeroFree([&] {
        errno = 0;
        fd = open(folder.fd(), relative, O_RDONLY, 0, false);
        err = errno;
        read = fd >= 0 ? contentsOf(fd) : "";
        if (fd >= 0) ::close(fd);
      });
      EXPECT_GE(fd, 0) << err;
      EXPECT_EQ(read, fs::path(relative).filename().string());
    }
  }
  // Looked at by its path, the file's folder may take descriptor 0 too.
  for (const char* relative : {"here", "App/Documents/deep"}) {
    SCOPED_TRACE(std::string(relative) + " (looked at)");
    struct stat info {};
    int looked = -1, err = 0;
    testing::leavesDescriptorZeroFree([&] {
      errno = 0;
      looked = lstatPath(scratch.path(relative), &info);
      err = errno;
    });
    EXPECT_EQ(looked, 0) << err;
    EXPECT_EQ(info.st_size, static_cast<off_t>(fs::path(relative).filename().string().size()));
  }
}

// A path of the device opened by its path is reached from the held folder:
// a link in its place or on the way to it is refused as a link, never
// followed out of the device, and nothing is left open either way.
TEST(OpenBeneathTest, APathOfTheDeviceIsOpenedThroughNoLink) {
  testing::TemporaryDevice scratch;
  const std::string outside = scratch.directory() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/file") << "outside";
  fs::create_directories(scratch.path("App/Documents"));
  std::ofstream(scratch.path("App/Documents/file")) << "inside";
  fs::create_symlink(outside + "/file", scratch.path("App/Documents/linked"));
  fs::create_directory_symlink(outside, scratch.path("App/Linked"));
  const struct {
    const char* relative;
    int errnoWanted;  // 0: opened
  } cases[] = {
      {"App/Documents/file", 0},
      {"App/Documents/linked", ELOOP},
      {"App/Linked/file", ELOOP},
  };
  const auto open = testing::openDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    errno = 0;
    const int fd = openPath(scratch.path(c.relative), O_RDONLY);
    const int err = errno;
    const std::string read = fd >= 0 ? contentsOf(fd) : "";
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd >= 0 ? 0 : err, c.errnoWanted) << read;
    if (c.errnoWanted == 0) EXPECT_EQ(read, "inside");
    EXPECT_EQ(testing::openDescriptors(), open);
  }
  fs::remove_all(outside);
}

// With no device booted, a file is opened and looked at as its path leads,
// and no device is booted for it (each run a fresh program: a death test
// runs the program again).
TEST(OpenBeneathTest, AFileIsOpenedWithNoDeviceBootingNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string directory = fs::temp_directory_path() / "quillbox-no-device-XXXXXX";
        if (!::mkdtemp(directory.data())) testing::leave(2);
        ::setenv("QUILLBOX_DEVICE", (directory + "/device").c_str(), 1);
        std::ofstream(directory + "/file") << "outside";
        const int fd = openPath(directory + "/file", O_RDONLY);
        struct stat info {};
        const bool read = fd >= 0 && contentsOf(fd) == "outside" &&
                          lstatPath(directory + "/file", &info) == 0 && info.st_size == 7;
        const bool noDevice = !Device::isBooted() && !fs::exists(directory + "/device");
        fs::remove_all(directory);
        testing::leave(read && noDevice ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// SQLite meets a link swapped in for a folder of the device, or a pipe in
// place of a database, as a file it cannot open: at once, and nothing is
// made where the link leads.
TEST(OpenBeneathTest, SqliteOpensNoDatabaseThroughALinkNorAPipe) {
  testing::TemporaryDevice scratch;
  const std::string documents = scratch.path("App/Documents"), outside = scratch.directory() + "-outside";
  fs::create_directories(outside);
  const std::string pipe = documents + "/pipe.sqlite";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    // Held open at both ends, so that an open of the pipe as a file cannot
    // wait here: it would succeed, and fail only as SQLite reads it.
    const HeldFolder ends(::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(ends.fd(), 0);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(pipe.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_CANTOPEN);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;

  fs::remove_all(documents);
  fs::create_directory_symlink(outside, documents);
  const std::string store = documents + "/store.sqlite";
  const bool opened = sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                          SQLITE_OK &&
                      sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);
}

// A device kept in (or as) a linked folder: SQLite keeps the database's
// path as spelt through the link (the links were taken as the device
// booted), and its files are made in the device. Told to remove a file
// whose folder is missing, it hears that the file is not there, as it
// would outside.
TEST(OpenBeneathTest, SqliteKeepsTheDevicePathAsSpeltAndHearsAMissingFileIsMissing) {
  testing::TemporaryDevice scratch;
  fs::create_directories(scratch.path("real/device"));
  fs::create_directory_symlink(scratch.path("real"), scratch.path("linked"));
  fs::create_directory_symlink(scratch.path("real/device"), scratch.path("device-link"));
  for (const char* kept : {"linked/device", "device-link"}) {
    SCOPED_TRACE(kept);
    Device::boot(scratch.path(kept));
    const std::string store = Device::current().directory() + "/App/Documents/store.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    EXPECT_EQ(std::string(sqlite3_db_filename(db, "main")), store);
    sqlite3_close(db);
    EXPECT_TRUE(fs::is_regular_file(scratch.path("real/device/App/Documents/store.sqlite")));
  }
  const std::string device = Device::current().directory();

  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  ASSERT_TRUE(vfs);
  for (const std::string& missing : {device + "/App/Missing/store.sqlite-journal",
                                     scratch.directory() + "-missing/store.sqlite-journal"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(vfs->xDelete(vfs, missing.c_str(), 0), SQLITE_IOERR_DELETE_NOENT);
  }
}

// A path of the device is placed below its held folder however it is
// spelt; one that leaves it is not. What openPath opens outside the device
// is closed on exec, what is opened to append appends, and a lookup that
// fails on the way says why.
TEST(OpenBeneathTest, APathIsPlacedInTheDeviceHoweverItIsSpelt) {
  testing::TemporaryDevice scratch;
  const std::string device = scratch.directory();
  ASSERT_EQ(device.front(), '/');
  const std::string doubled = "/" + device;  // "//tmp/...", the same folder
  const std::string parent = device.substr(0, device.rfind('/')), name = device.substr(device.rfind('/') + 1);
  const std::string inner = parent + "//" + name;
  struct Case {
    std::string path;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {device + "/App/Documents/f", "App/Documents/f"},
      {inner + "/App/Documents/f", "App/Documents/f"},
      {doubled + "/App/Documents/f", "App/Documents/f"},
      {parent + "/./" + name + "/App/Documents/f", "App/Documents/f"},
      {parent + "/elsewhere/../" + name + "/App/Documents/f", "App/Documents/f"},
      {device + "/App/./Documents//f", "App/Documents/f"},
      {device + "/App/../App/Documents/f/", "App/Documents/f"},
      {device + "/.", ""},
      {device, ""},
      {device + "/../elsewhere", std::nullopt},
      {device + "-beside/App", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto place = placeInCurrentDevice(c.path);
    ASSERT_EQ(place.has_value(), c.relative.has_value());
    if (place) EXPECT_EQ(place->relative, *c.relative);
  }

  const std::string outside = device + "-outside";
  std::ofstream(outside) << "x";
  const int fd = openPath(outside, O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
  fs::remove(outside);

  const std::string log = device + "/App/Documents/log";
  std::ofstream(log) << "first ";
  const int appending = openPath(log, O_WRONLY | O_APPEND);
  ASSERT_GE(appending, 0);
  ASSERT_EQ(::write(appending, "second", 6), 6);
  ::close(appending);
  std::ifstream in(log);
  std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, "first second");

  struct stat info {};
  errno = 0;
  EXPECT_EQ(lstatPath(device + "/App/Missing/f", &info), -1);
  EXPECT_EQ(errno, ENOENT);
}

// SQLite's answer to `sql` on the database at `path` (made if missing), or
// the error's text.
std::string sqliteAnswer(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    answer = std::string("open: ") + sqlite3_errmsg(db);
  } else {
    auto collect = [](void* out, int columns, char** values, char**) {
      for (int k = 0; k < columns; ++k) *static_cast<std::string*>(out) += values[k] ? values[k] : "null";
      return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), collect, &answer, nullptr) != SQLITE_OK)
      answer = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return answer;
}

using ::ns::testing::leave;

// SQLite's files reached from the held folder with no device booted yet (a
// program that holds them before its first boot): a database outside is
// made and read as its path leads, and asking no device boots one (each
// run a fresh program: a death test runs the program again).
TEST(OpenBeneathTest, SqliteHeldBeforeAnyDeviceBootsNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string directory = fs::temp_directory_path() / "quillbox-no-device-XXXXXX";
        if (!::mkdtemp(directory.data())) leave(2);
        ::setenv("QUILLBOX_DEVICE", (directory + "/device").c_str(), 1);
        holdDeviceFilesForSqlite();
        const std::string answer =
            sqliteAnswer(directory + "/store.sqlite", "CREATE TABLE t(x); INSERT INTO t VALUES(7); SELECT x FROM t");
        const bool noDevice = !Device::isBooted() && !fs::exists(directory + "/device");
        fs::remove_all(directory);
        leave(answer == "7" && noDevice ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A write refused in the device answers as the header says: -1, with the
// reason in errno, whether the file's folder cannot be reached or the name
// is no file's.
TEST(OpenBeneathTest, AWriteRefusedInTheDeviceAnswersMinusOneAndWhy) {
  testing::TemporaryDevice scratch;
  struct Case {
    std::string path;
    int error;
  } cases[] = {{scratch.directory(), EINVAL},
               {scratch.path("App/Missing/file"), ENOENT},
               {scratch.path("App/Documents/.."), EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_EQ(openFileToWriteAt(AT_FDCWD, c.path, O_WRONLY | O_CREAT, 0600, true), -1);
    EXPECT_EQ(errno, c.error);
  }
}

// The device's folder, moved aside after boot, with a link in its place to
// a copy of it whose "kept" file says "copy" where the device's says "held".
struct SwappedDevice {
  std::string device, moved, copy;
  explicit SwappedDevice(const std::string& directory)
      : device(directory), moved(directory + "-moved"), copy(directory + "-copy") {
    fs::create_directories(device + "/App/Documents");
    std::ofstream(device + "/App/Documents/kept") << "held";
    fs::copy(device, copy, fs::copy_options::recursive);
    std::ofstream(copy + "/App/Documents/kept") << "copy";
    fs::rename(device, moved);
    fs::create_directory_symlink(copy, device);
  }
  ~SwappedDevice() {
    std::error_code ec;
    fs::remove(device, ec);
    fs::rename(moved, device, ec);
    fs::remove_all(copy, ec);
  }
  // What the device's file reads, opened by its path; "" if it is not opened.
  std::string readKept() const {
    const int fd = openRegularFile(device + "/App/Documents/kept");
    if (fd < 0) return "";
    char buffer[16] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
  }
  // Whether a file written by its path lands in the held device alone.
  bool writesInTheHeldDevice() const {
    const int fd = openFileToWriteAt(AT_FDCWD, device + "/App/Documents/made", O_WRONLY | O_CREAT, 0600, true);
    if (fd >= 0) ::close(fd);
    return fd >= 0 && fs::exists(moved + "/App/Documents/made") && !fs::exists(copy + "/App/Documents/made");
  }
};

// The device held at boot is read and written whatever its path leads to
// later, with descriptor 0 free or not (the folder of a file written then
// takes it).
TEST(OpenBeneathTest, TheHeldDeviceIsReadAndWrittenWithDescriptorZeroFreeOrNot) {
  for (const bool zeroFree : {false, true}) {
    SCOPED_TRACE(zeroFree ? "descriptor 0 free" : "descriptor 0 taken");
    testing::TemporaryDevice scratch;
    SwappedDevice swapped(scratch.directory());
    std::string read;
    bool written = false;
    auto use = [&] {
      read = swapped.readKept();
      written = swapped.writesInTheHeldDevice();
    };
    if (zeroFree) {
      testing::leavesDescriptorZeroFree(use);
    } else {
      use();
    }
    EXPECT_EQ(read, "held");
    EXPECT_TRUE(written);
  }
}

// A program started without standard input holds its device's folder at
// descriptor 0, as any other number: files of the device, SQLite's too, are
// read and written in the device held at boot whatever its path leads to
// later. A program of its own: the device's files are held for SQLite by
// its first boot.
TEST(OpenBeneathTest, ADeviceBootedWithoutStandardInputIsHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::close(0);
        std::string directory = fs::temp_directory_path() / "quillbox-device-XXXXXX";
        if (!::mkdtemp(directory.data())) leave(9);
        Device::boot(directory);
        int answer = 0;
        {
          SwappedDevice swapped(directory);
          const std::string store = directory + "/App/Documents/store.sqlite";
          if (swapped.readKept() != "held") {
            answer = 1;
          } else if (!swapped.writesInTheHeldDevice()) {
            answer = 2;
          } else if (sqliteAnswer(store, "CREATE TABLE t(x); INSERT INTO t VALUES(7); SELECT x FROM t") != "7" ||
                     !fs::exists(swapped.moved + "/App/Documents/store.sqlite") ||
                     fs::exists(swapped.copy + "/App/Documents/store.sqlite")) {
            answer = 3;
          }
        }
        fs::remove_all(directory);
        leave(answer);
      },
      ::testing::ExitedWithCode(0), "");
}

// A device whose folder its person may pass through and write in, but not
// list (a folder of mode 0300), is held at boot all the same: its files
// are read in it whatever its path leads to later. As root any folder is
// listed: the child takes an ordinary user's part first.
TEST(OpenBeneathTest, ADeviceFolderThatCannotBeListedIsHeld) {
  constexpr uid_t kNobody = 65534;
  std::string base = fs::temp_directory_path() / "quillbox-unlisted-XXXXXX";
  ASSERT_TRUE(::mkdtemp(base.data()));
  ASSERT_EQ(::chown(base.c_str(), kNobody, kNobody), 0);
  const std::string device = base + "/device", moved = base + "/moved", copy = base + "/copy";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      leave(9);
    std::error_code ec;
    if (::mkdir(device.c_str(), 0700) != 0) leave(8);
    fs::create_directories(device + "/App/Documents", ec);
    std::ofstream(device + "/App/Documents/kept") << "held";
    fs::create_directories(copy + "/App/Documents", ec);
    std::ofstream(copy + "/App/Documents/kept") << "copy";
    if (::chmod(device.c_str(), 0300) != 0) leave(7);
    Device::boot(device);
    fs::rename(device, moved, ec);
    fs::create_directory_symlink(copy, device, ec);
    std::string read;
    const int fd = openRegularFile(device + "/App/Documents/kept");
    if (fd >= 0) {
      char buffer[16] = {};
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      read.assign(buffer, n > 0 ? size_t(n) : 0);
      ::close(fd);
    }
    leave(read == "held" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(moved.c_str(), 0700);
  ::chmod(device.c_str(), 0700);
  fs::remove_all(base);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A link outside the device (beside it, its name the start of the device's
// or a short one; or one of a longer name) is one to SQLite as to anyone:
// the database's path is spelt from where it leads, and refused where no
// link may be on the way. Only the folders on the way to the device are
// taken as they led at boot.
TEST(OpenBeneathTest, SqliteMeetsALinkBesideTheDeviceAsALink) {
  testing::TemporaryDevice scratch;
  Device::boot(scratch.path("notes-device-kept-here"));
  fs::create_directories(scratch.path("real"));
  ASSERT_EQ(sqliteAnswer(scratch.path("real/store.sqlite"), "CREATE TABLE t(x); INSERT INTO t VALUES(1)"), "");
  for (const char* link : {"notes", "n", "notes-device-kept-here-too"}) {
    SCOPED_TRACE(link);
    fs::create_directory_symlink(scratch.path("real"), scratch.path(link));
    const std::string store = scratch.path(link) + "/store.sqlite";
    sqlite3* db = nullptr;
    EXPECT_NE(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_CANTOPEN_SYMLINK);
    sqlite3_close(db);
    db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(std::string(sqlite3_db_filename(db, "main")), scratch.path("real/store.sqlite"));
    sqlite3_close(db);
    fs::remove(scratch.path(link));
  }
}

// The device's folder swapped after boot for a link to an empty one: a
// store of the device is written in every journal mode, its journal or log
// made beside it (its mode taken from the store there) and removed again
// there, so that what was committed stays when it is opened again; nothing
// is made where the link leads.
TEST(OpenBeneathTest, SqliteWritesAStoreOfASwappedDeviceInEveryJournalMode) {
  testing::TemporaryDevice scratch;
  const std::string device = scratch.directory(), moved = device + "-moved", elsewhere = device + "-elsewhere";
  const struct {
    std::string mode;  // as SQLite names it back
    bool journalKept;
  } modes[] = {{"delete", false}, {"truncate", true}, {"persist", true}, {"wal", false}};
  for (const auto& m : modes) {
    ASSERT_EQ(sqliteAnswer(device + "/App/Documents/" + m.mode + ".sqlite",
                           "PRAGMA journal_mode=" + m.mode + "; CREATE TABLE t(x)"),
              m.mode);
  }
  fs::create_directories(elsewhere);
  fs::rename(device, moved);
  fs::create_directory_symlink(elsewhere, device);
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    const std::string store = device + "/App/Documents/" + m.mode + ".sqlite";
    EXPECT_EQ(sqliteAnswer(store, "PRAGMA journal_mode=" + m.mode +
                                      "; INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); SELECT count(*) FROM t"),
              m.mode + "2");
    EXPECT_EQ(sqliteAnswer(store, "SELECT sum(x) FROM t"), "3");
    const std::string there = moved + "/App/Documents/" + m.mode + ".sqlite";
    EXPECT_FALSE(fs::exists(there + "-wal"));
    EXPECT_EQ(fs::exists(there + "-journal"), m.journalKept);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(device);
  fs::rename(moved, device);
  fs::remove_all(elsewhere);
}

// With descriptor 0 free, the folder of a journal SQLite deletes may be
// given it: the journal is deleted all the same.
TEST(OpenBeneathTest, SqliteDeletesAJournalOfTheDeviceWithDescriptorZeroFree) {
  testing::TemporaryDevice scratch;
  const std::string journal = scratch.path("App/Documents/store.sqlite-journal");
  std::ofstream(journal) << "journal";
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  ASSERT_TRUE(vfs);
  int deleted = SQLITE_ERROR;
  testing::leavesDescriptorZeroFree([&] { deleted = vfs->xDelete(vfs, journal.c_str(), 0); });
  EXPECT_EQ(deleted, SQLITE_OK);
  EXPECT_FALSE(fs::exists(journal));
}

// A link in the device, met on the way to a database, is refused as a
// link: SQLite's last system error says so, whatever error the thread
// had before (a full disk here, which would be told as one).
TEST(OpenBeneathTest, SqliteRefusesALinkInTheDeviceWithItsOwnError) {
  testing::TemporaryDevice scratch;
  fs::create_directories(scratch.path("App/Documents/real"));
  ASSERT_EQ(sqliteAnswer(scratch.path("App/Documents/real/store.sqlite"), "CREATE TABLE t(x)"), "");
  fs::create_directory_symlink("real", scratch.path("App/Documents/linked"));
  for (const char* path : {"App/Documents/linked/store.sqlite", "App/Documents/linked"}) {
    SCOPED_TRACE(path);
    sqlite3* db = nullptr;
    errno = ENOSPC;
    EXPECT_EQ(sqlite3_open_v2(scratch.path(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_CANTOPEN);
    EXPECT_EQ(sqlite3_system_errno(db), ELOOP);
    sqlite3_close(db);
  }
}

}  // namespace
}  // namespace ns
