/*
 * Subscribes to three application notifications and relays each one to a fixed list of components.
 * Subscription starts at the end of construction and stops in the destructor, so the object's
 * lifetime is the span in which events are relayed. Each relay method walks the list in order on
 * the calling thread, skips entries that opted out or have no object, and hands the rest the same
 * application object.
 */
#include "Libraries/EventTransport/ZTCORLifecycle.h"

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Libraries/EventTransport/ZTCORRegistrar.h"
#include "Libraries/EventTransport/ZTCORTransformer.h"
#include "Libraries/EventTransport/ZTCORUploadCoordinator.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Runtime/ClassMembers.h"

// The function-local static is built on the first call, even with several threads calling at once,
// and that call also obtains the shared instances of the components.
std::shared_ptr<ZTCORLifecycle> ZTCORLifecycle::sharedInstance() {
  static const auto lifecycle = std::make_shared<ZTCORLifecycle>();
  return lifecycle;
}

// The order of the rows is the order of the calls. The flags are background, foreground and
// terminate; rows without flags take the defaults, all true.
ZTCORLifecycle::ZTCORLifecycle()
    : ZTCORLifecycle({{"ZTCORTransformer", ZTCORTransformer::sharedInstance(), false, false, true},
                      {"ZTCORUploadCoordinator", ZTCORUploadCoordinator::sharedInstance()},
                      {"ZTCORRegistrar", ZTCORRegistrar::sharedInstance()}},
                     ZTCORApplication::sharedApplication()) {}

ZTCORLifecycle::ZTCORLifecycle(std::vector<Component> components,
                               std::shared_ptr<ZTCORApplicationProtocol> application)
    : components_(std::move(components)),
      application_(application ? std::move(application) : ZTCORApplication::sharedApplication()) {
  // Must come last, because a notification posted on another thread may arrive at once and needs
  // both members set.
  observe();
}

// The observer blocks hold a bare this, so they must be gone before the object is.
ZTCORLifecycle::~ZTCORLifecycle() { ns::NotificationCenter::defaultCenter().removeObserver(this); }

void ZTCORLifecycle::observe() {
  auto& center = ns::NotificationCenter::defaultCenter();
  // All three blocks are registered under this as the observer, which lets the destructor drop
  // them with one call.
  center.addObserver(
      this, [this](const ns::Notification&) { appWillBackground(); }, kZTCORApplicationDidEnterBackgroundNotification,
      nullptr);
  center.addObserver(
      this, [this](const ns::Notification&) { appWillForeground(); }, kZTCORApplicationWillEnterForegroundNotification,
      nullptr);
  center.addObserver(
      this, [this](const ns::Notification&) { appWillTerminate(); }, kZTCORApplicationWillTerminateNotification,
      nullptr);
}

void ZTCORLifecycle::appWillBackground() {
  for (const auto& component : components_) {
    // Under the default list this skips the transformer, whose background flag is false.
    if (!component.background || !component.object) continue;
    ZTCORLogDebug("Signaling %@ that the app is backgrounding.", component.name);
    component.object->appWillBackground(application_);
  }
}

void ZTCORLifecycle::appWillForeground() {
  for (const auto& component : components_) {
    if (!component.foreground || !component.object) continue;
    ZTCORLogDebug("Signaling %@ that the app is foregrounding.", component.name);
    component.object->appWillForeground(application_);
  }
}

// A component's call has to return before the next one starts, so a slow one delays those after it
// while the app is shutting down.
void ZTCORLifecycle::appWillTerminate() {
  for (const auto& component : components_) {
    if (!component.terminate || !component.object) continue;
    ZTCORLogDebug("Signaling %@ that the app is terminating.", component.name);
    component.object->appWillTerminate(application_);
  }
}

// Initialising this constant performs the registration, so it happens during static initialisation
// and needs no instance.
const bool ZTCORLifecycle::runtimeClass_ = rt::registerClassMembers<ZTCORLifecycle>(
    {rt::objectMember("application_", &ZTCORLifecycle::application_)});
