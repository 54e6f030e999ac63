// Runs the host program's commands from a script: one command a line,
// "#" starts a comment. The first screen shows first; then each line is
// echoed ("> tap Notes"), then its answer and the screen. The first line that fails (an action that found
// nothing to act on, an `expect` whose text is not on the screen, an unknown
// command) stops the script with "<script>:<line>: <why>" and the screen
// as it was; the app is then ended as `quit` ends it. A script stopped from
// outside (its window closed, Ctrl+C, SIGTERM or SIGHUP) says before which
// line and ends with status 3.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

#include "Apps/quillbox/HostSession.h"

namespace quillbox {

class ScriptRunner {
 public:
  // Reads the script at `path` into `text`; false with `why` for a path
  // that is no readable file (a directory, no permission) or a script
  // without a single command.
  static bool load(const std::string& path, std::istringstream* text, std::string* why);
  static constexpr int kPassed = 0, kFailed = 1, kStopped = 3;
  // kPassed when every line passed, kFailed at the first that failed,
  // kStopped for a quitting signal (QuitSignals.h). `beforeLine`, when
  // given, is asked before each command whether to go on: an empty answer
  // goes on, else it says why the script stops there (a window closed),
  // which ends it as `quit` would, with kStopped.
  static int run(std::istream& script, const std::string& name, HostSession& session, std::ostream& out,
                 const std::function<std::string()>& beforeLine = nullptr);
};

}  // namespace quillbox
