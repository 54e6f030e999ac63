#include "Apps/quillbox/ScriptRunner.h"

#include <filesystem>
#include <fstream>

#include "Apps/quillbox/DescriptorOutput.h"
#include "Apps/quillbox/QuitSignals.h"
#include "Apps/quillbox/TerminalText.h"

namespace quillbox {

bool ScriptRunner::load(const std::string& path, std::istringstream* text, std::string* why) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *why = "the script " + path + " is a directory";
    return false;
  }
  std::ifstream file(path);
  std::ostringstream content;
  if (file) content << file.rdbuf();  // an empty file reads nothing, which is no error here
  if (!file.is_open() || file.bad()) {
    *why = "cannot read the script " + path;
    return false;
  }
  text->str(content.str());
  std::istringstream lines(content.str());
  for (std::string line; std::getline(lines, line);) {
    if (HostCommand::parse(line)) return true;
  }
  *why = "the script " + path + " has no commands";
  return false;
}

int ScriptRunner::run(std::istream& script, const std::string& name, HostSession& session, std::ostream& out,
                      const std::function<std::string()>& beforeLine) {
  std::string line;
  int number = 0;
  // Why the script ended early goes to standard error as well, where it
  // shows when the screen goes to a file, or to a reader that stopped
  // reading (a signal then leaves the screen unwritten).
  auto says = [&](int at, const std::string& why) {
    std::string line = name + ":" + std::to_string(at) + ": " + why;
    reportBesideScreen(line);
    return line;
  };
  // The line that says why waits for a slow reader, even once a quit was
  // asked (what was held before it may still be dropped).
  auto saysStopped = [&](int at, const std::string& why) {
    out.flush();
    InsistedWrites insisted;
    out << says(at, why) << "\n";
    out.flush();
  };
  // A caller must not take a script cut short for one that passed.
  auto stop = [&](int at, const std::string& where, int signal) {
    saysStopped(at, where + QuitSignals::reason(signal));
    return kStopped;
  };
  // The first screen comes first, as at the terminal: what the launch
  // found (an alert that the notes could not be opened) shows before a
  // line can act on it. Reminders missed come with the first answer, where
  // `expect` finds them.
  printScreen(out, HostSession::screen(true));
  out.flush();
  int status = kPassed;
  int lastRun = 0;  // the line of the last command run
  while (std::getline(script, line)) {
    ++number;
    auto command = HostCommand::parse(line);
    if (!command) continue;
    // A window closed or a quitting signal stops the script where it
    // stands; the quit below saves what it wrote.
    if (std::string closed = beforeLine ? beforeLine() : std::string(); !closed.empty()) {
      saysStopped(number, "stopped before this line: " + closed);
      status = kStopped;
      break;
    }
    if (int signal = QuitSignals::take()) {
      status = stop(number, "stopped before this line: ", signal);
      break;
    }
    // Shown before it runs: one that takes a while (`wait`) is seen waiting.
    out << "> " << line << "\n" << std::flush;
    // A signal that came while the line was shown (to a reader that stopped
    // reading, the program waited for it) stops the script before it.
    if (int signal = QuitSignals::take()) {
      status = stop(number, "stopped before this line: ", signal);
      break;
    }
    HostSession::Result result = session.run(*command);
    lastRun = number;
    // A line the signal cut short (a `wait`) did not fail: it has yet to run.
    if (int signal = result.ok ? 0 : QuitSignals::take()) {
      status = stop(number, "stopped before this line: ", signal);
      break;
    }
    if (!result.ok) {
      out << says(number, result.output) << "\n"
          << "The screen showed:\n";
      printScreen(out, HostSession::screen(true));
      out.flush();
      status = kFailed;
      break;
    }
    if (!result.output.empty()) out << result.output << "\n";
    if (result.showScreen) printScreen(out, HostSession::screen(true));
    out.flush();
    if (result.quit) return status;
  }
  // A signal that came while the last line ran or its answer was shown:
  // every line ran, but the script was stopped all the same.
  if (int signal = status == kPassed ? QuitSignals::take() : 0)
    status = stop(lastRun, "stopped after this line, the script's last: ", signal);
  session.run("quit");
  return status;
}

}  // namespace quillbox
