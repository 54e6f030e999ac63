/*
 * Turns an application name into the path of a property list in the current device's preferences
 * folder and passes reads, writes, key listings and synchronizing on to the UserDefaultsStore for
 * that path. The path is worked out again on every call, so a call follows whichever device is
 * current then. A name that cannot be a single file name gives no store, which reads as an empty
 * domain, drops writes and makes synchronizing answer false.
 */
#include "Platform/Foundation/Preferences.h"

#include <memory>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/UserDefaultsStore.h"

namespace ns {
namespace {

std::shared_ptr<UserDefaultsStore> storeFor(const std::string& applicationID) {
  std::string domain = applicationID == Preferences::kCurrentApplication || applicationID.empty()
                           ? UserDefaults::applicationDomainName()
                           : applicationID;
  // The name becomes one step of a path, so "a/b" would land in another folder; the null returned
  // here must be checked by every caller.
  if (domain == "." || domain == ".." || domain.find('/') != std::string::npos) return nullptr;
  return UserDefaultsStore::forPath(Device::current().preferencesDirectory() + "/" + domain + ".plist");
}

}  // namespace

std::optional<Value> Preferences::copyAppValue(std::string_view key, const std::string& applicationID) {
  auto store = storeFor(applicationID);
  return store ? store->get(key) : std::nullopt;
}

void Preferences::setAppValue(std::string_view key, const std::optional<Value>& value,
                              const std::string& applicationID) {
  // Checked before the store is looked up, so an unstorable value throws even for a name whose
  // writes are ignored.
  if (value && !UserDefaults::canStore(key, *value))
    throw Exception(kInvalidArgumentException, "Attempt to set a non-property list value for key " + std::string(key));
  if (auto store = storeFor(applicationID)) store->set(std::string(key), value);
}

void Preferences::setMultiple(const Dictionary& keysToSet, const std::vector<std::string>& keysToRemove,
                              const std::string& applicationID) {
  // Sets run before removals, so a key in both ends up removed. A value that throws leaves the
  // keys before it set and nothing removed.
  for (const auto& [key, value] : keysToSet) setAppValue(key, value, applicationID);
  for (const auto& key : keysToRemove) setAppValue(key, std::nullopt, applicationID);
}

std::vector<std::string> Preferences::copyKeyList(const std::string& applicationID) {
  auto store = storeFor(applicationID);
  return store ? store->snapshot().keys() : std::vector<std::string>{};
}

bool Preferences::appSynchronize(const std::string& applicationID) {
  auto store = storeFor(applicationID);
  return store && store->synchronize();
}

}  // namespace ns
