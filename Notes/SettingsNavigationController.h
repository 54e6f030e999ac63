// The navigation controller the settings are presented in. Whoever
// presents the settings gives it the work to do once they close
// (refreshing the lists, clearing the settings button's badge), and it
// runs that work as it is put away, whatever puts it away: its own "Done",
// or a reminder opened over it that closes it to show its note.
#pragma once

#include <functional>
#include <memory>

#include "Platform/UIKit/NavigationController.h"

class SettingsNavigationController : public ui::NavigationController {
 public:
  explicit SettingsNavigationController(std::shared_ptr<ui::ViewController> root);

  // Runs once, as the settings begin to go; a later call replaces it.
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

  void viewWillDisappear(bool animated) override;

 private:
  std::function<void()> onClose_;
};
