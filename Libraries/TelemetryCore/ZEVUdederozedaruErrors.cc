/*
 * Builds the errors of the installations code, all in one domain, and reads their details back.
 * User info can hold plain values only, so an underlying error or an HTTP response is taken apart
 * into a dictionary when stored and put together again when asked for. The status tests rest on
 * that rebuilt response, not on the error's code. Writer and reader of each dictionary must
 * therefore agree on its keys and value types.
 */
#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"

#include "Platform/Foundation/Format.h"

namespace {

std::string utf8Text(const ns::Data& data) { return std::string(data.begin(), data.end()); }

// Written by responseValue and read by ZEVUdederozedaruHTTPError::HTTPResponse. If the two differ
// on the URL or status key, HTTP errors are no longer recognised, and with that the retry and the
// back-off stop seeing statuses.
constexpr const char* kURLKey = "URL";
constexpr const char* kStatusCodeKey = "statusCode";
constexpr const char* kHeaderFieldsKey = "headerFields";

// The response as a value of the error's user info.
ns::Value responseValue(const net::HTTPURLResponse& response) {
  ns::Dictionary headers;
  for (const auto& [name, value] : response.allHeaderFields().fields()) headers.set(name, ns::Value(value));
  return ns::Value(ns::Dictionary{{kURLKey, ns::Value(response.url().absoluteString())},
                                  {kStatusCodeKey, ns::Value(static_cast<int64_t>(response.statusCode()))},
                                  {kHeaderFieldsKey, ns::Value(std::move(headers))}});
}

}  // namespace

// The base of the errors here that are not HTTP errors. A given reason wins over the underlying
// error's description, and the underlying error is stored in either case.
ns::Error ZEVUdederozedaruErrorUtil::installationsErrorWithCode(int64_t code,
                                                                const std::optional<std::string>& failureReason,
                                                                const std::optional<ns::Error>& underlyingError) {
  ns::Dictionary userInfo;
  if (underlyingError) {
    // The user info is a value model, so the underlying error is kept as its
    // own domain, code and user info.
    userInfo.set(ns::kUnderlyingErrorKey,
                 ns::Value(ns::Dictionary{{"domain", ns::Value(underlyingError->domain())},
                                          {"code", ns::Value(underlyingError->code())},
                                          {"userInfo", ns::Value(underlyingError->userInfo())}}));
  }
  // With neither a reason nor an underlying error the text is "Underlying error: (null)".
  std::string reason = failureReason ? *failureReason
                                     : ns::format("Underlying error: %@", underlyingError
                                                                              ? underlyingError->localizedDescription()
                                                                              : std::string("(null)"));
  userInfo.set(ns::kLocalizedFailureReasonErrorKey, ns::Value(std::move(reason)));
  return ns::Error(kZEVUdederozedaruErrorDomain, code, std::move(userInfo));
}

// The inverse of the storing step in installationsErrorWithCode. A missing or mistyped domain or
// code gives no error at all, while missing user info is replaced by an empty dictionary. As the
// user info is stored whole, an error nested further down can be read by calling this again on the
// result.
std::optional<ns::Error> ZEVUdederozedaruErrorUtil::underlyingError(const ns::Error& error) {
  const ns::Value* stored = error.userInfo().find(ns::kUnderlyingErrorKey);
  const ns::Value* domain = stored ? stored->find("domain") : nullptr;
  const ns::Value* code = stored ? stored->find("code") : nullptr;
  const ns::Value* userInfo = stored ? stored->find("userInfo") : nullptr;
  if (!domain || !domain->isString() || !code || !code->isNumber()) return std::nullopt;
  return ns::Error(*domain->asString(), code->integerValue(),
                   userInfo && userInfo->asDictionary() ? *userInfo->asDictionary() : ns::Dictionary());
}

// The exception is kept only as text in the reason, so underlyingError finds nothing in this
// error. The variant for an ns::Error does keep its cause.
ns::Error ZEVUdederozedaruErrorUtil::keyedArchiverErrorWithException(const ns::Exception& exception) {
  return installationsErrorWithCode(
      ZEVUdederozedaruErrorCodeUnknown,
      ns::format("NSKeyedArchiver exception with name: %@, reason: %@, userInfo: %@", exception.name(),
                 exception.reason(), ns::Value(exception.userInfo())),
      std::nullopt);
}

ns::Error ZEVUdederozedaruErrorUtil::keyedArchiverErrorWithError(const ns::Error& error) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown, "NSKeyedArchiver error.", error);
}

// The status appears only in the text, for example "SecItemAdd (-25299)"; the error's code is the
// general keychain one.
ns::Error ZEVUdederozedaruErrorUtil::keychainErrorWithFunction(const std::string& function, int64_t status) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeKeychain,
                                    ns::format("%@ (%li)", function, static_cast<long>(status)), std::nullopt);
}

ns::Error ZEVUdederozedaruErrorUtil::installationItemNotFoundForAppID(const std::string& appID,
                                                                      const std::string& appName) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown,
                                    ns::format("Installation for appID %@ appName %@ not found", appID, appName),
                                    std::nullopt);
}

ns::Error ZEVUdederozedaruErrorUtil::corruptedIIDTokenData() {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown,
                                    "IID token data stored in Keychain is corrupted or in an incompatible format.",
                                    std::nullopt);
}

// The parser's error is not carried along, neither in the reason nor as the underlying error.
ns::Error ZEVUdederozedaruErrorUtil::JSONSerializationError(const ns::Error& parserError) {
  (void)parserError;
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown, "Failed to serialize JSON data.",
                                    std::nullopt);
}

ns::Error ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseMissingField(const std::string& fieldName) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown,
                                    ns::format("A required response field with name %@ is missing", fieldName),
                                    std::nullopt);
}

// Names the field but leaves out its value, which may be a token.
ns::Error ZEVUdederozedaruErrorUtil::FIDRegistrationErrorWithResponseUnsafeField(const std::string& fieldName) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown,
                                    ns::format("A response field with name %@ holds a control character", fieldName),
                                    std::nullopt);
}

ns::Error ZEVUdederozedaruErrorUtil::unsafeHeaderValueErrorWithName(const std::string& headerName) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown,
                                    ns::format("The value for the header %@ holds a control character", headerName),
                                    std::nullopt);
}

// Shares its code with backoffIntervalWaitError. The two differ in their reason and in that only
// this one has an underlying error.
ns::Error ZEVUdederozedaruErrorUtil::networkErrorWithError(const ns::Error& error) {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeServerUnreachable, "Network connection error.", error);
}

ns::Error ZEVUdederozedaruErrorUtil::backoffIntervalWaitError() {
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeServerUnreachable, "Too many server requests.",
                                    std::nullopt);
}

// Errors already in this domain pass through unchanged, HTTP errors included, so calling it twice
// does not wrap twice. Any other error, such as one from the URL error domain, becomes the
// underlying error of an unknown-code error whose reason is made from its description.
ns::Error ZEVUdederozedaruErrorUtil::publicDomainErrorWithError(const ns::Error& error) {
  if (error.domain() == kZEVUdederozedaruErrorDomain) return error;
  return installationsErrorWithCode(ZEVUdederozedaruErrorCodeUnknown, std::nullopt, error);
}

ns::Error ZEVUdederozedaruErrorUtil::APIErrorWithHTTPResponse(const net::HTTPURLResponse& response,
                                                              const ns::Data& data) {
  return ZEVUdederozedaruHTTPError::errorWithHTTPResponse(response, data);
}

// The code is an HTTP status, compared with the stored response and not with error.code(). Errors
// without a stored response, such as transport failures, give false.
bool ZEVUdederozedaruErrorUtil::isAPIError(const ns::Error& error, int64_t code) {
  auto response = ZEVUdederozedaruHTTPError::HTTPResponse(error);
  return response && response->statusCode() == code;
}

// The reason text and the data value both hold the body as it came, without the redaction used for
// the debug lines. The response is stored as well so that the exact status can be read back from
// it.
ns::Error ZEVUdederozedaruHTTPError::errorWithHTTPResponse(const net::HTTPURLResponse& response,
                                                           const ns::Data& data) {
  std::string reason = ns::format(
      "The server responded with an error: \n - URL: %@ \n - HTTP status code: %ld \n - Response body: %@",
      response.url().absoluteString(), static_cast<long>(response.statusCode()), utf8Text(data));
  ns::Dictionary userInfo{{ns::kLocalizedFailureReasonErrorKey, ns::Value(std::move(reason))},
                          {kHTTPResponseKey, responseValue(response)},
                          {kDataKey, ns::Value(data)}};
  return ns::Error(kZEVUdederozedaruErrorDomain, errorCodeWithHTTPCode(response.statusCode()), std::move(userInfo));
}

// An error counts as an HTTP error only if its response can be rebuilt; the domain alone is not
// enough, as the other errors here share it.
bool ZEVUdederozedaruHTTPError::isHTTPError(const ns::Error& error) { return HTTPResponse(error).has_value(); }

std::optional<net::HTTPURLResponse> ZEVUdederozedaruHTTPError::HTTPResponse(const ns::Error& error) {
  // The domain is checked first, so an error from elsewhere that happens to use the same key is
  // not taken for one of these.
  if (error.domain() != kZEVUdederozedaruErrorDomain) return std::nullopt;
  const ns::Value* stored = error.userInfo().find(kHTTPResponseKey);
  const ns::Dictionary* fields = stored ? stored->asDictionary() : nullptr;
  if (!fields) return std::nullopt;
  const ns::Value* url = fields->find(kURLKey);
  const ns::Value* status = fields->find(kStatusCodeKey);
  const ns::Value* headerValues = fields->find(kHeaderFieldsKey);
  // URL and status are required. Header fields are optional, and without them the response has
  // none.
  if (!url || !url->isString() || !status || !status->isNumber()) return std::nullopt;
  net::HTTPHeaderFields headers;
  if (const ns::Dictionary* entries = headerValues ? headerValues->asDictionary() : nullptr) {
    for (const auto& [name, value] : *entries) headers.set(name, value.stringValue());
  }
  // A URL text that does not parse becomes an empty URL, so the status stays readable.
  return net::HTTPURLResponse(ns::URL::withString(*url->asString()).value_or(ns::URL()),
                              static_cast<int>(status->integerValue()), std::move(headers));
}

// No value means this is not an HTTP error; empty data means it is one, but with an empty body or
// none stored.
std::optional<ns::Data> ZEVUdederozedaruHTTPError::data(const ns::Error& error) {
  if (!isHTTPError(error)) return std::nullopt;
  const ns::Value* stored = error.userInfo().find(kDataKey);
  if (stored && stored->isData()) return *stored->asData();
  return ns::Data();
}
