/*
 * Decides whether a finished request succeeded, failed for good or may be repeated.
 * handleCompletedResponse is the entry: a transport error is judged by its code, otherwise the
 * status is mapped to a response class, and a success must also match the content type asked for.
 * Classes other than success become errors whose user info describes the response. No state is
 * kept between calls, and the block runs once, before the entry method returns.
 */
#include "Libraries/CrashReporter/Settings/DVCRNetworkResponseHandler.h"

#include <cstdlib>

#include "Platform/Foundation/StringCase.h"
#include "Platform/Network/URLError.h"

namespace {
// 24 × 60 × 60; a header of exactly "86400" is still accepted.
constexpr double kLongestRetryAfterSeconds = 86400;
}  // namespace

std::optional<std::string> DVCRNetworkResponseHandler::headerForResponse(
    const std::optional<net::HTTPURLResponse>& response, std::string_view key) {
  if (!response) return std::nullopt;
  return response->valueForHTTPHeaderField(key);
}

double DVCRNetworkResponseHandler::retryValueForResponse(const std::optional<net::HTTPURLResponse>& response) {
  std::optional<std::string> header = headerForResponse(response, "Retry-After");
  if (!header) return 2.0;
  // strtod reads the leading number and ignores what follows: "120" gives 120 and "90s" gives 90.
  // Text that does not start with a number gives 0, which passes the range check, while "-5" fails
  // it and becomes 2.
  double value = std::strtod(header->c_str(), nullptr);
  // A wait the scheduler can keep: "nan" would fire at once and "inf" or
  // "1e400" never. Outside 0 to a day the header counts as absent, as the
  // event transport's uploader treats it.
  if (!(value >= 0 && value <= kLongestRetryAfterSeconds)) return 2.0;
  return value;
}

std::optional<std::string> DVCRNetworkResponseHandler::requestIdForResponse(
    const std::optional<net::HTTPURLResponse>& response) {
  return headerForResponse(response, "X-Request-Id");
}

// With "Accept: application/json" and "Accept-Charset: utf-8", a response of "Application/JSON;
// charset=UTF-8" matches, and "text/html" does not. "Accept" is compared as one whole string, so
// it has to name a single type.
bool DVCRNetworkResponseHandler::contentTypeForResponse(const std::optional<net::HTTPURLResponse>& response,
                                                        const net::URLRequest& request) {
  std::optional<std::string> accept = request.valueForHTTPHeaderField("Accept");
  // A request that states no preference takes any response, even one without a content type.
  if (!accept) return true;
  std::optional<std::string> contentType = headerForResponse(response, "Content-Type");
  if (!contentType) return false;
  static constexpr std::string_view kCharsetSeparator = "; charset=";
  size_t separator = contentType->find(kCharsetSeparator);
  // With no separator, find gives npos and substr(0, npos) keeps the whole header as the type.
  std::string type = contentType->substr(0, separator);
  if (ns::lowercaseString(type) != ns::lowercaseString(*accept)) return false;
  std::optional<std::string> acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
  // The charset counts only when both sides name one; otherwise the matching type is enough.
  if (!acceptCharset || separator == std::string::npos) return true;
  return ns::lowercaseString(contentType->substr(separator + kCharsetSeparator.size())) ==
         ns::lowercaseString(*acceptCharset);
}

// Works by exclusion: a URL-loading code not listed here counts as retryable, so -1001 is repeated
// while -1200 and -1100 are not. A code that should end the attempts has to be added to the list.
// The domain is checked first because the same numbers mean other things in other domains.
bool DVCRNetworkResponseHandler::retryableURLError(const ns::Error& error) {
  if (error.domain() != net::kURLErrorDomain) return false;
  int64_t code = error.code();
  if (code >= -1206 && code <= -1200) return false;
  switch (code) {
    case -1022: case -1013: case -1012: case -1010: case -1007: case -1002: case -1000: case -995:
    case -1103: case -1101: case -1100:
      return false;
    default:
      return true;
  }
}

// Statuses outside the lists and outside 500 to 599, such as 301 or 409, end as Failure and are
// not repeated. Among the 4xx codes only 408, 420 and 429 lead to a repeat. 304 counts as success
// although it carries no body.
DVCRNetworkClientResponseType DVCRNetworkResponseHandler::clientResponseType(int statusCode) {
  switch (statusCode) {
    case 200: case 201: case 202: case 204: case 304:
      return DVCRNetworkClientResponseType::Success;
    case 400: case 401: case 403: case 404: case 406: case 410: case 411: case 413: case 419: case 422: case 431:
      return DVCRNetworkClientResponseType::Rejected;
    case 408:
      return DVCRNetworkClientResponseType::Retryable;
    case 420: case 429:
      return DVCRNetworkClientResponseType::Throttled;
    default:
      if (statusCode >= 500 && statusCode <= 599) return DVCRNetworkClientResponseType::Retryable;
      return DVCRNetworkClientResponseType::Failure;
  }
}

ns::Error DVCRNetworkResponseHandler::errorForCode(int64_t code, ns::Dictionary userInfo) {
  return ns::Error(kDVCRNetworkErrorDomain, code, std::move(userInfo));
}

std::optional<ns::Error> DVCRNetworkResponseHandler::errorForResponse(
    const std::optional<net::HTTPURLResponse>& response, DVCRNetworkClientResponseType type, int status) {
  if (type == DVCRNetworkClientResponseType::Success) return std::nullopt;
  // Absent headers are stored as empty strings, so all four keys are present in each error built
  // here.
  ns::Dictionary userInfo{
      {"type", ns::Value(static_cast<int>(type))},
      {"status_code", ns::Value(status)},
      {"request_id", ns::Value(requestIdForResponse(response).value_or(""))},
      {"content_type", ns::Value(headerForResponse(response, "Content-Type").value_or(""))},
  };
  // Retryable and Throttled share code -1; only "type" keeps them apart. A 429 gives code -1 with
  // type 4, a 503 gives code -1 with type 3.
  int64_t code = type == DVCRNetworkClientResponseType::Rejected  ? DVCRNetworkErrorRejected
                 : type == DVCRNetworkClientResponseType::Failure ? DVCRNetworkErrorFailure
                                                                  : DVCRNetworkErrorRetryable;
  return errorForCode(code, std::move(userInfo));
}

void DVCRNetworkResponseHandler::handleCompletedResponse(const std::optional<net::HTTPURLResponse>& response,
                                                         const net::URLRequest& originalRequest,
                                                         const std::optional<ns::Error>& error, const Block& block) {
  // A transport error wins over any response that came with it, and is passed on unchanged, in its
  // own domain.
  if (error) {
    block(retryableURLError(*error), error);
    return;
  }
  int status = response ? response->statusCode() : 0;
  DVCRNetworkClientResponseType type = clientResponseType(status);
  switch (type) {
    case DVCRNetworkClientResponseType::Success:
      if (contentTypeForResponse(response, originalRequest)) {
        block(false, std::nullopt);
      } else {
        // The status was a success but the body is of another kind, so the class is replaced: a
        // 200 with the wrong type gives code -4, type 1 and status_code 200.
        block(false, errorForResponse(response, DVCRNetworkClientResponseType::Failure, status));
      }
      return;
    case DVCRNetworkClientResponseType::Failure:
    case DVCRNetworkClientResponseType::Rejected:
      block(false, errorForResponse(response, type, status));
      return;
    case DVCRNetworkClientResponseType::Retryable:
    case DVCRNetworkClientResponseType::Throttled:
      // The error goes along with the retry flag, so the block has a cause to report even if it
      // does not repeat the request.
      block(true, errorForResponse(response, type, status));
      return;
  }
}
