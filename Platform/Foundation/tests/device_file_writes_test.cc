// What is written in a device stays in it: a link swapped in on the way
// while writes run leads none of them elsewhere; a link, a pipe or another
// name of a file elsewhere (a hard link) where a file is written in place is
// refused, not written through nor waited on; a file larger than its kind
// holds is refused unread; and a setting that cannot be kept says why, the
// report made before its reporter is taken away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/DeviceDirectoryCheck.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileHandle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaultsStore.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

size_t entriesBelow(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// A folder of the device and a link to a folder elsewhere swap places over
// and over while files are written, moved in, copied in and made there:
// each lands in the device's folder, wherever that stands at the moment,
// or is refused as written through a link; none lands elsewhere.
TEST(DeviceFileWritesTest, ALinkSwappedInWhileWritingLeadsNoWriteElsewhere) {
  FileManager& files = FileManager::defaultManager();
  testing::TemporaryDevice device;
  const std::string folder = device.path("App/Documents/backups.Notes");
  const std::string elsewhere = device.directory() + "-elsewhere", swapped = device.directory() + "-swapped";
  ASSERT_TRUE(files.createDirectory(folder, true));
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, swapped);
  std::ofstream(device.path("App/Documents/source")) << "a note";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
  });
  const std::function<void(int)> writes[] = {
      [&](int i) { files.writeData(bytes("x"), folder + "/atomic" + std::to_string(i), {.atomic = true}); },
      [&](int i) { files.writeData(bytes("x"), folder + "/in-place" + std::to_string(i), {}); },
      [&](int i) {
        writePropertyListFile(Value(Array{}), folder + "/list" + std::to_string(i), PropertyListFormat::XML, nullptr);
      },
      [&](int i) { files.copyItem(device.path("App/Documents/source"), folder + "/copy" + std::to_string(i)); },
      [&](int i) {
        const std::string made = device.path("App/tmp/made" + std::to_string(i));
        files.writeData(bytes("x"), made, {.atomic = true});
        files.moveItem(made, folder + "/moved" + std::to_string(i));
      },
      [&](int i) {
        FileWrapper::directory({{"TXT.rtf", FileWrapper::regularFile(bytes("{\\rtf1}"))}})
            .write(folder + "/package" + std::to_string(i) + ".rtfd", kFileWrapperWritingAtomic, {}, nullptr);
      },
      [&](int i) { files.createDirectory(folder + "/folder" + std::to_string(i), false); },
  };
  ASSERT_TRUE(files.createDirectory(device.path("App/tmp"), true));
  for (int i = 0; i < 100; ++i)
    for (const auto& write : writes) write(i);
  stop = true;
  swapper.join();
  EXPECT_EQ(entriesBelow(elsewhere), 0u);
  fs::remove_all(elsewhere);
  fs::remove(fs::symlink_status(swapped).type() == fs::file_type::symlink ? swapped : folder);
  fs::remove_all(swapped);
}

// A link, a pipe or a hard link to a file elsewhere, where a file of the
// device is written in place, is refused by name: nothing is written through
// it, and a pipe is not waited on. Outside a device a hard link is a file
// like any other.
TEST(DeviceFileWritesTest, AFileWrittenInPlaceIsRefusedWhenItIsNoFileOfItsOwn) {
  testing::TemporaryDevice device;
  const std::string outside = device.directory() + "-outside.txt";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    std::string said;
  };
  const Case cases[] = {
      {"a link", [&](const std::string& at) { fs::create_symlink(outside, at); }, "is a link"},
      {"a pipe", [&](const std::string& at) { ::mkfifo(at.c_str(), 0600); }, "is no regular file"},
      {"a hard link", [&](const std::string& at) { fs::create_hard_link(outside, at); },
       "has other names (hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(outside) << "someone's text";
    const std::string file = device.path("App/Documents/in-place");
    c.plant(file);
    const std::function<bool(Error*)> writers[] = {
        [&](Error* e) { return FileManager::defaultManager().writeData(bytes("x"), file, {}, e); },
        [&](Error* e) { return FileManager::defaultManager().writeData(bytes("x"), file, {.ownerOnly = true}, e); },
    };
    for (const auto& write : writers) {
      Error error;
      EXPECT_FALSE(write(&error));
      EXPECT_EQ(error.localizedDescription(), "the device's file " + file + " " + c.said +
                                                  ": Quillbox writes nothing of its device through it; remove it");
    }
    EXPECT_FALSE(FileHandle::forWriting(file));  // a pipe opened plainly waits for a reader
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's text");
    fs::remove(file);
  }
  const std::string alsoOutside = device.directory() + "-outside-link.txt";
  fs::create_hard_link(outside, alsoOutside);
  EXPECT_TRUE(FileManager::defaultManager().writeData(bytes("mine"), alsoOutside, {}));
  fs::remove(outside);
  fs::remove(alsoOutside);
}

// A file larger than what a file of its kind holds is refused as damaged
// without being read: a sparse file takes no room on disk, whatever its size.
TEST(DeviceFileWritesTest, AFileLargerThanItsKindHoldsIsRefusedUnread) {
  testing::TemporaryDevice device;
  const std::string file = device.path("App/Library/Preferences/huge.plist");
  ASSERT_TRUE(FileManager::defaultManager().createDirectory(device.path("App/Library/Preferences"), true));
  std::ofstream(file) << "";
  struct Case {
    uint64_t size;
    std::function<bool(Error*)> read;
  };
  const Case cases[] = {
      {uint64_t(1) << 40, [&](Error* e) { return FileManager::defaultManager().contentsAtPath(file, e).has_value(); }},
      {kFileReadLimit + 1,
       [&](Error* e) { return FileManager::defaultManager().contentsAtPath(file, e).has_value(); }},
      {1025, [&](Error* e) { return FileManager::defaultManager().contentsAtPath(file, e, 1024).has_value(); }},
      {(uint64_t(64) << 20) + 1, [&](Error* e) { return readPropertyListFile(file, e).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(::truncate(file.c_str(), off_t(c.size)), 0) << std::strerror(errno);
    Error error;
    EXPECT_FALSE(c.read(&error));
    EXPECT_EQ(error.code(), kFileReadCorruptFileError) << error.description();
  }
  ASSERT_EQ(::truncate(file.c_str(), 1024), 0);
  EXPECT_TRUE(FileManager::defaultManager().contentsAtPath(file, nullptr, 1024));
}

// A file that says it holds less than it does (the kernel's own files say
// they hold nothing) is held to the bound by what is read, not by what it
// said: past the bound it is refused as damaged, as a larger file is.
TEST(DeviceFileWritesTest, AFileThatUnderstatesItsSizeIsHeldToTheBoundByWhatIsRead) {
  const std::string file = "/proc/self/status";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0) << std::strerror(errno);
  ASSERT_EQ(info.st_size, 0);
  const auto whole = FileManager::defaultManager().contentsAtPath(file, nullptr);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->size(), 64u);
  Error error;
  EXPECT_FALSE(FileManager::defaultManager().contentsAtPath(file, &error, 64));
  EXPECT_EQ(error.code(), kFileReadCorruptFileError) << error.description();
}

// A settings lock planted as a link while the program runs: the change is
// not written through it, and the reporter is told once why it was not kept.
TEST(DeviceFileWritesTest, ASettingThatCannotBeKeptSaysWhy) {
  testing::TemporaryDevice device;
  const std::string preferences = device.path("App/Library/Preferences");
  const std::string plist = preferences + "/settings.test.plist", outside = device.directory() + "-outside";
  ASSERT_TRUE(FileManager::defaultManager().createDirectory(preferences, true));
  std::ofstream(outside) << "someone's text";
  fs::create_symlink(outside, plist + ".lock");
  std::vector<std::string> said;
  UserDefaultsStore::setFailureReporter([&](const Error& error) { said.push_back(error.localizedDescription()); });
  auto store = UserDefaultsStore::forPath(plist);
  EXPECT_FALSE(store->set("Auto Backup", Value(true)));
  EXPECT_FALSE(store->set("Font Size", Value(20)));  // the same reason: said once
  Error error;
  EXPECT_FALSE(UserDefaultsStore::flushAll(&error));
  UserDefaultsStore::setFailureReporter(nullptr);
  const std::string why = "The setting could not be kept: the device's file " + plist +
                          ".lock is a link: Quillbox writes nothing of its device through it; remove it";
  EXPECT_EQ(said, std::vector<std::string>{why});
  EXPECT_EQ(error.localizedDescription(), why);
  EXPECT_FALSE(fs::exists(plist));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's text");
  fs::remove(plist + ".lock");
  EXPECT_TRUE(UserDefaultsStore::flushAll());
  EXPECT_EQ(readDictionaryFile(plist)->find("Auto Backup")->boolValue(), true);
  fs::remove(outside);
}

// Whether thread `tid` of this process waits in the kernel on a futex (a
// lock or a condition), as /proc shows it.
bool waitsOnAFutex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  in >> number;
  return number == std::to_string(SYS_futex);
}

// Taking the reporter away waits for a report another thread is making:
// once setFailureReporter(nullptr) returns no report is under way, so that
// what reports go through (the logging) may be ended next.
TEST(DeviceFileWritesTest, TakingTheReporterAwayWaitsForAReportUnderWay) {
  testing::TemporaryDevice device;
  const std::string preferences = device.path("App/Library/Preferences");
  const std::string plist = preferences + "/settings.test.plist", outside = device.directory() + "-outside";
  ASSERT_TRUE(FileManager::defaultManager().createDirectory(preferences, true));
  std::ofstream(outside) << "someone's text";
  fs::create_symlink(outside, plist + ".lock");  // no setting can be kept
  std::mutex mutex;
  std::condition_variable changed;
  bool reporting = false, ended = false;
  std::atomic<bool> takenAway{false};
  bool takenAwayWhileReporting = false;
  UserDefaultsStore::setFailureReporter([&](const Error&) {
    std::unique_lock lock(mutex);
    reporting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return ended; });
    takenAwayWhileReporting = takenAway.load();
  });
  auto store = UserDefaultsStore::forPath(plist);
  std::thread writer([&] { store->set("Auto Backup", Value(true)); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reporting; });
  }
  std::atomic<pid_t> taker{0};
  std::thread taking([&] {
    taker = ::gettid();
    UserDefaultsStore::setFailureReporter(nullptr);
    takenAway = true;
  });
  // The report ends once the taker waits for it, or has returned without.
  bool waited = false;
  for (int check = 0; check < 60000 && !takenAway && !waited; ++check) {
    waited = taker != 0 && waitsOnAFutex(taker);
    if (!waited) ::usleep(1000);
  }
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  changed.notify_all();
  writer.join();
  taking.join();
  EXPECT_FALSE(takenAwayWhileReporting);
  EXPECT_TRUE(takenAway);
  fs::remove(plist + ".lock");
  fs::remove(outside);
}

}  // namespace
}  // namespace ns
