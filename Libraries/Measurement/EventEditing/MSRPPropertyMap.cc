/*
 * Keeps named values in a vector in the order they were added, found by a scan while there are few
 * and through an index from name to position once there are more than kIndexedSize. Adding or
 * overwriting leaves the existing positions alone; removing a name or emptying the map disturbs
 * them and takes a new stamp. The byte charge follows the entries as they come and go, and values
 * pushed out go to MSRPReleaseLater.
 */
#include "Libraries/Measurement/EventEditing/MSRPPropertyMap.h"

#include <atomic>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

MSRPPropertyMap::~MSRPPropertyMap() {
  for (Entry& e : entries_) MSRPReleaseLater(std::move(e.value));
}

uint64_t MSRPPropertyMap::newStamp() {
  // Each thread takes its stamps from the shared count a block at a time:
  // a map is made, and a call scope emptied, at every call.
  constexpr uint64_t kBlock = 4096;
  // Relaxed order is enough, since threads need only distinct block numbers: block 0 covers 0 to
  // 4095 (0 itself is skipped), block 1 covers 4096 to 8191.
  static std::atomic<uint64_t> blocks{0};
  thread_local uint64_t next = 0;
  thread_local uint64_t end = 0;
  constexpr uint64_t kStampMask = (uint64_t{1} << (64 - kSlotIndexBits)) - 1;
  uint64_t stamp;
  do {
    if (next == end) {
      next = blocks.fetch_add(1, std::memory_order_relaxed) * kBlock;
      end = next + kBlock;
    }
    stamp = next++ & kStampMask;
  } while (stamp == 0);  // never 0, so that no slot is 0
  return stamp;
}

const MSRPPropertyMap::Entry* MSRPPropertyMap::entry(const std::u16string& name) const {
  // An empty index means a small map, not an empty one.
  if (!index_.empty()) {
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : &entries_[found->second];
  }
  for (const Entry& e : entries_) {
    if (MSRPSameText(e.name, name)) return &e;
  }
  return nullptr;
}

MSRPPropertyMap::Entry* MSRPPropertyMap::entry(const std::u16string& name) {
  return const_cast<Entry*>(static_cast<const MSRPPropertyMap*>(this)->entry(name));
}

bool MSRPPropertyMap::hasName(const std::u16string& name) const { return entry(name) != nullptr; }

const MSRPValueRef* MSRPPropertyMap::find(const std::u16string& name) const {
  const Entry* e = entry(name);
  return e ? &e->value : nullptr;
}

MSRPValueRef MSRPPropertyMap::valueForName(const std::u16string& name) const {
  const Entry* e = entry(name);
  return e ? e->value : MSRPUndefinedValue::sharedInstance();
}

// Writes to an immutable map or a fixed entry are dropped without an error. An existing entry that
// is not fixed keeps its position and takes on the new fixed state.
void MSRPPropertyMap::store(MSRPValueRef value, const std::u16string& name, bool fix) {
  if (immutable_) return;
  value = MSRPValueOrUndefined(std::move(value));
  if (Entry* e = entry(name)) {
    if (e->fixed) return;
    // The old value may be the last owner of a long chain.
    MSRPReleaseLater(std::exchange(e->value, std::move(value)));
    e->fixed = fix;
    return;
  }
  // Most maps and scopes hold a few names: one allocation for them.
  if (entries_.empty()) entries_.reserve(4);
  entries_.push_back(Entry{name, std::move(value), fix});
  charge_.set(charge_.bytes() + entryBytes(name));
  if (!index_.empty()) {
    index_.emplace(name, entries_.size() - 1);
  } else if (entries_.size() > kIndexedSize) {
    // The first entry past kIndexedSize indexes all of them at once; later ones are added singly.
    reindex();
  }
}

bool MSRPPropertyMap::replaceExisting(MSRPValueRef value, const std::u16string& name) {
  Entry* e = entry(name);
  return e != nullptr && replace(*e, std::move(value));
}

void MSRPPropertyMap::setValue(MSRPValueRef value, const std::u16string& name) { store(std::move(value), name, false); }

void MSRPPropertyMap::setImmutableValue(MSRPValueRef value, const std::u16string& name) {
  store(std::move(value), name, true);
}

void MSRPPropertyMap::removeValueForName(const std::u16string& name) {
  if (immutable_) return;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!MSRPSameText(it->name, name)) continue;
    if (it->fixed) return;
    MSRPReleaseLater(std::move(it->value));
    // Must come before the erase, which destroys the name being measured.
    charge_.set(charge_.bytes() - entryBytes(it->name));
    entries_.erase(it);
    // Erasing moves later entries down: without b, the c of a, b, c goes from position 2 to 1, so
    // old positions and the index no longer hold.
    stamp_ = newStamp();
    if (!index_.empty()) reindex();
    return;
  }
}

std::vector<std::u16string> MSRPPropertyMap::allNames() const {
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

void MSRPPropertyMap::reindex() {
  index_.clear();
  // A map that has shrunk to this size goes back to scanning.
  if (entries_.size() <= kIndexedSize) return;
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
}

void MSRPPropertyMap::forEachReference(MSRPReferenceVisitor& visitor) const {
  for (const Entry& e : entries_) MSRPVisitValue(visitor, e.value);
}

// Empties even immutable maps and fixed entries, and leaves the charge of a map without entries.
void MSRPPropertyMap::dropReferences() {
  for (Entry& e : entries_) MSRPReleaseLater(std::move(e.value));
  entries_.clear();
  index_.clear();
  stamp_ = newStamp();
  charge_.set(MSRPPropertyMapBytes);
}
