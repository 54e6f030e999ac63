#include "Apps/quillbox/TerminalMode.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace quillbox {
namespace {

constexpr char kPastesMarked[] = "\x1b[?2004h";
constexpr char kPastesPlain[] = "\x1b[?2004l";

volatile sig_atomic_t changed = 0;
int terminalInput = -1;
int terminalOutput = -1;
struct termios found {};

void writeMark(const char* mark, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(terminalOutput, mark, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    mark += n;
    size -= size_t(n);
  }
}

// A terminating signal at its default action: the terminal back as it was,
// then the default action.
void restoreAndEnd(int signal) {
  TerminalMode::restoreFromSignal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void restoreOnDefaultSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = restoreAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace

bool TerminalMode::enter(int input, int output) {
  struct termios mode {};
  if (changed || ::tcgetattr(input, &mode) != 0) return false;
  restoreOnDefaultSignals();
  found = mode;
  terminalInput = input;
  terminalOutput = output;
  mode.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (::tcsetattr(input, TCSADRAIN, &mode) != 0) return false;
  changed = 1;
  writeMark(kPastesMarked, sizeof kPastesMarked - 1);
  return true;
}

void TerminalMode::leave() {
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

}  // namespace quillbox
