/*
 * Keeps preferences in the user defaults and the passcode, security question and answer in the
 * keychain, with the bundle identifier as account. The keychain accessors go through readItem and
 * writeItem; the defaults are reached through userDefaults(), which registers the fallback values
 * first. A flag in the defaults mirrors whether a passcode is stored. setPinNumber and
 * passcodeState keep that flag in step with the keychain, and passcodeState falls back on it when
 * the keychain cannot be read.
 */
#include "Notes/NTSettings.h"

#include <mutex>

#include "Libraries/Archive/VLKeychain.h"
#include "Libraries/ErrorReport/ErrorReport.h"
#include "Libraries/Archive/VLKeychainQuery.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Security/Keychain.h"
#include "Platform/Security/Status.h"
#include "Platform/UIKit/Color.h"
#include "Platform/UIKit/Font.h"
#include "Platform/UIKit/ParagraphStyle.h"

namespace {

// `error` stays untouched on success, for a missing item, and when no value comes back without an
// error domain. A caller that tests it must therefore pass a fresh one, as passcodeState does.
std::optional<std::string> readItem(const char* service, ns::Error* error) {
  ns::Error failure;
  auto value = VLKeychain::passwordForService(service, NTSettings::bundleIdentifier(), &failure);
  if (!value && !failure.domain().empty() &&
      !(failure.domain() == kVLKeychainErrorDomain && failure.code() == sec::kItemNotFound))
    ns::setError(error, std::move(failure));
  return value;
}

// Three answers: set, not set, or nothing recorded. It asks for the object because boolForKey
// would read an absent key as false. For the same reason the key must stay out of
// registeredDefaults().
std::optional<bool> recordedPasscodeSet() {
  auto value = NTSettings::userDefaults()->objectForKey(NTSettings::kPasscodeSetKey);
  if (!value) return std::nullopt;
  return value->boolValue();
}

void recordPasscodeSet(bool set) {
  auto defaults = NTSettings::userDefaults();
  defaults->setBool(set, NTSettings::kPasscodeSetKey);
  defaults->synchronize();
}

// An absent record is restored by removing the key, not by writing false: passcodeState reads
// "absent" as locked but false as open.
void restoreRecord(std::optional<bool> record) {
  if (record) return recordPasscodeSet(*record);
  auto defaults = NTSettings::userDefaults();
  defaults->removeObjectForKey(NTSettings::kPasscodeSetKey);
  defaults->synchronize();
}

bool writeItem(const char* service, const std::optional<std::string>& value) {
  ns::Error error;
  if (VLKeychain::setPassword(value.value_or(""), service, NTSettings::bundleIdentifier(), &error)) return true;
  QB_REPORT(error);
  return false;
}

}  // namespace

std::string NTSettings::bundleIdentifier() {
  if (auto identifier = ns::Bundle::mainBundle()->bundleIdentifier(); identifier && !identifier->empty())
    return *identifier;
  return "tavrix.Notes";
}

// A plain prefix test, so an extension such as "tavrix.Notes.Share" gets its application's group,
// "group.tavrix.Notes".
std::optional<std::string> NTSettings::groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier) {
  for (const char* prefix : {"tavrix.Pennalo", "tavrix.Notes"})
    if (bundleIdentifier.starts_with(prefix)) return std::string("group.") + prefix;
  return std::nullopt;
}

std::optional<std::string> NTSettings::groupIdentifier() {
  return groupIdentifierForBundleIdentifier(bundleIdentifier());
}

ns::Dictionary NTSettings::registeredDefaults() {
  // Used when there is no body font. The size is read at registration, so a later change of the
  // system text size does not reach a defaults object that is already registered.
  double bodySize = 17.0;
  if (auto body = ui::Font::preferredFontForTextStyle(ui::kTextStyleBody)) bodySize = body->pointSize();
  return ns::Dictionary{
      {kUseDataDetectorsKey, ns::Value(true)},
      {kSupportEmailKey, ns::Value(kDefaultSupportEmail)},
      {kNotesSortOrderKey, ns::Value(2)},
      {kFontSizeKey, ns::Value(bodySize)},
      {kFontFamilyNameKey, ns::Value(kDefaultFontFamilyName)},
      {kTouchIDKey, ns::Value(true)},
      {kPinLengthKey, ns::Value(4)},
      {kPinTriesUntilLockKey, ns::Value(4)},
      {kPinLockSecondsKey, ns::Value(180)},
      {kShowNoteDateKey, ns::Value(true)},
      {kCreatedOldDataBackupKey, ns::Value(false)},
      {kUseICloudKey, ns::Value(false)},
  };
}

std::shared_ptr<ns::UserDefaults> NTSettings::userDefaults() {
  static std::mutex mutex;
  static std::shared_ptr<ns::UserDefaults> current;
  std::shared_ptr<ns::UserDefaults> defaults;
  if (auto group = groupIdentifier()) defaults = ns::UserDefaults::withSuiteName(*group);
  if (!defaults) defaults = ns::UserDefaults::standardUserDefaults();
  // registeredDefaults() runs under this lock, so it must not call userDefaults(): the mutex is
  // not recursive.
  std::lock_guard lock(mutex);
  // A new device gives a new object, whose registrations start empty.
  if (defaults != current) {
    defaults->registerDefaults(registeredDefaults());
    current = defaults;
  }
  return current;
}

ns::TextAttributes NTSettings::noteTextAttributes() {
  auto defaults = userDefaults();
  double size = defaults->floatForKey(kFontSizeKey);
  std::string family = defaults->stringForKey(kFontFamilyNameKey).value_or(kDefaultFontFamilyName);
  auto font = ui::Font::withName(family, size);
  // A family this machine lacks: the default family, then the system font.
  if (!font) font = ui::Font::withName(kDefaultFontFamilyName, size);
  if (!font) font = ui::Font::systemFont(size);
  // Copied before the spacing is changed, so the default style keeps its own.
  auto style = std::make_shared<ui::ParagraphStyle>(*ui::ParagraphStyle::defaultParagraphStyle());
  style->setLineSpacing(4.0);
  return ns::TextAttributes{
      {ns::kFontAttributeName, ns::AttributeValue(font)},
      {ns::kForegroundColorAttributeName, ns::AttributeValue(ui::Color::withWhite(0.2, 1.0))},
      {ns::kParagraphStyleAttributeName, ns::AttributeValue(std::shared_ptr<const ui::ParagraphStyle>(style))},
  };
}

std::optional<std::string> NTSettings::pinNumber(ns::Error* error) { return readItem(kPasscodeService, error); }
bool NTSettings::setPinNumber(const std::optional<std::string>& pin) {
  const bool set = pin && !pin->empty();
  // Read before the next line overwrites it. With no record and a new pin, the record becomes
  // true; if the write then fails, the key is removed again. When an existing pin is being
  // changed, the record goes back to true.
  const std::optional<bool> before = recordedPasscodeSet();
  if (set) recordPasscodeSet(true);
  if (!writeItem(kPasscodeService, pin)) {
    // Nothing was stored: a record of a passcode that is not there would
    // lock out a person whose keychain cannot be read.
    if (set) restoreRecord(before);
    return false;
  }
  // If the process stops between the write and this line, the record still says a passcode is set;
  // passcodeState corrects it once it can read the keychain.
  if (!set) recordPasscodeSet(false);
  return true;
}
std::optional<std::string> NTSettings::securityQuestion(ns::Error* error) {
  return readItem(kSecurityQuestionService, error);
}
bool NTSettings::setSecurityQuestion(const std::optional<std::string>& question) {
  return writeItem(kSecurityQuestionService, question);
}
std::optional<std::string> NTSettings::securityAnswer(ns::Error* error) {
  return readItem(kSecurityAnswerService, error);
}
bool NTSettings::setSecurityAnswer(const std::optional<std::string>& answer) {
  return writeItem(kSecurityAnswerService, answer);
}

NTSettings::PasscodeState NTSettings::passcodeState() {
  ns::Error error;
  auto pin = pinNumber(&error);
  // An empty domain means the keychain answered, be it with a pin, an empty string or no item. The
  // record is then compared as an optional, so an absent one differs from both true and false and
  // gets written.
  if (error.domain().empty()) {
    const bool set = pin && !pin->empty();
    // Kept up to date while the keychain answers (a passcode set by an
    // older build, a record lost with the defaults).
    if (recordedPasscodeSet() != set) recordPasscodeSet(set);
    return set ? PasscodeState::Set : PasscodeState::None;
  }
  // True only for a recorded false. An absent record does not equal false and falls through to
  // Unreadable.
  if (recordedPasscodeSet() == false) return PasscodeState::UnreadableWithoutPasscode;
  return PasscodeState::Unreadable;
}

void NTSettings::recordNoPasscodeIfUnknown() {
  // Tests whether a record exists, not its value, so a recorded true stays.
  if (!recordedPasscodeSet()) recordPasscodeSet(false);
}

// Does not check for a passcode itself: the caller must know there was none, as
// UnreadableWithoutPasscode tells. The record in the defaults is left as it is.
std::optional<std::string> NTSettings::setAsideDamagedKeychain() {
  std::string keptAs;
  if (sec::setAsideDamagedFile(&keptAs) != sec::kSuccess) return std::nullopt;
  return keptAs;
}

std::optional<std::string> NTSettings::takeRestoredKeychainDamage() { return sec::takeRestoredDamage(); }
