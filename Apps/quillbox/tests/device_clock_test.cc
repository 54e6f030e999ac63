// The device's clock across launches never goes back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "Apps/quillbox/DeviceClock.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/PropertyList.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

TEST(DeviceClockTest, StartsAtRealTimePlusItsLeadAndNeverBeforeWhatItShowed) {
  testing::DeviceDirectory device;
  const ns::Date real(800000000.0);
  EXPECT_EQ(DeviceClock::startingTime(real, device.path()), real);  // a new device
  struct Case {
    const char* name;
    double offset;
    double shown;  // from `real`
    double start;  // from `real`
  };
  const Case cases[] = {
      {"ahead of real time", 3600, -100, 3600},
      {"showed a later time", 10, 86400, 86400},
      {"behind real time", -500, -600, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ns::Dictionary saved{{"offset", ns::Value(c.offset)}, {"shown", ns::Value(real.addingTimeInterval(c.shown))}};
    ASSERT_TRUE(ns::writePropertyListFile(ns::Value(saved), DeviceClock::path(device.path()),
                                          ns::PropertyListFormat::Binary, nullptr));
    EXPECT_EQ(DeviceClock::startingTime(real, device.path()), real.addingTimeInterval(c.start));
  }
}

TEST(DeviceClockTest, SavedClockReadsBackWhereItStood) {
  testing::DeviceDirectory device;
  ns::Clock::useVirtual(ns::Date(900000000.0));
  DeviceClock::save(device.path());
  ns::Clock::useReal();
  EXPECT_EQ(DeviceClock::startingTime(ns::Date(800000000.0), device.path()), ns::Date(900000000.0));
}

// As a person finds it: a day moved ahead in one launch, then a note in the
// next is still newer than the automatic backup of the first, so it gets a
// backup of its own.
TEST(DeviceClockTest, ALaterLaunchDoesNotGoBackBeforeTheLastBackup) {
  testing::DeviceDirectory device;
  auto first = testing::runProgram(device.path(),
                                   "set NTSettingsAutoBackup YES\nadvance 1d\ntap AddButton-Ball\ntype One\nquit\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.output << first.errors;
  auto second = testing::runProgram(device.path(), "back\ntap AddButton-Ball\ntype Two\nback\nquit\n");
  ASSERT_TRUE(second.exitedCleanly()) << second.output << second.errors;
  size_t archives = 0;
  for (const auto& entry : fs::directory_iterator(device.path("App/Documents/backups.Notes")))
    archives += entry.path().extension() == ".quillbox";
  EXPECT_EQ(archives, 2u);
}

// Each action moves the clock on for its animations to end; that must not
// leave it ahead of real time: after 120 typed lines, in a script and at
// the terminal, a second launch finds the device's clock ahead of real time
// by the hour `advance` asked for and no more.
TEST(DeviceClockTest, EditingLeavesTheClockNoFurtherAheadThanAdvanceTookIt) {
  std::string script = "tap AddButton-Ball\nadvance 1h\n";
  for (int line = 1; line <= 120; ++line) script += "type Line " + std::to_string(line) + "\\n\n";
  script += "back\n";
  for (bool atTheTerminal : {false, true}) {
    SCOPED_TRACE(atTheTerminal ? "at the terminal" : "in a script");
    testing::DeviceDirectory device;
    auto run = testing::runProgram(device.path(), script, {}, atTheTerminal);
    ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    auto since = std::chrono::system_clock::now().time_since_epoch();
    ns::Date real = ns::Date::fromUnixTime(std::chrono::duration<double>(since).count());
    double lead = DeviceClock::startingTime(real, device.path()).timeIntervalSince(real);
    EXPECT_LE(lead, 3600.01);
    EXPECT_GT(lead, 3500.0);
  }
}

}  // namespace
}  // namespace quillbox
