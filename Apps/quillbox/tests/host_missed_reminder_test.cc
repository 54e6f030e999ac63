// A reminder that fell due while the program was not running: the next
// launch shows it with its first screen, once (the "Reminder:" line at the
// terminal, and in a window the banner too); the launch after that does not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "Apps/quillbox/DeviceClock.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Apps/quillbox/tests/VirtualDisplay.h"
#include "Apps/quillbox/tests/WindowedProgram.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Graphics/Image.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::TypedProgram;

const std::string kReminder = "Reminder: It's time to read this note: Call Ann";
const std::string kFirstScreenEnd = "(help lists the commands)";

// A note with a reminder an hour ahead; then the device's clock stands two
// hours on, as after a night switched off: it fell due meanwhile.
void missAReminder(const DeviceDirectory& device) {
  auto written = testing::runProgram(
      device.path(), "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\nexpect (Reminder)\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
  ns::Dictionary clock{{"offset", ns::Value(2 * 3600.0)}};
  ASSERT_TRUE(ns::writePropertyListFile(ns::Value(clock), DeviceClock::path(device.path()),
                                        ns::PropertyListFormat::Binary, nullptr));
}

// What the program printed before its first prompt.
std::string firstScreen(const std::string& output) { return output.substr(0, output.find(kFirstScreenEnd)); }

TEST(HostMissedReminderTest, TheTerminalShowsItWithTheFirstScreenOnce) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  DeviceDirectory device;
  ASSERT_NO_FATAL_FAILURE(missAReminder(device));
  {
    TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
    ASSERT_TRUE(program.readUntil(kFirstScreenEnd)) << program.output() << program.errors();
    EXPECT_NE(firstScreen(program.output()).find(kReminder), std::string::npos) << program.output();
    ASSERT_TRUE(program.step("screen")) << program.errors();
    EXPECT_EQ(program.lastAnswer().find("Reminder:"), std::string::npos) << program.lastAnswer();
    program.type("quit\r");
    EXPECT_TRUE(program.wait().exitedCleanly());
  }
  TypedProgram again(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("screen")) << again.errors();
  EXPECT_EQ(again.output().find("Reminder:"), std::string::npos) << again.output();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// A script gets it with the answer to its first command.
TEST(HostMissedReminderTest, AScriptGetsItWithItsFirstAnswer) {
  DeviceDirectory device;
  ASSERT_NO_FATAL_FAILURE(missAReminder(device));
  auto run = testing::runProgram(device.path(), "screen\nexpect \"" + kReminder + "\"\nscreen\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  // Its line, not the script's own echoed.
  const std::string line = "\n" + kReminder + "\n";
  size_t at = run.output.find(line);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << "once: " << run.output;
}

// In a window it shows as the device's banner over the first screen. The
// pointer rests where the banner comes, which keeps it however long the
// first frame takes; `advance` then takes it away, and the two pictures
// differ where it was.
TEST(HostMissedReminderTest, AWindowShowsItsBannerOverTheFirstScreen) {
  testing::VirtualDisplay display(1200, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  DeviceDirectory device;
  ASSERT_NO_FATAL_FAILURE(missAReminder(device));
  // A phone's window at 3 pixels a point, at the display's corner; the
  // banner's text at (195, 77) points.
  std::string move = "DISPLAY=" + display.name() + " xdotool mousemove 585 231";
  ASSERT_EQ(std::system(move.c_str()), 0);
  testing::WindowedProgram program(display, device.path());
  ASSERT_TRUE(program.waitForOutput(kFirstScreenEnd)) << program.output() << program.errors();
  EXPECT_NE(firstScreen(program.output()).find(kReminder), std::string::npos) << program.output();
  const std::string with = device.path() + "-with.png", without = device.path() + "-without.png";
  program.send("shot " + with);
  program.send("advance 10s");
  program.send("shot " + without);
  ASSERT_TRUE(program.waitForOutput("Wrote " + without + ".")) << program.output() << program.errors();
  auto a = cg::Image::fromFile(with), b = cg::Image::fromFile(without);
  ASSERT_TRUE(a && b);
  int changed = 0;
  for (int y = 55 * 3; y < 100 * 3; ++y) {
    for (int x = 70 * 3; x < 300 * 3; ++x) {
      auto p = a->pixel(x, y), q = b->pixel(x, y);
      if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) >= 48) ++changed;
    }
  }
  EXPECT_GT(changed, 1000) << "the banner is drawn over the first screen";
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  std::remove(with.c_str());
  std::remove(without.c_str());
}

}  // namespace
}  // namespace quillbox
