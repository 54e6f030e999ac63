// The note's date at the terminal: shown above its text as the editor
// draws it, in the device's long date and short time, while it is in
// sight; a relaunch shows the time the note was stored.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

using testing::DeviceDirectory;
using testing::runProgram;

// The date line printed right above the note's text after the line
// "> COMMAND" of `output`, or empty.
std::string dateAfter(const std::string& output, const std::string& command) {
  size_t at = output.find("> " + command + "\n");
  if (at == std::string::npos) return {};
  size_t end = output.find("\n> ", at + 1);
  const std::string shown = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // "December 14, 2026 at 10:05 AM", a narrow no-break space before AM.
  static const std::regex date("\n(\"[A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} at [0-9]{1,2}:[0-9]{2}\u202f[AP]M\")\nTextView");
  std::smatch found;
  return std::regex_search(shown, found, date) ? found[1].str() : std::string();
}

TEST(HostNoteDateTest, TheNotesDateShowsAboveItsTextWhileInSight) {
  std::string lines;
  for (int line = 1; line <= 40; ++line) lines += "\\nline " + std::to_string(line);
  DeviceDirectory device;
  auto first = runProgram(device.path(), "tap +\ntype Plan" + lines + "\nback\ntap Plan\nscroll down\nscroll up\nback\n");
  ASSERT_TRUE(first.exitedCleanly()) << first.output << first.errors;
  const std::string date = dateAfter(first.output, "tap Plan");
  EXPECT_FALSE(date.empty()) << first.output;
  // Scrolled out of sight with the text's first lines, and back.
  EXPECT_TRUE(dateAfter(first.output, "scroll down").empty()) << first.output;
  EXPECT_EQ(dateAfter(first.output, "scroll up"), date) << first.output;

  auto second = runProgram(device.path(), "tap Plan\n");
  ASSERT_TRUE(second.exitedCleanly()) << second.output << second.errors;
  EXPECT_EQ(dateAfter(second.output, "tap Plan"), date) << second.output;
}

}  // namespace
}  // namespace quillbox
