/*
 * Answers the alert's questions about device, screen and windows, and runs its spring animations.
 * Nothing is cached: each answer is read from the platform at the time of the call. The checks
 * that take an alert build on one another, from the device idiom to whether the cancel button gets
 * a panel of its own. The keyboard animation that needs a height filters the notification and then
 * hands over to the one that does not.
 */
#include "Libraries/UIComponents/QBAlertViewHelper.h"

#include <cstdlib>

#include "Libraries/UIComponents/QBAlertView.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Graphics/Image.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/ViewAnimation.h"
#include "Platform/UIKit/Window.h"
#include "Platform/UIKit/View.h"

namespace {
// Damping 1 settles without overshoot, so a panel does not bounce past its final place.
constexpr double kSpringDamping = 1.0;
constexpr double kSpringVelocity = 0.5;
}  // namespace

void QBAlertViewHelper::animateWithDuration(double duration, std::function<void()> animations,
                                            std::function<void(bool)> completion) {
  // The alert's coming, going and changing: what an action that shows it
  // waits for, as for a presented controller.
  ui::animate({duration, 0, ui::kAnimationOptionNone, kSpringDamping, kSpringVelocity, true}, std::move(animations),
              std::move(completion));
}

// No colour gives no image, so a state without a background colour stays without one.
ui::ImagePtr QBAlertViewHelper::image1x1WithColor(const ui::ColorPtr& color) {
  if (!color) return nullptr;
  cg::Rgba rgba{color->redComponent(), color->greenComponent(), color->blueComponent(),
                color->alpha()};
  return ui::Image::withBitmap(cg::Image::filled(1, 1, rgba));
}

bool QBAlertViewHelper::isNotRetina() { return ui::Screen::main().scale() == 1.0; }

bool QBAlertViewHelper::isPad() {
  return ns::Device::current().facts().idiom == ns::UserInterfaceIdiom::Pad;
}

double QBAlertViewHelper::statusBarHeight() { return ui::Screen::main().statusBarHeight(); }

bool QBAlertViewHelper::isPadAndNotForce(const QBAlertView& alert) {
  return isPad() && !alert.padShowsActionSheetFromBottom;
}

// The gap must be both set and positive. An action sheet with a gap of 8 on a phone gets a
// separate button; with a gap of 0, or centred on a pad, the button stays inside the panel.
bool QBAlertViewHelper::isCancelButtonSeparate(const QBAlertView& alert) {
  return alert.style() == QBAlertViewStyle::ActionSheet && alert.cancelButtonOffsetY != QBAlertView::kUnset &&
         alert.cancelButtonOffsetY > 0 && !isPadAndNotForce(alert);
}

// Parsing stops at the second dot, so "9.3.1" gives 9.3, enough for the comparison with 9.0 below.
double QBAlertViewHelper::systemVersion() {
  return std::strtod(ns::Device::current().facts().systemVersion.c_str(), nullptr);
}

void QBAlertViewHelper::keyboardAnimateWithNotificationUserInfo(const ns::Dictionary& userInfo,
                                                                const std::function<void(double)>& animations) {
  const ns::Value* end = userInfo.find(ui::kKeyboardFrameEndUserInfoKey);
  if (!end) return;
  const double height = ui::rectValue(end).height();
  if (height == 0) return;
  // The block refers to locals of this call, so it must run before the call returns and must not
  // be stored.
  keyboardAnimateAlongWithNotificationUserInfo(userInfo, [&] { animations(height); });
}

void QBAlertViewHelper::keyboardAnimateAlongWithNotificationUserInfo(const ns::Dictionary& userInfo,
                                                                     const std::function<void()>& animations) {
  // A missing duration or curve counts as 0, and the animations still run.
  const ns::Value* duration = userInfo.find(ui::kKeyboardAnimationDurationUserInfoKey);
  const ns::Value* curve = userInfo.find(ui::kKeyboardAnimationCurveUserInfoKey);
  // The panel moves with the keyboard: its duration and its curve.
  ui::animate({duration ? duration->doubleValue() : 0, 0, ui::animationOptionsForCurve(curve ? curve->integerValue() : 0),
               kSpringDamping, kSpringVelocity},
              [&] { animations(); });
}

// The pointer is borrowed from the application, so use it at once rather than keep it.
ui::Window* QBAlertViewHelper::appWindow() {
  auto windows = ui::Application::shared().windows();
  return windows.empty() ? nullptr : windows.front().get();
}

ui::Window* QBAlertViewHelper::keyWindow() { return ui::Application::shared().keyWindow().get(); }

bool QBAlertViewHelper::isViewControllerBasedStatusBarAppearance() {
  if (systemVersion() >= 9.0) return true;
  const ns::Value* v = ns::Bundle::mainBundle()->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance");
  return !v || v->boolValue();
}
