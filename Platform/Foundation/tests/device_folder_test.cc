// The device's folders are written in only where no link stands on the way
// from the device directory; and what is read from the device is never
// waited on.
#include "Platform/Foundation/DeviceFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/system_test_support.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

// A link planted in place of a folder of the device, at the folder itself
// or one above it, leading out of the device or to another of its folders:
// every way of writing, moving or removing there, and of making a folder
// below it, is refused, naming the link; what it points at is left as it was.
TEST(DeviceFolderTest, NothingIsWrittenMovedOrRemovedThroughALinkInTheDevice) {
  FileManager& files = FileManager::defaultManager();
  for (const auto& [planted, within] : {std::pair{"App/Library/Caches/Kit", false}, {"App/Library/Caches", false},
                                        {"App/Library/Caches/Kit", true}, {"App/Library/Caches", true}}) {
    SCOPED_TRACE(std::string(planted) + (within ? ", leading within the device" : ", leading out"));
    testing::TemporaryDevice device;
    const std::string elsewhere = within ? device.path("App/Elsewhere") : device.directory() + "-elsewhere";
    // What the link leads to holds the rest of the way too: followed, the
    // way would be whole.
    fs::create_directories(elsewhere + "/Kit");
    std::ofstream(elsewhere + "/kept") << "someone's file";
    std::ofstream(elsewhere + "/Kit/kept") << "someone's file";
    const std::string link = device.path(planted);
    fs::remove_all(link);
    fs::create_directories(fs::path(link).parent_path());
    // Within the device the link is relative, as one made there would be.
    fs::create_directory_symlink(within ? fs::relative(elsewhere, fs::path(link).parent_path()) : fs::path(elsewhere),
                                 link);
    const std::string inside = device.path("App/Library/Caches/Kit");
    std::ofstream(device.path("App/Documents/mine")) << "mine";

    struct Case {
      const char* what;
      std::function<bool(Error*)> op;
    };
    const Case cases[] = {
        {"make a folder", [&](Error* e) { return files.createDirectory(inside + "/sub", true, e); }},
        {"make the folder alone", [&](Error* e) { return files.createDirectory(inside + "/sub", false, e); }},
        {"write", [&](Error* e) { return files.writeData(bytes("x"), inside + "/f", {}, e); }},
        {"write atomically", [&](Error* e) { return files.writeData(bytes("x"), inside + "/f", {.atomic = true}, e); }},
        {"write a property list",
         [&](Error* e) { return writePropertyListFile(Value(Array{}), inside + "/f.plist", PropertyListFormat::XML, e); }},
        {"move in", [&](Error* e) { return files.moveItem(device.path("App/Documents/mine"), inside + "/f", e); }},
        {"move out", [&](Error* e) { return files.moveItem(inside + "/kept", device.path("App/Documents/k"), e); }},
        {"copy in", [&](Error* e) { return files.copyItem(device.path("App/Documents/mine"), inside + "/f", e); }},
        {"remove", [&](Error* e) { return files.removeItem(inside + "/kept", e); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Error error;
      EXPECT_FALSE(c.op(&error));
      EXPECT_EQ(error.localizedDescription(), unsafeDeviceFolderText(link));
      EXPECT_EQ(*error.userInfo().find(kFilePathErrorKey), Value(link));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere + "/Kit"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_regular_file(elsewhere + "/kept"));
    EXPECT_TRUE(fs::is_regular_file(elsewhere + "/Kit/kept"));
    EXPECT_TRUE(fs::is_regular_file(device.path("App/Documents/mine")));
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove_all(elsewhere);
  }
}

// Without a link, folders are made and written in as ever; a file where a
// folder would be made says so as the file system does; a device reached
// through a linked folder is used as it is.
TEST(DeviceFolderTest, FoldersWithoutLinksAreMadeAsEver) {
  FileManager& files = FileManager::defaultManager();
  testing::TemporaryDevice scratch;
  fs::create_directories(scratch.path("real"));
  fs::create_directory_symlink(scratch.path("real"), scratch.path("linked"));
  Device::boot(scratch.path("linked"));
  const std::string device = Device::current().directory();
  Error error;
  EXPECT_TRUE(files.createDirectory(device + "/App/Library/Caches/Kit/a/b", true, &error)) << error.description();
  EXPECT_TRUE(files.writeData(bytes("x"), device + "/App/Library/Caches/Kit/a/b/f", {.atomic = true}, &error));
  EXPECT_TRUE(fs::is_regular_file(scratch.path("real/App/Library/Caches/Kit/a/b/f")));
  EXPECT_TRUE(files.createDirectory(device + "/App/Library/Caches/Kit", true, &error));
  EXPECT_FALSE(files.createDirectory(device + "/App/Library/Caches/Kit", false, &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
  EXPECT_FALSE(files.createDirectory(device + "/App/Library/Caches/Kit/a/b/f/sub", true, &error));
  EXPECT_EQ(error.code(), kFileWriteFileExistsError);
  EXPECT_TRUE(isSafeDeviceFolder(device, device + "/App/Library/Caches/Kit/missing/deeper"));
}

// A device other than the one booted is walked from its own path: made,
// with the folders on the way, only when asked to make them all; looked at
// or made a folder alone, a missing device stays missing. Nothing of it is
// made in the booted device.
TEST(DeviceFolderTest, AnotherDeviceIsWalkedFromItsOwnPath) {
  testing::TemporaryDevice booted;
  const std::string other = booted.directory() + "-other";
  EXPECT_TRUE(isSafeDeviceFolder(other, other + "/Kept/Inner"));
  EXPECT_FALSE(fs::exists(other));
  Error error;
  EXPECT_FALSE(makeDeviceFolder(other, other + "/Kept", false, &error));
  EXPECT_EQ(error.code(), kFileNoSuchFileError) << error.description();
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(makeDeviceFolder(other, other + "/Kept/Inner", true, &error)) << error.description();
  EXPECT_TRUE(fs::is_directory(other + "/Kept/Inner"));
  EXPECT_TRUE(makeDeviceFolder(other, other + "/Kept/Inner/Deeper", false, &error)) << error.description();
  EXPECT_TRUE(fs::is_directory(other + "/Kept/Inner/Deeper"));
  EXPECT_FALSE(fs::exists(booted.path("Kept")));
  fs::remove_all(other);
}

// A named pipe where a file is read: every reader refuses it at once (a
// plain open would wait for a writer that never comes).
TEST(DeviceFolderTest, APipeIsReadByNoReader) {
  testing::TemporaryDevice device;
  const std::string pipe = device.path("App/Documents/pipe.plist");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Error error;
  EXPECT_FALSE(FileManager::defaultManager().contentsAtPath(pipe, &error));
  EXPECT_FALSE(readPropertyListFile(pipe, &error));
  EXPECT_FALSE(FileWrapper::read(pipe, &error));
  EXPECT_EQ(error.code(), kFileReadCorruptFileError);
  fs::create_directories(device.path("App/Documents/package.rtfd"));
  ASSERT_EQ(::mkfifo(device.path("App/Documents/package.rtfd/TXT.rtf").c_str(), 0600), 0);
  EXPECT_FALSE(FileWrapper::read(device.path("App/Documents/package.rtfd"), &error));
}

// What a call on the device's folders answers, as a caller reads it:
// "made", "safe", "held" (the folder handed back is the one asked for,
// closed on exec and held as a place), a file's text, or the error: "link"
// and the link it names, or its code and the path it names.
std::string pathNamedBy(const Error& error) {
  const Value* named = error.userInfo().find(kFilePathErrorKey);
  return named && named->asString() ? *named->asString() : "";
}

std::string saidBy(const Error& error, const std::string& device) {
  std::string path = pathNamedBy(error);
  const bool link = error.localizedDescription() == unsafeDeviceFolderText(path) ||
                    error.localizedDescription().find("is a link, which is not followed") != std::string::npos;
  if (path.compare(0, device.size(), device) == 0) path = "DEVICE" + path.substr(device.size());
  return (link ? std::string("link ") : std::to_string(error.code()) + " ") + path;
}

std::string heldAs(const HeldFolder& folder, const std::string& path) {
  struct stat held {}, there {};
  if (::fstat(folder.fd(), &held) != 0 || ::stat(path.c_str(), &there) != 0 || held.st_dev != there.st_dev ||
      held.st_ino != there.st_ino)
    return "another folder";
  return std::string("held") + (::fcntl(folder.fd(), F_GETFD) & FD_CLOEXEC ? "" : ", inherited on exec") +
         (::fcntl(folder.fd(), F_GETFL) & O_PATH ? "" : ", opened to be read");
}

std::string entryAnswer(const std::string& path, const std::string& device) {
  Error error;
  auto entry = openEntryToWrite(path, &error);
  return entry ? heldAs(entry->folder, fs::path(path).parent_path()) : saidBy(error, device);
}

// Every way into the device's folders, on a device holding a folder, a
// file, a link within it and a link out of it: the answers that differ
// from those expected ("what: answer, not expected").
std::vector<std::string> answersThatDiffer() {
  testing::TemporaryDevice scratch;
  const std::string device = scratch.directory(), outside = device + "-outside";
  fs::create_directories(scratch.path("App/Documents/inner"));
  fs::create_directories(outside);
  std::ofstream(scratch.path("App/Documents/inner/note")) << "note";
  std::ofstream(scratch.path("App/Documents/file")) << "file";
  fs::create_directory_symlink("inner", scratch.path("App/Documents/link"));
  fs::create_directory_symlink(outside, scratch.path("App/Documents/out"));
  auto make = [&](const char* relative, bool all) {
    Error error;
    return makeDeviceFolder(device, scratch.path(relative), all, &error) ? "made" : saidBy(error, device);
  };
  auto safe = [&](const char* relative) {
    Error error;
    return isSafeDeviceFolder(device, scratch.path(relative), &error) ? "safe" : saidBy(error, device);
  };
  auto read = [&](const char* relative) {
    Error error;
    const int fd = openFileToRead(scratch.path(relative), &error);
    if (fd < 0) return saidBy(error, device);
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    const bool kept = ::fcntl(fd, F_GETFD) & FD_CLOEXEC;
    ::close(fd);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0) + (kept ? "" : ", inherited on exec");
  };
  const std::string exists = std::to_string(kFileWriteFileExistsError) + " DEVICE/App/Documents/";
  const std::string missing = std::to_string(kFileNoSuchFileError) + " DEVICE/App/Documents/";
  struct Case {
    const char* what;
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {"make with the way", make("App/Documents/inner/new/deeper", true), "made"},
      {"make alone", make("App/Documents/inner/alone", false), "made"},
      {"make alone what is there", make("App/Documents/inner", false), exists + "inner"},
      {"make below a link", make("App/Documents/link/new", true), "link DEVICE/App/Documents/link"},
      {"make alone below a link", make("App/Documents/link/new", false), "link DEVICE/App/Documents/link"},
      {"make alone a link", make("App/Documents/link", false), "link DEVICE/App/Documents/link"},
      {"make a link", make("App/Documents/out", true), "link DEVICE/App/Documents/out"},
      {"make below a link out", make("App/Documents/out/new", true), "link DEVICE/App/Documents/out"},
      {"make below a file", make("App/Documents/file/new", true), exists + "file"},
      {"make alone below a missing folder", make("App/Documents/missing/new", false), missing + "missing"},
      {"look below a link", safe("App/Documents/link/x"), "link DEVICE/App/Documents/link"},
      {"look below a missing folder", safe("App/Documents/missing/x"), "safe"},
      {"look at a file's folder", safe("App/Documents/inner/note"), "safe"},
      {"hold a folder to write in", entryAnswer(scratch.path("App/Documents/inner/new-file"), device), "held"},
      {"hold the folder of a new folder", entryAnswer(scratch.path("App/Documents/inner/new/deeper/f"), device),
       "held"},
      {"hold a folder through a link out", entryAnswer(scratch.path("App/Documents/out/f"), device),
       "link DEVICE/App/Documents/out"},
      {"hold a missing folder", entryAnswer(scratch.path("App/Documents/missing/f"), device), missing + "missing/f"},
      {"read a file", read("App/Documents/inner/note"), "note"},
      {"read through a link", read("App/Documents/link/note"), "link DEVICE/App/Documents/link"},
  };
  std::vector<std::string> differing;
  for (const Case& c : cases)
    if (c.answer != c.expected) differing.push_back(std::string(c.what) + ": " + c.answer + ", not " + c.expected);
  fs::remove_all(outside);
  return differing;
}

// A kernel without openat2 has every walk taken a step at a time: its
// answers are those of the kernel's own walk, to the folders handed back.
TEST(DeviceFolderTest, TheStepByStepWalkAnswersAsTheKernelsWalk) {
  EXPECT_EQ(answersThatDiffer(), std::vector<std::string>{}) << "the kernel's walk";
#if defined(__x86_64__)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!testing::refuseSystemCall(SYS_openat2, ENOSYS)) testing::leave(2);
        const auto differing = answersThatDiffer();
        for (const std::string& answer : differing) std::fprintf(stderr, "%s\n", answer.c_str());
        testing::leave(differing.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

// Folders are made as mkdir(2) makes them, with all leave given but what
// the process's mask takes away, one alone as much as those on the way.
TEST(DeviceFolderTest, FoldersAreMadeWithTheModeTheMaskLeaves) {
  testing::TemporaryDevice scratch;
  const std::string device = scratch.directory();
  const mode_t kept = ::umask(0);
  for (const mode_t mask : {0, 022, 077}) {
    SCOPED_TRACE(mask);
    const std::string top = scratch.path("App/Documents/" + std::to_string(mask));
    ::umask(mask);
    const bool madeAll = makeDeviceFolder(device, top + "/a/b", true);
    const bool madeAlone = madeAll && makeDeviceFolder(device, top + "/a/b/c", false);
    ::umask(kept);
    ASSERT_TRUE(madeAll && madeAlone);
    for (const char* below : {"", "/a", "/a/b", "/a/b/c"}) {
      struct stat info {};
      ASSERT_EQ(::stat((top + below).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask) << below;
    }
  }
}

// Folders are made, by the kernel's walk and step by step, below a folder
// that may only be passed through (its search bit alone), in a device
// other than the booted one whose own folder may be written in and passed
// through but not listed, as any user meets permissions.
TEST(DeviceFolderTest, AFolderThatMayOnlyBePassedThroughIsPassedToMakeOneBelow) {
  testing::TemporaryDevice scratch;
  const std::string device = scratch.directory(), other = device + "-other";
  const std::string passage = scratch.path("App/Documents/passage");
  fs::create_directories(passage + "/inner");
  fs::create_directories(other);
  ::chmod(passage.c_str(), 0100);
  ::chmod(other.c_str(), 0300);
  std::thread([&] {
    ASSERT_TRUE(testing::checkPermissionsOnThisThread());
    // As the permissions stand, neither can be listed.
    ASSERT_LT(::open(passage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0);
    ASSERT_LT(::open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0);
    Error error;
    EXPECT_TRUE(makeDeviceFolder(device, passage + "/inner/alone", false, &error)) << error.description();
    EXPECT_TRUE(makeDeviceFolder(device, passage + "/inner/a/b", true, &error)) << error.description();
    EXPECT_TRUE(makeDeviceFolder(other, other + "/Kept/Inner", true, &error)) << error.description();
    EXPECT_TRUE(makeDeviceFolder(other, other + "/Alone", false, &error)) << error.description();
  }).join();
  ::chmod(passage.c_str(), 0700);
  ::chmod(other.c_str(), 0700);
  EXPECT_TRUE(fs::is_directory(passage + "/inner/alone"));
  EXPECT_TRUE(fs::is_directory(passage + "/inner/a/b"));
  EXPECT_TRUE(fs::is_directory(other + "/Kept/Inner"));
  EXPECT_TRUE(fs::is_directory(other + "/Alone"));
  fs::remove_all(other);
}

// A device booted where no folder could be held (a file stood at its
// path) is reached by its path: a file there is no folder to write in; a
// folder put there later is handed back as any other, closed on exec and
// held as a place.
TEST(DeviceFolderTest, ADeviceWhoseFolderWasNotHeldIsReachedByItsPath) {
  testing::TemporaryDevice scratch;
  const std::string blocked = scratch.path("blocked");
  std::ofstream(blocked) << "file";
  Device::boot(blocked);
  ASSERT_EQ(Device::current().folder(), nullptr);
  EXPECT_EQ(entryAnswer(blocked + "/note", blocked), std::to_string(kFileNoSuchFileError) + " DEVICE/note");
  fs::remove(blocked);
  fs::create_directories(blocked + "/App/Documents");
  for (const char* relative : {"/note", "/App/Documents/note"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(entryAnswer(blocked + relative, blocked), "held");
  }
}

// Whatever errno an earlier call left, a folder is made in the device
// held since boot, and nothing is made where its path led when it has
// been moved away since.
TEST(DeviceFolderTest, AStaleErrnoMakesNothingWhereTheDeviceWas) {
  testing::TemporaryDevice scratch;
  const std::string device = scratch.directory(), moved = device + "-moved";
  fs::rename(device, moved);
  for (const int left : {0, ENOENT, ENOTDIR, EINTR}) {
    SCOPED_TRACE(left);
    const std::string made = "/App/Documents/made-" + std::to_string(left);
    errno = left;
    EXPECT_TRUE(makeDeviceFolder(device, device + made, true));
    EXPECT_TRUE(fs::is_directory(moved + made));
    EXPECT_FALSE(fs::exists(fs::symlink_status(device)));
  }
  fs::rename(moved, device);
}

// Another device's folder opened as descriptor 0 (no standard input) is
// walked as any other, and let go after.
TEST(DeviceFolderTest, AnotherDeviceHeldAsDescriptorZeroIsWalked) {
  testing::TemporaryDevice scratch;
  const std::string other = scratch.directory() + "-other";
  fs::create_directories(other + "/Kept");
  fs::create_directory_symlink(scratch.directory(), other + "/Kept/link");
  bool made = false, linkSeen = false;
  EXPECT_TRUE(testing::leavesDescriptorZeroFree([&] {
    errno = 0;
    made = makeDeviceFolder(other, other + "/Kept/Inner/Deeper", true);
    Error error;
    linkSeen = !isSafeDeviceFolder(other, other + "/Kept/link/x", &error) &&
               error.localizedDescription() == unsafeDeviceFolderText(other + "/Kept/link");
  }));
  EXPECT_TRUE(made);
  EXPECT_TRUE(linkSeen);
  EXPECT_TRUE(fs::is_directory(other + "/Kept/Inner/Deeper"));
  fs::remove_all(other);
}

// A device that cannot be opened for want of descriptors is not made
// either: the call fails as the open did, and leaves nothing behind.
TEST(DeviceFolderTest, ADeviceThatCannotBeOpenedIsNotMade) {
  testing::TemporaryDevice scratch;
  const std::string other = scratch.directory() + "-other";
  rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // No number below the limit free: every open fails with EMFILE.
  const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit none = limit;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  Error error;
  const bool made = makeDeviceFolder(other, other + "/Kept", true, &error);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_FALSE(made);
  EXPECT_EQ(pathNamedBy(error), other);
  EXPECT_FALSE(fs::exists(other));
}

// With no device booted, another is walked and made from its path, and no
// device is booted for it (a fresh program: a death test runs the program
// again).
TEST(DeviceFolderTest, NoDeviceIsBootedToWalkAnother) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string directory = fs::temp_directory_path() / "quillbox-no-device-XXXXXX";
        if (!::mkdtemp(directory.data())) testing::leave(2);
        ::setenv("QUILLBOX_DEVICE", (directory + "/device").c_str(), 1);
        const std::string other = directory + "/other";
        const bool made = makeDeviceFolder(other, other + "/Kept/Inner", true) &&
                          makeDeviceFolder(other, other + "/Kept/Alone", false) &&
                          isSafeDeviceFolder(other, other + "/Kept/Inner") && fs::is_directory(other + "/Kept/Alone");
        const bool noDevice = !Device::isBooted() && !fs::exists(directory + "/device");
        fs::remove_all(directory);
        testing::leave(made && noDevice ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ns
