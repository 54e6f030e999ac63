#include "Platform/Foundation/MetadataQuery.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Thread/Thread.h"

namespace ns {

namespace {

// What a folder is watched for: what is made, removed or moved in it, and
// a file written whole.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR;

// Reads the tree below `root` without following a link, within the
// query's bounds: `folder` for each folder (the root's own first),
// `file` for each regular file, both with the path below the root.
// `inScope` decides on the root's own entries.
struct Walk {
  std::function<bool(const std::string& top)> inScope;
  std::function<void(int fd, const std::string& relative)> folder;
  std::function<void(const std::string& relative, const std::string& name)> file;
  size_t entries = 0;

  void run(const std::string& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) walk(fd, "", 0);
  }

 private:
  // Takes `fd` over.
  void walk(int fd, const std::string& relative, int depth) {
    if (folder) folder(fd, relative);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++entries > MetadataQuery::kMaxEntries) break;
      if (relative.empty() && inScope && !inScope(name)) continue;
      const std::string below = relative.empty() ? name : relative + "/" + name;
      struct stat info {};
      if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(info.st_mode)) {
        if (file) file(below, name);
      } else if (S_ISDIR(info.st_mode) && depth + 1 < MetadataQuery::kMaxDepth) {
        const int inner = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) walk(inner, below, depth + 1);
      }
    }
    ::closedir(dir);
  }
};

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Watches every folder below `root`, or, while `root` is missing, the
// nearest folder on the way to it, where it will be made: never one above
// `device` (gone, it is watched no more).
void watchTree(int in, const std::string& device, const std::string& root) {
  std::string at = root;
  while (!isFolder(at) && at.size() > device.size()) at = at.substr(0, at.rfind('/'));
  if (at != root) {
    if (isFolder(at)) ::inotify_add_watch(in, at.c_str(), kFolderEvents);
    return;
  }
  Walk walk;
  walk.folder = [in](int fd, const std::string&) {
    ::inotify_add_watch(in, ("/proc/self/fd/" + std::to_string(fd)).c_str(), kFolderEvents);
  };
  walk.run(root);
}

}  // namespace

MetadataQuery::~MetadataQuery() { stop(); }

void MetadataQuery::setSearchScopes(std::vector<std::string> scopes) {
  std::lock_guard lock(mutex_);
  scopes_ = std::move(scopes);
}

void MetadataQuery::setFileNamePattern(std::string pattern) {
  std::lock_guard lock(mutex_);
  pattern_ = std::move(pattern);
}

void MetadataQuery::setOperationQueue(std::shared_ptr<Executor> queue) {
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
}

std::vector<MetadataItem> MetadataQuery::results() const {
  std::lock_guard lock(mutex_);
  return results_;
}

bool MetadataQuery::nameMatches(const std::string& pattern, const std::string& name) {
  // Backtracking to the last "*" only: linear in practice, never exponential.
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MetadataQuery::start() {
  if (started_.exchange(true)) return false;
  auto container = FileManager::defaultManager().ubiquityContainerURL();
  if (!container) {
    // No account: nothing to find, and nothing to watch.
    std::weak_ptr<MetadataQuery> weak = weak_from_this();
    auto done = [weak] {
      if (auto self = weak.lock()) self->gather("", "", true);
    };
    std::shared_ptr<Executor> queue;
    {
      std::lock_guard lock(mutex_);
      queue = queue_;
    }
    if (queue) queue->execute(done);
    else done();
    return true;
  }
  const std::string device = Device::current().directory(), root = container->path();
  const std::string cloudOnly = device + "/" + kCloudOnlyFolderName + "/" + root.substr(root.rfind('/') + 1);
  // Whom the first gathering is told may let the query go on the watching
  // thread while this one is still here: it goes once this is done.
  const std::shared_ptr<MetadataQuery> keep = weak_from_this().lock();
  std::lock_guard watcherLock(watcherMutex_);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  stopped_ = std::make_shared<std::atomic<bool>>(false);
  // Joined by stop(), at the latest when the query goes.
  watcher_ = dispatch::startThread([this, device, root, cloudOnly, wake = stop_, stopped = stopped_] {
    watch(device, root, cloudOnly, wake, *stopped);
  }, "quillbox-metadata");
  return true;
}

void MetadataQuery::stop() {
  std::thread ending;
  int wake = -1;
  {
    std::lock_guard watcherLock(watcherMutex_);
    if (stop_ < 0) return;
    *stopped_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
    std::swap(wake, stop_);
    // On the watching thread itself (stopped by whom it told) it is let
    // go: it looks at the flag before it waits again.
    if (watcher_.joinable() && watcher_.get_id() == std::this_thread::get_id()) watcher_.detach();
    else ending = std::move(watcher_);
  }
  if (ending.joinable()) ending.join();
  ::close(wake);
}

void MetadataQuery::watch(std::string device, std::string container, std::string cloudOnly, int wake,
                          const std::atomic<bool>& stopped) {
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Gathers on the operation queue, one gathering queued at a time: what
  // changes meanwhile is found by the one queued.
  bool first = true;
  auto gatherSoon = [&] {
    std::shared_ptr<Executor> queue;
    {
      std::lock_guard lock(mutex_);
      queue = queue_;
    }
    if (!queue) return gather(container, cloudOnly, first);
    if (gatherQueued_.exchange(true)) return;
    std::weak_ptr<MetadataQuery> weak = weak_from_this();
    queue->execute([weak, container, cloudOnly, first] {
      auto self = weak.lock();
      if (!self) return;
      self->gatherQueued_ = false;
      self->gather(container, cloudOnly, first);
    });
  };
  for (;;) {
    // Watched before each gathering, so that what changes after it is
    // seen, in a folder made since too.
    if (in >= 0) {
      watchTree(in, device, container);
      watchTree(in, device, cloudOnly);
    }
    gatherSoon();
    // Stopped meanwhile by whom it told, on this thread, the query is
    // neither waited for nor perhaps there any more: nothing of it is
    // touched again.
    if (stopped) break;
    first = false;
    pollfd fds[2] = {{in, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = 0;
    do ready = ::poll(fds, 2, -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0 || fds[1].revents || in < 0) break;
    alignas(inotify_event) char buffer[8192];
    while (::read(in, buffer, sizeof buffer) > 0) {
    }
  }
  if (in >= 0) ::close(in);
}

void MetadataQuery::gather(const std::string& container, const std::string& cloudOnly, bool first) {
  std::vector<std::string> scopes;
  std::string pattern;
  {
    std::lock_guard lock(mutex_);
    scopes = scopes_;
    pattern = pattern_;
  }
  auto has = [&scopes](const char* scope) { return std::find(scopes.begin(), scopes.end(), scope) != scopes.end(); };
  const bool documents = has(kMetadataQueryUbiquitousDocumentsScope), data = has(kMetadataQueryUbiquitousDataScope);
  std::vector<MetadataItem> found;
  if (!container.empty()) {
    Walk walk;
    walk.inScope = [documents, data](const std::string& top) { return top == "Documents" ? documents : data; };
    walk.file = [&](const std::string& relative, const std::string& name) {
      if (!nameMatches(pattern, name)) return;
      found.push_back({URL::fileURLWithPath(container + "/" + relative), name, kUbiquitousItemDownloadingStatusCurrent});
    };
    walk.run(container);
    // The account's files not on the device, where they will lie.
    walk.file = [&](const std::string& relative, const std::string& name) {
      const std::string path = container + "/" + relative;
      struct stat info {};
      if (!nameMatches(pattern, name) || ::lstat(path.c_str(), &info) == 0) return;
      found.push_back({URL::fileURLWithPath(path), name, kUbiquitousItemDownloadingStatusNotDownloaded});
    };
    walk.entries = 0;
    walk.run(cloudOnly);
  }
  std::sort(found.begin(), found.end(),
            [](const MetadataItem& a, const MetadataItem& b) { return a.url.path() < b.url.path(); });
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = found != results_;
    results_ = std::move(found);
  }
  if (first) post(kMetadataQueryDidFinishGatheringNotification);
  else if (changed) post(kMetadataQueryDidUpdateNotification);
}

void MetadataQuery::post(const char* name) {
  // A query going away tells nothing more.
  if (auto self = weak_from_this().lock()) NotificationCenter::defaultCenter().post(name, self);
}

}  // namespace ns
