/*
 * Keeps a list of typed loaders and runs them on a serial queue of the provider's own. A load
 * picks its loader on the calling thread, then calls it and the handler from that queue, so loads
 * finish in the order they were queued. An item given whole is registered as a loader too, and
 * takes the same path.
 */
#include "Platform/ExtensionHost/ItemProvider.h"

#include "Platform/ExtensionHost/TypeIdentifier.h"
#include "Platform/Foundation/Encoding.h"

namespace ext {

namespace {

std::string dataDescription(const ns::Data& data) {
  // Long data shows its first and last bytes only, as logs expect.
  constexpr size_t kShown = 24;
  std::string bytes;
  // 24 bytes are shown whole; of 25, the first 8 and last 8 are shown and the 9 between are left
  // out.
  if (data.size() <= kShown) {
    bytes = ns::hexString(data);
  } else {
    ns::Bytes all(data);
    bytes = ns::hexString(all.first(8)) + " ... " + ns::hexString(all.last(8));
  }
  return "{length = " + std::to_string(data.size()) + ", bytes = 0x" + bytes + "}";
}

ns::Error unavailable(const std::string& type) {
  return ns::Error::withDescription(kItemProviderErrorDomain, kItemProviderItemUnavailableError,
                                    "Cannot load representation of type " + type);
}

}  // namespace

std::string itemDescription(const Item& item) {
  struct Describe {
    std::string operator()(const ns::AttributedString& text) const { return text.description(); }
    std::string operator()(const ns::URL& url) const { return url.absoluteString(); }
    std::string operator()(const std::string& string) const { return string; }
    std::string operator()(const ns::Data& data) const { return dataDescription(data); }
  };
  return std::visit(Describe{}, item);
}

ItemProvider::ItemProvider() : queue_(dispatch::Queue::serial("ext.ItemProvider")) {}

std::shared_ptr<ItemProvider> ItemProvider::withItem(Item item, std::string typeIdentifier) {
  auto provider = std::make_shared<ItemProvider>();
  // Shared, so that finding the loader copies no long text; each load
  // gives its own copy, as a provider does.
  auto held = std::make_shared<const Item>(std::move(item));
  provider->registerItem(std::move(typeIdentifier),
                         [held](ns::Error*) -> std::optional<Item> { return *held; });
  return provider;
}

void ItemProvider::registerItem(std::string typeIdentifier, Loader loader) {
  // Registration order is priority: loadItem() takes the first entry that conforms, even if a
  // later one matches the type exactly.
  representations_.push_back(Representation{std::move(typeIdentifier), std::move(loader)});
}

std::vector<std::string> ItemProvider::registeredTypeIdentifiers() const {
  std::vector<std::string> types;
  for (const auto& r : representations_) types.push_back(r.type);
  return types;
}

bool ItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
  for (const auto& r : representations_)
    if (typeConformsTo(r.type, typeIdentifier)) return true;
  return false;
}

void ItemProvider::loadItem(const std::string& typeIdentifier, const ns::Dictionary&, CompletionHandler handler) {
  Loader loader;
  for (const auto& r : representations_) {
    if (typeConformsTo(r.type, typeIdentifier)) {
      loader = r.loader;
      break;
    }
  }
  // With no match the loader is empty, and the handler still gets its answer from the queue, as an
  // error.
  queue_->async([loader = std::move(loader), handler = std::move(handler), typeIdentifier] {
    if (!handler) return;
    // Filled in beforehand, so a loader that returns nothing and sets no error still reports the
    // type as unavailable.
    ns::Error error = unavailable(typeIdentifier);
    std::optional<Item> item;
    if (loader) item = loader(&error);
    // The error lives on this block's stack: a handler that needs it later must copy it.
    if (item) handler(std::move(item), nullptr);
    else handler(std::nullopt, &error);
  });
}

void ItemProvider::waitUntilLoaded() const {
  // The queue is serial, so this empty block runs only after the loads queued before it, their
  // handlers included.
  queue_->sync([] {});
}

}  // namespace ext
