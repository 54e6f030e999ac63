// The program ships measurement: a launch's configure step finds the facade
// by its class name and starts the engine for the default app with origin
// "fa", which keeps the options file's app ID and creates its database.
// sqlite3 and plistutil read what the launch left behind. With the
// measurement hosts mapped to a TLS server on 127.0.0.1, the kit's events
// reach the uploaded batch, read with gzip and protoc.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/Network/testing/AnswerFolder.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace quillbox {
namespace {

using testing::runProgram;
using testing::shellQuoted;

TEST(HostMeasurementTest, ALaunchStartsMeasurementThroughTheConfigureStep) {
  testing::DeviceDirectory device;
  auto run = runProgram(device.path(), "quit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.errors;

  std::string bundled = std::string(QUILLBOX_SOURCE_DIR) + "/Notes/Resources/Quillbox.app/ZororiService-Info.plist";
  std::string appID =
      ns::testing::runCommand("plistutil -i " + shellQuoted(bundled) + " -f xml | grep -A1 '<key>ZORORI_APP_ID</key>' "
                              "| sed -n 's:.*<string>\\(.*\\)</string>.*:\\1:p'");
  ASSERT_FALSE(appID.empty());

  std::string persisted = ns::testing::runCommand(
      "plistutil -i " + shellQuoted(device.path("App/Library/Preferences/com.zorori.zmp.measurement.plist")) +
      " -f xml");
  EXPECT_NE(persisted.find("<key>/zorori/measurement/zmp_app_id</key>\n\t<string>" + appID.substr(0, appID.size() - 1) +
                           "</string>"),
            std::string::npos)
      << persisted;
  EXPECT_EQ(persisted.find("rivar_app_id"), std::string::npos) << "the origin is \"fa\", not the ads library's";

  std::string database = device.path("App/Library/Application Support/Zorori/Measurement/zorori-app-measurement.sql");
  std::string tables = ns::testing::runCommand("sqlite3 -batch " + shellQuoted(database) + " .tables");
  EXPECT_NE(tables.find("raw_events"), std::string::npos) << tables;
  EXPECT_NE(tables.find("purchase_transactions"), std::string::npos) << tables;
}

// The device's network as tests/run-scripts lays it down: each host sent to
// a loopback port (Network/hosts), and the TLS server's authority trusted.
void mapHosts(const testing::DeviceDirectory& device, const std::vector<std::pair<std::string, int>>& hosts,
              const std::string& authorityPEM) {
  std::filesystem::create_directories(device.path("Network/TrustedCertificates"));
  std::ofstream mapped(device.path("Network/hosts"));
  for (const auto& [host, port] : hosts) mapped << host << " " << port << "\n";
  std::ofstream(device.path("Network/TrustedCertificates/loopback.pem")) << authorityPEM;
}

// The measurement events (name and origin) of every uploaded batch, as
// protoc prints them after gzip -dc.
std::string uploadedEvents(const testing::DeviceDirectory& device, const net::testing::LoopbackHTTPServer& server) {
  std::string out;
  for (const auto& request : server.requests()) {
    if (request.path() != "/a") continue;
    std::string body = device.path("batch.gz");
    std::ofstream(body, std::ios::binary) << request.body;
    std::string text = ns::testing::runCommand(
        "gzip -dc < " + shellQuoted(body) + " | protoc -I" +
        shellQuoted(std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/WireMessages") +
        " --decode=msrpb.MeasurementBatch UploadMessages.proto");
    // Each event: its "_o" parameter, then (after its other parameters)
    // its name.
    std::regex event(R"re(name: "_o"\s+string_value: "([^"]*)"[\s\S]*?\n    name: "([^"]*)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), event), end; it != end; ++it) {
      out += (*it)[2].str() + " " + (*it)[1].str() + "\n";
    }
  }
  return out;
}

// The device's advertising facts in device.plist reach the engine: the
// launch keeps the identifier's hash, and a later launch with another
// identifier marks the reset and takes a new app instance ID.
TEST(HostMeasurementTest, TheDevicesAdvertisingIdentifierReachesTheEngine) {
  testing::DeviceDirectory device;
  auto launchWith = [&](const std::string& identifier) {
    std::ofstream(device.path("device.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>advertisingIdentifier</key><string>" << identifier << "</string>"
        << "<key>trackingAuthorizationStatus</key><integer>3</integer></dict></plist>\n";
    // Events hours apart: each reads the identifiers again.
    auto run = runProgram(device.path(), "background\nadvance 2h\nforeground\nquit\n");
    EXPECT_TRUE(run.exitedCleanly()) << run.errors;
  };
  auto persisted = [&](const std::string& key) {
    return ns::testing::runCommand(
        "plistutil -i " + shellQuoted(device.path("App/Library/Preferences/com.zorori.zmp.measurement.plist")) +
        " -f xml | grep -A1 '<key>/zorori/measurement/" + key + "</key>' | sed -n 2p | sed 's/^[[:space:]]*//'");
  };
  auto md5 = [](const std::string& text) {
    return ns::testing::runCommand("printf %s " + shellQuoted(text) + " | md5sum | cut -c1-32");
  };
  const std::string first = "6D92078A-8246-4BA4-AE5B-76104861E7DC", second = "0F8A3C5E-1B2D-4E6F-8A9B-C0D1E2F3A4B5";
  launchWith(first);
  EXPECT_EQ(persisted("hashed_idfa"), "<string>" + md5(first).substr(0, 32) + "</string>\n");
  const std::string appInstanceID = persisted("app_instance_id");
  ASSERT_NE(appInstanceID, "");
  EXPECT_EQ(persisted("set_last_advertising_id_reset"), "");

  launchWith(second);
  EXPECT_EQ(persisted("hashed_idfa"), "<string>" + md5(second).substr(0, 32) + "</string>\n");
  EXPECT_NE(persisted("app_instance_id"), appInstanceID) << "another identifier is another user";
  EXPECT_EQ(persisted("set_last_advertising_id_reset"), "<integer>1</integer>\n");
}

// The device's attribution token goes to the attribution service at the
// launch, when Network/hosts maps its host to a server on 127.0.0.1.
TEST(HostMeasurementTest, TheDevicesAttributionTokenIsSentToTheMappedService) {
  testing::DeviceDirectory device;
  net::testing::LoopbackHTTPServer secure(
      net::testing::LoopbackHTTPServer::Options{.tls = true, .names = {"attribution.measurement.invalid"}});
  secure.route("/api/v1/", net::testing::Answer{.status = 200, .body = R"({"attribution": false})"});
  mapHosts(device, {{"attribution.measurement.invalid", secure.port()}}, secure.authorityPEM());
  std::ofstream(device.path("attribution-token")) << "device-token-1\n";
  testing::RunningProgram program(device.path());
  EXPECT_TRUE(secure.waitForRequests(1));
  auto ended = program.finish();
  EXPECT_EQ(ended.signal, 0) << ended.errors;
  auto requests = secure.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/api/v1/");
  EXPECT_EQ(requests[0].body, "device-token-1");
}

// The kit's rating popup, driven as its script does (a happy face, then
// Rate), then the app sent to the background: its upload holds the
// popup's events, logged by the kit with origin "app". A second device
// taps an app of the more-apps list in Settings.
TEST(HostMeasurementTest, TheKitsEventsReachTheUploadedBatch) {
  const std::string tests = std::string(QUILLBOX_SOURCE_DIR) + "/Apps/quillbox/tests/";
  testing::DeviceDirectory device0;
  struct Run {
    const char* what;
    std::string configAnswers, storeAnswers, prepare, script;
    std::vector<std::string> expected;
  } runs[] = {
      {"rating popup", "remote-config-rating", "store-lookup", "", "rating-popup-rate.qbs", {"Rate_Prompt app", "Rate app"}},
      {"more apps", "remote-config-more-apps", "store-more-apps", "older-build-25.py", "more-apps-1.qbs",
       {"More_Apps_Click app"}},
  };
  const std::string appID = "1:418592736104:ios:4efacc18e13af32c";
  std::string configText = device0.path("config.txt");
  std::ofstream(configText) << "version: 1 zmp_app_id: \"" << appID << "\" settings { name: \"test.unused\" value: \"1\" }";
  int encoded = 0;
  const std::string measurementConfig = ns::testing::runCommand(
      "protoc -I" + shellQuoted(std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/WireMessages") +
          " --encode=msrpb.MeasurementConfig ConfigurationMessages.proto < " + shellQuoted(configText),
      &encoded);
  ASSERT_EQ(encoded, 0);
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    testing::DeviceDirectory device;
    net::testing::LoopbackHTTPServer config;
    config.setFallback([root = tests + run.configAnswers](const net::testing::RecordedRequest& request) {
      return net::testing::answerFromFolder(root, request);
    });
    net::testing::LoopbackHTTPServer secure(net::testing::LoopbackHTTPServer::Options{
        .tls = true, .names = {"lookup.store.example", "upload.measurement.invalid", "config.measurement.invalid"}});
    secure.route("/a", net::testing::Answer{.status = 204});
    // The engine's configuration for the app ID of the bundled options
    // file: fetched, it is not asked for again before each upload.
    secure.route("/config/app/" + appID, net::testing::Answer{.status = 200, .body = measurementConfig});
    secure.setFallback([root = tests + run.storeAnswers](const net::testing::RecordedRequest& request) {
      return net::testing::answerFromFolder(root, request);
    });
    mapHosts(device,
             {{"config.tavrix.example", config.port()},
              {"lookup.store.example", secure.port()},
              {"upload.measurement.invalid", secure.port()},
              {"config.measurement.invalid", secure.port()}},
             secure.authorityPEM());
    if (!run.prepare.empty()) {
      int status = 0;
      ns::testing::runCommand("python3 " + shellQuoted(tests + run.prepare) + " " + shellQuoted(device.path()) + " " +
                                  shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app"),
                              &status);
      ASSERT_EQ(status, 0);
    }
    // The script as a person would type it, then the background: the
    // engine uploads as the app leaves the foreground, under a background
    // task the program lets end before it quits at the end of its input.
    testing::RunningProgram program(device.path());
    // Its shots go into the device, not into the folder the tests run in.
    program.type(std::regex_replace(testing::readWholeFile(tests + run.script), std::regex("^shot (\\S+)$",
                                    std::regex::multiline), "shot " + device.path() + "/$1"));
    program.type("wait\nbackground\n");
    auto ended = program.finish();
    EXPECT_EQ(ended.signal, 0) << ended.errors;
    std::string events = uploadedEvents(device, secure);
    for (const auto& e : run.expected) EXPECT_NE(events.find(e + "\n"), std::string::npos) << e << "\n" << events;
  }
}


// The measurement engine's lines on standard error carry the tag of the
// start options, or the one the app's Info.plist names under
// "app_measurement_log_tag" (the bundle copied with that key added, and
// the program pointed at it).
TEST(HostMeasurementTest, MeasurementLinesCarryTheTagOfTheAppsInfoPlist) {
  struct Case {
    const char* what;
    std::optional<std::string> tag;  // added to the Info.plist, when given
    std::string expected;
  } cases[] = {
      {"tag of the start options", std::nullopt, "[DozaveveAnalytics][I-ACS023007] Analytics v."},
      {"empty tag in the Info.plist", "", "[DozaveveAnalytics][I-ACS023007] Analytics v."},
      {"tag of the Info.plist", "[NotesMeasure]", "[NotesMeasure][I-ACS023007] Analytics v."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::DeviceDirectory device, bundles;
    const std::string bundle = bundles.path("quillbox.app");
    std::filesystem::copy(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app", bundle,
                          std::filesystem::copy_options::recursive);
    if (c.tag) {
      std::string info = testing::readWholeFile(bundle + "/Info.plist");
      const size_t dict = info.find("<dict>\n");
      ASSERT_NE(dict, std::string::npos);
      info.insert(dict + 7, "\t<key>app_measurement_log_tag</key>\n\t<string>" + *c.tag + "</string>\n");
      std::ofstream(bundle + "/Info.plist", std::ios::trunc) << info;
    }
    testing::ScopedEnvironment environment({{"QUILLBOX_BUNDLE", bundle}});
    auto run = runProgram(device.path(), "quit\n", {"-ZOVLoggerForceSTDERR"});
    EXPECT_TRUE(run.exitedCleanly()) << run.errors;
    EXPECT_NE(run.errors.find(c.expected), std::string::npos) << run.errors;
  }
}

}  // namespace
}  // namespace quillbox
