// For tests of what the program takes from outside: runs quillbox with a
// script, as runProgram does, under a cap on the memory it may claim (a
// program that would build gigabytes of a small input fails at the cap
// instead of taking them from the machine), and tells its peak resident
// size. That peak is never below what the test held when it started the
// program: the kernel counts the forked copy before the program replaces
// it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox::testing {

struct BoundedRun : ProgramRun {
  long peakKiB = 0;
};

// The data the program may claim: some 200 MiB at rest (its threads'
// stacks, the allocator's arenas), a few hundred more at work.
inline constexpr rlim_t kProgramDataCap = rlim_t(1) << 30;

inline BoundedRun runBoundedProgram(const std::string& device, const std::string& script,
                                    const std::vector<std::string>& arguments = {}) {
  const std::string scriptPath = device + ".bounded.qbs", outputPath = device + ".bounded.out",
                    errorsPath = device + ".bounded.err";
  std::ofstream(scriptPath) << script;
  std::vector<std::string> words = {QUILLBOX_BINARY_DIR "/Apps/quillbox/quillbox", "--device", device, "--script",
                                    scriptPath};
  words.insert(words.end(), arguments.begin(), arguments.end());
  BoundedRun run;
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit cap{kProgramDataCap, kProgramDataCap};
    ::setrlimit(RLIMIT_DATA, &cap);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
  }
  run.output = readWholeFile(outputPath);
  run.errors = readWholeFile(errorsPath);
  for (const auto& path : {scriptPath, outputPath, errorsPath}) std::remove(path.c_str());
  return run;
}

}  // namespace quillbox::testing
