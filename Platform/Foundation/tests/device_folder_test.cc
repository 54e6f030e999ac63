// The device's folders are written in only where no link stands on the way
// from the device directory; and what is read from the device is never
// waited on.
#include "Platform/Foundation/DeviceFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <utility>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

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

}  // namespace
}  // namespace ns
