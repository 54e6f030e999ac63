/*
 * Records crashes that the kernel delivers as Mach exceptions. Set-up swaps a port of ours in as
 * the task's exception handler, keeps the ports it displaced and starts a thread that waits on the
 * new one; if the thread cannot start, the swap is undone. For a message about this process, that
 * thread first puts the earlier exception ports and signal handlers back, then writes the report,
 * and replies last. The context is filled in during set-up, and the server side only reads it.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRMachException.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "Libraries/CrashReporter/CrashTime/DVCRDeviceTime.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRSignal.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Images/DVCRProcess.h"
#include "Platform/Thread/Thread.h"

namespace {

void recordSection(DVCRFile* file, const DVCRMachExceptionReadOnlyContext* machPart,
                   const mach::ExceptionRequest* request) {
  // The message says how many codes it carries, but two at most are used: a count of 3 writes two
  // entries, a count of 0 an empty array.
  uint32_t codeCount = request->codeCount < 2 ? request->codeCount : 2;
  const char* name = nullptr;
  const char* codeName = nullptr;
  // With no codes, 0 is looked up, which matches no code name. Both names stay null for an
  // exception the lookup does not know.
  DVCRMachExceptionNameLookup(request->exception, codeCount > 0 ? request->code[0] : 0, &name, &codeName);
  DVCRFileWriteSectionStart(file, "mach_exception");
  DVCRFileWriteHashStart(file);
  // Going through 32 bits keeps a negative number from being sign-extended: -1 is written as
  // 4294967295, not as a 64-bit value.
  DVCRFileWriteHashEntryUint64(file, "exception", static_cast<uint32_t>(request->exception));
  DVCRFileWriteHashKey(file, "codes");
  DVCRFileWriteArrayStart(file);
  for (uint32_t i = 0; i < codeCount; ++i) DVCRFileWriteArrayEntryUint64(file, static_cast<uint64_t>(request->code[i]));
  DVCRFileWriteArrayEnd(file);
  DVCRFileWriteHashEntryString(file, "name", name);
  DVCRFileWriteHashEntryString(file, "code_name", codeName);
  DVCRFileWriteHashEntryUint64(file, "original_ports", machPart->originalPorts.count);
  DVCRFileWriteHashEntryUint64(file, "time", DVCRDeviceTimeNow());
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

// Every thread of ours has an alternate signal stack, so that an overflow
// of the server's own stack is still recorded.
void* serverOnItsStack(void* machPart) {
  // Has to be a named local: it must live until the server returns, and a temporary would be gone
  // before the call below.
  dispatch::ThreadSignalStack signalStack;
  return DVCRMachExceptionServer(machPart);
}

}  // namespace

// The steps depend on their order: the port must exist before the thread can wait on it. A file
// that cannot be removed is only logged, and set-up goes on.
void DVCRMachExceptionInit(DVCRMachExceptionReadOnlyContext* machPart) {
  if (!DVCRUnlinkIfExists(machPart->path)) {
    DVCRSDKLogWarn("Unable to reset the mach exception file %s\n", DVCRErrorText(errno));
  }
  if (!DVCRMachExceptionRegister(machPart)) {
    DVCRSDKLogWarn("Unable to register mach exception handler\n");
    return;
  }
  if (!DVCRMachExceptionThreadStart(machPart)) {
    DVCRSDKLogWarn("Unable to start thread\n");
    // Without a thread to receive, a faulting thread would wait for ever on a reply from our port,
    // so the earlier ports go back.
    DVCRMachExceptionUnregister(&machPart->originalPorts, machPart->mask);
  }
}

bool DVCRMachExceptionRegister(DVCRMachExceptionReadOnlyContext* machPart) {
  mach::KernReturn result = mach::portAllocate(&machPart->port);
  if (result != mach::kKernSuccess) {
    DVCRSDKLogWarn("Error: mach_port_allocate failed %d\n", result);
    return false;
  }
  // Allocation gives only the right to receive; the kernel needs a send right to deliver
  // exceptions to the port.
  result = mach::portInsertSendRight(machPart->port);
  if (result != mach::kKernSuccess) {
    DVCRSDKLogWarn("Error: mach_port_insert_right failed %d\n", result);
    mach::portDeallocate(machPart->port);
    machPart->port = mach::kPortNull;
    return false;
  }
  // Kept because unregistering needs the same mask to know which exceptions to give back.
  machPart->mask = kDVCRMachExceptionMask;
  DVCRMachExceptionOriginalPorts& original = machPart->originalPorts;
  // One call installs our port and returns the previous handlers, so no other change can slip in
  // between. Entry i of the four arrays describes one earlier handler, and `count` says how many
  // entries are valid.
  result = mach::taskSwapExceptionPorts(mach::taskSelf(), machPart->mask, machPart->port,
                                        mach::kExceptionBehaviorDefault | mach::kExceptionCodes64,
                                        mach::kThreadStateNone, original.masks, &original.count, original.ports,
                                        original.behaviors, original.flavors);
  if (result != mach::kKernSuccess) {
    DVCRSDKLogWarn("Error: task_swap_exception_ports %d\n", result);
    return false;
  }
  for (uint32_t i = 0; i < original.count; ++i) {
    DVCRSDKLogWarn("original 0x%x 0x%x 0x%x 0x%x\n", original.ports[i], original.masks[i],
                   static_cast<uint32_t>(original.behaviors[i]), static_cast<uint32_t>(original.flavors[i]));
  }
  return true;
}

bool DVCRMachExceptionThreadStart(DVCRMachExceptionReadOnlyContext* machPart) {
  // The server runs on the context's own stack: memory set aside at set-up,
  // with a guard page below it, so a crash is recorded even when the
  // process can no longer map a thread stack.
  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  void* stack = readonly != nullptr ? readonly->machStack : nullptr;
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error != 0) {
    DVCRSDKLogWarn("pthread_attr_init %s\n", DVCRErrorText(error));
    return false;
  }
  // Nothing joins this thread, so it is detached.
  error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (error != 0) {
    DVCRSDKLogWarn("pthread_attr_setdetachstate %s\n", DVCRErrorText(error));
    ::pthread_attr_destroy(&attributes);
    return false;
  }
  // No stack to give: the thread would be started on address 0 onwards.
  error = stack != nullptr ? ::pthread_attr_setstack(&attributes, stack, kDVCRCrashStackSize) : EINVAL;
  if (error != 0) {
    DVCRSDKLogWarn("pthread_attr_setstack %s\n", DVCRErrorText(error));
    ::pthread_attr_destroy(&attributes);
    return false;
  }
  pthread_t thread;
  error = ::pthread_create(&thread, &attributes, serverOnItsStack, machPart);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    DVCRSDKLogWarn("pthread_create %s\n", DVCRErrorText(error));
    return false;
  }
  // Stored after the thread may already be running, so the server must not count on finding it
  // set.
  machPart->thread = thread;
  return true;
}

// Restores each saved handler and strikes its bits from `mask`; what remains had no earlier
// handler and is set to the null port. With mask 0x4e and one saved entry for 0x06, 0x48 is left
// to clear. A failed restore is only logged, so the result speaks for the final call alone.
bool DVCRMachExceptionUnregister(const DVCRMachExceptionOriginalPorts* originalPorts, uint32_t mask) {
  for (uint32_t i = 0; i < originalPorts->count; ++i) {
    mach::KernReturn result = mach::taskSetExceptionPorts(mach::taskSelf(), originalPorts->masks[i],
                                                          originalPorts->ports[i], originalPorts->behaviors[i],
                                                          originalPorts->flavors[i]);
    if (result != mach::kKernSuccess) DVCRSDKLogWarn("unable to restore original port: %d\n", result);
    mask &= ~originalPorts->masks[i];
  }
  mach::KernReturn result = mach::taskSetExceptionPorts(mach::taskSelf(), mask, mach::kPortNull,
                                                        mach::kExceptionBehaviorDefault | mach::kExceptionCodes64,
                                                        mach::kThreadStateNone);
  if (result != mach::kKernSuccess) {
    DVCRSDKLogWarn("unable to unset unregistered mask: 0x%x\n", mask);
    return false;
  }
  return true;
}

// Handles one message at a time and blocks in the receive between them. A failed receive or reply
// ends the loop, and with it the thread.
void* DVCRMachExceptionServer(void* argument) {
  const auto* machPart = static_cast<const DVCRMachExceptionReadOnlyContext*>(argument);
  ::pthread_setname_np(::pthread_self(), kDVCRMachExceptionServerThreadName);
  for (;;) {
    mach::ExceptionRequest request;
    mach::KernReturn result = DVCRMachExceptionReadMessage(machPart, &request);
    if (result != mach::kKernSuccess) {
      DVCRSDKLogWarn("Error receving mach_msg (%d)\n", result);
      break;
    }
    DVCRSDKLogWarn("Accepted mach exception message\n");
    // A code the message lacks is logged as -1, which shows as 0xffffffffffffffff.
    DVCRSDKLogWarn("Mach exception: 0x%x, count: %d, code: 0x%llx 0x%llx\n", static_cast<uint32_t>(request.exception),
                   request.codeCount,
                   static_cast<unsigned long long>(request.codeCount > 0 ? request.code[0] : -1),
                   static_cast<unsigned long long>(request.codeCount > 1 ? request.code[1] : -1));
    mach::KernReturn returnCode = DVCRMachExceptionDispatchMessage(machPart, &request);
    DVCRSDKLogWarn("Sending exception reply\n");
    // Sent after a failed dispatch too: the faulting thread stays suspended until a reply arrives.
    // A failure code makes the kernel look for another handler, while success resumes the thread.
    result = DVCRMachExceptionReply(&request, returnCode);
    if (result != mach::kKernSuccess) {
      DVCRSDKLogWarn("mach_msg reply failed (%d)\n", result);
      break;
    }
    DVCRSDKLogWarn("Exception reply delivered\n");
  }
  DVCRSDKLogWarn("Mach exception server thread exiting\n");
  return nullptr;
}

mach::KernReturn DVCRMachExceptionReadMessage(const DVCRMachExceptionReadOnlyContext* machPart,
                                              mach::ExceptionRequest* request) {
  // Cleared first, so that fields a shorter message does not fill read as zero and not as old
  // stack contents.
  std::memset(request, 0, sizeof(*request));
  return mach::messageReceive(machPart->port, request, sizeof(*request));
}

mach::KernReturn DVCRMachExceptionDispatchMessage(const DVCRMachExceptionReadOnlyContext* machPart,
                                                  const mach::ExceptionRequest* request) {
  // Exception ports are inherited across fork, so a child's exception can arrive here. It is
  // refused before anything is restored, which leaves our handler in place for this process.
  if (request->task.name != mach::taskSelf()) {
    DVCRSDKLogWarn("Mach exception task mis-match, returning failure\n");
    return mach::kKernFailure;
  }
  DVCRSDKLogWarn("Unregistering handler\n");
  // Comes before recording: a fault on this thread while our port was still installed would send a
  // message that only this same thread could receive.
  if (!DVCRMachExceptionUnregister(&machPart->originalPorts, machPart->mask)) {
    DVCRSDKLogWarn("Failed to unregister\n");
    return mach::kKernFailure;
  }
  DVCRSDKLogWarn("Restoring original signal handlers\n");
  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  if (readonly == nullptr || !DVCRSignalSafeInstallPreexistingHandlers(&readonly->signal, -1, nullptr, nullptr)) {
    DVCRSDKLogWarn("Failed to restore signal handlers\n");
    return mach::kKernFailure;
  }
  DVCRSDKLogWarn("Recording mach exception\n");
  if (!DVCRMachExceptionRecord(machPart, request)) {
    DVCRSDKLogWarn("Failed to record mach exception\n");
    return mach::kKernFailure;
  }
  return mach::kKernSuccess;
}

bool DVCRMachExceptionRecord(const DVCRMachExceptionReadOnlyContext* machPart, const mach::ExceptionRequest* request) {
  // The gate lets one crash through. A later arrival ends the process on the spot, and `_exit`
  // runs no atexit handlers.
  if (DVCRContextMarkCrashed()) {
    DVCRSDKLogWarn("Error: aborting mach exception handler because crash has already occurred\n");
    ::_exit(1);
  }
  DVCRFile file;
  if (!DVCRFileInitWithPathMode(&file, machPart->path, false, false)) {
    DVCRSDKLogWarn("Unable to open mach exception file\n");
    return false;
  }
  recordSection(&file, machPart, request);
  // The crashed thread is the one named in the message; the current thread is merely the server's.
  DVCRHandler(&file, static_cast<mach::ThreadId>(request->thread.name), nullptr);
  DVCRFileClose(&file);
  return true;
}

mach::KernReturn DVCRMachExceptionReply(const mach::ExceptionRequest* request, mach::KernReturn returnCode) {
  mach::ExceptionReply reply{};
  // Only the low five bits are kept, which in a Mach header say how the right to the remote port
  // is passed: 0x1512 becomes 0x12.
  reply.header.bits = request->header.bits & 0x1f;
  reply.header.size = sizeof(reply);
  reply.header.remotePort = request->header.remotePort;
  reply.header.localPort = mach::kPortNull;
  // Mach's interface convention numbers a reply 100 above its request, so 2405 is answered with
  // 2505.
  reply.header.id = request->header.id + 100;
  reply.ndr = mach::ndrRecord();
  reply.returnCode = returnCode;
  return mach::messageSend(&reply.header);
}

// Both results are cleared first, so an unknown exception leaves them null. Only a bad access gets
// a code name: code 2 gives "KERN_PROTECTION_FAILURE", while code 3 leaves it null. If either
// output pointer is null, neither is written.
void DVCRMachExceptionNameLookup(int32_t exception, int64_t code, const char** name, const char** codeName) {
  if (name == nullptr || codeName == nullptr) return;
  *name = nullptr;
  *codeName = nullptr;
  switch (exception) {
    case mach::kExceptionBadAccess:
      *name = "EXC_BAD_ACCESS";
      if (code == 1) *codeName = "KERN_INVALID_ADDRESS";
      if (code == 2) *codeName = "KERN_PROTECTION_FAILURE";
      break;
    case mach::kExceptionBadInstruction: *name = "EXC_BAD_INSTRUCTION"; break;
    case mach::kExceptionArithmetic: *name = "EXC_ARITHMETIC"; break;
    case mach::kExceptionBreakpoint: *name = "EXC_BREAKPOINT"; break;
    case mach::kExceptionGuard: *name = "EXC_GUARD"; break;
    default: break;
  }
}

void DVCRMachExceptionCheckHandlers() {
  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  if (readonly != nullptr && readonly->debuggerAttached) return;
}
