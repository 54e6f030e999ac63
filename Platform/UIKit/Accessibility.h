// Posts to assistive technologies (a screen reader). None runs here, so a
// post goes to the observers registered below: the host program prints each
// on standard error under --log, and tests listen. Observers are called on
// the posting thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ui {

enum class AccessibilityNotification : uint32_t {
  ScreenChanged = 1000,
  Announcement = 1008,
};

struct AccessibilityPost {
  AccessibilityNotification notification;
  // The text announced, or the element to move to by its label; none for
  // "nothing in particular".
  std::optional<std::string> argument;
};

void accessibilityPostNotification(AccessibilityNotification notification,
                                   std::optional<std::string> argument = std::nullopt);

using AccessibilityObserverId = uint64_t;
AccessibilityObserverId addAccessibilityObserver(std::function<void(const AccessibilityPost&)> observer);
void removeAccessibilityObserver(AccessibilityObserverId id);

// One line for a log: "accessibility: screen changed",
// "accessibility: announcement \"Loading\"".
std::string describe(const AccessibilityPost& post);

}  // namespace ui
