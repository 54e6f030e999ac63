/*
 * Runs each bundle change as load, transform and save inside one block of the instance's serial
 * queue, so no other change can slip in between the read and the write. Synchronous changes may
 * use the caller's variables by reference because the block ends before they return, while queued
 * ones own what they use. A registry under its own mutex finds the instance of an ID through weak
 * pointers, so it keeps none of them alive.
 */
#include "Libraries/TelemetryCore/HeartbeatStorage.h"

#include "Platform/Runtime/ClassMembers.h"

#include <map>
#include <mutex>

namespace zovcore {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<HeartbeatStorage>> instances;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives for the whole process
  return *r;
}

std::optional<HeartbeatsBundle> loadBundle(Storage& storage) {
  std::optional<ns::Data> data = storage.read();
  if (!data || data->empty()) return std::nullopt;
  return decodeHeartbeatsBundle(*data);
}

bool saveBundle(Storage& storage, const std::optional<HeartbeatsBundle>& bundle) {
  return storage.write(bundle ? std::optional<ns::Data>(encodeHeartbeatsBundle(*bundle)) : std::nullopt);
}

}  // namespace

std::shared_ptr<HeartbeatStorage> HeartbeatStorage::sharedStorage(const std::string& id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto found = r.instances.find(id); found != r.instances.end()) {
    // A null result means the last holder has let go but the entry is not yet erased; the new
    // instance then replaces it below.
    if (auto live = found->second.lock()) return live;
  }
  auto storage = std::make_shared<HeartbeatStorage>(id, FileStorage::storageForID(id));
  r.instances[id] = storage;
  return storage;
}

HeartbeatStorage::HeartbeatStorage(std::string id, std::unique_ptr<Storage> storage)
    : id_(std::move(id)), storage_(std::move(storage)), queue_(dispatch::Queue::serial("com.heartbeat.storage." + id_)) {}

// Only a dead entry is removed: a new instance may already stand under the ID.
HeartbeatStorage::~HeartbeatStorage() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto found = r.instances.find(id_); found != r.instances.end() && found->second.expired()) {
    r.instances.erase(found);
  }
}

void HeartbeatStorage::updateBundleSync(const Transform& transform) {
  queue_->sync([&] { saveBundle(*storage_, transform(loadBundle(*storage_))); });
}

void HeartbeatStorage::updateBundleAsync(Transform transform) {
  // This pointer can be the last one, so the destructor may run on the queue; it must not wait for
  // the queue.
  queue_->async([self = shared_from_this(), transform = std::move(transform)] {
    saveBundle(*self->storage_, transform(loadBundle(*self->storage_)));
  });
}

bool HeartbeatStorage::replaceBundle(const Transform& transform, std::optional<HeartbeatsBundle>* previous) {
  bool saved = false;
  queue_->sync([&] {
    std::optional<HeartbeatsBundle> loaded = loadBundle(*storage_);
    // The transform gets a copy, which leaves `loaded` intact for `*previous`.
    saved = saveBundle(*storage_, transform(loaded));
    if (saved && previous) *previous = std::move(loaded);
  });
  return saved;
}

}  // namespace zovcore

const bool zovcore::HeartbeatStorage::runtimeClass_ = rt::registerClassMembers<zovcore::HeartbeatStorage>(
    {rt::objectMember("storage_", &HeartbeatStorage::storage_), rt::objectMember("queue_", &HeartbeatStorage::queue_)});
