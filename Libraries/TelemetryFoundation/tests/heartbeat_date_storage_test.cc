/*
 * Checks the two stores of heartbeat dates, one that keeps a file and one that keeps a dictionary
 * in user defaults, on a temporary device made for each case. The file cases put chosen bytes
 * where the storage will look, ask it for a date, let it write, and then decode the file
 * independently of the storage. The defaults cases do the same through a suite the test can reach
 * itself. Persistence is proved by building a second storage object, and for the defaults also by
 * booting the device again.
 */
#include "Libraries/TelemetryFoundation/ZULHeartbeatDateStorage.h"

#include <gtest/gtest.h>

#include <string>

#include "Libraries/TelemetryFoundation/ZULSecureCoding.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"

namespace {

class HeartbeatDateStorageTest : public ::testing::Test {
 protected:
  // Spells the expected location out in full instead of asking the storage, so a changed folder
  // fails the comparison with fileURL.
  std::string filePath(const std::string& name) const {
    return device_.path("App/Library/Application Support/Zorori/VIDUve/" + name);
  }
  // Dereferences the result unchecked, so it is meant for values that are known to archive.
  static ns::Data archive(const ns::Value& value) {
    ns::Error error;
    return *ZULSecureCoding::archivedDataWithRootObject(value, &error);
  }
  // The file's dictionary as a second reader of the archive sees it.
  ns::Dictionary stored(const std::string& name) const {
    ns::Error error;
    auto data = ns::FileManager::defaultManager().contentsAtPath(filePath(name), &error);
    // A missing file reads as an empty dictionary, and so does an archive whose root is something
    // else. Callers therefore check the size or look for an entry instead of testing for failure.
    if (!data) return {};
    auto value = ZULSecureCoding::unarchivedObjectOfClasses({"NSDictionary", "NSDate", "NSString"}, *data, &error)
                     .toValue();
    return value && value->isDictionary() ? *value->asDictionary() : ns::Dictionary{};
  }

  // Member of the fixture, so each case starts with its own device and sees no file left by
  // another.
  ns::testing::TemporaryDevice device_;
  const ns::Date day_ = ns::Date(700000000);
};

TEST_F(HeartbeatDateStorageTest, WhatTheFileHoldsDecidesTheAnswerAndTheNextWrite) {
  struct Case {
    const char* what;
    std::optional<ns::Data> contents;  // absent: no file
    std::optional<ns::Date> expected;  // for "tag"
    size_t entriesAfterWrite;          // after setting "other"
  };
  // Contents that do not decode to a dictionary are dropped by the next write, which leaves one
  // entry. A dictionary survives even when the value under the tag is no date: the string under
  // "tag" answers nothing, yet it is still there beside "other", which makes two entries.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt, 1},
      {"garbage", ns::Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}, std::nullopt, 1},
      {"an empty dictionary", archive(ns::Dictionary{}), std::nullopt, 1},
      {"an array", archive(ns::Array{ns::Value(day_)}), std::nullopt, 1},
      {"a string under the tag", archive(ns::Dictionary{{"tag", "yesterday"}}), std::nullopt, 2},
      {"a date under the tag", archive(ns::Dictionary{{"tag", day_}}), day_, 2},
  };
  for (const auto& c : cases) {
    // The row's index, taken from its address in the vector, gives each row its own file, so no
    // row reads what an earlier one wrote.
    const std::string name = std::string("heartbeats-") + std::to_string(&c - cases.data());
    ZULHeartbeatDateStorage storage(name);
    EXPECT_EQ(storage.fileURL().path(), filePath(name)) << c.what;
    if (c.contents) {
      // Written after the storage was constructed, so a date answered below must have been read
      // from the file since then.
      ASSERT_TRUE(ns::FileManager::defaultManager().writeData(*c.contents, filePath(name), {})) << c.what;
    }

    EXPECT_EQ(storage.heartbeatDateForTag("tag"), c.expected) << c.what;
    EXPECT_TRUE(storage.setHearbeatDate(day_.addingTimeInterval(60), "other")) << c.what;
    ns::Dictionary after = stored(name);
    EXPECT_EQ(after.size(), c.entriesAfterWrite) << c.what;
    ASSERT_NE(after.find("other"), nullptr) << c.what;
    // Sixty seconds off day_, so the new entry cannot be mistaken for the date already stored
    // under "tag".
    EXPECT_EQ(*after.find("other")->asDate(), day_.addingTimeInterval(60)) << c.what;
  }
}

// A file larger than its few dates (64 KiB, the bound files of earlier
// launches were kept to) is removed unread, and the dates start afresh;
// one at the bound is read (garbage, it answers nothing). Only such a
// file: a folder in its place answers nothing and stays.
TEST_F(HeartbeatDateStorageTest, AFileLargerThanItsDatesIsRemovedUnread) {
  const uint64_t bound = uint64_t(64) << 10;
  // 65536 bytes is still read and kept, 65537 is removed. The second round overwrites the file
  // that the first one left in place.
  for (uint64_t size : {bound, bound + 1}) {
    SCOPED_TRACE(size);
    ZULHeartbeatDateStorage storage("big");
    ASSERT_TRUE(ns::FileManager::defaultManager().writeData(ns::Data(size, 'x'), storage.fileURL().path(), {}));
    EXPECT_EQ(storage.heartbeatDateForTag("tag"), std::nullopt);
    EXPECT_EQ(ns::FileManager::defaultManager().fileExists(filePath("big")), size == bound);
  }
  ZULHeartbeatDateStorage storage("folder");
  // The path of the file itself becomes a folder with something inside, so removing it would show
  // as the loss of "inner".
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(storage.fileURL().path() + "/inner", true));
  EXPECT_EQ(storage.heartbeatDateForTag("tag"), std::nullopt);
  EXPECT_TRUE(ns::FileManager::defaultManager().fileExists(filePath("folder") + "/inner"));
}

TEST_F(HeartbeatDateStorageTest, DatesSurviveANewStorageAndTheFileIsAKeyedArchive) {
  {
    ZULHeartbeatDateStorage storage("ZULHeartbeat-test");
    ASSERT_TRUE(storage.setHearbeatDate(day_, "daily"));
    ASSERT_TRUE(storage.setHearbeatDate(day_.addingTimeInterval(3600), "hourly"));
    // A second date for the same tag replaces the first: the read below expects 86400 s after
    // day_, while "hourly" keeps its own 3600 s.
    ASSERT_TRUE(storage.setHearbeatDate(day_.addingTimeInterval(86400), "daily"));
  }
  // A new object on the same name has nothing in memory from the writer, so its answers come from
  // the file.
  ZULHeartbeatDateStorage again("ZULHeartbeat-test");
  EXPECT_EQ(again.heartbeatDateForTag("daily"), day_.addingTimeInterval(86400));
  EXPECT_EQ(again.heartbeatDateForTag("hourly"), day_.addingTimeInterval(3600));
  EXPECT_EQ(again.heartbeatDateForTag("weekly"), std::nullopt);

  int status = -1;
  std::string xml =
      ns::testing::runCommand("plistutil -i '" + filePath("ZULHeartbeat-test") + "' -o - -f xml 2>&1", &status);
  ASSERT_EQ(status, 0) << xml;
  for (const char* expected : {"<string>NSKeyedArchiver</string>", "<key>root</key>", "<string>daily</string>",
                               "<string>hourly</string>", "<string>NSDate</string>"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << " in\n" << xml;
  }
}

TEST_F(HeartbeatDateStorageTest, TheUserDefaultsStoreKeepsOneDictionaryUnderItsKey) {
  auto defaults = ns::UserDefaults::withSuiteName("com.example.heartbeats");
  ZULHeartbeatDateStorageUserDefaults storage(defaults, "heartbeats");
  EXPECT_EQ(storage.heartbeatDateForTag("daily"), std::nullopt);

  EXPECT_TRUE(storage.setHearbeatDate(day_, "daily"));
  EXPECT_TRUE(storage.setHearbeatDate(day_.addingTimeInterval(1), "weekly"));
  EXPECT_EQ(storage.heartbeatDateForTag("daily"), day_);
  auto dictionary = defaults->dictionaryForKey("heartbeats");
  ASSERT_TRUE(dictionary.has_value());
  EXPECT_EQ(dictionary->size(), 2u);

  // The dictionary is sound but the entry is a string, and that must answer as if no date were
  // stored.
  defaults->setObject(ns::Dictionary{{"daily", "not a date"}}, "heartbeats");
  EXPECT_EQ(storage.heartbeatDateForTag("daily"), std::nullopt);
  // A value of another kind under the key starts a new dictionary.
  defaults->setObject(ns::Value("junk"), "heartbeats");
  EXPECT_TRUE(storage.setHearbeatDate(day_, "daily"));
  // One entry, because the string under the key could not be extended and a new dictionary
  // replaced it.
  EXPECT_EQ(defaults->dictionaryForKey("heartbeats")->size(), 1u);
}

// Dates of any year are stored and read back by a later launch; a tag the
// defaults cannot hold is answered false and harms no later write.
TEST_F(HeartbeatDateStorageTest, TheUserDefaultsStoreTakesAnyDateAndRefusesOnlyWhatItCannotHold) {
  // Seconds from the start of 2001. About 95 years back gives 1905; 63113904000 is 2000 years of
  // 31556952 s, which gives 4001.
  const ns::Date past(-3.0e9), future(63113904000.0);  // 1905, 4001
  {
    ZULHeartbeatDateStorageUserDefaults storage(ns::UserDefaults::withSuiteName("com.example.heartbeats"),
                                                "heartbeats");
    EXPECT_TRUE(storage.setHearbeatDate(past, "past"));
    EXPECT_TRUE(storage.setHearbeatDate(future, "future"));
    // The explicit length of 7 keeps the NUL inside the tag. Built from the literal alone, the
    // string would end at "nul".
    EXPECT_FALSE(storage.setHearbeatDate(day_, std::string("nul\0tag", 7)));
    EXPECT_EQ(storage.heartbeatDateForTag(std::string("nul\0tag", 7)), std::nullopt);
    // Comes after the refused tag on purpose: if that tag had been left in the dictionary, this
    // write would fail with it.
    EXPECT_TRUE(storage.setHearbeatDate(day_, "later"));
  }
  ns::Device::boot(device_.directory());  // as the next launch
  // Built after the boot, from a suite looked up again, so the dates have to come from what the
  // earlier storage left on the device.
  ZULHeartbeatDateStorageUserDefaults storage(ns::UserDefaults::withSuiteName("com.example.heartbeats"),
                                              "heartbeats");
  EXPECT_EQ(storage.heartbeatDateForTag("past"), past);
  EXPECT_EQ(storage.heartbeatDateForTag("future"), future);
  EXPECT_EQ(storage.heartbeatDateForTag("later"), day_);
}

}  // namespace
