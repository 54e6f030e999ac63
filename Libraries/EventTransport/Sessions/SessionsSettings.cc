/*
 * Answers each settings read by asking three sources in order of precedence: local overrides, then
 * remote settings, then the built-in defaults. The constructor takes the sources ready-made, while
 * make builds them so that the downloader and the remote settings share one appInfo. No value is
 * copied into this class, so a read follows whatever the sources hold at that moment.
 * updateSettings passes the current time to the remote source, the one source here that can change
 * by a download.
 */
#include "Libraries/EventTransport/Sessions/SessionsSettings.h"

#include "Platform/Runtime/ClassMembers.h"

namespace {

// The choice goes by presence, not by value: a local false or 0 still wins. With local absent,
// remote 0.25 and default 1.0 the result is 0.25. The three sources are all asked before the
// choice, since their answers arrive as arguments.
template <class T>
T firstPresent(const std::optional<T>& local, const std::optional<T>& remote, const std::optional<T>& fallback) {
  // `fallback` is dereferenced unchecked, so the last source must have a value for each setting,
  // as SDKDefaultSettings does.
  return local ? *local : remote ? *remote : *fallback;
}

}  // namespace

SessionsSettings::SessionsSettings(std::shared_ptr<const ApplicationInfoProtocol> appInfo,
                                   std::shared_ptr<InstallationsProtocol> installations,
                                   std::shared_ptr<SDKDefaultSettings> sdkDefaults,
                                   std::shared_ptr<LocalOverrideSettings> localOverrides,
                                   std::shared_ptr<RemoteSettings> remoteSettings)
    : appInfo_(std::move(appInfo)),
      installations_(std::move(installations)),
      sdkDefaults_(std::move(sdkDefaults)),
      localOverrides_(std::move(localOverrides)),
      remoteSettings_(std::move(remoteSettings)) {}

std::shared_ptr<SessionsSettings> SessionsSettings::make(std::shared_ptr<const ApplicationInfoProtocol> appInfo,
                                                         std::shared_ptr<InstallationsProtocol> installations) {
  // Built from the inside out: the remote settings need the downloader, and the result needs the
  // remote settings.
  auto downloader = std::make_shared<SettingsDownloader>(appInfo, installations);
  auto remote = std::make_shared<RemoteSettings>(appInfo, downloader, std::make_shared<SettingsCache>());
  return std::make_shared<SessionsSettings>(appInfo, installations, std::make_shared<SDKDefaultSettings>(),
                                            std::make_shared<LocalOverrideSettings>(), remote);
}

bool SessionsSettings::sessionsEnabled() const {
  return firstPresent(localOverrides_->sessionsEnabled(), remoteSettings_->sessionsEnabled(),
                      sdkDefaults_->sessionsEnabled());
}

double SessionsSettings::samplingRate() const {
  return firstPresent(localOverrides_->samplingRate(), remoteSettings_->samplingRate(), sdkDefaults_->samplingRate());
}

double SessionsSettings::sessionTimeout() const {
  return firstPresent(localOverrides_->sessionTimeout(), remoteSettings_->sessionTimeout(),
                      sdkDefaults_->sessionTimeout());
}

void SessionsSettings::updateSettings() { remoteSettings_->updateSettings(ns::Date::now()); }

const bool SessionsSettings::runtimeClass_ = rt::registerClassMembers<SessionsSettings>(
    {rt::objectMember("appInfo_", &SessionsSettings::appInfo_),
     rt::objectMember("installations_", &SessionsSettings::installations_),
     rt::objectMember("sdkDefaults_", &SessionsSettings::sdkDefaults_),
     rt::objectMember("localOverrides_", &SessionsSettings::localOverrides_),
     rt::objectMember("remoteSettings_", &SessionsSettings::remoteSettings_)});
