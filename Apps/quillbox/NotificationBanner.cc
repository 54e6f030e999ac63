/*
 * Holds at most one notification on show, in one static state that the functions share. Arrivals
 * fill it, and time, a tap or a swipe empties it, each change raising a counter. Geometry and
 * drawing lay a card out afresh from the stored notification. There is no lock, so the calls
 * belong on one thread.
 */
#include "Apps/quillbox/NotificationBanner.h"

#include <string>

#include "Apps/quillbox/KeptNotifications.h"
#include "Apps/quillbox/NotificationCard.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

namespace {

struct State {
  std::optional<un::Notification> shown;
  double since = 0;  // the program's clock when it came, or the pointer last left it
  uint64_t changes = 0;
};

State& state() {
  static State s;
  return s;
}

double now() { return ns::Date::now().timeIntervalSinceReferenceDate(); }

// Serves both frame() and drawOver(), so the area that takes the pointer is the one drawn,
// starting right below the status bar.
NotificationCard card(const un::Notification& notification) {
  return NotificationCard(notification, "now", ui::Screen::main().statusBarHeight());
}

void changed() { ++state().changes; }

}  // namespace

void NotificationBanner::arrived(const std::vector<Arrival>& delivered) {
  auto center = un::UserNotificationCenter::currentNotificationCenter();
  for (const auto& [n, appInFront] : delivered) {
    // Only an app in front is asked, by the request's identifier; a notification passed over
    // leaves the banner already showing as it is.
    if (appInFront && !(center->presentationOptions(n.request.identifier) & un::kPresentationAlert)) continue;
    state().shown = n;
    state().since = now();
    changed();
  }
}

void NotificationBanner::missed(const std::vector<un::Notification>& delivered) {
  if (delivered.empty()) return;
  state().shown = delivered.back();
  state().since = now();
  changed();
}

// No timer runs here: time takes a banner away only at a call. With the pointer last seen on it at
// 100, a call at 104.9 keeps it and one at 105 removes it.
void NotificationBanner::update(std::optional<ui::Point> pointer) {
  State& s = state();
  if (!s.shown) return;
  if (pointer && contains(*pointer)) {
    s.since = now();
    return;
  }
  if (now() - s.since < kSeconds) return;
  s.shown.reset();
  changed();
}

bool NotificationBanner::showing() { return state().shown.has_value(); }

uint64_t NotificationBanner::changes() { return state().changes; }

std::optional<un::Notification> NotificationBanner::notification() { return state().shown; }

std::optional<ui::Rect> NotificationBanner::frame() {
  if (!state().shown) return std::nullopt;
  return card(*state().shown).frame();
}

bool NotificationBanner::contains(ui::Point point) {
  auto f = frame();
  return f && f->contains(point);
}

std::optional<std::string> NotificationBanner::line() {
  if (!state().shown) return std::nullopt;
  const std::string app = TXKit::applicationName();
  return "[" + app + "] now: " + NotificationCard::words(*state().shown) + " (a notification: tap " + app + " opens it)";
}

void NotificationBanner::drawOver(cg::ImageContext& context) {
  if (state().shown) card(*state().shown).draw(context);
}

bool NotificationBanner::open() {
  State& s = state();
  if (!s.shown) return false;
  // Copied first, as the reset destroys the stored one; the banner is already gone when the
  // notification opens.
  un::Notification tapped = *s.shown;
  s.shown.reset();
  changed();
  KeptNotifications::open(tapped);
  return true;
}

void NotificationBanner::dismiss() {
  if (!state().shown) return;
  state().shown.reset();
  changed();
}

}  // namespace quillbox
