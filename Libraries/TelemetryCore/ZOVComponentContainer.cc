/*
 * Collects creation blocks from registered libraries when a container is constructed, then builds
 * instances from them by protocol name. Libraries join a process-wide set under its own mutex, and
 * each container works from a copy of that set or from one passed in. Eager components go through
 * the same lookup as requested ones, so caching and conformance checks are alike for both.
 * Teardown has two separate parts, one for cached instances and one for the blocks.
 */
#include "Libraries/TelemetryCore/ZOVComponentContainer.h"

#include "Libraries/TelemetryCore/VIDUve.h"
#include "Libraries/TelemetryCore/ZOVLogger.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

struct ProcessRegistrants {
  std::mutex mutex;
  ZOVRegistrantSet set;
};

// Built on first call, so a library registering from another file's static initializer finds it
// ready whatever the load order.
ProcessRegistrants& processRegistrants() {
  static ProcessRegistrants* registrants = new ProcessRegistrants();  // lives for the whole process
  return *registrants;
}

}  // namespace

void ZOVComponentContainer::registerAsComponentRegistrant(const std::shared_ptr<ZOVLibrary>& library) {
  ProcessRegistrants& registrants = processRegistrants();
  std::lock_guard lock(registrants.mutex);
  registerAsComponentRegistrant(library, registrants.set);
}

void ZOVComponentContainer::registerAsComponentRegistrant(const std::shared_ptr<ZOVLibrary>& library,
                                                          ZOVRegistrantSet& set) {
  // A null library is ignored, and adding the same pointer twice keeps one entry.
  if (library) set.insert(library);
}

ZOVComponentContainer::ZOVComponentContainer(const std::shared_ptr<VIDUve>& app) : app_(app) {
  // Copied under the lock and used after its release, so a library's componentsToRegister() runs
  // without this non-recursive mutex held.
  ZOVRegistrantSet registrants;
  {
    ProcessRegistrants& process = processRegistrants();
    std::lock_guard lock(process.mutex);
    registrants = process.set;
  }
  // A null app counts as not the default one, so components of timing 2 stay lazy.
  populate(app && app->isDefaultApp(), registrants);
}

ZOVComponentContainer::ZOVComponentContainer(const std::shared_ptr<VIDUve>& app, const ZOVRegistrantSet& registrants)
    : app_(app) {
  populate(app && app->isDefaultApp(), registrants);
}

void ZOVComponentContainer::populate(bool isDefaultApp, const ZOVRegistrantSet& registrants) {
  eagerProtocolsToInstantiate_.emplace();
  for (const auto& registrant : registrants) {
    for (const ZOVComponent& component : registrant->componentsToRegister()) {
      const std::string& name = component.protocol().name();
      if (components_.count(name)) {
        ZOVLogAtErrorLevel(kZOVLoggerService, "I-COR000029",
                           "Attempted to register protocol %@, but it already has an implementation.", name);
        // The skipped component's timing is dropped as well: a duplicate marked eager does not
        // make the first one eager.
        continue;
      }
      components_.emplace(name, component.creationBlock());
      int64_t timing = component.instantiationTiming();
      if (timing == ZOVInstantiationTimingAlwaysEager ||
          (timing == ZOVInstantiationTimingEagerInDefaultApp && isDefaultApp)) {
        eagerProtocolsToInstantiate_->push_back(component.protocol());
      }
    }
  }
}

void ZOVComponentContainer::instantiateEagerComponents() {
  std::lock_guard lock(mutex_);
  if (eagerProtocolsToInstantiate_) {
    // A block may look up an eager protocol itself; iterate over a copy.
    std::vector<ZOVProtocol> eager = *eagerProtocolsToInstantiate_;
    for (const ZOVProtocol& protocol : eager) instanceForProtocol(protocol);
  }
  // An empty optional marks the pass as done, so a later call builds nothing.
  eagerProtocolsToInstantiate_.reset();
}

std::shared_ptr<ZOVComponentInstance> ZOVComponentContainer::instanceForProtocol(const ZOVProtocol& protocol) {
  std::lock_guard lock(mutex_);
  const std::string& name = protocol.name();
  // A cached instance is returned as it is, without running the block or repeating the conformance
  // check.
  if (auto cached = cachedInstances_.find(name); cached != cachedInstances_.end()) return cached->second;

  auto found = components_.find(name);
  // A component registered with an empty block still holds its name, but a request for it gives
  // null.
  if (found == components_.end() || !found->second) return nullptr;
  // A copy: the block may empty the table by tearing the container down.
  ZOVComponent::CreationBlock block = found->second;
  bool isCacheable = false;
  std::shared_ptr<ZOVComponentInstance> instance = block(*this, &isCacheable);
  if (!instance) return nullptr;
  if (!protocol.isConformedToBy(*instance)) {
    ZOVLogAtErrorLevel(kZOVLoggerService, "I-COR000030",
                       "An instance conforming to %@ was requested, but the instance provided does not conform to "
                       "the protocol",
                       name);
  }
  // Runs after the conformance check, which only logs, so a cacheable instance that does not
  // conform is kept too.
  if (isCacheable) cachedInstances_[name] = instance;
  return instance;
}

void ZOVComponentContainer::removeAllCachedInstances() {
  std::lock_guard lock(mutex_);
  std::shared_ptr<VIDUve> app = app_.lock();
  // A maintainer may call back into the container: tell them from a copy.
  std::vector<std::shared_ptr<ZOVComponentInstance>> cached;
  for (const auto& entry : cachedInstances_) cached.push_back(entry.second);
  for (const auto& instance : cached) {
    if (auto maintainer = std::dynamic_pointer_cast<ZOVComponentLifecycleMaintainer>(instance)) {
      maintainer->appWillBeDeleted(app);
    }
  }
  // Cleared only after the calls, so a maintainer can still get cached instances while being told.
  // Anything cached during the loop is dropped here without being told.
  cachedInstances_.clear();
}

void ZOVComponentContainer::removeAllComponents() {
  std::lock_guard lock(mutex_);
  // Cached instances are untouched and still handed out, so full teardown also needs
  // removeAllCachedInstances().
  components_.clear();
}

const bool ZOVComponentContainer::runtimeClass_ = rt::registerClassMembers<ZOVComponentContainer>(
    {rt::objectMember("app_", &ZOVComponentContainer::app_)});
