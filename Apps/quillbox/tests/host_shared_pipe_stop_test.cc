// Both outputs of a script run going into one pipe (`2>&1`) whose reader is
// slow: once the pipe is full a signal stops the script, and the line that
// says where it stopped reaches the reader every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Apps/quillbox/ScriptRunner.h"
#include "Apps/quillbox/tests/ChildWaits.h"
#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;

struct SharedPipeRun {
  int status = -1;  // the exit status, -1 when it did not exit by itself
  std::string read;
};

// Runs `script` with standard output and error into one pipe, lets the pipe
// fill up unread, sends `signal`, and reads only once the program ended by
// itself or a second passed, as a reader busy elsewhere does; then reads
// all of it.
SharedPipeRun stopIntoAFullSharedPipe(const std::string& device, const std::string& script, int signal) {
  SharedPipeRun run;
  int both[2];
  if (::pipe2(both, O_CLOEXEC) != 0) return run;
  const std::string binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
  pid_t pid = ::fork();
  if (pid == 0) {
    int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, 0);
    ::dup2(both[1], 1);
    ::dup2(both[1], 2);
    ::execl(binary.c_str(), binary.c_str(), "--device", device.c_str(), "--script", script.c_str(), nullptr);
    ::_exit(127);
  }
  testing::waitUntilPipeIsFull(both[1]);
  ::close(both[1]);
  ::kill(pid, signal);
  std::optional<int> status = testing::waitForExit(pid, 1000);
  char buffer[65536];
  for (;;) {
    pollfd readable{both[0], POLLIN, 0};
    if (::poll(&readable, 1, 120000) != 1) break;
    ssize_t n = ::read(both[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.read.append(buffer, size_t(n));
  }
  ::close(both[0]);
  if (!status) status = testing::waitOrKill(pid);
  if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  return run;
}

TEST(HostScriptStopTest, TheStopLineReachesASlowReaderOfBothOutputsEveryTime) {
  const std::pair<int, const char*> signals[] = {{SIGINT, "the program was interrupted (Ctrl+C)"},
                                                 {SIGTERM, "the program was asked to end (SIGTERM)"}};
  const std::string padding(100000, 'x');
  constexpr int kRuns = 4;
  for (const auto& [signal, reason] : signals) {
    SCOPED_TRACE(reason);
    int named = 0;
    std::string last;
    for (int run = 0; run < kRuns; ++run) {
      DeviceDirectory device;
      const std::string script = device.path() + ".shared.qbs";
      std::ofstream(script) << "set Padding " << padding << "\nget Padding\n";
      SharedPipeRun stopped = stopIntoAFullSharedPipe(device.path(), script, signal);
      std::remove(script.c_str());
      // On a line of its own, whatever was cut off before it.
      const std::string expected = "\n" + script + ":1: stopped before this line: " + reason + "\n";
      if (stopped.status == ScriptRunner::kStopped && stopped.read.find(expected) != std::string::npos)
        ++named;
      else
        last = "exit " + std::to_string(stopped.status) + ", the end read: " +
               stopped.read.substr(stopped.read.size() - std::min<size_t>(stopped.read.size(), 300));
    }
    EXPECT_EQ(named, kRuns) << last;
  }
}

}  // namespace
}  // namespace quillbox
