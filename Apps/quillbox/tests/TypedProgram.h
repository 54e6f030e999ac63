// The program at a terminal, typed to a step at a time with its screen read
// back: a step ends once the program has answered it (a marker it is asked
// to find and cannot, whose failure it prints last), so a test can act
// between two commands (send a signal, fill a disk) without timing them.
// Its standard input and output are pipes, or a real terminal: a
// pseudo-terminal, its controlling terminal as a shell's, typed to with the
// bytes a person's keys and pastes send and read as the terminal receives
// what it prints. With Connection::Shell the program runs as a job of a
// shell with job control on that terminal (JobShell below): Ctrl+Z stops
// it, and "fg" typed then brings it back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox::testing {

class TypedProgram {
 public:
  enum class Connection { Pipes, Terminal, Shell };
  static constexpr unsigned short kTerminalColumns = 60;

  // Whether a pseudo-terminal can be opened here: not in a chroot or
  // container whose /dev has no /dev/pts.
  static bool terminalsCanBeOpened() {
    int controller = -1, terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return false;
    ::close(controller);
    ::close(terminal);
    return true;
  }

  // Standard error goes to `errorsPath` (default: beside the device);
  // `binary` is another program taking --device (jotshare).
  explicit TypedProgram(const std::string& device, const std::vector<std::string>& arguments = {},
                        const std::string& errorsPath = {}, Connection connection = Connection::Pipes,
                        const std::string& binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox")
      : errorsPath_(errorsPath.empty() ? device + ".typed-stderr" : errorsPath) {
    int input[2], output[2];
    bool terminal = connection != Connection::Pipes;
    if (terminal) {
      winsize size{};
      size.ws_col = kTerminalColumns;
      size.ws_row = 24;
      int terminal = -1;
      if (::openpty(&output[0], &terminal, nullptr, nullptr, &size) != 0) return;
      ::fcntl(output[0], F_SETFD, FD_CLOEXEC);
      ::tcgetattr(output[0], &modeFound_);
      input[0] = output[1] = terminal;
      input[1] = ::fcntl(output[0], F_DUPFD_CLOEXEC, 0);
    } else if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      return;
    }
    std::vector<std::string> words = {binary, "--device", device};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (terminal) {
        ::setsid();
        ::ioctl(input[0], TIOCSCTTY, 0);
        // A program ended by Ctrl+\ leaves no core file behind.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
      }
      if (connection == Connection::Shell) runAsJob(input[0]);
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      int errors = ::open(errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(errors, 2);
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    if (output[1] != input[0]) ::close(output[1]);
    // A terminal's write may wait for room while the program waits for its
    // echo to be read: typing writes only what the terminal takes at once.
    if (terminal) ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    input_ = input[1];
    output_ = output[0];
  }
  ~TypedProgram() {
    if (pid_ > 0 && std::getenv("QB_MUTANTS_PROGRAMS")) {
      // Lines are being counted (scripts/mutants): a killed program writes
      // no counts, so it ends as at a closed terminal, which writes them.
      ::kill(pid_, SIGHUP);
      ::kill(pid_, SIGCONT);
      waitWithin(20);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    std::remove(errorsPath_.c_str());
  }
  TypedProgram(const TypedProgram&) = delete;
  TypedProgram& operator=(const TypedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // All the program printed so far.
  const std::string& output() const { return output_text_; }
  std::string errors() const { return readWholeFile(errorsPath_); }

  // Types `commands` (lines) and waits until the program answered them;
  // false when it ended first. What it printed for them is lastAnswer().
  bool step(const std::string& commands) {
    const std::string marker = "step-" + std::to_string(++steps_) + "-answered";
    size_t from = output_text_.size();
    type(commands + "\nexpect " + marker + "\n");
    bool answered = readUntil("\"" + marker + "\"");
    lastAnswer_ = output_text_.substr(from);
    return answered;
  }
  const std::string& lastAnswer() const { return lastAnswer_; }
  // Types without waiting for an answer (reading what the program prints
  // meanwhile, so that a long text never leaves both sides waiting).
  void type(const std::string& text) {
    for (size_t sent = 0; input_ >= 0 && sent < text.size();) {
      pollfd ready[2] = {{input_, POLLOUT, 0}, {output_, POLLIN, 0}};
      if (::poll(ready, output_ >= 0 ? 2 : 1, 120000) <= 0) return;
      if ((ready[1].revents & (POLLIN | POLLHUP)) && !readSome()) return;
      if (!(ready[0].revents & POLLOUT)) continue;
      ssize_t n = ::write(input_, text.data() + sent, std::min<size_t>(text.size() - sent, 4096));
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  // The terminal's mode now, and before the program ran (Connection::Terminal).
  termios mode() const {
    termios now{};
    ::tcgetattr(input_, &now);
    return now;
  }
  const termios& modeFound() const { return modeFound_; }
  // Whether `text` is printed (from now on or already, at `from` or after
  // it) before the program ends.
  bool readUntil(const std::string& text, size_t from = 0) {
    return readUntil([&](const std::string& shown) { return shown.find(text, from) != std::string::npos; });
  }
  // Whether all the program printed comes to satisfy `holds` before it ends.
  bool readUntil(const std::function<bool(const std::string&)>& holds) {
    while (!holds(output_text_)) {
      if (!readSome()) return false;
    }
    return true;
  }
  // Waits for the program's end (its input left open unless closeInput()).
  ProgramRun wait() {
    while (readSome()) {
    }
    ProgramRun run;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
      if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    pid_ = -1;
    run.output = output_text_;
    run.errors = errors();
    return run;
  }
  // As wait(), for a program that is to end by itself: one still running
  // after `seconds` (real time: the bound only ends a test that already
  // failed, rather than hang it) is killed, which its run tells (SIGKILL).
  ProgramRun waitWithin(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ProgramRun run;
    int status = 0;
    bool ended = pid_ <= 0;
    while (!ended) {
      pollfd ready{output_, POLLIN, 0};
      if (output_ >= 0 && ::poll(&ready, 1, 10) > 0) readSome();
      else if (output_ < 0) ::usleep(10000);
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended = true;
      } else if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ended = true;
      }
    }
    for (pollfd ready{output_, POLLIN, 0}; output_ >= 0 && ::poll(&ready, 1, 0) > 0 && readSome();) {
    }
    if (pid_ > 0) {
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
      if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    pid_ = -1;
    run.output = output_text_;
    run.errors = errors();
    return run;
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

 private:
  // In the forked child, before the program starts: the child becomes a
  // shell with job control on `terminal` (a session leader, as a shell
  // is), and the program its job in front. When the job stops, the shell
  // takes the terminal and says in what mode the job left it ("[stopped:
  // the terminal was left as found]" or "... left raw"), puts its own mode
  // back as a shell does, and reads a line ("fg") in it; then, with pastes
  // no longer marked, the job is in front again and goes on. The shell ends as the job does, with its
  // status (128 + the signal that ended it). Only async-signal-safe calls:
  // the test's process may have threads.
  static void runAsJob(int terminal) {
    ::signal(SIGTTOU, SIG_IGN);
    termios shellMode{};
    ::tcgetattr(terminal, &shellMode);
    pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(terminal, ::getpgrp());
      ::signal(SIGTTOU, SIG_DFL);
      return;  // on to the program
    }
    ::setpgid(job, job);
    auto say = [terminal](const char* text) { [[maybe_unused]] ssize_t n = ::write(terminal, text, ::strlen(text)); };
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        ::_exit(127);
      }
      if (!WIFSTOPPED(status)) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      ::tcsetpgrp(terminal, ::getpgrp());
      termios left{};
      ::tcgetattr(terminal, &left);
      bool asFound = (left.c_lflag & (ICANON | ECHO)) == (shellMode.c_lflag & (ICANON | ECHO));
      ::tcsetattr(terminal, TCSADRAIN, &shellMode);
      say(asFound ? "[stopped: the terminal was left as found]\r\n" : "[stopped: the terminal was left raw]\r\n");
      for (char c = 0; c != '\n' && c != '\r';) {
        ssize_t n = ::read(terminal, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(127);
      }
      // A shell's line editor marks no pastes while a command runs.
      say("\x1b[?2004l");
      ::tcsetpgrp(terminal, job);
      ::kill(-job, SIGCONT);
    }
  }

  // False at the end of the program's output (or after two minutes of
  // silence, a program that hangs).
  bool readSome() {
    if (output_ < 0) return false;
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 120000) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      return false;
    }
    output_text_.append(buffer, size_t(n));
    return true;
  }

  std::string errorsPath_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int steps_ = 0;
  std::string output_text_;
  std::string lastAnswer_;
  termios modeFound_{};
};

}  // namespace quillbox::testing
