// The start of every notes test child that launches the app: the device and
// the bundle from its first two arguments, as the host program takes them,
// and a virtual clock, so that nothing waits for real time to pass.
#pragma once

#include <string>

#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Device.h"
#include "Platform/UIKit/AssetCatalog.h"
#include "Platform/UIKit/Input.h"

namespace notes::testing {

inline void bootAppChild(const char* device, const char* bundle) {
  ns::Device::boot(device);
  ns::Bundle::setMainBundlePath(bundle);
  ui::AssetCatalog::shared().setDirectory(std::string(bundle) + "/Assets");
  ns::Clock::useVirtual(ns::Date::now());
}

// Settles what the launch set off: an action's settling waits for the
// other queues only a few seconds, and on a loaded machine what they do
// (an import of a large text, a store's reading) takes longer. Here each
// settling is followed by waiting, for as long as it takes, until no
// other queue works and nothing waits to run on the main one, and it
// settles again until the launch's work is all done.
inline void settleLaunch() {
  auto& loop = dispatch::RunLoop::main();
  auto idle = [&loop] { return !dispatch::otherQueuesBusy() && !loop.hasPendingWork(); };
  do {
    ui::Input::settle();
    while (!loop.runUntil(idle, 3600)) {
    }
    ui::Input::settle();
  } while (!idle());
}

}  // namespace notes::testing
