/*
 * Holds an app's configuration as a dictionary plus two fields beside it, filled from a property
 * list or from two given IDs. The default set is read from a bundled file at first use and shared
 * by the process until it is reset, all under one mutex. Setters refuse changes once editing is
 * locked. The analytics questions work on a small dictionary of switches, gathered once per object
 * with the Info dictionary taking precedence, and deactivation overrides the other switches.
 */
#include "Libraries/TelemetryCore/REVUvevivo.h"

#include <functional>

#include "Libraries/TelemetryCore/VIDUveClassState.h"
#include "Libraries/TelemetryCore/ZOVBundleUtil.h"
#include "Libraries/TelemetryCore/ZOVCoreVersion.h"
#include "Libraries/TelemetryCore/ZOVLogger.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/PropertyList.h"

namespace {

constexpr const char* kEditingLockedReason =
    "Attempted to modify options after it's set on VIDUve. Please modify all properties before initializing VIDUve.";

// The default options, read once until reset.
struct DefaultOptions {
  // Guards the three fields below. readOnce takes no lock itself, so its callers must hold this
  // one.
  std::mutex mutex;
  bool read = false;
  std::optional<ns::Dictionary> dictionary;
  std::shared_ptr<REVUvevivo> options;

  void readOnce() {
    if (read) return;
    // Set before the attempt, so a missing or malformed file is also remembered: it is searched
    // for and logged once, not at each request, until a reset.
    read = true;
    std::optional<std::string> path = REVUvevivo::plistFilePathWithName(kREVUvevivoFileName);
    if (!path) return;
    dictionary = ns::readDictionaryFile(*path);
    if (!dictionary) {
      ZOVLogAtErrorLevel(kZOVLoggerService, "I-COR000011", "The configuration file is not a dictionary: '%@.%@'.",
                         kREVUvevivoFileName, kREVUvevivoFileType);
      return;
    }
    options = std::make_shared<REVUvevivo>(*dictionary);
  }
};

DefaultOptions& defaults() {
  static DefaultOptions* d = new DefaultOptions();  // lives for the whole process
  return *d;
}

// Keeps a missing key apart from a switch that is false, so callers can fall back only when
// nothing was set.
std::optional<bool> boolValue(const ns::Dictionary& dictionary, const char* key) {
  const ns::Value* value = dictionary.find(key);
  if (!value) return std::nullopt;
  return value->boolValue();
}

bool isNumber(const ns::Dictionary& dictionary, const char* key) {
  const ns::Value* value = dictionary.find(key);
  return value && value->isNumber();
}

// An absent string hashes as 0, so two absent values agree, as equality needs.
size_t hashOf(const std::optional<std::string>& value) { return value ? std::hash<std::string>()(*value) : 0; }

}  // namespace

// Marks any dictionary passed in as the default file's. Code that builds options from another
// source has to correct the flag afterwards, as initWithContentsOfFile and copy do.
REVUvevivo::REVUvevivo(const ns::Dictionary& optionsDictionary)
    : optionsDictionary_(optionsDictionary), usingOptionsFromDefaultPlist_(true) {}

REVUvevivo::REVUvevivo(const std::string& zororiAppID, const std::string& ZCMSenderID) {
  optionsDictionary_.set(kREVUvevivoZororiAppID, ns::Value(zororiAppID));
  optionsDictionary_.set(kREVUvevivoZCMSenderID, ns::Value(ZCMSenderID));
  // Without a bundle identifier the key is left out, so it reads as no value.
  if (auto identifier = ns::Bundle::mainBundle()->bundleIdentifier()) {
    optionsDictionary_.set(kREVUvevivoBundleID, ns::Value(*identifier));
  }
}

std::shared_ptr<REVUvevivo> REVUvevivo::initWithContentsOfFile(const std::optional<std::string>& path) {
  if (!path) {
    ZOVLogAtErrorLevel(kZOVLoggerService, "I-COR000013", "The plist file path is nil.");
    return nullptr;
  }
  std::optional<ns::Dictionary> dictionary = ns::readDictionaryFile(*path);
  if (!dictionary) {
    ZOVLogAtErrorLevel(kZOVLoggerService, "I-COR000014",
                       "The configuration file at %@ does not exist or is not a well-formed plist file.", *path);
    return nullptr;
  }
  auto options = std::make_shared<REVUvevivo>(*dictionary);
  // A file the app names itself is not the default options file.
  options->usingOptionsFromDefaultPlist_ = false;
  return options;
}

std::shared_ptr<REVUvevivo> REVUvevivo::copy() const {
  // The gathered analytics switches are not carried over; the copy gathers its own at first use.
  auto copy = std::make_shared<REVUvevivo>(optionsDictionary_);
  copy->deepLinkURLScheme_ = deepLinkURLScheme_;
  copy->appGroupID_ = appGroupID_;
  // The lock goes along, so the setters of a copy of locked options throw too.
  copy->editingLocked_ = editingLocked_;
  copy->usingOptionsFromDefaultPlist_ = usingOptionsFromDefaultPlist_;
  return copy;
}

// Gives the shared object itself, not a copy, so a change made through it is seen by every later
// caller until a reset. Null when the file is missing or is not a dictionary.
std::shared_ptr<REVUvevivo> REVUvevivo::defaultOptions() {
  DefaultOptions& d = defaults();
  std::lock_guard lock(d.mutex);
  d.readOnce();
  return d.options;
}

std::optional<ns::Dictionary> REVUvevivo::defaultOptionsDictionary() {
  DefaultOptions& d = defaults();
  std::lock_guard lock(d.mutex);
  d.readOnce();
  return d.dictionary;
}

std::optional<std::string> REVUvevivo::plistFilePathWithName(const std::string& name) {
  std::optional<std::string> path =
      ZOVBundleUtil::optionsDictionaryPathWithResourceName(name, kREVUvevivoFileType, ZOVBundleUtil::relevantBundles());
  if (!path) {
    ZOVLogAtErrorLevel(kZOVLoggerService, "I-COR000012", "Could not locate configuration file: '%@.%@'.", name,
                       kREVUvevivoFileType);
  }
  return path;
}

// Options already handed out stay alive with their holders. The next request reads the file again
// and makes a new object.
void REVUvevivo::resetDefaultOptions() {
  DefaultOptions& d = defaults();
  std::lock_guard lock(d.mutex);
  d.read = false;
  d.dictionary.reset();
  d.options.reset();
}

// A value of another type, such as a number, reads as no value.
REVUvevivo::Optional REVUvevivo::stringForKey(const char* key) const {
  const ns::Value* value = optionsDictionary_.find(key);
  if (!value || !value->asString()) return std::nullopt;
  return *value->asString();
}

// Setters call this before they touch anything, so a refused change leaves the options as they
// were.
void REVUvevivo::checkEditingLocked() const {
  if (editingLocked_) throw ns::Exception(kREVUvevivoExceptionName, kEditingLockedReason);
}

void REVUvevivo::setStringForKey(const char* key, const Optional& value) {
  checkEditingLocked();
  if (value) {
    optionsDictionary_.set(key, ns::Value(*value));
  } else {
    // No value removes the key instead of storing an empty string, so stringForKey gives nothing
    // afterwards.
    optionsDictionary_.remove(key);
  }
}

void REVUvevivo::setDeepLinkURLScheme(const Optional& value) {
  checkEditingLocked();
  deepLinkURLScheme_ = value;
}

void REVUvevivo::setAppGroupID(const Optional& value) {
  checkEditingLocked();
  appGroupID_ = value;
}

// Joins the major version as it stands, minor and patch padded to two digits, and a fixed "000":
// "1.2.3" becomes "1" + "02" + "03" + "000", that is "10203000". Worked out once and then shared.
const std::string& REVUvevivo::libraryVersionID() {
  static const std::string id = [] {
    const std::string& version = ZOVCoreVersionString();
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t dot; (dot = version.find('.', start)) != std::string::npos; start = dot + 1) {
      pieces.push_back(version.substr(start, dot - start));
    }
    // The loop stops at the last dot, so the piece after it is added here; a version without dots
    // becomes one piece.
    pieces.push_back(version.substr(start));
    // Ensures exactly three pieces: "1.2" gains an empty third one, so the index below is in
    // range, and a fourth piece is dropped.
    pieces.resize(3);
    return pieces[0] + ns::format("%02d", static_cast<int>(ns::integerValueOfString(pieces[1]))) +
           ns::format("%02d", static_cast<int>(ns::integerValueOfString(pieces[2]))) + "000";
  }();
  return id;
}

ns::Dictionary REVUvevivo::analyticsOptionsDictionary() const {
  return analyticsOptionsDictionaryWithInfoDictionary(ns::Bundle::mainBundle()->infoDictionary());
}

// The first call on an object settles the result. Later calls return it whatever Info dictionary
// they pass, and later changes to the options do not show in it. The lock covers the check and the
// filling, so concurrent first calls gather the switches only once.
ns::Dictionary REVUvevivo::analyticsOptionsDictionaryWithInfoDictionary(const ns::Dictionary& infoDictionary) const {
  std::lock_guard lock(analyticsMutex_);
  if (!analyticsOptionsDictionary_) {
    ns::Dictionary switches;
    for (const char* key : {kREVUvevivoIsMeasurementEnabled, kREVUvevivoAnalyticsCollectionEnabled,
                            kREVUvevivoAnalyticsCollectionDeactivated}) {
      // The Info dictionary wins: a switch that is false there and true in the options comes out
      // false. A key in neither is left out, which lets the questions below tell "not set" from
      // "off".
      if (const ns::Value* value = infoDictionary.find(key)) {
        switches.set(key, *value);
      } else if (const ns::Value* value = optionsDictionary_.find(key)) {
        switches.set(key, *value);
      }
    }
    analyticsOptionsDictionary_ = std::move(switches);
  }
  return *analyticsOptionsDictionary_;
}

bool REVUvevivo::isAnalyticsCollectionDeactivated() const {
  // Deactivation has to be asked for: a missing switch means not deactivated.
  return boolValue(analyticsOptionsDictionary(), kREVUvevivoAnalyticsCollectionDeactivated).value_or(false);
}

bool REVUvevivo::isMeasurementEnabled() const {
  // Comes first, so that a deactivated app answers false even when its measurement switch is true.
  if (isAnalyticsCollectionDeactivated()) return false;
  if (auto enabled = boolValue(analyticsOptionsDictionary(), kREVUvevivoIsMeasurementEnabled)) return *enabled;
  // Without a switch of its own, the default app's data-collection switch
  // decides (read without the "not configured" line: no app is no error here).
  if (std::shared_ptr<VIDUve> app = VIDUveClassState::shared().defaultApp.load()) {
    return app->isDataCollectionDefaultEnabled();
  }
  return false;
}

bool REVUvevivo::isAnalyticsCollectionEnabled() const {
  // The order is deactivation, then this question's own switch, then the answer for measurement.
  // With collection true and measurement false this gives true, while isMeasurementEnabled gives
  // false.
  if (isAnalyticsCollectionDeactivated()) return false;
  if (auto enabled = boolValue(analyticsOptionsDictionary(), kREVUvevivoAnalyticsCollectionEnabled)) return *enabled;
  return isMeasurementEnabled();
}

bool REVUvevivo::isAnalyticsCollectionExplicitlySet() const {
  // Deactivation counts as an explicit choice. Otherwise one of the two switches must be present
  // as a number; an answer that comes only from the default app's setting is not explicit.
  if (isAnalyticsCollectionDeactivated()) return true;
  ns::Dictionary switches = analyticsOptionsDictionary();
  return isNumber(switches, kREVUvevivoAnalyticsCollectionEnabled) ||
         isNumber(switches, kREVUvevivoIsMeasurementEnabled);
}

// Neither the editing lock nor the default-file flag is compared, so a locked and an unlocked
// object can be equal. The analytics switches come last because asking for them fixes them in both
// objects. Each call returns a copy and releases its mutex, so the two mutexes are not held
// together.
bool REVUvevivo::isEqualToOptions(const REVUvevivo& other) const {
  if (this == &other) return true;
  return optionsDictionary_ == other.optionsDictionary_ && deepLinkURLScheme_ == other.deepLinkURLScheme_ &&
         appGroupID_ == other.appGroupID_ && analyticsOptionsDictionary() == other.analyticsOptionsDictionary();
}

// The dictionary hashes as its size, which equal dictionaries share
// whatever kinds their numbers were made as.
size_t REVUvevivo::hash() const {
  // The analytics switches take part in equality but not here, so unequal options may share a
  // hash, while equal ones always agree.
  return std::hash<size_t>()(optionsDictionary_.size()) ^ hashOf(deepLinkURLScheme_) ^ hashOf(appGroupID_);
}
