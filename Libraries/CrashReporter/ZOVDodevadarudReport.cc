/*
 * Points a set of storage descriptors at an earlier report's own files, then writes through them
 * with the DVCRUserLogging functions. The constructor copies the report's facts and takes the
 * limits from the live context if it is ready. Each public writer checks readiness first and
 * passes on the matching descriptor and counter. The descriptors hold raw pointers into one heap
 * block, so the destructor has to keep that block alive for work still queued.
 */
#include "Libraries/CrashReporter/ZOVDodevadarudReport.h"

#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/DVCRUserLoggingKeys.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Runtime/ClassMembers.h"

// The report must not be null. internalReport_ is declared first, so it is set before the later
// initializers read it; the parameter is moved from by then.
ZOVDodevadarudReport::ZOVDodevadarudReport(std::shared_ptr<DVCRInternalReport> internalReport)
    : internalReport_(std::move(internalReport)),
      reportID_(internalReport_->identifier()),
      dateCreated_(internalReport_->dateCreated()),
      hasCrash_(internalReport_->isCrash()),
      stores_(std::make_unique<Stores>()) {
  Stores& s = *stores_;
  s.logAPath = internalReport_->pathForContentFile(kDVCRLogAFile);
  s.logBPath = internalReport_->pathForContentFile(kDVCRLogBFile);
  s.internalIncrementalPath = internalReport_->pathForContentFile(kDVCRInternalIncrementalKVFile);
  s.internalCompactedPath = internalReport_->pathForContentFile(kDVCRInternalCompactedKVFile);
  s.userIncrementalPath = internalReport_->pathForContentFile(kDVCRUserIncrementalKVFile);
  s.userCompactedPath = internalReport_->pathForContentFile(kDVCRUserCompactedKVFile);
  // Limits as the live stores have them, when the context is there.
  DVCRReadOnlyContext* live = DVCRContextIsReady() ? DVCRContextReadOnly() : nullptr;
  // Limits are read once: a handle made before the context is ready keeps the descriptors' initial
  // limits, even if the context comes up later.
  if (live) {
    s.logStorage.maxSize = live->logging.logStorage.maxSize;
    s.logStorage.maxEntries = live->logging.logStorage.maxEntries;
    s.logStorage.restrictBySize = live->logging.logStorage.restrictBySize;
    // Copies the live store's paths too, so the path assignments below must come after this, or
    // writes would go to the live store's files.
    s.internalKVStorage = live->logging.internalKVStorage;
    s.userKVStorage = live->logging.userKVStorage;
  }
  if (live && live->logging.logStorage.entryCount) s.logEntryCount = live->logging.logStorage.entryCount->load();
  // The count lives in this block, so writes to this report leave the live log's count alone.
  s.logStorage.entryCount = &s.logEntryCount;
  // These pointers stay valid because the strings are not changed again and the block never moves
  // on the heap.
  s.logStorage.aPath = s.logAPath.c_str();
  s.logStorage.bPath = s.logBPath.c_str();
  s.activeLogPath = s.logStorage.aPath;
  s.internalKVStorage.incrementalPath = s.internalIncrementalPath.c_str();
  s.internalKVStorage.compactedPath = s.internalCompactedPath.c_str();
  s.userKVStorage.incrementalPath = s.userIncrementalPath.c_str();
  s.userKVStorage.compactedPath = s.userCompactedPath.c_str();
}

ZOVDodevadarudReport::~ZOVDodevadarudReport() {
  // Freed on the logging queue after the work already queued there, never
  // under it; without a queue, that work ran inline.
  std::shared_ptr<Stores> stores(std::move(stores_));
  // The empty block matters only for its capture, which holds the stores until the queue reaches
  // it.
  DVCRUserLoggingAsync([stores] {});
}

bool ZOVDodevadarudReport::isReadyFor(const char* method) const {
  if (DVCRContextIsReady()) return true;
  DVCRLogErrorMessage("%@ failed for ZOVDodevadarudReport because Dodevadarud context isn't initialized.", method);
  return false;
}

// Passes activeLogPath by address, so the writer can switch between the A and B files.
void ZOVDodevadarudReport::writeLog(const std::string& message) {
  DVCRUserLoggingWriteLogMessage(&stores_->logStorage, &stores_->activeLogPath, message);
}

void ZOVDodevadarudReport::log(const std::string& message) {
  if (isReadyFor("log:")) writeLog(message);
}

void ZOVDodevadarudReport::logWithFormatArguments(const char* format, std::span<const ns::FormatArg> arguments) {
  if (isReadyFor("logWithFormat:arguments:") && format != nullptr) writeLog(ns::formatArgs(format, arguments));
}

void ZOVDodevadarudReport::setUserID(const std::optional<std::string>& userID) {
  if (!isReadyFor("setUserID:")) return;
  // An absent ID is recorded as an empty value. It goes to the internal store, apart from the
  // application's custom keys.
  DVCRUserLoggingRecordKeyValue(kDVCRUserIDKey, userID ? ns::Value(*userID) : ns::Value(), &stores_->internalKVStorage,
                                &stores_->internalKVCounter);
}

void ZOVDodevadarudReport::setCustomValue(const ns::Value& value, const std::string& key) {
  if (isReadyFor("setCustomValue:forKey:")) DVCRUserLoggingRecordKeyValue(key, value, &stores_->userKVStorage, &stores_->userKVCounter);
}

void ZOVDodevadarudReport::setCustomKeysAndValues(const ns::Dictionary& keysAndValues) {
  if (isReadyFor("setCustomKeysAndValues:"))
    DVCRUserLoggingRecordKeysAndValues(keysAndValues, &stores_->userKVStorage, &stores_->userKVCounter);
}

const bool ZOVDodevadarudReport::runtimeClass_ = rt::registerClassMembers<ZOVDodevadarudReport>(
    {rt::objectMember("internalReport_", &ZOVDodevadarudReport::internalReport_),
     rt::objectMember("stores_", &ZOVDodevadarudReport::stores_)});
