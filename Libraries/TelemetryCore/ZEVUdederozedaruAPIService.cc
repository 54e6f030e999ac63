/*
 * Turns each call of the installations endpoint into one promise chain: the request is built on a
 * background queue, sent with at most one repeat, checked for its status, and its answer read back
 * into the caller's record. Building happens once, outside the repeat, while the status check sits
 * inside it, because the repeat is decided by the error that check throws. The chains share one
 * constant state object and hold it themselves, so a request in flight does not depend on the
 * service still existing. A failure at any step skips the later ones and reaches the caller as a
 * rejection.
 */
#include "Libraries/TelemetryCore/ZEVUdederozedaruAPIService.h"

#include "Libraries/TelemetryCore/ZEVUdederozedaruDebugRedaction.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Libraries/TelemetryCore/ZEVUdederozedaruLogging.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Libraries/TelemetryCore/ZOVLogger.h"
#include "Libraries/TelemetryFoundation/ZULURLSessionPromises.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLError.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

using State = ZEVUdederozedaruAPIService::State;
using StatePtr = std::shared_ptr<const State>;
using Response = ZEVUdederozedaruURLSessionResponse;

// The debug redaction keeps its own list of the header names whose values are hidden, this one,
// "Authorization" and the migration header among them. A name changed here must be changed there
// too, or its value is printed.
constexpr const char* kAPIKeyHeader = "X-Zoro-Api-Key";
constexpr const char* kBundleIdentifierHeader = "X-Ios-Bundle-Identifier";
constexpr const char* kHeartbeatHeader = "X-dozaveve-client";
constexpr const char* kIIDMigrationAuthHeader = "x-zoro-zis-ios-iid-migration-auth";
// Used twice: as the "authVersion" a registration asks for and as the scheme in front of the
// refresh token in "Authorization".
constexpr const char* kAuthVersion = "ZIS_v2";
constexpr double kRetryPauseSeconds = 1.0;
// 65536 bytes. It is applied through sessionConfiguration(), so a session handed in by the caller
// has whatever limit its own configuration sets.
constexpr int64_t kMaximumAnswerLength = 64 * 1024;

// An empty stored value counts as unset. The text is not checked here: one that does not parse as
// a URL shows up later, when requestWithURL rejects each request. It should not end in "/", since
// installationsPath adds one.
std::string configuredBaseURL() {
  auto base = ns::UserDefaults::standardUserDefaults()->stringForKey(ZEVUdederozedaruAPIService::kBaseURLDefaultsKey);
  return base && !base->empty() ? *base : ZEVUdederozedaruAPIService::kDefaultBaseURL;
}

// "%@" of a request in the debug lines.
std::string requestDescription(const net::URLRequest& request) {
  return ns::format("<URLRequest> { URL: %@, method: %@ }", request.url().absoluteString(), request.httpMethod());
}

// Headers pass through the redaction before they are formatted, as they may hold secrets in an
// answer just as in a request.
std::string responseDescription(const net::HTTPURLResponse& response) {
  return ns::format("<HTTPURLResponse> { URL: %@ } { Status Code: %d, Headers %@ }", response.url().absoluteString(),
                    response.statusCode(), ZEVUdederozedaruRedactedHeaderFields(response.allHeaderFields()));
}

void setJSONHTTPBody(const ns::Dictionary& body, net::URLRequest& request) {
  request.setValue("application/json", "Content-Type");
  // A body that cannot be encoded stays empty.
  request.setHTTPBody(ns::dataFromJsonObject(ns::Value(body), nullptr).value_or(ns::Data()));
}

// The parameters are taken by value and moved into the block because it runs later on another
// queue, when the caller's own objects may be gone. A throw inside the block rejects the returned
// promise. All checks come before the heartbeats are flushed, since flushing empties the store and
// a request refused afterwards would lose them.
Promises::Promise<net::URLRequest> requestWithURL(const StatePtr& state, std::string URLText, std::string method,
                                                  ns::Dictionary body, std::optional<std::string> refreshToken,
                                                  net::HTTPHeaderFields additionalHeaders = {}) {
  return Promises::Promise<net::URLRequest>::do_(
      dispatch::Queue::global(dispatch::Priority::Utility),
      [state, URLText = std::move(URLText), method = std::move(method), body = std::move(body),
       refreshToken = std::move(refreshToken), additionalHeaders = std::move(additionalHeaders)] {
        // A record's value that ends its header line would write lines of
        // its own: such a request is not sent (and takes no heartbeats).
        if (refreshToken && !ZEVUdederozedaruIsSafeHeaderValue(*refreshToken)) {
          throw Promises::Error(ZEVUdederozedaruErrorUtil::unsafeHeaderValueErrorWithName("Authorization"));
        }
        // Only the header's name goes into the error, not its value, which may be a token.
        for (const auto& [name, value] : additionalHeaders.fields()) {
          if (!ZEVUdederozedaruIsSafeHeaderValue(value)) {
            throw Promises::Error(ZEVUdederozedaruErrorUtil::unsafeHeaderValueErrorWithName(name));
          }
        }
        auto URL = ns::URL::withString(URLText);
        // This rejects in the URL error domain, not as an HTTP error, so isAPIError does not match
        // it.
        if (!URL) {
          throw Promises::Error(ns::Error(net::kURLErrorDomain, net::kURLErrorBadURL,
                                          {{net::kURLErrorFailingURLStringErrorKey, ns::Value(URLText)}}));
        }
        net::URLRequest request(*URL);
        request.setHTTPMethod(method);
        request.setValue(state->APIKey, kAPIKeyHeader);
        auto bundle = ns::Bundle::mainBundle();
        request.setValue(bundle ? bundle->bundleIdentifier() : std::nullopt, kBundleIdentifierHeader);
        setJSONHTTPBody(body, request);
        // A refresh token "abc" is sent as "ZIS_v2 abc". Registration passes no token, and a
        // record without one yields a request with no "Authorization" header rather than an error.
        if (refreshToken) request.setValue(ns::format("%@ %@", kAuthVersion, *refreshToken), "Authorization");
        // Every request takes the heartbeats stored until now, whatever its outcome.
        if (state->heartbeatLogger) {
          // The flush happens once for each built request. The repeat after a 500 sends this same
          // request again, so it carries the same heartbeats and flushes nothing more.
          request.setValue(ZOVHeartbeatHeaderValueForPayload(state->heartbeatLogger->flushHeartbeatsIntoPayload()),
                           kHeartbeatHeader);
        }
        for (const auto& [name, value] : additionalHeaders.fields()) request.setValue(value, name);
        return request;
      });
}

// Turns an answer outside 200 to 299 into a rejection, which is what lets the retry see a 500:
// left as a resolved answer, it would never be sent again. Redirect statuses such as 304 count as
// errors too.
Promises::Promise<Response> validateHTTPResponseStatusCode(const Promises::Promise<Response>& answer) {
  return answer.then([](const Response& response) {
    int status = response.HTTPResponse.statusCode();
    if (status < 200 || status > 299) {
      ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001004", "Unexpected API response: %@, body: %@.",
                         responseDescription(response.HTTPResponse),
                         ZEVUdederozedaruRedactedAnswerBody(response.data, status));
      throw Promises::Error(ZEVUdederozedaruErrorUtil::APIErrorWithHTTPResponse(response.HTTPResponse, response.data));
    }
    return response;
  });
}

// One attempt.
Promises::Promise<Response> URLRequestPromise(const StatePtr& state, const net::URLRequest& request) {
  ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001001", "Sending request: %@, body:%@, headers: %@.",
                     requestDescription(request),
                     ZEVUdederozedaruRedactedBody(request.httpBody() ? *request.httpBody() : ns::Data()),
                     ZEVUdederozedaruRedactedHeaderFields(request.allHTTPHeaderFields()));
  using DataResponse = std::shared_ptr<const ZULURLSessionDataResponse>;
  // The session is dereferenced without a check, so the state must hold a non-null one.
  Promises::Promise<DataResponse> task(ZULPromises::zul_dataTaskPromiseWithRequest(*state->URLSession, request));
  // This handler only logs, and the error travels on to the caller. It stands before the next step
  // so that it sees failures of the session itself and not the bad-answer error thrown below.
  auto answer = task.catch_([request](const Promises::Error& error) {
                      ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001002", "Request failed: %@, error: %@.",
                                         requestDescription(request), error.nsError());
                    })
                    .then([request](const DataResponse& answer) {
                      ns::Data data = answer->HTTPBody().value_or(ns::Data());
                      // Without an HTTP answer the status is taken as 0, which is outside 200 to
                      // 299, so the redaction hides a non-empty body completely.
                      int status = answer->HTTPResponse() ? answer->HTTPResponse()->statusCode() : 0;
                      ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001003",
                                         "Request response received: %@, error: %@, body: %@.",
                                         requestDescription(request), nullptr,
                                         ZEVUdederozedaruRedactedAnswerBody(data, status));
                      // Must come before the response is dereferenced below.
                      if (!answer->HTTPResponse()) {
                        // Only an HTTP answer can be read; anything else is a bad server response.
                        throw Promises::Error(net::makeURLError(net::kURLErrorBadServerResponse, request.url()));
                      }
                      return Response{*answer->HTTPResponse(), std::move(data)};
                    });
  return validateHTTPResponseStatusCode(answer);
}

// A 500 is sent once more after a pause; the second answer is final.
Promises::Promise<Response> sendURLRequest(const StatePtr& state, const net::URLRequest& request) {
  // One repeat at most, and only for status 500: a 503 or a transport failure rejects at once.
  // With 500 and then 404 the caller gets the 404. The predicate works because URLRequestPromise
  // already includes the status check.
  return Promises::retry(
      1, kRetryPauseSeconds,
      [](int64_t, const Promises::Error& error) { return ZEVUdederozedaruErrorUtil::isAPIError(error.nsError(), 500); },
      [state, request] { return URLRequestPromise(state, request); });
}

// If building the request failed, nothing is sent and the building error goes straight to the
// caller.
Promises::Promise<Response> send(const StatePtr& state, const Promises::Promise<net::URLRequest>& request) {
  return request.then([state](const net::URLRequest& built) { return sendURLRequest(state, built); });
}

void logParsing(const Response& response) {
  ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001005", "Parsing server response for %@.",
                     response.HTTPResponse.url().absoluteString());
}

// Registrations and token requests carry a body a 303 would drop, and every
// answer is a short JSON object.
net::URLSessionConfiguration sessionConfiguration() {
  // An ephemeral session keeps its cache, cookies and credentials in memory instead of writing
  // them to disk.
  auto configuration = net::URLSessionConfiguration::ephemeralSessionConfiguration();
  configuration.setRefusesRedirectsThatDropTheBody(true);
  configuration.setMaximumBodyLength(kMaximumAnswerLength);
  return configuration;
}

// One segment of a path: everything but letters, digits, "-", "_" and "~"
// is percent-encoded, so a FID the server chose can add no segment ("/",
// "." or ".."), query ("?") or fragment ("#").
std::string pathSegment(std::string_view text) {
  // "a/b.c" becomes "a%2Fb%2Ec". "%" is encoded as well, so text that is already encoded gets
  // encoded again: "%2F" becomes "%252F". Pass the raw identifier.
  return ns::percentEncode(text, [](char32_t c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '~';
         }).value_or("");
}

// The base URL goes in as configured, without encoding, because it holds the scheme and host. Only
// the project ID is treated as a path segment. The closing "/" is relied on by installationPath,
// which appends the ID directly.
std::string installationsPath(const State& state) {
  return ns::format("%@/v1/projects/%@/installations/", state.baseURL, pathSegment(state.projectID));
}

// Expects a record that has its installation ID; without one the last segment is empty. No "/"
// follows the ID, so each caller adds its own ending.
std::string installationPath(const State& state, const ZEVUdederozedaruItem& installation) {
  return installationsPath(state) + pathSegment(installation.dozaveveInstallationID().value_or(""));
}

}  // namespace

ZEVUdederozedaruAPIService::ZEVUdederozedaruAPIService(std::string APIKey, std::string projectID,
                                                       std::shared_ptr<ZOVHeartbeatLoggerProtocol> heartbeatLogger)
    : ZEVUdederozedaruAPIService(net::URLSession::create(sessionConfiguration()), std::move(APIKey),
                                 std::move(projectID), std::move(heartbeatLogger)) {}

// The values must follow the order of the fields in State: the key, the project ID and the base
// URL are all strings, so a swap would still compile. A session given here keeps its own
// configuration, so the redirect rule and length limit of sessionConfiguration() do not apply to
// it.
ZEVUdederozedaruAPIService::ZEVUdederozedaruAPIService(std::shared_ptr<net::URLSession> URLSession, std::string APIKey,
                                                       std::string projectID,
                                                       std::shared_ptr<ZOVHeartbeatLoggerProtocol> heartbeatLogger)
    : state_(std::make_shared<const State>(State{std::move(URLSession), std::move(APIKey), std::move(projectID),
                                                 std::move(heartbeatLogger), configuredBaseURL()})) {}

std::string ZEVUdederozedaruAPIService::SDKVersion() { return "i:" + ZOVCoreVersionString(); }

Promises::Promise<ZEVUdederozedaruItem> ZEVUdederozedaruAPIService::registerInstallation(
    const ZEVUdederozedaruItem& installation) const {
  ns::Error invalid;
  // Checked before requestWithURL, so an invalid record uses up no heartbeats.
  if (!installation.isValid(&invalid)) {
    return ZEVUdederozedaruErrorUtil::rejectedPromiseWithError<ZEVUdederozedaruItem>(invalid);
  }
  net::HTTPHeaderFields headers;
  // The legacy token travels in a header of its own, not in "Authorization", and requestWithURL
  // checks it for control characters like any other additional value.
  if (installation.IIDDefaultToken()) headers.set(kIIDMigrationAuthHeader, *installation.IIDDefaultToken());
  ns::Dictionary body{{"fid", ns::Value(installation.dozaveveInstallationID().value_or(""))},
                      {"authVersion", ns::Value(kAuthVersion)},
                      {"appId", ns::Value(installation.appID())},
                      {"sdkVersion", ns::Value(SDKVersion())}};
  auto request = requestWithURL(state_, installationsPath(*state_), "POST", std::move(body), std::nullopt,
                                std::move(headers));
  // The record is captured by copy because the caller's reference may no longer be valid when the
  // answer comes.
  return send(state_, request).then([installation](const Response& response) {
    logParsing(response);
    ns::Error error;
    // The date is the moment the answer is handled, after any retry pause, not the moment the
    // request was sent.
    auto registered = installation.registeredInstallationWithJSONData(response.data, ns::Date::now(), &error);
    if (!registered) {
      ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001006", "Failed to parse ZEVUdederozedaruItem: %@.",
                         error);
      // The endpoint has already answered with success at this point. Parsing runs after the
      // retry, so a body that cannot be read rejects without a second request.
      throw Promises::Error(error);
    }
    ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001007", "ZEVUdederozedaruItem parsed successfully.");
    return *registered;
  });
}

Promises::Promise<ZEVUdederozedaruItem> ZEVUdederozedaruAPIService::refreshAuthTokenForInstallation(
    const ZEVUdederozedaruItem& installation) const {
  // The ending is appended after the ID has been encoded; passed through pathSegment, its ":"
  // would turn into "%3A" and its "/" into "%2F".
  std::string URL = installationPath(*state_, installation) + "/authTokens:generate";
  ns::Dictionary body{{"installation", ns::Value(ns::Dictionary{{"sdkVersion", ns::Value(SDKVersion())}})}};
  auto request = requestWithURL(state_, std::move(URL), "POST", std::move(body), installation.refreshToken());
  return send(state_, request).then([installation](const Response& response) {
    logParsing(response);
    ns::Error error;
    auto token = ZEVUdederozedaruItem::authTokenWithGenerateTokenAPIJSONData(response.data, ns::Date::now(), &error);
    if (!token) {
      ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001008",
                         "Failed to parse ZEVUdederozedaruStoredAuthToken: %@.", error);
      throw Promises::Error(error);
    }
    ZOVLogAtDebugLevel(kZEVUdederozedaruLoggerService, "I-ZIS001009",
                       "ZEVUdederozedaruStoredAuthToken parsed successfully.");
    // The captured record is const inside the block, so the token is set on a copy. All other
    // fields stay as they were when the refresh was asked for.
    ZEVUdederozedaruItem refreshed = installation;
    refreshed.setAuthToken(std::move(token));
    return refreshed;
  });
}

// Any status from 200 to 299 counts as deleted, and the answer's body is not read. A 404 rejects
// like other error statuses, so a caller that regards an already missing installation as deleted
// has to test for it.
Promises::Promise<ZEVUdederozedaruItem> ZEVUdederozedaruAPIService::deleteInstallation(
    const ZEVUdederozedaruItem& installation) const {
  std::string URL = installationPath(*state_, installation) + "/";
  auto request = requestWithURL(state_, std::move(URL), "DELETE", ns::Dictionary(), installation.refreshToken());
  return send(state_, request).then([installation](const Response&) { return installation; });
}

// The member's name is given as text, so renaming the field means changing both the string and the
// pointer.
const bool ZEVUdederozedaruAPIService::runtimeClass_ = rt::registerClassMembers<ZEVUdederozedaruAPIService>(
    {rt::objectMember("state_", &ZEVUdederozedaruAPIService::state_)});
