#include "Apps/quillbox/QuitSignals.h"

#include "Apps/quillbox/TerminalMode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace quillbox {
namespace {

volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t dealing = 0;  // a signal was taken and is being acted on
int wakeRead = -1;
int wakeWrite = -1;

// Only async-signal-safe calls here.
void noteSignal(int signal) {
  if (signal == SIGINT && (dealing || pendingSignal == SIGINT)) {
    // The second Ctrl+C: the default action, now, with the terminal left
    // as the program found it.
    TerminalMode::restoreFromSignal();
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  // A signal that ends the program anyway wins over a Ctrl+C.
  if (pendingSignal == 0 || signal != SIGINT) pendingSignal = signal;
  int saved = errno;
  if (wakeWrite >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void QuitSignals::install() {
  if (wakeRead >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a main thread blocked in a read returns from it.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  // The same Ctrl+C may end whatever reads the screen (a pipeline's other
  // end): printing to it then fails instead of ending the program unsaved.
  std::signal(SIGPIPE, SIG_IGN);
}

int QuitSignals::pending() { return pendingSignal; }

int QuitSignals::take() {
  int signal = pendingSignal;
  if (signal == 0) return 0;
  dealing = 1;
  pendingSignal = 0;
  char buffer[64];
  while (wakeRead >= 0 && ::read(wakeRead, buffer, sizeof buffer) > 0) {
  }
  return signal;
}

void QuitSignals::rearm() { dealing = 0; }

bool QuitSignals::asked() { return pendingSignal != 0 || dealing != 0; }

int QuitSignals::descriptor() { return wakeRead; }

bool QuitSignals::endsAnyway(int signal) { return signal == SIGTERM || signal == SIGHUP; }

std::string QuitSignals::reason(int signal) {
  switch (signal) {
    case SIGINT: return "the program was interrupted (Ctrl+C)";
    case SIGTERM: return "the program was asked to end (SIGTERM)";
    case SIGHUP: return "the terminal was closed (SIGHUP)";
    default: return "signal " + std::to_string(signal);
  }
}

}  // namespace quillbox
