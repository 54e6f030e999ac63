/*
 * Implements look-up, assignment and lifetime over the chain of parents. Reads and assignments
 * walk outward from this scope to the nearest binding; a frozen scope ends an assignment but not a
 * read. The parent is an owning pointer and the root a raw one, so the root pointer is good only
 * while the parent is held.
 */
#include "Libraries/Measurement/EventEditing/MSRPScope.h"

#include <atomic>
#include <utility>

#include "Libraries/Measurement/EventEditing/MSRPUndefinedValue.h"
#include "Platform/Runtime/ClassMembers.h"

// Asking the parent for its heap makes the root's heap if there is none yet, so the first child
// brings it into being.
std::shared_ptr<MSRPHeap> MSRPScope::heapOf(const std::shared_ptr<MSRPScope>& parent) {
  return parent ? parent->heap().shared_from_this() : nullptr;
}

// A root joins its heap only when the heap is made; a child joins its
// root's heap at once.
namespace {
std::atomic<long> gLiveScopes{0};
}  // namespace

// The order matters: the base reads parentScope before it is moved from, and root_ reads parent_,
// which must therefore stay declared first.
MSRPScope::MSRPScope(std::shared_ptr<MSRPScope> parentScope)
    : MSRPHeapObject(heapOf(parentScope)), parent_(std::move(parentScope)), root_(parent_ ? parent_->root_ : this) {
  gLiveScopes.fetch_add(1, std::memory_order_relaxed);
}

MSRPScope::~MSRPScope() {
  gLiveScopes.fetch_sub(1, std::memory_order_relaxed);
  // Handed over instead of simply dropped, so that freeing a long chain does not nest one
  // destructor per scope.
  MSRPReleaseLater(std::move(parent_));
}

long MSRPScope::liveCount() { return gLiveScopes.load(std::memory_order_relaxed); }

std::shared_ptr<MSRPScope> MSRPScope::createChildScope() { return std::make_shared<MSRPScope>(shared_from_this()); }

MSRPHeap& MSRPScope::rootHeap() {
  if (root_ != this) return root_->heap();
  if (!heap_) {
    heap_ = std::make_shared<MSRPHeap>();
    // Once joined, heap() answers from the joined heap and no longer comes here.
    join(heap_);
  }
  return *heap_;
}

bool MSRPScope::hasName(const std::u16string& name) const {
  for (const MSRPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
    if (scope->contents_.hasName(name)) return true;
  }
  return false;
}

MSRPValueRef MSRPScope::valueForName(const std::u16string& name) const {
  for (const MSRPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
    if (const MSRPValueRef* value = scope->contents_.find(name)) return *value;
  }
  return MSRPUndefinedValue::sharedInstance();
}

void MSRPScope::addValue(MSRPValueRef value, const std::u16string& name) { contents_.setValue(std::move(value), name); }

void MSRPScope::addImmutableValue(MSRPValueRef value, const std::u16string& name) {
  contents_.setImmutableValue(std::move(value), name);
}

bool MSRPScope::assignExisting(MSRPValueRef value, const std::u16string& name) {
  for (MSRPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
    if (scope->contents_.isImmutable()) {
      // Frozen on the way: nothing is written, whether or not a binding
      // lies beyond.
      return scope->hasName(name);
    }
    if (scope->contents_.replaceExisting(value, name)) return true;
  }
  return false;
}

void MSRPScope::setValue(MSRPValueRef value, const std::u16string& name) {
  // An unknown name behind a frozen enclosing scope gets NO from assignExisting and is still
  // defined here, provided this scope is not frozen itself.
  if (assignExisting(value, name) || contents_.isImmutable()) return;
  contents_.setValue(std::move(value), name);
}

void MSRPScope::forEachReference(MSRPReferenceVisitor& visitor) const {
  if (parent_) visitor.visit(parent_.get());
  contents_.forEachReference(visitor);
}

void MSRPScope::dropReferences() {
  contents_.dropReferences();
  // Reset before the parent goes, since that may free the old root; from here on the scope is a
  // root of its own.
  root_ = this;
  MSRPReleaseLater(std::move(parent_));
}

const bool MSRPScope::runtimeClass_ = rt::registerClassMembers<MSRPScope>(
    {rt::objectMember("parent_", &MSRPScope::parent_),
     rt::objectMember("heap_", &MSRPScope::heap_)});
