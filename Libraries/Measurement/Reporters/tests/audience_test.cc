// The audience evaluator on a real measurement database: audiences written
// by protoc and stored, events and properties evaluated, the stored rows
// and results read back with sqlite3 and protoc, every failure seen through
// a recording monitor.
#include <gtest/gtest.h>

#include <limits>

#include "Libraries/Measurement/Reporters/MSRAudience.h"
#include "Libraries/Measurement/Reporters/MSRAudienceFunctions.h"
#include "Libraries/Measurement/Storage/tests/DatabaseTestSupport.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"

namespace msr_testing {
namespace {

// Turns protobuf text format into the message object the evaluator takes. The text goes through
// protoc first, so a misspelled field name makes the encoding fail here instead of yielding a
// half-filled audience. Empty output counts as failure, which means a text that sets no field at
// all cannot be used: such a message encodes to zero bytes.
std::shared_ptr<MSRPBAudience> audienceFromText(const std::string& text) {
  std::string bytes = protoc("--encode=msrpb.Audience ConfigurationMessages.proto", text);
  EXPECT_FALSE(bytes.empty()) << text;
  return MSRPBAudience::initWithBuffer(bytesOf(bytes));
}

// Fixture that gives each test an open database and an evaluator on top of it. The helpers run
// evaluator calls inside worker blocks and hand back the plain result, while the stored rows are
// read from the database file. The tests can thus compare what a call reported with what it really
// wrote.
class MSRAudienceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    openDatabase();
    // The evaluator is built on database_, so the database has to be open before this line.
    audience_ = MSRAudience::initWithDatabase(database_);
  }
  void TearDown() override {
    // The fixture gives up its evaluator before the base class takes down the database beneath it.
    audience_.reset();
    DatabaseTest::TearDown();
  }

  // Stores a complete new configuration, one text per audience. The messages are encoded before
  // the worker block starts, so the block holds the evaluator call alone. The result is true even
  // when audiences were rejected by validation; tests of rejection must look at the tables and the
  // monitor.
  bool update(const std::vector<std::string>& texts) {
    std::vector<std::shared_ptr<MSRPBAudience>> audiences;
    for (const auto& text : texts) audiences.push_back(audienceFromText(text));
    bool stored = false;
    // The block writes to a local variable by reference and the variable is read on the next line,
    // so this helper, like the ones below, relies on worker finishing the block before it returns.
    worker([&] { stored = audience_->updateAudiences(audiences); });
    return stored;
  }

  // The event with its aggregates counted `count` times (lifetime and
  // session), evaluated in the pass of `cache` (none: a pass of its own).
  bool event(const std::string& name, double timestamp, const MSRValueMap& parameters = {}, int32_t count = 1,
             MSRAudienceTimestampsCache* cache = nullptr) {
    bool evaluated = false;
    worker([&] {
      // The same number fills all three counter arguments. With the default of 1, an
      // event_count_filter that compares against "0" comes out true, which is how several tests
      // make a filter true without any parameters.
      auto aggregates = MSREventAggregates::initWithName(name, count, count, count, timestamp);
      evaluated = audience_->evaluateFiltersForEventName(name, parameters, aggregates, timestamp, cache);
    });
    return evaluated;
  }

  // Evaluates the property filters for one value. The attribute is converted to its message form
  // first, since that is what the evaluator accepts. setTime travels inside the attribute,
  // evaluationTime beside it; when evaluationTime is absent, the set time is what ends up in a
  // sequence filter's stored timestamps, as the 6000 in SequenceAndDynamicTimestamps shows.
  bool property(const std::string& name, const MSRValue& value, double setTime,
                std::optional<double> evaluationTime = std::nullopt, MSRAudienceTimestampsCache* cache = nullptr) {
    bool evaluated = false;
    worker([&] {
      auto attribute = MSRUserAttribute::initWithOrigin("app", name, value, setTime);
      auto nano = attribute->protoUserAttribute();
      evaluated = audience_->evaluateFiltersForNanoUserProperty(*nano, cache, evaluationTime);
    });
    return evaluated;
  }

  // An audience's stored current (or previous) results as protoc prints
  // them; "" when the row or the column is empty.
  std::string stored(int32_t audienceID, const char* column = "current_results") {
    // The column name is pasted into the query as it stands, so it must be a real column of
    // audience_filter_values. Counting first tells a missing row or a NULL column apart from data,
    // and the blob is fetched and decoded just when there is exactly one.
    std::string rows = sql("SELECT count(1) FROM audience_filter_values WHERE audience_id = " +
                           std::to_string(audienceID) + " AND " + column + " IS NOT NULL");
    if (rows != "1") return "";
    std::string bytes = sqliteBlob(path_, std::string("SELECT ") + column +
                                              " FROM audience_filter_values WHERE audience_id = " +
                                              std::to_string(audienceID));
    return protoc("--decode=msrpb.ResultData UploadMessages.proto", bytes);
  }

  // Collects the results for an upload and prints each one as text. This is not a plain read:
  // bundling also updates the stored rows, so two calls in a row can give different answers, for
  // example new_audience true and then false.
  std::vector<std::string> bundleLeaves() {
    std::vector<std::shared_ptr<MSRPBAudienceLeafFilterResult>> leaves;
    bool done = false;
    worker([&] { done = audience_->resultsForBundling(&leaves); });
    EXPECT_TRUE(done);
    std::vector<std::string> texts;
    for (const auto& leaf : leaves) {
      auto bytes = leaf->protoBuffer();
      EXPECT_TRUE(bytes.has_value());
      texts.push_back(protoc("--decode=msrpb.AudienceLeafFilterResult UploadMessages.proto",
                             std::string(bytes->begin(), bytes->end())));
    }
    return texts;
  }

  // Queries the database file by its path instead of going through database_, so the answers do
  // not depend on the storage code under the evaluator.
  std::string sql(const std::string& query) { return sqlite(path_, query); }

  std::shared_ptr<MSRAudience> audience_;
};

// An audience of one event filter per name, filter IDs from 0.
std::string audienceText(int32_t id, std::vector<std::string> eventFilters,
                         std::vector<std::string> propertyFilters = {}) {
  // Each string is the body of one filter in protobuf text format, and the caller writes the
  // filter_id into it. Nothing is numbered here, which lets tests leave an ID out or repeat it.
  // For example, audienceText(1, {"filter_id: 0"}) gives "audience_id: 1 event_filters {
  // filter_id: 0 }".
  std::string text = "audience_id: " + std::to_string(id);
  for (const auto& filter : eventFilters) text += " event_filters { " + filter + " }";
  for (const auto& filter : propertyFilters) text += " property_filters { " + filter + " }";
  return text;
}

// An oversized list is refused as a whole, before the old configuration is touched. The caller
// still gets true, so the warning 6008 is the one sign that nothing was stored.
TEST_F(MSRAudienceTest, TooManyAudiencesStoreNothingAndReportSuccess) {
  ASSERT_TRUE(update({audienceText(1, {"filter_id: 0 event_name: \"kept\""})}));
  // The recorder is created after the setup, so messages from storing the first audience cannot
  // satisfy the check below.
  MonitorRecorder monitor;
  std::vector<std::string> many;
  // IDs 0 to 100 make 101 audiences. ID 1 is among them, so storing even part of the list could
  // replace the "kept" filter that the query looks for.
  for (int id = 0; id < 101; ++id) many.push_back(audienceText(id, {"filter_id: 0 event_name: \"new\""}));
  EXPECT_TRUE(update(many));
  EXPECT_TRUE(monitor.contains(6008));
  EXPECT_EQ(sql("SELECT audience_id, filter_id, event_name FROM event_filters"), "1|0|kept");
  // The old filters keep being evaluated.
  EXPECT_TRUE(event("kept", 1000));
  EXPECT_EQ(stored(1), "status: 1\nresults: 1\n");
}

// The limit itself is allowed: exactly 100 audiences are all stored.
TEST_F(MSRAudienceTest, ExactlyTheMaximumOfAudiencesIsStored) {
  MonitorRecorder monitor;
  std::vector<std::string> most;
  // IDs run from 0 to 99, one audience fewer than in the refused list above.
  for (int id = 0; id < 100; ++id) most.push_back(audienceText(id, {"filter_id: 0 event_name: \"new\""}));
  EXPECT_TRUE(update(most));
  EXPECT_FALSE(monitor.contains(6008));
  EXPECT_EQ(sql("SELECT count(DISTINCT audience_id) FROM event_filters"), "100");
}

// With a repeated audience ID the first audience wins and the later one is dropped. Event and
// property filters of one audience share a single range of IDs, because both kinds set bits in the
// same result words. Event filter 1 and property filter 1 therefore clash in audience 6, and its
// valid event filter "third" is dropped along with the property filter.
TEST_F(MSRAudienceTest, DuplicateAudienceAndFilterIDsRejectTheWholeAudience) {
  MonitorRecorder monitor;
  ASSERT_TRUE(update({audienceText(5, {"filter_id: 0 event_name: \"first\""}),
                      audienceText(5, {"filter_id: 0 event_name: \"second\""}),
                      audienceText(6, {"filter_id: 1 event_name: \"third\""},
                                   {"filter_id: 1 property_name: \"tier\" filter { string_filter { match_type: 5 "
                                    "expression: \"gold\" } }"})}));
  EXPECT_EQ(sql("SELECT audience_id || ':' || event_name FROM event_filters"), "5:first");
  EXPECT_EQ(sql("SELECT count(1) FROM property_filters"), "0");
  std::vector<std::string> errors;
  // Code 6009 carries the validation error as its second context. The errors are gathered in the
  // order they were reported, and the comparison below depends on that order: audience 5 comes
  // before audience 6.
  for (const auto& message : monitor.messages()) {
    if (message.code == 6009 && message.contexts.size() == 2 && message.contexts[1].error()) {
      errors.push_back(describe(*message.contexts[1].error()));
    }
  }
  EXPECT_EQ(errors, (std::vector<std::string>{measurementError(9, "Duplicate audience ID"),
                                              measurementError(11, "Duplicate property filter ID")}));
}

// Runs one audience per validation rule and checks the error code, the exact text and that no
// filter was stored. Since no case leaves rows behind, the cases can share one database without a
// reset between them.
TEST_F(MSRAudienceTest, EachValidationRuleWithItsText) {
  const std::string stringFilter = "string_filter { match_type: 2 expression: \"a\" }";
  const std::string numberFilter = "number_filter { comparison_type: 2 comparison_value: \"1\" }";
  std::string tooManyParameters = "filter_id: 0 event_name: \"e\"";
  // Each of the 26 parameter filters is valid by itself, so their number is what the rule rejects.
  for (int i = 0; i < 26; ++i) tooManyParameters += " filters { param_name: \"p\" " + stringFilter + " }";
  std::string elevenFilters = "audience_id: 1";
  // The filter IDs run from 0 to 10. ID 10 would also break the ID range rule of event filters,
  // but the expected error is the audience's own count rule with code 9.
  for (int i = 0; i < 11; ++i) elevenFilters += " event_filters { filter_id: " + std::to_string(i) + " event_name: \"e\" }";
  struct Case {
    std::string audience;
    int64_t code;
    const char* text;
  };
  // Code 9 marks errors of the audience itself, 10 those of an event filter and 11 those of a
  // property filter. Some texts cover two inputs: an absent and an empty event name read the same,
  // and so do a filter with both a number and a string part and one with neither.
  const std::vector<Case> cases = {
      {"event_filters { filter_id: 0 event_name: \"e\" }", 9, "Missing audience ID"},
      {"audience_id: -1 event_filters { filter_id: 0 event_name: \"e\" }", 9, "Audience ID is negative"},
      {"audience_id: 1", 9, "Audience missing filters arrays"},
      {elevenFilters, 9, "Audience filter count out of range"},
      {audienceText(1, {"filter_id: 0"}), 10, "Event filter missing event name"},
      {audienceText(1, {"filter_id: 0 event_name: \"\""}), 10, "Event filter missing event name"},
      {audienceText(1, {"event_name: \"e\""}), 10, "Missing event filter ID"},
      {audienceText(1, {"filter_id: 10 event_name: \"e\""}), 10, "Event filter ID is out of range"},
      {audienceText(1, {"filter_id: -1 event_name: \"e\""}), 10, "Event filter ID is out of range"},
      {audienceText(1, {"filter_id: 2 event_name: \"e\"", "filter_id: 2 event_name: \"f\""}), 10,
       "Duplicate event filter ID"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" event_count_filter { comparison_type: 2 match_as_float: true "
                        "comparison_value: \"1\" }"}),
       10, "Event filter has float event count filter"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" event_count_filter { comparison_type: 2 }"}), 10,
       "Event filter has invalid event count filter"},
      {audienceText(1, {tooManyParameters}), 10, "Event filter parameters filters count out of range"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" filters { " + stringFilter + " }"}), 10,
       "Event filter missing parameter name"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" filters { param_name: \"p\" " + stringFilter + " " +
                        numberFilter + " }"}),
       10, "Event filter must have exactly one of number or string filter"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" filters { param_name: \"p\" }"}), 10,
       "Event filter must have exactly one of number or string filter"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" filters { param_name: \"p\" number_filter { comparison_type: "
                        "7 } }"}),
       10, "Event filter has invalid number filter"},
      {audienceText(1, {"filter_id: 0 event_name: \"e\" filters { param_name: \"p\" string_filter { match_type: 1 "
                        "expression: \"(\" } }"}),
       10, "Event filter has invalid string filter"},
      {audienceText(1, {}, {"filter_id: 0 filter { " + stringFilter + " }"}), 11,
       "Property filter missing property name"},
      {audienceText(1, {}, {"property_name: \"p\" filter { " + stringFilter + " }"}), 11, "Missing property filter ID"},
      {audienceText(1, {}, {"filter_id: 10 property_name: \"p\" filter { " + stringFilter + " }"}), 11,
       "Property filter ID is out of range"},
      {audienceText(1, {}, {"filter_id: 0 property_name: \"p\""}), 11, "Property filter has no filter"},
      {audienceText(1, {}, {"filter_id: 0 property_name: \"p\" filter { " + stringFilter + " " + numberFilter + " }"}),
       11, "Property filter must have exactly one of number or string filter"},
      {audienceText(1, {}, {"filter_id: 0 property_name: \"p\" filter { number_filter { comparison_type: 4 } }"}), 11,
       "Property filter has invalid number filter"},
      {audienceText(1, {}, {"filter_id: 0 property_name: \"p\" filter { string_filter { match_type: 6 } }"}), 11,
       "Property filter has invalid string filter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.audience);
    MonitorRecorder monitor;
    // The update itself must succeed, because a rejected audience is skipped and reported, not
    // treated as a failed call.
    ASSERT_TRUE(update({c.audience}));
    std::string error;
    for (const auto& message : monitor.messages()) {
      // Level and context count are checked too, so a message of another shape leaves the text
      // empty and fails the comparison. If several messages match, the last one is kept.
      if (message.code == 6009 && message.level == 2 && message.contexts.size() == 2 && message.contexts[1].error()) {
        error = describe(*message.contexts[1].error());
      }
    }
    EXPECT_EQ(error, measurementError(c.code, c.text));
    EXPECT_EQ(sql("SELECT (SELECT count(1) FROM event_filters) + (SELECT count(1) FROM property_filters)"), "0");
  }
}

// A configuration may use public event, parameter and property names, while events are evaluated
// under their internal ones. Without the translation on storing, a filter for "session_start"
// would not match the event "_s".
TEST_F(MSRAudienceTest, PublicNamesAreStoredInInternalForm) {
  ASSERT_TRUE(update({audienceText(
      2,
      {"filter_id: 0 event_name: \"session_start\" filters { param_name: \"engagement_time_msec\" number_filter { "
       "comparison_type: 2 comparison_value: \"10\" } }"},
      {"filter_id: 1 property_name: \"first_open_time\" filter { number_filter { comparison_type: 2 "
       "comparison_value: \"0\" } }"})}));
  EXPECT_EQ(sql("SELECT event_name FROM event_filters"), "_s");
  EXPECT_EQ(sql("SELECT property_name FROM property_filters"), "_fot");
  // The name is kept twice, in the event_name column used above and inside the serialized filter.
  // Both copies and the parameter name within the filter have to be translated, so the blob is
  // decoded as well.
  std::string eventFilter =
      protoc("--decode=msrpb.EventFilter ConfigurationMessages.proto", sqliteBlob(path_, "SELECT data FROM event_filters"));
  EXPECT_NE(eventFilter.find("event_name: \"_s\""), std::string::npos) << eventFilter;
  EXPECT_NE(eventFilter.find("param_name: \"_et\""), std::string::npos) << eventFilter;
  // The stored filter matches the events the engine stores.
  EXPECT_TRUE(event("_s", 1000, {{"_et", MSRValue::initWithInt64(11)}}));
  EXPECT_EQ(stored(2), "status: 1\nresults: 1\n");
  EXPECT_TRUE(property("_fot", MSRValue::initWithInt64(1700000000000), 1000));
  // Event filter 0 and property filter 1 write to the same row: bit 0 was set by the event, the
  // property adds bit 1, and 1 + 2 gives 3.
  EXPECT_EQ(stored(2), "status: 3\nresults: 3\n");
}

// Results are kept in 64-bit words, one bit per filter ID. ID 70 is 1 * 64 + 6, so its bit is
// number 6 of word 1 with the value 64, and word 0 has to be written as 0 to hold its place.
TEST_F(MSRAudienceTest, Filter70LivesInBit6OfWord1) {
  worker([&] {
    ns::Error error;
    auto data = bytesOf(protoc("--encode=msrpb.EventFilter ConfigurationMessages.proto",
                               "filter_id: 70 event_name: \"e\""));
    // The filter goes straight into the database because updateAudiences rejects filter IDs this
    // high. A failed ASSERT_TRUE leaves the lambda but not the test, so the test body would still
    // run on.
    ASSERT_TRUE(database_->updateEventFilters({MSREventFilter::initWithAudienceID(3, 70, "e", data, false, false, false)},
                                              &error))
        << error.description();
  });
  EXPECT_TRUE(event("e", 1000));
  EXPECT_EQ(stored(3), "status: 0\nstatus: 64\nresults: 0\nresults: 64\n");
  EXPECT_EQ(MSRFilterWordIndex(70), 1);
  EXPECT_EQ(MSRFilterBitIndex(70), 6);
}

// Filter IDs 32 to 63 have bits of their own in the upper half of word 0,
// apart from IDs 0 to 31, whether set, read or cleared at a session start.
TEST_F(MSRAudienceTest, FilterIDsFrom32To63HaveTheUpperHalfOfWord0) {
  // The IDs are picked to expose a shift done in 32 bits: 40 - 32 is 8, so filters 40 and 8 would
  // then land on the same bit.
  const std::string book = "event_name: \"buy\" filters { param_name: \"item\" string_filter { match_type: 5 "
                           "expression: \"book\" } }";
  const std::string counted = "event_name: \"a\" event_count_filter { comparison_type: 2 comparison_value: \"0\" }";
  worker([&] {
    // Session scope is passed as an argument of the stored filter and is absent from the message
    // text. Filter 41 is the one that has it, so it alone should be cleared further down.
    auto filter = [](int32_t id, const std::string& name, const std::string& text, bool sessionScoped) {
      auto data = bytesOf(protoc("--encode=msrpb.EventFilter ConfigurationMessages.proto",
                                 "filter_id: " + std::to_string(id) + " " + text));
      return MSREventFilter::initWithAudienceID(1, id, name, data, sessionScoped, false, false);
    };
    ns::Error error;
    ASSERT_TRUE(database_->updateEventFilters({filter(40, "buy", book, false),
                                               filter(8, "b", "event_name: \"b\"", false),
                                               filter(41, "a", counted, true)},
                                              &error))
        << error.description();
  });
  // Cuts the output before the timestamps, leaving the status and result words. When there are no
  // timestamps, find returns npos and substr keeps the whole text.
  auto words = [&] { return stored(1).substr(0, stored(1).find("dynamic")); };
  EXPECT_TRUE(event("buy", 1000, {{"item", MSRValue::initWithString("pen")}}));
  // 1099511627776 is 2^40, the bit of filter 40. A status bit says that the filter was evaluated
  // and a result bit that it was true, so the wrong item sets the first and not the second.
  EXPECT_EQ(words(), "status: 1099511627776\nresults: 0\n");
  EXPECT_TRUE(event("buy", 1001, {{"item", MSRValue::initWithString("book")}}));
  EXPECT_TRUE(event("b", 1002));
  // Filter 8 adds 2^8 = 256 to both words, giving 1099511628032.
  EXPECT_EQ(words(), "status: 1099511628032\nresults: 1099511628032\n");
  EXPECT_TRUE(event("buy", 1003, {{"item", MSRValue::initWithString("pen")}}));
  EXPECT_EQ(words(), "status: 1099511628032\nresults: 1099511628032\n") << "a true filter is not evaluated again";
  EXPECT_TRUE(event("a", 1004));
  // Filter 41 adds 2^41 = 2199023255552, which makes 3298534883584. The session clear below must
  // take away exactly this amount and leave bits 40 and 8 alone.
  EXPECT_EQ(words(), "status: 3298534883584\nresults: 3298534883584\n");
  bool cleared = false;
  worker([&] { cleared = audience_->clearEvaluationResultsForSessionScopedFilters(); });
  EXPECT_TRUE(cleared);
  EXPECT_EQ(words(), "status: 1099511628032\nresults: 1099511628032\n");
}

// The same condition is stored in two audiences, one of them dynamic. A plain filter is done once
// its result bit is set, whereas a dynamic one is evaluated again on later events.
TEST_F(MSRAudienceTest, APlainFilterThatBecameTrueIsNeverEvaluatedAgain) {
  const std::string withParameter = "event_name: \"buy\" filters { param_name: \"item\" string_filter { match_type: 5 "
                                    "expression: \"book\" } }";
  ASSERT_TRUE(update({audienceText(1, {"filter_id: 0 " + withParameter}),
                      audienceText(2, {"filter_id: 0 dynamic: true " + withParameter})}));
  EXPECT_TRUE(event("buy", 1000, {{"item", MSRValue::initWithString("pen")}}));
  // Status 1 with results 0 means evaluated and false. A plain filter in this state is still open,
  // which is why the next event can make it true.
  EXPECT_EQ(stored(1), "status: 1\nresults: 0\n");
  EXPECT_TRUE(event("buy", 1001, {{"item", MSRValue::initWithString("book")}}));
  EXPECT_EQ(stored(1), "status: 1\nresults: 1\n");
  // Recording starts once both filters are true, so the count of 7009 below comes from the event
  // without parameters alone.
  MonitorRecorder monitor;
  EXPECT_TRUE(event("buy", 1002));
  EXPECT_EQ(stored(1), "status: 1\nresults: 1\n");
  // Only the dynamic filter was looked at again (once: one missing
  // parameter), and it stays true: an event filter does not fall back.
  const auto codes = monitor.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 7009), 1);
  EXPECT_TRUE(event("buy", 1003, {{"item", MSRValue::initWithString("pen")}}));
  EXPECT_NE(stored(2).find("results: 1\n"), std::string::npos) << stored(2);
}

// Three filters share one condition and differ in their flags. When the value changes from gold to
// silver, 7 becomes 5: bit 1 of the dynamic filter is cleared, while the plain filter 0 and the
// session-scoped filter 2 keep theirs.
TEST_F(MSRAudienceTest, PropertyFiltersFallBackOnlyWhenDynamicAndNotSessionScoped) {
  const std::string gold = "property_name: \"tier\" filter { string_filter { match_type: 5 expression: \"gold\" } }";
  ASSERT_TRUE(update({audienceText(1, {}, {"filter_id: 0 " + gold, "filter_id: 1 dynamic: true " + gold,
                                           "filter_id: 2 dynamic: true session_scoped: true " + gold})}));
  EXPECT_TRUE(property("tier", MSRValue::initWithString("gold"), 1000));
  // The first 20 characters are exactly "status: 7\nresults: 7", which leaves out the timestamps
  // that dynamic filters also store.
  EXPECT_EQ(stored(1).substr(0, 20), "status: 7\nresults: 7");
  EXPECT_TRUE(property("tier", MSRValue::initWithString("silver"), 2000));
  EXPECT_EQ(stored(1).substr(0, 20), "status: 7\nresults: 5");

  MonitorRecorder monitor;
  worker([&] {
    // This attribute carries the name "tier" and no value. The evaluator has to report that and
    // return false even though stored filters match the name.
    auto empty = MSRPBUserAttribute::initWithMessageInfo(nullptr);
    MSRPBMessageSetString(empty.get(), 1, "tier");
    EXPECT_FALSE(audience_->evaluateFiltersForNanoUserProperty(*empty, nullptr, std::nullopt));
  });
  EXPECT_TRUE(monitor.contains(6039));
}

// Audience 1 mixes a session-scoped filter with a plain one, and audience 2 has the session-scoped
// one alone. The clear therefore takes both of its paths: one row is rewritten with the bits that
// remain, the other has none left and is deleted.
TEST_F(MSRAudienceTest, ASessionStartClearsSessionScopedBitsAndDeletesAnEmptiedRow) {
  const std::string counted = "event_name: \"a\" session_scoped: true event_count_filter { comparison_type: 2 "
                              "comparison_value: \"0\" }";
  ASSERT_TRUE(update({audienceText(1, {"filter_id: 0 " + counted, "filter_id: 1 event_name: \"b\""}),
                      audienceText(2, {"filter_id: 0 " + counted})}));
  EXPECT_TRUE(event("a", 1000));
  EXPECT_TRUE(event("b", 1001));
  // Filter 0 is not marked dynamic and still has a dynamic timestamp, so session scope is enough
  // to get one. Filter 1 has neither flag and stores its bits only.
  EXPECT_EQ(stored(1),
            "status: 3\nresults: 3\ndynamic_filter_timestamps {\n  filter_id: 0\n  timestamp_millis: 1000\n}\n");
  EXPECT_EQ(stored(2), "status: 1\nresults: 1\ndynamic_filter_timestamps {\n  filter_id: 0\n  timestamp_millis: 1000\n}\n");
  bool cleared = false;
  worker([&] { cleared = audience_->clearEvaluationResultsForSessionScopedFilters(); });
  EXPECT_TRUE(cleared);
  // Clearing takes 3 down to 2 in both words, and the timestamp of the cleared filter goes as
  // well.
  EXPECT_EQ(stored(1), "status: 2\nresults: 2\n");
  EXPECT_EQ(sql("SELECT count(1) FROM audience_filter_values WHERE audience_id = 2"), "0");
  // The row before the clear became the previous results.
  EXPECT_EQ(stored(1, "previous_results").substr(0, 20), "status: 3\nresults: 3");
}

// Each bundle compares an audience's current results with those kept from the bundle before. The
// first one is marked new, an unchanged one carries no previous_data, and after a change the old
// state is sent next to the new one, here status 1 beside status 3.
TEST_F(MSRAudienceTest, NewAudienceAndPreviousDataAcrossBundles) {
  ASSERT_TRUE(update({audienceText(4, {"filter_id: 0 event_name: \"a\"", "filter_id: 1 event_name: \"b\""})}));
  EXPECT_EQ(bundleLeaves(), std::vector<std::string>{}) << "nothing evaluated yet";
  EXPECT_TRUE(event("a", 1000));
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{
                                "audience_id: 4\ncurrent_data {\n  status: 1\n  results: 1\n}\nnew_audience: true\n"}));
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{
                                "audience_id: 4\ncurrent_data {\n  status: 1\n  results: 1\n}\nnew_audience: false\n"}));
  EXPECT_TRUE(event("b", 1001));
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{"audience_id: 4\ncurrent_data {\n  status: 3\n  results: 3\n}\n"
                                                      "previous_data {\n  status: 1\n  results: 1\n}\n"
                                                      "new_audience: false\n"}));
}

// Follows one sequence filter through three bundles. The first sends both times. The second finds
// nothing changed, sends just 2000 and stores that shortened form. The third sees shortened and
// full data side by side, which differ, so previous_data appears although no event came in
// between.
TEST_F(MSRAudienceTest, AnUnchangedAudienceBundlesOnlyItsLatestSequenceTime) {
  ASSERT_TRUE(update({audienceText(1, {"filter_id: 0 sequence: true event_name: \"s\""})}));
  {
    MSRAudienceTimestampsCache pass;
    EXPECT_TRUE(event("s", 1000, {}, 1, &pass));
    EXPECT_TRUE(event("s", 2000, {}, 2, &pass));
  }
  const std::string both = "  status: 1\n  results: 1\n  sequence_filter_timestamps {\n    filter_id: 0\n"
                           "    eval_timestamps: 1000\n    eval_timestamps: 2000\n  }\n";
  const std::string last = "  status: 1\n  results: 1\n  sequence_filter_timestamps {\n    filter_id: 0\n"
                           "    eval_timestamps: 2000\n  }\n";
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{"audience_id: 1\ncurrent_data {\n" + both +
                                                      "}\nnew_audience: true\n"}));
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{"audience_id: 1\ncurrent_data {\n" + last +
                                                      "}\nnew_audience: false\n"}));
  // The cut data is now the current one, the uncut the previous one.
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{"audience_id: 1\ncurrent_data {\n" + last +
                                                      "}\nprevious_data {\n" + both + "}\nnew_audience: false\n"}));
}

// Rows that cannot be used are reported and left out, and bundling still succeeds for the rest.
// One bad row must not hold back the results of other audiences.
TEST_F(MSRAudienceTest, StoredResultsThatCannotBeBundledAreSkipped) {
  // 7: no ResultData; 8: nothing evaluated; 9: one filter evaluated.
  ASSERT_EQ(sql("INSERT INTO audience_filter_values (audience_id, current_results) VALUES "
                "(7, X'0AFF'), (8, X'0800'), (9, X'08011001')"),
            "");
  MonitorRecorder monitor;
  EXPECT_EQ(bundleLeaves(), (std::vector<std::string>{
                                "audience_id: 9\ncurrent_data {\n  status: 1\n  results: 1\n}\nnew_audience: true\n"}));
  EXPECT_TRUE(monitor.contains(6020));
  EXPECT_TRUE(monitor.contains(6021));
  // A result missing its result words answers "not true" for every filter.
  worker([&] {
    // The status word marks filter 0 as evaluated, but there is no result word to read its answer
    // from. The check has to fall back to false and report 6023.
    auto result = MSRFilterResult::initWithAudienceID(8, ns::Data{0x08, 0x01}, std::nullopt);
    EXPECT_FALSE(MSRAudience::isFilterResult(result.get(), 0));
  });
  EXPECT_TRUE(monitor.contains(6023));
}

// Dynamic filters keep one latest time, sequence filters a list of times. Fractions are cut off in
// both cases, so 2000.2 is stored as 2000.
TEST_F(MSRAudienceTest, SequenceAndDynamicTimestamps) {
  ASSERT_TRUE(update({audienceText(1, {"filter_id: 0 dynamic: true event_name: \"d\"",
                                       "filter_id: 1 sequence: true event_name: \"s\""},
                                   {"filter_id: 2 sequence: true property_name: \"p\" filter { string_filter { "
                                    "match_type: 2 expression: \"x\" } }"})}));
  MonitorRecorder monitor;
  {
    // The events inside this block share one cache and so count as a single pass. That is why 3000
    // and 4000 are both kept for the sequence filter.
    MSRAudienceTimestampsCache pass;
    EXPECT_TRUE(event("d", 1000.9, {}, 1, &pass));
    EXPECT_TRUE(event("d", 2000.2, {}, 2, &pass));
    EXPECT_TRUE(event("d", 1500, {}, 3, &pass));  // earlier: logged, the later time stays
    EXPECT_TRUE(event("s", 3000.2, {}, 1, &pass));
    EXPECT_TRUE(event("s", 3000.7, {}, 2, &pass));  // the same whole second: not added
    EXPECT_TRUE(event("s", 4000, {}, 3, &pass));
    EXPECT_TRUE(property("p", MSRValue::initWithString("xy"), 5000, std::nullopt, &pass));
    EXPECT_TRUE(property("p", MSRValue::initWithString("xz"), 6000, std::nullopt, &pass));
  }
  EXPECT_TRUE(monitor.contains(6037));
  // The property sequence filter holds just 6000, not 5000 and 6000: unlike the event sequence,
  // its later time replaces the earlier one.
  EXPECT_EQ(stored(1), "status: 7\nresults: 7\n"
                       "dynamic_filter_timestamps {\n  filter_id: 0\n  timestamp_millis: 2000\n}\n"
                       "sequence_filter_timestamps {\n  filter_id: 1\n  eval_timestamps: 3000\n  eval_timestamps: 4000\n}\n"
                       "sequence_filter_timestamps {\n  filter_id: 2\n  eval_timestamps: 6000\n}\n");
  // A new pass starts from each sequence's last time.
  EXPECT_TRUE(event("s", 7000));
  EXPECT_NE(stored(1).find("filter_id: 1\n  eval_timestamps: 4000\n  eval_timestamps: 7000\n}"), std::string::npos)
      << stored(1);
  // A time out of the int64 range is written saturated, not undefined.
  EXPECT_TRUE(event("d", 1e300));
  EXPECT_NE(stored(1).find("timestamp_millis: 9223372036854775807"), std::string::npos) << stored(1);
}

// Result rows outlive their filters until there are too many of them. The cleanup then spares
// audiences configured before the update as well as those just accepted, so 1000 and 1001 stay and
// the other 199 rows go.
TEST_F(MSRAudienceTest, PastTheResultMaximumResultsOfAudiencesGoneAreDeleted) {
  ASSERT_TRUE(update({audienceText(1000, {"filter_id: 0 event_name: \"old\""})}));
  // 201 results, one more than the default maximum: 1000 is configured
  // now, 1001 will be accepted, the rest belong to nothing.
  ASSERT_EQ(sql("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                "INSERT INTO audience_filter_values (audience_id, current_results) SELECT i, X'0801' FROM n"),
            "");
  MonitorRecorder monitor;
  ASSERT_TRUE(update({audienceText(1001, {"filter_id: 0 event_name: \"new\""})}));
  EXPECT_TRUE(monitor.contains(6016));
  EXPECT_EQ(sql("SELECT audience_id FROM audience_filter_values ORDER BY 1"), "1000\n1001");
  EXPECT_EQ(sql("SELECT audience_id FROM event_filters"), "1001");
  // At the maximum nothing is deleted.
  monitor.clear();
  // Two rows are left, far below the maximum. Audience 1000 is by now neither configured nor newly
  // accepted, yet its row stays, which shows that the cleanup depends on the row count.
  ASSERT_TRUE(update({audienceText(1002, {"filter_id: 0 event_name: \"newer\""})}));
  EXPECT_FALSE(monitor.contains(6016));
  EXPECT_EQ(sql("SELECT count(1) FROM audience_filter_values"), "2");
}

// Converting NaN or an out-of-range double to int64_t is undefined in C++, so these inputs need
// answers of their own.
TEST(MSRAudienceWholeSecondsTest, TruncatesAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    int64_t expected;
  };
  // 9223372036854775808.0 is 2^63, one more than the largest int64_t. That largest value has no
  // exact double and would round up to 2^63, so the upper bound is the easy one to get wrong. The
  // lower bound -2^63 is exact and is returned as it is.
  for (const Case& c : std::vector<Case>{{1.9, 1},
                                         {-1.9, -1},
                                         {nan, 0},
                                         {inf, std::numeric_limits<int64_t>::max()},
                                         {-inf, std::numeric_limits<int64_t>::min()},
                                         {9223372036854775808.0, std::numeric_limits<int64_t>::max()},
                                         {-9223372036854775808.0, std::numeric_limits<int64_t>::min()}}) {
    EXPECT_EQ(MSRAudienceWholeSeconds(c.seconds), c.expected) << c.seconds;
  }
}

// Each case prepares a working database, breaks one table or one kind of write, and expects the
// call to return false with the code of the step that failed.
TEST_F(MSRAudienceTest, DatabaseFailuresEndTheCallWithTheirCode) {
  // Filter 0 is session-scoped and filter 1 is not. The session cases rely on this difference to
  // reach either the delete or the update of a row.
  const std::string setup = audienceText(1, {"filter_id: 0 event_name: \"e\" session_scoped: true"},
                                         {"filter_id: 1 property_name: \"p\" filter { string_filter { match_type: 2 "
                                          "expression: \"x\" } }"});
  // The trigger makes inserts into one table fail while reads and deletes still work, so the call
  // gets as far as its save step.
  auto failInsert = [](const char* table) {
    return std::string("CREATE TRIGGER refuse BEFORE INSERT ON ") + table + " BEGIN SELECT RAISE(FAIL, 'refused'); END";
  };
  auto clearSession = [&] {
    // The flag starts as true so that a block which never ran cannot pass for the expected
    // failure.
    bool done = true;
    worker([&] { done = audience_->clearEvaluationResultsForSessionScopedFilters(); });
    return done;
  };
  auto bundle = [&] {
    std::vector<std::shared_ptr<MSRPBAudienceLeafFilterResult>> leaves;
    bool done = true;
    worker([&] { done = audience_->resultsForBundling(&leaves); });
    // A failed bundle must not hand out results, so the list has to stay empty too.
    EXPECT_TRUE(leaves.empty());
    return done;
  };
  struct Case {
    const char* name;
    // With 1, the row holds just the session-scoped bit, so a session clear empties it and runs
    // into the refused delete. With 2, bit 1 of the property filter remains, the row goes from 3
    // to 2 and the clear runs into the refused update.
    int evaluateFirst;  // results stored before: 1 of the event filter, 2 of both filters
    std::string sabotage;
    std::function<bool()> call;
    int64_t code;
  };
  // Where saving a changed row is to fail, both UPDATE and INSERT are refused, so the case does
  // not depend on which statement the storage uses.
  const std::vector<Case> cases = {
      {"update: delete event filters", 0, "DROP TABLE event_filters", [&] { return update({setup}); }, 6010},
      {"update: delete property filters", 0, "DROP TABLE property_filters", [&] { return update({setup}); }, 6011},
      {"update: save event filters", 0, failInsert("event_filters"), [&] { return update({setup}); }, 6012},
      {"update: save property filters", 0, failInsert("property_filters"), [&] { return update({setup}); }, 6013},
      {"update: read results", 0, "DROP TABLE audience_filter_values", [&] { return update({setup}); }, 6015},
      {"event: read filters", 0, "DROP TABLE event_filters", [&] { return event("e", 1); }, 6000},
      {"event: read result", 0, "DROP TABLE audience_filter_values", [&] { return event("e", 1); }, 6001},
      {"event: save results", 0, failInsert("audience_filter_values"), [&] { return event("e", 1); }, 6003},
      {"property: read filters", 0, "DROP TABLE property_filters",
       [&] { return property("p", MSRValue::initWithString("x"), 1); }, 6004},
      {"property: read result", 0, "DROP TABLE audience_filter_values",
       [&] { return property("p", MSRValue::initWithString("x"), 1); }, 6005},
      {"property: save results", 0, failInsert("audience_filter_values"),
       [&] { return property("p", MSRValue::initWithString("x"), 1); }, 6007},
      {"bundle: read results", 1, "DROP TABLE audience_filter_values",
       bundle,
       6019},
      {"bundle: save results", 1, "CREATE TRIGGER refuse_update BEFORE UPDATE ON audience_filter_values BEGIN SELECT "
                                     "RAISE(FAIL, 'refused'); END; " + failInsert("audience_filter_values"),
       bundle,
       6022},
      {"session: read filters", 1, "DROP TABLE event_filters",
       clearSession,
       6040},
      {"session: read results", 1, "DROP TABLE audience_filter_values",
       clearSession,
       6041},
      {"session: delete emptied row", 1,
       "CREATE TRIGGER refuse BEFORE DELETE ON audience_filter_values BEGIN SELECT RAISE(FAIL, 'refused'); END",
       clearSession,
       6042},
      {"session: update cleared row", 2,
       "CREATE TRIGGER refuse_update BEFORE UPDATE ON audience_filter_values BEGIN SELECT RAISE(FAIL, 'refused'); END; " +
           failInsert("audience_filter_values"),
       clearSession,
       6043},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker([&] {
      ns::Error error;
      // The reset takes away the dropped tables and triggers of the case before, so every case
      // starts from a fresh database.
      ASSERT_TRUE(database_->reset(&error)) << error.description();
    });
    // The prefix of the name controls the flow: "update:" is 7 characters long, and such cases
    // start without stored audiences because the update is itself the call under test. Renaming a
    // case can therefore change what it does.
    if (std::string_view(c.name).substr(0, 7) != "update:") { ASSERT_TRUE(update({setup})); }
    if (c.evaluateFirst >= 1) { ASSERT_TRUE(event("e", 1)); }
    if (c.evaluateFirst >= 2) { ASSERT_TRUE(property("p", MSRValue::initWithString("x"), 1)); }
    // The sabotage has to follow the setup and the evaluations, which need the tables intact.
    // Empty output shows that sqlite3 accepted the statements.
    ASSERT_EQ(sql(c.sabotage), "");
    // Recording begins after the sabotage, so the expected code can come from the tested call and
    // not from its preparation.
    MonitorRecorder monitor;
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(monitor.contains(c.code)) << ::testing::PrintToString(monitor.codes());
  }
}

}  // namespace
}  // namespace msr_testing
