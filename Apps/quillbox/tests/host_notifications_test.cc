// Notifications through the real program: the first launch of a device
// asks whether Quillbox may send them, as a device asks, and nothing else
// on the screen takes a tap or typing until the person answers; the answer
// is kept for every later launch (an unanswered question is asked again).
// A reminder's banner is printed at the terminal too, and `tap` with the
// app's name opens its note, as a click on it does in the window.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/SystemPanel.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Apps/quillbox/tests/VirtualDisplay.h"
#include "Apps/quillbox/tests/WindowedProgram.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Graphics/Image.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::TypedProgram;

const std::string kQuestion = "\u201CQuillbox\u201D Would Like to Send You Notifications";
const std::string kRefused = "Quillbox asks first whether it may send notifications: tap Allow or Don't Allow";
const std::string kNotAllowed = "To set a reminder you should allow notifications for this app in device settings";

// The answer the device keeps: 0 not asked yet (or nothing kept), 1 not
// allowed, 2 allowed.
long long keptAnswer(const DeviceDirectory& device) {
  auto kept = ns::readPropertyListFile(device.path("notifications.plist"), nullptr);
  const ns::Value* status = kept ? kept->find("authorizationStatus") : nullptr;
  return status ? status->integerValue() : 0;
}

// Each way of meeting the question, and what a launch after it finds.
TEST(HostNotificationsTest, TheFirstLaunchAsksAndTheAnswerIsKeptForTheNext) {
  struct Case {
    const char* answer;  // nothing: the program ends with the question unanswered
    long long kept;
    const char* reminder;  // what a swipe's Reminder shows then
  };
  const Case cases[] = {
      {"tap Allow", 2, "Date picker:"},
      {"tap Don't Allow", 1, kNotAllowed.c_str()},
      {nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "no answer");
    DeviceDirectory device(DeviceDirectory::Notifications::NotAsked);
    {
      TypedProgram program(device.path());
      ASSERT_TRUE(program.step("screen")) << program.errors();
      EXPECT_NE(program.lastAnswer().find(kQuestion + ": \"Notifications may include alerts, sounds, and icon badges."),
                std::string::npos)
          << program.lastAnswer();
      EXPECT_NE(program.lastAnswer().find("[Don't Allow] [Allow]"), std::string::npos) << program.lastAnswer();
      // The question lies over the app: nothing beneath takes a tap, a
      // swipe, typing or a way back.
      for (const char* line : {"tap +", "swipe 1 Reminder", "back", "type x"}) {
        ASSERT_TRUE(program.step(line)) << line;
        EXPECT_NE(program.lastAnswer().find(kRefused), std::string::npos) << line << "\n" << program.lastAnswer();
      }
      if (c.answer) {
        ASSERT_TRUE(program.step(c.answer)) << program.errors();
        EXPECT_EQ(program.lastAnswer().find(kQuestion), std::string::npos) << program.lastAnswer();
        ASSERT_TRUE(program.step("swipe 1 Reminder")) << program.errors();
        EXPECT_NE(program.lastAnswer().find(c.reminder), std::string::npos) << program.lastAnswer();
      }
      program.type("quit\n");
      EXPECT_TRUE(program.wait().exitedCleanly());
    }
    EXPECT_EQ(keptAnswer(device), c.kept);

    TypedProgram again(device.path());
    ASSERT_TRUE(again.step("screen")) << again.errors();
    EXPECT_EQ(again.lastAnswer().find(kQuestion) != std::string::npos, c.answer == nullptr) << again.lastAnswer();
    if (c.answer) {
      ASSERT_TRUE(again.step("swipe 1 Reminder")) << again.errors();
      EXPECT_NE(again.lastAnswer().find(c.reminder), std::string::npos) << again.lastAnswer();
    }
    again.type("quit\n");
    EXPECT_TRUE(again.wait().exitedCleanly());
  }
}

// In the window the question is the system's panel over the app: a click
// on its Allow answers it, and the app takes clicks again; Escape is its
// Don't Allow.
TEST(HostNotificationsTest, TheWindowAsksWithAPanelWhoseAllowAnswersIt) {
  testing::VirtualDisplay display(1700, 2600);
  if (display.cannotStart()) GTEST_SKIP() << display.why();
  ASSERT_TRUE(display.started()) << display.why();
  constexpr double kScale = 3;  // a phone's pixels a point
  auto unasked = [&](testing::WindowedProgram& program) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(testing::kWindowWait);
    while (program.screen().find(kQuestion) != std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return program.screen().find(kQuestion) == std::string::npos;
  };
  {
    DeviceDirectory declined(DeviceDirectory::Notifications::NotAsked);
    testing::WindowedProgram program(display, declined.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForScreen(kQuestion)) << program.output();
    program.key("Escape");
    ASSERT_TRUE(unasked(program)) << program.screen();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
    EXPECT_EQ(keptAnswer(declined), 1);
  }
  DeviceDirectory device(DeviceDirectory::Notifications::NotAsked);
  {
    testing::WindowedProgram program(display, device.path());
    ASSERT_FALSE(program.window().empty()) << program.errors();
    ASSERT_TRUE(program.waitForScreen(kQuestion)) << program.output();
    // The panel's two buttons lie under its separators.
    std::string shown = device.path() + "-question.png";
    ASSERT_TRUE(program.capture(shown));
    auto picture = cg::Image::fromFile(shown);
    std::remove(shown.c_str());
    ASSERT_TRUE(picture);
    std::vector<int> separators = testing::panelSeparatorRows(*picture, kScale);
    ASSERT_EQ(separators.size(), 2u) << "Don't Allow and Allow";
    program.click(int(195 * kScale), separators[1] + int(22 * kScale));
    ASSERT_TRUE(unasked(program)) << program.screen();
    // The add button takes its click now.
    program.click(int((390 - 14 - 28) * kScale), int((844 - 8 - 45) * kScale));
    ASSERT_TRUE(program.waitForScreen("TextView (editing)")) << program.screen();
    ASSERT_TRUE(program.close());
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();
  }
  EXPECT_EQ(keptAnswer(device), 2);
}

// A reminder that arrives while the app is in front shows its banner
// above the screen's text for its five seconds; `tap Quillbox` opens the
// note and clears its reminder, as tapping the banner does on a device.
TEST(HostNotificationsTest, TheTerminalPrintsTheBannerAndATapOnItOpensTheNote) {
  DeviceDirectory device;
  const std::string banner =
      "[Quillbox] now: \"It's time to read this note: Call Ann\" (a notification: tap Quillbox opens it)\n";
  auto run = testing::runProgram(device.path(),
                                 "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\n"
                                 "tap +\ntype Shopping\nback\n"
                                 "advance 65m\nexpect \"Reminder: It's time to read this note: Call Ann\"\nscreen\n"
                                 "tap Quillbox\nexpect TextView\nexpect \"Call Ann\"\nexpect-not [Quillbox]\nback\n"
                                 "expect-not (Reminder)\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\n"
                                 "advance 65m\nexpect [Quillbox]\nadvance 5s\nexpect-not [Quillbox]\ntap Quillbox\n");
  const std::string& shown = run.output;
  size_t screen = shown.find("> screen\n");
  ASSERT_NE(screen, std::string::npos) << shown << run.errors;
  // The banner lies across the top of the screen: printed first.
  EXPECT_EQ(shown.compare(screen + 9, banner.size(), banner), 0) << shown.substr(screen);
  // The last line finds no banner to tap: its time is up.
  EXPECT_EQ(run.exitCode, 1) << shown << run.errors;
  EXPECT_NE(run.errors.find(":26:"), std::string::npos) << run.errors;
}

// A reminder opened behind the passcode, with Settings open under it,
// leaves the lock up: the note shows, Settings gone, once the passcode is
// entered.
TEST(HostNotificationsTest, AReminderOpenedBehindThePasscodeWaitsForIt) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(),
                                 "swipe 1 Reminder\npick +1h\ntap Done\nback\ntap Settings\n"
                                 "toggle Passcode Lock\ntap 1\ntap 2\ntap 3\ntap 4\ntap 1\ntap 2\ntap 3\ntap 4\ntap Skip\n"
                                 "background\nadvance 2h\ntap Quillbox\nexpect \"Enter Passcode\"\nexpect-not TextView\n"
                                 "tap 1\ntap 2\ntap 3\ntap 4\nexpect-not \"Enter Passcode\"\nexpect-not \"Settings\" [Done]\n"
                                 "expect TextView\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// The banner takes only a tap with the app's name: a tap on anything else
// reaches the screen beneath it, as it would were no banner showing.
TEST(HostNotificationsTest, WhileTheBannerShowsOnlyTheAppsNameTapsIt) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(),
                                 "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\n"
                                 "tap +\ntype Shopping\nback\n"
                                 "advance 65m\nexpect [Quillbox]\ntap Shopping\nexpect-order [Quillbox] TextView \"Shopping\"\n"
                                 "tap Quillbox\nexpect-order TextView \"Call Ann\"\nexpect-not [Quillbox]\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// With no banner showing, the app's name is a text like any other: a tap
// with it reaches the row of a note so named.
TEST(HostNotificationsTest, WithoutABannerATapWithTheAppsNameReachesTheScreen) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(), "tap +\ntype Quillbox\nback\nexpect-not [Quillbox]\n"
                                                "tap Quillbox\nexpect TextView\nexpect \"Quillbox\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// A note with a reminder an hour ahead, as a script's lines.
const std::string kCallAnnInAnHour =
    "tap +\ntype Call Ann\nback\nswipe \"Call Ann\" Reminder\npick +1h\ntap Done\n";
const std::string kArrived = "expect \"Reminder: It's time to read this note: Call Ann\"\n";

// A reminder that arrives while Quillbox is not in front shows its banner
// over the home screen or the lock screen; once the banner has gone the
// screen lists what the device keeps. Either opens the note: the device
// unlocks where it was locked and Quillbox comes to the front.
TEST(HostNotificationsTest, AReminderArrivingBehindTheAppOpensFromItsBannerOrTheList) {
  struct Case {
    const char* leave;
    const char* screen;   // what lists the kept notification
    bool fromTheBanner;   // opened while the banner shows, else from the list
  };
  const Case cases[] = {
      {"background", "Home screen", true},
      {"background", "Home screen", false},
      {"lock", "Lock screen", true},
      {"lock", "Lock screen", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leave) + (c.fromTheBanner ? ", from the banner" : ", from the list"));
    DeviceDirectory device;
    const std::string listed = std::string(c.screen) + ": 1 notification (tap Quillbox opens the newest)";
    std::string script = kCallAnnInAnHour + c.leave + "\nadvance 65m\n" + kArrived +
                         "expect \"[Quillbox] now: \\\"It's time to read this note: Call Ann\\\"\"\n";
    if (!c.fromTheBanner) {
      script += "advance 5s\nexpect-not \"[Quillbox] now\"\nexpect-order \"" + listed +
                "\" \"[Quillbox]\" \"ago: \\\"It's time to read this note: Call Ann\\\"\"\n";
    }
    script += "tap Quillbox\n";
    if (std::string(c.leave) == "lock") script += "expect \"Unlocked the device to open the notification\"\n";
    script += "expect TextView\nexpect \"Call Ann\"\nexpect-not \"" + std::string(c.screen) +
              "\"\nexpect-not [Quillbox]\n"
              // In front: its list has no reminder left.
              "back\nexpect \"Call Ann\"\nexpect-not (Reminder)\nquit\n";
    auto run = testing::runProgram(device.path(), script);
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    // A device that was not locked is not said to have been unlocked.
    EXPECT_EQ(run.output.find("Unlocked the device") != std::string::npos, std::string(c.leave) == "lock")
        << run.output;
  }
}

// While a new notification's banner shows, the list behind it holds the
// ones that came before it, and not the one the banner shows.
TEST(HostNotificationsTest, TheListBehindABannerHoldsTheEarlierNotificationsOnly) {
  DeviceDirectory device;
  auto run = testing::runProgram(
      device.path(), kCallAnnInAnHour +
                         "tap +\ntype Buy milk\nback\nswipe \"Buy milk\" Reminder\npick +2h\ntap Done\n"
                         "background\nadvance 65m\nadvance 5s\nexpect-not \"[Quillbox] now\"\nadvance 1h\n"
                         "expect \"[Quillbox] now: \\\"It's time to read this note: Buy milk\\\"\"\n"
                         "expect \"Home screen: 1 notification (tap Quillbox opens the newest)\"\n"
                         "expect \"ago: \\\"It's time to read this note: Call Ann\\\"\"\n"
                         "expect-not \"ago: \\\"It's time to read this note: Buy milk\\\"\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// The device keeps a notification that was not opened where the person can
// open it later: not while Quillbox is in front, but on the home screen
// behind it, also after the program ends and starts again.
TEST(HostNotificationsTest, AKeptNotificationOpensFromTheHomeScreenAfterARelaunch) {
  DeviceDirectory device;
  auto first = testing::runProgram(device.path(), kCallAnnInAnHour + "lock\nadvance 65m\n" + kArrived +
                                                      "advance 5s\nexpect \"Lock screen: 1 notification\"\n"
                                                      "unlock\nexpect-not \"Lock screen\"\nexpect-not [Quillbox]\n"
                                                      "background\nexpect \"Home screen: 1 notification\"\n"
                                                      "foreground\nquit\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.output << first.errors;
  auto again = testing::runProgram(device.path(), "expect-not [Quillbox]\nbackground\n"
                                                  "expect \"Home screen: 1 notification\"\ntap Quillbox\n"
                                                  "expect TextView\nexpect \"Call Ann\"\nback\nbackground\n"
                                                  "expect-not \"Home screen\"\nquit\n");
  EXPECT_TRUE(again.exitedCleanly()) << again.output << again.errors;
}

// The device keeps its notifications newest first, each with how long ago
// it came (minutes, hours, days), and the newest is the one `tap Quillbox`
// opens.
TEST(HostNotificationsTest, KeptNotificationsAreListedNewestFirstWithTheirAges) {
  DeviceDirectory device;
  testing::RunningProgram program(device.path());
  program.type(kCallAnnInAnHour + "tap +\ntype Buy milk\nback\nswipe \"Buy milk\" Reminder\npick +2h\ntap Done\n"
               "background\n");
  // Ten minutes at a time until the later one has come: it came within the
  // last ten, an hour after the first.
  const std::string buyMilk = "Reminder: It's time to read this note: Buy milk";
  bool came = false;
  // One step at a time: each is typed once the one before it has been
  // answered whole (its last line, the passcode's, is printed once a step),
  // so that none is typed ahead of what was seen.
  const std::string answered = "Passcode: none";
  for (int i = 0; i < 30 && !came; ++i) {
    program.type("advance 10m\nscreen\npasscode\n");
    ASSERT_TRUE(program.waitForOutput([&](const std::string& o) {
      int times = 0;
      for (size_t at = o.find(answered); at != o.npos; at = o.find(answered, at + 1)) ++times;
      return times == i + 1;
    })) << program.outputSoFar();
    came = program.outputSoFar().find(buyMilk) != std::string::npos;
  }
  ASSERT_TRUE(came) << program.end(SIGKILL).output;
  program.type("advance 2m\n"
               "expect-order \"Home screen: 2 notifications\" \"m ago: \\\"It's time to read this note: Buy milk\\\"\" "
               "\"[Quillbox] 1h ago: \\\"It's time to read this note: Call Ann\\\"\"\n"
               "advance 22h\nexpect \"h ago: \\\"It's time to read this note: Call Ann\\\"\"\n"
               "advance 2h\nexpect \"[Quillbox] 1d ago: \\\"It's time to read this note: Call Ann\\\"\"\n"
               "tap Quillbox\nexpect TextView\nexpect \"Buy milk\"\nquit\n");
  auto run = program.finish();
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_EQ(run.output.find("which is not on the screen"), std::string::npos) << run.output;
}

// What the device keeps lies as cards in a `shot` as on the screen: on the
// lock screen below its time, a card's height apart plus a small gap, the
// newest on top; on the home screen from the top, over the app left
// behind. The app's orange icon marks each card.
TEST(HostNotificationsTest, KeptNotificationsLieAsCardsInAShot) {
  constexpr double kScale = 3;
  auto orangeAt = [&](const cg::Image& picture, double x, double y) {
    cg::Pixel p = picture.pixel(int(x * kScale), int(y * kScale));
    return p.r > 200 && p.g < 120 && p.b < 80;
  };
  const struct {
    const char* away;  // how Quillbox leaves the front
    double firstCardTop;
  } cases[] = {{"lock", 243}, {"background", 47}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.away);
    DeviceDirectory device;
    const std::string shot = device.path() + "-kept.png";
    auto run = testing::runProgram(device.path(), kCallAnnInAnHour +
                                                      "tap +\ntype Buy milk\nback\nswipe \"Buy milk\" Reminder\n"
                                                      "pick +2h\ntap Done\n" + c.away +
                                                      "\nadvance 3h\nadvance 10s\nexpect \"2 notifications\"\n"
                                                      "shot " + shot + "\n");
    ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    auto picture = cg::Image::fromFile(shot, kScale);
    std::remove(shot.c_str());
    ASSERT_TRUE(picture) << run.output;
    // Beside the icon's white lines: the card's padding and a little in,
    // halfway down the icon.
    const double iconX = 8 + 14 + 5, firstIconY = c.firstCardTop + 14 + 19;
    EXPECT_TRUE(orangeAt(*picture, iconX, firstIconY));
    if (c.firstCardTop != 243) continue;
    // Over the dark wallpaper the cards' light stands out: down a line
    // clear of their texts, the first card's light ends, the gap is dark,
    // the second card's light begins.
    const int x = int(300 * kScale);
    auto light = [&](int y) {
      cg::Pixel p = picture->pixel(x, y);
      return (p.r + p.g + p.b) / 3 > 200;
    };
    int y = int(firstIconY * kScale);
    while (y < picture->pixelHeight() && light(y)) ++y;
    const int gapTop = y;
    while (y < picture->pixelHeight() && !light(y)) ++y;
    EXPECT_NEAR(y - gapTop, 8 * kScale, 1) << "the gap between the cards, in pixels";
    EXPECT_TRUE(orangeAt(*picture, iconX, y / kScale + 14 + 19)) << "the second card's icon";
  }
}

// A `shot` of a locked device is the lock screen, whatever the app showed:
// its wallpaper, blue at the top falling to violet at the bottom, and its
// white padlock below the status bar. A reminder's banner that comes
// meanwhile lies over it (its orange icon where the padlock's row is),
// and the lock screen shows there again once the banner has gone.
TEST(HostNotificationsTest, ALockedDevicesShotIsTheLockScreenWithTheBannerOverIt) {
  constexpr double kScale = 3;
  DeviceDirectory device;
  const std::string withBanner = device.path() + "-banner.png", without = device.path() + "-locked.png";
  auto run = testing::runProgram(device.path(), kCallAnnInAnHour + "lock\nadvance 65m\n" + kArrived +
                                                    "expect \"[Quillbox] now\"\nshot " + withBanner +
                                                    "\nadvance 5s\nexpect-not \"[Quillbox] now\"\nshot " + without +
                                                    "\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  auto banner = cg::Image::fromFile(withBanner, kScale), locked = cg::Image::fromFile(without, kScale);
  std::remove(withBanner.c_str());
  std::remove(without.c_str());
  ASSERT_TRUE(banner && locked) << run.output;
  auto at = [&](const cg::Image& picture, double x, double y) {
    return picture.pixel(int(x * kScale), int(y * kScale));
  };
  auto orange = [](cg::Pixel p) { return p.r > 200 && p.g < 120 && p.b < 80; };
  auto white = [](cg::Pixel p) { return p.r > 230 && p.g > 230 && p.b > 230; };
  const double bottom = locked->pixelHeight() / kScale - 2;
  for (const auto* picture : {banner.get(), locked.get()}) {
    SCOPED_TRACE(picture == banner.get() ? "with the banner" : "without");
    // The wallpaper's corners, clear of the banner, the time and the hint.
    cg::Pixel top = at(*picture, 2, 2), low = at(*picture, 2, bottom);
    EXPECT_TRUE(top.b > 70 && top.b > top.r + 40 && top.b > top.g + 30)
        << "blue at the top: " << int(top.r) << " " << int(top.g) << " " << int(top.b);
    EXPECT_TRUE(low.r > 70 && low.b > 70 && low.r > low.g + 30)
        << "violet at the bottom: " << int(low.r) << " " << int(low.g) << " " << int(low.b);
  }
  // The banner's icon: its padding in and halfway down, below the status bar.
  const double iconX = 8 + 14 + 5, iconY = 47 + 14 + 19;
  EXPECT_TRUE(orange(at(*banner, iconX, iconY)));
  EXPECT_FALSE(orange(at(*locked, iconX, iconY)));
  // The padlock's body, in the middle of the screen's width.
  const double middle = locked->pixelWidth() / kScale / 2;
  EXPECT_TRUE(white(at(*locked, middle, 76)));
}

// Behind the lock screen only its notification takes a tap; a locked
// device with none refuses a tap with the app's name as any other.
TEST(HostNotificationsTest, ALockedDeviceWithoutNotificationsRefusesATapWithTheAppsName) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(), "tap +\ntype Quillbox\nback\nlock\ntap Quillbox\n");
  EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
  EXPECT_NE(run.errors.find("The device is locked: unlock it first."), std::string::npos) << run.errors;
}

// A reminder tapped while Settings lies over the list: Settings goes and
// the note shows (closing Settings later would go back to the folders).
TEST(HostNotificationsTest, AReminderTappedOverSettingsShowsItsNote) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(), kCallAnnInAnHour + "tap +\ntype Shopping\nback\nback\n"
                                                    "tap Settings\nexpect \"Passcode Lock\"\nadvance 65m\n" +
                                                    kArrived + "tap Quillbox\nexpect-not \"Passcode Lock\"\n"
                                                    "expect TextView\nexpect \"Call Ann\"\nback\nexpect-not (Reminder)\n"
                                                    "back\ntap Settings\nexpect \"Passcode Lock\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

}  // namespace
}  // namespace quillbox
