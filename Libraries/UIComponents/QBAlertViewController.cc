/*
 * Hosts the alert's content view at the root of a window and lets the application's own screen
 * decide how that window behaves. Rotation and status bar questions go to the controller found
 * through the application's first window, looked up afresh for each question; when none is found,
 * the base class answers. A size change goes to the base class first and is then queued on the
 * main queue, where the status bar and the alert's layout are animated together.
 */
#include "Libraries/UIComponents/QBAlertViewController.h"

#include "Libraries/UIComponents/QBAlertView.h"
#include "Libraries/UIComponents/QBAlertViewHelper.h"
#include "Libraries/UIComponents/QBAlertViewWindow.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/View.h"

QBAlertViewController::QBAlertViewController(std::shared_ptr<QBAlertView> alert, std::shared_ptr<ui::View> view)
    : alert_(std::move(alert)) {
  this->view()->setBackgroundColor(ui::Color::clear());
  this->view()->addSubview(std::move(view));
}

std::shared_ptr<ui::ViewController> QBAlertViewController::appWindowController() const {
  auto* window = QBAlertViewHelper::appWindow();
  auto current = window ? QBAlertViewWindow::currentViewController(*window) : nullptr;
  // Our own window may be the first one: do not ask ourselves.
  if (current.get() == this) return nullptr;
  return current;
}

// Null here has two meanings, no controller found or a status bar that view controllers do not
// drive. Callers treat both alike and use the base class's answer.
std::shared_ptr<ui::ViewController> QBAlertViewController::statusBarSource() const {
  if (!QBAlertViewHelper::isViewControllerBasedStatusBarAppearance()) return nullptr;
  return appWindowController();
}

bool QBAlertViewController::shouldAutorotate() const {
  auto source = appWindowController();
  return source ? source->shouldAutorotate() : ui::ViewController::shouldAutorotate();
}

uint64_t QBAlertViewController::supportedInterfaceOrientations() const {
  auto source = appWindowController();
  return source ? source->supportedInterfaceOrientations() : ui::ViewController::supportedInterfaceOrientations();
}

ui::StatusBarStyle QBAlertViewController::preferredStatusBarStyle() const {
  auto source = statusBarSource();
  return source ? source->preferredStatusBarStyle() : ui::ViewController::preferredStatusBarStyle();
}

bool QBAlertViewController::prefersStatusBarHidden() const {
  auto source = statusBarSource();
  return source ? source->prefersStatusBarHidden() : ui::ViewController::prefersStatusBarHidden();
}

ui::StatusBarAnimation QBAlertViewController::preferredStatusBarUpdateAnimation() const {
  auto source = statusBarSource();
  return source ? source->preferredStatusBarUpdateAnimation()
                : ui::ViewController::preferredStatusBarUpdateAnimation();
}

void QBAlertViewController::viewWillTransitionToSize(ui::Size size) {
  ui::ViewController::viewWillTransitionToSize(size);
  // shared_from_this needs the controller to be owned by a shared_ptr already. The weak pointer
  // keeps the queued block from prolonging its life; if it is gone by then, the block does
  // nothing.
  std::weak_ptr<QBAlertViewController> weak = std::static_pointer_cast<QBAlertViewController>(shared_from_this());
  dispatch::Queue::main()->async([weak, size] {
    auto self = weak.lock();
    if (!self) return;
    // The host's rotation has no coordinator: it takes a transition's time.
    ui::View::animate(ui::ViewController::kTransitionDuration, [&] {
      self->setNeedsStatusBarAppearanceUpdate();
      // The alert is held weakly as well and may be gone while its controller remains, so it gets
      // its own check.
      if (auto alert = self->alertView()) alert->layoutValidateWithSize(size);
    });
  });
}

const bool QBAlertViewController::runtimeClass_ = rt::registerClassMembers<QBAlertViewController>(
    {rt::objectMember("alert_", &QBAlertViewController::alert_)});
