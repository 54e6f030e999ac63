#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "Libraries/Logging/LKBufferedProxy.h"
#include "Libraries/Logging/LKFileLogger.h"
#include "Libraries/Logging/LKLog.h"
#include "Libraries/Logging/tests/LogFileTesting.h"
#include "Platform/Foundation/Clock.h"

namespace {

// Records "record 0", "record 1", ... until their lines reach `bytes`;
// `all` gets the lines as written.
std::vector<LKLogMessage> numberedRecords(size_t bytes, std::string* all) {
  std::vector<LKLogMessage> records;
  for (size_t i = 0; all->size() < bytes; ++i) {
    std::string text = "record " + std::to_string(i);
    *all += text + "\n";
    records.push_back(LKLogMessage::withMessage(text, 7, LKLogFlagInfo, 0, "/src/NTData.m", "save", 1, nullptr, 0,
                                                std::nullopt));
  }
  return records;
}

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ns::Clock::useVirtual(ns::Date::fromUnixTime(1700000000));
    manager_ = std::make_shared<RecordingFileManager>(device_.path("Logs"));
  }
  void TearDown() override {
    LKLog::removeAllLoggers();
    LKLog::flushLog();
    logger_.reset();
    ns::Clock::useReal();
  }
  std::shared_ptr<LKFileLogger> makeLogger() {
    logger_ = LKFileLogger::create(manager_);
    return logger_;
  }
  // Removal rolls on the logger's queue later: wait until it has.
  static void removeAllAndDrain(const std::shared_ptr<LKFileLogger>& logger) {
    LKLog::removeAllLoggers();
    LKLog::flushLog();
    logger->loggerQueue()->sync([] {});
  }
  static void log(const std::string& text) {
    LKLog::log(false, 7, LKLogFlagInfo, 0, "/src/NTData.m", "save", 1, nullptr, "%@", text);
  }
  // The lines of the files, oldest file first, without their time.
  std::vector<std::string> files() { return manager_->sortedLogFilePaths(); }
  static std::string body(const std::string& path) {
    std::string text = readFile(path), out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out += line.substr(std::min<size_t>(25, line.size())) + "\n";
    return out;
  }

  ns::testing::TemporaryDevice device_;
  std::shared_ptr<RecordingFileManager> manager_;
  std::shared_ptr<LKFileLogger> logger_;
};

TEST_F(FileLoggerTest, WritesDefaultLinesEachEndingWithOneNewline) {
  LKLog::addLogger(makeLogger());
  log("first");
  log("second\n");
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(readFile(files()[0]), "2023/11/14 22:13:20:000  first\n2023/11/14 22:13:20:000  second\n");
  EXPECT_EQ(logger_->currentLogFileInfo()->filePath(), files()[0]);
}

// Notes each hook it is called through, with the bytes of the logs folder
// at that moment. `plain` overrides the hooks without an argument too.
class HookedLogger : public LKFileLogger {
 public:
  HookedLogger(std::shared_ptr<LKLogFileManager> manager, std::string folder, bool plain)
      : LKFileLogger(std::move(manager), nullptr), folder_(std::move(folder)), plain_(plain) {}
  std::vector<std::string> calls;

 protected:
  void willLogMessage() override { plain_ ? note("will") : LKFileLogger::willLogMessage(); }
  void didLogMessage() override { plain_ ? note("did") : LKFileLogger::didLogMessage(); }
  void willLogMessage(LKLogFileInfo&) override { note("will(file)"); }
  void didLogMessage(LKLogFileInfo&) override { note("did(file)"); }

 private:
  void note(const std::string& hook) {
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) bytes += entry.file_size();
    calls.push_back(hook + " " + std::to_string(bytes));
  }
  std::string folder_;
  bool plain_;
};

// The hooks come around each write: the forms without an argument instead
// of the others when a subclass has them.
TEST_F(FileLoggerTest, SubclassHooksRunBeforeAndAfterEachWrite) {
  struct Case {
    bool plain;
    std::vector<std::string> calls;
  } cases[] = {
      {true, {"will 0", "did 6", "will 6", "did 10"}},
      {false, {"will(file) 0", "did(file) 6", "will(file) 6", "did(file) 10"}},
  };
  for (const auto& c : cases) {
    std::string folder = device_.path(c.plain ? "PlainLogs" : "Logs");
    auto manager = std::make_shared<RecordingFileManager>(folder);
    auto logger = std::make_shared<HookedLogger>(manager, folder, c.plain);
    logger->logData("first\n");
    logger->logData("two\n");
    EXPECT_EQ(logger->calls, c.calls) << c.plain;
    ASSERT_EQ(manager->sortedLogFilePaths().size(), 1u);
    EXPECT_EQ(readFile(manager->sortedLogFilePaths()[0]), "first\ntwo\n");
  }
}

class DroppingFormatter : public LKLogFormatter {
 public:
  std::optional<std::string> formatLogMessage(const LKLogMessage& m) override {
    if (m.message() == "drop") return std::nullopt;
    return "<" + m.message() + ">";
  }
};

// A full disk cuts a record short; once there is room again the next
// record starts on a line of its own. The disk fills up for real: a file
// size limit on this process makes the write stop part way, as a full disk
// does.
TEST_F(FileLoggerTest, RecordAfterAWriteThatFailedStartsOnItsOwnLine) {
  LKLog::addLogger(makeLogger());
  log("first");
  ASSERT_EQ(files().size(), 1u);
  const std::string path = files()[0];
  const size_t room = readFile(path).size() + 20;

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  struct rlimit full = saved;
  full.rlim_cur = room;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  log("a record far too long for the room that is left on this disk");
  logger_->flush();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(readFile(path).size(), room) << "the record was cut at the limit";
  log("after");
  logger_->flush();
  std::vector<std::string> lines;
  std::istringstream text(readFile(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << readFile(path);
  EXPECT_EQ(lines[2], "2023/11/14 22:13:20:000  after");
  log("next");  // no blank line once the writes succeed again
  EXPECT_EQ(readFile(path).substr(readFile(path).size() - 61),
            "2023/11/14 22:13:20:000  after\n2023/11/14 22:13:20:000  next\n");
}

TEST_F(FileLoggerTest, CustomFormatterLinesAndDroppedRecords) {
  auto logger = makeLogger();
  logger->setLogFormatter(std::make_shared<DroppingFormatter>());
  LKLog::addLogger(logger);
  log("drop");
  EXPECT_TRUE(files().empty()) << "a dropped record creates no file";
  log("kept");
  logger->setAutomaticallyAppendNewlineForCustomFormatters(false);
  log("joined");
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(readFile(files()[0]), "<kept>\n<joined>");
}

// A file rolls after the write that brings it to the maximum size, whether
// that write lands on the maximum exactly or goes past it; the next record
// starts a new file.
TEST_F(FileLoggerTest, RollsBySizeAfterTheWriteThatReachedIt) {
  const uint64_t line = std::string("2023/11/14 22:13:20:000  a\n").size();
  struct Case {
    uint64_t maximum;
    std::vector<std::string> bodies;  // in the order the files were written
    bool lastRolled;
  } cases[] = {
      {2 * line, {"a\nb\n", "c\nd\n"}, true},      // reached exactly, twice
      {2 * line + 1, {"a\nb\nc\n", "d\n"}, false},  // passed by the third line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("maximum " + std::to_string(c.maximum));
    manager_ = std::make_shared<RecordingFileManager>(device_.path("Logs " + std::to_string(c.maximum)));
    auto logger = makeLogger();
    logger->setMaximumFileSize(c.maximum);
    LKLog::addLogger(logger);
    log("a");
    log("b");
    log("c");
    log("d");
    // The files share their creation time on the stopped clock: each is
    // found by its first line.
    auto paths = files();
    ASSERT_EQ(paths.size(), c.bodies.size());
    std::vector<std::string> bodies;
    for (const auto& path : paths) bodies.push_back(body(path));
    for (size_t i = 0; i < c.bodies.size(); ++i) {
      auto it = std::find(bodies.begin(), bodies.end(), c.bodies[i]);
      ASSERT_NE(it, bodies.end()) << "no file holds " << c.bodies[i];
      const std::string& path = paths[static_cast<size_t>(it - bodies.begin())];
      const bool rolled = i + 1 < c.bodies.size() || c.lastRolled;
      EXPECT_EQ(LKLogFileInfo(path).isArchived(), rolled) << c.bodies[i];
      if (i == 0) {
        EXPECT_TRUE(eventually([&] { return !manager_->archived().empty(); }));
        EXPECT_EQ(manager_->archived()[0], std::make_pair(path, true));
      }
    }
    removeAllAndDrain(logger);
  }
}

// Records that come together are written together, but still roll by size
// after the record that reached it, each line in the file it belongs to;
// and a long asynchronous stream arrives whole and in order.
TEST_F(FileLoggerTest, BatchesRollAtTheRecordThatReachedTheSize) {
  auto logger = makeLogger();
  logger->setMaximumFileSize(60);
  LKLog::addLogger(logger);
  LKLog::flushLog();
  std::vector<LKLogMessage> records;
  for (const char* text : {"a", "b", "c", "d", "e", "f", "g"}) {
    records.push_back(LKLogMessage::withMessage(text, 7, LKLogFlagInfo, 0, "/src/NTData.m", "save", 1, nullptr, 0,
                                                std::nullopt));
  }
  std::vector<const LKLogMessage*> batch;
  for (const auto& record : records) batch.push_back(&record);
  logger->loggerQueue()->sync([&] { logger->logMessages(batch); });
  // The files share their creation time on the stopped clock: compared
  // without their order.
  std::vector<std::string> bodies;
  for (const auto& path : files()) bodies.push_back(body(path));
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"a\nb\nc\n", "d\ne\nf\n", "g\n"}));
  EXPECT_EQ(body(logger->currentLogFileInfo()->filePath()), "g\n");

  removeAllAndDrain(logger);
  auto streamed = LKFileLogger::create(manager_);
  streamed->setMaximumFileSize(0);
  LKLog::addLogger(streamed);
  constexpr int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) {
    LKLog::log(true, 7, LKLogFlagInfo, 0, "/src/NTData.m", "save", 1, nullptr, "record %d", i);
  }
  LKLog::flushLog();
  std::istringstream text(readFile(streamed->currentLogFileInfo()->filePath()));
  int expected = 0;
  for (std::string line; std::getline(text, line); ++expected) {
    ASSERT_EQ(line.substr(25), "record " + std::to_string(expected));
  }
  EXPECT_EQ(expected, kRecords);
  removeAllAndDrain(streamed);
}

TEST_F(FileLoggerTest, RollsByAgeOnTheVirtualClock) {
  auto logger = makeLogger();
  logger->setRollingFrequency(60);
  LKLog::addLogger(logger);
  log("young");
  ns::Clock::advance(30);
  log("still");
  EXPECT_EQ(files().size(), 1u);
  ns::Clock::advance(31);
  EXPECT_TRUE(eventually([&] { return manager_->archived().size() == 1; }));
  log("next day");
  auto paths = files();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(body(paths[1]), "young\nstill\n");
  EXPECT_EQ(body(paths[0]), "next day\n");
}

TEST_F(FileLoggerTest, KeepsTheConfiguredNumberOfFilesAndQuota) {
  manager_->setMaximumNumberOfLogFiles(2);
  auto logger = makeLogger();
  LKLog::addLogger(logger);
  for (int i = 0; i < 5; ++i) {
    log("line " + std::to_string(i));
    ns::Clock::advance(1);  // a new name for each file
    logger->rollLogFile();
  }
  log("current");
  EXPECT_TRUE(eventually([&] { return files().size() == 2; }));
  auto paths = files();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(body(paths[0]), "current\n");
  EXPECT_EQ(body(paths[1]), "line 4\n");

  manager_->setMaximumNumberOfLogFiles(0);
  manager_->setLogFilesDiskQuota(10);  // less than one file: only the current one stays
  EXPECT_TRUE(eventually([&] { return files().size() == 1; }));
  EXPECT_EQ(body(files()[0]), "current\n");
}

TEST_F(FileLoggerTest, StartsANewFileWhenItsFileIsDeletedOrMoved) {
  for (bool move : {false, true}) {
    std::filesystem::remove_all(device_.path("Logs"));
    manager_ = std::make_shared<RecordingFileManager>(device_.path("Logs"));
    auto logger = makeLogger();
    LKLog::addLogger(logger);
    log("before");
    std::string first = files().at(0);
    if (move) {
      std::filesystem::rename(first, device_.path("moved.log"));
    } else {
      std::filesystem::remove(first);
    }
    EXPECT_TRUE(eventually([&] { return manager_->archived().size() == 1; })) << move;
    ns::Clock::advance(1);
    log("after");
    auto paths = files();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(paths[0], first);
    EXPECT_EQ(body(paths[0]), "after\n");
    LKLog::removeAllLoggers();
    LKLog::flushLog();
  }
}

// The file chosen (asking for it makes it) removed before anything was
// written to it: the next record makes a new file, and those after it
// follow there.
TEST_F(FileLoggerTest, AFileRemovedBeforeItsFirstWriteIsReplacedByTheNextRecord) {
  auto logger = makeLogger();
  LKLog::addLogger(logger);
  auto chosen = logger->currentLogFileInfo();
  ASSERT_NE(chosen, nullptr);
  ASSERT_TRUE(std::filesystem::remove(chosen->filePath()));
  ns::Clock::advance(1);
  log("after");
  log("later");
  auto paths = files();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_NE(paths[0], chosen->filePath());
  EXPECT_EQ(body(paths[0]), "after\nlater\n");
}

TEST_F(FileLoggerTest, RestartReusesTheNewestFileUnlessToldNotTo) {
  {
    auto logger = makeLogger();
    LKLog::addLogger(logger);
    log("first run");
    removeAllAndDrain(logger);  // removal rolls and archives
  }
  // A file left unarchived by a run that ended without removing its logger.
  std::string left = manager_->sortedLogFilePaths().at(0);
  LKLogFileInfo(left).setIsArchived(false);
  logger_.reset();

  auto logger = makeLogger();
  LKLog::addLogger(logger);
  log("second run");
  EXPECT_EQ(files().size(), 1u);
  EXPECT_EQ(body(left), "first run\nsecond run\n");
  removeAllAndDrain(logger);
  logger_.reset();

  LKLogFileInfo(left).setIsArchived(false);
  ns::Clock::advance(1);
  auto fresh = makeLogger();
  fresh->setDoNotReuseLogFiles(true);
  LKLog::addLogger(fresh);
  log("third run");
  auto paths = files();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(body(paths[0]), "third run\n");
  EXPECT_TRUE(LKLogFileInfo(left).isArchived());
  EXPECT_TRUE(eventually([&] {
    for (auto& [path, rolled] : manager_->archived()) {
      if (path == left && !rolled) return true;
    }
    return false;
  }));
}

// A manager that listens to one case of archiving alone hears of it through
// the form of that case: a rolled file, and one set aside unused.
class OneCaseManager : public LKLogFileManagerDefault {
 public:
  using LKLogFileManagerDefault::LKLogFileManagerDefault;
  using LKLogFileManagerDefault::didArchiveLogFile;
  void didArchiveLogFile(const std::string& path) override { told.push_back("set aside " + path); }
  void didRollAndArchiveLogFile(const std::string& path) override { told.push_back("rolled " + path); }
  std::vector<std::string> told;  // on the completion queue
};

TEST_F(FileLoggerTest, ArchiveNewsReachesTheFormOfItsCase) {
  auto manager = std::make_shared<OneCaseManager>(device_.path("Logs"));
  auto completion = dispatch::Queue::serial("file logger test completion");
  auto settle = [&](const std::shared_ptr<LKFileLogger>& logger) {
    LKLog::flushLog();
    logger->loggerQueue()->sync([] {});
    completion->sync([] {});
  };
  auto first = LKFileLogger::create(manager, completion);
  LKLog::addLogger(first);
  log("first");
  const std::string rolled = first->currentLogFileInfo()->filePath();
  first->rollLogFile();
  settle(first);
  LKLog::removeLogger(first);
  settle(first);

  // A file left unarchived, which a logger told not to reuse sets aside.
  LKLogFileInfo(rolled).setIsArchived(false);
  auto second = LKFileLogger::create(manager, completion);
  second->setDoNotReuseLogFiles(true);
  LKLog::addLogger(second);
  log("second");
  settle(second);
  std::vector<std::string> told;
  completion->sync([&] { told = manager->told; });
  EXPECT_EQ(told, (std::vector<std::string>{"rolled " + rolled, "set aside " + rolled}));
  LKLog::removeLogger(second);
  settle(second);
}

// A batch through the buffer: whole buffers are in the file, in order, when
// the batch returns; what is left waits in the buffer for the next flush.
TEST_F(FileLoggerTest, BufferedProxyWritesABatchsFullBuffersBeforeItReturns) {
  auto logger = makeLogger();
  // The largest buffer is the root file system's transfer size, as large
  // as a whole log file where it is not known (a root that is no mount
  // point of its own, as in a container): no size limit here, so the batch
  // stays in one file whatever the machine (rolling has its own cases).
  logger->setMaximumFileSize(0);
  ASSERT_EQ(logger->maximumFileSize(), 0u);
  auto proxy = logger->wrapWithBuffer();
  proxy->setMaxBufferSizeBytes(UINT64_MAX);
  const uint64_t block = proxy->maxBufferSizeBytes();
  std::string all;
  std::vector<LKLogMessage> records = numberedRecords(5 * block + block / 2, &all);
  std::vector<const LKLogMessage*> batch;
  for (const auto& record : records) batch.push_back(&record);
  logger->loggerQueue()->sync([&] { proxy->logMessages(batch); });
  ASSERT_EQ(files().size(), 1u);
  std::string written = body(files()[0]);
  EXPECT_GE(written.size(), 5 * block);
  EXPECT_LT(written.size(), all.size());
  EXPECT_EQ(written, all.substr(0, written.size()));
  EXPECT_EQ(written.back(), '\n');
  proxy->flush();
  EXPECT_EQ(body(files()[0]), all);
}

// A batch larger than several files, in one millisecond of the clock: it
// rolls from file to file, and the old files deleted meanwhile (five are
// kept) are the oldest ones, never the file being written. What is kept is
// the batch's end, whole and in order.
TEST_F(FileLoggerTest, ABatchThatOutgrowsItsFileRollsWithoutLosingALine) {
  auto logger = makeLogger();
  constexpr uint64_t kFileSize = 16 * 1024;
  logger->setMaximumFileSize(kFileSize);
  ASSERT_EQ(logger->maximumFileSize(), kFileSize);
  std::string all;
  // Lines of about 35 bytes with their time: about 30 files.
  std::vector<LKLogMessage> records = numberedRecords(9 * kFileSize, &all);
  std::vector<const LKLogMessage*> batch;
  for (const auto& record : records) batch.push_back(&record);
  logger->loggerQueue()->sync([&] { logger->logMessages(batch); });
  logger->flush();
  manager_->deleteOldLogFiles();  // what the manager also does after each new file

  auto paths = files();
  ASSERT_EQ(paths.size(), 5u);
  std::string kept;
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) kept += body(*path);
  ASSERT_LT(kept.size(), all.size()) << "the batch filled more files than are kept";
  EXPECT_EQ(kept, all.substr(all.size() - kept.size())) << "the newest files hold the end of the batch, in order";
  EXPECT_EQ(all.substr(all.size() - kept.size() - 1, 1), "\n") << "the oldest file kept starts with a whole line";
}

// Deletes every log file as it formats the record "delete".
class DeletingFormatter : public LKLogFormatter {
 public:
  explicit DeletingFormatter(std::string directory) : directory_(std::move(directory)) {}
  std::optional<std::string> formatLogMessage(const LKLogMessage& m) override {
    if (m.message() == "delete") {
      for (const auto& entry : std::filesystem::directory_iterator(directory_)) std::filesystem::remove(entry.path());
    }
    return m.message();
  }

 private:
  std::string directory_;
};

// The file deleted from outside while a batch is under way: the lines it
// gathered go to a new file, not into the deleted one.
TEST_F(FileLoggerTest, LinesOfABatchWhoseFileWasDeletedGoToANewFile) {
  auto logger = makeLogger();
  logger->setLogFormatter(std::make_shared<DeletingFormatter>(manager_->logsDirectory()));
  ASSERT_NE(logger->logFormatter(), nullptr);
  std::vector<LKLogMessage> records;
  for (const char* text : {"one", "two", "delete", "three"}) {
    records.push_back(LKLogMessage::withMessage(text, 7, LKLogFlagInfo, 0, "/src/NTData.m", "save", 1, nullptr, 0,
                                                std::nullopt));
  }
  std::vector<const LKLogMessage*> batch;
  for (const auto& record : records) batch.push_back(&record);
  logger->loggerQueue()->sync([&] { logger->logMessages(batch); });
  logger->flush();
  auto paths = files();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(readFile(paths[0]), "one\ntwo\ndelete\nthree\n");
}

TEST_F(FileLoggerTest, BufferedProxyWritesByTheBlockOnFlushAndOnRelease) {
  auto logger = makeLogger();
  auto proxy = logger->wrapWithBuffer();
  EXPECT_EQ(proxy->maxBufferSizeBytes(), LKBufferedProxy::defaultBufferSize());
  EXPECT_EQ(proxy->loggerQueue(), logger->loggerQueue());
  EXPECT_EQ(proxy->loggerName(), "logkit.fileLogger");
  // Wrapping is done once: the proxy wraps to itself, and both unwrap to
  // the file logger.
  EXPECT_EQ(proxy->wrapWithBuffer(), proxy);
  EXPECT_EQ(proxy->unwrapFromBuffer(), logger);
  EXPECT_EQ(logger->unwrapFromBuffer(), logger);
  proxy->setMaxBufferSizeBytes(UINT64_MAX);
  EXPECT_EQ(proxy->maxBufferSizeBytes(), LKBufferedProxy::maximumBufferSize());
  proxy->setMaxBufferSizeBytes(100);

  LKLog::addLogger(proxy);
  log("one");    // 28 bytes
  log("two");
  log("three");  // 86
  EXPECT_TRUE(files().empty() || readFile(files()[0]).empty());
  log("four");  // 114: written in one piece
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(body(files()[0]), "one\ntwo\nthree\nfour\n");
  log("five");
  EXPECT_EQ(body(files()[0]), "one\ntwo\nthree\nfour\n");
  LKLog::flushLog();
  EXPECT_EQ(body(files()[0]), "one\ntwo\nthree\nfour\nfive\n");
  log("six");
  LKLog::removeAllLoggers();
  LKLog::flushLog();
  proxy.reset();
  EXPECT_TRUE(eventually([&] { return body(files()[0]) == "one\ntwo\nthree\nfour\nfive\nsix\n"; }));
}

}  // namespace
