// Report folders of earlier launches at start-up: which are kept, which
// deleted and which never touched; the handle that writes into the newest
// one's own files; sending and deleting them.
#include <filesystem>

#include "Libraries/CrashReporter/CrashTime/tests/CrashContextTest.h"
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"
#include "Libraries/CrashReporter/Records/tests/UserLoggingRecords.h"
#include "Libraries/CrashReporter/Reports/DVCRExistingReportManager.h"
#include "Libraries/CrashReporter/Reports/tests/ReportFolders.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/testing/ZULLoggerTesting.h"
#include "Platform/SystemLog/LegacyLogStore.h"

namespace {

using dvcr_testing::decodedRecords;
using dvcr_testing::writeReportFolder;

// Runs a DVCRExistingReportManager over report folders written by hand and checks what is left on
// disk. A test puts folders under the active, processing or prepared path, lets the manager
// collect them, and waits with settle() before it looks at deletions or moves, because that work
// shares one operation queue. Writes through a report handle go through the crash context's
// logging queue instead, so the tests that need them call buildContext first and drain with
// DVCRUserLoggingSync.
const std::map<std::string, std::string> kSignal = {{"signal.dvrecord", "{\"signal\":{\"time\":1767225500}}\n"}};

class ExistingReportsTest : public dvcr_testing::CrashContextTest {
 protected:
  void SetUp() override {
    CrashContextTest::SetUp();
    // The store is shared by the whole process, so messages left by an earlier test could satisfy
    // the searches made here.
    systemlog::LegacyLogStore::shared().clear();
    ZULLoggerSetLevel(7);
    data_.fileManager = std::make_shared<DVCRFileManager>();
    ASSERT_TRUE(data_.fileManager->createReportDirectories());
    data_.operationQueue = dispatch::OperationQueue::create("existing-reports");
    // With one operation at a time, the manager's deletions and moves never overlap.
    data_.operationQueue->setMaxConcurrentOperationCount(1);
    // data_ has its file manager and queue before the manager and uploader are made from it. The
    // test that adds settings later makes a new manager for the same reason.
    manager_ = std::make_shared<DVCRExistingReportManager>(data_, std::make_shared<DVCRReportUploader>(data_));
  }
  void TearDown() override {
    // Drained first, so that no operation of this test is still working on folders when the base
    // fixture is taken down.
    data_.operationQueue->waitUntilAllOperationsAreFinished();
    ZULLoggerResetForTesting();
    CrashContextTest::TearDown();
  }

  std::string active(const std::string& name) { return data_.fileManager->activePath() + "/" + name; }
  void settle() { data_.operationQueue->waitUntilAllOperationsAreFinished(); }

  // Waits for pending logger writes before searching; without that a message just logged could be
  // missing from the result.
  static std::vector<std::string> loggedMessages() {
    ZULLoggerWaitForWritesForTesting();
    std::vector<std::string> out;
    for (auto& line : systemlog::LegacyLogStore::shared().search({})) out.push_back(line["Message"]);
    return out;
  }

  DVCRManagerData data_;
  std::shared_ptr<DVCRExistingReportManager> manager_;
};

// Events decide before age does: r1 to r6 hold a signal record and compete for the four places,
// while logs-only, although newest at 2000, takes none of them.
TEST_F(ExistingReportsTest, StartUpKeepsTheFourNewestAndDeletesEmptyOnes) {
  // Creation times run from 1001 for r1 to 1006 for r6, so r6 is the newest and r1 and r2 are the
  // two over the limit.
  for (int i = 1; i <= 6; ++i) writeReportFolder(active("r" + std::to_string(i)), "r" + std::to_string(i), 1000 + i, kSignal);
  // Only metadata and logs: empty, deleted.
  writeReportFolder(active("logs-only"), "logs-only", 2000, {{"log_a.dvrecord", "{\"log\":{}}\n"}});
  // No metadata: never kept, sent or deleted.
  writeReportFolder(active("no-metadata"), "", 0, kSignal);

  manager_->collectExistingReports();
  settle();
  // The order matters as well as the content: newest first.
  EXPECT_EQ(manager_->existingUnemptyActiveReportPaths(),
            (std::vector<std::string>{active("r6"), active("r5"), active("r4"), active("r3")}));
  EXPECT_EQ(manager_->unsentReportsCount(), 4u);
  for (const char* gone : {"r1", "r2", "logs-only"}) EXPECT_FALSE(std::filesystem::exists(active(gone))) << gone;
  for (const char* kept : {"r3", "r6"}) EXPECT_TRUE(std::filesystem::exists(active(kept))) << kept;
  EXPECT_TRUE(std::filesystem::exists(active("no-metadata/signal.dvrecord")));

  // The number counts only reports dropped for the limit, 6 - 4 = 2; the deleted logs-only folder
  // is not part of it.
  std::string expected =
      "Automatic data collection is disabled. Deleting 2 unsent reports over the limit of 4 to prevent disk space "
      "from filling up.";
  auto messages = loggedMessages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.find(expected) != std::string::npos; }));

  auto newest = manager_->newestUnsentReport();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->reportID(), "r6");
  // The date is the 1006 given to writeReportFolder, not the 1767225500 inside the signal record.
  EXPECT_EQ(newest->dateCreated()->timeIntervalSince1970(), 1006);
  EXPECT_TRUE(newest->hasCrash());
}

TEST_F(ExistingReportsTest, TheHandleWritesIntoThatReportsOwnFiles) {
  writeReportFolder(active("old"), "old", 1000, kSignal);
  manager_->collectExistingReports();
  // No settle() is needed here: the newest report is known as soon as collectExistingReports
  // returns.
  auto report = manager_->newestUnsentReport();
  ASSERT_TRUE(report);

  // Before the crash context is ready: nothing, and a message.
  report->log("too early");
  report->logWithFormatArguments("too %@", {});
  report->setUserID(std::string("u0"));
  EXPECT_FALSE(std::filesystem::exists(active("old/log_a.dvrecord")));
  auto messages = loggedMessages();
  // Each refusal carries the name of the method that was called, so a call that is dropped can be
  // told from the log.
  for (const char* method : {"setUserID:", "logWithFormat:arguments:"}) {
    std::string refusal =
        std::string(method) + " failed for ZOVDodevadarudReport because Dodevadarud context isn't initialized.";
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.find(refusal) != std::string::npos; }))
        << refusal;
  }

  // From here the same calls must reach the disk. The handle is asked for again once the context
  // is ready, and the earlier one is not used any more.
  buildContext();
  report = manager_->newestUnsentReport();
  report->log("hello");
  report->logWithFormat("n=%d", 3);
  // Arguments already gathered in an array take another way in than the variadic call above, but
  // must be formatted alike: "%@=%d" with "m" and 4 gives "m=4".
  const ns::FormatArg gathered[] = {ns::FormatArg("m"), ns::FormatArg(4)};
  report->logWithFormatArguments("%@=%d", gathered);
  report->setUserID(std::string("u1"));
  report->setCustomValue(ns::Value("v"), "k");
  report->setCustomKeysAndValues({{"a", ns::Value("1")}});
  // An empty block on the logging queue returns only after the writes queued before it, so the
  // files can be read.
  DVCRUserLoggingSync([] {});
  auto logs = decodedRecords(active("old/log_a.dvrecord"));
  ASSERT_EQ(logs.size(), 3u);
  // Only the start is compared, since the decoded record goes on after the message; "log hello "
  // is 10 characters and "log n=3 " is 8.
  EXPECT_EQ(logs[0].substr(0, 10), "log hello ");
  EXPECT_EQ(logs[1].substr(0, 8), "log n=3 ");
  EXPECT_EQ(logs[2].substr(0, 8), "log m=4 ");
  // The user ID is kept apart from the application's own keys: it lands in the internal file,
  // while k and a land in the user file in the order they were set.
  EXPECT_EQ(decodedRecords(active("old/internal_incremental_kv.dvrecord")),
            (std::vector<std::string>{"kv com.dodevadarud.user-id=u1"}));
  EXPECT_EQ(decodedRecords(active("old/user_incremental_kv.dvrecord")), (std::vector<std::string>{"kv k=v", "kv a=1"}));
  // The live report got none of it.
  EXPECT_FALSE(std::filesystem::exists(reportFile("log_a.dvrecord")));
  EXPECT_FALSE(std::filesystem::exists(reportFile("user_incremental_kv.dvrecord")));
}

// A write through the handle can leave work on the logging queue (a
// compaction, an A/B swap) that uses the handle's descriptors. The
// application may let the handle go at once: here it goes before that work
// even starts, and the work still finds what it uses.
TEST_F(ExistingReportsTest, WorkTheHandleQueuedOutlivesTheHandle) {
  // One write that leaves follow-up work behind. `before` prepares the folder from outside the
  // logging queue, `last` is the write that triggers the work, and the remaining fields say what
  // that work must leave. An empty `compacted` means the key files are not looked at.
  struct Case {
    const char* name;
    std::function<void(ZOVDodevadarudReport&)> before, last;
    std::vector<std::string> compacted;  // user keys kept, as decoded
    bool logSwapped = false;
  };
  // The keys run from k100 to k163; with three digits each, their text order and their numeric
  // order agree.
  std::vector<std::string> keys64;
  for (int i = 0; i < 64; ++i) keys64.push_back("kv k" + std::to_string(100 + i) + "=v");
  // Setting a null value for "k", which was never set, still compacts and leaves just a=1. A line
  // of 70,000 characters is enough to make the log files swap.
  const Case cases[] = {
      {"a removed key", [](ZOVDodevadarudReport& r) { r.setCustomValue(ns::Value("1"), "a"); },
       [](ZOVDodevadarudReport& r) { r.setCustomValue(ns::Value(), "k"); }, {"kv a=1"}},
      {"the 64th key",
       [](ZOVDodevadarudReport& r) {
         // Sets 63 keys, k100 to k162, one short of compaction; the `last` step adds k163 as the
         // 64th.
         for (int i = 100; i < 163; ++i) r.setCustomValue(ns::Value("v"), "k" + std::to_string(i));
       },
       [](ZOVDodevadarudReport& r) { r.setCustomValue(ns::Value("v"), "k163"); }, keys64},
      {"a log line over the limit", nullptr,
       [](ZOVDodevadarudReport& r) { r.log(std::string(70000, 'x')); }, {}, true},
  };
  buildContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh folder, so keys or logs of the case before cannot count
    // towards its limits.
    std::filesystem::remove_all(active("old"));
    writeReportFolder(active("old"), "old", 1000, kSignal);
    // Planted so that the swap can be seen: it removes this file, and a case that does not swap
    // must leave it alone.
    writeAll(active("old/log_b.dvrecord"), "{\"log\":{}}\n");
    manager_->collectExistingReports();
    std::shared_ptr<ZOVDodevadarudReport> report = manager_->newestUnsentReport();
    ASSERT_TRUE(report);
    if (c.before) c.before(*report);
    // On the queue, so whatever the last write queues runs after the handle is gone.
    dvcrContext.loggingQueue->sync([&] {
      c.last(*report);
      report.reset();
    });
    // The follow-up work was queued while the block above ran, so it comes before this empty block
    // and is finished when the call returns.
    DVCRUserLoggingSync([] {});
    if (!c.compacted.empty()) {
      EXPECT_EQ(decodedRecords(active("old/user_compacted_kv.dvrecord")), c.compacted);
      // Compaction moves the keys over: once they are in the compacted file, the incremental one
      // is gone.
      EXPECT_FALSE(std::filesystem::exists(active("old/user_incremental_kv.dvrecord")));
    }
    EXPECT_EQ(std::filesystem::exists(active("old/log_b.dvrecord")), !c.logSwapped);
  }
}

TEST_F(ExistingReportsTest, DeletingRemovesActiveProcessingAndPreparedFolders) {
  writeReportFolder(active("a"), "a", 1000, kSignal);
  writeReportFolder(data_.fileManager->processingPath() + "/b", "b", 1000, kSignal);
  writeReportFolder(data_.fileManager->preparedPath() + "/c", "c", 1000, kSignal);
  // The folders are already on disk, but the manager knows of no report until it has collected
  // them.
  EXPECT_EQ(manager_->newestUnsentReport(), nullptr);
  manager_->collectExistingReports();
  // Deletion covers all three stages, so b and c must go although they are not in the active
  // folder.
  manager_->deleteUnsentReports();
  settle();
  EXPECT_TRUE(data_.fileManager->activePathContents().empty());
  EXPECT_TRUE(data_.fileManager->processingPathContents().empty());
  EXPECT_TRUE(data_.fileManager->preparedPathContents().empty());
}

TEST_F(ExistingReportsTest, SendingMovesEveryStageOnAndAnEmptyReportIsDeleted) {
  writeReportFolder(active("a"), "a", 1000, kSignal);
  writeReportFolder(data_.fileManager->processingPath() + "/b", "b", 1000, kSignal);
  manager_->collectExistingReports();
  // Emptied since (its event file went): deleted when processed.
  writeReportFolder(active("e"), "e", 1001);
  manager_->processExistingActiveReportPath(active("e"), DVCRDataCollectionToken::validToken(), true);
  // Without a transport the packaged folders wait in "prepared".
  manager_->sendUnsentReportsWithToken(DVCRDataCollectionToken::validToken(), false);
  settle();
  EXPECT_FALSE(std::filesystem::exists(active("e")));
  // Both a, from active, and b, from processing, end in prepared; e was deleted and must not
  // appear.
  EXPECT_EQ(data_.fileManager->preparedPathContents(),
            (std::vector<std::string>{data_.fileManager->preparedPath() + "/a",
                                      data_.fileManager->preparedPath() + "/b"}));
  EXPECT_TRUE(data_.fileManager->activePathContents().empty());
}

}  // namespace

namespace {

TEST_F(ExistingReportsTest, AnOnDemandReportIsProcessedUrgentlyOnTheQueuesDispatchQueue) {
  // The on-demand upload runs on this dispatch queue, so the test waits by syncing with it instead
  // of calling settle().
  data_.operationQueue->setUnderlyingQueue(dispatch::Queue::serial("existing-reports.dispatch"));
  writeReportFolder(active("od"), "od", 1000, kSignal);
  // The path is handed over directly; collectExistingReports is not needed for an on-demand
  // report.
  manager_->handleOnDemandReportUpload(active("od"), DVCRDataCollectionToken::validToken(), false);
  data_.operationQueue->underlyingQueue()->sync([] {});
  EXPECT_FALSE(std::filesystem::exists(active("od")));
  EXPECT_TRUE(std::filesystem::exists(data_.fileManager->preparedPath() + "/od/signal.dvrecord"));
}

}  // namespace

namespace {

TEST_F(ExistingReportsTest, AWaitingMetricKitDiagnosticMakesTheNewestReportACrash) {
  data_.settings = std::make_shared<DVCRSettings>(
      data_.fileManager, std::make_shared<DVCRApplicationIdentifierModel>(std::map<std::string, std::string>{},
                                                                          DVCRMachOVersion{}, DVCRMachOVersion{}));
  std::filesystem::create_directories(data_.fileManager->settingsDirectoryPath());
  // The settings file must exist before cacheSettingsWithZororiAppID is called, since that call
  // reads it and turns collect_metric_kit on.
  writeAll(data_.fileManager->settingsFilePath(), R"({"features":{"collect_metric_kit":true}})");
  data_.settings->cacheSettingsWithZororiAppID("1:123:ios:abc", 1000);
  // The manager from SetUp was made before data_ had settings, so a new one is made from the
  // completed data.
  manager_ = std::make_shared<DVCRExistingReportManager>(data_, std::make_shared<DVCRReportUploader>(data_));
  std::filesystem::create_directories(data_.fileManager->metricKitDiagnosticsPath());
  writeAll(data_.fileManager->metricKitDiagnosticsPath() + "/diagnostic.json", "{}");
  // Without events both would be deleted; the newest is now a crash.
  writeReportFolder(active("older"), "older", 1000);
  writeReportFolder(active("newer"), "newer", 2000);
  manager_->collectExistingReports();
  settle();
  // Only the newest folder is given the metric_kit_fatal record and so counts as non-empty; older
  // still has no event and is deleted.
  EXPECT_EQ(manager_->existingUnemptyActiveReportPaths(), (std::vector<std::string>{active("newer")}));
  EXPECT_TRUE(std::filesystem::exists(active("newer/metric_kit_fatal.dvrecord")));
  EXPECT_FALSE(std::filesystem::exists(active("older")));
  EXPECT_TRUE(manager_->newestUnsentReport()->hasCrash());
}

}  // namespace
