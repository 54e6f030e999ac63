#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Notes/NTBackup.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/tests/AppChildRun.h"
#include "Notes/tests/backup_test_support.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace notes::testing {
namespace {

// 2024-03-05 18:07:09 in the device's zone (UTC).
const ns::Date kNameDate = ns::Date::fromUnixTime(1709662029);

class BackupFilesTest : public ::testing::Test {
 public:
  std::string directory() { return NTBackupsManager::backupsPath(); }
  void touch(const std::string& path, std::optional<ns::Date> created = std::nullopt) {
    ns::FileAttributeChanges dates;
    dates.creationDate = created;
    dates.modificationDate = created;
    ASSERT_TRUE(ns::FileManager::defaultManager().createFile(path, ns::Data(3, 'z'), dates)) << path;
  }
  std::set<std::string> namesIn(const std::string& dir) {
    auto names = ns::FileManager::defaultManager().contentsOfDirectory(dir);
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
  }
  void setICloud(bool signedIn) {
    auto facts = device_.device().facts();
    facts.iCloudSignedIn = signedIn;
    device_.device().setFacts(facts);
  }
  // Switches the location and waits for the block.
  std::optional<ns::Error> switchTo(bool iCloud) {
    std::mutex mutex;
    bool done = false;
    std::optional<ns::Error> result;
    NTBackupsManager::setBackupsUseICloud(iCloud, [&](const ns::Error* error) {
      std::lock_guard lock(mutex);
      if (error) result = *error;
      done = true;
    });
    dispatch::RunLoop::main().runUntil([&] {
      std::lock_guard lock(mutex);
      return done;
    }, 20);
    EXPECT_TRUE(done);
    return result;
  }

  ns::testing::TemporaryDevice device_;
};

TEST_F(BackupFilesTest, NamesGiveDatesAndKinds) {
  EXPECT_EQ(NTBackup::backupNameForDate(kNameDate, false), "Quillbox Backup 2024-03-05 18-07-09");
  EXPECT_EQ(NTBackup::backupNameForDate(kNameDate, true), "Quillbox Auto Backup 2024-03-05 18-07-09");

  const ns::Date created = ns::Date::fromUnixTime(1600000000);
  struct Case {
    const char* file;
    std::optional<ns::Date> date;  // absent: the file's creation date
    bool automatic;
  } cases[] = {
      {"Quillbox Backup 2024-03-05 18-07-09.quillbox", kNameDate, false},
      {"Quillbox Auto Backup 2024-03-05 18-07-09.quillbox", kNameDate, true},
      {"Quillbox Auto Backup 2024-03-05 18-07-09 (1).quillbox", kNameDate, true},
      {"Mine 2024-03-05 18-07-09.QuillBox", kNameDate, false},
      {"x.QUILLBOX", std::nullopt, false},
      {"Quillbox Backup 2024-13-45 99-99-99.quillbox", std::nullopt, false},  // no such date
      {"quillbox auto backup 2024-03-05 18-07-09.quillbox", kNameDate, false},  // case matters
      {"Work Auto Backup 2024-03-05 18-07-09.quillbox", kNameDate, false},     // the app's name too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = directory() + "/" + c.file;
    touch(path, created);
    NTBackup backup(ns::URL::fileURLWithPath(path));
    EXPECT_EQ(backup.date(), c.date.value_or(created));
    EXPECT_EQ(backup.isAutoBackup(), c.automatic);
    EXPECT_EQ(backup.size(), std::optional<uint64_t>(3));
    EXPECT_EQ(backup.URL().path(), path);
  }
  NTBackup missing(ns::URL::fileURLWithPath(directory() + "/gone.quillbox"));
  EXPECT_FALSE(missing.date());
  EXPECT_FALSE(missing.size());
}

TEST_F(BackupFilesTest, ListingHoldsOnlyBackupsNewestFirst) {
  const std::string dir = directory();
  touch(dir + "/Quillbox Backup 2024-03-05 18-07-09.quillbox");
  touch(dir + "/Quillbox Auto Backup 2025-01-01 00-00-00.quillbox");
  touch(dir + "/Quillbox Backup 2023-12-31 23-59-59 (1).quillbox");
  touch(dir + "/x.QUILLBOX", ns::Date::fromUnixTime(1712000000));  // 2024-04-01 by its creation date
  touch(dir + "/Quillbox Backup 2026-01-01 00-00-00.zip");
  touch(dir + "/notes.txt");
  std::vector<std::string> listed;
  for (const auto& b : NTBackupsManager::localBackups()) listed.push_back(b.URL().lastPathComponent());
  EXPECT_EQ(listed, (std::vector<std::string>{"Quillbox Auto Backup 2025-01-01 00-00-00.quillbox", "x.QUILLBOX",
                                              "Quillbox Backup 2024-03-05 18-07-09.quillbox",
                                              "Quillbox Backup 2023-12-31 23-59-59 (1).quillbox"}));

  NTBackupsManager::removeBackup(NTBackupsManager::localBackups().front());
  EXPECT_EQ(NTBackupsManager::localBackups().size(), 3u);
  EXPECT_EQ(namesIn(dir).count("Quillbox Auto Backup 2025-01-01 00-00-00.quillbox"), 0u);
}

// Moving to iCloud and back keeps every backup, also when a name is taken
// at the destination.
TEST_F(BackupFilesTest, MovesToAndFromICloudKeepEveryBackup) {
  setICloud(true);
  const std::string local = *NTBackupsManager::backupsPath(false);
  const std::string cloud = *NTBackupsManager::backupsPath(true);
  touch(local + "/Quillbox Backup 2024-03-05 18-07-09.quillbox");
  touch(local + "/Quillbox Auto Backup 2024-03-06 18-07-09.quillbox");
  EXPECT_FALSE(NTBackupsManager::backupsUseICloud());

  EXPECT_FALSE(switchTo(true));
  EXPECT_TRUE(NTBackupsManager::backupsUseICloud());
  EXPECT_EQ(NTBackupsManager::backupsPath(), cloud);
  EXPECT_EQ(namesIn(cloud), (std::set<std::string>{"Quillbox Backup 2024-03-05 18-07-09.quillbox",
                                                   "Quillbox Auto Backup 2024-03-06 18-07-09.quillbox"}));
  EXPECT_EQ(NTBackupsManager::localBackups().size(), 2u);

  // Switching to the state in effect moves nothing.
  EXPECT_FALSE(switchTo(true));
  EXPECT_EQ(namesIn(cloud).size(), 2u);

  // A local backup of the same name waits at home; both are kept.
  ASSERT_EQ(NTBackupsManager::backupsPath(false), local);  // made again when asked for
  touch(local + "/Quillbox Backup 2024-03-05 18-07-09.quillbox");
  EXPECT_FALSE(switchTo(false));
  EXPECT_FALSE(NTBackupsManager::backupsUseICloud());
  EXPECT_EQ(namesIn(local), (std::set<std::string>{"Quillbox Backup 2024-03-05 18-07-09.quillbox",
                                                   "Quillbox Backup 2024-03-05 18-07-09 (1).quillbox",
                                                   "Quillbox Auto Backup 2024-03-06 18-07-09.quillbox"}));
  EXPECT_EQ(NTBackupsManager::localBackups().size(), 3u);
}

// A backup that lands in the folder being left while the others move (one
// finishing, one synced down) moves too: the folder goes only once empty.
TEST_F(BackupFilesTest, BackupsLandingDuringASwitchMoveWithTheRest) {
  setICloud(true);
  const std::string local = *NTBackupsManager::backupsPath(false);
  const std::string cloud = *NTBackupsManager::backupsPath(true);
  for (int day = 1; day <= 4; ++day) touch(local + "/Quillbox Backup 2024-03-0" + std::to_string(day) + " 18-07-09.quillbox");
  std::set<std::string> landed;
  // After the first and the last move of the first round, a new one lands.
  int moves = 0;
  NTBackupsManager::setLocationStepObserver([&](std::string_view) {
    if (++moves != 1 && moves != 4) return;
    std::string name = "Quillbox Auto Backup 2025-01-0" + std::to_string(moves) + " 00-00-00.quillbox";
    landed.insert(name);
    ns::FileManager::defaultManager().createFile(local + "/" + name, ns::Data(3, 'z'));
  });
  EXPECT_FALSE(switchTo(true));
  NTBackupsManager::setLocationStepObserver(nullptr);
  EXPECT_EQ(landed.size(), 2u);
  EXPECT_EQ(namesIn(cloud).size(), 6u);
  for (const auto& name : landed) EXPECT_EQ(namesIn(cloud).count(name), 1u) << name;
  EXPECT_FALSE(ns::FileManager::defaultManager().fileExists(local)) << "the emptied folder goes";
  EXPECT_TRUE(NTBackupsManager::backupsUseICloud());
}

// Switches asked for back to back run one after the other, in order: the
// last one asked for is in effect and no backup is lost, also when the
// second is asked for while the first moves files.
TEST_F(BackupFilesTest, SwitchesRunOneAtATimeAndTheLastAskedForWins) {
  setICloud(true);
  const std::string local = *NTBackupsManager::backupsPath(false);
  for (int n = 0; n < 40; ++n) touch(local + "/Quillbox Backup 2024-03-05 18-07-" + (n < 10 ? "0" : "") + std::to_string(n) + ".quillbox");
  std::mutex mutex;
  std::vector<int> finished;
  auto block = [&](int which) {
    return [&, which](const ns::Error* error) {
      EXPECT_EQ(error, nullptr) << which;
      std::lock_guard lock(mutex);
      finished.push_back(which);
    };
  };
  // The first switch asks for the second between its moves, and then a
  // third is asked for: to iCloud, back, and to iCloud again. The third
  // waits until the second has been asked for, not only until its moment came.
  std::atomic<bool> came{false}, asked{false};
  NTBackupsManager::setLocationStepObserver([&](std::string_view) {
    if (came.exchange(true)) return;
    NTBackupsManager::setBackupsUseICloud(false, block(2));
    asked = true;
  });
  NTBackupsManager::setBackupsUseICloud(true, block(1));
  dispatch::RunLoop::main().runUntil([&] { return asked.load(); }, 20);
  NTBackupsManager::setBackupsUseICloud(true, block(3));
  dispatch::RunLoop::main().runUntil([&] {
    std::lock_guard lock(mutex);
    return finished.size() == 3;
  }, 20);
  NTBackupsManager::setLocationStepObserver(nullptr);
  EXPECT_EQ(finished, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(NTBackupsManager::backupsUseICloud());
  EXPECT_EQ(NTBackupsManager::localBackups().size(), 40u);
  EXPECT_EQ(namesIn(*NTBackupsManager::backupsPath(true)).size(), 40u);
}

// The account signs out and in while backups are listed and written from
// other threads: the directory in use is always one of the two, looked up
// with one look at the container.
TEST_F(BackupFilesTest, ContainerComingAndGoingNeverBreaksTheBackupsPath) {
  setICloud(true);
  ASSERT_FALSE(switchTo(true));
  const std::string cloud = *NTBackupsManager::backupsPath(true);
  const std::string local = *NTBackupsManager::backupsPath(false);
  std::atomic<bool> stop{false};
  std::thread account([&] {
    for (int i = 0; i < 400 && !stop; ++i) setICloud(i % 2 == 1);
    stop = true;
  });
  size_t looks = 0, others = 0;
  while (!stop) {
    std::string path = NTBackupsManager::backupsPath();
    if (path != cloud && path != local) ++others;
    ++looks;
  }
  account.join();
  EXPECT_EQ(others, 0u) << "of " << looks;
}

TEST_F(BackupFilesTest, SwitchToICloudWithoutAContainerAnswersWithTheError) {
  setICloud(false);
  touch(directory() + "/Quillbox Backup 2024-03-05 18-07-09.quillbox");
  auto error = switchTo(true);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "iCloud enabled but iCloud container path is nil");
  EXPECT_EQ(NTBackupsManager::localBackups().size(), 1u);
}

// The downloads of the iCloud backups are one query for the life of the
// process, telling on the main queue what it found: asked for again, they
// open nothing more (no second query, no second watching of the container).
TEST_F(BackupFilesTest, CloudDownloadsRunOnceOnTheMainQueue) {
  setICloud(true);
  ASSERT_FALSE(switchTo(true));
  const ChildEnd child = runAppChild(NOTES_CLOUD_CHILD, {device_.directory()});
  ASSERT_EQ(child.status, 0) << child.output;
  EXPECT_NE(child.output.find("gathered on the main thread\n"), std::string::npos) << child.output;
  const size_t told = child.output.find("descriptors ");
  ASSERT_NE(told, std::string::npos) << child.output;
  int before = -1, after = -2;
  ASSERT_EQ(std::sscanf(child.output.c_str() + told, "descriptors %d %d", &before, &after), 2) << child.output;
  EXPECT_EQ(after, before);
}

// What the account holds and this device has not downloaded yet: each
// backup comes down as the query first finds it, and a file of another
// kind stays in the account. A backup on the device already stays as it is.
TEST_F(BackupFilesTest, CloudBackupsNotOnTheDeviceComeDownAndOtherFilesStayInTheAccount) {
  setICloud(true);
  ASSERT_FALSE(switchTo(true));
  auto& files = ns::FileManager::defaultManager();
  const std::string cloud = *NTBackupsManager::backupsPath(true);
  const std::string here = cloud + "/Quillbox Backup 2024-03-05 18-07-09.quillbox";
  touch(here);
  struct Case {
    std::string path;
    bool downloaded;
  } cases[] = {
      {cloud + "/Quillbox Backup 2024-03-06 18-07-09.quillbox", true},
      {cloud + "/Quillbox Auto Backup 2024-03-07 18-07-09.quillbox", true},
      {cloud + "/notes.txt", false},
  };
  for (const Case& c : cases) {
    const std::string away = ns::cloudOnlyPathOf(c.path).value_or("");
    ASSERT_FALSE(away.empty()) << c.path;
    ASSERT_TRUE(files.createDirectory(away.substr(0, away.rfind('/')), true));
    ASSERT_TRUE(files.createFile(away, ns::Data(5, 'a'))) << away;
  }
  const ChildEnd child = runAppChild(NOTES_CLOUD_CHILD, {device_.directory()});
  ASSERT_EQ(child.status, 0) << child.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files.fileExists(c.path), c.downloaded);
    EXPECT_EQ(files.fileExists(*ns::cloudOnlyPathOf(c.path)), !c.downloaded);
    if (c.downloaded) EXPECT_EQ(files.contentsAtPath(c.path), std::optional<ns::Data>(ns::Data(5, 'a')));
  }
  EXPECT_EQ(files.contentsAtPath(here), std::optional<ns::Data>(ns::Data(3, 'z')));
}

// Switched to iCloud while the app runs, the backups' folder not yet in
// the container: each backup the account holds comes down with the switch,
// before the local ones move in, so that a local one of the same name takes
// a free name and both are kept.
TEST_F(BackupFilesTest, SwitchingToICloudBringsDownWhatTheAccountHolds) {
  setICloud(true);
  auto& files = ns::FileManager::defaultManager();
  const std::string local = *NTBackupsManager::backupsPath(false);
  const std::string cloud = *NTBackupsManager::backupsPath(true);
  const std::string same = "Quillbox Backup 2024-03-05 18-07-09.quillbox";
  const std::string renamed = "Quillbox Backup 2024-03-05 18-07-09 (1).quillbox";
  const std::string other = "Quillbox Backup 2024-03-06 18-07-09.quillbox";
  touch(local + "/" + same);
  for (const std::string& name : {same, other}) {
    const std::string away = ns::cloudOnlyPathOf(cloud + "/" + name).value_or("");
    ASSERT_FALSE(away.empty()) << name;
    ASSERT_TRUE(files.createDirectory(away.substr(0, away.rfind('/')), true));
    ASSERT_TRUE(files.createFile(away, ns::Data(5, 'a'))) << away;
  }
  ASSERT_FALSE(files.fileExists(cloud));
  const ChildEnd child = runAppChild(NOTES_CLOUD_CHILD, {device_.directory(), "switch"});
  ASSERT_EQ(child.status, 0) << child.output;
  ASSERT_NE(child.output.find("switched\n"), std::string::npos) << child.output;
  EXPECT_EQ(namesIn(cloud), (std::set<std::string>{same, renamed, other}));
  EXPECT_EQ(files.contentsAtPath(cloud + "/" + same), std::optional<ns::Data>(ns::Data(5, 'a')));
  EXPECT_EQ(files.contentsAtPath(cloud + "/" + renamed), std::optional<ns::Data>(ns::Data(3, 'z')));
  EXPECT_EQ(files.contentsAtPath(cloud + "/" + other), std::optional<ns::Data>(ns::Data(5, 'a')));
}

}  // namespace
}  // namespace notes::testing
