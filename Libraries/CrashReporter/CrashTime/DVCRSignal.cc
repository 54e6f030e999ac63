/*
 * Catches fatal signals, records the first one in a file and then lets the process end as it would
 * have without the catcher. Set-up saves the action each signal had before, and the handler works
 * from that saved state in the read-only context. A crash runs in a fixed order: default actions
 * back, signals unblocked, crash marked, record written, previous actions restored and called, and
 * the signal raised again if its action is then the default. Set-up and the start-up check may use
 * ordinary library calls, but whatever the handler reaches runs in signal context.
 */
#include "Libraries/CrashReporter/CrashTime/DVCRSignal.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "Libraries/CrashReporter/CrashTime/DVCRDeviceTime.h"
#include "Libraries/CrashReporter/CrashTime/DVCRFile.h"
#include "Libraries/CrashReporter/CrashTime/DVCRInternalLog.h"
#include "Libraries/CrashReporter/CrashTime/DVCRUtilities.h"
#include "Libraries/CrashReporter/Images/DVCRProcess.h"
#include "Platform/Mach/Threads.h"

// The position in this array is also the index into originalActions, so installing and restoring
// must both walk it in the same order.
const int kDVCRSignals[kDVCRSignalCount] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

namespace {

// Rejects null and small integers in the first page. It is only a lower bound: an address that
// passes may still be unmapped.
bool isPlausibleAddress(const void* address) { return reinterpret_cast<uintptr_t>(address) >= 4096; }

// SIG_DFL is the null pointer, so a zeroed entry counts as nothing saved. SIG_IGN does count as
// saved and is put back. The test also holds for three-argument handlers, because sa_handler and
// sa_sigaction share storage on Linux.
bool isSavedAction(const struct sigaction& action) { return action.sa_handler != SIG_DFL; }

// A failed query answers false, so the caller does not raise a signal whose action it does not
// know.
bool currentActionIsDefault(int signal) {
  struct sigaction current{};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_DFL;
}

// The previous action as what it was installed as. The default action and
// "ignore" are not functions: putting them back is all there is to do.
void callPreviousAction(const struct sigaction& action, int signal, siginfo_t* info, void* userContext) {
  // The flag decides which member of the union is valid; calling through the wrong one would pass
  // the handler the wrong arguments.
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    if (action.sa_sigaction != nullptr) action.sa_sigaction(signal, info, userContext);
    return;
  }
  if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) return;
  action.sa_handler(signal);
}

// Without the kernel's details the section still gets its errno and time, so it stays well formed.
// The errno comes in as a parameter because the handler has cleared the live one by now.
void writeSignalSection(DVCRFile* file, int signal, const siginfo_t* info, int savedErrno) {
  DVCRFileWriteSectionStart(file, "signal");
  DVCRFileWriteHashStart(file);
  if (info != nullptr) {
    const char* name = nullptr;
    const char* codeName = nullptr;
    DVCRSignalNameLookup(info->si_signo, info->si_code, &name, &codeName);
    DVCRFileWriteHashEntryUint64(file, "number", static_cast<uint32_t>(info->si_signo));
    // Signed: a signal sent by abort() or kill() has a negative code.
    DVCRFileWriteHashEntryInt64(file, "code", info->si_code);
    DVCRFileWriteHashEntryUint64(file, "address", reinterpret_cast<uintptr_t>(info->si_addr));
    DVCRFileWriteHashEntryString(file, "name", name);
    DVCRFileWriteHashEntryString(file, "code_name", codeName);
  }
  (void)signal;
  DVCRFileWriteHashEntryUint64(file, "errno", static_cast<uint32_t>(savedErrno));
  DVCRFileWriteHashEntryUint64(file, "time", DVCRDeviceTimeNow());
  DVCRFileWriteHashEnd(file);
  DVCRFileWriteSectionEnd(file);
}

// Runs on the thread that took the signal, so the current thread is the one passed on as crashed.
// If the file cannot be opened it just returns, and the caller still restores the previous
// handlers.
void recordSignal(const DVCRReadOnlyContext* readonly, int signal, siginfo_t* info, void* userContext,
                  int savedErrno) {
  DVCRFile file;
  if (!DVCRFileInitWithPathMode(&file, readonly->signal.path, false, false)) {
    DVCRSDKLogWarn("Unable to open signal file\n");
    return;
  }
  writeSignalSection(&file, signal, info, savedErrno);
  DVCRHandler(&file, mach::currentThread(), static_cast<const ucontext_t*>(userContext));
  DVCRFileClose(&file);
}

}  // namespace

void DVCRSignalInitialize(DVCRSignalReadOnlyContext* signalPart) {
  // The old file goes before the handlers are in place; the other way round, a crash in between
  // could have its fresh record deleted. A failed removal is logged and the handlers are installed
  // all the same.
  if (!DVCRUnlinkIfExists(signalPart->path)) {
    DVCRSDKLogWarn("Unable to reset the signal log file %s\n", DVCRErrorText(errno));
  }
  DVCRSignalInstallHandlers(signalPart);
}

// The caller must pass at least kDVCRCrashStackSize bytes that stay valid as long as the thread
// may take a signal on them.
bool DVCRSignalInstallAltStack(DVCRSignalReadOnlyContext* signalPart, void* stack) {
  stack_t signalStack{};
  signalStack.ss_sp = stack;
  signalStack.ss_size = kDVCRCrashStackSize;
  signalStack.ss_flags = 0;
  if (::sigaltstack(&signalStack, &signalPart->originalStack) != 0) {
    DVCRSDKLogWarn("Unable to setup stack %s\n", DVCRErrorText(errno));
    return false;
  }
  return true;
}

// Run this while our handler is not installed: a second run would save DVCRSignalHandler as its
// own previous action, and the real one would be lost.
void DVCRSignalInstallHandlers(DVCRSignalReadOnlyContext* signalPart) {
  for (int i = 0; i < kDVCRSignalCount; ++i) {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = DVCRSignalHandler;
    // SA_ONSTACK lets the handler run after a stack overflow, when the thread's normal stack has
    // no room left. On a thread without an alternate stack the flag has no effect.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    struct sigaction previous{};
    if (::sigaction(kDVCRSignals[i], &action, &previous) != 0) {
      DVCRSDKLogWarn("Unable to install handler for %d (%s)\n", kDVCRSignals[i], DVCRErrorText(errno));
    }
    // If sigaction failed, `previous` is still zeroed, so the entry stays empty and a restore
    // skips it.
    signalPart->originalActions[i] = {};
    if (isSavedAction(previous)) signalPart->originalActions[i] = previous;
  }
}

void DVCRSignalHandler(int signal, siginfo_t* info, void* userContext) {
  // Kept before any call can change it: this value goes into the record and is put back at the
  // end.
  int savedErrno = errno;
  errno = 0;
  DVCRSDKLogWarn("Signal: %d\n", signal);
  // Done before anything is recorded, so a second fault in the code below meets the default action
  // and ends the process instead of entering this handler again.
  DVCRSignalSafeRemoveHandlers(true);
  sigset_t none;
  sigemptyset(&none);
  // The kernel blocks the signal while its handler runs. Unblocking it lets the raise at the end
  // take effect at once.
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
    DVCRSDKLogWarn("Unable to unmask signals - we risk infinite recursion here\n");
  }
  if (!isPlausibleAddress(info)) info = nullptr;
  if (!isPlausibleAddress(userContext)) userContext = nullptr;

  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  if (isPlausibleAddress(readonly)) {
    // True here means a crash was marked earlier, for instance by another thread that is still
    // writing its record.
    if (DVCRContextMarkCrashed()) {
      DVCRSDKLogWarn("Error: aborting signal handler because crash has already occurred\n");
      ::_exit(1);
    }
    recordSignal(readonly, signal, info, userContext, savedErrno);
    // Comes after the record is closed, because a previous handler may end the process and never
    // return.
    DVCRSignalSafeInstallPreexistingHandlers(&readonly->signal, signal, info, userContext);
  }
  // Nothing may run on once a crash was recorded. A signal another process
  // (or kill, raise) sent does not come again when the handler returns, nor
  // does a trap (int3 leaves the PC past itself), and a fault whose cause
  // went away would not either. Raised again under the default action, it
  // ends the process the ordinary way, whatever its code says.
  if (currentActionIsDefault(signal)) ::raise(signal);
  // Reached when a restored action is in force; the interrupted code, if it resumes, sees its own
  // errno.
  errno = savedErrno;
}

void DVCRSignalSafeRemoveHandlers(bool includingAbort) {
  for (int signal : kDVCRSignals) {
    if (signal == SIGABRT && !includingAbort) continue;
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    if (::sigaction(signal, &action, nullptr) != 0) {
      DVCRSDKLogWarn("Unable to set default handler for %d (%s)\n", signal, DVCRErrorText(errno));
    }
  }
}

bool DVCRSignalSafeInstallPreexistingHandlers(const DVCRSignalReadOnlyContext* signalPart, int signal,
                                              siginfo_t* info, void* userContext) {
  // Signals without a saved action are skipped in the loop below, so this call is what leaves them
  // at the default.
  DVCRSignalSafeRemoveHandlers(true);
  if (signalPart->originalStack.ss_sp != nullptr) {
    // The kernel refuses to change the stack a handler is running on; the
    // thread keeps it until the handler returns, which is all it needs.
    stack_t current{};
    bool onAltStack = ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
    // On failure the function stops here with the handled signals at their default actions and no
    // previous handler called.
    if (!onAltStack && ::sigaltstack(&signalPart->originalStack, nullptr) != 0) {
      DVCRSDKLogWarn("Unable to setup stack %s\n", DVCRErrorText(errno));
      return false;
    }
  }
  bool allInstalled = true;
  for (int i = 0; i < kDVCRSignalCount; ++i) {
    const struct sigaction& saved = signalPart->originalActions[i];
    if (!isSavedAction(saved)) continue;
    if (::sigaction(kDVCRSignals[i], &saved, nullptr) != 0) {
      DVCRSDKLogWarn("Unable to install handler for %d (%s)\n", kDVCRSignals[i], DVCRErrorText(errno));
      allInstalled = false;
    }
    // Passing -1 matches no entry, so the actions are restored without calling one.
    if (signal >= 0 && signal == kDVCRSignals[i]) callPreviousAction(saved, signal, info, userContext);
  }
  return allInstalled;
}

void DVCRSignalCheckHandlers() {
  const DVCRReadOnlyContext* readonly = DVCRContextReadOnly();
  if (isPlausibleAddress(readonly) && readonly->debuggerAttached) return;
  for (int signal : kDVCRSignals) {
    struct sigaction current{};
    if (::sigaction(signal, nullptr, &current) != 0) {
      std::fputs("Unable to read signal handler\n", stderr);
      continue;
    }
    const void* function = (current.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(current.sa_sigaction)
                                                                  : reinterpret_cast<void*>(current.sa_handler);
    // Comparing addresses is enough to recognise our handler. A signal left at the default gives a
    // null address, which finds no symbol and is reported as "(null)".
    if (function == reinterpret_cast<void*>(DVCRSignalHandler)) continue;
    const char* name = nullptr;
    const char* codeName = nullptr;
    DVCRSignalNameLookup(signal, 0, &name, &codeName);
    DVCRDladdrInfo(function, [&](const char* symbol, const char*) {
      std::fprintf(stderr,
                   "[Dodevadarud] The signal %s has a non-Dodevadarud handler (%s).  This will interfere with "
                   "reporting.\n",
                   name, symbol != nullptr ? symbol : "(null)");
    });
  }
}

void DVCRSignalNameLookup(int signal, int code, const char** name, const char** codeName) {
  (void)code;
  if (name == nullptr || codeName == nullptr) return;
  *codeName = nullptr;
  switch (signal) {
    case SIGILL: *name = "SIGILL"; break;
    case SIGTRAP: *name = "SIGTRAP"; break;
    case SIGABRT:
      *name = "SIGABRT";
      *codeName = "ABORT";
      break;
    case SIGFPE: *name = "SIGFPE"; break;
    case SIGBUS: *name = "SIGBUS"; break;
    case SIGSEGV: *name = "SIGSEGV"; break;
    case SIGSYS: *name = "SIGSYS"; break;
    default: *name = "UNKNOWN"; break;
  }
}
