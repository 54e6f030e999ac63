// The app's crash reporter as a person meets it: a named pipe left where it
// keeps its launch marker does not stop the app from showing its first
// screen, and a crash is reported at the next launch with the app's own
// functions named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::readWholeFile;
using testing::runProgram;
using testing::RunningProgram;

constexpr const char* kFirstScreen = "This is your first note.";

// The crash reporter's folder of reports ("v5/reports") once a launch made it.
fs::path reportsFolder(const DeviceDirectory& device) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(device.path("App/Library/Caches"), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == "reports" && it->path().parent_path().filename() == "v5") return it->path();
  }
  return {};
}

TEST(HostCrashReportsTest, APipeAtTheLaunchMarkerHoldsNothingUp) {
  DeviceDirectory device;
  ASSERT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
  const fs::path marker = reportsFolder(device) / "launchmarker";
  ASSERT_FALSE(marker.parent_path().empty());
  fs::remove(marker);
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);

  RunningProgram program(device.path());
  if (!program.waitForOutput([](const std::string& screen) { return screen.find(kFirstScreen) != std::string::npos; })) {
    FAIL() << "no first screen (waiting on the pipe?):\n" << program.end(SIGKILL).errors;
  }
  program.type("quit\n");
  auto run = program.finish();
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
}

// Every file under the device that holds `part`, read whole.
std::vector<std::string> filesHolding(const DeviceDirectory& device, const std::string& part) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(device.path(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string bytes = readWholeFile(it->path().string());
    if (bytes.find(part) != std::string::npos) found.push_back(std::move(bytes));
  }
  return found;
}

// Killed by a fault signal while it waits for input, the app records the
// crash; the next launch symbolicates it and hands it on. Frames of the
// app's own code name their functions, though the app exports none.
TEST(HostCrashReportsTest, TheNextLaunchNamesTheAppsOwnFunctionsInItsCrash) {
  DeviceDirectory device;
  RunningProgram program(device.path());
  ASSERT_TRUE(program.waitForOutput([](const std::string& screen) { return screen.find(kFirstScreen) != std::string::npos; }));
  auto crashed = program.end(SIGSEGV);
  ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.errors;

  auto next = runProgram(device.path(), "quit\n");
  ASSERT_TRUE(next.exitedCleanly()) << next.errors;

  // The symbolicated threads: {"symbol":…,"raw_symbol":…,"offset":…,"library":…} per frame.
  const std::regex ownFrame(R"re(\{"symbol":("[^"]*"|null)(,"raw_symbol":"[^"]*")?,"offset":[0-9]+,"library":"quillbox"\})re");
  std::set<std::string> names;
  size_t ownFrames = 0;
  for (const std::string& bytes : filesHolding(device, "\"library\":\"quillbox\"")) {
    for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), ownFrame); it != std::sregex_iterator(); ++it) {
      ++ownFrames;
      if ((*it)[1] != "null") names.insert((*it)[1]);
    }
  }
  ASSERT_GT(ownFrames, 0u) << "no symbolicated frame of the app";
  EXPECT_TRUE(names.contains("\"main\"")) << ownFrames << " frames of the app, named: " << names.size();
}

}  // namespace
}  // namespace quillbox
