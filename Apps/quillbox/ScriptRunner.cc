#include "Apps/quillbox/ScriptRunner.h"

#include <filesystem>
#include <fstream>

#include "Apps/quillbox/QuitSignals.h"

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
  int status = kPassed;
  while (std::getline(script, line)) {
    ++number;
    auto command = HostCommand::parse(line);
    if (!command) continue;
    if (std::string stop = beforeLine ? beforeLine() : std::string(); !stop.empty()) {
      // A caller must not take a script cut short for one that passed.
      out << name << ":" << number << ": stopped before this line: " << stop << "\n";
      out.flush();
      status = kStopped;
      break;
    }
    // A quitting signal stops the script where it stands; the quit below
    // saves what it wrote.
    if (QuitSignals::take()) break;
    out << "> " << line << "\n";
    HostSession::Result result = session.run(*command);
    if (!result.ok) {
      out << name << ":" << number << ": " << result.output << "\n"
          << "The screen showed:\n" << HostSession::screen();
      out.flush();
      status = kFailed;
      break;
    }
    if (!result.output.empty()) out << result.output << "\n";
    if (result.showScreen) out << HostSession::screen();
    out.flush();
    if (result.quit) return status;
  }
  session.run("quit");
  return status;
}

}  // namespace quillbox
