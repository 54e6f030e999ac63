// The HUD's panel size, where it stands on screen (clear of the keyboard),
// the window it is shown in, and the tilt effect.
#include <algorithm>
#include <cmath>

#include "Libraries/UIComponents/QBIndefiniteAnimatedView.h"
#include "Libraries/UIComponents/QBProgressAnimatedView.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/Window.h"

using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

// Margin above and below the panel's contents; updateHUDFrame also uses it as the least top margin
// when a minimum height is set.
constexpr double kVerticalSpacing = 12;
constexpr double kHorizontalSpacing = 12;
constexpr double kLabelSpacing = 8;
constexpr uint32_t kKeyboardMoveOptions = 6;  // user interaction, current state

// Tests for the two landscape values, so an orientation that is neither portrait nor landscape
// counts as portrait.
bool isPortrait() {
  const auto o = ui::DeviceInfo::current().orientation();
  return o != ns::DeviceOrientation::LandscapeLeft && o != ns::DeviceOrientation::LandscapeRight;
}

}  // namespace

// Sizes the panel first, then places its contents in panel coordinates. With a 28 x 28 image, a
// 100 x 20 text and no minimum size, the width is 12 + 100 + 12 = 124 and the height 12 + 20 + 28
// + 12 + 8 = 80. The image centre is then at y 26 and the label centre at 40 + 8 + 10 = 58, which
// leaves 12 below the text.
void QBProgressHUD::updateHUDFrame() {
  const bool imageUsed = imageView().image() && !imageView().isHidden();
  // A hidden image view stands for progress display. A visible one without an image makes both
  // flags false, and the panel holds the text alone.
  const bool progressUsed = imageView().isHidden();
  const std::string text = statusLabel().text();
  const bool hasText = !text.empty();

  Rect labelRect;
  if (hasText) {
    Size s = ui::sizeOfText(text, *statusLabel().font(), 200);
    // Rounding up to whole points keeps the label from being smaller than its measured text, up to
    // the limits of 200 by 300.
    labelRect = Rect(0, 0, std::ceil(std::min(s.width, 200.0)), std::ceil(std::min(s.height, 300.0)));
  }

  double contentWidth = 0, contentHeight = 0;
  if (imageUsed || progressUsed) {
    const Rect content = imageUsed ? imageView().frame() : indefiniteAnimatedView().frame();
    contentWidth = content.width();
    contentHeight = content.height();
  }

  double width = kHorizontalSpacing + std::max(labelRect.width(), contentWidth) + kHorizontalSpacing;
  double height = kVerticalSpacing + labelRect.height() + contentHeight + kVerticalSpacing;
  if (hasText && (imageUsed || progressUsed)) height += kLabelSpacing;
  width = std::max(width, minimumSize_.width);
  height = std::max(height, minimumSize_.height);
  hudView().setBounds(Rect(0, 0, width, height));

  // The contents jump to their new places even when the caller is inside an animation block.
  ui::View::performWithoutAnimation([&] {
    double centerY;
    if (hasText) {
      // Centres content and text as one group in the minimum height. With a minimum of 100 and the
      // sizes above, the top margin is (100 - 28 - 8 - 20) / 2 = 22 and the centre 22 + 14 = 36.
      centerY = std::max(kVerticalSpacing,
                         (minimumSize_.height - contentHeight - kLabelSpacing - labelRect.height()) / 2) +
                contentHeight / 2;
    } else {
      centerY = height / 2;
    }
    const double centerX = width / 2;
    indefiniteAnimatedView().setCenter({centerX, centerY});
    imageView().setCenter({centerX, centerY});
    // At -1 the ring accessors are not called, since calling them would build the rings.
    if (progress_ != -1) {
      ringView().setCenter({centerX, centerY});
      backgroundRingView().setCenter({centerX, centerY});
    }

    statusLabel().setBounds(labelRect);
    double labelCenterY;
    if (imageUsed) {
      // Reads the frame the image view got from setCenter above, so the label must be placed after
      // it.
      labelCenterY = imageView().frame().maxY() + kLabelSpacing + labelRect.height() / 2;
    } else if (progressUsed) {
      labelCenterY = indefiniteAnimatedView().frame().maxY() + kLabelSpacing + labelRect.height() / 2;
    } else {
      labelCenterY = height / 2;
    }
    statusLabel().setCenter({centerX, labelCenterY});
  });
}

// With a keyboard notification the panel moves in an animation of the keyboard's own duration;
// without one it moves at once, by the keyboard's present overlap. A notification other than the
// two "show" ones leaves the keyboard height at 0, so the panel goes back to its place on the full
// screen.
void QBProgressHUD::positionHUD(const ns::Notification* notification) {
  // Must come first: the target point and visibleKeyboardHeight() are both worked out from these
  // bounds.
  setFrame(appWindowBounds());
  const bool portrait = isPortrait();

  double keyboardHeight = 0;
  double duration = 0;
  if (notification) {
    const ns::Dictionary& info = notification->userInfo();
    const Rect begin = ui::rectValue(info.find(ui::kKeyboardFrameBeginUserInfoKey));
    if (const ns::Value* d = info.find(ui::kKeyboardAnimationDurationUserInfoKey)) duration = d->doubleValue();
    const std::string& name = notification->name();
    if (name == ui::kKeyboardWillShowNotification || name == ui::kKeyboardDidShowNotification) {
      keyboardHeight = portrait ? begin.height() : begin.width();
    }
  } else {
    keyboardHeight = visibleKeyboardHeight();
  }

  updateMotionEffectForOrientation(portrait);

  double activeHeight = bounds().height();
  if (keyboardHeight > 0) activeHeight += 2 * ui::Screen::main().statusBarHeight();
  activeHeight -= keyboardHeight;
  // Puts the panel a little above the middle of the free height. For a height of 568, a status bar
  // of 20 and a keyboard of 216, that is 568 + 40 - 216 = 392, and y is floor(176.4) = 176; with
  // no keyboard it is 255.
  const Point target{bounds().midX(), std::floor(0.45 * activeHeight)};

  if (notification) {
    // The block holds the HUD weakly, so a pending move does not keep it alive and does nothing
    // once it is gone.
    auto weak = weakSelf();
    ui::View::animate(duration, 0, kKeyboardMoveOptions, [weak, target] {
      if (auto self = weak.lock()) {
        self->moveToPoint(target, 0);
        self->hudView().setNeedsDisplay();
      }
    });
  } else {
    moveToPoint(target, 0);
  }
}

void QBProgressHUD::moveToPoint(Point point, double rotateAngle) {
  hudView().setTransform(ui::AffineTransform::rotation(rotateAngle));
  // A container's centre replaces the given point, so the keyboard does not shift the panel there.
  // The user offset is added in both cases.
  if (containerView_) {
    const Point c = containerView_->center();
    hudView().setCenter({c.x + offsetFromCenter_.x, c.y + offsetFromCenter_.y});
  } else {
    hudView().setCenter({point.x + offsetFromCenter_.x, point.y + offsetFromCenter_.y});
  }
}

void QBProgressHUD::updateMotionEffectForOrientation(bool portrait) {
  // The axes of the tilt swap in landscape.
  using Type = ui::InterpolatingMotionEffectType;
  if (portrait) {
    updateMotionEffectForXMotionEffectType(Type::TiltAlongHorizontalAxis, Type::TiltAlongVerticalAxis);
  } else {
    updateMotionEffectForXMotionEffectType(Type::TiltAlongVerticalAxis, Type::TiltAlongHorizontalAxis);
  }
}

void QBProgressHUD::updateMotionEffectForXMotionEffectType(ui::InterpolatingMotionEffectType x,
                                                           ui::InterpolatingMotionEffectType y) {
  // Replaces the group on the panel.
  motionEffects_.motionEffects = {{"center.x", x, -10, 10}, {"center.y", y, -10, 10}};
}

// Builds the chain from container or window to control to HUD. When there is neither a container
// nor a fitting window, the control stays unattached and the next call tries again.
void QBProgressHUD::updateViewHierarchy() {
  // The accessor has to run before controlView_ is used below, because it creates the control.
  ui::Control& control = controlView();
  if (!control.superview()) {
    if (containerView_) {
      containerView_->addSubview(controlView_);
    } else if (auto front = frontWindow()) {
      front->addSubview(controlView_);
    }
  } else {
    // An attached control is only raised within its present superview; a container set later takes
    // effect once the control has been removed.
    control.superview()->bringSubviewToFront(&control);
  }
  if (!superview()) control.addSubview(std::static_pointer_cast<QBProgressHUD>(shared_from_this()));
}

double QBProgressHUD::visibleKeyboardHeight() const {
  // The keyboard of this platform model is one object with a screen frame.
  const ui::Keyboard& keyboard = ui::Keyboard::shared();
  if (!keyboard.isVisible()) return 0;
  // The keyboard's screen frame is brought into HUD coordinates, so only the part that covers the
  // HUD counts.
  const Rect inHUD = convertRectFrom(keyboard.frame(), nullptr);
  const Rect overlap = inHUD.intersection(bounds());
  return overlap.isEmpty() ? 0 : overlap.height();
}

// Searches from the end of the list, where the frontmost windows stand, for a visible key window
// with a level from normal to the supported maximum; null when none fits.
std::shared_ptr<ui::Window> QBProgressHUD::frontWindow() const {
  const auto windows = ui::Application::shared().windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const auto& w = *it;
    const bool onScreen = !w->isHidden() && w->alpha() > 0;
    const bool levelOK =
        w->windowLevel() >= ui::kWindowLevelNormal && w->windowLevel() <= maxSupportedWindowLevel_;
    if (onScreen && levelOK && w->isKeyWindow()) return w;
  }
  return nullptr;
}
