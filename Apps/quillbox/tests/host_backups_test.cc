// A backup leaves the device through its screen, as a person does it at the
// terminal: "Save in" copies it into a folder they name, the mail takes the
// address they type; a backup gone since the list was shown is not mailed,
// a locked device writes none, a copy the disk cannot keep takes no name,
// and "Use iCloud" on a device signed out says where iCloud is turned on.
// A large copy runs while the program answers and ends with it; a backup
// held through a link is neither saved nor mailed; the iCloud downloads
// run while the program runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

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

  // Only the device holds what a device keeps; the others are plain folders.
  DeviceDirectory device_, home_{DeviceDirectory::Notifications::NotAsked},
      elsewhere_{DeviceDirectory::Notifications::NotAsked};
  std::optional<std::string> savedHome_;
};

TEST_F(HostBackupsTest, ABackupIsSavedInAFolderAndMailedToAnAddressTyped) {
  TypedProgram program(device_.path());
  std::string answer = step(program, "back\ntap Settings\ntoggle Use iCloud");
  EXPECT_NE(answer.find("Please enable iCloud for this app in your device's Settings > iCloud > iCloud Drive."),
            std::string::npos)
      << answer;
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
    answer = step(program, "tap Save in\ntap Folder\ntype " + out.string() + "\ntap Save\nwait");
    EXPECT_NE(answer.find("Wrote " + (out / name).string() + "."), std::string::npos) << answer;
    EXPECT_EQ(bytesOf(out / name), bytesOf(backup));
    step(program, "tap OK");
  }
  // Left empty: the person's Downloads.
  answer = step(program, "tap Save in\ntap Save\nwait");
  EXPECT_NE(answer.find("Wrote " + (fs::path(home_.path("Downloads")) / backup.filename()).string()), std::string::npos)
      << answer;
  EXPECT_EQ(bytesOf(fs::path(home_.path("Downloads")) / backup.filename()), bytesOf(backup));
  // A file is no folder, and nothing is written.
  answer = step(program, "tap OK\ntap Save in\ntap Folder\ntype " + backup.string() + "\ntap Save\nwait");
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

// A backup's file, or its folder, replaced by a link once its screen
// showed: neither "Save in" nor "Email" reads through it. Each says what is
// a link, in the words the backups list uses, and nothing is written or
// sent; what the link points at stays where it is.
TEST_F(HostBackupsTest, NoSaveOrMailReadsABackupThroughALink) {
  struct Case {
    const char* what;
    bool folder;  // the folder is the link, else the file
  };
  for (const Case& c : {Case{"the file", false}, Case{"its folder", true}}) {
    SCOPED_TRACE(c.what);
    DeviceDirectory device, outside{DeviceDirectory::Notifications::NotAsked}, out{DeviceDirectory::Notifications::NotAsked};
    TypedProgram program(device.path());
    step(program, "back\ntap Settings\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait");
    const fs::path folder = device.path("App/Documents/backups.Notes");
    const fs::path backup = onlyBackupIn(folder);
    ASSERT_FALSE(backup.empty()) << program.output();
    const fs::path theirs = fs::path(outside.path()) / backup.filename();
    std::ofstream(theirs) << "someone else's file";
    std::string said;
    if (c.folder) {
      fs::rename(folder, folder.string() + ".moved");
      fs::create_directory_symlink(outside.path(), folder);
      said = "The folder \u201cbackups.Notes\u201d is a link, which is not followed.";
    } else {
      fs::remove(backup);
      fs::create_symlink(theirs, backup);
      said = "The file \u201c" + backup.filename().string() + "\u201d is a link, which is not followed.";
    }
    std::string answer = step(program, "tap Save in\ntap Folder\ntype " + out.path() + "\ntap Save\nwait");
    EXPECT_NE(answer.find(said + " Nothing was saved."), std::string::npos) << answer;
    EXPECT_TRUE(fs::is_empty(out.path()));
    answer = step(program, "tap OK\ntap Email");
    EXPECT_NE(answer.find(said), std::string::npos) << answer;
    answer = step(program, "tap OK\nsent-mail");
    EXPECT_NE(answer.find("No mail was sent."), std::string::npos) << answer;
    EXPECT_FALSE(fs::exists(device.path("Mail/Sent/1.eml")));
    EXPECT_EQ(bytesOf(theirs), "someone else's file");
  }
}

// Left empty where ~/Downloads is not there yet: the folder is made, and
// the copy written whole into it.
TEST_F(HostBackupsTest, SaveInMakesTheDownloadsFolderItOffers) {
  fs::remove_all(home_.path("Downloads"));
  TypedProgram program(device_.path());
  step(program, "back\ntap Settings\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait");
  const fs::path backup = onlyBackupIn(device_.path("App/Documents/backups.Notes"));
  ASSERT_FALSE(backup.empty()) << program.output();
  std::string answer = step(program, "tap Save in\ntap Save\nwait");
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
  const std::string answer = step(program, "tap Save in\ntap Folder\ntype " + out.string() + "\ntap Save\nwait");
  EXPECT_NE(answer.find("The file could not be saved in " + out.string() + ": The file \u201c"), std::string::npos)
      << answer;
  EXPECT_TRUE(fs::is_empty(out));
}

// The device's owner is signed in to iCloud.
void signInToICloud(const DeviceDirectory& device) {
  std::ofstream(device.path("device.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict><key>iCloudSignedIn</key><true/></dict></plist>\n";
}

// `wait` lets the iCloud switch's work end and what it shows go with it:
// the HUD that says what it does lingers a moment after the work, and is
// gone once `wait` answers, either way the switch is flipped.
TEST(HostICloudSwitchTest, WaitLetsTheSwitchsHUDGo) {
  DeviceDirectory device;
  signInToICloud(device);
  auto run = testing::runProgram(device.path(),
                                 "back\ntap Settings\n"
                                 "toggle Use iCloud\nexpect \"[HUD] Enabling iCloud\"\nwait\nexpect-not [HUD]\n"
                                 "expect \"Use iCloud\" Switch[on]\n"
                                 "toggle Use iCloud\nexpect \"[HUD] Disabling iCloud\"\nwait\nexpect-not [HUD]\n"
                                 "expect \"Use iCloud\" Switch[off]\n"
                                 "quit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// A device whose backups are in iCloud: each backup the account holds
// and the device has not is downloaded while the app runs, one there at
// launch and one the account gains later, and listed with the others. A
// file of the account that is no backup stays where it is.
TEST(HostICloudDownloadTest, BackupsTheAccountGainsComeDownWhileTheAppRuns) {
  DeviceDirectory device;
  signInToICloud(device);
  const fs::path container = device.path("iCloud/iCloud.tavrix.Pennalo/backups.Notes");
  const fs::path cloud = device.path("iCloudOnly/iCloud.tavrix.Pennalo/backups.Notes");
  fs::create_directories(container);
  fs::create_directories(cloud);
  // Backups of 3 KB and 5 KB, as the list tells their sizes.
  auto put = [](const fs::path& file, size_t kilobytes) { std::ofstream(file) << std::string(kilobytes * 1024, 'x'); };
  const std::string first = "Quillbox Backup 2026-12-01 10-00-00.quillbox", later = "Quillbox Backup 2026-12-02 10-00-00.quillbox";
  put(cloud / first, 3);
  // Looked at before the backup, whose name it precedes.
  const std::string other = "Archive.zip";
  put(cloud / other, 1);
  // Told by the file system, not by a clock: the test waits for the file
  // (a minute at most).
  auto downloaded = [&container](const std::string& name) {
    for (int look = 0; look < 6000; ++look) {
      if (fs::exists(container / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  TypedProgram program(device.path());
  ASSERT_TRUE(downloaded(first));
  EXPECT_FALSE(fs::exists(cloud / first));
  EXPECT_FALSE(fs::exists(container / other));
  EXPECT_TRUE(fs::exists(cloud / other));
  ASSERT_TRUE(program.step("back\ntap Settings\ntap Last Backup")) << program.output() << program.errors();
  EXPECT_NE(program.lastAnswer().find("\"3 KB, "), std::string::npos) << program.lastAnswer();
  put(cloud / later, 5);
  EXPECT_TRUE(downloaded(later));
  ASSERT_TRUE(program.step("back\ntap Last Backup")) << program.output() << program.errors();
  EXPECT_NE(program.lastAnswer().find("\"5 KB, "), std::string::npos) << program.lastAnswer();
  EXPECT_NE(program.lastAnswer().find("\"3 KB, "), std::string::npos) << program.lastAnswer();
}

// A device signed in with its backups kept on it, the account holding one
// the device has not: "Use iCloud" switched on while the app runs brings
// that backup down, and it is listed.
TEST(HostICloudDownloadTest, ABackupOnlyTheAccountHoldsComesDownWhenICloudIsSwitchedOn) {
  DeviceDirectory device;
  signInToICloud(device);
  const fs::path container = device.path("iCloud/iCloud.tavrix.Pennalo/backups.Notes");
  const fs::path cloud = device.path("iCloudOnly/iCloud.tavrix.Pennalo/backups.Notes");
  const std::string name = "Quillbox Backup 2026-12-01 10-00-00.quillbox";
  fs::create_directories(cloud);
  std::ofstream(cloud / name) << std::string(3 * 1024, 'x');
  TypedProgram program(device.path());
  ASSERT_TRUE(program.step("back\ntap Settings\ntoggle Use iCloud\nwait"))
      << program.output() << program.errors();
  // Told by the file system, not by a clock (a minute at most).
  bool downloaded = false;
  for (int look = 0; look < 6000 && !downloaded; ++look) {
    downloaded = fs::exists(container / name);
    if (!downloaded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(downloaded);
  EXPECT_FALSE(fs::exists(cloud / name));
  ASSERT_TRUE(program.step("tap Last Backup")) << program.output() << program.errors();
  EXPECT_NE(program.lastAnswer().find("iCloud Backups"), std::string::npos) << program.lastAnswer();
  EXPECT_NE(program.lastAnswer().find("\"3 KB, "), std::string::npos) << program.lastAnswer();
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

const std::string kProgressLine = "accessibility: announcement \"Saving backup...\"";

// "Save in" copies a backup off the main thread, the HUD telling how far
// it is (counted on standard error under --log): `quit`, Ctrl+C and
// SIGTERM during a large copy end the program, leaving nothing of the copy
// in the folder named. The program is held still (SIGSTOP) once the HUD
// has told its progress a few times, and the ending given then, so that
// no copy can end first however fast the machine is.
TEST(HostBackupSaveTest, QuitOrASignalDuringASaveEndsItLeavingNoCopy) {
  struct Ending {
    const char* name;
    int signal;  // 0: `quit` typed
  };
  for (const Ending& ending : {Ending{"SIGTERM", SIGTERM}, Ending{"Ctrl+C", SIGINT}, Ending{"quit", 0}}) {
    SCOPED_TRACE(ending.name);
    DeviceDirectory device, out{DeviceDirectory::Notifications::NotAsked};
    testing::RunningProgram program(device.path(), {"--log"});
    program.type("back\ntap Settings\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait\n");
    ASSERT_TRUE(program.waitForOutput([](const std::string& o) { return o.find("\"Save in\"") != o.npos; }))
        << program.end(SIGKILL).output;
    const fs::path backup = onlyBackupIn(device.path("App/Documents/backups.Notes"));
    ASSERT_FALSE(backup.empty());
    // 8 GB as the copy reads it (the holes read as zeros): far more than
    // is copied before the ending comes.
    fs::resize_file(backup, std::uintmax_t(8) << 30);
    program.type("tap Save in\ntap Folder\ntype " + out.path() + "\ntap Save\n");
    const bool told =
        program.waitForErrors([](const std::string& errors) { return occurrences(errors, kProgressLine) >= 3; });
    if (!told) {
      auto run = program.end(SIGKILL);
      FAIL() << "no progress told:\n" << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
    }
    ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
    testing::ProgramRun run;
    if (ending.signal) {
      ::kill(program.pid(), ending.signal);
      ::kill(program.pid(), SIGCONT);
      run = program.finish();
    } else {
      program.type("quit\n");
      ::kill(program.pid(), SIGCONT);
      run = program.finish();
    }
    EXPECT_TRUE(run.exitedCleanly()) << run.exitCode << " " << run.signal << "\n" << run.errors.substr(0, 4000);
    EXPECT_EQ(run.output.find("Saved"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out.path()));
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(device.path("App/tmp"), ec) || ec) << "the copy left its bytes behind";
  }
}

// The HUD's dark mask takes every touch while it shows: a tap, a switch or
// a bar button under it does nothing, at the terminal as on the device,
// until the HUD has gone; the answer says that the HUD holds the screen,
// and that `wait` lets it go.
TEST(HostICloudSwitchTest, NothingUnderTheSwitchsHUDTakesATap) {
  DeviceDirectory device;
  signInToICloud(device);
  TypedProgram program(device.path());
  ASSERT_TRUE(program.step("back\ntap Settings\ntoggle Use iCloud\nexpect \"[HUD] Enabling iCloud\""))
      << program.output();
  const std::string held = "the HUD \"Enabling iCloud\" holds the screen until its work ends (wait lets it go)";
  const struct {
    const char* command;
    std::string answer;
  } cases[] = {
      {"tap Last Backup", "! \"Last Backup\" is out of reach: " + held},
      {"toggle Auto Backup", "! \"Auto Backup\" is out of reach: " + held},
      {"tap Done", "! \"Done\" is out of reach: " + held},
      {"tap Trash", "! nothing on screen shows \"Trash\"; " + held},
      {"back", "! there is no screen to go back to from here; nothing on screen takes a tap: " + held},
      {"swipe 1", "! no list on screen; " + held},
  };
  for (const auto& [command, answer] : cases) {
    ASSERT_TRUE(program.step(command)) << program.output();
    EXPECT_NE(program.lastAnswer().find(answer + "\n"), std::string::npos) << command << program.lastAnswer();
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
