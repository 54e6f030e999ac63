// The system's diagnostics of earlier launches, delivered from JSON fixtures
// of call-stack trees and metadata, as records of real report folders: the
// fatal record beside the report it belongs to, one non-fatal record per
// kind, and the promise that holds reports back until the data is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "Libraries/CrashReporter/Reports/DVCRCallStackTree.h"
#include "Libraries/CrashReporter/Reports/DVCRMetricKitManager.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/StringLines.h"

namespace dvcr_testing {
namespace {

// Feeds diagnostic payloads built from JSON fixtures to a DVCRMetricKitManager and parses the
// record files it writes. The free functions build the payloads, and makeManager decides which
// report counts as the newest unsent one. A crash goes to that report's folder, or to "current"
// when there is none, while the other kinds always go to "current". The last tests plant the
// traces of an earlier crash and move a virtual clock to see when the manager's promise is
// fulfilled.
constexpr double kBegin = 1'700'000'000.75;
// The fractions show that record times are cut, not rounded: kBegin ends in .75 and would round up
// to 1'700'000'001, but the records must say 1'700'000'000.
constexpr double kEnd = 1'700'086'400.5;

// Reads from the source tree. A file that cannot be opened gives an empty string and no error
// here, so a wrong name shows up only in the checks that use the text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/CrashReporter/Reports/tests/metrickit/" + name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills in what the diagnostic kinds have in common, which is why one template serves them all;
// the caller then sets the fields of its own kind, such as hangDuration.
template <class Diagnostic>
std::shared_ptr<Diagnostic> diagnostic(const std::string& tree) {
  auto d = std::make_shared<Diagnostic>();
  d->metaData = std::make_shared<mx::DiagnosticMetadata>(fixture("metadata.json"));
  d->applicationVersion = "3.1";
  d->callStackTree = std::make_shared<mx::CallStackTree>(fixture(tree));
  return d;
}

// Carries the time span but no diagnostics. As it stands it is also the case in which the manager
// has nothing to write.
std::shared_ptr<mx::DiagnosticPayload> payload() {
  auto p = std::make_shared<mx::DiagnosticPayload>();
  p->timeStampBegin = ns::Date::fromUnixTime(kBegin);
  p->timeStampEnd = ns::Date::fromUnixTime(kEnd);
  return p;
}

// Leaves the Mach exception type and code unset, so the crash is named after its signal unless a
// test sets them.
std::shared_ptr<mx::DiagnosticPayload> crashPayload(int64_t signal) {
  auto p = payload();
  auto crash = diagnostic<mx::CrashDiagnostic>("crash_call_stack_tree.json");
  crash->signal = signal;
  crash->terminationReason = "Namespace SIGNAL, Code 6";
  p->crashDiagnostics.push_back(crash);
  return p;
}

class MetricKitTest : public CrashReporterTest {
 protected:
  void SetUp() override {
    CrashReporterTest::SetUp();
    // The clock stands 100 s after the end of the payload's span and moves only when a test
    // advances it.
    ns::Clock::useVirtual(ns::Date::fromUnixTime(kEnd + 100));
    fileManager_ = std::make_shared<DVCRFileManager>();
    ASSERT_TRUE(fileManager_->createReportDirectories());
    ASSERT_TRUE(fileManager_->createDirectoryAtPath(folder("current")));
    ASSERT_TRUE(fileManager_->createDirectoryAtPath(folder("earlier")));
  }
  void TearDown() override {
    // The metric manager is shared by the process; a manager left subscribed would receive the
    // deliveries of later tests.
    if (manager_) mx::MetricManager::shared().removeSubscriber(manager_);
    ns::Clock::useReal();
  }

  std::string folder(const std::string& name) const { return fileManager_->activePath() + "/" + name; }

  // `newest` is the name of a folder, not a path, and nullopt means no earlier report is waiting.
  // The manager gets it through a callback, has "current" as this launch's report, and works on
  // queue_, which tests can drain. It is also kept in manager_ so that TearDown can unsubscribe
  // it.
  std::shared_ptr<DVCRMetricKitManager> makeManager(std::optional<std::string> newest) {
    manager_ = std::make_shared<DVCRMetricKitManager>(
        fileManager_, [newest] { return newest; }, "current", queue_);
    return manager_;
  }

  // Each line of a record file parsed on its own.
  std::vector<ns::Dictionary> records(const std::string& file) {
    std::vector<ns::Dictionary> out;
    std::string text = readAll(file);
    // The last line must end in a newline too. The loop below depends on it: every search for '\n'
    // then finds one, and `end + 1` is the start of the next line or the end of the text.
    if (!text.empty()) EXPECT_EQ(text.back(), '\n') << file;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      ns::Error error;
      auto value = ns::jsonObjectFromString(text.substr(start, end - start), &error);
      EXPECT_TRUE(value && value->asDictionary()) << text.substr(start, end - start);
      // A line that does not parse is reported and left out, so the sizes checked by the callers
      // shrink as well.
      if (value && value->asDictionary()) out.push_back(*value->asDictionary());
      start = end + 1;
    }
    return out;
  }
  // Parsed from the same fixture the diagnostics carry, so the expected records follow it when it
  // changes.
  static ns::Dictionary metadata() {
    ns::Error error;
    return *ns::jsonObjectFromString(fixture("metadata.json"), &error)->asDictionary();
  }
  static bool exists(const std::string& file) {
    struct stat info;
    return ::stat(file.c_str(), &info) == 0;
  }

  std::shared_ptr<DVCRFileManager> fileManager_;
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("metrickit-test");
  std::shared_ptr<DVCRMetricKitManager> manager_;
};

TEST_F(MetricKitTest, ACrashIsWrittenBesideTheNewestUnsentReportAsTwoLines) {
  auto manager = makeManager("earlier");
  manager->registerMetricKitManager();
  // Goes through the shared metric manager, so this also checks that registerMetricKitManager
  // subscribed; other tests call the manager directly.
  mx::MetricManager::shared().deliverDiagnosticPayloads({crashPayload(6)});

  EXPECT_FALSE(exists(folder("current") + "/metric_kit_fatal.dvrecord"));
  auto lines = records(folder("earlier") + "/metric_kit_fatal.dvrecord");
  ASSERT_EQ(lines.size(), 2u);
  // With exception type and code both 0, the name comes from the signal: 6 gives SIGABRT and
  // ABORT.
  ns::Dictionary expected{{"time", 1'700'000'000},
                          {"end_time", 1'700'086'400},
                          {"metadata", metadata()},
                          {"termination_reason", "Namespace SIGNAL, Code 6"},
                          {"virtual_memory_region_info", ""},
                          {"exception_type", 0},
                          {"exception_code", 0},
                          {"signal", 6},
                          {"app_version", "3.1"},
                          {"name", "SIGABRT"},
                          {"code_name", "ABORT"}};
  EXPECT_EQ(lines[0], (ns::Dictionary{{"metric_kit_fatal", expected}}));
  // Only the first frame of each level is followed.
  ns::Array threads{
      ns::Dictionary{{"registers", ns::Dictionary{}}, {"stacktrace", ns::Array{7296783620}}, {"crashed", false}},
      ns::Dictionary{{"registers", ns::Dictionary{}},
                     {"stacktrace", ns::Array{4295090000, 4295089544, 7296781572}},
                     {"crashed", true}}};
  // The threads have a line of their own after the fatal record, so one crash takes two lines. The
  // thread marked as crashed is the second one here.
  EXPECT_EQ(lines[1], (ns::Dictionary{{"threads", threads}}));
}

TEST_F(MetricKitTest, TheCrashGoesToThisLaunchWhenNoEarlierReportWaitsAndOnlyOncePerDelivery) {
  auto manager = makeManager(std::nullopt);
  // Two crashes in one delivery leave a single record, two lines, and the first crash wins: signal
  // 11 gives SIGSEGV.
  manager->didReceiveDiagnosticPayloads({crashPayload(11), crashPayload(6)});
  auto lines = records(folder("current") + "/metric_kit_fatal.dvrecord");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(*lines[0].find("metric_kit_fatal")->asDictionary()->find("name"), ns::Value("SIGSEGV"));
  EXPECT_EQ(*lines[0].find("metric_kit_fatal")->asDictionary()->find("code_name"), ns::Value(""));

  // A later delivery appends its own record; a vanished folder falls back
  // to this launch's.
  manager = makeManager("gone");
  manager->didReceiveDiagnosticPayloads({crashPayload(6)});
  // Two lines from the first delivery and two from this one make 4; the file is appended to, not
  // replaced.
  EXPECT_EQ(records(folder("current") + "/metric_kit_fatal.dvrecord").size(), 4u);
}

TEST_F(MetricKitTest, AMachExceptionNamesTheCrashOverTheSignal) {
  auto p = crashPayload(11);
  // Type 1 with code 1 names the crash EXC_BAD_ACCESS and KERN_INVALID_ADDRESS; by its signal, 11,
  // it would have been SIGSEGV.
  p->crashDiagnostics[0]->exceptionType = 1;
  p->crashDiagnostics[0]->exceptionCode = 1;
  makeManager(std::nullopt)->didReceiveDiagnosticPayloads({p});
  auto fatal = *records(folder("current") + "/metric_kit_fatal.dvrecord").at(0).find("metric_kit_fatal")->asDictionary();
  EXPECT_EQ(*fatal.find("name"), ns::Value("EXC_BAD_ACCESS"));
  EXPECT_EQ(*fatal.find("code_name"), ns::Value("KERN_INVALID_ADDRESS"));
}

TEST_F(MetricKitTest, EachNonfatalKindWritesOneRecordInThisLaunchAndNoFatalFile) {
  auto p = payload();
  auto hang = diagnostic<mx::HangDiagnostic>("hang_call_stack_tree.json");
  hang->hangDuration = 2.5;
  // The same hang twice, yet one hang_event is expected: each kind writes one record per payload,
  // however many diagnostics it holds.
  p->hangDiagnostics = {hang, hang};
  // Uses the hang's tree again, so the CPU record must have the same frames as the hang record.
  auto cpu = diagnostic<mx::CPUExceptionDiagnostic>("hang_call_stack_tree.json");
  cpu->totalCPUTime = 90;
  cpu->totalSampledTime = 180;
  p->cpuExceptionDiagnostics = {cpu};
  auto disk = diagnostic<mx::DiskWriteExceptionDiagnostic>("crash_call_stack_tree.json");
  disk->totalWritesCaused = 1073741824;
  p->diskWriteExceptionDiagnostics = {disk};
  // The result says whether the payload held anything to write: true here, false for the empty
  // payload at the end of the test.
  EXPECT_TRUE(makeManager("earlier")->processMetricKitPayload(*p, false));

  EXPECT_FALSE(exists(folder("current") + "/metric_kit_fatal.dvrecord"));
  EXPECT_FALSE(exists(folder("earlier") + "/metric_kit_fatal.dvrecord"));
  auto lines = records(folder("current") + "/metric_kit_nonfatal.dvrecord");
  ASSERT_EQ(lines.size(), 3u);
  // The part shared by the three records. Each kind then adds its own measurements, and the lines
  // come in the order hang, CPU, disk write.
  auto base = [](const char* name, ns::Array frames) {
    return ns::Dictionary{{"type", "metrickit_nonfatal"}, {"name", name},       {"time", 1'700'000'000},
                          {"end_time", 1'700'086'400},    {"threads", frames},  {"metadata", metadata()},
                          {"app_version", "3.1"}};
  };
  ns::Array hangFrames{ns::Dictionary{{"pc", 4294972296}, {"offset", 5000}, {"line", 0}}};
  ns::Dictionary hangRecord = base("hang_event", hangFrames);
  hangRecord.set("hang_duration", 2.5);
  EXPECT_EQ(lines[0], (ns::Dictionary{{"exception", hangRecord}}));
  ns::Dictionary cpuRecord = base("cpu_exception_event", hangFrames);
  cpuRecord.set("total_cpu_time", 90);
  cpuRecord.set("total_sampled_time", 180);
  EXPECT_EQ(lines[1], (ns::Dictionary{{"exception", cpuRecord}}));
  // The blamed thread's frames, not the first thread's.
  ns::Array diskFrames{ns::Dictionary{{"pc", 4295090000}, {"offset", 123456}, {"line", 0}},
                       ns::Dictionary{{"pc", 4295089544}, {"offset", 123000}, {"line", 0}},
                       ns::Dictionary{{"pc", 7296781572}, {"offset", 2048}, {"line", 0}}};
  // These are the addresses of the thread marked as crashed in the crash test, 4295090000 first;
  // the tree's first thread, at 7296783620, must not appear.
  ns::Dictionary diskRecord = base("disk_write_exception_event", diskFrames);
  diskRecord.set("total_writes_caused", 1073741824);
  EXPECT_EQ(lines[2], (ns::Dictionary{{"exception", diskRecord}}));

  EXPECT_FALSE(manager_->processMetricKitPayload(*payload(), false));
}

TEST_F(MetricKitTest, AnUnreadableTreeGivesNoThreadsAndAMissingOneNone) {
  EXPECT_EQ(DVCRCallStackTree::fromCallStackTree(mx::CallStackTree("")), std::nullopt);
  auto broken = DVCRCallStackTree::fromCallStackTree(mx::CallStackTree("{\"callStacks\": ["));
  // JSON that is cut off still gives an object, just one without threads, so asking it for the
  // blamed thread's frames must work and return none.
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->threads().empty());
  EXPECT_TRUE(broken->getFramesOfBlamedThread().empty());
}

TEST_F(MetricKitTest, ThePromiseIsKeptAtOnceWithoutAnEarlierCrash) {
  auto manager = makeManager(std::nullopt);
  manager->registerMetricKitManager();
  // No trace of an earlier crash was planted, so there is nothing to wait for, and neither a
  // delivery nor a move of the clock is needed.
  EXPECT_TRUE(manager->waitForMetricKitDataAvailable()->isFulfilled());
}

// Adds what makes the manager expect data from an earlier crash: the previously-crashed marker and
// a file in the diagnostics folder. Both are in place before a test makes its manager, and the
// base SetUp has to run first because it creates fileManager_.
class MetricKitAfterCrashTest : public MetricKitTest {
 protected:
  void SetUp() override {
    MetricKitTest::SetUp();
    writeAll(fileManager_->rootPath() + "/previously-crashed", "");
    ASSERT_TRUE(fileManager_->createDirectoryAtPath(fileManager_->metricKitDiagnosticsPath()));
    writeAll(fileManager_->metricKitDiagnosticsPath() + "/diagnostic", "x");
  }
};

TEST_F(MetricKitAfterCrashTest, ThePromiseWaitsForADeliveryOrThreeSeconds) {
  auto manager = makeManager(std::nullopt);
  manager->registerMetricKitManager();
  auto promise = manager->waitForMetricKitDataAvailable();
  EXPECT_TRUE(promise->isPending());
  // Just short of the limit: 2.9 s must not be enough, and the further 0.2 s makes 3.1 s, past the
  // three seconds.
  ns::Clock::advance(2.9);
  // Lets anything the clock set off on the queue finish first; otherwise the promise could look
  // pending only because that work had not run yet.
  queue_->sync([] {});
  EXPECT_TRUE(promise->isPending());
  ns::Clock::advance(0.2);
  queue_->sync([] {});
  EXPECT_TRUE(promise->isFulfilled());
}

TEST_F(MetricKitAfterCrashTest, ADeliveryKeepsThePromise) {
  auto manager = makeManager(std::nullopt);
  manager->registerMetricKitManager();
  // Even a delivery without payloads ends the wait. The clock is not moved, so the time limit
  // cannot be what fulfils the promise.
  mx::MetricManager::shared().deliverDiagnosticPayloads({});
  EXPECT_TRUE(manager->waitForMetricKitDataAvailable()->isFulfilled());
}

TEST(MetricKitSignalNames, FollowTheCrashSignalsOfThisPlatform) {
  // The signals are given by their constants because some numbers differ between platforms: SIGBUS
  // is 7 on Linux and 10 on macOS. SIGKILL is a real signal but cannot be caught, and 0 and 1000
  // are no signals; all three must give UNKNOWN.
  const std::pair<int64_t, const char*> cases[] = {
      {SIGILL, "SIGILL"}, {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"}, {SIGBUS, "SIGBUS"},
      {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"}, {SIGKILL, "UNKNOWN"}, {0, "UNKNOWN"}, {1000, "UNKNOWN"}};
  for (const auto& [signal, name] : cases) EXPECT_EQ(DVCRMetricKitManager::getSignalName(signal), name) << signal;
}

}  // namespace
}  // namespace dvcr_testing
