// The settings screen on the launched app: the rows that follow the stored
// state (last backup, vanishing sections, footers by biometry), the
// passcode set-up dialogue and its security question, the switches, the
// version taps and the support mail.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Notes/NTBackup.h"
#include "Notes/NTBackupsManager.h"
#include "Notes/NTAppearance.h"
#include "Notes/NTSettings.h"
#include "Notes/QBPinView.h"
#include "Notes/SecurityQuestionSettingViewController.h"
#include "Notes/SettingsViewController.h"
#include "Notes/tests/launch_fixture.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/LocalAuthentication/BiometricPrompt.h"
#include "Platform/Graphics/testing/Pictures.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/MailComposeViewController.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/ScreenPicture.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/TableViewHeaderFooterView.h"
#include "Platform/UIKit/Window.h"

namespace {

using ui::Input;

// Drives the settings screen by touch and reads it back as rendered text, as pixels, or from the
// controller that settings() finds. Device facts, configuration and passcode are global state, so
// most tests arrange them before openSettings, and those that store a passcode for an unlocked app
// launch first.
class SettingsScreenTest : public notes::testing::LaunchTest {
 protected:
  // These three are shared by the whole process, so they are reset before each test: an earlier
  // test's configuration or sent mail would otherwise be counted here.
  SettingsScreenTest() {
    la::BiometricPrompt::reset();
    TXConfig::sharedInstance().reset();
    ui::MailComposeViewController::resetSentMessages();
  }
  // This body runs before the base fixture's destructor, so the shared managers are cleared while
  // the base part of the fixture still exists.
  ~SettingsScreenTest() override {
    la::BiometricPrompt::reset();
    TXUIManager::sharedInstance().reset();
    TXConfig::sharedInstance().reset();
  }

  // Changes one fact in a copy and writes the whole set back, so the other facts keep their
  // values. Tests call it before opening the screen.
  void setBiometry(ns::Biometry biometry) {
    auto facts = ns::Device::current().facts();
    facts.biometry = biometry;
    ns::Device::current().setFacts(facts);
  }

  // Launches (once) and opens the settings from the folder list.
  void openSettings() {
    // A test that has to act between the launch and the settings launches the app itself, and this
    // step is then skipped. Going back leaves the screen shown at launch for the folder list.
    if (!delegate_) {
      launch();
      ASSERT_TRUE(Input::goBack()) << Input::lastFailure();
    }
    ASSERT_TRUE(Input::tap("Settings")) << Input::lastFailure() << screen();
    ASSERT_TRUE(settings()) << screen();
  }

  // Walks from the topmost controller down through those that present it and searches each
  // navigation stack on the way. That finds the settings even while the passcode dialogue or an
  // alert covers them. Null means they are not up.
  std::shared_ptr<SettingsViewController> settings() {
    auto top = TXUIManager::topmostViewController();
    for (auto* vc = top.get(); vc; vc = vc->presentingViewController()) {
      if (auto* nav = dynamic_cast<ui::NavigationController*>(vc))
        for (const auto& child : nav->viewControllers())
          if (auto s = std::dynamic_pointer_cast<SettingsViewController>(child)) return s;
    }
    return nullptr;
  }

  static std::string screen() { return ui::ScreenText::render(); }
  static bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
  // Taps one key per digit and stops at the first that cannot be tapped. The second that passes
  // afterwards gives the dialogue time to move to its next step before the caller looks or types
  // again.
  static bool enter(const std::string& digits) {
    for (char c : digits)
      if (!Input::tap(std::string(1, c))) return false;
    Input::advance(1);
    return true;
  }
  // A backup file made `daysAgo` days before now, named as the writer names it.
  static void makeBackup(int daysAgo) {
    // Whole days are taken off in seconds: 3 days are 259200, and 0 leaves the present moment.
    ns::Date date = ns::Date::now().addingTimeInterval(-86400.0 * daysAgo);
    // The file is written just now whatever its age should be, so a row reading "3 days ago" must
    // take the date from the name. The content is no real archive, as these tests do not open it.
    std::ofstream(NTBackupsManager::backupsPath() + "/" + NTBackup::backupNameForDate(date, false) + ".quillbox")
        << "zip";
  }
};

TEST_F(SettingsScreenTest, LastBackupReadsTheAgeOfTheNewestBackup) {
  struct Case {
    std::vector<int> daysAgo;
    const char* shown;
  };
  // With two backups the newer one counts: ages 3 and 0 read "Today", ages 5 and 3 read "3 days
  // ago". With none the row says "None".
  const Case cases[] = {{{}, "\"Last Backup\" \"None\""},
                        {{3, 0}, "\"Last Backup\" \"Today\""},
                        {{1}, "\"Last Backup\" \"Yesterday\""},
                        {{5, 3}, "\"Last Backup\" \"3 days ago\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Clears the backups of the previous case, which could be newer than those of this one: the
    // "Today" file would hide the "Yesterday" one.
    std::filesystem::remove_all(NTBackupsManager::backupsPath());
    NTBackupsManager::backupsPath();  // made again
    for (int days : c.daysAgo) makeBackup(days);
    openSettings();
    EXPECT_TRUE(shows(c.shown)) << screen();
    // Closes the settings, so the next case opens them anew and the age is read again.
    ASSERT_TRUE(Input::pressBarButton("Done"));
  }
}

TEST_F(SettingsScreenTest, SyncSectionVanishesWhenICloudIsNotAllowedAndNotInUse) {
  TXConfig::sharedInstance().setValue("iCloud", "allow", ns::Value(false));
  openSettings();
  // One rendering is searched for each text, so a failure prints the same screen that was tested.
  std::string shown = screen();
  for (const char* text : {"Sync & Backup", "Use iCloud", "Last Backup", "Use iCloud both to store backups"})
    EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
  // The more-apps list is empty, so its section has no header either.
  EXPECT_EQ(shown.find("More Apps"), std::string::npos) << shown;
  auto& table = settings()->tableView();
  // The section keeps its place in the table, so the section numbers stay the same; it is only
  // shrunk to a height of 1. A height of -1 is the platform's automatic dimension and marks a
  // section shown in full.
  EXPECT_EQ(settings()->heightForHeader(table, SettingsViewController::kSyncSection), 1);
  EXPECT_EQ(settings()->heightForFooter(table, SettingsViewController::kMoreAppsSection), 1);
  EXPECT_EQ(settings()->heightForHeader(table, SettingsViewController::kPrivacySection), -1);
  EXPECT_TRUE(shows("Privacy"));
}

// Backups already in iCloud keep the section, so that they can be taken
// out of it again, even where iCloud is no longer allowed.
TEST_F(SettingsScreenTest, SyncSectionStaysWhileICloudIsInUseThoughNotAllowed) {
  TXConfig::sharedInstance().setValue("iCloud", "allow", ns::Value(false));
  auto facts = ns::Device::current().facts();
  facts.iCloudSignedIn = true;
  ns::Device::current().setFacts(facts);
  // The folder alone makes backupsUseICloud true, as the next assertion confirms; no backup has to
  // lie in it.
  ASSERT_TRUE(ns::FileManager::defaultManager().createDirectory(*NTBackupsManager::backupsPath(true), true));
  ASSERT_TRUE(NTBackupsManager::backupsUseICloud());
  openSettings();
  for (const char* text : {"Sync & Backup", "\"Use iCloud\" Switch[on]", "Last Backup", "Use iCloud both to store backups"})
    EXPECT_TRUE(shows(text)) << text << "\n" << screen();
  auto& table = settings()->tableView();
  EXPECT_EQ(settings()->heightForHeader(table, SettingsViewController::kSyncSection), -1);
}

TEST_F(SettingsScreenTest, PrivacyFooterAndBiometricRowFollowTheDeviceAndThePasscode) {
  struct Case {
    ns::Biometry biometry;
    const char* label;
    const char* footer;
  };
  // A device without a sensor still gets the "Face ID" label, but its footer points to the
  // device's settings instead of to the passcode.
  const Case cases[] = {
      {ns::Biometry::None, "Face ID", "If your device supports Face ID, enable it in your device's settings."},
      {ns::Biometry::TouchID, "Touch ID", "To enable Touch ID, Passcode Lock must be ON."},
      {ns::Biometry::FaceID, "Face ID", "To enable Face ID, Passcode Lock must be ON."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.footer);
    setBiometry(c.biometry);
    // Removes the "1234" that the previous pass stored, so that each pass begins without a
    // passcode. It also comes before the first launch, which a stored passcode would lock.
    NTSettings::setPinNumber(std::nullopt);
    openSettings();
    EXPECT_TRUE(shows(std::string("Footer \"") + c.footer + "\"")) << screen();
    // The switch shows the stored choice, which is on, though it cannot be used without a
    // passcode. On and enabled are separate states.
    EXPECT_TRUE(shows(std::string("\"") + c.label + "\" Switch[on](disabled)")) << screen();
    ASSERT_TRUE(Input::pressBarButton("Done"));
    // With a passcode: no footer; the biometric switch works where there is a sensor.
    NTSettings::setPinNumber("1234");
    // The passcode was stored with the settings closed, so they are opened again to pick it up.
    // The app is already running and is not locked by it.
    ASSERT_TRUE(Input::tap("Settings"));
    EXPECT_FALSE(shows(c.footer)) << screen();
    EXPECT_EQ(settings()->touchIDSwitch().isEnabled(), c.biometry != ns::Biometry::None);
    ASSERT_TRUE(Input::pressBarButton("Done"));
  }
}

TEST_F(SettingsScreenTest, PasscodeDialogueEntersRepeatsReturnsOnMismatchAndAsksTheQuestion) {
  setBiometry(ns::Biometry::FaceID);
  openSettings();
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  EXPECT_TRUE(shows("\"Set Passcode\"")) << screen();
  EXPECT_TRUE(shows("[6 Digits]"));
  ASSERT_TRUE(enter("1234"));
  EXPECT_TRUE(shows("\"Repeat Passcode\"")) << screen();
  // The first entry is held in the controller, not in the settings store, until the repeat matches
  // it.
  EXPECT_EQ(settings()->firstPasscodeEntry(), "1234");
  // A repeat that differs goes back to the first screen; nothing is stored.
  ASSERT_TRUE(enter("1235"));
  EXPECT_TRUE(shows("\"Set Passcode\"")) << screen();
  EXPECT_FALSE(shows("Repeat Passcode")) << screen();
  // The first entry has to be dropped as well. If "1234" were kept, the next "4321" would be
  // compared with it as a repeat instead of starting over.
  EXPECT_FALSE(settings()->firstPasscodeEntry());
  // No passcode and an empty one both count as unset here.
  EXPECT_EQ(NTSettings::pinNumber().value_or(""), "");
  // Entered twice alike: stored, and the security question follows.
  ASSERT_TRUE(enter("4321"));
  ASSERT_TRUE(enter("4321"));
  EXPECT_EQ(NTSettings::pinNumber(), "4321");
  EXPECT_TRUE(shows("\"Security Question\"")) << screen();
  // The biometric switch is enabled as soon as the passcode is stored, while the question still
  // covers it.
  EXPECT_TRUE(settings()->touchIDSwitch().isEnabled());
  // Skipping gives up the question only; the passcode stored before it stays, as checked below.
  ASSERT_TRUE(Input::tap("Skip"));
  EXPECT_TRUE(shows("\"Passcode Lock\" Switch[on]")) << screen();
  EXPECT_TRUE(shows("\"Face ID\" Switch[on]")) << screen();
  EXPECT_EQ(NTSettings::pinNumber(), "4321");

  // Off: the passcode is cleared and the biometric switch disabled.
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  EXPECT_EQ(NTSettings::pinNumber().value_or(""), "");
  EXPECT_FALSE(settings()->touchIDSwitch().isEnabled());
  EXPECT_TRUE(shows("To enable Face ID, Passcode Lock must be ON.")) << screen();
}

TEST_F(SettingsScreenTest, CancellingTheDialogueKeepsTheStoredPasscode) {
  openSettings();
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  // One entry leaves the dialogue waiting for the repeat, the point where a half-finished passcode
  // could be stored by mistake.
  ASSERT_TRUE(enter("1234"));
  ASSERT_TRUE(Input::tap("Cancel")) << screen();
  EXPECT_TRUE(shows("\"Passcode Lock\" Switch[off]")) << screen();
  EXPECT_EQ(NTSettings::pinNumber().value_or(""), "");
}

TEST_F(SettingsScreenTest, TheExtraButtonSwitchesThePasscodeLength) {
  openSettings();
  // The rest of the test relies on starting from four digits, where the button offers six.
  ASSERT_EQ(NTSettings::userDefaults()->integerForKey(NTSettings::kPinLengthKey), 4);
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  ASSERT_TRUE(Input::tap("6 Digits")) << screen();
  // The length is stored at the tap, before a passcode is entered. The button then names the
  // length it would switch to, so it now offers four.
  EXPECT_EQ(NTSettings::userDefaults()->integerForKey(NTSettings::kPinLengthKey), 6);
  EXPECT_TRUE(shows("[4 Digits]")) << screen();
  EXPECT_TRUE(shows("○ ○ ○ ○ ○ ○")) << screen();
  // Six digits now complete an entry; four would leave it waiting.
  ASSERT_TRUE(enter("123456"));
  ASSERT_TRUE(enter("123456"));
  EXPECT_EQ(NTSettings::pinNumber(), "123456");
}

// The circles and keys of the passcode screen rebuilt for another length
// are drawn in the screen's tint, as the first ones were, not the system's
// blue.
TEST_F(SettingsScreenTest, TheRebuiltPasscodeScreenKeepsItsTint) {
  openSettings();
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  const ui::Color& tint = *NTAppearance::pinTintColor();
  // The components run from 0 to 1 and the pixels from 0 to 255, so 0.5 becomes 127 after the cut
  // to a whole number.
  const cg::Pixel tinted{uint8_t(tint.redComponent() * 255), uint8_t(tint.greenComponent() * 255),
                         uint8_t(tint.blueComponent() * 255), 255};
  const cg::Pixel systemBlue{0, 122, 255, 255};
  // The screen starts at four digits, so the first tap builds it for six and the second builds it
  // for four again. Both results come from a rebuild.
  for (const char* button : {"6 Digits", "4 Digits"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(Input::tap(button)) << screen();
    // Looked up after each tap, since a rebuild may replace the view and a pointer from the
    // previous pass could be stale.
    auto* pin = TXUIManager::topmostViewController()->view()->firstOfType<QBPinView>();
    ASSERT_TRUE(pin) << screen();
    auto picture = ui::ScreenPicture::capture();
    ASSERT_TRUE(picture);
    // Pixels of a view's frame near a colour, within 40 per channel.
    auto near = [&](const ui::View& view, cg::Pixel colour) {
      // Converting to no view gives window coordinates, the ones in which the picture is sampled.
      ui::Rect r = view.convertRectTo(view.bounds(), nullptr);
      int n = 0;
      // Samples three times per point in each direction, so the counts below are samples, not
      // points: a view of 10 by 10 points gives about 900.
      for (double y = r.minY(); y < r.maxY(); y += 1 / 3.0)
        for (double x = r.minX(); x < r.maxX(); x += 1 / 3.0) {
          cg::Pixel p = cg::testing::pixelAt(*picture, x, y);
          // All three channels must be close. Near the blue 0, 122, 255 a pixel of 30, 140, 230
          // counts, while 50, 122, 255 does not, as its red is 50 away.
          if (std::abs(p.r - colour.r) <= 40 && std::abs(p.g - colour.g) <= 40 && std::abs(p.b - colour.b) <= 40) ++n;
        }
      return n;
    };
    for (const auto& circle : pin->inputCirclesView().circleViews()) {
      // The circles are empty, so only a thin ring carries the tint and the limit is low. A key
      // has its border and its digit and must reach 200.
      EXPECT_GT(near(*circle, tinted), 20) << "the circle's ring";
      EXPECT_EQ(near(*circle, systemBlue), 0);
    }
    const ui::View& key = *pin->numPadView().buttons()[5];
    EXPECT_GT(near(key, tinted), 200) << "the key's border and digit";
    EXPECT_EQ(near(key, systemBlue), 0);
  }
}

TEST_F(SettingsScreenTest, SecurityQuestionSavesTrimmedTextsAndFlashesAnEmptyField) {
  NTSettings::setPinNumber("1234");
  NTSettings::setSecurityQuestion("Old question?");
  NTSettings::setSecurityAnswer("Old");
  launch();
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<SecurityQuestionSettingViewController>());
  // With a passcode stored before the launch the app comes up locked, so the screen is presented
  // by hand on whatever is topmost, not reached by taps.
  TXUIManager::topmostViewController()->presentViewController(nav, false);
  Input::settle();
  auto question = std::dynamic_pointer_cast<SecurityQuestionSettingViewController>(nav->topViewController());
  ASSERT_TRUE(question);
  // Opening it shows what is stored.
  EXPECT_EQ(question->questionTextField().text(), "Old question?");
  EXPECT_EQ(question->answerTextField().text(), "Old");

  struct Case {
    const char* question;
    const char* answer;
    bool questionFlashes;
  };
  // Only spaces count as empty; with both empty only the question flashes.
  const Case cases[] = {{"   ", "x", true}, {"", "", true}, {"Pet?", " \n", false}};
  // The question is tested first, and the answer only once the question has text: "   " with "x"
  // flashes the question, "Pet?" with " \n" the answer. A line break is trimmed like a space.
  for (const auto& c : cases) {
    question->questionTextField().setText(c.question);
    question->answerTextField().setText(c.answer);
    question->saveButtonTapped();
    ui::TextField& flashed = c.questionFlashes ? question->questionTextField() : question->answerTextField();
    ui::TextField& other = c.questionFlashes ? question->answerTextField() : question->questionTextField();
    // A tenth of a second in, the flash is still visible and the field to fill has the focus.
    Input::advance(0.1);
    EXPECT_TRUE(flashed.isFirstResponder());
    ASSERT_TRUE(flashed.backgroundColor());
    EXPECT_FALSE(other.backgroundColor());
    // At 0.6 seconds in all the colour is gone again, which also leaves both fields plain for the
    // next case.
    Input::advance(0.5);
    EXPECT_FALSE(flashed.backgroundColor());
    // A refused save leaves the old question stored and the screen open.
    EXPECT_EQ(NTSettings::securityQuestion(), "Old question?");
    EXPECT_TRUE(nav->presentingViewController());
  }

  // Spaces, tabs and line breaks at both ends are cut before storing, while the space inside
  // "First pet?" stays.
  question->questionTextField().setText("  First pet?\n");
  question->answerTextField().setText("\tRex ");
  ASSERT_TRUE(Input::tap("Save"));
  EXPECT_EQ(NTSettings::securityQuestion(), "First pet?");
  EXPECT_EQ(NTSettings::securityAnswer(), "Rex");
  EXPECT_FALSE(nav->presentingViewController());
}

TEST_F(SettingsScreenTest, SkipRemovesAnEarlierQuestionAndKeepsThePasscode) {
  // Stored before the dialogue, so the question screen has something to show and Skip has
  // something to remove.
  NTSettings::setSecurityQuestion("Old question?");
  NTSettings::setSecurityAnswer("Old");
  openSettings();
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  ASSERT_TRUE(enter("2468"));
  ASSERT_TRUE(enter("2468"));
  EXPECT_TRUE(shows("TextField [Enter security question] \"Old question?\"")) << screen();
  ASSERT_TRUE(Input::tap("Skip"));
  // Merely closing the screen would leave the old question in force for the new passcode, so Skip
  // has to clear both texts.
  EXPECT_EQ(NTSettings::securityQuestion().value_or(""), "");
  EXPECT_EQ(NTSettings::securityAnswer().value_or(""), "");
  EXPECT_EQ(NTSettings::pinNumber(), "2468");
}

// The keychain's own file refuses new and changed items while the triggers stand.
void refuseKeychainWrites(bool refuse) {
  // A second connection to the keychain's file. Triggers are part of the database itself, so they
  // also act on writes made through the app's own connection.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(ns::Device::current().keychainPath().c_str(), &db), SQLITE_OK);
  // RAISE(ABORT) makes the writing statement fail and undoes what it did. Reads and deletes are
  // not held back. Calls must alternate between true and false: creating a trigger that exists, or
  // dropping one that does not, is an error.
  const char* sql = refuse ? "CREATE TRIGGER refuseInsert BEFORE INSERT ON genp BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                             "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON genp BEGIN SELECT RAISE(ABORT, 'refused'); END"
                           : "DROP TRIGGER refuseInsert; DROP TRIGGER refuseUpdate";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A passcode the keychain does not take is not reported as set: the
// dialogue ends, the switch shows off and no question is asked.
TEST_F(SettingsScreenTest, APasscodeTheKeychainRefusesIsNotSet) {
  // Clearing the passcode has to happen before writes are refused, while the keychain still takes
  // changes.
  NTSettings::setPinNumber(std::nullopt);
  openSettings();
  // Set after the screen is open, so the launch can still store what it needs and only the new
  // passcode is refused.
  refuseKeychainWrites(true);
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  ASSERT_TRUE(enter("1234"));
  ASSERT_TRUE(enter("1234"));
  // The failure shows after the repeat, since the first entry is not written to the keychain.
  EXPECT_TRUE(shows("The passcode could not be saved. Please try again.")) << screen();
  EXPECT_FALSE(shows("Security Question")) << screen();
  ASSERT_TRUE(Input::tap("OK"));
  EXPECT_TRUE(shows("\"Passcode Lock\" Switch[off]")) << screen();
  refuseKeychainWrites(false);
  // Read after the alert is dismissed: the refused passcode must not have been left behind in any
  // form.
  EXPECT_EQ(NTSettings::pinNumber().value_or(""), "");
}

// A passcode the keychain will not clear stays, and so does the switch.
TEST_F(SettingsScreenTest, APasscodeTheKeychainWillNotClearStaysOn) {
  // Launched by hand so that the passcode can be stored afterwards; one stored earlier would lock
  // the app at launch.
  launch();
  ASSERT_TRUE(Input::goBack());
  NTSettings::setPinNumber("1234");
  openSettings();
  // Only inserts and updates are refused, yet the clearing fails too, so it writes to the keychain
  // and is not a plain delete.
  refuseKeychainWrites(true);
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  EXPECT_TRUE(shows("The passcode could not be removed. Please try again.")) << screen();
  ASSERT_TRUE(Input::tap("OK"));
  // The toggle has moved the switch to off, so it has to be set back once the clearing fails.
  EXPECT_TRUE(shows("\"Passcode Lock\" Switch[on]")) << screen();
  refuseKeychainWrites(false);
  EXPECT_EQ(NTSettings::pinNumber(), "1234");
}

// A question the keychain does not take keeps the screen up, so the person
// is not left believing a reset would work.
TEST_F(SettingsScreenTest, AQuestionTheKeychainRefusesKeepsTheScreen) {
  openSettings();
  ASSERT_TRUE(Input::toggle("Passcode Lock"));
  ASSERT_TRUE(enter("1234"));
  ASSERT_TRUE(enter("1234"));
  // Refused only once the passcode is stored, so it is the question alone that fails.
  refuseKeychainWrites(true);
  // Typed without a tap first: the question field already has the focus when the screen opens, and
  // Return moves it to the answer.
  ASSERT_TRUE(Input::type("Pet?"));
  ASSERT_TRUE(Input::pressReturn());
  ASSERT_TRUE(Input::type("Rex"));
  ASSERT_TRUE(Input::tap("Save"));
  EXPECT_TRUE(shows("The security question could not be saved. Please try again.")) << screen();
  ASSERT_TRUE(Input::tap("OK"));
  EXPECT_TRUE(shows("TextField [Enter security answer] \"Rex\"")) << screen();
  refuseKeychainWrites(false);
  // The texts are still in their fields, so a second Save succeeds without typing them again.
  ASSERT_TRUE(Input::tap("Save"));
  EXPECT_EQ(NTSettings::securityQuestion(), "Pet?");
  EXPECT_TRUE(shows("\"Passcode Lock\" Switch[on]")) << screen();
}

TEST_F(SettingsScreenTest, SwitchesStoreTheirGroupDefaults) {
  setBiometry(ns::Biometry::TouchID);
  launch();
  ASSERT_TRUE(Input::goBack());
  NTSettings::setPinNumber("1234");  // after the launch, which would lock the app
  openSettings();
  auto defaults = NTSettings::userDefaults();
  // The choice is on before it is touched, so the toggle must store off.
  ASSERT_TRUE(defaults->boolForKey(NTSettings::kTouchIDKey));
  ASSERT_TRUE(Input::toggle("Touch ID"));
  EXPECT_FALSE(defaults->boolForKey(NTSettings::kTouchIDKey));

  // Automatic backups on: stored, and the backup due is made at once.
  ASSERT_TRUE(Input::toggle("Auto Backup"));
  EXPECT_TRUE(defaults->boolForKey(NTSettings::kAutoBackupKey));
  // The backup runs on real threads; its completion reaches the screen on the main queue.
  auto running = [] { return !ui::Application::shared().runningBackgroundTasks().empty(); };
  // Waits for both signs: at first no task may be running yet, and a file can be listed before its
  // task has ended. Draining the main queue lets the completion run on this thread. Two minutes is
  // the limit; running out ends the loop and leaves the failure to the checks below.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       (running() || NTBackupsManager::localBackups().empty()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dispatch::RunLoop::main().drain();
  }
  Input::settle();
  // Exactly one: turning the switch on must not start a second backup.
  EXPECT_EQ(NTBackupsManager::localBackups().size(), 1u);
  // The row changes on the open screen, without the settings being opened again.
  EXPECT_TRUE(shows("\"Last Backup\" \"Today\"")) << screen();
  ASSERT_TRUE(Input::toggle("Auto Backup"));
  EXPECT_FALSE(defaults->boolForKey(NTSettings::kAutoBackupKey));
}

TEST_F(SettingsScreenTest, ICloudNeedsAnAccount) {
  openSettings();
  // The test signs in no account, so the switch must fall back to off after the tap and a message
  // explains why.
  ASSERT_TRUE(Input::toggle("Use iCloud"));
  EXPECT_TRUE(shows("Enable iCloud")) << screen();
  EXPECT_TRUE(shows("\"Use iCloud\" Switch[off]")) << screen();
  EXPECT_FALSE(NTBackupsManager::backupsUseICloud());
}

TEST_F(SettingsScreenTest, TheFifthTapOnTheVersionOpensTheSupportMenuOnce) {
  openSettings();
  for (int tap = 1; tap <= 6; ++tap) {
    SCOPED_TRACE(tap);
    // The menu from the fifth tap covers the row and has to be closed before a sixth tap can reach
    // it.
    if (tap == 6) ASSERT_TRUE(Input::tap("Cancel"));
    ASSERT_TRUE(Input::tap("Version")) << screen();
    // Taps 1 to 4 must show nothing, tap 5 the menu, and tap 6 nothing again, so reaching five is
    // not enough once the menu has been shown.
    EXPECT_EQ(shows("Support Menu"), tap == 5) << screen();
    if (tap == 5) EXPECT_TRUE(shows("Create Old Store Backup"));
  }
}

TEST_F(SettingsScreenTest, SupportMailGoesToTheStoredAddressWithTheDeviceData) {
  // Stored before the settings open, to show that the mail takes its recipient from the defaults.
  NTSettings::userDefaults()->setObject(ns::Value("help@example.org"), NTSettings::kSupportEmailKey);
  openSettings();
  ASSERT_TRUE(Input::tap("Send Feedback & Support"));
  EXPECT_TRUE(shows("To: help@example.org")) << screen();
  EXPECT_TRUE(shows("Subject: Notes app - Support & Feedback")) << screen();
  ASSERT_TRUE(Input::pressBarButton("Send"));
  auto sent = ui::MailComposeViewController::sentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].toRecipients, std::vector<std::string>{"help@example.org"});
  EXPECT_TRUE(sent[0].isHTML);
  // The six line breaks leave room above the device data for the person's own words.
  EXPECT_TRUE(sent[0].body.starts_with("<br><br><br><br><br><br>App: ")) << sent[0].body;
  EXPECT_TRUE(sent[0].attachments.empty());
  // Sending closes the mail sheet and brings the settings back.
  EXPECT_TRUE(shows("\"Send Feedback & Support\"")) << screen();
}

}  // namespace

namespace {
// A footer longer than a line is drawn whole over its lines, not cut to the
// first: its second line has ink where a single line, centred, has none.
TEST_F(SettingsScreenTest, ALongFooterIsDrawnOverItsLines) {
  openSettings();
  ui::TableView& table = settings()->tableView();
  // The header and footer views are found among the table's subviews, so the layout has to be done
  // before the search.
  table.layoutIfNeeded();
  std::shared_ptr<ui::TableViewHeaderFooterView> footer;
  for (const auto& v : table.subviews()) {
    auto hf = std::dynamic_pointer_cast<ui::TableViewHeaderFooterView>(v);
    // Found by how its text begins, which does not depend on the section's place in the table.
    if (hf && hf->textLabel().text().starts_with("Use iCloud both")) footer = hf;
  }
  ASSERT_TRUE(footer) << screen();
  footer->layoutIfNeeded();
  const ui::Label& label = footer->textLabel();
  ui::Rect shown = label.convertRectTo(label.bounds(), nullptr);
  // A label of one line's height would make the check below meaningless, so the room is tested
  // first.
  ASSERT_GT(shown.height(), 40) << "room for two lines";
  auto picture = ui::ScreenPicture::capture();
  double middle = shown.midY();
  // The strip is 5 points high and starts 10 below the middle: for a label from 500 to 544 the
  // middle is 522 and the strip runs from 532 to 537. A single centred line does not reach that
  // far down.
  EXPECT_GT(cg::testing::darkPixels(*picture, ui::Rect(shown.minX(), middle + 10, shown.width(), 5), 200), 40)
      << "the second line";
}
}  // namespace

namespace {
// The grouped table stands its white rows on the platform's light grey: the
// gap after the last row is grey, a row white.
TEST_F(SettingsScreenTest, TheRowsStandWhiteOnTheGroupedGrey) {
  openSettings();
  ui::TableView& table = settings()->tableView();
  table.layoutIfNeeded();
  auto cells = table.visibleCells();
  ASSERT_FALSE(cells.empty()) << screen();
  ui::Rect last = cells.back()->convertRectTo(cells.back()->bounds(), nullptr);
  // The lowest row is chosen by its bottom edge, so the order of the visible cells does not
  // matter.
  for (const auto& cell : cells) {
    ui::Rect r = cell->convertRectTo(cell->bounds(), nullptr);
    if (r.maxY() > last.maxY()) last = r;
  }
  ui::Rect tableShown = table.convertRectTo(table.bounds(), nullptr);
  // The grey is sampled 30 points under the last row. Without that much room the point would lie
  // outside the table and say nothing about its background.
  ASSERT_LT(last.maxY() + 30, tableShown.maxY()) << "room under the last row";
  auto picture = ui::ScreenPicture::capture();
  cg::Pixel under = cg::testing::pixelAt(*picture, 200, last.maxY() + 30);
  // 242, 242, 247 is the platform's light grouped background, slightly bluer than a neutral grey,
  // so the channels are compared one by one.
  EXPECT_EQ(under.r, 242);
  EXPECT_EQ(under.g, 242);
  EXPECT_EQ(under.b, 247);
  // Three points below the row's top edge, clear of the text in its middle, so the sample shows
  // the row's background.
  cg::Pixel row = cg::testing::pixelAt(*picture, 300, last.minY() + 3);
  EXPECT_EQ(row.r, 255);
  EXPECT_EQ(row.g, 255);
  EXPECT_EQ(row.b, 255);
}
}  // namespace
