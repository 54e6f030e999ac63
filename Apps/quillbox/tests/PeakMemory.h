// For tests that bound what a program holds: runs a shell command under a
// parent that reads, once it has ended, the largest resident size any of
// its children reached (getrusage), as the kernel counts it.
#pragma once

#include <cstdlib>
#include <string>

#include "Apps/quillbox/tests/ProgramRun.h"

namespace quillbox::testing {

struct MeasuredRun {
  int status = -1;     // the command's exit status
  long peakKiB = 0;    // the largest resident size of its processes
  std::string said;    // what the measuring parent printed
};

// `command` runs under `sh -c`; its output goes where it sends it.
inline MeasuredRun runMeasured(const std::string& command, const std::string& scratch) {
  const std::string said = scratch + ".peak";
  const std::string wrapper =
      "python3 -c " +
      shellQuoted("import resource,subprocess,sys\n"
                  "r=subprocess.run(['sh','-c',sys.argv[1]]).returncode\n"
                  "print('status', r, 'peak', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n") +
      " " + shellQuoted(command) + " >" + shellQuoted(said);
  MeasuredRun run;
  if (std::system(wrapper.c_str()) != 0) return run;
  run.said = readWholeFile(said);
  std::remove(said.c_str());
  if (run.said.rfind("status ", 0) != 0 || run.said.find(" peak ") == std::string::npos) return run;
  run.status = std::atoi(run.said.c_str() + 7);
  run.peakKiB = std::atol(run.said.c_str() + run.said.find(" peak ") + 6);
  return run;
}

}  // namespace quillbox::testing
