// The file of one user-defaults domain, shared by every UserDefaults of that
// domain in the process. Writes merge the changed keys into the file's
// current content under an advisory lock on "<file>.lock" (which also holds
// a write counter), then replace the file atomically; reads re-read the
// file when its stamp or the counter moved, so other processes' writes show.
// Settings are read many times for each write (several times for each
// measured event), so the counter is read through a shared mapping of the
// lock file rather than opening it each time: a read costs one stat of the
// file.
//
// By default a change is written through by the caller at once. A program
// may instead have its changes written by a background writer (and hold them
// while it launches): a change then marks its store dirty, reads see it at
// once, and the file is written later, once for a burst of changes, and in
// any case by an exit handler when the process ends through exit().
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

namespace ns {

class UserDefaultsStore {
 public:
  // The one store of `plistPath` in this process.
  static std::shared_ptr<UserDefaultsStore> forPath(const std::string& plistPath);
  ~UserDefaultsStore();
  UserDefaultsStore(const UserDefaultsStore&) = delete;
  UserDefaultsStore& operator=(const UserDefaultsStore&) = delete;

  std::optional<Value> get(std::string_view key);
  Dictionary snapshot();
  // Whether the file exists.
  bool exists();
  // Sets (or with no value removes) a key and writes it through; false when
  // the write failed (the change stays pending and is retried). A value
  // the file holds already is not written again.
  bool set(std::string key, std::optional<Value> value);
  // Replaces the whole domain; no dictionary removes the file.
  bool replace(const std::optional<Dictionary>& all);
  // Re-reads; retries pending writes (written through: at once, else by
  // the background writer). False when the last write failed.
  bool synchronize();

  // From now on this process's changes are written by a background writer
  // thread, never by the caller; pending ones reach their files at exit.
  static void writeInBackground();
  // While held, changes wait in memory (reads see them): a phase such as a
  // launch writes each file once, when it ends. Exit writes them anyway.
  static void holdWrites();
  // Ends the hold: the background writer (else the caller) writes what waits.
  static void releaseWrites();
  // Writes every store's pending changes now, on the caller's thread;
  // false when one of them fails, with why in `error`.
  static bool flushAll(Error* error = nullptr);
  // Who is told when a change cannot be written to its file (a link or a
  // pipe planted in place of its lock, a full disk): once for each new
  // reason, on the thread that tried, outside the stores' locks. The
  // error's description says that the setting could not be kept, and why.
  // Returns once the reports other threads are making have been made: after
  // setFailureReporter(nullptr) no report is under way.
  static void setFailureReporter(std::function<void(const Error&)> reporter);

 private:
  explicit UserDefaultsStore(std::string path);
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t seconds = 0, nanoseconds = 0, size = -1;
    uint64_t generation = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stampLocked();
  // The write counter: from the mapping once the lock file holds one,
  // else read from the file (0 while there is none).
  uint64_t generationLocked();
  void unmapGenerationLocked();
  void refreshLocked();
  bool flushLocked();
  bool replaceDomain(const std::optional<Dictionary>& all);
  // Records why a write failed (`reason`), to be said once.
  void failLocked(const Error& reason);

  const std::string path_, lockPath_;
  std::mutex mutex_;
  Dictionary values_;
  std::optional<Stamp> stamp_;
  std::vector<std::pair<std::string, std::optional<Value>>> pending_;
  bool lastFlushFailed_ = false;
  // Why the last write failed, and what was last said of it.
  std::optional<Error> failure_;
  std::string failureSaid_;
  // The lock file's counter, mapped read-only and shared, and the file it
  // maps (the lock file is never meant to be replaced; if it were, the
  // mapping is dropped at the next change of the settings file).
  const volatile uint64_t* mappedGeneration_ = nullptr;
  dev_t mappedDevice_ = 0;
  ino_t mappedInode_ = 0;

  friend class UserDefaultsStoreRegistry;
};

}  // namespace ns
