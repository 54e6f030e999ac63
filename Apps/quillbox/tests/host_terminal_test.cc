// The program at a real terminal, as a person types and pastes there: a
// line of any length arrives whole and edits as expected, a paste is typed
// into the note as one change and never run as commands, bold and italic
// show as the terminal's own, and however the program ends the terminal is
// left in the mode it had.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;
using testing::TypedProgram;

const std::string kPasteStart = "\x1b[200~", kPasteEnd = "\x1b[201~";

#define SKIP_WITHOUT_TERMINALS()                 \
  if (!TypedProgram::terminalsCanBeOpened()) \
  GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)"

// Quillbox at a terminal on `device`.
struct AtTerminal {
  explicit AtTerminal(const DeviceDirectory& device)
      : program(device.path(), {}, {}, TypedProgram::Connection::Terminal) {}
  TypedProgram program;
};

TEST(HostTerminalTest, ALineOfAnyLengthArrivesWholeAndEditsAsAPersonExpects) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  AtTerminal at(device);
  ASSERT_TRUE(at.program.step("tap +\r")) << at.program.output() << at.program.errors();
  // Far past the 4,095 bytes the kernel's line mode keeps, and many rows of
  // the terminal: its end arrives with it.
  const std::string article = std::string(20000, 'a') + "the-end";
  ASSERT_TRUE(at.program.step("type " + article + "\r")) << at.program.errors();
  EXPECT_NE(at.program.lastAnswer().find("the-end\""), std::string::npos) << at.program.lastAnswer();
  // The keys a person edits a line with, each line typing a word into the
  // note: what each line ends as shows in the note.
  const char* edits[] = {
      "type \\nhelXX\x7f\x7flo\r",                  // Backspace
      "garbage words\x15type  two\r",               // Ctrl+U drops the line before the cursor
      "type  one wrong\x17three\r",                 // Ctrl+W drops the word before it
      "type  wrd\x1b[D\x1b[Do\x1b[C\x1b[C!\r",      // left and right move the cursor
      "type  \xc3\xa9t\xc3\xa9\x7f\x7f\x7f" "e\r",  // Backspace takes a whole character
  };
  std::string keys;
  for (const char* edit : edits) keys += edit;
  ASSERT_TRUE(at.program.step(keys + "expect \"hello two one three word! e\"\r"));
  EXPECT_EQ(at.program.lastAnswer().find("! expected \"hello"), std::string::npos) << at.program.lastAnswer();
  at.program.type("quit\r");
  auto run = at.program.wait();
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), article + "\nhello two one three word! e");
}

TEST(HostTerminalTest, APasteIsTypedIntoTheNoteAsOneChangeAndNeverRunAsCommands) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  AtTerminal at(device);
  // Nothing takes typing on the notes list: the paste is refused whole,
  // and none of its lines runs.
  ASSERT_TRUE(at.program.step(kPasteStart + "quit smoking, she said.\rtap +\r" + kPasteEnd));
  const std::string refused = "! the paste was not typed: nothing on the screen takes typing";
  const std::string& answer = at.program.lastAnswer();
  ASSERT_NE(answer.find(refused), std::string::npos) << answer;
  EXPECT_EQ(answer.find(refused), answer.rfind(refused)) << answer;
  EXPECT_EQ(answer.find("TextView"), std::string::npos) << answer;
  // In a note the paste is typed as it came, line breaks and all, while a
  // command half typed waits for the rest of its line.
  ASSERT_TRUE(at.program.step("tap +\r"));
  ASSERT_TRUE(at.program.step("expect \"quit smo" + kPasteStart + "quit smoking, she said.\rtap +\rback" +
                              kPasteEnd + "king, she said.\"\r"));
  const std::string& typed = at.program.lastAnswer();
  EXPECT_NE(typed.find("\"quit smoking, she said.\"\r\n  \"tap +\"\r\n  \"back\""), std::string::npos) << typed;
  EXPECT_NE(typed.find("> expect \"quit smoking, she said.\""), std::string::npos) << typed;
  EXPECT_EQ(typed.find("! expected \"quit"), std::string::npos) << typed;
  // One change, one undo step: Undo takes the whole paste back.
  ASSERT_TRUE(at.program.step("tap Undo\rexpect-not smoking\r"));
  EXPECT_EQ(at.program.lastAnswer().find("! expected no"), std::string::npos) << at.program.lastAnswer();
  at.program.type("quit\r");
  EXPECT_TRUE(at.program.wait().exitedCleanly());
}

TEST(HostTerminalTest, BoldAndItalicShowAsTheTerminalsOwnAndStayPlainInAPipe) {
  SKIP_WITHOUT_TERMINALS();
  const std::string typing = "tap +\ntype plain \ntap Bold\ntype strong\ntap Bold\ntap Italic\ntype leaning\n"
                             "tap Italic\n";
  DeviceDirectory device;
  AtTerminal at(device);
  std::string keys;
  for (char c : typing) keys += c == '\n' ? '\r' : c;
  // What the note holds is still shown, not obeyed, between the styles.
  ASSERT_TRUE(at.program.step(keys + kPasteStart + " \x1b]0;title\x07 \x1b[2J" + kPasteEnd));
  EXPECT_NE(at.program.lastAnswer().find("\"plain \x1b[1mstrong\x1b[0m\x1b[3mleaning\x1b[0m \\u001b]0;title\\u0007 "
                                         "\\u001b[2J\""),
            std::string::npos)
      << at.program.lastAnswer();
  DeviceDirectory piped;
  auto run = runProgram(piped.path(), typing);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("\"plain strongleaning\""), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
}

// A pad has no keyboard accessory: at the terminal `key` presses the
// keys a pad's keyboard formats with (help names them), and what is typed
// next takes the style.
TEST(HostTerminalTest, APadsStyleKeysAreNamedByHelpAndFormatWhatIsTypedNext) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  TypedProgram program(device.path(), {"--pad"}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(program.step("help\r")) << program.errors();
  EXPECT_NE(program.lastAnswer().find("key ctrl+b|i|u"), std::string::npos) << program.lastAnswer();
  ASSERT_TRUE(program.step("key ctrl+b\r"));
  EXPECT_NE(program.lastAnswer().find("! nothing on the screen takes ctrl+b: tap a note's text first"),
            std::string::npos)
      << program.lastAnswer();
  ASSERT_TRUE(program.step("tap +\rtype plain \rkey ctrl+b\rtype strong\rkey CTRL+B\rkey ctrl+i\rtype leaning\r"
                           "key ctrl+i\rkey ctrl+u\rtype under\rkey ctrl+x\r"));
  EXPECT_NE(program.lastAnswer().find("! usage: key ctrl+b|ctrl+i|ctrl+u"), std::string::npos) << program.lastAnswer();
  ASSERT_TRUE(program.step("screen\r"));
  EXPECT_NE(program.lastAnswer().find("\"plain \x1b[1mstrong\x1b[0m\x1b[3mleaning\x1b[0munder\""), std::string::npos)
      << program.lastAnswer();
  program.type("quit\r");
  EXPECT_TRUE(program.wait().exitedCleanly());
  EXPECT_NE(testing::storedNoteArchives(device.path()).front().find("NSUnderline"), std::string::npos);
}

// However the program ends, the terminal is left as it found it: reading
// whole lines, echoing, no pastes marked.
TEST(HostTerminalTest, EveryWayOutLeavesTheTerminalInTheModeItHad) {
  SKIP_WITHOUT_TERMINALS();
  struct WayOut {
    const char* name;
    std::string keys;
    int signal;      // sent once the program answered
    int endsWith;    // its own end: a status, or -signal
  };
  const WayOut ways[] = {
      {"quit", "\x15quit\r", 0, 0},
      {"Ctrl+D", "\x15\x04", 0, 0},
      {"SIGTERM", "", SIGTERM, 0},
      {"Ctrl+C", "\x03", 0, 0},
      {"Ctrl+\\", "\x1c", 0, -SIGQUIT},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    DeviceDirectory device;
    AtTerminal at(device);
    ASSERT_TRUE(at.program.step("tap +\r"));
    at.program.type("type half a li");
    // The mode the program reads in: key by key, its own echo.
    EXPECT_FALSE(at.program.mode().c_lflag & (ICANON | ECHO));
    at.program.type(way.keys);
    if (way.signal) ::kill(at.program.pid(), way.signal);
    auto run = at.program.wait();
    EXPECT_EQ(way.endsWith < 0 ? -run.signal : run.exitCode, way.endsWith) << run.errors;
    termios left = at.program.mode();
    EXPECT_EQ(left.c_lflag, at.program.modeFound().c_lflag);
    EXPECT_EQ(left.c_cc[VMIN], at.program.modeFound().c_cc[VMIN]);
    EXPECT_NE(run.output.rfind("\x1b[?2004l"), std::string::npos);
    EXPECT_GT(run.output.rfind("\x1b[?2004l"), run.output.rfind("\x1b[?2004h"));
  }
}

}  // namespace
}  // namespace quillbox
