/*
 * Answers whether the machine has a default route and tells listeners when that may have changed.
 * The answer is computed afresh from the kernel's text tables at each call, while a netlink socket
 * serves only as a signal: its messages are drained unparsed, so a listener has to ask for the
 * flags again. One thread waits on that socket and on an eventfd that ends it. State holds what
 * this thread shares with callers, and its mutex guards the listener map and the ids.
 */
#include "Platform/Network/detail/RouteMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/Thread/Thread.h"
#include "Platform/Dispatch/detail/Shutdown.h"

namespace net {
namespace {

// A file that cannot be opened gives an empty string, which the parser below reads as a table
// without routes.
std::string readFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An empty field is not a match, so only a zero that was really read counts as a default route.
bool allZeros(std::string_view hex) { return !hex.empty() && hex.find_first_not_of('0') == std::string_view::npos; }

constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

}  // namespace

bool routeTablesHaveDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  // IPv4: "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", a header line first.
  std::istringstream v4{std::string(ipv4Routes)};
  std::string line;
  std::getline(v4, line);
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refs, use, metric, mask;
    // Lines with fewer than eight fields are skipped; whatever follows the mask is ignored.
    if (!(fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
    unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    // Both destination and mask must be zero, since a zero destination with a nonzero mask covers
    // only part of the address space. Flags "0003" pass: the up bit is set and 0x0200 is not.
    if (iface != "lo" && allZeros(destination) && allZeros(mask) && (bits & kRouteUp) && !(bits & kRouteReject)) {
      return true;
    }
  }
  // IPv6: "destination prefix source prefix next-hop metric refs use flags iface", no header.
  std::istringstream v6{std::string(ipv6Routes)};
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >>
          iface)) {
      continue;
    }
    unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
    // A prefix length of "00" plays the mask's part here. Flags "00200200" fail, as they contain
    // the reject bit 0x0200 and lack the up bit.
    if (iface != "lo" && allZeros(destination) && allZeros(prefix) && (bits & kRouteUp) && !(bits & kRouteReject)) {
      return true;
    }
  }
  return false;
}

namespace detail {

ReachabilityFlags currentRouteFlags() {
  return routeTablesHaveDefaultRoute(readFile("/proc/net/route"), readFile("/proc/net/ipv6_route"))
             ? kReachabilityFlagReachable
             : 0;
}

struct RouteMonitor::State {
  std::mutex mutex;
  std::map<int, std::function<void()>> listeners;
  int nextId = 1;
  int socket = -1;
  int wake = -1;
  std::thread thread;

  void run() {
    char buffer[8192];
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      // No timeout: the thread sleeps until a message or the wake arrives. A signal only restarts
      // the wait; another error ends the thread.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the socket, so a stop wins over route messages still waiting.
      if (fds[1].revents) return;
      // Read the whole batch, then tell once.
      bool changed = false;
      while (::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) changed = true;
      if (!changed) continue;
      // Listeners run from a copy with the mutex free, so one may add or remove listeners without
      // deadlock. One removed after the copy is still called in this round.
      std::map<int, std::function<void()>> current;
      {
        std::lock_guard lock(mutex);
        current = listeners;
      }
      for (auto& [id, listener] : current) listener();
    }
  }

  // Does nothing if the thread never started or was already joined. Otherwise it waits for a round
  // of listeners in progress, so it must not be called from a listener.
  void stop() {
    if (!thread.joinable()) return;
    // An eventfd takes writes of eight bytes, hence the 64-bit type.
    uint64_t one = 1;
    (void)::write(wake, &one, sizeof one);
    thread.join();
  }
};

RouteMonitor& RouteMonitor::shared() {
  // Never destroyed: the thread is stopped by the dispatch layer's exit.
  static RouteMonitor* monitor = new RouteMonitor;
  return *monitor;
}

// On failure the thread is never started, yet listeners can still be added and removed.
RouteMonitor::RouteMonitor() : state_(new State) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || wake < 0) {
    ::close(fd);
    if (wake >= 0) ::close(wake);
    return;
  }
  // Both descriptors are set before the thread starts, because run() reads them without the mutex.
  state_->socket = fd;
  state_->wake = wake;
  State* state = state_;
  state_->thread = dispatch::startThread([state] { state->run(); }, "quillbox-routes");
  dispatch::detail::addShutdownStep(dispatch::detail::ShutdownStage::Network, [state] { state->stop(); });
}

// Ids count up from 1 and are not reused after a removal, so a stale id cannot remove a newer
// listener.
int RouteMonitor::addListener(std::function<void()> listener) {
  std::lock_guard lock(state_->mutex);
  int id = state_->nextId++;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void RouteMonitor::removeListener(int id) {
  std::lock_guard lock(state_->mutex);
  state_->listeners.erase(id);
}

}  // namespace detail
}  // namespace net
