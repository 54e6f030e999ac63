// Bundling raw events on the worker queue: each step reads the oldest
// group of one fingerprint and, in one transaction, counts, limits,
// samples and queues it as one bundle, then deletes its rows.
#include <algorithm>
#include <cmath>
#include <map>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRLogNames.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRNumericUtil.h"
#include "Libraries/Measurement/Reporters/MSRAudience.h"
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"
#include "Libraries/WireMessages/MSRPBMessageAccessors.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Date.h"

namespace {

// Field indexes of the bundle, event and user property messages.
constexpr int32_t kBundleEvents = 1, kBundleUserAttributes = 2, kBundleStart = 4, kBundleEnd = 5,
                  kBundlePreviousStart = 6, kBundlePreviousEnd = 7, kBundleAppID = 14, kBundleSequenceIndex = 24,
                  kBundleMonitoringData = 25, kBundleAudienceResults = 28, kBundleConfigVersion = 34,
                  kBundleExperimentIDs = 37, kBundleSessionStitchingToken = 43;
constexpr int32_t kUserAttributeTimestamp = 0, kUserAttributeName = 1, kUserAttributeString = 2,
                  kUserAttributeInt = 3, kUserAttributeFloat = 4, kUserAttributeDouble = 5;

// The group rule's own bound: the database reads at most this many rows.
constexpr int64_t kMaxRowsPerGroup = 1000;

// Truncates toward zero rather than rounding, so 2.0009 seconds becomes 2000 ms. The bundle's
// start, end and previous-bundle times all pass through here, which keeps them consistent with one
// another.
int64_t milliseconds(double seconds) { return static_cast<int64_t>(std::trunc(seconds * 1000)); }

// The pointer refers into the event's own parameter map, so it must not outlive the event. Null
// means that the parameter is absent.
const MSRValue* parameter(const MSREvent& event, const char* name) {
  auto found = event.parameters().find(name);
  return found == event.parameters().end() ? nullptr : &found->second;
}

// Presence alone counts here, whatever the value. The engagement rule in processRawEvents is
// stricter and also wants the integer 1.
bool isFirstRun(const MSREvent& event) { return parameter(event, "_fr") != nullptr; }

// The bytes of a length-delimited field of a small tag holding the text.
size_t encodedStringFieldSize(const std::string& text) {
  // One tag byte, then the length as a varint of seven bits per byte, then the text. A 127-byte
  // name takes 1 + 1 + 127 = 129 bytes; a 128-byte name needs a second length byte and takes 131.
  size_t length = text.size(), varint = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++varint;
  }
  return 1 + varint + text.size();
}

}  // namespace

// The pointer is copied under the lock, so a caller keeps its audience alive for a whole bundling
// step even if the member is replaced meanwhile.
std::shared_ptr<MSRAudience> MSRMeasurement::audience() const {
  std::lock_guard lock(componentsMutex_);
  return audience_;
}

// Handles at most one group per call. True means that the transaction committed and a group was
// consumed, whether it was queued or dropped; false covers both a failure and having nothing to
// do.
bool MSRMeasurement::bundleRawEvents() {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("bundleRawEvents");
  auto database = this->database();
  auto audience = this->audience();
  if (!database || !audience) return false;
  auto config = remoteConfigInstance() ? remoteConfigInstance() : remoteConfig();
  auto log = monitor();
  // The block returns true both when there was nothing to read and when a group was consumed. This
  // flag tells the two apart, so that a caller repeating the step while it returns true comes to
  // an end.
  bool progressed = false;
  // Every failure inside returns false from the block. Counts, aggregates, the queued bundle and
  // the row deletion belong together: keeping some without the others would count or send the same
  // events twice, or lose them.
  bool committed = database->performTransaction([&] {
    ns::Error error;
    std::optional<int64_t> fingerprint = database->nextMetadataFingerprintToProcess(&error);
    if (!fingerprint) {
      // No fingerprint and no error domain means an empty queue, so the block succeeds with
      // progressed still false.
      if (error.domain().empty()) return true;  // no raw events
      log->logWithLevel(1, 23095, "Unable to fetch next event metadata. Error", MSRLogContext(error));
      return false;
    }
    int64_t groupEnd = 0;
    auto group = rawEventsWithMetadataFingerprint(*fingerprint, &groupEnd);
    if (!group) return false;
    if (group->empty()) {
      // A zero end means that the filter accepted no row, so there is nothing to delete and no
      // progress to report.
      if (groupEnd == 0) return true;
      // Not one row of the group could be read: they go, or every later
      // bundle would wait behind them.
      if (!deleteRawEventsUpToRowID(groupEnd, *fingerprint)) return false;
      progressed = true;
      return true;
    }
    auto bundle = database->queryRawEventsMetadataWithFingerprint(*fingerprint, &error);
    if (!bundle) {
      log->logWithLevel(1, 23098, "Unable to fetch event metadata. Metadata fingerprint, error",
                        MSRLogContext(*fingerprint), MSRLogContext(error));
      // Metadata that is missing or cannot be decoded (no error, or code
      // 2) never will be: its events cannot travel and would stop every
      // later bundle, so they go. A failed query is left for a retry.
      bool unreadable = error.domain().empty() || (error.domain() == kMSRErrorDomain && error.code() == 2);
      if (!unreadable) return false;
      log->logWithLevel(2, 23109, "Raw events that cannot be read are skipped and deleted. Count, error",
                        MSRLogContext(static_cast<int64_t>(group->size())), MSRLogContext(error));
      if (!deleteRawEventsUpToRowID(groupEnd, *fingerprint)) return false;
      progressed = true;
      return true;
    }
    // Blocklists and daily limits apply before anything is counted, so rejected events reach
    // neither the aggregates nor the audience filters.
    auto events = processRawEvents(*group, *fingerprint);
    if (!events) return false;
    // When all events were rejected, processRawEvents has already deleted their rows. The step is
    // finished and counts as progress, with no bundle queued.
    if (events->empty()) {
      progressed = true;
      return true;
    }
    // Must come before the aggregates are read: a session start in the group clears the stored
    // session counts, and the events of this group are then counted into the new session. It also
    // updates the engagement properties in the bundle, which are evaluated further down.
    evaluationTimeFromRawEvents(*events, *bundle);
    // One cache serves both the event filters and the user property filters of this bundle, so the
    // second evaluation works with what the first left in it.
    MSRAudienceTimestampsCache cache;
    auto counted = eventsAfterUpdatingEventAggregates(*events, &cache);
    if (!counted) return false;

    // One real-time event makes the whole bundle real-time. The flag is taken before sampling, so
    // it stays set even if sampling removes that event.
    bool isRealtime = false;
    std::vector<std::shared_ptr<MSRPBEvent>> messages;
    messages.reserve(counted->size());
    for (const auto& event : *counted) {
      isRealtime = isRealtime || event->isRealtime();
      messages.push_back(event->protoEvent());
    }
    // Sampling follows the counting on purpose: aggregates and audience filters have seen every
    // counted event, and only what is sent is thinned out. Debug mode turns sampling off.
    if (config->isEventSamplingEnabled() && !log->isDebugModeEnabled()) {
      ns::Error samplingError;
      auto sampled = sampleEvents(messages, &samplingError);
      if (!sampled) return false;
      messages = std::move(*sampled);
    }
    const int64_t lastRowID = groupEnd;
    // This check precedes updateAppMetadataForBundle, so a dropped group does not use up a
    // sequence index or change the stored times of the last bundle.
    if (messages.empty()) {
      log->logWithLevel(5, 23159, "No events left after sampling. Dropping bundle");
      if (!deleteRawEventsUpToRowID(lastRowID, *fingerprint)) return false;
      progressed = true;
      return true;
    }
    MSRPBArray array(messages.begin(), messages.end());
    MSRPBMessageSetArray(bundle.get(), kBundleEvents, array);

    // The range covers the raw group, including events that were rejected or sampled out. Rows are
    // ordered by row ID and not by time, hence the minimum and maximum: times 50, 40 and 60 give a
    // range of 40 to 60.
    double start = group->front()->rawEvent()->timestamp(), end = start;
    for (const auto& raw : *group) {
      start = std::min(start, raw->rawEvent()->timestamp());
      end = std::max(end, raw->rawEvent()->timestamp());
    }
    if (!updateAppMetadataForBundle(*bundle, start, end)) return false;

    // The array is read from the bundle again because updateUserEngagement may have replaced it
    // with one holding new engagement totals.
    auto properties = MSRPBMessageGetArray<MSRPBUserAttribute>(bundle.get(), kBundleUserAttributes);
    for (const auto& element : properties.value_or(MSRPBArray{})) {
      auto property = MSRPBArrayElementMessage<MSRPBUserAttribute>(element);
      if (property && !audience->evaluateFiltersForNanoUserProperty(*property, &cache, start)) return false;
    }
    std::vector<std::shared_ptr<MSRPBAudienceLeafFilterResult>> results;
    // The results are collected after both the event filters and the property filters have run;
    // collecting them earlier would leave out matches from this bundle.
    if (!audience->resultsForBundling(&results)) {
      log->logWithLevel(1, 23113, "Unable to read audience evaluation results");
      return false;
    }
    if (!results.empty()) {
      MSRPBMessageSetArray(bundle.get(), kBundleAudienceResults, MSRPBArray(results.begin(), results.end()));
    }
    addBundleMetadataIntoBundle(*bundle, start, end);
    // The token stays in the bundle only if the feature is on and analytics storage is not denied.
    // Either condition failing removes it, including a token that came with the stored metadata.
    if (!config->sessionStitchingTokenFeatureEnabled() || MSRConsentSettingsUtil::isAnalyticsStorageDenied()) {
      MSRPBMessageClearField(bundle.get(), kBundleSessionStitchingToken);
    }
    if (!database->insertBundle(bundle, isRealtime, &error)) {
      log->logWithLevel(1, 23115, "Unable to insert bundle. Error", MSRLogContext(error));
      return false;
    }
    log->logWithLevel(8, 23221, MSRConsentSettingsUtil::description());
    log->logWithLevel(7, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                      MSRLogContext(MSRPBMessageGetInt32(bundle.get(), kBundleSequenceIndex)),
                      MSRLogContext(milliseconds(end)));
    // The rows go once the bundle is queued. If the deletion fails the block fails too, as the
    // same events would otherwise be bundled again next time.
    if (!deleteRawEventsUpToRowID(lastRowID, *fingerprint)) return false;
    progressed = true;
    return true;
  });
  if (!committed || !progressed) return false;
  // Reached only after a commit that consumed a group, so a failed or idle step leaves an upload
  // suspension as it was.
  setSuspendedUploadTimestamp(0);
  return true;
}

// A group is a run of consecutive rows from the oldest raw event, so that
// deleting every row up to its last one deletes exactly the group. Its
// first row always joins: a row that alone reaches the size limit travels
// alone instead of stopping every later bundle behind it.
//
// The rule reads the row's columns only: an event's encoded size is its
// stored message (the event without its name) plus the name's field, so
// each row is decoded once, by the database, and not a second time here.
std::optional<std::vector<std::shared_ptr<MSRRawEventData>>> MSRMeasurement::rawEventsWithMetadataFingerprint(
    int64_t fingerprint, int64_t* groupEnd) {
  // Cleared first, so that each early return tells the caller there is no row to delete.
  if (groupEnd) *groupEnd = 0;
  auto database = this->database();
  if (!database) return std::nullopt;
  auto config = remoteConfigInstance() ? remoteConfigInstance() : remoteConfig();
  auto log = monitor();
  // The smaller bound wins: a configured 5000 is cut to 1000, while a configured 100 stays 100.
  const int64_t maxEvents = std::min<int64_t>(config->uploadMaxEventsPerBundle(), kMaxRowsPerGroup);
  const int64_t maxBytes = config->uploadMaxSizeLimitBytes();
  // These variables carry the group's state from one filter call to the next, so the filter
  // depends on seeing the rows in order, starting at index 0.
  int64_t firstHour = 0, lastRowID = 0, totalBytes = 0;
  size_t accepted = 0;
  bool alone = false;
  auto filter = [&](size_t index, const ns::Dictionary& row) {
    const ns::Value* rowID = row.find("rowid");
    const ns::Value* timestamp = row.find("timestamp");
    const ns::Value* data = row.find("data");
    const ns::Value* name = row.find("name");
    // Nothing may join an unreadable first row, because that row forms a group of its own.
    if (alone) return false;
    // Without a row ID the group's end cannot be recorded, and the deletion works by row ID, so
    // such a row is not accepted.
    if (!rowID || !rowID->isNumber()) return false;
    if (!timestamp || !timestamp->isNumber() || !data || !data->asData() || !name || !name->isString()) {
      log->logWithLevel(4, 23096, "Failed to filter raw event. Error",
                        MSRLogContext(ns::Error::withDescription(kMSRErrorDomain, 1, "Unable to read the raw event's columns")));
      // Later in a group it ends the group; first, it is a group of its
      // own, which the database cannot read either and which is deleted,
      // so that it cannot stop bundling.
      if (index > 0) return false;
      alone = true;
      lastRowID = rowID->integerValue();
      ++accepted;
      return true;
    }
    if (static_cast<int64_t>(index) >= maxEvents) return false;
    // Whole hours since the epoch: 7199.9 falls in hour 1 and 7200 in hour 2, so these two events
    // go into different groups even though they are a fraction of a second apart.
    const int64_t hour = static_cast<int64_t>(std::floor(timestamp->doubleValue())) / 3600;
    // A gap in the row IDs ends the group as well. With rows 10, 11 and 13 the group stops at 11:
    // ending it at 13 would make the deletion take row 12, which is not part of the group.
    if (index == 0) {
      firstHour = hour;
    } else if (hour != firstHour || rowID->integerValue() != lastRowID + 1) {
      return false;
    }
    const int64_t size = static_cast<int64_t>(data->asData()->size() + encodedStringFieldSize(name->stringValue()));
    // The total must stay below the limit. With a limit of 1000 and 600 bytes so far, a row of 399
    // bytes joins and one of 400 does not. The saturating sum keeps huge sizes from wrapping into
    // a small total.
    if (index > 0 && MSRSaturatingAdd(totalBytes, size) >= maxBytes) return false;
    totalBytes = MSRSaturatingAdd(totalBytes, size);
    lastRowID = rowID->integerValue();
    ++accepted;
    return true;
  };
  ns::Error error;
  size_t unreadable = 0;
  auto events = database->rawEventsWithMetadataFingerprint(fingerprint, &error, filter, &unreadable);
  // Rows were read and none could be decoded: not a failure, a group of
  // rows to drop.
  if (!events && accepted > 0 && unreadable == accepted) events.emplace();
  // An error with no skipped rows is a real failure and is reported as no value. An error that
  // comes with skipped rows is logged below instead, and the rows that could be read are still
  // bundled.
  if ((!events || events->empty()) && unreadable == 0 && !error.domain().empty()) {
    log->logWithLevel(1, 23097, "Inconsistent state, raw event is expected. Error", MSRLogContext(error));
    return std::nullopt;
  }
  if (!events) return std::nullopt;
  if (unreadable > 0) {
    // The database skipped rows it could not read; they go with the group.
    log->logWithLevel(2, 23109, "Raw events that cannot be read are skipped and deleted. Count, error",
                      MSRLogContext(static_cast<int64_t>(unreadable)), MSRLogContext(error));
  }
  // The end includes accepted rows that could not be decoded, so it can lie beyond the last
  // returned event. Callers should delete up to this value and not up to the last event's row ID.
  if (groupEnd && accepted > 0) *groupEnd = lastRowID;
  return events;
}

// Works in three steps: delete the rows, ask whether rows with this fingerprint remain, and drop
// the metadata if none do. Later groups may share the fingerprint and still need its metadata.
bool MSRMeasurement::deleteRawEventsUpToRowID(int64_t maxRowID, int64_t metadataFingerprint) {
  auto database = this->database();
  auto log = monitor();
  ns::Error error;
  if (!database->deleteRawEventsWithMaxRowID(maxRowID, &error)) {
    log->logWithLevel(1, 23119, "Unable to delete raw events. RowID, error", MSRLogContext(maxRowID),
                      MSRLogContext(error));
    return false;
  }
  auto remaining = database->containsRawEventWithMetadataFingerprint(metadataFingerprint, &error);
  // No value means that the query failed, which differs from a value of false, meaning that no
  // such row is left.
  if (!remaining) {
    log->logWithLevel(1, 23120, "Unable to query existence of raw event. Metadata, error",
                      MSRLogContext(metadataFingerprint), MSRLogContext(error));
    return false;
  }
  if (!*remaining && !database->deleteRawEventMetadataWithMetadataFingerprint(metadataFingerprint, &error)) {
    log->logWithLevel(1, 23121, "Unable to delete raw event metadata. Metadata, error",
                      MSRLogContext(metadataFingerprint), MSRLogContext(error));
    return false;
  }
  return true;
}

// Runs in two passes: the first drops blocked and redundant events, the second renames, limits and
// marks the rest. No value is a failure; an empty list means that there is nothing to send.
std::optional<std::vector<std::shared_ptr<MSREvent>>> MSRMeasurement::processRawEvents(
    const std::vector<std::shared_ptr<MSRRawEventData>>& rawEvents, int64_t metadataFingerprint) {
  auto database = this->database();
  if (!database || rawEvents.empty()) return std::nullopt;
  auto config = remoteConfigInstance() ? remoteConfigInstance() : remoteConfig();
  auto log = monitor();
  const bool adImpressionAllowed = config->blocklistInternal() && !config->blocklistPublic();
  const bool removeRedundantEngagement = config->redundantEngagementRemovalEnabled();
  std::vector<std::shared_ptr<MSRRawEventData>> kept;
  for (const auto& raw : rawEvents) {
    const MSREvent& event = *raw->rawEvent();
    const bool isAdImpression = event.name() == "ad_impression";
    // A public ad_impression is turned into _ai in the second pass, so a block on either name
    // applies to it here, before the rename.
    bool rejected = config->isEventBlocklisted(event.name()) || (isAdImpression && config->isEventBlocklisted("_ai"));
    // With the internal flag set and the public one not set, ad impressions get through whatever
    // the name lookups said.
    if (isAdImpression && adImpressionAllowed) rejected = false;
    if (rejected) {
      log->logWithLevel(4, 23099, "Rejected event. Event name", MSRLogContext(event.name()));
      continue;
    }
    if (removeRedundantEngagement && event.name() == "_e") {
      const MSRValue* firstRun = parameter(event, "_fr");
      // Drops an _e event only when its _fr parameter is the integer 1; a different type or value
      // keeps the event.
      if (firstRun && firstRun->isInt64() && firstRun->int64Value() == 1) continue;
    }
    kept.push_back(raw);
  }
  if (kept.empty()) {
    if (!deleteRawEventsUpToRowID(rawEvents.back()->rowID(), metadataFingerprint)) return std::nullopt;
    log->logWithLevel(4, 23100, "Rejected all events.");
    return std::vector<std::shared_ptr<MSREvent>>{};
  }
  ns::Error error;
  // The counts are read once, changed in memory by the two checks below, and written once after
  // the loop. Each event therefore sees the counts left by those before it in the group.
  auto counts = database->dailyCounts(&error);
  if (!counts) {
    log->logWithLevel(1, 23101, "Failed to query daily event counts. Error", MSRLogContext(error));
    return std::nullopt;
  }
  bool countsChanged = false;
  std::vector<std::shared_ptr<MSREvent>> events;
  events.reserve(kept.size());
  for (auto raw : kept) {
    // The rename comes before the checks, so conversion and real-time rules look up the internal
    // name.
    if (raw->rawEvent()->name() == "ad_impression") raw = internalEventFromPublicEvent(raw);
    if (!raw) continue;
    // The call stands to the left of the || so that it runs for each event. The other way round,
    // short-circuiting would skip the check once a count had changed.
    countsChanged = checkConversion(raw->rawEvent(), *counts) || countsChanged;
    // Must follow checkConversion, because an event still marked as a conversion is also a
    // candidate for real-time. One that went over the conversion limit has lost that mark by now.
    countsChanged = checkRealtime(raw->rawEvent(), *counts) || countsChanged;
    raw = validatePurchaseEvent(raw);
    events.push_back(raw->rawEvent());
  }
  // The write is skipped when no counter moved. If it fails, the whole step fails, so that limits
  // are not applied with counts that were not saved.
  if (countsChanged && !database->updateDailyCounts(counts, &error)) {
    log->logWithLevel(2, 23106, "Failed to update daily event counts. Name, error", MSRLogContext(error));
    return std::nullopt;
  }
  return events;
}

// The internal event keeps the origin, both timestamps and the parameters. The wrapper keeps the
// row ID and fingerprint, so the result still belongs to the same stored row. If the event cannot
// be built, the public one is used unchanged.
std::shared_ptr<MSRRawEventData> MSRMeasurement::internalEventFromPublicEvent(
    const std::shared_ptr<MSRRawEventData>& rawEvent) {
  const MSREvent& event = *rawEvent->rawEvent();
  if (event.name() != "ad_impression") return rawEvent;
  auto internal = MSREvent::initWithOrigin(event.origin(), false, "_ai", event.timestamp(), event.previousTimestamp(),
                                           event.parameters());
  if (!internal) return rawEvent;
  return MSRRawEventData::initWithRawEvent(internal, rawEvent->rowID(), rawEvent->metadataFingerprint());
}

// Today's count of a counter, which belongs to another day when the
// counted day is not today.
#define MSR_TODAYS(counts, today, counter) ((counts).day() == (today) ? (counts).counter() : 0)

// Returns whether the daily counts changed, not whether the event is a conversion. An event
// without a public name keeps its conversion mark but is not counted against the limit.
bool MSRMeasurement::checkConversion(const std::shared_ptr<MSREvent>& event, MSRDailyCounts& dailyCounts) {
  auto config = remoteConfigInstance() ? remoteConfigInstance() : remoteConfig();
  if (config->isEventCustomConversion(event->name())) event->setConversion(true);
  if (!event->isConversion() || !MSRIsPublicName(event->name())) return false;
  const int32_t today = currentDay();
  const int32_t limit = config->maxConversionsPerDay();
  // With a limit of 5, a count of 4 lets the event through and a count of 5 turns its conversion
  // mark off. The event itself is still sent.
  if (MSR_TODAYS(dailyCounts, today, conversionsCount) >= limit) {
    event->setConversion(false);
    monitor()->logWithLevel(3, 23102, "Too many conversion events. Not logging event as conversion. Name, limit",
                            MSRLogContext(event->name()), MSRLogContext(static_cast<int64_t>(limit)));
    return false;
  }
  dailyCounts.incrementCountsForCurrentDay(today, false, true);
  dailyCounts.decrementAllEventsCount();
  return true;
}

// Returns true only when the daily counts changed. An event exempt from the cap becomes real-time
// but returns false, as it uses up none of the day's allowance.
bool MSRMeasurement::checkRealtime(const std::shared_ptr<MSREvent>& event, MSRDailyCounts& dailyCounts) {
  if (!event->isRealtime() && !event->isConversion()) return false;
  auto config = remoteConfigInstance() ? remoteConfigInstance() : remoteConfig();
  auto log = monitor();
  const std::string& name = event->name();
  const bool capApplies = !log->isDebugModeEnabled() && name != "_iap" && name != "_f" && name != "_fx";
  if (!capApplies) {
    event->setRealtime(true);
    log->logWithLevel(7, 23105,
                      "Event is not subject to real-time event count daily limit. Marking an event as real-time. "
                      "Event name, parameters",
                      MSREventNameForLog(name), MSRDictionaryDescriptionForLog(event->parameters()));
    return false;
  }
  const int32_t today = currentDay();
  // A count stored for day 19000 reads as 0 on day 19001, so the new day's first event passes with
  // any positive limit.
  if (MSR_TODAYS(dailyCounts, today, realtimeCount) < config->maxRealtimeEventCountPerDay()) {
    dailyCounts.incrementRealtimeCountsForCurrentDay(today);
    event->setRealtime(true);
    log->logWithLevel(7, 23103,
                      "Event is under real-time event count daily limit. Marking the event as real-time. Event name, "
                      "parameters",
                      MSREventNameForLog(name), MSRDictionaryDescriptionForLog(event->parameters()));
    return true;
  }
  // Over the cap, only the real-time mark is removed. A conversion stays a conversion and travels
  // with the bundle without making it real-time.
  event->setRealtime(false);
  log->logWithLevel(4, 23104,
                    "Number of real-time events is over the real-time event count daily limit. Event is no longer "
                    "real-time. Event name, parameters",
                    MSREventNameForLog(name), MSRDictionaryDescriptionForLog(event->parameters()));
  return false;
}

#undef MSR_TODAYS

// Adds the sandbox parameter to _iap events when the MSRAEU check holds. Other events, and one
// that cannot be copied, come back as the same object.
std::shared_ptr<MSRRawEventData> MSRMeasurement::validatePurchaseEvent(const std::shared_ptr<MSRRawEventData>& rawEvent) {
  const MSREvent& event = *rawEvent->rawEvent();
  if (event.name() != "_iap" || !MSRAEU::isASRS()) return rawEvent;
  MSRValueMap parameters = event.parameters();
  // Overwrites a sandbox value the event already had, so the one set here wins.
  parameters.insert_or_assign("sandbox", MSRValue::initWithInt64(1));
  auto marked = event.copyWithParameters(parameters);
  if (!marked) return rawEvent;
  return MSRRawEventData::initWithRawEvent(marked, rawEvent->rowID(), rawEvent->metadataFingerprint());
}

// Adds the group's engagement time to the stored lifetime and session totals and to the bundle's
// properties. If the group contains _s, the session-scoped state is reset first, so the new
// session does not start with the old one's figures.
std::optional<double> MSRMeasurement::evaluationTimeFromRawEvents(const std::vector<std::shared_ptr<MSREvent>>& events,
                                                                  MSRPBMeasurementBundle& bundle) {
  auto database = this->database();
  auto audience = this->audience();
  if (!database || !audience) return std::nullopt;
  auto log = monitor();
  const bool startsSession =
      std::any_of(events.begin(), events.end(), [](const auto& event) { return event->name() == "_s"; });
  ns::Error error;
  if (startsSession) {
    audience->clearEvaluationResultsForSessionScopedFilters();
    // Clearing the session-scoped results also removes those that came from user properties, so
    // the bundle's properties are evaluated again right away.
    auto properties = MSRPBMessageGetArray<MSRPBUserAttribute>(&bundle, kBundleUserAttributes);
    for (const auto& element : properties.value_or(MSRPBArray{})) {
      auto property = MSRPBArrayElementMessage<MSRPBUserAttribute>(element);
      if (property && !audience->evaluateFiltersForNanoUserProperty(*property, nullptr, std::nullopt)) {
        return std::nullopt;
      }
    }
    if (!database->clearCurrentSessionCounts(&error)) {
      log->logWithLevel(1, 23185, "Failed to clear event session counts. Error", MSRLogContext(error));
      return std::nullopt;
    }
  }
  // Sums the _et values of the group, leaving out events that carry _fr. Values of 3000 and 4500
  // ms give 7500; a value that is not an integer is logged and skipped.
  int64_t total = 0;
  for (const auto& event : events) {
    const MSRValue* engagement = parameter(*event, "_et");
    if (!engagement || isFirstRun(*event)) continue;
    if (!engagement->isInt64()) {
      log->logWithLevel(1, 23165, "User engagement event doesn't contain any user engagement time");
      continue;
    }
    total = MSRSaturatingAdd(total, engagement->int64Value());
  }
  if (!updateUserEngagement(total, bundle, false)) return std::nullopt;
  // Deleting the stored _se makes the next update start from zero. With 90000 stored and 7500 in
  // the group, a session start gives 7500, where a continuing session would reach 97500.
  if (startsSession && !database->deleteUserAttributeWithName("_se", &error)) {
    log->logWithLevel(1, 23188, "Unable to delete session engagement property on session start. Error",
                      MSRLogContext(error));
    return std::nullopt;
  }
  updateUserEngagement(total, bundle, true);
  return std::nullopt;
}

// Adds the time to one running total, _se for the session or _lte for the lifetime, in the
// database first and then in the bundle. A negative time is refused; zero succeeds without
// touching either.
bool MSRMeasurement::updateUserEngagement(int64_t milliseconds, MSRPBMeasurementBundle& bundle, bool sessionScoped) {
  MSRScheduler::checkOnBackgroundThreadWithMethodName("updateUserEngagement");
  auto log = monitor();
  if (milliseconds < 0) {
    log->logWithLevel(2, 23186, "User engagement time is negative.");
    return false;
  }
  if (milliseconds == 0) return true;
  auto database = this->database();
  if (!database) return false;
  const std::string name = sessionScoped ? "_se" : "_lte";
  ns::Error error;
  auto stored = database->userAttributeWithName(name, &error);
  // No stored property and no error simply means that the total does not exist yet, and it is
  // created below.
  if (!stored && !error.domain().empty()) {
    log->logWithLevel(1, 23187, "Failed to query for user engagement user property. Name, error", MSRLogContext(name),
                      MSRLogContext(error));
    return false;
  }
  // A stored value that is not an integer is replaced by the new time instead of being added to.
  // The sum saturates, so a very large total cannot wrap to a negative one.
  int64_t value = stored && stored->value().isInt64() ? MSRSaturatingAdd(stored->value().int64Value(), milliseconds)
                                                      : milliseconds;
  double now = ns::Date::now().timeIntervalSince1970();
  auto attribute = MSRUserAttribute::initWithOrigin("auto", name, MSRValue::initWithInt64(value), now);
  if (!attribute || setUserPropertyInDatabaseOnWorkerQueue(attribute) == 0) return false;

  // The array is copied out, changed and set again at the end, so a property appended here reaches
  // the bundle only through that final set.
  MSRPBArray properties = MSRPBMessageGetArray<MSRPBUserAttribute>(&bundle, kBundleUserAttributes).value_or(MSRPBArray{});
  bool replaced = false;
  for (auto& element : properties) {
    auto property = MSRPBArrayElementMessage<MSRPBUserAttribute>(element);
    if (!property || MSRPBMessageGetString(property.get(), kUserAttributeName) != name) continue;
    // The other value fields are cleared so that the property carries the integer alone and not a
    // leftover value of another type.
    MSRPBMessageClearField(property.get(), kUserAttributeString);
    MSRPBMessageClearField(property.get(), kUserAttributeFloat);
    MSRPBMessageClearField(property.get(), kUserAttributeDouble);
    MSRPBMessageSetInt64(property.get(), kUserAttributeInt, value);
    // The leading :: is needed because the parameter named milliseconds hides the helper function
    // inside this method.
    MSRPBMessageSetInt64(property.get(), kUserAttributeTimestamp, ::milliseconds(now));
    replaced = true;
  }
  if (!replaced) properties.push_back(std::shared_ptr<NANOMessageBase>(attribute->protoUserAttribute()));
  MSRPBMessageSetArray(&bundle, kBundleUserAttributes, properties);
  return true;
}

// Each name's aggregates are read once and written once per group, after
// its last event: the stored result is that of counting event by event,
// without a read and a write for every event of a common name.
std::optional<std::vector<std::shared_ptr<MSREvent>>> MSRMeasurement::eventsAfterUpdatingEventAggregates(
    const std::vector<std::shared_ptr<MSREvent>>& events, MSRAudienceTimestampsCache* audienceTimestampsCache) {
  auto database = this->database();
  auto audience = this->audience();
  if (!database || !audience) return std::nullopt;
  auto log = monitor();
  std::vector<std::shared_ptr<MSREvent>> out;
  out.reserve(events.size());
  std::map<std::string, std::shared_ptr<MSREventAggregates>> counted;
  std::vector<std::shared_ptr<MSREventAggregates>> toStore;  // in order of first appearance
  for (auto event : events) {
    // This is a reference into the map, so assigning to it below fills the entry that later events
    // of the same name will find.
    std::shared_ptr<MSREventAggregates>& aggregates = counted[event->name()];
    if (!aggregates) {
      ns::Error error;
      auto stored = database->eventAggregatesWithName(event->name(), &error);
      if (!stored && !error.domain().empty()) {
        log->logWithLevel(1, 23107, "Failed to query event aggregates. Name, error", MSRLogContext(event->name()),
                          MSRLogContext(error));
        return std::nullopt;
      }
      if (stored) {
        aggregates = stored;
      } else {
        // A name seen for the first time starts with zero counts. Its last fire time is then set
        // to the event's own previous timestamp, so the comparison below finds them equal and
        // makes no copy.
        aggregates = MSREventAggregates::initWithName(event->name(), 0, 0, 0, event->timestamp());
        if (!aggregates) return std::nullopt;
        // Its first event has no previous one.
        aggregates->setLastFireTimestamp(event->previousTimestamp());
      }
      toStore.push_back(aggregates);
    }
    // Links each event to the one of the same name before it. With a stored last fire time of 40
    // and events at 100 and 160, the first gets 40 as its previous timestamp and the second gets
    // 100.
    if (aggregates->lastFireTimestamp() != event->previousTimestamp()) {
      if (auto copy = event->copyWithPreviousTimestamp(aggregates->lastFireTimestamp())) event = copy;
    }
    // The counts and the last fire time are updated before the filters run, so a filter sees
    // totals that already include this event.
    aggregates->incrementCurrentBundleCount();
    aggregates->incrementLifetimeCount();
    aggregates->incrementCurrentSessionCount();
    aggregates->setLastFireTimestamp(event->timestamp());
    if (!audience->evaluateFiltersForEvent(event, aggregates, audienceTimestampsCache)) return std::nullopt;
    out.push_back(std::move(event));
  }
  for (const auto& aggregates : toStore) {
    ns::Error error;
    if (!database->updateEventAggregates(aggregates, &error)) {
      log->logWithLevel(1, 23108, "Failed to update event aggregates. Error", MSRLogContext(error));
      return std::nullopt;
    }
  }
  return out;
}

// Gives the bundle its sequence index and the times of the bundle before it, then stores this
// bundle's own times for the next one.
bool MSRMeasurement::updateAppMetadataForBundle(MSRPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                                double bundleEndTimestamp) {
  auto database = this->database();
  if (!database) return false;
  auto log = monitor();
  ns::Error error;
  auto metadata = database->queryAppMetadata(&error);
  if (!metadata) {
    log->logWithLevel(1, 23111, "Unable to fetch app metadata for bundling events. Error", MSRLogContext(error));
    return false;
  }
  // Read before the setters below overwrite them, since the bundle needs the previous values.
  const double lastStart = metadata->lastBundleStartTimestamp(), lastEnd = metadata->lastBundleEndTimestamp();
  if (lastEnd > 0) MSRPBMessageSetInt64(&bundle, kBundlePreviousEnd, milliseconds(lastEnd));
  // Without a known previous start, the previous end stands in for it: a start of 0 and an end of
  // 500 seconds set both fields to 500000. If both are 0, as with a first bundle, neither field is
  // set.
  if (lastStart > 0) {
    MSRPBMessageSetInt64(&bundle, kBundlePreviousStart, milliseconds(lastStart));
  } else if (lastEnd > 0) {
    MSRPBMessageSetInt64(&bundle, kBundlePreviousStart, milliseconds(lastEnd));
  }
  // Incremented before it is read, so the bundle carries the same index that is stored: after 7,
  // the bundle gets 8 and 8 is saved.
  metadata->incrementLastBundleIndex();
  metadata->setLastBundleStartTimestamp(bundleStartTimestamp);
  metadata->setLastBundleEndTimestamp(bundleEndTimestamp);
  MSRPBMessageSetInt32(&bundle, kBundleSequenceIndex, metadata->lastBundleIndex());
  if (!database->updateAppMetadata(metadata, &error)) {
    log->logWithLevel(1, 23112, "Unable to update the app metadata. Error", MSRLogContext(error));
    return false;
  }
  return true;
}

void MSRMeasurement::addBundleMetadataIntoBundle(MSRPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                                 double bundleEndTimestamp) {
  auto config = remoteConfigInstance() ? remoteConfigInstance() : remoteConfig();
  std::vector<int64_t> experiments = config->experimentIDs();
  if (!experiments.empty()) {
    MSRPBArray ids;
    for (int64_t id : experiments) ids.emplace_back(ns::Value(id));
    MSRPBMessageSetArray(&bundle, kBundleExperimentIDs, ids);
  }
  // Without a persisted config there is no record of the last sample time, so no monitoring data
  // is attached.
  if (persistedConfig_) {
    auto data = monitor()->monitoringDataForDispatchWithSamplePeriod(
        config->monitoringSamplePeriod(), persistedConfig_->lastMonitorDataSampledTimestamp());
    // The sample time moves only when data was really attached; an empty result does not start a
    // new sample period.
    if (data && !data->empty()) {
      MSRPBMessageSetString(&bundle, kBundleMonitoringData, *data);
      persistedConfig_->setLastMonitorDataSampledTimestamp(ns::Date::now().timeIntervalSince1970());
    }
  }
  // A negative version leaves the field unset, while version 0 is sent.
  if (config->version() >= 0) MSRPBMessageSetInt64(&bundle, kBundleConfigVersion, config->version());
  auto appID = MSRPBMessageGetString(&bundle, kBundleAppID);
  // An app ID already in the metadata is kept. Otherwise the identity's app ID is tried, then the
  // main bundle's identifier, and with neither the field stays as it was.
  if (!appID || appID->empty()) {
    std::optional<std::string> fallback;
    if (auto identity = this->identity()) fallback = identity->appID();
    if (!fallback || fallback->empty()) fallback = ns::Bundle::mainBundle()->bundleIdentifier();
    if (fallback) MSRPBMessageSetString(&bundle, kBundleAppID, *fallback);
  }
  MSRPBMessageSetInt64(&bundle, kBundleStart, milliseconds(bundleStartTimestamp));
  MSRPBMessageSetInt64(&bundle, kBundleEnd, milliseconds(bundleEndTimestamp));
}
