// The jotshare host program: shares text with Quillbox on a device as the
// share extension does when another app sends it there. See ShareOptions.h.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Apps/jotshare/ShareOptions.h"
#include "Apps/jotshare/ShareSession.h"
#include "Apps/jotshare/SharedInput.h"
#include "Apps/quillbox/DeviceClock.h"
#include "Apps/quillbox/DescriptorOutput.h"
#include "Apps/quillbox/HelpText.h"
#include "Apps/quillbox/HostLaunch.h"
#include "Apps/quillbox/LineEditor.h"
#include "Apps/quillbox/TerminalMode.h"
#include "Apps/quillbox/TerminalText.h"
#include "Notes/ActionHelper.h"
#include "Notes/NTAppearance.h"
#include "Platform/Dispatch/Shutdown.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "Platform/Foundation/StandardDescriptors.h"
#include "Platform/Foundation/StringOps.h"

namespace {

// Prints what a command answered.
void print(const jotshare::ShareSession::Result& result) {
  if (!result.ok) {
    std::cout << "! " << result.output << "\n" << std::flush;
    return;
  }
  if (!result.output.empty()) std::cout << result.output << "\n";
  if (result.showScreen) quillbox::printScreen(std::cout, jotshare::ShareSession::screen(true));
  std::cout.flush();
}

// Runs a script's commands until the request ends or the script does; it
// stops at its first failing line (false).
bool runScript(std::istream& in, const std::string& scriptName, jotshare::ShareSession& session) {
  std::string line;
  int number = 0;
  while (!session.ended() && std::getline(in, line)) {
    ++number;
    if (quillbox::HostCommand::parse(line)) std::cout << "> " << line << "\n";
    auto result = session.run(line);
    if (!result.ok) {
      std::string why = scriptName + ":" + std::to_string(number) + ": " + result.output;
      quillbox::reportBesideScreen(why);
      std::cout << why << "\nThe screen showed:\n";
      quillbox::printScreen(std::cout, jotshare::ShareSession::screen(true));
      std::cout.flush();
      return false;
    }
    print(result);
  }
  return true;
}

// A person's commands from `fd` (a terminal is edited, a paste typed into
// the text) until the request ends or the input does; a person sees why a
// command failed and goes on.
void runForPerson(int fd, jotshare::ShareSession& session) {
  quillbox::LineEditor lines(fd, "> ");
  while (!session.ended()) {
    std::cout.flush();
    quillbox::LineEditor::Input in = lines.next();
    if (in.kind == quillbox::LineEditor::Input::Kind::Paste) {
      print(session.paste(in.text));
    } else if (in.kind == quillbox::LineEditor::Input::Kind::Line) {
      print(session.run(in.text));
    } else {
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Closed standard descriptors are /dev/null before anything opens a file.
  ns::openClosedStandardDescriptors();
  ns::ProcessInfo::processInfo().setArguments(std::vector<std::string>(argv, argv + argc));
  std::string error;
  auto options = jotshare::ShareOptions::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    quillbox::reportError("jotshare", error + "\n" + jotshare::ShareOptions::usage());
    return 2;
  }
  if (options->help) {
    std::string text = jotshare::ShareOptions::usage() + "\n" + jotshare::ShareSession::help();
    std::printf("%s\n", quillbox::wrapHelp(text, quillbox::helpWidth(STDOUT_FILENO)).c_str());
    return 0;
  }
  // Every ending, and a stop, gives the terminal back.
  quillbox::TerminalMode::installSignalHandlers();
  std::ifstream script;
  if (!options->script.empty()) {
    script.open(options->script);
    if (!script) {
      quillbox::reportError("jotshare", "cannot read the script " + options->script);
      return 2;
    }
  }
  // Editing at the terminal needs one when standard input carries the text.
  bool textOnStandardInput = options->source == jotshare::ShareOptions::Source::StandardInput;
  int commands = STDIN_FILENO;
  bool interactive = !options->yes && options->script.empty();
  if (interactive && textOnStandardInput) {
    commands = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (commands < 0) {
      quillbox::reportError("jotshare", "no terminal to edit the text at; use --yes or --script");
      return 2;
    }
  }
  std::string standardInput;
  if (textOnStandardInput) {
    if (::isatty(0)) quillbox::writeOut(STDERR_FILENO, "Type the text to share, then Ctrl-D on a line of its own.\n");
    auto text = jotshare::SharedInput::readText(std::cin, ActionHelper::kMaxTextLength);
    if (!text) {
      quillbox::reportError("jotshare", ActionHelper::tooLargeReason() + " Nothing was handed over.");
      return 1;
    }
    standardInput = std::move(*text);
    // An empty note is nothing anyone meant to share: refused, as any
    // input that cannot be shared, before the device is touched. The
    // whole text is trimmed (a copy) only when its start is blank.
    std::string_view start = std::string_view(standardInput).substr(0, 4096);
    if (ns::trimmingWhitespaceAndNewlines(start).empty() && ns::trimmingWhitespaceAndNewlines(standardInput).empty()) {
      quillbox::reportError("jotshare", "nothing to share: no text came on standard input");
      return 2;
    }
  }

  quillbox::HostOptions host;
  host.device = options->device;
  // Without --pad the device keeps its kind.
  if (options->pad) host.pad = true;
  // Past this point work may run on the queues: every way out stops them
  // before anything static is destroyed.
  auto endWith = [](int status) {
    dispatch::shutdown();
    return status;
  };
  int failureStatus = 1;
  if (!quillbox::HostLaunch::prepare(host, &error, quillbox::HostLaunch::DeviceUse::Shared, &failureStatus)) {
    quillbox::reportError("jotshare", error);
    return endWith(failureStatus);
  }
  int refusedStatus = 2;
  auto items = jotshare::SharedInput::make(*options, std::move(standardInput), &error, &refusedStatus);
  if (!items) {
    quillbox::reportError("jotshare", error);
    return endWith(refusedStatus);
  }
  // Standard output is the screen: the shared text is shown there, not
  // obeyed by the terminal.
  quillbox::printTerminalSafe(std::cout, STDOUT_FILENO);
  std::cout << "Jotshare on a " << (ns::Device::current().facts().idiom == ns::UserInterfaceIdiom::Pad ? "pad" : "phone")
            << ", device " << ns::Device::current().directory() << "\n"
            << std::flush;
  NTAppearance::load();

  bool scriptPassed = true;
  bool handedOver = false;
  {
    jotshare::ShareSession session(std::move(*items));
    quillbox::printScreen(std::cout, jotshare::ShareSession::screen(true));
    std::cout.flush();
    if (options->yes) {
      print(session.run("done"));
    } else if (!options->script.empty()) {
      scriptPassed = runScript(script, options->script, session);
    } else {
      std::cout << "(help lists the commands)\n";
      runForPerson(commands, session);
    }
    // The input or the script ended first, or the text could not be
    // handed over: the share ends as Cancel ends it, said once.
    bool endedHere = !session.ended();
    if (endedHere) {
      if (auto cancelled = session.run("cancel"); !cancelled.ok) print(cancelled);
    }
    handedOver = session.handedOver();
    if (!handedOver && (endedHere || !session.cancelled())) std::cout << "Nothing was handed over.\n";
  }
  quillbox::DeviceClock::save(ns::Device::current().directory());
  std::cout.flush();
  return endWith(handedOver && scriptPassed ? 0 : 1);
}
