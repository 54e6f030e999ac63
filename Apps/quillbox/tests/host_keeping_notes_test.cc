// However the program ends and whoever else holds the device, what a person
// typed is kept, or they are told it was not: real programs on real
// devices, ended by real signals, sharing a device, run on a folder that is
// no device, and losing their device folder while they run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::runProgram;
using testing::shellQuoted;
using testing::TypedProgram;

// A second launch on the device: whether it shows `text` (a note's title in
// the folder that was open, or the note itself), and what it printed.
::testing::AssertionResult relaunchShows(const std::string& device, const std::string& text, bool shown = true) {
  auto run = runProgram(device, std::string(shown ? "expect " : "expect-not ") + "\"" + text + "\"\n");
  if (run.exitedCleanly()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "relaunch: exit " << run.exitCode << "\n" << run.output << run.errors;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(HostKeepingNotesTest, EachQuittingSignalEndsTheProgramWithTheTypedNoteSaved) {
  // Fewer than the editor's 30 changes between saves: only the quit saves it.
  const std::pair<int, const char*> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : signals) {
    SCOPED_TRACE(name);
    DeviceDirectory device;
    const std::string text = std::string("Typed before ") + name;
    TypedProgram program(device.path());
    ASSERT_TRUE(program.step("tap +\ntype " + text)) << program.output() << program.errors();
    ASSERT_EQ(::kill(program.pid(), signal), 0);
    // Its input stays open: the signal alone ends it.
    auto run = program.wait();
    EXPECT_TRUE(run.exitedCleanly()) << "exit " << run.exitCode << ", signal " << run.signal << "\n" << run.errors;
    EXPECT_TRUE(relaunchShows(device.path(), text));
  }
}

// On a pad the editor stays beside the list: what was typed there and not
// yet written is kept when the note is changed from the list (a reminder
// from its row's swipe or its preview, a move), shown and stored with it.
TEST(HostKeepingNotesTest, TypedTextOnAPadOutlivesChangesMadeToTheNoteFromTheList) {
  DeviceDirectory device;
  auto run = runProgram(device.path(),
                        "back\ntap Add\ntap Name\ntype Work\ntap Save\ntap Notes\n"
                        "tap +\ntype Typed words\nswipe 1 Reminder\npick +3h\ntap Done\n"
                        "expect (Reminder) \"Typed words\"\nexpect-order TextView \"Typed words\"\n"
                        "tap Typed words\ntype , more\ntap Done\npeek 1\ntap Reminder\npick +4h\ntap Done\n"
                        "expect-order TextView \"Typed words, more\"\n"
                        "tap Typed words, more\ntype , moved\nswipe 1 Move\ntap Work\n"
                        "expect-order TextView \"Typed words, more, moved\"\nquit\n",
                        {"--pad"});
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  auto texts = testing::storedNoteTexts(device.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Typed words, more, moved"), texts.end()) << run.output;
}

// Neither a share of the open note nor a note another program hands over
// (Jotshare, while the program runs) takes away what was typed on a pad and
// not yet written.
TEST(HostKeepingNotesTest, TypedTextOnAPadOutlivesAShareAndANoteHandedOverMeanwhile) {
  DeviceDirectory device;
  TypedProgram program(device.path(), {"--pad"});
  ASSERT_TRUE(program.step("back\ntap Notes\ntap +\ntype Typed words\ntap Done\npeek 1\ntap Share\ntap Copy\n"
                           "expect-order TextView \"Typed words\""))
      << program.output();
  const std::string jotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";
  const std::string share = "printf 'Handed over' | " + shellQuoted(jotshare) + " --device " +
                            shellQuoted(device.path()) + " --yes >/dev/null 2>&1";
  ASSERT_EQ(std::system(share.c_str()), 0);
  // Coming back to the front imports what was handed over.
  ASSERT_TRUE(program.step("background\nforeground\nwait\nexpect \"Handed over\"\n"
                           "expect-order TextView \"Typed words\"\ntap Typed words\ntype , kept"))
      << program.output();
  program.type("quit\n");
  auto run = program.wait();
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
  auto texts = testing::storedNoteTexts(device.path());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Typed words, kept"), texts.end()) << program.output();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Handed over"), texts.end()) << program.output();
}

// A note just added and left empty (or blank) is thrown away when the
// person quits at the terminal, as going back from it throws it away: no
// false "could not be saved", no empty note in the store. The clock is
// moved first so that the app's tidying up after the launch, which saves,
// is over before the note is added.
TEST(HostKeepingNotesTest, QuittingThrowsAwayANoteJustAddedAndStillEmpty) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  const std::pair<const char*, const char*> ways[] = {{"quit", "quit\r"}, {"Ctrl+C", "type  \\n \r\x03"}};
  for (const auto& [name, keys] : ways) {
    SCOPED_TRACE(name);
    DeviceDirectory device;
    TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
    ASSERT_TRUE(program.step("advance 1m\rtap +\r")) << program.output() << program.errors();
    program.type(keys);
    // The program ends without a word; one that refused to would wait for
    // the quit that ends it anyway.
    if (program.readUntil("could not be saved")) program.type("quit\r");
    auto run = program.wait();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.output.find("could not be saved"), std::string::npos) << run.output;
    EXPECT_EQ(testing::storedNoteTexts(device.path()).size(), 1u);
  }
}

TEST(HostKeepingNotesTest, ASecondProgramOnTheDeviceIsRefusedWhileJotshareStillHandsOver) {
  DeviceDirectory device;
  // A holder's id left by an earlier program, longer than any: the new one
  // is written over it whole.
  std::ofstream(device.path() + "/quillbox.lock") << "4194304999999999999999999\n";
  TypedProgram first(device.path());
  ASSERT_TRUE(first.step("tap +\ntype Kept by the first")) << first.output() << first.errors();

  auto second = runProgram(device.path(), "tap +\ntype Written by the second\nquit\n");
  EXPECT_EQ(second.exitCode, 2) << second.output;
  EXPECT_NE(second.errors.find("the device " + device.path() + " is in use by Quillbox (process " +
                               std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.errors;

  const std::string jotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";
  const std::string share = "printf 'Shared meanwhile' | " + shellQuoted(jotshare) + " --device " +
                            shellQuoted(device.path()) + " --yes >/dev/null 2>&1";
  EXPECT_EQ(std::system(share.c_str()), 0);
  // Coming back to the front imports what was handed over.
  ASSERT_TRUE(first.step("back\nbackground\nforeground")) << first.output();
  first.type("quit\n");
  auto run = first.wait();
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;

  EXPECT_TRUE(relaunchShows(device.path(), "Kept by the first"));
  EXPECT_TRUE(relaunchShows(device.path(), "Shared meanwhile"));
  EXPECT_TRUE(relaunchShows(device.path(), "Written by the second", false));
  // The lock went with the first program: the next one runs.
  EXPECT_TRUE(runProgram(device.path(), "quit\n").exitedCleanly());
}

TEST(HostKeepingNotesTest, AFolderIsRefusedOrUsedAsItIsWithoutTakingItsPermissions) {
  DeviceDirectory scratch;
  struct Case {
    const char* name;
    unsigned mode;              // 0: the folder does not exist
    const char* content;        // a file put in it first, if any
    bool refused;
    unsigned modeAfter;
  };
  const Case cases[] = {
      {"shared-with-things", 01777, "someone's file", true, 01777},
      {"home-with-things", 0755, ".profile", true, 0755},
      {"shared-empty", 01777, nullptr, false, 01777},
      {"laid-down-device", 0750, "Network", false, 0750},
      {"new", 0, nullptr, false, 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = scratch.path(c.name);
    if (c.mode) {
      fs::create_directory(folder);
      ::chmod(folder.c_str(), c.mode);
      if (c.content) {
        if (std::string(c.content) == "Network") fs::create_directory(folder + "/Network");
        else std::ofstream(folder + "/" + c.content) << "theirs\n";
      }
    }
    auto run = runProgram(folder, "quit\n");
    if (c.refused) {
      EXPECT_EQ(run.exitCode, 2) << run.output;
      EXPECT_NE(run.errors.find("the folder " + folder + " holds other things and is no device"), std::string::npos)
          << run.errors;
      EXPECT_FALSE(fs::exists(folder + "/App")) << "nothing is put among their things";
      EXPECT_EQ(testing::readWholeFile(folder + "/" + c.content), "theirs\n");
    } else {
      EXPECT_TRUE(run.exitedCleanly()) << run.errors;
      EXPECT_TRUE(fs::is_directory(folder + "/App/Documents"));
    }
    EXPECT_EQ(modeOf(folder), c.modeAfter) << std::oct << modeOf(folder);
  }
}

TEST(HostKeepingNotesTest, ADeviceFolderRemovedWhileTheProgramRunsIsSaidAtTheNextSave) {
  DeviceDirectory device;
  TypedProgram program(device.path());
  ASSERT_TRUE(program.step("tap +\ntype Written after the removal")) << program.output() << program.errors();
  fs::remove_all(device.path());
  // Leaving the note saves it: into a file that is gone.
  ASSERT_TRUE(program.step("back")) << program.output();
  EXPECT_NE(program.lastAnswer().find("Your changes could not be saved"), std::string::npos) << program.lastAnswer();
  EXPECT_NE(program.lastAnswer().find("couldn\u2019t be saved because it was removed."), std::string::npos)
      << program.lastAnswer();
  ASSERT_TRUE(program.step("tap OK\nquit")) << program.output();
  EXPECT_NE(program.lastAnswer().find("1 change could not be saved: free some space and quit again, or quit anyway"),
            std::string::npos)
      << program.lastAnswer();
  program.type("quit\n");
  auto run = program.wait();
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_NE(run.errors.find("Quillbox ended without 1 change that could not be saved"), std::string::npos)
      << run.errors;
}

// A disk that is full while the program runs, on a real small file system:
// a tmpfs of 3 MiB mounted in a mount namespace of the test's own. The test
// runs itself again inside one (as root, as CI is), where it finds the
// mount point in kSmallDisk; the disk goes with that process.
constexpr const char* kSmallDisk = "QUILLBOX_TEST_SMALL_DISK";

void fillDisk(const std::string& filler) {
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string zeros(4096, '\0');
  while (::write(fd, zeros.data(), zeros.size()) > 0) {
  }
  ::close(fd);
}

// The person's steps on the full disk: a note typed, `quit` once or twice
// (and, when `backup` is named, the program kept after the first: space
// freed, that backup restored). What the program printed, and how it ended.
testing::ProgramRun quitWhileFull(const std::string& disk, const std::string& text, bool freeBeforeSecondQuit,
                                  std::string* firstQuitAnswer, const std::string& backup = "") {
  const std::string device = disk + "/device", filler = disk + "/filler";
  DeviceDirectory::allowNotifications(device);
  // Its errors are kept off the full disk.
  TypedProgram program(device, {}, disk + "/../errors");
  EXPECT_TRUE(program.step("tap +")) << program.output() << program.errors();
  fillDisk(filler);
  EXPECT_TRUE(program.step("type " + text + "\nquit")) << program.output();
  *firstQuitAnswer = program.lastAnswer();
  if (freeBeforeSecondQuit) fs::remove(filler);
  if (!backup.empty()) {
    // The quit that was refused took back the restores it stopped: one
    // asked for now runs.
    EXPECT_TRUE(program.step("open " + backup + "\nwait\ntap Preview\ntap \"Restore 1/1\"\nwait")) << program.output();
    EXPECT_NE(program.lastAnswer().find("Successfully restored"), std::string::npos) << program.lastAnswer();
    EXPECT_TRUE(program.step("tap OK")) << program.output();
  }
  program.type("quit\n");
  auto run = program.wait();
  fs::remove(filler);
  return run;
}

TEST(HostKeepingNotesTest, QuitOnAFullDiskSaysWhatCouldNotBeSavedAndEndsWithoutItOnlyWhenQuitAgain) {
  if (const char* disk = std::getenv(kSmallDisk)) {
    ASSERT_EQ(::mount("tmpfs", disk, "tmpfs", 0, "size=3m,mode=0700"), 0) << std::strerror(errno);
    const std::string refusal = "1 change could not be saved: free some space and quit again, or quit anyway";
    std::string firstAnswer;

    // Space freed before quitting again: all is saved, and a backup can be
    // restored meanwhile.
    const std::string backup = std::string(disk) + "/../kept.quillbox";
    ASSERT_TRUE(testing::runCommand("python3 " + shellQuoted(QUILLBOX_SOURCE_DIR "/Apps/quillbox/tests/long-notes-backup.py") +
                                    " " + shellQuoted(backup) + " 1 1")
                    .exitedWith(0));
    auto saved = quitWhileFull(disk, "Saved once there was room", true, &firstAnswer, backup);
    EXPECT_NE(firstAnswer.find(refusal), std::string::npos) << firstAnswer;
    EXPECT_TRUE(saved.exitedCleanly()) << saved.errors;
    EXPECT_TRUE(relaunchShows(std::string(disk) + "/device", "Saved once there was room"));

    // Quit again on the still full disk: it ends without the note, and says so.
    fs::remove_all(std::string(disk) + "/device");
    auto lost = quitWhileFull(disk, "Given up on a full disk", false, &firstAnswer);
    EXPECT_NE(firstAnswer.find(refusal), std::string::npos) << firstAnswer;
    EXPECT_EQ(lost.exitCode, 1) << lost.errors;
    EXPECT_NE(lost.errors.find("Quillbox ended without 1 change that could not be saved"), std::string::npos)
        << lost.errors;
    EXPECT_TRUE(relaunchShows(std::string(disk) + "/device", "Given up on a full disk", false));
    return;
  }
  if (::geteuid() != 0 || std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root to mount a small file system";
  DeviceDirectory scratch;
  const std::string disk = scratch.path("small-disk");
  fs::create_directory(disk);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string command = std::string(kSmallDisk) + "=" + shellQuoted(disk) +
                              " unshare --mount --propagation private /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1";
  testing::CommandRun run = testing::runCommand(command);
  const std::string& output = run.printed;
  EXPECT_TRUE(run.exitedWith(0)) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace quillbox
