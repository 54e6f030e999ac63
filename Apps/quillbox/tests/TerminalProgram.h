// A program at a real terminal: a pseudo-terminal is its standard input and
// output (its controlling terminal, as a shell's), typed to with the bytes
// a person's keys and pastes send, its screen read back as the terminal
// receives it. A step ends once the program has answered it (a marker it
// is asked to find and cannot), so nothing is timed.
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
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox::testing {

class TerminalProgram {
 public:
  static constexpr unsigned short kColumns = 60;

  // `program` with `arguments`; standard error goes to `errorsPath`.
  TerminalProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& errorsPath)
      : errorsPath_(errorsPath) {
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = 24;
    int terminal = -1;
    if (::openpty(&master_, &terminal, nullptr, nullptr, &size) != 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(master_, &found_);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(terminal, TIOCSCTTY, 0);
      ::dup2(terminal, 0);
      ::dup2(terminal, 1);
      int errors = ::open(errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(errors, 2);
      // A program ended by Ctrl+\ leaves no core file behind.
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(terminal);
  }
  ~TerminalProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    std::remove(errorsPath_.c_str());
  }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  pid_t pid() const { return pid_; }
  // All the terminal received so far.
  const std::string& screen() const { return screen_; }
  std::string errors() const { return readWholeFile(errorsPath_); }
  // The terminal's mode now, and as it was before the program ran.
  termios mode() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
  }
  const termios& modeFound() const { return found_; }

  // Sends `keys` as typed or pasted, without waiting.
  void type(const std::string& keys) {
    for (size_t sent = 0; sent < keys.size();) {
      // The terminal takes a long paste as the program reads it.
      pollfd ready[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
      if (::poll(ready, 2, 120000) <= 0) return;
      if (ready[1].revents & POLLIN) readSome();
      if (!(ready[0].revents & POLLOUT)) continue;
      ssize_t n = ::write(master_, keys.data() + sent, std::min<size_t>(keys.size() - sent, 4096));
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  // Sends `keys`, then a line asking for a marker the screen lacks, and
  // waits for the program's answer to it: what it printed meanwhile is
  // lastAnswer(). False when it ended first.
  bool step(const std::string& keys) {
    const std::string marker = "step-" + std::to_string(++steps_) + "-answered";
    size_t from = screen_.size();
    type(keys + "expect " + marker + "\r");
    bool answered = readUntil("\"" + marker + "\"");
    lastAnswer_ = screen_.substr(from);
    return answered;
  }
  const std::string& lastAnswer() const { return lastAnswer_; }
  // Whether `text` arrives (from now on or already) before the program ends.
  bool readUntil(const std::string& text) {
    while (screen_.find(text) == std::string::npos) {
      if (!readSome()) return false;
    }
    return true;
  }
  // Waits for the program's end.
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
    run.output = screen_;
    run.errors = errors();
    return run;
  }

 private:
  // False once the program's side of the terminal is closed (or after two
  // minutes of silence, a program that hangs).
  bool readSome() {
    if (master_ < 0) return false;
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, 120000) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, size_t(n));
    return true;
  }

  std::string errorsPath_;
  int master_ = -1;
  pid_t pid_ = -1;
  termios found_{};
  int steps_ = 0;
  std::string screen_;
  std::string lastAnswer_;
};

}  // namespace quillbox::testing
