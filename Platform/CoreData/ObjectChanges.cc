/*
 * Folds the IDs of successive saves into one record: inserted keys widen a range per entity and
 * store, while updates and deletes of other rows are kept as lists. A save's inserts are taken in
 * before the rest, since madeRow judges by the ranges. objectIDs turns the ranges back into single
 * IDs.
 */
#include "Platform/CoreData/ObjectChanges.h"

#include <algorithm>

namespace cd {

void TransactionChanges::add(const SavedObjectIDs& saved) {
  for (const auto& id : saved.inserted) {
    auto range = std::find_if(made_.begin(), made_.end(), [&](const Made& m) {
      return m.entity == id.entity() && m.store == id.internedStoreIdentifier();
    });
    if (range == made_.end()) {
      made_.push_back({id.entity(), id.internedStoreIdentifier(), id.primaryKey(), id.primaryKey()});
    } else {
      // Keys 5, 7 and 6, arriving in that sequence, give the ranges 5 to 5, 5 to 7 and again 5 to
      // 7.
      range->first = std::min(range->first, id.primaryKey());
      range->last = std::max(range->last, id.primaryKey());
    }
  }
  // A row made here is all new: its later changes need no entry of their own.
  for (const auto& id : saved.updated)
    if (!madeRow(id)) updated_.push_back(id);
  for (const auto& id : saved.deleted)
    if (!madeRow(id)) deleted_.push_back(id);
}

bool TransactionChanges::madeRow(const ManagedObjectID& id) const {
  for (const Made& m : made_)
    if (m.entity == id.entity() && m.store == id.internedStoreIdentifier())
      return id.primaryKey() >= m.first && id.primaryKey() <= m.last;
  return false;
}

SavedObjectIDs TransactionChanges::objectIDs() const {
  SavedObjectIDs ids;
  for (const Made& m : made_)
    for (int64_t key = m.first; key <= m.last; ++key) ids.inserted.push_back(ManagedObjectID::permanent(m.entity, m.store, key));
  ids.updated = updated_;
  ids.deleted = deleted_;
  return ids;
}

}  // namespace cd
