// "sdk.log": the allocation-free formatter, its gate on the context and
// the level threshold, and its one-time open under contention.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"

namespace dvcr_testing {
namespace {

class InternalLogTest : public CrashContextTest {};

TEST_F(InternalLogTest, NothingIsWrittenBeforeTheContextExists) {
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, "early %d\n", 1);
  buildContext();
  EXPECT_FALSE(::access(reportFile("sdk.log").c_str(), F_OK) == 0);
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, "late %d\n", 2);
  EXPECT_EQ(sdkLog(), "late 2\n");
}

TEST_F(InternalLogTest, FormatsTheFiveConversionsAndWritesOthersLiterally) {
  buildContext();
  DVCRInternalLogWrite(1, "%p %s %u %x %d|%s|%q %d|100%|%", reinterpret_cast<void*>(0xbeef), "text", 4294967295u,
                       255u, -2147483647 - 1, static_cast<const char*>(nullptr), 7);
  EXPECT_EQ(sdkLog(), "0xbeef text 4294967295 ff -2147483648|(null)|%q 7|100%|%");
}

TEST_F(InternalLogTest, LengthModifiersWidthsAndCharactersTakeTheirArgumentsAsPrintfDoes) {
  buildContext();
  // Each conversion is followed by a "%d": a conversion that took the wrong
  // argument, or none, would shift it.
#define DVCR_TEST_FORMAT "%lld %d|%llu %d|%llx %d|%lx %d|%02x %d|%c %d|%zu %d|%hhu %d|%5d|%x%%|%08lld|%ld|%i"
#define DVCR_TEST_ARGUMENTS                                                                                   \
  -9000000000LL, 1, 18446744073709551615ULL, 2, 0xfedcba9876543210ULL, 3, 0xabcdefUL, 4, 5u, 6, 'P', 7,     \
      size_t{1} << 40, 8, 0x1ff, 9, -42, 0xbeefu, -77LL, -1L, -2147483647 - 1
  DVCRInternalLogWrite(1, DVCR_TEST_FORMAT, DVCR_TEST_ARGUMENTS);
  char expected[256];
  snprintf(expected, sizeof expected, DVCR_TEST_FORMAT, DVCR_TEST_ARGUMENTS);
#undef DVCR_TEST_FORMAT
#undef DVCR_TEST_ARGUMENTS
  EXPECT_EQ(sdkLog(), expected);
}

// Every message format of the library, formatted by the log and by printf
// with the same arguments (one readable string's address for each: every
// conversion the library uses reads a 64-bit argument slot).
TEST_F(InternalLogTest, EveryMessageOfTheLibraryFormatsAsPrintfDoes) {
  const std::string folder = std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/CrashReporter";
  // The library's own sources, in every subfolder but the tests'.
  const std::string sources = run("find '" + folder + "' \\( -name tests -o -name testing \\) -prune -o " +
                                  "\\( -name '*.cc' -o -name '*.h' \\) -print | sort | xargs cat");
  // A macro call and the string literals that follow it, joined.
  std::regex call(R"re(DVCRSDKLog(?:Debug|Info|Warn|Error)\(((?:\s*"(?:[^"\\]|\\.)*")+))re");
  std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> formats;
  for (auto it = std::sregex_iterator(sources.begin(), sources.end(), call); it != std::sregex_iterator(); ++it) {
    std::string joined, literals = (*it)[1].str();
    for (auto part = std::sregex_iterator(literals.begin(), literals.end(), literal); part != std::sregex_iterator();
         ++part) {
      joined += (*part)[1].str();
    }
    // The escapes the library's messages use.
    for (size_t at; (at = joined.find("\\n")) != std::string::npos;) joined.replace(at, 2, "\n");
    formats.push_back(joined);
  }
  ASSERT_GT(formats.size(), 200u) << "the messages were found";

  buildContext();
  static const char kText[] = "text";
  const char* t = kText;
  std::string expected;
  for (const std::string& format : formats) {
    SCOPED_TRACE(format);
    std::smatch conversion;
    std::string rest = format;
    while (std::regex_search(rest, conversion, std::regex("%0?[0-9]*(hh|h|ll|l|z|j|t)?([^0-9hlzjt])"))) {
      EXPECT_NE(std::string("diuxcps%").find(conversion[2].str()), std::string::npos)
          << "a conversion the log does not know";
      rest = conversion.suffix();
    }
    DVCRInternalLogWrite(4, format.c_str(), t, t, t, t, t, t, t, t);
    char buffer[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int length = snprintf(buffer, sizeof buffer, format.c_str(), t, t, t, t, t, t, t, t);
#pragma GCC diagnostic pop
    ASSERT_GE(length, 0);
    expected.append(buffer, static_cast<size_t>(length));
  }
  EXPECT_EQ(sdkLog(), expected);
}

TEST_F(InternalLogTest, ACrashWritesABoundedNumberOfLines) {
  buildContext();
  writable_->crashOccurred = true;
  for (int i = 0; i < 5000; ++i) DVCRSDKLogDebug("instruction %d\n", i);
  for (int i = 0; i < 5000; ++i) DVCRSDKLogWarn("frame %d\n", i);
  const std::string log = sdkLog();
  const auto lines = static_cast<uint32_t>(std::count(log.begin(), log.end(), '\n'));
  EXPECT_EQ(lines, kDVCRInternalLogCrashLineLimit);
  EXPECT_EQ(static_cast<uint32_t>(std::count(log.begin(), log.end(), 'D')), kDVCRInternalLogCrashDebugLineLimit)
      << "debug lines leave room for the rest";
}

// Each thread the crash handler records spends a budget of its own, and the
// lines after the last thread the crash's own again.
TEST_F(InternalLogTest, EachRecordedThreadHasABudgetOfItsOwn) {
  buildContext();
  writable_->crashOccurred = true;
  for (int i = 0; i < 600; ++i) DVCRSDKLogWarn("before %d\n", i);
  for (int thread = 0; thread < 3; ++thread) {
    DVCRInternalLogStartThreadLines();
    for (int i = 0; i < 400; ++i) DVCRSDKLogDebug("thread %d step %d\n", thread, i);
    for (int i = 0; i < 1500; ++i) DVCRSDKLogWarn("thread %d frame %d\n", thread, i);
  }
  DVCRInternalLogEndThreadLines();
  for (int i = 0; i < 1500; ++i) DVCRSDKLogWarn("after %d\n", i);
  const std::string log = sdkLog();
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("] before "), 600u);
  EXPECT_EQ(count("] after "), kDVCRInternalLogCrashLineLimit - 600) << "what the threads left of the crash's own";
  for (int thread = 0; thread < 3; ++thread) {
    const std::string name = "] thread " + std::to_string(thread) + " ";
    EXPECT_EQ(count(name + "step "), kDVCRInternalLogCrashDebugLineLimit) << thread;
    EXPECT_EQ(count(name + "frame "), kDVCRInternalLogCrashLineLimit - kDVCRInternalLogCrashDebugLineLimit)
        << thread;
  }
}

// Each line goes out in one write, however many fields it has (a line of
// one thread is never cut by another's); a line longer than the buffer in
// blocks that join up to it whole.
TEST_F(InternalLogTest, EachLineIsOneWrite) {
  buildContext();
  int records[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, records), 0);
  writable_->internalLogging.logFd = records[0];
  const std::string longText(1500, 'z');
  DVCRSDKLogWarn("frame %d at %p: %s, %u of %x\n", 7, reinterpret_cast<void*>(0x1000), "text", 3u, 255u);
  DVCRInternalLogWrite(kDVCRInternalLogLevelWarn, "long %s end\n", longText.c_str());
  writable_->internalLogging.logFd = -1;
  ::close(records[0]);
  std::vector<std::string> writes;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(records[1], buffer, sizeof buffer, 0)) > 0;) writes.emplace_back(buffer, n);
  ::close(records[1]);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_TRUE(std::regex_match(writes[0], std::regex(R"(WARN  \[TestBody:[0-9]+\] frame 7 at 0x1000: text, 3 of ff\n)")))
      << writes[0];
  std::string joined;
  for (size_t i = 1; i < writes.size(); ++i) joined += writes[i];
  EXPECT_EQ(joined, "long " + longText + " end\n");
  EXPECT_LE(writes.size() - 1, 4u) << "blocks, not fields";
}

// A line of up to 512 bytes, the buffer's size, goes out in one write; a
// longer one in writes of 512 bytes and the rest.
TEST_F(InternalLogTest, ALineOf512BytesIsOneWriteAndALongerOneIsCutEvery512) {
  buildContext();
  struct Case {
    size_t length;
    std::vector<size_t> writes;
  } cases[] = {{511, {511}}, {512, {512}}, {513, {512, 1}}, {1100, {512, 512, 76}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    int records[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, records), 0);
    writable_->internalLogging.logFd = records[0];
    std::string line(c.length - 1, 'a');
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    DVCRInternalLogWrite(kDVCRInternalLogLevelWarn, "%s\n", line.c_str());
    writable_->internalLogging.logFd = -1;
    ::close(records[0]);
    std::vector<size_t> sizes;
    std::string joined;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(records[1], buffer, sizeof buffer, 0)) > 0;) {
      sizes.push_back(static_cast<size_t>(n));
      joined.append(buffer, static_cast<size_t>(n));
    }
    ::close(records[1]);
    EXPECT_EQ(sizes, c.writes);
    EXPECT_EQ(joined, line + "\n");
  }
}

// Until both halves of the context are published (the writable one goes
// first), a line or a thread's budget touches nothing, and nothing breaks.
TEST_F(InternalLogTest, TheLogWaitsForBothHalvesOfTheContext) {
  DVCRInternalLogStartThreadLines();
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, "no context %d\n", 1);
  DVCRInternalLogEndThreadLines();
  buildContext();
  DVCRReadOnlyContext* const readonly = dvcrContext.readonly.exchange(nullptr);
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, "writable half only %d\n", 2);
  dvcrContext.readonly = readonly;
  EXPECT_EQ(writable_->internalLogging.logFd.load(), -1);
  EXPECT_FALSE(::access(reportFile("sdk.log").c_str(), F_OK) == 0);
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, "both %d\n", 3);
  EXPECT_EQ(sdkLog(), "both 3\n");
}

TEST_F(InternalLogTest, TheMacrosNameTheFunctionAndLine) {
  buildContext();
  int line = __LINE__ + 1;
  DVCRSDKLogWarn("Unable to %s\n", "x");
  EXPECT_EQ(sdkLog(), "WARN  [TestBody:" + std::to_string(line) + "] Unable to x\n");
}

TEST_F(InternalLogTest, LevelsBelowTheThresholdAreDropped) {
  buildContext();
  writable_->internalLogging.logLevel = kDVCRInternalLogLevelWarn;
  DVCRSDKLogDebug("debug\n");
  DVCRSDKLogInfo("info\n");
  DVCRInternalLogWrite(kDVCRInternalLogLevelWarn, "warn\n");
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, "error\n");
  EXPECT_EQ(sdkLog(), "warn\nerror\n");
}

// A call without a format is dropped before the log is even opened.
TEST_F(InternalLogTest, ALineWithoutAFormatIsDropped) {
  buildContext();
  DVCRInternalLogWrite(kDVCRInternalLogLevelError, nullptr);
  EXPECT_EQ(writable_->internalLogging.logFd.load(), -1);
  EXPECT_FALSE(::access(reportFile("sdk.log").c_str(), F_OK) == 0);
}

// A log path that is no address (missing, or in the first page: a damaged
// context) writes nothing, not even to a log opened before.
TEST_F(InternalLogTest, AContextWithoutAPlausibleLogPathWritesNothing) {
  buildContext();
  const char* const logPath = readonly_->logPath;
  for (const char* damaged : {static_cast<const char*>(nullptr), reinterpret_cast<const char*>(0x10)}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(damaged));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    writable_->internalLogging.logFd = ends[1];
    readonly_->logPath = damaged;
    DVCRInternalLogWrite(kDVCRInternalLogLevelError, "lost\n");
    readonly_->logPath = logPath;
    writable_->internalLogging.logFd = -1;
    ::close(ends[1]);
    char buffer[16];
    EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 0) << "a line was written";
    ::close(ends[0]);
  }
}

TEST_F(InternalLogTest, AnUnopenableLogIsSilent) {
  buildContext();
  readonly_->logPath = dup(path("missing-folder/sdk.log"));
  DVCRInternalLogWrite(4, "lost\n");
  EXPECT_EQ(writable_->internalLogging.logFd.load(), -1);
}

TEST_F(InternalLogTest, ThreadsOpeningAtOnceShareOneDescriptor) {
  buildContext();
  const int before = openDescriptorCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) DVCRInternalLogWrite(1, "%d\n", t);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(openDescriptorCount(), before + 1) << "the losers of the open race closed theirs";
  EXPECT_EQ(sdkLog().size(), 8u * 50u * 2u);
}

}  // namespace
}  // namespace dvcr_testing
