// The program driven by another program: its first screen arrives through a
// pipe before any line is sent, and a script stopped by a signal keeps what
// it typed, says where it stopped and does not pass for a finished one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/ScriptRunner.h"
#include "Apps/quillbox/tests/ChildWaits.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::TypedProgram;

TEST(HostPipesTest, TheFirstScreenArrivesBeforeAnyLineIsSent) {
  DeviceDirectory device;
  TypedProgram program(device.path());
  // Standard input and output are pipes; nothing is typed.
  EXPECT_TRUE(program.readUntil("(help lists the commands)")) << program.output() << program.errors();
  EXPECT_NE(program.output().find("NavigationBar"), std::string::npos) << program.output();
}

// The configuration server on 127.0.0.1, as the app fetches from it at
// launch and at each return to the front: it answers the first fetch
// "not found" at once and leaves every later one waiting.
class StallingServer {
 public:
  StallingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~StallingServer() { close(); }
  int port() const { return port_; }
  // Answers the first fetch; false when none came within a minute.
  bool answerFirst() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    bool answered = ::write(connection, answer.data(), answer.size()) == ssize_t(answer.size());
    ::close(connection);
    return answered;
  }
  // The fetches left waiting fail at once.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The script waits for the configuration fetch of its return to the front,
// which the server keeps waiting; the signal comes while it waits, and the
// line after the wait is never typed.
TEST(HostScriptStopTest, ASignalStopsAScriptBeforeItsLineWithTheTypedTextKept) {
  const std::pair<int, const char*> signals[] = {{SIGINT, "the program was interrupted (Ctrl+C)"},
                                                 {SIGTERM, "the program was asked to end (SIGTERM)"},
                                                 {SIGHUP, "the terminal was closed (SIGHUP)"}};
  for (const auto& [signal, reason] : signals) {
    SCOPED_TRACE(reason);
    DeviceDirectory device;
    StallingServer server;
    ASSERT_NE(server.port(), 0);
    std::filesystem::create_directories(device.path("Network"));
    std::ofstream(device.path("Network/hosts")) << "config.tavrix.example " << server.port() << "\n";
    const std::string script = device.path() + ".stopped.qbs";
    std::ofstream(script) << "tap +\ntype Kept when stopped\nbackground\nforeground\nwait 10m\ntype Never typed\n";
    TypedProgram program(device.path(), {"--script", script});
    ASSERT_TRUE(server.answerFirst()) << program.errors();
    ASSERT_TRUE(program.readUntil("> wait 10m\n")) << program.output() << program.errors();
    ASSERT_EQ(::kill(program.pid(), signal), 0);
    // Only the signal ends the wait; then the fetch may fail.
    EXPECT_TRUE(program.readUntil("stopped before this line")) << program.output();
    server.close();
    auto run = program.wait();
    std::remove(script.c_str());
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_NE(run.output.find(script + ":5: stopped before this line: " + reason + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Never typed"), std::string::npos) << run.output;
    std::filesystem::remove(device.path("Network/hosts"));
    auto relaunch = testing::runProgram(device.path(), "expect \"Kept when stopped\"\n");
    EXPECT_TRUE(relaunch.exitedCleanly()) << relaunch.output << relaunch.errors;
  }
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

// A script whose screen goes to a pipe that nobody reads: once the pipe is
// full the program can print no more, and the signal still stops it, says
// before which line on standard error, and ends it with status 3.
TEST(HostScriptStopTest, ASignalStopsAScriptWhoseScreenNobodyReads) {
  DeviceDirectory device;
  const std::string script = device.path() + ".unread.qbs", errors = device.path() + ".unread-stderr";
  std::string lines = "tap +\n";
  for (int i = 0; i < 2000; ++i) lines += "help\n";
  std::ofstream(script) << lines;
  int screen[2];
  ASSERT_EQ(::pipe2(screen, O_CLOEXEC), 0);
  const std::string binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
  pid_t pid = ::fork();
  if (pid == 0) {
    int nothing = ::open("/dev/null", O_RDONLY);
    int said = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(nothing, 0);
    ::dup2(screen[1], 1);
    ::dup2(said, 2);
    ::execl(binary.c_str(), binary.c_str(), "--device", device.path().c_str(), "--script", script.c_str(), nullptr);
    ::_exit(127);
  }
  // The pipe is full: the program waits to print, however long it took.
  ASSERT_TRUE(testing::waitUntilPipeIsFull(screen[1])) << "the pipe never filled";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::optional<int> status = testing::waitOrKill(pid);
  ::close(screen[0]);
  ::close(screen[1]);
  std::string said = testing::readWholeFile(errors);
  std::remove(script.c_str());
  std::remove(errors.c_str());
  ASSERT_TRUE(status) << "the program did not end: " << said;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == ScriptRunner::kStopped) << *status << "\n" << said;
  EXPECT_NE(said.find(script + ":"), std::string::npos) << said;
  EXPECT_NE(said.find(": stopped before this line: the program was asked to end (SIGTERM)\n"), std::string::npos)
      << said;
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

// A script run with its screen going to a pipe that the test reads up to
// `readUpTo` and then no more: once the pipe is full the program waits to
// print, and SIGTERM is sent. Its status and what it said on standard
// error.
struct StoppedRun {
  int status = -1;  // the exit status, -1 when it did not exit by itself
  std::string said;
};

StoppedRun stopWhereTheScreenFillsUp(const std::string& device, const std::string& script,
                                     const std::string& readUpTo) {
  StoppedRun stopped;
  const std::string errors = device + ".filled-stderr";
  int screen[2];
  if (::pipe2(screen, O_CLOEXEC) != 0) return stopped;
  const std::string binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
  pid_t pid = ::fork();
  if (pid == 0) {
    int nothing = ::open("/dev/null", O_RDONLY);
    int said = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(nothing, 0);
    ::dup2(screen[1], 1);
    ::dup2(said, 2);
    ::execl(binary.c_str(), binary.c_str(), "--device", device.c_str(), "--script", script.c_str(), nullptr);
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  while (shown.find(readUpTo) == std::string::npos) {
    pollfd readable{screen[0], POLLIN, 0};
    if (::poll(&readable, 1, 120000) != 1) break;
    ssize_t n = ::read(screen[0], buffer, std::min(sizeof buffer, readUpTo.size()));
    if (n <= 0) break;
    shown.append(buffer, size_t(n));
  }
  testing::waitUntilPipeIsFull(screen[1]);
  ::kill(pid, SIGTERM);
  std::optional<int> status = testing::waitOrKill(pid);
  ::close(screen[0]);
  ::close(screen[1]);
  if (status && WIFEXITED(*status)) stopped.status = WEXITSTATUS(*status);
  stopped.said = testing::readWholeFile(errors);
  std::remove(errors.c_str());
  return stopped;
}

// Wherever the program waits for the reader when the signal comes (the
// line shown before it runs, its answer, the last line's), the script says
// where it stopped and does not pass: a table of the places, each run a
// few times, the runs that named their line counted.
TEST(HostScriptStopTest, AScriptStoppedWhileItsScreenIsFullAlwaysNamesItsLine) {
  const std::string padding(100000, 'x');
  struct Place {
    const char* name;
    std::string script;
    std::string readUpTo;  // then the test reads no more
    std::string named;     // what standard error says after "SCRIPT:"
  };
  const Place places[] = {
      {"the first line shown", "set Padding " + padding + "\nget Padding\n", "device ",
       "1: stopped before this line: "},
      {"the first line's answer", "set Padding " + padding + "\nget Padding\n", "\nPadding = ",
       "2: stopped before this line: "},
      {"the last line's answer", "set Padding " + padding + "\nget Padding\n", "> get Padding\n",
       "2: stopped after this line, the script's last: "},
      {"the last line shown", "expect-not " + padding + "\n", "device ", "1: stopped before this line: "},
  };
  constexpr int kRuns = 3;
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    int named = 0;
    std::string last;
    for (int run = 0; run < kRuns; ++run) {
      DeviceDirectory device;
      const std::string script = device.path() + ".filled.qbs";
      std::ofstream(script) << place.script;
      StoppedRun stopped = stopWhereTheScreenFillsUp(device.path(), script, place.readUpTo);
      std::remove(script.c_str());
      const std::string expected = script + ":" + place.named + "the program was asked to end (SIGTERM)\n";
      if (stopped.status == ScriptRunner::kStopped && stopped.said.find(expected) != std::string::npos) ++named;
      else last = "exit " + std::to_string(stopped.status) + ": " + stopped.said;
    }
    EXPECT_EQ(named, kRuns) << last;
  }
}

}  // namespace
}  // namespace quillbox

