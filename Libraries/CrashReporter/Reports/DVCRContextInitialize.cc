/*
 * Builds the context that the crash handlers and the user's records work from.
 * DVCRContextBuildInitData gathers paths and limits; DVCRContextInitialize creates the queues,
 * allocates a read-only and a writable half, and fills them in parallel parts. Only when every
 * part has finished is the context marked ready and its read-only half protected, because the
 * parts write into that half. One part records the launch's metadata, through a temporary file
 * that is renamed into place.
 */
#include "Libraries/CrashReporter/Reports/DVCRContextInitialize.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "Libraries/CrashReporter/CrashTime/DVCRAllocator.h"
#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/CrashTime/DVCRDeviceTime.h"
#include "Libraries/CrashReporter/CrashTime/DVCRException.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRMachException.h"
#include "Libraries/CrashReporter/CrashTime/DVCRSignal.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Images/DVCRBinaryImage.h"
#include "Libraries/CrashReporter/Images/DVCRHostInfo.h"
#include "Libraries/CrashReporter/Images/DVCRProcess.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/DVCRInternalReport.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"
#include "Libraries/CrashReporter/Settings/DVCRSettings.h"
#include "Libraries/CrashReporter/Support/DVCRApplication.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Group.h"
#include "Platform/Dispatch/Queue.h"

namespace {

// Hidden (leading ".") so no listing of the report's files takes a
// leftover for a record.
constexpr const char* kMetadataTemporaryFile = ".metadata.dvrecord.tmp";

// The mutex is needed because a test sets the hook on its own thread while a set-up part reads it
// on a worker.
struct MetadataHook {
  std::mutex mutex;
  std::function<void()> hook;
};

MetadataHook& metadataHook() {
  static auto* hook = new MetadataHook();  // a set-up part may outlive statics
  return *hook;
}

// The hook is copied under the lock but called outside it, so a hook may block for long, or set
// another hook, without a deadlock.
void runMetadataHook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(metadataHook().mutex);
    hook = metadataHook().hook;
  }
  if (hook) hook();
}

// The joined string is gone when the statement ends, so the context has to hold the duplicate and
// never the c_str() itself.
const char* dupPath(const std::string& folder, const char* name) {
  return DVCRDupString((folder + "/" + name).c_str());
}

// Each queue is serial, so its work runs one block at a time and in order, while slow work on one
// queue does not hold up the others.
void createQueues() {
  std::string prefix = DVCRApplicationGetSDKBundleID();
  dvcrContext.loggingQueue = dispatch::Queue::serial(prefix + ".logging");
  dvcrContext.binaryImagesQueue = dispatch::Queue::serial(prefix + ".binary-images");
  dvcrContext.exceptionQueue = dispatch::Queue::serial(prefix + ".exception");
}

// Step one: the mapping with both halves and the two stacks, nothing
// published as ready.
bool allocateContext() {
  DVCRAllocator* allocator = DVCRAllocatorCreate(kDVCRContextWritableSize, kDVCRContextReadOnlySize);
  void* readonlyMemory = DVCRAllocatorSafeAllocate(allocator, sizeof(DVCRReadOnlyContext), kDVCRAllocatorReadOnly);
  // Both stacks and the writable context come out of the writable half, so its size must cover all
  // three.
  void* machStack = DVCRAllocatorSafeAllocate(allocator, kDVCRCrashStackSize, kDVCRAllocatorWritable);
  void* signalStack = DVCRAllocatorSafeAllocate(allocator, kDVCRCrashStackSize, kDVCRAllocatorWritable);
  void* writableMemory = DVCRAllocatorSafeAllocate(allocator, sizeof(DVCRWritableContext), kDVCRAllocatorWritable);
  // Checked before anything is published: on failure dvcrContext keeps the pointers it had.
  if (readonlyMemory == nullptr || machStack == nullptr || signalStack == nullptr || writableMemory == nullptr) {
    return false;
  }
  std::memset(readonlyMemory, 0, sizeof(DVCRReadOnlyContext));
  std::memset(writableMemory, 0, sizeof(DVCRWritableContext));
  // The stacks are left as they come, zero (a fresh mapping, or calloc's):
  // writing them would bring in every page of both at each launch, where a
  // crash, if one comes, touches only what it uses.
  auto* readonly = new (readonlyMemory) DVCRReadOnlyContext();
  auto* writable = new (writableMemory) DVCRWritableContext();
  readonly->machStack = machStack;
  readonly->signalStack = signalStack;
  // The zeroed memory would read as descriptor 0, which is a valid one; -1 says that no log is
  // open yet.
  writable->internalLogging.logFd = -1;
  writable->internalLogging.logLevel = kDVCRInternalLogLevelDebug;
  writable->crashOccurred = false;
  readonly->initialized = false;
  // Published last, so that code reaching the context through these pointers finds the descriptor
  // at -1 and initialized at false.
  dvcrContext.allocator = allocator;
  dvcrContext.writable = writable;
  dvcrContext.readonly = readonly;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return true;
}

// The initialisers are positional. Errors and custom exceptions are limited by a number of
// entries, and their counters lie in the writable half because they go on changing after the
// read-only half is protected. The log is limited by size instead and has no counter.
void setUpLogging(DVCRReadOnlyContext* readonly, DVCRWritableContext* writable, const DVCRContextInitData& initData,
                  const std::string& folder) {
  DVCRUserLoggingReadOnlyContext& logging = readonly->logging;
  // Logged errors take the custom exceptions' maximum as their own; with errors switched off it
  // becomes 0.
  logging.errorStorage = {dupPath(folder, kDVCRErrorsAFile),
                          dupPath(folder, kDVCRErrorsBFile),
                          0,
                          initData.errorsEnabled ? initData.maxCustomExceptions : 0,
                          false,
                          &writable->logging.errorsCount};
  logging.logStorage = {dupPath(folder, kDVCRLogAFile), dupPath(folder, kDVCRLogBFile), initData.maxLogSize, 0, true,
                        nullptr};
  // Settings that stop logged exceptions stop the app's custom exceptions
  // too: a store that may hold nothing writes nothing (under a debugger as
  // well, where the exception part is left unset).
  logging.customExceptionStorage = {dupPath(folder, kDVCRCustomExceptionAFile),
                                    dupPath(folder, kDVCRCustomExceptionBFile),
                                    0,
                                    initData.customExceptionsEnabled ? initData.maxCustomExceptions : 0,
                                    false,
                                    &writable->logging.customExceptionCount};
  // Only position tells the two paths apart: the incremental file comes first, the compacted one
  // second. Exchanging them would still compile.
  logging.userKVStorage = {dupPath(folder, kDVCRUserIncrementalKVFile), dupPath(folder, kDVCRUserCompactedKVFile), 0,
                           initData.maxKeyValues};
  logging.internalKVStorage = {dupPath(folder, kDVCRInternalIncrementalKVFile),
                               dupPath(folder, kDVCRInternalCompactedKVFile), 0, kDVCRInternalKeyValueLimit};
  // Has to follow the assignments above, since it is given the storages they fill in.
  DVCRUserLoggingInit(&logging, &writable->logging);
}

// Under a debugger nothing is installed and the three paths stay null from the zeroed memory.
// Otherwise each path is set before its own initialiser runs, because a handler may be called as
// soon as it is installed and needs to know where to write.
void setUpHandlers(DVCRReadOnlyContext* readonly, DVCRWritableContext* writable, const DVCRContextInitData& initData,
                   const std::string& folder) {
  if (readonly->debuggerAttached) {
    DVCRSDKLogWarn("Debugger present - not installing handlers\n");
    return;
  }
  readonly->signal.path = dupPath(folder, kDVCRSignalFile);
  DVCRSignalInitialize(&readonly->signal);
  readonly->machException.path = dupPath(folder, kDVCRMachExceptionFile);
  DVCRMachExceptionInit(&readonly->machException);
  readonly->exception.path = dupPath(folder, kDVCRExceptionFile);
  readonly->exception.maxCustomExceptions = initData.customExceptionsEnabled ? initData.maxCustomExceptions : 0;
  // This is the same counter that setUpLogging gives to the custom exception storage, so both work
  // from a single count.
  DVCRExceptionInitialize(&readonly->exception, &writable->logging.customExceptionCount);
}

void writeIdentity(DVCRFile* file, const DVCRContextInitData& initData) {
  // The start and end calls must nest: the hash closes before its section, or the record cannot be
  // parsed.
  DVCRFileWriteSectionStart(file, "identity");
  DVCRFileWriteHashStart(file);
  // The pointer comes from a temporary string and is good only until this statement ends, so the
  // writer must be done with it when it returns.
  DVCRFileWriteHashEntryString(file, "generator", DVCRSDKGeneratorName().c_str());
  DVCRFileWriteHashEntryString(file, "display_version", DVCRSDKVersion().c_str());
  DVCRFileWriteHashEntryString(file, "build_version", DVCRSDKVersion().c_str());
  DVCRFileWriteHashEntryUint64(file, "started_at", DVCRDeviceTimeNow());
  DVCRFileWriteHashEntryString(file, "session_id", initData.sessionId.c_str());
  DVCRFileWriteHashEntryString(file, "app_vitals_session_id", initData.appQualitySessionId.c_str());
  DVCRFileWriteHashEntryString(file, "install_id", "");
  DVCRFileWriteHashEntryString(file, "beta_token", initData.betaToken.c_str());
  DVCRFileWriteHashEntryBoolean(file, "absolute_log_timestamps", true);
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

void writeApplication(DVCRFile* file, const DVCRContextInitData& initData) {
  DVCRFileWriteSectionStart(file, "application");
  DVCRFileWriteHashStart(file);
  DVCRFileWriteHashEntryString(file, "bundle_id", DVCRApplicationGetBundleIdentifier().c_str());
  // An absent custom id is handed over as a null pointer, not as an empty string.
  DVCRFileWriteHashEntryString(file, "custom_bundle_id",
                               initData.customBundleId ? initData.customBundleId->c_str() : nullptr);
  DVCRFileWriteHashEntryString(file, "build_version", DVCRApplicationGetBundleVersion().c_str());
  DVCRFileWriteHashEntryString(file, "display_version", DVCRApplicationGetShortBundleVersion().c_str());
  DVCRFileWriteHashEntryString(file, "extension_id", DVCRApplicationExtensionPointIdentifier().value_or("").c_str());
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

}  // namespace

// Returns false for null data, a failed allocation or a missing root path. True means only that
// set-up was started: a part that fails logs a warning, and a slow one may still be running when
// this returns.
bool DVCRContextInitialize(const DVCRContextInitData* initData, const DVCRFileManager* fileManager,
                           DVCRContextMetadataRecorder recordMetadata) {
  (void)fileManager;
  if (initData == nullptr) return false;
  // The handlers stamp a crash with the device's time, not the machine's.
  DVCRDeviceTimeFollowClock();
  // Created before any part starts, so that nothing can try to record while a queue is missing.
  createQueues();
  if (!allocateContext()) return false;
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  DVCRWritableContext* writable = DVCRContextWritable();
  dispatch::Group group;
  // Leaves the context allocated but not ready, since initialized is still false.
  if (!initData->rootPath) return false;
  const std::string folder = *initData->rootPath;

  readonly->logPath = dupPath(folder, "sdk.log");
  readonly->reportPath = DVCRDupString(folder.c_str());
  // Each launch starts with a new log. That there is no old file is the normal case, so ENOENT is
  // not reported.
  if (::unlink(readonly->logPath) != 0 && errno != ENOENT) {
    DVCRLogErrorMessage("Unable to write initialize SDK write paths %s", strerror(errno));
  }
  // Settled before the parts start, because setUpHandlers reads it from another thread.
  readonly->debuggerAttached = DVCRProcessDebuggerAttached();
  // An alternate signal stack belongs to the thread that installs it. This is therefore done here
  // and not in a part, where some worker thread would get the stack instead.
  if (!readonly->debuggerAttached) DVCRSignalInstallAltStack(&readonly->signal, readonly->signalStack);

  // The parts may still run after this function has returned and the caller's data is gone, so
  // they capture this copy and not the pointer.
  const DVCRContextInitData data = *initData;
  const auto& queue = dispatch::Queue::global(dispatch::Priority::Default);
  // The parts run at the same time and without a lock. That works because each fills its own
  // fields of the context; a new part must not read what another one writes.
  group.async(queue, [readonly] { DVCRHostInitialize(&readonly->host); });
  group.async(queue, [readonly, writable, data, folder] { setUpLogging(readonly, writable, data, folder); });
  group.async(queue, [readonly, folder] {
    readonly->binaryImagePath = dupPath(folder, kDVCRBinaryImagesFile);
    DVCRBinaryImageInit();
  });
  group.async(queue, [readonly, data] {
    // Built from the file manager's root and not from this report's folder, so the path does not
    // change with each report.
    readonly->previouslyCrashedFileFullPath = dupPath(data.previouslyCrashedFileRootPath, "previously-crashed");
  });
  group.async(queue, [readonly, writable, data, folder] { setUpHandlers(readonly, writable, data, folder); });
  group.async(queue, [data, folder, recordMetadata = std::move(recordMetadata)] {
    runMetadataHook();
    // A recorder given by the caller replaces the standard one entirely. A failure is only logged
    // and does not keep the context from becoming ready.
    bool recorded = recordMetadata ? recordMetadata() : DVCRContextRecordMetadata(folder, data);
    if (!recorded) DVCRSDKLogWarn("Unable to record context metadata\n");
  });
  // The order matters: initialized lies in the read-only half itself, so setting it after the
  // protection would fault. The lambda captures the pointer by value because it may run after this
  // function has returned.
  auto markReady = [readonly] {
    readonly->initialized = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!DVCRAllocatorProtect(dvcrContext.allocator.load())) DVCRSDKLogWarn("Error: Memory protection failed\n");
  };
  // Ready before this returns when the parts finished in time: what start-up
  // records right after (its timing keys, an early error) is then kept, not
  // dropped while a notification is still on its way.
  if (group.wait(dispatch::timeAfterSeconds(kDVCRContextSetUpWaitSeconds))) {
    markReady();
  } else {
    DVCRSDKLogWarn("Error: Delayed initialization\n");
    // The last part to finish sets this off on the queue. Until then the context is not ready,
    // although the caller has already been told true.
    group.notify(queue, markReady);
  }
  return true;
}

// The record is built beside the final file and renamed over it, so a reader finds either the
// previous record or the complete new one, never a half-written file.
bool DVCRContextRecordMetadata(const std::string& reportPath, const DVCRContextInitData& initData) {
  const std::string path = reportPath + "/" + kDVCRMetadataFile;
  const std::string temporary = reportPath + "/" + kMetadataTemporaryFile;
  // An interrupted launch may have left this file behind. Failing to remove it is only a warning,
  // since opening it below decides whether to go on.
  if (!DVCRUnlinkIfExists(temporary.c_str())) {
    DVCRSDKLogWarn("Unable to unlink existing metadata file %s\n", temporary.c_str());
  }
  DVCRFile file;
  if (!DVCRFileInitWithPathMode(&file, temporary.c_str(), false, false)) {
    DVCRSDKLogWarn("Unable to open metadata file %s\n", temporary.c_str());
    return false;
  }
  writeIdentity(&file, initData);
  // A host or executable part that fails is logged but does not stop the record; only opening,
  // syncing, closing or renaming can make this function return false.
  if (!DVCRHostRecord(&file)) DVCRSDKLogWarn("Unable to write out host metadata\n");
  writeApplication(&file, initData);
  if (!DVCRBinaryImageRecordMainExecutable(&file)) DVCRSDKLogWarn("Unable to write out executable metadata\n");
  // Synced before the rename: otherwise the new name could reach the disk ahead of the contents,
  // and a power loss would leave a damaged record in place of a good one.
  bool closed = ::fsync(file.fd) == 0;
  // The close stands on the left of && so that it runs even when the sync failed; the other way
  // round the descriptor would stay open.
  closed = DVCRFileClose(&file) && closed;
  // Only a whole record replaces the one in place.
  if (!closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    DVCRSDKLogWarn("Unable to replace the metadata file %s\n", path.c_str());
    // The earlier record, if there is one, stays untouched; only the unfinished copy goes.
    DVCRUnlinkIfExists(temporary.c_str());
    return false;
  }
  return true;
}

// Takes the settings as they are now. A context built from the result does not notice a later
// change, so new limits apply from the next set-up.
DVCRContextInitData DVCRContextBuildInitData(const DVCRInternalReport& report, const DVCRSettings& settings,
                                             const DVCRFileManager& fileManager,
                                             const std::string& appQualitySessionId) {
  DVCRContextInitData data;
  data.rootPath = report.path();
  data.previouslyCrashedFileRootPath = fileManager.rootPath();
  data.sessionId = report.identifier();
  data.appQualitySessionId = appQualitySessionId;
  data.betaToken = "";
  data.errorsEnabled = settings.errorReportingEnabled();
  data.customExceptionsEnabled = settings.customExceptionsEnabled();
  data.maxCustomExceptions = settings.maxCustomExceptions();
  data.maxErrorLogSize = settings.errorLogBufferSize();
  data.maxLogSize = settings.logBufferSize();
  data.maxKeyValues = settings.maxCustomKeys();
  return data;
}

// An empty function clears the hook. A part that has already copied the old one still runs it.
void DVCRContextSetMetadataHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(metadataHook().mutex);
  metadataHook().hook = std::move(hook);
}
