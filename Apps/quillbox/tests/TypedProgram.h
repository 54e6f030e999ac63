// The program at a terminal, typed to a step at a time with its screen read
// back: a step ends once the program has answered it (a marker it is asked
// to find and cannot, whose failure it prints last), so a test can act
// between two commands (send a signal, fill a disk) without timing them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox::testing {

class TypedProgram {
 public:
  // Standard error goes to `errorsPath` (default: beside the device).
  explicit TypedProgram(const std::string& device, const std::vector<std::string>& arguments = {},
                        const std::string& errorsPath = {})
      : errorsPath_(errorsPath.empty() ? device + ".typed-stderr" : errorsPath) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    const std::string binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
    std::vector<std::string> words = {binary, "--device", device};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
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
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  ~TypedProgram() {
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
  // Types without waiting.
  void type(const std::string& text) {
    if (input_ >= 0 && ::write(input_, text.data(), text.size()) < 0) return;
  }
  // Whether `text` is printed (from now on or already) before the program ends.
  bool readUntil(const std::string& text) {
    while (output_text_.find(text) == std::string::npos) {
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
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

 private:
  // False at the end of the program's output (or after two minutes of
  // silence, a program that hangs).
  bool readSome() {
    if (output_ < 0) return false;
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 120000) <= 0) return false;
    char buffer[4096];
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
};

}  // namespace quillbox::testing
