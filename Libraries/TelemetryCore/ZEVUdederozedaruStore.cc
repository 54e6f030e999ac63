/*
 * Keeps each installation record in two places, a keychain item and a defaults flag, and joins the
 * asynchronous steps with promises. A read checks the flag on the serial queue first, then fetches
 * the archived item and turns it into a new record. A save or a removal finishes its keychain step
 * before it touches the flag. A rejection skips the steps chained after it, so a failed keychain
 * write or removal leaves the flag as it was.
 */
#include "Libraries/TelemetryCore/ZEVUdederozedaruStore.h"

#include "Libraries/TelemetryCore/ZEVUdederozedaruErrors.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

using Item = ZEVUdederozedaruItem;

// Drops the object the keychain promise yields, so that saving and removing can chain on a plain
// null; a rejection passes through unchanged.
Promises::Promise<ns::Null> fromObjectPromise(const PRMPromise::Ptr& promise) {
  return Promises::Promise<PRMObject>(promise).then([](const PRMObject&) { return ns::Null{}; });
}

}  // namespace

// The suite name is read from accessGroup_, not from the parameter, which has been moved from by
// then. This relies on accessGroup_ being declared before userDefaults_ in the class.
ZEVUdederozedaruStore::ZEVUdederozedaruStore(std::shared_ptr<ZULKeychainStorage> secureStorage,
                                             std::optional<std::string> accessGroup)
    : secureStorage_(std::move(secureStorage)),
      accessGroup_(std::move(accessGroup)),
      queue_(dispatch::Queue::serial(kQueueLabel)),
      userDefaults_(std::make_shared<ZULUserDefaults>(accessGroup_ ? *accessGroup_
                                                                   : std::string(kUserDefaultsSuiteName))) {}

Promises::Promise<Item> ZEVUdederozedaruStore::installationForAppID(const std::string& appID,
                                                                    const std::string& appName) const {
  std::string identifier = Item::identifierWithAppID(appID, appName);
  // The callbacks capture copies of these members instead of the store, so they still work if the
  // store is destroyed before they run.
  auto storage = secureStorage_;
  auto accessGroup = accessGroup_;
  return installationExistsForAppID(appID, appName)
      .then([storage, identifier, accessGroup](const ns::Null&) {
        return Promises::Promise<PRMObject>(
            storage->getObjectForKey(identifier, ZEVUdederozedaruStoredItem::kClassName, accessGroup));
      })
      .then([appID, appName](const PRMObject& value) {
        // A value that does not hold a stored item rejects with the same error as a missing flag,
        // so callers cannot tell the two cases apart.
        auto stored = ZULKeychainStorage::objectFromValue(value).objectAs<ZEVUdederozedaruStoredItem>();
        if (!stored) throw Promises::Error(ZEVUdederozedaruErrorUtil::installationItemNotFoundForAppID(appID, appName));
        Item item(appID, appName);
        item.updateWithStoredItem(*stored);
        return item;
      });
}

Promises::Promise<ns::Null> ZEVUdederozedaruStore::saveInstallation(const Item& installation) const {
  // The record and its key are both taken before any asynchronous work, so the callback never
  // touches the caller's reference.
  auto stored = std::make_shared<ZEVUdederozedaruStoredItem>(installation.storedItem());
  std::string identifier = installation.identifier();
  // The item first: a flag must never announce an item that is not there.
  auto store = *this;
  return fromObjectPromise(secureStorage_->setObject(ns::KeyedArchiveObject(stored), identifier, accessGroup_))
      .then([store, identifier](const ns::Null&) { return store.setInstallationExists(true, identifier); });
}

Promises::Promise<ns::Null> ZEVUdederozedaruStore::removeInstallationForAppID(const std::string& appID,
                                                                              const std::string& appName) const {
  std::string identifier = Item::identifierWithAppID(appID, appName);
  // The copy shares the queue and the defaults through its pointers, so the later flag change is
  // still ordered with the original store's flag work.
  auto store = *this;
  return fromObjectPromise(secureStorage_->removeObjectForKey(identifier, accessGroup_))
      .then([store, identifier](const ns::Null&) { return store.setInstallationExists(false, identifier); });
}

Promises::Promise<ns::Null> ZEVUdederozedaruStore::installationExistsForAppID(const std::string& appID,
                                                                              const std::string& appName) const {
  std::string identifier = Item::identifierWithAppID(appID, appName);
  auto defaults = userDefaults_;
  return Promises::Promise<ns::Null>::do_(queue_, [defaults, identifier, appID, appName] {
    // Only the presence of a value counts, not its boolean: a stored false would also pass.
    if (!defaults->objectForKey(identifier)) {
      throw Promises::Error(ZEVUdederozedaruErrorUtil::installationItemNotFoundForAppID(appID, appName));
    }
    return ns::Null{};
  });
}

Promises::Promise<ns::Null> ZEVUdederozedaruStore::setInstallationExists(bool exists,
                                                                         const std::string& identifier) const {
  auto defaults = userDefaults_;
  return Promises::Promise<ns::Null>::do_(queue_, [defaults, identifier, exists] {
    if (exists) {
      defaults->setBool(true, identifier);
    } else {
      // The key is removed rather than set to false, because the existence check looks only for a
      // value.
      defaults->removeObjectForKey(identifier);
    }
    return ns::Null{};
  });
}

// As the initializer of a static member, this may name the private fields.
const bool ZEVUdederozedaruStore::runtimeClass_ = rt::registerClassMembers<ZEVUdederozedaruStore>(
    {rt::objectMember("secureStorage_", &ZEVUdederozedaruStore::secureStorage_),
     rt::objectMember("queue_", &ZEVUdederozedaruStore::queue_),
     rt::objectMember("userDefaults_", &ZEVUdederozedaruStore::userDefaults_)});
