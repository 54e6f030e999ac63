// A keychain file damaged between two launches by other bytes: the second
// launch says so; where no passcode was set the notes open, where one was
// the lock stays and the passcode or the security question opens it, from
// the copy the keychain keeps. Damage to the copy too never opens a set
// lock, and never locks out a person who set no passcode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;

constexpr const char* kSetPasscode =
    "back\ntap Settings\ntoggle Passcode Lock\ntap 1\ntap 2\ntap 3\ntap 4\ntap 1\ntap 2\ntap 3\ntap 4\n"
    "expect \"Security Question\"\ntype First pet?\\nRex\ntap Save\nexpect \"Passcode Lock\" Switch[on]\n";

std::string noise(size_t size) {
  std::mt19937 random(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

struct Damage {
  const char* what;
  bool replace;  // the whole file, else its first bytes
  size_t size;
};

void damage(const std::string& path, const Damage& d) {
  if (d.replace) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << noise(d.size);
    return;
  }
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f << noise(d.size);
}

::testing::AssertionResult ranCleanly(const testing::ProgramRun& run, const std::string& what) {
  if (run.exitedCleanly()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": exit " << run.exitCode << ", signal " << run.signal << "\n"
                                       << run.output << run.errors;
}

struct Case {
  const char* name;
  bool passcode;     // the first launch sets one
  bool damageCopy;   // the keychain's copy is damaged as well
  std::string then;  // the second launch
  std::string after; // a third launch
};

TEST(HostDamagedKeychainTest, TheNextLaunchSaysSoAndKeepsTheLockAsItWas) {
  const Damage damages[] = {{"4 KB over its start", false, 4096}, {"replaced by 20 MB", true, 20u << 20}};
  const Case cases[] = {
      {"no passcode", false, false,
       "expect \"The keychain was damaged\"\nexpect keychain.sqlite.damaged-\nexpect-not Enter Passcode\ntap OK\n"
       "expect This is your first note\npasscode\nexpect Passcode: none\n",
       "expect-not keychain\nexpect This is your first note\n"},
      {"no passcode, its copy damaged too", false, true,
       "expect \"The keychain could not be read\"\nexpect \"No passcode was set, so your notes are open.\"\n"
       "expect keychain.sqlite.damaged-\nexpect-not Enter Passcode\ntap OK\nexpect This is your first note\n"
       "passcode\nexpect Passcode: none\n" +
           std::string(kSetPasscode) + "passcode\nexpect Passcode: \"1234\"\n",
       "expect-not keychain\nexpect Enter Passcode\ntap 1\ntap 2\ntap 3\ntap 4\nexpect-not Enter Passcode\n"
       "expect (Folder) \"Notes\"\n"},
      {"a passcode", true, false,
       "expect Enter Passcode\nexpect \"The keychain was damaged\"\ntap OK\ntap ?\nexpect First pet?\ntype Rex\n"
       "tap OK\nexpect \"Your passcode had been reset\"\ntap OK\nexpect (Folder) \"Notes\"\n",
       "expect-not Enter Passcode\nexpect (Folder) \"Notes\"\n"},
      {"a passcode, its copy damaged too", true, true,
       "expect Enter Passcode\nexpect \"The keychain could not be read\"\nexpect \"A passcode was set\"\ntap OK\n"
       "tap 1\ntap 2\ntap 3\ntap 4\nexpect Enter Passcode\nexpect-not This is your first note\n",
       "expect Enter Passcode\nexpect-not This is your first note\n"},
  };
  for (const Damage& d : damages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + d.what);
      DeviceDirectory device;
      ASSERT_TRUE(ranCleanly(runProgram(device.path(), std::string(c.passcode ? kSetPasscode : "") + "quit\n"),
                             "the first launch"));
      const std::string keychain = device.path("keychain.sqlite");
      ASSERT_TRUE(fs::exists(keychain + ".copy"));
      damage(keychain, d);
      if (c.damageCopy) damage(keychain + ".copy", d);
      std::ifstream in(keychain, std::ios::binary);
      const std::string damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

      ASSERT_TRUE(ranCleanly(runProgram(device.path(), c.then + "quit\n"), "the launch after the damage"));
      // The damaged bytes are kept, under a dated name, but for a set lock
      // without a copy, where the file stays as it is.
      bool kept = false;
      for (const auto& entry : fs::directory_iterator(device.path())) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("keychain.sqlite.damaged-") || name.ends_with(".copy")) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        kept = std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()) == damaged;
      }
      EXPECT_EQ(kept, !(c.passcode && c.damageCopy));
      if (c.passcode && c.damageCopy) EXPECT_EQ(testing::readWholeFile(keychain), damaged) << "left as it is";
      ASSERT_TRUE(ranCleanly(runProgram(device.path(), c.after + "quit\n"), "the launch after that"));
    }
  }
}

}  // namespace
}  // namespace quillbox
