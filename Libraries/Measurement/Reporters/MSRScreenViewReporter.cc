/*
 * Follows which screen of the app is showing and logs "_vs" when it changes. Replaced UIKit
 * appearance methods feed a stack of controllers per window, from which one is selected as the
 * current screen; the app can also name the current screen or track one by hand. These routes end
 * in the same steps: replace the current screen, tell the session and ad exposure reporters, log
 * the event. The current controller and screens change on a serial queue, while the stacks and the
 * screens attached to controllers live in side tables under a mutex. Application notifications
 * decide whether events may be logged.
 */
#include "Libraries/Measurement/Reporters/MSRScreenViewReporter.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRAnalytics.h"
#include "Libraries/Measurement/Core/MSRDataTypeValidator.h"
#include "Libraries/Measurement/Core/MSRMeasurement.h"
#include "Libraries/Measurement/Core/MSRMonitor.h"
#include "Libraries/Measurement/Core/MSRNumericUtil.h"
#include "Libraries/Measurement/Reporters/MSRAdExposureReporter.h"
#include "Libraries/Measurement/Reporters/MSRSessionReporter.h"
#include "Libraries/Measurement/Reporters/testing/MSRScreenViewReporterTesting.h"
#include "Libraries/Measurement/Storage/MSRRemoteConfig.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/ZULSwizzler.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringUtf16.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Runtime/Superclass.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/NavigationController.h"
#include "Platform/UIKit/TabBarController.h"
#include "Platform/UIKit/View.h"
#include "Platform/UIKit/Window.h"

namespace {

using Stack = std::vector<std::weak_ptr<ui::ViewController>>;

std::shared_ptr<MSRMonitor> log() { return MSRMeasurement::monitor(); }

// The screen attached to a controller and the stack attached to a window,
// keyed by the object's address but holding it weakly, so an entry of an
// object that went away (and whose address is reused) is never read.
struct SideTables {
  // Guards the two maps, not the stacks and screens they point to, which callers use after it is
  // released.
  std::mutex mutex;
  std::map<const void*, std::pair<std::weak_ptr<ui::ViewController>, std::shared_ptr<MSRScreen>>> screens;
  std::map<const void*, std::pair<std::weak_ptr<ui::View>, std::shared_ptr<Stack>>> stacks;
};

SideTables& tables() {
  // Not deleted, so the tables stay usable during static destruction at exit.
  static auto* t = new SideTables();
  return *t;
}

std::shared_ptr<MSRScreen> screenOf(ui::ViewController& vc) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto found = t.screens.find(&vc);
  if (found == t.screens.end()) return nullptr;
  // A live object at this address must be the very one the entry was made for. Otherwise the entry
  // is left over from a dead controller and is removed.
  if (found->second.first.lock().get() != &vc) {
    t.screens.erase(found);
    return nullptr;
  }
  return found->second.second;
}

void setScreenOf(ui::ViewController& vc, std::shared_ptr<MSRScreen> screen) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  // Dead entries are swept at each write, which keeps the map from growing with controllers that
  // came and went.
  std::erase_if(t.screens, [](const auto& e) { return e.second.first.expired(); });
  t.screens[&vc] = {vc.shared(), std::move(screen)};
}

// Removes dead controllers while keeping the order of the rest, oldest first.
void compact(Stack& stack) {
  std::erase_if(stack, [](const std::weak_ptr<ui::ViewController>& w) { return w.expired(); });
}

// The newest entry still alive: an entry may be cleared at any moment, even
// right after compacting.
std::shared_ptr<ui::ViewController> newestLive(const Stack& stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (auto vc = it->lock()) return vc;
  }
  return nullptr;
}

// Replaces the stack the window had, if there was one. A caller still holding the old stack must
// switch to the returned one, since later lookups find the new one.
std::shared_ptr<Stack> newStackFor(ui::Window& window) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.stacks, [](const auto& e) { return e.second.first.expired(); });
  auto stack = std::make_shared<Stack>();
  t.stacks[&window] = {std::static_pointer_cast<ui::View>(window.shared_from_this()), stack};
  return stack;
}

std::shared_ptr<ui::Window> keyWindow() {
  ui::Application* app = MSRAEU::sharedApplication();
  return app ? app->keyWindow() : nullptr;
}

// The key window's stack; an empty one outside an app.
std::shared_ptr<Stack> stackOfKeyWindow() {
  auto window = keyWindow();
  if (!window) return std::make_shared<Stack>();
  {
    // The inner scope releases the lock before newStackFor takes the same mutex; holding on to it
    // would deadlock.
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    auto found = t.stacks.find(window.get());
    if (found != t.stacks.end() && found->second.first.lock().get() == window.get()) return found->second.second;
  }
  return newStackFor(*window);
}

// "Shop.CartController" gives "CartController". A name without a dot, or ending in one, is kept
// whole so the result is not empty.
std::string shortClassName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return name;
  return name.substr(dot + 1);
}

// isViewLoaded comes first because asking a UIKit controller for its view loads it, and looking
// must not have that effect.
bool inWindow(ui::ViewController& vc) { return vc.isViewLoaded() && vc.view()->window() != nullptr; }

bool isTrackable(ui::ViewController& vc) {
  // A framework's private controllers, and the framework's own subclasses
  // of them, are no screens of the app.
  if (!vc.isFromMainBundle() && (shortClassName(vc.className()).starts_with("_") ||
                                 shortClassName(rt::superclassNameOf(vc)).starts_with("_"))) {
    return false;
  }
  // Only what hangs in the key window counts: a controller in another window, or any controller
  // while there is no key window, is not trackable.
  auto window = keyWindow();
  return vc.isViewLoaded() && window && vc.view()->isDescendantOf(window.get());
}

// A missing value is invalid too, but leaves the failure code untouched.
bool validScreenValue(const std::optional<std::string>& value, int64_t* failureCode = nullptr) {
  if (!value) return false;
  ns::Value v(*value);
  return MSRDataTypeValidator::isValidScreenParameterValue(&v, failureCode);
}

bool isContainer(ui::ViewController* vc) {
  return dynamic_cast<ui::NavigationController*>(vc) || dynamic_cast<ui::TabBarController*>(vc) ||
         dynamic_cast<ui::PageViewController*>(vc);
}

// One step towards what the user sees. Containers are asked for their visible child first; another
// controller leads to what it presents, or to itself while it is being presented. Null means there
// is nowhere further to go.
std::shared_ptr<ui::ViewController> descend(ui::ViewController& vc) {
  if (auto* nav = dynamic_cast<ui::NavigationController*>(&vc)) return nav->visibleViewController();
  if (auto* tab = dynamic_cast<ui::TabBarController*>(&vc)) return tab->selectedViewController();
  if (auto* page = dynamic_cast<ui::PageViewController*>(&vc))
    return page->viewControllers().empty() ? nullptr : page->viewControllers().front();
  if (auto presented = vc.presentedViewController()) return presented;
  if (vc.isBeingPresented()) return vc.shared();
  return nullptr;
}

// Picks the controller that stands for the screen, in two passes from newest to oldest. A screen
// the app named by hand wins even over newer controllers, as long as it is in a window.
std::shared_ptr<ui::ViewController> selectFrom(Stack& stack) {
  compact(stack);
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto vc = it->lock();
    if (!vc || !inWindow(*vc)) continue;
    auto screen = screenOf(*vc);
    if (screen && screen->isManuallySet) return vc;
  }
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto vc = it->lock();
    if (!vc || !inWindow(*vc)) continue;
    // A controller that was a screen before is taken again without looking further.
    if (screenOf(*vc)) return vc;
    std::shared_ptr<ui::ViewController> from = vc;
    if (ui::ViewController* parent = vc->parentViewController(); parent && parent->childViewControllers().size() > 1) {
      // Several children with one of them off screen suggest a container that switches between
      // them, such as a navigation controller whose list is hidden behind a detail. The search
      // then starts at the parent.
      bool otherHidden = std::any_of(parent->childViewControllers().begin(), parent->childViewControllers().end(),
                                     [&](const auto& c) { return c != vc && !inWindow(*c); });
      if (otherHidden) {
        if (screenOf(*parent)) return parent->shared();
        from = parent->shared();
      }
    }
    std::shared_ptr<ui::ViewController> step = descend(*from);
    // Goes down through nested containers: a tab bar leads to its navigation controller and that
    // to the visible detail, where it stops. The test for the same controller prevents an endless
    // loop.
    while (step && isContainer(step.get())) {
      auto next = descend(*step);
      if (!next || next == step) break;
      step = next;
    }
    // A step that is missing or not in a window sends the search on to the next older entry.
    if (step && inWindow(*step)) return step;
  }
  if (stack.empty()) {
    log()->logWithLevel(5, 31011, "Root view controller not found");
    return nullptr;
  }
  // The bottom of the stack is the last resort, and null if that controller has just gone.
  return stack.front().lock();
}

// Says whether the engine is far enough along to have a session reporter. The output may be used
// only when the result is true.
bool sessionReporterReady(std::shared_ptr<MSRSessionReporter>* reporter) {
  auto engine = MSRMeasurement::sharedInstance();
  if (!engine || !engine->didInitializeComponents()) return false;
  *reporter = engine->sessionReporter();
  return *reporter != nullptr;
}

// Describes the screen that was left. Its id is set in any case, while a class or name that fails
// validation is left out, so a bad text does not cost the link between the screens.
ns::Dictionary previousParametersOf(const MSRScreen& screen) {
  ns::Dictionary out;
  out.set("_pi", screen.instanceID);
  if (screen.className && !screen.className->empty() && validScreenValue(screen.className))
    out.set("_pc", *screen.className);
  if (screen.name && validScreenValue(screen.name)) out.set("_pn", *screen.name);
  return out;
}

}  // namespace

// A snapshot for use as the previous screen. The marks for manual setting and tracking and the
// event timestamp are not carried over.
std::shared_ptr<MSRScreen> MSRScreen::copy() const {
  auto c = std::make_shared<MSRScreen>();
  c->name = name;
  c->className = className;
  c->instanceID = instanceID;
  return c;
}

// Leaves out class and name when they fail validation, where screenParameters leaves them out only
// when empty.
ns::Dictionary MSRScreenParametersOf(const MSRScreen& screen) {
  ns::Dictionary out;
  out.set("_si", screen.instanceID);
  if (screen.className && validScreenValue(screen.className)) out.set("_sc", *screen.className);
  if (screen.name && validScreenValue(screen.name)) out.set("_sn", *screen.name);
  return out;
}

const std::shared_ptr<MSRScreenViewReporter>& MSRScreenViewReporter::sharedInstance() {
  static const auto* instance =
      new std::shared_ptr<MSRScreenViewReporter>(std::make_shared<MSRScreenViewReporter>());
  return *instance;
}

// The counter starts at a random number, so ids from separate launches are unlikely to meet. The
// observers share the address of observer_ as their key, which lets the destructor remove them
// together.
MSRScreenViewReporter::MSRScreenViewReporter()
    : queue_(dispatch::Queue::serial("MSRScreenViewReporter")),
      currentScreenInstanceID_(static_cast<uint64_t>(MSRNumericUtil::randomInt64())) {
  auto& center = ns::NotificationCenter::defaultCenter();
  center.addObserver(&observer_, [this](const ns::Notification&) { handleWindowDidResign(); },
                     ui::kWindowDidResignKeyNotification, nullptr);
  center.addObserver(&observer_, [this](const ns::Notification&) { handleApplicationDidBecomeActive(); },
                     ui::kApplicationDidBecomeActiveNotification, nullptr);
  center.addObserver(&observer_, [this](const ns::Notification&) { handleApplicationWillResignActive(); },
                     ui::kApplicationWillResignActiveNotification, nullptr);
  center.addObserver(&observer_, [this](const ns::Notification&) { handleApplicationDidEnterBackground(); },
                     ui::kApplicationDidEnterBackgroundNotification, nullptr);
}

// The observers hold a plain pointer to this object, so they have to be gone before it is.
MSRScreenViewReporter::~MSRScreenViewReporter() { ns::NotificationCenter::defaultCenter().removeObserver(&observer_); }

bool MSRScreenViewReporter::isScreenReportingEnabled() {
  auto bundle = ns::Bundle::mainBundle();
  if (!bundle) return true;
  const ns::Value* value = bundle->objectForInfoDictionaryKey("DozaveveScreenReportingEnabled");
  // The second key is read only when the first is absent. A first value that is not a number means
  // enabled, without a look at the second.
  if (!value) value = bundle->objectForInfoDictionaryKey("DozaveveAutomaticScreenReportingEnabled");
  if (!value || !value->isNumber()) return true;
  return value->doubleValue() != 0;
}

// Installs the hooks that feed viewControllerDidAppear and viewControllerDidDisappear. The two
// early refusals are decided anew at each call, but the outcome of the replacement itself, failure
// included, is kept for the life of the process.
bool MSRScreenViewReporter::replaceAppearanceMethods() {
  if (!isScreenReportingEnabled()) {
    ZULLoggerLogWithLevel(6, "<DudUziroruvoza>", false, "I-ACS036001",
                          "Analytics screen reporting is disabled. UIViewController transitions will not be logged.",
                          std::nullopt);
    return false;
  }
  if (rt::classFromString("DODIVoveveda")) {
    ZULLoggerLogWithLevel(4, "<DudUziroruvoza>", false, "I-ACS036005",
                          "Detected an older version of Zorori Analytics for Dozaveve framework. Please upgrade to "
                          "the latest version of Zorori Analytics for Dozaveve.",
                          std::nullopt);
    return false;
  }
  // Once per process: a second replacement would report every appearance
  // twice.
  static const bool replaced = [] {
    auto cls = rt::classFromString(ui::kViewControllerClassName);
    auto appear = ZULSwizzler::currentImplementationForClass(cls, "viewDidAppear:", false);
    auto disappear = ZULSwizzler::currentImplementationForClass(cls, "viewDidDisappear:", false);
    // Both originals must be known before either method is replaced; with only one hook,
    // controllers would enter the stack and not leave it, or the reverse.
    if (!appear || !disappear) {
      ZULLoggerLogWithLevel(4, "<DudUziroruvoza>", false, appear ? "I-ACS036004" : "I-ACS036003",
                            appear ? "Failed to get old implementation of -[UIViewController viewDidDisappear:]. "
                                     "UIViewController transitions will not be logged."
                                   : "Failed to get old implementation of -[UIViewController viewDidAppear:]. "
                                     "UIViewController transitions will not be logged.",
                            std::nullopt);
      return false;
    }
    auto oldAppear = rt::functionOf<ui::ViewControllerAppearanceMethod>(appear);
    auto oldDisappear = rt::functionOf<ui::ViewControllerAppearanceMethod>(disappear);
    ZULSwizzler::swizzleClass(cls, "viewDidAppear:", false,
                              rt::implementationWithBlock<ui::ViewControllerAppearanceMethod>(
                                  [oldAppear](ui::ViewController& vc, bool animated) {
                                    // The original runs first, so the app's own handling is
                                    // finished when the reporter looks at the controllers. Leaving
                                    // the call out would break UIKit and the app.
                                    oldAppear(vc, animated);
                                    sharedInstance()->viewControllerDidAppear(vc);
                                  }));
    ZULSwizzler::swizzleClass(cls, "viewDidDisappear:", false,
                              rt::implementationWithBlock<ui::ViewControllerAppearanceMethod>(
                                  [oldDisappear](ui::ViewController& vc, bool animated) {
                                    oldDisappear(vc, animated);
                                    sharedInstance()->viewControllerDidDisappear(vc);
                                  }));
    return true;
  }();
  return replaced;
}

int64_t MSRScreenViewReporter::incrementScreenInstanceID() {
  // fetch_add returns the value before the addition, so a counter at 41 yields 42. It is atomic
  // and needs no queue; the counter is unsigned, so passing the maximum wraps around instead of
  // being undefined.
  return static_cast<int64_t>(currentScreenInstanceID_.fetch_add(1) + 1);
}

void MSRScreenViewReporter::onQueue(const std::function<void()>& block) const {
  // A sync onto the serial queue from within it would wait for itself, so nested calls run
  // directly. In both cases the block is finished on return, which is why callers may capture
  // locals by reference.
  if (queue_->isCurrent()) {
    block();
  } else {
    queue_->sync(block);
  }
}

std::shared_ptr<MSRScreen> MSRScreenViewReporter::currentScreen() const {
  std::shared_ptr<MSRScreen> screen;
  // The pointer is copied on the queue. The caller shares the screen object itself, not a snapshot
  // of it.
  onQueue([&] { screen = currentScreen_; });
  return screen;
}

void MSRScreenViewReporter::setDozavevePerfDelegate(const std::shared_ptr<MSRScreenViewReporterDelegate>& delegate) {
  std::lock_guard lock(delegateMutex_);
  // A living delegate is not replaced, not even by itself. Null is accepted and clears it, and a
  // delegate that has died makes room for a new one.
  if (delegate && perfDelegate_.lock()) {
    log()->logWithLevel(3, 31016, "Tried to override screen reporter delegate");
    return;
  }
  perfDelegate_ = delegate;
}

std::shared_ptr<MSRScreenViewReporterDelegate> MSRScreenViewReporter::dozavevePerfDelegate() const {
  std::lock_guard lock(delegateMutex_);
  return perfDelegate_.lock();
}

void MSRScreenViewReporter::selectAndSetCurrent() {
  auto stack = stackOfKeyWindow();
  auto selected = selectFrom(*stack);
  if (selected && isTrackable(*selected)) setCurrentViewController(selected.get());
}

// Puts the controller on top of its window's stack and selects the current screen anew. The one
// selected need not be the one that appeared, for instance when a container appears around its
// child.
void MSRScreenViewReporter::viewControllerDidAppear(ui::ViewController& vc) {
  auto stack = stackOfKeyWindow();
  auto window = keyWindow();
  compact(*stack);
  // The window's root controller appearing over a different bottom entry means the root was
  // exchanged. The old entries belong to the former hierarchy, so a new stack begins.
  if (window && window->rootViewController().get() == &vc && !stack->empty() && stack->front().lock().get() != &vc)
    stack = newStackFor(*window);
  // Removed before the push, so a controller that appears again moves to the top and is not in the
  // stack twice.
  std::erase_if(*stack, [&](const auto& w) { return w.lock().get() == &vc; });
  bool trackable = isTrackable(vc);
  if (trackable) stack->push_back(vc.shared());
  compact(*stack);
  auto selected = selectFrom(*stack);
  if (selected && isTrackable(*selected)) setCurrentViewController(selected.get());
  // The delegate also hears of controllers that are not trackable, with the flag telling them
  // apart.
  if (auto delegate = dozavevePerfDelegate()) delegate->viewControllerDidAppear(vc, trackable);
}

void MSRScreenViewReporter::viewControllerDidDisappear(ui::ViewController& vc) {
  auto stack = stackOfKeyWindow();
  compact(*stack);
  // The bottom entry stays even when it disappears, because it is usually just covered and
  // selectFrom falls back on it.
  if (!stack->empty() && stack->front().lock().get() != &vc)
    std::erase_if(*stack, [&](const auto& w) { return w.lock().get() == &vc; });
  compact(*stack);
  // Selecting again makes the controller that came back into view the current one, even if it gets
  // no appearance call.
  auto selected = selectFrom(*stack);
  if (selected && isTrackable(*selected)) setCurrentViewController(selected.get());
  if (auto delegate = dozavevePerfDelegate()) delegate->viewControllerDidDisappear(vc);
}

void MSRScreenViewReporter::handleWindowDidResign() {
  auto stack = stackOfKeyWindow();
  compact(*stack);
  // The key window may be another one by now, so its stack decides. An empty stack is passed over,
  // which avoids the 31011 message.
  if (!stack->empty()) selectAndSetCurrent();
}

void MSRScreenViewReporter::setCurrentViewController(ui::ViewController* vc) {
  if (!vc) {
    log()->logWithLevel(3, 31005, "Received nil view controller");
    return;
  }
  auto engine = MSRMeasurement::sharedInstance();
  // Governs the shortcut below and the 31010 message; a disabled engine does not stop the current
  // screen from being kept up to date.
  bool tracking = engine && engine->isEnabled();
  std::string className = shortClassName(vc->className());
  onQueue([&] {
    // Leaves early for the same controller. This also protects a screen set by
    // trackScreenWithParameters, which does not change the current controller: selecting that
    // controller again does not push the tracked screen aside.
    if (tracking && currentViewController_.lock().get() == vc) {
      log()->logWithLevel(7, 31006, "View controller already tracked. Class, ID", className);
      return;
    }
    size_t maxLength = static_cast<size_t>(MSRMeasurement::remoteConfig()->maxPublicEventParameterValueLength());
    std::string name = className;
    // Cut by characters, never inside one: a cut by bytes would halve a
    // name in another script and could leave a broken character.
    if (ns::utf16Length(name) > maxLength) {
      name = ns::truncatedToUtf16Length(name, maxLength);
      log()->logWithLevel(7, 31007, "Trimmed name of default screen class. Original screen class, trimmed screen class",
                          className, name);
    }
    // Nothing has been changed so far, so a refused class leaves the former screen current.
    if (!validScreenValue(name)) {
      log()->logWithLevel(3, 31008, "Received invalid default screen class");
      return;
    }
    auto screen = screenOf(*vc);
    // The screen is created the first time a controller becomes current and reused afterwards.
    // Going from A to B and back to A reports A with the same instance id both times.
    if (!screen) {
      screen = std::make_shared<MSRScreen>();
      screen->className = name;
      screen->instanceID = incrementScreenInstanceID();
      setScreenOf(*vc, screen);
    }
    currentViewController_ = vc->shared();
    // The controller is noted even when its screen is already the current one, but there is no
    // change to report then.
    if (screen == currentScreen_) return;
    if (tracking) log()->logWithLevel(7, 31010, "Tracking view controller. Class, ID", name, screen->instanceID);
    auto previous = currentScreen_ ? currentScreen_->copy() : nullptr;
    currentScreen_ = screen;
    // The reporters hear of the change before the event is built, and the event may then take
    // engagement time from the session reporter.
    postScreenDidChange(previous, screen);
    // With reporting switched off the current screen and the two reporters are still kept up to
    // date; just the event is missing.
    if (isScreenReportingEnabled()) logViewScreenEvent(previous, screen, {});
  });
}

// Gives the newest live controller a new screen with the app's name and class. A missing name is
// allowed and leaves the screen unnamed; a missing class falls back to that of the controller.
void MSRScreenViewReporter::setScreenName(const std::optional<std::string>& screenName,
                                          const std::optional<std::string>& screenClass) {
  if (!isScreenReportingEnabled()) {
    log()->logWithLevel(3, 31000,
                        "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
    return;
  }
  if (screenName && !validScreenValue(screenName)) {
    log()->logWithLevel(3, 31001, "Received invalid screen name", *screenName);
    return;
  }
  if (screenClass && !validScreenValue(screenClass)) {
    log()->logWithLevel(3, 31002, "Received invalid screen class", *screenClass);
    return;
  }
  auto stack = stackOfKeyWindow();
  compact(*stack);
  // The newest controller is taken as it is, without the search of selectFrom: the name is meant
  // for what appeared last.
  std::shared_ptr<ui::ViewController> top = newestLive(*stack);
  onQueue([&] {
    if (!top) {
      log()->logWithLevel(3, 31003, "setScreenName:screenClass: must be called after a view controller has appeared");
      return;
    }
    std::optional<std::string> cls = screenClass ? screenClass : shortClassName(top->className());
    // Both must match to count as a duplicate, so the same name with another class is a new
    // screen.
    if (currentScreen_ && currentScreen_->name == screenName && currentScreen_->className == cls) {
      log()->logWithLevel(7, 31004, "Ignoring duplicate screen name and screen class");
      return;
    }
    auto screen = std::make_shared<MSRScreen>();
    screen->name = screenName;
    screen->className = cls;
    screen->instanceID = incrementScreenInstanceID();
    // This mark makes the first pass of selectFrom prefer the controller while it stays in a
    // window.
    screen->isManuallySet = true;
    // Takes the place of the controller's automatic screen, so later returns to it report the
    // given name and this new id.
    setScreenOf(*top, screen);
    currentViewController_ = top;
    log()->logWithLevel(7, 31009, "Set screen name and screen class");
    auto previous = currentScreen_;
    currentScreen_ = screen;
    postScreenDidChange(previous, screen);
    logViewScreenEvent(previous, screen, {});
  });
}

// Logs a screen the app describes itself. Unlike setScreenName it attaches the screen to no
// controller, works while automatic reporting is off and does not filter duplicates: two equal
// calls make two events.
void MSRScreenViewReporter::trackScreenWithParameters(const ns::Dictionary& parameters, double timestamp) {
  // Before the first activation the call is accepted, so an app can track a screen while it is
  // launching.
  if (appHasBeenInitialized_ && !isAppActive_) {
    log()->logWithLevel(3, 31026, "Cannot log screen view event when the app is not active");
    return;
  }
  std::optional<std::string> name, cls;
  if (const ns::Value* v = parameters.find("screen_name")) {
    if (v->asString()) name = *v->asString();
    // A name that is present but is not a string is refused like an invalid one; leaving the key
    // out is fine. The class below follows the same rule.
    if (!v->asString() || !validScreenValue(name)) {
      log()->logWithLevel(3, 31027, "Received invalid name for screen");
      return;
    }
  }
  if (const ns::Value* v = parameters.find("screen_class")) {
    if (v->asString()) cls = *v->asString();
    if (!v->asString() || !validScreenValue(cls)) {
      log()->logWithLevel(3, 31028, "Received invalid class for screen");
      return;
    }
  }
  if (!cls) {
    // UIKit may be asked on the main thread only. Elsewhere the class of the current screen stands
    // in, and if there is none the class stays missing.
    if (!dispatch::isMainThread()) {
      if (isScreenReportingEnabled()) {
        auto current = currentScreen();
        if (current) cls = current->className;
      }
    } else if (ui::Application* app = MSRAEU::sharedApplication()) {
      auto window = app->keyWindow();
      if (window && window->rootViewController()) cls = shortClassName(window->rootViewController()->className());
    }
  }
  auto screen = std::make_shared<MSRScreen>();
  screen->name = name;
  screen->className = cls;
  screen->instanceID = incrementScreenInstanceID();
  screen->isManuallyTracked = true;
  screen->eventTimestamp = timestamp;
  log()->logWithLevel(7, 31029, "Logging screen view with screen name and screen class");
  std::shared_ptr<MSRScreen> previous;
  // The exchange is complete when the call returns, and reading the old screen in the same block
  // links calls correctly: a second call finds the screen of the first as its predecessor.
  onQueue([&] {
    previous = currentScreen_;
    currentScreen_ = screen;
  });
  std::weak_ptr<MSRScreenViewReporter> weak = sharedInstance();
  ns::Dictionary extra = parameters;
  // Validation and logging follow later without holding up the caller; the serial queue keeps them
  // in the order of the calls.
  queue_->async([this, weak, previous, screen, extra] {
    auto self = weak.lock();
    // The weak pointer refers to the shared instance, so the block does its work for that instance
    // only and is dropped for any other.
    if (!self || self.get() != this) return;
    postScreenDidChange(previous, screen);
    ns::Dictionary rest;
    // Cleaned as given, name and class among them: they count toward the
    // parameter limit, and an array meets the array rules (its loss
    // recorded in "_err") before the two leave.
    if (auto validated = MSRValidatedEventParameters(MSRParameterInputOf(extra), "screen_view", true, false)) {
      // The two are sent from the screen as "_sn" and "_sc", so leaving them here would report
      // them twice.
      validated->erase("screen_name");
      validated->erase("screen_class");
      for (const auto& [key, value] : *validated) {
        // Integers, doubles and strings are carried over; values of other types are dropped. If
        // validation gave nothing, the event goes out without extra parameters.
        if (value.isInt64()) rest.set(key, value.int64Value());
        else if (value.isDouble()) rest.set(key, value.doubleValue());
        else if (value.isString()) rest.set(key, *value.stringValue());
      }
    }
    logViewScreenEvent(previous, screen, rest);
  });
}

void MSRScreenViewReporter::postScreenDidChange(const std::shared_ptr<MSRScreen>& previous,
                                                const std::shared_ptr<MSRScreen>& next) {
  // While the app is not active neither reporter hears of a change;
  // handleApplicationDidBecomeActive later brings the event up to date, not these calls.
  if (!isAppActive_) return;
  std::shared_ptr<MSRSessionReporter> reporter;
  // The session reporter is told only when a screen was left, whereas the ad exposure reporter
  // also gets the first screen, with no predecessor.
  if (previous && sessionReporterReady(&reporter)) reporter->handleScreenDidChangeFromScreen(previous, next);
  MSRAdExposureReporter::sharedInstance()->handleScreenDidChangeFromScreen(previous, next);
}

// Builds and sends "_vs" on the reporter's queue. The parameters given by the app go in first and
// the reporter's own keys after them.
void MSRScreenViewReporter::logViewScreenEvent(const std::shared_ptr<MSRScreen>& previous,
                                               const std::shared_ptr<MSRScreen>& next,
                                               const ns::Dictionary& given) {
  if (!next) return;
  // Leaves before previousScreen_ is set. That difference from the current screen is how the next
  // activation recognises an event it still has to log.
  if (appHasBeenInitialized_ && !isAppActive_) {
    log()->logWithLevel(7, 31013, "Screen view event not logged. App is not active.");
    return;
  }
  ns::Dictionary parameters = given;
  parameters.set("_si", next->instanceID);
  if (!next->className || next->className->empty())
    log()->logWithLevel(3, 31014, "Screen class name is empty");
  bool classValid = true;
  if (next->className) {
    int64_t failureCode = 0;
    if (validScreenValue(next->className, &failureCode)) {
      parameters.set("_sc", *next->className);
    } else {
      classValid = false;
      log()->logWithLevel(3, 31015, "Screen class name is invalid. Error code", failureCode);
    }
  }
  // A name is sent only if the class did not fail validation; a missing class does not hold it
  // back.
  if (classValid && next->name && validScreenValue(next->name)) parameters.set("_sn", *next->name);
  if (previous) {
    ns::Dictionary prev = previousParametersOf(*previous);
    for (const auto& key : prev.keys()) parameters.set(key, *prev.find(key));
    std::shared_ptr<MSRSessionReporter> reporter;
    if (sessionReporterReady(&reporter) && MSRMeasurement::remoteConfig()->efficientEngagementReportingEnabled()) {
      int64_t ms = reporter->cutFreerideEngagementTimeMillis();
      // Engagement below a millisecond is left out. Without a previous screen, or with the setting
      // off, the session reporter is not asked at all.
      if (ms >= 1) parameters.set("_et", ms);
    }
  }
  // The other callers check the setting first, so this mark appears on screens tracked by hand
  // while automatic reporting is off.
  if (!isScreenReportingEnabled()) parameters.set("_mst", 1);
  std::string origin = next->isManuallyTracked ? "app" : "auto";
  // Remembers the screen as logged, which keeps the next activation from logging it a second time.
  previousScreen_ = next;
  if (next->isManuallyTracked) {
    // A tracked screen carries the time given with the call, since this code runs later on the
    // queue.
    MSRAnalytics::logInternalEventWithOrigin(origin, "_vs", next->eventTimestamp, parameters);
  } else {
    MSRAnalytics::logInternalEventWithOrigin(origin, "_vs", parameters);
  }
}

void MSRScreenViewReporter::handleApplicationDidBecomeActive() {
  // Both flags are raised before anything else, because the queued block below would otherwise
  // refuse to log.
  isAppActive_ = true;
  appHasBeenInitialized_ = true;
  std::shared_ptr<MSRSessionReporter> reporter;
  if (sessionReporterReady(&reporter)) reporter->handleAppDidBecomeActive();
  MSRAdExposureReporter::sharedInstance()->handleAppDidBecomeActive();
  queue_->async([this] {
    // Makes up for a screen that became current while the app was inactive. The pointers are equal
    // if it was already logged, for example before the first activation. Being queued, the check
    // sees changes that were waiting ahead of it.
    if (previousScreen_ != currentScreen_ && isScreenReportingEnabled())
      logViewScreenEvent(previousScreen_, currentScreen_, {});
  });
}

void MSRScreenViewReporter::handleApplicationWillResignActive() {
  std::shared_ptr<MSRScreen> screen;
  // The screen is handed on only while reporting is enabled and the app counts as active;
  // otherwise the reporters get null.
  if (isScreenReportingEnabled() && isAppActive_) screen = currentScreen();
  std::shared_ptr<MSRSessionReporter> reporter;
  if (sessionReporterReady(&reporter)) reporter->handleAppWillResignActiveWithScreen(screen);
  MSRAdExposureReporter::sharedInstance()->handleAppWillResignActiveWithScreen(screen);
}

// The flag falls here and not on resigning, so a short interruption that does not reach the
// background leaves screen events running.
void MSRScreenViewReporter::handleApplicationDidEnterBackground() { isAppActive_ = false; }

ns::Dictionary MSRScreenViewReporter::screenParameters() const {
  // In the background there is no visible screen to name, so nothing is returned. Before the first
  // activation the current screen is given out.
  if (appHasBeenInitialized_ && !isAppActive_) return {};
  auto screen = currentScreen();
  if (!screen) return {};
  ns::Dictionary out;
  out.set("_si", screen->instanceID);
  if (screen->className && !screen->className->empty()) out.set("_sc", *screen->className);
  if (screen->name && !screen->name->empty()) out.set("_sn", *screen->name);
  return out;
}

void MSRScreenViewReporter::getScreenName(std::optional<std::string>* name,
                                          std::optional<std::string>* screenClass) const {
  // Either output may be null when the caller does not want it. Without a current screen the
  // requested ones are set to none and do not keep their old content.
  if (!name && !screenClass) return;
  auto screen = currentScreen();
  if (name) *name = screen ? screen->name : std::nullopt;
  if (screenClass) *screenClass = screen ? screen->className : std::nullopt;
}

void MSRScreenViewReporterResetForTesting() {
  auto& reporter = *MSRScreenViewReporter::sharedInstance();
  // Waits for blocks already queued before clearing, so an earlier test's work does not bring back
  // a screen.
  reporter.queue_->sync([&] {
    reporter.currentViewController_.reset();
    reporter.currentScreen_.reset();
    reporter.previousScreen_.reset();
  });
  reporter.isAppActive_ = false;
  reporter.appHasBeenInitialized_ = false;
  // Null is the one value accepted while a delegate is alive, so this makes room for the next
  // test's delegate.
  reporter.setDozavevePerfDelegate(nullptr);
  reporter.currentScreenInstanceID_ = static_cast<uint64_t>(MSRNumericUtil::randomInt64());
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  t.screens.clear();
  t.stacks.clear();
}

// On a serial queue an empty block runs after everything queued before it, so returning means that
// work is done. Calling this from the queue itself would deadlock.
void MSRScreenViewReporterWaitForTesting() { MSRScreenViewReporter::sharedInstance()->queue_->sync([] {}); }

bool MSRIsAppActive() { return MSRScreenViewReporter::sharedInstance()->isAppActive(); }

// Runs during static initialisation to make the listed object members known to the runtime; the
// flags and the id counter are not among them.
const bool MSRScreenViewReporter::runtimeClass_ = rt::registerClassMembers<MSRScreenViewReporter>(
    {rt::objectMember("queue_", &MSRScreenViewReporter::queue_),
     rt::objectMember("currentViewController_", &MSRScreenViewReporter::currentViewController_),
     rt::objectMember("currentScreen_", &MSRScreenViewReporter::currentScreen_),
     rt::objectMember("previousScreen_", &MSRScreenViewReporter::previousScreen_),
     rt::objectMember("perfDelegate_", &MSRScreenViewReporter::perfDelegate_)});
