// Blur radii that no box can hold: negative, not a number, or far larger
// than any bitmap. Each blur ends with a sound picture instead of failing
// to allocate or running for minutes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Libraries/AppSupportKit/ImageEffects.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/Graphics/PixelFilters.h"
#include "Platform/UIKit/Screen.h"

namespace {

class BlurRadiusTest : public ::testing::Test {
 protected:
  ns::testing::TemporaryDevice device_;
};

// 8 x 4 points: black on the left half, white on the right.
ui::ImagePtr halves(double scale) {
  cg::ImageContext context({8, 4}, false, scale);
  context.setFillColor({0, 0, 0, 1});
  context.fillRect({{0, 0}, {4, 4}});
  context.setFillColor({1, 1, 1, 1});
  context.fillRect({{4, 0}, {4, 4}});
  return ui::Image::withBitmap(context.makeImage());
}

TEST_F(BlurRadiusTest, KernelSizesStayBetweenNoneAndTheLargestBox) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double radius;
    unsigned kernel;
  };
  for (const Case& c : {Case{-5, 1}, Case{-1e9, 1}, Case{nan, 1}, Case{0, 1}, Case{1e9, cg::kMaximumBoxKernel},
                        Case{3e9, cg::kMaximumBoxKernel}, Case{inf, cg::kMaximumBoxKernel}}) {
    SCOPED_TRACE(c.radius);
    EXPECT_EQ(ImageEffects::boxBlurKernelSize(c.radius, 3), c.kernel);
    EXPECT_EQ(ImageEffects::frostedGlassKernelSize(c.radius, 3), c.kernel);
  }
  // Just below the largest box, sizes are as they always were.
  EXPECT_EQ(ImageEffects::boxBlurKernelSize(1364, 3), 4093u);
}

TEST_F(BlurRadiusTest, RepeatedBlurLeavesANegativeRadiusUnblurredAndSpreadsAHugeOne) {
  const double scale = ui::Screen::main().scale();
  auto image = halves(scale);
  const int w = image->bitmap()->pixelWidth(), h = image->bitmap()->pixelHeight();
  for (double radius : {-5.0, -1e9}) {
    SCOPED_TRACE(radius);
    auto same = ImageEffects::blurredImageWithRadius(image, radius, 2, nullptr);
    ASSERT_TRUE(same && same->bitmap());
    EXPECT_EQ(same->bitmap()->premultipliedPixels(), image->bitmap()->premultipliedPixels());
  }
  for (double radius : {1e9, 3e9}) {
    SCOPED_TRACE(radius);
    auto spread = ImageEffects::blurredImageWithRadius(image, radius, 1, nullptr);
    ASSERT_TRUE(spread && spread->bitmap());
    // A box far wider than the picture: every pixel is the mean of the
    // two halves, stretched out at the edges.
    const cg::Pixel left = spread->bitmap()->pixel(0, 0), right = spread->bitmap()->pixel(w - 1, h - 1);
    EXPECT_NEAR(left.r, 128, 2);
    EXPECT_NEAR(right.r, 128, 2);
    EXPECT_EQ(left.a, 255);
  }
}

TEST_F(BlurRadiusTest, FrostedGlassTakesAnyRadius) {
  auto image = halves(ui::Screen::main().scale());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double radius;
    bool blurred;
  };
  for (const Case& c : {Case{-5, false}, Case{nan, false}, Case{1e9, true}, Case{3e9, true}}) {
    SCOPED_TRACE(c.radius);
    auto glass = ImageEffects::applyBlurWithRadius(*image, c.radius, nullptr, 1, nullptr);
    ASSERT_TRUE(glass && glass->bitmap());
    const cg::Pixel left = glass->bitmap()->pixel(0, 0);
    if (c.blurred) {
      EXPECT_NEAR(left.r, 128, 2);
    } else {
      EXPECT_EQ(left.r, 0);
    }
  }
}

}  // namespace
