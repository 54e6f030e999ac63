// The program at a real terminal, as a person types and pastes there: a
// line of any length arrives whole and edits as expected, a paste is typed
// into the note as one change and never run as commands, bold and italic
// show as the terminal's own, and however the program ends the terminal is
// left in the mode it had.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TerminalScreen.h"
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

// The line being typed as the terminal shows it: the rows from its prompt
// on, read as one text.
std::string lineShown(const testing::TerminalScreen& screen) {
  size_t first = screen.rows();
  while (first > 0 && screen.row(first - 1).rfind("> ", 0) != 0) --first;
  std::string shown;
  for (size_t row = first == 0 ? 0 : first - 1; row < screen.rows(); ++row) shown += screen.row(row);
  return shown;
}

// A line of wide (East Asian) characters that wraps at the terminal's right
// edge shows what it holds, edited anywhere: a wide character takes two
// columns and goes whole to the next row when one column is left.
TEST(HostTerminalTest, WideCharactersAtTheRightEdgeShowAsTheLineHoldsThem) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  AtTerminal at(device);
  ASSERT_TRUE(at.program.step("tap +\r"));
  // "> type " takes 7 columns: the 27th wide character finds one column
  // left on the first row.
  const std::vector<std::string> kana = {"\u6f22", "\u5b57", "\u304b", "\u306a", "\u6587"};
  std::vector<std::string> wide;
  for (int i = 0; i < 30; ++i) wide.push_back(kana[i % kana.size()]);
  auto joined = [](const std::vector<std::string>& characters) {
    std::string text;
    for (const auto& c : characters) text += c;
    return text;
  };
  std::vector<std::string> held = wide;
  const std::string left = "\x1b[D", right = "\x1b[C", backspace = "\x7f";
  struct Edit {
    const char* name;
    std::string keys;
    std::function<void(std::vector<std::string>&)> change;
    size_t cursorAt;  // the character the cursor is on afterwards
  };
  const Edit edits[] = {
      {"typed", "type " + joined(wide), [](auto&) {}, 30},
      {"left to the first on the second row", left + left + left + left, [](auto&) {}, 26},
      {"a narrow one fills the first row", "x", [](auto& h) { h.insert(h.begin() + 26, "x"); }, 27},
      {"taken back", backspace, [](auto& h) { h.erase(h.begin() + 26); }, 26},
      {"one before it taken", backspace, [](auto& h) { h.erase(h.begin() + 25); }, 25},
      {"two taken at the end", right + right + right + right + backspace + backspace,
       [](auto& h) { h.erase(h.end() - 2, h.end()); }, 27},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.change(held);
    const std::string expected = "> type " + joined(held);
    at.program.type(edit.keys);
    std::string shown, under;
    bool matched = at.program.readUntil([&](const std::string& output) {
      testing::TerminalScreen screen(TypedProgram::kTerminalColumns);
      screen.write(output);
      shown = lineShown(screen);
      under = screen.underCursor();
      return shown == expected && under == (edit.cursorAt < held.size() ? held[edit.cursorAt] : " ");
    });
    ASSERT_TRUE(matched) << "shown: " << shown << "\nheld:  " << expected << "\nunder the cursor: " << under;
  }
  ASSERT_TRUE(at.program.step("\rtap Done\r"));
  at.program.type("quit\r");
  EXPECT_EQ(at.program.wait().exitCode, 0);
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), joined(held));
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

// One line pasted into a command half typed, or where nothing but the
// line takes it, goes into the line as a shell takes it, and runs only at
// Return; a paste of several lines still goes to the note.
TEST(HostTerminalTest, APasteOfOneLineGoesIntoTheLineBeingTypedAndWaitsForReturn) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  AtTerminal at(device);
  const std::string refused = "nothing on the screen takes typing";
  // The program reads the terminal key by key from its first prompt on.
  ASSERT_TRUE(at.program.step("")) << at.program.output() << at.program.errors();
  // At an empty line on the notes list: nothing runs until Return, and
  // Ctrl+U takes the pasted line back as any other.
  ASSERT_TRUE(at.program.step(kPasteStart + "tap +" + kPasteEnd + "\x15" "expect-not TextView\r"));
  EXPECT_EQ(at.program.lastAnswer().find("! expected no"), std::string::npos) << at.program.lastAnswer();
  EXPECT_EQ(at.program.lastAnswer().find(refused), std::string::npos) << at.program.lastAnswer();
  // A title pasted after "tap ", its line break left out: the note opens.
  ASSERT_TRUE(at.program.step("tap " + kPasteStart + "This is your first note.\r" + kPasteEnd + "\r"));
  EXPECT_NE(at.program.lastAnswer().find("TextView\r\n  \"This is your first note.\""), std::string::npos)
      << at.program.lastAnswer();
  EXPECT_EQ(at.program.lastAnswer().find(refused), std::string::npos) << at.program.lastAnswer();
  // In a new note: a word pasted into "type " is typed at Return; lines
  // pasted at an empty line go into the note as they are.
  ASSERT_TRUE(at.program.step("back\rtap +\rtype " + kPasteStart + " pasted" + kPasteEnd + " word\r" + kPasteStart +
                              "\rtwo\rlines" + kPasteEnd));
  at.program.type("quit\r");
  auto run = at.program.wait();
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output.find(refused), std::string::npos) << run.output;
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), " pasted word\ntwo\nlines");
}

// A passcode pasted at the keypad is not typed, and the answer says that
// the keypad takes taps.
TEST(HostTerminalTest, APasscodePastedAtTheKeypadIsAnsweredWithItsTaps) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  AtTerminal at(device);
  ASSERT_TRUE(at.program.step("back\rtap Settings\rtoggle Passcode Lock\r"));
  ASSERT_NE(at.program.lastAnswer().find("Set Passcode"), std::string::npos) << at.program.lastAnswer();
  ASSERT_TRUE(at.program.step(kPasteStart + "2580" + kPasteEnd));
  EXPECT_NE(at.program.lastAnswer().find("! the paste was not typed, as the keypad takes taps: tap 2, then the next "
                                         "digit\r\n"),
            std::string::npos)
      << at.program.lastAnswer();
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

// A read-only note's links show between < and > (what `tap` opens), and
// underlined where the terminal shows styles, bold ones bold too; a pipe
// gets the marks alone.
TEST(HostTerminalTest, AReadOnlyNotesLinksAreMarkedAndUnderlinedAtTheTerminal) {
  SKIP_WITHOUT_TERMINALS();
  const std::string typing = "tap +\ntype Call 555 123 4567 or \ntap Bold\ntype www.bold.example\ntap Bold\n"
                             "type , now\nback\ntap 1\n";
  DeviceDirectory device;
  AtTerminal at(device);
  std::string keys;
  for (char c : typing) keys += c == '\n' ? '\r' : c;
  ASSERT_TRUE(at.program.step(keys));
  EXPECT_NE(at.program.lastAnswer().find("\"Call <\x1b[4m555 123 4567\x1b[0m> or <\x1b[1m\x1b[4mwww.bold.example"
                                         "\x1b[0m>, now\""),
            std::string::npos)
      << at.program.lastAnswer();
  DeviceDirectory piped;
  auto run = runProgram(piped.path(), typing);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("\"Call <555 123 4567> or <www.bold.example>, now\""), std::string::npos) << run.output;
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
                           "key ctrl+i\rkey ctrl+u\rtype under\rkey ctrl+q\r"));
  EXPECT_NE(program.lastAnswer().find("! usage: key ctrl+b|ctrl+i|ctrl+u"), std::string::npos) << program.lastAnswer();
  ASSERT_TRUE(program.step("screen\r"));
  EXPECT_NE(program.lastAnswer().find("\"plain \x1b[1mstrong\x1b[0m\x1b[3mleaning\x1b[0m\x1b[4munder\x1b[0m\""), std::string::npos)
      << program.lastAnswer();
  program.type("quit\r");
  EXPECT_TRUE(program.wait().exitedCleanly());
  EXPECT_NE(testing::storedNoteArchives(device.path()).front().find("NSUnderline"), std::string::npos);
}

// `select` takes a text, a range of characters or all of the open note, or
// says why not; what acts on a selection then acts on it. The bold word
// is read back by another launch.
TEST(HostTerminalTest, SelectTakesATextARangeOrAllOfTheOpenNoteForTheKeysAndTyping) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  {
    TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
    ASSERT_TRUE(program.step("help\r")) << program.errors();
    EXPECT_NE(program.lastAnswer().find("select TEXT"), std::string::npos) << program.lastAnswer();
    const std::pair<const char*, const char*> steps[] = {
        {"select milk", "! no note is open: open one first"},
        {"tap +", "TextView (editing)"},
        {"type Buy milk and eggs 👍🏽\\nthen bread", "\"then bread\""},
        // Shown, not typed in: selecting begins typing in it.
        {"back", "1. \"Buy milk and eggs 👍🏽 \""},
        {"tap 1", "TextView\r\n"},
        {"select milk", "Selected \"milk\" (characters 5 to 8 of 30)."},
        {"select jam", "! \"jam\" is not in the note"},
        {"select 14 40", "! characters 14 to 40 are out of bounds: the note has 30 characters"},
        {"select 0 3", "! usage: select TEXT, select FROM TO"},
        {"select 14 19", "Selected \"eggs 👍🏽\" (characters 14 to 19 of 30)."},
        // Up to the last character, and no further.
        {"select 21 30", "Selected \"then bread\" (characters 21 to 30 of 30)."},
        {"select 30 30", "Selected \"d\" (characters 30 to 30 of 30)."},
        {"select 21 31", "! characters 21 to 31 are out of bounds: the note has 30 characters"},
        {"select all", "Selected all 30 characters."},
        {"select \"all\"", "! \"all\" is not in the note"},
        {"select milk", "TextView (editing)"},
        {"key ctrl+b", "TextView (editing)"},
        {"select 14 17", "Selected \"eggs\""},
        {"type jam", "\"Buy \x1b[1mmilk\x1b[0m and jam 👍🏽\""},
        // Typed over the bold word: bold, as its first character, not as
        // the space before it.
        {"select milk", "Selected \"milk\""},
        {"type cream", "\"Buy \x1b[1mcream\x1b[0m and jam 👍🏽\""},
    };
    for (const auto& [line, answer] : steps) {
      ASSERT_TRUE(program.step(std::string(line) + "\r")) << line;
      EXPECT_NE(program.lastAnswer().find(answer), std::string::npos) << line << "\n" << program.lastAnswer();
    }
    program.type("quit\r");
    EXPECT_TRUE(program.wait().exitedCleanly());
  }
  TypedProgram again(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("screen\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"Buy \x1b[1mcream\x1b[0m and jam 👍🏽\""), std::string::npos) << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// What a terminal sends for a paste: marked only while the program asked
// for marks (the last of its marks turned them on).
std::string pasted(const TypedProgram& program, const std::string& text) {
  const std::string& shown = program.output();
  size_t on = shown.rfind("\x1b[?2004h"), off = shown.rfind("\x1b[?2004l");
  bool marked = on != std::string::npos && (off == std::string::npos || on > off);
  return marked ? kPasteStart + text + kPasteEnd : text;
}

// `key ctrl+x`, `key ctrl+c` and `key ctrl+v` cut, copy and paste the
// selection as the window's keys do, its bold kept; each says what it
// did, or why it did nothing. A text pasted from the terminal after a
// copy is pasted as it came, plain: the copy's look goes with it. Another
// launch reads back what was kept.
TEST(HostTerminalTest, TheCutCopyAndPasteKeysActOnTheSelectionKeepingItsLook) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  {
    TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Terminal);
    ASSERT_TRUE(program.step("help\r")) << program.errors();
    EXPECT_NE(program.lastAnswer().find("key ctrl+x|c|v"), std::string::npos) << program.lastAnswer();
    const std::pair<std::string, const char*> steps[] = {
        {"key ctrl+c", "! nothing on the screen takes ctrl+c: select a note's text first"},
        {"key ctrl+v", "! nothing on the screen takes ctrl+v"},
        {"key ctrl+z", "! usage: key ctrl+b|ctrl+i|ctrl+u (bold, italic or underline) or key ctrl+x|ctrl+c|ctrl+v"},
        {"tap +", "TextView (editing)"},
        {"type Buy milk\\nand eggs", "\"and eggs\""},
        {"key ctrl+x", "! nothing is selected to cut: select it first"},
        {"key ctrl+c", "! nothing is selected to copy: select it first"},
        {"key ctrl+v", "! nothing to paste: cut or copy first"},
        {"select milk", "Selected \"milk\""},
        {"key ctrl+b", "\"Buy \x1b[1mmilk\x1b[0m\""},
        {"key ctrl+x", "Cut \"milk\"."},
        {"screen", "\"Buy \"\r\n"},
        {"select eggs", "Selected \"eggs\""},
        {"key ctrl+v", "\"and \x1b[1mmilk\x1b[0m\""},
        {"select all", "Selected all 13 characters."},
        {"key ctrl+c", "Copied \"Buy ...\" (2 lines, 13 characters)."},
        {"select and", "Selected \"and\""},
        // What the terminal pastes is what was copied last.
        {pasted(program, "rice"), "\"rice \x1b[1mmilk\x1b[0m\""},
        {"select Buy", "Selected \"Buy\""},
        {"key ctrl+v", "\"rice \"\r\n"},
    };
    for (const auto& [line, answer] : steps) {
      ASSERT_TRUE(program.step(line + "\r")) << line;
      EXPECT_NE(program.lastAnswer().find(answer), std::string::npos) << line << "\n" << program.lastAnswer();
    }
    program.type("quit\r");
    EXPECT_TRUE(program.wait().exitedCleanly());
  }
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "rice \nrice milk");
  TypedProgram again(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(again.step("screen\r")) << again.errors();
  EXPECT_NE(again.lastAnswer().find("\"rice \x1b[1mmilk\x1b[0m\""), std::string::npos) << again.lastAnswer();
  again.type("quit\r");
  EXPECT_TRUE(again.wait().exitedCleanly());
}

// Ctrl+Z in a shell: the shell gets the terminal as it was, and `fg` gives
// the program a terminal read key by key again, its prompt and half-typed
// line shown again, and a paste typed into the note rather than run.
TEST(HostTerminalTest, StoppedWithCtrlZItGivesTheTerminalBackAndTakesItAgainAtFg) {
  SKIP_WITHOUT_TERMINALS();
  DeviceDirectory device;
  TypedProgram program(device.path(), {}, {}, TypedProgram::Connection::Shell);
  ASSERT_TRUE(program.step("tap +\r")) << program.output() << program.errors();
  program.type("type half a li");
  ASSERT_TRUE(program.readUntil("> type half a li"));
  program.type("\x1a");
  ASSERT_TRUE(program.readUntil("[stopped: ")) << program.output();
  size_t stopped = program.output().find("[stopped: ");
  EXPECT_NE(program.output().find("[stopped: the terminal was left as found]", stopped), std::string::npos);
  EXPECT_GT(program.output().rfind("\x1b[?2004l", stopped), program.output().rfind("\x1b[?2004h", stopped));
  program.type("fg\r");
  ASSERT_TRUE(program.step("ne\r")) << program.output();
  EXPECT_NE(program.output().find("> type half a li", stopped), std::string::npos) << program.output().substr(stopped);
  EXPECT_FALSE(program.mode().c_lflag & (ICANON | ECHO));
  ASSERT_TRUE(program.step(pasted(program, "tap +\rback\r") + "tap Done\r"));
  program.type("quit\r");
  auto run = program.wait();
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(testing::storedNoteTexts(device.path()).front(), "half a linetap +\nback\n");
}

// However the program ends, the terminal is left as it found it: reading
// whole lines, echoing, no pastes marked.
// Whether the app's crash reporter recorded a signal on the device.
bool crashRecorded(const std::string& device) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(device, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == "signal.dvrecord" && it->file_size(ec) > 0) return true;
  }
  return false;
}

TEST(HostTerminalTest, EveryWayOutLeavesTheTerminalInTheModeItHad) {
  SKIP_WITHOUT_TERMINALS();
  struct WayOut {
    const char* name;
    std::string keys;
    int signal;      // sent once the program answered
    int endsWith;    // its own end: a status, or -signal
    bool recorded = false;  // a crash the app's crash reporter records
  };
  const WayOut ways[] = {
      {"quit", "\x15quit\r", 0, 0},
      {"Ctrl+D", "\x15\x04", 0, 0},
      {"SIGTERM", "", SIGTERM, 0},
      {"Ctrl+C", "\x03", 0, 0},
      {"Ctrl+\\", "\x1c", 0, -SIGQUIT},
      {"SIGUSR1", "", SIGUSR1, -SIGUSR1},
      {"SIGUSR2", "", SIGUSR2, -SIGUSR2},
      {"SIGALRM", "", SIGALRM, -SIGALRM},
      {"SIGVTALRM", "", SIGVTALRM, -SIGVTALRM},
      {"SIGXCPU", "", SIGXCPU, -SIGXCPU},
      {"SIGTRAP", "", SIGTRAP, -SIGTRAP, true},
      {"SIGSEGV", "", SIGSEGV, -SIGSEGV, true},
      {"SIGBUS", "", SIGBUS, -SIGBUS, true},
      {"SIGABRT", "", SIGABRT, -SIGABRT, true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    DeviceDirectory device;
    AtTerminal at(device);
    // The crash reporter is set up before the first screen shows.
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
    EXPECT_EQ(crashRecorded(device.path()), way.recorded);
  }
}

}  // namespace
}  // namespace quillbox
