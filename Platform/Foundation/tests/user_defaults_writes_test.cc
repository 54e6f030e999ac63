// When settings reach their files in a program that has them written in the
// background and holds a launch's changes: each case runs in a child
// process (the choice is the whole process's), and this process counts the
// files put in place with inotify and reads what they hold afterwards, as
// the next launch would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/UserDefaultsStore.h"
#include "Platform/Foundation/testing/RenamesInto.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace ns {
namespace {

constexpr const char* kGroup = "group.com.tavrix.Quillbox";
constexpr const char* kApp = "com.tavrix.Quillbox";

// Work for the very end of a child's exit, after the settings' own exit
// handler (registered later, so run earlier).
std::function<void()>* lastWorkAtExit = nullptr;
const int kLastWorkRegistered = std::atexit([] {
  if (lastWorkAtExit) (*lastWorkAtExit)();
});

class UserDefaultsWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bundle = device_.path("Quillbox.app");
    ASSERT_TRUE(FileManager::defaultManager().createDirectory(bundle, true));
    ASSERT_TRUE(writePropertyListFile(Value(Dictionary{{"CFBundleIdentifier", kApp}}), bundle + "/Info.plist",
                                      PropertyListFormat::XML, nullptr));
    Bundle::setMainBundlePath(bundle);
    ASSERT_TRUE(FileManager::defaultManager().createDirectory(device_.device().preferencesDirectory(), true));
    renames_.emplace(device_.device().preferencesDirectory());
    ASSERT_TRUE(renames_->watching());
  }
  void TearDown() override {
    Bundle::setMainBundlePath({});
  }

  std::string preferencesFile(const std::string& domain) const {
    return device_.device().preferencesDirectory() + "/" + domain + ".plist";
  }
  // How many times each settings file was put in place since the last call.
  std::map<std::string, int> filesWritten() { return renames_->counts(); }
  // Runs `work` in a child that has its settings written in the background
  // and returns its exit status; the work ends the child itself or returns
  // 0 to have it end through exit().
  static int inChild(const std::function<int()>& work) {
    pid_t pid = ::fork();
    if (pid == 0) {
      UserDefaultsStore::writeInBackground();
      std::exit(work());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether the file comes to hold `key` with `value`, waiting for the
  // background writer (its turn comes whatever the machine's load).
  static bool fileComesToHold(const std::string& file, const char* key, long long value) {
    for (int i = 0; i < 6000; ++i) {
      if (auto held = readDictionaryFile(file); held && held->find(key) && held->find(key)->integerValue() == value)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing::TemporaryDevice device_;
  std::optional<testing::RenamesInto> renames_;
};

// A launch's changes wait while held: reads see them, synchronize writes
// nothing, and on release the writer (not the caller) puts each file in
// place once. Later changes reach the file without anyone asking.
TEST_F(UserDefaultsWritesTest, HeldChangesReachEachFileOnceWhenReleased) {
  const std::string group = preferencesFile(kGroup), app = preferencesFile(kApp);
  ASSERT_EQ(inChild([&] {
              UserDefaultsStore::holdWrites();
              auto suite = UserDefaults::withSuiteName(kGroup);
              auto standard = UserDefaults::standardUserDefaults();
              suite->setInteger(1, "launches");
              suite->setInteger(2, "launches");
              suite->setBool(true, "seen");
              standard->setInteger(5, "uses");
              standard->removeObjectForKey("absent");
              if (suite->integerForKey("launches") != 2 || !suite->boolForKey("seen")) return 10;
              if (!suite->synchronize() || !standard->synchronize()) return 11;
              if (FileManager::defaultManager().fileExists(group) || FileManager::defaultManager().fileExists(app))
                return 12;
              UserDefaultsStore::releaseWrites();
              if (!fileComesToHold(group, "launches", 2) || !fileComesToHold(app, "uses", 5)) return 13;
              suite->setInteger(3, "launches");
              if (!fileComesToHold(group, "launches", 3)) return 14;
              // No exit handler: what is in the files was put there by the writer.
              ::_exit(0);
            }),
            0);
  auto written = filesWritten();
  EXPECT_EQ(written[std::string(kGroup) + ".plist"], 2);  // the launch's changes, then the later one
  EXPECT_EQ(written[std::string(kApp) + ".plist"], 1);
  auto suite = UserDefaults::withSuiteName(kGroup);
  EXPECT_EQ(suite->integerForKey("launches"), 3);
  EXPECT_TRUE(suite->boolForKey("seen"));
  EXPECT_EQ(UserDefaults::standardUserDefaults()->integerForKey("uses"), 5);
}

// Whatever is still pending when the process ends through exit() reaches
// the file, once; a process killed before the writer's turn loses only
// what was not written yet.
TEST_F(UserDefaultsWritesTest, PendingChangesReachTheFileWhenTheProcessEnds) {
  ASSERT_EQ(kLastWorkRegistered, 0);
  const std::string group = preferencesFile(kGroup);
  struct Case {
    const char* what;
    bool held;
    enum { Exit, AfterExitHandlers, Killed } end;
    bool kept;
  };
  const Case cases[] = {
      {"held, then exit()", true, Case::Exit, true},
      {"in the background, exit() right after the change", false, Case::Exit, true},
      {"held, a change made after the exit handlers ran", true, Case::AfterExitHandlers, true},
      {"held, killed before the first screen", true, Case::Killed, false},
  };
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UserDefaults::withSuiteName(kGroup)->setInteger(step, "step");  // what the file held before
    filesWritten();
    ++step;
    ASSERT_EQ(inChild([&] {
                if (c.held) UserDefaultsStore::holdWrites();
                if (c.end == Case::AfterExitHandlers) {
                  // The store itself: what finds it by suite name may be gone by then.
                  lastWorkAtExit = new std::function<void()>(
                      [&] { UserDefaultsStore::forPath(group)->set("step", Value(static_cast<long long>(step))); });
                  return 0;
                }
                UserDefaults::withSuiteName(kGroup)->setInteger(step, "step");
                if (c.end == Case::Killed) ::_exit(0);
                return 0;
              }),
              0);
    EXPECT_EQ(filesWritten()[std::string(kGroup) + ".plist"], c.kept ? 1 : 0);
    EXPECT_EQ(UserDefaults::withSuiteName(kGroup)->integerForKey("step"), c.kept ? step : step - 1);
  }
}

}  // namespace
}  // namespace ns
