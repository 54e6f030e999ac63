// The device's own settings for Quillbox, as the device shows them: the
// page its settings URL opens (the reminder's "Settings"), or that the
// person opens from the home screen (`device-settings`). It is a screen of
// the device, not of the app: Quillbox leaves the front while it shows,
// the terminal prints it in place of the app's screen and the window draws
// it over the app's picture. It has the two switches Quillbox depends on:
// "Allow Notifications" (the notification centre's answer, kept in
// notifications.plist as the first launch's question keeps it) and
// "iCloud Drive" (iCloud signed in with Drive on for Quillbox, kept as
// "iCloudSignedIn" in device.plist). A switch is kept as it flips; the app
// reads the new state once it is back in front (`back`, Escape, a tap on
// "Quillbox" at the page's top, or anything else that brings it there,
// such as opening a notification).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Graphics/ImageContext.h"
#include "Platform/UIKit/Geometry.h"

namespace quillbox {

class DeviceSettings {
 public:
  static constexpr const char* kNotifications = "Allow Notifications";
  static constexpr const char* kICloudDrive = "iCloud Drive";

  // Hands the settings URL to this page; also notes when Quillbox comes
  // back to the front some other way, which puts the page away.
  static void install();

  // Quillbox leaves the front and the page shows.
  static void open();
  // While nothing else is in front of it: not behind the lock screen.
  static bool showing();
  // Counts the page's changes (shown, put away, a switch flipped), for a
  // window to draw it again.
  static uint64_t changes();

  // Flips the switch titled `title`, keeping what it now says; false for
  // a title no switch has.
  static bool toggle(const std::string& title);
  // Back to Quillbox: it comes to the front and becomes active.
  static void leave();

  // The page as the terminal prints it, in place of the app's screen.
  static std::string lines();
  // What a tap, typing or a key that the page has no use for is answered
  // with.
  static std::string refusal();
  // Why `toggle TEXT` found no switch.
  static std::string noSwitch(const std::string& title);

  // The page drawn over the screen's picture (in points).
  static void drawOver(cg::ImageContext& context);
  // What lies under a point of the screen: the way back to Quillbox, or a
  // switch's row (its title); nothing elsewhere.
  enum class Target { Back, Notifications, ICloudDrive };
  static std::optional<Target> at(ui::Point point);
  // A tap on a target: back, or the switch flipped.
  static void tap(Target target);
};

}  // namespace quillbox
