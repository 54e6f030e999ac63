// A restore from a backup runs off the main thread, the HUD telling how
// far it is: a person who quits, or a signal, ends the program while it
// runs, with nothing of it in the store, as sqlite3 and a second launch
// find. The end comes after the HUD has told its progress a few times
// (counted on standard error under --log), not after some seconds.
//
// A backup is read within a fixed budget, whatever memory the machine
// has free: one declaring more than a quarter of what a (faked)
// /proc/meminfo says is available opens and restores; one past the budget
// is refused saying so.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::RunningProgram;
using testing::runCommand;
using testing::runProgram;
using testing::shellQuoted;

// Writes a backup of `notes` notes of `kilobytes` KB each into `file`
// (or, with notes 0, one whose directory declares past the budget).
bool makeBackup(const std::string& file, int notes, int kilobytes) {
  const std::string script = QUILLBOX_SOURCE_DIR "/Apps/quillbox/tests/long-notes-backup.py";
  const std::string sizes = notes ? std::to_string(notes) + " " + std::to_string(kilobytes) : "--lying";
  return runCommand("python3 " + shellQuoted(script) + " " + shellQuoted(file) + " " + sizes).exitedWith(0);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The notes the store of `device` holds, by sqlite3.
std::string storedNoteCount(const std::string& device) {
  return runCommand("sqlite3 " + shellQuoted(device + "/App/Documents/Notes.sqlite") + " 'SELECT count(*) FROM Note'")
      .printed;
}

constexpr int kNotes = 60;
const std::string kProgressLine = "accessibility: announcement \"Restoring backup...\"";

TEST(HostRestoreTest, QuitOrASignalDuringARestoreEndsItWithNothingRestored) {
  struct Ending {
    const char* name;
    int signal;  // 0: `quit` typed
  };
  for (const Ending& ending : {Ending{"SIGTERM", SIGTERM}, Ending{"Ctrl+C", SIGINT}, Ending{"quit", 0}}) {
    SCOPED_TRACE(ending.name);
    DeviceDirectory device;
    const std::string backup = device.path() + "-backup.quillbox";
    ASSERT_TRUE(makeBackup(backup, kNotes, 1024));
    RunningProgram program(device.path(), {"--log"});
    program.type("open " + backup + "\nwait\ntap Preview\n");
    const std::string restore = "Restore " + std::to_string(kNotes) + "/" + std::to_string(kNotes);
    ASSERT_TRUE(program.waitForOutput([&](const std::string& out) { return out.find("[" + restore + "]") != out.npos; }))
        << program.end(SIGKILL).output;
    program.type("tap \"" + restore + "\"\n");
    // The HUD has told its progress at least twice: a few notes are done,
    // most are not.
    const bool told = program.waitForErrors([](const std::string& errors) { return occurrences(errors, kProgressLine) >= 3; });
    if (!told) {
      auto run = program.end(SIGKILL);
      std::remove(backup.c_str());
      FAIL() << "no progress told:\n" << run.errors.substr(0, 4000);
    }
    if (ending.signal) {
      auto run = program.end(ending.signal);
      EXPECT_TRUE(run.exitedCleanly()) << run.exitCode << " " << run.signal << "\n" << run.errors.substr(0, 4000);
    } else {
      program.type("quit\n");
      auto run = program.finish();
      EXPECT_TRUE(run.exitedCleanly()) << run.exitCode << " " << run.signal << "\n" << run.errors.substr(0, 4000);
      EXPECT_EQ(occurrences(run.output, "Successfully restored"), 0u) << run.output.substr(run.output.size() - 2000);
    }
    std::remove(backup.c_str());
    // Only the first note: nothing of the restore, read by a second reader
    // and by the app launched again.
    EXPECT_EQ(storedNoteCount(device.path()), "1\n");
    auto relaunch = runProgram(device.path(), "back\nexpect Notes\nexpect-not Restored\nquit\n");
    EXPECT_TRUE(relaunch.exitedCleanly()) << relaunch.output << relaunch.errors;
  }
}

// Runs the program under a /proc/meminfo that says `availableKiB` are
// available (a mount namespace of its own); false when no such namespace
// can be made here.
bool runWithMemoryAvailable(const DeviceDirectory& device, long availableKiB, const std::string& script,
                            testing::ProgramRun* run) {
  if (!runCommand("unshare -rm true 2>/dev/null").exitedWith(0)) return false;
  const std::string meminfo = device.path() + "-meminfo", scriptPath = device.path() + "-script.qbs";
  std::ofstream(meminfo) << "MemTotal:       " << availableKiB * 2 << " kB\nMemFree:        " << availableKiB
                         << " kB\nMemAvailable:   " << availableKiB << " kB\n";
  std::ofstream(scriptPath) << script;
  const std::string quillbox = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
  const std::string inside = "mount --bind " + shellQuoted(meminfo) + " /proc/meminfo && exec " + shellQuoted(quillbox) +
                             " --device " + shellQuoted(device.path()) + " --script " + shellQuoted(scriptPath);
  auto ran = runCommand("unshare -rm sh -c " + shellQuoted(inside) + " </dev/null 2>&1");
  run->output = ran.printed;
  run->exitCode = ran.status != -1 && WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : -1;
  std::remove(meminfo.c_str());
  std::remove(scriptPath.c_str());
  return true;
}

TEST(HostRestoreTest, ABackupIsReadWithinAFixedBudgetWhateverMemoryIsFree) {
  DeviceDirectory device;
  // 6 MB of notes, with 4 MB said to be available.
  const std::string backup = device.path() + "-backup.quillbox", past = device.path() + "-past.quillbox";
  ASSERT_TRUE(makeBackup(backup, 3, 2048));
  ASSERT_TRUE(makeBackup(past, 0, 0));
  testing::ProgramRun run;
  const std::string script = "open " + backup +
                             "\nwait\nexpect \"3 notes in 1 folders\"\ntap Preview\ntap \"Restore 3/3\"\nwait 10m\n"
                             "expect \"Successfully restored 3 notes\"\ntap OK\n"
                             "open " + past + "\nwait\n"
                             "expect \"The backup is too large to be read: its notes come to 4565 MB, and a backup "
                             "is read up to 4096 MB in 250000 files.\"\n"
                             "expect-not \"doesn't seem to be a backup\"\ntap OK\nquit\n";
  const bool ran = runWithMemoryAvailable(device, 4096, script, &run);
  std::remove(backup.c_str());
  std::remove(past.c_str());
  if (!ran) GTEST_SKIP() << "no mount namespace can be made here (unshare -rm)";
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 6000);
  EXPECT_EQ(storedNoteCount(device.path()), "4\n");
}

}  // namespace
}  // namespace quillbox
