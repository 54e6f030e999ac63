// What the cut and copy keys answer about the text they took, and what
// the paste key takes.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Apps/quillbox/ClipboardKeys.h"
#include "Apps/quillbox/tests/ProgramRun.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/TextSelection.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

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

class ClipboardKeysOnScreenTest : public ui::testing::InterfaceTest {};

// A text that cannot be changed (a backup's note shown, a note with links
// before it is tapped) gives its selection to ctrl+c, and ctrl+x says why
// it takes nothing.
TEST_F(ClipboardKeysOnScreenTest, ATextThatCannotBeChangedIsCopiedNotCut) {
  auto window = std::make_shared<ui::Window>();
  auto view = std::make_shared<ui::TextView>(ui::Rect(0, 60, 390, 400));
  view->setAttributedText(ns::AttributedString("Buy milk"));
  view->setEditable(false);
  window->addSubview(view);
  window->makeKeyAndVisible();
  ASSERT_TRUE(view->becomeFirstResponder());
  ui::TextSelection::select(*view, 4, 8);
  ui::Pasteboard::general().setString("before");

  auto cut = pressClipboardKey("ctrl+x");
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->ok);
  EXPECT_EQ(cut->answer, "the text cannot be changed, so nothing is cut: ctrl+c copies it");
  EXPECT_EQ(ui::Pasteboard::general().string(), "before");
  auto copied = pressClipboardKey("ctrl+c");
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->ok) << copied->answer;
  EXPECT_EQ(ui::Pasteboard::general().string(), "milk");
  EXPECT_EQ(view->attributedText().string(), "Buy milk");
}

}  // namespace
}  // namespace quillbox
