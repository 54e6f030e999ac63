/*
 * Sends one batch of a target's stored events and settles that batch by the server's answer.
 * main() puts a promise chain on the uploader's queue that checks readiness, takes a batch, adds a
 * metrics event, posts the request and reads the reply. A step stops the chain by returning an
 * ns::Error, which skips the steps after it until main() recovers and calls giveBackBatch().
 * takenBatchID_ and currentMetrics_ record what is out of the store and the metrics controller;
 * processResponse() or giveBackBatch(), whichever comes first, empties them, so nothing is settled
 * twice.
 */
#include "Libraries/EventTransport/ZTCCTUploadOperation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "Libraries/EventTransport/ZTCCTCompressionHelper.h"
#include "Libraries/EventTransport/ZTCCTNanopbHelpers.h"
#include "Libraries/EventTransport/ZTCCTUploader.h"
#include "Libraries/EventTransport/ZTCORApplication.h"
#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/TelemetryFoundation/ZULURLSessionDataResponse.h"
#include "Libraries/TelemetryFoundation/ZULURLSessionPromises.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Ten minutes, counted from the moment the batch is asked for, not from the start of the
// operation.
constexpr double kBatchExpirationSeconds = 600;
constexpr int64_t kDefaultWaitMillis = 900000;  // 15 minutes
// The longest wait a server's answer can set: a longer one waits this
// long, so a mistaken answer cannot stop uploading for good, and a server
// asking for a long pause still gets a long one rather than 15 minutes.
constexpr int64_t kLongestWaitSeconds = 86400;
// The answer to an upload is a short log response: nothing longer is read.
constexpr int64_t kMaximumAnswerLength = 64 * 1024;

// Ends a step chain without a further report.
ns::Error stop(const char* why) {
  // The domain and code carry no meaning for the chain: main() recovers from any error alike, so
  // only the reason text tells one stop from another.
  ns::Dictionary info;
  info.set(ns::kLocalizedFailureReasonErrorKey, std::string(why));
  return ns::Error("ZTCCTUploadOperation", 0, std::move(info));
}

// Whole seconds of a "Retry-After" given as a plain decimal number (a
// fraction is dropped), at most a day; none for anything else.
std::optional<int64_t> retryAfterSeconds(const std::string& text) {
  // For " 120 " begin is 1 and end is 3, which cuts out "120". Text of spaces and tabs alone, or
  // none, gives npos for both and must return before the subtraction.
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return std::nullopt;
  std::string number = text.substr(begin, end - begin + 1);
  size_t i = 0;
  int64_t seconds = 0;
  // Clamping after each digit keeps the product at 864019 or less, so a header of any length
  // cannot overflow: "999999" runs 9, 99, 999, 9999, 86401, 86401. The cast is needed because
  // isdigit is undefined for negative char values.
  for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
    // Once past a day, further digits only make it longer.
    seconds = std::min(seconds * 10 + (number[i] - '0'), kLongestWaitSeconds + 1);
  }
  // No leading digit: "-5", ".5" and the HTTP date form of the header all end here, and the caller
  // falls back to its default wait.
  if (i == 0) return std::nullopt;
  // "12.5" and "12." both give 12. In "1.2.3" the loop stops at the second dot, and the length
  // check below refuses the text.
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])); ++i) {
    }
  }
  if (i != number.size()) return std::nullopt;
  // Brings the 86401 that marks "more than a day" back to 86400.
  return std::min(seconds, kLongestWaitSeconds);
}

}  // namespace

// Only stores its parts; work begins in main(). uploadURL may be absent, which ends the upload
// with "no request" once a batch was taken, and metricsController may be null, which skips the
// metrics steps.
ZTCCTUploadOperation::ZTCCTUploadOperation(ZTCORUploadTargetID target, ZTCORUploadConditions conditions,
                                           std::optional<ns::URL> uploadURL, std::shared_ptr<dispatch::Queue> queue,
                                           std::shared_ptr<ZTCORStoragePromiseProtocol> storage,
                                           std::shared_ptr<ZTCCTUploadMetadataProvider> metadataProvider,
                                           std::shared_ptr<ZTCORMetricsControllerProtocol> metricsController)
    : target_(target),
      conditions_(conditions),
      uploadURL_(std::move(uploadURL)),
      uploaderQueue_(std::move(queue)),
      storage_(std::move(storage)),
      metadataProvider_(std::move(metadataProvider)),
      metricsController_(std::move(metricsController)) {}

// ZTCCTUploader's completion block reads this to decide whether to cancel the uploads queued
// behind. The flag is atomic, so the reader need not be on the uploader's queue.
bool ZTCCTUploadOperation::uploadAttempted() const { return uploadAttempted_.load(); }

// Returns as soon as the work is queued; the operation stays unfinished until finish() is called
// at the end of the chain. The captured self keeps it alive until then.
void ZTCCTUploadOperation::main() {
  ZTCORLogDebug("Upload operation started: %@", name());
  auto self = std::static_pointer_cast<ZTCCTUploadOperation>(shared_from_this());
  auto queue = uploaderQueue_;
  queue->async([self, queue] {
    std::weak_ptr<ZTCCTUploadOperation> weak = self;
    // The expiration handler holds the operation weakly, so a pending background task does not
    // prolong its life. Expiry only ends the background task; the upload itself is not cancelled.
    self->backgroundTask_ = ZTCORApplication::sharedApplication()->beginBackgroundTaskWithName(
        "ZTCCTUploader-upload", [weak] {
          if (auto operation = weak.lock()) operation->endBackgroundTask();
        });
    // The order matters. recover turns any stop into a null result, so the giving back runs after
    // success and failure alike, and its promise is waited for before the operation finishes.
    // finish() sits in always because giving back can fail too, and without it the one-wide
    // operation queue would never move on.
    self->uploadChain()
        ->recover(queue, [](const ns::Error&) -> PRMObject { return nullptr; })
        ->then(queue, [self](const PRMObject&) -> PRMObject { return self->giveBackBatch(); })
        ->always(queue, [self] {
          // The background task ends last, since the system may suspend the app once it is gone.
          self->finish();
          self->endBackgroundTask();
        });
  });
}

void ZTCCTUploadOperation::endBackgroundTask() {
  // Both the expiration handler and the end of the chain come here. The exchange lets just one of
  // them see the identifier, so the task is ended once; 0 also stands for a task that was never
  // granted.
  uint64_t task = backgroundTask_.exchange(0);
  if (task != 0) ZTCORApplication::sharedApplication()->endBackgroundTask(task);
}

// Builds the chain up to the settled answer. A step that returns a promise holds the next one
// until it resolves, and a step that returns an error ends the chain.
PRMPromise::Ptr ZTCCTUploadOperation::uploadChain() {
  auto self = std::static_pointer_cast<ZTCCTUploadOperation>(shared_from_this());
  auto queue = uploaderQueue_;
  return PRMPromise::do_(queue,
                         [self]() -> PRMObject {
                           if (!self->readyToUploadTarget()) {
                             ns::Dictionary info;
                             info.set(ns::kLocalizedFailureReasonErrorKey,
                                      ns::format("Target %ld is not ready to upload with condition: %ld",
                                                 self->target_, self->conditions_));
                             return ns::Error("ZTCCTUploader", -1, std::move(info));
                           }
                           // An operation cancelled while it was queued stops here, before it
                           // touches the store.
                           if (self->isCancelled()) return stop("cancelled");
                           // Batches still out for this target are cleared before new events are
                           // looked for, with the same false that giveBackBatch() passes to keep a
                           // batch's events.
                           return self->storage_->removeAllBatchesForTarget(self->target_, false);
                         })
      ->then(queue, [self](const PRMObject&) -> PRMObject { return self->storage_->hasEventsForTarget(self->target_); })
      ->then(queue,
             [self](const PRMObject& hasEvents) -> PRMObject {
               // Asking first avoids taking a batch when the target has nothing to send.
               if (!hasEvents.value() || !hasEvents.value()->boolValue()) return stop("no events");
               return self->storage_->batchWithEventSelector(
                   self->eventSelector(), ns::Date::now().addingTimeInterval(kBatchExpirationSeconds));
             })
      ->then(queue,
             [self](const PRMObject& taken) -> PRMObject {
               auto batch = taken.object<ZTCORUploadBatch>();
               if (!batch) return stop("no batch");
               // Recorded before any later step can fail: from here on, a stop leads
               // giveBackBatch() to return this batch.
               self->takenBatchID_ = batch->batchID();
               return self->batchByAddingMetricsEvent(batch);
             })
      ->then(queue, [self](const PRMObject& taken) -> PRMObject {
        auto batch = taken.object<ZTCORUploadBatch>();
        if (!batch) return stop("no batch");
        // The last point at which cancelling has an effect on this chain. The batch and metrics
        // already taken go back through main().
        if (self->isCancelled()) return stop("cancelled");
        // Set before the send and left set if it fails, so a network error also makes the uploader
        // cancel the unforced uploads queued behind.
        self->uploadAttempted_ = true;
        return self->uploadBatch(batch);
      });
}

// The order of the tests decides: a missing network refuses even a high priority upload, while
// high priority passes over the wait the server asked for.
bool ZTCCTUploadOperation::readyToUploadTarget() {
  if (conditions_ & ZTCORUploadConditionNoNetwork) {
    ZTCORLogDebug("%@", "CCT: Not ready to upload without a network connection.");
    return false;
  }
  if (conditions_ & ZTCORUploadConditionHighPriority) {
    ZTCORLogDebug("%@", "CCT: a high priority event is allowing an upload");
    return true;
  }
  // A null time means that no wait is recorded for the target, which counts as ready.
  auto next = metadataProvider_->nextUploadTimeForTarget(target_);
  // Ready from the moment the wait ends: a wait of 0 holds nothing back.
  if (!next || !next->isAfter(*ZTCORClock::snapshot())) {
    ZTCORLogDebug("CCT: can upload to target %ld because the request wait time has transpired", target_);
    return true;
  }
  ZTCORLogDebug("CCT: can't upload to target %ld because the backend asked to wait", target_);
  return false;
}

// A high priority upload selects by target alone, whatever the other flags say.
ZTCORStorageEventSelector ZTCCTUploadOperation::eventSelector() const {
  if (conditions_ & ZTCORUploadConditionHighPriority) return ZTCORStorageEventSelector::eventSelectorForTarget(target_);
  // The flags add up. Wi-Fi gives tiers 0, 1, 3, 4 and 5, mobile data gives 3 and 4, and both
  // together equal Wi-Fi alone.
  std::set<ZTCOREventQoSTier> tiers;
  if (conditions_ & ZTCORUploadConditionWifiData) tiers.insert({4, 5, 3, 1, 0});
  if (conditions_ & ZTCORUploadConditionMobileData) tiers.insert({4, 3});
  return ZTCORStorageEventSelector(target_, std::nullopt, std::nullopt, tiers);
}

// Resolves with the batch to send. Without a controller, without metrics or when fetching them
// fails, that is the batch as it was taken, so trouble with metrics never stops an upload.
PRMPromise::Ptr ZTCCTUploadOperation::batchByAddingMetricsEvent(std::shared_ptr<ZTCORUploadBatch> batch) {
  if (!metricsController_) return PRMPromise::resolvedWith(batch);
  auto self = std::static_pointer_cast<ZTCCTUploadOperation>(shared_from_this());
  return metricsController_->getAndResetMetrics()
      ->then(uploaderQueue_,
             [self, batch](const PRMObject& taken) -> PRMObject {
               auto metrics = taken.object<ZTCORMetrics>();
               if (!metrics) return batch;
               // The controller has reset its counts by now, so this is kept to be offered back if
               // the upload fails.
               self->currentMetrics_ = metrics;
               // Works on a copy of the events and wraps it in a new batch under the same ID,
               // because the store knows the batch by that ID when it is deleted or returned.
               ZTCOREventSet events = batch->events();
               if (auto event = ZTCOREvent::eventWithMetrics(metrics, self->target_)) events.insert(event);
               return std::make_shared<ZTCORUploadBatch>(batch->batchID(), std::move(events));
             })
      ->recover(uploaderQueue_, [batch](const ns::Error&) -> PRMObject { return batch; });
}

std::optional<net::URLRequest> ZTCCTUploadOperation::constructRequestWithURL(const ns::URL& url,
                                                                             ZTCORUploadTargetID target,
                                                                             const ns::Data& data) {
  // The encoder answers a failure with empty data, so this check keeps a failed encoding from
  // going out as an empty POST.
  if (data.empty()) {
    ZTCORLogDebug("There was no data to construct a request for target %ld.", target);
    return std::nullopt;
  }
  net::URLRequest request(url);
  request.setHTTPMethod("POST");
  request.setHTTPBody(data);
  if (target != kZTCORTargetCCT) {
    // A target without a key still gets a request, just without this header.
    if (auto key = metadataProvider_->APIKeyForTarget(target)) request.setValue(*key, "X-Zoro-Api-Key");
  }
  // Judged from the bytes themselves, so a request rebuilt for a redirect gets the right header
  // without being told how the body was made.
  if (ZTCCTCompressionHelper::isGzipped(data)) request.setValue("gzip", "Content-Encoding");
  request.setValue("application/x-protobuf", "Content-Type");
  request.setValue("gzip", "Accept-Encoding");
  request.setValue(ns::format("eventtransport/%@ %@support/%@ apple/", "Unknown", ZTCORTargetShortName(target), "UNKNOWN"),
                   "User-Agent");
  return request;
}

void ZTCCTUploadOperation::willPerformHTTPRedirection(net::URLSession&, net::URLSessionTask& task,
                                                      const net::HTTPURLResponse& response,
                                                      const net::URLRequest& newRequest,
                                                      net::RedirectCompletion completion) {
  int status = response.statusCode();
  if (status != 301 && status != 302) {
    completion(newRequest);
    return;
  }
  // The body is taken from the original request because clients commonly turn a POST into a GET
  // without a body on a 301 or 302.
  const ns::Data* body = task.originalRequest().httpBody();
  // Building for kZTCORTargetCCT leaves the key header out whatever target_ is. Without a body no
  // request is built, and the completion gets an empty one.
  completion(constructRequestWithURL(newRequest.url(), kZTCORTargetCCT, body ? *body : ns::Data{}));
}

PRMPromise::Ptr ZTCCTUploadOperation::uploadBatch(std::shared_ptr<ZTCORUploadBatch> batch) {
  ns::Data plain = ZTCCTConstructRequestProtoWithEvents(batch->events());
  // Compression is used only when it helps: 1000 bytes that gzip to 300 go out compressed, while
  // 40 bytes that gzip to 58 go out plain, as they do when compression fails.
  auto gzipped = ZTCCTCompressionHelper::gzippedData(plain);
  const ns::Data& body = gzipped && gzipped->size() < plain.size() ? *gzipped : plain;
  auto request = uploadURL_ ? constructRequestWithURL(*uploadURL_, target_, body) : std::nullopt;
  // Without a request (the encoding failed, or no address) the batch goes
  // back whole and its metrics are offered back (giveBackBatch).
  if (!request) return PRMPromise::resolvedWith(stop("no request"));
  ZTCORLogDebug("CTT: request containing %lu events for batch: %@ for target: %ld created: %@",
                static_cast<unsigned long>(batch->events().size()), batch->batchID(), target_,
                request->url().absoluteString());

  auto self = std::static_pointer_cast<ZTCCTUploadOperation>(shared_from_this());
  if (!uploaderSession_) {
    // A redirect that drops the body (a 303 made into a GET) fails the send,
    // so the batch comes back; the answer is a short log response.
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.setRefusesRedirectsThatDropTheBody(true);
    configuration.setMaximumBodyLength(kMaximumAnswerLength);
    // The operation is the session's delegate, which is how redirects reach
    // willPerformHTTPRedirection().
    uploaderSession_ = net::URLSession::create(std::move(configuration),
                                               std::static_pointer_cast<net::URLSessionDelegate>(self));
  }
  // The step after the send captures this copy and invalidates the session on success and failure
  // alike.
  auto session = uploaderSession_;
  // Started from the uploader's queue: an upload must not wait for the main thread.
  return ZULPromises::zul_dataTaskPromiseWithRequest(uploaderQueue_, *session, *request)
      ->always(uploaderQueue_, [session] { session->finishTasksAndInvalidate(); })
      ->then(uploaderQueue_, [self, batch](const PRMObject& answered) -> PRMObject {
        auto response = answered.object<ZULURLSessionDataResponse>();
        // Without an HTTP response the recorded wait stays as it was, and the batch goes back
        // through giveBackBatch().
        if (!response || !response->HTTPResponse()) return stop("no response");
        // Done for every status before the batch is settled, so error answers can set the wait as
        // well.
        self->updateNextUploadTime(*response->HTTPResponse(), response->HTTPBody());
        return self->processResponse(response->HTTPResponse()->statusCode(), batch);
      });
}

// Tries three sources in turn: the wait in the body, the Retry-After header, then the default.
// Each call therefore records a new time for the target, after a successful upload too.
void ZTCCTUploadOperation::updateNextUploadTime(const net::HTTPURLResponse& response,
                                                const std::optional<ns::Data>& body) {
  std::shared_ptr<ZTCORClock> next;
  ns::Error error;
  // A missing body is decoded as an empty one. A decoding error is only logged: the wait is then
  // absent and the header is tried next.
  auto decoded = ZTCCTDecodeUploadResponse(body.value_or(ns::Data{}), &error);
  if (!error.domain().empty()) ZTCORLogDebug("There was a response decoding error: %@", error.description());
  // A negative wait is ignored, but 0 is taken as an answer: the target is ready at once and
  // Retry-After is not read.
  if (decoded.nextRequestWaitMillis && *decoded.nextRequestWaitMillis >= 0) {
    ZTCORLogDebug("CCT: The backend responded asking to not upload for %lld millis from now.",
                  static_cast<long long>(*decoded.nextRequestWaitMillis));
    // Two days, 172800000 ms, become 86400000.
    next = ZTCORClock::clockSnapshotInTheFuture(std::min(*decoded.nextRequestWaitMillis, kLongestWaitSeconds * 1000));
  }
  if (!next) {
    auto retryAfter = response.valueForHTTPHeaderField("Retry-After");
    auto seconds = retryAfter ? retryAfterSeconds(*retryAfter) : std::nullopt;
    if (seconds) next = ZTCORClock::clockSnapshotInTheFuture(*seconds * 1000);
  }
  if (!next) {
    ZTCORLogDebug("%@", "CCT: The backend response failed to parse, so the next request won't occur until 15 "
                        "minutes from now");
    next = ZTCORClock::clockSnapshotInTheFuture(kDefaultWaitMillis);
  }
  metadataProvider_->setNextUploadTime(next, target_);
}

// Needs takenBatchID_ to be set, which uploadChain() does before uploadBatch() can run. Emptying
// it and currentMetrics_ at the start leaves giveBackBatch() nothing to undo afterwards.
PRMPromise::Ptr ZTCCTUploadOperation::processResponse(int status, const std::shared_ptr<ZTCORUploadBatch>& batch) {
  int64_t batchID = *std::exchange(takenBatchID_, std::nullopt);
  auto metrics = std::exchange(currentMetrics_, nullptr);
  PRMArray work;
  if (status >= 200 && status <= 299) {
    ZTCORLogDebug("CCT: batch %@ uploaded. Batch will be deleted.", batchID);
    work.push_back(storage_->removeBatchWithID(batchID, true));
    return PRMPromise::all(uploaderQueue_, work);
  }
  // Reached for every status outside 200 to 299, including those that delete the batch below: the
  // events may be dropped, but the counts are still offered back.
  if (metrics && metricsController_) work.push_back(metricsController_->offerMetrics(metrics));
  // A redirect that was not followed never reached the server that would
  // take the batch: it is kept like a server's passing failure.
  if (status == 404 || status == 429 || (status >= 300 && status <= 399) || (status >= 500 && status <= 599)) {
    ZTCORLogDebug("CCT: batch %@ upload failed. Batch will attempt to be uploaded later.", batchID);
    work.push_back(storage_->removeBatchWithID(batchID, false));
    return PRMPromise::all(uploaderQueue_, work);
  }
  // Any other status, such as 400, 401 or 413, deletes the events, so a batch the server refuses
  // is not sent over and over.
  ZTCORLogDebug("CCT: batch %@ upload failed. Batch will be deleted.", batchID);
  work.push_back(storage_->removeBatchWithID(batchID, true));
  if (status == 400 && metricsController_) {
    work.push_back(metricsController_->logEventsDroppedForReason(5, batch->events()));
  }
  return PRMPromise::all(uploaderQueue_, work);
}

// Runs at the end of every chain. After an answer was processed both fields are empty and there is
// no work; after a stop it undoes whatever had been taken by then.
PRMPromise::Ptr ZTCCTUploadOperation::giveBackBatch() {
  PRMArray work;
  if (auto metrics = std::exchange(currentMetrics_, nullptr); metrics && metricsController_) {
    work.push_back(metricsController_->offerMetrics(metrics));
  }
  if (auto batchID = std::exchange(takenBatchID_, std::nullopt)) {
    work.push_back(storage_->removeBatchWithID(*batchID, false));
  }
  return PRMPromise::all(uploaderQueue_, work);
}

// Lists the members held by shared_ptr; a new one needs its own line here to be registered.
const bool ZTCCTUploadOperation::runtimeClass_ = rt::registerClassMembers<ZTCCTUploadOperation>(
    {rt::objectMember("uploaderQueue_", &ZTCCTUploadOperation::uploaderQueue_),
     rt::objectMember("storage_", &ZTCCTUploadOperation::storage_),
     rt::objectMember("metadataProvider_", &ZTCCTUploadOperation::metadataProvider_),
     rt::objectMember("metricsController_", &ZTCCTUploadOperation::metricsController_),
     rt::objectMember("uploaderSession_", &ZTCCTUploadOperation::uploaderSession_),
     rt::objectMember("currentMetrics_", &ZTCCTUploadOperation::currentMetrics_)});
