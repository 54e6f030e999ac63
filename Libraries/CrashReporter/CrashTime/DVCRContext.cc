/*
 * Holds the process-wide crash context and gives crash-time code its few ways in. The accessors
 * only load atomics, so they return null until set-up has stored the halves. The readiness check
 * guards the crash gate, while the marker file needs just a usable path.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRContext.h"

#include <fcntl.h>
#include <unistd.h>

#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"

DVCRContext dvcrContext;

namespace {
bool isPlausibleAddress(const void* address) { return reinterpret_cast<uintptr_t>(address) >= 4096; }
}  // namespace

DVCRReadOnlyContext* DVCRContextReadOnly() { return dvcrContext.readonly.load(); }
DVCRWritableContext* DVCRContextWritable() { return dvcrContext.writable.load(); }

bool DVCRContextIsReady() {
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  // The half must be checked before `initialized` is read, since the flag lives inside it.
  if (!isPlausibleAddress(readonly)) return false;
  return readonly->initialized.load(std::memory_order_seq_cst);
}

bool DVCRContextMarkCrashed() {
  if (!DVCRContextIsReady()) return false;
  DVCRWritableContext* writable = DVCRContextWritable();
  if (!isPlausibleAddress(writable)) return false;
  // One exchange: a test followed by a set would let two threads crashing at
  // once both through, and both would write the same crash files.
  return writable->crashOccurred.exchange(true);
}

void DVCRCreateCrashedMarkerFile() {
  DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  const char* path = isPlausibleAddress(readonly) ? readonly->previouslyCrashedFileFullPath : nullptr;
  // An implausible path takes the same branch as a failed open. Nothing is written to the
  // descriptor: creating the file is the whole signal.
  int fd = isPlausibleAddress(path) ? DVCROpenRegularFileForWriting(path, O_WRONLY | O_CREAT) : -1;
  if (fd < 0) {
    DVCRSDKLogWarn("Unable to create the crashed marker file\n");
    return;
  }
  ::close(fd);
  DVCRSDKLogWarn("Created the crashed marker file\n");
}
