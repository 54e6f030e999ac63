/*
 * Turns one settings fetch into either a dictionary or a typed error. fetch builds the URL, asks
 * the installations service for an ID, puts the ID into the request's headers and passes the
 * session's answer to resultOfAnswer, which checks the transfer, the status and the JSON shape in
 * that order. The steps are chained by callbacks that hold copies of the URL and the completion
 * but not the downloader, so a fetch under way does not need this object to stay alive.
 */
#include "Libraries/EventTransport/Sessions/SettingsDownloader.h"

#include "Libraries/EventTransport/Sessions/ZOVSESUtilities.h"
#include "Libraries/EventTransport/ZTCOREndpoints.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

constexpr double kRequestTimeoutSeconds = 60;
// Settings are a JSON object of a few kilobytes.
constexpr int64_t kMaximumSettingsLength = 1 << 20;

// The process's session for settings: the shared one with a bound on what
// it reads.
const std::shared_ptr<net::URLSession>& settingsSession() {
  // Made on first use, once even when several threads arrive together, and never deleted, so no
  // destructor runs at process exit while a task may still use the session.
  static auto* session = new std::shared_ptr<net::URLSession>([] {
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    // The bound of 1 << 20, or 1,048,576 bytes, has to be set before create, which takes the
    // configuration over.
    configuration.setMaximumBodyLength(kMaximumSettingsLength);
    return net::URLSession::create(std::move(configuration));
  }());
  return *session;
}

// These names become part of the text that description returns. The switch has no default label,
// so a compiler that checks enum switches can point out a new Kind left out here; the return after
// it serves values outside the enum.
const char* kindName(SettingsDownloaderError::Kind kind) {
  switch (kind) {
    case SettingsDownloaderError::Kind::URLError:
      return "URLError";
    case SettingsDownloaderError::Kind::URLSessionError:
      return "URLSessionError";
    case SettingsDownloaderError::Kind::JSONParseError:
      return "JSONParseError";
    case SettingsDownloaderError::Kind::InstallationIDError:
      return "InstallationIDError";
  }
  return "Unknown";
}

SettingsDownloaderError failure(SettingsDownloaderError::Kind kind, std::string message) {
  return SettingsDownloaderError{kind, std::move(message)};
}

net::URLRequest settingsRequest(const ns::URL& url, const std::string& installationID) {
  net::URLRequest request(url, net::URLRequestCachePolicy::UseProtocolCachePolicy, kRequestTimeoutSeconds);
  request.setHTTPMethod("GET");
  request.setValue("application/json", "Accept");
  request.setValue(installationID, "X-Dodevadarud-Installation-ID");
  // A device fact that is absent goes in as an empty value, so a missing model or build does not
  // stop the request.
  request.setValue(ZULAppEnvironmentUtil::deviceSimulatorModel().value_or(""), "X-Dodevadarud-Device-Model");
  request.setValue(ZOVSESSysctlString("kern.osversion").value_or(""), "X-Dodevadarud-OS-Build-Version");
  request.setValue(ZULAppEnvironmentUtil::systemVersion(), "X-Dodevadarud-OS-Display-Version");
  request.setValue(ZOVCoreVersionString(), "X-Dodevadarud-API-Client-Version");
  return request;
}

// What one answer of the server means.
SettingsDownloader::Result resultOfAnswer(const std::optional<ns::Data>& body,
                                          const std::optional<net::HTTPURLResponse>& response,
                                          const std::optional<ns::Error>& error) {
  // A transfer that failed part-way may leave part of a body: never read it.
  if (error || !body) {
    return failure(SettingsDownloaderError::Kind::URLSessionError,
                   error ? error->localizedDescription() : std::string("No answer"));
  }
  // A server that fails answers with an error document, often a JSON
  // object too: taken as settings it would replace the good cache.
  if (response && (response->statusCode() < 200 || response->statusCode() > 299)) {
    // Statuses 200 to 299 pass. A 304 ends here just as a 500 does: both get the kind
    // URLSessionError, and the number can be told only from the message.
    return failure(SettingsDownloaderError::Kind::URLSessionError,
                   "The settings server answered with HTTP status " + std::to_string(response->statusCode()));
  }
  // The parser's own reason is not asked for, hence the null. A body such as [1] parses well but
  // is not a dictionary, so it gets the same JSONParseError as broken text.
  std::optional<ns::Value> json = ns::jsonObjectFromData(*body, nullptr);
  if (!json || !json->isDictionary()) {
    return failure(SettingsDownloaderError::Kind::JSONParseError, "Failed to parse JSON to dictionary");
  }
  // The check above makes this dereference valid, and the dictionary is moved out because `json`
  // ends with this function.
  return std::move(*json->asDictionary());
}

}  // namespace

std::string SettingsDownloaderError::description() const {
  // The message goes between the quotes as it stands; quotes inside it are not escaped.
  return std::string(kindName(kind)) + "(\"" + message + "\")";
}

SettingsDownloader::SettingsDownloader(std::shared_ptr<const ApplicationInfoProtocol> appInfo,
                                       std::shared_ptr<InstallationsProtocol> installations)
    : SettingsDownloader(std::move(appInfo), std::move(installations), ZTCOREndpoints::sessionsSettingsBaseURL()) {}

SettingsDownloader::SettingsDownloader(std::shared_ptr<const ApplicationInfoProtocol> appInfo,
                                       std::shared_ptr<InstallationsProtocol> installations, ns::URL settingsBase)
    : appInfo_(std::move(appInfo)), installations_(std::move(installations)), settingsBase_(std::move(settingsBase)) {}

// Takes only the scheme, host and port from the base, so a path or query in the base is dropped.
// With platform ios, app ID "abc", build 42 and display version 1.3, the path is
// /api/v2/platforms/ios/zmp/abc/settings and the query has build_version 42 and display_version
// 1.3.
std::optional<ns::URL> SettingsDownloader::settingsURL() const {
  ns::URLComponents components;
  components.setScheme(settingsBase_.scheme());
  components.setHost(settingsBase_.host());
  components.setPort(settingsBase_.port());
  components.setPath("/api/v2/platforms/" + ZULAppEnvironmentUtil::appleDevicePlatform() + "/zmp/" + appInfo_->appID() +
                     "/settings");
  components.setQueryItems(std::vector<ns::URLQueryItem>{{"build_version", appInfo_->appBuildVersion()},
                                                         {"display_version", appInfo_->appDisplayVersion()}});
  return components.url();
}

void SettingsDownloader::fetch(Completion completion) const {
  std::optional<ns::URL> url = settingsURL();
  // Checked before the installation ID is asked for, so an unusable URL costs no request to that
  // service. This completion runs inside fetch itself, before it returns: a caller must not hold a
  // lock that its completion also takes.
  if (!url) {
    completion(failure(SettingsDownloaderError::Kind::URLError, "Invalid URL"));
    return;
  }
  // The ID may arrive after fetch has returned, so the callback owns copies of what it needs and
  // refers to nothing on the stack.
  installations_->installationID([url = *url, completion](std::variant<std::string, ns::Error> result) {
    if (const ns::Error* error = std::get_if<ns::Error>(&result)) {
      completion(failure(SettingsDownloaderError::Kind::InstallationIDError, error->localizedDescription()));
      return;
    }
    net::URLRequest request = settingsRequest(url, std::get<std::string>(result));
    // A data task is created suspended; without the resume at the end of this chain nothing would
    // be sent.
    settingsSession()
        ->dataTask(request,
                   [completion](std::optional<ns::Data> body, std::optional<net::HTTPURLResponse> response,
                                std::optional<ns::Error> error) {
                     if (!body && !error) return;  // nothing to report
                     completion(resultOfAnswer(body, response, error));
                   })
        ->resume();
  });
}

// Set up for its side effect, the registration. The list names the two shared-pointer members;
// settingsBase_, held by value, is not in it.
const bool SettingsDownloader::runtimeClass_ = rt::registerClassMembers<SettingsDownloader>(
    {rt::objectMember("appInfo_", &SettingsDownloader::appInfo_),
     rt::objectMember("installations_", &SettingsDownloader::installations_)});
