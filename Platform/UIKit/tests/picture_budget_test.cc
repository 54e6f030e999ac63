// The pictures of one text share one budget of pixels, counted from their
// headers in the text's order: past it a picture is not decoded (a later,
// smaller one may be), a picture too large by itself never is, one that
// stands twice counts once, and what is no PNG counts for nothing.
#include "Platform/UIKit/PictureBudget.h"

#include <gtest/gtest.h>

#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/ImageHeader.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextDrawing.h"

namespace ui {
namespace {

// The start of a PNG whose header declares `width` x `height`: all the
// budget reads.
std::shared_ptr<const TextAttachment> declaring(uint32_t width, uint32_t height) {
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t side : {width, height})
    for (int shift : {24, 16, 8, 0}) png.push_back(uint8_t(side >> shift));
  png.insert(png.end(), {8, 6, 0, 0, 0});
  return TextAttachment::withPNG(std::move(png));
}

TEST(PictureBudgetTest, ThePicturesOfATextShareOneBudgetInTheirOrder) {
  const std::string past = "the pictures before it leave too little of the 64 megapixels opened for one text";
  auto first = declaring(8000, 8000);  // 64,000,000 of the 67,108,864
  auto second = declaring(2000, 2000);
  auto smaller = declaring(1000, 1000);
  auto huge = declaring(20000, 20000);
  // A JPEG's start, then a file of no known kind.
  auto jpeg = std::make_shared<const TextAttachment>(ns::Data{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 4, 0, 4},
                                                     kJPEGFileType);
  auto other = std::make_shared<const TextAttachment>(ns::Data{'P', 'K', 3, 4}, "public.data");

  ns::AttributedString text("Trip ");
  for (const auto& attachment : {huge, first, jpeg, other, second, smaller, first, declaring(1500, 1500)}) {
    ns::AttributedString picture(std::u16string(1, ns::kAttachmentCharacter));
    picture.addAttribute(ns::kAttachmentAttributeName, attachment, ns::Range{0, 1});
    text.append(picture);
    text.append(ns::AttributedString(" and "));
  }
  PictureBudget budget(text);
  ASSERT_EQ(budget.refused().size(), 3u);
  EXPECT_EQ(budget.refused()[0].first, huge.get());
  EXPECT_EQ(budget.refused()[0].second, cg::decodingRefusal(20000, 20000));
  EXPECT_EQ(budget.refused()[1].first, second.get());
  EXPECT_EQ(budget.refused()[1].second, past);
  // What the smaller one leaves is too little for 1,500 x 1,500 more.
  EXPECT_EQ(budget.refused()[2].second, past);
  EXPECT_EQ(budget.refusal(*second), past);
  for (const auto& decoded : {first, smaller, jpeg, other}) EXPECT_EQ(budget.refusal(*decoded), "");
  // Each text has its own: alone, the second is decoded.
  ns::AttributedString alone(std::u16string(1, ns::kAttachmentCharacter));
  alone.addAttribute(ns::kAttachmentAttributeName, second, ns::Range{0, 1});
  EXPECT_TRUE(PictureBudget(alone).refused().empty());
}

// The budget to the last pixel: a picture of all of it is decoded, and
// then not one more pixel is; an attachment on characters where no
// attachment character stands is no picture of the text.
TEST(PictureBudgetTest, APictureOfTheWholeBudgetLeavesNothing) {
  auto whole = declaring(8192, 8192);
  auto one = declaring(1, 1);
  ns::AttributedString text("not a picture");
  text.addAttribute(ns::kAttachmentAttributeName, declaring(10, 10), ns::Range{0, 13});
  for (const auto& attachment : {whole, one}) {
    ns::AttributedString picture(std::u16string(1, ns::kAttachmentCharacter));
    picture.addAttribute(ns::kAttachmentAttributeName, attachment, ns::Range{0, 1});
    text.append(picture);
  }
  ASSERT_EQ(cg::kMaxDecodedPixelsInAll, uint64_t{8192} * 8192);
  PictureBudget budget(text);
  ASSERT_EQ(budget.refused().size(), 1u);
  EXPECT_EQ(budget.refused()[0].first, one.get());
}

// An attachment's attribute that holds no attachment (a name, as a
// reader may leave there) is no picture: it counts for nothing, and the
// pictures after it share the budget as ever.
TEST(PictureBudgetTest, AnAttachmentAttributeHoldingNoAttachmentCountsForNothing) {
  auto whole = declaring(8192, 8192);
  auto one = declaring(1, 1);
  ns::AttributedString text;
  for (const ns::AttributeValue& value : {ns::AttributeValue("photo.png"), ns::AttributeValue(whole),
                                          ns::AttributeValue(42), ns::AttributeValue(one)}) {
    ns::AttributedString picture(std::u16string(1, ns::kAttachmentCharacter));
    picture.addAttribute(ns::kAttachmentAttributeName, value, ns::Range{0, 1});
    text.append(picture);
  }
  PictureBudget budget(text);
  ASSERT_EQ(budget.refused().size(), 1u);
  EXPECT_EQ(budget.refused()[0].first, one.get());
}

// A text drawn keeps to its budget: a picture past it is framed, not
// decoded, though it is small and sound.
TEST(PictureBudgetTest, ADrawnTextDecodesNoPicturePastItsBudget) {
  auto red = TextAttachment::withPNG(cg::Image::filled(20, 20, cg::Rgba{1, 0, 0, 1})->pngData());
  ns::AttributedString text;
  for (const auto& attachment : {declaring(8192, 8192), red}) {
    ns::AttributedString picture(std::u16string(1, ns::kAttachmentCharacter));
    picture.addAttribute(ns::kAttachmentAttributeName, attachment, ns::Range{0, 1});
    text.append(picture);
  }
  auto redsDrawn = [](const TextBlock& block) {
    cg::ImageContext context({200, 300}, false, 1);
    context.setFillColor(cg::Rgba{1, 1, 1, 1});
    context.fillRect(cg::Rect(0, 0, 200, 300));
    block.draw(context, {0, 0});
    auto drawn = context.makeImage();
    int reds = 0;
    for (int y = 0; y < drawn->pixelHeight(); ++y)
      for (int x = 0; x < drawn->pixelWidth(); ++x)
        reds += drawn->pixel(x, y).r > 200 && drawn->pixel(x, y).g < 50;
    return reds;
  };
  EXPECT_EQ(redsDrawn(TextBlock(text, 200)), 0);
  // Alone (below a line of words, the whole text drawn), it is decoded.
  ns::AttributedString alone("Trip\n");
  ns::AttributedString picture(std::u16string(1, ns::kAttachmentCharacter));
  picture.addAttribute(ns::kAttachmentAttributeName, red, ns::Range{0, 1});
  alone.append(picture);
  EXPECT_GT(redsDrawn(TextBlock(alone, 200)), 300);  // of 20 x 20
}

}  // namespace
}  // namespace ui
