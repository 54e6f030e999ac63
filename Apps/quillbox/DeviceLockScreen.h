// What the device shows while it is locked (`lock`), for the window and
// its pictures: not the app, which has left the front and lies behind it,
// but the device's own lock screen: a wallpaper, the padlock, the date and
// the time of the program's clock in large figures, and at the bottom how
// to unlock it. The cards of the notifications the device keeps
// (KeptNotifications) lie below the time, and the banner of one arriving
// over the top, as on the device; nothing else on it takes a click.
#pragma once

#include <string>

#include "Platform/Graphics/ImageContext.h"

namespace quillbox {

class DeviceLockScreen {
 public:
  // Whether the device is locked, so that the lock screen is what shows.
  static bool showing();
  // The lock screen over the whole screen (in points), the app's picture
  // left out.
  static void draw(cg::ImageContext& context);
  // Where the first kept notification's card goes: below the time.
  static double cardsTop();
  // The time and date it shows now ("5:51", "Thursday, December 17"), one
  // line each: the picture changes when they do.
  static std::string clockText();
  // Its top as the terminal prints it: the date and the time, as drawn
  // (`Lock screen: "Thursday, December 17" "5:51"`).
  static std::string clockLine();
  // The hint at its bottom.
  static constexpr const char* kHint = "Locked: type unlock at the terminal to open";
};

}  // namespace quillbox
