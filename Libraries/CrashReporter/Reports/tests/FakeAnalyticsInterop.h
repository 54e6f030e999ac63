// For tests: an analytics engine that keeps its listeners by origin, tells
// every one of them of each event it is asked to trigger, and keeps the
// events logged through it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Libraries/Measurement/Core/VOZIzizuzoveInterop.h"

namespace dvcr_testing {

// Stands in for the analytics engine in tests, recording logged events and passing triggered ones
// to the registered listeners. The two paths are separate: an event logged through it is only
// stored for logged() and reaches no listener, while trigger() calls the listeners and stores
// nothing. One mutex guards both collections. Listeners are held by shared ownership, so one that
// in turn owns this object must be unregistered for either to be freed.
class FakeAnalyticsInterop : public VOZIzizuzoveInterop {
 public:
  struct LoggedEvent {
    std::string origin;
    std::string name;
    ns::Dictionary parameters;
  };

  void logEventWithOrigin(const std::string& origin, const std::string& name,
                          const ns::Dictionary& parameters) override {
    std::lock_guard lock(mutex_);
    logged_.push_back({origin, name, parameters});
  }
  void registerAnalyticsListener(std::shared_ptr<VOZIzizuzoveInteropListener> listener,
                                 const std::string& origin) override {
    std::lock_guard lock(mutex_);
    // A multimap keeps a second registration under the same origin beside the first, so
    // listenerCount can reveal a double registration.
    listeners_.emplace(origin, std::move(listener));
  }

  // The user property calls do nothing; the callback of getUserPropertiesWithCallback is never
  // called, so a test must not wait for it.
  void setUserPropertyWithOrigin(const std::string&, const std::string&, const ns::Value&) override {}
  void getUserPropertiesWithCallback(std::function<void(ns::Dictionary)>) override {}
  int maxUserProperties(const std::string&) override { return 0; }
  void setConditionalUserProperty(const ns::Dictionary&) override {}
  void clearConditionalUserProperty(const std::string&, const std::string&, const std::string&,
                                    const ns::Dictionary&) override {}
  std::vector<ns::Dictionary> conditionalUserProperties(const std::string&, const std::string&) override { return {}; }
  void unregisterAnalyticsListenerWithOrigin(const std::string& origin) override {
    std::lock_guard lock(mutex_);
    // Removes every listener of the origin, not just one.
    listeners_.erase(origin);
  }

  // The engine logged an event: every listener hears of it.
  void trigger(const std::string& name, const ns::Dictionary& parameters) {
    std::vector<std::shared_ptr<VOZIzizuzoveInteropListener>> listeners;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock but called after it is released: a listener that logs or unregisters
      // from its callback would otherwise lock the same non-recursive mutex again. The copies also
      // keep a listener alive if it is unregistered meanwhile.
      for (const auto& [origin, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener->messageTriggered(name, parameters);
  }

  size_t listenerCount(const std::string& origin) const {
    std::lock_guard lock(mutex_);
    return listeners_.count(origin);
  }
  // Returns a copy, so a test can go through the events while others are being logged.
  std::vector<LoggedEvent> logged() const {
    std::lock_guard lock(mutex_);
    return logged_;
  }

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<VOZIzizuzoveInteropListener>> listeners_;
  std::vector<LoggedEvent> logged_;
};

}  // namespace dvcr_testing
