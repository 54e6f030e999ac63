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
    size_t size = bytes.size();
    if (QuitSignals::asked()) {
      // No waiting: a pipe that takes anything takes PIPE_BUF bytes whole.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT)) return true;
      size = std::min(size, size_t(PIPE_BUF));
    }
    ssize_t n = ::write(fd, bytes.data(), size);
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
