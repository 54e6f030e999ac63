// The per-name aggregates (the events table) and the daily counters (in the
// one app_metadata row).
#include <cmath>

#include "Libraries/Measurement/Storage/MSRDatabase.h"
#include "Platform/Foundation/Date.h"

namespace {

constexpr const char* kEventsTable = "events";
constexpr const char* kAppMetadataTable = "app_metadata";
constexpr int64_t kMaxEventNames = 1000;
constexpr double kSecondsPerDay = 86400;

// Absent columns, NULLs and text all come back as null, so callers have one case to handle. The
// result is the pointer that find gave, not a copy, so use it only while the row lives.
const ns::Value* numberIn(const ns::Dictionary& row, const char* column) {
  const ns::Value* value = row.find(column);
  return value && value->isNumber() ? value : nullptr;
}

// The stored integer is narrowed, not clamped, so a column read this way has to hold values that
// fit 32 bits.
int32_t int32Or(const ns::Dictionary& row, const char* column, int32_t fallback) {
  const ns::Value* value = numberIn(row, column);
  return value ? static_cast<int32_t>(value->integerValue()) : fallback;
}

// Reads back the columns that updateEventAggregates writes. A column that is missing or of the
// wrong type falls back to a default instead of failing the row, and the error parameter is left
// unused.
std::shared_ptr<MSREventAggregates> aggregatesFromRow(const ns::Dictionary& row, ns::Error*) {
  const ns::Value* name = row.find("name");
  const ns::Value* lastFire = numberIn(row, "last_fire_timestamp");
  auto aggregates = MSREventAggregates::initWithName(
      name && name->isString() ? name->stringValue() : std::string(), int32Or(row, "lifetime_count", 0),
      int32Or(row, "current_bundle_count", 0), int32Or(row, "current_session_count", 0),
      lastFire ? lastFire->doubleValue() : 0.0);
  if (!aggregates) return nullptr;
  const ns::Value* lastBundled = numberIn(row, "last_bundled_timestamp");
  aggregates->setLastBundledTimestamp(lastBundled ? lastBundled->doubleValue() : 0.0);
  // The setter is skipped when the column holds no number, which keeps "no id" apart from an id of
  // 0. updateEventAggregates does the same in reverse and writes the column only when an id is
  // set.
  if (const ns::Value* id = numberIn(row, "last_sampled_complex_event_id")) {
    aggregates->setLastSampledComplexEventID(id->integerValue());
  }
  // The fallback here is 1, not 0 as for the counters.
  aggregates->setLastSamplingRate(int32Or(row, "last_sampling_rate", 1));
  aggregates->setLastExemptFromSampling(int32Or(row, "last_exempt_from_sampling", 0) != 0);
  aggregates->setLastBundledDay(int32Or(row, "last_bundled_day", 0));
  return aggregates;
}

}  // namespace

// Null stands for both a failed read and a missing row. The stored day is returned as it is:
// counts from an earlier day are not reset here, so callers compare the day themselves.
std::shared_ptr<MSRDailyCounts> MSRDatabase::dailyCounts(ns::Error* error) {
  double midnightOffset = persistedConfig_ ? persistedConfig_->midnightOffset() : 0.0;
  // Whole days since 1970, shifted by the midnight offset. With an offset of 3600, a time of 89999
  // gives 86399 / 86400, so day 0, and 90000 gives exactly day 1. Without a persisted config the
  // days change at midnight UTC.
  auto today = static_cast<int32_t>(
      std::floor((ns::Date::now().timeIntervalSince1970() - midnightOffset) / kSecondsPerDay));
  auto rows = dataTypesFromTableWithName<MSRDailyCounts>(
      kAppMetadataTable, "rowid", ns::Value("1"), error, [today](const ns::Dictionary& row, ns::Error*) {
        // The current day serves only as the fallback for a row without a numeric day.
        return MSRDailyCounts::initWithDay(int32Or(row, "day", today), int32Or(row, "daily_conversions_count", 0),
                                           int32Or(row, "daily_events_count", 0),
                                           int32Or(row, "daily_public_events_count", 0),
                                           int32Or(row, "daily_error_events_count", 0),
                                           int32Or(row, "daily_real_time_conversion_events_count", 0));
      });
  return rows && !rows->empty() ? rows->front() : nullptr;
}

bool MSRDatabase::updateDailyCounts(const std::shared_ptr<MSRDailyCounts>& counts, ns::Error* error) {
  if (!counts) return MSRDatabaseFail(error, 3, "Received empty daily counts for getting dictionary representation");
  // The keys must match the columns dailyCounts reads: a misspelt count would come back as 0
  // there, with no error.
  ns::Dictionary row{{"day", counts->day()},
                     {"daily_conversions_count", counts->conversionsCount()},
                     {"daily_events_count", counts->allEventsCount()},
                     {"daily_public_events_count", counts->publicEventsCount()},
                     {"daily_error_events_count", counts->errorEventsCount()},
                     {"daily_real_time_conversion_events_count", counts->realtimeCount()}};
  return updateDataType(row, kAppMetadataTable, "rowid", "1", error);
}

std::optional<int64_t> MSRDatabase::publicEventCount(ns::Error* error) {
  if (!sqliteStore_) return std::nullopt;
  // In LIKE a bare underscore matches any one character, so it is escaped with '!' to mean itself.
  // "_ab" is left out and "purchase" is counted; unescaped, the pattern would match each non-empty
  // name and leave them all out.
  auto count = sqliteStore_->numberForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {},
                                            error);
  if (!count) return std::nullopt;
  return count->integerValue();
}

std::optional<std::vector<std::shared_ptr<MSREventAggregates>>> MSRDatabase::allEventAggregates(ns::Error* error) {
  return allDataTypesFromTableWithName<MSREventAggregates>(kEventsTable, kMaxEventNames, error, aggregatesFromRow);
}

std::shared_ptr<MSREventAggregates> MSRDatabase::eventAggregatesWithName(const std::string& name, ns::Error* error) {
  auto rows = dataTypesFromTableWithName<MSREventAggregates>(kEventsTable, "name", ns::Value(name), error,
                                                             aggregatesFromRow);
  return rows && !rows->empty() ? rows->front() : nullptr;
}

// The name is the key of the upsert, so an empty one is refused before a row is built.
bool MSRDatabase::updateEventAggregates(const std::shared_ptr<MSREventAggregates>& aggregates, ns::Error* error) {
  if (!aggregates) {
    return MSRDatabaseFail(error, 3, "Received empty event aggregates object for getting dictionary representation");
  }
  if (aggregates->name().empty()) {
    return MSRDatabaseFail(error, 1,
                           "Received event aggregates object with empty name for getting dictionary representation");
  }
  // Set one by one, not from a list: a list's entries are copied once more.
  ns::Dictionary row;
  // Nine columns are set below in any case, and the sampled event id makes ten.
  row.reserve(10);
  row.set("name", aggregates->name());
  row.set("lifetime_count", aggregates->lifetimeCount());
  row.set("current_bundle_count", aggregates->currentBundleCount());
  row.set("last_fire_timestamp", aggregates->lastFireTimestamp());
  row.set("last_bundled_timestamp", aggregates->lastBundledTimestamp());
  row.set("last_sampling_rate", aggregates->lastSamplingRate());
  row.set("last_exempt_from_sampling", aggregates->lastExemptFromSampling());
  row.set("last_bundled_day", aggregates->lastBundledDay());
  row.set("current_session_count", aggregates->currentSessionCount());
  if (aggregates->lastSampledComplexEventID()) {
    row.set("last_sampled_complex_event_id", *aggregates->lastSampledComplexEventID());
  }
  return upsertDataType(row, kEventsTable, "name", aggregates->name(), kMaxEventNames, error);
}

// Resets the column in all rows with one update, so aggregates loaded earlier still carry their
// old session count, and writing them back would restore it.
bool MSRDatabase::clearCurrentSessionCounts(ns::Error* error) {
  return sqliteStore_ && sqliteStore_->updateAllRecordsInTableWithName(kEventsTable, "current_session_count", 0, error);
}
