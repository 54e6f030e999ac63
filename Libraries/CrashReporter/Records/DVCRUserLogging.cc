/*
 * Turns log messages and errors into records and appends them to A/B files. Both entry points
 * gather their data on the calling thread, then pass a writer to
 * DVCRUserLoggingWriteAndCheckABFiles(), which opens the active file, runs the writer and closes
 * the file within one block on the logging queue. Since that call waits, the writers can capture
 * local variables by reference. The mutex is held just for reading or changing an active path, not
 * during file work.
 */
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"

#include <execinfo.h>

#include <cmath>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/StringUtf16.h"

namespace {

constexpr uint32_t kMaxIncrementalCount = 64;
constexpr int kMaxErrorFrames = 128;

void writeUserInfo(DVCRFile* file, const char* key, const ns::Dictionary& info) {
  // Returns before the key is written, so an empty dictionary leaves no key without a value in the
  // record.
  if (info.empty()) return;
  DVCRFileWriteHashKey(file, key);
  DVCRFileWriteArrayStart(file);
  for (const auto& [name, value] : info) {
    DVCRFileWriteArrayStart(file);
    DVCRFileWriteArrayEntryHexEncodedString(file, name.c_str());
    DVCRFileWriteArrayEntryHexEncodedString(file, value.description().c_str());
    DVCRFileWriteArrayEnd(file);
  }
  DVCRFileWriteArrayEnd(file);
}

// A limit of 0 switches a store off. Which limit counts depends on restrictBySize; the other one
// is ignored.
bool storeHoldsNothing(const DVCRABStorage* storage) {
  return storage->restrictBySize ? storage->maxSize == 0 : storage->maxEntries == 0;
}

// Uses the same bounds as the check itself. By size the limit may be reached but not passed: with
// maxSize 100, a length of 100 stays and 101 swaps. By count the record just written is already
// included, so with maxEntries 8 the eighth record asks for the swap. A missing counter also gives
// true, so that the check runs and logs the error.
bool mayNeedSwap(const DVCRABStorage* storage, uint64_t finalLength) {
  if (storage->restrictBySize) return finalLength > storage->maxSize;
  return storage->entryCount == nullptr || *storage->entryCount >= storage->maxEntries;
}

}  // namespace

void DVCRUserLoggingInit(DVCRUserLoggingReadOnlyContext* readonly, DVCRUserLoggingWritableContext* writable) {
  std::lock_guard<std::mutex> lock(DVCRUserLoggingLock());
  // The active path is the same pointer as aPath, not a copy of the text; the swap relies on this
  // when it compares pointers.
  writable->activeLogPath = readonly->logStorage.aPath;
  writable->activeErrorPath = readonly->errorStorage.aPath;
  writable->activeCustomExceptionPath = readonly->customExceptionStorage.aPath;
  writable->userKVCount = 0;
  writable->internalKVCount = 0;
  readonly->userKVStorage.maxIncrementalCount = kMaxIncrementalCount;
  readonly->internalKVStorage.maxIncrementalCount = kMaxIncrementalCount;
}

std::mutex& DVCRUserLoggingLock() {
  static std::mutex lock;
  return lock;
}

void DVCRUserLoggingSync(const std::function<void()>& block) {
  const std::shared_ptr<dispatch::Queue>& queue = dvcrContext.loggingQueue;
  // Already on the queue, waiting for it would mean waiting for the very block that is running, so
  // the work is done inline.
  if (!queue || dispatch::Queue::current() == queue) {
    block();
    return;
  }
  queue->sync(block);
}

void DVCRUserLoggingAsync(std::function<void()> block) {
  const std::shared_ptr<dispatch::Queue>& queue = dvcrContext.loggingQueue;
  if (!queue) {
    block();
    return;
  }
  // Unlike the sync variant this has no inline case for callers on the queue: the block has to run
  // after the current one, which lets a writer return before its size or count check starts.
  queue->async(std::move(block));
}

void DVCRUserLoggingWriteAndCheckABFiles(DVCRABStorage* storage, const char** activePath,
                                         const DVCRUserLoggingRecordWriter& writer) {
  if (storage == nullptr || activePath == nullptr || !writer || storeHoldsNothing(storage)) return;
  DVCRUserLoggingSync([&] {
    // Read on the queue, after every check queued so far: read before the
    // hop, a line could go to a file a pending check is about to swap out,
    // and its own check would swap again and empty both files.
    const char* path = nullptr;
    {
      std::lock_guard<std::mutex> lock(DVCRUserLoggingLock());
      path = *activePath;
    }
    if (path == nullptr) return;
    DVCRFile file;
    if (!DVCRFileInitWithPathMode(&file, path, true, true)) {
      DVCRSDKLogWarn("Unable to open log file\n");
      return;
    }
    writer(&file);
    uint64_t finalLength = 0;
    DVCRFileCloseWithOffset(&file, &finalLength);
    if (!storage->restrictBySize && storage->entryCount != nullptr) ++*storage->entryCount;
    // A check that would find the file below its limit is not queued.
    if (mayNeedSwap(storage, finalLength)) {
      // Captured by value because the check outlives this block. What `storage` and `activePath`
      // point to must therefore stay valid until the queue has run it.
      DVCRUserLoggingAsync([=] { DVCRUserLoggingCheckAndSwapABFiles(storage, activePath, finalLength); });
    }
  });
}

void DVCRUserLoggingCheckAndSwapABFiles(DVCRABStorage* storage, const char** activePath, uint64_t finalLength) {
  if (storage == nullptr || activePath == nullptr) return;
  const char* active = nullptr;
  {
    std::lock_guard<std::mutex> lock(DVCRUserLoggingLock());
    active = *activePath;
  }
  if (active == nullptr) return;
  if (!storage->restrictBySize) {
    if (storage->entryCount == nullptr) {
      DVCRSDKLogError("Error: storage has invalid pointer, but is restricted by entry count\n");
      return;
    }
    // The count is read afresh instead of being passed in. If two checks are queued in a row, the
    // first resets it to 0 and the second stops here, so the files are not swapped twice.
    if (*storage->entryCount < storage->maxEntries) return;
    *storage->entryCount = 0;
  } else if (finalLength <= storage->maxSize) {
    return;
  }
  // Compares pointers, not text: an active path that is not the aPath pointer itself leads back to
  // A.
  const char* other = active == storage->aPath ? storage->bPath : storage->aPath;
  // The old records go before the path changes, so the file that becomes active starts empty.
  // Until the assignment below, readers of the path still get the full file.
  if (other != nullptr && other[0] != '\0') DVCRUnlinkIfExists(other);
  std::lock_guard<std::mutex> lock(DVCRUserLoggingLock());
  *activePath = other;
}

void DVCRUserLoggingWriteLogMessage(DVCRABStorage* storage, const char** activePath, const std::string& message) {
  if (!DVCRContextIsReady()) {
    DVCRLogWarningMessage(
        "WARNING: DVCRLog has been used before (or concurrently with) Dodevadarud initialization and cannot be "
        "recorded. The message was: \n%@",
        message);
    return;
  }
  // Store and path are replaced together, since a path from one store with the limits of another
  // would swap the wrong files.
  if (storage == nullptr) {
    DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
    DVCRWritableContext* writable = DVCRContextWritable();
    if (writable == nullptr) return;
    storage = &readonly->logging.logStorage;
    activePath = &writable->logging.activeLogPath;
  }
  // The bound counts characters as the platform does (UTF-16 units), not
  // bytes; a cut never splits a character, so the line stays UTF-8.
  std::string text = message;
  const size_t length = ns::utf16Length(text);
  if (length > storage->maxSize) {
    DVCRLogWarningMessage(
        "WARNING: Attempted to write %zd bytes, but %d is the maximum size of the log. Truncating to %d bytes.\n",
        length, storage->maxSize, storage->maxSize);
    // This bounds the message, not the record. With maxSize 100, a message of 100 ASCII characters
    // is kept whole, yet its hex form alone takes 200 bytes; the record is still written, and the
    // check then moves on to the other file.
    text = ns::truncatedToUtf16Length(text, storage->maxSize);
  }
  const double now = ns::Clock::now().timeIntervalSince1970();
  // The time is taken before the hop to the queue, so it is that of the call and not of the write.
  // Fractions are cut: 1.2345 seconds become 1234 milliseconds.
  const uint64_t milliseconds = static_cast<uint64_t>(std::floor(now * 1000.0));
  DVCRUserLoggingWriteAndCheckABFiles(storage, activePath, [&](DVCRFile* file) {
    DVCRFileWriteSectionStart(file, "log");
    DVCRFileWriteHashStart(file);
    DVCRFileWriteHashEntryHexEncodedString(file, "msg", text.c_str());
    DVCRFileWriteHashEntryUint64(file, "time", milliseconds);
    DVCRFileWriteHashEnd(file);
    DVCRFileWriteSectionEnd(file);
  });
}

void DVCRUserLoggingRecordErrorEvent(const ns::Error& error, const ns::Dictionary& additionalUserInfo) {
  if (!DVCRContextIsReady()) return;
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  DVCRWritableContext* writable = DVCRContextWritable();
  if (writable == nullptr) return;
  void* frames[kMaxErrorFrames];
  // Has to run here, on the caller's thread: inside the writer it would capture the queue's stack.
  // The innermost frames come first, so a stack deeper than 128 loses its outermost ones.
  const int frameCount = ::backtrace(frames, kMaxErrorFrames);
  // The cast drops the fraction: 12.9 becomes 12. Error times are whole seconds, while log lines
  // use milliseconds.
  const auto seconds = static_cast<uint64_t>(ns::Clock::now().timeIntervalSince1970());
  DVCRUserLoggingWriteAndCheckABFiles(
      &readonly->logging.errorStorage, &writable->logging.activeErrorPath, [&](DVCRFile* file) {
        DVCRFileWriteSectionStart(file, "error");
        DVCRFileWriteHashStart(file);
        DVCRFileWriteHashEntryHexEncodedString(file, "domain", error.domain().c_str());
        DVCRFileWriteHashEntryInt64(file, "code", error.code());
        DVCRFileWriteHashEntryUint64(file, "time", seconds);
        DVCRFileWriteHashKey(file, "stacktrace");
        DVCRFileWriteArrayStart(file);
        for (int i = 0; i < frameCount; ++i) DVCRFileWriteArrayEntryUint64(file, reinterpret_cast<uintptr_t>(frames[i]));
        DVCRFileWriteArrayEnd(file);
        writeUserInfo(file, "info", error.userInfo());
        writeUserInfo(file, "extra_info", additionalUserInfo);
        DVCRFileWriteHashEnd(file);
        DVCRFileWriteSectionEnd(file);
      });
}
