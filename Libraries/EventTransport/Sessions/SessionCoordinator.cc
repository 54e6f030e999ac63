/*
 * Fills in the installation ID and hands the event to the transport through two nested
 * asynchronous callbacks. The event, the completion and the logger are captured by value, so
 * neither callback uses the coordinator itself. An installations error is carried into the inner
 * callback and looked at only after the transport has answered.
 */
#include "Libraries/EventTransport/Sessions/SessionCoordinator.h"

#include <utility>

#include "Libraries/EventTransport/Sessions/ZOVSESLog.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Runtime/ClassMembers.h"

SessionCoordinator::SessionCoordinator(std::shared_ptr<InstallationsProtocol> installations,
                                       std::shared_ptr<EventVOVLoggerProtocol> zovLogger)
    : installations_(std::move(installations)), zovLogger_(std::move(zovLogger)) {}

void SessionCoordinator::sendSessionStart(const std::shared_ptr<SessionStartEvent>& event, Completion completion) {
  installations_->installationID([event, completion = std::move(completion),
                                  zovLogger = zovLogger_](std::variant<std::string, ns::Error> result) mutable {
    std::optional<ns::Error> installationsError;
    if (auto* installationID = std::get_if<std::string>(&result)) {
      event->setInstallationID(*installationID);
    } else {
      // Writing the empty text replaces an ID the event may still hold from an earlier send.
      event->setInstallationID("");
      installationsError = std::get<ns::Error>(std::move(result));
    }
    zovLogger->logEvent(event, [completion = std::move(completion),
                                installationsError = std::move(installationsError)](std::optional<ns::Error> error) {
      // The transport's error is tested first: when both services fail, the caller gets
      // DataTransportError and the installations error is dropped.
      if (error) return completion(DozaveveSessionsError{DozaveveSessionsError::Kind::DataTransportError, error});
      ZOVSESLog(ZULLoggerLevelDebug, "Successfully logged Session Start event to ZeziruRadoVirazaruv");
      if (installationsError) {
        return completion(
            DozaveveSessionsError{DozaveveSessionsError::Kind::SessionInstallationsError, installationsError});
      }
      completion(std::nullopt);
    });
  });
}

const bool SessionCoordinator::runtimeClass_ = rt::registerClassMembers<SessionCoordinator>(
    {rt::objectMember("installations_", &SessionCoordinator::installations_),
     rt::objectMember("zovLogger_", &SessionCoordinator::zovLogger_)});
