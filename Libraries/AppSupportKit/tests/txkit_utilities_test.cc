// The kit's small services with the notes app's bundle (Quillbox 2.6,
// build 26): the model names, orientation, the support block, the mail and
// text-message composers and their signatures, the mail alert, the error
// alert, the masked icon and background tasks that end themselves.
#include <gtest/gtest.h>


#include "Libraries/AppSupportKit/TXAppStore.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/AppSupportKit/TXViewController.h"
#include "Libraries/AppSupportKit/tests/kit_log_lines.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Graphics/Image.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/HardwareKeyboard.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/ScreenText.h"
#include "Platform/UIKit/testing/InterfaceTest.h"

namespace {

using ui::Input;

// Paths are appended with a leading slash, so the build has to define the macro as a directory
// without a trailing one.
std::string sourceDir() { return QUILLBOX_SOURCE_DIR; }

// The kit, its configuration, the UI manager, the main bundle path and the sent-message lists are
// shared by the whole process. The fixture therefore sets them up before each test and puts most
// of them back after it.
class TXKitUtilitiesTest : public ui::testing::InterfaceTest {
 protected:
  TXKitUtilitiesTest() {
    ns::Bundle::setMainBundlePath(sourceDir() + "/Notes/Resources/Quillbox.app");
    TXUIManager::sharedInstance().reset();
    TXConfig::sharedInstance().reset();
    // Sent messages pile up in a static list. Tests read its last entry, its size or whether it is
    // empty, so mail from an earlier test would be taken for their own.
    ui::MailComposeViewController::resetSentMessages();
    ui::MessageComposeViewController::resetSentMessages();
    // The kit presents its composers and alerts from the topmost controller, so a plain root has
    // to be on screen first. Tests also compare the topmost controller with this root to show that
    // nothing was presented.
    show(std::make_shared<ui::ViewController>());
  }
  ~TXKitUtilitiesTest() override {
    TXUIManager::sharedInstance().reset();
    TXConfig::sharedInstance().reset();
    // The flag lives in the shared kit. A test that raised it and stopped at a failed ASSERT would
    // otherwise leave it raised for the next test.
    TXKit::sharedInstance().setShowingMessage(false);
    ns::Bundle::setMainBundlePath({});
  }
  // Copies the current facts, lets the caller edit the copy and stores it whole. Facts the caller
  // leaves alone keep their values, so several calls in one test add up: a later change to the
  // languages keeps the model and locale set before.
  void changeFacts(const std::function<void(ns::DeviceFacts&)>& change) {
    auto facts = ns::Device::current().facts();
    change(facts);
    ns::Device::current().setFacts(facts);
  }
  static std::string screen() { return ui::ScreenText::render(); }
  // A substring search over the rendered screen. A short fragment is thus the stronger choice for
  // an absence check, since it also rules out longer texts that contain it.
  static bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
};

TEST_F(TXKitUtilitiesTest, ModelNamesComeFromTheTableOrAreTheIdentifier) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"iPhone1,1", "iPhone 1G"},
      {"iPhone3,1", "iPhone 4 (AT&T)"},
      {"iPhone9,3", "iPhone 7"},
      {"iPhone10,3", "iPhone X Global"},
      {"iPhone10,6", "iPhone X GSM"},
      {"iPhone12,8", "iPhone SE 2nd Gen"},
      {"iPod9,1", "iPod 7th Gen"},
      {"iPad6,12", "iPad (2017)"},
      {"iPad8,2", "iPad Pro 11 inch 3rd Gen (1TB, WiFi)"},
      {"iPad13,1", "iPad air 4th Gen (WiFi)"},
      {"iPad13,7", "iPad Pro 11 inch 3rd Gen"},
      {"Watch2,6", "Watch Series 1 38mm"},
      {"Watch6,6", "Watch Series 7 41mm (GPS)"},
      {"x86_64", "Simulator (x86_64)"},
      {"iPhone99,1", "iPhone99,1"},  // newer than the table
  };
  for (const auto& [identifier, name] : rows) {
    // The init-capture gives the structured binding a name of its own inside the lambda. A
    // reference is enough because changeFacts runs the lambda before it returns.
    changeFacts([&id = identifier](ns::DeviceFacts& f) { f.modelIdentifier = id; });
    EXPECT_EQ(TXKit::platformString(), name) << identifier;
  }
}

TEST_F(TXKitUtilitiesTest, OrientationIsPortraitLandscapeOrNeither) {
  using O = ns::DeviceOrientation;
  // The two answers are not opposites: FaceUp and Unknown give false for both. Neither function
  // may be written as the negation of the other.
  const std::vector<std::tuple<O, bool, bool>> cases = {
      {O::Portrait, true, false},       {O::PortraitUpsideDown, true, false}, {O::LandscapeLeft, false, true},
      {O::LandscapeRight, false, true}, {O::FaceUp, false, false},            {O::Unknown, false, false},
  };
  for (const auto& [orientation, portrait, landscape] : cases) {
    changeFacts([o = orientation](ns::DeviceFacts& f) { f.orientation = o; });
    // A scoped enum has no stream output of its own, so the failure message prints its number.
    EXPECT_EQ(TXKit::orientationPortrait(), portrait) << static_cast<int>(orientation);
    EXPECT_EQ(TXKit::orientationLandscape(), landscape) << static_cast<int>(orientation);
  }
}

TEST_F(TXKitUtilitiesTest, SupportBlockNamesAppDeviceLanguageAndLocale) {
  // The model goes in as an identifier and comes out as its table name: iPhone12,8 appears in the
  // block as iPhone SE 2nd Gen. Of the two languages just the first, de-DE, is expected, so the
  // order of the list matters.
  changeFacts([](ns::DeviceFacts& f) {
    f.modelIdentifier = "iPhone12,8";
    f.preferredLanguages = std::vector<std::string>{"de-DE", "en-US"};
    f.localeIdentifier = "de_DE";
  });
  EXPECT_EQ(TXKit::supportData(),
            "<br><br><br><br><br><br>App: Quillbox - 2.6 (26)<br>Device: iPhone SE 2nd Gen - 16.0<br>"
            "Language: de-DE<br>Locale: de_DE<br>");
  // An empty list has no first language, and the block then shows two dashes instead of dropping
  // the line. The search covers that line alone, as the rest was compared above.
  changeFacts([](ns::DeviceFacts& f) { f.preferredLanguages = std::vector<std::string>{}; });
  EXPECT_NE(TXKit::supportData().find("<br>Language: --<br>"), std::string::npos);
}

TEST_F(TXKitUtilitiesTest, MailBodiesWithAndWithoutSignature) {
  // The ID is needed for the link in the HTML signature. It is set before the composers open,
  // since the body handed to them already contains the link.
  TXConfig::sharedInstance().setDefaultValue("app", "appStoreID", ns::Value("1189034522"));
  const std::string page = "https://apps.store.example/app/id1189034522?mt=8&ls=1&ct=email-sign";
  // Checked apart from the mails, so a wrong store address shows up here and not just as a
  // difference somewhere inside a long body.
  EXPECT_EQ(TXAppStore::sharedInstance().appStoreURLForAppID("1189034522"), page);
  struct Case {
    bool html;
    bool signature;
    std::string body;
  };
  // The four pairs of flags. Without a signature the body stays "Hi" in either format. With one,
  // plain text gets two newlines and a sentence, while HTML gets a paragraph in which the app's
  // name alone is the link.
  const std::vector<Case> cases = {
      {false, false, "Hi"},
      {false, true, "Hi\n\nSent via Quillbox app"},
      {true, false, "Hi"},
      {true, true, "Hi<br><p>Sent via <a href = '" + page + "'>Quillbox</a> app</p>"},
  };
  for (const auto& c : cases) {
    TXKit::sharedInstance().openEmailWithSubject("S", "Hi", c.html, "", c.signature, std::nullopt, "", "");
    // The composer is presented through the UI manager's queue, so it has to settle before its bar
    // button can be pressed.
    Input::settle();
    // An empty address is no recipient: Send asks for one.
    ASSERT_TRUE(Input::pressBarButton("Send")) << screen();
    Input::settle();
    ASSERT_TRUE(shows(ui::MailComposeViewController::kNoRecipientTitle)) << screen();
    ASSERT_TRUE(Input::tap("OK")) << Input::lastFailure();
    // No field is tapped first: after the alert's OK the keyboard input has to reach the recipient
    // field by itself. The check on toRecipients below shows that it did.
    ASSERT_TRUE(ui::HardwareKeyboard::type("me@quillbox.example"));
    ASSERT_TRUE(Input::pressBarButton("Send")) << screen();
    Input::settle();
    ASSERT_FALSE(ui::MailComposeViewController::sentMessages().empty());
    // The list is not emptied between cases and grows by one mail per round, so the last entry is
    // the one this round sent.
    auto sent = ui::MailComposeViewController::sentMessages().back();
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.isHTML, c.html);
    EXPECT_EQ(sent.toRecipients, std::vector<std::string>{"me@quillbox.example"});
    // The subject line is gone once the composer has left. The next round depends on that too,
    // because it opens a composer of its own.
    EXPECT_FALSE(shows("Subject: S")) << "the composer is dismissed through the queue";
  }
  // Set after the loop because the expected HTML body holds the address without a token. With the
  // token present the address is the same one with the at parameter added at its end.
  TXConfig::sharedInstance().setDefaultValue("app", "affiliateToken", ns::Value("p4wq7z"));
  EXPECT_EQ(TXAppStore::sharedInstance().appStoreURLForAppID("1189034522"), page + "&at=p4wq7z");
}

TEST_F(TXKitUtilitiesTest, WithoutMailTheAlertShowsAndCancelClearsThePopupFlag) {
  changeFacts([](ns::DeviceFacts& f) { f.canSendMail = false; });
  auto& kit = TXKit::sharedInstance();
  // Raised by hand as if a popup were open. Were it down from the start, the check after Cancel
  // would pass even if Cancel did nothing to it.
  kit.setShowingMessage(true);
  // The address is filled in here, so the alert that follows cannot be the composer's question for
  // a recipient.
  kit.openEmailWithSubject("S", "Hi", false, "me@example.org", true, std::nullopt, "", "");
  Input::settle();
  EXPECT_TRUE(shows("Email client is not configured on your device.")) << screen();
  EXPECT_TRUE(shows("Please configure your email client in your device's settings and try again.")) << screen();
  ASSERT_TRUE(Input::tap("Cancel")) << Input::lastFailure();
  EXPECT_FALSE(kit.isShowingMessage());
  EXPECT_FALSE(shows("Email client")) << screen();
  // The alert takes the place of the composer, so nothing may have been recorded as sent.
  EXPECT_TRUE(ui::MailComposeViewController::sentMessages().empty());
}

TEST_F(TXKitUtilitiesTest, TextMessagesCarryTheSignatureAndNeedADeviceThatSendsThem) {
  TXKit::sharedInstance().openTextMessageWithBody("Look", true);
  Input::settle();
  EXPECT_TRUE(shows("To: ")) << screen();
  ASSERT_TRUE(Input::pressBarButton("Send"));
  Input::settle();
  ASSERT_EQ(ui::MessageComposeViewController::sentMessages().size(), 1u);
  // The text message carries the same plain-text signature as a mail, two newlines and the
  // sentence, with no link.
  EXPECT_EQ(ui::MessageComposeViewController::sentMessages()[0].body, "Look\n\nSent via Quillbox app");
  EXPECT_FALSE(shows("To: ")) << screen();

  // On a device that cannot send texts nothing at all is presented, not even an alert as for mail.
  // The comparison with the root works because the first composer was dismissed after its Send.
  changeFacts([](ns::DeviceFacts& f) { f.canSendText = false; });
  TXKit::sharedInstance().openTextMessageWithBody("Look", false);
  Input::settle();
  EXPECT_EQ(TXUIManager::topmostViewController(), TXUIManager::rootViewController());
}

TEST_F(TXKitUtilitiesTest, AnErrorAlertIsTitledErrorAndNullShowsNothing) {
  // The null case has to come first. The alert for the real error stays up to the end of the test,
  // and with it showing the topmost controller would no longer be the root.
  TXKit::presentError(nullptr);
  Input::settle();
  EXPECT_EQ(TXUIManager::topmostViewController(), TXUIManager::rootViewController());
  // The text shown is the localized description from the error's dictionary, under a title that is
  // always "Error". The domain and the code are not looked for on screen.
  ns::Error error("NSCocoaErrorDomain", 260, {{"NSLocalizedDescription", ns::Value("The file is gone.")}});
  TXKit::presentError(&error);
  Input::settle();
  EXPECT_TRUE(shows("Alert \"Error\"")) << screen();
  EXPECT_TRUE(shows("The file is gone.")) << screen();
}

// The icon is masked to a rounded square: its corners are clear, its
// middle is the icon's own.
TEST_F(TXKitUtilitiesTest, TheIconIsMaskedByTheKitsMask) {
  // A main bundle naming its icon, with the kit's bundle inside.
  std::string app = device().directory() + "/Masked.app";
  auto& files = ns::FileManager::defaultManager();
  ASSERT_TRUE(files.createDirectory(app, true));
  // The link brings in the kit's real bundle, so the mask applied is the one the kit ships with
  // and not a copy made for the test.
  ASSERT_TRUE(files.createSymbolicLink(app + "/TXKit.bundle",
                                       sourceDir() + "/Libraries/AppSupportKit/Resources/TXKit.bundle"));
  // The nesting follows the platform's Info.plist layout for icons. Two names are listed and the
  // result is compared with AppIcon, the last of them, so code that took the first name would look
  // for "Other".
  ns::Dictionary info{{"CFBundleIcons",
                       ns::Value(ns::Dictionary{{"CFBundlePrimaryIcon",
                                                 ns::Value(ns::Dictionary{{"CFBundleIconFiles",
                                                                           ns::Value(ns::Array{ns::Value("Other"),
                                                                                               ns::Value("AppIcon")})}})}})}};
  // The plist is written before the main bundle path is switched to the folder, so the bundle
  // cannot be read while its icon entry is still absent.
  ASSERT_TRUE(ns::writePropertyListFile(ns::Value(info), app + "/Info.plist", ns::PropertyListFormat::XML, nullptr));
  ns::Bundle::setMainBundlePath(app);
  // The temporary app has no icon image of its own, just names. The image behind AppIcon is found
  // in the notes app's catalog.
  ui::AssetCatalog::shared().setDirectory(sourceDir() + "/Notes/Resources/Quillbox.app/Assets");

  auto plain = ui::Image::named("AppIcon");
  auto icon = TXKit::applicationIcon();
  ASSERT_TRUE(plain && icon);
  // Masking must not resize the icon. Equal sizes also make it meaningful to compare the two
  // bitmaps at the same coordinates further down.
  EXPECT_EQ(icon->size(), plain->size());
  const auto& bitmap = *icon->bitmap();
  // These are pixels, not points, and the last valid index is one less than the width. A bitmap of
  // 120 by 120 would be probed at (0, 0), (119, 119) and (60, 60).
  int w = bitmap.pixelWidth(), h = bitmap.pixelHeight();
  EXPECT_EQ(bitmap.pixel(0, 0).a, 0);
  EXPECT_EQ(bitmap.pixel(w - 1, h - 1).a, 0);
  // The whole pixel is compared, colour and alpha, so a mask that dimmed or tinted the middle
  // would fail here.
  EXPECT_EQ(bitmap.pixel(w / 2, h / 2), plain->bitmap()->pixel(w / 2, h / 2));
}

// The kit's images are found as the platform finds an image: at the
// screen's scale, else the largest the bundle holds, a plain file too.
TEST_F(TXKitUtilitiesTest, KitImagesAreFoundAtEveryScaleTheBundleHolds) {
  std::string app = device().directory() + "/Scaled.app";
  auto& files = ns::FileManager::defaultManager();
  ASSERT_TRUE(files.createDirectory(app + "/TXKit.bundle", true));
  // ASSERT_TRUE leaves the function it stands in with a bare return. Here that is the lambda,
  // which therefore must return nothing.
  auto write = [&](const std::string& file, int pixels) {
    auto png = cg::Image::filled(pixels, pixels, cg::Rgba{1, 0, 0, 1})->pngData();
    ASSERT_TRUE(files.createFile(app + "/TXKit.bundle/" + file, png));
  };
  // The pixel counts are chosen so that each file measures 4 by 4 points at its own scale: 4 / 1,
  // 12 / 3, 8 / 2 and 12 / 3. A scale misread from the file name would give another size and fail
  // the size check below.
  write("Plain.png", 4);
  write("Large@3x.png", 12);
  write("Both@2x.png", 8);
  write("Both@3x.png", 12);
  ns::Bundle::setMainBundlePath(app);

  struct Case {
    ns::UserInterfaceIdiom idiom;  // a phone's screen has scale 3, a pad's 2
    std::string name;
    double scale;
  };
  using enum ns::UserInterfaceIdiom;
  // "Both" has a file for each screen and yields 3 on the phone and 2 on the pad. "Large" has no
  // file at scale 2, so the pad falls back to 3. "Plain" has no suffix and counts as scale 1 even
  // on a phone.
  for (const Case& c : {Case{Phone, "Plain", 1}, Case{Phone, "Large", 3}, Case{Phone, "Both", 3},
                        Case{Pad, "Both", 2}, Case{Pad, "Large", 3}}) {
    changeFacts([&](ns::DeviceFacts& facts) { facts.idiom = c.idiom; });
    // Makes sure the screen really follows the changed idiom. Otherwise the cases would all run at
    // one scale and prove little.
    ASSERT_EQ(ui::Screen::main().scale(), c.idiom == Pad ? 2 : 3);
    auto image = TXKit::imageNamed(c.name);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->scale(), c.scale) << c.name;
    EXPECT_EQ(image->size(), (ui::Size{4, 4})) << c.name;
  }
  // A name with no file at any scale gives a null image, which callers have to check for.
  EXPECT_FALSE(TXKit::imageNamed("Missing"));
}

using kit_log_testing::LineCollector;
using kit_log_testing::LoggedLine;

TEST_F(TXKitUtilitiesTest, AnExpiredTaskEndsItselfWithALogLine) {
  auto collector = std::make_shared<LineCollector>();
  LKLog::addLogger(collector);
  auto& app = ui::Application::shared();
  // Begun without a handler, so on expiry the kit has to end it alone. The returned identifier is
  // kept because the log line quotes it.
  auto task = TXKit::beginBackgroundTaskWithName("Upload");
  bool handled = false;
  // This handler just sets a flag and does not end its task. The empty list after expiry therefore
  // shows that the kit ends a task even when the caller brought a handler.
  TXKit::beginBackgroundTaskWithName("Own", [&] { handled = true; });
  EXPECT_EQ(app.runningBackgroundTasks(), (std::vector<std::string>{"Upload", "Own"}));
  EXPECT_EQ(TXKit::activeBackgroundTaskCount(), 2u);

  app.expireBackgroundTasks();
  EXPECT_TRUE(handled);
  EXPECT_TRUE(app.runningBackgroundTasks().empty());
  EXPECT_EQ(TXKit::activeBackgroundTaskCount(), 0u);
  // Flushed while the collector is still attached, so that a line still on its way is not lost.
  // The result is read after the collector has been removed.
  LKLog::flushLog();
  LKLog::removeLogger(collector);
  // An info line, through the kit's mask of error, warning and info.
  const LoggedLine ended{
      "Ending background task " + std::to_string(task) + " (\"Upload\") automatically after expiration!",
      LKLogLevelInfo, LKLogFlagInfo};
  auto logged = collector->logged();
  // Counts exact matches instead of comparing the whole log, so other lines do no harm. One match
  // also rules out the line being logged twice for the same task.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), ended), 1) << ::testing::PrintToString(logged);
}

// Each appearance is an info line and a refused presentation a warning,
// all through the kit's mask of error, warning and info.
TEST_F(TXKitUtilitiesTest, TheKitsControllersLogEachAppearanceAndTheManagerARefusal) {
  auto collector = std::make_shared<LineCollector>();
  LKLog::addLogger(collector);
  auto table = std::make_shared<TXTableViewController>();
  table->setTitle("Backups");
  auto plain = std::make_shared<TXViewController>();
  TXUIManager::presentViewController(table, true);
  // Time for the animated presentation to finish. The queue holds back the next one until then,
  // and the log order checked below depends on it.
  advance(1);
  TXUIManager::presentViewController(plain, false);
  // The same controller again while it is on screen. It is refused, so it adds a warning and no
  // second appearance line.
  TXUIManager::presentViewController(plain, false);
  LKLog::flushLog();
  LKLog::removeLogger(collector);
  // The whole log in order. The digit after viewWillAppear is the animated flag, 1 for the table
  // and 0 for the plain controller, and a controller without a title gets empty quotes. The level
  // is the same in all three lines; the flag is what sets the warning apart.
  EXPECT_EQ(collector->logged(),
            (std::vector<LoggedLine>{
                {"viewWillAppear:1 TXTableViewController \"Backups\"", LKLogLevelInfo, LKLogFlagInfo},
                {"viewWillAppear:0 TXViewController \"\"", LKLogLevelInfo, LKLogFlagInfo},
                {"Not presenting a controller already shown: TXViewController", LKLogLevelInfo, LKLogFlagWarning}}));
}

}  // namespace
