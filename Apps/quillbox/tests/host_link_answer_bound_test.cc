// A note's link whose server sends without end (raw bytes after a length,
// or endless chunks): the tap is told the answer's first line as soon as it
// is in, and the program holds no more memory than a launch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Apps/quillbox/tests/PeakMemory.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/Network/testing/LoopbackHTTPServer.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::shellQuoted;

// A launch with a few notes holds far less; 128 MB of a flooding answer
// were held before only the first line was kept.
constexpr long kPeakKiB = 300 * 1024;

TEST(HostLinkAnswerBoundTest, AnEndlessAnswerIsToldByItsFirstLineAndNotKept) {
  const std::string filler(64 * 1024, 'x');
  struct Case {
    const char* name;
    net::testing::Answer answer;
    const char* told;
  };
  const Case cases[] = {
      // Refused unread, as its length is past what any session takes.
      {"4 GiB after its length",
       {.headers = {{"Content-Length", "4294967296"}}, .body = "Welcome to the menu\n" + filler, .endless = true},
       "200\n"},
      {"8 MB after its length",
       {.headers = {{"Content-Length", "8388608"}}, .body = "Welcome to the menu\n" + filler, .endless = true},
       "200 \"Welcome to the menu\""},
      {"endless chunks", {.body = "\n  Soup of the day  \n" + filler, .chunked = true, .endless = true},
       "200 \"Soup of the day\""},
      // Told when its line is in, though the rest never comes.
      {"a line, then nothing",
       {.body = "Hello there\n" + filler, .chunked = true, .cut = net::testing::Answer::Cut::Stall, .cutAfter = 12},
       "200 \"Hello there\""},
      {"one endless line", {.body = filler, .chunked = true, .endless = true},
       "200 \"" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::testing::LoopbackHTTPServer server;
    server.route("/menu", c.answer);
    DeviceDirectory device;
    std::filesystem::create_directories(device.path("Network"));
    std::ofstream(device.path("Network/hosts")) << "cafe.example " << server.port() << "\n";
    const std::string script = device.path() + ".qbs", output = device.path() + ".out";
    std::ofstream(script) << "tap +\ntype Lunch http://cafe.example/menu\nback\ntap 1\n"
                             "tap http://cafe.example/menu\nexpect \"TextView (read-only)\"\nquit\n";
    auto run = testing::runMeasured("DISPLAY= WAYLAND_DISPLAY= " QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox --device " +
                                        shellQuoted(device.path()) + " --script " + shellQuoted(script) + " >" +
                                        shellQuoted(output) + " 2>&1",
                                    device.path() + ".measure");
    const std::string said = testing::readWholeFile(output);
    EXPECT_EQ(run.status, 0) << said;
    EXPECT_NE(said.find(std::string("Opened http://cafe.example/menu: ") + c.told), std::string::npos) << said;
    EXPECT_LT(run.peakKiB, kPeakKiB);
    std::remove(script.c_str());
    std::remove(output.c_str());
  }
}

}  // namespace
}  // namespace quillbox
