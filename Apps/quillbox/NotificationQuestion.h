// The device's question whether the app may send notifications, as a
// device asks it the first time the app requests that (the notification
// centre's requestAuthorization): "“Quillbox” Would Like to Send You
// Notifications", with Don't Allow and Allow. It lies over the app: until
// the person answers, nothing beneath takes a tap, a key, typing or a
// paste. The answer is kept by the centre for every later launch.
#pragma once

#include <optional>
#include <string>

namespace quillbox {

class NotificationQuestion {
 public:
  static bool showing();
  static std::string title();
  static std::string message();
  static constexpr const char* kDontAllow = "Don't Allow";
  static constexpr const char* kAllow = "Allow";
  // The question as the terminal prints it, over the app's screen.
  static std::string line();
  // What a tap, key or typing is answered with while it shows.
  static std::string refusal();
  // Whether a button's title (kAllow, kDontAllow) allows; nothing for
  // another text.
  static std::optional<bool> allowsFor(const std::string& button);
  // The person answers; false when the question does not show.
  static bool answer(bool allow);
};

}  // namespace quillbox
