// Typing in a note through the real program: where one types decides the
// style of what is typed (kept in the store, which a relaunched program
// reads back at a terminal), the keyboard bar's style keys follow at once,
// and an undo shows the caret's place.
#include <gtest/gtest.h>

#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;
using testing::TypedProgram;

// Typed text takes the style of the character before the caret (at the
// start of the text, of the one after it), wherever the caret was put,
// in a reopened note whose last line has a style of its own.
TEST(HostTypingTest, TypedTextTakesTheStyleOfWhereItGoesNotOfTheTextsEnd) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  struct Style {
    const char* key;
    const char* shown;  // the terminal's own
  };
  const Style styles[] = {{"ctrl+b", "\x1b[1m"}, {"ctrl+i", "\x1b[3m"}, {"ctrl+u", "\x1b[4m"}};
  // Each step puts the caret somewhere and types one digit there.
  const char* steps =
      "tap 1\n"
      "tap head\ntype 1\n"                                          // the end of a plain line
      "tap Left\ntap Left\ntap Left\ntap Left\ntap Left\ntype 2\n"  // the start of the text
      "tap body\ntap Left\ntap Left\ntype 3\n"                      // the middle of a plain line
      "tap tail\ntap Left\ntap Left\ntype 4\n"                      // the middle of the styled line
      "tap ta4il\ntype 5\n";                                        // the end of the text
  for (const Style& style : styles) {
    SCOPED_TRACE(style.key);
    DeviceDirectory device;
    auto written = runProgram(device.path(), std::string("tap +\ntype head\\nbody\\n\nkey ") +
                                                 style.key + "\ntype tail\nback\n");
    ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
    auto typed = runProgram(device.path(), steps);
    ASSERT_TRUE(typed.exitedCleanly()) << typed.output << typed.errors;

    TypedProgram reader(device.path(), {}, {}, TypedProgram::Connection::Terminal);
    ASSERT_TRUE(reader.step("tap 1\r")) << reader.errors();
    const std::string& note = reader.lastAnswer();
    EXPECT_NE(note.find("\"2head1\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"bo3dy\""), std::string::npos) << note;
    EXPECT_NE(note.find(std::string("\"") + style.shown + "ta4il5\x1b[0m\""), std::string::npos) << note;
    reader.type("quit\r");
    EXPECT_TRUE(reader.wait().exitedCleanly());
  }
}

// The bar's Bold, Italic and Underline show the style what is typed next
// takes as soon as it changes: by the keyboard's keys, by the bar's own
// keys, and by a caret moved into text of another style.
TEST(HostTypingTest, TheKeyboardBarsStyleKeysFollowTheTypingStyleAtOnce) {
  struct Step {
    const char* command;
    bool bold, italic, underline;
  };
  const Step steps[] = {
      {"type plain", false, false, false}, {"key ctrl+b", true, false, false},  {"key ctrl+i", true, true, false},
      {"key ctrl+u", true, true, true},    {"key ctrl+b", false, true, true},   {"type x", false, true, true},
      {"tap Italic", false, false, true},  {"tap Left", false, false, false},   {"tap Right", false, true, true},
      {"tap Underline", false, true, false}, {"key ctrl+u", false, true, true}, {"key ctrl+i", false, false, true},
  };
  std::string script = "tap +\n";
  for (const Step& step : steps) {
    script += std::string(step.command) + "\n";
    const std::pair<const char*, bool> keys[] = {
        {"Bold", step.bold}, {"Italic", step.italic}, {"Underline", step.underline}};
    for (const auto& [key, on] : keys)
      script += std::string(on ? "expect" : "expect-not") + " \"[" + key + "](selected)\"\n";
  }
  DeviceDirectory device;
  auto run = runProgram(device.path(), script);
  EXPECT_TRUE(run.exitedCleanly()) << run.errors;
}

// The keyboard bar's Bold tapped at the note's end holds for what is typed
// there after an undo, as Ctrl+B does; a relaunch at a terminal reads it
// back bold.
TEST(HostTypingTest, TheBarsBoldTappedAtTheEndHoldsForWhatIsTypedAfterAnUndo) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  DeviceDirectory device;
  auto written = runProgram(device.path(), "tap +\ntype \"Call \"\ntap Bold\ntype now\ntap Undo\n"
                                           "expect \"\\\"Call \\\"\"\nexpect \"[Bold](selected)\"\ntype later\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
  TypedProgram reader(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(reader.step("tap 1\r")) << reader.errors();
  EXPECT_NE(reader.lastAnswer().find("\"Call \x1b[1mlater\x1b[0m\""), std::string::npos) << reader.lastAnswer();
  reader.type("quit\r");
  EXPECT_TRUE(reader.wait().exitedCleanly());
}

// Bold tapped on the bar one character before the note's end is that
// place's choice only: the caret moved on to the end takes the plain text
// before it, for every letter typed there, as a relaunch reads back.
TEST(HostTypingTest, TheBarsBoldTappedBeforeTheEndIsNotKeptForTheEnd) {
  if (!TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  DeviceDirectory device;
  auto written = runProgram(device.path(), "tap +\ntype plain\ntap Left\ntap Bold\nexpect \"[Bold](selected)\"\n"
                                           "tap Right\ntype x\ntype y\nexpect-not \"[Bold](selected)\"\nback\n");
  ASSERT_TRUE(written.exitedCleanly()) << written.output << written.errors;
  TypedProgram reader(device.path(), {}, {}, TypedProgram::Connection::Terminal);
  ASSERT_TRUE(reader.step("tap 1\r")) << reader.errors();
  EXPECT_NE(reader.lastAnswer().find("\"plainxy\""), std::string::npos) << reader.lastAnswer();
  reader.type("quit\r");
  EXPECT_TRUE(reader.wait().exitedCleanly());
}

// Undoing a paste longer than the screen shows the lines that are left,
// where the caret is, not the empty room below them; redoing it shows the
// caret at the paste's end.
TEST(HostTypingTest, UndoingALongPasteShowsTheTextAroundTheCaret) {
  std::string pasted;
  for (int line = 1; line <= 40; ++line) pasted += "\\nline " + std::to_string(line);
  DeviceDirectory device;
  auto run = runProgram(device.path(), "tap +\ntype one\\ntwo\\nthree\ntype " + pasted +
                                           "\nexpect lines above\ntap Undo\nscreen\ntap Redo\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  size_t undone = run.output.find("> screen");
  ASSERT_NE(undone, std::string::npos) << run.output;
  const std::string shown = run.output.substr(undone, run.output.find("> tap Redo") - undone);
  EXPECT_NE(shown.find("TextView (editing)\n  \"one\"\n  \"two\"\n  \"three\"\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("above"), std::string::npos) << shown;
  EXPECT_NE(run.output.find("\"line 40\"", undone), std::string::npos) << run.output.substr(undone);
}

}  // namespace
}  // namespace quillbox
