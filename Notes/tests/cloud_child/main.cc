// The backup files test's child: starts the downloads of a device's iCloud
// backups in a process of its own, since they run for the life of the
// process and so can be started only once in it.
//
//   Notes_cloud_child DEVICE_DIR [switch]
//
// Prints "gathered on the main thread" or "gathered on another thread":
// where the query told of its first gathering; with "switch", then moves
// the backups into iCloud and prints "switched" (or "switch failed") once
// that has ended; then "descriptors N M": the process's open descriptors
// before and after the downloads are asked for a second time.
#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Notes/NTBackupsManager.h"
#include "Platform/Dispatch/MainThread.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/MetadataQuery.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace {

int openDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count - 1;  // the listing's own
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ns::Device::boot(argv[1]);
  std::atomic<int> told{0};  // 1: on the main thread, 2: on another
  auto token = ns::NotificationCenter::defaultCenter().addObserver(
      ns::kMetadataQueryDidFinishGatheringNotification, nullptr, nullptr, [&told](const ns::Notification&) {
        told = dispatch::isMainThread() ? 1 : 2;
        dispatch::RunLoop::main().wake();
      });
  NTBackupsManager::downloadCloudBackupsWhenAvailable();
  if (!dispatch::RunLoop::main().runUntil([&] { return told != 0; }, 120)) return 3;
  std::printf("gathered on %s thread\n", told == 1 ? "the main" : "another");
  if (argc > 2 && std::string(argv[2]) == "switch") {
    std::atomic<int> switched{0};  // 1: done, 2: failed
    NTBackupsManager::setBackupsUseICloud(true, [&switched](const ns::Error* error) {
      switched = error ? 2 : 1;
      dispatch::RunLoop::main().wake();
    });
    if (!dispatch::RunLoop::main().runUntil([&] { return switched != 0; }, 120)) return 4;
    std::printf("%s\n", switched == 1 ? "switched" : "switch failed");
  }
  const int before = openDescriptors();
  NTBackupsManager::downloadCloudBackupsWhenAvailable();
  const int after = openDescriptors();
  std::printf("descriptors %d %d\n", before, after);
  std::fflush(stdout);
  ns::NotificationCenter::defaultCenter().removeObserver(token);
  dispatch::shutdown();
  return 0;
}
