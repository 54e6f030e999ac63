/*
 * Keeps the objects of one context unique by ID, tracks what is inserted, updated and deleted, and
 * moves values between those objects and the coordinator's stores. New objects wait in a list
 * under temporary IDs; a successful save gives them permanent IDs and moves them into the
 * registry, which owns the objects with rows. Edits pass through the change lists, which save
 * writes, and in parallel through pending lists, which processPendingChanges turns into one report
 * to the observers. Fetches go straight to the store when nothing unsaved of the entity could
 * alter the answer, and otherwise merge rows with the objects in memory. Relationship pointers
 * between objects own nothing, so an object must be detached from its relatives before it is
 * forgotten. Reads and writes of the stores happen under the coordinator's store mutex.
 */
#include "Platform/CoreData/ManagedObjectContext.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "Platform/CoreData/CoreDataErrors.h"
#include "Platform/CoreData/KeyPath.h"
#include "Platform/CoreData/ObjectSorting.h"
#include "Platform/CoreData/PersistentStore.h"
#include "Platform/CoreData/PersistentStoreCoordinator.h"
#include "Platform/CoreData/Predicate.h"
#include "Platform/CoreData/StoreRow.h"
#include "Platform/CoreData/ValueTransformer.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Range.h"

namespace cd {

namespace {

ns::Error contextError(int64_t code, const std::string& text) {
  return ns::Error::withDescription(ns::kCocoaErrorDomain, code, text);
}

// Finds the object by address, not by ID, and keeps the order of the rest; an object that is not
// in the list leaves it as it was. The erased pointer may be the last one to the object, so
// callers that go on using it hold one of their own.
template <class T>
void eraseObject(std::vector<std::shared_ptr<T>>& list, const ManagedObject* object) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == object; });
  if (it != list.end()) list.erase(it);
}

// Makes a column name fit for an SQL condition: it is put in double quotes and a quote inside it
// is doubled, so a"b becomes "a""b".
std::string quotedColumn(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// What a fetch request asks of the stores: its entity, its predicate and
// the part of that predicate the stores can answer.
struct FetchPlan {
  const EntityDescription* entity;
  // Borrowed from the request, so the request must outlive the plan; null when the request has no
  // predicate.
  const Predicate* predicate;
  // Its condition may be empty (the whole entity) or "0" (no row can match, so callers do not ask
  // the store). When it is not exact, the predicate itself still has to decide.
  StoreFilter filter;
};

// Shared first step of the fetches. A missing coordinator or an unknown entity name throws, while
// failures of the store are reported later through the error argument.
FetchPlan planFetch(const PersistentStoreCoordinator* coordinator, const FetchRequest& request) {
  if (!coordinator) {
    throw ns::Exception(ns::kInternalInconsistencyException, "the context has no persistent store coordinator");
  }
  const EntityDescription* entity = coordinator->managedObjectModel()->entity(request.entityName());
  if (!entity) throw ns::Exception(ns::kInvalidArgumentException, "a fetch request must name an entity of the model");
  const Predicate* predicate = request.predicate().get();
  StoreFilter filter = predicate ? predicate->storeFilter(*entity) : StoreFilter{};
  // A condition that is true for every row is turned into an empty one, because callers take an
  // empty condition as the sign of a whole-entity fetch and size the registry and the result by
  // it.
  if (filter.where == "1") filter.where.clear();
  return {entity, predicate, std::move(filter)};
}

}  // namespace

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type) : type_(type) {
  // Only this type owns a queue; a main-queue context leaves the pointer null, and queue() and
  // isOnQueue() choose by type before they use it.
  if (type_ == ConcurrencyType::PrivateQueue) privateQueue_ = dispatch::Queue::serial("cd.context");
}

ManagedObjectContext::~ManagedObjectContext() {
  registry_.forEach([](ManagedObject* object) {
    // Callers may hold objects longer than the context lives. They are told that it is gone, and
    // the registered ones lose their relationship pointers, which own nothing and would dangle
    // once the registry releases the targets.
    object->context_ = nullptr;
    // The span is used directly and not through toOneState(): for a fault that was never touched
    // it is empty, and no state is allocated just to be cleared.
    std::fill(object->toOne_.begin(), object->toOne_.end(), nullptr);
    for (auto& set : object->toMany_) set.clear();
  });
  for (auto& object : deleted_) object->context_ = nullptr;
  for (auto& object : inserted_) object->context_ = nullptr;
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator) {
  coordinator_ = std::move(coordinator);
  // The coordinator gets a weak pointer, so it does not keep the context alive. The context must
  // already be owned by a shared_ptr here, or the pointer handed over is empty.
  if (coordinator_) coordinator_->registerContext(weak_from_this());
}

std::shared_ptr<dispatch::Queue> ManagedObjectContext::queue() const {
  if (type_ == ConcurrencyType::MainQueue) return dispatch::Queue::main();
  return privateQueue_;
}

bool ManagedObjectContext::isOnQueue() const {
  if (type_ == ConcurrencyType::MainQueue) return dispatch::isMainThread();
  return privateQueue_->isCurrent();
}

void ManagedObjectContext::perform(std::function<void()> block) { queue()->async(std::move(block)); }

void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
  // Waiting on a serial queue from a block that runs on it would never end, so a caller already on
  // the queue runs the block in place. This also makes nested calls possible.
  if (isOnQueue()) {
    block();
  } else {
    queue()->sync(block);
  }
}

// --- Registration and change tracking ---

std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObject(const std::string& entityName) {
  if (!coordinator_) {
    throw ns::Exception(ns::kInternalInconsistencyException, "the context has no persistent store coordinator");
  }
  const EntityDescription* entity = coordinator_->managedObjectModel()->entity(entityName);
  if (!entity) throw ns::Exception(ns::kInvalidArgumentException, "no entity named " + entityName);
  std::shared_ptr<ManagedObject> object = entity->makeObject();
  // The object starts out with a temporary ID and not as a fault: there is no row it could be
  // loaded from until it is saved.
  object->setUp(entity, this, ManagedObjectID::temporary(entity), false);
  object->inserted_ = true;
  // A new object has no rows pointing at it, so its empty to-many lists are already complete and
  // need not be looked up in the store.
  for (auto& set : object->toMany_) set.loaded = true;
  for (size_t i = 0; i < entity->attributes().size(); ++i) {
    // Values start as nil: only a real default is copied in.
    const ns::Value& initial = entity->attributes()[i].defaultValue;
    if (!initial.isNull()) object->attributeState()[i].value = initial;
  }
  noteChecksOnSave(*entity);
  // An object with a to-one relationship may come to refer to another new object, whose key must
  // then be known before the first row is written. The flag stays set until a save succeeds.
  if (entity->hasToOneRelationships()) keysBeforeRows_ = true;
  // New objects join the registry under their permanent ID when saved.
  inserted_.push_back(object);
  // Pending nowhere yet; held through the pointer at hand, not looked up anew.
  object->pendingInserted_ = true;
  pendingInserted_.push_back(object);
  return object;
}

void ManagedObjectContext::notePendingInsert(ManagedObject* object) {
  // The flag keeps an object from being queued twice, and the list holds a strong reference so
  // that the object lives until the observers are told.
  if (object->pendingInserted_) return;
  object->pendingInserted_ = true;
  pendingInserted_.push_back(object->shared_from_this());
}

void ManagedObjectContext::notePendingUpdate(ManagedObject* object) {
  // An object still to be reported as inserted is not reported as updated too: observers get it
  // once, with the values it has by then.
  if (object->pendingInserted_ || object->pendingUpdated_) return;
  object->pendingUpdated_ = true;
  pendingUpdated_.push_back(object->shared_from_this());
}

void ManagedObjectContext::notePendingDelete(ManagedObject* object) {
  // Only the flags are cleared; the entries stay in the pending lists, and processPendingChanges
  // passes over those whose flag is gone. This avoids a search through the lists at each deletion.
  object->pendingUpdated_ = false;
  if (object->pendingInserted_) {
    // Observers never saw it: nothing to report.
    object->pendingInserted_ = false;
    return;
  }
  pendingDeleted_.push_back(object->shared_from_this());
}

void ManagedObjectContext::objectDidChange(ManagedObject* object) {
  // Edits to a deleted object are not tracked, since its row is going anyway.
  if (object->deleted_) return;
  // A new object does not join the updated list, because save writes its whole row. Any other
  // object joins on its first change, and the flag keeps later changes from adding it again.
  if (!object->inserted_ && !object->updated_) {
    object->updated_ = true;
    noteChecksOnSave(*object->entity_);
    updated_.push_back(object->shared_from_this());
  }
  notePendingUpdate(object);
}

void ManagedObjectContext::removeFromChangeLists(ManagedObject* object) {
  // Flags go first and the list entry second, as the entry may hold the last reference. The
  // callers keep the object alive across this call.
  if (object->inserted_) {
    object->inserted_ = false;
    eraseObject(inserted_, object);
  }
  if (object->updated_) {
    object->updated_ = false;
    eraseObject(updated_, object);
  }
}

void ManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object) {
  // Null, an object of another context or one already deleted is ignored, so deleting twice does
  // no harm.
  if (!object || object->context_ != this || object->deleted_) return;
  deleteWithRules(object.get());
}

// Marks the object as deleted, then goes through its relationships: a cascade deletes the targets
// by calling this method again, and otherwise the targets lose their link back. The row itself
// goes at the next save.
void ManagedObjectContext::deleteWithRules(ManagedObject* object) {
  object->fireFault();
  // Related objects are found while the object still counts as alive.
  for (size_t r = 0; r < object->entity_->relationships().size(); ++r) {
    if (object->entity_->relationships()[r].toMany) object->loadedToMany(r);
  }
  std::shared_ptr<ManagedObject> keep = object->shared_from_this();
  bool wasInserted = object->inserted_;
  removeFromChangeLists(object);
  // Set before the relationships are followed: when two objects cascade to each other, the inner
  // call finds the outer object already deleted and passes it over, which ends the recursion.
  object->deleted_ = true;
  notePendingDelete(object);

  const EntityDescription& entity = *object->entity_;
  for (size_t r = 0; r < entity.relationships().size(); ++r) {
    const RelationshipDescription& rel = entity.relationships()[r];
    std::vector<ManagedObject*> targets;
    if (rel.toMany) {
      // The members are copied, since unlinking and nested deletions change relationship lists
      // while the loop below runs.
      targets = object->loadedToMany(r).members();
    } else if (object->toOneState()[r]) {
      targets.push_back(object->toOneState()[r]);
    }
    const RelationshipDescription& inverse = rel.destination->relationships()[rel.inverseIndex];
    for (ManagedObject* target : targets) {
      if (target->deleted_) continue;
      if (rel.deleteRule == DeleteRule::Cascade) {
        deleteWithRules(target);
        continue;
      }
      // The target's row must be in memory before its side is edited; a fault loaded later would
      // otherwise bring in relationship values over the edit.
      target->fireFault();
      if (inverse.toMany) {
        target->unlinkToMany(rel.inverseIndex, object, true);
      } else if (target->toOneState()[rel.inverseIndex] == object) {
        target->toOneState()[rel.inverseIndex] = nullptr;
        // In the change mask the relationships follow the attributes: with 5 attributes,
        // relationship 2 is property 7. The mark makes the next save write null into the target's
        // column.
        target->markChanged(target->entity_->attributes().size() + rel.inverseIndex);
      }
    }
  }
  if (wasInserted) {
    // Never saved: it simply leaves the context.
    object->deleted_ = false;
    forgetObject(object);
  } else {
    // The object stays in the registry as well until a save removes its row, so fetches that meet
    // the row still find this object and can leave it out.
    deleted_.push_back(keep);
  }
}

// Cuts the links other objects have to this one, in memory only: nothing is marked as changed and
// no fault is fired. It serves objects that leave the context, where deleteWithRules has made the
// tracked edits or the row is gone or unused.
void ManagedObjectContext::detachFromRelated(ManagedObject* object) {
  // An object whose state was never made is related to nothing.
  if (!object->hasPropertyState()) return;
  const EntityDescription& entity = *object->entity_;
  for (size_t r = 0; r < entity.relationships().size(); ++r) {
    const RelationshipDescription& rel = entity.relationships()[r];
    const RelationshipDescription& inverse = rel.destination->relationships()[rel.inverseIndex];
    ManagedObject* toOne = rel.toMany ? nullptr : object->toOneState()[r];
    std::vector<ManagedObject*> targets = rel.toMany ? object->toManyState()[r].members()
                                          : toOne    ? std::vector<ManagedObject*>{toOne}
                                                     : std::vector<ManagedObject*>{};
    for (ManagedObject* target : targets) {
      if (inverse.toMany) {
        target->toManyState()[rel.inverseIndex].remove(object);
      } else if (target->toOneState()[rel.inverseIndex] == object) {
        // Cleared only while it still points here; the target may have been given another partner
        // since.
        target->toOneState()[rel.inverseIndex] = nullptr;
      }
    }
  }
}

void ManagedObjectContext::forgetObject(ManagedObject* object) {
  // Erasing the registry's entry may drop the last reference, and the object is still written to
  // below.
  std::shared_ptr<ManagedObject> keep = object->shared_from_this();
  // Must come before the object's own pointers are cleared, because they are what leads to the
  // relatives that point back at it.
  detachFromRelated(object);
  // Objects with a temporary ID were never in the registry; the inserted list held them.
  if (!object->id_.isTemporaryID()) registry_.erase(object->id_);
  object->context_ = nullptr;
  // With the flags down, entries left in the pending lists are skipped. A pending deletion has no
  // flag and is still reported, so callers that want one note it before they forget the object.
  object->pendingInserted_ = false;
  object->pendingUpdated_ = false;
  std::fill(object->toOne_.begin(), object->toOne_.end(), nullptr);
  for (auto& set : object->toMany_) set.clear();
}

bool ManagedObjectContext::hasChanges() const {
  return !inserted_.empty() || !updated_.empty() || !deleted_.empty();
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::insertedObjects() const { return inserted_; }
std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::updatedObjects() const { return updated_; }
std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::deletedObjects() const { return deleted_; }

void ManagedObjectContext::addChangeObserver(ContextChangeObserver* observer) { observers_.push_back(observer); }

void ManagedObjectContext::removeChangeObserver(ContextChangeObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void ManagedObjectContext::processPendingChanges() {
  // An observer that causes another call while it is being told gets no nested report: what it
  // changed stays pending until the next call.
  if (processing_) return;
  if (observers_.empty()) {
    // Nobody to tell: only forget what was pending, letting go of each
    // object while at it rather than in a second pass over them all.
    for (auto& o : pendingInserted_) {
      o->pendingInserted_ = false;
      o.reset();
    }
    for (auto& o : pendingUpdated_) {
      o->pendingUpdated_ = false;
      o.reset();
    }
    pendingInserted_.clear();
    pendingUpdated_.clear();
    pendingDeleted_.clear();
    return;
  }
  ObjectChanges changes;
  for (auto& o : pendingInserted_) {
    // An entry whose flag is down was deleted or forgotten meanwhile. Clearing the flag after the
    // first hit also means that an object queued twice is reported once.
    if (o->pendingInserted_) changes.inserted.push_back(o);
    o->pendingInserted_ = false;
  }
  for (auto& o : pendingUpdated_) {
    if (o->pendingUpdated_) changes.updated.push_back(o);
    o->pendingUpdated_ = false;
  }
  changes.deleted = std::move(pendingDeleted_);
  // The lists are emptied before an observer runs, so changes made by observers gather in fresh
  // lists and are not lost or mixed into this report.
  pendingInserted_.clear();
  pendingUpdated_.clear();
  pendingDeleted_.clear();
  if (changes.empty()) return;
  processing_ = true;
  // Observers may add or remove observers while they are called, so the loop runs over a copy. One
  // added during the round is first called in the next.
  std::vector<ContextChangeObserver*> observers = observers_;
  for (ContextChangeObserver* observer : observers) {
    // An observer removed by an earlier one is not called.
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
      observer->contextObjectsDidChange(changes);
    }
  }
  processing_ = false;
}

// --- Loading ---

std::shared_ptr<ManagedObject> ManagedObjectContext::registered(const ManagedObjectID& id) const {
  // New objects are not in the registry and are looked for in the inserted list. A temporary ID
  // stops matching once its object has been saved and given a permanent one.
  if (id.isTemporaryID()) {
    for (const auto& o : inserted_) {
      if (o->id_ == id) return o;
    }
    return nullptr;
  }
  ManagedObject* object = registry_.find(id);
  return object ? object->shared_from_this() : nullptr;
}

void ManagedObjectContext::growRegistryFor(size_t more) {
  // Counts on top of what is registered now: with 200 objects and a fetch of 1000 rows there is
  // room for 1200. Rows already registered make this an upper bound.
  registry_.reserve(registry_.size() + more);
}

// The one place that makes objects for rows: an ID already registered gives the object that
// exists, so a row has one object per context. A new one is a fault and no row is read here. The
// registry owns the object; the pointer returned does not keep it alive.
ManagedObject* ManagedObjectContext::registeredOrFault(const EntityDescription& entity, const std::string* store,
                                                       int64_t key, bool filledNow) {
  ManagedObjectID id = ManagedObjectID::permanent(&entity, store, key);
  auto [slot, inserted] = registry_.findOrAdd(id);
  if (inserted) {
    *slot = entity.makeObject(filledNow);
    (*slot)->setUp(&entity, this, id, true);
  }
  return slot->get();
}

namespace {

// Puts what `make()` returns in `target`'s place, built right there: a
// fetched text is not moved once more on its way into the object. `target`
// is left nil should making it throw.
template <class Make>
void rebuildValue(ns::Value& target, const Make& make) {
  // From here until the new value is built there is no live object in the place, so make() must
  // not read the target. The handler below puts a nil there, because the owner will destroy the
  // value again later.
  std::destroy_at(&target);
  try {
    ::new (static_cast<void*>(&target)) ns::Value(make());
  } catch (...) {
    ::new (static_cast<void*>(&target)) ns::Value();
    throw;
  }
}

}  // namespace

// Fills an object from a row whose values are numbered attributes first, then relationships: with
// 5 attributes, index 6 is relationship 1. An index is asked for at most once, which lets applyRow
// move values out of the row. With keepChanged, properties edited here and not yet saved keep
// their value.
template <class ValueAt>
void ManagedObjectContext::applyValues(ManagedObject* object, const ValueAt& valueAt, bool keepChanged,
                                       bool leftDeferred) {
  const EntityDescription& entity = *object->entity_;
  const auto& attributes = entity.attributes();
  const size_t attributeCount = attributes.size();
  object->fault_ = false;
  object->missing_ = false;
  const std::span<ManagedObject::Attribute> state = object->attributeState();
  for (size_t i = 0; i < attributeCount; ++i) {
    ManagedObject::Attribute& a = state[i];
    if (keepChanged && object->changed_.test(i)) continue;
    rebuildValue(a.value, [&] { return valueAt(i); });
    // Marks a deferred attribute the row was read without, so that its nil is not taken for the
    // stored value; readUnreadAttributes fetches it on demand.
    a.unread = leftDeferred && attributes[i].deferred;
    if (attributes[i].type == AttributeType::Transformable) {
      // The decoded object was made from the bytes just replaced, so it must go with them.
      a.decoded = false;
      a.object.reset();
    }
  }
  const std::string* store = object->id_.internedStoreIdentifier();
  for (size_t r = 0; r < entity.relationships().size(); ++r) {
    const RelationshipDescription& rel = entity.relationships()[r];
    if (rel.toMany || (keepChanged && object->changed_.test(attributeCount + r))) continue;
    const ns::Value key = valueAt(attributeCount + r);
    // The column holds the target's key. The target is registered as a fault if it is not known
    // yet, so following a link costs no read until the target is touched.
    ManagedObject* target = key.isNull() || !store ? nullptr : registeredOrFault(*rel.destination, store, key.integerValue());
    // A target deleted here but not yet saved still has its row; the link is left nil so that the
    // deleted object does not come back through it.
    if (target && target->deleted_) target = nullptr;
    // Untracked, since the value comes from the store: marking it as a change would have the next
    // save write it back.
    object->setToOne(r, target, false);
  }
}

void ManagedObjectContext::applyRow(ManagedObject* object, StoreRow& row, bool keepChanged, bool leftDeferred) {
  // Moves the values out, so the row is spent afterwards and must not be applied twice.
  applyValues(object, [&row](size_t i) { return std::move(row.values[i]); }, keepChanged, leftDeferred);
}

ManagedObject* ManagedObjectContext::materialize(const EntityDescription& entity, const std::string* store,
                                                 StoreRow& row) {
  ManagedObject* object = registeredOrFault(entity, store, row.key, true);
  // Only a fault takes the row's values. An object already loaded keeps what it has in memory,
  // including unsaved edits, even if the row read now differs.
  if (object->fault_) applyRow(object, row, false);
  return object;
}

// The same, reading the values straight from the store into the object.
ManagedObject* ManagedObjectContext::materialize(const EntityDescription& entity, const std::string* store,
                                                 const StoreRowReader& row) {
  ManagedObject* object = registeredOrFault(entity, store, row.key(), true);
  if (object->fault_) applyValues(object, [&row](size_t i) { return row.value(i); }, false);
  return object;
}

bool ManagedObjectContext::fulfillFault(ManagedObject* object) {
  // The result tells whether the object has a row behind it; an object that was loaded before
  // answers from what was found then.
  if (!object->fault_) return !object->missing_;
  if (object->faultBatch_) return fulfillFaultBatch(object);
  // Cleared before the read, so that accessors used while the values go in do not start loading
  // again, and a row that is gone is not looked up at each access.
  object->fault_ = false;
  bool found = false;
  StoreRow row;
  if (coordinator_) {
    std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
    auto store = coordinator_->storeWithIdentifier(object->id_.storeIdentifier());
    if (store) store->fetchRow(*object->entity_, object->id_.primaryKey(), &row, &found, nullptr);
  }
  if (!found) {
    // The row is gone (deleted elsewhere): the object reads as empty.
    object->missing_ = true;
    return false;
  }
  applyRow(object, row, false);
  return true;
}

bool ManagedObjectContext::fulfillFaultBatch(ManagedObject* object) {
  // Moved into a local because the members drop their references in the loop below, and the last
  // of them would free the batch while it is being walked.
  const auto batch = std::move(object->faultBatch_);
  // The batch's objects still waiting for it (another fetch may have taken
  // one into a batch of its own since), read in one go.
  std::vector<std::shared_ptr<ManagedObject>> members;
  std::vector<int64_t> keys;
  std::unordered_map<int64_t, ManagedObject*> byKey;
  members.reserve(batch->size());
  keys.reserve(batch->size());
  for (const auto& weak : *batch) {
    auto member = weak.lock();
    if (!member) continue;
    // The object asked for gave up its batch pointer just above, so it is let in without the
    // comparison. Another member counts only if it still belongs to this batch, is still a fault
    // and has not left the context.
    if (member.get() != object && (member->faultBatch_ != batch || !member->fault_ || member->context_ != this)) continue;
    member->faultBatch_.reset();
    member->fault_ = false;
    keys.push_back(member->id_.primaryKey());
    byKey.emplace(member->id_.primaryKey(), member.get());
    members.push_back(std::move(member));
  }
  std::vector<StoreRow> rows;
  if (coordinator_) {
    std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
    auto store = coordinator_->storeWithIdentifier(object->id_.storeIdentifier());
    if (store) {
      // A batch is a list's rows, shown by a few of their values: a long
      // text of each is read only when asked for.
      store->fetchRowsWithKeys(*object->entity_, keys, [&](StoreRow& row) { rows.push_back(std::move(row)); },
                               nullptr, true);
    }
  }
  // Missing is assumed for the whole batch and taken back by applyRow for the rows that came. With
  // 3 members and 2 rows, the third reads as empty.
  for (const auto& member : members) member->missing_ = true;
  for (StoreRow& row : rows) {
    // Rows are matched by key and not by position, so neither their order nor a gap matters.
    auto it = byKey.find(row.key);
    if (it == byKey.end()) continue;
    applyRow(it->second, row, false, true);
  }
  return !object->missing_;
}

void ManagedObjectContext::readUnreadAttributes(ManagedObject* object) {
  // The unread attributes are gathered first and read in one request; values[k] then belongs to
  // the attribute at unread[k].
  std::vector<size_t> unread;
  for (size_t i = 0; i < object->attributeState().size(); ++i) {
    if (object->attributeState()[i].unread) unread.push_back(i);
  }
  if (unread.empty()) return;
  std::vector<ns::Value> values;
  bool found = false;
  if (coordinator_) {
    std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
    auto store = coordinator_->storeWithIdentifier(object->id_.storeIdentifier());
    if (store) store->fetchAttributes(*object->entity_, object->id_.primaryKey(), unread, &values, &found, nullptr);
  }
  // A row gone since reads as empty, as a fault of it does.
  for (size_t k = 0; k < unread.size(); ++k) {
    ManagedObject::Attribute& a = object->attributeState()[unread[k]];
    // Cleared whether or not the row was found, so a missing row is not asked for again at the
    // next access.
    a.unread = false;
    if (found) rebuildValue(a.value, [&] { return std::move(values[k]); });
  }
}

void ManagedObjectContext::loadToMany(ManagedObject* object, size_t relationship) {
  ManagedObject::ToMany& set = object->toManyState()[relationship];
  set.clear();
  set.loaded = true;
  const RelationshipDescription& rel = object->entity_->relationships()[relationship];
  const EntityDescription& destination = *rel.destination;
  const size_t inverse = rel.inverseIndex;
  // A new object has no key that a row could refer to, so its members can come only from memory.
  if (!object->id_.isTemporaryID() && coordinator_) {
    std::vector<StoreRow> rows;
    std::shared_ptr<PersistentStore> store;
    {
      std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
      store = coordinator_->storeWithIdentifier(object->id_.storeIdentifier());
      if (store) {
        StoreFilter filter;
        // The link is stored on the other side: for an inverse named folder the condition is
        // "folder" = ?, bound to this object's key.
        filter.where = quotedColumn(destination.relationships()[inverse].name) + " = ?";
        filter.bindings.push_back(ns::Value(object->id_.primaryKey()));
        store->fetchRows(destination, filter, &rows, nullptr);
      }
    }
    // The rows are copies, so the store mutex is no longer needed while objects are made of them.
    for (StoreRow& row : rows) materialize(destination, store->internedIdentifier(), row);
  }
  // The objects' own (possibly changed) relationship decides membership.
  std::vector<ManagedObject*> members;
  // Works on memory once the rows are in: a member moved elsewhere without a save drops out
  // although its row still points here, and one moved here without a save comes in. Faults are
  // passed over, since the rows pointing here were just loaded.
  auto consider = [&](ManagedObject* candidate) {
    if (&candidate->entity() != &destination || candidate->fault_ || candidate->deleted_) return;
    if (candidate->toOneState()[inverse] == object) members.push_back(candidate);
  };
  registry_.forEach(consider);
  for (auto& candidate : inserted_) consider(candidate.get());
  // Saved objects come first by key, new ones after them: keys 7 and 3 with one new object give 3,
  // 7, new. Without this the order would be that in which the registry is walked.
  std::sort(members.begin(), members.end(), [](const ManagedObject* a, const ManagedObject* b) {
    bool at = a->id_.isTemporaryID(), bt = b->id_.isTemporaryID();
    if (at != bt) return !at;
    return a->id_.primaryKey() < b->id_.primaryKey();
  });
  set.assign(std::move(members));
}

// --- Fetching ---

std::optional<std::vector<std::shared_ptr<ManagedObject>>> ManagedObjectContext::executeFetchRequest(
    const FetchRequest& request, ns::Error* error) {
  // Named, not bound: older compilers cannot capture structured bindings
  // in the row reader below.
  FetchPlan plan = planFetch(coordinator_.get(), request);
  const EntityDescription* entity = plan.entity;
  const Predicate* predicate = plan.predicate;
  StoreFilter& filter = plan.filter;
  // The store alone answers when nothing here differs from it and it can
  // sort as memory does: no object is made that the caller does not touch.
  if (filter.exact && !hasPendingChanges(entity) && coordinator_->persistentStores().size() == 1) {
    if (auto order = storeOrderFor(*entity, request.sortDescriptors())) {
      // The store sorts, so it can cut the result as well. The in-memory path below must not pass
      // the limit on, because it sorts and adds unsaved objects afterwards.
      order->limit = request.fetchLimit();
      return fetchFromStore(request, *entity, std::move(filter), std::move(*order), error);
    }
  }

  std::vector<ManagedObject*> found;
  {
    std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
    for (const auto& store : coordinator_->persistentStores()) {
      // No row can match, but unsaved objects are still considered further down.
      if (filter.where == "0") break;
      const std::string* storeIdentifier = store->internedIdentifier();
      // A fetch of a whole entity registers up to every row: the registry
      // grows once instead of rehashing all along the way.
      if (filter.where.empty()) growRegistryFor(store->rowCountBound(*entity));
      bool ok = store->readRows(
          *entity, filter,
          [&](const StoreRowReader& row) {
            // Rows become the context's own objects, so the tests after this see unsaved state.
            // When pending changes are included, the predicate is evaluated again if the store
            // could answer only a part of it or if the object has edits its row does not show.
            ManagedObject* object = materialize(*entity, storeIdentifier, row);
            if (object->deleted_ && request.includesPendingChanges()) return;
            if (predicate && (!filter.exact || object->updated_) && request.includesPendingChanges() &&
                !predicate->evaluate(*object)) {
              return;
            }
            found.push_back(object);
          },
          error);
      if (!ok) return std::nullopt;
    }
  }
  if (request.includesPendingChanges()) {
    // Unsaved objects, and changed ones that match only in memory.
    std::unordered_map<ManagedObject*, bool> already;
    // Only updated objects can turn up twice, once by their row and once from the list. New
    // objects have no row, so without updates the table stays empty and costs nothing.
    if (!updated_.empty()) {
      for (ManagedObject* o : found) already.emplace(o, true);
    }
    for (const auto* list : {&inserted_, &updated_}) {
      for (const auto& o : *list) {
        if (&o->entity() != entity || already.count(o.get())) continue;
        if (predicate && !predicate->evaluate(*o)) continue;
        found.push_back(o.get());
      }
    }
  }

  // Sorting must come before the cut: the limit means the first objects of the requested order,
  // not the first ones found. A limit of 0 means none.
  sortObjects(found, *entity, request.sortDescriptors());
  if (request.fetchLimit() > 0 && found.size() > request.fetchLimit()) found.resize(request.fetchLimit());
  std::vector<std::shared_ptr<ManagedObject>> result;
  result.reserve(found.size());
  for (ManagedObject* o : found) result.push_back(o->shared_from_this());
  return result;
}

// When the store alone can answer, only keys are read and no object is made. Otherwise the
// ordinary fetch runs and its objects give their IDs, which are temporary for objects not saved
// yet.
std::optional<std::vector<ManagedObjectID>> ManagedObjectContext::executeFetchRequestForObjectIDs(
    const FetchRequest& request, ns::Error* error) {
  auto [entity, predicate, filter] = planFetch(coordinator_.get(), request);
  std::vector<ManagedObjectID> ids;
  if (filter.exact && !hasPendingChanges(entity) && coordinator_->persistentStores().size() == 1) {
    if (auto order = storeOrderFor(*entity, request.sortDescriptors())) {
      order->limit = request.fetchLimit();
      if (filter.where == "0") return ids;
      std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
      const auto store = coordinator_->persistentStores().front();
      std::vector<int64_t> keys;
      if (!store->fetchKeys(*entity, filter, *order, &keys, error)) return std::nullopt;
      ids.reserve(keys.size());
      for (int64_t key : keys) ids.push_back(ManagedObjectID::permanent(entity, store->internedIdentifier(), key));
      return ids;
    }
  }
  auto objects = executeFetchRequest(request, error);
  if (!objects) return std::nullopt;
  ids.reserve(objects->size());
  for (const auto& object : *objects) ids.push_back(object->objectID());
  return ids;
}

size_t ManagedObjectContext::countForFetchRequest(const FetchRequest& request, ns::Error* error) {
  if (!coordinator_) {
    throw ns::Exception(ns::kInternalInconsistencyException, "the context has no persistent store coordinator");
  }
  const EntityDescription* entity = coordinator_->managedObjectModel()->entity(request.entityName());
  if (!entity) throw ns::Exception(ns::kInvalidArgumentException, "a fetch request must name an entity of the model");
  const Predicate* predicate = request.predicate().get();
  StoreFilter filter = predicate ? predicate->storeFilter(*entity) : StoreFilter{};
  // A limit or a condition the store cannot fully answer needs the objects themselves and takes
  // the slow way at the end.
  if (filter.exact && request.fetchLimit() == 0) {
    if (filter.where == "1") filter.where.clear();
    // The store counts its rows; a changed or deleted object's row counts
    // no more, and what each unsaved object now is counts instead.
    std::vector<ManagedObject*> unsaved;
    std::vector<const ManagedObject*> changedRows;
    if (request.includesPendingChanges()) {
      for (const auto& o : inserted_) {
        if (&o->entity() == entity) unsaved.push_back(o.get());
      }
      for (const auto& o : updated_) {
        if (&o->entity() != entity) continue;
        unsaved.push_back(o.get());
        changedRows.push_back(o.get());
      }
      for (const auto& o : deleted_) {
        if (&o->entity() == entity) changedRows.push_back(o.get());
      }
    }
    int64_t total = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
      for (const auto& store : coordinator_->persistentStores()) {
        if (filter.where == "0") break;
        int64_t n = 0;
        if (!store->count(*entity, filter, &n, error)) return ns::kNotFound;
        std::vector<int64_t> keys;
        for (const ManagedObject* o : changedRows) {
          // Identifiers are interned, so equal ones share one address and comparing the pointers
          // is enough.
          if (o->id_.internedStoreIdentifier() == store->internedIdentifier()) keys.push_back(o->id_.primaryKey());
        }
        int64_t counted = 0;
        if (!store->countAmong(*entity, filter, keys, &counted, error)) return ns::kNotFound;
        // Example: the store counts 10 rows, and one updated and one deleted object are among
        // them, so counted is 2 and 8 remain. If the updated object still matches and one new
        // object does too, the loop below brings the total back to 10.
        total += n - counted;
      }
    }
    for (const ManagedObject* o : unsaved) {
      if (!predicate || predicate->evaluate(*o)) ++total;
    }
    return static_cast<size_t>(total);
  }
  // Failure is told apart from an empty result: kNotFound for the one, 0 for the other.
  auto objects = executeFetchRequest(request, error);
  return objects ? objects->size() : ns::kNotFound;
}

// Asks about this entity alone, so unsaved changes of other entities do not keep a fetch from the
// direct path.
bool ManagedObjectContext::hasPendingChanges(const EntityDescription* entity) const {
  for (const auto* list : {&inserted_, &updated_, &deleted_}) {
    for (const auto& o : *list) {
      if (&o->entity() == entity) return true;
    }
  }
  return false;
}

// Expects what its caller has checked: one store, an exact filter and no unsaved changes of the
// entity. The store's order is then final, and nothing is sorted or filtered here. With a batch
// size the result is made of faults that load group by group.
std::optional<std::vector<std::shared_ptr<ManagedObject>>> ManagedObjectContext::fetchFromStore(
    const FetchRequest& request, const EntityDescription& entity, StoreFilter filter, StoreOrder order,
    ns::Error* error) {
  std::vector<std::shared_ptr<ManagedObject>> result;
  if (filter.where == "0") return result;
  std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
  const auto store = coordinator_->persistentStores().front();
  const std::string* storeIdentifier = store->internedIdentifier();
  const size_t batchSize = request.fetchBatchSize();
  if (batchSize == 0) {
    // Room for the entity's row bound is taken only when the whole entity is read; with a
    // condition or a limit the bound could be far larger than the result.
    if (filter.where.empty() && order.limit == 0) {
      const size_t bound = store->rowCountBound(entity);
      growRegistryFor(bound);
      result.reserve(bound);
    }
    bool ok = store->readRows(
        entity, filter,
        [&](const StoreRowReader& row) {
          result.push_back(materialize(entity, storeIdentifier, row)->shared_from_this());
        },
        error, order);
    if (!ok) return std::nullopt;
    return result;
  }
  std::vector<int64_t> keys;
  // In batches only the sorted keys are read now; the rows follow when an object of a batch is
  // touched.
  if (!store->fetchKeys(entity, filter, order, &keys, error)) return std::nullopt;
  growRegistryFor(keys.size());
  result.reserve(keys.size());
  std::shared_ptr<std::vector<std::weak_ptr<ManagedObject>>> batch;
  for (size_t i = 0; i < keys.size(); ++i) {
    // With 250 keys and a batch size of 100, new batches start at 0, 100 and 200, and the last
    // reserves min(100, 50) = 50 places.
    if (i % batchSize == 0) {
      batch = std::make_shared<std::vector<std::weak_ptr<ManagedObject>>>();
      batch->reserve(std::min(batchSize, keys.size() - i));
    }
    ManagedObject* object = registeredOrFault(entity, storeIdentifier, keys[i]);
    // Objects already loaded need no row and stay out, so a batch may be smaller than its size. A
    // fault from an earlier fetch is moved to this batch; the old one notices by comparing the
    // pointer. The batch holds weak pointers because its members own it.
    if (object->fault_) {
      batch->push_back(object->weak_from_this());
      object->faultBatch_ = batch;
    }
    result.push_back(object->shared_from_this());
  }
  return result;
}

void ManagedObjectContext::refreshObject(const std::shared_ptr<ManagedObject>& object, bool mergeChanges) {
  // Only a loaded object with a row and without unsaved changes can be turned back, as its values
  // can be read again. A missing object is left as it is.
  if (!object || object->context_ != this || object->fault_ || object->missing_) return;
  if (mergeChanges || object->hasChanges() || object->id_.isTemporaryID()) return;
  makeFault(object.get());
}

// Drops the values without asking about unsaved changes: callers make sure there are none or mean
// to discard them. References handed out by transformable() end here.
void ManagedObjectContext::makeFault(ManagedObject* object) {
  // Relationships stay: the row read at the next access sets them again.
  for (auto& a : object->attributes_) {
    a.value = ns::Value();
    a.object.reset();
    a.decoded = false;
    a.unread = false;
  }
  object->faultBatch_.reset();
  object->fault_ = true;
}

// Whether forgetting the object leaves no pointer to it behind: nothing but
// the registry holds it, and every relationship of it is a to-one whose
// inverse is a to-many not loaded (other objects keep no to-one pointer to
// it, and no loaded list has it as a member).
bool ManagedObjectContext::canLetGo(const ManagedObject* object) const {
  if (!object->fault_ || object->hasChanges() || object->pendingInserted_ || object->pendingUpdated_) return false;
  // The single reference is the registry's own. More means that a caller, a pending list or a
  // running fetch still holds the object.
  if (object->weak_from_this().use_count() != 1) return false;
  const auto& relationships = object->entity_->relationships();
  for (size_t r = 0; r < relationships.size(); ++r) {
    const RelationshipDescription& rel = relationships[r];
    // An object that has a to-many itself is never let go, so the target of one that is let go
    // stays registered.
    if (rel.toMany || !rel.destination->relationships()[rel.inverseIndex].toMany) return false;
    const ManagedObject* target = object->hasPropertyState() ? object->toOneState()[r] : nullptr;
    if (target && target->toManyState()[rel.inverseIndex].loaded) return false;
  }
  return true;
}

void ManagedObjectContext::refreshAllObjects() {
  // Raw pointers on purpose: shared ones would raise each use count, and canLetGo would then
  // refuse them all.
  std::vector<ManagedObject*> objects;
  objects.reserve(registry_.size());
  registry_.forEach([&](ManagedObject* object) { objects.push_back(object); });
  // Faults first: a to-many list is dropped only from an object without
  // changes, whose members are all in the store.
  for (ManagedObject* object : objects) {
    if (object->hasChanges() || object->missing_) continue;
    if (!object->fault_) makeFault(object);
    // Done for all objects before the next pass, because canLetGo refuses an object whose target
    // has its list loaded.
    for (auto& set : object->toMany_) set.clear();
  }
  std::vector<ManagedObject*> unused;
  for (ManagedObject* object : objects)
    if (canLetGo(object)) unused.push_back(object);
  // Forgetting frees the object and changes the registry, so the candidates are collected first
  // and the registry is not being walked at this point.
  for (ManagedObject* object : unused) forgetObject(object);
}

size_t ManagedObjectContext::countToMany(const ManagedObject* object, size_t relationship) {
  // kNotFound tells the caller that the count cannot be had this way, as for an object without a
  // row. The same goes for a to-many inverse, which has no single column to compare.
  if (!coordinator_ || object->id_.isTemporaryID()) return ns::kNotFound;
  const RelationshipDescription& rel = object->entity_->relationships()[relationship];
  const RelationshipDescription& inverse = rel.destination->relationships()[rel.inverseIndex];
  if (inverse.toMany) return ns::kNotFound;
  FetchRequest request(rel.destination->name());
  request.setPredicate(Predicate::compare(inverse.name, Predicate::Operator::EqualTo,
                                          const_cast<ManagedObject*>(object)->shared_from_this()));
  // Going through the general count takes unsaved moves into account: members added or taken away
  // in memory are counted as they are now.
  return countForFetchRequest(request, nullptr);
}

std::shared_ptr<ManagedObject> ManagedObjectContext::existingObjectWithID(const ManagedObjectID& objectID,
                                                                          ns::Error* error) {
  // Used where the object is known not to exist. A failed read returns null without it and leaves
  // the store's own error in place.
  auto missing = [&]() -> std::shared_ptr<ManagedObject> {
    ns::setError(error, contextError(kManagedObjectReferentialIntegrityError,
                                     "The object " + objectID.URIRepresentation() + " does not exist."));
    return nullptr;
  };
  if (!objectID.isValid() || !coordinator_) return missing();
  const ManagedObjectID& id = objectID;
  if (id.isTemporaryID()) {
    if (auto o = registered(id)) return o;
    return missing();
  }
  if (auto o = registered(id)) {
    // A registered object may be a fault that was never checked against the store, so it is loaded
    // here to find out whether its row exists.
    if (!fulfillFault(o.get())) return missing();
    return o;
  }
  StoreRow row;
  bool found = false;
  std::shared_ptr<PersistentStore> store;
  {
    std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
    store = coordinator_->storeWithIdentifier(id.storeIdentifier());
    if (!store) return missing();
    if (!store->fetchRow(*id.entity(), id.primaryKey(), &row, &found, error)) return nullptr;
  }
  if (!found) return missing();
  return materialize(*id.entity(), store->internedIdentifier(), row)->shared_from_this();
}

std::shared_ptr<ManagedObject> ManagedObjectContext::objectWithID(const ManagedObjectID& objectID) {
  // Unlike existingObjectWithID this does not check the store: an unknown permanent ID gives a
  // fault, and a missing row shows only at first access. Null comes back for an invalid ID or a
  // temporary one that is not in this context.
  if (!objectID.isValid()) return nullptr;
  if (auto o = registered(objectID)) return o;
  if (objectID.isTemporaryID()) return nullptr;
  return registeredOrFault(*objectID.entity(), ManagedObjectID::internStoreIdentifier(objectID.storeIdentifier()),
                           objectID.primaryKey())
      ->shared_from_this();
}

// --- Saving ---

bool ManagedObjectContext::validateForSave(ns::Error* error) {
  for (const auto* list : {&inserted_, &updated_}) {
    for (const auto& o : *list) {
      if (!o->entity_->hasRequiredAttributes()) continue;
      const auto& attributes = o->entity_->attributes();
      for (size_t i = 0; i < attributes.size(); ++i) {
        if (attributes[i].optional) continue;
        // Loads a fault or a deferred attribute first, since nil may otherwise only mean not read
        // yet.
        o->readyAttribute(i);
        const auto& a = o->attributeState()[i];
        // A decoded transformable is judged by its object, because one set since the last save has
        // no bytes until encodeTransformables runs. An undecoded one is judged by its bytes.
        bool nil = attributes[i].type == AttributeType::Transformable ? (a.decoded ? !a.object.has_value() : a.value.isNull())
                                                                       : a.value.isNull();
        if (nil) {
          ns::Dictionary info{
              {ns::kLocalizedDescriptionKey, ns::Value(attributes[i].name + " is a required value.")},
              {"NSValidationErrorKey", ns::Value(attributes[i].name)},
              {"NSValidationErrorObject", ns::Value(o->objectID().URIRepresentation())}};
          ns::setError(error, ns::Error(ns::kCocoaErrorDomain, kValidationMissingMandatoryPropertyError, std::move(info)));
          return false;
        }
      }
    }
  }
  return true;
}

bool ManagedObjectContext::encodeTransformables(ManagedObject* object, ns::Error* error) {
  const auto& attributes = object->entity_->attributes();
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (attributes[i].type != AttributeType::Transformable) continue;
    ManagedObject::Attribute& a = object->attributeState()[i];
    // A decoded object with null bytes was set and not archived yet. If a save fails after this
    // step, the bytes made here stay and the next attempt skips the work.
    if (!a.decoded || !a.value.isNull()) continue;  // stored data is current
    if (!a.object.has_value()) continue;            // nil
    auto transformer = ValueTransformer::valueTransformerForName(attributes[i].valueTransformerName);
    if (!transformer) {
      ns::setError(error, contextError(kPersistentStoreSaveError, "No value transformer named \"" +
                                                                      attributes[i].valueTransformerName + "\"."));
      return false;
    }
    std::any data = transformer->transformedValue(a.object);
    if (ns::Data* d = std::any_cast<ns::Data>(&data)) {
      a.value = ns::Value(std::move(*d));  // a long note's archive is not copied
    } else if (data.has_value()) {
      ns::setError(error, contextError(kPersistentStoreSaveError, "The value transformer \"" +
                                                                      attributes[i].valueTransformerName +
                                                                      "\" did not produce data."));
      return false;
    }
  }
  return true;
}

bool ManagedObjectContext::save(ns::Error* error) {
  // Observers hear of the changes first; what they change in answer is in the lists before the
  // checks below and is saved too.
  processPendingChanges();
  if (!hasChanges()) return true;
  if (!coordinator_) {
    ns::setError(error, contextError(kPersistentStoreSaveError, "The context has no persistent store coordinator."));
    return false;
  }
  // Each pass over the changed objects reaches every one of them in memory:
  // none is made when no object of an entity that needs it changed.
  if (checksOnSave_) {
    if (!validateForSave(error)) return false;
    for (const auto* list : {&inserted_, &updated_}) {
      for (const auto& o : *list) {
        if (o->entity_->hasTransformableAttributes() && !encodeTransformables(o.get(), error)) return false;
      }
    }
  }

  // Taken after validation and encoding, which can be slow, and held until the commits are
  // through. The mutex is recursive, so a save within this context's own transaction can take it
  // again.
  std::unique_lock<std::recursive_mutex> lock(coordinator_->storeMutex());
  // Held by this thread for another context's transaction: a save here
  // would join it, and be taken back with it unseen.
  if (const ManagedObjectContext* owner = coordinator_->transactionOwner(); owner && owner != this) {
    ns::setError(error, contextError(kPersistentStoreSaveError, "The stores are in a transaction of another context."));
    return false;
  }
  auto stores = coordinator_->persistentStores();
  if (stores.empty()) {
    ns::setError(error, contextError(kPersistentStoreSaveError, "The coordinator has no persistent stores."));
    return false;
  }
  std::shared_ptr<PersistentStore> insertStore = stores.front();
  auto storeOf = [&](const ManagedObject* o) -> PersistentStore* {
    for (const auto& s : stores) {
      if (s->internedIdentifier() == o->id_.internedStoreIdentifier()) return s.get();
    }
    return nullptr;
  };
  // Counts the stores whose save has begun, so that a rollback touches just those: if the third of
  // three fails to begin, begun is 2 and stores 0 and 1 are rolled back.
  size_t begun = 0;
  auto rollbackAll = [&] {
    for (size_t i = 0; i < begun; ++i) stores[i]->rollback();
  };
  for (; begun < stores.size(); ++begun) {
    if (!stores[begun]->beginSave(error)) {
      rollbackAll();
      return false;
    }
  }

  // Keys for new rows, taken one at a time in the order of insertion: each
  // entity's new objects get consecutive keys. When new objects may refer
  // to each other, all are handed out first; else with the rows, with no
  // pass over the objects of its own.
  if (keysBeforeRows_) {
    for (const auto& o : inserted_) o->newKey_ = insertStore->reserveKeys(*o->entity_, 1);
  }
  auto keyOf = [&](const ManagedObject* target) -> ns::Value {
    if (!target) return ns::Value();
    // A new target has no permanent ID yet and is known by its reserved key. Updated rows may
    // refer to new objects too; they are written after the insert loop, when the keys have been
    // handed out in either mode.
    if (target->inserted_) return ns::Value(target->newKey_);
    return ns::Value(target->id_.primaryKey());
  };

  // Rows are written from the objects' own values, not from copies; only
  // the to-one keys are made here.
  bool ok = true;
  std::vector<const ns::Value*> values;
  std::vector<ns::Value> keys;
  for (const auto& o : inserted_) {
    const EntityDescription& entity = *o->entity_;
    if (!keysBeforeRows_) o->newKey_ = insertStore->reserveKeys(entity, 1);
    const size_t attributeCount = entity.attributes().size();
    const size_t relationshipCount = entity.relationships().size();
    values.resize(attributeCount + relationshipCount);
    // Sized before addresses of its elements are taken: growing it later would leave the pointers
    // in values dangling.
    keys.resize(relationshipCount);
    const std::span<ManagedObject::Attribute> state = o->attributeState();
    for (size_t i = 0; i < attributeCount; ++i) values[i] = &state[i].value;
    for (size_t r = 0; r < relationshipCount; ++r) {
      // A to-many gets null in its place, since the link is stored in the rows on the other side;
      // the place is kept so that positions match the entity's properties.
      keys[r] = entity.relationships()[r].toMany ? ns::Value() : keyOf(o->toOneState()[r]);
      values[attributeCount + r] = &keys[r];
    }
    if (!insertStore->insertRow(entity, o->newKey_, values, error)) {
      ok = false;
      break;
    }
  }
  std::vector<size_t> columns;
  for (size_t u = 0; ok && u < updated_.size(); ++u) {
    // Changed objects were made at any time and lie anywhere in memory,
    // and each row written pushes them out of the cache: the ones next in
    // turn are asked for while this one's row is written.
    if (u + 2 < updated_.size()) updated_[u + 2]->prefetchFields();
    if (u + 1 < updated_.size()) updated_[u + 1]->prefetchState();
    ManagedObject* o = updated_[u].get();
    const EntityDescription& entity = *o->entity_;
    const size_t attributeCount = entity.attributes().size();
    const size_t relationshipCount = entity.relationships().size();
    columns.clear();
    values.clear();
    keys.resize(relationshipCount);
    for (size_t i = 0; i < attributeCount; ++i) {
      // Only changed properties are written, so what another context saved in the other columns of
      // the row survives.
      if (!o->changed_.test(i)) continue;
      columns.push_back(i);
      values.push_back(&o->attributeState()[i].value);
    }
    for (size_t r = 0; r < relationshipCount; ++r) {
      if (!o->changed_.test(attributeCount + r) || entity.relationships()[r].toMany) continue;
      columns.push_back(attributeCount + r);
      keys[r] = keyOf(o->toOneState()[r]);
      values.push_back(&keys[r]);
    }
    // Happens when only to-many relationships changed: the rows of the members carry that change.
    if (columns.empty()) continue;
    PersistentStore* store = storeOf(o);
    bool changed = false;
    // A row deleted meanwhile by someone else stays deleted.
    if (store && !store->updateRow(entity, o->id_.primaryKey(), columns, values, &changed, error)) ok = false;
  }
  for (size_t d = 0; ok && d < deleted_.size(); ++d) {
    ManagedObject* o = deleted_[d].get();
    PersistentStore* store = storeOf(o);
    if (store && !store->deleteRow(*o->entity_, o->id_.primaryKey(), error)) ok = false;
  }
  if (ok) {
    for (size_t i = 0; i < stores.size(); ++i) {
      if (!stores[i]->commit(error)) {
        // Stores committed before this one keep their part.
        for (size_t j = i + 1; j < stores.size(); ++j) stores[j]->rollback();
        return false;
      }
    }
  } else {
    // The change lists, flags and IDs have not been touched yet, so the changes are still there
    // for another attempt.
    rollbackAll();
    return false;
  }
  // Released before notifications go out, so this save does not hold the stores while other code
  // runs.
  lock.unlock();

  // The store has it all: bring the objects up to date. Each list is gone
  // through once, and left empty with its room kept for the next save.
  SavedObjectIDs ids;
  ids.inserted.reserve(inserted_.size());
  ids.updated.reserve(updated_.size());
  ids.deleted.reserve(deleted_.size());
  // The new objects join the registry at once: it grows a single time.
  // The registry takes over the list's hold of each, not one more.
  growRegistryFor(inserted_.size());
  for (auto& o : inserted_) {
    ManagedObjectID permanent = ManagedObjectID::permanent(o->entity_, insertStore->internedIdentifier(), o->newKey_);
    // The ID must change before the object enters the registry under it. Whoever still holds the
    // temporary ID can no longer find the object by it.
    o->id_ = permanent;
    o->inserted_ = false;
    o->changed_.clear();
    ids.inserted.push_back(permanent);
    *registry_.findOrAdd(permanent).first = std::move(o);
  }
  inserted_.clear();
  for (size_t u = 0; u < updated_.size(); ++u) {
    if (u + 8 < updated_.size()) updated_[u + 8]->prefetchFields();
    ManagedObject* o = updated_[u].get();
    o->updated_ = false;
    o->changed_.clear();
    ids.updated.push_back(o->id_);
    updated_[u].reset();  // still the registry's, as every object with a permanent ID
  }
  updated_.clear();
  // Deleted objects are held until the save is told: the registry lets go
  // of them now.
  std::vector<std::shared_ptr<ManagedObject>> deleted = std::move(deleted_);
  deleted_.clear();
  for (const auto& o : deleted) {
    ids.deleted.push_back(o->id_);
    // Cuts the relationships and ends the tie to the context; the local list keeps the object
    // alive until the notifications are out.
    forgetObject(o.get());
    o->deleted_ = false;
  }
  // Reset only after success, as a failed save still has the same objects to check and number.
  checksOnSave_ = false;
  keysBeforeRows_ = false;

  // Told last, when the lists are empty and the IDs are permanent, so a receiver that calls back
  // finds the context in its saved state.
  postDidSave(ids);
  coordinator_->contextDidSave(this, ids);
  return true;
}

// Runs work with its saves in one transaction. If work returns false or throws, or the transaction
// cannot be ended with success, both stores and objects go back to how they were stored before;
// unsaved edits go too.
bool ManagedObjectContext::saveAtomically(const std::function<bool()>& work, ns::Error* error) {
  if (!coordinator_) {
    ns::setError(error, contextError(kPersistentStoreSaveError, "The context has no persistent store coordinator."));
    return false;
  }
  // A nested call joins the transaction already open and leaves ending it to the outermost one.
  if (coordinator_->transactionOwner() == this) return work();
  if (!coordinator_->beginTransaction(this, error)) return false;
  // Ended on every way out, a thrown exception too.
  struct Open {
    ManagedObjectContext& context;
    bool ended = false;
    ~Open() {
      // Reached without ended set only when work threw: the transaction is undone and the objects
      // follow while the exception passes on.
      if (ended) return;
      TransactionChanges written;
      context.coordinator_->endTransaction(false, &written, nullptr);
      context.takeBack(written);
    }
  } open{*this};
  const bool keep = work();
  TransactionChanges written;
  // Set before the call, so that an exception from here on does not make the destructor end the
  // transaction a second time.
  open.ended = true;
  if (coordinator_->endTransaction(keep, &written, keep ? error : nullptr)) return true;
  takeBack(written);
  return false;
}

void ManagedObjectContext::takeBack(const TransactionChanges& written) {
  // Observers first hear what was pending, then the way back.
  processPendingChanges();
  // Objects whose values may differ after the way back: those the transaction updated, and below
  // also those with unsaved edits or deletions. They are reported as updated if they stay.
  std::unordered_set<ManagedObjectID> reread(written.updated().begin(), written.updated().end());
  std::vector<std::shared_ptr<ManagedObject>> unsaved = std::move(inserted_);
  inserted_.clear();
  for (auto* list : {&updated_, &deleted_}) {
    for (const auto& o : *list) {
      reread.insert(o->id_);
      if (o->deleted_) notePendingInsert(o.get());  // observers saw it go
      o->updated_ = o->deleted_ = false;
    }
    list->clear();
  }
  // Every object is kept alive and let go of its relationships before any
  // is forgotten, so no pointer is left to one that goes: the rows read
  // again give the relationships back.
  std::vector<std::shared_ptr<ManagedObject>> all = unsaved;
  registry_.forEach([&](ManagedObject* o) { all.push_back(o->shared_from_this()); });
  for (const auto& o : all) {
    std::fill(o->toOne_.begin(), o->toOne_.end(), nullptr);
    for (auto& set : o->toMany_) set.clear();
    o->changed_.clear();
  }
  for (const auto& o : all) {
    // No row is left behind these: they were never saved, or their row was made by the
    // transaction. The deletion is noted before forgetObject, which clears the pending flags.
    if (o->inserted_ || written.madeRow(o->id_)) {
      o->inserted_ = false;
      notePendingDelete(o.get());
      forgetObject(o.get());
      continue;
    }
    // The others become faults and read the restored row at the next access; missing is cleared
    // because a row may be back.
    if (!o->fault_) makeFault(o.get());
    o->missing_ = false;
    if (reread.count(o->id_)) notePendingUpdate(o.get());
  }
  // Rows the transaction deleted are there again.
  if (!observers_.empty()) {
    for (const auto& id : written.deleted()) {
      // An object still registered was dealt with above. The others were forgotten when their
      // deletion was saved, and are made anew only so that observers can be told.
      if (registered(id)) continue;
      if (auto o = existingObjectWithID(id, nullptr)) notePendingInsert(o.get());
    }
  }
  processPendingChanges();
}

void ManagedObjectContext::postDidSave(const SavedObjectIDs& saved) {
  std::shared_ptr<void> sender = weak_from_this().lock();
  if (!sender) sender = ns::unownedObject(this);
  // Naming every saved object costs a string each: not made for no one.
  auto& center = ns::NotificationCenter::defaultCenter();
  if (!center.hasObservers(kManagedObjectContextDidSaveNotification, sender.get())) return;
  // IDs travel as URI strings, which a receiving context turns back into IDs through its own
  // coordinator.
  auto uris = [](const std::vector<ManagedObjectID>& ids) {
    ns::Array array;
    array.reserve(ids.size());
    for (const auto& id : ids) array.push_back(ns::Value(id.URIRepresentation()));
    return ns::Value(std::move(array));
  };
  ns::Dictionary info;
  info.set(kInsertedObjectsKey, uris(saved.inserted));
  info.set(kUpdatedObjectsKey, uris(saved.updated));
  info.set(kDeletedObjectsKey, uris(saved.deleted));
  center.post(kManagedObjectContextDidSaveNotification, sender, std::move(info));
}

// --- Merging ---

void ManagedObjectContext::mergeChangesFromContextDidSaveNotification(const ns::Notification& notification) {
  if (!coordinator_) return;
  SavedObjectIDs ids;
  auto read = [&](const char* key, std::vector<ManagedObjectID>* out) {
    const ns::Value* list = notification.userInfo().find(key);
    // A list that is absent counts as empty, and a URI the coordinator cannot resolve is left out.
    if (!list || !list->asArray()) return;
    for (const ns::Value& uri : *list->asArray()) {
      if (auto id = coordinator_->managedObjectIDForURIRepresentation(uri.stringValue())) out->push_back(*id);
    }
  };
  read(kInsertedObjectsKey, &ids.inserted);
  read(kUpdatedObjectsKey, &ids.updated);
  read(kDeletedObjectsKey, &ids.deleted);
  mergeChanges(ids);
}

// Brings in what another save changed: deletions first, then updates, then insertions, with one
// report at the end. Rows passed in read are used instead of asking the store, once each.
void ManagedObjectContext::mergeChanges(const SavedObjectIDs& changes, ObjectRows read) {
  if (!coordinator_) return;
  auto dropObject = [&](ManagedObject* o) {
    // Leaving the lists and the registry may drop the last reference while the object is still in
    // use here.
    std::shared_ptr<ManagedObject> keep = o->shared_from_this();
    removeFromChangeLists(o);
    // Deleted here as well: its deletion was noted when it was made, so it is not noted again, and
    // with the row gone there is nothing left to save.
    if (o->deleted_) {
      eraseObject(deleted_, o);
      o->deleted_ = false;
    } else {
      notePendingDelete(o);
    }
    forgetObject(o);
  };
  for (const auto& id : changes.deleted) {
    if (auto o = registered(id)) dropObject(o.get());
  }
  auto loadRow = [&](const ManagedObjectID& id, StoreRow* row, std::shared_ptr<PersistentStore>* store) {
    std::lock_guard<std::recursive_mutex> lock(coordinator_->storeMutex());
    *store = coordinator_->storeWithIdentifier(id.storeIdentifier());
    if (auto given = read.find(id); given != read.end()) {
      *row = std::move(given->second);
      read.erase(given);
      // A given row counts only together with its store, because callers use the store's
      // identifier when they get true.
      return *store != nullptr;
    }
    bool found = false;
    if (*store) (*store)->fetchRow(*id.entity(), id.primaryKey(), row, &found, nullptr);
    return found;
  };
  for (const auto& id : changes.updated) {
    auto o = registered(id);
    // A fault holds no old values and reads the new row when touched, so telling the observers is
    // enough.
    if (o && o->fault_) {
      notePendingUpdate(o.get());
      continue;
    }
    StoreRow row;
    std::shared_ptr<PersistentStore> store;
    bool found = loadRow(id, &row, &store);
    if (!found) {
      // The row went after the save being merged, so the object is treated like the deleted ones.
      if (o) dropObject(o.get());
      continue;
    }
    if (o) {
      // An unsaved deletion here stands, and the next save carries it out.
      if (o->deleted_) continue;
      // Merges property by property: if the title was edited here and the folder changed in the
      // store, the object keeps its own title and takes the new folder.
      applyRow(o.get(), row, true);
      notePendingUpdate(o.get());
    } else if (!observers_.empty()) {
      // Observers may now want an object they never fetched.
      notePendingUpdate(materialize(*id.entity(), store->internedIdentifier(), row));
    }
  }
  for (const auto& id : changes.inserted) {
    auto o = registered(id);
    if (!o) {
      StoreRow row;
      std::shared_ptr<PersistentStore> store;
      if (!loadRow(id, &row, &store)) continue;
      // An inserted row becomes an object even if nobody fetched it, so that it can be reported as
      // inserted.
      o = materialize(*id.entity(), store->internedIdentifier(), row)->shared_from_this();
    }
    notePendingInsert(o.get());
  }
  processPendingChanges();
}

}  // namespace cd
