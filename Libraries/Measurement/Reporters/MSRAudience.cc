/*
 * Keeps audience filters in the database, evaluates events and user properties against them and
 * prepares the answers for bundling. updateAudiences replaces the stored filters. The evaluate
 * methods fetch the rows for one name and pass them to evaluateRows, which folds the answers into
 * one result per audience and saves those together. A filter's answer is one bit in each of two
 * word lists, status and results. resultsForBundling turns stored results into messages and moves
 * current data to previous; clearEvaluationResultsForSessionScopedFilters removes bits and times.
 * The bool methods that reach the database return false when a step there fails.
 */
#include "Libraries/Measurement/Reporters/MSRAudience.h"

#include <functional>
#include <map>

#include "Libraries/Measurement/Core/MSREventNameMap.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRParameterNameMap.h"
#include "Libraries/Measurement/Reporters/MSRAudienceFunctions.h"
#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Libraries/Measurement/Storage/MSRRemoteConfig.h"
#include "Libraries/Measurement/Storage/MSRUserPropertyNameMap.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Field indexes of the messages.
constexpr int32_t kAudienceID = 0, kAudiencePropertyFilters = 1, kAudienceEventFilters = 2;
constexpr int32_t kEventFilterID = 0, kEventFilterName = 1, kEventFilterParameters = 2, kEventFilterDynamic = 5,
                  kEventFilterSequence = 6, kEventFilterSessionScoped = 7;
constexpr int32_t kPropertyFilterID = 0, kPropertyFilterName = 1, kPropertyFilterDynamic = 3,
                  kPropertyFilterSequence = 4, kPropertyFilterSessionScoped = 5;
constexpr int32_t kFilterParameterName = 3;
// A filter has the same word and bit in both lists: status says it has been answered, results says
// the answer was true. The other two fields hold entries with times, each entry carrying its
// filter's ID.
constexpr int32_t kResultStatus = 0, kResultResults = 1, kResultDynamic = 2, kResultSequence = 3;
constexpr int32_t kEntryFilterID = 0, kEntryTimestamps = 1;
constexpr int32_t kLeafAudienceID = 0, kLeafCurrent = 1, kLeafPrevious = 2, kLeafNewAudience = 3;

void log(int64_t level, int64_t code, const std::string& message, std::vector<MSRLogContext> contexts = {}) {
  MSRMeasurement::monitor()->logWithLevel(level, code, message, contexts);
}

// Lookups return null both when nothing is stored and when the query fails. An error with a domain
// tells the second case from the first.
bool failed(const ns::Error& error) { return !error.domain().empty(); }

// An absent field gives an empty list, and elements that are not numbers are passed over. Callers
// compare word indexes with the list's size before reading.
std::vector<uint64_t> wordsOf(const MSRPBResultData* data, int32_t index) {
  std::vector<uint64_t> words;
  for (const auto& element : MSRPBMessageGetArray(data, index).value_or(MSRPBArray{})) {
    if (const auto* word = std::get_if<ns::Value>(&element)) words.push_back(word->unsignedValue());
  }
  return words;
}

void setWords(MSRPBResultData* data, int32_t index, const std::vector<uint64_t>& words) {
  MSRPBArray array;
  for (uint64_t word : words) array.emplace_back(ns::Value(static_cast<unsigned long long>(word)));
  MSRPBMessageSetArray(data, index, array);
}

template <class T>
MSRPBArray arrayOf(const std::vector<std::shared_ptr<T>>& messages) {
  return MSRPBArray(messages.begin(), messages.end());
}

// A name in its internal form where the map knows it.
std::string internalName(const std::map<std::string, std::string, std::less<>>& map, const std::string& name) {
  auto found = map.find(name);
  return found == map.end() ? name : found->second;
}

// Builds the database row of an event filter and changes the message on the way. Names are mapped
// inside the message before protoBuffer() is taken, so the row's name and its serialized filter
// agree.
std::shared_ptr<MSREventFilter> eventFilterRow(int32_t audienceID, MSRPBEventFilter& filter) {
  const std::string name = MSRPBMessageGetString(&filter, kEventFilterName).value_or("");
  const std::string mapped = internalName(MSREventNameMap(), name);
  if (mapped != name) MSRPBMessageSetString(&filter, kEventFilterName, mapped);
  auto parameters = MSRAudienceMessagesOf<MSRPBFilter>(&filter, kEventFilterParameters);
  bool renamed = false;
  for (const auto& parameter : parameters) {
    const std::string parameterName = MSRPBMessageGetString(parameter.get(), kFilterParameterName).value_or("");
    const std::string internal = internalName(MSRParameterNameMap(), parameterName);
    if (internal == parameterName) continue;
    MSRPBMessageSetString(parameter.get(), kFilterParameterName, internal);
    renamed = true;
  }
  // Done before the filter is serialized below, so the stored bytes carry the mapped parameter
  // names. A filter with no renamed parameter keeps its array untouched.
  if (renamed) MSRPBMessageSetArray(&filter, kEventFilterParameters, arrayOf(parameters));
  return MSREventFilter::initWithAudienceID(audienceID, MSRPBMessageGetInt32(&filter, kEventFilterID), mapped,
                                            filter.protoBuffer().value_or(ns::Data()),
                                            MSRPBMessageGetBool(&filter, kEventFilterSessionScoped),
                                            MSRPBMessageGetBool(&filter, kEventFilterDynamic),
                                            MSRPBMessageGetBool(&filter, kEventFilterSequence));
}

// Works as eventFilterRow does, with the user property map. A property filter has no parameter
// list to rename, so its own name is the one thing that may change in the message.
std::shared_ptr<MSRPropertyFilter> propertyFilterRow(int32_t audienceID, MSRPBPropertyFilter& filter) {
  const std::string name = MSRPBMessageGetString(&filter, kPropertyFilterName).value_or("");
  const std::string mapped = internalName(MSRUserPropertyNameMap(), name);
  if (mapped != name) MSRPBMessageSetString(&filter, kPropertyFilterName, mapped);
  return MSRPropertyFilter::initWithAudienceID(audienceID, MSRPBMessageGetInt32(&filter, kPropertyFilterID), mapped,
                                               filter.protoBuffer().value_or(ns::Data()),
                                               MSRPBMessageGetBool(&filter, kPropertyFilterSessionScoped),
                                               MSRPBMessageGetBool(&filter, kPropertyFilterDynamic),
                                               MSRPBMessageGetBool(&filter, kPropertyFilterSequence));
}

// The texts of one kind of evaluation's failures.
struct EvaluationTexts {
  int64_t lookupCode;
  const char* lookup;
  int64_t saveCode;
  const char* save;
};

constexpr EvaluationTexts kEventTexts{
    6001, "Unable to query filter result for audience. Event will not be evaluated. Event name, error", 6003,
    "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error"};
constexpr EvaluationTexts kPropertyTexts{
    6005, "Unable to query filter result for audience. Property will not be evaluated. Property name, error", 6007,
    "Unable to save updated Audience filter results. User property will not be evaluated. User property name, error"};

// One evaluation of the rows of one event or property, as both kinds share
// it. `evaluate` gives the filter's own answer; `record` what is recorded
// of it beside the earlier truth.
template <class Filter>
bool evaluateRows(MSRDatabase& database, const std::vector<std::shared_ptr<Filter>>& rows, const std::string& name,
                  double timestamp, MSRAudienceTimestampsCache* givenCache, const EvaluationTexts& texts,
                  const std::function<MSRAudienceResult(const Filter&)>& evaluate,
                  const std::function<bool(bool result, bool alreadyTrue, const Filter&)>& record) {
  // Without a cache from the caller, the times gathered here last for this call. A caller that
  // passes the same cache to several calls lets them share it.
  MSRAudienceTimestampsCache ownCache;
  MSRAudienceTimestampsCache& cache = givenCache ? *givenCache : ownCache;
  // Results changed in this call are kept apart from those merely read, because only the changed
  // ones are saved at the end.
  std::map<int32_t, std::shared_ptr<MSRFilterResult>> updated, loaded;
  for (const auto& row : rows) {
    // A negative ID has no place in the bit lists, so such a row is passed over.
    if (!row || row->filterID() < 0) continue;
    const int32_t audienceID = row->audienceID();
    std::shared_ptr<MSRFilterResult> current;
    // A changed result comes before a stored one. If two filters of audience 7 match, the second
    // must build on the bits the first has just set, or saving would lose them.
    if (auto found = updated.find(audienceID); found != updated.end()) {
      current = found->second;
    } else if (auto stored = loaded.find(audienceID); stored != loaded.end()) {
      current = stored->second;
    } else {
      ns::Error error;
      current = database.filterResultForAudienceID(audienceID, &error);
      // Null without an error means the audience has no result yet, and evaluation goes on from
      // null. A failed query ends the call before anything is saved, including the answers of
      // earlier rows.
      if (!current && failed(error)) {
        log(1, texts.lookupCode, texts.lookup, {name, error});
        return false;
      }
      if (current) loaded[audienceID] = current;
    }
    const bool alreadyTrue = MSRAudience::isFilterResult(current.get(), row->filterID());
    if (!MSRShouldEvaluateFilter(alreadyTrue, *row)) continue;
    MSRAudienceResult result = evaluate(*row);
    // No value means the filter gave no answer, and the audience's bits and times stay as they
    // are. False is an answer and is recorded below.
    if (!result) continue;
    // The current result goes into the cache before the new time does.
    // updatedFilterResultWithFilterID writes the cache's lists in place of the stored ones when
    // the cache has times for the audience.
    cache.populateCachedTimestamps(current.get(), audienceID);
    if (*result) cache.addEvaluationTimestamp(timestamp, *row);
    updated[audienceID] = MSRAudience::updatedFilterResultWithFilterID(
        row->filterID(), audienceID, current.get(), record(*result, alreadyTrue, *row), cache);
    loaded.erase(audienceID);
  }
  // No filter gave an answer, which counts as success and needs no write.
  if (updated.empty()) return true;
  std::vector<std::shared_ptr<MSRFilterResult>> results;
  // Each audience appears once here, however many of its filters were answered, and all of them
  // are saved in a single call.
  for (auto& [audienceID, result] : updated) results.push_back(result);
  ns::Error error;
  if (!database.updateFilterResults(results, &error)) {
    log(1, texts.saveCode, texts.save, {name, error});
    return false;
  }
  return true;
}

// Sets or clears the filter's bit, growing both lists together.
void setBit(std::vector<uint64_t>& status, std::vector<uint64_t>& results, int32_t filterID, bool value) {
  // The conversion to size_t needs an index that is not negative. Callers make sure of it by
  // dropping negative filter IDs beforehand.
  const size_t word = static_cast<size_t>(MSRFilterWordIndex(filterID));
  const uint64_t bit = uint64_t{1} << MSRFilterBitIndex(filterID);
  // The new words are zero, so filters in the gap count as unanswered. With two empty lists and
  // word index 2, both end up three words long.
  while (status.size() <= word || results.size() <= word) {
    if (status.size() <= word) status.push_back(0);
    if (results.size() <= word) results.push_back(0);
  }
  // Status is set for a false answer too. That keeps "answered false" (status 1, result 0) apart
  // from "not answered" (status 0).
  status[word] |= bit;
  if (value) {
    results[word] |= bit;
  } else {
    results[word] &= ~bit;
  }
}

}  // namespace

// The methods use database_ without a null check, so an audience is made here, and a null database
// gives none.
std::shared_ptr<MSRAudience> MSRAudience::initWithDatabase(std::shared_ptr<MSRDatabase> database) {
  if (!database) return nullptr;
  auto audience = std::make_shared<MSRAudience>();
  audience->database_ = std::move(database);
  return audience;
}

bool MSRAudience::updateAudiences(const std::vector<std::shared_ptr<MSRPBAudience>>& audiences) {
  auto config = MSRMeasurement::remoteConfig();
  // Too many audiences is treated as handled: the call returns true and the filters already stored
  // stay in force. A count equal to the maximum is accepted.
  if (static_cast<int64_t>(audiences.size()) > config->maxAudienceCount()) {
    log(2, 6008, "Configuration contains too many audiences. Audiences will not be saved. Audience count",
        {static_cast<int64_t>(audiences.size())});
    return true;
  }
  std::set<int32_t> accepted;
  std::vector<std::shared_ptr<MSREventFilter>> eventRows;
  std::vector<std::shared_ptr<MSRPropertyFilter>> propertyRows;
  for (const auto& audience : audiences) {
    if (!audience) continue;
    ns::Error error;
    // The IDs accepted so far take part in the check, so the order of the list can matter. A
    // rejected audience is left out while the rest go on, and since all stored filters are
    // replaced below, its earlier filters go as well.
    if (!MSRValidateAudience(*audience, accepted, &error)) {
      log(2, 6009, "Audience definition is invalid. Audience will not be saved. Audience, error",
          {MSRPBMessageGetInt32(audience.get(), kAudienceID), error});
      continue;
    }
    const int32_t audienceID = MSRPBMessageGetInt32(audience.get(), kAudienceID);
    accepted.insert(audienceID);
    for (const auto& filter : MSRAudienceMessagesOf<MSRPBEventFilter>(audience.get(), kAudienceEventFilters)) {
      eventRows.push_back(eventFilterRow(audienceID, *filter));
    }
    for (const auto& filter : MSRAudienceMessagesOf<MSRPBPropertyFilter>(audience.get(), kAudiencePropertyFilters)) {
      propertyRows.push_back(propertyFilterRow(audienceID, *filter));
    }
  }
  // Runs before the stored filters are touched, so a failure here leaves them as they were.
  if (!maybeDeleteStaleFilterResults(accepted)) return false;

  ns::Error error;
  // The new set replaces the old one rather than being merged into it. A filter absent from the
  // new list is gone, and an empty list of audiences leaves no filters at all.
  if (!database_->deleteAllEventFilters(&error)) {
    log(1, 6010, "Unable to delete existing Audience event filters. Audiences will not be saved. Error", {error});
    return false;
  }
  if (!database_->deleteAllPropertyFilters(&error)) {
    log(1, 6011, "Unable to delete existing Audience user property filters. Audiences will not be saved. Error",
        {error});
    return false;
  }
  // The error object is shared by the steps from here on, and each step's return value, not the
  // error, decides whether it failed.
  if (!eventRows.empty() && !database_->updateEventFilters(eventRows, &error)) {
    log(1, 6012, "Unable to save Audience event filters. Audiences will not be saved. Error", {error});
    return false;
  }
  if (!propertyRows.empty() && !database_->updatePropertyFilters(propertyRows, &error)) {
    log(1, 6013, "Unable to save Audience user property filters. Audiences will not be saved. Error", {error});
    return false;
  }
  return true;
}

// Removes results of audiences that are neither stored nor in the given set, but not before the
// results outnumber the configured maximum. Until then, results of dropped audiences are kept.
bool MSRAudience::maybeDeleteStaleFilterResults(const std::set<int32_t>& audienceIDs) {
  ns::Error error;
  auto results = database_->allFilterResults(&error);
  if (!results) {
    log(1, 6015, "Unable to query Audience filter results. Audiences will not be saved. Error", {error});
    return false;
  }
  const int32_t maximum = MSRMeasurement::remoteConfig()->maxFilterResultCount();
  // With a maximum of 10, ten results are left alone and an eleventh starts the cleanup. The count
  // may stay above the maximum afterwards, as results of known audiences are not removed.
  if (static_cast<int64_t>(results->size()) <= maximum) return true;
  log(3, 6016,
      "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result count, max "
      "filter result count",
      {static_cast<int64_t>(results->size()), maximum});
  auto stored = database_->allAudienceIDs(&error);
  if (!stored) {
    log(1, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error", {error});
    return false;
  }
  // Both sets protect a result. With stored IDs 1 and 2, new IDs 2 and 3, and results for 1 to 4,
  // the result of 4 alone is deleted.
  const std::set<int32_t> configured(stored->begin(), stored->end());
  std::vector<std::shared_ptr<MSRFilterResult>> stale;
  for (const auto& [audienceID, result] : *results) {
    if (!configured.contains(audienceID) && !audienceIDs.contains(audienceID)) stale.push_back(result);
  }
  if (!stale.empty() && !database_->deleteFilterResults(stale, &error)) {
    log(1, 6018, "Unable to delete stale Audience filter results. Audiences will not be saved. Error", {error});
    return false;
  }
  return true;
}

bool MSRAudience::evaluateFiltersForEvent(const std::shared_ptr<MSREvent>& event,
                                          const std::shared_ptr<MSREventAggregates>& eventAggregates,
                                          MSRAudienceTimestampsCache* audienceTimestampsCache) {
  if (!event) return false;
  return evaluateFiltersForEventName(event->name(), event->parameters(), eventAggregates, event->timestamp(),
                                     audienceTimestampsCache);
}

bool MSRAudience::evaluateFiltersForEventName(const std::string& eventName, const MSRValueMap& eventParameters,
                                              const std::shared_ptr<MSREventAggregates>& eventAggregates,
                                              double eventTimestamp,
                                              MSRAudienceTimestampsCache* audienceTimestampsCache) {
  ns::Error error;
  // The name is looked up as given, with no mapping here. Rows were saved under internal names
  // where the map has one, so the caller's name has to be in that form to match them. No rows is a
  // success; a null list is a failed query.
  auto rows = database_->eventFiltersForEventName(eventName, &error);
  if (!rows) {
    log(1, 6000, "Unable to query event filters for event. Event will not be evaluated. Event name, error",
        {eventName, error});
    return false;
  }
  // A later false answer does not clear the bit. It adds no time either, because evaluateRows
  // looks at the filter's own answer for that and not at the recorded one.
  return evaluateRows<MSREventFilter>(
      *database_, *rows, eventName, eventTimestamp, audienceTimestampsCache, kEventTexts,
      [&](const MSREventFilter& row) { return MSREvaluateEventFilterRow(row, eventParameters, eventAggregates.get()); },
      // An event filter that was true stays true.
      [](bool result, bool alreadyTrue, const MSREventFilter&) { return result || alreadyTrue; });
}

// The evaluation time defaults to the moment the property was last set. It is the time stored for
// filters that answer true, so a caller that evaluates later can pass its own.
bool MSRAudience::evaluateFiltersForUserProperty(const std::shared_ptr<MSRUserAttribute>& userProperty,
                                                 MSRAudienceTimestampsCache* audienceTimestampsCache,
                                                 std::optional<double> evaluationTimestamp) {
  if (!userProperty) return false;
  ns::Error error;
  auto rows = database_->propertyFiltersForPropertyName(userProperty->name(), &error);
  if (!rows) {
    log(1, 6004, "Unable to query property filters for property. Property will not be evaluated. Property name, error",
        {userProperty->name(), error});
    return false;
  }
  return evaluateRows<MSRPropertyFilter>(
      *database_, *rows, userProperty->name(), evaluationTimestamp.value_or(userProperty->lastSetTimestamp()),
      audienceTimestampsCache, kPropertyTexts,
      [&](const MSRPropertyFilter& row) { return MSREvaluatePropertyFilterRow(row, userProperty.get()); },
      [](bool result, bool alreadyTrue, const MSRPropertyFilter& row) {
        // Unlike an event filter, a property filter can go from true back to false. With an
        // earlier true and a new false, the bit is cleared if the row allows replacing, and
        // otherwise stays true.
        return MSRShouldReplacePropertyResult(result, row) ? result : alreadyTrue;
      });
}

bool MSRAudience::evaluateFiltersForNanoUserProperty(const MSRPBUserAttribute& userProperty,
                                                     MSRAudienceTimestampsCache* audienceTimestampsCache,
                                                     std::optional<double> evaluationTime) {
  // A message that cannot be turned into an attribute is reported as false, like a null property,
  // with no log entry from here.
  auto attribute = MSRUserAttributeFromNano(userProperty);
  if (!attribute) return false;
  return evaluateFiltersForUserProperty(attribute, audienceTimestampsCache, evaluationTime);
}

// True when the filter has been answered and the recorded answer is true. No result, no current
// data and a negative ID all give false without a log entry.
bool MSRAudience::isFilterResult(const MSRFilterResult* result, int32_t filterID) {
  if (!result || !result->currentResults() || filterID < 0) return false;
  auto data = MSRPBResultData::initWithBuffer(*result->currentResults());
  std::vector<uint64_t> status, results;
  if (data) {
    status = wordsOf(data.get(), kResultStatus);
    results = wordsOf(data.get(), kResultResults);
  }
  // Data that cannot be parsed ends here too, since both lists are then still empty. It is logged
  // and read as false, so evaluation can go on.
  if (status.empty() || results.empty()) {
    log(2, 6023,
        "Audience filter result is non-nil and is missing status or results array. Audience result will not be "
        "bundled. Audience ID, result data",
        {result->audienceID(), ns::Value(*result->currentResults())});
    return false;
  }
  const size_t word = static_cast<size_t>(MSRFilterWordIndex(filterID));
  // The lists grow as answers come in, so a filter beyond their end has no answer yet.
  if (word >= status.size() || word >= results.size()) return false;
  const uint64_t bit = uint64_t{1} << MSRFilterBitIndex(filterID);
  // With status 101 and results 001 in binary, bit 0 is true. Bit 2 was answered false and bit 1
  // was not answered, and both give false here.
  return (status[word] & bit) && (results[word] & bit);
}

// Builds a new result from the current one with a single filter's bits changed, and saves nothing
// itself. The given result is not altered, and null or unreadable current data starts from empty
// lists.
std::shared_ptr<MSRFilterResult> MSRAudience::updatedFilterResultWithFilterID(
    int32_t filterID, int32_t audienceID, const MSRFilterResult* currentFilterResult, bool newEvaluationResult,
    const MSRAudienceTimestampsCache& audienceTimestampsCache) {
  std::shared_ptr<MSRPBResultData> stored;
  if (currentFilterResult && currentFilterResult->currentResults()) {
    stored = MSRPBResultData::initWithBuffer(*currentFilterResult->currentResults());
  }
  std::vector<uint64_t> status, results;
  if (stored) {
    status = wordsOf(stored.get(), kResultStatus);
    results = wordsOf(stored.get(), kResultResults);
  }
  setBit(status, results, filterID, newEvaluationResult);
  auto data = MSRPBResultData::initWithMessageInfo(nullptr);
  setWords(data.get(), kResultStatus, status);
  setWords(data.get(), kResultResults, results);
  // The cache's two lists replace the stored ones as a whole. They are not merged, so the cache
  // has to hold the stored times already, which evaluateRows sees to.
  if (audienceTimestampsCache.hasTimestampsForAudienceID(audienceID)) {
    MSRPBMessageSetArray(data.get(), kResultDynamic,
                         arrayOf(audienceTimestampsCache.dynamicTimestampsForAudienceID(audienceID)));
    MSRPBMessageSetArray(data.get(), kResultSequence,
                         arrayOf(audienceTimestampsCache.sequenceTimestampsForAudienceID(audienceID)));
  } else if (stored) {
    // Times the cache never loaded are the stored ones: keep them.
    MSRPBMessageSetArray(data.get(), kResultDynamic, MSRPBMessageGetArray<MSRPBDynamicFilterResultTimestamp>(
                                                         stored.get(), kResultDynamic)
                                                         .value_or(MSRPBArray{}));
    MSRPBMessageSetArray(data.get(), kResultSequence, MSRPBMessageGetArray<MSRPBSequenceFilterResultTimestamp>(
                                                          stored.get(), kResultSequence)
                                                          .value_or(MSRPBArray{}));
  }
  // The previous data is carried over unchanged. It stands for what was current at the last
  // bundling or session clearing, and an evaluation must not move that mark.
  return MSRFilterResult::initWithAudienceID(audienceID, data->protoBuffer(),
                                             currentFilterResult ? currentFilterResult->previousResults()
                                                                 : std::nullopt);
}

// Reading has a lasting effect: each result handed over has its current data saved as previous. A
// second call without an evaluation in between therefore compares against what the first one saw.
bool MSRAudience::resultsForBundling(std::vector<std::shared_ptr<MSRPBAudienceLeafFilterResult>>* results) {
  std::vector<std::shared_ptr<MSRPBAudienceLeafFilterResult>> leaves;
  // Cleared at the start and filled after the save succeeds, so a caller that gets false has an
  // empty list. The list may be null, and the stored results are moved on all the same.
  if (results) results->clear();
  ns::Error error;
  auto stored = database_->allFilterResults(&error);
  if (!stored) {
    log(1, 6019, "Unable to query Audience filter results. Audience results will not be bundled. Error", {error});
    return false;
  }
  std::vector<std::shared_ptr<MSRFilterResult>> bundled;
  for (const auto& [audienceID, result] : *stored) {
    auto current = result->currentResults() ? MSRPBResultData::initWithBuffer(*result->currentResults()) : nullptr;
    if (!current) {
      log(2, 6020, "Current result data is nil. Audience result will not be bundled. Audience ID", {audienceID});
      continue;
    }
    // Without a status bit no filter has been answered, so there is nothing to report. The stored
    // result is left unchanged, as it is not added to the list to save.
    if (!MSRHasAnyBitSet(wordsOf(current.get(), kResultStatus))) {
      log(2, 6021, "Current result status is 0. Audience result will not be bundled. Audience ID", {audienceID});
      continue;
    }
    auto leaf = MSRPBAudienceLeafFilterResult::initWithMessageInfo(nullptr);
    MSRPBMessageSetInt32(leaf.get(), kLeafAudienceID, audienceID);
    const auto& previousBytes = result->previousResults();
    // Previous data decides whether the audience counts as new. If it exists but cannot be parsed,
    // the audience is still not new, and the leaf goes out without previous data.
    if (previousBytes && !previousBytes->empty()) {
      MSRPBMessageSetBool(leaf.get(), kLeafNewAudience, false);
      auto previous = MSRPBResultData::initWithBuffer(*previousBytes);
      // Both sides are parsed and serialized again before the comparison, so they are compared in
      // the same encoding.
      if (previous && previous->protoBuffer() == current->protoBuffer()) {
        // Unchanged since the last bundle: no previous data, and the first
        // sequence entry keeps only its latest time.
        auto sequence = MSRAudienceMessagesOf<MSRPBSequenceFilterResultTimestamp>(current.get(), kResultSequence);
        if (!sequence.empty()) {
          auto times = MSRPBMessageGetArray(sequence.front().get(), kEntryTimestamps).value_or(MSRPBArray{});
          // Times 100, 200 and 300 become just 300. A single time, or none, needs no trimming.
          if (times.size() >= 2) {
            MSRPBMessageSetArray(sequence.front().get(), kEntryTimestamps, MSRPBArray{times.back()});
            MSRPBMessageSetArray(current.get(), kResultSequence, arrayOf(sequence));
          }
        }
      } else if (previous) {
        MSRPBMessageSetMessage(leaf.get(), kLeafPrevious, *previous);
      }
    } else {
      MSRPBMessageSetBool(leaf.get(), kLeafNewAudience, true);
    }
    // Set after the trimming above, so that the leaf carries the shortened times.
    MSRPBMessageSetMessage(leaf.get(), kLeafCurrent, *current);
    leaves.push_back(leaf);
    // The bytes as they were read become the previous data, while the current data is saved as it
    // stands after any trimming.
    bundled.push_back(
        MSRFilterResult::initWithAudienceID(audienceID, current->protoBuffer(), result->currentResults()));
  }
  // The save comes before the results are handed over. If it fails, nothing is bundled, and the
  // caller cannot send results whose stored state was not moved on.
  if (!bundled.empty() && !database_->updateFilterResults(bundled, &error)) {
    log(1, 6022, "Unable to save updated Audience filter results. Audience results will not be bundled. Error",
        {error});
    return false;
  }
  if (results) *results = std::move(leaves);
  return true;
}

// Makes session-scoped filters count as unanswered again, while other filters of the same
// audiences keep their bits and times. Audiences without such filters are not touched.
bool MSRAudience::clearEvaluationResultsForSessionScopedFilters() {
  ns::Error error;
  auto scoped = database_->allSessionScopedFilters(&error);
  if (!scoped) {
    log(1, 6040, "Unable to query all session scoped filters. Session scoped results will not be cleared. Error",
        {error});
    return false;
  }
  auto stored = database_->allFilterResults(&error);
  if (!stored) {
    log(1, 6041, "Unable to query all filter results. Session scoped results will not be cleared. Error", {error});
    return false;
  }
  std::vector<std::shared_ptr<MSRFilterResult>> toUpdate, toDelete;
  for (const auto& [audienceID, filterIDs] : *scoped) {
    auto found = stored->find(audienceID);
    // An audience whose filters have no stored answer yet has nothing to clear.
    if (found == stored->end() || !found->second->currentResults()) continue;
    auto current = MSRPBResultData::initWithBuffer(*found->second->currentResults());
    if (!current) continue;
    std::vector<uint64_t> status = wordsOf(current.get(), kResultStatus);
    std::vector<uint64_t> results = wordsOf(current.get(), kResultResults);
    // A set drops repeated IDs and gives the quick lookup used when the time entries are filtered
    // below.
    const std::set<int32_t> cleared(filterIDs.begin(), filterIDs.end());
    for (int32_t filterID : cleared) {
      if (filterID < 0) continue;
      const size_t word = static_cast<size_t>(MSRFilterWordIndex(filterID));
      const uint64_t bit = uint64_t{1} << MSRFilterBitIndex(filterID);
      // Both bits go, unlike a false answer, which leaves the status bit set. Words beyond a
      // list's end hold no answer, so the lists are not grown here.
      if (word < status.size()) status[word] &= ~bit;
      if (word < results.size()) results[word] &= ~bit;
    }
    // If no answered filter is left, the whole result is deleted with its times and previous data.
    // Status 10 with bit 1 cleared gives 00 and is deleted; status 11 gives 01 and is kept. A
    // deleted audience counts as new when it is next bundled.
    if (!MSRHasAnyBitSet(status)) {
      toDelete.push_back(found->second);
      continue;
    }
    auto data = MSRPBResultData::initWithMessageInfo(nullptr);
    setWords(data.get(), kResultStatus, status);
    setWords(data.get(), kResultResults, results);
    // Copies the time entries of filters that were not cleared into the new message. The tag's
    // value is unused; its type tells the lambda which kind of entry to read.
    auto keep = [&](int32_t index, auto tag) {
      using Entry = typename decltype(tag)::element_type;
      MSRPBArray kept;
      for (const auto& entry : MSRAudienceMessagesOf<Entry>(current.get(), index)) {
        if (!cleared.contains(MSRPBMessageGetInt32(entry.get(), kEntryFilterID))) kept.emplace_back(entry);
      }
      MSRPBMessageSetArray(data.get(), index, kept);
    };
    keep(kResultDynamic, std::shared_ptr<MSRPBDynamicFilterResultTimestamp>());
    keep(kResultSequence, std::shared_ptr<MSRPBSequenceFilterResultTimestamp>());
    // The data from before the clearing becomes the previous data, so the next bundling compares
    // the cleared state with it.
    toUpdate.push_back(
        MSRFilterResult::initWithAudienceID(audienceID, data->protoBuffer(), found->second->currentResults()));
  }
  // Nothing is written until every audience has been worked out. Deletions come first, and if they
  // fail the updates are not tried.
  if (!toDelete.empty() && !database_->deleteFilterResults(toDelete, &error)) {
    log(1, 6042, "Unable to delete filter results. Session scoped results will not be cleared. Error", {error});
    return false;
  }
  if (!toUpdate.empty() && !database_->updateFilterResults(toUpdate, &error)) {
    log(2, 6043, "Unable to update filter results. Session scoped results will not be cleared. Error", {error});
    return false;
  }
  return true;
}

// The initializer does the registration during static initialization, so no other code has to call
// it. A new object member would need its own entry in this list to be known to the runtime.
const bool MSRAudience::runtimeClass_ = rt::registerClassMembers<MSRAudience>(
    {rt::objectMember("database_", &MSRAudience::database_)});
