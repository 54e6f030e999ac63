/*
 * Sends data and download requests and repeats those the response handler marks for retry, after
 * growing, jittered delays. Both kinds go through one template, which makes a task, passes its
 * result to the handler, then completes, gives up at the limit, or schedules the same start method
 * with the try count raised by one. A waiting repeat holds the client only weakly, so the client
 * can be destroyed meanwhile.
 */
#include "Libraries/CrashReporter/Settings/DVCRNetworkClient.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Libraries/CrashReporter/Settings/DVCRNetworkResponseHandler.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Network/URLError.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// 1 << 20 is 1,048,576 bytes.
constexpr int64_t kMaximumAnswerLength = 1 << 20;

ns::Error retryLimitError(unsigned retryLimit, const net::URLRequest& request) {
  return DVCRNetworkResponseHandler::errorForCode(
      DVCRNetworkErrorRetryLimit, ns::Dictionary{{"retryLimit", ns::Value(retryLimit)},
                                                 {net::kURLErrorFailingURLErrorKey,
                                                  ns::Value(request.url().absoluteString())}});
}

}  // namespace

std::shared_ptr<DVCRNetworkClient> DVCRNetworkClient::create(std::shared_ptr<ns::Executor> queue) {
  // Reports and settings are uploaded and read here: a redirect that would
  // drop a report's body fails the upload (the report stays for a retry),
  // and no answer is longer than the settings.
  auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
  configuration.setRefusesRedirectsThatDropTheBody(true);
  configuration.setMaximumBodyLength(kMaximumAnswerLength);
  auto session = net::URLSession::create(std::move(configuration), nullptr, std::move(queue));
  if (!session) return nullptr;
  return std::shared_ptr<DVCRNetworkClient>(new DVCRNetworkClient(std::move(session)));
}

// Tasks already running may still finish and report, but a repeat still waiting finds no client
// and completes with a cancelled error.
DVCRNetworkClient::~DVCRNetworkClient() { session_->finishTasksAndInvalidate(); }

void DVCRNetworkClient::invalidateAndCancel() { session_->invalidateAndCancel(); }

double DVCRNetworkClient::randomDoubleWithMin(double min, double max) { return min + (max - min) * ::drand48(); }

double DVCRNetworkClient::generateRandomJitter() {
  return randomDoubleWithMin(static_cast<double>(0.9f), static_cast<double>(1.1f));
}

double DVCRNetworkClient::computeDelayForResponse(const std::optional<net::HTTPURLResponse>& response,
                                                  unsigned tries) {
  // The floor of 2 keeps the power growing with each try, and a try count of 0 is treated as 1.
  // With base 2, try 3 gives 2^3 = 8 seconds, which the jitter spreads over about 7.2 to 8.8.
  double base = std::max(DVCRNetworkResponseHandler::retryValueForResponse(response), 2.0);
  return generateRandomJitter() * std::pow(base, std::max(tries, 1u));
}

void DVCRNetworkClient::runAfterRetryValueFromResponse(const std::optional<net::HTTPURLResponse>& response,
                                                       unsigned attempts, std::function<void()> block) {
  // The block runs on the global dispatch queue, whatever executor create() was given.
  dispatch::Queue::global()->afterSeconds(computeDelayForResponse(response, attempts), std::move(block));
}

void DVCRNetworkClient::startDataTaskWithRequest(const net::URLRequest& request, unsigned retryLimit, unsigned tries,
                                                 DataCompletion completion) {
  // The first lambda may capture this because startTask calls it before returning. The second runs
  // after a delay, so it captures nothing and is handed a client that is known to be alive.
  startTask<ns::Data>(
      [this](const net::URLRequest& r, DataCompletion c) { return session_->dataTask(r, std::move(c)); },
      [](DVCRNetworkClient& self, const net::URLRequest& r, unsigned limit, unsigned next, DataCompletion c) {
        self.startDataTaskWithRequest(r, limit, next, std::move(c));
      },
      request, retryLimit, tries, std::move(completion));
}

void DVCRNetworkClient::startDownloadTaskWithRequest(const net::URLRequest& request, unsigned retryLimit,
                                                     unsigned tries, DownloadCompletion completion) {
  startTask<ns::URL>(
      [this](const net::URLRequest& r, DownloadCompletion c) { return session_->downloadTask(r, std::move(c)); },
      [](DVCRNetworkClient& self, const net::URLRequest& r, unsigned limit, unsigned next, DownloadCompletion c) {
        self.startDownloadTaskWithRequest(r, limit, next, std::move(c));
      },
      request, retryLimit, tries, std::move(completion));
}

template <class Payload, class MakeTask, class Restart>
void DVCRNetworkClient::startTask(const MakeTask& makeTask, Restart restart, const net::URLRequest& request,
                                  unsigned retryLimit, unsigned tries, Completion<Payload> completion) {
  // Needs a client owned by a shared_ptr, as create() returns; otherwise the weak pointer is empty
  // and each repeat ends as cancelled.
  std::weak_ptr<DVCRNetworkClient> weakSelf = weak_from_this();
  auto finished = [weakSelf, restart, request, retryLimit, tries, completion](
                      std::optional<Payload> payload, std::optional<net::HTTPURLResponse> response,
                      std::optional<ns::Error> error) {
    // The inner block borrows this callback's locals by reference, so the handler has to call it
    // before returning. Whatever must outlive the delay is copied into the scheduled block
    // instead.
    DVCRNetworkResponseHandler::handleCompletedResponse(
        response, request, error, [&](bool retry, std::optional<ns::Error> outcome) {
          if (!retry) {
            // The payload is passed on only here; the other endings give the completion neither
            // payload nor response, just an error.
            completion(std::move(payload), std::move(response), std::move(outcome));
          } else if (tries >= retryLimit) {
            // The limit counts attempts, not repeats: starting at try 1 with a limit of 3, the
            // third result that asks for a retry ends here. A limit of 0 or 1 allows no repeat.
            completion(std::nullopt, std::nullopt, retryLimitError(retryLimit, request));
          } else {
            runAfterRetryValueFromResponse(response, tries, [weakSelf, restart, request, retryLimit, tries, completion] {
              // The lock keeps the client alive until the restart call returns.
              if (auto self = weakSelf.lock()) {
                restart(*self, request, retryLimit, tries + 1, completion);
              } else {
                completion(std::nullopt, std::nullopt, net::makeURLError(net::kURLErrorCancelled, request.url()));
              }
            });
          }
        });
  };
  std::shared_ptr<net::URLSessionTask> task;
  try {
    task = makeTask(request, std::move(finished));
  } catch (const std::exception&) {
    // The session was invalidated (for example before a scheduled repeat).
  }
  if (!task) {
    // Still callable, since the finished callback took its own copy of the completion. Without
    // this call the caller would never hear about a task that could not be made.
    completion(std::nullopt, std::nullopt,
               DVCRNetworkResponseHandler::errorForCode(DVCRNetworkErrorTaskNotCreated, {}));
    return;
  }
  task->resume();
}

const bool DVCRNetworkClient::runtimeClass_ = rt::registerClassMembers<DVCRNetworkClient>(
    {rt::objectMember("session_", &DVCRNetworkClient::session_)});
