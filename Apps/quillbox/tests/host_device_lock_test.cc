// The device's lock through the program: `lock` takes Quillbox from the
// front as a phone's side button does, so that with the app's passcode set
// (by an earlier run, read back from the device) `unlock` finds the
// passcode screen in front of the notes. Both commands say what they did,
// and what cannot be done on a locked phone is refused.
#include <gtest/gtest.h>

#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;

constexpr const char* kEnterPasscode = "tap 4\ntap 3\ntap 2\ntap 1\n";

// Whether the program printed `text` (an answer, or a line of a screen).
bool says(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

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
                                        "advance 10m\n"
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
  EXPECT_TRUE(says(out, "Unlocked the device: its protected data is available and Quillbox is in front again.")) << out;
  EXPECT_TRUE(says(out, "Locked the device: its protected data is unavailable (Quillbox was in the background).")) << out;
  EXPECT_TRUE(says(out, "Unlocked the device: its protected data is available (Quillbox stays in the background)."))
      << out;
}

}  // namespace
}  // namespace quillbox
