// The names and values behind maps, functions, arrays and scopes, in the
// order the names were first stored. A name can be fixed (a constant) and
// the whole map frozen; writes and removals that meet either are ignored
// without an error, as programs expect of constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Libraries/Measurement/EventEditing/MSRPRunBudget.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"
#include "Libraries/Measurement/EventEditing/MSRPTextMap.h"
#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"

class MSRPPropertyMap {
 public:
  // Charges its table to the current heap's live bytes (MSRPRunBudget.h).
  MSRPPropertyMap() : stamp_(newStamp()) { charge_.set(MSRPPropertyMapBytes); }
  ~MSRPPropertyMap();
  MSRPPropertyMap(const MSRPPropertyMap&) = delete;
  MSRPPropertyMap& operator=(const MSRPPropertyMap&) = delete;

  bool hasName(const std::u16string& name) const;
  // Stores unless the map is frozen or the name fixed. Null stores undefined.
  void setValue(MSRPValueRef value, const std::u16string& name);
  // The same, and fixes the name.
  void setImmutableValue(MSRPValueRef value, const std::u16string& name);
  // When the name is present: stores as setValue does and answers YES.
  bool replaceExisting(MSRPValueRef value, const std::u16string& name);
  // The stored value, or undefined.
  MSRPValueRef valueForName(const std::u16string& name) const;
  // The stored value, or null when the name is absent.
  const MSRPValueRef* find(const std::u16string& name) const;
  // Removes unless the map is frozen or the name fixed.
  void removeValueForName(const std::u16string& name);
  void makeImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }
  std::vector<std::u16string> allNames() const;
  size_t count() const { return entries_.size(); }

  // Slots: where a name lies, remembered by a statement so that its next
  // step finds it without comparing names. A slot holds the map's stamp,
  // which is new for every map and changes whenever entries go (new ones
  // are appended, so the others keep their places); a slot of another map
  // or of an older layout finds nothing. 0 is never a slot.
  uint64_t slotOf(const std::u16string& name) const {
    const Entry* e = entry(name);
    size_t index = e == nullptr ? kSlotIndexes : static_cast<size_t>(e - entries_.data());
    return index < kSlotIndexes ? (stamp_ << kSlotIndexBits) | index : 0;
  }
  // The value at the slot, or null when the slot is not this map's now.
  const MSRPValueRef* valueAtSlot(uint64_t slot) const {
    const Entry* e = entryAtSlot(slot);
    return e ? &e->value : nullptr;
  }
  // replaceExisting at a slot: NO when the slot is not this map's now.
  bool replaceAtSlot(uint64_t slot, MSRPValueRef value) {
    Entry* e = const_cast<Entry*>(entryAtSlot(slot));
    return e != nullptr && replace(*e, std::move(value));
  }

  // For the heap object that holds the map (MSRPHeap.h).
  void forEachReference(MSRPReferenceVisitor& visitor) const;
  void dropReferences();
  // Lets go of every entry, fixed ones too, and charges the table or not:
  // a scope kept for a function's next call holds no live memory.
  void empty(bool charged) {
    dropReferences();
    charge_.set(charged ? MSRPPropertyMapBytes : 0);
  }

 private:
  struct Entry {
    std::u16string name;
    MSRPValueRef value;
    bool fixed = false;
  };
  static constexpr unsigned kSlotIndexBits = 24;
  static constexpr size_t kSlotIndexes = size_t{1} << kSlotIndexBits;
  // A stamp no map has had (the low 40 bits of a process-wide count).
  static uint64_t newStamp();
  const Entry* entryAtSlot(uint64_t slot) const {
    return (slot >> kSlotIndexBits) == stamp_ ? &entries_[slot & (kSlotIndexes - 1)] : nullptr;
  }
  // Stores into a present entry as setValue does; YES.
  bool replace(Entry& e, MSRPValueRef value) {
    if (immutable_ || e.fixed) return true;
    // The old value may be the last owner of a long chain.
    MSRPReleaseLater(std::exchange(e.value, MSRPValueOrUndefined(std::move(value))));
    return true;
  }
  // A small map is searched in order; a larger one keeps an index.
  static constexpr size_t kIndexedSize = 8;
  const Entry* entry(const std::u16string& name) const;
  Entry* entry(const std::u16string& name);
  void store(MSRPValueRef value, const std::u16string& name, bool fix);
  void reindex();
  // An entry holds its name besides its value.
  static size_t entryBytes(const std::u16string& name) { return MSRPEntryBytes + name.size() * MSRPUnitBytes; }

  std::vector<Entry> entries_;
  MSRPTextMap<size_t> index_;
  bool immutable_ = false;
  uint64_t stamp_;
  MSRPLiveCharge charge_;
};
