/*
 * Puts a forwarder in front of each connecting scene's delegate so that registered interceptors
 * also receive opened URLs. proxyOriginalSceneDelegate observes scene connections once, and each
 * notification leads to proxySceneDelegateIfNeeded, which installs the forwarder. When URLs
 * arrive, the forwarder passes them to notifyInterceptorsOpenURLContexts and then to the real
 * delegate. The interceptor registry and the observation state are shared by the whole process.
 */
#include "Libraries/TelemetryFoundation/ZULSceneDelegateSwizzler.h"

#include <utility>

#include "Libraries/TelemetryFoundation/ZULAppDelegateSwizzler.h"
#include "Libraries/TelemetryFoundation/ZULAppEnvironmentUtil.h"
#include "Libraries/TelemetryFoundation/ZULInterceptorRegistry.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/testing/ZULDelegateProxyTesting.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"

namespace {

constexpr const char* kService = "[ZororiUtilities/SceneDelegateSwizzler]";

// Pads to six digits: 1100 becomes "I-SWZ001100".
std::string code(long number) { return ns::format("I-SWZ%06ld", number); }

ZULInterceptorRegistry<ui::SceneDelegate>& interceptors() {
  // Allocated once and never deleted, so code running during process exit can still use the
  // registry.
  static auto* registry = new ZULInterceptorRegistry<ui::SceneDelegate>();
  return *registry;
}

// The one-time step and the observation it made.
struct ObservationState {
  bool started = false;
  ns::NotificationCenter::TokenPtr sceneConnections;
};

ObservationState& observation() {
  static ObservationState state;
  return state;
}

}  // namespace

// name_ is declared before realClassName_ and members are initialized in declaration order, so the
// name is built in the body, once the class name is set. Whether the delegate implements the call
// is asked only here; the answer is kept for the forwarder's lifetime.
ZULSceneDelegateForwarder::ZULSceneDelegateForwarder(const std::shared_ptr<ui::SceneDelegate>& delegate)
    : realClassName_(rt::classNameOf(*delegate)),
      hasRealImplementation_(delegate->respondsToSelector(ui::kSceneOpenURLContextsSelector)),
      delegate_(delegate) {
  name_ = ns::format("%@-%@", "ZUL_" + realClassName_, ns::Uuid::random().uuidString());
}

// Answers yes even when the real delegate lacks the method, because interceptors need the call
// regardless.
bool ZULSceneDelegateForwarder::respondsToSelector(std::string_view selector) const {
  return selector == ui::kSceneOpenURLContextsSelector;
}

void ZULSceneDelegateForwarder::openURLContexts(ui::Scene& scene, const std::vector<ui::OpenURLContext>& contexts) {
  // Locked before the interceptors run, so the delegate stays alive until its own turn even if one
  // of them drops the last other reference. If it is already gone, the interceptors still get the
  // URLs.
  auto delegate = delegate_.lock();
  ZULSceneDelegateSwizzler::notifyInterceptorsOpenURLContexts(scene, contexts);
  if (hasRealImplementation_ && delegate) delegate->openURLContexts(scene, contexts);
}

bool ZULSceneDelegateSwizzler::isSceneDelegateProxyEnabled() {
  return ZULAppDelegateSwizzler::isAppDelegateProxyEnabled();
}

void ZULSceneDelegateSwizzler::proxyOriginalSceneDelegate() {
  if (ZULAppEnvironmentUtil::isAppExtension()) return;
  ObservationState& state = observation();
  // The exchange comes first, so the first call outside an extension uses up the single attempt
  // even when the proxy is disabled; later calls return here.
  if (std::exchange(state.started, true) || !isSceneDelegateProxyEnabled()) return;
  state.sceneConnections = ns::NotificationCenter::defaultCenter().addObserver(
      ui::kSceneWillConnectNotification, nullptr, nullptr, [](const ns::Notification& notification) {
        // The notification's name says its object is a scene.
        if (auto scene = notification.objectAs<ui::Scene>()) proxySceneDelegateIfNeeded(*scene);
      });
}

void ZULSceneDelegateSwizzler::proxySceneDelegateIfNeeded(ui::Scene& scene) {
  std::shared_ptr<ui::SceneDelegate> delegate = scene.delegate();
  if (!delegate || scene.isDelegateForwarded()) return;
  std::string className = rt::classNameOf(*delegate);
  // The prefix marks forwarder names, such as "ZUL_Main-" followed by a UUID; skipping it keeps a
  // forwarder from being wrapped in another.
  if (className.empty() || className.starts_with("ZUL_")) return;
  // The forwarder refers to the delegate only weakly, so proxying does not extend the delegate's
  // life.
  scene.setDelegateForwarder(std::make_shared<ZULSceneDelegateForwarder>(delegate));
  ZULLoggerLogDebug(kService, false, code(1114),
                    "Successfully created Scene Delegate Proxy automatically. To disable the proxy, set the flag %@ "
                    "to NO (Boolean) in the Info.plist",
                    ZULAppDelegateSwizzler::correctAppDelegateProxyKey());
}

std::string ZULSceneDelegateSwizzler::registerSceneDelegateInterceptor(
    const std::shared_ptr<ui::SceneDelegate>& interceptor) {
  if (!interceptor) {
    ZULLoggerLogError(kService, false, code(1100), "SceneDelegateProxy cannot add nil interceptor.");
    return {};
  }
  return interceptors().add(interceptor);
}

void ZULSceneDelegateSwizzler::unregisterSceneDelegateInterceptorWithID(const std::string& identifier) {
  if (identifier.empty()) {
    ZULLoggerLogError(kService, false, code(1103), "SceneDelegateProxy cannot unregister empty interceptor ID.");
    return;
  }
  if (!interceptors().removeLive(identifier)) {
    ZULLoggerLogError(kService, false, code(1104),
                      "SceneDelegateProxy cannot unregister interceptor that was not registered. Interceptor ID %@",
                      identifier);
  }
}

void ZULSceneDelegateSwizzler::clearInterceptors() { interceptors().clear(); }

void ZULSceneDelegateSwizzler::notifyInterceptorsOpenURLContexts(ui::Scene& scene,
                                                                 const std::vector<ui::OpenURLContext>& contexts) {
  interceptors().forEachLive(
      [&](ui::SceneDelegate& interceptor) {
        // An interceptor may implement only part of the delegate interface, so it is asked first
        // and passed over if it lacks this call.
        if (interceptor.respondsToSelector(ui::kSceneOpenURLContextsSelector))
          interceptor.openURLContexts(scene, contexts);
      },
      [](const std::string& identifier) {
        ZULLoggerLogWarning(kService, false, code(1110),
                            "SceneDelegateProxy cannot find interceptor with ID %@. Removing the interceptor.",
                            identifier);
      });
}

// Removes the observer while its token is still held, then clears the flag so
// proxyOriginalSceneDelegate can run again. Forwarders already installed on scenes stay in place.
void ZULSceneDelegateSwizzlerResetForTesting() {
  ZULSceneDelegateSwizzler::clearInterceptors();
  ObservationState& state = observation();
  ns::NotificationCenter::defaultCenter().removeObserver(state.sceneConnections);
  state.sceneConnections.reset();
  state.started = false;
}

// Registration happens as a side effect of initializing this constant.
const bool ZULSceneDelegateForwarder::runtimeClass_ = rt::registerClassMembers<ZULSceneDelegateForwarder>(
    {rt::objectMember("delegate_", &ZULSceneDelegateForwarder::delegate_)});
