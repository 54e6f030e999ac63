// A file of the device read for handing out (a backup saved elsewhere or
// mailed) is reached as the device's files are written: a link in its
// place, or in a folder's on the way, is refused by what it is and nothing
// behind it is read; a pipe is refused without waiting.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/RegularFile.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackup = "Quillbox Backup 2026-12-14 10-05-09.quillbox";

TEST(DeviceFileReadsTest, ALinkOnTheWayIsRefusedAndNothingBehindItIsRead) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& outside)> plant;
    std::string said;  // empty: read
    int64_t code;
  };
  const std::string file = std::string("The file \u201c") + kBackup + "\u201d is a link, which is not followed.";
  const Case cases[] = {
      {"a plain file", [](const std::string&, const std::string&) {}, "", 0},
      {"the file a link",
       [](const std::string& folder, const std::string& outside) {
         fs::remove(folder + "/" + kBackup);
         fs::create_symlink(outside + "/" + kBackup, folder + "/" + kBackup);
       },
       file, kFileReadUnknownError},
      {"the file a link to nothing",
       [](const std::string& folder, const std::string&) {
         fs::remove(folder + "/" + kBackup);
         fs::create_symlink("/nonexistent/" + std::string(kBackup), folder + "/" + kBackup);
       },
       file, kFileReadUnknownError},
      {"its folder a link",
       [](const std::string& folder, const std::string& outside) {
         fs::rename(folder, folder + ".moved");
         fs::create_directory_symlink(outside, folder);
       },
       "The folder \u201cbackups.Notes\u201d is a link, which is not followed.", kFileReadUnknownError},
      {"a folder above a link",
       [](const std::string& folder, const std::string& outside) {
         const std::string documents = fs::path(folder).parent_path().string();
         fs::rename(documents, documents + ".moved");
         fs::create_directories(outside + "/backups.Notes");
         fs::copy_file(outside + "/" + kBackup, outside + "/backups.Notes/" + kBackup);
         fs::create_directory_symlink(outside, documents);
       },
       "The folder \u201cDocuments\u201d is a link, which is not followed.", kFileReadUnknownError},
      {"missing", [](const std::string& folder, const std::string&) { fs::remove(folder + "/" + kBackup); }, "",
       kFileReadNoSuchFileError},
      {"a pipe",
       [](const std::string& folder, const std::string&) {
         fs::remove(folder + "/" + kBackup);
         ASSERT_EQ(::mkfifo((folder + "/" + kBackup).c_str(), 0600), 0);
       },
       "", kFileReadUnknownError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryDevice device;
    const std::string folder = device.path("App/Documents/backups.Notes");
    const std::string outside = device.directory() + "-outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    std::ofstream(folder + "/" + kBackup) << "the backup";
    std::ofstream(outside + "/" + kBackup) << "someone else's file";
    c.plant(folder, outside);
    Error error;
    auto read = FileManager::defaultManager().contentsAtPathNotFollowingLinks(folder + "/" + kBackup, &error);
    if (c.code == 0) {
      ASSERT_TRUE(read) << error.description();
      EXPECT_EQ(std::string(read->begin(), read->end()), "the backup");
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(error.code(), c.code) << error.description();
      if (!c.said.empty()) {
        EXPECT_EQ(error.localizedDescription(), c.said);
      }
    }
    fs::remove_all(outside);
  }
}

// A socket cannot be opened at all (the kernel says ENXIO, as for a pipe
// without a writer opened to write): it is told as what a pipe is told, no
// regular file, not as a device that is not there.
TEST(DeviceFileReadsTest, ASocketInAFilesPlaceIsToldAsNoRegularFile) {
  testing::TemporaryDevice device;
  const std::string folder = device.path("App/Documents/backups.Notes");
  fs::create_directories(folder);
  const std::string path = folder + "/socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path) << "the device's path is too long for a socket's name";
  path.copy(address.sun_path, path.size());
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  const std::unique_ptr<const int, void (*)(const int*)> closing(&listening, [](const int* fd) { ::close(*fd); });
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  Error error;
  errno = 0;
  EXPECT_EQ(openFileToRead(path, &error), -1);
  EXPECT_EQ(errno, kNotRegularFileErrno);
  const Error pipeLike = fileError(kNotRegularFileErrno, path, false);
  EXPECT_EQ(error.code(), pipeLike.code());
  EXPECT_EQ(error.localizedDescription(), pipeLike.localizedDescription());
}

// What cannot be read is said as a read that failed, inside the device or
// outside it alike: a folder missing on the way is no such file (never a
// file that cannot be saved), and the device's own folder is a folder.
TEST(DeviceFileReadsTest, WhatCannotBeReadIsSaidAsAReadThatFailed) {
  testing::TemporaryDevice device;
  const std::string outside = device.directory() + "-outside";
  fs::create_directories(outside);
  const struct {
    const char* what;
    std::string path;
    int err;
  } cases[] = {
      {"a folder missing in the device", device.path("App/Documents/missing/file"), ENOENT},
      {"a folder missing outside it", outside + "/missing/file", ENOENT},
      {"the device's own folder", device.directory(), EISDIR},
      {"a folder outside it", outside, EISDIR},
      {"no name at all", "/", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error error;
    errno = 0;
    EXPECT_EQ(openFileToRead(c.path, &error), -1);
    EXPECT_EQ(errno, c.err);
    const Error read = fileError(c.err, c.path, false);
    EXPECT_EQ(error.code(), read.code()) << error.description();
    EXPECT_EQ(error.localizedDescription(), read.localizedDescription());
  }
  fs::remove_all(outside);
}

}  // namespace
}  // namespace ns
