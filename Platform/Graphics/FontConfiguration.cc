/*
 * Runs fontconfig's initialisation once on a background thread and lets callers wait for it. The
 * loader's mutex guards both the start and the join, so a second waiter blocks on the mutex until
 * the first one's join is done.
 */
#include "Platform/Graphics/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

#include "Platform/Thread/Thread.h"

namespace cg {
namespace {

struct Loader {
  std::mutex mutex;
  std::thread thread;
  bool started = false;

  // A process that ends before anyone waited still lets the load end.
  ~Loader() {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (thread.joinable()) thread.join();
  }
};

Loader& loader() {
  static Loader instance;
  return instance;
}

}  // namespace

void loadFontConfigurationAhead() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.started) return;
  l.started = true;
  l.thread = dispatch::startThread([] { FcInit(); }, "fontconfig");
}

void awaitFontConfiguration() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.thread.joinable()) l.thread.join();
}

}  // namespace cg
