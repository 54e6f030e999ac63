// The text view lays out what is shown, and an edit lays out only the
// stretch it falls in: work is counted (characters handed to pango, the
// most in one layout), never timed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/TextViewLayout.h"
#include "Platform/UIKit/detail/TextPiece.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using TextViewLayoutTest = testing::InterfaceTest;

std::vector<std::pair<size_t, size_t>> starts(const std::vector<TextBlock::LineBand>& bands) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const auto& band : bands) out.emplace_back(band.start, band.length);
  return out;
}

// A paragraph laid out a piece at a time breaks into the lines it has
// when laid out whole, with spaces or without.
TEST_F(TextViewLayoutTest, APieceAtATimeGivesTheWholeParagraphsLines) {
  std::string spaced;
  for (int i = 0; spaced.size() < 5 * TextViewLayout::kPieceLength / 2; ++i) spaced += "word" + std::to_string(i) + " ";
  const std::string solid(5 * TextViewLayout::kPieceLength / 2, 'x');
  for (const std::string& paragraph : {spaced, solid}) {
    ns::AttributedString text("Title\n" + paragraph + "\nAfter");
    TextDrawingOptions options{Font::systemFont(17)};
    TextViewLayout layout;
    layout.reset(&text, 300, options);
    TextViewLayout::resetWork();
    auto pieces = layout.lineBands(0, 1e9);
    EXPECT_LE(TextViewLayout::work().longest, TextViewLayout::kPieceLength);
    EXPECT_LE(TextViewLayout::work().characters, text.length() * 5 / 4) << "each piece laid out once";
    EXPECT_EQ(starts(pieces), starts(TextBlock(text, 300, options).lineBands())) << paragraph.substr(0, 20);
    EXPECT_NEAR(layout.height(), TextBlock(text, 300, options).size().height, 0.5);
  }
}

// Drawn a piece at a time, a long paragraph looks as it does laid out
// whole: each piece's lines, justified ones too, as the paragraph has them.
TEST_F(TextViewLayoutTest, APieceAtATimeDrawsTheWholeParagraph) {
  std::string spaced;
  for (int i = 0; spaced.size() < 5 * TextViewLayout::kPieceLength / 2; ++i) spaced += "word" + std::to_string(i) + " ";
  auto justified = std::make_shared<ParagraphStyle>();
  justified->setAlignment(TextAlignment::Justified);
  for (const auto& style : {std::shared_ptr<const ParagraphStyle>(), std::shared_ptr<const ParagraphStyle>(justified)}) {
    ns::TextAttributes attributes;
    if (style) attributes[ns::kParagraphStyleAttributeName] = ns::AttributeValue(style);
    ns::AttributedString text(spaced, attributes);
    TextDrawingOptions options{Font::systemFont(17)};
    TextViewLayout layout;
    layout.reset(&text, 300, options);
    TextBlock whole(text, 300, options);
    layout.lineBands(0, 1e9);  // laid out to its end
    ASSERT_NEAR(layout.height(), whole.size().height, 0.5);
    const Size size{300, std::ceil(whole.size().height)};
    cg::ImageContext pieces(size, true, 1), block(size, true, 1);
    for (cg::ImageContext* context : {&pieces, &block}) {
      context->setFillColor(cg::Rgba::white());
      context->fillRect(Rect(Point{0, 0}, size));
    }
    layout.draw(pieces, Point{0, 0}, Rect(Point{0, 0}, size));
    whole.draw(block, Point{0, 0});
    EXPECT_TRUE(pieces.makeImage()->premultipliedPixels() == block.makeImage()->premultipliedPixels())
        << (style ? "justified" : "natural");
  }
}

// A long text of short paragraphs in one style is walked (for drawing,
// for printing) a few thousand characters at a time, cut where a
// paragraph ends: no layout is longer than 4,096 characters and the
// paragraph that ends it, nor is any shorter than that but the last.
TEST_F(TextViewLayoutTest, ALongTextIsWalkedInStretchesOfAFewThousandCharacters) {
  std::string lines;
  for (int i = 0; lines.size() < 100000; ++i) lines += "Line " + std::to_string(i) + " of a long list\n";
  ns::AttributedString text(lines);
  detail::TextPieceWalk walk(text, 300, TextDrawingOptions{Font::systemFont(17)});
  std::vector<size_t> starts;
  while (auto piece = walk.next()) starts.push_back(piece->start);
  starts.push_back(text.length());
  ASSERT_GE(starts.size(), 3u);
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const size_t stretch = starts[k + 1] - starts[k];
    EXPECT_LE(stretch, 4096u + 32) << "stretch " << k;
    if (k + 2 < starts.size()) EXPECT_GE(stretch, 4096u) << "stretch " << k;
  }
}

// Drawing the end of a long text lays out again only what the clip holds:
// the stretches above it, their layouts let go long since, are passed by.
TEST_F(TextViewLayoutTest, DrawingTheEndOfALongTextLaysOutOnlyWhatIsInTheClip) {
  std::string lines;
  for (int i = 0; lines.size() < 100000; ++i) lines += "Line " + std::to_string(i) + " of a long list\n";
  ns::AttributedString text(lines);
  TextViewLayout layout;
  layout.reset(&text, 300, TextDrawingOptions{Font::systemFont(17)});
  layout.lineBands(0, 1e9);  // laid out to its end, the last stretches kept
  const Size size{300, 200};
  cg::ImageContext context(size, true, 1);
  context.setFillColor(cg::Rgba::white());
  context.fillRect(Rect(Point{0, 0}, size));
  TextViewLayout::resetWork();
  layout.draw(context, Point{0, size.height - layout.height()}, Rect(Point{0, 0}, size));
  EXPECT_LE(TextViewLayout::work().characters, 2 * TextViewLayout::kStretchLength);
  EXPECT_GT(cg::testing::darkPixels(*context.makeImage(), Rect(Point{0, 0}, size)), 0) << "the last lines drawn";
}

class LongTextView : public TextViewLayoutTest {
 protected:
  void show(const std::string& text) {
    auto root = std::make_shared<ViewController>();
    TextViewLayoutTest::show(root);
    view_ = std::make_shared<TextView>(Rect(0, 100, 390, 500));
    view_->setFont(Font::systemFont(17));
    root->view()->addSubview(view_);
    view_->setText(text);
    root->view()->layoutIfNeeded();
    root_ = root;
  }
  // Types at the end, then shows the screen as a person would see it.
  void typeAtEnd(const std::string& text) {
    view_->setSelectedRange(ns::Range{view_->attributedText().length(), 0});
    view_->insertText(text);
    root_->view()->layoutIfNeeded();
    ScreenText::render(*view_);
  }
  std::shared_ptr<ViewController> root_;
  std::shared_ptr<TextView> view_;
};

TEST_F(LongTextView, ShowsALongTextLayingOutOnlyWhatIsOnScreen) {
  std::string text;
  for (int i = 0; text.size() < 1'000'000; ++i) text += "Line " + std::to_string(i) + " of a long shared text\n";
  TextViewLayout::resetWork();
  show(text);
  std::string screen = ScreenText::render(*view_);
  EXPECT_EQ(screen.rfind("TextView\n  \"Line 0 of a long shared text\"", 0), 0u) << screen.substr(0, 200);
  EXPECT_NE(screen.find(" lines below"), std::string::npos);
  EXPECT_LE(TextViewLayout::work().characters, 2 * TextViewLayout::kStretchLength) << "a screen, not a megabyte";
  EXPECT_GT(view_->contentSize().height, 10000 * 17.0) << "the rest is estimated, not left out";

  // Typing at the end lays out down to it once, then each change only its stretch.
  ASSERT_TRUE(view_->becomeFirstResponder());
  typeAtEnd("!");
  TextViewLayout::resetWork();
  for (int i = 0; i < 20; ++i) typeAtEnd("?");
  EXPECT_LE(TextViewLayout::work().characters, 20 * 2 * TextViewLayout::kStretchLength);
  EXPECT_NE(ScreenText::render(*view_).find("\"!????"), std::string::npos) << ScreenText::render(*view_);
}

// A screen's worth of a long paragraph is one piece: the piece after it
// is not laid out for the line below the screen when this one holds it.
TEST_F(LongTextView, AScreenOfALongParagraphLaysOutOnePiece) {
  TextViewLayout::resetWork();
  show(std::string(10 * TextViewLayout::kPieceLength, 'x'));
  std::string screen = ScreenText::render(*view_);
  EXPECT_NE(screen.find("xxxx"), std::string::npos) << screen;
  EXPECT_EQ(TextViewLayout::work().layouts, 1u);
}

// Typing into one long line without spaces: the layouts stay a piece
// long, and what typing lays out does not grow with the line.
TEST_F(LongTextView, TypingIntoALongLineWithoutSpacesCostsWhatIsTyped) {
  size_t typingWork[2] = {};
  for (int round = 0; round < 2; ++round) {
    size_t length = 40000 << round;
    TextViewLayout::resetWork();
    show("Title\n" + std::string(length, 'x'));
    ASSERT_TRUE(view_->becomeFirstResponder());
    typeAtEnd("y");  // the caret at the end: the line is laid out down to it
    auto whole = TextViewLayout::work();
    EXPECT_LE(whole.longest, TextViewLayout::kPieceLength);
    EXPECT_LE(whole.characters, 3 * length) << "laying the line out is linear in its length";

    TextViewLayout::resetWork();
    for (int i = 0; i < 40; ++i) typeAtEnd("z");
    typingWork[round] = TextViewLayout::work().characters;
    EXPECT_LE(TextViewLayout::work().longest, TextViewLayout::kPieceLength);
    EXPECT_NE(ScreenText::render(*view_).find("zzz\""), std::string::npos) << ScreenText::render(*view_);
  }
  EXPECT_LE(typingWork[1], typingWork[0] * 5 / 4) << typingWork[0] << " then " << typingWork[1];
}

}  // namespace
}  // namespace ui
