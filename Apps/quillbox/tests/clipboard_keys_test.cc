// What the cut and copy keys answer about the text they took, and what
// the paste key takes.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Apps/quillbox/ClipboardKeys.h"
#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox {
namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A text is shown whole while it is one line of at most 60 characters;
// past that, by its first line cut at 60 characters (not bytes), with its
// size, its lines counted only when there are more than one.
TEST(ClipboardKeysTest, ACopiedTextIsShownByItsFirstLineUpToSixtyCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"milk", "\"milk\""},
      {repeated("a", 60), "\"" + repeated("a", 60) + "\""},
      {repeated("a", 61), "\"" + repeated("a", 60) + "...\" (61 characters)"},
      {repeated("a", 121), "\"" + repeated("a", 60) + "...\" (121 characters)"},
      {repeated("\xc3\xa9", 61), "\"" + repeated("\xc3\xa9", 60) + "...\" (61 characters)"},
      {"Buy milk\nand eggs", "\"Buy milk...\" (2 lines, 17 characters)"},
      {repeated("b", 70) + "\nc", "\"" + repeated("b", 60) + "...\" (2 lines, 72 characters)"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(copiedTextShown(text), shown) << text;
}

// A picture alone on the pasteboard (the share sheet's Copy of a note's
// image) is something to paste: ctrl+v puts it in the note being edited.
TEST(ClipboardKeysTest, APictureAloneOnThePasteboardPastesIntoTheNote) {
  testing::DeviceDirectory device;
  auto run = testing::runProgram(device.path(),
                                 "tap +\ntype Sea\ntap Done\ntap Share\ntap \"Share as Image\"\ntap Copy\n"
                                 "expect \"Copied the image (\"\ntap Sea\nkey ctrl+v\nexpect \"Sea[picture \"\nquit\n");
  EXPECT_TRUE(run.exitedCleanly()) << run.output << run.errors;
}

}  // namespace
}  // namespace quillbox
