// What reaches the terminal shows control characters instead of obeying
// them: a note shared with a title-setting and a screen-clearing sequence,
// or typed with them, changes nothing but the text on the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Apps/quillbox/TerminalText.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::runProgram;
using testing::shellQuoted;

// What a terminal would act on in the programs' output.
::testing::AssertionResult obeysNothing(const std::string& printed) {
  for (unsigned char c : printed) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
      return ::testing::AssertionFailure() << "a raw control character " << int(c) << " in:\n" << printed;
  }
  for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa7"}) {
    if (printed.find(raw) != std::string::npos)
      return ::testing::AssertionFailure() << "a raw C1 or bidirectional control in:\n" << printed;
  }
  return ::testing::AssertionSuccess();
}

TEST(TerminalTextTest, ControlCharactersShowEscapedAndTextStaysAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain, \"quoted\" and 東京 \xf0\x9f\x93\x9d", "plain, \"quoted\" and 東京 \xf0\x9f\x93\x9d"},
      {"a\tb\nc", "a\tb\nc"},
      {"\x1b]0;title\x07\x1b[2J", "\\u001b]0;title\\u0007\\u001b[2J"},
      {std::string("nul\0cr\r\x7f", 8), "nul\\u0000cr\\u000d\\u007f"},
      // C1 controls (CSI) and the bidirectional overrides and isolates.
      {"\xc2\x9b" "2J \xc2\x80 \xc2\xa0", "\\u009b2J \\u0080 \xc2\xa0"},
      {"\xe2\x80\xaa \xe2\x80\xae evil \xe2\x81\xa6 \xe2\x81\xa9 \xe2\x80\x8f", "\\u202a \\u202e evil \\u2066 \\u2069 \xe2\x80\x8f"},
      // Bytes that are no UTF-8: a lone 8-bit CSI, a cut or overlong
      // sequence, an encoded surrogate.
      {"\x9b" "2J", "\\x9b2J"},
      {"a\xe2\x80", "a\\xe2\\x80"},
      {"\xc0\x9b \xed\xa0\x80", "\\xc0\\x9b \\xed\\xa0\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(terminalSafe(text), shown);
    // Written a byte at a time through the stream, as a character may be
    // cut between two writes, the result is the same.
    std::ostringstream target;
    {
      TerminalSafeBuffer buffer(target.rdbuf());
      std::ostream out(&buffer);
      for (char c : text) out << c;
    }
    EXPECT_EQ(target.str(), shown);
  }
}

// The text Jotshare hands over and Quillbox imports, and text typed into a
// note, is shown by both programs with its controls escaped.
TEST(TerminalTextTest, SharedAndTypedControlsReachNoTerminal) {
  testing::DeviceDirectory device;
  const std::string hostile = "Hi \x1b]0;pwned\x07 there \x1b[2J \xe2\x80\xae" "dlrow";
  // Beside the device: a folder holding anything else is no device.
  const std::string shared = device.path() + ".shared.txt", jotshareOutput = device.path() + ".jotshare.out";
  std::ofstream(shared) << hostile;
  std::string command = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                        shellQuoted(device.path()) + " --yes <" + shellQuoted(shared) + " >" +
                        shellQuoted(jotshareOutput) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::readWholeFile(jotshareOutput);
  std::string shown = testing::readWholeFile(jotshareOutput);
  std::remove(shared.c_str());
  std::remove(jotshareOutput.c_str());
  EXPECT_TRUE(obeysNothing(shown));
  EXPECT_NE(shown.find("Hi \\u001b]0;pwned\\u0007 there \\u001b[2J \\u202edlrow"), std::string::npos) << shown;

  // The import, its note opened, and a second note typed with the same.
  auto run = runProgram(device.path(), "expect pwned\ntap 1\nback\ntap +\ntype Typed \x1b[2J \x1b]0;again\x07\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_TRUE(obeysNothing(run.output));
  EXPECT_NE(run.output.find("Hi \\u001b]0;pwned\\u0007 there"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Typed \\u001b[2J \\u001b]0;again\\u0007"), std::string::npos) << run.output;
}

// Both programs' messages on standard error name the paths and arguments
// they were given as the screen shows text: a name that holds a
// title-setting or screen-clearing sequence is shown, not obeyed.
TEST(TerminalTextTest, MessagesShowTheNamesTheyQuoteEscaped) {
  testing::DeviceDirectory scratch;
  const std::string hostile = "evil\x1b]0;pwned\x07\x1b[2J", shown = "evil\\u001b]0;pwned\\u0007\\u001b[2J";
  const std::string quillbox = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
  const std::string jotshare = QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare";
  // A folder that holds something else is no device; one in use is busy.
  const std::string foreign = scratch.path(hostile + " folder"), busy = scratch.path(hostile + " device");
  std::filesystem::create_directories(foreign);
  std::ofstream(foreign + "/notes.txt") << "mine";
  testing::TypedProgram holder(busy);
  ASSERT_TRUE(holder.readUntil("(help lists the commands)")) << holder.errors();
  const std::string missing = scratch.path(hostile + " missing");
  const std::vector<std::vector<std::string>> runs = {
      {quillbox, "--" + hostile},
      {quillbox, "--device", foreign},
      {quillbox, "--device", busy},
      {quillbox, "--script", missing},
      {jotshare, "--" + hostile},
      {jotshare, "--device", foreign, "--url", "https://example.com/", "--yes"},
      {jotshare, "--device", scratch.path("shared"), "--rtf", missing, "--yes"},
      {jotshare, "--device", scratch.path("shared"), "--html", missing, "--yes"},
      {jotshare, "--device", scratch.path("shared"), "--url", hostile, "--yes"},
  };
  const std::string errors = scratch.path("errors");
  for (const auto& words : runs) {
    std::string command;
    for (const auto& word : words) command += shellQuoted(word) + " ";
    command += "</dev/null >/dev/null 2>" + shellQuoted(errors);
    int status = std::system(command.c_str());
    std::string said = testing::readWholeFile(errors);
    SCOPED_TRACE(terminalSafe(command));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << said;
    EXPECT_TRUE(obeysNothing(said));
    EXPECT_NE(said.find(shown), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace quillbox
