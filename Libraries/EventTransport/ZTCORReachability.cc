/*
 * Watches one network address for the whole process and serves its flags through a serial queue.
 * The first use of sharedInstance builds the watcher, hooks it to the main run loop and queues a
 * first read of the flags. Later changes arrive in reachabilityChanged, which passes them to the
 * same queue, so the two flag fields need no lock.
 */
#include "Libraries/EventTransport/ZTCORReachability.h"

#include "Libraries/EventTransport/ZTCORConsoleLogger.h"
#include "Platform/Dispatch/RunLoop.h"
#include "Platform/Runtime/ClassMembers.h"

ZTCORReachability& ZTCORReachability::sharedInstance() {
  // Never deleted, which is why the queued blocks may hold a plain pointer or reference to it.
  static ZTCORReachability* instance = new ZTCORReachability();  // lives as long as the process
  return *instance;
}

ZTCORReachability::ZTCORReachability() : reachabilityQueue_(dispatch::Queue::serial("com.zorori.ZTCORReachability")) {
  reachabilityRef_ = net::reachabilityCreateWithName("0.0.0.0");
  // A failure here or below is only logged; the first read still supplies flags.
  if (!net::reachabilityScheduleWithRunLoop(reachabilityRef_, dispatch::RunLoop::main())) {
    ZTCORConsoleLog(4, ZTCORLogLevelWarning, "The reachability queue wasn't set.");
  }
  if (!net::reachabilitySetCallback(reachabilityRef_, reachabilityChanged, nullptr)) {
    ZTCORConsoleLog(4, ZTCORLogLevelWarning, "The reachability callback wasn't set.");
  }
  // Queued so that the constructor does not wait for the read. The queue is serial, so a later
  // currentFlags call runs after this block and sees its result.
  reachabilityQueue_->async([this] {
    net::ReachabilityFlags read = 0;
    if (!net::reachabilityGetFlags(reachabilityRef_, &read)) {
      ZTCORLogDebug("Determining reachability failed.");
      read = 0;
    }
    flags_ = read;
  });
}

void ZTCORReachability::reachabilityChanged(net::ReachabilityRef, net::ReachabilityFlags flags, void*) {
  // The callback was set with a null info pointer, so the instance is fetched here.
  auto& reachability = sharedInstance();
  reachability.reachabilityQueue_->async([&reachability, flags] {
    ZTCORLogDebug("Reachability changed, new flags: %d", flags);
    reachability.callbackFlags_ = flags;
  });
}

uint32_t ZTCORReachability::currentFlags() {
  auto& reachability = sharedInstance();
  uint32_t result = 0;
  // Waits for the queue, so it must not be called from a block on that queue: the serial queue
  // could not start this block until the waiting one had ended.
  reachability.reachabilityQueue_->sync([&] {
    result = reachability.callbackFlags_ ? reachability.callbackFlags_ : reachability.flags_;
    ZTCORLogDebug("Initial reachability flags determined: %d", result);
  });
  return result;
}

uint32_t ZTCORReachability::flags() const {
  uint32_t result = 0;
  reachabilityQueue_->sync([&] { result = flags_; });
  return result;
}

void ZTCORReachability::setFlags(uint32_t flags) {
  reachabilityQueue_->sync([&] { flags_ = flags; });
}

uint32_t ZTCORReachability::callbackFlags() const {
  uint32_t result = 0;
  reachabilityQueue_->sync([&] { result = callbackFlags_; });
  return result;
}

void ZTCORReachability::setCallbackFlags(uint32_t flags) {
  // Also waits, so the new value is in place when the setter returns.
  reachabilityQueue_->sync([&] {
    if (callbackFlags_ != flags) callbackFlags_ = flags;
  });
}

const bool ZTCORReachability::runtimeClass_ = rt::registerClassMembers<ZTCORReachability>(
    {rt::objectMember("reachabilityQueue_", &ZTCORReachability::reachabilityQueue_)});
