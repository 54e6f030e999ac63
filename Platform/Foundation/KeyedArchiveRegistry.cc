/*
 * Holds the classes that can be decoded and answers questions about their ancestry. The fixed
 * table of built-in classes is asked first, then the registered ones, which a shared mutex guards.
 * Registering a class under a built-in name therefore changes what find() returns, but not the
 * lineage or the check against allowed classes.
 */
#include "Platform/Foundation/KeyedArchiveRegistry.h"

#include <algorithm>
#include <mutex>

namespace ns {
namespace {

// Ancestry of the classes the archiver knows by itself.
const std::unordered_map<std::string, std::vector<std::string>>& builtInLineages() {
  // Each list starts with the class itself, unlike superclassNames of a registered class. The
  // table is built once and never changed, so it is read without the lock.
  static const std::unordered_map<std::string, std::vector<std::string>> lineages = {
      {"NSString", {"NSString", "NSObject"}},
      {"NSMutableString", {"NSMutableString", "NSString", "NSObject"}},
      {"NSNumber", {"NSNumber", "NSValue", "NSObject"}},
      {"NSData", {"NSData", "NSObject"}},
      {"NSMutableData", {"NSMutableData", "NSData", "NSObject"}},
      {"NSDate", {"NSDate", "NSObject"}},
      {"NSNull", {"NSNull", "NSObject"}},
      {"NSArray", {"NSArray", "NSObject"}},
      {"NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}},
      {"NSDictionary", {"NSDictionary", "NSObject"}},
      {"NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"}},
  };
  return lineages;
}

}  // namespace

KeyedArchiveRegistry& KeyedArchiveRegistry::shared() {
  static KeyedArchiveRegistry registry;
  return registry;
}

void KeyedArchiveRegistry::registerClass(KeyedArchiveClass cls) {
  std::unique_lock lock(mutex_);
  // The key is a separate copy because the struct holding the name is moved from in the same call.
  std::string name = cls.name;
  classes_.insert_or_assign(std::move(name), std::move(cls));
}

std::optional<KeyedArchiveClass> KeyedArchiveRegistry::find(const std::string& name) const {
  std::shared_lock lock(mutex_);
  auto it = classes_.find(name);
  if (it == classes_.end()) return std::nullopt;
  // Returns a copy, so the caller can run its decode function without the lock while another
  // thread replaces the class.
  return it->second;
}

std::vector<std::string> KeyedArchiveRegistry::lineage(const std::string& name) const {
  if (auto it = builtInLineages().find(name); it != builtInLineages().end()) return it->second;
  // A name nobody registered gives a list of just itself.
  std::vector<std::string> out{name};
  if (auto cls = find(name)) out.insert(out.end(), cls->superclassNames.begin(), cls->superclassNames.end());
  return out;
}

// Read in place: asked for every reference an archive holds (a long note's
// runs each refer to their attributes).
bool KeyedArchiveRegistry::isAllowed(const std::string& name, const std::vector<std::string>& allowed) const {
  auto isListed = [&](const std::string& ancestor) {
    return std::find(allowed.begin(), allowed.end(), ancestor) != allowed.end();
  };
  // "NSMutableString" passes when only "NSString" is allowed, since its lineage contains that
  // name.
  if (auto it = builtInLineages().find(name); it != builtInLineages().end())
    return std::any_of(it->second.begin(), it->second.end(), isListed);
  // A listed name passes even when no class is registered under it, and without taking the lock.
  if (isListed(name)) return true;
  std::shared_lock lock(mutex_);
  auto it = classes_.find(name);
  return it != classes_.end() &&
         std::any_of(it->second.superclassNames.begin(), it->second.superclassNames.end(), isListed);
}

}  // namespace ns
