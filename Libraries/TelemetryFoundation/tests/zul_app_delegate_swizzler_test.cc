// The application-delegate proxy on the real shared application: what is
// installed when, the order and answers of forwarded calls, the fetch
// results, and what happens to freed interceptors and replaced delegates.
#include <gtest/gtest.h>

#include <set>

#include "Libraries/TelemetryFoundation/ZULAppDelegateForwarder.h"
#include "Libraries/TelemetryFoundation/ZULAppDelegateSwizzler.h"
#include "Libraries/TelemetryFoundation/testing/ZULDelegateProxyTesting.h"
#include "Libraries/TelemetryFoundation/tests/ZULTestEnvironment.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Network/URLSession.h"

namespace {

using ui::BackgroundFetchResult;

// A delegate or interceptor that implements the calls it is told to, with
// the answers it is given, and writes each call into a shared log.
class RecordingDelegate : public ui::ApplicationDelegate {
 public:
  // The log is borrowed, not owned, so the vector has to stay alive as long as calls can reach
  // this object. By default it responds to no selector and answers NO.
  RecordingDelegate(std::string name, std::vector<std::string>* log, std::set<std::string> implements = {},
                    bool answer = false)
      : name_(std::move(name)), log_(log), implements_(std::move(implements)), answer_(answer) {}

  // This set decides what the object claims to implement, not what it can do. The overrides below
  // record any call that reaches them, so a call sent straight to a delegate without asking first
  // still shows up in the log. Several tests use that to tell a direct call from a forwarded one.
  bool respondsToSelector(std::string_view selector) const override {
    return implements_.count(std::string(selector)) > 0;
  }
  bool openURL(ui::Application&, const std::string&, const ns::Dictionary&) override {
    return record("openURL");
  }
  bool continueUserActivity(ui::Application&, const ui::UserActivity&, ui::RestorationHandler) override {
    return record("continue");
  }
  // The identifier goes into the log line so that a test can see it arrived unchanged. The
  // completion function is dropped without being called.
  void handleEventsForBackgroundURLSession(ui::Application&, const std::string& identifier,
                                           std::function<void()>) override {
    record("events " + identifier);
  }
  void didReceiveRemoteNotification(ui::Application&, const ns::Dictionary&) override { record("remote"); }
  void didReceiveRemoteNotificationFetching(ui::Application&, const ns::Dictionary&,
                                            ui::FetchCompletionHandler completion) override {
    record("fetch");
    // The handler is kept and not called, so that the test decides when this participant
    // completes, with which result and how many times.
    fetchHandlers.push_back(std::move(completion));
  }

  std::vector<ui::FetchCompletionHandler> fetchHandlers;

 private:
  // Writes a line such as "yes: openURL" and hands back the fixed answer. The callers that return
  // nothing ignore it.
  bool record(const std::string& call) {
    log_->push_back(name_ + ": " + call);
    return answer_;
  }
  std::string name_;
  std::vector<std::string>* log_;
  std::set<std::string> implements_;
  bool answer_;
};

class AppDelegateSwizzlerTest : public zul_testing::ZULEnvironmentTest {
 protected:
  void SetUp() override { start({}); }
  // The application and the proxy's state are shared by the whole process. Both are cleared so
  // that no delegate, forwarder or interceptor reaches the next test.
  void TearDown() override {
    app().reset();
    ZULAppDelegateSwizzlerResetForTesting();
    ZULEnvironmentTest::TearDown();
  }

  // A fresh application and proxy with a delegate implementing `implements`.
  void start(ns::Dictionary info, std::set<std::string> implements = {}, std::string bundleName = "Quillbox.app") {
    // The device and bundle are set before anything is proxied, because the info dictionary and
    // the bundle name decide whether the proxy installs. A test may call start again to drop what
    // SetUp made. Nothing is proxied here; each test does that itself.
    useDevice({}, {.name = bundleName, .info = std::move(info)});
    app().reset();
    ZULAppDelegateSwizzlerResetForTesting();
    log.clear();
    // The delegate answers YES, so a true result can come from it even when the interceptors say
    // NO. The fixture and the application both hold it, which matters to the test that waits for
    // its release.
    delegate = std::make_shared<RecordingDelegate>("delegate", &log, std::move(implements), true);
    app().setDelegate(delegate);
  }

  static ui::Application& app() { return ui::Application::shared(); }
  // Null when no forwarder is installed, and also when the installed one is of another type.
  std::shared_ptr<ZULAppDelegateForwarder> forwarder() const {
    return std::dynamic_pointer_cast<ZULAppDelegateForwarder>(app().delegateForwarder());
  }
  std::shared_ptr<RecordingDelegate> interceptor(const std::string& name, std::set<std::string> implements,
                                                 bool answer = false) {
    // The caller has to keep the returned pointer for as long as the interceptor should be called,
    // since registering does not keep it alive. That is why tests hold locals they never read
    // again.
    auto made = std::make_shared<RecordingDelegate>(name, &log, std::move(implements), answer);
    EXPECT_FALSE(ZULAppDelegateSwizzler::registerAppDelegateInterceptor(made).empty());
    return made;
  }
  // Counts messages, not occurrences: a message holding the text twice adds one. Any text will do,
  // and one test passes an interceptor's ID.
  static int linesWithCode(const std::string& code) {
    int n = 0;
    for (const auto& message : loggerMessages()) n += message.find(code) != std::string::npos;
    return n;
  }

  std::vector<std::string> log;
  std::shared_ptr<RecordingDelegate> delegate;
};

// Either key is enough to switch the proxy off, and the value has to be a number: false and 0 both
// count. The string "NO" is not a number, so the proxy stays on.
TEST_F(AppDelegateSwizzlerTest, InfoPlistSwitchesTurnTheProxyOffOnlyWithAFalseNumber) {
  struct Case {
    ns::Dictionary info;
    bool installed;
  };
  const Case cases[] = {
      {{}, true},
      {{{"ZororiUtilitiesAppDelegateProxyEnabled", ns::Value(false)}}, false},
      {{{"DozaveveAppDelegateProxyEnabled", ns::Value(false)}}, false},
      {{{"DozaveveAppDelegateProxyEnabled", ns::Value(0)}}, false},
      {{{"ZororiUtilitiesAppDelegateProxyEnabled", ns::Value("NO")}}, true},
      {{{"DozaveveAppDelegateProxyEnabled", ns::Value(true)},
        {"ZororiUtilitiesAppDelegateProxyEnabled", ns::Value(true)}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ns::Value(c.info).description());
    start(c.info);
    EXPECT_EQ(ZULAppDelegateSwizzler::isAppDelegateProxyEnabled(), c.installed);
    // Called in the switched-off cases too, to show that the call itself declines to install and
    // logs one line about it. The line counts hold only because each start begins with an empty
    // logger store.
    ZULAppDelegateSwizzler::proxyOriginalDelegate();
    EXPECT_EQ(forwarder() != nullptr, c.installed);
    EXPECT_EQ(ZULAppDelegateSwizzler::originalDelegate() != nullptr, c.installed);
    EXPECT_EQ(linesWithCode("I-SWZ001011"), c.installed ? 0 : 1);
  }
}

TEST_F(AppDelegateSwizzlerTest, NothingIsInstalledInAnExtensionOrWithoutADelegate) {
  // The application still has a delegate here, so the bundle name ending in .appex is the one
  // thing that keeps the forwarder from being installed.
  start({}, {}, "Share.appex");
  EXPECT_EQ(ZULAppDelegateSwizzler::sharedApplication(), nullptr);
  ZULAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
  EXPECT_EQ(app().delegateForwarder(), nullptr);

  // Back to an ordinary app bundle, so that the missing delegate is now the reason nothing is
  // installed.
  start({});
  app().setDelegate(nullptr);
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  EXPECT_EQ(app().delegateForwarder(), nullptr);
  EXPECT_EQ(linesWithCode("I-SWZ001014"), 1);
}

TEST_F(AppDelegateSwizzlerTest, TheForwarderPlaysASubclassOfTheSameDelegateObjectAndInstallsOnce) {
  // Raised before the proxy is installed, so that debug lines from the installation reach the
  // store and can be counted below.
  ZULLoggerSetLevel(ZULLoggerLevelDebug);
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  auto installed = forwarder();
  ASSERT_TRUE(installed);
  EXPECT_EQ(app().delegate(), delegate);  // the same object stays the delegate
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  // The next check wants exactly 36 more characters after it.
  EXPECT_EQ(installed->name().rfind("ZUL_RecordingDelegate-", 0), 0u) << installed->name();
  EXPECT_EQ(installed->name().size(), std::string("ZUL_RecordingDelegate-").size() + 36);
  // The description gives the delegate's own class name and address, so the forwarder does not
  // show through in it.
  EXPECT_EQ(installed->description(), ns::format("<RecordingDelegate: %p>", static_cast<const void*>(delegate.get())));
  EXPECT_EQ(linesWithCode("I-SWZ001008"), 1);

  // A second call must leave the very same forwarder object in place, not an equal new one.
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  EXPECT_EQ(forwarder(), installed);
}

TEST_F(AppDelegateSwizzlerTest, OpenURLIsForwardedOnlyWhenTheDelegateHasItAndContinueAlways) {
  // The delegate has neither call: openURL goes straight to it, continue
  // answers with the interceptors alone.
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  ASSERT_TRUE(forwarder());
  EXPECT_FALSE(forwarder()->forwards(ui::kOpenURLOptionsSelector));
  EXPECT_TRUE(forwarder()->forwards(ui::kContinueUserActivitySelector));
  // The forwarder takes this call with no delegate method behind it, hence the null.
  EXPECT_EQ(forwarder()->realImplementation(ui::kContinueUserActivitySelector), nullptr);
  // It implements both calls and says YES to both, so its absence from the first log below proves
  // that openURL was not forwarded.
  auto yes = interceptor("yes", {ui::kOpenURLOptionsSelector, ui::kContinueUserActivitySelector}, true);

  EXPECT_TRUE(app().deliverOpenURL("file:///backup.zip"));  // the delegate's own default body answered
  EXPECT_EQ(log, (std::vector<std::string>{"delegate: openURL"}));
  log.clear();
  // The YES can come only from the interceptor, as the delegate is not called.
  EXPECT_TRUE(app().continueUserActivity({.activityType = "com.tavrix.note"}));
  EXPECT_EQ(log, (std::vector<std::string>{"yes: continue"}));
}

TEST_F(AppDelegateSwizzlerTest, EveryInterceptorRunsBeforeTheDelegateAndTheAnswersAreOred) {
  start({}, {ui::kOpenURLOptionsSelector});
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  ASSERT_TRUE(forwarder() && forwarder()->forwards(ui::kOpenURLOptionsSelector));
  // Both interceptors share a name, so the expected log does not depend on which of the two runs
  // first. Their answers are NO and NO, and the delegate's YES makes the combined answer true.
  auto first = interceptor("no", {ui::kOpenURLOptionsSelector});
  auto second = interceptor("no", {ui::kOpenURLOptionsSelector});
  auto deaf = interceptor("deaf", {});  // does not respond: not called

  EXPECT_TRUE(app().deliverOpenURL("file:///backup.zip"));
  EXPECT_EQ(log, (std::vector<std::string>{"no: openURL", "no: openURL", "delegate: openURL"}));
}

// A YES from one interceptor stops neither the others nor the delegate.
TEST_F(AppDelegateSwizzlerTest, InterceptorsThatAllAnswerYesAllRunAndTheDelegateToo) {
  start({}, {ui::kOpenURLOptionsSelector, ui::kContinueUserActivitySelector});
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  ASSERT_TRUE(forwarder() && forwarder()->forwards(ui::kOpenURLOptionsSelector));
  auto first = interceptor("yes", {ui::kOpenURLOptionsSelector, ui::kContinueUserActivitySelector}, true);
  auto second = interceptor("yes", {ui::kOpenURLOptionsSelector, ui::kContinueUserActivitySelector}, true);

  EXPECT_TRUE(app().deliverOpenURL("file:///backup.zip"));
  EXPECT_EQ(log, (std::vector<std::string>{"yes: openURL", "yes: openURL", "delegate: openURL"}));
  log.clear();
  EXPECT_TRUE(app().continueUserActivity({.activityType = "com.tavrix.note"}));
  EXPECT_EQ(log, (std::vector<std::string>{"yes: continue", "yes: continue", "delegate: continue"}));
}

TEST_F(AppDelegateSwizzlerTest, BackgroundSessionEventsReachInterceptorsTheDelegateAndTheSession) {
  start({}, {ui::kHandleEventsForBackgroundURLSessionSelector});
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  auto watcher = interceptor("watcher", {ui::kHandleEventsForBackgroundURLSessionSelector});
  app().handleEventsForBackgroundURLSession("com.tavrix.upload");
  // The interceptor comes before the delegate here too, and both get the same identifier.
  EXPECT_EQ(log, (std::vector<std::string>{"watcher: events com.tavrix.upload", "delegate: events com.tavrix.upload"}));

  // The session made for those events hears they are all delivered.
  struct SessionEvents : net::URLSessionDelegate {
    // The callback comes in on the session's delegate queue, so the test thread waits on this
    // semaphore for it.
    dispatch::Semaphore finished{0};
    void didFinishEventsForBackgroundURLSession(net::URLSession&) override { finished.signal(); }
  };
  auto events = std::make_shared<SessionEvents>();
  // It uses the same identifier as the events delivered above, which is what ties the session to
  // them.
  auto session = net::URLSession::create(
      net::URLSessionConfiguration::backgroundSessionConfiguration("com.tavrix.upload"), events,
      dispatch::Queue::serial("test.session-events"));
  // The wait is bounded, so a callback that does not come fails the test instead of hanging it.
  EXPECT_TRUE(events->finished.waitFor(5'000'000'000));
  session->invalidateAndCancel();
}

TEST_F(AppDelegateSwizzlerTest, AFreedInterceptorIsReportedOnceAndLeavesTheRegistry) {
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  auto kept = interceptor("kept", {ui::kContinueUserActivitySelector});
  // Nothing but this temporary holds the interceptor, so it is destroyed at the end of the
  // statement. Its ID stays behind in the registry until the next forwarded call finds it gone.
  std::string freedID = ZULAppDelegateSwizzler::registerAppDelegateInterceptor(
      std::make_shared<RecordingDelegate>("freed", &log, std::set<std::string>{ui::kContinueUserActivitySelector}));

  // Two deliveries but one report: the first removes the dead entry, so the second has nothing to
  // report. The living interceptor is called both times.
  app().continueUserActivity({});
  app().continueUserActivity({});
  EXPECT_EQ(log, (std::vector<std::string>{"kept: continue", "kept: continue"}));
  EXPECT_EQ(linesWithCode("I-SWZ001010"), 1);
  // Counted before the unregister call below, which logs a line of its own.
  EXPECT_EQ(linesWithCode(freedID), 1);

  ZULAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(freedID);
  EXPECT_EQ(linesWithCode("I-SWZ001004"), 1);  // nothing left under it
}

TEST_F(AppDelegateSwizzlerTest, OneInterceptorRegisteredTwiceHasOneEntry) {
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  auto twice =
      std::make_shared<RecordingDelegate>("twice", &log, std::set<std::string>{ui::kContinueUserActivitySelector});
  std::string id = ZULAppDelegateSwizzler::registerAppDelegateInterceptor(twice);
  // The ID is built from the object's address, as the next check shows, so registering the same
  // object again gives the same ID and no second entry. A second entry would put two lines in the
  // log.
  EXPECT_EQ(ZULAppDelegateSwizzler::registerAppDelegateInterceptor(twice), id);
  EXPECT_EQ(id, ns::format("ZUL_%p", static_cast<const void*>(twice.get())));
  app().continueUserActivity({});
  EXPECT_EQ(log, (std::vector<std::string>{"twice: continue"}));

  // The interceptor is still alive here, so the silence that follows comes from unregistering and
  // not from its release.
  ZULAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(id);
  log.clear();
  app().continueUserActivity({});
  EXPECT_TRUE(log.empty());
  // A null interceptor gets an empty ID, and an empty ID cannot be unregistered. Each of the two
  // calls is refused with its own error code, counted below.
  EXPECT_EQ(ZULAppDelegateSwizzler::registerAppDelegateInterceptor(nullptr), "");
  ZULAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID("");
  EXPECT_EQ(linesWithCode("I-SWZ001000"), 1);
  EXPECT_EQ(linesWithCode("I-SWZ001003"), 1);
}

TEST_F(AppDelegateSwizzlerTest, FetchResultsCombineOnceEveryParticipantCompleted) {
  // The fetching call is forwarded only for a delegate that has it, so the
  // delegate is always the last participant.
  using R = BackgroundFetchResult;
  struct Case {
    std::vector<R> results;  // the interceptors', then the delegate's
    R expected;
  };
  // New data from any participant wins, then no data; failure is the result only when all of them
  // failed. So Failed with NoData gives NoData in either order.
  const Case cases[] = {
      {{R::NewData, R::Failed, R::NoData}, R::NewData},
      {{R::Failed, R::NoData}, R::NoData},
      {{R::NoData, R::Failed}, R::NoData},
      {{R::Failed, R::Failed, R::Failed}, R::Failed},
      {{R::NewData}, R::NewData},
  };
  std::set<std::string> fetching{ui::kDidReceiveRemoteNotificationFetchSelector};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.results.size() << " participants, expected " << static_cast<int>(c.expected));
    start({}, fetching);
    ZULAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    std::vector<std::shared_ptr<RecordingDelegate>> participants;
    // Starts at 1 because one result belongs to the delegate: three results make two interceptors,
    // and a single result makes none.
    for (size_t i = 1; i < c.results.size(); ++i) participants.push_back(interceptor("i", fetching));
    participants.push_back(delegate);

    std::vector<R> delivered;
    app().didReceiveRemoteNotification({}, [&](R result) { delivered.push_back(result); });
    // Each participant completes, the first one twice; the system hears
    // nothing until the last has.
    for (size_t i = 0; i < participants.size(); ++i) {
      // Each participant must have been handed one completion handler. The check has to be fatal,
      // because the next line indexes into the vector.
      ASSERT_EQ(participants[i]->fetchHandlers.size(), 1u);
      participants[i]->fetchHandlers[0](c.results[i]);
      // The repeated call must count neither as a completion nor as a result. With Failed then
      // NoData, counting it would finish the pair early and turn the expected NoData into NewData.
      if (i == 0) participants[i]->fetchHandlers[0](R::NewData);
      // Runs whatever is waiting on the main run loop, so that an early delivery would be seen by
      // the check below.
      dispatch::RunLoop::main().drain();
      if (i + 1 < participants.size()) { EXPECT_TRUE(delivered.empty()); }
    }
    // Comparing the whole vector also proves that the system heard one result and not two.
    EXPECT_EQ(delivered, std::vector<R>{c.expected});
  }
}

TEST_F(AppDelegateSwizzlerTest, RemoteNotificationsAreForwardedOnlyOnceTheirMethodsAreAdded) {
  // The plain proxy leaves remote notifications alone, so this one goes straight to the delegate
  // and passes the watcher by, though the watcher implements it.
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  auto watcher = interceptor("watcher", {ui::kDidReceiveRemoteNotificationSelector});
  app().didReceiveRemoteNotification({});
  EXPECT_EQ(log, (std::vector<std::string>{"delegate: remote"}));

  log.clear();
  // Adds the notification methods to a proxy that is already installed. The plain call now goes
  // through the forwarder, which asks whether the delegate has it before passing it on.
  ZULAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
  EXPECT_FALSE(forwarder()->forwards(ui::kDidReceiveRemoteNotificationFetchSelector));  // the delegate lacks it
  app().didReceiveRemoteNotification({});
  EXPECT_EQ(log, (std::vector<std::string>{"watcher: remote"}));  // the delegate lacks it too
}

TEST_F(AppDelegateSwizzlerTest, AReplacedDelegateIsReleasedAndNoLongerIntercepted) {
  ZULAppDelegateSwizzler::proxyOriginalDelegate();
  auto watcher = interceptor("watcher", {ui::kContinueUserActivitySelector});
  std::weak_ptr<RecordingDelegate> old = delegate;
  auto replacement = std::make_shared<RecordingDelegate>("replacement", &log,
                                                         std::set<std::string>{ui::kContinueUserActivitySelector});
  app().setDelegate(replacement);
  // The fixture's own reference has to go as well. After that, an expired weak pointer shows that
  // neither the application nor the proxy still holds the old delegate.
  delegate.reset();
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(ZULAppDelegateSwizzler::originalDelegate(), nullptr);

  app().continueUserActivity({});
  // The watcher is alive and implements this call, so its absence shows that the replacement is
  // not proxied.
  EXPECT_EQ(log, (std::vector<std::string>{"replacement: continue"}));
  ZULAppDelegateSwizzler::proxyOriginalDelegate();  // the one-time step ran: the new one stays as it is
  app().continueUserActivity({});
  // The log was not cleared, so two lines mean one more from the replacement. A call to the
  // watcher would have made three.
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
