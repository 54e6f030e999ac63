// "Save in" copies a backup off the main thread, the HUD telling how far
// it is (counted on standard error under --log): `quit`, Ctrl+C and
// SIGTERM during a large copy end the program, leaving nothing of the copy
// in the folder named. The program is held still (SIGSTOP) once the HUD
// has told its progress a few times, and the ending given then, so that
// no copy can end first however fast the machine is.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::RunningProgram;

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The one backup file in `folder`.
fs::path onlyBackupIn(const fs::path& folder) {
  fs::path found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".quillbox") found = entry.path();
  return found;
}

const std::string kProgressLine = "accessibility: announcement \"Saving backup...\"";

TEST(HostBackupSaveTest, QuitOrASignalDuringASaveEndsItLeavingNoCopy) {
  struct Ending {
    const char* name;
    int signal;  // 0: `quit` typed
  };
  for (const Ending& ending : {Ending{"SIGTERM", SIGTERM}, Ending{"Ctrl+C", SIGINT}, Ending{"quit", 0}}) {
    SCOPED_TRACE(ending.name);
    DeviceDirectory device, out;
    RunningProgram program(device.path(), {"--log"});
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

}  // namespace
}  // namespace quillbox
