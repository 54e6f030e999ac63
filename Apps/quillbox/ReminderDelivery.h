// Reminders arrive as the clock passes their dates, as on a device: a timer
// on the main queue stands at the date of the earliest pending notification;
// when it fires, what is due is delivered (shown through the app's delegate
// while the app is in front, else by the device itself) and kept for the
// host to print. The timer is
// set again after every action, since the app adds and removes requests as
// notes are saved. `notify` still delivers what is due at once.
#pragma once

#include <memory>
#include <vector>

#include "Platform/UserNotifications/NotificationRequest.h"

namespace quillbox {

// A notification as it arrived: with the app in front, its delegate was
// asked how to show it; else the device showed it as it does for any app
// behind it (over the home screen, on the lock screen).
struct Arrival {
  un::Notification notification;
  bool appInFront = false;
};

class ReminderDelivery {
 public:
  ReminderDelivery();
  ~ReminderDelivery();
  ReminderDelivery(const ReminderDelivery&) = delete;
  ReminderDelivery& operator=(const ReminderDelivery&) = delete;

  // Sets the timer for the earliest pending request (none without one).
  void arm();
  // Delivers what is due now; returns it.
  static std::vector<Arrival> deliverDue();
  // Before the app launches: what fell due while it was not running, which
  // the system delivered meanwhile without asking the app.
  static std::vector<un::Notification> deliverMissed();
  // The notifications the timer delivered since the last call.
  std::vector<Arrival> takeDelivered();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillbox
