/*
 * Drives one task from its start to its end. begin starts an exchange, which reports its response,
 * its body and its finish; exchangeFinished then ends the task or takes up a redirect, which may
 * start the next exchange. Questions and results for the app go out through the session's deliver,
 * and answers come back through Engine::post with the serial of the exchange they belong to. The
 * task closes in end, which acts once, guarded by ended_. The state, response and current request
 * kept in the task itself are written under its mutex.
 */
#include "Platform/Network/detail/TaskRun.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "Platform/Foundation/Device.h"
#include "Platform/Network/TransfersUnderWay.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/detail/Engine.h"
#include "Platform/Network/detail/SessionState.h"

namespace net::detail {
namespace {

// Compared with the redirects already followed: the sixteenth is still followed, the seventeenth
// ends the task with kURLErrorHTTPTooManyRedirects.
constexpr int kMaximumRedirects = 16;

// Tasks between their resuming and the end of their end's handler
// (TransfersUnderWay.h).
std::atomic<int> underWay{0};

// 304 is absent because it speaks of a copy the client already has and names no other place to go.
bool isRedirectStatus(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request the platform sends after a redirect of `status` to `target`.
URLRequest redirectedRequest(const URLRequest& current, int status, const ns::URL& target) {
  URLRequest next = current;
  next.setURL(target);
  const std::string& method = current.httpMethod();
  // A 303 turns any method but GET and HEAD into GET, while 301 and 302 do so only for POST. A PUT
  // answered by 302 is therefore proposed again as a PUT with its body, and 307 or 308 change
  // nothing but the URL.
  bool becomesGET = (status == 303 && method != "GET" && method != "HEAD") ||
                    ((status == 301 || status == 302) && method == "POST");
  if (becomesGET) {
    next.setHTTPMethod("GET");
    next.setHTTPBody(std::nullopt);
    // The headers that describe the body must go with it: a leftover Content-Length would announce
    // bytes that never come.
    next.setValue(std::nullopt, "Content-Type");
    next.setValue(std::nullopt, "Content-Length");
  }
  return next;
}

std::string downloadDirectory() {
  if (ns::Device::isBooted()) return ns::Device::current().temporaryDirectory();
  return std::filesystem::temp_directory_path().string();
}

// Accepting a chain against the platform's own verdict takes a credential that carries a trust.
// UseCredential without one is judged like default handling, by trust.evaluate(). A cancel is
// answered as Cancel even when the chain evaluates well.
TrustQuestion::Answer answerFor(URLSessionAuthChallengeDisposition disposition,
                                const std::optional<URLCredential>& credential, const ServerTrust& trust) {
  switch (disposition) {
    case URLSessionAuthChallengeDisposition::UseCredential:
      if (credential && credential->trust) return TrustQuestion::Answer::Accept;
      break;
    case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
      return TrustQuestion::Answer::Cancel;
    case URLSessionAuthChallengeDisposition::PerformDefaultHandling:
    case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
      break;
  }
  return trust.evaluate() ? TrustQuestion::Answer::Accept : TrustQuestion::Answer::Reject;
}

}  // namespace

TaskRun::TaskRun(URLSessionTask& task, std::shared_ptr<URLSession> session, Kind kind, RequestBody uploadBody,
                 DataTaskCompletion dataCompletion, DownloadTaskCompletion downloadCompletion)
    : task_(task),
      session_(std::move(session)),
      kind_(kind),
      uploadBody_(std::move(uploadBody)),
      dataCompletion_(std::move(dataCompletion)),
      downloadCompletion_(std::move(downloadCompletion)) {}

// The deleter lowers the count when the last copy of the mark goes; a shared_ptr made this way
// runs its deleter although the pointer it holds is null.
UnderWayMark markUnderWay() {
  ++underWay;
  return UnderWayMark(nullptr, [](void*) { --underWay; });
}

void TaskRun::begin(std::shared_ptr<URLSessionTask> task, UnderWayMark mark) {
  // A task cancelled before the engine took it up has already ended and must not start; returning
  // drops its mark.
  if (ended_) return;
  running_ = std::move(task);
  underWay_ = std::move(mark);
  maximumBodyLength_ = session_->configuration().maximumBodyLength();
  auto resource = std::chrono::duration<double>(session_->configuration().timeoutIntervalForResource());
  // Set once for the whole task, so exchanges after a redirect share the deadline and cannot
  // stretch it. The idle timeout, in contrast, is handed to each exchange anew.
  resourceDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(resource);
  startExchange(task_.currentRequest());
}

void TaskRun::startExchange(const URLRequest& request) {
  // Raised before anything else, so that an answer still on its way to the previous exchange
  // carries a stale serial and is ignored.
  ++exchangeSerial_;
  // Refused before the session's share or a handle is made, so that a
  // request that cannot go out does not need libcurl.
  if (auto refused = Exchange::refusal(request)) {
    end(*refused);
    return;
  }
  SessionState& state = session_->state();
  ExchangeSettings settings;
  settings.additionalHeaders = state.configuration.HTTPAdditionalHeaders();
  settings.userAgent = state.userAgent;
  settings.idleTimeout = state.configuration.timeoutIntervalForRequest();
  settings.resourceDeadline = resourceDeadline_;
  settings.share = state.engineShare();
  settings.keepsCookies = state.configuration.keepsCookies();
  settings.asksForTrust = state.madeWithDelegate;

  // An upload task sends its own body (until a redirect turns it into a
  // GET); other requests send their own.
  RequestBody body;
  if (!uploadBody_.empty() && sendsUploadBody_) {
    body = uploadBody_;
  } else {
    body.data = request.sharedHTTPBody();
  }

  Engine& engine = Engine::shared();
  CURL* handle = engine.takeHandle();
  ns::Error error;
  std::shared_ptr<Exchange> exchange = Exchange::make(handle, *this, request, std::move(body), settings, &error);
  if (!exchange) {
    engine.recycle(handle);
    end(error);
    return;
  }
  // Taken before the move below empties the local pointer. The run does not own the exchange, so
  // exchangeFinished must clear this when the exchange is over.
  exchange_ = exchange.get();
  engine.start(std::move(exchange));
}

void TaskRun::cancel() {
  if (ended_) return;
  if (exchange_) {
    Engine::shared().fail(*exchange_, kURLErrorCancelled);  // ends through exchangeFinished
    return;
  }
  // No exchange is in flight before begin or while a redirect waits for the delegate's answer.
  // Nothing would report back then, so the task ends here.
  end(makeURLError(kURLErrorCancelled, task_.currentRequest().url()));
}

int64_t TaskRun::exchangeReceivedResponse(const HTTPURLResponse& response) {
  response_ = response;
  // Counted per response: the bound applies to each answer by itself, not to the sum of the bodies
  // met along a chain of redirects.
  bodyLength_ = 0;
  {
    std::lock_guard lock(task_.mutex_);
    task_.response_ = response;
  }
  // Takes both the status and a Location. A 302 without one is an ordinary answer, and its body is
  // kept like any other.
  redirecting_ = isRedirectStatus(response.statusCode()) && response.valueForHTTPHeaderField("Location");
  held_.clear();
  // A declared length over the bound is refused before a byte is read.
  if (maximumBodyLength_ && response.expectedContentLength() > *maximumBodyLength_) {
    return kURLErrorDataLengthExceedsMaximum;
  }
  return 0;
}

int64_t TaskRun::exchangeReceivedData(const char* bytes, size_t length) {
  // An undeclared or understated body is cut where it passes the bound.
  bodyLength_ += static_cast<int64_t>(length);
  // With a bound of 1000, chunks of 600 and 400 pass, and one more byte stops the transfer before
  // that byte is kept.
  if (maximumBodyLength_ && bodyLength_ > *maximumBodyLength_) return kURLErrorDataLengthExceedsMaximum;
  if (redirecting_) {
    // Until the redirect is decided this body may still turn out to be the answer or be thrown
    // away, so it must not reach the file, the handler or the delegate yet.
    held_.insert(held_.end(), bytes, bytes + length);
    return 0;
  }
  return keep(bytes, length);
}

// Sends body bytes to one of three places: a download's file, the buffer for a data completion
// handler, or a delegate call. Returns 0 or an error code. An empty piece still creates a
// download's file, but the delegate is not called for it.
int64_t TaskRun::keep(const char* bytes, size_t length) {
  if (kind_ == Kind::Download) {
    if (!downloadFile_) {
      if (int64_t code = openDownloadFile()) return code;
    }
    if (length && fwrite(bytes, 1, length, downloadFile_) != length) return kURLErrorCannotWriteToFile;
    return 0;
  }
  if (dataCompletion_) {
    data_.insert(data_.end(), bytes, bytes + length);
    return 0;
  }
  if (length == 0) return 0;
  // The block may run after `bytes` is gone, so it takes a copy, along with references that keep
  // the task and the session alive.
  session_->state().deliver([task = running_, session = session_, chunk = ns::Data(bytes, bytes + length)] {
    if (auto delegate = session->delegate()) {
      delegate->didReceiveData(*session, static_cast<URLSessionDataTask&>(*task), chunk);
    }
  });
  return 0;
}

int64_t TaskRun::openDownloadFile() {
  std::string pattern = downloadDirectory() + "/Download-XXXXXX.tmp";
  // The 4 is the length of ".tmp", the suffix mkstemps must leave alone. It replaces the X's in
  // place, so `pattern` then holds the real path.
  int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) return kURLErrorCannotCreateFile;
  downloadFile_ = fdopen(fd, "wb");
  // Once fdopen succeeds the stream owns the descriptor and fclose closes both; only on failure
  // must it be closed by hand.
  if (!downloadFile_) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return kURLErrorCannotCreateFile;
  }
  downloadPath_ = pattern;
  return 0;
}

// Hands the question to the delegate; the decision reaches the exchange later, through
// answerTrust. Without a delegate the default handling answers, so the exchange is not left
// waiting.
void TaskRun::exchangeNeedsTrustAnswer(const TrustQuestion& question) {
  URLAuthenticationChallenge challenge;
  challenge.protectionSpace.host = question.trust->host();
  challenge.protectionSpace.port = question.port;
  challenge.protectionSpace.serverTrust = question.trust;
  uint64_t serial = exchangeSerial_;
  session_->state().deliver([task = running_, session = session_, challenge, serial] {
    // The answer holds its task weakly: a delegate may keep it, and the
    // task holds the session that holds the delegate. A running task is
    // kept alive by its run; one that has ended needs no answer.
    auto answer = [weakTask = std::weak_ptr<URLSessionTask>(task), serial, trust = challenge.protectionSpace.serverTrust](
                      URLSessionAuthChallengeDisposition disposition, std::optional<URLCredential> credential) {
      TrustQuestion::Answer decided = answerFor(disposition, credential, *trust);
      Engine::shared().post([weakTask, serial, decided] {
        if (auto task = weakTask.lock()) task->run_->answerTrust(serial, decided);
      });
    };
    std::shared_ptr<URLSessionDelegate> delegate = session->delegate();
    if (!delegate) {
      answer(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
      return;
    }
    delegate->didReceiveChallenge(*session, *task, challenge, answer);
  });
}

void TaskRun::answerTrust(uint64_t serial, TrustQuestion::Answer answer) {
  if (ended_ || serial != exchangeSerial_ || !exchange_) return;
  exchange_->answerTrust(answer);
}

void TaskRun::exchangeFinished(std::optional<ns::Error> error) {
  // end() lets go of running_, which may be the last reference to the task; without this copy the
  // task could be destroyed in the middle of the call.
  std::shared_ptr<URLSessionTask> keepAlive = running_;
  // Cleared before the redirect is taken up, because answerRedirect does nothing while an exchange
  // is set.
  exchange_ = nullptr;
  if (ended_) return;
  if (error) {
    end(std::move(error));
  } else if (redirecting_) {
    redirectOrEnd();
  } else {
    end(std::nullopt);
  }
}

void TaskRun::redirectOrEnd() {
  URLRequest current = task_.currentRequest();
  // Location may be only a path, so it is read relative to the current URL.
  std::optional<ns::URL> target =
      ns::URL::withString(response_->valueForHTTPHeaderField("Location").value_or(""), current.url());
  if (!target || (target->scheme() != "http" && target->scheme() != "https")) {
    endWithHeldBody();  // not followed: the redirect response is the answer
    return;
  }
  if (redirects_ >= kMaximumRedirects) {
    end(makeURLError(kURLErrorHTTPTooManyRedirects, current.url()));
    return;
  }
  URLRequest proposed = redirectedRequest(current, response_->statusCode(), *target);
  // With no delegate to ask, the proposed request is taken as it stands, without a trip through
  // the delegate's queue.
  if (!session_->state().madeWithDelegate) {
    answerRedirect(exchangeSerial_, std::move(proposed));
    return;
  }
  uint64_t serial = exchangeSerial_;
  session_->state().deliver([task = running_, session = session_, response = *response_, proposed, serial] {
    // Held weakly, as the trust answer is.
    auto answer = [weakTask = std::weak_ptr<URLSessionTask>(task), serial](std::optional<URLRequest> next) {
      Engine::shared().post([weakTask, serial, next = std::move(next)] {
        if (auto task = weakTask.lock()) task->run_->answerRedirect(serial, next);
      });
    };
    std::shared_ptr<URLSessionDelegate> delegate = session->delegate();
    if (!delegate) {
      answer(proposed);
      return;
    }
    delegate->willPerformHTTPRedirection(*session, *task, response, proposed, answer);
  });
}

void TaskRun::answerRedirect(uint64_t serial, std::optional<URLRequest> next) {
  // The reverse of answerTrust: a redirect is decided between exchanges, so none may be in flight.
  // A delegate that answers twice finds the serial raised or the task ended, and its second answer
  // is dropped.
  if (ended_ || serial != exchangeSerial_ || exchange_) return;
  if (!next) {
    endWithHeldBody();
    return;
  }
  int status = response_->statusCode();
  const URLRequest current = task_.currentRequest();
  bool sentBody = sendsBody(current, sendsUploadBody_);
  // The upload body goes on only past a 307 or 308 that keeps the method, and once dropped it
  // stays dropped. An upload POST met by a 302 goes on as a GET without it, and a later 307 does
  // not bring it back.
  bool keepsUploadBody =
      sendsUploadBody_ && (status == 307 || status == 308) && next->httpMethod() == current.httpMethod();
  if (sentBody && session_->configuration().refusesRedirectsThatDropTheBody()) {
    // Without an upload body, the same method must carry equal bytes. The current request's body
    // can be dereferenced here, since sentBody with an empty uploadBody_ means that it is set.
    bool sameBody = keepsUploadBody || (uploadBody_.empty() && next->httpMethod() == current.httpMethod() &&
                                        next->httpBody() && *next->httpBody() == *current.httpBody());
    if (!sameBody) {
      end(makeURLError(kURLErrorBadServerResponse, current.url()));
      return;
    }
  }
  sendsUploadBody_ = keepsUploadBody;
  ++redirects_;
  response_.reset();  // the redirect's answer is behind us; the next one counts
  {
    std::lock_guard lock(task_.mutex_);
    // Must happen before the next exchange starts: errors, and the base for a further relative
    // Location, are taken from the task's current request.
    task_.current_ = *next;
    task_.response_.reset();
  }
  redirecting_ = false;
  held_.clear();
  startExchange(*next);
}

// Whether the exchange for `request` sends a body: the task's upload body
// while it still goes with the request, else the request's own.
bool TaskRun::sendsBody(const URLRequest& request, bool withUploadBody) const {
  if (!uploadBody_.empty() && withUploadBody) return true;
  return request.httpBody() && !request.httpBody()->empty();
}

// The redirect is not followed, so the held bytes now go where an ordinary body goes. If they
// cannot be kept, as on a full disk, the task ends with that error instead.
void TaskRun::endWithHeldBody() {
  redirecting_ = false;
  ns::Data held = std::move(held_);
  held_.clear();
  if (int64_t code = keep(reinterpret_cast<const char*>(held.data()), held.size())) {
    end(makeURLError(code, task_.currentRequest().url()));
    return;
  }
  end(std::nullopt);
}

// The first call wins and later ones do nothing. The file is closed and the task marked completed
// before the end is delivered, so a handler finds both settled.
void TaskRun::end(std::optional<ns::Error> error) {
  if (ended_) return;
  ended_ = true;
  if (kind_ == Kind::Download && !error) {
    int64_t code = downloadFile_ ? 0 : openDownloadFile();  // an empty body is an empty file
    // fclose writes out what is still buffered, so a full disk may show only here; the download
    // then ends with an error instead of a short file.
    if (code == 0 && fclose(downloadFile_) != 0) code = kURLErrorCannotWriteToFile;
    // Cleared even when fclose failed: the stream is gone either way, and the code below would
    // close it a second time.
    downloadFile_ = nullptr;
    if (code) error = makeURLError(code, task_.currentRequest().url());
  }
  if (downloadFile_) fclose(downloadFile_);
  downloadFile_ = nullptr;
  // A failed download leaves no file behind, and with the path cleared deliverEnd has no location
  // to hand over.
  if (error && !downloadPath_.empty()) {
    ::unlink(downloadPath_.c_str());
    downloadPath_.clear();
  }
  {
    std::lock_guard lock(task_.mutex_);
    task_.state_ = URLSessionTask::State::Completed;
    task_.error_ = error;
  }
  deliverEnd(std::move(error));
  // Ends the task's hold on itself; the block queued by deliverEnd keeps it alive for its handler.
  running_.reset();
}

void TaskRun::deliverEnd(std::optional<ns::Error> error) {
  // Not running_, which is empty when the task is cancelled before begin.
  std::shared_ptr<URLSessionTask> task = task_.shared_from_this();
  session_->state().deliver([task, session = session_, kind = kind_, error = std::move(error),
                             response = response_, data = std::move(data_), path = downloadPath_,
                             dataCompletion = std::move(dataCompletion_),
                             downloadCompletion = std::move(downloadCompletion_),
                             underWay = std::move(underWay_)]() mutable {
    std::shared_ptr<URLSessionDelegate> delegate = session->delegate();
    if (kind == Kind::Data) {
      if (dataCompletion) {
        std::optional<ns::Data> body;
        // After an error the bytes gathered so far are dropped and the handler gets nullopt,
        // whereas an empty body that finished well gives an empty Data.
        if (!error) body = std::move(data);
        dataCompletion(std::move(body), std::move(response), error);
      } else if (delegate) {
        delegate->didCompleteWithError(*session, *task, error);
      }
    } else {
      std::optional<ns::URL> location;
      if (!path.empty()) location = ns::URL::fileURLWithPath(path, false);
      if (downloadCompletion) {
        downloadCompletion(location, std::move(response), error);
      } else if (delegate) {
        if (location) {
          delegate->didFinishDownloadingToURL(*session, static_cast<URLSessionDownloadTask&>(*task), *location);
        }
        // The file lasts only while didFinishDownloadingToURL runs, so a delegate that wants it
        // must move or copy it there. It is removed before the completion call, and clearing the
        // path keeps the unlink below from running again.
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
        delegate->didCompleteWithError(*session, *task, error);
      }
      // A completion handler has the file on the same terms. With neither handler nor delegate it
      // is removed unseen.
      if (!path.empty()) ::unlink(path.c_str());
    }
    dataCompletion = nullptr;  // let go of what the handlers hold
    downloadCompletion = nullptr;
    session->state().taskEnded(session);
    // Under way until its end has been heard: what the handler set off
    // (work queued elsewhere) is under way by now, so one who waits for
    // the app's work never finds a moment with neither.
    underWay.reset();
  });
}

}  // namespace net::detail

namespace net {

// A task holds one mark across its redirects, so one that is redirected three times still counts
// once.
int transfersUnderWay() { return detail::underWay.load(); }

}  // namespace net
