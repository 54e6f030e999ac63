/*
 * Builds and tears down single apps and makes the objects they share across the process: the user
 * agent, the address that stands for the class in notifications, and the class state. An app is
 * finished in two steps, constructor then container, and initInstanceWithName joins them. The test
 * reset puts the shared objects back so that an app can be configured afresh.
 */
#include "Libraries/TelemetryCore/VIDUve.h"

#include "Libraries/TelemetryCore/VIDUveClassState.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Libraries/TelemetryCore/testing/VIDUveTesting.h"
#include "Platform/Runtime/ClassMembers.h"

VIDUve::VIDUve(Passkey, const std::string& name, const REVUvevivo& options)
    : name_(name), options_(options.copy()), isDefaultApp_(name == kVIDUveDefaultAppName) {
  // The lock falls on the app's own copy, so the caller's object stays as editable as it was. A
  // missing app ID reaches the heartbeat logger as an empty string.
  options_->setEditingLocked(true);
  heartbeatLogger_ = std::make_shared<ZOVHeartbeatLogger>(options_->zororiAppID().value_or(""));
}

VIDUve::~VIDUve() { ns::NotificationCenter::defaultCenter().removeObserver(didBecomeActiveObserver_); }

std::shared_ptr<VIDUve> VIDUve::initInstanceWithName(const std::string& name, const REVUvevivo& options) {
  auto app = std::make_shared<VIDUve>(Passkey{}, name, options);
  // The container needs its app as a shared object, so it is made second.
  app->container_ = std::make_shared<ZOVComponentContainer>(app);
  return app;
}

const std::shared_ptr<ZOVDozaveveUserAgent>& VIDUve::userAgent() {
  static const auto* agent = [] {
    auto made = std::make_shared<ZOVDozaveveUserAgent>();
    made->setValue(ZOVCoreVersionString(), "zov-ios");
    return new std::shared_ptr<ZOVDozaveveUserAgent>(std::move(made));
  }();
  return *agent;
}

std::string VIDUve::dozaveveUserAgent() { return userAgent()->dozaveveUserAgent(); }

const void* VIDUve::classObject() {
  // Only the address matters: it is unique and stays the same for the life of the process.
  static const char tag = 0;
  return &tag;
}

VIDUveClassState& VIDUveClassState::shared() {
  static VIDUveClassState* state = new VIDUveClassState();
  return *state;
}

void VIDUveResetForTesting() {
  VIDUve::resetApps();
  VIDUveClassState& state = VIDUveClassState::shared();
  std::lock_guard lock(state.lock);
  // Must follow resetApps, which wipes the user agent's values. Static initialisers do not run
  // twice, so the library names they recorded are put back from hookLibraryVersions.
  VIDUve::userAgent()->setValue(ZOVCoreVersionString(), "zov-ios");
  for (const auto& [name, version] : state.hookLibraryVersions) VIDUve::userAgent()->setValue(version, name);
  state.librariesToConfigure.clear();
  state.optionalLibrariesRegistered = false;
  state.dataCollectionPlistValueRead = false;
  state.dataCollectionPlistValue.reset();
}

const bool VIDUve::runtimeClass_ = rt::registerClassMembers<VIDUve>(
    {rt::objectMember("options_", &VIDUve::options_),
     rt::objectMember("container_", &VIDUve::container_),
     rt::objectMember("heartbeatLogger_", &VIDUve::heartbeatLogger_),
     rt::objectMember("didBecomeActiveObserver_", &VIDUve::didBecomeActiveObserver_)});
