// The kit's launch and the lifecycle it follows, with the notes app's own
// bundle (Quillbox 2.6, build 26) on a fresh device and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "Libraries/AppSupportKit/QBRate.h"
#include "Libraries/AppSupportKit/TXConfig.h"
#include "Libraries/AppSupportKit/TXKit.h"
#include "Libraries/AppSupportKit/tests/kit_log_lines.h"
#include "Libraries/CrashReporter/testing/DodevadarudCallRecorder.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/AlertView.h"
#include "Platform/UIKit/Appearance.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/Window.h"

namespace {

const ns::Date kStart(800000000.0);
constexpr double kDay = 86400;

// Gives each test a fresh device, the app's real bundle and a clock that moves only when told to.
// The singletons outlive a test, so they are reset on both sides of it.
class TXKitLaunchTest : public ::testing::Test {
 protected:
  // The clock is switched first so that nothing here sees real time. The scheduler is created and
  // the main queue drained before the device exists, so work queued by its creation does not run
  // against the test's fresh defaults.
  void SetUp() override {
    ns::Clock::useVirtual(kStart);
    QBRate::sharedInstance();
    pump();
    device_.emplace();
    ns::Bundle::setMainBundlePath(std::string(QUILLBOX_SOURCE_DIR) + "/Notes/Resources/Quillbox.app");
    QBRate::resetForTesting();
    TXConfig::sharedInstance().reset();
    dvcr_testing::DodevadarudCallRecorder::shared().clearRecords();
  }
  void TearDown() override {
    // The launch's configuration fetch runs in a background task that ends
    // on the main queue once the download has failed: wait for it, so that
    // no task of this test is still open (and no fetch still answers) when
    // the next test, which may count the kit's tasks, begins. The bound
    // only keeps a hung fetch from hanging the run.
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil([] { return TXKit::activeBackgroundTaskCount() == 0; }, 60))
        << "a background task of the launch never ended";
    // Runs what is left on the main queue while the device and the virtual clock are still in
    // place; both go away below.
    pump();
    TXConfig::sharedInstance().reset();
    QBRate::resetForTesting();
    ns::Bundle::setMainBundlePath({});
    device_.reset();
    ns::Clock::useReal();
  }
  // A zero timeout makes each pass take only what is ready, and the loop stops at the first pass
  // that finds nothing. It does not wait for work on other threads, which is why TearDown uses
  // runUntil for the fetch.
  static void pump() {
    while (dispatch::RunLoop::main().runOnce(0)) {
    }
  }
  static void launch(const std::string& token = "p4wq7z", bool forceLeftToRight = false) {
    // Nothing listens there: the fetch fails at once and the kit re-applies
    // the code defaults.
    TXKit::sharedInstance().launchWithLaunchOptions({}, "http://127.0.0.1:9/none.plist", "1189034522", "", token, "",
                                                    10, {}, false, 3, 1.0f, nullptr, forceLeftToRight, {});
  }
  static void post(const char* name) { ns::NotificationCenter::defaultCenter().post(name); }
  static std::shared_ptr<ns::UserDefaults> defaults() { return ns::UserDefaults::standardUserDefaults(); }

  // Optional so that SetUp can create it after the scheduler and TearDown can destroy it before
  // the real clock returns.
  std::optional<ns::testing::TemporaryDevice> device_;
};

// The launch counts the first use and the return to the foreground the second. The previous
// version reads as 26, the bundle's own build, once the app has left the foreground and come back;
// until then this still counts as the first launch.
TEST_F(TXKitLaunchTest, FirstLaunchCountsAUseAndHidesWhatsNewUntilTheVersionIsAccepted) {
  auto& kit = TXKit::sharedInstance();
  launch();
  EXPECT_EQ(kit.usesCount(), 1u);
  EXPECT_EQ(defaults()->dateForKey(TXKit::kFirstUsedKey), kStart);
  EXPECT_TRUE(TXKit::showedMessageID(TXKit::kWhatsNewMessageID)) << "a fresh install never sees what's new";
  EXPECT_TRUE(TXKit::isAppOnFirstLaunch());
  EXPECT_EQ(QBRate::sharedInstance().appStoreID(), 1189034522u);
  EXPECT_EQ(QBRate::sharedInstance().settings().usesUntilPrompt, 3u);

  // Moving the clock makes a second stamping visible: a rewritten date would be a day later than
  // kStart.
  ns::Clock::advance(kDay);
  EXPECT_EQ(kit.firstUsed(), kStart) << "stamped once";
  auto collector = std::make_shared<kit_log_testing::LineCollector>();
  LKLog::addLogger(collector);
  post(ui::kApplicationWillResignActiveNotification);
  post(ui::kApplicationDidEnterBackgroundNotification);
  post(ui::kApplicationWillEnterForegroundNotification);
  pump();
  EXPECT_EQ(TXKit::previousVersion(), 26);
  EXPECT_EQ(TXKit::previousVersionString(), "2.6 (26)");
  EXPECT_EQ(kit.usesCount(), 2u);

  // Lines may still be on their way to the loggers, so the log is flushed before either record is
  // read.
  LKLog::flushLog();
  std::vector<std::string> lifecycle;
  // The whole line must match: a bracketed prefix, a method name, a comma, a line number and one
  // word starting with Application. From "[x] f(),12: ApplicationDidEnterBackground" the capture
  // keeps just the last word, and lines of any other shape are skipped.
  const std::regex line(R"(^\[[^\]]+\] [A-Za-z_:~<>() ]+,\d+: (Application\w+)$)");
  for (const auto& l : dvcr_testing::DodevadarudCallRecorder::shared().userLog()) {
    std::smatch m;
    if (std::regex_match(l, m, line)) lifecycle.push_back(m[1]);
  }
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"ApplicationWillResignActive", "ApplicationDidEnterBackground",
                                                 "ApplicationWillEnterForeground"}));
  // Info lines, through the kit's mask of error, warning and info.
  LKLog::removeLogger(collector);
  // The same three events are checked again on the logger side, where level and flag can be
  // compared as well as text. Other lines logged meanwhile are filtered out by their prefix.
  std::vector<kit_log_testing::LoggedLine> logged;
  for (const auto& l : collector->logged())
    if (l.text.starts_with("Application")) logged.push_back(l);
  EXPECT_EQ(logged, (std::vector<kit_log_testing::LoggedLine>{
                        {"ApplicationWillResignActive", LKLogLevelInfo, LKLogFlagInfo},
                        {"ApplicationDidEnterBackground", LKLogLevelInfo, LKLogFlagInfo},
                        {"ApplicationWillEnterForeground", LKLogLevelInfo, LKLogFlagInfo}}));
}

// The stored build 24 differs from the bundle's 26, which makes this launch an update. Launching
// alone does not accept the new version; the terminate notification does, by writing 26 under the
// kit's own key.
TEST_F(TXKitLaunchTest, AnUpdateMayShowWhatsNewAgainAndStaysAnUpdateUntilAccepted) {
  defaults()->setObject(ns::Value("24"), TXKit::kLegacyVersionKey);
  // Set to true beforehand, so the false read after the launch can only mean that the launch
  // cleared it.
  TXKit::setShowedMessageID(TXKit::kWhatsNewMessageID, true);
  launch();
  EXPECT_EQ(TXKit::previousVersion(), 24);
  EXPECT_TRUE(TXKit::isAppVersionUpdated());
  EXPECT_FALSE(TXKit::showedMessageID(TXKit::kWhatsNewMessageID));
  post(ui::kApplicationWillTerminateNotification);
  pump();
  EXPECT_FALSE(TXKit::isAppVersionUpdated());
  EXPECT_EQ(defaults()->integerForKey(TXKit::kVersionKey), 26);
}

// Unencoded, the token "a&ct=x #y" would add a ct parameter of its own and cut the URL off at the
// fragment sign. An empty token leaves out both at and ct.
TEST(TXKitRatingsURLTest, TheTokenIsAnEncodedQueryValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "itms-apps://apps.store.example/app/id1189?action=write-review"},
      {"p4wq7z", "itms-apps://apps.store.example/app/id1189?action=write-review&at=p4wq7z&ct=review"},
      {"a&ct=x #y", "itms-apps://apps.store.example/app/id1189?action=write-review&at=a%26ct%3Dx%20%23y&ct=review"},
  };
  for (const auto& [token, url] : cases) EXPECT_EQ(TXKit::ratingsURLForAppStoreID(1189, token), url) << token;
}

TEST_F(TXKitLaunchTest, LaunchGivesTheSchedulerTheWriteReviewPage) {
  launch("p4wq7z");
  // An assertion, because the next statement dereferences the optional URL.
  ASSERT_TRUE(QBRate::sharedInstance().settings().ratingsURL);
  EXPECT_EQ(QBRate::sharedInstance().settings().ratingsURL->absoluteString(),
            "itms-apps://apps.store.example/app/id1189034522?action=write-review&at=p4wq7z&ct=review");
}

TEST_F(TXKitLaunchTest, TheRemoteResetSparesAReminderOfTheLastWeek) {
  auto& rate = QBRate::sharedInstance();
  auto& config = TXConfig::sharedInstance();
  struct Case {
    const char* name;
    std::optional<double> remindedDaysAgo;
    bool cleared;
  };
  // Three days lies inside the protected week, so both flags stay; eight days lies outside it, and
  // they are cleared as they are with no reminder at all.
  const std::vector<Case> cases = {{"no reminder", std::nullopt, true}, {"3 days ago", 3, false}, {"8 days ago", 8, true}};
  double stamp = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rate.setRatedThisVersion(true);
    rate.setDeclinedThisVersion(true);
    rate.setLastReminded(c.remindedDaysAgo ? std::optional(ns::Clock::now().addingTimeInterval(-*c.remindedDaysAgo * kDay))
                                           : std::nullopt);
    // A trigger fires only for a date newer than the last one it consumed, so each case publishes
    // a later one: 1, 2, then 3 seconds.
    config.setValue("rate", "reset", ns::Value(ns::Date(stamp++)));
    TXKit::sharedInstance().configFetchDependentInits();
    EXPECT_EQ(rate.ratedThisVersion(), !c.cleared);
    EXPECT_EQ(rate.declinedThisVersion(), !c.cleared);
    // This holds for the spared case too: the reset is used up rather than kept for when the week
    // is over.
    EXPECT_FALSE(config.rateReset()) << "the trigger was consumed";
  }
}

// Forcing left to right reaches every view that enters a window after the
// launch, but not what an alert shows (a classic alert view shows as an
// alert controller): alerts keep the user's direction.
TEST_F(TXKitLaunchTest, ForcingLeftToRightSparesTheAlerts) {
  using ui::SemanticContentAttribute;
  // The attributes of `view` and everything inside it.
  std::function<void(ui::View&, std::vector<SemanticContentAttribute>&)> collect =
      [&](ui::View& view, std::vector<SemanticContentAttribute>& out) {
        out.push_back(view.semanticContentAttribute());
        for (const auto& v : view.subviews()) collect(*v, out);
      };
  // True when every view in the tree has the expected attribute. The root itself is collected, so
  // the list is never empty and the comparison cannot pass on nothing.
  auto all = [&](const std::shared_ptr<ui::View>& view, SemanticContentAttribute expected) {
    std::vector<SemanticContentAttribute> found;
    collect(*view, found);
    return std::count(found.begin(), found.end(), expected) == static_cast<long>(found.size());
  };
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    // Appearance is shared by the whole process, so each pass starts from a cleared one. The reset
    // after the loop keeps the forced direction out of later tests.
    ui::Appearance::shared().reset();
    launch("p4wq7z", force);
    auto root = std::make_shared<ui::ViewController>();
    root->view()->addSubview(std::make_shared<ui::Label>(ui::Rect(0, 0, 100, 20)));
    auto window = std::make_shared<ui::Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Both kinds of alert are shown over the same root, so the plain view tree and the alert trees
    // are compared under one launch setting.
    auto alert = ui::AlertController::make("Alert", "Message", ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default));
    root->presentViewController(alert, false);
    auto classic = ui::AlertView::make("Classic", "Message", {}, "Cancel");
    classic->show();
    pump();
    ASSERT_TRUE(classic->alertController());

    EXPECT_TRUE(all(root->view(), force ? SemanticContentAttribute::ForceLeftToRight
                                        : SemanticContentAttribute::Unspecified));
    EXPECT_TRUE(all(alert->view(), SemanticContentAttribute::Unspecified));
    EXPECT_TRUE(all(classic->alertController()->view(), SemanticContentAttribute::Unspecified));
    classic->dismissWithClickedButtonIndex(0, false);  // a shown alert keeps itself until it goes
    // Drops this pass's window and alerts before the next launch, so views made under the other
    // setting are not carried over.
    ui::Application::shared().reset();
    pump();
  }
  ui::Appearance::shared().reset();
}

}  // namespace
