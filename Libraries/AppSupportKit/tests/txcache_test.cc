// The kit's file cache on a fresh device: entries read back here and by
// plistutil, dated by their file, refused keys and unreadable files; and
// the pair view of a dictionary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "Libraries/AppSupportKit/DictionaryPair.h"
#include "Libraries/AppSupportKit/TXCache.h"
#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/KeyedArchiveRegistry.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/UIKit/ImageCoding.h"

namespace {

// A fixed date, so that stored dates can be compared exactly instead of within a tolerance.
const ns::Date kStart(800000000.0);

// Each test gets its own temporary device and a virtual clock standing at kStart. The destructor
// puts the real clock back, since the clock is shared by the process.
class TXCacheTest : public ::testing::Test {
 protected:
  TXCacheTest() { ns::Clock::useVirtual(kStart); }
  ~TXCacheTest() override { ns::Clock::useReal(); }

  static std::string fileOf(const std::string& key) { return TXCache::cacheDirectory() + "/" + key; }
  // Reads the file with a tool outside the kit, so a mistake shared by the kit's writer and reader
  // would still show. Error output is merged into the result and becomes the failure message. The
  // key is put in single quotes and must not contain one.
  static std::string xmlOf(const std::string& key) {
    // Starts as a failure, so a run that reports no status does not pass for a good one.
    int status = -1;
    std::string xml = ns::testing::runCommand("plistutil -i '" + fileOf(key) + "' -f xml -o - 2>&1", &status);
    EXPECT_EQ(status, 0) << xml;
    return xml;
  }
  // The inode number as text, meant only for comparing: another number under the same key means
  // another file.
  static std::string inode(const std::string& key) {
    return ns::testing::runCommand("stat -c %i '" + fileOf(key) + "'");
  }

  ns::testing::TemporaryDevice device_;
  // A number, strings and a null, so that comparing the restored record covers each of these
  // types.
  const ns::Dictionary record_{{"trackId", ns::Value(1189)}, {"kind", ns::Value("software")},
                               {"trackName", ns::Value("Paint Pro: Studio")}, {"price", ns::Value(nullptr)}};
};

TEST_F(TXCacheTest, RecordsAndImagesReadBackHereAndInPlistutil) {
  ASSERT_TRUE(TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value(record_)), "1189-info"));
  EXPECT_EQ(TXCache::cacheDirectory(), ns::FileManager::defaultManager().cachesDirectory().path() + "/TXCache");
  std::optional<ns::Date> stored;
  auto back = TXCache::restoreItemsFromCache("1189-info", &stored);
  // The value is a pointer that is null on a miss, so it is checked before the lines below go
  // through it.
  ASSERT_TRUE(back.value() && back.value()->isDictionary());
  EXPECT_EQ(*back.value()->asDictionary(), record_);
  // The clock has not moved since the store, so the entry's date is exactly the start.
  EXPECT_EQ(stored, kStart);
  std::string xml = xmlOf("1189-info");
  for (const char* text : {"<string>NSKeyedArchiver</string>", "<string>Paint Pro: Studio</string>",
                           "<string>NSDictionary</string>", "<integer>1189</integer>"})
    EXPECT_NE(xml.find(text), std::string::npos) << text << "\n" << xml;

  // The scale is 2 and not a plain 1, so one lost in the archive would show when the image is read
  // back.
  auto image = ui::Image::withBitmap(cg::Image::filled(6, 4, {1, 0, 0, 1}, 2));
  ASSERT_TRUE(TXCache::storeItemsToCache(std::make_shared<ui::ArchivedImage>(image), "1189-artwork"));
  auto archived = TXCache::restoreItemsFromCache("1189-artwork").objectAs<ui::ArchivedImage>();
  ASSERT_TRUE(archived && archived->image());
  EXPECT_EQ(archived->image()->size(), image->size());
  EXPECT_EQ(archived->image()->scale(), 2);
  // PNG is lossless, so equal bytes mean that the pixels came through unchanged.
  EXPECT_EQ(archived->image()->pngData(), image->pngData());
  xml = xmlOf("1189-artwork");
  EXPECT_NE(xml.find("<string>UIImage</string>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<key>UIImageData</key>"), std::string::npos) << xml;
}

TEST_F(TXCacheTest, EveryStoreIsANewFileDatedNow) {
  ASSERT_TRUE(TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value(record_)), "1-info"));
  // Taken before the second store, as afterwards the key leads to the new file.
  std::string firstInode = inode("1-info");
  ns::Clock::advance(3 * 86400);
  // Stores a string over a dictionary three days later, so that old contents, an old date and an
  // old file can each be told from the new.
  ASSERT_TRUE(TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value("newer")), "1-info"));
  std::optional<ns::Date> stored;
  EXPECT_EQ(*TXCache::restoreItemsFromCache("1-info", &stored).value(), ns::Value("newer"));
  EXPECT_EQ(stored, kStart.addingTimeInterval(3 * 86400)) << "a rewrite dates the entry afresh";
  // Another inode shows that the file was replaced and not overwritten in place, so a reader meets
  // the old entry or the new one but no half-written mixture.
  EXPECT_NE(inode("1-info"), firstInode) << "written aside and moved in whole";
  auto attributes = ns::FileManager::defaultManager().attributesOfItem(fileOf("1-info"));
  ASSERT_TRUE(attributes);
  // The date handed out by a restore is the file's own creation date.
  EXPECT_EQ(attributes->creationDate, *stored);
}

TEST_F(TXCacheTest, UnreadableFilesAndOtherClassesAreMisses) {
  EXPECT_TRUE(TXCache::restoreItemsFromCache("404-info").isNil());
  // Written around the cache. The temporary stream closes at the end of the statement, so the file
  // is complete before it is restored.
  std::ofstream(fileOf("garbage")) << "not an archive";
  std::optional<ns::Date> stored;
  EXPECT_TRUE(TXCache::restoreItemsFromCache("garbage", &stored).isNil());

  // A class the cache never writes does not decode, whatever it holds.
  struct Stranger : ns::Coding {
    std::string className() const override { return "TXStranger"; }
    void encodeWithCoder(ns::KeyedArchiver& coder) const override { coder.encodeString("x", "x"); }
  };
  // The class is registered with a decoder that would succeed. The miss below therefore comes from
  // the cache's own choice of classes and not from an unknown name.
  ns::KeyedArchiveRegistry::shared().registerClass(
      {.name = "TXStranger", .decode = [](ns::KeyedUnarchiver&) { return std::make_shared<Stranger>(); }});
  // Storing does not look at the class; the refusal comes when the entry is restored.
  ASSERT_TRUE(TXCache::storeItemsToCache(std::make_shared<Stranger>(), "stranger"));
  EXPECT_TRUE(TXCache::restoreItemsFromCache("stranger").isNil());
  // Nor does an image entry whose data is no picture.
  struct FakeImage : ns::Coding {
    // Borrows the class name of a real image entry, so that it gets past the check of classes and
    // fails on its three bytes of data.
    std::string className() const override { return ui::ArchivedImage::kClassName; }
    void encodeWithCoder(ns::KeyedArchiver& coder) const override { coder.encodeData(ns::Data{1, 2, 3}, "UIImageData"); }
  };
  ASSERT_TRUE(TXCache::storeItemsToCache(std::make_shared<FakeImage>(), "fake-artwork"));
  EXPECT_TRUE(TXCache::restoreItemsFromCache("fake-artwork").isNil());
}

// Keeps what each line logged while it is added says, and in which
// context it was logged.
class LoggedLines : public LKAbstractLogger {
 public:
  struct Line {
    std::string text;
    uint64_t level;
    uint64_t flag;
    int64_t context;
  };
  // This and lines() take the same mutex, so a message may arrive on another thread than the one
  // reading.
  void logMessage(const LKLogMessage& message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({message.message(), message.level(), message.flag(), message.context()});
  }
  // Returns a copy, which the caller can go through without holding the lock.
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// An entry larger than the kit ever stores (4 MiB: a record of an answer
// of at most 1 MB, an icon of 180 points square) is removed as it is
// restored, said once in the log as the kit's errors are; one at the bound
// stays (a miss when it does not decode, as any), and so does whatever
// else cannot be read, said nowhere.
TEST_F(TXCacheTest, AnEntryLargerThanTheKitStoresIsRemoved) {
  auto logged = std::make_shared<LoggedLines>();
  LKLog::addLogger(logged);
  // 4 << 20 is 4194304 bytes, the largest size that stays; 4194305 is the first to be removed.
  const uint64_t bound = uint64_t(4) << 20;
  for (uint64_t size : {bound, bound + 1}) {
    SCOPED_TRACE(size);
    // Opening the file truncates it, so the second round replaces what the first left behind.
    // Neither content decodes, so both rounds are misses and only the file's survival tells them
    // apart.
    std::ofstream(fileOf("big-info"), std::ios::binary) << std::string(size, 'x');
    EXPECT_TRUE(TXCache::restoreItemsFromCache("big-info").isNil());
    EXPECT_EQ(std::filesystem::exists(fileOf("big-info")), size == bound);
  }
  // Only such an entry: a folder in an entry's place is a miss and stays.
  std::filesystem::create_directories(fileOf("folder-info") + "/inner");
  EXPECT_TRUE(TXCache::restoreItemsFromCache("folder-info").isNil());
  EXPECT_TRUE(std::filesystem::exists(fileOf("folder-info") + "/inner"));
  EXPECT_TRUE(TXCache::restoreItemsFromCache("missing-info").isNil());
  // Flushed before the logger goes, so that lines still waiting reach it. Both come before the
  // assertions below, where a failed ASSERT would return and leave the logger in place.
  LKLog::flushLog();
  LKLog::removeLogger(logged);

  const auto lines = logged->lines();
  // Four restores missed: at the bound, one byte over it, the folder and the missing entry. Just
  // the second is logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "Removed a cache entry larger than any the kit stores: The file \u201cbig-info\u201d couldn\u2019t be "
            "opened because it is larger than 4 MB, more than such a file holds.");
  EXPECT_EQ(lines[0].level, LKLogLevelInfo);
  EXPECT_EQ(lines[0].flag, uint64_t(LKLogFlagError));
  EXPECT_EQ(lines[0].context, 0) << "the kit logs in no context of its own";
}

TEST_F(TXCacheTest, KeysThatAreNotPlainFileNamesAreRefused) {
  std::string caches = ns::FileManager::defaultManager().cachesDirectory().path();
  // The last key needs its explicit length of 3: built from the bare literal it would end at the
  // zero byte and be "a", a usable name.
  for (const std::string& key : std::vector<std::string>{"../escaped", "a/b", "..", ".", "", std::string("a\0b", 3)}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value(record_)), key));
    EXPECT_TRUE(TXCache::restoreItemsFromCache(key).isNil());
    ns::Error error;
    EXPECT_FALSE(TXCache::removeItemsFromCache(key, &error));
  }
  // Where "../escaped" would land, seen from the TXCache folder.
  EXPECT_FALSE(std::filesystem::exists(caches + "/escaped"));
  // An empty folder also rules out a key stored under a shortened name, such as "a" for the one
  // with the zero byte.
  EXPECT_EQ(*ns::FileManager::defaultManager().contentsOfDirectory(TXCache::cacheDirectory()),
            std::vector<std::string>{});
}

TEST_F(TXCacheTest, RemoveAnswersWhetherThereWasAnEntry) {
  ASSERT_TRUE(TXCache::storeItemsToCache(ns::KeyedArchiveObject(ns::Value("x")), "7-info"));
  ns::Error error;
  EXPECT_TRUE(TXCache::removeItemsFromCache("7-info", &error));
  EXPECT_TRUE(TXCache::restoreItemsFromCache("7-info").isNil());
  // The second removal finds nothing and says so, with an error, instead of passing as done.
  EXPECT_FALSE(TXCache::removeItemsFromCache("7-info", &error));
  EXPECT_EQ(error.domain(), ns::kCocoaErrorDomain);
}

TEST(DictionaryPairTest, SettingNothingRemovesTheKey) {
  ns::Dictionary pair;
  Pair::setFirst(pair, ns::Value("a"));
  Pair::setSecond(pair, ns::Value(2));
  EXPECT_EQ(*Pair::first(pair), ns::Value("a"));
  EXPECT_EQ(*Pair::second(pair), ns::Value(2));
  // Nothing removes the key instead of storing a null under it. The dictionary is the pair's whole
  // storage, so its size falls from 2 to 1 and the second value stays.
  Pair::setFirst(pair, std::nullopt);
  EXPECT_EQ(Pair::first(pair), nullptr);
  EXPECT_FALSE(pair.contains("first"));
  EXPECT_EQ(pair.size(), 1u);
}

}  // namespace
