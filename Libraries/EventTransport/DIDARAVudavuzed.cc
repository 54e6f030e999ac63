/*
 * Builds transport objects through a checking factory and turns each send into a clock-stamped
 * copy handed to the shared transformer. Both public send methods end in sendEvent, which fails
 * the completion at once for a null event and otherwise passes on the copy, the transformers and
 * the completion. The copy is what lets a caller reuse one event for several sends.
 */
#include "Libraries/EventTransport/DIDARAVudavuzed.h"

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORTransportStartUp.h"
#include "Platform/Runtime/ClassMembers.h"

std::shared_ptr<DIDARAVudavuzed> DIDARAVudavuzed::initWithMappingID(const std::string& mappingID,
                                                                    ZTCOREventTransformers transformers,
                                                                    ZTCORUploadTargetID target) {
  ZTCORTransportStartUp();
  // The start-up call above runs even when the arguments are refused here. The constructor makes
  // no such check, so an object made directly can hold an empty mapping ID.
  if (mappingID.empty() || target < 1) return nullptr;
  std::string names = "(";
  for (const auto& transformer : transformers) {
    // The size is 1 while only the bracket is there, so the first name gets no comma: two
    // transformers described as A and B give "(A, B)", a null one shows as "(null)".
    names += (names.size() > 1 ? ", " : "") + (transformer ? transformer->description() : std::string("(null)"));
  }
  names += ")";
  ZTCORLogDebug("Transport object created. mappingID:%@ transformers:%@ target:%ld", mappingID, names,
                static_cast<long>(target));
  return std::make_shared<DIDARAVudavuzed>(mappingID, std::move(transformers), target);
}

DIDARAVudavuzed::DIDARAVudavuzed(std::string mappingID, ZTCOREventTransformers transformers,
                                 ZTCORUploadTargetID target)
    : mappingID_(std::move(mappingID)),
      transformers_(std::move(transformers)),
      target_(target),
      transformerInstance_(ZTCORTransformer::sharedInstance()) {}

std::shared_ptr<ZTCOREvent> DIDARAVudavuzed::eventForTransport() const {
  return ZTCOREvent::initWithMappingID(mappingID_, target_);
}

void DIDARAVudavuzed::sendDataEvent(const std::shared_ptr<ZTCOREvent>& event,
                                    ZTCORStorageProtocol::StoreCompletion onComplete) {
  sendEvent(event, std::move(onComplete));
}

void DIDARAVudavuzed::sendTelemetryEvent(const std::shared_ptr<ZTCOREvent>& event,
                                         ZTCORStorageProtocol::StoreCompletion onComplete) {
  // Set on the caller's own event before the copy is taken, so the copy carries the tier and the
  // event keeps it for later sends.
  if (event) event->setQosTier(ZTCOREventQoSTelemetry);
  sendEvent(event, std::move(onComplete));
}

void DIDARAVudavuzed::sendEvent(const std::shared_ptr<ZTCOREvent>& event,
                                ZTCORStorageProtocol::StoreCompletion onComplete) {
  if (!event) {
    // Nothing to send; the store would refuse it the same way.
    if (onComplete) onComplete(false, ns::Error(ns::kInternalInconsistencyException, -1));
    return;
  }
  // Copy first, then stamp: the snapshot goes on the copy alone, and an event sent twice yields
  // two copies, each with the time of its own send.
  auto copy = event->copy();
  copy->setClockSnapshot(ZTCORClock::snapshot());
  transformerInstance_->transformEvent(copy, transformers_, std::move(onComplete));
}

const bool DIDARAVudavuzed::runtimeClass_ = rt::registerClassMembers<DIDARAVudavuzed>(
    {rt::objectMember("transformerInstance_", &DIDARAVudavuzed::transformerInstance_)});
