/*
 * Keeps one consent state per process and reaches it through two helpers: readOnQueue() waits for
 * the serial queue and returns a copy, while writeOnQueue() queues the change and returns at once.
 * An answer that depends on several fields is worked out inside one block, so no write can fall
 * between them. The two functions that build settings from a dictionary or the Info.plist leave
 * the state alone; their result takes effect only when a caller hands it to a setter.
 */
#include "Libraries/Measurement/Storage/MSRConsentSettingsUtil.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/StringCase.h"

namespace {

constexpr const char* kDefaultAllowAdStorageKey = "ZORORI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE";
constexpr const char* kDefaultAllowAnalyticsStorageKey = "ZORORI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE";

// Touched only on the consent queue.
struct ConsentState {
  std::optional<ns::Dictionary> settings;
  int64_t source = MSRConsentSettingsUtil::kNoSource;
  int64_t version = 1;
};

// Allocated once and not freed, so blocks that still run during exit find it intact.
ConsentState& state() {
  static ConsentState* instance = new ConsentState();
  return *instance;
}

// Runs `read` on the queue and waits for its result. Called from a block on that same queue, it
// would wait for itself and never return.
template <class Read>
auto readOnQueue(Read read) -> decltype(read(state())) {
  // The result is declared out here because the block itself returns nothing. Capturing it by
  // reference is sound only because sync() waits.
  decltype(read(state())) result{};
  MSRConsentSettingsUtil::serialQueue()->sync([&] { result = read(state()); });
  return result;
}

template <class Write>
void writeOnQueue(Write write) {
  // The block can run after the caller has returned, so it owns `write`, and the writers below
  // capture their arguments by value.
  MSRConsentSettingsUtil::serialQueue()->async([write = std::move(write)] { write(state()); });
}

// Only the stored value is lower-cased, so `expected` must already be lower case: "DENIED" matches
// "denied". A missing value or one that is not a string matches nothing.
bool isValue(const ns::Value* value, const char* expected) {
  return value && value->isString() && ns::lowercaseString(*value->asString()) == expected;
}

bool isDenied(const std::optional<ns::Dictionary>& settings, const char* type) {
  return settings && isValue(settings->find(type), MSRConsentSettingsUtil::kDenied);
}

// One character of the consent signals: "Granted" gives 1, "denied" gives 0, and a missing entry
// or any other value gives a dash.
char signalOf(const std::optional<ns::Dictionary>& settings, const char* type) {
  const ns::Value* value = settings ? settings->find(type) : nullptr;
  if (isValue(value, MSRConsentSettingsUtil::kDenied)) return '0';
  if (isValue(value, MSRConsentSettingsUtil::kGranted)) return '1';
  return '-';
}

}  // namespace

const std::shared_ptr<dispatch::Queue>& MSRConsentSettingsUtil::serialQueue() {
  // A function-local static: made exactly once, even when the first calls
  // race. Never destroyed: a queue still at work while exit() runs may reach it.
  static const auto& queue = *new std::shared_ptr<dispatch::Queue>(
      dispatch::Queue::create("MSRConsentSettingsUtilQueue", dispatch::Queue::Kind::Serial, dispatch::Priority::Utility));
  return queue;
}

std::optional<ns::Dictionary> MSRConsentSettingsUtil::consentSettings() {
  return readOnQueue([](ConsentState& s) { return s.settings; });
}

void MSRConsentSettingsUtil::setConsentSettings(const std::optional<ns::Dictionary>& settings) {
  writeOnQueue([settings](ConsentState& s) {
    s.settings = settings;
    // The source is reset only when the settings are removed. With new settings it stays as it
    // was, and the caller sets it through setConsentSource().
    if (!settings) s.source = kNoSource;
  });
}

void MSRConsentSettingsUtil::updateSettings(const ns::Dictionary& settings) {
  writeOnQueue([settings](ConsentState& s) {
    ns::Dictionary merged = s.settings.value_or(ns::Dictionary{});
    // Entries not named in the update survive: ad storage granted and analytics denied, updated
    // with ad storage denied, leaves both denied.
    for (const auto& [type, value] : settings) merged.set(type, value);
    s.settings = std::move(merged);
  });
}

void MSRConsentSettingsUtil::clearAllSettings() {
  writeOnQueue([](ConsentState& s) {
    s.settings.reset();
    s.source = kNoSource;
  });
}

int64_t MSRConsentSettingsUtil::consentSource() {
  return readOnQueue([](ConsentState& s) { return s.source; });
}

void MSRConsentSettingsUtil::setConsentSource(int64_t source) {
  writeOnQueue([source](ConsentState& s) { s.source = source; });
}

// A lower number wins and a tie is allowed, so a source can replace its own settings. With nothing
// set (100), source 30 may write; once source 10 has written, 30 may not, but 10 may again.
bool MSRConsentSettingsUtil::isConsentSourceHigherPriority(int64_t source) { return consentSource() >= source; }

int64_t MSRConsentSettingsUtil::version() {
  return readOnQueue([](ConsentState& s) { return s.version; });
}

void MSRConsentSettingsUtil::setVersion(int64_t version) {
  writeOnQueue([version](ConsentState& s) {
    if (version == 1 || version == 2) s.version = version;
  });
}

bool MSRConsentSettingsUtil::isAdStorageDenied() {
  return readOnQueue([](ConsentState& s) { return isDenied(s.settings, kAdStorage); });
}

bool MSRConsentSettingsUtil::isAnalyticsStorageDenied() {
  return readOnQueue([](ConsentState& s) { return isDenied(s.settings, kAnalyticsStorage); });
}

// Values are copied as they are, whatever their kind; the readers decide later what counts as
// granted or denied.
ns::Dictionary MSRConsentSettingsUtil::consentSettingsFromDictionary(const ns::Dictionary& dictionary) {
  ns::Dictionary settings;
  for (const char* type : {kAdStorage, kAnalyticsStorage})
    if (const ns::Value* value = dictionary.find(type)) settings.set(type, *value);
  return settings;
}

ns::Dictionary MSRConsentSettingsUtil::consentSettingsFromPlist() {
  auto bundle = ns::Bundle::mainBundle();
  ns::Dictionary settings;
  const std::pair<const char*, const char*> keys[] = {{kDefaultAllowAdStorageKey, kAdStorage},
                                                      {kDefaultAllowAnalyticsStorageKey, kAnalyticsStorage}};
  for (const auto& [key, type] : keys) {
    const ns::Value* value = bundle->objectForInfoDictionaryKey(key);
    // A string such as "YES" is not a number and is skipped. The type then stays absent from the
    // result, which differs from being denied.
    if (value && value->isNumber()) settings.set(type, value->boolValue() ? kGranted : kDenied);
  }
  return settings;
}

bool MSRConsentSettingsUtil::didWithdrawPreviousConsent(const std::optional<ns::Value>& previous) {
  if (previous && !previous->isDictionary()) return false;
  // Read once, so both storage types are judged against the same settings even if another thread
  // writes meanwhile.
  std::optional<ns::Dictionary> current = consentSettings();
  std::optional<ns::Dictionary> before;
  if (previous) before = *previous->asDictionary();
  if (!current || before == current) return false;
  // No previous settings deny nothing, so a denial now counts as withdrawn. Going from denied to
  // granted does not, nor does a type denied both before and now.
  for (const char* type : {kAdStorage, kAnalyticsStorage})
    if (!isDenied(before, type) && isDenied(current, type)) return true;
  return false;
}

std::string MSRConsentSettingsUtil::consentSignals() {
  return readOnQueue([](ConsentState& s) {
    // Ad storage comes first: granted ads with denied analytics give "G110".
    return std::string("G1") + signalOf(s.settings, kAdStorage) + signalOf(s.settings, kAnalyticsStorage);
  });
}

std::string MSRConsentSettingsUtil::description() {
  return readOnQueue([](ConsentState& s) {
    auto shown = [&](const char* type) {
      const ns::Value* value = s.settings ? s.settings->find(type) : nullptr;
      return value ? value->description() : std::string(kGranted);
    };
    return ns::format("%@ is %@. %@ is %@.", std::string(kAdStorage), shown(kAdStorage),
                      std::string(kAnalyticsStorage), shown(kAnalyticsStorage));
  });
}
