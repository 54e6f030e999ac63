// The app lock of the root split view: when the passcode screen comes up,
// what an entry, a biometric match or the security answer does, and the
// lock-out after too many wrong entries.
#include <algorithm>

#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Libraries/UIComponents/QBAlertView.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTSettings.h"
#include "Notes/SplitViewController.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringCompare.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/LocalAuthentication/Context.h"
#include "Platform/LocalAuthentication/Error.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/TextField.h"

namespace {

// This policy has no fallback to the device's own passcode. The availability check and the prompt
// share the constant so that they ask about the same thing.
constexpr la::Policy kBiometrics = la::Policy::DeviceOwnerAuthenticationWithBiometrics;

std::shared_ptr<ui::AlertController> okAlert(const std::string& title, const std::string& message) {
  auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::make(NTKitLocalized("OK"), ui::AlertActionStyle::Default));
  return alert;
}

// Errors after which the passcode screen simply stays: no match, the person
// cancelled or chose the passcode, the system took the prompt away.
bool isQuietBiometricFailure(int64_t code) {
  return code == la::kErrorAuthenticationFailed || code == la::kErrorUserCancel ||
         code == la::kErrorUserFallback || code == la::kErrorSystemCancel;
}

// Does not synchronize; both callers do so after it.
void forgetFailedEntries(ns::UserDefaults& defaults) {
  defaults.removeObjectForKey(SplitViewController::kPasscodeTriesKey);
  defaults.removeObjectForKey(SplitViewController::kPasscodeLockTimeKey);
}

}  // namespace

bool SplitViewController::shouldPresentPinView() const {
  auto state = NTSettings::passcodeState();
  return state == NTSettings::PasscodeState::Set || state == NTSettings::PasscodeState::Unreadable;
}

std::shared_ptr<QBPinViewController> SplitViewController::presentedPinView() const {
  // Other screens (an alert, the settings) may lie between the root and the
  // lock; the settings' own passcode screens have another delegate.
  for (auto presented = presentedViewController(); presented; presented = presented->presentedViewController()) {
    auto pin = std::dynamic_pointer_cast<QBPinViewController>(presented);
    if (pin && pin->delegate().get() == this) return pin;
  }
  return nullptr;
}

// With a limit of 10, 7 wrong entries give "3 tries left" and 9 give the singular text. A missing
// count reads as 0 and gives the plain prompt. The count must be stored before this is called, as
// pinViewControllerIsPinValid does.
std::string SplitViewController::pinViewPrompt() const {
  auto defaults = NTSettings::userDefaults();
  int64_t limit = defaults->integerForKey(NTSettings::kPinTriesUntilLockKey);
  int64_t tries = defaults->integerForKey(kPasscodeTriesKey);
  if (tries == 0) return NTLocalized("Enter Passcode");
  if (limit - tries == 1) return NTLocalized("Enter Passcode (1 try left)");
  return ns::format(NTLocalized("Enter Passcode (%@ tries left)"), static_cast<long long>(limit - tries));
}

void SplitViewController::presentPinView() {
  // Set before the early return, so isLocked() holds even when the screen is already up.
  locked_ = true;
  if (presentedPinView()) return;
  auto pin = std::make_shared<QBPinViewController>(
      std::static_pointer_cast<SplitViewController>(shared()));
  // A full-screen presentation takes the root's view away, so dismissing it calls viewWillAppear
  // again, and that is what hides maskingView_. A sheet would leave the root in place and the mask
  // showing.
  pin->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
  pin->setPromptTitle(pinViewPrompt());
  pin->setPromptColor(NTAppearance::pinTintColor());
  pin->view()->setTintColor(NTAppearance::pinTintColor());
  pin->setBackgroundColor(NTAppearance::pinBackgroundColor());
  pin->setDisableCancel(true);
  // A missing question and an empty one both turn the button off, as there would be nothing to
  // ask.
  pin->setDisableSecurityQuestion(NTSettings::securityQuestion().value_or("").empty());
  // A lock-out still running shows at once.
  lockOrUnlockIfNeededPinViewController(*pin);
  // Not animated: the system takes its app switcher picture soon after the app enters the
  // background, and by then the passcode screen must already cover the notes.
  TXUIManager::presentViewController(pin, false);
  if (NTSettings::passcodeState() == NTSettings::PasscodeState::Unreadable && !keychainUnreadableTold_) {
    // Said over the lock, which stays: the keychain's file alone must not
    // decide that a passcode set for these notes is gone.
    keychainUnreadableTold_ = true;
    QBAlertView::alertViewWithTitle(
        NTLocalized("The keychain could not be read"),
        NTLocalized("A passcode was set, and it cannot be checked while the keychain cannot be read, so no passcode "
                    "opens Quillbox now. Face ID or Touch ID still does where it is on."),
        QBAlertViewStyle::Alert, {}, NTKitLocalized("OK"), "")
        ->show();
  }
}

// Returns silently when the setting is off or biometrics cannot be used now; the passcode screen
// then stands alone. A match does not read or change the stored passcode.
void SplitViewController::showLocalAuthentication() {
  if (!NTSettings::userDefaults()->boolForKey(NTSettings::kTouchIDKey)) return;
  la::Context context;
  if (!context.canEvaluatePolicy(kBiometrics)) return;
  std::weak_ptr<SplitViewController> weak = std::static_pointer_cast<SplitViewController>(shared());
  context.evaluatePolicy(kBiometrics, NTLocalized("Place your finger now or cancel to enter passcode"),
                         [weak](bool success, const std::optional<ns::Error>& error) {
                           // On the system's queue.
                           if (error && !isQuietBiometricFailure(error->code())) {
                             QB_REPORT(*error);
                             return;
                           }
                           // The quiet failures end here: nothing is reported and the passcode
                           // screen stays.
                           if (!success) return;
                           dispatch::Queue::main()->async([weak] {
                             auto self = weak.lock();
                             if (!self) return;
                             // Looked up now and not when the prompt began: at the first
                             // appearance the prompt starts in viewWillAppear, before
                             // viewDidAppear has put the screen up.
                             if (auto pin = self->presentedPinView())
                               pin->dismissViewController(true, [weak] {
                                 // Called once the dismissal has finished, so actions that waited
                                 // do not run under the passcode screen.
                                 if (auto self = weak.lock()) self->unlocked();
                               });
                           });
                         });
}

// Safe to call repeatedly: the state comes from the stored start time, and the cover is found by
// its tag. No timer runs, so a cover whose time is up goes away at the next call, for instance
// when the app becomes active again; the text on the cover asks for just that.
void SplitViewController::lockOrUnlockIfNeededPinViewController(QBPinViewController& pinViewController) {
  auto defaults = NTSettings::userDefaults();
  auto lockTime = defaults->dateForKey(kPasscodeLockTimeKey);
  double lockSeconds = defaults->floatForKey(NTSettings::kPinLockSecondsKey);
  ns::Date now = ns::Date::now();
  if (lockTime && *lockTime > now) {
    // Begun while the clock ran ahead: counted from now, so the lock-out
    // lasts its length, not until the clock reaches that moment.
    lockTime = now;
    // Stored, not just used here; otherwise each call would start from now again and the lock-out
    // would not run down while the clock is behind.
    defaults->setObject(ns::Value(now), kPasscodeLockTimeKey);
    defaults->synchronize();
  }
  // With a length of 300 seconds and a start at 12:00:00, 12:04:59 is still locked out (299 < 300)
  // and 12:05:00 is not. Without a start time there is no lock-out.
  bool lockedOut = lockTime && now.timeIntervalSince(*lockTime) < lockSeconds;
  if (!lockedOut) {
    defaults->removeObjectForKey(kPasscodeLockTimeKey);
    defaults->synchronize();
  }

  auto root = pinViewController.view();
  ui::View* cover = root->viewWithTag(kLockOutCoverTag);
  if (!lockedOut) {
    if (cover) cover->removeFromSuperview();
    return;
  }
  // One cover is enough; a second would darken the screen further and leave one behind on removal,
  // which takes away a single view.
  if (cover) return;
  auto label = std::make_shared<ui::Label>(root->bounds());
  label->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
  label->setTag(kLockOutCoverTag);
  label->setBackgroundColor(ui::Color::withWhite(0, 0.85));
  label->setFont(ui::Font::boldSystemFont(20));
  label->setTextColor(ui::Color::white());
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setNumberOfLines(0);
  // It swallows every touch: no digit can be typed under it.
  label->setUserInteractionEnabled(true);
  label->setText(ns::format("%@\n\n%@", NTLocalized("You had been locked out!"),
                            NTLocalized("Please close the app\nand come back in a few minutes.")));
  label->setAlpha(0);
  root->addSubview(label);
  ui::View::animate(kLockOutCoverFadeDuration, [label] { label->setAlpha(1); });
}

// The lock goes up on leaving, not on return, so the notes are already covered when the app comes
// back. If it is up already, presentPinView adds no second screen.
void SplitViewController::applicationDidEnterBackground(ui::Application&) {
  if (shouldPresentPinView()) presentPinView();
}

// Relies on the passcode screen put up on entering the background; a match takes that screen down.
void SplitViewController::applicationWillEnterForeground() {
  if (shouldPresentPinView()) showLocalAuthentication();
}

// Time has passed since the last look, so a lock-out may have run out, and its cover has to go.
void SplitViewController::applicationDidBecomeActive() {
  if (auto pin = presentedPinView()) lockOrUnlockIfNeededPinViewController(*pin);
}

// The error starts with an empty domain, so a domain that is filled in afterwards marks a failed
// read, as opposed to no passcode being stored. If the read fails and the length setting is
// missing or not positive, 4 digits are asked for.
size_t SplitViewController::pinLengthForPinViewController(QBPinViewController&) {
  ns::Error error;
  auto pin = NTSettings::pinNumber(&error);
  if (!error.domain().empty()) {
    // The stored passcode cannot be read: ask for as many digits as the
    // settings say a passcode has, and accept none of them.
    int64_t length = NTSettings::userDefaults()->integerForKey(NTSettings::kPinLengthKey);
    return length > 0 ? size_t(length) : 4;
  }
  return pin ? pin->size() : 0;  // digits: one byte each
}

bool SplitViewController::pinViewControllerIsPinValid(QBPinViewController& controller, const std::string& pin) {
  ns::Error error;
  auto stored = NTSettings::pinNumber(&error);
  bool unreadable = !error.domain().empty();
  // An unreadable passcode refuses every entry, even a right one. If the read works and no
  // passcode is stored, or an empty one, any entry passes; otherwise the entry must match exactly.
  bool valid = !unreadable && (!stored || stored->empty() || *stored == pin);

  auto defaults = NTSettings::userDefaults();
  if (valid) {
    forgetFailedEntries(*defaults);
  } else {
    // Stored before the prompt is rebuilt, because pinViewPrompt reads the count back from the
    // defaults.
    int64_t tries = defaults->integerForKey(kPasscodeTriesKey) + 1;
    defaults->setInteger(tries, kPasscodeTriesKey);
    controller.setPromptTitle(pinViewPrompt());
    // With a limit of 5, the fifth wrong entry makes tries 5 and starts the lock-out. The count is
    // removed at the same moment, so a full set of tries is there once the lock-out ends. The
    // prompt is set again because the one just built would say 0 tries left.
    if (tries >= defaults->integerForKey(NTSettings::kPinTriesUntilLockKey)) {
      defaults->removeObjectForKey(kPasscodeTriesKey);
      defaults->setObject(ns::Value(ns::Date::now()), kPasscodeLockTimeKey);
      controller.setPromptTitle(NTLocalized("Enter Passcode"));
      // The start time must be stored first: this call reads it to decide whether to show the
      // cover.
      lockOrUnlockIfNeededPinViewController(controller);
    }
  }
  // Written out after each entry, so quitting the app right after a wrong one does not win back
  // the try.
  defaults->synchronize();
  return valid;
}

// Retrying is not refused even during a lock-out; the cover on the screen is what blocks typing.
bool SplitViewController::userCanRetryInPinViewController(QBPinViewController&) { return true; }

// Uses the "did dismiss" callback, not "will", so waiting actions start after the screen has gone.
void SplitViewController::pinViewControllerDidDismissAfterPinEntryWasSuccessful(QBPinViewController&) { unlocked(); }

// The two parts leave no gap: the first viewWillAppear sets appearedBefore_ and, if a passcode is
// needed, locked_ in the same call.
bool SplitViewController::isLocked() const {
  // Before the first appearance the lock has not come up yet, but will.
  return locked_ || (!appearedBefore_ && shouldPresentPinView());
}

// When the app is not locked the action runs before this returns; otherwise it is kept until
// unlocked().
void SplitViewController::whenUnlocked(std::function<void()> action) {
  if (isLocked()) {
    waitingForUnlock_.push_back(std::move(action));
    return;
  }
  action();
}

void SplitViewController::unlocked() {
  // Cleared before the loop, which asks isLocked() ahead of each action and would otherwise put
  // them all back.
  locked_ = false;
  // An action may lock again (or wait again): each runs once, in order.
  auto waiting = std::move(waitingForUnlock_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before actions can
  // add to it.
  waitingForUnlock_.clear();
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (isLocked()) {
      // The rest goes in front of anything queued meanwhile. If A, B and C wait, and A locks the
      // app and queues D, the new order is B, C, D.
      waitingForUnlock_.insert(waitingForUnlock_.begin(), std::make_move_iterator(waiting.begin() + i),
                               std::make_move_iterator(waiting.end()));
      return;
    }
    waiting[i]();
  }
}

void SplitViewController::securityQuestionButtonTappedInPinViewController(QBPinViewController& controller) {
  auto alert = ui::AlertController::make(NTSettings::securityQuestion().value_or(""),
                                         NTLocalized("To reset your passcode, answer the security question above."),
                                         ui::AlertControllerStyle::Alert);
  alert->addTextField([](ui::TextField& field) { field.setPlaceholder(NTLocalized("Your answer")); });
  std::weak_ptr<SplitViewController> weakSelf = std::static_pointer_cast<SplitViewController>(shared());
  std::weak_ptr<QBPinViewController> weakPin = std::static_pointer_cast<QBPinViewController>(controller.shared());
  // The alert owns its action and the action owns this closure, so a strong pointer to the alert
  // would be a cycle that keeps it alive.
  std::weak_ptr<ui::AlertController> weakAlert = alert;
  alert->addAction(ui::AlertAction::make(NTKitLocalized("OK"), ui::AlertActionStyle::Default,
                                         [weakSelf, weakPin, weakAlert](ui::AlertAction&) {
                                           auto self = weakSelf.lock();
                                           auto pin = weakPin.lock();
                                           auto alert = weakAlert.lock();
                                           // If the root, the passcode screen or the alert has
                                           // gone by the time OK is tapped, the answer is dropped.
                                           if (!self || !pin || !alert || alert->textFields().empty()) return;
                                           self->answerSecurityQuestion(*pin, alert->textFields()[0]->text());
                                         }));
  controller.presentViewController(alert, true);
}

void SplitViewController::answerSecurityQuestion(QBPinViewController& controller, const std::string& answer) {
  std::string typed = ns::trimmingWhitespaceAndNewlines(answer);
  std::string stored = ns::trimmingWhitespaceAndNewlines(NTSettings::securityAnswer().value_or(""));
  // Case and outer white space do not count: " Rex " matches "rex". Both sides must have text, or
  // an empty reply would match a missing stored answer.
  bool match = !typed.empty() && !stored.empty() && ns::caseInsensitiveCompare(typed, stored) == ns::ComparisonResult::Same;
  if (!match) {
    controller.presentViewController(okAlert(NTLocalized("Wrong Answer"), NTLocalized("Please try again")), true);
    return;
  }
  // The passcode goes first: while the keychain keeps it, the lock and its
  // count of wrong entries stay as they were, and the person is told.
  if (!NTSettings::setPinNumber(std::nullopt)) {
    // Presented on the passcode screen, which is still up, so the person can try again from there.
    controller.presentViewController(
        okAlert(NTLocalized("Your passcode could not be reset"), NTLocalized("Please try again")), true);
    return;
  }
  auto defaults = NTSettings::userDefaults();
  // Drops the lock-out along with the count, so a passcode set later starts with neither.
  forgetFailedEntries(*defaults);
  defaults->synchronize();
  std::weak_ptr<SplitViewController> weak = std::static_pointer_cast<SplitViewController>(shared());
  // The confirmation comes from the root and waits for the dismissal to finish, because the
  // passcode screen can no longer present it.
  controller.dismissViewController(true, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->presentViewController(okAlert(NTLocalized("Your passcode had been reset"),
                                        NTLocalized("You can now go to Settings to set a new passcode")),
                                true);
    self->unlocked();
  });
}
