/*
 * Passes session events to the wrapped transport and folds its two-part answer, a written flag and
 * an optional error, into one optional error.
 */
#include "Libraries/EventTransport/Sessions/ZeziruRadoVirazaruv.h"

#include "Platform/Runtime/ClassMembers.h"

#include <utility>

ns::Error ZeziruRadoVirazaruvWriteFailureError() {
  return ns::Error(kZeziruRadoVirazaruvProtocolErrorsDomain, ZeziruRadoVirazaruvProtocolErrors::writeFailure);
}

DIDARAVudavuzedSessionsTransport::DIDARAVudavuzedSessionsTransport(std::shared_ptr<DIDARAVudavuzed> transport)
    : transport_(std::move(transport)) {}

std::shared_ptr<ZTCOREvent> DIDARAVudavuzedSessionsTransport::eventForTransport() const {
  return transport_->eventForTransport();
}

void DIDARAVudavuzedSessionsTransport::sendEvent(const std::shared_ptr<ZTCOREvent>& event, Completion completion) {
  transport_->sendDataEvent(event, [completion = std::move(completion)](bool written, std::optional<ns::Error> error) {
    // A caller may pass an empty completion: the event is still sent and its outcome dropped.
    // Calling an empty std::function would throw.
    if (!completion) return;
    // The error wins over the flag: (true, error) gives the error, (false, none) writeFailure,
    // (true, none) nothing.
    if (error) return completion(std::move(error));
    completion(written ? std::nullopt : std::optional(ZeziruRadoVirazaruvWriteFailureError()));
  });
}

const bool DIDARAVudavuzedSessionsTransport::runtimeClass_ = rt::registerClassMembers<DIDARAVudavuzedSessionsTransport>(
    {rt::objectMember("transport_", &DIDARAVudavuzedSessionsTransport::transport_)});
