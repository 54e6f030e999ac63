/*
 * Wraps one store product request and delivers its outcome once through a queue given by the
 * caller. The static entry point builds the object and starts it; the store's delegate callbacks,
 * success or failure, meet in one reply path that runs the completion and then empties the object.
 * The mutex guards the store request, queue and completion, because callbacks arrive on the
 * store's thread, and it is released before calls to the store, the queue or the completion.
 */
#include "Libraries/Measurement/Reporters/MSRProductsRequest.h"

#include "Libraries/Measurement/Core/MSRError.h"
#include "Platform/Runtime/ClassMembers.h"

void MSRProductsRequest::requestProductsWithProductIdentifiers(const std::set<std::string>& productIdentifiers,
                                                               std::shared_ptr<dispatch::Queue> queue,
                                                               MSRProductsCompletionHandler completionHandler) {
  if (!queue || !completionHandler) return;
  auto request = initWithProductIdentifiers(productIdentifiers);
  if (!request) {
    // Answered through the queue here too, so the caller sees its completion run in the same place
    // as for a real reply.
    queue->async([completionHandler] {
      completionHandler({}, {}, msr_errorWithCode(1, "Invalid product identifiers."));
    });
    return;
  }
  // The completion holds the request until it has run: nothing else does.
  request->requestWithQueue(queue, [request, completionHandler](const MSRProductMap& products,
                                                                 const std::set<std::string>& invalid,
                                                                 const std::optional<ns::Error>& error) {
    completionHandler(products, invalid, error);
  });
}

std::shared_ptr<MSRProductsRequest> MSRProductsRequest::initWithProductIdentifiers(
    const std::set<std::string>& productIdentifiers) {
  auto storeRequest = sk::ProductsRequest::initWithProductIdentifiers(productIdentifiers);
  if (!storeRequest) return nullptr;
  auto request = std::make_shared<MSRProductsRequest>();
  request->productsRequest_ = std::move(storeRequest);
  return request;
}

void MSRProductsRequest::requestWithQueue(std::shared_ptr<dispatch::Queue> queue,
                                          MSRProductsCompletionHandler completionHandler) {
  // Copied under the lock and started outside it: a reply takes the same mutex, which is not
  // recursive.
  std::shared_ptr<sk::ProductsRequest> storeRequest;
  {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    completionHandler_ = std::move(completionHandler);
    storeRequest = productsRequest_;
  }
  if (!storeRequest) return;
  // The delegate must be set before the start, or an early reply would find no one to take it. It
  // is held weakly, so the store request does not own this object.
  storeRequest->setDelegate(weak_from_this());
  storeRequest->start();
}

void MSRProductsRequest::productsRequestDidReceiveResponse(sk::ProductsRequest&, const sk::ProductsResponse& response) {
  MSRProductMap products;
  for (const auto& product : response.products) {
    // Entries without an identifier cannot be keyed and are skipped; if an identifier occurs twice
    // the later product stays.
    if (product && !product->productIdentifier.empty()) products[product->productIdentifier] = product;
  }
  replyOnQueue(products, response.invalidProductIdentifiers, std::nullopt);
}

void MSRProductsRequest::requestDidFailWithError(sk::ProductsRequest&, const ns::Error& error) {
  replyOnQueue({}, {}, error);
}

// The store calls on a thread of its own: the completion runs on the
// caller's queue, once, and the request then lets go of everything.
void MSRProductsRequest::replyOnQueue(const MSRProductMap& products, const std::set<std::string>& invalid,
                                      const std::optional<ns::Error>& error) {
  std::shared_ptr<dispatch::Queue> queue;
  {
    std::lock_guard lock(mutex_);
    // Nothing is left to answer once clearInstance has run, or if no request was started.
    if (!completionHandler_ || !queue_) return;
    queue = queue_;
  }
  std::weak_ptr<MSRProductsRequest> weak = weak_from_this();
  queue->async([weak, products, invalid, error] {
    // Someone has to own the object until here. The static entry point sees to that with its
    // cycle; a direct user of requestWithQueue must hold it.
    auto self = weak.lock();
    if (!self) return;
    MSRProductsCompletionHandler completion;
    {
      std::lock_guard lock(self->mutex_);
      // Run from a copy without the lock, so the completion may call back into this request
      // without a deadlock.
      completion = self->completionHandler_;
    }
    if (completion) completion(products, invalid, error);
    self->clearInstance();
  });
}

void MSRProductsRequest::clearInstance() {
  std::lock_guard lock(mutex_);
  productsRequest_.reset();
  // Drops the reference the completion may hold to this very object. The caller in replyOnQueue
  // still has its own, so the mutex is not destroyed while locked.
  completionHandler_ = nullptr;
  queue_.reset();
}

// Evaluated during static initialisation for its side effect, the registration of the members.
const bool MSRProductsRequest::runtimeClass_ = rt::registerClassMembers<MSRProductsRequest>(
    {rt::objectMember("productsRequest_", &MSRProductsRequest::productsRequest_),
     rt::objectMember("queue_", &MSRProductsRequest::queue_)});
