// Servers that accept and never answer (the remote configuration's, the
// store's, the measurement engine's) hold no ending: `quit` and the
// quitting signals store the note being typed and end the program at once,
// while every server stays silent.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/ServerHosts.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Platform/Network/testing/SilentServer.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::mapEveryServer;
using testing::TypedProgram;

// Far beyond what ending takes (a fraction of a second), and short of any
// wait that a transfer held to its end could cost (at least 10 s).
constexpr double kEndsWithin = 8;

// Nothing a person does waits on the network: with every server holding
// its transfer (silent, or trickling a byte a second so that no time-out
// for silence ever comes), the first screen and each action answer as
// they do without a server, long before the transfers end. Without it
// each action waited for the queues the transfers held.
TEST(HostSilentServersTest, ActionsAnswerWhileServersHoldTheirTransfers) {
  // Ten actions, each of which waited at least 6 s for the held queues,
  // and the first screen, which did too.
  constexpr int kActions = 10;
  constexpr double kFarBelowTheHeldWaits = 20;
  for (bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "trickling servers" : "silent servers");
    DeviceDirectory device;
    net::testing::SilentServer server(trickles);
    ASSERT_NE(server.port(), 0);
    mapEveryServer(device, server.port());
    auto started = std::chrono::steady_clock::now();
    TypedProgram program(device.path());
    ASSERT_TRUE(program.readUntil("(help lists the commands)")) << program.errors();
    ASSERT_TRUE(server.waitForConnections(1)) << program.errors();
    std::string steps;
    for (int i = 0; i < kActions / 2; ++i) steps += "tap +\nback\n";
    ASSERT_TRUE(program.step(steps)) << program.output() << program.errors();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(took, kFarBelowTheHeldWaits) << program.output();
    program.type("quit\n");
    EXPECT_TRUE(program.waitWithin(60).exitedCleanly());
  }
}

// `wait` is where a person chooses to wait for the app's own work, a
// transfer under way included (the store's lookup that the rating popup
// needs, which is no task of the app's): with the store's server silent
// it lets its whole time pass, and then goes on without a failure. A task
// held by a silent server (the configuration's fetch) is said to be still
// out, and fails nothing either: a script goes on to its next lines.
TEST(HostSilentServersTest, WaitWaitsForTransfersUnderWayAndGoesOnPastSilentServers) {
  struct Case {
    const char* host;
    const char* said;  // what `wait` says, if anything
  };
  const Case cases[] = {
      {"lookup.store.example", nullptr},
      {"config.tavrix.example", "Still waiting for a server's answer: Fetch Config."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    DeviceDirectory device;
    net::testing::SilentServer server;
    ASSERT_NE(server.port(), 0);
    std::filesystem::create_directories(device.path("Network"));
    std::ofstream(device.path("Network/hosts")) << c.host << " " << server.port() << "\n";
    {
      TypedProgram program(device.path());
      ASSERT_TRUE(server.waitForConnections(1)) << program.errors();
      auto asked = std::chrono::steady_clock::now();
      ASSERT_TRUE(program.step("wait 2")) << program.output() << program.errors();
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
      EXPECT_GE(took, 2);  // as asked: `wait 2`
      EXPECT_EQ(program.lastAnswer().find("! background work"), std::string::npos) << program.lastAnswer();
      if (c.said) EXPECT_NE(program.lastAnswer().find(c.said), std::string::npos) << program.lastAnswer();
      else EXPECT_EQ(program.lastAnswer().find("Still waiting"), std::string::npos) << program.lastAnswer();
      program.type("quit\n");
      EXPECT_TRUE(program.waitWithin(60).exitedCleanly());
    }
    // A script runs every line after its waits.
    auto run = testing::runProgram(device.path(), "wait 2\ntap +\ntype After the wait\nback\nwait 1\nexpect After the wait\n");
    EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
    EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "After the wait");
  }
}

TEST(HostSilentServersTest, QuitAndSignalsStoreTheNoteAndEndWhileServersStaySilent) {
  struct Case {
    const char* name;
    int signal;  // 0: `quit` is typed
    bool returnToFront;
  };
  const Case cases[] = {
      {"quit after a return to the front", 0, true},
      {"SIGTERM", SIGTERM, false},
      {"Ctrl+C", SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceDirectory device;
    net::testing::SilentServer server;
    ASSERT_NE(server.port(), 0);
    mapEveryServer(device, server.port());
    TypedProgram program(device.path());
    // The launch's configuration fetch is held before anything is typed.
    ASSERT_TRUE(server.waitForConnections(1)) << program.errors();
    const std::string text = std::string("Kept past silent servers, ") + c.name;
    ASSERT_TRUE(program.step("tap +\ntype " + text + (c.returnToFront ? "\nbackground\nforeground" : "")))
        << program.output() << program.errors();
    auto asked = std::chrono::steady_clock::now();
    if (c.signal) {
      ASSERT_EQ(::kill(program.pid(), c.signal), 0);
    } else {
      program.type("quit\n");
    }
    // A program that no longer ends is stopped and fails here, rather
    // than hold the test.
    auto run = program.waitWithin(60);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(took, kEndsWithin) << run.errors;
    EXPECT_TRUE(run.exitedCleanly()) << run.errors;
    EXPECT_EQ(run.errors.find("still busy"), std::string::npos) << run.errors;
    // A second reader of the store finds the note.
    EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), text);
  }
}

}  // namespace
}  // namespace quillbox
