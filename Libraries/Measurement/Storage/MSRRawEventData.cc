/*
 * Builds the object that ties a raw event to its database row and refuses input that cannot stand
 * for one. The event is checked before the row id, so a call with both wrong logs only 28000.
 */
#include "Libraries/Measurement/Storage/MSRRawEventData.h"

#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Platform/Runtime/ClassMembers.h"

std::shared_ptr<MSRRawEventData> MSRRawEventData::initWithRawEvent(std::shared_ptr<MSREvent> rawEvent, int64_t rowID,
                                                                   int64_t metadataFingerprint) {
  if (!rawEvent) {
    MSRMeasurement::monitor()->logWithLevel(4, 28000, "Failed to create raw event data. Received invalid raw event.");
    return nullptr;
  }
  // Row id 0 passes, and the fingerprint is taken over without a check.
  if (rowID < 0) {
    MSRMeasurement::monitor()->logWithLevel(4, 28001, "Failed to create raw event data. Received invalid row ID. Row ID",
                                            rowID);
    return nullptr;
  }
  return std::shared_ptr<MSRRawEventData>(new MSRRawEventData(std::move(rawEvent), rowID, metadataFingerprint));
}

const bool MSRRawEventData::runtimeClass_ = rt::registerClassMembers<MSRRawEventData>(
    {rt::objectMember("rawEvent_", &MSRRawEventData::rawEvent_)});
