// A scope: the names a program declares at one level, and the chain of
// enclosing scopes up to a root (no parent). Reading a name climbs the
// chain; declaring defines it here; assigning updates the nearest scope
// that has it, or defines it here when none does. A fixed name (a
// constant) and a frozen scope ignore writes without an error.
//
// The root of a chain also keeps the chain's heap (MSRPHeap.h) with its
// run budget (MSRPRunBudget.h); every scope reaches its root directly,
// without a name look-up. A scope holds its parent, so a chain lives as
// long as its deepest scope does.
#pragma once

#include <memory>
#include <string>

#include "Libraries/Measurement/EventEditing/MSRPHeap.h"
#include "Libraries/Measurement/EventEditing/MSRPPropertyMap.h"
#include "Libraries/Measurement/EventEditing/MSRPRuntimeValue.h"

class MSRPScope : public std::enable_shared_from_this<MSRPScope>, public MSRPHeapObject {
 public:
  // Null makes a root.
  explicit MSRPScope(std::shared_ptr<MSRPScope> parentScope);
  ~MSRPScope() override;

  std::shared_ptr<MSRPScope> createChildScope();
  const std::shared_ptr<MSRPScope>& parentScope() const { return parent_; }

  // Whether this scope or an enclosing one has the name.
  bool hasName(const std::u16string& name) const;
  // The nearest binding's value, or undefined.
  MSRPValueRef valueForName(const std::u16string& name) const;
  // Declares (or redeclares) the name here.
  void addValue(MSRPValueRef value, const std::u16string& name);
  // Declares the name here as a constant.
  void addImmutableValue(MSRPValueRef value, const std::u16string& name);
  // Assigns: nothing when a scope on the way to the binding (this one
  // included) is frozen; the binding's scope stores it unless the name is
  // fixed there; with no binding anywhere it is defined here.
  void setValue(MSRPValueRef value, const std::u16string& name);
  // The same for a name that has a binding, answering YES; NO and nothing
  // stored when no scope of the chain has it.
  bool assignExisting(MSRPValueRef value, const std::u16string& name);
  // The names declared in this scope itself.
  const MSRPPropertyMap& ownNames() const { return contents_; }
  MSRPPropertyMap& ownNames() { return contents_; }
  // Freezes this scope's own names.
  void makeImmutable() { contents_.makeImmutable(); }
  bool isImmutable() const { return contents_.isImmutable(); }
  // A function's call scope kept for its next call: emptied and charging
  // nothing while it waits, then charged again as a new scope is.
  void setWaiting(bool waiting) { contents_.empty(!waiting); }

  // The chain's root, its run budget, and its heap (made when first asked).
  MSRPScope& rootScope() { return *root_; }
  MSRPRunBudget& runBudget() { return heap().runBudget(); }
  MSRPHeap& heap() {
    // Every scope joins its chain's heap: a child when made, the root when
    // its heap is.
    if (MSRPHeap* joined = joinedHeap()) return *joined;
    return rootHeap();
  }

  void forEachReference(MSRPReferenceVisitor& visitor) const override;
  void dropReferences() override;
  long ownerCount() const override { return weak_from_this().use_count(); }
  std::shared_ptr<const void> keepAlive() const override { return weak_from_this().lock(); }

  // Scopes alive in the process now, so tests can see that memory returns.
  static long liveCount();

 private:
  MSRPHeap& rootHeap();
  static std::shared_ptr<MSRPHeap> heapOf(const std::shared_ptr<MSRPScope>& parent);

  std::shared_ptr<MSRPScope> parent_;
  MSRPScope* root_;  // this for a root; the parents keep it alive
  MSRPPropertyMap contents_;
  std::shared_ptr<MSRPHeap> heap_;   // a root's only
  static const bool runtimeClass_;  // its object members, registered with the runtime
};
