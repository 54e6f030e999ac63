// The monitor tests' child: one launch of the app on a device.
//
//   Measurement_monitor_child <device> [argument...]
//     starts a monitor with the given launch arguments, logs one monitored
//     message, waits for the monitor's queue and prints
//     "debug=<0|1> verbose=<0|1> population=<n>", the population being the
//     one the sample in the monitor's suite holds.
//   Measurement_monitor_child <device> --exit-while-logging
//     has another thread log monitored messages without pause and, once
//     the monitor's queue has stored some of them, ends the process with
//     exit() while that thread and the queue are still at work; status 0
//     unless the exit crashes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Measurement/Core/MSRMonitor.h"
#include "Libraries/Measurement/Storage/MSRUserDefaults.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/ProcessInfo.h"

namespace {

std::atomic<long> loggedWhileExiting{0};

[[noreturn]] void exitWhileLogging() {
  auto monitor = MSRMonitor::initWithLibraryVersion(101600);
  monitor->logWithLevel(1, 1, "launch");
  monitor->monitorQueue()->sync([] {});
  std::thread([monitor] {
    for (long n = 0;; ++n) {
      // A few messages in turn: each a stored sample, drawn into at random.
      monitor->logWithLevel(1, 2, "busy " + std::to_string(n % 5));
      loggedWhileExiting = n + 1;
    }
  }).detach();
  while (loggedWhileExiting < 500) std::this_thread::yield();
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ns::Device::boot(argv[1]);
  if (argc == 3 && std::string(argv[2]) == "--exit-while-logging") exitWhileLogging();
  std::vector<std::string> arguments{"quillbox"};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  ns::ProcessInfo::processInfo().setArguments(arguments);
  int64_t population = -1;
  {
    auto monitor = MSRMonitor::initWithLibraryVersion(101600);
    monitor->logWithLevel(4, 1, "launch");
    monitor->monitorQueue()->sync([] {});
    auto sample = MSRUserDefaults(std::string("com.zorori.zmp.measurement.monitor"))
                      .objectForKey("/zorori/measurement/health_monitor");
    if (sample && sample->asArray() && sample->asArray()->size() == 4) {
      population = sample->asArray()->at(1).integerValue();
    }
    std::printf("debug=%d verbose=%d population=%lld\n", monitor->isDebugModeEnabled() ? 1 : 0,
                monitor->isVerboseLoggingEnabled() ? 1 : 0, static_cast<long long>(population));
  }
  dispatch::shutdown();
  return 0;
}
