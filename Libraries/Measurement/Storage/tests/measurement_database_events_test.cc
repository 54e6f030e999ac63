// Raw events with their shared metadata, the per-name aggregates and the
// daily counts, on the real file read back with sqlite3, md5sum and protoc.
#include <climits>

#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Storage/testing/MSRDatabaseCoreSteps.h"
#include "Libraries/Measurement/Storage/testing/MSRRemoteConfigTesting.h"
#include "Libraries/Measurement/Storage/tests/DatabaseTestSupport.h"

namespace msr_testing {
namespace {

// Follows events through their life in the database: stored with metadata they share by
// fingerprint, found again by that fingerprint, deleted by row ID, age or count, after which
// metadata that no event uses can go. Most tests store through the fixture's store method, while
// direct SQL and hand-built rows supply unreadable data, NULL columns and writes from a second
// connection. The daily counts and per-name aggregates are separate records that are read, changed
// in memory and written back. Times are offsets from kNow, and a test that needs a small event
// limit sets the remote configuration before it stores anything.
constexpr const char* kUploadProto = "UploadMessages.proto";
// In seconds, like the event timestamps and ages it is added to or passed as.
constexpr double kDay = 86400;

class DatabaseEventsTest : public ClockedDatabaseTest {
 protected:
  // Keeps a pointer to the same object the database receives, so a test can change a setting, such
  // as the midnight offset, after the database has been opened.
  std::shared_ptr<MSRPersistedConfig> persistedConfigForDatabase() override {
    persistedConfig_ = MSRPersistedConfig::initWithSuiteName("com.zorori.zmp.measurement");
    return persistedConfig_;
  }

  // Bundle metadata as the core makes it: device facts, no events.
  static std::shared_ptr<MSRPBMeasurementBundle> metadata(const std::string& appInstanceID) {
    // Two calls with the same ID must encode to the same bytes, because the tests build the
    // metadata anew and expect the fingerprint of the stored one. A different ID in field 22 is
    // what gives a test a second fingerprint.
    auto bundle = MSRPBMeasurementBundle::initWithMessageInfo(nullptr);
    MSRPBMessageSetString(bundle.get(), 8, "ios");
    MSRPBMessageSetString(bundle.get(), 22, appInstanceID);
    return bundle;
  }

  // The two times are easy to swap: the event's own comes first, and the previous one is last and
  // defaults to 0.
  static std::shared_ptr<MSREvent> event(const std::string& name, double timestamp, const MSRValueMap& parameters = {},
                                         double previousTimestamp = 0) {
    return MSREvent::initWithOrigin("app", true, name, timestamp, previousTimestamp, parameters);
  }

  // Stores the events as the core does, on the worker queue.
  void store(const std::vector<std::shared_ptr<MSREvent>>& events,
             const std::shared_ptr<MSRPBMeasurementBundle>& metadataOfEvents, bool isRealtime = false) {
    worker([&] {
      for (const auto& e : events) {
        ns::Error error;
        // A failed ASSERT leaves just the lambda: the remaining events are not stored, but store
        // returns normally and the test goes on to its next check.
        ASSERT_TRUE(storeEventAsTheCore(*database_, e, metadataOfEvents, isRealtime, &error)) << error.description();
      }
    });
  }

  // A raw_events row made by protoc from an Event's text form.
  static ns::Dictionary rowWithEventText(const std::string& text) {
    std::string bytes = protoc("--encode=msrpb.Event " + std::string(kUploadProto), text);
    EXPECT_FALSE(bytes.empty()) << text;
    // The name sits in its own column because the stored message does not carry it. Row ID 7 and
    // fingerprint 42 are arbitrary, as these rows are handed straight to the decoder and need no
    // matching row in a table.
    return ns::Dictionary{{"rowid", 7}, {"name", "purchase"}, {"timestamp", kNow},
                          {"metadata_fingerprint", 42}, {"data", bytesOf(bytes)}};
  }

  std::shared_ptr<MSRPersistedConfig> persistedConfig_;
};

// Holds the arithmetic of the counters without a database. An increment for another day first
// zeroes the counters: from {10, 3, 7, 6, 2, 1}, a public conversion with count 5 on day 11 gives
// {11, 1, 5, 5, 0, 0}. The count applies to the event totals, while conversions rise by one. An
// error also adds to all events but not to public ones, and a realtime event touches just its own
// counter.
TEST_F(DatabaseEventsTest, DailyCountRules) {
  struct Case {
    const char* name;
    std::array<int32_t, 6> before;  // day, conversions, all, public, errors, realtime
    // The flags of incrementCountsForCurrentDay are public first, then conversion, and the count
    // defaults to 1. Sums stop at the limit instead of wrapping, so INT_MAX - 1 plus 5 gives
    // INT_MAX, and a decrement at 0 stays at 0.
    std::function<void(MSRDailyCounts&)> change;
    std::array<int32_t, 6> after;
  } cases[] = {
      {"a new day with a conversion and count 5", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementCountsForCurrentDay(11, true, true, 5); }, {11, 1, 5, 5, 0, 0}},
      {"an internal event of the same day", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementCountsForCurrentDay(10, false, false, 2); }, {10, 3, 9, 6, 2, 1}},
      {"a public conversion of the same day", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementCountsForCurrentDay(10, true, true); }, {10, 4, 8, 7, 2, 1}},
      {"an error of the same day", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(10); }, {10, 3, 8, 6, 3, 1}},
      {"an error of a new day", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementErrorEventsCountForCurrentDay(11); }, {11, 0, 1, 0, 1, 0}},
      {"a realtime event of the same day", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(10); }, {10, 3, 7, 6, 2, 2}},
      {"a realtime event of a new day", {10, 3, 7, 6, 2, 1},
       [](MSRDailyCounts& c) { c.incrementRealtimeCountsForCurrentDay(11); }, {11, 0, 0, 0, 0, 1}},
      {"a reset", {10, 3, 7, 6, 2, 1}, [](MSRDailyCounts& c) { c.resetWithNewDay(12); }, {12, 0, 0, 0, 0, 0}},
      {"a decrement", {10, 3, 7, 6, 2, 1}, [](MSRDailyCounts& c) { c.decrementAllEventsCount(); },
       {10, 3, 6, 6, 2, 1}},
      {"a decrement at 0", {10, 0, 0, 0, 0, 0}, [](MSRDailyCounts& c) { c.decrementAllEventsCount(); },
       {10, 0, 0, 0, 0, 0}},
      {"a sum past the 32-bit range", {10, 0, INT_MAX - 1, INT_MAX - 1, 0, 0},
       [](MSRDailyCounts& c) { c.incrementCountsForCurrentDay(10, true, false, 5); },
       {10, 0, INT_MAX, INT_MAX, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto counts = MSRDailyCounts::initWithDay(c.before[0], c.before[1], c.before[2], c.before[3], c.before[4],
                                              c.before[5]);
    c.change(*counts);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of the initializer would otherwise split it into several macro arguments.
    EXPECT_EQ((std::array<int32_t, 6>{counts->day(), counts->conversionsCount(), counts->allEventsCount(),
                                      counts->publicEventsCount(), counts->errorEventsCount(),
                                      counts->realtimeCount()}),
              c.after);
  }
}

TEST_F(DatabaseEventsTest, DailyCountsLiveInRowOneAndTheDayFollowsTheMidnightOffset) {
  // kNow lies 80,000 s into its UTC day 19675; an offset just past that
  // puts the device's day one earlier.
  persistedConfig_->setDouble(80000.5, "/zorori/measurement/midnight_offset");
  // 1700000000 - 80000.5 = 1699919999.5, half a second short of 19675 * 86400 = 1699920000, hence
  // day 19674. The offset has to be set before this first read, which is where the empty day
  // column is filled in.
  worker([&] {
    ns::Error error;
    auto counts = database_->dailyCounts(&error);
    ASSERT_NE(counts, nullptr) << error.description();
    EXPECT_EQ(counts->day(), 19674) << "an empty day column reads as today";
    EXPECT_EQ(counts->allEventsCount(), 0);
    // Passing the counts' own day avoids the reset for a new day, so both increments add up in one
    // record: one conversion, five events, five public events and one realtime event.
    counts->incrementCountsForCurrentDay(counts->day(), true, true, 5);
    counts->incrementRealtimeCountsForCurrentDay(counts->day());
    ASSERT_TRUE(database_->updateDailyCounts(counts, &error)) << error.description();
  });
  EXPECT_EQ(sqlite(path_, "SELECT rowid, day, daily_conversions_count, daily_events_count, daily_public_events_count, "
                          "daily_error_events_count, daily_real_time_conversion_events_count FROM app_metadata"),
            "1|19674|1|5|5|0|1");

  // A stored day is kept as it is, whatever today is.
  ns::Clock::advance(3 * kDay);
  // Reading does not roll the day over, even three days later. The counters start again when an
  // increment arrives with a different day, so a caller must pass today's day and not rely on the
  // read.
  worker([&] {
    ns::Error error;
    auto counts = database_->dailyCounts(&error);
    ASSERT_NE(counts, nullptr) << error.description();
    EXPECT_EQ(counts->day(), 19674);
    EXPECT_EQ(counts->realtimeCount(), 1);
  });
  expectRefused({{"no counts", [](MSRDatabase& d, ns::Error* e) { return d.updateDailyCounts(nullptr, e); }, 3,
                  "Received empty daily counts for getting dictionary representation"}});
}

TEST_F(DatabaseEventsTest, EqualMetadataIsStoredOnceUnderTheMD5OfItsBytes) {
  // The metadata is built separately for each call, so sharing has to come from equal bytes and
  // not from the same object.
  store({event("a", kNow - 2)}, metadata("instance-1"));
  store({event("b", kNow - 1)}, metadata("instance-1"));
  EXPECT_EQ(sqlite(path_, "SELECT count(*), count(DISTINCT metadata_fingerprint) FROM raw_events"), "2|1");
  ASSERT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events_metadata"), "1");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events JOIN raw_events_metadata USING (metadata_fingerprint)"),
            "2");

  // md5sum of the blob sqlite3 writes out: bytes 8 to 15, big-endian.
  std::string file;
  std::string blob = sqliteBlob(path_, "SELECT metadata FROM raw_events_metadata", &file);
  std::string digest;
  ASSERT_EQ(run("md5sum " + shellQuoted(file), &digest), 0);
  // md5sum prints two digits per byte, so bytes 8 to 15 are the 16 characters from position 16.
  // The value is parsed as unsigned because half of all digests have the top bit set, which
  // std::stoll would reject as out of range; the cast then gives the signed, possibly negative,
  // number that SQLite stores.
  auto expected = static_cast<int64_t>(std::stoull(digest.substr(16, 16), nullptr, 16));
  EXPECT_EQ(sqlite(path_, "SELECT metadata_fingerprint FROM raw_events_metadata"), std::to_string(expected));
  EXPECT_EQ(bytesOf(blob), metadata("instance-1")->protoBuffer());

  store({event("c", kNow)}, metadata("instance-2"));
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events_metadata"), "2");
  worker([&] {
    ns::Error error;
    auto back = database_->queryRawEventsMetadataWithFingerprint(expected, &error);
    ASSERT_NE(back, nullptr) << error.description();
    EXPECT_EQ(MSRPBMessageGetString(back.get(), 22), "instance-1");
    // An unknown fingerprint is an ordinary answer: null, with the error left untouched.
    EXPECT_EQ(database_->queryRawEventsMetadataWithFingerprint(expected + 1, &error), nullptr);
    EXPECT_TRUE(error.domain().empty()) << error.description();
  });
}

TEST_F(DatabaseEventsTest, TheStoredEventsLimitKeepsTheNewest) {
  // The first argument, 3, is the stored events limit that the rest of this test counts against.
  MSRMeasurementSetRemoteConfigForTesting(MSRRemoteConfigWithDatabaseLimitsForTesting(3, 2419200, 86400));
  store({event("e1", kNow - 4), event("e2", kNow - 3), event("e3", kNow - 2)}, metadata("i"));
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM raw_events"), "e1,e2,e3");
  store({event("e4", kNow - 1)}, metadata("i"));
  // The inner query sorts by row ID because group_concat by itself promises no order.
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM (SELECT name FROM raw_events ORDER BY rowid)"), "e2,e3,e4");
  worker([&] {
    ns::Error error;
    // The table is exactly at its limit of 3, yet one row goes: the call makes room for the next
    // event and so leaves two. This is why storing e4 above ended with three rows and not four.
    EXPECT_EQ(database_->deleteRawEventsOverAbsoluteLimit(&error), std::optional<int64_t>(1)) << error.description();
  });
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM raw_events"), "e3,e4");

  // Rows another connection added count too.
  ASSERT_EQ(sqlite(path_, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES "
                          "('x1', 1, 5, x'00'), ('x2', 1, 5, x'00'), ('x3', 1, 5, x'00')"),
            "");
  // Five rows are present now: e3, e4, x1, x2 and x3. Trimming to two removes the first three,
  // then e5 is added. Newest means the highest row ID, not the latest timestamp: x2 and x3 stay
  // although their time is 1, and e4 goes.
  store({event("e5", kNow)}, metadata("i"));
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM (SELECT name FROM raw_events ORDER BY rowid)"), "x2,x3,e5");

  // Deletions a rolled-back transaction made are back, and count again.
  worker([&] {
    EXPECT_FALSE(database_->performTransaction([&] {
      ns::Error error;
      EXPECT_TRUE(database_->deleteRawEventsWithMaxRowID(INT64_MAX, &error)) << error.description();
      return false;
    }));
  });
  // If the database still believed the undone deletion, it would see an empty table and skip the
  // trimming, leaving x2, x3, e5 and e6. Instead x2 is removed to make room.
  store({event("e6", kNow)}, metadata("i"));
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM (SELECT name FROM raw_events ORDER BY rowid)"), "x3,e5,e6");
}

// The newest raw event time is kept by the database rather than read from
// an index: after every kind of write, ours or another program's, it is
// what sqlite3 reads from the file.
TEST_F(DatabaseEventsTest, TheNewestRawEventTimeIsTheFilesAfterEveryWrite) {
  // The limit of 3 makes later stores delete rows as well as add them, so the kept time is tested
  // against both.
  MSRMeasurementSetRemoteConfigForTesting(MSRRemoteConfigWithDatabaseLimitsForTesting(3, 2419200, 86400));
  auto expectTheFiles = [&](const char* step) {
    SCOPED_TRACE(step);
    // The file is read first, through a separate program, so the expected value does not depend on
    // what the database remembers. MAX over an empty table is NULL, which prints as an empty
    // string and must match no value.
    std::string truth = sqlite(path_, "SELECT MAX(timestamp) FROM raw_events");
    worker([&] {
      ns::Error error;
      std::optional<double> latest = database_->queryLatestRawEventTime(&error);
      EXPECT_TRUE(error.domain().empty()) << error.description();
      if (truth.empty()) {
        EXPECT_EQ(latest, std::nullopt);
      } else {
        ASSERT_TRUE(latest);
        // The expected time has passed through printed decimal text, so the comparison allows the
        // tiny rounding of EXPECT_DOUBLE_EQ.
        EXPECT_DOUBLE_EQ(*latest, std::stod(truth));
      }
    });
  };
  expectTheFiles("empty");
  store({event("e1", kNow - 4), event("e2", kNow - 1), event("e3", kNow - 3)}, metadata("i"));
  expectTheFiles("three stored, the newest in the middle");
  // Storing e4 removes e1, whose time is kNow - 4. The maximum stays with e2 at kNow - 1, so
  // neither the deleted row nor the row just added decides the answer.
  store({event("e4", kNow - 2)}, metadata("i"));
  expectTheFiles("the oldest deleted for the limit, not the newest");
  ASSERT_EQ(sqlite(path_, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES "
                          "('x', " + std::to_string(kNow + 50) + ", 5, x'00')"),
            "");
  expectTheFiles("a newer row from another connection");
  store({event("e5", kNow - 5)}, metadata("i"));
  store({event("e6", kNow - 6)}, metadata("i"));
  expectTheFiles("the limit deleted the row with the newest time");
  // The insert raises the maximum to kNow + 100 inside the transaction. Returning false undoes the
  // row, and the remembered time has to go back with it.
  worker([&] {
    EXPECT_FALSE(database_->performTransaction([&] {
      ns::Error error;
      EXPECT_TRUE(database_->insertRawEvent(event("rolled_back", kNow + 100), 5, false, &error)) << error.description();
      return false;
    }));
  });
  expectTheFiles("a newer event rolled back");
  store({event("future", kNow + 10 * kDay)}, metadata("i"));
  expectTheFiles("a far future event");
  // An age of one day reaches both ways from now, so the event ten days ahead goes while those a
  // few seconds old stay. The maximum then has to drop to one of these.
  worker([&] {
    ns::Error error;
    EXPECT_TRUE(database_->deleteStaleRawEventsDataOlderThanMaxAge(kDay, &error)) << error.description();
  });
  expectTheFiles("the far future event deleted as stale");
  worker([&] {
    ns::Error error;
    EXPECT_TRUE(database_->deleteRawEventsWithMaxRowID(INT64_MAX, &error)) << error.description();
  });
  expectTheFiles("everything uploaded");
  // This event is older than those before it, so a maximum surviving from the emptied table would
  // be too high and show up here.
  store({event("after", kNow - 7)}, metadata("i"));
  expectTheFiles("one stored after");
}

TEST_F(DatabaseEventsTest, SchedulingQuestionsAreAnsweredFromIndexesNotByReadingEveryRow) {
  struct Case {
    const char* query;
    const char* index;
  } cases[] = {
      {"SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)", "raw_events_realtime"},
      {"SELECT MAX(bundle_end_timestamp) FROM queue", "queue_bundle_end_timestamp"},
      {"SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)", "queue_realtime"},
  };
  // The SQL text in the table is explained, not run, so empty tables are enough. SQLite writes
  // "INDEX name" for plain and covering indexes alike, so the search accepts both, and a plan
  // containing SCAN on either table fails even if it names the index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string plan = sqlite(path_, std::string("EXPLAIN QUERY PLAN ") + c.query);
    EXPECT_NE(plan.find(std::string("INDEX ") + c.index), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN raw_events"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN queue"), std::string::npos) << plan;
  }
}

TEST_F(DatabaseEventsTest, AStoredEventLacksItsNameAndReadsBackWithIt) {
  MSRValueMap parameters{{"value", MSRValue::initWithInt64(3)},
                         {"currency", MSRValue::initWithString("EUR")},
                         {"ratio", MSRValue::initWithDouble(0.5)}};
  // The previous timestamp keeps its fraction of a second too.
  auto purchase = event("purchase", kNow - 10.25, parameters, kNow - 99.75);
  // The times end in quarters of a second, which binary floating point holds exactly. They can
  // therefore be compared with plain equality below, and they give whole milliseconds: kNow -
  // 10.25 becomes 1699999989750.
  store({purchase}, metadata("i"), true);

  std::string text = protoc("--decode=msrpb.Event " + std::string(kUploadProto),
                            sqliteBlob(path_, "SELECT data FROM raw_events"));
  // Without this check a failed decode would give empty text, in which the search for a name also
  // finds nothing and would pass.
  ASSERT_FALSE(text.empty());
  // The leading line break limits the search to unindented lines. The names inside params are
  // indented and must remain.
  EXPECT_EQ(text.find("\nname:"), std::string::npos) << text;
  EXPECT_NE(text.find("params {\n  name: \"_o\"\n  string_value: \"app\"\n}"), std::string::npos) << text;
  EXPECT_NE(text.find("timestamp_millis: 1699999989750"), std::string::npos) << text;
  EXPECT_NE(text.find("previous_timestamp_millis: 1699999900250"), std::string::npos) << text;
  EXPECT_EQ(sqlite(path_, "SELECT name, timestamp, is_realtime FROM raw_events"), "purchase|1699999989.75|1");
  // Compares with an identical event that was not stored, so the name has to be left out of what
  // is written without changing the message the caller still holds.
  EXPECT_EQ(purchase->protoEvent()->protoBuffer(), event("purchase", kNow - 10.25, parameters, kNow - 99.75)
                                                       ->protoEvent()
                                                       ->protoBuffer())
      << "the caller's event keeps its name";

  worker([&] {
    ns::Error error;
    auto events = database_->rawEventsWithMetadataFingerprint(metadataFingerprint(*metadata("i")), &error);
    ASSERT_TRUE(events && events->size() == 1) << error.description();
    const auto& back = *events->front();
    EXPECT_EQ(back.rowID(), 1);
    EXPECT_EQ(back.metadataFingerprint(), metadataFingerprint(*metadata("i")));
    // The name can only come from the row's name column, since the stored message was just shown
    // to lack it. The origin likewise comes back from the _o parameter.
    EXPECT_EQ(back.rawEvent()->name(), "purchase");
    EXPECT_EQ(back.rawEvent()->origin(), "app");
    EXPECT_EQ(back.rawEvent()->timestamp(), kNow - 10.25);
    EXPECT_EQ(back.rawEvent()->previousTimestamp(), kNow - 99.75);
    EXPECT_EQ(back.rawEvent()->parameters(), purchase->parameters());
  });
}

TEST_F(DatabaseEventsTest, AnArrayParameterReadsBackAsMaps) {
  // Written by protoc: two items of two nested parameters each.
  ns::Dictionary row = rowWithEventText(
      "params { name: \"_o\" string_value: \"auto\" } "
      "params { name: \"items\" "
      "  param_value { param_value { name: \"item_id\" string_value: \"a\" } param_value { name: \"qty\" int_value: 2 } } "
      "  param_value { param_value { name: \"item_id\" string_value: \"b\" } param_value { name: \"price\" double_value: "
      "1.5 } } }");
  worker([&] {
    ns::Error error;
    // The row goes straight to the decoder and is not written to the table, so this checks reading
    // separately from the database's own encoding.
    auto back = database_->rawEventDataFromDictionary(&row, &error);
    ASSERT_NE(back, nullptr) << error.description();
    EXPECT_EQ(back->rawEvent()->origin(), "auto");
    // Each outer param_value becomes one map of the array, and the param_values nested in it
    // become that map's entries. The maps need not share keys: the first has qty, the second
    // price. The _o parameter stays in the map even though it is also returned as the origin.
    MSRValueMap expected{
        {"_o", MSRValue::initWithString("auto")},
        {"items", MSRValue::initWithArray({{{"item_id", MSRValue::initWithString("a")}, {"qty", MSRValue::initWithInt64(2)}},
                                           {{"item_id", MSRValue::initWithString("b")},
                                            {"price", MSRValue::initWithDouble(1.5)}}})}};
    EXPECT_EQ(back->rawEvent()->parameters(), expected);
  });

  // The same through the database's own write.
  MSRValueMap parameters{{"items", MSRValue::initWithArray({{{"item_id", MSRValue::initWithString("a")},
                                                              {"qty", MSRValue::initWithInt64(2)}},
                                                             {{"item_id", MSRValue::initWithString("b")}}})}};
  auto withItems = event("view_cart", kNow, parameters);
  store({withItems}, metadata("i"));
  worker([&] {
    ns::Error error;
    auto events = database_->rawEventsWithMetadataFingerprint(metadataFingerprint(*metadata("i")), &error);
    ASSERT_TRUE(events && events->size() == 1) << error.description();
    EXPECT_EQ(events->front()->rawEvent()->parameters(), withItems->parameters());
  });
}

TEST_F(DatabaseEventsTest, UnreadableRowsAreRefused) {
  ns::Dictionary good = rowWithEventText("params { name: \"_o\" string_value: \"app\" }");
  // Copies the readable row without the named column, so each of these cases differs from the
  // accepted row in one respect.
  auto without = [&](const char* column) {
    ns::Dictionary row;
    for (const auto& [key, value] : good) {
      if (key != column) row.set(key, value);
    }
    return row;
  };
  ns::Dictionary nullRowID = good;
  nullRowID.set("rowid", ns::Value());
  // A negative ID passes the lookup that a missing or null ID fails. It is refused at the end,
  // when the raw event object is made, and so has code 2 and a different description.
  ns::Dictionary negativeRowID = good;
  negativeRowID.set("rowid", -1);
  ns::Dictionary garbage = good;
  garbage.set("data", bytesOf("\xff\xff\xff"));
  // The codes tell the stages apart: 1 when the dictionary or a needed column is missing, 3 when
  // the data does not parse as an event, and 2 when it parses but its contents or the row ID
  // cannot make a raw event.
  struct Case {
    const char* name;
    std::optional<ns::Dictionary> row;
    int64_t code;
    const char* description;
  } cases[] = {
      {"no row", std::nullopt, 1, "Received empty dictionary for getting raw event data"},
      {"no row id", without("rowid"), 1, "Unable to find row ID in the database dictionary"},
      {"a null row id", nullRowID, 1, "Unable to find row ID in the database dictionary"},
      {"no data", without("data"), 1, "Unable to find event data in the database dictionary"},
      {"no fingerprint", without("metadata_fingerprint"), 1, "Unable to find event metadata in the database dictionary"},
      {"data that is no event", garbage, 3, "Failed to parse event from data"},
      {"no origin", rowWithEventText("params { name: \"value\" int_value: 3 }"), 2,
       "Cannot create an event from database. Missing origin parameter"},
      {"an empty origin", rowWithEventText("params { name: \"_o\" string_value: \"\" }"), 2,
       "Cannot create an event from database. Missing origin parameter"},
      {"an origin that is no string", rowWithEventText("params { name: \"_o\" int_value: 1 }"), 2,
       "Cannot create an event from database. Origin parameter is not a string"},
      {"a parameter without a name",
       rowWithEventText("params { name: \"_o\" string_value: \"app\" } params { int_value: 1 }"), 2,
       "Failed to parse event params from data"},
      {"a negative row id", negativeRowID, 2, "Failed to initialize raw event data from dictionary"},
  };
  worker([&] {
    ns::Error error;
    // The unchanged row must decode first; otherwise the refusals below could have a cause that
    // all the rows share.
    ASSERT_NE(database_->rawEventDataFromDictionary(&good, &error), nullptr) << error.description();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      error = {};
      // The optional turns into a pointer here, so the case without a row passes null and not an
      // empty dictionary.
      EXPECT_EQ(database_->rawEventDataFromDictionary(c.row ? &*c.row : nullptr, &error), nullptr);
      EXPECT_EQ(describe(error), measurementError(c.code, c.description));
    }
  });
  EXPECT_TRUE(monitor_.contains(28001));
}

TEST_F(DatabaseEventsTest, ReadingOneFingerprint) {
  auto m = metadata("i");
  int64_t fingerprint = metadataFingerprint(*m);
  store({event("e1", kNow - 3), event("e2", kNow - 2), event("e3", kNow - 1)}, m);
  worker([&] {
    ns::Error error;
    auto unknown = database_->rawEventsWithMetadataFingerprint(fingerprint + 1, &error);
    ASSERT_TRUE(unknown.has_value()) << error.description();
    // A fingerprint without rows gives an empty list, not a missing one.
    EXPECT_TRUE(unknown->empty());

    // The filter is the store's: false ends the selection.
    auto firstTwo = database_->rawEventsWithMetadataFingerprint(
        fingerprint, &error, [](size_t index, const ns::Dictionary&) { return index < 2; });
    ASSERT_TRUE(firstTwo.has_value()) << error.description();
    // The indexes run from 0, so 0 and 1 are accepted, which are e1 and e2, and index 2 stops the
    // reading before e3.
    ASSERT_EQ(firstTwo->size(), 2u);
    EXPECT_EQ(firstTwo->back()->rawEvent()->name(), "e2");
  });

  // Rows that do not decode are skipped; a fingerprint with nothing else
  // answers none.
  sqlite(path_, "UPDATE raw_events SET data = x'FFFF' WHERE name = 'e2'");
  sqlite(path_, "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data) VALUES ('bad', 1, 5, x'FFFF')");
  worker([&] {
    ns::Error error;
    auto events = database_->rawEventsWithMetadataFingerprint(fingerprint, &error);
    ASSERT_TRUE(events.has_value()) << error.description();
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ(events->back()->rawEvent()->name(), "e3");
    // Compare the unknown fingerprint above: there no row matched and the list was empty, whereas
    // here one row matched but did not decode, and the result is no list at all. A caller has to
    // handle the two separately.
    EXPECT_EQ(database_->rawEventsWithMetadataFingerprint(5, &error), std::nullopt);
  });
}

TEST_F(DatabaseEventsTest, SchedulingReadsAndTheNextFingerprint) {
  auto m1 = metadata("one"), m2 = metadata("two");
  worker([&] {
    ns::Error error;
    EXPECT_EQ(database_->isRawEventsTableEmpty(&error), std::optional<bool>(true));
    EXPECT_EQ(database_->queryLatestRawEventTime(&error), std::nullopt);
    EXPECT_EQ(database_->containsRealtimeRawEventsWithError(&error), std::optional<bool>(false));
    EXPECT_EQ(database_->nextMetadataFingerprintToProcess(&error), std::nullopt);
    EXPECT_TRUE(error.domain().empty()) << error.description();
  });
  // The stores give row 1 to m1, row 2 to m2 and row 3 to m1 again. Timestamps deliberately run in
  // another order, so that c is older than b although it was stored later.
  store({event("a", kNow - 5)}, m1);
  store({event("b", kNow - 1)}, m2, true);
  store({event("c", kNow - 3)}, m1);
  worker([&] {
    ns::Error error;
    EXPECT_EQ(database_->isRawEventsTableEmpty(&error), std::optional<bool>(false));
    EXPECT_EQ(database_->queryLatestRawEventTime(&error), std::optional<double>(kNow - 1));
    EXPECT_EQ(database_->containsRealtimeRawEventsWithError(&error), std::optional<bool>(true));
    EXPECT_EQ(database_->nextMetadataFingerprintToProcess(&error), metadataFingerprint(*m1));

    ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(1, &error)) << error.description();
    // The next fingerprint is that of the lowest remaining row ID. Once row 1 is gone this is row
    // 2 with m2, although c under m1 has the earlier timestamp.
    EXPECT_EQ(database_->nextMetadataFingerprintToProcess(&error), metadataFingerprint(*m2));
    EXPECT_EQ(database_->containsRawEventWithMetadataFingerprint(metadataFingerprint(*m1), &error),
              std::optional<bool>(true));
    // The row ID is an inclusive upper bound, so 3 removes rows 2 and 3 and leaves m1 without
    // events. Both metadata rows are then unused and can be deleted.
    ASSERT_TRUE(database_->deleteRawEventsWithMaxRowID(3, &error)) << error.description();
    EXPECT_EQ(database_->containsRawEventWithMetadataFingerprint(metadataFingerprint(*m1), &error),
              std::optional<bool>(false));
    ASSERT_TRUE(database_->deleteUnusedRawEventsMetadata(&error)) << error.description();
  });
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events_metadata"), "0");
}

TEST_F(DatabaseEventsTest, StaleRawEventsGoWhetherOldOrInTheFuture) {
  store({event("old", kNow - 29 * kDay)}, metadata("old"));
  store({event("now", kNow)}, metadata("now"));
  store({event("future", kNow + 29 * kDay)}, metadata("future"));
  // The refusal is tested while all three rows are present, so the count that follows would reveal
  // a deletion made before the age was checked.
  expectRefused({{"a negative age",
                  [](MSRDatabase& d, ns::Error* e) { return d.deleteStaleRawEventsDataOlderThanMaxAge(-1, e); }, 1,
                  "Cannot delete stale raw events given negative time period"}});
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events"), "3");
  worker([&] {
    ns::Error error;
    // At 28 days, the events 29 days behind and 29 days ahead both fall outside the range. Each
    // event has metadata of its own, so one metadata row must remain with the one event.
    EXPECT_TRUE(database_->deleteStaleRawEventsDataOlderThanMaxAge(28 * kDay, &error)) << error.description();
  });
  EXPECT_EQ(sqlite(path_, "SELECT group_concat(name) FROM raw_events"), "now");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM raw_events_metadata"), "1") << "the unused metadata went too";
}

TEST_F(DatabaseEventsTest, AggregatesAreStoredByName) {
  // A row of an older version, its add-on columns NULL, reads with their
  // defaults.
  sqlite(path_, "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) "
                "VALUES ('_old', 4, 2, 1699999999.5)");
  worker([&] {
    ns::Error error;
    auto old = database_->eventAggregatesWithName("_old", &error);
    ASSERT_NE(old, nullptr) << error.description();
    EXPECT_EQ(old->lifetimeCount(), 4);
    EXPECT_EQ(old->currentBundleCount(), 2);
    EXPECT_EQ(old->currentSessionCount(), 0);
    EXPECT_EQ(old->lastFireTimestamp(), 1699999999.5);
    EXPECT_EQ(old->lastBundledTimestamp(), 0.0);
    // A missing ID stays unset instead of becoming 0, while the missing sampling rate reads as 1
    // and the other missing numbers as 0.
    EXPECT_EQ(old->lastSampledComplexEventID(), std::nullopt);
    EXPECT_EQ(old->lastSamplingRate(), 1);
    EXPECT_FALSE(old->lastExemptFromSampling());
    EXPECT_EQ(old->lastBundledDay(), 0);

    auto full = MSREventAggregates::initWithName("purchase", 7, 3, 2, kNow);
    full->setLastBundledTimestamp(kNow - 60);
    full->setLastSampledComplexEventID(99);
    full->setLastSamplingRate(10);
    full->setLastExemptFromSampling(true);
    full->setLastBundledDay(19675);
    ASSERT_TRUE(database_->updateEventAggregates(full, &error)) << error.description();
    // This name has an underscore inside it, unlike _old, which begins with one. The public count
    // of 2 shows that just a leading underscore excludes a name.
    ASSERT_TRUE(database_->updateEventAggregates(MSREventAggregates::initWithName("x_y", 1, 1, 1, kNow), &error));
    EXPECT_EQ(database_->eventAggregatesWithName("none", &error), nullptr);
    EXPECT_EQ(database_->publicEventCount(&error), std::optional<int64_t>(2)) << "purchase and x_y";
    auto all = database_->allEventAggregates(&error);
    // The list follows the order of insertion, which makes purchase the second entry, after _old.
    ASSERT_TRUE(all && all->size() == 3) << error.description();
    EXPECT_EQ(all->at(1)->name(), "purchase");
    EXPECT_EQ(all->at(1)->lastSampledComplexEventID(), std::optional<int64_t>(99));
    EXPECT_TRUE(all->at(1)->lastExemptFromSampling());
    ASSERT_TRUE(database_->clearCurrentSessionCounts(&error)) << error.description();
  });
  // Clearing sets the session count to 0 in the three rows and leaves the other columns alone. The
  // remaining empty columns of _old show that reading its defaults did not write them back,
  // whereas x_y, saved through the database, has them stored as 1, 0 and 0, with just its unset
  // event ID left NULL.
  EXPECT_EQ(sqlite(path_, "SELECT name, lifetime_count, current_bundle_count, current_session_count, "
                          "last_sampled_complex_event_id, last_sampling_rate, last_exempt_from_sampling, "
                          "last_bundled_day FROM events ORDER BY rowid"),
            "_old|4|2|0||||\npurchase|7|3|0|99|10|1|19675\nx_y|1|1|0||1|0|0");
  expectRefused({{"no aggregates", [](MSRDatabase& d, ns::Error* e) { return d.updateEventAggregates(nullptr, e); }, 3,
                  "Received empty event aggregates object for getting dictionary representation"}});
}

}  // namespace
}  // namespace msr_testing
