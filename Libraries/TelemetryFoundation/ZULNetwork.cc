/*
 * Sends HTTP requests and keeps track of those in progress. The post and get calls meet in
 * startRequest, which builds the request, files a ZULNetworkURLSession in requests_ and starts it;
 * the outcome comes back through a block on the caller's queue, which drops the entry and then
 * runs the handler. Failures before the start take the shorter way through handleErrorWithCode.
 * The client is itself the logger delegate of its sessions and the delegate of its reachability
 * checker, and passes both kinds of event on to the delegates set on it, whose weak pointers
 * delegatesMutex_ guards.
 */
#include "Libraries/TelemetryFoundation/ZULNetwork.h"

#include <cstdio>

#include "Libraries/TelemetryFoundation/ZULGzip.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/SystemLog/SystemLog.h"
#include "Platform/Foundation/Format.h"

namespace {

constexpr const char* kService = "[ZULNetwork]";

// Pads with zeros to six digits: 7 gives "I-NET000007". A longer number would not be cut.
std::string messageCode(long code) { return ns::format("I-NET%06ld", code); }

const char* levelName(ZULNetworkLogLevel level) {
  switch (level) {
    case ZULNetworkLogLevelError: return "ERROR";
    case ZULNetworkLogLevelWarning: return "WARNING";
    case ZULNetworkLogLevelInfo: return "INFO";
    case ZULNetworkLogLevelDebug: return "DEBUG";
  }
  // Reached by a value outside the four levels; the line's tag then ends in a bare slash.
  return "";
}

// The result may refer to the argument itself, so it must not outlive it; both callers use it
// within the same expression.
const std::shared_ptr<dispatch::Queue>& queueOrMain(const std::shared_ptr<dispatch::Queue>& queue) {
  return queue ? queue : dispatch::Queue::main();
}

}  // namespace

std::shared_ptr<ZULNetwork> ZULNetwork::init() { return initWithReachabilityHost(kZULNetworkDefaultReachabilityHost); }

std::shared_ptr<ZULNetwork> ZULNetwork::initWithReachabilityHost(const std::string& host) {
  auto network = std::make_shared<ZULNetwork>(Passkey());
  // The client has to be owned by a shared_ptr before this call, because it hands itself over as
  // the checker's delegate.
  network->reachability_ = ZULReachabilityChecker::initWithReachabilityDelegate(network, host);
  if (!network->reachability_ || !network->reachability_->start()) return nullptr;
  return network;
}

ZULNetwork::~ZULNetwork() {
  // Null when initWithReachabilityHost could not create the checker and drops the half-made
  // client.
  if (reachability_) {
    // Cleared before stop(), so that nothing reported while stopping can reach an object already
    // being destroyed.
    reachability_->setReachabilityDelegate({});
    reachability_->stop();
  }
}

// ----- Requests -----

std::optional<std::string> ZULNetwork::postURL(const ns::URL& url, const ns::Data& payload,
                                               std::shared_ptr<dispatch::Queue> queue, bool usingBackgroundSession,
                                               CompletionHandler handler) {
  return postURL(url, {}, payload, std::move(queue), usingBackgroundSession, std::move(handler));
}

std::optional<std::string> ZULNetwork::postURL(const ns::URL& url, const net::HTTPHeaderFields& headers,
                                               const ns::Data& payload, std::shared_ptr<dispatch::Queue> queue,
                                               bool usingBackgroundSession, CompletionHandler handler) {
  // The payload becomes an optional that holds a value even when the data is empty, so an empty
  // payload is still a POST; getURL passes nullopt.
  return startRequest(url, headers, payload, std::move(queue), usingBackgroundSession, std::move(handler));
}

std::optional<std::string> ZULNetwork::getURL(const ns::URL& url, const net::HTTPHeaderFields& headers,
                                              std::shared_ptr<dispatch::Queue> queue, bool usingBackgroundSession,
                                              CompletionHandler handler) {
  return startRequest(url, headers, std::nullopt, std::move(queue), usingBackgroundSession, std::move(handler));
}

// A POST when there is a payload, else a GET.
std::optional<std::string> ZULNetwork::startRequest(const ns::URL& url, const net::HTTPHeaderFields& headers,
                                                    const std::optional<ns::Data>& payload,
                                                    std::shared_ptr<dispatch::Queue> queue,
                                                    bool usingBackgroundSession, CompletionHandler handler) {
  // Nothing has been filed in requests_ yet, so this exit and the compression one have no entry to
  // undo.
  if (url.absoluteString().empty()) {
    handleErrorWithCode(ZULNetworkErrorCodeInvalidURL, queue, std::move(handler));
    return std::nullopt;
  }
  const double timeout = timeoutInterval_ == 0 ? 60.0 : timeoutInterval_.load();
  net::URLRequest request(url, net::URLRequestCachePolicy::ReloadIgnoringLocalCacheData, timeout);
  // The caller's headers go in first, so that the values set below for a POST win over the
  // caller's own.
  request.setAllHTTPHeaderFields(headers);

  if (payload) {
    ns::Data body;
    if (!payload->empty()) {
      ns::Error error;
      std::optional<ns::Data> compressed = ZULGzip::zul_dataByGzippingData(*payload, &error);
      // Gzip output has at least a header and a trailer, so an empty result for a non-empty
      // payload counts as a failure too.
      if (!compressed || compressed->empty()) {
        handleErrorWithCode(ZULNetworkErrorCodeCompressionFailed, queue, std::move(handler));
        return std::nullopt;
      }
      body = std::move(*compressed);
    }
    // The size must be read before the next line moves the body away. It is the compressed size,
    // or "0" for an empty payload.
    request.setValue(std::to_string(body.size()), "Content-Length");
    request.setHTTPBody(std::move(body));
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setValue("gzip", "Content-Encoding");
  } else {
    request.setHTTPMethod("GET");
  }

  // A weak pointer, because requests_ holds the session: a strong one back to the client would
  // keep both alive in a cycle.
  auto fetcher = ZULNetworkURLSession::initWithNetworkLoggerDelegate(weak_from_this());
  fetcher->setBackgroundNetworkEnabled(usingBackgroundSession);
  // Taken over now, so a later setMaximumAnswerLength affects new requests but not this one.
  fetcher->setMaximumAnswerLength(maximumAnswerLength_.load());
  std::weak_ptr<ZULNetwork> weakSelf = weak_from_this();
  // Copies the queue and the handler instead of moving them: both are needed again below if the
  // task does not start.
  auto fetcherHandler = [weakSelf, queue, handler](std::optional<net::HTTPURLResponse> response,
                                                   std::optional<ns::Data> data,
                                                   std::optional<std::string> sessionID,
                                                   std::optional<ns::Error> error) {
    auto self = weakSelf.lock();
    if (!self) return;
    // The strong self keeps the client alive until the block has run, even if its last outside
    // owner lets go meanwhile.
    queueOrMain(queue)->async([self, handler, response = std::move(response), data = std::move(data),
                               sessionID = std::move(sessionID), error = std::move(error)] {
      // Queued before the handler runs, so a hasUploadInProgress() call in the handler no longer
      // counts this request: count() waits behind the removal on the dictionary's serial queue.
      // The ID must equal the fetcher->sessionID() used as the key below.
      if (sessionID && !sessionID->empty()) self->requests_.removeObjectForKey(*sessionID);
      if (handler) handler(response, data, error);
    });
  };
  // In progress before the task starts: a request that ends before this
  // thread goes on must find its entry to remove.
  requests_.setObject(fetcher, fetcher->sessionID());
  std::optional<std::string> sessionID = payload
                                             ? fetcher->sessionIDFromAsyncPOSTRequest(request, fetcherHandler)
                                             : fetcher->sessionIDFromAsyncGETRequest(request, fetcherHandler);
  if (!sessionID) {
    // Takes back the entry made above; left in place, it would keep hasUploadInProgress() true
    // with no outcome coming to remove it.
    requests_.removeObjectForKey(fetcher->sessionID());
    handleErrorWithCode(ZULNetworkErrorCodeInvalidRequest, queue, std::move(handler));
    return std::nullopt;
  }
  if (payload) {
    ZULNetwork_logWithLevel(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeUploading, "Uploading data. Host",
                            ZULNetworkLogContext(url.absoluteString()));
  } else {
    ZULNetwork_logWithLevel(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeDownloading, "Downloading data. Host",
                            ZULNetworkLogContext(url.absoluteString()));
  }
  return sessionID;
}

// Logs the failure, then queues the handler with only an error. The queued block holds no
// reference to the client, so unlike the outcome of a started request this answer arrives even
// when the client is gone.
void ZULNetwork::handleErrorWithCode(ZULNetworkErrorCode code, std::shared_ptr<dispatch::Queue> queue,
                                     CompletionHandler handler) {
  ns::Error error(kZULNetworkErrorDomain, code, {{kZULNetworkErrorContext, "Failed to create network request"}});
  ZULNetwork_logWithLevel(ZULNetworkLogLevelWarning, ZULNetworkMessageCodeRequestFailed,
                          "Failed to create network request. Code, error",
                          ZULNetworkLogContexts{ns::format("%ld", long{code}), error.description()});
  if (!handler) return;
  queueOrMain(queue)->async([handler = std::move(handler), error] { handler(std::nullopt, std::nullopt, error); });
}

void ZULNetwork::handleEventsForBackgroundURLSessionID(const std::string& sessionID,
                                                       ZULNetworkURLSession::SystemCompletionHandler handler) {
  ZULNetworkURLSession::handleEventsForBackgroundURLSessionID(sessionID, std::move(handler));
}

// ----- Delegates -----

void ZULNetwork::reachabilityStatusChanged(ZULReachabilityChecker&, ZULReachabilityStatus status) {
  // Stored before the delegate is told, so that isNetworkConnected() called from
  // reachabilityDidChange already gives the new answer.
  networkConnected_ = status == kZULReachabilityViaWifi || status == kZULReachabilityViaCellular;
  std::shared_ptr<ZULNetworkReachabilityDelegate> delegate;
  {
    // Held just long enough to take a strong pointer. The delegate is called after the lock is
    // released, since it may call setReachabilityDelegate or log through this client, and the
    // mutex is not recursive.
    std::lock_guard lock(delegatesMutex_);
    delegate = reachabilityDelegate_.lock();
  }
  if (delegate) delegate->reachabilityDidChange();
}

void ZULNetwork::setReachabilityDelegate(std::weak_ptr<ZULNetworkReachabilityDelegate> delegate) {
  std::lock_guard lock(delegatesMutex_);
  reachabilityDelegate_ = std::move(delegate);
}

void ZULNetwork::setLoggerDelegate(std::weak_ptr<ZULNetworkLoggerDelegate> delegate) {
  // Any ZULNetworkLoggerDelegate answers all three calls; only none at all
  // is refused.
  if (delegate.expired()) {
    // Goes straight to the utilities logger, so a logger delegate already set does not hear of the
    // refusal.
    ZULLoggerLogError(kService, false, messageCode(ZULNetworkMessageCodeRequestFailed),
                      "Cannot set the network logger delegate: delegate does not conform to the network logger "
                      "protocol.");
    return;
  }
  std::lock_guard lock(delegatesMutex_);
  loggerDelegate_ = std::move(delegate);
}

std::shared_ptr<ZULNetworkLoggerDelegate> ZULNetwork::loggerDelegate() const {
  std::lock_guard lock(delegatesMutex_);
  // A delegate that has died gives null, just like none set, so logging falls back to the built-in
  // path by itself.
  return loggerDelegate_.lock();
}

// ----- Logging -----

void ZULNetwork::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                                         const std::optional<std::string>& message,
                                         const ZULNetworkLogContexts& contexts) {
  if (auto delegate = loggerDelegate()) {
    delegate->ZULNetwork_logWithLevel(level, code, message, contexts);
    return;
  }
  // Debug lines, and values outside the four levels, need debug mode. This filter does not apply
  // to a delegate, which has been served above.
  const bool passes = isDebugModeEnabled_ || level == ZULNetworkLogLevelError || level == ZULNetworkLogLevelWarning ||
                      level == ZULNetworkLogLevelInfo;
  if (!passes) return;

  std::string text = !message ? "(Message was nil)" : message->empty() ? "(Message was empty)" : *message;
  std::string line = ns::format("<%@/%@> %@", "Zorori/Utilities/Network", levelName(level), text);
  if (!contexts.empty()) {
    line += ": ";
    for (size_t i = 0; i < contexts.size(); ++i) {
      if (i) line += ", ";
      // Absent contexts keep their place: "404" and an absent one after "Request failed" give
      // "Request failed: 404, (nil)".
      line += contexts[i].value_or("(nil)");
    }
  }
  // The console is the system log: standard error is the program's own,
  // where the line shows through the utilities logger when it is asked for.
  systemlog::Log::defaultLog()->write(systemlog::LogType::Default, line);
  // Passed without arguments, so a "%20" in a logged URL stays text and is not read as a format.
  // The line is not forced: the utilities logger applies its own level, which starts at 5, so an
  // info line (6) written to the system log above may stop here.
  ZULLoggerLogWithLevel(level, kService, false, messageCode(code), line, std::nullopt);
}

void ZULNetwork::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                                         const std::optional<std::string>& message,
                                         const ZULNetworkLogContext& context) {
  // Asks for the delegate here, before the context is wrapped in a list, so that the delegate gets
  // the same overload the caller used.
  if (auto delegate = loggerDelegate()) {
    delegate->ZULNetwork_logWithLevel(level, code, message, context);
    return;
  }
  ZULNetwork_logWithLevel(level, code, message, ZULNetworkLogContexts{context});
}

void ZULNetwork::ZULNetwork_logWithLevel(ZULNetworkLogLevel level, ZULNetworkMessageCode code,
                                         const std::optional<std::string>& message) {
  if (auto delegate = loggerDelegate()) {
    delegate->ZULNetwork_logWithLevel(level, code, message);
    return;
  }
  // The list overload looks for the delegate again, so one set in the meantime gets this line
  // there, with an empty list.
  ZULNetwork_logWithLevel(level, code, message, ZULNetworkLogContexts{});
}

// Runs during static initialization, whether or not a client is ever made. As the initializer of a
// static member it may name the private members.
const bool ZULNetwork::runtimeClass_ = rt::registerClassMembers<ZULNetwork>(
    {rt::objectMember("reachability_", &ZULNetwork::reachability_),
     rt::objectMember("reachabilityDelegate_", &ZULNetwork::reachabilityDelegate_),
     rt::objectMember("loggerDelegate_", &ZULNetwork::loggerDelegate_)});
