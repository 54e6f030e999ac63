/*
 * Reads and writes settings by key, with fallback values held in memory. Typed getters go through
 * objectForKey(), which asks the domain's store first and the process-wide registration dictionary
 * second, then convert or reject what they get. Writes through setObject() reach the store alone.
 * Instances are shared per domain and dropped, along with the registered values, when
 * withSuiteName() sees another device directory. It takes the registration mutex while holding the
 * instances mutex, so no code may take the two in the opposite order.
 */
#include "Platform/Foundation/UserDefaults.h"

#include <errno.h>

#include <map>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/PropertyListForm.h"
#include "Platform/Foundation/UserDefaultsStore.h"

namespace ns {
namespace {

constexpr const char* kGlobalDomain = "NSGlobalDomain";

// The instances of the current device, and the process-wide registration
// domain (shared by every instance, as on the platform). Both start afresh
// when another device boots. Neither is ever destroyed: a thread may still
// read or write a setting while exit() runs the static destructors.
struct Instances {
  // Guards both fields below.
  std::mutex mutex;
  std::string deviceDirectory;
  std::map<std::string, std::shared_ptr<UserDefaults>> byDomain;
};
Instances& instances() {
  static auto* i = new Instances;
  return *i;
}

// Guards registration(); hold it for each access and copy values out before letting go.
std::mutex& registrationMutex() {
  static auto* m = new std::mutex;
  return *m;
}
Dictionary& registration() {
  static auto* d = new Dictionary;
  return *d;
}

// The name becomes a file name in the preferences directory: "/" or ".." could lead out of it, and
// a NUL would cut the path short.
bool isSafeDomainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string storePath(const std::string& preferencesDirectory, const std::string& domain) {
  return preferencesDirectory + "/" + domain + ".plist";
}

}  // namespace

std::string UserDefaults::applicationDomainName() {
  if (auto identifier = Bundle::mainBundle()->bundleIdentifier(); identifier && isSafeDomainName(*identifier))
    return *identifier;
  // A program without a usable bundle identifier stores its settings under its executable's name.
  return program_invocation_short_name;
}

// The store's path is built from the members because the parameters have been moved from by then.
// This relies on the class declaring domain_ and preferencesDirectory_ ahead of store_.
UserDefaults::UserDefaults(std::string domain, std::string preferencesDirectory)
    : domain_(std::move(domain)),
      preferencesDirectory_(std::move(preferencesDirectory)),
      store_(UserDefaultsStore::forPath(storePath(preferencesDirectory_, domain_))) {}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() { return withSuiteName({}); }

void UserDefaults::resetStandardUserDefaults() {
  std::lock_guard lock(instances().mutex);
  // Callers that still hold an instance keep it; the next request makes a new one. Registered
  // defaults are not touched.
  instances().byDomain.clear();
}

std::shared_ptr<UserDefaults> UserDefaults::withSuiteName(const std::string& suiteName) {
  std::string application = applicationDomainName();
  // An empty name means the application's own domain. Asking for that domain by its name, for the
  // global domain or for a name unfit as a file name gives null, so callers must check.
  if (!suiteName.empty() && (suiteName == kGlobalDomain || suiteName == application || !isSafeDomainName(suiteName)))
    return nullptr;
  std::string domain = suiteName.empty() ? application : suiteName;
  Device& current = Device::current();
  std::string device = current.directory();
  Instances& all = instances();
  std::lock_guard lock(all.mutex);
  // Cached instances point into the old device's preferences directory, so they must go before a
  // lookup could return one.
  if (all.deviceDirectory != device) {
    all.deviceDirectory = device;
    all.byDomain.clear();
    std::lock_guard registrationLock(registrationMutex());
    registration().clear();
  }
  // A first request creates an empty slot and fills it; later ones for the domain share that
  // instance.
  auto& slot = all.byDomain[domain];
  if (!slot) slot.reset(new UserDefaults(domain, current.preferencesDirectory()));
  return slot;
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
  // A stored value hides the registered one even when its type is wrong for the caller: a typed
  // getter then reports nothing and does not fall back.
  if (auto stored = store_->get(key)) return stored;
  std::lock_guard lock(registrationMutex());
  // The value is copied while the lock is held, as another thread may replace the entry
  // afterwards.
  if (const Value* v = registration().find(key)) return *v;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v) return std::nullopt;
  if (v->isString()) return *v->asString();
  if (v->isNumber()) return v->stringValue();
  return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isArray()) return std::nullopt;
  return *v->asArray();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  auto array = arrayForKey(key);
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  for (const Value& v : *array) {
    // One element that is not a string makes the whole array absent; no partial list is returned.
    if (!v.isString()) return std::nullopt;
    out.push_back(*v.asString());
  }
  return out;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isDictionary()) return std::nullopt;
  return *v->asDictionary();
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isData()) return std::nullopt;
  return *v->asData();
}

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isDate()) return std::nullopt;
  return *v->asDate();
}

std::optional<URL> UserDefaults::URLForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (!v || !v->isString() || v->asString()->empty()) return std::nullopt;
  const std::string& text = *v->asString();
  // Only text with a scheme counts as a URL. "docs/a" parses too, but has none, so it is taken as
  // a path from the current directory.
  if (text[0] != '/' && text[0] != '~')
    if (auto url = URL::withString(text); url && !url->scheme().empty()) return url;
  std::string path = text;
  if (path[0] == '~') {
    const char* home = std::getenv("HOME");
    // With HOME set to "/home/u", "~/a" becomes "/home/u/a"; with HOME unset it becomes "/a".
    path = std::string(home ? home : "") + path.substr(1);
  }
  return URL::fileURLWithPath(path);
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto v = objectForKey(key);
  // A missing key and a value of another type both give 0, so a caller that must tell them from a
  // stored 0 needs objectForKey().
  return v && (v->isNumber() || v->isString()) ? v->integerValue() : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  auto v = objectForKey(key);
  return v && (v->isNumber() || v->isString()) ? v->doubleValue() : 0.0;
}

float UserDefaults::floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

bool UserDefaults::boolForKey(std::string_view key) const {
  auto v = objectForKey(key);
  return v && (v->isNumber() || v->isString()) && v->boolValue();
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
  // Null deletes the key instead of being stored, which lets a registered default show through
  // again.
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  // A value the file cannot hold would stay pending and fail every later
  // write of the domain: refused here, as the platform refuses null.
  if (!canStore(key, value))
    throw Exception(kInvalidArgumentException, "Attempt to insert non-property list object " + value.description() +
                                                   " for key " + std::string(key));
  store_->set(std::string(key), value);
}

bool UserDefaults::canStore(std::string_view key, const Value& value) {
  return !property_list_form::keyProblem(key) && property_list_form::hasForm(value, PropertyListFormat::Binary);
}

void UserDefaults::setURL(const std::optional<URL>& url, std::string_view key) {
  if (!url) {
    removeObjectForKey(key);
    return;
  }
  // Stored as plain text, which URLForKey() turns back into a URL. An empty URL is stored as ""
  // and reads back as absent.
  setObject(Value(url->absoluteString()), key);
}

void UserDefaults::removeObjectForKey(std::string_view key) { store_->set(std::string(key), std::nullopt); }

void UserDefaults::registerDefaults(const Dictionary& defaults) {
  std::lock_guard lock(registrationMutex());
  // Merges key by key: a key registered again takes the new value, the others stay. Nothing is
  // written to the store.
  for (const auto& [key, value] : defaults) registration().set(key, value);
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  Dictionary out;
  {
    // Registered values go in first and stored ones overwrite them, the same precedence as
    // objectForKey(): registered a=1, b=2 with stored b=3 gives a=1, b=3.
    std::lock_guard lock(registrationMutex());
    out = registration();
  }
  for (const auto& [key, value] : store_->snapshot()) out.set(key, value);
  return out;
}

bool UserDefaults::synchronize() { return store_->synchronize(); }

std::optional<Dictionary> UserDefaults::persistentDomainForName(const std::string& domainName) const {
  if (!isSafeDomainName(domainName)) return std::nullopt;
  auto store = UserDefaultsStore::forPath(storePath(preferencesDirectory_, domainName));
  // Tells a domain that does not exist, which is absent, from one that exists without keys, which
  // is an empty dictionary.
  if (!store->exists()) return std::nullopt;
  return store->snapshot();
}

void UserDefaults::setPersistentDomain(const Dictionary& domain, const std::string& domainName) {
  if (!isSafeDomainName(domainName)) return;
  // Checked before the store is touched, so a refused dictionary leaves the old domain as it was.
  // An accepted one replaces the domain whole; keys it lacks are not kept.
  if (!property_list_form::hasForm(Value(domain), PropertyListFormat::Binary))
    throw Exception(kInvalidArgumentException, "Attempt to set a non-property list domain " + domainName);
  UserDefaultsStore::forPath(storePath(preferencesDirectory_, domainName))->replace(domain);
}

void UserDefaults::removePersistentDomainForName(const std::string& domainName) {
  if (!isSafeDomainName(domainName)) return;
  // Passing no dictionary, rather than an empty one, asks for removal instead of a domain without
  // keys.
  UserDefaultsStore::forPath(storePath(preferencesDirectory_, domainName))->replace(std::nullopt);
}

}  // namespace ns
