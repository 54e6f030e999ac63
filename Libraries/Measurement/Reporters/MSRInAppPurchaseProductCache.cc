/*
 * Remembers the outcome of store product lookups so that later callers can read a product without
 * asking again. A request goes to the store with the cache's own queue as the reply queue; the
 * reply is merged there first and then passed on to the caller's queue. Lookups read the same maps
 * through a blocking hop onto that queue, so they see a merge whole or not at all.
 */
#include "Libraries/Measurement/Reporters/MSRInAppPurchaseProductCache.h"

#include "Platform/Runtime/ClassMembers.h"

const std::shared_ptr<MSRInAppPurchaseProductCache>& MSRInAppPurchaseProductCache::sharedInstance() {
  // The heap-allocated pointer is never deleted, so the instance outlives static destruction at
  // exit.
  static const auto* instance =
      new std::shared_ptr<MSRInAppPurchaseProductCache>(std::make_shared<MSRInAppPurchaseProductCache>());
  return *instance;
}

MSRInAppPurchaseProductCache::MSRInAppPurchaseProductCache()
    : lockQueue_(dispatch::Queue::serial("com.zorori.zmp.measurement.iap-cache")) {}

std::shared_ptr<const sk::Product> MSRInAppPurchaseProductCache::cachedProductForProductIdentifier(
    const std::string& productIdentifier) {
  std::shared_ptr<const sk::Product> product;
  lockQueue_->sync([&] {
    auto found = validProducts_.find(productIdentifier);
    if (found != validProducts_.end()) product = found->second;
  });
  return product;
}

void MSRInAppPurchaseProductCache::requestProductsWithProductIdentifiers(
    const std::set<std::string>& productIdentifiers, std::shared_ptr<dispatch::Queue> queue,
    MSRProductsCompletionHandler completionHandler) {
  if (!queue || !completionHandler) return;
  // Held weakly, so a pending request does not keep the cache alive; once it is gone, the reply is
  // dropped and the completion is not called.
  std::weak_ptr<MSRInAppPurchaseProductCache> weak = weak_from_this();
  MSRProductsRequest::requestProductsWithProductIdentifiers(
      productIdentifiers, lockQueue_,
      [weak, queue, completionHandler](const MSRProductMap& products, const std::set<std::string>& invalid,
                                       const std::optional<ns::Error>& error) {
        auto cache = weak.lock();
        if (!cache) return;
        cache->mergeOnLockQueue(products, invalid);
        // Queued after the merge, so a completion that looks up one of these products finds the
        // merged state.
        queue->async([completionHandler, products, invalid, error] { completionHandler(products, invalid, error); });
      });
}

void MSRInAppPurchaseProductCache::mergeOnLockQueue(const MSRProductMap& products,
                                                    const std::set<std::string>& invalid) {
  // The newest reply wins: an identifier once invalid and now described moves to the valid map,
  // and the reverse.
  for (const auto& [identifier, product] : products) validProducts_[identifier] = product;
  for (const auto& identifier : invalid) validProducts_.erase(identifier);
  invalidProductIdentifiers_.insert(invalid.begin(), invalid.end());
  for (const auto& entry : products) invalidProductIdentifiers_.erase(entry.first);
  // With 95 entries held, 6 new ones make 101 and only those 6 stay; 5 make 100 and everything
  // stays. A single reply of 120 is kept whole.
  if (validProducts_.size() + invalidProductIdentifiers_.size() > kMaxEntries) {
    validProducts_ = products;
    invalidProductIdentifiers_ = invalid;
  }
}

size_t MSRInAppPurchaseProductCache::entryCountForTesting() {
  size_t count = 0;
  lockQueue_->sync([&] { count = validProducts_.size() + invalidProductIdentifiers_.size(); });
  return count;
}

void MSRInAppPurchaseProductCache::removeAllForTesting() {
  lockQueue_->sync([&] {
    validProducts_.clear();
    invalidProductIdentifiers_.clear();
  });
}

const bool MSRInAppPurchaseProductCache::runtimeClass_ = rt::registerClassMembers<MSRInAppPurchaseProductCache>(
    {rt::objectMember("lockQueue_", &MSRInAppPurchaseProductCache::lockQueue_)});
