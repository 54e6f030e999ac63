// The iCloud container of a signed-in device here: a file the account
// holds and the device has not (below "iCloudOnly") is told as not
// downloaded and comes down whole into its folder of the container; the
// metadata query finds both kinds and, watching, tells of one that
// arrives while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/MetadataQuery.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

namespace ns {
namespace {

namespace fs = std::filesystem;

DeviceFacts signedIn() {
  DeviceFacts facts;
  facts.iCloudSignedIn = true;
  return facts;
}

std::string textOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UbiquityContainerTest : public ::testing::Test {
 protected:
  UbiquityContainerTest() : device_(signedIn()) {
    container_ = FileManager::defaultManager().ubiquityContainerURL()->path();
    cloudOnly_ = device_.path(std::string(kCloudOnlyFolderName) + "/" + fs::path(container_).filename().string());
    fs::create_directories(container_ + "/backups.Notes");
    fs::create_directories(cloudOnly_ + "/backups.Notes");
  }
  // A file of `text` at `path`, its folders made.
  static void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  URL inContainer(const std::string& relative) const { return URL::fileURLWithPath(container_ + "/" + relative); }

  testing::TemporaryDevice device_;
  std::string container_, cloudOnly_;
};

TEST_F(UbiquityContainerTest, AFileOnlyTheAccountHoldsComesDownWhole) {
  auto& files = FileManager::defaultManager();
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  put(cloudOnly_ + "/other/elsewhere.quillbox", "elsewhere");
  fs::create_symlink(device_.path("outside"), cloudOnly_ + "/backups.Notes/link.quillbox");
  put(device_.path("outside"), "outside");

  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/here.quillbox")),
            kUbiquitousItemDownloadingStatusCurrent);
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/there.quillbox")),
            kUbiquitousItemDownloadingStatusNotDownloaded);
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/none.quillbox")), std::nullopt);
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(URL::fileURLWithPath(device_.path("App/Documents/x.quillbox"))),
            std::nullopt);

  Error error;
  EXPECT_TRUE(files.startDownloadingUbiquitousItem(inContainer("backups.Notes/here.quillbox"), &error));
  ASSERT_TRUE(files.startDownloadingUbiquitousItem(inContainer("backups.Notes/there.quillbox"), &error))
      << error.description();
  EXPECT_EQ(textOf(container_ + "/backups.Notes/there.quillbox"), "there");
  EXPECT_FALSE(fs::exists(cloudOnly_ + "/backups.Notes/there.quillbox"));
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/there.quillbox")),
            kUbiquitousItemDownloadingStatusCurrent);
  // A folder not on the device is not made for a download; a link is no
  // file to download.
  EXPECT_FALSE(files.startDownloadingUbiquitousItem(inContainer("other/elsewhere.quillbox"), &error));
  EXPECT_FALSE(fs::exists(container_ + "/other"));
  EXPECT_FALSE(files.startDownloadingUbiquitousItem(inContainer("backups.Notes/link.quillbox"), &error));
  EXPECT_FALSE(fs::exists(fs::symlink_status(container_ + "/backups.Notes/link.quillbox")));
  EXPECT_TRUE(fs::is_symlink(cloudOnly_ + "/backups.Notes/link.quillbox"));
}

TEST_F(UbiquityContainerTest, WithoutAnAccountNothingIsInTheCloud) {
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  const URL item = inContainer("backups.Notes/there.quillbox");
  device_.device().setFacts(DeviceFacts{});
  auto& files = FileManager::defaultManager();
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(item), std::nullopt);
  Error error;
  EXPECT_FALSE(files.startDownloadingUbiquitousItem(item, &error));
  EXPECT_EQ(error.code(), kUbiquitousFileUnavailableError);
  EXPECT_TRUE(fs::exists(cloudOnly_ + "/backups.Notes/there.quillbox"));
}

// With the documents scope alone, only the container's "Documents" folder
// is read.
TEST_F(UbiquityContainerTest, TheDocumentsScopeReadsOnlyTheDocuments) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(container_ + "/Documents/doc.quillbox", "in the documents");
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope});
  query->setFileNamePattern("*.quillbox");
  std::mutex mutex;
  std::condition_variable gathered;
  bool done = false;
  auto token = NotificationCenter::defaultCenter().addObserver(
      kMetadataQueryDidFinishGatheringNotification, query.get(), nullptr, [&](const Notification&) {
        std::lock_guard lock(mutex);
        done = true;
        gathered.notify_all();
      });
  ASSERT_TRUE(query->start());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(gathered.wait_for(lock, std::chrono::minutes(1), [&] { return done; }));
  }
  const auto found = query->results();
  query->stop();
  NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().url.path(), container_ + "/Documents/doc.quillbox");
}

TEST(MetadataQueryNameTest, NamesMatchAsALikePatternPutsThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.quillbox", "Quillbox Backup 2026-12-14 10-05-09.quillbox", true},
      {"*.quillbox", ".quillbox", true},
      {"*.quillbox", "a.quillbox.tmp", false},
      {"*.quillbox", "a.QUILLBOX", false},
      {"*.quillbox", "quillbox", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
      {"*", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MetadataQuery::nameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// What the query posted, as it posted it (on its watching thread).
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::vector<std::vector<MetadataItem>> results;

  // Until `holds` of the latest results, for at most a minute.
  bool waitFor(const std::function<bool(const std::vector<MetadataItem>&)>& holds) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return !results.empty() && holds(results.back()); });
  }
};

bool holdsItem(const std::vector<MetadataItem>& items, const std::string& path, const char* status) {
  for (const auto& item : items)
    if (item.url.path() == path) return item.downloadingStatus == status;
  return false;
}

TEST_F(UbiquityContainerTest, TheQueryFindsWhatIsThereAndWatchesForMore) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(container_ + "/backups.Notes/notes.txt", "not a backup");
  put(container_ + "/Documents/doc.quillbox", "in the documents");
  // Read down to its deepest level, no further.
  std::string deep = container_;
  for (int level = 1; level < MetadataQuery::kMaxDepth; ++level) deep += "/" + std::to_string(level);
  put(deep + "/deepest.quillbox", "found");
  put(deep + "/deeper/beyond.quillbox", "not found");
  // Nothing is in the cloud only, not even its folder.
  fs::remove_all(device_.path(kCloudOnlyFolderName));
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  Heard heard;
  auto& center = NotificationCenter::defaultCenter();
  std::vector<NotificationCenter::TokenPtr> tokens;
  for (const char* name : {kMetadataQueryDidFinishGatheringNotification, kMetadataQueryDidUpdateNotification})
    tokens.push_back(center.addObserver(name, query.get(), nullptr, [&heard, &query](const Notification& n) {
      std::lock_guard lock(heard.mutex);
      heard.names.push_back(n.name());
      heard.results.push_back(query->results());
      heard.changed.notify_all();
    }));
  ASSERT_TRUE(query->start());
  EXPECT_FALSE(query->start());
  ASSERT_TRUE(heard.waitFor([](const auto&) { return true; }));
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.names.front(), kMetadataQueryDidFinishGatheringNotification);
    const auto& first = heard.results.front();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(holdsItem(first, deep + "/deepest.quillbox", kUbiquitousItemDownloadingStatusCurrent));
    EXPECT_TRUE(holdsItem(first, container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
    EXPECT_TRUE(holdsItem(first, container_ + "/Documents/doc.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  }
  // What the account gains, with the folders that hold it, then in a
  // folder made later, and one put on the device: each is told.
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  EXPECT_TRUE(heard.waitFor([&](const auto& items) {
    return holdsItem(items, container_ + "/backups.Notes/there.quillbox", kUbiquitousItemDownloadingStatusNotDownloaded);
  }));
  // A file the device holds already is found once, as on the device.
  put(cloudOnly_ + "/backups.Notes/here.quillbox", "the account's copy");
  put(cloudOnly_ + "/more/later.quillbox", "later");
  EXPECT_TRUE(heard.waitFor([&](const auto& items) {
    return holdsItem(items, container_ + "/more/later.quillbox", kUbiquitousItemDownloadingStatusNotDownloaded);
  }));
  put(container_ + "/backups.Notes/made.quillbox", "made");
  EXPECT_TRUE(heard.waitFor([&](const auto& items) {
    return holdsItem(items, container_ + "/backups.Notes/made.quillbox", kUbiquitousItemDownloadingStatusCurrent);
  }));
  const auto last = query->results();
  EXPECT_EQ(std::count_if(last.begin(), last.end(),
                          [&](const MetadataItem& item) {
                            return item.url.path() == container_ + "/backups.Notes/here.quillbox";
                          }),
            1);
  EXPECT_TRUE(holdsItem(last, container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  query->stop();
  {
    std::lock_guard lock(heard.mutex);
    for (size_t i = 1; i < heard.names.size(); ++i) EXPECT_EQ(heard.names[i], kMetadataQueryDidUpdateNotification);
  }
  for (const auto& token : tokens) center.removeObserver(token);
}

}  // namespace
}  // namespace ns
