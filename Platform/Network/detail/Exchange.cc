/*
 * Turns one URL request into one libcurl transfer and its events back into listener calls. The
 * make step checks the request and sets every option on a borrowed handle, after which Engine runs
 * the transfer and libcurl calls the static callbacks with the exchange as their context. Header
 * lines build up a response that is handed over at the blank line, body bytes pass straight
 * through, and finish() reports the end. A failure noted in failure_ outranks whatever libcurl
 * reports. Server trust is decided inside the TLS handshake, which can pause there across engine
 * turns until the answer arrives.
 */
#include "Platform/Network/detail/Exchange.h"

#include <openssl/async.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Platform/Foundation/RegularFile.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Network/OfflineDevice.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/detail/Engine.h"
#include "Platform/Network/detail/TLSTrust.h"

namespace net::detail {
namespace {

// Fields the session manages itself: a given value would contradict what
// goes on the wire.
bool isManagedField(std::string_view name) {
  // configureHeaders() drops these from the caller's fields; "Expect" is then added back in the
  // form that suppresses it.
  for (const char* managed : {"Content-Length", "Host", "Connection", "Transfer-Encoding", "Expect"}) {
    if (headerNameEquals(name, managed)) return true;
  }
  return false;
}

// The fallback only: errorFor() consults it after our own failures and the trust answers, so a
// write error caused by a callback that stopped the transfer on purpose does not arrive here.
int64_t urlErrorCodeFor(CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_CONNECT: return kURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return kURLErrorTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return kURLErrorNetworkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR: return kURLErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION: return kURLErrorServerCertificateUntrusted;
    case CURLE_BAD_CONTENT_ENCODING: return kURLErrorCannotDecodeRawData;
    // The scheme is checked before the transfer starts, so libcurl's
    // "unsupported protocol" can only mean an answer it cannot read as HTTP
    // (a status of other than three digits, an HTTP/0.9 reply).
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return kURLErrorBadServerResponse;
    case CURLE_URL_MALFORMAT: return kURLErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST: return kURLErrorCannotFindHost;
    case CURLE_WRITE_ERROR: return kURLErrorCannotWriteToFile;
    default: return kURLErrorUnknown;
  }
}

}  // namespace

// On refusal the handle stays with the caller. It may already have options pointing into the
// destroyed exchange, such as the connect-to list, so it must be reset before it is used again.
std::shared_ptr<Exchange> Exchange::make(CURL* handle, ExchangeListener& listener, const URLRequest& request,
                                         RequestBody body, const ExchangeSettings& settings, ns::Error* error) {
  std::shared_ptr<Exchange> exchange(new Exchange(handle, listener, request, std::move(body)));
  if (!exchange->configure(settings, error)) {
    exchange->releaseHandle();
    return nullptr;
  }
  return exchange;
}

Exchange::Exchange(CURL* handle, ExchangeListener& listener, URLRequest request, RequestBody body)
    : handle_(handle), listener_(listener), request_(std::move(request)), body_(std::move(body)) {}

// libcurl keeps pointers to these lists rather than copies, so the handle must have left the multi
// handle before the exchange dies. The easy handle itself is not freed here: releaseHandle()
// passes it back for reuse.
Exchange::~Exchange() {
  curl_slist_free_all(headerList_);
  curl_slist_free_all(connectTo_);
  if (bodyFile_) fclose(bodyFile_);
}

CURL* Exchange::releaseHandle() {
  CURL* handle = handle_;
  handle_ = nullptr;
  return handle;
}

// Needs only the request, so it can answer before libcurl is opened. The order decides which error
// is seen: an "ftp" URL without a host is an unsupported URL, not a bad one.
std::optional<ns::Error> Exchange::refusal(const URLRequest& request) {
  const ns::URL& url = request.url();
  if (url.scheme() != "http" && url.scheme() != "https") return makeURLError(kURLErrorUnsupportedURL, url);
  std::string host = url.host().value_or("");
  if (host.empty()) return makeURLError(kURLErrorBadURL, url);
  if (routeForHost(host).kind == HostRoute::Kind::Offline) return makeURLError(kURLErrorNotConnectedToInternet, url);
  if (Clock::now() >= Engine::endOfTransfers()) return makeURLError(kURLErrorCancelled, url);
  return std::nullopt;
}

// The refusal test comes first, so a refused request leaves the handle untouched. When the body
// cannot be opened, false is returned with the error set and the handle partly configured.
bool Exchange::configure(const ExchangeSettings& settings, ns::Error* error) {
  const ns::URL& url = request_.url();
  if (auto refused = refusal(request_)) {
    ns::setError(error, std::move(*refused));
    return false;
  }
  host_ = url.host().value_or("");
  port_ = url.port().value_or(url.scheme() == "https" ? 443 : 80);
  HostRoute route = routeForHost(host_);
  if (route.kind == HostRoute::Kind::Mapped) {
    // Any host and port of this one request go to the loopback port; the
    // URL, "Host" and the TLS name stay as they are.
    connectTo_ = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(route.port)).c_str());
    curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connectTo_);
  }
  if (!configureBody(error)) return false;

  url_ = url.absoluteString();
  if (size_t hash = url_.find('#'); hash != std::string::npos) url_.resize(hash);
  curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Without this libcurl may use signals for its time-outs, which does not work in a program with
  // several threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_PROXY, "");
  curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);  // the session follows redirects itself
  // libcurl also decodes these, so onData() receives the unpacked bytes, whose count can differ
  // from the Content-Length the server sent.
  curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(handle_, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(handle_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Exchange::onData);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  // The connection's own check decides trust (TLSTrust.h), not libcurl's.
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 0L);
  // A resumed TLS session presents no certificate, so onVerify() would not be asked about the
  // server.
  curl_easy_setopt(handle_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, &Exchange::onTLSContext);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(handle_, CURLOPT_SHARE, settings.share);
  if (settings.keepsCookies) curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
  configureHeaders(settings);

  asksForTrust_ = settings.asksForTrust;
  // The shorter of the two limits wins, and a limit of zero or less counts as the default: a
  // request's 30 against a session's 60 gives 30.
  idleTimeout_ = std::min(request_.timeoutInterval() > 0 ? request_.timeoutInterval() : kDefaultTimeoutInterval,
                          settings.idleTimeout > 0 ? settings.idleTimeout : kDefaultTimeoutInterval);
  resourceDeadline_ = settings.resourceDeadline;
  // Idle time counts from here, so a server that never accepts the connection runs out of time as
  // well.
  touch();
  return true;
}

// The request's own fields win; the session's additional ones only fill in names the request
// lacks.
void Exchange::configureHeaders(const ExchangeSettings& settings) {
  HTTPHeaderFields fields = request_.allHTTPHeaderFields();
  for (const auto& [name, value] : settings.additionalHeaders.fields()) {
    if (!fields.contains(name)) fields.set(name, value);
  }
  auto append = [this](const std::string& line) { headerList_ = curl_slist_append(headerList_, line.c_str()); };
  for (const auto& [name, value] : fields.fields()) {
    if (isManagedField(name)) continue;
    append(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
  }
  append("Expect:");  // never wait for "100 Continue"
  // Otherwise libcurl would label the body as form data, its default for a POST.
  if (!body_.empty() && !fields.contains("Content-Type")) append("Content-Type:");
  if (!fields.contains("User-Agent")) curl_easy_setopt(handle_, CURLOPT_USERAGENT, settings.userAgent.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headerList_);
}

// Chooses both the body's source, where a file path wins over data in memory, and the kind of
// transfer. A PUT of 5 bytes becomes a libcurl POST of size 5 with the method word replaced by
// "PUT".
bool Exchange::configureBody(ns::Error* error) {
  const std::string& method = request_.httpMethod();
  curl_off_t length = 0;
  if (!body_.filePath.empty()) {
    // A pipe in the file's place is refused, not waited on.
    const int fd = ns::openRegularFile(body_.filePath);
    bodyFile_ = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    // fdopen() takes over the descriptor only when it succeeds; after that fclose() in the
    // destructor closes it.
    if (fd >= 0 && !bodyFile_) ::close(fd);
    struct stat info {};
    // Asks the opened file rather than the path, so the size announced belongs to the file that is
    // read even if the path is replaced meanwhile.
    if (!bodyFile_ || fstat(fileno(bodyFile_), &info) != 0 || !S_ISREG(info.st_mode)) {
      ns::setError(error, makeURLError(kURLErrorFileDoesNotExist, request_.url()));
      return false;
    }
    length = info.st_size;
  } else if (body_.data) {
    length = static_cast<curl_off_t>(body_.data->size());
  }
  bool hasBody = !body_.empty();
  if (method == "HEAD") {
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
  } else if (hasBody || method == "POST") {
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    // A known length makes libcurl send Content-Length instead of chunks; a POST without a body
    // announces 0.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, length);
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &Exchange::onRead);
    curl_easy_setopt(handle_, CURLOPT_READDATA, this);
    // libcurl rewinds the body through this when it must send the request again, for example after
    // a reused connection turned out to be closed.
    curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, &Exchange::onSeek);
    curl_easy_setopt(handle_, CURLOPT_SEEKDATA, this);
    if (method != "POST") curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return true;
}

// With an idle limit of 60 s, last activity at 100 s and a resource deadline of 130 s, the answer
// is 130 s. If endAll() then sets the end to 105 s, it becomes 101 s, one second after the last
// activity.
Clock::time_point Exchange::deadline() const {
  // An expired deadline here would make the engine poll with no wait, and fail the exchange again
  // at each turn, while a paused handshake winds down.
  if (failure_) return Clock::time_point::max();  // already ending
  auto idle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idleTimeout_));
  Clock::time_point own = std::min(lastActivity_ + idle, resourceDeadline_);
  // Once the program ends, a server that keeps silent for a second holds
  // it no longer.
  Clock::time_point end = Engine::endOfTransfers();
  if (end == Clock::time_point::max()) return own;
  return std::min({own, lastActivity_ + std::chrono::seconds(1), end});
}

// The first code is kept. Nothing is reported here: Engine::fail() ends the transfer at once if it
// can, else the Cancel lets a paused handshake return and libcurl ends it.
void Exchange::fail(int64_t code) {
  if (!failure_) failure_ = code;
  if (trust_ && trust_->answer == TrustQuestion::Answer::Pending) trust_->answer = TrustQuestion::Answer::Cancel;
}

// The first answer stands, so one that comes after a cancellation or a time-out changes nothing.
// The handshake reads it when libcurl next resumes it.
void Exchange::answerTrust(TrustQuestion::Answer answer) {
  if (trust_ && trust_->answer == TrustQuestion::Answer::Pending) trust_->answer = answer;
}

void Exchange::deliverTrustQuestion() {
  // The question may have been settled since it was recorded. The engine calls this after libcurl
  // has returned, so the listener runs outside the handshake's small stack.
  if (trust_ && trust_->answer == TrustQuestion::Answer::Pending) listener_.exchangeNeedsTrustAnswer(*trust_);
}

// Order matters: a callback that stops the transfer makes libcurl report a write error, and a
// refused certificate a handshake error, so the real causes are looked at first.
std::optional<ns::Error> Exchange::errorFor(CURLcode result) const {
  if (failure_) return makeURLError(failure_, request_.url());
  if (result == CURLE_OK) return std::nullopt;
  if (trust_ && trust_->answer == TrustQuestion::Answer::Cancel) {
    return makeURLError(kURLErrorCancelled, request_.url());
  }
  if (trust_ && trust_->answer == TrustQuestion::Answer::Reject) {
    return makeURLError(kURLErrorServerCertificateUntrusted, request_.url());
  }
  return makeURLError(urlErrorCodeFor(result), request_.url());
}

void Exchange::finish(CURLcode result) {
  std::optional<ns::Error> error = errorFor(result);
  // A connection closed inside the head: cut short, never an answer.
  if (!error && !finalHeadDone_) error = makeURLError(kURLErrorNetworkConnectionLost, request_.url());
  // We never ask for an interim answer, so an informational head after
  // which the server ends the connection is that server's whole answer.
  if (error && error->code() == kURLErrorNetworkConnectionLost && !finalHeadDone_ && informational_) {
    // The returned code is ignored, as no transfer is left to stop.
    listener_.exchangeReceivedResponse(*informational_);
    error.reset();
  }
  listener_.exchangeFinished(std::move(error));
}

size_t Exchange::onHeader(char* buffer, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  exchange->touch();
  if (int64_t code = exchange->headerLine(std::string_view(buffer, size * count))) {
    exchange->fail(code);
    return 0;  // libcurl stops before the body
  }
  return size * count;
}

// Called for one line at a time: a status line resets the head, fields are collected, and the
// blank line completes it. A nonzero result is the error code with which onHeader() ends the
// transfer.
int64_t Exchange::headerLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new head: informational ones come before the final one.
    finalHeadDone_ = false;
    headers_ = {};
    status_ = 0;
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 404 Not Found" gives 4, 40, 404. A character that is no digit counts as 0, and a
      // line without a space leaves the status at 0.
      for (char c : line.substr(space + 1, 3)) status_ = status_ * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    return 0;
  }
  if (finalHeadDone_) return 0;  // trailers after a chunked body
  std::string field = ns::trimmingWhitespaceAndNewlines(line);
  if (field.empty()) {
    HTTPURLResponse response(request_.url(), status_, headers_);
    if (status_ >= 100 && status_ < 200) {
      // Held back, each replacing the one before; finish() delivers it only if no final head
      // follows.
      informational_ = std::move(response);
    } else {
      finalHeadDone_ = true;
      return listener_.exchangeReceivedResponse(response);
    }
    return 0;
  }
  size_t colon = field.find(':');
  if (colon == std::string::npos) return 0;
  headers_.add(ns::trimmingWhitespace(std::string_view(field).substr(0, colon)),
               ns::trimmingWhitespace(std::string_view(field).substr(colon + 1)));
  return 0;
}

size_t Exchange::onData(char* buffer, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  exchange->touch();
  if (int64_t code = exchange->listener_.exchangeReceivedData(buffer, size * count)) {
    exchange->fail(code);
    return 0;  // libcurl stops with a write error
  }
  return size * count;
}

size_t Exchange::onRead(char* buffer, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  exchange->touch();
  size_t wanted = size * count;
  if (exchange->bodyFile_) {
    size_t got = fread(buffer, 1, wanted, exchange->bodyFile_);
    // After a partial read the bytes are returned first, and the error shows at the next call.
    // Returning 0 instead would tell libcurl that the body had ended.
    if (got == 0 && ferror(exchange->bodyFile_)) return CURL_READFUNC_ABORT;
    return got;
  }
  if (!exchange->body_.data) return 0;
  const ns::Data& data = *exchange->body_.data;
  // onSeek() keeps the offset within the data, so the subtraction cannot wrap. With 100000 bytes
  // and a 65536-byte buffer the calls return 65536, 34464 and then 0, which ends the body.
  size_t n = std::min(wanted, data.size() - exchange->bodyOffset_);
  std::memcpy(buffer, data.data() + exchange->bodyOffset_, n);
  exchange->bodyOffset_ += n;
  return n;
}

int Exchange::onSeek(void* self, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(self);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (exchange->bodyFile_) return fseeko(exchange->bodyFile_, offset, SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  size_t size = exchange->body_.data ? exchange->body_.data->size() : 0;
  // An offset equal to the size is valid: the next read then returns 0.
  if (offset < 0 || static_cast<size_t>(offset) > size) return CURL_SEEKFUNC_FAIL;
  exchange->bodyOffset_ = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this while setting up a new TLS connection; a transfer on a reused connection asks
// no trust question.
CURLcode Exchange::onTLSContext(CURL*, void* context, void* self) {
  prepareTLSContext(static_cast<SSL_CTX*>(context), &Exchange::onVerify, self);
  return CURLE_OK;
}

int Exchange::onVerify(X509_STORE_CTX* storeContext, void* self) {
  return static_cast<Exchange*>(self)->verify(storeContext);
}

// Runs inside the handshake's job (a small stack of its own): it records the
// question and pauses the job until the answer has come; libcurl resumes the
// handshake at the engine's next turn.
int Exchange::verify(X509_STORE_CTX* storeContext) {
  touch();
  // Asked once per exchange: if the check runs again, the recorded answer applies.
  if (!trust_) {
    trust_ = TrustQuestion{evaluateServerTrust(storeContext, host_), port_};
    if (failure_) {
      trust_->answer = TrustQuestion::Answer::Cancel;
    } else if (!asksForTrust_) {
      trust_->answer = trust_->trust->evaluate() ? TrustQuestion::Answer::Accept : TrustQuestion::Answer::Reject;
    } else {
      // Only notes the handle; the engine delivers the question once curl_multi_perform() has
      // returned.
      Engine::shared().trustQuestionAsked(handle_);
    }
  }
  waitingForTrust_ = true;
  // A loop, since libcurl may resume the job before there is an answer; it then pauses again.
  while (trust_->answer == TrustQuestion::Answer::Pending) {
    if (!ASYNC_get_current_job()) {
      // Not pausable (should not happen): keep the verdict rather than block.
      trust_->answer = trust_->trust->evaluate() ? TrustQuestion::Answer::Accept : TrustQuestion::Answer::Reject;
      break;
    }
    ASYNC_pause_job();
  }
  waitingForTrust_ = false;
  // The wait for an answer is not the server's silence, so the rest of the handshake gets a full
  // idle period.
  touch();
  if (trust_->answer == TrustQuestion::Answer::Accept) {
    // The chain check may have left an error behind, which would otherwise remain as the
    // connection's verify result.
    X509_STORE_CTX_set_error(storeContext, X509_V_OK);
    return 1;
  }
  // A refusal must not carry the code for success, so a general one is set when no specific error
  // is known.
  if (X509_STORE_CTX_get_error(storeContext) == X509_V_OK) {
    X509_STORE_CTX_set_error(storeContext, X509_V_ERR_APPLICATION_VERIFICATION);
  }
  return 0;
}

}  // namespace net::detail
