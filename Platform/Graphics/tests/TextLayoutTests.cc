#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/TextLayout.h"
#include "Platform/Graphics/testing/Pictures.h"

namespace {

using cg::TextLayout;
using cg::TextRun;
using cg::TextStyle;

std::vector<TextRun> plain(const std::string& text, double size = 12) {
  TextStyle style;
  style.size = size;
  return {TextRun{text, style}};
}

TEST(TextLayoutTest, MeasuresGrowWithTextAndSize) {
  TextLayout shortText(plain("Hi"), 0);
  TextLayout longText(plain("Hi there, a longer line"), 0);
  TextLayout bigText(plain("Hi", 24), 0);
  EXPECT_GT(shortText.size().width, 0);
  EXPECT_GT(longText.size().width, shortText.size().width);
  EXPECT_GT(bigText.size().height, shortText.size().height * 1.7);
  EXPECT_EQ(shortText.lineCount(), 1);
  // Empty text still has one line's height.
  TextLayout empty(plain(""), 0);
  EXPECT_NEAR(empty.size().height, shortText.size().height, 0.01);
  EXPECT_EQ(empty.size().width, 0);
}

TEST(TextLayoutTest, WrapsWithinWidthAndHonoursLineLimits) {
  std::string words = "one two three four five six seven eight nine ten eleven twelve";
  TextLayout unbounded(plain(words), 0);
  double full = unbounded.size().width;
  TextLayout wrapped(plain(words), full / 3);
  EXPECT_GE(wrapped.lineCount(), 3);
  EXPECT_LE(wrapped.size().width, full / 3 + 0.01);
  std::string joined;
  for (const auto& line : wrapped.lines()) joined += line;
  EXPECT_EQ(joined, words);  // lines keep their breaking spaces

  cg::ParagraphLayout two;
  two.maximumLines = 2;
  TextLayout limited(plain(words), full / 3, two);
  EXPECT_EQ(limited.lineCount(), 2);

  TextLayout newlines(plain("a\nb\nc"), 0);
  EXPECT_EQ(newlines.lineCount(), 3);
  EXPECT_EQ(newlines.lines(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TextLayoutTest, DrawsInItsColour) {
  TextStyle style;
  style.size = 30;
  style.color = {1, 0, 0, 1};
  TextLayout text({TextRun{"MMMM", style}}, 0);
  cg::ImageContext ctx(text.size(), false, 1);
  ctx.drawText(text, {0, 0});
  auto image = ctx.makeImage();
  int red = 0, other = 0;
  for (int y = 0; y < image->pixelHeight(); ++y) {
    for (int x = 0; x < image->pixelWidth(); ++x) {
      cg::Pixel p = image->pixel(x, y);
      if (p.a == 255) (p.r == 255 && p.g == 0 && p.b == 0 ? red : other)++;
    }
  }
  EXPECT_GT(red, 50);
  EXPECT_EQ(other, 0);
}

// Runs alike in colour share what pango draws them with; each run still
// draws in its own colour, however the runs around it differ.
TEST(TextLayoutTest, RunsKeepTheirColoursWhereFontsAlternate) {
  TextStyle red;
  red.size = 30;
  red.color = {1, 0, 0, 1};
  TextStyle redBold = red;
  redBold.bold = true;
  TextStyle blue = red;
  blue.color = {0, 0, 1, 1};
  TextLayout text({TextRun{"MM", redBold}, TextRun{"MM", red}, TextRun{"MM", blue}, TextRun{"MM", redBold},
                   TextRun{"MM", red}},
                  0);
  cg::ImageContext ctx(text.size(), false, 1);
  ctx.drawText(text, {0, 0});
  auto image = ctx.makeImage();
  // Columns by byte: red before the blue run, blue in it, red after it.
  const double blueStart = text.caretRect(4).minX(), blueEnd = text.caretRect(6).minX();
  int red0 = 0, blue1 = 0, red2 = 0, wrong = 0;
  for (int y = 0; y < image->pixelHeight(); ++y) {
    for (int x = 0; x < image->pixelWidth(); ++x) {
      cg::Pixel p = image->pixel(x, y);
      if (p.a != 255 || std::abs(x - blueStart) < 3 || std::abs(x - blueEnd) < 3) continue;
      bool isRed = p.r == 255 && p.g == 0 && p.b == 0, isBlue = p.r == 0 && p.g == 0 && p.b == 255;
      if (x < blueStart) (isRed ? red0 : wrong)++;
      else if (x < blueEnd) (isBlue ? blue1 : wrong)++;
      else (isRed ? red2 : wrong)++;
    }
  }
  EXPECT_GT(red0, 50);
  EXPECT_GT(blue1, 50);
  EXPECT_GT(red2, 50);
  EXPECT_EQ(wrong, 0);
}

// A run without a weight (0) is drawn regular or bold as its bold flag
// says: the same picture as with that weight named, never the thinnest
// face the family has.
TEST(TextLayoutTest, ARunWithoutAWeightIsDrawnRegularOrBoldByItsFlag) {
  auto picture = [](bool bold, int weight) {
    TextStyle style;
    style.size = 30;
    style.bold = bold;
    style.weight = weight;
    TextLayout text({TextRun{"Wm 8", style}}, 0);
    cg::ImageContext ctx({120, 40}, false, 1);
    ctx.drawText(text, {2, 2});
    return ctx.makeImage();
  };
  auto regular = picture(false, 400), bold = picture(true, 700);
  ASSERT_GT(cg::testing::comparePictures(*regular, *bold, 0).differingPixels, 50) << "bold and regular differ";
  for (bool isBold : {false, true}) {
    SCOPED_TRACE(isBold ? "bold" : "regular");
    auto difference = cg::testing::comparePictures(isBold ? *bold : *regular, *picture(isBold, 0), 0);
    EXPECT_TRUE(difference.sameSize);
    EXPECT_EQ(difference.differingPixels, 0);
  }
}

// A run's colour draws with its opacity: clear text leaves nothing, half
// clear text lies between nothing and the opaque one.
TEST(TextLayoutTest, ARunsOpacityDownToClearIsDrawn) {
  auto darkness = [](double alpha) {
    TextStyle style;
    style.size = 30;
    style.color = cg::Rgba{0, 0, 0, alpha};
    TextLayout text({TextRun{"Wm 8", style}}, 0);
    cg::ImageContext ctx({120, 40}, false, 1);
    ctx.setFillColor(cg::Rgba::white());
    ctx.fillRect({0, 0, 120, 40});
    ctx.drawText(text, {2, 2});
    return cg::testing::darkPixels(*ctx.makeImage(), {0, 0, 120, 40}, 200);
  };
  const int opaque = darkness(1);
  EXPECT_GT(opaque, 50);
  EXPECT_EQ(darkness(0), 0) << "clear text drew";
  const int half = darkness(0.5);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, opaque);
}

TEST(TextLayoutTest, LineLimitsCountEveryParagraph) {
  cg::ParagraphLayout one;
  one.maximumLines = 1;
  one.lineBreak = cg::LineBreak::TruncateTail;
  TextLayout single(plain("Title"), 200, one);
  TextLayout cut(plain("Title\nmore text"), 200, one);
  EXPECT_EQ(cut.lineCount(), 1);
  EXPECT_NEAR(cut.size().height, single.size().height, 0.01);
  EXPECT_EQ(cut.lines(), (std::vector<std::string>{"Title\u2026"}));
  // Nothing but a line break after the last line: nothing is marked cut.
  TextLayout trailing(plain("Title\n"), 200, one);
  EXPECT_EQ(trailing.lines(), (std::vector<std::string>{"Title"}));
}

// A text cut at its line limit keeps to the limit and its width, whatever
// the width: the mark of the cut takes room on the last line allowed
// rather than a line of its own, after a title's paragraph too, and a word
// longer than a line is broken within the width rather than drawn past it.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextLayoutTest, ATextCutAtItsLimitKeepsToItsLinesAndWidth) {
  cg::ParagraphLayout four;
  four.maximumLines = 4;
  four.lineBreak = cg::LineBreak::TruncateTail;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "word" + std::to_string(i) + " ";
  struct Case {
    const char* name;
    std::string text;
    bool cutByParagraph;  // the cut ends a paragraph before the last: its mark is in the text
  };
  const Case cases[] = {
      {"one paragraph", body, false},
      {"a title, then the body", "It's time to read this note:\n" + body, true},
      {"one long word", "https://example.invalid/" + std::string(400, 'a'), false},
      {"a title, then one long word", "Title\nhttps://example.invalid/" + std::string(400, 'a'), true},
      {"a title, then Japanese", "\u30bf\u30a4\u30c8\u30eb\n" + repeated("\u65e5\u672c\u8a9e\u306e\u6587\u3067\u3059\u3002", 80), true},
  };
  for (const Case& c : cases) {
    for (double width = 150; width < 300; width += 3) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " wide");
      // Never cut inside a character, where the text library would warn.
      testing::internal::CaptureStderr();
      TextLayout cut(plain(c.text), width, four);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(cut.lineCount(), 4);
      EXPECT_LE(cut.size().width, width + 0.01);
      auto lines = cut.lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back(), "\u2026") << "a line of the mark alone";
      if (c.cutByParagraph) EXPECT_TRUE(lines.back().ends_with("\u2026")) << lines.back();
      EXPECT_FALSE(lines.back().ends_with(" \u2026")) << lines.back();
      // What is shown is the text's start, whole characters only.
      std::string shown;
      for (const auto& line : lines) shown += line;
      if (shown.ends_with("\u2026")) shown.resize(shown.size() - std::string("\u2026").size());
      std::string whole = c.text;
      std::erase(whole, '\n');
      EXPECT_TRUE(whole.starts_with(shown)) << shown;
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(TextLayoutTest, InlineBoxesSitOnTheBaselineAndCaretsFollowTheText) {
  TextStyle style;
  style.size = 12;
  TextRun box{"\uFFFC", style, cg::Size{30, 40}};
  TextLayout text({TextRun{"ab", style}, box, TextRun{"cd", style}}, 0);
  std::vector<cg::Rect> boxes = text.inlineBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  TextLayout ab(plain("ab"), 0);
  EXPECT_NEAR(boxes[0].minX(), ab.size().width, 0.5);
  EXPECT_EQ(boxes[0].size, (cg::Size{30, 40}));
  EXPECT_GE(text.size().height, 40);  // the line grows to hold it
  EXPECT_GE(boxes[0].minY(), 0);
  // The caret before "c" stands after the box, one line high.
  cg::Rect caret = text.caretRect(int(std::string("ab\uFFFC").size()));
  EXPECT_NEAR(caret.minX(), boxes[0].maxX(), 0.5);
  EXPECT_EQ(caret.width(), 0);
  EXPECT_GT(caret.height(), 12);
}

}  // namespace
