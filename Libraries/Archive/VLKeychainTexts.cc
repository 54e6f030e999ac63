/*
 * Looks up error texts in a resource bundle that is located at the first request and then shared
 * by the whole process under one mutex.
 */
#include "Libraries/Archive/VLKeychainTexts.h"

#include <memory>
#include <mutex>

#include "Platform/Foundation/Bundle.h"

namespace {

struct TextBundle {
  std::mutex mutex;
  // Kept apart from the pointer so that a bundle that was not found is remembered too, instead of
  // being searched for at each error.
  bool located = false;
  std::shared_ptr<ns::Bundle> bundle;
};

TextBundle& textBundle() {
  static TextBundle* shared = new TextBundle();  // errors may be made during exit
  return *shared;
}

std::shared_ptr<ns::Bundle> locatedBundle() {
  TextBundle& shared = textBundle();
  std::lock_guard lock(shared.mutex);
  if (!shared.located) {
    auto main = ns::Bundle::mainBundle();
    auto path = main ? main->pathForResource("VLKeychain", "bundle") : std::nullopt;
    shared.bundle = path ? ns::Bundle::bundleWithPath(*path) : nullptr;
    shared.located = true;
  }
  // The caller gets its own shared_ptr, so a reset on another thread cannot free the bundle while
  // a text is read from it.
  return shared.bundle;
}

}  // namespace

std::optional<std::string> VLKeychainTexts::localizedText(const std::string& key) {
  auto bundle = locatedBundle();
  if (!bundle) return std::nullopt;
  return bundle->localizedString(key, "", "VLKeychain");
}

void VLKeychainTexts::resetForTesting() {
  TextBundle& shared = textBundle();
  std::lock_guard lock(shared.mutex);
  shared.located = false;
  shared.bundle = nullptr;
}
