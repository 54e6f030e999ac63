// Selecting in a focused text view as in a desktop's text field: Shift
// with the arrows, Home and End moves the selection's active end from its
// anchor, a double-click's word, the edit keys, and the selection drawn
// highlighted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Pasteboard.h"
#include "Platform/UIKit/TextSelection.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/ViewDrawing.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using Arrow = HardwareKeyboard::Arrow;

class TextSelectionTest : public testing::InterfaceTest {
 protected:
  TextSelectionTest() {
    auto root = std::make_shared<ViewController>();
    show(root);
    text_ = std::make_shared<TextView>(Rect(0, 100, 390, 300));
    text_->setFont(Font::systemFont(17));
    root->view()->addSubview(text_);
  }
  std::shared_ptr<TextView> text_;
};

TEST_F(TextSelectionTest, ShiftKeysMoveTheActiveEndAndHomeAndEndTheLinesEnds) {
  struct Case {
    const char* text;
    size_t anchor, active;
    std::vector<Arrow> keys;
    bool shift;
    ns::Range selected;
  };
  const Case cases[] = {
      {"milk and eggs", 4, 4, {Arrow::Right, Arrow::Right}, true, {4, 2}},
      {"milk and eggs", 4, 4, {Arrow::Left, Arrow::Left}, true, {2, 2}},
      // Back over the anchor: the selection turns round it.
      {"milk and eggs", 4, 6, {Arrow::Left, Arrow::Left, Arrow::Left}, true, {3, 1}},
      {"milk and eggs", 8, 5, {Arrow::Right}, true, {6, 2}},  // made right to left: 5 is the active end
      {"ab\ncdef\ng", 5, 5, {Arrow::Home}, true, {3, 2}},
      {"ab\ncdef\ng", 5, 5, {Arrow::End}, true, {5, 2}},
      {"ab\ncdef\ng", 5, 5, {Arrow::Down}, true, {5, 4}},
      // An emoji is one step.
      {"a\xF0\x9F\x98\x80" "b", 1, 1, {Arrow::Right}, true, {1, 2}},
      // Without Shift: a line's start and end.
      {"ab\ncdef\ng", 5, 5, {Arrow::Home}, false, {3, 0}},
      {"ab\ncdef\ng", 4, 5, {Arrow::End}, false, {7, 0}},
  };
  ASSERT_TRUE(text_->becomeFirstResponder());
  for (const auto& c : cases) {
    text_->setText(c.text);
    TextSelection::select(*text_, c.anchor, c.active);
    for (Arrow key : c.keys) HardwareKeyboard::arrow(key, c.shift);
    EXPECT_EQ(text_->selectedRange(), c.selected)
        << c.text << " from " << c.anchor << " to " << c.active << ": " << text_->selectedRange().location << "+"
        << text_->selectedRange().length;
  }
}

TEST(TextSelectionWords, ADoubleClickTakesTheWordOrTheRunBetweenWords) {
  struct Case {
    const char* text;
    size_t at;
    ns::Range word;
  };
  const Case cases[] = {
      {"milk, eggs", 1, {0, 4}},
      {"milk, eggs", 4, {4, 1}},        // the comma
      {"milk, eggs", 10, {6, 4}},       // past the end: the last word
      {"milk\neggs", 4, {0, 4}},        // past a line's end: its last word
      {"milk\n\neggs", 5, {5, 0}},      // an empty line has none
      {"it's 12.5 \xF0\x9F\x98\x80", 2, {0, 4}},
      {"it's 12.5 \xF0\x9F\x98\x80", 7, {5, 4}},
  };
  for (const auto& c : cases) {
    std::u16string text = ns::toUtf16(c.text);
    EXPECT_EQ(TextSelection::wordAt(text, c.at), c.word) << c.text << " at " << c.at;
  }
}

TEST_F(TextSelectionTest, TheEditKeysCopyCutSelectAllAndUndo) {
  text_->setText("milk and eggs");
  EXPECT_FALSE(HardwareKeyboard::selectAll()) << "nothing focused";
  ASSERT_TRUE(text_->becomeFirstResponder());
  EXPECT_FALSE(HardwareKeyboard::copy()) << "nothing selected";
  TextSelection::select(*text_, 9, 13);
  ASSERT_TRUE(HardwareKeyboard::cut());
  EXPECT_EQ(Pasteboard::general().string().value_or(""), "eggs");
  EXPECT_EQ(text_->text(), "milk and ");
  ASSERT_TRUE(HardwareKeyboard::undo());
  EXPECT_EQ(text_->text(), "milk and eggs");
  ASSERT_TRUE(HardwareKeyboard::redo());
  EXPECT_EQ(text_->text(), "milk and ");
  ASSERT_TRUE(HardwareKeyboard::selectAll());
  ASSERT_TRUE(HardwareKeyboard::copy());
  EXPECT_EQ(Pasteboard::general().string().value_or(""), "milk and ");
  HardwareKeyboard::type("jam");
  EXPECT_EQ(text_->text(), "jam") << "typing replaces the selection";
}

// Pixels of the tint's colour (blue over red by far) where the view is
// drawn: the caret's, and the selection's highlight.
size_t tintedPixels(TextView& view) {
  cg::ImageContext context(view.bounds().size, true, 1);
  context.setFillColor(cg::Rgba::white());
  context.fillRect(view.bounds());
  drawViewHierarchy(context, view, Point{0, 0});
  size_t tinted = 0;
  auto image = context.makeImage();
  for (uint32_t pixel : image->premultipliedPixels()) {
    int red = (pixel >> 16) & 0xFF, blue = pixel & 0xFF;
    if (blue > red + 30) ++tinted;
  }
  return tinted;
}

TEST_F(TextSelectionTest, TheSelectionIsDrawnHighlightedAcrossItsLines) {
  text_->setText("one two three\nfour five");
  ASSERT_TRUE(text_->becomeFirstResponder());
  text_->setSelectedRange(ns::Range{4, 0});
  size_t caret = tintedPixels(*text_);
  TextSelection::select(*text_, 4, 7);
  size_t word = tintedPixels(*text_);
  TextSelection::select(*text_, 4, 18);
  size_t lines = tintedPixels(*text_);
  EXPECT_GT(word, caret + 100) << "a word's highlight";
  EXPECT_GT(lines, 2 * word) << "over the rest of the first line and into the second";
}

// What was copied last is what a paste takes: a picture copied after a
// text leaves no text behind, nor its look, a text after a picture no
// picture, and a plain text after a rich one not the rich one's look.
TEST_F(TextSelectionTest, ThePasteboardHoldsOnlyWhatWasCopiedLast) {
  auto& board = Pasteboard::general();
  board.setAttributedString(ns::AttributedString("rich words"));
  board.setString("plain words");
  EXPECT_FALSE(board.attributedString().has_value());
  EXPECT_EQ(board.string().value_or(""), "plain words");
  board.setAttributedString(ns::AttributedString("bold words"));
  board.setImage(Image::withBitmap(cg::Image::filled(2, 2, cg::Rgba{1, 0, 0, 1})));
  EXPECT_FALSE(board.attributedString().has_value());
  EXPECT_FALSE(board.string().has_value());
  EXPECT_TRUE(board.image());
  board.setString("plain");
  EXPECT_FALSE(board.image());
  EXPECT_FALSE(board.attributedString().has_value());
  EXPECT_EQ(board.string().value_or(""), "plain");
}

}  // namespace
}  // namespace ui
