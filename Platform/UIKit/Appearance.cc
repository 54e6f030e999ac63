/*
 * Stores the rules under a lock and runs those that match a view in the order they were added, so
 * a later setter overwrites an earlier one.
 */
#include "Platform/UIKit/Appearance.h"

#include "Platform/UIKit/View.h"
#include "Platform/UIKit/ViewController.h"

namespace ui {

Appearance& Appearance::shared() {
  static Appearance appearance;
  return appearance;
}

void Appearance::addRule(std::function<void(View&)> apply, Test matches, Test container) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back({std::move(apply), std::move(matches), std::move(container)});
}

bool Appearance::shownByController(View& view, const std::function<bool(ViewController&)>& is) {
  // Starts at the view itself, since a controller's own view counts as shown by it.
  for (View* v = &view; v; v = v->superview()) {
    if (ViewController* controller = v->viewController(); controller && is(*controller)) return true;
  }
  return false;
}

void Appearance::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

void Appearance::apply(View& view) {
  std::vector<Rule> rules;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that a setter may add rules without locking the mutex twice.
    rules = rules_;
  }
  for (const Rule& rule : rules) {
    if (!rule.matches(view)) continue;
    if (rule.container) {
      bool inside = false;
      // Starts at the superview: a view doesn't contain itself.
      for (View* v = view.superview(); v && !inside; v = v->superview()) inside = rule.container(*v);
      if (!inside) continue;
    }
    rule.apply(view);
  }
}

}  // namespace ui
