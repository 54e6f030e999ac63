/*
 * Runs the settings table, whose cells are built once in viewDidLoad() and whose switches change
 * the group defaults, the stored passcode, iCloud use and automatic backup. updateView() copies
 * the stored state back into the controls and reloads the table, so handlers call it when a change
 * fails or ends later. Turning the passcode on opens a dialogue with this object as delegate of
 * both entry screens; firstPasscodeEntry_ tells the first entry from the repeat. Work that
 * finishes later holds the controller weakly, as the settings may have closed by then.
 */
#include "Notes/SettingsViewController.h"

#include "Libraries/AppSupportKit/NSDateUtilities.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXMoreAppsTableViewCell.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/UIComponents/QBProgressHUD.h"
#include "Notes/AppDelegate.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/NTLocalized.h"
#include "Notes/NTOldStore.h"
#include "Notes/NTSettings.h"
#include "Notes/SecurityQuestionSettingViewController.h"
#include "Notes/SettingsTableRows.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/TableView.h"

namespace {

// Seconds between showing the progress HUD and starting the iCloud change, which leaves the main
// queue free to draw the HUD first.
constexpr double kICloudChangeDelay = 0.5;
// Seconds the HUD stays up after the work has reported its end, so that a quick change does not
// just flash by.
constexpr double kHUDPause = 2.0;
constexpr double kMismatchPause = 0.2;
constexpr uint64_t kSupportMenuTaps = 5;

using SettingsTableRows::label;
using SettingsTableRows::row;

}  // namespace

SettingsViewController::SettingsViewController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}

// shared() gives the base type; the static cast holds because the object is this very class.
std::shared_ptr<SettingsViewController> SettingsViewController::self() {
  return std::static_pointer_cast<SettingsViewController>(shared());
}

// Creates the controls that the rest of the class uses without null checks, so it has to run
// before any text is set or state is read.
void SettingsViewController::buildCells() {
  generalSettingsLabel_ = label();
  passcodeLockLabel_ = label();
  touchIDLabel_ = label();
  iCloudLabel_ = label();
  backupsLabel_ = label();
  backupsCountLabel_ = label();
  autoBackupLabel_ = label();
  autobackupSubLabel_ = label();
  sendFeedbackLabel_ = label();
  versionTitleLabel_ = label();
  versionLabel_ = label();
  passcodeSwitch_ = std::make_shared<ui::Switch>();
  touchIDSwitch_ = std::make_shared<ui::Switch>();
  iCloudSwitch_ = std::make_shared<ui::Switch>();
  autoBackupSwitch_ = std::make_shared<ui::Switch>();
  touchIDImage_ = std::make_shared<ui::ImageView>();
  autoBackupIcon_ = std::make_shared<ui::ImageView>();
  moreAppsCell_ = std::make_shared<TXMoreAppsTableViewCell>();

  std::weak_ptr<SettingsViewController> weak = self();
  // Taking the action as a member pointer lets one helper connect all four switches. The handler
  // is weak because this controller owns the switch that stores it.
  auto wire = [this, weak](ui::Switch& control, void (SettingsViewController::*action)()) {
    control.addTarget(
        this,
        [weak, action](ui::Control&) {
          if (auto me = weak.lock()) ((*me).*action)();
        },
        ui::kControlEventValueChanged);
  };
  wire(*iCloudSwitch_, &SettingsViewController::iCloudSwitchChanged);
  wire(*autoBackupSwitch_, &SettingsViewController::autoBackupSwitchChanged);
  wire(*passcodeSwitch_, &SettingsViewController::passcodeSwitchChanged);
  wire(*touchIDSwitch_, &SettingsViewController::touchIDSwitchChanged);

  auto general = row({generalSettingsLabel_}, nullptr, nullptr, true);
  general->setSegueIdentifier(kGeneralSegue);
  auto lastBackup = row({backupsLabel_, backupsCountLabel_}, nullptr, nullptr, true);
  lastBackup->setSegueIdentifier(kBackupsSegue);
  auto autoBackup = row({autoBackupLabel_, autobackupSubLabel_}, autoBackupIcon_, autoBackupSwitch_);
  // These two rows carry segues, so they are the ones given a selection style that shows the tap.
  for (const auto& cell : {general, lastBackup})
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);

  // The order here has to agree with the section constants used in the table methods: notes, sync,
  // privacy, more apps, feedback. Within feedback, didSelectRow() relies on row 0 being support
  // and row 1 the version.
  setStaticSections({
      {"", "", {general}},
      {"", "", {row({iCloudLabel_}, nullptr, iCloudSwitch_), autoBackup, lastBackup}},
      {"", "", {row({passcodeLockLabel_}, nullptr, passcodeSwitch_), row({touchIDLabel_}, touchIDImage_, touchIDSwitch_)}},
      {"", "", {moreAppsCell_}},
      {"", "", {row({sendFeedbackLabel_}), row({versionTitleLabel_, versionLabel_})}},
  });
}

void SettingsViewController::viewDidLoad() {
  ui::TableViewController::viewDidLoad();
  buildCells();
  setTitle(NTLocalized("Settings"));
  generalSettingsLabel_->setText(NTLocalized("Settings"));
  iCloudLabel_->setText(NTLocalized("Use iCloud"));
  autoBackupLabel_->setText(NTLocalized("Auto Backup"));
  backupsLabel_->setText(NTLocalized("Last Backup"));
  passcodeLockLabel_->setText(NTLocalized("Passcode Lock"));
  sendFeedbackLabel_->setText(NTLocalized("Send Feedback & Support"));
  versionTitleLabel_->setText(NTLocalized("Version"));
  // Anything other than Touch ID takes the Face ID text and image, a device without biometry
  // included; updateView() then disables that row.
  bool touchID = biometryType() == la::BiometryType::TouchID;
  touchIDLabel_->setText(NTLocalized(touchID ? "Touch ID" : "Face ID"));
  // The system's face symbol has no image here; the asset stands in for both.
  touchIDImage_->setImage(ui::Image::named(touchID ? "Features-TouchID" : "Features-FaceID"));
  if (auto* nav = navigationController()) nav->view()->setTintColor(NTAppearance::tintColor());
  versionLabel_->setText(TXKit::currentVersionString());
  moreAppsCell_->setContext("Settings");
  // The taps on the version row are counted from here, so each newly loaded screen starts again at
  // zero.
  versionClickCount_ = 0;
}

void SettingsViewController::viewWillAppear(bool animated) {
  ui::TableViewController::viewWillAppear(animated);
  // Reads the stored state again on each appearance, since a screen shown on top may have changed
  // it: a backup deleted, or a passcode dialogue left before anything was saved.
  updateView(false);
  if (auto selected = tableView().indexPathForSelectedRow()) tableView().deselectRow(*selected, true);
}

// The context knows its biometry type only after canEvaluatePolicy() has been called. The call's
// own result is ignored, because the type is wanted even when the policy cannot be used at the
// moment.
la::BiometryType SettingsViewController::biometryType() {
  la::Context context;
  context.canEvaluatePolicy(la::Policy::DeviceOwnerAuthenticationWithBiometrics);
  return context.biometryType();
}

void SettingsViewController::enableBiometrics(bool enabled) {
  touchIDLabel_->setEnabled(enabled);
  touchIDSwitch_->setEnabled(enabled);
}

// Does nothing before the view is loaded, as the controls do not exist until viewDidLoad(). Later
// it can be called at any time on the main thread; it changes only what is shown and stores
// nothing.
void SettingsViewController::updateView(bool animated) {
  if (!isViewLoaded()) return;
  auto defaults = NTSettings::userDefaults();
  // A missing and an empty passcode both count as off.
  passcodeSwitch_->setOn(!NTSettings::pinNumber().value_or("").empty(), animated);
  touchIDSwitch_->setOn(defaults->boolForKey(NTSettings::kTouchIDKey), animated);
  // Reads the passcode switch, so it has to follow the line that sets it. Biometrics are offered
  // only on top of a passcode and only where the device has them.
  enableBiometrics(passcodeSwitch_->isOn() && biometryType() != la::BiometryType::None);
  iCloudSwitch_->setOn(NTBackupsManager::backupsUseICloud(), animated);

  autoBackupSwitch_->setOn(defaults->boolForKey(NTSettings::kAutoBackupKey), animated);
  autoBackupSwitch_->layer().setCornerRadius(16);
  autoBackupSwitch_->setOnTintColor(nullptr);
  autoBackupSwitch_->setBackgroundColor(nullptr);
  autoBackupLabel_->setTextColor(nullptr);
  autoBackupIcon_->setImage(ui::Image::named("Features-AutoBackup"));
  autobackupSubLabel_->setText("");
  autobackupSubLabel_->setTextColor(nullptr);

  // The label describes the first entry alone, so it is right only as long as localBackups() puts
  // the newest backup first.
  auto backups = NTBackupsManager::localBackups();
  if (backups.empty()) {
    backupsCountLabel_->setText(NTLocalized("None"));
  } else if (!backups.front().date()) {
    backupsCountLabel_->setText("");  // a file whose date cannot be read has no age to show
  } else {
    ns::Date date = *backups.front().date();
    // Today and yesterday are tested first, so the counted text is left for older backups: one
    // from three days back fails both tests and reads "3 days ago".
    if (NSDateUtilities::isToday(date))
      backupsCountLabel_->setText(NTLocalized("Today"));
    else if (NSDateUtilities::isYesterday(date))
      backupsCountLabel_->setText(NTLocalized("Yesterday"));
    else
      backupsCountLabel_->setText(ns::format(NTLocalized("%@ days ago"),
                                             static_cast<long long>(NSDateUtilities::daysSinceDate(ns::Date::now(), date))));
  }
  // Row counts and the privacy footer depend on the state just read, so the table has to ask for
  // them again.
  tableView().reloadData();
}

// MARK: - Sections

bool SettingsViewController::sectionIsHidden(int section) {
  // With no apps to show, the section would be a header over an empty row.
  if (section == kMoreAppsSection) return TXMoreAppsTableViewCell::isEmpty();
  if (section == kSyncSection) {
    // The last argument is the fallback, so the section is allowed unless the configuration says
    // otherwise.
    bool allowed = TXConfig::sharedInstance().valueForGroup("iCloud", "allow", ns::Value(true)).boolValue();
    // If iCloud is disallowed but already in use, the section stays, so the user can still switch
    // it off. Only disallowed and unused together hide it.
    return !allowed && !NTBackupsManager::backupsUseICloud();
  }
  return false;
}

// A hidden section keeps its place with zero rows instead of being removed, so the section
// constants stay valid for those after it.
int SettingsViewController::numberOfRows(ui::TableView& table, int section) {
  return sectionIsHidden(section) ? 0 : ui::TableViewController::numberOfRows(table, section);
}

double SettingsViewController::heightForRow(ui::TableView&, const ui::IndexPath& path) {
  return path.section == kMoreAppsSection ? TXMoreAppsTableViewCell::kRowHeight : -1;
}

std::string SettingsViewController::titleForHeader(ui::TableView&, int section) {
  switch (section) {
    case kNotesSection: return NTLocalized("Notes");
    case kSyncSection: return NTLocalized("Sync & Backup");
    case kPrivacySection: return NTLocalized("Privacy");
    case kMoreAppsSection: return NTLocalized("More Apps");
    case kFeedbackSection: return NTLocalized("Feedback & Support");
    default: return {};
  }
}

std::string SettingsViewController::titleForFooter(ui::TableView&, int section) {
  if (section == kSyncSection) return NTLocalized("Use iCloud both to store backups and to sync notes between your devices");
  // The hint concerns turning the passcode on, so it goes once the switch is on;
  // passcodeSwitchChanged() reloads the table to make that visible.
  if (section != kPrivacySection || passcodeSwitch_->isOn()) return {};
  switch (biometryType()) {
    case la::BiometryType::None: return NTLocalized("If your device supports Face ID, enable it in your device's settings.");
    case la::BiometryType::TouchID: return NTLocalized("To enable Touch ID, Passcode Lock must be ON.");
    case la::BiometryType::FaceID: return NTLocalized("To enable Face ID, Passcode Lock must be ON.");
  }
  return {};
}

// titleForHeader() returns a title even for a hidden section; the empty view takes its place. Null
// leaves the title in use.
std::shared_ptr<ui::View> SettingsViewController::viewForHeader(ui::TableView& table, int section) {
  return numberOfRows(table, section) == 0 ? std::make_shared<ui::View>(ui::Rect(0, 0, 0, 0)) : nullptr;
}

std::shared_ptr<ui::View> SettingsViewController::viewForFooter(ui::TableView& table, int section) {
  return numberOfRows(table, section) == 0 ? std::make_shared<ui::View>(ui::Rect(0, 0, 0, 0)) : nullptr;
}

// Together with the footer this shrinks a hidden section to two points in all.
double SettingsViewController::heightForHeader(ui::TableView& table, int section) {
  return numberOfRows(table, section) == 0 ? 1 : -1;
}

double SettingsViewController::heightForFooter(ui::TableView& table, int section) {
  return numberOfRows(table, section) == 0 ? 1 : -1;
}

// MARK: - Switches

void SettingsViewController::iCloudSwitchChanged() {
  std::weak_ptr<SettingsViewController> weak = self();
  auto delegate = AppDelegate::instance();
  bool enable = iCloudSwitch_->isOn();
  // Availability matters only for switching on; switching off goes ahead without it. A missing
  // delegate counts as unavailable.
  if (enable && !(delegate && delegate->isICloudAvailable())) {
    // Deferred to a later turn of the main queue, so the switch finishes its own change event
    // before it is moved back.
    dispatch::Queue::main()->async([weak] {
      if (auto me = weak.lock()) me->iCloudSwitch_->setOn(false, true);
    });
    TXKit::presentTitle(NTLocalized("Enable iCloud"),
                        NTLocalized("Please enable iCloud for this app in your device's Settings > iCloud > iCloud "
                                    "Drive."));
    return;
  }
  QBProgressHUD::showWithStatus(NTLocalized(enable ? "Enabling iCloud" : "Disabling iCloud"));
  dispatch::Queue::main()->afterSeconds(kICloudChangeDelay, [weak, enable] {
    auto delegate = AppDelegate::instance();
    if (!delegate) return;
    delegate->enableICloud(enable, [weak](const ns::Error* error) {
      // The error is copied because the pointer need not outlive this callback, while the alert
      // comes only after the pause.
      std::optional<ns::Error> failure = error ? std::optional<ns::Error>(*error) : std::nullopt;
      dispatch::Queue::main()->afterSeconds(kHUDPause, [weak, failure] {
        // Comes before the check of the controller, so the HUD goes away even if the settings were
        // closed meanwhile.
        QBProgressHUD::popActivity();
        if (auto me = weak.lock()) me->iCloudChangeEnded(failure ? &*failure : nullptr);
      });
    });
  });
}

// The switch is set from the stored state, not from what was asked for: if enabling failed and
// iCloud is still unused, it slides back to off before the error is shown.
void SettingsViewController::iCloudChangeEnded(const ns::Error* error) {
  updateView(true);
  if (error) TXKit::presentTitle(NTLocalized("iCloud"), error->localizedDescription());
}

void SettingsViewController::autoBackupSwitchChanged() {
  auto defaults = NTSettings::userDefaults();
  if (!autoBackupSwitch_->isOn()) {
    defaults->setBool(false, NTSettings::kAutoBackupKey);
    defaults->synchronize();
    return;
  }
  // The setting is stored before the backup is started, so code that reads it from the defaults
  // during that work finds it on.
  defaults->setBool(true, NTSettings::kAutoBackupKey);
  defaults->synchronize();
  std::weak_ptr<SettingsViewController> weak = self();
  NTBackupsManager::autoBackupIfNeeded([weak] {
    // The completion may arrive on another queue, and updateView() touches controls, so it moves
    // to the main queue. The refresh also brings the "Last Backup" text up to date.
    dispatch::Queue::main()->async([weak] {
      if (auto me = weak.lock()) me->updateView(true);
    });
  });
}

void SettingsViewController::touchIDSwitchChanged() {
  auto defaults = NTSettings::userDefaults();
  defaults->setBool(touchIDSwitch_->isOn(), NTSettings::kTouchIDKey);
  defaults->synchronize();
}

// MARK: - Passcode dialogue

std::string SettingsViewController::pinViewCustomButtonTitle() {
  // The button names the length a tap would change to, not the current one: with 4 stored it reads
  // "6 Digits", with anything else "4 Digits". customButtonTappedInPinViewController() uses the
  // same rule, and the two have to stay in step.
  int64_t length = NTSettings::userDefaults()->integerForKey(NTSettings::kPinLengthKey);
  return ns::format(NTLocalized("%@ Digits"), static_cast<long long>(length == 4 ? 6 : 4));
}

// Both entry screens are made here with this object as delegate, so the first entry and the repeat
// both arrive in pinViewControllerIsPinValid().
std::shared_ptr<QBPinViewController> SettingsViewController::makePinViewController(const std::string& prompt) {
  auto pin = std::make_shared<QBPinViewController>(std::weak_ptr<QBPinViewControllerDelegate>(self()));
  pin->setPromptTitle(prompt);
  pin->setPromptColor(NTAppearance::pinTintColor());
  pin->view()->setTintColor(NTAppearance::pinTintColor());
  pin->setBackgroundColor(NTAppearance::pinBackgroundColor());
  return pin;
}

void SettingsViewController::passcodeSwitchChanged() {
  if (passcodeSwitch_->isOn()) {
    // Drops an entry left from a dialogue that was abandoned halfway; otherwise the new first
    // entry would be compared with it as if it were the repeat.
    firstPasscodeEntry_.reset();
    auto pin = makePinViewController(NTLocalized("Set Passcode"));
    // Only the first screen gets this button, so the length cannot be changed between the entry
    // and its repeat.
    pin->setCustomButtonTitle(pinViewCustomButtonTitle());
    // The dialogue needs a navigation stack because the repeat screen and the security question
    // are pushed on top of the first entry.
    auto navigation = std::make_shared<ui::NavigationController>(pin);
    navigation->setNavigationBarHidden(true);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    // Nothing is stored yet although the switch shows on. If the dialogue is left early,
    // viewWillAppear() sets the switch back from the stored state.
    presentViewController(navigation, true);
  } else if (NTSettings::setPinNumber(std::nullopt)) {
    enableBiometrics(false);
  } else {
    // Still locked: the switch must not say otherwise.
    updateView(true);
    TXKit::presentTitle(NTLocalized("Passcode Lock"),
                        NTLocalized("The passcode could not be removed. Please try again."));
  }
  // The privacy footer depends on the passcode switch, so it is asked for again whichever way the
  // change went.
  tableView().reloadData();
}

size_t SettingsViewController::pinLengthForPinViewController(QBPinViewController&) {
  // A negative stored length becomes 0 before the cast to unsigned, where it would turn into a
  // huge length.
  return size_t(std::max<int64_t>(0, NTSettings::userDefaults()->integerForKey(NTSettings::kPinLengthKey)));
}

void SettingsViewController::customButtonTappedInPinViewController(QBPinViewController& controller) {
  auto defaults = NTSettings::userDefaults();
  int64_t length = defaults->integerForKey(NTSettings::kPinLengthKey);
  // Stored before the refresh below, because both the new title and the length this delegate
  // reports are read back from the defaults.
  defaults->setInteger(length == 4 ? 6 : 4, NTSettings::kPinLengthKey);
  defaults->synchronize();
  controller.setCustomButtonTitle(pinViewCustomButtonTitle());
  controller.reloadMainView();
}

// Handles both entries and returns false on every path, since it moves the dialogue on itself.
// Entering 1234 remembers it and pushes the repeat screen; 1234 again stores it and pushes the
// security question, while 1235 leads back to the first screen with nothing stored.
bool SettingsViewController::pinViewControllerIsPinValid(QBPinViewController& controller, const std::string& pin) {
  auto* navigation = controller.navigationController();
  if (!firstPasscodeEntry_) {
    firstPasscodeEntry_ = pin;
    auto repeat = makePinViewController(NTLocalized("Repeat Passcode"));
    repeat->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    if (navigation) navigation->pushViewController(repeat, true);
    return false;
  }
  bool matches = *firstPasscodeEntry_ == pin;
  // Cleared whatever the result, so after a mismatch the next entry counts as a first one again.
  firstPasscodeEntry_.reset();
  if (!navigation) return false;
  std::weak_ptr<ui::ViewController> weakNavigation = navigation->shared();
  if (!matches) {
    // The short pause leaves the repeat screen visible for a moment before it slides away. The
    // navigation controller is held weakly, so if the dialogue closes in that time nothing
    // happens.
    dispatch::Queue::main()->afterSeconds(kMismatchPause, [weakNavigation] {
      if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(weakNavigation.lock()))
        nav->popToRootViewController(true);
    });
    return false;
  }
  // A passcode the keychain did not take is not set: the dialogue ends and
  // the switch shows the stored state, rather than asking for a question
  // that would guard nothing.
  if (!NTSettings::setPinNumber(pin)) {
    // The alert waits for the completion, as it could not be presented properly while the dialogue
    // is still going away.
    navigation->dismissViewController(true, [] {
      TXKit::presentTitle(NTLocalized("Passcode Lock"),
                          NTLocalized("The passcode could not be saved. Please try again."));
    });
    updateView(true);
    return false;
  }
  if (biometryType() != la::BiometryType::None) enableBiometrics(true);
  // The passcode is already stored at this point, so leaving the question screen does not undo it
  // here.
  navigation->pushViewController(std::make_shared<SecurityQuestionSettingViewController>(), true);
  return false;
}

// MARK: - Rows

void SettingsViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& path) {
  // Rows in the other sections act through their segue or their switch, so only the feedback rows
  // need handling here.
  if (path.section != kFeedbackSection) return;
  if (path.row == 0) {
    table.deselectRow(path, true);
    std::string to = NTSettings::userDefaults()->stringForKey(NTSettings::kSupportEmailKey).value_or("");
    TXKit::sharedInstance().openEmailWithSubject(NTLocalized("Notes app - Support & Feedback"), TXKit::supportData(),
                                                 true, to, false, std::nullopt, "", "");
  } else if (path.row == 1) {
    versionTapped();
  }
}

void SettingsViewController::versionTapped() {
  // The count goes up first and has to equal the limit, so the fifth tap alone opens the menu; a
  // sixth does nothing until viewDidLoad() resets the count.
  if (++versionClickCount_ != kSupportMenuTaps) return;
  auto menu = ui::AlertController::make(NTLocalized("Support Menu"),
                                        NTLocalized("WARNING: Please use only if instructed by support"),
                                        ui::AlertControllerStyle::Alert);
  std::weak_ptr<SettingsViewController> weak = self();
  menu->addAction(ui::AlertAction::make(NTLocalized("Create Old Store Backup"), ui::AlertActionStyle::Default,
                                        [weak](ui::AlertAction&) {
                                          if (auto me = weak.lock()) me->createOldStoreBackup();
                                        }));
  menu->addAction(ui::AlertAction::make(NTKitLocalized("Cancel"), ui::AlertActionStyle::Cancel));
  presentViewController(menu, true);
}

void SettingsViewController::createOldStoreBackup() {
  TXUIManager::sharedInstance().showHUDWithText(NTLocalized("Creating Old Store Backup"));
  std::weak_ptr<SettingsViewController> weak = self();
  NTOldStore::createBackupFromOldStoreWithCompletionBlock([weak](const ns::Error* error) {
    // Copied for the same reason as in iCloudSwitchChanged(): the alert is built after the
    // callback has returned.
    std::optional<ns::Error> failure = error ? std::optional<ns::Error>(*error) : std::nullopt;
    // Moves to the main queue first and then waits, so the HUD stays readable for the pause
    // counted from the end of the work.
    dispatch::Queue::main()->async([weak, failure] {
      dispatch::Queue::main()->afterSeconds(kHUDPause, [weak, failure] {
        TXUIManager::sharedInstance().hideHUD();
        auto me = weak.lock();
        // The HUD is already hidden by now, also when the screen is gone. Success ends without a
        // message; only a failure on a screen that still exists brings the alert.
        if (!failure || !me) return;
        auto alert = ui::AlertController::make(NTLocalized("ERROR"), failure->localizedDescription(),
                                               ui::AlertControllerStyle::Alert);
        alert->addAction(ui::AlertAction::make(NTKitLocalized("OK"), ui::AlertActionStyle::Cancel));
        me->presentViewController(alert, true);
      });
    });
  });
}

// Runs during static initialization, before any instance is made. It pairs names with member
// pointers for the labels, switches, images and cell that buildCells() creates; plain state such
// as the tap count and the first passcode entry is not listed.
const bool SettingsViewController::runtimeClass_ = rt::registerClassMembers<SettingsViewController>(
    {rt::objectMember("generalSettingsLabel_", &SettingsViewController::generalSettingsLabel_),
     rt::objectMember("passcodeLockLabel_", &SettingsViewController::passcodeLockLabel_),
     rt::objectMember("touchIDLabel_", &SettingsViewController::touchIDLabel_),
     rt::objectMember("iCloudLabel_", &SettingsViewController::iCloudLabel_),
     rt::objectMember("backupsLabel_", &SettingsViewController::backupsLabel_),
     rt::objectMember("backupsCountLabel_", &SettingsViewController::backupsCountLabel_),
     rt::objectMember("autoBackupLabel_", &SettingsViewController::autoBackupLabel_),
     rt::objectMember("autobackupSubLabel_", &SettingsViewController::autobackupSubLabel_),
     rt::objectMember("sendFeedbackLabel_", &SettingsViewController::sendFeedbackLabel_),
     rt::objectMember("versionTitleLabel_", &SettingsViewController::versionTitleLabel_),
     rt::objectMember("versionLabel_", &SettingsViewController::versionLabel_),
     rt::objectMember("passcodeSwitch_", &SettingsViewController::passcodeSwitch_),
     rt::objectMember("touchIDSwitch_", &SettingsViewController::touchIDSwitch_),
     rt::objectMember("iCloudSwitch_", &SettingsViewController::iCloudSwitch_),
     rt::objectMember("autoBackupSwitch_", &SettingsViewController::autoBackupSwitch_),
     rt::objectMember("touchIDImage_", &SettingsViewController::touchIDImage_),
     rt::objectMember("autoBackupIcon_", &SettingsViewController::autoBackupIcon_),
     rt::objectMember("moreAppsCell_", &SettingsViewController::moreAppsCell_)});
