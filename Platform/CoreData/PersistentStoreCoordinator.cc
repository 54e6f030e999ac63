/*
 * Keeps the list of open stores and decides who may touch them and who hears of a save. Each use
 * of the list takes storeMutex_, which is recursive so that one method can call another that locks
 * it again; the contexts have a mutex of their own. A save arrives at contextDidSave and goes on
 * to mergeIntoOthers at once, or, when its context owns the open transaction, waits in
 * transactionChanges_ until endTransaction. beginTransaction parks its lock in transactionLock_,
 * so the stores stay held between the two calls.
 */
#include "Platform/CoreData/PersistentStoreCoordinator.h"

#include <algorithm>

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/ManagedObjectContext.h"
#include "Platform/CoreData/StoreOptions.h"

namespace cd {

namespace {

ns::Error coordinatorError(int64_t code, const std::string& text) {
  return ns::Error::withDescription(ns::kCocoaErrorDomain, code, text);
}

// One counter serves all coordinators, so two of them never share a stamp. With A built first,
// then B, then a store added to A, the stamps are 1, 2 and 3; 0 is never given out.
uint64_t freshStamp() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<ManagedObjectModel> model)
    : model_(std::move(model)), changeStamp_(freshStamp()) {
  // Tests the member, since the parameter was moved from just above.
  if (!model_) throw ns::Exception(ns::kInvalidArgumentException, "a coordinator needs a model");
  model_->validate();
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::addPersistentStore(const std::string& type,
                                                                                const std::string& url,
                                                                                const ns::Dictionary& options,
                                                                                ns::Error* error) {
  if (type != kSQLiteStoreType) {
    ns::setError(error, coordinatorError(kPersistentStoreInvalidTypeError, "Unknown store type " + type + "."));
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // Locks storeMutex_ a second time on this thread. URLs are compared as plain text. The lock
  // stays held until the push below, so two threads cannot both add the same URL.
  if (persistentStoreForURL(url)) {
    ns::setError(error, coordinatorError(kPersistentStoreOpenError, "The store at " + url + " is already added."));
    return nullptr;
  }
  auto store = PersistentStore::open(model_, url, options, error);
  if (store) stores_.push_back(store);
  // Renewed even when the open failed: a new stamp does not prove a change, only an equal one
  // rules it out.
  changeStamp_ = freshStamp();
  return store;
}

bool PersistentStoreCoordinator::removePersistentStore(const std::shared_ptr<PersistentStore>& store,
                                                       ns::Error* error) {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // Matches by pointer: it must be the very object that this coordinator handed out.
  auto it = std::find(stores_.begin(), stores_.end(), store);
  if (it == stores_.end()) {
    ns::setError(error, coordinatorError(kPersistentStoreOperationError, "The store is not in this coordinator."));
    return false;
  }
  (*it)->close();
  stores_.erase(it);
  changeStamp_ = freshStamp();
  return true;
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::migratePersistentStore(
    const std::shared_ptr<PersistentStore>& store, const std::string& url, const ns::Dictionary& options,
    const std::string& type, ns::Error* error) {
  if (type != kSQLiteStoreType) {
    ns::setError(error, coordinatorError(kPersistentStoreInvalidTypeError, "Unknown store type " + type + "."));
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  auto it = std::find(stores_.begin(), stores_.end(), store);
  if (!store || it == stores_.end()) {
    ns::setError(error, coordinatorError(kMigrationError, "The store to migrate is not in this coordinator."));
    return nullptr;
  }
  // The old store is closed only after the copy has been made and opened, so a failure up to then
  // leaves it in the list and in use. The copy then takes the same position in stores_.
  if (!store->copyTo(url, error)) return nullptr;
  auto copy = PersistentStore::open(model_, url, options, error);
  if (!copy) return nullptr;
  store->close();
  *it = copy;
  changeStamp_ = freshStamp();
  return copy;
}

std::vector<std::shared_ptr<PersistentStore>> PersistentStoreCoordinator::persistentStores() const {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  // Returns a copy of the list, so the caller can walk it without the lock while stores are added
  // or removed.
  return stores_;
}

std::shared_ptr<PersistentStoreCoordinator> PersistentStoreCoordinator::withConnectionsOfItsOwn(ns::Error* error) const {
  auto other = std::make_shared<PersistentStoreCoordinator>(model_);
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  for (const auto& store : stores_) {
    auto again = store->openAgain(error);
    if (!again) return nullptr;
    // No other thread can know the new coordinator yet, so its list is filled without taking its
    // lock. Registered contexts are not carried over.
    other->stores_.push_back(std::move(again));
  }
  return other;
}

ObjectRows PersistentStoreCoordinator::readRows(const std::vector<ManagedObjectID>& ids) const {
  ObjectRows rows;
  // Held over the whole loop, so no other thread changes the stores through this coordinator
  // between two rows.
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  for (const auto& id : ids) {
    auto store = id.isTemporaryID() ? nullptr : storeWithIdentifier(id.storeIdentifier());
    StoreRow row;
    bool found = false;
    // No error is passed on: an object whose row is missing or cannot be read is simply left out
    // of the result.
    if (store && store->fetchRow(*id.entity(), id.primaryKey(), &row, &found, nullptr) && found)
      rows.emplace(id, std::move(row));
  }
  return rows;
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::persistentStoreForURL(const std::string& url) const {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  for (const auto& s : stores_) {
    if (s->URL() == url) return s;
  }
  return nullptr;
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::storeWithIdentifier(const std::string& identifier) const {
  std::lock_guard<std::recursive_mutex> lock(storeMutex_);
  for (const auto& s : stores_) {
    if (s->identifier() == identifier) return s;
  }
  return nullptr;
}

// Takes the URI apart after the scheme. For a rest of "S/Item/p42" the slashes are at 1 and 6,
// giving store "S", entity "Item" (4 characters from 2) and key "p42", read as 4 and then 42.
std::optional<ManagedObjectID> PersistentStoreCoordinator::managedObjectIDForURIRepresentation(
    const std::string& uri) const {
  const std::string prefix = std::string(kObjectURIScheme) + "://";
  if (uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = uri.substr(prefix.size());
  size_t slash1 = rest.find('/');
  if (slash1 == std::string::npos || slash1 == 0) return std::nullopt;
  size_t slash2 = rest.find('/', slash1 + 1);
  if (slash2 == std::string::npos) return std::nullopt;
  std::string storeId = rest.substr(0, slash1);
  std::string entityName = rest.substr(slash1 + 1, slash2 - slash1 - 1);
  std::string key = rest.substr(slash2 + 1);
  // At most 18 digits follow the 'p', so the largest key, 18 nines, fits int64_t and the loop
  // below cannot overflow.
  if (key.size() < 2 || key[0] != 'p' || key.size() > 19) return std::nullopt;
  int64_t pk = 0;
  for (size_t i = 1; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return std::nullopt;
    pk = pk * 10 + (key[i] - '0');
  }
  if (pk <= 0) return std::nullopt;
  const EntityDescription* entity = model_->entity(entityName);
  if (!entity || !storeWithIdentifier(storeId)) return std::nullopt;
  return ManagedObjectID::permanent(entity, storeId, pk);
}

void PersistentStoreCoordinator::registerContext(const std::weak_ptr<ManagedObjectContext>& context) {
  std::lock_guard<std::mutex> lock(contextsMutex_);
  // Drops contexts that are gone, so the list does not grow without end. Only contextsMutex_ is
  // taken, so registering never waits for an open transaction.
  contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(), [](const auto& w) { return w.expired(); }),
                  contexts_.end());
  contexts_.push_back(context);
}

void PersistentStoreCoordinator::contextDidSave(const ManagedObjectContext* source, const SavedObjectIDs& saved) {
  changeStamp_ = freshStamp();
  if (source && source == transactionOwner_.load()) {
    // Not in the file until the transaction commits: told then.
    transactionChanges_.add(saved);
    return;
  }
  // The lambda may capture by reference because mergeIntoOthers calls it before returning, and
  // only if some context wants the IDs.
  mergeIntoOthers(source, [&] { return saved; });
}

void PersistentStoreCoordinator::mergeIntoOthers(const ManagedObjectContext* source,
                                                 const std::function<SavedObjectIDs()>& saved) {
  std::vector<std::shared_ptr<ManagedObjectContext>> targets;
  {
    // Targets are only collected under the lock; perform is called after it is released, so
    // nothing it runs can block on contextsMutex_.
    std::lock_guard<std::mutex> lock(contextsMutex_);
    for (const auto& w : contexts_) {
      auto context = w.lock();
      if (context && context.get() != source && context->automaticallyMergesChangesFromParent() &&
          context->persistentStoreCoordinator().get() == this) {
        targets.push_back(std::move(context));
      }
    }
  }
  if (targets.empty()) return;
  auto ids = std::make_shared<const SavedObjectIDs>(saved());
  for (auto& context : targets) {
    // The queued block holds the context weakly, so waiting work does not keep it alive; the IDs
    // are shared by all the blocks.
    std::weak_ptr<ManagedObjectContext> weak = context;
    context->perform([weak, ids] {
      if (auto c = weak.lock()) c->mergeChanges(*ids);
    });
  }
}

bool PersistentStoreCoordinator::beginTransaction(const ManagedObjectContext* owner, ns::Error* error) {
  std::unique_lock<std::recursive_mutex> lock(storeMutex_);
  // Other threads wait at the lock above, but the owner's thread passes it because the mutex is
  // recursive. This test is what refuses a nested transaction.
  if (transactionOwner_.load()) {
    ns::setError(error, coordinatorError(kPersistentStoreSaveError, "The stores are in a transaction already."));
    return false;
  }
  size_t begun = 0;
  // When store 2 fails to begin, begun is 2 and stores 0 and 1 are rolled back.
  for (; begun < stores_.size(); ++begun) {
    if (!stores_[begun]->beginTransaction(error)) {
      for (size_t i = 0; i < begun; ++i) stores_[i]->rollbackTransaction();
      return false;
    }
  }
  // Moving the lock into the member keeps the mutex held after the return. endTransaction must run
  // on this same thread, as only the locking thread may unlock it.
  transactionLock_ = std::move(lock);
  transactionChanges_ = TransactionChanges();
  transactionOwner_ = owner;
  return true;
}

bool PersistentStoreCoordinator::endTransaction(bool commit, TransactionChanges* changes, ns::Error* error) {
  const ManagedObjectContext* owner = transactionOwner_.load();
  if (!owner) return false;
  bool committed = commit;
  // With three stores where the second fails to commit, the second and third are rolled back, and
  // the third is never asked to commit.
  for (size_t i = 0; i < stores_.size(); ++i) {
    // Stores committed before one that fails keep their part.
    if (committed && !stores_[i]->commitTransaction(error)) committed = false;
    if (!committed) stores_[i]->rollbackTransaction();
  }
  TransactionChanges written = std::move(transactionChanges_);
  transactionChanges_ = TransactionChanges();
  // Cleared while the stores are still held, so the next thread to get the lock finds no owner.
  transactionOwner_ = nullptr;
  if (committed) changeStamp_ = freshStamp();
  transactionLock_ = {};  // lets the stores go
  // Runs after the lock is released, so merging contexts need not wait for it, and before written
  // is moved out below. The caller gets the changes even when nothing was committed.
  if (committed && !written.empty()) mergeIntoOthers(owner, [&] { return written.objectIDs(); });
  if (changes) *changes = std::move(written);
  return committed;
}

}  // namespace cd
