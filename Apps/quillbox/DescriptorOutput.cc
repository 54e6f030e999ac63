#include "Apps/quillbox/DescriptorOutput.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "Apps/quillbox/QuitSignals.h"

namespace quillbox {

namespace {
// Until when this thread's writes insist; none outside an InsistedWrites.
thread_local std::optional<std::chrono::steady_clock::time_point> insistUntil;
// Whether the last byte given to standard output and error ended a line.
std::atomic<bool> atLineStart[3] = {true, true, true};

enum class Room { Ready, Dropped, Failed, Again };

// Waits until the reader has room: within an InsistedWrites scope up to its
// deadline, else until a quitting signal is asked, after which only room
// there is at once counts. Dropped when waiting gave up.
Room waitForRoom(int fd) {
  if (insistUntil) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*insistUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Room::Dropped;
    pollfd ready{fd, POLLOUT, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (polled < 0) return errno == EINTR ? Room::Again : Room::Failed;
    return polled == 0 ? Room::Dropped : Room::Ready;
  }
  // Waiting for the reader also ends when a quitting signal arrives,
  // whichever thread it was delivered to (a write blocked in another
  // thread's stead would never hear of it).
  pollfd ready[2] = {{fd, POLLOUT, 0}, {QuitSignals::descriptor(), POLLIN, 0}};
  bool asked = QuitSignals::asked();
  nfds_t count = !asked && ready[1].fd >= 0 ? 2 : 1;
  int polled = ::poll(ready, count, asked ? 0 : -1);
  if (polled < 0) return errno == EINTR ? Room::Again : Room::Failed;
  if (!(ready[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
    return asked || QuitSignals::asked() ? Room::Dropped : Room::Again;  // nothing taken at once: dropped
  return Room::Ready;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    Room room = waitForRoom(fd);
    if (room == Room::Again) continue;
    if (room != Room::Ready) return room == Room::Dropped;
    // A pipe with room takes PIPE_BUF bytes at once, whole.
    ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), size_t(PIPE_BUF)));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    if (fd >= 0 && fd < 3) atLineStart[fd] = bytes[size_t(n) - 1] == '\n';
    bytes.remove_prefix(size_t(n));
  }
  return true;
}
}  // namespace

InsistedWrites::InsistedWrites(std::chrono::milliseconds limit) : outer_(insistUntil) {
  auto until = std::chrono::steady_clock::now() + limit;
  insistUntil = outer_ ? std::min(*outer_, until) : until;
}

InsistedWrites::~InsistedWrites() { insistUntil = outer_; }

bool writeOut(int fd, std::string_view bytes) {
  // A line cut off by a dropped write would swallow the start of one that insists.
  if (insistUntil && fd >= 0 && fd < 3 && !atLineStart[fd] && !bytes.empty() && !writeAll(fd, "\n")) return false;
  return writeAll(fd, bytes);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  held_.push_back(traits_type::to_char_type(c));
  if (held_.size() >= kHeld && sync() != 0) return traits_type::eof();
  return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  held_.append(s, size_t(n));
  if (held_.size() >= kHeld && sync() != 0) return 0;
  return n;
}

int DescriptorBuffer::sync() {
  if (held_.empty()) return 0;
  bool written = writeOut(fd_, held_);
  held_.clear();
  return written ? 0 : -1;
}

}  // namespace quillbox
