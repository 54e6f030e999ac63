/*
 * Checks the kit's image helpers on small drawn pictures whose right answer can be worked out by
 * hand. The fixture paints plain blocks at the screen's scale and reads single pixels back by
 * point, so the sample places do not depend on that scale. A test passes such blocks to a helper,
 * then looks at the result's size, scale or orientation and at pixels inside and outside the
 * expected shape. The tests for failure reports and for the button image also touch state shared
 * by the whole process, a recorder, a logger and the main bundle path, and put the logger and the
 * path back afterwards.
 */
#include <gtest/gtest.h>

#include "Libraries/AppSupportKit/DodevadarudLogger.h"
#include "Libraries/AppSupportKit/ImageEffects.h"
#include "Libraries/CrashReporter/testing/DodevadarudCallRecorder.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/Screen.h"

namespace {

class ImageEffectsTest : public ::testing::Test {
 protected:
  // An image of `size` points at the screen's scale, filled with `color`
  // over `opaque` (the rest transparent).
  static ui::ImagePtr block(ui::Size size, cg::Rgba color, ui::Rect opaque) {
    // The context is not opaque, so whatever lies outside the filled rectangle stays fully
    // transparent.
    cg::ImageContext context(size, false, ui::Screen::main().scale());
    context.setFillColor(color);
    context.fillRect(opaque);
    return ui::Image::withBitmap(context.makeImage());
  }
  // The pixel under a point.
  static cg::Pixel at(const ui::Image& image, double x, double y) {
    // Points become pixels by the image's own scale, with the fraction cut off: (0.5, 0.5) at
    // scale 2 is pixel (1, 1).
    double s = image.scale();
    return image.bitmap()->pixel(static_cast<int>(x * s), static_cast<int>(y * s));
  }
  static int countWhite(const ui::Image& image) {
    int n = 0;
    for (int y = 0; y < image.bitmap()->pixelHeight(); ++y)
      for (int x = 0; x < image.bitmap()->pixelWidth(); ++x) {
        cg::Pixel p = image.bitmap()->pixel(x, y);
        // Only nearly solid white counts, so the soft edge between a white glyph and the red badge
        // is left out.
        if (p.a > 200 && p.r > 200 && p.g > 200 && p.b > 200) ++n;
      }
    return n;
  }

  ns::testing::TemporaryDevice device_;
  const cg::Pixel red_{255, 0, 0, 255};
  const cg::Pixel clear_{0, 0, 0, 0};
};

TEST_F(ImageEffectsTest, BadgeIsARedCircleOrCapsuleSizedByFactorAndText) {
  struct Case {
    std::optional<std::string> text;
    double factor;
    double width;  // 0: wider than the height
    double height;
    bool drawsText;
  };
  // A factor of 0 gives the same 25 points as a factor of 1, and other factors multiply that: 0.5
  // gives 12.5 and 2 gives 50. Two digits keep the height but widen the circle into a capsule.
  const std::vector<Case> cases = {
      {std::nullopt, 0.5, 12.5, 12.5, false},
      {"7", 0, 25, 25, true},
      {"", 2, 50, 50, false},
      {"12", 1, 0, 25, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>") + " at " + std::to_string(c.factor));
    auto badge = ImageEffects::badgeImageWithText(c.text, c.factor);
    ASSERT_TRUE(badge);
    // Within the pixel that rounding a half-point size gives.
    const double pixel = 1 / ui::Screen::main().scale();
    EXPECT_NEAR(badge->size().height, c.height, pixel);
    if (c.width > 0) {
      EXPECT_NEAR(badge->size().width, c.width, pixel);
    } else {
      EXPECT_GT(badge->size().width, c.height + 2);
    }
    EXPECT_DOUBLE_EQ(badge->scale(), ui::Screen::main().scale());
    // Round: the corners stay clear, the left middle is red.
    EXPECT_EQ(at(*badge, 0.5, 0.5), clear_);
    EXPECT_EQ(at(*badge, badge->size().width - 0.5, badge->size().height - 0.5), clear_);
    // The sample point moves with the badge's size: 1 point from the left edge at height 12.5, and
    // 4 points at height 50.
    EXPECT_EQ(at(*badge, 2 * c.height / 25, badge->size().height / 2), red_);
    EXPECT_EQ(countWhite(*badge) > 0, c.drawsText);
  }
}

// The canvas is the smallest one that holds both pictures. A negative origin pushes the receiver
// right or down by that amount, and the parts neither picture covers stay clear.
TEST_F(ImageEffectsTest, OverlayGrowsTheCanvasForNegativeOriginsAndKeepsZeroSizes) {
  auto base = block({20, 20}, {1, 0, 0, 1}, {{0, 0}, {20, 20}});
  auto over = block({10, 10}, {0, 0, 1, 1}, {{0, 0}, {10, 10}});
  const cg::Pixel blue{0, 0, 255, 255};

  // Up and to the left: the receiver moves to (10, 5), the overlay sits at the origin.
  auto left = ImageEffects::imageOverlaidWithImage(*base, *over, {{-10, -5}, {10, 10}});
  ASSERT_TRUE(left);
  // The width is the receiver's 20 plus the 10 to its left, the height its 20 plus the 5 above.
  EXPECT_DOUBLE_EQ(left->size().width, 30);
  EXPECT_DOUBLE_EQ(left->size().height, 25);
  EXPECT_EQ(at(*left, 5, 2), blue);
  EXPECT_EQ(at(*left, 12, 12), red_);
  // This point is left of the moved receiver and below the overlay. The next one is above the
  // receiver and right of the overlay.
  EXPECT_EQ(at(*left, 2, 20), clear_);
  EXPECT_EQ(at(*left, 28, 2), clear_);

  // The settings badge's place: (14, -7) with no size takes the overlay's own.
  auto badge = ImageEffects::imageOverlaidWithImage(*base, *over, {{14, -7}, {0, 0}});
  ASSERT_TRUE(badge);
  // The overlay's own 10 points reach from 14 to 24, past the receiver's 20, and the height is 20
  // plus the 7 above.
  EXPECT_DOUBLE_EQ(badge->size().width, 24);
  EXPECT_DOUBLE_EQ(badge->size().height, 27);
  EXPECT_EQ(at(*badge, 18, 2), blue);
  EXPECT_EQ(at(*badge, 2, 10), red_);
  EXPECT_EQ(at(*badge, 2, 2), clear_);
  EXPECT_EQ(at(*badge, 22, 25), clear_);
}

TEST_F(ImageEffectsTest, TintFillsOnlyTheOpaqueShapeAndNullMeansWhite) {
  // Opaque on the left half only.
  auto shape = block({20, 10}, {0.2, 0.3, 0.4, 1}, {{0, 0}, {10, 10}});
  auto green = ImageEffects::imageTintedWithColor(*shape, ui::Color::withRGBA(0, 1, 0, 1));
  ASSERT_TRUE(green);
  EXPECT_EQ(green->size().width, 20);
  // The shape's own colour leaves no trace in the result: only its opacity decides where the tint
  // goes.
  EXPECT_EQ(at(*green, 5, 5), (cg::Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(*green, 15, 5), clear_);

  auto white = ImageEffects::imageTintedWithColor(*shape, nullptr);
  ASSERT_TRUE(white);
  EXPECT_EQ(at(*white, 5, 5), (cg::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(at(*white, 15, 5), clear_);
}

// Both sizes start from the radius in pixels, that is points times scale, and come out odd so that
// the box has a middle pixel.
TEST_F(ImageEffectsTest, KernelSizesAreOddAndScaledToPixels) {
  // The frosted kernel is about 1.88 times the pixel radius: 20 at scale 2 is 40 pixels and gives
  // 75, and at scale 3 it is 60 pixels and gives 113.
  EXPECT_EQ(ImageEffects::frostedGlassKernelSize(20, 2), 75u);
  EXPECT_EQ(ImageEffects::frostedGlassKernelSize(20, 3), 113u);
  // The plain box takes the pixel radius itself: 2 × 2 = 4 is even and goes up to 5, while 1.5 × 2
  // = 3 is odd already and stays.
  EXPECT_EQ(ImageEffects::boxBlurKernelSize(2, 2), 5u);
  EXPECT_EQ(ImageEffects::boxBlurKernelSize(1.5, 2), 3u);
}

TEST_F(ImageEffectsTest, FrostedGlassAnswersNullWithOneReportPerBadInput) {
  auto& reporter = dvcr_testing::DodevadarudCallRecorder::shared();
  // The report's line reaches the crash reporter's log as it is written.
  const auto& logger = DodevadarudLogger::sharedInstance();
  // Without a formatter the line can be compared from its very first character.
  logger->setLogFormatter(nullptr);
  LKLog::addLogger(logger, LKLogLevelAll);
  auto thin = ui::Image::withBitmap(cg::Image::filled(1, 20, {1, 0, 0, 1}, 2));  // 0.5 × 10 points
  auto good = block({10, 10}, {1, 0, 0, 1}, {{0, 0}, {10, 10}});
  // An image with no bitmap behind it, which is what the mask check has to refuse.
  auto empty = std::make_shared<ui::Image>(nullptr);
  struct Case {
    ui::ImagePtr image, mask;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {thin, nullptr, "*** error: invalid size: (0.50 x 10.00). Both dimensions must be >= 1: "},
           {good, empty, "*** error: maskImage must be backed by a CGImage: "}}) {
    SCOPED_TRACE(c.message);
    // The recorder is shared, so it is emptied for each case; otherwise the counts of one below
    // would include the case before.
    reporter.clearRecords();
    EXPECT_FALSE(ImageEffects::applyBlurWithRadius(*c.image, 5, nullptr, 1.8, c.mask));
    // A hard stop, because the lines below index the first record.
    ASSERT_EQ(reporter.recordedErrors().size(), 1u);
    // Only the start is compared; what follows the colon describes the particular image and is
    // left open.
    EXPECT_EQ(reporter.recordedErrors()[0].localizedDescription().rfind(c.message, 0), 0u);
    // Under the names crash reports have always grouped it by.
    EXPECT_EQ(reporter.recordedErrors()[0].domain(), "UIImage+Utilities");
    auto lines = reporter.userLog();
    ASSERT_EQ(lines.size(), 1u);
    // The number in the line is taken from the recorded error's code, which ties log and report
    // together without fixing its value here.
    const std::string site = "** ERROR ** | UIImage+Utilities:" + std::to_string(reporter.recordedErrors()[0].code()) +
                             " | -[UIImage(Utilities) applyBlurWithRadius:tintColor:saturationDeltaFactor:maskImage:] | ";
    EXPECT_EQ(lines[0].rfind(site, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
  }
  // The logger is a shared instance and would go on receiving lines from later tests if it stayed
  // added.
  LKLog::removeLogger(logger);
}

TEST_F(ImageEffectsTest, FrostedGlassWithoutBlurIsTheReceiverUnderTheTint) {
  auto image = block({10, 10}, {1, 0, 0, 1}, {{0, 0}, {5, 10}});
  auto result = ImageEffects::applyBlurWithRadius(*image, 0, ui::Color::withRGBA(0, 0, 1, 0.5), 1, nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size().width, 10);
  // Half-strength blue over opaque red leaves about 127.5 of each channel, which lands on 127 and
  // 128.
  EXPECT_EQ(at(*result, 2, 5), (cg::Pixel{127, 0, 128, 255}));
  // The receiver is clear here, yet the tint covers it too. The pixel reads as full blue at alpha
  // 128, so colours come back not multiplied by alpha.
  EXPECT_EQ(at(*result, 8, 5), (cg::Pixel{0, 0, 255, 128}));
}

TEST_F(ImageEffectsTest, FrostedGlassBlursEdgesSaturatesAndKeepsToTheMask) {
  // Left half black, right half white, opaque: the blur greys the border
  // and leaves the far sides alone.
  cg::ImageContext context({60, 20}, true, ui::Screen::main().scale());
  context.setFillColor(cg::Rgba::white());
  context.fillRect({{30, 0}, {30, 20}});
  auto halves = ui::Image::withBitmap(context.makeImage());
  auto blurred = ImageEffects::applyBlurWithRadius(*halves, 2, nullptr, 1, nullptr);
  ASSERT_TRUE(blurred);
  // Both far samples lie 28 points from the border, well beyond what a radius of 2 points reaches.
  EXPECT_EQ(at(*blurred, 2, 10), (cg::Pixel{0, 0, 0, 255}));
  EXPECT_EQ(at(*blurred, 58, 10), (cg::Pixel{255, 255, 255, 255}));
  cg::Pixel border = at(*blurred, 30, 10);
  // A loose range is enough: the first white column must have turned grey, whatever the exact
  // weights at this scale.
  EXPECT_GT(border.r, 60);
  EXPECT_LT(border.r, 200);

  // A kernel of one pixel leaves the pixels; saturation 0 turns red into its luma grey.
  auto red = block({10, 10}, {1, 0, 0, 1}, {{0, 0}, {10, 10}});
  auto grey = ImageEffects::applyBlurWithRadius(*red, 0.1, nullptr, 0, nullptr);
  ASSERT_TRUE(grey);
  // Red's share in the luma is about 0.2126, and 255 × 0.2126 is 54.2.
  EXPECT_EQ(at(*grey, 5, 5), (cg::Pixel{54, 54, 54, 255}));

  // Masked to the left half: the right half stays red.
  auto mask = block({10, 10}, {0, 0, 0, 1}, {{0, 0}, {5, 10}});
  auto masked = ImageEffects::applyBlurWithRadius(*red, 0.1, nullptr, 0, mask);
  ASSERT_TRUE(masked);
  EXPECT_EQ(at(*masked, 2, 5), (cg::Pixel{54, 54, 54, 255}));
  EXPECT_EQ(at(*masked, 8, 5), red_);
}

TEST_F(ImageEffectsTest, RepeatedBoxBlurSpreadsAPixelAndKeepsScaleAndOrientation) {
  std::vector<uint32_t> pixels(25, 0);
  // Rows are five pixels long, so index 12 is column 2 of row 2.
  pixels[12] = 0xFFFFFFFF;  // a white dot in the middle of 5 × 5
  auto dot = ui::Image::withBitmap(
      std::make_shared<cg::Image>(5, 5, pixels, 2, cg::ImageOrientation::Right));
  auto once = ImageEffects::blurredImageWithRadius(dot, 1.5, 1, nullptr);  // kernel 3
  ASSERT_TRUE(once);
  EXPECT_EQ(once->scale(), 2);
  EXPECT_EQ(once->orientation(), cg::ImageOrientation::Right);
  const auto& bitmap = *once->bitmap();
  EXPECT_EQ(bitmap.premultipliedPixels()[12], 0x1C1C1C1Cu);  // 255 / 9 rounded
  // Index 6 is the diagonal neighbour and gets the same ninth as the middle. Index 0 is two steps
  // away, outside the 3 × 3 box, and stays empty.
  EXPECT_EQ(bitmap.premultipliedPixels()[6], 0x1C1C1C1Cu);
  EXPECT_EQ(bitmap.premultipliedPixels()[0], 0u);

  // With no passes the pixels come back unchanged.
  EXPECT_EQ(ImageEffects::blurredImageWithRadius(dot, 1.5, 0, nullptr)->bitmap()->premultipliedPixels(), pixels);
  auto tiny = ui::Image::withBitmap(cg::Image::filled(1, 1, {1, 1, 1, 1}, 2));  // 0.5 × 0.5 points
  // A picture under one point in size is handed back as the very same object, since the comparison
  // is between pointers.
  EXPECT_EQ(ImageEffects::blurredImageWithRadius(tiny, 2, 3, nullptr), tiny);

  // A tint lightens every pixel by a quarter of itself.
  auto tinted = ImageEffects::blurredImageWithRadius(dot, 1.5, 1, ui::Color::withRGBA(1, 0, 0, 1));
  // The blurred dot does not reach the corner, so it shows the tint alone: a quarter of 255 is
  // 63.75, read as alpha 64, even though the tint was given fully opaque.
  cg::Pixel corner = tinted->bitmap()->pixel(0, 0);
  EXPECT_EQ(corner.a, 64);
  EXPECT_EQ(corner.r, 255);
  EXPECT_EQ(corner.g, 0);
}

TEST_F(ImageEffectsTest, CircleMaskUnrotatedAndResizedImages) {
  auto circle = ImageEffects::imageWithCircleSize({20, 20}, ui::Color::red());
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->size().width, 20);
  EXPECT_EQ(at(*circle, 10, 10), red_);
  // The point (1, 1) is about 12.7 points from the centre, outside the radius of 10.
  EXPECT_EQ(at(*circle, 1, 1), clear_);

  // Black shows the receiver, white hides it.
  auto red = block({10, 10}, {1, 0, 0, 1}, {{0, 0}, {10, 10}});
  auto mask = ui::Image::withBitmap(cg::Image::filled(2, 1, {1, 1, 1, 1}, 1));
  {
    // An opaque context starts out black, so filling the second pixel white gives a mask of black
    // then white, stretched over the whole receiver.
    cg::ImageContext left({2, 1}, true, 1);
    left.setFillColor(cg::Rgba::white());
    left.fillRect({{1, 0}, {1, 1}});
    mask = ui::Image::withBitmap(left.makeImage());
  }
  auto masked = ImageEffects::imageWithMask(*red, *mask);
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->scale(), 1);
  // At scale 1 a point is a pixel, so the size in points equals the receiver's pixel width.
  EXPECT_EQ(masked->size().width, red->bitmap()->pixelWidth());
  // Both samples keep to the outer edges, away from the middle, where the stretched mask may blend
  // black into white.
  EXPECT_EQ(masked->bitmap()->pixel(2, 5), red_);
  EXPECT_EQ(masked->bitmap()->pixel(masked->bitmap()->pixelWidth() - 2, 5), clear_);

  // Two pixels side by side, red then blue, shown turned clockwise: upright
  // they stand red over blue... in the turn's order, at scale 1.
  std::vector<uint32_t> pair = {0xFFFF0000, 0xFF0000FF};
  auto turned = ui::Image::withBitmap(std::make_shared<cg::Image>(2, 1, pair, 1, cg::ImageOrientation::Right));
  // An image that is already upright comes back as the same object, not as a redrawn copy.
  EXPECT_EQ(ImageEffects::imageUnrotated(red), red);
  auto upright = ImageEffects::imageUnrotated(turned);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->orientation(), cg::ImageOrientation::Up);
  EXPECT_EQ(upright->bitmap()->pixelWidth(), 1);
  EXPECT_EQ(upright->bitmap()->pixelHeight(), 2);
  // The expected order is taken from the bitmap's own normalized form, so the two ways of turning
  // must agree.
  EXPECT_EQ(upright->bitmap()->pixel(0, 0), turned->bitmap()->normalized()->pixel(0, 0));
  EXPECT_EQ(upright->bitmap()->pixel(0, 1), turned->bitmap()->normalized()->pixel(0, 1));

  // Resizing keeps scale and orientation; a turned image draws the size swapped.
  auto half = ImageEffects::imageResizedToSize(*red, {5, 4});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->size().width, 5);
  EXPECT_EQ(half->size().height, 4);
  EXPECT_EQ(half->scale(), red->scale());
  EXPECT_EQ(at(*half, 2, 2), red_);
  // The size asked for is the one seen on screen. Stored sideways at scale 1, 3 × 6 becomes a
  // bitmap 6 wide and 3 high, which is why blue is looked for in column 5.
  auto resizedTurned = ImageEffects::imageResizedToSize(*turned, {3, 6});
  ASSERT_TRUE(resizedTurned);
  EXPECT_EQ(resizedTurned->orientation(), cg::ImageOrientation::Right);
  EXPECT_EQ(resizedTurned->size().width, 3);
  EXPECT_EQ(resizedTurned->size().height, 6);
  EXPECT_EQ(resizedTurned->bitmap()->pixel(0, 0), (cg::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(resizedTurned->bitmap()->pixel(5, 0), (cg::Pixel{0, 0, 255, 255}));
}

TEST_F(ImageEffectsTest, ButtonBackgroundIsTheKitsTintedImageWithCapsOfSix) {
  // A main bundle holding the kit's resource bundle.
  ns::Bundle::setMainBundlePath(std::string(QUILLBOX_SOURCE_DIR) + "/Libraries/AppSupportKit/Resources");
  auto button = ImageEffects::stretchableImageForButtonBackgroundWithColor(ui::Color::withRGBA(0, 1, 0, 1));
  // Put back before the first assertion, because a failed ASSERT leaves the test at once and would
  // keep the changed path for later tests.
  ns::Bundle::setMainBundlePath({});
  ASSERT_TRUE(button);
  EXPECT_EQ(button->capInsets(), (ui::EdgeInsets{6, 6, 6, 6}));
  // Two caps of 6 leave a single point in the middle to stretch.
  EXPECT_EQ(button->size().width, 13);
  EXPECT_EQ(at(*button, 6.5, 6.5), (cg::Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(*button, 0.2, 0.2), clear_);
}

}  // namespace
