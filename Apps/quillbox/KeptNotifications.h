// What the device keeps of the app's delivered notifications once their
// banner has gone, where the person can still open them: while Quillbox is
// not in front, its lock screen (the device locked) or home screen
// (Quillbox in the background) lists them, the newest first. The terminal
// prints the list above the screen, the window draws a card for each, and
// `tap Quillbox` or a click on a card opens one. Those that came while
// Quillbox was in front are kept too, until the person opens them.
//
// Opening a notification, from the list or from its banner, is what a
// person does on the device: the device unlocks where it is locked,
// Quillbox comes to the front, and then it hears of the notification (its
// delegate opens the note); the notification is then no longer kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UserNotifications/NotificationRequest.h"

namespace quillbox {

class KeptNotifications {
 public:
  // What the list shows now, the newest first: nothing while Quillbox is
  // in front, and not the one its banner shows.
  static std::vector<un::Notification> shown();
  static bool showing() { return !shown().empty(); }
  // The list as the terminal prints it above the screen: a line naming
  // the screen, then a line a notification; none while nothing shows.
  static std::optional<std::string> lines();
  // The cards drawn over the screen's picture (in points), below the
  // banner when one shows.
  static void drawOver(cg::ImageContext& context);
  // The notification whose card lies under a point of the screen.
  static std::optional<un::Notification> at(ui::Point point);
  // The person opens the newest shown; false when none shows.
  static bool openNewest();
  // The person opens a notification of the app as above.
  static void open(const un::Notification& notification);
  // How long ago a notification came, as its card says it: "now", "5m
  // ago", "2h ago", "3d ago".
  static std::string age(const un::Notification& notification);
};

}  // namespace quillbox
