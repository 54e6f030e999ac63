// The public facade and the app-delegate interceptor: what needs the
// default app configured, measurement started by the core's configure step
// through the runtime class "VOZIzizuzove", and a URL handed to the
// application reaching the open-URL listener while the app delegate still
// gets it.
#include <gtest/gtest.h>

#include <future>

#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRAppDelegateInterceptor.h"
#include "Libraries/Measurement/Core/MSRIdentifiers.h"
#include "Libraries/Measurement/Core/VOZIzizuzove.h"
#include "Libraries/Measurement/Core/testing/MSRAnalyticsTesting.h"
#include "Libraries/Measurement/Core/testing/VOZIzizuzoveCallRecorder.h"
#include "Libraries/Measurement/Storage/tests/ConfigTestSupport.h"
#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveConfiguration.h"
#include "Libraries/TelemetryCore/VOZIzizuzoveEntryPoint.h"
#include "Libraries/TelemetryCore/testing/VIDUveTesting.h"
#include "Libraries/TelemetryFoundation/testing/ZULDelegateProxyTesting.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/UIKit/Application.h"

namespace {

using msr_testing::ConfigTest;
using msr_testing::VOZIzizuzoveCallRecorder;

// The facade as the program's load hook registers it.
class FacadeClass : public rt::Class, public VOZIzizuzoveEntryPoint {
 public:
  // The class name and the selector given to the base are what the runtime knows this class by, so
  // the configure step can find it without a direct reference to the facade.
  FacadeClass() : rt::Class(kVOZIzizuzoveClassName, {kVOZIzizuzoveStartSelector}) {}
  void startWithConfiguration(const std::shared_ptr<VOZIzizuzoveConfiguration>& configuration,
                              const std::shared_ptr<REVUvevivo>& options) override {
    VOZIzizuzove::startWithConfiguration(configuration, options);
  }
};

// The monitor, the application, the runtime classes and the analytics state belong to the whole
// process, so the fixture puts them back both before and after each test.
class FacadeTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    forget();
    // Read before any start, because a start overwrites the tag; TearDown puts this value back.
    logTag_ = MSRMeasurement::monitor()->logTag();
  }
  void TearDown() override {
    // Done for each test, though one alone registers the class. A class left behind would let a
    // later configure start measurement.
    rt::unregisterClass(kVOZIzizuzoveClassName);
    forget();
    // Start takes the options' tag for the process's one monitor.
    MSRMeasurement::monitor()->setLogTag(logTag_);
    ui::Application::shared().reset();
    ZULAppDelegateSwizzlerResetForTesting();
    ConfigTest::TearDown();
  }
  // Drops the state that would make the next start look like a second one: the analytics
  // interface, the shared engine, the configured app and the consent.
  static void forget() {
    MSRAnalyticsResetForTesting();
    MSRMeasurementForgetSharedInstanceForTesting();
    VIDUveResetForTesting();
    MSRAnalytics::clearConsent();
  }
  // The analytics work is waited for first, since it is what writes to the monitor. The other way
  // round, a code reported late could be missed.
  static void wait() {
    MSRAnalyticsWaitForTesting();
    MSRMonitorWaitForTesting();
  }
  void listen() {
    // The listener holds its own share of the list rather than the fixture, so a call that comes
    // late still has somewhere to write.
    MSRAnalytics::addLogEventListener([names = names_](std::shared_ptr<MSREvent> event) {
      std::lock_guard lock(names->mutex);
      names->list.push_back(event->name());
    });
  }
  std::vector<std::string> heard() const {
    std::lock_guard lock(names_->mutex);
    return names_->list;
  }

  // The list and its lock live in one shared object, because listeners add to it from other
  // threads while the test reads.
  struct Names {
    std::mutex mutex;
    std::vector<std::string> list;
  };
  std::shared_ptr<Names> names_ = std::make_shared<Names>();

  std::string logTag_;
};

// These two add nothing to the fixture; they just give the tests their suite names.
class VOZIzizuzoveTest : public FacadeTest {};
class MSRAppDelegateInterceptorTest : public FacadeTest {};

// Before the app is configured each call is turned away with a code of its own. After it, the same
// facade logs normally.
TEST_F(VOZIzizuzoveTest, CallsBeforeConfigureAreDroppedAndConfigureStartsMeasurement) {
  VOZIzizuzoveCallRecorder::shared().clearRecords();
  listen();
  struct Case {
    const char* what;
    std::function<void()> call;
    int64_t code;
  } cases[] = {
      {"event", [] { VOZIzizuzove::logEventWithName("early", ns::Dictionary{{"n", ns::Value(1)}}); }, 25018},
      {"user property", [] { VOZIzizuzove::setUserPropertyString(ns::Value("v"), "favourite"); }, 25019},
      {"email", [] { VOZIzizuzove::initiateOnDeviceConversionMeasurementWithEmailAddress("a@b.example"); }, 25051},
      {"phone", [] { VOZIzizuzove::initiateOnDeviceConversionMeasurementWithPhoneNumber(std::nullopt); }, 25052},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that a code left by an earlier call cannot satisfy this one.
    monitor_.clear();
    c.call();
    MSRMonitorWaitForTesting();
    EXPECT_TRUE(monitor_.contains(c.code));
  }
  auto observed = VOZIzizuzoveCallRecorder::shared().recordedEvents();
  // Of the four calls one is an event, so the recorder holds one entry even though the engine
  // never got it.
  ASSERT_EQ(observed.size(), 1u) << "the observer sees the call, configured or not";
  EXPECT_EQ(observed[0].name, "early");

  // The class has to be registered before configuring, since the configure step starts measurement
  // through it.
  rt::registerClass(std::make_shared<FacadeClass>());
  VIDUve::configureWithOptions(std::make_shared<REVUvevivo>("1:123:ios:abc", "123"));
  wait();
  ASSERT_TRUE(MSRMeasurement::hasSharedInstance()) << "the configure step started measurement";
  EXPECT_EQ(MSRIdentifiers::sharedInstance()->origin(), "fa");
  EXPECT_EQ(MSRMeasurement::monitor()->logTag(), "[DozaveveAnalytics]");
  VOZIzizuzove::logEventWithName("later", std::nullopt);
  wait();
  // The start's own events (first-open engagement) aside.
  auto heardPublic = heard();
  // Names with a leading underscore are taken out, and what remains is what the test itself
  // logged.
  std::erase_if(heardPublic, [](const std::string& name) { return !name.empty() && name[0] == '_'; });
  // "early" is absent, which shows that a call before configuring is dropped and not kept until
  // the start.
  EXPECT_EQ(heardPublic, (std::vector<std::string>{"later"}));

  // The configuration object it was started with switches collection.
  ASSERT_TRUE(MSRAnalytics::isAnalyticsEnabled());
  VOZIzizuzoveConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(false, false);
  wait();
  // The switch has to reach both levels: the interface's answer and the running engine's own
  // state.
  EXPECT_FALSE(MSRAnalytics::isAnalyticsEnabled());
  EXPECT_FALSE(MSRMeasurement::sharedInstance()->isEnabled());
}

TEST_F(VOZIzizuzoveTest, TheSessionIDBeforeStartIsAnUninitializedError) {
  std::promise<std::pair<int64_t, std::optional<ns::Error>>> answered;
  // The completion may write to the local promise by reference because the test does not go on
  // until the value has arrived.
  VOZIzizuzove::sessionIDWithCompletion([&answered](int64_t sessionID, std::optional<ns::Error> error) {
    answered.set_value({sessionID, error});
  });
  auto [sessionID, error] = answered.get_future().get();
  // The ID is 0 on failure, so a caller has to look at the error to tell that there is no session.
  EXPECT_EQ(sessionID, 0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 13);
  EXPECT_EQ(error->localizedDescription(), "Analytics uninitialized");
}

TEST_F(MSRAppDelegateInterceptorTest, AnOpenedURLReachesTheListenerAndTheDelegate) {
  // Answers for the open-URL selector alone and notes each URL, so the test can see that the
  // delegate is still called once the interceptor is in place.
  struct Delegate : ui::ApplicationDelegate {
    bool respondsToSelector(std::string_view selector) const override { return selector == ui::kOpenURLOptionsSelector; }
    bool openURL(ui::Application&, const std::string& url, const ns::Dictionary&) override {
      opened.push_back(url);
      return true;
    }
    std::vector<std::string> opened;
  };
  auto delegate = std::make_shared<Delegate>();
  ui::Application::shared().reset();
  ZULAppDelegateSwizzlerResetForTesting();
  // The delegate is set before measurement starts, so that it is there when the proxy is
  // installed. The resets above clear what an earlier test left in the application and the
  // swizzler.
  ui::Application::shared().setDelegate(delegate);

  auto heardURLs = std::make_shared<Names>();
  MSRAnalytics::setOpenURLListener([heardURLs](const std::string& url) {
    std::lock_guard lock(heardURLs->mutex);
    heardURLs->list.push_back(url);
  });
  MSRAnalytics::startWithAppID("1:123:ios:abc", "fa", {});
  wait();
  // The proxy is installed on the main queue.
  dispatch::RunLoop::main().drain();

  // The result is true, as the test's delegate returned it.
  EXPECT_TRUE(ui::Application::shared().deliverOpenURL("quillbox://campaign?utm_source=test"));
  wait();
  // One entry and not two: the URL is passed on to the delegate exactly once.
  EXPECT_EQ(delegate->opened, (std::vector<std::string>{"quillbox://campaign?utm_source=test"}));
  std::lock_guard lock(heardURLs->mutex);
  EXPECT_EQ(heardURLs->list, (std::vector<std::string>{"quillbox://campaign?utm_source=test"}));
}

// Calls the interceptor directly, without a start or a delegate, to test just its choice of
// activities.
TEST_F(MSRAppDelegateInterceptorTest, UserActivitiesBecomeURLsOnlyWhenBrowsingTheWeb) {
  auto& interceptor = *MSRAppDelegateInterceptor::sharedInstance();
  auto heardURLs = std::make_shared<Names>();
  MSRAnalytics::setOpenURLListener([heardURLs](const std::string& url) {
    std::lock_guard lock(heardURLs->mutex);
    heardURLs->list.push_back(url);
  });
  ui::UserActivity browsing{"NSUserActivityTypeBrowsingWeb", "https://example.org/promo", {}};
  ui::UserActivity other{"com.example.edit", "https://example.org/other", {}};
  // Both calls return false, including the one whose URL is used: the interceptor listens without
  // claiming the activity as handled.
  EXPECT_FALSE(interceptor.continueUserActivity(ui::Application::shared(), browsing, nullptr));
  EXPECT_FALSE(interceptor.continueUserActivity(ui::Application::shared(), other, nullptr));
  wait();
  EXPECT_TRUE(monitor_.contains(23006));
  std::lock_guard lock(heardURLs->mutex);
  // Both activities carry a URL, so it is the activity type that decides. The one of type
  // "com.example.edit" leaves nothing in the list.
  EXPECT_EQ(heardURLs->list, (std::vector<std::string>{"https://example.org/promo"}));
}

}  // namespace
