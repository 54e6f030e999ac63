// A firm press and a note's links in the program's window (Xvfb), with the
// pointer moved, held and clicked through the X server: a press held on a
// row shows its preview, whose "Delete Note" deletes the note for the next
// reader of the store; a click on a link of a read-only note opens it from
// the loopback server the device maps its host to.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/VirtualDisplay.h"
#include "Apps/quillbox/tests/WindowedProgram.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::VirtualDisplay;
using testing::WindowedProgram;

// A phone's window: 390 x 844 points at 3 pixels a point. List rows are 44
// points high below the status bar, the bar and the search field; an open
// note's first line lies below the bar and the date. A preview's actions
// are 57 points high along the bottom, 16 points above it; an action
// sheet's buttons the same, 8 points above it.
constexpr double kScale = 3;
constexpr double kFirstRowY = 47 + 44 + 56 + 22, kRowHeight = 44;
constexpr double kNoteFirstLineY = 141;
constexpr double kPreviewDeleteY = 844 - 16 - 57 / 2.0;
constexpr double kSheetFirstButtonY = 844 - 8 - 57 - 57 / 2.0;

std::string at(WindowedProgram& program, double x, double y) {
  return "mousemove --window " + program.window() + " " + std::to_string(std::lround(x * kScale)) + " " +
         std::to_string(std::lround(y * kScale));
}

void click(WindowedProgram& program, double x, double y) { program.xdotool(at(program, x, y) + " click 1"); }

TEST(WindowPreviewsTest, APressHeldOnARowShowsItsPreviewWhoseDeleteNoteDeletesTheNote) {
  VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  DeviceDirectory device;
  auto written = testing::runProgram(device.path(), "tap +\ntype Groceries\nback\ntap +\ntype Budget\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("2. \"Groceries\"")) << program.output();

  // Held: the preview comes while the button is down, and the lift leaves it.
  program.xdotool(at(program, 100, kFirstRowY + kRowHeight) + " mousedown 1");
  ASSERT_TRUE(program.waitForScreen("Preview")) << program.output();
  program.xdotool("mouseup 1");
  std::string screen = program.screen();
  EXPECT_NE(screen.find("[Delete Note]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\"Groceries\""), std::string::npos) << screen;

  click(program, 195, kPreviewDeleteY);
  ASSERT_TRUE(program.waitForScreen("ActionSheet \"Delete this note?\"")) << program.output();
  click(program, 195, kSheetFirstButtonY);
  ASSERT_TRUE(program.waitForScreen("2. \"This is your first note.")) << program.output();
  program.send("quit");
  ASSERT_EQ(program.waitForExit(), 0) << program.errors();
  auto texts = testing::storedNoteTexts(device.path());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Budget");
}

TEST(WindowLinksTest, AClickOnALinkOfAReadOnlyNoteOpensItFromTheMappedServer) {
  VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  net::testing::LoopbackHTTPServer server;
  server.route("/menu", net::testing::Answer{.body = "Today: pea soup"});
  DeviceDirectory device;
  auto written = testing::runProgram(device.path(), "tap +\ntype http://cafe.example/menu\\nLunch\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("1. \"http://cafe.example/menu")) << program.output();
  click(program, 100, kFirstRowY);
  ASSERT_TRUE(program.waitForScreen("TextView (read-only)")) << program.output();

  size_t from = program.output().size();
  click(program, 60, kNoteFirstLineY);
  EXPECT_TRUE(program.waitForOutput("Opened http://cafe.example/menu: 200 \"Today: pea soup\"", from))
      << program.output().substr(from);
  EXPECT_EQ(server.requestCount(), 1u);
  // Beside the link the click is the note's: it becomes editable.
  click(program, 300, kNoteFirstLineY + 24);
  EXPECT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
  EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
}  // namespace quillbox
