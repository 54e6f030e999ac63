// The user's keys, log lines and errors in a real report folder, each file
// read back by a second reader (UserLoggingRecords.h): compaction and its
// limits, the A/B files of logs and errors, and lines whole under threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"
#include "Libraries/CrashReporter/Records/tests/UserLoggingRecords.h"
#include "Libraries/TelemetryFoundation/testing/ZULLoggerTesting.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/SystemLog/LegacyLogStore.h"

namespace dvcr_testing {
namespace {

// A quarter of a second has an exact binary form, so the conversion to milliseconds needs no
// rounding and tests can compare whole records as text.
constexpr double kNow = 1'700'000'000.25;  // 2023-11-14, milliseconds 1700000000250

// Adds a fixed clock and an emptied system log to the crash context fixture. SetUp does not build
// the context: each test calls buildContext itself, so it can choose its limits first or log
// before the context exists. Records are written on the logging queue, so the helpers drain it
// before they look at files or shared state.
class UserLoggingTest : public CrashContextTest {
 protected:
  void SetUp() override {
    CrashContextTest::SetUp();
    ns::Clock::useVirtual(ns::Date::fromUnixTime(kNow));
    // The log store is shared by the whole process, so lines from an earlier test would otherwise
    // turn up in coreWarnings.
    systemlog::LegacyLogStore::shared().clear();
  }
  void TearDown() override {
    CrashContextTest::TearDown();
    ns::Clock::useReal();
  }

  // Drained first, so that a write or removal still waiting in the queue cannot give a stale
  // answer.
  bool exists(const std::string& name) const {
    drainLoggingQueue();
    return ::access(reportFile(name).c_str(), F_OK) == 0;
  }
  // A missing file and an empty one both give an empty list; a test that must tell them apart asks
  // exists().
  std::vector<std::string> records(const std::string& name) {
    drainLoggingQueue();
    return exists(name) ? decodedRecords(reportFile(name)) : std::vector<std::string>{};
  }
  // Reads the keys the way the library merges them: compacted entries first, then the incremental
  // ones over them.
  ns::Dictionary userKeys() {
    drainLoggingQueue();
    return DVCRUserLoggingGetCompactedKVEntries(&readonly_->logging.userKVStorage, true);
  }
  // Tests compare the result with aPath and bPath as pointers, not as text, so the code that
  // switches files must store one of those two pointers and not a copy of the path.
  const char* activeErrorPath() {
    drainLoggingQueue();
    std::lock_guard<std::mutex> lock(DVCRUserLoggingLock());
    return writable_->logging.activeErrorPath;
  }
  // The crash reporter's warnings through the core logger.
  static std::vector<std::string> coreWarnings() {
    // The core logger writes asynchronously; without the wait the newest warning could be missing.
    ZULLoggerWaitForWritesForTesting();
    std::vector<std::string> out;
    for (auto& line : systemlog::LegacyLogStore::shared().search({})) out.push_back(line["Message"]);
    return out;
  }
};

// All three calls come before buildContext, and none may be kept back and written once the context
// is there. DVCRLog alone is checked for a warning, which quotes the message already formatted:
// "early %d" with 1 reads "early 1".
TEST_F(UserLoggingTest, NothingIsRecordedBeforeTheContextIsReady) {
  DVCRUserLoggingSetUserKey("early", ns::Value("1"));
  DVCRUserLoggingRecordErrorEvent(ns::Error("early", 1));
  DVCRLog("early %d", 1);
  buildContext();
  EXPECT_TRUE(records("user_incremental_kv.dvrecord").empty());
  EXPECT_TRUE(records("errors_a.dvrecord").empty());
  EXPECT_TRUE(records("log_a.dvrecord").empty());
  auto warnings = coreWarnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().find("DVCRLog has been used before (or concurrently with) Dodevadarud initialization "
                                 "and cannot be recorded. The message was: \nearly 1"),
            std::string::npos);
}

// Writes v0 to v63 make 64 entries. The 64th triggers the compaction, which keeps only the last
// value, v63, and removes the incremental file; v64 to v69 then start a new one with six entries.
TEST_F(UserLoggingTest, AKeyWritten70TimesCompactsOnceAt64) {
  buildContext();
  for (int i = 0; i < 70; ++i) DVCRUserLoggingSetUserKey("color", ns::Value("v" + std::to_string(i)));
  EXPECT_EQ(records("user_compacted_kv.dvrecord"), std::vector<std::string>{"kv color=v63"});
  auto incremental = records("user_incremental_kv.dvrecord");
  ASSERT_EQ(incremental.size(), 6u) << "the incremental file was removed, then refilled";
  EXPECT_EQ(incremental.front(), "kv color=v64");
  EXPECT_EQ(userKeys(), (ns::Dictionary{{"color", ns::Value("v69")}}));
}

TEST_F(UserLoggingTest, ValuesAreStoredAsTheirDescriptionAndANullRemovesAndCompactsAtOnce) {
  buildContext();
  DVCRUserLoggingSetUserKeys(ns::Dictionary{{"count", ns::Value(int64_t{42})}, {"name", ns::Value("ü\"x")}});
  EXPECT_EQ(records("user_incremental_kv.dvrecord"), (std::vector<std::string>{"kv count=42", "kv name=ü\"x"}));
  // Only two entries are in the file, far from 64, yet the removal compacts at once. That is why
  // the incremental file is gone and count appears in neither file.
  DVCRUserLoggingSetUserKey("count", ns::Value());
  EXPECT_FALSE(exists("user_incremental_kv.dvrecord"));
  EXPECT_EQ(records("user_compacted_kv.dvrecord"), std::vector<std::string>{"kv name=ü\"x"});
  EXPECT_EQ(userKeys(), (ns::Dictionary{{"name", ns::Value("ü\"x")}}));

  // Internal keys have their own pair of files and their own limit, so they use up none of the
  // user's allowance.
  DVCRUserLoggingSetInternalKey("com.dodevadarud.user-id", ns::Value("u-1"));
  EXPECT_EQ(records("internal_incremental_kv.dvrecord"), std::vector<std::string>{"kv com.dodevadarud.user-id=u-1"});
}

TEST_F(UserLoggingTest, CompactionKeepsAtMostTheMaximumAndLogsTheCut) {
  UserLoggingLimits limits;
  limits.maxCustomKeys = 2;
  buildContext(nullptr, limits);
  DVCRUserLoggingSetUserKeys(ns::Dictionary{{"a", ns::Value("1")}, {"b", ns::Value("2")}, {"c", ns::Value("3")}});
  // The key was never set: a null for an unknown key compacts all the same. Of a, b and c the
  // first two stay within the limit of 2, and c is the one key reported as cut.
  DVCRUserLoggingSetUserKey("gone", ns::Value());  // a removal forces the compaction
  EXPECT_EQ(records("user_compacted_kv.dvrecord"), (std::vector<std::string>{"kv a=1", "kv b=2"}));
  EXPECT_NE(sdkLog().find("INFO  [DVCRUserLoggingCompactKVEntries:"), std::string::npos) << sdkLog();
  EXPECT_NE(sdkLog().find("] Truncating 1 keys from KV set, which is above max 2\n"), std::string::npos);

  // Until the next compaction the incremental file may hold more.
  DVCRUserLoggingSetUserKeys(ns::Dictionary{{"d", ns::Value("4")}, {"e", ns::Value("5")}});
  // The compacted a and b plus the incremental d and e: reading merges both files and does not
  // apply the maximum of 2.
  EXPECT_EQ(userKeys().size(), 4u);
}

// The entry count goes from 60 straight to 65 and is never equal to 64, so the check has to be "at
// least" the limit. A test for equality would miss it and let the file grow.
TEST_F(UserLoggingTest, AWriteOfSeveralKeysThatPassesTheLimitStillCompacts) {
  buildContext();
  ns::Dictionary first, second;
  for (int i = 0; i < 60; ++i) first.set("k" + std::to_string(i), ns::Value("x"));
  for (int i = 0; i < 4; ++i) second.set("k" + std::to_string(i), ns::Value("y"));
  second.set("k60", ns::Value("z"));
  DVCRUserLoggingSetUserKeys(first);
  EXPECT_TRUE(exists("user_incremental_kv.dvrecord"));
  DVCRUserLoggingSetUserKeys(second);  // 60 + 5 jumps past 64
  EXPECT_FALSE(exists("user_incremental_kv.dvrecord"));
  // k0 to k59 and k60 make 61 keys; the four written twice are merged into one entry each.
  EXPECT_EQ(records("user_compacted_kv.dvrecord").size(), 61u);
  // The counter covers entries since the last compaction. Left at 65, it would make the next
  // single write compact again.
  EXPECT_EQ(writable_->logging.userKVCount.load(), 0u);
}

TEST_F(UserLoggingTest, ErrorsFillTheirFilesEightAtATime) {
  buildContext();
  ns::Error error("com.example.sync", -5, ns::Dictionary{{"reason", ns::Value("offline")}});
  DVCRUserLoggingRecordErrorEvent(error, ns::Dictionary{{"attempt", ns::Value(int64_t{3})}});
  auto first = records("errors_a.dvrecord");
  ASSERT_EQ(first.size(), 1u);
  // The time is cut to whole seconds: 1700000000.25 is recorded as 1700000000.
  EXPECT_EQ(first[0].rfind("error com.example.sync -5 @1700000000 frames=", 0), 0u) << first[0];
  EXPECT_NE(first[0].find("frames=0"), 11u);
  EXPECT_NE(first[0].find(" info=reason:offline extra=attempt:3"), std::string::npos) << first[0];

  for (int i = 2; i <= 7; ++i) DVCRUserLoggingRecordErrorEvent(ns::Error("d", i));
  EXPECT_EQ(activeErrorPath(), readonly_->logging.errorStorage.aPath);
  // The eighth error goes into A and then moves the active path to B. B itself is not created
  // until the ninth error is written.
  DVCRUserLoggingRecordErrorEvent(ns::Error("d", 8));
  EXPECT_EQ(records("errors_a.dvrecord").size(), 8u);
  EXPECT_EQ(activeErrorPath(), readonly_->logging.errorStorage.bPath) << "the 8th fills A";
  EXPECT_FALSE(exists("errors_b.dvrecord"));

  // Errors 9 to 15 go into B, and the 16th fills it. The switch back removes A first, so errors 1
  // to 8 are dropped while the newest eight remain on disk.
  for (int i = 9; i <= 16; ++i) DVCRUserLoggingRecordErrorEvent(ns::Error("d", i));
  auto b = records("errors_b.dvrecord");
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b.back().rfind("error d 16 ", 0), 0u);
  // The text searched for is 13 characters long, so finding it at size - 13 means the line ends
  // with both fields empty.
  EXPECT_EQ(b.back().find(" info= extra="), b.back().size() - 13) << "no user info: both left out";
  EXPECT_FALSE(exists("errors_a.dvrecord")) << "the 16th empties A";
  EXPECT_EQ(activeErrorPath(), readonly_->logging.errorStorage.aPath);
}

// An error that is not collected leaves no trace, not even an empty file.
TEST_F(UserLoggingTest, NoErrorIsWrittenWhenCollectingThemIsOff) {
  UserLoggingLimits limits;
  limits.collectLoggedExceptions = false;
  buildContext(nullptr, limits);
  DVCRUserLoggingRecordErrorEvent(ns::Error("d", 1));
  drainLoggingQueue();
  EXPECT_FALSE(exists("errors_a.dvrecord"));
  EXPECT_FALSE(exists("errors_b.dvrecord"));
}

TEST_F(UserLoggingTest, ALongMessageIsCutToTheLogSizeWithAWarning) {
  buildContext();
  DVCRLog("%@", std::string(70000, 'm'));
  // Each letter takes two hex digits in the file, so this one record needs over 128,000 bytes and
  // passes the file's limit by itself.
  auto lines = records("log_a.dvrecord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "log " + std::string(64000, 'm') + " @1700000000250");
  auto warnings = coreWarnings();
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.back().find("WARNING: Attempted to write 70000 bytes, but 64000 is the maximum size of the log. "
                                 "Truncating to 64000 bytes."),
            std::string::npos)
      << warnings.back();

  // The bound counts characters, not bytes: 64,000 of them with one of two
  // bytes is whole and says nothing.
  const size_t warned = warnings.size();
  DVCRLog("%@", std::string(63999, 'm') + "é");
  EXPECT_EQ(records("log_b.dvrecord"), std::vector<std::string>{"log " + std::string(63999, 'm') + "é @1700000000250"})
      << "and the first line, over the limit, moved the log to B";
  EXPECT_EQ(coreWarnings().size(), warned);

  // A character the platform counts as two (a pair) is never cut in half.
  DVCRLog("%@", "é" + std::string(63998, 'm') + "\U0001F600");
  // The units are 1 + 63998 + 2 = 64001. A cut at exactly 64000 would fall between the two halves
  // of the pair, so the whole character goes and 63999 units remain.
  EXPECT_EQ(records("log_a.dvrecord"), std::vector<std::string>{"log é" + std::string(63998, 'm') + " @1700000000250"})
      << "and the second line, over the limit, moved the log back to A";
  warnings = coreWarnings();
  ASSERT_EQ(warnings.size(), warned + 1);
  EXPECT_NE(warnings.back().find("WARNING: Attempted to write 64001 bytes, but 64000 is the maximum size of the log. "
                                 "Truncating to 64000 bytes."),
            std::string::npos)
      << warnings.back();
}

// The second line is written while the check of the first is still queued:
// it must still swap once, not twice (which would empty both files).
TEST_F(UserLoggingTest, TheLogSwapsToAFreshBFileOnceAIsFull) {
  buildContext();
  writeAll(reportFile("log_b.dvrecord"), "{\"log\":{\"msg\":\"6f6c64\",\"time\":1}}\n");  // a previous round's
  // A line is 40 bytes around its hex: leave A 10 bytes under 64,000.
  DVCRLog("%@", std::string((64000 - 10 - 40) / 2, 'a'));
  // (64000 - 10 - 40) / 2 is 31975 letters, or 63950 hex digits; with the 40 bytes around them the
  // line takes 63990.
  EXPECT_EQ(sizeOf(reportFile("log_a.dvrecord")), 63990u);
  // Seven letters make 14 hex digits and a line of 54 bytes. A is still under its limit when the
  // line is written, so it goes in whole and takes A to 64044; the size is judged after a write,
  // not before.
  DVCRLog("still A");
  DVCRLog("now B");
  EXPECT_EQ(records("log_a.dvrecord").size(), 2u);
  // The old record put into B beforehand must be gone: the swap clears a file before using it
  // again.
  EXPECT_EQ(records("log_b.dvrecord"), std::vector<std::string>{"log now B @1700000000250"});
}

TEST_F(UserLoggingTest, EightThreadsLoggingAtOnceLeaveEveryLineWhole) {
  UserLoggingLimits limits;
  // A line takes up to 154 bytes, so 800 of them come to roughly 123,000. That would pass the
  // usual 64,000, and the swaps would spread or drop lines.
  limits.logBufferSize = 1'000'000;  // all in one file
  buildContext(nullptr, limits);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) DVCRLog("thread %d line %d %@", t, i, std::string(40, 'x'));
    });
  }
  // Joined before reading, because draining the queue does not cover lines that a running thread
  // has yet to log.
  for (auto& thread : threads) thread.join();
  auto lines = records("log_a.dvrecord");  // every line parsed as JSON
  // The 800 expected lines all differ. Finding each of them among exactly 800 records shows that
  // none was lost, doubled or mixed with another.
  ASSERT_EQ(lines.size(), 800u);
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 100; ++i) {
      std::string line = "log thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                         std::string(40, 'x') + " @1700000000250";
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
  }
}

}  // namespace
}  // namespace dvcr_testing
