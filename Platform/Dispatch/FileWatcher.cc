/*
 * Turns inotify events into coalesced callbacks on a queue. One thread reads the kernel's events
 * and passes each to the Impl objects filed under its watch descriptor; seen() translates the bits
 * and adds them to pending, and deliver() queues one block that takes them all to the handler. The
 * registry refers to each Impl weakly, while the FileWatcher and queued blocks keep it alive. The
 * registry and each Impl have separate mutexes, and dispatchEvent and cancel let go of one before
 * taking the other.
 */
#include "Platform/Dispatch/FileWatcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <vector>

#include "Platform/Thread/Thread.h"
#include "Platform/Dispatch/detail/Shutdown.h"
#include "Platform/Foundation/Error.h"

namespace dispatch {

struct FileWatcher::Impl : std::enable_shared_from_this<FileWatcher::Impl> {
  int fd = -1;
  unsigned mask = 0;
  int wd = -1;
  std::shared_ptr<Queue> queue;
  std::mutex mutex;
  std::function<void(unsigned)> handler;
  std::function<void()> cancelHandler;
  // Starts at 1, so events seen before the first resume() only gather in pending.
  int suspendCount = 1;
  bool cancelled = false;
  // True from queueing a block until that block takes the pending bits, so at most one such block
  // waits at a time.
  bool handlerPending = false;
  unsigned pending = 0;
  // Link count and size as of the last successful fstat, against which seen() tells kLink and
  // kExtend.
  nlink_t links = 0;
  off_t size = 0;

  void seen(uint32_t inotifyMask);
  void deliver();  // with mutex held
};

namespace {

// Adding a watch on an inode already watched replaces its mask, so a narrower mask for one watcher
// would cut off the others. Each Impl narrows the events by its own mask in seen().
constexpr uint32_t kWatchMask = IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_MODIFY | IN_UNMOUNT;

// One inotify descriptor and one thread for every watcher of the process.
class Inotify {
 public:
  static Inotify& shared() {
    // Never destroyed (watchers may go away during exit); the thread stops
    // at exit.
    static Inotify* instance = [] {
      auto* i = new Inotify;
      detail::addShutdownStep(detail::ShutdownStage::FileWatching, [i] { i->shutdown(); });
      return i;
    }();
    return *instance;
  }

  // Returns the watch descriptor, or -1 with errno set.
  int add(const std::shared_ptr<FileWatcher::Impl>& impl) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      errno = initErrno_;
      return -1;
    }
    // The link under /proc leads to the open file itself, so no path name is needed and a file
    // renamed since it was opened is still found.
    std::string path = "/proc/self/fd/" + std::to_string(impl->fd);
    // The same inode gives the same descriptor; the mask is the same for all.
    int wd = inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (wd < 0) return -1;
    watchers_[wd].push_back(impl);
    return wd;
  }

  void remove(FileWatcher::Impl* impl) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    auto it = watchers_.find(impl->wd);
    if (it == watchers_.end()) return;
    auto& list = it->second;
    for (auto w = list.begin(); w != list.end();) {
      auto p = w->lock();
      // Expired entries are swept out along the way. The kernel watch goes only with the last
      // entry, because watchers of the same inode share it.
      if (!p || p.get() == impl) {
        w = list.erase(w);
      } else {
        ++w;
      }
    }
    if (list.empty()) {
      inotify_rm_watch(fd_, impl->wd);
      watchers_.erase(it);
    }
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (fd_ < 0) return;
    }
    // Joined outside the lock: the thread may be delivering an event.
    uint64_t one = 1;
    // The write makes stop_ readable, which wakes the thread from its endless poll. The
    // descriptors are closed only after the join, as the loop uses both.
    if (write(stop_, &one, sizeof one) == sizeof one && thread_.joinable()) thread_.join();
    std::map<int, std::vector<std::weak_ptr<FileWatcher::Impl>>> dropped;
    std::lock_guard lock(mutex_);
    close(stop_);
    close(fd_);
    fd_ = -1;
    initErrno_ = ESHUTDOWN;
    dropped.swap(watchers_);
  }

 private:
  Inotify() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      initErrno_ = errno;
      return;
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    // Started last, since loop() polls fd_ and stop_ as soon as it runs.
    thread_ = startThread([this] { loop(); }, "quillbox-files");
  }

  void loop() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      // The descriptor does not block, so a read with nothing to give fails and the loop goes back
      // to poll.
      if (n <= 0) continue;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        dispatchEvent(event->wd, event->mask);
        // Records vary in length by the name that follows them. Three events without names are 16
        // bytes each, so n is 48 and p stops at 0, 16 and 32.
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

  void dispatchEvent(int wd, uint32_t mask) {
    // Strong references are gathered under the lock and used after it, so no Impl goes away during
    // seen() and the registry is not locked meanwhile.
    std::vector<std::shared_ptr<FileWatcher::Impl>> targets;
    {
      std::lock_guard lock(mutex_);
      auto it = watchers_.find(wd);
      if (it == watchers_.end()) return;
      for (auto& w : it->second) {
        if (auto p = w.lock()) targets.push_back(p);
      }
      if (mask & IN_IGNORED) watchers_.erase(it);  // the kernel dropped the watch
    }
    for (auto& t : targets) t->seen(mask);
  }

  std::mutex mutex_;
  int fd_ = -1;
  int stop_ = -1;
  int initErrno_ = 0;
  std::map<int, std::vector<std::weak_ptr<FileWatcher::Impl>>> watchers_;
  std::thread thread_;
};

}  // namespace

void FileWatcher::Impl::seen(uint32_t inotifyMask) {
  std::lock_guard lock(mutex);
  if (cancelled) return;
  unsigned events = 0;
  struct stat st {};
  bool statted = fstat(fd, &st) == 0;
  if (inotifyMask & IN_MOVE_SELF) events |= kRename;
  if (inotifyMask & IN_DELETE_SELF) events |= kDelete;
  if (inotifyMask & IN_UNMOUNT) events |= kRevoke;
  if (inotifyMask & IN_ATTRIB) {
    events |= kAttrib;
    // A file deleted while open shows as an attribute change leaving no link.
    if (statted && st.st_nlink == 0) events |= kDelete;
    if (statted && st.st_nlink != links) events |= kLink;
  }
  if (inotifyMask & IN_MODIFY) {
    events |= kWrite;
    // Growth is measured from the previous event: 100 to 150 bytes adds kExtend, while overwriting
    // within 150 gives kWrite alone. After a cut to 40, growing to 60 counts again.
    if (statted && st.st_size > size) events |= kExtend;
  }
  if (statted) {
    links = st.st_nlink;
    size = st.st_size;
  }
  // Deleting the only link of an open file gives kAttrib, kDelete and kLink, 8 + 1 + 16 = 25. A
  // watcher whose mask is kDelete keeps 1; one whose mask is kWrite keeps 0 and is not called.
  pending |= events & mask;
  deliver();
}

void FileWatcher::Impl::deliver() {
  if (pending == 0 || handlerPending || suspendCount > 0 || cancelled) return;
  handlerPending = true;
  auto self = shared_from_this();
  queue->async([self] {
    std::function<void(unsigned)> h;
    unsigned events;
    {
      std::lock_guard lock(self->mutex);
      // Cleared before the handler runs, so events that arrive during the handler queue another
      // block.
      self->handlerPending = false;
      events = self->pending;
      self->pending = 0;
      if (self->cancelled || events == 0) return;
      h = self->handler;
    }
    // Called without the mutex, so the handler may itself suspend or cancel the watcher. With no
    // handler set, the bits taken above are lost.
    if (h) h(events);
  });
}

std::shared_ptr<FileWatcher> FileWatcher::create(int fd, unsigned mask, std::shared_ptr<Queue> queue,
                                                 ns::Error* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ns::setError(error, ns::Error::posix(errno));
    return nullptr;
  }
  auto impl = std::make_shared<Impl>();
  impl->fd = fd;
  impl->mask = mask;
  impl->queue = queue ? std::move(queue) : Queue::global();
  impl->links = st.st_nlink;
  impl->size = st.st_size;
  impl->wd = Inotify::shared().add(impl);
  if (impl->wd < 0) {
    ns::setError(error, ns::Error::posix(errno));
    return nullptr;
  }
  auto watcher = std::shared_ptr<FileWatcher>(new FileWatcher());
  watcher->impl_ = std::move(impl);
  return watcher;
}

// Destruction does not run the cancel handler; only cancel() queues it. A delivery already queued
// holds the Impl and can still call the event handler.
FileWatcher::~FileWatcher() {
  if (impl_) Inotify::shared().remove(impl_.get());
}

void FileWatcher::setEventHandler(std::function<void(unsigned)> handler) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->cancelled) impl_->handler = std::move(handler);
}

void FileWatcher::setCancelHandler(std::function<void()> handler) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->cancelled) impl_->cancelHandler = std::move(handler);
}

// Resumes must match suspends: a new watcher stands at 1, a suspend() makes it 2, and two resumes
// bring it to 0, where gathered events are delivered.
void FileWatcher::resume() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->suspendCount == 0) {
    throw ns::Exception(ns::kInternalInconsistencyException, "dispatch: file watcher resumed more often than suspended");
  }
  if (--impl_->suspendCount == 0) impl_->deliver();
}

void FileWatcher::suspend() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->suspendCount;
}

void FileWatcher::cancel() {
  std::function<void()> cancelHandler;
  // Holds the event handler until the function returns, after the last use of impl_, since the
  // handler may own the last reference to the watcher.
  std::function<void(unsigned)> handler;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->cancelled) return;
    impl_->cancelled = true;
    cancelHandler.swap(impl_->cancelHandler);
    handler.swap(impl_->handler);  // handlers often capture the watcher
  }
  Inotify::shared().remove(impl_.get());
  if (cancelHandler) impl_->queue->async(std::move(cancelHandler));
}

bool FileWatcher::isCancelled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cancelled;
}

}  // namespace dispatch
