/*
 * Drives the database logger's batching through a subclass that keeps its records in memory and
 * counts its saves and deletes. Records go asynchronously through LKLog to the logger's own queue,
 * where the hooks count them, so a test calls settle() before it reads a count. Time is virtual:
 * advance() passes minutes at once, and eventually() polls where a timer may fire a little later
 * on another thread.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "Libraries/Logging/LKAbstractDatabaseLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/tests/LogFileTesting.h"
#include "Platform/Foundation/Clock.h"

namespace {

// Keeps records in memory; "saved" are those a save moved out of pending.
class MemoryDatabaseLogger : public LKAbstractDatabaseLogger {
 public:
  static std::shared_ptr<MemoryDatabaseLogger> create() { return std::shared_ptr<MemoryDatabaseLogger>(new MemoryDatabaseLogger); }
  std::string loggerName() override { return "test.databaseLogger"; }
  size_t saves() {
    std::lock_guard lock(mutex_);
    return saves_;
  }
  size_t saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  size_t deletes() {
    std::lock_guard lock(mutex_);
    return deletes_;
  }
  size_t savesWithDelete() {
    std::lock_guard lock(mutex_);
    return savesWithDelete_;
  }

 protected:
  // False tells the base class that the record was not taken, so it must not count towards a save.
  bool db_log(const LKLogMessage& message) override {
    if (message.message() == "refused") return false;
    std::lock_guard lock(mutex_);
    ++pending_;
    return true;
  }
  // Counts the call even when nothing is pending, so a needless save shows up in saves().
  void db_save() override {
    std::lock_guard lock(mutex_);
    ++saves_;
    saved_ += pending_;
    pending_ = 0;
  }
  void db_delete() override {
    std::lock_guard lock(mutex_);
    ++deletes_;
  }
  void db_saveAndDelete() override {
    std::lock_guard lock(mutex_);
    ++savesWithDelete_;
    saved_ += pending_;
    pending_ = 0;
  }

 private:
  MemoryDatabaseLogger() = default;
  std::mutex mutex_;
  size_t pending_ = 0, saves_ = 0, saved_ = 0, deletes_ = 0, savesWithDelete_ = 0;
};

class DatabaseLoggerTest : public ::testing::Test {
 protected:
  // The clock turns virtual before the logger exists, so the timers it starts run on that clock.
  void SetUp() override {
    ns::Clock::useVirtual(ns::Date::fromUnixTime(1700000000));
    logger_ = MemoryDatabaseLogger::create();
    LKLog::addLogger(logger_);
    LKLog::flushLog();
    settle();
  }
  void TearDown() override {
    LKLog::removeAllLoggers();
    LKLog::flushLog();
    settle();
    logger_.reset();
    ns::Clock::useReal();
  }
  static void log(const std::string& text, int times = 1) {
    for (int i = 0; i < times; ++i) LKLog::log(true, 7, LKLogFlagInfo, 0, "f", "g", 1, nullptr, "%@", text);
  }
  // Everything queued, fired or logged so far has run on the logger's queue.
  void settle() {
    // The logging queue comes first because it hands records to the logger's queue; in the other
    // order a record could still be on its way.
    LKLog::performOnLoggingQueueAndWait([] {});
    logger_->loggerQueue()->sync([] {});
  }
  void advance(double seconds) {
    ns::Clock::advance(seconds);
    settle();
  }
  std::shared_ptr<MemoryDatabaseLogger> logger_;
};

TEST_F(DatabaseLoggerTest, SavesAtTheThresholdAndOnTheTimer) {
  log("r", 499);
  settle();
  EXPECT_EQ(logger_->saves(), 0u);
  log("r");
  settle();
  EXPECT_EQ(logger_->saves(), 1u);
  EXPECT_EQ(logger_->saved(), 500u);

  log("one");
  settle();
  // 59 seconds are short of the default 60; the next 1.5 make 60.5 and the timer saves.
  advance(59);
  EXPECT_EQ(logger_->saves(), 1u);
  advance(1.5);
  EXPECT_TRUE(eventually([&] { return logger_->saves() == 2; }));
  EXPECT_EQ(logger_->saved(), 501u);
  // Nothing unsaved: the timer rests.
  advance(120);
  EXPECT_EQ(logger_->saves(), 2u);
}

TEST_F(DatabaseLoggerTest, RefusedRecordsDoNotCountAndThresholdChangesSave) {
  // Zero switches off both the count and the timer, so 600 seconds pass without a save.
  logger_->setSaveThreshold(0);
  logger_->setSaveInterval(0);
  log("refused", 10);
  log("kept", 3);
  settle();
  advance(600);
  EXPECT_EQ(logger_->saves(), 0u);
  logger_->setSaveThreshold(2);  // below the three waiting
  settle();
  EXPECT_EQ(logger_->saves(), 1u);
  EXPECT_EQ(logger_->saved(), 3u);
  log("kept");
  // One record is below the threshold of 2, so this save comes from the flush.
  LKLog::flushLog();
  EXPECT_EQ(logger_->saved(), 4u);
}

TEST_F(DatabaseLoggerTest, DeletesOnTheTimerAndWhenMaxAgeShrinks) {
  EXPECT_EQ(logger_->deletes(), 0u);
  advance(300.5);
  EXPECT_TRUE(eventually([&] { return logger_->deletes() == 1; }));
  logger_->setMaxAge(60 * 60 * 24 * 14);  // longer: nothing at once
  settle();
  EXPECT_EQ(logger_->deletes(), 1u);
  logger_->setMaxAge(60);  // shorter: at once
  settle();
  EXPECT_EQ(logger_->deletes(), 2u);
  logger_->setMaxAge(0);  // off: the timer goes
  settle();
  // Over three delete intervals of 300 seconds, yet no further deletion.
  advance(1000);
  EXPECT_EQ(logger_->deletes(), 2u);
}

// Intervals past what a timer can count are never, not at once.
TEST_F(DatabaseLoggerTest, IntervalsTooLongForTheTimerNeverFire) {
  // 1e12 seconds are 1e21 nanoseconds, more than a signed 64-bit count holds (about 9.2e18).
  for (double interval : {1e12, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(interval);
    size_t saves = logger_->saves(), deletes = logger_->deletes();
    logger_->setSaveInterval(interval);
    logger_->setDeleteInterval(interval);
    log("waits");
    settle();
    advance(86400.0 * 365);
    EXPECT_EQ(logger_->saves(), saves);
    EXPECT_EQ(logger_->deletes(), deletes);
    // A flush still saves the waiting record, which leaves nothing pending for the next interval.
    LKLog::flushLog();
    settle();
    EXPECT_EQ(logger_->saves(), saves + 1);
  }
}

// Told to delete on every save, each save by count, timer or flush is the
// one that deletes too; switched off again, saves are plain.
TEST_F(DatabaseLoggerTest, DeleteOnEverySaveSavesThroughTheDeletingSave) {
  logger_->setDeleteOnEverySave(true);
  EXPECT_TRUE(logger_->deleteOnEverySave());
  log("r", 500);
  settle();
  log("one");
  settle();
  advance(61);
  // Two deleting saves by now: 500 records by count, then one by the timer. The flush below makes
  // it three saves and 502 records.
  EXPECT_TRUE(eventually([&] { return logger_->savesWithDelete() == 2; }));
  log("two");
  LKLog::flushLog();
  settle();
  EXPECT_EQ(logger_->savesWithDelete(), 3u);
  EXPECT_EQ(logger_->saves(), 0u);
  EXPECT_EQ(logger_->saved(), 502u);

  logger_->setDeleteOnEverySave(false);
  log("three");
  LKLog::flushLog();
  settle();
  EXPECT_EQ(logger_->saves(), 1u);
  EXPECT_EQ(logger_->savesWithDelete(), 3u);
  EXPECT_EQ(logger_->saved(), 503u);
}

TEST_F(DatabaseLoggerTest, RemovalSavesWhatIsPending) {
  log("pending", 3);
  // Three records are far below the threshold of 500 and no time passes, so only the removal can
  // have saved them.
  LKLog::removeLogger(logger_);
  LKLog::flushLog();
  settle();
  EXPECT_EQ(logger_->saved(), 3u);
  EXPECT_EQ(logger_->saveThreshold(), 500u);
  EXPECT_DOUBLE_EQ(logger_->saveInterval(), 60);
  EXPECT_DOUBLE_EQ(logger_->deleteInterval(), 300);
  EXPECT_FALSE(logger_->deleteOnEverySave());
}

}  // namespace
