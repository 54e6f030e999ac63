/*
 * Stands between the entry view, which reports taps and finished entries through the
 * QBPinViewDelegate methods, and the outer delegate, which decides what they mean. The settings
 * live in this object's members; createMainView hands them to a new entry view, so they can be set
 * before the view loads and they outlast reloadMainView. A setter called later stores the value
 * and then passes it to the entry view if there is one. Every dismissal keeps one order: tell the
 * delegate it is coming, dismiss, tell it again from the completion.
 */
#include "Notes/QBPinViewController.h"

#include <cmath>
#include <limits>

#include "Libraries/AppSupportKit/ImageEffects.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/DeviceInfo.h"
#include "Platform/UIKit/Screen.h"

namespace {

// Two missing colours count as equal and a missing one differs from a set one, so a setter given
// null over null does nothing.
bool sameColor(const ui::ColorPtr& a, const ui::ColorPtr& b) {
  if (!a || !b) return a == b;
  return a->isEqual(*b);
}

// Where the entry's centre sits below the screen's centre.
double verticalOffset() {
  if (ui::DeviceInfo::current().isPad()) return -9;
  double height = ui::Screen::main().bounds().height();
  // Epsilon is far smaller than the spacing of doubles near 568, so this is in effect a test for
  // exactly 568; a height of 568.5 already gets 18.5.
  return std::fabs(height - 568) < std::numeric_limits<double>::epsilon() ? 25.5 : 18.5;
}

// The tagged view frosted at `size`; null without such a view.
ui::ImagePtr blurredSnapshot(ui::Size size) {
  ui::ImagePtr snapshot = snapshotOfKeyWindowViewWithTag(kTranslucentContentViewTag, size, 0);
  if (!snapshot) return nullptr;
  return ImageEffects::applyBlurWithRadius(*snapshot, 20, ui::Color::withWhite(1.0, 0.25), 1.8, nullptr);
}

}  // namespace

QBPinViewController::QBPinViewController(std::weak_ptr<QBPinViewControllerDelegate> delegate)
    : delegate_(std::move(delegate)), backgroundColor_(ui::Color::white()) {}

std::shared_ptr<QBPinViewController> QBPinViewController::self() {
  return std::static_pointer_cast<QBPinViewController>(shared());
}

void QBPinViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  createMainView();
}

void QBPinViewController::createMainView() {
  auto root = view();
  if (translucentBackground_) {
    root->setBackgroundColor(ui::Color::clear());
    addBlurView();
  } else {
    root->setBackgroundColor(backgroundColor_);
  }
  // make() asks for the pin length at once, so pinLengthForPinView runs before pinView_ is
  // assigned and must not rely on it.
  pinView_ = QBPinView::make(self());
  // Read back from the root, which is why the root is coloured first: the entry becomes clear or
  // plain to match the branch taken above.
  pinView_->setBackgroundColor(root->backgroundColor());
  pinView_->setPromptTitle(promptTitle_);
  pinView_->setPromptColor(promptColor_);
  pinView_->setHideLetters(hideLetters_);
  pinView_->setDisableCancel(disableCancel_);
  pinView_->setDisableSecurityQuestion(disableSecurityQuestion_);
  pinView_->setCustomButtonTitle(customButtonTitle_);

  // The origin is the wanted centre less half the size. A 300 by 400 entry in bounds of 375 by
  // 667, with an offset of 18.5, starts at x = 187.5 - 150 = 37.5 and y = 333.5 + 18.5 - 200 =
  // 152.
  ui::Size size = pinView_->intrinsicContentSize();
  ui::Rect bounds = root->bounds();
  pinView_->setFrame(ui::Rect(bounds.midX() - size.width / 2, bounds.midY() + verticalOffset() - size.height / 2,
                              size.width, size.height));
  // Stays centred when the screen turns.
  pinView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
  root->addSubview(pinView_);
}

// Digits typed into the old entry are dropped with it. Before the view has loaded nothing is built
// here, as viewDidLoad calls createMainView itself.
void QBPinViewController::reloadMainView() {
  if (pinView_) pinView_->removeFromSuperview();
  pinView_.reset();
  if (isViewLoaded()) createMainView();
}

void QBPinViewController::addBlurView() {
  // One blur view at a time: when reloadMainView rebuilds the entry of a translucent screen, the
  // blur stays and the new entry is added above it.
  if (blurView_) return;
  // Without a view carrying the tag there is nothing to blur, and the image
  // view stays empty.
  blurView_ = std::make_shared<ui::ImageView>(blurredSnapshot(view()->bounds().size));
  blurView_->setFrame(view()->bounds());
  blurView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  // An entry exists when translucency is switched on for a loaded screen, and the blur must then
  // go beneath it or it would cover the keypad. On the first build there is no entry yet, so the
  // blur goes to the very back.
  if (pinView_) {
    view()->insertSubviewBelow(blurView_, pinView_.get());
  } else {
    view()->insertSubview(blurView_, 0);
  }
}

void QBPinViewController::removeBlurView() {
  if (blurView_) blurView_->removeFromSuperview();
  blurView_.reset();
}

void QBPinViewController::setBackgroundColor(ui::ColorPtr color) {
  if (sameColor(color, backgroundColor_)) return;
  backgroundColor_ = std::move(color);
  // The colour is already stored, so nothing is lost by returning: setTranslucentBackground(false)
  // or createMainView applies it later.
  if (translucentBackground_ || !isViewLoaded()) return;
  view()->setBackgroundColor(backgroundColor_);
  if (pinView_) pinView_->setBackgroundColor(backgroundColor_);
}

void QBPinViewController::setTranslucentBackground(bool translucent) {
  if (translucent == translucentBackground_) return;
  translucentBackground_ = translucent;
  // Before loading, the flag alone is enough, because createMainView reads it and chooses the
  // background.
  if (!isViewLoaded()) return;
  if (translucent) {
    view()->setBackgroundColor(ui::Color::clear());
    if (pinView_) pinView_->setBackgroundColor(ui::Color::clear());
    addBlurView();
  } else {
    removeBlurView();
    view()->setBackgroundColor(backgroundColor_);
    if (pinView_) pinView_->setBackgroundColor(backgroundColor_);
  }
}

void QBPinViewController::setPromptTitle(const std::string& title) {
  if (title == promptTitle_) return;
  promptTitle_ = title;
  if (pinView_) pinView_->setPromptTitle(promptTitle_);
}

void QBPinViewController::setPromptColor(ui::ColorPtr color) {
  if (sameColor(color, promptColor_)) return;
  promptColor_ = std::move(color);
  if (pinView_) pinView_->setPromptColor(promptColor_);
}

void QBPinViewController::setHideLetters(bool hide) {
  if (hide == hideLetters_) return;
  hideLetters_ = hide;
  if (pinView_) pinView_->setHideLetters(hide);
}

void QBPinViewController::setDisableCancel(bool disable) {
  if (disable == disableCancel_) return;
  disableCancel_ = disable;
  if (pinView_) pinView_->setDisableCancel(disable);
}

void QBPinViewController::setDisableSecurityQuestion(bool disable) {
  if (disable == disableSecurityQuestion_) return;
  disableSecurityQuestion_ = disable;
  if (pinView_) pinView_->setDisableSecurityQuestion(disable);
}

void QBPinViewController::setCustomButtonTitle(const std::string& title) {
  if (title == customButtonTitle_) return;
  customButtonTitle_ = title;
  if (pinView_) pinView_->setCustomButtonTitle(title);
}

size_t QBPinViewController::pinLengthForPinView(QBPinView&) {
  auto delegate = delegate_.lock();
  size_t length = delegate ? delegate->pinLengthForPinViewController(*this) : 0;
  return length == 0 ? 1 : length;
}

bool QBPinViewController::pinViewIsPinValid(QBPinView&, const std::string& pin) {
  auto delegate = delegate_.lock();
  return delegate && delegate->pinViewControllerIsPinValid(*this, pin);
}

void QBPinViewController::customButtonTappedInPinView(QBPinView&) {
  if (auto delegate = delegate_.lock()) delegate->customButtonTappedInPinViewController(*this);
}

void QBPinViewController::questionButtonTappedInPinView(QBPinView&) {
  if (auto delegate = delegate_.lock()) delegate->securityQuestionButtonTappedInPinViewController(*this);
}

void QBPinViewController::cancelButtonTappedInPinView(QBPinView&) {
  if (auto delegate = delegate_.lock()) delegate->pinViewControllerWillDismissAfterPinEntryWasCancelled(*this);
  // The completion holds the controller strongly, so it is still there when the animation ends
  // even if its other owners have let go. The delegate is not held across the animation: it is
  // locked again inside, and one that has gone by then is not told.
  auto me = self();
  dismissViewController(true, [me] {
    if (auto delegate = me->delegate_.lock()) delegate->pinViewControllerDidDismissAfterPinEntryWasCancelled(*me);
  });
}

void QBPinViewController::correctPinWasEnteredInPinView(QBPinView&) {
  if (auto delegate = delegate_.lock()) delegate->pinViewControllerWillDismissAfterPinEntryWasSuccessful(*this);
  auto me = self();
  dismissViewController(true, [me] {
    if (auto delegate = me->delegate_.lock()) delegate->pinViewControllerDidDismissAfterPinEntryWasSuccessful(*me);
  });
}

void QBPinViewController::incorrectPinWasEnteredInPinView(QBPinView&) {
  auto delegate = delegate_.lock();
  // A permitted retry leaves the screen up with the same entry view and calls neither the "will"
  // nor the "did" method. A refusal and a missing delegate both fall through to the dismissal.
  if (delegate && delegate->userCanRetryInPinViewController(*this)) {
    delegate->incorrectPinEnteredInPinViewController(*this);
    return;
  }
  if (delegate) delegate->pinViewControllerWillDismissAfterPinEntryWasUnsuccessful(*this);
  auto me = self();
  dismissViewController(true, [me] {
    if (auto delegate = me->delegate_.lock()) delegate->pinViewControllerDidDismissAfterPinEntryWasUnsuccessful(*me);
  });
}

const bool QBPinViewController::runtimeClass_ = rt::registerClassMembers<QBPinViewController>(
    {rt::objectMember("delegate_", &QBPinViewController::delegate_),
     rt::objectMember("backgroundColor_", &QBPinViewController::backgroundColor_),
     rt::objectMember("promptColor_", &QBPinViewController::promptColor_),
     rt::objectMember("pinView_", &QBPinViewController::pinView_),
     rt::objectMember("blurView_", &QBPinViewController::blurView_)});
