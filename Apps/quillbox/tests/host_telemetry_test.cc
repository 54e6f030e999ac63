// The program's launch configures the telemetry core from the bundle's
// options file, and the core records the day's heartbeat once the app is
// active. Crash reporting, started by that configuration, asks the
// installations service for an ID, whose request carries the stored
// heartbeats away: a server on 127.0.0.1 catches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace quillbox {
namespace {

using testing::readWholeFile;
using testing::runProgram;

// The heartbeats file of the app ID in Notes/Resources/Quillbox.app/ZororiService-Info.plist.
constexpr const char* kHeartbeatsFile =
    "App/Library/Application Support/zorori-heartbeat-storage/heartbeats-1_418592736104_ios_4efacc18e13af32c";

TEST(HostTelemetryTest, ALaunchStoresTheDaysHeartbeatWithTheUserAgent) {
  testing::DeviceDirectory device;
  net::testing::LoopbackHTTPServer server;
  server.setFallback([](const net::testing::RecordedRequest&) { return net::testing::Answer{}; });
  std::filesystem::create_directories(device.path("App/Library/Preferences"));
  ns::Error error;
  ASSERT_TRUE(ns::writePropertyListFile(ns::Dictionary{{"ZEVUdederozedaruAPIBaseURL", server.url("").absoluteString()}},
                                        device.path("App/Library/Preferences/tavrix.Pennalo.plist"),
                                        ns::PropertyListFormat::XML, &error));
  // Two launches: a heartbeat whose write had not started when the first
  // one quit is written by the second, and the day is recorded once.
  for (int launch = 0; launch < 2; ++launch) {
    auto run = runProgram(device.path(), "quit\n");
    ASSERT_TRUE(run.exitedCleanly()) << run.errors;
  }
  std::string agents;
  for (const auto& request : server.requests()) {
    std::optional<std::string> header = request.header("x-dozaveve-client");
    if (!header) continue;
    std::string encoded = device.path("header");
    std::ofstream(encoded) << *header;
    int status = 0;
    agents += ns::testing::runCommand(
        "python3 -c 'import base64, gzip, json, sys; t = open(sys.argv[1]).read(); "
        "t += \"=\" * (-len(t) % 4); d = json.loads(gzip.decompress(base64.urlsafe_b64decode(t))); "
        "print(\"\\n\".join(h[\"agent\"] for h in d.get(\"heartbeats\", [])))' " +
            testing::shellQuoted(encoded),
        &status);
  }
  std::string stored = readWholeFile(device.path(kHeartbeatsFile));
  std::string heartbeats = agents + stored;
  EXPECT_NE(heartbeats.find("apple-platform/ios "), std::string::npos) << heartbeats;
  // The core and the libraries the app ships: crash reporting, installations and sessions.
  EXPECT_NE(heartbeats.find(" dozaveve-dodevadarud/10.16.0 "), std::string::npos) << heartbeats;
  EXPECT_NE(heartbeats.find(" zov-install/10.16.0 zov-ios/10.16.0 zov-ses/10.16.0"), std::string::npos)
      << heartbeats;
  size_t first = heartbeats.find("apple-platform/ios ");
  EXPECT_EQ(heartbeats.find("apple-platform/ios ", first + 1), std::string::npos)
      << "one heartbeat a day: " << heartbeats;
}

// The transport's stored events, wherever they are: waiting or in a batch.
size_t storedTelemetryEvents(const testing::DeviceDirectory& device) {
  std::string root = device.path("App/Library/Caches/zorori-sdks-events/ZTCORFlatFileStorage");
  size_t count = 0;
  for (const char* directory : {"/vov_event_data", "/vov_batch_data"}) {
    if (!std::filesystem::exists(root + directory)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + directory)) {
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') ++count;
    }
  }
  return count;
}

// Launched offline and never brought back to the foreground, a device
// still drops its telemetry once it has expired (a week after it was
// made): stored telemetry does not grow with the number of launches.
TEST(HostTelemetryTest, OfflineLaunchesDropExpiredEventsAtTheNextLaunch) {
  testing::DeviceDirectory device;
  std::vector<size_t> stored;
  for (const char* script : {"quit\n", "quit\n", "advance 700000\nquit\n", "quit\n"}) {
    auto run = runProgram(device.path(), script);
    ASSERT_TRUE(run.exitedCleanly()) << run.errors;
    stored.push_back(storedTelemetryEvents(device));
  }
  ASSERT_GT(stored[0], 0u);
  // Each launch adds the same events; those of the first three launches
  // expired during the third, so the fourth keeps only its own.
  size_t perLaunch = stored[0];
  EXPECT_EQ(stored[1], 2 * perLaunch);
  EXPECT_EQ(stored[2], 3 * perLaunch);
  EXPECT_EQ(stored[3], perLaunch);
}

}  // namespace
}  // namespace quillbox
