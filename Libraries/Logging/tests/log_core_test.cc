#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/tests/RecordingLogger.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Thread/ThreadName.h"

namespace {

std::string threadName() {
  char name[17] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  return name;
}

class LogCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LKLog::removeAllLoggers();
    LKLog::flushLog();
  }
  static void logInfo(const char* text, bool async = false, uint64_t flag = LKLogFlagInfo) {
    LKLog::log(async, LKLogLevelInfo, flag, 0, "/src/Notes/NTData.m", "-[NTData save]", 12, nullptr, "%s", text);
  }
};

TEST_F(LogCoreTest, LevelDecidesWhichLoggerGetsAFlag) {
  struct Case {
    uint64_t level;
    uint64_t flag;
    bool receives;
  } cases[] = {
      {7, LKLogFlagInfo, true},     {LKLogLevelAll, LKLogFlagInfo, true}, {3, LKLogFlagInfo, false},
      {0, LKLogFlagError, false},   {1, LKLogFlagError, true},            {31, LKLogFlagVerbose, true},
      {15, LKLogFlagVerbose, false}, {LKLogFlagDebug, LKLogFlagDebug, true},
      // A level is a mask, not a threshold: a higher flag alone lets no
      // lower one through.
      {LKLogFlagDebug, LKLogFlagInfo, false}, {LKLogFlagWarning, LKLogFlagError, false},
      {LKLogFlagVerbose | LKLogFlagError, LKLogFlagDebug, false},
  };
  std::vector<std::shared_ptr<RecordingLogger>> loggers;
  for (const auto& c : cases) {
    loggers.push_back(std::make_shared<RecordingLogger>());
    LKLog::addLogger(loggers.back(), c.level);
  }
  for (uint64_t flag : {LKLogFlagError, LKLogFlagWarning, LKLogFlagInfo, LKLogFlagDebug, LKLogFlagVerbose}) {
    logInfo(std::to_string(flag).c_str(), false, flag);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto lines = loggers[i]->lines();
    bool got = std::find(lines.begin(), lines.end(), std::to_string(cases[i].flag)) != lines.end();
    EXPECT_EQ(got, cases[i].receives) << "level " << cases[i].level << " flag " << cases[i].flag;
  }
}

TEST_F(LogCoreTest, NullFormatQueuesNothing) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  const char* none = nullptr;
  LKLog::log(false, 7, LKLogFlagError, 0, "f", "g", 1, nullptr, none);
  LKLog::log(true, 7, LKLogFlagError, 0, "f", "g", 1, nullptr, none);
  LKLog::flushLog();
  EXPECT_TRUE(logger->records().empty());
}

TEST_F(LogCoreTest, ReadyLineIsNotAFormatAndKeepsTheSourcePosition) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  ns::Value tag("t");
  LKLog::log(false, 7, LKLogFlagError, 0, "/src/Notes/NTData.m", "-[NTData save]", 12, &tag,
             std::string("** ERROR ** | 100%d done"));
  auto records = logger->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message(), "** ERROR ** | 100%d done");
  EXPECT_EQ(records[0].fileName(), "NTData");
  EXPECT_EQ(records[0].function(), std::optional<std::string>("-[NTData save]"));
  EXPECT_EQ(records[0].line(), 12u);
  EXPECT_EQ(records[0].flag(), LKLogFlagError);
  ASSERT_TRUE(records[0].tag());
  EXPECT_EQ(*records[0].tag(), tag);
}

// The coarse clock's milliseconds, as the thread's name copy reads them.
int64_t coarseMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Returns once the coarse clock has moved on from where it is: the event
// after which a rename made behind the logger's back is seen.
void letTheCoarseClockMove() {
  for (const int64_t start = coarseMilliseconds(); coarseMilliseconds() == start;) std::this_thread::yield();
}

// A record carries the name its thread has: on a labelled queue as without
// one, a thread renamed between two records gives its new name to the
// second. A rename of ours is seen at once; one made another way, by the
// thread itself or by another through /proc, once the coarse clock has
// moved on.
TEST_F(LogCoreTest, ARecordCarriesTheThreadsNameAsItIsNow) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  auto queue = dispatch::Queue::serial("test.logging.renamed");
  enum class Way { Ours, Prctl, Proc };
  auto logRenamed = [](const char* name, Way way) {
    switch (way) {
      case Way::Ours:
        dispatch::setCurrentThreadName(name);
        break;
      case Way::Prctl:
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
        letTheCoarseClockMove();
        break;
      case Way::Proc: {
        FILE* comm = std::fopen(("/proc/self/task/" + std::to_string(::gettid()) + "/comm").c_str(), "w");
        ASSERT_NE(comm, nullptr);
        std::fputs(name, comm);
        std::fclose(comm);
        letTheCoarseClockMove();
        break;
      }
    }
    LKLog::log(true, 7, LKLogFlagInfo, 0, "R.cc", "renamed", 1, nullptr, std::string(name));
  };
  const std::pair<const char*, Way> renames[] = {{"first-name", Way::Ours},  {"second-name", Way::Proc},
                                                 {"third-name", Way::Ours},  {"fourth-name", Way::Prctl},
                                                 {"fifth-name", Way::Ours}};
  std::vector<std::string> names;
  queue->sync([&] {
    const std::string original = threadName();
    for (const auto& [name, way] : renames) {
      logRenamed(name, way);
      names.push_back(name);
    }
    dispatch::setCurrentThreadName(original.c_str());
  });
  const size_t onQueue = names.size();
  std::thread([&] {
    for (const auto& [name, way] : {std::pair{"plain-one", Way::Ours}, std::pair{"plain-two", Way::Proc}})
      logRenamed(name, way);
  }).join();
  names.insert(names.end(), {"plain-one", "plain-two"});
  LKLog::flushLog();
  auto records = logger->records();
  ASSERT_EQ(records.size(), names.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].message(), names[i]);
    EXPECT_EQ(records[i].threadName(), names[i]) << (i < onQueue ? "on a labelled queue" : "on no queue");
    if (i < onQueue) EXPECT_EQ(records[i].queueLabel(), "test.logging.renamed");
  }
}

TEST_F(LogCoreTest, AThreadNameLongerThanTheKernelKeepsIsCutNotRefused) {
  std::string named, told;
  std::thread([&] {
    dispatch::setCurrentThreadName("quillbox-metadata");
    named = threadName();
    told = dispatch::currentThreadName();
  }).join();
  EXPECT_EQ(named, "quillbox-metada");
  EXPECT_EQ(told, "quillbox-metada");
}

#if defined(__x86_64__)
// The kernel's answers to "what is this thread's name", counted: a filter
// on one thread turns each such system call into a signal whose handler
// answers it as the kernel would.
std::atomic<int> kernelNameReads{0};

void answerNameRead(int, siginfo_t*, void* context) {
  auto* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  std::strcpy(reinterpret_cast<char*>(registers[REG_RSI]), "counted-name");
  registers[REG_RAX] = 0;
  kernelNameReads.fetch_add(1);
}

bool trapNameReadsOnThisThread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_GET_NAME, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Records are logged far more often than the coarse clock moves: the
// kernel is asked for the thread's name once, then at most once each time
// that clock has moved, never once a record.
TEST_F(LogCoreTest, ThreadNamesAreNotAskedOfTheKernelForEachRecord) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  struct sigaction answer {}, before{};
  answer.sa_sigaction = answerNameRead;
  answer.sa_flags = SA_SIGINFO;
  ASSERT_EQ(::sigaction(SIGSYS, &answer, &before), 0);
  constexpr int kRecords = 2000;
  int clockMoves = 0;
  bool trapped = false;
  kernelNameReads = 0;
  // A thread of its own: the filter stays with it, and ends with it.
  std::thread([&] {
    dispatch::setCurrentThreadName("counted-name");
    if (!(trapped = trapNameReadsOnThisThread())) return;
    int64_t last = coarseMilliseconds();
    for (int i = 0; i < kRecords; ++i) {
      LKLog::log(false, 7, LKLogFlagInfo, 0, "C.cc", "counted", 1, nullptr, std::string("record"));
      const int64_t now = coarseMilliseconds();
      clockMoves += now != last;
      last = now;
    }
  }).join();
  ::sigaction(SIGSYS, &before, nullptr);
  if (!trapped) GTEST_SKIP() << "no system call filters here";
  auto records = logger->records();
  ASSERT_EQ(records.size(), size_t(kRecords));
  for (const auto& record : records) ASSERT_EQ(record.threadName(), "counted-name");
  EXPECT_GE(kernelNameReads.load(), 1);
  EXPECT_LE(kernelNameReads.load(), 1 + clockMoves) << "of " << kRecords << " records";
}
#endif

// Asynchronous records are written into the storage of spent ones: each
// record still carries only what its own call gave, whatever came before it
// (a longer text, a tag, another thread and queue, another source).
TEST_F(LogCoreTest, AsynchronousRecordsCarryNothingOfEarlierOnes) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  auto queue = dispatch::Queue::serial("test.logging.labelled");
  const std::string longText(5000, 'x');
  ns::Value tag("tagged");
  constexpr int kRounds = 300;  // several batches, so that records come round again
  std::vector<std::string> labelledThreadNames;
  for (int i = 0; i < kRounds; ++i) {
    std::thread([&] {
      LKLog::log(true, 7, LKLogFlagError, 1, "/src/A/First.m", "-[First long]", 10, &tag, "%s %d", longText.c_str(), i);
    }).join();
    queue->sync([&] {
      LKLog::log(true, 7, LKLogFlagInfo, 2, "B.cc", "short", 20, nullptr, "%d", i);
      labelledThreadNames.push_back(threadName());
    });
    LKLog::log(true, 7, LKLogFlagWarning, 3, "/C.mm", "-[C ready]", 30, nullptr, std::string("ready"));
  }
  LKLog::flushLog();
  auto records = logger->records();
  ASSERT_EQ(records.size(), 3u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    const LKLogMessage& first = records[3 * i];
    const LKLogMessage& second = records[3 * i + 1];
    const LKLogMessage& third = records[3 * i + 2];
    EXPECT_EQ(first.message(), longText + " " + std::to_string(i));
    EXPECT_EQ(first.messageFormat(), "%s %d");
    ASSERT_TRUE(first.tag());
    EXPECT_EQ(*first.tag(), tag);
    EXPECT_EQ(first.fileName(), "First");
    EXPECT_TRUE(first.queueLabel().empty());
    EXPECT_FALSE(first.threadName().empty()) << "a thread without a queue is named";

    EXPECT_EQ(second.message(), std::to_string(i));
    EXPECT_EQ(second.messageFormat(), "%d");
    EXPECT_FALSE(second.tag()) << i;
    EXPECT_EQ(second.file(), "B.cc");
    EXPECT_EQ(second.fileName(), "B");
    EXPECT_EQ(second.function(), std::optional<std::string>("short"));
    EXPECT_EQ(second.line(), 20u);
    EXPECT_EQ(second.flag(), LKLogFlagInfo);
    EXPECT_EQ(second.context(), 2);
    EXPECT_EQ(second.queueLabel(), "test.logging.labelled");
    EXPECT_FALSE(second.threadName().empty()) << "a labelled queue's thread is named too";
    EXPECT_EQ(second.threadName(), labelledThreadNames[i]);
    EXPECT_NE(second.threadID(), first.threadID());

    EXPECT_EQ(third.message(), "ready");
    EXPECT_EQ(third.messageFormat(), "ready");
    EXPECT_EQ(third.fileName(), "C");
    EXPECT_EQ(third.flag(), LKLogFlagWarning);
    EXPECT_FALSE(third.tag());
    if (::testing::Test::HasFailure()) break;
  }
}

// A thread's own record is gone before the thread's other thread-local
// objects that were made before it: one of them that logs as it goes still
// gets its record through.
TEST_F(LogCoreTest, AThreadLoggingWhileItEndsKeepsItsRecords) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  struct LogsWhenGone {
    ~LogsWhenGone() {
      LKLog::log(true, 7, LKLogFlagInfo, 0, "f.cc", "g", 1, nullptr, "gone, with a line longer than a short string %d", 2);
    }
  };
  std::thread([] {
    thread_local LogsWhenGone goes;
    (void)goes;
    LKLog::log(true, 7, LKLogFlagInfo, 0, "f.cc", "g", 1, nullptr, "here, with a line longer than a short string %d", 1);
  }).join();
  LKLog::flushLog();
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"here, with a line longer than a short string 1",
                                                   "gone, with a line longer than a short string 2"}));
}

TEST_F(LogCoreTest, RegistrationByLevelAndRemovalOfFirstNode) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger, 7);
  LKLog::addLogger(logger, 7);
  EXPECT_EQ(LKLog::allLoggers().size(), 1u);
  LKLog::addLogger(logger, 1);
  auto infos = LKLog::allLoggersWithLevel();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].level, 7u);
  EXPECT_EQ(infos[1].level, 1u);
  logInfo("twice", false, LKLogFlagError);
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"twice", "twice"}));

  LKLog::removeLogger(logger);
  infos = LKLog::allLoggersWithLevel();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].level, 1u);
}

TEST_F(LogCoreTest, EachLoggerSeesRecordsInOrderFromSyncAndAsyncCalls) {
  auto a = std::make_shared<RecordingLogger>();
  auto b = std::make_shared<RecordingLogger>();
  LKLog::addLogger(a);
  LKLog::addLogger(b, LKLogLevelError);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back(std::to_string(i));
    logInfo(expected.back().c_str(), i % 3 != 0, LKLogFlagError);
  }
  LKLog::flushLog();
  EXPECT_EQ(a->lines(), expected);
  EXPECT_EQ(b->lines(), expected);
}

TEST_F(LogCoreTest, RegistryChangesKeepTheirPlaceAmongAsynchronousRecords) {
  auto early = std::make_shared<RecordingLogger>();
  LKLog::addLogger(early);
  for (int round = 0; round < 50; ++round) {
    auto logger = std::make_shared<RecordingLogger>();
    logInfo("before", true);
    LKLog::addLogger(logger);
    logInfo("while", true);
    LKLog::removeLogger(logger);
    logInfo("after", true);
    LKLog::flushLog();
    ASSERT_EQ(logger->lines(), std::vector<std::string>{"while"}) << round;
  }
  EXPECT_EQ(early->lines().size(), 150u);
}

TEST_F(LogCoreTest, SynchronousLogFromTheLoggingQueueRunsInline) {
  auto logger = std::make_shared<RecordingLogger>();
  LKLog::addLogger(logger);
  bool returned = false;
  LKLog::loggingQueue()->sync([&] {
    EXPECT_TRUE(LKLog::isOnLoggingQueue());
    logInfo("inline");
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_FALSE(LKLog::isOnLoggingQueue());
  EXPECT_EQ(logger->lines(), std::vector<std::string>{"inline"});
}

// A logger whose flush takes a while: flushLog must wait for all of them.
class SlowFlushLogger : public RecordingLogger {
 public:
  void flush() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RecordingLogger::flush();
  }
};

TEST_F(LogCoreTest, FlushWaitsForEveryLoggerAndTerminationFlushes) {
  auto a = std::make_shared<SlowFlushLogger>();
  auto b = std::make_shared<SlowFlushLogger>();
  LKLog::addLogger(a);
  LKLog::addLogger(b);
  LKLog::flushLog();
  EXPECT_EQ(a->flushes, 1);
  EXPECT_EQ(b->flushes, 1);
  ns::NotificationCenter::defaultCenter().post(LKLog::kApplicationWillTerminateNotification);
  EXPECT_EQ(a->flushes, 2);
  EXPECT_EQ(b->flushes, 2);
}

// Once the dispatch layer has stopped (the process is ending), a record
// logged and a flush still return: the loggers' queues take no more
// blocks, and a wait for one dropped unrun would never end. In a process of
// its own, which a wait that never ends fails by its alarm.
TEST_F(LogCoreTest, LoggingAndFlushingReturnOnceTheDispatchLayerHasStopped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(120);
        // Two loggers: a record for several is handed to their queues together.
        auto one = std::make_shared<RecordingLogger>();
        auto other = std::make_shared<RecordingLogger>();
        LKLog::addLogger(one);
        LKLog::addLogger(other);
        logInfo("before the end");
        LKLog::flushLog();
        if (one->lines() != std::vector<std::string>{"before the end"} || other->lines() != one->lines())
          std::_Exit(2);
        dispatch::shutdown();
        logInfo("after the end");
        LKLog::flushLog();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Counts the calls a formatter gets from the logger that uses it.
class CountingFormatter : public LKLogFormatter {
 public:
  std::optional<std::string> formatLogMessage(const LKLogMessage& m) override { return "[" + m.message() + "]"; }
  void didAddToLogger(LKLogger&) override { ++added; }
  void willRemoveFromLogger(LKLogger&) override { ++removed; }
  int added = 0;
  int removed = 0;
};

class FormattingLogger : public RecordingLogger {
 public:
  void logMessage(const LKLogMessage& message) override {
    RecordingLogger::logMessage(message.withReplacedMessage(logFormatter_ ? *logFormatter_->formatLogMessage(message)
                                                                          : message.message()));
  }
};

TEST_F(LogCoreTest, FormatterChangesFollowTheQueueOfRecords) {
  auto logger = std::make_shared<FormattingLogger>();
  auto formatter = std::make_shared<CountingFormatter>();
  LKLog::addLogger(logger);
  logInfo("before", true);
  logger->setLogFormatter(formatter);
  logger->setLogFormatter(formatter);
  logInfo("after", true);
  EXPECT_EQ(logger->logFormatter(), formatter);
  EXPECT_EQ(formatter->added, 1);
  logger->setLogFormatter(nullptr);
  EXPECT_EQ(logger->logFormatter(), nullptr);
  EXPECT_EQ(formatter->added, 1);
  EXPECT_EQ(formatter->removed, 1);
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"before", "[after]"}));
}

TEST_F(LogCoreTest, LoggerNameIsTheClassNameAndLabelsItsQueue) {
  auto logger = std::make_shared<RecordingLogger>();
  EXPECT_EQ(logger->loggerName(), "RecordingLogger");
  EXPECT_EQ(logger->loggerQueue()->label(), "RecordingLogger");
  EXPECT_FALSE(logger->isOnInternalLoggerQueue());
  bool inside = false;
  logger->loggerQueue()->sync([&] { inside = logger->isOnInternalLoggerQueue(); });
  EXPECT_TRUE(inside);
}

TEST_F(LogCoreTest, UnregisteredClassesHaveEveryLevel) {
  EXPECT_EQ(LKLog::levelForClassWithName("NoSuchClass"), LKLogLevelAll);
  LKLog::setLevelForClassWithName(3, "NoSuchClass");
  EXPECT_FALSE(LKLog::isRegisteredClass("NoSuchClass"));
  uint64_t level = 31;
  LKLog::registerClass({"NTTestClass", [&] { return level; }, [&](uint64_t l) { level = l; }});
  LKLog::setLevelForClassWithName(3, "NTTestClass");
  EXPECT_EQ(LKLog::levelForClassWithName("NTTestClass"), 3u);
  auto names = LKLog::registeredClassNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "NTTestClass"), names.end());
}

}  // namespace
