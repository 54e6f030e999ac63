// Raw events (raw_events) and the bundle metadata they share
// (raw_events_metadata), stored once per fingerprint.
#include <algorithm>
#include <cmath>

#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNSDataAdditions.h"
#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Foundation/Date.h"

namespace {

constexpr const char* kRawEventsTable = "raw_events";
constexpr const char* kMetadataTable = "raw_events_metadata";
constexpr int64_t kMaxMetadataRows = 100000;
// Bounds one read of a fingerprint's events. The query has no starting point, so further events
// are reached only once the earlier ones have been deleted.
constexpr int64_t kRawEventsPerRead = 1000;
// Stored among the event's parameters, but taken out on reading and handed over as the event's
// origin.
constexpr const char* kOriginParameter = "_o";

// Field indexes of the messages.
constexpr int32_t kEventParams = 0, kEventName = 1, kEventPreviousTimestamp = 3;
constexpr int32_t kParamName = 0, kParamString = 1, kParamInt = 2, kParamDouble = 4, kParamValues = 5;

// The scalar value a parameter holds: a string before an integer before a
// double; none when it holds none of them.
std::optional<MSRValue> scalarValue(const MSRPBEventParam& param) {
  // Presence decides, not content: an empty string that is set is still the value, and a number
  // beside it is ignored.
  if (MSRPBMessageHasField(&param, kParamString)) {
    return MSRValue::initWithString(MSRPBMessageGetString(&param, kParamString).value_or(""));
  }
  if (MSRPBMessageHasField(&param, kParamInt)) return MSRValue::initWithInt64(MSRPBMessageGetInt64(&param, kParamInt));
  if (MSRPBMessageHasField(&param, kParamDouble)) {
    return MSRValue::initWithDouble(MSRPBMessageGetDouble(&param, kParamDouble));
  }
  return std::nullopt;
}

// One item of an array parameter: its named scalar children merged into a
// map (a child without a name or a scalar cannot be held and is left out).
MSRValueMap itemFromParam(const MSRPBEventParam& item) {
  MSRValueMap map;
  MSRPBMessageForEachElement<MSRPBEventParam>(&item, kParamValues, [&map](const MSRPBEventParam& child) {
    std::optional<std::string_view> name = MSRPBMessageGetStringView(&child, kParamName);
    // A child that itself holds only nested items has no scalar, so arrays inside an item are
    // dropped. When two children share a name, the later one wins.
    std::optional<MSRValue> value = scalarValue(child);
    if (name && !name->empty() && value) map.insert_or_assign(std::string(*name), *value);
  });
  return map;
}

// A top-level parameter's value: its scalar, or else an array of its items.
std::optional<MSRValue> valueFromParam(const MSRPBEventParam* param, ns::Error* error) {
  if (!param) {
    MSRDatabaseFail(error, 1, "Failed to parse empty event params data");
    return std::nullopt;
  }
  // The caller dereferences the name once this function has returned a value, so a missing or
  // empty name must fail here.
  if (MSRPBMessageGetStringView(param, kParamName).value_or("").empty()) {
    MSRDatabaseFail(error, 1, "Event parameter name is empty");
    return std::nullopt;
  }
  if (auto scalar = scalarValue(*param)) return scalar;
  std::vector<MSRValueMap> items;
  MSRPBMessageForEachElement<MSRPBEventParam>(
      param, kParamValues, [&items](const MSRPBEventParam& item) { items.push_back(itemFromParam(item)); });
  // A parameter with neither a scalar nor items becomes an empty array, not a failure.
  return MSRValue::initWithArray(std::move(items));
}

// The metadata is stored as plain encoded bytes, so unlike a queued bundle it is parsed without
// inflating.
std::shared_ptr<MSRPBMeasurementBundle> metadataFromRow(const ns::Dictionary& row, ns::Error* error) {
  const ns::Value* stored = row.find("metadata");
  const ns::Data* data = stored ? stored->asData() : nullptr;
  if (!data || data->empty()) {
    MSRDatabaseFail(error, 3, "Event metadata should not be empty for getting measurement bundle");
    return nullptr;
  }
  return MSRPBMeasurementBundle::initWithBuffer(*data);
}

}  // namespace

bool MSRDatabase::insertIfNotExistsRawEventMetadata(const std::shared_ptr<MSRPBMeasurementBundle>& metadata,
                                                     ns::Error* error) {
  ns::Data encoded = metadata ? metadata->protoBuffer().value_or(ns::Data{}) : ns::Data{};
  // Computed from the encoded bytes alone, so bundles that encode alike share one row. Raw events
  // must be inserted with this same fingerprint to be tied to it.
  int64_t fingerprint = msr_64LSBMD5(encoded);
  // A failed look-up counts as not found: the upsert below replaces.
  ns::Error lookupError;
  if (queryRawEventsMetadataWithFingerprint(fingerprint, &lookupError)) return true;
  if (encoded.empty()) {
    return MSRDatabaseFail(error, 3, "Received empty measurement bundle metadata for getting dictionary representation");
  }
  ns::Dictionary row{{"metadata_fingerprint", fingerprint}, {"metadata", std::move(encoded)}};
  return upsertDataType(row, kMetadataTable, "metadata_fingerprint", fingerprint, kMaxMetadataRows, error);
}

// Null covers a missing row, a failed query and an unusable entry alike; the caller has to look at
// the error to learn more.
std::shared_ptr<MSRPBMeasurementBundle> MSRDatabase::queryRawEventsMetadataWithFingerprint(int64_t fingerprint,
                                                                                          ns::Error* error) {
  auto rows = dataTypesFromTableWithName<MSRPBMeasurementBundle>(kMetadataTable, "metadata_fingerprint",
                                                                 ns::Value(fingerprint), error, metadataFromRow);
  return rows && !rows->empty() ? rows->front() : nullptr;
}

// Does not check whether raw events still refer to the fingerprint, so delete those first.
// deleteUnusedRawEventsMetadata makes that check itself.
bool MSRDatabase::deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, ns::Error* error) {
  return sqliteStore_ &&
         sqliteStore_->deleteRecordsFromTableWithName(kMetadataTable, "metadata_fingerprint == ?", {fingerprint}, error);
}

// With no raw events left, this clears the whole metadata table. NOT IN matches nothing as soon as
// the subquery yields a NULL, so the deletion depends on raw events having a fingerprint, which
// insertRawEvent always writes.
bool MSRDatabase::deleteUnusedRawEventsMetadata(ns::Error* error) {
  return sqliteStore_ &&
         sqliteStore_->deleteRecordsFromTableWithName(
             kMetadataTable, "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)", {},
             error);
}

bool MSRDatabase::insertRawEvent(const std::shared_ptr<MSREvent>& event, int64_t metadataFingerprint, bool isRealtime,
                                 ns::Error* error) {
  // With an event there is always raw event data to store (row id 0 is
  // valid), so none is made only to be checked and thrown away.
  if (!event) return MSRDatabaseFail(error, 1, "Received empty event for inserting in the database");
  // protoEvent makes a new message, so clearing its name leaves the event
  // as it was.
  auto message = event->protoEvent();
  // The name is kept in its own column instead of twice. rawEventDataFromDictionary takes it from
  // there and refuses a row without it.
  MSRPBMessageClearField(message.get(), kEventName);
  // Set one by one, not from a list: a list's entries (the encoded event
  // among them) are copied once more.
  ns::Dictionary row;
  row.reserve(5);
  row.set("name", event->name());
  row.set("timestamp", event->timestamp());
  row.set("metadata_fingerprint", metadataFingerprint);
  row.set("data", message->protoBuffer().value_or(ns::Data{}));
  row.set("is_realtime", isRealtime);
  // The remembered count and latest time change only once the row is really in the table.
  if (!insertDataType(row, kRawEventsTable, error)) return false;
  rawEventAdded(event->timestamp());
  return true;
}

std::optional<bool> MSRDatabase::isRawEventsTableEmpty(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  return MSRDatabaseBoolean(sqliteStore_->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error));
}

// Answers from the remembered facts where they are still valid, without scanning the table. An
// empty table gives no value, and so does a failure.
std::optional<double> MSRDatabase::queryLatestRawEventTime(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  const RawEventFacts* facts = rawEventFacts(error);
  return facts ? facts->latest : std::nullopt;
}

std::optional<bool> MSRDatabase::containsRealtimeRawEventsWithError(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  return MSRDatabaseBoolean(
      sqliteStore_->numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)", {}, error));
}

// An empty vector means there are no matching rows. No value means that the query failed or that
// rows were found and none could be read. The error can be set by one bad row even when events are
// returned, so test the result, not the error.
std::optional<std::vector<std::shared_ptr<MSRRawEventData>>> MSRDatabase::rawEventsWithMetadataFingerprint(
    int64_t fingerprint, ns::Error* error, const MSRRecordFilter& eventFilter, size_t* unreadable) {
  if (!sqliteStore_) return std::nullopt;
  // In SQLite "*" does not include the implicit rowid, which rawEventDataFromDictionary requires,
  // so it is asked for by name.
  const char* query = "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?";
  ns::Array values{fingerprint, kRawEventsPerRead};
  auto rows = eventFilter ? sqliteStore_->recordsForQuery(query, values, error, eventFilter)
                          : sqliteStore_->recordsForQuery(query, values, error);
  if (!rows) return std::nullopt;
  std::vector<std::shared_ptr<MSRRawEventData>> events;
  for (const auto& row : *rows) {
    if (auto event = rawEventDataFromDictionary(&row, error)) events.push_back(std::move(event));
  }
  // Set before the check below, so the caller learns the number even when no event could be read:
  // three rows with one bad give two events and 1, three bad rows give no value and 3.
  if (unreadable) *unreadable = rows->size() - events.size();
  if (!rows->empty() && events.empty()) return std::nullopt;
  return events;
}

std::optional<bool> MSRDatabase::containsRawEventWithMetadataFingerprint(int64_t fingerprint, ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  return MSRDatabaseBoolean(sqliteStore_->numberForQuery(
      "SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)", {fingerprint}, error));
}

// Deletes up to and including maxRowID whatever the fingerprint, so events of other metadata with
// lower ids go too.
bool MSRDatabase::deleteRawEventsWithMaxRowID(int64_t maxRowID, ns::Error* error) {
  if (!sqliteStore_) return false;
  auto deleted = sqliteStore_->deleteRecordsFromTableWithName(kRawEventsTable, "rowid <= ?", {maxRowID}, error);
  if (!deleted) return false;
  // The deleted times are not known here, so they are treated as possibly holding the latest one.
  rawEventsDeleted(*deleted, true);
  return true;
}

// Deletes the oldest rows beyond the newest `keep`, as skipping the newest
// with OFFSET would, but by count: skipping walks `keep` rows on every
// event, which at the limit is the whole table.
std::optional<int64_t> MSRDatabase::deleteRawEventsOverAbsoluteLimit(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  // Keeps one row fewer than the limit, so that an insert after this call ends at the limit. A
  // limit of 1000 keeps 999, and with 1001 rows stored the oldest 2 go. A limit of 0 would give -1
  // and is raised to 0.
  int64_t keep = std::max<int64_t>(static_cast<int64_t>(MSRMeasurement::remoteConfig()->maxEventsStored()) - 1, 0);
  const RawEventFacts* facts = rawEventFacts(error);
  if (!facts) return std::nullopt;
  // Zero means nothing had to go, while no value means the deletion failed.
  if (facts->count <= keep) return 0;
  const int64_t over = facts->count - keep;
  // The oldest rows usually hold older times than the newest, but a clock
  // set back can make them hold the newest: only then is it read again.
  ns::Error probeError;  // a failed look only costs a later count
  auto oldestLatest = sqliteStore_->numberForQuery(
      "SELECT MAX(timestamp) FROM (SELECT timestamp FROM raw_events ORDER BY rowid ASC LIMIT ?)", {over}, &probeError);
  // Anything unknown counts as true. A needless true costs one new count, but a wrong false would
  // leave a latest time whose row is gone. With a latest time of 500 and 300 as the highest among
  // the rows to delete, the result is false.
  bool mayHoldLatest = !oldestLatest || !facts->latest || oldestLatest->doubleValue() >= *facts->latest;
  // Picks rows by the same order and number as the look above, so its answer applies to the rows
  // deleted here.
  auto deleted = sqliteStore_->deleteRecordsFromTableWithName(
      kRawEventsTable, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)", {over}, error);
  // This may discard the facts that the pointer above refers to, so they must not be read after
  // it.
  if (deleted) rawEventsDeleted(*deleted, mayHoldLatest);
  return deleted;
}

// Remembers the row count and latest time so that they need not be scanned for on each event.
// Callers check sqliteStore_ first, and the returned pointer holds only until the facts are
// forgotten or replaced.
const MSRDatabase::RawEventFacts* MSRDatabase::rawEventFacts(ns::Error* error) {
  // SQLite changes this number when another connection commits, but not for writes on the same
  // connection. Code here that adds or deletes raw events must therefore report it through
  // rawEventAdded or rawEventsDeleted, or the remembered facts go stale.
  auto version = sqliteStore_->numberForQuery("PRAGMA data_version", {}, error);
  if (!version) return nullptr;
  if (rawEventFacts_ && version->integerValue() == rawEventFactsDataVersion_) return &*rawEventFacts_;
  // An aggregate without GROUP BY gives one row even for an empty table: a count of 0 and a NULL
  // time, which leaves latest unset.
  auto rows = sqliteStore_->recordsForQuery("SELECT count(*) AS count, MAX(timestamp) AS latest FROM raw_events", {},
                                            error);
  if (!rows || rows->size() != 1) return nullptr;
  const ns::Value* count = rows->front().find("count");
  const ns::Value* latest = rows->front().find("latest");
  if (!count || !count->isNumber()) return nullptr;
  RawEventFacts facts{count->integerValue(), std::nullopt};
  if (latest && latest->isNumber()) facts.latest = latest->doubleValue();
  rawEventFacts_ = facts;
  // This version was read before the counting. If another connection commits in between, the older
  // number is kept, the next call sees a difference and counts again.
  rawEventFactsDataVersion_ = version->integerValue();
  return &*rawEventFacts_;
}

void MSRDatabase::rawEventAdded(double timestamp) {
  // With nothing remembered there is nothing to adjust: the next rawEventFacts call counts the new
  // row from the table.
  if (!rawEventFacts_) return;
  rawEventFacts_->count += 1;
  // SQLite keeps a NaN as NULL, which MAX passes over.
  if (std::isnan(timestamp)) return;
  // Events can arrive out of time order, so the latest time only ever moves up here: after 500, an
  // event at 480 raises the count and leaves 500.
  if (!rawEventFacts_->latest || timestamp > *rawEventFacts_->latest) rawEventFacts_->latest = timestamp;
}

// Call this after the rows are gone, with the number really deleted.
void MSRDatabase::rawEventsDeleted(int64_t count, bool mayHoldLatest) {
  if (!rawEventFacts_ || count == 0) return;
  // The next highest time cannot be worked out from what is remembered, so the facts are dropped
  // and read anew when next needed.
  if (mayHoldLatest) {
    forgetRawEventFacts();
    return;
  }
  rawEventFacts_->count -= count;
}

// Deletes by distance from the present in either direction, so events dated far ahead by a wrong
// clock go as well. At time 1000 with an age of 100, 850 and 1150 are deleted and 900 is kept.
bool MSRDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, ns::Error* error) {
  if (maxAge < 0) return MSRDatabaseFail(error, 1, "Cannot delete stale raw events given negative time period");
  if (!sqliteStore_) return false;
  auto deleted = sqliteStore_->deleteRecordsFromTableWithName(
      kRawEventsTable, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)",
      {ns::Date::now().timeIntervalSince1970(), maxAge}, error);
  if (!deleted) return false;
  // Comes before the metadata clean-up, so the facts are right even if that step fails.
  rawEventsDeleted(*deleted, true);
  // Metadata can only have lost its last event here if events were deleted, so the clean-up is
  // skipped for 0. If it fails the call returns false, although the events are already gone.
  return *deleted == 0 || deleteUnusedRawEventsMetadata(error);
}

std::optional<int64_t> MSRDatabase::nextMetadataFingerprintToProcess(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  // With MIN as the only aggregate, SQLite takes the plain column from the row that holds the
  // minimum, so this is the fingerprint of the oldest event. An empty table still gives one row,
  // with NULLs, which ends below as no value.
  auto rows = sqliteStore_->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
  if (!rows) return std::nullopt;
  if (rows->size() != 1) {
    MSRDatabaseFail(error, 2, "Only one event metadata should be processed");
    return std::nullopt;
  }
  const ns::Value* fingerprint = rows->front().find("metadata_fingerprint");
  if (!fingerprint || !fingerprint->isNumber()) return std::nullopt;
  return fingerprint->integerValue();
}

// Rebuilds an event from its row: the required columns are checked first, then the message is
// parsed, and last the parameters are split into the origin and the rest. Any failure rejects the
// whole event, and rawEventsWithMetadataFingerprint counts it as unreadable.
std::shared_ptr<MSRRawEventData> MSRDatabase::rawEventDataFromDictionary(const ns::Dictionary* row,
                                                                         ns::Error* error) {
  if (!row) {
    MSRDatabaseFail(error, 1, "Received empty dictionary for getting raw event data");
    return nullptr;
  }
  // A NULL column is treated like a missing one.
  auto present = [row](const char* column) {
    const ns::Value* value = row->find(column);
    return value && !value->isNull() ? value : nullptr;
  };
  const ns::Value* rowID = present("rowid");
  if (!rowID) {
    MSRDatabaseFail(error, 1, "Unable to find row ID in the database dictionary");
    return nullptr;
  }
  const ns::Value* data = present("data");
  if (!data) {
    MSRDatabaseFail(error, 1, "Unable to find event data in the database dictionary");
    return nullptr;
  }
  const ns::Value* fingerprint = present("metadata_fingerprint");
  if (!fingerprint) {
    MSRDatabaseFail(error, 1, "Unable to find event metadata in the database dictionary");
    return nullptr;
  }
  const ns::Value* name = present("name");
  const ns::Value* timestamp = present("timestamp");
  // Without its name or time an event cannot travel: a bundle of it would
  // be refused at the queue every time.
  if (!name || !name->isString() || !timestamp || !timestamp->isNumber()) {
    MSRDatabaseFail(error, 1, "Unable to find event name or timestamp in the database dictionary");
    return nullptr;
  }
  // Data that is not a blob takes the same path as a blob that cannot be parsed.
  auto message = data->asData() ? MSRPBEvent::initWithBuffer(*data->asData()) : nullptr;
  if (!message) {
    MSRDatabaseFail(error, 3, "Failed to parse event from data");
    return nullptr;
  }
  // The message holds milliseconds while the timestamp column is in seconds: 1500 becomes 1.5, and
  // dividing by a floating-point number keeps the fraction.
  double previousTimestamp = MSRPBMessageGetInt64(message.get(), kEventPreviousTimestamp) / 1000.0;

  std::string origin;
  MSRValueMap parameters;
  // The first parameter that cannot be read fails the whole event.
  const char* failure = nullptr;
  MSRPBMessageForEachElement<MSRPBEventParam>(message.get(), kEventParams, [&](const MSRPBEventParam& param) {
    // The loop cannot be stopped from inside the callback, so the remaining parameters are passed
    // over, which also keeps the first failure's message.
    if (failure) return;
    std::optional<std::string_view> paramName = MSRPBMessageGetStringView(&param, kParamName);
    // A parameter without a name compares unequal here and goes on to valueFromParam, which
    // refuses it.
    if (paramName == kOriginParameter) {
      if (!MSRPBMessageHasField(&param, kParamString)) {
        failure = "Cannot create an event from database. Origin parameter is not a string";
        return;
      }
      origin = MSRPBMessageGetStringView(&param, kParamString).value_or("");
      return;
    }
    ns::Error paramError;
    std::optional<MSRValue> value = valueFromParam(&param, &paramError);
    if (!value) {
      failure = "Failed to parse event params from data";
      return;
    }
    // The name is known to be present, since valueFromParam fails without one. If a name occurs
    // twice, the later value replaces the earlier.
    parameters.insert_or_assign(std::string(*paramName), *value);
  });
  if (failure) {
    MSRDatabaseFail(error, 2, failure);
    return nullptr;
  }
  // An origin that is absent and one stored as an empty string are refused alike.
  if (origin.empty()) {
    MSRDatabaseFail(error, 2, "Cannot create an event from database. Missing origin parameter");
    return nullptr;
  }
  auto event = MSREvent::initWithOrigin(origin, false, name->stringValue(), timestamp->doubleValue(), previousTimestamp,
                                        parameters);
  // The row id travels with the event, so that the caller can later delete what it has handled by
  // row id.
  auto rawEvent = MSRRawEventData::initWithRawEvent(event, rowID->integerValue(), fingerprint->integerValue());
  if (!rawEvent) MSRDatabaseFail(error, 2, "Failed to initialize raw event data from dictionary");
  return rawEvent;
}
