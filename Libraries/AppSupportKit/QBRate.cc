// The scheduler's stored state, its launch bookkeeping, the eligibility rule
// and the user's answers.
#include "Libraries/AppSupportKit/QBRate.h"

#include <mutex>

#include "Libraries/AppSupportKit/StoredDate.h"
#include "Libraries/Logging/LKLog.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/ApplicationDelegate.h"

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr double kSecondsPerWeek = 604800;

std::shared_ptr<QBRate>& instanceSlot() {
  static std::shared_ptr<QBRate> instance;
  return instance;
}
std::mutex instanceMutex;

std::shared_ptr<ns::UserDefaults> defaults() { return ns::UserDefaults::standardUserDefaults(); }

// An empty value removes the key, so a cleared setting reads the same as one never written. Each
// call synchronizes; applicationLaunched writes its group of keys directly to do that once.
void store(const char* key, const std::optional<ns::Value>& value) {
  auto d = defaults();
  if (value) d->setObject(*value, key);
  else d->removeObjectForKey(key);
  d->synchronize();
}

// A missing key reads as 0, and a negative stored number is taken as 0 too, so the cast cannot
// turn -1 into a huge count.
uint64_t storedCount(const char* key) {
  int64_t n = defaults()->integerForKey(key);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// Delegate call, then the notification of the same name.
void notify(const char* name) { ns::NotificationCenter::defaultCenter().post(name); }

// The scheduler exists as soon as the library is loaded and the main queue
// runs, whether or not anyone asks for it.
struct QBRateRegistrar {
  QBRateRegistrar() {
    dispatch::Queue::main()->async([] { QBRate::sharedInstance(); });
  }
} registrar;
}  // namespace

// The launch work is queued, not called, because the mutex is held here and is not recursive: a
// delegate that called sharedInstance from inside it would deadlock. Code on the main queue that
// asks for the instance first can also finish its settings before the launch is counted.
QBRate& QBRate::sharedInstance() {
  std::lock_guard lock(instanceMutex);
  auto& slot = instanceSlot();
  if (!slot) {
    createInstance(slot);
    dispatch::Queue::main()->async([] { QBRate::sharedInstance().applicationLaunched(); });
  }
  return *slot;
}

// Does not create the instance; null until something else has.
std::shared_ptr<QBRate> QBRate::sharedPointer() {
  std::lock_guard lock(instanceMutex);
  return instanceSlot();
}

// Stored defaults are left alone. When there is no instance yet, one is made without queueing
// applicationLaunched, so no launch is counted.
void QBRate::resetForTesting() {
  std::lock_guard lock(instanceMutex);
  auto& slot = instanceSlot();
  if (!slot) {
    createInstance(slot);
  } else {
    // The instance stays where it is (a check in flight still points at
    // it); only its state starts again.
    QBRate& rate = *slot;
    rate.appStoreID_ = 0;
    rate.delegate_.reset();
    rate.delegateSet_ = false;
    rate.visibleAlert_.reset();
    rate.classicAlert_.reset();
    rate.textBundle_.reset();
    rate.checkingForPrompt_ = rate.checkingForAppStoreID_ = false;
    // Raised, not set back to zero, so that a number noted before the reset no longer matches.
    ++rate.generation_;
    rate.settings_ = Settings();
    rate.fillSettings();
  }
}

QBRate::QBRate() { fillSettings(); }

// Called with the mutex held and the slot empty, so the observer is added once. The observer asks
// for the shared instance when it runs and captures no pointer.
void QBRate::createInstance(std::shared_ptr<QBRate>& slot) {
  slot.reset(new QBRate());
  ns::NotificationCenter::defaultCenter().addObserver(
      ui::kApplicationWillEnterForegroundNotification, nullptr, dispatch::Queue::main(),
      [](const ns::Notification&) { QBRate::sharedInstance().applicationWillEnterForeground(); });
}

// The id in memory wins over the stored one. 0 means that neither is known, which
// openRatingsPageInAppStore tests for.
uint64_t QBRate::appStoreID() const {
  if (appStoreID_) return appStoreID_;
  return storedCount(kAppStoreIDKey);
}

// Unless one was set, the application's delegate is tried, once: the flag goes up even if the cast
// fails. The pointer is weak, so the result can become null at any time and callers test it.
std::shared_ptr<QBRateDelegate> QBRate::delegate() {
  if (!delegateSet_) {
    delegateSet_ = true;
    delegate_ = std::dynamic_pointer_cast<QBRateDelegate>(ui::Application::shared().delegate());
  }
  return delegate_.lock();
}

// Setting an empty pointer counts as a choice too, and turns off the fallback to the application's
// delegate.
void QBRate::setDelegate(std::weak_ptr<QBRateDelegate> delegate) {
  delegate_ = std::move(delegate);
  delegateSet_ = true;
}

void QBRate::verbose(const std::string& line) const {
  if (settings_.verboseLogging) LKLog::log(true, LKLogLevelInfo, LKLogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, line);
}

// Stored state.

std::optional<ns::Date> QBRate::firstUsed() const { return storedDateNotInTheFuture(kFirstUsedKey); }
void QBRate::setFirstUsed(std::optional<ns::Date> date) {
  store(kFirstUsedKey, date ? std::optional<ns::Value>(ns::Value(*date)) : std::nullopt);
}
std::optional<ns::Date> QBRate::lastReminded() const { return storedDateNotInTheFuture(kLastRemindedKey); }
void QBRate::setLastReminded(std::optional<ns::Date> date) {
  store(kLastRemindedKey, date ? std::optional<ns::Value>(ns::Value(*date)) : std::nullopt);
}
uint64_t QBRate::usesCount() const { return storedCount(kUseCountKey); }
void QBRate::setUsesCount(uint64_t count) { store(kUseCountKey, ns::Value(static_cast<int64_t>(count))); }
uint64_t QBRate::eventCount() const { return storedCount(kEventCountKey); }
void QBRate::setEventCount(uint64_t count) { store(kEventCountKey, ns::Value(static_cast<int64_t>(count))); }

// 14 uses over 14 days: 1209600 / 604800 is 2 weeks, so 7 a week. With no time elapsed the
// division gives infinity, or NaN for zero uses; neither compares as less than the threshold in
// shouldPromptForRating.
float QBRate::usesPerWeek() const {
  double since = firstUsed() ? ns::Clock::now().timeIntervalSince(*firstUsed()) : 0;
  return static_cast<float>(static_cast<double>(usesCount()) / (since / kSecondsPerWeek));
}

// The key holds the version that was declined, not a flag. If 1.0 was declined and 1.1 is running,
// this is false while declinedAnyVersion is true.
bool QBRate::declinedThisVersion() const {
  return defaults()->stringForKey(kDeclinedVersionKey) == settings_.applicationVersion;
}
// Passing false removes the key whatever version it names, so declinedAnyVersion turns false as
// well.
void QBRate::setDeclinedThisVersion(bool declined) {
  store(kDeclinedVersionKey, declined ? std::optional<ns::Value>(ns::Value(settings_.applicationVersion)) : std::nullopt);
}
bool QBRate::declinedAnyVersion() const { return !defaults()->stringForKey(kDeclinedVersionKey).value_or("").empty(); }
bool QBRate::ratedVersion(const std::string& version) const {
  return defaults()->stringForKey(kRatedVersionKey) == version;
}
bool QBRate::ratedThisVersion() const { return ratedVersion(settings_.applicationVersion); }
void QBRate::setRatedThisVersion(bool rated) {
  store(kRatedVersionKey, rated ? std::optional<ns::Value>(ns::Value(settings_.applicationVersion)) : std::nullopt);
}
bool QBRate::ratedAnyVersion() const { return !defaults()->stringForKey(kRatedVersionKey).value_or("").empty(); }

void QBRate::incrementUseCount() { setUsesCount(usesCount() + 1); }
void QBRate::incrementEventCount() { setEventCount(eventCount() + 1); }

void QBRate::logEvent(bool deferPrompt) {
  // Counted before the test, so that this event can be the one that reaches the threshold.
  incrementEventCount();
  if (!deferPrompt) promptIfAllCriteriaMet();
}

// Launch bookkeeping.

void QBRate::applicationLaunched() {
  auto lastVersion = defaults()->stringForKey(kLastVersionUsedKey);
  // A missing last version differs from the current one, so a first launch enters here too.
  if (!firstUsed() || lastVersion != settings_.applicationVersion) {
    store(kLastVersionUsedKey, ns::Value(settings_.applicationVersion));
    ns::Date now = ns::Clock::now();
    // An earlier rating restarts the counts for the new version; otherwise an update keeps the
    // uses and events gathered so far.
    if (!firstUsed() || ratedAnyVersion()) {
      // A new counting period.
      auto d = defaults();
      d->setObject(ns::Value(now), kFirstUsedKey);
      d->setInteger(0, kUseCountKey);
      d->setInteger(0, kEventCountKey);
      d->removeObjectForKey(kLastRemindedKey);
      d->synchronize();
    } else {
      // Who waited long enough before the update is asked about a day after it.
      double waited = (settings_.daysUntilPrompt - 1) * kSecondsPerDay;
      // With daysUntilPrompt at 10, waited is 9 days. A first use 40 days ago moves to 9 days ago,
      // so the 10-day test passes tomorrow; one 4 days ago stays as it is.
      if (now.timeIntervalSince(*firstUsed()) > waited) setFirstUsed(now.addingTimeInterval(-waited));
    }
    // Told before launchBookkeeping, so listeners see the use count without this launch.
    if (auto d = delegate()) d->QBRateDidDetectAppUpdate();
    notify("QBRateDidDetectAppUpdate");
  }
  launchBookkeeping();
}

// The use is counted first, so this launch can meet the threshold itself. The connectivity check
// runs even when no prompt is wanted; connectionSucceeded and connectionError do nothing while
// both flags are clear.
void QBRate::launchBookkeeping() {
  incrementUseCount();
  checkForConnectivityInBackground();
  if (settings_.promptAtLaunch) promptIfAllCriteriaMet();
}

void QBRate::applicationWillEnterForeground() {
  // The platform posts this notification while the state is still Background, so a return from
  // there counts as another use.
  if (ui::Application::shared().applicationState() == ui::ApplicationState::Background) launchBookkeeping();
}

// Counts a use as a launch would, but skips the version check and its notification.
void QBRate::simulateLaunch() { launchBookkeeping(); }

// The eligibility rule: the first failing test answers.
bool QBRate::shouldPromptForRating() const {
  // Preview mode skips all the tests below, and its line is logged whatever verboseLogging says.
  if (settings_.previewMode) {
    LKLog::log(true, LKLogLevelInfo, LKLogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr,
               std::string("QBRate preview mode is enabled - make sure you disable this for release"));
    return true;
  }
  if (ratedThisVersion()) {
    verbose("QBRate did not prompt for rating because the user has already rated this version");
    return false;
  }
  if (ratedAnyVersion() && !settings_.promptForNewVersionIfUserRated) {
    verbose("QBRate did not prompt for rating because the user has already rated this app, and "
            "promptForNewVersionIfUserRated is disabled");
    return false;
  }
  // A declined version blocks later ones too; there is no setting to ask again, as there is for a
  // rating.
  if (declinedAnyVersion()) {
    verbose("QBRate did not prompt for rating because the user has declined to rate the app");
    return false;
  }
  ns::Date now = ns::Clock::now();
  // An unknown first use counts as 0 seconds ago, which fails for any positive daysUntilPrompt.
  double sinceFirstUse = firstUsed() ? now.timeIntervalSince(*firstUsed()) : 0;
  if (sinceFirstUse < settings_.daysUntilPrompt * kSecondsPerDay) {
    verbose(ns::format("QBRate did not prompt for rating because the app was first used less than %g days ago",
                       static_cast<double>(settings_.daysUntilPrompt)));
    return false;
  }
  // Reaching either threshold is enough: 3 uses of 10 needed still pass if the events have reached
  // theirs.
  if (usesCount() < settings_.usesUntilPrompt && eventCount() < settings_.eventsUntilPrompt) {
    verbose(ns::format("QBRate did not prompt for rating because the app has only been used %@ times and only %@ "
                       "events have been logged",
                       std::to_string(usesCount()), std::to_string(eventCount())));
    return false;
  }
  if (usesPerWeek() < settings_.usesPerWeekForPrompt) {
    verbose(ns::format("QBRate did not prompt for rating because the app has only been used %g times per week on "
                       "average since it was installed",
                       static_cast<double>(usesPerWeek())));
    return false;
  }
  // With a remindPeriod of 1, a reminder asked for 20 hours ago still blocks: 72000 is less than
  // 86400. No stored reminder passes.
  auto reminded = lastReminded();
  if (reminded && now.timeIntervalSince(*reminded) < settings_.remindPeriod * kSecondsPerDay) {
    verbose(ns::format("QBRate did not prompt for rating because the user last asked to be reminded less than %g "
                       "days ago",
                       static_cast<double>(settings_.remindPeriod)));
    return false;
  }
  return true;
}

void QBRate::promptIfAllCriteriaMet() {
  if (shouldPromptForRating()) promptIfNetworkAvailable();
}

void QBRate::promptIfNetworkAvailable() {
  if (checkingForPrompt_ || checkingForAppStoreID_) return;
  // Raised before the check starts, so that its result finds the flag; until the flag falls,
  // further requests are ignored.
  checkingForPrompt_ = true;
  checkForConnectivityInBackground();
}

void QBRate::connectionSucceeded() {
  // The id lookup is tested first because both flags can be up at once, when the page was asked
  // for during a prompt check. Both fall before the page is opened, since opening may raise the
  // lookup flag again if the id is still unknown.
  if (checkingForAppStoreID_) {
    checkingForPrompt_ = checkingForAppStoreID_ = false;
    openRatingsPageInAppStore();
  } else if (checkingForPrompt_) {
    // Lowered before the delegate is asked, so a refusal leaves the way open for a later prompt.
    // Without a delegate the prompt is shown.
    checkingForPrompt_ = false;
    auto d = delegate();
    if (d && !d->QBRateShouldPromptForRating()) {
      verbose("QBRate did not display the rating prompt because the QBRateShouldPromptForRating delegate method "
              "returned NO");
      return;
    }
    promptForRating();
  }
}

void QBRate::connectionError(const ns::Error* error) {
  if (!checkingForPrompt_ && !checkingForAppStoreID_) return;
  // Lowered before anyone is told, so that a listener can start a new attempt.
  checkingForPrompt_ = checkingForAppStoreID_ = false;
  std::string line = error ? "QBRate rating process failed because: " + error->localizedDescription()
                           : std::string("QBRate rating process failed because an unknown error occured");
  LKLog::log(true, LKLogLevelInfo, LKLogFlagInfo, 0, __FILE__, __func__, __LINE__, nullptr, line);
  if (auto d = delegate()) d->QBRateCouldNotConnectToAppStore(error);
  // The notification owns its own copy, because the caller's error is only borrowed.
  std::shared_ptr<void> object = error ? std::make_shared<ns::Error>(*error) : nullptr;
  ns::NotificationCenter::defaultCenter().post("QBRateCouldNotConnectToAppStore", object);
}

// The answers.

void QBRate::rate() {
  // Stored before anything opens, so the version counts as rated even if the delegate keeps the
  // store closed or the id lookup fails.
  setRatedThisVersion(true);
  auto d = delegate();
  if (d) d->QBRateUserDidAttemptToRateApp();
  notify("QBRateUserDidAttemptToRateApp");
  if (!d || d->QBRateShouldOpenAppStore()) openRatingsPageInAppStore();
}

void QBRate::remindLater() {
  // Starts the remindPeriod that shouldPromptForRating measures; the use and event counts stay.
  setLastReminded(ns::Clock::now());
  if (auto d = delegate()) d->QBRateUserDidRequestReminderToRateApp();
  notify("QBRateUserDidRequestReminderToRateApp");
}

void QBRate::declineThisVersion() {
  setDeclinedThisVersion(true);
  if (auto d = delegate()) d->QBRateUserDidDeclineToRateApp();
  notify("QBRateUserDidDeclineToRateApp");
}

void QBRate::openRatingsPageInAppStore() {
  if (!settings_.ratingsURL && appStoreID() == 0) {
    // The page opens once the lookup has found the id.
    checkingForAppStoreID_ = true;
    // A prompt check already under way is enough: connectionSucceeded will see the lookup flag and
    // open the page instead of prompting.
    if (!checkingForPrompt_) checkForConnectivityInBackground();
    return;
  }
  ns::URL url = ratingsURL();
  verbose("QBRate will open the App Store ratings page using the following URL: " + url.absoluteString());
  ui::Application::shared().openURL(url.absoluteString());
  if (auto d = delegate()) d->QBRateDidOpenAppStore();
  notify("QBRateDidOpenAppStore");
}

// Initialising this static is what makes the call. The names are paired by hand with the member
// pointers, so renaming a field means changing both.
const bool QBRate::runtimeClass_ = rt::registerClassMembers<QBRate>(
    {rt::objectMember("delegate_", &QBRate::delegate_),
     rt::objectMember("visibleAlert_", &QBRate::visibleAlert_),
     rt::objectMember("classicAlert_", &QBRate::classicAlert_),
     rt::objectMember("textBundle_", &QBRate::textBundle_)});
