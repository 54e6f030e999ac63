// The iCloud container of a signed-in device here: a file the account
// holds and the device has not (below "iCloudOnly") is told as not
// downloaded and comes down whole into its folder of the container; the
// metadata query finds both kinds and, watching, tells of one that
// arrives while it runs.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/MetadataQuery.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/testing/TemporaryDevice.h"

// This program's own fdopendir, inotify_init1 and pthread_create, which
// the query calls: libc's, unless a test arms one for its next call. So a
// test makes happen, at the one moment it matters, what it could not time
// from outside: a folder's listing or a thread's start that fails, or
// descriptor 0 closed (by another part of the app) just before, for the
// query's next descriptor to be 0.
namespace hooks {
// For the next fdopendir on the arming thread.
thread_local bool failNextListing = false;
thread_local int closeBeforeNextListing = -1;
// For the next inotify_init1, on whichever thread.
std::atomic<int> closeBeforeNextInotify{-1};
// For the next thread started from the arming thread.
thread_local bool failNextThreadStart = false;
}  // namespace hooks

extern "C" DIR* fdopendir(int fd) {
  using Real = DIR* (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdopendir"));
  if (std::exchange(hooks::failNextListing, false)) {
    errno = ENOMEM;
    return nullptr;
  }
  if (const int closing = std::exchange(hooks::closeBeforeNextListing, -1); closing >= 0) ::close(closing);
  return real(fd);
}

extern "C" int inotify_init1(int flags) noexcept {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "inotify_init1"));
  if (const int closing = hooks::closeBeforeNextInotify.exchange(-1); closing >= 0) ::close(closing);
  return real(flags);
}

// Under the address sanitizer a thread is started through its runtime,
// which must see every thread: this replaces its pthread_create too.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLBOX_HOOKS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLBOX_HOOKS_UNDER_ASAN 1
#endif
#endif
#ifdef QUILLBOX_HOOKS_UNDER_ASAN
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
#endif

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) noexcept {
  if (std::exchange(hooks::failNextThreadStart, false)) return EAGAIN;
#ifdef QUILLBOX_HOOKS_UNDER_ASAN
  return __interceptor_pthread_create(thread, attributes, body, argument);
#else
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attributes, body, argument);
#endif
}

namespace ns {
namespace {

namespace fs = std::filesystem;

DeviceFacts signedIn() {
  DeviceFacts facts;
  facts.iCloudSignedIn = true;
  return facts;
}

std::string textOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UbiquityContainerTest : public ::testing::Test {
 protected:
  UbiquityContainerTest() : device_(signedIn()) {
    container_ = FileManager::defaultManager().ubiquityContainerURL()->path();
    cloudOnly_ = device_.path(std::string(kCloudOnlyFolderName) + "/" + fs::path(container_).filename().string());
    fs::create_directories(container_ + "/backups.Notes");
    fs::create_directories(cloudOnly_ + "/backups.Notes");
  }
  // A file of `text` at `path`, its folders made.
  static void put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  URL inContainer(const std::string& relative) const { return URL::fileURLWithPath(container_ + "/" + relative); }

  testing::TemporaryDevice device_;
  std::string container_, cloudOnly_;
};

TEST_F(UbiquityContainerTest, AFileOnlyTheAccountHoldsComesDownWhole) {
  auto& files = FileManager::defaultManager();
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  put(cloudOnly_ + "/other/elsewhere.quillbox", "elsewhere");
  fs::create_symlink(device_.path("outside"), cloudOnly_ + "/backups.Notes/link.quillbox");
  put(device_.path("outside"), "outside");

  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/here.quillbox")),
            kUbiquitousItemDownloadingStatusCurrent);
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/there.quillbox")),
            kUbiquitousItemDownloadingStatusNotDownloaded);
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/none.quillbox")), std::nullopt);
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(URL::fileURLWithPath(device_.path("App/Documents/x.quillbox"))),
            std::nullopt);

  Error error;
  EXPECT_TRUE(files.startDownloadingUbiquitousItem(inContainer("backups.Notes/here.quillbox"), &error));
  ASSERT_TRUE(files.startDownloadingUbiquitousItem(inContainer("backups.Notes/there.quillbox"), &error))
      << error.description();
  EXPECT_EQ(textOf(container_ + "/backups.Notes/there.quillbox"), "there");
  EXPECT_FALSE(fs::exists(cloudOnly_ + "/backups.Notes/there.quillbox"));
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(inContainer("backups.Notes/there.quillbox")),
            kUbiquitousItemDownloadingStatusCurrent);
  // A folder not on the device is not made for a download; a link is no
  // file to download.
  EXPECT_FALSE(files.startDownloadingUbiquitousItem(inContainer("other/elsewhere.quillbox"), &error));
  EXPECT_FALSE(fs::exists(container_ + "/other"));
  EXPECT_FALSE(files.startDownloadingUbiquitousItem(inContainer("backups.Notes/link.quillbox"), &error));
  EXPECT_FALSE(fs::exists(fs::symlink_status(container_ + "/backups.Notes/link.quillbox")));
  EXPECT_TRUE(fs::is_symlink(cloudOnly_ + "/backups.Notes/link.quillbox"));
}

// Every item of a container has its place in the account's copy, a
// container of a one-letter identifier and an item of a one-letter name
// too; the containers' folder, a container itself and a step out of them
// are no item.
TEST_F(UbiquityContainerTest, AnItemsPlaceInTheCloudMirrorsItsPlaceInTheContainer) {
  const std::string containers = device_.path("iCloud/"), cloud = device_.path(std::string(kCloudOnlyFolderName) + "/");
  struct Case {
    std::string path;
    std::optional<std::string> inCloud;
  } cases[] = {
      {containers + "x/a.quillbox", cloud + "x/a.quillbox"},
      {containers + "x/a", cloud + "x/a"},
      {containers + "iCloud.com.example.Notes/b/c", cloud + "iCloud.com.example.Notes/b/c"},
      {containers + "x/", std::nullopt},
      {containers + "iCloud.com.example.Notes/backups.Notes/", cloud + "iCloud.com.example.Notes/backups.Notes"},
      {containers + "iCloud.com.example.Notes", std::nullopt},
      {containers, std::nullopt},
      {containers + "x/../../elsewhere/a.quillbox", std::nullopt},
      {containers + "x/..", std::nullopt},
      {containers + "..x/a", cloud + "..x/a"},
      {containers + "x//a/", cloud + "x/a"},
      {device_.path("App/Documents/a.quillbox"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cloudOnlyPathOf(c.path), c.inCloud) << c.path;
}

// A download that cannot be made says why: of an item that is none, of
// an account's copy that is no file, or of a folder the device lacks.
TEST_F(UbiquityContainerTest, ADownloadRefusedSaysWhy) {
  put(device_.path("App/Documents/local.quillbox"), "local");
  fs::create_directories(cloudOnly_ + "/backups.Notes/folder.quillbox");
  fs::create_symlink(device_.path("App/Documents/local.quillbox"), cloudOnly_ + "/backups.Notes/link.quillbox");
  put(cloudOnly_ + "/other/elsewhere.quillbox", "elsewhere");
  struct Case {
    std::string item;
    int64_t code;
    std::string path;  // the error's
    int underlying;    // errno, or 0 for any
  } cases[] = {
      {device_.path("App/Documents/local.quillbox"), kFileReadUnknownError, device_.path("App/Documents/local.quillbox"),
       EINVAL},
      {container_ + "/backups.Notes/folder.quillbox", kFileReadUnknownError,
       cloudOnly_ + "/backups.Notes/folder.quillbox", EINVAL},
      {container_ + "/backups.Notes/link.quillbox", kFileReadUnknownError, cloudOnly_ + "/backups.Notes/link.quillbox",
       ELOOP},
      {container_ + "/other/elsewhere.quillbox", kFileNoSuchFileError, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Error error;
    EXPECT_FALSE(FileManager::defaultManager().startDownloadingUbiquitousItem(URL::fileURLWithPath(c.item), &error));
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), c.code) << error.description();
    auto info = [&error](const char* key) {
      const Value* value = error.userInfo().find(key);
      return value ? *value : Value();
    };
    if (!c.path.empty()) {
      EXPECT_EQ(info(kFilePathErrorKey), Value(c.path));
    }
    if (c.underlying != 0) {
      EXPECT_EQ(info(kUnderlyingErrorKey), Value(Error::posix(c.underlying).description()));
    }
  }
  EXPECT_TRUE(fs::exists(cloudOnly_ + "/other/elsewhere.quillbox"));
}

// A file on the device that lies in no container has no downloading
// status, whether it is there or not.
TEST_F(UbiquityContainerTest, AFileOutsideTheContainersHasNoDownloadingStatus) {
  auto& files = FileManager::defaultManager();
  put(device_.path("App/Documents/local.quillbox"), "local");
  for (const char* name : {"local.quillbox", "missing.quillbox"})
    EXPECT_EQ(files.ubiquitousItemDownloadingStatus(URL::fileURLWithPath(device_.path("App/Documents/") + name)),
              std::nullopt)
        << name;
}

TEST_F(UbiquityContainerTest, WithoutAnAccountNothingIsInTheCloud) {
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  const URL item = inContainer("backups.Notes/there.quillbox");
  device_.device().setFacts(DeviceFacts{});
  auto& files = FileManager::defaultManager();
  EXPECT_EQ(files.ubiquitousItemDownloadingStatus(item), std::nullopt);
  Error error;
  EXPECT_FALSE(files.startDownloadingUbiquitousItem(item, &error));
  EXPECT_EQ(error.code(), kUbiquitousFileUnavailableError);
  EXPECT_TRUE(fs::exists(cloudOnly_ + "/backups.Notes/there.quillbox"));
}

// With the documents scope alone, only the container's "Documents" folder
// is read.
TEST_F(UbiquityContainerTest, TheDocumentsScopeReadsOnlyTheDocuments) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(container_ + "/Documents/doc.quillbox", "in the documents");
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope});
  query->setFileNamePattern("*.quillbox");
  std::mutex mutex;
  std::condition_variable gathered;
  bool done = false;
  auto token = NotificationCenter::defaultCenter().addObserver(
      kMetadataQueryDidFinishGatheringNotification, query.get(), nullptr, [&](const Notification&) {
        std::lock_guard lock(mutex);
        done = true;
        gathered.notify_all();
      });
  ASSERT_TRUE(query->start());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(gathered.wait_for(lock, std::chrono::minutes(1), [&] { return done; }));
  }
  const auto found = query->results();
  query->stop();
  NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().url.path(), container_ + "/Documents/doc.quillbox");
}

// Only made shared (MetadataQuery::make): a query it does not own would
// post nothing, its notifications being sent with a shared pointer to it.
static_assert(!std::is_default_constructible_v<MetadataQuery>);

TEST(MetadataQueryNameTest, NamesMatchAsALikePatternPutsThem) {
  using namespace std::string_literals;
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  } cases[] = {
      {"*.quillbox", "Quillbox Backup 2026-12-14 10-05-09.quillbox", true},
      {"*.quillbox", ".quillbox", true},
      {"*.quillbox", "a.quillbox.tmp", false},
      {"*.quillbox", "a.QUILLBOX", false},
      {"*.quillbox", "quillbox", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
      {"*", "", true},
      {"", "a", false},
      // A "*" takes up what follows the text before it, never that text:
      // after a mismatch it stretches from where it stood.
      {"Backup*up.quillbox", "Backup.quillbox", false},
      {"ab*ba", "aba", false},
      // A "*" in the name is a character like any other, for "?" too.
      {"*?.quillbox", "a*.quillbox", true},
      {"*?", "Notes*", true},
      // So is a NUL: the pattern's end matches none.
      {"*", "\0"s, true},
      {"a*", "a\0"s, true},
      {"a", "a\0"s, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MetadataQuery::nameMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

// What the query posted, as it posted it (on its watching thread).
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::vector<std::vector<MetadataItem>> results;

  // Until `holds` of the latest results, for at most a minute.
  bool waitFor(const std::function<bool(const std::vector<MetadataItem>&)>& holds) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return !results.empty() && holds(results.back()); });
  }
};

bool holdsItem(const std::vector<MetadataItem>& items, const std::string& path, const char* status) {
  for (const auto& item : items)
    if (item.url.path() == path) return item.downloadingStatus == status;
  return false;
}

TEST_F(UbiquityContainerTest, TheQueryFindsWhatIsThereAndWatchesForMore) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(container_ + "/backups.Notes/notes.txt", "not a backup");
  put(container_ + "/Documents/doc.quillbox", "in the documents");
  // Read down to its deepest level, no further.
  std::string deep = container_;
  for (int level = 1; level < MetadataQuery::kMaxDepth; ++level) deep += "/" + std::to_string(level);
  put(deep + "/deepest.quillbox", "found");
  put(deep + "/deeper/beyond.quillbox", "not found");
  // Nothing is in the cloud only, not even its folder.
  fs::remove_all(device_.path(kCloudOnlyFolderName));
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  Heard heard;
  auto& center = NotificationCenter::defaultCenter();
  std::vector<NotificationCenter::TokenPtr> tokens;
  for (const char* name : {kMetadataQueryDidFinishGatheringNotification, kMetadataQueryDidUpdateNotification})
    tokens.push_back(center.addObserver(name, query.get(), nullptr, [&heard, &query](const Notification& n) {
      std::lock_guard lock(heard.mutex);
      heard.names.push_back(n.name());
      heard.results.push_back(query->results());
      heard.changed.notify_all();
    }));
  ASSERT_TRUE(query->start());
  EXPECT_FALSE(query->start());
  ASSERT_TRUE(heard.waitFor([](const auto&) { return true; }));
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.names.front(), kMetadataQueryDidFinishGatheringNotification);
    const auto& first = heard.results.front();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(holdsItem(first, deep + "/deepest.quillbox", kUbiquitousItemDownloadingStatusCurrent));
    EXPECT_TRUE(holdsItem(first, container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
    EXPECT_TRUE(holdsItem(first, container_ + "/Documents/doc.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  }
  // What the account gains, with the folders that hold it, then in a
  // folder made later, and one put on the device: each is told.
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  EXPECT_TRUE(heard.waitFor([&](const auto& items) {
    return holdsItem(items, container_ + "/backups.Notes/there.quillbox", kUbiquitousItemDownloadingStatusNotDownloaded);
  }));
  // A file the device holds already is found once, as on the device.
  put(cloudOnly_ + "/backups.Notes/here.quillbox", "the account's copy");
  put(cloudOnly_ + "/more/later.quillbox", "later");
  EXPECT_TRUE(heard.waitFor([&](const auto& items) {
    return holdsItem(items, container_ + "/more/later.quillbox", kUbiquitousItemDownloadingStatusNotDownloaded);
  }));
  put(container_ + "/backups.Notes/made.quillbox", "made");
  EXPECT_TRUE(heard.waitFor([&](const auto& items) {
    return holdsItem(items, container_ + "/backups.Notes/made.quillbox", kUbiquitousItemDownloadingStatusCurrent);
  }));
  const auto last = query->results();
  EXPECT_EQ(std::count_if(last.begin(), last.end(),
                          [&](const MetadataItem& item) {
                            return item.url.path() == container_ + "/backups.Notes/here.quillbox";
                          }),
            1);
  EXPECT_TRUE(holdsItem(last, container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  query->stop();
  {
    std::lock_guard lock(heard.mutex);
    for (size_t i = 1; i < heard.names.size(); ++i) EXPECT_EQ(heard.names[i], kMetadataQueryDidUpdateNotification);
  }
  for (const auto& token : tokens) center.removeObserver(token);
}

// An operation queue whose blocks wait until the test runs them.
class HeldQueue : public Executor {
 public:
  void execute(std::function<void()> block) override {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    queued_.notify_all();
  }
  // The next block queued, waited for at most a minute (empty after that).
  std::function<void()> next() {
    std::unique_lock lock(mutex_);
    if (!queued_.wait_for(lock, std::chrono::minutes(1), [this] { return !blocks_.empty(); })) return nullptr;
    auto block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
  }
  // The blocks waiting now.
  size_t queued() {
    std::lock_guard lock(mutex_);
    return blocks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> blocks_;
};

// Standard input closed for the scope, as for an app started without it:
// the next descriptor opened is 0.
class WithoutStandardInput {
 public:
  WithoutStandardInput() : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) { ::close(0); }
  ~WithoutStandardInput() {
    if (saved_ < 0) return;
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  WithoutStandardInput(const WithoutStandardInput&) = delete;
  WithoutStandardInput& operator=(const WithoutStandardInput&) = delete;

 private:
  int saved_;
};

std::string descriptorTarget(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Descriptor 0 is one like any other to the query: as the one that wakes
// its watcher, stop() ends the watching and closes it; as the container's
// folder, the folder is read.
TEST_F(UbiquityContainerTest, TheQueryWorksOnDescriptorZero) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  {
    WithoutStandardInput closed;
    auto query = MetadataQuery::make();
    ASSERT_TRUE(query->start());
    ASSERT_EQ(descriptorTarget(0), "anon_inode:[eventfd]");
    query->stop();
    EXPECT_EQ(::fcntl(0, F_GETFD), -1) << descriptorTarget(0);
  }
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  // The first gathering, run while 0 is the first descriptor free.
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  {
    WithoutStandardInput closed;
    gathering();
  }
  const auto found = query->results();
  query->stop();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().url.path(), container_ + "/backups.Notes/here.quillbox");
}

// Descriptor 0 freed just before the folder below the container is opened
// (standard input closed meanwhile): that folder is read as 0 all the
// same, and closed.
TEST_F(UbiquityContainerTest, AFolderOpenedAsDescriptorZeroIsReadAndClosed) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  {
    WithoutStandardInput closed;
    const int standardInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(standardInput, 0);
    // Closed as the container's own listing starts, its one folder next.
    hooks::closeBeforeNextListing = standardInput;
    gathering();
    hooks::closeBeforeNextListing = -1;
    EXPECT_EQ(::fcntl(0, F_GETFD), -1) << descriptorTarget(0);
  }
  const auto found = query->results();
  query->stop();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().url.path(), container_ + "/backups.Notes/here.quillbox");
}

// Descriptor 0 freed just before the watcher makes its inotify instance:
// the instance is 0, it is told of a change as any other would be, and the
// stop closes it.
TEST_F(UbiquityContainerTest, AnInotifyInstanceOnDescriptorZeroWatchesAndIsClosed) {
  WithoutStandardInput closed;
  const int standardInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(standardInput, 0);
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  hooks::closeBeforeNextInotify = standardInput;
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  hooks::closeBeforeNextInotify = -1;
  ASSERT_TRUE(gathering);
  ASSERT_EQ(descriptorTarget(0), "anon_inode:inotify");
  gathering();
  EXPECT_TRUE(query->results().empty());

  put(container_ + "/backups.Notes/here.quillbox", "here");
  gathering = queue->next();
  EXPECT_TRUE(gathering) << "the change was told";
  if (gathering) gathering();
  EXPECT_TRUE(
      holdsItem(query->results(), container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  query->stop();
  EXPECT_EQ(::fcntl(0, F_GETFD), -1) << descriptorTarget(0);
}

// The query's first gathering with `pattern` over both scopes, run on this
// thread; the query is stopped after it.
std::vector<MetadataItem> gatheredOnce(const std::string& pattern) {
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern(pattern);
  query->setOperationQueue(queue);
  if (!query->start()) return {};
  if (auto gathering = queue->next()) gathering();
  query->stop();
  return query->results();
}

size_t countWithStatus(const std::vector<MetadataItem>& items, const char* status) {
  return std::count_if(items.begin(), items.end(),
                       [status](const MetadataItem& item) { return item.downloadingStatus == status; });
}

// Empty files <prefix>00000.quillbox, <prefix>00001.quillbox, ... in `folder`.
void makeFiles(const std::string& folder, const std::string& prefix, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%05zu", i);
    const int fd = ::open((folder + "/" + prefix + number + ".quillbox").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

// A gathering reads at most kMaxEntries entries, folders among them, in the
// container and as many again in the account's copy: up to the bound all
// are found, one more is not.
TEST_F(UbiquityContainerTest, AGatheringReadsUpToItsBoundOfEntriesInEachPlace) {
  constexpr size_t kMost = MetadataQuery::kMaxEntries;
  struct Case {
    size_t here, there;  // files in each place's "backups.Notes", the folder's own entry besides
    size_t foundHere, foundThere;
  } cases[] = {
      {kMost - 1, kMost - 1, kMost - 1, kMost - 1},
      {kMost, 0, kMost - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.here) + " here, " + std::to_string(c.there) + " there");
    for (const std::string& place : {container_, cloudOnly_}) {
      fs::remove_all(place);
      fs::create_directories(place + "/backups.Notes");
    }
    makeFiles(container_ + "/backups.Notes", "here-", c.here);
    makeFiles(cloudOnly_ + "/backups.Notes", "there-", c.there);
    const auto found = gatheredOnce("*.quillbox");
    EXPECT_EQ(countWithStatus(found, kUbiquitousItemDownloadingStatusCurrent), c.foundHere);
    EXPECT_EQ(countWithStatus(found, kUbiquitousItemDownloadingStatusNotDownloaded), c.foundThere);
  }
}

// Neither on the device nor in the account's copy is a file found whose
// name the pattern refuses.
TEST_F(UbiquityContainerTest, ANameThePatternRefusesIsFoundNowhere) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(container_ + "/backups.Notes/here.txt", "not a backup");
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  put(cloudOnly_ + "/backups.Notes/there.txt", "not a backup");
  const auto found = gatheredOnce("*.quillbox");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(holdsItem(found, container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  EXPECT_TRUE(
      holdsItem(found, container_ + "/backups.Notes/there.quillbox", kUbiquitousItemDownloadingStatusNotDownloaded));
}

// A gathering reads eight levels of folders and ten thousand entries in
// each place: the numbers themselves, not the constants that hold them, so
// that a change of either is seen here.
TEST_F(UbiquityContainerTest, AGatheringReadsEightLevelsAndTenThousandEntries) {
  std::string seventh = container_;
  for (int level = 1; level <= 7; ++level) seventh += "/" + std::to_string(level);
  put(seventh + "/seventh.quillbox", "found");
  put(seventh + "/8/eighth.quillbox", "not found");
  auto found = gatheredOnce("*.quillbox");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().url.path(), seventh + "/seventh.quillbox");

  fs::remove_all(container_);
  fs::create_directories(container_ + "/backups.Notes");
  // With the folder's own entry, one more than read.
  makeFiles(container_ + "/backups.Notes", "here-", 10000);
  found = gatheredOnce("*.quillbox");
  EXPECT_EQ(found.size(), 9999u);
}

// A gathering that finds what the last one found tells no update; one that
// finds a file of the account's now on the device, the same files as
// before, tells one.
TEST_F(UbiquityContainerTest, OnlyAGatheringThatFindsAChangeTellsAnUpdate) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  int updates = 0;
  auto token = NotificationCenter::defaultCenter().addObserver(
      kMetadataQueryDidUpdateNotification, query.get(), nullptr, [&](const Notification&) { ++updates; });
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  gathering();
  ASSERT_EQ(query->results().size(), 2u);

  put(container_ + "/backups.Notes/notes.txt", "not a backup");
  gathering = queue->next();
  ASSERT_TRUE(gathering);
  gathering();
  EXPECT_EQ(updates, 0) << "nothing it looks for changed";

  ASSERT_TRUE(FileManager::defaultManager().startDownloadingUbiquitousItem(inContainer("backups.Notes/there.quillbox")));
  gathering = queue->next();
  ASSERT_TRUE(gathering);
  gathering();
  EXPECT_EQ(updates, 1);
  const auto found = query->results();
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(holdsItem(found, container_ + "/backups.Notes/there.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  query->stop();
  NotificationCenter::defaultCenter().removeObserver(token);
}

// The descriptors open now that lead into `directory`, or are an inotify
// instance or an eventfd: what each leads to, by number.
std::map<int, std::string> descriptorsOfTheQuerysKinds(const std::string& directory) {
  std::map<int, std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    const std::string target = descriptorTarget(fd);
    if (target.rfind(directory + "/", 0) == 0 || target == directory || target == "anon_inode:inotify" ||
        target == "anon_inode:[eventfd]")
      found[fd] = target;
  }
  return found;
}

// Stopped, a query has closed all it opened: its watch, its wake-up and
// every folder it read, watching or gathering.
TEST_F(UbiquityContainerTest, AStoppedQueryHasClosedAllItOpened) {
  put(container_ + "/backups.Notes/older/here.quillbox", "here");
  put(cloudOnly_ + "/backups.Notes/older/there.quillbox", "there");
  const auto before = descriptorsOfTheQuerysKinds(device_.directory());
  auto found = gatheredOnce("*.quillbox");
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(descriptorsOfTheQuerysKinds(device_.directory()), before);
}

// A folder that cannot be listed (its listing failing for want of memory)
// is read no further, and closed: the rest is gathered as before.
TEST_F(UbiquityContainerTest, AFolderThatCannotBeListedIsClosed) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  const auto before = descriptorsOfTheQuerysKinds(device_.directory());
  // The container's own listing.
  hooks::failNextListing = true;
  gathering();
  hooks::failNextListing = false;
  EXPECT_EQ(descriptorsOfTheQuerysKinds(device_.directory()), before);
  const auto found = query->results();
  query->stop();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(
      holdsItem(found, container_ + "/backups.Notes/there.quillbox", kUbiquitousItemDownloadingStatusNotDownloaded));
}

// Stopped again, and then gone, a query closes nothing more: a descriptor
// opened after the first stop (given the number the query's freed, 0 too)
// stays open and unwritten, and errno is left as it was.
TEST_F(UbiquityContainerTest, AQueryStoppedAgainLeavesLaterDescriptorsAlone) {
  for (const bool withStandardInput : {true, false}) {
    SCOPED_TRACE(withStandardInput ? "with standard input" : "without standard input");
    std::optional<WithoutStandardInput> closed;
    if (!withStandardInput) closed.emplace();
    auto query = MetadataQuery::make();
    ASSERT_TRUE(query->start());
    query->stop();
    const std::string path = device_.path(withStandardInput ? "opened-after-a-stop" : "opened-as-0-after-a-stop");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (!withStandardInput) EXPECT_EQ(fd, 0);
    errno = 0;
    query->stop();
    query.reset();
    EXPECT_EQ(errno, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(fs::file_size(path), 0u);
    ::close(fd);
  }
}

// A query whose watching thread cannot be started (the process out of
// threads) says so from start(); stopped then, and gone, it has nothing to
// wait for and closes what it opened.
TEST_F(UbiquityContainerTest, AQueryWhoseWatcherCouldNotStartStopsCleanly) {
  const auto before = descriptorsOfTheQuerysKinds(device_.directory());
  auto query = MetadataQuery::make();
  hooks::failNextThreadStart = true;
  EXPECT_THROW(query->start(), std::system_error);
  hooks::failNextThreadStart = false;
  EXPECT_NO_THROW(query->stop());
  query.reset();
  EXPECT_EQ(descriptorsOfTheQuerysKinds(device_.directory()), before);
}

std::atomic<int> signalsHandled{0};

std::set<pid_t> threadsOfThisProcess() {
  std::set<pid_t> threads;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) threads.insert(std::stoi(entry.path().filename()));
  return threads;
}

// Whether the thread waits in poll now.
bool waitsInPoll(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string call;
  in >> call;
#ifdef SYS_poll
  if (call == std::to_string(SYS_poll)) return true;
#endif
  return call == std::to_string(SYS_ppoll);
}

// Until `holds`, for at most a minute.
bool eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A signal that interrupts the watcher's wait leaves it waiting (errno
// still saying so afterwards): stop() still ends it.
TEST_F(UbiquityContainerTest, AWaitInterruptedByASignalStillEndsAtTheStop) {
  struct sigaction handler {}, saved {};
  handler.sa_handler = [](int) { ++signalsHandled; };
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &saved), 0);
  signalsHandled = 0;

  const auto before = threadsOfThisProcess();
  auto query = MetadataQuery::make();
  ASSERT_TRUE(query->start());
  std::vector<pid_t> started;
  for (pid_t thread : threadsOfThisProcess())
    if (!before.count(thread)) started.push_back(thread);
  ASSERT_EQ(started.size(), 1u) << "the watcher alone";
  const pid_t watcher = started.front();
  ASSERT_TRUE(eventually([&] { return waitsInPoll(watcher); }));
  ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), watcher, SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] { return signalsHandled == 1 && waitsInPoll(watcher); }));

  // On a thread of its own, so that a stop that never ends fails the test
  // (the query is then left to the process's end).
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread stopper([query, stopped] {
    query->stop();
    stopped->set_value();
  });
  const bool ended = done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  if (ended) stopper.join();
  else stopper.detach();
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_TRUE(ended) << "stop() ended the watching";
}


// The process's descriptors of an inotify instance.
std::vector<int> inotifyDescriptors() {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    if (descriptorTarget(fd) == "anon_inode:inotify") found.push_back(fd);
  }
  return found;
}

// The inodes that inotify instance `fd` watches, as the kernel lists them.
std::set<ino_t> watchedInodes(int fd) {
  std::set<ino_t> inodes;
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("inotify ", 0) != 0) continue;
    const size_t at = line.find(" ino:");
    if (at != std::string::npos) inodes.insert(std::stoull(line.substr(at + 5), nullptr, 16));
  }
  return inodes;
}

std::set<ino_t> inodesOf(const std::vector<std::string>& paths) {
  std::set<ino_t> inodes;
  for (const auto& path : paths) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) inodes.insert(info.st_ino);
  }
  return inodes;
}

// A started query's watching thread and its inotify instance, the only
// ones of the process.
struct Watcher {
  pid_t thread = 0;
  int inotify = -1;

  // Started by `start`, with the threads there before it in `before`.
  static Watcher of(const std::set<pid_t>& before) {
    Watcher watcher;
    for (pid_t thread : threadsOfThisProcess())
      if (!before.count(thread)) watcher.thread = thread;
    const auto inotify = inotifyDescriptors();
    if (inotify.size() == 1) watcher.inotify = inotify.front();
    return watcher;
  }
  // Waiting for the next change with none told unread: all it was told of
  // is done.
  bool idle() const {
    int unread = 0;
    if (::ioctl(inotify, FIONREAD, &unread) != 0 || unread != 0) return false;
    return waitsInPoll(thread);
  }
  bool ended() const { return ::syscall(SYS_tgkill, ::getpid(), thread, 0) != 0 && errno == ESRCH; }
};

// A query of "*.quillbox" started with its gatherings held on a queue:
// the first gathering taken off it (not yet run) and the watching thread
// the start made.
struct HeldQuery {
  std::shared_ptr<HeldQueue> queue = std::make_shared<HeldQueue>();
  std::shared_ptr<MetadataQuery> query = MetadataQuery::make();
  std::function<void()> gathering;
  Watcher watcher;

  bool start() {
    query->setFileNamePattern("*.quillbox");
    query->setOperationQueue(queue);
    const auto before = threadsOfThisProcess();
    if (!query->start()) return false;
    gathering = queue->next();
    watcher = Watcher::of(before);
    return gathering && watcher.inotify >= 0;
  }
};

// With an operation queue, a change after a gathering is gathered again on
// the queue: in the container, and where the account's copy of it will be
// made while a file stands in its place.
TEST_F(UbiquityContainerTest, AChangeAfterAGatheringIsGatheredAgainOnTheQueue) {
  fs::remove_all(cloudOnly_);
  put(cloudOnly_, "not the account's copy");
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  gathering();
  EXPECT_TRUE(query->results().empty());

  put(container_ + "/backups.Notes/here.quillbox", "here");
  gathering = queue->next();
  ASSERT_TRUE(gathering) << "a change in the container";
  gathering();
  EXPECT_TRUE(
      holdsItem(query->results(), container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));

  fs::remove(cloudOnly_);
  put(cloudOnly_ + "/backups.Notes/there.quillbox", "there");
  gathering = queue->next();
  ASSERT_TRUE(gathering) << "the account's copy made";
  gathering();
  EXPECT_TRUE(holdsItem(query->results(), container_ + "/backups.Notes/there.quillbox",
                        kUbiquitousItemDownloadingStatusNotDownloaded));
  query->stop();
}

// A backup moved into a watched folder from one not watched, not written
// there, is found: in the container and in the account's copy of it.
TEST_F(UbiquityContainerTest, AFileMovedIntoAWatchedFolderIsFound) {
  const struct Case {
    std::string folder;
    const char* status;
  } cases[] = {
      {container_ + "/backups.Notes", kUbiquitousItemDownloadingStatusCurrent},
      {cloudOnly_ + "/backups.Notes", kUbiquitousItemDownloadingStatusNotDownloaded},
  };
  HeldQuery held;
  held.query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  ASSERT_TRUE(held.start());
  held.gathering();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string name = "moved-" + std::to_string(&c - cases) + ".quillbox", outside = device_.path(name);
    put(outside, "moved");
    ASSERT_TRUE(eventually([&] { return held.watcher.idle(); }));
    ASSERT_EQ(held.queue->queued(), 0u);
    fs::rename(outside, c.folder + "/" + name);
    ASSERT_TRUE(eventually([&] { return held.watcher.idle(); }));
    ASSERT_EQ(held.queue->queued(), 1u) << "the move was seen";
    held.queue->next()();
    EXPECT_TRUE(holdsItem(held.query->results(), container_ + "/backups.Notes/" + name, c.status));
  }
  held.query->stop();
}

// While a gathering waits on the queue, what changes meanwhile queues no
// other: the one waiting finds it.
TEST_F(UbiquityContainerTest, OneGatheringWaitsOnTheQueueAtATime) {
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  const auto before = threadsOfThisProcess();
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  const Watcher watcher = Watcher::of(before);
  ASSERT_GE(watcher.inotify, 0);
  put(container_ + "/backups.Notes/here.quillbox", "here");
  ASSERT_TRUE(eventually([&] { return watcher.idle(); }));
  EXPECT_EQ(queue->queued(), 0u);
  gathering();
  EXPECT_TRUE(
      holdsItem(query->results(), container_ + "/backups.Notes/here.quillbox", kUbiquitousItemDownloadingStatusCurrent));
  // Run, it lets the next change queue one again.
  put(container_ + "/backups.Notes/later.quillbox", "later");
  EXPECT_TRUE(queue->next());
  query->stop();
}

// The stop wakes the watcher to end it, not to gather once more.
TEST_F(UbiquityContainerTest, AStoppedQueryQueuesNoMoreGathering) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  HeldQuery held;
  ASSERT_TRUE(held.start());
  held.gathering();
  ASSERT_TRUE(eventually([&] { return held.watcher.idle(); }));
  held.query->stop();
  EXPECT_EQ(held.queue->queued(), 0u);
}

// Standard input at the end of a pipe whose writer is gone (an app
// started at the end of a pipeline that ended) is ever "hung up" to poll:
// the watcher, which has no business with it, still waits for a change
// and gathers nothing meanwhile.
TEST_F(UbiquityContainerTest, AHungUpStandardInputWakesNoGathering) {
  WithoutStandardInput closed;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(ends[0], 0);
  ::close(ends[1]);
  put(container_ + "/backups.Notes/here.quillbox", "here");
  HeldQuery held;
  ASSERT_TRUE(held.start());
  held.gathering();
  ASSERT_TRUE(eventually([&] { return held.watcher.idle(); }));
  EXPECT_EQ(held.queue->queued(), 0u);
  held.query->stop();
}

// Without an account, the one empty gathering is told on the operation
// queue too, not while start() runs.
TEST_F(UbiquityContainerTest, WithoutAnAccountTheEmptyGatheringIsToldOnTheQueue) {
  device_.device().setFacts(DeviceFacts{});
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setOperationQueue(queue);
  std::atomic<int> told{0};
  auto token = NotificationCenter::defaultCenter().addObserver(
      kMetadataQueryDidFinishGatheringNotification, query.get(), nullptr, [&](const Notification&) { ++told; });
  ASSERT_TRUE(query->start());
  EXPECT_EQ(told, 0);
  ASSERT_EQ(queue->queued(), 1u);
  queue->next()();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(query->results().empty());
  NotificationCenter::defaultCenter().removeObserver(token);
}

// A gathering left on the queue by a query that is gone does nothing.
TEST_F(UbiquityContainerTest, AGatheringQueuedForAQueryGoneDoesNothing) {
  put(container_ + "/backups.Notes/here.quillbox", "here");
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setOperationQueue(queue);
  std::atomic<int> told{0};
  auto token = NotificationCenter::defaultCenter().addObserver(
      kMetadataQueryDidFinishGatheringNotification, nullptr, nullptr, [&](const Notification&) { ++told; });
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  query.reset();
  gathering();
  EXPECT_EQ(told, 0);
  NotificationCenter::defaultCenter().removeObserver(token);
}

// Once its device's folder is gone, the query watches nothing new, the
// folders above it least of all.
TEST_F(UbiquityContainerTest, AQueryWhoseDeviceIsGoneWatchesNothingAboveIt) {
  const std::string device = device_.path("device");
  Device::boot(device).setFacts(signedIn());
  const std::string container = FileManager::defaultManager().ubiquityContainerURL()->path();
  const std::string cloudOnly = device + "/" + kCloudOnlyFolderName + "/" + fs::path(container).filename().string();
  fs::create_directories(container + "/backups.Notes");
  fs::create_directories(cloudOnly + "/backups.Notes");
  const auto folders = inodesOf({container, container + "/backups.Notes", cloudOnly, cloudOnly + "/backups.Notes"});

  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  const auto inotify = inotifyDescriptors();
  ASSERT_EQ(inotify.size(), 1u);
  EXPECT_EQ(watchedInodes(inotify.front()), folders);
  gathering();

  // Moved away whole, and then changed where it is watched still.
  const std::string gone = device_.path("gone");
  fs::rename(device, gone);
  put(gone + container.substr(device.size()) + "/backups.Notes/here.quillbox", "here");
  gathering = queue->next();
  ASSERT_TRUE(gathering);
  EXPECT_EQ(watchedInodes(inotify.front()), folders);
  gathering();
  query->stop();
}

// While the account's copy is missing, the nearest folder on the way to it
// is watched, and a link there is no folder: with a link in place of the
// cloud's folder, the device's folder is watched (where the link may give
// way to a folder), not where the link leads.
TEST_F(UbiquityContainerTest, ALinkOnTheWayToTheAccountsCopyIsNotFollowedToWatch) {
  const std::string cloud = device_.path(kCloudOnlyFolderName), elsewhere = device_.path("elsewhere");
  fs::remove_all(cloud);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, cloud);
  auto queue = std::make_shared<HeldQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  auto gathering = queue->next();
  ASSERT_TRUE(gathering);
  const auto inotify = inotifyDescriptors();
  ASSERT_EQ(inotify.size(), 1u);
  EXPECT_EQ(watchedInodes(inotify.front()),
            inodesOf({container_, container_ + "/backups.Notes", device_.directory()}));
  gathering();
  query->stop();
}

// Stopped by an observer told on its watching thread, or let go there, a
// query ends its watching there and then: its thread ends and closes its
// watch.
TEST_F(UbiquityContainerTest, AQueryStoppedOnItsWatchingThreadEndsItsWatching) {
  for (const bool letGo : {false, true}) {
    SCOPED_TRACE(letGo ? "let go" : "stopped");
    auto query = MetadataQuery::make();
    std::atomic<int> told{0};
    std::atomic<pid_t> watching{0};
    auto token = NotificationCenter::defaultCenter().addObserver(
        kMetadataQueryDidFinishGatheringNotification, query.get(), nullptr, [&](const Notification&) {
          if (letGo) query.reset();
          else query->stop();
          watching = static_cast<pid_t>(::syscall(SYS_gettid));
          ++told;
        });
    ASSERT_TRUE(query->start());
    ASSERT_TRUE(eventually([&] { return told == 1; }));
    Watcher watcher;
    watcher.thread = watching;
    EXPECT_TRUE(eventually([&] { return watcher.ended(); }));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(inotifyDescriptors().empty());
    NotificationCenter::defaultCenter().removeObserver(token);
    query.reset();
  }
}


// A wait that fails for another reason than a signal ends the watching
// rather than being tried again and again: here, once the watcher is
// interrupted, its descriptors are more than the process may have.
TEST_F(UbiquityContainerTest, AWaitThatFailsEndsTheWatching) {
  struct sigaction handler {}, saved {};
  handler.sa_handler = [](int) { ++signalsHandled; };
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &saved), 0);
  rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);

  auto query = MetadataQuery::make();
  const auto before = threadsOfThisProcess();
  ASSERT_TRUE(query->start());
  const Watcher watcher = Watcher::of(before);
  ASSERT_NE(watcher.thread, 0);
  ASSERT_TRUE(eventually([&] { return waitsInPoll(watcher.thread); }));
  // Nothing opens a descriptor until the limit is back.
  rlimit one = limit;
  one.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
  ::syscall(SYS_tgkill, ::getpid(), watcher.thread, SIGUSR1);
  const bool ended = eventually([&] { return watcher.ended(); });
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_TRUE(ended);
  query->stop();
}

// An operation queue that runs each block at once, on the thread that
// queues it, and counts them; held, it keeps the next block from running
// until let go.
class CountingQueue : public Executor {
 public:
  void execute(std::function<void()> block) override {
    {
      std::unique_lock lock(mutex_);
      ++count_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
    }
    block();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void hold(bool holding) {
    std::lock_guard lock(mutex_);
    holding_ = holding;
    changed_.notify_all();
  }
  // Until `count` blocks were queued, for at most a minute.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t count_ = 0;
  bool holding_ = false;
};

// What changes while a gathering runs, however much, is gathered once
// more, not once for each part of it the watcher reads.
TEST_F(UbiquityContainerTest, ManyChangesDuringAGatheringAreGatheredOnceMore) {
  auto queue = std::make_shared<CountingQueue>();
  auto query = MetadataQuery::make();
  query->setSearchScopes({kMetadataQueryUbiquitousDocumentsScope, kMetadataQueryUbiquitousDataScope});
  query->setFileNamePattern("*.quillbox");
  query->setOperationQueue(queue);
  ASSERT_TRUE(query->start());
  ASSERT_TRUE(queue->waitFor(1));
  const auto inotify = inotifyDescriptors();
  ASSERT_EQ(inotify.size(), 1u);
  queue->hold(true);
  put(container_ + "/backups.Notes/first.quillbox", "first");
  ASSERT_TRUE(queue->waitFor(2));
  // Two events for each file, a few times what one read takes.
  constexpr size_t kFiles = 300;
  makeFiles(container_ + "/backups.Notes", "meanwhile-", kFiles);
  int unread = 0;
  ASSERT_EQ(::ioctl(inotify.front(), FIONREAD, &unread), 0);
  EXPECT_GT(unread, 16 * 1024);
  queue->hold(false);
  EXPECT_TRUE(eventually([&] {
    return ::ioctl(inotify.front(), FIONREAD, &unread) == 0 && unread == 0;
  }));
  query->stop();
  EXPECT_EQ(queue->count(), 3u);
  EXPECT_EQ(query->results().size(), kFiles + 1);
}

}  // namespace
}  // namespace ns
