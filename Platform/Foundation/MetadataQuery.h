// A query over the files of the app's iCloud container: those whose name
// matches a pattern, each with its URL and downloading status, the files
// the account holds and the device has not downloaded yet among them
// (FileManager.h, kCloudOnlyFolderName). Started, it gathers them and
// posts kMetadataQueryDidFinishGatheringNotification (the query is the
// notification's object), then keeps watching both places (inotify, on a
// thread of its own) and gathers again on every change, posting
// kMetadataQueryDidUpdateNotification whenever what it found changed,
// until stopped. Notifications are posted on the operation queue when one
// is set (the main queue), else on the watching thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/Executor.h"
#include "Platform/Foundation/URL.h"

namespace ns {

inline constexpr const char* kMetadataQueryDidFinishGatheringNotification =
    "NSMetadataQueryDidFinishGatheringNotification";
inline constexpr const char* kMetadataQueryDidUpdateNotification = "NSMetadataQueryDidUpdateNotification";
// The container's "Documents" folder, and everything else in it.
inline constexpr const char* kMetadataQueryUbiquitousDocumentsScope = "NSMetadataQueryUbiquitousDocumentsScope";
inline constexpr const char* kMetadataQueryUbiquitousDataScope = "NSMetadataQueryUbiquitousDataScope";

struct MetadataItem {
  URL url;               // where it lies, or will once downloaded, in the container
  std::string fileName;  // its name
  std::optional<std::string> downloadingStatus;
  bool operator==(const MetadataItem& other) const {
    return url.path() == other.url.path() && downloadingStatus == other.downloadingStatus;
  }
};

class MetadataQuery : public std::enable_shared_from_this<MetadataQuery> {
 public:
  // The most folder levels and entries one gathering reads: a container
  // is the app's own, and a deeper or fuller one is read no further.
  static constexpr int kMaxDepth = 8;
  static constexpr size_t kMaxEntries = 10000;

  static std::shared_ptr<MetadataQuery> make() { return std::shared_ptr<MetadataQuery>(new MetadataQuery); }
  ~MetadataQuery();

  void setSearchScopes(std::vector<std::string> scopes);
  // The names wanted, as a LIKE predicate on the file name puts them: "*"
  // any run of characters, "?" any one ("*.quillbox").
  void setFileNamePattern(std::string pattern);
  void setOperationQueue(std::shared_ptr<Executor> queue);

  // False when it runs already; no container (no account): it gathers
  // nothing, once.
  bool start();
  // Stops watching; nothing is posted afterwards from the watching thread.
  void stop();
  bool isStarted() const { return started_; }
  std::vector<MetadataItem> results() const;

  // Whether `name` matches the LIKE pattern `pattern`.
  static bool nameMatches(const std::string& pattern, const std::string& name);

 private:
  MetadataQuery() = default;
  void watch(std::string device, std::string container, std::string cloudOnly, int wake,
             const std::atomic<bool>& stopped);
  void gather(const std::string& container, const std::string& cloudOnly, bool first);
  void post(const char* name);

  mutable std::mutex mutex_;
  std::vector<std::string> scopes_;
  std::string pattern_ = "*";
  std::shared_ptr<Executor> queue_;
  std::vector<MetadataItem> results_;
  std::atomic<bool> started_{false};
  std::atomic<bool> gatherQueued_{false};
  int stop_ = -1;  // an eventfd that ends the watching
  // Set by stop(); the watching thread shares it, as it may outlive the
  // query when stopped or let go on that thread.
  std::shared_ptr<std::atomic<bool>> stopped_;
  // Held by start() until watcher_ holds the thread it made, and by stop()
  // (not while it waits for the thread): the watching thread may tell of
  // its first gathering, and be stopped by whom it told, before start()
  // has stored it.
  std::mutex watcherMutex_;
  std::thread watcher_;
};

}  // namespace ns
