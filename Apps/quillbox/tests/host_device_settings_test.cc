// The device's own settings for Quillbox through the real program: the
// reminder's "Settings" (and `device-settings`, as from the home screen)
// puts Quillbox behind them; their two switches are kept where the device
// keeps them, and Quillbox reads them once it is back in front, in this
// launch and the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/ServerHosts.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Apps/quillbox/tests/VirtualDisplay.h"
#include "Apps/quillbox/tests/WindowedProgram.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/Network/testing/SilentServer.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::TypedProgram;

const std::string kNotAllowed = "To set a reminder you should allow notifications for this app in device settings";
const std::string kPage = "Device settings for Quillbox (back or tap Quillbox returns to Quillbox)";
const std::string kRefused =
    "The device's settings are in front: toggle Allow Notifications or iCloud Drive, or back returns to Quillbox";

// A device whose person did not allow notifications at the first launch.
void declineNotifications(const DeviceDirectory& device) {
  std::FILE* file = std::fopen(device.path("notifications.plist").c_str(), "w");
  ASSERT_TRUE(file);
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
             "\t<key>authorizationStatus</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n",
             file);
  std::fclose(file);
}

const ns::Value* kept(const DeviceDirectory& device, const char* file, const char* key) {
  static std::optional<ns::Value> read;
  read = ns::readPropertyListFile(device.path(file), nullptr);
  return read ? read->find(key) : nullptr;
}

bool shows(const TypedProgram& program, const std::string& text) {
  return program.lastAnswer().find(text) != std::string::npos;
}

// The reminder's "Settings" opens the device's settings over Quillbox,
// which then takes nothing; "Allow Notifications" switched on there is
// what Quillbox finds when it is back (in front again: the lock takes it
// from there), and what the next launch finds.
TEST(HostDeviceSettingsTest, NotificationsAllowedInTheDevicesSettingsLetAReminderBeSet) {
  DeviceDirectory device;
  declineNotifications(device);
  {
    TypedProgram program(device.path());
    ASSERT_TRUE(program.step("swipe 1 Reminder")) << program.errors();
    ASSERT_TRUE(shows(program, kNotAllowed)) << program.lastAnswer();
    ASSERT_TRUE(program.step("tap Settings")) << program.errors();
    EXPECT_TRUE(shows(program, kPage + "\n  \"Allow Notifications\" Switch[off]\n  \"iCloud Drive\" Switch[off]"))
        << program.lastAnswer();
    // The page covers the app's screen and takes none of its input.
    EXPECT_FALSE(shows(program, "first note")) << program.lastAnswer();
    for (const char* line : {"tap 1", "swipe 1 Reminder", "type x", "tap Settings"}) {
      ASSERT_TRUE(program.step(line)) << line;
      EXPECT_TRUE(shows(program, kRefused)) << line << "\n" << program.lastAnswer();
    }
    ASSERT_TRUE(program.step("toggle Use iCloud"));
    EXPECT_TRUE(shows(program, "The device's settings have no switch \"Use iCloud\"")) << program.lastAnswer();
    // Behind the lock the page waits, and shows again once unlocked.
    ASSERT_TRUE(program.step("lock"));
    EXPECT_TRUE(shows(program, "(Quillbox was in the background)")) << program.lastAnswer();
    ASSERT_TRUE(program.step("unlock"));
    EXPECT_TRUE(shows(program, kPage)) << program.lastAnswer();
    ASSERT_TRUE(program.step("toggle Allow Notifications"));
    EXPECT_TRUE(shows(program, "\"Allow Notifications\" Switch[on]")) << program.lastAnswer();
    ASSERT_TRUE(program.step("back"));
    EXPECT_FALSE(shows(program, kPage)) << program.lastAnswer();
    ASSERT_TRUE(program.step("lock"));
    EXPECT_TRUE(shows(program, "Quillbox went to the background")) << program.lastAnswer();
    ASSERT_TRUE(program.step("unlock"));
    ASSERT_TRUE(program.step("swipe 1 Reminder"));
    EXPECT_TRUE(shows(program, "Date picker:")) << program.lastAnswer();
    program.type("quit\n");
    EXPECT_TRUE(program.wait().exitedCleanly()) << program.errors();
  }
  const ns::Value* status = kept(device, "notifications.plist", "authorizationStatus");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->integerValue(), 2);
  auto again = testing::runProgram(device.path(), "swipe 1 Reminder\nexpect \"Date picker:\"\ntap Done\n"
                                                  "device-settings\nexpect \"\\\"Allow Notifications\\\" Switch[on]\"\n"
                                                  "tap Quillbox\nexpect-not \"Device settings\"\nquit\n");
  EXPECT_TRUE(again.exitedCleanly()) << again.output << again.errors;
}

// A paste at the terminal while the device's settings are in front
// reaches neither them nor the note Quillbox was typing in behind them.
TEST(HostDeviceSettingsTest, ThePasteGoesNowhereWhileTheDevicesSettingsAreInFront) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  DeviceDirectory device;
  TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(program.step("tap +\rtype Draft\rdevice-settings\r")) << program.output() << program.errors();
  ASSERT_TRUE(program.step("\x1b[200~Pasted\x1b[201~")) << program.output();
  EXPECT_TRUE(shows(program, kRefused)) << program.lastAnswer();
  program.type("back\rquit\r");
  ASSERT_TRUE(program.waitWithin(60).exitedCleanly()) << program.errors();
  auto texts = testing::storedNoteTexts(device.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Draft"), texts.end());
}

// In the device's settings `device-settings` again shows them as they are,
// and `toggle` without a switch's name says how it is used.
TEST(HostDeviceSettingsTest, TheSettingsAnswerTheirOwnCommandAgainAndAToggleWithoutAName) {
  DeviceDirectory device;
  // The toggle's refusal ends the script, as any line refused does.
  auto run = testing::runProgram(device.path(), "device-settings\ndevice-settings\ntoggle\n");
  const size_t again = run.output.find("> device-settings", run.output.find("> device-settings") + 1);
  ASSERT_NE(again, std::string::npos) << run.output;
  const std::string answer = run.output.substr(again, run.output.find("> toggle") - again);
  EXPECT_NE(answer.find("Device settings for Quillbox"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("The device's settings are in front"), std::string::npos) << answer;
  const std::string toggle = run.output.substr(run.output.find("> toggle"));
  EXPECT_NE(toggle.find("usage: toggle TEXT"), std::string::npos) << toggle;
}

// "Use iCloud" without iCloud Drive says where to turn it on; turned on in
// the device's settings, "Use iCloud" works once Quillbox is back, and the
// device stays so for the next launch.
TEST(HostDeviceSettingsTest, ICloudDriveTurnedOnInTheDevicesSettingsLetsUseICloudWork) {
  DeviceDirectory device;
  auto first = testing::runProgram(device.path(),
                                   "back\ntap Settings\ntoggle Use iCloud\n"
                                   "expect \"Please enable iCloud for this app in your device's Settings\"\ntap OK\n"
                                   "expect-order \"Use iCloud\" Switch[off]\n"
                                   "device-settings\nexpect-order \"iCloud Drive\" Switch[off]\n"
                                   "toggle iCloud Drive\nexpect-order \"iCloud Drive\" Switch[on]\nback\n"
                                   "toggle Use iCloud\nwait\nexpect-not \"Please enable iCloud\"\n"
                                   "expect-order \"Use iCloud\" Switch[on] \"Auto Backup\"\nquit\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.output << first.errors;
  const ns::Value* signedIn = kept(device, "device.plist", "iCloudSignedIn");
  ASSERT_TRUE(signedIn);
  EXPECT_TRUE(signedIn->boolValue());
  // The next launch opens where this one left: the folder list.
  auto again = testing::runProgram(device.path(), "tap Settings\nexpect-order \"Use iCloud\" Switch[on]\n"
                                                  "device-settings\nexpect-order \"iCloud Drive\" Switch[on]\n"
                                                  "toggle iCloud Drive\nback\nquit\n");
  ASSERT_TRUE(again.exitedCleanly()) << again.output << again.errors;
  signedIn = kept(device, "device.plist", "iCloudSignedIn");
  ASSERT_TRUE(signedIn);
  EXPECT_FALSE(signedIn->boolValue());
}

// A reminder that arrives while the device's settings are in front shows
// its banner over them, and opening it brings Quillbox back with its note;
// once the banner has gone the settings still cover the home screen (no
// list of what the device keeps), and their way back leaves the note
// unopened.
TEST(HostDeviceSettingsTest, AReminderArrivingOverTheDevicesSettingsShowsItsBannerOverThem) {
  struct Case {
    const char* then;
    const char* shown;
  };
  const Case cases[] = {
      // Left behind: the home screen is what a later trip away shows.
      {"tap Quillbox\nexpect TextView\nbackground\nexpect-not \"Device settings\"\nforeground\n", "Call Ann"},
      {"advance 5s\nexpect-not [Quillbox]\nexpect-not \"Home screen\"\nexpect \"Device settings for\"\n"
       "tap Quillbox\nexpect-not TextView\nexpect (Reminder)\n",
       "Call Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    DeviceDirectory device;
    auto run = testing::runProgram(
        device.path(), std::string("tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\n"
                                   "device-settings\nadvance 65m\n"
                                   "expect-order \"[Quillbox] now\" \"Device settings for Quillbox\"\n") +
                           c.then + "expect-not \"Device settings\"\nexpect \"" + c.shown + "\"\nquit\n");
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  }
}

// A reminder set before notifications were turned off in the device's
// settings shows nothing when it falls due.
TEST(HostDeviceSettingsTest, AReminderFallingDueWithNotificationsTurnedOffShowsNothing) {
  DeviceDirectory device;
  auto run = testing::runProgram(
      device.path(), "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\n"
                     "device-settings\ntoggle Allow Notifications\nback\nadvance 65m\nnotify\n"
                     "expect \"No reminder is due.\"\nexpect-not [Quillbox]\nbackground\nexpect-not \"Home screen\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_EQ(run.output.find("Reminder: It's time"), std::string::npos) << run.output;
}

// The first launch's question lies over the app itself, dimmed, not over
// the device's settings, which are not in front: the app's add button
// shows through in its tint.
TEST(HostDeviceSettingsTest, ThePictureHasNoSettingsWhileTheyAreNotInFront) {
  DeviceDirectory device(DeviceDirectory::Notifications::NotAsked);
  const std::string shot = device.path() + "-question.png";
  auto run = testing::runProgram(device.path(),
                                 "expect \"Would Like to Send You Notifications\"\nshot " + shot + "\nquit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  auto picture = cg::Image::fromFile(shot, 3);
  ASSERT_TRUE(picture) << run.output;
  // The add button: 14 points from the right, 8 from the bottom, 56 across.
  int tinted = 0;
  for (double y = 844 - 8 - 45 - 10; y < 844 - 8 - 45 + 10; y += 1)
    for (double x = 390 - 14 - 28 - 10; x < 390 - 14 - 28 + 10; x += 1) {
      cg::Pixel p = picture->pixel(int(x * 3), int(y * 3));
      if (p.r > p.g + 40) ++tinted;
    }
  EXPECT_GT(tinted, 300) << "of 400 points of the add button";
  std::remove(shot.c_str());
}

// In the window the page is drawn over the app: a click on a switch's row
// flips it (drawn green when on), and Escape brings Quillbox back.
TEST(HostDeviceSettingsTest, TheWindowDrawsTheSettingsAndTakesClicksAndEscape) {
  testing::VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  constexpr double kScale = 3;  // a phone's pixels a point
  constexpr double kFirstRowMiddle = 47 + 44 + 56 + 22;
  DeviceDirectory device;
  declineNotifications(device);
  auto greenOfFirstSwitch = [&](testing::WindowedProgram& program) {
    std::string shot = device.path() + "-settings.png";
    size_t from = program.output().size();
    program.send("shot " + shot);
    if (!program.waitForOutput("Wrote", from)) return -1;
    auto picture = cg::Image::fromFile(shot);
    std::remove(shot.c_str());
    if (!picture) return -1;
    int green = 0;
    for (double y = kFirstRowMiddle - 12; y < kFirstRowMiddle + 12; y += 1)
      for (double x = 390 - 32 - 51; x < 390 - 32; x += 1) {
        cg::Pixel p = picture->pixel(int(x * kScale), int(y * kScale));
        if (p.g > 150 && p.r < 100 && p.b < 140) ++green;
      }
    return green;
  };
  testing::WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  program.send("device-settings");
  ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
  EXPECT_EQ(greenOfFirstSwitch(program), 0);
  // A click below the last switch, and a press that slides from the
  // second switch's row to the first's before it lifts, move no switch.
  constexpr double kRow = 44;
  program.click(int(195 * kScale), int((kFirstRowMiddle + 2 * kRow) * kScale));
  program.drag({{int(195 * kScale), int((kFirstRowMiddle + kRow) * kScale)},
                {int(195 * kScale), int((kFirstRowMiddle + kRow / 2) * kScale)},
                {int(195 * kScale), int(kFirstRowMiddle * kScale)}});
  program.click(int(195 * kScale), int(kFirstRowMiddle * kScale));
  ASSERT_TRUE(program.waitForScreen("\"Allow Notifications\" Switch[on]")) << program.screen();
  EXPECT_NE(program.screen().find("\"iCloud Drive\" Switch[off]"), std::string::npos) << program.screen();
  EXPECT_GT(greenOfFirstSwitch(program), 100);
  program.key("Escape");
  ASSERT_TRUE(program.waitForScreenWithout(kPage)) << program.screen();
  EXPECT_TRUE(program.waitForScreen("first note")) << program.screen();
  ASSERT_TRUE(program.close());
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  const ns::Value* status = kept(device, "notifications.plist", "authorizationStatus");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->integerValue(), 2);
}

// A phone's window: 3 pixels a point. The page's way back ("‹ Quillbox")
// lies at the left of the bar below the status bar, its first switch's row
// below the bar and the section's header; the list's first row below the
// bar and the search field.
constexpr double kScale = 3;
constexpr double kBarMiddle = 47 + 22, kFirstRowMiddle = 47 + 44 + 56 + 22;

int px(double points) { return int(points * kScale); }

#define START_DISPLAY(display)                             \
  testing::VirtualDisplay display(1700, 2600);             \
  if (display.cannotStart()) GTEST_SKIP() << display.why(); \
  ASSERT_TRUE(display.started()) << display.why()

// A press lost before it lifts (the desktop took the focus) is no click,
// and ends where it is: one the app held when the page came up ends there,
// so what the window's next input changes is printed at the terminal again;
// one begun on the page flips nothing, and once the page is left the app
// takes the next click.
TEST(HostDeviceSettingsTest, APressLostOverTheSettingsEndsThere) {
  START_DISPLAY(display);
  DeviceDirectory device;
  testing::WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("\"Notes\" [Edit]")) << program.output();

  // Held on the list's empty room below its one note.
  program.press(px(195), px(500));
  program.screen();  // answered after the press: the program took it first
  program.send("device-settings");
  ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
  ASSERT_TRUE(program.loseThePress());
  program.send("back");
  ASSERT_TRUE(program.waitForScreenWithout(kPage)) << program.screen();
  size_t from = program.output().size();
  program.key("Escape");
  EXPECT_TRUE(program.waitForOutput("\"Folders\" [Edit]", from)) << program.output().substr(from);

  program.send("device-settings");
  ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
  program.press(px(195), px(kFirstRowMiddle));
  program.screen();
  ASSERT_TRUE(program.loseThePress());
  program.key("Escape");
  ASSERT_TRUE(program.waitForScreenWithout(kPage)) << program.screen();
  EXPECT_NE(program.screen().find("\"Folders\" [Edit]"), std::string::npos) << program.screen();
  // The folder list's second row: Notes.
  program.click(px(195), px(kFirstRowMiddle + 44));
  EXPECT_TRUE(program.waitForScreen("[< Folders] \"Notes\"")) << program.screen();
  program.send("device-settings");
  EXPECT_TRUE(program.waitForScreen("\"Allow Notifications\" Switch[on]")) << "the lost press flipped it";
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// The page's way back takes the first third of its bar, at most 140
// points: on a phone a click just within a third goes back and one just
// beyond it does not; on a pad (a third is far more) the bound holds. A
// click that goes nowhere is followed by one on "iCloud Drive", which
// flips it only while the page is still in front.
TEST(HostDeviceSettingsTest, TheWayBackTakesTheBarsFirstThirdUpTo140Points) {
  START_DISPLAY(display);
  struct Click {
    double x;
    bool back;
  };
  struct Case {
    const char* device;
    double scale, barMiddle, secondRowMiddle;
    std::vector<Click> clicks;
  };
  const Case cases[] = {
      // 390 points wide: a third is 130.
      {"--phone", 3, 47 + 22, 47 + 44 + 56 + 44 + 22, {{20, true}, {128, true}, {134, false}}},
      // 820 points wide: a third would be 273.
      {"--pad", 2, 24 + 22, 24 + 44 + 56 + 44 + 22, {{136, true}, {146, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    DeviceDirectory device;
    testing::WindowedProgram program(display, device.path(), {c.device});
    ASSERT_FALSE(program.window().empty()) << program.errors();
    program.send("device-settings");
    ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
    auto at = [&](double points) { return int(points * c.scale); };
    bool iCloud = false;
    for (const Click& click : c.clicks) {
      SCOPED_TRACE(::testing::Message() << "a click " << click.x << " points from the left of the bar");
      program.click(at(click.x), at(c.barMiddle));
      if (click.back) {
        ASSERT_TRUE(program.waitForScreenWithout(kPage)) << program.screen();
        program.send("device-settings");
        ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
      } else {
        program.click(at(195), at(c.secondRowMiddle));
        iCloud = !iCloud;
        ASSERT_TRUE(program.waitForScreen(std::string("\"iCloud Drive\" Switch[") + (iCloud ? "on" : "off") + "]"))
            << program.screen();
      }
    }
    program.send("quit");
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
}

// A press held on a switch as the page goes (Quillbox brought back from
// the terminal) flips nothing when it lifts over the app, where the row
// is no longer shown.
TEST(HostDeviceSettingsTest, ASwitchPressedAsThePageGoesFlipsNothingWhenReleased) {
  START_DISPLAY(display);
  DeviceDirectory device;
  testing::WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("\"Notes\" [Edit]")) << program.output();
  program.send("device-settings");
  ASSERT_TRUE(program.waitForScreen(kPage + "\n  \"Allow Notifications\" Switch[on]")) << program.output();
  program.press(px(195), px(kFirstRowMiddle));
  program.screen();  // answered after the press: the program took it first
  program.send("back");
  ASSERT_TRUE(program.waitForScreenWithout(kPage)) << program.screen();
  program.xdotool("mousemove --window " + program.window() + " " + std::to_string(px(195)) + " " +
                  std::to_string(px(kFirstRowMiddle)) + " mouseup 1");
  // Escape after the release reaches the app once the release is taken.
  size_t from = program.output().size();
  program.key("Escape");
  ASSERT_TRUE(program.waitForOutput("\"Folders\" [Edit]", from)) << program.output().substr(from);
  program.send("device-settings");
  ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
  EXPECT_NE(program.screen().find("\"Allow Notifications\" Switch[on]"), std::string::npos) << program.screen();
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// A reminder's banner over the page, dragged up from over the page's way
// back, goes away and leaves the page in front: the drag was the banner's.
TEST(HostDeviceSettingsTest, ABannerDraggedUpOverTheSettingsGoesAndTheyStay) {
  START_DISPLAY(display);
  DeviceDirectory device;
  auto written = testing::runProgram(
      device.path(), "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +3h\ntap Done\nexpect (Reminder)\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
  testing::WindowedProgram program(display, device.path());
  ASSERT_FALSE(program.window().empty()) << program.errors();
  ASSERT_TRUE(program.waitForScreen("(Reminder) \"Call Ann\"")) << program.output();
  program.send("device-settings");
  ASSERT_TRUE(program.waitForScreen(kPage)) << program.output();
  // The pointer rests where the drag begins, on the banner to come (which
  // keeps it showing), and the program has seen it there before the clock
  // moves past the reminder.
  constexpr double kX = 60, kFrom = kBarMiddle + 16, kTo = kBarMiddle - 9;
  program.xdotool("mousemove --window " + program.window() + " " + std::to_string(px(kX)) + " " +
                  std::to_string(px(kFrom)));
  program.screen();
  size_t from = program.output().size();
  program.send("advance 4h");
  ASSERT_TRUE(program.waitForOutput("Reminder: It's time to read this note: Call Ann", from))
      << program.output().substr(from);
  ASSERT_TRUE(program.waitForScreen("[Quillbox] now")) << program.screen();
  // Ending on the banner still: a drag it did not take would leave it there.
  program.drag({{px(kX), px(kFrom)}, {px(kX), px(kBarMiddle)}, {px(kX), px(kTo)}});
  ASSERT_TRUE(program.waitForScreenWithout("[Quillbox] now")) << program.screen();
  EXPECT_NE(program.screen().find(kPage), std::string::npos) << program.screen();
  program.send("quit");
  EXPECT_EQ(program.waitForExit(), 0) << program.errors();
}

// Whether the window's pixels come to match the picture at `shot` (within
// a small tolerance a channel), taken again until they do within the bound.
::testing::AssertionResult windowShows(testing::WindowedProgram& program, const std::string& shot) {
  auto expected = cg::Image::fromFile(shot);
  if (!expected) return ::testing::AssertionFailure() << "no shot at " << shot;
  const std::string shown = shot + "-window.png";
  cg::testing::PictureDifference difference;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
  do {
    std::shared_ptr<const cg::Image> actual;
    if (program.capture(shown)) actual = cg::Image::fromFile(shown);
    std::remove(shown.c_str());
    if (actual) difference = cg::testing::comparePictures(*expected, *actual, 16);
    if (difference.sameSize && difference.differingPixels == 0) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return ::testing::AssertionFailure() << "the window is " << difference.differingPixels << " pixels off " << shot;
}

// A script in the window shows each of its steps into the device's
// settings and out: the page, a switch flipped there, Quillbox back, the
// page again from the home screen (the app already behind it), and
// Quillbox brought to the front some other way than the page's way back,
// which puts the page away too. Every server holds its answer, so that none
// coming back meanwhile draws the window again by chance. After each step
// the script writes its shot and then prints the screen more often than
// the test reads, so that it waits, the window showing that step, until
// the test has compared the two and reads on.
TEST(HostDeviceSettingsTest, AScriptInTheWindowShowsEachStepInAndOutOfTheSettings) {
  START_DISPLAY(display);
  DeviceDirectory device;
  net::testing::SilentServer server;
  ASSERT_NE(server.port(), 0);
  testing::mapEveryServer(device, server.port());
  const char* steps[] = {"device-settings", "toggle Allow Notifications", "back", "background\ndevice-settings",
                         "foreground"};
  std::string filler;
  for (int i = 0; i < 4000; ++i) filler += "screen\n";
  auto shot = [&](size_t step) { return device.path() + "-step-" + std::to_string(step) + ".png"; };
  std::string script;
  for (size_t i = 0; i < std::size(steps); ++i) script += std::string(steps[i]) + "\nshot " + shot(i) + "\n" + filler;
  const std::string path = device.path() + "-steps.qbs";
  std::ofstream(path) << script;
  {
    testing::WindowedProgram program(display, device.path(), {"--script", path});
    ASSERT_FALSE(program.window().empty()) << program.errors();
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(steps[i]);
      ASSERT_TRUE(program.waitForOutput("Wrote " + shot(i) + ".")) << program.errors();
      EXPECT_TRUE(windowShows(program, shot(i)));
    }
  }
  std::remove(path.c_str());
  for (size_t i = 0; i < std::size(steps); ++i) std::remove(shot(i).c_str());
}

}  // namespace
}  // namespace quillbox
