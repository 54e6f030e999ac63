#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "Libraries/UIComponents/QBArcLayerView.h"
#include "Libraries/UIComponents/QBIndefiniteAnimatedView.h"
#include "Libraries/UIComponents/QBProgressAnimatedView.h"
#include "Libraries/UIComponents/QBRadialGradientLayer.h"
#include "Libraries/UIComponents/QBRingSpinnerView.h"
#include "Platform/Graphics/Image.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using RingTest = ui::testing::InterfaceTest;

// Writes the picture as a PNG file and reads it back, so the pixels checked
// are the ones the file holds.
std::shared_ptr<const cg::Image> throughPNG(const std::shared_ptr<const cg::Image>& image,
                                            const std::string& name) {
  EXPECT_NE(image, nullptr);
  if (!image) return nullptr;
  const auto path = std::filesystem::temp_directory_path() / ("ring_test_" + name + ".png");
  const ns::Data png = image->pngData();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  auto read = cg::Image::fromFile(path.string());
  std::filesystem::remove(path);
  return read;
}

// Alpha of the pixel at `angle` (radians, y down) on a circle of `radius`
// points around `center`.
int alphaAt(const cg::Image& image, double scale, ui::Point center, double radius, double angle) {
  const double x = (center.x + radius * std::cos(angle)) * scale;
  const double y = (center.y + radius * std::sin(angle)) * scale;
  return image.pixel(static_cast<int>(x), static_cast<int>(y)).a;
}

constexpr double kPi = std::numbers::pi;

TEST_F(RingTest, ProgressRingDrawsTheShownFractionFromTheTop) {
  auto superview = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  auto ring = std::make_shared<QBProgressAnimatedView>();
  ring->setRadius(18);
  ring->setStrokeThickness(2);
  ring->setStrokeColor(ui::Color::black());
  ring->setStrokeEnd(0.5);
  ring->sizeToFit();
  EXPECT_EQ(ring->bounds().size, (ui::Size{48, 48}));
  superview->addSubview(ring);
  ASSERT_NE(ring->currentLayer(), nullptr);

  const double scale = ring->currentLayer()->contentsScale;
  auto image = throughPNG(ring->ringAnimatedLayer().render(), "progress");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelWidth(), static_cast<int>(48 * scale));
  const ui::Point c{24, 24};
  struct Case {
    double angle;
    bool drawn;
  };
  // Half a turn clockwise from the top: the right side is drawn, the left not.
  for (const Case& k : {Case{-kPi / 2 + 0.2, true}, Case{0, true}, Case{kPi / 2 - 0.2, true},
                        Case{kPi, false}, Case{-kPi / 2 - 0.3, false}}) {
    const int a = alphaAt(*image, scale, c, 18, k.angle);
    if (k.drawn) {
      EXPECT_GT(a, 200) << k.angle;
    } else {
      EXPECT_EQ(a, 0) << k.angle;
    }
  }
  EXPECT_EQ(alphaAt(*image, scale, c, 0, 0), 0);  // the centre stays clear

  // Out of its superview the layer is forgotten.
  ring->removeFromSuperview();
  EXPECT_EQ(ring->currentLayer(), nullptr);
}

// Both HUD rings end in round tips: just past either end of the shown arc,
// within half the stroke's thickness, the tip is drawn; further on nothing.
TEST_F(RingTest, HudRingsEndInRoundTips) {
  auto superview = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  auto ring = std::make_shared<QBProgressAnimatedView>();
  auto spinner = std::make_shared<QBIndefiniteAnimatedView>();
  for (QBArcLayerView* view : {static_cast<QBArcLayerView*>(ring.get()), static_cast<QBArcLayerView*>(spinner.get())}) {
    view->setRadius(24);
    view->setStrokeThickness(6);
    view->setStrokeColor(ui::Color::black());
    view->sizeToFit();
  }
  ring->setStrokeEnd(0.25);
  superview->addSubview(ring);
  superview->addSubview(spinner);
  const double scale = 2, radius = 24;
  const ui::Point c{32, 32};  // the square's side is 2 * (24 + 3 + 5)
  auto ringPicture = throughPNG(ui::ScreenPicture::capture(*ring, scale), "ring-tips");
  // At rest the spinner's arc runs over two turns from the top, shown
  // from 0.015 to 0.485 of them: its head stands short of the top.
  auto spinnerPicture = throughPNG(ui::ScreenPicture::capture(*spinner, scale), "spinner-tips");
  ASSERT_TRUE(ringPicture && spinnerPicture);
  const double spinnerHead = 3 * kPi / 2 + 4 * kPi * 0.485;
  struct Case {
    const char* what;
    const cg::Image* picture;
    double end;   // the angle where the arc ends
    double past;  // points along the circle past that end (minus: before the start)
    bool drawn;
  };
  const Case cases[] = {
      {"ring's start", ringPicture.get(), -kPi / 2, -2, true},
      {"ring's start, beyond the tip", ringPicture.get(), -kPi / 2, -4.5, false},
      {"ring's end", ringPicture.get(), 0, 2, true},
      {"ring's end, beyond the tip", ringPicture.get(), 0, 4.5, false},
      {"spinner's head", spinnerPicture.get(), spinnerHead, 2, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int a = alphaAt(*k.picture, scale, c, radius, k.end + k.past / radius);
    if (k.drawn) {
      EXPECT_GT(a, 100);
    } else {
      EXPECT_LT(a, 10);
    }
  }
}

TEST_F(RingTest, SpinnerIsMaskedIntoATail) {
  auto superview = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  auto spinner = std::make_shared<QBIndefiniteAnimatedView>();
  spinner->setRadius(24);
  spinner->setStrokeThickness(2);
  spinner->setStrokeColor(ui::Color::black());
  spinner->sizeToFit();
  superview->addSubview(spinner);
  const ui::ShapeLayer& layer = spinner->indefiniteAnimatedLayer();
  EXPECT_TRUE(layer.maskAnimations.has("rotate"));
  EXPECT_TRUE(layer.hasAnimation("progress"));
  ASSERT_NE(layer.maskImage, nullptr) << "the bundle's angle-mask image";
  auto image = throughPNG(layer.render(), "spinner");
  ASSERT_NE(image, nullptr);
  const ui::Point c{30, 30};
  const int right = alphaAt(*image, layer.contentsScale, c, 24, 0);
  const int bottom = alphaAt(*image, layer.contentsScale, c, 24, kPi / 2);
  const int left = alphaAt(*image, layer.contentsScale, c, 24, kPi);
  EXPECT_GT(right, 0);
  EXPECT_LT(right, bottom);
  EXPECT_LT(bottom, left);
  EXPECT_EQ(alphaAt(*image, layer.contentsScale, c, 0, 0), 0);
}

TEST_F(RingTest, SameRadiusKeepsTheLayerAndANewOneRebuildsIt) {
  auto superview = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  auto spinner = std::make_shared<QBIndefiniteAnimatedView>();
  spinner->setRadius(18);
  superview->addSubview(spinner);
  const int builds = spinner->layerBuilds();
  spinner->setRadius(18);
  EXPECT_EQ(spinner->layerBuilds(), builds);
  spinner->setRadius(24);
  EXPECT_EQ(spinner->layerBuilds(), builds + 1);
  EXPECT_DOUBLE_EQ(spinner->currentLayer()->arcRadius, 24);
  // Whatever size is asked, the spinner wants its own square.
  EXPECT_EQ(spinner->sizeThatFits({500, 3}), (ui::Size{2 * (24 + 0 + 5), 2 * (24 + 0 + 5)}));
}

TEST_F(RingTest, RadialGradientDarkensAwayFromItsCentre) {
  QBRadialGradientLayer layer;
  layer.setFrame(ui::Rect(0, 0, 100, 60));
  layer.setGradientCenter({50, 20});
  auto image = throughPNG(layer.drawInContext(1), "gradient");
  ASSERT_NE(image, nullptr);
  EXPECT_LE(image->pixel(50, 20).a, 5);
  EXPECT_NEAR(image->pixel(50 + 30, 20).a, 0.75 * 255 * 0.5, 3);  // half the radius of 60
  EXPECT_EQ(image->pixel(99, 59).a, 191);                          // past the end: 0.75
  EXPECT_EQ(image->pixel(99, 59).r, 0);
}

TEST_F(RingTest, RingSpinnerLeavesAnEighthOpen) {
  auto spinner = std::make_shared<QBRingSpinnerView>(ui::Rect(0, 0, 40, 20));
  EXPECT_DOUBLE_EQ(spinner->progressLayer().arcRadius, 9.25);
  spinner->setLineWidth(3);
  EXPECT_DOUBLE_EQ(spinner->progressLayer().arcRadius, 8.5);

  spinner->setFrame(ui::Rect(0, 0, 40, 40));
  spinner->setTintColor(ui::Color::red());
  auto image = throughPNG(spinner->progressLayer().render(), "ringspinner");
  ASSERT_NE(image, nullptr);
  const double scale = spinner->progressLayer().contentsScale;
  const double r = spinner->progressLayer().arcRadius;
  const ui::Point c{20, 20};
  EXPECT_EQ(alphaAt(*image, scale, c, r, -3 * kPi / 8), 0);  // the open eighth
  EXPECT_GT(alphaAt(*image, scale, c, r, kPi / 2), 200);
  EXPECT_GT(alphaAt(*image, scale, c, r, kPi), 200);
  const double x = (c.x + r * std::cos(kPi / 2)) * scale, y = (c.y + r * std::sin(kPi / 2)) * scale;
  EXPECT_GT(image->pixel(static_cast<int>(x), static_cast<int>(y)).r, 200);  // in the tint colour
}

// A spinner made apart and then added to a tinted view draws in that tint.
TEST_F(RingTest, RingSpinnerAddedToATintedViewStrokesInItsTint) {
  auto screen = ui::View::make(ui::Rect(0, 0, 40, 40));
  screen->setTintColor(ui::Color::withRGBA(0, 0.8, 0));
  auto spinner = std::make_shared<QBRingSpinnerView>(ui::Rect(0, 0, 40, 40));
  screen->addSubview(spinner);
  const double scale = 2, r = spinner->progressLayer().arcRadius;
  auto picture = throughPNG(ui::ScreenPicture::capture(*screen, scale), "tinted");
  ASSERT_NE(picture, nullptr);
  const cg::Pixel stroke = picture->pixel(static_cast<int>(20 * scale), static_cast<int>((20 + r) * scale));
  EXPECT_GT(stroke.a, 200);
  EXPECT_GT(stroke.g, 150) << "green";
  EXPECT_LT(stroke.b, 60) << "not the system's blue";
}

TEST_F(RingTest, RingSpinnerStartsOnceAndHidesWhenStopped) {
  QBRingSpinnerView spinner(ui::Rect(0, 0, 20, 20));
  EXPECT_FALSE(spinner.isAnimating());
  spinner.setHidesWhenStopped(true);
  EXPECT_TRUE(spinner.isHidden());
  spinner.startAnimating();
  spinner.startAnimating();
  EXPECT_TRUE(spinner.isAnimating());
  EXPECT_EQ(spinner.progressLayer().animations.size(), 1u);
  EXPECT_FALSE(spinner.isHidden());
  spinner.stopAnimating();
  EXPECT_FALSE(spinner.isAnimating());
  EXPECT_TRUE(spinner.isHidden());
  spinner.setHidesWhenStopped(false);
  EXPECT_FALSE(spinner.isHidden());
  spinner.stopAnimating();  // already stopped: only the hidden state could change
  EXPECT_FALSE(spinner.isHidden());
}

TEST_F(RingTest, RingSpinnerTurnsOnceASecondEasedInAndOutInEachPicture) {
  auto spinner = std::make_shared<QBRingSpinnerView>(ui::Rect(0, 0, 40, 40));
  spinner->startAnimating();
  const ui::Animation* spin = spinner->progressLayer().animations.find(QBRingSpinnerView::kRotationAnimationKey);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->keyPath, "transform.rotation");
  EXPECT_EQ(spin->fromValue, 0.0);
  EXPECT_EQ(spin->toValue, 2 * kPi);
  EXPECT_EQ(spin->duration, 1);
  EXPECT_EQ(spin->repeatCount, ui::kRepeatForever);
  EXPECT_EQ(spin->timingFunction, ui::MediaTimingFunction::easeInEaseOut());

  // At rest the open eighth is centred at -3π/8. Eased in and out, a
  // quarter of a second turns the ring by 0.129 of a turn (an even turn
  // would be a quarter), half a second by half a turn; each second repeats.
  struct Case {
    double at;
    double turned;
  };
  const Case cases[] = {{0, 0}, {0.25, 0.12916 * 2 * kPi}, {0.5, kPi}, {1.25, 0.12916 * 2 * kPi}};
  const double scale = 2, r = spinner->progressLayer().arcRadius;
  const ui::Point c{20, 20};
  double now = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.at);
    advance(k.at - now);
    now = k.at;
    auto picture = throughPNG(ui::ScreenPicture::capture(*spinner, scale), "turning");
    ASSERT_NE(picture, nullptr);
    const double gap = -3 * kPi / 8 + k.turned;
    EXPECT_EQ(alphaAt(*picture, scale, c, r, gap), 0) << "the open eighth has turned with the clock";
    EXPECT_GT(alphaAt(*picture, scale, c, r, gap + kPi), 200);
    if (k.turned > 0) {
      EXPECT_GT(alphaAt(*picture, scale, c, r, -3 * kPi / 8), 200) << "where the gap was";
    }
  }
  spinner->stopAnimating();
  auto stopped = throughPNG(ui::ScreenPicture::capture(*spinner, scale), "stopped");
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(alphaAt(*stopped, scale, c, r, -3 * kPi / 8), 0) << "a stopped ring stands at rest";
}

TEST_F(RingTest, HudSpinnerTurnsItsTailAndSlidesItsArcByTheClock) {
  auto superview = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  auto spinner = std::make_shared<QBIndefiniteAnimatedView>();
  spinner->setRadius(24);
  spinner->setStrokeThickness(2);
  spinner->setStrokeColor(ui::Color::black());
  spinner->sizeToFit();
  superview->addSubview(spinner);
  const ui::ShapeLayer& layer = spinner->indefiniteAnimatedLayer();

  // Both a second long, even, for ever, kept when done.
  const ui::Animation* rotate = layer.maskAnimations.find("rotate");
  const ui::Animation* progress = layer.animations.find("progress");
  ASSERT_TRUE(rotate && progress);
  for (const ui::Animation* a : {rotate, progress}) {
    EXPECT_EQ(a->duration, 1);
    EXPECT_EQ(a->repeatCount, ui::kRepeatForever);
    EXPECT_EQ(a->timingFunction, ui::MediaTimingFunction::linear());
    EXPECT_FALSE(a->removedOnCompletion);
  }
  EXPECT_EQ(rotate->keyPath, "transform.rotation");
  EXPECT_EQ(rotate->fromValue, std::nullopt);
  EXPECT_EQ(rotate->toValue, 2 * kPi);
  ASSERT_EQ(progress->animations.size(), 2u);
  EXPECT_EQ(progress->animations[0].keyPath, "strokeStart");
  EXPECT_EQ(progress->animations[0].fromValue, 0.015);
  EXPECT_EQ(progress->animations[0].toValue, 0.515);
  EXPECT_EQ(progress->animations[1].keyPath, "strokeEnd");
  EXPECT_EQ(progress->animations[1].fromValue, 0.485);
  EXPECT_EQ(progress->animations[1].toValue, 0.985);

  // A quarter of a second moves the arc's window by an eighth of its two
  // turns and turns the tail by a quarter: the whole spinner has turned a
  // quarter clockwise, and a second later it stands there again.
  const double scale = 2, radius = 24;
  const ui::Point c{30, 30};
  auto atRest = throughPNG(ui::ScreenPicture::capture(*spinner, scale), "spinner-rest");
  advance(0.25);
  auto quarter = throughPNG(ui::ScreenPicture::capture(*spinner, scale), "spinner-quarter");
  advance(1);
  auto again = throughPNG(ui::ScreenPicture::capture(*spinner, scale), "spinner-again");
  ASSERT_TRUE(atRest && quarter && again);
  const ui::ShapeLayer shown = layer.presentation(ui::mediaTime());
  EXPECT_NEAR(shown.strokeStart, 0.14, 1e-9);
  EXPECT_NEAR(shown.strokeEnd, 0.61, 1e-9);
  EXPECT_NEAR(shown.maskRotation, kPi / 2, 1e-9);
  int moved = 0;
  for (int i = 0; i < 8; ++i) {
    const double angle = i * kPi / 4;
    const int before = alphaAt(*atRest, scale, c, radius, angle);
    SCOPED_TRACE(angle);
    EXPECT_NEAR(alphaAt(*quarter, scale, c, radius, angle + kPi / 2), before, 12);
    EXPECT_NEAR(alphaAt(*again, scale, c, radius, angle + kPi / 2), before, 12);
    if (std::abs(alphaAt(*quarter, scale, c, radius, angle) - before) > 40) ++moved;
  }
  EXPECT_GT(moved, 0) << "the tail is no longer where it was";
}

}  // namespace
