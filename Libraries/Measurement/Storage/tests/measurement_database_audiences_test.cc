// Audience filters, their results and complex events on the real file.
#include "Libraries/Measurement/Storage/tests/DatabaseTestSupport.h"

namespace msr_testing {
namespace {

// Exercises the database's storage of audience filters, filter results and the main events of
// complex events. Library calls run inside worker(), and between them the same file is read or
// altered through sqlite(path_), so a test can compare what the library returns with what the
// columns hold, or plant a row the library would not write. Filters carry an encoded message next
// to their own fields, and several tests make the two disagree to show which one is believed. The
// last test goes through the arguments that are refused and confirms that none of them left a row.
class DatabaseAudiencesTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    openDatabase();
  }

  // A filter message encoded by protoc from its text form.
  static ns::Data filterData(const std::string& message, const std::string& text) {
    // The bytes come from protoc and the schema, not from the library's own encoder. Empty output
    // is taken as a failure, so the text must set at least one field.
    std::string bytes = protoc("--encode=msrpb." + message + " ConfigurationMessages.proto", text);
    EXPECT_FALSE(bytes.empty()) << text;
    return bytesOf(bytes);
  }

  static std::shared_ptr<MSREventFilter> eventFilter(int32_t audience, int32_t filter, const std::string& name,
                                                     const std::string& text, bool sessionScoped = false) {
    // sessionScoped is passed apart from the message text, so a test can set one without the
    // other. The two remaining flags stay false here; a filter read back as dynamic or as a
    // sequence can owe that only to its message.
    return MSREventFilter::initWithAudienceID(audience, filter, name, filterData("EventFilter", text), sessionScoped,
                                              false, false);
  }
  static std::shared_ptr<MSRPropertyFilter> propertyFilter(int32_t audience, int32_t filter, const std::string& name,
                                                           const std::string& text, bool sessionScoped = false) {
    return MSRPropertyFilter::initWithAudienceID(audience, filter, name, filterData("PropertyFilter", text),
                                                 sessionScoped, false, false);
  }
};

TEST_F(DatabaseAudiencesTest, FiltersAreKeptOnePerPairWithFlagsFromTheirMessage) {
  worker([&] {
    ns::Error error;
    // The first two entries share audience 7 and filter 1, so the later one replaces the earlier
    // within the same call. The third has filter 1 too, but under audience 8, and is kept as a row
    // of its own.
    ASSERT_TRUE(database_->updateEventFilters(
        {eventFilter(7, 1, "purchase", "filter_id: 1 event_name: \"purchase\""),
         eventFilter(7, 1, "purchase", "filter_id: 1 event_name: \"purchase\" dynamic: true sequence: true", true),
         eventFilter(8, 1, "level_up", "filter_id: 1 session_scoped: true")},
        &error))
        << error.description();
    auto filters = database_->eventFiltersForEventName("purchase", &error);
    ASSERT_TRUE(filters && filters->size() == 1) << error.description();
    const auto& filter = *filters->front();
    EXPECT_EQ(filter.audienceID(), 7);
    EXPECT_EQ(filter.filterID(), 1);
    EXPECT_EQ(filter.eventName(), "purchase");
    EXPECT_TRUE(filter.isDynamic());
    EXPECT_TRUE(filter.isSequence());
    EXPECT_FALSE(filter.isSessionScoped()) << "from the message, not the column";
    // A name without filters gives an empty list; it is not reported as a failure, which would be
    // nullopt.
    auto none = database_->eventFiltersForEventName("other", &error);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  });
  // The column holds the constructor's argument, not the message's field: audience 7 has 1 though
  // its message never mentions session_scoped, and audience 8 has 0 though its message sets it to
  // true.
  EXPECT_EQ(sqlite(path_, "SELECT audience_id, filter_id, event_name, session_scoped FROM event_filters ORDER BY 1"),
            "7|1|purchase|1\n8|1|level_up|0");
}

TEST_F(DatabaseAudiencesTest, AFilterWhoseDataNoLongerDecodesIsReturnedWithoutFlags) {
  worker([&] {
    ns::Error error;
    ASSERT_TRUE(database_->updatePropertyFilters(
        {propertyFilter(3, 4, "tier", "filter_id: 4 dynamic: true sequence: true session_scoped: true", true)},
        &error));
  });
  // Replaces the data behind the library's back and leaves the other columns alone, so
  // session_scoped is still 1 in the row. No output from sqlite means that the statement
  // succeeded.
  ASSERT_EQ(sqlite(path_, "UPDATE property_filters SET data = X'0A05FF'"), "");
  worker([&] {
    ns::Error error;
    auto filters = database_->propertyFiltersForPropertyName("tier", &error);
    ASSERT_TRUE(filters && filters->size() == 1) << error.description();
    const auto& filter = *filters->front();
    EXPECT_EQ(filter.propertyName(), "tier");
    // The filter still comes back with its bytes untouched; one unreadable message does not make
    // the whole query fail.
    EXPECT_EQ(filter.data(), (ns::Data{0x0A, 0x05, 0xFF}));
    // All three flags were true in the original message, and the column still says session scoped,
    // yet nothing falls back on the column.
    EXPECT_FALSE(filter.isDynamic() || filter.isSequence() || filter.isSessionScoped());
  });
}

TEST_F(DatabaseAudiencesTest, AudienceIDsAndSessionScopedFilters) {
  worker([&] {
    ns::Error error;
    ASSERT_TRUE(database_->updateEventFilters({eventFilter(7, 1, "e", "session_scoped: true", true),
                                               eventFilter(9, 1, "e", "filter_id: 1")},
                                              &error));
    ASSERT_TRUE(database_->updatePropertyFilters({propertyFilter(7, 2, "p", "session_scoped: true", true),
                                                  propertyFilter(11, 1, "p", "filter_id: 1")},
                                                 &error));
    auto scoped = database_->allSessionScopedFilters(&error);
    ASSERT_TRUE(scoped.has_value()) << error.description();
    // Both tables feed one map: audience 7 gets filter 1 from the event filters and filter 2 from
    // the property filters. Audiences 9 and 11 have no session-scoped filter and are left out
    // altogether, not listed with an empty vector.
    EXPECT_EQ(*scoped, (std::map<int32_t, std::vector<int32_t>>{{7, {1, 2}}}));
    auto ids = database_->allAudienceIDs(&error);
    ASSERT_TRUE(ids.has_value());
    // Audience 7 is in both tables but is listed once, and the ids are in ascending order.
    EXPECT_EQ(*ids, (std::vector<int32_t>{7, 9, 11}));

    // The filter given here has other data and another session flag than the stored one, and the
    // row must go all the same: neither takes part in finding it.
    ASSERT_TRUE(database_->deleteEventFilters({MSREventFilter::initWithAudienceID(7, 1, "e", ns::Data{1}, false, false, false)}, &error)) << error.description();
    ASSERT_TRUE(database_->deleteAllPropertyFilters(&error));
    // The event filter of 7 went with the first call, the property filters of 7 and 11 with the
    // second, which leaves the event filter of 9.
    EXPECT_EQ(*database_->allAudienceIDs(&error), std::vector<int32_t>{9});
    ASSERT_TRUE(database_->deleteAllEventFilters(&error));
    EXPECT_TRUE(database_->allSessionScopedFilters(&error)->empty());
  });
}

// Thousands of filters in one call: one condition of that many terms is
// deeper than SQLite's expression limit.
TEST_F(DatabaseAudiencesTest, ThousandsOfFiltersAreDeletedInOneCall) {
  // Well above SQLite's default expression depth of 1000. Being one more than 2,500, it also
  // leaves a remainder of one if the list is split into groups of, say, 100 or 500.
  constexpr int kFilters = 2501;
  std::vector<std::shared_ptr<MSREventFilter>> events, kept;
  std::vector<std::shared_ptr<MSRPropertyFilter>> properties;
  for (int i = 0; i < kFilters; ++i) {
    // Gives every i a pair of its own, so that no filter replaces another: 0 becomes (1, 0), 250
    // becomes (3, 50) and 2500 becomes (26, 0).
    events.push_back(MSREventFilter::initWithAudienceID(1 + i / 100, i % 100, "e", ns::Data{1}, false, false, false));
    properties.push_back(MSRPropertyFilter::initWithAudienceID(1 + i / 100, i % 100, "p", ns::Data{1}, false, false,
                                                               false));
  }
  // Audience 999 lies outside the 1 to 26 used above. Its row must outlive the deletion, which
  // shows that only the listed filters are removed and not the whole table.
  kept.push_back(MSREventFilter::initWithAudienceID(999, 1, "e", ns::Data{1}, false, false, false));
  worker([&] {
    ns::Error error;
    ASSERT_TRUE(database_->updateEventFilters(events, &error)) << error.description();
    ASSERT_TRUE(database_->updateEventFilters(kept, &error)) << error.description();
    ASSERT_TRUE(database_->updatePropertyFilters(properties, &error)) << error.description();
    // EXPECT rather than ASSERT, so the property filters are tried even when deleting the event
    // filters fails.
    EXPECT_TRUE(database_->deleteEventFilters(events, &error)) << error.description();
    EXPECT_TRUE(database_->deletePropertyFilters(properties, &error)) << error.description();
  });
  EXPECT_EQ(sqlite(path_, "SELECT audience_id FROM event_filters"), "999");
  EXPECT_EQ(sqlite(path_, "SELECT count(*) FROM property_filters"), "0");
}

TEST_F(DatabaseAudiencesTest, ResultsWithEmptyPreviousResultsAreStoredAsNull) {
  worker([&] {
    ns::Error error;
    ASSERT_TRUE(database_->updateFilterResults(
        {MSRFilterResult::initWithAudienceID(7, ns::Data{1, 2}, ns::Data{}),
         MSRFilterResult::initWithAudienceID(8, ns::Data{3}, ns::Data{4, 5})},
        &error))
        << error.description();
  });
  // quote() tells NULL from an empty blob, printing NULL for the one and X'' for the other; hex()
  // would print nothing for both.
  EXPECT_EQ(sqlite(path_, "SELECT audience_id, hex(current_results), quote(previous_results) FROM "
                          "audience_filter_values ORDER BY 1"),
            "7|0102|NULL\n8|03|X'0405'");
  worker([&] {
    ns::Error error;
    auto seven = database_->filterResultForAudienceID(7, &error);
    ASSERT_NE(seven, nullptr) << error.description();
    EXPECT_EQ(seven->currentResults(), (ns::Data{1, 2}));
    // An empty previous result does not come back as empty data: once stored as NULL it reads as
    // absent, so callers cannot tell the two apart afterwards.
    EXPECT_EQ(seven->previousResults(), std::nullopt);
    // An audience without a stored result gives a null pointer, so the result has to be checked
    // before use.
    EXPECT_EQ(database_->filterResultForAudienceID(99, &error), nullptr);
    auto all = database_->allFilterResults(&error);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(all->at(8)->previousResults(), (ns::Data{4, 5}));
  });
}

TEST_F(DatabaseAudiencesTest, DeletingResultsDeletesEachAudienceOnce) {
  worker([&] {
    ns::Error error;
    ASSERT_TRUE(database_->updateFilterResults({MSRFilterResult::initWithAudienceID(7, ns::Data{1}, std::nullopt),
                                                MSRFilterResult::initWithAudienceID(8, ns::Data{2}, std::nullopt)},
                                               &error));
    // Both entries name audience 7, and the second carries data that was never stored. The call
    // must still succeed and remove the one row, since the audience id alone picks it.
    ASSERT_TRUE(database_->deleteFilterResults({MSRFilterResult::initWithAudienceID(7, ns::Data{1}, std::nullopt),
                                                MSRFilterResult::initWithAudienceID(7, ns::Data{9}, std::nullopt)},
                                               &error))
        << error.description();
  });
  EXPECT_EQ(sqlite(path_, "SELECT audience_id FROM audience_filter_values"), "8");
}

TEST_F(DatabaseAudiencesTest, AComplexEventRoundTrip) {
  // The half second has an exact binary form, and doubles are stored whole, so the checks below
  // can ask for equality instead of closeness.
  auto main = MSREvent::initWithOrigin("app", false, "purchase", 1700000000.5, 0,
                                       {{"value", MSRValue::initWithDouble(9.99)}, {"currency", MSRValue::initWithString("EUR")}});
  worker([&] {
    ns::Error error;
    // 42 is the event's id and 3 the child count, which comes back as the second half of the pair.
    ASSERT_TRUE(database_->updateComplexEventForAudienceEvaluationWithEventID(42, 3, main, &error))
        << error.description();
    auto pair = database_->mainEventAndChildCountPairWithEventID(42, &error);
    ASSERT_TRUE(pair.has_value()) << error.description();
    EXPECT_EQ(pair->second, 3);
    EXPECT_EQ(pair->first->name(), "purchase");
    EXPECT_EQ(pair->first->origin(), "app");
    EXPECT_EQ(pair->first->timestamp(), 1700000000.5);
    EXPECT_EQ(pair->first->parameters(), main->parameters());
    EXPECT_EQ(database_->mainEventAndChildCountPairWithEventID(43, &error), std::nullopt);
  });
  // Plants a main event whose blob cannot be turned back into an event, with id 44 and a child
  // count of 1.
  ASSERT_EQ(sqlite(path_, "INSERT INTO main_event_params VALUES (44, 1, X'0A05FF')"), "");
  worker([&] {
    ns::Error error;
    EXPECT_EQ(database_->mainEventAndChildCountPairWithEventID(44, &error), std::nullopt);
    // The row does have a blob; the same "nil" wording is used when its bytes yield no event. The
    // caller gets no pair, not a child count with an empty event.
    EXPECT_EQ(describe(error), measurementError(3, "Main event blob is nil in database"));
    EXPECT_TRUE(database_->deleteComplexEventForAudienceEvaluationWithEventID(42, &error));
  });
  // Deleting event 42 leaves the planted row, which the failed read did not remove either.
  EXPECT_EQ(sqlite(path_, "SELECT event_id FROM main_event_params"), "44");
}

TEST_F(DatabaseAudiencesTest, RefusedArguments) {
  // Objects with an empty name or empty data can be built without complaint; they are turned down
  // only when handed to the database.
  auto noName = MSREventFilter::initWithAudienceID(1, 1, "", ns::Data{1}, false, false, false);
  auto noData = MSRPropertyFilter::initWithAudienceID(1, 1, "p", ns::Data{}, false, false, false);
  // Each row gives a label, the call, and the error code and message expected. Code 1 stands for
  // an argument that is itself empty or null, code 3 for a list with an unusable entry in it. An
  // empty list is refused for deletion too, rather than being read as a wish to delete everything.
  expectRefused({
      {"event filters of no name",
       [](MSRDatabase& d, ns::Error* e) { return d.eventFiltersForEventName("", e).has_value(); }, 1,
       "Received empty event name for getting event filters"},
      {"property filters of no name",
       [](MSRDatabase& d, ns::Error* e) { return d.propertyFiltersForPropertyName("", e).has_value(); }, 1,
       "Received empty property name for getting property filters"},
      {"no event filters to update", [](MSRDatabase& d, ns::Error* e) { return d.updateEventFilters({}, e); }, 1,
       "Received empty event filters to update"},
      {"no property filters to update", [](MSRDatabase& d, ns::Error* e) { return d.updatePropertyFilters({}, e); }, 1,
       "Received empty property filters to update"},
      {"a missing event filter", [](MSRDatabase& d, ns::Error* e) { return d.updateEventFilters({nullptr}, e); }, 3,
       "Received empty event filter for getting dictionary representation"},
      {"an event filter of no name", [&](MSRDatabase& d, ns::Error* e) { return d.updateEventFilters({noName}, e); },
       3, "Received event filter with empty event name for getting dictionary representation"},
      {"a property filter of no data",
       [&](MSRDatabase& d, ns::Error* e) { return d.updatePropertyFilters({noData}, e); }, 3,
       "Received property filter with empty data for getting dictionary representation"},
      {"no event filters to delete", [](MSRDatabase& d, ns::Error* e) { return d.deleteEventFilters({}, e); }, 1,
       "Received empty event filters to delete"},
      {"no property filters to delete", [](MSRDatabase& d, ns::Error* e) { return d.deletePropertyFilters({}, e); },
       1, "Received empty property filters to delete"},
      {"no results to update", [](MSRDatabase& d, ns::Error* e) { return d.updateFilterResults({}, e); }, 1,
       "Received empty filter results to update"},
      {"a result of no data",
       [](MSRDatabase& d, ns::Error* e) {
         // The current results are what may not be empty; empty previous results are accepted, as
         // the test of NULL storage above shows.
         return d.updateFilterResults({MSRFilterResult::initWithAudienceID(1, ns::Data{}, ns::Data{1})}, e);
       },
       3, "Received filter result with empty data for getting dictionary representation"},
      {"no results to delete", [](MSRDatabase& d, ns::Error* e) { return d.deleteFilterResults({}, e); }, 1,
       "Received empty filter results to delete"},
      {"no main event",
       [](MSRDatabase& d, ns::Error* e) { return d.updateComplexEventForAudienceEvaluationWithEventID(1, 1, nullptr, e); },
       1, "Received nil main event"},
  });
  // Adds up the rows of all four tables, so a single 0 shows that no refused call wrote anything.
  EXPECT_EQ(sqlite(path_, "SELECT (SELECT count(*) FROM event_filters) + (SELECT count(*) FROM property_filters) + "
                          "(SELECT count(*) FROM audience_filter_values) + (SELECT count(*) FROM main_event_params)"),
            "0");
}

}  // namespace
}  // namespace msr_testing
