// A backup leaves the device through its screen, as a person does it at the
// terminal: "Save in" copies it into a folder they name, the mail takes the
// address they type; a backup gone since the list was shown is not mailed,
// a locked device writes none, a copy the disk cannot keep takes no name,
// and "Use iCloud" on a device signed out says how a device is signed in
// here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::TypedProgram;

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The one backup file in `folder`.
fs::path onlyBackupIn(const fs::path& folder) {
  fs::path found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".quillbox") found = entry.path();
  return found;
}

class HostBackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) savedHome_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
    fs::create_directories(home_.path("Downloads"));
  }
  void TearDown() override {
    if (savedHome_)
      ::setenv("HOME", savedHome_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  // Runs `commands`; the answer they got.
  std::string step(TypedProgram& program, const std::string& commands) {
    EXPECT_TRUE(program.step(commands)) << program.output() << program.errors();
    return program.lastAnswer();
  }

  DeviceDirectory device_, home_, elsewhere_;
  std::optional<std::string> savedHome_;
};

TEST_F(HostBackupsTest, ABackupIsSavedInAFolderAndMailedToAnAddressTyped) {
  TypedProgram program(device_.path());
  std::string answer = step(program, "back\ntap Settings\ntoggle Use iCloud");
  EXPECT_NE(answer.find("iCloudSignedIn"), std::string::npos) << answer;
  step(program, "tap OK\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait");
  const fs::path backup = onlyBackupIn(device_.path("App/Documents/backups.Notes"));
  ASSERT_FALSE(backup.empty()) << program.output();

  // Gone back from, as from its Cancel: the prompt goes and nothing is written.
  const fs::path out = elsewhere_.path();
  answer = step(program, "tap Save in\ntap Folder\ntype " + out.string() + "\nback\nexpect-not The folder of this computer");
  EXPECT_EQ(answer.find("! there is no screen to go back to"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("! expected no"), std::string::npos) << answer;
  EXPECT_TRUE(fs::is_empty(out));

  // Into a folder named, twice: the second copy takes a free name.
  for (const std::string& name : {backup.filename().string(), backup.stem().string() + " (1).quillbox"}) {
    SCOPED_TRACE(name);
    answer = step(program, "tap Save in\ntap Folder\ntype " + out.string() + "\ntap Save");
    EXPECT_NE(answer.find("Wrote " + (out / name).string() + "."), std::string::npos) << answer;
    EXPECT_EQ(bytesOf(out / name), bytesOf(backup));
    step(program, "tap OK");
  }
  // Left empty: the person's Downloads.
  answer = step(program, "tap Save in\ntap Save");
  EXPECT_NE(answer.find("Wrote " + (fs::path(home_.path("Downloads")) / backup.filename()).string()), std::string::npos)
      << answer;
  EXPECT_EQ(bytesOf(fs::path(home_.path("Downloads")) / backup.filename()), bytesOf(backup));
  // A file is no folder, and nothing is written.
  answer = step(program, "tap OK\ntap Save in\ntap Folder\ntype " + backup.string() + "\ntap Save");
  EXPECT_NE(answer.find(backup.string() + " is not a folder. Nothing was saved."), std::string::npos) << answer;

  // Sent to nobody: an address is asked for and nothing goes, nor is a
  // mail written; the composer stays with its "To:" taking the keys.
  answer = step(program, "tap OK\ntap Email\ntap Send");
  EXPECT_NE(answer.find("No Recipient"), std::string::npos) << answer;
  answer = step(program, "tap OK\nsent-mail");
  EXPECT_NE(answer.find("No mail was sent."), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(device_.path("Mail/Sent/1.eml")));
  // The mail goes to the address typed into its "To:".
  answer = step(program, "type me@example.org\ntap Send\nsent-mail");
  EXPECT_NE(answer.find("Mail to: me@example.org\n"), std::string::npos) << answer;
  EXPECT_TRUE(fs::exists(device_.path("Mail/Sent/1.eml")));
  EXPECT_NE(answer.find("Attachment: " + backup.filename().string()), std::string::npos) << answer;

  // Gone since the list was shown: said, and nothing sent.
  fs::remove(backup);
  answer = step(program, "tap Email");
  EXPECT_NE(answer.find("Backup file not found."), std::string::npos) << answer;
  answer = step(program, "tap OK\nsent-mail");
  EXPECT_EQ(answer.find("Mail to:"), answer.rfind("Mail to:")) << "one mail only: " << answer;

  // A locked device takes no tap and writes no backup; unlocked, it does.
  answer = step(program, "back\nlock\ntap Backup now\nwait");
  EXPECT_NE(answer.find("! The device is locked: unlock it first."), std::string::npos) << answer;
  EXPECT_TRUE(onlyBackupIn(device_.path("App/Documents/backups.Notes")).empty());
  step(program, "unlock\ntap Backup now\nwait");
  EXPECT_FALSE(onlyBackupIn(device_.path("App/Documents/backups.Notes")).empty()) << program.output();
}

// Left empty where ~/Downloads is not there yet: the folder is made, and
// the copy written whole into it.
TEST_F(HostBackupsTest, SaveInMakesTheDownloadsFolderItOffers) {
  fs::remove_all(home_.path("Downloads"));
  TypedProgram program(device_.path());
  step(program, "back\ntap Settings\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait");
  const fs::path backup = onlyBackupIn(device_.path("App/Documents/backups.Notes"));
  ASSERT_FALSE(backup.empty()) << program.output();
  std::string answer = step(program, "tap Save in\ntap Save");
  const fs::path saved = fs::path(home_.path("Downloads")) / backup.filename();
  EXPECT_NE(answer.find("Wrote " + saved.string() + "."), std::string::npos) << answer;
  EXPECT_EQ(bytesOf(saved), bytesOf(backup));
}

// A copy the disk cannot keep (syncing it fails) takes no name in the
// folder, and the alert says why nothing was saved.
TEST_F(HostBackupsTest, ACopyTheDiskCannotKeepTakesNoName) {
  const fs::path out = elsewhere_.path();
  auto failing = testing::syncFailingIn(out.string());
  TypedProgram program(device_.path());
  step(program, "back\ntap Settings\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait");
  ASSERT_FALSE(onlyBackupIn(device_.path("App/Documents/backups.Notes")).empty()) << program.output();
  const std::string answer = step(program, "tap Save in\ntap Folder\ntype " + out.string() + "\ntap Save");
  EXPECT_NE(answer.find("The file could not be saved in " + out.string() + ": The file \u201c"), std::string::npos)
      << answer;
  EXPECT_TRUE(fs::is_empty(out));
}

// `wait` lets the iCloud switch's work end and what it shows go with it:
// the HUD that says what it does lingers a moment after the work, and is
// gone once `wait` answers, either way the switch is flipped.
TEST(HostICloudSwitchTest, WaitLetsTheSwitchsHUDGo) {
  DeviceDirectory device;
  std::ofstream(device.path("device.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict><key>iCloudSignedIn</key><true/></dict></plist>\n";
  auto run = testing::runProgram(device.path(),
                                 "back\ntap Settings\n"
                                 "toggle Use iCloud\nexpect \"[HUD] Enabling iCloud\"\nwait\nexpect-not [HUD]\n"
                                 "expect \"Use iCloud\" Switch[on]\n"
                                 "toggle Use iCloud\nexpect \"[HUD] Disabling iCloud\"\nwait\nexpect-not [HUD]\n"
                                 "expect \"Use iCloud\" Switch[off]\n"
                                 "quit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// The HUD's dark mask takes every touch while it shows: a tap, a switch or
// a bar button under it does nothing, at the terminal as on the device,
// until the HUD has gone.
TEST(HostICloudSwitchTest, NothingUnderTheSwitchsHUDTakesATap) {
  DeviceDirectory device;
  std::ofstream(device.path("device.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict><key>iCloudSignedIn</key><true/></dict></plist>\n";
  TypedProgram program(device.path());
  ASSERT_TRUE(program.step("back\ntap Settings\ntoggle Use iCloud\nexpect \"[HUD] Enabling iCloud\""))
      << program.output();
  for (const char* command : {"tap Last Backup", "toggle Auto Backup", "tap Done"}) {
    ASSERT_TRUE(program.step(command)) << program.output();
    EXPECT_NE(program.lastAnswer().find("! nothing on screen"), std::string::npos) << command << program.lastAnswer();
    ASSERT_TRUE(program.step("screen")) << program.output();
    EXPECT_NE(program.lastAnswer().find("[HUD] Enabling iCloud"), std::string::npos) << command;
    EXPECT_NE(program.lastAnswer().find("\"Auto Backup\" Switch[off]"), std::string::npos)
        << command << ": the screen under the HUD changed\n"
        << program.lastAnswer();
    EXPECT_EQ(program.lastAnswer().find("Backup now"), std::string::npos) << command;
  }
  ASSERT_TRUE(program.step("wait\ntap Last Backup")) << program.output();
  EXPECT_NE(program.lastAnswer().find("Backup now"), std::string::npos) << program.lastAnswer();
  program.type("quit\n");
  EXPECT_TRUE(program.wait().exitedCleanly()) << program.errors();
}

}  // namespace
}  // namespace quillbox
