// The engine's event handling on its worker queue, on a real database read
// back with sqlite3 and protoc: what is kept, limited, counted, edited and
// stored, and the metadata stored beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <latch>
#include <thread>

#include "Libraries/Measurement/Core/tests/EngineTestSupport.h"
#include "Libraries/Measurement/EventEditing/tests/EditingProgram.h"
#include "Libraries/Measurement/Core/VOZIzizuzove.h"
#include "Libraries/Measurement/Reporters/testing/MSRScreenViewReporterTesting.h"
#include "Libraries/Measurement/Storage/MSRKeychainWrapper.h"
#include "Libraries/TelemetryCore/REVUvevivo.h"
#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/testing/VIDUveTesting.h"
#include "Platform/StoreKit/PaymentQueue.h"

namespace msr_testing {
namespace {

// Each test starts an engine on a database of its own, hands it events with handle, and judges the
// result by the rows and messages read back rather than by what a call returned. The log codes
// counted by countOf show why an event is absent, which an empty table cannot. Tests prepare state
// with SQL, with applyConfig or by putting in their own session reporter or controller, and do so
// after startEngine, as these need the engine or its tables. Rows, daily counters and log codes
// add up within a test, so the order of the handle calls matters, and some tests clear the monitor
// before the step they count.
class MSRMeasurementEventTest : public EngineTest {
 protected:
  // Calls event() for each place, so no two entries share one object.
  static std::vector<std::shared_ptr<MSREvent>> repeated(const std::string& name, int times) {
    std::vector<std::shared_ptr<MSREvent>> events;
    for (int i = 0; i < times; ++i) events.push_back(event(name));
    return events;
  }
};

TEST_F(MSRMeasurementEventTest, ADisabledEngineStoresNothing) {
  startEngine(false);
  handle(event("purchase"));
  EXPECT_EQ(rawEventNames(), "");
  // The code shows that the event was seen and refused; an empty table alone would also fit an
  // event that was never handled.
  EXPECT_EQ(countOf(23049), 1);
}

// Each purchase is handed on once: a purchase recorded by an earlier call
// is left out of the next one's answer, a new one with it is kept, and only
// purchased transactions are answered at all.
TEST_F(MSRMeasurementEventTest, APurchaseIsHandedOnOnlyTheFirstTime) {
  startEngine();
  // The transactions differ only in identifier and state, all for the same product, so a repeated
  // product is not what makes a duplicate.
  auto transaction = [](const char* identifier, sk::PaymentTransactionState state) {
    auto made = std::make_shared<sk::PaymentTransaction>();
    made->transactionState = state;
    made->payment.productIdentifier = "coins";
    made->transactionIdentifier = identifier;
    return std::shared_ptr<const sk::PaymentTransaction>(made);
  };
  const auto first = transaction("400000000000001", sk::PaymentTransactionState::Purchased);
  const auto second = transaction("400000000000002", sk::PaymentTransactionState::Purchased);
  const auto restored = transaction("400000000000003", sk::PaymentTransactionState::Restored);
  // Turns the callback into a return value. The promise is a local that the callback refers to,
  // and get() keeps it alive until the answer has come.
  auto keptOf = [&](const sk::PaymentTransactionList& transactions) {
    std::promise<std::vector<std::string>> answered;
    engine_->filterPurchaseTransactions(transactions, [&answered](sk::PaymentTransactionList kept) {
      std::vector<std::string> identifiers;
      for (const auto& t : kept) identifiers.push_back(t->transactionIdentifier.value_or(""));
      answered.set_value(identifiers);
    });
    flush();
    return answered.get_future().get();
  };
  using Identifiers = std::vector<std::string>;
  EXPECT_EQ(keptOf({first, restored}), Identifiers{"400000000000001"});
  EXPECT_EQ(keptOf({first, second}), Identifiers{"400000000000002"});
  // Both are known by now, whatever their order, and the callback still answers, with an empty
  // list.
  EXPECT_EQ(keptOf({second, first}), Identifiers{});
  // One duplicate in the second call (first) and two in the third make 3; the restored transaction
  // is left out without being counted here.
  EXPECT_EQ(countOf(23141), 3);
}

TEST_F(MSRMeasurementEventTest, TheSafelistKeepsItsEventsMarkedAndDropsTheRest) {
  startEngine(true, {"purchase"});
  const int64_t dropped = countOf(23174);  // the start's own events
  // "_e" is handed in to show that an internal name gets no exemption from the safelist.
  handle({event("purchase"), event("level_up"), event("_e")});
  EXPECT_EQ(rawEventNames(), "purchase");
  std::string stored = decodedEvent(1);
  EXPECT_NE(stored.find("name: \"za_safelisted\"\n  int_value: 1"), std::string::npos) << stored;
  // level_up and _e make the two; the count taken after the start keeps its drops out of the sum.
  EXPECT_EQ(countOf(23174), dropped + 2);
}

TEST_F(MSRMeasurementEventTest, TheDailyLimitDropsEveryExcessEventReportingTheFirstAndEachThousandth) {
  startEngine();
  applyConfig(settingText("measurement.upload.max_events_per_day", "2000"));
  monitor_.clear();
  // With a limit of 2,000, 3,001 events leave 1,001 in excess. The 1st and the 1,001st of these
  // are reported, the others dropped silently.
  handle(repeated("tick", 3001));
  EXPECT_EQ(query("SELECT count(*) FROM raw_events"), "2000");
  EXPECT_EQ(countOf(23055), 2) << "the 2,001st and the 3,001st";
  EXPECT_EQ(query("SELECT daily_events_count, daily_public_events_count FROM app_metadata"), "3001|3001")
      << "every event is counted, kept or not";
}

TEST_F(MSRMeasurementEventTest, TheThousandAndFirstErrorEventOfADayIsDropped) {
  startEngine();
  // The vector holds 1,001 pointers to one event object, so the same object is handled again and
  // again.
  handle(std::vector<std::shared_ptr<MSREvent>>(1001, event("_err", {{"_err", i64(3)}}, "auto")));
  EXPECT_EQ(query("SELECT count(*) FROM raw_events"), "1000");
  EXPECT_EQ(countOf(23056), 1);
  // The 1,001st raises both counters, then only the total is lowered again: 1001 errors, 1000
  // events.
  EXPECT_EQ(query("SELECT daily_error_events_count, daily_events_count FROM app_metadata"), "1001|1000")
      << "a dropped error event gives its share of all events back";
}

TEST_F(MSRMeasurementEventTest, DistinctPublicNamesStopAtTheLimitWhileInternalOnesGoOn) {
  startEngine();
  std::vector<std::shared_ptr<MSREvent>> names;
  // Fills the table of distinct names exactly to its limit, so that the next new public name is
  // the first one refused.
  for (int i = 0; i < 500; ++i) names.push_back(event("name_" + std::to_string(i)));
  handle(names);
  ASSERT_EQ(query("SELECT count(*) FROM events"), "500");
  // A known name, a new public one and a new internal one: only the second is stopped, since the
  // limit is on new public names and not on events.
  handle({event("name_0"), event("one_too_many"), event("_new_internal")});
  EXPECT_EQ(query("SELECT count(*) FROM raw_events WHERE name = 'one_too_many'"), "0");
  // name_0 is there twice, from the filling and from this call, and _new_internal once.
  EXPECT_EQ(query("SELECT count(*) FROM raw_events WHERE name IN ('name_0', '_new_internal')"), "3");
  EXPECT_EQ(countOf(23065), 1);
  // The refusal leaves an error event of its own in the database, with code 8.
  EXPECT_EQ(storedErrorCodes(), std::vector<std::string>{"8"});
}

TEST_F(MSRMeasurementEventTest, DebugModeMarksAPurchaseRealtimeAndDebug) {
  startEngine();
  MSRMeasurement::monitor()->setDebugModeEnabled(true);
  handle(event("purchase", {{"value", MSRValue::initWithDouble(2.5)}, {"currency", str("EUR")}}));
  // The real-time mark is kept twice, in this column and as the "_r" parameter inside the message,
  // and both are checked.
  EXPECT_EQ(query("SELECT name, is_realtime FROM raw_events"), "purchase|1");
  std::string stored = decodedEvent(1);
  for (const char* flag : {"_r", "_dbg", "_c"}) {
    EXPECT_NE(stored.find("name: \"" + std::string(flag) + "\"\n  int_value: 1"), std::string::npos) << flag << stored;
  }
}

// Bundling counts the day's real-time events; writing holds them back
// once there are ten.
TEST_F(MSRMeasurementEventTest, TheRealtimeCapStopsAtTenExceptForPurchasesAndFirstOpens) {
  startEngine();
  // Set by SQL because storing a purchase does not raise this count. At 9 the next purchase is
  // still real-time; at 10 the same event is not.
  ASSERT_EQ(query("UPDATE app_metadata SET daily_real_time_conversion_events_count = 9"), "");
  handle(event("purchase"));
  ASSERT_EQ(query("UPDATE app_metadata SET daily_real_time_conversion_events_count = 10"), "");
  auto marked = event("level_up");
  marked->setRealtime(true);
  auto firstOpenConsented = event("_fx", {}, "auto");
  firstOpenConsented->setRealtime(true);
  handle({event("purchase"), marked, event("_iap", {}, "auto"), event("_f", {}, "auto"), firstOpenConsented});
  // The inner query fixes the row order before group_concat joins the rows.
  EXPECT_EQ(query("SELECT group_concat(name || ':' || is_realtime, ' ') FROM "
                  "(SELECT name, is_realtime FROM raw_events ORDER BY rowid)"),
            "purchase:1 purchase:0 level_up:0 _iap:1 _f:1 _fx:1");
  // Only level_up was marked by its caller. The second purchase is held back too, but without this
  // message.
  EXPECT_EQ(countOf(23060), 1) << "the marked event lost its mark";
  // Row 3 is level_up: the parameter must be gone along with the column's mark.
  EXPECT_EQ(decodedEvent(3).find("\"_r\""), std::string::npos);
}

TEST_F(MSRMeasurementEventTest, ASessionStartWithTheStoredRolloutsIsDroppedAndANewValueReplacesThem) {
  startEngine();
  config_->setDozaveveFeatureRollouts("rollout-a");
  // The first equals the stored value and is dropped; the second differs, is stored and becomes
  // the new value. In one batch this also shows that the comparison runs event by event.
  handle({event("_ssr", {{"_ffr", str("rollout-a")}}, "auto"), event("_ssr", {{"_ffr", str("rollout-b")}}, "auto")});
  EXPECT_EQ(query("SELECT count(*) FROM raw_events WHERE name = '_ssr'"), "1");
  EXPECT_EQ(countOf(23191), 1);
  EXPECT_EQ(config_->dozaveveFeatureRollouts(), "rollout-b");
  EXPECT_NE(decodedEvent(1).find("rollout-b"), std::string::npos);

  // An app exception carries them, and a session start is followed by one.
  handle({event("_ae", {}, "auto"), event("_s", {}, "auto")});
  // Only _ae and _s were handed in; the last _ssr was added by the engine behind the session
  // start.
  EXPECT_EQ(rawEventNames(), "_ssr\n_ae\n_s\n_ssr");
  // The _ae event came without parameters, so the value can only be the stored one.
  EXPECT_NE(decodedEvent(2).find("rollout-b"), std::string::npos);
}

TEST_F(MSRMeasurementEventTest, ASubscriptionPurchaseWithAKnownIDIsDropped) {
  startEngine();
  // "_did" is the ID that is remembered; the second event repeats 42 and so counts as a duplicate.
  MSRValueMap renewal{{"subscription", i64(1)}, {"_did", i64(42)}, {"product_id", str("monthly")}};
  // The _assr event has an ID not seen before and passes, yet its ID is recorded like that of an
  // _iap.
  handle({event("_iap", renewal, "auto"), event("_iap", renewal, "auto"), event("_assr", {{"_did", i64(43)}}, "auto")});
  EXPECT_EQ(rawEventNames(), "_iap\n_assr");
  EXPECT_EQ(countOf(23182), 1);
  EXPECT_EQ(query("SELECT group_concat(subscription_id) FROM subscriptions"), "42,43");
}

// The ID is stored before the table is trimmed: dropping the event when
// only the trimming failed would lose the purchase for good, as every
// later delivery is then a duplicate.
TEST_F(MSRMeasurementEventTest, ASubscriptionPurchaseIsKeptWhenOnlyTrimmingOldIDsFails) {
  startEngine();
  // A thousand old IDs fill the table, and the trigger makes every DELETE on it fail while inserts
  // still work.
  ASSERT_EQ(query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                  "INSERT INTO subscriptions SELECT 'old' || i FROM n; "
                  "CREATE TRIGGER refuse BEFORE DELETE ON subscriptions BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            "");
  handle(event("_assc", {{"_did", i64(7)}, {"product_id", str("yearly")}}, "auto"));
  EXPECT_EQ(rawEventNames(), "_assc");
  EXPECT_EQ(countOf(23183), 1);
  // 1,000 old IDs and the new one: the insert held and nothing was trimmed.
  EXPECT_EQ(query("SELECT count(*) FROM subscriptions"), "1001");
}

TEST_F(MSRMeasurementEventTest, BlocklistedEventsAreDroppedAndReportedUnlessThemselvesErrors) {
  startEngine();
  applyConfig(settingText("measurement.upload.max_events_per_day", "100000") +
              "event_config { name: \"blocked\" field_2: true }");
  handle({event("blocked"), event("kept")});
  // The report stands behind "kept" although the blocked event came first: reports are written
  // after the batch's own events.
  EXPECT_EQ(rawEventNames(), "kept\n_err");
  EXPECT_EQ(storedErrorCodes(), std::vector<std::string>{"11"});
  // "_ev" names the event that was dropped, so the report can be traced to it.
  EXPECT_NE(decodedEvent(2).find("name: \"_ev\"\n  string_value: \"blocked\""), std::string::npos) << decodedEvent(2);

  applyConfig(settingText("measurement.upload.max_events_per_day", "100000") +
              "event_config { name: \"_err\" field_2: true }");
  // Clears the codes of the first half, so that 23052 below counts just the dropped error event.
  monitor_.clear();
  handle(event("_err", {{"_err", i64(3)}}, "auto"));
  EXPECT_EQ(rawEventNames(), "kept\n_err") << "no row, and no report of the report";
  EXPECT_EQ(countOf(23052), 1);
}

TEST_F(MSRMeasurementEventTest, TheAbsoluteLimitKeepsTheNewestRows) {
  startEngine();
  applyConfig(settingText("measurement.store.max_stored_events_per_app", "3"));
  std::vector<std::shared_ptr<MSREvent>> events;
  for (int i = 0; i < 5; ++i) events.push_back(event("e" + std::to_string(i)));
  handle(events);
  // The limit of 3 removes from the old end: of e0 to e4, e0 and e1 go, which gives the two
  // messages below.
  EXPECT_EQ(rawEventNames(), "e2\ne3\ne4");
  EXPECT_EQ(countOf(23070), 2);
}

// Counts what the engine asks of the session; expired at will.
class SessionReporterProbe : public MSRSessionReporter {
 public:
  // The base class gets no collaborator; the two methods that the tests rely on are overridden
  // here.
  SessionReporterProbe() : MSRSessionReporter(nullptr) {}
  bool isSessionExpired() const override { return expired; }
  // Counts the call even when the session has expired, and then returns false, which tells the
  // engine that nothing was extended.
  bool extendSession() override {
    ++extensions;
    return !expired;
  }
  bool expired = false;
  int extensions = 0;
};

TEST_F(MSRMeasurementEventTest, ExtendSessionOutsideTheForegroundExtendsOrEndsTheSession) {
  MSRScreenViewReporterResetForTesting();  // the app is not in front
  startEngine();
  auto probe = std::make_shared<SessionReporterProbe>();
  // Has to follow startEngine, since it replaces the reporter of an engine that already exists.
  MSRMeasurementSetSessionReporterForTesting(*engine_, probe);
  // The integer 1 extends the session. The string "1" is not taken for a number: it extends
  // nothing and is logged as 23179.
  handle({event("ping", {{"extend_session", i64(1)}}), event("ping", {{"extend_session", str("1")}})});
  EXPECT_EQ(probe->extensions, 1);
  EXPECT_EQ(countOf(23179), 1);

  onWorker([&] {
    // Three properties of the session and "_id", which is not one of them and must outlive it.
    for (const char* name : {"_sid", "_sno", "_se", "_id"}) {
      engine_->setUserPropertyInDatabaseOnWorkerQueue(MSRUserAttribute::initWithOrigin("auto", name, i64(5), kNow));
    }
  });
  probe->expired = true;
  // No extend_session here: with an expired session outside the foreground, even a plain event
  // ends the session.
  handle(event("ping"));
  EXPECT_EQ(query("SELECT name FROM user_attributes"), "_id") << "an expired session's properties are gone";
  // Still 1, from the first batch: an event that does not ask for it never extends the session.
  EXPECT_EQ(probe->extensions, 1);
}

// Answers what the test sets: triggered events, or none (a failure).
class TriggeringController : public MSRConditionalUserPropertyController {
 public:
  std::optional<std::vector<std::shared_ptr<MSREvent>>> processEventOnWorkerQueue(const MSREvent&) override {
    return triggered;
  }
  // Empty at first, so the controller reports a failure until the test sets a list.
  std::optional<std::vector<std::shared_ptr<MSREvent>>> triggered;
};

TEST_F(MSRMeasurementEventTest, TriggeredEventsAreWrittenAfterTheirEventAndAFailedControllerTriggersNone) {
  startEngine();
  auto controller = std::make_shared<TriggeringController>();
  MSRMeasurementSetConditionalUserPropertyControllerForTesting(*engine_, controller);
  // The controller fails on this one. The event itself must still be stored, which the list of
  // names at the end shows.
  handle(event("first"));
  EXPECT_EQ(countOf(23050), 1);
  controller->triggered = std::vector{event("_ct", {}, "auto"), event("_ct2", {}, "auto")};
  handle(event("second"));
  EXPECT_EQ(rawEventNames(), "first\nsecond\n_ct\n_ct2");
}

// The app extends its session from the background after the session
// expired: a session starts there, at the event's time, before the event.
TEST_F(MSRMeasurementEventTest, ExtendSessionAfterTheSessionExpiredStartsOneInTheBackground) {
  MSRScreenViewReporterResetForTesting();
  startEngine();  // the session has expired
  handle(event("ping", {{"extend_session", i64(1)}}));
  EXPECT_EQ(rawEventNames(), "_s\nping");
  std::string started = decodedEvent(1);
  EXPECT_NE(started.find("name: \"_aib\"\n  int_value: 1"), std::string::npos) << started;
  // The session ID is the event's time in whole seconds, here 1700000000.
  EXPECT_NE(started.find("name: \"_sid\"\n  int_value: " + std::to_string(static_cast<int64_t>(kNow))),
            std::string::npos)
      << started;
  EXPECT_EQ(query("SELECT value FROM user_attributes WHERE name = '_sid'"), std::to_string(static_cast<int64_t>(kNow)))
      << "the new session's properties stay";
}

// The edit callback renames the parameter "from" to "to"; the create
// callback logs an "echo" of every event named "source".
const char* kEditingRules = R"([
  ["8", "type", "edit", "cb", ["51", "f", ["7", "e"],
    ["2", ["15", "e"], "setParamValue", ["7", "to", ["2", ["15", "e"], "getParamValue", ["7", "from"]]]],
    ["2", ["15", "e"], "setParamValue", ["7", "from", ["45"]]],
    ["36", 0]]],
  ["8", "type", "create", "cb", ["51", "f", ["7", "e"],
    ["22", ["20", ["2", ["15", "e"], "getEventName", ["7"]], "source"],
      ["log", "echo", 9, ["8", "of", ["2", ["15", "e"], "getEventName", ["7"]]]]]]]
])";

TEST_F(MSRMeasurementEventTest, ADeliveredProgramEditsAndCreatesEventsAndAFailingOneLeavesThemAsTheyWere) {
  startEngine();
  nlohmann::json prelude = nlohmann::json::parse(msrptest::kEditingPrelude);
  // The program is part of the configuration, so applying another configuration below also
  // replaces the rules.
  applyConfig(settingText("measurement.upload.max_events_per_day", "100000") +
              msrptest::programText(prelude, nlohmann::json::parse(kEditingRules)));
  handle(event("source", {{"from", str("value")}}));
  EXPECT_EQ(rawEventNames(), "source\necho");
  std::string edited = decodedEvent(1);
  // The new name holds the old value and the old name is gone, so the edit reached the stored
  // message and not just a copy in the program.
  EXPECT_NE(edited.find("name: \"to\"\n  string_value: \"value\""), std::string::npos) << edited;
  EXPECT_EQ(edited.find("\"from\""), std::string::npos) << edited;
  // The created event is a row of its own behind its source, with the source's name in its "of"
  // parameter.
  EXPECT_NE(decodedEvent(2).find("string_value: \"source\""), std::string::npos) << decodedEvent(2);

  // A callback that throws fails the run: the event is stored unedited.
  nlohmann::json failing = nlohmann::json::parse(R"([["8", "type", "edit", "cb", ["51", "f", ["7", "e"], ["27", ["4"]]]]])");
  applyConfig(settingText("measurement.upload.max_events_per_day", "100000") + msrptest::programText(prelude, failing));
  monitor_.clear();
  handle(event("source", {{"from", str("kept")}}));
  EXPECT_EQ(countOf(23223), 1);
  // The first program wrote rows 1 and 2, so row 3 is the event whose edit failed.
  EXPECT_NE(decodedEvent(3).find("name: \"from\"\n  string_value: \"kept\""), std::string::npos) << decodedEvent(3);
}

// An event a program creates is stored under the name the program gave
// it, even one that names an event of the engine's own.
TEST_F(MSRMeasurementEventTest, ACreatedEventKeepsTheNameItsProgramGaveIt) {
  startEngine();
  nlohmann::json prelude = nlohmann::json::parse(msrptest::kEditingPrelude);
  nlohmann::json rules = nlohmann::json::parse(R"([
    ["8", "type", "create", "cb", ["51", "f", ["7", "e"],
      ["22", ["20", ["2", ["15", "e"], "getEventName", ["7"]], "source"],
        ["log", "os_update", 9, ["8", "of", "source"]]]]]
  ])");
  applyConfig(settingText("measurement.upload.max_events_per_day", "100000") + msrptest::programText(prelude, rules));
  // The rule tests the event's name alone, so the event needs no parameters.
  handle(event("source"));
  EXPECT_EQ(rawEventNames(), "source\nos_update");
}

TEST_F(MSRMeasurementEventTest, RawEventsAndTheirMetadataReadBackWithProtoc) {
  startEngine();
  // Set before the events, because the metadata stored beside an event describes the user
  // properties as they are when it is written.
  onWorker([&] {
    engine_->setUserPropertyInDatabaseOnWorkerQueue(MSRUserAttribute::initWithOrigin("app", "plan", str("gold"), kNow));
  });
  // The events differ in a parameter only; that is no part of the metadata, so both share one row
  // of it.
  handle({event("level_up", {{"level", i64(3)}}), event("level_up", {{"level", i64(4)}})});
  ASSERT_EQ(rawEventNames(), "level_up\nlevel_up");
  EXPECT_EQ(query("SELECT count(*) FROM raw_events_metadata"), "1") << "one metadata row for an unchanged state";

  std::string stored = decodedEvent(1);
  EXPECT_EQ(stored.find("name: \"level_up\""), std::string::npos) << "the name lives in its column: " << stored;
  EXPECT_NE(stored.find("name: \"_o\"\n  string_value: \"app\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("timestamp_millis: 1700000000000"), std::string::npos) << stored;

  std::string blobFile;
  // Also keeps the bytes in a file, so that protoc and the hash below work on the same blob.
  std::string blob = sqliteBlob(databaseFile(), "SELECT metadata FROM raw_events_metadata", &blobFile);
  std::string metadata = protoc("--decode=msrpb.MeasurementBundle UploadMessages.proto", blob);
  // The version 2.3.4 must appear whole and split into 2, 3 and 4. For library_version only the
  // field's presence is checked, so a new library version does not break the test.
  for (const std::string& expected :
       {std::string("protocol_version: 1"), std::string("platform: \"ios\""),
        "app_id: \"" + std::string(kBundleIdentifier) + "\"", std::string("install_source: \"manual_install\""),
        std::string("app_version: \"2.3.4\""), std::string("app_version_major: 2"), std::string("app_version_minor: 3"),
        std::string("app_version_release: 4"), std::string("library_version: ")}) {
    EXPECT_NE(metadata.find(expected), std::string::npos) << expected << "\n" << metadata;
  }
  EXPECT_NE(metadata.find("user_attributes {"), std::string::npos) << metadata;
  EXPECT_NE(metadata.find("\"gold\""), std::string::npos) << metadata;

  std::string python;
  // Computes the expected fingerprint apart from the engine's own code: the last 8 of the 16 MD5
  // bytes, read as a big-endian signed number, as SQLite stores signed 64-bit integers.
  ASSERT_EQ(run("python3 -c 'import hashlib,sys; d=hashlib.md5(open(sys.argv[1],\"rb\").read()).digest(); "
                "print(int.from_bytes(d[8:], \"big\", signed=True))' " +
                    shellQuoted(blobFile),
                &python),
            0);
  EXPECT_EQ(query("SELECT metadata_fingerprint FROM raw_events_metadata") + "\n", python);
  // DISTINCT gives a single line only if both events point to the same metadata row. The added
  // line break matches the one Python prints.
  EXPECT_EQ(query("SELECT DISTINCT metadata_fingerprint FROM raw_events") + "\n", python);

  // Another user property is another state.
  onWorker([&] {
    engine_->setUserPropertyInDatabaseOnWorkerQueue(MSRUserAttribute::initWithOrigin("app", "plan", str("silver"), kNow));
  });
  handle(event("level_up"));
  // The earlier row stays, since the first two events still refer to it.
  EXPECT_EQ(query("SELECT count(*) FROM raw_events_metadata"), "2");
}

TEST_F(MSRMeasurementEventTest, AFirstOpenRaisesThePreviousFirstOpenCountInTheKeychain) {
  startEngine();
  // A missing, negative or zero count starts at 1, 41 becomes 42, and the largest 64-bit value
  // stays as it is instead of overflowing.
  struct Case {
    std::optional<std::string> stored;
    const char* expected;
  } cases[] = {
      {std::nullopt, "1"}, {"41", "42"}, {"-3", "1"}, {"0", "1"}, {"9223372036854775807", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("none"));
    // Sets the starting value anew, as the event of the case before has already changed it.
    engine_->setPreviousFirstOpenCount(c.stored);
    handle(event("_f", {}, "auto"));
    // Read from the keychain itself, so a count kept only in memory would fail.
    EXPECT_EQ(MSRKeychainWrapper::keychainValueWithIdentifier("_pfo", kBundleIdentifier), c.expected);
  }
}

// The public interface takes each thread's events in its call order
// (stamping and queueing in one step) and the worker queue keeps that
// order and loses none. Each event carries its place in its thread's
// sequence as a fixed-width string, which the stored message holds as is.
TEST_F(MSRMeasurementEventTest, EightThreadsLoggingAtOnceKeepEveryEventInEachThreadsOrder) {
  startEngine();
  // The public interface logs only once the default app is configured;
  // no facade class is registered here, so the engine stays the test's.
  VIDUve::configureWithOptions(std::make_shared<REVUvevivo>(kAppID, "123"));
  constexpr int kThreads = 8, kEach = 100;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the latch is
    // shared by reference and outlives them.
    threads.emplace_back([t, &start] {
      // No thread logs before all eight have arrived, so that their calls really overlap.
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        char seq[16];
        // Three digits are enough for 0 to 99, and the equal width makes text order the same as
        // number order: "seq-009" sorts before "seq-010".
        std::snprintf(seq, sizeof seq, "seq-%03d", i);
        VOZIzizuzove::logEventWithName("thread_" + std::to_string(t), ns::Dictionary{{"seq", ns::Value(seq)}});
      }
    });
  }
  // Joined before the flush: only then is every event queued, and the flush waits for them all.
  for (auto& thread : threads) thread.join();
  flush();
  VIDUveResetForTesting();
  // Cuts the 7 bytes from "seq-" on straight out of the stored message, so no decoding is needed
  // for 800 rows.
  const std::string sequence =
      "(SELECT rowid AS id, name, CAST(substr(data, instr(data, CAST('seq-' AS BLOB)), 7) AS TEXT) AS seq "
      "FROM raw_events WHERE name LIKE 'thread_%')";
  // Eight names with 100 rows each and 100 different places each. Counting rows alone would miss
  // one event lost and another stored twice.
  EXPECT_EQ(query("SELECT count(DISTINCT name), min(n), max(n), min(k), max(k) FROM (SELECT name, count(*) AS n, "
                  "count(DISTINCT seq) AS k FROM " + sequence + " GROUP BY name)"),
            "8|100|100|100|100");
  // Pairs each row with the later rows of its thread and counts those pairs whose place does not
  // rise; a single swap would give at least 1.
  EXPECT_EQ(query("SELECT count(*) FROM " + sequence + " a JOIN " + sequence +
                  " b ON a.name = b.name AND a.id < b.id AND a.seq >= b.seq"),
            "0")
      << "each thread's events in its order";
}

}  // namespace
}  // namespace msr_testing
