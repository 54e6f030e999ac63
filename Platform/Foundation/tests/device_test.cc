#include "Platform/Foundation/Device.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "Platform/Foundation/DeviceDirectoryCheck.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"

#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/system_test_support.h"

namespace ns {
namespace {

// Sets an environment variable for the scope, restoring it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Device, FactsPersistAcrossBoots) {
  testing::TemporaryDevice device;
  EXPECT_EQ(device.device().facts(), DeviceFacts{});
  DeviceFacts facts;
  facts.idiom = UserInterfaceIdiom::Pad;
  facts.orientation = DeviceOrientation::LandscapeRight;
  facts.localeIdentifier = "de_DE";
  facts.timeZoneName = "Europe/Berlin";
  facts.systemBuildVersion = "21C62";
  facts.iCloudSignedIn = true;
  facts.executableEncrypted = true;
  facts.sandboxReceipt = true;
  facts.biometry = Biometry::FaceID;
  facts.hasCamera = true;
  facts.advertisingIdentifier = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
  facts.trackingAuthorizationStatus = 0;
  ASSERT_TRUE(device.device().setFacts(facts));

  Device& again = Device::boot(device.directory());  // the next launch
  EXPECT_EQ(again.facts(), facts);
  auto stored = readDictionaryFile(device.path("device.plist"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("idiom")->integerValue(), 1);
  EXPECT_EQ(*stored->find("timeZoneName")->asString(), "Europe/Berlin");
}

TEST(Device, DamagedFactsFileGivesDefaults) {
  testing::TemporaryDevice device;
  const std::pair<const char*, std::string> cases[] = {
      {"garbage", "not a property list"},
      {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>idiom</key>"},
      {"wrong types and ranges",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>idiom</key><integer>7</integer>"
       "<key>orientation</key><string>3</string><key>iCloudSignedIn</key><integer>1</integer>"
       "<key>biometry</key><integer>3</integer>"
       "<key>localeIdentifier</key><string>fr_FR</string></dict></plist>"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(device.path("device.plist"), std::ios::trunc) << content;
    DeviceFacts facts = Device::boot(device.directory()).facts();
    EXPECT_EQ(facts.idiom, UserInterfaceIdiom::Phone);
    EXPECT_EQ(facts.orientation, DeviceOrientation::Portrait);
    EXPECT_FALSE(facts.iCloudSignedIn);
    EXPECT_EQ(facts.biometry, Biometry::None);
    EXPECT_EQ(facts.localeIdentifier, std::string(what) == "wrong types and ranges" ? "fr_FR" : "en_US");
  }
}

TEST(Device, DirectoryResolution) {
  ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
  {
    ScopedEnv env("QUILLBOX_DEVICE", "/from/env/../dev");
    EXPECT_EQ(Device::resolveDirectory("/explicit/dir"), "/explicit/dir");
    EXPECT_EQ(Device::resolveDirectory(), "/from/dev");
  }
  ScopedEnv env("QUILLBOX_DEVICE", nullptr);
  EXPECT_EQ(Device::resolveDirectory(), "/xdg/quillbox/device");
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Booting makes a new directory private and leaves one that was there with
// its mode: a shared folder is not taken from the others who use it.
TEST(Device, BootTightensOnlyADirectoryItMakes) {
  testing::TemporaryDevice scratch;
  const std::string shared = scratch.path("shared"), made = scratch.path("made/below");
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Device::boot(shared);
  EXPECT_EQ(modeOf(shared), 01777u) << std::oct << modeOf(shared);
  EXPECT_TRUE(std::filesystem::is_directory(shared + "/App/Documents"));
  Device::boot(made);
  EXPECT_EQ(modeOf(made), 0700u) << std::oct << modeOf(made);
}

TEST(Device, AFolderOfOtherThingsIsNoDevice) {
  testing::TemporaryDevice scratch;
  const std::string root = scratch.path("folders");
  std::filesystem::create_directories(root + "/empty");
  std::filesystem::create_directories(root + "/booted/App");
  std::filesystem::create_directories(root + "/laid-down/Network");
  std::filesystem::create_directories(root + "/others");
  std::ofstream(root + "/others/notes.txt") << "theirs";
  // Laid down with only the answer to the notifications question.
  std::filesystem::create_directories(root + "/answered");
  std::ofstream(root + "/answered/notifications.plist") << "<plist/>";
  std::ofstream(root + "/a file") << "not a folder";
  const std::pair<std::string, bool> cases[] = {
      {root + "/missing", true}, {root + "/empty", true},   {root + "/booted", true},
      {root + "/laid-down", true}, {root + "/answered", true}, {root + "/a file", true}, {root + "/others", false},
      {"/", false},
  };
  for (const auto& [folder, fit] : cases) {
    auto why = unfitDeviceDirectory(folder);
    EXPECT_EQ(!why, fit) << folder << ": " << why.value_or("fit");
    if (why) {
      EXPECT_NE(why->find("holds other things and is no device"), std::string::npos) << *why;
    }
  }
}

// The descriptors of this process that lead to `directory`.
int descriptorsOn(const std::string& directory) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(entry.path(), unread) == directory) ++count;
  }
  return count;
}

// The device's folder is held from its boot, never handed to a program the
// app starts; a device replaced by another boot lets its folder go, so that
// a process booting many keeps no descriptor of each.
TEST(Device, TheFolderHeldIsClosedOnExecAndLetGoWhenReplaced) {
  testing::TemporaryDevice first;
  {
    const auto held = Device::current().folder();
    ASSERT_TRUE(held);
    EXPECT_TRUE(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(descriptorsOn(first.directory()), 1);
  }
  testing::TemporaryDevice second;
  EXPECT_EQ(descriptorsOn(first.directory()), 0);
  EXPECT_EQ(descriptorsOn(second.directory()), 1);
}

// Booted without standard input, the device's folder is held as
// descriptor 0 like any other: its path swapped afterwards for a link to a
// copy, a file written lands in the folder held, not in the copy. Run in a
// fresh program (a death test runs the program again); the code it leaves
// with: 0 as said, 1 otherwise, 2 when the scene could not be set.
int bootWithoutStandardInputThenWriteThroughALink() {
  std::string scratch = std::filesystem::temp_directory_path() / "quillbox-device-XXXXXX";
  if (!::mkdtemp(scratch.data())) return 2;
  const std::string device = scratch + "/device", held = scratch + "/held", copy = scratch + "/copy";
  ::close(0);
  Device::boot(device);
  std::error_code ec;
  std::filesystem::rename(device, held, ec);
  if (!ec) std::filesystem::copy(held, copy, std::filesystem::copy_options::recursive, ec);
  if (!ec) std::filesystem::create_directory_symlink(copy, device, ec);
  if (ec) return 2;
  const std::string text = "note";
  const bool written = FileManager::defaultManager().writeData(Data(text.begin(), text.end()),
                                                               device + "/App/Documents/note", {}, nullptr);
  const bool inHeld = std::filesystem::exists(held + "/App/Documents/note");
  const bool inCopy = std::filesystem::exists(copy + "/App/Documents/note");
  std::filesystem::remove_all(scratch, ec);
  return written && inHeld && !inCopy ? 0 : 1;
}

TEST(Device, AFolderHeldAsDescriptorZeroIsWrittenIn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::leave(bootWithoutStandardInputThenWriteThroughALink()), ::testing::ExitedWithCode(0), "");
}

// Threads asking for the device first, all at once, in a process that has
// none yet (each round a fresh one: a death test runs the program again):
// the device boots once and every thread holds that one.
TEST(Device, ThreadsAskingFirstAtOnceShareOneDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(
        {
          std::string directory = std::filesystem::temp_directory_path() / "quillbox-device-XXXXXX";
          if (!::mkdtemp(directory.data())) std::_Exit(2);
          ::setenv("QUILLBOX_DEVICE", directory.c_str(), 1);
          constexpr int kThreads = 8;
          std::atomic<int> ready{0};
          std::vector<Device*> held(kThreads);
          std::vector<std::thread> threads;
          for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
              ++ready;
              while (ready < kThreads) {
              }
              held[i] = &Device::current();
            });
          }
          for (auto& thread : threads) thread.join();
          bool one = true;
          for (Device* device : held) one = one && device == held[0] && device->directory() == directory;
          std::filesystem::remove_all(directory);
          std::_Exit(one ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace ns
