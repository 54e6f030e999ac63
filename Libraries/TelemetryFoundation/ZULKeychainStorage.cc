/*
 * Keychain items are read, written and removed in steps that hop between two serial queues, with a
 * cache answering first. Writes and removals change the cache, then the keychain; a read that
 * misses goes to the keychain and returns to the cache queue to store what it found. The steps
 * share the cache and a count of writes per key, which tells a returning read whether its answer
 * is out of date. They hold these by shared pointer and never use the storage object itself, which
 * may be gone by then.
 */
#include "Libraries/TelemetryFoundation/ZULKeychainStorage.h"

#include "Libraries/TelemetryFoundation/ZULKeychainUtils.h"
#include "Libraries/TelemetryFoundation/ZULSecureCoding.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Security/ItemKeys.h"

namespace {

// Reads, writes and removals all build their query here, so they name the same item. Without an
// access group the attribute is left out, not set to an empty string.
ns::Dictionary keychainQueryWithKey(const std::string& service, const std::string& key,
                                    const std::optional<std::string>& accessGroup) {
  ns::Dictionary query{{sec::kClass, sec::kClassGenericPassword},
                       {sec::kAttrService, service},
                       {sec::kAttrAccount, key}};
  if (accessGroup) query.set(sec::kAttrAccessGroup, *accessGroup);
  query.set(sec::kUseDataProtectionKeychain, true);
  return query;
}

// A nil object becomes an empty PRMObject, which objectFromValue turns back into nil.
PRMObject valueForObject(ns::KeyedArchiveObject object) {
  if (object.isNil()) return PRMObject();
  return PRMObject(std::make_shared<const ns::KeyedArchiveObject>(std::move(object)));
}

}  // namespace

ZULKeychainStorage::ZULKeychainStorage(std::string service)
    : ZULKeychainStorage(std::move(service), std::make_shared<Cache>(kDefaultCacheCountLimit)) {}

// The write counts are made new for each storage, even when the cache is passed in, so they cover
// only the writes made through this storage.
ZULKeychainStorage::ZULKeychainStorage(std::string service, std::shared_ptr<Cache> cache)
    : keychainQueue_(dispatch::Queue::serial("com.zul.KeychainStorage.Keychain")),
      inMemoryCacheQueue_(dispatch::Queue::serial("com.zul.KeychainStorage.InMemoryCache")),
      service_(std::move(service)),
      inMemoryCache_(std::move(cache)),
      writesByKey_(std::make_shared<std::map<std::string, uint64_t>>()) {}

ns::KeyedArchiveObject ZULKeychainStorage::objectFromValue(const PRMObject& value) {
  auto held = value.object<ns::KeyedArchiveObject>();
  return held ? *held : ns::KeyedArchiveObject();
}

// One call's two steps: `cacheStep` on the cache queue, then `keychainStep`
// on the keychain queue, queued by the cache step itself. The keychain steps
// of all calls so run in the order of their cache steps, and the keychain
// ends holding what the cache holds (queued when the caller got round to
// attaching them, two threads' steps could cross). Resolves with what the
// keychain step answers (an error rejects).
PRMPromise::Ptr ZULKeychainStorage::inCacheOrder(std::function<void()> cacheStep,
                                                 std::function<PRMObject()> keychainStep) const {
  auto promise = PRMPromise::pendingPromise();
  PRMPromise::dispatchGroup().async(inMemoryCacheQueue_, [keychainQueue = keychainQueue_, promise,
                                                          cacheStep = std::move(cacheStep),
                                                          keychainStep = std::move(keychainStep)] {
    cacheStep();
    PRMPromise::dispatchGroup().async(keychainQueue, [promise, keychainStep] { promise->fulfill(keychainStep()); });
  });
  return promise;
}

PRMPromise::Ptr ZULKeychainStorage::getObjectForKey(const std::string& key, const std::string& objectClass,
                                                    const std::optional<std::string>& accessGroup) {
  auto promise = PRMPromise::pendingPromise();
  // Locals stand in for the members so that the [=] captures below copy the shared pointers.
  // Naming a member inside those blocks would capture the bare `this`, which dangles once the
  // storage is released.
  auto cache = inMemoryCache_;
  auto writes = writesByKey_;
  auto cacheQueue = inMemoryCacheQueue_;
  PRMPromise::dispatchGroup().async(cacheQueue, [=, keychainQueue = keychainQueue_, service = service_] {
    if (auto cached = cache->objectForKey(key)) {
      promise->fulfill(valueForObject(std::move(*cached)));
      return;
    }
    // A write or removal of the key after this miss is newer than what the
    // keychain answers now: that answer must not replace it in the cache.
    const uint64_t writesSeen = (*writes)[key];
    // Queued from the cache queue, as the keychain steps of writes are. A read that misses because
    // its key was evicted after a setObject therefore runs after that write's keychain step and
    // finds the item.
    PRMPromise::dispatchGroup().async(keychainQueue, [=] {
      std::optional<ns::Error> error;
      std::optional<ns::Data> data =
          ZULKeychainUtils::getItemWithQuery(keychainQueryWithKey(service, key, accessGroup), &error);
      // Missing data alone is no failure: with no error set it means there is no such item, and
      // the object stays nil, to be fulfilled as null.
      if (error) return promise->reject(*error);
      ns::KeyedArchiveObject object;
      if (data) {
        ns::Error archiveError;
        object = ZULSecureCoding::unarchivedObjectOfClass(objectClass, *data, &archiveError);
        if (object.isNil()) return promise->reject(archiveError);
      }
      // Back to the cache queue, because the map of counts has no lock of its own and is only
      // touched there.
      PRMPromise::dispatchGroup().async(cacheQueue, [=] {
        // Say the count was 0 at the miss and a setObject has since raised it to 1: 1 differs from
        // 0, so the older answer stays out of the cache. The promise is still fulfilled with that
        // answer. Fulfilling comes after the caching, so a follow-up read can already hit the
        // cache.
        if (!object.isNil() && (*writes)[key] == writesSeen) cache->setObject(object, key);
        promise->fulfill(valueForObject(object));
      });
    });
  });
  return promise;
}

PRMPromise::Ptr ZULKeychainStorage::setObject(ns::KeyedArchiveObject object, const std::string& key,
                                              const std::optional<std::string>& accessGroup) {
  return inCacheOrder(
      [cache = inMemoryCache_, writes = writesByKey_, object, key] {
        cache->setObject(object, key);
        // Counted together with the cache change, before the outcome in the keychain is known,
        // since it is the cache entry that a read under way must not overwrite.
        ++(*writes)[key];
      },
      [service = service_, object, key, accessGroup]() -> PRMObject {
        ns::Error archiveError;
        // Archiving happens only now, on the keychain queue, so an object that cannot be archived
        // rejects the promise but is already in the cache.
        std::optional<ns::Data> data = ZULSecureCoding::archivedDataWithRootObject(object, &archiveError);
        if (!data) return archiveError;
        std::optional<ns::Error> error;
        if (!ZULKeychainUtils::setItem(*data, keychainQueryWithKey(service, key, accessGroup), &error)) {
          return *error;
        }
        return ns::Null{};
      });
}

PRMPromise::Ptr ZULKeychainStorage::removeObjectForKey(const std::string& key,
                                                       const std::optional<std::string>& accessGroup) {
  return inCacheOrder(
      [cache = inMemoryCache_, writes = writesByKey_, key] {
        cache->removeObjectForKey(key);
        // A removal counts like a write; otherwise a read that fetched the item just before its
        // deletion would put it back into the cache.
        ++(*writes)[key];
      },
      [service = service_, key, accessGroup]() -> PRMObject {
        std::optional<ns::Error> error;
        // Removing a key that has no item fulfils too, as removeItemWithQuery takes "not found"
        // for success.
        if (!ZULKeychainUtils::removeItemWithQuery(keychainQueryWithKey(service, key, accessGroup), &error)) {
          return *error;
        }
        return ns::Null{};
      });
}

// The write counts stay as they are, so a read already waiting for the keychain can still store
// its answer after the reset.
void ZULKeychainStorage::resetInMemoryCache() { inMemoryCache_->removeAllObjects(); }

const bool ZULKeychainStorage::runtimeClass_ = rt::registerClassMembers<ZULKeychainStorage>(
    {rt::objectMember("keychainQueue_", &ZULKeychainStorage::keychainQueue_),
     rt::objectMember("inMemoryCacheQueue_", &ZULKeychainStorage::inMemoryCacheQueue_),
     rt::objectMember("inMemoryCache_", &ZULKeychainStorage::inMemoryCache_),
     rt::objectMember("writesByKey_", &ZULKeychainStorage::writesByKey_)});
