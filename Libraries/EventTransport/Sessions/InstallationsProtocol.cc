/*
 * Turns the installations service's answer, an optional ID beside an optional error, into a single
 * value that is one or the other. installationID passes the request on and runs each answer
 * through resultOf before completing.
 */
#include "Libraries/EventTransport/Sessions/InstallationsProtocol.h"

#include <utility>

#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Platform/Runtime/ClassMembers.h"

ZEVUdederozedaruSessions::ZEVUdederozedaruSessions(std::shared_ptr<ZEVUdederozedaru> installations)
    : installations_(std::move(installations)) {}

void ZEVUdederozedaruSessions::installationID(Completion completion) const {
  // The callback owns the completion and captures nothing of this object, as resultOf is static,
  // so a late answer does not need the object to be alive.
  installations_->installationIDWithCompletion(
      [completion = std::move(completion)](std::optional<std::string> identifier, std::optional<ns::Error> error) {
        completion(resultOf(std::move(identifier), std::move(error)));
      });
}

std::variant<std::string, ns::Error> ZEVUdederozedaruSessions::resultOf(std::optional<std::string> identifier,
                                                                        std::optional<ns::Error> error) {
  // Tests presence, not content: an empty string still counts as an ID and hides an error given
  // with it.
  if (identifier) return std::move(*identifier);
  if (error) return std::move(*error);
  // Without an outcome the session's event would wait forever, unsent.
  return ZEVUdederozedaruErrorUtil::installationsErrorWithCode(
      ZEVUdederozedaruErrorCodeUnknown, "The installations service returned neither an ID nor an error", std::nullopt);
}

const bool ZEVUdederozedaruSessions::runtimeClass_ = rt::registerClassMembers<ZEVUdederozedaruSessions>(
    {rt::objectMember("installations_", &ZEVUdederozedaruSessions::installations_)});
