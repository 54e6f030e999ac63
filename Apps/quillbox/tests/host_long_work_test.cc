// Long work a person sets off at the terminal (a backup saved in a folder,
// a restore, a large picture opened) is held mid-way from outside, so that
// what the program does meanwhile is seen however fast the machine is: the
// tap answers with the HUD, or the picker saying what it opens, before the
// work ends, and the end is told when it comes; `quit`, Ctrl+C and SIGTERM
// end the program while the work is held, leaving no cut copy and nothing
// of the restore in the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Graphics/testing/LargePictures.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using testing::DeviceDirectory;
using testing::RunningProgram;

// A step of the program's work held from outside: the thread that reaches
// it waits on a named pipe beside the device until the test lets it go.
// Programs started while it lives hold there.
class HeldStep {
 public:
  HeldStep(const DeviceDirectory& device, const std::string& step)
      : fifo_(device.path() + "-hold"), environment_({{"QUILLBOX_HOLD_AT", step + ":" + fifo_}}) {
    ::mkfifo(fifo_.c_str(), 0600);
  }
  ~HeldStep() {
    letGo();
    std::remove(fifo_.c_str());
  }
  HeldStep(const HeldStep&) = delete;
  HeldStep& operator=(const HeldStep&) = delete;

  // Whether the program reached the step within a minute; it stays there.
  // Asked whether the work already went past the step unheld (every half
  // second), it says no once that is seen, rather than at the minute's end.
  bool reached(const std::function<bool()>& wentPast = {}) {
    for (int i = 0; i < 6000 && writer_ < 0 && !(wentPast && i % 50 == 49 && wentPast()); ++i) {
      writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return writer_ >= 0;
  }
  void letGo() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  std::string fifo_;
  testing::ScopedEnvironment environment_;
  int writer_ = -1;
};

// Far beyond what answering a tap takes (a tenth of a second), and short
// of what waiting for the held work would cost the answer (the input
// layer's wait for other queues: 3 s at least). Counted from when the work
// is held, so that what it did before (a batch of notes saved) never
// counts, however slow the machine.
constexpr double kAnswersWithin = 2;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the program printed after `from` characters of its output, once it
// holds `part` (within a minute).
std::string printedAfter(const RunningProgram& program, size_t from, const std::string& part) {
  std::string after;
  program.waitForOutput([&](const std::string& out) {
    after = out.size() > from ? out.substr(from) : "";
    return after.find(part) != std::string::npos;
  });
  return after;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How each case ends the program while the work is held; none lets the
// work go on and waits for its end instead.
struct Ending {
  const char* name;
  int signal;  // 0: `quit` typed
  bool held = true;
};
const Ending kEndings[] = {{"SIGTERM", SIGTERM}, {"Ctrl+C", SIGINT}, {"quit", 0}, {"none", 0, false}};

// Far beyond what ending takes (about a second with the work held), and
// short of any wait for the held work that the end could cost instead (a
// background task's grace, the workers' end: 10 s each).
constexpr double kEndsWithin = 8;

// Asks the program to end as `ending` does, and waits for it to end: the
// run, with the seconds it took, or nothing when it did not end.
std::optional<testing::ProgramRun> endWhileHeld(RunningProgram& program, const Ending& ending, double* took) {
  const auto asked = std::chrono::steady_clock::now();
  if (ending.signal)
    ::kill(program.pid(), ending.signal);
  else
    program.type("quit\n");
  auto run = program.awaitEnd();
  *took = secondsSince(asked);
  return run;
}

TEST(HostLongWorkTest, SaveInAnswersWithItsHUDAndTheProgramEndsWhileTheCopyIsHeld) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    DeviceDirectory device, out{DeviceDirectory::Notifications::NotAsked};
    HeldStep hold(device, "save-copy");
    RunningProgram program(device.path());
    program.type("back\ntap Settings\ntap Last Backup\ntap Backup now\nwait\ntap 1\nwait\n");
    ASSERT_TRUE(program.waitForOutput([](const std::string& o) { return o.find("\"Save in\"") != o.npos; }))
        << program.end(SIGKILL).output;
    fs::path backup;
    for (const auto& entry : fs::directory_iterator(device.path("App/Documents/backups.Notes"))) backup = entry.path();
    // Larger than a few of the pieces it is copied and flushed in.
    fs::resize_file(backup, std::uintmax_t(20) << 20);
    const size_t before = program.outputSoFar().size();
    program.type("tap Save in\ntap Folder\ntype " + out.path() + "\ntap Save\n");
    // Unheld, the copy's end is told only with the next command's answer:
    // the copy, whole under its name, tells it first.
    ASSERT_TRUE(hold.reached([&] { return fs::exists(out.path() + "/" + backup.filename().string()); }))
        << program.end(SIGKILL).output.substr(before);
    const std::string answer = printedAfter(program, before, "[HUD] Saving backup...");
    EXPECT_NE(answer.find("[HUD] Saving backup..."), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Saved"), std::string::npos) << answer;
    if (!ending.held) {
      hold.letGo();
      program.type("wait\n");
      const std::string told = printedAfter(program, before, "Wrote ");
      program.type("quit\n");
      auto run = program.finish();
      EXPECT_TRUE(run.exitedCleanly()) << run.errors;
      EXPECT_NE(told.find("Alert \"Saved\""), std::string::npos) << told;
      EXPECT_EQ(bytesOf(out.path() + "/" + backup.filename().string()), bytesOf(backup));
      continue;
    }
    double took = 0;
    auto run = endWhileHeld(program, ending, &took);
    ASSERT_TRUE(run) << "the program did not end while the copy was held";
    hold.letGo();
    EXPECT_LT(took, kEndsWithin);
    EXPECT_TRUE(run->exitedCleanly()) << run->exitCode << " " << run->signal << "\n" << run->errors;
    EXPECT_EQ(run->output.find("Saved"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
}

// The notes the store of `device` holds, by sqlite3.
std::string storedNoteCount(const DeviceDirectory& device) {
  return testing::runCommand("sqlite3 " + testing::shellQuoted(device.path("App/Documents/Notes.sqlite")) +
                             " 'SELECT count(*) FROM Note'")
      .printed;
}

// Held once a batch of its notes is saved into its transaction: ended then,
// the program leaves the store as it was, as a second reader and the app
// launched again find.
TEST(HostLongWorkTest, ARestoreAnswersWithItsHUDAndTheProgramEndsWhileItIsHeld) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    DeviceDirectory device;
    const std::string backup = device.path() + "-backup.quillbox";
    // Notes of 1 MB: a batch is saved after a few of them.
    ASSERT_TRUE(testing::runCommand("python3 " QUILLBOX_SOURCE_DIR "/Apps/quillbox/tests/long-notes-backup.py " +
                                    testing::shellQuoted(backup) + " 10 1024")
                    .exitedWith(0));
    HeldStep hold(device, "restore-saved");
    RunningProgram program(device.path());
    program.type("open " + backup + "\nwait\ntap Preview\n");
    ASSERT_TRUE(program.waitForOutput([](const std::string& o) { return o.find("[Restore 10/10]") != o.npos; }))
        << program.end(SIGKILL).output;
    const size_t before = program.outputSoFar().size();
    program.type("tap \"Restore 10/10\"\n");
    // Unheld, the restore's end is told only with the next command's answer:
    // the store tells it first.
    ASSERT_TRUE(hold.reached([&] { return storedNoteCount(device) == "11\n"; }))
        << program.end(SIGKILL).output.substr(before);
    const auto held = std::chrono::steady_clock::now();
    const std::string answer = printedAfter(program, before, "[HUD] Restoring backup...");
    EXPECT_LT(secondsSince(held), kAnswersWithin) << "the tap waited for the restore";
    EXPECT_NE(answer.find("[HUD] Restoring backup..."), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Successfully restored"), std::string::npos) << answer;
    if (!ending.held) {
      hold.letGo();
      program.type("wait\n");
      const std::string told = printedAfter(program, before, "Successfully restored");
      program.type("quit\n");
      auto run = program.finish();
      EXPECT_TRUE(run.exitedCleanly()) << run.errors;
      EXPECT_NE(told.find("Successfully restored 10 notes"), std::string::npos) << told;
      EXPECT_EQ(storedNoteCount(device), "11\n");
      continue;
    }
    double took = 0;
    auto run = endWhileHeld(program, ending, &took);
    ASSERT_TRUE(run) << "the program did not end while the restore was held";
    hold.letGo();
    EXPECT_LT(took, kEndsWithin);
    EXPECT_TRUE(run->exitedCleanly()) << run->exitCode << " " << run->signal << "\n" << run->errors;
    EXPECT_EQ(run->output.find("Successfully restored"), std::string::npos);
    EXPECT_EQ(storedNoteCount(device), "1\n");
    auto relaunch = testing::runProgram(device.path(), "back\nexpect Notes\nexpect-not Restored\nquit\n");
    EXPECT_TRUE(relaunch.exitedCleanly()) << relaunch.output << relaunch.errors;
  }
}

// The tap on a large picture answers with the picker saying what it opens;
// the picture is in the note once it is read, and `wait` waits for that.
TEST(HostLongWorkTest, ATappedPictureAnswersWithOpeningAndGoesInWhenRead) {
  DeviceDirectory device;
  fs::create_directories(device.path("Photos"));
  const ns::Data picture = cg::testing::plainPicture(8000, 8000, cg::Rgba{1, 0, 0, 1});
  std::ofstream(device.path("Photos/big.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  HeldStep hold(device, "open-picture");
  RunningProgram program(device.path());
  program.type("tap +\ntype Trip\ntap Photo\n");
  ASSERT_TRUE(program.waitForOutput([](const std::string& o) { return o.find("8000 x 8000 pixels") != o.npos; }))
      << program.end(SIGKILL).output;
  const size_t before = program.outputSoFar().size();
  program.type("tap big.png\n");
  ASSERT_TRUE(hold.reached()) << program.end(SIGKILL).output.substr(before);
  const auto held = std::chrono::steady_clock::now();
  const std::string answer = printedAfter(program, before, "Opening big.png\u2026");
  EXPECT_LT(secondsSince(held), kAnswersWithin) << "the tap waited for the picture";
  EXPECT_NE(answer.find("Opening big.png\u2026"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("[picture"), std::string::npos) << answer;
  hold.letGo();
  program.type("wait\n");
  const std::string told = printedAfter(program, before, "[picture");
  EXPECT_NE(told.find("\"Trip[picture 360 x 360 pixels]\""), std::string::npos) << told;
  program.type("quit\n");
  auto run = program.finish();
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
}

// The camera's screen answers with what it sees, named from the picture's
// header, while the viewfinder's pixels are still read; the program ends
// meanwhile as it always does, and the picture is taken once they are in.
TEST(HostLongWorkTest, TheCameraAnswersWithWhatItSeesWhileItsViewfinderFills) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    DeviceDirectory device;
    ASSERT_TRUE(testing::runProgram(device.path(), "quit\n").exitedCleanly());
    std::ofstream(device.path("device.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>hasCamera</key><true/>\n</dict>\n</plist>\n";
    fs::create_directories(device.path("Camera"));
    const ns::Data picture = cg::testing::plainPicture(400, 200, cg::Rgba{0, 0, 1, 1});
    std::ofstream(device.path("Camera/seen.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
    HeldStep hold(device, "camera-look");
    RunningProgram program(device.path());
    program.type("tap +\ntype Trip\ntap Photo\n");
    ASSERT_TRUE(program.waitForOutput([](const std::string& o) { return o.find("[Take Photo]") != o.npos; }))
        << program.end(SIGKILL).output;
    const size_t before = program.outputSoFar().size();
    program.type("tap Take Photo\n");
    ASSERT_TRUE(hold.reached()) << program.end(SIGKILL).output.substr(before);
    const auto held = std::chrono::steady_clock::now();
    const std::string answer = printedAfter(program, before, "The camera sees seen.png (400 x 200 pixels)");
    EXPECT_LT(secondsSince(held), kAnswersWithin) << "the tap waited for the viewfinder";
    EXPECT_NE(answer.find("The camera sees seen.png (400 x 200 pixels)"), std::string::npos) << answer;
    if (!ending.held) {
      hold.letGo();
      program.type("wait\ntap Take Picture\nwait\n");
      const std::string told = printedAfter(program, before, "[picture");
      EXPECT_NE(told.find("\"Trip[picture 360 x 180 pixels]\""), std::string::npos) << told;
      program.type("quit\n");
      auto run = program.finish();
      EXPECT_TRUE(run.exitedCleanly()) << run.errors;
      continue;
    }
    double took = 0;
    auto run = endWhileHeld(program, ending, &took);
    ASSERT_TRUE(run) << "the program did not end while the viewfinder was read";
    hold.letGo();
    EXPECT_LT(took, kEndsWithin);
    EXPECT_TRUE(run->exitedCleanly()) << run->exitCode << " " << run->signal << "\n" << run->errors;
  }
}

}  // namespace
}  // namespace quillbox
