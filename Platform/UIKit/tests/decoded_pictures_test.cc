// The pictures of texts as they are drawn: decoded once into the size
// drawn and kept while their attachment lives, within the bytes of pixels
// held (those drawn longest ago let go first); a damaged one is said to
// be, and a picture not shown says why within its frame.
#include "Platform/UIKit/DecodedPictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Platform/Graphics/Image.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/TextLayout.h"
#include "Platform/Graphics/testing/LargePictures.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

using DecodedPicturesTest = testing::InterfaceTest;

std::shared_ptr<const TextAttachment> filled(int width, int height, cg::Rgba colour) {
  return TextAttachment::withPNG(cg::Image::filled(width, height, colour)->pngData());
}

TEST_F(DecodedPicturesTest, APictureIsDecodedOnceAndADamagedOneIsSaidToBe) {
  auto& pictures = DecodedPictures::shared();
  auto red = filled(30, 20, cg::Rgba{1, 0, 0, 1});
  const DecodedPictures::Picture decoded = pictures.picture(red, Size{30, 20}, 2, false);
  ASSERT_TRUE(decoded.image);
  EXPECT_EQ(decoded.refusal, "");
  EXPECT_FALSE(decoded.pending);
  EXPECT_EQ(decoded.image->bitmap()->pixelWidth(), 30);  // no more pixels than it has
  EXPECT_EQ(pictures.picture(red, Size{30, 20}, 2, false).image, decoded.image);

  ns::Data cut = cg::Image::filled(30, 20, cg::Rgba{1, 0, 0, 1})->pngData();
  cut.resize(cut.size() - 12);
  const DecodedPictures::Picture damaged = pictures.picture(TextAttachment::withPNG(cut), Size{30, 20}, 1, false);
  EXPECT_FALSE(damaged.image);
  EXPECT_EQ(damaged.refusal, "a damaged picture");
}

TEST_F(DecodedPicturesTest, APictureIsLetGoWithItsAttachment) {
  auto& pictures = DecodedPictures::shared();
  std::weak_ptr<const Image> held;
  {
    auto gone = filled(30, 20, cg::Rgba{1, 0, 0, 1});
    held = pictures.picture(gone, Size{30, 20}, 1, false).image;
    ASSERT_FALSE(held.expired());
  }
  // The next picture decoded finds its attachment gone.
  auto other = filled(10, 10, cg::Rgba{0, 0, 1, 1});
  ASSERT_TRUE(pictures.picture(other, Size{10, 10}, 1, false).image);
  EXPECT_TRUE(held.expired());
}

// Past the bytes held, the pictures drawn longest ago are let go until the
// rest fit, and no more: a small one drawn since stays, wherever it lies
// among the others.
TEST_F(DecodedPicturesTest, PicturesDrawnLongestAgoAreLetGoPastTheBytesHeld) {
  auto& pictures = DecodedPictures::shared();
  auto red = TextAttachment::withPNG(cg::testing::plainPicture(4096, 4096, cg::Rgba{1, 0, 0, 1}));
  auto green = TextAttachment::withPNG(cg::testing::plainPicture(7200, 7200, cg::Rgba{0, 1, 0, 1}));
  const Size whole{4096, 4096}, aPixel{9000, 1}, greenWhole{7200, 7200};
  // 64 MB (of 2^20 bytes), then 4 bytes of the same picture.
  ASSERT_EQ(pictures.picture(red, whole, 1, false).image->bitmap()->pixelWidth(), 4096);
  ASSERT_EQ(pictures.picture(red, aPixel, 1, false).image->bitmap()->pixelWidth(), 1);
  // 198 MB more: 262 MB in all, past the 256 MB held.
  ASSERT_TRUE(pictures.picture(green, greenWhole, 1, false).image);

  // Asked for aside, what is held comes at once; what was let go is
  // decoded again.
  const uint64_t before = pictures.setAside();
  EXPECT_FALSE(pictures.picture(green, greenWhole, 1, true).pending);
  EXPECT_FALSE(pictures.picture(red, aPixel, 1, true).pending);
  EXPECT_EQ(pictures.setAside(), before);
  EXPECT_TRUE(pictures.picture(red, whole, 1, true).pending);
  EXPECT_EQ(pictures.setAside(), before + 1);
  pictures.awaitAside();

  // Their attachments gone, the next picture decoded lets go of their
  // pixels, for the tests that follow.
  red.reset();
  green.reset();
  ASSERT_TRUE(pictures.picture(filled(1, 1, cg::Rgba{0, 0, 1, 1}), Size{1, 1}, 1, false).image);
}

// The words a picture not shown is framed with keep 8 points from either
// side of the frame: a sentence that fits between stays on one line.
TEST_F(DecodedPicturesTest, APictureNotShownSaysWhyWithinItsFrame) {
  // Declared 40,000 pixels wide: too large to decode at all.
  ns::Data png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0,    0,   0x9C, 0x40, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0};
  const std::string said = "Picture not shown: too large a picture to open (40000 x 20000 pixels)";
  cg::TextStyle style;
  style.size = 13;
  const cg::TextLayout sentence({{said, style, {}}}, 0);
  const double lineHeight = sentence.size().height;
  // The frame is as wide as the text: the sentence and its margins, and a
  // few points to spare.
  const double width = std::ceil(sentence.size().width) + 16 + 4;

  ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
  text.addAttribute(ns::kAttachmentAttributeName, TextAttachment::withPNG(png), ns::Range{0, 1});
  cg::ImageContext context({width, width}, false, 1);
  context.setFillColor(cg::Rgba{1, 1, 1, 1});
  context.fillRect(cg::Rect(0, 0, width, width));
  drawText(context, text, Rect(0, 0, width, width));
  auto drawn = context.makeImage();

  // The rows the words' ink is on (the frame is lighter).
  int top = -1, bottom = -1;
  for (int y = 0; y < drawn->pixelHeight(); ++y)
    for (int x = 0; x < drawn->pixelWidth(); ++x)
      if (drawn->pixel(x, y).r < 128 && drawn->pixel(x, y).a == 255) {
        if (top < 0) top = y;
        bottom = y;
      }
  ASSERT_GE(top, 0) << "no words drawn";
  EXPECT_LE(bottom - top + 1, std::ceil(lineHeight)) << "the words take more than a line of " << lineHeight;
}

}  // namespace
}  // namespace ui
