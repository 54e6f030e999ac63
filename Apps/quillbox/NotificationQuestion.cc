/*
 * Words the permission question for the terminal and passes the person's answer to the
 * notification centre. It keeps no state: whether the question shows is asked of the centre at
 * each call.
 */
#include "Apps/quillbox/NotificationQuestion.h"

#include "Libraries/AppSupportKit/TXKit.h"
#include "Platform/UIKit/Input.h"
#include "Platform/UserNotifications/UserNotificationCenter.h"

namespace quillbox {

bool NotificationQuestion::showing() {
  return un::UserNotificationCenter::currentNotificationCenter()->askingForAuthorization();
}

std::string NotificationQuestion::title() {
  return "\u201C" + TXKit::applicationName() + "\u201D Would Like to Send You Notifications";
}

std::string NotificationQuestion::message() {
  return "Notifications may include alerts, sounds, and icon badges. These can be configured in Settings.";
}

std::string NotificationQuestion::line() {
  return title() + ": \"" + message() + "\" [" + kDontAllow + "] [" + kAllow + "]";
}

std::string NotificationQuestion::refusal() {
  return TXKit::applicationName() + " asks first whether it may send notifications: tap " + kAllow + " or " +
         kDontAllow;
}

// The match is exact, case included: "allow" gives nothing, which a caller must tell apart from a
// refusal.
std::optional<bool> NotificationQuestion::allowsFor(const std::string& button) {
  if (button == kAllow) return true;
  if (button == kDontAllow) return false;
  return std::nullopt;
}

// When the centre does not take the answer, nothing is flushed or settled. Otherwise the queue is
// emptied before the main loop settles, since the first hands work to the second.
bool NotificationQuestion::answer(bool allow) {
  if (!un::UserNotificationCenter::currentNotificationCenter()->answerAuthorization(allow)) return false;
  // The app hears the answer on the centre's queue, then on its main loop.
  un::UserNotificationCenter::currentNotificationCenter()->flush();
  ui::Input::settle();
  return true;
}

}  // namespace quillbox
