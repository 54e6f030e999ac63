/*
 * Holds the application's state and passes events on to the delegate and, for the lifecycle, to
 * the notification center as well. Resigning, backgrounding, foregrounding and activating each
 * check state_ first, so a repeated call does nothing, and the way to and from the background
 * leads through Inactive. URLs, user activities, background session events and remote
 * notifications go to interceptableDelegate(), which may be a forwarder in front of the delegate.
 * Background tasks have a mutex of their own; the windows, scenes and delegate are used without
 * one.
 */
#include "Platform/UIKit/Application.h"

#include <algorithm>
#include <utility>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Network/URLSession.h"
#include "Platform/UIKit/Scene.h"
#include "Platform/UIKit/Screen.h"
#include "Platform/UIKit/SystemURLOpener.h"
#include "Platform/UIKit/ViewController.h"
#include "Platform/UIKit/Window.h"

namespace ui {

Application& Application::shared() {
  static Application app;
  return app;
}

void Application::post(const char* name) {
  ns::NotificationCenter::defaultCenter().post(name, ns::unownedObject(this));
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  // The new delegate is in place before observers are told, and the local copies keep both
  // delegates alive until the last one returns.
  auto old = std::exchange(delegate_, std::move(delegate));
  auto now = delegate_;
  // An observer may remove itself (or others) while it is told.
  auto observers = delegateObservers_;
  for (const auto& [token, observer] : observers) {
    // An observer removed earlier in this round is skipped; one added during it waits for the next
    // change.
    if (delegateObservers_.count(token)) observer(old, now);
  }
}

Application::DelegateObserverToken Application::addDelegateObserver(DelegateObserver observer) {
  DelegateObserverToken token = nextDelegateObserver_++;
  delegateObservers_[token] = std::move(observer);
  return token;
}

void Application::removeDelegateObserver(DelegateObserverToken token) { delegateObservers_.erase(token); }

void Application::setDelegateForwarder(std::shared_ptr<ApplicationDelegate> forwarder) {
  forwarder_ = std::move(forwarder);
  // Remembers which delegate the forwarder stands in front of, so set the delegate first. After a
  // later change of delegate the forwarder is bypassed until it is set again.
  forwardedDelegate_ = forwarder_ ? delegate_ : nullptr;
}

ApplicationDelegate* Application::interceptableDelegate() const {
  // Without the test of delegate_, two nulls would compare equal and the forwarder would get
  // events with no delegate behind it.
  if (forwarder_ && delegate_ && forwardedDelegate_.lock() == delegate_) return forwarder_.get();
  return delegate_.get();
}

bool Application::launch(const ns::Dictionary& options) {
  state_ = ApplicationState::Inactive;
  bool ok = true;
  if (delegate_) ok = delegate_->willFinishLaunching(*this, options);
  // The call stands before "&& ok" so that it is made even when the first one returned false;
  // launch() reports true only if both did.
  if (delegate_) ok = delegate_->didFinishLaunching(*this, options) && ok;
  ns::NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunchingNotification, ns::unownedObject(this),
                                               options);
  becomeActive();
  return ok;
}

void Application::resignActive() {
  if (state_ != ApplicationState::Active) return;
  if (delegate_) delegate_->willResignActive(*this);
  post(kApplicationWillResignActiveNotification);
  // Changed last, so the delegate and observers still read Active while being told;
  // enterBackground() changes it first and they read Background.
  state_ = ApplicationState::Inactive;
}

void Application::enterBackground() {
  if (state_ == ApplicationState::Background) return;
  resignActive();
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->didEnterBackground(*this);
  post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  if (state_ != ApplicationState::Background) return;
  if (delegate_) delegate_->willEnterForeground(*this);
  post(kApplicationWillEnterForegroundNotification);
  // The state has to leave Background only after the "will" messages; becomeActive() then takes it
  // from Inactive to Active.
  state_ = ApplicationState::Inactive;
  becomeActive();
}

void Application::becomeActive() {
  if (state_ == ApplicationState::Active) return;
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->didBecomeActive(*this);
  post(kApplicationDidBecomeActiveNotification);
}

void Application::terminate(double graceSeconds) {
  // Takes the lock anew for each check, so that tasks can be ended between checks while the main
  // run loop is turning.
  auto tasksEnded = [this] {
    std::lock_guard lock(tasksMutex_);
    return tasks_.empty();
  };
  // Tasks that end within the grace period are not expired; with none running there is no wait at
  // all. The delegate hears of termination only after this.
  if (!tasksEnded() && !dispatch::RunLoop::main().runUntil(tasksEnded, graceSeconds)) expireBackgroundTasks();
  if (delegate_) delegate_->willTerminate(*this);
  post(kApplicationWillTerminateNotification);
}

void Application::significantTimeChange() {
  if (delegate_) delegate_->significantTimeChange(*this);
  post(kApplicationSignificantTimeChangeNotification);
}

bool Application::deliverOpenURL(const std::string& url, const ns::Dictionary& options) {
  ApplicationDelegate* target = interceptableDelegate();
  // With no delegate the URL counts as not handled.
  return target && target->openURL(*this, url, options);
}

bool Application::deliverOpenURL(const std::string& url, const std::string& sourceApplication,
                                  const ns::Value& annotation) {
  ApplicationDelegate* target = interceptableDelegate();
  return target && target->openURLFromSourceApplication(*this, url, sourceApplication, annotation);
}

bool Application::continueUserActivity(const UserActivity& activity, RestorationHandler restorationHandler) {
  ApplicationDelegate* target = interceptableDelegate();
  return target && target->continueUserActivity(*this, activity, std::move(restorationHandler));
}

void Application::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                      std::function<void()> completionHandler) {
  net::URLSession::handleEventsForBackgroundURLSession(identifier);
  if (ApplicationDelegate* target = interceptableDelegate()) {
    target->handleEventsForBackgroundURLSession(*this, identifier, std::move(completionHandler));
  } else if (completionHandler) {
    // There is no delegate to call it later, so it is called here and the caller isn't left
    // waiting.
    completionHandler();
  }
}

void Application::didRegisterForRemoteNotifications(const ns::Data& deviceToken) {
  if (ApplicationDelegate* target = interceptableDelegate())
    target->didRegisterForRemoteNotifications(*this, deviceToken);
}

void Application::didFailToRegisterForRemoteNotifications(const ns::Error& error) {
  if (ApplicationDelegate* target = interceptableDelegate())
    target->didFailToRegisterForRemoteNotifications(*this, error);
}

void Application::didReceiveRemoteNotification(const ns::Dictionary& userInfo) {
  if (ApplicationDelegate* target = interceptableDelegate()) target->didReceiveRemoteNotification(*this, userInfo);
}

void Application::didReceiveRemoteNotification(const ns::Dictionary& userInfo, FetchCompletionHandler completion) {
  if (ApplicationDelegate* target = interceptableDelegate()) {
    target->didReceiveRemoteNotificationFetching(*this, userInfo, std::move(completion));
  } else if (completion) {
    // As above: without a delegate the fetch still gets its answer.
    completion(BackgroundFetchResult::NoData);
  }
}

// Its keys must stay the same as those userActivityFromLaunchOptionsValue() looks up.
ns::Dictionary launchOptionsValue(const UserActivity& activity) {
  return ns::Dictionary{{"activityType", ns::Value(activity.activityType)},
                        {"webpageURL", ns::Value(activity.webpageURL)},
                        {"userInfo", ns::Value(activity.userInfo)}};
}

// A missing field keeps its default, but one of the wrong type rejects the whole value: an empty
// dictionary gives an empty activity, while a number as "activityType" gives nullopt.
std::optional<UserActivity> userActivityFromLaunchOptionsValue(const ns::Value& value) {
  const ns::Dictionary* fields = value.asDictionary();
  if (!fields) return std::nullopt;
  UserActivity activity;
  if (const ns::Value* type = fields->find("activityType")) {
    if (!type->isString()) return std::nullopt;
    activity.activityType = *type->asString();
  }
  if (const ns::Value* url = fields->find("webpageURL")) {
    if (!url->isString()) return std::nullopt;
    activity.webpageURL = *url->asString();
  }
  if (const ns::Value* info = fields->find("userInfo")) {
    if (!info->asDictionary()) return std::nullopt;
    activity.userInfo = *info->asDictionary();
  }
  return activity;
}

void Application::connectScene(const std::shared_ptr<Scene>& scene) {
  if (!scene) return;
  // A scene connected again is listed once, yet the notification is posted each time.
  if (std::find(scenes_.begin(), scenes_.end(), scene) == scenes_.end()) scenes_.push_back(scene);
  ns::NotificationCenter::defaultCenter().post(kSceneWillConnectNotification, scene);
}

namespace {
std::string schemeOf(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}
}  // namespace

bool Application::canOpenURL(const std::string& url) const {
  // The settings URL needs no registered scheme.
  if (url == kOpenSettingsURLString) return true;
  std::string scheme = schemeOf(url);
  return !scheme.empty() && std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
}

void Application::registerScheme(const std::string& scheme) { schemes_.push_back(scheme); }

namespace {
// Empty until set, so callers test it before calling it.
SystemURLOpener& systemOpener() {
  static SystemURLOpener opener;
  return opener;
}
SettingsOpener& settingsOpener() {
  static SettingsOpener opener;
  return opener;
}
// Beside Application::openedURLs(): whether each was opened. Main thread.
std::vector<bool>& openedOutcomes() {
  static std::vector<bool> outcomes;
  return outcomes;
}
}  // namespace

void setSystemURLOpener(SystemURLOpener opener) { systemOpener() = std::move(opener); }

void setSettingsOpener(SettingsOpener opener) { settingsOpener() = std::move(opener); }

bool wasOpened(size_t index) { return index < openedOutcomes().size() && openedOutcomes()[index]; }

void Application::openURL(const std::string& url, const ns::Dictionary&,
                          std::function<void(bool)> completion) {
  openedURLs_.push_back(url);
  // Grows in step with openedURLs_ and starts as false, so a URL is on record, as not opened,
  // while the opener is still at work.
  openedOutcomes().resize(openedURLs_.size(), false);
  // Kept because an opener that opens another URL appends to both lists, and the last entry is
  // then no longer this one.
  const size_t index = openedURLs_.size() - 1;
  bool opened = canOpenURL(url);
  // Asked only about URLs that canOpenURL() turned down.
  if (!opened && systemOpener()) opened = systemOpener()(url);
  // The opener may have asked for another meanwhile, or the record gone.
  if (index < openedOutcomes().size()) openedOutcomes()[index] = opened;
  // Queued on the main queue instead of being called in the middle of this call.
  if (url == kOpenSettingsURLString && settingsOpener()) dispatch::Queue::main()->async(settingsOpener());
  if (completion) completion(opened);
}

void Application::performShortcut(const ShortcutItem& item) {
  // Stays false unless the delegate reports success, also when there is no delegate.
  lastShortcutSucceeded_ = false;
  if (!delegate_) return;
  delegate_->performActionForShortcutItem(*this, item, [this](bool ok) { lastShortcutSucceeded_ = ok; });
}

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                          std::function<void()> expirationHandler) {
  std::lock_guard lock(tasksMutex_);
  BackgroundTaskIdentifier id = nextTask_++;
  tasks_[id] = Task{name, std::move(expirationHandler)};
  return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::lock_guard lock(tasksMutex_);
  // An identifier that is unknown or has already ended is ignored.
  tasks_.erase(identifier);
}

std::vector<std::string> Application::runningBackgroundTasks() const {
  std::lock_guard lock(tasksMutex_);
  std::vector<std::string> names;
  for (const auto& [id, task] : tasks_) names.push_back(task.name);
  return names;
}

void Application::expireBackgroundTasks() {
  std::vector<BackgroundTaskIdentifier> ids;
  {
    // Only the identifiers are collected, as the tasks themselves may be gone by the time their
    // turn comes.
    std::lock_guard lock(tasksMutex_);
    for (const auto& [id, task] : tasks_) ids.push_back(id);
  }
  // Handlers end their tasks, so they run outside the lock.
  for (BackgroundTaskIdentifier id : ids) {
    std::function<void()> handler;
    {
      std::lock_guard lock(tasksMutex_);
      auto it = tasks_.find(id);
      // Another handler or thread has ended this task in the meantime.
      if (it == tasks_.end()) continue;
      // A copy, because a handler that ends its own task erases the stored one while it runs.
      handler = it->second.expiration;
    }
    if (handler) handler();
  }
  std::lock_guard lock(tasksMutex_);
  // Drops tasks whose handlers did not end them.
  tasks_.clear();
}

// A fixed 30 in the background, not a countdown.
double Application::backgroundTimeRemaining() const {
  // The platform's "no limit" while in the foreground.
  return state_ == ApplicationState::Background ? 30.0 : 1.7976931348623157e308;
}

void Application::setProtectedDataAvailable(bool available) {
  if (available == protectedDataAvailable_) return;
  if (!available) {
    // The delegate and observers are told while the flag is still true, so they can finish their
    // work with the data; on the way back the flag is set before they hear of it.
    if (delegate_) delegate_->protectedDataWillBecomeUnavailable(*this);
    post(kApplicationProtectedDataWillBecomeUnavailable);
    protectedDataAvailable_ = false;
  } else {
    protectedDataAvailable_ = true;
    if (delegate_) delegate_->protectedDataDidBecomeAvailable(*this);
    post(kApplicationProtectedDataDidBecomeAvailable);
  }
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_) {
    if (auto s = w.lock()) out.push_back(s);
  }
  // Stable, so windows of equal level stay in the order they were added: A at level 0, B at 1 and
  // C at 0 come out as A, C, B.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
  return out;
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
  auto old = keyWindow_.lock();
  if (old == window) return;
  // Changed before either notification, so an observer of the resigning window already finds the
  // new key window.
  keyWindow_ = window;
  if (old) ns::NotificationCenter::defaultCenter().post(kWindowDidResignKeyNotification, old);
  if (window) ns::NotificationCenter::defaultCenter().post(kWindowDidBecomeKeyNotification, window);
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
  // Keeps one entry per window and moves a window added again to the end, after the others of its
  // level.
  removeWindow(window.get());
  windows_.push_back(window);
}

void Application::removeWindow(const Window* window) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const auto& w) {
                                  auto s = w.lock();
                                  // Entries of windows that no longer exist are swept out along
                                  // the way.
                                  return !s || s.get() == window;
                                }),
                 windows_.end());
  if (keyWindow_.lock().get() == window) {
    keyWindow_.reset();
    // The next visible window of the normal level becomes key, as when an
    // alert's window goes away.
    for (const auto& w : windows()) {
      // The loop runs on after a match, so the last window of the normal level, the one added most
      // recently, becomes key.
      if (w->windowLevel() == kWindowLevelNormal) keyWindow_ = w;
    }
  }
}

InterfaceOrientation Application::statusBarOrientation() const {
  switch (ns::Device::current().facts().orientation) {
    case ns::DeviceOrientation::PortraitUpsideDown:
      return InterfaceOrientation::PortraitUpsideDown;
    case ns::DeviceOrientation::LandscapeLeft:
      // Left and right swap because the interface turns against the device to stay upright.
      return InterfaceOrientation::LandscapeRight;
    case ns::DeviceOrientation::LandscapeRight:
      return InterfaceOrientation::LandscapeLeft;
    default:
      return InterfaceOrientation::Portrait;
  }
}

void Application::screenBoundsDidChange() {
  Rect screen = Screen::main().bounds();
  for (const auto& w : windows()) {
    Rect old = w->frame();
    if (old == screen) continue;
    // A window at the origin is taken to fill the screen and follows its new size, say from 320 by
    // 568 to 568 by 320; one placed elsewhere keeps its frame.
    if (old.origin == Point{0, 0}) {
      w->setFrame(screen);
      // The root controller hears of the size after the frame has changed but before the layout,
      // so what it adjusts is included in that layout.
      if (auto root = w->rootViewController()) root->viewWillTransitionToSize(screen.size);
      w->layoutIfNeeded();
    }
  }
  post(kApplicationDidChangeStatusBarOrientationNotification);
}

bool Application::resignFirstResponder() {
  Responder* first = currentFirstResponder();
  // Having no first responder counts as success.
  return !first || first->resignFirstResponder();
}

void Application::reset() {
  resignFirstResponder();
  // windows() returns a list of its own holding strong references, so hiding a window may change
  // windows_ during the loop.
  for (const auto& w : windows()) w->setHidden(true);
  // Delegate observers are told of this change and stay registered; the URL and settings openers
  // also outlast a reset.
  setDelegate(nullptr);
  setDelegateForwarder(nullptr);
  scenes_.clear();
  state_ = ApplicationState::Inactive;
  openedURLs_.clear();
  // Cleared together with openedURLs_, since wasOpened() uses the same indexes.
  openedOutcomes().clear();
  schemes_.clear();
  shortcutItems_.clear();
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.clear();
  }
  protectedDataAvailable_ = true;
  windows_.clear();
  keyWindow_.reset();
  badge_ = 0;
  idleTimerDisabled_ = false;
  networkActivity_ = false;
}

}  // namespace ui
