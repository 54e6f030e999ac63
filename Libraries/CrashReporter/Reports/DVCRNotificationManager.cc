/*
 * Mirrors the background state and the two orientations into internal keys of the report.
 * Registration first queues one write of the starting values, then adds four observers. Each
 * handler overwrites one key, with a constant for the background state and a fresh reading for an
 * orientation. The handlers are static and use nothing from the notification, so they need no
 * instance.
 */
#include "Libraries/CrashReporter/Reports/DVCRNotificationManager.h"

#include <string>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UIKit/Application.h"
#include "Platform/UIKit/DeviceInfo.h"

namespace {

int deviceOrientation() { return static_cast<int>(ui::DeviceInfo::current().orientation()); }

// An extension has no application of its own, so no interface orientation.
int interfaceOrientation() {
  ui::Application* application = DVCRApplicationSharedInstance();
  // 0 is UIKit's value for an unknown interface orientation.
  return application != nullptr ? static_cast<int>(application->statusBarOrientation()) : 0;
}

}  // namespace

void DVCRNotificationManager::registerNotificationListener() {
  // Queued before the observers exist, so no handler can run before the starting values are in the
  // queue.
  captureInitialNotificationStates();
  auto& center = ns::NotificationCenter::defaultCenter();
  center.addObserver(ui::kApplicationWillEnterForegroundNotification, nullptr, nullptr, &willBecomeActive);
  center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr, nullptr, &didBecomeInactive);
  center.addObserver(ui::kDeviceOrientationDidChangeNotification, nullptr, nullptr, &didChangeOrientation);
  center.addObserver(ui::kApplicationDidChangeStatusBarOrientationNotification, nullptr, nullptr,
                     &didChangeUIOrientation);
}

void DVCRNotificationManager::captureInitialNotificationStates() {
  // Both orientations are read on the caller's thread and copied into the block, so the keys show
  // the state at the call even if the block runs later.
  std::string device = std::to_string(deviceOrientation());
  std::string interface = std::to_string(interfaceOrientation());
  if (!dvcrContext.loggingQueue) return;
  dvcrContext.loggingQueue->async([device, interface] {
    DVCRUserLoggingWriteInternalKeyValue(kDVCRInBackgroundKey, "0");
    DVCRUserLoggingWriteInternalKeyValue(kDVCRDeviceOrientationKey, device);
    DVCRUserLoggingWriteInternalKeyValue(kDVCRUIOrientationKey, interface);
  });
}

void DVCRNotificationManager::willBecomeActive(const ns::Notification&) {
  DVCRUserLoggingSetInternalKey(kDVCRInBackgroundKey, false);
}

void DVCRNotificationManager::didBecomeInactive(const ns::Notification&) {
  DVCRUserLoggingSetInternalKey(kDVCRInBackgroundKey, true);
}

// A late delivery writes the orientation at that moment, not the one that triggered it.
void DVCRNotificationManager::didChangeOrientation(const ns::Notification&) {
  DVCRUserLoggingSetInternalKey(kDVCRDeviceOrientationKey, deviceOrientation());
}

void DVCRNotificationManager::didChangeUIOrientation(const ns::Notification&) {
  DVCRUserLoggingSetInternalKey(kDVCRUIOrientationKey, interfaceOrientation());
}
