#include "Apps/quillbox/DescriptorOutput.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Apps/quillbox/QuitSignals.h"

namespace quillbox {

bool writeOut(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Waiting for the reader also ends when a quitting signal arrives,
    // whichever thread it was delivered to (a write blocked in another
    // thread's stead would never hear of it).
    pollfd ready[2] = {{fd, POLLOUT, 0}, {QuitSignals::descriptor(), POLLIN, 0}};
    bool asked = QuitSignals::asked();
    nfds_t count = !asked && ready[1].fd >= 0 ? 2 : 1;
    int polled = ::poll(ready, count, asked ? 0 : -1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return false;
    if (!(ready[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) {
      if (asked || QuitSignals::asked()) return true;  // nothing taken at once: dropped
      continue;
    }
    // A pipe with room takes PIPE_BUF bytes at once, whole.
    ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), size_t(PIPE_BUF)));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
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
