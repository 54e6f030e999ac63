/*
 * Carries one HTTP request from start to a single completion call, and reconnects to background
 * sessions after the application is relaunched. A start builds a session and a task, stores the
 * request and handler, registers the fetcher by session ID and only then resumes the task. The
 * session's callbacks gather the body, answer challenges and redirects, and at the end queue the
 * handler, clean up and unregister. Per-fetcher state that callbacks share is guarded by mutex_,
 * while the registry and the system handlers are process-wide. Logging, handler calls and session
 * invalidation happen outside these locks.
 */
#include "Libraries/TelemetryFoundation/ZULNetworkURLSession.h"

#include <map>

#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/ZULMutableDictionary.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Live fetchers by session ID, held weakly: the session holds its fetcher
// as its delegate until it is invalidated.
struct FetcherRegistry {
  // Guards the map only. No fetcher's mutex_ is taken while it is held, so the two kinds of lock
  // are never nested.
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<ZULNetworkURLSession>> fetchers;

  // Allocated once and never deleted, so fetchers that end during process exit can still reach it.
  static FetcherRegistry& shared() {
    static FetcherRegistry* registry = new FetcherRegistry;
    return *registry;
  }
};

// The system's completion handlers for background events, by session ID.
ZULMutableDictionary<std::string, ZULNetworkURLSession::SystemCompletionHandler>& systemCompletionHandlers() {
  // Kept for the life of the process, like the registry. Handlers live here and not in the
  // fetcher, so they are found by the identifier of the session that reports its events.
  static auto* handlers = new ZULMutableDictionary<std::string, ZULNetworkURLSession::SystemCompletionHandler>;
  return *handlers;
}

// One trust evaluation at a time in the process.
std::mutex& trustEvaluationMutex() {
  static std::mutex mutex;
  return mutex;
}

// The same folder for every fetcher. Only the file name, which holds the session ID, tells their
// uploads apart.
ns::URL temporaryDirectoryURL() {
  return ns::FileManager::defaultManager()
      .applicationSupportDirectory()
      .appendingPathComponent("ZUL/Network", true)
      .appendingPathComponent("ZULNetworkTemporaryDirectory", true);
}

ns::Error networkError(ZULNetworkErrorCode code, const char* context) {
  return ns::Error(kZULNetworkErrorDomain, code, {{kZULNetworkErrorContext, context}});
}

// The configuration's settings taken from the request.
void copyRequestSettings(const net::URLRequest& request, net::URLSessionConfiguration& configuration) {
  configuration.setHTTPAdditionalHeaders(request.allHTTPHeaderFields());
  configuration.setTimeoutIntervalForRequest(request.timeoutInterval());
  configuration.setTimeoutIntervalForResource(request.timeoutInterval());
  configuration.setRequestCachePolicy(request.cachePolicy());
}

}  // namespace

// Made through a shared pointer because the fetcher later calls shared_from_this() to become its
// session's delegate. Without a given ID the constructor makes a fresh one.
std::shared_ptr<ZULNetworkURLSession> ZULNetworkURLSession::initWithNetworkLoggerDelegate(
    std::weak_ptr<ZULNetworkLoggerDelegate> loggerDelegate) {
  return std::make_shared<ZULNetworkURLSession>(Passkey(), std::move(loggerDelegate), std::nullopt);
}

// A rebuilt fetcher passes the ID of the session it must reopen. Otherwise the ID is the prefix, a
// dash and a random UUID; the prefix is what fetcherWithSessionIdentifier later checks before it
// rebuilds a fetcher.
ZULNetworkURLSession::ZULNetworkURLSession(Passkey, std::weak_ptr<ZULNetworkLoggerDelegate> loggerDelegate,
                                           std::optional<std::string> sessionID)
    : sessionID_(sessionID ? std::move(*sessionID)
                           : ns::format("%@-%@", kZULNetworkBackgroundSessionPrefix,
                                        ns::Uuid::random().uuidString())),
      networkDirectoryURL_(temporaryDirectoryURL()),
      loggerDelegate_(std::move(loggerDelegate)) {}

std::optional<net::URLRequest> ZULNetworkURLSession::request() const {
  std::lock_guard lock(mutex_);
  return request_;
}

std::optional<ns::URL> ZULNetworkURLSession::uploadingFileURL() const {
  std::lock_guard lock(mutex_);
  return uploadingFileURL_;
}

std::string ZULNetworkURLSession::description() const {
  return ns::format("<ZULNetworkURLSession: %p>", static_cast<const void*>(this));
}

// ----- Starting -----

std::shared_ptr<net::URLSession> ZULNetworkURLSession::makeSession(net::URLSessionConfiguration configuration,
                                                                   const net::URLRequest& request) {
  // Request settings go in first, then the fetcher's own bound on the answer, which must therefore
  // be set before the start.
  copyRequestSettings(request, configuration);
  configuration.setMaximumBodyLength(maximumAnswerLength_);
  configuration.setRefusesRedirectsThatDropTheBody(true);
  {
    std::lock_guard lock(mutex_);
    // Stored before the configuration is moved into the session below.
    sessionConfig_ = configuration;
  }
  // The session takes the fetcher as its delegate and keeps it alive, so the caller may drop its
  // own pointer once the task runs. Each session made here must be invalidated in the end to
  // release the fetcher.
  return net::URLSession::create(std::move(configuration), shared_from_this(), dispatch::OperationQueue::main());
}

// Tries a background upload from a file first, and falls back to a default session that sends the
// body from memory.
std::optional<std::string> ZULNetworkURLSession::sessionIDFromAsyncPOSTRequest(const net::URLRequest& request,
                                                                               CompletionHandler handler) {
  const ns::URL uploadFile = networkDirectoryURL_.appendingPathComponent("ZULUpload_temp_" + sessionID_, false);
  {
    std::lock_guard lock(mutex_);
    // Recorded before it is known whether a file will be written, so the end of the task can
    // remove it in either case.
    uploadingFileURL_ = uploadFile;
  }
  maybeRemoveTempFilesAtURL(networkDirectoryURL_, kZULNetworkTemporaryFileExpiry);

  // A request without a body is sent as an upload of zero bytes.
  const ns::Data body = request.httpBody() ? *request.httpBody() : ns::Data{};
  std::shared_ptr<net::URLSession> session;
  std::shared_ptr<net::URLSessionTask> task;
  // With background networking off, the folder is not even created.
  if (backgroundNetworkEnabled_ && ensureTemporaryDirectoryExists()) {
    ns::Error error;
    // The atomic write keeps a half-written body from ever standing at the upload path.
    if (ns::FileManager::defaultManager().writeData(body, uploadFile, {.atomic = true}, &error)) {
      excludeFromBackup(uploadFile);
      session = makeSession(net::URLSessionConfiguration::backgroundSessionConfiguration(sessionID_), request);
      task = session->uploadTask(request, uploadFile);
    } else {
      log(ZULNetworkLogLevelError, ZULNetworkMessageCodeUploadFileNotWritten, "Failed to write request data to file",
          {error.description()});
    }
  }
  // Reached when background networking is off, the folder cannot be made, the file cannot be
  // written or no background task came back. The start then goes on in the foreground and is not
  // reported as failed.
  if (!task) {
    session = makeSession(net::URLSessionConfiguration::defaultSessionConfiguration(), request);
    // The body travels as its own argument, so it is taken out of a copy. The caller's request
    // stays whole and is what startTask stores.
    net::URLRequest withoutBody = request;
    withoutBody.setHTTPBody(std::nullopt);
    task = session->uploadTask(withoutBody, body);
  }
  return startTask(session, task, request, std::move(handler));
}

// Uses a download task in both kinds of session, so the body arrives as a file in
// didFinishDownloadingToURL and not in pieces. No upload file is named, so the clean-up at the end
// has none to remove.
std::optional<std::string> ZULNetworkURLSession::sessionIDFromAsyncGETRequest(const net::URLRequest& request,
                                                                              CompletionHandler handler) {
  auto configuration = backgroundNetworkEnabled_
                           ? net::URLSessionConfiguration::backgroundSessionConfiguration(sessionID_)
                           : net::URLSessionConfiguration::defaultSessionConfiguration();
  // There is no URL cache to leave out.
  auto session = makeSession(std::move(configuration), request);
  auto task = session->downloadTask(request);
  return startTask(session, task, request, std::move(handler));
}

std::optional<std::string> ZULNetworkURLSession::startTask(const std::shared_ptr<net::URLSession>& session,
                                                           const std::shared_ptr<net::URLSessionTask>& task,
                                                           const net::URLRequest& request,
                                                           CompletionHandler handler) {
  // The handler is still told, but through the main queue and so not from inside this call.
  // Nothing has been stored or registered at this point.
  if (!session || !task) {
    callCompletionHandler(std::move(handler), std::nullopt, std::nullopt,
                          networkError(ZULNetworkErrorCodeInvalidSession, "Cannot create network session"));
    return std::nullopt;
  }
  {
    // Everything a callback reads is stored, and the fetcher registered, before resume(). The
    // start may run on another thread than the main queue, so a quick answer could otherwise find
    // no handler.
    std::lock_guard lock(mutex_);
    URLSession_ = session;
    request_ = request;
    completionHandler_ = std::move(handler);
  }
  // If a different fetcher is still registered under this ID, its session is finished here.
  setSessionInFetcherMap(shared_from_this(), sessionID_);
  task->resume();
  return sessionID_;
}

// ----- What the session tells -----

void ZULNetworkURLSession::didReceiveData(net::URLSession&, net::URLSessionDataTask&, const ns::Data& data) {
  // Pieces are appended in order: 4096, 4096 and 100 bytes give 8292. The buffer is made at the
  // first piece, so with no body the handler gets no data at all, not an empty value.
  std::lock_guard lock(mutex_);
  if (!downloadedData_) downloadedData_.emplace();
  downloadedData_->insert(downloadedData_->end(), data.begin(), data.end());
}

// Reads the whole file into memory within the callback and replaces whatever data was held. A read
// that fails is only logged and leaves no data; didCompleteWithError still decides the outcome
// from the task's error and response.
void ZULNetworkURLSession::didFinishDownloadingToURL(net::URLSession&, net::URLSessionDownloadTask&,
                                                     const ns::URL& location) {
  if (location.path().empty()) {
    log(ZULNetworkLogLevelError, ZULNetworkMessageCodeDownloadPathEmpty,
        "Unable to read downloaded data from empty temp path");
    std::lock_guard lock(mutex_);
    downloadedData_.reset();
    return;
  }
  ns::Error error;
  std::optional<ns::Data> contents = ns::FileManager::defaultManager().contentsAtPath(location.path(), &error);
  if (!contents) {
    log(ZULNetworkLogLevelError, ZULNetworkMessageCodeDownloadUnreadable, "Cannot read the content of downloaded data",
        {error.description()});
  }
  std::lock_guard lock(mutex_);
  downloadedData_ = std::move(contents);
}

void ZULNetworkURLSession::didCompleteWithError(net::URLSession& session, net::URLSessionTask& task,
                                                const std::optional<ns::Error>& error) {
  // Handler and results are taken out under the lock, and the handler is cleared explicitly
  // because a moved-from std::function has no specified value. A second completion thus finds no
  // handler to call. The lock ends before logging, since a logger may call request(), which takes
  // the same mutex.
  CompletionHandler handler;
  std::optional<ns::Data> data;
  std::optional<ns::URL> uploadFile;
  {
    std::lock_guard lock(mutex_);
    handler = std::move(completionHandler_);
    completionHandler_ = nullptr;
    data = downloadedData_;
    uploadFile = uploadingFileURL_;
  }
  std::optional<net::HTTPURLResponse> response = task.response();
  // An error counts even after a response: a cut-off body is no answer.
  std::optional<ns::Error> outcome = error;
  // A response without an error leaves the outcome empty, which is success at this level whatever
  // the status code. Only when both are missing is code 5 made.
  if (!outcome && !response) {
    outcome = networkError(ZULNetworkErrorCodeEmptyResponse, "Network Error: Empty network response");
  }
  callCompletionHandler(std::move(handler), std::move(response), std::move(data), std::move(outcome));

  // The handler was only queued on the main queue, where this callback runs too, so the clean-up
  // below is done before the handler runs.
  maybeRemoveTempFile(uploadFile);
  maybeRemoveTempFilesAtURL(networkDirectoryURL_, kZULNetworkTemporaryFileExpiry);
  // Invalidating makes the session let go of the fetcher. The session passed in is used because
  // URLSession_ is weak.
  session.finishTasksAndInvalidate();
  setSessionInFetcherMap(nullptr, sessionID_);
}

void ZULNetworkURLSession::callCompletionHandler(CompletionHandler handler,
                                                 std::optional<net::HTTPURLResponse> response,
                                                 std::optional<ns::Data> data, std::optional<ns::Error> error) {
  // Logged even without a handler, as with a rebuilt fetcher, which has none.
  if (error) {
    log(ZULNetworkLogLevelError, ZULNetworkMessageCodeNetworkError, "Encounter network error. Code, error",
        {ns::format("%lld", static_cast<long long>(error->code())), error->description()});
  }
  if (!handler) return;
  // The block captures copies of the results and the session ID but not the fetcher, which may be
  // gone by the time it runs. The ID is passed even when the start itself returned nothing.
  dispatch::Queue::main()->async([handler = std::move(handler), response = std::move(response),
                                  data = std::move(data), sessionID = sessionID_, error = std::move(error)] {
    handler(response, data, sessionID, error);
  });
}

// Each path calls `completion` exactly once; a path that left it out would leave the task waiting
// for an answer.
void ZULNetworkURLSession::didReceiveChallenge(net::URLSession&, net::URLSessionTask&,
                                               const net::URLAuthenticationChallenge& challenge,
                                               net::AuthChallengeCompletion completion) {
  const auto& space = challenge.protectionSpace;
  // Other kinds of challenge, such as a password request, are left to the system's default
  // handling.
  if (space.authenticationMethod != net::kURLAuthenticationMethodServerTrust) {
    completion(net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    return;
  }
  if (!space.serverTrust) {
    log(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeEmptyServerTrust, "Received empty server trust for host. Host",
        {requestURLContext()});
    completion(net::URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    return;
  }
  // A credential can always be made from a trust here.
  log(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeServerTrustChallenge, "Received SSL challenge for host. Host",
      {requestURLContext()});
  // Moved off the main queue so that neither the evaluation nor the wait for its mutex holds up
  // the other callbacks. The captured pointer keeps the fetcher alive until the answer is given.
  dispatch::Queue::global()->async([self = shared_from_this(), trust = space.serverTrust,
                                    completion = std::move(completion)] {
    bool trusted;
    {
      // The inner scope frees the process-wide mutex before `completion` is called, so the next
      // evaluation need not wait for it.
      std::lock_guard lock(trustEvaluationMutex());
      trusted = trust->evaluate();
    }
    if (trusted) {
      completion(net::URLSessionAuthChallengeDisposition::UseCredential, net::URLCredential::forTrust(trust));
      return;
    }
    self->log(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeServerTrustCancelled,
              "Cancelling authentication challenge for host. Host", {self->requestURLContext()});
    completion(net::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
  });
}

void ZULNetworkURLSession::willPerformHTTPRedirection(net::URLSession&, net::URLSessionTask& task,
                                                      const net::HTTPURLResponse& response,
                                                      const net::URLRequest& newRequest,
                                                      net::RedirectCompletion completion) {
  // Passing nothing to `completion` refuses the redirect. A 302 is refused whatever the method. A
  // 303 that turns a POST into a GET is refused by the method check, while a 303 after a GET, or a
  // 308 that keeps POST, is followed.
  switch (response.statusCode()) {
    case 300:
    case 301:
    case 302:
    case 307:
      completion(std::nullopt);
      break;
    default:
      // A POST made into a GET leaves its body behind: following it would
      // let the other server's answer stand for an upload it never saw.
      if (newRequest.httpMethod() != task.originalRequest().httpMethod()) {
        completion(std::nullopt);
        return;
      }
      completion(newRequest);
  }
}

// ----- Background events -----

void ZULNetworkURLSession::handleEventsForBackgroundURLSessionID(const std::string& sessionID,
                                                                 SystemCompletionHandler handler) {
  // Finds a live fetcher or rebuilds one. Nothing comes back for an unregistered ID without this
  // client's prefix, and the handler is then dropped uncalled.
  std::shared_ptr<ZULNetworkURLSession> fetcher = fetcherWithSessionIdentifier(sessionID);
  if (!fetcher) {
    // There is no fetcher whose logger delegate could be used, so this goes to the general logger.
    // The code prints as "I-NET900003".
    ZULLoggerLogError("[ZULNetwork]", false, ns::format("I-NET%06ld", long{ZULNetworkMessageCodeBackgroundSessionMissing}),
                      "Failed to retrieve background session with ID %@ after app is relaunched.", sessionID);
    return;
  }
  fetcher->addSystemCompletionHandler(std::move(handler), sessionID);
}

std::shared_ptr<ZULNetworkURLSession> ZULNetworkURLSession::fetcherWithSessionIdentifier(
    const std::string& sessionID) {
  // A live fetcher is preferred because it still holds its completion handler and data; a rebuilt
  // one has neither.
  if (auto fetcher = sessionFromFetcherMapForSessionID(sessionID)) return fetcher;
  if (!ns::hasPrefix(sessionID, kZULNetworkBackgroundSessionPrefix)) return nullptr;
  // Rebuilt after a relaunch: it exists to hear its background session's
  // events, so it opens that session (which holds it until invalidated).
  auto fetcher = std::make_shared<ZULNetworkURLSession>(Passkey(), std::weak_ptr<ZULNetworkLoggerDelegate>(),
                                                        sessionID);
  fetcher->backgroundNetworkEnabled_ = true;
  auto session = net::URLSession::create(net::URLSessionConfiguration::backgroundSessionConfiguration(sessionID),
                                         fetcher, dispatch::OperationQueue::main());
  {
    // The session already exists and may report on the main queue at any moment, hence the lock on
    // a fetcher that was only just made.
    std::lock_guard lock(fetcher->mutex_);
    fetcher->sessionConfig_ = session->configuration();
    fetcher->URLSession_ = session;
    // Session and fetcher now hold each other strongly. This keeps both alive although the
    // registry and URLSession_ are weak, and didFinishEventsForBackgroundURLSession breaks the
    // cycle.
    fetcher->eventsSession_ = session;
  }
  setSessionInFetcherMap(fetcher, sessionID);
  return fetcher;
}

// Stores the handler until the session reports that its events are delivered. A null handler or an
// empty ID is logged and not stored; a second handler for the same ID takes the place of the
// first, with a warning.
void ZULNetworkURLSession::addSystemCompletionHandler(SystemCompletionHandler handler, const std::string& sessionID) {
  if (!handler) {
    log(ZULNetworkLogLevelError, ZULNetworkMessageCodeNilSystemHandler,
        "Cannot store nil system completion handler in network");
    return;
  }
  if (sessionID.empty()) {
    log(ZULNetworkLogLevelError, ZULNetworkMessageCodeSystemHandlerWithoutSession,
        "Cannot store system completion handler with empty network session identifier");
    return;
  }
  auto& handlers = systemCompletionHandlers();
  if (handlers.objectForKey(sessionID)) {
    log(ZULNetworkLogLevelWarning, ZULNetworkMessageCodeSystemHandlerReplaced,
        "Got multiple system handlers for a single session ID");
  }
  handlers.setObject(std::move(handler), sessionID);
}

void ZULNetworkURLSession::didFinishEventsForBackgroundURLSession(net::URLSession& session) {
  // A session without an identifier gives the empty string. No handler is ever stored under that
  // key, so the lookup then finds nothing.
  const std::string identifier = session.configuration().identifier().value_or("");
  log(ZULNetworkLogLevelDebug, ZULNetworkMessageCodeBackgroundSessionFinished, "Background session finished",
      {identifier});
  auto& handlers = systemCompletionHandlers();
  std::optional<SystemCompletionHandler> handler = handlers.objectForKey(identifier);
  // Removed before it is queued, so one stored handler runs at most once even if the session
  // reports again.
  handlers.removeObjectForKey(identifier);
  if (handler && *handler) dispatch::Queue::main()->async(std::move(*handler));

  std::shared_ptr<net::URLSession> eventsSession;
  {
    std::lock_guard lock(mutex_);
    // Moving the pointer out ends the fetcher's hold on its session, and a repeated call finds
    // null. Fetchers that started their own request have none here; their session is invalidated
    // in didCompleteWithError.
    eventsSession = std::move(eventsSession_);
  }
  if (eventsSession) eventsSession->finishTasksAndInvalidate();
}

// ----- The registry -----

void ZULNetworkURLSession::setSessionInFetcherMap(const std::shared_ptr<ZULNetworkURLSession>& fetcher,
                                                  const std::string& sessionID) {
  // Declared outside the locked scope so that logging, invalidation and perhaps the last release
  // of the old fetcher happen after the registry's mutex is free.
  std::shared_ptr<ZULNetworkURLSession> old;
  {
    FetcherRegistry& registry = FetcherRegistry::shared();
    std::lock_guard lock(registry.mutex);
    // Each registration or removal also sweeps out entries whose fetcher is gone, so the map does
    // not keep growing with dead IDs.
    std::erase_if(registry.fetchers, [](const auto& entry) { return entry.second.expired(); });
    auto found = registry.fetchers.find(sessionID);
    if (found != registry.fetchers.end()) old = found->second.lock();
    if (fetcher) {
      registry.fetchers[sessionID] = fetcher;
    } else {
      registry.fetchers.erase(sessionID);
    }
  }
  // Registering the same fetcher again changes nothing. With a null `fetcher`, a live old one
  // passes this check and has its session finished, without the "Discarding" line.
  if (!old || old == fetcher) return;
  if (fetcher) {
    old->log(ZULNetworkLogLevelInfo, ZULNetworkMessageCodeSessionDiscarded,
             ns::format("Discarding session: %@", old->description()));
  }
  std::shared_ptr<net::URLSession> oldSession;
  {
    std::lock_guard lock(old->mutex_);
    // Null when the session is already gone; there is then nothing left to finish.
    oldSession = old->URLSession_.lock();
  }
  if (oldSession) oldSession->finishTasksAndInvalidate();
}

// An entry whose fetcher has been destroyed gives null, just like an unknown ID.
std::shared_ptr<ZULNetworkURLSession> ZULNetworkURLSession::sessionFromFetcherMapForSessionID(
    const std::string& sessionID) {
  FetcherRegistry& registry = FetcherRegistry::shared();
  std::lock_guard lock(registry.mutex);
  auto found = registry.fetchers.find(sessionID);
  return found == registry.fetchers.end() ? nullptr : found->second.lock();
}

// ----- Logging -----

void ZULNetworkURLSession::log(ZULNetworkLogLevel level, ZULNetworkMessageCode code, const std::string& message,
                               ZULNetworkLogContexts contexts) {
  // Picks the delegate's overload by the number of contexts: none, one, or the whole list. Call it
  // without holding mutex_, because a delegate that asks for request() would lock that mutex a
  // second time.
  auto logger = loggerDelegate_.lock();
  if (!logger) return;
  if (contexts.empty()) {
    logger->ZULNetwork_logWithLevel(level, code, message);
  } else if (contexts.size() == 1) {
    logger->ZULNetwork_logWithLevel(level, code, message, contexts.front());
  } else {
    logger->ZULNetwork_logWithLevel(level, code, message, contexts);
  }
}

// Takes mutex_ itself, so it must not be called with the lock held. Before a start, and in a
// rebuilt fetcher, there is no request and the context is nil.
ZULNetworkLogContext ZULNetworkURLSession::requestURLContext() const {
  std::lock_guard lock(mutex_);
  if (!request_) return std::nullopt;
  return request_->url().absoluteString();
}

// Runs during static initialization and registers the members that refer to other objects: two
// weak ones and the strong eventsSession_.
const bool ZULNetworkURLSession::runtimeClass_ = rt::registerClassMembers<ZULNetworkURLSession>(
    {rt::objectMember("loggerDelegate_", &ZULNetworkURLSession::loggerDelegate_),
     rt::objectMember("URLSession_", &ZULNetworkURLSession::URLSession_),
     rt::objectMember("eventsSession_", &ZULNetworkURLSession::eventsSession_)});
