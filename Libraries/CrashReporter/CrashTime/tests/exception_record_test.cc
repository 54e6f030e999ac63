// Exception records: what each kind of thrown value is recorded as, the
// record's optional keys, custom records in their store, and the start-up
// diagnostics that name someone else's terminate or signal handler.
#include <cxxabi.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>

#include "Libraries/CrashReporter/CrashTime/DVCRException.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/CrashTime/DVCRSignal.h"
#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Platform/Dispatch/Queue.h"
#include "Libraries/TelemetryCore/tests/TelemetryCoreTest.h"

namespace dvcr_testing {
namespace {

// Records thrown values, custom models and on-demand models, then reads the record files back and
// compares their fields. The fixture points the context at files of its own. recordThrown()
// removes the old file, throws, records inside the handler and returns what exceptionRecord()
// parses from the first line, and decoded() turns its hex fields into text. Custom records go
// through the logging queue, so the tests drain it before they read. The closing test uses another
// fixture: it installs foreign terminate and signal handlers, runs the start-up checks, restores
// the handlers and searches the messages.
class ExceptionRecordTest : public CrashContextTest {
 protected:
  void SetUp() override {
    CrashContextTest::SetUp();
    buildContext([this](DVCRReadOnlyContext* readonly) {
      readonly->exception.path = dup(reportFile("exception.dvrecord"));
      readonly->previouslyCrashedFileFullPath = dup(path("previously-crashed"));
    });
  }

  // The "exception" record of `file` (its first line).
  ns::Value exceptionRecord(const std::string& file) {
    auto lines = DVCRFileReadSections(reportFile(file).c_str(), false);
    // A missing file, an empty one or a first line of another kind gives a default value, so
    // callers assert isDictionary() before they dereference a key.
    if (!lines || lines->empty() || lines->front().find("exception") == nullptr) return ns::Value();
    return *lines->front().find("exception");
  }
  static std::string decoded(const ns::Value& record, const char* key) {
    const ns::Value* value = record.find(key);
    // The two fallback texts keep three outcomes apart: "(absent)" for a missing key, "?" for hex
    // that does not decode, and "" for a key that is there with an empty value.
    return value != nullptr ? DVCRFileHexDecodeString(value->stringValue().c_str()).value_or("?") : "(absent)";
  }

  // Throws `thrown`, and records it from inside the handler.
  template <class Thrown>
  ns::Value recordThrown(const Thrown& thrown) {
    ::unlink(reportFile("exception.dvrecord").c_str());
    // The previous record is unlinked by now, so a recorder that writes nothing shows up as an
    // empty value and not as the last case's record.
    try {
      throw thrown;
    } catch (...) {
      // The runtime knows the current exception's type only while a handler is active, so this
      // call has to stay inside the catch block.
      DVCRCatchAndRecordActiveException(abi::__cxa_current_exception_type());
    }
    return exceptionRecord("exception.dvrecord");
  }
};

TEST_F(ExceptionRecordTest, EachKindOfThrownValueIsRecordedByWhatItIsCaughtAs) {
  // Thrown below as a pointer to std::exception, yet expected under the name std::length_error:
  // the record names the object pointed to, not the pointer's type.
  static const std::length_error pointee("too long");
  // The initializers run in order and each replaces the same file, so the parsed records are kept
  // here. Only the record of the last case, the int 42, is still on disk for the check after the
  // loop.
  struct Case {
    ns::Value record;
    const char* name;
    const char* reason;
  } cases[] = {
      {recordThrown(std::bad_alloc()), "std::bad_alloc", "std::bad_alloc"},
      {recordThrown(std::runtime_error("boom")), "std::runtime_error", "boom"},
      {recordThrown<const char*>("plain text"), "const char *", "plain text"},
      {recordThrown(std::string("a string")), "std::string", "a string"},
      {recordThrown<const std::exception*>(&pointee), "std::length_error", "too long"},
      {recordThrown(42), "int", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.record.isDictionary());
    EXPECT_EQ(c.record.find("type")->stringValue(), "c++");
    EXPECT_EQ(decoded(c.record, "name"), c.name);
    // For the int the reason must be present and empty; a missing key would decode to "(absent)"
    // and fail.
    EXPECT_EQ(decoded(c.record, "reason"), c.reason);
    EXPECT_EQ(c.record.find("frames"), nullptr);
  }
  // Fatal records carry the process's state.
  auto lines = DVCRFileReadSections(reportFile("exception.dvrecord").c_str(), false);
  ASSERT_TRUE(lines && lines->size() > 2);
  EXPECT_NE((*lines)[1].find("threads"), nullptr);
}

TEST_F(ExceptionRecordTest, AnExceptionEscapingABlockOfTheExceptionQueueIsRecordedToo) {
  dvcrContext.exceptionQueue = dispatch::Queue::serial("test.exception");
  ns::Value record;
  // The recorder runs in a block of the very serial queue the context names, so waiting there for
  // another block of that queue would never end. sync() returns after the block, which makes the
  // capture by reference valid.
  dvcrContext.exceptionQueue->sync([&] { record = recordThrown(std::runtime_error("on the queue")); });
  // Cleared before the assertions, because a failing ASSERT returns early and would leave the
  // queue in the context.
  dvcrContext.exceptionQueue = nullptr;
  ASSERT_TRUE(record.isDictionary());
  EXPECT_EQ(decoded(record, "reason"), "on the queue");
}

TEST_F(ExceptionRecordTest, APlatformExceptionIsRecordedWithItsReturnAddresses) {
  ns::Value record = recordThrown(ns::Exception(ns::kRangeException, "index 3 beyond bounds"));
  ASSERT_TRUE(record.isDictionary());
  EXPECT_EQ(record.find("type")->stringValue(), "objective-c");
  EXPECT_EQ(decoded(record, "name"), "NSRangeException");
  EXPECT_EQ(decoded(record, "reason"), "index 3 beyond bounds");
  const ns::Value* frames = record.find("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_FALSE(frames->asArray()->empty());
  const ns::Value& frame = frames->asArray()->front();
  EXPECT_GT(frame.find("pc")->unsignedValue(), 0u);
  EXPECT_EQ(frame.find("symbol"), nullptr) << "an address-only frame has no symbol";
  EXPECT_EQ(frame.find("line")->integerValue(), 0);
}

TEST_F(ExceptionRecordTest, CustomRecordsGoToTheirStoreWithoutState) {
  DVCRExceptionRecordModel(ZOVExceptionModel("Empty", ""));
  ZOVExceptionModel withFrames("Framed", "has frames",
                               {ZOVStackFrame::stackFrameWithSymbol("parse()", "Parser.cc", 12)});
  DVCRExceptionRecordModel(withFrames);
  drainLoggingQueue();
  auto lines = DVCRFileReadSections(reportFile("custom_exception_a.dvrecord").c_str(), false);
  ASSERT_TRUE(lines);
  // One line for each of the two models; thread or process state would add more.
  ASSERT_EQ(lines->size(), 2u) << "no thread state";
  const ns::Value& empty = *(*lines)[0].find("exception");
  EXPECT_EQ(empty.find("type")->stringValue(), "custom");
  EXPECT_EQ(decoded(empty, "reason"), "");
  EXPECT_EQ(empty.find("frames"), nullptr);
  const ns::Value& frame = (*(*lines)[1].find("exception")->find("frames")->asArray())[0];
  EXPECT_EQ(decoded(frame, "symbol"), "parse()");
  EXPECT_EQ(decoded(frame, "file"), "Parser.cc");
  // The frame was built without a library, and the key is left out, not written empty.
  EXPECT_EQ(decoded(frame, "library"), "(absent)");
  EXPECT_EQ(frame.find("line")->integerValue(), 12);
  EXPECT_FALSE(std::ifstream(reportFile("exception.dvrecord")).good());
}

TEST_F(ExceptionRecordTest, OnDemandRecordsGoToACopyOfTheLiveReport) {
  DVCRFileManager fileManager;
  ASSERT_TRUE(fileManager.createReportDirectories());
  DVCRExceptionRecordModel(ZOVExceptionModel("Earlier", "before the copy"));
  drainLoggingQueue();
  // The order matters: the non-fatal pass must find no previously-crashed marker, and the fatal
  // pass then creates it. The first pass also takes the "Earlier" record out of the live report.
  for (bool fatal : {false, true}) {
    SCOPED_TRACE(fatal);
    ZOVExceptionModel model("OnDemand", "asked for");
    model.setIsFatal(fatal);
    std::optional<std::string> folder = DVCRExceptionRecordOnDemandModel(model, 3, 1);
    ASSERT_TRUE(folder);
    // rfind() from position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(folder->rfind(fileManager.activePath() + "/", 0), 0u);
    const char* recordFile = fatal ? "exception.dvrecord" : "custom_exception_a.dvrecord";
    auto lines = DVCRFileReadSections((*folder + "/" + recordFile).c_str(), false);
    ASSERT_TRUE(lines && !lines->empty());
    // The first copy holds the live report's custom exceptions first.
    auto record = std::find_if(lines->begin(), lines->end(), [](const ns::Value& line) {
      return line.find("exception") != nullptr && decoded(*line.find("exception"), "name") == "OnDemand";
    });
    ASSERT_NE(record, lines->end());
    // A fatal model changes the file it is written to, but its type stays "custom".
    EXPECT_EQ(record->find("exception")->find("type")->stringValue(), "custom");
    if (!fatal) {
      EXPECT_EQ(decoded(*lines->front().find("exception"), "name"), "Earlier");
    }
    EXPECT_NE(lines->back().find("storage"), nullptr) << "with the threads and process state";
    EXPECT_EQ(std::ifstream(*folder + "/custom_fatal.dvrecord").good(), fatal);
    // Only a fatal report tells the next launch that this one crashed.
    EXPECT_EQ(::access(path("previously-crashed").c_str(), F_OK) == 0, fatal);
    auto keys = DVCRFileReadSections((*folder + "/internal_incremental_kv.dvrecord").c_str(), false);
    ASSERT_TRUE(keys && keys->size() == 2);
    EXPECT_EQ(decoded(*(*keys)[0].find("kv"), "key"), "com.dodevadarud.on-demand.recorded-exceptions");
    // The 3 and 1 passed with the model come back as the values of the first and second key.
    EXPECT_EQ(decoded(*(*keys)[0].find("kv"), "value"), "3");
    EXPECT_EQ(decoded(*(*keys)[1].find("kv"), "value"), "1");
  }
  EXPECT_FALSE(std::ifstream(reportFile("custom_exception_a.dvrecord")).good()) << "moved to the copy";
  EXPECT_EQ(writable_->logging.customExceptionCount.load(), 0u);
}

TEST_F(ExceptionRecordTest, AnExceptionFileThatCannotBeResetIsLoggedWithTheErrorsText) {
  // A directory where the record goes: unlink refuses it.
  ASSERT_EQ(::mkdir(reportFile("exception.dvrecord").c_str(), 0755), 0);
  DVCRExceptionReadOnlyContext part;
  part.path = dup(reportFile("exception.dvrecord"));
  // Starts at 3 so that the 0 expected below proves the counter was reset after the failed unlink.
  std::atomic<uint32_t> count{3};
  DVCRExceptionInitialize(&part, &count);
  // Initialization replaced the terminate handler and kept the old one in `part`, a local, so it
  // is put back before the test ends.
  std::set_terminate(part.originalTerminateHandler);
  EXPECT_NE(sdkLog().find("] Unable to reset the exception file Is a directory\n"), std::string::npos) << sdkLog();
  EXPECT_EQ(count.load(), 0u) << "set-up goes on";
}

// Only its address matters: it lies in the test binary, whose name the warning must give as the
// image.
void foreignTerminate() { std::abort(); }
void foreignSignalHandler(int) {}

class HandlerDiagnosticsTest : public zov_testing::TelemetryCoreTest {};

TEST_F(HandlerDiagnosticsTest, SomeoneElsesTerminateAndSignalHandlersAreNamed) {
  std::terminate_handler saved = std::set_terminate(foreignTerminate);
  DVCRExceptionCheckHandlers();
  // Restored before any expectation, so a later failure cannot end in the foreign handler.
  std::set_terminate(saved);
  bool named = false;
  for (const auto& message : loggerMessages()) {
    // Both parts must occur in one message; other messages may have been logged too.
    named = named || (message.find("Warning: std::get_terminate is '") != std::string::npos &&
                      message.find("CrashReporter_tests'") != std::string::npos);
  }
  EXPECT_TRUE(named);

  // A handler in no image at all: both names are "unknown".
  saved = std::set_terminate(reinterpret_cast<std::terminate_handler>(uintptr_t{0x7f0000100000}));
  DVCRExceptionCheckHandlers();
  std::set_terminate(saved);
  EXPECT_EQ(loggerMessages().back().find("(null)"), std::string::npos) << loggerMessages().back();
  EXPECT_NE(loggerMessages().back().find("Warning: std::get_terminate is 'unknown' in 'unknown'"), std::string::npos)
      << loggerMessages().back();

  // Zeroed, so no flags are set and sa_handler is the member in use.
  struct sigaction foreign{}, previous{};
  foreign.sa_handler = foreignSignalHandler;
  sigaction(SIGBUS, &foreign, &previous);
  ::testing::internal::CaptureStderr();
  DVCRSignalCheckHandlers();
  std::string diagnostics = ::testing::internal::GetCapturedStderr();
  // No SIGBUS is raised in between; the old action returns before the text is checked.
  sigaction(SIGBUS, &previous, nullptr);
  EXPECT_NE(diagnostics.find("[Dodevadarud] The signal SIGBUS has a non-Dodevadarud handler ("), std::string::npos)
      << diagnostics;
  // The handler's description between the two fixed parts varies, so each part is searched for
  // separately.
  EXPECT_NE(diagnostics.find(").  This will interfere with reporting.\n"), std::string::npos);
}

}  // namespace
}  // namespace dvcr_testing
