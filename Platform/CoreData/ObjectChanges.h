// Sets of objects that changed together: what a context reports to its
// fetched-results controllers when it processes pending changes; and, as
// IDs, what a save announces (its notification names them, and other
// contexts merge them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/CoreData/ManagedObjectID.h"
#include "Platform/CoreData/StoreRow.h"

namespace cd {

class ManagedObject;

struct ObjectChanges {
  std::vector<std::shared_ptr<ManagedObject>> inserted;
  std::vector<std::shared_ptr<ManagedObject>> updated;
  std::vector<std::shared_ptr<ManagedObject>> deleted;

  bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

struct SavedObjectIDs {
  std::vector<ManagedObjectID> inserted;
  std::vector<ManagedObjectID> updated;
  std::vector<ManagedObjectID> deleted;
};

// Rows of objects as a store held them once saved, by the objects' IDs:
// read by another coordinator's connection, so that a context merging the
// save need not read them again.
using ObjectRows = std::unordered_map<ManagedObjectID, StoreRow>;

// What the saves of one transaction of several saves wrote
// (ManagedObjectContext::saveAtomically). Its rows are made by it alone
// (nothing else writes while it runs), and keys are handed out upwards, so
// its inserted rows are kept as one range of keys per store and entity:
// a transaction of a hundred thousand new rows costs a few numbers.
class TransactionChanges {
 public:
  void add(const SavedObjectIDs& saved);
  // Whether the transaction made the row: its key lies in a range made.
  bool madeRow(const ManagedObjectID& id) const;
  const std::vector<ManagedObjectID>& updated() const { return updated_; }
  const std::vector<ManagedObjectID>& deleted() const { return deleted_; }
  bool empty() const { return made_.empty() && updated_.empty() && deleted_.empty(); }
  // Every change as IDs, for contexts that merge them (a made row deleted
  // again is among the inserted and reads as gone).
  SavedObjectIDs objectIDs() const;

 private:
  struct Made {
    const EntityDescription* entity;
    const std::string* store;
    int64_t first, last;
  };
  std::vector<Made> made_;
  std::vector<ManagedObjectID> updated_;
  std::vector<ManagedObjectID> deleted_;
};

// Told synchronously, on the context's queue, after the context processed
// pending changes (fetched-results controllers implement it).
class ContextChangeObserver {
 public:
  virtual ~ContextChangeObserver() = default;
  virtual void contextObjectsDidChange(const ObjectChanges& changes) = 0;
};

}  // namespace cd
