// A notification as the device shows it as it arrives: a banner across
// the top of the screen (a NotificationCard, "now"). It is no view of the
// app's: it is drawn over the screen's picture (what the window and `shot`
// show), as SystemPromptPanel draws the system's prompt.
//
// A notification that arrives while the app is in front gets one only when
// the app asked to see it (its delegate answered with the alert option);
// one that arrives while it is not (the home screen or the lock screen in
// front) always does, as the device shows it for any app. The latest
// arrival takes the place of the one showing. A banner goes once kSeconds
// of the program's clock have passed, or sooner when the person swipes it
// up; the device keeps its notification all the same (KeptNotifications).
// A tap opens the notification as tapping it on the device does: Quillbox
// comes to the front, unlocked, and shows the note. In the window a
// pointer resting on the banner keeps it, as a desktop keeps a
// notification under the pointer; its time starts again when the pointer
// leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Apps/quillbox/ReminderDelivery.h"
#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/Geometry.h"
#include "Platform/UserNotifications/NotificationRequest.h"

namespace quillbox {

class NotificationBanner {
 public:
  static constexpr double kSeconds = 5;

  // Notifications delivered just now, in order.
  static void arrived(const std::vector<Arrival>& delivered);
  // Notifications delivered while the app was not running: the system
  // showed them without asking it; the latest shows now.
  static void missed(const std::vector<un::Notification>& delivered);
  // Takes away a banner whose time is up, unless `pointer` rests on it.
  static void update(std::optional<ui::Point> pointer);
  static bool showing();
  // The notification showing, and where its banner lies (in points).
  static std::optional<un::Notification> notification();
  static std::optional<ui::Rect> frame();
  // Counts every change of what shows, for a display to draw again.
  static uint64_t changes();
  // Whether a point of the screen (in points) lies on the banner showing.
  static bool contains(ui::Point point);
  // The banner as the terminal prints it, over the screen's text, while
  // one shows: the app's name, "now" and its notification's words.
  static std::optional<std::string> line();
  // The banner drawn over the screen's picture, in points.
  static void drawOver(cg::ImageContext& context);
  // The person taps the banner: it goes and its notification opens; false
  // when none shows.
  static bool open();
  // The person swipes it away.
  static void dismiss();
};

}  // namespace quillbox
