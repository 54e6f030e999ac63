/*
 * Keeps the version bookkeeping in the standard defaults and finds the kit's resources. The
 * running build comes from the main bundle's info dictionary, the accepted one from the defaults,
 * and comparing them tells a first launch from an update. acceptCurrentVersion brings the two
 * together, so the launch questions have to be asked before it. Images and texts both go through
 * bundle(), which keeps its result between calls under a lock.
 */
#include "Libraries/AppSupportKit/TXKit.h"

#include <mutex>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Runtime/ClassMembers.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/Image.h"

namespace {

std::string infoString(const char* key) {
  const ns::Value* v = ns::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
  return v ? v->stringValue() : std::string();
}

}  // namespace

TXKit& TXKit::sharedInstance() {
  static TXKit kit;
  return kit;
}

int64_t TXKit::previousVersion() {
  auto defaults = ns::UserDefaults::standardUserDefaults();
  // Zero counts as not stored, so the search goes on to the older keys: with only "118" under the
  // legacy string key the result is 118.
  if (int64_t v = defaults->integerForKey(kVersionKey)) return v;
  if (int64_t v = ns::integerValueOfString(defaults->stringForKey(kLegacyVersionKey).value_or(""))) return v;
  return defaults->integerForKey(kVersionManagerKey);
}

bool TXKit::isAppOnFirstLaunch() { return previousVersion() == 0; }

bool TXKit::isAppVersionUpdated() {
  int64_t previous = previousVersion();
  return previous != 0 && previous != currentVersion();
}

int64_t TXKit::currentVersion() { return ns::integerValueOfString(infoString(ns::Bundle::kVersionKey)); }

std::string TXKit::currentShortVersionString() { return infoString(ns::Bundle::kShortVersionStringKey); }

std::string TXKit::previousVersionString() {
  return ns::UserDefaults::standardUserDefaults()->stringForKey(kVersionStringKey).value_or("");
}

void TXKit::acceptCurrentVersion() {
  auto defaults = ns::UserDefaults::standardUserDefaults();
  bool wrote = false;
  int64_t build = currentVersion();
  // Compared with previousVersion, not with kVersionKey alone, so a build already found under an
  // older key is not copied to the new one.
  if (build != previousVersion()) {
    defaults->setInteger(build, kVersionKey);
    wrote = true;
  }
  std::string version = currentVersionString();
  if (previousVersionString() != version) {
    defaults->setObject(ns::Value(version), kVersionStringKey);
    wrote = true;
  }
  if (wrote) defaults->synchronize();
}

std::shared_ptr<ns::Bundle> TXKit::bundle() {
  // Found once for the main bundle it lies in: a process whose main bundle
  // is replaced (one test after another) must not keep a folder that may
  // be gone.
  static std::mutex mutex;
  static std::weak_ptr<ns::Bundle> foundIn;
  static std::shared_ptr<ns::Bundle> kit;
  auto main = ns::Bundle::mainBundle();
  std::lock_guard lock(mutex);
  // An expired weak pointer locks to null and cannot equal the current main bundle, so a main
  // bundle that is gone forces a new search.
  if (kit && foundIn.lock() == main) return kit;
  // Set first as the fallback: it stays when there is no "TXKit.bundle" or that bundle cannot be
  // opened.
  kit = main;
  if (auto path = main->pathForResource("TXKit", "bundle"))
    if (auto b = ns::Bundle::bundleWithPath(*path)) kit = b;
  foundIn = main;
  return kit;
}

// As the platform finds an image in a bundle: the file of the screen's
// scale, else the largest there is, a plain "name.png" last.
std::shared_ptr<const ui::Image> TXKit::imageNamed(const std::string& name) {
  return ui::AssetCatalog::imageInDirectory(bundle()->bundlePath(), name);
}

std::string TXKit::localizedString(const std::string& key) { return bundle()->localizedString(key, "", "TXKit"); }

// Registration happens during static initialisation, with no call from the kit; as the initialiser
// of a static member it may name the private fields.
const bool TXKit::runtimeClass_ = rt::registerClassMembers<TXKit>(
    {rt::objectMember("delegate_", &TXKit::delegate_),
     rt::objectMember("themeColor_", &TXKit::themeColor_)});
