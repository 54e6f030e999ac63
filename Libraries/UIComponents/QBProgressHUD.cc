/*
 * Shows, updates and removes the one shared HUD. Static calls queue blocks for the main thread,
 * where showProgressOnMain or showImageOnMain stops both timers, fills the panel and reaches
 * fadeIn, at once or through the grace timer. fadeIn animates the panel in and, when given a
 * duration, starts the fade-out timer, which ends in dismiss. dismissOnMain then leads to
 * fadeOutNow, which takes the views down. The background view's alpha is the shared sign of being
 * up: both animations test it when they finish, so an animation overtaken by its opposite does no
 * more work.
 */
#include "Libraries/UIComponents/QBProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "Libraries/UIComponents/QBIndefiniteAnimatedView.h"
#include "Libraries/UIComponents/QBProgressAnimatedView.h"
#include "Libraries/UIComponents/QBProgressHUDResources.h"
#include "Libraries/UIComponents/QBRadialGradientLayer.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Accessibility.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/GeometryValue.h"
#include "Platform/UIKit/Keyboard.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/TextDrawing.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/Window.h"

using ui::Point;
using ui::Rect;
using ui::Size;

namespace {

// Starting from the current state lets a fade that interrupts another go on from where the panel
// is, without a jump.
constexpr uint32_t kFadeInOptions = 7;   // layout subviews, user interaction, current state
constexpr uint32_t kFadeOutOptions = 6;  // user interaction, current state

}  // namespace

// ---- Shared instance -------------------------------------------------------

std::shared_ptr<QBProgressHUD> QBProgressHUD::sharedView() {
  // A local static is built once even if several threads arrive together. It has to be owned by a
  // shared_ptr, because weakSelf relies on shared_from_this.
  static const std::shared_ptr<QBProgressHUD> shared = std::make_shared<QBProgressHUD>();
  return shared;
}

// Fields are written directly here. The static setters go through sharedView(), whose static is
// still being initialised while this constructor runs, so they must not be called from it.
QBProgressHUD::QBProgressHUD() : ui::View(Rect()) {
  isInitializing_ = true;
  setFrame(appWindowBounds());
  setUserInteractionEnabled(false);
  setBackgroundColor(ui::Color::clear());
  setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  setAccessibilityIdentifier("QBProgressHUD");
  foregroundColor_ = ui::Color::black();
  backgroundColor_ = ui::Color::white();
  backgroundLayerColor_ = ui::Color::withWhite(0, 0.4);
  font_ = ui::Font::preferredFontForTextStyle("UIFontTextStyleSubheadline");
  infoImage_ = QBProgressHUDResources::image("info");
  successImage_ = QBProgressHUDResources::image("success");
  errorImage_ = QBProgressHUDResources::image("error");
  maxSupportedWindowLevel_ = ui::kWindowLevelNormal;
  isInitializing_ = false;
}

// Observers are registered under the raw pointer, so they have to go before the address becomes
// invalid.
QBProgressHUD::~QBProgressHUD() {
  if (graceTimer_) graceTimer_->invalidate();
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  if (observing_) ns::NotificationCenter::defaultCenter().removeObserver(this);
}

// Queued blocks, timers and observers hold this weak pointer and lock it when they run, so none of
// them keeps the HUD alive.
std::weak_ptr<QBProgressHUD> QBProgressHUD::weakSelf() {
  return std::static_pointer_cast<QBProgressHUD>(shared_from_this());
}

// Falls back to the main screen's bounds while the application has no key window.
Rect QBProgressHUD::appWindowBounds() const {
  if (auto window = ui::Application::shared().keyWindow()) return window->bounds();
  return ui::Screen::main().bounds();
}

// ---- Class operations ------------------------------------------------------

void QBProgressHUD::show() { showWithStatus(std::nullopt); }
// A negative progress stands for "unknown" and selects the spinner; zero and above select the
// ring.
void QBProgressHUD::showWithStatus(const Status& status) { showProgress(-1, status); }
void QBProgressHUD::showProgress(float progress) { showProgress(progress, std::nullopt); }

void QBProgressHUD::showProgress(float progress, const Status& status) {
  auto weak = sharedView()->weakSelf();
  dispatch::OperationQueue::main()->addOperation([weak, progress, status] {
    if (auto self = weak.lock()) self->showProgressOnMain(progress, status);
  });
}

void QBProgressHUD::showImage(ui::ImagePtr image, const Status& status) {
  // The display time is worked out at the call, with the minimum and maximum of that moment.
  // Changing those settings before the block runs does not alter it.
  const double duration = displayDurationForString(status);
  auto weak = sharedView()->weakSelf();
  dispatch::OperationQueue::main()->addOperation([weak, image, status, duration] {
    if (auto self = weak.lock()) self->showImageOnMain(image, status, duration);
  });
}

void QBProgressHUD::showInfoWithStatus(const Status& status) {
  showImage(sharedView()->infoImage_, status);
  sharedView()->notificationOccurred(ui::NotificationFeedbackType::Warning);
}

void QBProgressHUD::showSuccessWithStatus(const Status& status) {
  showImage(sharedView()->successImage_, status);
  sharedView()->notificationOccurred(ui::NotificationFeedbackType::Success);
}

void QBProgressHUD::showErrorWithStatus(const Status& status) {
  showImage(sharedView()->errorImage_, status);
  sharedView()->notificationOccurred(ui::NotificationFeedbackType::Error);
}

namespace {
template <class Call>
void withMaskType(QBProgressHUDMaskType maskType, Call call) {
  auto hud = QBProgressHUD::sharedView();
  const QBProgressHUDMaskType saved = hud->defaultMaskType();
  QBProgressHUD::setDefaultMaskType(maskType);
  call();
  QBProgressHUD::setDefaultMaskType(saved);
}
}  // namespace

void QBProgressHUD::showWithMaskType(QBProgressHUDMaskType m) { withMaskType(m, [] { show(); }); }
void QBProgressHUD::showWithStatus(const Status& s, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showWithStatus(s); });
}
void QBProgressHUD::showProgress(float p, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showProgress(p); });
}
void QBProgressHUD::showProgress(float p, const Status& s, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showProgress(p, s); });
}
void QBProgressHUD::showInfoWithStatus(const Status& s, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showInfoWithStatus(s); });
}
void QBProgressHUD::showSuccessWithStatus(const Status& s, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showSuccessWithStatus(s); });
}
void QBProgressHUD::showErrorWithStatus(const Status& s, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showErrorWithStatus(s); });
}
void QBProgressHUD::showImage(ui::ImagePtr i, const Status& s, QBProgressHUDMaskType m) {
  withMaskType(m, [&] { showImage(i, s); });
}

void QBProgressHUD::setStatus(const Status& status) { sharedView()->updateStatus(status); }

void QBProgressHUD::popActivity() {
  // The count belongs to the main thread; a background caller's pop waits
  // for the main loop like its shows do.
  if (!dispatch::isMainThread()) {
    dispatch::OperationQueue::main()->addOperation([] { popActivity(); });
    return;
  }
  auto hud = sharedView();
  // The count is unsigned, so it must not be lowered below zero, where it would wrap to a huge
  // value. After two shows the first pop leaves 1 and the HUD stays; the second leaves 0 and
  // dismisses. A pop at zero dismisses as well.
  if (hud->activityCount_ > 0) --hud->activityCount_;
  if (hud->activityCount_ == 0) dismiss();
}

void QBProgressHUD::dismiss() { dismissWithDelay(0, nullptr); }
void QBProgressHUD::dismissWithCompletion(Completion completion) {
  dismissWithDelay(0, std::move(completion));
}

void QBProgressHUD::dismissWithDelay(double delay, Completion completion) {
  auto weak = sharedView()->weakSelf();
  dispatch::OperationQueue::main()->addOperation([weak, delay, completion] {
    if (auto self = weak.lock()) self->dismissOnMain(delay, completion);
  });
}

// A HUD still waiting for its grace timer counts as not visible, as the alpha is raised only by
// fadeInEffects. Asking may build the background view.
bool QBProgressHUD::isVisible() { return sharedView()->backgroundView().alpha() > 0; }

// No string counts as length 0. With the default limits, 20 units give 1.7 s, raised to the
// minimum of 5 s, while 100 units give 6.5 s, which is kept. The maximum is applied last, so it
// wins if it is set below the minimum.
double QBProgressHUD::displayDurationForString(const Status& string) {
  const double length = string ? static_cast<double>(ns::utf16Length(*string)) : 0;
  const double d = 0.06 * length + 0.5;
  auto hud = sharedView();
  return std::min(std::max(d, hud->minimumDismissTimeInterval_), hud->maximumDismissTimeInterval_);
}

// ---- Settings --------------------------------------------------------------

#define QB_GUARDED_SETTER(Name, field, Type)        \
  void QBProgressHUD::Name(Type value) {            \
    auto hud = sharedView();                        \
    if (!hud->isInitializing_) hud->field = value;  \
  }
#define QB_SETTER(Name, field, Type) \
  void QBProgressHUD::Name(Type value) { sharedView()->field = value; }

// These setters only store the value. None of them lays out or redraws a HUD that is already up;
// the value counts from the next time something reads it.
QB_GUARDED_SETTER(setDefaultStyle, defaultStyle_, QBProgressHUDStyle)
QB_GUARDED_SETTER(setDefaultMaskType, defaultMaskType_, QBProgressHUDMaskType)
QB_GUARDED_SETTER(setDefaultAnimationType, defaultAnimationType_, QBProgressHUDAnimationType)
QB_GUARDED_SETTER(setContainerView, containerView_, std::shared_ptr<ui::View>)
QB_GUARDED_SETTER(setMinimumSize, minimumSize_, Size)
QB_GUARDED_SETTER(setRingThickness, ringThickness_, double)
QB_GUARDED_SETTER(setRingRadius, ringRadius_, double)
QB_GUARDED_SETTER(setRingNoTextRadius, ringNoTextRadius_, double)
QB_GUARDED_SETTER(setFont, font_, std::shared_ptr<const ui::Font>)
QB_GUARDED_SETTER(setBackgroundLayerColor, backgroundLayerColor_, ui::ColorPtr)
QB_SETTER(setImageViewSize, imageViewSize_, Size)
QB_GUARDED_SETTER(setShouldTintImages, shouldTintImages_, bool)
QB_GUARDED_SETTER(setInfoImage, infoImage_, ui::ImagePtr)
QB_GUARDED_SETTER(setSuccessImage, successImage_, ui::ImagePtr)
QB_GUARDED_SETTER(setErrorImage, errorImage_, ui::ImagePtr)
QB_GUARDED_SETTER(setViewForExtension, viewForExtension_, std::shared_ptr<ui::View>)
QB_SETTER(setGraceTimeInterval, graceTimeInterval_, double)
QB_GUARDED_SETTER(setMinimumDismissTimeInterval, minimumDismissTimeInterval_, double)
QB_SETTER(setMaximumDismissTimeInterval, maximumDismissTimeInterval_, double)
QB_GUARDED_SETTER(setFadeInAnimationDuration, fadeInAnimationDuration_, double)
QB_GUARDED_SETTER(setFadeOutAnimationDuration, fadeOutAnimationDuration_, double)
QB_GUARDED_SETTER(setMaxSupportedWindowLevel, maxSupportedWindowLevel_, double)
QB_GUARDED_SETTER(setOffsetFromCenter, offsetFromCenter_, Point)

#undef QB_GUARDED_SETTER
#undef QB_SETTER

void QBProgressHUD::setCornerRadius(double radius) {
  auto hud = sharedView();
  if (!hud->isInitializing_) hud->cornerRadius_ = radius;
}

void QBProgressHUD::setForegroundColor(ui::ColorPtr color) {
  auto hud = sharedView();
  if (!hud->isInitializing_) hud->foregroundColor_ = std::move(color);
  // The stored colour is used by the Custom style only, so without this switch a Light or Dark HUD
  // would go on ignoring it.
  setDefaultStyle(QBProgressHUDStyle::Custom);
}

void QBProgressHUD::setHudBackgroundColor(ui::ColorPtr color) {
  auto hud = sharedView();
  if (!hud->isInitializing_) hud->backgroundColor_ = std::move(color);
  setDefaultStyle(QBProgressHUDStyle::Custom);
}

// Border colour and width are kept on the panel's layer and not in a field of the HUD, so setting
// either one builds the panel if it does not exist yet.
void QBProgressHUD::setBorderColor(ui::ColorPtr color) {
  sharedView()->hudView().layer().setBorderColor(std::move(color));
}

void QBProgressHUD::setBorderWidth(double width) { sharedView()->hudView().layer().setBorderWidth(width); }

void QBProgressHUD::setHapticsEnabled(bool enabled) {
  auto hud = sharedView();
  hud->hapticsEnabled_ = enabled;
  // The generator exists only while haptics are on.
  if (enabled && !hud->hapticGenerator_) {
    hud->hapticGenerator_ = std::make_unique<ui::NotificationFeedbackGenerator>();
  } else if (!enabled) {
    hud->hapticGenerator_.reset();
  }
}

void QBProgressHUD::resetOffsetFromCenter() { setOffsetFromCenter(Point{0, 0}); }

// Light and Dark have fixed colours, and the stored colour counts only for Custom. The panel
// colour below follows the same rule with black and white exchanged.
ui::ColorPtr QBProgressHUD::foregroundColorForStyle() const {
  switch (defaultStyle_) {
    case QBProgressHUDStyle::Light: return ui::Color::black();
    case QBProgressHUDStyle::Dark: return ui::Color::white();
    default: return foregroundColor_;
  }
}

ui::ColorPtr QBProgressHUD::backgroundColorForStyle() const {
  switch (defaultStyle_) {
    case QBProgressHUDStyle::Light: return ui::Color::white();
    case QBProgressHUDStyle::Dark: return ui::Color::black();
    default: return backgroundColor_;
  }
}

// ---- Presentation ----------------------------------------------------------

void QBProgressHUD::setGraceTimer(std::shared_ptr<dispatch::Timer> timer) {
  // The old timer is stopped before it is replaced, so at most one grace timer can still fire.
  // Passing null just cancels. The fade-out timer follows the same rule.
  if (graceTimer_) graceTimer_->invalidate();
  graceTimer_ = std::move(timer);
}

void QBProgressHUD::setFadeOutTimer(std::shared_ptr<dispatch::Timer> timer) {
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  fadeOutTimer_ = std::move(timer);
}

void QBProgressHUD::showProgressOnMain(float progress, const Status& status) {
  // A fade-out timer, whether waiting or already fired, means that a timed image was shown since
  // the last progress call, so counting starts afresh. This has to come before the next line,
  // which clears the timer.
  if (fadeOutTimer_) activityCount_ = 0;
  setFadeOutTimer(nullptr);
  setGraceTimer(nullptr);
  updateViewHierarchy();

  imageView().setHidden(true);
  imageView().setImage(nullptr);
  // A null status and an empty one are treated alike: the label is hidden and its text cleared, so
  // no text from an earlier presentation is left.
  statusLabel().setHidden(!status || status->empty());
  statusLabel().setText(status.value_or(""));
  progress_ = progress;

  if (progress >= 0) {
    // The spinner and the ring exclude each other, so each branch first removes the other one's
    // views.
    cancelIndefiniteAnimatedViewAnimation();
    auto& content = hudView().contentView();
    // Progress calls come in quick succession, so the ring views are added only when they are not
    // in place yet; later calls just move the stroke.
    if (!ringView().superview()) content.addSubview(ringView_);
    if (!backgroundRingView().superview()) content.addSubview(backgroundRingView_);
    ringView().setStrokeEnd(progress);
  } else {
    cancelRingLayerAnimation();
    // Called for its effect: it makes sure spinner_ exists and fits the animation type. The next
    // line relies on that.
    indefiniteAnimatedView();
    hudView().contentView().addSubview(spinner_);
    // The cast gives null for the Flat type's spinner, which gets no start call here.
    if (auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(spinner_.get())) {
      indicator->startAnimating();
    }
  }

  // Spinner shows and a progress of exactly 0 count as the start of an activity; later steps do
  // not. For example show(), showProgress(0) and showProgress(0.5) leave the count at 2, so two
  // pops are needed to dismiss.
  if (progress <= 0) ++activityCount_;

  // The grace time delays only a HUD that is not up yet, so work that ends sooner never flashes
  // one. If the HUD is already showing, the new content appears at once.
  if (graceTimeInterval_ > 0 && backgroundView().alpha() == 0) {
    auto weak = weakSelf();
    setGraceTimer(dispatch::Timer::scheduled(graceTimeInterval_, false, [weak](dispatch::Timer&) {
      if (auto self = weak.lock()) self->fadeIn(std::nullopt);
    }));
  } else {
    fadeIn(std::nullopt);
  }
  prepareHaptics();
}

void QBProgressHUD::showImageOnMain(ui::ImagePtr image, const Status& status, double duration) {
  setFadeOutTimer(nullptr);
  setGraceTimer(nullptr);
  updateViewHierarchy();
  // With -1 screenText adds no percentage, so an image shown after a ring does not report the
  // ring's old value.
  progress_ = -1;
  cancelRingLayerAnimation();
  cancelIndefiniteAnimatedViewAnimation();

  if (shouldTintImages_ && image) {
    // A template image is drawn from its shape alone in the tint colour, which is how one icon
    // fits both light and dark panels. With tinting off the image keeps its own rendering mode.
    if (image->renderingMode() != ui::ImageRenderingMode::AlwaysTemplate) {
      image = image->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
    }
    imageView().setTintColor(foregroundColorForStyle());
  }
  imageView().setImage(image);
  imageView().setHidden(false);
  statusLabel().setHidden(!status || status->empty());
  statusLabel().setText(status.value_or(""));

  if (graceTimeInterval_ > 0 && backgroundView().alpha() == 0) {
    auto weak = weakSelf();
    // The duration travels in the timer's user info and is read back when the timer fires, so the
    // HUD still goes away by itself after a delayed start.
    setGraceTimer(dispatch::Timer::scheduled(
        graceTimeInterval_, false,
        [weak](dispatch::Timer& timer) {
          if (auto self = weak.lock()) self->fadeIn(timer.userInfo().doubleValue());
        },
        ns::Value(duration)));
  } else {
    fadeIn(duration);
  }
}

// A HUD without text still needs something for a screen reader to say, hence the localised
// "Loading".
std::string QBProgressHUD::accessibilityText() const {
  if (statusLabel_ && !statusLabel_->text().empty()) return statusLabel_->text();
  return ns::Bundle::mainBundle()->localizedString("Loading", "");
}

// Brings the prepared content on screen. With a duration the HUD dismisses itself later; with none
// it stays until somebody dismisses it. Callers must have filled the labels and images first,
// because the layout and the accessibility text are taken from them here.
void QBProgressHUD::fadeIn(std::optional<double> duration) {
  // The grace timer, if it was what called, is done.
  if (graceTimer_ && !graceTimer_->isValid()) graceTimer_.reset();
  updateHUDFrame();
  positionHUD(nullptr);

  // With a mask the control view takes the touches and the whole HUD carries the accessibility
  // label. With None the control view lets touches pass to the app, and only the panel is
  // labelled.
  if (defaultMaskType_ != QBProgressHUDMaskType::None) {
    controlView().setUserInteractionEnabled(true);
    setAccessibilityLabel(accessibilityText());
  } else {
    controlView().setUserInteractionEnabled(false);
    hudView().setAccessibilityLabel(accessibilityText());
  }

  // The HUD is already up, so there is no second animation and no appear notification. The new
  // text is still announced, and a given duration starts the fade-out time again.
  if (backgroundView().alpha() == 1) {
    postAccessibilityNotifications();
    if (duration) scheduleFadeOut(*duration);
    return;
  }

  post(QBProgressHUDWillAppearNotification, true);
  // The panel starts at 1/1.5, about two thirds, of its present scale, and the animation grows it
  // to the identity transform.
  hudView().setTransform(hudView().transform().scaledBy(1 / 1.5, 1 / 1.5));

  auto weak = weakSelf();
  auto animations = [weak] {
    if (auto self = weak.lock()) {
      self->hudView().setTransform(ui::AffineTransform::identity());
      self->fadeInEffects();
    }
  };
  auto completion = [weak, duration](bool) {
    auto self = weak.lock();
    // An alpha other than 1 means that a fade-out began in the meantime; this presentation then
    // neither reports that it appeared nor starts a timer.
    if (!self || self->backgroundView().alpha() != 1) return;
    self->registerNotifications();
    self->post(QBProgressHUDDidAppearNotification, true);
    self->postAccessibilityNotifications();
    // The display time starts only when the fade-in has ended. With the defaults, an image with a
    // 5 s duration begins to leave about 5.15 s after fadeIn.
    if (duration) self->scheduleFadeOut(*duration);
  };
  if (fadeInAnimationDuration_ > 0) {
    ui::View::animate(fadeInAnimationDuration_, 0, kFadeInOptions, animations, completion);
  } else {
    // With a duration of zero or less both steps run directly, in the same order, so the
    // completion finds the alpha already at 1.
    animations();
    completion(true);
  }
}

void QBProgressHUD::postAccessibilityNotifications() {
  // A screen reader moves to the HUD and reads its status out.
  ui::accessibilityPostNotification(ui::AccessibilityNotification::ScreenChanged);
  Status status;
  if (statusLabel_ && !statusLabel_->text().empty()) status = statusLabel_->text();
  ui::accessibilityPostNotification(ui::AccessibilityNotification::Announcement, status);
}

void QBProgressHUD::scheduleFadeOut(double duration) {
  // The fired timer is not cleared here. fadeOutTimer_ keeps it until the next show, so a non-null
  // pointer does not prove that a fade-out is still to come; ask isValid() for that.
  setFadeOutTimer(dispatch::Timer::scheduled(duration, false, [](dispatch::Timer&) { dismiss(); }));
}

// Changes the text in place. It does not present a hidden HUD, and a running fade-out timer keeps
// its time even if the new text is longer.
void QBProgressHUD::updateStatus(const Status& status) {
  statusLabel().setText(status.value_or(""));
  statusLabel().setHidden(!status || status->empty());
  updateHUDFrame();
}

void QBProgressHUD::dismissOnMain(double delay, Completion completion) {
  // Stops a presentation that is still in its grace time, which would otherwise appear after it
  // had been dismissed.
  setGraceTimer(nullptr);
  // Posted before the delay starts, so observers hear of it up to `delay` seconds before the panel
  // begins to fade.
  post(QBProgressHUDWillDisappearNotification, false);
  // One dismiss ends all nested activities, however many shows were counted.
  activityCount_ = 0;
  auto weak = weakSelf();
  dispatch::Queue::main()->afterSeconds(delay, [weak, completion] {
    if (auto self = weak.lock()) self->fadeOutNow(completion);
  });
}

void QBProgressHUD::fadeOutNow(Completion completion) {
  auto weak = weakSelf();
  auto animations = [weak] {
    if (auto self = weak.lock()) {
      // The panel shrinks to 1/1.3, about 77 percent, of its scale while it fades.
      self->hudView().setTransform(self->hudView().transform().scaledBy(1 / 1.3, 1 / 1.3));
      self->fadeOutEffects();
    }
  };
  auto done = [weak, completion](bool) {
    auto self = weak.lock();
    // A presentation that started meanwhile keeps everything up.
    if (!self || self->backgroundView().alpha() != 0) return;
    // The views are only detached, and the HUD's pointers keep them for the next show. All of this
    // comes before the did-disappear post, so its observers find the HUD gone from the window.
    self->controlView().removeFromSuperview();
    self->backgroundView().removeFromSuperview();
    self->hudView().removeFromSuperview();
    self->removeFromSuperview();
    self->progress_ = -1;
    self->cancelRingLayerAnimation();
    self->cancelIndefiniteAnimatedViewAnimation();
    ns::NotificationCenter::defaultCenter().removeObserver(self.get());
    self->observing_ = false;
    self->post(QBProgressHUDDidDisappearNotification, true);
    // The status bar's look may have depended on the HUD, so the root controller is asked to work
    // it out again.
    if (auto key = ui::Application::shared().keyWindow()) {
      if (auto root = key->rootViewController()) root->setNeedsStatusBarAppearanceUpdate();
    }
    if (completion) completion();
  };
  if (fadeOutAnimationDuration_ > 0) {
    ui::View::animate(fadeOutAnimationDuration_, 0, kFadeOutOptions, animations, done);
  } else {
    animations();
    done(true);
  }
}

void QBProgressHUD::registerNotifications() {
  auto& center = ns::NotificationCenter::defaultCenter();
  // This runs after each completed fade-in, so earlier registrations are dropped first; otherwise
  // a single keyboard event would place the panel several times.
  center.removeObserver(this);
  for (const char* name :
       {ui::kApplicationDidChangeStatusBarOrientationNotification, ui::kKeyboardWillHideNotification,
        ui::kKeyboardDidHideNotification, ui::kKeyboardWillShowNotification,
        ui::kKeyboardDidShowNotification, ui::kApplicationDidBecomeActiveNotification}) {
    auto weak = weakSelf();
    center.addObserver(
        this,
        [weak](const ns::Notification& n) {
          if (auto self = weak.lock()) self->positionHUD(&n);
        },
        name, nullptr);
  }
  observing_ = true;
}

// The status key is left out when there is no text, so observers have to allow for its absence.
ns::Dictionary QBProgressHUD::notificationUserInfo() const {
  ns::Dictionary info;
  if (statusLabel_ && !statusLabel_->text().empty()) {
    info.set(QBProgressHUDStatusUserInfoKey, ns::Value(statusLabel_->text()));
  }
  return info;
}

void QBProgressHUD::post(const char* name, bool withObject) {
  std::shared_ptr<void> object;
  // Only the will-disappear notification is posted without an object. An observer that filters on
  // the HUD as the object would not match that one.
  if (withObject) object = shared_from_this();
  ns::NotificationCenter::defaultCenter().post(name, object, notificationUserInfo());
}

void QBProgressHUD::controlViewDidReceiveTouch(Point location) {
  post(QBProgressHUDDidReceiveTouchEventNotification, true);
  // A touch on the panel posts both notifications, a touch elsewhere on the mask only the first.
  if (hudView().frame().contains(location)) post(QBProgressHUDDidTouchDownInsideNotification, true);
}

void QBProgressHUD::prepareHaptics() {
  // The generator is null while haptics are off, so this does nothing then.
  if (hapticGenerator_) hapticGenerator_->prepare();
}

void QBProgressHUD::notificationOccurred(ui::NotificationFeedbackType type) {
  auto weak = weakSelf();
  // The generator is looked up on the main queue when the block runs, so switching haptics off
  // before that silences the feedback.
  dispatch::Queue::main()->async([weak, type] {
    auto self = weak.lock();
    if (self && self->hapticGenerator_) self->hapticGenerator_->notificationOccurred(type);
  });
}

std::string QBProgressHUD::screenHoldText() const {
  std::string text = "the HUD";
  if (statusLabel_ && !statusLabel_->isHidden() && !statusLabel_->text().empty())
    text += " \"" + statusLabel_->text() + "\"";
  // A timer that has already fired is still stored here, so its validity is tested as well as its
  // presence.
  if (fadeOutTimer_ && fadeOutTimer_->isValid()) {
    // Whole seconds, never "0 s" while it still shows.
    double left = fadeOutTimer_->fireDate().timeIntervalSince(ns::Clock::now());
    // The small allowance keeps a tiny excess from adding a second: 3.0005 s left gives 3, not 4.
    // With 2.3 s left the result is also 3, and with nothing left it is raised to 1.
    long long seconds = std::max(1LL, static_cast<long long>(std::ceil(left - 0.001)));
    return text + " holds the screen for " + std::to_string(seconds) + " s more (wait lets it go)";
  }
  return text + " holds the screen until its work ends (wait lets it go)";
}

// Sums up the panel in one line. A progress of 0.256 reads "25%", a value above 1 is capped at
// "100%", and the -1 of a spinner or an image adds no figure.
std::string QBProgressHUD::screenText() const {
  std::string text = "[HUD]";
  if (statusLabel_ && !statusLabel_->isHidden() && !statusLabel_->text().empty()) text += " " + statusLabel_->text();
  // The ring, when it shows how far the work is: whole percents, not one
  // short for a share such as 0.7 that a float holds as 0.6999.
  if (progress_ >= 0)
    text += " " + std::to_string(static_cast<int>(std::min(progress_, 1.0f) * 100 + 0.001f)) + "%";
  return text;
}

// ---- Effects ---------------------------------------------------------------

void QBProgressHUD::setSpinnerAlpha(double alpha) {
  // The fields are tested directly, because going through the accessors would build views that
  // this presentation does not use.
  if (spinner_) spinner_->setAlpha(alpha);
  if (ringView_) ringView_->setAlpha(alpha);
  if (backgroundRingView_) backgroundRingView_->setAlpha(alpha);
}

void QBProgressHUD::fadeInEffects() {
  if (defaultStyle_ != QBProgressHUDStyle::Custom) {
    hudView().setEffect(defaultStyle_ == QBProgressHUDStyle::Light ? ui::BlurEffectStyle::Light
                                                                   : ui::BlurEffectStyle::Dark);
    // The colour is laid on at 60 percent so that the blur shows through it. The Custom style uses
    // its own colour as it is.
    hudView().setBackgroundColor(backgroundColorForStyle()->withAlphaComponent(0.6));
  } else {
    hudView().setBackgroundColor(backgroundColor_);
  }
  // This is the alpha that fadeIn, isVisible and the completions test, so it must reach exactly 1
  // here and exactly 0 in fadeOutEffects.
  backgroundView().setAlpha(1);
  imageView().setAlpha(1);
  statusLabel().setAlpha(1);
  setSpinnerAlpha(1);
}

void QBProgressHUD::fadeOutEffects() {
  if (defaultStyle_ != QBProgressHUDStyle::Custom) hudView().setEffect(std::nullopt);
  hudView().setBackgroundColor(ui::Color::clear());
  backgroundView().setAlpha(0);
  imageView().setAlpha(0);
  statusLabel().setAlpha(0);
  setSpinnerAlpha(0);
}

void QBProgressHUD::cancelRingLayerAnimation() {
  // The stroke goes back to zero so that the ring does not come back with the old share when it is
  // next shown. The view itself is kept.
  if (ringView_) ringView_->setStrokeEnd(0);
  if (ringView_) ringView_->removeFromSuperview();
  if (backgroundRingView_) backgroundRingView_->removeFromSuperview();
}

void QBProgressHUD::cancelIndefiniteAnimatedViewAnimation() {
  if (!spinner_) return;
  if (auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(spinner_.get())) indicator->stopAnimating();
  // Only detached: spinner_ still points to the view, so a later show can add it again.
  spinner_->removeFromSuperview();
}

// The bool exists so that the registration runs during static initialisation. The list covers the
// class's smart-pointer members and leaves out plain values such as progress_. The names are
// ordinary strings, so the compiler will not notice one that was missed when a member is renamed.
const bool QBProgressHUD::runtimeClass_ = rt::registerClassMembers<QBProgressHUD>(
    {rt::objectMember("containerView_", &QBProgressHUD::containerView_),
     rt::objectMember("font_", &QBProgressHUD::font_),
     rt::objectMember("foregroundColor_", &QBProgressHUD::foregroundColor_),
     rt::objectMember("backgroundColor_", &QBProgressHUD::backgroundColor_),
     rt::objectMember("backgroundLayerColor_", &QBProgressHUD::backgroundLayerColor_),
     rt::objectMember("infoImage_", &QBProgressHUD::infoImage_),
     rt::objectMember("successImage_", &QBProgressHUD::successImage_),
     rt::objectMember("errorImage_", &QBProgressHUD::errorImage_),
     rt::objectMember("viewForExtension_", &QBProgressHUD::viewForExtension_),
     rt::objectMember("graceTimer_", &QBProgressHUD::graceTimer_),
     rt::objectMember("fadeOutTimer_", &QBProgressHUD::fadeOutTimer_),
     rt::objectMember("hapticGenerator_", &QBProgressHUD::hapticGenerator_),
     rt::objectMember("controlView_", &QBProgressHUD::controlView_),
     rt::objectMember("backgroundView_", &QBProgressHUD::backgroundView_),
     rt::objectMember("gradientLayer_", &QBProgressHUD::gradientLayer_),
     rt::objectMember("hudView_", &QBProgressHUD::hudView_),
     rt::objectMember("statusLabel_", &QBProgressHUD::statusLabel_),
     rt::objectMember("imageView_", &QBProgressHUD::imageView_),
     rt::objectMember("spinner_", &QBProgressHUD::spinner_),
     rt::objectMember("ringView_", &QBProgressHUD::ringView_),
     rt::objectMember("backgroundRingView_", &QBProgressHUD::backgroundRingView_)});
