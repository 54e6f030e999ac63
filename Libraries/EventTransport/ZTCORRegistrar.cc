/*
 * Keeps the uploader, storage and metrics controller registered for each upload target and passes
 * app lifecycle events on to uploaders and storages. The three maps are touched only on one serial
 * queue: registrations are queued without waiting, while the getters wait and return copies. A
 * getter therefore sees the registrations its caller made before it. The two free functions at the
 * end run the transport's start-up and then look a target up in such a copy.
 */
#include "Libraries/EventTransport/ZTCORRegistrar.h"

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORTransportStartUp.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"

namespace {

// An object as "%@" shows one that has no description of its own.
template <class T>
std::string describe(const std::shared_ptr<T>& object) {
  if (!object) return "(null)";
  // The cast to const void* gives the address of the complete object, so an object registered
  // through two different interfaces shows the same address in the log.
  return ns::format("<%@: %p>", rt::classNameOf(*object), dynamic_cast<const void*>(object.get()));
}

}  // namespace

std::shared_ptr<ZTCORRegistrar> ZTCORRegistrar::sharedInstance() {
  // Owned by a shared_ptr from the start, which the register methods need for shared_from_this.
  static const auto registrar = std::make_shared<ZTCORRegistrar>();
  return registrar;
}

ZTCORRegistrar::ZTCORRegistrar() : registrarQueue_(dispatch::Queue::serial("com.zorori.ZTCORRegistrar")) {}

void ZTCORRegistrar::registerUploader(std::shared_ptr<ZTCORUploader> uploader, ZTCORUploadTargetID target) {
  // Capturing self keeps the registrar alive until the block has run. A second registration for
  // the same target replaces the first.
  registrarQueue_->async([self = shared_from_this(), uploader, target] {
    ZTCORLogDebug("Registered an uploader: %@ for target:%ld", describe(uploader), static_cast<long>(target));
    self->targetToUploader_[target] = uploader;
  });
}

void ZTCORRegistrar::removeUploadersForTesting() {
  // Waits for the queue, so registrations queued earlier are cleared too. Storages and metrics
  // controllers stay.
  registrarQueue_->sync([this] { targetToUploader_.clear(); });
}

void ZTCORRegistrar::registerStorage(std::shared_ptr<ZTCORStorageProtocol> storage, ZTCORUploadTargetID target) {
  registrarQueue_->async([self = shared_from_this(), storage, target] {
    ZTCORLogDebug("Registered storage: %@ for target:%ld", describe(storage), static_cast<long>(target));
    self->targetToStorage_[target] = storage;
    // Storage and controller may be registered in either order, so both methods try to connect
    // them and the later one succeeds. Without this call, a storage registered after its
    // controller would have no delegate set here.
    self->connectDelegateForTarget(target);
  });
}

void ZTCORRegistrar::registerMetricsController(std::shared_ptr<ZTCORMetricsControllerProtocol> controller,
                                               ZTCORUploadTargetID target) {
  registrarQueue_->async([self = shared_from_this(), controller, target] {
    ZTCORLogDebug("Registered metrics controller: %@ for target:%ld", describe(controller), static_cast<long>(target));
    self->targetToMetricsController_[target] = controller;
    // Also covers replacing the controller: the storage already registered is pointed at the new
    // one.
    self->connectDelegateForTarget(target);
  });
}

// Must run on the registrar queue, because it reads two maps directly.
void ZTCORRegistrar::connectDelegateForTarget(ZTCORUploadTargetID target) {
  auto storage = targetToStorage_.find(target);
  // No storage yet is normal when the controller comes first; registerStorage calls this again
  // later.
  if (storage == targetToStorage_.end() || !storage->second) return;
  auto controller = targetToMetricsController_.find(target);
  std::shared_ptr<ZTCORStorageDelegate> delegate;
  if (controller != targetToMetricsController_.end()) delegate = controller->second;
  // Set even when no controller is found. The null delegate then clears whatever the storage had
  // before.
  storage->second->setDelegate(delegate);
}

std::map<ZTCORUploadTargetID, std::shared_ptr<ZTCORUploader>> ZTCORRegistrar::targetToUploader() const {
  std::map<ZTCORUploadTargetID, std::shared_ptr<ZTCORUploader>> copy;
  // Copied on the queue, so the caller can walk the result while new registrations go on. The
  // components themselves are shared, not copied.
  registrarQueue_->sync([&] { copy = targetToUploader_; });
  return copy;
}

std::map<ZTCORUploadTargetID, std::shared_ptr<ZTCORStorageProtocol>> ZTCORRegistrar::targetToStorage() const {
  std::map<ZTCORUploadTargetID, std::shared_ptr<ZTCORStorageProtocol>> copy;
  registrarQueue_->sync([&] { copy = targetToStorage_; });
  return copy;
}

std::map<ZTCORUploadTargetID, std::shared_ptr<ZTCORMetricsControllerProtocol>>
ZTCORRegistrar::targetToMetricsController() const {
  std::map<ZTCORUploadTargetID, std::shared_ptr<ZTCORMetricsControllerProtocol>> copy;
  registrarQueue_->sync([&] { copy = targetToMetricsController_; });
  return copy;
}

void ZTCORRegistrar::forEachComponent(const std::function<void(ZTCORLifecycleProtocol&)>& call) {
  // Works on copies and calls the components outside the queue, so a component may use the
  // registrar's getters from its handler without blocking on itself. Uploaders are told before
  // storages, and metrics controllers are not told. A component registered for two targets gets
  // the call twice.
  auto uploaders = targetToUploader();
  auto storages = targetToStorage();
  for (const auto& [target, uploader] : uploaders) {
    // A null can be registered like any other value, so each entry is checked.
    if (uploader) call(*uploader);
  }
  for (const auto& [target, storage] : storages) {
    if (storage) call(*storage);
  }
}

void ZTCORRegistrar::appWillBackground(const std::shared_ptr<ZTCORApplicationProtocol>& application) {
  forEachComponent([&](ZTCORLifecycleProtocol& component) { component.appWillBackground(application); });
}

void ZTCORRegistrar::appWillForeground(const std::shared_ptr<ZTCORApplicationProtocol>& application) {
  forEachComponent([&](ZTCORLifecycleProtocol& component) { component.appWillForeground(application); });
}

void ZTCORRegistrar::appWillTerminate(const std::shared_ptr<ZTCORApplicationProtocol>& application) {
  forEachComponent([&](ZTCORLifecycleProtocol& component) { component.appWillTerminate(application); });
}

std::shared_ptr<ZTCORStoragePromiseProtocol> ZTCORRegistrarStorageForTarget(ZTCORUploadTargetID target) {
  // Comes before the lookup, so whatever start-up has registered by the time it returns is in the
  // copy taken next.
  ZTCORTransportStartUp();
  auto storages = ZTCORRegistrar::sharedInstance()->targetToStorage();
  auto found = storages.find(target);
  // Null has three causes here: nothing registered for the target, a null registered, or a storage
  // that does not implement ZTCORStoragePromiseProtocol.
  return found == storages.end() ? nullptr : std::dynamic_pointer_cast<ZTCORStoragePromiseProtocol>(found->second);
}

std::shared_ptr<ZTCORMetricsControllerProtocol> ZTCORRegistrarMetricsControllerForTarget(ZTCORUploadTargetID target) {
  // Start-up goes first for the same reason as in the storage lookup.
  ZTCORTransportStartUp();
  auto controllers = ZTCORRegistrar::sharedInstance()->targetToMetricsController();
  auto found = controllers.find(target);
  return found == controllers.end() ? nullptr : found->second;
}

// Runs during static initialization, independent of when sharedInstance first builds the
// registrar.
const bool ZTCORRegistrar::runtimeClass_ = rt::registerClassMembers<ZTCORRegistrar>(
    {rt::objectMember("registrarQueue_", &ZTCORRegistrar::registrarQueue_)});
