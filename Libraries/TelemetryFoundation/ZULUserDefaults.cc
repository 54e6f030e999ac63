/*
 * Funnels every typed read through objectForKey and every typed write through setObject, so key
 * and value checks live in those two places. An accepted write goes straight to the preference
 * functions and then asks for a delayed synchronise. That request is filed under the object and a
 * selector name, which lets the next write or the destructor cancel it. The suite's name is fixed
 * at construction, so reads need no lock.
 */
#include "Libraries/TelemetryFoundation/ZULUserDefaults.h"

#include "Libraries/TelemetryFoundation/ZULLogger.h"
#include "Platform/Dispatch/DelayedPerform.h"
#include "Platform/Foundation/Preferences.h"
#include "Platform/Foundation/UserDefaults.h"

namespace {

constexpr const char* kService = "[ZororiUtilities/UserDefaults]";
// Identifies the delayed request together with the object's address. Filing and cancelling must
// use the same text, or a burst of writes would pile up requests.
constexpr std::string_view kSynchronizeSelector = "synchronize";
constexpr double kSynchronizeDelaySeconds = 1.0;

std::string code(long n) { return ns::format("I-ZUL%06ld", n); }

// Takes the name rather than the object, so the delayed block can run without touching a
// ZULUserDefaults.
void synchronizeApp(const std::string& appName) {
  if (!ns::Preferences::appSynchronize(appName)) {
    ZULLoggerLogError(kService, false, code(4), "Cannot synchronize user defaults to disk");
  }
}

}  // namespace

ZULUserDefaults& ZULUserDefaults::standardUserDefaults() {
  // Allocated and never deleted, so code running during process exit can still use it. The
  // language makes this initialisation happen once even when threads race to it.
  static ZULUserDefaults* defaults = new ZULUserDefaults();  // lives for the whole process
  return *defaults;
}

ZULUserDefaults::ZULUserDefaults() : ZULUserDefaults(std::nullopt) {}

ZULUserDefaults::ZULUserDefaults(const std::optional<std::string>& suiteName)
    : appName_(suiteName && !suiteName->empty() ? *suiteName : ns::Preferences::kCurrentApplication) {}

ZULUserDefaults::~ZULUserDefaults() {
  // The request is filed under this address, so it is withdrawn before the address can belong to
  // another object.
  dispatch::cancelPreviousPerformRequests(this, kSynchronizeSelector, nullptr);
}

std::optional<ns::Value> ZULUserDefaults::objectForKey(std::string_view key) const {
  if (key.empty()) {
    ZULLoggerLogWarning("<ZororiUtilities>", false, code(1), "Cannot get object for invalid user default key.");
    return std::nullopt;
  }
  return ns::Preferences::copyAppValue(key, appName_);
}

void ZULUserDefaults::setObject(const std::optional<ns::Value>& value, std::string_view key) {
  // A key the preferences file cannot hold is invalid too: accepted, it
  // would fail every later write of the suite.
  if (key.empty() || !ns::UserDefaults::canStore(key, ns::Value(true))) {
    ZULLoggerLogWarning(kService, false, code(2), "Cannot set object for invalid user default key.");
    return;
  }
  // The preference functions throw for what the file cannot hold.
  if (value && !ns::UserDefaults::canStore(key, *value)) {
    ZULLoggerLogWarning(kService, false, code(3),
                        "Cannot set invalid object to user defaults. Must be a string, number, array, "
                        "dictionary, date, or data. Value: %@",
                        *value);
    return;
  }
  // An absent value skips the value check above and arrives here as nullopt, which removes the
  // key. That is how removeObjectForKey works.
  ns::Preferences::setAppValue(key, value, appName_);
  scheduleSynchronize();
}

void ZULUserDefaults::removeObjectForKey(std::string_view key) { setObject(std::nullopt, key); }

int64_t ZULUserDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->integerValue() : 0;
}

float ZULUserDefaults::floatForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? static_cast<float>(value->doubleValue()) : 0.0f;
}

double ZULUserDefaults::doubleForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->doubleValue() : 0.0;
}

bool ZULUserDefaults::boolForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value && value->boolValue();
}

void ZULUserDefaults::setInteger(int64_t value, std::string_view key) {
  // The cast names one exact integer type for the Value constructor, whichever type int64_t is on
  // the platform.
  setObject(ns::Value(static_cast<long long>(value)), key);
}
void ZULUserDefaults::setFloat(float value, std::string_view key) { setObject(ns::Value(value), key); }
void ZULUserDefaults::setDouble(double value, std::string_view key) { setObject(ns::Value(value), key); }
void ZULUserDefaults::setBool(bool value, std::string_view key) { setObject(ns::Value(value), key); }

void ZULUserDefaults::synchronize() { synchronizeApp(appName_); }

// On the main run loop rather than the writing thread's: a dispatch
// queue's thread runs no run loop, and a request filed there would never
// fire. Nothing depends on it firing: every write is already on disk.
void ZULUserDefaults::scheduleSynchronize() {
  // Cancel and file must be one step: two threads could otherwise both cancel first and then both
  // file, leaving two requests pending.
  std::lock_guard lock(scheduleMutex_);
  // Restarts the delay. Writes at 0.0, 0.4 and 0.9 s leave a single synchronise, due at 1.9 s.
  dispatch::cancelPreviousPerformRequests(this, kSynchronizeSelector, nullptr);
  // The block captures a copy of the name and not the object, so it stays valid if it is already
  // running while the object is destroyed.
  dispatch::performAfterDelay(this, kSynchronizeSelector, nullptr, kSynchronizeDelaySeconds,
                              [appName = appName_] { synchronizeApp(appName); });
}
