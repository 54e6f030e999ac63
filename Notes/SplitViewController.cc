/*
 * Builds the root screen's own layers and decides when the first lock comes up. On waking from the
 * storyboard the object enters itself in a weak static slot, through which instance() finds it;
 * viewDidLoad then adds the observers, the add button and, last, the masking view. The first
 * viewWillAppear masks the content and offers biometrics, and the first viewDidAppear puts up the
 * passcode screen; two separate flags keep later appearances from repeating either step.
 */
#include "Notes/SplitViewController.h"

#include "Notes/FoldersViewController.h"
#include "Notes/NTAppearance.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/ImageView.h"

namespace {

// Weak, so this slot does not keep the controller alive.
std::weak_ptr<SplitViewController>& sharedInstance() {
  static std::weak_ptr<SplitViewController> instance;
  return instance;
}

std::shared_ptr<ui::ImageView> imageViewNamed(const char* name) {
  auto view = std::make_shared<ui::ImageView>(ui::Image::named(name));
  view->sizeToFit();
  view->setAccessibilityIdentifier(name);
  return view;
}

}  // namespace

// The callbacks hold weak pointers as well, so one that still runs during teardown finds nothing
// to call.
SplitViewController::~SplitViewController() {
  for (const auto& token : observers_) ns::NotificationCenter::defaultCenter().removeObserver(token);
}

// The caller gets a pointer it does not own, and null once the controller is gone, so check it at
// each use and don't store it.
SplitViewController* SplitViewController::instance() { return sharedInstance().lock().get(); }

void SplitViewController::awakeFromNib() {
  ui::SplitViewController::awakeFromNib();
  sharedInstance() = std::static_pointer_cast<SplitViewController>(shared());
}

void SplitViewController::viewDidLoad() {
  ui::SplitViewController::viewDidLoad();
  view()->setTintColor(NTAppearance::tintColor());

  std::weak_ptr<SplitViewController> weak = std::static_pointer_cast<SplitViewController>(shared());
  auto& center = ns::NotificationCenter::defaultCenter();
  const void* application = &ui::Application::shared();
  observers_.push_back(center.addObserver(ui::kApplicationDidBecomeActiveNotification, application, nullptr,
                                          [weak](const ns::Notification&) {
                                            if (auto self = weak.lock()) self->applicationDidBecomeActive();
                                          }));
  observers_.push_back(center.addObserver(ui::kApplicationWillEnterForegroundNotification, application, nullptr,
                                          [weak](const ns::Notification&) {
                                            if (auto self = weak.lock()) self->applicationWillEnterForeground();
                                          }));

  buildFloatingAddButton();

  // Above the add button: while the lock is pending nothing shows.
  maskingView_ = std::make_shared<ui::View>(view()->bounds());
  maskingView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  maskingView_->setBackgroundColor(NTAppearance::masterBackgroundColor());
  maskingView_->setHidden(true);
  view()->addSubview(maskingView_);
}

void SplitViewController::buildFloatingAddButton() {
  auto button = ui::Button::withType(ui::ButtonType::Custom);
  // As a template the ball is drawn in the tint colour set in viewDidLoad; its shadow and plus
  // keep their own images.
  if (auto ball = ui::Image::named("AddButton-Ball"))
    button->setImage(ball->withRenderingMode(ui::ImageRenderingMode::AlwaysTemplate));
  button->setAccessibilityIdentifier("AddButton");
  button->setAccessibilityLabel("Add Note");
  button->sizeToFit();
  std::weak_ptr<SplitViewController> weak = std::static_pointer_cast<SplitViewController>(shared());
  button->addTarget(
      this,
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->addClicked();
      },
      ui::kControlEventTouchUpInside);

  ui::Rect bounds = view()->bounds();
  ui::Size size = button->frame().size;
  // With bounds of 1024 x 768 and a 60-point button the origin is (1024 - 60 - 14, 768 - 60 - 8) =
  // (950, 700). The flexible left and top margins then hold those distances when the view is
  // resized.
  floatingAddButtonView_ = std::make_shared<ui::View>(
      ui::Rect(bounds.width() - size.width - kAddButtonRightMargin,
               bounds.height() - size.height - kAddButtonBottomMargin, size.width, size.height));
  floatingAddButtonView_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleTopMargin);
  floatingAddButtonView_->addSubview(imageViewNamed("AddButton-Shadow"));
  floatingAddButtonView_->addSubview(button);
  // Image views take no touches by default, so a tap on the plus still reaches the button beneath
  // it.
  floatingAddButtonView_->addSubview(imageViewNamed("AddButton-Plus"));
  floatingAddButtonView_->setAlpha(NTAppearance::floatingAddButtonAlpha());
  view()->addSubview(floatingAddButtonView_);
}

void SplitViewController::viewWillAppear(bool animated) {
  ui::SplitViewController::viewWillAppear(animated);
  if (appearedBefore_) {
    maskingView_->setHidden(true);
    return;
  }
  appearedBefore_ = true;
  if (shouldPresentPinView()) {
    locked_ = true;
    maskingView_->setHidden(false);
    // Biometrics may start here, but the passcode screen waits for viewDidAppear, since UIKit
    // cannot present from a view that is not yet in a window.
    showLocalAuthentication();
  }
}

void SplitViewController::viewDidAppear(bool animated) {
  ui::SplitViewController::viewDidAppear(animated);
  // This runs again when the passcode screen goes away; without the flag a correct entry would
  // bring the lock straight back.
  if (lockPresentedOnAppearance_) return;
  lockPresentedOnAppearance_ = true;
  if (shouldPresentPinView()) presentPinView();
}

ui::StatusBarStyle SplitViewController::preferredStatusBarStyle() const { return NTAppearance::preferredStatusBarStyle(); }

void SplitViewController::addClicked() {
  if (auto* folders = FoldersViewController::instance()) folders->insertNewNoteToFolder(nullptr, true);
}

// Does nothing before viewDidLoad has built the container. At alpha 0 UIKit also stops sending it
// touches, so the faded button cannot be tapped.
void SplitViewController::hideFloatingAddButton() {
  auto container = floatingAddButtonView_;
  if (!container) return;
  ui::View::animate(kAddButtonFadeDuration, [container] { container->setAlpha(0); });
}

void SplitViewController::showFloatingAddButton() {
  auto container = floatingAddButtonView_;
  if (!container) return;
  // To the fixed alpha, never added to: showing twice stays at 0.8.
  ui::View::animate(kAddButtonFadeDuration,
                    [container] { container->setAlpha(NTAppearance::floatingAddButtonAlpha()); });
}

const bool SplitViewController::runtimeClass_ = rt::registerClassMembers<SplitViewController>(
    {rt::objectMember("floatingAddButtonView_", &SplitViewController::floatingAddButtonView_),
     rt::objectMember("maskingView_", &SplitViewController::maskingView_)});
