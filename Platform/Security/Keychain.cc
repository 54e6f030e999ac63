/*
 * Carries out the keychain's public calls, sending key-class queries to their own helpers. A call
 * parses its dictionaries first, so a malformed one is refused before the file is touched. It then
 * takes the process-wide mutex, opens a store of its own and runs one store operation. The store
 * is declared after the lock, so it closes before the mutex is released. Changes that succeed are
 * followed by a fresh copy of the file.
 */
#include "Platform/Security/Keychain.h"

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Foundation/Device.h"
#include "Platform/Security/ItemQuery.h"
#include "Platform/Security/KeychainCopy.h"
#include "Platform/Security/KeyItemQuery.h"
#include "Platform/Security/KeychainStore.h"

namespace sec {
namespace {

// One writer at a time inside the process; SQLite's file locks order
// writers of other processes.
std::mutex& keychainMutex() {
  // Searches take it too: opening a store may create the file or swap in its copy. POSIX file
  // locks also belong to the whole process and drop when any descriptor of the file closes, and
  // KeychainStore::open() closes one of its own.
  static std::mutex m;
  return m;
}

Status openStore(std::unique_ptr<KeychainStore>* store) {
  // The path is asked for on each call, so nothing here holds on to an earlier device's file.
  return KeychainStore::open(ns::Device::current().keychainPath(), store);
}

// A change made is copied to the keychain's second copy (KeychainCopy.h);
// a copy that cannot be written leaves the change made, and the older copy.
Status copied(KeychainStore& store, Status status) {
  // The change must be committed by now: writing the copy starts with its own BEGIN, which SQLite
  // refuses inside an open transaction.
  if (status == kSuccess) store.keepCopy();
  return status;
}

ns::Dictionary attributesOf(const StoredItem& item, bool withData) {
  ns::Dictionary d;
  d.set(kClass, kClassGenericPassword);
  d.set(kAttrService, item.fields.service.value_or(""));
  d.set(kAttrAccount, item.fields.account.value_or(""));
  // The store writes an absent access group as an empty string, so an empty one is left out here
  // rather than reported as a group.
  if (item.fields.accessGroup && !item.fields.accessGroup->empty()) d.set(kAttrAccessGroup, *item.fields.accessGroup);
  if (item.fields.label) d.set(kAttrLabel, *item.fields.label);
  if (item.fields.generic) d.set(kAttrGeneric, *item.fields.generic);
  d.set(kAttrAccessible, item.fields.accessible.value_or(kAccessibleWhenUnlocked));
  d.set(kAttrSynchronizable, item.fields.synchronizable.value_or(false));
  d.set(kAttrCreationDate, item.created);
  d.set(kAttrModificationDate, item.modified);
  if (withData) d.set(kValueData, item.fields.data.value_or(ns::Data{}));
  return d;
}

ns::Value resultOf(const StoredItem& item, const SearchOptions& options) {
  // Attributes decide the shape: with both flags set the result is a dictionary that holds the
  // data, with returnData alone the bare bytes.
  if (options.returnAttributes) return attributesOf(item, options.returnData);
  return item.fields.data.value_or(ns::Data{});
}

Status copyMatchingKeys(const ns::Dictionary& query, ns::Value* result) {
  KeyFilter filter;
  SearchOptions options;
  if (Status s = KeyItemQuery::parseSearch(query, &filter, &options); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  std::vector<ns::Data> found;
  // findKeys() answers kItemNotFound for an empty list, so past this line there is at least one
  // element for front() below.
  if (Status s = store->findKeys(filter, options.matchAll, &found); s != kSuccess) return s;
  // Without a result to fill, the status alone tells whether a key matched.
  if (!result || !options.returnData) return kSuccess;
  if (options.matchAll) {
    ns::Array array(found.begin(), found.end());
    *result = std::move(array);
  } else {
    *result = std::move(found.front());
  }
  return kSuccess;
}

Status addKey(const ns::Dictionary& attributes) {
  KeyFields item;
  if (Status s = KeyItemQuery::parseNewItem(attributes, &item); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  return copied(*store, store->insertKey(item));
}

Status deleteKeys(const ns::Dictionary& query) {
  KeyFilter filter;
  // A query holding only the class leaves the filter empty, and the delete then covers every key
  // item.
  if (Status s = KeyItemQuery::parseSelector(query, &filter); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  return copied(*store, store->removeKeys(filter));
}

}  // namespace

Status copyMatching(const ns::Dictionary& query, ns::Value* result) {
  if (isKeyQuery(query)) return copyMatchingKeys(query, result);
  ItemFilter filter;
  SearchOptions options;
  if (Status s = ItemQuery::parseSearch(query, &filter, &options); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  std::vector<StoredItem> items;
  // As with keys, success means at least one item, which items.front() relies on.
  if (Status s = store->find(filter, options.matchAll, &items); s != kSuccess) return s;
  // resultOf() would hand back the data even if neither flag were set, so that case has to end
  // here.
  if (!result || (!options.returnData && !options.returnAttributes)) return kSuccess;
  if (options.matchAll) {
    ns::Array array;
    array.reserve(items.size());
    for (const auto& item : items) array.push_back(resultOf(item, options));
    *result = std::move(array);
  } else {
    *result = resultOf(items.front(), options);
  }
  return kSuccess;
}

Status addItem(const ns::Dictionary& attributes) {
  if (isKeyQuery(attributes)) return addKey(attributes);
  ItemFields item;
  if (Status s = ItemQuery::parseNewItem(attributes, &item); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  return copied(*store, store->insert(item));
}

Status updateItems(const ns::Dictionary& query, const ns::Dictionary& attributesToUpdate) {
  // Decided by the query's class alone, before either dictionary is parsed.
  if (isKeyQuery(query)) return kUnimplemented;
  ItemFilter filter;
  ItemFields changes;
  if (Status s = ItemQuery::parseSelector(query, &filter); s != kSuccess) return s;
  // Both dictionaries are read before the store opens, so a bad change is kParam even when the
  // query would match nothing.
  if (Status s = ItemQuery::parseChanges(attributesToUpdate, &changes); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  return copied(*store, store->update(filter, changes));
}

Status updateOrAddItem(const ns::Dictionary& query, const ns::Dictionary& attributesToUpdate,
                       const ns::Dictionary& attributesToAdd) {
  if (isKeyQuery(query)) return kUnimplemented;
  ItemFilter filter;
  ItemFields changes;
  ItemFields item;
  if (Status s = ItemQuery::parseSelector(query, &filter); s != kSuccess) return s;
  if (Status s = ItemQuery::parseChanges(attributesToUpdate, &changes); s != kSuccess) return s;
  // Parsed even if the update will find a match, so a malformed item to add fails on every call,
  // not just on the first save.
  if (Status s = ItemQuery::parseNewItem(attributesToAdd, &item); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  // The store updates and, on kItemNotFound, inserts under one write lock. If the insert meets an
  // existing item, say one the query's label did not match, all is rolled back with
  // kDuplicateItem.
  return copied(*store, store->updateOrInsert(filter, changes, item));
}

Status deleteItems(const ns::Dictionary& query) {
  if (isKeyQuery(query)) return deleteKeys(query);
  ItemFilter filter;
  if (Status s = ItemQuery::parseSelector(query, &filter); s != kSuccess) return s;
  std::lock_guard lock(keychainMutex());
  std::unique_ptr<KeychainStore> store;
  if (Status s = openStore(&store); s != kSuccess) return s;
  // One DELETE statement covers all matches, so the file is copied once however many items go.
  return copied(*store, store->remove(filter));
}

Status setAsideDamagedFile(std::string* keptAs) {
  std::lock_guard lock(keychainMutex());
  // Read once, so that the open, the damage check and the move all name the same file.
  const std::string path = ns::Device::current().keychainPath();
  // Stays null when the open fails, so no connection from here is left on the file while it is
  // moved.
  std::unique_ptr<KeychainStore> store;
  // Opening puts a sound copy in place first, when there is one.
  if (KeychainStore::open(path, &store) == kSuccess || !isDamagedKeychain(path)) return kItemNotFound;
  // No restore is asked for, as the open above has already tried the copy. The old copy goes aside
  // as well, so it cannot refill the new keychain.
  return setAsideDamagedKeychain(path, false, keptAs) ? kSuccess : kNotAvailable;
}

}  // namespace sec
