/*
 * Keeps one process-wide list of observers behind a mutex and hands each post to them in the order
 * they were added. Adding, removing and copying the list take the lock; the calls themselves do
 * not.
 */
#include "Platform/UIKit/Accessibility.h"

#include <mutex>
#include <utility>
#include <vector>

namespace ui {

namespace {

struct Observer {
  AccessibilityObserverId id;
  std::function<void(const AccessibilityPost&)> call;
};

std::mutex& observersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Observer>& observers() {
  static std::vector<Observer> list;
  return list;
}

const char* nameOf(AccessibilityNotification notification) {
  switch (notification) {
    case AccessibilityNotification::ScreenChanged: return "screen changed";
    case AccessibilityNotification::Announcement: return "announcement";
  }
  return "notification";
}

}  // namespace

void accessibilityPostNotification(AccessibilityNotification notification, std::optional<std::string> argument) {
  const AccessibilityPost post{notification, std::move(argument)};
  // An observer may remove itself while it is told.
  std::vector<Observer> current;
  {
    std::lock_guard lock(observersMutex());
    current = observers();
  }
  // Called without the lock, which is not recursive, so an observer may add or remove observers.
  // Those changes count from the next post: one removed after the copy was made is still told of
  // this one.
  for (const Observer& o : current) o.call(post);
}

AccessibilityObserverId addAccessibilityObserver(std::function<void(const AccessibilityPost&)> observer) {
  // Read and raised only under the lock. Identifiers start at 1 and are not reused after a
  // removal.
  static AccessibilityObserverId next = 0;
  std::lock_guard lock(observersMutex());
  observers().push_back({++next, std::move(observer)});
  return next;
}

void removeAccessibilityObserver(AccessibilityObserverId id) {
  std::lock_guard lock(observersMutex());
  // An unknown identifier removes nothing.
  std::erase_if(observers(), [id](const Observer& o) { return o.id == id; });
}

std::string describe(const AccessibilityPost& post) {
  std::string line = std::string("accessibility: ") + nameOf(post.notification);
  if (post.argument) line += " \"" + *post.argument + "\"";
  return line;
}

}  // namespace ui
