/*
 * Receives MetricKit diagnostics and appends them as JSON lines to files in the report folders: a
 * crash to the newest unsent report's folder when there is one, hangs and CPU or disk-write
 * exceptions to this launch's folder. Registration subscribes and starts a timeout; a delivery
 * goes through processMetricKitPayload, which opens the files and hands descriptors to the record
 * writers. Others can wait on a promise that is fulfilled once, by whichever comes first: nothing
 * to wait for, a delivery handled, or the timeout. mutex_ guards that promise and its flag, not
 * the file writing.
 */
#include "Libraries/CrashReporter/Reports/DVCRMetricKitManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "Libraries/CrashReporter/CrashTime/DVCRMachException.h"
#include "Libraries/CrashReporter/CrashTime/DVCRSignal.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Reports/DVCRCallStackTree.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/ClassMembers.h"

namespace {

// Drops the fraction: 1000.9 becomes 1000.
int64_t wholeSeconds(const ns::Date& date) { return static_cast<int64_t>(std::trunc(date.timeIntervalSince1970())); }

// Opens for appending, creating the file when `create`; -1 when it cannot.
int openRecordFile(const std::string& path, bool create) {
  // Appending keeps the lines already there, such as those of an earlier payload in the same
  // delivery.
  return DVCROpenRegularFileForWriting(path.c_str(), O_WRONLY | O_APPEND | (create ? O_CREAT : 0));
}

// Closes the descriptor on every way out of the scope, early returns included. It accepts -1, so
// it can be built before the open is checked, and it can't be copied because two owners would
// close the same descriptor twice.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// A write may take only part of the bytes: if 60 of 100 are taken, the pointer moves on by 60 and
// the loop goes round for the other 40. An interrupted write is retried, and a result of 0 counts
// as failure so that the loop can't spin forever.
bool writeAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

// The promise exists from construction on, so it can be handed out before registration.
DVCRMetricKitManager::DVCRMetricKitManager(std::shared_ptr<DVCRFileManager> fileManager,
                                           NewestUnsentReportID newestUnsentReportID, std::string executionID,
                                           std::shared_ptr<dispatch::Queue> queue)
    : fileManager_(std::move(fileManager)),
      newestUnsentReportID_(std::move(newestUnsentReportID)),
      executionID_(std::move(executionID)),
      queue_(std::move(queue)),
      metricKitDataAvailable_(PRMPromise::pendingPromise()) {}

void DVCRMetricKitManager::registerMetricKitManager() {
  // Needs the object to be owned by a shared_ptr already. mutex_ is not held here, because
  // handling a delivery ends by taking it.
  mx::MetricManager::shared().addSubscriber(shared_from_this());
  {
    std::lock_guard lock(mutex_);
    // Crash data can only come for a launch that crashed and left a
    // diagnostics file behind; otherwise there is nothing to wait for.
    if (!(fileManager_->didCrashOnPreviousExecution() && fileManager_->metricKitDiagnosticFileExists())) {
      fulfillLocked();
    }
  }
  // A weak pointer keeps the pending timer from prolonging the manager's life.
  std::weak_ptr<DVCRMetricKitManager> weak = weak_from_this();
  queue_->afterSeconds(kPromiseTimeoutSeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    // fulfillLocked makes the same test; this one keeps the timeout message out of the log when
    // the promise was settled earlier.
    if (self->metricKitPromiseFulfilled_) return;
    DVCRLogDebugMessage("Resolving MetricKit promise after three seconds");
    self->fulfillLocked();
  });
  DVCRLogDebugMessage("Finished registering metrickit manager");
}

PRMPromise::Ptr DVCRMetricKitManager::waitForMetricKitDataAvailable() {
  std::lock_guard lock(mutex_);
  return metricKitDataAvailable_;
}

void DVCRMetricKitManager::fulfillMetricKitPromise() {
  std::lock_guard lock(mutex_);
  fulfillLocked();
}

// The caller must hold mutex_. The flag turns later calls into no-ops, so the timeout and a
// delivery can both end up here in either order.
void DVCRMetricKitManager::fulfillLocked() {
  if (metricKitPromiseFulfilled_) return;
  metricKitDataAvailable_->fulfill(nullptr);
  metricKitPromiseFulfilled_ = true;
}

void DVCRMetricKitManager::didReceiveDiagnosticPayloads(
    const std::vector<std::shared_ptr<mx::DiagnosticPayload>>& payloads) {
  // Limits a delivery to one crash record: once a payload with a crash has been processed
  // successfully, later ones add only their nonfatal records. If that processing failed, the next
  // payload with a crash gets its turn.
  bool crashWritten = false;
  for (const auto& payload : payloads) {
    if (!payload) continue;
    bool processed = processMetricKitPayload(*payload, crashWritten);
    if (processed && !payload->crashDiagnostics.empty()) crashWritten = true;
  }
  // Fulfilled even when nothing was written, so waiters are not held up by an empty or failed
  // delivery.
  fulfillMetricKitPromise();
}

bool DVCRMetricKitManager::processMetricKitPayload(const mx::DiagnosticPayload& payload, bool skipCrashEvent) {
  bool hasCrash = !payload.crashDiagnostics.empty();
  bool hasNonfatal = !payload.hangDiagnostics.empty() || !payload.cpuExceptionDiagnostics.empty() ||
                     !payload.diskWriteExceptionDiagnostics.empty();
  if (!hasCrash && !hasNonfatal) return false;

  std::string active = fileManager_->activePath() + "/";
  std::string current = active + executionID_ + "/";
  std::string fatalFolder = current;
  // A crash belongs to the launch that died, whose folder is the newest unsent report. This
  // launch's folder is the fallback when there is no such report or its folder no longer exists.
  if (hasCrash && newestUnsentReportID_) {
    if (std::optional<std::string> newest = newestUnsentReportID_()) {
      std::string folder = active + *newest + "/";
      if (fileManager_->fileExistsAtPath(folder)) fatalFolder = folder;
    }
  }
  // With an empty identifier `current` would point at the active folder itself, so the payload is
  // given up, crash included.
  if (executionID_.empty()) {
    DVCRLogDebugMessage("Error finding MetricKit files");
    return false;
  }
  DVCRLogDebugMessage("File paths for MetricKit report:  %@, %@", fatalFolder, current);

  bool success = true;
  if (hasNonfatal) {
    int fd = openRecordFile(current + kDVCRMetricKitNonfatalFile, true);
    FileCloser closer(fd);
    if (fd < 0) {
      DVCRLogDebugMessage("Unable to create or open nonfatal MetricKit file.");
      return false;
    }
    success = writeNonfatalRecords(payload, fd) && success;
  }
  // A skipped crash leaves `success` as the nonfatal part set it.
  if (hasCrash && !skipCrashEvent) {
    int fd = openRecordFile(fatalFolder + kDVCRMetricKitFatalFile, true);
    FileCloser closer(fd);
    if (fd < 0) {
      DVCRLogDebugMessage("Unable to create or open fatal MetricKit file.");
      return false;
    }
    success = writeFatalRecord(payload, fd) && success;
  }
  return success;
}

bool DVCRMetricKitManager::writeFatalRecord(const mx::DiagnosticPayload& payload, int fd) {
  // The caller has checked that the list isn't empty. Only its first crash is recorded.
  const mx::CrashDiagnostic& crash = *payload.crashDiagnostics.front();
  const char* signalName = "UNKNOWN";
  const char* signalCodeName = "";
  if (crash.signal) {
    const char* name = nullptr;
    const char* codeName = nullptr;
    // A lookup that finds no name leaves the defaults "UNKNOWN" and "" in place.
    DVCRSignalNameLookup(static_cast<int>(*crash.signal), 0, &name, &codeName);
    if (name) signalName = name;
    if (codeName) signalCodeName = codeName;
  }
  const char* machName = nullptr;
  const char* machCodeName = nullptr;
  if (crash.exceptionType) {
    DVCRMachExceptionNameLookup(static_cast<int32_t>(*crash.exceptionType), crash.exceptionCode.value_or(0), &machName,
                                &machCodeName);
  }
  // The Mach exception wins over the signal, and both names come from the same source: a Mach name
  // without a code name gives an empty "code_name", even when the signal has one.
  bool useMach = machName != nullptr;
  // Absent numbers are stored as 0 and absent texts as "", so the keys are present in every
  // record.
  ns::Dictionary fatal{
      {"time", wholeSeconds(payload.timeStampBegin)},
      {"end_time", wholeSeconds(payload.timeStampEnd)},
      {"metadata", convertMetadataToDictionary(crash)},
      {"termination_reason", crash.terminationReason.value_or("")},
      {"virtual_memory_region_info", crash.virtualMemoryRegionInfo.value_or("")},
      {"exception_type", crash.exceptionType.value_or(0)},
      {"exception_code", crash.exceptionCode.value_or(0)},
      {"signal", crash.signal.value_or(0)},
      {"app_version", crash.applicationVersion},
      {"name", std::string(useMach ? machName : signalName)},
      {"code_name", std::string(useMach ? (machCodeName ? machCodeName : "") : signalCodeName)},
  };
  // Two lines are written, the crash first; if that fails the threads line is not attempted.
  return writeDictionaryToFile({{"metric_kit_fatal", std::move(fatal)}}, fd) &&
         writeDictionaryToFile({{"threads", convertThreadsToArray(crash.callStackTree.get())}}, fd);
}

bool DVCRMetricKitManager::writeNonfatalRecords(const mx::DiagnosticPayload& payload, int fd) {
  // Builds the fields the three nonfatal kinds share. The times come from the payload, the rest
  // from the diagnostic itself.
  auto base = [&](const mx::Diagnostic& diagnostic, const char* name) {
    return ns::Dictionary{{"type", "metrickit_nonfatal"},
                          {"name", name},
                          {"time", wholeSeconds(payload.timeStampBegin)},
                          {"end_time", wholeSeconds(payload.timeStampEnd)},
                          {"threads", convertThreadsToArrayForNonfatal(diagnostic.callStackTree.get())},
                          {"metadata", convertMetadataToDictionary(diagnostic)},
                          {"app_version", diagnostic.applicationVersion}};
  };
  // Below, the write stands to the left of `&&`, so a failed record doesn't stop the later kinds
  // from being tried. Each kind contributes its first diagnostic only, at most three lines per
  // payload.
  bool success = true;
  if (!payload.hangDiagnostics.empty()) {
    const auto& hang = *payload.hangDiagnostics.front();
    ns::Dictionary record = base(hang, "hang_event");
    record.set("hang_duration", hang.hangDuration);
    success = writeDictionaryToFile({{"exception", std::move(record)}}, fd) && success;
  }
  if (!payload.cpuExceptionDiagnostics.empty()) {
    const auto& cpu = *payload.cpuExceptionDiagnostics.front();
    ns::Dictionary record = base(cpu, "cpu_exception_event");
    record.set("total_cpu_time", cpu.totalCPUTime);
    record.set("total_sampled_time", cpu.totalSampledTime);
    success = writeDictionaryToFile({{"exception", std::move(record)}}, fd) && success;
  }
  if (!payload.diskWriteExceptionDiagnostics.empty()) {
    const auto& disk = *payload.diskWriteExceptionDiagnostics.front();
    ns::Dictionary record = base(disk, "disk_write_exception_event");
    record.set("total_writes_caused", disk.totalWritesCaused);
    success = writeDictionaryToFile({{"exception", std::move(record)}}, fd) && success;
  }
  return success;
}

// A missing or unconvertible tree gives an empty array, so the record is still written without
// threads.
ns::Array DVCRMetricKitManager::convertThreadsToArray(const mx::CallStackTree* tree) {
  if (tree == nullptr) return {};
  std::optional<DVCRCallStackTree> threads = DVCRCallStackTree::fromCallStackTree(*tree);
  return threads ? threads->getArrayRepresentation() : ns::Array{};
}

// Differs from convertThreadsToArray in keeping just the frames of the blamed thread.
ns::Array DVCRMetricKitManager::convertThreadsToArrayForNonfatal(const mx::CallStackTree* tree) {
  if (tree == nullptr) return {};
  std::optional<DVCRCallStackTree> threads = DVCRCallStackTree::fromCallStackTree(*tree);
  return threads ? threads->getFramesOfBlamedThread() : ns::Array{};
}

ns::Dictionary DVCRMetricKitManager::convertMetadataToDictionary(const mx::Diagnostic& diagnostic) {
  if (!diagnostic.metaData) return {};
  ns::Error error;
  std::optional<ns::Value> parsed = ns::jsonObjectFromData(diagnostic.metaData->JSONRepresentation(), &error);
  // The pointer refers into `parsed`, so the dictionary is copied out before that goes away. JSON
  // that fails to parse or isn't an object gives an empty dictionary.
  const ns::Dictionary* dictionary = parsed ? parsed->asDictionary() : nullptr;
  return dictionary ? *dictionary : ns::Dictionary{};
}

bool DVCRMetricKitManager::writeDictionaryToFile(const ns::Dictionary& dictionary, int fd) {
  ns::Error error;
  // The whole object is converted before the first byte is written, so a failed conversion leaves
  // the file untouched.
  std::optional<ns::Data> json = ns::dataFromJsonObject(dictionary, &error);
  if (!json) {
    DVCRLogDebugMessage("Unable to write out dictionary.");
    return false;
  }
  // The newline ends the record, giving one JSON object per line in a file that is appended to.
  json->push_back('\n');
  return writeAll(fd, json->data(), json->size());
}

// Uses the same lookup and the same "UNKNOWN" fallback as the fatal record.
std::string DVCRMetricKitManager::getSignalName(int64_t signal) {
  const char* name = nullptr;
  const char* codeName = nullptr;
  DVCRSignalNameLookup(static_cast<int>(signal), 0, &name, &codeName);
  return name ? name : "UNKNOWN";
}

const bool DVCRMetricKitManager::runtimeClass_ = rt::registerClassMembers<DVCRMetricKitManager>(
    {rt::objectMember("fileManager_", &DVCRMetricKitManager::fileManager_),
     rt::objectMember("queue_", &DVCRMetricKitManager::queue_),
     rt::objectMember("metricKitDataAvailable_", &DVCRMetricKitManager::metricKitDataAvailable_)});
