// "Share as Image": which sheets offer it, and the card it draws.
#include <gtest/gtest.h>

#include <cmath>

#include "Notes/NTConvertToImageActivity.h"
#include "Notes/NTSettings.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/Graphics/testing/Glyphs.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/ActivityViewController.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"

namespace {

using notes::testing::LaunchTest;

class ShareImageTest : public LaunchTest {
 protected:
  ShareImageTest() { launch(); }
  static ns::AttributedString note(const std::string& text) {
    return ns::AttributedString(text, NTSettings::noteTextAttributes());
  }
  static ns::AttributedString lines(int count) {
    std::string text;
    for (int n = 1; n <= count; ++n) text += (n > 1 ? "\n" : "") + std::string("Line ") + std::to_string(n);
    return note(text);
  }
  // What "Share as Image" shows for `text`.
  static std::shared_ptr<ui::ViewController> shareAsImage(const ns::AttributedString& text) {
    NTConvertToImageActivity activity;
    activity.prepare({NTConvertToImageItem{text}});
    return activity.activityViewController();
  }
};

TEST_F(ShareImageTest, OnlySheetsWithTheNotesTextOfferIt) {
  auto activity = std::make_shared<NTConvertToImageActivity>();
  auto without = ui::ActivityViewController::make({std::string("text")}, {activity});
  EXPECT_EQ(without->activityTitles(), (std::vector<std::string>{"Copy", "Print"}));
  auto with = ui::ActivityViewController::make({std::string("text"), NTConvertToImageItem{note("text")}}, {activity});
  EXPECT_EQ(with->activityTitles(), (std::vector<std::string>{"Copy", "Print", "Share as Image"}));
  // Nothing prepared: nothing to show.
  EXPECT_FALSE(NTConvertToImageActivity().activityViewController());
}

TEST_F(ShareImageTest, TheCardFitsTheTextWithMarginsAndFooter) {
  auto oneLine = note("Shopping list");
  ui::Size text = ui::boundingSize(oneLine, NTConvertToImageActivity::kTextWidth);
  ui::Size card = NTConvertToImageActivity::cardSize(oneLine);
  EXPECT_EQ(card.width, std::ceil(text.width) + 20);
  EXPECT_EQ(card.height, std::ceil(text.height) + 34);

  // A long line wraps at 355 points: the card is never wider than 375.
  auto long_ = note(std::string(40, 'w') + " " + std::string(40, 'm') + " and more words after them");
  ui::Size wrapped = NTConvertToImageActivity::cardSize(long_);
  EXPECT_LE(wrapped.width, 375);
  EXPECT_GT(wrapped.height, card.height);
}

// The footer's lines end 3 points from the card's right and bottom edges,
// inside the frame: the ink of their last letters reaches to within a
// fraction of a point of that inset and never past it.
TEST_F(ShareImageTest, TheFooterStandsThreePointsFromTheRightAndBottomEdges) {
  auto text = note("Shopping list");
  auto image = NTConvertToImageActivity::renderCard(text);
  ASSERT_TRUE(image);
  ui::Size card = NTConvertToImageActivity::cardSize(text);
  const auto& bitmap = *image->bitmap();
  double scale = ui::Screen::main().scale();
  // The footer band's ink, the one-point frame left out.
  double right = 0, bottom = 0;
  for (int y = int((card.height - NTConvertToImageActivity::kFooterHeight) * scale); y < int((card.height - 1) * scale); ++y)
    for (int x = int(card.width / 2 * scale); x < int((card.width - 1) * scale); ++x)
      if (bitmap.pixel(x, y).r < 235) {
        right = std::max(right, (x + 1) / scale);
        bottom = std::max(bottom, (y + 1) / scale);
      }
  ASSERT_GT(right, 0) << "no footer drawn";
  SCOPED_TRACE("footer ink to " + std::to_string(right) + ", " + std::to_string(bottom) + " of " +
               std::to_string(card.width) + " x " + std::to_string(card.height));
  // Smoothing may grey one pixel past a letter's edge.
  const double pixel = 1 / scale;
  EXPECT_LE(right, card.width - 3 + pixel);
  EXPECT_GE(right, card.width - 3 - 0.75);
  // The name's line box ends at the inset; its letters stand on the
  // baseline above the descent.
  EXPECT_LE(bottom, card.height - 3 + pixel);
  EXPECT_GE(bottom, card.height - 3 - 2);
}

TEST_F(ShareImageTest, TheActivityHandsOnTheDrawnCardAndThePrintFormatter) {
  auto text = note("Shopping list");
  NTConvertToImageActivity activity;
  activity.prepare({std::string("Shopping list"), NTConvertToImageItem{text}});
  auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(activity.activityViewController());
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->activityItems().size(), 2u);
  auto* image = std::any_cast<ui::ImagePtr>(&sheet->activityItems()[0]);
  ASSERT_TRUE(image && *image);
  ui::Size card = NTConvertToImageActivity::cardSize(text);
  const auto& bitmap = *(*image)->bitmap();
  double scale = ui::Screen::main().scale();
  EXPECT_EQ(bitmap.pixelWidth(), int(card.width * scale));
  EXPECT_EQ(bitmap.pixelHeight(), int(card.height * scale));
  // A black frame, white margins, dark text.
  auto pixel = [&](double x, double y) { return bitmap.pixel(int(x * scale), int(y * scale)); };
  EXPECT_EQ(pixel(0, card.height / 2), (cg::Pixel{0, 0, 0, 255}));
  EXPECT_EQ(pixel(5, 5), (cg::Pixel{255, 255, 255, 255}));
  bool dark = false;
  for (double x = 10; x < card.width - 10 && !dark; x += 1.0 / scale)
    for (double y = 10; y < card.height - 14 && !dark; y += 1.0 / scale) dark = pixel(x, y).r < 100;
  EXPECT_TRUE(dark);
  EXPECT_NE(std::any_cast<ui::SimpleTextPrintFormatter>(&sheet->activityItems()[1]), nullptr);
}

TEST_F(ShareImageTest, ALongCardIsDrawnWithFewerPixelsAPointDownToOne) {
  // An image is at most 32767 pixels long; the phone draws 3 pixels a point.
  const std::pair<double, double> cases[] = {
      {100, 3}, {10922, 3}, {10923, 2}, {16383, 2}, {16384, 1}, {32767, 1}, {32768, 0}, {1e12, 0},
  };
  for (auto [height, scale] : cases)
    EXPECT_EQ(NTConvertToImageActivity::cardScale(ui::Size{375, height}), scale) << height << " points";
}

TEST_F(ShareImageTest, ANoteTooTallForTheScreensScaleIsDrawnWholeAtFewerPixels) {
  auto text = lines(500);
  ui::Size card = NTConvertToImageActivity::cardSize(text);
  ASSERT_GT(card.height * ui::Screen::main().scale(), cg::ImageContext::kMaximumPixelSide) << "not long enough";
  auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(shareAsImage(text));
  ASSERT_TRUE(sheet);
  auto* image = std::any_cast<ui::ImagePtr>(&sheet->activityItems()[0]);
  ASSERT_TRUE(image && *image && (*image)->bitmap());
  const cg::Image& bitmap = *(*image)->bitmap();
  EXPECT_EQ(bitmap.scale(), 2);
  EXPECT_EQ(bitmap.pixelHeight(), int(card.height * 2));
  EXPECT_EQ((*image)->size().height, card.height);
  EXPECT_FALSE((*image)->pngData().empty());
  // The last line is drawn, above the footer.
  double textBottom = card.height - NTConvertToImageActivity::kFooterHeight - NTConvertToImageActivity::kMargin;
  EXPECT_GT(cg::testing::darkPixels(bitmap, ui::Rect(10, textBottom - 20, 60, 20)), 20);
}

TEST_F(ShareImageTest, ANoteTooLongForAnImageIsRefusedWithAMessage) {
  auto text = lines(1700);
  ASSERT_GT(NTConvertToImageActivity::cardSize(text).height, cg::ImageContext::kMaximumPixelSide);
  EXPECT_FALSE(NTConvertToImageActivity::renderCard(text));
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(shareAsImage(text));
  ASSERT_TRUE(alert) << "no card, and nothing said";
  EXPECT_EQ(alert->message(), "This note is too long to share as an image.");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title(), "OK");
}

TEST_F(ShareImageTest, ChineseAndJapaneseAreDrawnInTheirOwnGlyphsNotBoxes) {
  // A character no font has is drawn as a box with its code: the check
  // sees it.
  auto unknown = ui::layoutText(note("\U0010FFFD"), NTConvertToImageActivity::kTextWidth);
  EXPECT_EQ(cg::testing::unknownGlyphs(*unknown), 1);
  const std::string tokyo = "\u6771\u4eac";  // 東京
  auto laidOut = ui::layoutText(note(tokyo), NTConvertToImageActivity::kTextWidth);
  EXPECT_EQ(cg::testing::unknownGlyphs(*laidOut), 0) << "no installed font draws \"" << tokyo << "\"";
  // The card shows the two characters: ink in the text area.
  auto card = NTConvertToImageActivity::renderCard(note(tokyo));
  ASSERT_TRUE(card);
  ui::Size size = NTConvertToImageActivity::cardSize(note(tokyo));
  EXPECT_GT(cg::testing::darkPixels(*card->bitmap(), ui::Rect(10, 10, size.width - 20, size.height - 34)), 100);
}

}  // namespace
