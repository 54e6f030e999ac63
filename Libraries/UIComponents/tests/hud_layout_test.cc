/*
 * Checks the HUD's geometry and view tree: panel size, position, host window, mask, image view and
 * progress rings. Each test changes settings or shows the HUD through the static calls, lets
 * settle run the queued work and the 0.15 s fade, then reads frames and superviews from the shared
 * instance. Expected values are worked out from the phone's 390 x 844 screen and the measured
 * text. The HUD and its settings outlive a test, so a case that needs a new presentation dismisses
 * the old one and settles first.
 */
#include <cmath>

#include "Libraries/UIComponents/QBIndefiniteAnimatedView.h"
#include "Libraries/UIComponents/QBProgressAnimatedView.h"
#include "Libraries/UIComponents/QBRadialGradientLayer.h"
#include "Libraries/UIComponents/tests/hud_test_support.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/TextField.h"

namespace {

// The status text's box as the panel measures it: within 200 points, rounded up.
ui::Size labelBox(const std::string& text) {
  // Measured with the shared HUD's own font, so the expected sizes follow whatever font it uses.
  ui::Size s = ui::sizeOfText(text, *QBProgressHUD::sharedView()->font(), 200);
  // Height is capped at 300 points as width is at 200, and both are rounded up to whole points: a
  // measured 41.3 x 16.7 gives 42 x 17.
  return {std::ceil(std::min(s.width, 200.0)), std::ceil(std::min(s.height, 300.0))};
}

TEST_F(HudTest, PanelSizeFollowsTheSpinnerAndTheText) {
  const std::string shortText = "Saving";
  const std::string longText =
      "Reading backup... this can take a while when the backup holds many notes and folders";
  struct Case {
    QBProgressHUD::Status status;
    double spinnerSide;  // 2 x (radius + thickness / 2 + 5)
  };
  // Radius plus half the thickness is 25 without a status, giving 2 x (25 + 5) = 60, and 19 with
  // one, giving 2 x (19 + 5) = 48.
  for (const Case& c : {Case{std::nullopt, 60}, Case{shortText, 48}, Case{longText, 48}}) {
    QBProgressHUD::showWithStatus(c.status);
    settle(0.5);
    const ui::Rect panel = hud().hudView().bounds();
    const ui::Size label = c.status ? labelBox(*c.status) : ui::Size{0, 0};
    const double gap = c.status ? 8 : 0;
    SCOPED_TRACE(c.status.value_or("(none)"));
    EXPECT_EQ(hud().indefiniteAnimatedView().frame().width(), c.spinnerSide);
    // The wider of text and spinner sets the width. With no status the panel is a square: 12 + 60
    // + 12 = 84 across, and 12 + 0 + 60 + 0 + 12 = 84 down.
    EXPECT_DOUBLE_EQ(panel.width(), 12 + std::max(label.width, c.spinnerSide) + 12);
    EXPECT_DOUBLE_EQ(panel.height(), 12 + label.height + c.spinnerSide + gap + 12);
    if (c.status == longText) {
      // The limit is the 200-point text width plus 12 points of padding on each side.
      EXPECT_LE(panel.width(), 224);  // the text wraps within 200 points
      EXPECT_GT(label.height, labelBox(shortText).height);
    }
    if (c.status) {
      // The label sits 8 points under the spinner.
      EXPECT_DOUBLE_EQ(hud().statusLabel().frame().minY(), hud().indefiniteAnimatedView().frame().maxY() + 8);
    }
    QBProgressHUD::dismiss();
    settle(1);
  }
}

TEST_F(HudTest, MinimumSizeRaisesThePanelAndCentresTheContent) {
  QBProgressHUD::setMinimumSize({200, 200});
  QBProgressHUD::showWithStatus("Saving");
  settle(0.5);
  const ui::Size label = labelBox("Saving");
  EXPECT_EQ(hud().hudView().bounds().size, (ui::Size{200, 200}));
  // Spinner, gap and label are centred as one block, with at least 12 points above it; half the
  // spinner then leads to its centre. A label 20 points high would give (200 - 48 - 8 - 20) / 2 =
  // 62, and 62 + 24 = 86.
  const double expectedY = std::max(12.0, (200 - 48 - 8 - label.height) / 2) + 48.0 / 2;
  EXPECT_DOUBLE_EQ(hud().indefiniteAnimatedView().center().y, expectedY);
  EXPECT_DOUBLE_EQ(hud().indefiniteAnimatedView().center().x, 100);
}

TEST_F(HudTest, PanelStandsClearOfTheKeyboard) {
  // Phone: 390 x 844, status bar 47, keyboard 291.
  QBProgressHUD::show();
  settle(0.5);
  // Without a keyboard the centre lies 45% of the way down: 0.45 x 844 = 379.8, floored to 379.
  EXPECT_EQ(hud().hudView().center(), (ui::Point{195, std::floor(0.45 * 844)}));
  QBProgressHUD::dismiss();
  settle(1);

  auto field = std::make_shared<ui::TextField>(ui::Rect(10, 100, 200, 30));
  window_->rootViewController()->view()->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  settle(0.5);
  ASSERT_TRUE(ui::Keyboard::shared().isVisible());
  EXPECT_EQ(hud().visibleKeyboardHeight(), 291);

  QBProgressHUD::show();
  settle(0.5);
  // The keyboard's height is taken off and the status bar's is added twice: 844 + 94 - 291 = 647,
  // and 45% of that is 291.15, floored to 291.
  const double above = std::floor(0.45 * (844 + 2 * 47 - 291));
  EXPECT_EQ(hud().hudView().center(), (ui::Point{195, above}));

  // The keyboard goes: the did-hide notification moves the panel back.
  field->resignFirstResponder();
  // The HUD is still showing here, so this checks that a panel already on screen moves, not just a
  // newly shown one.
  settle(0.5);
  EXPECT_EQ(hud().hudView().center(), (ui::Point{195, std::floor(0.45 * 844)}));
}

TEST_F(HudTest, OffsetAndContainerMoveThePanel) {
  QBProgressHUD::setOffsetFromCenter({10, -20});
  QBProgressHUD::show();
  settle(0.5);
  // The offset is added after flooring: 195 + 10 = 205 across and 379 - 20 = 359 down.
  EXPECT_EQ(hud().hudView().center(), (ui::Point{205, std::floor(0.45 * 844) - 20}));
  QBProgressHUD::dismiss();
  settle(1);

  auto container = std::make_shared<ui::View>(ui::Rect(0, 0, 300, 400));
  window_->addSubview(container);
  QBProgressHUD::setContainerView(container);
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().controlView().superview(), container.get());
  // The offset set above still applies. Inside a container the panel starts from the true middle,
  // not 45% down: 150 + 10 = 160 and 200 - 20 = 180.
  EXPECT_EQ(hud().hudView().center(), (ui::Point{160, 180}));
}

TEST_F(HudTest, NoQualifyingWindowLeavesTheHUDUnattached) {
  window_->setWindowLevel(ui::kWindowLevelAlert);  // above the allowed level
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().controlView().superview(), nullptr);
  // The show counts as an activity even though no window took the HUD.
  EXPECT_EQ(hud().activityCount(), 1u);

  QBProgressHUD::dismiss();
  settle(1);
  QBProgressHUD::setMaxSupportedWindowLevel(ui::kWindowLevelAlert);
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().controlView().superview(), window_.get());
  // resetSettings does not restore this level, so the test does.
  QBProgressHUD::setMaxSupportedWindowLevel(ui::kWindowLevelNormal);
}

// A visible window at an allowed level listed after the key window does
// not take the HUD: only the key window does, whichever that is.
TEST_F(HudTest, OnlyTheKeyWindowHostsTheHUD) {
  auto other = std::make_shared<ui::Window>();
  other->setHidden(false);
  // Being last in the list rules out a HUD that simply picks the last visible window.
  ASSERT_EQ(ui::Application::shared().windows().back(), other);
  ASSERT_FALSE(other->isKeyWindow());

  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().controlView().superview(), window_.get());

  QBProgressHUD::dismiss();
  settle(1);
  // The HUD has to be detached first, so that the next show must choose a window again.
  ASSERT_EQ(hud().controlView().superview(), nullptr);
  other->makeKeyWindow();
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().controlView().superview(), other.get());
  QBProgressHUD::dismiss();
  settle(1);
  other->setHidden(true);
}

TEST_F(HudTest, MaskTypesColourTheMask) {
  QBProgressHUD::setDefaultMaskType(QBProgressHUDMaskType::Gradient);
  QBProgressHUD::show();
  settle(0.5);
  const QBRadialGradientLayer* gradient = hud().backgroundRadialGradientLayer();
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->gradientCenter(), (ui::Point{195, 422}));
  EXPECT_EQ(gradient->frame().size, (ui::Size{390, 844}));

  QBProgressHUD::setDefaultMaskType(QBProgressHUDMaskType::Black);
  // Shown again without a dismissal: changing the mask on a visible HUD must also remove the
  // gradient layer.
  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().backgroundRadialGradientLayer(), nullptr);
  EXPECT_DOUBLE_EQ(hud().backgroundView().backgroundColor()->alpha(), 0.4);
}

TEST_F(HudTest, ImageViewSizeChangeReplacesTheImageView) {
  QBProgressHUD::showInfoWithStatus("Note");
  settle(0.5);
  // Held, so a new view cannot take the old one's address.
  auto firstHeld = hud().imageView().shared_from_this();
  const ui::ImageView* first = &hud().imageView();
  EXPECT_EQ(first->bounds().size, (ui::Size{28, 28}));
  ASSERT_NE(first->image(), nullptr);
  // A template image is drawn in the tint colour rather than in its own colours.
  EXPECT_EQ(first->image()->renderingMode(), ui::ImageRenderingMode::AlwaysTemplate);
  QBProgressHUD::setImageViewSize({40, 40});
  QBProgressHUD::showInfoWithStatus("Note");
  settle(0.5);
  EXPECT_NE(&hud().imageView(), first);
  EXPECT_EQ(hud().imageView().bounds().size, (ui::Size{40, 40}));
  // Image panel: 12 + max(label, 40) + 12 wide.
  EXPECT_DOUBLE_EQ(hud().hudView().bounds().height(), 12 + labelBox("Note").height + 40 + 8 + 12);
}

TEST_F(HudTest, ProgressShowsBothRingsAndNoSpinner) {
  QBProgressHUD::showProgress(0.3f, std::string("Reading backup..."));
  settle(0.5);
  EXPECT_EQ(hud().ringView().superview(), &hud().hudView().contentView());
  EXPECT_EQ(hud().backgroundRingView().superview(), &hud().hudView().contentView());
  EXPECT_EQ(hud().indefiniteAnimatedView().superview(), nullptr);
  EXPECT_FLOAT_EQ(hud().ringView().strokeEnd(), 0.3f);
  // The background ring is a full circle whatever the progress; only the front ring follows the
  // value.
  EXPECT_EQ(hud().backgroundRingView().strokeEnd(), 1);

  QBProgressHUD::show();
  settle(0.5);
  EXPECT_EQ(hud().ringView().superview(), nullptr);
  // The ring is emptied as well as removed, so the 0.3 does not linger in it once the spinner
  // takes over.
  EXPECT_EQ(hud().ringView().strokeEnd(), 0);
  EXPECT_NE(hud().indefiniteAnimatedView().superview(), nullptr);
}

}  // namespace
