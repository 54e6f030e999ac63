/*
 * Builds, copies, compares and archives the transport's events. New events pass through one
 * factory that checks its input and sets the expiration, and setting a data object immediately
 * serialises it into the bytes that equality and the archive use. Decoding goes round the factory
 * and restores those bytes without the object. Copying therefore has to handle events with and
 * without a data object.
 */
#include "Libraries/EventTransport/ZTCOREvent.h"

#include <algorithm>

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORTransportClasses.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }

size_t hashBytes(const std::optional<ns::Data>& bytes) {
  if (!bytes) return 0;
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

ZTCOREvent::ZTCOREvent(std::string eventID, std::string mappingID, ZTCORUploadTargetID target)
    : eventID_(std::move(eventID)), mappingID_(std::move(mappingID)), target_(target) {}

std::string ZTCOREvent::nextEventID() {
  // The UUID's 36 characters lose their four hyphens, leaving 32.
  std::string text = ns::Uuid::random().uuidString();
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

std::shared_ptr<ZTCOREvent> ZTCOREvent::initWithMappingID(const std::string& mappingID, ZTCORUploadTargetID target) {
  // Callers must expect null: eventWithMetrics and copy both test for it before using the event.
  if (mappingID.empty() || target < 1) return nullptr;
  ZTCORRegisterTransportClasses();
  auto event = std::make_shared<ZTCOREvent>(nextEventID(), mappingID, target);
  event->expirationDate_ = ns::Date::now().addingTimeInterval(kZTCOREventLifetimeSeconds);
  ZTCORLogDebug("Event %@ created. ID:%@ mappingID: %@ target:%ld", *event, event->eventID_,
                mappingID, target);
  return event;
}

std::shared_ptr<ZTCOREvent> ZTCOREvent::eventWithMetrics(std::shared_ptr<ZTCOREventDataObject> metrics,
                                                         ZTCORUploadTargetID target) {
  auto event = initWithMappingID("1710", target);
  if (event) event->setDataObject(std::move(metrics));
  return event;
}

void ZTCOREvent::setDataObject(std::shared_ptr<ZTCOREventDataObject> dataObject) {
  // The bytes below are taken even when the pointer is unchanged, because the object's content may
  // have changed since the last call. Changes made to the object afterwards do not reach the event
  // until this is called again.
  if (dataObject != dataObject_) dataObject_ = std::move(dataObject);
  serializedDataObjectBytes_ =
      dataObject_ ? std::optional<ns::Data>(dataObject_->transportBytes()) : std::optional<ns::Data>();
}

std::shared_ptr<ZTCOREvent> ZTCOREvent::copy() const {
  // Going through the factory gives the copy a fresh expiration date and a new ID, which the next
  // step replaces with the original's. An event with an empty mapping ID or a target below 1,
  // which decoding can produce, yields null.
  auto copy = initWithMappingID(mappingID_, target_);
  if (!copy) return nullptr;
  copy->eventID_ = eventID_;
  if (dataObject_) {
    // The data object is shared between both events, not cloned, and its bytes are serialised
    // again.
    copy->setDataObject(dataObject_);
  } else {
    // A decoded event has bytes but no object. Calling setDataObject with null would clear the
    // payload, so the bytes are assigned directly.
    copy->serializedDataObjectBytes_ = serializedDataObjectBytes_;
  }
  copy->qosTier_ = qosTier_;
  copy->clockSnapshot_ = clockSnapshot_;
  copy->customBytes_ = customBytes_;
  ZTCORLogDebug("Copying event %@ to event %@", *this, *copy);
  return copy;
}

// Uses the fields isEqual compares and leaves out custom bytes and expiration, so equal events
// land in the same bucket. Changing a hashed field, such as the tier, while the event sits in a
// ZTCOREventSet would break its lookup there.
size_t ZTCOREvent::hash() const {
  size_t seed = std::hash<std::string>{}(eventID_);
  seed = mix(seed, std::hash<std::string>{}(mappingID_));
  seed = mix(seed, std::hash<int64_t>{}(target_));
  seed = mix(seed, std::hash<int64_t>{}(qosTier_));
  seed = mix(seed, clockSnapshot_ ? clockSnapshot_->hash() : 0);
  return mix(seed, hashBytes(serializedDataObjectBytes_));
}

bool ZTCOREvent::isEqual(const ZTCOREvent& other) const {
  // Two present clocks are compared by value. Otherwise the pointers are compared, which is true
  // only when both are null.
  bool sameClock = clockSnapshot_ && other.clockSnapshot_ ? clockSnapshot_->isEqual(*other.clockSnapshot_)
                                                          : clockSnapshot_ == other.clockSnapshot_;
  return eventID_ == other.eventID_ && mappingID_ == other.mappingID_ && target_ == other.target_ &&
         qosTier_ == other.qosTier_ && sameClock && serializedDataObjectBytes_ == other.serializedDataObjectBytes_;
}

void ZTCOREvent::encodeWithCoder(ns::KeyedArchiver& coder) const {
  coder.encodeString(eventID_, kZTCOREventEventIDKey);
  coder.encodeString(mappingID_, kZTCOREventMappingIDKey);
  coder.encodeInteger(target_, kZTCOREventTargetKey);
  coder.encodeInteger(qosTier_, kZTCOREventQoSTierKey);
  // Absent optional fields are left out of the archive. An event without payload bytes can still
  // be encoded, but initWithCoder will refuse it.
  if (clockSnapshot_) coder.encodeObject(clockSnapshot_, kZTCOREventClockSnapshotKey);
  if (customBytes_) coder.encodeData(*customBytes_, kZTCOREventCustomDataKey);
  if (expirationDate_) coder.encodeDate(*expirationDate_, kZTCOREventExpirationDateKey);
  if (serializedDataObjectBytes_) coder.encodeData(*serializedDataObjectBytes_, kZTCOREventSerializedDataObjectBytesKey);
}

std::shared_ptr<ns::Coding> ZTCOREvent::initWithCoder(ns::KeyedUnarchiver& coder) {
  // The payload is checked first, and its absence is recorded on the coder so that the caller sees
  // an error as well as the null.
  auto bytes = coder.decodeData(kZTCOREventSerializedDataObjectBytesKey);
  if (!bytes) {
    coder.failWithError(ns::Error(ns::kCocoaErrorDomain, ns::kCoderValueNotFoundError,
                                  {{"NSDebugDescription", "The event carries no payload bytes."}}));
    return nullptr;
  }
  auto eventID = coder.decodeString(kZTCOREventEventIDKey);
  auto mappingID = coder.decodeString(kZTCOREventMappingIDKey);
  // The constructor is called directly, so the factory's checks do not apply: a missing ID is
  // replaced by a new one and a missing mapping ID becomes empty.
  auto event = std::make_shared<ZTCOREvent>(eventID ? *eventID : nextEventID(), mappingID.value_or(""),
                                            coder.decodeInteger(kZTCOREventTargetKey));
  event->qosTier_ = coder.decodeInteger(kZTCOREventQoSTierKey);
  event->clockSnapshot_ = coder.decodeObjectOfClass<ZTCORClock>(ZTCORClock::kClassName, kZTCOREventClockSnapshotKey);
  event->customBytes_ = coder.decodeData(kZTCOREventCustomDataKey);
  // The archived date is restored as it was, so storing and reloading an event does not extend its
  // life.
  event->expirationDate_ = coder.decodeDate(kZTCOREventExpirationDateKey);
  event->serializedDataObjectBytes_ = std::move(bytes);
  // Tested after the last read, so an error recorded by any field discards the whole event.
  if (coder.error()) return nullptr;
  return event;
}

std::string ZTCOREvent::description() const {
  return ns::format("<ZTCOREvent eventID:%@ mappingID:%@ target:%lld qosTier:%lld>", eventID_, mappingID_, target_,
                    qosTier_);
}

// Being a static member's initialiser, this may take pointers to private members. The names are
// plain strings, so renaming either member means changing its string by hand.
const bool ZTCOREvent::runtimeClass_ = rt::registerClassMembers<ZTCOREvent>(
    {rt::objectMember("dataObject_", &ZTCOREvent::dataObject_),
     rt::objectMember("clockSnapshot_", &ZTCOREvent::clockSnapshot_)});
