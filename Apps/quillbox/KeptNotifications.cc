/*
 * Works out afresh, on each call, which delivered notifications the device lists and where their
 * cards lie; no list is stored here. Printing, drawing, hit testing and opening the newest all
 * start from shown(), so they follow the same filter and order. cards() stacks that list down the
 * screen for both drawOver() and at(), which is why a click meets a card where it was drawn. Both
 * ways of opening end in open().
 */
#include "Apps/quillbox/KeptNotifications.h"

#include <algorithm>
#include <cmath>

#include "Apps/quillbox/DeviceLockScreen.h"
#include "Apps/quillbox/DeviceSettings.h"
#include "Apps/quillbox/NotificationBanner.h"
#include "Apps/quillbox/NotificationCard.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

namespace {

constexpr double kCardGap = 8;

// Any state other than Background counts as in front and empties the list.
bool inFront() { return ui::Application::shared().applicationState() != ui::ApplicationState::Background; }

// The cards as they lie on the screen, top first: on the lock screen below
// its time.
std::vector<std::pair<un::Notification, NotificationCard>> cards() {
  std::vector<std::pair<un::Notification, NotificationCard>> out;
  auto banner = NotificationBanner::frame();
  // A banner ending at y = 100 puts the first card at 108.
  double top = banner ? banner->maxY() + kCardGap : ui::Screen::main().statusBarHeight();
  if (DeviceLockScreen::showing()) top = std::max(top, DeviceLockScreen::cardsTop());
  const double bottom = ui::Screen::main().bounds().maxY();
  for (const auto& n : KeptNotifications::shown()) {
    NotificationCard card(n, KeptNotifications::age(n), top);
    // Those that do not fit lie below the screen's end, out of reach.
    if (card.frame().maxY() > bottom) break;
    // The next card starts below this one, so frames never overlap and a point lies in one card at
    // most.
    top = card.frame().maxY() + kCardGap;
    out.emplace_back(n, std::move(card));
  }
  return out;
}

}  // namespace

std::vector<un::Notification> KeptNotifications::shown() {
  // Nor over the device's settings, which cover the home screen.
  if (inFront() || DeviceSettings::showing()) return {};
  auto delivered = un::UserNotificationCenter::currentNotificationCenter()->deliveredNotifications();
  auto banner = NotificationBanner::notification();
  // The center already counts the banner's notification as delivered; without this it would show
  // twice.
  std::erase_if(delivered, [&](const un::Notification& n) {
    return banner && n.request.identifier == banner->request.identifier;
  });
  // Kept in the order they came; the newest goes on top.
  std::stable_sort(delivered.begin(), delivered.end(),
                   [](const un::Notification& a, const un::Notification& b) { return b.date < a.date; });
  return delivered;
}

std::optional<std::string> KeptNotifications::lines() {
  auto kept = shown();
  if (kept.empty()) return std::nullopt;
  const std::string app = TXKit::applicationName();
  // Protected data being unavailable is what marks the device as locked, here and in open().
  const bool locked = !ui::Application::shared().isProtectedDataAvailable();
  std::string out = std::string(locked ? "Lock screen" : "Home screen") + ": " + std::to_string(kept.size()) +
                    (kept.size() == 1 ? " notification" : " notifications") + " (tap " + app + " opens the newest)";
  for (const auto& n : kept) out += "\n[" + app + "] " + age(n) + ": " + NotificationCard::words(n);
  return out;
}

void KeptNotifications::drawOver(cg::ImageContext& context) {
  for (const auto& [n, card] : cards()) card.draw(context);
}

// A point in the gap between two cards finds none.
std::optional<un::Notification> KeptNotifications::at(ui::Point point) {
  for (const auto& [n, card] : cards())
    if (card.frame().contains(point)) return n;
  return std::nullopt;
}

bool KeptNotifications::openNewest() {
  auto kept = shown();
  if (kept.empty()) return false;
  open(kept.front());
  return true;
}

// The state is read after the unlock, so foreground() runs only if the app is still in the
// background then.
void KeptNotifications::open(const un::Notification& notification) {
  auto& app = ui::Application::shared();
  if (!app.isProtectedDataAvailable()) ui::Input::unlock();
  if (app.applicationState() == ui::ApplicationState::Background) ui::Input::foreground();
  un::UserNotificationCenter::currentNotificationCenter()->openNotification(notification);
  ui::Input::settle();
}

std::string KeptNotifications::age(const un::Notification& notification) {
  // A date ahead of the clock counts as zero seconds and reads "now".
  double seconds = std::max(0.0, ns::Date::now().timeIntervalSince(notification.date));
  const std::pair<double, const char*> units[] = {{86400, "d"}, {3600, "h"}, {60, "m"}};
  // Largest unit first, rounded down: 7500 seconds skips days and gives 7500 / 3600, "2h ago"; 59
  // matches no unit.
  for (const auto& [size, name] : units)
    if (seconds >= size) return std::to_string(static_cast<long long>(std::floor(seconds / size))) + name + " ago";
  return "now";
}

}  // namespace quillbox
