// The device's lock through the program: `lock` takes Quillbox from the
// front as a phone's side button does, so that with the app's passcode set
// (by an earlier run, read back from the device) `unlock` finds the
// passcode screen in front of the notes. Both commands say what they did,
// and what cannot be done on a locked phone is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::TypedProgram;

constexpr const char* kEnterPasscode = "tap 4\ntap 3\ntap 2\ntap 1\n";

constexpr const char* kLocked = "! The device is locked: unlock it first.";

// Whether the program printed `text` (an answer, or a line of a screen).
bool says(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

size_t timesSaid(const std::string& output, const std::string& text) {
  size_t times = 0;
  for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++times;
  return times;
}

TEST(HostDeviceLockTest, UnlockingAfterALockAsksForThePasscodeSetInAnEarlierRun) {
  DeviceDirectory device;
  // First run: a note, then the passcode 4321 with its security question.
  auto first = testing::runProgram(device.path(),
                                   "tap +\ntype Secret plan\nback\nback\ntap Settings\ntoggle Passcode Lock\n" +
                                       std::string(kEnterPasscode) + kEnterPasscode +
                                       "expect Security Question\ntype First pet?\\nRex\ntap Save\n"
                                       "expect \"Passcode Lock\" Switch[on]\nquit\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.errors << first.output;

  // Second run, read as typed, so that a refusal does not end it.
  auto second = testing::runProgram(device.path(),
                                    "expect Enter Passcode\n" + std::string(kEnterPasscode) +
                                        "tap Notes\n"
                                        "expect \"Secret plan\"\n"
                                        "unlock\n"
                                        "lock\n"
                                        "lock\n"
                                        "foreground\n"
                                        "advance 10m\n" +
                                        // The keypad behind the device's lock takes no digit.
                                        kEnterPasscode +
                                        "expect-not Secret plan\n"
                                        "unlock\n"
                                        "expect Enter Passcode\n"
                                        "expect-not Secret plan\n" +
                                        kEnterPasscode +
                                        "expect \"Secret plan\"\n"
                                        // Locked while away: the unlock leaves it away;
                                        // the return asks as always.
                                        "background\n"
                                        "lock\n"
                                        "unlock\n"
                                        "foreground\n"
                                        "expect Enter Passcode\n"
                                        "expect-not Secret plan\n"
                                        "quit\n",
                                    {}, true);
  ASSERT_TRUE(second.exitedCleanly()) << second.errors << second.output;
  const std::string& out = second.output;
  EXPECT_FALSE(says(out, "! expected")) << out;
  EXPECT_TRUE(says(out, "! the device is not locked")) << out;
  EXPECT_TRUE(says(out, "Locked the device: Quillbox went to the background and its protected data is unavailable."))
      << out;
  EXPECT_TRUE(says(out, "! the device is locked already")) << out;
  EXPECT_TRUE(says(out, "! the device is locked: unlock brings Quillbox back")) << out;
  EXPECT_EQ(timesSaid(out, kLocked), 4u) << out;
  EXPECT_TRUE(says(out, "Unlocked the device: its protected data is available and Quillbox is in front again.")) << out;
  EXPECT_TRUE(says(out, "Locked the device: its protected data is unavailable (Quillbox was in the background).")) << out;
  EXPECT_TRUE(says(out, "Unlocked the device: its protected data is available (Quillbox stays in the background)."))
      << out;
}

// Behind the device's lock the app takes nothing a person does at its
// screen: every touch, key, typing and paste is answered that the device is
// locked, and nothing of it reaches a note. Unlocked, the same take effect.
TEST(HostDeviceLockTest, ALockedDeviceTakesNoTapKeyTypingOrPaste) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  DeviceDirectory device;
  TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(program.step("tap +\rtype Draft\rlock\r")) << program.output() << program.errors();
  // What is printed is the device's lock screen, as the window draws it,
  // not the app behind it.
  ASSERT_TRUE(program.step("screen\r")) << program.output();
  const std::string lockScreen = program.lastAnswer();
  EXPECT_TRUE(says(lockScreen, "Lock screen: \"")) << lockScreen;
  EXPECT_TRUE(says(lockScreen, "\"Locked: type unlock at the terminal to open\"")) << lockScreen;
  EXPECT_FALSE(says(lockScreen, "Draft")) << lockScreen;
  EXPECT_FALSE(says(lockScreen, "[Bold]")) << lockScreen;
  const std::vector<std::string> refused = {
      "tap +", "tap 1", "type Plan", "return", "key ctrl+b", "select all", "delete", "back",
      "swipe 1 Delete", "peek 1", "pop", "scroll down", "scroll to Notes", "drag 1 1", "edit",
      "toggle Passcode Lock", "slide Size 20", "pick +2h", "quick", "open " + device.path("App/Documents/x.backup"),
  };
  std::string lines;
  for (const auto& line : refused) lines += line + "\r";
  // The note being typed in before the lock takes no paste either.
  ASSERT_TRUE(program.step(lines + "\x1b[200~Pasted\x1b[201~")) << program.output();
  const std::string answer = program.lastAnswer();
  EXPECT_EQ(timesSaid(answer, kLocked), refused.size() + 1) << answer;
  ASSERT_TRUE(program.step("unlock\r")) << program.output();
  EXPECT_TRUE(says(program.lastAnswer(), "\"Draft\"")) << program.lastAnswer();
  EXPECT_FALSE(says(program.lastAnswer(), "Lock screen")) << program.lastAnswer();
  ASSERT_TRUE(program.step("type !\rback\r")) << program.output();
  EXPECT_EQ(timesSaid(program.lastAnswer(), kLocked), 0u) << program.lastAnswer();
  program.type("quit\r");
  auto run = program.waitWithin(60);
  ASSERT_TRUE(run.exitedCleanly()) << run.errors;
  auto texts = testing::storedNoteTexts(device.path());
  ASSERT_EQ(texts.size(), 2u) << "the first note and the one typed in";
  EXPECT_EQ(texts.front(), "Draft!");
  EXPECT_TRUE(says(texts.back(), "This is your first note.")) << texts.back();
}

// The lock screen's time is the hours and minutes alone, in whichever
// order the device's language writes them with a morning or afternoon
// mark: the mark and the spaces around it go, before or after the time.
TEST(HostDeviceLockTest, TheLockScreensTimeIsHoursAndMinutesAloneInEveryLanguage) {
  for (const char* locale : {"en_US", "ko_KR", "de_DE"}) {
    SCOPED_TRACE(locale);
    DeviceDirectory device;
    std::ofstream(device.path("device.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>localeIdentifier</key><string>" << locale << "</string></dict></plist>\n";
    auto run = testing::runProgram(device.path(), "lock\nscreen\n");
    ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    std::smatch clock;
    ASSERT_TRUE(std::regex_search(run.output, clock, std::regex("Lock screen: \"[^\"\n]+\" \"([^\"]*)\"")))
        << run.output;
    EXPECT_TRUE(std::regex_match(clock[1].str(), std::regex("[0-9]{1,2}:[0-9]{2}"))) << "[" << clock[1] << "]";
  }
}

}  // namespace
}  // namespace quillbox
