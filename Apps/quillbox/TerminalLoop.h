// The host program for a person: shows the screen, then reads commands
// (HostSession.h) until `quit` or the end of input, printing the answer
// and the screen after each. Failures are printed and the loop goes on.
// A terminal is read by a LineEditor: a paste there is typed into the
// text that takes typing, never run as commands. A quitting signal
// (QuitSignals.h) is a `quit` typed between two lines.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "Apps/quillbox/HostSession.h"

namespace quillbox {

class TerminalLoop {
 public:
  // Commands from file descriptor `input` (a terminal gets a "> " prompt).
  static void run(int input, std::ostream& out, HostSession& session);
  // One line: runs it and prints its answer and the screen (or why it
  // failed). Whether it was `quit`.
  static bool answer(const std::string& line, std::ostream& out, HostSession& session);
  // A paste: typed as one change, or refused; printed as a line's answer.
  static void answerPaste(const std::string& text, std::ostream& out, HostSession& session);
  // The quit a signal asks for; whether the app ended (a Ctrl+C may find
  // changes that could not be saved, which the person is told, and the
  // program goes on).
  static bool quitForSignal(int signal, std::ostream& out, HostSession& session);
};

}  // namespace quillbox
