// How many times each file of a directory was put in place by a rename,
// as inotify saw it: a settings file's whole replacement counts once.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

namespace ns::testing {

class RenamesInto {
 public:
  explicit RenamesInto(const std::string& directory) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The temporary's move away comes between two moves into place: the
    // kernel would fold two alike events in a row into one.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, directory.c_str(), IN_MOVED_FROM | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RenamesInto() {
    if (fd_ >= 0) ::close(fd_);
  }
  RenamesInto(const RenamesInto&) = delete;
  RenamesInto& operator=(const RenamesInto&) = delete;

  bool watching() const { return fd_ >= 0; }

  // Each file's moves into place since the last call, by name.
  std::map<std::string, int> counts() {
    std::map<std::string, int> counts;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0 && (event->mask & IN_MOVED_TO)) ++counts[event->name];
        p += sizeof(inotify_event) + event->len;
      }
    }
    return counts;
  }

 private:
  int fd_ = -1;
};

}  // namespace ns::testing
