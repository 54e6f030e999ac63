// Audience definitions and results: event_filters, property_filters,
// audience_filter_values; and main_event_params, which keeps the main
// event of a complex event while its children are counted.
#include <sqlite3.h>

#include <set>

#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Libraries/Measurement/Storage/MSRDatabaseStoredValues.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Foundation/Format.h"

namespace {

// Turns audience filters, filter results and main events into table rows and back. Event and
// property filters run through the same templates, and a FilterKind tells each template which
// table, column, message fields and error texts to use. Reads pass each row to a converter that
// builds the object, while writes check the object first, build a row dictionary and upsert it.
// Filter results and main events have their own code because their rows have other shapes. Where
// these methods test sqliteStore_ themselves, a missing store gives false or nullopt and no error
// is set for it.
constexpr const char* kEventFilters = "event_filters";
constexpr const char* kPropertyFilters = "property_filters";
constexpr const char* kFilterValues = "audience_filter_values";
constexpr const char* kMainEvents = "main_event_params";

// What tells the two filter tables apart: the table, the name column, the
// filter message's flag fields and the words of their errors.
struct FilterKind {
  // Both constants below fill this struct by position. A member that is moved or added must be
  // moved or added in both, or an error text ends up under the wrong condition without a compile
  // error, since most members are plain strings.
  const char* table;
  const char* nameColumn;
  // Field numbers inside the encoded filter message, read with MSRPBMessageGetBool. They fit one
  // message class only, so a kind must be used with its own message: dynamic is field 5 in the
  // event filter but field 3 in the property filter.
  int32_t dynamicField, sequenceField, sessionScopedField;
  const char* emptyNameToRead;
  const char* emptyToUpdate;
  const char* unknownToUpdate;
  const char* missing;
  const char* emptyName;
  const char* emptyData;
  const char* emptyToDelete;
  const char* unknownToDelete;
};

// Goes with MSREventFilter and MSRPBEventFilter. The three numbers are the dynamic, sequence and
// session-scoped fields, in that order.
constexpr FilterKind kEventFilterKind{
    kEventFilters,
    "event_name",
    5,
    6,
    7,
    "Received empty event name for getting event filters",
    "Received empty event filters to update",
    "Received unknown data type to update event filter",
    "Received empty event filter for getting dictionary representation",
    "Received event filter with empty event name for getting dictionary representation",
    "Received event filter with empty data for getting dictionary representation",
    "Received empty event filters to delete",
    "Received unknown type to delete event filter",
};

// Goes with MSRPropertyFilter and MSRPBPropertyFilter. Field 5 is the session-scoped flag here,
// whereas in the event filter 5 is the dynamic flag.
constexpr FilterKind kPropertyFilterKind{
    kPropertyFilters,
    "property_name",
    3,
    4,
    5,
    "Received empty property name for getting property filters",
    "Received empty property filters to update",
    "Received unknown data type to update property filter",
    "Received empty property filter for getting dictionary representation",
    "Received property filter with empty property name for getting dictionary representation",
    "Received property filter with empty data for getting dictionary representation",
    "Received empty property filters to delete",
    "Received unknown type to delete property filter",
};

int32_t int32Of(const ns::Dictionary& row, const char* column) {
  const ns::Value* value = row.find(column);
  // A column missing from the row reads as 0, so a converter still makes its object instead of
  // failing.
  return value ? static_cast<int32_t>(value->integerValue()) : 0;
}

// A filter row: its flags come from the stored message, all false when it
// no longer decodes (the filter is still made, with the raw data).
template <class Filter, class Message>
std::shared_ptr<Filter> filterFromRow(const FilterKind& kind, const ns::Dictionary& row) {
  const ns::Value* stored = row.find("data");
  // A column that holds no blob becomes empty data, which then goes through the same decoding step
  // as any other bytes.
  ns::Data data = stored && stored->asData() ? *stored->asData() : ns::Data();
  bool sessionScoped = false, dynamic = false, sequence = false;
  if (auto message = Message::initWithBuffer(data)) {
    dynamic = MSRPBMessageGetBool(message.get(), kind.dynamicField);
    sequence = MSRPBMessageGetBool(message.get(), kind.sequenceField);
    sessionScoped = MSRPBMessageGetBool(message.get(), kind.sessionScopedField);
  }
  const ns::Value* name = row.find(kind.nameColumn);
  // The data is moved into the filter here, so the message has to be decoded before this call. The
  // flags are passed as session-scoped, dynamic, sequence, which differs from the field order in
  // FilterKind; all three are bool, so the compiler would not notice a swap.
  return Filter::initWithAudienceID(int32Of(row, "audience_id"), int32Of(row, "filter_id"),
                                    name ? name->stringValue() : std::string(), std::move(data), sessionScoped,
                                    dynamic, sequence);
}

// Two overloads give updateFilters one way to ask for the name, since the two filter classes call
// it eventName and propertyName.
std::string filterName(const MSREventFilter& filter) { return filter.eventName(); }
std::string filterName(const MSRPropertyFilter& filter) { return filter.propertyName(); }

// Checks and writes one filter at a time, in the order given, and stops at the first that is
// refused. There is no transaction in here: filters before the refused one have already been
// written, and a caller that needs all or none must hold a transaction around the call.
template <class Filter>
bool updateFilters(MSRSqliteStore* store, const FilterKind& kind, const std::vector<std::shared_ptr<Filter>>& filters,
                   ns::Error* error) {
  if (filters.empty()) return MSRDatabaseFail(error, 1, kind.emptyToUpdate);
  if (!store) return false;
  for (const auto& filter : filters) {
    if (!filter) return MSRDatabaseFail(error, 3, kind.missing);
    std::string name = filterName(*filter);
    if (name.empty()) return MSRDatabaseFail(error, 3, kind.emptyName);
    if (filter->data().empty()) return MSRDatabaseFail(error, 3, kind.emptyData);
    // The session_scoped column exists for SQL, where allSessionScopedFilters selects on it.
    // filterFromRow does not read it back but takes the flag from the message in data, so the two
    // must agree.
    ns::Dictionary row{{"audience_id", filter->audienceID()},
                       {"filter_id", filter->filterID()},
                       {kind.nameColumn, name},
                       {"data", filter->data()},
                       {"session_scoped", filter->isSessionScoped()}};
    if (!store->upsertRecord(row, kind.table, error)) return false;
  }
  return true;
}

// Filters per delete statement: each " OR " adds a level to the
// condition's expression tree, and SQLite refuses a tree over 1,000 levels.
constexpr size_t kFiltersPerDelete = 250;

// Builds all the conditions before touching the store, so a null filter anywhere in the list is
// reported before anything is deleted. Rows are found by audience and filter id; name and data
// play no part.
template <class Filter>
bool deleteFilters(MSRSqliteStore* store, const FilterKind& kind, const std::vector<std::shared_ptr<Filter>>& filters,
                   ns::Error* error) {
  if (filters.empty()) return MSRDatabaseFail(error, 1, kind.emptyToDelete);
  std::vector<std::string> conditions;
  for (size_t i = 0; i < filters.size(); ++i) {
    const auto& filter = filters[i];
    if (!filter) return MSRDatabaseFail(error, 1, kind.unknownToDelete);
    // Starts a new condition at index 0, 250, 500 and so on: 600 filters give three statements,
    // for 250, 250 and 100 filters. Index 0 always opens one, so back() on the next line has an
    // element to return.
    if (i % kFiltersPerDelete == 0) conditions.emplace_back();
    std::string& condition = conditions.back();
    // The ids are formatted with %d straight into the SQL, which works without quoting or binding
    // because they are integers. An empty condition gets no leading OR.
    condition += ns::format("%s(audience_id=%d AND filter_id=%d)", condition.empty() ? "" : " OR ",
                            filter->audienceID(), filter->filterID());
  }
  if (!store) return false;
  auto deleteAll = [&] {
    for (const auto& condition : conditions) {
      // The result is tested for being present, not for the value it holds, so a statement that
      // matches no row does not by that alone stop the loop.
      if (!store->deleteRecordsFromTableWithName(kind.table, condition, {}, error)) return false;
    }
    return true;
  };
  // Several statements are one change: in the caller's transaction when
  // there is one, else in their own, so a failure deletes none.
  if (conditions.size() == 1 || sqlite3_get_autocommit(store->sqliteHandle()) == 0) return deleteAll();
  return store->performTransactionWithError(error, deleteAll);
}

std::shared_ptr<MSRFilterResult> filterResultFromRow(const ns::Dictionary& row, ns::Error*) {
  auto dataOf = [&row](const char* column) -> std::optional<ns::Data> {
    const ns::Value* value = row.find(column);
    // NULL and anything else that is no blob become nullopt, while a blob of zero bytes stays a
    // present but empty value. updateFilterResults relies on this when it stores NULL for missing
    // previous results.
    if (!value || !value->asData()) return std::nullopt;
    return *value->asData();
  };
  return MSRFilterResult::initWithAudienceID(int32Of(row, "audience_id"), dataOf("current_results"),
                                             dataOf("previous_results"));
}

// An empty name is an error with code 1, not a query that finds nothing. The Filter and Message
// arguments must belong to the kind passed in, which is why only the two public readers below
// choose them.
template <class Filter, class Message>
std::optional<std::vector<std::shared_ptr<Filter>>> filtersForName(MSRDatabase& database, const FilterKind& kind,
                                                                   const std::string& name, ns::Error* error) {
  if (name.empty()) {
    MSRDatabaseFail(error, 1, kind.emptyNameToRead);
    return std::nullopt;
  }
  return database.dataTypesFromTableWithName<Filter>(
      kind.table, kind.nameColumn, ns::Value(name), error,
      [&kind](const ns::Dictionary& row, ns::Error*) { return filterFromRow<Filter, Message>(kind, row); });
}

}  // namespace

std::optional<std::vector<std::shared_ptr<MSREventFilter>>> MSRDatabase::eventFiltersForEventName(
    const std::string& eventName, ns::Error* error) {
  return filtersForName<MSREventFilter, MSRPBEventFilter>(*this, kEventFilterKind, eventName, error);
}

std::optional<std::vector<std::shared_ptr<MSRPropertyFilter>>> MSRDatabase::propertyFiltersForPropertyName(
    const std::string& propertyName, ns::Error* error) {
  return filtersForName<MSRPropertyFilter, MSRPBPropertyFilter>(*this, kPropertyFilterKind, propertyName, error);
}

bool MSRDatabase::updateEventFilters(const std::vector<std::shared_ptr<MSREventFilter>>& filters, ns::Error* error) {
  return updateFilters(sqliteStore_.get(), kEventFilterKind, filters, error);
}

bool MSRDatabase::updatePropertyFilters(const std::vector<std::shared_ptr<MSRPropertyFilter>>& filters,
                                        ns::Error* error) {
  return updateFilters(sqliteStore_.get(), kPropertyFilterKind, filters, error);
}

bool MSRDatabase::deleteEventFilters(const std::vector<std::shared_ptr<MSREventFilter>>& filters, ns::Error* error) {
  return deleteFilters(sqliteStore_.get(), kEventFilterKind, filters, error);
}

bool MSRDatabase::deletePropertyFilters(const std::vector<std::shared_ptr<MSRPropertyFilter>>& filters,
                                        ns::Error* error) {
  return deleteFilters(sqliteStore_.get(), kPropertyFilterKind, filters, error);
}

bool MSRDatabase::deleteAllEventFilters(ns::Error* error) {
  return sqliteStore_ && sqliteStore_->deleteAllRecordsFromTableWithName(kEventFilters, error);
}

bool MSRDatabase::deleteAllPropertyFilters(ns::Error* error) {
  return sqliteStore_ && sqliteStore_->deleteAllRecordsFromTableWithName(kPropertyFilters, error);
}

std::optional<std::vector<int32_t>> MSRDatabase::allAudienceIDs(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  // UNION drops duplicates within and across the two tables. Audiences 1, 1, 2 with event filters
  // and 2, 3 with property filters give 1, 2 and 3 once each. With no filters at all the result is
  // an empty vector, not nullopt.
  auto rows = sqliteStore_->recordsForQuery(
      "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}, error);
  if (!rows) return std::nullopt;
  std::vector<int32_t> ids;
  for (const auto& row : *rows) {
    const ns::Value* id = row.find("audience_id");
    // One id that is missing or no number fails the whole call, so the caller does not get a list
    // that silently lacks an audience.
    if (!id || !id->isNumber()) {
      MSRDatabaseFail(error, 1, "Received nil audience ID for querying all audience IDs");
      return std::nullopt;
    }
    ids.push_back(static_cast<int32_t>(id->integerValue()));
  }
  return ids;
}

std::optional<std::map<int32_t, std::vector<int32_t>>> MSRDatabase::allSessionScopedFilters(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  // UNION compares the pair of both ids, so audience 4 with filter 7 in both tables yields a
  // single 7 under key 4. The list does not tell which table a filter came from.
  auto rows = sqliteStore_->recordsForQuery(
      "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION SELECT audience_id, filter_id "
      "FROM property_filters WHERE session_scoped = 1",
      {}, error);
  if (!rows) return std::nullopt;
  std::map<int32_t, std::vector<int32_t>> filters;
  for (const auto& row : *rows) filters[int32Of(row, "audience_id")].push_back(int32Of(row, "filter_id"));
  return filters;
}

std::shared_ptr<MSRFilterResult> MSRDatabase::filterResultForAudienceID(int32_t audienceID, ns::Error* error) {
  auto rows = dataTypesFromTableWithName<MSRFilterResult>(kFilterValues, "audience_id", ns::Value(audienceID), error,
                                                          filterResultFromRow);
  // Null means either no row for the audience or a failed read; only the error can tell the caller
  // which.
  return rows && !rows->empty() ? rows->front() : nullptr;
}

std::optional<std::map<int32_t, std::shared_ptr<MSRFilterResult>>> MSRDatabase::allFilterResults(ns::Error* error) {
  auto all = allDataTypesFromTableWithName<MSRFilterResult>(kFilterValues, -1, error, filterResultFromRow);
  if (!all) return std::nullopt;
  std::map<int32_t, std::shared_ptr<MSRFilterResult>> results;
  // The map is keyed by audience, so if two rows carried the same audience id the later one would
  // replace the earlier.
  for (auto& result : *all) results[result->audienceID()] = result;
  return results;
}

bool MSRDatabase::updateFilterResults(const std::vector<std::shared_ptr<MSRFilterResult>>& results,
                                      ns::Error* error) {
  if (results.empty()) return MSRDatabaseFail(error, 1, "Received empty filter results to update");
  if (!sqliteStore_) return false;
  for (const auto& result : results) {
    if (!result) return MSRDatabaseFail(error, 3, "Received empty filter result for getting dictionary representation");
    // Current results are required and must hold bytes. Previous results are optional, and both a
    // missing and an empty value are stored as NULL.
    if (!result->currentResults() || result->currentResults()->empty()) {
      return MSRDatabaseFail(error, 3, "Received filter result with empty data for getting dictionary representation");
    }
    const auto& previous = result->previousResults();
    ns::Dictionary row{{"audience_id", result->audienceID()},
                       {"current_results", *result->currentResults()},
                       {"previous_results", previous && !previous->empty() ? ns::Value(*previous) : ns::Value()}};
    if (!sqliteStore_->upsertRecord(row, kFilterValues, error)) return false;
  }
  return true;
}

bool MSRDatabase::deleteFilterResults(const std::vector<std::shared_ptr<MSRFilterResult>>& results,
                                      ns::Error* error) {
  if (results.empty()) return MSRDatabaseFail(error, 1, "Received empty filter results to delete");
  // The set removes repeated audiences and sorts them. Results for 9, 3 and 3 give the condition
  // "audience_id IN (3,9)".
  std::set<int32_t> audiences;
  for (const auto& result : results) {
    if (!result) return MSRDatabaseFail(error, 1, "Received unknown type to delete filter result");
    audiences.insert(result->audienceID());
  }
  std::string ids;
  for (int32_t id : audiences) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  return sqliteStore_ &&
         sqliteStore_->deleteRecordsFromTableWithName(kFilterValues, ns::format("%s IN (%s)", "audience_id", ids), {},
                                                      error)
             .has_value();
}

bool MSRDatabase::updateComplexEventForAudienceEvaluationWithEventID(int64_t eventID, int64_t childEventCount,
                                                                     const std::shared_ptr<MSREvent>& mainEvent,
                                                                     ns::Error* error) {
  if (!mainEvent) return MSRDatabaseFail(error, 1, "Received nil main event");
  // The event is encoded before the store is checked, so an event that cannot be encoded reports
  // its own error even when there is no store.
  std::optional<ns::Data> data = MSRStoredEventData(*mainEvent);
  if (!data || data->empty()) return MSRDatabaseFail(error, 1, "Cannot create the main event blob");
  if (!sqliteStore_) return false;
  ns::Dictionary row{{"main_event", std::move(*data)}, {"event_id", eventID}, {"children_to_process", childEventCount}};
  return sqliteStore_->upsertRecord(row, kMainEvents, error);
}

std::optional<std::pair<std::shared_ptr<MSREvent>, int64_t>> MSRDatabase::mainEventAndChildCountPairWithEventID(
    int64_t eventID, ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  auto rows = sqliteStore_->recordsForQuery(ns::format("SELECT * FROM %s WHERE event_id=? LIMIT 1", kMainEvents),
                                            {eventID}, error);
  // An event id without a row gives nullopt and no error from this method. The cases below, where
  // a row exists but cannot be used, give nullopt with an error of code 3.
  if (!rows || rows->empty()) return std::nullopt;
  const ns::Dictionary& row = rows->front();
  const ns::Value* stored = row.find("main_event");
  // The decoder gets no error object, so a missing column and bytes that do not decode both end in
  // the one message set below.
  std::shared_ptr<MSREvent> event = stored ? MSREventFromStoredColumn(*stored, nullptr) : nullptr;
  if (!event) {
    MSRDatabaseFail(error, 3, "Main event blob is nil in database");
    return std::nullopt;
  }
  const ns::Value* children = row.find("children_to_process");
  // A count that is NULL or no number is refused rather than read as 0, which would look like an
  // event with no children left to process.
  if (!children || !children->isNumber()) {
    MSRDatabaseFail(error, 3, "Complex event does not have children count in database");
    return std::nullopt;
  }
  return std::make_pair(std::move(event), children->integerValue());
}

bool MSRDatabase::deleteComplexEventForAudienceEvaluationWithEventID(int64_t eventID, ns::Error* error) {
  // Success means the statement ran: has_value looks only at whether a result came back.
  return sqliteStore_ && sqliteStore_->deleteRecordsFromTableWithName(kMainEvents, "event_id=?", {eventID}, error).has_value();
}
