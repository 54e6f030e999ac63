// The analytics connector of the other telemetry libraries and the
// conditional user properties behind it: the origin rules, the engine's
// events reaching listeners on the main queue, and properties that
// trigger, time out and expire on the virtual clock over the real database.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "Libraries/Measurement/Core/MSRConditionalUserPropertyController.h"
#include "Libraries/Measurement/Core/VOZIzizuzove.h"
#include "Libraries/Measurement/Core/VOZIzizuzoveConnector.h"
#include "Libraries/Measurement/Core/ZOVConnectorUtils.h"
#include "Libraries/Measurement/Core/tests/EngineTestSupport.h"

namespace {

using msr_testing::EngineTest;
using msr_testing::str;

// Each rule is called while the table is being built, so the loop at the end has nothing left to
// do but compare. A row that crashes would therefore do so before any rule name is printed.
TEST(ZOVConnectorUtilsTest, OriginEventParameterAndUserPropertyRules) {
  struct Case {
    const char* rule;
    bool answer;
    bool expected;
  } cases[] = {
      {"origin crx", ZOVConnectorUtils::isOriginAllowed("crx"), true},
      {"origin app", ZOVConnectorUtils::isOriginAllowed("app"), false},
      {"origin auto", ZOVConnectorUtils::isOriginAllowed("auto"), false},
      {"origin am", ZOVConnectorUtils::isOriginAllowed("am"), false},
      {"app origin app", ZOVConnectorUtils::isAppOrigin("app"), true},
      {"app origin app+x", ZOVConnectorUtils::isAppOrigin("app+x"), true},
      {"app origin apple", ZOVConnectorUtils::isAppOrigin("apple"), false},
      {"listener crx", ZOVConnectorUtils::isListenerOriginAllowed("crx"), true},
      {"listener zcm", ZOVConnectorUtils::isListenerOriginAllowed("zcm"), false},
      {"hidden _exp_set", ZOVConnectorUtils::isEventNameAllowedForListeners("_exp_set"), false},
      {"shown _ae", ZOVConnectorUtils::isEventNameAllowedForListeners("_ae"), true},
      {"empty name", ZOVConnectorUtils::shouldLogEventWithName("", {}), false},
      {"event _s", ZOVConnectorUtils::shouldLogEventWithName("_s", {}), false},
      {"event _ae", ZOVConnectorUtils::shouldLogEventWithName("_ae", {{"fatal", 1}}), true},
      {"parameter _r", ZOVConnectorUtils::shouldLogEventWithName("_ae", {{"_r", 1}}), false},
      {"parameter _dbg", ZOVConnectorUtils::shouldLogEventWithName("x", {{"_dbg", 1}}), false},
      {"_ln from zcm", ZOVConnectorUtils::isUserPropertyAllowed("_ln", "zcm"), true},
      {"_ln from crx", ZOVConnectorUtils::isUserPropertyAllowed("_ln", "crx"), false},
      {"_fot", ZOVConnectorUtils::isUserPropertyAllowed("_fot", "zcm"), false},
      {"_ltv_USD", ZOVConnectorUtils::isUserPropertyAllowed("_ltv_USD", "zcm"), false},
      {"_cc3", ZOVConnectorUtils::isUserPropertyAllowed("_cc3", "ziam"), false},
      {"_ltv_usd", ZOVConnectorUtils::isUserPropertyAllowed("_ltv_usd", "crx"), true},
      {"plain property", ZOVConnectorUtils::isUserPropertyAllowed("level", "crx"), true},
      {"query _fot", ZOVConnectorUtils::isUserPropertyAllowedForQuery("_fot"), true},
      {"query _ln", ZOVConnectorUtils::isUserPropertyAllowedForQuery("_ln"), false},
      {"query level", ZOVConnectorUtils::isUserPropertyAllowedForQuery("level"), true},
      {"query empty", ZOVConnectorUtils::isUserPropertyAllowedForQuery(""), false},
  };
  // EXPECT keeps the loop going after a mismatch, so one run names each broken rule instead of
  // stopping at the first.
  for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.rule;
}

// Records what a listener was told: the names in order, but just the parameters of the newest
// message. A test that cares about an earlier message's parameters has to read them before the
// next message arrives.
class Heard : public VOZIzizuzoveInteropListener {
 public:
  // The thread check sits in the callback itself, so each delivery in each test is held to the
  // main thread, not just those in the test about queues.
  void messageTriggered(const std::string& name, const ns::Dictionary& parameters) override {
    EXPECT_TRUE(dispatch::isMainThread());
    std::lock_guard lock(mutex_);
    names_.push_back(name);
    last_ = parameters;
  }
  // Hands out a copy made under the lock, so a caller can compare it while further messages come
  // in.
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }
  ns::Dictionary last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
  ns::Dictionary last_;
};

// gtest builds a new fixture for each test, so each starts with a connector that has no listener
// registered. The connector exists before the engine does; a test that needs the engine calls
// startEngine itself.
class VOZIzizuzoveConnectorTest : public EngineTest {
 protected:
  // Until the connector and the main queue passed on what the engine told.
  void deliver() {
    // The three waits follow the path of a message: the engine's own work, then the connector's
    // queue, then the main queue. In another order a message could land on a queue that was
    // already emptied, and the names checked afterwards would lack it.
    flush();
    // The empty block does no work; waiting for it means that the blocks queued before it have had
    // their turn.
    VOZIzizuzoveConnector::connectorQueue()->sync([] {});
    dispatch::RunLoop::main().drain();
  }
  std::shared_ptr<VOZIzizuzoveConnector> connector_ = std::make_shared<VOZIzizuzoveConnector>();
};

// Five events go in and two come out. "app" and "auto" are refused for their origin, and the "zcm"
// event for its parameter "_dbg", which is refused whoever sends it.
TEST_F(VOZIzizuzoveConnectorTest, EventsReachTheEngineUnderTheOriginRules) {
  startEngine();
  connector_->logEventWithOrigin("crx", "_ae", {{"fatal", 1}});
  connector_->logEventWithOrigin("app", "dropped_app", {});
  connector_->logEventWithOrigin("auto", "dropped_auto", {});
  connector_->logEventWithOrigin("zcm", "dropped_dbg", {{"_dbg", 1}});
  connector_->logEventWithOrigin("ziam", "_cmp", {{"source", "s"}});
  flush();
  // The raw events are read back from the database, so a dropped event shows as a missing name.
  // The order is that of the calls.
  EXPECT_EQ(rawEventNames(), "_ae\n_cmp");
  // The caller passed just "fatal". The "_r" found here was added on the way, which fits the rule
  // that a caller may not pass "_r" itself.
  EXPECT_NE(decodedEvent(1).find("\"_r\""), std::string::npos);
  EXPECT_NE(decodedEvent(1).find("\"crx\""), std::string::npos);
  // Here too the text looked for is not among the caller's parameters, which hold just "source";
  // it is added for the "_cmp" event from "ziam".
  EXPECT_NE(decodedEvent(2).find("ziam_integration"), std::string::npos);
}

TEST_F(VOZIzizuzoveConnectorTest, ListenersHearTheirOriginAndAppOriginsOnTheMainQueue) {
  startEngine();
  auto first = std::make_shared<Heard>();
  auto second = std::make_shared<Heard>();
  connector_->registerAnalyticsListener(first, "crx");
  // If this registration were accepted, the new listener could take the place of the first one.
  // That the first still hears its events below shows it was refused.
  connector_->registerAnalyticsListener(std::make_shared<Heard>(), "zcm");  // not a listener origin
  flush();
  // Goes straight to the notification step with a ready-made event and leaves out the engine's
  // logging, so the test can choose origin and name freely.
  auto tell = [](const std::string& origin, const std::string& name, const MSRValueMap& parameters = {}) {
    VOZIzizuzove::notifyEventListeners(MSREvent::initWithOrigin(origin, false, name, 1, 0, parameters));
  };
  tell("crx", "_ae", {{"n", msr_testing::i64(3)}, {"d", MSRValue::initWithDouble(1.5)}, {"items",
       MSRValue::initWithArray({{{"a", str("b")}}})}});
  tell("app", "from_app");
  tell("crx", "_exp_set");
  tell("ziam", "not_theirs");
  deliver();
  // Of the four events two arrive: "_ae" has the listener's own origin and "from_app" an app
  // origin. "_exp_set" has the right origin but a hidden name, and "not_theirs" belongs to another
  // origin.
  EXPECT_EQ(first->names(), (std::vector<std::string>{"_ae", "from_app"}));
  // The app event was the last one delivered and was told without parameters, so the single entry
  // was put there during delivery.
  EXPECT_EQ(first->last().size(), 1u) << "only \"_o\" of the app event";

  // A second listener under the same origin replaces the first. "again" reaches the second alone,
  // and the first stays at its two names.
  connector_->registerAnalyticsListener(second, "crx");
  tell("crx", "again");
  deliver();
  EXPECT_EQ(first->names().size(), 2u);
  EXPECT_EQ(second->names(), (std::vector<std::string>{"again"}));

  // The check before unregistering gives the null check after it a meaning: the engine listener
  // was there and went away with the connector's last listener.
  ASSERT_NE(connector_->logEventListener(), nullptr);
  connector_->unregisterAnalyticsListenerWithOrigin("crx");
  EXPECT_EQ(connector_->logEventListener(), nullptr);
  tell("app", "after");
  deliver();
  // Still the one name from before: "after" has an app origin and would have been heard had the
  // listener stayed registered.
  EXPECT_EQ(second->names().size(), 1u);

  monitor_.clear();
  // A new connector has nothing to unregister, which is reported as 25013. The monitor was cleared
  // just before, so the code can come from this call alone.
  std::make_shared<VOZIzizuzoveConnector>()->unregisterAnalyticsListenerWithOrigin("crx");
  MSRMonitorWaitForTesting();
  EXPECT_TRUE(monitor_.contains(25013));
}

TEST_F(VOZIzizuzoveConnectorTest, SimplifiedParametersLeaveArraysOut) {
  auto simplified = VOZIzizuzoveConnector::simplifiedParametersFromEventParameters(
      {{"n", msr_testing::i64(3)}, {"d", MSRValue::initWithDouble(1.5)}, {"s", str("t")},
       {"a", MSRValue::initWithArray({{{"a", str("b")}}})}});
  // Numbers and strings come out as plain values under their own names. The array "a" is left out
  // entirely, with no empty entry in its place.
  EXPECT_EQ(simplified, (ns::Dictionary{{"n", 3}, {"d", 1.5}, {"s", "t"}}));
}

// The call blocks until the clock moves, and this thread is the one that moves it, so the call
// needs a thread of its own.
TEST_F(VOZIzizuzoveConnectorTest, MaxUserPropertiesWaitsTenSecondsBeforeStart) {
  // Starts at -1 because 0 is a real answer here; the loop could not tell "no answer yet" from
  // "none" otherwise.
  std::atomic<int> answer{-1};
  std::thread caller([&] { answer = connector_->maxUserProperties("crx"); });
  while (answer == -1) {
    ns::Clock::advance(1);
    std::this_thread::yield();
  }
  caller.join();
  EXPECT_EQ(answer.load(), 0);
  startEngine();
  EXPECT_EQ(connector_->maxUserProperties("crx"), 25);
}

class MSRConditionalUserPropertyControllerTest : public VOZIzizuzoveConnectorTest {
 protected:
  // Builds a valid property whose three events have different names, so the raw events tell which
  // change of state took place. The defaults are a trigger timeout of 60 s and a lifetime of 3600
  // s.
  ns::Dictionary property(const std::string& name, const std::string& trigger, double timeout = 60,
                          double ttl = 3600) {
    ns::Dictionary made{{"name", name},           {"origin", "ziam"},   {"value", "on"},
                        {"triggerTimeout", timeout}, {"timeToLive", ttl},
                        {"triggeredEvent", ns::Dictionary{{"origin", "ziam"}, {"name", "_exp_activate"}}},
                        {"timedOutEvent", ns::Dictionary{{"origin", "ziam"}, {"name", "_exp_timeout"}}},
                        {"expiredEvent", ns::Dictionary{{"origin", "ziam"}, {"name", "_exp_expire"}}}};
    // Without a trigger the key is left out altogether, and such a property becomes active as soon
    // as it is stored.
    if (!trigger.empty()) made.set("triggerEventName", trigger);
    return made;
  }
  // Gives the origin of the stored user attribute, or an empty string when there is none, so one
  // comparison covers both its presence and who set it.
  std::string attribute(const std::string& name) {
    return query("SELECT origin FROM user_attributes WHERE name = '" + name + "'");
  }
};

// Both bounds are inclusive: 0.001 s and 15552000 s (180 days) are taken, 0.0005 s and 15552001 s
// are not. A bad timeout gives 11000 and a bad lifetime 11001.
TEST_F(MSRConditionalUserPropertyControllerTest, TimeoutAndTimeToLiveBounds) {
  startEngine();
  struct Case {
    double timeout, ttl;
    int64_t refusal;
  } cases[] = {{0.0005, 60, 11000}, {15552001, 60, 11000}, {60, 0.0005, 11001}, {60, 15552001, 11001},
               {0.001, 60, 0},      {15552000, 60, 0},     {60, 0.001, 0},      {60, 15552000, 0}};
  int stored = 0;
  for (const auto& c : cases) {
    monitor_.clear();
    // The number in the name moves on only after an accepted case. The four refused cases and the
    // first accepted one all use "p100", then come "p101" to "p103". Reuse does no harm because a
    // refused property leaves no row.
    connector_->setConditionalUserProperty(property("p" + std::to_string(stored + 100), "go", c.timeout, c.ttl));
    flush();
    if (c.refusal) {
      EXPECT_EQ(countOf(c.refusal), 1) << c.timeout << " " << c.ttl;
    } else {
      ++stored;
      EXPECT_EQ(countOf(11000) + countOf(11001), 0) << c.timeout << " " << c.ttl;
    }
    // Checked after each case, so a refusal that still wrote a row, or an accepted property that
    // wrote none, fails at its own case.
    EXPECT_EQ(query("SELECT count(*) FROM conditional_properties"), std::to_string(stored));
  }
}

TEST_F(MSRConditionalUserPropertyControllerTest, ActiveAtOnceTriggeredTimedOutAndExpired) {
  startEngine();
  connector_->setConditionalUserProperty(property("now", ""));
  flush();
  EXPECT_EQ(attribute("now"), "ziam");
  EXPECT_EQ(rawEventNames(), "_exp_activate");
  // Set again while active: the activation stays, no second event.
  ns::Clock::advance(10);
  auto again = property("now", "");
  again.set("value", "off");
  connector_->setConditionalUserProperty(again);
  flush();
  EXPECT_EQ(rawEventNames(), "_exp_activate");
  // One result line means the second set did not add a row. Had it stamped a new activation
  // against the old creation time, the two times would lie 10 s apart and the second column would
  // be 0.
  EXPECT_EQ(query("SELECT active, triggered_timestamp = creation_timestamp FROM conditional_properties"), "1|1");

  connector_->setConditionalUserProperty(property("waits", "go", 60));
  connector_->setConditionalUserProperty(property("late", "never", 5));
  flush();
  // 30 s is past the timeout of "late" (5 s) but within that of "waits" (60 s), so the next event
  // times out the one and can still trigger the other.
  ns::Clock::advance(30);
  handle(event("go"));
  EXPECT_EQ(attribute("waits"), "ziam");
  EXPECT_EQ(attribute("late"), "");
  // For one event: timed-out first, then the event, then what it triggered.
  EXPECT_EQ(rawEventNames(), "_exp_activate\n_exp_timeout\ngo\n_exp_activate");
  // The row of "late" goes with its timeout, while triggered properties keep theirs until they
  // expire.
  EXPECT_EQ(query("SELECT name FROM conditional_properties ORDER BY name"), "now\nwaits");

  // 4000 s exceeds the lifetime of 3600 s for both active properties. The event that follows
  // matches no trigger; handling it is enough to expire them.
  ns::Clock::advance(4000);
  handle(event("tick"));
  EXPECT_EQ(attribute("now"), "");
  EXPECT_EQ(attribute("waits"), "");
  EXPECT_EQ(query("SELECT count(*) FROM conditional_properties"), "0");
  EXPECT_EQ(rawEventNames(), "_exp_activate\n_exp_timeout\ngo\n_exp_activate\n_exp_expire\n_exp_expire\ntick");

  auto found = connector_->conditionalUserProperties("ziam", "");
  EXPECT_TRUE(found.empty());
}

TEST_F(MSRConditionalUserPropertyControllerTest, ClearingAndQuerying) {
  startEngine();
  monitor_.clear();
  // No property "never" is stored, so 11018 is recorded and the clear event is not logged either.
  connector_->clearConditionalUserProperty("", "ziam", "_exp_clear", {{"never", "x"}});
  flush();
  EXPECT_EQ(countOf(11018), 1);
  EXPECT_EQ(rawEventNames(), "");

  connector_->setConditionalUserProperty(property("kept", "go"));
  flush();
  auto found = connector_->conditionalUserProperties("ziam", "ke");
  ASSERT_EQ(found.size(), 1u);
  // The query matched on the prefix "ke". With no trigger event yet, the answer carries just name
  // and value.
  EXPECT_EQ(found[0], (ns::Dictionary{{"name", "kept"}, {"value", "on"}}));
  EXPECT_TRUE(connector_->conditionalUserProperties("crx", "").empty());
  // The first argument is empty, so the property is found through the key of the parameters.
  connector_->clearConditionalUserProperty("", "ziam", "_exp_clear", {{"kept", "x"}});
  flush();
  EXPECT_EQ(rawEventNames(), "_exp_clear");
  EXPECT_EQ(query("SELECT count(*) FROM conditional_properties"), "0");
}

// A property's events are built from their parameters as the caller gave
// them: an array there meets the array rules like any other event's, and
// its loss is recorded in the event.
TEST_F(MSRConditionalUserPropertyControllerTest, ThePropertysEventsAreCleanedAsGiven) {
  startEngine();
  const ns::Array items{ns::Dictionary{{"item_id", "a"}}};
  auto made = property("now", "");
  made.set("triggeredEvent",
           ns::Dictionary{{"origin", "ziam"},
                          {"name", "_exp_activate"},
                          {"parameters", ns::Dictionary{{"items", items}, {"kept", "k"}}}});
  connector_->setConditionalUserProperty(made);
  flush();
  // Parameters that are no dictionary are none.
  auto plain = property("plain", "");
  plain.set("triggeredEvent",
            ns::Dictionary{{"origin", "ziam"}, {"name", "_exp_plain"}, {"parameters", "not a dictionary"}});
  connector_->setConditionalUserProperty(plain);
  flush();
  // The key "now" does two jobs: it picks the property to clear, and it is the parameter whose
  // array value the event then loses.
  connector_->clearConditionalUserProperty("", "ziam", "_exp_clear", {{"now", items}});
  flush();
  EXPECT_EQ(rawEventNames(), "_exp_activate\n_exp_plain\n_exp_clear");
  auto plainEvents = decodedEventsNamed("_exp_plain");
  ASSERT_EQ(plainEvents.size(), 1u);
  EXPECT_EQ(plainEvents[0].find("not a dictionary"), std::string::npos) << plainEvents[0];
  struct Case {
    const char* name;
    const char* dropped;
  } cases[] = {{"_exp_activate", "items"}, {"_exp_clear", "now"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = decodedEventsNamed(c.name);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].find("name: \"" + std::string(c.dropped) + "\""), std::string::npos) << stored[0];
    // The loss is recorded as error 21, and "_ev" holds the event's own name, not that of the
    // dropped parameter.
    EXPECT_NE(stored[0].find("name: \"_err\"\n  int_value: 21\n"), std::string::npos) << stored[0];
    EXPECT_NE(stored[0].find("name: \"_ev\"\n  string_value: \"" + std::string(c.name) + "\"\n"), std::string::npos);
  }
  // Dropping the array does not cost the event its other parameters.
  EXPECT_NE(decodedEventsNamed("_exp_activate")[0].find("string_value: \"k\""), std::string::npos);
}

// The query waits on the virtual clock: with the worker queue held, it
// answers nothing once 30 s have passed there, and the answer that comes
// after it gave up lands in the shared state, not in the caller's frame.
TEST_F(MSRConditionalUserPropertyControllerTest, AQueryGivesUpAfterThirtySeconds) {
  startEngine();
  connector_->setConditionalUserProperty(property("kept", "go"));
  flush();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the worker queue until the promise is set. The block has its own copy of the shared
  // future.
  engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [released] { released.wait(); });
  const ns::Date start = ns::Clock::now();
  std::atomic<bool> answered{false};
  std::vector<ns::Dictionary> found;
  std::thread caller([&] {
    found = connector_->conditionalUserProperties("ziam", "ke");
    answered = true;
  });
  while (!answered) {
    ns::Clock::advance(1);
    std::this_thread::yield();
  }
  // The join comes before reading the result, which is a plain vector written by the other thread.
  caller.join();
  EXPECT_TRUE(found.empty()) << "the stored property is not read while the worker queue is held";
  EXPECT_GE(ns::Clock::now().timeIntervalSince(start), 30) << "it gave up before 30 s";
  // The release has to come before flush, which waits for the worker queue and would otherwise
  // never return.
  release.set_value();
  flush();
  // The same query now finds the property, so the empty answer before came from the wait and not
  // from a missing row.
  EXPECT_EQ(connector_->conditionalUserProperties("ziam", "ke").size(), 1u);
}

TEST_F(MSRConditionalUserPropertyControllerTest, AFailedStoreLeavesNoAttributeNorEvent) {
  startEngine();
  // Makes SQLite refuse each insert into the table, which is a real failure of the store rather
  // than a simulated one.
  query("CREATE TRIGGER refuse BEFORE INSERT ON conditional_properties BEGIN SELECT RAISE(ABORT, 'refused'); END");
  monitor_.clear();
  // The property has no trigger, so a successful store would have set the attribute and logged
  // "_exp_activate" at once. Both have to depend on the store having worked.
  connector_->setConditionalUserProperty(property("broken", ""));
  flush();
  EXPECT_EQ(countOf(11014), 1);
  EXPECT_EQ(attribute("broken"), "");
  EXPECT_EQ(rawEventNames(), "");
}

}  // namespace
