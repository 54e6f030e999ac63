// A firm press's previews and a note's links, through the program as a
// person reaches them: `peek` and its actions, and `tap` on a link of a
// read-only note, which the host opens from a loopback server mapped in
// the device's Network/hosts, hands to the desktop's opener (a stand-in
// here) or leaves, as nothing leaves the machine.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"
#include "Platform/Network/testing/SilentServer.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;

// An environment variable set (or unset) for the programs the test starts.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The first note's text, two notes added above it, the newest first.
constexpr const char* kTwoNotes = "tap +\ntype Groceries\nback\ntap +\ntype Budget\nback\n";

TEST(HostPreviewsTest, PeekShowsTheNotesPreviewWhoseDeleteNoteDeletesItForTheNextReader) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(), std::string(kTwoNotes) +
                                                    "peek Groceries\n"
                                                    "expect-order Preview \"Groceries\" [Share] [Reminder] [Delete Note]\n"
                                                    // Asked first; Cancel keeps the note.
                                                    "tap Delete Note\n"
                                                    "expect \"Delete this note?\"\n"
                                                    "tap Cancel\n"
                                                    "expect-not Preview\n"
                                                    "peek 2\n"
                                                    "tap Delete Note\n"
                                                    "tap Delete Note\n"
                                                    "expect-not Groceries\n"
                                                    // Going back puts a preview away; pop opens it.
                                                    "peek Budget\n"
                                                    "back\n"
                                                    "expect-not Preview\n"
                                                    "peek 1\n"
                                                    "pop\n"
                                                    "expect [Trash]\n"
                                                    "expect \"Budget\"\n"
                                                    "quit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.errors << run.output;
  auto texts = testing::storedNoteTexts(device.path());
  ASSERT_EQ(texts.size(), 2u) << run.output;
  EXPECT_EQ(texts[0], "Budget");
  EXPECT_EQ(texts[1].rfind("This is your first note.", 0), 0u) << texts[1];
}

TEST(HostPreviewsTest, AFolderRowsPreviewShowsItsNotesOpensAtATapOrPopAndGoesBack) {
  DeviceDirectory device;
  auto run = testing::runProgram(device.path(), std::string(kTwoNotes) +
                                                    "back\n"
                                                    "peek Notes\n"
                                                    "expect-order Preview \"Budget\" \"Groceries\"\n"
                                                    // The preview's rows are looked at, not tapped.
                                                    "tap Budget\n"
                                                    "expect-not Preview\n"
                                                    "expect \"Notes\" [Edit]\n"
                                                    "expect 1. \"Budget\"\n"
                                                    // Going back puts it away and stays on the folders;
                                                    // pop opens it.
                                                    "back\n"
                                                    "peek Notes\n"
                                                    "back\n"
                                                    "expect-not Preview\n"
                                                    "expect \"Folders\" [Edit] [Add]\n"
                                                    "peek All Notes\n"
                                                    "pop\n"
                                                    "expect-not Preview\n"
                                                    "expect \"All Notes\" [Edit]\n"
                                                    "quit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.errors << run.output;
  EXPECT_EQ(run.output.find("! "), std::string::npos) << run.output;
}

// However a note's preview is put away, the list behind it keeps its "+";
// and on a pad, a preview of the new note open beside the list leaves it
// open for typing, not deleted as a note left empty.
TEST(HostPreviewsTest, APreviewPutAwayAnyWayLeavesTheListsAddButtonAndTheOpenNote) {
  DeviceDirectory phone;
  auto run = testing::runProgram(phone.path(), std::string(kTwoNotes) +
                                                   "peek 1\nback\nexpect [+]\n"
                                                   "peek 1\ntap Share\nexpect Share as Image\nback\nexpect-not Share as Image\nexpect [+]\n"
                                                   "peek 1\ntap Reminder\nback\nexpect [+]\n"
                                                   "peek 1\ntap Delete Note\ntap Cancel\nexpect [+]\n"
                                                   "peek 1\npop\nexpect-not [+]\nback\nexpect [+]\n"
                                                   "back\npeek Notes\nback\ntap Notes\nexpect [+]\n"
                                                   "tap +\nexpect TextView (editing)\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.errors << run.output;

  DeviceDirectory pad;
  run = testing::runProgram(pad.path(), "tap +\npeek 1\nback\ntype Kept while previewed\nquit\n", {"--pad"});
  ASSERT_TRUE(run.exitedCleanly()) << run.errors << run.output;
  auto texts = testing::storedNoteTexts(pad.path());
  ASSERT_EQ(texts.size(), 2u) << run.output;
  EXPECT_EQ(texts[0], "Kept while previewed");
}

// A read-only note with a mapped web address, one elsewhere, and a phone
// number: the screen marks each link, each tap on one opens it as the host
// can, and leaves the note read-only; `opened-urls` says which were opened.
// A first line longer than an answer line takes is cut between two UTF-8
// characters, never inside one.
TEST(HostLinksTest, TappingANotesLinksOpensMappedOnesFromTheLocalServerAndNothingElse) {
  net::testing::LoopbackHTTPServer server;
  server.route("/menu", net::testing::Answer{.body = "\n  Today: pea soup  \nand more"});
  const std::string longLine = std::string(79, 'a') + "\xc3\xa9" + std::string(20, 'b');
  server.route("/long", net::testing::Answer{.body = longLine + "\n"});
  DeviceDirectory device;
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
  ScopedEnvironment noDesktop("DISPLAY", nullptr);
  ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
  auto run = testing::runProgram(device.path(),
                                 "tap +\n"
                                 "type Lunch http://cafe.example/menu or www.elsewhere.example, call 555 123 4567\n"
                                 "back\n"
                                 "tap 1\n"
                                 "expect \"Lunch <http://cafe.example/menu> or <www.elsewhere.example>, call <555 123 "
                                 "4567>\"\n"
                                 "tap http://cafe.example/menu\n"
                                 "tap www.elsewhere.example\n"
                                 "tap \"555 123 4567\"\n"
                                 "expect \"TextView (read-only)\"\n"
                                 "opened-urls\n"
                                 "back\n"
                                 "tap +\n"
                                 "type See http://cafe.example/long\n"
                                 "back\n"
                                 "tap 1\n"
                                 "tap http://cafe.example/long\n"
                                 "quit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.errors << run.output;
  EXPECT_NE(run.output.find("Opened http://cafe.example/menu: 200 \"Today: pea soup\""), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Did not open http://www.elsewhere.example: nothing leaves this machine."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Did not open tel:5551234567: nothing leaves this machine."), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Opened: http://cafe.example/menu\n"
                            "Not opened: http://www.elsewhere.example\n"
                            "Not opened: tel:5551234567\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Opened http://cafe.example/long: 200 \"" + std::string(79, 'a') + "...\"\n"),
            std::string::npos)
      << run.output;
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/menu");
  EXPECT_EQ(server.requests()[0].header("host").value_or("").rfind("cafe.example", 0), 0u);
}

// A link's answer is told once, by its first line that has more than
// white space on it: a line of spaces alone (nor blank lines ended by a
// tab, a carriage return or nothing) does not end the wait, nor does a
// line's start without its end, so an answer cut off after them is no
// answer. 64 KB without a line end are told as they are, the rest not
// waited for. Told by its first line, an answer is told no more, though
// its transfer is then ended.
TEST(HostLinksTest, ALinksAnswerIsToldOnceByItsFirstLineWithSomethingOnIt) {
  struct Case {
    const char* name;
    net::testing::Answer answer;
    const char* told;
  };
  const Case cases[] = {
      {"a first line", {.body = "Soup\nand more"}, "200 \"Soup\""},
      {"a line of spaces, then the connection closed",
       {.body = "   \nSoup\n", .cut = net::testing::Answer::Cut::Close, .cutAfter = 4},
       "no answer ("},
      {"blank lines, then the connection closed",
       {.body = "\t\r\n\n \r\nSoup\n", .cut = net::testing::Answer::Cut::Close, .cutAfter = 7},
       "no answer ("},
      {"a line cut before its end", {.body = "Soup of the day\n", .cut = net::testing::Answer::Cut::Close, .cutAfter = 4},
       "no answer ("},
      {"64 KB on one line, then nothing more",
       {.body = std::string(64 << 10, 'x') + "\n", .cut = net::testing::Answer::Cut::Stall, .cutAfter = 64 << 10},
       "200 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\"\n"},
      // Only the first 64 KB are looked at: a line past them is not shown.
      {"64 KB of spaces, then a line", {.body = std::string(64 << 10, ' ') + "Soup\n"}, "200\n"},
      // A body declared over 16 MB is refused unread, told by its status.
      {"a body over 16 MB", {.body = "Soup\n" + std::string((16 << 20) - 4, 'x')}, "200\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::testing::LoopbackHTTPServer server;
    server.route("/menu", c.answer);
    DeviceDirectory device;
    std::filesystem::create_directories(device.path("Network"));
    std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
    ScopedEnvironment noDesktop("DISPLAY", nullptr);
    ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
    auto run = testing::runProgram(device.path(),
                                   "tap +\ntype Lunch http://cafe.example/menu\nback\ntap 1\n"
                                   "tap http://cafe.example/menu\nquit\n");
    ASSERT_TRUE(run.exitedCleanly()) << run.errors << run.output;
    const std::string opened = "Opened http://cafe.example/menu: ";
    const size_t at = run.output.find(opened);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.compare(at + opened.size(), std::strlen(c.told), c.told), 0) << run.output;
    EXPECT_EQ(run.output.find(opened, at + 1), std::string::npos) << "told twice: " << run.output;
  }
}

// A server on 127.0.0.1 for one connection, whose answer the test writes
// itself, byte by byte: a head cut before its end, or a body sent on only
// once the program has told what came before it.
class HandWrittenServer {
 public:
  HandWrittenServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~HandWrittenServer() {
    closeConnection();
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }
  // Takes the connection and reads its request's head; false when none
  // came (the bounds only end a test that already failed).
  bool takeRequest() {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    timeval bound{60, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, size_t(n));
    }
    return true;
  }
  // Sends `bytes`, or the first `count` of them over and over; how many
  // the connection took before the program left it.
  size_t send(const std::string& bytes, size_t count = 0) {
    size_t sent = 0;
    for (count = std::max(count, bytes.size()); sent < count;) {
      size_t at = sent % bytes.size();
      ssize_t n = ::send(connection_, bytes.data() + at, std::min(bytes.size() - at, count - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    return sent;
  }
  void closeConnection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

// A server that closes the connection within the answer's head, before
// the blank line that ends it, has given no answer: there is no status
// to tell.
TEST(HostLinksTest, AnAnswerWhoseHeadIsCutShortIsNoAnswer) {
  HandWrittenServer server;
  ASSERT_GT(server.port(), 0);
  DeviceDirectory device;
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
  std::thread serving([&] {
    if (!server.takeRequest()) return;
    server.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
    server.closeConnection();
  });
  ScopedEnvironment noDesktop("DISPLAY", nullptr);
  ScopedEnvironment noWayland("WAYLAND_DISPLAY", nullptr);
  auto run = testing::runProgram(device.path(),
                                 "tap +\ntype Lunch http://cafe.example/menu\nback\ntap 1\n"
                                 "tap http://cafe.example/menu\nquit\n");
  serving.join();
  ASSERT_TRUE(run.exitedCleanly()) << run.errors << run.output;
  EXPECT_NE(run.output.find("Opened http://cafe.example/menu: no answer ("), std::string::npos) << run.output;
}

// Told by its first line, a link's answer is read no further: its
// connection is left at once, so the server cannot send on as much as a
// transfer may bring (16 MB), which an answer still read would take in.
TEST(HostLinksTest, ALinksAnswerToldByItsFirstLineIsReadNoFurther) {
  constexpr size_t kTransferLimit = 16 << 20;
  HandWrittenServer server;
  ASSERT_GT(server.port(), 0);
  DeviceDirectory device;
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
  testing::TypedProgram program(device.path());
  ASSERT_TRUE(program.step("tap +\ntype Lunch http://cafe.example/menu\nback\ntap 1")) << program.errors();
  program.type("tap http://cafe.example/menu\n");
  ASSERT_TRUE(server.takeRequest()) << program.errors();
  // Its body runs until the connection closes.
  server.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nHello there\n");
  ASSERT_TRUE(program.readUntil("Opened http://cafe.example/menu: 200 \"Hello there\"\n")) << program.errors();
  EXPECT_LT(server.send(std::string(64 << 10, 'x'), kTransferLimit), kTransferLimit);
  program.type("quit\n");
  auto run = program.waitWithin(60);
  EXPECT_TRUE(run.exitedCleanly()) << run.errors << run.output;
}

// A link whose server trickles a byte a second holds nothing: its answer
// is waited for no longer than the deadline of a whole answer (10 s), and
// `quit` typed meanwhile, or a quitting signal, ends the program at once,
// the note kept, the fetch left untold: neither the tap's wait nor the end
// lasted until the fetch ended, by its deadline or by being cut off.
TEST(HostLinksTest, ALinkWhoseServerTricklesHoldsNeitherTheTapNorTheEnd) {
  struct Case {
    const char* name;
    int signal;  // 0: `quit` is typed
  };
  for (const Case& c : {Case{"quit", 0}, Case{"SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(c.name);
    net::testing::SilentServer server(true);
    DeviceDirectory device;
    std::filesystem::create_directories(device.path("Network"));
    std::ofstream(device.path("Network/hosts")) << "slow.example " << server.port() << "\n";
    testing::TypedProgram program(device.path());
    ASSERT_TRUE(program.step("tap +\ntype Slow http://slow.example/page\nback\ntap 1")) << program.errors();
    program.type("tap http://slow.example/page\n");
    ASSERT_TRUE(server.waitForConnections(1)) << program.errors();
    if (c.signal) {
      ASSERT_EQ(::kill(program.pid(), c.signal), 0);
    } else {
      program.type("quit\n");
    }
    auto run = program.waitWithin(60);
    EXPECT_EQ(run.output.find("Opened http://slow.example/page"), std::string::npos) << run.output;
    EXPECT_TRUE(run.exitedCleanly()) << run.errors;
    EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "Slow http://slow.example/page");
  }
  // In a script nothing cuts the wait short: the tap tells what came by
  // the deadline, and the script goes on. The server's bytes, one a second
  // while the connection is open, count the seconds it was waited for.
  net::testing::SilentServer server(true);
  DeviceDirectory device;
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "slow.example " << server.port() << "\n";
  const std::string script = device.path() + "-trickle.qbs";
  std::ofstream(script) << "tap +\ntype Slow http://slow.example/page\nback\ntap 1\n"
                           "tap http://slow.example/page\nexpect \"TextView (read-only)\"\nquit\n";
  testing::TypedProgram program(device.path(), {"--script", script});
  auto run = program.waitWithin(60);
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("Opened http://slow.example/page: no answer ("), std::string::npos) << run.output;
  EXPECT_LT(server.bytesSent(), 15) << "waited past the deadline";
  std::remove(script.c_str());
}

// In a desktop session an address the machine does not serve goes to the
// desktop's opener (xdg-open, a stand-in first on PATH that notes what it
// was given); a mapped one is still fetched from its server.
TEST(HostLinksTest, InADesktopSessionAnUnmappedLinkGoesToTheDesktopsOpener) {
  net::testing::LoopbackHTTPServer server;
  server.route("/menu", {.status = 404, .body = "gone"});
  DeviceDirectory device;
  std::filesystem::create_directories(device.path("Network"));
  std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
  const std::string bin = device.path() + "-bin", opened = device.path() + "-opened";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << testing::shellQuoted(opened) << "\n";
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  ScopedEnvironment path("PATH", (bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")).c_str());
  ScopedEnvironment desktop("DISPLAY", ":77");
  auto run = testing::runProgram(device.path(),
                                 "tap +\n"
                                 "type Lunch http://cafe.example/menu or mail me@example.org\n"
                                 "back\n"
                                 "tap 1\n"
                                 "tap http://cafe.example/menu\n"
                                 "tap me@example.org\n"
                                 "quit\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.errors << run.output;
  EXPECT_NE(run.output.find("Opened http://cafe.example/menu: 404 \"gone\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Handed mailto:me@example.org to the desktop's opener."), std::string::npos) << run.output;
  // The opener runs on its own: what it was given is there once it ran.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::readWholeFile(opened).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::readWholeFile(opened), "mailto:me@example.org\n");
  std::error_code ec;
  std::filesystem::remove_all(bin, ec);
  std::filesystem::remove(opened, ec);
}

}  // namespace
}  // namespace quillbox
