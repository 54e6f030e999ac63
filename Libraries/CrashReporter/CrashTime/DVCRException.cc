/*
 * Turns thrown and reported exceptions into "exception" sections of record files. Uncaught ones
 * arrive through the terminate handler, which restores the earlier handler, rethrows the active
 * exception to learn its type, records it and then hands over or aborts. DVCRExceptionRecord
 * splits by kind: fatal ones go to the report's exception file, the rest to the custom-exception
 * A/B files. On-demand recording instead copies the report folder and writes into the copy.
 * DVCRExceptionInitialize has to run first for uncaught exceptions, since it installs the handler
 * and saves the one to chain to.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRException.h"

#include <cxxabi.h>
#include <errno.h>
#include <string.h>

#include <cstdlib>
#include <ctime>
#include <exception>

#include "Libraries/CrashReporter/CrashTime/DVCRDeviceTime.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Images/DVCRProcess.h"
#include "Libraries/CrashReporter/Records/DVCRFileManager.h"
#include "Libraries/CrashReporter/Records/DVCRLaunchMarkerModel.h"
#include "Libraries/CrashReporter/Records/DVCRUserLogging.h"
#include "Libraries/CrashReporter/Support/DVCRLogger.h"
#include "Platform/Dispatch/Queue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Mach/Threads.h"

namespace {

bool isPlausibleAddress(const void* address) { return reinterpret_cast<uintptr_t>(address) >= 4096; }

// Decides the route in DVCRExceptionRecord. An unknown kind counts as non-fatal and lands with the
// custom exceptions.
bool isFatalKind(uint32_t kind) { return kind == kDVCRExceptionKindObjectiveC || kind == kDVCRExceptionKindCpp; }

const char* kindName(uint32_t kind) {
  switch (kind) {
    case kDVCRExceptionKindObjectiveC: return "objective-c";
    case kDVCRExceptionKindCpp: return "c++";
    case kDVCRExceptionKindCustom: return "custom";
    default: return "unknown";
  }
}

// The symbol, library and file keys are left out when unknown, while the numbers are written
// regardless. Names are hex-encoded, so quotes or line breaks in them can't upset the record's
// syntax.
void writeFrame(DVCRFile* file, const ZOVStackFrame& frame) {
  DVCRFileWriteHashStart(file);
  DVCRFileWriteHashEntryUint64(file, "pc", frame.address);
  if (frame.symbol) DVCRFileWriteHashEntryHexEncodedString(file, "symbol", frame.symbol->c_str());
  DVCRFileWriteHashEntryUint64(file, "offset", frame.offset);
  if (frame.library) DVCRFileWriteHashEntryHexEncodedString(file, "library", frame.library->c_str());
  if (frame.fileName) DVCRFileWriteHashEntryHexEncodedString(file, "file", frame.fileName->c_str());
  DVCRFileWriteHashEntryUint64(file, "line", frame.lineNumber);
  DVCRFileWriteHashEnd(file);
}

void recordFatal(const DVCRReadOnlyContext* readonly, uint32_t kind, const char* name, const char* reason,
                 const std::vector<ZOVStackFrame>& frames) {
  DVCRFile file;
  if (!DVCRFileInitWithPath(&file, readonly->exception.path, false)) {
    DVCRSDKLogWarn("Unable to open exception file\n");
    return;
  }
  // The exception section is written before DVCRHandler gets the same open file, so it precedes
  // whatever the handler adds.
  DVCRExceptionWrite(&file, kind, name, reason, frames);
  DVCRHandler(&file, mach::currentThread(), nullptr);
  DVCRFileClose(&file);
}

// Passes no frames, so DVCRExceptionWrite leaves out the "frames" key for these exceptions.
void recordCaughtException(const char* name, const char* reason) {
  DVCRExceptionRecord(kDVCRExceptionKindCpp, name, reason, {});
}

}  // namespace

void DVCRExceptionInitialize(DVCRExceptionReadOnlyContext* exceptionPart, std::atomic<uint32_t>* customExceptionCount) {
  if (!DVCRUnlinkIfExists(exceptionPart->path)) {
    DVCRSDKLogWarn("Unable to reset the exception file %s\n", DVCRErrorText(errno));
  }
  // This stores into the read-only half of the context, so it must happen before that half is
  // locked.
  exceptionPart->originalTerminateHandler = std::set_terminate(DVCRTerminateHandler);
  if (customExceptionCount != nullptr) *customExceptionCount = 0;
}

void DVCRTerminateHandler() {
  DVCRSDKLogWarn("C++ terminate handler invoked\n");
  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  std::terminate_handler original = isPlausibleAddress(readonly) ? readonly->exception.originalTerminateHandler : nullptr;
  // Chaining to itself would recurse without end. With `original` cleared, the function still
  // records the exception and then aborts.
  if (original == DVCRTerminateHandler) {
    DVCRSDKLogWarn("Error: original handler was set recursively\n");
    original = nullptr;
  }
  if (original != nullptr) {
    DVCRSDKLogWarn("restoring pre-existing handler\n");
    // set_terminate returns the handler it replaced. If that is already the original, an earlier
    // pass has restored it, and recording again is skipped. Restoring before recording also means
    // that a terminate during the recording reaches the original handler, not this one.
    if (std::set_terminate(original) == original) {
      DVCRSDKLogWarn("handler has already been restored, aborting\n");
      std::abort();
    }
  }
  // Null when terminate was called with no exception in flight, for example by destroying a
  // joinable thread. The check matters because a bare `throw;` without an active exception would
  // itself call terminate.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type != nullptr) {
    DVCRCatchAndRecordActiveException(type);
  } else {
    DVCRSDKLogWarn("no active exception\n");
  }
  if (original != nullptr) {
    DVCRSDKLogWarn("invoking pre-existing handler\n");
    original();
  }
  // Reached when there is no earlier handler or when it returned, which a terminate handler is not
  // supposed to do.
  DVCRSDKLogWarn("aborting\n");
  std::abort();
}

void DVCRCatchAndRecordActiveException(const std::type_info* exceptionType) {
  if (!isPlausibleAddress(exceptionType)) {
    DVCRSDKLogWarn("Error: invalid parameter\n");
    return;
  }
  const char* mangled = exceptionType->name();
  DVCRSDKLogWarn("Recording exception of type '%s'\n", mangled);
  try {
    // Rethrowing lets the catch clauses sort the exception by type, and the first match wins, so
    // their order counts. It needs an exception in flight. A std::runtime_error("disk") ends in
    // the std::exception clause and is recorded under its own type name with the reason "disk".
    throw;
  } catch (const ns::Exception& exception) {
    DVCRExceptionRecordNSException(exception);
  } catch (const char* text) {
    // A thrown null string passes through here unchanged; DVCRExceptionWrite turns a null reason
    // into an empty one.
    recordCaughtException("const char *", text);
  } catch (const std::string& text) {
    recordCaughtException("std::string", text.c_str());
  } catch (const std::exception& exception) {
    // typeid on the reference gives the dynamic type, not std::exception. The temporary name lives
    // until the call has returned, so its c_str() stays valid.
    recordCaughtException(DVCRDemangledTypeName(typeid(exception).name()).c_str(), exception.what());
  } catch (const std::exception* exception) {
    // A thrown null pointer has no object to name or ask: its static type
    // and the empty reason.
    if (exception == nullptr) {
      recordCaughtException(DVCRDemangledTypeName(mangled).c_str(), "");
    } else {
      recordCaughtException(DVCRDemangledTypeName(typeid(*exception).name()).c_str(), exception->what());
    }
  } catch (...) {
    // Nothing can be asked of an unknown object, so only the static type is kept: `throw 42` is
    // recorded as "int" with no reason.
    recordCaughtException(DVCRDemangledTypeName(mangled).c_str(), "");
  }
}

void DVCRExceptionRecordNSException(const ns::Exception& exception) {
  DVCRSDKLogWarn("Recording an NSException\n");
  std::vector<ZOVStackFrame> frames;
  // The frames come from the addresses stored in the exception, so they show where it was raised
  // and not this handler's own stack.
  for (uintptr_t address : exception.callStackReturnAddresses()) {
    frames.push_back(ZOVStackFrame::stackFrameWithAddress(address));
  }
  DVCRExceptionRecord(kDVCRExceptionKindObjectiveC, exception.name().c_str(), exception.reason().c_str(), frames);
}

void DVCRExceptionRecord(uint32_t kind, const char* name, const char* reason, const std::vector<ZOVStackFrame>& frames) {
  if (!DVCRContextIsReady()) return;
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  DVCRWritableContext* writable = DVCRContextWritable();
  bool fatal = isFatalKind(kind);
  DVCRSDKLogWarn("Recording an exception structure (%d)\n", fatal ? 1 : 0);
  if (fatal) {
    // Capturing by reference works because the closure runs before this function returns, either
    // through sync or directly.
    auto record = [&] { recordFatal(readonly, kind, name, reason, frames); };
    // An exception escaping a block of the exception queue itself would
    // deadlock on a sync onto it.
    if (dvcrContext.exceptionQueue && !dvcrContext.exceptionQueue->isCurrent()) {
      dvcrContext.exceptionQueue->sync(record);
    } else {
      record();
    }
  } else {
    // The helper is given the address of the active path so that it can switch between the A and B
    // files; the callback writes to whichever file it receives.
    DVCRUserLoggingWriteAndCheckABFiles(&readonly->logging.customExceptionStorage,
                                        &writable->logging.activeCustomExceptionPath,
                                        [&](DVCRFile* file) { DVCRExceptionWrite(file, kind, name, reason, frames); });
  }
  DVCRSDKLogWarn("Finished recording an exception structure\n");
}

void DVCRExceptionRecordModel(const ZOVExceptionModel& exceptionModel) {
  // Local copies keep the text alive behind the c_str() pointers for the whole call.
  std::string name = exceptionModel.name();
  std::string reason = exceptionModel.reason();
  std::vector<ZOVStackFrame> frames = exceptionModel.stackTrace();
  DVCRExceptionRecord(kDVCRExceptionKindCustom, name.c_str(), reason.c_str(), frames);
}

void DVCRExceptionWrite(DVCRFile* file, uint32_t kind, const char* name, const char* reason,
                        const std::vector<ZOVStackFrame>& frames) {
  DVCRFileWriteSectionStart(file, "exception");
  DVCRFileWriteHashStart(file);
  DVCRFileWriteHashEntryString(file, "type", kindName(kind));
  DVCRFileWriteHashEntryHexEncodedString(file, "name", name);
  DVCRFileWriteHashEntryHexEncodedString(file, "reason", reason != nullptr ? reason : "");
  DVCRFileWriteHashEntryUint64(file, "time", DVCRDeviceTimeNow());
  // An empty stack leaves the key out altogether, so a reader must not expect an empty array.
  if (!frames.empty()) {
    DVCRFileWriteHashKey(file, "frames");
    DVCRFileWriteArrayStart(file);
    for (const ZOVStackFrame& frame : frames) writeFrame(file, frame);
    DVCRFileWriteArrayEnd(file);
  }
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

namespace {

// The count is turned into decimal text and then hex-encoded like any string value: 12 becomes
// "12" and is stored as 3132.
void writeOnDemandCount(DVCRFile* file, const char* key, uint32_t count) {
  DVCRFileWriteSectionStart(file, "kv");
  DVCRFileWriteHashStart(file);
  DVCRFileWriteHashEntryHexEncodedString(file, "key", key);
  DVCRFileWriteHashEntryHexEncodedString(file, "value", std::to_string(count).c_str());
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

}  // namespace

// Returns the new report's folder, or none. The steps depend on their order: copy the live report,
// clear its custom exceptions, add the two counts, then write the exception into the copy. None
// means that the report was not completed, not that no folder was made.
std::optional<std::string> DVCRExceptionRecordOnDemand(uint32_t kind, const char* name, const char* reason,
                                                       const std::vector<ZOVStackFrame>& frames, bool fatal,
                                                       uint32_t recordedCount, uint32_t droppedCount) {
  if (!DVCRContextIsReady()) return std::nullopt;
  DVCRSDKLogWarn("Recording an exception structure on demand\n");
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  const std::string folder = DVCRFileManager().activePath() + "/" + DVCRExecutionIdentifierModel().executionID();
  // A failed copy returns before anything is cleared, so the live report keeps its custom
  // exceptions.
  if (readonly->reportPath == nullptr || !ns::FileManager::defaultManager().copyItem(readonly->reportPath, folder)) {
    DVCRSDKLogWarn("Unable to create a new report to record on-demand exeption.\n");
    return std::nullopt;
  }
  DVCRABStorage& customExceptions = readonly->logging.customExceptionStorage;
  DVCRUnlinkIfExists(customExceptions.aPath);
  DVCRUnlinkIfExists(customExceptions.bPath);
  // Reset along with the two files, so that the count starts from zero for the emptied store.
  if (customExceptions.entryCount != nullptr) *customExceptions.entryCount = 0;

  DVCRFile keys;
  if (!DVCRFileInitWithPath(&keys, (folder + "/" + kDVCRInternalIncrementalKVFile).c_str(), true)) {
    DVCRSDKLogError("Unable to open k-v file\n");
    return std::nullopt;
  }
  writeOnDemandCount(&keys, "com.dodevadarud.on-demand.recorded-exceptions", recordedCount);
  writeOnDemandCount(&keys, "com.dodevadarud.on-demand.dropped-exceptions", droppedCount);
  DVCRFileClose(&keys);

  const char* recordFile = kDVCRCustomExceptionAFile;
  // A fatal exception takes the file used for real crashes, with an empty file beside it to mark
  // it as custom. Failing to create that marker is logged and the recording goes on.
  if (fatal) {
    if (!DVCRFileManager().createFileAtPath(folder + "/" + kDVCRCustomFatalFile, ns::Data())) {
      DVCRSDKLogWarn(
          "Unable to create custom exception file. On demand exception will not be logged with analytics.\n");
    }
    recordFile = kDVCRExceptionFile;
  }
  DVCRFile file;
  if (!DVCRFileInitWithPath(&file, (folder + "/" + recordFile).c_str(), true)) {
    DVCRSDKLogWarn("Unable to open log file for on demand custom exception\n");
    return std::nullopt;
  }
  DVCRExceptionWrite(&file, kind, name, reason, frames);
  DVCRHandler(&file, mach::currentThread(), nullptr, fatal);
  DVCRFileClose(&file);
  DVCRSDKLogWarn("Finished recording on demand exception structure\n");
  return folder;
}

std::optional<std::string> DVCRExceptionRecordOnDemandModel(const ZOVExceptionModel& exceptionModel,
                                                            uint32_t recordedCount, uint32_t droppedCount) {
  std::vector<ZOVStackFrame> frames = exceptionModel.stackTrace();
  // The kind stays custom even for a fatal model. Here the separate flag picks the file, not
  // isFatalKind.
  return DVCRExceptionRecordOnDemand(kDVCRExceptionKindCustom, exceptionModel.name().c_str(),
                                     exceptionModel.reason().c_str(), frames, exceptionModel.isFatal(),
                                     recordedCount, droppedCount);
}

void DVCRExceptionCheckHandlers() {
  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  // With a debugger attached the comparison is skipped and no warning is given.
  if (isPlausibleAddress(readonly) && readonly->debuggerAttached) return;
  std::terminate_handler current = std::get_terminate();
  if (current == DVCRTerminateHandler) return;
  // The current handler is not this library's, so its address is looked up to name the code that
  // installed it. A missing symbol or image is logged as "unknown".
  DVCRDladdrInfo(reinterpret_cast<const void*>(current), [](const char* symbol, const char* image) {
    DVCRLogWarningMessage("Warning: std::get_terminate is '%s' in '%s'", symbol != nullptr ? symbol : "unknown",
                          image != nullptr ? image : "unknown");
  });
}

std::string DVCRDemangledTypeName(const char* mangledName) {
  if (mangledName == nullptr) return "";
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
  // The text is copied before the buffer is freed. "St13runtime_error" gives "std::runtime_error";
  // a name that can't be demangled is returned as it came.
  std::string name = status == 0 && demangled != nullptr ? demangled : mangledName;
  // With a null output buffer __cxa_demangle allocates with malloc and the caller must free the
  // result. After a failure this frees null, which does nothing.
  std::free(demangled);
  return name;
}
