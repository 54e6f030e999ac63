// The program driven by another program: its first screen arrives through a
// pipe before any line is sent, and a script stopped by a signal keeps what
// it typed, says where it stopped and does not pass for a finished one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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
