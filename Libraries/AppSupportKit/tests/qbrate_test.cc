// The rating scheduler's bookkeeping, its eligibility rule, its answers and
// its texts, on the virtual clock and a fresh device.
#include <gtest/gtest.h>

#include <functional>

#include "Libraries/AppSupportKit/QBRate.h"
#include "Libraries/AppSupportKit/TXUIManager.h"
#include "Libraries/AppSupportKit/tests/kit_log_lines.h"
#include "Libraries/AppSupportKit/tests/qbrate_fixture.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/UIKit/Application.h"

namespace {

using namespace qbrate_testing;

// Exercises the scheduler without a store lookup: state is put in place through setters or
// straight through the user defaults, the virtual clock is moved, and the decision, the events or
// the alert is read back. Dates can be compared exactly because time moves only when a test
// advances it. Tests that change the device, the bundle's files or stored values behind the
// scheduler's back rely on a reset or a fresh query to make it look again. Two suites need no
// fixture, as they call static functions that work on their arguments alone.
class QBRateTest : public QBRateFixture {};

TEST_F(QBRateTest, LaunchesStartCountingPeriodsAndMoveTheFirstUseAfterAnUpdate) {
  // First launch: a new period, one use, the update callback.
  rate().applicationLaunched();
  EXPECT_EQ(rate().firstUsed(), kStart);
  EXPECT_EQ(rate().usesCount(), 1u);
  EXPECT_EQ(rate().eventCount(), 0u);
  // A first launch has no earlier version to compare with and is reported as an update too.
  EXPECT_EQ(events_, (std::vector<std::string>{"didDetectAppUpdate", "QBRateDidDetectAppUpdate"}));
  EXPECT_FALSE(rate().shouldPromptForRating());

  // The same version again: only a use.
  events_.clear();
  rate().applicationLaunched();
  EXPECT_EQ(rate().usesCount(), 2u);
  EXPECT_TRUE(events_.empty());
  // The kit's launch on demand is the same use.
  rate().simulateLaunch();
  EXPECT_EQ(rate().usesCount(), 3u);
  // Takes back the simulated launch, so the launch after the update brings the count to 3.
  rate().setUsesCount(2);

  // An update 30 days later without a rating: the first use moves to 9 days
  // ago, so the prompt may come a day later; the counters stay.
  advance(30 * kDay);
  rate().settings().applicationVersion = "2.0";
  // Leaves a reminder date behind, to show that an update without a rating keeps it while the one
  // after a rating clears it.
  rate().remindLater();
  rate().applicationLaunched();
  EXPECT_EQ(rate().firstUsed(), ns::Clock::now().addingTimeInterval(-9 * kDay));
  EXPECT_EQ(rate().usesCount(), 3u);
  EXPECT_TRUE(rate().lastReminded());

  // An update after a rating: a new period.
  rate().setRatedThisVersion(true);
  advance(kDay);
  rate().settings().applicationVersion = "2.1";
  rate().applicationLaunched();
  EXPECT_EQ(rate().firstUsed(), ns::Clock::now());
  // The count starts over and this launch is already its first use, hence 1 and not 0.
  EXPECT_EQ(rate().usesCount(), 1u);
  EXPECT_FALSE(rate().lastReminded());
  EXPECT_FALSE(rate().shouldPromptForRating()) << "rated an older version, no new prompt";
}

TEST_F(QBRateTest, EligibilityRuleInOrder) {
  struct Case {
    const char* name;
    std::function<void(QBRate&)> setUp;
    bool expected;
  };
  // The baseline sits exactly on both limits, 10 days and 10 uses, and passes. Most cases start
  // from it and change one thing, so a false result points at that one condition.
  auto eligible = [](QBRate& r) {
    r.setFirstUsed(kStart.addingTimeInterval(-10 * kDay));
    r.setUsesCount(10);
  };
  // Uses and events are alternatives: 3 uses fail alone but pass with 10 events. A reminder holds
  // for a day, so 23 hours is too soon and 25 is enough. For the weekly rate, 10 uses in 10 days
  // make 7 a week, short of the 8 asked for. Preview mode wins even over a first use just now and
  // a declined version.
  const std::vector<Case> cases = {
      {"fresh", [](QBRate& r) { r.setFirstUsed(kStart); }, false},
      {"10 days, 10 uses", eligible, true},
      {"10 days, 3 uses", [&](QBRate& r) { eligible(r); r.setUsesCount(3); }, false},
      {"10 days, 3 uses, 10 events", [&](QBRate& r) { eligible(r); r.setUsesCount(3); r.setEventCount(10); }, true},
      {"9.9 days", [&](QBRate& r) { eligible(r); r.setFirstUsed(kStart.addingTimeInterval(-9.9 * kDay)); }, false},
      {"rated this version", [&](QBRate& r) { eligible(r); r.setRatedThisVersion(true); }, false},
      {"declined another version",
       [&](QBRate& r) { eligible(r); ns::UserDefaults::standardUserDefaults()->setObject(ns::Value("1.0"), QBRate::kDeclinedVersionKey); },
       false},
      {"rated another version, asking again not allowed",
       [&](QBRate& r) {
         eligible(r);
         // Written straight to the defaults, because the setter marks the running version, 1.9,
         // and this case needs a different one.
         ns::UserDefaults::standardUserDefaults()->setObject(ns::Value("1.0"), QBRate::kRatedVersionKey);
       },
       false},
      {"rated another version, asking again allowed",
       [&](QBRate& r) {
         eligible(r);
         ns::UserDefaults::standardUserDefaults()->setObject(ns::Value("1.0"), QBRate::kRatedVersionKey);
         r.settings().promptForNewVersionIfUserRated = true;
       },
       true},
      {"reminded 23 hours ago", [&](QBRate& r) { eligible(r); r.setLastReminded(kStart.addingTimeInterval(-23 * 3600)); }, false},
      {"reminded 25 hours ago", [&](QBRate& r) { eligible(r); r.setLastReminded(kStart.addingTimeInterval(-25 * 3600)); }, true},
      {"too few uses per week", [&](QBRate& r) { eligible(r); r.settings().usesPerWeekForPrompt = 8; }, false},
      {"preview mode", [](QBRate& r) { r.setFirstUsed(kStart); r.setDeclinedThisVersion(true); r.settings().previewMode = true; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A device of its own for each case keeps stored ratings, refusals and reminders from leaking
    // into the next. The reset must follow it, so that the scheduler starts from the new device's
    // empty defaults.
    ns::testing::TemporaryDevice device;
    QBRate::resetForTesting();
    c.setUp(rate());
    EXPECT_EQ(rate().shouldPromptForRating(), c.expected);
  }
}

// The clock was set back a month: a first use or a reminder stored in the
// future is taken, and kept, as now, so its wait runs from now.
TEST_F(QBRateTest, AFirstUseOrReminderInTheFutureWaitsFromNow) {
  // Each key is paired with the wait that its date controls: ten days after the first use, one day
  // after a reminder.
  const struct {
    const char* key;
    double wait;
  } cases[] = {{QBRate::kFirstUsedKey, 10 * kDay}, {QBRate::kLastRemindedKey, 1 * kDay}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ns::testing::TemporaryDevice device;
    QBRate::resetForTesting();
    // Read again on each round, since the round before has moved the clock.
    ns::Date now = ns::Clock::now();
    // Makes everything else eligible first, so the date written below is the only thing that can
    // hold the prompt back.
    rate().setFirstUsed(now.addingTimeInterval(-10 * kDay));
    rate().setUsesCount(10);
    auto defaults = ns::UserDefaults::standardUserDefaults();
    defaults->setObject(ns::Value(now.addingTimeInterval(30 * kDay)), c.key);
    EXPECT_FALSE(rate().shouldPromptForRating());
    // Merely asking about the prompt rewrites the stored date. Had it stayed 30 days ahead,
    // advancing by 10 days or by 1 would not be enough for the check that follows.
    EXPECT_EQ(defaults->dateForKey(c.key), now);
    ns::Clock::advance(c.wait);
    // Exactly the full wait has passed, so this also pins the limit as inclusive.
    EXPECT_TRUE(rate().shouldPromptForRating());
  }
}

// The scheduler's lines carry the kit's mask of error, warning and info.
TEST_F(QBRateTest, LinesCarryTheKitsLevelMask) {
  auto collector = std::make_shared<kit_log_testing::LineCollector>();
  LKLog::addLogger(collector);
  // The reason for not prompting is looked for with verbose logging turned on.
  rate().settings().verboseLogging = true;
  rate().setFirstUsed(kStart);
  EXPECT_FALSE(rate().shouldPromptForRating());
  rate().settings().previewMode = true;
  EXPECT_TRUE(rate().shouldPromptForRating());
  LKLog::flushLog();
  LKLog::removeLogger(collector);
  std::vector<kit_log_testing::LoggedLine> logged;
  for (const auto& l : collector->logged())
    if (l.text.starts_with("QBRate")) logged.push_back(l);
  // Two questions give two lines: the second stops at preview mode and does not repeat the reason
  // about the first use.
  EXPECT_EQ(logged, (std::vector<kit_log_testing::LoggedLine>{
                        {"QBRate did not prompt for rating because the app was first used less than 10 days ago",
                         LKLogLevelInfo, LKLogFlagInfo},
                        {"QBRate preview mode is enabled - make sure you disable this for release", LKLogLevelInfo,
                         LKLogFlagInfo}}));
}

// Two-letter codes pass through as they are, apart from GI, which is served by GB. Of the numeric
// codes here, 150 maps to "eu" and 419 falls back to "us", as do a missing region, a code with a
// digit and one of three letters. The fallback is lower case, so the results are not all in one
// case.
TEST(QBRateCountryTest, RegionCodesBecomeStoreCountries) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"150", "eu"}, {"GI", "GB"}, {"DE", "DE"}, {"419", "us"}, {std::nullopt, "us"}, {"D1", "us"}, {"USA", "us"}};
  for (const auto& [region, country] : cases) EXPECT_EQ(QBRate::appStoreCountryForRegion(region), country) << region.value_or("none");
}

TEST_F(QBRateTest, AnswersCallTheDelegateThenPostInOrder) {
  rate().setAppStoreID(1189);
  rate().rate();
  EXPECT_TRUE(rate().ratedThisVersion());
  // The attempt is announced before the delegate is asked about opening the store, and the opening
  // is announced last.
  EXPECT_EQ(events_, (std::vector<std::string>{"didAttemptToRate", "QBRateUserDidAttemptToRateApp", "shouldOpenAppStore",
                                               "didOpenAppStore", "QBRateDidOpenAppStore"}));
  // Guards the call to back(), which is undefined on an empty list.
  ASSERT_FALSE(ui::Application::shared().openedURLs().empty());
  EXPECT_EQ(ui::Application::shared().openedURLs().back(),
            "itms-apps://reviews.store.example/WebObjects/MZStore.woa/wa/viewContentsUserReviews?type=Purple+Software&"
            "id=1189&pageNumber=0&sortOrdering=2&mt=8");

  events_.clear();
  rate().remindLater();
  rate().declineThisVersion();
  // The clock has not moved since SetUp, so the date is exactly kStart; declining afterwards does
  // not clear it.
  EXPECT_EQ(rate().lastReminded(), kStart);
  EXPECT_TRUE(rate().declinedThisVersion());
  EXPECT_EQ(events_, (std::vector<std::string>{"didRequestReminder", "QBRateUserDidRequestReminderToRateApp",
                                               "didDecline", "QBRateUserDidDeclineToRateApp"}));
}

TEST_F(QBRateTest, TheAlertAsksWithThreeButtonsAndAnswersByIndex) {
  rate().promptForRating();
  auto alert = std::dynamic_pointer_cast<ui::AlertController>(rate().visibleAlert());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Rate Quill");
  EXPECT_EQ(alert->message(),
            "If you enjoy using Quill, would you mind taking a moment to rate it? It won\u2019t take more than a "
            "minute. Thanks for your support!");
  ASSERT_EQ(alert->actions().size(), 3u);
  EXPECT_EQ(alert->actions()[0]->title(), "Rate It Now");
  EXPECT_EQ(alert->actions()[1]->title(), "No, Thanks");
  EXPECT_EQ(alert->actions()[2]->title(), "Remind Me Later");
  // Called directly, promptForRating does not put the "shouldPrompt" question to the delegate.
  EXPECT_EQ(events_, (std::vector<std::string>{"didPrompt", "QBRateDidPromptForRating"}));

  rate().promptForRating();  // one alert at a time
  // The same pointer shows that the second call kept the first alert rather than replacing it.
  EXPECT_EQ(rate().visibleAlert(), alert);

  alert->actions()[2]->run();
  // Lets the work that the button queued on the main queue run before the result is checked.
  pump();
  EXPECT_EQ(rate().lastReminded(), kStart);
  EXPECT_FALSE(rate().visibleAlert());
  TXUIManager::sharedInstance().reset();

  // Without a cancel button the remind button is the second one.
  rate().settings().cancelButtonLabel = "";
  rate().settings().remindButtonLabel = "Later";
  EXPECT_FALSE(rate().showCancelButton());
  EXPECT_TRUE(rate().showRemindButton());
  rate().promptForRating();
  alert = std::dynamic_pointer_cast<ui::AlertController>(rate().visibleAlert());
  ASSERT_TRUE(alert && alert->actions().size() == 2u);
  EXPECT_EQ(alert->actions()[1]->title(), "Later");
  // Moves time on so that the new reminder date can be told from the one the first alert left at
  // kStart.
  advance(kDay);
  rate().didDismissAlertWithButtonAtIndex(1);
  EXPECT_EQ(rate().lastReminded(), ns::Clock::now());
  EXPECT_FALSE(rate().declinedThisVersion());
  // Answered other than by its buttons, the alert goes all the same: it
  // is neither left on screen nor kept alive by itself.
  std::weak_ptr<ui::AlertController> answered = alert;
  // Drops the test's own reference; with it in place the weak pointer could not expire, whoever
  // else had let go.
  alert.reset();
  pump();
  EXPECT_TRUE(answered.expired());
  EXPECT_EQ(rate().lastReminded(), ns::Clock::now()) << "answered once";
  TXUIManager::sharedInstance().reset();
}

// Three layers are looked up in turn. "Rate %@ now" from the main bundle's own strings beats
// "Rate" from its QBRate.bundle, the cancel text comes from that inner bundle, and the remind
// text, found in neither, stays the library's.
TEST_F(QBRateTest, TheMainBundleOverridesTheLibrarysTexts) {
  writePlist("QBRate.bundle/en.lproj/Localizable.strings",
             ns::Dictionary{{"QBRateCancelButton", ns::Value("Not now")}, {"QBRateRateButton", ns::Value("Rate")}});
  writePlist("en.lproj/Localizable.strings", ns::Dictionary{{"QBRateRateButton", ns::Value("Rate %@ now")}});
  // Follows the writing of both files, so the labels are looked up afresh with the files in place.
  QBRate::resetForTesting();
  EXPECT_EQ(rate().cancelButtonLabel(), "Not now");
  EXPECT_EQ(rate().rateButtonLabel(), "Rate %@ now") << "labels take no name";
  EXPECT_EQ(rate().remindButtonLabel(), "Remind Me Later");
  rate().settings().messageTitle = "%@ and %@";
  // In the title each placeholder takes the app's name, whereas the button label above keeps its
  // placeholder untouched.
  EXPECT_EQ(rate().messageTitle(), "Quill and Quill");
}

TEST(QBRateTextScanTest, ReadsValuesWithoutAParser) {
  const std::vector<std::tuple<const char*, const char*, const char*, std::optional<std::string>>> cases = {
      {"number", R"({"trackId": 123, "x": 1})", "trackId", "123"},
      {"quoted comma", R"({"name": "Quill, Notes", "x": 1})", "name", "Quill, Notes"},
      {"no comma after", R"({"version": "1.9"})", "version", std::nullopt},
      {"no key", R"({"a": 1, "b": 2})", "c", std::nullopt},
      {"escaped backslash then n", R"({"v": "a\\nb", "x": 1})", "v", "a\\nb"},
      {"escapes", R"({"v": "a\/b\"c\td\n", "x": 1})", "v", "a/b\"c\td\n"},
      {"unicode", R"({"v": "caf\u00e9", "x": 1})", "v", "caf\u00e9"},
      {"short unicode at the end", R"({"v": "x\u4, "x": 1})", "v", std::string("x\x04")},
      {"bare unicode at the end", "{\"v\": \"x\\u\", \"x\": 1}", "v", std::string("x\0", 2)},
  };
  for (const auto& [name, text, key, expected] : cases)
    EXPECT_EQ(QBRate::valueForKey(key, std::string(text)), expected) << name;
}

}  // namespace
