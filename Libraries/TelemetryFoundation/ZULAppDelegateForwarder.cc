/*
 * Stands between the application and one delegate object, showing selected calls to the
 * interceptors before running the delegate's own function. The constructor and
 * addRemoteNotificationMethods fill realImplementations_ through forward; a selector's presence
 * there, even with a null value, is what makes a call intercepted. Most overrides then pass their
 * selector and member pointer to ask or tell, which reach the interceptors through
 * ZULAppDelegateSwizzler and afterwards the recorded function. Fetching notifications use
 * FetchResultAggregator instead, because their answers arrive later through handlers. The delegate
 * is held weakly and locked for the length of a call, so a freed one is left out.
 */
#include "Libraries/TelemetryFoundation/ZULAppDelegateForwarder.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "Libraries/TelemetryFoundation/ZULAppDelegateSwizzler.h"
#include "Platform/Dispatch/Group.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

using ui::ApplicationDelegate;

// Gathers the results of everyone a fetching remote notification was
// handed to, and completes the system's handler once all of them have.
// A participant's later calls of its handler are ignored: counting them
// would end the wait before the others are done.
class FetchResultAggregator {
 public:
  // A handler for one more participant.
  ui::FetchCompletionHandler participantHandler() {
    // Entered when the handler is made, not when it is called, so the group already counts this
    // participant by the time notify runs. A participant that never calls its handler keeps the
    // group from emptying, and the system's handler then waits with it.
    group_.enter();
    // Shared because a std::function can be copied: all copies see one flag, so two copies called
    // on two threads still record one result and leave the group once.
    auto called = std::make_shared<std::atomic<bool>>(false);
    // The group and the state are captured by value, since the aggregator is a local of the
    // forwarding call and may be gone before a participant answers.
    return [group = group_, state = state_, called](ui::BackgroundFetchResult result) mutable {
      if (called->exchange(true)) return;
      {
        std::lock_guard lock(state->mutex);
        state->results.push_back(result);
      }
      // Comes after the result is stored and the lock released: the last leave lets the notify
      // block run, and that block takes the same lock to read the results.
      group.leave();
    };
  }

  // Once every participant completed: `system` on the main queue.
  void notify(ui::FetchCompletionHandler system) {
    // Call this after the last participantHandler. With nobody left in the group the block is due
    // at once, and a participant added later would be missing from the combined result.
    group_.notify(dispatch::Queue::main(), [state = state_, system = std::move(system)] {
      if (system) system(combined(*state));
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<ui::BackgroundFetchResult> results;
  };
  // Ranks the results instead of counting them: Failed with NoData gives NoData, and NoData,
  // NewData, Failed gives NewData. An empty list, when nobody took part, gives Failed.
  static ui::BackgroundFetchResult combined(State& state) {
    std::lock_guard lock(state.mutex);
    auto any = [&](ui::BackgroundFetchResult wanted) {
      for (auto result : state.results)
        if (result == wanted) return true;
      return false;
    };
    if (any(ui::BackgroundFetchResult::NewData)) return ui::BackgroundFetchResult::NewData;
    if (any(ui::BackgroundFetchResult::NoData)) return ui::BackgroundFetchResult::NoData;
    return ui::BackgroundFetchResult::Failed;
  }

  dispatch::Group group_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

ZULAppDelegateForwarder::ZULAppDelegateForwarder(const std::shared_ptr<ApplicationDelegate>& delegate)
    : realClassName_(rt::classNameOf(*delegate)), delegate_(delegate) {
  // A class named Foo gives "ZUL_Foo-" and a fresh UUID, so two forwarders for the same class
  // still differ in name.
  name_ = ns::format("%@-%@", "ZUL_" + realClassName_, ns::Uuid::random().uuidString());
  forward(ui::kContinueUserActivitySelector, &ApplicationDelegate::continueUserActivity);
  // Without this test forward would record a null function, and respondsToSelector would then
  // answer yes for a delegate that lacks the method.
  if (delegate->respondsToSelector(ui::kOpenURLOptionsSelector))
    forward(ui::kOpenURLOptionsSelector, &ApplicationDelegate::openURL);
  forward(ui::kHandleEventsForBackgroundURLSessionSelector, &ApplicationDelegate::handleEventsForBackgroundURLSession);
  forward(ui::kOpenURLSourceApplicationSelector, &ApplicationDelegate::openURLFromSourceApplication);
}

template <class Result, class... Params>
void ZULAppDelegateForwarder::forward(const char* selector,
                                      Result (ApplicationDelegate::*call)(ui::Application&, Params...)) {
  auto delegate = delegate_.lock();
  if (!delegate || !delegate->respondsToSelector(selector)) {
    // The null entry matters: the key alone makes forwards true, so interceptors still see a call
    // for which the delegate has nothing to run.
    realImplementations_[selector] = nullptr;
    return;
  }
  // Calls the delegate's own function: the forwarder's overrides are never
  // reached through it, since the receiver is the delegate object.
  using Own = Result(ApplicationDelegate&, ui::Application&, Params...);
  // This signature must match the one ask, tell and the fetching override give to own, because
  // functions of every signature are stored as the same rt::IMP type.
  realImplementations_[selector] = rt::implementationWithBlock<Own>(
      [call](ApplicationDelegate& receiver, ui::Application& application, Params... args) {
        return (receiver.*call)(application, std::forward<Params>(args)...);
      });
}

void ZULAppDelegateForwarder::addRemoteNotificationMethods() {
  forward(ui::kDidRegisterForRemoteNotificationsSelector, &ApplicationDelegate::didRegisterForRemoteNotifications);
  forward(ui::kDidFailToRegisterForRemoteNotificationsSelector,
          &ApplicationDelegate::didFailToRegisterForRemoteNotifications);
  forward(ui::kDidReceiveRemoteNotificationSelector, &ApplicationDelegate::didReceiveRemoteNotification);
  auto delegate = delegate_.lock();
  // Tested here because forward by itself would add a null entry and make the forwarder claim the
  // fetching form for a delegate without it.
  if (delegate && delegate->respondsToSelector(ui::kDidReceiveRemoteNotificationFetchSelector)) {
    forward(ui::kDidReceiveRemoteNotificationFetchSelector, &ApplicationDelegate::didReceiveRemoteNotificationFetching);
  }
}

bool ZULAppDelegateForwarder::forwards(std::string_view selector) const {
  return realImplementations_.find(selector) != realImplementations_.end();
}

rt::IMP ZULAppDelegateForwarder::realImplementation(std::string_view selector) const {
  auto found = realImplementations_.find(selector);
  return found == realImplementations_.end() ? nullptr : found->second;
}

std::string ZULAppDelegateForwarder::description() const {
  // The class name was saved at construction, so it still prints after the delegate is freed; the
  // address is then a null pointer's.
  return ns::format("<%@: %p>", realClassName_, static_cast<const void*>(delegate_.lock().get()));
}

bool ZULAppDelegateForwarder::respondsToSelector(std::string_view selector) const {
  // Yes even where the recorded function is null. A caller that asks before calling would
  // otherwise skip the call, and the interceptors would never see it.
  if (forwards(selector)) return true;
  auto delegate = delegate_.lock();
  return delegate && delegate->respondsToSelector(selector);
}

// Params are deduced from the member pointer and Args from the call. The arguments travel as const
// references, so a parameter taken by value, such as a restoration handler, is copied anew for
// each receiver and none can use it up for the next.
template <class... Params, class... Args>
bool ZULAppDelegateForwarder::ask(const char* selector,
                                  bool (ApplicationDelegate::*call)(ui::Application&, Params...),
                                  ui::Application& application, const Args&... args) {
  // The strong reference keeps the delegate alive until the return, even if an interceptor lets go
  // of the last other one.
  auto delegate = delegate_.lock();
  if (!forwards(selector)) return delegate && ((*delegate).*call)(application, args...);
  bool handled = false;
  ZULAppDelegateSwizzler::notifyInterceptorsWithMethodSelector(selector, [&](ApplicationDelegate& interceptor) {
    // The call stands left of the ||, so it runs even when handled is already true; swapped, the
    // first yes would silence the rest. Answers of no, yes, no give true with all three asked.
    handled = (interceptor.*call)(application, args...) || handled;
  });
  auto real = own<bool(ApplicationDelegate&, ui::Application&, Params...)>(selector);
  if (real && delegate) handled = real(*delegate, application, args...) || handled;
  return handled;
}

// Follows the same route as ask, with no answer to combine: interceptors first, then the recorded
// function, or the delegate directly when the selector is not in the map.
template <class... Params, class... Args>
void ZULAppDelegateForwarder::tell(const char* selector,
                                   void (ApplicationDelegate::*call)(ui::Application&, Params...),
                                   ui::Application& application, const Args&... args) {
  auto delegate = delegate_.lock();
  if (!forwards(selector)) {
    if (delegate) ((*delegate).*call)(application, args...);
    return;
  }
  ZULAppDelegateSwizzler::notifyInterceptorsWithMethodSelector(
      selector, [&](ApplicationDelegate& interceptor) { (interceptor.*call)(application, args...); });
  auto real = own<void(ApplicationDelegate&, ui::Application&, Params...)>(selector);
  if (real && delegate) real(*delegate, application, args...);
}

bool ZULAppDelegateForwarder::openURL(ui::Application& application, const std::string& url,
                                      const ns::Dictionary& options) {
  return ask(ui::kOpenURLOptionsSelector, &ApplicationDelegate::openURL, application, url, options);
}

bool ZULAppDelegateForwarder::openURLFromSourceApplication(ui::Application& application, const std::string& url,
                                                           const std::string& sourceApplication,
                                                           const ns::Value& annotation) {
  return ask(ui::kOpenURLSourceApplicationSelector, &ApplicationDelegate::openURLFromSourceApplication, application,
             url, sourceApplication, annotation);
}

bool ZULAppDelegateForwarder::continueUserActivity(ui::Application& application, const ui::UserActivity& activity,
                                                   ui::RestorationHandler restorationHandler) {
  return ask(ui::kContinueUserActivitySelector, &ApplicationDelegate::continueUserActivity, application, activity,
             restorationHandler);
}

void ZULAppDelegateForwarder::handleEventsForBackgroundURLSession(ui::Application& application,
                                                                  const std::string& identifier,
                                                                  std::function<void()> completionHandler) {
  tell(ui::kHandleEventsForBackgroundURLSessionSelector, &ApplicationDelegate::handleEventsForBackgroundURLSession,
       application, identifier, completionHandler);
}

void ZULAppDelegateForwarder::didRegisterForRemoteNotifications(ui::Application& application,
                                                                const ns::Data& deviceToken) {
  tell(ui::kDidRegisterForRemoteNotificationsSelector, &ApplicationDelegate::didRegisterForRemoteNotifications,
       application, deviceToken);
}

void ZULAppDelegateForwarder::didFailToRegisterForRemoteNotifications(ui::Application& application,
                                                                      const ns::Error& error) {
  tell(ui::kDidFailToRegisterForRemoteNotificationsSelector,
       &ApplicationDelegate::didFailToRegisterForRemoteNotifications, application, error);
}

void ZULAppDelegateForwarder::didReceiveRemoteNotification(ui::Application& application,
                                                           const ns::Dictionary& userInfo) {
  tell(ui::kDidReceiveRemoteNotificationSelector, &ApplicationDelegate::didReceiveRemoteNotification, application,
       userInfo);
}

void ZULAppDelegateForwarder::didReceiveRemoteNotificationFetching(ui::Application& application,
                                                                   const ns::Dictionary& userInfo,
                                                                   ui::FetchCompletionHandler completion) {
  auto delegate = delegate_.lock();
  if (!forwards(ui::kDidReceiveRemoteNotificationFetchSelector)) {
    if (delegate) delegate->didReceiveRemoteNotificationFetching(application, userInfo, std::move(completion));
    return;
  }
  FetchResultAggregator aggregator;
  ZULAppDelegateSwizzler::notifyInterceptorsWithMethodSelector(
      ui::kDidReceiveRemoteNotificationFetchSelector, [&](ApplicationDelegate& interceptor) {
        interceptor.didReceiveRemoteNotificationFetching(application, userInfo, aggregator.participantHandler());
      });
  auto real = own<void(ApplicationDelegate&, ui::Application&, const ns::Dictionary&, ui::FetchCompletionHandler)>(
      ui::kDidReceiveRemoteNotificationFetchSelector);
  // The handler is made only if the delegate's function really runs. Making it beforehand would
  // enter the group for a participant that never answers.
  if (real && delegate) real(*delegate, application, userInfo, aggregator.participantHandler());
  // Participants may have completed during the calls above or may do so much later; either way the
  // system's handler is run by the group, not directly from here.
  aggregator.notify(std::move(completion));
}

// Runs with the program's static initialisation, so nobody has to call it. The member is named by
// a string, which has to be kept in step with the field.
const bool ZULAppDelegateForwarder::runtimeClass_ = rt::registerClassMembers<ZULAppDelegateForwarder>(
    {rt::objectMember("delegate_", &ZULAppDelegateForwarder::delegate_)});
