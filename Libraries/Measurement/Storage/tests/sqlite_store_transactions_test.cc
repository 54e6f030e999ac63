// Blocks inside exclusive transactions: what is kept, what is rolled back,
// and that a failed transaction never stands in the way of the next one.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "Libraries/Measurement/Storage/tests/StorageTestSupport.h"

namespace msr_testing {
namespace {

// Each test starts with a table "t" of one required integer column. Rows are written through the
// store but read back from the file with sqlite(), so the checks rest on what was committed.
class StoreTransactionsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    openTestStore("t", {{"n", "INTEGER NOT NULL"}});
  }

  bool insert(int n) {
    ns::Error error;
    return store_->upsertRecord(ns::Dictionary{{"n", n}}, "t", &error);
  }
  // The inner SELECT puts the rows in ascending order before they are joined. group_concat over no
  // rows is NULL, which ifnull turns into the empty string.
  std::string rows() { return sqlite(path_, "SELECT ifnull(group_concat(n), '') FROM (SELECT n FROM t ORDER BY n)"); }
};

TEST_F(StoreTransactionsTest, TheBlockDecides) {
  struct Case {
    const char* name;
    bool answer;
    bool succeeded;
    std::string error;
    const char* rows;
  } cases[] = {
      {"YES keeps", true, true, "", "1,2"},
      {"NO rolls back", false, false, measurementError(3, "Transaction failed"), "1,2"},
  };
  // The order of the cases matters: the second one tries to add 3 and 4 and still expects "1,2",
  // the rows the first one kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ns::Error error;
    bool succeeded = store_->performTransactionWithError(&error, [&] {
      // Both inserts must succeed in either case, so that the block's answer alone decides what
      // stays.
      EXPECT_TRUE(insert(c.answer ? 1 : 3));
      EXPECT_TRUE(insert(c.answer ? 2 : 4));
      return c.answer;
    });
    EXPECT_EQ(succeeded, c.succeeded);
    if (!c.error.empty()) {
      EXPECT_EQ(describe(error), c.error);
    }
    EXPECT_EQ(rows(), c.rows);
    // SQLite reports 0 here between BEGIN and the end of a transaction, and nonzero outside one.
    EXPECT_NE(sqlite3_get_autocommit(store_->sqliteHandle()), 0) << "no transaction is left open";
  }
}

// Whether the thread sleeps in the kernel (SQLite's wait for a lock).
bool sleeping(pid_t thread) {
  // Zero-filled and read to one byte less than its size, so strtol finds a terminated string.
  char text[64] = {};
  int fd = ::open(("/proc/self/task/" + std::to_string(thread) + "/syscall").c_str(), O_RDONLY);
  if (fd < 0) return false;
  ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  // The file begins with the number of the system call the thread is blocked in; for a running
  // thread it holds the word "running", which the digit check turns away.
  if (length <= 0 || text[0] < '0' || text[0] > '9') return false;
  long number = std::strtol(text, nullptr, 10);
  return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

TEST_F(StoreTransactionsTest, AReaderHoldingTheFileDelaysATransactionInsteadOfFailingIt) {
  ASSERT_TRUE(insert(1));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no lock; the SELECT takes the shared lock, which the open transaction then
  // holds until COMMIT.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);

  // Zero means that the writer has not yet published its thread ID. The two values polled while it
  // runs are atomic; succeeded and failure are plain because they are read only after join.
  std::atomic<pid_t> writerThread{0};
  std::atomic<bool> finished{false};
  bool succeeded = false;
  std::string failure;
  std::thread writer([&] {
    writerThread = static_cast<pid_t>(::syscall(SYS_gettid));
    ns::Error error;
    succeeded = store_->performTransactionWithError(&error, [&] { return insert(2); });
    if (!succeeded) failure = describe(error);
    finished = true;
  });
  // Released only once the writer waits for it (or has given up at once).
  while (!finished && !(writerThread != 0 && sleeping(writerThread))) ::usleep(200);
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  writer.join();
  EXPECT_TRUE(succeeded) << failure;
  EXPECT_EQ(rows(), "1,2");
}

TEST_F(StoreTransactionsTest, AnExceptionRollsBackAndIsThrownOn) {
  ns::Error error;
  try {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    store_->performTransactionWithError(&error, [&]() -> bool {
      EXPECT_TRUE(insert(1));
      throw std::runtime_error("out of the block");
    });
    ADD_FAILURE() << "the exception did not come through";
  } catch (const std::runtime_error& exception) {
    EXPECT_STREQ(exception.what(), "out of the block");
  }
  EXPECT_EQ(rows(), "");
  // A transaction still open after the exception would make this one fail to begin.
  EXPECT_TRUE(store_->performTransactionWithError(&error, [&] { return insert(2); }));
  EXPECT_EQ(rows(), "2");
  EXPECT_FALSE(monitor_.contains(34009));
}

TEST_F(StoreTransactionsTest, TransactionsDoNotNest) {
  ns::Error outerError;
  ns::Error innerError;
  bool innerSucceeded = true;
  EXPECT_TRUE(store_->performTransactionWithError(&outerError, [&] {
    insert(1);
    // SQLite refuses a BEGIN inside a transaction. The outer block returns true regardless, so its
    // row 1 must survive the inner failure.
    innerSucceeded = store_->performTransactionWithError(&innerError, [&] { return insert(2); });
    return true;
  }));
  EXPECT_FALSE(innerSucceeded);
  EXPECT_EQ(describe(innerError), measurementError(3, "Failed to begin transaction"));
  EXPECT_EQ(rows(), "1") << "the inner block never ran";
}

TEST_F(StoreTransactionsTest, AFailedEndRollsBackAndTheNextTransactionWorks) {
  ns::Error error;
  // Enforcement is set per connection and cannot be changed inside a transaction, so it is
  // switched on through the store before any block runs.
  ASSERT_TRUE(store_->executeSQL("PRAGMA foreign_keys = ON", &error)) << error.description();
  ASSERT_TRUE(store_->executeSQL("CREATE TABLE parent(id INTEGER PRIMARY KEY)", &error));
  ASSERT_TRUE(store_->executeSQL(
      "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)", &error));

  // The orphan passes each statement; the commit refuses it.
  EXPECT_FALSE(store_->performTransactionWithError(&error, [&] {
    return insert(1) && store_->upsertRecord(ns::Dictionary{{"parent_id", 99}}, "child", nullptr);
  }));
  EXPECT_EQ(describe(error), measurementError(3, "Failed to end transaction"));
  // SQLite keeps the transaction open when a deferred foreign key makes COMMIT fail, so it takes
  // an explicit rollback to get back to autocommit.
  EXPECT_NE(sqlite3_get_autocommit(store_->sqliteHandle()), 0) << "the failed transaction was rolled back";
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM child"), "0");

  error = {};
  EXPECT_TRUE(store_->performTransactionWithError(&error, [&] {
    // Foreign keys are still enforced on this connection; the commit passes because parent 7
    // exists by then.
    return insert(2) && store_->upsertRecord(ns::Dictionary{{"id", 7}}, "parent", nullptr) &&
           store_->upsertRecord(ns::Dictionary{{"parent_id", 7}}, "child", nullptr);
  })) << error.description();
  EXPECT_EQ(rows(), "2") << "the refused block's row did not come back with this commit";
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(parent_id) FROM child"), "7");
  EXPECT_FALSE(monitor_.contains(34011));
}

}  // namespace
}  // namespace msr_testing
