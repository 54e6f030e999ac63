// Links that open the app, on the virtual clock with the real database:
// which queries are campaigns, the click identifiers, "_cmpx", the event
// time, "_gbraid", the launch URL and browsing activity kept for first
// open, an old stored link, and the listeners.
#include <gtest/gtest.h>

#include "Libraries/Measurement/Core/tests/LaunchTestSupport.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/Application.h"

namespace msr_testing {
namespace {

// A link that opened the app before the first launch was processed waits in the user defaults
// under the first key, with its time in seconds under the second. Launching the engine uses both
// up.
constexpr const char* kDeepLinkKey = "/zorori/measurement/deep_link";
constexpr const char* kDeepLinkTimestampKey = "/zorori/measurement/deep_link_timestamp_seconds";

// Adds two helpers to FirstLaunchTest: one turns the next launch into a first open again, so a
// table of cases can run in one test, and one opens a link in the running app.
class MSRMeasurementURLTest : public FirstLaunchTest {
 protected:
  void TearDown() override {
    // The application object is shared by the whole process, so a test's launch options would
    // otherwise reach the next test.
    ui::Application::shared().reset();
    FirstLaunchTest::TearDown();
  }
  // The app goes and comes back as a new install (the keychain stays).
  void anotherInstall() {
    // The engine has to stop before its database files are removed.
    quit();
    // SQLite can keep data beside the main file in a write-ahead log or a rollback journal.
    // Leaving one could bring old content into the new database. Removing a file that does not
    // exist merely returns an error, which is ignored.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((databaseFile() + suffix).c_str());
    config_->clearValues();
  }
  // A URL opened while the app runs (the interceptor's road).
  void open(const std::string& url, double at) {
    // This must be called off the worker queue, which the method refuses. The flush lets callers
    // read the events right afterwards.
    engine_->handleNonFirstOpenEventURL(url, at);
    flush();
  }
};

TEST_F(MSRMeasurementURLTest, WhichLinksAreCampaignsAndWhatTheyRecord) {
  launch(kTenTwenty);
  const double later = kTenTwenty + 600;
  // A link either records a campaign event or is refused with a code: 23001 when its query holds
  // nothing that makes a campaign, such as utm_content alone, and 23000 when it has no query. The
  // third case shows the renaming, utm_id to campaign_id and cis to _cis, while its click
  // identifiers stay off the event. An empty utm_term is left out.
  struct Case {
    const char* url;
    const char* event;  // "" when none
    std::map<std::string, std::string> params;
    std::vector<std::string> absent;
    int64_t refusal;  // the monitor code logged instead, 0 when none
  } cases[] = {
      {"quillbox://open?utm_content=only", "", {}, {}, 23001},
      {"quillbox://open", "", {}, {}, 23000},
      {"quillbox://open?utm_source=news&gclid=G1&dclid=D1&srsltid=S1&utm_medium=mail&utm_id=7&cis=x&unknown=u",
       "_cmp",
       {{"source", "news"}, {"medium", "mail"}, {"campaign_id", "7"}, {"_cis", "x"}},
       {"gclid", "dclid", "srsltid", "unknown", "click_timestamp"},
       0},
      {"quillbox://open?utm_campaign=spring&utm_term=&utm_source_platform=web", "_cmp",
       {{"campaign", "spring"}, {"source_platform", "web"}}, {"term"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The cases share one install and events add up, so each case compares against the count
    // before its own link.
    const size_t before = events("_cmp").size();
    const int64_t refusals = c.refusal ? countOf(c.refusal) : 0;
    open(c.url, later);
    auto campaigns = events("_cmp");
    if (!*c.event) {
      EXPECT_EQ(campaigns.size(), before);
      EXPECT_EQ(countOf(c.refusal), refusals + 1);
      continue;
    }
    ASSERT_EQ(campaigns.size(), before + 1);
    const auto& e = campaigns.back();
    EXPECT_EQ(e.timestampMillis, static_cast<int64_t>(later * 1000));
    EXPECT_EQ(e.params.at("_o"), "auto");
    // A missing parameter is compared as "-", so it fails with its name instead of throwing from
    // at().
    for (const auto& [name, value] : c.params) EXPECT_EQ(e.params.count(name) ? e.params.at(name) : "-", value) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(e.has(name)) << name;
  }
}

TEST_F(MSRMeasurementURLTest, ExtrasTheEventTimeAndTheBraidProperty) {
  launch(kTenTwenty);
  // A time before the first open moves to it; {"_cc": 1} makes "_cmpx";
  // string extras join the query, numbers join as they are.
  onWorker([&] {
    // The click time is in milliseconds and the event time in seconds, and both name the same
    // moment, one hour before the first open. The event moves to 1700043600000, while
    // click_timestamp keeps 1700040000000.
    engine_->handleOpenURLOnWorkerQueue("quillbox://open?gbraid=B1", 1700040000000, kTenTwenty - 3600,
                                        ns::Dictionary{{"_cc", ns::Value(1)}, {"utm_source", ns::Value("extra")},
                                                       {"ignored", ns::Value(ns::Array{})}});
  });
  flush();
  auto x = events("_cmpx");
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0].timestampMillis, 1700043600000);
  // The link has no utm_source of its own; the value comes from the extras and is read as if it
  // had been in the query.
  EXPECT_EQ(x[0].params["source"], "extra");
  EXPECT_EQ(x[0].params["gbraid"], "B1");
  EXPECT_EQ(x[0].params["_cc"], "1");
  EXPECT_EQ(x[0].params["click_timestamp"], "1700040000000");
  // An array is neither text nor a number, so it does not join the event.
  EXPECT_FALSE(x[0].has("ignored"));
  auto braid = property("_gbraid");
  ASSERT_NE(braid, nullptr);
  EXPECT_EQ(braid->value().stringValue(), std::optional<std::string>("B1"));
  EXPECT_EQ(braid->origin(), "auto");
  // The property gets the time of the first open as well, not the earlier time passed in.
  EXPECT_EQ(braid->lastSetTimestamp(), kTenTwenty);
}

TEST_F(MSRMeasurementURLTest, TheWorkerQueueIsRefusedAndListenersHearOnce) {
  launch(kTenTwenty);
  // Atomic, because the listener may be called on a thread other than the test's.
  std::atomic<int> heard{0};
  auto token = MSRAnalytics::addLogEventListener([&heard](std::shared_ptr<MSREvent> event) {
    if (event && event->name() == "_cmp") ++heard;
  });
  // The counterpart of handleOpenURLOnWorkerQueue: this entry point must not be called on the
  // worker, and there it logs 23163 and records nothing.
  onWorker([&] { engine_->handleNonFirstOpenEventURL("quillbox://open?utm_source=w", kTenTwenty); });
  EXPECT_EQ(countOf(23163), 1);
  EXPECT_TRUE(events("_cmp").empty());

  open("quillbox://open?utm_source=once", kTenTwenty + 60);
  flush();
  EXPECT_EQ(events("_cmp").size(), 1u);
  EXPECT_EQ(heard.load(), 1);
  // The listener holds a reference to the local counter, so it has to go before the test returns.
  MSRAnalytics::removeLogEventListener(token);
}

TEST_F(MSRMeasurementURLTest, ALaunchLinkIsReportedWithTheFirstOpen) {
  struct Case {
    const char* what;
    ns::Dictionary options;
    const char* source;
  } cases[] = {
      {"a launch URL", ns::Dictionary{{ui::kLaunchOptionsURLKey, ns::Value("quillbox://open?utm_source=launch")}},
       "launch"},
      {"a browsing activity before the URL",
       ns::Dictionary{{ui::kLaunchOptionsURLKey, ns::Value("quillbox://open?utm_source=launch")},
                      {ui::kLaunchOptionsUserActivityDictionaryKey,
                       ns::Dictionary{{ui::kLaunchOptionsUserActivityKey,
                                       ui::launchOptionsValue(ui::UserActivity{
                                           ui::kUserActivityTypeBrowsingWeb,
                                           "https://quillbox.example/n?utm_source=web&utm_medium=link", {}})}}}},
       "web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The measurement library's load hook, as the program links it.
    auto hook = ns::NotificationCenter::defaultCenter().addObserver(
        ui::kApplicationDidFinishLaunchingNotification, nullptr, nullptr,
        [](const ns::Notification& n) { MSRMeasurement::handleStoredURLAfterAppLaunchWithNotification(n); });
    // The clock is set before the launch notification, so the hook handles the link at the same
    // virtual time as the first open.
    ns::Clock::useVirtual(ns::Date::fromUnixTime(kTenTwenty));
    ui::Application::shared().reset();
    ui::Application::shared().launch(c.options);
    // Each case adds its own observer. One left over from the first case would handle the second
    // case's launch too.
    ns::NotificationCenter::defaultCenter().removeObserver(hook);
    // At this point the link is only stored. The event comes with the engine's launch below.
    auto stored = MSRUserDefaults::standardUserDefaults()->objectForKey(kDeepLinkKey);
    ASSERT_TRUE(stored && stored->isString());

    launch(kTenTwenty);
    auto campaigns = events("_cmp");
    // The second case offers two links, yet only one campaign is recorded, the one from the
    // browsing activity.
    ASSERT_EQ(campaigns.size(), 1u);
    EXPECT_EQ(campaigns[0].params["source"], c.source);
    EXPECT_EQ(campaigns[0].params["click_timestamp"], "1700043599999") << "the first open's time less 1 ms";
    // The click at 1700043599999 falls in the hour that starts at 1700042400000. One hour less
    // gives 1700038800000.
    EXPECT_EQ(campaigns[0].params["_cc"], std::to_string(1700042400000 - 3600000)) << "the click hour less one";
    EXPECT_FALSE(MSRUserDefaults::standardUserDefaults()->objectForKey(kDeepLinkKey)) << "used up";
    anotherInstall();
  }
}

// A browsing activity names the link that opened the app only on systems
// that have universal links (9 and later).
TEST_F(MSRMeasurementURLTest, ABrowsingActivityIsALinkFromSystemNineOn) {
  const ui::UserActivity browsing{ui::kUserActivityTypeBrowsingWeb, "https://quillbox.example/n?utm_source=web", {}};
  // Compared as text, "17.2.1" would come before "9.0", so the last case also shows that versions
  // are compared as numbers.
  struct Case {
    const char* systemVersion;
    std::optional<std::string> link;
  } cases[] = {
      {"8.4", std::nullopt},
      {"9.0", browsing.webpageURL},
      {"17.2.1", browsing.webpageURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.systemVersion);
    // The facts are copied and only the version is changed, so the rest of the device stays the
    // same.
    ns::DeviceFacts facts = device_.device().facts();
    facts.systemVersion = c.systemVersion;
    device_.device().setFacts(facts);
    const int64_t refusals = countOf(23004);
    EXPECT_EQ(MSRMeasurement::deepLinkFromUserActivity(&browsing), c.link);
    // Only the refused activity logs 23004. The count before the call is needed because the codes
    // add up over the cases.
    EXPECT_EQ(countOf(23004), refusals + (c.link ? 0 : 1));
  }
}

// A link stored 10 days ago, 864000 seconds, loses its source and becomes "_cmpx", while one an
// hour old stays a campaign with its click hour. A time that is text or missing does not make the
// link old: the campaign is kept, only without "_cc".
TEST_F(MSRMeasurementURLTest, AStoredLinksAgeAndATimeThatIsNoNumber) {
  struct Case {
    const char* what;
    std::optional<ns::Value> timestamp;
    const char* event;
    const char* source;
    bool clickHour;
  } cases[] = {
      {"10 days old", ns::Value(kTenTwenty - 10 * 86400), "_cmpx", "(not set)", false},
      {"an hour old", ns::Value(kTenTwenty - 3600), "_cmp", "stored", true},
      {"a time that is text", ns::Value("yesterday"), "_cmp", "stored", false},
      {"no time", std::nullopt, "_cmp", "stored", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto defaults = MSRUserDefaults::standardUserDefaults();
    defaults->setObject(ns::Value("quillbox://open?utm_source=stored"), kDeepLinkKey);
    defaults->setObject(c.timestamp, kDeepLinkTimestampKey);
    launch(kTenTwenty);
    auto campaigns = events(c.event);
    ASSERT_EQ(campaigns.size(), 1u);
    EXPECT_EQ(campaigns[0].params["source"], c.source);
    if (std::string(c.event) == "_cmpx") {
      EXPECT_EQ(campaigns[0].params["medium"], "(not set)");
      // Here "_cc" is the plain marker 1; on "_cmp" the same name carries the click hour.
      EXPECT_EQ(campaigns[0].params["_cc"], "1");
    } else {
      EXPECT_EQ(campaigns[0].has("_cc"), c.clickHour);
    }
    // The stored time is removed in every case, even when it was text, so it cannot be applied to
    // a later link.
    EXPECT_FALSE(defaults->objectForKey(kDeepLinkTimestampKey));
    anotherInstall();
  }
}

}  // namespace
}  // namespace msr_testing
