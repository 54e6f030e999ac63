/*
 * Checks, on a test device's real folders, where crash reports live, how a report folder moves
 * from one stage to the next, and what can be told from the files inside it. The tests put files
 * on disk, then ask the file manager, the launch marker or a report object about them, so the disk
 * is the state these objects share. The tests that use report folders first call
 * createReportDirectories, then setupNewPathForExecutionIdentifier for a folder in the active
 * stage. Many record files are left empty, since their presence alone decides the answer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/DVCRInternalReport.h"
#include "Libraries/CrashReporter/Records/DVCRLaunchMarkerModel.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"
#include "Libraries/TelemetryCore/tests/TelemetryCoreTest.h"

namespace dvcr_testing {
namespace {

class ReportFoldersTest : public zov_testing::TelemetryCoreTest {
 protected:
  // The app identifier is set before the manager is made, because the manager's paths contain it.
  // The slash in "a/b" comes out as an underscore ("a_b"), so the identifier stays a single folder
  // level.
  void SetUp() override {
    zov_testing::TelemetryCoreTest::SetUp();
    useApp({{ns::Bundle::kIdentifierKey, ns::Value("a/b")}});
    fileManager_ = std::make_shared<DVCRFileManager>();
  }

  // The temporary stream closes at the end of the statement, so the file is on disk on return. An
  // existing file is truncated, and a missing parent folder is not reported: nothing is created,
  // so callers make the folder first.
  static void touch(const std::string& file) { std::ofstream(file) << ""; }
  static bool exists(const std::string& file) { return ns::FileManager::defaultManager().fileExists(file); }

  // The metadata file's first three lines, as the crash context writes them.
  static void writeMetadata(const std::string& folder, const char* sessionID) {
    DVCRFile out;
    // A failed ASSERT here returns from this helper only. The calling test is marked as failed but
    // goes on to its next line.
    ASSERT_TRUE(DVCRFileInitWithPathMode(&out, (folder + "/metadata.dvrecord").c_str(), false, true));
    DVCRFileWriteSectionStart(&out, "identity");
    DVCRFileWriteHashStart(&out);
    DVCRFileWriteHashEntryString(&out, "session_id", sessionID);
    DVCRFileWriteHashEntryString(&out, "org_id", "org-1");
    // Seconds since the Unix epoch; dateCreated() must give the same instant back.
    DVCRFileWriteHashEntryUint64(&out, "started_at", 1700000000);
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteSectionEnd(&out);
    DVCRFileWriteSectionStart(&out, "host");
    DVCRFileWriteHashStart(&out);
    DVCRFileWriteHashEntryString(&out, "os_display_version", "17.1");
    DVCRFileWriteHashEntryString(&out, "os_build_version", "21B74");
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteSectionEnd(&out);
    DVCRFileWriteSectionStart(&out, "application");
    DVCRFileWriteHashStart(&out);
    DVCRFileWriteHashEntryString(&out, "build_version", "42");
    DVCRFileWriteHashEntryString(&out, "display_version", "1.2");
    DVCRFileWriteHashEnd(&out);
    DVCRFileWriteSectionEnd(&out);
    ASSERT_TRUE(DVCRFileClose(&out));
  }

  // A shared pointer because the launch marker model is built from one. It is made anew for each
  // test, so an answer the manager remembers, such as the previous crash, does not reach the next
  // test.
  std::shared_ptr<DVCRFileManager> fileManager_;
};

TEST_F(ReportFoldersTest, LayoutUnderTheDeviceCaches) {
  const std::string caches = ns::FileManager::defaultManager().cachesDirectory().path();
  const std::string root = caches + "/com.dodevadarud.data/a_b";
  DVCRFileManager& files = *fileManager_;
  EXPECT_EQ(files.cachesPath(), caches);
  EXPECT_EQ(files.pathNamespace(), "a_b");
  EXPECT_EQ(files.rootPath(), root);
  EXPECT_EQ(files.versionedPath(), root + "/v5");
  EXPECT_EQ(files.settingsDirectoryPath(), root + "/v5/settings");
  EXPECT_EQ(files.settingsFilePath(), root + "/v5/settings/settings.json");
  EXPECT_EQ(files.settingsCacheKeyPath(), root + "/v5/settings/cache-key.json");
  EXPECT_EQ(files.structurePath(), root + "/v5/reports");
  EXPECT_EQ(files.activePath(), root + "/v5/reports/active");
  EXPECT_EQ(files.processingPath(), root + "/v5/reports/processing");
  EXPECT_EQ(files.preparedPath(), root + "/v5/reports/prepared");
  EXPECT_EQ(files.pendingPath(), root + "/v5/reports/pending");
  // This folder lies beside the app's own root, not under v5, and its path ends in a slash, so a
  // file name is appended to it directly.
  EXPECT_EQ(files.metricKitDiagnosticsPath(), caches + "/MetricKit/Diagnostics/");

  // Reports are the owner's only, as every folder of the device is; one an
  // older build left open to everyone is closed at the next start.
  ASSERT_TRUE(files.createReportDirectories());
  ASSERT_EQ(::chmod(files.processingPath().c_str(), 0755), 0);
  // Creating the folders a second time must succeed although they all exist, and must also reset
  // the mode of the one just changed.
  ASSERT_TRUE(files.createReportDirectories());
  for (const auto& folder : {files.activePath(), files.processingPath(), files.preparedPath()}) {
    bool isDirectory = false;
    EXPECT_TRUE(ns::FileManager::defaultManager().fileExists(folder, &isDirectory) && isDirectory) << folder;
    EXPECT_EQ(ns::FileManager::defaultManager().attributesOfItem(folder)->posixPermissions, 0700u) << folder;
  }
  // The pending folder has a path but is not among those createReportDirectories makes.
  EXPECT_FALSE(exists(files.pendingPath()));

  auto report = files.setupNewPathForExecutionIdentifier("0123abcd");
  ASSERT_TRUE(report);
  EXPECT_EQ(ns::FileManager::defaultManager().attributesOfItem(*report)->posixPermissions, 0700u);
  EXPECT_EQ(*report, files.activePath() + "/0123abcd");
  touch(*report + "/log_a.dvrecord");
  // Names that start with a dot must be left out both when a report's files are enumerated and
  // when the active folder is listed, so each list below has exactly one entry.
  touch(*report + "/.hidden");
  touch(files.activePath() + "/.DS_Store");
  EXPECT_EQ(files.activePathContents(), std::vector<std::string>{*report});
  std::vector<std::pair<std::string, std::string>> seen;
  // The callback gets the full path and the extension without its dot.
  files.enumerateFilesInDirectory(*report, [&seen](const std::string& path, const std::string& extension) {
    seen.emplace_back(path, extension);
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{*report + "/log_a.dvrecord", "dvrecord"}}));

  // Moving a report on, then removing it.
  ASSERT_TRUE(files.moveItemAtPath(*report, files.processingPath()));
  EXPECT_EQ(files.processingPathContents(), std::vector<std::string>{files.processingPath() + "/0123abcd"});
  EXPECT_TRUE(files.activePathContents().empty());
  EXPECT_FALSE(files.moveItemAtPath("", files.preparedPath()));
  ns::Error error;
  // Here the second argument is the complete new path, so the same call can rename.
  ASSERT_TRUE(files.moveItemAtPathToPath(files.processingPath() + "/0123abcd", files.processingPath() + "/renamed",
                                         &error));
  EXPECT_EQ(files.processingPathContents(), std::vector<std::string>{files.processingPath() + "/renamed"});
  // The source was renamed just above, so this move must fail and fill in the error.
  EXPECT_FALSE(files.moveItemAtPathToPath(files.processingPath() + "/0123abcd", files.preparedPath() + "/x", &error));
  EXPECT_NE(error.code(), 0);
  EXPECT_TRUE(files.removeContentsOfDirectoryAtPath(files.processingPath()));
  EXPECT_TRUE(files.processingPathContents().empty());
  // An empty path and a path where nothing exists both count as failures to remove, not as work
  // already done.
  EXPECT_FALSE(files.removeItemAtPath(""));
  EXPECT_FALSE(files.removeItemAtPath(files.processingPath() + "/gone"));
}

// With "processing" blocked, "active" is made, the file in the way stops the second step and
// "prepared" is not tried, so only "active" is left as a folder.
TEST_F(ReportFoldersTest, ReportDirectoriesAreCreatedInOrderUntilOneFails) {
  struct Case {
    const char* blocked;  // a plain file stands where this folder goes
    std::set<std::string> created;
  } cases[] = {
      {"active", {}},
      {"processing", {"active"}},
      {"prepared", {"active", "processing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    // Each case needs an empty device: a file left at "active" by the first case would stop the
    // second before it reached "processing".
    useApp({{ns::Bundle::kIdentifierKey, ns::Value("a/b")}});
    DVCRFileManager files;
    // Only the parent is made here, so that the blocking file can take the folder's place before
    // the report folders are created.
    ASSERT_TRUE(files.createDirectoryAtPath(files.structurePath()));
    touch(files.structurePath() + "/" + c.blocked);
    EXPECT_FALSE(files.createReportDirectories());
    std::set<std::string> created;
    for (const char* name : {"active", "processing", "prepared"}) {
      bool isDirectory = false;
      // The blocking file exists under the same name, so existence alone would count it as
      // created; it must also be a folder.
      if (ns::FileManager::defaultManager().fileExists(files.structurePath() + "/" + name, &isDirectory) && isDirectory)
        created.insert(name);
    }
    EXPECT_EQ(created, c.created);
    auto errors = linesWithCode("I-DVC000000");
    // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("Unable to create directory"), std::string::npos);
  }
}

TEST_F(ReportFoldersTest, LaunchMarkerIsCheckedAndCreated) {
  DVCRLaunchMarkerModel marker(fileManager_);
  EXPECT_EQ(marker.launchFailureMarkerPath(), fileManager_->structurePath() + "/launchmarker");
  EXPECT_FALSE(marker.createLaunchFailureMarker()) << "its folder is not there yet";
  ASSERT_TRUE(fileManager_->createReportDirectories());

  // The answer tells whether a marker was there before the call, and the call leaves one behind
  // either way. Hence false first, true on the second call, and false again once the marker has
  // been removed.
  EXPECT_FALSE(marker.checkForAndCreateLaunchMarker()) << "no earlier launch failed";
  EXPECT_TRUE(marker.launchFailureMarkerPresent());
  EXPECT_EQ(protectionMark(marker.launchFailureMarkerPath()), "NSFileProtectionNone")
      << "found by a launch before the first unlock too";
  EXPECT_TRUE(marker.checkForAndCreateLaunchMarker()) << "this launch never removed it";
  // Creating the marker over an existing one succeeds.
  EXPECT_TRUE(marker.createLaunchFailureMarker());
  EXPECT_TRUE(marker.removeLaunchFailureMarker());
  EXPECT_FALSE(marker.launchFailureMarkerPresent());
  EXPECT_FALSE(marker.removeLaunchFailureMarker()) << "nothing to remove";
  EXPECT_FALSE(marker.checkForAndCreateLaunchMarker());
}

TEST_F(ReportFoldersTest, PreviousCrashIsLookedUpOnce) {
  ASSERT_TRUE(fileManager_->createDirectoryAtPath(fileManager_->rootPath()));
  touch(fileManager_->rootPath() + "/previously-crashed");
  EXPECT_TRUE(fileManager_->didCrashOnPreviousExecution());
  ns::FileManager::defaultManager().removeItem(fileManager_->rootPath() + "/previously-crashed");
  // The file is gone, but this manager keeps the answer from its first look. The new manager below
  // looks for itself and finds nothing.
  EXPECT_TRUE(fileManager_->didCrashOnPreviousExecution());
  EXPECT_FALSE(DVCRFileManager().didCrashOnPreviousExecution());
}

TEST_F(ReportFoldersTest, InternalReportTakesItsIdentifierFromItsMetadata) {
  ASSERT_TRUE(fileManager_->createReportDirectories());
  std::string folder = *fileManager_->setupNewPathForExecutionIdentifier("f00d");
  EXPECT_EQ(DVCRInternalReport::reportWithPath(folder), nullptr) << "no metadata";
  touch(folder + "/metadata.dvrecord");
  EXPECT_EQ(DVCRInternalReport::reportWithPath(folder), nullptr) << "empty metadata";
  // Well-formed JSON with an identity section but no session_id must be refused just like an empty
  // file.
  std::ofstream(folder + "/metadata.dvrecord") << "{\"identity\":{\"org_id\":\"x\"}}\n";
  EXPECT_EQ(DVCRInternalReport::reportWithPath(folder), nullptr) << "no session id";
  EXPECT_NE(linesWithCode("I-DVC000000").back().find("Unable to read identifier at path"), std::string::npos);

  writeMetadata(folder, "f00d");
  auto report = DVCRInternalReport::reportWithPath(folder);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->identifier(), "f00d");
  EXPECT_EQ(report->directoryName(), "f00d");
  EXPECT_EQ(report->metadataPath(), folder + "/metadata.dvrecord");
  EXPECT_EQ(report->binaryImagePath(), folder + "/binary_images.dvrecord");
  EXPECT_EQ(report->orgID(), "org-1");
  EXPECT_EQ(report->dateCreated(), ns::Date::fromUnixTime(1700000000));
  EXPECT_EQ(report->OSVersion(), "17.1");
  EXPECT_EQ(report->OSBuildVersion(), "21B74");
  EXPECT_EQ(report->bundleVersion(), "42");
  EXPECT_EQ(report->bundleShortVersionString(), "1.2");
  // No custom keys were recorded, which is reported as no value, not as an empty set.
  EXPECT_EQ(report->customKeys(), std::nullopt);

  EXPECT_EQ(DVCRInternalReport::reportWithPath(folder, ""), nullptr);
  EXPECT_EQ(DVCRInternalReport::reportWithPath("", "f00d"), nullptr);
  // An identifier passed in wins over the metadata's: the file still says "f00d". Without one, the
  // report depends on a readable session_id.
  EXPECT_EQ(DVCRInternalReport::reportWithPath(folder, "other")->identifier(), "other");
}

// Events and crashes are separate questions: a custom fatal is a crash without counting as an
// event, recorded errors are events without a crash, and logs or keys alone are neither.
TEST_F(ReportFoldersTest, EventAndCrashFilesDecideWhatAReportHolds) {
  ASSERT_TRUE(fileManager_->createReportDirectories());
  struct Case {
    std::vector<std::string> files;
    bool hasAnyEvents;
    bool isCrash;
  } cases[] = {
      {{}, false, false},
      {{"custom_fatal.dvrecord"}, false, true},
      {{"errors_a.dvrecord"}, true, false},
      {{"log_a.dvrecord", "user_incremental_kv.dvrecord"}, false, false},
      {{"signal.dvrecord"}, true, true},
      {{"metric_kit_fatal.dvrecord"}, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "report" + std::to_string(n++);
    std::string folder = *fileManager_->setupNewPathForExecutionIdentifier(id);
    for (const auto& file : c.files) touch(folder + "/" + file);
    // These folders have no metadata, which is enough because the identifier is given.
    auto report = DVCRInternalReport::reportWithPath(folder, id);
    EXPECT_EQ(report->hasAnyEvents(), c.hasAnyEvents) << id;
    EXPECT_EQ(report->isCrash(), c.isCrash) << id;
  }

  // The crash time: the Mach exception's, else the signal's.
  std::string folder = *fileManager_->setupNewPathForExecutionIdentifier("crashed");
  std::ofstream(folder + "/signal.dvrecord") << "{\"signal\":{\"time\":1700000100}}\n";
  auto report = DVCRInternalReport::reportWithPath(folder, "crashed");
  EXPECT_EQ(report->crashedOnDate(), ns::Date::fromUnixTime(1700000100));
  std::ofstream(folder + "/mach_exception.dvrecord") << "{\"mach_exception\":{\"time\":1700000050}}\n";
  // The same report object now gives a different time, so the files are read at each call and the
  // date must not be cached.
  EXPECT_EQ(report->crashedOnDate(), ns::Date::fromUnixTime(1700000050));
  EXPECT_EQ(DVCRInternalReport::reportWithPath(*fileManager_->setupNewPathForExecutionIdentifier("calm"), "calm")
                ->crashedOnDate(),
            std::nullopt);

  std::vector<std::string> visited;
  // All five candidate paths are visited in this fixed order, though only the signal and Mach
  // exception files exist here, so a callback must cope with a missing file.
  report->enumerateSymbolicatableFilesInContent([&visited](const std::string& path) { visited.push_back(path); });
  EXPECT_EQ(visited, (std::vector<std::string>{folder + "/exception.dvrecord", folder + "/mach_exception.dvrecord",
                                               folder + "/signal.dvrecord", folder + "/metric_kit_fatal.dvrecord",
                                               folder + "/custom_fatal.dvrecord"}));

  // A MetricKit diagnostic left behind makes the newest report a crash.
  EXPECT_FALSE(fileManager_->metricKitDiagnosticFileExists());
  ASSERT_TRUE(fileManager_->createDirectoryAtPath(fileManager_->metricKitDiagnosticsPath()));
  touch(fileManager_->metricKitDiagnosticsPath() + "diagnostic.json");
  EXPECT_TRUE(fileManager_->metricKitDiagnosticFileExists());
  std::string newest = *fileManager_->setupNewPathForExecutionIdentifier("newest");
  // An empty file in the report folder is enough for isCrash() to answer true.
  ASSERT_TRUE(fileManager_->createEmptyMetricKitFile(newest));
  EXPECT_TRUE(DVCRInternalReport::reportWithPath(newest, "newest")->isCrash());
}

TEST_F(ReportFoldersTest, ExecutionIdentifierIs32LowerCaseHexDigits) {
  DVCRExecutionIdentifierModel first, second;
  for (const auto& id : {first.executionID(), second.executionID()}) {
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << id;
  }
  // Two models must not share an identifier, as it names the report's folder, while one model must
  // keep repeating its own.
  EXPECT_NE(first.executionID(), second.executionID());
  EXPECT_EQ(first.executionID(), first.executionID()) << "made once";
}

}  // namespace
}  // namespace dvcr_testing
