#include "Apps/quillbox/TerminalMode.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace quillbox {
namespace {

constexpr char kPastesMarked[] = "\x1b[?2004h";
constexpr char kPastesPlain[] = "\x1b[?2004l";

// The signals whose default action ends the program (SIGKILL and SIGSTOP
// cannot be caught); the real-time ones are added to these.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

volatile sig_atomic_t changed = 0;    // the terminal is in the mode set here
volatile sig_atomic_t suspended = 0;  // put back for a stop, to be taken again
volatile sig_atomic_t resumed = 0;    // taken again, not yet shown again
int terminalInput = -1;
int terminalOutput = -1;
struct termios found {};
struct termios ours {};
int resumedRead = -1;
int resumedWrite = -1;

void writeMark(const char* mark, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(terminalOutput, mark, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    mark += n;
    size -= size_t(n);
  }
}

bool inFront() {
  pid_t group = ::tcgetpgrp(terminalInput);
  return group != -1 && group == ::getpgrp();
}

// Takes the terminal again after a stop (or after a shell changed its mode
// meanwhile), if the program is in front: in the background the terminal
// is the shell's, and the next SIGCONT, at `fg`, comes back here.
// Async-signal-safe.
void takeAgain() {
  if (terminalInput < 0) return;
  if (!suspended) {
    if (!changed) return;
    struct termios now {};
    if (::tcgetattr(terminalInput, &now) != 0 || ((now.c_lflag ^ ours.c_lflag) & (ICANON | ECHO)) == 0) return;
  }
  if (!inFront() || ::tcsetattr(terminalInput, TCSANOW, &ours) != 0) return;
  writeMark(kPastesMarked, sizeof kPastesMarked - 1);
  changed = 1;
  suspended = 0;
  resumed = 1;
  if (resumedWrite >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(resumedWrite, &byte, 1);
  }
}

// `signal`'s default action, now, from its handler.
void actAsDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

// A signal that ends the program: the terminal back as it was, then the
// default action.
void restoreAndEnd(int signal) {
  TerminalMode::restoreFromSignal();
  actAsDefault(signal);
}

// Ctrl+Z: the terminal back as the shell left it, then stopped as by
// default; going on, the terminal is taken again.
void stopWithTerminalBack(int signal) {
  int saved = errno;
  if (changed) {
    TerminalMode::restoreFromSignal();
    suspended = 1;
  }
  struct sigaction mine {};
  ::sigaction(signal, nullptr, &mine);
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  actAsDefault(signal);  // the program stops here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(signal, &mine, nullptr);
  takeAgain();
  errno = saved;
}

void continued(int) {
  int saved = errno;
  takeAgain();
  errno = saved;
}

// `handler` for `signal`, unless something else already took it (or it is
// ignored, as a shell without job control ignores Ctrl+Z).
void takeOver(int signal, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
      current.sa_handler != SIG_DFL)
    return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void TerminalMode::installSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    resumedRead = fds[0];
    resumedWrite = fds[1];
  }
  // On the stack a crash left, if the thread has one of its own.
  for (int signal : kEndingSignals) takeOver(signal, restoreAndEnd, SA_ONSTACK);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) takeOver(signal, restoreAndEnd, SA_ONSTACK);
  // What a stop interrupts goes on afterwards as if nothing happened.
  takeOver(SIGTSTP, stopWithTerminalBack, SA_RESTART);
  takeOver(SIGCONT, continued, SA_RESTART);
}

bool TerminalMode::enter(int input, int output) {
  installSignalHandlers();
  struct termios mode {};
  if (changed || ::tcgetattr(input, &mode) != 0) return false;
  found = mode;
  terminalInput = input;
  terminalOutput = output;
  mode.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ours = mode;
  if (::tcsetattr(input, TCSADRAIN, &mode) != 0) return false;
  suspended = 0;
  changed = 1;
  writeMark(kPastesMarked, sizeof kPastesMarked - 1);
  return true;
}

void TerminalMode::leave() {
  suspended = 0;
  if (!changed) return;
  writeMark(kPastesPlain, sizeof kPastesPlain - 1);
  ::tcsetattr(terminalInput, TCSADRAIN, &found);
  changed = 0;
}

void TerminalMode::restoreFromSignal() {
  if (!changed) return;
  int saved = errno;
  writeMark(kPastesPlain, sizeof kPastesPlain - 1);
  ::tcsetattr(terminalInput, TCSANOW, &found);
  changed = 0;
  errno = saved;
}

int TerminalMode::resumedDescriptor() { return resumedRead; }

bool TerminalMode::takeResumed() {
  char buffer[64];
  while (resumedRead >= 0 && ::read(resumedRead, buffer, sizeof buffer) > 0) {
  }
  bool was = resumed != 0;
  resumed = 0;
  return was;
}

}  // namespace quillbox
