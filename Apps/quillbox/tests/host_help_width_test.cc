// The help of both programs fits the terminal's width (80 columns where
// the output is no terminal): lines break between words, and a command's
// description carries on under its own column.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Apps/quillbox/HostOptions.h"
#include "Apps/quillbox/HostSession.h"
#include "Apps/quillbox/TerminalText.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Apps/quillbox/tests/TypedProgram.h"

namespace quillbox {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The words of `text` one space apart: the same for a text however it was
// wrapped, unless a word was cut.
std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::string printed(const std::string& command) { return testing::runCommand(command).printed; }

void expectWithin(const std::string& text, size_t width) {
  for (const auto& line : linesOf(text)) EXPECT_LE(terminalColumns(line), width) << line;
}

// The line after the one starting with `entry` starts at `column`.
void expectCarriesOnAt(const std::string& text, const std::string& entry, size_t column) {
  auto lines = linesOf(text);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].starts_with(entry)) continue;
    EXPECT_EQ(lines[i + 1].find_first_not_of(' '), column) << lines[i] << "\n" << lines[i + 1];
    return;
  }
  ADD_FAILURE() << "no line starts with " << entry << "\n" << text;
}

TEST(HostHelpWidthTest, BothProgramsHelpFitsEightyColumnsWhereTheOutputIsNoTerminal) {
  std::string quillbox = printed(testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox") + " --help");
  expectWithin(quillbox, 80);
  EXPECT_EQ(words(quillbox), words(HostOptions::usage() + HostSession::help()));
  expectCarriesOnAt(quillbox, "  tap TEXT ", 23);
  expectCarriesOnAt(quillbox, "  --script FILE ", 19);

  std::string jotshare = printed(testing::shellQuoted(QUILLBOX_BINARY_DIR "/Apps/jotshare/jotshare") + " --help");
  expectWithin(jotshare, 80);
  EXPECT_NE(words(jotshare).find("--script FILE run the editing commands of FILE; exit status 1 when a line fails "
                                 "Exit status: 0 when the text was handed over, 1 when not, 2 for a bad command line."),
            std::string::npos)
      << jotshare;
  expectCarriesOnAt(jotshare, "Commands (", 0);
}

TEST(HostHelpWidthTest, HelpAtATerminalFitsItsWidth) {
  if (!testing::TypedProgram::terminalsCanBeOpened()) GTEST_SKIP() << "no pseudo-terminal can be opened here (/dev/pts)";
  testing::DeviceDirectory device;
  testing::TypedProgram program(device.path(), {}, {}, testing::TypedProgram::Connection::Terminal);
  ASSERT_TRUE(program.step("help")) << program.errors();
  std::string answer = program.lastAnswer();
  std::string help = answer.substr(answer.find("Commands ("));
  help = help.substr(0, help.find("\n> "));
  expectWithin(help, testing::TypedProgram::kTerminalColumns);
  EXPECT_EQ(words(help), words(HostSession::help()));
  expectCarriesOnAt(help, "  tap TEXT ", 23);
  program.type("quit\r");
  EXPECT_TRUE(program.wait().exitedCleanly());
}

}  // namespace
}  // namespace quillbox
