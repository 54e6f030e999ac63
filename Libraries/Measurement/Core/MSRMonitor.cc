/*
 * Takes diagnostics from any thread and sends each along up to two independent paths: a line for
 * the logger and an entry for a persisted health sample. The calling thread decides by level which
 * paths apply and renders the strings; the monitor's serial queue then does the printing and
 * touches the sample, so queued work runs in the order it was logged. A monitor must be owned by a
 * shared_ptr before it starts or logs, which is why the init functions are the way to make one.
 * Starting queues migration and loading of the sample ahead of other work, then applies the launch
 * switches. The test hooks share a process-wide observer and a list of live monitors.
 */
#include "Libraries/Measurement/Core/MSRMonitor.h"

#include <cmath>
#include <functional>

#include "Libraries/Measurement/Core/MSRAEU.h"
#include "Libraries/Measurement/Core/MSRASLLogger.h"
#include "Libraries/Measurement/Core/MSRError.h"
#include "Libraries/Measurement/Core/MSRMonitoringSampledData.h"
#include "Libraries/Measurement/Core/testing/MSRMonitorTesting.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Libraries/TelemetryFoundation/testing/ZULLoggerTesting.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/DecimalNumber.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/StringCase.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/Runtime/Runtime.h"

namespace {

constexpr const char* kDefaultLogTag = "<DudUziroruvoza>";
constexpr const char* kMonitorSuiteName = "com.zorori.zmp.measurement.monitor";
constexpr const char* kHealthMonitorKey = "/zorori/measurement/health_monitor";
constexpr const char* kMigrationStateKey = "/zorori/measurement/monitor_migration_state";
constexpr const char* kDebugModeKey = "/zorori/measurement/debug_mode";
constexpr const char* kVerboseLoggingKey = "/zorori/measurement/verbose_logging";

// The mutex guards both replacing the function and calling it. The function runs with the mutex
// held, so it must not log through a monitor or set another observer.
struct Observer {
  std::mutex mutex;
  std::function<void(const MSRMonitorMessage&)> function;
};

Observer& observer() {
  // Never deleted, so a monitor that logs while static objects are being destroyed at exit still
  // finds a valid observer.
  static Observer* instance = new Observer();
  return *instance;
}

// Every monitor made, so that tests can wait until each has done its queued
// work before their device goes away.
struct Registry {
  std::mutex mutex;
  // Weak pointers, so the list does not prolong a monitor's life; a user has to lock each one and
  // skip those already gone.
  std::vector<std::weak_ptr<MSRMonitor>> monitors;
};

Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

using u128 = unsigned __int128;

// Whole numbers below 10^38 print as their digits.
std::string decimal(u128 value) { return ns::DecimalNumber(value, 0, false).stringValue(); }

// A number's integer value as the platform's long long conversion gives it,
// but without its undefined corners: NaN is 0, and infinities and doubles
// beyond the 64-bit range saturate.
__int128 integerOf(const ns::Value& number) {
  if (number.isReal()) {
    const double d = number.doubleValue();
    if (std::isnan(d)) return 0;
    // The bound is 2^63, which a double holds exactly while INT64_MAX does not. Comparing with >=
    // keeps 2^63 itself away from the cast, where it would be undefined.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    // A strict comparison, since -2^63 is a valid int64 and may go through the cast.
    if (d < -9223372036854775808.0) return INT64_MIN;
    // The cast cuts towards zero: 99.9 becomes 99 and is later shown as it is, not as a decade.
    return static_cast<int64_t>(d);
  }
  // Widened straight from unsigned, so values above INT64_MAX stay positive.
  if (number.isUnsigned()) return static_cast<__int128>(number.unsignedValue());
  return number.integerValue();
}

// Small numbers as they are; larger ones as their decade. The magnitude
// and the decade's bounds are worked out in 128 bits: the smallest int64
// has no positive counterpart, and ten times a power of ten from 10^18 on
// leaves 64 bits.
std::string encodedNumber(const ns::Value& number) {
  const __int128 value = integerOf(number);
  const u128 magnitude = value < 0 ? u128(-value) : u128(value);
  if (magnitude <= 99) return value < 0 ? "-" + decimal(magnitude) : decimal(magnitude);
  // Finds the largest power of ten not above the magnitude. For 4821 it stops at 1000, because
  // 10000 exceeds 4821, and the result is "1000...9999"; for 100 it stops at 100 and gives
  // "100...999".
  u128 power = 1;
  while (power * 10 <= magnitude) power *= 10;
  if (value > 0) return decimal(power) + "..." + decimal(power * 10 - 1);
  // The bounds swap places for negatives so that the lower one still comes first: -250 gives
  // "-999...-100".
  return "-" + decimal(power * 10 - 1) + "...-" + decimal(power);
}

// Matches whole arguments only, with case; a switch with anything appended to it does not count.
bool containsArgument(const std::vector<std::string>& arguments, std::initializer_list<const char*> names) {
  for (const auto& argument : arguments) {
    for (const char* name : names) {
      if (argument == name) return true;
    }
  }
  return false;
}

bool storedFlag(std::string_view key) {
  auto value = MSRUserDefaults::standardUserDefaults()->objectForKey(key);
  return value && value->boolValue();
}

}  // namespace

// MARK: - Contexts

std::string MSRLogContext::text() const {
  if (const ns::Error* e = error()) return e->description();
  if (const ns::Exception* x = exception()) {
    return MSRMonitor::lastMSRSymbolFromException(*x) + ": " + x->reason();
  }
  // With an error and an exception ruled out, the value is the alternative left, so the pointer
  // can be dereferenced.
  const ns::Value& v = *value();
  return v.isNull() ? "(nil)" : v.description();
}

std::string MSRLogContext::encoded() const {
  if (const ns::Error* e = error()) return e->domain().empty() ? "-" : e->domain();
  if (const ns::Exception* x = exception()) {
    std::string symbol = MSRMonitor::lastMSRSymbolFromException(*x);
    // The symbol falls back to the exception's name, so it is empty only when that name is empty
    // too.
    return symbol.empty() ? "-" : symbol;
  }
  const ns::Value& v = *value();
  // Null encodes to nothing, but its separator stays in a list, so later contexts keep their
  // position.
  if (v.isNull()) return "";
  if (v.isString()) return "-";
  if (v.isNumber()) return encodedNumber(v);
  return "?";
}

// MARK: - Class operations

std::optional<std::string> MSRMonitor::logLevelDescriptionFromLogLevel(int64_t level) {
  // Level 8 and above, and negative levels, have no description.
  if (level >= 0 && level <= 2) return "ERROR";
  if (level >= 3 && level <= 5) return "WARNING";
  if (level == 6) return "NOTICE";
  if (level == 7) return "DEBUG";
  return std::nullopt;
}

// Level 8 is left out on purpose of the "above 8" range: it is the verbose level that does print.
bool MSRMonitor::isSilentLevel(int64_t level) { return level == 2 || level == 5 || level > 8; }

// Covers each silent level as well, so a message that is never printed still counts in the sample.
bool MSRMonitor::isMonitorableLevel(int64_t level) {
  return level == 1 || level == 2 || level == 4 || level == 5 || level > 8;
}

std::string MSRMonitor::encodedStringWithContextObject(const MSRLogContext& context) { return context.encoded(); }

std::string MSRMonitor::encodedStringWithContextArray(const std::vector<MSRLogContext>& contexts,
                                                      bool insertSpaces) {
  std::string out;
  for (size_t i = 0; i < contexts.size(); ++i) {
    // The contexts 12, null and 250 give "12,,100...999", or "12, , 100...999" with spaces.
    if (i > 0) out += insertSpaces ? ", " : ",";
    out += contexts[i].encoded();
  }
  return out;
}

std::string MSRMonitor::stringWithLogMessage(const std::optional<std::string>& message, int64_t /*level*/,
                                             const std::vector<MSRLogContext>& contexts, bool encodeContexts) {
  std::string line = !message ? "(Message was nil)" : message->empty() ? "(Message was empty)" : *message;
  if (contexts.empty()) return line;
  // "Found" with the context 250 ends as "Found: 100...999" here and as "Found: 250" in the
  // readable form below.
  if (encodeContexts) return line + ": " + encodedStringWithContextArray(contexts, true);
  line += ": ";
  for (size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) line += ", ";
    line += contexts[i].text();
  }
  return line;
}

std::string MSRMonitor::lastMSRSymbolFromException(const ns::Exception& exception) {
  std::vector<std::string> frames = exception.callStackSymbols();
  // Guards short stacks. With exactly two frames the loop below has nothing to visit, and the name
  // is returned all the same.
  if (frames.size() < 2) return exception.name();
  // The first two frames raise the exception; the thrower comes third.
  for (size_t i = 2; i < frames.size(); ++i) {
    std::vector<std::string> pieces;
    size_t at = 0;
    const std::string& frame = frames[i];
    while (at < frame.size()) {
      // Splits on runs of blanks; the check on the next lines drops empty pieces, so padded
      // columns do not shift the indexes used below.
      size_t end = frame.find_first_of(" \t", at);
      if (end == std::string::npos) end = frame.size();
      if (end > at) pieces.push_back(frame.substr(at, end - at));
      at = end + 1;
    }
    // A usable frame reads index, image, address, symbol, "+", offset. Anything shorter than five
    // pieces cannot be told apart and is passed over.
    if (pieces.size() < 5) continue;
    std::string symbol = pieces[3];
    // A method symbol holds a blank and so spans two pieces. "-[MSRFoo" and "bar]" are joined to
    // "-[MSRFoo bar]", whereas a plain function has "+" in this place and is already whole.
    if (pieces[4] != "+") symbol += " " + pieces[4];
    // Lowercase serves the search only; the symbol is returned in its own case.
    if (ns::lowercaseString(symbol).find("msr") != std::string::npos) return symbol;
  }
  return exception.name();
}

std::string MSRMonitor::monitoringDataKeyWithMessage(const std::optional<std::string>& message, int64_t level,
                                                     int64_t libraryVersion) {
  // Level 4 with version 70000 and the text "Oops" gives "1W_70000:Oops". Levels 1 and 2 share a
  // letter, so the same text at either level has the same key; monitored levels above 8 get "?".
  const char letter = level >= 0 && level <= 2 ? 'E' : level >= 3 && level <= 5 ? 'W' : '?';
  return std::string("1") + letter + "_" + std::to_string(libraryVersion) + ":" + message.value_or("(null)");
}

// MARK: - Life

MSRMonitor::MSRMonitor(int64_t logLevel, std::shared_ptr<MSRASLLogger> logger, int64_t libraryVersion)
    : logLevel_(logLevel),
      logger_(logger ? std::move(logger) : std::make_shared<MSRASLLogger>()),
      libraryVersion_(libraryVersion),
      monitorQueue_(dispatch::Queue::create("MSRMonitorQueue", dispatch::Queue::Kind::Serial,
                                            dispatch::Priority::Background)),
      monitorUserDefaults_(std::make_shared<MSRUserDefaults>(std::string(kMonitorSuiteName))),
      monitoringSampledData_(std::make_unique<MSRMonitoringSampledData>()),
      logTag_(kDefaultLogTag) {
  monitorQueue_->setTarget(dispatch::Queue::global(dispatch::Priority::Background));
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// MSRMonitoringSampledData, which the header only declares.
MSRMonitor::~MSRMonitor() = default;

std::shared_ptr<MSRMonitor> MSRMonitor::initWithLibraryVersion(int64_t libraryVersion) {
  return initWithLogLevel(6, std::make_shared<MSRASLLogger>(), libraryVersion);
}

std::shared_ptr<MSRMonitor> MSRMonitor::initWithLogLevel(int64_t logLevel, std::shared_ptr<MSRASLLogger> logger,
                                                         int64_t libraryVersion) {
  // The constructor is protected, which rules out make_shared. Ownership must be in place before
  // start(), since that uses weak_from_this() and may log, which uses shared_from_this().
  std::shared_ptr<MSRMonitor> monitor(new MSRMonitor(logLevel, std::move(logger), libraryVersion));
  {
    // The lock covers the list alone and is released before start() runs.
    std::lock_guard lock(registry().mutex);
    auto& monitors = registry().monitors;
    // Drops entries of dead monitors on each creation, so the list does not grow with every
    // monitor ever made.
    std::erase_if(monitors, [](const std::weak_ptr<MSRMonitor>& m) { return m.expired(); });
    monitors.push_back(monitor);
  }
  monitor->start();
  return monitor;
}

void MSRMonitor::start() {
  std::weak_ptr<MSRMonitor> weak = weak_from_this();
  // Queued before the switches below can log anything. On the serial queue the load thus precedes
  // the first sample update, which it would otherwise overwrite. Migration goes first because it
  // fills the place the load reads. The weak pointer lets a monitor released early skip both.
  monitorQueue_->async([weak] {
    if (auto self = weak.lock()) {
      self->migrateMonitorDataOnMonitorQueue();
      self->loadSampleOnMonitorQueue();
    }
  });
  if (MSRAEU::isFAS()) return;
  const std::vector<std::string> arguments = ns::ProcessInfo::processInfo().arguments();
  // Has to be settled before the switches are applied, as both setters read it to decide whether
  // to touch the logger's level.
  deferToZOVLogger_ = containsArgument(arguments, {"-ZOVDebugDisabled", "-ZOVDebugEnabled"}) &&
                      rt::classFromString("VEDEvevuduzazado") != nullptr;
  // An "off" argument wins over the stored flag and any "on" argument, and the setter also removes
  // the flag, so the mode stays off on later launches. With no argument and no flag neither setter
  // runs and the initial level stands.
  if (containsArgument(arguments, {"-noMSRAnalyticsDebugEnabled", "-noVOZIzizuzoveDebugEnabled",
                                   "-ZOVDebugDisabled"})) {
    setDebugModeEnabled(false);
  } else if (storedFlag(kDebugModeKey) ||
             containsArgument(arguments, {"-MSRAnalyticsDebugEnabled", "-VOZIzizuzoveDebugEnabled",
                                          "-ZOVDebugEnabled"})) {
    setDebugModeEnabled(true);
  }
  // Comes after debug mode: turning verbose off picks its level from debugModeEnabled_, and
  // turning debug on afterwards would pull level 8 back to 7.
  if (containsArgument(arguments, {"-MSRAnalyticsVerboseLoggingDisabled", "-VOZIzizuzoveVerboseLoggingDisabled"})) {
    setVerboseLoggingEnabled(false);
  } else if (storedFlag(kVerboseLoggingKey) ||
             containsArgument(arguments,
                              {"-MSRAnalyticsVerboseLoggingEnabled", "-VOZIzizuzoveVerboseLoggingEnabled"})) {
    setVerboseLoggingEnabled(true);
  }
}

// MARK: - Switches

std::string MSRMonitor::logTag() const {
  std::lock_guard lock(tagMutex_);
  return logTag_;
}

void MSRMonitor::setLogTag(const std::string& tag) {
  std::lock_guard lock(tagMutex_);
  logTag_ = tag;
}

void MSRMonitor::setDebugModeEnabled(bool enabled) {
  auto standard = MSRUserDefaults::standardUserDefaults();
  // A request to turn the mode on in a store install takes the off branch, which also clears a
  // flag left in storage.
  if (enabled && !MSRAEU::isFAS()) {
    logLevel_ = 7;
    // When the level is left to the core, only the logger is spared; the monitor's own level,
    // switch and stored flag still change.
    if (!deferToZOVLogger_) ZULLoggerSetLevel(ZULLoggerLevelDebug);
    standard->setObject(ns::Value(true), kDebugModeKey);
    debugModeEnabled_ = true;
    logWithLevel(7, 24000, "Debug mode is on");
  } else {
    logLevel_ = 6;
    if (!deferToZOVLogger_) ZULLoggerSetLevel(ZULLoggerLevelNotice);
    standard->removeObjectForKey(kDebugModeKey);
    debugModeEnabled_ = false;
    logWithLevel(7, 24001, "Debug mode is off");
  }
}

void MSRMonitor::setVerboseLoggingEnabled(bool enabled) {
  auto standard = MSRUserDefaults::standardUserDefaults();
  if (enabled && !MSRAEU::isFAS()) {
    logLevel_ = 8;
    if (!deferToZOVLogger_) ZULLoggerSetLevel(ZULLoggerLevelDebug);
    standard->setObject(ns::Value(true), kVerboseLoggingKey);
    // On before the announcement, which is itself a verbose line.
    verboseLoggingEnabled_ = true;
    logWithLevel(8, 24003, "Verbose logging is on");
  } else {
    // Returns to what debug mode calls for: 7 while it is on, otherwise 6.
    const int64_t level = debugModeEnabled_ ? 7 : 6;
    logLevel_ = level;
    if (!deferToZOVLogger_) ZULLoggerSetLevel(MSRASLLogger::ZULLoggerLevelFromLogLevel(level));
    standard->removeObjectForKey(kVerboseLoggingKey);
    verboseLoggingEnabled_ = false;
  }
}

bool MSRMonitor::isLoggableLevel(int64_t level) const {
  // The decision rests on the logger's current level, not on logLevel_.
  return ZULLoggerIsLoggable(MSRASLLogger::ZULLoggerLevelFromLogLevel(level)) && !isSilentLevel(level);
}

// MARK: - Logging

void MSRMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::optional<std::string>& message) {
  // An explicit empty vector, unlike a null context, leaves the line without a ": (nil)" tail.
  logWithLevel(level, messageCode, message, std::vector<MSRLogContext>{});
}

void MSRMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::optional<std::string>& message,
                              const MSRLogContext& context) {
  logWithLevel(level, messageCode, message, std::vector<MSRLogContext>{context});
}

void MSRMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::optional<std::string>& message,
                              const MSRLogContext& context1, const MSRLogContext& context2) {
  logWithLevel(level, messageCode, message, std::vector<MSRLogContext>{context1, context2});
}

void MSRMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::optional<std::string>& message,
                              const MSRLogContext& context1, const MSRLogContext& context2,
                              const MSRLogContext& context3) {
  logWithLevel(level, messageCode, message, std::vector<MSRLogContext>{context1, context2, context3});
}

void MSRMonitor::logWithLevel(int64_t level, int64_t messageCode, const std::optional<std::string>& message,
                              const std::vector<MSRLogContext>& contexts) {
  {
    // Called ahead of every filter, so an observer also sees messages that are neither printed nor
    // sampled. Holding the lock keeps calls from several threads from overlapping.
    std::lock_guard lock(observer().mutex);
    if (observer().function) observer().function(MSRMonitorMessage{level, messageCode, message, contexts});
  }
  // The two answers are independent: level 1 is monitored and may print, level 2 is only sampled,
  // level 3 can only print.
  const bool printable = isLoggableLevel(level);
  const bool monitored = isMonitorableLevel(level);
  if (!printable && !monitored) return;
  // Also stops levels above 8 from reaching the sample while verbose logging is off.
  if (level >= 8 && !verboseLoggingEnabled_) return;
  // The strong reference goes into the queued blocks and keeps the monitor alive until they have
  // run.
  auto self = shared_from_this();
  if (printable) {
    // Rendered on the calling thread, so a later change of encodeContexts leaves this line alone.
    // The tag is read when the block runs, so a tag set in between does apply.
    std::string line = stringWithLogMessage(message, level, contexts, encodeContexts_);
    monitorQueue_->async([self, line = std::move(line), messageCode, level] {
      self->logger_->logMessage(line, self->logTag(), messageCode, level);
    });
  }
  if (monitored) {
    std::string encoded = encodedStringWithContextArray(contexts, false);
    if (std::string fromErrors = MSRMonitorContextFromErrors(contexts); !fromErrors.empty()) {
      encoded += "," + fromErrors;
    }
    std::string key = monitoringDataKeyWithMessage(message, level, libraryVersion_);
    monitorQueue_->async([self, key = std::move(key), encoded = std::move(encoded)] {
      // Update and save share one block, so no other work on the queue sees a changed sample that
      // has not been stored.
      self->monitoringSampledData_->insertOrUpdateSampledDataWithKey(key, encoded);
      self->saveSampleOnMonitorQueue();
    });
  }
}

// MARK: - The sample

void MSRMonitor::saveSampleOnMonitorQueue() {
  // Writes the sample as it stands in memory; call it only on the monitor queue, like the other
  // methods named for it.
  monitorUserDefaults_->setObject(monitoringSampledData_->storedValue(), kHealthMonitorKey);
  monitorUserDefaults_->synchronize();
}

void MSRMonitor::loadSampleOnMonitorQueue() {
  // Replaces the sample in memory outright, so any change not yet saved is lost.
  monitoringSampledData_ = std::make_unique<MSRMonitoringSampledData>(monitorUserDefaults_->objectForKey(kHealthMonitorKey));
}

void MSRMonitor::migrateMonitorDataOnMonitorQueue() {
  auto standard = MSRUserDefaults::standardUserDefaults();
  auto state = monitorUserDefaults_->objectForKey(kMigrationStateKey);
  // The state is 0 or absent before the copy, 1 once the copy is stored, and 2 once the old entry
  // is gone. At 2 neither step runs again.
  int64_t value = state ? state->integerValue() : 0;
  if (value == 0) {
    auto old = standard->objectForKey(kHealthMonitorKey);
    // Copies only an array, and only while the suite has no entry of its own, so a newer sample is
    // not overwritten by the older one.
    if (old && old->isArray() && !monitorUserDefaults_->objectForKey(kHealthMonitorKey)) {
      monitorUserDefaults_->setObject(*old, kHealthMonitorKey);
    }
    // Recorded and synchronized before the old entry is removed. If the process ends in between,
    // the next launch finds 1 and resumes with the removal.
    monitorUserDefaults_->setObject(ns::Value(1), kMigrationStateKey);
    monitorUserDefaults_->synchronize();
    value = 1;
  }
  // Reached by falling through from state 0 or from an earlier launch that stopped after the copy.
  if (value == 1) {
    standard->removeObjectForKey(kHealthMonitorKey);
    standard->synchronize();
    monitorUserDefaults_->setObject(ns::Value(2), kMigrationStateKey);
    monitorUserDefaults_->synchronize();
  }
}

std::optional<std::string> MSRMonitor::monitoringDataForDispatchWithSamplePeriod(double period,
                                                                                double lastSampledTimestamp) {
  std::optional<std::string> answer;
  // Waits for the queue, so it must not be called from a block already running there, which would
  // deadlock. Waiting also makes the captures by reference valid.
  monitorQueue_->sync([&] {
    answer = monitoringSampledData_->monitoringDataForDispatchWithSamplePeriod(
        period, lastSampledTimestamp, ns::Date::now().timeIntervalSince1970());
    // An answer means the entry may have been taken and cleared; without the save the stored copy
    // would come back at the next load and be sent twice.
    if (answer) saveSampleOnMonitorQueue();
  });
  return answer;
}

void MSRMonitor::clearMonitoringData() {
  // Updates queued earlier run first and are cleared with the rest. As with the dispatch call,
  // calling this on the monitor queue would deadlock.
  monitorQueue_->sync([&] {
    auto standard = MSRUserDefaults::standardUserDefaults();
    standard->removeObjectForKey(kDebugModeKey);
    standard->removeObjectForKey(kHealthMonitorKey);
    monitorUserDefaults_->removeObjectForKey(kHealthMonitorKey);
    // With the stored entry gone, loading again also empties the sample in memory. The running
    // monitor's debug switch and level are not changed.
    loadSampleOnMonitorQueue();
  });
}

// MARK: - Testing

void MSRMonitorWaitForTesting() {
  // Strong references are gathered under the lock and used after its release, so waiting on a
  // queue does not block the creation of monitors.
  std::vector<std::shared_ptr<MSRMonitor>> live;
  {
    std::lock_guard lock(registry().mutex);
    for (auto& weak : registry().monitors) {
      if (auto monitor = weak.lock()) live.push_back(monitor);
    }
  }
  // An empty block on a serial queue returns only after the work queued before it. The logger is
  // waited for second, because that work is what hands it the lines.
  for (auto& monitor : live) monitor->monitorQueue()->sync([] {});
  ZULLoggerWaitForWritesForTesting();
}

void MSRMonitorForgetSampleForTesting() {
  std::vector<std::shared_ptr<MSRMonitor>> live;
  {
    std::lock_guard lock(registry().mutex);
    for (auto& weak : registry().monitors) {
      if (auto monitor = weak.lock()) live.push_back(monitor);
    }
  }
  for (auto& monitor : live) {
    // Replaced on the queue, as the sample belongs to it. The stored entry stays, so a later load
    // can bring it back.
    monitor->monitorQueue()->sync(
        [&monitor] { monitor->monitoringSampledData_ = std::make_unique<MSRMonitoringSampledData>(); });
  }
}

void MSRMonitorSetObserverForTesting(std::function<void(const MSRMonitorMessage&)> function) {
  // A case that stops listening is ending: what it logged reaches the
  // logger and its device before the device goes away.
  if (!function) MSRMonitorWaitForTesting();
  // Taken only after the wait above. A call to the old function in progress on another thread
  // finishes before it is replaced.
  std::lock_guard lock(observer().mutex);
  observer().function = std::move(function);
}

// The initializer matters for its side effect, registering the members held by pointer with the
// runtime under their names; plain values such as the level and the switches are not listed.
const bool MSRMonitor::runtimeClass_ = rt::registerClassMembers<MSRMonitor>(
    {rt::objectMember("logger_", &MSRMonitor::logger_),
     rt::objectMember("monitorQueue_", &MSRMonitor::monitorQueue_),
     rt::objectMember("monitorUserDefaults_", &MSRMonitor::monitorUserDefaults_),
     rt::objectMember("monitoringSampledData_", &MSRMonitor::monitoringSampledData_)});
