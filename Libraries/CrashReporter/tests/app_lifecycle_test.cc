// Crash reporting as the app lives it, in a real program on a temporary
// device (tests/app_child): configuring the default app starts it; a run
// records an error and a kit log line and is killed by SIGSEGV; the next
// run says so, and packages and uploads the report at once to a server on
// 127.0.0.1. With collection off nothing moves until the app decides.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/tests/UserLoggingRecords.h"
#include "Libraries/CrashReporter/Reports/tests/ReportFolders.h"
#include "Libraries/CrashReporter/tests/AppChild.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace dvcr_testing {
namespace {

class AppLifecycleTest : public CrashReporterTest {
 protected:
  void SetUp() override {
    CrashReporterTest::SetUp();
    server_.setFallback([](const net::testing::RecordedRequest&) { return net::testing::Answer{}; });
    // The report folders are named after the app's bundle identifier.
    ns::Bundle::setMainBundlePath(bundle());
  }
  void TearDown() override { ns::Bundle::setMainBundlePath(""); }

  // The main bundle: Info.plist with the upload address of target 1002 on
  // the loopback server, and the options file.
  void writeBundle(bool collectionEnabled, bool legacyKey = false) {
    writeAppBundle(bundle(), server_.url("/upload/csh").absoluteString(), collectionEnabled, legacyKey);
  }
  std::string bundle() const { return path("bundle"); }
  std::vector<std::string> arguments(std::vector<std::string> commands) const {
    commands.insert(commands.begin(), {device_->directory(), bundle()});
    return commands;
  }
  std::vector<std::string> runToEnd(const std::vector<std::string>& commands) {
    AppChild child(arguments(commands));
    std::vector<std::string> lines = child.remainingLines();
    EXPECT_EQ(child.wait(), 0);
    return lines;
  }
  // A run that records, turns the main queue once and is killed by SIGSEGV;
  // the line that reported the error.
  int crashingRun() {
    AppChild child(arguments({"record", "turn", "wait"}));
    std::string recorded = child.readLine();
    EXPECT_EQ(recorded.rfind("recorded ", 0), 0u) << recorded;
    EXPECT_EQ(child.readLine(), "ready");
    // The first main-queue turn took the launch marker away.
    EXPECT_EQ(child.readLine(), "launch marker gone");
    child.signal(SIGSEGV);
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    return std::atoi(recorded.c_str() + std::strlen("recorded "));
  }
  // A run that starts crash reporting, logs `event` through the
  // measurement facade (when given) and is killed by SIGSEGV while its
  // main loop runs; the crashed report's folder.
  std::string crashAfterEvent(const std::string& event) {
    std::vector<std::string> commands{"started"};
    if (!event.empty()) commands.insert(commands.end(), {"event", event});
    commands.push_back("wait");
    AppChild child(arguments(commands));
    EXPECT_EQ(child.readLine(), "started true");
    if (!event.empty()) {
      EXPECT_EQ(child.readLine(), "logged " + event);
    }
    EXPECT_EQ(child.readLine(), "ready");
    child.signal(SIGSEGV);
    int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    std::vector<std::string> reports = activeReports();
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? "" : reports[0];
  }
  // The measurement database the app child's engine keeps.
  std::string measurementDatabase() const {
    return path("App/Library/Application Support/Zorori/Measurement/zorori-app-measurement.sql");
  }
  // protoc's text of bytes read from `file` as the message `type` of the
  // measurement upload messages.
  std::string decodeMeasurement(const std::string& type, const std::string& file) {
    std::string messages = std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/WireMessages";
    return run("protoc -I'" + messages + "' --decode=msrpb." + type + " UploadMessages.proto < '" + file + "' 2>&1");
  }
  std::vector<std::string> activeReports() const {
    DVCRFileManager fileManager;
    return fileManager.activePathContents();
  }
  // The crash reporter's settings come from the loopback server, which
  // answers them with `document` (the rest as before).
  void serveSettings(std::string document, int status = 200) {
    ns::UserDefaults::resetStandardUserDefaults();
    ns::UserDefaults::standardUserDefaults()->setObject(ns::Value(server_.origin()), "DVCRSettingsBaseURL");
    ASSERT_TRUE(ns::UserDefaults::standardUserDefaults()->synchronize());
    ns::UserDefaults::resetStandardUserDefaults();
    server_.setFallback([document = std::move(document), status](const net::testing::RecordedRequest& request) {
      if (request.path().rfind("/api/v2/platforms/", 0) != 0) return net::testing::Answer{};
      return net::testing::Answer{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = document};
    });
  }
  size_t requestsFor(const std::string& pathStart) const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path().rfind(pathStart, 0) == 0;
    return count;
  }

  net::testing::LoopbackHTTPServer server_;
};

TEST_F(AppLifecycleTest, ACrashedRunIsReportedAndUploadedByTheNext) {
  writeBundle(true);
  int reportingLine = crashingRun();
  std::vector<std::string> reports = activeReports();
  ASSERT_EQ(reports.size(), 1u);
  std::string crashed = reports[0];
  EXPECT_TRUE(std::filesystem::exists(crashed + "/signal.dvrecord"));
  EXPECT_TRUE(std::filesystem::exists(crashed + "/errors_a.dvrecord"));
  // The session the sessions library started reached the metadata.
  EXPECT_TRUE(std::regex_search(readAll(crashed + "/metadata.dvrecord"),
                                std::regex("\"app_vitals_session_id\":\"[0-9a-f]{32}\"")));

  AppChild next(arguments({"crashed", "started", "handled", "pause", "pause", "pause", "pause"}));
  EXPECT_EQ(next.readLine(), "crashed true");
  EXPECT_EQ(next.readLine(), "started true");
  EXPECT_EQ(next.readLine(), "handled");
  EXPECT_TRUE(server_.waitForRequests(1));
  next.remainingLines();
  EXPECT_EQ(next.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(crashed));
  ASSERT_EQ(server_.requests().size(), 1u);

  // The batch, gunzipped and read by protoc: one "1206" event.
  net::testing::RecordedRequest request = server_.requests()[0];
  EXPECT_EQ(request.header("content-encoding"), "gzip");
  std::string gz = path("batch.gz");
  std::ofstream(gz, std::ios::binary) << request.body;
  run("gzip -dc < '" + gz + "' > '" + gz + ".plain'");
  std::string batch = readAll(gz + ".plain");
  std::string transport = std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/EventTransport";
  std::string decoded = run("protoc -I'" + transport + "' --decode=LogBatchRequest UploadMessages.proto < '" + gz +
                            ".plain' 2>&1");
  EXPECT_NE(decoded.find("log_source: 1206"), std::string::npos) << decoded;

  // The report's files, and in them the error and this launch's keys.
  std::map<std::string, std::string> files;
  for (const auto& source : protoFields(batch, 1))
    for (const auto& event : protoFields(source, 3))
      for (const auto& report : protoFields(event, 6))
        for (const auto& payload : protoFields(report, 10))
          for (const auto& file : protoFields(payload, 1)) files[protoFields(file, 1).at(0)] = protoFields(file, 2).at(0);
  ASSERT_TRUE(files.count("signal.dvrecord"));
  ASSERT_TRUE(files.count("errors_a.dvrecord"));
  std::string errors = path("errors_a.dvrecord");
  std::ofstream(errors, std::ios::binary) << files["errors_a.dvrecord"];
  std::string domainAndCode = run(
      "python3 -c 'import json, sys; e = json.loads(open(sys.argv[1]).readline())[\"error\"]; "
      "print(e[\"domain\"], e[\"code\"])' '" + errors + "'");
  std::string hex = domainAndCode.substr(0, domainAndCode.find(' '));
  EXPECT_EQ(run("printf %s " + hex + " | xxd -r -p"), "main.cc");
  EXPECT_EQ(std::atoi(domainAndCode.c_str() + hex.size() + 1), reportingLine);
  std::string keys = files["internal_incremental_kv.dvrecord"];
  for (const char* key : {"com.dodevadarud.kit-start-time", "com.dodevadarud.first-run-loop-time"}) {
    std::string hexKey = run("printf %s '" + std::string(key) + "' | xxd -p -c 256");
    hexKey.erase(hexKey.find_last_not_of("\n") + 1);
    EXPECT_NE(keys.find(hexKey), std::string::npos) << key;
  }
  std::string log = files["log_a.dvrecord"];
  EXPECT_FALSE(log.empty());
}

TEST_F(AppLifecycleTest, FormattedLogLinesReachThisLaunchsLog) {
  writeBundle(false);
  EXPECT_EQ(runToEnd({"format"}), (std::vector<std::string>{"formatted"}));
  std::vector<std::string> reports = activeReports();
  ASSERT_EQ(reports.size(), 1u);
  // Breadcrumbs of the app's own events may stand between them.
  std::vector<std::string> ours;
  for (const auto& line : decodedRecords(reports[0] + "/log_a.dvrecord")) {
    if (line.rfind("log $A$:", 0) != 0) ours.push_back(line.substr(0, line.find(" @")));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"log formatted 1", "log gathered 2"}));
}

TEST_F(AppLifecycleTest, TheLegacyInfoPlistKeyStopsTheStart) {
  writeBundle(true, true);
  EXPECT_EQ(runToEnd({"started"}), (std::vector<std::string>{"started false"}));
}

TEST_F(AppLifecycleTest, ASecondInstanceIsRefusedAndASecondCheckAnswersFalseAtOnce) {
  writeBundle(false);
  EXPECT_EQ(runToEnd({"second", "check", "check"}),
            (std::vector<std::string>{"second refused", "same true", "unsent false", "unsent false"}));
}

TEST_F(AppLifecycleTest, WithCollectionOffAReportWaitsUntilTheAppDeletesIt) {
  writeBundle(false);
  crashingRun();
  std::vector<std::string> reports = activeReports();
  ASSERT_EQ(reports.size(), 1u);

  // Only the first check is answered with the waiting report; a second one
  // is told at once that there is none.
  EXPECT_EQ(runToEnd({"crashed", "check", "check", "pause", "pause"}),
            (std::vector<std::string>{"crashed true", "unsent true", "unsent false"}));
  EXPECT_TRUE(std::filesystem::exists(reports[0]));
  EXPECT_EQ(runToEnd({"delete", "send", "started", "handled"}), (std::vector<std::string>{"started true", "handled"}));
  EXPECT_FALSE(std::filesystem::exists(reports[0]));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AppLifecycleTest, TurningCollectionOnSendsTheWaitingReport) {
  writeBundle(false);
  crashingRun();
  std::vector<std::string> reports = activeReports();
  ASSERT_EQ(reports.size(), 1u);

  AppChild next(arguments({"enable", "started", "handled", "pause", "pause", "pause", "pause"}));
  EXPECT_EQ(next.readLine(), "started true");
  EXPECT_EQ(next.readLine(), "handled");
  EXPECT_TRUE(server_.waitForRequests(1));
  next.remainingLines();
  EXPECT_EQ(next.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(reports[0]));
}

// With measurement linked, the crash reporter hears the app's events and
// writes each as a "$A$:" breadcrumb of the running report's log; the
// launch after a crash tells measurement of it: "_ae" with "fatal" 1, a
// real-time event of origin "crx". No measurement host is mapped: the
// event stays in the database for sqlite3 and protoc to read.
TEST_F(AppLifecycleTest, AppEventsBecomeBreadcrumbsAndTheNextLaunchLogsTheCrashToMeasurement) {
  writeBundle(true);
  std::string crashed = crashAfterEvent("tapped_note");
  ASSERT_FALSE(crashed.empty());
  std::vector<std::string> log = decodedRecords(crashed + "/log_a.dvrecord");
  bool found = false;
  for (const auto& line : log) {
    found = found || line.rfind(R"(log $A$:{"name":"tapped_note","parameters":{"_o":"app","step":1}} @)", 0) == 0;
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(log);

  EXPECT_EQ(runToEnd({"crashed", "started", "handled", "measured"}),
            (std::vector<std::string>{"crashed true", "started true", "handled", "measured"}));
  EXPECT_EQ(run("sqlite3 -batch '" + measurementDatabase() +
                "' \"SELECT name, is_realtime FROM raw_events WHERE name IN ('tapped_note', '_ae') ORDER BY rowid\""),
            "tapped_note|0\n_ae|1\n");
  std::string blob = path("ae.pb");
  run("sqlite3 -batch '" + measurementDatabase() + "' \"SELECT hex(data) FROM raw_events WHERE name = '_ae'\" | xxd -r -p > '" +
      blob + "'");
  std::string event = decodeMeasurement("Event", blob);
  EXPECT_TRUE(std::regex_search(event, std::regex(R"(name: "fatal"\s+int_value: 1\b)"))) << event;
  EXPECT_TRUE(std::regex_search(event, std::regex(R"(name: "_o"\s+string_value: "crx")"))) << event;
  EXPECT_TRUE(std::regex_search(event, std::regex(R"(name: "timestamp"\s+int_value: \d+)"))) << event;
}

// With the measurement hosts mapped to a TLS server on 127.0.0.1 and the
// debug switch on (uploads follow an event within a second), the launch
// after a crash uploads the crash event: the batch, read with gzip and
// protoc, holds "_ae" of origin "crx" with "fatal" 1.
TEST_F(AppLifecycleTest, TheLaunchAfterACrashUploadsTheCrashEvent) {
  net::testing::LoopbackHTTPServer measurement(net::testing::LoopbackHTTPServer::Options{
      .tls = true, .names = {"upload.measurement.invalid", "config.measurement.invalid"}});
  measurement.route("/a", net::testing::Answer{.status = 204});
  measurement.setFallback([](const net::testing::RecordedRequest&) { return net::testing::Answer{.status = 404}; });
  for (const char* host : {"upload.measurement.invalid", "config.measurement.invalid"}) {
    ASSERT_TRUE(net::mapHostToLoopback(host, measurement.port()));
  }
  ASSERT_TRUE(net::trustCertificateAuthority("measurement-test", measurement.authorityPEM()));
  writeBundle(true);
  ASSERT_FALSE(crashAfterEvent("").empty());

  AppChild next(arguments({"-VOZIzizuzoveDebugEnabled", "crashed", "started", "wait"}));
  EXPECT_EQ(next.readLine(), "crashed true");
  EXPECT_EQ(next.readLine(), "started true");
  // Each request is counted as it comes; the bound only ends a failed test.
  // A batch of the launch's own events may go first, the crash event's
  // logging being slower than theirs: every batch is read until one holds it.
  std::string batch;
  size_t uploads = 0;
  for (size_t seen = 1; batch.find("name: \"_ae\"") == std::string::npos && measurement.waitForRequests(seen);
       ++seen) {
    auto requests = measurement.requests();
    if (requests.size() < seen || requests[seen - 1].path() != "/a") continue;
    EXPECT_EQ(requests[seen - 1].method, "POST");
    std::string body = path("batch" + std::to_string(++uploads) + ".gz");
    writeAll(body, requests[seen - 1].body);
    run("gzip -dc < '" + body + "' > '" + body + ".plain'");
    batch = decodeMeasurement("MeasurementBatch", body + ".plain");
  }
  next.signal(SIGKILL);
  next.wait();
  ASSERT_GT(uploads, 0u) << "no batch reached the server";
  EXPECT_NE(batch.find("name: \"_ae\""), std::string::npos) << batch;
  EXPECT_TRUE(std::regex_search(batch, std::regex(R"(name: "fatal"\s+int_value: 1\b)"))) << batch;
  EXPECT_TRUE(std::regex_search(batch, std::regex(R"(name: "_o"\s+string_value: "crx")"))) << batch;
}

// Settings a launch downloaded are read from their cache by the next
// launches, before anything asks for a setting: no launch downloads them
// again while they are fresh.
TEST_F(AppLifecycleTest, SettingsAreDownloadedOnceAndReadFromTheCacheByLaterLaunches) {
  writeBundle(true);
  serveSettings(R"({"cache_duration":86400,"features":{"collect_reports":true}})");
  EXPECT_EQ(runToEnd({"started", "settings"}), (std::vector<std::string>{"started true", "settings fresh collect yes"}));
  ASSERT_EQ(requestsFor("/api/v2/platforms/"), 1u);
  for (int launch = 0; launch < 2; ++launch) {
    EXPECT_EQ(runToEnd({"started", "settings", "handled"}),
              (std::vector<std::string>{"started true", "settings fresh collect yes", "handled"}));
  }
  EXPECT_EQ(requestsFor("/api/v2/platforms/"), 1u) << "downloaded again while fresh";
}

// A server's "collect_reports" false, once cached, holds at every later
// launch from its start: the report a crash left is deleted, not sent,
// though the settings server no longer answers.
TEST_F(AppLifecycleTest, CachedSettingsThatStopCollectingDeleteTheNextReportsUnsent) {
  writeBundle(true);
  serveSettings(R"({"features":{"collect_reports":false}})");
  EXPECT_EQ(runToEnd({"started", "settings"}), (std::vector<std::string>{"started true", "settings fresh collect no"}));
  crashingRun();
  std::vector<std::string> reports = activeReports();
  ASSERT_EQ(reports.size(), 1u);

  serveSettings("{}", 500);
  EXPECT_EQ(runToEnd({"crashed", "settings", "started", "handled", "pause", "pause"}),
            (std::vector<std::string>{"crashed true", "settings fresh collect no", "started true", "handled"}));
  EXPECT_FALSE(std::filesystem::exists(reports[0]));
  EXPECT_EQ(requestsFor("/upload/"), 0u) << "a report was sent";
  EXPECT_EQ(requestsFor("/api/v2/platforms/"), 1u);
}

// Settings planted with a cache key that cannot be read are thrown away at
// start-up (both files), and their values never apply.
TEST_F(AppLifecycleTest, SettingsWithAnUnreadableCacheKeyAreDeletedAtStartUp) {
  writeBundle(true);
  DVCRFileManager files;
  std::filesystem::create_directories(files.settingsDirectoryPath());
  writeAll(files.settingsFilePath(), R"({"features":{"collect_reports":false}})");
  writeAll(files.settingsCacheKeyPath(), "{\"created_at\":");
  EXPECT_EQ(runToEnd({"settings-gone", "started"}), (std::vector<std::string>{"settings files gone", "started true"}));
}

// The system's diagnostics reach the app through the files that stand in
// for them: once the settings ask for MetricKit data, the launch after a
// crash writes the crash's diagnostic beside its report and the hang into
// its own, and the files are gone.
TEST_F(AppLifecycleTest, WaitingDiagnosticsAreWrittenIntoTheReportsAtTheNextLaunch) {
  writeBundle(true);
  serveSettings(R"({"features":{"collect_metric_kit":true}})");
  EXPECT_EQ(runToEnd({"started", "settings"}), (std::vector<std::string>{"started true", "settings fresh collect yes"}));
  writeBundle(false);  // the reports stay to be read
  crashingRun();
  std::vector<std::string> reports = activeReports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string crashed = reports[0];

  const std::string waiting = path("App/Library/Caches/MetricKit/Diagnostics");
  std::filesystem::create_directories(waiting);
  writeAll(waiting + "/payload.json", R"({"timeStampBegin": 1700000000, "timeStampEnd": 1700003600,
    "crashDiagnostics": [{"applicationVersion": "3.1", "signal": 11, "metaData": {"osVersion": "16.0"},
      "callStackTree": {"callStackPerThread": true, "callStacks": [{"threadAttributed": true,
        "callStackRootFrames": [{"address": 4096, "offsetIntoBinaryTextSegment": 96, "sampleCount": 1,
          "binaryName": "quillbox", "binaryUUID": "U"}]}]}}],
    "hangDiagnostics": [{"applicationVersion": "3.1", "hangDuration": 2.5}]})");
  EXPECT_EQ(runToEnd({"crashed", "check"}), (std::vector<std::string>{"crashed true", "unsent true"}));

  EXPECT_TRUE(std::filesystem::is_empty(waiting)) << "delivered once";
  const char* summary =
      "import json, sys\n"
      "for l in open(sys.argv[1]):\n"
      "  (k, v), = json.loads(l).items()\n"
      "  if k == 'metric_kit_fatal': print(k, v['time'], v['end_time'], v['signal'], v['name'], v['code_name'], "
      "v['app_version'], v['metadata'])\n"
      "  elif k == 'threads': print(k, v)\n"
      "  else: print(k, v['type'], v['name'], v['hang_duration'])\n";
  writeAll(path("summary.py"), summary);
  EXPECT_EQ(run("python3 '" + path("summary.py") + "' '" + crashed + "/metric_kit_fatal.dvrecord'"),
            "metric_kit_fatal 1700000000 1700003600 11 SIGSEGV  3.1 {'osVersion': '16.0'}\n"
            "threads [{'registers': {}, 'stacktrace': [4096], 'crashed': True}]\n");
  reports = activeReports();
  ASSERT_EQ(reports.size(), 2u);
  const std::string current = reports[0] == crashed ? reports[1] : reports[0];
  EXPECT_EQ(run("python3 '" + path("summary.py") + "' '" + current + "/metric_kit_nonfatal.dvrecord'"),
            "exception metrickit_nonfatal hang_event 2.5\n");
}

}  // namespace
}  // namespace dvcr_testing
