// What a person or a script hands the program as commands: a `type` is one
// change (one undo step, stored as typed however large), a command that
// takes no words refuses them and runs nothing, the passcode keypad says
// it takes taps, and why a script failed shows on standard error too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/StoredNotes.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;

TEST(HostCommandsTest, ATypeIsOneUndoStepAndALargeOneIsStoredAsTyped) {
  // A megabyte of lines, as a paste of an article is typed.
  std::string text, escaped;
  for (int line = 0; text.size() < (1 << 20); ++line) {
    std::string words = "Line " + std::to_string(line) + " of the article, with words enough to wrap on a phone.";
    text += (line ? "\n" : "") + words;
    escaped += (line ? "\\n" : "") + words;
  }
  DeviceDirectory device;
  auto run = runProgram(device.path(),
                        "tap +\ntype Milk\\neggs\\nbread\ntap Undo\nexpect-not Milk\nback\n"
                        "tap +\ntype " + escaped + "\n");
  ASSERT_TRUE(run.exitedCleanly()) << run.output.substr(0, 4000) << run.errors;
  auto stored = testing::storedNoteTexts(device.path());
  EXPECT_EQ(stored.front().size(), text.size());
  EXPECT_TRUE(stored.front() == text);
  for (const auto& note : stored) EXPECT_EQ(note.find("Milk"), std::string::npos);
}

TEST(HostCommandsTest, ACommandThatTakesNoWordsRefusesThemAndRunsNothing) {
  DeviceDirectory device;
  // A letter pasted as lines: each line that starts with a command's name.
  auto run = runProgram(device.path(),
                        "quit smoking, she said.\nback to the start\nhelp yourself\nscreen it\n"
                        "expect \"This is your first note.\"\n",
                        {}, true);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  for (const char* word : {"quit", "back", "help", "screen"})
    EXPECT_NE(run.output.find(std::string("! ") + word + " takes no words\n"), std::string::npos) << word;
  EXPECT_EQ(run.output.find("! expected"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Commands ("), std::string::npos) << run.output;

  // Jotshare's wordless commands as well: the request goes on to Done.
  const std::string said = device.path() + ".jotshare-said";
  std::string command = "printf 'cancel it\\nclear the text\\ndone\\n' | " +
                        testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                        testing::shellQuoted(device.path()) + " --url https://example.com/ >" +
                        testing::shellQuoted(said) + " 2>&1";
  int status = std::system(command.c_str());
  std::string shown = testing::readWholeFile(said);
  std::remove(said.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << shown;
  for (const char* word : {"cancel", "clear"})
    EXPECT_NE(shown.find(std::string("! ") + word + " takes no words\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Handed over to Quillbox."), std::string::npos) << shown;
}

TEST(HostCommandsTest, ThePasscodeKeypadSaysItTakesTaps) {
  DeviceDirectory device;
  auto run = runProgram(device.path(), "back\ntap Settings\ntoggle Passcode Lock\ntype 2580\nexpect \"Set Passcode\"\n",
                        {}, true);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  EXPECT_NE(run.output.find("! the keypad takes taps: tap 2\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("! expected"), std::string::npos) << run.output;
}

// A mistake is answered in a person's words, with what to do instead: what
// takes typing or a tap on the screen, the rows there are, an example.
TEST(HostCommandsTest, MistakesAreAnsweredWithWhatToDoInstead) {
  DeviceDirectory device;
  struct Mistake {
    const char* line;
    const char* answer;
  };
  const Mistake mistakes[] = {
      {"type Shopping", "! nothing on the screen takes typing: tap a text or a field to type in first; on screen: "
                        "row 1, Add Note, Back, Edit\n"},
      {"return", "! nothing on the screen takes typing: tap a text or a field to type in first; on screen: "},
      {"advance soon", "! usage: advance TIME, in seconds or with m, h or d: advance 90, advance 10m, advance 2h, "
                       "advance 1d\n"},
      {"swipe 9", "! no row 9: the list has 1 row\n"},
      {"swipe 9 Delete", "! no row 9: the list has 1 row\n"},
      {"back\ntap Settings\nback", "! there is no screen to go back to from here; on screen: rows 1-8, Done\n"},
  };
  std::string lines;
  for (const auto& mistake : mistakes) lines += std::string(mistake.line) + "\n";
  auto run = runProgram(device.path(), lines, {}, true);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  for (const auto& mistake : mistakes) EXPECT_NE(run.output.find(mistake.answer), std::string::npos) << mistake.answer;
  EXPECT_EQ(run.output.find("first responder"), std::string::npos) << run.output;
}

// A text with spaces before more words, given unquoted, is read as the
// words that name what the screen shows; words that name nothing are
// answered with how to quote them.
TEST(HostCommandsTest, TextsWithSpacesAreReadUnquotedWhereTheScreenShowsThem) {
  DeviceDirectory device;
  struct Line {
    const char* line;
    const char* answer;  // in what it prints, or null: no failure
  };
  const Line lines[] = {
      {"tap +\ntype Shopping list\nback\ntap +\ntype Home 🏠\nback", nullptr},
      {"swipe Home 🏠", "\nSwipe actions: Delete, Move, Reminder\n"},
      {"swipe Shopping list Delete", "ActionSheet \"Delete this note?\"\n    \"Shopping list\""},
      {"tap Cancel\nedit\ndrag Home 🏠 Shopping list\nexpect-order \"Shopping list\" \"Home 🏠\"\nedit", nullptr},
      {"swipe Shoping lists Delete",
       "! usage: swipe ROW [ACTION]; a text with spaces goes in quotes: swipe \"Shoping lists\" Delete\n"},
      {"swipe Hom 🏠", "! no table row shows \"Hom\" (a text with spaces goes in quotes: swipe \"Hom 🏠\")\n"},
      {"back\ntap Settings\ntap Settings\ntap Font & Size\nslide Font Size: 17 21.5\nexpect \"Font Size: 21\"", nullptr},
      {"slide Font Sise: 21 12", "! usage: slide TEXT VALUE; a text with spaces goes in quotes: slide \"Font Sise: 21\" 12\n"},
  };
  std::string script;
  for (const auto& line : lines) script += std::string(line.line) + "\n";
  auto run = runProgram(device.path(), script, {}, true);
  ASSERT_TRUE(run.exitedCleanly()) << run.output << run.errors;
  for (const auto& line : lines)
    if (line.answer) EXPECT_NE(run.output.find(line.answer), std::string::npos) << line.answer << "\n" << run.output;
  size_t failures = 0;
  for (size_t at = run.output.find("\n! "); at != std::string::npos; at = run.output.find("\n! ", at + 1)) ++failures;
  EXPECT_EQ(failures, 3u) << "only the lines that name nothing fail:\n" << run.output;
}

// A note's line that ends with a space is tapped as it is printed, with or
// without its space, quoted or not: the caret goes to the end of that line.
TEST(HostCommandsTest, ALineEndingWithASpaceIsTappedAsPrinted) {
  DeviceDirectory device;
  auto run = runProgram(device.path(),
                        "tap +\ntype Lundi : café avec Zoë, \\nmardi\nback\ntap 1\n"
                        "tap Lundi : café avec Zoë, \ntype 1\ntap Done\n"
                        "tap Lundi : café avec Zoë, 1\ntype 2\ntap Done\n"
                        "tap \"Lundi : café avec Zoë, 12\"\ntype 3\ntap Done\n"
                        "expect \"Lundi : café avec Zoë, 123\"\nexpect \"mardi\"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

// The lines of the note the last screen in `answer` shows ("Line 7"), top
// first.
std::vector<std::string> noteLinesShown(const std::string& answer) {
  std::string screen = answer.substr(std::min(answer.size(), answer.rfind("NavigationBar:")));
  std::vector<std::string> shown;
  for (size_t at = screen.find("\n  \"Line "); at != std::string::npos; at = screen.find("\n  \"Line ", at + 1))
    shown.push_back(screen.substr(at + 4, screen.find('"', at + 4) - at - 4));
  return shown;
}

// `scroll down` and `up` move an open note a screenful, as a finger's
// flick does: the line at one edge stays in sight at the other.
TEST(HostCommandsTest, ScrollMovesAnOpenNoteAScreenful) {
  DeviceDirectory device;
  std::string lines;
  for (int i = 1; i <= 80; ++i) lines += (i > 1 ? "\\n" : "") + std::string("Line ") + std::to_string(i);
  testing::TypedProgram program(device.path());
  ASSERT_TRUE(program.step("tap +\ntype " + lines + "\nback\ntap 1")) << program.errors();
  auto first = noteLinesShown(program.lastAnswer());
  ASSERT_FALSE(first.empty()) << program.lastAnswer();
  EXPECT_EQ(first.front(), "Line 1");
  ASSERT_TRUE(program.step("scroll down")) << program.errors();
  auto second = noteLinesShown(program.lastAnswer());
  ASSERT_FALSE(second.empty()) << program.lastAnswer();
  // A line at the edge stays in sight (two, where each edge cuts one).
  size_t overlap = std::count_if(second.begin(), second.end(),
                                 [&](const std::string& line) { return std::find(first.begin(), first.end(), line) != first.end(); });
  EXPECT_TRUE(overlap == 1 || overlap == 2) << overlap << "\n" << program.lastAnswer();
  EXPECT_NE(std::find(second.begin(), second.end(), first.back()), second.end()) << program.lastAnswer();
  ASSERT_TRUE(program.step("scroll down\nscroll down")) << program.errors();
  EXPECT_NE(program.lastAnswer().find("\"Line 80\""), std::string::npos) << program.lastAnswer();
  EXPECT_NE(program.lastAnswer().find("! the note is at its end"), std::string::npos) << program.lastAnswer();
  ASSERT_TRUE(program.step("scroll up\nscroll up\nscroll up")) << program.errors();
  EXPECT_NE(program.lastAnswer().find("! the note is at its top"), std::string::npos) << program.lastAnswer();
  EXPECT_EQ(noteLinesShown(program.lastAnswer()), first);
  program.type("quit\n");
  EXPECT_TRUE(program.wait().exitedCleanly());
}

// Both programs: the reason a script failed goes to standard error as well
// as to the screen, so that a run whose screen goes to a file shows it.
TEST(HostCommandsTest, WhyAScriptFailedShowsOnStandardError) {
  DeviceDirectory device;
  auto run = runProgram(device.path(), "tap +\nexpect \"Not there\"\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find(".qbs:2: expected \"Not there\", which is not on the screen\n"), std::string::npos)
      << run.errors;

  const std::string script = device.path() + ".jss", errors = device.path() + ".jotshare-stderr";
  std::ofstream(script) << "expect \"Not there\"\n";
  std::string command = testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --device " +
                        testing::shellQuoted(device.path()) + " --script " + testing::shellQuoted(script) +
                        " <<<'Shared text' >/dev/null 2>" + testing::shellQuoted(errors);
  int status = std::system(("bash -c " + testing::shellQuoted(command)).c_str());
  std::string said = testing::readWholeFile(errors);
  std::remove(script.c_str());
  std::remove(errors.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(said.find(script + ":1: expected \"Not there\", which is not on the screen\n"), std::string::npos) << said;
}

}  // namespace
}  // namespace quillbox
