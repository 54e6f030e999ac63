// A text view's pictures as they are drawn: decoded aside within the
// budget of its text as it is now (after an edit that puts a picture
// before another, or a new text), and only those in sight.
#include <gtest/gtest.h>

#include "Platform/Graphics/testing/LargePictures.h"
#include "Platform/UIKit/DecodedPictures.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/TextAttachment.h"
#include "Platform/UIKit/TextView.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace ui {
namespace {

ns::AttributedString pictureText(std::shared_ptr<const TextAttachment> picture) {
  ns::AttributedString text(std::u16string(1, ns::kAttachmentCharacter));
  text.addAttribute(ns::kAttachmentAttributeName, std::move(picture), ns::Range{0, 1});
  return text;
}

class TextViewPicturesTest : public testing::InterfaceTest {
 protected:
  std::shared_ptr<TextView> showText(const ns::AttributedString& text) {
    auto view = std::make_shared<TextView>(Rect(0, 60, 390, 780));
    view->setAttributedText(text);
    window_ = std::make_shared<Window>();
    window_->setBackgroundColor(Color::white());
    window_->addSubview(view);
    window_->makeKeyAndVisible();
    return view;
  }
  // The screen once the pictures in sight are decoded.
  static std::shared_ptr<const cg::Image> drawn() {
    ScreenPicture::capture();
    DecodedPictures::shared().awaitAside();
    return ScreenPicture::capture();
  }
  // The pixels of the screen of a pure colour: 'r', 'g' or 'b'.
  static size_t pixelsOf(const cg::Image& screen, char colour) {
    size_t n = 0;
    for (int y = 0; y < screen.pixelHeight(); y += 2)
      for (int x = 0; x < screen.pixelWidth(); x += 2) {
        const cg::Pixel p = screen.pixel(x, y);
        const int strong = colour == 'r' ? p.r : colour == 'g' ? p.g : p.b;
        n += strong > 240 && p.r + p.g + p.b - strong < 30;
      }
    return n;
  }
  std::shared_ptr<Window> window_;
};

TEST_F(TextViewPicturesTest, WhichPicturesAreDecodedFollowsTheTextAsItIsNow) {
  // 64 of the 64 megapixels, and 4 more.
  auto red = TextAttachment::withPNG(cg::testing::plainPicture(8000, 8000, cg::Rgba{1, 0, 0, 1}));
  auto green = TextAttachment::withPNG(cg::testing::plainPicture(2000, 2000, cg::Rgba{0, 1, 0, 1}));
  ns::AttributedString text("Trip\n");
  text.append(pictureText(red));
  auto view = showText(text);
  auto screen = drawn();
  EXPECT_GT(pixelsOf(*screen, 'r'), 10000u);

  // The green one put first takes its 4 megapixels; the red one no longer fits.
  view->setEditable(true);
  ASSERT_TRUE(view->replace(ns::Range{0, 0}, pictureText(green)));
  screen = drawn();
  EXPECT_GT(pixelsOf(*screen, 'g'), 10000u);
  EXPECT_EQ(pixelsOf(*screen, 'r'), 0u);

  // A new text: its own pictures in its order, the red one first.
  ns::AttributedString next = pictureText(TextAttachment::withPNG(cg::testing::plainPicture(8000, 8000, cg::Rgba{1, 0, 0, 1})));
  next.append(pictureText(TextAttachment::withPNG(cg::testing::plainPicture(2000, 2000, cg::Rgba{0, 1, 0, 1}))));
  view->setAttributedText(next);
  screen = drawn();
  EXPECT_GT(pixelsOf(*screen, 'r'), 10000u);
  EXPECT_EQ(pixelsOf(*screen, 'g'), 0u);
}

// A picture not decoded yet is decoded aside: the screen is drawn at once,
// the picture once it is ready.
TEST_F(TextViewPicturesTest, APictureIsDecodedAsideOfTheDrawing) {
  DecodedPictures& pictures = DecodedPictures::shared();
  const uint64_t before = pictures.setAside();
  showText(pictureText(TextAttachment::withPNG(cg::testing::plainPicture(400, 400, cg::Rgba{1, 0, 0, 1}))));
  ScreenPicture::capture();
  EXPECT_EQ(pictures.setAside(), before + 1);
  EXPECT_GT(pixelsOf(*drawn(), 'r'), 10000u);
}

TEST_F(TextViewPicturesTest, OnlyPicturesInSightAreDecoded) {
  ns::AttributedString text = pictureText(TextAttachment::withPNG(cg::Image::filled(40, 40, cg::Rgba{1, 0, 0, 1})->pngData()));
  text.append(ns::AttributedString(std::string(300, '\n')));
  text.append(pictureText(TextAttachment::withPNG(cg::Image::filled(40, 40, cg::Rgba{0, 0, 1, 1})->pngData())));
  showText(text);
  auto& pictures = DecodedPictures::shared();
  const uint64_t before = pictures.setAside();
  auto screen = drawn();
  EXPECT_EQ(pictures.setAside(), before + 1);
  EXPECT_GT(pixelsOf(*screen, 'r'), 0u);
  EXPECT_EQ(pixelsOf(*screen, 'b'), 0u);
}

}  // namespace
}  // namespace ui
