#include "Notes/SettingsNavigationController.h"

#include <utility>

SettingsNavigationController::SettingsNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root)) {}

void SettingsNavigationController::viewWillDisappear(bool animated) {
  ui::NavigationController::viewWillDisappear(animated);
  // Covered by what it presents (the passcode screens) it stays open.
  if (!isBeingDismissed()) return;
  if (auto onClose = std::exchange(onClose_, nullptr)) onClose();
}
