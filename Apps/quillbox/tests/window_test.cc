// The program in a desktop window, used as a person uses it: a real window
// on a display of the test's own (Xvfb), clicks, drags and keys sent through
// the X server by xdotool, and the window's pixels taken by `import`. What
// the window shows is compared with `shot` of the same screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "Apps/quillbox/tests/RedPixels.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/SystemPanel.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Apps/quillbox/tests/VirtualDisplay.h"
#include "Apps/quillbox/tests/WindowedProgram.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/testing/Pictures.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::VirtualDisplay;
using testing::WindowedProgram;

// Room for a phone's window (1170 x 2532 pixels) and a pad's (1640 x 2360).
constexpr int kDisplayWidth = 1700, kDisplayHeight = 2600;
// The screen pictures' tolerance, per colour channel out of 255.
constexpr int kTolerance = 16;
// A phone: 390 x 844 points at 3 pixels a point. The add button sits 14
// points from the right edge and 8 from the bottom; list rows are 44
// points high below the status bar, the bar and the search field.
constexpr double kPhoneScale = 3;
constexpr double kAddButtonX = 390 - 14 - 28, kAddButtonY = 844 - 8 - 45;
constexpr double kFirstRowY = 47 + 44 + 56 + 22;
// An open note's text: its first line's middle, and a point left of its
// first letter.
constexpr double kNoteFirstLineY = 47 + 44 + 8 + 10, kNoteTextLeft = 3;

#define START_DISPLAY(display)                                                  \
  VirtualDisplay display(kDisplayWidth, kDisplayHeight);                        \
  if (display.cannotStart()) GTEST_SKIP() << display.why();                     \
  ASSERT_TRUE(display.started()) << display.why()

// A point of the phone's screen in the window's pixels, the window being
// `windowHeight` pixels high.
std::pair<int, int> pixel(double x, double y, double windowHeight = 844 * kPhoneScale) {
  double f = windowHeight / 844;
  return {int(std::lround(x * f)), int(std::lround(y * f))};
}

void click(WindowedProgram& program, double x, double y, double windowHeight = 844 * kPhoneScale) {
  auto [px, py] = pixel(x, y, windowHeight);
  program.click(px, py);
}

// Whether the window shows what `shot` writes of the screen now, within
// the tolerance; taken again until it does, within the bound (the window
// shows a change at its next frame). A mismatch is written side by side
// under the build directory.
::testing::AssertionResult windowMatchesShot(WindowedProgram& program, const std::string& device,
                                             const std::string& name) {
  std::string shot = device + "-shot.png", shown = device + "-window.png";
  size_t from = program.output().size();
  program.send("shot " + shot);
  if (!program.waitForOutput("Wrote " + shot + ".", from)) return ::testing::AssertionFailure() << "no shot written";
  auto expected = cg::Image::fromFile(shot);
  if (!expected) return ::testing::AssertionFailure() << "the shot cannot be read";
  std::shared_ptr<const cg::Image> actual;
  cg::testing::PictureDifference difference;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
  do {
    if (program.capture(shown)) actual = cg::Image::fromFile(shown);
    if (actual) difference = cg::testing::comparePictures(*expected, *actual, kTolerance);
    if (difference.sameSize && difference.differingPixels == 0) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  if (!actual) return ::testing::AssertionFailure() << "the window's pixels cannot be taken";
  std::string sideBySide = std::string(QUILLBOX_BINARY_DIR) + "/test-pictures/" + name + ".png";
  cg::testing::writePNG(*cg::testing::sideBySide(*expected, *actual, kTolerance), sideBySide);
  return ::testing::AssertionFailure() << name << ": the window is " << actual->pixelWidth() << "x"
                                       << actual->pixelHeight() << ", " << difference.differingPixels
                                       << " pixels off the shot by more than " << kTolerance
                                       << "; side by side: " << sideBySide;
}

TEST(WindowTest, ANoteWrittenWithTheMouseAndKeysLooksAsItsShotDoesAndClosingSavesIt) {
  START_DISPLAY(display);
  DeviceDirectory device;
  {
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
    EXPECT_EQ(program.geometry(), "1170x2532") << "a phone's screen at its scale";

    click(program, kAddButtonX, kAddButtonY);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
    program.type("Milk and eggs");
    ASSERT_TRUE(program.waitForScreen("\"Milk and eggs\"")) << program.output();
    program.key("Escape");
    ASSERT_TRUE(program.waitForScreen("1. \"Milk and eggs\"")) << program.output();

    click(program, 100, kFirstRowY);
    ASSERT_TRUE(program.waitForScreen("[Trash]")) << program.output();
    EXPECT_NE(program.screen().find("\"Milk and eggs\""), std::string::npos);
    EXPECT_TRUE(windowMatchesShot(program, device.path(), "window-opened-note"));

    // Typing into the open note, then the close button: the app goes to
    // the background as `quit` sends it, and saves the note on the way.
    click(program, 200, 200);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
    program.type(" and bread");
    ASSERT_TRUE(program.waitForScreen("\"Milk and eggs and bread\"")) << program.output();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  auto again = testing::runProgram(device.path(), "expect \"Milk and eggs and bread\"\n");
  EXPECT_TRUE(again.exitedCleanly()) << again.output << again.errors;
}

TEST(WindowTest, ADragInAResizedWindowScrollsALongListToItsLastRow) {
  START_DISPLAY(display);
  DeviceDirectory device;
  std::string notes = "set NTSettingsShowNoteDate NO\n";
  for (int n = 1; n <= 30; ++n) notes += "tap +\ntype Note " + std::to_string(n) + "\nback\n";
  auto written = testing::runProgram(device.path(), notes);
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;

  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("rows below")) << program.output();

  // A resize keeps the screen's aspect: the side moved more leads.
  ASSERT_EQ(program.resize(600, 900), "416x900");

  // Upward drags in the smaller window, as a finger flicks through the
  // list, until nothing lies below.
  constexpr double kHeight = 900;
  std::string screen = program.screen();
  for (int drag = 0; drag < 10 && screen.find("below") != std::string::npos; ++drag) {
    std::vector<std::pair<int, int>> path;
    for (double y = 750; y >= 250; y -= 50) path.push_back(pixel(150, y, kHeight));
    program.drag(path);
    std::string before = screen;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
    while ((screen = program.screen()) == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(screen, before) << "the list did not move";
  }
  ASSERT_EQ(screen.find("below"), std::string::npos) << screen;
  ASSERT_NE(screen.find("\"Note 1\""), std::string::npos) << screen;

  // The list keeps 60 points under its last row (the first launch's note)
  // for the add button; "Note 1" lies above that row, and the pointer
  // finds it where the scaled window shows it.
  click(program, 100, 844 - 60 - 44 - 22, kHeight);
  ASSERT_TRUE(program.waitForScreen("[Trash]")) << program.output();
  EXPECT_NE(program.screen().find("TextView\n  \"Note 1\""), std::string::npos) << program.screen();
}

TEST(WindowTest, AResizeKeepsTheWindowOnTheDesktopAndNoSmallerThanCanBeRead) {
  // A desktop 1080 pixels high (Xvfb has no window manager to keep the
  // window on it): the phone's window opens as high as it and keeps to it.
  VirtualDisplay display(1920, 1080);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  ASSERT_EQ(program.geometry(), "499x1080");

  // Each resize is answered by the program (the size it sets in turn),
  // however long it takes to come.
  // Widened, the height would follow to 2164: the window stays as it was.
  EXPECT_EQ(program.resize(1000, 1080), "499x1080");
  // Shrunk to a pixel: the screen at half a pixel a point, 195 x 422.
  EXPECT_EQ(program.resize(1, 1), "195x422");
  // Between the bounds the side moved more leads, as before.
  EXPECT_EQ(program.resize(300, 500), "300x649");
}

TEST(WindowTest, APadGetsAPadSizedWindowShowingItsScreen) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path(), {"--pad"});
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  EXPECT_EQ(program.geometry(), "1640x2360") << "a pad's screen at its scale";
  EXPECT_TRUE(windowMatchesShot(program, device.path(), "window-pad-first-launch"));
}

TEST(WindowTest, AScriptShowsInTheWindowUntilItsWindowIsClosed) {
  START_DISPLAY(display);
  DeviceDirectory device;
  // A note typed a letter at a time: each action settles in real time in
  // a window, so the script is still running when the window closes.
  std::string script = "tap +\n";
  for (int i = 0; i < 2000; ++i) script += "type x\n";
  std::string path = device.path() + ".qbs";
  std::ofstream(path) << script;
  WindowedProgram program(display, device.path(), {"--script", path});
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("> type x")) << program.errors();
  ASSERT_TRUE(program.close());
  // Stopped, not passed: a status of its own, and the line it stopped at.
  EXPECT_EQ(program.waitForExit(), 3) << program.errors();
  std::remove(path.c_str());
  size_t typed = 0;
  for (size_t at = 0; (at = program.output().find("> type x", at)) != std::string::npos; ++at) ++typed;
  EXPECT_LT(typed, 2000u) << "the script stopped with its window";
  // Line 1 taps +, so the line not run is the one after the last typed.
  EXPECT_NE(program.output().find(path + ":" + std::to_string(typed + 2) +
                                  ": stopped before this line: the window was closed\n"),
            std::string::npos)
      << program.output();

  // The app reopens the note it was showing, with what was typed so far.
  auto saved = testing::runProgram(device.path(), "screen\n");
  EXPECT_TRUE(saved.exitedCleanly()) << saved.output;
  EXPECT_NE(saved.output.find("TextView\n  \"x"), std::string::npos) << "what it typed was kept: " << saved.output;
}

// The terminal beside the window follows what is done in the window: no
// command is typed here, yet the screen is printed after the click, the
// typing and the keys. Return and Escape answer an alert and a sheet as a
// desktop's dialogs take them.
TEST(WindowTest, KeysAnswerAlertsAndSheetsAndTheTerminalFollowsTheWindow) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();

  size_t from = program.output().size();
  click(program, kAddButtonX, kAddButtonY);
  ASSERT_TRUE(program.waitForOutput("TextView (editing)", from)) << program.output().substr(from);
  from = program.output().size();
  program.type("Milk");
  ASSERT_TRUE(program.waitForOutput("\"Milk\"", from)) << program.output().substr(from);
  from = program.output().size();
  program.key("Escape");
  ASSERT_TRUE(program.waitForOutput("1. \"Milk\"", from)) << program.output().substr(from);

  // The note's sheet: Escape is its Cancel, and the note stays.
  click(program, 100, kFirstRowY);
  ASSERT_TRUE(program.waitForScreen("[Trash]")) << program.output();
  program.send("tap Trash");
  ASSERT_TRUE(program.waitForScreen("[Delete Note]")) << program.output();
  program.key("Escape");
  program.waitForScreenWithout("[Delete Note]");
  EXPECT_EQ(program.screen().find("[Delete Note]"), std::string::npos) << program.screen();
  EXPECT_NE(program.screen().find("\"Milk\""), std::string::npos) << program.screen();
  program.key("Escape");
  ASSERT_TRUE(program.waitForScreen("1. \"Milk\"")) << program.output();

  // New Folder: Escape cancels it, Return saves the name typed.
  program.send("back");
  ASSERT_TRUE(program.waitForScreen("[Add]")) << program.output();
  program.send("tap Add");
  ASSERT_TRUE(program.waitForScreen("Alert \"New Folder\"")) << program.output();
  program.type("Temp");
  program.key("Escape");
  program.waitForScreenWithout("New Folder");
  EXPECT_EQ(program.screen().find("New Folder"), std::string::npos) << program.screen();
  program.send("tap Add");
  ASSERT_TRUE(program.waitForScreen("Alert \"New Folder\"")) << program.output();
  program.type("Work");
  program.key("Return");
  ASSERT_TRUE(program.waitForScreen("\"Work\"")) << program.output();
  std::string screen = program.screen();
  EXPECT_EQ(screen.find("New Folder"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Temp"), std::string::npos) << screen;
}

// A click in a line of a note's text puts the cursor where it lands, not
// at the end of the line.
TEST(WindowTest, AClickInANotesTextPutsTheCursorAtTheNearestCharacter) {
  START_DISPLAY(display);
  DeviceDirectory device;
  auto written = testing::runProgram(device.path(), "tap +\ntype Milk and eggs\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("1. \"Milk and eggs\"")) << program.output();
  click(program, 100, kFirstRowY);
  ASSERT_TRUE(program.waitForScreen("[Trash]")) << program.output();
  // Left of the first letter of the first line.
  click(program, kNoteTextLeft, kNoteFirstLineY);
  ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
  program.type("X");
  EXPECT_TRUE(program.waitForScreen("\"XMilk and eggs\"")) << program.screen();
}

// On a device with Face ID and a passcode the app starts locked: the
// window shows the system's prompt over the lock screen, a click on its
// "No Match" answers it, and digits and Backspace typed on the keyboard
// enter the passcode.
TEST(WindowTest, TheLockScreenShowsTheFaceIDPromptAndTakesTypedDigits) {
  START_DISPLAY(display);
  DeviceDirectory device;
  std::string prepare = "python3 " + testing::shellQuoted(QUILLBOX_SOURCE_DIR "/Apps/quillbox/tests/older-build-24.py") +
                        " " + testing::shellQuoted(device.path()) + " " +
                        testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox.app");
  ASSERT_EQ(std::system(prepare.c_str()), 0);
  WindowedProgram program(display, device.path(), {"--biometry", "face-id"});
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("Face ID: \"Look at the screen to unlock")) << program.output();
  ASSERT_TRUE(program.waitForScreen("Enter Passcode")) << program.output();
  // The picture a shot takes has the prompt over the lock screen, as the window does.
  EXPECT_TRUE(windowMatchesShot(program, device.path(), "window-face-id-prompt"));

  // The panel's buttons lie under its three separators (light gray lines
  // across the whole panel, in the middle of the screen).
  std::string shown = device.path() + "-prompt.png";
  ASSERT_TRUE(program.capture(shown));
  auto picture = cg::Image::fromFile(shown);
  ASSERT_TRUE(picture);
  std::vector<int> separators = testing::panelSeparatorRows(*picture, kPhoneScale);
  ASSERT_EQ(separators.size(), 3u) << "the panel's three buttons";
  program.click(int(195 * kPhoneScale), separators[1] + int(22 * kPhoneScale));
  program.waitForScreenWithout("Face ID:");
  std::string screen = program.screen();
  EXPECT_EQ(screen.find("Face ID:"), std::string::npos) << "answered: " << screen;
  EXPECT_NE(screen.find("Enter Passcode"), std::string::npos) << "no match keeps the app locked: " << screen;

  program.type("49");
  ASSERT_TRUE(program.waitForScreen("\u25CF \u25CF \u25CB \u25CB")) << program.screen();
  program.key("BackSpace");
  ASSERT_TRUE(program.waitForScreen("\u25CF \u25CB \u25CB \u25CB")) << program.screen();
  program.type("321");
  EXPECT_TRUE(program.waitForScreen("(Folder) \"Notes\"")) << program.screen();
  EXPECT_EQ(program.screen().find("Enter Passcode"), std::string::npos) << program.screen();
  std::remove(shown.c_str());
}

// A new note "Draft" being typed in, once the program has started.
void startADraft(WindowedProgram& program) {
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  program.send("tap +");
  program.send("type Draft");
  ASSERT_TRUE(program.waitForScreen("\"Draft\"")) << program.output();
}

// How many times the lock's answer is printed for what `act` does in the
// window: counted up to a command answered after it, which the program
// reads only once it has taken the window's events before it.
size_t lockedAnswersTo(WindowedProgram& program, const std::function<void()>& act) {
  const std::string locked = "The device is locked: unlock it first.";
  size_t from = program.output().size();
  act();
  program.screen();
  std::string printed = program.output().substr(from);
  size_t times = 0;
  for (size_t at = printed.find(locked); at != std::string::npos; at = printed.find(locked, at + locked.size())) ++times;
  return times;
}

// Behind the device's lock no click, key or paste reaches the app: each is
// answered once on the terminal (a press or a move of the pointer not at
// all), and the note being typed in keeps its text and its screen;
// unlocked, the keys type into it again.
TEST(WindowTest, ALockedDeviceTakesNoClickOrKey) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_NO_FATAL_FAILURE(startADraft(program));
  size_t from = program.output().size();
  program.send("lock");
  ASSERT_TRUE(program.waitForOutput("Locked the device", from)) << program.output().substr(from);
  auto [x, y] = pixel(kNoteTextLeft, kNoteFirstLineY);
  std::string at = " --window " + program.window() + " " + std::to_string(x) + " " + std::to_string(y);
  const struct {
    const char* what;
    std::function<void()> act;
    size_t answers;
  } cases[] = {
      {"a character typed", [&] { program.type("x"); }, 1},
      {"Escape", [&] { program.key("Escape"); }, 1},
      {"Ctrl+V", [&] { program.key("ctrl+v"); }, 1},
      {"a press and a move", [&] { program.xdotool("mousemove" + at + " mousedown 1 mousemove_relative 0 40"); }, 0},
      {"the release", [&] { program.xdotool("mouseup 1"); }, 1},
      {"a click", [&] { click(program, kNoteTextLeft, kNoteFirstLineY); }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(lockedAnswersTo(program, c.act), c.answers) << c.what << ": " << program.output();
  from = program.output().size();
  program.send("unlock");
  ASSERT_TRUE(program.waitForOutput("Unlocked the device", from)) << program.output().substr(from);
  program.type("!");
  EXPECT_TRUE(program.waitForScreen("\"Draft!\"")) << program.screen();
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "Draft!");
}

// How many pixels of two pictures of the window differ by more than the
// tolerance, of all of them.
double shareDiffering(const cg::Image& a, const cg::Image& b) {
  cg::testing::PictureDifference difference = cg::testing::comparePictures(a, b, kTolerance);
  if (!difference.sameSize) return 1;
  return double(difference.differingPixels) / (double(a.pixelWidth()) * a.pixelHeight());
}

// While the device is locked the window shows the device's lock screen,
// as `shot` takes it, not the app behind it; unlocking brings the app's
// picture back.
TEST(WindowTest, ALockedDeviceShowsItsLockScreenUntilUnlocked) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("[+]")) << program.output();
  const std::string shown = device.path() + "-window.png";
  ASSERT_TRUE(windowMatchesShot(program, device.path(), "window-before-lock"));
  auto app = cg::Image::fromFile(shown);
  ASSERT_TRUE(app);

  size_t from = program.output().size();
  program.send("lock");
  ASSERT_TRUE(program.waitForOutput("Locked the device", from)) << program.output().substr(from);
  EXPECT_TRUE(windowMatchesShot(program, device.path(), "window-lock-screen"));
  auto locked = cg::Image::fromFile(shown);
  ASSERT_TRUE(locked);
  // The lock screen's wallpaper fills the screen where the list was.
  EXPECT_GT(shareDiffering(*app, *locked), 0.8);

  from = program.output().size();
  program.send("unlock");
  ASSERT_TRUE(program.waitForOutput("Unlocked the device", from)) << program.output().substr(from);
  EXPECT_TRUE(windowMatchesShot(program, device.path(), "window-after-unlock"));
  auto unlocked = cg::Image::fromFile(shown);
  ASSERT_TRUE(unlocked);
  // The list again (its rows' times may have moved on a minute).
  EXPECT_LT(shareDiffering(*app, *unlocked), 0.01);
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// A press the app had as the device locked ends with the lock: released
// behind it, it is not held on, and once the device is unlocked the
// terminal follows the window again, printing what the keys type there.
TEST(WindowTest, APressHeldAsTheDeviceLocksEndsWithTheLock) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_NO_FATAL_FAILURE(startADraft(program));
  auto [x, y] = pixel(kNoteTextLeft, kNoteFirstLineY);
  program.xdotool("mousemove --window " + program.window() + " " + std::to_string(x) + " " + std::to_string(y) +
                  " mousedown 1");
  // A command answered after the press: the program took the press first.
  program.screen();
  size_t from = program.output().size();
  program.send("lock");
  ASSERT_TRUE(program.waitForOutput("Locked the device", from)) << program.output().substr(from);
  from = program.output().size();
  program.xdotool("mouseup 1");
  ASSERT_TRUE(program.waitForOutput("The device is locked: unlock it first.", from)) << program.output().substr(from);
  from = program.output().size();
  program.send("unlock");
  ASSERT_TRUE(program.waitForOutput("Unlocked the device", from)) << program.output().substr(from);
  from = program.output().size();
  program.type("!");
  // No command asks for it: the screen is printed as the typing pauses.
  EXPECT_TRUE(program.waitForOutput("\"Draft!\"", from)) << program.output().substr(from);
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "Draft!");
}

// A drag to the left across a row of the list opens its actions: the
// terminal prints them after the row, left to right as the window draws
// them, and a tap at the terminal takes one as a click on it would.
TEST(WindowTest, ARowSwipedOpenInTheWindowPrintsItsActionsAndTheyTakeATap) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("1. \"This is your first note.")) << program.output();
  auto [right, y] = pixel(330, kFirstRowY);
  auto [left, unused] = pixel(120, kFirstRowY);
  (void)unused;
  program.drag({{right, y}, {right - 60, y}, {left, y}});
  ASSERT_TRUE(program.waitForScreen("[Delete] [Move] [Reminder]")) << program.screen();
  std::string screen = program.screen();
  EXPECT_NE(screen.find("1. \"This is your first note. \" \""), std::string::npos) << screen;
  size_t from = program.output().size();
  program.send("tap Copy");
  EXPECT_TRUE(program.waitForOutput("nothing on screen shows \"Copy\"", from)) << program.output().substr(from);
  program.send("tap Move");
  ASSERT_TRUE(program.waitForScreen("\"Move Note\"")) << program.screen();
  EXPECT_EQ(program.screen().find("[Delete] [Move] [Reminder]"), std::string::npos) << program.screen();
}

// A device with one note, "Call Ann", whose reminder falls due in three hours.
void writeANoteWithAReminder(const DeviceDirectory& device) {
  auto written = testing::runProgram(
      device.path(), "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +3h\ntap Done\nexpect (Reminder)\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
}

// A press the system's notifications question or a reminder's banner had
// as the device locked ends with the lock too: once unlocked, Escape
// answers the question, and a click on the list opens a note in place of
// ending that press.
TEST(WindowTest, APressOnTheSystemsPanelOrBannerEndsWithTheLock) {
  START_DISPLAY(display);
  const std::string locked = "The device is locked: unlock it first.";
  // Held at the window's point (x, y), locked, released, unlocked.
  auto pressThroughTheLock = [&](WindowedProgram& program, double x, double y) {
    auto [px, py] = pixel(x, y);
    program.xdotool("mousemove --window " + program.window() + " " + std::to_string(px) + " " + std::to_string(py) +
                    " mousedown 1");
    program.screen();  // answered after the press: the program took it first
    size_t from = program.output().size();
    program.send("lock");
    ASSERT_TRUE(program.waitForOutput("Locked the device", from)) << program.output().substr(from);
    from = program.output().size();
    program.xdotool("mouseup 1");
    ASSERT_TRUE(program.waitForOutput(locked, from)) << program.output().substr(from);
    from = program.output().size();
    program.send("unlock");
    ASSERT_TRUE(program.waitForOutput("Unlocked the device", from)) << program.output().substr(from);
  };
  {
    SCOPED_TRACE("the notifications question");
    const std::string question = "Would Like to Send You Notifications";
    DeviceDirectory device(DeviceDirectory::Notifications::NotAsked);
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForScreen(question)) << program.output();
    // The panel's text, in the middle of the screen, above its buttons.
    ASSERT_NO_FATAL_FAILURE(pressThroughTheLock(program, 195, 844 / 2));
    ASSERT_NE(program.screen().find(question), std::string::npos) << "still asked";
    program.key("Escape");
    program.waitForScreenWithout(question);
    EXPECT_EQ(program.screen().find(question), std::string::npos) << "Escape answered it: " << program.screen();
    program.send("quit");
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  {
    SCOPED_TRACE("a reminder's banner");
    DeviceDirectory device;
    ASSERT_NO_FATAL_FAILURE(writeANoteWithAReminder(device));
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForScreen("1. (Reminder) \"Call Ann\"")) << program.output();
    // The pointer rests where the banner comes, which keeps it showing.
    constexpr double kBannerX = 195, kBannerY = 47 + 30;
    auto [x, y] = pixel(kBannerX, kBannerY);
    program.xdotool("mousemove --window " + program.window() + " " + std::to_string(x) + " " + std::to_string(y));
    program.screen();
    size_t from = program.output().size();
    program.send("advance 4h");
    ASSERT_TRUE(program.waitForOutput("Reminder: It's time to read this note: Call Ann", from))
        << program.output().substr(from);
    ASSERT_NO_FATAL_FAILURE(pressThroughTheLock(program, kBannerX, kBannerY));
    click(program, 100, kFirstRowY);
    EXPECT_TRUE(program.waitForScreen("TextView\n  \"Call Ann\"")) << program.screen();
    program.send("quit");
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
}

// What the desktop's clipboard holds as `target` ("UTF8_STRING", "TARGETS",
// "image/png"), read by another X client as another program pastes it;
// empty when it holds nothing of the kind.
std::string clipboard(const VirtualDisplay& display, const std::string& target) {
  std::string command = "DISPLAY=" + display.name() + " timeout 120 xclip -selection clipboard -o -t " + target +
                        " 2>/dev/null";
  return testing::runCommand(command).printed;
}

// The path in a line "Saved the image to PATH." printed at or after `from`.
std::string savedImagePath(WindowedProgram& program, size_t from) {
  const std::string saved = "Saved the image to ";
  if (!program.waitForOutput(".png.", from)) return {};
  size_t at = program.output().find(saved, from);
  if (at == std::string::npos) return {};
  at += saved.size();
  return program.output().substr(at, program.output().find(".png.", at) + 4 - at);
}

// The share sheet's Copy reaches the desktop's clipboard: the note's text
// (pasted back with Ctrl+V into another note), then the note's picture,
// which another program reads as the PNG "Save Image" writes, in pieces
// since it is larger than one X request carries.
TEST(WindowTest, CopyPutsTheTextAndThePictureOnTheDesktopClipboard) {
  START_DISPLAY(display);
  DeviceDirectory device;
  std::string text = "Shopping list";
  for (int line = 1; line <= 150; ++line) text += "\\n" + std::to_string(line) + " loaves of bread, jars of honey";
  auto written = testing::runProgram(device.path(), "tap +\ntype " + text + "\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  // A title shows its first line, the line break as a space.
  ASSERT_TRUE(program.waitForScreen("1. \"Shopping list \"")) << program.output();

  size_t from = program.output().size();
  for (const char* line : {"tap 1", "tap Share", "tap Copy"}) program.send(line);
  ASSERT_TRUE(program.waitForOutput("Copied \"Shopping list...\" (151 lines, ", from)) << program.output().substr(from);
  std::string copied = clipboard(display, "UTF8_STRING");
  EXPECT_EQ(copied.substr(0, 50), "Shopping list\n1 loaves of bread, jars of honey\n2 l");
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 150);

  // Ctrl+V in a new note pastes it.
  program.send("back");
  ASSERT_TRUE(program.waitForScreen("[+]")) << program.output();
  click(program, kAddButtonX, kAddButtonY);
  ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
  program.key("ctrl+v");
  ASSERT_TRUE(program.waitForScreen("150 loaves of bread")) << program.screen();
  program.send("back");
  ASSERT_TRUE(program.waitForScreen("2. \"Shopping list \"")) << program.screen();

  from = program.output().size();
  for (const char* line : {"tap 1", "tap Share", "tap \"Share as Image\"", "tap Copy"}) program.send(line);
  ASSERT_TRUE(program.waitForOutput("Copied the image (", from)) << program.output().substr(from);
  EXPECT_NE(clipboard(display, "TARGETS").find("image/png"), std::string::npos);
  std::string png = clipboard(display, "image/png");
  EXPECT_GT(png.size(), 262144u) << "a picture larger than one request";
  std::string pasted = device.path() + "-pasted.png";
  std::ofstream(pasted, std::ios::binary) << png;
  auto fromClipboard = cg::Image::fromFile(pasted);
  ASSERT_TRUE(fromClipboard) << png.size() << " bytes that are no PNG";
  EXPECT_NE(program.output().find("Copied the image (" + std::to_string(fromClipboard->pixelWidth()) + " x " +
                                      std::to_string(fromClipboard->pixelHeight()) + " pixels).",
                                  from),
            std::string::npos)
      << program.output().substr(from);

  from = program.output().size();
  for (const char* line : {"tap Share", "tap \"Share as Image\"", "tap \"Save Image\""}) program.send(line);
  std::string saved = savedImagePath(program, from);
  ASSERT_FALSE(saved.empty()) << program.output().substr(from);
  auto fromPhotos = cg::Image::fromFile(saved);
  ASSERT_TRUE(fromPhotos);
  auto difference = cg::testing::comparePictures(*fromPhotos, *fromClipboard, 0);
  EXPECT_TRUE(difference.sameSize && difference.differingPixels == 0) << "the clipboard has the card as saved";
  std::remove(pasted.c_str());
}

// A program reading the copied text that ends halfway, before its answer
// or between two pieces, is not the end of Quillbox: the note typed next
// is kept, and the next reader still gets the whole text.
TEST(WindowTest, AReaderOfTheClipboardThatEndsHalfwayLeavesTheProgramRunning) {
  START_DISPLAY(display);
  DeviceDirectory device;
  // More than one X request carries: it is handed over in pieces.
  std::string typed, text;
  for (int line = 1; line <= 20000; ++line) {
    std::string words = "line " + std::to_string(line) + " of the copied note";
    typed += (line > 1 ? "\\n" : "") + words;
    text += (line > 1 ? "\n" : "") + words;
  }
  auto written = testing::runProgram(device.path(), "tap +\ntype " + typed + "\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("1. \"line 1 of the copied note ")) << program.output();
  size_t from = program.output().size();
  for (const char* line : {"tap 1", "tap Share", "tap Copy"}) program.send(line);
  ASSERT_TRUE(program.waitForOutput("Copied \"line 1 of the copied note...\"", from)) << program.output().substr(from);

  EXPECT_EQ(testing::readClipboardAndVanish(display.name(), testing::Vanish::BeforeTheAnswer), "asked");
  EXPECT_EQ(testing::readClipboardAndVanish(display.name(), testing::Vanish::AfterAPiece), "a piece");
  std::string copied = clipboard(display, "UTF8_STRING");
  EXPECT_TRUE(copied == text) << "the next reader gets it whole, not " << copied.size() << " bytes";

  program.send("back");
  ASSERT_TRUE(program.waitForScreen("[+]")) << program.output() << program.errors();
  click(program, kAddButtonX, kAddButtonY);
  ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
  program.type("Still here");
  ASSERT_TRUE(program.waitForScreen("\"Still here\"")) << program.output();
  ASSERT_TRUE(program.close());
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "Still here");
}

// Another program holding the clipboard: xclip, in the foreground, ended
// (by its own id) when the object goes.
class ClipboardHolder {
 public:
  // `file` offered as `target` (xclip's own default: text).
  ClipboardHolder(const VirtualDisplay& display, const std::string& file, const std::string& target = "") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("DISPLAY", display.name().c_str(), 1);
      int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
      if (!target.empty())
        ::execlp("xclip", "xclip", "-selection", "clipboard", "-quiet", "-t", target.c_str(), "-i", file.c_str(), nullptr);
      ::execlp("xclip", "xclip", "-selection", "clipboard", "-quiet", "-i", file.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~ClipboardHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, stopped_ ? SIGKILL : SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // It keeps the clipboard and answers nothing more.
  void stop() {
    if (pid_ > 0) stopped_ = ::kill(pid_, SIGSTOP) == 0;
  }
  ClipboardHolder(const ClipboardHolder&) = delete;
  ClipboardHolder& operator=(const ClipboardHolder&) = delete;

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// Whether the clipboard offers text within the bound (its holder has it).
bool clipboardOffersText(const VirtualDisplay& display) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
  while (clipboard(display, "TARGETS").find("UTF8_STRING") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Ctrl+V of a text another program hands over in pieces: pasted whole up
// to what a note holds, refused with Jotshare's words over it.
TEST(WindowTest, CtrlVPastesATextHandedOverInPiecesUpToTheNoteBound) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  click(program, kAddButtonX, kAddButtonY);
  ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();

  const std::string file = device.path() + ".clipboard";
  struct RemovedAtTheEnd {
    const std::string& path;
    ~RemovedAtTheEnd() { std::remove(path.c_str()); }
  } removed{file};
  // 40 MB, past the 32 MB a note holds: refused, the note left as it was.
  {
    std::ofstream out(file, std::ios::binary);
    std::string line(1023, 'x');
    line += '\n';
    for (int i = 0; i < 40 * 1024; ++i) out << line;
  }
  {
    ClipboardHolder holder(display, file);
    ASSERT_TRUE(clipboardOffersText(display));
    size_t from = program.output().size();
    program.key("ctrl+v");
    EXPECT_TRUE(program.waitForOutput(
        "The text is too large for a note, which holds up to 32 MB. Nothing was pasted.\n", from))
        << program.output().substr(from) << program.errors();
    // The note says so in the window, as for a paste at the terminal.
    EXPECT_TRUE(program.waitForScreen("\"This text cannot be added to the note\"")) << program.screen();
    EXPECT_NE(program.screen().find("The text is too large for a note, which holds up to 32 MB."), std::string::npos);
    program.key("Return");
    ASSERT_TRUE(program.waitForScreen("TextView (editing) \"\"")) << program.screen();
  }
  // 1 MB: pasted whole.
  std::string text;
  for (int line = 1; text.size() < (1 << 20); ++line) text += "pasted line " + std::to_string(line) + "\n";
  text += "the end of the pasted text";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  {
    ClipboardHolder holder(display, file);
    ASSERT_TRUE(clipboardOffersText(display));
    program.key("ctrl+v");
    ASSERT_TRUE(program.waitForScreen("the end of the pasted text")) << program.screen() << program.errors();
  }
  ASSERT_TRUE(program.close());
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  const std::string stored = testing::storedNoteTexts(device.path()).front();
  EXPECT_EQ(stored.size(), text.size());
  EXPECT_TRUE(stored == text);
}

// Whether the clipboard's text is `text` within the bound; else what it
// held last.
::testing::AssertionResult clipboardHolds(const VirtualDisplay& display, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
  std::string held;
  while ((held = clipboard(display, "UTF8_STRING")) != text) {
    if (std::chrono::steady_clock::now() >= deadline) return ::testing::AssertionFailure() << "the clipboard holds \"" << held << "\"";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionSuccess();
}

// Text is selected as in a desktop's text field: a double-click takes a
// word, Shift with End and the arrows extends, Ctrl+A takes all and a drag
// what it passes over; the selection is copied or cut to the desktop's
// clipboard, typed over, styled, and undone and redone. What was kept is
// read back by another launch at a terminal: the one word bold.
TEST(WindowTest, TextIsSelectedCopiedCutTypedOverStyledAndUndoneWithTheMouseAndKeys) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  START_DISPLAY(display);
  DeviceDirectory device;
  auto written = testing::runProgram(device.path(), "tap +\ntype Milk and eggs\\nbread\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.errors;
  {
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForScreen("1. \"Milk and eggs \"")) << program.output();
    click(program, 100, kFirstRowY);
    ASSERT_TRUE(program.waitForScreen("[Trash]")) << program.output();
    click(program, kNoteTextLeft, kNoteFirstLineY);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();

    // A double-click in the first word.
    auto [wordX, wordY] = pixel(kNoteTextLeft + 12, kNoteFirstLineY);
    program.doubleClick(wordX, wordY);
    program.key("ctrl+c");
    EXPECT_TRUE(clipboardHolds(display, "Milk"));
    // Shift with End and the arrows, typed over; the word typed undone
    // and redone as one step.
    program.key("End");
    for (int i = 0; i < 4; ++i) program.key("shift+Left");
    program.key("ctrl+c");
    EXPECT_TRUE(clipboardHolds(display, "eggs"));
    program.type("jam");
    ASSERT_TRUE(program.waitForScreen("\"Milk and jam\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Milk and eggs\"")) << program.screen();
    program.key("ctrl+shift+z");
    ASSERT_TRUE(program.waitForScreen("\"Milk and jam\"")) << program.screen();
    // All of it cut, and put back.
    program.key("ctrl+a");
    program.key("ctrl+x");
    EXPECT_TRUE(clipboardHolds(display, "Milk and jam\nbread"));
    ASSERT_TRUE(program.waitForScreen("TextView (editing) \"\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Milk and jam\"")) << program.screen();
    // A drag from left of the first line to past its end, Shift+Home
    // taking it back to the line's start from there.
    auto [left, y] = pixel(kNoteTextLeft, kNoteFirstLineY);
    auto [right, ignored] = pixel(380, kNoteFirstLineY);
    program.drag({{left, y}, {left + 60, y}, {right, y}});
    program.key("ctrl+c");
    EXPECT_TRUE(clipboardHolds(display, "Milk and jam"));
    program.key("Right");
    program.key("shift+Home");
    program.key("shift+Right");
    program.key("ctrl+c");
    EXPECT_TRUE(clipboardHolds(display, "ilk and jam"));
    // After a drag, Shift with an arrow moves the end where it stopped,
    // whichever way it went. Each drag begins far from where the one
    // before did: a second press where the last one was, within a
    // double-click's time as the program takes them, would take the word.
    program.drag({{right, y}, {right - 60, y}, {left, y}});
    program.key("shift+Right");
    program.key("shift+Right");
    program.key("ctrl+c");
    EXPECT_TRUE(clipboardHolds(display, "lk and jam"));
    program.drag({{left, y}, {left + 60, y}, {right, y}});
    program.key("shift+Left");
    program.key("ctrl+c");
    EXPECT_TRUE(clipboardHolds(display, "Milk and ja"));
    // The word made bold, and only it (selected by keys: a double-click's
    // two clicks are told apart by their times, which a busy machine
    // stretches).
    program.key("Home");
    for (int i = 0; i < 4; ++i) program.key("shift+Right");
    program.key("ctrl+b");
    program.key("End");
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  testing::TypedProgram again(device.path(), {}, {}, testing::TypedProgram::Connection::Terminal);
  // The note open when the window closed is open again.
  ASSERT_TRUE(again.step("screen\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"\x1b[1mMilk\x1b[0m and jam\""), std::string::npos) << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// Typing is undone as in a desktop's editor: a word at a time, a pause
// (the clock moved on) or a moved caret ending a step, a line typed over
// a selection in its words. A style chosen at the note's end holds for
// what is typed there after an undo. Read back by another launch.
TEST(WindowTest, TypingIsUndoneAWordAPauseOrAMovedCaretAtATime) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  START_DISPLAY(display);
  DeviceDirectory device;
  {
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
    click(program, kAddButtonX, kAddButtonY);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
    program.type("Meeting at noon");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at noon\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at \"")) << program.screen();
    // A pause: the program's clock moved on between two keys of a word.
    program.type("o");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at o\"")) << program.screen();
    program.send("advance 5");
    program.screen();
    program.type("ne");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at one\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at o\"")) << program.screen();
    // The caret moved away and back.
    program.type("n");
    program.key("Left");
    program.key("Right");
    program.type("e");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at one\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at on\"")) << program.screen();
    // Typed over all of it: its words, then what it replaced.
    program.key("ctrl+a");
    program.type("Lunch soon");
    ASSERT_TRUE(program.waitForScreen("\"Lunch soon\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Lunch \"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at on\"")) << program.screen();
    // Bold chosen at the end, something typed and undone: what is typed
    // next is still bold.
    program.key("ctrl+b");
    program.type("!");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at on!\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at on\"")) << program.screen();
    program.type("e");
    ASSERT_TRUE(program.waitForScreen("\"Meeting at one\"")) << program.screen();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  testing::TypedProgram again(device.path(), {}, {}, testing::TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("screen\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"Meeting at on\x1b[1me\x1b[0m\""), std::string::npos) << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// A run of Backspaces is undone and redone as one step, ended as typing's
// is: a pause (the clock moved on) ends it, and typing is a step of its
// own. Read back by another launch.
TEST(WindowTest, ARunOfBackspacesIsUndoneAsOneStep) {
  START_DISPLAY(display);
  DeviceDirectory device;
  {
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
    click(program, kAddButtonX, kAddButtonY);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
    program.type("Hello world");
    ASSERT_TRUE(program.waitForScreen("\"Hello world\"")) << program.screen();
    for (int i = 0; i < 5; ++i) program.key("BackSpace");
    ASSERT_TRUE(program.waitForScreen("\"Hello \"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Hello world\"")) << program.screen();
    program.key("ctrl+shift+z");
    ASSERT_TRUE(program.waitForScreen("\"Hello \"")) << program.screen();
    // A pause between two Backspaces.
    program.key("BackSpace");
    ASSERT_TRUE(program.waitForScreen("\"Hello\"")) << program.screen();
    program.send("advance 5");
    program.screen();
    program.key("BackSpace");
    program.key("BackSpace");
    ASSERT_TRUE(program.waitForScreen("\"Hel\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Hello\"")) << program.screen();
    // Typed, then taken back: two steps.
    program.type("!!");
    program.key("BackSpace");
    ASSERT_TRUE(program.waitForScreen("\"Hello!\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Hello!!\"")) << program.screen();
    program.key("ctrl+z");
    ASSERT_TRUE(program.waitForScreen("\"Hello\"")) << program.screen();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  auto again = testing::runProgram(device.path(), "expect \"\\\"Hello\\\"\"\n");
  EXPECT_TRUE(again.exitedCleanly()) << again.output << again.errors;
}

using testing::redPixels;

// The red pixels of the screen's shot, once `shot` wrote it.
size_t redPixelsShown(WindowedProgram& program, const std::string& device) {
  const std::string shot = device + "-red.png";
  size_t from = program.output().size();
  program.send("shot " + shot);
  if (!program.waitForOutput("Wrote " + shot + ".", from)) return 0;
  size_t red = redPixels(shot);
  std::remove(shot.c_str());
  return red;
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A red picture of 600 x 300 pixels in the device's photo library, as
// "beach.png".
void putBeachPhoto(const DeviceDirectory& device) {
  std::filesystem::create_directories(device.path("Photos"));
  ns::Data png = cg::Image::filled(600, 300, cg::Rgba{1, 0, 0, 1})->pngData();
  writeFile(device.path("Photos/beach.png"), std::string(png.begin(), png.end()));
}

// A note's own photo and bold word cut and pasted back in the window come
// back with it; other programs get the plain text, and a text another
// program copied since is pasted plain. A relaunch reads what was kept.
TEST(WindowTest, CutAndPasteInANoteKeepItsPhotoAndBoldWhileAnotherProgramsCopyWins) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  START_DISPLAY(display);
  DeviceDirectory device;
  // A photo as wide as the text: 345 x 172 points of red on the screen.
  const size_t photoPixels = size_t(345 * 172 * kPhoneScale * kPhoneScale * 9 / 10);
  const std::string other = device.path() + "-other.txt";
  writeFile(other, "from elsewhere");
  {
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
    putBeachPhoto(device);
    for (const char* line : {"tap +", "type Holiday ", "key ctrl+b", "type sun", "key ctrl+b", "type \\n", "tap Photo",
                             "tap beach.png", "wait"})
      program.send(line);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)\n  \"Holiday sun\"")) << program.screen();
    ASSERT_GT(redPixelsShown(program, device.path()), photoPixels);

    program.key("ctrl+a");
    program.key("ctrl+x");
    ASSERT_TRUE(program.waitForScreen("TextView (editing) \"\"")) << program.screen();
    EXPECT_TRUE(clipboardHolds(display, "Holiday sun\n"));
    program.key("ctrl+v");
    ASSERT_TRUE(program.waitForScreen("\"Holiday sun\"")) << program.screen();
    EXPECT_GT(redPixelsShown(program, device.path()), photoPixels) << "the photo is back";

    // Another program's copy is pasted, as plain text.
    {
      ClipboardHolder holder(display, other);
      ASSERT_TRUE(clipboardHolds(display, "from elsewhere"));
      program.key("ctrl+v");
      ASSERT_TRUE(program.waitForScreen("from elsewhere")) << program.screen();
    }
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  std::remove(other.c_str());
  EXPECT_NE(testing::storedNoteArchives(device.path()).front().find("NSTextAttachment"), std::string::npos);
  testing::TypedProgram again(device.path(), {}, {}, testing::TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("screen\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"Holiday \x1b[1msun\x1b[0m\""), std::string::npos) << again.lastAnswer();
  EXPECT_NE(again.lastAnswer().find("[picture 360 x 180 pixels]from elsewhere\""), std::string::npos) << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// Other programs take a note's photo as nothing, not as the invisible
// character that stands for it in the note: a copy made with the keys
// and one made with the share sheet's Copy alike.
TEST(WindowTest, OtherProgramsGetACopiedNoteWithoutItsPhotosCharacter) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  putBeachPhoto(device);
  for (const char* line : {"tap +", "type Holiday:\\n", "tap Photo", "tap beach.png", "wait", "type \\nend"}) program.send(line);
  ASSERT_TRUE(program.waitForScreen("\"end\"")) << program.screen();
  program.key("ctrl+a");
  program.key("ctrl+c");
  EXPECT_TRUE(clipboardHolds(display, "Holiday:\n\nend"));
  // The terminal's copy key reaches the clipboard too.
  for (const char* line : {"select end", "key ctrl+c"}) program.send(line);
  EXPECT_TRUE(clipboardHolds(display, "end"));

  size_t from = program.output().size();
  for (const char* line : {"back", "tap 1", "tap Share", "tap Copy"}) program.send(line);
  ASSERT_TRUE(program.waitForOutput("Copied \"Holiday:...\" (3 lines, 13 characters).", from)) << program.output().substr(from);
  EXPECT_TRUE(clipboardHolds(display, "Holiday:\n\nend"));
  ASSERT_TRUE(program.close());
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// Ctrl+V of a picture another program offers (image/png): it goes into the
// note as a picked photo does, scaled to the text's width, as one undo
// step; what is no picture that opens is refused with the reason, and no
// byte of it is typed.
// A new note opened in the window, `text` typed in it and shown.
::testing::AssertionResult typedInANewNote(WindowedProgram& program, const std::string& text) {
  if (program.window().empty()) return ::testing::AssertionFailure() << "no window: " << program.errors();
  if (!program.waitForOutput("(help lists the commands)")) return ::testing::AssertionFailure() << program.errors();
  click(program, kAddButtonX, kAddButtonY);
  if (!program.waitForScreen("TextView (editing)")) return ::testing::AssertionFailure() << program.output();
  program.type(text);
  if (!program.waitForScreen("\"" + text + "\"")) return ::testing::AssertionFailure() << program.screen();
  return ::testing::AssertionSuccess();
}

// A program that holds the clipboard and answers no more (stopped) is
// given up on: nothing is pasted, the program says why and goes on.
TEST(WindowTest, AClipboardHolderThatStopsAnsweringPastesNothing) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_TRUE(typedInANewNote(program, "Kept"));
  const std::string file = device.path() + ".clipboard";
  writeFile(file, "never handed over");
  ClipboardHolder holder(display, file);
  ASSERT_TRUE(clipboardOffersText(display));
  holder.stop();
  size_t from = program.output().size();
  program.key("ctrl+v");
  EXPECT_TRUE(program.waitForOutput("Nothing was pasted: the program holding the clipboard stopped answering.\n", from))
      << program.output().substr(from);
  program.type("!");
  EXPECT_TRUE(program.waitForScreen("\"Kept!\"")) << program.screen();
  std::remove(file.c_str());
}

TEST(WindowTest, APictureOnTheDesktopsClipboardIsPastedAsAPhoto) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_TRUE(typedInANewNote(program, "Map"));

  const std::string file = device.path() + ".clipboard";
  ns::Data huge = cg::Image::filled(1, 1, cg::Rgba{})->pngData();
  for (int i : {16, 20}) huge[i + 1] = 0x7F;  // claims 8 million pixels a side
  const char damaged[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR junk";
  struct Refused {
    std::string bytes;
    const char* said;
  };
  const Refused refused[] = {
      {std::string(huge.begin(), huge.end()), "Nothing was pasted from the clipboard: "},
      {std::string(damaged, sizeof damaged - 1), "Nothing was pasted from the clipboard: "},
      {"GIF89a", "Nothing was pasted from the clipboard: not a picture (a PNG file)."},
  };
  for (const auto& r : refused) {
    writeFile(file, r.bytes);
    ClipboardHolder holder(display, file, "image/png");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
    while (clipboard(display, "TARGETS").find("image/png") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t from = program.output().size();
    program.key("ctrl+v");
    EXPECT_TRUE(program.waitForOutput(r.said, from)) << program.output().substr(from);
  }
  EXPECT_NE(program.screen().find("TextView (editing)\n  \"Map\"\n"), std::string::npos) << program.screen();

  // Three times as wide as the text: scaled down to it, kept in shape.
  ns::Data png = cg::Image::filled(1035, 516, cg::Rgba{1, 0, 0, 1})->pngData();
  writeFile(file, std::string(png.begin(), png.end()));
  {
    ClipboardHolder holder(display, file, "image/png");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
    while (clipboard(display, "TARGETS").find("image/png") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    program.key("ctrl+v");
    ASSERT_TRUE(program.waitForScreen("\"Map[picture ")) << program.screen() << program.output();
  }
  size_t red = redPixelsShown(program, device.path());
  EXPECT_GT(red, size_t(345 * 172 * kPhoneScale * kPhoneScale * 9 / 10));
  EXPECT_LT(red, size_t(400 * 200 * kPhoneScale * kPhoneScale)) << "not its own size";
  // One undo step takes it out.
  program.key("ctrl+z");
  ASSERT_TRUE(program.waitForScreen("TextView (editing)\n  \"Map\"\n")) << program.screen();
  program.key("ctrl+shift+z");
  ASSERT_TRUE(program.waitForScreen("\"Map[picture ")) << program.screen();
  ASSERT_TRUE(program.close());
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  std::remove(file.c_str());
  EXPECT_EQ(program.errors().find("CRITICAL"), std::string::npos) << program.errors();
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "Map\xEF\xBF\xBC");
  EXPECT_NE(testing::storedNoteArchives(device.path()).front().find("NSTextAttachment"), std::string::npos);
}

// On a pad (no keyboard accessory) the keys format: Ctrl+B, Ctrl+I and
// Ctrl+U turn bold, italic and underline on and off for what is typed
// next. What was stored is read back by another launch at a terminal,
// which shows bold, italic and underline as its own.
TEST(WindowTest, CtrlBCtrlIAndCtrlUFormatWhatIsTypedOnAPad) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  START_DISPLAY(display);
  DeviceDirectory device;
  {
    WindowedProgram program(display, device.path(), {"--pad"});
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
    program.send("tap +");
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();
    program.type("plain ");
    program.key("ctrl+b");
    program.type("strong");
    program.key("ctrl+b");
    program.key("ctrl+i");
    program.type("leaning");
    program.key("ctrl+i");
    program.key("ctrl+u");
    program.type("under");
    ASSERT_TRUE(program.waitForScreen("\"plain strongleaningunder\"")) << program.screen();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  EXPECT_NE(testing::storedNoteArchives(device.path()).front().find("NSUnderline"), std::string::npos);
  testing::TypedProgram again(device.path(), {"--pad"}, {}, testing::TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("screen\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"plain \x1b[1mstrong\x1b[0m\x1b[3mleaning\x1b[0m\x1b[4munder\x1b[0m\""), std::string::npos)
      << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// A reminder that falls due while the app is in front shows as the
// device's banner across the top of the window; the pointer resting on it
// keeps it, and a click on it opens the note.
TEST(WindowTest, AReminderShowsAsABannerThatOpensItsNote) {
  START_DISPLAY(display);
  DeviceDirectory device;
  ASSERT_NO_FATAL_FAILURE(writeANoteWithAReminder(device));
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("1. (Reminder) \"Call Ann\"")) << program.output();
  std::string before = device.path() + "-before.png";
  program.send("shot " + before);

  // The pointer rests where the banner comes, and the program has seen it
  // there (a command answered since) before the clock moves past the
  // reminder.
  constexpr double kBannerX = 195, kBannerY = 47 + 30;
  auto [x, y] = pixel(kBannerX, kBannerY);
  program.xdotool("mousemove --window " + program.window() + " " + std::to_string(x) + " " + std::to_string(y));
  ASSERT_TRUE(program.waitForOutput("Wrote " + before + ".")) << program.output();
  program.screen();
  size_t from = program.output().size();
  program.send("advance 4h");
  ASSERT_TRUE(program.waitForOutput("Reminder: It's time to read this note: Call Ann", from))
      << program.output().substr(from);
  EXPECT_TRUE(windowMatchesShot(program, device.path(), "window-reminder-banner"));
  // That picture has the banner's text where the navigation bar was (the
  // status bar above it shows the time, which moved on).
  auto without = cg::Image::fromFile(before);
  auto with = cg::Image::fromFile(device.path() + "-shot.png");
  ASSERT_TRUE(without && with);
  int changed = 0;
  for (int py = int(55 * kPhoneScale); py < int(100 * kPhoneScale); ++py) {
    for (int px = int(70 * kPhoneScale); px < int(300 * kPhoneScale); ++px) {
      auto a = without->pixel(px, py), b = with->pixel(px, py);
      if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) >= 48) ++changed;
    }
  }
  EXPECT_GT(changed, 1000) << "the banner is drawn";

  click(program, kBannerX, kBannerY);
  ASSERT_TRUE(program.waitForScreen("TextView\n  \"Call Ann\"")) << program.screen();
  program.send("back");
  ASSERT_TRUE(program.waitForScreen("1. \"Call Ann\"")) << program.screen();
  EXPECT_EQ(program.screen().find("(Reminder)"), std::string::npos) << "opening it cleared the reminder";
  std::remove(before.c_str());
}

// On a locked device the lock screen shows the reminder the device keeps
// as a card across the window below its time: a click beside it is refused as
// the lock refuses any, a press that slides off it does nothing, and a click
// on it opens the note, the device unlocked and Quillbox in front.
TEST(WindowTest, ALockScreensNotificationOpensItsNoteOnAClick) {
  START_DISPLAY(display);
  DeviceDirectory device;
  ASSERT_NO_FATAL_FAILURE(writeANoteWithAReminder(device));
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("1. (Reminder) \"Call Ann\"")) << program.output();
  size_t from = program.output().size();
  program.send("lock");
  program.send("advance 4h");
  ASSERT_TRUE(program.waitForOutput("Reminder: It's time to read this note: Call Ann", from))
      << program.output().substr(from);
  // The banner's time passes; the card of what the device keeps lies where it was.
  program.send("advance 10s");
  ASSERT_TRUE(program.waitForScreen("Lock screen: 1 notification")) << program.screen();
  ASSERT_EQ(program.screen().find("[Quillbox] now"), std::string::npos) << program.screen();
  from = program.output().size();
  click(program, 100, kFirstRowY);
  ASSERT_TRUE(program.waitForOutput("The device is locked: unlock it first.", from)) << program.output().substr(from);
  // The card lies below the lock screen's time.
  constexpr double kCardX = 195, kCardY = 280;
  // A press on it that slides off before it lifts opens nothing, and
  // holds nothing after: a click beside is refused again.
  const auto [cardX, cardY] = pixel(kCardX, kCardY);
  const auto [offX, offY] = pixel(kCardX, 600);
  program.drag({{cardX, cardY}, {cardX, (cardY + offY) / 2}, {offX, offY}});
  from = program.output().size();
  click(program, 100, kFirstRowY);
  ASSERT_TRUE(program.waitForOutput("The device is locked: unlock it first.", from)) << program.output().substr(from);
  ASSERT_NE(program.screen().find("Lock screen: 1 notification"), std::string::npos) << program.screen();
  click(program, kCardX, kCardY);
  ASSERT_TRUE(program.waitForScreen("TextView\n  \"Call Ann\"")) << program.screen();
  EXPECT_EQ(program.screen().find("Lock screen"), std::string::npos) << program.screen();
  program.send("back");
  ASSERT_TRUE(program.waitForScreen("1. \"Call Ann\"")) << program.screen();
  EXPECT_EQ(program.screen().find("(Reminder)"), std::string::npos) << "opening it cleared the reminder";
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// A press that begins on one of the lock screen's cards and lifts on
// another opens neither: a card opens only to a click that began on it.
TEST(WindowTest, APressFromOneLockScreenCardToAnotherOpensNeither) {
  START_DISPLAY(display);
  DeviceDirectory device;
  auto written = testing::runProgram(device.path(),
                                     "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +3h\ntap Done\n"
                                     "tap +\ntype Buy milk\nback\nswipe \"Buy milk\" Reminder\npick +3h\ntap Done\n"
                                     "expect (Reminder) \"Buy milk\"\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("(Reminder) \"Buy milk\"")) << program.output();
  program.send("lock");
  program.send("advance 4h");
  program.send("advance 10s");
  ASSERT_TRUE(program.waitForScreen("Lock screen: 2 notifications")) << program.screen();
  // The two cards lie one under the other below the lock screen's time.
  const auto [x, first] = pixel(195, 280);
  const int second = pixel(195, 370).second;
  program.drag({{x, first}, {x, (first + second) / 2}, {x, second}});
  const size_t from = program.output().size();
  click(program, 100, kFirstRowY);
  ASSERT_TRUE(program.waitForOutput("The device is locked: unlock it first.", from)) << program.output().substr(from);
  EXPECT_NE(program.screen().find("Lock screen: 2 notifications"), std::string::npos) << program.screen();
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// Tab and Shift+Tab move between a form's two fields, as on a desktop:
// what is typed lands in the field in front, and Return in the last one
// saves both.
TEST(WindowTest, TabAndShiftTabMoveBetweenAFormsFields) {
  START_DISPLAY(display);
  DeviceDirectory device;
  WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
  for (const char* line : {"back", "tap Settings", "toggle Passcode Lock"}) program.send(line);
  for (int entry = 0; entry < 2; ++entry)
    for (const char* digit : {"1", "2", "3", "4"}) program.send(std::string("tap ") + digit);
  ASSERT_TRUE(program.waitForScreen("Enter security answer")) << program.screen();

  program.type("Pet");
  program.key("Tab");
  program.type("Rex");
  program.key("shift+Tab");
  program.type("?");
  program.key("Tab");
  program.key("Return");
  ASSERT_TRUE(program.waitForScreen("\"Passcode Lock\" Switch[on]")) << program.screen();
  size_t from = program.output().size();
  program.send("passcode");
  EXPECT_TRUE(program.waitForOutput("security question: \"Pet?\", answer: \"Rex\"", from))
      << program.output().substr(from);
}

// The terminal beside the window is read as the terminal alone is: a line
// past the kernel's 4,095 bytes arrives whole, and a paste is typed, never
// run as commands.
TEST(WindowTest, TheTerminalBesideTheWindowTakesLongLinesWholeAndPastesAsTyping) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  START_DISPLAY(display);
  DeviceDirectory device;
  ::setenv("DISPLAY", display.name().c_str(), 1);
  testing::TypedProgram program(device.path(), {"--window"}, {}, testing::TypedProgram::Connection::Terminal);
  const std::string paste = "\x1b[200~quit smoking, she said.\rback\x1b[201~";
  ASSERT_TRUE(program.step(paste)) << program.output() << program.errors();
  EXPECT_NE(program.lastAnswer().find("! the paste was not typed"), std::string::npos) << program.lastAnswer();
  ASSERT_TRUE(program.step("tap +\r"));
  const std::string article = std::string(20000, 'a') + "the-end";
  ASSERT_TRUE(program.step("type " + article + "\r" + paste));
  program.type("quit\r");
  auto run = program.wait();
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
  const std::string stored = testing::storedNoteTexts(device.path()).front();
  EXPECT_EQ(stored.size(), article.size() + 28);
  EXPECT_TRUE(stored == article + "quit smoking, she said.\nback") << stored.substr(stored.size() - std::min<size_t>(stored.size(), 40));
}

// The keyboard below an edited note shows its keys, and a click on one
// types it. What is typed at a click at the end of a plain line takes
// that line's style, not the italic of the note's end; a relaunch at a
// terminal reads what was kept.
TEST(WindowTest, TheKeyboardsKeysShowAndTypeAndTypingTakesTheStyleWhereItGoes) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  START_DISPLAY(display);
  DeviceDirectory device;
  // The phone's keys: five rows over the keyboard's 291 points, ten keys
  // wide; a key's middle by its row and by units from the left edge.
  constexpr double kKeysTop = 844 - 291, kKeyRow = 291 / 5.0, kKeyUnit = 390 / 10.0;
  auto key = [](int row, double units) { return std::pair(units * kKeyUnit, kKeysTop + (row + 0.5) * kKeyRow); };
  {
    WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForOutput("(help lists the commands)")) << program.errors();
    for (const char* line : {"tap +", "type plain\\n", "key ctrl+i", "type slanted", "back"}) program.send(line);
    ASSERT_TRUE(program.waitForScreen("1. \"plain")) << program.output();
    program.send("tap 1");
    ASSERT_TRUE(program.waitForScreen("[Trash]")) << program.output();
    click(program, 380, kNoteFirstLineY);
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.output();

    // A letter key is white on the keyboard's grey, beside its neighbour.
    const std::string shown = device.path() + "-window.png";
    std::shared_ptr<const cg::Image> window;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
    auto at = [&](double x, double y) {
      auto [px, py] = pixel(x, y, window->pixelHeight());
      return window->pixel(px, py);
    };
    do {
      if (program.capture(shown)) window = cg::Image::fromFile(shown);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while ((!window || at(10, kKeysTop + 10).r < 245) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(window) << "the window's pixels cannot be taken";
    const cg::Pixel letter = at(10, kKeysTop + 10), between = at(kKeyUnit, kKeysTop + 10);
    EXPECT_TRUE(letter.r >= 245 && letter.g >= 245 && letter.b >= 245) << int(letter.r) << " " << int(letter.g);
    EXPECT_TRUE(between.r < 225 && between.b < 235) << int(between.r) << " " << int(between.b);

    // Shift, O, K, K, Delete.
    for (auto [x, y] : {key(3, 0.75), key(1, 8.5), key(2, 8), key(2, 8), key(3, 9.25)}) click(program, x, y);
    ASSERT_TRUE(program.waitForScreen("\"plainOk\"")) << program.screen();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  testing::TypedProgram again(device.path(), {}, {}, testing::TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("tap 1\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"plainOk\""), std::string::npos) << again.lastAnswer();
  EXPECT_NE(again.lastAnswer().find("\"\x1b[3mslanted\x1b[0m\""), std::string::npos) << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

TEST(WindowTest, WithoutADisplayTheProgramSaysSoAndEndsWithStatusTwo) {
  DeviceDirectory device;
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                        testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox") + " --window --device " +
                        testing::shellQuoted(device.path() + "/phone") + " </dev/null 2>&1";
  testing::CommandRun run = testing::runCommand(command);
  EXPECT_TRUE(run.exitedWith(2)) << run.printed;
  EXPECT_NE(run.printed.find("no display"), std::string::npos) << run.printed;
  EXPECT_FALSE(std::filesystem::exists(device.path() + "/phone")) << "nothing was launched";
}

}  // namespace
}  // namespace quillbox
