/*
 * Looks up and replaces methods on runtime classes, and lists the objects an instance holds.
 * swizzleClass and currentImplementationForClass share one serial queue, so a read never sees a
 * replacement half done; the other lookups run directly on the caller's thread.
 */
#include "Libraries/TelemetryFoundation/ZULSwizzler.h"

#include <string>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

const std::shared_ptr<dispatch::Queue>& swizzlerQueue() {
  static const std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("com.zorori.ZULSwizzler");
  return queue;
}

rt::MethodKind kindOf(bool isClassSelector) {
  return isClassSelector ? rt::MethodKind::Class : rt::MethodKind::Instance;
}

}  // namespace

bool ZULSwizzler::swizzleClass(const std::shared_ptr<rt::Class>& cls, std::string_view selector, bool isClassSelector,
                               rt::IMP block) {
  if (!cls || selector.empty() || !block) return false;
  bool replaced = false;
  // Lookup, signature check and replacement form one queued step, so no other swizzle slips in
  // between. The captured locals stay valid because sync waits.
  swizzlerQueue()->sync([&] {
    rt::MethodKind kind = kindOf(isClassSelector);
    rt::IMP found = rt::methodImplementation(*cls, selector, kind);
    // Leaves replaced false, so the caller learns that nothing was changed.
    if (found && found->signature() != block->signature()) return;
    cls->setMethod(std::string(selector), std::move(block), kind);
    replaced = true;
  });
  return replaced;
}

rt::IMP ZULSwizzler::currentImplementationForClass(const std::shared_ptr<rt::Class>& cls, std::string_view selector,
                                                   bool isClassSelector) {
  if (!cls || selector.empty()) return nullptr;
  rt::IMP current;
  swizzlerQueue()->sync([&] { current = rt::methodImplementation(*cls, selector, kindOf(isClassSelector)); });
  return current;
}

std::vector<std::shared_ptr<const void>> ZULSwizzler::ivarObjectsForObject(std::string_view className,
                                                                          const void* instance,
                                                                          const std::type_info* type) {
  std::vector<std::shared_ptr<const void>> objects;
  // A null instance skips the lookup and ends in the same empty result as an unknown class name.
  std::shared_ptr<rt::Class> cls = instance ? rt::classFromString(className) : nullptr;
  if (!cls) return objects;
  // Members of another type of the same name would read what is not there.
  const std::type_info* owner = rt::classMembersType(className);
  // The check applies only when both types are known; without one of them, the class name alone
  // decides.
  if (type && owner && *owner != *type) return objects;
  for (const rt::ObjectMember& member : cls->objectMembers()) {
    if (auto held = member.read(instance)) objects.push_back(std::move(held));
  }
  return objects;
}

bool ZULSwizzler::selectorExistsInClass(std::string_view selector, const std::shared_ptr<rt::Class>& cls,
                                        bool isClassSelector) {
  // The null and empty tests come first, so cls is dereferenced only when it is set.
  return cls && !selector.empty() && rt::methodImplementation(*cls, selector, kindOf(isClassSelector)) != nullptr;
}
