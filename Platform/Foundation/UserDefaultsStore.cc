#include "Platform/Foundation/UserDefaultsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "Platform/Thread/Thread.h"
#include "Platform/Foundation/DeviceFolder.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/RegularFile.h"

namespace ns {

namespace {
void sayFailures();
}  // namespace

// Every store of the process, and how their changes reach the files. At
// exit, whatever is pending gets written (a last try for writes that
// failed; every change when they are written in the background).
// It is never destroyed: another thread (a queue still at work while exit()
// runs) may write a setting after the exit handlers ran, and must find the
// registry and its stores whole; from then on changes are written through.
class UserDefaultsStoreRegistry {
 public:
  static UserDefaultsStoreRegistry& instance() {
    static UserDefaultsStoreRegistry* registry = [] {
      // Made before the registry, so destroyed after its exit handler ran.
      FileManager::defaultManager();
      auto* made = new UserDefaultsStoreRegistry();
      std::atexit([] { instance().flushAtExit(); });
      // A child forked while the writer works would find its locks taken
      // for good: forks wait for the writer's current round.
      ::pthread_atfork([] { instance().beforeFork(); }, [] { instance().afterForkInParent(); },
                       [] { instance().afterForkInChild(); });
      return made;
    }();
    return *registry;
  }
  std::shared_ptr<UserDefaultsStore> forPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& slot = stores_[path];
    if (!slot) slot.reset(new UserDefaultsStore(path));
    return slot;
  }

  // Whether the caller writes a change itself.
  bool writesThrough() const { return !background_.load() && !held_.load(); }
  void writeInBackground() {
    if (exiting_.load()) return;
    background_ = true;
    wakeWriter();
  }
  void hold() {
    if (!exiting_.load()) held_ = true;
  }
  void release() {
    held_ = false;
    if (background_.load()) wakeWriter();
    else flushPending();
  }
  // Asks the background writer for a round (nothing while held).
  void wakeWriter() {
    if (held_.load() || !background_.load()) return;
    std::lock_guard lock(wakeMutex_);
    if (writerProcess_ != ::getpid()) {
      // The first request of this process (or of a forked child, which has
      // no writer thread of its parent's).
      writerProcess_ = ::getpid();
      // With an alternate signal stack, as every thread of the project:
      // an overflow in a write is then still recorded by the crash handler.
      dispatch::startThread([this] { writerLoop(); }, "quillbox-prefs").detach();
    }
    wake_ = true;
    wakeCondition_.notify_one();
  }
  bool flushPending(Error* error = nullptr) {
    bool ok;
    {
      std::lock_guard round(roundMutex_);
      ok = flushPendingLocked(error);
    }
    sayFailures();
    return ok;
  }

 private:
  bool flushPendingLocked(Error* error = nullptr) {
    std::lock_guard lock(mutex_);
    bool ok = true;
    for (auto& [path, store] : stores_) {
      std::lock_guard storeLock(store->mutex_);
      if (store->pending_.empty() || store->flushLocked()) continue;
      if (ok && store->failure_) setError(error, *store->failure_);
      ok = false;
    }
    return ok;
  }
  void writerLoop() {
    for (;;) {
      {
        std::unique_lock lock(wakeMutex_);
        wakeCondition_.wait(lock, [this] { return wake_; });
        wake_ = false;
      }
      {
        std::lock_guard round(roundMutex_);
        // Changes made after the exit handlers are written through by their callers.
        if (!held_.load() && !exiting_.load()) flushPendingLocked();
      }
      sayFailures();
    }
  }
  void flushAtExit() {
    // Whoever was told of failures may be gone by now (its queues stopped):
    // the program says what it could not keep before it ends.
    UserDefaultsStore::setFailureReporter(nullptr);
    exiting_ = true;
    background_ = false;
    held_ = false;
    flushPending();
  }
  // The round lock first, then the wake lock: the writer never holds both.
  void beforeFork() {
    roundMutex_.lock();
    wakeMutex_.lock();
  }
  void afterForkInParent() {
    wakeMutex_.unlock();
    roundMutex_.unlock();
  }
  void afterForkInChild() {
    // The child has no writer thread; the next request starts one.
    wake_ = false;
    wakeMutex_.unlock();
    roundMutex_.unlock();
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<UserDefaultsStore>> stores_;
  std::atomic<bool> background_{false}, held_{false}, exiting_{false};
  // One round of writing at a time: the background writer's, an explicit
  // flush's, the exit handler's.
  std::mutex roundMutex_;
  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  bool wake_ = false;
  pid_t writerProcess_ = 0;
};

namespace {

// Holds the exclusive advisory lock of a domain for its scope. The lock
// file is written in place (its counter): it is opened by name in its
// folder held open, and a link, a pipe, or in a device a file with other
// names, in its place is refused (`error` says so) rather than written.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    auto entry = openEntryToWrite(path, &error_);
    if (!entry) return;
    fd_ = openFileToWriteAt(entry->folder.fd(), entry->name, O_RDWR | O_CREAT, 0600, entry->inDevice);
    if (fd_ < 0) {
      error_ = deviceFileWriteError(errno, path);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  int fd() const { return fd_; }
  const Error& error() const { return error_; }

 private:
  int fd_ = -1;
  Error error_;
};

// The failures to say, gathered under the stores' locks and said outside
// them (the reporter may read settings itself).
struct FailureReports {
  std::mutex mutex;
  std::function<void(const Error&)> reporter;
  std::vector<Error> waiting;
  // Reporter calls under way, and a change of their count.
  int saying = 0;
  std::condition_variable said;
};
FailureReports& failureReports() {
  static auto* reports = new FailureReports;  // used by exit handlers too
  return *reports;
}
// This thread's reporter calls under way (a reporter may say more).
thread_local int sayingHere = 0;
void sayFailures() {
  auto& reports = failureReports();
  std::vector<Error> waiting;
  std::function<void(const Error&)> reporter;
  {
    std::lock_guard lock(reports.mutex);
    waiting.swap(reports.waiting);
    reporter = reports.reporter;
    if (!reporter || waiting.empty()) return;
    ++reports.saying;
  }
  struct Said {
    FailureReports& reports;
    ~Said() {
      --sayingHere;
      std::lock_guard lock(reports.mutex);
      --reports.saying;
      reports.said.notify_all();
    }
  } said{reports};
  ++sayingHere;
  for (const Error& error : waiting) reporter(error);
}

uint64_t readGeneration(int fd) {
  uint64_t generation = 0;
  if (fd < 0 || ::pread(fd, &generation, sizeof generation, 0) != static_cast<ssize_t>(sizeof generation)) return 0;
  return generation;
}

void apply(Dictionary& values, const std::string& key, const std::optional<Value>& value) {
  if (value) values.set(key, *value);
  else values.remove(key);
}

// Settings change often and one by one: the swap must be atomic for other
// processes and survive this one ending, but need not wait for the disk.
// Settings may hold secrets (a passcode an old build kept there): the file
// is its owner's only, like the keychain's. A domain excluded from backups
// stays excluded through its rewrites.
bool writeDomain(const Dictionary& values, const std::string& path, Error* error) {
  auto data = dataFromPropertyList(Value(values), PropertyListFormat::Binary, error);
  return data && FileManager::defaultManager().writeData(
                     *data, path, {.atomic = true, .durable = false, .ownerOnly = true, .keepsBackupExclusion = true},
                     error);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::shared_ptr<UserDefaultsStore> UserDefaultsStore::forPath(const std::string& plistPath) {
  return UserDefaultsStoreRegistry::instance().forPath(plistPath);
}

UserDefaultsStore::UserDefaultsStore(std::string path) : path_(std::move(path)), lockPath_(path_ + ".lock") {}

UserDefaultsStore::~UserDefaultsStore() { unmapGenerationLocked(); }

void UserDefaultsStore::unmapGenerationLocked() {
  if (mappedGeneration_) ::munmap(const_cast<uint64_t*>(mappedGeneration_), sizeof(uint64_t));
  mappedGeneration_ = nullptr;
}

uint64_t UserDefaultsStore::generationLocked() {
  if (mappedGeneration_) return *mappedGeneration_;
  int fd = openRegularFile(lockPath_);
  if (fd < 0) return 0;
  uint64_t generation = readGeneration(fd);
  // Only a file that already holds the counter is mapped: reading a
  // mapping past the end of a shorter file would fault. The file never
  // shrinks (writers only rewrite its first bytes).
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(uint64_t))) {
    void* mapped = ::mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) {
      mappedGeneration_ = static_cast<const volatile uint64_t*>(mapped);
      mappedDevice_ = st.st_dev;
      mappedInode_ = st.st_ino;
      generation = *mappedGeneration_;
    }
  }
  ::close(fd);
  return generation;
}

UserDefaultsStore::Stamp UserDefaultsStore::stampLocked() {
  Stamp stamp;
  stamp.generation = generationLocked();
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0) {
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.seconds = st.st_mtim.tv_sec;
    stamp.nanoseconds = st.st_mtim.tv_nsec;
    stamp.size = st.st_size;
  }
  return stamp;
}

void UserDefaultsStore::refreshLocked() {
  Stamp now = stampLocked();
  if (stamp_ && *stamp_ == now) return;
  // The file changed: make sure the mapped counter is still the lock
  // file's (one that was removed and made again is mapped afresh).
  if (mappedGeneration_) {
    struct stat st;
    if (::stat(lockPath_.c_str(), &st) != 0 || st.st_dev != mappedDevice_ || st.st_ino != mappedInode_) {
      unmapGenerationLocked();
      now.generation = generationLocked();
    }
  }
  values_ = readDictionaryFile(path_).value_or(Dictionary{});
  for (const auto& [key, value] : pending_) apply(values_, key, value);
  stamp_ = now;
}

void UserDefaultsStore::failLocked(const Error& reason) {
  lastFlushFailed_ = true;
  Error failure = Error::withDescription(kCocoaErrorDomain, reason.code() ? reason.code() : kFileWriteUnknownError,
                                         "The setting could not be kept: " + reason.localizedDescription());
  failure.userInfo().set(kFilePathErrorKey, Value(path_));
  failure_ = failure;
  // Said once for each reason, not at each retry.
  if (failureSaid_ == failure.localizedDescription()) return;
  failureSaid_ = failure.localizedDescription();
  auto& reports = failureReports();
  std::lock_guard lock(reports.mutex);
  reports.waiting.push_back(std::move(failure));
}

bool UserDefaultsStore::flushLocked() {
  if (pending_.empty()) return true;
  // A link in place of the folder (or of one above it in the device) is
  // refused there, and nothing is written through it.
  Error error;
  if (!FileManager::defaultManager().createDirectory(parentOf(path_), true, &error)) {
    failLocked(error);
    return false;
  }
  FileLock lock(lockPath_);
  if (lock.fd() < 0) {
    failLocked(lock.error());
    return false;
  }
  // Merge into what is on disk now, not into what we read earlier.
  Dictionary merged = readDictionaryFile(path_).value_or(Dictionary{});
  for (const auto& [key, value] : pending_) apply(merged, key, value);
  if (!writeDomain(merged, path_, &error)) {
    failLocked(error);
    return false;
  }
  lastFlushFailed_ = false;
  failure_.reset();
  failureSaid_.clear();
  uint64_t generation = readGeneration(lock.fd()) + 1;
  [[maybe_unused]] ssize_t written = ::pwrite(lock.fd(), &generation, sizeof generation, 0);
  pending_.clear();
  values_ = std::move(merged);
  stamp_ = stampLocked();
  return true;
}

std::optional<Value> UserDefaultsStore::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  if (const Value* v = values_.find(key)) return *v;
  return std::nullopt;
}

Dictionary UserDefaultsStore::snapshot() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return values_;
}

bool UserDefaultsStore::exists() {
  std::lock_guard lock(mutex_);
  return ::access(path_.c_str(), F_OK) == 0;
}

bool UserDefaultsStore::set(std::string key, std::optional<Value> value) {
  auto& registry = UserDefaultsStoreRegistry::instance();
  bool ok = true, written = false;
  {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // Many settings are set again to what they hold at every launch: the
    // file (current now, other processes' writes included) is rewritten
    // only for a change. Writes that failed earlier still get their retry.
    const Value* current = values_.find(key);
    const bool unchanged = value ? current && *current == *value : !current;
    const bool keyPending =
        std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) { return entry.first == key; });
    if (!unchanged || keyPending) {
      apply(values_, key, value);
      // A newer change of the same key replaces an older pending one.
      std::erase_if(pending_, [&](const auto& entry) { return entry.first == key; });
      pending_.emplace_back(std::move(key), std::move(value));
    }
    if (registry.writesThrough()) {
      ok = flushLocked();
      written = true;
    } else if (pending_.empty()) {
      return true;
    }
  }
  if (written) {
    sayFailures();
    return ok;
  }
  registry.wakeWriter();
  return true;
}

bool UserDefaultsStore::replace(const std::optional<Dictionary>& all) {
  const bool ok = replaceDomain(all);
  sayFailures();
  return ok;
}

bool UserDefaultsStore::replaceDomain(const std::optional<Dictionary>& all) {
  std::lock_guard lock(mutex_);
  if (!FileManager::defaultManager().createDirectory(parentOf(path_), true)) return false;
  FileLock fileLock(lockPath_);
  if (fileLock.fd() < 0) {
    failLocked(fileLock.error());
    return false;
  }
  bool ok;
  if (all) {
    ok = writeDomain(*all, path_, nullptr);
  } else {
    ok = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  }
  if (!ok) return false;
  lastFlushFailed_ = false;
  uint64_t generation = readGeneration(fileLock.fd()) + 1;
  [[maybe_unused]] ssize_t written = ::pwrite(fileLock.fd(), &generation, sizeof generation, 0);
  pending_.clear();
  values_ = all.value_or(Dictionary{});
  stamp_ = stampLocked();
  return true;
}

bool UserDefaultsStore::synchronize() {
  auto& registry = UserDefaultsStoreRegistry::instance();
  bool ok;
  bool waiting;
  {
    std::lock_guard lock(mutex_);
    ok = registry.writesThrough() ? flushLocked() : !lastFlushFailed_;
    refreshLocked();
    waiting = !pending_.empty();
  }
  sayFailures();
  if (waiting) registry.wakeWriter();
  return ok;
}

void UserDefaultsStore::writeInBackground() { UserDefaultsStoreRegistry::instance().writeInBackground(); }

void UserDefaultsStore::holdWrites() { UserDefaultsStoreRegistry::instance().hold(); }

void UserDefaultsStore::releaseWrites() { UserDefaultsStoreRegistry::instance().release(); }

bool UserDefaultsStore::flushAll(Error* error) { return UserDefaultsStoreRegistry::instance().flushPending(error); }

void UserDefaultsStore::setFailureReporter(std::function<void(const Error&)> reporter) {
  auto& reports = failureReports();
  std::unique_lock lock(reports.mutex);
  reports.reporter = std::move(reporter);
  // Reports under way on other threads (the background writer's) are made
  // before the caller goes on: whoever ends the reports next ends what they
  // go through (the logging, the queues), and must find no report half made.
  reports.said.wait(lock, [&reports] { return reports.saying == sayingHere; });
}

}  // namespace ns
