// For tests of the whole program: runs the built quillbox as a separate
// process on a device directory, with a script given as text, and keeps
// its exit status and what it printed on each stream.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillbox::testing {

struct ProgramRun {
  int exitCode = -1;  // -1 when it did not exit by itself
  int signal = 0;     // the signal that ended it, if one did
  std::string output;
  std::string errors;

  bool exitedCleanly() const { return exitCode == 0 && signal == 0; }
};

// A new directory for the program's device, removed at the end. The test
// itself boots no device in it: the program does. It holds only the
// device's answer to whether Quillbox may send notifications, as a device
// whose person allowed them before (the question the first launch asks
// otherwise lies over every screen until it is answered); NotAsked leaves
// it empty, for the first launch to ask.
class DeviceDirectory {
 public:
  enum class Notifications { Allowed, NotAsked };

  explicit DeviceDirectory(Notifications notifications = Notifications::Allowed) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillbox-program-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
    if (!path_.empty() && notifications == Notifications::Allowed) allowNotifications(path_);
  }
  // Lays the answer "allowed" down in the device directory `device` (made
  // when missing), private as the device's own files are.
  static void allowNotifications(const std::string& device) {
    std::filesystem::create_directories(device);
    const std::string path = device + "/notifications.plist";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                           "\t<key>authorizationStatus</key>\n\t<integer>2</integer>\n</dict>\n</plist>\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // The files a test names after the device ("<device>-shot.png",
  // "<device>.stderr") go with it, however the test ends.
  ~DeviceDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    const std::filesystem::path device(path_);
    const std::string name = device.filename().string();
    for (std::filesystem::directory_iterator it(device.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string other = it->path().filename().string();
      if (other.size() > name.size() && other.compare(0, name.size(), name) == 0 &&
          (other[name.size()] == '-' || other[name.size()] == '.'))
        std::filesystem::remove_all(it->path(), ec);
    }
  }
  DeviceDirectory(const DeviceDirectory&) = delete;
  DeviceDirectory& operator=(const DeviceDirectory&) = delete;

  const std::string& path() const { return path_; }
  // A path below it ("App/Documents/Notes.sqlite").
  std::string path(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Environment variables set for the programs a test starts, put back as
// they were when it ends.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, before] : saved_) {
      if (before)
        ::setenv(name.c_str(), before->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

#ifdef FAILING_FSYNC_LIBRARY
// Syncing a file in `folder` fails (EIO) in the programs started while it
// is held, as on a disk that cannot keep what was written. What is
// preloaded already stays preloaded in them too.
inline ScopedEnvironment syncFailingIn(const std::string& folder) {
  std::string preload = FAILING_FSYNC_LIBRARY;
  if (const char* before = std::getenv("LD_PRELOAD"); before && *before) preload += std::string(":") + before;
  return ScopedEnvironment({{"LD_PRELOAD", preload}, {"QUILLBOX_FAIL_FSYNC_IN", folder}});
}
#endif

inline std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What a shell command printed on standard output, and its wait status
// (-1 when it could not be started).
struct CommandRun {
  std::string printed;
  int status = -1;
  bool exitedWith(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
};
inline CommandRun runCommand(const std::string& command) {
  CommandRun run;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) run.printed.append(buffer, n);
    run.status = ::pclose(p);
  }
  return run;
}

// Runs `quillbox --device DEVICE --script <file> ARGUMENTS...` with the
// script's text in a file beside the device directory; `interactive` gives
// the text on standard input instead, as a person types it.
inline ProgramRun runProgram(const std::string& device, const std::string& script,
                             const std::vector<std::string>& arguments = {}, bool interactive = false) {
  const std::string scriptPath = device + ".qbs", errorsPath = device + ".stderr";
  std::ofstream(scriptPath) << script;
  std::string command = shellQuoted(QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox") + " --device " + shellQuoted(device);
  if (!interactive) command += " --script " + shellQuoted(scriptPath);
  for (const auto& a : arguments) command += " " + shellQuoted(a);
  command += " 2>" + shellQuoted(errorsPath) + " <" + (interactive ? shellQuoted(scriptPath) : "/dev/null");
  ProgramRun run;
  CommandRun ran = runCommand(command);
  run.output = std::move(ran.printed);
  if (ran.status != -1) {
    if (WIFSIGNALED(ran.status)) run.signal = WTERMSIG(ran.status);
    if (WIFEXITED(ran.status)) run.exitCode = WEXITSTATUS(ran.status);
    // A shell that waited for the program reports its signal as 128 + it.
    if (run.exitCode > 128) {
      run.signal = run.exitCode - 128;
      run.exitCode = -1;
    }
  }
  run.errors = readWholeFile(errorsPath);
  std::remove(scriptPath.c_str());
  std::remove(errorsPath.c_str());
  return run;
}

// The program running on a device, typed to line by line as a person
// would: a test can wait for what it does in the background (a request on
// a loopback server, a line on standard error) before typing the next
// command.
class RunningProgram {
 public:
  RunningProgram(const std::string& device, const std::vector<std::string>& arguments = {})
      : errorsPath_(device + ".stderr"), outputPath_(device + ".stdout") {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    const std::string binary = QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox";
    std::vector<std::string> words = {binary, "--device", device};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      int errors = ::open(errorsPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int output = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(errors, 2);
      ::dup2(output, 1);
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
  }
  ~RunningProgram() {
    if (pid_ > 0 && input_ >= 0) finish();
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void type(const std::string& text) {
    if (input_ >= 0 && ::write(input_, text.data(), text.size()) < 0) return;
  }
  pid_t pid() const { return pid_; }
  std::string errorsSoFar() const { return readWholeFile(errorsPath_); }
  std::string outputSoFar() const { return readWholeFile(outputPath_); }
  // Whether `holds` comes true of standard error within a minute.
  bool waitForErrors(const std::function<bool(const std::string&)>& holds) const {
    return waitFor([&] { return holds(errorsSoFar()); });
  }
  // The same of standard output (the screen).
  bool waitForOutput(const std::function<bool(const std::string&)>& holds) const {
    return waitFor([&] { return holds(outputSoFar()); });
  }
  // Sends `signal` (SIGKILL: the program ends without a word) and waits
  // for the program to end.
  ProgramRun end(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return finish();
  }
  // Waits, as waitForOutput does, for the program to end of itself (after
  // an ending was asked of it), standard input still open; nothing when it
  // has not ended by then, and it is killed.
  std::optional<ProgramRun> awaitEnd() {
    int status = 0;
    const bool ended = pid_ > 0 && waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
      end(SIGKILL);
      return std::nullopt;
    }
    ProgramRun run;
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    pid_ = -1;
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    run.errors = errorsSoFar();
    run.output = outputSoFar();
    std::remove(errorsPath_.c_str());
    std::remove(outputPath_.c_str());
    return run;
  }
  // Closes standard input and waits for the program to end.
  ProgramRun finish() {
    ProgramRun run;
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
      if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    }
    pid_ = -1;
    run.errors = errorsSoFar();
    run.output = outputSoFar();
    std::remove(errorsPath_.c_str());
    std::remove(outputPath_.c_str());
    return run;
  }

 private:
  static bool waitFor(const std::function<bool()>& holds) {
    for (int i = 0; i < 6000; ++i) {
      if (holds()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string errorsPath_;
  std::string outputPath_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace quillbox::testing
