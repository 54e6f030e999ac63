// The program reports its own first launch: the engine started by the
// configure step records the first open ("_f") and its engagement ("_e"),
// and a second launch of the same device records no other first open.
// sqlite3 reads what the launches left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Foundation/tests/PropertyListTestSupport.h"

namespace quillbox {
namespace {

using testing::runProgram;
using testing::shellQuoted;

// What sqlite3 answers to `sql` on the measurement database of the program
// on `device` (nothing while the program holds it locked).
std::string measurementQuery(const testing::DeviceDirectory& device, const std::string& sql) {
  return ns::testing::runCommand(
      "sqlite3 -batch -readonly " +
      shellQuoted(device.path("App/Library/Application Support/Zorori/Measurement/zorori-app-measurement.sql")) + " " +
      shellQuoted(sql) + " 2>/dev/null");
}

TEST(HostMeasurementTest, TheFirstLaunchRecordsItsFirstOpenAndEngagementOnce) {
  testing::DeviceDirectory device;
  // The first open, and whether engagement followed it (the session and
  // screens report more of it as the program runs).
  auto names = [&] {
    return measurementQuery(device,
                            "SELECT name FROM raw_events WHERE name = '_f' UNION ALL SELECT '_e' WHERE EXISTS (SELECT 1 "
                            "FROM raw_events WHERE name = '_e' AND rowid > (SELECT min(rowid) FROM raw_events WHERE "
                            "name = '_f'))");
  };
  auto first = runProgram(device.path(), "quit\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.errors;
  EXPECT_EQ(names(), "_f\n_e\n");
  EXPECT_EQ(measurementQuery(device, "SELECT count(*) FROM user_attributes WHERE name IN ('_fot', '_fi')"), "2\n");

  auto second = runProgram(device.path(), "quit\n");
  ASSERT_TRUE(second.exitedCleanly()) << second.errors;
  EXPECT_EQ(names(), "_f\n_e\n") << "a later launch is no first open";
}

// A launch left at its first screen stores its events without waiting for
// the person to act: they are counted in the database as they are stored
// (sqlite3 reading beside the program), the program is then killed, and a
// second reader finds the first open, the session's start and the screen
// views.
TEST(HostMeasurementTest, ALaunchLeftAtItsFirstScreenStoresItsEventsWithoutInput) {
  testing::DeviceDirectory device;
  auto stored = [&] {
    return measurementQuery(device,
                            "SELECT DISTINCT name FROM raw_events WHERE name IN ('_f', '_s', '_vs') ORDER BY name");
  };
  testing::RunningProgram program(device.path());
  ASSERT_TRUE(program.waitForOutput(
      [](const std::string& screen) { return screen.find("(help lists the commands)") != std::string::npos; }));
  // Nothing is typed. Each look starts sqlite3, so it looks ten times a second, for a minute at most.
  bool storedWhileLeft = false;
  for (int look = 0; look < 600 && !storedWhileLeft; ++look) {
    storedWhileLeft = stored() == "_f\n_s\n_vs\n";
    if (!storedWhileLeft) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto killed = program.end(SIGKILL);
  EXPECT_EQ(killed.signal, SIGKILL) << killed.errors;
  EXPECT_TRUE(storedWhileLeft);
  EXPECT_EQ(stored(), "_f\n_s\n_vs\n");
}

}  // namespace
}  // namespace quillbox
